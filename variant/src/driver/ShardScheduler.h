// Hands shards to the worker threads. Every worker owns a queue that is
// refilled from the producer with a run of consecutive shards of one contig;
// once production is over, idle workers steal from the other queues.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "algo/DriverContext.h"

class ShardScheduler {
public:
    // How a thief picks its victim queue.
    enum InterPolicy : int { STEAL_LEAST = 0, STEAL_MOST = 1, STEAL_RANDOM_QUEUE = 2 };
    // Which shard it takes from the victim.
    enum IntraPolicy : int { TAKE_FIRST = 0, TAKE_LAST = 1, TAKE_RANDOM = 2 };

    // `workerCount` queues (at least 1). A fill keeps taking shards of one
    // contig until they span `groupRefLen` bases; a shard starting more than
    // `groupRefGap` bases after the end of the fill's first shard opens the
    // next fill instead.
    ShardScheduler(int workerCount, int groupRefLen, int groupRefGap, int interPolicy, int intraPolicy);
    virtual ~ShardScheduler();
    ShardScheduler(const ShardScheduler&) = delete;
    ShardScheduler& operator=(const ShardScheduler&) = delete;

    // Writes the next shard for `worker` into `out`; a negative worker means
    // whichever queue holds the oldest shard. False when every queue is empty
    // and production is over. Any thread; locks the mutex for the call.
    virtual bool nextShard(Shard& out, int worker);

protected:
    // The next shard in production order; false once production is over.
    // Called with the mutex held.
    virtual bool produceShard(Shard& out) = 0;
    // Empties `queue` and refills it; true when it holds a shard afterwards.
    // Mutex held.
    virtual bool fillQueue(std::deque<Shard>& queue);
    // The shard that ended the previous fill, else a newly produced one.
    // Mutex held.
    bool takePending(Shard& out);
    // nextShard's work with the mutex already held.
    bool nextShardLocked(Shard& out, int worker);

    // The one lock of the scheduler and of the Sharder built on it.
    std::mutex mutex_;

private:
    // A shard taken from the victim by the intra policy, or false when every
    // queue is empty.
    bool steal(Shard& out);

    std::vector<std::deque<Shard>> queues_;
    unsigned short random_[3] = {7919, 0, 0};  // nrand48 state
    int groupRefLen_;
    int groupRefGap_;
    int interPolicy_;
    int intraPolicy_;
    Shard pending_;  // null contig: none
};
