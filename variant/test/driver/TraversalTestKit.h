// Shared pieces of the traversal tests: a contig list, a small reference on
// disk, a running task pool, a recording read source and a deadline guard.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "algo/Algo.h"
#include "base/ThreadCoop.h"
#include "driver/TraverseRegion.h"
#include "driver/WalkerReadSource.h"
#include "support/TestSupport.h"

class FAHandle;

// Contigs {name, 0, length} in order, then {"NO_COOR", 0, 0}, with the index map.
struct ContigSet {
    explicit ContigSet(const std::vector<std::pair<std::string, uint32_t>>& lengths);
    ContigSet(const ContigSet&) = delete;
    ContigSet& operator=(const ContigSet&) = delete;

    std::vector<std::string> names;  // storage of the names the regions point at
    std::vector<GenomeRegion> contigs;
    ContigIndexMap tids;
};

// A FASTA of synthetic bases with its .fai for the contigs of a set (not
// NO_COOR), opened.
class TestReference {
public:
    explicit TestReference(const ContigSet& set);
    ~TestReference();
    FAHandle* handle() { return handle_.get(); }

private:
    testkit::TempDir dir_;
    std::unique_ptr<FAHandle> handle_;
};

// A pool with `threads` running threads; joined on destruction.
class RunningPool {
public:
    explicit RunningPool(int threads);
    ~RunningPool();
    thread_coop pool;
};

// A read source that records every call as text in a shared log and counts
// 10 records per loaded window; `unplaced` unmapped records in all.
class RecordingReadSource : public WalkerReadSource {
public:
    struct Log {
        std::mutex lock;
        std::vector<std::string> calls;
        int clones = 0;
    };
    RecordingReadSource(std::shared_ptr<Log> log, uint64_t unplaced) : log_(std::move(log)), unplaced_(unplaced) {}

    std::unique_ptr<WalkerReadSource> clone(FAHandle* reference) const override;
    ReadCache* readCache() override { return nullptr; }
    void setContig(const char* name) override;
    void loadWindow(uint32_t start, uint32_t end) override;
    uint64_t fetchUnmapped(uint64_t limit) override;
    uint64_t recordCount() const override { return records_; }

private:
    void record(std::string call);

    std::shared_ptr<Log> log_;
    uint64_t unplaced_;
    uint64_t records_ = 0;
};

// Options for `threads` workers with the given shard size and window step.
DriverOptions makeOptions(int threads, uint32_t shardSize, uint32_t windowStep);

// The TraverseRegions of the whole contig list of `set` (no intervals, no --shard).
std::vector<TraverseRegion> wholeContigRegions(const ContigSet& set);

// Builds an algo by name from words (argv[0] is the name) with `context`.
std::unique_ptr<Algo> buildAlgo(const DriverContext* context, std::vector<std::string> words);

// Runs `body`; when it has not returned after `seconds`, reports `what` and
// aborts the process (a deadlock would otherwise only end at the CTest timeout).
void runWithDeadline(const std::function<void()>& body, int seconds, const std::string& what);
