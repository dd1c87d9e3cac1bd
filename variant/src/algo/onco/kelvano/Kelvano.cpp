// Kelvano's option table, the two-stage option handling and the checks of
// the kinds of run. The end of the run (SV stage, join, merges of partial
// files) is KelvanoJoin.cpp.
#include "algo/onco/kelvano/Kelvano.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "algo/TNsv/TNsv.h"
#include "algo/TNsv/realign/MapperProcess.h"
#include "algo/onco/kelvano/VIrivudavivaRovu.h"
#include "algo/vcall/caller/VariantCallAlgo.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"

namespace {

// The 14 names of every syn family, in table-column order.
const char* const SYN_NAMES[SYN_COLUMNS] = {"syn_min_tlod_lowmq",
                                            "syn_min_taf_lowmq",
                                            "syn_min_nlodf_lowmq",
                                            "syn_min_nlod_lowmq_db",
                                            "syn_max_pv",
                                            "syn_max_pv2",
                                            "syn_alt_in_normal_qss",
                                            "syn_alt_in_normal_nafhc_lowmq",
                                            "syn_alt_in_normal_nhc_lowmq",
                                            "syn_cluster_ecnt",
                                            "syn_cluster_min_ed",
                                            "syn_homologuous_ecnt",
                                            "syn_multievents_alt_in_normal_ecnt",
                                            "syn_multievents_alt_in_normal_nhc_lowmq"};
// The families in option order and the table row each sets.
struct SynFamily {
    const char* prefix;
    int row;
};
const SynFamily SYN_FAMILIES[4] = {{"snv:", 1}, {"indel:", 3}, {"snv:chrx:", 0}, {"indel:chrx:", 2}};

const AlgoOption LEADING_ROWS[] = {
    {"max_locus_gap", required_argument, 0, nullptr},
    {"min_read_support", required_argument, 0, nullptr},
    {"max_seq_padding", required_argument, 0, nullptr},
    {"min_mut_len", required_argument, 0, nullptr},
    {"init_min_read_support", required_argument, 0, nullptr},
    {"min_maq_sv", required_argument, 0, nullptr},
    {"sv_data_tmp_output", required_argument, 0,
     "Data evidence file: written by normal and sharded runs,\nread by --sv_solver"},
    {"sv_mate_tmp_output", required_argument, 0,
     "Mate evidence file: written by normal and sharded runs,\nread by --sv_solver"},
    {"SVIntrusionThres", required_argument, 0, nullptr},
    {"MinSVSize", required_argument, 0, nullptr},
    {"MaxSVSize", required_argument, 0, nullptr},
    {"MinMutLen", required_argument, 0, nullptr},
    {"MinReadSupport", required_argument, 0, nullptr},
    {"InitMinMutLen", required_argument, 0, nullptr},
    {"InitMinReadSupport", required_argument, 0, nullptr},
    {"gaptolinit", required_argument, 0, nullptr},
    {"svtype", required_argument, 0, nullptr},
    {"MinSVMatchedLen", required_argument, 0, nullptr},
    {"isize_margin", required_argument, 0, nullptr},
    {"MinReadPairSupport", required_argument, 0, nullptr},
    {"normal_sample", required_argument, 0, "Normal sample name"},
    {"tumor_sample", required_argument, 0, "Tumor sample name"},
    {"min_map_qual", required_argument, 0, nullptr},
    {"syn_mode", no_argument, 0, nullptr},
    {"max_isize", required_argument, 0, nullptr},
    {"min_isize", required_argument, 0, nullptr},
    {"min_base_qual", required_argument, 0, "Minimal base quality to consider in calling\n(default: 15)"},
    {"min_base_qual_asm", required_argument, 0, nullptr},
    {"pcr_indel_model", required_argument, 0,
     "PCR indel error model: none, hostile, aggressive,\nor conservative (default: conservative)"},
    {"phasing", required_argument, 0, "Disable/enable phasing: 0 or 1 (default: 1)"},
    {"phmm_chunk_size", required_argument, 0, nullptr},
    {"prune_factor", required_argument, 0, "Pruning factor in the kmer graph (default: 2)"},
    {"prune_init_err", required_argument, 0, nullptr},
    {"prune_min_lod", required_argument, 0, nullptr},
    {"prune_min_seed_lod", required_argument, 0, nullptr},
    {"prune_max_variants", required_argument, 0, nullptr},
    {"trim_soft_clip", no_argument, 0, "Trim off soft-clipped bases"},
    {"assemble_mode", required_argument, 0, nullptr},
    {"resample_depth", required_argument, 0, nullptr},
    {"resample_read_len", required_argument, 0, nullptr},
    {"fg_min_base_qual", required_argument, 0, nullptr},
    {"fg_min_depth", required_argument, 0, nullptr},
    {"fg_min_indel_support", required_argument, 0, nullptr},
    {"fg_min_indel_ratio", required_argument, 0, nullptr},
    {"fg_min_snp_support", required_argument, 0, nullptr},
    {"fg_min_snp_ratio", required_argument, 0, nullptr},
    {"fg_min_scaffold_support", required_argument, 0, nullptr},
    {"fg_max_haplotype", required_argument, 0, nullptr},
    {"fg_extend_softclip", required_argument, 0, nullptr},
    {"fg_extend_softclip_thresh", required_argument, 0, nullptr},
    {"normal_sample", required_argument, 0, nullptr},
    {"tumor_sample", required_argument, 0, nullptr},
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {"cosmic", required_argument, 0, "Cosmic file"},
    {"pon", required_argument, 0, "Panel-of-normal file"},
    {"min_init_tumor_lod", required_argument, 0, "Minimum tumorLOD for candidate selection (default: 4.0)"},
    {"min_init_normal_lod", required_argument, 0, "Minimum normalLOD for candidate selection (default: 0.5)"},
    {"min_tumor_lod", required_argument, 0, "Minimum tumorLOD (default: 6.3)"},
    {"min_normal_lod", required_argument, 0, "Minimum normalLOD (default: 2.2)"},
    {"min_dbsnp_normal_lod", required_argument, 0, "Minimum normalLOD at dbSNP site (default: 5.5)"},
    {"max_normal_alt_cnt", required_argument, 0, nullptr},
    {"max_normal_alt_qsum", required_argument, 0, nullptr},
    {"max_normal_alt_frac", required_argument, 0, nullptr},
    {"min_tumor_allele_frac", required_argument, 0, nullptr},
    {"tumor_contamination_frac", required_argument, 0, "Estimated tumor contamination fraction (default: 0.)"},
    {"normal_contamination_frac", required_argument, 0, "Estimated normal contamination fraction (default: 0.)"},
    {"contamination_downsample_mode", required_argument, 0, nullptr},
    {"kmer_sizes", required_argument, 0, nullptr},
    {"no_mapq_cap", required_argument, 0, nullptr},
    {"ignore_normal_lod_loc", required_argument, 0, nullptr},
    {"filter_str_contraction", required_argument, 0, nullptr},
    {"max_error_per_read", required_argument, 0, nullptr},
    {"clip_by_minbq", required_argument, 0, nullptr},
    {"trim_primer", required_argument, 0, "Trim primer"},
    {"filter_t_alt_frac", required_argument, 0, nullptr},
    {"min_normalLOD_active", required_argument, 0, nullptr},
    {"max_normalAlt_active", required_argument, 0, nullptr},
    {"max_fisher_pv_active", required_argument, 0, nullptr},
    {"area_info", required_argument, 0, nullptr},
    {"given", required_argument, 0, "Call only the variants given in a vcf file"},
    {"ann_entropy", no_argument, 0, nullptr},
    {"bam_output", required_argument, 0, nullptr},
};

const AlgoOption TRAILING_ROWS[] = {
    {"sv_mask_ext", required_argument, 0, nullptr},
    {"sv_map_cmd", required_argument, 0,
     "Read mapper command of the SV stage, run with the reference\nappended (default: no realignment)"},
    {"output_sv_pileup", no_argument, 0, nullptr},
    {"sv_debug", no_argument, 0, nullptr},
    {"read_flag_mask", required_argument, 0, nullptr},
    {"disable_detector", required_argument, 0, "Disable variant detector: snv_indel or sv"},
    {"enable_detector", required_argument, 0, nullptr},
    {"merge", no_argument, 0, "Merge the partial small-variant VCFs of sharded runs,\ngiven after the output"},
    {"merge_sv_data", no_argument, 0, "Merge the partial data evidence files of sharded runs,\ngiven after the output"},
    {"merge_sv_mate", no_argument, 0, "Merge the partial mate evidence files of sharded runs,\ngiven after the output"},
    {"sv_solver", no_argument, 0,
     "Call the SVs from merged evidence (--sv_data_tmp_output,\n--sv_mate_tmp_output) and join them with --pre_output"},
    {"keep_tmp_output", no_argument, 0,
     "Keep the temporary files of the SV stage and the join beside\nthe output, named after it (<output>_sv.vcf.gz, "
     "...)"},
    {"pre_output", required_argument, 0, "Small-variant VCF: written by a normal run, read by\n--sv_solver"},
};

// The whole table, rows 0 to 150 and the terminator; the syn option names
// live as long as the process.
const AlgoOption* kelvanoOptions() {
    static const std::vector<AlgoOption> rows = [] {
        static std::vector<std::string> synNames;
        for (const SynFamily& family : SYN_FAMILIES)
            for (const char* name : SYN_NAMES) synNames.push_back(std::string(family.prefix) + name);
        std::vector<AlgoOption> all(std::begin(LEADING_ROWS), std::end(LEADING_ROWS));
        for (const std::string& name : synNames) all.push_back({name.c_str(), required_argument, 0, nullptr});
        all.insert(all.end(), std::begin(TRAILING_ROWS), std::end(TRAILING_ROWS));
        all.push_back({nullptr, 0, 0, nullptr});
        return all;
    }();
    return rows.data();
}

constexpr int32_t INT_MAX_BOUND = INT32_MAX;
// Upper bounds of the small-variant caller's counts and sizes: what a run
// of a 24 GB machine holds (reads per pair-HMM chunk and per resampled
// region, read length, variants kept by pruning, haplotypes of a region).
constexpr int32_t MAX_PHMM_CHUNK_READS = 1000000;
constexpr int32_t MAX_PRUNE_VARIANTS = 100000;
constexpr int32_t MAX_RESAMPLE_DEPTH = 1000000;
constexpr int32_t MAX_RESAMPLE_READ_LEN = 1000000;
constexpr int32_t MAX_HAPLOTYPES = 100000;
constexpr double DOUBLE_MAX_BOUND = DBL_MAX;

}  // namespace

