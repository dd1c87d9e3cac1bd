/*
 * Turns a command line into a ready tumor-normal calling run and gives each worker an engine for
 * it. The constructor binds option names to fields, scans the arguments and hands them to
 * processOptions, which fills the parameter block and then either collects the parts of a merge or
 * chooses the samples and builds the shared tables and the pair HMM. init follows for the priors,
 * the header and the output files, and needs the sample ids chosen before it. An engine copies the
 * parameter block but points at the algo's priors and pair HMM, so the algo object must outlive
 * its engines. The static functions work on a block and a caller passed in, so they can serve a
 * caller other than this class.
 */
#include "algo/onco/dezarizuzazo/DEzarizuzazo.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <utility>

#include "algo/onco/tncall/TumorNormalTables.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "base/math/Log10.h"
#include "readdata/filter/ReadFlagMask.h"

namespace {

// The rows before the assembly rows, then the rows after them.
const AlgoOption LEADING_ROWS[] = {
    {"min_base_qual", required_argument, 0, "Minimum base quality to consider (default: 10)"},
    {"pcr_indel_model", required_argument, 0,
     "PCR indel error model: none, hostile, aggressive,\nor conservative (default: hostile)"},
    {"phasing", required_argument, 0, "Disable/enable phasing: 0 or 1 (default: 1)"},
    {"phmm_chunk_size", required_argument, 0, nullptr},
};

// The rows after the assembly rows, around the shared tumor-normal runs.
const AlgoOption SAMPLE_ROWS[] = {
    {"normal_sample", required_argument, 0, "Normal sample name"},
    {"tumor_sample", required_argument, 0, "Tumor sample name"},
};

// A run of its own, because the rows of appendTumorNormalRows come both before and after it in the
// finished table.
const AlgoOption DETECT_PON_ROWS[] = {
    {"detect_pon", no_argument, 0, "Turn on PON VCF generation mode"},
};

const AlgoOption MIN_MAP_QUAL_ROWS[] = {
    {"min_map_qual", required_argument, 0, nullptr},
};

const AlgoOption TRAILING_ROWS[] = {
    {"filter_clustered_read_position", required_argument, 0,
     "Disable/enable clustered read position filter: 0 or 1 \n(default: 0)"},
    {"min_pir_median", required_argument, 0,
     "Threshold of median read position for clustered \nread position filter (default: 10.)"},
    {"min_pir_mad", required_argument, 0,
     "Threshold of MAD read position for clustered read \nposition filter (default: 3.)"},
    {"filter_strand_bias", required_argument, 0, "Disable/enable strand bias filter: 0 or 1 (default: 0)"},
    {"min_strand_bias_lod", required_argument, 0, "Minimum strand bias LOD (default: 2.0)"},
    {"min_strand_bias_power", required_argument, 0, "Minimum strand bias power (default: 0.9)"},
    {"output_original_names", no_argument, 0, nullptr},
    {"max_error_per_read", required_argument, 0, nullptr},
    {"clip_by_minbq", required_argument, 0, nullptr},
    {"filter_t_alt_frac", required_argument, 0, nullptr},
    {"min_normalLOD_active", required_argument, 0, nullptr},
    {"max_normalAlt_active", required_argument, 0, nullptr},
    {"area_info", required_argument, 0, nullptr},
    {"merge", no_argument, 0, nullptr},
    {"read_flag_mask", required_argument, 0, nullptr},
    {"bam_output", required_argument, 0, nullptr},
    {"trim_soft_clip", no_argument, 0, "Trim off soft-clipped bases"},
};

// Joins the runs into one table on the first call and returns the same pointer afterwards. The
// vector is static and constant, so the pointer stays valid for the whole program. The constructor
// uses it twice, for the binding table and for the scan, so both see the same rows.
const AlgoOption* dezarizuzazoOptions() {
    static const std::vector<AlgoOption> rows = [] {
        std::vector<AlgoOption> all(std::begin(LEADING_ROWS), std::end(LEADING_ROWS));
        const std::vector<AlgoOption> assembly = assemblyOptionRows({});
        all.insert(all.end(), assembly.begin(), assembly.end());
        all.insert(all.end(), std::begin(SAMPLE_ROWS), std::end(SAMPLE_ROWS));
        appendTumorNormalRows(all, TumorNormalRowRun::KNOWN_SITES);
        all.insert(all.end(), std::begin(DETECT_PON_ROWS), std::end(DETECT_PON_ROWS));
        appendTumorNormalRows(all, TumorNormalRowRun::THRESHOLDS);
        all.insert(all.end(), std::begin(MIN_MAP_QUAL_ROWS), std::end(MIN_MAP_QUAL_ROWS));
        appendTumorNormalRows(all, TumorNormalRowRun::NORMAL_SWITCHES);
        all.insert(all.end(), std::begin(TRAILING_ROWS), std::end(TRAILING_ROWS));
        // The all-null row ends the table. It must stay last, since callers receive a bare pointer
        // without a row count.
        all.push_back({nullptr, 0, 0, nullptr});
        return all;
    }();
    return rows.data();
}

// The five options that set one bit of Param::flags each (bit 0 of the value).
const struct {
    // The position in this list is also the index into IntOptions::flags, where the option's value
    // is kept until processOptions turns it into a bit. That array holds five values, so a further
    // row here needs a larger array there.
    const char* option;
    uint8_t bit;
} FLAG_OPTIONS[] = {
    {"no_mapq_cap", DEzarizuzazo::NO_MAPQ_CAP},
    {"ignore_normal_lod_loc", DEzarizuzazo::IGNORE_NORMAL_LOD_LOC},
    {"filter_str_contraction", DEzarizuzazo::FILTER_STR_CONTRACTION},
    {"filter_clustered_read_position", DEzarizuzazo::FILTER_CLUSTERED_READ_POSITION},
    {"filter_strand_bias", DEzarizuzazo::FILTER_STRAND_BIAS},
};

// The INFO annotations of the base that this caller does not write.
const char* const REMOVED_INFO_ANNOTATIONS[] = {
    "AC",
    "AF",
    "AN",
    "DP",
    "MLEAC",
    "MLEAF",
    "MQ",
    "MQ0",
    "QD",
    "FS",
    "SOR",
    "BaseQRankSum",
    "ClippingRankSum",
    "MQRankSum",
    "ReadPosRankSum",
    "InbreedingCoeff",
    "ExcessHet",
};

// Pairs of id and description for the FILTER lines written in every run. The text stands without
// quotes because buildHeader adds them. The filters that depend on a flag, clustered_read_position
// and strand_artifact, are added separately there.
const char* const FILTER_LINES[][2] = {
    {"PASS", "Accept as a confident somatic mutation"},
    {"alt_allele_in_normal", "Evidence seen in the normal sample"},
    {"clustered_events", "Clustered events observed in the tumor"},
    {"germline_risk", "Evidence indicates this site is germline, not somatic"},
    {"homologous_mapping_event", "More than three events were observed in the tumor"},
    {"multi_event_alt_allele_in_normal", "Multiple events observed in tumor and normal"},
    {"panel_of_normals", "Seen in at least 2 samples in the panel of normals"},
    {"str_contraction", "Site filtered due to contraction of short tandem repeat region"},
    {"t_lod_fstar", "Tumor does not meet likelihood threshold"},
    {"triallelic_site", "Site filtered because more than two alt alleles pass tumor LOD"},
    {"low_t_alt_frac", "Site filtered due to low alt allele fraction"},
};

// Id, number, type and description, in the order in which buildHeader unpacks them for addInfo.
const char* const INFO_LINES[][4] = {
    {"DB", "0", "Flag", "dbSNP Membership"},
    {"ECNT", "1", "Integer", "Number of events in this haplotype"},
    {"HCNT", "1", "Integer", "Number of haplotypes that support this variant"},
    {"MAX_ED", "1", "Integer", "Maximum distance between events in this active region"},
    {"MIN_ED", "1", "Integer", "Minimum distance between events in this active region"},
    {"NLOD", "1", "Float", "Normal LOD score"},
    {"PON", "1", "Integer", "Count from Panel of Normals"},
    {"TLOD", "1", "Float", "Tumor LOD score"},
};

// Id and description; number and type are the same for all four, 1 and Float, and are given in the
// loop that adds them when FILTER_STRAND_BIAS is set.
const char* const STRAND_BIAS_INFO_LINES[][2] = {
    {"TLOD_FWD", "TLOD from forward reads only"},
    {"TLOD_REV", "TLOD from reverse reads only"},
    {"TUMOR_SB_POWER_FWD", "Strand bias power for forward reads"},
    {"TUMOR_SB_POWER_REV", "Strand bias power for reverse reads"},
};

// Puts the text in double quotes without escaping quotes inside it, so descriptions must not
// contain any. The result is a temporary: its c_str() may be used within the calling expression
// but not kept.
std::string quoted(const char* text) {
    return std::string("\"") + text + "\"";
}

const Logger& logger() {
    static const Logger log("Vavo2Ravi");
    return log;
}

}  // namespace

