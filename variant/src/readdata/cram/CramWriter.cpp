/*
 * Writes alignment records as CRAM, either as a complete file or as a part whose containers are
 * later copied into one. Records collect in the file's current container until a limit or a
 * reference change closes it; the container then goes to a long-lived stream encoder or to blocks
 * encoded on a thread pool that several writers may share. Finished containers are written in the
 * order they were queued, and each write also collects index entries at the offset just used. A
 * part hands its containers and entries on through its data, and the merge appends them and
 * recomputes the offsets. Output guards keep the files only once closing has succeeded.
 */
#include "readdata/cram/CramWriter.h"

// Our record header before htslib's: sam.h defines BAM_F* as macros.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/bam/BamRawHeader.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/IOHandleC.h"
#include "readdata/io/OutputFileGuard.h"
#include "readdata/cram/CramApi.h"
#include "readdata/cram/CRAMImpl.h"
#include "readdata/cram/CramIndex.h"
#include "readdata/cram/CramInternal.h"

namespace {

constexpr int32_t MAX_BLOCKS = 32;

// Blocks in flight per pool, over every CRAM writer that shares it.
struct PoolUse {
    int32_t users = 0;
    // Counts blocks, not threads: it rises in takeFree and falls in giveBack or when a queue is
    // destroyed. Guarded by poolTableMutex.
    int32_t inFlight = 0;
};
std::mutex poolTableMutex;
std::map<thread_coop*, PoolUse> poolTable;

// Index entries of one slice of an encoded or written container; landmarks
// and sizes as the container's headers now give them.
int sliceEntries(CramFile* file, CramContainer* container, int32_t slice, int64_t containerOffset,
                 std::deque<CraiEntry>& out) {
    // One slice can yield several entries. The cursor carries the position between calls: a
    // positive return means more entries follow, zero marks the last one, and a negative value is
    // an error that leaves the entries already pushed in `out`.
    int32_t cursor = 0;
    for (;;) {
        CraiEntry e;
        e.containerOffset = containerOffset;
        int r = cram_api_slice_entry(file, container, slice, &e.refId, &e.start, &e.span, &e.sliceOffset, &e.sliceSize,
                                     &cursor);
        if (r < 0) return -1;
        out.push_back(e);
        if (r == 0) return 0;
    }
}

// Drops the records a written part container still holds: the merge needs
// only its headers.
void releaseRecords(CramContainer* c) {
    // Swapping with an empty temporary gives the memory back, where clear() would keep the
    // vector's capacity for as long as the part lives.
    std::vector<BamRecord*>().swap(c->queue);
    std::vector<std::unique_ptr<char[]>>().swap(c->arena);
    c->arenaUsed = c->arenaSize = 0;
}

// The index name a complete CRAM output is given: "" (none) for an output
// that takes no index, the output_index_file value when not empty, else
// null (CRAM_INDEX_OUTPUT_FORMAT decides). Points into `storage` or is null.
const std::string* givenIndexName(const std::string& path, const std::string& indexFileName, std::string& storage) {
    storage.clear();
    if (!outputTakesIndex(path)) return &storage;
    if (indexFileName.empty()) return nullptr;
    storage = indexFileName;
    return &storage;
}

}  // namespace

// Only reads the option and leaves it in place, while the writers' constructors take it out of
// their own copy. Both sides go through givenIndexName, so the name is chosen by the same rule.
void cramOutputIndexPaths(const std::string& path, const WriterOptions& options, std::string& craiPath,
                          std::string& baiPath) {
    auto it = options.find("output_index_file");
    std::string name;
    cramIndexPaths(path, givenIndexName(path, it == options.end() ? std::string() : it->second, name), craiPath,
                   baiPath);
}