// snv on chrX, snv, indel on chrX, indel.
#define SYN_DEFAULT_ROWS                                                                       \
    {                                                                                          \
        {12.3, 0.06, 4.2, 9.7, 0.05, 0.05, 40, 0.03, 1.5, 0.5, 7.5, 2.5, 1.5, 0.5},            \
            {16.8, 0.055, 0.45, 6.95, 0.0075, 0.0075, 0, 0.01, 1.5, 0.5, 12.5, 2.5, 1.5, 0.5}, \
            {20.3, 0, 4.2, 9.7, 0.05, 0.05, 40, 0.03, 1.5, 0.5, 0, 4.5, 1.5, 0.5}, {           \
            20.55, 0.045, 2.95, 11.95, 0.01, 0.0075, 0, 0.02, 1.5, 0.5, 17, 7.5, 2.5, 3.5      \
        }                                                                                      \
    }
const double SYN_THRESHOLD_DEFAULTS[SYN_ROWS][SYN_COLUMNS] = SYN_DEFAULT_ROWS;
double synThresholds[SYN_ROWS][SYN_COLUMNS] = SYN_DEFAULT_ROWS;
#undef SYN_DEFAULT_ROWS

// Numbers are whole decimal texts, as everywhere on the command line: "12abc"
// and "0x10" are refused and "010" is ten.
int32_t Kelvano::parseIntOption(const std::string& option, const char* text, int32_t low, int32_t high) const {
    int64_t whole = 0;
    int rc = parseWholeLong(text ? text : "", whole);
    if (rc == 0 && (whole < low || whole > high)) rc = ERANGE;
    const int32_t value = int32_t(whole);
    if (rc == EINVAL)
        throw RuntimeError(errorMessage("%s: Invalid %s value %s\n", name().c_str(), option.c_str(), text));
    if (rc == ERANGE)
        throw RuntimeError(errorMessage("%s: %s val %s is %s\n", name().c_str(), option.c_str(), text,
                                        describeIntRange(low, high).c_str()));
    return value;
}

