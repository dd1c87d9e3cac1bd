// ApplyVarCal's rules in-process: the FILTER value of a VQSLOD by tranche
// and by cut-off, the FILTER merge, header line IDs, the var_type of a
// VarCal run's command-line line, the record rewrite
// (INFO order, flags, ".", empty FILTER) and the recalibration lookup (END
// mismatch, a record that already carries VQSLOD).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algo/vqsr/apply/ApplyVarCal.h"
#include "algo/vqsr/varcal/tranche.h"
#include "base/StringUtils.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/vcf/VcfLineParser.h"
#include "support/TestSupport.h"

namespace {

// A tranches file with the targets 100, 99.9, 99 and 90 (minimum VQSLODs
// -10, -2, 1 and 5), or the ones of `targets`.
std::string writeTranches(const testkit::TempDir& dir, const std::vector<double>& targets = {100, 99.9, 99, 90}) {
    // Entries go into the file in the order of `targets`, and callers pass them from the loosest
    // target to the strictest, so the minimum VQSLODs rise along the list.
    TrancheList list;
    for (double target : targets) {
        // Exact comparison of doubles works here because the targets come from the same literals.
        // A target outside the four known ones falls through to the minimum 5, so a new target
        // needs its own branch.
        const double minimum = target == 100 ? -10 : target == 99.9 ? -2 : target == 99 ? 1 : 5;
        // Just the target and its minimum VQSLOD vary between entries; the remaining arguments are
        // filler that the expected values below do not depend on.
        list.push_back(std::make_unique<Tranche>("anonymous", target, minimum, 2.0, 2.0, 10, 10, MODEL_SNP, 100, 90));
    }
    const std::string path = dir.file("t.tranches");
    writeTranchesFile(list, path);
    return path;
}

// Builds a model the way a run does, parse first and load second, since load works on what parse
// stored. `values` is a copy, and the three keys set here replace whatever the caller passed under
// them, so a test chooses just the cut-off or the sensitivity.
std::unique_ptr<VqsrModel> loadedModel(const std::string& tranches, std::map<std::string, std::string> values) {
    auto model = std::make_unique<VqsrModel>();
    values["var_type"] = "SNP";
    values["recal"] = "";
    values["tranches_file"] = tranches;
    // EXPECT instead of ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. After a refused parse the load below still runs.
    EXPECT_TRUE(model->parse(values));
    model->load();
    return model;
}

// One set of model options and the FILTER values expected under it; several VQSLODs share one
// model, which shows that filterFor gives its answer from the score alone.
struct FilterCase {
    const char* name;
    std::map<std::string, std::string> params;
    std::vector<std::pair<double, std::string>> values;  // VQSLOD, FILTER value
};

class FilterFor : public testing::TestWithParam<FilterCase> {};

TEST_P(FilterFor, GivesTheTrancheOrCutoffValue) {
    testkit::TempDir dir;
    // Output is captured for every case and then dropped, so the cases with a sensitivity run
    // through the same body as those without one.
    testing::internal::CaptureStderr();  // the warning of a run without tranches
    const auto model = loadedModel(writeTranches(dir), GetParam().params);
    testing::internal::GetCapturedStderr();
    for (const auto& [vqslod, want] : GetParam().values) EXPECT_EQ(model->filterFor(vqslod), want) << vqslod;
}

// Every ordered comparison with NaN is false. It therefore is not below a cut-off and gets PASS
// there, while in tranche mode it reaches no minimum and ends in the lowest value, the one with
// the plus sign. The rows below pin both outcomes.
const double NOT_A_NUMBER = std::nan("");

// The lowest target that is at least the sensitivity gives the passing minimum. For 99.5 that is
// 99.9 with minimum -2, so -2 passes and -2.0001 gets the 99.90to100.00 value. That value holds
// down to -10 inclusive; -10.0001 lies under the last minimum and gets the plus sign. For 90 the
// passing minimum is 5, and the steps down are 1, -2 and -10: 4 falls in 90.00to99.00, 0 in
// 99.00to99.90 and -3 in 99.90to100.00.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterFor,
    testing::Values(
        FilterCase{"NoSensitivityIsCutoffZero", {}, {{-0.1, "LOW_VQSLOD"}, {0, "PASS"}, {NOT_A_NUMBER, "PASS"}}},
        FilterCase{"Cutoff", {{"vqslod_cutoff", "2.5"}}, {{2.4999, "LOW_VQSLOD"}, {2.5, "PASS"}, {-20, "LOW_VQSLOD"}}},
        FilterCase{"Sensitivity99_5KeepsTwoTranches",
                   {{"sensitivity", "99.5"}},
                   {{-2, "PASS"},
                    {7, "PASS"},
                    {-2.0001, "VQSRTrancheSNP99.90to100.00"},
                    {-10, "VQSRTrancheSNP99.90to100.00"},
                    {-10.0001, "VQSRTrancheSNP99.90to100.00+"},
                    {NOT_A_NUMBER, "VQSRTrancheSNP99.90to100.00+"}}},
        FilterCase{
            "Sensitivity100KeepsOne", {{"sensitivity", "100"}}, {{-10, "PASS"}, {-11, "VQSRTrancheSNP99.90to100.00+"}}},
        FilterCase{"Sensitivity90KeepsAll",
                   {{"sensitivity", "90"}},
                   {{5, "PASS"},
                    {4, "VQSRTrancheSNP90.00to99.00"},
                    {1, "VQSRTrancheSNP90.00to99.00"},
                    {0, "VQSRTrancheSNP99.00to99.90"},
                    {-3, "VQSRTrancheSNP99.90to100.00"},
                    {-30, "VQSRTrancheSNP99.90to100.00+"}}}),
    [](const testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

// A model's numbers are whole decimal texts: trailing text, a hexadecimal
// form or a value beyond the doubles is refused, a leading zero is decimal.
struct ModelNumberCase {
    const char* key;
    const char* value;
    const char* fault;  // the line on standard error; null: accepted
    double read;        // the value read when accepted
};

TEST(VqsrModelParse, NumbersAreWholeDecimalTexts) {
    // The expected text tells two refusals apart. 99abc and 0x10 are not decimal numbers and get
    // the "Invalid" message, while 1e400 is a well-formed number that overflows a double, so it is
    // refused by the range check instead. The zeros in 099.5 and -02.5 do not turn the text octal.
    const ModelNumberCase cases[] = {
        {"sensitivity", "99abc", "Error: recal_mode: Invalid sensitivity value 99abc\n", 0},
        {"sensitivity", "0x10", "Error: recal_mode: Invalid sensitivity value 0x10\n", 0},
        {"sensitivity", "1e400", "Error: recal_mode: sensitivity val 1e400 is out of range [0.000000, 100.000000]\n",
         0},
        {"sensitivity", "099.5", nullptr, 99.5},
        {"vqslod_cutoff", "2.5x", "Error: recal_mode: Invalid vqslod_cutoff value 2.5x\n", 0},
        {"vqslod_cutoff", "0x1p3", "Error: recal_mode: Invalid vqslod_cutoff value 0x1p3\n", 0},
        {"vqslod_cutoff", "-02.5", nullptr, -2.5},
    };
    for (const ModelNumberCase& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        VqsrModel model;
        testing::internal::CaptureStderr();
        // The three fixed keys complete the model, so the number under test is the one thing that
        // can be refused. Nothing writes files named r or t, yet the accepted rows succeed: parse
        // does not need the files to exist.
        const bool parsed =
            model.parse({{"var_type", "SNP"}, {"recal", "r"}, {"tranches_file", "t"}, {c.key, c.value}});
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(parsed, c.fault == nullptr);
        // Accepted numbers must also leave standard error empty, so a stray warning fails the row.
        EXPECT_EQ(err, c.fault ? c.fault : "");
        if (!c.fault) {
            // The values 99.5 and -2.5 are exact in binary, which makes plain equality enough.
            EXPECT_EQ(std::string(c.key) == "sensitivity" ? model.sensitivity : model.vqslod_cutoff, c.read);
        }
    }
}

TEST(VqsrModelLoad, SensitivityAboveEveryTrancheWarnsAndPassesAll) {
    testkit::TempDir dir;
    // Both targets, 99 and 90, lie under the requested 99.5, so no tranche can supply a passing
    // minimum.
    const std::string tranches = writeTranches(dir, {99, 90});
    // Capture has to start before loadedModel, since the warning comes out while the model is
    // being built.
    testing::internal::CaptureStderr();
    const auto model = loadedModel(tranches, {{"sensitivity", "99.5"}});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: no tranche in the tranches file " + tranches + "\n");
    EXPECT_FALSE(model->trancheMode());
    // A score this low would fail any usual cut-off, including the 0 used when no sensitivity is
    // given, so PASS shows that the model does not fall back to a cut-off.
    EXPECT_EQ(model->filterFor(-1e300), "PASS");
    // Only the PASS line describes its FILTER values.
    ASSERT_EQ(model->filterLines().size(), 1u);
}

// Sensitivity 99 keeps the tranche with minimum 1, so lines are due just for the ranges below it,
// lowest first: -10 to -2, then -2 to 1. Each upper bound is the minimum of the next stricter
// tranche. The plus line for scores under -10 and the PASS line follow, and the 90 tranche gets no
// line because its scores pass.
TEST(VqsrModelFilterLines, TrancheLinesThePlusLineAndPass) {
    testkit::TempDir dir;
    const auto model = loadedModel(writeTranches(dir), {{"sensitivity", "99"}});
    const std::vector<std::string> want = {
        "##FILTER=<ID=VQSRTrancheSNP99.90to100.00,Description=\"Truth sensitivity tranche level for SNP model at VQS "
        "Lod: -10.000000 <= x < -2.000000\">\n",
        "##FILTER=<ID=VQSRTrancheSNP99.00to99.90,Description=\"Truth sensitivity tranche level for SNP model at VQS "
        "Lod: -2.000000 <= x < 1.000000\">\n",
        "##FILTER=<ID=VQSRTrancheSNP99.90to100.00+,Description=\"Truth sensitivity tranche level for SNP model at "
        "VQS Lod < -10.000000\">\n",
        "##FILTER=<ID=PASS,Description=\"Passed all filters\">\n"};
    EXPECT_EQ(model->filterLines(), want);
    const auto cutoff = loadedModel(writeTranches(dir), {{"vqslod_cutoff", "2.5"}});
    // In cut-off mode the LOW_VQSLOD line leads the list, with the cut-off printed to six
    // decimals.
    EXPECT_EQ(cutoff->filterLines().front(), "##FILTER=<ID=LOW_VQSLOD,Description=\"VQSLOD < 2.500000\">\n");
}

struct AddFilterCase {
    const char* name;
    std::vector<std::string> filters;
    const char* value;
    std::vector<std::string> want;
};

class AddFilterValue : public testing::TestWithParam<AddFilterCase> {};

// Starts from a record that holds nothing but its filters, so the merge is checked apart from
// parsing and writing.
TEST_P(AddFilterValue, MergesTheValue) {
    RecordFields record;
    record.filters = GetParam().filters;
    addFilterValue(record, GetParam().value);
    EXPECT_EQ(record.filters, GetParam().want);
}

// The first entry decides. When it is ".", empty or PASS in any letter case, the whole old list
// gives way to the new value, so {pass, LowQual} plus T+ becomes {T+}. Otherwise the value is
// appended unless already present; PASS is appended too, giving {LowQual, PASS}.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddFilterValue,
    testing::Values(AddFilterCase{"None", {}, "PASS", {"PASS"}},
                    AddFilterCase{"DotReplaced", {"."}, "LOW_VQSLOD", {"LOW_VQSLOD"}},
                    AddFilterCase{"PassInAnyCaseReplaced", {"pass", "LowQual"}, "T+", {"T+"}},
                    AddFilterCase{"EmptyFirstReplaced", {""}, "PASS", {"PASS"}},
                    AddFilterCase{"IgnoredValueKeptPassAppended", {"LowQual"}, "PASS", {"LowQual", "PASS"}},
                    AddFilterCase{"EqualValueNotRepeated", {"LowQual", "T+"}, "T+", {"LowQual", "T+"}}),
    [](const testing::TestParamInfo<AddFilterCase>& info) { return std::string(info.param.name); });

TEST(HeaderLineId, ItemsOutsideQuotes) {
    // An ID= inside a quoted description must not be taken for the item, even when escaped quotes
    // stand around it, and the ID may come after other items. A line with no such item yields an
    // empty text.
    const struct {
        const char* line;
        const char* id;
    } cases[] = {
        {"##FILTER=<ID=LowQual,Description=\"Low quality\">\n", "LowQual"},
        {"##FILTER=<Description=\"a, ID=X\",ID=Real>\n", "Real"},
        {"##FILTER=<Description=\"say \\\"hi, ID=X\\\" twice\",ID=Escaped>\n", "Escaped"},
        {"##INFO=<Number=1,ID=DP,Type=Integer>", "DP"},
        {"##fileformat=VCFv4.2\n", ""},
        {"##FILTER=<Description=\"none\">\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(headerLineId(c.line), c.id) << c.line;
}

TEST(VarCalRunModel, VarTypeOfTheVarCalSegment) {
    const char* const LINE = "##BrevantoCommandLine.VarCal=<ID=VarCal,Version=\"v\",Date=\"d\",CommandLine=\"%s\">\n";
    // Without the option the model is SNP. Letter case does not matter, the = form and the prefix
    // --var work, and the last of several wins. An unknown type gives 0. The prefix --v could also
    // mean --vcf, so it is not read as the type and SNP remains.
    const struct {
        const char* commandLine;
        int32_t model;
    } cases[] = {
        {"driver -r ref.fa --algo VarCal --vcf in.vcf.gz out.vcf.gz", MODEL_SNP},
        {"driver -r ref.fa --algo VarCal --var_type indel out.vcf.gz", MODEL_INDEL},
        {"driver -r ref.fa --algo VarCal --var_type=BOTH out.vcf.gz", MODEL_BOTH},
        {"driver -r ref.fa --algo VarCal --var INDEL out.vcf.gz", MODEL_INDEL},
        {"driver -r ref.fa --algo VarCal --var_type SNP --var_type INDEL out.vcf.gz", MODEL_INDEL},
        // Another algo of the run, before VarCal's segment, does not count.
        {"driver -r ref.fa --algo Other --var_type INDEL --algo VarCal out.vcf.gz", MODEL_SNP},
        {"driver -r ref.fa --algo VarCal --var_type MNP out.vcf.gz", 0},
        {"driver -r ref.fa --algo VarCal --vcf in.vcf.gz --v INDEL out.vcf.gz", MODEL_SNP},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(varCalRunModel(formatText(LINE, c.commandLine)), c.model) << c.commandLine;
    }
}

// One record line (tabs between the columns) rewritten by `change`.
class Rewritten {
public:
    // The parser takes a writable, NUL-terminated buffer, so the line is copied into a member.
    // Buffer and event live as long as the object, which keeps them valid for `record` whatever it
    // still refers to.
    explicit Rewritten(const std::string& line) : text_(line.begin(), line.end()) {
        text_.push_back('\0');
        EXPECT_EQ(parseVcfEventLine(event_, text_.data()), 0);
        record.parse(&event_);
    }
    // Writes the record in its present state to a fresh file and returns the text with its
    // newline. The handle is closed before reading, so buffered output has reached the file.
    std::string written() {
        testkit::TempDir dir;
        std::unique_ptr<IOHandle> out = openHandleAuto(dir.file("line.vcf"), "w");
        EXPECT_GT(record.write(*out), 0);
        EXPECT_EQ(out->close(), 0);
        return testkit::readFile(dir.file("line.vcf"));
    }

    // Public so that a test can change the record between parsing and writing, as the apply test
    // does.
    RecordFields record;

private:
    std::vector<char> text_;
    VcfEvent event_;
};

TEST(RecordFields, WritesInfoInKeyOrderAndFilterPassWhenEmpty) {
    // INFO keys come out sorted, so DP=10;AC=1 becomes AC=1;DP=10. Of a repeated key the last
    // value stays, and a key with an empty value is written as a flag. An empty FILTER turns into
    // PASS, but "." is kept as it is.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"chr1\t10\t.\tA\tG\t50\tPASS\tDP=10;AC=1\tGT\t0/1", "chr1\t10\t.\tA\tG\t50\tPASS\tAC=1;DP=10\tGT\t0/1\n"},
        {"chr1\t10\trs1\tA\tG\t.\tLowQual;q10\tDB;DP=5", "chr1\t10\trs1\tA\tG\t.\tLowQual;q10\tDB;DP=5\n"},
        {"chr1\t10\t.\tA\tG\t50\t.\t.", "chr1\t10\t.\tA\tG\t50\t.\t.\n"},
        {"chr1\t10\t.\tA\tG\t50\t\tDP=1;DP=2", "chr1\t10\t.\tA\tG\t50\tPASS\tDP=2\n"},
        {"chr1\t10\t.\tA\tG\t50\tPASS\tX=\tGT:AD\t0/1:3,4\t1/1:0,9",
         "chr1\t10\t.\tA\tG\t50\tPASS\tX\tGT:AD\t0/1:3,4\t1/1:0,9\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Rewritten(c.in).written(), c.out) << c.in;
}

TEST(RecordFields, TypeBitsOfTheAlleles) {
    // Each kind of allele adds its own bit: 1 for a single-base change, 2 for a change of length,
    // 4 for a longer replacement of equal length. A to C,AT gives 1 + 2 = 3, and an ALT equal to
    // REF adds nothing.
    EXPECT_EQ(Rewritten("chr1\t10\t.\tAT\tA,ATT\t.\t.\t.").record.typeBits, 2);
    EXPECT_EQ(Rewritten("chr1\t10\t.\tA\tC,AT\t.\t.\t.").record.typeBits, 3);
    EXPECT_EQ(Rewritten("chr1\t10\t.\tAT\tGC\t.\t.\t.").record.typeBits, 4);
    EXPECT_EQ(Rewritten("chr1\t10\t.\tA\tA\t.\t.\t.").record.typeBits, 0);
}

// A model whose window holds the recalibration lines `lines`.
class ModelWindow {
public:
    ModelWindow(const std::vector<std::string>& lines, const std::string& tranches) {
        model = loadedModel(tranches, {{"vqslod_cutoff", "0"}});
        for (const std::string& line : lines) {
            texts_.emplace_back(line.begin(), line.end());
            texts_.back().push_back('\0');
        }
        // Sized once before any address is taken: the model gets pointers to these elements, and a
        // vector growing afterwards would leave them dangling.
        events_.resize(lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(parseVcfEventLine(events_[i], texts_[i].data()), 0);
            model->windowEvents.push_back(&events_[i]);
            // Ties a start position to an index into windowEvents, so both must be filled in step.
            model->startIndex.emplace(events_[i].pos, uint32_t(i));
        }
    }
    std::unique_ptr<VqsrModel> model;

private:
    std::vector<std::vector<char>> texts_;
    std::vector<VcfEvent> events_;
};

TEST(VqsrModelApply, MatchesByStartAndEndAndKeepsTheRecordsValues) {
    testkit::TempDir dir;
    const std::string tranches = writeTranches(dir);
    // Four lines share start 10. For a one-base record the end is 10: the first line ends at 12,
    // the second fits but has no VQSLOD, the third is taken, and the fourth fits too but comes too
    // late.
    ModelWindow window({"chr1\t10\t.\tN\t<VQSR>\t.\t.\tEND=12;VQSLOD=-5.0000;culprit=QD",
                        "chr1\t10\t.\tN\t<VQSR>\t.\t.\tEND=10;culprit=FS",
                        "chr1\t10\t.\tN\t<VQSR>\t.\t.\tEND=10;POSITIVE_TRAIN_SITE;VQSLOD=1.5000;culprit=MQ",
                        "chr1\t10\t.\tN\t<VQSR>\t.\t.\tEND=10;VQSLOD=-9;culprit=SOR"},
                       tranches);
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        // The first line whose END fits and that has a VQSLOD; END is not copied.
        {"chr1\t10\t.\tA\tG\t50\t.\tDP=3",
         "chr1\t10\t.\tA\tG\t50\tPASS\tDP=3;POSITIVE_TRAIN_SITE;VQSLOD=1.5000;culprit=MQ\n"},
        // Another REF length: no line fits, the record stays as it was.
        {"chr1\t10\t.\tAC\tA\t50\tPASS\tDP=3", "chr1\t10\t.\tAC\tA\t50\tPASS\tDP=3\n"},
        // No line at this start, but its own VQSLOD decides.
        {"chr1\t12\t.\tA\tG\t50\t.\tVQSLOD=-3", "chr1\t12\t.\tA\tG\t50\tLOW_VQSLOD\tVQSLOD=-3\n"},
        // Its own VQSLOD (and culprit) win over the line's.
        {"chr1\t10\t.\tA\tG\t50\tPASS\tVQSLOD=-1;culprit=X",
         "chr1\t10\t.\tA\tG\t50\tLOW_VQSLOD\tPOSITIVE_TRAIN_SITE;VQSLOD=-1;culprit=X\n"},
    };
    for (const auto& c : cases) {
        Rewritten record(c.in);
        // One window serves all rows, and the starts run 10, 10, 12, 10, so the lookup must also
        // work after a later position was asked for. With cut-off 0, the score 1.5 passes while -3
        // and -1 do not.
        window.model->apply(record.record);
        EXPECT_EQ(record.written(), c.out) << c.in;
    }
}

}  // namespace