// The bindings store addresses of this object's fields, so they are made first and the values
// arrive later through processOptions. An empty argument list falls back to the fixed name for the
// base class.
DEzarizuzazo::DEzarizuzazo(const DriverContext* context, int argc, char** argv)
    : TumorNormalCaller(context, argc > 0 ? argv[0] : "DEzarizuzazo") {
    (void)logger();
    // Rebuilds the command as text, with argv[0] directly after --algo: a context command "prog"
    // and the arguments "DEzarizuzazo --phasing 0 out.vcf" give "prog --algo DEzarizuzazo
    // --phasing 0 out.vcf". Arguments are joined by single blanks and not quoted.
    commandLine_ = context->commandLine + " --algo";
    for (int i = 0; i < argc; ++i) commandLine_ += std::string(" ") + argv[i];
    setCommandLine(argc, argv);

    table_.addTable(dezarizuzazoOptions());
    table_.setFaultText(tumorNormalValueFault);
    Param& p = param;
    bindSharedCallerOptions(
        table_, {p.min_base_qual, p.pcr_indel_model, p.phmm_chunk_size, p.min_map_qual, p.read_flag_mask}, p);
    // The first pair is spelled out so that the list's element type can be deduced; the others
    // convert to it. phasing and clip_by_minbq are bool in Param, so their numbers go to
    // intOptions_ and are converted after the scan.
    for (const auto& [option, field] : {std::pair<const char*, int32_t*>{"max_normal_alt_cnt", &p.max_normal_alt_cnt},
                                        {"max_normal_alt_qsum", &p.max_normal_alt_qsum},
                                        {"contamination_downsample_mode", &p.contamination_downsample_mode},
                                        {"max_normalAlt_active", &p.max_normalAlt_active},
                                        {"phasing", &intOptions_.phasing},
                                        {"clip_by_minbq", &intOptions_.clipByMinbq}})
        table_.bind(option, *field);
    // The values are parked as integers because several options share the one byte Param::flags,
    // which a binding could not set bit by bit.
    for (size_t i = 0; i < std::size(FLAG_OPTIONS); ++i) table_.bind(FLAG_OPTIONS[i].option, intOptions_.flags[i]);
    // These fields are single precision, so a value is rounded to float here and keeps that
    // rounding when it is later widened to double.
    for (const auto& [option, field] :
         {std::pair<const char*, float*>{"min_tumor_allele_frac", &p.min_tumor_allele_frac},
          {"min_init_tumor_lod", &p.min_init_tumor_lod},
          {"min_tumor_lod", &p.min_tumor_lod},
          {"min_dbsnp_normal_lod", &p.min_dbsnp_normal_lod},
          {"min_strand_bias_lod", &p.min_strand_bias_lod},
          {"min_strand_bias_power", &p.min_strand_bias_power}})
        table_.bind(option, *field);
    for (const auto& [option, field] : {std::pair<const char*, double*>{"min_init_normal_lod", &p.min_init_normal_lod},
                                        {"min_normal_lod", &p.min_normal_lod},
                                        {"max_normal_alt_frac", &p.max_normal_alt_frac},
                                        {"min_pir_median", &p.min_pir_median},
                                        {"min_pir_mad", &p.min_pir_mad},
                                        {"max_error_per_read", &p.max_error_per_read},
                                        {"filter_t_alt_frac", &p.filter_t_alt_frac},
                                        {"min_normalLOD_active", &p.min_normalLOD_active}})
        table_.bind(option, *field);
    // Fractions, so these two bindings carry the range 0 to 1, unlike the double options above.
    for (const auto& [option, field] :
         {std::pair<const char*, double*>{"tumor_contamination_frac", &p.tumor_contamination_frac},
          {"normal_contamination_frac", &p.normal_contamination_frac}})
        table_.bind(option, *field, RealRange{0, 1});
    table_.bind("area_info", area_info);
    // One path each (the scan keeps the last value); registered as inputs
    // after the scan, which reads another table.
    table_.bind("dbsnp", dbsnp);
    table_.bind("cosmic", cosmic, '\0');
    table_.bind("pon", pon, '\0');
    table_.bind("detect_pon", p.detect_pon);
    table_.bind("merge", mergeRun);
    table_.bind("trim_soft_clip", trimSoftClip_);
    // In help mode the constructor ends here: no option is applied, no output or sample is chosen
    // and pairHMM stays null.
    if (showHelp(table_, callerUsage())) return;

    // The scan: every option by name, the last value of a repeated one.
    const std::map<std::string, std::string> options = scanOptionsByName(dezarizuzazoOptions(), argc, argv);
    // optind is getopt's index of the first argument that is not an option. It is read in a
    // statement after the scan, because the scan is what sets it.
    processOptions(options, argc, argv, optind);
    // Comes after processOptions, which settles mergeRun and, for a calling run, the samples. A
    // merge run gets no haplotype BAM writer.
    if (!mergeRun) buildHapBamWriter(commandLine_);
}

