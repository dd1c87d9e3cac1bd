/*
 * Sets up a tumor-normal calling run and writes its outputs, while the per-region work belongs to
 * the Engine. The constructor binds and scans the options, and processOptions applies them and
 * derives the dependent settings. It then either checks and sums the statistics of finished parts,
 * for a merge run, or goes on to setupSamples. init() builds the read filters, opens the writer
 * and writes the header. merge() gathers each shard's records and callable count, and finish()
 * writes that count to a table beside the output, which a later merge run reads back.
 */
#include "algo/onco/ravozazoziri2/RAvozazoziri2.h"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "algo/AlgoReadFilterChain.h"
#include "algo/TextOutputFile.h"
#include "algo/onco/ravozazoziri2/SomaticLikelihoodModel.h"
#include "algo/onco/ravozazoziri2/RAvozazoziri2Engine.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "base/math/Log10.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/io/TextTableReader.h"
#include "readdata/read/InputFingerprint.h"
#include "readdata/read/Read.h"

namespace {

// The rows before the assembly rows, then the rows after them.
const AlgoOption LEADING_ROWS[] = {
    {"min_base_qual", required_argument, 0, "Minimum base quality to consider (default: 10)"},
    {"pcr_indel_model", required_argument, 0,
     "PCR indel error model: none, hostile, aggressive,\nor conservative (default: conservative)"},
    {"phasing", required_argument, 0, nullptr},
    {"phmm_chunk_size", required_argument, 0, nullptr},
};

// output_original_names and filter_t_alt_frac are listed so that the scan recognises them, but
// they have no binding, and giving either one makes processOptions throw.
const AlgoOption TRAILING_ROWS[] = {
    {"normal_sample", required_argument, 0, "Normal sample name"},
    {"tumor_sample", required_argument, 0, "Tumor sample name"},
    {"germline_vcf", required_argument, 0, "Germline VCF file contains allele frequency"},
    {"default_af", required_argument, 0,
     "Default allele frequency if allele is not found in germline vcf\n(default: 1e-6 for tumor-normal, 5e-8 for "
     "tumor-only)"},
    {"max_germline_af", required_argument, 0, "Maximum germline allele frequency in \ntumor-only mode (default: 0.01)"},
    {"pon", required_argument, 0, "Panel-of-normal file"},
    {"call_pon_sites", no_argument, 0, "Whether to call candidates even in the PoN"},
    {"detect_pon", no_argument, 0, nullptr},
    {"min_init_tumor_lod", required_argument, 0, "Minimum tumorLOD for candidate selection (default: 2.0)"},
    {"min_normal_lod", required_argument, 0, "Minimum normalLOD (default: 2.2)"},
    {"min_tumor_lod", required_argument, 0, "Minimum tumorLOD to emit (default: 3.0)"},
    {"tumor_contamination_frac", required_argument, 0, nullptr},
    {"normal_contamination_frac", required_argument, 0, nullptr},
    {"contamination_downsample_mode", required_argument, 0, nullptr},
    {"min_map_qual", required_argument, 0, nullptr},
    {"max_error_per_read", required_argument, 0, nullptr},
    {"max_mnp_distance", required_argument, 0, nullptr},
    {"independent_mates", required_argument, 0, nullptr},
    {"output_original_names", no_argument, 0, nullptr},
    {"filter_t_alt_frac", required_argument, 0, nullptr},
    {"merge", no_argument, 0, nullptr},
    {"read_flag_mask", required_argument, 0, nullptr},
    {"bam_output", required_argument, 0, nullptr},
    {"trim_soft_clip", no_argument, 0, "Trim off soft-clipped bases"},
    {"callable_depth", required_argument, 0,
     "Minimum depth to be considered callable for output \nstatistics (default 10)"},
    {"trim_itr_errors", required_argument, 0, nullptr},
    {"given", required_argument, 0, "Call the variants given in a vcf file, in addition to others"},
    {"given_include_all", required_argument, 0, nullptr},
};

// The same row list feeds the option table and the command-line scan, so the two cannot disagree.
// The vector is static because the returned pointer must outlive the call.
const AlgoOption* ravoOptions() {
    static const std::vector<AlgoOption> rows = [] {
        std::vector<AlgoOption> all(std::begin(LEADING_ROWS), std::end(LEADING_ROWS));
        AssemblyRowForm form;
        form.pruneFactorHelp = "Pruning factor in the kmer graph. 0 means adaptive \npruning (default: 0)";
        form.adaptivePruning = true;
        const std::vector<AlgoOption> assembly = assemblyOptionRows(form);
        all.insert(all.end(), assembly.begin(), assembly.end());
        all.insert(all.end(), std::begin(TRAILING_ROWS), std::end(TRAILING_ROWS));
        // Callers get a bare pointer without a length, so this null row is what marks the end.
        all.push_back({nullptr, 0, 0, nullptr});
        return all;
    }();
    return rows.data();
}

const char* const INFO_ENABLED[] = {"DP", "AS_SB_TABLE", "MBQ", "MFRL", "MMQ", "MPOS", "RPA", "RU", "STR"};
const char* const INFO_DISABLED[] = {"AS_FS",
                                     "FS",
                                     "AS_SOR",
                                     "SOR",
                                     "AC",
                                     "AF",
                                     "AN",
                                     "MLEAC",
                                     "MLEAF",
                                     "MQ",
                                     "MQ0",
                                     "QD",
                                     "BaseQRankSum",
                                     "ClippingRankSum",
                                     "MQRankSum",
                                     "ReadPosRankSum",
                                     "InbreedingCoeff",
                                     "ExcessHet"};
const char* const FORMAT_ENABLED[] = {"AD", "DP", "F1R2", "F2R1", "SB"};
const char* const FORMAT_DISABLED[] = {"SA_MAP_AF", "SA_POST_PROB", "MBQ", "MFRL", "MMQ", "MPOS"};

// Columns are id, number, type and description. Number "A" stands for one value per alternate
// allele, and "0" for a flag without a value.
const char* const FORMAT_LINES[][4] = {
    {"AF", "A", "Float", "Allele fractions of alternate alleles in the tumor"},
    {"GT", "1", "String", "Genotype"},
    {"PS", "1", "Integer", "Phasing set (typically the position of the first variant in the set)"},
};
const char* const INFO_LINES[][4] = {
    {"ECNT", "1", "Integer", "Number of events in this haplotype"},
    {"NALOD", "A", "Float", "Negative log 10 odds of artifact in normal with same allele fraction as tumor"},
    {"NLOD", "A", "Float", "Normal log 10 likelihood ratio of diploid het or hom alt genotypes"},
    {"PON", "0", "Flag", "site found in panel of normals"},
    {"POPAF", "A", "Float", "negative log 10 population allele frequencies of alt alleles"},
    {"TLOD", "A", "Float", "Log 10 likelihood ratio score of variant existing versus not existing"},
};

// Nothing inside the text is escaped, so the descriptions in the two tables must not contain a
// double quote themselves.
std::string quoted(const char* text) {
    return std::string("\"") + text + "\"";
}

}  // namespace

