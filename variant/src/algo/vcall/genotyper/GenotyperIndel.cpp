// The Genotyper's indel half: candidate discovery from the window's reads and
// genotyping of one site against its candidate haplotypes with the pair HMM.
#include "algo/vcall/genotyper/Genotyper.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <string_view>
#include <utility>

#include "algo/vcall/annotator/ReadRules.h"
#include "algo/vcall/core/CallerSegments.h"
#include "algo/vcall/genotyper/GenotyperEngine.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "base/math/Log10.h"
#include "readdata/read/Read.h"

namespace {

// Anchors this close to either end of the padded reference window get no
// discovered candidate.
constexpr uint32_t ANCHOR_MARGIN = 80;
// Reads sharing a candidate, and indel starts at its anchor, needed to keep it.
constexpr int32_t MIN_SUPPORT = 5;
// Haplotype reach on each side of the site.
constexpr uint32_t SITE_FLANK = 200;
constexpr double LOG10_TWO = 0.3010299956639812;

bool onlyBases(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == 'A' || c == 'C' || c == 'G' || c == 'T'; });
}

// Usable region of a read for the window [from, infinity).
void regionFrom(const Read& read, uint32_t from, uint32_t& rs, uint32_t& re) {
    fragmentRegion(read, rs, re);
    rs = std::max(rs, from);
}

// Calls visit(block) for every insertion and deletion block of the read's
// region whose anchor b - 1 lies in [from, to) and inside the region.
template <class Visit>
void walkIndelBlocks(const Read& read, uint32_t rs, uint32_t re, uint32_t from, uint32_t to, Visit&& visit) {
    AlignmentBlockIterator it;
    AlignmentBlockIterator::init(read, it, rs, re, ALIGN_BLOCK_INS | ALIGN_BLOCK_DEL);
    while (AlignmentBlockIterator::next(read, it)) {
        const uint32_t b = it.refStart;
        if (b <= from) continue;
        if (b > to) break;
        if (b == rs) continue;
        visit(it);
    }
}

}  // namespace

void GenotyperEngine::findIndelCandidates(const std::vector<Read*>& reads, uint32_t from, uint32_t to) {
    indelSites.clear();
    using Key = std::pair<std::string_view, std::string_view>;  // deleted, inserted bases
    std::map<uint32_t, std::map<Key, int32_t>> candidates;
    const uint32_t length = to - from;
    std::vector<const Read*> sampleReads;
    for (size_t s = 0; s < samples->size(); ++s) {
        sampleReads.clear();
        for (const Read* read : reads)
            if (readSample(*read) == (*sampleSource)[s] && read->mapq >= options.minBaseQual)
                sampleReads.push_back(read);
        for (const Read* read : sampleReads) {
            uint32_t rs, re;
            regionFrom(*read, from, rs, re);
            if (rs < to && rs < re)
                for (uint32_t p = rs; p < std::min(re, to); ++p) ++coverage_[p - from];
            walkIndelBlocks(*read, rs, re, from, to,
                            [&](const AlignmentBlockIterator& it) { ++indelStarts_[it.refStart - 1 - from]; });
        }
        for (const Read* read : sampleReads) {
            uint32_t rs, re;
            regionFrom(*read, from, rs, re);
            const char* seq = read->getSeq();
            walkIndelBlocks(*read, rs, re, from, to, [&](const AlignmentBlockIterator& it) {
                const uint32_t c = it.refStart - 1;
                const uint32_t i = c - from;
                const bool insertion = it.opBit == ALIGN_BLOCK_INS;
                ++(insertion ? insertionStarts_ : deletionStarts_)[i];
                if (coverage_[i] * 0.25 > indelStarts_[i]) return;
                std::map<Key, int32_t>& set = candidates[c];
                if (!insertion) {
                    if (it.refEnd > refEnd) return;  // reaches past the reference window
                    set[Key(std::string_view(&refBases[it.refStart - refStart], it.refEnd - it.refStart), {})] += 1;
                    return;
                }
                if (it.prevBit == ALIGN_BLOCK_DEL) return;
                const std::string_view inserted(seq + it.readStart, size_t(it.readEnd - it.readStart));
                int32_t support = 1;
                if (it.refStart == re) {
                    // Cut short by the end of the region: it joins the
                    // insertions it agrees with, or replaces a shorter one.
                    for (auto e = set.begin(); e != set.end(); ++e) {
                        if (!e->first.first.empty()) continue;
                        const std::string_view other = e->first.second;
                        const size_t shared = std::min(other.size(), inserted.size());
                        if (other.substr(0, shared) != inserted.substr(0, shared)) continue;
                        if (other.size() < inserted.size()) {
                            support += e->second;
                            set.erase(e);
                            break;
                        }
                        e->second += 1;
                        support = 0;
                    }
                    if (support == 0) return;
                }
                set[Key({}, inserted)] += support;
            });
        }
        std::fill_n(coverage_.begin(), length, 0);
        std::fill_n(indelStarts_.begin(), length, 0);
    }
    for (const auto& [c, set] : candidates) {
        const uint32_t i = c - from;
        if (c < ANCHOR_MARGIN || uint64_t(c) + ANCHOR_MARGIN >= refEnd) continue;
        if (insertionStarts_[i] < MIN_SUPPORT && deletionStarts_[i] < MIN_SUPPORT) continue;
        for (const auto& [key, support] : set) {
            if (support < MIN_SUPPORT || !onlyBases(key.first) || !onlyBases(key.second)) continue;
            indelSites[c].push_back(
                {key.first.data(), int32_t(key.first.size()), key.second.data(), int32_t(key.second.size()), true});
        }
    }
    std::fill_n(insertionStarts_.begin(), length, 0);
    std::fill_n(deletionStarts_.begin(), length, 0);
}