// The blocks of one writer. A block is in `free`, in `inFlight`, or briefly in the hands of the
// code that popped it; the order of `inFlight` is the order of containers in the file.
struct CramWriter::BlockQueue {
    explicit BlockQueue(thread_coop* pool_) : pool(pool_) {
        // A pool of 100 threads gives 32 blocks. A pool that reports 0 threads gives none, and
        // queueContainer then encodes on the calling thread.
        const int32_t n = std::min(std::max(pool->threadCount(), 0), MAX_BLOCKS);
        blocks.resize(size_t(n));
        for (auto& b : blocks) free.push_back(&b);
        threads = std::max(pool->threadCount(), 1);
        std::lock_guard<std::mutex> lock(poolTableMutex);
        PoolUse& use = poolTable[pool];
        ++use.users;
        // Map nodes do not move when other pools are added or erased, so this pointer stays valid
        // for as long as this queue is counted in `users`.
        poolInFlight = &use.inFlight;
    }
    // Waits for encodings still running (an abandoned writer) and drops them.
    ~BlockQueue() {
        // A running task writes through its Block pointer and uses the container, so neither may
        // go before the task has ended.
        for (Block* b : inFlight) {
            if (b->done.valid()) b->done.wait();
            cram_api_free_container(b->container);
            b->container = nullptr;
        }
        std::lock_guard<std::mutex> lock(poolTableMutex);
        auto& use = poolTable[pool];
        // These blocks never pass through giveBack, so their share of the pool's count is taken
        // off here. The last user removes the entry.
        use.inFlight -= int32_t(inFlight.size());
        if (--use.users <= 0) poolTable.erase(pool);
    }
    BlockQueue(const BlockQueue&) = delete;
    BlockQueue& operator=(const BlockQueue&) = delete;

    // Only raises the shared count; the caller has already popped the block from `free`. giveBack,
    // by contrast, does both the list and the count.
    void takeFree(Block* b) {
        (void)b;
        std::lock_guard<std::mutex> lock(poolTableMutex);
        ++*poolInFlight;
    }
    void giveBack(Block* b) {
        free.push_back(b);
        std::lock_guard<std::mutex> lock(poolTableMutex);
        --*poolInFlight;
    }
    int32_t poolLoad() {
        std::lock_guard<std::mutex> lock(poolTableMutex);
        return *poolInFlight;
    }

    thread_coop* pool;
    // Sized once in the constructor and never resized, because both lists and the running tasks
    // hold pointers into it.
    std::vector<Block> blocks;
    std::deque<Block*> inFlight;
    std::deque<Block*> free;
    int32_t* poolInFlight = nullptr;
    // At least 1 and not capped at MAX_BLOCKS, as it measures the load of the whole pool rather
    // than this writer's share.
    int32_t threads = 1;
};

CramData::CramData() = default;

CramData::~CramData() {
    // The merge only reads these containers, so they are freed here, together with the part's
    // result.
    for (CramContainer* c : containers) cram_api_free_container(c);
}

// ---- CramWriter ----

CramWriter::CramWriter(std::string path_, FAHandle* reference_, const WriterOptions& options_)
    : ReadWriter(std::move(path_), options_), reference(reference_) {
    // Options meant for this class are erased once read, since the rest are passed on to the CRAM
    // file in openCramOutput. multi_ref_per_slice stays because it is passed on as well.
    if (auto it = options.find("bases_per_container"); it != options.end()) {
        basesPerContainer = std::atol(it->second.c_str());
        options.erase(it);
    }
    if (auto it = options.find("output_index_file"); it != options.end()) {
        indexFileName = it->second;
        options.erase(it);
    }
    if (auto it = options.find("multi_ref_per_slice"); it != options.end())
        multiRefPerSlice = std::atoi(it->second.c_str());
}

// A successful close resets `cram`, so getting past the first check means that close was not
// called or did not succeed.
CramWriter::~CramWriter() {
    if (!cram) return;
    // An output that was never closed is incomplete; say so unless a failure
    // was already reported, and remove it with its index files.
    if (errorCode == 0 && errorText.empty() && std::uncaught_exceptions() == 0)
        fputs(errorMessage("Output %s was not finished\n", outputPath.c_str()), stderr);
    // Running tasks use the CRAM file through Block::file, so the queue, which waits for them, has
    // to go before the file does.
    blockQueue.reset();
    cram.reset();
    // The guards of the output and of its index files remove them.
    outputGuard.reset();
    indexHelper.reset();
}

