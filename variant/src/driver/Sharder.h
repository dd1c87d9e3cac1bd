// Cuts the traverse regions into shards on demand, hands them out through the
// scheduler, takes the finished shards back from the walkers and releases
// them to the merge thread strictly in genomic order, holding back workers
// that run too far ahead of the merge. Also prints the progress lines.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "algo/Algo.h"
#include "driver/ShardScheduler.h"
#include "driver/TraverseRegion.h"

class thread_coop;

// 0: silent; 1 (default): a progress line per 5 % of the bases; 2 and more:
// also one trace line per finished shard. Set by main before any walker runs.
extern int progressLevel;

// CPU and wall time of the work on one shard (or a sum over shards).
struct ShardTimes {
    int64_t userMicros = 0;
    int64_t systemMicros = 0;
    int64_t wallMicros = 0;
    int64_t count = 0;
    int64_t reads = 0;
};

// One algo result per algo, in algo order; null where an algo gave none.
using ShardResults = std::vector<std::unique_ptr<Algo::Result>>;

class Sharder : public ShardScheduler {
public:
    // Copies `regions` and reads shard size, thread count, group limits,
    // steal policies and the back-pressure limits from `options`. A worker
    // held back by back-pressure on a thread of `pool` (not owned; may be
    // null) runs the pool's queued tasks while it waits. Throws
    // InvalidArgument when the shard size is 0.
    Sharder(const std::vector<TraverseRegion>& regions, const DriverOptions& options, thread_coop* pool = nullptr);
    ~Sharder() override;

    // As ShardScheduler::nextShard, but while fewer than two workers are busy
    // the caller gets the oldest queued shard of any queue. Worker threads.
    bool nextShard(Shard& out, int worker) override;

    // Takes over a finished shard's results, prints the progress line when
    // due and releases the shards that became mergeable. Blocks while the
    // caller runs ahead of the merge and the queue is over its limits, unless
    // the caller is the last busy worker. Worker threads.
    void submit(const Shard& shard, ShardResults results, const ShardTimes& times);

    // Moves every mergeable shard, in merge order, into `shards` and its
    // results into `results` (both cleared first); blocks until there is at
    // least one. False once production is over and every shard is merged.
    // Merge thread.
    [[nodiscard]] bool takeReady(std::vector<Shard>& shards, std::vector<ShardResults>& results);

    // The merge thread's loop: every shard in merge order, each non-null
    // result to its algo's merge (algos in order), which takes it over.
    void mergeLoop(const std::vector<Algo*>& algos);

    // Sum of the region lengths, for progress and the contig summary.
    uint64_t totalBases() const { return totalBases_; }
    // Wall-clock seconds when the Sharder was built.
    double startTime() const { return startTime_; }

protected:
    bool produceShard(Shard& out) override;

private:
    struct GroupRange {
        int first = 0;
        int end = -1;            // exclusive; -1 until the group's last shard is produced
        bool hasRegion = false;  // groups without a region get no shard and are passed over
    };
    struct ReadyEntry {
        Shard shard;
        ShardResults results;
    };
    using Key = std::pair<int, int>;  // (group, shard index): merge order

    // Moves the merge pointer past the shard it names. Mutex held.
    void advanceMergePointer();
    // The progress line after `shard` is done. Mutex held.
    void reportProgress(const Shard& shard);

    std::vector<TraverseRegion> regions_;
    uint64_t shardSize_;
    int64_t cursor_ = -1;  // region being cut; -1 once production is over
    size_t activeEnd_ = 0;
    size_t noCoorStart_ = 0;
    uint64_t nextStart_ = 0;
    int nextIndex_ = 0;
    int curGroup_ = -1;
    std::vector<GroupRange> groups_;
    uint64_t totalBases_ = 0;
    uint64_t doneBases_ = 0;
    int expGroup_ = -1;  // merge pointer; -1: every group merged
    int expIndex_ = 0;   // -1: not known until the coordinate pass starts
    bool pointerMoved_ = false;  // the merge pointer has passed a shard
    size_t capacity_;
    size_t resumeCount_;
    int64_t memoryCapacity_;
    int64_t resumeBytes_;
    int64_t queuedBytes_ = 0;
    int busy_;
    ShardTimes times_;
    double startTime_;
    std::map<Key, ReadyEntry> ready_;
    std::condition_variable readyCv_;   // a shard became mergeable, or production ended
    std::condition_variable resumeCv_;  // back-pressure released, or the merge pointer moved
    uint64_t resumeSignals_ = 0;        // counts back-pressure releases
    int waiting_ = 0;                   // workers held back right now
    thread_coop* pool_;
};

// The merge thread's body: takes merge-thread priority in the pool, then runs
// the merge loop. An exception prints its text, removes the unfinished
// outputs and ends the process with _Exit(-1).
void mergeThreadMain(Sharder* sharder, std::vector<Algo*> algos);
