// DNAModelTrain: trains the two tree models (SNP and INDEL) of a variant
// model file from a germline caller's VCFs.
//
// Three ways to run, by the driver's mode: help (usage), non-traversal
// (packaging: the constructor writes a model file from a parameter file and
// two model texts) and traversal. In a traversal the constructor reads the
// feature lists, the hyper-parameters and the model stencil and checks the
// training and truth VCFs; init opens the twelve feature matrix files; every
// engine labels the records of its windows, against the paired truth VCF
// (FORMAT BD and GT of its two samples) or from INFO LABEL, and writes one
// row per labelled record to twelve part files per shard, which merge
// appends to the matrix files in genomic order; finish trains the models on
// the matrices, writes the model file and removes the matrices (out_mat 0),
// keeps them beside it (out_mat 2) or keeps only them (out_mat 1).
//
// Errors are exceptions thrown with the algo's name in front; problems of
// the input files are first reported one line each on standard error, then
// the constructor fails once with ": Invalid input files".
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/TempFile.h"
#include "algo/vmodel/apply/ModelBundle.h"
#include "algo/vmodel/features/DNAModelData.h"
#include "algo/vmodel/features/RecordFeatures.h"
#include "algo/vmodel/train/ModelTraining.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

class TextOutputFile;

// The matrix files: type (SNP, INDEL) x split (train, valid, test) x kind
// (rows, weights), in this order of opening, appending and removal.
constexpr int MATRIX_FILES = 12;
extern const char* const MATRIX_TYPE_SUFFIXES[2];   // ".SNP", ".INDEL"
extern const char* const MATRIX_SPLIT_SUFFIXES[3];  // ".train", ".valid", ".test"
// The names of the twelve files on `base`: base + type + split, then that
// + ".weight".
std::array<std::string, MATRIX_FILES> matrixFileNames(const std::string& base);

// Adds one to ac[i] for every allele index i of the genotype text ("0/1",
// "1|1"; '.' alleles add nothing). False, with `ac` partly counted, when an
// index is not a number or lies beyond `ac`.
[[nodiscard]] bool countGenotypeAlleles(const std::string& genotype, std::vector<int32_t>& ac);

// Whether the truth ALT `truthAlt` over REF `truthRef` and the call ALT
// `callAlt` over REF `callRef`, both starting at one position, are the same
// change (the same length change, and the longer ALT's extra bases are the
// other's REF bases beyond it): "AT">"GT" equals "A">"G".
bool allelesEquivalent(const std::string& truthRef, const std::string& truthAlt, const std::string& callRef,
                       const std::string& callAlt);

class DNAModelTrain : public Algo {
public:
    class Engine;
    class Result;

    // Parses the options and, by mode, prints the usage, packages a model
    // file or reads and checks every input of a training run. Throws
    // InvalidArgument for options and input files, RuntimeError for the
    // parameter, hyper-parameter and stencil files. Main thread.
    DNAModelTrain(const DriverContext* context, int argc, char** argv);
    ~DNAModelTrain() override;

    // Adds the non-traversal mode and checks the run's; in a traversal opens
    // the twelve matrix files (InvalidArgument ": failed to create output
    // file <name>: <error>").
    void init() override;
    // Closes the matrix files (RuntimeError ": Failed to close file ..."),
    // reports the records that gave no row, trains and saves the model and
    // removes or keeps the matrices by out_mat.
    void finish() override;
    // Appends the shard's twelve part files to the matrix files and removes
    // them; merge thread.
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    std::vector<AlgoOutputFile> outputFiles() const override;

    // Options.
    std::vector<std::string> truthPaths;
    std::vector<std::string> vcfPaths;
    std::vector<float> weights;
    std::string paramPath, modelPath, hyperParamPath;
    HyperParamMap snpHyperParams, indelHyperParams;
    std::string holdout;
    std::string outputPath;
    int32_t outMat = 0;

