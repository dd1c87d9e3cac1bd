// The Genotyper's SNP half: window accumulation of the table rows and site
// genotyping.
#include "algo/vcall/genotyper/Genotyper.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "algo/vcall/annotator/ReadRules.h"
#include "algo/vcall/genotyper/GenotyperEngine.h"
#include "readdata/read/Read.h"
#include "readdata/reference/BaseCode.h"

namespace {

// One aligned base of a read: position, base code (4: not A, C, G, T) and
// quality after the mapping-quality cap.
struct PileupBase {
    uint32_t pos;
    int32_t code;
    int32_t qual;
};

// The usable region of `read` inside [from, to): the fragment region (no
// adaptor read-through) clipped to the window.
bool usableRegion(const Read& read, uint32_t from, uint32_t to, uint32_t& rs, uint32_t& re) {
    // The fragment region is computed first and then clipped, so a read covering 90 to 190 in the
    // window [100, 150) yields [100, 150). A read outside the window ends with rs >= re and
    // returns false.
    fragmentRegion(read, rs, re);
    rs = std::max(rs, from);
    re = std::min(re, to);
    return rs < re;
}

// Calls match(PileupBase) for every aligned base and deletion(pos) for every
// deleted position of the read's usable region, in reference order.
template <class Match, class Deletion>
void walkBases(const Read& read, uint32_t from, uint32_t to, bool capBaseQual, Match&& match, Deletion&& deletion) {
    uint32_t rs, re;
    if (!usableRegion(read, from, to, rs, re)) return;
    const char* seq = read.getSeq();
    const uint8_t* quals = read.getQual();
    AlignmentBlockIterator it;
    // Insertion blocks are not requested: they have no reference position of their own, so no
    // pileup base comes from them.
    AlignmentBlockIterator::init(read, it, rs, re, ALIGN_BLOCK_MATCH | ALIGN_BLOCK_DEL);
    while (AlignmentBlockIterator::next(read, it)) {
        if (it.opBit == ALIGN_BLOCK_DEL) {
            for (uint32_t p = it.refStart; p < it.refEnd; ++p) deletion(p);
            continue;
        }
        for (uint32_t p = it.refStart; p < it.refEnd; ++p) {
            // The block's first base sits at readStart in the read. With refStart 100 and
            // readStart 5, position 103 reads offset 8.
            const int32_t offset = it.readStart + int32_t(p - it.refStart);
            int32_t q = quals[offset];
            // The cap comes before the callers compare with minBaseQual, so a base of quality 35
            // in a read of mapping quality 20 is tested, and looked up in the table, as 20.
            if (capBaseQual && read.mapq < q) q = read.mapq;
            match(PileupBase{p, baseCode(seq[offset]), q});
        }
    }
}

}  // namespace

// Must run before a window's reads are accumulated, since rows and counts are only ever added to.
// Buffers grow and never shrink. The four indel counters are sized here but not cleared:
// findIndelCandidates relies on finding them zero and zeroes the part it used before it returns.
void GenotyperEngine::prepareWindow(uint32_t length) {
    const size_t sampleCount = samples->size();
    if (length > capacity) {
        capacity = length;
        accumulators.resize(size_t(capacity) * sampleCount * size_t(table.stride));
        counts_.resize(capacity);
        for (auto* v : {&coverage_, &indelStarts_, &insertionStarts_, &deletionStarts_}) v->resize(capacity);
    }
    std::fill(accumulators.begin(), accumulators.end(), 0.0);
    std::fill(counts_.begin(), counts_.end(), LocusCounts{});
}

void GenotyperEngine::addRow(int32_t sample, uint32_t offset, const double* row) {
    double* acc = rowAt(sample, offset);
    const int32_t n = table.stride;
    // Ten is the diploid stride. The constant bound lets the compiler unroll the most frequent
    // loop; the sums are the same as in the general branch.
    if (n == 10) {
        for (int32_t g = 0; g < 10; ++g) acc[g] += row[g];
    } else {
        for (int32_t g = 0; g < n; ++g) acc[g] += row[g];
    }
}

void GenotyperEngine::accumulateReads(const std::vector<Read*>& reads, uint32_t from, uint32_t to) {
    for (const Read* read : reads) {
        const int32_t input = readSample(*read);
        // Reads whose sample index is out of range or maps to a negative column are left out
        // entirely, from depth as well as from likelihoods.
        const int32_t s = input >= 0 && size_t(input) < sampleColumn->size() ? (*sampleColumn)[size_t(input)] : -1;
        if (s < 0) continue;
        walkBases(
            *read, from, to, options.capBaseQual,
            [&](const PileupBase& b) {
                // Where the reference is not A, C, G or T nothing is added, so the row stays all
                // zero and genotypeSnp sees a site without data.
                if (baseCode(refBase(b.pos)) > 3) return;
                // Depth is counted before the quality test, so unknown and low-quality bases raise
                // it without touching the likelihoods.
                ++counts_[b.pos - from].depth;
                if (b.code <= 3 && b.qual >= options.minBaseQual) addRow(s, b.pos - from, table.single(b.qual, b.code));
            },
            [&](uint32_t p) {
                if (baseCode(refBase(p)) <= 3) ++counts_[p - from].deletions;
            });
    }
}