// The reach of one indel site: the haplotype window [w0, w1) around it and
// the largest length change of its candidates (by size, with its sign).
struct IndelSiteWindow {
    uint32_t pos = 0;
    uint32_t w0 = 0, w1 = 0;
    int32_t maxDiff = 0;
};

namespace {

// Step 2: every candidate's ALT haplotype over the whole reference window
// [refStart, refEnd) of `refBases`, back to back in `haplotypes`; the
// alleles (tag: the length change) into `siteAlleles`, discovered ones in
// base order.
void buildIndelHaplotypes(const std::vector<IndelAllele>& alleles, uint32_t pos, bool given,
                          const std::vector<char>& refBases, uint32_t refStart, uint32_t refEnd,
                          std::vector<char>& haplotypes, std::vector<Allele>& siteAlleles) {
    const int32_t windowLength = int32_t(refEnd - refStart);
    const size_t nHaps = alleles.size();
    std::vector<size_t> offsets(nHaps);
    size_t total = 0;
    for (size_t h = 0; h < nHaps; ++h) {
        offsets[h] = total;
        total += size_t(windowLength + alleles[h].insLen - alleles[h].refLen);
    }
    haplotypes.resize(total);
    for (size_t h = 0; h < nHaps; ++h) {
        const IndelAllele& a = alleles[h];
        const uint32_t e = a.discovered ? pos + 1 : pos;
        char* out = haplotypes.data() + offsets[h];
        out = std::copy(refBases.data(), refBases.data() + (e - refStart), out);
        for (int32_t k = 0; k < a.insLen; ++k) *out++ = char(toupper(static_cast<unsigned char>(a.ins[k])));
        std::copy(refBases.data() + (e + uint32_t(a.refLen) - refStart), refBases.data() + windowLength, out);
    }
    siteAlleles.clear();
    for (size_t h = 0; h < nHaps; ++h)
        siteAlleles.push_back({haplotypes.data() + offsets[h], windowLength + alleles[h].insLen - alleles[h].refLen,
                               alleles[h].insLen - alleles[h].refLen});
    if (!given) {
        std::stable_sort(siteAlleles.begin(), siteAlleles.end(), [](const Allele& a, const Allele& b) {
            return std::string_view(a.seq, size_t(a.len)) < std::string_view(b.seq, size_t(b.len));
        });
    }
}

// Step 4, one sample: its genotype likelihoods `gl` over the haplotypes
// (allele 0 = REF) from the rows of `matrix` (`columns` wide) whose read is
// of `sample` and was scored; false (and `gl` empty) when none was.
bool sampleGenotypeLikelihoods(const std::vector<double>& matrix, size_t columns,
                               const std::vector<int32_t>& sampleOfRead, int32_t sample, int32_t ploidy,
                               std::vector<double>& gl) {
    gl.clear();
    bool used = false;
    const auto forEachRow = [&](auto&& visit) {
        for (size_t r = 0; r < sampleOfRead.size(); ++r) {
            const double* row = matrix.data() + r * columns;
            if (sampleOfRead[r] != sample || std::isnan(row[0])) continue;
            used = true;
            visit(row);
        }
    };
    if (ploidy == 1) {
        gl.assign(columns, 0.0);
        forEachRow([&](const double* row) {
            for (size_t h = 0; h < columns; ++h) gl[h] += row[h];
        });
    } else if (ploidy == 2) {
        gl.assign(columns * (columns + 1) / 2, 0.0);
        forEachRow([&](const double* row) {
            size_t g = 0;
            for (size_t k = 0; k < columns; ++k)
                for (size_t j = 0; j <= k; ++j) gl[g++] += tableLog10Add(row[j], row[k]) - LOG10_TWO;
        });
    } else {
        const double log10Ploidy = std::log10(double(ploidy));
        for (AlleleCount walk(int(columns - 1), ploidy); walk.index >= 0; walk.advance()) {
            double sum = 0;
            forEachRow([&](const double* row) {
                double inner = -std::numeric_limits<double>::infinity();
                for (size_t h = 0; h < columns; ++h)
                    if (walk.counts[h] > 0) inner = tableLog10Add(inner, row[h] + log10OfInt(walk.counts[h]));
                sum += inner - log10Ploidy;
            });
            gl.push_back(sum);
        }
    }
    if (!used) {
        gl.clear();
        return false;
    }
    const double m = *std::max_element(gl.begin(), gl.end());
    for (double& v : gl) v = -0.1 * std::round(-10.0 * (v - m));
    return true;
}

// Step 5: the haplotypes cut to VCF form at pos (one base plus the longest
// deletion; `all` also the empty ones), their tags cleared; returns the REF,
// from `refAtPos`.
Allele trimToVcfAlleles(std::vector<Allele>& siteAlleles, uint32_t shift, const char* refAtPos, bool all) {
    int32_t c = 0;
    for (const Allele& a : siteAlleles)
        if (all || a.len > 0) c = std::min(c, a.tag);
    const int32_t d = 1 - c;
    for (Allele& a : siteAlleles) {
        if (!all && a.len <= 0) continue;
        a.seq += shift;
        a.len = d + a.tag;
        a.tag = 0;
    }
    return {refAtPos, d, 0};
}

}  // namespace

