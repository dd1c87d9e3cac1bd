// Panel creation's parts on hand-made matrices: the eigen-sample rule, the
// pseudo-inverse, the decomposition's failures, the rounding and the zero
// filter of the panel filters, the tangent normalisation's floor and the
// blocks of the suspicious-sample check. The whole creation is compared
// with a numpy model in CnvPanelCreateTest.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/cnv/panel/PanelFilters.h"
#include "algo/cnv/panel/PanelOfNormals.h"
#include "algo/cnv/panel/SvdMatrix.h"
#include "algo/cnv/panel/TangentNormalization.h"
#include "base/Exception.h"
#include "support/TestSupport.h"

namespace {

// Targets on the given contigs, 1 kb apart, with their records kept.
struct Targets {
    // Positions follow the index over the whole list and do not restart at a new contig: target 4
    // starts at 4000 whatever its contig.
    explicit Targets(const std::vector<const char*>& contigs) {
        for (size_t i = 0; i < contigs.size(); ++i) {
            auto t = std::make_unique<CnvTarget>();
            t->contig = contigs[i];
            t->start = uint32_t(1000 * i);
            t->end = uint32_t(1000 * i + 100);
            t->name = "t" + std::to_string(i);
            // The raw pointer has to be taken before the move below empties t.
            list.push_back(t.get());
            records.push_back(std::move(t));
        }
    }
    // Non-owning view of `records`, in the same order. Matrices labelled with this list point into
    // the records, so a Targets object must outlive every matrix built from it.
    std::vector<CnvTarget*> list;
    std::vector<std::unique_ptr<CnvTarget>> records;
};

// String literals, so the pointers stay valid for the whole run. Twenty names set the upper limit
// for the sample count in the helpers below, which copy a prefix without checking its length.
const std::vector<const char*> SAMPLE_NAMES = {"s0",  "s1",  "s2",  "s3",  "s4",  "s5",  "s6",  "s7",  "s8",  "s9",
                                               "s10", "s11", "s12", "s13", "s14", "s15", "s16", "s17", "s18", "s19"};

// A rows x cols matrix of seeded normal values (plus `offset`), labelled.
std::unique_ptr<TargetWeightMatrix> randomMatrix(const Targets& targets, int32_t cols, double offset, unsigned seed) {
    const int32_t rows = int32_t(targets.list.size());
    auto m = std::make_unique<TargetWeightMatrix>(rows, cols);
    // The generator's sequence is fixed by the C++ standard, but the algorithm of
    // normal_distribution is not, so the values can differ between standard libraries. Tests
    // should rely on shapes and relations, not on particular values drawn here.
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0, 1);
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < cols; ++j) m->set(i, j, offset + normal(random));
    m->targets = targets.list;
    m->sampleNames.assign(SAMPLE_NAMES.begin(), SAMPLE_NAMES.begin() + cols);
    return m;
}

TEST(EigenSampleRule, AutomaticChoiceStopsAtTheFirstValueNotAboveSevenTenthsOfTheMean) {
    const double singular[] = {10, 5, 1, 0.5};
    // 10 and 5 lie above the threshold and 1 does not, so two are counted.
    EXPECT_EQ(eigenSampleCount(singular, 4, 0), 2);  // 0.7 x 4.125 = 2.8875
    // A negative request means the automatic choice, just as 0 does.
    EXPECT_EQ(eigenSampleCount(singular, 4, -1), 2);
    EXPECT_EQ(eigenSampleCount(singular, 4, 3), 3);
    // A request beyond the number of singular values is cut to that number.
    EXPECT_EQ(eigenSampleCount(singular, 4, 9), 4);
    EXPECT_EQ(eigenSampleCount(singular, 0, 0), 0);
    // A comparison with NaN is false, so the first value already counts as not above the threshold
    // and the count ends at 0.
    const double notNumbers[] = {NAN, NAN};
    EXPECT_EQ(eigenSampleCount(notNumbers, 2, 0), 0);
}

