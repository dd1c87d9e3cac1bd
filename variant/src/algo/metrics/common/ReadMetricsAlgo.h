// ReadMetricsAlgo: the base of the read-metrics algos. It owns one
// ReadMetricsFactory per statistic and one merged ReadMetrics per factory.
// Each worker's engine makes fresh accumulators per shard and hands every
// read to them once (in the window holding its start; unmapped reads from
// the NO_COOR batches); the shard's accumulators travel in the Result to the
// merge thread, which adds them into the merged ones in genomic order;
// finish() finalizes them and writes their tables to the metrics file.
//
// A member algo supplies its option table, its usage text, its factory and
// its accumulator: its constructor calls setUp() (options, output, line 1)
// and then addFactory() for each statistic. Traversal mode only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "algo/Algo.h"
#include "algo/metrics/common/ReadMetrics.h"

class MetricsTextFile;
class Read;

class ReadMetricsAlgo : public Algo {
public:
    class Engine;
    class Result;

    // Read flag word bits no metric sees: Malformed-Ncigar (an alignment
    // passing its contig's end).
    static constexpr uint32_t READ_FLAG_MASK = 0x20000;

    ~ReadMetricsAlgo() override;

    // Finalizes every merged accumulator in factory order and writes its
    // tables, then closes the file. Throws RuntimeError on a table count
    // mismatch or a failed write or close (the file is removed then).
    void finish() override;
    // Takes a ReadMetricsAlgo::Result; merge thread.
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    // Unmapped reads are counted.
    bool ignoreNoCoor() override { return false; }
    std::vector<AlgoOutputFile> outputFiles() const override;

    // Adds the result's accumulators into the merged ones (element i into
    // element i); merge thread.
    virtual void mergeMetrics(std::unique_ptr<Result> result);

    const std::vector<std::unique_ptr<ReadMetricsFactory>>& factories() const { return factories_; }
    const std::vector<std::unique_ptr<ReadMetrics>>& metrics() const { return metrics_; }
    const std::string& output() const { return output_; }

protected:
    // How an option fault is reported: "<name>: unknown option" or
    // "<name>: invalid option <character>".
    enum class UnknownText { UNKNOWN, INVALID };
    struct Segment {
        const AlgoOption* options;  // ended by a row without name
        const char* usage;          // printf format with two %s (the name)
        UnknownText fault;
        bool quoteEmpty;  // write an empty word of the segment as '' in line 1
    };

    ReadMetricsAlgo(const DriverContext* context, const char* name);

    // The shared constructor steps over the segment argv[0..argc): binds the
    // member's rows (`bindOptions`); help mode prints the usage and the
    // option list, adds the help mode and returns false. Otherwise parses
    // the options (parseOptions; rows left unbound go to `onOther`); takes
    // the one output path, checks the reference and read inputs, creates
    // the output and writes line 1, and returns true. Throws
    // InvalidArgument for every fault.
    bool setUp(int argc, char** argv, const Segment& segment,
               const std::function<void(AlgoOptionTable& table)>& bindOptions, const OptionHandler& onOther = {});
    // setUp for a member without options (any option is "unknown"); `usage`
    // as in Segment.
    bool setUp(int argc, char** argv, const char* usage);
    // Adds a statistic: its factory and its merged accumulator.
    void addFactory(std::unique_ptr<ReadMetricsFactory> factory);

private:
    std::string output_;
    std::unique_ptr<MetricsTextFile> file_;
    std::vector<std::unique_ptr<ReadMetricsFactory>> factories_;
    std::vector<std::unique_ptr<ReadMetrics>> metrics_;
    bool usesReference_ = false;
};

class ReadMetricsAlgo::Engine : public Algo::Engine {
public:
    Engine(const DriverContext* context, ReadMetricsAlgo* algo);
    ~Engine() override;

    // Fresh accumulators for the shard (nothing in help mode).
    void begin() override;
    // Counts the reads that start in the window (at the first window of a
    // region also those back to the previous region of the contig), each
    // with its mate when the two overlap in the window.
    void exec(uint32_t start, uint32_t end) override;
    // Counts the current batch of unmapped reads, without mates.
    void exec_no_coor() override;
    // The shard's accumulators; the engine holds none afterwards.
    std::unique_ptr<Algo::Result> result() override;

    // Hands `reads` to every accumulator with the reference bases from the
    // first read's start (at least `threshold`) to `maxEnd`. `end` is the
    // window's end. Nothing happens when `maxEnd` is not above `threshold`.
    virtual void addReads(const std::vector<Read*>& reads, uint32_t threshold, uint32_t end, uint32_t maxEnd);

protected:
    ReadMetricsAlgo* owner_;
    std::vector<std::unique_ptr<ReadMetrics>> metrics_;
    std::unordered_map<const Read*, const Read*> mates_;  // the current window's overlapping pairs
    std::string reference_;
    std::vector<Read*> scratch_;
};

// One shard's accumulators, one per factory, owned.
class ReadMetricsAlgo::Result : public Algo::Result {
public:
    explicit Result(std::vector<std::unique_ptr<ReadMetrics>> metrics) : metrics(std::move(metrics)) {}
    // The base amount plus what the accumulators hold.
    int64_t memoryUsage() const override;

    std::vector<std::unique_ptr<ReadMetrics>> metrics;
};
