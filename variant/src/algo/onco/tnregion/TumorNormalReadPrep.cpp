/*
 * Decides which read segments count, first for scoring a region and then at one site. Each step
 * records its outcome in the shared clipstatus words: maskTumorNormalReads sets
 * CLIP_PASS_BASE_FILTER or puts a NaN in the row, downsampleSiteReads takes segments with
 * CLIP_SITE_READ and sets CLIP_ALLELE_PASS, and call_region_removeOverlap starts from that bit and
 * sets CLIP_ALLELE_PASS_OVERLAP. The overlap step must therefore follow the downsampling. Both
 * site steps assign reads to alleles with callAllele.
 */
#include "algo/onco/tnregion/TumorNormalReadPrep.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "algo/vcall/annotator/ReadRules.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadFlagWord.h"
#include "readdata/read/ReadSegment.h"

namespace {

constexpr int32_t MIN_SCORED_LENGTH = 30;

// The mode-1 selection's constants.
constexpr uint32_t SELECT_MULTIPLIER = 32719;
constexpr uint32_t SELECT_INCREMENT = 32722;
constexpr int32_t SELECT_MODULUS = 32749;

bool hasAll(uint32_t word, uint32_t mask) {
    return (word & mask) == mask;
}

}  // namespace

// Reads of the normal sample are masked for length alone; all others also for a low mapq or
// READ_FLAG_BADMATE. One NaN in the first cell stands for the whole row, so haplotypes must be at
// least 1.
void maskTumorNormalReads(const std::vector<ReadSegment>& segments, size_t haplotypes, int32_t normalSampleId,
                          int32_t minMapQual, std::vector<uint32_t>& clipstatus, double* likelihoods) {
    for (size_t i = 0; i < segments.size(); ++i) {
        const ReadSegment& seg = segments[i];
        const int32_t length = seg.readEnd - seg.readStart;
        bool masked = length < MIN_SCORED_LENGTH;
        if (readSample(*seg.read) != normalSampleId)
            masked = masked || seg.read->mapq < minMapQual || (seg.read->flagWord() & READ_FLAG_BADMATE) != 0;
        if (masked)
            likelihoods[i * haplotypes] = std::numeric_limits<double>::quiet_NaN();
        else
            clipstatus[i] |= CLIP_PASS_BASE_FILTER;
    }
}

// One pass finds the best and second column; a later column wins only by more than tolerance, so
// near ties stay with the earlier one. For -5, -2, -3 and a tolerance of 0.1, best goes from 0 to
// 1, and second takes 0 and then 2. A single column leaves second negative.
AlleleCall callAllele(const double* row, size_t n, double tolerance) {
    AlleleCall call;
    for (size_t c = 0; c < n; ++c) {
        if (call.best < 0 || row[c] - row[call.best] > tolerance) {
            call.second = call.best;
            call.best = int32_t(c);
        } else if (call.second < 0 || row[c] - row[call.second] > tolerance) {
            call.second = int32_t(c);
        }
    }
    return call;
}

// Lower is closer to a site with one allele or two equal ones, both of which score 0. Counts 12, 7
// and 1 of 20 give min(20 - 12, 20 - 14) = 6. The vector comes by value because sorting would
// upset the caller's column order.
int32_t countScore(std::vector<int32_t> counts, int32_t total) {
    std::sort(counts.begin(), counts.end());
    const size_t n = counts.size();
    const int32_t largest = n >= 1 ? counts[n - 1] : 0;
    const int32_t second = n >= 2 ? counts[n - 2] : 0;
    return std::min(total - largest, total - 2 * second);
}