void GenotyperEngine::scoreIndelReads(const IndelSiteWindow& site, uint32_t from, const std::vector<Read*>& reads) {
    const uint32_t pos = site.pos, w0 = site.w0, w1 = site.w1;
    const size_t columns = siteAlleles_.size() + 1;
    siteReads_.clear();
    sampleOfRead_.clear();
    matrix_.clear();
    std::vector<ReadSegment> clip(1);
    std::vector<Allele> windows(columns);
    for (const Read* read : reads) {
        if (!(read->start <= pos && pos < read->end) || read->mapq < options.minBaseQual) continue;
        uint32_t rs, re;
        regionFrom(*read, from, rs, re);
        if (pos < rs || pos >= re) continue;
        ReadSegment entry;
        entry.read = read;
        entry.readStart = 0;
        entry.readEnd = read->length;
        entry.refStart = rs;
        entry.refEnd = re;
        siteReads_.push_back(entry);
        sampleOfRead_.push_back(readSample(*read));
        matrix_.resize(matrix_.size() + columns, 0.0);
        clip[0] = ReadSegment();
        // A site window too short to fit a clip (a contig of a few bases).
        if (w1 < w0 + 8) continue;
        if (!initGenotyper(read, w0 + 4, w1 - 3, pos, site.maxDiff, 20, clip[0])) continue;
        const int64_t e = clip[0].readStart, d = clip[0].readEnd, j = clip[0].refStart, hEnd = clip[0].refEnd;
        const int64_t hs = std::max<int64_t>(j >= 3 ? j - 3 : 0, w0);
        int64_t he = std::min<int64_t>(hEnd + 3, w1);
        if (he < hs + (d - e) + 2) he = hs + (d - e);
        const int64_t len = std::min<int64_t>(int64_t(w1) - std::abs(site.maxDiff) - 1, he) - hs - 1;
        // An empty haplotype window leaves the read's row at zero, like a
        // read without a usable clip.
        if (len <= 0) continue;
        windows[0] = {refBases.data() + (hs - refStart), int32_t(len), 0};
        for (size_t h = 0; h + 1 < columns; ++h)
            windows[h + 1] = {siteAlleles_[h].seq + (hs - refStart), int32_t(len), 0};
        double* row = matrix_.data() + matrix_.size() - columns;
        PairHMM::computeLikelihoods(*genotyper.hmm, clip, windows, row, 0, 1, 0);
    }
}

