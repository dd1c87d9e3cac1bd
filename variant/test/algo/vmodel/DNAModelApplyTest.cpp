// Model files of the variant model (dump order, packaging, stencils,
// saving) and DNAModelApply's decoding and verdict table.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "algo/model/ModelEnvelope.h"
#include "algo/vmodel/apply/ModelBundle.h"
#include "algo/vmodel/apply/ModelVerdict.h"
#include "base/Exception.h"
#include "support/TestSupport.h"

namespace {

using testkit::TempDir;
using testkit::writeFile;

// The header and JSON text of the model file at `path`.
std::pair<std::string, std::string> readBack(const std::string& path) {
    // A failed read records a test failure but does not end the test, so the caller goes on to
    // compare whatever the two strings then hold.
    std::string header, json;
    EXPECT_TRUE(readModelEnvelope(path, header, json));
    return {header, json};
}

// Byte order puts upper case before lower case, so the INDEL_ and SNP_ keys come before algo_name
// and model_ID, whatever order the fields are set in. The names inside a feature list keep their
// given order: QUAL stays before DP.
TEST(ModelBundle, DumpsCompactWithKeysInByteOrder) {
    ModelBundle bundle;
    bundle.modelId = "m1";
    bundle.algoName = "Helicaro";
    bundle.algoParam = "--pcr_indel_model none";
    bundle.snpFeatures = std::vector<std::string>{"QUAL", "DP"};
    bundle.indelFeatures = std::vector<std::string>{"RU"};
    // The line break here and the quote in the next text must both come out escaped in the JSON.
    bundle.snpModel = "tree\n";
    bundle.indelModel = "t\"2";
    EXPECT_EQ(bundle.dump(),
              "{\"INDEL_features\":[\"RU\"],\"INDEL_model\":\"t\\\"2\",\"SNP_features\":[\"QUAL\",\"DP\"],"
              "\"SNP_model\":\"tree\\n\",\"algo_name\":\"Helicaro\",\"algo_param\":\"--pcr_indel_model none\","
              "\"model_ID\":\"m1\"}");
    // Feature lists and models that were not set leave no key at all, while the three identity
    // strings are written even when empty.
    ModelBundle bare;
    EXPECT_EQ(bare.dump(), "{\"algo_name\":\"\",\"algo_param\":\"\",\"model_ID\":\"\"}");
}

TEST(ModelBundle, SavesUnderTheHeaderLineOfTheLocalDate) {
    TempDir dir;
    ModelBundle bundle;
    bundle.modelId = "m1";
    saveModel(bundle, dir.file("out.model"), "DNAModelTrain");
    const auto [header, json] = readBack(dir.file("out.model"));
    EXPECT_TRUE(std::regex_match(header, std::regex("##Created on [0-9]{4}-[0-9]{2}-[0-9]{2} by Brevanto Inc\n")))
        << header;
    EXPECT_EQ(header, modelHeaderText());
    EXPECT_EQ(json, bundle.dump());
    // A failed save reports twice: the reason goes to standard error and the exception carries the
    // general text with the algorithm's name in front. The capture lets the test check both.
    testing::internal::CaptureStderr();
    EXPECT_THROW_MSG(saveModel(bundle, dir.file("no/such/dir/out.model"), "DNAModelTrain"), RuntimeError,
                     "DNAModelTrain: Failed to save the model to file.");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to create model file"), std::string::npos);
}

// An empty `fault` marks a case that must succeed, and `json` is compared only then.
struct PackCase {
    const char* name;
    std::string param;  // "@" stands for the test directory
    std::string json;   // the bundle written, or empty
    std::string fault;  // the message, "@" for the test directory
};

// Each pass searches from the start again, so `dir` must not contain '@' or the loop would not
// end. With dir "/tmp/x", "@/snp.txt" becomes "/tmp/x/snp.txt".
std::string expand(std::string text, const std::string& dir) {
    for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir);
    return text;
}

class Packaging : public testing::TestWithParam<PackCase> {};

