// OrientationBias: learns from one tumor sample's reads how often each of the
// 64 reference contexts shows read-orientation artifacts and writes the
// fitted priors as the orientation prior table that TNfilter's orientation
// filter reads. Engines count the bases of every site split by read
// orientation; reference sites and sites with one alt read travel as depth
// counts, sites with two or more alt reads as whole records. merge adds the
// counts into two depth histogram sets and streams the records to the alt
// table; finish reads the table back, folds every context into its canonical
// strand, fits the OrientationPriorModel and writes the table.
//
// With --f1r2_stats P the evidence stays as P.alt_table, P.ref_histogram and
// P.alt_histogram; without it the alt table is a temporary file of the run
// directory, removed in finish. Every file is written through TextOutputFile:
// complete under its final name or not at all.
//
// Threads: the constructor, init and finish run on the main thread, merge on
// the merge thread; engines only read the algo's options and own a clone of
// its read-filter chain.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/Algo.h"
#include "algo/onco/orientation/AltSiteRecord.h"
#include "readdata/read/ReadFlagWord.h"

class AlgoReadFilterChain;
struct AlignmentBlockIterator;
class Read;
class TextOutputFile;
struct ReadGroup;

class OrientationBias : public Algo {
public:
    class Engine;
    class Result;

    // Unmapped, secondary, QC-failed, duplicate, Malformed-Ncigar,
    // nomapqual, badCigar and Ncigar reads; all but secondary and duplicate
    // stay dropped whatever read_flag_mask says.
    static constexpr uint32_t DEFAULT_READ_FLAG_MASK = READ_FLAGS_UNUSABLE_SECONDARY_DUP;
    static constexpr uint32_t READ_FLAG_FIXED = READ_FLAGS_UNUSABLE;
    // The read-filter chain's fixed settings.
    static constexpr int MIN_READ_LENGTH = 30;
    static constexpr int MIN_PALINDROME_SIZE = 5;

    struct Param {
        int32_t minBaseQual = 20;  // a base counts when its quality is above this
        int32_t minMapQual = 20;
        int32_t minMedianMapQual = 50;
        int32_t maxDepth = 200;  // depths at or above share the last bin
        std::string tumorSample;
        float maxIndelRatio = 0.01f;  // a site is used while depth x ratio >= its indel events
        std::string f1r2Stats;        // prefix of the evidence files; empty: none kept
        int32_t trimItrErrors = 1;    // 0: no palindrome clip
        uint32_t readFlagMask = DEFAULT_READ_FLAG_MASK;
    };

    // Parses the segment argv[0..argc), checks the inputs, opens the alt
    // table with its two header lines and builds the read-filter chain.
    // Throws InvalidArgument for option and input faults (an alt table that
    // cannot be created: "<name>: cannot open file <path>, <error>"),
    // RuntimeError for a read filter that cannot be built. Help mode prints
    // the usage and returns.
    OrientationBias(const DriverContext* context, int argc, char** argv);
    ~OrientationBias() override;

    // Closes and reads back the alt table, writes the histogram files (with
    // f1r2_stats), fits the model and writes the prior table.
    void finish() override;
    // Adds one shard's counts to the histograms and its alt sites to the
    // alt table. Merge thread.
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    // The prior table and, with f1r2_stats, the three evidence files.
    std::vector<AlgoOutputFile> outputFiles() const override;

    const Param& param() const { return param_; }
    const AlgoReadFilterChain& filterChain() const { return *chain_; }
    // Whether reads of `group` belong to the tumor sample (exact comparison
    // of its SM with tumor_sample). Any thread.
    bool isTumorGroup(const ReadGroup* group) const;

private:
    void parseArguments(int argc, char** argv);
    void openAltTable();
    void buildFilterChain();
    void writeHistograms();
    void foldToCanonical();

    Param param_;
    std::string output_;
    std::string altTablePath_, refHistogramPath_, altHistogramPath_;
    std::unique_ptr<TextOutputFile> altTable_;
    std::unique_ptr<AlgoReadFilterChain> chain_;
    std::unique_ptr<DepthBinning> binning_;
    std::unique_ptr<DepthHistogramSet> refHistograms_;
    std::unique_ptr<DepthHistogramSet> oneAltHistograms_;
};

// One shard's evidence. The depth counts hold only non-zero counters, each
// by key index (allContexts or allAltKeys order) and the first depth of its
// bin.
class OrientationBias::Result : public Algo::Result {
public:
    struct DepthCount {
        uint16_t key;
        int32_t depth;
        int32_t count;
    };
    std::vector<AltSiteRecord> altSites;  // sites with two or more alt reads, in site order
    std::vector<DepthCount> refDepthCounts;
    std::vector<DepthCount> oneAltDepthCounts;
};

class OrientationBias::Engine : public Algo::Engine {
public:
    Engine(const DriverContext* context, OrientationBias* algo);
    ~Engine() override;

    void begin() override;
    // Counts the window [start, end) and classifies its sites.
    void exec(uint32_t start, uint32_t end) override;
    // The shard's evidence; the engine is empty afterwards.
    std::unique_ptr<Algo::Result> result() override;

private:
    // Per-site counters of one window, reset for every window.
    struct SiteCounts {
        std::array<int32_t, 4> base;
        std::array<int32_t, 4> f1r2;
        int32_t indelEvents;
        int32_t mapQualCount;
        uint8_t mapQualLow, mapQualHigh;  // range of mapping qualities counted
    };

    // Counts and classifies the sites of [start, end) of the window.
    void countSpan(uint32_t start, uint32_t end);
    bool loadWindow(uint32_t start, uint32_t end);
    void countRead(const Read& read);
    void countBlock(const Read& read, const AlignmentBlockIterator& block, bool f1r2);
    // The site of position `pos`, or null outside the window's sites.
    SiteCounts* siteAt(uint32_t pos);
    void addMapQual(SiteCounts& site, uint8_t mapQual);
    // The median of the site's mapping qualities (an even count: the two
    // middle values' mean, truncated); clears its counters.
    int32_t takeMedianMapQual(size_t site);
    void classify(size_t site);

    OrientationBias& owner_;
    const OrientationBias::Param& param_;
    std::unique_ptr<AlgoReadFilterChain> chain_;
    uint32_t previousEnd_ = 0;
    uint32_t windowStart_ = 0;     // a
    uint32_t readLimit_ = 0;       // min(l + u, b): no block at or after it counts
    uint32_t siteOrigin_ = 0;      // position of site 0 (l + 1)
    size_t siteCount_ = 0;         // u - 2
    std::vector<char> reference_;  // bases of [l, l + u)
    std::vector<SiteCounts> sites_;
    std::vector<int32_t> mapQuals_;  // 256 counters per site
    std::vector<Read*> reads_;
    AltSiteRecord record_;
    // Site counts by key and depth bin: dense up to DENSE_BINS bins, so a
    // large max_depth costs an engine memory only for the depths seen.
    class DepthCounts {
    public:
        static constexpr int DENSE_BINS = 1024;
        DepthCounts(size_t keys, int bins);
        void add(int key, int bin);
        // The non-zero counts, each at the first depth of its bin, in key
        // and bin order; the counters are zero afterwards.
        void take(std::vector<Result::DepthCount>& out);

    private:
        int denseBins_;
        std::vector<int32_t> dense_;
        std::map<std::pair<int, int>, int32_t> deep_;
    };
    DepthCounts refCounts_;     // by allContexts index
    DepthCounts oneAltCounts_;  // by allAltKeys index
    std::vector<AltSiteRecord> altSites_;
};