void GenotyperEngine::genotypeIndel(uint32_t pos, uint32_t from, const std::vector<Read*>& reads) {
    const std::vector<IndelAllele>& alleles = indelSites[pos];
    if (alleles.empty()) return;
    const bool given = !alleles.front().discovered;
    // 1. The site's window; a candidate past the reference window ends it.
    IndelSiteWindow site;
    site.pos = pos;
    site.w0 = std::max(refStart, pos >= SITE_FLANK ? pos - SITE_FLANK : 0);
    site.w1 = std::min(refEnd, pos + SITE_FLANK + 1);
    for (const IndelAllele& a : alleles) {
        if (uint64_t(refEnd) < uint64_t(pos) + uint64_t(a.refLen) + (a.discovered ? 1 : 0)) {
            if (given) ++genotyper.skippedGivenSites;
            return;
        }
        const int32_t diff = a.insLen - a.refLen;
        if (std::abs(diff) > std::abs(site.maxDiff)) site.maxDiff = diff;
    }

    // 2. ALT haplotypes over the whole reference window, back to back.
    buildIndelHaplotypes(alleles, pos, given, refBases, refStart, refEnd, haplotypes_, siteAlleles_);

    // 3. Likelihood of every covering read against the reference and each ALT.
    scoreIndelReads(site, from, reads);

    // 4. Genotype likelihoods per sample over the haplotypes (allele 0 = REF).
    bool anyData = false;
    for (size_t s = 0; s < samples->size(); ++s)
        anyData |= sampleGenotypeLikelihoods(matrix_, siteAlleles_.size() + 1, sampleOfRead_, (*sampleSource)[s],
                                             options.ploidy, sampleLikelihoods_[s].gl);

    // 5. The record, its alleles trimmed to VCF form.
    const uint32_t shift = pos - refStart;
    if (!anyData) {
        if (emit_mode == EMIT_ALL && given && !givenSnpSites.count(pos)) {
            const Allele ref = trimToVcfAlleles(siteAlleles_, shift, refBases.data() + shift, true);
            emitWithoutData(pos, ref, siteAlleles_, reads);
        }
        return;
    }
    const Allele window{refBases.data(), int32_t(refEnd - refStart), 0};
    double qual = std::numeric_limits<double>::quiet_NaN();
    const int32_t n = calcVariantQual(window, siteAlleles_, sampleLikelihoods_, qual, emit_mode, call_conf, emit_conf,
                                      genotype_model, false);
    if (n == 0) return;
    // With no supported ALT the REF still spans every candidate's deletion.
    int32_t c = 0;
    if (n < 0)
        for (const Allele& a : siteAlleles_) c = std::min(c, a.tag);
    Allele ref = trimToVcfAlleles(siteAlleles_, shift, refBases.data() + shift, false);
    if (n < 0) ref.len = std::max(ref.len, 1 - c);
    emitRecord({.pos = pos,
                .ref = &ref,
                .alts = &siteAlleles_,
                .genotypes = &sampleLikelihoods_,
                .qual = qual,
                .pileup = &reads,
                .reads = &siteReads_,
                .likelihoods = matrix_.data()});
}
