// GbdtModel on hand-written model texts: every decision rule, scoring and
// softmax, the text read back, the malformed texts and corrupted bytes.
#include <cmath>
#include <limits>
#include <random>

#include "algo/vmodel/gbdt/GbdtModel.h"
#include "base/Exception.h"
#include "support/TestSupport.h"

namespace {

// Builds model texts in memory, parses them and checks predictions, rewritten text and error
// messages. modelText wraps tree blocks, such as those from stump and leafTree, in a header and a
// trailer; GbdtModel::parse reads the result, and raw returns its scores row by row. The malformed
// cases each change one place in the shared text VALID, and the random corruption starts from the
// text that the parsed VALID writes. Line numbers in the expected messages count lines of VALID,
// so a line added to modelText or to VALID shifts them.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

// A model text of `features` features over `trees` (tree blocks without
// their "Tree=" line).
std::string modelText(const std::vector<std::string>& trees, int classes = 1, int features = 1,
                      const std::string& version = "v3") {
    // More than one class selects the multiclass objective. Both header counts are set to classes,
    // so trees must hold a multiple of that number to form whole iterations.
    const bool multi = classes > 1;
    std::string text = "tree\nversion=" + version + "\nnum_class=" + std::to_string(classes) +
                       "\nnum_tree_per_iteration=" + std::to_string(classes) +
                       "\nlabel_index=0\nmax_feature_idx=" + std::to_string(features - 1) + "\nobjective=" +
                       (multi ? "multiclass num_class:" + std::to_string(classes) : std::string("regression")) +
                       "\nfeature_names=";
    for (int f = 0; f < features; ++f) text += (f ? " Column_" : "Column_") + std::to_string(f);
    text += "\nfeature_infos=";
    for (int f = 0; f < features; ++f) text += f ? " none" : "none";
    text += "\n\n";
    for (size_t i = 0; i < trees.size(); ++i) text += "Tree=" + std::to_string(i) + "\n" + trees[i] + "\n\n";
    return text + "end of trees\n\nparameters:\n[boosting: gbdt]\nend of parameters\n\npandas_categorical:null\n";
}

// One node over feature 0: leaf value 1 on the left, 2 on the right.
std::string stump(int decisionType, const std::string& threshold, const std::string& categories = "") {
    // A negative child c names leaf -c - 1: -1 is leaf 0 with value 1, -2 is leaf 1 with value 2,
    // so the score alone tells which side was taken. In a categorical node the threshold is not a
    // bound but the index of the node's set in cat_boundaries.
    std::string tree = "num_leaves=2\nnum_cat=" + std::string(categories.empty() ? "0" : "1") +
                       "\nsplit_feature=0\nthreshold=" + threshold + "\ndecision_type=" + std::to_string(decisionType) +
                       "\nleft_child=-1\nright_child=-2\nleaf_value=1 2\n";
    // The text must bring both cat lines, each with its newline, since the next key is appended
    // directly behind it.
    if (!categories.empty()) tree += categories;
    return tree + "is_linear=0\nshrinkage=1\n";
}

// A tree of one leaf has no nodes, so its split arrays are empty though their keys are present.
// The block has no is_linear line, so a parse must also succeed without one.
std::string leafTree(const std::string& value) {
    return "num_leaves=1\nnum_cat=0\nsplit_feature=\nthreshold=\n"
           "decision_type=\nleft_child=\nright_child=\nleaf_value=" +
           value + "\nshrinkage=1\n";
}

// rows is laid out row by row, and its length must be a multiple of the feature count, because the
// division drops a remainder. The result holds numOutputs scores for each row in turn.
std::vector<double> raw(const GbdtModel& model, const std::vector<double>& rows, const GbdtPredictOptions& o = {}) {
    const auto n = int64_t(rows.size()) / model.numFeatures();
    // The fill value -1 is neither leaf value of stump, so in the Decision cases an output left
    // unwritten would show up as a wrong score.
    std::vector<double> out(size_t(n * model.numOutputs()), -1.0);
    model.predictRaw({rows.data(), n, model.numFeatures()}, out.data(), o);
    return out;
}

// Categories 3, 31 (word 0) and 33 (word 1) go left.
const std::string TWO_WORDS = "cat_boundaries=0 2\ncat_threshold=2147483656 2\n";

// decisionType packs several flags: 10 is 8 + 2, missing type NaN with default left, and 9 is 8 +
// 1, a categorical node of missing type NaN. threshold is kept as text because it goes straight
// into the model text.
struct DecisionCase {
    const char* name;
    int decisionType;
    const char* threshold;
    double x;
    bool left;
};

class Decision : public ::testing::TestWithParam<DecisionCase> {};

// With missing type zero, NaN and magnitudes up to and including 1e-35 take the default side,
// whatever the threshold: under type 4 and threshold 1, 1e-36 goes right although it is below 1,
// while 2e-35 is compared and goes left. With missing type none the default-left bit has no
// effect: NaN becomes 0, and 0 is above -0.5, so it goes right.
TEST_P(Decision, GoesToItsSide) {
    const DecisionCase& c = GetParam();
    const bool categorical = c.decisionType & GBDT_CATEGORICAL;
    // In the categorical cases 2147483656 is 2^31 + 8, bits 31 and 3 of word 0, and 2 is bit 1 of
    // word 1, category 32 + 1 = 33. Category 64 would need a third word, so it counts as not in
    // the set.
    const GbdtModel model =
        GbdtModel::parse(modelText({stump(c.decisionType, c.threshold, categorical ? TWO_WORDS : "")}));
    EXPECT_EQ(raw(model, {c.x}), std::vector<double>{c.left ? 1.0 : 2.0});
}

// Decision types: bit 0 categorical, bit 1 default left, bits 2-3 missing
// type (4 zero, 8 NaN).
const DecisionCase DECISIONS[] = {
    {"EqualToThresholdGoesLeft", 0, "1.5", 1.5, true},
    {"AboveThresholdGoesRight", 0, "1.5", std::nextafter(1.5, 2.0), false},
    {"NegativeZeroAtZeroThreshold", 0, "0", -0.0, true},
    {"NanTypeNanDefaultLeft", 10, "-5", NaN, true},
    {"NanTypeNanDefaultRight", 8, "5", NaN, false},
    {"NanTypeNumberUsesThreshold", 8, "5", 4.0, true},
    {"NoneTypeNanReadAsZeroLeft", 0, "0.5", NaN, true},
    {"NoneTypeNanReadAsZeroRightDespiteDefaultLeft", 2, "-0.5", NaN, false},
    {"ZeroTypeTinyGoesDefaultRight", 4, "1", 1e-36, false},
    {"ZeroTypeNegativeZeroGoesDefaultRight", 4, "1", -0.0, false},
    {"ZeroTypeNanGoesDefaultRight", 4, "1", NaN, false},
    {"ZeroTypeBandEdgeGoesDefault", 4, "1", 1e-35, false},
    {"ZeroTypeOutsideBandUsesThreshold", 4, "1", 2e-35, true},
    {"ZeroTypeTinyGoesDefaultLeft", 6, "-1", -1e-36, true},
    {"ZeroTypeDefaultLeftOtherwiseThreshold", 6, "-1", -0.5, false},
    {"ZeroTypeBandOnThresholdSide", 4, "-1", 1e-36, false},
    {"PlusInfinityGoesRight", 0, "1e300", INF, false},
    {"MinusInfinityGoesLeft", 0, "-1e300", -INF, true},
    {"NanTypeInfinityUsesThreshold", 10, "1e308", INF, false},
    {"CategoryInFirstWord", 1, "0", 3.0, true},
    {"CategoryIntegerPart", 1, "0", 3.9, true},
    {"CategoryTopBitOfFirstWord", 1, "0", 31.0, true},
    {"CategoryInSecondWord", 1, "0", 33.0, true},
    {"CategoryNotInSet", 1, "0", 32.0, false},
    {"CategoryBeyondWords", 1, "0", 64.0, false},
    {"CategoryHuge", 1, "0", 1e300, false},
    {"CategoryInfinity", 1, "0", INF, false},
    {"CategoryNegative", 1, "0", -1.0, false},
    {"CategoryNegativeFraction", 1, "0", -0.5, false},
    {"CategoryNanGoesRightWithNanType", 9, "0", NaN, false},
    {"CategoryNanGoesRight", 1, "0", NaN, false},
};

INSTANTIATE_TEST_SUITE_P(GbdtModel, Decision, ::testing::ValuesIn(DECISIONS),
                         [](const auto& info) { return std::string(info.param.name); });

// Two features, four classes, two iterations: tree i scores class i % 4,
// leaves add up per class, probabilities are their softmax.
TEST(GbdtModel, FourTreesPerIterationSumAndSoftmax) {
    // The expected scores use -0.25 and 0.75 as they stand, so leaf values must not be multiplied
    // by the shrinkage of 0.1 at prediction.
    const std::string split1 =
        "num_leaves=2\nnum_cat=0\nsplit_feature=1\nthreshold=0\ndecision_type=0\n"
        "left_child=-1\nright_child=-2\nleaf_value=-0.25 0.75\nshrinkage=0.1\n";
    const GbdtModel model = GbdtModel::parse(modelText({leafTree("0.5"), split1, leafTree("-1"), stump(0, "10"),
                                                        leafTree("0.125"), leafTree("0"), split1, leafTree("3")},
                                                       4, 2));
    ASSERT_TRUE(model.multiclass());
    EXPECT_EQ(model.numIterations(), 2);
    const std::vector<double> rows = {0, -1, 20, 1};
    // For row (0, -1), class 2 adds tree 2 and tree 6: -1 - 0.25 = -1.25. Class 3 adds tree 3,
    // where 0 <= 10 gives 1, and tree 7: 1 + 3 = 4. In row (20, 1) the same stump gives 2, so
    // class 3 scores 5. These sums are exact in binary and can be compared for equality.
    const std::vector<double> expected = {0.625, -0.25, -1.25, 4, 0.625, 0.75, -0.25, 5};
    EXPECT_EQ(raw(model, rows), expected);
    std::vector<double> proba(8);
    model.predictProba({rows.data(), 2, 2}, proba.data());
    for (int r = 0; r < 2; ++r) {
        double sum = 0;
        // Exponentials and the division round, so the probabilities are compared within a
        // tolerance, unlike the raw scores.
        for (int c = 0; c < 4; ++c) sum += std::exp(expected[size_t(4 * r + c)]);
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(proba[size_t(4 * r + c)], std::exp(expected[size_t(4 * r + c)]) / sum, 1e-15);
    }
    // The first iteration alone.
    EXPECT_EQ(raw(model, rows, {.iterations = 1}), (std::vector<double>{0.5, -0.25, -1, 1, 0.5, 0.75, -1, 2}));
}

TEST(GbdtModel, VersionsAndTrailingNulReadAlike) {
    const std::vector<std::string> trees = {stump(8, "0.5"), leafTree("0.25")};
    const std::vector<double> rows = {0.5, NaN, 1.0};
    // 0.5 equals the threshold and goes left, 1 + 0.25 = 1.25. NaN goes right because type 8 lacks
    // the default-left bit, and 1.0 is above the threshold: 2 + 0.25 = 2.25 for both.
    const std::vector<double> expected = {1.25, 2.25, 2.25};
    for (const char* version : {"v2", "v3", "v4"}) {
        EXPECT_EQ(raw(GbdtModel::parse(modelText(trees, 1, 1, version)), rows), expected) << version;
        // The NUL is added as a char; the string literal "\0" would append nothing, as it is read
        // as an empty C string.
        EXPECT_EQ(raw(GbdtModel::parse(modelText(trees, 1, 1, version) + '\0'), rows), expected) << version;
    }
}

TEST(GbdtModel, RefusesWrongUse) {
    const GbdtModel model = GbdtModel::parse(modelText({stump(0, "1")}, 1, 1));
    const double rows[2] = {0, 0};
    double out[4];
    EXPECT_FALSE(model.multiclass());
    // One row of one column fits this model, so the objective is what has to be refused. The
    // second call has the opposite setup: raw scores are available, but the matrix is one column
    // too wide. Both expect InvalidArgument, where a bad text gives RuntimeError.
    EXPECT_THROW_MSG(model.predictProba({rows, 1, 1}, out), InvalidArgument,
                     "tree model: the objective \"regression\" gives no probabilities");
    EXPECT_THROW_MSG(model.predictRaw({rows, 1, 2}, out), InvalidArgument,
                     "tree model: the matrix has 2 columns, the model reads 1");
}

// A categorical node over two words and a numerical one, a one-leaf tree.
const std::string VALID =
    modelText({"num_leaves=3\nnum_cat=1\nsplit_feature=1 0\nsplit_gain=4.5 1.25\nthreshold=0 2.5\ndecision_type=1 10\n"
               "left_child=1 -1\nright_child=-2 -3\nleaf_value=0.5 -0.5 0.25\nleaf_weight=3 4 5\nleaf_count=30 40 50\n"
               "internal_value=0 0.1\ninternal_weight=12 8\ninternal_count=120 80\ncat_boundaries=0 2\n"
               "cat_threshold=12 1\nis_linear=0\nshrinkage=0.05\n",
               leafTree("-0.125")},
              2, 2);

TEST(GbdtModel, WrittenTextReadsBackToTheSameBitsAndText) {
    const GbdtModel model = GbdtModel::parse(VALID);
    const std::string text = model.write();
    const GbdtModel again = GbdtModel::parse(text);
    // The comparison is between two written texts and not with VALID, which has no tree_sizes line
    // while the written text has one.
    EXPECT_EQ(again.write(), text);
    // Node 0 tests feature 1 against words 12 and 1, the categories 2, 3 and 32. Row (3, 32) goes
    // left to node 1, where 3 > 2.5 leads to leaf 2, 0.25. Row (NaN, 3) takes the default left
    // there, to 0.5. Rows (0.1, NaN) and (-1, 33) go right at the root, to -0.5. The second output
    // is the one-leaf tree's -0.125 each time.
    const std::vector<double> rows = {2.5, 2, 3, 32, NaN, 3, 0.1, NaN, -1, 33};
    EXPECT_EQ(raw(again, rows), raw(model, rows));
    EXPECT_EQ(raw(model, rows),
              (std::vector<double>{0.5, -0.125, 0.25, -0.125, 0.5, -0.125, -0.5, -0.125, -0.5, -0.125}));
    EXPECT_NE(text.find("\nparameters:\n[boosting: gbdt]\nend of parameters\n"), std::string::npos);
    EXPECT_NE(text.find("\nsplit_gain=4.5 1.25\n"), std::string::npos);
    EXPECT_NE(text.find("\nleaf_count=30 40 50\n"), std::string::npos);
    // The tree sizes are the byte lengths of the tree blocks.
    const size_t sizes = text.find("tree_sizes=");
    ASSERT_NE(sizes, std::string::npos);
    // The search includes the newline before "Tree=0", and the + 1 steps over it, so at is the
    // first byte of the block. From there the first size must land on "Tree=1" and both sizes
    // together on "end of trees", which means blank lines between blocks count as part of a block.
    size_t at = text.find("\nTree=0\n") + 1, first = 0, second = 0;
    ASSERT_EQ(sscanf(text.c_str() + sizes, "tree_sizes=%zu %zu", &first, &second), 2);
    EXPECT_EQ(text.compare(at + first, 7, "Tree=1\n"), 0);
    EXPECT_EQ(text.compare(at + first + second, 13, "end of trees\n"), 0);
}

TEST(GbdtModel, SeventeenDigitsKeepEveryBit) {
    GbdtModelSpec spec = GbdtModel::parse(VALID).spec();
    // Node 1 is the numerical node; the threshold of node 0 is a set index and stays as it is. 0.1
    // + 0.2 is 0.30000000000000004, which 15 digits would write as 0.3, a different double.
    spec.trees[0].threshold[1] = 0.1 + 0.2;
    // These are the double just above 1.0 / 3, a tiny negative number and the smallest positive
    // subnormal, which must not be flushed to zero or refused when read.
    spec.trees[0].leafValue = {std::nextafter(1.0 / 3, 1.0), -1e-300, 5e-324};
    const GbdtModel model(spec);
    const GbdtModel again = GbdtModel::parse(model.write());
    EXPECT_EQ(again.spec().trees[0].threshold[1], 0.1 + 0.2);
    EXPECT_EQ(again.spec().trees[0].leafValue, spec.trees[0].leafValue);
}

// from must occur in VALID, and its first occurrence is what gets replaced by to. message leaves
// out the "tree model: " prefix, which the test adds.
struct Malformed {
    const char* name;
    const char* from;
    const char* to;
    const char* message;
};

class MalformedText : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedText, IsRefused) {
    const Malformed& c = GetParam();
    std::string text = VALID;
    const size_t at = text.find(c.from);
    // Stops the case when an edit of VALID has removed the searched text; replace at npos would
    // throw an exception that has nothing to do with the parser.
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, strlen(c.from), c.to);
    EXPECT_THROW_MSG(GbdtModel::parse(text), RuntimeError, std::string("tree model: ") + c.message);
}