// Defined here and not in the header, where PairHMM is only declared: the unique_ptr needs the
// complete type to delete it.
DEzarizuzazo::~DEzarizuzazo() = default;

// Applies the values first, then derives the dependent fields, then takes the positional
// arguments. The derived fields must wait until the loop is done, since an option such as
// min_base_qual may come late in name order. With several bad values, the first in name order is
// the one reported.
void DEzarizuzazo::processOptions(const std::map<std::string, std::string>& options, int argc, char** argv, int first) {
    // Every value in name order through its binding (a flag row has none);
    // the one row without binding is refused as an unknown option.
    for (const auto& [option, text] : options) {
        if (const OptionBinding* binding = table_.bindings().find(option)) {
            // A null value tells the binding that the option is a switch without argument; the
            // text in the map is not used for it.
            const char* value = binding->spec().kind == OptionKind::FLAG ? nullptr : text.c_str();
            const std::string fault = binding->assign(name(), value, tumorNormalValueFault);
            // An empty fault string means the value was accepted.
            if (!fault.empty()) throw InvalidArgument(fault);
        } else {  // output_original_names
            perror(option.c_str());
            throw InvalidArgument(name() + ": unknown option");
        }
    }
    for (const std::vector<std::string>* paths : {&cosmic, &pon})
        for (const std::string& path : *paths) readsFile(path);
    // The path is empty unless the option was given, so a run without it registers and checks
    // nothing.
    if (!dbsnp.empty()) {
        readsFile(dbsnp);
        checkVcfOption(dbsnp, false);
    }
    // Sets bit 0 and leaves the other bits alone: the default 2 becomes 3.
    if (trimSoftClip_) param.read_segment_flags |= 1;
    // Any non-zero number counts as on, so 2 enables phasing. The flag options below differ, as
    // they look at bit 0 alone.
    param.phasing = intOptions_.phasing != 0;
    param.clip_by_minbq = intOptions_.clipByMinbq != 0;
    for (size_t i = 0; i < std::size(FLAG_OPTIONS); ++i) {
        // An option that was not given must leave its bit alone. Without this test the parked 0
        // would clear FILTER_STR_CONTRACTION, which is on by default.
        if (!options.count(FLAG_OPTIONS[i].option)) continue;
        // Clears the bit before setting it, so a given 0 can switch a default off. From the
        // default 4, filter_str_contraction 0 gives 0, and filter_strand_bias 1 gives 4 | 16 = 20.
        // A value of 2 has bit 0 clear and counts as off.
        param.flags = uint8_t(param.flags & ~FLAG_OPTIONS[i].bit);
        if (intOptions_.flags[i] & 1) param.flags |= FLAG_OPTIONS[i].bit;
    }
    // Assembly takes the same base quality as calling, and the feature graph and the regions the
    // same mapping quality as the loci. With min_base_qual 15 and min_map_qual 30, the assembly
    // minimum becomes 15 and both others 30, whatever the fields held before.
    param.min_base_qual_asm = param.min_base_qual;
    param.fg_min_map_qual = param.region_min_map_qual = param.min_map_qual;

    outputPath = singleOutput(argc, argv, first, mergeRun);
    // A calling run ends here with its samples and tables in place. A merge run goes on to its
    // parts and never reaches setupSamples, so its pairHMM stays null.
    if (!mergeRun) {
        setupSamples();
        return;
    }
    (void)takeMergeParts(argc, argv, first);
}