RAvozazoziri2::Param::Param() {
    prune_factor = 0;  // adaptive pruning
    resample_depth = 100000;
}

const Logger& ravoLogger() {
    static const Logger log("RAvozazoziri2");
    return log;
}

// The order matters: defaults and bindings first, then the scan, then processOptions, which
// assigns the scanned texts through those bindings. When help is shown the constructor returns
// early, leaving the options unapplied and the samples unset.
RAvozazoziri2::RAvozazoziri2(const DriverContext* context, int argc, char** argv)
    : TumorNormalCaller(context, argc > 0 ? argv[0] : "RAvozazoziri2") {
    (void)ravoLogger();
    trimSettings = defaultTrimmerParam;
    trimSettings.indelPadding = 150;
    trimSettings.snpPadding = 20;
    trimSettings.strPadding = 75;
    trimSettings.extension = 25;
    trimSettings.avoidIndelEdges = false;
    trimSettings.padByDeletions = false;
    // Rebuilds the full command line with this algo's own arguments appended; it is recorded for
    // the caller and also handed to the haplotype BAM writer.
    commandLine_ = context->commandLine + " --algo";
    for (int i = 0; i < argc; ++i) commandLine_ += std::string(" ") + argv[i];
    setCommandLine(argc, argv);

    table_.addTable(ravoOptions());
    table_.setFaultText(tumorNormalValueFault);
    Param& p = param;
    bindSharedCallerOptions(
        table_, {p.min_base_qual, p.pcr_indel_model, p.phmm_chunk_size, p.min_map_qual, p.read_flag_mask}, p);
    // phasing, independent_mates and given_include_all are bound as integers to holding fields;
    // processOptions turns them into booleans, with any nonzero value meaning true.
    for (const auto& [option, field] :
         {std::pair<const char*, int32_t*>{"contamination_downsample_mode", &p.contamination_downsample_mode},
          {"callable_depth", &p.callable_depth},
          {"trim_itr_errors", &trim_itr_errors},
          {"phasing", &intOptions_.phasing},
          {"independent_mates", &intOptions_.independentMates},
          {"given_include_all", &intOptions_.givenIncludeAll}})
        table_.bind(option, *field);
    // The distance that joins events into one.
    constexpr int64_t ANY = std::numeric_limits<int32_t>::min();
    // The lower bound is the smallest int32, so a negative distance is accepted here and
    // processOptions then raises it to 0: -5 acts like 0.
    table_.bind("max_mnp_distance", p.max_mnp_distance, Range{ANY, 1000});
    for (const auto& [option, field] : {std::pair<const char*, float*>{"min_init_tumor_lod", &p.min_init_tumor_lod},
                                        {"min_normal_lod", &p.min_normal_lod}})
        table_.bind(option, *field);
    for (const auto& [option, field] : {std::pair<const char*, double*>{"max_germline_af", &p.max_germline_af},
                                        {"min_tumor_lod", &p.min_tumor_lod},
                                        {"max_error_per_read", &p.max_error_per_read}})
        table_.bind(option, *field);
    // Fractions of a sample's reads and an allele frequency.
    for (const auto& [option, field] :
         {std::pair<const char*, double*>{"tumor_contamination_frac", &p.tumor_contamination_frac},
          {"normal_contamination_frac", &p.normal_contamination_frac},
          {"default_af", &intOptions_.defaultAf}})
        table_.bind(option, *field, RealRange{0, 1});
    // One path each (the scan keeps the last value); registered as inputs
    // after the scan, which reads another table (given only when the run
    // calls).
    table_.bind("germline_vcf", germline_vcf);
    table_.bind("pon", pon, '\0');
    table_.bind("given", given_);
    table_.bind("call_pon_sites", p.call_pon_sites);
    table_.bind("detect_pon", p.detect_pon);
    table_.bind("merge", mergeRun);
    table_.bind("trim_soft_clip", trimSoftClip_);
    if (showHelp(table_, callerUsage())) return;

    // The scan: every option by name, the last value of a repeated one.
    const std::map<std::string, std::string> options = scanOptionsByName(ravoOptions(), argc, argv);
    // These defaults are set before processOptions, which afterwards adds or removes PID and PGT
    // according to the phasing option.
    for (const char* a : INFO_ENABLED) addInfoAnnotation(a);
    for (const char* a : INFO_DISABLED) removeInfoAnnotation(a);
    for (const char* a : FORMAT_ENABLED) addFormatAnnotation(a);
    for (const char* a : FORMAT_DISABLED) removeFormatAnnotation(a);
    processOptions(options, argc, argv, optind);
    // A merge run only joins finished parts, so it builds no haplotype BAM writer.
    if (!mergeRun) buildHapBamWriter(commandLine_);
    // Replaces the false set at the top of the constructor, and has to wait until processOptions
    // has assigned the option values. The bit of value 8 in assemble_mode decides.
    trimSettings.avoidIndelEdges = (param.assemble_mode & 8) != 0;
}