// Faults of the text are reported with a line, faults of a tree's structure with the tree's index.
// Of the children, "1 1" makes node 1 its own left child, "-2 -2" reaches leaf 1 from both nodes,
// and "-3 -1" turns the root's left side into leaf 2, so nothing leads to node 1. Decision type 14
// is 8 + 4 + 2, with both missing-type bits set, which names no type.
const Malformed MALFORMED[] = {
    {"NoTreeBlock", "feature_infos=none none\n", "feature_infos=none none\nend of trees\n",
     "no \"Tree=\" block at line 10"},
    {"NotATreeModel", "tree\n", "forest\n", "the text does not begin with \"tree\" at line 1"},
    {"NoEndOfTrees", "end of trees", "end of forest", "no \"end of trees\" line at line 50"},
    {"TreeOutOfOrder", "Tree=1", "Tree=2", "\"Tree=2\" where Tree=1 belongs at line 32"},
    {"SplitArrayShort", "split_feature=1 0", "split_feature=1", "split_feature holds 1 values for 3 leaves in tree 0"},
    {"LeafArrayLong", "leaf_value=0.5 -0.5 0.25", "leaf_value=0.5 -0.5 0.25 1",
     "leaf_value holds 4 values for 3 leaves in tree 0"},
    {"OptionalArrayShort", "leaf_count=30 40 50", "leaf_count=30 40",
     "leaf_count holds 2 values for 3 leaves in tree 0"},
    {"OneLeafTwoValues", "leaf_value=-0.125", "leaf_value=-0.125 0.5",
     "leaf_value holds 2 values for 1 leaves in tree 1"},
    {"NoLeaves", "num_leaves=1", "num_leaves=0", "num_leaves 0 in tree 1"},
    {"ChildOutsideTree", "left_child=1 -1", "left_child=2 -1", "left_child 2 of node 0 outside the tree in tree 0"},
    {"LeafOutsideTree", "right_child=-2 -3", "right_child=-2 -4", "right_child -4 of node 1 names no leaf in tree 0"},
    {"Cycle", "left_child=1 -1", "left_child=1 1", "a cycle through node 1 in tree 0"},
    {"LoopToRoot", "left_child=1 -1", "left_child=1 0", "a cycle through node 0 in tree 0"},
    {"LeafTwice", "right_child=-2 -3", "right_child=-2 -2", "leaf 1 reached twice in tree 0"},
    {"NodeNotReached", "left_child=1 -1", "left_child=-3 -1", "node 1 not reached in tree 0"},
    {"FeatureOutside", "split_feature=1 0", "split_feature=2 0",
     "split_feature 2 of node 0 outside the 2 features in tree 0"},
    {"MissingTypeThree", "decision_type=1 10", "decision_type=1 14", "decision_type 14 of node 1 in tree 0"},
    {"CatBoundariesNotIncreasing", "cat_boundaries=0 2", "cat_boundaries=2 2",
     "cat_boundaries not increasing in tree 0"},
    {"CatBoundariesBeyondWords", "cat_boundaries=0 2", "cat_boundaries=0 3",
     "cat_boundaries beyond cat_threshold (2 words) in tree 0"},
    {"CatBoundariesCount", "cat_boundaries=0 2", "cat_boundaries=0 1 2",
     "cat_boundaries holds 3 values for 1 categorical splits in tree 0"},
    {"CategoricalIndexOutside", "threshold=0 2.5", "threshold=1 2.5",
     "categorical threshold of node 0 names no cat_boundaries entry in tree 0"},
    {"NumClassZero", "num_class=2", "num_class=0", "num_class 0 at line 3"},
    {"MulticlassTreesPerIteration", "num_tree_per_iteration=2", "num_tree_per_iteration=1",
     "a multiclass model of 2 classes with 1 trees per iteration"},
    {"NotWholeIterations", "num_class=2\nnum_tree_per_iteration=2", "num_class=3\nnum_tree_per_iteration=3",
     "2 trees are no whole number of 3-tree iterations"},
    {"UnknownVersion", "version=v3", "version=v9", "version \"v9\" is not read at line 2"},
    {"NoMaxFeature", "max_feature_idx=1", "max_feature=1", "no max_feature_idx before the first tree at line 11"},
    {"FeatureNamesCount", "feature_names=Column_0 Column_1", "feature_names=Column_0",
     "1 feature names for 2 features at line 8"},
    {"NotANumber", "threshold=0 2.5", "threshold=0 2.5x", "\"2.5x\" is not a number at line 16"},
    {"IntegerWithFraction", "left_child=1 -1", "left_child=1.0 -1", "\"1.0\" is not a number at line 18"},
    {"NumberTooLarge", "leaf_count=30 40 50", "leaf_count=30 40 99999999999999999999",
     "\"99999999999999999999\" is not a number at line 22"},
    {"LinearTree", "is_linear=0", "is_linear=1", "linear trees are not read in tree 0"},
};

