// The orientation prior table: the written layout, the mirrored rows of the
// non-canonical contexts, reading back, and the reader's failures.
#include <cmath>

#include "algo/onco/orientation/OrientationPriorModel.h"
#include "algo/onco/orientation/ReferenceContexts.h"
#include "base/Exception.h"
#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

using testkit::splitText;

// A prepared model whose priors differ per state and context, with a 0 in
// each context's impossible states and example counts per context.
OrientationPriorModel distinctModel() {
    // The model is prepared first because its zeros mark the impossible states that the loop has
    // to leave alone.
    OrientationPriorModel model;
    model.prepareFit();
    int row = 0;
    for (const std::string& context : canonicalContexts()) {
        StateValues& prior = model.priors[context];
        for (int s = 0; s < ARTIFACT_STATE_COUNT; ++s) {
            // For AAA, row 0, state 1 gets 0.001 + 0.00001 = 0.00101. The state part stays below
            // 0.001, so no two contexts share a value and a swapped row or column shows. The
            // values are not meant to sum to 1.
            if (prior[s] != 0) prior[s] = (row + 1) * 1e-3 + s * 1e-5;
        }
        // The two counts differ for every context, so exchanged count columns would be seen: AAA
        // has 0 alt examples of 1000.
        model.altExamples[context] = row;
        model.allExamples[context] = 1000 + row;
        ++row;
    }
    return model;
}

class OrientationTable : public testing::Test {
protected:
    std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
    // A member of the fixture, so every test gets a directory of its own.
    testkit::TempDir dir_;
};

TEST_F(OrientationTable, WritesSixtySixLinesAndReadsThemBack) {
    const OrientationPriorModel model = distinctModel();
    model.writeOrientationPriorTable(path("t.tsv"), "TUMOR", "OrientationBias");
    const std::string text = testkit::readFile(path("t.tsv"));
    const std::vector<std::string> lines = splitText(text, '\n');
    // One metadata line, one line of column names and 64 context rows.
    ASSERT_EQ(lines.size(), 66u);
    EXPECT_EQ(lines[0], "#<METADATA>SAMPLE=TUMOR");
    // The length with its newline pins the whole line of column names, of which the next check
    // compares just the first three.
    EXPECT_EQ(lines[1].size() + 1, 144u);
    EXPECT_EQ(lines[1].compare(0, 24, "context\trev_comp\tf1r2_a\t"), 0);
    std::map<std::string, std::vector<std::string>> rows;
    for (size_t i = 2; i < lines.size(); ++i) {
        const std::vector<std::string> fields = splitText(lines[i], '\t');
        // Two context names, twelve priors and two counts. State s is therefore in field s + 2,
        // and the counts are in fields 14 and 15.
        ASSERT_EQ(fields.size(), 16u) << lines[i];
        EXPECT_EQ(fields[0], allContexts()[i - 2]);
        rows[fields[0]] = fields;
    }
    EXPECT_EQ(rows["ACG"][1], "CGT");
    // TTT mirrors AAA: f1r2_a holds AAA's f2r1_t, f2r1_c AAA's f1r2_g, the
    // genotype columns and the counts are AAA's.
    EXPECT_EQ(rows["TTT"][2], rows["AAA"][9]);
    EXPECT_EQ(rows["TTT"][7], rows["AAA"][4]);
    EXPECT_EQ(rows["TTT"][10], rows["AAA"][10]);
    EXPECT_EQ(rows["TTT"][14], rows["AAA"][14]);
    EXPECT_EQ(rows["TTT"][14], "1000");
    EXPECT_EQ(rows["AAA"][2], "0");
    EXPECT_EQ(rows["AAA"][3], "0.00101");

    OrientationPriorModel read;
    readOrientationPriorTable(read, path("t.tsv"), "TUMOR");
    // The model that was written held the 32 canonical contexts. The reader stores the mirrored
    // rows as contexts of their own, so TTT can be looked up directly afterwards.
    ASSERT_EQ(read.priors.size(), 64u);
    EXPECT_EQ(read.priors["AAA"][F1R2_A], 0.0);
    EXPECT_EQ(read.logPriors["AAA"][F1R2_A], -INFINITY);
    // The value comes from the printed text, so it equals the literal exactly, even if the sum
    // that was written differs from it in its last bits.
    EXPECT_EQ(read.priors["AAA"][F1R2_C], 0.00101);
    EXPECT_EQ(read.logPriors["AAA"][F1R2_C], std::log(0.00101));
    EXPECT_EQ(read.priors["TTT"][F1R2_A], read.priors["AAA"][F2R1_T]);
}

TEST_F(OrientationTable, WriterReportsWhatItCannotWrite) {
    const OrientationPriorModel model = distinctModel();
    EXPECT_THROW_MSG(model.writeOrientationPriorTable(path("no/t.tsv"), "T", "OrientationBias"), InvalidArgument,
                     "OrientationBias: cannot open file " + path("no/t.tsv") + ", No such file or directory");
    if (testkit::pathExists("/dev/full")) {
        // Opening this Linux device succeeds and writing to it fails for lack of space. The writer
        // thus has to check the stream after writing, since a check at opening would see nothing
        // wrong.
        EXPECT_THROW(model.writeOrientationPriorTable("/dev/full", "T", "OrientationBias"), Exception);
    }
}

struct ReaderCase {
    const char* name;
    std::string text;  // null: the file is missing
    bool missing;
    std::string message;  // with PATH for the path; empty: accepted
};

// Joins the temporary directory of the fixture with a test parameter, so the table cases use the
// same path helper.
class OrientationTableReader : public OrientationTable, public testing::WithParamInterface<ReaderCase> {};

