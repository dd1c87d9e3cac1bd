/*
 * Sets up, feeds and closes down a tumor/normal variant caller whose per-window work is done by
 * Engine. The constructor handles the options and leaves by one of three routes: help, merging
 * partial files, or a traversal of reads, and only the last derives contaminationCap, builds the
 * tables and picks the samples. init follows the same split: it returns, does the whole file
 * merge, or opens readers and outputs. During a traversal merge takes shard results one at a time
 * and carries the wiggle end position from one to the next, so results must come in genomic order.
 * finish then closes what init opened.
 */
#include "algo/onco/verad/VErad.h"

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "algo/CommandLineHeader.h"
#include "algo/TextOutputFile.h"
#include "algo/vcall/caller/VariantCallAlgo.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/io/TextTableReader.h"
#include "readdata/read/ReadCache.h"

namespace {

// All names but three are bound to a field in the constructor. merge_vcf, merge_txt and
// read_flag_mask go to the parseOptions callback, whose last branch takes whatever is left as
// read_flag_mask, so a new option needs either a bind or its own branch there.
const AlgoOption VERAD_OPTIONS[] = {
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {"normal_sample", required_argument, 0, "Normal sample name"},
    {"tumor_sample", required_argument, 0, "Tumor sample name"},
    {"cosmic", required_argument, 0, "Cosmic file"},
    {"pon", required_argument, 0, "Panel-of-normal file"},
    {"call_stats_out", required_argument, 0, "Call stats output file"},
    {"stdcov_out", required_argument, 0, "Standard coverage output file"},
    {"q20cov_out", required_argument, 0, "Q20 coverage output file"},
    {"power_out", required_argument, 0, "Power output file"},
    {"tumor_depth_out", required_argument, 0, "Tumor read depth output file"},
    {"normal_depth_out", required_argument, 0, "Normal read depth output file"},
    {"detect_pon", no_argument, 0, "Turn on PON VCF generation mode"},
    {"pon_sample", required_argument, 0, nullptr},
    {"out_only_pass", no_argument, 0, nullptr},
    {"min_init_tumor_lod", required_argument, 0, "Minimum tumor LOD for candidate selection (default: 4.0)"},
    {"min_tumor_lod", required_argument, 0, "Minimum tumor LOD (default: 6.3)"},
    {"contamination_frac", required_argument, 0, "Estimated contamination fraction (default: 0.02)"},
    {"min_cell_mutation_frac", required_argument, 0, "Minimum fraction of mutated cells (default: 0)"},
    {"min_normal_lod", required_argument, 0, "Minimum normal LOD (default: 2.2)"},
    {"min_strand_bias_lod", required_argument, 0, "Minimum strand bias LOD (default: 2.0)"},
    {"min_strand_bias_power", required_argument, 0, "Minimum strand bias power (default: 0.9)"},
    {"min_dbsnp_normal_lod", required_argument, 0, "Minimum normal LOD at dbSNP locus (default: 5.5)"},
    {"min_normal_allele_frac", required_argument, 0, "Minimum normal allele fraction (default: 0)"},
    {"min_tumor_allele_frac", required_argument, 0, "Minimum tumor allele frac (default: 0.005)"},
    {"min_base_qual", required_argument, 0, "Minimum base quality to consider (default: 5)"},
    {"max_indel", required_argument, 0, "Maximum number of reads with nearby indel (default: 3)"},
    {"max_read_clip_frac", required_argument, 0, "Maximum ratio of softclip reads (default: 0.3)"},
    {"max_mapq0_frac", required_argument, 0, "Maximum ratio of mapqual 0 reads (default: 0.5)"},
    {"min_pir_median", required_argument, 0, "Minimum median of in-read-offset (default: 10.)"},
    {"min_pir_mad", required_argument, 0, "Minimum MAD of in-read-offset (default: 3.)"},
    {"max_alt_mapq", required_argument, 0, "Minimum tumor max mapqual of alt allele reads\n(default: 20)"},
    {"max_normal_alt_cnt", required_argument, 0, "Maximum number of normal alt allele reads (default: 2)"},
    {"max_normal_alt_qsum", required_argument, 0, "Maximum normal alt allele qual score sum (default: 20)"},
    {"max_normal_alt_frac", required_argument, 0, "Maximum normal alt allele fraction (default: 0.03)"},
    {"power_allele_frac", required_argument, 0, "Allele frac used in power calc (default: 0.3)"},
    {"out_all_locus", no_argument, 0, nullptr},
    {"out_all_allele", no_argument, 0, nullptr},
    {"verbose_wiggle_file", no_argument, 0, nullptr},
    {"more_info_in_vcf", no_argument, 0, nullptr},
    {"merge", no_argument, 0, nullptr},
    {"merge_vcf", no_argument, 0, nullptr},
    {"merge_txt", no_argument, 0, nullptr},
    {"read_flag_mask", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Output slot and option of the output rows.
const std::pair<int, const char*> OUTPUT_ROWS[] = {
    {VERAD_CALL_STATS, "call_stats_out"}, {VERAD_STDCOV, "stdcov_out"},
    {VERAD_Q20COV, "q20cov_out"},         {VERAD_POWER, "power_out"},
    {VERAD_TUMOR_DEPTH, "tumor_depth_out"}, {VERAD_NORMAL_DEPTH, "normal_depth_out"},
};

// Computes the option-free tables by value; veradTables keeps the one shared copy. The likelihood
// loop reads qualErrorProb, so the per-quality loop has to run first.
VEradTables makeTables() {
    VEradTables t;
    // The bound is inclusive: the arrays have 257 entries, so an index of 256 is valid as well as
    // every 8-bit quality.
    for (int q = 0; q <= 256; ++q) {
        // Phred scale: q = 20 gives an error probability of 0.01, q = 30 gives 0.001, and q = 0
        // gives 1.
        const double e = std::pow(10.0, -q / 10.0);
        t.qualErrorProb[q] = e;
        // The chance that an error produced one of two particular bases out of the three wrong
        // ones. For q = 20 this is log10(0.02 / 3), about -2.18.
        t.qualLog10TwoThirdsError[q] = std::log10(2 * e / 3);
        t.qualIsQ20[q] = q >= 20 ? 1 : 0;
    }
    // i is the true base, j the alternative and k the observed base, matching the index order
    // documented at the declaration.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                for (int q = 0; q <= 256; ++q) {
                    const double e = t.qualErrorProb[q];
                    // The match with the true base is tested first, so for i == j the alternative
                    // case is never reached. At q = 20 a match gives log10(0.99), about -0.004,
                    // the alternative log10(0.01 / 3), about -2.48, and the two remaining bases
                    // together about -2.18. At q = 0 the error is 1 and a match gives minus
                    // infinity.
                    t.readCategoryLikelihood[i][j][k][q] =
                        k == i ? std::log10(1 - e) : (k == j ? std::log10(e / 3) : std::log10(2 * e / 3));
                }
    return t;
}

}  // namespace

// Shares its index with VERAD_FAILURE_DESCRIPTIONS, so a new reason must take the same position in
// both arrays. An array with too few entries still compiles and ends in null pointers.
const char* const VERAD_FAILURE_NAMES[VERAD_FAILURE_COUNT] = {
    "fstar_tumor_lod",
    "nearby_gap_events",
    "possible_contamination",
    "germline_risk",
    "normal_lod",
    "alt_allele_in_normal",
    "clustered_read_position",
    "strand_artifact",
    "poor_mapping_region_mapq0",
    "poor_mapping_region_alternate_allele_mapq",
    "seen_in_panel_of_normals",
    "triallelic_site",
};

const char* const VERAD_FAILURE_DESCRIPTIONS[VERAD_FAILURE_COUNT] = {
    "Rejected due to low fstar tumor lod",
    "Rejected due to nearby indels",
    "Rejected due to possible contamination",
    "Rejected due to germline risk",
    "Rejected due to low normal lod",
    "Rejected due to alt allele in normal",
    "Rejected due to clustered read position",
    "Rejected due to strand artifact",
    "Rejected due to too many mapq0 reads in poor_mapping_region",
    "Rejected due to low alternate_allele_mapq in poor_mapping_region",
    "Rejected due to panel_of_normals has the same variant",
    "Rejected due to triallelic site",
};

// Ten unordered genotypes of two letters each, plus the terminating zero. With A, C, G, T as 0 to
// 3 and a <= b, genotype b * (b + 1) / 2 + a starts at twice that index: G/T is 3 * 4 / 2 + 2 = 8,
// and letters 16 and 17 are "GT".
const char VERAD_GENOTYPE_LETTERS[21] = "AAACCCAGCGGGATCTGTTT";

// The function-local static is initialized once even when several threads make the first call, and
// the tables are read-only afterwards. They live on the heap because the likelihood array alone
// takes 4 * 4 * 4 * 257 doubles, about 130 KB.
const VEradTables& veradTables() {
    static const std::unique_ptr<VEradTables> tables = std::make_unique<VEradTables>(makeTables());
    return *tables;
}

VErad::VErad(const DriverContext* context, int argc, char** argv) : Algo(context, argc > 0 ? argv[0] : "VErad") {
    addCommandLineHeader(vcfHeader, name(), algoCommandLine(*context, argc, argv));
    AlgoOptionTable table;
    table.addTable(VERAD_OPTIONS);
    table.setUnknownOptionText("unknown option ");
    table.setFaultText([](const OptionFault& fault) {
        return std::string(
            errorMessage("%s: Invalid %s value %s\n", fault.owner.c_str(), fault.option.c_str(), fault.value.c_str()));
    });
    Param& p = param;
    table.bind("dbsnp", p.dbsnpFile).input();
    table.bind("normal_sample", p.normalSample);
    table.bind("tumor_sample", p.tumorSample);
    // Stores into the same field as tumor_sample: the sample of a panel-of-normals run is treated
    // as the tumor from here on.
    table.bind("pon_sample", p.tumorSample);
    table.bind("cosmic", p.cosmicFiles, '\0').input();
    table.bind("pon", p.ponFiles, '\0').input();
    // The VCF slot is not among these rows because its path is a positional argument, set after
    // parsing.
    for (const auto& [slot, option] : OUTPUT_ROWS) table.bind(option, outputNames[size_t(slot)]);
    for (const auto& [option, flag] : {std::pair<const char*, bool*>{"detect_pon", &p.detect_pon},
                                       {"out_only_pass", &p.out_only_pass},
                                       {"out_all_locus", &p.out_all_locus},
                                       {"out_all_allele", &p.out_all_allele},
                                       {"verbose_wiggle_file", &p.verbose_wiggle_file},
                                       {"more_info_in_vcf", &p.more_info_in_vcf},
                                       {"merge", &p.merge}})
        table.bind(option, *flag);
    for (const auto& [option, field] : {std::pair<const char*, float*>{"min_init_tumor_lod", &p.min_init_tumor_lod},
                                        {"min_tumor_lod", &p.min_tumor_lod},
                                        {"min_strand_bias_lod", &p.min_strand_bias_lod},
                                        {"min_strand_bias_power", &p.min_strand_bias_power},
                                        {"min_dbsnp_normal_lod", &p.min_dbsnp_normal_lod},
                                        {"min_normal_allele_frac", &p.min_normal_allele_frac},
                                        {"min_tumor_allele_frac", &p.min_tumor_allele_frac},
                                        {"max_read_clip_frac", &p.max_read_clip_frac},
                                        {"max_mapq0_frac", &p.max_mapq0_frac}})
        table.bind(option, *field);
    // Fractions of the sample's DNA: the power table and the diploid model
    // take them as allele fractions.
    for (const auto& [option, field] : {std::pair<const char*, float*>{"contamination_frac", &p.contamination_frac},
                                        {"min_cell_mutation_frac", &p.min_cell_mutation_frac}})
        table.bind(option, *field, RealRange{0, 1});
    // These fields are double, but the defaults of min_normal_lod and power_allele_frac begin as
    // float constants: double(2.2f) is about 2.20000005, not the double nearest to 2.2.
    for (const auto& [option, field] : {std::pair<const char*, double*>{"min_normal_lod", &p.min_normal_lod},
                                        {"min_pir_median", &p.min_pir_median},
                                        {"min_pir_mad", &p.min_pir_mad},
                                        {"max_normal_alt_frac", &p.max_normal_alt_frac},
                                        {"power_allele_frac", &p.power_allele_frac}})
        table.bind(option, *field);
    for (const auto& [option, field] : {std::pair<const char*, int32_t*>{"min_base_qual", &p.min_base_qual},
                                        {"max_indel", &p.max_indel},
                                        {"max_normal_alt_cnt", &p.max_normal_alt_cnt},
                                        {"max_normal_alt_qsum", &p.max_normal_alt_qsum}})
        table.bind(option, *field);
    // The field is a uint8_t, hence the range: 300 would otherwise wrap to 44 when narrowed.
    table.bind("max_alt_mapq", p.max_alt_mapq, Range{0, 255});
    const std::string usage = "Usage for " + name() + ":\n  driver -i input.bam -r reference.fasta [driver_options] \\\n" +
                              "         --algo " + name() + " [algo_options] output.vcf[.gz]\n\n";
    // Help leaves an object without tables, samples or output names, which is why init and
    // outputFiles also return early in MODE_HELP.
    if (showHelp(table, usage)) return;

    // Order-dependent: merge_vcf and merge_txt pick one kind of merge, the
    // last given winning; read_flag_mask edits the mask it was given.
    parseOptions(table, argc, argv, [&](const std::string& option, const char* value) {
        // These two options set the kind alone; without merge itself the kind has no effect.
        if (option == "merge_vcf") {
            p.mergeKind = 0;
        } else if (option == "merge_txt") {
            p.mergeKind = 1;
        } else {  // read_flag_mask
            // The current mask is passed in and replaced by the result, so a repeated option
            // builds on the earlier one instead of starting again from the default.
            readFlagMask = parseReadFlagMask(readFlagMask, value, READ_FLAG_FIXED);
        }
    });
    // Must follow parseOptions, which settles both optind and p.merge. Merge mode is passed along
    // because there more positional arguments follow the output.
    outputNames[VERAD_VCF] = singleOutput(argc, argv, optind, p.merge);
    if (p.merge) {
        if (context->mode != MODE_NON_TRAVERSAL)
            throw InvalidArgument(name() + ": --merge must not have input reference or bam files");
        // argv[optind] is the merged output and everything after it a part, in the order of the
        // merge. For "out.vcf a.vcf b.vcf" the parts are a.vcf and b.vcf.
        partialFiles_.assign(argv + optind + 1, argv + argc);
        if (partialFiles_.empty()) throw InvalidArgument(name() + ": no partial files for merge");
        // Both merge routines open the output before they read the first part, so a part with the
        // output's name has to be refused here. The names are compared as text.
        for (const std::string& part : partialFiles_) {
            if (part == outputNames[VERAD_VCF])
                throw InvalidArgument(name() + ": the merge output " + part + " is one of its partial files");
            readsFile(part);
        }
        // Merging uses no reads or reference, so the constructor stops here and the tables, sample
        // indexes and outputSamples stay at their initial values.
        setSupportedModes(1u << MODE_NON_TRAVERSAL);
        return;
    }
    requireReferenceAndReads();
    if (!p.dbsnpFile.empty()) checkVcfOption(p.dbsnpFile, false);
    addSupportedMode(MODE_SHARDED_TRAVERSAL);
    // Has to be set before buildTables, which passes it to the tumor power table and to
    // diploidCap. With the default options it is max(0, 0.02), so 0.02.
    contaminationCap = double(std::max(p.min_cell_mutation_frac, p.contamination_frac));
    buildTables();
    // The debug regions come from the environment variable dbgloc, not from an option; getenv
    // returns a null pointer when it is unset.
    debugRegions.parse(std::getenv("dbgloc"));
    chooseSamples();
}

// Defined here, where TextOutputFile is a complete type; the header only forward-declares it, and
// destroying the unique_ptr members needs the full definition.
VErad::~VErad() = default;

// Needs the final option values and contaminationCap. Calling veradTables here fills the shared
// tables during construction, before an engine asks for them.
void VErad::buildTables() {
    (void)veradTables();
    // Turns the quality threshold into a lookup: with the default of 5, entries 0 to 4 are 0 and
    // entries 5 to 256 are 1.
    for (int q = 0; q <= 256; ++q) qualPassesMinBase[size_t(q)] = q >= param.min_base_qual ? 1 : 0;
    const double e = powerErrorRate();
    tumorPower.build(POWER_DEPTH_COUNT, e, contaminationCap, param.min_tumor_lod, param.power_allele_frac, 1);
    // Takes 0 where the tumor table takes contaminationCap, so a change of the contamination
    // options leaves strand bias power as it is.
    strandBiasPower.build(POWER_DEPTH_COUNT, e, 0, param.min_strand_bias_lod, 1);
    normalPower.build(POWER_DEPTH_COUNT, e, param.min_normal_lod);
    // Same table type as normalPower with a different threshold, by default 5.5 at dbSNP sites
    // against 2.2 elsewhere.
    dbsnpNormalPower.build(POWER_DEPTH_COUNT, e, param.min_dbsnp_normal_lod);
    diploidHalf = std::make_unique<VarAlleleDiploidModelWithCache>(0.5, 0);
    diploidCap = std::make_unique<VarAlleleDiploidModelWithCache>(contaminationCap, 0);
}

// Matches read groups to samples by name, then follows them by sample index. Expects both indexes
// to be -1 on entry and throws unless a tumor is found, a named normal is found and no other
// sample is left over.
void VErad::chooseSamples() {
    // Without a read cache there is no header; the loop is skipped and the tumor check below
    // throws.
    const BAMHeader* header = context()->readCache ? context()->readCache->header : nullptr;
    if (!param.normalSample.empty() && param.normalSample == param.tumorSample)
        throw InvalidArgument(name() + ": tumor and normal are the same sample \"" + param.tumorSample +
                              "\": the normal must be another sample");
    bool unused = false;
    if (header) {
        for (const ReadGroup& group : header->readGroups) {
            const int32_t index = group.sampleIndex;
            // Further read groups of a sample already chosen are passed over here, so several
            // groups per sample are fine. The >= 0 tests keep an index still at -1 from matching a
            // group.
            if ((tumorSampleIndex >= 0 && index == tumorSampleIndex) ||
                (normalSampleIndex >= 0 && index == normalSampleIndex))
                continue;
            const std::string sample = group.sample ? group.sample : "";
            // With detect_pon the first read group's sample becomes the tumor whatever its name,
            // and a group of a second sample ends in the "multiple tumor sample id" error.
            // Otherwise the name must match, and the empty() test keeps a group without a sample
            // name from matching an option that was not given.
            if (param.detect_pon || (!param.tumorSample.empty() && sample == param.tumorSample)) {
                if (tumorSampleIndex >= 0) throw InvalidArgument(name() + ": multiple tumor sample id");
                tumorSampleIndex = index;
                // A name given on the command line stays as the output label; only a missing one
                // is taken from the header.
                if (param.tumorSample.empty()) param.tumorSample = sample;
            } else if (!param.normalSample.empty() && sample == param.normalSample) {
                if (normalSampleIndex >= 0) throw InvalidArgument(name() + ": multiple normal sample id");
                normalSampleIndex = index;
            } else {
                // Noted here and thrown after the loop, so that a mistyped tumor or normal name is
                // reported as not present rather than as an unused sample.
                unused = true;
            }
        }
    }
    if (tumorSampleIndex < 0)
        throw InvalidArgument(name() + ": tumor sample SM tag \"" + param.tumorSample + "\" is not present in the bam file");
    if (!param.normalSample.empty() && normalSampleIndex < 0)
        throw InvalidArgument(name() + ": normal sample SM tag \"" + param.normalSample +
                              "\" is not present in the bam file");
    if (unused) throw InvalidArgument(name() + ": the input bam file has SM tags that are not being used");
    // Filled after the loop because detect_pon may have supplied the tumor name there.
    outputSamples = {param.tumorSample};
    if (!param.normalSample.empty()) outputSamples.push_back(param.normalSample);
}

std::vector<AlgoOutputFile> VErad::outputFiles() const {
    std::vector<AlgoOutputFile> files;
    const std::string& vcf = outputNames[VERAD_VCF];
    if (vcf.empty() || context()->mode == MODE_HELP) return files;
    files.push_back({vcf, ""});
    // A text merge produces no VCF, so it is the one case without an index file.
    if (!param.merge || param.mergeKind == 0) files.push_back({indexPathOf(vcf), vcf});
    if (param.merge) return files;
    for (int slot = 0; slot < VERAD_SLOTS; ++slot)
        if (slot != VERAD_VCF && !outputNames[size_t(slot)].empty()) files.push_back({outputNames[size_t(slot)], ""});
    return files;
}

std::unique_ptr<Algo::Engine> VErad::createEngine(const DriverContext* context) {
    return std::make_unique<Engine>(context, this);
}

void VErad::init() {
    const int mode = context()->mode;
    if (mode == MODE_HELP) return;
    Algo::init();
    if (param.merge) {
        // The whole merge happens here. It works on local writers, so vcfWriter and outputFiles_
        // stay empty and finish has nothing to close.
        mergePartialFiles(partialFiles_);
        return;
    }
    if (!param.dbsnpFile.empty()) dbsnpReader = std::make_unique<VCFCache>(param.dbsnpFile, GenomeIndex::Param{});
    for (const std::string& path : param.cosmicFiles)
        cosmicReaders.push_back(std::make_unique<VCFCache>(path, GenomeIndex::Param{}));
    for (const std::string& path : param.ponFiles)
        ponReaders.push_back(std::make_unique<VCFCache>(path, GenomeIndex::Param{}));
    // Every requested output must be open before writeHeaders runs.
    for (int slot = 0; slot < VERAD_SLOTS; ++slot)
        if (!outputNames[size_t(slot)].empty()) openOutput(slot);
    writeHeaders();
}

void VErad::openOutput(int slot) {
    const std::string& path = outputNames[size_t(slot)];
    if (slot == VERAD_VCF) {
        vcfWriter = std::make_unique<VCFWriter>(name());
        vcfWriter->param.type = "vcf";
        vcfWriter->param.sharded = context()->mode == MODE_SHARDED_TRAVERSAL;
        try {
            vcfWriter->open(path);
        } catch (const RuntimeError&) {
            // finish closes any writer it finds, so one that failed to open must not stay in the
            // member.
            vcfWriter.reset();
            perror(path.c_str());
            throw RuntimeError(name() + ": failed to open output file");
        }
        return;
    }
    auto file = std::make_unique<TextOutputFile>(path);
    if (!file->isOpen()) {
        perror(path.c_str());
        throw RuntimeError(name() + ": failed to open output file");
    }
    // Stored only once it is known to be open, so merge and finish can take a non-null slot as an
    // open file.
    outputFiles_[size_t(slot)] = std::move(file);
}

void VErad::finish() {
    if (vcfWriter) {
        vcfWriter->close();
        vcfWriter.reset();
    }
    for (int slot = 0; slot < VERAD_SLOTS; ++slot) {
        // Moving the file out empties the slot, so a file is not finished twice, even after a
        // throw.
        std::unique_ptr<TextOutputFile> file = std::move(outputFiles_[size_t(slot)]);
        if (!file) continue;
        if (!file->finish())
            throw RuntimeError(errorMessage("%s: Failed to close file %s: %s\n", name().c_str(), file->path().c_str(),
                                            strerror(errno)));
        // Reached only after a successful finish; a failed close throws first and leaves this file
        // and those of later slots without the keep call.
        file->keep();
    }
}

void VErad::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
    auto* shard = dynamic_cast<Result*>(result.get());
    if (!shard) return;
    std::string stepLine;
    if (!shard->noWiggleValue) {
        // Positions are 0-based and nextPosition is one past the last value. If a shard ends with
        // nextPosition 1000 on chr1, a shard starting at chr1:1000 continues the block without a
        // step line, while one starting at 2000 gets "start=2001", as wiggle counts from 1.
        const bool discontinuous = wiggleFirstShard_ || shard->firstContig != wiggleContig_ ||
                                   shard->firstPosition != wiggleNextPosition_;
        wiggleFirstShard_ = false;
        if (discontinuous || param.verbose_wiggle_file) {
            char line[512];
            snprintf(line, sizeof line, "fixedStep chrom=%s start=%d step=1\n", shard->firstContig.c_str(),
                     shard->firstPosition + 1);
            stepLine = line;
        }
        // Updated only by shards with wiggle values; an empty shard leaves the expected position
        // alone, so the next one is compared with the last values written.
        wiggleContig_ = shard->lastContig;
        wiggleNextPosition_ = shard->nextPosition;
    }
    // The slot numbers carry meaning: those from VERAD_STDCOV up are wiggle outputs and take the
    // step line, while call stats comes below them and gets none. A wiggle part without values is
    // deleted instead of appended.
    for (int slot = 0; slot < VERAD_SLOTS; ++slot) {
        const std::string& part = shard->tempNames[size_t(slot)];
        if (outputNames[size_t(slot)].empty() || part.empty()) continue;
        if (slot == VERAD_VCF) {
            vcfWriter->mergeTempFile(shard, part);
            (void)unlink(part.c_str());
        } else if (slot >= VERAD_STDCOV && shard->noWiggleValue) {
            (void)unlink(part.c_str());
        } else {
            appendPart(slot, part, slot >= VERAD_STDCOV ? stepLine : std::string());
        }
    }
}

