// The shared harness of the read-writer tests (BAM and CRAM): one data set
// drawn from a synthetic genome, the two ways a run writes (one complete
// file, or parts per shard assembled in order) and a format's traits: how
// its files are read back and how their indexes are checked against
// samtools.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BamRawHeader.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamWriter.h"
#include "readdata/bam/ReadWriterFactory.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace writertest {

// Shards are windows of this size on each contig, then the unplaced reads.
constexpr int32_t SHARD_SIZE = 100000;
// No read covers this stretch of chr2: the shard starting there is empty.
constexpr int32_t GAP_BEGIN = 200000, GAP_END = 300000;

struct Shard {
    int32_t tid;
    int32_t begin;
    std::vector<const BamRecord*> records;
};

// Three contigs (chr2 over 1 MiB, long enough for the CRAM streams of all
// its parts to share one reference table) and ~14,000 reads drawn from them:
// several CIGAR shapes, placed unmapped mates, varying tags, unplaced reads
// at the end. samtools turns their SAM into the input BAM; its records are
// what every writer writes.
struct Data {
    // Built on first use, once a process; null when samtools is missing.
    static const Data* get();

    Data();
    testkit::TempDir dir;
    testkit::SyntheticGenome genome;
    std::string fasta;  // with its .fai
    std::string input;  // samtools' BAM of the reads
    BamRawHeaderPtr header;
    std::vector<std::unique_ptr<BamRecord>> records;
    std::vector<Shard> shards;
    size_t unplaced = 0;
    std::string view;  // samtools view of the input
};

// One complete file of every record at `out` ("-": standard output); with
// threads > 0 the writer runs on a pool of that many threads and compresses
// on it, as a worker engine does. Throws RuntimeError on a failed write or
// close.
void writeSingle(const std::string& format, FAHandle* reference, const std::string& out, int threads,
                 const WriterOptions& options);
// Every shard as a part on a pool of `threads` (each pool thread takes the
// next shard, compressing on the same pool), the parts then assembled in
// order into `out`. Part sizes land in `partSizes` when given.
void assemble(const std::string& format, FAHandle* reference, const std::string& out, int threads,
              const WriterOptions& options, std::vector<int64_t>* partSizes = nullptr);

// samtools quickcheck, the records as samtools reads them, and the index
// files the output gets with `options`: all there, the first answering as
// samtools' own index.
void checkOutput(const std::string& format, const std::string& out, const WriterOptions& options);

struct NamedOptions {
    std::string name;
    WriterOptions options;
};

// What differs between the formats. `records` gives a file's records as
// samtools prints them, to compare with `expected`; `checkIndex` checks
// that `index` answers for `path` as samtools' own index of it does.
struct BamFormat {
    static constexpr const char* NAME = "bam";
    // A name output_index_file may give.
    static constexpr const char* OWN_INDEX = "own.index";
    // The part of a shard without reads: the BGZF end-of-file block.
    static constexpr int64_t EMPTY_PART_SIZE = 28;
    // The exact failure of a complete file on a full device (null: any
    // text naming the cause).
    static constexpr const char* FULL_DEVICE_ERROR = nullptr;
    // Options of the runs whose thread counts must give the same bytes.
    static std::vector<NamedOptions> variants();
    static std::vector<std::string> records(const std::string& path);
    static const std::vector<std::string>& expected();
    static void checkIndex(const std::string& path, const std::string& index);
    // Checks of an assembled output beyond those of every output.
    static void checkAssembled(const std::string&) {}
};

struct CramFormat {
    static constexpr const char* NAME = "cram";
    static constexpr const char* OWN_INDEX = "own.crai";
    static constexpr int64_t EMPTY_PART_SIZE = 0;
    static constexpr const char* FULL_DEVICE_ERROR = "Error: Failed to write to /dev/full: No space left on device\n";
    static std::vector<NamedOptions> variants();
    static std::vector<std::string> records(const std::string& path);
    static const std::vector<std::string>& expected();
    static void checkIndex(const std::string& path, const std::string& index);
    // Record counters run on across the parts.
    static void checkAssembled(const std::string& path);
};

}  // namespace writertest