// Mates lie next to each other at k and k + 1, and the first one's sample stands for both.
// Overlapping bases come from one fragment, so they are scored jointly instead of as two
// independent observations. The table holds pair rows only for ploidy 2.
void GenotyperEngine::accumulatePairs(const std::vector<Read*>& pairs, uint32_t from, uint32_t to) {
    std::vector<PileupBase> first, second;
    for (size_t k = 0; k + 1 < pairs.size(); k += 2) {
        const int32_t input = readSample(*pairs[k]);
        const int32_t s = input >= 0 && size_t(input) < sampleColumn->size() ? (*sampleColumn)[size_t(input)] : -1;
        if (s < 0) continue;
        const auto deletion = [&](uint32_t p) {
            if (baseCode(refBase(p)) <= 3) ++counts_[p - from].deletions;
        };
        first.clear();
        second.clear();
        walkBases(*pairs[k], from, to, options.capBaseQual, [&](const PileupBase& b) { first.push_back(b); }, deletion);
        walkBases(*pairs[k + 1], from, to, options.capBaseQual, [&](const PileupBase& b) { second.push_back(b); },
                  deletion);
        const auto single = [&](const PileupBase& b) {
            if (baseCode(refBase(b.pos)) > 3) return;
            ++counts_[b.pos - from].depth;
            if (b.code <= 3 && b.qual >= options.minBaseQual) addRow(s, b.pos - from, table.single(b.qual, b.code));
        };
        size_t i = 0, j = 0;
        // Merges the two lists, both ascending by position. Mates covering 100-149 and 140-189
        // give single rows for 100-139 and 150-189 and pair rows for 140-149.
        while (i < first.size() || j < second.size()) {
            if (j == second.size() || (i < first.size() && first[i].pos < second[j].pos)) {
                single(first[i++]);
            } else if (i == first.size() || second[j].pos < first[i].pos) {
                single(second[j++]);
            } else {
                const PileupBase& a = first[i++];
                const PileupBase& b = second[j++];
                if (baseCode(refBase(a.pos)) > 3) continue;
                counts_[a.pos - from].depth += 2;
                const int32_t min = options.minBaseQual;
                if (a.code <= 3 && b.code <= 3) {
                    // Quality 0 marks a missing mate in the table: its probability is 1 for every
                    // fragment base, so a mate below the threshold leaves the row to the other
                    // one.
                    addRow(s, a.pos - from,
                           table.pair(a.qual >= min ? a.qual : 0, b.qual >= min ? b.qual : 0, a.code, b.code));
                } else if (a.code <= 3 || b.code <= 3) {
                    const PileupBase& known = a.code <= 3 ? a : b;
                    if (known.qual >= min) addRow(s, a.pos - from, table.single(known.qual, known.code));
                }
            }
        }
    }
}

