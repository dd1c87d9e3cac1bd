// TrimPrimer settings, the amplicon table, matching and the statistics.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "PrimerTestKit.h"
#include "algo/primer/AmpliconStat.h"
#include "algo/primer/TrimPrimer.h"
#include "support/TestSupport.h"

using primertest::FakeRead;
using primertest::PrimerFixture;

namespace {

// setParams on `text`; its standard error.
std::string paramsError(const char* text, bool& ok, TrimPrimer& trimmer) {
    // The capture has to open before setParams runs and close after it, so the returned text is
    // what that one call printed. gtest holds a single stderr capture at a time, so callers must
    // not have one of their own open here.
    testing::internal::CaptureStderr();
    ok = trimmer.setParams(text);
    return testing::internal::GetCapturedStderr();
}

// One settings string with its expected outcome. The message is compared as a whole, so extra,
// missing or reordered lines fail the case just as a wrong word does.
struct ParamCase {
    const char* label;
    const char* text;
    bool ok;
    const char* message;  // whole standard error
};

class ParamTest : public testing::TestWithParam<ParamCase> {};

TEST_P(ParamTest, ParsesOrReportsEveryFault) {
    const ParamCase& c = GetParam();
    TrimPrimer trimmer("TrimPrimerReadTransform");
    bool ok = false;
    // paramsError fills ok through its reference argument, so the check of ok has to come after
    // this call.
    EXPECT_EQ(paramsError(c.text, ok, trimmer), c.message);
    EXPECT_EQ(ok, c.ok);
}

// The range cases sit one past the upper bound: 101 for a limit of 100, 256 for a limit of 255. In
// all_faults the text gives trim_mode before clip, yet clip is reported first because keys are
// visited in sorted order, and the missing table comes last because it is known only after all
// keys are seen. The amplicon_tag and metrics messages carry no transform name, unlike the others.
INSTANTIATE_TEST_SUITE_P(
    Settings, ParamTest,
    testing::Values(
        ParamCase{"table_and_tolerance", "amplicon_table=a.bed,align_tol=7", true, ""},
        ParamCase{"tolerance_out_of_range", "amplicon_table=a.bed,align_tol=101", false,
                  "TrimPrimerReadTransform: align_tol val 101 is out of range [0, 100]\n"},
        ParamCase{"quality_out_of_range", "amplicon_table=a.bed,trim_base_qual=256", false,
                  "TrimPrimerReadTransform: trim_base_qual val 256 is out of range [0, 255]\n"},
        ParamCase{"not_a_number", "amplicon_table=a.bed,match_mode=x", false,
                  "TrimPrimerReadTransform: Invalid match_mode value x\n"},
        ParamCase{"unknown_clip", "amplicon_table=a.bed,clip=medium", false,
                  "TrimPrimerReadTransform: Unknown clip value medium\n"},
        ParamCase{"tag_of_three", "amplicon_table=a.bed,amplicon_tag=ZAB", false,
                  "Invalid amplicon_tag 'ZAB': 2 bytes exact\n"},
        ParamCase{"unknown_key", "amplicon_table=a.bed,speed=2", false,
                  "TrimPrimerReadTransform: Unknown option speed\n"},
        ParamCase{"no_table", "align_tol=3", false, "TrimPrimerReadTransform: requires amplicon_table\n"},
        // Every fault is reported, keys in sorted order.
        ParamCase{"all_faults", "trim_mode=2,clip=x", false,
                  "TrimPrimerReadTransform: Unknown clip value x\n"
                  "TrimPrimerReadTransform: trim_mode val 2 is out of range [0, 1]\n"
                  "TrimPrimerReadTransform: requires amplicon_table\n"},
        ParamCase{"metrics_folder_missing", "amplicon_table=a.bed,metrics=/nonexistent/m.txt", false,
                  "Failed to open file /nonexistent/m.txt: No such file or directory\n"}),
    [](const testing::TestParamInfo<ParamCase>& info) { return info.param.label; });

TEST(TrimPrimerSettings, ValuesAndMetricsForceStatistics) {
    TrimPrimer trimmer("T");
    // A null settings string is accepted, while a string that lacks amplicon_table is refused, as
    // the no_table case shows.
    EXPECT_TRUE(trimmer.setParams(nullptr));
    testkit::TempDir dir;
    // calc_stat=0 and metrics contradict each other on purpose: the report file needs the counts,
    // so calcStat must end up 1 despite the explicit 0.
    const std::string text = "amplicon_table=a.bed,align_tol=7,calc_stat=0,clip=hard,metrics=" + dir.file("m.txt");
    ASSERT_TRUE(trimmer.setParams(text.c_str()));
    EXPECT_EQ(trimmer.alignTol, 7);
    EXPECT_EQ(trimmer.clip, CLIP_HARD);
    EXPECT_EQ(trimmer.calcStat, 1);
    // Nothing is created at parameter time.
    EXPECT_FALSE(testkit::pathExists(dir.file("m.txt")));
}

// A table's full text and the outcome of loading it. The strings are owned here, unlike in
// ParamCase, because one table is built at run time by repeatLines.
struct TableCase {
    const char* label;
    std::string table;
    bool ok;
    std::string message;
};

class TableTest : public testing::TestWithParam<TableCase> {};

TEST_P(TableTest, LoadsOrReportsLines) {
    const TableCase& c = GetParam();
    testkit::TempDir dir;
    testkit::writeFile(dir.file("amp.bed"), c.table);
    TrimPrimer trimmer("T");
    testing::internal::CaptureStderr();
    const bool ok = trimmer.loadAmpliconTable(dir.file("amp.bed"));
    // The message is compared before the ASSERT on the result, so a case with the wrong outcome
    // still shows what was printed.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    ASSERT_EQ(ok, c.ok);
    if (!ok) return;
    // Each accepted table holds the same single row, so the checks below serve all of them. A new
    // passing case must keep these coordinates and the tokens a, b and c.
    ASSERT_EQ(trimmer.amplicons().size(), 1u);
    const Amplicon& a = trimmer.amplicons()[0];
    EXPECT_EQ(a.contig, "chr1");
    EXPECT_EQ(a.pcrStart, 100u);
    EXPECT_EQ(a.pcrEnd, 300u);
    EXPECT_EQ(a.insertStart, 120u);
    EXPECT_EQ(a.insertEnd, 280u);
    // The free columns are the three tokens between the PCR end and the insert start, so index 1
    // is the middle one.
    EXPECT_EQ(a.columns[1], "b");
}

// Joins n copies of the line, which must bring its own newline; for n of zero or less the result
// has no lines.
std::string repeatLines(const std::string& line, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += line;
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TableTest,
    testing::Values(
        TableCase{"blanks", "chr1 100 300  a b c 120 280\n", true, ""},
        TableCase{"tabs", "chr1\t100\t300\ta\tb\tc\t120\t280\r\n", true, ""},
        TableCase{"skipped_lines", "track name=x\nbrowser position chr1\n# comment\n\n   \nchr1 100 300 a b c 120 280",
                  true, ""},
        TableCase{"two_tabs", "chr1\t100\t300\t\ta\tb\tc\t120\t280\n", false, "Failed to parse line 1\n"},
        TableCase{"insert_before_pcr", "chr1 100 300 a b c 120 280\nchr1 400 600 a b c 90 580\n", false,
                  "insert start < PCR start at line 2\n"},
        TableCase{"order_faults", "chr1 300 100 a b c 280 120\n", false,
                  "PCR start > PCR end at line 1\ninsert end < insert start at line 1\n"
                  "insert start < PCR start at line 1\nPCR end < insert end at line 1\n"},
        TableCase{"bad_number", "chr1 x100 300 a b c 120 280\n", false, "Invalid PCR start value x100 at line 1\n"},
        TableCase{"duplicate", "chr1 100 300 a b c 120 280\n#\nchr1 100 300 d e f 110 290\n", false,
                  "Duplictated amplicon at line 3\n"},
        TableCase{"ten_faults_stop", repeatLines("chr1 100\n", 15), false,
                  "Failed to parse line 1\nFailed to parse line 2\nFailed to parse line 3\n"
                                       "Failed to parse line 4\nFailed to parse line 5\nFailed to parse line 6\n"
                                       "Failed to parse line 7\nFailed to parse line 8\nFailed to parse line 9\n"
                                       "Failed to parse line 10\n"}),
    [](const testing::TestParamInfo<TableCase>& info) { return info.param.label; });

TEST(TrimPrimerTable, LongLineIsOneLine) {
    // A line over the old 1,023-byte limit is still one row of 8 tokens.
    testkit::TempDir dir;
    // The middle free column alone has 3,000 characters, so a reader with a fixed buffer would
    // split the row and fail to parse the pieces.
    testkit::writeFile(dir.file("amp.bed"), "chr1 100 300 a " + std::string(3000, 'b') + " c 120 280\n");
    TrimPrimer trimmer("T");
    ASSERT_TRUE(trimmer.loadAmpliconTable(dir.file("amp.bed")));
    EXPECT_EQ(trimmer.amplicons()[0].columns[1].size(), 3000u);
}

TEST(TrimPrimerInit, ReportsReferenceFaults) {
    PrimerFixture fx;
    testing::internal::CaptureStderr();
    // This row parses well; it is refused because its contig is absent from the reference, a check
    // the table loader alone cannot make. The fixture hands back a null trimmer when set-up fails.
    EXPECT_EQ(fx.trimmer("chrX 100 300 a b c 120 280\n"), nullptr);
    // The expected text ends without a newline, and the comparison is exact.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "TrimPrimerReadTransform: contig chrX in the amplicon table don't match the reference");
    testing::internal::CaptureStderr();
    EXPECT_EQ(fx.trimmer("chr1 100 300\n"), nullptr);
    // Two layers report in turn: the loader names the line, then init names the table file, which
    // the fixture keeps as amp.bed in its own folder.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Failed to parse line 1\nTrimPrimerReadTransform: failed to load amplicon_table " + fx.path("amp.bed") +
                  "\n");
    // Built by hand, because the fixture supplies a reference and this step needs none. The table
    // x is never reported as unreadable: the missing reference ends init first.
    TrimPrimer trimmer("T");
    ASSERT_TRUE(trimmer.setParams("amplicon_table=x"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(trimmer.init(nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "T: requires reference\n");

    auto ok = fx.trimmer("chr1 100 300 a b c 120 280\n");
    ASSERT_NE(ok, nullptr);
    // The stored bases cover the half-open PCR span [100, 300), which is 200 bases from offset 100
    // and includes both primers, not just the insert.
    EXPECT_EQ(std::string(ok->amplicons()[0].bases.begin(), ok->amplicons()[0].bases.end()),
              fx.bases().substr(100, 200));
}

// Matching. Amplicons: 0 [100,350) insert [122,328); 1 [1002,1248) and
// 2 [1000,1250), equally far from [1001,1249); 3 [2,250) near the contig start.
const char* const MATCH_TABLE =
    "chr1 100 350 a b c 122 328\n"
    "chr1 1002 1248 a b c 1020 1230\n"
    "chr1 1000 1250 a b c 1020 1230\n"
    "chr1 2 250 a b c 20 230\n";

// A read with no clips: its length equals its span on the reference, and the flags keep FakeRead's
// defaults. Positions are 0-based and half-open, and end must not be below start.
FakeRead unpaired(uint32_t start, uint32_t end) {
    FakeRead r;
    r.pos = start;
    r.endPos = end;
    r.len = int32_t(end - start);
    return r;
}

// ends is a bit set: 1 for the start, 2 for the end, 3 for both. It is compared only when an
// amplicon is found, so the 0 in the -1 rows is a filler.
struct MatchCase {
    const char* label;
    FakeRead read;
    std::string params;
    int amplicon;  // -1: none
    int ends;
};

class MatchTest : public testing::TestWithParam<MatchCase> {};

TEST_P(MatchTest, FindsTheAmplicon) {
    const MatchCase& c = GetParam();
    // The fixture is static, so all cases share one and the reference is set up once. The trimmer
    // is made anew for each case, because the settings differ and matchRead changes its state.
    static PrimerFixture fx;
    auto trimmer = fx.trimmer(MATCH_TABLE, c.params);
    ASSERT_NE(trimmer, nullptr);
    // Starts at a value no case expects, so a match that failed to write ends would show up.
    int ends = -1;
    const Amplicon* found = trimmer->matchRead(c.read, ends);
    EXPECT_EQ(found ? found->index : -1, c.amplicon);
    if (found) {
        EXPECT_EQ(ends, c.ends);
    }
}

// start and end describe this read's own alignment; the fragment follows from mateStart and tlen.
// tlen is signed as in SAM: positive for the leftmost read, negative for the rightmost.
FakeRead paired(uint32_t flag, uint32_t start, uint32_t end, uint32_t mateStart, int32_t tlen) {
    FakeRead r = unpaired(start, end);
    r.flags = flag;
    r.matePos = mateStart;
    r.tlen = tlen;
    return r;
}

// The span fits amplicon 0 exactly, so if the read is not matched, the flag is the sole reason.
FakeRead flagged(uint32_t flag) {
    FakeRead r = unpaired(100, 350);
    r.flags = flag;
    return r;
}

// A start 5 bases off passes and 6 off fails until align_tol=6. For [1001, 1249) amplicons 1 and 2
// are both 1 base off at each end; 2 wins because it starts at 1000, before 1002. A read at 0 must
// reach amplicon 3 at 2, although 0 - 5 would wrap in unsigned positions. forward_mate ends at
// 250, but its fragment ends at 100 + 250 = 350. With match_mode=0 one fitting end is enough;
// trim_mode=0 then reports that side alone, otherwise both.
INSTANTIATE_TEST_SUITE_P(
    Matching, MatchTest,
    testing::Values(MatchCase{"exact", unpaired(100, 350), "", 0, 3},
                    MatchCase{"start_within_tolerance", unpaired(105, 350), "", 0, 3},
                    MatchCase{"start_past_tolerance", unpaired(106, 350), "", -1, 0},
                    MatchCase{"tolerance_setting", unpaired(106, 350), "align_tol=6", 0, 3},
                    MatchCase{"tie_first_in_position_order", unpaired(1001, 1249), "", 2, 3},
                    MatchCase{"start_below_tolerance", unpaired(0, 250), "", 3, 3},
                    MatchCase{"forward_mate", paired(0x1 | 0x20, 100, 250, 200, 250), "", 0, 3},
                    MatchCase{"reverse_mate", paired(0x1 | 0x10, 200, 350, 100, -250), "", 0, 3},
                    MatchCase{"negative_insert", paired(0x1 | 0x20, 100, 250, 90, -10), "", -1, 0},
                    MatchCase{"mate_unmapped", paired(0x1 | 0x8, 100, 250, 100, 250), "", -1, 0},
                    MatchCase{"same_strand", paired(0x1 | 0x10 | 0x20, 200, 350, 100, -250), "", -1, 0},
                    MatchCase{"end_only_mode1", unpaired(300, 350), "", -1, 0},
                    MatchCase{"end_only_trim_side", unpaired(300, 350), "match_mode=0,trim_mode=0", 0, 2},
                    MatchCase{"end_only_trim_both", unpaired(300, 350), "match_mode=0", 0, 3},
                    MatchCase{"start_only_trim_side", unpaired(100, 200), "match_mode=0,trim_mode=0", 0, 1},
                    MatchCase{"mate_end_only", paired(0x1 | 0x20, 300, 350, 400, 50), "match_mode=0,trim_mode=0", 0, 1},
                    MatchCase{"unmapped", flagged(0x4), "", -1, 0}, MatchCase{"secondary", flagged(0x100), "", -1, 0},
                    MatchCase{"supplementary", flagged(0x800), "", -1, 0}),
    [](const testing::TestParamInfo<MatchCase>& info) { return info.param.label; });

// A read over [100, 328) whose last `clip` bases are the right primer's first
// ones, soft-clipped by the aligner.
FakeRead clippedAtEnd(const PrimerFixture& fx, int32_t clip) {
    // The alignment stops clip bases before 328 while the sequence still runs to 328, so the
    // clipped bases stay in seq and are counted in trailing. clip must not exceed 228.
    FakeRead r = unpaired(100, uint32_t(328 - clip));
    r.seq = fx.bases().substr(100, 228);
    r.trailing = clip;
    return r;
}

TEST(TrimPrimerMatch, RescuesASoftClippedPrimer) {
    PrimerFixture fx;
    auto trimmer = fx.trimmer(MATCH_TABLE);
    int ends = 0;
    // The read ends at the insert end, its primer part clipped: the end misses
    // the PCR end by 22 bases and the clip's alignment sets the insert end.
    FakeRead r = unpaired(100, 328);
    // 250 bases are 228 aligned ones, [100, 328), plus the 22 of the right primer, [328, 350). The
    // sequence length and trailing must agree in this way.
    r.seq = fx.bases().substr(100, 250);
    r.trailing = 22;
    const Amplicon* found = trimmer->matchRead(r, ends);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->index, 0);
    // bestRescue holds the outcome of the latest matchRead, so it has to be read before the next
    // read is matched.
    EXPECT_EQ(trimmer->bestRescue().amplicon, found);
    EXPECT_EQ(trimmer->bestRescue().insertEnd, 328u);

    // A clip of the first 10 primer bases: the alignment covers them.
    FakeRead partial = clippedAtEnd(fx, 0);
    // 238 bases are the 228 aligned ones plus the primer's first 10, [328, 338). The primer is cut
    // short, yet the insert end must still come out as 328.
    partial.seq = fx.bases().substr(100, 238);
    partial.endPos = 328;
    partial.trailing = 10;
    ASSERT_NE(trimmer->matchRead(partial, ends), nullptr);
    EXPECT_EQ(trimmer->bestRescue().insertEnd, 328u);

    // Without the clip alignment the same read fails: its end at 328 is 22 bases short of 350, far
    // beyond the tolerance of 5.
    auto plain = fx.trimmer(MATCH_TABLE, "advanced_match=0");
    EXPECT_EQ(plain->matchRead(r, ends), nullptr);
    // Too short a clip is not aligned.
    FakeRead shortClip = unpaired(100, 338);
    // 238 aligned bases plus 3 clipped ones make 241. The end at 338 misses 350 by 12, so only a
    // rescue could match this read.
    shortClip.seq = fx.bases().substr(100, 241);
    shortClip.trailing = 3;
    EXPECT_EQ(trimmer->matchRead(shortClip, ends), nullptr);
    // The earlier reads left a rescue behind; a failed match must clear it, or the caller would
    // trim this read by another read's result.
    EXPECT_EQ(trimmer->bestRescue().amplicon, nullptr);
}

// Prints the statistics into memory. open_memstream sets text and size only when the stream is
// flushed or closed, so fclose must come before the string is built; the buffer then belongs to
// the caller and is freed here.
std::string report(const TrimPrimer& trimmer, bool detailed) {
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    trimmer.stat.print(stream, trimmer.amplicons(), detailed);
    fclose(stream);
    std::string out(text, size);
    free(text);
    return out;
}

TEST(AmpliconStatTest, CountsTheMatches) {
    PrimerFixture fx;
    auto trimmer = fx.trimmer("chr1 100 350 a b c 122 328\nchr1 400 650 a b c 420 630\n", "match_mode=0,trim_mode=0");
    int ends = 0;
    // The first two reads match both ends of amplicon 0, the second with 1 base to spare at each
    // side, and the third matches only the start of amplicon 1, which gives 3 = 1 + 0 + 2. The
    // unmapped read counts as skipped, not unmatched; the single unmatched one comes from the
    // explicit countUnmatched call.
    trimmer->matchRead(unpaired(100, 350), ends);
    trimmer->matchRead(unpaired(101, 349), ends);
    trimmer->matchRead(unpaired(400, 500), ends);
    trimmer->matchRead(flagged(0x4), ends);
    trimmer->countUnmatched();
    EXPECT_EQ(report(*trimmer, false),
              "Amplicon stat:\ntotal_matched : 3\nmatch_start : 1\nmatch_end : 0\nmatch_both_ends : 2\n"
              "unmatched : 1\nskipped : 1\ncross_matched : 0\n");
}

TEST(AmpliconStatTest, CrossMatchesOnlyInIndexOrder) {
    PrimerFixture fx;
    const std::string table =
        "chr1 100 200 a b c 110 190\nchr1 300 400 a b c 310 390\nchr1 500 600 a b c 510 590\n";
    auto trimmer = fx.trimmer(table, "match_mode=0");
    int ends = 0;
    trimmer->matchRead(unpaired(100, 400), ends);  // start on 0, end on 1
    EXPECT_EQ(ends, 3);
    // The read is credited to the amplicon of its start, and as a start match: its end lies on
    // another amplicon, even though ends says 3.
    EXPECT_EQ(trimmer->stat.counters[0].total, 1);
    EXPECT_EQ(trimmer->stat.counters[0].start, 1);
    // The key is the pair (start amplicon, end amplicon). at() throws when the pair is absent,
    // which gtest reports as a failure.
    EXPECT_EQ(trimmer->stat.crossMatches.at({0, 1}), 1);
    // A second trimmer whose table lists the amplicons the other way round.
    auto reversed = fx.trimmer("chr1 500 600 a b c 510 590\nchr1 300 400 a b c 310 390\nchr1 100 200 a b c 110 190\n",
                               "match_mode=0");
    // The same read now starts on index 2 and ends on index 1. A pair whose second index is lower
    // is not recorded, but the start match still is.
    reversed->matchRead(unpaired(100, 400), ends);
    EXPECT_EQ(reversed->stat.counters[2].start, 1);
    EXPECT_TRUE(reversed->stat.crossMatches.empty());
}

TEST(AmpliconStatTest, ClonesAddUpOnceAndTheReportHasItsLayout) {
    PrimerFixture fx;
    const std::string metrics = fx.path("amp_metrics.txt");
    // An earlier report is put in place so that the exact comparison below proves it is replaced,
    // not appended to.
    testkit::writeFile(metrics, "old report\n");
    auto parent = fx.trimmer("chr1 100 350 a b c 122 328\nchr1 400 650 a b c 420 630\n",
                             "match_mode=0,metrics=" + metrics);
    {
        // The block ends the clones before finish() is called. The parent matches no read itself,
        // so the totals must come from the clones.
        std::vector<std::unique_ptr<TrimPrimer>> clones;
        for (int i = 0; i < 4; ++i) clones.push_back(parent->clone());
        int ends = 0;
        for (auto& clone : clones) {
            clone->matchRead(unpaired(100, 350), ends);
            clone->matchRead(unpaired(400, 450), ends);
        }
        // This read starts on amplicon 0 and ends on amplicon 1. Amplicon 0 thus has 4 full
        // matches and 1 start, amplicon 1 has 4 starts: 9 in total, 5 of them starts, and 1 cross
        // match.
        clones[0]->matchRead(unpaired(100, 650), ends);
    }
    testing::internal::CaptureStderr();
    ASSERT_TRUE(parent->finish());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Amplicon stat:\ntotal_matched : 9\nmatch_start : 5\nmatch_end : 0\nmatch_both_ends : 4\n"
              "unmatched : 0\nskipped : 0\ncross_matched : 1\n");
    // The detailed rows print starts 1-based, so 100 becomes 101 and 122 becomes 123. Ends stay as
    // they are, since a half-open end equals the last 1-based position.
    const std::string dashes(67, '-');
    EXPECT_EQ(testkit::readFile(metrics),
              "Amplicon stat:\ntotal_matched : 9\nmatch_start : 5\nmatch_end : 0\nmatch_both_ends : 4\n"
              "unmatched : 0\nskipped : 0\ncross_matched : 1\n" +
                  dashes +
                  "\nid total_matches match_start match_end match_both chr pcr_start pcr_end insert_start "
                  "insert_end\n0 5 1 0 4 chr1 101 350 123 328\n1 4 4 0 0 chr1 401 650 421 630\n" +
                  dashes + "\ncross matched:\namp1 amp2 matches\n0 1 1\n");
    EXPECT_TRUE(testkit::temporaryOutputs(metrics).empty());
}

TEST(AmpliconStatTest, NothingPrintedWithoutStatistics) {
    PrimerFixture fx;
    auto trimmer = fx.trimmer("chr1 100 350 a b c 122 328\n", "calc_stat=0");
    int ends = 0;
    // Matching still works with the statistics off; a counted read is needed here, or silence
    // would prove nothing.
    trimmer->matchRead(unpaired(100, 350), ends);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(trimmer->finish());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(AmpliconStatTest, UnwritableMetricsFails) {
    PrimerFixture fx;
    const std::string folder = fx.path("gone");
    // The folder must exist while the settings are read, because setParams refuses a metrics path
    // in a missing folder. Removing it afterwards moves the failure to finish().
    ASSERT_EQ(system(("mkdir " + folder).c_str()), 0);
    auto trimmer = fx.trimmer("chr1 100 350 a b c 122 328\n", "metrics=" + folder + "/m.txt");
    ASSERT_NE(trimmer, nullptr);
    ASSERT_EQ(system(("rmdir " + folder).c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(trimmer->finish());
    const std::string err = testing::internal::GetCapturedStderr();
    // The message is searched for, not compared whole, because finish() also prints the statistics
    // to standard error.
    EXPECT_NE(err.find("Failed to open file " + folder + "/m.txt: No such file or directory\n"), std::string::npos)
        << err;
}

}  // namespace
