#include "readdata/read/ReadCache.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <mutex>
#include <string_view>
#include <tuple>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamDataSlabs.h"
#include "readdata/bam/BamRecordOrder.h"
#include "readdata/bam/RawReadFilter.h"
#include "readdata/bam/ReadHeaderModifier.h"
#include "readdata/read/BAMRead.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadFilter.h"
#include "readdata/reference/FAHandle.h"

namespace {

uint32_t envTuning(const char* name, uint32_t fallback) {
    const char* text = std::getenv(name);
    return text ? uint32_t(std::atoi(text)) : fallback;
}

// Read once at start-up.
const uint32_t MIN_FILL_SIZE = envTuning("MIN_FILL_SIZE", 0);
const uint32_t MIN_SKIP_DIST = envTuning("MIN_SKIP_DIST", 8192);

// Fetch-state positions are signed 32-bit; positions past INT32_MAX mean
// "to the end" there.
int32_t queryPos(uint64_t pos) {
    return int32_t(std::min<uint64_t>(pos, INT32_MAX));
}

// Alignment end of a raw record: one past the start without CIGAR operations.
int64_t rawRecordEnd(const BamRecord& r) {
    if (r.cigarCount == 0) return int64_t(r.pos) + 1;
    return bamRecordEnd(r, bamCigar(r));
}

// The end a read occupies in the window: one base at least.
uint32_t windowEndOf(const Read& read) {
    return read.end == read.start ? read.start + 1 : read.end;
}

// Spread filters: records per part of a batch (claimed one at a time; small
// parts even out the threads' shares).
constexpr size_t PART_RECORDS = 64;
// Records per batch for each thread of the pool.
constexpr size_t BATCH_RECORDS_PER_THREAD = 256;
// Lanes of filter clones (each with a reference handle, a file descriptor)
// that all caches of the process may hold at once; a thread that finds none
// left leaves the batches to the others.
std::atomic<int32_t> spreadLanesLeft{64};

}  // namespace

uint32_t readCacheMinFillSize() {
    return MIN_FILL_SIZE;
}

uint32_t readCacheMinSkipDist() {
    return MIN_SKIP_DIST;
}

// One input of a merge: its fetch state (current record in `rec`) and index.
struct ReadCache::FetchHead {
    BAMHandle::FetchState* state;
    int32_t input;
};

namespace {

// Heap order (std heaps keep the largest on top): a head sorts after another
// when its record is larger, or equal and from a later input.
struct HeadAfter {
    template <class Head>
    bool operator()(const Head& a, const Head& b) const {
        const int c = compareBamRecords(*a.state->rec, *b.state->rec, true, 0);
        if (c != 0) return c > 0;
        return a.input > b.input;
    }
};

}  // namespace

// The filter clones the parts of a batch run with on one pool thread (a
// filter may hold what belongs to the thread that first used it); the
// reference handle outlives the filters made over it.
struct ReadCache::Lane {
    std::unique_ptr<FAHandle> reference;
    ReadFilters filters;
    RawFilters raws;
    bool usable = false;  // false: making it failed part way
};

// One batch on the pool: its parts are claimed by index by the reading
// thread and by helper tasks, so no part waits for a busy thread to start
// it.
struct ReadCache::BatchPart {
    size_t begin = 0, end = 0;
    size_t done = 0;  // records handled before a fault (or all)
    uint64_t records = 0;
    std::exception_ptr fault;
};

// The records of a batch, their inputs and the reads they became.
struct ReadCache::Batch {
    std::vector<BamRecord> records;
    std::vector<int32_t> inputs;
    std::vector<std::unique_ptr<Read>> reads;
    size_t size = 0;  // records taken in
};

struct ReadCache::BatchRun {
    Batch* batch = nullptr;
    std::vector<BatchPart> parts;
    std::atomic<size_t> next{0};
    size_t unfinished = 0;  // parts not yet run (under the hub's mutex)
    size_t helping = 0;     // helpers in the batch (under the hub's mutex)
};

// Where helper tasks find the batch their cache runs when they start: a
// task queued while the pool was busy joins a later batch, or ends at once
// between batches or after the cache is gone, so a cache keeps at most one
// task per lane queued. Shared by the cache and its queued tasks.
struct ReadCache::HelperHub {
    std::mutex mutex;
    std::condition_variable ended;
    ReadCache* cache = nullptr;         // null once the cache is gone
    std::shared_ptr<BatchRun> current;  // null between batches
    size_t queued = 0;                  // helper tasks not yet started

