// VariantEvaluator built through the registry in-process: its tracks from
// the options, the report of a run without comp tracks and the report's
// opening fault.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>

#include "../EvalTestKit.h"
#include "algo/AlgoRegistry.h"
#include "algo/vqsr/evaluator/VariantEvaluator.h"
#include "base/Exception.h"
#include "readdata/reference/FAHandle.h"
#include "support/TestSupport.h"

namespace {

// Holds what an algo needs for its whole life: the input files, the reference, the context
// pointing to it, and the argument texts. The tests build the algo inside their bodies, so it is
// gone before these members are.
class VariantEvaluatorAlgo : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a machine without the
        // tools reports this one message.
        if (!evaltest::haveIndexTools()) FAIL() << "no bgzip or tabix";
        evaltest::writeReference(dir.path());
        // All files hold the same single record, since the tests here look at names, paths and
        // table layout and never at counts.
        for (const char* name : {"a.vcf.gz", "b.vcf.gz", "c.vcf.gz", "x.vcf.gz", "y.vcf.gz", "d.vcf.gz"})
            evaltest::writeVcf(dir.path(), name, {"chr1 100 . A G . PASS . GT 0/1"});
        reference = std::make_unique<FAHandle>(dir.file("ref.fa"));
        // The context gets a plain pointer; `reference` keeps the ownership and must not be reset
        // while an algo is in use.
        context.reference = reference.get();
    }

    // The algo built from `args` (blank-separated, paths relative to the
    // test directory written as "@name").
    std::unique_ptr<VariantEvaluator> build(const std::string& args) {
        // The first word takes the place of the program name in argv. The words are a member
        // because argv points into them; a second build overwrites them.
        words = {"VariantEvaluator"};
        std::stringstream in(args);
        for (std::string word; in >> word;) words.push_back(word[0] == '@' ? dir.file(word.substr(1)) : word);
        std::vector<char*> argv;
        // Taken after the last push_back, because a growing vector moves its strings and would
        // invalidate pointers taken earlier.
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        std::unique_ptr<Algo> algo = AlgoRegistry::create(&context, static_cast<int>(words.size()), argv.data());
        // A null result of the registry stays null through the cast, so the callers check for it
        // before use.
        return std::unique_ptr<VariantEvaluator>(dynamic_cast<VariantEvaluator*>(algo.release()));
    }

    testkit::TempDir dir;
    std::unique_ptr<FAHandle> reference;
    DriverContext context;
    std::vector<std::string> words;
};

// Expected tracks are listed in name order, names and files in parallel, and `known` holds indices
// into the comp lists.
struct TrackCase {
    const char* name;
    const char* args;
    std::vector<std::string> compNames, compFiles, evalNames, evalFiles;
    std::set<int32_t> known;
};

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class TrackOptions : public VariantEvaluatorAlgo, public testing::WithParamInterface<TrackCase> {};

TEST_P(TrackOptions, NamesPathsAndKnownTracks) {
    const TrackCase& c = GetParam();
    std::unique_ptr<VariantEvaluator> algo = build(c.args);
    ASSERT_NE(algo, nullptr);
    const auto files = [&](const std::vector<std::string>& names) {
        std::vector<std::string> paths;
        for (const std::string& name : names) paths.push_back(dir.file(name));
        return paths;
    };
    // Expected names "@file" are the path of file in the test directory.
    const auto names = [&](std::vector<std::string> list) {
        for (std::string& name : list)
            if (!name.empty() && name[0] == '@') name = dir.file(name.substr(1));
        return list;
    };
    EXPECT_EQ(algo->compNames(), names(c.compNames));
    EXPECT_EQ(algo->compPaths(), files(c.compFiles));
    EXPECT_EQ(algo->evalNames(), names(c.evalNames));
    EXPECT_EQ(algo->evalPaths(), files(c.evalFiles));
    EXPECT_EQ(algo->knownCompTracks(), c.known);
}

