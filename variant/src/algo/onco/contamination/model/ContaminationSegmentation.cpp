/*
 * Splits the records of each contig into stretches of similar allelic balance. The base class
 * segments only the het records, with kernel as their similarity, so its segments index the het
 * list; positions carry them back to the full list. Depth must already be set and non-zero.
 */
#include "algo/onco/contamination/model/ContaminationSegmentation.h"

#include <cmath>
#include <cstddef>

namespace {

constexpr double HET_FRACTION_SLACK = 1e-10;

double foldedAltFraction(const ContaminationPileupRecord& r) {
    const double f = static_cast<double>(r.altCount) / r.depth;
    return f <= 0.5 ? f : 1 - f;
}

}  // namespace

double ContaminationSegmentation::kernel(const ContaminationPileupRecord& x, const ContaminationPileupRecord& y) const {
    const double d = foldedAltFraction(x) - foldedAltFraction(y);
    // With the default variance, fractions 0.5 and 0.3 give exp(-0.04 / 0.05), about 0.45; equal
    // ones give 1.
    return std::exp(-(d * d) / (2 * kernelVariance));
}

void ContaminationSegmentation::segmentRecords(const std::vector<ContaminationPileupRecord>& records) {
    resultSegments.clear();
    size_t groupStart = 0;
    while (groupStart < records.size()) {
        size_t groupEnd = groupStart;
        while (groupEnd < records.size() && records[groupEnd].contig == records[groupStart].contig) ++groupEnd;
        std::vector<ContaminationPileupRecord> het;
        for (size_t i = groupStart; i < groupEnd; ++i) {
            const double f = static_cast<double>(records[i].altCount) / records[i].depth;
            // The slack makes both limits inclusive despite rounding, so 1 alt read in 10 still
            // passes at 0.1.
            if (minimumHetFraction - HET_FRACTION_SLACK < f && f < maximumHetFraction + HET_FRACTION_SLACK)
                het.push_back(records[i]);
        }
        if (!het.empty()) {
            segment(het);
            // The cursor never moves back, so a record joins at most one segment. Records lying
            // between two segments are skipped.
            size_t cursor = groupStart;
            for (const Segment& s : segments()) {
                const uint32_t first = het[s.start].position;
                const uint32_t last = het[s.end - 1].position;
                std::vector<ContaminationPileupRecord> collected;
                while (cursor < groupEnd && records[cursor].position < first) ++cursor;
                while (cursor < groupEnd && records[cursor].position <= last) collected.push_back(records[cursor++]);
                if (!collected.empty()) resultSegments.push_back(std::move(collected));
            }
        }
        groupStart = groupEnd;
    }
}