// Defined here, where PairHMM and AlgoReadFilterChain are complete types, as a unique_ptr needs in
// order to delete its object.
RAvozazoziri2::~RAvozazoziri2() = default;

// Assigns the option texts first and then the settings computed from them, so the derived values
// below must stay after the loop. It throws InvalidArgument on a bad value, an unknown option or
// parts that do not fit together.
void RAvozazoziri2::processOptions(const std::map<std::string, std::string>& options, int argc, char** argv,
                                   int first) {
    // Every value in name order through its binding (a flag row has none);
    // the rows without binding are refused as unknown options.
    for (const auto& [option, text] : options) {
        if (const OptionBinding* binding = table_.bindings().find(option)) {
            // A flag is assigned with a null text because its presence is the whole value.
            const char* value = binding->spec().kind == OptionKind::FLAG ? nullptr : text.c_str();
            const std::string fault = binding->assign(name(), value, tumorNormalValueFault);
            if (!fault.empty()) throw InvalidArgument(fault);
        } else {  // output_original_names, filter_t_alt_frac
            perror(option.c_str());
            throw InvalidArgument(name() + ": unknown option");
        }
    }
    for (const std::string& path : pon) readsFile(path);
    if (!germline_vcf.empty()) {
        readsFile(germline_vcf);
        checkVcfOption(germline_vcf, false);
    }
    // Or-ing in the bit keeps the other segment flags as they were.
    if (trimSoftClip_) param.read_segment_flags |= 1;
    param.phasing = intOptions_.phasing != 0;
    param.independent_mates = intOptions_.independentMates != 0;
    param.given_include_all = intOptions_.givenIncludeAll != 0;
    // Tests whether the option was given, not its value, so an explicit 0 also counts. One given
    // value replaces both defaults; without it the tumor-normal and tumor-only defaults stay
    // separate.
    if (options.count("default_af"))
        param.default_af_tumor_normal = param.default_af_tumor_only = intOptions_.defaultAf;
    // A pruning factor of 0 is not a threshold but the request for adaptive pruning, so the flag
    // has to follow the final factor.
    param.adaptive_prune = param.prune_factor == 0;
    if (param.max_mnp_distance < 0) param.max_mnp_distance = 0;
    // Assembly takes the same base quality limit as calling, and the next line does likewise for
    // mapping quality. Both copies pick up values given on the command line because the loop above
    // has already run.
    param.min_base_qual_asm = param.min_base_qual;
    param.fg_min_map_qual = param.min_map_qual;
    // PID and PGT carry phasing results, so they are emitted only when phasing is on.
    for (const char* annotation : {"PID", "PGT"}) {
        if (param.phasing)
            addFormatAnnotation(annotation);
        else
            removeFormatAnnotation(annotation);
    }

    outputPath = singleOutput(argc, argv, first, mergeRun);
    // A merge run ends inside this branch: it opens no file of given variants and never reaches
    // setupSamples, so it has no PairHMM and needs no reads.
    if (mergeRun) {
        const std::vector<std::string> parts = takeMergeParts(argc, argv, first);
        callable_count = 0;
        std::string firstInput;
        for (size_t i = 0; i < parts.size(); ++i) {
            const std::string& part = parts[i];
            uint64_t count = 0;
            // A part without a readable count stops the run, since the sum would otherwise be too
            // low without any sign of it.
            if (!readCallableCount(statsPath(part), count))
                throw InvalidArgument(name() + ": missing callable statistics " + statsPath(part));
            callable_count += count;
            // Parts without the line (written by an unsharded run) are
            // taken as they are.
            const std::string input = readStatsInput(statsPath(part));
            if (input.empty()) continue;
            // The first fingerprint found becomes the reference for the later ones. With parts
            // holding none, X and Y, the second sets the reference and the third is refused.
            if (firstInput.empty()) {
                firstInput = input;
                continue;
            }
            if (!sameInputFingerprint(firstInput, input))
                throw InvalidArgument(name() + ": partial file " + part + " was made from other inputs than " +
                                      parts[0] + " (" + input + " against " + firstInput + ")");
        }
        return;
    }
    if (!given_.empty()) {
        readsFile(given_);
        givenCache = openCallerVcf(given_);
    }
    setupSamples();
}

