// ReadWriterAlgo, registered as "ReadWriter": writes every read that reaches
// it (after the driver's read filters and its own output filters) to one
// BAM file in coordinate order, unmapped reads last. Each engine writes its
// shard's reads to a part file in the run directory; the merge thread
// appends the parts in genomic order through a ParallelReadWriter that also
// joins their index data.
//
// The base of the algos that rewrite reads: they override the engine and
// keep the output side (setCommandLine, prepareHeader, filterOutput and
// Engine::write).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "readdata/bam/BamRawHeader.h"
#include "readdata/bam/ReadWriter.h"

class Read;
class ReadFilter;
struct SamHeaderLines;

// The output options every read-writing algo takes, and what an algo that
// embeds a ReadWriterAlgo hands it.
struct ReadWriterOptions {
    int32_t bamCompression = -1;                // bam_compression, 0 to 9; -1: the writer's default
    std::string outputFormat;                   // output_format: "bam" or "cram" in any case; "": by name
    std::vector<std::string> cramWriteOptions;  // cram_write_options texts "key=value,...", in order

    // Binds the rows bam_compression, output_format and cram_write_options
    // of `table` to the fields.
    void bind(AlgoOptionTable& table);
};

class ReadWriterAlgo : public Algo {
public:
    class Engine;
    class Result;

    // The registry's constructor: parses the segment argv[0..argc) (argv[0]
    // is the name, the last word the output). Help mode prints the usage and
    // parses nothing. Throws InvalidArgument for option faults, a missing or
    // extra output and a run without read input. Main thread.
    ReadWriterAlgo(const DriverContext* context, int argc, char** argv);
    // The base part of derived algos: name set, traversal mode only, nothing
    // parsed.
    ReadWriterAlgo(const DriverContext* context, const char* name);
    // A ReadWriter embedded in algo `name`, writing `output` with `options`
    // and no output filters; throws InvalidArgument without read input.
    ReadWriterAlgo(const DriverContext* context, const std::string& name, const std::string& output,
                   const ReadWriterOptions& options);
    ~ReadWriterAlgo() override;

    // Mode check, output filters' init, output header and the final writer.
    // Throws InvalidArgument / RuntimeError with the algo's name first.
    void init() override;
    // Closes the output and its index; throws RuntimeError on failure.
    void finish() override;
    // Appends the shard's part file to the output (merge thread).
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    // Unmapped reads are written too.
    bool ignoreNoCoor() override { return false; }
    // The output and the index files its writer gives it (none known when
    // the format or index settings are bad: init reports those).
    std::vector<AlgoOutputFile> outputFiles() const override;

    // Sets the @PG command line from the driver command line and a segment.
    virtual void setCommandLine(int argc, char** argv);
    // Adds the algo's @PG line ("brevanto-" + name, the command line as CL).
    virtual void prepareHeader(SamHeaderLines& lines);
    // `read` when every output filter keeps it, else null. Any thread.
    virtual Read* filterOutput(Read* read);

    // The @PG command line: the driver command line without its --shard
    // options, " --algo", the segment words and the output, which becomes
    // "BREVANTO_SHARDED_BAM_OUTPUT" when --shard was given. URLs redacted.
    static std::string makeProgramCommandLine(const std::string& driverCommandLine, int argc, char** argv);

    const std::string& output() const { return output_; }
    const std::string& outputFormat() const { return outputFormat_; }
    const std::string& commandLine() const { return commandLine_; }
    const WriterOptions& writerOptions() const { return writerOptions_; }
    const BamRawHeader* outputHeader() const { return outputHeader_.get(); }
    uint32_t readFlagMask() const { return readFlagMask_; }

protected:
    // "bam" or "cram": the output_format option in any letter case, else by
    // the output's name. Throws InvalidArgument for any other format.
    std::string resolveOutputFormat() const;
    // Takes the output options every read-writing algo has (parsed into a
    // ReadWriterOptions bound to the table): the output format and the
    // writer's options, cram_write_options in order, then bam_compression.
    void setOutputOptions(const ReadWriterOptions& options);

    BamRawHeaderPtr outputHeader_;
    std::string commandLine_;
    std::string output_;
    std::string outputFormat_;
    WriterOptions writerOptions_;
    std::unique_ptr<ParallelReadWriter> parallelWriter_;
    uint32_t readFlagMask_ = 0;
    std::vector<std::unique_ptr<ReadFilter>> outputFilters_;
};

class ReadWriterAlgo::Engine : public Algo::Engine {
public:
    // Over the worker's context; `writer` is the part writer (owned).
    Engine(const DriverContext* context, ReadWriterAlgo* algo, std::unique_ptr<ReadWriter> writer);
    ~Engine() override;

    // Opens a new part file for the shard; the shard merged first writes
    // into the output itself where the output can take it.
    void begin() override;
    // Writes the reads that start in the window (at the first window of a
    // region also those that start before it, back to the previous region
    // of the contig). Throws RuntimeError on a write failure.
    void exec(uint32_t start, uint32_t end) override;
    // Writes the current batch of unmapped reads.
    void exec_no_coor() override;
    // Closes the part; its path and index data become the result.
    std::unique_ptr<Algo::Result> result() override;
    // Appends one record to the part; negative on failure.
    [[nodiscard]] virtual int write(const BamRecord& record);
    // Writes one record; throws RuntimeError "%s: Failed to write to %s: %s\n"
    // on failure (the owner's name).
    void writeRecord(const BamRecord& record);

protected:
    // Writes one read through toBam and write; throws on failure.
    void writeRead(const Read& read, BamRecord& record);
    // The smallest start of a read the window starting at `windowStart`
    // writes: the window start, except at the first window of a region,
    // where reads from the end of the previous region of the same contig on
    // (from 0 without one) are written.
    uint32_t writeBound(uint32_t windowStart) const;
    // Closes the part into `result` (path and index data); throws
    // RuntimeError on failure.
    void closePart(ReadWriterAlgo::Result& result);

    std::unique_ptr<ReadWriter> writer_;
    ReadWriterAlgo* owner_;
    bool inPlace_ = false;  // the open part is written into the output
};

class ReadWriterAlgo::Result : public Algo::Result, public ParallelReadWriter::Result {
public:
    Result() = default;
};
