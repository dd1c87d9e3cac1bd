/*
 * Cuts regions into numbered shards and puts the workers' results back into order for the merge.
 * produceShard records each group's index range; submit files results in ready_ and moves the
 * merge pointer over the consecutive shards found there; takeReady hands out what lies before the
 * pointer, and mergeLoop passes it to the algos outside the lock. Cutting, pointer, byte count and
 * busy count share the scheduler's mutex. A worker must pair each submit with a shard from
 * nextShard, since submit takes its caller for a busy one.
 */
#include "driver/Sharder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "base/Exception.h"
#include "base/RunExit.h"
#include "driver/DriverExit.h"
#include "base/ThreadCoop.h"
#include "base/Timer.h"

int progressLevel = 1;

namespace {

// How long a held-back worker helps the pool before it looks at the merge
// pointer again; back-pressure releases are seen at the same pace.
constexpr int32_t HOLD_HELP_MS = 2;

}  // namespace

Sharder::Sharder(const std::vector<TraverseRegion>& regions, const DriverOptions& options, thread_coop* pool)
    : ShardScheduler(options.threadCount, options.groupRefLen, options.groupRefGap, options.interPolicy,
                     options.intraPolicy),
      regions_(regions),
      shardSize_(options.shardSize),
      capacity_(options.schedulerCapacity),
      resumeCount_(static_cast<size_t>(options.schedulerCapacity * 0.8)),
      memoryCapacity_(options.schedulerMemoryCapacity),
      resumeBytes_(static_cast<int64_t>(static_cast<double>(options.schedulerMemoryCapacity) * 0.8)),
      busy_(options.threadCount > 0 ? options.threadCount : 1),
      startTime_(wallSeconds()),
      pool_(pool) {
    // A zero size would never advance nextStart_, and a region would be cut forever.
    if (shardSize_ == 0) throw InvalidArgument("Invalid --traverse_param, shard size and window step must be positive");
    for (const TraverseRegion& region : regions_) {
        if (region.start < region.end) totalBases_ += region.end - region.start;
    }
    // cursor_ and expGroup_ stay -1, so nextShard and takeReady return false at once.
    if (regions_.empty()) return;

    // The trailing unmapped regions are cut first, so a worker starts on them
    // while the mapped shards follow; they are merged last all the same.
    size_t firstNoCoor = regions_.size();
    while (firstNoCoor > 0 && isNoCoorContig(regions_[firstNoCoor - 1].contig)) --firstNoCoor;
    if (firstNoCoor < regions_.size() && firstNoCoor > 0) {
        // With two mapped regions and then an unmapped one, cutting starts at region 2, whose
        // first shard gets index 0. The index the pointer starts from is unknown (-1) until region
        // 0 is reached.
        noCoorStart_ = firstNoCoor;
        cursor_ = static_cast<int64_t>(firstNoCoor);
        expIndex_ = -1;
    } else {
        noCoorStart_ = 0;
        cursor_ = 0;
    }
    activeEnd_ = regions_.size();
    nextStart_ = regions_[cursor_].start;
    curGroup_ = regions_[cursor_].group;
    expGroup_ = regions_.front().group;
    // Sized by the last region's group, so no earlier region may carry a higher group number.
    groups_.resize(static_cast<size_t>(regions_.back().group) + 1);
    for (const TraverseRegion& region : regions_) groups_[region.group].hasRegion = true;
}

Sharder::~Sharder() = default;

bool Sharder::nextShard(Shard& out, int worker) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Workers held in submit do not count as busy. The one left gets the oldest queued shard,
    // which helps the merge pointer forward and so lets the others go.
    return nextShardLocked(out, busy_ < 2 ? -1 : worker);
}

