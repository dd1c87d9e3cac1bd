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
#include "algo/onco/tncall/TumorNormalCaller.h"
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
    // Row of synThresholds, not the position in SYN_FAMILIES: the options list the plain families
    // before the chrX ones, while the table puts each chrX row before its plain row.
    int row;
};
// The row numbers must match the row order of SYN_DEFAULT_ROWS. For example, indel:syn_max_pv is
// column 4 of row 3, whose default is 0.01, and snv:chrx:syn_max_pv is column 4 of row 0, whose
// default is 0.05.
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
};

// The rows after the assembly rows, up to the syn rows, around the shared
// tumor-normal runs.
const AlgoOption MIDDLE_ROWS[] = {
    {"trim_soft_clip", no_argument, 0, "Trim off soft-clipped bases"},
    {"normal_sample", required_argument, 0, nullptr},
    {"tumor_sample", required_argument, 0, nullptr},
};

const AlgoOption LATE_ROWS[] = {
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

// Seven of these rows have no target in bindOptions: the three merge kinds and the two detector
// switches are applied by parseCommandLineOption, so a new row needs either a bind call or a case
// there. The remaining rows are bound.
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

// The assembly rows' form: the adaptive-pruning rows, fg_extend_softclip a
// 0/1 switch and fg_extend_softclip_thresh no negative number.
AssemblyRowForm assemblyRowForm() {
    // The same form must go to assemblyOptionRows, which makes the rows, and to
    // bindAssemblyOptions, which binds them. Both callers take it from here so that the accepted
    // rows and their bindings agree.
    AssemblyRowForm form;
    form.adaptivePruning = true;
    form.strictSoftclipRows = true;
    form.kmerPlusExtendsDefaults = true;
    return form;
}

// The whole table, rows 0 to 150 and the terminator; the syn option names
// live as long as the process.
const AlgoOption* kelvanoOptions() {
    // Built once, on the first call, and constant afterwards, so the pointer returned from
    // rows.data() stays valid for later calls.
    static const std::vector<AlgoOption> rows = [] {
        // Owns the text the syn rows point into. It is static because the rows keep bare character
        // pointers, which would dangle once a local vector was destroyed.
        static std::vector<std::string> synNames;
        for (const SynFamily& family : SYN_FAMILIES)
            for (const char* name : SYN_NAMES) synNames.push_back(std::string(family.prefix) + name);
        std::vector<AlgoOption> all(std::begin(LEADING_ROWS), std::end(LEADING_ROWS));
        const std::vector<AlgoOption> assembly = assemblyOptionRows(assemblyRowForm());
        all.insert(all.end(), assembly.begin(), assembly.end());
        all.insert(all.end(), std::begin(MIDDLE_ROWS), std::end(MIDDLE_ROWS));
        appendTumorNormalRows(all, TumorNormalRowRun::KNOWN_SITES);
        appendTumorNormalRows(all, TumorNormalRowRun::THRESHOLDS);
        appendTumorNormalRows(all, TumorNormalRowRun::NORMAL_SWITCHES);
        all.insert(all.end(), std::begin(LATE_ROWS), std::end(LATE_ROWS));
        // The pointers are taken after all 56 names (4 families of 14) are in place. Taking them
        // while synNames still grows would leave some dangling, because a reallocation moves the
        // strings, and short ones hold their characters inside the string object.
        for (const std::string& name : synNames) all.push_back({name.c_str(), required_argument, 0, nullptr});
        all.insert(all.end(), std::begin(TRAILING_ROWS), std::end(TRAILING_ROWS));
        // The row with a null name ends the table, which is handed out as a bare pointer without a
        // length, so it has to stay last.
        all.push_back({nullptr, 0, 0, nullptr});
        return all;
    }();
    return rows.data();
}

// Upper bound of the small-variant caller's reads per pair-HMM chunk: what
// a run of a 24 GB machine holds.
constexpr int32_t MAX_PHMM_CHUNK_READS = 1000000;

// Counts, sizes and thresholds: from 0 up; 255 for qualities; 0 or 1 for
// the switches.
constexpr Range COUNT{0, INT32_MAX};
constexpr Range QUALITY{0, 255};
constexpr Range SWITCH{0, 1};
constexpr RealRange FRACTION{0, 1};
// DBL_MAX stands for no upper bound, so a refused negative number is described by its lower bound
// alone.
constexpr RealRange NON_NEGATIVE{0, DBL_MAX};

// Kelvano's texts for a refused number: "<name>: Invalid <option> value
// <text>\n" for a text that is no number, "<name>: <option> val <text> is
// <reason>\n" for one outside the option's bounds (a bound of the full
// 32-bit or double range counts as none). Other kinds keep their own text.
std::string numberFaultText(const OptionFault& fault) {
    // An empty result means that this function has no text for the fault. That covers faults
    // without a spec and kinds other than WHOLE and REAL, such as the choices of pcr_indel_model,
    // which has its own fault text.
    if (!fault.spec || (fault.spec->kind != OptionKind::WHOLE && fault.spec->kind != OptionKind::REAL)) return {};
    const char* owner = fault.owner.c_str();
    const char* option = fault.option.c_str();
    const char* value = fault.value.c_str();
    if (!fault.outOfRange) return errorMessage("%s: Invalid %s value %s\n", owner, option, value);
    // The bounds come from the option's own spec, so a changed Range in bindOptions changes the
    // message with it. A min_base_qual of 300, outside 0 to 255, reads "<name>: min_base_qual val
    // 300 is <reason>", while "abc" takes the "Invalid" form above.
    const std::string reason = fault.spec->kind == OptionKind::WHOLE
                                   ? describeIntRange(int32_t(fault.spec->range.low), int32_t(fault.spec->range.high))
                                   : describeDoubleRange(fault.spec->realRange.low, fault.spec->realRange.high);
    return errorMessage("%s: %s val %s is %s\n", owner, option, value, reason.c_str());
}

// The merge options and the merge mode each selects.
const char* const MERGE_OPTIONS[] = {"merge", "merge_sv_data", "merge_sv_mate"};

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
// The working copy starts equal to the constant defaults because both expand the same macro. It is
// shared by the whole process: applySynMode overwrites single cells during construction, so it
// should be read after the constructor has run.
double synThresholds[SYN_ROWS][SYN_COLUMNS] = SYN_DEFAULT_ROWS;
#undef SYN_DEFAULT_ROWS

Kelvano::Kelvano(const DriverContext* context, int argc, char** argv) : Algo(context, argc > 0 ? argv[0] : "Kelvano") {
    // Must outlive parseOptions, because the table writes the values of these options into it
    // while parsing. The text is dropped when the constructor ends.
    std::string acceptedOnly;  // the SV core's rows that change nothing
    AlgoOptionTable table;
    table.addTable(kelvanoOptions());
    table.setUnknownOptionText("unknown option ");
    table.setFaultText(numberFaultText);
    // The last argument records whether the assemble mode was given, which applySynMode needs to
    // decide on its own preset.
    bindAssemblyOptions(table, smallParams, {assemblyRowForm(), numberFaultText, &givenOptions.assembleMode});
    bindOptions(table, acceptedOnly);
    const std::string usage = formatText(
        "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s "
        "[algo_options] output.vcf[.gz]\n\n",
        name().c_str(), name().c_str());
    // After the help text the object stays unconfigured: no option is parsed, outputPath is empty
    // and neither sub-algo exists.
    if (showHelp(table, usage)) return;

    // The opening quote is added here and the closing one after the loop, so the recorded text is
    // one quoted string such as "<driver command> --algo <name> --phasing 0 out.vcf". It is built
    // before parsing because getopt-style parsing can reorder argv.
    std::string commandLine = "\"" + context->commandLine + " --algo";
    for (int i = 0; i < argc; ++i) commandLine += std::string(" ") + argv[i];
    smallInputs.commandLine = commandLine + "\"";
    parseOptions(table, argc, argv,
                 [&](const std::string& option, const char* value) { parseCommandLineOption(option, value); });
    // Checks across options: not both detectors off, and no solver run
    // without the SV detector; given turns the SV detector off after them.
    if (svDisabled) {
        if (snvIndelDisabled) throw InvalidArgument(name() + ": sv and snv_indel detectors cannot be both disabled\n");
        if (svSolver) throw InvalidArgument(name() + ": Cannot run --sv_solver when --disable_sv is on\n");
    }
    if (givenOptions.givenVcf) svDisabled = true;
    // The presets have to come before resolveOptions, which copies minMapQual[0] to its siblings
    // and packs noMapqCap and ignoreNormalLodLoc into the flag bits. In the other order the
    // presets would miss those copies.
    applySynMode();
    resolveOptions();
    // The default mask of 1000 survives in syn mode 4 alone. A plain run, or one with
    // syndbgmode=2, gets 0 unless sv_mask_ext was given, and a given value is kept in every mode.
    // This needs the final syn mode, hence its place after applySynMode.
    if (!givenOptions.svMaskExt && smallParams.synMode != 4) svMaskExt = 0;
    // optind is the index of the first argument that is not an option, left there by the parse.
    // Another getopt parse in between would change it.
    setupRun(argc, argv, optind);
}

// Defined here rather than in the header because destroying the unique_ptr members needs the
// complete types of the two sub-algos, which the header only declares.
Kelvano::~Kelvano() = default;

// Binding ties an option to a field and its bounds; the values arrive later, in parseOptions. A
// field whose option is absent keeps its initializer as the default, and the given() flags are
// what later tells a default from the same value typed by the user.
void Kelvano::bindOptions(AlgoOptionTable& table, std::string& acceptedOnly) {
    KelvanoSmallParams& p = smallParams;
    SvEvidenceParams& sv = svParams;
    // The SV block.
    table.bind("max_locus_gap", sv.max_locus_gap, Range{0, SV_MAX_LOCUS_GAP});
    table.bind("min_read_support", sv.min_read_support, COUNT);
    table.bind("max_seq_padding", sv.max_seq_padding, Range{0, SV_MAX_SEQ_PADDING});
    table.bind("min_mut_len", sv.min_mut_len, COUNT);
    table.bind("init_min_read_support", sv.init_min_read_support, COUNT);
    table.bind("min_maq_sv", sv.min_maq_sv, QUALITY).given(givenOptions.minMaqSv);
    table.bind("sv_data_tmp_output", svNames.dataOption);
    table.bind("sv_mate_tmp_output", svNames.mateOption);
    // The given flags of this option and of the two SV size options live in the SV block itself,
    // so they travel to the SV side together with the values.
    table.bind("SVIntrusionThres", sv.SVIntrusionThres, COUNT).given(sv.intrusionThresGiven);
    table.bind("MinSVSize", sv.MinSVSize, Range{0, SV_MAX_SV_SIZE}).given(sv.minSVSizeGiven);
    table.bind("MaxSVSize", sv.MaxSVSize, Range{0, SV_MAX_SV_SIZE}).given(sv.maxSVSizeGiven);
    for (const char* option : {"MinMutLen", "MinReadSupport", "InitMinMutLen", "InitMinReadSupport", "gaptolinit",
                               "svtype", "MinSVMatchedLen", "isize_margin", "MinReadPairSupport"})
        table.bind(option, acceptedOnly);
    table.bind("max_isize", sv.max_isize, COUNT);
    table.bind("min_isize", sv.min_isize, COUNT);
    // Rows shared with the small-variant side. min_map_qual sets the first
    // threshold; resolveOptions copies it to the other two and to the SV
    // block's min_maq_sv.
    table.bind("normal_sample", smallInputs.normalSample);
    table.bind("tumor_sample", smallInputs.tumorSample);
    // The given flag belongs to the SV block but serves both sides: it blocks the syn preset of 6
    // and allows the copy into min_maq_sv.
    table.bind("min_map_qual", p.minMapQual[0], QUALITY).given(sv.minMapQGiven);
    table.bind("syn_mode", synModeOption);
    // The small-variant block.
    table.bind("min_base_qual", p.minBaseQual, QUALITY);
    table.bind("min_base_qual_asm", p.minBaseQualAsm, QUALITY);
    table
        .bind("pcr_indel_model", p.pcrIndelModel,
              Choices<int32_t>{{"NONE", KelvanoSmallParams::PCR_NONE},
                               {"HOSTILE", KelvanoSmallParams::PCR_HOSTILE},
                               {"AGGRESSIVE", KelvanoSmallParams::PCR_AGGRESSIVE},
                               {"CONSERVATIVE", KelvanoSmallParams::PCR_CONSERVATIVE}})
        .ignoreCase()
        .given(givenOptions.pcrIndelModel)
        .faultText([](const OptionFault& fault) { return fault.owner + ": invalid PCR indel model " + fault.value; });
    table.bind("phasing", p.phasing, SWITCH);
    table.bind("phmm_chunk_size", p.phmmChunkSize, Range{0, MAX_PHMM_CHUNK_READS});
    // Kept aside as a bool; resolveOptions turns it into bit 0 of softClipWord.
    table.bind("trim_soft_clip", trimSoftClip);
    table.bind("dbsnp", smallInputs.dbsnp).input().given(givenOptions.dbsnp);
    table.bind("cosmic", cosmicPath).input().given(givenOptions.cosmic);
    table.bind("pon", ponPath).input().given(givenOptions.pon);
    table.bind("min_init_tumor_lod", p.minInitTumorLod, NON_NEGATIVE);
    table.bind("min_init_normal_lod", p.minInitNormalLod, NON_NEGATIVE);
    table.bind("min_tumor_lod", p.minTumorLod, NON_NEGATIVE);
    table.bind("min_normal_lod", p.minNormalLod, NON_NEGATIVE);
    table.bind("min_dbsnp_normal_lod", p.minDbsnpNormalLod, NON_NEGATIVE);
    table.bind("max_normal_alt_cnt", p.maxNormalAltCnt, COUNT);
    table.bind("max_normal_alt_qsum", p.maxNormalAltQsum, COUNT);
    table.bind("max_normal_alt_frac", p.maxNormalAltFrac, FRACTION);
    table.bind("min_tumor_allele_frac", p.minTumorAlleleFrac, FRACTION);
    table.bind("tumor_contamination_frac", p.tumorContaminationFrac, FRACTION);
    table.bind("normal_contamination_frac", p.normalContaminationFrac, FRACTION);
    table.bind("contamination_downsample_mode", p.contaminationDownsampleMode, COUNT);
    // The three switches are held as integers until resolveOptions packs them into one byte, since
    // applySynMode may still change the first two.
    table.bind("no_mapq_cap", noMapqCap, SWITCH).given(givenOptions.noMapqCap);
    table.bind("ignore_normal_lod_loc", ignoreNormalLodLoc, SWITCH).given(givenOptions.ignoreNormalLodLoc);
    table.bind("filter_str_contraction", filterStrContraction, SWITCH);
    table.bind("max_error_per_read", p.maxErrorPerRead, NON_NEGATIVE).given(givenOptions.maxErrorPerRead);
    table.bind("clip_by_minbq", p.clipByMinbq, SWITCH);
    table.bind("trim_primer", p.trimPrimer).input().given(givenOptions.trimPrimer);
    table.bind("filter_t_alt_frac", p.filterTAltFrac, FRACTION);
    table.bind("min_normalLOD_active", p.minNormalLODActive, NON_NEGATIVE);
    table.bind("max_normalAlt_active", p.maxNormalAltActive, COUNT);
    table.bind("max_fisher_pv_active", p.maxFisherPvActive, FRACTION);
    table.bind("area_info", smallInputs.areaInfo);
    table.bind("given", smallInputs.given).input().given(givenOptions.givenVcf);
    table.bind("ann_entropy", p.annEntropy);
    table.bind("bam_output", smallInputs.bamOutput);
    // The syn thresholds, kept aside until the syn mode is known.
    for (const SynFamily& family : SYN_FAMILIES)
        for (int column = 0; column < SYN_COLUMNS; ++column) {
            // The name is composed exactly as in kelvanoOptions, so that each bound name has its
            // row in the option table.
            const std::string option = std::string(family.prefix) + SYN_NAMES[column];
            // The value goes to the same row and column as in synThresholds, with a flag per cell.
            // Zero is a valid threshold, so the value alone could not tell whether the option was
            // given.
            table.bind(option.c_str(), synCells[family.row][column], NON_NEGATIVE)
                .given(synCellGiven[family.row][column]);
        }
    // Kelvano's own.
    table.bind("sv_mask_ext", svMaskExt, Range{0, SV_MAX_SV_SIZE}).given(givenOptions.svMaskExt);
    table.bind("sv_map_cmd", svMapCommandText).given(givenOptions.svMapCommand);
    table.bind("output_sv_pileup", outputSvPileup);
    table.bind("sv_debug", svDebug);
    table.bind("read_flag_mask", p.readFlagMaskText);
    table.bind("sv_solver", svSolver);
    table.bind("keep_tmp_output", keepTmpOutput);
    table.bind("pre_output", smallInputs.preOutput);
}

// What the bound rows cannot say, because the order on the command line
// decides: the merge kinds (the last one given wins) and the detector
// switches (applied in command-line order).
void Kelvano::parseCommandLineOption(const std::string& option, const char* value) {
    // Options without an argument, such as the merge kinds, may come with a null value, which
    // would be undefined behavior in the conversions below.
    const char* text = value ? value : "";
    for (int mode = 1; mode <= 3; ++mode)
        if (option == MERGE_OPTIONS[mode - 1]) {
            // The mode is the position in MERGE_OPTIONS plus one, with 0 left for no merge.
            // "--merge --merge_sv_data" therefore ends as mode 2.
            mergeMode = mode;
            return;
        }
    if (option == "disable_detector" || option == "enable_detector") {
        const bool disable = option == "disable_detector";
        // Detectors the list does not name keep their state. With "--disable_detector snv_indel,sv
        // --enable_detector sv", the first option disables both and the second clears svDisabled,
        // leaving just the small-variant detector off.
        for (const std::string& item : splitByChar(text, ',')) {
            // Index 0 is snv_indel and 1 is sv, ignoring case; a negative index means the name
            // matched neither.
            const int which = caseInsensitiveIndex(item.c_str(), {"snv_indel", "sv"});
            if (which < 0)
                throw InvalidArgument(errorMessage("%s: Unknown detector %s\n", name().c_str(), item.c_str()));
            (which == 0 ? snvIndelDisabled : svDisabled) = disable;
        }
    }
}

void Kelvano::applySynMode() {
    // The option selects mode 4. Modes 1 to 3 can be reached through the environment variable
    // alone.
    int32_t synMode = synModeOption ? 4 : 0;
    // The variable wins over the option when it is set: syndbgmode=0 turns off a given --syn_mode.
    // A text that is no number or lies outside 0 to 4 ends the run with the same kind of message
    // as a bad option value.
    if (const char* env = getenv("syndbgmode")) {
        OptionBindings environment;
        const std::string fault =
            environment.bind("syndbgmode", synMode, Range{0, 4}).assign(name(), env, numberFaultText);
        if (!fault.empty()) throw InvalidArgument(fault);
    }
    smallParams.synMode = synMode;
    // The SV block learns only whether a syn mode is on, not which of the four.
    svParams.syn_mode = synMode != 0 ? 1 : 0;
    // In mode 0 the syn cells given on the command line stay unused and synThresholds keeps its
    // values.
    if (synMode == 0) return;
    // The syn presets, under the options given.
    KelvanoSmallParams& p = smallParams;
    if (!givenOptions.pcrIndelModel) p.pcrIndelModel = KelvanoSmallParams::PCR_NONE;
    if (!givenOptions.noMapqCap) noMapqCap = 1;
    if (!givenOptions.ignoreNormalLodLoc) ignoreNormalLodLoc = 1;
    // This sets the value but not minMapQGiven, so resolveOptions spreads the 6 to the other two
    // small-variant thresholds and leaves the SV block's min_maq_sv as it was.
    if (!svParams.minMapQGiven) p.minMapQual[0] = 6;
    if (!givenOptions.assembleMode) p.assemble_mode = 4;
    if (!givenOptions.maxErrorPerRead) p.maxErrorPerRead = 3.0;
    // Cells are replaced one at a time, so a single given threshold leaves the other 13 of its row
    // at their table values.
    for (int row = 0; row < SYN_ROWS; ++row)
        for (int column = 0; column < SYN_COLUMNS; ++column)
            if (synCellGiven[row][column]) synThresholds[row][column] = synCells[row][column];
}

// The targets with more than one writer and the values that go to two
// places, once the options and the syn presets are in.
void Kelvano::resolveOptions() {
    KelvanoSmallParams& p = smallParams;
    svNames.normalSample = smallInputs.normalSample;
    svNames.tumorSample = smallInputs.tumorSample;
    // Overwrites the two other initializers in every run, so the three thresholds are equal from
    // here on, whether the value is the default 20, the syn preset 6 or a given one.
    p.minMapQual[1] = p.minMapQual[2] = p.minMapQual[0];
    // min_maq_sv, when given, wins over the copy from min_map_qual.
    if (svParams.minMapQGiven && !givenOptions.minMaqSv) svParams.min_maq_sv = p.minMapQual[0];
    if (givenOptions.dbsnp) checkVcfOption(smallInputs.dbsnp, false);
    if (givenOptions.cosmic) smallInputs.cosmic = {cosmicPath};
    if (givenOptions.pon) smallInputs.pon = {ponPath};
    // The bits are 1, 2 and 4. In a syn mode without these options given, the first two are preset
    // to 1 and the byte is 1 + 2 = 3.
    p.flags = uint8_t((noMapqCap ? KelvanoSmallParams::NO_MAPQ_CAP : 0) |
                      (ignoreNormalLodLoc ? KelvanoSmallParams::IGNORE_NORMAL_LOD_LOC : 0) |
                      (filterStrContraction ? KelvanoSmallParams::FILTER_STR_CONTRACTION : 0));
    // A primer list trims at the base-quality clip: trim_primer turns
    // clip_by_minbq on whatever it was given.
    if (givenOptions.trimPrimer) p.clipByMinbq = 1;
    // Sets bit 0 and keeps the rest of the word, so the initial 2 becomes 3.
    if (trimSoftClip) p.softClipWord |= 1;
    // Borrows the characters of svMapCommandText, a member that must not be changed after this
    // point. A null pointer means the option was not given, while an empty given command is
    // non-null and is therefore refused in setupRun.
    if (givenOptions.svMapCommand) svMapCommand = svMapCommandText.c_str();
    svReadFlagMaskText = p.readFlagMaskText;
}

void Kelvano::refuseOutputAmong(const std::vector<std::string>& files, const char* what) const {
    for (const std::string& file : files) {
        // An unset option leaves its name empty, so callers may pass optional paths without
        // testing them first.
        if (file.empty()) continue;
        for (const std::string& candidate : {file, indexPathOf(file)})
            if (sameRunFile(outputPath, candidate))
                throw InvalidArgument(name() + ": output file " + outputPath + " is also " + what);
    }
}

void Kelvano::setupRun(int argc, char** argv, int firstPositional) {
    // The first positional argument is the output, and any after it are partial files. For
    // "out.vcf p1.vcf p2.vcf" this is 3, and the partials start at firstPositional + 1.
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
        // Has to come before the merge, which writes the output and would otherwise overwrite one
        // of its own inputs.
        refuseOutputAmong(partials, "a partial file");
        mergePartials(partials);
        // A merge run is complete at this point: it builds no sub-algo, and init returns at once
        // when mergeMode is set.
        return;
    }
    const bool sharded = context()->mode == MODE_SHARDED_TRAVERSAL;
    if (svSolver && sharded) throw InvalidArgument(name() + ": --sv_solver and sharded mode are exclusive");
    if (sharded) {
        if (!smallInputs.preOutput.empty())
            throw InvalidArgument(name() + ": sharded mode doesn't need --pre_output\n");
        // With the SV detector on, both evidence files are results of the shard that a later merge
        // and solver run need, so they must have names. With it off, neither name is required.
        if (!svDisabled && (svNames.dataOption.empty() || svNames.mateOption.empty()))
            throw InvalidArgument(name() +
                                  ": sharded mode requires options --sv_data_tmp_output --sv_mate_tmp_output\n");
        // The output of a shard is its partial small-variant VCF, so the small-variant caller is
        // pointed at the output path itself. This assignment follows the check above, which
        // refuses a pre_output set by the user.
        smallInputs.preOutput = outputPath;
    } else if (svSolver) {
        // given disables the SV stage after the detector checks; a solver run
        // without it would write nothing and report success.
        if (svDisabled) throw InvalidArgument(name() + ": Cannot run --sv_solver when --disable_sv is on\n");
        // A solver run reads all three files and makes none of them itself, so each one is
        // required.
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
        // Without an SV stage there is nothing to join, and the small-variant caller writes the
        // final output directly. This also replaces a given pre_output. With the SV detector on,
        // smallVcfPath stays empty here.
        if (svDisabled) smallInputs.preOutput = smallVcfPath = outputPath;
    }
    // In a solver run the evidence files are inputs and were compared with the output above; in
    // the other runs they are outputs that must not collide with it.
    if (!svSolver) refuseOutputAmong({svNames.dataOption, svNames.mateOption}, "an evidence file");
    // A shard never reaches the SV stage, so its mapper command must contain a word, but the
    // program itself need not be runnable on that machine.
    if (svMapCommand) refuseUnrunnableMapper(!sharded && !svDisabled);
    svNames.evidenceBase = outputPath + "_sv.data";
    // The temporary name is needed just when the small-variant VCF has no other place. Shards and
    // runs without the SV detector have set preOutput to the output by now, so this must stay
    // below those assignments.
    if (smallInputs.preOutput.empty()) smallInputs.tmpBase = outputPath + "_pre.vcf.gz";
    // Comes last because the sub-algos are built from the paths, names and parameters settled
    // above. A solver run leaves both pointers null, which init uses to recognize it.
    if (!svSolver) buildSubAlgos();
    addSupportedMode(MODE_SHARDED_TRAVERSAL);
}

void Kelvano::refuseUnrunnableMapper(bool stageRuns) const {
    // The command is split into words, and the first one is the program that gets checked; the
    // words after it are not examined here.
    const std::vector<std::string> words = mapperWords(svMapCommand);
    if (words.empty()) throw InvalidArgument(name() + ": --sv_map_cmd is empty: it must name the mapper command");
    if (!stageRuns) return;
    // The result is an errno value, with 0 for a program that can be run, so strerror can name the
    // reason in the message.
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
        // The base check runs here because the sub-algos' init, which the other runs go through,
        // does not happen.
        Algo::init();
        return;
    }
    if (mode == MODE_NON_TRAVERSAL) return;
    // Work names are set before either sub-algo's init, so that both start with the final paths.
    // Sharded runs skip this and keep the names given for their partial files.
    if (mode == MODE_TRAVERSAL && svCollector) nameWorkFiles();
    // Either pointer can be null when its detector is off, so each is tested on its own.
    if (smallCaller) smallCaller->init();
    if (svCollector) svCollector->init();
}
