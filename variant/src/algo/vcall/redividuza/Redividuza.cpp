/*
 * Sets up a haplotype caller from its command line and frames its run. The constructor copies a
 * flavour's defaults, binds the option rows, applies the rules that need the whole command line,
 * then settles samples and annotations and builds the models; help and merge runs leave it early.
 * Later, init opens the optional haplotype BAM, merge adds a shard's VCF part, BAM part and
 * histograms, and finish closes the BAM and prints the histograms. `param` is final only when the
 * constructor ends, since its late steps still rewrite phasing, the ALT cap and the exclusion
 * mask.
 */
#include "algo/vcall/redividuza/Redividuza.h"

#include <getopt.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/AlgoOption.h"
#include "algo/assembler/multik/AssemblyPruneParam.h"
#include "algo/assembler/sw/SWEngineFactory.h"
#include "algo/vcall/core/AlleleCount.h"
#include "algo/vcall/core/HapBamWriter.h"
#include "algo/vcall/haplo/AssemblyOptions.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "algo/vcall/pairhmm/PairHMMModels.h"
#include "algo/vcall/redividuza/RedividuzaEngine.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/bam/ReadWriterFactory.h"
#include "readdata/bam/SamHeaderText.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/read/ReadCache.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// The listed rows both callers of the family share; each caller orders them
// with its own rows (Redividuza::sharedRow).
const AlgoOption SHARED_LISTED_ROWS[] = {
    {"annotation", required_argument, 0, "Annotations to include, or exclude using '!' prefix"},
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {"call_conf", required_argument, 0, "Call confidence level (default: 30)"},
    {"emit_conf", required_argument, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", required_argument, 0, "Emit mode: variant, confident, all or gvcf\n(default: variant)"},
    {"genotype_model", required_argument, 0, "Genotype model: coalescent or multinomial (default: coalescent)"},
    {"given", required_argument, 0, "Call only the variants given in a vcf file"},
    {"gq_bands", required_argument, 0, "GQ band thresholds (default: 1-60,60-99/10,99)"},
    {"min_base_qual", required_argument, 0, "Minimum base quality to consider (default: 10)"},
    {"pcr_indel_model", required_argument, 0,
     "PCR indel error model: none, hostile, aggressive,\nor conservative (default: conservative)"},
    {"ploidy", required_argument, 0, "Sample ploidy (default: 2)"},
    {"trim_soft_clip", no_argument, 0, "Trim off soft-clipped bases"},
};

// The unlisted rows of both callers (appended after the listed ones, with
// the unlisted assembly rows).
const AlgoOption SHARED_HIDDEN_ROWS[] = {
    {"indel_heterozygosity", required_argument, 0, nullptr},
    {"kmer_missing_rate", required_argument, 0, nullptr},
    {"merge", no_argument, 0, nullptr},
    {"max_alt_alleles", required_argument, 0, nullptr},
    {"min_map_qual", required_argument, 0, nullptr},
    {"phmm_chunk_size", required_argument, 0, nullptr},
    {"phmm_param", required_argument, 0, nullptr},
    {"refconf_margin", required_argument, 0, nullptr},
    {"snp_heterozygosity", required_argument, 0, nullptr},
    {"sample", required_argument, 0, nullptr},
    {"assemble_qlen", required_argument, 0, nullptr},
    {"bam_output", required_argument, 0, nullptr},
    {"max_region_size", required_argument, 0, nullptr},
    {"region_extension", required_argument, 0, nullptr},
    {"expect_dcov_MK", required_argument, 0, nullptr},
    {"output_assemble_metric", no_argument, 0, nullptr},
    {"clean_nocall_base", required_argument, 0, nullptr},
    {"read_flag_mask", required_argument, 0, nullptr},
    {"coalign_hap", required_argument, 0, nullptr},
};

constexpr int32_t INT_MAX32 = 2147483647;

// The words of pcr_indel_model, any case: the PCR indel model levels.
const Choices<int32_t> PCR_INDEL_MODELS{{"none", 0}, {"hostile", 1}, {"aggressive", 2}, {"conservative", 3}};

// var_type: "all" (any case) for every kind, else comma-separated snp,
// indel and bnd (any case); the variant-type bits.
int32_t parseVariantTypes(const std::string& algo, const char* text) {
    // 11 is snp 1, indel 2 and bnd 8 together. The word is looked up against the whole text, so it
    // is not one of the items accepted inside a comma-separated list.
    if (caseInsensitiveIndex(text, {"all"}) == 0) return 11;
    int32_t mask = 0;
    for (const std::string& item : splitByChar(text, ',')) {
        const int32_t kind = caseInsensitiveIndex(item.c_str(), {"snp", "indel", "bnd"});
        if (kind < 0) throw InvalidArgument(algo + ": unknown variant type " + item);
        // Index 0 or 1 becomes bit 1 or 2, and bnd becomes 8, so `snp,bnd` gives 9. A repeated
        // word changes nothing.
        mask |= kind == 2 ? 8 : kind + 1;
    }
    return mask;
}

}  // namespace