bool Sharder::produceShard(Shard& out) {
    if (cursor_ < 0) return false;
    const TraverseRegion& region = regions_[cursor_];
    out = region;
    out.start = static_cast<uint32_t>(nextStart_);
    // With a shard size of 1000 the region 0 to 2500 gives 0-1000, 1000-2000 and 2000-2500. A
    // region without length still gives one shard, so a group with a region is never without
    // shards.
    nextStart_ += shardSize_;
    out.index = nextIndex_++;
    // Known at once only for the shard the merge pointer waits on before it
    // ever moved: the unmapped shards cut first are merged last.
    out.mergedFirst = !pointerMoved_ && out.group == expGroup_ && out.index == expIndex_;
    if (nextStart_ < region.end) {
        out.end = static_cast<uint32_t>(nextStart_);
        return true;
    }
    out.end = region.end;
    ++cursor_;
    if (static_cast<size_t>(cursor_) < activeEnd_) {
        const TraverseRegion& following = regions_[cursor_];
        nextStart_ = following.start;
        if (following.group != curGroup_) {
            // The end is set in the call that cuts the group's last shard, so before that shard
            // can be submitted and the pointer step past it.
            groups_[curGroup_].end = nextIndex_;
            curGroup_ = following.group;
            groups_[curGroup_].first = nextIndex_;
        }
        return true;
    }
    if (noCoorStart_ > 0) {
        // The unmapped pass is over: the coordinate pass starts at region 0
        // and the merge pointer learns where its first group begins.
        activeEnd_ = noCoorStart_;
        cursor_ = 0;
        noCoorStart_ = 0;
        nextStart_ = regions_[0].start;
        if (regions_[0].group == curGroup_) {
            expGroup_ = curGroup_;
            expIndex_ = groups_[curGroup_].first;
        } else {
            groups_[curGroup_].end = nextIndex_;
            curGroup_ = regions_[0].group;
            groups_[curGroup_].first = nextIndex_;
            expGroup_ = curGroup_;
            expIndex_ = nextIndex_;
        }
        // Shards submitted before the pointer was known may already be due.
        if (ready_.count(Key(expGroup_, expIndex_))) {
            do {
                advanceMergePointer();
            } while (expGroup_ >= 0 && ready_.count(Key(expGroup_, expIndex_)));
            readyCv_.notify_one();
        }
        return true;
    }
    cursor_ = -1;
    groups_[curGroup_].end = nextIndex_;
    readyCv_.notify_one();
    return true;
}

void Sharder::advanceMergePointer() {
    pointerMoved_ = true;
    ++expIndex_;
    // An open group's end is -1, which the incremented index never equals, so the pointer stays
    // inside that group.
    while (expIndex_ == groups_[expGroup_].end) {
        // Groups that never receive a shard are passed over.
        size_t g = static_cast<size_t>(expGroup_) + 1;
        while (g < groups_.size() && !groups_[g].hasRegion) ++g;
        if (g == groups_.size()) {
            expGroup_ = -1;
            return;
        }
        expGroup_ = static_cast<int>(g);
        expIndex_ = groups_[g].first;
    }
}

