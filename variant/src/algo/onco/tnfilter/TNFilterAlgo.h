// TNfilter: filters the calls of a tumor-normal caller. The constructor
// reads the options, opens the input VCF and its statistics file and
// builds the enabled somatic filters; init makes three learning passes over
// every record on the task pool (the filters and the allele-fraction model
// learn after the first two, the threshold is chosen after the third) and
// opens the output; the traversal's engines then judge each record once
// more and write it with its FILTER column and AS_FilterStatus; finish
// closes the output and writes the statistics file.
//
// Threads: constructor, init and finish on the main thread (init waits for
// its pool tasks); merge on the merge thread. The filters, the model and
// the strategy are only read during the traversal.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "algo/Algo.h"
#include "algo/onco/filter/TNFilter.h"
#include "algo/onco/filter/TNFilterRegistry.h"
#include "algo/onco/tnfilter/FilteringStats.h"
#include "algo/onco/tnfilter/KeptPredictions.h"
#include "readdata/reference/Contig.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"
#include "readdata/vcf/VCFWriter.h"

class SharedPart;
class SomaticClustering;
class ThresholdStrategy;
class VCFCache;
struct VcfEvent;

class TNFilterAlgo : public Algo {
public:
    class Engine;
    class Result;
    struct Chunk;

    // Learning passes 0 to LAST_PASS.
    static constexpr int LAST_PASS = 2;
    // Bases of one learning task, and of one window inside it.
    static constexpr uint32_t CHUNK_LENGTH = 1000000;
    static constexpr uint32_t WINDOW_LENGTH = 1000;

    // Throws InvalidArgument for option and input faults (texts start with
    // the algo name, except the contig mismatch); help mode prints the usage
    // and the filters with their options.
    TNFilterAlgo(const DriverContext* context, int argc, char** argv);
    ~TNFilterAlgo() override;

    // The mode check, the learning passes and the threshold, then the output
    // header and writer. A failing task's exception ends it.
    void init() override;
    // Closes the output and writes the statistics file.
    void finish() override;
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    // The output VCF, its index and the statistics file.
    std::vector<AlgoOutputFile> outputFiles() const override;

    // One learning task: the chunk on the engine of the calling pool thread.
    void worker(const Chunk& chunk);

private:
    // The algo's rows and every filter's, each bound: the filters' into
    // filterSettings_.
    void bindOptions(AlgoOptionTable& table);
    void parseArguments(AlgoOptionTable& table, int argc, char** argv);
    void printHelp() const;
    void openInput();
    // Throws InvalidArgument when the tumor or the (given) normal sample is
    // not a sample of the input VCF, naming it, the VCF and its samples.
    void checkSamples() const;
    void readInputStats();
    std::vector<Chunk> learningChunks() const;
    void runLearningPasses();
    // Slots and empty stores of the kept lists, one per chunk.
    void prepareKept();
    void writeStats();

    std::string commandLine_;
    std::string inputPath_;
    std::string outputPath_;
    std::string inputStatsPath_;
    std::string outputStatsPath_;
    std::string tumorSample_;
    std::string normalSample_;
    int strategyKind_ = 1;
    double fScoreBeta_ = 1.0;
    double maxFpRate_ = 0.05;
    double constantThreshold_ = 0.1;
    int debugProb_ = 0;
    bool debug_ = false;
    std::vector<std::string> enabled_;  // filter keys, key order
    std::map<std::string, std::unique_ptr<TNFilterSettings>> filterSettings_;  // key -> its options
    std::map<std::string, std::string> inputStats_;
    double callable_ = 0;

    VCFHeader header_;
    std::unique_ptr<VCFCache> reader_;
    std::unique_ptr<VCFWriter> writer_;
    std::vector<Contig> contigs_;
    std::map<std::string, int32_t> contigIndex_;
    std::vector<std::unique_ptr<TNFilter>> filters_;
    std::unique_ptr<SomaticClustering> clustering_;
    std::unique_ptr<ThresholdStrategy> strategy_;
    FilteringStats stats_;

    // Learning passes: per pool thread its context (with its own reference
    // handle) and its engine of the current pass.
    std::vector<DriverContext> threadContexts_;
    std::vector<std::unique_ptr<FAHandle>> threadReferences_;
    std::vector<GenomeRegion> contigRegions_;
    std::vector<std::unique_ptr<Engine>> learningEngines_;
    // The pass under way: 0 to LAST_PASS, then LAST_PASS + 1 for the output.
    int pass_ = 0;
    std::vector<Chunk> chunks_;
    // Per chunk, the lists kept from the passes (KeptPredictions.h); per
    // contig index, its chunks in order; per filter, its slot among the
    // filters of its kind (fixed prediction or not).
    std::vector<KeptRecords> kept_;
    std::vector<std::vector<size_t>> contigChunks_;
    std::vector<size_t> keptSlot_;

    friend class Engine;
};

// One task of the learning passes: the ranges of consecutive regions of one
// contig within CHUNK_LENGTH bases (a region longer than that is cut into
// chunks of its own), so that many small intervals cost what their records
// do rather than a task each.
struct TNFilterAlgo::Chunk {
    const char* contig = nullptr;
    uint32_t start = 0;  // of the first range
    uint32_t end = 0;    // of the last range
    // [start, end) of each range, in order, none overlapping.
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    int region = 0;   // of the first range
    int ordinal = 0;  // within that region
    int contigIndex = 0;
    size_t index = 0;  // among the learning chunks
};

