/*
 * Runs the tumor copy-number analysis that combines copy ratios with allele counts at het sites.
 * The constructor parses and checks the options, init loads the tangent-normal ratios, the CNV
 * segments and, without BAM input, the het sites, and finish does the modelling. There the sites
 * are segmented, joined with the CNV segments, merged and fitted, and the result tables are
 * written. Output files gather in outputs_ and are kept together at the very end, so an exception
 * on the way leaves none of them kept.
 */
#include "algo/cnv/tncnv/TNcnv.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "algo/TextOutputFile.h"
#include "algo/cnv/segment/Segments.h"
#include "algo/cnv/targets/TargetList.h"
#include "algo/cnv/tncnv/ACNVModeller.h"
#include "algo/cnv/tncnv/AcnvSegment.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "base/Timer.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/FAHandle.h"

namespace {

// Each name except tan_normal and read_flag_mask is bound to a field in the constructor. A new
// option needs an entry here and either a bind there or its own branch in parseOption, whose else
// branch treats whatever reaches it as a read flag mask.
const AlgoOption TNCNV_OPTIONS[] = {
    {"tumor_sample", required_argument, 0, "Tumor sample name"},
    {"normal_sample", required_argument, 0, "Normal sample name"},
    {"debug", required_argument, 0, nullptr},
    {"tan_normal", required_argument, 0, "Input tangent normal file for the tumor sample."},
    {"cnv", required_argument, 0, "Input CNV variant call result file for the tumor sample."},
    {"min_map_qual", required_argument, 0, "Minimum mapping quality (default: 30)"},
    {"min_base_qual", required_argument, 0, "Minimum base quality (default: 20)"},
    {"min_raw_reads", required_argument, 0, "Minimum number of reads at a locus (default: 15)"},
    {"pThresh", required_argument, 0,
     "p-value threshold for binomial test for heterozygous\nSNPs in the normal sample  (default: 0.05)"},
    {"no_merge_neutral", no_argument, 0, "Whether to merge neutral segments from the CNV result."},
    {"max_snp_iter", required_argument, 0, "Maximum number of iteration for SNP segmentation."},
    {"min_snp_width", required_argument, 0, "Mininum SNP segment width."},
    {"tumor_het", required_argument, 0, "Tumor pileup file."},
    {"num_copyratio_samples", required_argument, 0, "Number of copy ratio MCMC sampling iterations."},
    {"num_allelefraction_samples", required_argument, 0, "Number of allele fraction MCMC sampling iterations."},
    {"num_copyratio_burnin", required_argument, 0, "Number of copy ratio burn-ins to discard."},
    {"num_allelefraction_burnin", required_argument, 0, "Number of allele fraction burn-ins to discard."},
    {"copyratio_thresh", required_argument, 0,
     "Number of 95% credible interval widths to use for copy\nratio segment merging."},
    {"allelefraction_thresh", required_argument, 0,
     "Number of 95% credible interval widths to use for allele\nfraction segment merging."},
    {"segment_merging_iter", required_argument, 0, "Maximum number of similar segment merging iterations."},
    {"resample_after_iterations", required_argument, 0, "Number of iterations after which MCMC sampling is\nupdated."},
    {"read_flag_mask", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

const char* const TNCNV_USAGE =
    "Usage for %s: \n      driver -r reference.fasta -i input.bam [driver_options] \\\n         --algo %s "
    "[algo_options] output.tsv\n";

// The most draws of each Markov chain and the most iterations of the
// segmentation and merging loops: every kept draw holds a value per
// segment and a flag per target.
constexpr int32_t MAX_DRAWS = 10000;
constexpr int32_t MAX_ITERATIONS = 10000;

// The directory the run directory is made in: the debug files outlive the run.
std::string parentDirectory(const std::string& path) {
    // "/data/run1" gives "/data", "/run1" gives "/" and a bare "run1" gives ".".
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

TNcnv::TNcnv(const DriverContext* context, int argc, char** argv) : Algo(context, argv[0]) {
    AlgoOptionTable table;
    table.addTable(TNCNV_OPTIONS);
    table.setUnknownOptionText("invalid option");
    table.bind("tumor_sample", options_.tumorSample);
    table.bind("normal_sample", options_.normalSample);
    table.bind("cnv", options_.cnv).input();
    table.bind("tumor_het", options_.tumorHet).input();
    table.bind("no_merge_neutral", options_.noMergeNeutral);
    table.setFaultText(boundedNumberText);
    TNcnvOptions& o = options_;
    table.bind("debug", o.debug);
    table.bind("min_map_qual", o.minMapQual);
    table.bind("min_base_qual", o.minBaseQual);
    table.bind("min_raw_reads", o.siteTest.minRawReads);
    table.bind("num_copyratio_samples", o.numCopyRatioSamples, Range{0, MAX_DRAWS});
    table.bind("num_allelefraction_samples", o.numAlleleFractionSamples, Range{0, MAX_DRAWS});
    table.bind("num_copyratio_burnin", o.numCopyRatioBurnin, Range{0, MAX_DRAWS});
    table.bind("num_allelefraction_burnin", o.numAlleleFractionBurnin, Range{0, MAX_DRAWS});
    table.bind("copyratio_thresh", o.copyRatioThreshold);
    table.bind("allelefraction_thresh", o.alleleFractionThreshold);
    // Zero and negative values are accepted: the merging loop then never runs and the first fit is
    // the final one.
    table.bind("segment_merging_iter", o.segmentMergingIterations, Range{INT32_MIN, MAX_ITERATIONS});
    table.bind("resample_after_iterations", o.resampleAfterIterations);
    // Three numbers refused out of their ranges with texts of their own.
    table.bind("pThresh", o.siteTest.pThresh, RealRange{0, 1}).faultText([](const OptionFault& fault) -> std::string {
        return fault.outOfRange ? "pThresh should be between 0 and 1." : "";
    });
    table.bind("max_snp_iter", o.maxSnpIterations, Range{1, MAX_ITERATIONS})
        .faultText([](const OptionFault& fault) -> std::string {
            // Only values below 1 get this text: 0 does, while 20000 is also out of range but
            // breaks the upper limit, so the text would be wrong for it. The fault carries the
            // value as text, hence the second parse.
            int64_t value = 0;
            if (fault.outOfRange && parseWholeLong(fault.value, value) == 0 && value < 1)
                return "Maximum SNP segmentation iteration has to be positive.";
            return "";
        });
    table.bind("min_snp_width", o.minSnpWidth, Range{2, 5}).faultText([](const OptionFault& fault) -> std::string {
        return fault.outOfRange ? "Minimum SNP segmentation width has to be between 2 and 5." : "";
    });
    char usage[512];
    snprintf(usage, sizeof usage, TNCNV_USAGE, name().c_str(), name().c_str());
    // In help mode the object stays unparsed and unchecked; outputFiles recognises this by the
    // empty output prefix.
    if (showHelp(table, usage)) return;

    parseOptions(table, argc, argv, [&](const std::string& option, const char* value) { parseOption(option, value); });
    // This has to follow parsing, which fills the options and moves optind to the first argument
    // that is not an option.
    checkInputs(argc, argv);
}

TNcnv::~TNcnv() = default;

// The two options that act rather than store: tan_normal loads its table at
// once, read_flag_mask edits the mask it was given.
void TNcnv::parseOption(const std::string& option, const char* value) {
    if (option == "tan_normal") {
        loadTangentNormal(value);
    } else {
        // The current mask goes in and the edited one comes back, so a repeated option builds on
        // the result of the earlier one.
        options_.readFlagMask = parseReadFlagMask(options_.readFlagMask, value, FIXED_FLAG_BITS);
    }
}

// Reads the table while options are still being parsed. The tumor column is looked up only in
// init, because tumor_sample may come later on the command line. Read failures are rethrown with
// the algorithm name and path added, and a table without rows is refused here, before later steps
// rely on it.
void TNcnv::loadTangentNormal(const char* path) {
    readsFile(path);
    options_.tanNormal = path;
    try {
        tangentNormal_ = readTargetCoverageTable(path, 1);
    } catch (const Exception& e) {
        throw inputFileFault(name(), "tangent normal file", path, e.what());
    }
    if (!tangentNormal_.matrix->rows)
        throw inputFileFault(name(), "tangent normal file", path, "Failed to load tangent normal input file.");
}

void TNcnv::checkInputs(int argc, char** argv) {
    const std::string& algo = name();
    outputPrefix_ = singleOutput(argc, argv, optind);
    if (!context()->reference) throw InvalidArgument(algo + ": missing reference");
    // This flag selects the source of the het sites for the whole run: it decides which outputs
    // are announced, whether init reads the tumor pileup file or checks the sample names, and
    // whether finish writes the pileup tables.
    noBamInput_ = context()->readCache == nullptr;
    if (options_.debug) {
        fprintf(stderr, "cmdline = %s.\n", context()->commandLine.c_str());
        fprintf(stderr, "tumor_sample = %s.\n", options_.tumorSample.c_str());
        fprintf(stderr, "normal_sample = %s.\n", options_.normalSample.c_str());
    }
    if (!context()->intervals) throw InvalidArgument(algo + ": missing interval list or bed file.");
    if (options_.tumorSample.empty() || options_.normalSample.empty())
        throw InvalidArgument(algo + ": required to specify tumor and normal sample name.");
    // loadTangentNormal is what sets this path, so an empty one means the option was not given.
    // The tumor pileup file is checked in init instead, since it is needed only without BAM input.
    if (options_.tanNormal.empty()) throw InvalidArgument(algo + ": missing tangent normal input file");
    if (options_.cnv.empty()) throw InvalidArgument(algo + ": missing CNV variant call input file");
}

std::vector<AlgoOutputFile> TNcnv::outputFiles() const {
    if (outputPrefix_.empty()) return {};  // help mode
    std::vector<AlgoOutputFile> files;
    // The pileup tables are outputs only when the counts come from reads. A run with BAM input
    // therefore lists five files and one without lists three; the list has to match what finish
    // writes.
    if (!noBamInput_) files = {{normalHetPath(), ""}, {tumorHetPath(), ""}};
    for (const char* suffix : {".seg", ".af.param", ".cr.param"}) files.push_back({outputPrefix_ + suffix, ""});
    return files;
}

void TNcnv::init() {
    Algo::init();
    const TargetWeightMatrix& table = *tangentNormal_.matrix;
    // The scan runs from the last column to the first, so with a duplicated sample name the last
    // column wins: T, N, T gives column 2 for T. Decrementing inside the condition keeps the
    // unsigned index valid and handles an empty list.
    for (size_t j = table.sampleNames.size(); j-- > 0;) {
        if (options_.tumorSample == table.sampleNames[j]) {
            tumorColumn_ = int32_t(j);
            break;
        }
    }
    if (tumorColumn_ < 0)
        throw inputFileFault(name(), "tangent normal file", options_.tanNormal,
                             "Tumor sample is not found in the tangent norm input file.");
    // The call also fills contigIntervals_ with the intervals per contig, so it is more than a
    // check.
    if (!context()->intervals->toContigMap(contigIntervals_))
        throw InvalidArgument(name() + ": the interval list must be a BED or interval-list file.");
    // Needs tumorColumn_, so it comes after the sample lookup.
    loadCopyRatios();
    if (noBamInput_) {
        if (options_.tumorHet.empty())
            throw InvalidArgument(
                "Failed to specify input tumor HET pileup file, with no tumor/normal BAM input files.");
        try {
            tumorSites_ = readHetPileupTable(options_.tumorHet, name());
        } catch (const Exception& e) {
            throw inputFileFault(name(), "tumor pileup file", options_.tumorHet, e.what());
        }
        // Returning here keeps checkSamples from running, as it dereferences the read cache that
        // this mode lacks.
        return;
    }
    checkSamples();
}

// Puts the targets in reference order and only then takes the tumor's ratios and reads the
// segments. Ratios taken before the reordering would no longer line up with table.targets, and
// readCnvSegmentTable receives the two side by side.
void TNcnv::loadCopyRatios() {
    TargetWeightMatrix& table = *tangentNormal_.matrix;
    targetOrder_ = orderTargetsByReference(table.targets, context()->reference->index().names);
    subsetToTargets(table, targetOrder_);
    tumorRatios_.reset(getColumn(table, tumorColumn_));
    try {
        cnvSegments_ = readCnvSegmentTable(options_.tumorSample, options_.cnv, table.targets, tumorRatios_.get());
    } catch (const Exception& e) {
        throw inputFileFault(name(), "CNV variant call file", options_.cnv, e.what());
    }
}

// Requires a read cache, so init calls it only with BAM input. The comparison goes through
// std::string and so compares the characters of the header's names, not their pointers.
void TNcnv::checkSamples() const {
    const BAMHeader& header = *context()->readCache->header;
    const auto has = [&](const std::string& sample) {
        return std::any_of(header.samples.begin(), header.samples.end(), [&](const char* s) { return sample == s; });
    };
    if (!has(options_.tumorSample)) throw InvalidArgument("Tumor sample not found in the input BAM file.");
    if (!has(options_.normalSample)) throw InvalidArgument("Normal sample not found in the input BAM file.");
}

void TNcnv::finish() {
    // The tables are written before the modelling but only join outputs_ here; they are kept with
    // the results at the end. The tumor table has no header line, which readHetPileupTable accepts
    // because it skips the header only where one is present.
    if (!noBamInput_) {
        outputs_.push_back(writeHetPileupTable(normalHetPath(), normalSites_, true,
                                               "Failed to create normal pileup output file ", name()));
        outputs_.push_back(writeHetPileupTable(tumorHetPath(), tumorSites_, false,
                                               "Failed to create tumor pileup output file ", name()));
    }
    // Has to happen before the join below, which works on the segments as this step leaves them.
    if (!options_.noMergeNeutral) cnvSegments_->mergeNeutralSegments();

    AllelicFraction& model = allelicFraction_;
    model.debugLevel = options_.debug;
    // An empty run directory gives an empty debug directory rather than ".", which parentDirectory
    // would return for it.
    model.debugDirectory = context()->runDir.empty() ? "" : parentDirectory(context()->runDir);
    // The model takes its sites first, then groups them by contig and sets up their estimates; the
    // segmentation builds on all three steps. From here on it makes no difference whether the
    // sites came from reads or from a file.
    model.inputSites = tumorSites_;
    model.groupSitesByContig();
    model.initSiteEstimates();
    if (options_.debug) fprintf(stderr, "Performing SNP segmentation.\n");
    {
        ScopedTimer timer("TNcnv SNP segmentation");
        model.snpSegmentation(options_.maxSnpIterations);
    }
    if (options_.debug >= 2) {
        // The model fits later run global fits of their own: these are the segmentation's.
        const TimerRecord& fits = NamedTimer::get("TNcnv global fits");
        fprintf(stderr, "Site likelihood evaluations: %llu in %.3f s CPU of global fits.\n",
                (unsigned long long)model.siteEvaluations(), double(fits.userMicros + fits.systemMicros) * 1e-6);
    }
    if (options_.debug) {
        // The pointer can be null, in which case the count is reported as 0.
        const Segments* snpSegments = model.snpSegments();
        fprintf(stderr, "Number of SNP segments: %zu.\n", snpSegments ? snpSegments->segments.size() : size_t(0));
        fprintf(stderr, "Merging SNP and CNV segments.\n");
    }
    std::vector<AcnvSegment> joint;
    std::vector<AcnvSegment> merged;
    {
        // The inner blocks end each timer with its own step, while joint and merged are declared
        // outside because later steps use them.
        ScopedTimer timer("TNcnv segment joins");
        joint = model.joinWithCnvSegments(*cnvSegments_);
        // The bounds are fitted for every joined segment before the small-segment merging receives
        // them.
        for (AcnvSegment& segment : joint) segment.fitBounds();
    }
    {
        ScopedTimer timer("TNcnv small-segment merging");
        merged = model.mergeSmallSegments(joint, options_.minSnpWidth);
    }
    modelJointSegments(std::move(merged));

    // Reached only after every table has been written without an exception. This covers the pileup
    // tables and the results that modelJointSegments added.
    for (std::unique_ptr<TextOutputFile>& file : outputs_) file->keep();
    outputs_.clear();
}

// Fits the model once, then alternates merging similar neighbours with occasional refits until the
// segment count stops changing or the iteration limit is reached. The result tables are written
// from the last fit and handed to outputs_, which finish keeps.
void TNcnv::modelJointSegments(std::vector<AcnvSegment> merged) {
    const TNcnvOptions& o = options_;
    if (o.debug) {
        fprintf(stderr, "Number of segments after initial merging: %zu.\n", merged.size());
        fprintf(stderr, "Starts merging neighboring similar segments.\n");
    }
    // The modeller takes over the segments but only points to allelicFraction_, which is a member
    // and so outlives it.
    ACNVModeller modeller(std::move(merged), &allelicFraction_, o.numCopyRatioSamples, o.numCopyRatioBurnin,
                          o.numAlleleFractionSamples, o.numAlleleFractionBurnin);
    fitModel(modeller);
    for (int i = 1; i <= o.segmentMergingIterations; ++i) {
        const size_t before = modeller.segments.size();
        {
            ScopedTimer timer("TNcnv similar-segment merging");
            modeller.mergeSimilarSegments(o.copyRatioThreshold, o.alleleFractionThreshold);
        }
        if (o.debug)
            fprintf(stderr, "Iteration %d: before merging: %zu segments, after merging: %zu segments.\n", i, before,
                    modeller.segments.size());
        // An unchanged count is taken as convergence. With counts going 40, 30, 30 the loop stops
        // in the second iteration, after one closing fit.
        if (modeller.segments.size() == before) {
            if (o.debug) fprintf(stderr, "Number of segments have converged. \nPerforming final model fitting.\n");
            fitModel(modeller);
            break;
        }
        // The last permitted iteration ends with a fit whatever the resampling interval. With a
        // limit of 10 and an interval of 4, refits follow iterations 4, 8 and 10; an interval of 0
        // leaves only the closing fit, and the zero test also guards the modulo. Being tested
        // first, this branch keeps an iteration that meets both conditions from fitting twice.
        if (i == o.segmentMergingIterations) {
            if (o.debug) fprintf(stderr, "Performing final model fitting.\n");
            fitModel(modeller);
        } else if (o.resampleAfterIterations != 0 && i % o.resampleAfterIterations == 0) {
            fitModel(modeller);
        }
    }
    ScopedTimer timer("TNcnv result tables");
    for (std::unique_ptr<TextOutputFile>& file : modeller.writeResults(outputPrefix_, o.tumorSample))
        outputs_.push_back(std::move(file));
}

void TNcnv::fitModel(ACNVModeller& modeller) const {
    {
        // The block stops the timer before the report below, so printing is not counted as fitting
        // time.
        ScopedTimer timer("TNcnv model fits");
        modeller.fitModel();
    }
    if (options_.debug < 2) return;
    // The costs are read right after the fit and printed beside the current segment count, so each
    // report shows how the work changes as segments merge.
    const ChainCost& cr = modeller.copyRatio.cost;
    const ChainCost& af = modeller.alleleFraction.cost;
    fprintf(stderr, "Copy-ratio fit: %zu segments, %d iterations, %llu target evaluations, %.3f s.\n",
            modeller.segments.size(), cr.iterations, (unsigned long long)cr.evaluations, cr.seconds);
    fprintf(stderr, "Allele-fraction fit: %zu segments, %d iterations, %llu site evaluations, %.3f s.\n",
            modeller.segments.size(), af.iterations, (unsigned long long)af.evaluations, af.seconds);
}