// Steps up one ALT at a time while the next count still fits. For ploidy 2 it stops at 1412, whose
// 998,991 genotypes fit while 1413 ALTs would need 1,000,405; for ploidy 1000 it stops at 2.
int32_t Redividuza::defaultMaxAltAlleles(int32_t ploidy) {
    int32_t n = 1;
    while (genotypeCount(n + 1, ploidy) <= 1000000) ++n;
    return n;
}

namespace {

Redividuza::Flavour makeFlavour() {
    // Static because `flavour.options` keeps only a raw pointer into this vector. The order here
    // is that of the usage text; optionRows appends the unlisted rows and the terminator.
    static const std::vector<AlgoOption> rows = Redividuza::optionRows({
        Redividuza::sharedRow("annotation"),
        Redividuza::sharedRow("dbsnp"),
        Redividuza::sharedRow("call_conf"),
        Redividuza::sharedRow("emit_conf"),
        Redividuza::sharedRow("emit_mode"),
        Redividuza::sharedRow("genotype_model"),
        Redividuza::sharedRow("given"),
        Redividuza::sharedRow("gq_bands"),
        Redividuza::sharedRow("min_base_qual"),
        Redividuza::sharedRow("pcr_indel_model"),
        {"phasing", required_argument, 0,
         "Disable/enable phasing: 0 or 1, diploid samples only\n(default: on in gvcf mode)"},
        Redividuza::sharedRow("ploidy"),
        Redividuza::sharedRow("prune_factor"),
        Redividuza::sharedRow("trim_soft_clip"),
    });
    Redividuza::Flavour flavour;
    flavour.options = rows.data();
    return flavour;
}

// Kept for the run: the algo and its engines hold it.
const Redividuza::Flavour& redividuzaFlavour() {
    // Built on the first call and alive until exit, as the algo stores its flavour by reference.
    static const Redividuza::Flavour flavour = makeFlavour();
    return flavour;
}

}  // namespace

namespace {

// The assembly rows of both callers: prune_factor listed, the rest not.
const std::vector<AlgoOption>& assemblyRows() {
    // The code below relies on prune_factor being the front row: sharedRow finds it there and
    // optionRows skips that position.
    static const std::vector<AlgoOption> rows = assemblyOptionRows({});
    return rows;
}

}  // namespace

// Looks through the shared listed rows, then at the first assembly row. The reference returned
// points into static storage, so it outlives the call; an unknown name throws while the caller's
// row table is being built.
const AlgoOption& Redividuza::sharedRow(const char* name) {
    for (const AlgoOption& row : SHARED_LISTED_ROWS)
        if (strcmp(row.name, name) == 0) return row;
    if (strcmp(name, assemblyRows().front().name) == 0) return assemblyRows().front();
    throw RuntimeError(std::string("no shared caller option row ") + name);
}