void contaminationDownsample(const SiteReads& reads, const SiteAlleles& state, uint32_t mask, bool tumorSide,
                             double fraction, int32_t mode, double tolerance) {
    const std::vector<ReadSegment>& segments = *reads.segments;
    std::vector<uint32_t>& status = *reads.clipstatus;
    const int32_t nRead = int32_t(segments.size());
    const int32_t nAllele = int32_t(state.alleleHaplotypes.size());
    requireInvariant(int32_t(state.readLikelihoods.size()) == nRead * nAllele,
                     "(int)readLikelihoods.size() == nRead * nAllele");
    const std::vector<AlleleDescriptor>& descriptors = state.descriptors;

    // 1. Informative reads and their alleles.
    std::vector<int32_t> allele(size_t(nRead), -1);
    std::vector<int32_t> counts(size_t(nAllele), 0);
    int32_t totalValidRead = 0;
    const auto takesPart = [&](int32_t i) {
        return hasAll(status[size_t(i)], mask) && reads.isTumor(*segments[size_t(i)].read) == tumorSide;
    };
    for (int32_t i = 0; i < nRead; ++i) {
        if (!takesPart(i)) continue;
        const double* row = &state.readLikelihoods[size_t(i) * size_t(nAllele)];
        const AlleleCall call = callAllele(row, size_t(nAllele), tolerance);
        // With one allele there is no second column and no read is informative. Uninformative
        // reads keep allele -1 and are never dropped further down.
        if (call.second < 0 || !(row[call.best] - row[call.second] > INFORMATIVE_LEAD)) continue;
        allele[size_t(i)] = call.best;
        ++counts[size_t(call.best)];
        ++totalValidRead;
    }
    // 2. The reads the contamination accounts for.
    const int32_t numReadsToRemove = int32_t(double(totalValidRead) * fraction);
    if (reads.debug()) {
        std::string out;
        appendFormat(out, "contaminationDownsampling for sample %s with frac %f nAllele=%d\n",
                     tumorSide ? reads.tumorSampleName : reads.normalSampleName, fraction, nAllele);
        for (const AlleleDescriptor& d : descriptors) {
            appendFormat(out, "reads for allele %s%s", d.text.c_str(), d.column == 0 ? "*\n" : "\n");
            for (int32_t i = 0; i < nRead; ++i)
                if (allele[size_t(i)] == d.column) out += siteReadLine(reads, size_t(i), false);
        }
        appendFormat(out, "totalValidRead %d numReadsToRemove %d\n", totalValidRead, numReadsToRemove);
        reads.writeDebug(out);
    }
    // 3-4. The target counts closest to a clean site.
    std::vector<int32_t> target = counts;
    if (numReadsToRemove > 0) {
        int32_t bestScore = countScore(counts, totalValidRead);
        // The product above was truncated, 2.5 to 2 for instance, and an odd number halves down: 3
        // reads take 1 from each allele of a pair.
        const int32_t half = numReadsToRemove / 2;
        std::vector<int32_t> candidate;
        // Each pair of alleles is tried, and a pair of the same allele takes the whole number from
        // that one. Counts 18 and 2 with 2 to remove score 2; 18 and 0 scores 0 and becomes the
        // target, ahead of 17 and 1, which scores 1.
        for (const AlleleDescriptor& di : descriptors) {
            for (const AlleleDescriptor& dj : descriptors) {
                const size_t a = size_t(di.column), b = size_t(dj.column);
                candidate = counts;
                if (a == b) {
                    candidate[a] = std::max(0, candidate[a] - numReadsToRemove);
                } else {
                    candidate[a] = std::max(0, candidate[a] - half);
                    candidate[b] = std::max(0, candidate[b] - half);
                }
                int32_t total = totalValidRead;
                for (size_t c = 0; c < counts.size(); ++c) total -= counts[c] - candidate[c];
                const int32_t score = countScore(candidate, total);
                // A strict improvement is required, so a site whose score cannot drop loses no
                // reads, and the first of equal candidates stays.
                if (score < bestScore) {
                    bestScore = score;
                    target = candidate;
                }
            }
        }
        if (reads.debug()) {
            std::string out = "Allele:";
            for (const AlleleDescriptor& d : descriptors)
                appendFormat(out, "\t%s%s", d.text.c_str(), d.column ? "" : "*");
            out += "\ncounts:";
            for (const AlleleDescriptor& d : descriptors) appendFormat(out, "\t%d", counts[size_t(d.column)]);
            out += "\ntarget:";
            for (const AlleleDescriptor& d : descriptors) appendFormat(out, "\t%d", target[size_t(d.column)]);
            out += "\n";
            reads.writeDebug(out);
        }
    }
    // 5-6. Selection.
    std::vector<int32_t> remove(counts.size());
    for (size_t c = 0; c < remove.size(); ++c) remove[c] = counts[c] - target[c];
    std::vector<int32_t> state32(counts.size()), remaining = counts;
    for (size_t c = 0; c < remove.size(); ++c)
        state32[c] = int32_t(uint32_t(counts[c]) * SELECT_MULTIPLIER + uint32_t(remove[c]));
    std::vector<int32_t> dropped(counts.size(), 0);
    for (int32_t i = 0; i < nRead; ++i) {
        if (!takesPart(i)) continue;
        const int32_t a = allele[size_t(i)];
        bool drop = false;
        if (a >= 0 && mode == 0) {
            // Mode 0 drops the first reads of the allele in segment order.
            drop = dropped[size_t(a)] < remove[size_t(a)];
            if (drop) ++dropped[size_t(a)];
        } else if (a >= 0) {
            const size_t c = size_t(a);
            if (remove[c] >= 1) {
                // Wraps modulo 2^32 and reads as signed; % truncates toward zero.
                const int32_t x = int32_t(uint32_t(state32[c]) * SELECT_MULTIPLIER + SELECT_INCREMENT);
                const int32_t n = x % SELECT_MODULUS;
                // remaining[c] still counts this read, so it is at least 1. It never falls below
                // remove[c], and once the two are equal every later read of the allele drops, so
                // exactly the planned number goes. With 10 reads and 3 to drop, the first gives r
                // = 5 and stays, the second r = 32572 % 9 = 1 and goes.
                const int32_t r = n % remaining[c];
                state32[c] = r;
                drop = r < remove[c];
                if (drop) --remove[c];
            }
            --remaining[c];
        }
        if (!drop) status[size_t(i)] |= CLIP_ALLELE_PASS;
    }
}