// A --name stays in force for later comp and eval files, while the dbSNP track is always called
// dbsnp. Comp and eval tracks are separate lists, each with one file per name. --known selects
// comp tracks by path or by name: d.vcf.gz is the file of dbsnp, second after comp, hence {1}; in
// KnownByName the text equals the name of the first track, hence {0}.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackOptions,
    testing::Values(
        TrackCase{"NameHoldsForLaterFiles",
                  "--name truth --comp @a.vcf.gz --eval @b.vcf.gz out.txt",
                  {"truth"},
                  {"a.vcf.gz"},
                  {"truth"},
                  {"b.vcf.gz"},
                  {}},
        TrackCase{"LaterFileReplacesUnderSameName",
                  "--name truth --comp @a.vcf.gz --eval @b.vcf.gz --comp @c.vcf.gz out.txt",
                  {"truth"},
                  {"c.vcf.gz"},
                  {"truth"},
                  {"b.vcf.gz"},
                  {}},
        TrackCase{"TwoUnnamedCompsKeepTheLast",
                  "--comp @x.vcf.gz --comp @y.vcf.gz --eval @b.vcf.gz out.txt",
                  {"comp"},
                  {"y.vcf.gz"},
                  {"eval"},
                  {"b.vcf.gz"},
                  {}},
        TrackCase{"TracksInNameOrder",
                  "--name zeta --eval @a.vcf.gz --name alpha --eval @b.vcf.gz -d @d.vcf.gz --comp @c.vcf.gz out.txt",
                  {"alpha", "dbsnp"},
                  {"c.vcf.gz", "d.vcf.gz"},
                  {"alpha", "zeta"},
                  {"b.vcf.gz", "a.vcf.gz"},
                  {}},
        TrackCase{"KnownByPath",
                  "--dbsnp @d.vcf.gz --comp @c.vcf.gz --known @d.vcf.gz --eval @b.vcf.gz out.txt",
                  {"comp", "dbsnp"},
                  {"c.vcf.gz", "d.vcf.gz"},
                  {"eval"},
                  {"b.vcf.gz"},
                  {1}},
        TrackCase{"KnownByName",
                  "--name @x.vcf.gz --comp @c.vcf.gz -k @x.vcf.gz -d @d.vcf.gz --eval @b.vcf.gz out.txt",
                  {"@x.vcf.gz", "dbsnp"},
                  {"c.vcf.gz", "d.vcf.gz"},
                  {"@x.vcf.gz"},
                  {"b.vcf.gz"},
                  {0}},
        TrackCase{"KnownSelectingNothing",
                  "-k @a.vcf.gz --comp @c.vcf.gz --eval @b.vcf.gz out.txt",
                  {"comp"},
                  {"c.vcf.gz"},
                  {"eval"},
                  {"b.vcf.gz"},
                  {}}),
    [](const testing::TestParamInfo<TrackCase>& info) { return std::string(info.param.name); });

TEST_F(VariantEvaluatorAlgo, WithoutCompTracksEveryTableHasNoRows) {
    std::unique_ptr<VariantEvaluator> algo = build("--eval @a.vcf.gz " + dir.file("report.txt"));
    ASSERT_NE(algo, nullptr);
    // finish follows init directly, with no records in between, so the report shows the bare
    // layout of the tables.
    algo->init();
    algo->finish();
    const std::string text = testkit::readFile(dir.file("report.txt"));
    const evaltest::Report report(text);
    EXPECT_EQ(report.firstLine, "#:GATKReport.v1.1:8");
    ASSERT_EQ(report.order.size(), 8u);
    for (const std::string& name : report.order) {
        const evaltest::Report::Table& table = report.table(name);
        EXPECT_TRUE(table.rows.empty()) << name;
        // The prefix "#:GATKTable:" is 12 characters long, so the search finds the colon after the
        // column count, and 3 more characters take in that colon, the row count 0 and the next
        // colon. With 5 columns the compared text is "#:GATKTable:5:0:".
        EXPECT_EQ(table.formatLine.substr(0, table.formatLine.find(':', 12) + 3),
                  "#:GATKTable:" + std::to_string(table.header.size()) + ":0:")
            << name;
        EXPECT_EQ(table.header[1], "CompRod");
    }
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");  // the empty line of the last table
}

TEST_F(VariantEvaluatorAlgo, ReportThatCannotBeOpenedNamesThePath) {
    const std::string path = dir.file("missing/report.txt");
    std::unique_ptr<VariantEvaluator> algo = build("--eval @a.vcf.gz " + path);
    ASSERT_NE(algo, nullptr);
    // init succeeds although the directory is missing, because the report is opened in finish.
    algo->init();
    testing::internal::CaptureStderr();
    // The fault shows in two places: the exception carries a general message, and the path with
    // the system's reason goes to standard error.
    EXPECT_THROW_MSG(algo->finish(), InvalidArgument, "VariantEvaluator: failed to open output file");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), path + ": No such file or directory\n");
    EXPECT_FALSE(testkit::pathExists(path));
}

}  // namespace