    // Runs parts of `run` until none is left to claim.
    void claimParts(ReadCache& owner, BatchRun& run) {
        for (size_t p; (p = run.next.fetch_add(1)) < run.parts.size();) {
            owner.runPart(*run.batch, run.parts[p]);
            std::lock_guard<std::mutex> lock(mutex);
            --run.unfinished;
            ended.notify_all();
        }
    }
    // A helper task: joins the current batch while parts are left to claim,
    // when its thread has (or may make) a lane of filter clones.
    static void help(const std::shared_ptr<HelperHub>& hub) {
        std::shared_ptr<BatchRun> run;
        ReadCache* owner;
        {
            std::lock_guard<std::mutex> lock(hub->mutex);
            --hub->queued;
            if (!hub->cache || !hub->current || hub->current->next.load() >= hub->current->parts.size()) return;
            run = hub->current;
            owner = hub->cache;
            ++run->helping;
        }
        bool lane = false;
        try {
            lane = owner->haveLane();
        } catch (...) {
            // Out of memory: the work is left to the other threads.
        }
        if (lane) hub->claimParts(*owner, *run);
        std::lock_guard<std::mutex> lock(hub->mutex);
        --run->helping;
        hub->ended.notify_all();
    }
};

// The malformed records dropped per input, shared by a cache and its clones,
// which drop on several workers at once.
struct ReadCache::DroppedReads {
    struct Input {
        uint64_t count = 0;
        // The first dropped record in genomic order (unplaced last) and why.
        uint32_t tid = 0;
        int32_t pos = 0;
        std::string name;
        const char* fault = nullptr;
    };
    std::mutex mutex;
    std::vector<Input> inputs;
};

ReadCache::ReadCache()
    : minFillSize(MIN_FILL_SIZE), minSkipDist(MIN_SKIP_DIST), slabs_(std::make_unique<BamDataSlabs>()) {}

ReadCache::ReadCache(const std::vector<BAMHandle*>& inputs, std::vector<std::unique_ptr<ReadHeaderModifier>> modifiers)
    : ReadCache() {
    inputs_ = inputs;
    headerModifiers_ = std::move(modifiers);
    std::vector<BamHeaderSource*> sources(inputs.begin(), inputs.end());
    std::vector<ReadHeaderModifier*> mods;
    for (auto& m : headerModifiers_) mods.push_back(m.get());
    ownHeader_ = std::make_unique<BAMHeader>(sources, mods);
    header = ownHeader_.get();
    for (auto& m : headerModifiers_) {
        if (auto raw = m->createReadTransform()) rawFilters_.push_back(std::move(raw));
    }
    dropped_ = std::make_shared<DroppedReads>();
    dropped_->inputs.resize(inputs_.size());
    openFetchStates();
}

ReadCache::~ReadCache() {
    if (!isClone_) {
        for (const std::string& line : droppedReadWarnings()) fputs(line.c_str(), stderr);
    }
    clearWindow();
    // Lane clones add their counts into this cache's filters.
    dropLanes();
    fetchStates_.clear();
    ownInputs_.clear();
    readFilters_.clear();
    rawFilters_.clear();
    headerModifiers_.clear();
    ownHeader_.reset();
}

std::unique_ptr<ReadCache> ReadCache::clone(FAHandle* reference) const {
    std::unique_ptr<ReadCache> copy(new ReadCache());
    copy->isClone_ = true;
    copy->header = header;
    copy->minFillSize = minFillSize;
    copy->minSkipDist = minSkipDist;
    copy->dropped_ = dropped_;
    copy->reference_ = reference;
    for (const auto& f : readFilters_) copy->readFilters_.push_back(f->clone(reference));
    for (const auto& f : rawFilters_) copy->rawFilters_.push_back(f->clone(0));
    for (BAMHandle* input : inputs_) {
        std::unique_ptr<BAMHandle> own = input->clone();
        if (!own)
            throw RuntimeError(errorMessage("Failed to re-open %s: %s\n", input->inputPath().c_str(), "not open"));
        copy->inputs_.push_back(own.get());
        copy->ownInputs_.push_back(std::move(own));
    }
    copy->openFetchStates();
    return copy;
}

