// CNV: the copy-number algo for capture sequencing. One traversal counts,
// per capture target and sample, the reads overlapping the target (the
// engine, CnvEngine.cpp); finish writes the counts as a target coverage
// table (coverage mode). Counts may also come from an earlier table
// (`coverage`), without reads, and the targets from a panel of normals
// (`pon` with `create_coverage`), which `dump_pon` writes out as text. With
// `create_pon` finish also builds a panel of normals from the counts
// (CNVCreatePon.cpp) and writes it to the output path. With `pon` finish
// normalises the sample against the panel, segments it and writes its
// tangent-normalised table and its CNV segment file (CNVApplyPon.cpp).
// Traversal mode only.
//
// Errors: option and input faults are InvalidArgument, file faults
// RuntimeError; nothing is caught here. Every output is moved into place
// together when the run ends, so a failed run leaves none; only the count
// table of a panel creation is moved into place before the panel is built,
// so a failed creation leaves the table and no panel.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/cnv/targets/CoverageTable.h"
#include "algo/cnv/targets/TargetList.h"

class IntervalList;
class PanelOfNormals;
struct TangentNormalization;
class TextOutputFile;

// The option values of CNV.
struct CnvOptions {
    int32_t targetPadding = 250;
    int32_t targetMinSplit = 500;
    bool createPon = false;
    bool createCoverage = false;
    std::string coverage;
    std::string pon;
    double minMedianTargetPercentile = 25;
    double maxZeroSamplePercentile = 2;
    double maxZeroTargetPercentile = 5;
    double outlierMedianSamplePercentile = 2.5;
    double truncatePercentile = 0.1;
    int32_t numEigenSamples = -1;
    bool noQc = false;
    double alpha = 0.01;
    int32_t nperm = 10000;
    int32_t minTargetPerSegment = 2;
    int32_t kmax = 25;
    int32_t nmin = 200;
    double trim = 0.025;
    std::string undoSplits;
    double undoPrune = 0.05;
    int32_t undoSD = 3;
    double outlierCutoff = 0.1;
    double neutralThreshold = 2;
    bool dumpPon = false;
    int32_t debug = 0;
    // Unmapped, QC failure, duplicate, Malformed, N CIGAR operation.
    uint32_t readFlagMask = 0x220604;
};

class CNV : public Algo {
public:
    class Engine;
    class Result;

    // The bits of the read flag mask the user cannot clear (all but duplicate).
    static constexpr uint32_t FIXED_FLAG_BITS = 0x220204;
    // A window whose next target starts more than this many bases after it
    // fetches no reads.
    static constexpr int64_t TARGET_LOOKAHEAD = 1000;

    // Parses and checks the options (help mode: prints the usage).
    CNV(const DriverContext* context, int argc, char** argv);
    ~CNV() override;

    void init() override;
    void finish() override;
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    std::vector<AlgoOutputFile> outputFiles() const override;

    // Read by the engines during the traversal (fixed after init).
    const CnvOptions& options() const { return options_; }
    bool noReads() const { return noReads_; }
    const CnvTargets& targets() const { return targets_; }
    const std::map<std::string, int32_t>& sampleIndex() const { return sampleIndex_; }
    // The column of each sample of the merged header (by its sampleIndex).
    const std::vector<int32_t>& columnOfSample() const { return columnOfSample_; }
    size_t sampleCount() const { return sampleNames_.size(); }
    // The count matrix (after init): targets by samples.
    const TargetWeightMatrix* countMatrix() const { return countMatrix_; }

private:
    bool applyMode() const { return !options_.createPon && !options_.createCoverage; }
    void checkOptions(int argc, char** argv);
    void printSettings() const;
    // The targets of the target file (padded and split) or of the table or
    // panel they came from; faults name that file.
    void prepareTargetList();
    void loadPanel();
    void prepareSamples();
    // The mode's outputs, written and finished, moved into place together.
    void keepOutputs();
    // Panel creation from the count matrix (already fractions): the median
    // normalisation, the quality-control pass (unless `no_qc`) and the
    // final panel, written to the output path.
    void createPon();
    // Drops the samples whose coverage, normalised against a provisional
    // panel, still shifts on a contig.
    void runQualityControl(int32_t numEigen, const std::vector<double>& factors);
    // A clone of the counts reduced to `panel`'s targets, normalised against it.
    std::unique_ptr<TangentNormalization> normalizeCounts(const PanelOfNormals& panel) const;
    // Sets what the panel takes from the creation: counts, log-normals,
    // factors and the full target list.
    void setPanelInputs(PanelOfNormals& panel, const std::vector<double>& factors) const;
    // Panel application to `matrix` (raw counts, targets by samples): the
    // panel's targets and factors, tangent normalisation, segmentation and
    // calls; the ".tn.tsv" table and the segment file join the outputs.
    void applyPon(TargetWeightMatrix& matrix);
    // The debug files of a panel creation under the output path.
    std::vector<std::string> panelCreationDebugPaths() const;

    CnvOptions options_;
    std::string output_;
    std::string targetWeightsPath_;
    std::string targetPath_;
    std::unique_ptr<IntervalList> targetFile_;
    bool noReads_ = false;

    CnvTargets targets_;
    std::deque<std::string> sampleNames_;  // a deque: the matrix points at the names
    std::map<std::string, int32_t> sampleIndex_;
    std::vector<int32_t> columnOfSample_;
    std::unique_ptr<TargetWeightMatrix> ownCounts_;  // counts from reads
    CoverageTable coverageTable_;                    // the `coverage` table
    std::unique_ptr<PanelOfNormals> panel_;          // the `pon` panel; owns its targets
    TargetWeightMatrix* countMatrix_ = nullptr;      // ownCounts_, or the table's matrix without reads
    std::unique_ptr<TargetWeightMatrix> qcMatrix_;   // the panel's log-normalised counts
    std::vector<std::unique_ptr<TextOutputFile>> outputs_;
};
