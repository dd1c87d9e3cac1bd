// The strand-bias and read-orientation filters on hand-built records: the
// edge cases of both as one table, the strand model's worked values and its
// learning, the records they refuse, and ROQ.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FilterTestRecord.h"
#include "algo/onco/filter/FilterQuality.h"
#include "algo/onco/filter/plugins/ReadOrientationFilter.h"
#include "algo/onco/filter/plugins/StrandBiasFilters.h"
#include "algo/onco/orientation/OrientationPriorModel.h"
#include "base/Exception.h"
#include "readdata/vcf/VCFHeader.h"
#include "support/TestSupport.h"

namespace {

// Prior tables with the starting priors of every context, one of them
// without its GCA row.
class PriorTables {
public:
    // prepareFit without a fit after it leaves the model at its starting priors, so the tables
    // need no training data and the expected values can be worked out from the same file the
    // filter reads.
    PriorTables() {
        OrientationPriorModel model;
        model.prepareFit();
        // The sample name has to stay "tumor": orientationProbability reads the table back under
        // it, and buildTestFilter puts the same name in the filter's context.
        model.writeOrientationPriorTable(full(), "tumor", "test");
        std::string text = testkit::readFile(full());
        // The newline before and the tab after pin the match to a line whose first column is GCA.
        const size_t row = text.find("\nGCA\t");
        // row is the newline before the GCA line, so the length also covers that line's own
        // newline. With newlines at 10 and 30, characters 11 to 30 go and no blank line is left
        // behind.
        text.erase(row + 1, text.find('\n', row + 1) - row);
        testkit::writeFile(partial(), text);
    }
    std::string full() const { return dir_.path() + "/full.tsv"; }
    std::string partial() const { return dir_.path() + "/partial.tsv"; }

private:
    // Members are built before the constructor body runs, so full() and partial() already have a
    // directory when the tables are written.
    testkit::TempDir dir_;
};

// The tables are written at the first call and shared by the tests from then on. The case table
// holds placeholders instead of paths, so building the cases does not write files.
const PriorTables& priorTables() {
    static const PriorTables tables;
    return tables;
}

// The filter behind this reference is not taught by any test, so it keeps the starting parameters
// that the expected values rest on. The cast is unchecked: the key must go on building a
// StrandBiasTNFilter.
const StrandBiasTNFilter& startingStrandModel() {
    static const std::unique_ptr<TNFilter> filter = buildTestFilter("strand_bias");
    return static_cast<const StrandBiasTNFilter&>(*filter);
}

// forward and reverse are totals that include the alt reads. For the table [20,15]|[5,3] the call
// is (25, 18, 5, 3), from 20 + 5 and 15 + 3. The result adds the two artifact states; the third
// state is the remainder. The final 0 is the indel length, so this helper serves substitutions.
double strandProbability(int forward, int reverse, int altForward, int altReverse) {
    const std::array<double, 3> p = startingStrandModel().statePosteriors(forward, reverse, altForward, altReverse, 0);
    return p[0] + p[1];
}

// The larger of the two artifact posteriors of the filter's own model.
double orientationProbability(const std::string& context, char alt, int altCount, int altF1R2, int depth) {
    // The model is rebuilt from the written table rather than kept from PriorTables, so the
    // expected value passes through the same text as the filter's priors. The priors are loaded
    // before buildBetaTables, and posterior comes last.
    OrientationPriorModel model;
    readOrientationPriorTable(model, priorTables().full(), "tumor");
    model.buildBetaTables();
    const StateValues p = model.posterior(context, alt, altCount, altF1R2, depth, true);
    return std::max(p[f1r2ArtifactState(alt)], p[f2r1ArtifactState(alt)]);
}

// One call of predict: the filter's key and options, the record's fields, and the list it must
// return. An empty list and a list of zeros are different outcomes: {} means no probabilities are
// given, {0.0} means one allele with probability zero.
struct EdgeCase {
    const char* name;
    const char* key;
    TNFilterOptionValues options;  // "FULL" / "PARTIAL" name the prior tables
    std::string ref;
    std::vector<std::string> alts;
    FieldTexts info;
    FieldTexts tumor;
    // A function, not a value, because working it out may need the prior tables or the shared
    // strand model; it runs in the test body, not while the cases are built.
    std::function<std::vector<double>()> expected;
    // These defaults put the record on the C at offset 3 of the window, with G before it and A
    // after it, which gives the context GCA. Both fields stand last so that most cases can leave
    // them out.
    int32_t pos = 103;                         // the record's 0-based POS
    std::string reference = "TTGCAGCATTACGT";  // from 0-based position 100
};

// Gives the lambdas a return type: a bare braced list after return could not be deduced as a
// vector.
std::vector<double> is(std::vector<double> values) {
    return values;
}

class ArtifactFilterEdges : public testing::TestWithParam<EdgeCase> {};

// Checks the filter and a clone of it against one expected list. The comparison is exact in length
// and in each double, so the expected values must come from the same arithmetic as the filter's,
// not from rounded literals.
TEST_P(ArtifactFilterEdges, GiveTheirProbabilities) {
    const EdgeCase& c = GetParam();
    // The parameter is const and shared, so the placeholders are replaced in a copy.
    TNFilterOptionValues options = c.options;
    for (auto& [name, value] : options) {
        if (value == "FULL") value = priorTables().full();
        if (value == "PARTIAL") value = priorTables().partial();
    }
    const FilterTestRecord made("chr1", c.pos, c.ref, c.alts, c.info, c.tumor);
    const std::unique_ptr<TNFilter> filter = buildTestFilter(c.key, options);
    const std::vector<double> expected = c.expected();
    EXPECT_EQ(filter->predict(made.record(), c.reference, 100), expected);
    EXPECT_EQ(filter->clone()->predict(made.record(), c.reference, 100), expected);
}

// Reference count first, then the alternate's. The alternate has 6 + 0 = 6 reads, 6 of them F1R2,
// and the depth is 10 + 6 + 12 + 0 = 28; these are the 6, 6, 28 passed to orientationProbability.
const FieldTexts SNV_COUNTS = {{"F1R2", "10,6"}, {"F2R1", "12,0"}};

// The cases run through strict_strand, strand_bias and orientation in turn. To add one, fill the
// fields in the order of EdgeCase; a new name must be unique, since it becomes the test's name,
// and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArtifactFilterEdges,
    testing::Values(
        EdgeCase{"StrictBothStrands",
                 "strict_strand",
                 {{"min_alt_reads_per_strand", "1"}},
                 "A",
                 {"C"},
                 {{"AS_SB_TABLE", "20,15|5,3"}},
                 {},
                 [] { return is({0.0}); }},
        EdgeCase{"StrictBrackets",
                 "strict_strand",
                 {{"min_alt_reads_per_strand", "1"}},
                 "A",
                 {"C"},
                 {{"AS_SB_TABLE", "[20,15]|[5,3]"}},
                 {},
                 [] { return is({0.0}); }},
        EdgeCase{"StrictOneStrand",
                 "strict_strand",
                 {{"min_alt_reads_per_strand", "1"}},
                 "A",
                 {"C"},
                 {{"AS_SB_TABLE", "20,15|5,0"}},
                 {},
                 [] { return is({1.0}); }},
        EdgeCase{
            "StrictOff", "strict_strand", {}, "A", {"C"}, {{"AS_SB_TABLE", "20,15|5,0"}}, {}, [] { return is({}); }},
        EdgeCase{"StrictThreeWithTwoReverse",
                 "strict_strand",
                 {{"min_alt_reads_per_strand", "3"}},
                 "A",
                 {"C", "G"},
                 {{"AS_SB_TABLE", "20,15|5,2|3,3"}},
                 {},
                 [] {
                     // C has 5 forward but 2 reverse reads, below the minimum of 3, and fails. G
                     // has exactly 3 on each strand and passes, so the minimum itself is enough.
                     return is({1.0, 0.0});
                 }},
        EdgeCase{"StrictSymbolicSecondAlt",
                 "strict_strand",
                 {{"min_alt_reads_per_strand", "1"}},
                 "A",
                 {"C", "<*:DEL>"},
                 {{"AS_SB_TABLE", "10,10|3,4|1,1"}},
                 {},
                 [] {
                     // The symbolic allele keeps its place with 0.0, so the list stays aligned
                     // with the alternates. A record with nothing but a symbolic allele gives an
                     // empty list instead.
                     return is({0.0, 0.0});
                 }},
        EdgeCase{"StrictOnlySymbolic",
                 "strict_strand",
                 {{"min_alt_reads_per_strand", "1"}},
                 "A",
                 {"<NON_REF>"},
                 {{"AS_SB_TABLE", "10,10|0,0"}},
                 {},
                 [] { return is({}); }},
        // The totals leave the symbolic allele's group out: (13, 14).
        EdgeCase{"StrandSymbolicSecondAlt",
                 "strand_bias",
                 {},
                 "A",
                 {"C", "<*:DEL>"},
                 {{"AS_SB_TABLE", "10,10|3,4|1,1"}},
                 {},
                 [] {
                     // Counting the symbolic group would have made the totals 14 and 15. Its place
                     // in the result is still filled, with 0.0.
                     return is({strandProbability(13, 14, 3, 4), 0.0});
                 }},
        EdgeCase{"StrandBrackets",
                 "strand_bias",
                 {},
                 "A",
                 {"C"},
                 {{"AS_SB_TABLE", "[20,15]|[5,3]"}},
                 {},
                 [] { return is({strandProbability(25, 18, 5, 3)}); }},
        EdgeCase{"StrandNoAltReads",
                 "strand_bias",
                 {},
                 "A",
                 {"C"},
                 {{"AS_SB_TABLE", "10,10|0,0"}},
                 {},
                 [] { return is({0.0}); }},
        EdgeCase{"StrandIndelOfFive",
                 "strand_bias",
                 {},
                 "A",
                 {"AGGGGG"},
                 {{"AS_SB_TABLE", "10,10|9,0"}},
                 {},
                 [] { return is({0.0}); }},
        EdgeCase{"StrandOnlySymbolic",
                 "strand_bias",
                 {},
                 "A",
                 {"<NON_REF>"},
                 {{"AS_SB_TABLE", "10,10|2,0"}},
                 {},
                 [] { return is({}); }},
        EdgeCase{
            "StrandRefGroupOnly", "strand_bias", {}, "A", {"C"}, {{"AS_SB_TABLE", "10,10"}}, {}, [] { return is({}); }},
        // C>A at 103 (context GCA) with all six alt reads in F1R2.
        EdgeCase{"OrientationCtoA",
                 "orientation",
                 {{"orientation_priors", "FULL"}},
                 "C",
                 {"A"},
                 {{"TLOD", "9.5"}},
                 SNV_COUNTS,
                 [] { return is({orientationProbability("GCA", 'A', 6, 6, 28)}); }},
        EdgeCase{"OrientationWindowStart",
                 "orientation",
                 {{"orientation_priors", "FULL"}},
                 "T",
                 {"A"},
                 {{"TLOD", "9.5"}},
                 SNV_COUNTS,
                 [] { return is({0.0}); },
                 100},
        EdgeCase{"OrientationNContext",
                 "orientation",
                 {{"orientation_priors", "FULL"}},
                 "C",
                 {"A"},
                 {{"TLOD", "9.5"}},
                 SNV_COUNTS,
                 [] { return is({0.0}); },
                 104,
                 "TTGCNGCATTACGT"},
        EdgeCase{"OrientationMissingContext",
                 "orientation",
                 {{"orientation_priors", "PARTIAL"}},
                 "C",
                 {"A"},
                 {{"TLOD", "9.5"}},
                 SNV_COUNTS,
                 [] { return is({}); }},
        // The second base of the MNV equals the reference: only the first counts.
        EdgeCase{"OrientationMnv",
                 "orientation",
                 {{"orientation_priors", "FULL"}},
                 "CA",
                 {"AA"},
                 {{"TLOD", "9.5"}},
                 SNV_COUNTS,
                 [] { return is({orientationProbability("GCA", 'A', 6, 6, 28)}); }},
        EdgeCase{"OrientationLargestTlod",
                 "orientation",
                 {{"orientation_priors", "FULL"}},
                 "C",
                 {"T", "A"},
                 {{"TLOD", "3,9.5"}},
                 {{"F1R2", "10,1,6"}, {"F2R1", "12,1,0"}},
                 [] {
                     // TLOD 9.5 picks the second alternate, A, whose counts are 6 and 0. The depth
                     // is 10 + 6 + 12 + 0 = 28: the reads of T, one in each list, are left out,
                     // otherwise it would be 30.
                     const double p = orientationProbability("GCA", 'A', 6, 6, 28);
                     // The one probability of the chosen allele is repeated for both alternates.
                     return is({p, p});
                 }},
        EdgeCase{"OrientationInsertion",
                 "orientation",
                 {{"orientation_priors", "FULL"}},
                 "C",
                 {"CA"},
                 {{"TLOD", "9.5"}},
                 SNV_COUNTS,
                 [] { return is({}); }},
        EdgeCase{"OrientationWithoutTable",
                 "orientation",
                 {},
                 "C",
                 {"A"},
                 {{"TLOD", "9.5"}},
                 SNV_COUNTS,
                 [] { return is({}); }}),
    [](const testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

TEST(StrandBiasFilter, WorkedValuesOfTheStartingModel) {
    // All 20 alt reads are forward while the totals are balanced, so the first state takes nearly
    // the whole posterior and the second, its mirror, almost none.
    const std::array<double, 3> strong = startingStrandModel().statePosteriors(100, 100, 20, 0, 0);
    EXPECT_NEAR(strong[0] + strong[1], 0.9990, 5e-5);
    EXPECT_NEAR(strong[0], 0.99900, 5e-6);
    EXPECT_LT(strong[1], 1e-19);
    // The same one-sided pattern with half the alt reads is much weaker evidence; adding 10
    // reverse reads on the next line removes it.
    EXPECT_NEAR(strandProbability(40, 40, 10, 0), 0.2540, 5e-5);
    EXPECT_LT(strandProbability(40, 40, 10, 10), 1e-17);
    // An insertion of two bases weighs against the second background.
    EXPECT_NE(startingStrandModel().statePosteriors(40, 40, 10, 0, 2)[0],
              startingStrandModel().statePosteriors(40, 40, 10, 0, 0)[0]);
}

TEST(StrandBiasFilter, LearnsFromTheGatheredRecordsInGenomicOrder) {
    // Learning with nothing gathered must still give a usable model. With alpha 1 and a mean of
    // 1/21, beta is 20.
    const std::unique_ptr<TNFilter> empty = buildTestFilter("strand_bias");
    empty->learn();
    const auto& fitted = static_cast<const StrandBiasTNFilter&>(*empty);
    EXPECT_DOUBLE_EQ(fitted.artifactPrior(), 1.0 / 1001);
    EXPECT_EQ(fitted.artifactComponent().alpha, 1.0);
    EXPECT_DOUBLE_EQ(
        fitted.artifactComponent().alpha / (fitted.artifactComponent().alpha + fitted.artifactComponent().beta),
        1.0 / 21);

    // Two clones gather the same records in other orders: the fit is the same
    // to the last bit.
    std::vector<std::unique_ptr<FilterTestRecord>> records;
    // Where i is a multiple of 3 the alt reads are split, elsewhere they are all forward: i = 0
    // gives 60,60|15,7 and i = 1 gives 60,60|16,0. That makes 26 one-sided records of 40, at
    // distinct positions.
    for (int i = 0; i < 40; ++i) {
        const int alt = 15 + i % 7;
        const std::string table = "60,60|" + std::to_string(alt) + "," + std::to_string(i % 3 ? 0 : alt / 2);
        records.push_back(std::make_unique<FilterTestRecord>("chr1", 1000 + 7 * i, "A", std::vector<std::string>{"C"},
                                                             FieldTexts{{"AS_SB_TABLE", table}}));
    }
    // With its predictions handed to collect (as the engine does), the filter
    // recomputes only the alleles the fit selects: the same fit.
    auto gather = [&](const std::vector<int>& first, const std::vector<int>& second, bool handPredictions = false) {
        // Follows the order a parallel run needs: clone, collect in each clone, merge into the
        // original, then learn once.
        std::unique_ptr<TNFilter> algo = buildTestFilter("strand_bias");
        std::unique_ptr<TNFilter> clones[] = {algo->clone(), algo->clone()};
        for (int c = 0; c < 2; ++c) {
            for (int i : c ? second : first) {
                const VCFRecord& record = records[static_cast<size_t>(i)]->record();
                TNFilterProbabilities all;
                // The predictions are keyed by the address of the clone that collects them.
                if (handPredictions) all.emplace_back(clones[c].get(), clones[c]->predict(record, "", 0));
                clones[c]->collect(record, {}, {}, all);
            }
        }
        for (const auto& clone : clones) algo->mergeFrom(*clone);
        algo->learn();
        // Ownership moves to a pointer of the concrete type, so the callers can reach the fitted
        // parameters.
        return std::unique_ptr<StrandBiasTNFilter>(static_cast<StrandBiasTNFilter*>(algo.release()));
    };
    // low then high delivers the records by position, while odds then evens mixes them.
    // Floating-point sums depend on their order, so exact equality below needs a fit that does not
    // follow the order of arrival.
    std::vector<int> evens, odds, low, high;
    for (int i = 0; i < 40; ++i) {
        (i % 2 ? odds : evens).push_back(i);
        (i < 20 ? low : high).push_back(i);
    }
    const auto a = gather(low, high);
    for (const auto& b : {gather(odds, evens), gather(low, high, true), gather(odds, evens, true)}) {
        EXPECT_EQ(a->artifactPrior(), b->artifactPrior());
        EXPECT_EQ(a->artifactComponent().alpha, b->artifactComponent().alpha);
        EXPECT_EQ(a->artifactComponent().beta, b->artifactComponent().beta);
    }
    // Without these two checks, filters that had learned nothing would agree with each other and
    // pass.
    EXPECT_GT(a->artifactPrior(), 0.01);
    EXPECT_NE(a->artifactComponent().alpha, 1.0);
}

TEST(ArtifactFilters, RefuseRecordsWhoseListsDoNotFit) {
    const std::string inconsistent = "Invalid VCF format with inconsistent number of fields at chr1:104";
    // Two alternates need three groups, the reference's included; this table has two.
    const FilterTestRecord fewGroups("chr1", 104, "A", {"C", "G"}, {{"AS_SB_TABLE", "10,10|3,4"}});
    EXPECT_THROW_MSG(
        buildTestFilter("strict_strand", {{"min_alt_reads_per_strand", "1"}})->predict(fewGroups.record(), "", 0),
        InvalidArgument, inconsistent);
    EXPECT_THROW_MSG(buildTestFilter("strand_bias")->predict(fewGroups.record(), "", 0), InvalidArgument, inconsistent);
    // The group count fits here, but the alternate's group lacks its reverse count.
    const FilterTestRecord oneCount("chr1", 104, "A", {"C"}, {{"AS_SB_TABLE", "10,10|3"}});
    EXPECT_THROW_MSG(buildTestFilter("strand_bias")->predict(oneCount.record(), "", 0), InvalidArgument, inconsistent);
    // Counts are plain digits, and the depth they add up to fits an int.
    for (const char* table : {"10,x|3,1", "10,-1|3,1", "10, 1|3,1", "+10,1|3,1", "2147483647,1|3,1"}) {
        SCOPED_TRACE(table);
        const FilterTestRecord bad("chr1", 104, "A", {"C"}, {{"AS_SB_TABLE", table}});
        EXPECT_THROW_MSG(buildTestFilter("strand_bias")->predict(bad.record(), "", 0), RuntimeError,
                         std::string("TNfilter: invalid AS_SB_TABLE value ") + table + " at chr1:104");
    }
    const std::unique_ptr<TNFilter> orientation =
        buildTestFilter("orientation", {{"orientation_priors", priorTables().full()}});
    // F1R2 and F2R1: too short for the TLOD index, negative, summing beyond int.
    for (const auto& [f1r2, f2r1] : std::vector<std::pair<const char*, const char*>>{
             {"10,6", "12,0,1"}, {"10,6,-4", "12,0,1"}, {"10,6,2", "12,0,-1"}, {"2147483647,6,2", "12,0,1"}}) {
        SCOPED_TRACE(std::string(f1r2) + " " + f2r1);
        // TLOD 9 picks the second alternate, so index 2 is read from both lists. In the third pair
        // the alternate's sum, 2 - 1 = 1, is positive and the record is still refused: each count
        // is checked, not just the total.
        const FilterTestRecord bad("chr1", 104, "C", {"A", "T"}, {{"TLOD", "3,9"}}, {{"F1R2", f1r2}, {"F2R1", f2r1}});
        EXPECT_THROW_MSG(orientation->predict(bad.record(), "TTGCAGCATTACGT", 100), InvalidArgument, inconsistent);
    }
    // A trailing bar adds no empty group, and brackets do not change the result.
    EXPECT_EQ(parseAlleleStrandTable("20,15|5,3|"), (std::vector<std::vector<int>>{{20, 15}, {5, 3}}));
    EXPECT_EQ(parseAlleleStrandTable("[20,15]|[5,3]"), (std::vector<std::vector<int>>{{20, 15}, {5, 3}}));
    // A table that cannot be opened fails when the filter is built, before any record is seen.
    EXPECT_THROW_MSG(buildTestFilter("orientation", {{"orientation_priors", "/no/table"}}), InvalidArgument,
                     "Cannot open orientation bias prior table file /no/table, No such file or directory");
}

TEST(ReadOrientationFilter, WritesRoqOnceATableIsLoaded) {
    // The quality is -10 log10 of the probability, held between 1 and 93: 1.0 gives 0 and is
    // raised to 1, 1e-12 gives 120 and is cut to 93. An empty list counts like probability 0.
    EXPECT_EQ(phredFilterQuality({1.0}), 1);
    EXPECT_EQ(phredFilterQuality({1e-12}), 93);
    EXPECT_EQ(phredFilterQuality({}), 93);
    EXPECT_EQ(phredFilterQuality({0.5}), 3);      // 3.0103
    EXPECT_EQ(phredFilterQuality({0.0316}), 15);  // 15.003
    EXPECT_EQ(phredFilterQuality({0.0}), 93);

    const std::unique_ptr<TNFilter> filter =
        buildTestFilter("orientation", {{"orientation_priors", priorTables().full()}});
    // The record starts with a ROQ of its own, which shows whether annotate replaces the value or
    // leaves it.
    FilterTestRecord made("chr1", 104, "C", {"A"}, {{"ROQ", "7"}});
    VCFRecord record = made.record();
    filter->annotate(record, {1e-3}, 0.5);
    EXPECT_EQ(record.info["ROQ"], std::vector<std::string>{"30"});
    // A second call replaces the 30 instead of adding to it.
    filter->annotate(record, {}, 0.5);
    EXPECT_EQ(record.info["ROQ"], std::vector<std::string>{"93"});

    // A fresh copy, still holding 7, for a filter that has no table.
    VCFRecord untouched = made.record();
    buildTestFilter("orientation")->annotate(untouched, {0.9}, 0.5);
    EXPECT_EQ(untouched.info["ROQ"], std::vector<std::string>{"7"});

    VCFHeader header;
    filter->headerLines(header);
    size_t cursor = 0;
    const VCFHeader::Line* roq = header.find("INFO", "ROQ", cursor);
    // Stops the test here on a null result, because the next check dereferences it.
    ASSERT_NE(roq, nullptr);
    EXPECT_EQ(roq->attrs, (std::vector<std::string>{
                              "Number=1", "Type=Float",
                              "Description=\"Phred-scaled qualities that alt allele are not due to read orientation "
                              "artifact\""}));
}

}  // namespace