std::vector<AlgoOption> Redividuza::optionRows(std::initializer_list<AlgoOption> own) {
    std::vector<AlgoOption> rows(own);
    rows.insert(rows.end(), std::begin(SHARED_HIDDEN_ROWS), std::end(SHARED_HIDDEN_ROWS));
    // The first assembly row is skipped because a caller places it among its own listed rows
    // through sharedRow. Adding it here too would put prune_factor in the table twice.
    rows.insert(rows.end(), assemblyRows().begin() + 1, assemblyRows().end());
    // The null row marks the end: a flavour hands the table on as a bare pointer with no length.
    rows.push_back({nullptr, 0, 0, nullptr});
    return rows;
}

// Copies field by field, so a setting added to both structs needs a line here too, or the region
// machinery never sees the option's value.
HaplotypeRegionSettings Redividuza::Param::regionSettings() const {
    HaplotypeRegionSettings s;
    s.maxRegionSize = maxRegionSize;
    s.regionExtension = regionExtension;
    s.assembleQueueLength = assembleQueueLength;
    s.readFlagMask = readFlagMask;
    s.minMapQual = minMapQual;
    s.minBaseQual = minBaseQual;
    s.trimFlags = trimFlags;
    // Param derives from AssemblyOptions, so the assembly settings can be assigned as one block.
    s.assembly = *this;
    s.minBaseQualAsm = minBaseQualAsm;
    s.ploidy = ploidy;
    s.kmerMissingRate = kmerMissingRate;
    s.cleanNocallBase = cleanNocallBase;
    s.coalignHap = coalignHap;
    s.expectDcovMK = expectDcovMK;
    s.outputAssembleMetric = outputAssembleMetric;
    s.trimWidensByDeletions = trimWidensByDeletions;
    return s;
}

Redividuza::Redividuza(const DriverContext* context, int argc, char** argv)
    : Redividuza(context, argc, argv, redividuzaFlavour()) {}

// The option values as the command line gives them, before the rules that
// turn them into the parameter block.
struct Redividuza::OptionValues {
    // `sampleGiven` tells a sample option with an empty value from no sample option at all; the
    // list is empty in both cases.
    bool mergeRun = false, sampleGiven = false, trimSoftClip = false, trimAdaptor = false;
    int32_t chimeric = -1;  // filter_chimeric_reads, -1 when not given
    int32_t cleanNocallBase = 0, coalignHap = 0;
    std::string given;
    std::vector<std::string> annotations, sampleList, phmmParams;
    // Each value of these, in command-line order, after the loop: each
    // takes what the values before it left (read_flag_mask edits the mask)
    // or replaces it, and pcr_indel_model may name a file.
    std::vector<std::string> gqBands, flagMasks, variantTypes, indelModels;
};

Redividuza::Redividuza(const DriverContext* context, int argc, char** argv, const Flavour& flavour)
    : VariantCallAlgo(context, argc > 0 ? argv[0] : "Redividuza"), flavour(flavour), param(flavour.defaults) {
    // Joined before parsing, since getopt may reorder argv and the BAM program line should show
    // the arguments as they were typed.
    std::string programCommandLine = context->commandLine + " --algo";
    for (int i = 0; i < argc; ++i) programCommandLine += std::string(" ") + argv[i];
    setCommandLine(argc, argv);
    loadModel(argc, argv, flavour.options);

    AlgoOptionTable table;
    OptionValues values;
    bindOptions(table, values);
    // A help run stops here, before any option value is parsed, so the models and the output path
    // stay unset.
    if (showHelp(table, "Usage for " + name() + ":\n  driver -i input.bam -r reference.fasta [driver_options] \\\n" +
                            "         --algo " + name() + " [algo_options] output.vcf[.gz]\n\n"))
        return;

    parseOptions(table, argc, argv, {});
    applyOptionValues(values);

    // After parsing, `optind` is the index of the first argument that is not an option.
    const std::vector<std::string> positional(argv + optind, argv + argc);
    outputPath = singleOutput(argc, argv, optind, values.mergeRun);
    // A merge run returns before the reference and reads are required; it builds no models and
    // opens no haplotype BAM.
    if (values.mergeRun) {
        bindMergeRun(positional);
        return;
    }
    // The steps below need this order. The BAM writer reads the header of the read cache, so the
    // input must be there first, and buildModels uses the ploidy, variant types and indel model
    // that applyOptionValues has settled.
    requireReferenceAndReads();
    chooseSamplesAndAnnotations(values);
    buildModels(values.chimeric);
    if (!bamOutputPath.empty()) makeHapBamWriter(programCommandLine);
    regionShared.debugRegions.parse(std::getenv("dbgloc"));
}