double Kelvano::parseDoubleOption(const std::string& option, const char* text, double low, double high) const {
    double value = 0;
    int rc = parseWholeDouble(text ? text : "", value);
    if (rc == 0 && !(value >= low && value <= high)) rc = ERANGE;
    if (rc == EINVAL)
        throw RuntimeError(errorMessage("%s: Invalid %s value %s\n", name().c_str(), option.c_str(), text));
    if (rc == ERANGE)
        throw RuntimeError(errorMessage("%s: %s val %s is %s\n", name().c_str(), option.c_str(), text,
                                        describeDoubleRange(low, high).c_str()));
    return value;
}

Kelvano::Kelvano(const DriverContext* context, int argc, char** argv) : Algo(context, argc > 0 ? argv[0] : "Kelvano") {
    AlgoOptionTable table;
    table.addTable(kelvanoOptions());
    table.setUnknownOptionText("unknown option ");
    table.bind("output_sv_pileup", outputSvPileup);
    table.bind("sv_debug", svDebug);
    table.bind("sv_solver", svSolver);
    table.bind("keep_tmp_output", keepTmpOutput);
    table.bind("pre_output", smallInputs.preOutput);
    table.bind("sv_data_tmp_output", svNames.dataOption);
    table.bind("sv_mate_tmp_output", svNames.mateOption);
    const std::string usage = formatText(
        "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s "
        "[algo_options] output.vcf[.gz]\n\n",
        name().c_str(), name().c_str());
    if (showHelp(table, usage)) return;

    std::string commandLine = "\"" + context->commandLine + " --algo";
    for (int i = 0; i < argc; ++i) commandLine += std::string(" ") + argv[i];
    smallInputs.commandLine = commandLine + "\"";
    parseOptions(table, argc, argv,
                 [&](const std::string& option, const char* value) { parseCommandLineOption(option, value); });
    if (svDisabled) {
        if (snvIndelDisabled) throw InvalidArgument(name() + ": sv and snv_indel detectors cannot be both disabled\n");
        if (svSolver) throw InvalidArgument(name() + ": Cannot run --sv_solver when --disable_sv is on\n");
    }
    if (auto given = optionValues.find("given"); given != optionValues.end()) {
        svDisabled = true;
        smallInputs.given = given->second ? given->second : "";
        readsFile(smallInputs.given);
    }
    applySynMode();
    applyOptions();
    if (!svMaskGiven && smallParams.synMode != 4) svMaskExt = 0;
    setupRun(argc, argv, optind);
}