TEST(EigenSampleRule, PanelKeepsTheRequestedCountCappedAtTheSmallerSide) {
    const Targets targets(std::vector<const char*>(10, "chr1"));
    // Ten targets by twenty samples: the smaller side is 10, which bounds both the number of
    // singular values and the components kept.
    const auto logNormals = randomMatrix(targets, 20, 0, 3);
    for (const auto& [requested, kept] : std::vector<std::pair<int32_t, int32_t>>{{3, 3}, {50, 10}}) {
        const std::unique_ptr<PanelOfNormals> panel = createPanelOfNormals(*logNormals, requested);
        EXPECT_EQ(panel->numEigen, kept);
        EXPECT_EQ(panel->numSingularValues, 10);
        // The reduced panel is targets by components and its pseudo-inverse has the transposed
        // shape. The full pseudo-inverse below is samples by targets and does not depend on the
        // requested count.
        EXPECT_EQ(panel->reducedPon->rows, 10);
        EXPECT_EQ(panel->reducedPon->cols, kept);
        EXPECT_EQ(panel->reducedPonPinv->rows, kept);
        EXPECT_EQ(panel->reducedPonPinv->cols, 10);
        EXPECT_EQ(panel->logNormalsPinv->rows, 20);
        EXPECT_EQ(panel->logNormalsPinv->cols, 10);
    }
}

TEST(PseudoInverse, OfADiagonalMatrixAndOfAFullRankOne) {
    double diagonal[] = {2, 0, 0, 4};
    svdMatrix d(2, 2);
    // The last argument asks for the input to be copied first; the check on diagonal[3] at the end
    // of this block depends on it.
    ASSERT_TRUE(d.decompose(diagonal, "S", "S", true));
    ASSERT_TRUE(d.pseudoInverse());
    // For a diagonal matrix the pseudo-inverse holds the reciprocals, 1/2 and 1/4. Being
    // symmetric, it reads the same in row and column order.
    const double expected[] = {0.5, 0, 0, 0.25};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(d.pinv[i], expected[i], 1e-15) << i;
    EXPECT_EQ(diagonal[3], 4);  // copied, not overwritten

    // A x pinv x A = A for a 5 x 3 matrix of full rank.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> uniform(-1, 1);
    std::vector<double> a(15);
    for (double& v : a) v = uniform(random);
    svdMatrix f(5, 3);
    // Without the copy flag the decomposition may overwrite its input, and `a` is still needed
    // unchanged for the check below.
    std::vector<double> scratch = a;
    ASSERT_TRUE(f.decompose(scratch.data(), "S", "S", false));
    ASSERT_TRUE(f.pseudoInverse());
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 3; ++j) {
            double sum = 0;  // (A pinv A)(i, j), pinv 3 x 5 column-major
            for (int l = 0; l < 5; ++l) {
                double apinv = 0;
                // Both factors are column-major: A(i, m) sits at i + 5m because A has 5 rows, and
                // pinv(m, l) at m + 3l because pinv has 3.
                for (int m = 0; m < 3; ++m) apinv += a[size_t(i + 5 * m)] * f.pinv[m + 3 * l];
                sum += apinv * a[size_t(l + 5 * j)];
            }
            EXPECT_NEAR(sum, a[size_t(i + 5 * j)], 1e-12) << i << "," << j;
        }
    }
}

TEST(PseudoInverse, RefusesUnknownJobsAndMissingFactors) {
    double a[] = {1, 2, 3, 4};
    svdMatrix svd(2, 2);
    // An unsupported job letter makes decompose() return false, and with no factors stored
    // pseudoInverse() has to fail as well.
    EXPECT_FALSE(svd.decompose(a, "A", "S", true));
    EXPECT_FALSE(svd.pseudoInverse());
    // Job "N" computes the singular values alone. That is a success, yet it leaves no u or v to
    // build an inverse from.
    ASSERT_TRUE(svd.decompose(a, "N", "N", true));
    EXPECT_TRUE(svd.u == nullptr);
    EXPECT_FALSE(svd.pseudoInverse());
    // The squares of the entries sum to 30 and the determinant is -2, which gives singular values
    // of about 5.465 and 0.366: the squares 29.866 and 0.134 add up to 30 and the product is 2.
    EXPECT_NEAR(svd.singularValues[0], 5.4649857042190426, 1e-12);
}

TEST(CreatePanelOfNormals, FailsOnMatricesWithoutUsableVariation) {
    const Targets targets(std::vector<const char*>(6, "chr1"));
    // The random values serve only to get a labelled matrix of the right size; the loop overwrites
    // all of them with 0.
    const auto zeros = randomMatrix(targets, 4, 0, 1);
    for (int32_t i = 0; i < zeros->rows; ++i)
        for (int32_t j = 0; j < zeros->cols; ++j) zeros->set(i, j, 0);
    // All singular values of a zero matrix are 0, and 0 is not above 0.7 x 0, so the automatic
    // choice has no component to offer.
    EXPECT_THROW_MSG(createPanelOfNormals(*zeros, -1), RuntimeError,
                     "Failed to perform SVD on the target coverage matrix.");
}

