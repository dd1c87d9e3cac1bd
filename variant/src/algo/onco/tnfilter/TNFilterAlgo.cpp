// TNfilter's algo object: options, inputs, filters, the output header and
// writer, the merge of the shards and the statistics file. The learning
// passes and the engine are in TNFilterAlgoEngine.cpp.
#include "algo/onco/tnfilter/TNFilterAlgo.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "algo/CommandLineHeader.h"
#include "algo/TempFile.h"
#include "algo/TextOutputFile.h"
#include "algo/onco/filter/SomaticClustering.h"
#include "algo/onco/filter/TNFilterRegistry.h"
#include "algo/onco/tnfilter/ThresholdStrategy.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/index/GenomeIndex.h"
#include "readdata/io/TextTableReader.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// Each name here needs a bind in bindOptions, except enable_filter and disable_filter, which
// parseArguments handles in its callback.
const AlgoOption TNFILTER_OPTIONS[] = {
    {"enable_filter", required_argument, 0, nullptr},
    {"disable_filter", required_argument, 0, nullptr},
    {"vcf", required_argument, 'v', "Input vcf file"},
    {"input_stats", required_argument, 0, nullptr},
    {"tumor_sample", required_argument, 0, "Tumor sample name"},
    {"normal_sample", required_argument, 0,
     "Normal sample name. \nIf not set, normal artifact filter is disabled for tumor-only mode"},
    {"threshold_strategy", required_argument, 0,
     "Method to determine filtering threshold. \nOptions: f_score, precision, constant (default: f_score)"},
    {"f_score_beta", required_argument, 0,
     "Relative weight of recall to precision. \nFor 'f_score' strategy only (default: 1)"},
    {"max_fp_rate", required_argument, 0,
     "Maximum expected false positive rate. \nFor 'precision' strategy only (default: 0.05)"},
    {"threshold", required_argument, 0, "Threshold for 'constant' strategy only (default: 0.1)"},
    {"output_stats", required_argument, 0, nullptr},
    {"debug_prob", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// The quote marks belong to the text, since a VCF Description value is written in quotes.
const char* const PASS_DESCRIPTION = "\"Site contains at least one allele that passes filters\"";
const char* const FAIL_DESCRIPTION = "\"Fail the site if all alleles fail but for different reasons.\"";
const char* const AS_FILTER_STATUS_DESCRIPTION =
    "\"Filter status for each allele, as assessed by ApplyRecalibration. Note that the VCF filter field will reflect "
    "the most lenient/sensitive status across all alleles.\"";

// "a, b, c": the names of `samples`, for a message.
std::string sampleList(const std::vector<std::string>& samples) {
    std::string text;
    for (const std::string& sample : samples) text += (text.empty() ? "" : ", ") + sample;
    return text;
}

}  // namespace

// The order of steps matters: options are parsed before they are checked, the input header is read
// before the samples are looked up in it, and `callable` is known before the clustering model,
// whose pointer the filters receive. In help mode the constructor returns early, leaving the
// input, model and filters unset.
TNFilterAlgo::TNFilterAlgo(const DriverContext* context, int argc, char** argv) : Algo(context, argv[0]) {
    commandLine_ = algoCommandLine(*context, argc, argv);
    // Every registered filter starts out enabled; the command line then removes or restores names.
    enabled_ = builders::keys();
    AlgoOptionTable table;
    bindOptions(table);
    if (showHelp(table, [this] { printHelp(); })) return;
    parseArguments(table, argc, argv);
    if (!context->reference) throw InvalidArgument(errorMessage("%s: Missing reference", name().c_str()));
    if (tumorSample_.empty()) throw InvalidArgument(name() + ": Missing tumor sample name");
    if (inputPath_.empty()) throw InvalidArgument(name() + ": Missing input VCF");
    readsFile(inputPath_);
    openInput();
    checkSamples();
    addCommandLineHeader(header_, name(), commandLine_);
    // Derived from the input path when not given: calls.vcf leads to calls.vcf.stats.
    if (inputStatsPath_.empty()) inputStatsPath_ = inputPath_ + ".stats";
    readsFile(inputStatsPath_);
    readInputStats();
    auto callable = inputStats_.find("callable");
    if (callable == inputStats_.end()) {
        throw InvalidArgument(name() + ": Callable statistic is not found in Mutect2 stats file " + inputStatsPath_);
    }
    // Any non-zero return refuses the value, so the model is not built from a text that failed to
    // parse.
    if (parseWholeDouble(callable->second, callable_) != 0) {
        throw InvalidArgument(name() + ": invalid callable value " + callable->second + " in " + inputStatsPath_);
    }
    clustering_ = std::make_unique<SomaticClustering>(callable_);
    strategy_ = std::make_unique<ThresholdStrategy>(strategyKind_, fScoreBeta_, maxFpRate_, constantThreshold_);
    std::vector<std::string> sideFiles;
    const TNFilterContext filterContext{tumorSample_, normalSample_, clustering_.get(), &contigIndex_, &sideFiles};
    // filters_ takes the order of enabled_. The at() finds an entry for each key because
    // bindOptions made settings for every registered filter, and parseArguments refuses unknown
    // names.
    for (const std::string& key : enabled_) {
        filters_.push_back(builders::find(key)->build(*filterSettings_.at(key), filterContext, key));
    }
    // Building a filter may add paths to sideFiles, so the list is complete only after the loop.
    for (const std::string& path : sideFiles) readsFile(path);
    if (outputStatsPath_.empty()) outputStatsPath_ = outputPath_ + ".stats";
}

// Defined here rather than in the header, where the model, strategy and reader are just declared:
// unique_ptr needs the complete types to delete them.
TNFilterAlgo::~TNFilterAlgo() = default;

void TNFilterAlgo::printHelp() const {
    fprintf(stderr,
            "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n         --algo %s -v input.vcf[.gz] "
            "[algo_options] output.vcf[.gz]\n\n",
            name().c_str(), name().c_str());
    AlgoOptionTable table;
    table.addTable(TNFILTER_OPTIONS);
    table.printUsage(stderr, "Options for %s:\n", name().c_str());
    fputs("\nAvailable filters:\n", stderr);
    for (const std::string& key : builders::keys()) {
        const TNFilterBuilder* builder = builders::find(key);
        fprintf(stderr, "  %-22s%s\n", key.c_str(), builder->description());
        // A fresh table for each filter, so that its rows are printed under its own description
        // without those of the filters before it.
        AlgoOptionTable rows;
        rows.addTable(builder->options());
        rows.printUsage(stderr, nullptr);
    }
}

void TNFilterAlgo::bindOptions(AlgoOptionTable& table) {
    table.addTable(TNFILTER_OPTIONS);
    table.bind("vcf", inputPath_);
    table.bind("input_stats", inputStatsPath_);
    table.bind("tumor_sample", tumorSample_);
    table.bind("normal_sample", normalSample_);
    table.bind("output_stats", outputStatsPath_);
    // The choices below and the default of strategyKind_ are bare numbers, so renumbering the enum
    // stops the build here instead of silently selecting another strategy.
    static_assert(ThresholdStrategy::CONSTANT == 0 && ThresholdStrategy::F_SCORE == 1 &&
                  ThresholdStrategy::PRECISION == 2);
    table.bind("threshold_strategy", strategyKind_, Choices<int>{{"f_score", 1}, {"precision", 2}, {"constant", 0}})
        .ignoreCase()
        .faultText([this](const OptionFault&) {
            return name() + ": unknown threshold strategy (f_score, precision, or constant).";
        });
    // The algo's own texts of a refused value: the non-negative f_score_beta,
    // the bounds of the two fractions, and "Invalid" for a text that is not
    // a number as a whole (a number followed by other text among them).
    const auto invalidText = [this](const OptionFault& fault) {
        return errorMessage("%s: Invalid %s value %s.\n", name().c_str(), fault.option.c_str(), fault.value.c_str());
    };
    // Captures invalidText by value: the handlers are used while parseArguments runs, after this
    // function has returned, when a reference to the local would dangle.
    const auto fractionText = [this, invalidText](const OptionFault& fault) -> std::string {
        if (!fault.outOfRange) return invalidText(fault);
        return errorMessage("%s: %s value %s is %s.\n", name().c_str(), fault.option.c_str(), fault.value.c_str(),
                            "out of range [0.000000, 1.000000]");
    };
    table.bind("f_score_beta", fScoreBeta_, RealRange{0, DBL_MAX})
        .faultText([this, invalidText](const OptionFault& fault) -> std::string {
            // Just a value with a leading minus gets the non-negative message; one that is out of
            // range at the upper end falls through to the general text.
            if (fault.outOfRange && fault.value.starts_with('-')) {
                return name() + ": fscore_beta has to be non-negative.";
            }
            return invalidText(fault);
        });
    table.bind("max_fp_rate", maxFpRate_, RealRange{0, 1}).faultText(fractionText);
    table.bind("threshold", constantThreshold_, RealRange{0, 1}).faultText(fractionText);
    table.bind("debug_prob", debugProb_);
    // Every filter's options, enabled or not, into its settings.
    for (const std::string& key : builders::keys()) {
        const TNFilterBuilder* builder = builders::find(key);
        table.addTable(builder->options());
        // filterSettings_ owns the bound settings, so they outlive the option table and are still
        // there when the constructor builds the filters.
        filterSettings_[key] = builder->bindOptions(table);
    }
}

void TNFilterAlgo::parseArguments(AlgoOptionTable& table, int argc, char** argv) {
    // A set makes repeats harmless and hands the names back in sorted order, which enabled_ is
    // documented to have.
    std::set<std::string> enabled(enabled_.begin(), enabled_.end());
    // enable_filter and disable_filter act on one set in command-line order
    // (a later option wins): actions, not values.
    parseOptions(table, argc, argv, [&](const std::string& option, const char* value) {
        // Any other option name reaching this callback takes the disable branch, so a further
        // action option would need a case of its own.
        const bool enable = option == "enable_filter";
        // One value may name several filters: disabling "a,b" and later enabling "b" leaves b on
        // and a off. A single unknown name ends the run.
        for (const std::string& piece : splitByChar(value ? value : "", ',')) {
            if (!builders::find(piece)) throw InvalidArgument(name() + ": unknown filter " + piece);
            if (enable) {
                enabled.insert(piece);
            } else {
                enabled.erase(piece);
            }
        }
    });
    debug_ = debugProb_ != 0;
    enabled_.assign(enabled.begin(), enabled.end());
    // optind is the index of the first argument left after the options, so it is meaningful only
    // once parseOptions has run.
    if (optind >= argc) throw InvalidArgument(name() + ": missing output file");
    outputPath_ = argv[optind];
    // With argc 5 and optind 3, argv[3] is the output and rest is 1, so argv[4] becomes the input,
    // provided the vcf option did not already name one; otherwise it is refused as extra.
    const int rest = argc - optind - 1;
    if (rest == 1 && inputPath_.empty()) {
        inputPath_ = argv[optind + 1];
    } else if (rest > 0) {
        throw InvalidArgument(name() + ": extra argument after output");
    }
}

void TNFilterAlgo::openInput() {
    reader_ = std::make_unique<VCFCache>(inputPath_, GenomeIndex::Param{});
    reader_->getHeader(header_);
    context()->reference->getContigs(contigs_, contigIndex_);
    if (!reader_->checkHeaderContigs(header_, contigs_, contigIndex_, true)) {
        throw InvalidArgument("contigs in input vcf " + inputPath_ + " are not compatible with the reference");
    }
    // One region [0, length) per reference contig, in the reference's order; the contigs come from
    // the reference, not from the VCF header.
    for (const Contig& contig : contigs_) {
        GenomeRegion region;
        region.contig = contig.name;
        region.start = 0;
        region.end = static_cast<uint32_t>(contig.length);
        contigRegions_.push_back(region);
    }
}

void TNFilterAlgo::checkSamples() const {
    const std::vector<std::string>& samples = header_.samples();
    for (const std::string* sample : {&tumorSample_, &normalSample_}) {
        // An empty name is skipped, which is how a run without a normal sample gets through; the
        // constructor has already refused an empty tumor name.
        if (sample->empty() || std::find(samples.begin(), samples.end(), *sample) != samples.end()) continue;
        // Compares addresses rather than names, so the message picks the right word even when both
        // options hold the same text.
        throw InvalidArgument(name() + ": " + (sample == &tumorSample_ ? "tumor" : "normal") + " sample " + *sample +
                              " is not in input VCF " + inputPath_ +
                              " (its samples: " + (samples.empty() ? std::string("none") : sampleList(samples)) + ")");
    }
}

// The statistics file of the caller: a header line, then "name<TAB>value"
// lines; lines without a tab are skipped, a repeated name keeps its first
// value.
void TNFilterAlgo::readInputStats() {
    TextTableFormat format;
    format.comment = "";
    format.headerRows = 1;
    TextTableReader stats(inputStatsPath_, format);
    if (!stats.isOpen())
        throw InvalidArgument(name() + ": cannot open file " + inputStatsPath_ + ", " + strerror(stats.openError()));
    while (stats.next()) {
        const size_t tab = stats.line().find('\t');
        if (tab == std::string::npos) continue;
        // Splits at the first tab, so further tabs stay in the value. emplace leaves an existing
        // entry alone, which is what keeps the first of repeated names.
        inputStats_.emplace(stats.line().substr(0, tab), stats.line().substr(tab + 1));
    }
    stats.closeOrThrow();
}

void TNFilterAlgo::init() {
    Algo::init();
    // Runs before the output is opened, so an exception from a learning task ends init with no
    // output file begun.
    runLearningPasses();
    header_.addLine("FILTER", "PASS", "Description", PASS_DESCRIPTION, static_cast<const char*>(nullptr));
    header_.addLine("FILTER", "FAIL", "Description", FAIL_DESCRIPTION, static_cast<const char*>(nullptr));
    header_.addInfo("AS_FilterStatus", "1", "String", AS_FILTER_STATUS_DESCRIPTION);
    for (const auto& filter : filters_) filter->headerLines(header_);
    // Held in a local until the header is written: if opening or writing throws, writer_ stays
    // null, and merge and finish then write nothing.
    auto writer = std::make_unique<VCFWriter>(name());
    writer->param.type = "vcf";
    writer->open(outputPath_);
    writer->writeHeader(header_);
    writer_ = std::move(writer);
}

void TNFilterAlgo::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
    // Result here is TNFilterAlgo's own class, which hides the base one. A null result or one of
    // another type gives null and is ignored.
    auto* shard = dynamic_cast<Result*>(result.get());
    if (!shard || !writer_) return;
    // The part file goes with the last result cut from it. A shard without
    // records has nothing in it to copy: its part is not opened.
    if (shard->ci && shard->ci->count == 0) {
        writer_->merge(shard, nullptr);
    } else {
        writer_->mergeTempFile(shard, shard->tempPath);
    }
    // Added for empty shards too. The sums are exact, so the totals do not depend on how the
    // records were cut into shards.
    stats_.merge(shard->stats);
}