TEST_P(Packaging, WritesTheBundleOrRefuses) {
    const PackCase& c = GetParam();
    TempDir dir;
    // Both texts exist in every case. A case gets an unreadable one by naming another path, as
    // UnreadableModelText does with none.txt.
    writeFile(dir.file("snp.txt"), "SNP text\n");
    writeFile(dir.file("indel.txt"), "INDEL text\n");
    const std::string param = dir.file("param.json");
    writeFile(param, expand(c.param, dir.path()));
    const std::string out = dir.file("out.model");
    if (c.fault.empty()) {
        packageModel("DNAModelTrain", param, out);
        // Only the JSON part is compared; the dated header is left to the saving test above.
        EXPECT_EQ(readBack(out).second, c.json);
    } else {
        EXPECT_THROW_MSG(packageModel("DNAModelTrain", param, out), RuntimeError, expand(c.fault, dir.path()));
        // A refusal must also leave nothing at the output path, not even a partial file.
        EXPECT_FALSE(testkit::pathExists(out));
    }
}

// Both constants lack their braces so that a case can put more keys around them. The second holds
// the same keys in dump order, where they come last because they start in lower case.
const std::string IDENTITY = R"("model_ID":"m1","algo_name":"Helicaro","algo_param":"")";
const std::string IDENTITY_OUT = R"("algo_name":"Helicaro","algo_param":"","model_ID":"m1")";

// Model paths are replaced by the text of their files only when both are given: with SNP_model
// alone the bundle holds neither. In the Corrupted case the text is 12 characters long, so the
// parser meets the end of the input at column 13.
INSTANTIATE_TEST_SUITE_P(
    All, Packaging,
    testing::Values(
        PackCase{
            "BothModels",
            "{" + IDENTITY + R"(,"SNP_model":"@/snp.txt","INDEL_model":"@/indel.txt","SNP_features":["QUAL"]})",
            R"({"INDEL_model":"INDEL text\n","SNP_features":["QUAL"],"SNP_model":"SNP text\n",)" + IDENTITY_OUT + "}",
            ""},
        PackCase{"OneModelCopiesNeither", "{" + IDENTITY + R"(,"SNP_model":"@/snp.txt"})", "{" + IDENTITY_OUT + "}",
                 ""},
        PackCase{"UnreadableModelText", "{" + IDENTITY + R"(,"SNP_model":"@/none.txt","INDEL_model":"@/indel.txt"})",
                 "", "DNAModelTrain: Cannot read model text file @/none.txt"},
        PackCase{"MissingAlgoParam", R"({"model_ID":"m1","algo_name":"Helicaro"})", "",
                 "DNAModelTrain: The parameter file @/param.json is invalid, some required parameters are missing"},
        PackCase{"NotAnObject", "[1]", "",
                 "DNAModelTrain: The parameter file @/param.json is invalid, some required parameters are missing"},
        PackCase{"IdentityOfTheWrongType", R"({"model_ID":7,"algo_name":"Helicaro","algo_param":""})", "",
                 "DNAModelTrain: The parameter file @/param.json is invalid, model_ID has the wrong type"},
        PackCase{"FeaturesOfTheWrongType", "{" + IDENTITY + R"(,"INDEL_features":["RU",3]})", "",
                 "DNAModelTrain: The parameter file @/param.json is invalid, INDEL_features has the wrong type"},
        PackCase{"Corrupted", "{\"model_ID\":", "",
                 "DNAModelTrain: The parameter file @/param.json is corrupted: [json.exception.parse_error.101] "
                 "parse error at line 1, column 13: syntax error while parsing value - unexpected end of input; "
                 "expected '[', '{', or a literal"}),
    [](const testing::TestParamInfo<PackCase>& info) { return std::string(info.param.name); });

// The two lists are both input and output. The file carries SNP_features, so QUAL and MQ give way
// to DP; it has no INDEL_features, so RU stays. The returned bundle holds the lists as they stand
// after that, and the model text in the file is not taken over.
TEST(ModelStencil, TakesIdentityAndReplacesOnlyTheListsItCarries) {
    TempDir dir;
    const std::string path = dir.file("stencil.model");
    ASSERT_TRUE(writeModelEnvelope(path, modelHeaderText(),
                                   R"({"model_ID":"m1","algo_name":"Helicaro","algo_param":"-x","SNP_features":["DP"],)"
                                   R"("SNP_model":"ignored"})"));
    std::vector<std::string> snp{"QUAL", "MQ"}, indel{"RU"};
    const ModelBundle bundle = loadModelStencil("DNAModelTrain", path, snp, indel);
    EXPECT_EQ(snp, std::vector<std::string>{"DP"});
    EXPECT_EQ(indel, std::vector<std::string>{"RU"});
    EXPECT_EQ(bundle.dump(),
              R"({"INDEL_features":["RU"],"SNP_features":["DP"],"algo_name":"Helicaro","algo_param":"-x",)"
              R"("model_ID":"m1"})");
}

