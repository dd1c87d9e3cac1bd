// TNsv: the first stage of structural-variant calling. Every worker's engine
// collects the evidence of one tumor and one normal sample, shard by shard,
// into two text files: clip evidence (soft-clipped breakpoints,
// ClipEvidence.h) and pair evidence (abnormal read pairs). merge feeds the
// shard files in genomic order into two VCF sorters; finish (or the
// destructor, once init has run) writes the two sorted, indexed evidence
// files, whose lines are SvEvidenceRecord.h's.
//
// Stand-alone the algo is registered hidden and parses its own options; an
// owner (the combined caller) builds it from its own parameter block and
// drives a TNsv::Engine next to its own engine. After the constructor and
// init the fields engines read are fixed; the sorters are touched only by
// merge (merge thread) and finish (main thread).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/TempFile.h"
#include "algo/TNsv/evidence/SvEvidenceParams.h"
#include "readdata/read/ReadFlagWord.h"
#include "readdata/reference/Contig.h"

class Read;
class VcfSorter;

class TNsv : public Algo {
public:
    class Engine;
    class Result;
    // The name the structural-variant calling issues use for the block.
    using OncoSVAlgoParam = SvEvidenceParams;

    static constexpr uint32_t DEFAULT_READ_FLAG_MASK = 0x360604;
    static constexpr uint32_t READ_FLAG_FIXED = READ_FLAGS_UNUSABLE;
    static constexpr uint32_t SORT_CHUNK_RECORDS = 1000000;
    static constexpr uint32_t SORT_FILE_COUNT = 256;
    // Bases the evidence regions trail the windows, and the reads fetched
    // around a region.
    static constexpr uint32_t WINDOW_LAG = 150;

    // What an owner hands the owner constructor besides its block.
    struct OwnerSetup {
        std::string readFlagMaskText;
        std::string svType;  // the owner's text after its read_flag_mask text
        std::string normalSample;
        std::string tumorSample;
        std::string output;
        std::string dataTmpOutput;
        std::string mateTmpOutput;
    };

    // Stand-alone: parses the segment argv[0..argc) (argv[0] the name, the
    // last word the output; both evidence options are required). Throws
    // InvalidArgument on a bad command line or
    // read groups that do not match the samples; help mode prints the usage.
    TNsv(const DriverContext* context, int argc, char** argv);
    // Owner: the block copied whole, mask and fixed bits reset, then the
    // same read-group check. Throws InvalidArgument as above.
    TNsv(const DriverContext* context, const std::string& name, const SvEvidenceParams& block, const OwnerSetup& setup);
    // Writes both evidence files when init has run (the sorters write on
    // destruction), finished or not.
    ~TNsv() override;

    // Mode check; then, with an output, names the evidence files and builds
    // their sorters. Main thread.
    void init() override;
    // Writes the sorted data file, then the mate file. Main thread.
    void finish() override;
    // Moves one shard's files into the sorters and deletes them; merge thread.
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    // The evidence paths given on the command line with their indexes.
    std::vector<AlgoOutputFile> outputFiles() const override;

    SvEvidenceParams params;
    std::string readFlagMaskText;
    std::string svType;
    std::string tumorSample;
    std::string normalSample;
    int32_t tumorSampleIndex = -1;
    int32_t normalSampleIndex = -1;
    std::string outputPath;
    std::string mateTmpOutput;
    std::string dataTmpOutput;
    std::vector<Contig> contigs;  // the header's, for the sorters (which keep a reference)
    std::unique_ptr<VcfSorter> dataSorter;
    std::unique_ptr<VcfSorter> mateSorter;

private:
    // The read flag mask, the reference and reads, the sample indexes from
    // the merged header's read groups, and sharded traversal.
    void checkReadGroups();
    // A sorter of the data (`data`) or mate evidence with its header.
    std::unique_ptr<VcfSorter> makeSorter(const std::string& path, bool data);
    void feed(VcfSorter& sorter, const std::string& path);
};

// One shard's files (either path may be empty).
class TNsv::Result : public Algo::Result {
public:
    std::string dataPath;
    std::string matePath;
};

// The per-worker engine: per shard two private text files (made at their
// first line), per window the
// evidence of the region trailing it. One worker thread.
class TNsv::Engine : public Algo::Engine {
public:
    Engine(const DriverContext* context, TNsv* algo);
    // Closes open shard files without a check.
    ~Engine() override;

    // Widens the read range by WINDOW_LAG. The shard's files are opened at
    // their first line (a shard without evidence has none, so the cost of
    // many small shards follows their reads).
    void begin() override;
    // The evidence of the region trailing the window [windowStart, windowEnd).
    void exec(uint32_t windowStart, uint32_t windowEnd) override;
    // Closes both files (RuntimeError on a write or close failure) and hands
    // their paths over (empty for a file never opened).
    std::unique_ptr<Algo::Result> result() override;

    // Pair evidence, tumor coverage and clip evidence of the fetched reads.
    void collectSvEvidence();
    // The pair evidence lines of the region, in record order.
    void writePairEvidence();
    // Per position of the fetch range, the tumor reads covering it.
    void countTumorCoverage();

    TNsv& tnsv;
    std::string dataPath;
    std::string matePath;
    PartWriter dataFile;
    PartWriter mateFile;
    uint32_t regionStart = 0;
    uint32_t regionEnd = 0;
    uint32_t fetchStart = 0;
    uint32_t fetchEnd = 0;
    uint32_t rangeEnd = 0;  // the widened read range end of the shard
    std::vector<Read*> reads;
    std::vector<uint64_t> tumorCoverage;

private:
    // The shard's open file, opened first when it is not (InvalidArgument
    // when it cannot be).
    PartWriter& shardFile(const std::string& tmpOutput, std::string& path, PartWriter& file);
    void openShardFile(const std::string& tmpOutput, std::string& path, PartWriter& file);
    void closeShardFile(const std::string& path, PartWriter& file, bool report);
    void writeFailed(const std::string& path) const;
};
