/*
 * Sorts locus depths into shared bins and adds up the resulting histograms. DepthBins::build must
 * run before binOf, which reads the edges and lookup table it fills. A DepthHistogram takes its
 * size at its first locus and keeps a plain pointer to the bins, so that DepthBins object must
 * outlive it and stay in place. CoverageStats::merge walks the mask maps and passes each group
 * down to DepthHistogram::merge, and granularQuantileLabel turns the counts back into a depth
 * label.
 */
#include "algo/metrics/coverage/CoverageStats.h"

#include <algorithm>
#include <cmath>

namespace {

// Depths from this on find their bin by a search over the edges, so a large
// high never makes a large table.
constexpr size_t LOOKUP_LIMIT = 1 << 16;

void mergeLists(std::vector<DepthHistogram>& into, const std::vector<DepthHistogram>& from) {
    if (into.size() < from.size()) into.resize(from.size());
    for (size_t k = 0; k < from.size(); ++k) into[k].merge(from[k]);
}

void mergeMaps(GroupStatsMap& into, const GroupStatsMap& from) {
    for (const auto& [mask, list] : from) mergeLists(into[mask], list);
}

int64_t mapMemory(const GroupStatsMap& map) {
    int64_t bytes = 0;
    for (const auto& [mask, list] : map) {
        bytes += int64_t(sizeof(DepthHistogram) * list.capacity()) + 64;
        for (const DepthHistogram& h : list) bytes += int64_t(sizeof(uint64_t) * h.histogram.capacity());
    }
    return bytes;
}

}  // namespace

bool DepthBins::valid() const {
    if (binCount < 1 || binCount > MAX_DEPTH_BIN_COUNT || low < 0) return false;
    // A low of 0 and a high of 1 pass on the linear scale but fail on the log scale, where the low
    // becomes 1 and no range is left.
    const int32_t effectiveLow = logScale && low == 0 ? 1 : low;
    return high > effectiveLow;
}

void DepthBins::build() {
    edges.clear();
    if (logScale) {
        edges.push_back(0);
        // Changes the member itself; keeping 0 would put the edge 0 in the list twice.
        if (low == 0) low = 1;
        edges.push_back(low);
        const double c = std::log10(double(high) - double(low));
        if (binCount > 1) {
            int32_t prev = low;
            for (int32_t i = 2; i <= binCount; ++i) {
                // Spaces the edges evenly in log10 of the distance from low. With low 1, high 101
                // and 4 bins, c is 2 and the exponents 0, 0.5 and 1 give 2, 4 and 11, so the edges
                // are 0, 1, 2, 4, 11, 101. Where rounding down would repeat an edge, prev + 1
                // moves it on by one; the default options thus give every integer from 0 to 500.
                const auto e = int32_t(low + std::floor(std::pow(10.0, double(i - 2) * (c / binCount))));
                prev = std::max(prev + 1, e);
                edges.push_back(prev);
            }
        }
        edges.push_back(high);
    } else {
        double step = (double(high) - double(low)) / binCount;
        if (step < 1) {
            // Steps below 1 would round to repeated edges: low 1, high 11 and 20 bins give 0.5, so
            // 10 bins of width 1 are used.
            binCount = high - low;
            step = 1;
        }
        if (binCount >= 0) {
            // Each edge is rounded from i * step, so rounding errors don't add up. rint takes
            // halves to the even number in the default rounding mode: 0 to 10 in 4 bins gives 0,
            // 2, 5, 8, 10.
            for (int32_t i = 0; i <= binCount; ++i) edges.push_back(low + int32_t(std::rint(double(i) * step)));
        }
        // Gives depths below low a bin of their own and makes the lookup index below equal the
        // depth.
        if (low > 0) edges.insert(edges.begin(), 0);
    }
    lookup_.clear();
    for (size_t j = 1; j < edges.size() && lookup_.size() < LOOKUP_LIMIT; ++j) {
        for (int64_t d = edges[j - 1]; d < edges[j] && lookup_.size() < LOOKUP_LIMIT; ++d)
            lookup_.push_back(int32_t(j - 1));
    }
}

size_t DepthBins::binOf(int64_t depth) const {
    if (depth < 0) return 0;
    // Tested before the table, as the lookup has no entries for the open-ended last bin.
    if (depth >= high) return edges.size() - 1;
    if (size_t(depth) < lookup_.size()) return size_t(lookup_[size_t(depth)]);
    // Beyond the table the edges rise: the last edge not above the depth.
    const auto above = std::upper_bound(edges.begin(), edges.end(), depth,
                                        [](int64_t d, int32_t edge) { return d < int64_t(edge); });
    return above == edges.begin() ? 0 : size_t(above - edges.begin()) - 1;
}

void DepthHistogram::addToBin(const DepthBins& depthBins, size_t bin) {
    if (histogram.empty()) {
        histogram.assign(depthBins.count(), 0);
        bins = &depthBins;
    }
    // A bin past the end leaves the histogram alone, yet the locus still counts in loci. The depth
    // sum is left to add(), since only a bin is known here.
    if (bin < histogram.size()) ++histogram[bin];
    ++loci;
}

void DepthHistogram::add(const DepthBins& depthBins, int64_t depth) {
    addToBin(depthBins, depthBins.binOf(depth));
    depthSum += uint64_t(depth);
}

void DepthHistogram::merge(const DepthHistogram& other) {
    // An empty histogram also takes over the bins pointer, which the quantile labels need later.
    // The depth sum is added after both branches.
    if (histogram.empty()) {
        histogram = other.histogram;
        loci = other.loci;
        bins = other.bins;
    } else {
        if (histogram.size() < other.histogram.size()) histogram.resize(other.histogram.size(), 0);
        for (size_t j = 0; j < other.histogram.size(); ++j) histogram[j] += other.histogram[j];
        loci += other.loci;
    }
    depthSum += other.depthSum;
}

uint64_t DepthHistogram::countFrom(size_t from) const {
    uint64_t n = 0;
    for (size_t j = from; j < histogram.size(); ++j) n += histogram[j];
    return n;
}

size_t DepthHistogram::quantileBin(double x) const {
    // Written as a negation so that NaN also ends in bin 0.
    if (!(x > 0)) return 0;
    uint64_t running = 0;
    for (size_t j = 0; j < histogram.size(); ++j) {
        running += histogram[j];
        // With counts 2, 3, 5 and x = 5 the running sum goes 2, 5 and bin 1 is returned. An x
        // above the total falls through to the last bin.
        if (double(running) >= x) return j;
    }
    return histogram.empty() ? 0 : histogram.size() - 1;
}

void CoverageStats::merge(const CoverageStats& other, bool withRanks) {
    loci += other.loci;
    depthSum += other.depthSum;
    mergeMaps(groups, other.groups);
    if (withRanks) mergeMaps(ranks, other.ranks);
}

void CoverageStats::clear() {
    loci = 0;
    depthSum = 0;
    groups.clear();
    ranks.clear();
}

int64_t CoverageStats::memoryUsage() const {
    return int64_t(sizeof(*this)) + mapMemory(groups) + mapMemory(ranks);
}

std::string granularQuantileLabel(const DepthHistogram& group, double q) {
    if (!group.bins) return "1";
    // The + 1 moves from the quantile's bin to its upper edge: with edges 0, 1, 2, 4 a median in
    // bin 2 is labelled "4". A q above 1 is treated as 1.
    const size_t i = group.quantileBin(double(group.loci) * std::min(q, 1.0)) + 1;
    if (i >= group.bins->count()) return ">" + std::to_string(group.bins->high);
    return std::to_string(group.bins->edges[i]);
}
