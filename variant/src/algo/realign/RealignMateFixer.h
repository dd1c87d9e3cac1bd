// RealignMateFixer: receives every read of one realigner engine in nearly
// sorted order, holds recent reads in a queue ordered by compareReadOrder
// until no later read can sort before them, links the two ends of each
// movable pair (mate position, template length, MC and MQ rewritten), and
// writes each read once it can no longer move, but only when its final
// position lies inside the engine's shard. PG tags are dropped on output.
//
// One fixer per engine, used by that engine's worker thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "algo/realign/AlignedRead.h"

class RealignMateFixer {
public:
    // Writes one record; throws on failure.
    using WriteFn = std::function<void(const BamRecord&)>;

    // `maxInsertSize` 0 turns linking off (the queue still orders the
    // reads); `maxMove` is the furthest a read may move, `maxRecords` the
    // queue size that forces a flush.
    RealignMateFixer(WriteFn write, int maxInsertSize, int maxMove, int maxRecords);
    virtual ~RealignMateFixer();
    RealignMateFixer(const RealignMateFixer&) = delete;
    RealignMateFixer& operator=(const RealignMateFixer&) = delete;

    // Drops everything held without writing; reads before `position` are
    // from now on refused, reads outside [shardStart, shardEnd) not written.
    void reset(uint32_t position, uint32_t shardStart, uint32_t shardEnd);
    // Takes `item`. `canFlush`: a full queue may be written out first.
    // Throws RuntimeError for a read inside the shard that would be written
    // behind a read already written, and when a write fails.
    void addRead(std::unique_ptr<PendingRead> item, bool canFlush);
    // Writes every queued read in order; mate links stay.
    void flushAtShardEnd();
    // Traces to `file` (null: none).
    void setTrace(FILE* file) { trace_ = file; }

    // Whether the item's pair may be linked: paired, not both unmapped, mate
    // unmapped or on the same contig, |insert size| within the limit.
    bool movable(const PendingRead& item) const;
    // Rewrites the mate fields of the earlier end `m` and the new end `n`.
    static void linkMates(PendingRead& m, PendingRead& n);

    int lastFlushedPos() const { return lastFlushedPos_; }
    int maxInsertSize() const { return maxInsertSize_; }
    uint32_t lastOutputPos() const { return lastOutputPos_; }
    size_t queued() const { return queue_.size(); }

private:
    using Item = std::shared_ptr<PendingRead>;
    struct Order {
        bool operator()(const Item& a, const Item& b) const { return compareReadOrder(*a, *b) < 0; }
    };
    using Queue = std::multiset<Item, Order>;

    void writeOut(const Item& item);
    void eraseMate(const std::string& name, const char* label);
    void removeQueued(const Item& item);
    void writeAllQueued();
    void traceItem(const char* label, const PendingRead& item);

    WriteFn write_;
    int maxInsertSize_;
    int maxMove_;
    int maxRecords_;
    FILE* trace_ = nullptr;
    Queue queue_;
    // First ends of pairs that may still move; an item stays alive while
    // its entry does, written or not.
    std::unordered_map<std::string, Item> forMateMatching_;
    int lastFlushedPos_ = -1;
    uint32_t lastOutputPos_ = 0;
    uint32_t shardStart_ = 0;
    uint32_t shardEnd_ = 0;
    int addCount_ = 0;
};