void GenotyperEngine::genotypeSnp(uint32_t pos, uint32_t from, const std::vector<Read*>& reads,
                                  const std::vector<Allele>* givenAlleles) {
    const uint32_t i = pos - from;
    // May be 4 for an unknown reference base. Such a site has no data and returns before r is used
    // as an index.
    const int32_t r = baseCode(refBase(pos));
    const int32_t ploidy = options.ploidy;
    const int32_t g = table.genotypes;
    const Allele ref{&refBases[pos - refStart], 1, 0};
    const size_t sampleCount = samples->size();
    siteAlleles_.clear();
    std::vector<double> norm(sampleCount, 0.0);
    std::vector<char> hasData(sampleCount, 0);
    bool anyData = false;
    const auto addBase = [&](int32_t b) {
        for (const Allele& a : siteAlleles_)
            if (a.seq[0] == BASE_CODE_LETTERS[b]) return;
        siteAlleles_.push_back({BASE_CODE_LETTERS + b, 1, 0});
    };
    for (size_t s = 0; s < sampleCount; ++s) {
        const double* row = rowAt(int32_t(s), i);
        // An all-zero row means no read contributed. Only the g genotypes are scanned, not the
        // padding up to the stride.
        hasData[s] = std::any_of(row, row + g, [](double v) { return v != 0.0; });
        anyData |= hasData[s] != 0;
    }

    if (givenAlleles) {
        // With given alleles norm stays 0; the likelihoods are normalised further down by their
        // own maximum instead.
        siteAlleles_ = *givenAlleles;
        if (!anyData) {
            if (emit_mode == EMIT_ALL) emitWithoutData(pos, ref, siteAlleles_, reads);
            return;
        }
    } else {
        for (size_t s = 0; s < sampleCount; ++s) {
            if (!hasData[s]) continue;
            const double* row = rowAt(int32_t(s), i);
            norm[s] = *std::max_element(row, row + g);
            if (ploidy == 1) {
                int32_t best = r;
                // The search starts at the reference and needs a strictly larger value, so a tie
                // adds no ALT.
                for (int32_t b = 0; b < 4; ++b)
                    if (row[b] > row[best]) best = b;
                if (best != r) addBase(best);
            } else if (ploidy == 2) {
                // Genotype x/y with x <= y has index y(y+1)/2 + x. Index 7 unpacks to y = 3, since
                // 6 <= 7 < 10, and x = 1, the pair C/T.
                int32_t best = r * (r + 1) / 2 + r;
                for (int32_t k = 0; k < 10; ++k)
                    if (row[k] > row[best]) best = k;
                int32_t y = 0;
                while ((y + 1) * (y + 2) / 2 <= best) ++y;
                const int32_t x = best - y * (y + 1) / 2;
                if (x != r) addBase(x);
                if (y != r && y != x) addBase(y);
            } else {
                double bestValue = -std::numeric_limits<double>::infinity();
                std::vector<int32_t> bestCounts;
                for (AlleleCount walk(3, ploidy); walk.index >= 0; walk.advance()) {
                    if (row[walk.index] > bestValue) {
                        bestValue = row[walk.index];
                        bestCounts = walk.counts;
                    }
                }
                bestCounts.resize(4, 0);
                for (int32_t b = 0; b < 4; ++b)
                    if (bestCounts[size_t(b)] > 0 && b != r) addBase(b);
            }
        }
        if (siteAlleles_.empty()) {
            if (emit_mode == EMIT_VARIANT) return;
            if (!anyData) {
                if (emit_mode == EMIT_ALL) emitWithoutData(pos, ref, {}, reads);
                return;
            }
            // A reference site still needs one ALT to be scored against: A, or C when the
            // reference is A.
            siteAlleles_.push_back({r == 0 ? BASE_CODE_LETTERS + 1 : BASE_CODE_LETTERS, 1, 0});
        }
    }

    std::vector<int32_t> codes{r};
    for (const Allele& a : siteAlleles_) codes.push_back(baseCode(a.seq[0]));
    const int32_t alleleCount = int32_t(codes.size());
    for (size_t s = 0; s < sampleCount; ++s) {
        std::vector<double>& gl = sampleLikelihoods_[s].gl;
        // The vector is reused from site to site, so it is emptied even for a sample without data;
        // empty means no likelihoods.
        gl.clear();
        if (!hasData[s]) continue;
        const double* row = rowAt(int32_t(s), i);
        if (ploidy == 1) {
            for (int32_t u = 0; u < alleleCount; ++u) gl.push_back(row[codes[size_t(u)]] - norm[s]);
        } else if (ploidy == 2) {
            for (int32_t k = 0; k < alleleCount; ++k) {
                for (int32_t j = 0; j <= k; ++j) {
                    // Alleles are in order of discovery, not base order, so the codes are sorted
                    // before indexing. REF G (2) with ALT A (0) reads 3 + 0 = 3.
                    const int32_t x = std::min(codes[size_t(j)], codes[size_t(k)]);
                    const int32_t y = std::max(codes[size_t(j)], codes[size_t(k)]);
                    gl.push_back(row[y * (y + 1) / 2 + x] - norm[s]);
                }
            }
        } else {
            for (AlleleCount walk(alleleCount - 1, ploidy); walk.index >= 0; walk.advance()) {
                genotypeScratch_.counts.assign(4, 0);
                // Turns counts per allele into counts per base, because the table row is indexed
                // over A, C, G, T.
                for (int32_t u = 0; u < alleleCount; ++u) genotypeScratch_.counts[size_t(codes[size_t(u)])] += walk.counts[size_t(u)];
                genotypeScratch_.recalc();
                gl.push_back(row[genotypeScratch_.index] - norm[s]);
            }
        }
        const double m = givenAlleles ? *std::max_element(gl.begin(), gl.end()) : 0.0;
        // Rounds to whole Phred units: -3.27 becomes 33 and is stored as -3.3.
        for (double& v : gl) v = -0.1 * std::round(-10.0 * (v - m));
    }

    double qual = std::numeric_limits<double>::quiet_NaN();
    if (calcVariantQual(ref, siteAlleles_, sampleLikelihoods_, qual, emit_mode, call_conf, emit_conf, genotype_model,
                        true) == 0)
        return;
    emitRecord({.pos = pos, .ref = &ref, .alts = &siteAlleles_, .genotypes = &sampleLikelihoods_, .qual = qual, .pileup = &reads});
}