void TNFilterAlgo::finish() {
    // The kept lists spare predictions during the passes and the traversal; with both over, their
    // memory is released even when there is no writer.
    kept_.clear();
    if (!writer_) return;
    writer_->close();
    writeStats();
}

void TNFilterAlgo::writeStats() {
    if (outputStatsPath_.empty()) return;
    TextOutputFile out(outputStatsPath_);
    if (!out.isOpen()) {
        throw InvalidArgument(name() + ": cannot open file " + outputStatsPath_ + ", " + strerror(errno));
    }
    // The model's metadata comes first in the file, ahead of the threshold line and the filter
    // table.
    clustering_->writeMetadata(out.stream());
    stats_.write(out.stream(), strategy_->threshold());
    // keep() is reached only after finish() reports success; a failure throws before it.
    if (!out.finish()) {
        throw RuntimeError(errorMessage("Failed to close file %s: %s\n", outputStatsPath_.c_str(), strerror(errno)));
    }
    out.keep();
}

// The engine holds a reference to this algo, so it must be destroyed before the algo is.
std::unique_ptr<Algo::Engine> TNFilterAlgo::createEngine(const DriverContext* context) {
    return std::make_unique<Engine>(context, this);
}

std::vector<AlgoOutputFile> TNFilterAlgo::outputFiles() const {
    // The path is still empty in help mode, where parseArguments has not run, so no files are
    // announced.
    if (outputPath_.empty()) return {};
    // The second field names the file that an entry belongs to: the index is tied to the output
    // VCF, while the VCF and the statistics file stand alone.
    std::vector<AlgoOutputFile> files{{outputPath_, ""}, {indexPathOf(outputPath_), outputPath_}};
    if (!outputStatsPath_.empty()) files.push_back({outputStatsPath_, ""});
    return files;
}
