// The read writers: `ReadWriter`, one output written record by record (a
// complete BAM with header and .bai, or a header-less part file of one
// shard), and `ParallelReadWriter`, the final output of a parallel run that
// appends the shards' part files in genomic order and merges their index
// data. `BamWriter` and `ParallelBamWriter` are the BAM forms.
//
// Note for the driver side: the read-writing algo registered as "ReadWriter"
// is the class `ReadWriterAlgo`; `ReadWriter` here is the writer base it owns
// one of per engine. Its driver-facing operations are named `setAsync`
// (hand block compression to the task pool) and `getError` (text of the last
// failure); the part's index data is `data`, taken over with std::move.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

class AsyncWriteHelper;
class BAMImpl;
class BamIndex;
class BamIndexBaseHelper;
class BamIndexHelper;
class FAHandle;
class IOHandle;
class OutputFileGuard;
class thread_coop;
struct BamRawHeader;
struct BamRecord;

using WriterOptions = std::map<std::string, std::string>;

// What a writer hands over after close (a part's index data).
class WriterDataImpl {
public:
    virtual ~WriterDataImpl() = default;
};

// One record's index entry: 0-based start, exclusive alignment end, the BAM
// flag and the record's virtual offset.
struct IndexEntry {
    int32_t tid = 0;
    int32_t pos = 0;
    int32_t end = 0;
    int32_t flag = 0;
    int64_t voffset = 0;
};

// The index data of a part: entries not yet given to a builder and the
// part's one-contig builder (may be null), offsets counted from the part's
// first byte.
class BamIndexData : public WriterDataImpl {
public:
    BamIndexData();
    ~BamIndexData() override;
    std::deque<IndexEntry> entries;
    std::unique_ptr<BamIndexHelper> builder;
};

class ReadWriter {
public:
    // Copies path and options; reads "bam_compression" into `level`.
    ReadWriter(std::string path, const WriterOptions& options);
    virtual ~ReadWriter();
    ReadWriter(const ReadWriter&) = delete;
    ReadWriter& operator=(const ReadWriter&) = delete;

    // A BamWriter for format "bam" in any letter case; "cram" selects the CRAM
    // writer. Any other format throws InvalidArgument. Owned by the caller.
    static std::unique_ptr<ReadWriter> create(const std::string& path, FAHandle* reference,
                                              const WriterOptions& options, const std::string& format);

    // Opens `path` (null: the construction path) for writing. writeHeader 1:
    // a complete file with `header` (not owned, must outlive close) and, with
    // buildIndex, its own index file; 0: a part file without header whose
    // index data (buildIndex 1) is handed over in `data` after close. Throws
    // RuntimeError when the output cannot be opened or the header written.
    virtual void open(const char* path, const BamRawHeader* header, int writeHeader, int buildIndex);
    // Finishes the file (and its index). 0, or -1 with the error recorded.
    [[nodiscard]] virtual int close() = 0;
    // Appends one record. 0, or -1 with the error recorded; BGZF and index
    // faults throw RuntimeError. Owner thread only.
    [[nodiscard]] virtual int write(const BamRecord& record) = 0;
    // Compresses blocks as tasks on `pool` (which must have threads) from now
    // until close. Call after open.
    virtual void setAsync(thread_coop* pool) = 0;
    virtual int getErrno() const { return errorCode; }
    // Text of the last failure; owned by the writer.
    virtual const char* getError() const { return errorText.c_str(); }

    std::string path;
    std::string outputPath;
    int writeHeader = 0;
    int buildIndex = 1;
    int level = -1;
    std::unique_ptr<WriterDataImpl> data;
    WriterOptions options;
    int errorCode = 0;
    std::string errorText;

protected:
    // The last check before a record is written: -1 with the error recorded
    // (naming the read) for a record other tools would refuse to read back,
    // else 0. A few instructions per record.
    [[nodiscard]] int checkRecord(const BamRecord& record);

private:
    // Contigs of the header given to open (any index when none was given).
    int32_t targetCount = INT32_MAX;
};

class BamWriter : public ReadWriter {
public:
    BamWriter(std::string path, const WriterOptions& options);
    // A writer still open is an error: its output is removed and a message
    // goes to standard error.
    ~BamWriter() override;

    void open(const char* path, const BamRawHeader* header, int writeHeader, int buildIndex) override;
    [[nodiscard]] int close() override;
    [[nodiscard]] int write(const BamRecord& record) override;
    void setAsync(thread_coop* pool) override;

