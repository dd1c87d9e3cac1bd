// Internal to the BGZF channel: read-ahead of a sequential reader. The owner
// thread reads the compressed bytes of the next blocks from the inner channel
// and hands each block's inflation to a thread_coop task; blocks are taken
// back in file order. A block that is still queued when the owner needs it is
// inflated by the owner itself, so progress never depends on the pool having
// a free thread. Faults found while reading ahead are kept with their block
// and raised only when the reader reaches it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "readdata/io/BGZFHandle.h"

struct libdeflate_decompressor;
class IOHandle;
class thread_coop;

// Reads one block's bytes from `in` into `block` (BGZF_MAX_BLOCK_SIZE bytes).
// Returns the block size; 0 at the end of the data; -1 on a fault, with
// `fault` set to the fault bit, `errorCode` to in.error() for IO_FAULT, and
// `consumed` to the bytes that count as read (18 after a valid header).
int bgzfReadRawBlock(IOHandle& in, unsigned char* block, int& fault, int& errorCode, int& consumed);

// One block read ahead. `state` is generation << 2 | phase; the generation
// grows each time the block is reused, so a task queued for an earlier use
// finds nothing to do.
struct BGZFAheadBlock {
    enum Phase : uint32_t { PENDING = 0, RUNNING = 1, DONE = 2 };

    std::unique_ptr<unsigned char[]> compressed;
    std::unique_ptr<unsigned char[]> out;
    int64_t address = 0;  // file offset of the block
    int64_t next = 0;     // the reader's next_address once this block is reached
    int total = 0;        // bytes on disk
    int length = 0;       // inflated bytes; -1 when inflation or a check failed
    int fault = 0;        // fault bit raised when the reader reaches the block
    int errorCode = 0;    // inner error with IO_FAULT
    bool end = false;     // the data ends here
    uint32_t generation = 0;
    std::atomic<uint32_t> state{DONE};
};

struct BGZFHandle::ReadAhead {
    ReadAhead(thread_coop* pool, int depth);
    // Cancels queued tasks; blocks still being inflated are freed by their task.
    ~ReadAhead();

    // Starts reading ahead at file offset `address`, where `inner` stands.
    void start(int64_t address);
    // Drops every queued block (the inner position is then the caller's).
    void stop();
    bool running() const { return !queue.empty(); }
    // The oldest queued block; only while running.
    BGZFAheadBlock* front() const { return queue.front().get(); }
    // Reads blocks from `inner` until the window is full or the data ends or
    // fails; each complete block is submitted for inflation. Owner thread.
    void fill(IOHandle& inner);
    // Returns once `b` is inflated, inflating it, or another queued block
    // while a pool thread has `b`, with `decompressor`. Owner thread.
    void waitInflated(BGZFAheadBlock* b, libdeflate_decompressor* decompressor);
    // Recycles the front block, which must be inflated.
    void popFront();

    thread_coop* pool;
    int depth;
    // File offset of the next block to read ahead.
    int64_t address = 0;
    // An end of data or a fault is queued: nothing more is read.
    bool ended = false;
    // Blocks taken since start; the window grows with it up to depth.
    int64_t taken = 0;
    std::deque<std::shared_ptr<BGZFAheadBlock>> queue;
    std::vector<std::shared_ptr<BGZFAheadBlock>> spare;
};