void ReadCache::openFetchStates() {
    contigIndex_ = -1;
    recordCount = 0;
    fetchStates_.clear();
    for (BAMHandle* input : inputs_)
        fetchStates_.push_back(std::shared_ptr<BAMHandle::FetchState>(input->newFetchState()));
}

void ReadCache::spreadFilters(thread_coop* pool) {
    dropLanes();
    pool_ = nullptr;
    if (!pool || pool->threadCount() < 2 || readFilters_.empty()) return;
    for (const auto& filter : readFilters_) {
        if (!filter->independentReads()) return;
    }
    pool_ = pool;
    ownThread_ = thread_coop::threadIndex();
    hub_ = std::make_shared<HelperHub>();
    hub_->cache = this;
    lanes_.resize(size_t(pool->threadCount()));
    for (auto& batch : batches_) {
        batch = std::make_unique<Batch>();
        batch->records.resize(lanes_.size() * BATCH_RECORDS_PER_THREAD);
        batch->inputs.resize(batch->records.size());
        batch->reads.resize(batch->records.size());
    }
    filling_ = 0;
}

void ReadCache::dropLanes() {
    if (hub_) {
        // Helper tasks still queued end at once from now on.
        std::lock_guard<std::mutex> lock(hub_->mutex);
        hub_->cache = nullptr;
    }
    hub_.reset();
    for (auto& lane : lanes_) {
        if (!lane) continue;
        lane.reset();
        ++spreadLanesLeft;
    }
    lanes_.clear();
}

bool ReadCache::haveLane() {
    const int32_t thread = thread_coop::threadIndex();
    if (thread == ownThread_) return true;
    if (thread < 0 || size_t(thread) >= lanes_.size()) return false;
    std::unique_ptr<Lane>& lane = lanes_[size_t(thread)];
    if (lane) return lane->usable;
    if (spreadLanesLeft.fetch_sub(1) <= 0) {
        ++spreadLanesLeft;
        return false;
    }
    // A lane that could not be made whole stays, unused, until dropLanes:
    // clones destroyed now would add into filters the reading thread uses.
    lane = std::make_unique<Lane>();
    try {
        if (reference_) lane->reference = reference_->clone();
        for (const auto& f : readFilters_) lane->filters.push_back(f->clone(lane->reference.get()));
        for (const auto& f : rawFilters_) lane->raws.push_back(f->clone(0));
        for (auto& filter : lane->filters) filter->setCountStart(laneCountStart_);
        lane->usable = true;
    } catch (...) {
        // The work is left to the other threads.
    }
    return lane->usable;
}

void ReadCache::setReadFilters(std::vector<std::unique_ptr<ReadFilter>>& filters) {
    std::vector<std::unique_ptr<ReadFilter>> old;
    old.swap(readFilters_);
    readFilters_.swap(filters);
    old.clear();
    filters.swap(old);
}

const Contig* ReadCache::setContig(const char* name) {
    const int32_t index = header->getContigIndex(name);
    if (index < 0) {
        contigIndex_ = -1;
        clearWindow();
        return nullptr;
    }
    if (index != contigIndex_) {
        clearWindow();
        contigIndex_ = index;
    }
    return &header->contigs[size_t(index)];
}

void ReadCache::clearWindow() {
    for (auto& read : window_) {
        if (read->start >= fillEnd_) ++inputs_[size_t(read->inputIndex)]->stats.dropped;
    }
    window_.clear();
    windowStart_ = 0;
    fillEnd_ = 0;
}

void ReadCache::loadWindow(uint32_t start, uint32_t end) {
    uint32_t previous = fillEnd_;
    if (start < windowStart_) {
        clearWindow();
        previous = 0;
    }
    windowStart_ = start;
    dropEndedReads();
    const uint32_t countStart = countStart_ < 0 ? start : uint32_t(countStart_);
    countStart_ = -1;
    for (auto& filter : readFilters_) filter->setCountStart(countStart);
    setLaneCountStart(countStart);
    if (previous >= end) return;
    const uint32_t to =
        uint32_t(std::max<uint64_t>(end, std::min<uint64_t>(uint64_t(previous) + minFillSize, UINT32_MAX)));
    const bool readOn = previous != 0 && uint64_t(start) < uint64_t(previous) + minSkipDist;
    fillWindow(readOn ? previous : start, to, previous);
    fillEnd_ = to;
}

void ReadCache::dropEndedReads() {
    std::erase_if(window_, [this](const std::unique_ptr<Read>& read) { return windowEndOf(*read) <= windowStart_; });
    holdsEndedReads_ = false;
}