// The mask must be final before setupCaller, which expects it already applied. An empty text keeps
// the default mask; otherwise that default and read_flag_fixed go into the parse along with the
// text.
void DEzarizuzazo::setupSamples() {
    if (!param.read_flag_mask.empty())
        param.read_filter_mask =
            parseReadFlagMask(param.read_filter_mask, param.read_flag_mask.c_str(), param.read_flag_fixed);
    requireReferenceAndReads();
    setupCaller(*this, param, pairHMM, strandBiasPowerTable);
}

// The order matters: the samples must be chosen before the pair HMM is built, because its
// constructor takes normalSampleId. The new pair HMM replaces any that the caller's pointer held.
void DEzarizuzazo::setupCaller(TumorNormalCaller& algo, const Param& p, std::unique_ptr<PairHMM>& pairHMM,
                               StrandBiasPowerTable& strandBiasPowerTable) {
    (void)tumorNormalTables();
    // With the default block this is a depth limit of 1024, an error rate of 0.001 and a LOD
    // threshold of 2.0. It is built whether or not the strand-bias filter is on.
    strandBiasPowerTable.build(p.strand_bias_max_depth, p.strand_bias_error_rate, 0, p.min_strand_bias_lod, 0);
    algo.regionShared.debugRegions.parse(std::getenv("dbgloc"));
    algo.chooseSamples(p.detect_pon);
    algo.createAreaInfoTable();
    pairHMM = std::make_unique<PairHMM>(PcrIndelModelLevel(p.pcr_indel_model), algo.normalSampleId);
    // The flag takes effect by setting the tumor's mapping-quality cap to 60; without it the pair
    // HMM keeps its own setting.
    if (p.flags & NO_MAPQ_CAP) (void)pairHMM->setParams({{"tumor:mapQualCap", 60}});
    algo.emit_mode = EMIT_VARIANT;
    for (const char* annotation : REMOVED_INFO_ANNOTATIONS) algo.removeInfoAnnotation(annotation);
}