Kelvano::~Kelvano() = default;

// What the bound rows cannot say: the merge kinds and the detector switches
// act in command-line order (the last given wins), sv_mask_ext is refused as
// a fault of the run, sv_map_cmd stays unset unless given, read_flag_mask
// sets both callers' masks; every other value waits for the fixed order of
// applyOptions, after the syn mode's defaults.
void Kelvano::parseCommandLineOption(const std::string& option, const char* value) {
    const char* text = value ? value : "";
    if (option == "sv_mask_ext") {
        svMaskExt = parseIntOption(option, text, 0, SV_MAX_SV_SIZE);
        svMaskGiven = true;
    } else if (option == "sv_map_cmd") {
        svMapCommand = value;
    } else if (option == "merge") {
        mergeMode = 1;
    } else if (option == "merge_sv_data") {
        mergeMode = 2;
    } else if (option == "merge_sv_mate") {
        mergeMode = 3;
    } else if (option == "disable_detector" || option == "enable_detector") {
        const bool disable = option == "disable_detector";
        for (const std::string& item : splitByChar(text, ',')) {
            const int which = caseInsensitiveIndex(item.c_str(), {"snv_indel", "sv"});
            if (which < 0)
                throw InvalidArgument(errorMessage("%s: Unknown detector %s\n", name().c_str(), item.c_str()));
            (which == 0 ? snvIndelDisabled : svDisabled) = disable;
        }
    } else if (option == "read_flag_mask") {
        smallParams.readFlagMaskText = text;
        svReadFlagMaskText = text;
    } else {
        optionValues[option] = value;
    }
}

