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

TEST(TNFilterRegistry, ListsTheKeysInByteOrderWithTheirOptions) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    for (const std::string& key : builders::keys()) {
        const TNFilterBuilder* builder = builders::find(key);
        fprintf(out, "  %-22s%s\n", key.c_str(), builder->description());
        AlgoOptionTable table;
        table.addTable(builder->options());
        table.printUsage(out, nullptr);
    }
    fclose(out);
    const std::string listing(text, size);
    free(text);
    EXPECT_EQ(listing, R"(  base_qual             Median Base Quality Filter
      --min_median_base_qual
                        Minimum median base quality (default: 20)
  clustered_events      Clustered Events Filter
      --max_event_count Maximum number of events in active region (default: 2)
  fragment              Median Fragment Length Difference Filter
      --max_mfrl_diff   Maximum median fragment length difference (default: 10000)
  low_allele_frac       Low Allele Fraction Filter
      --min_tumor_af    Minimum tumor allele fraction (default: 0)
  map_qual              Median Mapping Quality Filter
      --min_median_map_qual
                        Minimum median mapping quality (default: 30)
      --long_indel_length
                        Indels longer than this value will use reference)"
                       " \n"
                       R"(                        mapping quality (default: 5)
  multiallelic          Multi-Allelic Filter
      --max_alt_count   Maximum number of ALT alleles at a given site (default: 1)
  orientation           Orientation Bias Filter
      --orientation_priors
                        Orientation bias prior table from OrientationBias
  position              Median Read Position Filter
      --min_median_pos  Minimum median distance to the end of the read (default: 1)
  strand_bias           Model-based strad bias artifact Filter
  strict_strand         Hard Strand Bias Filter
      --min_alt_reads_per_strand
                        Minimum number of ALT reads on each strand (default: 0)
)");
}

TEST(TNFilterRegistry, EachFilterAddsItsFilterLineUnderItsKey) {
    const std::map<std::string, std::string> descriptions = {
        {"base_qual", "\"alt median base quality\""},
        {"clustered_events", "\"Clustered events observed in the tumor\""},
        {"fragment", "\"abs(ref - alt) median fragment length\""},
        {"low_allele_frac", "\"Allele fraction is below specified threshold\""},
        {"map_qual", "\"ref - alt median mapping quality\""},
        {"multiallelic", "\"Site filtered because too many alt alleles pass tumor LOD\""},
        {"position", "\"median distance of alt variants from end of reads\""},
        {"orientation", "\"Orientation bias detected by the orientation bias mixture model\""},
        {"strand_bias", "\"Evidence for alt allele comes from one read direction only\""},
        {"strict_strand", "\"Evidence for alt allele is not represented in both directions\""},
    };
    for (const auto& [key, description] : descriptions) {
        SCOPED_TRACE(key);
        const std::unique_ptr<TNFilter> filter = buildTestFilter(key);
        EXPECT_EQ(filter->name(), key);
        EXPECT_EQ(filter->errorClass(), TNFilter::ARTIFACT);
        VCFHeader header;
        filter->headerLines(header);
        size_t cursor = 0;
        const VCFHeader::Line* line = header.find("FILTER", key.c_str(), cursor);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->attrs, std::vector<std::string>{"Description=" + description});
    }
}

struct OptionCase {
    const char* name;
    const char* key;
    const char* option;
    const char* text;
    const char* message;
};

class TNFilterOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(TNFilterOptions, RefusesTheValue) {
    const OptionCase& c = GetParam();
    EXPECT_THROW_MSG(buildTestFilter(c.key, {{c.option, c.text}}), InvalidArgument, c.message);
}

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
                               "Error: TNfilter: Invalid min_median_map_qual value abc.\n"},
                    OptionCase{"BeyondTheInts", "clustered_events", "max_event_count", "99999999999",
                               "Error: TNfilter: Invalid max_event_count value 99999999999.\n"},
                    OptionCase{"SecondOptionOfAFilter", "map_qual", "long_indel_length", "-2",
                               "Error: TNfilter: long_indel_length -2 is not an int >= 0."}),
    [](const testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

struct CheckCase {
    const char* name;
    bool integral;
    double min;
    double max;
    double value;
    const char* message;  // null: accepted
};

class TNFilterChecks : public testing::TestWithParam<CheckCase> {};

TEST_P(TNFilterChecks, ChoosesTheMessageByTheBoundsGiven) {
    const CheckCase& c = GetParam();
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

constexpr double NO_INT_MIN = -2147483647;
constexpr double NO_INT_MAX = 2147483647;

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

struct StatusCase {
    const char* name;
    const char* key;  // base_qual judges alleles, multiallelic sites
    std::vector<double> probabilities;
    std::vector<std::string> alleleStatus;
    std::map<std::string, double> siteStatus;
};

class TNFilterStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(TNFilterStatus, JudgesAllelesOrTheSite) {
    const StatusCase& c = GetParam();
    const std::unique_ptr<TNFilter> filter = buildTestFilter(c.key);
    EXPECT_EQ(filter->alleleFilterStatus(c.probabilities, 0.5), c.alleleStatus);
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