// A null path falls back to the one given to the constructor. A zero writeHeader asks for a part:
// it gets no index helper, and its entries wait in cramData for the merge.
void CramWriter::open(const char* path_, const BamRawHeader* header_, int writeHeader_, int buildIndex_) {
    ReadWriter::open(path_, header_, writeHeader_, buildIndex_);
    header = header_;
    writeHeader = writeHeader_;
    const std::string target = path_ ? std::string(path_) : path;
    outputPath = target;
    try {
        cram = openCramOutput(target, reference, options, header, writeHeader, &outputGuard);
        if (writeHeader && buildIndex) {
            std::string name;
            indexHelper =
                std::make_unique<CramIndexHelper>(target, header ? header->targetCount : 0,
                                                  givenIndexName(target, indexFileName, name), outputGuard.get());
        }
    } catch (...) {
        cram.reset();
        outputGuard.reset();
        indexHelper.reset();
        throw;
    }
    // No reference has the id -2, and neither do unplaced records, which use -1, so the first
    // record always counts as a change of reference.
    lastRefId = -2;
    statsLearned = 0;
    basesInContainer = 0;
}

int CramWriter::encodeFailure() {
    errorCode = 512;
    errorText = "Failed to encode container";
    return -1;
}

// Reports whatever errno holds, so callers clear it before the operation that may fail; otherwise
// an old value would be taken for the cause. With errno at 0 the generic code 256 is used.
int CramWriter::ioFailure() {
    if (errno) {
        errorCode = errno;
        errorText = strerror(errno);
    } else {
        errorCode = 256;
        errorText = "Failed to flush container";
    }
    return -1;
}

// The record is added before the limits are checked, so a container may pass the base limit by
// part of one read: with a limit of 1000, 950 bases plus a read of 150 closes it at 1100.
int CramWriter::write(const BamRecord& record) {
    if (checkRecord(record) < 0) return -1;
    // Unless several references per slice are allowed, the open container is sent off before the
    // first record of another reference goes in.
    if (record.tid != lastRefId) {
        if (!multiRefPerSlice && dispatchContainer() < 0) return -1;
        lastRefId = record.tid;
    }
    int r = cram->writeRecord(record);
    basesInContainer += record.readLength;
    if (r < 0) {
        errorCode = cram->getErrno();
        errorText = cram->getError();
        return r;
    }
    if (basesInContainer >= basesPerContainer || cram_api_container_full(cram_api_current_container(cram->file())))
        return dispatchContainer();
    return r;
}

// Takes over the container on every path: it is freed, or kept in cramData for the merge. Calls
// must come in file order, since the offset is simply the current end of the output.
int CramWriter::writeContainer(CramFile* file, CramContainer* container) {
    errno = 0;
    // Read before the write moves the position, because index entries refer to the start of the
    // container.
    const int64_t offset = cram_api_tell(file);
    if (cram_api_write_container(file, container, writeHeader) < 0) {
        cram_api_free_container(container);
        return ioFailure();
    }
    if (buildIndex && container->records > 0) {
        for (int32_t i = 0; i < cram_api_slice_count(container); ++i) {
            if (sliceEntries(file, container, i, offset, cramData.entries) < 0) {
                cram_api_free_container(container);
                // A failure to build entries is not an I/O error, so errno is cleared to get the
                // generic message.
                errno = 0;
                return ioFailure();
            }
        }
    }
    if (writeHeader) {
        cram_api_free_container(container);
        if (indexHelper) {
            for (const CraiEntry& e : cramData.entries) indexHelper->add(e);
            cramData.entries.clear();
        }
    } else if (container->records > 0) {
        // A part keeps the container's headers, whose slice landmarks and sizes the merge needs to
        // recompute the index entries.
        releaseRecords(container);
        cramData.containers.push_back(container);
    } else {
        cram_api_free_container(container);
    }
    return 0;
}