struct RoundCase {
    // Becomes the suffix of the test name, so it must be unique within the suite and hold only
    // letters, digits and underscores.
    const char* name;
    double value;
    double rounded;
};

class PanelRounding : public testing::TestWithParam<RoundCase> {};

TEST_P(PanelRounding, KeepsFourSignificantDigitsBelowOneAndThreeDecimalsAbove) {
    // Compared within a few units in the last place, as decimals such as 1.235 have no exact
    // binary form.
    EXPECT_DOUBLE_EQ(roundForPanel(GetParam().value), GetParam().rounded);
}

// 2.0625 is exact in binary, so it is a true tie at the third decimal: rounding half to even would
// give 2.062. The value 1e-11 shows that the four-digit rule has a lower end, below which the
// result is 0.
INSTANTIATE_TEST_SUITE_P(Cnv, PanelRounding,
                         testing::Values(RoundCase{"small", 0.0004, 0.0004},
                                         RoundCase{"manyDigits", 0.00012345678, 0.0001235},
                                         RoundCase{"aboveOne", 1.23456, 1.235},
                                         RoundCase{"halfAwayFromZero", 2.0625, 2.063}, RoundCase{"zero", 0, 0},
                                         RoundCase{"tiny", 1e-11, 0}),
                         [](const testing::TestParamInfo<RoundCase>& info) { return std::string(info.param.name); });