// Runs at the end of processOptions for a calling run, since it needs the final parameters.
void RAvozazoziri2::setupSamples() {
    // The textual mask is applied on top of the current one, and this must happen before init()
    // builds the filter chain from read_filter_mask.
    if (!param.read_flag_mask.empty())
        param.read_filter_mask =
            parseReadFlagMask(param.read_filter_mask, param.read_flag_mask.c_str(), param.read_flag_fixed);
    requireReferenceAndReads();
    regionShared.debugRegions.parse(std::getenv("dbgloc"));
    regionShared.debugRegions.emptyListMatchesAll = true;
    chooseSamples(param.detect_pon);
    pairHMM = std::make_unique<PairHMM>(PcrIndelModelLevel(param.pcr_indel_model));
    (void)pairHMM->setParams({{"useSymmetricalCap", 1.0}});
    emit_mode = EMIT_VARIANT;
    // Replaces the constructor's values for a calling run: indel padding goes from 150 to 75 and
    // the extension from 25 to 100. A change to the constructor's numbers alone would therefore
    // not reach the caller.
    trimSettings.indelPadding = 75;
    trimSettings.snpPadding = 20;
    trimSettings.strPadding = 75;
    trimSettings.extension = 100;
}

// Needs the sample names and ids, so it can run only once the samples are chosen. A negative
// normalSampleId means there is no normal, and its header line is then left out.
void RAvozazoziri2::buildHeader() {
    for (const auto& [id, number, type, description] : FORMAT_LINES)
        header.addFormat(id, number, type, quoted(description).c_str());
    for (const auto& [id, number, type, description] : INFO_LINES)
        header.addInfo(id, number, type, quoted(description).c_str());
    header.addMeta("tumor_sample", tumor_sample.c_str());
    if (normalSampleId >= 0) header.addMeta("normal_sample", normal_sample.c_str());
    setSampleColumns(sampleColumns(tumor_sample, tumorSampleId, normal_sample, normalSampleId));
}