// Expects a block already popped from `inFlight`, and leaves it to the caller to give back or
// reuse, also after a failure. The task only leaves a result code; the writer's error fields are
// set here, on the writer's own thread.
int CramWriter::finishBlock(Block* b) {
    if (blockQueue) blockQueue->pool->help(0);
    b->done.wait();
    if (b->result < 0) {
        cram_api_free_container(b->container);
        b->container = nullptr;
        return encodeFailure();
    }
    CramContainer* c = b->container;
    b->container = nullptr;
    return writeContainer(b->file, c);
}

// Writes from the front, so file order holds. Unlike finishQueue it keeps the queue for further
// use and returns -1 instead of throwing; blocks still in flight after a failure are left to the
// queue's destructor.
int CramWriter::drainBlocks() {
    if (!blockQueue) return 0;
    BlockQueue& q = *blockQueue;
    while (!q.inFlight.empty()) {
        Block* b = q.inFlight.front();
        q.inFlight.pop_front();
        const int r = finishBlock(b);
        q.giveBack(b);
        if (r < 0) return -1;
    }
    return 0;
}

// Queues containers the stream encoder has handed back; they are already encoded, so only
// compression remains. Every container in `done` is used up: if the second of three fails,
// queueContainer has freed it and the third is freed here.
int CramWriter::takeBack(std::vector<CramContainer*>& done, int result) {
    for (CramContainer* c : done) {
        if (result < 0)
            cram_api_free_container(c);
        else if (queueContainer(c, false) < 0)
            result = -1;
    }
    return result;
}

int CramWriter::feedStream(CramContainer* c) {
    std::vector<CramContainer*> done;
    // A failed encoder dropped what it held: nothing more can be written in
    // order.
    if (cram_api_stream_container(cram->file(), c, done) < 0) return takeBack(done, encodeFailure());
    return takeBack(done, 0);
}

// Needed before any container that bypasses the encoder, before a change of pool and at close, or
// later records would overtake those still held. Does nothing before open.
int CramWriter::drainStream() {
    if (!cram) return 0;
    std::vector<CramContainer*> done;
    if (cram_api_stream_finish(cram->file(), done) < 0) return takeBack(done, encodeFailure());
    return takeBack(done, 0);
}

// Takes over the container on every path, success or failure. `encode` selects the full encoding;
// without it the container is only compressed.
int CramWriter::queueContainer(CramContainer* c, bool encode) {
    CramFile* f = cram->file();
    // Each container starts from the file's metrics, which only the
    // containers before the file has learned them change: the choices never
    // depend on which thread compresses what.
    cram_api_save_metrics(f, c);
    // Containers stay on the calling thread until one has settled the file's metrics, and also
    // when there is no pool or it has no threads.
    if (statsLearned == 0 || !blockQueue || blockQueue->blocks.empty()) {
        if (drainBlocks() < 0) {
            cram_api_free_container(c);
            return -1;
        }
        if ((encode ? cram_api_encode_container(f, c) : cram_api_compress_container(f, c)) < 0) {
            cram_api_free_container(c);
            return encodeFailure();
        }
        // Has to come before writeContainer, which may free the container.
        if (statsLearned == 0 && cram_api_settle_metrics(f, c) == 0) ++statsLearned;
        return writeContainer(f, c);
    }
    BlockQueue& q = *blockQueue;
    // Writes what is ready without waiting and stops at the first block still running: if blocks 2
    // and 3 are done but 1 is not, nothing is written yet.
    while (!q.inFlight.empty() &&
           q.inFlight.front()->done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        Block* done = q.inFlight.front();
        q.inFlight.pop_front();
        const int r = finishBlock(done);
        q.giveBack(done);
        if (r < 0) {
            cram_api_free_container(c);
            return -1;
        }
    }
    Block* b = nullptr;
    if (!q.free.empty()) {
        // The load covers all writers on this pool. With 4 threads, the pool is asked for help
        // once 8 blocks are in flight.
        if (q.poolLoad() >= 2 * q.threads) q.pool->help(0);
        b = q.free.back();
        q.free.pop_back();
        q.takeFree(b);
    } else {
        // With no free block, all of them are in flight, so the list cannot be empty. The oldest
        // is finished and reused at once; it stays counted in the pool's load, hence no takeFree
        // here.
        b = q.inFlight.front();
        q.inFlight.pop_front();
        if (finishBlock(b) < 0) {
            q.giveBack(b);
            cram_api_free_container(c);
            return -1;
        }
    }
    // Set before submit, as the task may start at once. From then until the future is ready, the
    // result and the container belong to the task.
    b->result = 0;
    b->file = f;
    b->container = c;
    b->done = q.pool->submit([b, encode] {
        b->result = encode ? cram_api_encode_container(b->file, b->container)
                           : cram_api_compress_container(b->file, b->container);
    });
    q.inFlight.push_back(b);
    return 0;
}