// One shard's output: its range of the worker's part file with the contig
// index, and its statistics. The part goes with the last result cut from it.
class TNFilterAlgo::Result : public Algo::Result, public VCFWriter::Result {
public:
    std::string tempPath;
    std::shared_ptr<SharedPart> part;
    FilteringStats stats;
};

// A learning engine (no writer: its own filter clones, model and strategy
// copies, handed back to the algo when it is destroyed) or an output engine
// (a writer clone, the algo's filters, model and strategy).
//
// A window's records are parsed, judged, and learned from or written one
// after the other, on the thread of the chunk or the shard.
class TNFilterAlgo::Engine : public Algo::Engine {
public:
    // One record of the current window and what the filters made of it.
    struct Judged {
        VCFRecord record;
        TNFilterProbabilities probabilities;
        // The buffers of the previous record's lists: a kept list is read
        // into one rather than into a new buffer.
        std::vector<std::vector<double>> spareLists;
        std::vector<double> combined;
        TNFilterClassMaxima classMaxima;
        std::string line;  // the record's output text, with its verdict
        // A learning pass's tumor AD and TLOD for the model, read with the
        // filters' values; what reading them threw, rethrown where the model
        // takes them.
        std::vector<int> tumorAd;
        std::vector<double> tlod;
        std::exception_ptr valuesFailure;
        // An output engine: the record's INFO keys as read, in map order.
        std::vector<std::string> inputKeys;
    };

    // Part size at which an output engine's next shard starts a new part.
    static constexpr int64_t PART_BYTES = int64_t{64} << 20;

    Engine(const DriverContext* context, TNFilterAlgo* algo);
    ~Engine() override;

    void begin() override;
    // A learning engine's next chunk: the records kept of it by earlier
    // passes, where this pass keeps its own.
    void beginChunk(KeptRecords* kept) {
        chunkKept_ = kept;
        keptNext_ = 0;
    }
    // Judges the records whose POS lies in [start, end) of the current contig.
    void exec(uint32_t start, uint32_t end) override;
    // Null for a learning engine; else the shard's temporary VCF and stats.
    std::unique_ptr<Algo::Result> result() override;

    // The combined probability and the per-class maxima of each of `alts`
    // ALT alleles, from the filters' lists of `judged`.
    static void combine(size_t alts, Judged& judged);
    // Sets AS_FilterStatus and FILTER of `record` from `all`.
    void composeVerdict(VCFRecord& record, const TNFilterProbabilities& all) const;

private:
    bool learning() const { return !writer_; }
    // What earlier passes kept of a record: `records` and its index there
    // (checked against the record before use), or null.
    struct KeptAt {
        const KeptRecords* records = nullptr;
        size_t index = KeptRecords::NONE;
    };
    // Parses and judges one record into `judged`, taking the lists that
    // `kept` holds for it instead of predicting them.
    void judge(const VcfEvent& event, Judged& judged, std::string_view reference, int32_t referenceStart,
               const KeptAt& kept) const;
    // Where each of the window's `count` events is kept.
    void findKept(size_t count);
    // Whether what `kept` holds may stand for the record of `event`.
    bool keptApplies(const VcfEvent& event, const KeptAt& kept) const;
    // Whether the record of `event` takes the kept lists of the filters whose
    // prediction never changes.
    bool takesFixedLists(const VcfEvent& event, const KeptAt& kept) const;
    // Whether judging the window's `count` records may read its reference
    // bases.
    bool referenceNeeded(size_t count) const;
    // Appends what a pass keeps of the record of `event`, judged as `judged`.
    void keep(const VcfEvent& event, const Judged& judged, const KeptAt& kept);
    void keepLists(const Judged& judged, bool fixed, KeptLists& into);
    void learnFrom(const Judged& judged);
    void write(const Judged& judged);
    void printDebugHeader() const;
    void printDebugLines(const Judged& judged) const;
    void handBack();

    TNFilterAlgo& filterAlgo_;
    std::string outputPath_;
    // An output engine's part file, written shard after shard (a new one
    // once it passes PART_BYTES), and its path.
    std::shared_ptr<SharedPart> part_;
    std::string tempPath_;
    std::string contig_;
    std::unique_ptr<VCFCache> reader_;
    std::unique_ptr<VCFWriter> writer_;
    std::vector<std::unique_ptr<TNFilter>> ownFilters_;
    std::vector<const TNFilter*> filters_;
    std::unique_ptr<SomaticClustering> ownClustering_;
    std::unique_ptr<ThresholdStrategy> ownStrategy_;
    SomaticClustering* clustering_;
    ThresholdStrategy* strategy_;
    FilteringStats stats_;
    std::vector<VcfEvent*> events_;
    std::vector<char> referenceBuffer_;
    bool referenceHeld_ = false;  // the window's bases are in the buffer
    // The current record, its buffers reused from record to record.
    Judged judged_;
    std::vector<KeptAt> keptAt_;
    std::vector<const std::vector<double>*> keptLists_;
    // A learning engine: its chunk's kept records and the index of the next
    // record there; an output engine: the contig's index (-1: none kept).
    KeptRecords* chunkKept_ = nullptr;
    size_t keptNext_ = 0;
    int32_t contigIndex_ = -1;
};