// Gives the sample columns in byte order of their names, whatever their role: tumor "T1" with
// normal "N1" yields N1, T1. With no normal the tumor stands alone, and equal names keep the tumor
// first.
std::vector<std::pair<std::string, int32_t>> RAvozazoziri2::sampleColumns(const std::string& tumor, int32_t tumorId,
                                                                          const std::string& normal, int32_t normalId) {
    std::vector<std::pair<std::string, int32_t>> columns{{tumor, tumorId}};
    if (normalId < 0) return columns;
    columns.emplace_back(normal, normalId);
    if (normal < tumor) std::swap(columns[0], columns[1]);
    return columns;
}

// Prepares what a traversal needs, in dependent order: buildHeader completes the header and
// openWriter opens the output before writeHeader runs. If startInit() returns false, nothing
// further is set up.
void RAvozazoziri2::init() {
    if (!startInit()) return;
    filterChain = std::make_unique<AlgoReadFilterChain>(&name(), context(), param.read_filter_mask);
    // Each row is a filter name and its parameter text in "name=value" form, added to the chain in
    // this order.
    const std::string filters[][2] = {
        {"MapQualFilter", "min_map_qual=" + std::to_string(param.min_map_qual)},
        {"ReadLengthFilter", "min_read_len=" + std::to_string(MIN_READ_LENGTH)},
        {"ClipPalindromeReadTransform", "min_palindrome_size=" + std::to_string(MIN_PALINDROME_SIZE)},
    };
    for (const auto& [filter, params] : filters) {
        // Setting trim_itr_errors to 0 leaves the palindrome clipping out of the chain; other
        // values just let it in.
        if (filter == "ClipPalindromeReadTransform" && trim_itr_errors == 0) continue;
        if (!filterChain->add(filter.c_str(), params.c_str()))
            throw RuntimeError(name() + ": failed to instantiate the \"" + filter + "\" read filter\n");
    }
    growLog10Tables(5);
    if (!germline_vcf.empty()) germlineCache = std::make_unique<VCFCache>(germline_vcf, GenomeIndex::Param{});
    openKnownSiteReaders();
    setupAnnotators();
    buildHeader();
    openWriter();
    writeHeader();
    openHapBam();
}

std::unique_ptr<Algo::Engine> RAvozazoziri2::createEngine(const DriverContext* context) {
    return std::make_unique<Engine>(context, this);
}

// A shard's result wraps the base caller's result together with this algo's callable count. The
// wrapped part is moved to the base class, which leaves own->callable readable for the sum. A null
// result or one of another type is ignored.
void RAvozazoziri2::merge(const Shard& shard, std::unique_ptr<Algo::Result> result) {
    auto* own = dynamic_cast<Result*>(result.get());
    if (!own) return;
    TumorNormalCaller::merge(shard, std::move(own->parts));
    callable_count += own->callable;
}