    // Inputs, read-only during the traversal.
    std::vector<std::unique_ptr<VCFCache>> truthReaders;
    std::vector<std::unique_ptr<VCFCache>> trainingReaders;
    std::vector<VCFHeader> truthHeaders;
    std::vector<VCFHeader> trainingHeaders;
    std::vector<int32_t> dbFlags;
    SnpEncoders snpEncoders;
    IndelEncoders indelEncoders;
    std::vector<std::string> snpFeatures, indelFeatures;
    std::vector<int32_t> snpCategorical, indelCategorical;
    bool rpa0 = false;  // indelFeatures names RPA_0: two-ALT indels also give their mirrored row
    ModelBundle bundle;

private:
    // Value of one option the table does not bind.
    void takeOption(const std::string& option, const char* value);
    // The traversal's checks, in order; reports, then throws.
    void readTrainingInputs();
    void readFeatureLists();
    // One training VCF: its reader, header and ploidy, with its reports.
    void checkTrainingVcf(size_t index, int32_t& runPloidy, std::vector<std::string>& reports);
    void checkTruthVcfs(std::vector<std::string>& reports);
    void checkModelIds(std::vector<std::string>& reports) const;
    // One problem of the input files: a line on standard error, kept for
    // the failure after all checks.
    void reportInput(const std::string& text, std::vector<std::string>& reports) const;
    void removeMatrices();

    std::string matrixBase_;
    bool baseIsScratch_ = false;  // matrixBase_ is a file of the run directory
    std::array<std::string, MATRIX_FILES> matrixNames_;
    std::array<std::unique_ptr<TextOutputFile>, MATRIX_FILES> matrixFiles_;
    // Per training VCF: records in the windows that gave no row because a
    // genotype, label or ALT count was out of range (summed by merge).
    std::vector<int64_t> skipped_;
};

// The per-worker part: reader copies, the shard's twelve part files and the
// window's records.
class DNAModelTrain::Engine : public Algo::Engine {
public:
    // Records this far on either side of a window are its neighbourhood.
    static constexpr uint32_t CONTEXT = 1000;

    Engine(const DriverContext* context, DNAModelTrain* algo);
    ~Engine() override;

    // The shard's part base and twelve part files; throws RuntimeError
    // ": failed to create output file <name>: <error>".
    void begin() override;
    void exec(uint32_t windowStart, uint32_t windowEnd) override;
    // Closes the part files (RuntimeError ": Failed to close file ...").
    std::unique_ptr<Algo::Result> result() override;

private:
    // A truth (tag 0) or training (tag 1) event of the pair being labelled.
    struct Entry {
        int32_t tag;
        VCFCache::Event* event;
    };

    void labelFromCalls(size_t vcf, uint32_t lo, uint32_t hi, uint32_t windowStart, uint32_t windowEnd);
    void labelFromTruth(size_t vcf, uint32_t lo, uint32_t hi, uint32_t windowStart, uint32_t windowEnd);
    // Labels the training event against the pending truth events and
    // appends its record (two with a mirrored row).
    void labelRecord(size_t vcf, const VCFCache::Event& event, bool inWindow);
    // Neighbourhood values, then the rows of the records inside the window.
    void finishList(size_t vcf, uint32_t windowStart, uint32_t windowEnd);
    // Queues the rows of the records inside the window; flushWindowRows
    // writes the window's rows of every training VCF in position order, so
    // the matrices do not depend on how the genome is cut into windows.
    void writeTrainingRows(uint32_t windowStart, uint32_t windowEnd, float weight);
    void flushWindowRows();
    void closeParts();

    struct QueuedRow {
        int32_t pos;
        int matrix;  // the feature file; its weight file is matrix + 1
        std::string row;
        std::string weight;
    };

    DNAModelTrain& owner;
    std::vector<std::unique_ptr<VCFCache>> truthReaders;
    std::vector<std::unique_ptr<VCFCache>> trainingReaders;
    std::vector<std::string> snpNames, indelNames;  // the model lists (copies: an empty one is filled)
    std::string partBase;
    std::array<std::string, MATRIX_FILES> partNames;
    std::array<PartWriter, MATRIX_FILES> parts;
    std::vector<int64_t> skipped;  // this shard's, per training VCF

    std::vector<RecordFeatures> records;
    std::vector<QueuedRow> windowRows;
    std::vector<VCFCache::Event*> events;
    std::vector<Entry> entries;
    std::vector<const VCFCache::Event*> pending;
    VCFRecord call, truth;
    std::vector<int32_t> ac, tac;
};

class DNAModelTrain::Result : public Algo::Result {
public:
    std::string partBase;
    std::array<std::string, MATRIX_FILES> partNames;
    std::vector<int64_t> skipped;
};
