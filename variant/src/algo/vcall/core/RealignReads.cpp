#include "algo/vcall/core/RealignReads.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "algo/assembler/haplotype/CigarUtils.h"
#include "algo/assembler/haplotype/Haplotype.h"
#include "algo/assembler/sw/SmithWaterman.h"
#include "algo/vcall/core/HapReads.h"
#include "base/Check.h"
#include "readdata/read/ReadSegment.h"

void realignReadChunk(const std::vector<const Haplotype*>& haplotypes, const double* likelihoods,
                      const Haplotype& refHaplotype, std::vector<ReadSegment>& clips, size_t first, size_t last,
                      int debug, std::vector<std::unique_ptr<RealignedRead>>& realigned,
                      const RealignOptions& options) {
    const size_t h = haplotypes.size();
    if (h == 0) return;
    SMITHWATERMAN::SWPairwiseAlignment aligner(0);
    std::vector<CigarOp> swCigar, mapped, leftAligned;
    for (size_t i = first; i < last; ++i) {
        const double* row = likelihoods + i * h;
        if (std::isnan(row[0])) continue;
        size_t best = h;
        double bestValue = -std::numeric_limits<double>::infinity();
        for (size_t k = 0; k < h; ++k) {
            if (best == h ? row[k] > bestValue : row[k] - bestValue > options.bestTolerance) {
                bestValue = row[k];
                best = k;
            }
        }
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
        const int64_t newStart = int64_t(refOffset) + hap.loc.start;
        leftAligned.clear();
        leftAlignCigarSequentially(mapped, refHaplotype.bases, int32_t(refHaplotype.len), readBases, len,
                                   int32_t(newStart - refHaplotype.loc.start), 0, leftAligned,
                                   options.leftAlignReferenceCheck);
        if (debug & 16) {
            VARIANT_CHECK(cigarQueryLength(swCigar) == len, "realignReadChunk: the clip's alignment covers the read");
            VARIANT_CHECK(cigarQueryLength(mapped) == len, "realignReadChunk: the mapped CIGAR covers the read");
            VARIANT_CHECK(cigarQueryLength(leftAligned) == len,
                          "realignReadChunk: the left-aligned CIGAR covers the read");
        }
        if (newStart < 0) continue;
        if (options.dropLeadingDeletion && !leftAligned.empty() && cigarOpCode(leftAligned.front()) == CIGAR_DEL)
            leftAligned.erase(leftAligned.begin());
        realigned[i] = std::make_unique<RealignedRead>(clip, uint32_t(newStart), leftAligned, int32_t(best),
                                                       options.softClipEndInsertions);
    }
}
