// The depth statistics of CoverageMetrics: the depth histogram bins every
// statistic shares (DepthBins), the histogram of one partition group or of
// one rank among the groups (DepthHistogram), and the statistics of a
// shard, a region, a gene or the whole run (CoverageStats).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The most depth bins a histogram has.
constexpr int32_t MAX_DEPTH_BIN_COUNT = 32767;

// Bin j holds the depths edges[j] to edges[j + 1] - 1; the last bin holds
// high and above, so there are as many bins as edges. Built once before the
// traversal, then read-only.
struct DepthBins {
    int32_t low = 1;
    int32_t high = 500;
    int32_t binCount = 499;
    bool logScale = true;
    std::vector<int32_t> edges;

    // True when the options give edges covering every depth from 0 on: a bin
    // count from 1 to 32767, a low not below 0 and a high above the low (the
    // log scale raises a low of 0 to 1 first).
    bool valid() const;
    // Builds the edges and the depth lookup from the options (the log scale
    // sets a low of 0 to 1; the linear scale lowers a bin count whose step
    // would be below 1 to high - low). Call valid() first.
    void build();
    size_t count() const { return edges.size(); }
    // The bin of `depth`: 0 below 0, the last bin from high on.
    size_t binOf(int64_t depth) const;
    // edges[j], or high when j is not below the number of edges.
    int32_t edgeOrHigh(size_t j) const { return j < edges.size() ? edges[j] : high; }

private:
    std::vector<int32_t> lookup_;  // bin by depth, for depths below min(high, a fixed limit)
};

// Loci counted by depth bin. The histogram stays empty (and bins null) until
// the first locus.
struct DepthHistogram {
    std::vector<uint64_t> histogram;
    uint64_t loci = 0;
    uint64_t depthSum = 0;
    const DepthBins* bins = nullptr;

    // Adds one locus of depth `depth`.
    void add(const DepthBins& depthBins, int64_t depth);
    // Adds one locus into bin `bin`.
    void addToBin(const DepthBins& depthBins, size_t bin);
    // Adds `other`'s counts (copied when this one is still empty).
    void merge(const DepthHistogram& other);
    // The sum of the counters from bin `from` to the last.
    uint64_t countFrom(size_t from) const;
    // The first bin at which the running sum reaches `x` (0 when x <= 0).
    size_t quantileBin(double x) const;
};

// Partition masks (bit sets of read-group attributes) to the statistics of
// their groups, in group order. Every group of a mask is updated at every
// counted locus, so a mask holds either no entry or all its groups.
using GroupStatsMap = std::map<int32_t, std::vector<DepthHistogram>>;

struct CoverageStats {
    int64_t loci = 0;
    int64_t depthSum = 0;  // the per-locus total depth summed
    GroupStatsMap groups;
    GroupStatsMap ranks;  // entry k: the (k + 1)-th largest group depth per locus

    // Adds `other` in (the ranks too when `withRanks`).
    void merge(const CoverageStats& other, bool withRanks = true);
    void clear();
    int64_t memoryUsage() const;
};

// The quantile label of a group: "1" without any locus, else the exclusive
// upper edge of the bin holding the quantile, ">high" for the last bin.
std::string granularQuantileLabel(const DepthHistogram& group, double q);
