// The evidence of one reference position for the read-orientation model,
// and the depth histograms that carry the reference and one-alt sites.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct AltSiteRecord {
    std::string context;                 // three reference bases, the site's in the middle
    std::array<int32_t, 4> baseCount{};  // reads showing A, C, G, T
    std::array<int32_t, 4> f1r2Count{};  // of those, in F1R2 orientation
    int32_t refCount = 0;
    int32_t altCount = 0;
    int32_t refF1R2 = 0;
    int32_t altF1R2 = 0;
    int32_t depth = 0;
    int32_t indelEvents = 0;
    int32_t medianMapQual = 0;
    std::vector<int32_t> mapQuals;  // emptied by finalize
    char alt = 'N';

    // A context that is one of the 64 but not canonical becomes its reverse
    // complement: alt complemented, the F1R2 counts turned into F2R1 counts.
    void canonicalize();
    // The reference and alt counts, depth and median mapping quality from
    // the base counts. A context with an N, or whose middle letter is no
    // base, computes nothing (depth stays 0).
    void finalize();
};

// Depth bins 1 .. maxDepth; depths at or above maxDepth share the last bin,
// depths below 1 the first.
class DepthBinning {
public:
    explicit DepthBinning(int maxDepth) : bins_(maxDepth) {}
    int binOf(int depth) const;
    // The number of bins, maxDepth.
    int bins() const { return bins_; }
    // The first depth of bin `bin`: bin + 1.
    static int startOf(int bin) { return bin + 1; }

private:
    int bins_;
};

// The counts of the bins that hold any, by bin: a histogram costs what its
// sites fill, whatever the number of bins.
struct DepthHistogram {
    std::map<int, int32_t> counts;
    int32_t total = 0;
};

// One histogram per key, in key order, over a shared binning (not owned,
// must outlive the set).
class DepthHistogramSet {
public:
    DepthHistogramSet(std::vector<std::string> keys, const DepthBinning& binning);

    // Adds `count` at `depth` to the histogram of `key`; an unknown key is
    // ignored.
    void add(const std::string& key, int depth, int32_t count);
    // The histogram of `key`, or null.
    const DepthHistogram* find(const std::string& key) const;
    DepthHistogram* find(const std::string& key);
    // Drops the histogram of `key` (the key list is the caller's to set).
    void erase(const std::string& key) { histograms_.erase(key); }

    const std::vector<std::string>& keys() const { return keys_; }
    void setKeys(std::vector<std::string> keys) { keys_ = std::move(keys); }
    const DepthBinning& binning() const { return *binning_; }

private:
    std::vector<std::string> keys_;
    const DepthBinning* binning_;
    std::map<std::string, DepthHistogram> histograms_;
};