void Sharder::submit(const Shard& shard, ShardResults results, const ShardTimes& times) {
    int64_t bytes = 0;
    for (const auto& result : results) {
        if (result) bytes += result->memoryUsage();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    --busy_;
    queuedBytes_ += bytes;
    times_.userMicros += times.userMicros;
    times_.systemMicros += times.systemMicros;
    times_.wallMicros += times.wallMicros;
    times_.count += times.count;
    reportProgress(shard);
    const Key key(shard.group, shard.index);
    ready_[key] = ReadyEntry{shard, std::move(results)};
    if (expGroup_ >= 0 && key == Key(expGroup_, expIndex_)) {
        // If 3 is awaited and 4, 5 and 7 of its group are already in ready_, submitting 3 moves
        // the pointer to 6, where it stops.
        do {
            advanceMergePointer();
        } while (expGroup_ >= 0 && ready_.count(Key(expGroup_, expIndex_)));
        readyCv_.notify_one();
        if (waiting_ > 0) resumeCv_.notify_all();
    }

    // Back-pressure: a worker ahead of the merge pointer waits while the
    // queue is over its limits; the last busy worker never waits. Once held,
    // the limits count again only after the merge released the queue (at
    // 80 %); the pointer passing this shard releases it at any time.
    const bool helping = pool_ && thread_coop::threadIndex() >= 0;
    bool checkLimits = true;
    // Were the last busy worker held too, none would be left to finish the shard the pointer waits
    // for.
    while (busy_ != 0) {
        if (shard.index <= expIndex_ || expIndex_ < 0) break;
        // With a capacity of 100, a worker held at 101 outputs stays held at 99; this test runs
        // again only after mergeLoop has seen 80 or fewer and the bytes low enough.
        if (checkLimits && ready_.size() <= capacity_ && queuedBytes_ <= memoryCapacity_) break;
        // Read before the lock is given up, so a release during help, where no notification
        // arrives, still shows as a changed count.
        const uint64_t signals = resumeSignals_;
        ++waiting_;
        if (helping) {
            // Run queued tasks (the merge thread's among them) meanwhile.
            lock.unlock();
            pool_->help(HOLD_HELP_MS);
            lock.lock();
        } else {
            resumeCv_.wait(lock);
        }
        --waiting_;
        checkLimits = resumeSignals_ != signals;
    }
    ++busy_;
}

void Sharder::reportProgress(const Shard& shard) {
    if (progressLevel == 0) return;
    // A line is due when the whole percentage enters a new step of five: from 9 % to 11 % goes
    // from step 1 to step 2 and prints. With no bases in total both steps are 20 and nothing
    // prints.
    const uint64_t before = totalBases_ > 0 ? (doneBases_ * 100 / totalBases_) / 5 : 20;
    if (shard.end > shard.start) doneBases_ += shard.end - shard.start;
    const uint64_t pct = totalBases_ > 0 ? doneBases_ * 100 / totalBases_ : 100;
    if (pct / 5 <= before) return;
    const double elapsed = wallSeconds() - startTime_;
    // pct is at least 5 here, so the division is defined. At 20 % after 30 s the estimate is 80 *
    // 30 / 20 = 120 s.
    const double remaining = static_cast<double>(100 - pct) * elapsed / static_cast<double>(pct);
    char line[1024];
    snprintf(line, sizeof line,
            "progress %d%% @%s:%d, elapsed %.1fs, est remaining %.1fs, peak mem %dMB, user %.1fs, sys %.1fs, "
            "output queue size %d\n",
            static_cast<int>(pct), shard.contig, static_cast<int>(shard.start + 1), elapsed, remaining,
            static_cast<int>(peakRss() >> 20), static_cast<double>(times_.userMicros) / 1e6,
            static_cast<double>(times_.systemMicros) / 1e6, static_cast<int>(ready_.size()));
    printWhileRunning(line);
}

bool Sharder::takeReady(std::vector<Shard>& shards, std::vector<ShardResults>& results) {
    shards.clear();
    results.clear();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Keys compare by group first, so unmapped shards of a later group stay queued although
        // their indexes are lower.
        while (!ready_.empty() && (expGroup_ < 0 || ready_.begin()->first < Key(expGroup_, expIndex_))) {
            auto node = ready_.extract(ready_.begin());
            shards.push_back(node.mapped().shard);
            results.push_back(std::move(node.mapped().results));
        }
        if (!shards.empty()) return true;
        if (cursor_ < 0 && expGroup_ < 0) return false;
        readyCv_.wait(lock);
    }
}

void Sharder::mergeLoop(const std::vector<Algo*>& algos) {
    std::vector<Shard> shards;
    std::vector<ShardResults> results;
    while (takeReady(shards, results)) {
        for (size_t i = 0; i < shards.size(); ++i) {
            int64_t used = 0;
            const size_t count = std::min(algos.size(), results[i].size());
            for (size_t a = 0; a < count; ++a) {
                if (!results[i][a]) continue;
                // Asked before the move, since merge takes the result over. queuedBytes_ balances
                // only if a result reports the same size here as in submit.
                used += results[i][a]->memoryUsage();
                algos[a]->merge(shards[i], std::move(results[i][a]));
            }
            std::lock_guard<std::mutex> lock(mutex_);
            queuedBytes_ -= used;
            if (ready_.size() <= resumeCount_ && queuedBytes_ <= resumeBytes_) {
                ++resumeSignals_;
                resumeCv_.notify_all();
            }
        }
    }
}

// The list is the thread's own copy, but the Sharder and the algos it points to must outlive the
// loop.
void mergeThreadMain(Sharder* sharder, std::vector<Algo*> algos) {
    try {
        thread_coop::prioritize();
        sharder->mergeLoop(algos);
    } catch (const std::exception& e) {
        abortRun(e, "in the merge of shard results");
    }
}