void downsampleSiteReads(const SiteReads& reads, const SiteAlleles& state, const DownsampleSettings& settings) {
    std::vector<uint32_t>& status = *reads.clipstatus;
    const std::vector<ReadSegment>& segments = *reads.segments;
    for (const bool tumorSide : {false, true}) {
        const double fraction = tumorSide ? settings.tumor_contamination_frac : settings.normal_contamination_frac;
        // The two sides share no segment. One without a fraction passes whole, as the overlap step
        // looks only at segments with CLIP_ALLELE_PASS.
        if (fraction > 0) {
            contaminationDownsample(reads, state, CLIP_SITE_READ, tumorSide, fraction,
                                    settings.contamination_downsample_mode, settings.callTolerance);
            continue;
        }
        for (size_t i = 0; i < segments.size(); ++i)
            if (hasAll(status[i], CLIP_SITE_READ) && reads.isTumor(*segments[i].read) == tumorSide)
                status[i] |= CLIP_ALLELE_PASS;
    }
    if (!reads.debug()) return;
    std::string out = "read filtered by contamination downsample\n";
    for (size_t i = 0; i < segments.size(); ++i)
        if (hasAll(status[i], CLIP_SITE_READ) && !(status[i] & CLIP_ALLELE_PASS)) out += siteReadLine(reads, i, true);
    reads.writeDebug(out);
}

void call_region_removeOverlap(uint32_t site, const SiteReads& reads, const SiteAlleles& state) {
    const std::vector<ReadSegment>& segments = *reads.segments;
    std::vector<uint32_t>& status = *reads.clipstatus;
    std::vector<int32_t>& m = *reads.mates;
    const size_t nAllele = state.alleleHaplotypes.size();
    const int32_t n = int32_t(segments.size());
    // Only links to an earlier index survive, so the second segment of a pair finds the first
    // through m and never the other way round.
    for (int32_t j = 0; j < n; ++j)
        if (m[size_t(j)] >= j) m[size_t(j)] = -1;
    const auto spans = [&](int32_t i) {
        return segments[size_t(i)].refStart <= site && site < segments[size_t(i)].refEnd;
    };
    for (int32_t k = 0; k < n; ++k) {
        if (!(status[size_t(k)] & CLIP_ALLELE_PASS)) continue;
        const double* rowK = &state.readLikelihoods[size_t(k) * nAllele];
        requireInvariant(!std::isnan(*rowK), "!isnan(*t)");
        status[size_t(k)] |= CLIP_ALLELE_PASS_OVERLAP;
        // A kept segment without an earlier mate links to itself, which tells its later mate that
        // it was kept. If m[e] is still negative below, the earlier mate was not kept, so k stays
        // and leaves its own index there.
        if (m[size_t(k)] < 0) {
            m[size_t(k)] = k;
            continue;
        }
        const int32_t e = m[size_t(k)];
        if (m[size_t(e)] < 0) {
            m[size_t(e)] = k;
            continue;
        }
        const int32_t p = m[size_t(e)];
        // Two mates compete only where both cover the site; otherwise each keeps its mark.
        if (!(status[size_t(p)] & CLIP_ALLELE_PASS) || !spans(k) || !spans(p)) continue;
        const double* rowP = &state.readLikelihoods[size_t(p) * nAllele];
        const int32_t bk = nAllele < 2 ? 0 : callAllele(rowK, nAllele, OVERLAP_CALL_TOLERANCE).best;
        const int32_t bp = nAllele < 2 ? 0 : callAllele(rowP, nAllele, OVERLAP_CALL_TOLERANCE).best;
        int32_t loser = -1;
        if (bk == bp) {
            // On the same allele the higher likelihood stays, and on equal values the later
            // segment k: -0.2 for p against -0.5 for k drops k.
            loser = rowP[bk] > rowK[bk] ? k : p;
        } else if (reads.isTumor(*segments[size_t(k)].read)) {
            // Tumor mates that disagree both lose the mark, k here and p as the loser.
            status[size_t(k)] &= ~CLIP_ALLELE_PASS_OVERLAP;
            loser = p;
        } else {
            // For other reads column 0 gives way: p stays if it called another column, even when k
            // did too.
            loser = bp != 0 ? k : p;
        }
        status[size_t(loser)] &= ~CLIP_ALLELE_PASS_OVERLAP;
    }
    // Run only after the loop, which needs one-way links; from here both mates name each other.
    for (int32_t i = 0; i < n; ++i)
        if (m[size_t(i)] >= 0) m[size_t(m[size_t(i)])] = i;
    // A kept read without a mate was marked by a link to itself.
    for (int32_t i = 0; i < n; ++i)
        if (m[size_t(i)] == i) m[size_t(i)] = -1;
    if (!reads.debug()) return;
    std::string out;
    for (const bool tumorSide : {true, false}) {
        out += tumorSide ? "tumor read filtered by overlapping reads\n" : "normal read filtered by overlapping reads\n";
        for (int32_t i = 0; i < n; ++i)
            if ((status[size_t(i)] & CLIP_ALLELE_PASS) && !(status[size_t(i)] & CLIP_ALLELE_PASS_OVERLAP) &&
                reads.isTumor(*segments[size_t(i)].read) == tumorSide)
                out += siteReadLine(reads, size_t(i), true);
    }
    reads.writeDebug(out);
}
