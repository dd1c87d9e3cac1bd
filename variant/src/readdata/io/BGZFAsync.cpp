// Parallel block compression of a BGZF writer on a thread_coop pool. Full
// blocks are compressed by pool tasks and written to the inner channel
// strictly in block order: each compressed block waits in the slot of its
// number, and whichever thread finds the block whose turn it is writes it
// and then the ready blocks after it.
#include "readdata/io/BGZFAsyncInternal.h"

#include <libdeflate.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "base/Check.h"
#include "base/ThreadCoop.h"
#include "readdata/io/BGZFHandle.h"

BGZFHandle::AsyncState::AsyncState(thread_coop* pool_, IOHandle* output_, int size_, int level_, int64_t firstBlock)
    : pool(pool_),
      output(output_),
      size(size_),
      level(level_),
      slots(new std::atomic<BGZFBlock*>[size_]),
      nextWrite(firstBlock) {
    blocks.reserve(size);
    for (int i = 0; i < size; ++i) {
        auto b = std::make_shared<BGZFBlock>();
        b->uncompressed.reset(new unsigned char[BGZF_MAX_BLOCK_SIZE]);
        b->compressed.reset(new unsigned char[BGZF_MAX_BLOCK_SIZE]);
        freeBlocks.push_back(b.get());
        blocks.push_back(std::move(b));
        slots[i].store(nullptr);
    }
}

BGZFHandle::AsyncState::~AsyncState() {
    VARIANT_CHECK(active.empty(), "active.empty()");
}

namespace {

// The calling thread's compressor for a channel level (null when it cannot
// be made), kept until the thread ends: a compressor holds a few hundred KB
// of tables, so one per thread and level costs far less than one per block
// in flight, and the output does not depend on which one compressed a block.
libdeflate_compressor* threadCompressor(int level) {
    struct Free {
        void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
    };
    thread_local std::unique_ptr<libdeflate_compressor, Free> compressors[11];
    auto& slot = compressors[level >= 0 && level <= 9 ? level : 10];
    if (!slot) slot.reset(bgzfAllocCompressor(level));
    return slot.get();
}

uint32_t asyncStateOf(uint32_t generation, BGZFBlock::Phase phase) {
    return generation << 2 | phase;
}

// Moves a block of this generation from QUEUED to RUNNING; false when another
// thread claimed it first or the block was reused.
bool claimQueued(BGZFBlock& b, uint32_t generation) {
    uint32_t expect = asyncStateOf(generation, BGZFBlock::QUEUED);
    return b.state.compare_exchange_strong(expect, asyncStateOf(generation, BGZFBlock::RUNNING),
                                           std::memory_order_acq_rel);
}

}  // namespace

void BGZFHandle::AsyncState::submit(BGZFBlock* b) {
    const uint32_t generation = ++b->generation;
    b->state.store(asyncStateOf(generation, BGZFBlock::QUEUED), std::memory_order_release);
    // The task keeps its block alive; it touches this state only once it
    // claimed the block, and the owner waits for every claimed block.
    (void)pool->submit([this, held = b->shared_from_this(), generation] {
        if (claimQueued(*held, generation)) compress(held.get(), generation);
    });
}

void BGZFHandle::AsyncState::compress(BGZFBlock* b, uint32_t generation) {
    libdeflate_compressor* compressor = threadCompressor(level);
    int result = compressor ? bgzfCompressBlock(compressor, b->uncompressed.get(), b->length, b->compressed.get()) : -1;
    b->result.store(result);
    if (result >= 0) {
        slots[b->bidx % size].store(b);
        while (write()) {
        }
    }
    b->state.store(asyncStateOf(generation, BGZFBlock::DONE), std::memory_order_release);
    b->state.notify_all();
}

bool BGZFHandle::AsyncState::write() {
    for (;;) {
        int64_t bidx = nextWrite.load();
        int slot = static_cast<int>(bidx % size);
        BGZFBlock* b = slots[slot].exchange(nullptr);
        if (!b) return false;
        if (b->bidx == bidx) {
            int n = b->result.load();
            if (output->write(b->compressed.get(), n) != n) {
                b->result.store(-2);
                return false;
            }
            int64_t oidx = nextWrite.fetch_add(1);
            VARIANT_CHECK(oidx == bidx, "oidx == bidx");
            (void)oidx;
            return true;
        }
        // A later block that took this slot after its turn came round: put it
        // back, and write it here if its turn came meanwhile.
        VARIANT_CHECK(b->bidx > bidx, "b->bidx > bidx");
        VARIANT_CHECK(b->bidx % size == slot, "b->bidx % size == slot");
        slots[slot].store(b);
        if (nextWrite.load() != b->bidx) return false;
    }
}

