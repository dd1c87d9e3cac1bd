/*
 * Turns per-site read counts into the values of the two output tables. The raw pileup table uses
 * the counts alone, so it can be written while the list still holds every site. The depth filter
 * then has to run before the fits: it sets depth, and its lower bound is strict and at least 0, so
 * no record with depth 0 is left for the alt fraction to divide by.
 */
#include "algo/onco/contamination/model/ContaminationPileups.h"

#include <algorithm>

#include "algo/onco/contamination/model/SampleContamination.h"
#include "algo/onco/contamination/model/SampleContamination.h"
#include "base/math/OrderStatistics.h"

namespace {

constexpr double MEDIAN_DEPTH_FACTOR = 0.5;
constexpr double MEAN_DEPTH_FACTOR = 3.0;

}  // namespace

bool writePileupTable(FILE* out, const std::string& sample, const std::vector<ContaminationPileupRecord>& records) {
    if (std::fprintf(out, "#<METADATA>SAMPLE=%s\n", sample.c_str()) < 0) return false;
    if (std::fputs("contig\tposition\tref_count\talt_count\tother_alt_count\tallele_frequency\n", out) < 0)
        return false;
    for (const ContaminationPileupRecord& r : records) {
        if (r.refCount + r.altCount + r.otherAltCount + r.filteredCount == 0) continue;
        if (std::fprintf(out, "%s\t%u\t%d\t%d\t%d\t%.3g\n", r.contig.c_str(), r.position + 1, r.refCount, r.altCount,
                         r.otherAltCount, r.alleleFrequency) < 0)
            return false;
    }
    return true;
}

void filterPileupDepths(std::vector<ContaminationPileupRecord>& records, int minDepth) {
    std::vector<int> depths;
    double sum = 0;
    for (ContaminationPileupRecord& r : records) {
        r.depth = r.refCount + r.altCount + r.otherAltCount;
        // Barely covered sites stay out of the median and the mean, so a large number of them
        // cannot pull the limits down.
        if (r.depth > minDepth) {
            depths.push_back(r.depth);
            sum += r.depth;
        }
    }
    if (depths.empty()) {
        records.clear();
        return;
    }
    const double middle = median(depths, EvenMedian::MEAN);
    const double mean = sum / static_cast<double>(depths.size());
    // With minDepth 10 and depths 12, 40, 44 and 400, the median is 42 and the mean 124, so low is
    // 21 and high 372; only 40 and 44 stay.
    const double low = std::max(middle * MEDIAN_DEPTH_FACTOR, static_cast<double>(minDepth));
    const double high = mean * MEAN_DEPTH_FACTOR;
    records.erase(
        std::remove_if(records.begin(), records.end(),
                       [&](const ContaminationPileupRecord& r) { return !(low < r.depth && r.depth < high); }),
        records.end());
}

TumorContamination estimateTumorContamination(const std::vector<ContaminationPileupRecord>& tumor,
                                              const std::vector<ContaminationPileupRecord>& normal, bool tumorNormal) {
    SampleContamination tumorFit(tumor);
    tumorFit.fit();
    TumorContamination result;
    if (tumorNormal) {
        SampleContamination normalFit(normal);
        normalFit.fit();
        // The fit that estimate is called on picks the sites and receives the answer, which is why
        // the result is read from normalFit.
        normalFit.estimate(tumorFit);
        result.contamination = normalFit.contamination;
        result.error = normalFit.error;
    } else {
        tumorFit.estimate(tumorFit);
        result.contamination = tumorFit.contamination;
        result.error = tumorFit.error;
    }
    for (size_t s = 0; s < tumorFit.segments.size(); ++s) {
        const std::vector<ContaminationPileupRecord>& segment = tumorFit.segments[s];
        // Both ends are 0-based and inclusive; front and back need a segment with at least one
        // record.
        result.segments.push_back(
            SegmentSites{segment.front().contig, segment.front().position, segment.back().position});
        result.fractions.push_back(tumorFit.minorAlleleFractions[s]);
    }
    return result;
}