// Closes the current container, if there is one, and sends it on. A return of 0 may only mean that
// it was queued; an encoding or write failure can surface in a later call or in close.
int CramWriter::dispatchContainer() {
    CramFile* f = cram->file();
    CramContainer* c = cram_api_current_container(f);
    if (!c) return 0;
    errno = 0;
    if (cram_api_prepare_container(f, c) < 0) return ioFailure();
    // From here on the file starts a fresh container and this one has to be used up by one of the
    // paths below.
    cram_api_detach_container(f);
    // The common case: one long-lived encoder, fed here. A container comes
    // back, its blocks raw, once the next one is fed.
    if (cram_api_stream_eligible(f, c)) {
        basesInContainer = 0;
        return feedStream(c);
    }
    // The others go after everything the encoder still holds.
    if (drainStream() < 0) {
        cram_api_free_container(c);
        return -1;
    }
    const int r = queueContainer(c, true);
    if (r == 0) basesInContainer = 0;
    return r;
}

// Waits for all blocks and then drops the queue, so later containers are encoded on the calling
// thread until setAsync is called again. A failure is thrown rather than returned.
void CramWriter::finishQueue() {
    if (!blockQueue) return;
    BlockQueue& q = *blockQueue;
    while (!q.inFlight.empty()) {
        Block* b = q.inFlight.front();
        q.inFlight.pop_front();
        int r = finishBlock(b);
        q.giveBack(b);
        if (r < 0) {
            blockQueue.reset();  // waits for the rest
            throw RuntimeError(errorMessage("Failed to write to %s: %s\n", path.c_str(), errorText.c_str()));
        }
    }
    blockQueue.reset();
}

// Finishes everything pending before switching pools. The stream goes first because draining it
// can put more containers into the queue. A null pool returns the writer to encoding on the
// calling thread.
void CramWriter::setAsync(thread_coop* taskPool) {
    if (drainStream() < 0)
        throw RuntimeError(errorMessage("Failed to write to %s: %s\n", path.c_str(), errorText.c_str()));
    finishQueue();
    if (taskPool) blockQueue = std::make_unique<BlockQueue>(taskPool);
}

