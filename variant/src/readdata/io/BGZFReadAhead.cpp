/*
 * Blocks circulate between a queue in file order and a spare list. The owner thread reads
 * compressed bytes in fill and submits one task per block; whichever thread moves the state from
 * PENDING to RUNNING, a pool thread or the owner in waitInflated, inflates the block and stores
 * DONE. The front block must be DONE before popFront recycles it. The queue, spare list and
 * counters belong to the owner; only the blocks are shared with the pool, guarded by their state.
 */
#include "readdata/io/BGZFReadAheadInternal.h"

#include <libdeflate.h>

#include <algorithm>
#include <utility>

#include "base/ThreadCoop.h"
#include "readdata/io/IOHandle.h"

namespace {

using Phase = BGZFAheadBlock::Phase;

// Generation 5 gives 20 for PENDING, 21 for RUNNING and 22 for DONE; reuse as generation 6 gives
// 24, so a leftover task still expecting 20 fails its exchange.
uint32_t aheadStateOf(uint32_t generation, Phase phase) {
    return generation << 2 | phase;
}

Phase phaseOf(uint32_t state) {
    return static_cast<Phase>(state & 3);
}

// Moves a block of this generation from PENDING to `to`; false when another
// thread claimed it first or the block was reused.
bool claimPending(BGZFAheadBlock& b, uint32_t generation, Phase to) {
    uint32_t expect = aheadStateOf(generation, BGZFAheadBlock::PENDING);
    return b.state.compare_exchange_strong(expect, aheadStateOf(generation, to), std::memory_order_acq_rel);
}

void inflateClaimed(BGZFAheadBlock& b, uint32_t generation, libdeflate_decompressor* decompressor) {
    // Only the thread that won the claim gets here, so length and out need no lock; the release
    // store below publishes them to a thread that loads DONE with acquire.
    b.length = decompressor ? BGZFHandle::inflateBlock(decompressor, b.out.get(), b.compressed.get(), b.total) : -1;
    b.state.store(aheadStateOf(generation, BGZFAheadBlock::DONE), std::memory_order_release);
}

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Pool threads keep one decompressor each for every reader's blocks.
libdeflate_decompressor* threadDecompressor() {
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(libdeflate_alloc_decompressor());
    return d.get();
}

// The task of one block: the block stays alive through its own reference even
// when the reader has gone.
void inflateTask(const std::shared_ptr<BGZFAheadBlock>& b, uint32_t generation) {
    if (!claimPending(*b, generation, BGZFAheadBlock::RUNNING)) return;
    inflateClaimed(*b, generation, threadDecompressor());
    b->state.notify_all();
}

}  // namespace

BGZFHandle::ReadAhead::ReadAhead(thread_coop* pool_, int depth_) : pool(pool_), depth(std::max(depth_, 1)) {}

BGZFHandle::ReadAhead::~ReadAhead() {
    stop();
}

void BGZFHandle::ReadAhead::start(int64_t at) {
    stop();
    address = at;
    ended = false;
    taken = 0;
}

void BGZFHandle::ReadAhead::stop() {
    for (auto& b : queue) {
        // A queued task is cancelled; a block that a pool thread is inflating
        // is left to it and not reused.
        if (phaseOf(b->state.load(std::memory_order_acquire)) == BGZFAheadBlock::DONE ||
            claimPending(*b, b->generation, BGZFAheadBlock::DONE))
            spare.push_back(std::move(b));
    }
    queue.clear();
}

void BGZFHandle::ReadAhead::fill(IOHandle& inner) {
    // The window starts at 2 blocks and grows by 2 per block taken: with depth 16 it is 8 after 3
    // blocks, so a short read wastes little work.
    const size_t window = static_cast<size_t>(std::min<int64_t>(depth, 2 + 2 * taken));
    while (!ended && queue.size() < window) {
        std::shared_ptr<BGZFAheadBlock> b;
        if (spare.empty()) {
            b = std::make_shared<BGZFAheadBlock>();
            b->compressed.reset(new unsigned char[BGZF_MAX_BLOCK_SIZE]);
            b->out.reset(new unsigned char[BGZF_MAX_BLOCK_SIZE]);
        } else {
            b = std::move(spare.back());
            spare.pop_back();
        }
        b->address = address;
        b->end = false;
        b->fault = b->errorCode = 0;
        b->length = 0;
        int consumed = 0;
        int total = bgzfReadRawBlock(inner, b->compressed.get(), b->fault, b->errorCode, consumed);
        if (total <= 0) {
            // An end or fault block is queued without a task. Its state is still DONE, from
            // construction or recycling, so waitInflated returns at once for it.
            b->end = total == 0;
            b->next = address + consumed;
            ended = true;
            queue.push_back(std::move(b));
            break;
        }
        b->total = total;
        b->next = address += total;
        // The task carries this copy because the owner raises b->generation on reuse, possibly
        // while an old task is still queued.
        uint32_t generation = ++b->generation;
        b->state.store(aheadStateOf(generation, BGZFAheadBlock::PENDING), std::memory_order_release);
        queue.push_back(b);
        (void)pool->submit([b = std::move(b), generation] { inflateTask(b, generation); });
    }
}

void BGZFHandle::ReadAhead::waitInflated(BGZFAheadBlock* b, libdeflate_decompressor* decompressor) {
    for (;;) {
        uint32_t s = b->state.load(std::memory_order_acquire);
        Phase phase = phaseOf(s);
        if (phase == BGZFAheadBlock::DONE) return;
        if (phase == BGZFAheadBlock::PENDING && claimPending(*b, b->generation, BGZFAheadBlock::RUNNING)) {
            // No notify is needed: the owner is the one that waits on state, and it is busy here.
            inflateClaimed(*b, b->generation, decompressor);
            return;
        }
        // A pool thread has it: inflate a later block meanwhile, or wait.
        bool helped = false;
        for (auto& other : queue) {
            if (other.get() == b || other->end || other->fault) continue;
            // Relaxed is enough for this cheap look, as the exchange decides who gets the block.
            if (phaseOf(other->state.load(std::memory_order_relaxed)) == BGZFAheadBlock::PENDING &&
                claimPending(*other, other->generation, BGZFAheadBlock::RUNNING)) {
                inflateClaimed(*other, other->generation, decompressor);
                helped = true;
                break;
            }
        }
        // Returns at once if DONE was stored since the load above, because the value no longer
        // equals RUNNING; no wake-up is lost.
        if (!helped) b->state.wait(aheadStateOf(b->generation, BGZFAheadBlock::RUNNING), std::memory_order_acquire);
    }
}

void BGZFHandle::ReadAhead::popFront() {
    spare.push_back(std::move(queue.front()));
    queue.pop_front();
    ++taken;
}
