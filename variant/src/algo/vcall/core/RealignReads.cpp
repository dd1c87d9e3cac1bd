/*
 * Moves reads from their old alignment to one derived from a chosen haplotype. For every row,
 * realignTarget picks the haplotype, the clip is aligned to it, and that alignment is composed
 * with the haplotype's own CIGAR to reach reference coordinates. The result is then shifted left,
 * trimmed or clipped as the options say, and stored as a new read. An iteration writes only
 * clips[i] and realigned[i], and the scratch vectors belong to the call, so disjoint ranges do not
 * meet.
 */
#include "algo/vcall/core/RealignReads.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "algo/assembler/haplotype/CigarUtils.h"
#include "algo/assembler/haplotype/Haplotype.h"
#include "algo/assembler/sw/SmithWaterman.h"
#include "algo/vcall/core/DebugOutput.h"
#include "algo/vcall/core/HapReads.h"
#include "base/Check.h"
#include "readdata/read/ReadSegment.h"

// The size is cast before the subtraction because an unsigned result would wrap for long CIGARs. A
// reference haplotype with one operation weighs 1 + 1 - 1 = 1, another haplotype with three
// operations 0 + 1 - 3 = -2.
int32_t haplotypeSimplicityWeight(const Haplotype& haplotype) {
    const int32_t ref = haplotype.isRef ? 1 : 0;
    return haplotype.cigar.empty() ? ref : ref + 1 - int32_t(haplotype.cigar.size());
}

size_t realignTarget(const double* row, size_t n, const std::vector<int32_t>& weights, const RealignOptions& options) {
    if (n == 0) return n;
    if (options.simplicityWindow <= 0) {
        size_t best = n;
        double bestValue = -std::numeric_limits<double>::infinity();
        for (size_t k = 0; k < n; ++k) {
            // Until a cell is taken, the test is a plain comparison with minus infinity, so NaN
            // and minus infinity cells are never chosen and n can be returned. After that the lead
            // must exceed the tolerance: with 0.1, the cells -5.0, -4.95, -4.8 select index 0,
            // keep it, then move to index 2.
            if (best == n ? row[k] > bestValue : row[k] - bestValue > options.bestTolerance) {
                bestValue = row[k];
                best = k;
            }
        }
        return best;
    }
    size_t best = 0, runnerUp = n;
    for (size_t k = 1; k < n; ++k) {
        if (row[k] - row[best] > options.bestTolerance) {
            runnerUp = best;
            best = k;
        } else if (runnerUp == n || row[k] - row[runnerUp] > options.bestTolerance) {
            runnerUp = k;
        }
    }
    // The negated comparison also returns the best when NaN is involved. It is strict: with window
    // 1 and a best of -10, a runner-up of exactly -11 leaves the best in place.
    if (runnerUp == n || !(row[runnerUp] > row[best] - options.simplicityWindow)) return best;
    size_t choice = best;
    // The window is measured from the best cell, not from the current choice, so it does not
    // drift. Only a greater weight replaces the choice, hence the best wins ties with itself. With
    // window 1, cells -3.0, -3.4, -5.0 and weights -2, 1, 1, index 1 is chosen and index 2 lies
    // outside.
    for (size_t k = 0; k < n; ++k)
        if (k != choice && row[k] >= row[best] - options.simplicityWindow && weights[k] > weights[choice]) choice = k;
    return choice;
}

namespace {

// Counts operations, not bases: one deletion of five bases adds 1.
size_t indelCount(const std::vector<CigarOp>& cigar) {
    size_t n = 0;
    for (CigarOp op : cigar) n += cigarOpCode(op) == CIGAR_INS || cigarOpCode(op) == CIGAR_DEL;
    return n;
}

// Hard clips for the read bases before and after the clip.
void addHardClips(std::vector<CigarOp>& cigar, const ReadSegment& clip) {
    if (clip.readStart > 0) cigar.insert(cigar.begin(), makeCigarOp(uint32_t(clip.readStart), CIGAR_HARD_CLIP));
    const int32_t tail = clip.read->length - clip.readEnd;
    if (tail <= 0) return;
    // The last operation is already a hard clip when, for instance, an empty CIGAR has just
    // received the leading clip; the two lengths are then merged instead of leaving adjacent hard
    // clips.
    if (!cigar.empty() && cigarOpCode(cigar.back()) == CIGAR_HARD_CLIP)
        cigar.back() = makeCigarOp(cigarOpLength(cigar.back()) + uint32_t(tail), CIGAR_HARD_CLIP);
    else
        cigar.push_back(makeCigarOp(uint32_t(tail), CIGAR_HARD_CLIP));
}

}  // namespace

