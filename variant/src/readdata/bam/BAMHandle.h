// The alignment file handle: one interface for BAM (BAMImpl, BAMImpl.h) and
// CRAM files, its per-query iterator FetchState, the index and index-builder
// interfaces a handle carries (openers: OpenAlignmentFile.h).
//
// Handles never throw on I/O faults: operations that return codes record an
// error code and text (getErrno / getError) and the caller raises. Opening,
// cloning and region iteration (FetchState) throw RuntimeError instead.
// A handle and its fetch states are used by one thread at a time; other
// threads read through clones.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BamHeaderSource.h"
#include "readdata/io/IOHandle.h"

struct BamRawHeader;
struct BamRecord;
class FAHandle;
class thread_coop;

// A stretch of a file in virtual offsets: records starting in [begin, end).
struct BamChunk {
    uint64_t begin = 0;
    uint64_t end = 0;
};
using BamChunkList = std::vector<BamChunk>;
// Orders by begin, then end.
bool chunkLess(const BamChunk& a, const BamChunk& b);

// The result record of BamIndexBase::query.
struct BamIndexQuery {
    BamChunkList chunks;
};

// The index a handle holds: the BAI (BamIndex.h) or the CRAM index.
class BamIndexBase {
public:
    BamIndexBase(std::string path, int mode) : path(std::move(path)), mode(mode) {}
    virtual ~BamIndexBase() = default;
    BamIndexBase(const BamIndexBase&) = delete;
    BamIndexBase& operator=(const BamIndexBase&) = delete;

    // Writes the index file when it was built for writing (writeOnSave) and
    // nothing went out of range; throws on write failures.
    virtual void save() = 0;
    // queryChunks into result.chunks.
    virtual int query(int32_t tid, int32_t beg, int32_t end, BamIndexQuery& result) const;
    // Appends the chunks that may hold records overlapping [beg, end) of
    // contig tid, sorted and merged. 0; 1 for tid < 0 or end < beg. Read-only:
    // any thread once loaded.
    virtual int queryChunks(int32_t tid, int32_t beg, int32_t end, BamChunkList& out) const = 0;

    std::string path;     // loaded: the data file; for writing: the index file
    int writeOnSave = 0;  // 1: save writes the file
    int mode = 0;         // 0 load, 1 load or build, 2+ build and write
    int status = 0;       // -2: a record out of the index's range was met
};

// The index builder interface: records in file order with their virtual
// offsets, then finish; part builders merge into the builder of the whole.
class BamIndexBaseHelper {
public:
    virtual ~BamIndexBaseHelper() = default;
    // Merges a one-contig builder of a later file part into contig tid
    // (tid < 0: its unplaced records) at offset shift. Throws RuntimeError
    // for unsorted parts.
    virtual void merge_one(BamIndexBaseHelper& other, int32_t tid, uint64_t shift, int minusOneIsEmpty) = 0;
    // Merges every contig and the unplaced count of a finished builder of a
    // later file part at offset shift.
    virtual void merge(BamIndexBaseHelper& other, uint64_t shift) = 0;
    virtual void close() = 0;
    // Closes the open chunk at `end`; unless partial also joins chunks and
    // fills the linear index.
    virtual void finish(uint64_t end, bool partial) = 0;
    // Adds one record (end exclusive, off its first byte). 0 added; -1 an
    // unplaced record that ended the placed part; -2 out of the index's range
    // (message on stderr, nothing added). Throws RuntimeError when unsorted.
    [[nodiscard]] virtual int bi_add(int32_t tid, int32_t pos, int32_t end, uint16_t flag, uint64_t off,
                                     const char* name) = 0;
};

// Counters of the fetch states and the read cache, summed into the parent
// handle when a clone is destroyed; printed under BAMCACHE_DUMPSTAT.
struct BamCacheStats {
    int64_t fills = 0;    // FetchState::fetch calls
    int64_t seeks = 0;    // seekTo calls that moved
    int64_t fseeks = 0;   // of these, moves to another compressed block
    int64_t records = 0;  // records read by fetch states
    int64_t skipped = 0;  // read but before the region
    int64_t dropped = 0;  // read past the region
    int64_t fetched = 0;  // handed to the algorithms (read cache)
};