BGZFBlock* BGZFHandle::AsyncState::waitOldest(bool untilWritten) {
    BGZFBlock* b = active.front();
    active.pop_front();
    const uint32_t generation = b->generation;
    if (claimQueued(*b, generation)) {
        compress(b, generation);
    } else {
        // A pool thread has it: compress a later block that no thread took
        // yet, or wait. A writer that fills blocks faster than the pool
        // compresses them would otherwise sleep while blocks wait in the queue.
        for (uint32_t s = b->state.load(std::memory_order_acquire); s != asyncStateOf(generation, BGZFBlock::DONE);
             s = b->state.load(std::memory_order_acquire)) {
            bool helped = false;
            for (BGZFBlock* other : active) {
                const uint32_t otherGeneration = other->generation;
                if (claimQueued(*other, otherGeneration)) {
                    compress(other, otherGeneration);
                    helped = true;
                    break;
                }
            }
            if (!helped) b->state.wait(s, std::memory_order_acquire);
        }
    }
    // Every earlier block was written before it was taken back, so this one
    // is written by now unless it failed.
    while (untilWritten && b->result.load() >= 0 && nextWrite.load() <= b->bidx) {
        if (!write()) std::this_thread::yield();
    }
    return b;
}

// Blocks in flight per pool thread, at least and at most (64 KB of input
// and up to 64 KB of output each: 16 MB per writer at most, as every shard
// of a run has writers of its own).
constexpr int IN_FLIGHT_PER_THREAD = 8;
constexpr int MIN_IN_FLIGHT = 32;
constexpr int MAX_IN_FLIGHT = 128;

// Threads the pool has started (at least 1, capped): it sizes the number of
// blocks in flight, never the output.
static int poolThreads(thread_coop* pool) { return std::clamp(pool->threadCount(), 1, 64); }

// Accounts one block taken back from the pool: reports it and moves the file
// position on, or records its fault. 0 or -1.
static int accountBlock(BGZFBlock* b, int64_t& blockAsync, int64_t& blockAddress, BlockDoneFn blockDone, void* context,
                        int& faults, int& errorCode, IOHandle& inner) {
    int result = b->result.load();
    ++blockAsync;
    if (result >= 0) {
        if (blockDone) blockDone(context, (blockAsync - 1) << 16 | b->length, blockAddress << 16 | b->length);
        blockAddress += result;
        return 0;
    }
    if (result == -1) {
        faults |= BGZFHandle::ZLIB_FAULT;
    } else {
        faults |= BGZFHandle::IO_FAULT;
        errorCode = inner.error();
    }
    return -1;
}

int BGZFHandle::flush() {
    faults &= ~USAGE_FAULT;
    if (faults) return -1;
    if (!rw_mode) {
        faults |= USAGE_FAULT;
        return -1;
    }
    if (block_offset == 0) return 0;
    if (!inner) return -1;
    if (!async) return writeBlock();

    BGZFBlock* b;
    if (!async->freeBlocks.empty()) {
        b = async->freeBlocks.front();
        async->freeBlocks.pop_front();
    } else {
        VARIANT_CHECK(!async->active.empty(), "!async->active.empty()");
        b = async->waitOldest(true);
        VARIANT_CHECK(b, "b");
        if (accountBlock(b, block_async, block_address, blockDone, context, faults, errorCode, *inner) < 0) {
            async->freeBlocks.push_back(b);
            return -1;
        }
    }
    std::swap(b->uncompressed, data);
    b->length = block_offset;
    b->bidx = block_index;
    b->result.store(0);
    async->submit(b);
    async->active.push_back(b);
    ++block_index;
    block_offset = 0;
    return 0;
}

int BGZFHandle::flush_to_source() {
    if (flush() < 0 || sync() < 0) return -1;
    if (inner->flush() < 0) {
        innerFault(*inner);
        return -1;
    }
    return 0;
}

int BGZFHandle::sync() {
    faults &= ~USAGE_FAULT;
    int r = faults ? -1 : 0;
    if (!async) return r;
    while (!async->active.empty()) {
        // After a failed block nothing later is written: only collect.
        BGZFBlock* b = async->waitOldest(r == 0);
        if (r == 0) {
            r = accountBlock(b, block_async, block_address, blockDone, context, faults, errorCode, *inner);
        } else {
            ++block_async;
        }
        async->freeBlocks.push_back(b);
    }
    VARIANT_CHECK(block_async == block_index, "block_async == block_index");
    if (r == 0 && blockDone) blockDone(context, block_index << 16 | block_offset, block_address << 16 | block_offset);
    return r;
}

int BGZFHandle::set_async(thread_coop* pool, BlockDoneFn blockDone_, void* context_, BudgetFn budget_) {
    if (!rw_mode) return 0;
    if (async) {
        int r = sync();
        async.reset();
        blockDone = nullptr;
        budget = nullptr;
        context = nullptr;
        if (r != 0) return r;
    }
    if (!pool) return 1;
    int threads = poolThreads(pool);
    // Several blocks per thread: a writer that fills blocks in bursts (a
    // walker between its fills of reads) leaves the pool enough queued work
    // to stay busy until its next burst, instead of waiting for its oldest
    // block during each burst and leaving threads idle between them.
    int inFlight = std::clamp(threads * IN_FLIGHT_PER_THREAD, MIN_IN_FLIGHT, MAX_IN_FLIGHT);
    if (budget_) {
        int64_t b = budget_(context_, 0) / 65536;
        if (b >= threads && b <= 1024 * static_cast<int64_t>(threads)) inFlight = static_cast<int>(b);
    }
    async = std::make_unique<AsyncState>(pool, inner.get(), inFlight, level, block_index);
    blockDone = blockDone_;
    budget = budget_;
    context = context_;
    return 1;
}