// The part is deleted only after it was appended in full; each failure throws before that and
// leaves it on disk.
void VErad::appendPart(int slot, const std::string& part, const std::string& stepLine) {
    TextOutputFile& out = *outputFiles_[size_t(slot)];
    const int fd = open(part.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        perror(part.c_str());
        throw RuntimeError(name() + ": failed to open temp file");
    }
    TextOutputFile::AppendStatus status = TextOutputFile::AppendStatus::OK;
    if (!stepLine.empty() && !out.write(stepLine)) status = TextOutputFile::AppendStatus::WRITE_FAILED;
    if (status == TextOutputFile::AppendStatus::OK) status = out.append(fd);
    // Saved before close, which may overwrite errno.
    const int error = errno;
    close(fd);
    if (status == TextOutputFile::AppendStatus::WRITE_FAILED)
        throw RuntimeError(
            errorMessage("%s: Failed to write to file %s: %s\n", name().c_str(), out.path().c_str(), strerror(error)));
    if (status == TextOutputFile::AppendStatus::READ_FAILED) {
        errno = error;
        perror(part.c_str());
        throw RuntimeError(name() + ": failed to read temp file");
    }
    (void)unlink(part.c_str());
}

void VErad::mergePartialFiles(const std::vector<std::string>& paths) {
    const std::string& output = outputNames[VERAD_VCF];
    if (param.mergeKind == 1) {
        mergeTextParts(paths);
        return;
    }
    // A VCF merge goes through the writer, not line by line, as for text parts.
    VCFWriter writer(name());
    writer.param.type = "vcf";
    writer.open(output);
    for (const std::string& path : paths) writer.mergeFile(path);
    writer.close();
}