// The last container goes out first, then the encoder's backlog, then the queued blocks; only then
// may the file itself be ended. Returns -1 for most failures, but a failing block queue makes
// finishQueue throw.
int CramWriter::close() {
    if (cram) {
        int r = dispatchContainer();
        const int streamed = drainStream();
        // The encoder is drained even when the dispatch failed, and the first failure is the one
        // returned.
        if (r == 0) r = streamed;
        finishQueue();
        if (writeHeader && indexHelper) {
            for (const CraiEntry& e : cramData.entries) indexHelper->add(e);
            cramData.entries.clear();
        }
        // Returning here leaves `cram` and the guard in place, so the destructor still removes the
        // unfinished output.
        if (r < 0) return r;
        if (cram->close() < 0) {
            errorCode = cram->getErrno();
            errorText = cram->getError();
            return -1;
        }
        cram.reset();
        // A complete file has no further parts to come.
        if (writeHeader) cram_api_release_shared_refs();
    }
    if (indexHelper) {
        // The index is completed before the output is kept, so a failure here does not leave a
        // kept file with an unfinished index.
        indexHelper->close();
        indexHelper.reset();
    }
    try {
        if (outputGuard) outputGuard->keep();
    } catch (const Exception& e) {
        errorCode = EIO;
        errorText = e.what();
        outputGuard.reset();
        return -1;
    }
    outputGuard.reset();
    if (!writeHeader) {
        auto part = std::make_unique<CramData>();
        // Swapping leaves cramData empty, so the containers have a single owner and are freed
        // once.
        part->entries.swap(cramData.entries);
        part->containers.swap(cramData.containers);
        data = std::move(part);
    }
    return 0;
}

// ---- opening ----

std::unique_ptr<CRAMImpl> openCramOutput(const std::string& path, FAHandle* reference, const WriterOptions& options,
                                         const BamRawHeader* header, int writeHeader,
                                         std::unique_ptr<OutputFileGuard>* guard) {
    std::unique_ptr<CRAMImpl> cram;
    // Standard output counts as complete here whatever writeHeader says. A complete output needs a
    // non-null `guard`; a part may do without one.
    const bool part = path != "-" && !writeHeader;
    if (part) {
        cram = std::make_unique<CRAMImpl>(path);
    } else {
        // A complete file goes under a temporary name until it is finished;
        // the file itself records the final name.
        *guard = std::make_unique<OutputFileGuard>(path);
        std::unique_ptr<IOHandle> channel = (*guard)->openChannel();
        if (!channel)
            throw RuntimeError(errorMessage("Failed to open cram file %s: %s\n", path.c_str(), strerror(errno)));
        cram = std::make_unique<CRAMImpl>(std::move(channel), path);
    }
    cram->open("w");
    // Created only after the open has succeeded, so a part that could not be opened gets no guard.
    if (part && guard) *guard = std::make_unique<OutputFileGuard>(path, OutputFileGuard::InPlace{});
    cram->setReference(reference);
    (void)cram->setOptions(options);
    if (header) {
        // The header is lent only for the time it takes to write it and is detached again below.
        // For a part, nothing is written in between.
        cram->setHeader(const_cast<BamRawHeader*>(header));
        if (writeHeader && cram->writeHeader() < 0)
            throw RuntimeError(
                errorMessage("Failed to write to %s: %s\n", cram->inputPath().c_str(), cram->getError()));
        cram->setHeader(nullptr);
    }
    return cram;
}

// ---- ParallelCramWriter ----

ParallelCramWriter::ParallelCramWriter(std::string path_, FAHandle* reference_, const WriterOptions& options_)
    : ParallelReadWriter(std::move(path_), options_), reference(reference_) {
    // Containers arrive here already formed in the parts, so this limit has no use and must not
    // reach the CRAM file's options.
    options.erase("bases_per_container");
    if (auto it = options.find("output_index_file"); it != options.end()) {
        indexFileName = it->second;
        options.erase(it);
    }
}

ParallelCramWriter::~ParallelCramWriter() {
    if (!cram && !indexHelper) return;
    // Ending the file here would make a possibly short output look complete:
    // an unclosed output is removed instead.
    if (std::uncaught_exceptions() == 0) fputs(errorMessage("Output %s was not finished\n", path.c_str()), stderr);
    cram.reset();
    outputGuard.reset();
    indexHelper.reset();
}

