// BamDataSlabs: record buffers carved in order out of 2 MB slabs, for the
// many records a read window holds at once. A slab goes back to the pool's
// free list once every buffer carved from it is released, and the pool keeps
// its slabs until it is destroyed, so a window that moves on (or the next
// shard) writes into memory already mapped instead of fresh pages, which
// are expensive on some hosts. Slabs are advised for huge pages.
//
// A record given a slab buffer (BamRecord::slabData) releases it when it is
// destroyed, and moves out of the slab when it has to grow (resizeBamData).
// Buffers may be released on any thread, also after the pool is gone: the
// last slab's release then frees what the pool left.
#pragma once

#include <cstddef>

struct BamRecord;

class BamDataSlabs {
public:
    // Bytes of one slab; a buffer larger than about a quarter of it is not
    // carved (allocate declines it).
    static constexpr size_t SLAB_BYTES = size_t(2) << 20;
    static constexpr size_t LARGEST_BUFFER = SLAB_BYTES / 4;

    BamDataSlabs();
    ~BamDataSlabs();
    BamDataSlabs(const BamDataSlabs&) = delete;
    BamDataSlabs& operator=(const BamDataSlabs&) = delete;

    // Gives `record`, which must hold no buffer, one of at least `bytes`
    // (capacity set, contents undefined) from the current slab, taking a
    // free or a new slab when it is full. False (record untouched) for
    // `bytes` above LARGEST_BUFFER. Throws std::bad_alloc. Any thread.
    bool allocate(BamRecord& record, size_t bytes);

    // Slabs made so far and those of them on the free list.
    size_t slabCount() const;
    size_t freeSlabCount() const;

    struct State;

private:
    State* state_;
};

// Gives back a buffer of `bytes` (its capacity) that BamDataSlabs::allocate
// handed out.
void releaseSlabData(void* data, size_t bytes);