void Kelvano::applySynMode() {
    int32_t synMode = optionValues.count("syn_mode") ? 4 : 0;
    if (const char* env = getenv("syndbgmode")) synMode = parseIntOption("syndbgmode", env, 0, 4);
    smallParams.synMode = synMode;
    svParams.syn_mode = synMode != 0 ? 1 : 0;
    if (synMode == 0) return;
    KelvanoSmallParams& p = smallParams;
    p.pcrIndelModel = KelvanoSmallParams::PCR_NONE;
    p.flags |= KelvanoSmallParams::NO_MAPQ_CAP | KelvanoSmallParams::IGNORE_NORMAL_LOD_LOC;
    for (int32_t& q : p.minMapQual) q = 6;
    p.assembleMode = 4;
    p.maxErrorPerRead = 3.0;
    for (const SynFamily& family : SYN_FAMILIES)
        for (int column = 0; column < SYN_COLUMNS; ++column) {
            const std::string option = std::string(family.prefix) + SYN_NAMES[column];
            auto found = optionValues.find(option);
            if (found == optionValues.end()) continue;
            synThresholds[family.row][column] = parseDoubleOption(option, found->second, 0, DOUBLE_MAX_BOUND);
        }
}

void Kelvano::parseKmerSizes(const char* value) {
    std::string text = value;
    std::vector<int32_t> sizes;
    if (!text.empty() && text[0] == '+') {
        sizes = smallParams.kmerSizes;
        text.erase(0, 1);
    }
    if (!text.empty()) {
        for (const std::string& piece : splitByChar(text, ',')) {
            if (piece.empty()) {
                sizes.push_back(0);
                continue;
            }
            char* end = nullptr;
            errno = 0;
            const long size = strtol(piece.c_str(), &end, 0);
            if (*end != '\0' || errno == ERANGE || size < INT32_MIN || size > INT32_MAX)
                throw InvalidArgument(name() + ": kmer size list " + text);
            sizes.push_back(static_cast<int32_t>(size));
        }
    }
    smallParams.kmerSizes = sizes;
}