TEST(ModelStencil, RefusesWhatItCannotUse) {
    TempDir dir;
    const std::string path = dir.file("stencil.model");
    std::vector<std::string> snp, indel;
    // The capture keeps whatever the failed load writes to standard error out of the test's
    // output; only the exception is checked.
    testing::internal::CaptureStderr();
    EXPECT_THROW_MSG(loadModelStencil("DNAModelTrain", path, snp, indel), RuntimeError,
                     "DNAModelTrain: Failed to load model file " + path);
    testing::internal::GetCapturedStderr();
    // The same path is rewritten for each further refusal: first with valid JSON that lacks
    // algo_param, then with broken JSON whose comma the parser rejects at column 2.
    ASSERT_TRUE(writeModelEnvelope(path, modelHeaderText(), R"({"model_ID":"m1","algo_name":"Helicaro"})"));
    EXPECT_THROW_MSG(loadModelStencil("DNAModelTrain", path, snp, indel), RuntimeError,
                     "DNAModelTrain: The model file " + path + " is invalid, some required parameters are missing");
    ASSERT_TRUE(writeModelEnvelope(path, modelHeaderText(), "{,"));
    EXPECT_THROW_MSG(loadModelStencil("DNAModelTrain", path, snp, indel), RuntimeError,
                     "DNAModelTrain: The model file " + path +
                         " is corrupted: [json.exception.parse_error.101] parse error at line 1, column 2: syntax "
                         "error while parsing object key - unexpected ','; expected string literal");
}

TEST(ModelBundle, ApplyNeedsBothModelsAsText) {
    // model_ID is empty here and still passes below: the check asks whether the key is there, not
    // whether it has content.
    const char* identity = R"("model_ID":"","algo_name":"Helicaro","algo_param":"")";
    EXPECT_THROW_MSG(
        parseModelBundle("DNAModelApply", "m", std::string("{") + identity + R"(,"SNP_model":"t"})", true, ", "),
        RuntimeError, "DNAModelApply: The model file m is invalid, some required parameters are missing");
    // A null counts as present, so it fails the type check and not the check for missing keys.
    EXPECT_THROW_MSG(
        parseModelBundle("DNAModelApply", "m", std::string("{") + identity + R"(,"SNP_model":"t","INDEL_model":null})",
                         true, ", "),
        RuntimeError, "DNAModelApply: The model file m is invalid, INDEL_model has the wrong type");
    // The feature lists stay optional even when both models are required, and an absent list is
    // left without a value instead of becoming an empty one.
    const ModelBundle bundle = parseModelBundle(
        "DNAModelApply", "m", std::string("{") + identity + R"(,"SNP_model":"s","INDEL_model":"i"})", true, ", ");
    EXPECT_EQ(*bundle.snpModel, "s");
    EXPECT_EQ(*bundle.indelModel, "i");
    EXPECT_FALSE(bundle.snpFeatures.has_value());
}

// The first row has 0.4 at classes 1 and 2 and gives 1, four equal values give 0, and the last row
// gives 3.
TEST(ModelVerdict, DecodesTheLargestClassTiesToTheLower) {
    const double probabilities[][4] = {{0.1, 0.4, 0.4, 0.1}, {0.25, 0.25, 0.25, 0.25}, {0.1, 0.2, 0.3, 0.4}};
    const int32_t classes[] = {1, 0, 3};
    for (int i = 0; i < 3; ++i) {
        const ModelPrediction p = decodePrediction(probabilities[i]);
        EXPECT_EQ(p.cls, classes[i]) << i;
        // The reject probability is that of class 0 whichever class wins: the last row decodes to
        // 3 and still reports 0.1.
        EXPECT_EQ(p.rejectProbability, probabilities[i][0]) << i;
    }
}

// The test gives the own class a reject probability of 0.3 and the mirrored class 0.2, so `mlProb`
// shows which orientation decided. An empty `genotype` means that no new genotype is offered,
// which is not by itself a rejection.
struct VerdictCase {
    const char* name;
    int32_t own, mirrored;  // classes, -1 for none
    int32_t ploidy;
    const char* gt;
    size_t alts;
    const char* genotype;
    bool rejected;
    double mlProb;
};

class Verdict : public testing::TestWithParam<VerdictCase> {};

