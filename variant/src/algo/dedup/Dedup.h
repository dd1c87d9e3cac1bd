// Dedup: the second pass of duplicate marking. Walks the same reads as the
// first pass with the score files it wrote, decides window by window which
// reads are duplicates (DuplicateFinder.h) and writes every read through an
// embedded ReadWriter, duplicates flagged 0x400 or left out (--rmdup).
// Functions: dedup (default), fixmate (mate fields from the score file,
// insert sizes with --fixisize), score_info (an embedded LocusCollector
// writes the score file instead) and, with --dup_read_name, the read-name
// list (listed reads flagged or removed). With --output_dup_read_name the
// run writes the names of the duplicate reads (text, or an LMDB set for
// ".db") instead of reads.
// Duplication metrics (DedupMetrics.h): a summary per library on standard
// error and, with --metrics, the metrics file; sharded traversal runs write
// the raw counters instead, which a non-traversal run with --merge adds up.
//
// Engines trail their windows by readahead bases as LocusCollector's do;
// each window loads the score lines its reads can reach (MateInfoByVcf).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/TempFile.h"
#include "algo/dedup/DedupRecords.h"
#include "algo/dedup/MateFix.h"
#include "algo/dedup/MateInfo.h"
#include "algo/dedup/LocusStat.h"
#include "readdata/bam/BamRecord.h"

// The largest --optical_dup_pix_dist, in pixels: beyond any flow cell's tile.
constexpr int32_t MAX_OPTICAL_DISTANCE = 1000000;

class IOHandle;
class LocusCollector;
class MetricsTextFile;
class OutputFileGuard;
class ReadFilter;
class ReadWriterAlgo;
class StringMdbSet;
class VCFCache;

class Dedup : public Algo {
public:
    class Engine;
    class Result;

    enum Function { SCORE_INFO = 0, DEDUP = 1, FIXMATE = 2, READ_NAME_LIST = 3 };

    // The registry's constructor (argv[0] is the name, the last word the
    // output). Help mode prints the usage. Throws InvalidArgument for option
    // faults and refused combinations. Main thread.
    Dedup(const DriverContext* context, int argc, char** argv);
    ~Dedup() override;

    // Mode check, the embedded algos' init, the read-name output and the
    // read-name filter.
    void init() override;
    // Prints the summary, writes the metrics file, finishes the embedded
    // algos and keeps the read-name output.
    void finish() override;
    // Adds the shard's counters and passes its part on (merge thread).
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    void destroyEngine(std::unique_ptr<Algo::Engine> engine) override;
    // The unmapped reads are counted and written (the collector's answer
    // when one is embedded).
    bool ignoreNoCoor() override;
    std::vector<AlgoOutputFile> outputFiles() const override;

    DedupParams params;
    int32_t function = DEDUP;
    bool rmdup = false;
    int32_t fixmate = 0;
    bool fixisize = false;
    int32_t opticalDistance = 100;  // -1 without a metrics file; 0 counts no optical duplicates
    bool opticalHistogram = false;
    uint32_t readFlagMask = 0x20B04;
    std::vector<std::string> scoreFiles;
    std::vector<std::unique_ptr<VCFCache>> scoreReaders;
    std::vector<int32_t> libraryOfReadGroup;
    std::vector<std::string> libraryNames;
    std::vector<DedupLibraryCounters> counters;
    std::vector<LocusStat> histograms;
    std::string readNameOutput;  // with --output_dup_read_name
    std::vector<std::string> nameLists;
    std::vector<std::unique_ptr<ReadFilter>> readFilters;
    std::unique_ptr<ReadWriterAlgo> writer;
    std::unique_ptr<LocusCollector> collector;
    std::string metricsPath;
    std::string programCommandLine;

    // Adds the partial metrics files of sharded runs into the counters and
    // takes the library names from the first that lists any
    // (addPartialMetrics). Constructor of a merge run.
    void mergePartialMetrics(const std::vector<std::string>& paths);

private:
    // Creates the metrics file (moved into place by finish); RuntimeError
    // "Failed to open file %s for write, %s\n" when it cannot.
    void openMetrics();
    // Throws InvalidArgument naming both files when a score file was made
    // from another input (its scoreInfoInput line, ScoreInfo.h).
    void checkScoreFileInputs();
    // Throws InvalidArgument naming the file when a read-name list cannot be
    // opened or is no list of read names (a FASTA, a FASTQ, binary data).
    void checkNameLists() const;
    // Writes the metrics file (the partial form in a sharded traversal run).
    void writeMetrics();
    // Appends a shard's name part to the read-name output.
    void appendNames(const std::string& part);

    std::unique_ptr<MetricsTextFile> metrics_;
    std::unique_ptr<OutputFileGuard> nameGuard_;
    std::unique_ptr<IOHandle> nameText_;
    std::unique_ptr<StringMdbSet> nameSet_;
};

class Dedup::Engine : public Algo::Engine {
public:
    Engine(const DriverContext* context, Dedup* algo);
    ~Engine() override;

    void begin() override;
    void exec(uint32_t windowStart, uint32_t windowEnd) override;
    void exec_no_coor() override;
    std::unique_ptr<Algo::Result> result() override;
    // The reads starting in [lo, hi) (from the previous region's end in a
    // region's first call), by the algo's function.
    void processReads(uint32_t lo, uint32_t hi, const std::vector<Read*>& reads);

    std::unique_ptr<Algo::Engine> writerEngine;
    std::unique_ptr<Algo::Engine> collectorEngine;

private:
    friend class Dedup;
    int32_t library(const Read& read) const;
    bool passesFilters(Read* read);
    void writeRecord(const BamRecord& record);
    // Applies the read's mate fix to `record` and counts what changed.
    void applyMateFix(const Read& read, BamRecord& record);
    void markDuplicates(const WindowRange& range, const std::vector<Read*>& reads);
    void fixMates(const WindowRange& range, const std::vector<Read*>& reads);
    void markListedReads(const WindowRange& range, const std::vector<Read*>& reads);
    void writeNames(const std::set<std::string>& names);

    Dedup* dedup_;
    std::vector<DedupLibraryCounters> counters_;
    std::vector<LocusStat> histograms_;
    std::string namePart_;
    PartWriter nameFile_;  // this shard's names, open once it has one
    std::vector<Read*> reads_;
    std::set<const Read*> duplicates_;
    MateFixMap fixes_;
    MateInfoByVcf mateInfo_;
    std::vector<std::unique_ptr<VCFCache>> scoreReaders_;
    std::vector<std::unique_ptr<ReadFilter>> filters_;
    BamRecord record_;
};

class Dedup::Result : public Algo::Result {
public:
    std::unique_ptr<Algo::Result> writerResult;
    std::unique_ptr<Algo::Result> collectorResult;
    std::vector<DedupLibraryCounters> counters;
    std::vector<LocusStat> histograms;
    std::string namePart;
};