// This caller's own header, which includes the FORMAT DP line.
void DEzarizuzazo::buildHeader() {
    buildHeader(*this, param, true);
}

// Reads the sample names and ids from `algo`, so the samples must be chosen first. Lines and
// annotations that depend on an option follow the same fields of `p` that steer the calling, so a
// header must be built from the block used for the run.
void DEzarizuzazo::buildHeader(TumorNormalCaller& algo, const Param& p, bool formatDp) {
    VCFHeader& header = algo.header;
    for (const auto& [id, description] : FILTER_LINES)
        header.addLine("FILTER", id, "Description", quoted(description).c_str(), static_cast<const char*>(nullptr));
    header.addFormat("AF", "1", "Float", quoted("Allele fraction of the event in the tumor").c_str());
    if (formatDp)
        header.addFormat("DP", "1", "Integer",
                         quoted("Approximate read depth (reads with MQ=255 or with bad mates are filtered)").c_str());
    for (const char* id : {"GQ", "GT", "PL"}) header.addStandardFormat(id);
    for (const auto& [id, number, type, description] : INFO_LINES)
        header.addInfo(id, number, type, quoted(description).c_str());

    for (const char* annotation : {"AD", "ALT_F1R2", "ALT_F2R1", "REF_F1R2", "REF_F2R1", "FOXOG", "QSS"})
        algo.addFormatAnnotation(annotation);
    for (const char* annotation : {"RPA", "RU", "STR"}) algo.addInfoAnnotation(annotation);
    if (p.annotate_rank_sum_per_sample) {
        for (const char* annotation :
             {"BaseQRankSumPS", "ClippingRankSumPS", "MQRankSumPS", "ReadPosRankSumPS", "ReadPosEndDistPS", "NBQPS"})
            algo.addFormatAnnotation(annotation);
    }
    // Handled in both directions, so that whether the two phasing annotations are present depends
    // on p.phasing and not on what the caller had registered before.
    for (const char* annotation : {"PID", "PGT"}) {
        if (p.phasing)
            algo.addFormatAnnotation(annotation);
        else
            algo.removeFormatAnnotation(annotation);
    }

    // The tumor column comes first. A negative normalSampleId means there is no normal, and the
    // output then has the tumor column alone.
    std::vector<std::pair<std::string, int32_t>> columns{{algo.tumor_sample, algo.tumorSampleId}};
    if (algo.normalSampleId >= 0) columns.emplace_back(algo.normal_sample, algo.normalSampleId);
    algo.setSampleColumns(columns);

    // Declares the filter and requests the four read-offset annotations together, under the flag
    // of this filter; a run without the flag has neither.
    if (p.flags & FILTER_CLUSTERED_READ_POSITION) {
        header.addLine("FILTER", "clustered_read_position", "Description",
                       quoted("Evidence for somatic variant clusters near the ends of reads").c_str(),
                       static_cast<const char*>(nullptr));
        for (const char* annotation :
             {"MAD_LEFT_OFFSET", "MAD_RIGHT_OFFSET", "MEDIAN_LEFT_OFFSET", "MEDIAN_RIGHT_OFFSET"})
            algo.addInfoAnnotation(annotation);
    }
    // Like the block above, for the strand filter: its FILTER line and its four INFO lines appear
    // together or not at all.
    if (p.flags & FILTER_STRAND_BIAS) {
        header.addLine("FILTER", "strand_artifact", "Description",
                       quoted("Evidence for alt allele comes from one read direction only").c_str(),
                       static_cast<const char*>(nullptr));
        for (const auto& [id, description] : STRAND_BIAS_INFO_LINES)
            header.addInfo(id, "1", "Float", quoted(description).c_str());
    }
    if (p.ann_entropy) header.addFormat("HENTROPY", "1", "Float", quoted("Haplotype entropy in active region").c_str());
}

