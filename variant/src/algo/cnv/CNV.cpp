/*
 * Runs the copy number algorithm around a matrix of counts per target and sample, in three modes:
 * creating a panel of normals, writing coverage only, or calling against a panel. The constructor
 * parses and cross-checks the options, init() settles targets and samples and sizes the matrix,
 * and finish() writes the matrix and passes it on to panel creation or calling. Targets come from
 * an interval file, a coverage table or the panel, and samples from the reads, a coverage table or
 * both. Most output files collect in outputs_ and are kept together once the work has succeeded.
 */
#include "algo/cnv/CNV.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "algo/TextOutputFile.h"
#include "algo/cnv/panel/PanelDump.h"
#include "algo/cnv/panel/PanelFilters.h"
#include "algo/cnv/panel/PanelOfNormals.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reference/IntervalList.h"

namespace {

// The row of nulls ends the table. Each option is bound to a field in the constructor, except
// target and read_flag_mask, which the parse callback handles; a new option needs a binding there,
// or it falls into the callback's last branch.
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

// All three %s take the algorithm's name. The constructor formats this into a buffer of 1024
// bytes, and a longer text would be cut off there.
const char* const CNV_USAGE =
    "Usage for %s: Two algo modes: \n  1. Create Panel of Normal:\n      driver -r reference.fasta -i BAM_file1 "
    "[-i BAM_file2] [driver_options] \\\n         --algo %s [algo_options] --target target.bed \\\n         "
    "--create_pon output_PoN.h5\n  2. Call Copy Number Variant:\n      driver -r reference.fasta -i BAM_file1 "
    "[-i BAM_file2] [driver_options] \\\n         --algo %s [algo_options] --target target.bed \\\n         "
    "--pon input_pon.h5 output_vcall\n";

// A fixed name relative to the working directory, not derived from the output path as the other
// names in this file are.
const char* const PROCESSED_BED = "processed.bed";

// The widest target padding: a padded target beyond its contig is cut into
// pieces of the split size like any other, so the padding sets how many.
constexpr int32_t MAX_TARGET_PADDING = 1000000;
// The most permutations of the segmentation's test: the test's boundary
// table takes far more than the square of their number (20,000 take
// seconds, 40,000 minutes), whatever the data.
constexpr int32_t MAX_PERMUTATIONS = 20000;

// Why a panel file the HDF5 library refused cannot be opened.
std::string panelOpenFault(const std::string& path) {
    // The HDF5 format signature, looked for at the start of the file. The array has no terminating
    // zero, so it is compared by length.
    static const char SIGNATURE[8] = {'\x89', 'H', 'D', 'F', '\r', '\n', '\x1a', '\n'};
    char head[8] = {};
    FILE* in = fopen(path.c_str(), "rb");
    // A file that cannot be opened counts as zero bytes read and, like one shorter than the
    // signature, gets the second text.
    const size_t got = in ? fread(head, 1, sizeof head, in) : 0;
    if (in) fclose(in);
    if (got == sizeof head && memcmp(head, SIGNATURE, sizeof head) == 0) return "an HDF5 file cut short or damaged";
    return "not an HDF5 file";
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
    table.setFaultText(boundedNumberText);
    CnvOptions& o = options_;
    table.bind("target_padding", o.targetPadding, Range{0, MAX_TARGET_PADDING});
    // The range alone still lets 0 to 9 through; checkOptions() refuses those, which leaves -1 or
    // at least 10.
    table.bind("target_min_split", o.targetMinSplit, Range{-1, INT32_MAX});
    table.bind("num_eigen_samples", o.numEigenSamples);
    table.bind("nperm", o.nperm, Range{100, MAX_PERMUTATIONS});
    table.bind("min_target_per_segment", o.minTargetPerSegment, Range{2, 5});
    table.bind("kmax", o.kmax);
    table.bind("nmin", o.nmin);
    table.bind("undo_SD", o.undoSD, Range{1, INT32_MAX});
    table.bind("debug", o.debug);
    table.bind("min_median_target_percentile", o.minMedianTargetPercentile, RealRange{0, 100});
    table.bind("max_zero_sample_percentile", o.maxZeroSamplePercentile, RealRange{0, 100});
    table.bind("max_zero_target_percentile", o.maxZeroTargetPercentile, RealRange{0, 100});
    table.bind("outlier_median_sample_percentile", o.outlierMedianSamplePercentile, RealRange{0, 50});
    table.bind("truncate_percentile", o.truncatePercentile, RealRange{0, 49});
    table.bind("alpha", o.alpha);
    table.bind("trim", o.trim);
    table.bind("undo_prune", o.undoPrune);
    table.bind("outlier_cutoff", o.outlierCutoff);
    table.bind("neutral_threshold", o.neutralThreshold);
    table.bind("undo_splits", o.undoSplits, Choices<std::string>{{"prune", "prune"}, {"sdundo", "sdundo"}})
        .faultText([this](const OptionFault&) {
            return name() + ": undoSplits option can only be 'prune' or 'sdundo'.";
        });
    char usage[1024];
    snprintf(usage, sizeof usage, CNV_USAGE, name().c_str(), name().c_str(), name().c_str());
    // In help mode nothing is parsed and output_ stays empty, which outputFiles() takes as the
    // sign to list no files.
    if (showHelp(table, usage)) return;

    // Actions rather than values: target loads its interval file at once,
    // read_flag_mask edits the mask it was given.
    parseOptions(table, argc, argv, [&](const std::string& option, const char* value) {
        if (option == "target") {
            readsFile(value);
            targetPath_ = value;
            // A repeated --target replaces both the path and the list of the earlier one; the
            // lists are not merged.
            targetFile_ = std::make_unique<IntervalList>();
            if (!targetFile_->loadFile(value))
                throw InvalidArgument(errorMessage("%s: Failed to load file %s: %s\n", name().c_str(), value,
                                                   "not a readable interval file"));
        } else {  // read_flag_mask
            // Each use starts from the mask the previous one left, so repeated options add up in
            // command line order.
            options_.readFlagMask = parseReadFlagMask(options_.readFlagMask, value, FIXED_FLAG_BITS);
        }
    });
    // Must follow the parsing: it compares options with each other and reads the output argument
    // at optind, which the parsing moves past the options.
    checkOptions(argc, argv);
}

CNV::~CNV() = default;

// Checks the rules that span several options and derives output_, noReads_ and targetWeightsPath_,
// which the later stages rely on.
void CNV::checkOptions(int argc, char** argv) {
    const std::string& algo = name();
    // Widened to 64 bits because 4 * kmax can pass the int32 limit, as with kmax = 600,000,000.
    // The bound is strict: kmax = 25 refuses nmin = 100 and accepts 101.
    if (int64_t(options_.nmin) <= 4 * int64_t(options_.kmax))
        throw InvalidArgument(algo + ": nmin should be larger than 4 * kmax.");
    if (options_.targetMinSplit != -1 && options_.targetMinSplit <= 9)
        throw InvalidArgument(algo + ": Split size is too small to be feasible for CNV.");
    const bool hasTarget = targetFile_ != nullptr;
    // The targets have one source. A coverage table or a panel brings its own list, so --target
    // beside either is refused, and with neither of them it is required. A table and a panel may
    // come together; loadPanel() then compares their lists.
    if (!options_.coverage.empty() && hasTarget)
        throw InvalidArgument(algo + ": No need to specify --target when coverage file is specified.");
    if (!options_.pon.empty() && hasTarget)
        throw InvalidArgument(algo + ": No need to specify --target when Panel of Normal (PoN) file is specified.");
    if (options_.coverage.empty() && options_.pon.empty() && !hasTarget)
        throw InvalidArgument(algo + ": missing target file.");
    output_ = singleOutput(argc, argv, optind);
    if (!context()->reference) throw InvalidArgument(algo + ": missing reference");
    noReads_ = context()->readCache == nullptr;
    // Where the count table goes depends on the mode. Coverage alone writes it to the output path
    // itself; panel creation and calling need that path for their own result, so the table goes to
    // the path with .targetWeights added. With output "x" that is "x" or "x.targetWeights".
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
    // Without reads the counts can only come from a coverage table.
    if (noReads_ && options_.coverage.empty())
        throw InvalidArgument(algo +
                              ": You need to specify either the input BAM file(s) or input target weight file "
                              "(use --coverage algo option).");
    if (options_.debug) printSettings();
}

void CNV::printSettings() const {
    fprintf(stderr, "cmdline = %s.\n", context()->commandLine.c_str());
    // Empty when the targets come from a coverage table or a panel.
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

// Lists the paths a run will write, worked out from the options alone. The conditions and name
// endings have to stay in step with the code that writes the files, here and in the panel
// functions.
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
    // The same prefix as in loadPanel(), which does the dumping.
    if (options_.dumpPon && !options_.pon.empty())
        for (const std::string& path : panelDumpPaths(output_ + ".pon")) files.push_back({path, ""});
    return files;
}

// The order matters: the coverage table sets the targets the panel is compared with, the panel
// supplies them when there is no table, and prepareSamples() needs the final list to size the
// count matrix.
void CNV::init() {
    Algo::init();
    if (!options_.coverage.empty()) {
        try {
            coverageTable_ = readTargetCoverageTable(options_.coverage, 0);
        } catch (const Exception& e) {
            // Rethrown with the option's role and path, so the message tells which input file was
            // at fault.
            throw inputFileFault(name(), "coverage file", options_.coverage, e.what());
        }
        if (coverageTable_.matrix->rows == 0 || coverageTable_.matrix->cols == 0)
            throw inputFileFault(name(), "coverage file", options_.coverage, "Input target Covrerage cannot be empty.");
        targets_ = adoptTargets(coverageTable_.matrix->targets, options_.debug);
    }
    if (!options_.pon.empty()) loadPanel();
    prepareTargetList();
    prepareSamples();
    // Two samples are still too few and three pass. The test covers runs whose samples all come
    // from the reads.
    if (options_.createPon && options_.coverage.empty() && sampleNames_.size() <= 2)
        throw InvalidArgument(
            "ERROR: Need more than two samples to create a Panel of Normals. Recommend at least 40 samples.");
    // A coverage table's samples join the reads' ones at finish.
    const size_t tableSamples = !noReads_ && coverageTable_.matrix ? coverageTable_.matrix->sampleNames.size() : 0;
    // Without reads, prepareSamples() has already put the table's samples into sampleNames_, so
    // tableSamples is 0 to avoid counting them twice. A one-sample table alone gives 1 + 0 and
    // passes; together with one-sample reads it gives 1 + 1 and is refused.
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

void CNV::prepareTargetList() {
    // The file the targets come from, for the faults of the list.
    std::string role = "target file", path = targetPath_;
    if (!targetFile_) {
        role = options_.coverage.empty() ? "panel of normals file" : "coverage file";
        path = options_.coverage.empty() ? options_.pon : options_.coverage;
    }
    try {
        // Only an interval file is padded and split here. Targets from a coverage table or panel
        // were adopted earlier in init() and just go through the size checks below.
        if (targetFile_)
            targets_ =
                prepareTargets(*targetFile_, options_.targetPadding, options_.targetMinSplit, *context()->reference);
        if (targets_.size() == 0) throw InvalidArgument("Target file does not contain any valid entries.");
        if (targets_.size() < 5) throw InvalidArgument("Need more target probes for CNV calling.");
    } catch (const InvalidArgument& e) {
        // Catches the faults of prepareTargets() as well as the two size checks, and adds the file
        // the targets came from.
        throw inputFileFault(name(), role, path, e.what());
    }
    if (options_.debug) outputs_.push_back(writeProcessedBed(targets_.targetList, PROCESSED_BED));
}

// Loads the panel and reconciles its targets with those already known. A coverage table, if given,
// must have been read before.
void CNV::loadPanel() {
    try {
        // Handlers are tried in order, so InvalidArgument has to be caught ahead of the general
        // Exception to get the text from panelOpenFault().
        panel_ = std::make_unique<PanelOfNormals>(options_.pon);
    } catch (const InvalidArgument&) {
        // The library could not open it: say what the file is.
        throw inputFileFault(name(), "panel of normals file", options_.pon, panelOpenFault(options_.pon));
    } catch (const Exception& e) {
        throw inputFileFault(name(), "panel of normals file", options_.pon, e.what());
    }
    if (options_.dumpPon) {
        for (std::unique_ptr<TextOutputFile>& file : panel_->dump(output_ + ".pon"))
            outputs_.push_back(std::move(file));
    }
    // An empty list means no coverage table was read, so the panel's raw targets are adopted.
    // Otherwise the list came from such a table, since --target is refused beside --pon, and
    // coverageTable_.matrix can be dereferenced in the comparison.
    if (targets_.targetList.empty()) {
        targets_ = adoptTargets(panel_->rawTargets, options_.debug);
    } else if (!matchTargetLists(*coverageTable_.matrix, panel_->rawTargets, false, options_.debug)) {
        throw inputFileFault(name(), "panel of normals file", options_.pon,
                             "ERROR: Target list in Coverage file does not match that in the Panel of Normals.");
    }
}

// Chooses the matrix that countMatrix_ points to. The pointer owns nothing: the matrix belongs to
// coverageTable_ without reads and to ownCounts_ with them.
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
    // Columns follow the sorted names, while this vector follows the header's order. Header
    // samples T, N are sorted to N, T, so the vector becomes {1, 0}: the header's first sample
    // counts into column 1.
    for (const char* sample : header.samples) columnOfSample_.push_back(sampleIndex_.at(sample));
    // One row per target and one column per sample, so the target list must be final by now.
    ownCounts_ =
        std::make_unique<TargetWeightMatrix>(int32_t(targets_.targetList.size()), int32_t(sampleNames_.size()));
    ownCounts_->targets = targets_.targetList;
    for (const std::string& sample : sampleNames_) ownCounts_->sampleNames.push_back(sample.c_str());
    countMatrix_ = ownCounts_.get();
}

void CNV::finish() {
    if (!noReads_ && coverageTable_.matrix) {
        // The table's samples become further columns behind those of the reads. The rows
        // correspond because targets_ was adopted from this same table in init().
        appendColumns(*countMatrix_, *coverageTable_.matrix);
        for (const char* sample : coverageTable_.matrix->sampleNames) sampleNames_.emplace_back(sample);
    }
    // Written before columnFractions() and createPon() work on the matrix, so the file holds the
    // counts as collected.
    std::unique_ptr<TextOutputFile> table = writeTargetCoverageTable(*countMatrix_, targetWeightsPath_);
    if (options_.createPon) {
        table->keepAtOnce();  // the counts stay when the creation fails
        columnFractions(*countMatrix_);
        createPon();
    } else {
        outputs_.push_back(std::move(table));
        if (applyMode()) {
            // Calling works on a copy, which leaves the matrix behind countMatrix_ as it was; the
            // copy is freed at the end of this block.
            std::unique_ptr<TargetWeightMatrix> counts(countMatrix_->clone());
            applyPon(*counts);
        }
    }
    // Reached only when panel creation or calling has not thrown, so a failed run does not keep
    // the files waiting in outputs_.
    keepOutputs();
    qcMatrix_.reset();
    // Cleared before its owner goes, as ownCounts_ or coverageTable_ is about to free the matrix
    // it points to.
    countMatrix_ = nullptr;
    ownCounts_.reset();
    coverageTable_ = CoverageTable();
    panel_.reset();
}

void CNV::keepOutputs() {
    for (std::unique_ptr<TextOutputFile>& file : outputs_) file->keep();
    // Destroys the file objects once they are kept and empties the list, so a second call would
    // find nothing to do.
    outputs_.clear();
}
