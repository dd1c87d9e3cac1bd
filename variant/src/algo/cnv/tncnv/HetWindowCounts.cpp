/*
 * Counts bases per sample over one window of a contig and turns the counts into het sites.
 * startWindow marks the covered offsets and clears the counters, add then fills them, and
 * collectSites reads them, so the calls must come in that order for each window.
 */
#include "algo/cnv/tncnv/HetWindowCounts.h"

#include <algorithm>

#include "readdata/reference/BaseCode.h"

bool HetWindowCounts::startWindow(const std::vector<GenomeInterval>& intervals, int& cursor, uint32_t start,
                                  uint32_t length) {
    start_ = start;
    length_ = length;
    marks_.assign((size_t(length) + 63) / 64, 0);
    // The sum is taken in 64 bits so that a window near the top of the 32-bit range does not wrap.
    const uint64_t end = uint64_t(start) + length;
    bool any = false;
    for (size_t i = size_t(std::max(cursor, 0)); i < intervals.size(); ++i) {
        const GenomeInterval& interval = intervals[i];
        if (interval.start >= end) break;
        if (interval.end > start) {
            const uint32_t from = std::max(interval.start, start) - start;
            const uint32_t to = uint32_t(std::min<uint64_t>(interval.end, end) - start);
            for (uint32_t p = from; p < to; ++p) marks_[p >> 6] |= uint64_t(1) << (p & 63);
            any = any || to > from;
            // The cursor stays on an overlapping interval rather than moving past it, since that
            // interval may reach into the next window.
            cursor = int(i);
        }
        if (i + 1 == intervals.size()) cursor = int(i);
    }
    if (any) counts_.assign(size_t(length) * 10, 0);
    return any;
}

void HetWindowCounts::add(bool tumor, uint32_t p, char base) {
    // The range test comes first because covered would read past the bitmap for a larger offset.
    if (p >= length_ || !covered(p)) return;
    ++counts_[slot(tumor, p) + size_t(baseCode(base))];
}

void HetWindowCounts::collectSites(const std::string& contig, const char* refBases, const HetSiteTest& settings,
                                   std::vector<HetPileup>& normalSites, std::vector<HetPileup>& tumorSites) const {
    for (uint32_t p = 0; p < length_; ++p) {
        if (!covered(p)) continue;
        const auto [ref, alt] = testNormalSite(counts(false, p), refBases[p], true, settings);
        if (ref == 0 && alt == 0) continue;
        normalSites.push_back({contig, start_ + p, ref, alt});
        const int32_t* tumor = counts(true, p);
        const int32_t depth = tumor[0] + tumor[1] + tumor[2] + tumor[3];
        if (depth + tumor[4] < settings.minRawReads) continue;
        // The letter is A, C, G or T here, since testNormalSite accepts no other, so this never
        // picks the fifth counter.
        const int32_t tumorRef = tumor[baseCode(refBases[p])];
        if (tumorRef == 0 && depth == 0) continue;
        tumorSites.push_back({contig, start_ + p, tumorRef, depth - tumorRef});
    }
}