// Fills index 0 for 2 chromosomes and index 1 for 4, so the count is 2 + 2 * index. Previous
// contents of the arrays are replaced.
void DEzarizuzazo::buildPriors(std::array<std::vector<double>, 2>& snp, std::array<std::vector<double>, 2>& indel) {
    GenotypePriors genotypePriors;
    genotypePriors.snp_heterozygosity = SNP_HETEROZYGOSITY;
    genotypePriors.indel_heterozygosity = INDEL_HETEROZYGOSITY;
    for (size_t i = 0; i < 2; ++i) {
        const int32_t chromosomes = int32_t(2 + 2 * i);
        // The second argument selects the variant type: true gives the SNP priors, from a
        // heterozygosity of 0.001, and false the indel priors, from 0.000125, an eighth of that.
        snp[i] = genotypePriors.get(chromosomes, true);
        indel[i] = genotypePriors.get(chromosomes, false);
    }
}

// A false startInit ends the set-up at once, and none of the steps below run. Otherwise the header
// is filled before it is written, and the writer is opened before writeHeader.
void DEzarizuzazo::init() {
    if (!startInit()) return;
    growLog10Tables(5);
    openKnownSiteReaders();
    buildPriors(snpPriors, indelPriors);
    buildHeader();
    setupAnnotators();
    openWriter();
    writeHeader();
    openHapBam();
}

