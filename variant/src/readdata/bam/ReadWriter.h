// The read writer bases: `ReadWriter`, one output written record by record
// (a complete file with header and index, or a header-less part file of one
// shard), and `ParallelReadWriter`, the final output of a parallel run that
// appends the shards' part files in genomic order and merges their index
// data. The BAM forms are in BamWriter.h, the CRAM forms in
// cram/CramWriter.h; `create` (ReadWriterFactory.h) picks one by format.
//
// Note for the driver side: the read-writing algo registered as "ReadWriter"
// is the class `ReadWriterAlgo`; `ReadWriter` here is the writer base it owns
// one of per engine. Its driver-facing operations are named `setAsync`
// (hand block compression to the task pool) and `getError` (text of the last
// failure); the part's index data is `data`, taken over with std::move.
#pragma once

#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class FAHandle;
class IOHandle;
class thread_coop;
struct BamRawHeader;
struct BamRecord;

using WriterOptions = std::map<std::string, std::string>;

// What a writer hands over after close (a part's index data).
class WriterDataImpl {
public:
    virtual ~WriterDataImpl() = default;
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
    // As open with writeHeader 0, the part written through `channel` (from
    // ParallelReadWriter::claimFirstPart) and named `name` in messages.
    // Writers of other formats throw RuntimeError.
    virtual void openPart(std::unique_ptr<IOHandle> channel, const char* name, const BamRawHeader* header,
                          int buildIndex);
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

class ParallelReadWriter {
public:
    // One shard's output: the part file and its index data.
    class Result {
    public:
        virtual ~Result();
        std::string path;
        std::unique_ptr<WriterDataImpl> data;
        bool inPlace = false;  // written through claimFirstPart's channel: no file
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
    // After open and before any merge, for the part merged first: a channel
    // that writes it straight into the output after the header, so its merge
    // copies nothing; null when the output cannot take it (not a regular
    // file, a format without this) or it was claimed already. Its result
    // comes with inPlace set. Any thread, once.
    virtual std::unique_ptr<IOHandle> claimFirstPart();
    // Appends the part of `result` (null: nothing), merges its index data,
    // removes the part file. Merge thread, parts in genomic order. Throws.
    virtual void merge(std::unique_ptr<Result> result) = 0;
    // Ends the output and writes its index. Throws on failure.
    virtual void close() = 0;

    std::string path;
    int level = -1;
    WriterOptions options;
};