void ReadCache::takeRecord(BamRecord* record, int32_t inputIndex, uint32_t& running) {
    if (running < windowStart_) {
        if (rawRecordEnd(*record) <= int64_t(windowStart_)) {
            ++inputs_[size_t(inputIndex)]->stats.skipped;
            return;
        }
    }
    running = std::max(running, uint32_t(std::max(record->pos, 0)));
    enterRecord(record, inputIndex);
}

void ReadCache::enterRecord(BamRecord* record, int32_t inputIndex) {
    if (!pool_) {
        addRecord(record, inputIndex);
        return;
    }
    Batch& batch = *batches_[filling_];
    std::swap(batch.records[batch.size], *record);
    batch.inputs[batch.size] = inputIndex;
    if (++batch.size == batch.records.size()) startBatch();
}

void ReadCache::setLaneCountStart(uint32_t start) {
    laneCountStart_ = start;
    for (auto& lane : lanes_) {
        if (!lane) continue;
        for (auto& filter : lane->filters) filter->setCountStart(start);
    }
}

void ReadCache::runPart(Batch& batch, BatchPart& part) {
    // The filters of the thread that runs the part: this cache's own on the
    // reading thread, else that thread's lane (haveLane made it).
    const int32_t thread = thread_coop::threadIndex();
    Lane* lane = thread == ownThread_ ? nullptr : lanes_[size_t(thread)].get();
    RawFilters& raws = lane ? lane->raws : rawFilters_;
    ReadFilters& filters = lane ? lane->filters : readFilters_;
    size_t i = part.begin;
    try {
        for (; i < part.end; ++i)
            batch.reads[i] = makeRead(&batch.records[i], batch.inputs[i], raws, filters, part.records);
    } catch (...) {
        part.fault = std::current_exception();
    }
    part.done = i;
}

void ReadCache::startBatch() {
    finishBatch();
    Batch& batch = *batches_[filling_];
    const size_t n = batch.size;
    if (n == 0) return;
    filling_ ^= 1;
    auto run = std::make_shared<BatchRun>();
    run->batch = &batch;
    run->parts.resize((n + PART_RECORDS - 1) / PART_RECORDS);
    for (size_t p = 0; p < run->parts.size(); ++p) {
        run->parts[p].begin = p * PART_RECORDS;
        run->parts[p].end = std::min(n, run->parts[p].begin + PART_RECORDS);
    }
    run->unfinished = run->parts.size();
    size_t submit = 0;
    {
        std::lock_guard<std::mutex> lock(hub_->mutex);
        hub_->current = run;
        const size_t wanted = std::min(run->parts.size(), lanes_.size()) - 1;
        submit = wanted > hub_->queued ? wanted - hub_->queued : 0;
        hub_->queued += submit;
    }
    running_ = std::move(run);
    for (size_t h = 0; h < submit; ++h) {
        // The future is dropped: a helper catches every fault into its part.
        static_cast<void>(pool_->submit([hub = hub_] { HelperHub::help(hub); }));
    }
}

void ReadCache::finishBatch() {
    if (!running_) return;
    std::shared_ptr<BatchRun> run = std::move(running_);
    hub_->claimParts(*this, *run);
    {
        // Every claimed part ends, and every helper lets go of the cache,
        // before the batch goes on: they use this cache's records.
        std::unique_lock<std::mutex> lock(hub_->mutex);
        hub_->ended.wait(lock, [&run] { return run->unfinished == 0 && run->helping == 0; });
        hub_->current.reset();
    }
    Batch& batch = *run->batch;
    batch.size = 0;
    for (const BatchPart& part : run->parts) {
        recordCount += part.records;
        for (size_t i = part.begin; i < part.done; ++i) {
            if (batch.reads[i]) placeRead(std::move(batch.reads[i]));
        }
        if (part.fault) {
            // The fill ends here: no record taken in after the fault counts.
            for (auto& read : batch.reads) read.reset();
            for (auto& other : batches_) other->size = 0;
            std::rethrow_exception(part.fault);
        }
    }
}

void ReadCache::batched(const std::function<void()>& read) {
    try {
        read();
    } catch (...) {
        // The records taken in before a read fault become reads first, as
        // on one thread (a filter fault among them wins: it comes earlier);
        // after a filter fault the batches are empty.
        if (pool_) {
            startBatch();
            finishBatch();
        }
        throw;
    }
    if (!pool_) return;
    startBatch();
    finishBatch();
}