// The engine copies the parameter block at this point, so later changes to the algo's param do not
// reach it.
std::unique_ptr<Algo::Engine> DEzarizuzazo::createEngine(const DriverContext* context) {
    return std::make_unique<Engine>(context, this);
}

// `kind` selects a rule table that can override single fields of the block; the remaining values
// are fixed here or copied.
HaplotypeRegionSettings DEzarizuzazo::regionSettingsOf(const Param& p, TumorNormalKind kind) {
    const TumorNormalRules& rules = tumorNormalRules(kind);
    HaplotypeRegionSettings s;
    s.maxRegionSize = 300;
    s.regionExtension = 100;
    // Assembly on the pool, at most twice its threads of regions pending;
    // the engine still finishes the regions in order (the frame keeps
    // it on the engine's thread while dbgloc traces).
    s.assembleQueueLength = -1;
    s.readFlagMask = p.read_filter_mask;
    s.minMapQual = 0;  // the read list keeps every read; segments drop by the region minimum
    s.minBaseQual = p.min_base_qual;
    s.trimFlags = uint32_t(p.read_segment_flags);
    s.assembly = p;
    // The rule can tie the assembly minimum to the calling minimum. For a block that went through
    // processOptions both are equal and the choice changes nothing. In a block with min_base_qual
    // 10 and min_base_qual_asm 20, the rule gives 10 and its absence 20.
    s.minBaseQualAsm = rules.asmBaseQualIsMinBaseQual ? p.min_base_qual : p.min_base_qual_asm;
    s.ploidy = 2;
    s.fgMinMapQual = p.fg_min_map_qual;
    return s;
}

// Settings for finding candidate loci. The thresholds are copied from the block, and the rules of
// `kind` affect the region's mapping-quality minimum alone.
TumorNormalLociSettings DEzarizuzazo::lociSettingsOf(const Param& p, TumorNormalKind kind) {
    const TumorNormalRules& rules = tumorNormalRules(kind);
    TumorNormalLociSettings s;
    s.min_map_qual = p.min_map_qual;
    s.min_base_qual = p.min_base_qual;
    // Widening keeps the float's rounding: an option value of 0.1 arrives as about 0.1000000015,
    // not as the double 0.1.
    s.min_tumor_allele_frac = double(p.min_tumor_allele_frac);
    s.min_init_tumor_lod = double(p.min_init_tumor_lod);
    s.ignore_normal_lod_loc = (p.flags & IGNORE_NORMAL_LOD_LOC) != 0;
    s.min_normalLOD_active = p.min_normalLOD_active;
    s.max_normalAlt_active = p.max_normalAlt_active;
    s.max_fisher_pv_active = p.max_fisher_pv_active;
    s.read_filter_mask = p.read_filter_mask;
    s.read_segment_flags = p.read_segment_flags;
    // The same choice is made in regionCalcOf. The two must agree, or loci and likelihoods would
    // work with different region minimums.
    s.region_min_map_qual = rules.regionMapQualIsMinMapQual ? p.min_map_qual : p.region_min_map_qual;
    return s;
}

