#include "algo/cnv/CNV.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstring>

#include "algo/TextOutputFile.h"
#include "algo/cnv/PanelDump.h"
#include "algo/cnv/PanelFilters.h"
#include "algo/cnv/PanelOfNormals.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reference/IntervalList.h"

namespace {

const AlgoOption CNV_OPTIONS[] = {
    {"target", required_argument, 0, "Target file (Required)"},
    {"target_padding", required_argument, 0, "Target padding. Default 250 bps"},
    {"target_min_split", required_argument, 0,
     "Target minimum split size. Default 500 bps. Set to -1 to disable merge and split."},
    {"create_pon", no_argument, 0, "Create Panel of Normals from input BAMs"},
    {"create_coverage", no_argument, 0, nullptr},
    {"coverage", required_argument, 0, "Path to target coverage file."},
    {"pon", required_argument, 0, "Panel of Normals file"},
    {"min_median_target_percentile", required_argument, 0, nullptr},
    {"max_zero_sample_percentile", required_argument, 0, nullptr},
    {"max_zero_target_percentile", required_argument, 0, nullptr},
    {"outlier_median_sample_percentile", required_argument, 0, nullptr},
    {"truncate_percentile", required_argument, 0, nullptr},
    {"num_eigen_samples", required_argument, 0, nullptr},
    {"no_qc", no_argument, 0, nullptr},
    {"alpha", required_argument, 0, nullptr},
    {"nperm", required_argument, 0, nullptr},
    {"min_target_per_segment", required_argument, 0, nullptr},
    {"kmax", required_argument, 0, nullptr},
    {"nmin", required_argument, 0, nullptr},
    {"trim", required_argument, 0, nullptr},
    {"undo_splits", required_argument, 0, nullptr},
    {"undo_prune", required_argument, 0, nullptr},
    {"undo_SD", required_argument, 0, nullptr},
    {"outlier_cutoff", required_argument, 0, nullptr},
    {"neutral_threshold", required_argument, 0, nullptr},
    {"dump_pon", no_argument, 0, nullptr},
    {"debug", required_argument, 0, nullptr},
    {"read_flag_mask", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

const char* const CNV_USAGE =
    "Usage for %s: Two algo modes: \n  1. Create Panel of Normal:\n      driver -r reference.fasta -i BAM_file1 "
    "[-i BAM_file2] [driver_options] \\\n         --algo %s [algo_options] --target target.bed \\\n         "
    "--create_pon output_PoN.h5\n  2. Call Copy Number Variant:\n      driver -r reference.fasta -i BAM_file1 "
    "[-i BAM_file2] [driver_options] \\\n         --algo %s [algo_options] --target target.bed \\\n         "
    "--pon input_pon.h5 output_vcall\n";

const char* const PROCESSED_BED = "processed.bed";

// A whole-number option: its field and bounds (INT32_MIN / INT32_MAX open).
struct WholeRow {
    const char* name;
    int32_t CnvOptions::*field;
    int32_t low;
    int32_t high;
};
struct RealRow {
    const char* name;
    double CnvOptions::*field;
    double low;
    double high;
};

const WholeRow WHOLE_ROWS[] = {
    {"target_padding", &CnvOptions::targetPadding, 0, INT32_MAX},
    {"target_min_split", &CnvOptions::targetMinSplit, -1, INT32_MAX},
    {"num_eigen_samples", &CnvOptions::numEigenSamples, INT32_MIN, INT32_MAX},
    {"nperm", &CnvOptions::nperm, 100, INT32_MAX},
    {"min_target_per_segment", &CnvOptions::minTargetPerSegment, 2, 5},
    {"kmax", &CnvOptions::kmax, INT32_MIN, INT32_MAX},
    {"nmin", &CnvOptions::nmin, INT32_MIN, INT32_MAX},
    {"undo_SD", &CnvOptions::undoSD, 1, INT32_MAX},
    {"debug", &CnvOptions::debug, INT32_MIN, INT32_MAX},
};

const RealRow REAL_ROWS[] = {
    {"min_median_target_percentile", &CnvOptions::minMedianTargetPercentile, 0, 100},
    {"max_zero_sample_percentile", &CnvOptions::maxZeroSamplePercentile, 0, 100},
    {"max_zero_target_percentile", &CnvOptions::maxZeroTargetPercentile, 0, 100},
    {"outlier_median_sample_percentile", &CnvOptions::outlierMedianSamplePercentile, 0, 50},
    {"truncate_percentile", &CnvOptions::truncatePercentile, 0, 49},
    {"alpha", &CnvOptions::alpha, -DBL_MAX, DBL_MAX},
    {"trim", &CnvOptions::trim, -DBL_MAX, DBL_MAX},
    {"undo_prune", &CnvOptions::undoPrune, -DBL_MAX, DBL_MAX},
    {"outlier_cutoff", &CnvOptions::outlierCutoff, -DBL_MAX, DBL_MAX},
    {"neutral_threshold", &CnvOptions::neutralThreshold, -DBL_MAX, DBL_MAX},
};

// The text of a number refused by a bounded parser with `status`.
std::string refusal(const std::string& algo, const char* option, const char* value, int status, bool bounded,
                    const std::string& range) {
    if (status != ERANGE) return errorMessage("%s: Invalid %s value %s.\n", algo.c_str(), option, value);
    if (!bounded) return errorMessage("%s: %s value %s is out of range.\n", algo.c_str(), option, value);
    return errorMessage("%s: %s value %s is %s.\n", algo.c_str(), option, value, range.c_str());
}

}  // namespace

CNV::CNV(const DriverContext* context, int argc, char** argv) : Algo(context, argv[0]) {
    AlgoOptionTable table;
    table.addTable(CNV_OPTIONS);
    table.setUnknownOptionText("invalid option");
    table.bind("create_pon", options_.createPon);
    table.bind("create_coverage", options_.createCoverage);
    table.bind("coverage", options_.coverage).input();
    table.bind("pon", options_.pon).input();
    table.bind("no_qc", options_.noQc);
    table.bind("dump_pon", options_.dumpPon);
    char usage[1024];
    snprintf(usage, sizeof usage, CNV_USAGE, name().c_str(), name().c_str(), name().c_str());
    if (showHelp(table, usage)) return;

    parseOptions(table, argc, argv, [&](const std::string& option, const char* value) {
        if (option == "target") {
            readsFile(value);
            targetPath_ = value;
            targetFile_ = std::make_unique<IntervalList>();
            if (!targetFile_->loadFile(value))
                throw InvalidArgument(errorMessage("%s: Failed to load file %s: %s\n", name().c_str(), value,
                                                   "not a readable interval file"));
        } else if (option == "undo_splits") {
            if (strcmp(value, "prune") != 0 && strcmp(value, "sdundo") != 0)
                throw InvalidArgument(name() + ": undoSplits option can only be 'prune' or 'sdundo'.");
            options_.undoSplits = value;
        } else if (option == "read_flag_mask") {
            options_.readFlagMask = parseReadFlagMask(options_.readFlagMask, value, FIXED_FLAG_BITS);
        } else {
            parseNumber(option, value);
        }
    });
    checkOptions(argc, argv);
}

CNV::~CNV() = default;

void CNV::parseNumber(const std::string& option, const char* value) {
    for (const WholeRow& row : WHOLE_ROWS) {
        if (option != row.name) continue;
        const bool bounded = row.low != INT32_MIN || row.high != INT32_MAX;
        const int status = parseIntInRange(value, options_.*row.field, row.low, row.high);
        if (status != 0)
            throw InvalidArgument(
                refusal(name(), row.name, value, status, bounded, describeIntRange(row.low, row.high)));
        return;
    }
    for (const RealRow& row : REAL_ROWS) {
        if (option != row.name) continue;
        const bool bounded = row.low != -DBL_MAX || row.high != DBL_MAX;
        const int status = parseDoubleInRange(value, options_.*row.field, row.low, row.high);
        if (status != 0)
            throw InvalidArgument(
                refusal(name(), row.name, value, status, bounded, describeDoubleRange(row.low, row.high)));
        return;
    }
}

void CNV::checkOptions(int argc, char** argv) {
    const std::string& algo = name();
    if (options_.nmin <= 4 * options_.kmax) throw InvalidArgument(algo + ": nmin should be larger than 4 * kmax.");
    if (options_.targetMinSplit != -1 && options_.targetMinSplit <= 9)
        throw InvalidArgument(algo + ": Split size is too small to be feasible for CNV.");
    const bool hasTarget = targetFile_ != nullptr;
    if (!options_.coverage.empty() && hasTarget)
        throw InvalidArgument(algo + ": No need to specify --target when coverage file is specified.");
    if (!options_.pon.empty() && hasTarget)
        throw InvalidArgument(algo + ": No need to specify --target when Panel of Normal (PoN) file is specified.");
    if (options_.coverage.empty() && options_.pon.empty() && !hasTarget)
        throw InvalidArgument(algo + ": missing target file.");
    output_ = singleOutput(argc, argv, optind);
    if (!context()->reference) throw InvalidArgument(algo + ": missing reference");
    noReads_ = context()->readCache == nullptr;
    if (options_.createPon) {
        if (!options_.pon.empty())
            throw InvalidArgument(algo + ": You should not define input Panel of Normals(PoN) file to create PoN.");
        targetWeightsPath_ = output_ + ".targetWeights";
    } else if (!options_.createCoverage) {
        if (options_.pon.empty())
            throw InvalidArgument(algo +
                                  ": You need to define the file of Panel of Normals to run CNV, or use "
                                  "--create_pon option to create Panel of Normals.");
        targetWeightsPath_ = output_ + ".targetWeights";
    } else {
        targetWeightsPath_ = output_;
    }
    if (noReads_ && options_.coverage.empty())
        throw InvalidArgument(algo +
                              ": You need to specify either the input BAM file(s) or input target weight file "
                              "(use --coverage algo option).");
    if (options_.debug) printSettings();
}

void CNV::printSettings() const {
    fprintf(stderr, "cmdline = %s.\n", context()->commandLine.c_str());
    fprintf(stderr, "target = %s.\n", targetPath_.c_str());
    fprintf(stderr, "padding = %d.\n", options_.targetPadding);
    fprintf(stderr, "split size = %d.\n", options_.targetMinSplit);
    fprintf(stderr, "createPON = %s.\n", options_.createPon ? "True" : "False");
    fprintf(stderr, "pon = %s.\n", options_.pon.c_str());
    fprintf(stderr, "minTargetMedianPercentile = %g.\n", options_.minMedianTargetPercentile);
    fprintf(stderr, "max_zero_percentile_by_sample = %g.\n", options_.maxZeroSamplePercentile);
    fprintf(stderr, "max_Zero_percentile_by_target = %g.\n", options_.maxZeroTargetPercentile);
    fprintf(stderr, "outlier_sample_median_percentile = %g.\n", options_.outlierMedianSamplePercentile);
    fprintf(stderr, "truncate_percentile = %g.\n", options_.truncatePercentile);
    fprintf(stderr, "numEigenSamples = %d.\n", options_.numEigenSamples);
    fprintf(stderr, "output file = %s.\n", output_.c_str());
    fprintf(stderr, "targetWeights = %s.\n", targetWeightsPath_.c_str());
}

std::vector<AlgoOutputFile> CNV::outputFiles() const {
    std::vector<AlgoOutputFile> files;
    if (output_.empty()) return files;  // help mode
    files.push_back({targetWeightsPath_, ""});
    if (options_.debug) files.push_back({PROCESSED_BED, ""});
    if (options_.createPon) {
        if (output_ != targetWeightsPath_) files.push_back({output_, ""});  // with create_coverage: one file
        if (options_.debug)
            for (const std::string& path : panelCreationDebugPaths()) files.push_back({path, ""});
    }
    if (applyMode()) {
        files.push_back({output_ + ".tn.tsv", ""});
        files.push_back({output_, ""});
        if (options_.debug) {
            for (const char* ending : {"fnt.txt", ".betaHats.txt", ".preTangent.txt"})
                files.push_back({output_ + ending, ""});
        }
    }
    if (options_.dumpPon && !options_.pon.empty())
        for (const std::string& path : panelDumpPaths(output_ + ".pon")) files.push_back({path, ""});
    return files;
}

void CNV::init() {
    Algo::init();
    if (!options_.coverage.empty()) {
        coverageTable_ = readTargetCoverageTable(options_.coverage, 0);
        if (coverageTable_.matrix->rows == 0 || coverageTable_.matrix->cols == 0)
            throw InvalidArgument("Input target Covrerage cannot be empty.");
        targets_ = adoptTargets(coverageTable_.matrix->targets, options_.debug);
    }
    if (!options_.pon.empty()) loadPanel();
    if (targetFile_)
        targets_ = prepareTargets(*targetFile_, options_.targetPadding, options_.targetMinSplit, *context()->reference);
    if (options_.debug) outputs_.push_back(writeProcessedBed(targets_.targetList, PROCESSED_BED));
    if (targets_.size() == 0) throw InvalidArgument("Target file does not contain any valid entries.");
    if (targets_.size() < 5) throw InvalidArgument("Need more target probes for CNV calling.");
    prepareSamples();
    if (options_.createPon && options_.coverage.empty() && sampleNames_.size() <= 2)
        throw InvalidArgument(
            "ERROR: Need more than two samples to create a Panel of Normals. Recommend at least 40 samples.");
    // A coverage table's samples join the reads' ones at finish.
    const size_t tableSamples = !noReads_ && coverageTable_.matrix ? coverageTable_.matrix->sampleNames.size() : 0;
    if (!options_.createPon && !options_.createCoverage && sampleNames_.size() + tableSamples > 1)
        throw InvalidArgument("ERROR: Only a single-sample BAM file is supported for CNV call.");
    if (!noReads_) {
        fprintf(stderr, "Sample list (total %zu):\n", sampleNames_.size());
        if (options_.debug) {
            for (size_t i = 0; i < sampleNames_.size(); ++i)
                fprintf(stderr, "%zu. %s\n", i + 1, sampleNames_[i].c_str());
        }
    }
    fprintf(stderr, "Target list (total %zu).\n", targets_.size());
}

void CNV::loadPanel() {
    panel_ = std::make_unique<PanelOfNormals>(options_.pon);
    if (options_.dumpPon) {
        for (std::unique_ptr<TextOutputFile>& file : panel_->dump(output_ + ".pon"))
            outputs_.push_back(std::move(file));
    }
    if (targets_.targetList.empty()) {
        targets_ = adoptTargets(panel_->rawTargets, options_.debug);
    } else if (!matchTargetLists(*coverageTable_.matrix, panel_->rawTargets, false, options_.debug)) {
        throw InvalidArgument("ERROR: Target list in Coverage file does not match that in the Panel of Normals.");
    }
}

void CNV::prepareSamples() {
    if (noReads_) {
        countMatrix_ = coverageTable_.matrix.get();
        for (const char* sample : countMatrix_->sampleNames) sampleNames_.emplace_back(sample);
        return;
    }
    const BAMHeader& header = *context()->readCache->header;
    for (const char* sample : header.samples) sampleNames_.emplace_back(sample);
    std::sort(sampleNames_.begin(), sampleNames_.end());
    for (size_t i = 0; i < sampleNames_.size(); ++i) sampleIndex_[sampleNames_[i]] = int32_t(i);
    for (const char* sample : header.samples) columnOfSample_.push_back(sampleIndex_.at(sample));
    ownCounts_ =
        std::make_unique<TargetWeightMatrix>(int32_t(targets_.targetList.size()), int32_t(sampleNames_.size()));
    ownCounts_->targets = targets_.targetList;
    for (const std::string& sample : sampleNames_) ownCounts_->sampleNames.push_back(sample.c_str());
    countMatrix_ = ownCounts_.get();
}

void CNV::finish() {
    if (!noReads_ && coverageTable_.matrix) {
        appendColumns(*countMatrix_, *coverageTable_.matrix);
        for (const char* sample : coverageTable_.matrix->sampleNames) sampleNames_.emplace_back(sample);
    }
    std::unique_ptr<TextOutputFile> table = writeTargetCoverageTable(*countMatrix_, targetWeightsPath_);
    if (options_.createPon) {
        table->keepAtOnce();  // the counts stay when the creation fails
        columnFractions(*countMatrix_);
        createPon();
    } else {
        outputs_.push_back(std::move(table));
        if (applyMode()) {
            std::unique_ptr<TargetWeightMatrix> counts(countMatrix_->clone());
            applyPon(*counts);
        }
    }
    keepOutputs();
    qcMatrix_.reset();
    countMatrix_ = nullptr;
    ownCounts_.reset();
    coverageTable_ = CoverageTable();
    panel_.reset();
}

void CNV::keepOutputs() {
    for (std::unique_ptr<TextOutputFile>& file : outputs_) file->keep();
    outputs_.clear();
}