TEST_P(Verdict, FollowsTheTable) {
    const VerdictCase& c = GetParam();
    const ModelPrediction own{c.own, 0.3}, mirrored{c.mirrored, 0.2};
    const ModelVerdict v = decideVerdict(own, mirrored, c.ploidy, c.gt, c.alts);
    EXPECT_EQ(v.genotype, c.genotype);
    EXPECT_EQ(v.rejected, c.rejected);
    // Doubles can be compared exactly here because each expected value is one of the two inputs,
    // or 0 or 1, and not a computed result.
    EXPECT_EQ(v.mlProb, c.mlProb);
}

// With a mirrored class, class 1 and 2 mean 0/1 and 1/1 in the own orientation but 0/2 and 2/2 in
// the mirrored one. If one side is class 0 the other decides; if both are, the call is rejected
// with 1. MirroredBothLowerWins has 0.3 against 0.2, so the mirrored class 2 gives 2/2. A mirrored
// class beside a genotype other than 1/2 yields no verdict and 0.
INSTANTIATE_TEST_SUITE_P(All, Verdict,
                         testing::Values(VerdictCase{"NoPrediction", -1, -1, 2, "0/1", 1, "", false, 0},
                                         VerdictCase{"HaploidRejected", 0, -1, 1, "1", 1, "", true, 0.3},
                                         VerdictCase{"HaploidOne", 1, -1, 1, "1", 1, "1", false, 0.3},
                                         VerdictCase{"HaploidTwoOverTwoAlts", 2, -1, 1, "1", 2, "2", false, 0.3},
                                         VerdictCase{"HaploidTwoOverOneAltStays", 2, -1, 1, "1", 1, "", false, 0.3},
                                         VerdictCase{"HaploidThreeOverTwoAltsStays", 3, -1, 1, "2", 2, "", false, 0.3},
                                         VerdictCase{"DiploidHet", 1, -1, 2, "1/1", 1, "0/1", false, 0.3},
                                         VerdictCase{"DiploidHom", 2, -1, 2, "0/1", 1, "1/1", false, 0.3},
                                         VerdictCase{"DiploidPhasedAndMissingRewritten", 2, -1, 2, "1|0", 1, "1/1",
                                                     false, 0.3},
                                         VerdictCase{"DiploidNoCall", 1, -1, 2, "./.", 1, "0/1", false, 0.3},
                                         VerdictCase{"DiploidRejected", 0, -1, 2, "0/1", 1, "", true, 0.3},
                                         VerdictCase{"DiploidThreeStays", 3, -1, 2, "0/1", 1, "", false, 0.3},
                                         VerdictCase{"SecondAltCalledStays", 1, -1, 2, "0/2", 2, "", false, 0.3},
                                         VerdictCase{"PhasedTwoAltsStays", 2, -1, 2, "1|2", 2, "", false, 0.3},
                                         VerdictCase{"NoAltInTheRecordStays", 1, -1, 2, "0/0", 0, "", false, 0.3},
                                         VerdictCase{"UnmirroredOneTwoKeeps", 2, -1, 2, "1/2", 2, "", false, 0.3},
                                         VerdictCase{"UnmirroredOneTwoRejected", 0, -1, 2, "1/2", 2, "", true, 0.3},
                                         VerdictCase{"MirroredOtherGenotype", 1, 2, 2, "0/1", 2, "", false, 0},
                                         VerdictCase{"MirroredBothNone", 0, 0, 2, "1/2", 2, "1/2", true, 1},
                                         VerdictCase{"MirroredOwnOnly", 2, 0, 2, "1/2", 2, "1/1", false, 0.3},
                                         VerdictCase{"MirroredExchangedOnly", 0, 1, 2, "1/2", 2, "0/2", false, 0.2},
                                         VerdictCase{"MirroredBothLowerWins", 3, 2, 2, "1/2", 2, "2/2", false, 0.2}),
                         [](const testing::TestParamInfo<VerdictCase>& info) { return std::string(info.param.name); });

// Both orientations offer a genotype at the same reject probability: the own class 1 gives 0/1,
// where the mirrored class 2 would give 2/2.
TEST(ModelVerdict, MirroredTieTakesTheOwnOrientation) {
    const ModelVerdict v = decideVerdict({1, 0.25}, {2, 0.25}, 2, "1/2", 2);
    EXPECT_EQ(v.genotype, "0/1");
    EXPECT_EQ(v.mlProb, 0.25);
}

}  // namespace
