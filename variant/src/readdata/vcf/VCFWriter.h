// VCF output: header, records in genomic order and the genome index built
// while the bytes are written (.idx for plain files, .tbi for ".gz"). Worker
// clones write one contig range per shard into a part file of their own,
// range after range; the owner appends the ranges in genomic order
// (mergeTempFile) by copying byte ranges and joining contig indexes,
// and mergeFile joins whole partial outputs of earlier sharded runs.
// Every failure throws RuntimeError whose text starts "Error: <name>: ".
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "readdata/index/GenomeIndex.h"
#include "readdata/io/IOHandle.h"

class OutputFileGuard;
class VCFHeader;
class VCFRecord;
class thread_coop;

// The start of the header lines that record each run's command line; joins
// and digests of partial outputs tell those lines apart by it.
inline constexpr char COMMAND_LINE_PREFIX[] = "##BrevantoCommandLine.";

class VCFWriter {
public:
    using ContigIndexPtr = std::unique_ptr<GenomeIndex::ContigIndex>;

    // Base of every algo result that carries a worker's temporary VCF: the
    // worker's finished contig index (null when the worker had no contig).
    struct Result {
        virtual ~Result() = default;
        ContigIndexPtr ci;
    };

    // Records written but not yet indexed. Synchronous mode indexes at once
    // at the output position; asynchronous (pooled BGZF) mode queues the
    // voffset() position and resolves it when the block lands. Owner thread.
    class IndexQueue {
    public:
        struct Entry {
            int32_t start;
            int32_t end;
            int64_t position;
        };
        // Follows the owner's `out` and `ci` slots.
        IndexQueue(std::unique_ptr<IOHandle>& out, ContigIndexPtr& ci) : out(out), ci(ci) {}

        // Indexes the record [start, end) that was just written; nothing
        // without a current contig index. False when the output cannot tell.
        [[nodiscard]] bool add(int32_t start, int32_t end);
        // Resolves every queued entry (waits for pending blocks). False when
        // the tell fails or entries remain afterwards.
        [[nodiscard]] bool flush();
        // Starts parallel compression of the output on `pool`; > 0 when
        // accepted (the queue then runs asynchronously).
        [[nodiscard]] int setAsync(thread_coop* pool);
        // Block callback of the BGZF handle (user data: the queue).
        static void onBlockWritten(void* queue, int64_t blockStreamEnd, int64_t blockFileEnd);
        // Start of the last queued entry; false when none is queued.
        bool lastQueuedStart(int32_t& start) const;

        std::unique_ptr<IOHandle>& out;
        ContigIndexPtr& ci;
        std::deque<Entry> q;
        thread_coop* executor = nullptr;
    };

    // A record written by hand: printf onto the writer's output; the end of
    // the scope indexes [start, end).
    class RecordScope {
    public:
        RecordScope(VCFWriter& writer, int32_t start, int32_t end) : writer(writer), start(start), end(end) {}
        // Throws RuntimeError when indexing fails (the output cannot tell).
        ~RecordScope() noexcept(false);
        RecordScope(const RecordScope&) = delete;
        RecordScope& operator=(const RecordScope&) = delete;
        // Formats onto the output; returns the write's result (-1 on failure).
        int64_t printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

        VCFWriter& writer;
        int32_t start;
        int32_t end;
    };

    explicit VCFWriter(std::string name);
    // Releases memory only: an owner closes the writer first (an unclosed
    // top-level output file is removed).
    virtual ~VCFWriter();
    VCFWriter(const VCFWriter&) = delete;
    VCFWriter& operator=(const VCFWriter&) = delete;

    // Appends the byte range of `sourceIndex` from `source` and joins the
    // index into the current contig index.
    virtual void copy(IOHandle& source, const GenomeIndex::ContigIndex& sourceIndex);
    // Appends one worker result whose records lie in `source`; null result
    // (and source) only finishes the current contig.
    virtual void merge(const Result* result, IOHandle* source);
    // A writer for one worker, sharing this writer's index; owned by the caller.
    [[nodiscard]] virtual std::unique_ptr<VCFWriter> clone();
    // Opens the output ("w"; BGZF for ".gz"; a clone uses its parent's family).
    virtual void open(const std::string& path);
    // Opens a top-level file that is read back whole and never queried (a
    // work file a sorter reads): guarded as open() does, but without index,
    // so beginContig, merge and mergeFile are not for it. False with errno
    // set when it cannot be created.
    [[nodiscard]] bool openUnindexed(const std::string& path);
    // Finishes the contig, closes the output and (top level) saves the index.
    virtual void close();
    // Starts the contig index of `contig` at the current output position;
    // an open contig is finished first.
    virtual void beginContig(const std::string& contig);
    // Flushes the queue, finishes the contig index and moves it into `result`.
    virtual void endContig(Result& result);
    // Makes everything written so far readable through a channel that opens
    // the file anew (a worker's part file, which the merge reads while the
    // worker goes on writing its next shard). Throws on a write error.
    void flushToFile();
    // Bytes in the output file so far (compressed for BGZF); -1 on error.
    [[nodiscard]] int64_t fileBytes();
    // Merges a whole partial output file with its index (same kind).
    virtual void mergeFile(const std::string& partialPath);
    virtual void writeHeader(VCFHeader& header);
    // Parallel BGZF compression on `pool`; > 0 when accepted.
    virtual int setAsync(thread_coop* pool);

    // Opens the temporary file with the output's family and merges it; the
    // caller unlinks the file and deletes the result.
    void mergeTempFile(const Result* result, const std::string& tempPath);
    // Writes one record for `samples` and indexes it [POS-1, POS-1+|REF|) or
    // to its END.
    void writeRecord(const VCFRecord& record, const std::vector<std::string>& samples, int32_t start, int32_t end);
    // Writes one complete line (with its newline) and indexes [start, end).
    void writeLine(const char* text, size_t length, int32_t start, int32_t end);

    GenomeIndex* genomeIndex() { return index; }
    IOHandle* output() { return out.get(); }

    std::string name;
    std::string path;
    GenomeIndex::Param param;

protected:
    // Index the record just written, throwing on failure.
    void indexRecord(int32_t start, int32_t end);
    // Finishes `ci`: added to the index when it has records or sharded is set.
    void finishContig();
    [[nodiscard]] int64_t tell();
    // 0-based starts of the first and of the last record in `range` of the
    // partial file `in` (same kind as the output); -1 for a line without a
    // position. Throws RuntimeError naming `partialPath` on a read error.
    void recordStarts(IOHandle& in, const std::string& partialPath, const GenomeIndex::ContigIndex& range,
                      int64_t& first, int64_t& last);

    std::unique_ptr<OutputFileGuard> guard;
    std::unique_ptr<IOHandle> out;
    IOHandle* parentOut = nullptr;
    std::unique_ptr<GenomeIndex> ownedIndex;
    GenomeIndex* index = nullptr;
    ContigIndexPtr ci;
    IndexQueue queue{out, ci};
    std::vector<unsigned char> headerDigest;
    // Contig IDs of the first merged file's header, in order.
    std::vector<std::string> headerContigs;
    bool child = false;
    // Start of the last record of the current contig that mergeFile knows of.
    int64_t lastStart = -1;
};

// The index file a VCF writer puts beside `path`: ".tbi" after a ".gz"
// name, else ".idx".
std::string indexPathOf(const std::string& path);
