// The VariantPhaser engine's buffer of evidence: per-position read counts
// from the tracker's start on, the candidate and accepted sites, and the
// spans of the reads collected, all dropped from the front as the engine's
// keep-point moves forward; and the accepted VCF events waiting for their
// region. One per engine, on its worker thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "algo/phaser/engine/PhaseRecords.h"

namespace PHASER {

// The alignment span of one collected read.
struct ReadSpan {
    int32_t start = 0;
    int32_t end = 0;  // exclusive
    int32_t length = 0;
};

// An accepted VCF event (origin 0) with the reads of the stretch it was
// accepted in: the smallest start and largest end of the reads with start <=
// pos and end >= pos (at most pos and at least pos + 1), and how many of
// those start at or before the event queued just before it (0 when the
// queue was empty).
struct PendingEvent : PhaseEvent {
    int32_t rs = 0;
    int32_t re = 0;
    int32_t links = 0;
};

// Where a site of `loci` comes from.
constexpr uint8_t ORIGIN_READS = 1;
constexpr uint8_t ORIGIN_VCF = 2;
constexpr uint8_t ORIGIN_BOTH = ORIGIN_READS | ORIGIN_VCF;

class ReadVariantTracker {
public:
    // The per-position columns, one entry per position of [start, end()).
    enum Column { COVERAGE = 0, COUNT_A, COUNT_C, COUNT_G, COUNT_T, DEL_COUNT, CLIP_COUNT, COLUMN_COUNT };

    ReadVariantTracker();
    ~ReadVariantTracker();
    ReadVariantTracker(const ReadVariantTracker&) = delete;
    ReadVariantTracker& operator=(const ReadVariantTracker&) = delete;

    uint32_t getStart() const { return start_; }
    // The caller sets the start after clear (the engine's begin).
    void setStart(uint32_t start) { start_ = start; }
    // One past the last position held.
    uint32_t end() const { return start_ + size_; }
    // Lengthens every column to reach `end` (new entries 0); nothing when the
    // buffer already does.
    void extendTo(uint32_t end);
    // The entry of `column` at `pos`, which must lie in [start, end()).
    int32_t at(Column column, uint32_t pos) const;
    // Copies the `n` entries of `column` from `pos` on (all inside the buffer) into `out`.
    void load(Column column, uint32_t pos, size_t n, int32_t* out) const;
    // Sets the `n` entries of `column` from `pos` on (all inside the buffer) to `values`.
    void store(Column column, uint32_t pos, const int32_t* values, size_t n);
    void set(Column column, uint32_t pos, int32_t value) { store(column, pos, &value, 1); }

    // Drops everything before `pos`: nothing when pos <= start; all (clear)
    // when pos lies past the buffer's end; else the first pos - start
    // entries, the loci before pos and the spans from the front while they
    // end at or before pos. The start becomes pos.
    void advance(uint32_t pos);
    // Fills `out` with the spans overlapping [a, b): in order, those ending
    // after a, up to the first that starts at or after b. The pointers stay
    // valid until the spans are dropped.
    void spansOverlapping(int32_t a, int32_t b, std::deque<const ReadSpan*>& out) const;
    // Empties the columns, loci and spans; the start stays.
    void clear();

    // The sites of the buffer in ascending position, with their origin.
    std::deque<PhaseEvent> loci;
    // One per collected read whose start lies in a collected stretch, in
    // order of start.
    std::deque<ReadSpan> spans;

    struct Chunk;

private:
    uint32_t start_ = 0;
    uint32_t size_ = 0;
    // The columns in chunks of CHUNK_POSITIONS positions (chunk k covers
    // [k, k + 1) x CHUNK_POSITIONS), from firstChunk_ on. A chunk keeps
    // each column's entries in 0, 1, 2 or 4 bytes, the fewest that hold
    // every value stored there (counts of a few dozen reads take a byte;
    // a column of zeros takes none); its buffers come from and go back to
    // spare_, so the tracker keeps its memory from shard to shard.
    std::deque<Chunk> chunks_;
    uint32_t firstChunk_ = 0;
    std::vector<std::unique_ptr<uint8_t[]>> spare_[3];  // by width 1, 2, 4
    std::unique_ptr<uint8_t[]> takeBuffer(int widthIndex);
    void dropChunk(Chunk& chunk);
};

}  // namespace PHASER
