// Model training: the hyper-parameter file and its checks, the tables a
// model trains with, GbdtTrainer's early stopping and refusals, and the
// sequence that trains both models into a file DNAModelApply loads.
#include <cmath>
#include <functional>
#include <map>

#include "algo/DriverContext.h"
#include "algo/model/ModelEnvelope.h"
#include "algo/vmodel/apply/DNAModelApply.h"
#include "algo/vmodel/apply/ModelBundle.h"
#include "algo/vmodel/features/RecordFeatures.h"
#include "algo/vmodel/gbdt/GbdtModel.h"
#include "algo/vmodel/gbdt/GbdtTestRows.h"
#include "algo/vmodel/train/GbdtTrainer.h"
#include "algo/vmodel/train/ModelTraining.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/reference/FAHandle.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

const char* const ALGO = "DNAModelTrain";

// ---- hyper-parameter file ---------------------------------------------------

struct LoadCase {
    const char* name;
    const char* json;
    // The maps hold JSON text and not parsed values, so an expected string includes its own
    // quotes.
    HyperParamMap snp, indel;
};

class HyperParamsLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(HyperParamsLoad, KeepsTheCompactTextOfEachValue) {
    const LoadCase& c = GetParam();
    testkit::TempDir dir;
    testkit::writeFile(dir.file("hp.json"), c.json);
    HyperParamMap snp, indel;
    // Both maps start empty, so the comparison below covers everything the loader puts in.
    loadHyperParams(ALGO, dir.file("hp.json"), snp, indel);
    EXPECT_EQ(snp, c.snp);
    EXPECT_EQ(indel, c.indel);
}