INSTANTIATE_TEST_SUITE_P(GbdtModel, MalformedText, ::testing::ValuesIn(MALFORMED),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GbdtModel, CorruptedBytesParseOrThrow) {
    const std::string valid = GbdtModel::parse(VALID).write();
    // The fixed seed makes each run try the same 1,000 corruptions, so a failure can be repeated.
    std::mt19937 rng(124);
    // The literal holds a NUL of its own before "xTn". The sizeof based length drops just the
    // terminating NUL, whereas strlen would stop at the inner one and lose the letters after it.
    const char alphabet[] = "0123456789-.e =\n\0xTn";
    int parsed = 0;
    for (int i = 0; i < 1000; ++i) {
        std::string text = valid;
        for (int k = 0, edits = 1 + int(rng() % 3); k < edits; ++k) {
            // One to three edits are made, each erasing at most 4 bytes, so a text of this length
            // cannot become empty and the modulo by its size stays defined.
            const size_t at = rng() % text.size();
            switch (rng() % 3) {
                case 0:
                    text[at] = alphabet[rng() % (sizeof alphabet - 1)];
                    break;
                case 1:
                    // erase cuts the count at the end of the text, so a position in the last bytes
                    // is allowed.
                    text.erase(at, 1 + rng() % 4);
                    break;
                default:
                    text.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]);
            }
        }
        // A RuntimeError is an accepted outcome. An exception that is not a RuntimeError leaves
        // the try block and fails the test.
        try {
            const GbdtModel model = GbdtModel::parse(text);
            ++parsed;
            // The buffers are sized from the parsed model, since an edit may have changed its
            // counts. The scores are not compared; the prediction must merely run on whatever tree
            // was accepted.
            const std::vector<double> rows(size_t(model.numFeatures()) * 3, 3.0);
            std::vector<double> out(size_t(model.numOutputs()) * 3);
            model.predictRaw({rows.data(), 3, model.numFeatures()}, out.data());
        } catch (const RuntimeError&) {
        }
    }
    // Some corruptions only touch numbers that any value fits.
    EXPECT_GT(parsed, 0);
}

}  // namespace
