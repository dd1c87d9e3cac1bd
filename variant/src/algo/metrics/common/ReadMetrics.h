// The accumulator and builder contract of the read-metrics algos.
//
// A ReadMetrics counts reads into its own counters; one is made per worker
// and shard by the algo's ReadMetricsFactory, filled on that worker, then
// handed to the merge thread, which merge()s it into the algo's own
// accumulator in genomic order. finalize() and the table getters run once,
// on the main thread, after the traversal. An accumulator is used by one
// thread at a time and needs no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class BAMRead;

class ReadMetrics {
public:
    ReadMetrics() = default;
    virtual ~ReadMetrics();
    ReadMetrics(const ReadMetrics&) = delete;
    ReadMetrics& operator=(const ReadMetrics&) = delete;

    // Counts one read. `reference` holds the bases of the read's contig from
    // `refStart` on (NUL where the reference gave none) and reaches at least
    // the end of every read of the same call of the engine; `read` is null
    // for a read that is not a BAMRead.
    virtual void handleRead(const BAMRead* read, const std::string& reference, uint32_t refStart) = 0;
    // `mate` is the read's mate when both overlap in the same window, else
    // null. The base ignores it and calls handleRead.
    virtual void addWithMate(const BAMRead* read, const BAMRead* mate, const std::string& reference, uint32_t refStart);
    // Adds the counters of `other`, made by the same factory.
    virtual void merge(const ReadMetrics& other) = 0;
    // Back to the empty state.
    virtual void reset() = 0;
    // Computes the derived values once all reads are in; the base does nothing.
    virtual void finalize();
    // Number of tables; the base says 1.
    virtual int tableCount() const;
    // Replaces `titles` by one title line per table (tab-separated, no line end).
    virtual void getTitles(std::vector<std::string>& titles) const = 0;
    // Replaces `tables` by the data rows of each table, in table order.
    virtual void getTextOutputs(std::vector<std::vector<std::string>>& tables) const = 0;
    // Reads counted.
    virtual int64_t count() const = 0;
    // Bytes the accumulator holds (its object and what it owns), for the
    // driver's back-pressure on queued results.
    virtual int64_t memoryUsage() const = 0;
};

// Makes the accumulators of one statistic. create() may run on several
// workers at once: it reads only settings fixed at construction. A factory
// outlives every accumulator it made, which may keep a pointer to it.
class ReadMetricsFactory {
public:
    ReadMetricsFactory() = default;
    virtual ~ReadMetricsFactory();
    ReadMetricsFactory(const ReadMetricsFactory&) = delete;
    ReadMetricsFactory& operator=(const ReadMetricsFactory&) = delete;

    // A new, empty accumulator owned by the caller.
    virtual std::unique_ptr<ReadMetrics> create() const = 0;
    // Whether its accumulators read the reference bases; the engine fetches
    // them only when some factory does. The base says no.
    virtual bool usesReference() const;
};

// printf-ready value of a ratio: a not-a-number prints as "nan" whatever
// its sign bit.
double printableRatio(double value);