// A key at the top level goes to both maps and a section then overrides it for its own model:
// INDEL gets 800 trees although its section stands before the top-level 500. Only a number that is
// itself the value keeps its spelling; inside an array it is written anew, so 2.50 becomes 2.5.
const LoadCase LOAD_CASES[] = {
    {"EmptyObject", "{}", {}, {}},
    {"SectionsOverrideTheTopLevel",
     R"({"INDEL": {"num_trees": 800}, "num_trees": 500, "learning_rate": 0.05, "SNP": {"seed": 7}})",
     {{"num_trees", "500"}, {"learning_rate", "0.05"}, {"seed", "7"}},
     {{"num_trees", "800"}, {"learning_rate", "0.05"}}},
    // Numbers keep the text they were written with; strings their quotes.
    {"TextsAsWritten",
     R"({"num_trees": 1e3, "boosting": "gbdt", "x": [1, 2.50], "y": {"a": null}, "f": -0.0})",
     {{"num_trees", "1e3"}, {"boosting", "\"gbdt\""}, {"x", "[1,2.5]"}, {"y", "{\"a\":null}"}, {"f", "-0.0"}},
     {{"num_trees", "1e3"}, {"boosting", "\"gbdt\""}, {"x", "[1,2.5]"}, {"y", "{\"a\":null}"}, {"f", "-0.0"}}},
    {"NullSectionIsEmpty", R"({"SNP": null, "INDEL": {"seed": 1.5E2}})", {}, {{"seed", "1.5E2"}}},
};
INSTANTIATE_TEST_SUITE_P(ModelTraining, HyperParamsLoad, ::testing::ValuesIn(LOAD_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A file (or none) and what loading, then checking the SNP map and then the
// INDEL map, throws and writes to standard error.
struct HyperParamFailure {
    const char* name;
    const char* json;  // null: no file at "{path}"
    bool runtime;      // RuntimeError (loading), else InvalidArgument (checking)
    // Null when nothing may be thrown. The text may contain "{path}", which the test replaces only
    // for loading failures.
    const char* message;
    const char* errorLines;
};

class HyperParamsRefuse : public ::testing::TestWithParam<HyperParamFailure> {};

// The search restarts from the beginning after each replacement, so `path` must not itself contain
// "{path}". The 6 is the length of that placeholder.
std::string replacePath(std::string text, const std::string& path) {
    for (size_t at; (at = text.find("{path}")) != std::string::npos;) text.replace(at, 6, path);
    return text;
}

TEST_P(HyperParamsRefuse, WithTheExactTexts) {
    const HyperParamFailure& c = GetParam();
    testkit::TempDir dir;
    // NoOption loads from an empty path, which is why its expected message has two spaces in a
    // row. Its `json` is null, so no file is written under that empty name.
    const std::string path = std::string(c.name) == "NoOption" ? "" : dir.file("hp.json");
    if (c.json) testkit::writeFile(path, c.json);
    // The order matters for the expected output: loading comes first, and a failure in the SNP map
    // throws before the INDEL map is looked at.
    auto run = [&] {
        HyperParamMap snp, indel;
        loadHyperParams(ALGO, path, snp, indel);
        checkHyperParams(ALGO, snp);
        checkHyperParams(ALGO, indel);
    };
    ::testing::internal::CaptureStderr();
    // Standard error is compared after all three branches, so an accepted file must also write
    // nothing there.
    if (!c.message) {
        EXPECT_NO_THROW(run());
    } else if (c.runtime) {
        EXPECT_THROW_MSG(run(), RuntimeError, replacePath(c.message, path));
    } else {
        EXPECT_THROW_MSG(run(), InvalidArgument, c.message);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.errorLines);
}

// The exception text is the same for every rejected value; the entries at fault are named only in
// the lines on standard error.
const char* const DOUBLE_CHECK = "DNAModelTrain: Please double check the hyperparameters defined in json file";

const HyperParamFailure HYPER_PARAM_FAILURES[] = {
    {"Unreadable", nullptr, true, "DNAModelTrain: Hyper parameter file {path} is not readable", ""},
    {"NoOption", nullptr, true, "DNAModelTrain: Hyper parameter file  is not readable", ""},
    {"NotJson", "{\"num_trees\": }", true,
     "DNAModelTrain: Failed to parse hyper parameter file {path}: [json.exception.parse_error.101] parse error at "
     "line 1, column 15: syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal",
     ""},
    {"SectionNotAnObject", R"({"SNP": [1]})", true,
     "[json.exception.type_error.303] incompatible ReferenceType for get_ref, actual type is array", ""},
    // Map order, then the failure; the INDEL map is not examined.
    {"TwoBadSnpEntries", R"({"SNP": {"num_trees": 0, "learning_rate": 0}, "INDEL": {"num_leaves": 0}})", false,
     DOUBLE_CHECK, "DNAModelTrain: Invalid learning_rate value 0\nDNAModelTrain: Invalid num_trees value 0\n"},
    {"BadIndelEntry", R"({"INDEL": {"num_leaves": 0}})", false, DOUBLE_CHECK,
     "DNAModelTrain: Invalid num_leaves value 0\n"},
    {"RateAboveOne", R"({"learning_rate": 1.5})", false, DOUBLE_CHECK,
     "DNAModelTrain: Invalid learning_rate value 1.5\n"},
    {"FractionZero", R"({"SNP": {"feature_fraction": 0.0, "bagging_fraction": 1.01}})", false, DOUBLE_CHECK,
     "DNAModelTrain: Invalid bagging_fraction value 1.01\nDNAModelTrain: Invalid feature_fraction value 0.0\n"},
    {"StringNumber", R"({"SNP": {"num_trees": "500"}})", false, DOUBLE_CHECK,
     "DNAModelTrain: Invalid num_trees value \"500\"\n"},
    // 0.5e3 reads as 0, so the integer reader sees the text, not the value.
    {"LeadingNumberOnly", R"({"SNP": {"num_leaves": 0.5e3, "early_stopping_round": -3}})", false, DOUBLE_CHECK,
     "DNAModelTrain: Invalid early_stopping_round value -3\nDNAModelTrain: Invalid num_leaves value 0.5e3\n"},
    // The bounds the trainer needs: it fails on these only after the whole
    // traversal.
    {"TrainerBounds",
     R"({"SNP": {"num_leaves": 1, "seed": "x", "num_trees": 100001}, "INDEL": {"num_leaves": 131073}})", false,
     DOUBLE_CHECK,
     "DNAModelTrain: Invalid num_leaves value 1\nDNAModelTrain: Invalid num_trees value 100001\nDNAModelTrain: Invalid "
     "seed value \"x\"\n"},
    {"LeavesAboveTheTrainers", R"({"INDEL": {"num_leaves": 131073}})", false, DOUBLE_CHECK,
     "DNAModelTrain: Invalid num_leaves value 131073\n"},
    // The booster reads its keys whole, where the round counts take their
    // leading number.
    {"BoosterKeysWhole", R"({"num_leaves": 21.0, "bagging_freq": 5.5})", false, DOUBLE_CHECK,
     "DNAModelTrain: Invalid bagging_freq value 5.5\nDNAModelTrain: Invalid num_leaves value 21.0\n"},
    {"Accepted",
     R"({"learning_rate": 1, "bagging_freq": 0, "num_trees": 1e3, "max_depth": "deep", "num_leaves": 131072,
         "bagging_fraction": 1e-9, "seed": -5})",
     false, nullptr, ""},
};
INSTANTIATE_TEST_SUITE_P(ModelTraining, HyperParamsRefuse, ::testing::ValuesIn(HYPER_PARAM_FAILURES),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the tables a model trains with ----------------------------------------

TEST(ModelTraining, TablesMergeBuiltInsOverridesAndTheSettableKeys) {
    // The thread count is the only argument and ends up as text in num_threads, like the other
    // values of the table.
    const GbdtTrainingParams booster = boosterTable(8);
    EXPECT_EQ(booster.size(), 20u);
    EXPECT_EQ(booster.at("num_threads"), "8");
    GbdtTrainingParams dataset = datasetTable();
    // Flags become the indices of the columns that are set: {0, 1, 0, 1} gives "1,3", and no flag
    // at all gives an empty text.
    dataset["categorical_feature"] = categoricalIndices({0, 1, 0, 1});
    EXPECT_EQ(dataset.at("categorical_feature"), "1,3");
    EXPECT_EQ(categoricalIndices({0, 0}), "");

    // An empty file leaves every built-in value.
    const GbdtTrainingParams plain = modelTable(booster, dataset, nullptr, {});
    // The 20 booster keys and the 6 dataset keys, categorical_feature included, share one key,
    // which leaves 25.
    EXPECT_EQ(plain.size(), 25u);  // verbosity is in both built-in tables
    EXPECT_EQ(plain.at("num_trees"), "10000");
    EXPECT_EQ(plain.at("two_round"), "true");

    // Only num_trees and seed of this map may be set from the file. The other three are here to
    // show that they are ignored.
    const HyperParamMap snp = {
        {"num_trees", "500"}, {"max_depth", "3"}, {"reg_alpha", "9"}, {"seed", "7"}, {"min_data_in_leaf", "1"}};
    const HyperParamMap indel = {{"num_trees", "800"}, {"max_depth", "3"}};
    const GbdtTrainingParams snpTable = modelTable(booster, dataset, nullptr, snp);
    // The file asks for a max_depth of 3 in both maps and neither model takes it: SNP keeps the
    // built-in -1 and INDEL gets 7 from its overrides. num_trees can be set, so there the value
    // from the file wins.
    const GbdtTrainingParams indelTable = modelTable(booster, dataset, &indelOverrides(), indel);
    EXPECT_EQ(snpTable.at("num_trees"), "500");
    EXPECT_EQ(indelTable.at("num_trees"), "800");
    EXPECT_EQ(snpTable.at("seed"), "7");
    // Keys outside the eight change nothing.
    EXPECT_EQ(snpTable.at("max_depth"), "-1");
    EXPECT_EQ(snpTable.at("reg_alpha"), "0.5");
    EXPECT_EQ(snpTable.at("min_data_in_leaf"), "20");
    EXPECT_EQ(indelTable.at("max_depth"), "7");
    EXPECT_EQ(indelTable.at("min_child_weight"), "1");
    EXPECT_EQ(indelTable.at("reg_alpha"), "1.3");
    EXPECT_EQ(indelTable.at("reg_lambda"), "3");
    // Each pair is followed by a space, the last one too.
    EXPECT_EQ(parameterText({{"a", "1"}, {"b", "x"}}), "a=1 b=x ");
}

// ---- early stopping on scripted metrics --------------------------------------

struct StoppingCase {
    const char* name;
    // The number of iterations a metric may go without improvement; 0 turns the rule off.
    int32_t round;
    std::vector<std::string> names;
    std::function<std::vector<double>(int32_t)> values;  // of iteration r
    int32_t stopsAfter;                                  // -1: not within 1000 iterations
    // One entry for each metric, in the order of `names`.
    std::vector<int32_t> bestIterations;
};

class EarlyStopping : public ::testing::TestWithParam<StoppingCase> {};

// The scores are handed over as a callback, so the test can count how often the rule asks for
// them.
TEST_P(EarlyStopping, StopsWhereTheFirstStalledMetricSays) {
    const StoppingCase& c = GetParam();
    GbdtEarlyStopping rule(c.round, c.names);
    int32_t evaluations = 0, stopped = -1;
    for (int32_t r = 0; r < 1000 && stopped < 0; ++r)
        if (rule.check(r, [&] {
                ++evaluations;
                return c.values(r);
            }))
            stopped = r;
    EXPECT_EQ(stopped, c.stopsAfter);
    EXPECT_EQ(rule.bestIterations, c.bestIterations);
    // Iterations count from 0, so stopping at r takes r + 1 evaluations: a stop at 334 means 335.
    // With a round of 0 the callback must not run at all, which spares the cost of evaluating.
    EXPECT_EQ(evaluations, c.round > 0 ? (stopped < 0 ? 1000 : stopped + 1) : 0);
}

// The order matters: the rule goes through the metrics in this order, and the trainer is expected
// to list its own in the same one.
const std::vector<std::string> BOTH = {"multi_logloss", "multi_error"};

// A metric stalls once the current iteration lies a full round past its best one. With a constant
// 0.5 and a round of 3, the best stays at 0 and the rule stops at 3, since an equal score does not
// count as better.
const StoppingCase STOPPING_CASES[] = {
    {"EqualScoreIsNoImprovement", 3, {"multi_logloss"}, [](int32_t) { return std::vector<double>{0.5}; }, 3, {0}},
    // The loss last improves at 234, the error keeps improving every 50.
    {"LossDecidesAfterItsRound",
     100,
     BOTH,
     [](int32_t r) {
         // r / 50 is an integer division, so the error falls only at 50, 100 and so on. Its last
         // fall before the stop at 334 is at 300, which is why 300 is its best iteration.
         return std::vector<double>{r <= 234 ? 1.0 - 0.001 * r : 0.9, 0.5 - 0.001 * (r / 50)};
     },
     334,
     {234, 300}},
    // The error stalls first (best at 10); the loss, still improving, is
    // not examined in the stopping iteration.
    {"FirstStalledMetricDecides",
     5,
     {"multi_error", "multi_logloss"},
     [](int32_t r) {
         // The stop comes at 10 + 5 = 15. The loss is second in the list and is skipped in that
         // iteration, so its best remains 14.
         return std::vector<double>{r <= 10 ? 1.0 - 0.01 * r : 0.95, 1.0 - 0.01 * r};
     },
     15,
     {10, 14}},
    // The second metric stalls first and decides.
    {"SecondMetricStallsFirst",
     5,
     BOTH,
     [](int32_t r) {
         // With the order reversed, the loss is examined first at 15 and records 15 as its best
         // before the stalled error ends the run.
         return std::vector<double>{1.0 - 0.01 * r, r <= 10 ? 1.0 - 0.01 * r : 0.95};
     },
     15,
     {15, 10}},
    {"ZeroRoundEvaluatesNothing",
     0,
     BOTH,
     [](int32_t) {
         return std::vector<double>{0.5, 0.5};
     },
     -1,
     {0, 0}},
};
INSTANTIATE_TEST_SUITE_P(ModelTraining, EarlyStopping, ::testing::ValuesIn(STOPPING_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ModelTraining, UnknownMetricHasNoDirection) {
    // Construction accepts the unknown name; the refusal comes from the first call of check, so a
    // wrong metric name shows up only once training evaluates.
    GbdtEarlyStopping rule(5, {"multi_logloss", "auc"});
    EXPECT_THROW_MSG(rule.check(0,
                                [] {
                                    return std::vector<double>{0.5, 0.5};
                                }),
                     RuntimeError, "Model Training: Evaluation metrics do not exist.");
}

// ---- GbdtTrainer refusals ----------------------------------------------------

// The six files of a tiny model type: four classes, one feature.
struct TrainerFailure {
    const char* name;
    const char* trainRows;
    const char* trainWeights;  // null: no file
    const char* validRows;
    const char* validWeights;
    const char* testRows;
    // Null and empty differ: without a file the trainer refuses, while an empty file means that
    // there is no test set.
    const char* testWeights;
    const char* dropKey;  // removed from the table
    const char* message;  // null: the trainer is built
};

class TrainerRefuses : public ::testing::TestWithParam<TrainerFailure> {};

// The label comes first in each row, followed by the single feature. The labels 0 to 3 cover all
// four classes, and the six rows match the six weights below.
const char* const ROWS = "0,1\n1,2\n2,3\n3,4\n0,5\n1,6\n";
const char* const WEIGHTS = "1\n1\n2\n1\n1\n1\n";

TEST_P(TrainerRefuses, WithTheStepsText) {
    const TrainerFailure& c = GetParam();
    testkit::TempDir dir;
    const GbdtTrainerFiles files{dir.file("t"),        dir.file("t.weight"), dir.file("v"),
                                 dir.file("v.weight"), dir.file("s"),        dir.file("s.weight")};
    // The two arrays run in parallel: entry i of one is written to entry i of the other, so a
    // change of order must be made in both.
    const char* const contents[] = {c.trainRows,    c.trainWeights, c.validRows,
                                    c.validWeights, c.testRows,     c.testWeights};
    const std::string* const paths[] = {&files.trainRows,    &files.trainWeights, &files.validRows,
                                        &files.validWeights, &files.testRows,     &files.testWeights};
    for (size_t i = 0; i < 6; ++i)
        if (contents[i]) testkit::writeFile(*paths[i], contents[i]);
    GbdtTrainingParams table = modelTable(boosterTable(1), datasetTable(), nullptr, {});
    // The built-in minimum is 20 rows in a leaf, which a set of six rows can never reach.
    table["min_data_in_leaf"] = "1";
    // The key is removed last, after the built-in tables have been merged, since merging would put
    // it back.
    if (c.dropKey) table.erase(c.dropKey);
    if (!c.message) {
        GbdtTrainer trainer(table, datasetTable(), files, nullptr);
        EXPECT_FALSE(trainer.hasTest());
        EXPECT_EQ(trainer.numClasses(), 4);
        EXPECT_EQ(trainer.evalNames(), BOTH);
        return;
    }
    // The constructor alone must throw; train() is not called, so each refusal comes before the
    // first iteration.
    EXPECT_THROW_MSG({ GbdtTrainer trainer(table, datasetTable(), files, nullptr); }, RuntimeError, c.message);
}

// The message names the step that failed, not the cause. Labels 4, 7 and 9 lie outside the classes
// 0 to 3 and are refused when the set is attached, while bad rows are refused at import. In
// WeightsEndAtAnEmptyLine the file lists six weights, but only the three before the gap are read,
// too few for six rows.
const TrainerFailure TRAINER_FAILURES[] = {
    {"NoNumTrees", ROWS, WEIGHTS, ROWS, WEIGHTS, ROWS, "", "num_trees", "Model Training: Hyperparameters are missing"},
    {"NoStoppingRound", ROWS, WEIGHTS, ROWS, WEIGHTS, ROWS, "", "early_stopping_round",
     "Model Training: Hyperparameters are missing"},
    {"NoTrainingWeights", ROWS, nullptr, ROWS, WEIGHTS, ROWS, "", nullptr, "Model Training: Error loading weights"},
    {"NoTestWeights", ROWS, WEIGHTS, ROWS, WEIGHTS, ROWS, nullptr, nullptr, "Model Training: Error loading weights"},
    {"UnreadableTrainingRow", "0,1\n1,x\n", "1\n1\n", ROWS, WEIGHTS, ROWS, "", nullptr,
     "Model Training: Import training data."},
    {"NoTrainingRows", nullptr, WEIGHTS, ROWS, WEIGHTS, ROWS, "", nullptr, "Model Training: Import training data."},
    {"TrainingWeightCount", ROWS, "1\n1\n", ROWS, WEIGHTS, ROWS, "", nullptr,
     "Model Training: Setting weights for training"},
    // Weights end at the first empty line.
    {"WeightsEndAtAnEmptyLine", ROWS, "1\n1\n1\n\n1\n1\n1\n", ROWS, WEIGHTS, ROWS, "", nullptr,
     "Model Training: Setting weights for training"},
    {"ValidationColumns", ROWS, WEIGHTS, "0,1,2\n", "1\n", ROWS, "", nullptr,
     "Model Training: Import validation data."},
    {"ValidationWeightCount", ROWS, WEIGHTS, ROWS, "1\n", ROWS, "", nullptr,
     "Model Training: Setting weights for validation data"},
    {"TrainingLabelOutsideClasses", "0,1\n4,2\n", "1\n1\n", ROWS, WEIGHTS, ROWS, "", nullptr,
     "Model Training: Model Initialization."},
    {"ValidationLabelOutsideClasses", ROWS, WEIGHTS, "1,1\n7,2\n", "1\n1\n", ROWS, "", nullptr,
     "Model Training: Add validation data."},
    {"UnreadableTestRow", ROWS, WEIGHTS, ROWS, WEIGHTS, "0,nope\n", "1\n", nullptr,
     "Model Training: Import testing data."},
    {"TestWeightCount", ROWS, WEIGHTS, ROWS, WEIGHTS, ROWS, "1\n1\n", nullptr,
     "Model Training: Setting weights for testing"},
    {"TestLabelOutsideClasses", ROWS, WEIGHTS, ROWS, WEIGHTS, "9,1\n", "1\n", nullptr,
     "Model Training: Add testing data."},
    // Without test weights the test rows are never read.
    {"NoTestSet", ROWS, WEIGHTS, ROWS, WEIGHTS, "not rows", "", nullptr, nullptr},
};
INSTANTIATE_TEST_SUITE_P(ModelTraining, TrainerRefuses, ::testing::ValuesIn(TRAINER_FAILURES),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- training on generated matrices ------------------------------------------

// make_matrix.py's six files of each type (2,000 training rows), made once.
class GeneratedMatrices : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* source = getenv("VARIANT_SOURCE_DIR");
        // Leaving early keeps `dir_` null, and SetUp then turns that into a failure of each test,
        // so a missing tool cannot pass unnoticed.
        if (!source || !testkit::haveTool(testkit::PYTHON)) return;
        dir_ = new testkit::TempDir;
        for (const char* kind : {"SNP", "INDEL"}) {
            const std::string command = std::string("/usr/bin/python3 ") + source +
                                        "/variant/test/algo/vmodel/make_matrix.py --seed 3 --rows 2000 --kind " + kind +
                                        " " + dir_->file("m");
            const testkit::CommandResult r = testkit::runCommand(command);
            ASSERT_EQ(r.status, 0);
            // The first line of the generator's output lists the categorical columns. The second
            // pass overwrites the first, so the INDEL run's list is the one that stays and is used
            // for both kinds.
            categorical_ = r.output.substr(0, r.output.find('\n'));
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp makes the framework skip the test body, which would otherwise
        // use the null `dir_`.
        if (!dir_) FAIL() << "needs VARIANT_SOURCE_DIR and /usr/bin/python3";
    }

    // The order is fixed, rows before weights for training, validation and test: trainerFiles
    // copies the names by position, and the relabelling test picks them by index.
    static MatrixFileNames files(const std::string& kind) {
        const std::string base = dir_->file("m." + kind + ".");
        return {base + "train",        base + "train.weight", base + "valid",
                base + "valid.weight", base + "test",         base + "test.weight"};
    }
    static GbdtTrainerFiles trainerFiles(const std::string& kind) {
        const MatrixFileNames f = files(kind);
        return {f[0], f[1], f[2], f[3], f[4], f[5]};
    }
    // Flags of `features` columns, 1 at the generator's categorical columns.
    static std::vector<int32_t> flags(size_t features) {
        std::vector<int32_t> out(features, 0);
        // atoi stops at the comma and the search then moves past it: "1,3" sets column 1 at offset
        // 0 and column 3 at offset 2. The break after the last number is essential, because npos +
        // 1 wraps to 0 and would start the list again. Each index must be below `features`.
        for (size_t at = 0; at < categorical_.size(); at = categorical_.find(',', at) + 1) {
            out[size_t(atoi(categorical_.c_str() + at))] = 1;
            if (categorical_.find(',', at) == std::string::npos) break;
        }
        return out;
    }
    static ModelTrainingInputs inputs(const HyperParamMap& hyperParams, const std::string& output, thread_coop* pool) {
        ModelTrainingInputs in;
        in.algo = ALGO;
        // 71 and 79 are the column counts of the two kinds and must agree with the generated files
        // and with the feature lists the first test checks.
        in.snpCategorical = flags(71);
        in.indelCategorical = flags(79);
        in.snpHyperParams = in.indelHyperParams = hyperParams;
        in.snpFiles = files("SNP");
        in.indelFiles = files("INDEL");
        in.outputPath = output;
        in.pool = pool;
        return in;
    }
    // The SNP table with `hyperParams`, one thread.
    static GbdtTrainingParams snpTable(const HyperParamMap& hyperParams) {
        GbdtTrainingParams dataset = datasetTable();
        // The categorical list goes into the table as text, just as the generator printed it,
        // without passing through flags.
        dataset["categorical_feature"] = categorical_;
        return modelTable(boosterTable(1), dataset, nullptr, hyperParams);
    }
    static GbdtTrainingParams snpDataset() {
        GbdtTrainingParams dataset = datasetTable();
        dataset["categorical_feature"] = categorical_;
        return dataset;
    }

    static testkit::TempDir* dir_;
    static std::string categorical_;
};
testkit::TempDir* GeneratedMatrices::dir_ = nullptr;
std::string GeneratedMatrices::categorical_;

// The model file's bundle and its two model texts.
ModelBundle readBundle(const std::string& path) {
    std::string header, json;
    EXPECT_TRUE(readModelEnvelope(path, header, json));
    // The `true` demands both model texts, which is why callers may dereference them without a
    // further check.
    return parseModelBundle(ALGO, path, json, true, ", ");
}

// The INDEL model's 79 columns: every column of an INDEL record.
std::vector<std::string> indelColumns() {
    RecordFeatures record;
    // The kind has to be set before the row is assembled, and the names are read only afterwards.
    record.kind = 1;
    assembleFeatureRow(record);
    return record.names();
}

TEST_F(GeneratedMatrices, TrainsBothModelsIntoAFileDNAModelApplyLoads) {
    testkit::TempDir dir;
    testkit::writeFile(dir.file("hp.json"), R"({"num_trees": 300, "early_stopping_round": 30})");
    HyperParamMap snpHyper, indelHyper;
    loadHyperParams(ALGO, dir.file("hp.json"), snpHyper, indelHyper);
    checkHyperParams(ALGO, snpHyper);
    ModelBundle bundle;
    bundle.modelId = "";
    bundle.algoName = "Helicaro";
    bundle.algoParam = "";
    bundle.snpFeatures = defaultFeatureNames(0);
    bundle.indelFeatures = indelColumns();
    // Feature names and matrix columns are produced separately, so equal counts are checked before
    // any training time is spent.
    ASSERT_EQ(bundle.snpFeatures->size(), 71u);
    ASSERT_EQ(bundle.indelFeatures->size(), 79u);
    ModelTrainingInputs in = inputs(snpHyper, dir.file("out.model"), nullptr);
    // inputs() gave both models the SNP map; the INDEL map from the file takes its place here.
    in.indelHyperParams = indelHyper;
    trainModels(in, bundle);

    const ModelBundle saved = readBundle(dir.file("out.model"));
    EXPECT_EQ(saved.snpFeatures, bundle.snpFeatures);
    for (const std::string* text : {&*saved.snpModel, &*saved.indelModel}) {
        ASSERT_GE(text->size(), 2u);
        // The saved text ends in exactly one zero byte: the last character is one and the
        // character before it is not. The size check above keeps the second index in range.
        EXPECT_EQ(text->back(), '\0');
        EXPECT_NE((*text)[text->size() - 2], '\0');
        const GbdtModel model = GbdtModel::parse(*text);
        EXPECT_EQ(model.spec().numClass, 4);
        // Early stopping may end anywhere up to num_trees, so only the bounds are fixed, not the
        // exact count.
        EXPECT_GE(model.numIterations(), 1);
        EXPECT_LE(model.numIterations(), 300);
        EXPECT_NE(text->find("[categorical_feature: " + categorical_ + "]"), std::string::npos);
    }
    // The INDEL model keeps its own overrides.
    EXPECT_NE(saved.snpModel->find("[max_depth: -1]"), std::string::npos);
    EXPECT_NE(saved.indelModel->find("[max_depth: 7]"), std::string::npos);
    EXPECT_NE(saved.indelModel->find("[reg_lambda: 3]"), std::string::npos);

    // DNAModelApply takes the file.
    testkit::writeFasta(dir.file("ref.fa"), {{"c1", testkit::seededBases(3, 2000)}});
    testkit::writeFile(dir.file("in.vcf"),
                       "##fileformat=VCFv4.2\n##contig=<ID=c1,length=2000>\n"
                       "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\n"
                       "c1\t100\t.\tA\tC\t50\tPASS\t.\tGT\t0/1\n");
    if (!testkit::haveTool("bgzip") || !testkit::haveTool("tabix")) FAIL() << "bgzip and tabix are needed";
    // tabix needs block-compressed input, so bgzip runs first; it replaces in.vcf with the
    // in.vcf.gz named on the command line below.
    ASSERT_EQ(testkit::runCommand("cd " + dir.path() + " && bgzip in.vcf && tabix -p vcf in.vcf.gz").status, 0);
    FAHandle reference(dir.file("ref.fa"));
    DriverContext context;
    context.reference = &reference;
    // `words` owns the characters that `argv` points into, so it must neither change nor go out of
    // scope while `apply` uses them.
    std::vector<std::string> words{"DNAModelApply",    "-m", dir.file("out.model"), "-v", dir.file("in.vcf.gz"),
                                   dir.file("out.vcf")};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The count comes from `words`, because `argv` has one more entry, the closing null pointer.
    DNAModelApply apply(&context, int(words.size()), argv.data());
    // ASSERT and not EXPECT: after a failed init the next line could not rely on a loaded model.
    ASSERT_NO_THROW(apply.init());
    EXPECT_EQ(apply.modelData.snpModel->numIterations(), GbdtModel::parse(*saved.snpModel).numIterations());
    apply.finish();
}

// {multi_logloss, multi_error} of the first `n` iterations of `model` on `rows`.
std::vector<double> validationMetrics(const GbdtModel& model, int32_t n, const GbdtTestRows& rows,
                                      const std::vector<float>& weights) {
    // Four class probabilities for each row, one row after another.
    std::vector<double> p(size_t(rows.rows) * 4);
    GbdtPredictOptions options;
    options.iterations = n;
    model.predictProba(rows.matrix(), p.data(), options);
    return testMetrics(p, rows, weights);
}

// The text of trees [0, trees) of a model text.
std::string treeBlocks(const std::string& text, int32_t trees) {
    // Trees are numbered from 0, so the block ends where tree number `trees` begins. The line
    // break in the search text keeps "Tree=4" from matching "Tree=40". A model with exactly
    // `trees` trees has no such line, and its block runs up to "end of trees".
    const size_t begin = text.find("Tree=0\n");
    const size_t end = text.find("Tree=" + std::to_string(trees) + "\n");
    return text.substr(begin, end == std::string::npos ? text.find("end of trees") - begin : end - begin);
}

TEST_F(GeneratedMatrices, EarlyStoppingKeepsTheDecidingMetricsBestIteration) {
    // A learning rate of 0.3 on noisy labels: the validation loss turns up
    // within a few dozen iterations.
    const GbdtTrainingParams dataset = snpDataset();
    const GbdtTrainingParams stopping =
        snpTable({{"learning_rate", "0.3"}, {"num_trees", "1000"}, {"early_stopping_round", "30"}});
    GbdtTrainer early(stopping, dataset, trainerFiles("SNP"), nullptr);
    early.train();
    // The trainer drops the iterations after the best one, so k is the index of the best iteration
    // plus one.
    const int32_t k = early.numIterations();
    ASSERT_GT(k, 1);
    ASSERT_LT(k, 300);
    // A stop by the rule does not count as finished; the flag is true only in the test with a
    // single label.
    EXPECT_FALSE(early.finished());
    const std::string stopped = early.modelText();

    // The same training with the rule turned off. The best iteration is k - 1, so the rule fired
    // at k - 1 + 30 = k + 29, which is after k + 30 iterations. This run therefore repeats
    // everything the first one trained before it dropped the tail.
    const GbdtTrainingParams plain =
        snpTable({{"learning_rate", "0.3"}, {"num_trees", std::to_string(k + 30)}, {"early_stopping_round", "0"}});
    GbdtTrainer full(plain, dataset, trainerFiles("SNP"), nullptr);
    full.train();
    ASSERT_EQ(full.numIterations(), k + 30);
    const std::string whole = full.modelText();
    // Each iteration adds one tree for each of the four classes, so k iterations are 4 * k trees.
    // Equal texts show that stopping only cuts the tail and leaves the kept trees untouched.
    EXPECT_EQ(treeBlocks(stopped, 4 * k), treeBlocks(whole, 4 * k));

    const GbdtModel model = GbdtModel::parse(whole);
    const GbdtTestRows valid = readTestRows(trainerFiles("SNP").validRows);
    const std::vector<float> weights = readTestWeights(trainerFiles("SNP").validWeights);
    std::vector<std::vector<double>> metrics;
    // Entry n - 1 holds the metrics of a model cut to its first n iterations, so metrics[k - 1]
    // belongs to the model that was kept.
    for (int32_t n = 1; n <= k + 30; ++n) metrics.push_back(validationMetrics(model, n, valid, weights));
    // Some metric is strictly best at iteration k - 1 over all before it and
    // none of the 30 after it is strictly better.
    bool decided = false;
    for (size_t m = 0; m < 2; ++m) {
        bool best = true;
        // Strictly smaller than everything before, but later values may be equal, because a tie
        // does not move the best iteration.
        for (int32_t r = 0; r < k - 1; ++r) best = best && metrics[size_t(k - 1)][m] < metrics[size_t(r)][m];
        for (int32_t r = k; r < k + 30; ++r) best = best && metrics[size_t(r)][m] >= metrics[size_t(k - 1)][m];
        decided = decided || best;
    }
    EXPECT_TRUE(decided);
    // No metric stalled for 30 iterations before then.
    for (size_t m = 0; m < 2; ++m) {
        // Infinity makes the first iteration an improvement whatever its value.
        double best = INFINITY;
        int32_t at = 0;
        // The last iteration examined is k + 28, one before the stop. The deciding metric, best at
        // k - 1, is then 29 iterations behind, just under the limit.
        for (int32_t r = 0; r < k + 29; ++r) {
            if (metrics[size_t(r)][m] < best) {
                best = metrics[size_t(r)][m];
                at = r;
            }
            EXPECT_LT(r - at, 30) << "metric " << m << " stalled by iteration " << r;
        }
    }
}

TEST_F(GeneratedMatrices, NumTreesBoundsTheIterations) {
    // A round of 1000 cannot run out within 50 iterations, so num_trees alone ends this training.
    GbdtTrainer trainer(snpTable({{"num_trees", "50"}, {"early_stopping_round", "1000"}, {"learning_rate", "0.1"}}),
                        snpDataset(), trainerFiles("SNP"), nullptr);
    trainer.train();
    EXPECT_EQ(trainer.numIterations(), 50);
    // Reaching num_trees is not reported as finished either.
    EXPECT_FALSE(trainer.finished());
    // The leading integer of 1e3 is 1.
    GbdtTrainer one(snpTable({{"num_trees", "1e3"}}), snpDataset(), trainerFiles("SNP"), nullptr);
    one.train();
    EXPECT_EQ(one.numIterations(), 1);
}

TEST_F(GeneratedMatrices, OneLabelFinishesAtTheFirstIterationWithoutEvaluation) {
    testkit::TempDir dir;
    // Every row of the training and validation sets relabelled 2.
    MatrixFileNames names = files("SNP");
    // Entries 0 and 2 are the training and validation rows; weights and test rows keep their
    // original files.
    for (size_t i : {0, 2}) {
        std::string text = testkit::readFile(names[i]);
        // Only the first character of each line is replaced, which works because the labels 0 to 3
        // are single digits. The text has to end in a line break: then the last step lands on
        // text.size() and ends the loop.
        for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) text[at] = '2';
        names[i] = dir.file(std::to_string(i));
        testkit::writeFile(names[i], text);
    }
    GbdtTrainer trainer(snpTable({{"num_trees", "50"}, {"early_stopping_round", "5"}}), snpDataset(),
                        {names[0], names[1], names[2], names[3], names[4], names[5]}, nullptr);
    EXPECT_TRUE(trainer.hasTest());
    trainer.train();
    EXPECT_TRUE(trainer.finished());
    // No iteration is kept, although 50 were allowed.
    EXPECT_EQ(trainer.numIterations(), 0);
    // The scores still have their starting value, which shows that the stopping rule never
    // evaluated a metric.
    for (double score : trainer.earlyStopping().bestScores) EXPECT_EQ(score, -INFINITY);
}

TEST_F(GeneratedMatrices, SameModelTextsWithOneAndEightThreads) {
    std::vector<ModelBundle> saved;
    for (int32_t threads : {1, 8}) {
        testkit::TempDir dir;
        thread_coop pool;
        // One or eight empty jobs are spawned before training; the number of jobs is the only
        // difference between the two runs.
        for (int32_t t = 0; t < threads; ++t) pool.spawn([] {});
        ModelBundle bundle;
        trainModels(inputs({{"num_trees", "40"}, {"early_stopping_round", "10"}}, dir.file("out.model"), &pool),
                    bundle);
        // Training has to return before the pool is joined, since it was given a pointer to it.
        pool.join();
        // The file is read back inside the loop, while its directory is still in scope; only the
        // parsed bundles outlive it.
        saved.push_back(readBundle(dir.file("out.model")));
    }
    // The texts are compared whole, so thread scheduling must not change even the last digit of a
    // tree value.
    EXPECT_EQ(*saved[0].snpModel, *saved[1].snpModel);
    EXPECT_EQ(*saved[0].indelModel, *saved[1].indelModel);
}

}  // namespace