    // Block notification of parallel compression (writer's thread).
    static void onBlockWritten(void* writer, int64_t from, int64_t to);
    // Budget of parallel compression: "async_pool_mem" (0 when absent).
    static int64_t asyncBudget(void* writer, int flag);

private:
    // Feeds pending entries to the builder; end > 0 finishes a part builder.
    void flushIndexEntries(int64_t end);
    // Records the handle's error, abandons the output; -1.
    int fail();
    // Drops the open output and removes its file.
    void abandon();

    std::unique_ptr<BAMImpl> bam;
    const BamRawHeader* header = nullptr;
    std::unique_ptr<BamIndex> index;
    std::unique_ptr<BamIndexHelper> indexHelper;
    BamIndexData indexData;
    thread_coop* asyncPool = nullptr;
    std::deque<IndexEntry> asyncBIData;
    std::string indexPath;
    std::unique_ptr<OutputFileGuard> outputGuard;
    bool outputOpen = false;
};

class ParallelReadWriter {
public:
    // One shard's output: the part file and its index data.
    class Result {
    public:
        virtual ~Result();
        std::string path;
        std::unique_ptr<WriterDataImpl> data;
    };

    ParallelReadWriter(std::string path, const WriterOptions& options);
    virtual ~ParallelReadWriter();
    ParallelReadWriter(const ParallelReadWriter&) = delete;
    ParallelReadWriter& operator=(const ParallelReadWriter&) = delete;

    // As ReadWriter::create, for the final writer.
    static std::unique_ptr<ParallelReadWriter> create(const std::string& path, FAHandle* reference,
                                                      const WriterOptions& options, const std::string& format);

    // Creates the output and writes the header. Throws on failure.
    virtual void open(const BamRawHeader* header) = 0;
    // Appends the part of `result` (null: nothing), merges its index data,
    // removes the part file. Merge thread, parts in genomic order. Throws.
    virtual void merge(std::unique_ptr<Result> result) = 0;
    // Ends the output and writes its index. Throws on failure.
    virtual void close() = 0;

    std::string path;
    int level = -1;
    WriterOptions options;
};

class ParallelBamWriter : public ParallelReadWriter {
public:
    ParallelBamWriter(std::string path, const WriterOptions& options);
    // Closes an output that was not closed: reports and removes it.
    ~ParallelBamWriter() override;

    void open(const BamRawHeader* header) override;
    void merge(std::unique_ptr<Result> result) override;
    void close() override;

private:
    // Writes to the output before the background writer exists; throws.
    void writeOut(const void* bytes, size_t n);
    // Stops the background writer, closes and removes the output.
    void discard();

    std::unique_ptr<AsyncWriteHelper> writer;
    FILE* out = nullptr;
    int64_t written = 0;
    unsigned char eof[28] = {};
    std::unique_ptr<BamIndex> index;
    std::unique_ptr<BamIndexHelper> indexHelper;
    std::unique_ptr<OutputFileGuard> outputGuard;
    std::string indexPath;
    bool failed = false;
};

// The .bai of a complete BAM output at `path`: the "output_index_file"
// option, else path + ".bai" when the output takes an index beside it
// (outputTakesIndex), else "" (standard output, a device, a pipe).
std::string bamOutputIndexPath(const std::string& path, const WriterOptions& options);
// The index files a complete output of `format` at `path` gets with
// `options`, as the writers name them. Throws InvalidArgument for a bad
// format or CRAM index setting.
std::vector<std::string> outputIndexPaths(const std::string& path, const WriterOptions& options,
                                          const std::string& format);

// Opens a BAM output: `channel` when given; else, with writeHeader, a
// complete output written through the temporary name of a new `*guard`
// (required then; "-": standard output); else a part file at `path`, which
// gets an in-place `*guard` (when given) as soon as it is open. Mode "w" or
// "w<level>". With a header and writeHeader, writes it and, with
// buildIndex, makes the output's index for `indexPath` (kept with `*guard`)
// and its stand-alone builder starting after the header. Throws
// RuntimeError on every failure.
void openBamOutput(const std::string& path, std::unique_ptr<IOHandle> channel, const BamRawHeader* header,
                   int writeHeader, int level, std::unique_ptr<BAMImpl>& bam, const std::string& indexPath,
                   std::unique_ptr<BamIndex>& index, std::unique_ptr<BamIndexHelper>& indexHelper, int buildIndex,
                   std::unique_ptr<OutputFileGuard>* guard);

// Folds a part's index data into `builder`, its offsets moved by `shift`
// (a virtual-offset shift: bytes << 16). Null data: nothing. Throws
// RuntimeError "Failed to add read to bam index\n".
void mergeBamIndexData(BamIndexBaseHelper& builder, BamIndexData* data, uint64_t shift);