const std::string HEADER =
    "context\trev_comp\tf1r2_a\tf1r2_c\tf1r2_g\tf1r2_t\tf2r1_a\tf2r1_c\tf2r1_g\tf2r1_t\thom_ref\tgermline_het\t"
    "somatic_het\thom_var\tnum_examples\tnum_alt_examples\n";
// The three rows differ in their end: ROW14 lacks the two counts, which the reader does without,
// and ROW13 also lacks the last prior, leaving 13 - 2 = 11 values of the 12 it needs.
const std::string ROW16 = "AAA\tTTT\t0\t0.1\t0.1\t0.1\t0\t0.1\t0.1\t0.1\t0.1\t0.1\t0.1\t0.1\t5\t1\n";
const std::string ROW14 = "AAA\tTTT\t0\t0.1\t0.1\t0.1\t0\t0.1\t0.1\t0.1\t0.1\t0.1\t0.1\t0.1\n";
const std::string ROW13 = "AAA\tTTT\t0\t0.1\t0.1\t0.1\t0\t0.1\t0.1\t0.1\t0.1\t0.1\t0.1\n";

TEST_P(OrientationTableReader, AcceptsOrRefusesTheTable) {
    const ReaderCase& c = GetParam();
    const std::string file = path("table.tsv");
    if (!c.missing) testkit::writeFile(file, c.text);
    std::string message = c.message;
    // The directory is known only at run time, so the cases write PATH and the real name is put in
    // here.
    for (size_t at = message.find("PATH"); at != std::string::npos; at = message.find("PATH"))
        message.replace(at, 4, file);
    OrientationPriorModel model;
    if (message.empty()) {
        readOrientationPriorTable(model, file, "TUMOR");
        // One row gives one context; the reader does not ask for all 64. The size is checked
        // before the lookup below, because indexing a map adds a missing key.
        EXPECT_EQ(model.priors.size(), 1u);
        EXPECT_EQ(model.priors["AAA"][HOM_VAR], 0.1);
        return;
    }
    try {
        readOrientationPriorTable(model, file, "TUMOR");
        ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.what(), message);
        // A table without a line that starts with a hash sign is a RuntimeError, and the other
        // refusals must be of another class. The prefix of the expected message tells the two
        // apart.
        const bool runtime = dynamic_cast<const RuntimeError*>(&e) != nullptr;
        EXPECT_EQ(runtime, message.rfind("Empty", 0) == 0) << "exception class";
    }
}

// ROW14.substr(13) drops the row up to and including its first 0.1, so the text put in front
// supplies a new f1r2_c value. The sample name is compared with case and trailing blanks. The nan
// case matters because nan is neither below 0 nor above 1, so two such comparisons alone would
// accept it.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrientationTableReader,
    testing::Values(
        ReaderCase{"Complete", "#<METADATA>SAMPLE=TUMOR\n" + HEADER + ROW16, false, ""},
        ReaderCase{"FourteenFields", "#<METADATA>SAMPLE=TUMOR\n" + HEADER + ROW14, false, ""},
        ReaderCase{"HashLineWithoutSample", "# made by hand\n" + HEADER + ROW16, false, ""},
        ReaderCase{"OtherSample", "#<METADATA>SAMPLE=tumor\n" + HEADER + ROW16, false,
                   "Sample name in orientation bias prior table file PATH does not match tumor sample name. "},
        ReaderCase{"TrailingBlankInSample", "#<METADATA>SAMPLE=TUMOR \n" + HEADER + ROW16, false,
                   "Sample name in orientation bias prior table file PATH does not match tumor sample name. "},
        ReaderCase{"NoHashLine", HEADER + ROW16, false, "Empty orientation bias prior table file PATH"},
        ReaderCase{"EmptyFile", "", false, "Empty orientation bias prior table file PATH"},
        ReaderCase{"ThirteenFields", "#<METADATA>SAMPLE=TUMOR\n" + HEADER + ROW13, false,
                   "Incomplete line in orientation bias prior table file PATH: 11 values, 12 expected"},
        ReaderCase{"NotANumber", "#<METADATA>SAMPLE=TUMOR\n" + HEADER + "AAA\tTTT\t0\tlow" + ROW14.substr(13), false,
                   "Invalid value low in orientation bias prior table file PATH"},
        ReaderCase{"NegativePrior", "#<METADATA>SAMPLE=TUMOR\n" + HEADER + "AAA\tTTT\t0\t-0.1" + ROW14.substr(13),
                   false, "Invalid value -0.1 in orientation bias prior table file PATH"},
        ReaderCase{"PriorAboveOne", "#<METADATA>SAMPLE=TUMOR\n" + HEADER + "AAA\tTTT\t0\t1.5" + ROW14.substr(13), false,
                   "Invalid value 1.5 in orientation bias prior table file PATH"},
        ReaderCase{"TextAfterAPrior", "#<METADATA>SAMPLE=TUMOR\n" + HEADER + "AAA\tTTT\t0\t0.5x" + ROW14.substr(13),
                   false, "Invalid value 0.5x in orientation bias prior table file PATH"},
        ReaderCase{"NanPrior", "#<METADATA>SAMPLE=TUMOR\n" + HEADER + "AAA\tTTT\t0\tnan" + ROW14.substr(13), false,
                   "Invalid value nan in orientation bias prior table file PATH"},
        ReaderCase{"Missing", "", true,
                   "Cannot open orientation bias prior table file PATH, No such file or directory"}),
    [](const testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

}  // namespace
