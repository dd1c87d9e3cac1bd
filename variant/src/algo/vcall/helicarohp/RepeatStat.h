// RepeatStat: stutter at short tandem repeats of the reference. Per repeat
// unit (1 to max_repeat_unit_size bases) and repeat count it counts the reads
// that span a repeat unchanged and those that show whole units inserted or
// deleted; finish() pools units that are one repeat read in another phase or
// on the other strand, fits per class and count the pair-HMM gap-open
// qualities that reproduce the observed spread (RepeatSimulator.h) and
// writes "unit\tcount\tins\tdel" lines for every member of each class.
//
// Traversal runs count from the reads (and may write the counts to a detail
// file); a non-traversal run re-fits from a detail file written earlier.
// Engines keep their own maps; the merge thread adds them in shard order.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/Algo.h"

class Read;
class TextOutputFile;

// Counts of one unit at one repeat count.
struct RepeatCountStat {
    static constexpr int MAX_UNITS = 7;  // the last insertion and deletion bins hold 7 or more units
    int64_t netUnits = 0;                // units inserted minus units deleted
    int64_t noChange = 0;                // reads spanning the repeat without an indel in it
    std::array<int64_t, MAX_UNITS> insertions{};
    std::array<int64_t, MAX_UNITS> deletions{};

    // noChange plus every insertion and deletion bin.
    int64_t informativeTotal() const;
    RepeatCountStat& operator+=(const RepeatCountStat& other);
    // The 15 observed frequencies: 7+ .. 1 units deleted, no change, 1 .. 7+
    // inserted, each divided by the informative total.
    std::array<double, 15> distribution() const;
};

// Unit text -> counts per repeat count (entry c - 1 for count c, counts past
// the last entry in the last one), in unit text order.
using RepeatStatMap = std::map<std::string, std::vector<RepeatCountStat>>;

// The fitted (ins, del) of `unit` at count c from its counts: the closed-form
// start, then the greedy search over reads with max(0, c - 7) .. c + 7 units.
std::pair<int32_t, int32_t> fitStutterQualities(const std::string& unit, int32_t c, const RepeatCountStat& stat);

class RepeatStat : public Algo {
public:
    class Engine;
    class Result;

    // Options and the output path from the segment; help mode prints the
    // usage. Throws InvalidArgument "<name>: invalid option", ": invalid
    // <option> <value>", ": missing output file", ": extra argument after
    // output", ": missing bam input" (no reads and no detail file).
    RepeatStat(const DriverContext* context, int argc, char** argv);

    // Traversal and non-traversal runs.
    void init() override;
    // Detail file, classes, fit and the table (see the file comment).
    // RuntimeError "<name>: Failed open detail file <path>: <why>" or
    // "...: Failed open output file ...".
    void finish() override;
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    std::vector<AlgoOutputFile> outputFiles() const override;

    // Adds `from` into `into`, entry by entry.
    static void addStats(RepeatStatMap& into, RepeatStatMap& from);

    int32_t maxRepeatUnitSize = 3;
    int32_t minRepeatCount = 3;
    int32_t maxRepeatCount = 100;
    int32_t minMapQual = 20;
    int32_t minDepth = 1;
    double maxAlleleFrac = 0.1;
    RepeatStatMap stats;
    std::string outputPath;
    std::string detailPath;

private:
    // The checks across options, after they are all read: InvalidArgument
    // for a unit size of 0 or a smallest repeat count above the largest.
    void checkOptionRanges() const;
    void writeDetail(TextOutputFile& out) const;
    void readDetail();
};

class RepeatStat::Engine : public Algo::Engine {
public:
    Engine(const DriverContext* context, RepeatStat* algo);
    void exec(uint32_t start, uint32_t end) override;
    std::unique_ptr<Algo::Result> result() override;

    // A repeat starting at a window position: its unit (empty: none) and copies.
    struct Site {
        std::string unit;
        int32_t count = 0;
    };
    // The repeats starting in [start, end) of `ref` (reference bases from
    // `refStart`, ending at `refStart + ref.size()`), one slot per window
    // position. U = unit size limit, M = fewest copies.
    static void findSites(const char* ref, uint32_t refStart, uint32_t refEnd, uint32_t start, uint32_t end,
                          int32_t maxUnit, int32_t minCount, std::vector<Site>& sites);

private:
    void countRead(const Read& read, uint32_t start, uint32_t end);

    const RepeatStat& algo_;
    uint32_t lastEnd_ = 0;
    RepeatStatMap stats_;
    std::vector<char> ref_;
    std::vector<Site> sites_;
    std::vector<RepeatCountStat> counts_;
    std::vector<Read*> reads_;
};

class RepeatStat::Result : public Algo::Result {
public:
    RepeatStatMap stats;
};