void ReadCache::fillWindow(uint32_t from, uint32_t to, uint32_t resume) {
    if (contigIndex_ < 0) return;
    batched([&] {
        uint32_t running = from;
        std::vector<FetchHead> heap;
        for (size_t i = 0; i < fetchStates_.size(); ++i) {
            const int32_t tid = header->contigTids[i][size_t(contigIndex_)];
            if (tid < 0) continue;
            BAMHandle::FetchState* state = fetchStates_[i].get();
            state->fetch(tid, queryPos(from), queryPos(to), queryPos(resume));
            if (state->rec) heap.push_back({state, int32_t(i)});
        }
        if (fetchStates_.size() == 1) {
            for (; !heap.empty() && heap[0].state->rec; heap[0].state->next())
                takeRecord(heap[0].state->rec.get(), 0, running);
            return;
        }
        std::make_heap(heap.begin(), heap.end(), HeadAfter());
        while (!heap.empty()) {
            std::pop_heap(heap.begin(), heap.end(), HeadAfter());
            FetchHead head = heap.back();
            heap.pop_back();
            takeRecord(head.state->rec.get(), head.input, running);
            head.state->next();
            if (head.state->rec) {
                heap.push_back(head);
                std::push_heap(heap.begin(), heap.end(), HeadAfter());
            }
        }
    });
}

bool ReadCache::dropRefused(const BamRecord& record, int32_t inputIndex) {
    // Both CIGAR faults and a negative position mark a mapped read Malformed.
    // The readers have refused contig indexes out of range already.
    const char* fault = bamRecordFault(record, INT32_MAX);
    bool malformed = !(record.flag & BAM_FUNMAP);
    if (!fault && record.tid >= 0 && record.pos < 0) fault = "placed before the contig start";
    if (!fault) {
        if (auxBlockReadable(record)) return false;
        fault = "corrupted aux data";
        malformed = false;
    }
    const char* name = bamName(record);
    if (!malformed)
        throw RuntimeError(errorMessage("Malformed read %s in %s: %s\n", name,
                                        inputs_[size_t(inputIndex)]->inputPath().c_str(), fault));
    auto order = [](uint32_t tid, int32_t pos, std::string_view readName) { return std::tuple(tid, pos, readName); };
    std::lock_guard<std::mutex> lock(dropped_->mutex);
    DroppedReads::Input& input = dropped_->inputs[size_t(inputIndex)];
    if (input.count++ == 0 || order(uint32_t(record.tid), record.pos, name) < order(input.tid, input.pos, input.name)) {
        input.tid = uint32_t(record.tid);
        input.pos = record.pos;
        input.name = name;
        input.fault = fault;
    }
    return true;
}

std::vector<std::string> ReadCache::droppedReadWarnings() const {
    std::vector<std::string> lines;
    // None when the constructor failed before it was made (the merged header
    // could not be read): the destructor still runs after a delegating one.
    if (!dropped_) return lines;
    std::lock_guard<std::mutex> lock(dropped_->mutex);
    for (size_t i = 0; i < dropped_->inputs.size(); ++i) {
        const DroppedReads::Input& input = dropped_->inputs[i];
        if (input.count == 0) continue;
        lines.push_back("Warning: dropped " + std::to_string(input.count) + " malformed read" +
                        (input.count == 1 ? "" : "s") + " of " + inputs_[i]->inputPath() + ", the first " + input.name +
                        ": " + input.fault + "\n");
    }
    return lines;
}

void ReadCache::addRecord(BamRecord* record, int32_t inputIndex) {
    std::unique_ptr<Read> read = makeRead(record, inputIndex, rawFilters_, readFilters_, recordCount);
    if (read) placeRead(std::move(read));
}

