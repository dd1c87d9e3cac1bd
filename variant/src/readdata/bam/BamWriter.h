// The BAM read writers: `BamWriter` (a complete BAM with header and .bai,
// or a header-less part file of one shard) and `ParallelBamWriter` (the final
// output of a parallel run), the part index data they hand over, and the
// helpers that open a BAM output and fold part index data into a builder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>

#include "readdata/bam/ReadWriter.h"

class AsyncWriteHelper;
class BAMImpl;
class BamIndex;
class BamIndexBaseHelper;
class BamIndexHelper;
class IOHandle;
class OutputFileGuard;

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

class BamWriter : public ReadWriter {
public:
    BamWriter(std::string path, const WriterOptions& options);
    // A writer still open is an error: its output is removed and a message
    // goes to standard error.
    ~BamWriter() override;

    void open(const char* path, const BamRawHeader* header, int writeHeader, int buildIndex) override;
    void openPart(std::unique_ptr<IOHandle> channel, const char* name, const BamRawHeader* header,
                  int buildIndex) override;
    [[nodiscard]] int close() override;
    [[nodiscard]] int write(const BamRecord& record) override;
    void setAsync(thread_coop* pool) override;
    // The virtual offset at which the next record goes; -1 when not open.
    [[nodiscard]] int64_t tell();
    // Closes the open block and pushes everything written through to the
    // file, so that a reader opening it sees every record so far. 0, or -1
    // with the error recorded.
    [[nodiscard]] int flushToFile();

    // Block notification of parallel compression (writer's thread).
    static void onBlockWritten(void* writer, int64_t from, int64_t to);
    // Budget of parallel compression: "async_pool_mem" (0 when absent).
    static int64_t asyncBudget(void* writer, int flag);

private:
    // open and openPart: `channel` null opens `name` as open does.
    void openOutput(std::unique_ptr<IOHandle> channel, const char* name, const BamRawHeader* header, int writeHeader,
                    int buildIndex);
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

class ParallelBamWriter : public ParallelReadWriter {
public:
    ParallelBamWriter(std::string path, const WriterOptions& options);
    // Closes an output that was not closed: reports and removes it.
    ~ParallelBamWriter() override;

    void open(const BamRawHeader* header) override;
    // A writer at the end of the header in the output's own file.
    std::unique_ptr<IOHandle> claimFirstPart() override;
    void merge(std::unique_ptr<Result> result) override;
    void close() override;

private:
    // The claimed part is in the output: its index data is merged and the
    // output goes on at its end-of-file block.
    void mergeInPlace(Result& result);
    // Writes to the output before the background writer exists; throws.
    void writeOut(const void* bytes, size_t n);
    // Copies the rest of the part at `fd` (`remaining` bytes from `offset`)
    // into the output inside the kernel, one copy fewer than through the
    // background writer; false, with nothing copied, when the kernel cannot
    // copy between the two files (the caller copies through buffers then).
    // Throws on a failed or short copy.
    bool copyInKernel(int fd, const std::string& part, int64_t& remaining, int64_t& offset);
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
    // Parts are copied in the kernel until it refuses once.
    bool kernelCopy = true;
    // A part was merged; the first part was claimed (no other part can be
    // merged before it, so merged then means it was).
    bool merged = false;
    bool claimed = false;
};

// The .bai of a complete BAM output at `path`: the "output_index_file"
// option, else path + ".bai" when the output takes an index beside it
// (outputTakesIndex), else "" (standard output, a device, a pipe).
std::string bamOutputIndexPath(const std::string& path, const WriterOptions& options);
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