void Redividuza::bindOptions(AlgoOptionTable& table, OptionValues& values) {
    // The two switches are bound as integers, so they start from the flavour's defaults; without
    // this, an option that is not given would be turned off when the values are copied back.
    values.cleanNocallBase = param.cleanNocallBase ? 1 : 0;
    values.coalignHap = param.coalignHap ? 1 : 0;
    table.addTable(flavour.options);
    table.setFaultText(invalidOptionText);
    bindCallerOptions(table, true, values.annotations);
    bindAssemblyOptions(table, param);
    constexpr Range ANY = OptionBindings::fullRange<int32_t>(), QUAL{0, 255};
    // Counts and sizes stop at what a real run could use: far above their
    // defaults, and within a few GB of a 24 GB machine.
    constexpr Range UP_TO_100K{INT32_MIN, 100000}, UP_TO_1M{INT32_MIN, 1000000};
    // Each entry ties a row name to the integer it fills and the range accepted. The pointers lead
    // into `param` and `values`, so both must stay in place until parsing is done.
    const struct {
        const char* row;
        int32_t* field;
        Range range;
    } wholeRows[] = {
        {"max_alt_alleles", &param.maxAltAlleles, {0, INT_MAX32}},
        {"min_base_qual", &param.minBaseQual, QUAL},
        {"min_map_qual", &param.minMapQual, QUAL},
        {"phasing", &param.phasing, ANY},
        {"phmm_chunk_size", &param.phmmChunkSize, UP_TO_1M},  // 0 or less: one pair-HMM call per region
        {"ploidy", &param.ploidy, {1, MAX_CALLER_PLOIDY}},
        {"refconf_margin", &param.refconfMargin, ANY},
        {"assemble_qlen", &param.assembleQueueLength, UP_TO_100K},
        {"max_region_size", &param.maxRegionSize, {1, 100000}},
        {"region_extension", &param.regionExtension, UP_TO_100K},
        {"expect_dcov_MK", &param.expectDcovMK, UP_TO_1M},
        {"clean_nocall_base", &values.cleanNocallBase, ANY},
        {"coalign_hap", &values.coalignHap, ANY},
        {"filter_chimeric_reads", &values.chimeric, ANY},
        {"prune_min_depth", &param.pruneMinDepth, ANY},
        {"trim_large_insert", &param.trimLargeInsert, ANY},
        {"trim_str_errors", &param.trimStrErrors, ANY},
        {"min_base_qual_asm", &param.minBaseQualAsm, QUAL},
    };
    // Both callers have the shared rows; only Helicaro has some of the others.
    for (const auto& [row, field, range] : wholeRows) {
        // A caller without the row skips the binding, and the field keeps the flavour's default.
        if (table.hasRow(row)) table.bind(row, *field, range);
    }
    // AssemblyPruneParam::validMissingRate: above 1e-15 and below 1.
    table.bind("kmer_missing_rate", param.kmerMissingRate,
               RealRange{std::nextafter(1e-15, 1.0), std::nextafter(1.0, 0.0)});
    table.bind("given", values.given).input();
    table.bind("bam_output", bamOutputPath);
    table.bind("merge", values.mergeRun);
    table.bind("output_assemble_metric", param.outputAssembleMetric);
    table.bind("trim_soft_clip", values.trimSoftClip);
    if (table.hasRow("trim_adaptor")) table.bind("trim_adaptor", values.trimAdaptor);
    // The '\0' separator keeps each value whole. A band list such as 1-60,60-99/10,99 has commas
    // of its own, which its parser handles later.
    table.bind("phmm_param", values.phmmParams, '\0');
    table.bind("sample", values.sampleList).given(values.sampleGiven);
    table.bind("gq_bands", values.gqBands, '\0');
    table.bind("read_flag_mask", values.flagMasks, '\0');
    if (table.hasRow("var_type")) table.bind("var_type", values.variantTypes, '\0');
    // A caller that also takes a model file resolves the word after the loop.
    if (flavour.pcrIndelModelFileAllowed) {
        table.bind("pcr_indel_model", values.indelModels, '\0');
    } else {
        // Without model files the four words are the whole choice, so the binding can check the
        // value while parsing and nothing is left for applyOptionValues.
        table.bind("pcr_indel_model", param.pcrIndelModel, PCR_INDEL_MODELS)
            .ignoreCase()
            .faultText(
                [](const OptionFault& fault) { return fault.owner + ": invalid PCR indel model " + fault.value; });
    }
}