void VErad::mergeTextParts(const std::vector<std::string>& paths) {
    const std::string& output = outputNames[VERAD_VCF];
    TextOutputFile out(output);
    if (!out.isOpen()) throw RuntimeError(name() + ": Failed to open file " + output + ", " + strerror(errno));
    // Every line is copied as it stands: no comments, empty lines kept, one
    // field (no separator can occur inside a line).
    TextTableFormat lines;
    lines.separator = '\n';
    lines.comment.clear();
    lines.keepEmpty = true;
    lines.dropCarriageReturn = false;
    for (size_t i = 0; i < paths.size(); ++i) {
        TextTableReader in(paths[i], lines);
        if (!in.isOpen()) throw RuntimeError(name() + ": Failed to open file " + paths[i] + ", " + strerror(errno));
        // Later parts lose their header: the track line of a wiggle part,
        // the two lines of a call-stats part.
        int64_t dropped = 0, drop = i == 0 ? 0 : 2;
        bool ok = true;
        // A last line without its newline gets one, so that it does not run
        // into the first line of the next part.
        while (ok && in.next()) {
            // Tested on the first line alone. A wiggle part loses just its track line; dropping
            // two would also remove the fixedStep line and shift its values onto the previous
            // block. Two call-stats parts of 2 header lines and 10 rows give 12 + 10 = 22 lines.
            if (dropped == 0 && drop > 0 && in.line().starts_with("track type=wiggle_0")) drop = 1;
            if (dropped < drop) {
                ++dropped;
                continue;
            }
            const std::string_view line = in.line();
            // An empty line passes the check, since fwrite of 0 bytes returns 0, and is written as
            // a bare newline.
            ok = fwrite(line.data(), 1, line.size(), out.stream()) == line.size() && fputc('\n', out.stream()) != EOF;
        }
        // next also returns false on a read error, so the result of close is what tells a broken
        // part from a finished one.
        const int error = in.close();
        if (error != 0) throw RuntimeError(name() + ": Failed to open file " + paths[i] + ", " + strerror(error));
        // A failed write ends the loop early and is left to the finish check below.
        if (!ok) break;
    }
    if (!out.finish()) throw RuntimeError(name() + ": Failed to close file " + output + ", " + strerror(errno));
    out.keep();
}