void Kelvano::applyOption(const std::string& option, const char* value) {
    const char* text = value ? value : "";
    KelvanoSmallParams& p = smallParams;
    SvEvidenceParams& sv = svParams;
    auto integer = [&](int32_t high = INT_MAX_BOUND) { return parseIntOption(option, text, 0, high); };
    auto real = [&](double low, double high) { return parseDoubleOption(option, text, low, high); };
    auto flag = [&](uint8_t bit) {
        if (integer(1))
            p.flags |= bit;
        else
            p.flags &= static_cast<uint8_t>(~bit);
    };
    if (option == "normal_sample") {
        smallInputs.normalSample = svNames.normalSample = text;
    } else if (option == "tumor_sample") {
        smallInputs.tumorSample = svNames.tumorSample = text;
    } else if (option == "min_map_qual") {
        const int32_t q = integer(255);
        for (int32_t& threshold : p.minMapQual) threshold = q;
        sv.min_maq_sv = q;
        sv.minMapQGiven = 1;
    } else if (option == "MaxSVSize") {
        sv.MaxSVSize = integer(SV_MAX_SV_SIZE);
        sv.maxSVSizeGiven = 1;
    } else if (option == "MinSVSize") {
        sv.MinSVSize = integer(SV_MAX_SV_SIZE);
        sv.minSVSizeGiven = 1;
    } else if (option == "SVIntrusionThres") {
        sv.SVIntrusionThres = integer();
        sv.intrusionThresGiven = 1;
    } else if (option == "ann_entropy") {
        p.annEntropy = true;
    } else if (option == "min_base_qual") {
        p.minBaseQual = integer(255);
    } else if (option == "min_base_qual_asm") {
        p.minBaseQualAsm = integer(255);
    } else if (option == "pcr_indel_model") {
        const int model = caseInsensitiveIndex(text, {"NONE", "HOSTILE", "AGGRESSIVE", "CONSERVATIVE"});
        if (model < 0) throw InvalidArgument(name() + ": invalid PCR indel model " + text);
        p.pcrIndelModel = model;
    } else if (option == "phasing") {
        p.phasing = integer(1);
    } else if (option == "phmm_chunk_size") {
        p.phmmChunkSize = integer(MAX_PHMM_CHUNK_READS);
    } else if (option == "prune_factor") {
        p.pruneFactor = integer();
    } else if (option == "prune_init_err") {
        p.pruneInitErr = real(0, 1);
    } else if (option == "prune_min_lod") {
        p.pruneMinLod = real(-20, 200);
    } else if (option == "prune_min_seed_lod") {
        p.pruneMinSeedLod = real(-20, 200);
    } else if (option == "prune_max_variants") {
        p.pruneMaxVariants = integer(MAX_PRUNE_VARIANTS);
    } else if (option == "assemble_mode") {
        p.assembleMode = integer();
    } else if (option == "resample_depth") {
        p.resampleDepth = integer(MAX_RESAMPLE_DEPTH);
    } else if (option == "resample_read_len") {
        p.resampleReadLen = integer(MAX_RESAMPLE_READ_LEN);
    } else if (option == "fg_min_base_qual") {
        p.fgMinBaseQual = integer(255);
    } else if (option == "fg_min_depth") {
        p.fgMinDepth = integer();
    } else if (option == "fg_min_indel_support") {
        p.fgMinIndelSupport = integer();
    } else if (option == "fg_min_indel_ratio") {
        p.fgMinIndelRatio = real(0, 1);
    } else if (option == "fg_min_snp_support") {
        p.fgMinSnpSupport = integer();
    } else if (option == "fg_min_snp_ratio") {
        p.fgMinSnpRatio = real(0, 1);
    } else if (option == "fg_min_scaffold_support") {
        p.fgMinScaffoldSupport = integer();
    } else if (option == "fg_max_haplotype") {
        p.fgMaxHaplotype = integer(MAX_HAPLOTYPES);
    } else if (option == "fg_extend_softclip") {
        p.fgExtendSoftclip = integer(1);
    } else if (option == "fg_extend_softclip_thresh") {
        p.fgExtendSoftclipThresh = integer();
    } else if (option == "dbsnp") {
        smallInputs.dbsnp = text;
        readsFile(smallInputs.dbsnp);
        checkVcfOption(smallInputs.dbsnp, false);
    } else if (option == "cosmic") {
        smallInputs.cosmic = {text};
        readsFile(text);
    } else if (option == "pon") {
        smallInputs.pon = {text};
        readsFile(text);
    } else if (option == "min_init_tumor_lod") {
        p.minInitTumorLod = static_cast<float>(real(0, DOUBLE_MAX_BOUND));
    } else if (option == "min_init_normal_lod") {
        p.minInitNormalLod = real(0, DOUBLE_MAX_BOUND);
    } else if (option == "min_tumor_lod") {
        p.minTumorLod = static_cast<float>(real(0, DOUBLE_MAX_BOUND));
    } else if (option == "min_normal_lod") {
        p.minNormalLod = real(0, DOUBLE_MAX_BOUND);
    } else if (option == "min_dbsnp_normal_lod") {
        p.minDbsnpNormalLod = static_cast<float>(real(0, DOUBLE_MAX_BOUND));
    } else if (option == "max_normal_alt_cnt") {
        p.maxNormalAltCnt = integer();
    } else if (option == "max_normal_alt_qsum") {
        p.maxNormalAltQsum = integer();
    } else if (option == "max_normal_alt_frac") {
        p.maxNormalAltFrac = real(0, 1);
    } else if (option == "min_tumor_allele_frac") {
        p.minTumorAlleleFrac = static_cast<float>(real(0, 1));
    } else if (option == "tumor_contamination_frac") {
        p.tumorContaminationFrac = real(0, 1);
    } else if (option == "normal_contamination_frac") {
        p.normalContaminationFrac = real(0, 1);
    } else if (option == "contamination_downsample_mode") {
        p.contaminationDownsampleMode = integer();
    } else if (option == "kmer_sizes") {
        parseKmerSizes(text);
    } else if (option == "no_mapq_cap") {
        flag(KelvanoSmallParams::NO_MAPQ_CAP);
    } else if (option == "ignore_normal_lod_loc") {
        flag(KelvanoSmallParams::IGNORE_NORMAL_LOD_LOC);
    } else if (option == "filter_str_contraction") {
        flag(KelvanoSmallParams::FILTER_STR_CONTRACTION);
    } else if (option == "max_error_per_read") {
        p.maxErrorPerRead = real(0, DOUBLE_MAX_BOUND);
    } else if (option == "clip_by_minbq") {
        p.clipByMinbq = integer(1);
    } else if (option == "trim_primer") {
        p.trimPrimer = text;
        p.clipByMinbq = 1;
        readsFile(p.trimPrimer);
    } else if (option == "filter_t_alt_frac") {
        p.filterTAltFrac = real(0, 1);
    } else if (option == "min_normalLOD_active") {
        p.minNormalLODActive = real(0, DOUBLE_MAX_BOUND);
    } else if (option == "max_normalAlt_active") {
        p.maxNormalAltActive = integer();
    } else if (option == "max_fisher_pv_active") {
        p.maxFisherPvActive = real(0, 1);
    } else if (option == "area_info") {
        smallInputs.areaInfo = text;
    } else if (option == "bam_output") {
        smallInputs.bamOutput = text;
    } else if (option == "trim_soft_clip") {
        p.softClipWord |= 1;
    } else if (option == "max_locus_gap") {
        sv.max_locus_gap = integer(SV_MAX_LOCUS_GAP);
    } else if (option == "min_read_support") {
        sv.min_read_support = integer();
    } else if (option == "max_seq_padding") {
        sv.max_seq_padding = integer(SV_MAX_SEQ_PADDING);
    } else if (option == "min_mut_len") {
        sv.min_mut_len = integer();
    } else if (option == "init_min_read_support") {
        sv.init_min_read_support = integer();
    } else if (option == "max_isize") {
        sv.max_isize = integer();
    } else if (option == "min_isize") {
        sv.min_isize = integer();
    } else if (option == "min_maq_sv") {
        sv.min_maq_sv = integer(255);
    }
}