// Runs once the whole command line is read. The order between different options therefore does not
// matter here, only the order in which one option is repeated.
void Redividuza::applyOptionValues(OptionValues& values) {
    const std::string& algo = name();
    for (const std::string& bands : values.gqBands) {
        // Cleared for each value, so the last gq_bands replaces the earlier ones instead of adding
        // to them.
        gq_bands.clear();
        if (!parseGQBands(gq_bands, bands.c_str())) throw InvalidArgument(algo + ": invalid GQ bands " + bands);
    }
    for (const std::string& model : values.indelModels) {
        // A level word wins over a file of the same name. Only text that matches no word is tried
        // as a path, and it must be readable at this point.
        const auto level =
            std::find_if(PCR_INDEL_MODELS.begin(), PCR_INDEL_MODELS.end(),
                         [&](const Choice<int32_t>& c) { return strcasecmp(c.word, model.c_str()) == 0; });
        if (level != PCR_INDEL_MODELS.end()) {
            param.pcrIndelModel = level->value;
        } else if (access(model.c_str(), R_OK) == 0) {
            param.pcrIndelModelFile = model;
            readsFile(model);
        } else {
            throw InvalidArgument(algo + ": invalid PCR indel model " + model);
        }
    }
    for (const std::string& mask : values.flagMasks)
        param.readFlagMask = parseReadFlagMask(param.readFlagMask, mask.c_str(), param.readFlagMaskFixed);
    // Each var_type replaces the one before, so `snp` followed by `indel` leaves only indel. Flag
    // masks differ: each starts from the mask left by the previous value.
    for (const std::string& types : values.variantTypes) var_type = parseVariantTypes(algo, types.c_str());
    param.phmmParam = joinStrings(values.phmmParams, ',');
    // The empty name, which selection refuses.
    if (values.sampleGiven && values.sampleList.empty()) values.sampleList.emplace_back();
    // Bits are only added. From the default trimFlags of 2, trim_soft_clip gives 3.
    if (values.trimSoftClip) param.trimFlags |= 1;
    if (values.trimAdaptor) param.trimFlags |= 2;
    param.cleanNocallBase = values.cleanNocallBase != 0;
    param.coalignHap = values.coalignHap != 0;
    // With this rule min_base_qual also sets the assembly threshold: a value of 20 makes both 20.
    // It has to wait until parsing has fixed minBaseQual.
    if (flavour.minBaseQualAsmFollows) param.minBaseQualAsm = param.minBaseQual;
}

