// The pair-HMM models (penalties, caps, parameter checks, the phmm_param
// text) and the PCR indel tables with their model file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "PairHMMTestKit.h"
#include "algo/vcall/pairhmm/IndelQualModel.h"
#include "algo/vcall/pairhmm/PairHMMModels.h"
#include "base/Exception.h"
#include "readdata/bam/BAMHeader.h"
#include "support/TestSupport.h"

using namespace pairhmmkit;

namespace {

// NaN compares unequal to everything, itself included, so the tests below that expect it look for
// it with std::isnan instead of EXPECT_EQ.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Sets params on a fresh default model, returning the result and standard error.
std::pair<bool, std::string> setAndCapture(PairHMM::Model& model, const PairHMMParams& params) {
    // googletest allows one stderr capture at a time, so callers must not have one open here. The
    // capture has to begin before setParams, which writes its refusals to stderr, and reading it
    // back ends it.
    testing::internal::CaptureStderr();
    const bool ok = model.setParams(params);
    return {ok, testing::internal::GetCapturedStderr()};
}

TEST(PairHMMModelTest, ParameterChecks) {
    struct Case {
        const char* name;
        double value;
        bool ok;
        const char* message;
    };
    // The integer check comes before the range check for insQualCap: NaN is reported as not an
    // integer there, but as out of range for log10MismapRate, which may be fractional.
    // filterPoorlyModeledRead takes the whole int32_t range, so -2147483648 passes and 2147483648,
    // one above the maximum, does not. A name the model doesn't know is accepted silently,
    // whatever its value.
    const Case cases[] = {
        {"insQualCap", 40.5, false, "PairHMM param insQualCap value 40.500000 is not an integer\n"},
        {"insQualCap", 300, false, "PairHMM param insQualCap value 300.000000 is out of range\n"},
        {"insQualCap", -1, false, "PairHMM param insQualCap value -1.000000 is out of range\n"},
        {"insQualCap", 40.0000000001, true, ""},
        {"insQualCap", NaN, false, "PairHMM param insQualCap value nan is not an integer\n"},
        {"log10MismapRate", NaN, false, "PairHMM param log10MismapRate value nan is out of range\n"},
        {"log10MismapRate", -HUGE_VAL, false, "PairHMM param log10MismapRate value -inf is out of range\n"},
        {"filterPoorlyModeledRead", -2147483648.0, true, ""},
        {"filterPoorlyModeledRead", 2147483648.0, false,
         "PairHMM param filterPoorlyModeledRead value 2147483648.000000 is out of range\n"},
        {"unknownName", 1e300, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
        HaploModel model(PcrIndelModelLevel::NONE);
        const auto [ok, err] = setAndCapture(model, {{c.name, c.value}});
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(err, c.message);
    }
    HaploModel model(PcrIndelModelLevel::NONE);
    // A value within a tiny distance of an integer counts as that integer: 40.0000000001 is stored
    // as exactly 40.
    EXPECT_TRUE(model.setParams({{"insQualCap", 40.0000000001}, {"log10MismapRate", -3}}));
    EXPECT_EQ(model.insQualCap, 40);
    EXPECT_EQ(model.log10MismapRate, -3);
    // A refusal leaves that parameter alone and processing goes on.
    const auto [ok, err] = setAndCapture(model, {{"insQualCap", 300}, {"delQualCap", 30}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(model.insQualCap, 40);
    EXPECT_EQ(model.delQualCap, 30);

    // 256 is one above what fits in eight bits and is refused, so indelGOP keeps the constructor's
    // 45 while indelGCP in the same call still changes from 10 to 8.
    IndelModel indel(45, 10);
    EXPECT_FALSE(setAndCapture(indel, {{"indelGOP", 256}, {"indelGCP", 8}}).first);
    EXPECT_EQ(indel.indelGOP, 45);
    EXPECT_EQ(indel.indelGCP, 8);
    EXPECT_TRUE(indel.setParams({{"indelGOP", 40}}));
    // The homopolymer penalties follow a changed indelGOP: a run of 4 costs one less than the open
    // penalty, which was 44 at 45 and is 39 at 40.
    EXPECT_EQ(indel.homopolymerPenalty(4), 39);
}

TEST(PairHMMModelTest, TumorNormalPrefixes) {
    // The second argument is the sample index of the normal. Reads whose group has this index get
    // the normal model's parameters, as the routing loop below shows.
    TumorNormalModel model(PcrIndelModelLevel::NONE, 1);
    EXPECT_EQ(model.normal.mapQualCap, 60);
    EXPECT_EQ(model.tumor.mapQualCap, 0);
    // A "normal:" or "tumor:" prefix sends the value to that model alone, so the other one keeps
    // its default, here 18 for the normal's baseQualThresh.
    EXPECT_TRUE(model.setParams({{"normal:mapQualCap", 30}, {"tumor:baseQualThresh", 10}}));
    EXPECT_EQ(model.normal.mapQualCap, 30);
    EXPECT_EQ(model.normal.baseQualThresh, 18);
    EXPECT_EQ(model.tumor.baseQualThresh, 10);
    EXPECT_EQ(model.tumor.mapQualCap, 0);
    // Without a prefix the value goes to both models and replaces the tumor's earlier 10.
    EXPECT_TRUE(model.setParams({{"baseQualThresh", 12}}));
    EXPECT_EQ(model.normal.baseQualThresh, 12);
    EXPECT_EQ(model.tumor.baseQualThresh, 12);
    // The normal model is set only when the tumor model took everything.
    EXPECT_FALSE(setAndCapture(model, {{"tumor:insQualCap", 999}, {"delQualCap", 20}}).first);
    // delQualCap has no prefix and would normally reach both. The refused 999 doesn't stop the
    // tumor model from taking 20, but it keeps the normal model from being set at all, so 255
    // remains there.
    EXPECT_EQ(model.tumor.delQualCap, 20);
    EXPECT_EQ(model.normal.delQualCap, 255);

    // Routing by the read group's sample: the normal cap 30 against the tumor's mapq cap.
    ReadGroup normalGroup, tumorGroup;
    normalGroup.sampleIndex = 1;
    tumorGroup.sampleIndex = 0;
    TextRead read("n", "ACGT", {40, 40, 40, 40}, 50);
    ReadSegment clip = wholeClip(read);
    // Base quality 40 and mapq 50 tell the two models apart. The normal cap gives min(40, 30) =
    // 30, while the tumor's mapQualCap of 0 does not pull the quality down to 0 and leaves 40.
    for (const auto& [group, expected] : {std::pair{&normalGroup, 30}, std::pair{&tumorGroup, 40}}) {
        // The clip holds a pointer to the read, so changing the read's group here is enough to
        // reroute the same clip.
        read.readGroup = group;
        RecordingEngine engine;
        // setup comes before prepareRead, with the scratch size that the model itself asks for at
        // this read length.
        engine.setup(4, 4, model.sizeHint(4));
        model.prepareRead(clip, engine, false);
        EXPECT_EQ(engine.loads[0].baseQuality, std::min(expected, 50));
    }
}

TEST(PairHMMModelTest, HaploModelPenalties) {
    HaploModel model(PcrIndelModelLevel::NONE);
    // Qualities: at the threshold 18 stays, below it 6; mapq 30 caps; BI 3 becomes 6; BD 'N' = 45.
    TextRead read("r", "ACGTA", {18, 17, 40, 30, 200}, 30, "$IIII", "NNNNN");
    ReadSegment clip = wholeClip(read);
    RecordingEngine engine;
    engine.setup(5, 5, model.sizeHint(5));
    model.prepareRead(clip, engine, false);
    // The fields are length, position, base quality, insertion, deletion and gap continuation
    // penalty. Tag characters are qualities plus 33: '$' is 36 - 33 = 3, 'I' is 73 - 33 = 40 and
    // 'N' is 78 - 33 = 45. The quality 17 falls to 6, and 40 is capped at 30 by the mapping
    // quality.
    const std::vector<LoadCall> expected = {
        {5, 0, 18, 6, 45, 10},  {5, 1, 6, 40, 45, 10},  {5, 2, 30, 40, 45, 10},
        {5, 3, 30, 40, 45, 10}, {5, 4, 30, 40, 45, 10},  // 200 has 7 bits 72, capped at 30
    };
    EXPECT_EQ(engine.loads, expected);
}

// Records the repeats it is asked about.
class RecordingIndelQualModel : public IndelQualModel {
public:
    void capPenalties(const char* unit, int32_t unitLen, int32_t count, uint8_t& ins, uint8_t&) const override {
        // The unit comes with its length, so the string is built from both instead of relying on a
        // terminating zero.
        calls.push_back(std::string(unit, unitLen) + "x" + std::to_string(count));
        // Lowering ins while leaving del alone makes it visible in the loads that the model's
        // answer was used.
        ins = 7;
    }
    // mutable because capPenalties is const in the interface but has to log its calls here.
    mutable std::vector<std::string> calls;
};

TEST(PairHMMModelTest, RepeatsAndTheIndelQualityModel) {
    struct Case {
        const char* bases;
        int32_t p, unit, copies;
    };
    // The unit is taken from the bases after p, and copies that end at p are counted too. In
    // ACACACGT at 1, the rest ACACGT starts with AC twice, and the AC at 0 and 1 makes three. With
    // no repeat the answer is one base, one copy.
    for (const Case& c : {Case{"ACACACGT", 1, 2, 3}, Case{"AAAAC", 0, 1, 4}, Case{"ACGT", 0, 1, 1},
                          Case{"ACGTT", 2, 1, 2}, Case{"GATTATTATT", 0, 3, 3}, Case{"AC", 0, 1, 1}}) {
        int32_t unit = 0, copies = 0;
        findRepeatAfter(c.bases, static_cast<int32_t>(std::strlen(c.bases)), c.p, unit, copies);
        EXPECT_EQ(unit, c.unit) << c.bases << " at " << c.p;
        EXPECT_EQ(copies, c.copies) << c.bases << " at " << c.p;
    }
    auto recorder = std::make_unique<RecordingIndelQualModel>();
    // This reference must be taken before the move below empties recorder. The object itself
    // doesn't move and is owned by the model afterwards, so seen is valid while the model lives.
    const RecordingIndelQualModel& seen = *recorder;
    HaploModel model(std::move(recorder));
    TextRead read("r", "ACACACGT", std::vector<uint8_t>(8, 30), 60);
    RecordingEngine engine;
    engine.setup(8, 8, model.sizeHint(8));
    model.prepareRead(wholeClip(read), engine, false);
    // Every position but the last; the lowered penalty 7 then meets the floor 6.
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"CAx2", "ACx3", "Cx1", "Ax1", "Cx1", "Gx1", "Tx1"}));
    EXPECT_EQ(engine.loads[0].ins, 7);
    // The last position has no base after it, so the recorder isn't asked and the default penalty
    // 45 for a read without a BI tag stays.
    EXPECT_EQ(engine.loads[7].ins, 45);
}

TEST(PairHMMModelTest, CapLikelihoods) {
    struct Case {
        const char* name;
        int readLength;
        std::vector<double> row;
        int32_t refIndex, symmetric;
        std::vector<double> expected;  // NaN where the entry must be NaN
    };
    // The floor lies 4.5 below the best entry. Without the symmetrical cap the reference entry is
    // left out of that best: -20 - 4.5 = -24.5 raises -30. With it the reference's -1 counts, and
    // -5.5 raises both others. The poor-read check does look at the reference, so -7 keeps the row
    // {-7, -12}. A read of 40 bases passes at -4 and fails at -4.0001, which is marked by NaN in
    // the first entry while -6 is left as it is.
    const Case cases[] = {
        {"floorRaisesMinus30", 150, {-1, -20, -30}, 0, 0, {-1, -20, -24.5}},
        {"symmetricFloorFromReference", 150, {-1, -20, -30}, 0, 1, {-1, -5.5, -5.5}},
        {"fortyBasesAtMinus4Stays", 40, {-4, -6}, -1, 0, {-4, -6}},
        {"fortyBasesBelowMinus4Dropped", 40, {-4.0001, -6}, -1, 0, {NaN, -6}},
        {"referenceCountsForTheThreshold", 150, {-7, -12}, 0, 0, {-7, -12}},
        {"nanEntriesIgnored", 150, {-2, NaN, -9}, -1, 0, {-2, NaN, -6.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HaploModel model(PcrIndelModelLevel::NONE);
        model.useSymmetricalCap = c.symmetric;
        TextRead read("r", std::string(c.readLength, 'A'), std::vector<uint8_t>(c.readLength, 30));
        // capLikelihoods changes the row in place, and the cases are const, so it works on a copy.
        std::vector<double> row = c.row;
        model.capLikelihoods(wholeClip(read), row.data(), static_cast<int32_t>(row.size()), c.refIndex);
        for (size_t i = 0; i < row.size(); ++i) {
            // EXPECT_DOUBLE_EQ fails when both sides are NaN, so those entries take their own
            // branch, which also requires the sign bit to be clear.
            if (std::isnan(c.expected[i]))
                EXPECT_TRUE(std::isnan(row[i]) && !std::signbit(row[i])) << i;
            else
                EXPECT_DOUBLE_EQ(row[i], c.expected[i]) << i;
        }
    }
    HaploModel keep(PcrIndelModelLevel::NONE);
    // With the filter off, -9 survives on a 40-base read although it is far below the limit of -4
    // shown above.
    keep.filterPoorlyModeledRead = 0;
    TextRead read("r", std::string(40, 'A'), std::vector<uint8_t>(40, 30));
    double row[] = {-9.0};
    keep.capLikelihoods(wholeClip(read), row, 1, -1);
    EXPECT_EQ(row[0], -9.0);
}

TEST(PairHMMModelTest, IndelModelHomopolymerTable) {
    IndelModel model(45, 10);
    // Runs of 1 to 3 cost the full 45, then each further base takes off one: 44 at 4, 43 at 5,
    // down to 30 at 18. It stops there, so 19 also gives 30.
    const int expected[] = {45, 45, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 30};
    for (int k = 1; k < 20; ++k) EXPECT_EQ(model.homopolymerPenalty(k), expected[k - 1]) << k;
    TextRead plain("r", "AAAAC", {30, 30, 30, 30, 200});
    RecordingEngine engine;
    engine.setup(5, 5, model.sizeHint(5));
    model.prepareRead(wholeClip(plain), engine, false);
    for (int p = 0; p < 5; ++p) {
        // The penalty belongs to the run that the base itself is in: the four A's get 44 for a run
        // of 4, and the single C gets 45.
        EXPECT_EQ(engine.loads[p].ins, p < 4 ? 44 : 45) << p;
        EXPECT_EQ(engine.loads[p].del, p < 4 ? 44 : 45) << p;
        EXPECT_EQ(engine.loads[p].gcp, 10);
    }
    EXPECT_EQ(engine.loads[4].baseQuality, 72);  // 7 bits, no cap
    // With BI and BD tags those are used, no floor.
    TextRead tagged("r", "AAAAC", {30, 30, 30, 30, 30}, 60, "#####", "+++++");
    RecordingEngine tagEngine;
    tagEngine.setup(5, 5, model.sizeHint(5));
    model.prepareRead(wholeClip(tagged), tagEngine, false);
    // '#' is 35 - 33 = 2 and '+' is 43 - 33 = 10. HaploModel would have raised the 2 to 6.
    EXPECT_EQ(tagEngine.loads[0].ins, 2);
    EXPECT_EQ(tagEngine.loads[0].del, 10);
}

TEST(PairHMMModelTest, ReadDebugLine) {
    HaploModel model(PcrIndelModelLevel::NONE);
    TextRead read("read7", "ACGT", {30, 31, 32, 33}, 60, "ABCD", "EFGH");
    // The clip covers [99, 103) counted from zero, and the debug line prints it as 100-103,
    // counted from one with the end included. Qualities are printed plus 33, so 30 becomes '?'.
    ReadSegment clip = wholeClip(read, 99);
    RecordingEngine engine;
    engine.setup(4, 4, model.sizeHint(4));
    testing::internal::CaptureStderr();
    model.prepareRead(clip, engine, true);
    model.prepareRead(clip, engine, false);
    // An empty clip still prints its line. The bases, qualities and tags come out empty, while the
    // reference range, which is stored separately in the clip, is unchanged.
    clip.readEnd = 0;
    model.prepareRead(clip, engine, true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "read7\t100-103\tACGT\t?@AB\tABCD\tEFGH\nread7\t100-103\t\t\t\t\n");
}

TEST(PairHMMModelTest, PhmmParamText) {
    EXPECT_EQ(parsePhmmParam("Caller", ""), PairHMMParams{});
    // The last value of a repeated name wins, and one trailing comma is accepted. An empty item in
    // the middle, as in "a=1,,b=2", is refused.
    EXPECT_EQ(parsePhmmParam("Caller", "a=1,b=2.5,a=3,"), (PairHMMParams{{"a", 3}, {"b", 2.5}}));
    for (const char* bad : {"a", "a=", "a=1x", "a=1,,b=2", "a=1,b"})
        EXPECT_THROW_MSG(parsePhmmParam("Caller", bad), InvalidArgument,
                         std::string("Caller: invalid phmm_param format ") + bad);
    PairHMM hmm(PcrIndelModelLevel::NONE);
    // The refused value also makes the model write to stderr. The capture keeps that out of the
    // test output and is closed below without looking at the text.
    testing::internal::CaptureStderr();
    EXPECT_THROW_MSG(applyPhmmParam(hmm, "Caller", "insQualCap=300"), InvalidArgument,
                     "Caller: invalid phmm_param settings insQualCap=300");
    testing::internal::GetCapturedStderr();
    applyPhmmParam(hmm, "Caller", "insQualCap=30");
    // The cast is unchecked and relies on a PairHMM built from a PcrIndelModelLevel holding a
    // HaploModel.
    EXPECT_EQ(static_cast<const HaploModel&>(hmm.model()).insQualCap, 30);
}

TEST(PcrIndelTableTest, LevelTables) {
    const std::vector<int> rows[] = {
        {40, 40, 39, 38, 37, 36, 34, 32, 28, 23, 17, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10},
        {40, 40, 40, 39, 39, 39, 38, 38, 37, 37, 36, 35, 34, 33, 32, 30, 28, 26, 23, 20, 17},
        {40, 40, 40, 40, 39, 39, 39, 39, 39, 38, 38, 38, 37, 37, 37, 36, 36, 35, 34, 33, 33},
    };
    // The levels 1 to 3 are cast straight from the enum's numeric values, so row level - 1 belongs
    // to each. Renumbering the enum would break this pairing.
    for (int level = 1; level <= 3; ++level) {
        OriginalIndelQualModel model(static_cast<PcrIndelModelLevel>(level));
        for (int i = 0; i <= 20; ++i) EXPECT_EQ(model.bound(i), rows[level - 1][i]) << level << " " << i;
    }
    OriginalIndelQualModel hostile(PcrIndelModelLevel::HOSTILE);
    // A count beyond the last entry uses that entry, so 25 gives 10 just as 20 does. Penalties are
    // only ever lowered: del 12 stays under the bounds 40 and 17 and drops to 10 under the bound
    // 10.
    for (const auto& [count, bound] : {std::pair{1, 40}, {10, 17}, {25, 10}}) {
        uint8_t ins = 45, del = 12;
        hostile.capPenalties("A", 1, count, ins, del);
        EXPECT_EQ(ins, bound);
        EXPECT_EQ(del, std::min(12, bound));
    }
    PcrIndelModelLevel level;
    // Level names are matched without regard to case.
    EXPECT_TRUE(parsePcrIndelModelLevel("Aggressive", level));
    EXPECT_EQ(level, PcrIndelModelLevel::AGGRESSIVE);
    EXPECT_TRUE(parsePcrIndelModelLevel("NONE", level));
    EXPECT_EQ(level, PcrIndelModelLevel::NONE);
    EXPECT_FALSE(parsePcrIndelModelLevel("mild", level));
}

TEST(PcrIndelTableTest, ModelFile) {
    testkit::TempDir dir;
    const std::string path = dir.path() + "/pcr.txt";
    testkit::writeFile(path,
                       "AC 2 30 31\n"
                       "AC 5 20 21\n"
                       "G 3 25\n"      // line 3: two numbers
                       "T 3 300 20\n"  // line 4: bound above 255
                       "AC 4 10 10\n"  // line 5: length does not grow
                       "T 2 15 16\n");
    testing::internal::CaptureStderr();
    // The constructor reads the file and reports bad lines as it goes, so the capture has to be
    // open already. Those lines are skipped, not fatal. As the refused "T 3" doesn't count, the
    // later "T 2" is still accepted as the first entry for T.
    IndelQualCalTable table(path.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Invalid data format at line 3 of PCR indel model file " + path + "\n" +
                  "Invalid data format at line 4 of PCR indel model file " + path + "\n" +
                  "Invalid data format at line 5 of PCR indel model file " + path + "\n");
    struct Case {
        const char* unit;
        int32_t count;
        int ins, del;
    };
    // A count uses the first entry at or above it, so AC x3 takes the one for 5, and a count past
    // the last entry, such as 40, takes the last. Count 0, a unit with no valid line (G) and a
    // rotation of a known unit (CA) leave the penalties at 40.
    for (const Case& c : {Case{"AC", 1, 30, 31}, Case{"AC", 2, 30, 31}, Case{"AC", 3, 20, 21}, Case{"AC", 5, 20, 21},
                          Case{"AC", 40, 20, 21}, Case{"AC", 0, 40, 40}, Case{"G", 2, 40, 40}, Case{"T", 9, 15, 16},
                          Case{"CA", 2, 40, 40}}) {
        uint8_t ins = 40, del = 40;
        table.capPenalties(c.unit, static_cast<int32_t>(std::strlen(c.unit)), c.count, ins, del);
        EXPECT_EQ(ins, c.ins) << c.unit << " x" << c.count;
        EXPECT_EQ(del, c.del) << c.unit << " x" << c.count;
    }
    const std::string missing = dir.path() + "/missing.txt";
    EXPECT_THROW_MSG(PairHMM hmm(missing.c_str()), RuntimeError,
                     "Error: PairHMM failed to load PCR indel model file " + missing + ": No such file or directory");
}

}  // namespace