void Kelvano::applyOptions() {
    // The order in which the values are read; a later write of the same
    // target wins. min_map_qual comes twice: its second reading sets the
    // small-variant thresholds again and leaves the SV block alone.
    static const char* const ORDER[] = {"normal_sample",
                                        "tumor_sample",
                                        "min_map_qual",
                                        "MaxSVSize",
                                        "MinSVSize",
                                        "SVIntrusionThres",
                                        "ann_entropy",
                                        "min_base_qual",
                                        "min_base_qual_asm",
                                        "pcr_indel_model",
                                        "phasing",
                                        "phmm_chunk_size",
                                        "prune_factor",
                                        "prune_init_err",
                                        "prune_min_lod",
                                        "prune_min_seed_lod",
                                        "prune_max_variants",
                                        "assemble_mode",
                                        "resample_depth",
                                        "resample_read_len",
                                        "fg_min_base_qual",
                                        "fg_min_depth",
                                        "fg_min_indel_support",
                                        "fg_min_indel_ratio",
                                        "fg_min_snp_support",
                                        "fg_min_snp_ratio",
                                        "fg_min_scaffold_support",
                                        "fg_max_haplotype",
                                        "fg_extend_softclip",
                                        "fg_extend_softclip_thresh",
                                        "dbsnp",
                                        "cosmic",
                                        "pon",
                                        "min_init_tumor_lod",
                                        "min_init_normal_lod",
                                        "min_tumor_lod",
                                        "min_normal_lod",
                                        "min_dbsnp_normal_lod",
                                        "max_normal_alt_cnt",
                                        "max_normal_alt_qsum",
                                        "max_normal_alt_frac",
                                        "min_tumor_allele_frac",
                                        "tumor_contamination_frac",
                                        "normal_contamination_frac",
                                        "contamination_downsample_mode",
                                        "kmer_sizes",
                                        "min_map_qual:again",
                                        "no_mapq_cap",
                                        "ignore_normal_lod_loc",
                                        "filter_str_contraction",
                                        "max_error_per_read",
                                        "clip_by_minbq",
                                        "trim_primer",
                                        "filter_t_alt_frac",
                                        "min_normalLOD_active",
                                        "max_normalAlt_active",
                                        "max_fisher_pv_active",
                                        "area_info",
                                        "bam_output",
                                        "trim_soft_clip",
                                        "max_locus_gap",
                                        "min_read_support",
                                        "max_seq_padding",
                                        "min_mut_len",
                                        "init_min_read_support",
                                        "max_isize",
                                        "min_isize",
                                        "min_maq_sv"};
    for (const char* entry : ORDER) {
        if (strcmp(entry, "min_map_qual:again") == 0) {
            auto found = optionValues.find("min_map_qual");
            if (found == optionValues.end()) continue;
            const int32_t q = parseIntOption("min_map_qual", found->second ? found->second : "", 0, 255);
            for (int32_t& threshold : smallParams.minMapQual) threshold = q;
            continue;
        }
        auto found = optionValues.find(entry);
        if (found != optionValues.end()) applyOption(entry, found->second);
    }
}

void Kelvano::refuseOutputAmong(const std::vector<std::string>& files, const char* what) const {
    for (const std::string& file : files) {
        if (file.empty()) continue;
        for (const std::string& candidate : {file, indexPathOf(file)})
            if (sameRunFile(outputPath, candidate))
                throw InvalidArgument(name() + ": output file " + outputPath + " is also " + what);
    }
}

