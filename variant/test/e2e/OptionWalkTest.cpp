// Every option an algo or a read filter binds to a number refuses what is
// not a whole, finite number in its range, and every enumeration refuses a
// word outside its set, with a message naming the algo (or filter) and, for
// a number, the option (an enumeration's text may name what it sets
// instead: "unknown emit mode <word>"; a few numbers have fixed texts of
// their own, OWN_TEXTS). The walk asks each registered algo (in help mode)
// and filter for its bound options, so it covers each one as soon as it
// binds them; TNfilter's bound options include those of its filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "algo/Algo.h"
#include "algo/AlgoRegistry.h"
#include "base/Exception.h"
#include "readdata/read/ReadFilter.h"

namespace {

// The values `spec` must refuse: none for texts, lists and flags.
std::vector<std::string> refusedValues(const OptionSpec& spec) {
    if (spec.kind == OptionKind::CHOICE) return {"no_such_word", ""};
    std::vector<std::string> values{"12abc", "", "1e400", "nan"};
    char text[64];
    if (spec.kind == OptionKind::WHOLE) {
        if (spec.range.high < INT64_MAX) {
            snprintf(text, sizeof text, "%" PRId64, spec.range.high + 1);
        } else if (spec.range.low > INT64_MIN) {
            snprintf(text, sizeof text, "%" PRId64, spec.range.low - 1);
        } else {
            snprintf(text, sizeof text, "9223372036854775808");
        }
        values.emplace_back(text);
    } else if (spec.kind == OptionKind::REAL) {
        const RealRange& range = spec.realRange;
        if (range.high < DBL_MAX) {
            snprintf(text, sizeof text, "%.17g", range.high + std::max(1.0, std::fabs(range.high)));
            values.emplace_back(text);
        } else if (range.low > -DBL_MAX) {
            snprintf(text, sizeof text, "%.17g", range.low - std::max(1.0, std::fabs(range.low)));
            values.emplace_back(text);
        }
    } else {
        values.clear();
    }
    return values;
}

std::vector<OptionSpec> algoOptions(const std::string& name) {
    const DriverContext help = DriverContext::helpContext();
    std::vector<std::string> words{name};
    std::vector<char*> argv{words[0].data(), nullptr};
    testing::internal::CaptureStderr();  // the usage text
    std::unique_ptr<Algo> algo = AlgoRegistry::create(&help, 1, argv.data());
    testing::internal::GetCapturedStderr();
    return algo ? algo->boundOptions() : std::vector<OptionSpec>{};
}

// The message of building `name` with `--option value` ("" when it built).
std::string algoRefusal(const std::string& name, const std::string& option, const std::string& value) {
    DriverContext context;
    std::vector<std::string> words{name, "--" + option, value, "out.txt"};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    std::string message;
    try {
        AlgoRegistry::create(&context, int(words.size()), argv.data());
    } catch (const InvalidArgument& e) {
        message = e.what();
    } catch (const std::exception& e) {
        message = std::string("not InvalidArgument: ") + e.what();
    }
    testing::internal::GetCapturedStderr();
    return message;
}

// Numbers whose algo refuses a value out of range with a fixed text that
// names neither the algo nor the option (or names the option otherwise).
struct OwnText {
    const char* algo;
    const char* option;
    const char* text;
};
const OwnText OWN_TEXTS[] = {
    {"TNcnv", "pThresh", "pThresh should be between 0 and 1."},
    {"TNcnv", "max_snp_iter", "Maximum SNP segmentation iteration has to be positive."},
    {"TNcnv", "min_snp_width", "Minimum SNP segmentation width has to be between 2 and 5."},
    {"TNfilter", "f_score_beta", "TNfilter: fscore_beta has to be non-negative."},
};

// Options refused, in every algo that has them, with a text of their own
// after the algo's name, followed by the value (after a leading '+').
struct ValueText {
    const char* option;
    const char* text;
};
const ValueText VALUE_TEXTS[] = {
    {"kmer_sizes", ": kmer size list "},
};

bool isOwnText(const std::string& algo, const std::string& option, const std::string& message,
               const std::string& value) {
    for (const OwnText& own : OWN_TEXTS) {
        if (algo == own.algo && option == own.option && message == own.text) return true;
    }
    const std::string listed = !value.empty() && value[0] == '+' ? value.substr(1) : value;
    for (const ValueText& own : VALUE_TEXTS) {
        if (option == own.option && message == algo + own.text + listed) return true;
    }
    return false;
}

TEST(OptionWalk, EveryAlgoRefusesBadValuesOfItsBoundOptions) {
    size_t walked = 0;  // a walk that finds nothing checks nothing
    for (const std::string& name : AlgoRegistry::listNames()) {
        for (const OptionSpec& spec : algoOptions(name)) {
            for (const std::string& value : refusedValues(spec)) {
                ++walked;
                SCOPED_TRACE(name + " --" + spec.name + " '" + value + "'");
                const std::string message = algoRefusal(name, spec.name, value);
                ASSERT_FALSE(message.empty()) << "accepted";
                EXPECT_EQ(message.find("not InvalidArgument"), std::string::npos) << message;
                if (isOwnText(name, spec.name, message, value)) continue;
                EXPECT_NE(message.find(name), std::string::npos) << message;
                if (spec.kind != OptionKind::CHOICE) {
                    EXPECT_NE(message.find(spec.name), std::string::npos) << message;
                }
            }
        }
    }
    EXPECT_GT(walked, 0u);
}

TEST(OptionWalk, EveryReadFilterRefusesBadValuesOfItsBoundParameters) {
    size_t walked = 0;
    for (const std::string& name : ReadFilterRegistry::list(true)) {
        const std::vector<OptionSpec> specs = ReadFilterRegistry::find(name.c_str())->boundParams(name.c_str());
        for (const OptionSpec& spec : specs) {
            for (const std::string& value : refusedValues(spec)) {
                ++walked;
                SCOPED_TRACE(name + "," + spec.name + "=" + value);
                const std::string text = name + "," + spec.name + "=" + value;
                testing::internal::CaptureStderr();
                const bool built = ReadFilterRegistry::create(text.c_str()) != nullptr;
                const std::string message = testing::internal::GetCapturedStderr();
                ASSERT_FALSE(built) << "accepted";
                EXPECT_NE(message.find(name), std::string::npos) << message;
                EXPECT_NE(message.find(spec.name), std::string::npos) << message;
            }
        }
    }
    EXPECT_GT(walked, 0u);
}

// The algos whose counts and sizes are bounded: each whole option of theirs
// has an upper end below the full range of a 32- or 64-bit field, unless it
// is a threshold, a switch or a cap listed below, whose value costs nothing.
const char* const BOUNDED_ALGOS[] = {
    // Metrics.
    "AlignmentStat", "BaseDistributionByCycle", "CollectVCMetrics", "CoverageMetrics", "GCBias", "HsMetricAlgo",
    "InsertSizeMetricAlgo", "MeanQualityByCycle", "QualDistribution", "QualityYield", "SequenceArtifactMetricsAlgo",
    "WgsMetricsAlgo",
    // Preprocessing and duplicate marking.
    "Dedup", "LocusCollector", "QualCal", "RNASplitReadsAtJunction", "ReadWriter", "Realigner",
    // Germline callers.
    "GVCFtyper", "Genotyper", "Helicaro", "HelicaroHP", "Redividuza", "RepeatModel", "RepeatStat",
    // Somatic callers, filters and contamination.
    "TNfilter", "OrientationBias", "ContaminationModel", "ContaminationAssessment", "TNsv", "Kelvano", "VErad",
    "DEzarizuzazo", "RAvozazoziri2",
    // Recalibration and evaluation.
    "VarCal", "ApplyVarCal", "VariantEvaluator", "VEVazavo",
    // Copy number, phasing and models.
    "CNV", "TNcnv", "VariantPhaser", "DNAModelTrain", "DNAModelApply",
    // Scripts.
    "Python"};

const std::set<std::string> COST_FREE_WHOLE_OPTIONS = {
    // Thresholds a read, base, locus or site is compared with.
    "min_map_qual", "max_map_qual", "min_base_qual", "max_base_qual", "cov_thresh", "histogram_low", "histogram_high",
    "pair_start_dist_thr", "max_mfrl_diff", "long_indel_length", "min_median_pos", "max_alt_count",
    "max_event_count", "min_alt_reads_per_strand", "unique_alt_reads", "min_slippage_length", "prune_factor", "prune_min_depth", "fg_min_depth", "fg_min_indel_support",
    "fg_min_snp_support", "fg_min_scaffold_support", "fg_extend_softclip_thresh", "max_isize_for_matefix",
    "overhang_max_bases", "overhang_max_mismatches", "min_group_count", "min_depth", "min_insert_size",
    "max_insert_size", "min_read_support", "init_min_read_support", "min_mut_len", "min_maq_sv", "max_indel",
    "max_normal_alt_cnt", "max_normal_alt_qsum", "max_normalAlt_active", "callable_depth", "min_training_variants",
    "undo_SD", "nmin", "min_raw_reads", "min_region_link", "min_phase_depth", "ignore_del_len", "min_support",
    "min_match", "target_min_split", "resample_after_iterations", "SVIntrusionThres", "min_isize", "max_isize",
    // Switches and modes (where any non-zero value means on, or any value
    // but 0 picks the other mode).
    "count_type", "score_info_reduce", "clip", "phasing", "assemble_mode", "fg_extend_softclip", "clean_nocall_base",
    "coalign_hap", "filter_chimeric_reads", "trim_large_insert", "trim_str_errors", "contamination_downsample_mode",
    "clip_by_minbq", "no_mapq_cap", "ignore_normal_lod_loc", "filter_str_contraction", "filter_clustered_read_position",
    "filter_strand_bias", "trim_itr_errors", "independent_mates", "given_include_all", "iter_for_marginal_mode",
    "trust_input_gt", "output_bed_tag", "debug_prob",
    // Seeds and debug levels.
    "srand", "debug",
    // Caps on what the data holds (0 lifts the ALT cap; eigen-samples, arcs,
    // plot samples, insertion and overlap windows are cut at the data's
    // size), work splits of data already loaded, and values nothing depends on.
    "max_alt_alleles", "chunk_size", "block_size", "refconf_margin", "num_eigen_samples", "kmax", "plot_sample_size",
    "max_insertion", "max_overlap", "partsize", "trim_interval", "min_genotype_depth",
    // A window looked up in what the earlier pass kept.
    "max_haplotype_distance"};

TEST(OptionWalk, CountsAndSizesOfBoundedAlgosHaveAnUpperBound) {
    const std::vector<std::string> registered = AlgoRegistry::listNames();
    std::vector<std::string> unbounded;
    for (const char* name : BOUNDED_ALGOS) {
        ASSERT_NE(std::find(registered.begin(), registered.end(), name), registered.end()) << name;
        for (const OptionSpec& spec : algoOptions(name)) {
            if (spec.kind != OptionKind::WHOLE || COST_FREE_WHOLE_OPTIONS.count(spec.name)) continue;
            const int64_t high = spec.range.high;
            if (high == INT32_MAX || high == int64_t(UINT32_MAX) || high == INT64_MAX)
                unbounded.push_back(std::string(name) + " --" + spec.name);
        }
    }
    EXPECT_EQ(unbounded, std::vector<std::string>{});
}

// A number is decimal, in every registered algo (TNfilter's bound options
// include those of its filters) and read filter: "0x10" is no number
// (refused naming the algo or filter and the option) and "010" is ten (the
// run goes as it goes with "10").
TEST(OptionWalk, NumbersOfEveryAlgoAreDecimal) {
    size_t walked = 0;
    for (const std::string& name : AlgoRegistry::listNames()) {
        for (const OptionSpec& spec : algoOptions(name)) {
            if (spec.kind != OptionKind::WHOLE && spec.kind != OptionKind::REAL) continue;
            ++walked;
            SCOPED_TRACE(name + " --" + spec.name);
            const std::string hex = algoRefusal(name, spec.name, "0x10");
            ASSERT_FALSE(hex.empty()) << "0x10 accepted";
            if (!isOwnText(name, spec.name, hex, "0x10")) {
                EXPECT_NE(hex.find(name), std::string::npos) << hex;
                EXPECT_NE(hex.find(spec.name), std::string::npos) << hex;
            }
            std::string octal = algoRefusal(name, spec.name, "010");
            for (size_t at = octal.find("010"); at != std::string::npos; at = octal.find("010", at + 2))
                octal.replace(at, 3, "10");
            EXPECT_EQ(octal, algoRefusal(name, spec.name, "10"));
        }
    }
    EXPECT_GT(walked, 0u);
}

TEST(OptionWalk, NumbersOfEveryReadFilterAreDecimal) {
    size_t walked = 0;
    for (const std::string& name : ReadFilterRegistry::list(true)) {
        for (const OptionSpec& spec : ReadFilterRegistry::find(name.c_str())->boundParams(name.c_str())) {
            if (spec.kind != OptionKind::WHOLE && spec.kind != OptionKind::REAL) continue;
            ++walked;
            SCOPED_TRACE(name + "," + spec.name);
            const auto build = [&](const char* value) {
                const std::string text = name + "," + spec.name + "=" + value;
                testing::internal::CaptureStderr();
                const bool built = ReadFilterRegistry::create(text.c_str()) != nullptr;
                const std::string message = testing::internal::GetCapturedStderr();
                return std::make_pair(built, message);
            };
            const auto [hexBuilt, hex] = build("0x10");
            EXPECT_FALSE(hexBuilt);
            EXPECT_NE(hex.find(name), std::string::npos) << hex;
            EXPECT_NE(hex.find(spec.name), std::string::npos) << hex;
            const auto [octalBuilt, octal] = build("010");
            const auto [tenBuilt, ten] = build("10");
            EXPECT_EQ(octalBuilt, tenBuilt);
            std::string octalText = octal;
            for (size_t at = octalText.find("010"); at != std::string::npos; at = octalText.find("010", at + 2))
                octalText.replace(at, 3, "10");
            EXPECT_EQ(octalText, ten);
        }
    }
    EXPECT_GT(walked, 0u);
}

}  // namespace