// Lets the base class finish its output first and then writes the statistics table. In a merge run
// callable_count already holds the sum over the parts, so the same code writes the merged table.
void RAvozazoziri2::finish() {
    TumorNormalCaller::finish();
    if (outputPath.empty() || context()->mode == MODE_HELP) return;
    if (std::getenv("dbgloc")) {
        // The setting that names debug regions also turns on this summary; the average is guarded
        // against a run without posteriors.
        const SomaticModelCounts m = somaticModelCounts();
        fprintf(stderr,
                "%s: somatic model: %llu posteriors, %.2f repetitions each, %llu at the cap of %d, %llu rows "
                "rebuilt after underflow\n",
                name().c_str(), static_cast<unsigned long long>(m.posteriors),
                m.posteriors ? double(m.repetitions) / double(m.posteriors) : 0.0,
                static_cast<unsigned long long>(m.capped), SOMATIC_POSTERIOR_MAX_REPETITIONS,
                static_cast<unsigned long long>(m.rebuiltRows));
    }
    const std::string path = statsPath(outputPath);
    // The error code is a parameter so that errno is read at the throw, before building the
    // message can change it.
    const auto fail = [&](int error) {
        return RuntimeError(name() + ": Failed to write to " + path + ": " + strerror(error));
    };
    // Only a sharded run with a read cache records which inputs it saw. In other runs the text
    // stays empty, statsText leaves out the line, and a later merge skips its comparison for that
    // part.
    const std::string input = context()->mode == MODE_SHARDED_TRAVERSAL && context()->readCache
                                  ? inputFingerprint(*context()->readCache)
                                  : std::string();
    TextOutputFile table(path);
    if (!table.isOpen()) throw fail(errno);
    // Both the write and the closing step must succeed before keep() is reached, as a full disk
    // may show up only when buffered data is flushed.
    if (!table.write(statsText(callable_count, input)) || !table.finish()) throw fail(errno);
    table.keep();
}

// Declares the statistics table next to the base class's files, using the path that finish()
// writes to.
std::vector<AlgoOutputFile> RAvozazoziri2::outputFiles() const {
    std::vector<AlgoOutputFile> files = TumorNormalCaller::outputFiles();
    if (!outputPath.empty()) files.push_back({statsPath(outputPath), ""});
    return files;
}

std::string RAvozazoziri2::statsPath(const std::string& output) {
    return output + ".stats";
}

// A count of 1200 without an input gives the heading line and "callable<TAB>1200". The buffer
// suffices for any count: 16 characters of heading, 9 of label, at most 20 digits, a newline and
// the terminator make 47. The fingerprint has no fixed length, so it is appended as a string.
std::string RAvozazoziri2::statsText(uint64_t callable, const std::string& input) {
    char text[64];
    snprintf(text, sizeof text, "statistic\tvalue\ncallable\t%" PRIu64 "\n", callable);
    return input.empty() ? std::string(text) : text + ("input\t" + input + "\n");
}

namespace {

// The statistics table as the caller writes it: "name<TAB>value" lines.
TextTableFormat statsFormat() {
    TextTableFormat format;
    format.comment = "";
    return format;
}

}  // namespace

// Returns the text after the first "input<TAB>" label, whose six characters are cut off, or an
// empty string when no such line exists; the merge check takes that as nothing to compare.
std::string RAvozazoziri2::readStatsInput(const std::string& path) {
    TextTableReader in(path, statsFormat());
    while (in.next())
        if (in.line().starts_with("input\t")) return std::string(in.line().substr(6));
    return "";
}

// The first "callable" line decides: a malformed number there returns false without looking
// further. `count` is written only on success, so the caller's value survives a failure.
bool RAvozazoziri2::readCallableCount(const std::string& path, uint64_t& count) {
    TextTableReader in(path, statsFormat());
    if (!in.isOpen()) return false;
    while (in.next()) {
        if (!in.line().starts_with("callable\t")) continue;
        // Skips the nine characters of "callable<TAB>".
        const char* digits = in.lineText() + 9;
        // strtoull would skip blanks and take a sign (wrapping a negative).
        if (!isdigit(static_cast<unsigned char>(*digits))) return false;
        char* end = nullptr;
        // strtoull sets errno on overflow but does not clear it on success, so an old error would
        // make a good number look bad.
        errno = 0;
        const unsigned long long v = strtoull(digits, &end, 10);
        // The number must fill the rest of the line: "1200" is accepted, while "12x" stops at the
        // x and is refused.
        if (*end != '\0' || errno != 0) return false;
        count = v;
        return true;
    }
    return false;
}

// Reports the wrapped result's usage, and falls back to the base figure when there is none, as
// after merge() has moved it out.
int64_t RAvozazoziri2::Result::memoryUsage() const {
    return parts ? parts->memoryUsage() : Algo::Result::memoryUsage();
}
