// What a walker needs of the run's read source: a clone per worker, a contig
// to read, a window to load and batches of unmapped reads. The read cache
// provides it through an adapter; a run without inputs has none, and the
// walker then calls its engines without loading reads.
#pragma once

#include <cstdint>
#include <memory>

class FAHandle;
class ReadCache;

class WalkerReadSource {
public:
    virtual ~WalkerReadSource();

    // A source of its own for one worker, reading through `reference` (that
    // worker's copy, may be null); owned by the caller. Called on worker
    // threads, possibly at once: it only reads the shared source.
    [[nodiscard]] virtual std::unique_ptr<WalkerReadSource> clone(FAHandle* reference) const = 0;
    // The read cache that engines read through DriverContext::readCache; may
    // be null. Owned by this source.
    virtual ReadCache* readCache() = 0;
    // Selects the contig of the next shard ("NO_COOR" for the unmapped reads).
    virtual void setContig(const char* name) = 0;
    // Moves the window to start at `start` and reads the contig up to `end`.
    virtual void loadWindow(uint32_t start, uint32_t end) = 0;
    // Replaces the window with the next batch of at most `limit` unmapped
    // reads; returns how many were taken, 0 once all are exhausted.
    [[nodiscard]] virtual uint64_t fetchUnmapped(uint64_t limit) = 0;
    // Records taken in since the source was made (kept or dropped by filters).
    [[nodiscard]] virtual uint64_t recordCount() const = 0;
};