// The missing reference is reported before any file is created. The output is always a complete
// file, with header and index.
void ParallelCramWriter::open(const BamRawHeader* header) {
    if (!reference) throw InvalidArgument(errorFormat("CramWriter: cram output requires reference"));
    try {
        cram = openCramOutput(path, reference, options, header, 1, &outputGuard);
    } catch (...) {
        outputGuard.reset();
        throw;
    }
    std::string name;
    indexHelper = std::make_unique<CramIndexHelper>(path, header ? header->targetCount : 0,
                                                    givenIndexName(path, indexFileName, name), outputGuard.get());
}

// Appends one part, so the calls have to come in the final order of the parts. The part file is
// deleted only after a successful merge; after a failed one it stays.
void ParallelCramWriter::merge(std::unique_ptr<Result> result) {
    if (!result) return;
    IOHandle* part = ioh_open(result->path.c_str(), "r");
    if (!part)
        throw InvalidArgument(errorMessage("Failed to open file %s, %s\n", result->path.c_str(), strerror(errno)));
    auto* cramPart = dynamic_cast<CramData*>(result->data.get());
    CramFile* out = cram->file();
    bool failed = false;
    if (cramPart) {
        std::deque<CraiEntry>& entries = cramPart->entries;
        size_t cursor = 0;
        for (CramContainer* c : cramPart->containers) {
            // Entries are matched by the container's offset in the part, so it is taken before the
            // copy, as is the output position where the container will start.
            const int64_t partOffset = c->offset;
            const int64_t finalOffset = cram_api_tell(out);
            errno = 0;
            if (cram_api_copy_container(out, c, partOffset, part) < 0) {
                failed = true;
                break;
            }
            CraiSliceCounter slices;
            // Entries were collected in the order the containers were written, so one cursor runs
            // through them across all containers. The slice counter must see the old slice offset,
            // which is overwritten just below.
            while (cursor < entries.size() && entries[cursor].containerOffset == partOffset) {
                CraiEntry& e = entries[cursor];
                (void)slices.next(partOffset, e.sliceOffset);
                const int32_t slice = slices.sliceNumber;
                if (slice < int32_t(c->slices.size())) {
                    // A slice ends where the next begins, and the last one ends with the
                    // container. With landmarks 100 and 700 and a length of 1500, slice 0 gets
                    // offset 100 and size 600, slice 1 offset 700 and size 800.
                    e.sliceOffset = c->slices[size_t(slice)].landmark;
                    e.sliceSize =
                        (slice + 1 < int32_t(c->slices.size()) ? c->slices[size_t(slice) + 1].landmark : c->length) -
                        e.sliceOffset;
                }
                e.containerOffset = finalOffset;
                ++cursor;
            }
        }
        if (!failed && indexHelper)
            for (const CraiEntry& e : entries) indexHelper->add(e);
    }
    // Closing the part may change errno, which the message below still needs.
    const int savedErrno = errno;
    (void)ioh_close(part);
    if (failed)
        throw InvalidArgument(
            errorMessage("Failed to merge tmp file %s, %s\n", result->path.c_str(), strerror(savedErrno)));
    ::unlink(result->path.c_str());
}

void ParallelCramWriter::close() {
    // Every part is written: the reference tables their streams shared go.
    cram_api_release_shared_refs();
    if (cram) {
        // Moved out first, so that after a failed close the destructor finds nothing left and does
        // not report the output a second time.
        std::unique_ptr<CRAMImpl> handle = std::move(cram);
        // The end-of-file container is written here, before the index files:
        // a failure leaves an incomplete file, which the guards remove with
        // the index in progress.
        if (handle->close() < 0) {
            const std::string text = handle->getError();
            outputGuard.reset();
            indexHelper.reset();
            throw RuntimeError(errorMessage("Failed to write to %s: %s\n", path.c_str(), text.c_str()));
        }
    }
    if (indexHelper) {
        indexHelper->close();
        indexHelper.reset();
    }
    // An exception from keep leaves this method as it is, whereas CramWriter::close turns it into
    // EIO and -1.
    if (outputGuard) outputGuard->keep();
    outputGuard.reset();
}
