// DNAModelApply: applies a variant model (a model file of DNAModelTrain) to
// a germline caller's VCF. Every record gets INFO ML_PROB, the records the
// model rejects FILTER MLrejected, and the first sample's GT is replaced
// where the model calls another genotype. init reads the input header,
// loads and checks the two tree models and opens the output; each engine
// featurises the records of its windows (with 1000 bases of context on each
// side), predicts them in one batch per model and window and writes them
// to its part file, which merge appends to the output in genomic order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/vmodel/apply/ModelVerdict.h"
#include "algo/vmodel/features/DNAModelData.h"
#include "algo/vmodel/features/RecordFeatures.h"
#include "readdata/reference/Contig.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"
#include "readdata/vcf/VCFWriter.h"

class GbdtModel;
class SharedPart;

// The FILTER id of rejected records.
extern const std::string ML_REJECTED_FILTER;

class DNAModelApply : public Algo {
public:
    class Engine;
    class Result;

    // What init loads; read-only during the traversal, shared by all
    // engines without locks (a parsed model is immutable).
    struct ModelData {
        ModelData();
        ~ModelData();
        ModelData(const ModelData&) = delete;
        ModelData& operator=(const ModelData&) = delete;

        std::string modelId;
        SnpEncoders snpEncoders;
        IndelEncoders indelEncoders;
        std::unique_ptr<GbdtModel> snpModel;
        std::unique_ptr<GbdtModel> indelModel;
        std::vector<std::string> snpFeatures;
        std::vector<std::string> indelFeatures;
        int32_t dbPresent = 0;      // the input header defines INFO DB
        bool mirrorIndels = false;  // indelFeatures names RPA_0
        int32_t ploidy = 0;         // of the first record; 0 when the input has none
    };

    // Parses the options, opens the input VCF and loads and checks the model
    // against it; throws InvalidArgument on every option fault, RuntimeError
    // for the model file and its models, InvalidArgument for an input that
    // does not fit the model (help mode: prints the usage and returns).
    DNAModelApply(const DriverContext* context, int argc, char** argv);
    ~DNAModelApply() override;

    // Adds the header lines and opens the output with its header. Traversal
    // mode only. The input and the model were read and checked by the
    // constructor, so a wrong model file is refused before the run starts.
    void init() override;
    // Closes the output with its index.
    void finish() override;
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    std::vector<AlgoOutputFile> outputFiles() const override;

    std::string vcfPath;
    std::string outputPath;
    std::string modelPath;
    VCFHeader header;
    std::unique_ptr<VCFCache> reader;
    std::unique_ptr<VCFWriter> writer;
    std::string commandLine;
    ModelData modelData;
    std::vector<Contig> contigs;

private:
    // The input's header and first record, then the model (construction).
    void readInputAndModel();
    // The model file into modelData, after the input header is read.
    void loadModel();
    // The ploidy of the first data line's first sample, checked.
    void takePloidy(const VCFCache::Event& first);
    void extendHeader();
};

// The per-worker part: its own reader copy and writer clone, a part file
// shared by the shards of the worker, and the window's working data.
class DNAModelApply::Engine : public Algo::Engine {
public:
    // Part size at which the next shard starts a new part file.
    static constexpr int64_t PART_BYTES = int64_t{64} << 20;
    // Records this far on either side of a window enter its neighbourhood.
    static constexpr uint32_t CONTEXT = 1000;

    Engine(const DriverContext* context, DNAModelApply* algo);
    ~Engine() override;

    void begin() override;
    void exec(uint32_t start, uint32_t end) override;
    std::unique_ptr<Algo::Result> result() override;

private:
    // One model's rows of a window: the matrix, each row's record slot
    // (twice the record's index, plus 1 for a mirrored row) and the
    // predictions.
    struct Batch {
        std::vector<double> matrix;
        std::vector<uint32_t> keys;
        std::vector<double> probabilities;
        void clear() {
            matrix.clear();
            keys.clear();
        }
    };

    // The feature records of the window and its context, into `features`.
    void collectFeatures(uint32_t windowStart, uint32_t windowEnd);
    // The rows of the records inside the window, into the two batches.
    void buildRows(uint32_t windowStart, uint32_t windowEnd);
    // One batch through its model, decoded into `predictions`.
    void predict(const GbdtModel& model, Batch& batch);
    // The records inside the window, rewritten, to the part file.
    void emitRecords(uint32_t windowStart, uint32_t windowEnd);

    DNAModelApply& owner;
    const ModelData& data;
    std::unique_ptr<VCFCache> reader;
    std::unique_ptr<VCFWriter> writer;
    std::shared_ptr<SharedPart> part;
    std::string tempPath;
    // The model lists (engine copies: the row builder may fill an empty one).
    std::vector<std::string> snpNames, indelNames;

    std::vector<VCFCache::Event*> events;
    std::vector<VCFCache::Event*> featureEvents;  // the event of each feature record
    std::vector<RecordFeatures> features;
    VCFRecord scratch;
    Batch snpBatch, indelBatch;
    std::vector<ModelPrediction> predictions;  // by record slot
};

class DNAModelApply::Result : public Algo::Result, public VCFWriter::Result {
public:
    std::string tempPath;
    std::shared_ptr<SharedPart> part;  // the file goes with its last result
};
