// The reads the engine's collection is done with but a later region may
// still take: each held in the form the region method reads (its fields,
// name and CIGAR, and its words at the tracker's sites inside its span)
// instead of its bases and qualities, so that the read cache can free the
// read. Long reads link a whole shard into one region; without this, every
// read of the shard would stay in the cache until the shard's end.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "algo/phaser/engine/PhaseRecords.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/filter/ReadEvtThread.h"
#include "readdata/read/Read.h"

namespace PHASER {

// The end a read cache judges a read by: one past its start for a read
// without reference extent.
uint32_t cacheEndOf(const Read& read);

// One read as a region method needs it. Owns copies of the name and the
// CIGAR; `read()`'s fields point at them and have no bases or qualities.
class HeldRead {
public:
    // Copies `read` and cuts it against `sites` (the sites inside its span,
    // ascending): getReadEvtThread's words at each. Drops from `sites` those
    // past the read's last match block. Throws std::bad_alloc.
    HeldRead(const Read& read, uint32_t rank, std::deque<int32_t>& sites);
    HeldRead(const HeldRead&) = delete;
    HeldRead& operator=(const HeldRead&) = delete;

    // The read's fields; valid while this lives.
    const Read& read() const { return read_; }
    uint32_t cacheEnd() const { return cacheEndOf(read_); }
    // Its place among the reads of its start (RegionRead::rank).
    uint32_t rank() const { return rank_; }
    // What getReadEvtThread gives for the read against `totLocus`
    // (ascending). Every position of `totLocus` inside the read's span must
    // be one of the sites it was cut at (VARIANT_CHECK otherwise).
    void thread(const std::deque<int32_t>& totLocus, ReadEvtThread& out) const;

private:
    Read read_;
    uint32_t rank_ = 0;
    std::unique_ptr<char[]> name_;
    std::vector<CigarOp> cigar_;
    int32_t cutEnd_ = 0;  // the end of the last match block
    std::vector<int32_t> sites_;
    std::vector<uint16_t> words_;
};

// A read of a region: a cache read (held null) or a held one; `rank` orders
// reads of one start as the cache placed them.
struct RegionRead {
    const Read* read = nullptr;
    const HeldRead* held = nullptr;
    uint32_t rank = 0;
};

// The held reads of one engine's shard. A cache fetch lists reads by start
// and those of one start in the order the cache placed them; a region's
// reads must come in that order, whether held or not. So the reads of a
// start of which one is held get ranks in that order, which the live ones
// keep (by address) until they are held or leave the cache.
class HeldReads {
public:
    // From `fetched` (a cache fetch of [x, to), in its order, x the `to` of
    // the last call, so that it lists every read of the cache not looked
    // at before), holds the reads whose cache end lies in (needed, to], cut
    // against the positions of `loci` (ascending) inside their spans; the
    // reads ending by `to` leave the cache once its window starts there.
    // Throws std::bad_alloc.
    void holdEnded(const std::vector<Read*>& fetched, uint32_t to, uint32_t needed, const std::deque<PhaseEvent>& loci);
    // Drops the held reads and ranks of the reads whose cache end is at
    // most `pos`: no region starting at or after `pos` takes them.
    void dropEndedBy(uint32_t pos);
    void clear();
    size_t size() const { return reads_.size(); }
    // The reads of the region [start, end) in the cache's order: `live` (a
    // cache fetch of the region, in its order) without the reads whose
    // cache end is at most `heldTo` (the `to` of the last holdEnded), and
    // the held reads a cache fetch of [start, end) would give.
    void regionReads(const std::vector<Read*>& live, uint32_t heldTo, uint32_t start, uint32_t end,
                     std::vector<RegionRead>& out) const;

private:
    // The reads of one start of which one is held: the next rank, and the
    // largest cache end among them.
    struct TieGroup {
        uint32_t next = 0;
        uint32_t lastEnd = 0;
    };
    void hold(const Read& read, uint32_t rank, const std::deque<PhaseEvent>& loci);

    std::vector<std::unique_ptr<HeldRead>> reads_;
    std::unordered_map<uint32_t, TieGroup> groups_;        // by start
    std::unordered_map<const Read*, uint32_t> liveRanks_;  // cache reads of a tie group
    std::deque<int32_t> sites_;                            // reused
};

}  // namespace PHASER