class BAMHandle : public BamHeaderSource {
public:
    class FetchState;

    // Both copy the texts; the second keeps `channel` for open() to use
    // instead of opening the path. The first handle built reads
    // BAMCACHE_DUMPSTAT.
    BAMHandle(std::string path, std::string formatName);
    BAMHandle(std::unique_ptr<IOHandle> channel, std::string path, std::string formatName);
    // Deletes an owned index; a clone adds its counters to its parent's, a
    // handle that is no clone prints them (BAMCACHE_DUMPSTAT). Destroy clones
    // before their parent.
    ~BAMHandle() override;
    BAMHandle(const BAMHandle&) = delete;
    BAMHandle& operator=(const BAMHandle&) = delete;

    // Opens the file ("r", "w", "w<level>", "wu"); throws RuntimeError
    // "Failed to open %s: %s\n".
    virtual void open(const char* mode) = 0;
    // 0, or -1 with the error recorded. May be called again.
    [[nodiscard]] virtual int close() = 0;
    // The reference (not owned).
    virtual void setReference(FAHandle* ref) { reference = ref; }
    // Format options by name; true when accepted.
    virtual bool setOptions(const std::map<std::string, std::string>& options);
    // A handle on the same file for another thread, sharing the index; null
    // when this handle is not open. Throws RuntimeError when the file cannot
    // be opened again. Destroy it before this handle.
    [[nodiscard]] virtual std::unique_ptr<BAMHandle> clone() = 0;
    // Parallel block compression of an output (BGZF); nothing for formats
    // without blocks.
    virtual void setBlockCallback(thread_coop* pool, BlockDoneFn callback, void* context, BudgetFn budget) = 0;
    // Parallel block inflation of an input (BGZF): once reading runs
    // sequentially, at most `blocks` blocks ahead of it (0: the channel's
    // default) are inflated on `pool`'s threads; clones made afterwards do
    // the same. Null turns it off. Nothing for formats without blocks.
    // Owner thread.
    virtual void setReadAhead(thread_coop* /*pool*/, int /*blocks*/) {}
    [[nodiscard]] virtual std::unique_ptr<FetchState> newFetchState() = 0;
    // Reads the header into `header` (owned by the handle). 0 or -1.
    [[nodiscard]] int readHeader() override = 0;
    // Writes `header` (set with setHeader). 0 or -1.
    [[nodiscard]] virtual int writeHeader() = 0;
    // Positions at the first record, keeping the current header. 0 or -1.
    [[nodiscard]] virtual int rewind() = 0;
    // Positions at the first record without a contig (needs the index). 0 or -1.
    [[nodiscard]] virtual int seekUnmapped() = 0;
    // Reads the next record into `slot` (allocated when empty). Positive when
    // a record was read, 0 at the end of the file, negative on error.
    [[nodiscard]] virtual int readRecord(std::unique_ptr<BamRecord>& slot) = 0;
    // Non-negative on success, -1 on error.
    [[nodiscard]] virtual int writeRecord(const BamRecord& record) = 0;
    // The current virtual offset (0 when not open).
    [[nodiscard]] virtual int64_t tell() = 0;
    // 0, or negative when the offset cannot be reached.
    [[nodiscard]] virtual int seek(int64_t voffset) = 0;
    // 0, or -1 with the error recorded.
    [[nodiscard]] virtual int flush() = 0;
    // Attaches an index, owned by the handle from now on.
    virtual void setIndex(std::unique_ptr<BamIndexBase> index);
    // Attaches a header (not owned; a header this handle read is freed).
    virtual void setHeader(BamRawHeader* header) { this->header = header; }
    virtual int eofMarkerSize() const = 0;
    virtual std::string indexSuffix() const = 0;
    // Number of records from the index; 0 without one.
    [[nodiscard]] virtual int64_t countReads() { return 0; }
    virtual bool isBAM() const { return false; }

