/*
 * Gives each worker its own queue of neighbouring shards and lets it fall back on the others. A
 * request pops the chosen queue, else refills it through produceShard, and steals only when the
 * refill brings nothing. The queues, the pending shard and the random state are guarded by one
 * mutex, which everything but nextShard expects to be held already. A derived class supplies the
 * shards and can enter at nextShardLocked after reading its own state under the same lock.
 */
#include "driver/ShardScheduler.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool isNoCoorShard(const Shard& shard) {
    return isNoCoorContig(shard.contig);
}

}  // namespace

ShardScheduler::ShardScheduler(int workerCount, int groupRefLen, int groupRefGap, int interPolicy, int intraPolicy)
    : queues_(workerCount > 0 ? workerCount : 1),
      groupRefLen_(groupRefLen),
      groupRefGap_(groupRefGap),
      interPolicy_(interPolicy),
      intraPolicy_(intraPolicy) {}

ShardScheduler::~ShardScheduler() = default;

bool ShardScheduler::nextShard(Shard& out, int worker) {
    std::lock_guard<std::mutex> lock(mutex_);
    return nextShardLocked(out, worker);
}

bool ShardScheduler::nextShardLocked(Shard& out, int worker) {
    size_t chosen = 0;
    if (worker < 0) {
        // A lone busy worker takes the oldest outstanding shard.
        bool found = false;
        for (size_t q = 0; q < queues_.size(); ++q) {
            if (queues_[q].empty()) continue;
            // Until a queue is found, chosen is 0 and queue 0 may be empty, so found must be
            // tested before that front() is read.
            if (!found || queues_[q].front().index < queues_[chosen].front().index) chosen = q;
            found = true;
        }
    } else {
        chosen = static_cast<size_t>(worker) % queues_.size();
    }
    std::deque<Shard>& queue = queues_[chosen];
    // fillQueue clears what it is given, so it may run only on an empty queue.
    if (!queue.empty() || fillQueue(queue)) {
        out = queue.front();
        queue.pop_front();
        return true;
    }
    return steal(out);
}

bool ShardScheduler::steal(Shard& out) {
    std::deque<Shard>* victim = nullptr;
    switch (interPolicy_) {
        case STEAL_LEAST:
            for (auto& queue : queues_) {
                if (!queue.empty() && (!victim || queue.size() < victim->size())) victim = &queue;
            }
            break;
        case STEAL_MOST:
            for (auto& queue : queues_) {
                if (!queue.empty() && (!victim || queue.size() > victim->size())) victim = &queue;
            }
            break;
        default: {
            std::vector<std::deque<Shard>*> candidates;
            for (auto& queue : queues_) {
                if (!queue.empty()) candidates.push_back(&queue);
            }
            if (!candidates.empty()) victim = candidates[static_cast<size_t>(nrand48(random_)) % candidates.size()];
            break;
        }
    }
    if (!victim) return false;
    switch (intraPolicy_) {
        case TAKE_FIRST:
            out = victim->front();
            victim->pop_front();
            break;
        case TAKE_LAST:
            out = victim->back();
            victim->pop_back();
            break;
        default: {
            const size_t p = static_cast<size_t>(nrand48(random_)) % victim->size();
            out = (*victim)[p];
            victim->erase(victim->begin() + static_cast<std::ptrdiff_t>(p));
            break;
        }
    }
    return true;
}

bool ShardScheduler::takePending(Shard& out) {
    if (pending_.contig) {
        out = pending_;
        pending_ = Shard();
        return true;
    }
    return produceShard(out);
}

bool ShardScheduler::fillQueue(std::deque<Shard>& queue) {
    queue.clear();
    Shard shard;
    if (!takePending(shard)) return false;
    queue.push_back(shard);
    const char* contig = shard.contig;
    const uint32_t fillStart = shard.start;
    // The gap is measured from the end of the first shard, not of the previous one. With adjoining
    // shards of 300 bases, groupRefLen 1000 and groupRefGap 500, the starts 300 and 600 lie 0 and
    // 300 past that end and join; 900 lies 600 past it, so the fill stops at three shards.
    const uint32_t referenceEnd = shard.end;
    int64_t span = static_cast<int64_t>(shard.end) - shard.start;
    // An unmapped shard ends its fill at once, so one worker does not queue up several.
    bool done = span >= groupRefLen_ || isNoCoorShard(shard);
    while (!done && produceShard(shard)) {
        // Contigs are told apart by the identity of their names.
        if (shard.contig != contig ||
            static_cast<int64_t>(shard.start) - static_cast<int64_t>(referenceEnd) > groupRefGap_) {
            // Production cannot step back, so the shard is kept for the next fill, whichever queue
            // that is for.
            pending_ = shard;
            break;
        }
        queue.push_back(shard);
        span = static_cast<int64_t>(shard.end) - fillStart;
        done = span >= groupRefLen_ || isNoCoorShard(shard);
    }
    return !queue.empty();
}