void realignReadChunk(const std::vector<const Haplotype*>& haplotypes, const double* likelihoods,
                      const Haplotype& refHaplotype, std::vector<ReadSegment>& clips, size_t first, size_t last,
                      const DebugOutput& debug, std::vector<std::unique_ptr<RealignedRead>>& realigned,
                      const RealignOptions& options) {
    const size_t h = haplotypes.size();
    if (h == 0) return;
    SMITHWATERMAN::SWPairwiseAlignment aligner(0);
    std::vector<CigarOp> swCigar, mapped, leftAligned;
    std::vector<int32_t> weights;
    if (options.simplicityWindow > 0)
        for (const Haplotype* hap : haplotypes) weights.push_back(haplotypeSimplicityWeight(*hap));
    const bool checkCigars = debug.has(DebugOutput::LIKELIHOODS);
    for (size_t i = first; i < last; ++i) {
        // Rows are indexed by the clip's position in the whole vector, not relative to `first`.
        const double* row = likelihoods + i * h;
        if (std::isnan(row[0])) continue;
        const size_t best = realignTarget(row, h, weights, options);
        if (best == h) continue;
        ReadSegment& clip = clips[i];
        const int32_t len = clip.readEnd - clip.readStart;
        const Haplotype& hap = *haplotypes[best];
        if (len <= 0 || hap.len == 0) continue;
        const char* readBases = clip.read->getSeq() + clip.readStart;
        swCigar.clear();
        SWResult result(&swCigar);
        aligner.align(result, hap.bases, int32_t(hap.len), readBases, len, options.scores);
        if (result.alignmentOffset < 0) continue;
        mapped.clear();
        const int refOffset = applyCigarToCigar(swCigar, hap.cigar, mapped, result.alignmentOffset);
        // refOffset counts from the haplotype's start. With offset 25 and a haplotype at 1000 the
        // read starts at 1025, which is offset 35 for a reference haplotype starting at 990. The
        // 64-bit sum keeps a negative start visible to the test before the cast to uint32_t.
        const int64_t newStart = int64_t(refOffset) + hap.loc.start;
        leftAligned.clear();
        if (options.leftAlignSingleIndelOnly && indelCount(mapped) != 1)
            leftAligned = mapped;
        else
            leftAlignCigarSequentially(mapped, refHaplotype.bases, int32_t(refHaplotype.len), readBases, len,
                                       int32_t(newStart - refHaplotype.loc.start), 0, leftAligned,
                                       options.leftAlignReferenceCheck);
        if (checkCigars) {
            VARIANT_CHECK(cigarQueryLength(swCigar) == len, "realignReadChunk: the clip's alignment covers the read");
            VARIANT_CHECK(cigarQueryLength(mapped) == len, "realignReadChunk: the mapped CIGAR covers the read");
            VARIANT_CHECK(cigarQueryLength(leftAligned) == len,
                          "realignReadChunk: the left-aligned CIGAR covers the read");
        }
        if (newStart < 0) continue;
        // Must run before the hard clips are added, since a leading clip would hide the deletion
        // from this test on the first operation.
        if (options.dropLeadingDeletion && !leftAligned.empty() && cigarOpCode(leftAligned.front()) == CIGAR_DEL)
            leftAligned.erase(leftAligned.begin());
        if (options.hardClipOutside) addHardClips(leftAligned, clip);
        realigned[i] = std::make_unique<RealignedRead>(clip, uint32_t(newStart), leftAligned, int32_t(best),
                                                       options.softClipEndInsertions);
    }
}