void Redividuza::chooseSamplesAndAnnotations(const OptionValues& values) {
    const std::string& algo = name();
    const bool gvcf = emit_mode == EMIT_GVCF;
    // Given variants and gvcf mode exclude each other, which is checked before the file is opened.
    if (!values.given.empty()) {
        if (gvcf) throw InvalidArgument(algo + ": cannot specify a given vcf in gvcf emit mode");
        givenCache = openCallerVcf(values.given, true);
    }
    // Selection comes before the gvcf sample check, so an input with several samples passes once
    // the option narrows it to one.
    if (!values.sampleList.empty()) selectSamples(values.sampleList);
    // Reference blocks describe one sample.
    if (gvcf && samples.size() != 1)
        throw InvalidArgument(algo + ": gvcf emit mode needs exactly one sample, select it with --sample");

    // MQ0 leaves the default set before the user's annotation list is applied to it.
    removeInfoAnnotation("MQ0");
    if (!values.annotations.empty()) setAnnotations(values.annotations);
    // Comes after the user's annotations, so in gvcf mode these four INFO fields are removed even
    // when asked for, and both confidence thresholds become 0 whatever the command line said.
    if (gvcf) {
        call_conf = 0;
        emit_conf = 0;
        for (const char* info : {"AC", "AF", "AN", "QD"}) removeInfoAnnotation(info);
    }

    // Settles phasing to 0 or 1. In gvcf mode with ploidy 2, both -1 (not given) and 1 turn it on.
    // With ploidy 4, -1 quietly becomes 0 while an explicit 1 throws. Where the mode does not
    // phase at all, even an explicit 1 becomes 0. PID and PGT follow the outcome.
    const bool phases = gvcf || flavour.phasingInEveryMode;
    if (phases && param.phasing != 0 && param.ploidy == 2) {
        param.phasing = 1;
        addFormatAnnotation("PID");
        addFormatAnnotation("PGT");
    } else if (phases && param.phasing > 0) {
        throw InvalidArgument(algo + ": phasing is only support for diploid samples");
    } else {
        param.phasing = 0;
        removeFormatAnnotation("PID");
        removeFormatAnnotation("PGT");
    }
}

// Turns the settled options into the models that the engines share. When the flavour has the
// chimeric switch, a negative `chimeric` means not given, and bit 0x10000 is then added to the
// exclusion mask only if the bnd bit 8 is absent from var_type; otherwise a nonzero value adds it.
void Redividuza::buildModels(int32_t chimeric) {
    // A model file, when there is one, takes the place of the level.
    pairHmm = param.pcrIndelModelFile.empty() ? std::make_unique<PairHMM>(PcrIndelModelLevel(param.pcrIndelModel))
                                              : std::make_unique<PairHMM>(param.pcrIndelModelFile.c_str());
    // Applied after construction, so these parameters adjust the model just built.
    if (!param.phmmParam.empty()) applyPhmmParam(*pairHmm, name(), param.phmmParam);
    // Zero means no cap was given. The computed cap depends on ploidy, so it cannot be a fixed
    // default.
    if (param.maxAltAlleles == 0) param.maxAltAlleles = defaultMaxAltAlleles(param.ploidy);
    refConfTable.build(param.ploidy);
    // Badmate reads stay in genotyping when breakends are called, unless asked otherwise.
    if (flavour.chimericSwitch && (chimeric < 0 ? (var_type & 8) == 0 : chimeric != 0))
        param.genotypeExcludeMask |= 0x10000;
    // The prune model is set for the smallest k-mer size, so kmer_sizes must hold at least one
    // entry. The share 0.5 / ploidy is 0.25 for a diploid sample.
    param.pruneParam.init(*std::min_element(param.kmer_sizes.begin(), param.kmer_sizes.end()), param.prune_factor,
                          0.5 / param.ploidy, param.kmerMissingRate, 80);
    SMITHWATERMAN::checkEngineChoice();
}

