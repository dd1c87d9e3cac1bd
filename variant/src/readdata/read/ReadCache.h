// ReadCache: every alignment input of a run joined into one coordinate-ordered
// stream of reads of the current contig, held in a window that only moves
// forward. Records enter the window as BAMReads after the raw transforms of
// the header modifiers and the read-group check, then pass the installed read
// filters. The driver builds one cache; every worker reads through its own
// clone, which may spread the filters' work over the task pool (spreadFilters).
// For "NO_COOR" the unplaced records come in batches (fetchUnmapped).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BAMHandle.h"  // BAMHandle::FetchState
#include "readdata/bam/BamRecord.h"
#include "readdata/reference/Contig.h"

class BAMHeader;
class BamDataSlabs;
class FAHandle;
class RawReadFilter;
class Read;
class ReadFilter;
class ReadHeaderModifier;
class thread_coop;

// Process-wide tuning, read once from the environment (atoi) at start-up:
// a fill reads at least MIN_FILL_SIZE bases past the previous fill end
// (default 0); a window starting less than MIN_SKIP_DIST bases (default 8192)
// past the fill end is reached by reading on instead of an index query.
uint32_t readCacheMinFillSize();
uint32_t readCacheMinSkipDist();

class ReadCache {
public:
    using ReadList = std::vector<Read*>;

    // Merges the headers of `inputs` (command-line order, not owned; they
    // must outlive the cache and its clones) with `modifiers` (owned from
    // now on), keeps the raw transform each modifier makes, and opens one
    // fetch state per input. Throws what the header merge throws.
    ReadCache(const std::vector<BAMHandle*>& inputs, std::vector<std::unique_ptr<ReadHeaderModifier>> modifiers);
    virtual ~ReadCache();
    ReadCache(const ReadCache&) = delete;
    ReadCache& operator=(const ReadCache&) = delete;

    // A cache of its own for one worker: the same merged header, clones of
    // the read filters (given `reference`, may be null) and raw transforms,
    // its own handles on the same files; empty window. Only reads this cache,
    // so workers may clone at the same time. Owned by the caller; destroy it
    // before this cache.
    [[nodiscard]] virtual std::unique_ptr<ReadCache> clone(FAHandle* reference) const;

    // Spreads the per-record work of a fill (record checks, raw transforms,
    // read building and the read filters) over `pool` when the pool has more
    // than one thread and there are read filters, all of them
    // independentReads: the fill's records are taken in batches, each cut
    // into parts turned into reads on the pool's threads (each thread with
    // clones of the filters of its own) and placed in input order, so the
    // window, the counts and the first fault are those of a fill on one
    // thread. Reading stays on the calling thread, which fills the next
    // batch while the pool works on the last and then runs the parts left.
    // Before the first loadWindow; null turns it off.
    void spreadFilters(thread_coop* pool);
    // Deletes the installed read filters and takes `filters` in their place;
    // `filters` receives the emptied old list. Before any clone is made.
    void setReadFilters(std::vector<std::unique_ptr<ReadFilter>>& filters);
    // The count-once start (ReadFilter::setCountStart) of the next
    // loadWindow; without it the window start is used.
    void setCountStart(uint32_t start) { countStart_ = int64_t(start); }
    // Selects a contig by name: its entry in the merged header, or null (and
    // no contig) for a name the header lacks, "NO_COOR" included. A change
    // of contig clears the window; the same contig keeps it.
    const Contig* setContig(const char* name);
    // Moves the window to start at `start` and reads the contig up to `end`
    // (a start below the current window start clears the window and reads
    // again). Throws what the inputs and the filters throw.
    void loadWindow(uint32_t start, uint32_t end);
    // Appends every window read overlapping [start, end) whose read flag word
    // has no bit of `mask`; drops reads ending at or before the window start
    // on the way. Returns the list size, or 0 (list untouched) when the range
    // lies outside the window. The reads stay owned by the cache.
    size_t fetch(uint32_t start, uint32_t end, uint32_t mask, ReadList& list);
    // Appends every window read whose flag word has no bit of `mask`; returns
    // the list size.
    size_t collectReads(uint32_t mask, ReadList& list);
    // Replaces the window with the next at most `n` unplaced records of all
    // inputs; returns the number of records taken (filtered ones included),
    // 0 once all inputs are exhausted.
    [[nodiscard]] uint64_t fetchUnmapped(uint64_t n);

    // One warning line per input that had malformed records dropped: their
    // count and the first of them in genomic order. The cache the driver
    // builds prints them when it is destroyed; its clones add to them.
    std::vector<std::string> droppedReadWarnings() const;

    int32_t currentContig() const { return contigIndex_; }
    uint32_t windowStart() const { return windowStart_; }
    uint32_t fillEnd() const { return fillEnd_; }
    size_t windowSize() const { return window_.size(); }
    bool isClone() const { return isClone_; }
    // The inputs in command-line order (the own handles of a clone).
    const std::vector<BAMHandle*>& inputs() const { return inputs_; }
    const std::vector<std::unique_ptr<ReadFilter>>& readFilters() const { return readFilters_; }

