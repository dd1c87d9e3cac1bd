// GbdtDataset: rows files read and binned so that a split on bins routes
// every value as the model text's threshold does.
#include <cmath>
#include <random>

#include "algo/vmodel/gbdt/GbdtDataset.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "support/TestSupport.h"

namespace {

// Writes small rows files into a temporary directory, builds datasets from them and compares bins,
// labels, weights and error messages with known values or with a second route. For numerical
// splits that second route is textGoesLeft, which compares the raw value with a bound while the
// dataset supplies the bin. A dataset built on a reference uses the reference's bins, so the
// training set comes first. Refused inputs run through one parameterized test over the FAILURES
// table.
const char* const PARAMS = "header=false label_column=0 verbosity=-1 two_round=true subsample_for_bin=300000 ";

// The model text's rule for a numerical node of missing type NaN (with a
// NaN bin) or None (NaN read as 0), split after bin b.
bool textGoesLeft(const GbdtFeatureBins& bins, int32_t b, double x, bool nanLeft) {
    // NaN has to be handled before the comparison: x <= bound is false for NaN and would send it
    // right whatever the default side says.
    if (std::isnan(x)) {
        if (bins.nanBin) return nanLeft;
        x = 0.0;
    }
    return x <= bins.bounds[size_t(b)];
}

TEST(GbdtDataset, BinSplitsRouteAsThresholds) {
    testkit::TempDir dir;
    // Column 0: NaN, infinities, ties and values 1 ulp apart; column 1:
    // 2,000 distinct values (more than the bins); column 2: no NaN.
    std::mt19937 rng(7);
    std::string train;
    // Row r takes entry r % 9, so each of the nine values occurs at least 222 times in the 2,000
    // training rows.
    const double specials[] = {NAN, INFINITY, -INFINITY, 0.0, -0.0, 1.5, std::nextafter(1.5, 2.0), 1e300, -3};
    for (int r = 0; r < 2000; ++r) {
        char line[160];
        // Seventeen significant digits bring a double back unchanged, which the 1 ulp step above
        // 1.5 needs; plain %g would write both values as 1.5.
        snprintf(line, sizeof line, "%d,%.17g,%.17g,%.17g\n", r % 4, specials[r % 9], std::ldexp(double(rng()), -20),
                 double(r % 5));
        train += line;
    }
    testkit::writeFile(dir.file("train"), train);
    // Column 2 had no NaN in training, so the nan in the first row here must be binned as 0. The
    // mixed spellings of NaN and infinity must be read too.
    testkit::writeFile(dir.file("valid"), "1,2,0.5,nan\n0,-Inf,NAN,-inf\n3,1.5,INF,3\n");
    const GbdtDataset data(dir.file("train"), PARAMS);
    const GbdtDataset valid(dir.file("valid"), PARAMS, &data);
    ASSERT_EQ(data.numFeatures(), 3);
    // Row 5 was written with label 5 % 4 = 1.
    EXPECT_EQ(data.labels()[5], 1);
    EXPECT_TRUE(data.bins(0).nanBin);
    EXPECT_FALSE(data.bins(2).nanBin);
    EXPECT_EQ(data.bins(1).numBins(), 255);
    EXPECT_EQ(data.bins(2).numBins(), 5);
    // Column 0 keeps 1.5 and the double above it apart.
    EXPECT_EQ(data.bins(0).bin(1.5) + 1, data.bins(0).bin(std::nextafter(1.5, 2.0)));
    for (const GbdtDataset* set : {&data, &valid}) {
        // The values again, to compare routings.
        const std::string text = testkit::readFile(set->path());
        std::vector<std::vector<double>> rows;
        size_t at = 0;
        // Both files end with a newline, and the loop relies on it: a failed find gives npos, and
        // npos + 1 wraps to 0, the start of the text.
        while (at < text.size()) {
            const size_t end = text.find('\n', at);
            std::vector<double> row;
            for (size_t p = at; p < end;) {
                const size_t c = std::min(text.find(',', p), end);
                row.push_back(strtod(text.substr(p, c - p).c_str(), nullptr));
                // For the last field c equals end, so p becomes end + 1 and the inner loop stops.
                p = c + 1;
            }
            rows.push_back(row);
            at = end + 1;
        }
        for (int32_t f = 0; f < 3; ++f) {
            const GbdtFeatureBins& bins = data.bins(f);
            const uint8_t* column = set->binColumn(f);
            // The last bound is not tried as a threshold, so n bounds give n - 1 splits.
            for (int32_t b = 0; b + 1 < int32_t(bins.bounds.size()); ++b)
                for (size_t r = 0; r < rows.size(); ++r) {
                    // Field 0 of a row is the label, so feature f sits at f + 1.
                    const double x = rows[r][size_t(f) + 1];
                    const bool binLeft = column[r] <= b;
                    // With nanLeft false, NaN must go right at each split tried, so the NaN bin
                    // has to lie above all these b.
                    ASSERT_EQ(binLeft, textGoesLeft(bins, b, x, false))
                        << "feature " << f << " bin " << b << " x " << x;
                }
        }
    }
}

TEST(GbdtDataset, CategoriesHaveABinEachAndTheRestGoRight) {
    testkit::TempDir dir;
    // After the label, 7 occurs three times, 3 twice and 40.5 once, counted as its integer part
    // 40. The -1 and the nan make no category.
    testkit::writeFile(dir.file("train"), "0,3\n1,3\n2,7\n0,7\n1,7\n0,40.5\n1,-1\n2,nan\n");
    const GbdtDataset data(dir.file("train"), "categorical_feature=0");
    const GbdtFeatureBins& bins = data.bins(0);
    ASSERT_TRUE(bins.categorical);
    // Most frequent first.
    EXPECT_EQ(bins.categories, (std::vector<int32_t>{7, 3, 40}));
    EXPECT_EQ(bins.info, "7:3:40");
    // The bin shared by values without a category follows the last category, so its index equals
    // their number. 3.9 is cut to 3 and lands in bin 1, while 8 was not in training and lands
    // here.
    const int32_t other = 3;
    EXPECT_EQ(std::vector<int32_t>({bins.bin(7), bins.bin(3.9), bins.bin(40), bins.bin(-0.5), bins.bin(NAN),
                                    bins.bin(INFINITY), bins.bin(8)}),
              std::vector<int32_t>({0, 1, 2, other, other, other, other}));
}

// A null rows pointer means that the file is not created, which differs from an empty string: that
// writes an empty file and leads to the "no rows" message.
struct Failure {
    const char* name;
    const char* rows;
    const char* parameters;
    const char* message;  // "%s" stands for the rows file
};

class DatasetFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(DatasetFailure, IsRefused) {
    const Failure& c = GetParam();
    testkit::TempDir dir;
    const std::string path = dir.file("rows");
    if (c.rows) testkit::writeFile(path, c.rows);
    std::string message = c.message;
    if (const size_t at = message.find("%s"); at != std::string::npos) message.replace(at, 2, path);
    EXPECT_THROW_MSG(GbdtDataset(path, c.parameters), RuntimeError, message);
}

// Lines in the messages count from 1, columns from 0 with the label as column 0: in "1,x2" the bad
// field is column 1. The first row sets the width for the rest. categorical_feature counts without
// the label, so "0,1,2" has features 0 and 1, and 2 is refused.
const Failure FAILURES[] = {
    {"ColumnCount", "0,1,2\n1,2\n", "", "tree data: 2 columns where the rows have 3 at line 2 of %s"},
    {"LabelNotWhole", "0,1\n1.5,2\n", "", "tree data: label \"1.5\" is not a whole number at line 2 of %s"},
    {"LabelNegative", "-1,1\n", "", "tree data: label \"-1\" is not a whole number at line 1 of %s"},
    {"NotANumber", "0,1\n1,x2\n", "", "tree data: \"x2\" in column 1 is not a number at line 2 of %s"},
    {"EmptyField", "0,,1\n", "", "tree data: \"\" in column 1 is not a number at line 1 of %s"},
    {"Unreadable", nullptr, "", "tree data: cannot read %s"},
    {"NoRows", "", "", "tree data: no rows in %s"},
    {"CategoricalBeyondColumns", "0,1,2\n", "categorical_feature=0,2",
     "tree data: categorical_feature 2 is beyond the 2 features of %s"},
    {"UnknownParameter", "0,1\n", "max_bin=63", "tree data: unknown dataset parameter max_bin"},
    {"BadSample", "0,1\n", "subsample_for_bin=0",
     "tree data: parameter subsample_for_bin=0 is not a whole number of at least 1"},
    {"Header", "0,1\n", "header=true", "tree data: parameter header=true: rows files have no header"},
};

INSTANTIATE_TEST_SUITE_P(GbdtDataset, DatasetFailure, ::testing::ValuesIn(FAILURES),
                         [](const auto& info) { return std::string(info.param.name); });

// Files of several parse blocks (a block is about 1 MB) read on a pool give
// the set that one thread reads; of two faulty lines in different blocks the
// first in the file is reported.
TEST(GbdtDataset, ReadOnAPoolAsOnOneThread) {
    testkit::TempDir dir;
    std::mt19937 rng(3);
    std::string rows;
    for (int r = 0; r < 90000; ++r) {
        char line[160];
        const double x = r % 97 == 0 ? NAN : std::ldexp(double(rng()), -24);
        // Each fifth row ends in \r\n and the others in \n, so the carriage return must not spoil
        // the last field.
        snprintf(line, sizeof line, "%d,%.17g,%d,%g%s\n", r % 4, x, r % 7, double(rng() % 1000) / 8,
                 r % 5 == 0 ? "\r" : "");
        rows += line;
    }
    testkit::writeFile(dir.file("train"), rows);
    // 50,000 is below the 90,000 rows, so equal bins also require that the sample does not depend
    // on the number of threads.
    const std::string params = "categorical_feature=1 subsample_for_bin=50000";
    thread_coop pool;
    for (int t = 0; t < 4; ++t) pool.spawn([] {});
    const GbdtDataset one(dir.file("train"), params), four(dir.file("train"), params, nullptr, &pool);
    const GbdtDataset valid(dir.file("train"), params, &one, &pool);
    ASSERT_EQ(four.numRows(), 90000);
    EXPECT_EQ(four.labels(), one.labels());
    for (int32_t f = 0; f < 3; ++f) {
        EXPECT_EQ(four.bins(f).bounds, one.bins(f).bounds) << f;
        EXPECT_EQ(four.bins(f).categories, one.bins(f).categories) << f;
        EXPECT_EQ(four.bins(f).info, one.bins(f).info) << f;
        for (const GbdtDataset* set : {&four, &valid})
            EXPECT_TRUE(std::equal(one.binColumn(f), one.binColumn(f) + one.numRows(), set->binColumn(f))) << f;
    }
    // Lines 40,001 and 80,001 (1-based) broken, in the second and third blocks.
    std::string field;
    for (const size_t line : {80000u, 40000u}) {
        size_t at = 0;
        for (size_t l = 0; l < line; ++l) at = rows.find('\n', at) + 1;
        const size_t begin = rows.find(',', at) + 1;
        field = "x" + rows.substr(begin, rows.find(',', begin) - begin);
        rows.insert(begin, line == 40000u ? "x" : ",");
    }
    testkit::writeFile(dir.file("faulty"), rows);
    // The cast gives both list elements one type; a bare nullptr next to &pool would not let the
    // list's type be deduced.
    for (thread_coop* p : {static_cast<thread_coop*>(nullptr), &pool})
        EXPECT_THROW_MSG(GbdtDataset(dir.file("faulty"), params, nullptr, p), RuntimeError,
                         "tree data: \"" + field + "\" in column 1 is not a number at line 40001 of " +
                             dir.file("faulty"));
    pool.join();
}

TEST(GbdtDataset, WeightsAndReferenceColumnsMustFit) {
    testkit::TempDir dir;
    testkit::writeFile(dir.file("train"), "0,1,2\n1,2,3\n");
    testkit::writeFile(dir.file("valid"), "0,1\n");
    GbdtDataset data(dir.file("train"), "");
    // One weight per row is required, and after the refusal the same dataset must still accept a
    // vector of the right length.
    EXPECT_THROW_MSG(data.setWeights({1.0f}), RuntimeError,
                     "tree data: 1 weights for the 2 rows of " + dir.file("train"));
    data.setWeights({1.0f, 2.5f});
    EXPECT_EQ(data.weights()[1], 2.5f);
    EXPECT_THROW_MSG(GbdtDataset(dir.file("valid"), "", &data), RuntimeError,
                     "tree data: " + dir.file("valid") + " has 1 features, " + dir.file("train") + " 2");
}

}  // namespace
