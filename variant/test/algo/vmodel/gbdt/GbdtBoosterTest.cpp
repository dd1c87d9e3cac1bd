// GbdtBooster: trees grown on binned data whose model text predicts what the
// booster's own scores say, the same for any thread count, with the limits,
// NaN directions and categorical splits a model needs.
#include <cmath>
#include <cstring>
#include <map>

#include "algo/vmodel/gbdt/GbdtBooster.h"
#include "algo/vmodel/gbdt/GbdtDataset.h"
#include "algo/vmodel/gbdt/GbdtModel.h"
#include "algo/vmodel/gbdt/GbdtTestRows.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "support/TestSupport.h"

namespace {

// The trailing space lets tests append further key=value pairs straight to this string. The tests
// call updateOneIter themselves for at most 15 rounds, so num_trees and early_stopping_round are
// far out of reach.
const std::string BASE =
    "objective=multiclass num_class=4 boosting=gbdt metric=multi_logloss,multi_error learning_rate=0.1 "
    "num_leaves=21 min_data_in_leaf=20 min_child_weight=1 min_split_gain=0 verbosity=-1 num_trees=10000 "
    "early_stopping_round=1000 ";
// Bagging, feature sampling, L1, a depth limit and the categorical columns.
const std::string FULL = BASE +
                         "feature_fraction=0.6 bagging_freq=5 bagging_fraction=0.8 max_depth=6 reg_alpha=0.5 "
                         "reg_lambda=0.07 seed=2019 ";
// The column numbers count features only and leave out the label that opens each row: the
// one-feature fixture further down names its only feature as column 0.
const std::string DATA = "categorical_feature=4,9 subsample_for_bin=300000";

// The rows files of make_matrix.py (3,000 training rows), read once.
class GeneratedRows : public ::testing::Test {
protected:
    // Runs once before the suite's first test. When the environment variable or Python is absent
    // it returns with dir_ still null, which SetUp then turns into a failure of each test.
    static void SetUpTestSuite() {
        const char* source = getenv("VARIANT_SOURCE_DIR");
        if (!source || !testkit::haveTool(testkit::PYTHON)) return;
        // The directory has to exist before the command is built, because dir_->file("m") is the
        // output prefix handed to the script.
        dir_ = new testkit::TempDir;
        const std::string command = std::string("/usr/bin/python3 ") + source +
                                    "/variant/test/algo/vmodel/make_matrix.py --seed 5 --rows 3000 " + dir_->file("m") +
                                    " > /dev/null";
        ASSERT_EQ(testkit::runCommand(command).status, 0);
    }
    // Deleting is also right after an early return from the set-up, since delete on a null pointer
    // does nothing.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // A fatal failure in SetUp keeps the test body from running, so the bodies can use dir_
    // without a null check of their own.
    void SetUp() override {
        if (!dir_) FAIL() << "needs VARIANT_SOURCE_DIR and /usr/bin/python3";
    }
    static std::string file(const std::string& split) { return dir_->file("m.SNP." + split); }
    // Pass null for the training set and the training set itself for the others; the reference
    // must outlive the call that uses it. Weights live in a second file, named as the rows file
    // plus ".weight".
    static GbdtDataset load(const std::string& split, const GbdtDataset* reference) {
        GbdtDataset data(file(split), DATA, reference);
        data.setWeights(readTestWeights(file(split) + ".weight"));
        return data;
    }
    static testkit::TempDir* dir_;
};
testkit::TempDir* GeneratedRows::dir_ = nullptr;

// Compares two independent routes to the same numbers: the scores and metrics the booster keeps
// while it trains, and those recomputed from its model text on the raw rows files.
TEST_F(GeneratedRows, ModelTextScoresAsTheBooster) {
    const GbdtDataset train = load("train", nullptr);
    const GbdtDataset valid = load("valid", &train);
    const GbdtDataset test = load("test", &train);
    GbdtBooster booster(train, FULL, nullptr);
    booster.addValidData(valid);
    // updateOneIter returns true when no tree could be split, so a false result means that the
    // round added trees.
    for (int i = 0; i < 12; ++i) ASSERT_FALSE(booster.updateOneIter());
    // A set added late is scored with the kept trees.
    booster.addValidData(test);
    // 12 rounds, 3 more and 1 taken back leave 14. The rollback has to undo the scores of all
    // three sets too, or the comparison with the 14-round model below fails.
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(booster.updateOneIter());
    booster.rollbackOneIter();
    ASSERT_EQ(booster.numIterations(), 14);
    EXPECT_EQ(booster.evalNames(), (std::vector<std::string>{"multi_logloss", "multi_error"}));
    const GbdtModel model = GbdtModel::parse(booster.modelText());
    ASSERT_EQ(model.numIterations(), 14);
    // These two flags make sure that the grown trees really hold a categorical split and a split
    // sending NaN left; without them the score comparison could pass without touching either path.
    bool categorical = false, nanLeft = false;
    for (const GbdtTree& t : model.spec().trees) {
        // 21 and 20 repeat num_leaves and min_data_in_leaf from the parameter string, so a change
        // there must be made here as well.
        EXPECT_LE(t.numLeaves, 21);
        for (int64_t count : t.leafCount) EXPECT_GE(count, 20);
        categorical = categorical || t.numCat > 0;
        for (int8_t type : t.decisionType) nanLeft = nanLeft || type == (8 | GBDT_DEFAULT_LEFT);
    }
    EXPECT_TRUE(categorical);
    EXPECT_TRUE(nanLeft);
    // Set 0 is the training data; the added sets follow in the order of their addValidData calls,
    // so 1 is valid and 2 is test, even though test joined after 12 rounds.
    for (int32_t set = 0; set < 3; ++set) {
        const GbdtTestRows rows = readTestRows(file(set == 0 ? "train" : set == 1 ? "valid" : "test"));
        // Four values per row, one for each class, row after row: row 2 of class 3 is at 2 * 4 + 3
        // = 11. The booster's scores are compared index by index and so share this layout.
        std::vector<double> raw(size_t(rows.rows) * 4), proba(raw.size());
        model.predictRaw(rows.matrix(), raw.data());
        model.predictProba(rows.matrix(), proba.data());
        const std::vector<double>& scores = booster.scores(set);
        ASSERT_EQ(scores.size(), raw.size());
        for (size_t i = 0; i < raw.size(); ++i) ASSERT_NEAR(scores[i], raw[i], 1e-12) << "set " << set << " at " << i;
        // The expected metrics come from the model's probabilities and the set's weights, not from
        // the booster. Both vectors follow evalNames: log loss first, then error.
        const std::vector<double> expected = testMetrics(proba, rows,
                                                         set == 0   ? train.weights()
                                                         : set == 1 ? valid.weights()
                                                                    : test.weights());
        const std::vector<double> got = booster.eval(set);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_NEAR(got[0], expected[0], 1e-12);
        EXPECT_NEAR(got[1], expected[1], 1e-12);
    }
    // Boosting lowers the validation loss below the class shares' loss.
    EXPECT_LT(booster.eval(1)[0], 1.2);
}

TEST_F(GeneratedRows, LeafCountsAreTheRowsThatReachThem) {
    // Without bagging every training row is grown: each leaf's count (from
    // the subtracted histograms) is the number of rows that reach it.
    const GbdtDataset train = load("train", nullptr);
    // The plain parameters are used because the other string turns on bagging, and with it the
    // leaf counts would no longer add up to all training rows.
    GbdtBooster booster(train, BASE + "reg_lambda=1", nullptr);
    ASSERT_FALSE(booster.updateOneIter());
    const GbdtModel model = GbdtModel::parse(booster.modelText());
    const GbdtTestRows rows = readTestRows(file("train"));
    std::vector<double> raw(size_t(rows.rows) * 4);
    model.predictRaw(rows.matrix(), raw.data());
    // After a single round, tree cls is the only one that feeds score column cls, so a row's raw
    // score is exactly the value of the leaf it reached.
    for (size_t cls = 0; cls < 4; ++cls) {
        const GbdtTree& t = model.spec().trees[cls];
        ASSERT_GT(t.numLeaves, 10);
        // The leaf value serves as the leaf's identity, which works with doubles only because the
        // scores are exact copies. Adding up in both maps also covers two leaves that happen to
        // share a value.
        std::map<double, int64_t> reached, counted;
        for (int64_t r = 0; r < rows.rows; ++r) ++reached[raw[size_t(r) * 4 + cls]];
        for (int32_t l = 0; l < t.numLeaves; ++l) counted[t.leafValue[size_t(l)]] += t.leafCount[size_t(l)];
        EXPECT_EQ(reached, counted) << "class " << cls;
    }
}

// Trains 8 rounds and returns the model text. The metrics of both sets are appended to evals after
// each round, 8 * 2 * 2 = 32 values with two metrics; nothing is cleared, so callers pass an empty
// vector.
std::string trainText(const GbdtDataset& train, const GbdtDataset& valid, const std::string& parameters,
                      int32_t poolSize, std::vector<double>& evals) {
    thread_coop pool;
    for (int t = 0; t < poolSize; ++t) pool.spawn([] {});
    // Declared outside the inner block so that it survives the booster, which holds a pointer to
    // the pool and must be gone before the pool is joined.
    std::string text;
    {
        GbdtBooster booster(train, parameters + " num_threads=" + std::to_string(poolSize), &pool);
        booster.addValidData(valid);
        for (int i = 0; i < 8; ++i) {
            booster.updateOneIter();
            for (int32_t set = 0; set < 2; ++set)
                for (double v : booster.eval(set)) evals.push_back(v);
        }
        text = booster.modelText();
    }
    pool.join();
    return text;
}

// Texts and metric histories are compared for exact equality, with no tolerance, so any
// floating-point sum whose order depended on the number of threads would show up here.
TEST_F(GeneratedRows, SameModelAtAnyThreadCountAndSeededBags) {
    const GbdtDataset train = load("train", nullptr);
    const GbdtDataset valid = load("valid", &train);
    std::vector<double> one, eight, again, other;
    const std::string text = trainText(train, valid, FULL, 1, one);
    // The thread count stays out of the text.
    EXPECT_EQ(trainText(train, valid, FULL, 8, eight), text);
    EXPECT_EQ(text.find("num_threads"), std::string::npos);
    EXPECT_EQ(trainText(train, valid, FULL, 1, again), text);
    EXPECT_EQ(eight, one);
    EXPECT_EQ(again, one);
    // The appended seed=7 comes after the seed=2019 already in the string; the test counts on the
    // later value being the one that takes effect.
    const std::string reseeded = trainText(train, valid, FULL + " seed=7", 1, other);
    EXPECT_NE(reseeded, text);
}

// One feature, a fixture of 200 rows: x = 1..100 twice, label 0 up to 50 and
// 1 above, and 40 NaN rows of label `nanLabel`.
struct NanCase {
    // Becomes the last part of the test's name, so it must be unique within the table and hold
    // only letters, digits and underscores.
    const char* name;
    int32_t nanLabel;
    bool defaultLeft;
};

class NanDirection : public ::testing::TestWithParam<NanCase> {};

// The last row of label 0 has x = 50 and the first of label 1 has x = 51, so the single split
// belongs halfway, at 50.5. The NaN rows can then only follow the side that carries their label.
TEST_P(NanDirection, NanGoesWithItsLabel) {
    const NanCase& c = GetParam();
    testkit::TempDir dir;
    std::string rows;
    for (int r = 0; r < 200; ++r)
        rows += std::to_string(r % 100 < 50 ? 0 : 1) + "," + std::to_string(r % 100 + 1) + "\n";
    for (int r = 0; r < 40; ++r) rows += std::to_string(c.nanLabel) + ",nan\n";
    testkit::writeFile(dir.file("train"), rows);
    // 0.5 and NaN again; NaN of a feature without NaN is scored as 0.
    testkit::writeFile(dir.file("valid"), "0,nan\n1,0.5\n");
    const GbdtDataset train(dir.file("train"), "");
    const GbdtDataset valid(dir.file("valid"), "", &train);
    GbdtBooster booster(train, "objective=multiclass num_class=2 num_leaves=2 min_data_in_leaf=5", nullptr);
    booster.addValidData(valid);
    ASSERT_FALSE(booster.updateOneIter());
    const GbdtModel model = GbdtModel::parse(booster.modelText());
    const GbdtTree& tree = model.spec().trees[0];
    ASSERT_EQ(tree.numLeaves, 2);
    EXPECT_EQ(tree.threshold[0], 50.5);
    // The 8 is expected in both cases; only the default-left flag depends on where the NaN rows
    // went.
    EXPECT_EQ(tree.decisionType[0], 8 | (c.defaultLeft ? GBDT_DEFAULT_LEFT : 0));
    // Two rows of two classes: s[0] is class 0 of the NaN row and s[2] class 0 of the 0.5 row.
    // Exact equality holds because leaf values already include the starting score, so one round's
    // score is one leaf value.
    const std::vector<double>& s = booster.scores(1);
    // The NaN row goes to the leaf of its label, 0.5 to the left leaf.
    const int32_t nanSide = c.defaultLeft ? 0 : 1;
    EXPECT_EQ(s[0], tree.leafValue[size_t(nanSide)]);
    EXPECT_EQ(s[2], tree.leafValue[0]);
}

const NanCase NAN_CASES[] = {{"WithHighValues", 1, false}, {"WithLowValues", 0, true}};
INSTANTIATE_TEST_SUITE_P(GbdtBooster, NanDirection, ::testing::ValuesIn(NAN_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A categorical feature whose categories in `leftSet` carry label 1; the
// first tree's one split must send exactly those left (or exactly the rest).
struct CategoryCase {
    const char* name;
    int32_t categories;
    // Must be the smaller side of the categories, with values below 32, since the test expects the
    // set to go left and to fit one 32-bit word.
    std::vector<int32_t> leftSet;
};

class CategoricalSplit : public ::testing::TestWithParam<CategoryCase> {};

TEST_P(CategoricalSplit, SeparatesTheCategories) {
    const CategoryCase& c = GetParam();
    testkit::TempDir dir;
    std::string rows;
    auto inSet = [&](int32_t v) { return std::find(c.leftSet.begin(), c.leftSet.end(), v) != c.leftSet.end(); };
    // 7 shares no factor with 3 or 12, so stepping by it visits each category exactly 60 times in
    // mixed order. A category count divisible by 7 would leave some categories without rows.
    for (int r = 0; r < 60 * c.categories; ++r) {
        const int32_t v = (r * 7) % c.categories;
        rows += std::to_string(inSet(v) ? 1 : 0) + "," + std::to_string(v) + "\n";
    }
    testkit::writeFile(dir.file("train"), rows);
    const GbdtDataset train(dir.file("train"), "categorical_feature=0");
    GbdtBooster booster(train, "objective=multiclass num_class=2 num_leaves=2 min_data_in_leaf=5", nullptr);
    ASSERT_FALSE(booster.updateOneIter());
    const GbdtModel model = GbdtModel::parse(booster.modelText());
    const GbdtTree& tree = model.spec().trees[0];
    ASSERT_EQ(tree.numCat, 1);
    // The set is the smaller side, so it is the left one.
    uint32_t bits = 0;
    // One bit per category: {1} gives 2, and {1, 4, 6, 10} gives 2 + 16 + 64 + 1024 = 1106.
    for (int32_t v : c.leftSet) bits |= 1u << v;
    EXPECT_EQ(tree.catThreshold, std::vector<uint32_t>{bits});
    std::vector<double> values;
    for (int32_t v = 0; v < c.categories; ++v) values.push_back(v);
    // Negative, NaN and unseen categories go right with the rest.
    for (double v : {-1.0, double(NAN), c.categories + 40.0}) values.push_back(v);
    std::vector<double> p(values.size() * 2);
    model.predictProba({values.data(), int64_t(values.size()), 1}, p.data());
    // The first value appended after the known categories is -1, which goes right; its class 1
    // probability serves as the mark of the right leaf.
    const double right = p[size_t(c.categories) * 2 + 1];
    for (size_t v = 0; v < values.size(); ++v)
        EXPECT_EQ(p[v * 2 + 1] == right, v >= size_t(c.categories) || !inSet(int32_t(v))) << "value " << values[v];
}

// In the first case, singling out one category is enough; in the second, no single category
// separates the labels, so the split has to find a set of four.
const CategoryCase CATEGORY_CASES[] = {
    {"OneAgainstTheRest", 3, {1}},
    {"SortedPrefix", 12, {1, 4, 6, 10}},
};
INSTANTIATE_TEST_SUITE_P(GbdtBooster, CategoricalSplit, ::testing::ValuesIn(CATEGORY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Recomputes both leaf values by hand from weighted gradients and hessians, which pins down the
// starting score, the L1 and L2 terms and the learning rate together.
TEST(GbdtBooster, LeafValuesFollowTheThresholdedGradients) {
    // Two classes, one split on x: rows 1..40 of label 0 and 41..100 of label 1,
    // weights 2 on the odd rows.
    testkit::TempDir dir;
    std::string rows;
    std::vector<float> w;
    for (int r = 1; r <= 100; ++r) {
        rows += std::string(r <= 40 ? "0," : "1,") + std::to_string(r) + "\n";
        w.push_back(r % 2 ? 2.0f : 1.0f);
    }
    testkit::writeFile(dir.file("train"), rows);
    GbdtDataset train(dir.file("train"), "");
    train.setWeights(w);
    // These must match reg_alpha, reg_lambda and learning_rate in the parameter string below.
    const double alpha = 3, lambda = 2, rate = 0.3;
    GbdtBooster booster(train,
                        "objective=multiclass num_class=2 num_leaves=2 min_data_in_leaf=1 reg_alpha=3 "
                        "reg_lambda=2 learning_rate=0.3",
                        nullptr);
    ASSERT_FALSE(booster.updateOneIter());
    const GbdtModel model = GbdtModel::parse(booster.modelText());
    const GbdtTree& t = model.spec().trees[1];
    ASSERT_EQ(t.numLeaves, 2);
    EXPECT_EQ(t.threshold[0], 40.5);
    // Class 1 shares 90 of 150 weight; p = 0.6 for every row at the start.
    const double start = std::log(0.6), p = 0.6;
    // Left leaf: weight 60 gives g = 60 * 0.6 = 36 and h = 60 * 0.48 = 28.8, so the value is
    // log(0.6) - 33 / 30.8 * 0.3, about -0.832. Right leaf: weight 90 gives g = -36 and h = 43.2,
    // so about -0.292.
    for (int leaf = 0; leaf < 2; ++leaf) {
        double g = 0, h = 0;
        for (int r = 1; r <= 100; ++r)
            if ((r <= 40) == (leaf == 0)) {
                g += w[size_t(r - 1)] * (p - (r > 40 ? 1 : 0));
                h += w[size_t(r - 1)] * 2 * p * (1 - p);
            }
        // Soft thresholding: the gradient sum moves towards zero by alpha, stops at zero and keeps
        // its sign, so 36 becomes 33 and -36 becomes -33.
        const double shrunk = std::copysign(std::max(std::fabs(g) - alpha, 0.0), g);
        EXPECT_NEAR(t.leafValue[size_t(leaf)], start - shrunk / (h + lambda) * rate, 1e-12) << "leaf " << leaf;
    }
}

// The feature has one value, so no split exists even with min_data_in_leaf=1. The round reports
// that it is finished, keeps no iteration and leaves nothing to roll back, yet the model text
// still predicts the shares 1/4, 1/4 and 2/4.
TEST(GbdtBooster, NothingToSplitFinishesWithTheClassShares) {
    testkit::TempDir dir;
    testkit::writeFile(dir.file("train"), "0,5\n1,5\n2,5\n2,5\n");
    const GbdtDataset train(dir.file("train"), "");
    GbdtBooster booster(train, "objective=multiclass num_class=3 min_data_in_leaf=1", nullptr);
    EXPECT_TRUE(booster.updateOneIter());
    EXPECT_EQ(booster.numIterations(), 0);
    EXPECT_THROW(booster.rollbackOneIter(), InvalidArgument);
    const GbdtModel model = GbdtModel::parse(booster.modelText());
    const double x = 5;
    std::vector<double> p(3);
    model.predictProba({&x, 1, 1}, p.data());
    EXPECT_NEAR(p[0], 0.25, 1e-12);
    EXPECT_NEAR(p[2], 0.5, 1e-12);
}

struct BoosterFailure {
    const char* name;
    const char* rows;
    const char* validRows;
    // Appended to a string that already sets objective and num_class, so a case can override
    // either by naming it again.
    const char* parameters;
    const char* message;  // "%s" stands for the file with the fault
};

class BoosterRefuses : public ::testing::TestWithParam<BoosterFailure> {};

TEST_P(BoosterRefuses, WithTheParameterOrLine) {
    const BoosterFailure& c = GetParam();
    testkit::TempDir dir;
    testkit::writeFile(dir.file("train"), c.rows);
    testkit::writeFile(dir.file("valid"), c.validRows);
    std::string message = c.message;
    // The file at fault is told by the validation rows: the plain "0,1\n" means the training file.
    // A new case with a bad validation line therefore needs different validation rows.
    if (const size_t at = message.find("%s"); at != std::string::npos)
        message.replace(at, 2, dir.file(std::string(c.validRows) == "0,1\n" ? "train" : "valid"));
    // Both datasets are built outside the checked block, so loading must accept the bad labels;
    // the range check comes with the booster, which knows the number of classes.
    const GbdtDataset train(dir.file("train"), "");
    const GbdtDataset valid(dir.file("valid"), "", &train);
    EXPECT_THROW_MSG(
        {
            GbdtBooster booster(train, std::string("objective=multiclass num_class=3 ") + c.parameters, nullptr);
            booster.addValidData(valid);
        },
        RuntimeError, message);
}

const BoosterFailure BOOSTER_FAILURES[] = {
    {"Objective", "0,1\n", "0,1\n", "objective=regression",
     "tree trainer: objective regression is not supported (multiclass only)"},
    {"Boosting", "0,1\n", "0,1\n", "boosting=dart", "tree trainer: boosting dart is not supported (gbdt only)"},
    {"OneClass", "0,1\n", "0,1\n", "num_class=1",
     "tree trainer: parameter num_class=1 is not a number from 2 to 65536"},
    {"Metric", "0,1\n", "0,1\n", "metric=auc", "tree trainer: metric auc is not supported"},
    {"UnknownKey", "0,1\n", "0,1\n", "max_bin=63", "tree trainer: unknown parameter max_bin"},
    {"NotANumber", "0,1\n", "0,1\n", "num_leaves=lots",
     "tree trainer: parameter num_leaves=lots is not a number from 2 to 131072"},
    {"Fraction", "0,1\n", "0,1\n", "bagging_fraction=1.5",
     "tree trainer: parameter bagging_fraction=1.5 is not a number from 1e-300 to 1"},
    {"NoEquals", "0,1\n", "0,1\n", "seed", "tree trainer: parameter \"seed\" has no '='"},
    {"TrainingLabel", "0,1\n2,2\n3,1\n", "0,1\n", "", "tree trainer: label 3 outside 0 to 2 at line 3 of %s"},
    {"ValidationLabel", "0,1\n", "1,1\n7,2\n", "", "tree trainer: label 7 outside 0 to 2 at line 2 of %s"},
};

INSTANTIATE_TEST_SUITE_P(GbdtBooster, BoosterRefuses, ::testing::ValuesIn(BOOSTER_FAILURES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