    // Read directly by users. The merged header is owned by the cache the
    // driver builds and shared by its clones; only the driver's checks
    // (checkContigOrder) change it, before any clone is made.
    BAMHeader* header = nullptr;
    // Records that reached the read-filter stage (kept or dropped).
    uint64_t recordCount = 0;
    // The tuning values of this cache (the process-wide ones unless a test
    // sets them); clones copy them.
    uint32_t minFillSize;
    uint32_t minSkipDist;

private:
    struct FetchHead;
    struct DroppedReads;
    struct Lane;
    struct Batch;
    struct BatchPart;
    struct BatchRun;
    struct HelperHub;
    using ReadFilters = std::vector<std::unique_ptr<ReadFilter>>;
    using RawFilters = std::vector<std::unique_ptr<RawReadFilter>>;

    ReadCache();  // for clone
    void openFetchStates();
    void clearWindow();
    // Deletes the window reads that end at or before the window start
    // (fetch would drop them on the way), so that a fill does not hold the
    // reads of two windows at once.
    void dropEndedReads();
    void fillWindow(uint32_t from, uint32_t to, uint32_t resume);
    // Takes one record through the raw transforms, the read-group check and
    // the read filters into the window.
    void addRecord(BamRecord* record, int32_t inputIndex);
    // addRecord up to the window: the read the record becomes with the
    // given filters, or null when it is dropped; ++records when it reached
    // the read filters. Any thread (filters of its own).
    std::unique_ptr<Read> makeRead(BamRecord* record, int32_t inputIndex, RawFilters& raws, ReadFilters& filters,
                                   uint64_t& records);
    // Puts a read into the window in start order.
    void placeRead(std::unique_ptr<Read> read);
    // addRecord, or with spread filters the record taken into the batch
    // (its contents swapped out of `record`), the batch run when full.
    void enterRecord(BamRecord* record, int32_t inputIndex);
    // Ends the batch on the pool (finishBatch) and starts the one being
    // filled there, if any: the reading thread fills the other batch
    // meanwhile.
    void startBatch();
    // Runs the parts of the batch on the pool that are left, waits for its
    // helpers and places its reads; rethrows the first fault in input order
    // once every part has ended. Nothing without a batch on the pool.
    void finishBatch();
    // Runs `read`, which takes records in (enterRecord), and then ends every
    // batch, also when `read` throws (a filter fault in them, earlier in
    // input order, wins over the read fault).
    void batched(const std::function<void()>& read);
    // Turns one part of `batch` into reads with the calling thread's
    // filters; a fault ends the part and is kept in it.
    void runPart(Batch& batch, BatchPart& part);
    // True when the calling thread may run parts: the reading thread, or a
    // pool thread with a lane, made now unless the process-wide budget of
    // lanes is spent.
    bool haveLane();
    // Deletes the lanes (their clones add their counts into this cache's
    // filters) and gives them back to the budget.
    void dropLanes();
    // The count-once start of the lanes' filters, also of lanes made later.
    void setLaneCountStart(uint32_t start);
    // A record other tools refuse, or one placed before its contig's start,
    // never enters the window: dropped and counted when its read flag word
    // marks it Malformed, else a RuntimeError naming the read and its input.
    // True when the record was dropped.
    bool dropRefused(const BamRecord& record, int32_t inputIndex);
    // One record of a fill: passed over (skipped) while `running` is before
    // the window start and the record ends at or before it, else addRecord.
    void takeRecord(BamRecord* record, int32_t inputIndex, uint32_t& running);

    // The buffers of the window's reads (of every thread that makes them),
    // kept from shard to shard.
    std::unique_ptr<BamDataSlabs> slabs_;
    int64_t countStart_ = -1;  // -1: the next window's start
    int32_t contigIndex_ = -1;
    uint32_t windowStart_ = 0;
    uint32_t fillEnd_ = 0;
    std::vector<std::unique_ptr<Read>> window_;  // ordered by start
    // A read added since the last dropEndedReads ends at or before the window start.
    bool holdsEndedReads_ = false;
    std::vector<std::shared_ptr<BAMHandle::FetchState>> fetchStates_;
    std::vector<std::unique_ptr<BAMHandle>> ownInputs_;
    std::vector<BAMHandle*> inputs_;
    bool isClone_ = false;
    std::vector<std::unique_ptr<ReadFilter>> readFilters_;
    std::vector<std::unique_ptr<RawReadFilter>> rawFilters_;
    std::vector<std::unique_ptr<ReadHeaderModifier>> headerModifiers_;
    std::unique_ptr<BAMHeader> ownHeader_;
    std::shared_ptr<DroppedReads> dropped_;
    // Spread filters: the worker's reference (clone only), the pool, the
    // pool index of the thread that reads (it uses this cache's filters;
    // -1 outside the pool), a slot per pool thread (by thread index) for its
    // lane of filter clones, made when it first helps (never for the
    // reading thread), the lanes' count-once start and the batch of records
    // with their inputs.
    FAHandle* reference_ = nullptr;
    thread_coop* pool_ = nullptr;
    int32_t ownThread_ = -1;
    std::vector<std::unique_ptr<Lane>> lanes_;
    uint32_t laneCountStart_ = 0;
    std::shared_ptr<HelperHub> hub_;  // shared with the queued helper tasks
    // Two batches: one filled by the reading thread while the pool turns
    // the other (`running_`) into reads.
    std::unique_ptr<Batch> batches_[2];
    int filling_ = 0;
    std::shared_ptr<BatchRun> running_;
};