TEST(PanelFilters, ZeroSampleLimitIsTheCeilingOfItsShareOfTheTargets) {
    const Targets targets(std::vector<const char*>(200, "chr1"));
    // An offset of 10 standard deviations keeps the drawn values away from 0, so the zeros counted
    // by the filter are the ones planted below.
    auto m = randomMatrix(targets, 4, 10, 5);
    for (int32_t i = 0; i < 4; ++i) m->set(i * 7, 0, 0);  // 4 zeros: stays
    for (int32_t i = 0; i < 5; ++i) m->set(i * 9, 1, 0);  // 5 zeros: removed
    PanelFilterOptions options;
    // 2 percent of 200 targets is exactly 4, and a sample is removed only when it has more zeros
    // than that.
    options.maxZeroSamplePercentile = 2;
    // These two settings keep the target filter and the outlier filter from removing anything, so
    // the sample limit is tested alone.
    options.maxZeroTargetPercentile = 100;
    options.outlierMedianSamplePercentile = 0;
    testing::internal::CaptureStderr();
    filterAndLogNormalize(*m, options, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Removed 1 out of 4 samples with too many zeros (>4).\n"), std::string::npos) << err;
    // Only the four zeros of s0 are left to fill: the five of s1 went away with their column
    // before the imputation.
    EXPECT_NE(err.find("Imputed 4 elements with row medians.\n"), std::string::npos) << err;
    ASSERT_EQ(m->cols, 3);
    EXPECT_STREQ(m->sampleNames[0], "s0");
    // Names move together with their columns, so s2 takes the place of the removed s1.
    EXPECT_STREQ(m->sampleNames[1], "s2");
    EXPECT_EQ(m->rows, 200);
}

TEST(PanelFilters, ColumnWithoutCountsBecomesZerosAndATargetWithoutValuesIsRemoved) {
    const Targets targets(std::vector<const char*>(6, "chr1"));
    auto m = randomMatrix(targets, 4, 100, 7);
    for (int32_t i = 0; i < 6; ++i)
        for (int32_t j = 0; j < 4; ++j) m->set(i, j, j == 2 ? 0 : std::round(m->get(i, j)));  // counts
    columnFractions(*m);
    // Column 2 sums to 0, and a plain division by the sum would give NaN in all six rows.
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(m->get(i, 2), 0);
    double total = 0;
    for (int32_t i = 0; i < 6; ++i) total += m->get(i, 0);
    EXPECT_NEAR(total, 1, 1e-6);

    // Target 3 all zero once sample 2 is gone; everything let through.
    for (int32_t j = 0; j < 4; ++j) m->set(3, j, 0);
    // Given by position, so the meaning of these four numbers depends on the order in which the
    // struct declares its fields.
    PanelFilterOptions options{100, 100, 0, 0};
    testing::internal::CaptureStderr();
    filterAndLogNormalize(*m, options, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // A row of zeros has no non-zero value to take a median from, so it cannot be imputed and is
    // dropped.
    EXPECT_NE(err.find("Remove target #3 with no non-zero value.\n"), std::string::npos) << err;
    EXPECT_EQ(m->rows, 5);
    // A zero that reached the logarithm would show up here as minus infinity.
    for (int32_t i = 0; i < m->rows; ++i)
        for (int32_t j = 0; j < m->cols; ++j) EXPECT_TRUE(std::isfinite(m->get(i, j))) << i << "," << j;
}

TEST(TangentNormalize, ZeroCoverageTakesTheFloorAndLeavesTheProjection) {
    EXPECT_DOUBLE_EQ(std::log2(1e-9), LOG2_RATIO_FLOOR);
    const Targets targets(std::vector<const char*>(8, "chr1"));
    const auto logNormals = randomMatrix(targets, 5, 0, 9);
    const std::unique_ptr<PanelOfNormals> panel = createPanelOfNormals(*logNormals, 2);
    auto coverage = randomMatrix(targets, 3, 50, 13);
    // Cloned so that both inputs differ from the same coverage in a single element, target 4 of
    // sample 1.
    auto zeroed = std::unique_ptr<TargetWeightMatrix>(coverage->clone());
    zeroed->set(4, 1, 0);
    // The same sample with a tiny value in place of the zero: below the
    // ratio floor too, so the same result.
    auto tiny = std::unique_ptr<TargetWeightMatrix>(coverage->clone());
    tiny->set(4, 1, 1e-12);
    const auto a = tangentNormalize(*zeroed, *panel);
    const auto b = tangentNormalize(*tiny, *panel);
    // Centring uses the median, which one extreme value among eight hardly moves; a mean would be
    // dragged down by it.
    EXPECT_NEAR(a->preTangent->getColumnMedians()[1], 0, 1e-12);  // centred
    // The floor is about -29.9 and centring then shifts the whole column, so a bound is checked
    // instead of an exact value.
    EXPECT_LT(a->preTangent->get(4, 1), -25);
    EXPECT_LT(a->tangentNormalized->get(4, 1), -25);
    for (int32_t i = 0; i < 8; ++i)
        for (int32_t j = 0; j < 3; ++j)
            EXPECT_NEAR(a->tangentNormalized->get(i, j), b->tangentNormalized->get(i, j), 1e-9) << i << "," << j;
    // The coefficients are those of the centred values with 0 in place of
    // the floored one.
    ColumnMajorMatrix q(*a->preTangent);
    // Left in place, a value near -30 would dominate all coefficients of sample 1, whose other
    // values are small.
    q.set(4, 1, 0);
    RowMajorMatrix beta(2, 3);
    // (2 x 8) times (8 x 3) gives one row per component and one column per sample. The comparison
    // below is exact, so the expected coefficients must come from the same multiply() and not from
    // a differently ordered sum.
    multiply(*panel->reducedPonPinv, q, beta);
    for (int32_t l = 0; l < 2; ++l)
        for (int32_t j = 0; j < 3; ++j) EXPECT_EQ(a->betaHats->get(l, j), beta.get(l, j)) << l << "," << j;
}

// A hand-made normalisation result: rows on `contigs`, every value 0 but
// the given shifts (row, sample, value).
struct Shift {
    int32_t row;
    int32_t sample;
    // On the log2 scale: 1 stands for a doubled ratio and -1 for a halved one.
    double value;
};

struct Normalized {
    Normalized(const std::vector<const char*>& contigs, int32_t samples, const std::vector<Shift>& shifts)
        : targets(contigs) {
        const int32_t rows = int32_t(contigs.size());
        result.tangentNormalized = std::make_unique<RowMajorMatrix>(rows, samples);
        // Set explicitly so that rows without a shift are at log2 ratio 0, meaning no change.
        for (int32_t i = 0; i < rows; ++i)
            for (int32_t j = 0; j < samples; ++j) result.tangentNormalized->at(i, j) = 0;
        for (const Shift& s : shifts) result.tangentNormalized->at(s.row, s.sample) = s.value;
        // Supplies only the labels, target contigs and sample names; its values are not filled in
        // here.
        result.input = std::make_unique<TargetWeightMatrix>(rows, samples);
        result.input->targets = targets.list;
        result.input->sampleNames.assign(SAMPLE_NAMES.begin(), SAMPLE_NAMES.begin() + samples);
    }
    // Declared before `result` so that it is destroyed after it: the input matrix in `result`
    // points at these records.
    Targets targets;
    TangentNormalization result;
};

struct SuspiciousCase {
    const char* name;
    std::vector<const char*> contigs;
    std::vector<Shift> shifts;
    // In the order of detection, which goes contig by contig and is not sorted by sample.
    std::vector<std::string> flagged;
    std::string lines;  // standard error
};

class SuspiciousSamples : public testing::TestWithParam<SuspiciousCase> {};

TEST_P(SuspiciousSamples, FlagsThePartialMediansOfEachBlock) {
    const SuspiciousCase& c = GetParam();
    Normalized n(c.contigs, 3, c.shifts);
    testing::internal::CaptureStderr();
    const std::vector<std::string> flagged = findSuspiciousSamples(n.result);
    // The whole text is compared, so an extra warning fails the case just as a missing one does.
    // An empty string demands silence.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.lines);
    EXPECT_EQ(flagged, c.flagged);
}

const std::vector<const char*> SEVEN = {"chr1", "chr1", "chr1", "chr1", "chr1", "chr1", "chr1"};
// chrA has three rows and borrows row 3 from chrB. A shift planted in row 3 is therefore reported
// under chrA, although that target lies on chrB.
const std::vector<const char*> THREE_THEN_FIVE = {"chrA", "chrA", "chrA", "chrB", "chrB", "chrB", "chrB", "chrB"};
// Four rows, then five, so neither contig needs to borrow. Row 4 is the first of chr2.
const std::vector<const char*> TWO_CONTIGS = {"chr1", "chr1", "chr1", "chr1", "chr2", "chr2", "chr2", "chr2", "chr2"};

// A shift v is reported as 2^v - 1: 1 gives 1 and -1 gives -0.5. The limit applies to the
// magnitude, so the loss of -0.5 is flagged too, while the message prints the signed value.
INSTANTIATE_TEST_SUITE_P(
    Cnv, SuspiciousSamples,
    testing::Values(
        // q = 1: windows at 0, 1, 3 and 5; rows 2, 4 and 6 are not looked at.
        SuspiciousCase{"sevenRowsLookAtZeroOneThreeFive",
                       SEVEN,
                       {{2, 0, 1}, {4, 0, 1}, {6, 0, 1}, {5, 1, 1}, {3, 2, -1}},
                       {"s1", "s2"},
                       "Sample #1 s1 is suspicious at contig chr1 with partial median 1 larger than 0.12.\n"
                       "Sample #2 s2 is suspicious at contig chr1 with partial median -0.5 larger than 0.12.\n"},
        // Below the limit: 2^0.16 - 1 = 0.117.
        SuspiciousCase{"justBelowTheLimit", SEVEN, {{0, 0, 0.16}}, {}, ""},
        // chrA's three rows take the first chrB row; chrB's block starts after it.
        SuspiciousCase{"shortContigJoinsTheNext",
                       THREE_THEN_FIVE,
                       {{3, 0, 1}},
                       {"s0"},
                       "Sample #0 s0 is suspicious at contig chrA with partial median 1 larger than 0.12.\n"},
        // Flagged on chr1, not looked at again on chr2.
        SuspiciousCase{"flaggedOnce",
                       TWO_CONTIGS,
                       {{0, 2, 1}, {4, 2, 1}, {5, 0, 1}},
                       {"s2", "s0"},
                       "Sample #2 s2 is suspicious at contig chr1 with partial median 1 larger than 0.12.\n"
                       "Sample #0 s0 is suspicious at contig chr2 with partial median 1 larger than 0.12.\n"}),
    [](const testing::TestParamInfo<SuspiciousCase>& info) { return std::string(info.param.name); });

TEST(SuspiciousSamplesInput, RefusesAResultWhoseNamesDisagreeWithItsColumns) {
    Normalized n(SEVEN, 3, {});
    // Leaves two names for three columns. The mismatch must be refused up front, because names are
    // looked up by column index when a sample is reported.
    n.result.input->sampleNames.pop_back();
    EXPECT_THROW_MSG(findSuspiciousSamples(n.result), InvalidArgument,
                     "The number of targets in the input tangent normalization result does not match the number of "
                     "samples");
}

}  // namespace