void Redividuza::makeHapBamWriter(const std::string& programCommandLine) {
    // The format is settled first, so a name with an unknown ending throws before a writer exists.
    // init and outputFiles reuse the stored value.
    bamOutputFormat = hapBamFormat();
    SamHeaderLines lines;
    lines.header = context()->readCache->header;
    addProgramLine(lines, "brevanto-" + name(), programCommandLine, "");
    // Only builds the writer; the file itself is opened in init.
    hapBamWriter = std::make_unique<HapBamWriter>(*context()->readCache->header, lines, WriterOptions{});
}

// Defined here because the header only forward-declares PairHMM and HapBamWriter, and their
// unique_ptr members need the complete types to be destroyed.
Redividuza::~Redividuza() = default;

// Goes by the file name alone; an empty answer from outputFormatOfName stands for an unknown
// ending and becomes the error.
std::string Redividuza::hapBamFormat() const {
    const std::string format = outputFormatOfName(bamOutputPath);
    if (format.empty())
        throw InvalidArgument(name() + ": haplotype output " + bamOutputPath +
                              " is of no known kind: its name ends neither in .bam nor in .cram");
    return format;
}

// Adds the haplotype BAM and its index files to the base's list. Each index entry carries the path
// of the BAM it belongs to, while the BAM's own second field is empty.
std::vector<AlgoOutputFile> Redividuza::outputFiles() const {
    std::vector<AlgoOutputFile> files = VariantCallAlgo::outputFiles();
    if (!bamOutputPath.empty()) {
        files.push_back({bamOutputPath, ""});
        for (std::string& index : outputIndexPaths(bamOutputPath, WriterOptions{}, bamOutputFormat))
            files.push_back({std::move(index), bamOutputPath});
    }
    return files;
}

void Redividuza::init() {
    VariantCallAlgo::init();
    // `hapBamWriter` is null unless bam_output was given, and a help run must not create the file.
    if (hapBamWriter && context()->mode != MODE_HELP)
        hapBamWriter->open(bamOutputPath, bamOutputFormat, context()->reference);
}

void Redividuza::finish() {
    VariantCallAlgo::finish();
    // The open check covers a run in which init did not open the writer.
    if (hapBamWriter && hapBamWriter->isOpen()) hapBamWriter->close();
    if (param.outputAssembleMetric) {
        // The histograms are complete only now, after the last merge. The flush pushes them out at
        // once instead of leaving them in the stdio buffer.
        const std::string text = metrics.text();
        fwrite(text.data(), 1, text.size(), stdout);
        fflush(stdout);
    }
}

// A null result or one of another type is ignored. `own` points into `result`, which this call
// owns, so the parts are valid until it returns; the inner VCF result is moved to the base, and
// the BAM part follows only if there is a writer.
void Redividuza::merge(const Shard& shard, std::unique_ptr<Algo::Result> result) {
    if (!result) return;
    auto* own = dynamic_cast<Result*>(result.get());
    if (!own) return;
    VariantCallAlgo::merge(shard, std::move(own->inner));
    if (hapBamWriter) mergeHapBamShard(*hapBamWriter, own->hapBam);
    if (param.outputAssembleMetric) metrics.add(own->metrics);
}

// The engine receives a pointer to this object, so the algo must outlive the engines it creates.
std::unique_ptr<Algo::Engine> Redividuza::createEngine(const DriverContext* context) {
    return std::make_unique<Engine>(context, this);
}

// Counts the inner VCF result alone when there is one; the BAM part and the histograms are not
// added to the figure.
int64_t Redividuza::Result::memoryUsage() const {
    return inner ? inner->memoryUsage() : Algo::Result::memoryUsage();
}
