// The filter registry as the help lists it, the FILTER header lines, the
// option checks and the two levels' verdicts.
#include <cfloat>
#include <cstdio>
#include <memory>

#include "FilterTestRecord.h"
#include "algo/onco/filter/TNFilterRegistry.h"
#include "base/Exception.h"
#include "readdata/vcf/VCFHeader.h"
#include "support/TestSupport.h"

namespace {

// Checks what the registered filters show to their users: help text, header lines, refused option
// values and the verdicts drawn from probabilities. The two registry tests take their keys from
// builders::keys() and compare what each key's builder or filter produces with fixed text. The
// parameterized suites run rows of a table instead, so a new case is a new row. Bounds are tested
// at two levels, through the options of a built filter and by direct calls of checkIntOption and
// checkDoubleOption, and both levels expect the same forms of message.
TEST(TNFilterRegistry, ListsTheKeysInByteOrderWithTheirOptions) {
    char* text = nullptr;
    size_t size = 0;
    // The stream writes into a heap buffer that it allocates and may move as it grows, so text and
    // size are not to be read while output is still going on.
    FILE* out = open_memstream(&text, &size);
    for (const std::string& key : builders::keys()) {
        const TNFilterBuilder* builder = builders::find(key);
        // Two spaces and a key padded to 22 characters put the description at column 24, the
        // column where the option help starts as well.
        fprintf(out, "  %-22s%s\n", key.c_str(), builder->description());
        // A fresh table for each key keeps the options of one filter from being printed again
        // under the next one.
        AlgoOptionTable table;
        table.addTable(builder->options());
        table.printUsage(out, nullptr);
    }
    // Closing flushes the stream and settles text and size; the copy below has to come after it.
    fclose(out);
    const std::string listing(text, size);
    // The buffer outlives the stream and belongs to the caller, so it is freed here, after the
    // copy into listing.
    free(text);
    // The comparison is exact, down to the space left at the end of a wrapped line. Byte order
    // puts n_ratio before normal_artifact, since '_' (95) sorts below 'o' (111). An option shares
    // the line with its help only if a space still fits before column 24: "--max_event_count" ends
    // at 23 and stays, "--unique_alt_reads" ends at 24 and pushes its help to the next line. A
    // filter without options, such as panel_of_normals, prints its heading alone.
    EXPECT_EQ(listing,
              "  base_qual             Median Base Quality Filter\n"
              "      --min_median_base_qual\n"
              "                        Minimum median base quality (default: 20)\n"
              "  clustered_events      Clustered Events Filter\n"
              "      --max_event_count Maximum number of events in active region (default: 2)\n"
              "  contamination         Contamination Filter\n"
              "      --contamination   Path to the contamination table from ContaminationModel\n"
              "  duplicate             Duplicate Read Filter\n"
              "      --unique_alt_reads\n"
              "                        Minimum number of unique alt reads (default: 0)\n"
              "  fragment              Median Fragment Length Difference Filter\n"
              "      --max_mfrl_diff   Maximum median fragment length difference (default: 10000)\n"
              "  germline              Germline Risk Artifact Filter\n"
              "      --tumor_segments  Tumor segmentation table from ContaminationModel\n"
              "  haplotype             Haplotype Filter\n"
              "      --max_haplotype_distance\n"
              "                        Maximum distance within a haplotype to determine \n"
              "                        artifact probablity (default: 100)\n"
              "  low_allele_frac       Low Allele Fraction Filter\n"
              "      --min_tumor_af    Minimum tumor allele fraction (default: 0)\n"
              "  map_qual              Median Mapping Quality Filter\n"
              "      --min_median_map_qual\n"
              "                        Minimum median mapping quality (default: 30)\n"
              "      --long_indel_length\n"
              "                        Indels longer than this value will use reference \n"
              "                        mapping quality (default: 5)\n"
              "  multiallelic          Multi-Allelic Filter\n"
              "      --max_alt_count   Maximum number of ALT alleles at a given site (default: 1)\n"
              "  n_ratio               N-base Ratio Filter\n"
              "      --max_n_ratio     Maximum ratio of N-bases to Alt (default: 1)\n"
              "  normal_artifact       Normal Artifact Filter\n"
              "      --normal_p_value  P-value threshold for normal artifact (default: 0.001)\n"
              "  orientation           Orientation Bias Filter\n"
              "      --orientation_priors\n"
              "                        Orientation bias prior table from OrientationBias\n"
              "  panel_of_normals      Panel of Normal Filter\n"
              "  position              Median Read Position Filter\n"
              "      --min_median_pos  Minimum median distance to the end of the read (default: 1)\n"
              "  slippage              Polymerase Slippage Filter\n"
              "      --min_slippage_length\n"
              "                        Minimum length in STR likely to have polymerase \n"
              "                        slippage (Default: 8)\n"
              "      --slippage_rate   Slippage rate in likely area (Default: 0.1)\n"
              "  strand_bias           Model-based strad bias artifact Filter\n"
              "  strict_strand         Hard Strand Bias Filter\n"
              "      --min_alt_reads_per_strand\n"
              "                        Minimum number of ALT reads on each strand (default: 0)\n"
              "  weak_evidence         Tumor Evidence Filter\n");
}

// The keys come from the registry and the expectations from the map, so a filter registered
// without an entry here makes the test fail. The key has three uses that must agree: it finds the
// builder, it is the filter's name() and it is the ID of the FILTER line.
TEST(TNFilterRegistry, EachFilterAddsItsFilterLineUnderItsKey) {
    struct Expected {
        // Holds the quotation marks too, because the header keeps the attribute as it is written
        // in the VCF line.
        std::string description;
        // One of the TNFilter class constants, held as an int for the comparison with
        // errorClass().
        int errorClass;
        const char* info;  // the INFO line it adds, or null
    };
    // Contamination and germline are NON_SOMATIC and weak_evidence has a class to itself; the
    // other entries are ARTIFACT. The entries with an info text are germline, orientation and
    // slippage, and the test looks up their INFO IDs by key further down.
    const std::map<std::string, Expected> expected = {
        {"base_qual", {"\"alt median base quality\"", TNFilter::ARTIFACT, nullptr}},
        {"clustered_events", {"\"Clustered events observed in the tumor\"", TNFilter::ARTIFACT, nullptr}},
        {"contamination", {"\"contamination\"", TNFilter::NON_SOMATIC, nullptr}},
        {"duplicate",
         {"\"evidence for alt allele is overrepresented by apparent duplicates\"", TNFilter::ARTIFACT, nullptr}},
        {"fragment", {"\"abs(ref - alt) median fragment length\"", TNFilter::ARTIFACT, nullptr}},
        {"germline",
         {"\"Evidence indicates this site is germline, not somatic\"", TNFilter::NON_SOMATIC,
          "Number=1,Type=Integer,Description=\"Phred-scaled quality that alt alleles are not germline variants\""}},
        {"haplotype", {"\"Variant near filtered variant on same haplotype.\"", TNFilter::ARTIFACT, nullptr}},
        {"low_allele_frac", {"\"Allele fraction is below specified threshold\"", TNFilter::ARTIFACT, nullptr}},
        {"map_qual", {"\"ref - alt median mapping quality\"", TNFilter::ARTIFACT, nullptr}},
        {"multiallelic",
         {"\"Site filtered because too many alt alleles pass tumor LOD\"", TNFilter::ARTIFACT, nullptr}},
        {"n_ratio", {"\"Ratio of N to alt exceeds specified ratio\"", TNFilter::ARTIFACT, nullptr}},
        {"normal_artifact", {"\"artifact_in_normal\"", TNFilter::ARTIFACT, nullptr}},
        {"orientation",
         {"\"Orientation bias detected by the orientation bias mixture model\"", TNFilter::ARTIFACT,
          "Number=1,Type=Float,Description=\"Phred-scaled qualities that alt allele are not due to read orientation "
          "artifact\""}},
        {"panel_of_normals", {"\"Blacklisted site in panel of normals\"", TNFilter::ARTIFACT, nullptr}},
        {"position", {"\"median distance of alt variants from end of reads\"", TNFilter::ARTIFACT, nullptr}},
        {"slippage",
         {"\"Alt allele may be a polymerase slippage error in a short tandem repeat\"", TNFilter::ARTIFACT,
          "Number=1,Type=Integer,Description=\"Phred-scaled quality that alt alleles in STRs are not polymerase "
          "slippage errors\""}},
        {"strand_bias",
         {"\"Evidence for alt allele comes from one read direction only\"", TNFilter::ARTIFACT, nullptr}},
        {"strict_strand",
         {"\"Evidence for alt allele is not represented in both directions\"", TNFilter::ARTIFACT, nullptr}},
        {"weak_evidence", {"\"Mutation does not meet likelihood threshold\"", TNFilter::WEAK_EVIDENCE, nullptr}},
    };
    for (const std::string& key : builders::keys()) {
        // Adds the key to any failure message in the loop body, which would otherwise not tell
        // which filter failed.
        SCOPED_TRACE(key);
        auto found = expected.find(key);
        // Fatal on purpose of the next lines: found is dereferenced below, and the end iterator
        // must not be. A fatal failure leaves the whole test, so the keys after it are not checked
        // in that run.
        ASSERT_NE(found, expected.end());
        // Built without option values, so the name, class and header lines have to be available
        // from the defaults alone.
        const std::unique_ptr<TNFilter> filter = buildTestFilter(key);
        EXPECT_EQ(filter->name(), key);
        EXPECT_EQ(filter->errorClass(), found->second.errorClass);
        // The header starts empty for each filter, so a line found in it can only come from the
        // headerLines call below.
        VCFHeader header;
        filter->headerLines(header);
        size_t cursor = 0;
        const VCFHeader::Line* line = header.find("FILTER", key.c_str(), cursor);
        ASSERT_NE(line, nullptr);
        // Comparing the whole vector also demands that Description is the only attribute of the
        // line.
        EXPECT_EQ(line->attrs, std::vector<std::string>{"Description=" + found->second.description});
        const char* number = nullptr;
        const char* type = nullptr;
        const char* description = nullptr;
        // One INFO ID is looked up per key. Keys other than germline and orientation fall through
        // to STRQ, which slippage must define and the rest must not.
        const char* info = key == "germline" ? "GERMQ" : key == "orientation" ? "ROQ" : "STRQ";
        const bool hasInfo = header.getInfoDef(info, &number, &type, &description);
        EXPECT_EQ(hasInfo, found->second.info != nullptr);
        // The check above is not fatal, so both sides are tested again here: without a definition
        // the three pointers may still be null, and without an expected text there is nothing to
        // compare with.
        if (hasInfo && found->second.info) {
            // No quotes are added around description, since getInfoDef hands it back with its own,
            // as the expected texts show.
            EXPECT_EQ(std::string("Number=") + number + ",Type=" + type + ",Description=" + description,
                      found->second.info);
        }
    }
}

// One option value that a filter must refuse while it is being built, with the message the user
// gets.
struct OptionCase {
    const char* name;
    // The filter's registry key; the message does not name it, only the option.
    const char* key;
    const char* option;
    // The value as the user types it. It stays text so that input which is no number at all can be
    // tested too.
    const char* text;
    const char* message;
};

// Adds nothing to the base class; it ties the parameter type to the suite name that TEST_P and the
// instantiation use.
class TNFilterOptions : public testing::TestWithParam<OptionCase> {};

// The exception must come out of building the filter, before any record is seen. Refusal has two
// stages with different wording: text that does not read as a number of the option's type gives
// "invalid ... value" with the range expected, and a number that reads well but lies outside the
// bounds gives the message of the bound checks.
TEST_P(TNFilterOptions, RefusesTheValue) {
    const OptionCase& c = GetParam();
    EXPECT_THROW_MSG(buildTestFilter(c.key, {{c.option, c.text}}), InvalidArgument, c.message);
}

// For max_event_count "99999999999" does not fit an int and is refused as text, while "0" for
// max_alt_count reads well and then fails its bound of 1. Fractions are not cut down for counts:
// "3.9" is refused, not taken as 3. The lambda at the end turns the name field into the test name,
// so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TNFilterOptions,
    testing::Values(OptionCase{"DoubleOutOfBothBounds", "base_qual", "min_median_base_qual", "300",
                               "Error: TNfilter: min_median_base_qual 300 is out of range [0, 255]."},
                    OptionCase{"FractionAboveOne", "low_allele_frac", "min_tumor_af", "1.5",
                               "Error: TNfilter: min_tumor_af 1.5 is out of range [0, 1]."},
                    OptionCase{"IntBelowItsOnlyBound", "position", "min_median_pos", "-1",
                               "Error: TNfilter: min_median_pos -1 is not an int >= 0."},
                    OptionCase{"IntBelowOne", "multiallelic", "max_alt_count", "0",
                               "Error: TNfilter: max_alt_count 0 is not an int >= 1."},
                    OptionCase{"NotANumber", "map_qual", "min_median_map_qual", "abc",
                               "Error: TNfilter: invalid min_median_map_qual value \"abc\", a number from 0 to 255 expected"},
                    OptionCase{"BeyondTheInts", "clustered_events", "max_event_count", "99999999999",
                               "Error: TNfilter: invalid max_event_count value \"99999999999\", a whole number from "
                               "1 to 2147483647 expected"},
                    // A number is its whole text, not its leading digits.
                    OptionCase{"TrailingText", "clustered_events", "max_event_count", "1x",
                               "Error: TNfilter: invalid max_event_count value \"1x\", a whole number from "
                               "1 to 2147483647 expected"},
                    OptionCase{"FractionForACount", "strict_strand", "min_alt_reads_per_strand", "3.9",
                               "Error: TNfilter: invalid min_alt_reads_per_strand value \"3.9\", a whole number "
                               "from 0 to 2147483647 expected"},
                    OptionCase{"TrailingTextOfADouble", "low_allele_frac", "min_tumor_af", "0.1x",
                               "Error: TNfilter: invalid min_tumor_af value \"0.1x\", a number from 0 to 1 expected"},
                    OptionCase{"SecondOptionOfAFilter", "map_qual", "long_indel_length", "-2",
                               "Error: TNfilter: long_indel_length -2 is not an int >= 0."},
                    OptionCase{"PValueAboveOne", "normal_artifact", "normal_p_value", "2",
                               "Error: TNfilter: normal_p_value 2 is out of range [0, 1]."},
                    OptionCase{"SlippageRateAboveOne", "slippage", "slippage_rate", "1.5",
                               "Error: TNfilter: slippage_rate 1.5 is out of range [0, 1]."},
                    OptionCase{"NegativeSlippageLength", "slippage", "min_slippage_length", "-3",
                               "Error: TNfilter: min_slippage_length -3 is not an int >= 0."},
                    OptionCase{"NegativeDistance", "haplotype", "max_haplotype_distance", "-1",
                               "Error: TNfilter: max_haplotype_distance -1 is not an int >= 0."},
                    OptionCase{"NegativeUniqueReads", "duplicate", "unique_alt_reads", "-1",
                               "Error: TNfilter: unique_alt_reads -1 is not an int >= 0."},
                    OptionCase{"NRatioAboveOne", "n_ratio", "max_n_ratio", "1.01",
                               "Error: TNfilter: max_n_ratio 1.01 is out of range [0, 1]."}),
    [](const testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

// One direct call of a bound check. The doubles carry the int cases as well, without loss, because
// a double holds every 32-bit int exactly.
struct CheckCase {
    const char* name;
    // Chooses checkIntOption when true and checkDoubleOption when false.
    bool integral;
    double min;
    double max;
    double value;
    const char* message;  // null: accepted
};

class TNFilterChecks : public testing::TestWithParam<CheckCase> {};

// The same kind of failure is worded by which bounds are real: both give "out of range [a, b]", a
// lower one alone gives ">=", an upper one alone gives "<=". A bound counts as absent when it
// equals the extreme value of its type used for that purpose.
TEST_P(TNFilterChecks, ChoosesTheMessageByTheBoundsGiven) {
    const CheckCase& c = GetParam();
    // Wrapping the call lets both expectations below run the same code, whichever type the case
    // has.
    auto check = [&] {
        if (c.integral) {
            checkIntOption(static_cast<int>(c.min), static_cast<int>(c.max), static_cast<int>(c.value), "opt");
        } else {
            checkDoubleOption(c.min, c.max, c.value, "opt");
        }
    };
    if (!c.message) {
        EXPECT_NO_THROW(check());
    } else {
        EXPECT_THROW_MSG(check(), InvalidArgument, c.message);
    }
}

// Stands for "no lower bound" and is one above the smallest int. With it and an upper bound of 5,
// the value 6 gives "is not an int <= 5", without any mention of a lower bound.
constexpr double NO_INT_MIN = -2147483647;
constexpr double NO_INT_MAX = 2147483647;

// For doubles the absent bounds are -DBL_MAX and DBL_MAX: 0.25 against 0.5 and DBL_MAX reports
// only ">= 0.5", while 0.5 against 1 and 2 reports the range. Values equal to a bound are
// accepted, as 255 in [0, 255] is. When an int violates a bound that counts as absent, the message
// falls back to the range form and prints both numbers.
INSTANTIATE_TEST_SUITE_P(
    Cases, TNFilterChecks,
    testing::Values(
        CheckCase{"DoubleAtBothBounds", false, 0, 255, 255, nullptr},
        CheckCase{"DoubleBelowLowerOnly", false, 0.5, DBL_MAX, 0.25,
                  "Error: TNfilter: opt 0.25 is not a double >= 0.5."},
        CheckCase{"DoubleAboveUpperOnly", false, -DBL_MAX, 2.5, 3, "Error: TNfilter: opt 3 is not a double <= 2.5."},
        CheckCase{"DoubleBelowBothBounds", false, 1, 2, 0.5, "Error: TNfilter: opt 0.5 is out of range [1, 2]."},
        CheckCase{"IntAtItsLowerBound", true, 1, NO_INT_MAX, 1, nullptr},
        CheckCase{"IntAboveUpperOnly", true, NO_INT_MIN, 5, 6, "Error: TNfilter: opt 6 is not an int <= 5."},
        CheckCase{"IntAboveBothBounds", true, 0, 5, 6, "Error: TNfilter: opt 6 is out of range [0, 5]."},
        // The smallest int is below the missing lower bound.
        CheckCase{"SmallestIntWithoutBounds", true, NO_INT_MIN, NO_INT_MAX, -2147483648.0,
                  "Error: TNfilter: opt -2147483648 is out of range [-2147483647, 2147483647]."}),
    [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// A list of probabilities with the verdicts expected at both levels, for a threshold of 0.5.
struct StatusCase {
    const char* name;
    const char* key;  // base_qual judges alleles, multiallelic sites
    std::vector<double> probabilities;
    // One entry per allele, either the filter's key for a failed allele or "SITE" for one that
    // passes. It stays empty for a filter that judges sites.
    std::vector<std::string> alleleStatus;
    // Maps the key of a failed site to its probability; empty when the site passes.
    std::map<std::string, double> siteStatus;
};

class TNFilterStatus : public testing::TestWithParam<StatusCase> {};

// Both methods are called on every filter, so each case also shows what the level that the filter
// does not judge gives back.
TEST_P(TNFilterStatus, JudgesAllelesOrTheSite) {
    const StatusCase& c = GetParam();
    const std::unique_ptr<TNFilter> filter = buildTestFilter(c.key);
    EXPECT_EQ(filter->alleleFilterStatus(c.probabilities, 0.5), c.alleleStatus);
    // Exact comparison of the doubles works because a site filter hands its probability through
    // unchanged and an allele filter gives a plain 1.0.
    EXPECT_EQ(filter->siteFilterStatus(c.probabilities, 0.5), c.siteStatus);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TNFilterStatus,
    testing::Values(StatusCase{"AlleleAtTheThresholdPasses", "base_qual", {0.5}, {"SITE"}, {}},
                    StatusCase{"SiteAtTheThresholdPasses", "multiallelic", {0.5}, {}, {}},
                    StatusCase{"OneAlleleOfTwoFails", "base_qual", {0.9, 0.0}, {"base_qual", "SITE"}, {}},
                    StatusCase{
                        "EveryAlleleFails", "base_qual", {0.9, 0.8}, {"base_qual", "base_qual"}, {{"base_qual", 1.0}}},
                    StatusCase{"SiteTakesTheFirstOnly", "multiallelic", {0.7, 0.0}, {}, {{"multiallelic", 0.7}}},
                    StatusCase{"SiteIgnoresLaterAlleles", "multiallelic", {0.0, 0.7}, {}, {}},
                    StatusCase{"NoAlleleNoStatus", "base_qual", {}, {}, {}},
                    StatusCase{"NoAlleleNoSiteStatus", "multiallelic", {}, {}, {}}),
    [](const testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

}  // namespace
