// Internal to the BGZF channel: block coding shared by the synchronous and
// the parallel path, and the state of parallel block compression.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "readdata/io/BGZFHandle.h"

struct libdeflate_compressor;
class IOHandle;
class thread_coop;

// Compresses n bytes (at most BGZF_BLOCK_SIZE) into one complete block at
// `out` (BGZF_MAX_BLOCK_SIZE bytes); returns the block size, or -1.
int bgzfCompressBlock(libdeflate_compressor* compressor, const unsigned char* in, int n, unsigned char* out);
// libdeflate compressor for a channel level (zlib levels 0-9, -1 = default 6).
libdeflate_compressor* bgzfAllocCompressor(int level);

// `state` is generation << 2 | phase (QUEUED, RUNNING, DONE); the generation
// grows with each submission, so a task queued for an earlier one finds
// nothing to do. DONE is stored once the block's thread no longer touches
// the shared state.
struct BGZFBlock : std::enable_shared_from_this<BGZFBlock> {
    enum Phase : uint32_t { QUEUED = 0, RUNNING = 1, DONE = 2 };

    std::atomic<uint32_t> state{DONE};
    uint32_t generation = 0;
    std::unique_ptr<unsigned char[]> uncompressed;
    std::unique_ptr<unsigned char[]> compressed;
    int length = 0;
    // Block size when >= 0; -1 deflate failed; -2 the output took fewer bytes.
    std::atomic<int> result{0};
    int64_t bidx = 0;
};

// Blocks cycle free -> active (submitted) -> in a slot (compressed) ->
// written -> taken back by the owner -> free. Only the owner touches
// `active` and `freeBlocks`; the slots and the next-block counter are shared
// with the pool threads. The owner compresses a block itself only when it
// needs the block back and no pool thread has started it, so a writer that
// outruns a free pool waits instead of taking over its compression, and a
// busy pool never stalls it.
struct BGZFHandle::AsyncState {
    AsyncState(thread_coop* pool, IOHandle* output, int size, int level, int64_t firstBlock);
    ~AsyncState();

    // Submits `b`, filled, as the next generation of its block.
    void submit(BGZFBlock* b);
    // Compresses, slots and writes what it can of a block claimed for
    // `generation`, then marks it DONE. Any thread.
    void compress(BGZFBlock* b, uint32_t generation);
    // Writes the block whose turn it is, if it is ready; true when one was
    // written (call again), false otherwise. Any thread.
    bool write();
    // Waits for the oldest active block to be compressed and, when
    // `untilWritten` and it did not fail, written; removes and returns it.
    // Owner thread.
    BGZFBlock* waitOldest(bool untilWritten);

    thread_coop* pool;
    IOHandle* output;
    int size;
    int level;
    // Shared with queued tasks, which may outlive a block's use.
    std::vector<std::shared_ptr<BGZFBlock>> blocks;
    std::deque<BGZFBlock*> active;
    std::deque<BGZFBlock*> freeBlocks;
    std::unique_ptr<std::atomic<BGZFBlock*>[]> slots;
    std::atomic<int64_t> nextWrite;
};