    int getErrno() const { return errorCode; }
    const char* getError() const override { return errorText.c_str(); }
    // The header, read now when not yet held; null when that fails.
    BamRawHeader* getHeader();
    // tid and mate tid in [-1, target count), data holding the name, the
    // name's only NUL at its end.
    bool isValidRecord(const BamRecord& record) const;
    BamIndexBase* getIndex() const { return index; }
    FAHandle* getReference() const { return reference; }

    const std::string& inputPath() const override { return path; }
    BamRawHeader* inputHeader() const override { return header; }

    // Counters; the read cache adds to skipped, dropped and fetched directly.
    BamCacheStats stats;

protected:
    void setError(int code, const char* text) {
        errorCode = code;
        errorText = text ? text : "";
    }
    // Makes this handle a clone of `parent`: shared index, counters to it.
    void attachToParent(BAMHandle& parent);

    std::string path;
    std::string formatName;
    BamRawHeader* header = nullptr;
    BamIndexBase* index = nullptr;
    int ownsIndex = 0;
    FAHandle* reference = nullptr;
    std::unique_ptr<IOHandle> inputChannel;
    int errorCode = 0;
    std::string errorText;
    BamCacheStats* statsParent = nullptr;
};

// The iterator of one query over one handle. Protocol: fetch; while `rec` is
// set use it (owned here, overwritten by the next read) and call next. When
// `rec` becomes null the query is over and the record that ended it is
// parked in `last` for the next fetch. Read failures throw RuntimeError.
class BAMHandle::FetchState {
public:
    explicit FetchState(BAMHandle* handle);
    virtual ~FetchState();
    FetchState(const FetchState&) = delete;
    FetchState& operator=(const FetchState&) = delete;

    // Starts a query of the records overlapping [beg, end) of contig tid that
    // start at minStart or later (a record ending at beg counts as
    // overlapping); tid < 0 reads the unplaced records. A query whose beg
    // and minStart equal the previous query's end reads on without the index.
    virtual void fetch(int32_t tid, int32_t beg, int32_t end, int32_t minStart);
    // Moves the handle to v when it is not there. 0; throws on failure.
    virtual int seekTo(uint64_t v);
    // The index's chunks for the region; throws without an index.
    virtual int queryIndex(int32_t tid, int32_t beg, int32_t end, BamChunkList& out);
    virtual bool nextChunk();
    virtual bool readInRegion();
    virtual bool readNext();
    // Negative before the region, 0 inside, positive after.
    virtual int compareToRegion(const BamRecord& r) const;
    // Advances `rec` or ends the query.
    void next();
    // Ends the query: parks `rec`.
    void clear();

    BAMHandle* handle;
    std::unique_ptr<BamRecord> rec;
    std::unique_ptr<BamRecord> last;
    int32_t queryTid = 0;
    int32_t queryBeg = -1;
    int32_t queryEnd = -1;
    int32_t minStart = -1;
    int32_t chunkIndex = -1;
    int32_t inRegion = 0;
    BamChunkList chunks;
};

// Called when no record of the queried contig (or no unplaced record) was
// found where the loaded index of `handle` says one begins. Throws
// RuntimeError "Index %s does not match %s\n" when the data are not at
// fault: the position is no block or record start in a BAM file that ends
// properly. Damaged blocks, files cut short and other formats are left to
// report their own fault; so is a record that failed to read at `failedAt`
// (a virtual offset; -1: none) when the file's records, read from the
// first, reach that offset. Defined with the BAI (BamIndex.cpp).
void checkIndexPointsAtRecord(BAMHandle& handle, int64_t failedAt = -1);
// The same when reading where the index puts the unplaced records failed:
// the offset the index gives them is the one the records must reach.
void checkIndexPointsAtUnplaced(BAMHandle& handle);