void Kelvano::setupRun(int argc, char** argv, int firstPositional) {
    const int positional = argc - firstPositional;
    if (positional < 1) throw InvalidArgument(name() + ": missing output file");
    if (positional > 1 && mergeMode == 0) throw InvalidArgument(name() + ": extra argument after output");
    outputPath = argv[firstPositional];
    if (mergeMode != 0) {
        if (context()->mode != MODE_NON_TRAVERSAL)
            throw InvalidArgument(name() + ": --merge must not have input reference or bam files");
        if (positional < 2) throw InvalidArgument(name() + ": no partial files for merge");
        const std::vector<std::string> partials(argv + firstPositional + 1, argv + argc);
        for (const std::string& partial : partials) readsFile(partial);
        refuseOutputAmong(partials, "a partial file");
        mergePartials(partials);
        return;
    }
    const bool sharded = context()->mode == MODE_SHARDED_TRAVERSAL;
    if (svSolver && sharded) throw InvalidArgument(name() + ": --sv_solver and sharded mode are exclusive");
    if (sharded) {
        if (!smallInputs.preOutput.empty())
            throw InvalidArgument(name() + ": sharded mode doesn't need --pre_output\n");
        if (!svDisabled && (svNames.dataOption.empty() || svNames.mateOption.empty()))
            throw InvalidArgument(name() +
                                  ": sharded mode requires options --sv_data_tmp_output --sv_mate_tmp_output\n");
        smallInputs.preOutput = outputPath;
    } else if (svSolver) {
        // given disables the SV stage after the detector checks; a solver run
        // without it would write nothing and report success.
        if (svDisabled) throw InvalidArgument(name() + ": Cannot run --sv_solver when --disable_sv is on\n");
        if (smallInputs.preOutput.empty() || svNames.dataOption.empty() || svNames.mateOption.empty())
            throw InvalidArgument(name() + ": --sv_solver requires options " +
                                  "--pre_output --sv_data_tmp_output --sv_mate_tmp_output");
        for (const std::string* input : {&smallInputs.preOutput, &svNames.dataOption, &svNames.mateOption})
            readsFile(*input);
        refuseOutputAmong({smallInputs.preOutput, svNames.dataOption, svNames.mateOption}, "an input file");
    }
    if (sharded || svSolver) {
        smallVcfPath = smallInputs.preOutput;
        dataPath = svNames.dataOption;
        matePath = svNames.mateOption;
    } else {
        // The pre-output of a normal run is a second output; the SV
        // detector off, the output itself takes its place.
        if (!svDisabled) refuseOutputAmong({smallInputs.preOutput}, "the pre-output file");
        if (svDisabled) smallInputs.preOutput = smallVcfPath = outputPath;
    }
    if (!svSolver) refuseOutputAmong({svNames.dataOption, svNames.mateOption}, "an evidence file");
    if (svMapCommand) refuseUnrunnableMapper(!sharded && !svDisabled);
    svNames.evidenceBase = outputPath + "_sv.data";
    if (smallInputs.preOutput.empty()) smallInputs.tmpBase = outputPath + "_pre.vcf.gz";
    if (!svSolver) buildSubAlgos();
    addSupportedMode(MODE_SHARDED_TRAVERSAL);
}

void Kelvano::refuseUnrunnableMapper(bool stageRuns) const {
    const std::vector<std::string> words = mapperWords(svMapCommand);
    if (words.empty()) throw InvalidArgument(name() + ": --sv_map_cmd is empty: it must name the mapper command");
    if (!stageRuns) return;
    if (const int error = mapperProgramError(words.front()))
        throw InvalidArgument(name() + ": mapper " + words.front() +
                              " of --sv_map_cmd cannot be run: " + strerror(error));
}

void Kelvano::init() {
    const int mode = context()->mode;
    if (mode == MODE_HELP || mergeMode != 0) return;
    // A solver run has no sub-algo to check the mode: a solver run outside
    // traversal would end without output.
    if (!smallCaller && !svCollector) {
        Algo::init();
        return;
    }
    if (mode == MODE_NON_TRAVERSAL) return;
    if (mode == MODE_TRAVERSAL && svCollector) nameWorkFiles();
    if (smallCaller) smallCaller->init();
    if (svCollector) svCollector->init();
}