// Settings for evaluating an assembled region: clipping, likelihoods and contamination
// downsampling.
TumorNormalRegionSettings DEzarizuzazo::regionCalcOf(const Param& p, TumorNormalKind kind) {
    const TumorNormalRules& rules = tumorNormalRules(kind);
    TumorNormalRegionSettings s;
    s.clip_by_minbq = p.clip_by_minbq;
    s.min_base_qual = p.min_base_qual;
    // A negative rule value means "no override" and takes the block's flags. Zero is a real
    // override: it yields no flags even when the block holds 2.
    s.segmentFlags = rules.likelihoodSegmentFlags >= 0 ? rules.likelihoodSegmentFlags : p.read_segment_flags;
    s.phmm_chunk_size = p.phmm_chunk_size;
    s.max_error_per_read = p.max_error_per_read;
    s.ann_entropy = p.ann_entropy;
    s.region_min_map_qual = rules.regionMapQualIsMinMapQual ? p.min_map_qual : p.region_min_map_qual;
    s.downsample.tumor_contamination_frac = p.tumor_contamination_frac;
    s.downsample.normal_contamination_frac = p.normal_contamination_frac;
    s.downsample.contamination_downsample_mode = p.contamination_downsample_mode;
    s.mapqOnlyRealignedFitting = rules.hapBamMapqOnlyFitting;
    return s;
}

// The base class and the Param copy are built first, then the members in their declared order. The
// frame is declared last, so it is built when the copy and the pointers are already in place. It
// receives this object three times, once for each role in which it refers back to the engine.
DEzarizuzazo::Engine::Engine(const DriverContext* context, DEzarizuzazo* algo)
    : VariantCallAlgo::Engine(context, algo),
      Param(algo->param),
      dez(algo),
      snpPriors(&algo->snpPriors),
      indelPriors(&algo->indelPriors),
      pairHMM(algo->pairHMM.get()),
      frame(*this, *this, *this, algo, regionSettingsOf(algo->param), lociSettingsOf(algo->param),
            tumorNormalRules(TumorNormalKind::DEZARIZUZAZO)) {
    // These fields are not constructor arguments of the frame, so they are set here, before begin
    // can run.
    frame.regionCalc = regionCalcOf(algo->param);
    frame.regionPairHmm = pairHMM;
    frame.siteAlleles.annotatorDebug = &dezarizuzazoAnnotatorDebug();
}

DEzarizuzazo::Engine::~Engine() = default;

// The base must begin first, because the frame works on top of the base engine's state.
void DEzarizuzazo::Engine::begin() {
    VariantCallAlgo::Engine::begin();
    frame.begin();
}

void DEzarizuzazo::Engine::exec(uint32_t windowStart, uint32_t windowEnd) {
    frame.exec(windowStart, windowEnd);
}

std::unique_ptr<Algo::Result> DEzarizuzazo::Engine::result() {
    return frame.result();
}

// From here on, the overrides answer the steps of the region pipeline by passing them to the
// frame's shared implementations. A change to such a step for this caller alone belongs here; a
// change inside the frame affects every engine that uses it.
void DEzarizuzazo::Engine::activity(uint32_t from, uint32_t to) {
    frame.calcLoci(from, to);
}

void DEzarizuzazo::Engine::regionReads(uint32_t from, uint32_t to, std::vector<Read*>& reads) {
    frame.regionReads(from, to, reads);
}

void DEzarizuzazo::Engine::taskSegments(AssemblyTask& task) {
    frame.taskSegments(task);
}

// The hand-off from assembly to calling: the frame evaluates the task's region with the settings
// stored in frame.regionCalc and frame.regionPairHmm.
void DEzarizuzazo::Engine::genotype(AssemblyTask& task) {
    frame.calcRegion(task);
}

// Uses the frame's masking by mapping quality. `clipstatus` and `likelihoods` belong to the caller
// and are passed through for the frame to work on in place.
void DEzarizuzazo::Engine::maskReads(const std::vector<Allele>& haplotypeSeqs, const std::vector<ReadSegment>& segments,
                                     std::vector<uint32_t>& clipstatus, double* likelihoods) {
    frame.maskByMapQual(haplotypeSeqs, segments, clipstatus, likelihoods);
}
