// LocusCollector: the first pass of duplicate marking. Walks the reads like
// every algo and writes the score file (ScoreInfo.h) that Dedup reads in the
// second pass: per worker a VcfPartWriter of sorted runs in the run
// directory, merged by finish() into the output (BGZF with .tbi for ".gz",
// else text with .idx) and then removed.
//
// The engine trails its windows by readahead bases: window [ws, we) decides
// the reads starting in [max(S, ws - readahead), we - readahead) (to the
// shard end E in the last window) from the reads overlapping
// [ws - readbehind, we) (to E + readahead in the last window), so every read
// starting in the shard is judged once with its neighbours loaded.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/dedup/ScoreInfo.h"
#include "readdata/vcf/VcfPartWriter.h"

// What the collector's options set; an algo that embeds a collector hands
// it its own.
struct LocusCollectorOptions {
    int32_t readahead = 0;   // 0 or less: 600
    int32_t readbehind = 0;  // 0 or less: twice readahead
    int32_t fun = 0;         // 0 score_info, 1 fixmate
    int32_t pairStartDistThr = 600;
    int32_t scoreInfoReduce = 1;
    int32_t clip = 1;
    bool fixmate = false;
    int32_t blockSize = 0;  // accepted, no effect

    // Binds the collector's rows of `table` to the fields.
    void bind(AlgoOptionTable& table);
};

class LocusCollector : public Algo {
public:
    class Engine;
    class Result;

    // Flush threshold of each worker's part writer: 32 MiB of line text.
    static constexpr int64_t PART_FLUSH_BYTES = 33554432;

    // The registry's constructor; argv[0] is the name, the last word the
    // output. Help mode prints the usage. Throws InvalidArgument for an
    // interval list, option faults, a missing or extra output and a run
    // without read input. Main thread.
    LocusCollector(const DriverContext* context, int argc, char** argv);
    // A collector embedded in algo `name`, writing `output`; throws as the
    // registry's constructor does after parsing.
    LocusCollector(const DriverContext* context, const std::string& name, const std::string& output,
                   const LocusCollectorOptions& options);

    // Merges the part files into the output and removes them.
    void finish() override;
    // Nothing to merge per shard.
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    // Closes the engine's part writer and takes its part files over.
    void destroyEngine(std::unique_ptr<Algo::Engine> engine) override;
    // The output and its index.
    std::vector<AlgoOutputFile> outputFiles() const override;

    std::string outputPath;
    int32_t readahead = 0;
    int32_t readbehind = 0;
    int32_t fun = 0;  // 0 score_info, 1 fixmate
    ScoreInfoParams params;

private:
    // The steps after the options: takes them over, checks the inputs.
    void setUp(const std::string& output, const LocusCollectorOptions& options);

    std::mutex lock_;  // guards parts_
    VcfPartMap parts_;
};

class LocusCollector::Engine : public Algo::Engine {
public:
    Engine(const DriverContext* context, LocusCollector* algo);

    // Needs reads from readbehind before the shard to readahead after it.
    void begin() override;
    // Writes the lines of the reads the window decides (see the file comment).
    void exec(uint32_t windowStart, uint32_t windowEnd) override;
    std::unique_ptr<Algo::Result> result() override;
    // Hands the lines of the reads starting in [lo, hi) to the part writer.
    void processReads(uint32_t lo, uint32_t hi, const std::vector<Read*>& reads);

    VcfPartWriter partWriter;

private:
    LocusCollector* collector_;
    ScoreInfoLineWriter lineWriter_;
    std::vector<Read*> reads_;
};

class LocusCollector::Result : public Algo::Result {};