std::unique_ptr<Read> ReadCache::makeRead(BamRecord* record, int32_t inputIndex, RawFilters& raws, ReadFilters& filters,
                                          uint64_t& records) {
    if (dropRefused(*record, inputIndex)) return nullptr;
    for (auto& raw : raws) {
        record = raw->apply(record, inputIndex);
        if (!record) return nullptr;
    }
    const ReadGroup* group = header->checkReadGroup(*record, inputIndex);
    bool indelQuals = false;
    for (auto& filter : filters) {
        if (filter->needsIndelQuals(*group)) {
            indelQuals = true;
            break;
        }
    }

    // Placement in the merged numbering. The read is built with its contig
    // and mate contig already renumbered, so that the program bits (mate on
    // another contig, end past the contig) are judged against the merged
    // contig table the read group leads to.
    const int32_t ownTid = record->tid;
    const int32_t ownMateTid = record->mateTid;
    int32_t mateTid = ownMateTid;
    bool mateOutOfBound = false;
    if (contigIndex_ >= 0) {
        if (ownMateTid == ownTid) {
            mateTid = contigIndex_;
        } else if (ownMateTid < 0) {
            mateTid = -1;
        } else {
            const auto& names = header->tidContigNames[size_t(inputIndex)];
            mateTid = size_t(ownMateTid) < names.size() ? header->getContigIndex(names[size_t(ownMateTid)]) : -1;
            mateOutOfBound = mateTid < 0;
        }
        record->tid = contigIndex_;
        record->mateTid = mateTid;
    }
    std::unique_ptr<Read> read;
    try {
        read = std::make_unique<BAMRead>(*record, group, indelQuals, slabs_.get());
    } catch (...) {
        record->tid = ownTid;
        record->mateTid = ownMateTid;
        throw;
    }
    record->tid = ownTid;
    record->mateTid = ownMateTid;
    read->inputIndex = inputIndex;
    if (mateOutOfBound)
        throw RuntimeError(errorMessage("Corrupt bam: read %s at %s:%d has out of bound mate tid %d in bam file %s\n",
                                        read->name, header->contigs[size_t(contigIndex_)].name, int(read->start) + 1,
                                        ownMateTid, inputs_[size_t(inputIndex)]->inputPath().c_str()));

    ++records;
    for (auto& filter : filters) {
        Read* result = filter->apply(read.get());
        if (result == read.get()) continue;
        if (!result) return nullptr;
        result->inputIndex = read->inputIndex;
        read.reset(result);
    }
    return read;
}

void ReadCache::placeRead(std::unique_ptr<Read> read) {
    // A transform may have moved the read's start (a clipped primer): the
    // window stays ordered by start, a read going after those of its start.
    if (windowEndOf(*read) <= windowStart_) holdsEndedReads_ = true;
    if (window_.empty() || window_.back()->start <= read->start) {
        window_.push_back(std::move(read));
        return;
    }
    const auto at = std::upper_bound(window_.begin(), window_.end(), read->start,
                                     [](uint32_t start, const std::unique_ptr<Read>& r) { return start < r->start; });
    window_.insert(at, std::move(read));
}

size_t ReadCache::fetch(uint32_t start, uint32_t end, uint32_t mask, ReadList& list) {
    if (windowStart_ >= end || start >= fillEnd_) return 0;
    if (holdsEndedReads_) dropEndedReads();
    for (const auto& own : window_) {
        Read* read = own.get();
        if (read->start >= end) break;
        if (windowEndOf(*read) > start && (read->flagWord() & mask) == 0) {
            list.push_back(read);
            ++inputs_[size_t(read->inputIndex)]->stats.fetched;
        }
    }
    return list.size();
}

size_t ReadCache::collectReads(uint32_t mask, ReadList& list) {
    for (auto& read : window_) {
        if ((read->flagWord() & mask) != 0) continue;
        list.push_back(read.get());
        ++inputs_[size_t(read->inputIndex)]->stats.fetched;
    }
    return list.size();
}

uint64_t ReadCache::fetchUnmapped(uint64_t n) {
    window_.clear();
    for (auto& filter : readFilters_) filter->setCountStart(0);
    setLaneCountStart(0);
    uint64_t taken = 0;
    batched([&] {
        std::vector<FetchHead> heap;
        for (size_t i = 0; i < fetchStates_.size(); ++i) {
            BAMHandle::FetchState* state = fetchStates_[i].get();
            state->fetch(-1, 0, 0, 0);
            if (state->rec) heap.push_back({state, int32_t(i)});
        }
        std::make_heap(heap.begin(), heap.end(), HeadAfter());
        while (taken < n && !heap.empty()) {
            std::pop_heap(heap.begin(), heap.end(), HeadAfter());
            FetchHead head = heap.back();
            heap.pop_back();
            enterRecord(head.state->rec.get(), head.input);
            ++taken;
            head.state->next();
            if (head.state->rec) {
                heap.push_back(head);
                std::push_heap(heap.begin(), heap.end(), HeadAfter());
            }
        }
    });
    return taken;
}
