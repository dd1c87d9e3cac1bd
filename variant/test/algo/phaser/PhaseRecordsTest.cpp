// The phaser's records and their shared operations: bed-entry coalescing,
// trimming a block to its extension, the boundary between two neighbouring
// blocks, the VCF event helpers and the letter table.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "algo/phaser/engine/PhaseBlockJoin.h"
#include "algo/phaser/engine/PhaseRecords.h"
#include "algo/phaser/engine/VcfEvents.h"
#include "readdata/vcf/VcfLineParser.h"

// Found by argument-dependent lookup from the comparisons below.
namespace PHASER {

bool operator==(const PhaseBedEntry& a, const PhaseBedEntry& b) {
    // The contig is a C string, so comparing the pointers would tell equal names in different
    // buffers apart.
    return strcmp(a.contig, b.contig) == 0 && a.s == b.s && a.e == b.e && a.flags == b.flags;
}

void PrintTo(const PhaseBedEntry& x, std::ostream* os) {
    *os << x.contig << ":" << x.s << "-" << x.e << "/" << int(x.flags);
}

}  // namespace PHASER

namespace {

using namespace PHASER;

struct BedCase {
    const char* name;
    // Entries are appended in this order; the result depends on it, since a new entry is joined to
    // or cut against what is already in the list.
    std::vector<PhaseBedEntry> appended;
    std::vector<PhaseBedEntry> expected;
};

constexpr uint8_t P = BED_PHASED;
constexpr uint8_t PL = BED_PHASED | BED_LOWCOV;

// Intervals are half-open: 5-15 and 15-30 touch and join, while a start of 16 leaves position 15
// uncovered and opens a new entry. On an overlap with other flags the earlier entry wins, so 10-20
// shrinks to 15-20. A fully covered entry vanishes whatever its flags.
const BedCase BED_CASES[] = {
    {"OverlapSameFlagsJoins", {{"chr1", 5, 15, P}, {"chr1", 10, 20, P}}, {{"chr1", 5, 20, P}}},
    {"OverlapOtherFlagsKeepsTheRest",
     {{"chr1", 5, 15, PL}, {"chr1", 10, 20, P}},
     {{"chr1", 5, 15, PL}, {"chr1", 15, 20, P}}},
    {"TouchingSameFlagsJoins", {{"chr1", 5, 15, P}, {"chr1", 15, 30, P}}, {{"chr1", 5, 30, P}}},
    {"GapStartsANewEntry", {{"chr1", 5, 15, P}, {"chr1", 16, 30, P}}, {{"chr1", 5, 15, P}, {"chr1", 16, 30, P}}},
    {"CoveredEntryChangesNothing", {{"chr1", 5, 30, P}, {"chr1", 10, 20, 0}}, {{"chr1", 5, 30, P}}},
    {"OtherContigStartsANewEntry", {{"chr1", 5, 30, P}, {"chr2", 0, 10, P}}, {{"chr1", 5, 30, P}, {"chr2", 0, 10, P}}},
};

class AppendBedEntry : public testing::TestWithParam<BedCase> {};

TEST_P(AppendBedEntry, KeepsEntriesApartAndJoinsEqualFlags) {
    std::deque<PhaseBedEntry> list;
    // The contig names are compared by text, not by pointer.
    std::vector<std::string> names;
    // All names are copied before any pointer is taken, because growth of the vector could move
    // the strings and leave earlier c_str() results dangling.
    for (const PhaseBedEntry& x : GetParam().appended) names.push_back(x.contig);
    for (size_t i = 0; i < names.size(); ++i) {
        PhaseBedEntry x = GetParam().appended[i];
        // The list may keep this pointer, so `names` is declared outside the loop and lives until
        // the final comparison.
        x.contig = names[i].c_str();
        appendBedEntry(list, x);
    }
    EXPECT_EQ(std::vector<PhaseBedEntry>(list.begin(), list.end()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, AppendBedEntry, testing::ValuesIn(BED_CASES),
                         [](const testing::TestParamInfo<BedCase>& info) { return std::string(info.param.name); });

// A block on chr1 with variants at `positions`, alleles 0|1 at each.
PhaseBlock block(const std::vector<int32_t>& positions, int32_t ext_s, int32_t ext_e) {
    PhaseBlock pb;
    pb.chr = "chr1";
    // Without variants the block spans one position from ext_s, which keeps s below e.
    pb.s = positions.empty() ? ext_s : positions.front();
    pb.e = positions.empty() ? ext_s + 1 : positions.back() + 1;
    pb.rs = pb.s;
    pb.re = pb.e;
    pb.ext_s = ext_s;
    pb.ext_e = ext_e;
    pb.haps.resize(2);
    for (size_t i = 0; i < positions.size(); ++i) {
        PhaseEvent ev;
        ev.chr = "chr1";
        ev.pos = positions[i];
        ev.ref = 'A';
        ev.alts = {'C'};
        pb.variants.push_back(ev);
        // Tag i and the haplotype entries i and 100 + i are markers, not real alleles. After
        // trimming they show which input variant a remaining entry came from and whether the three
        // lists still line up.
        pb.variant_tags.push_back(uint8_t(i));
        pb.haps[0].push_back(int32_t(i));
        pb.haps[1].push_back(int32_t(100 + i));
    }
    return pb;
}

std::vector<int32_t> positionsOf(const PhaseBlock& pb) {
    std::vector<int32_t> out;
    for (const PhaseEvent& ev : pb.variants) out.push_back(ev.pos);
    return out;
}

struct TrimCase {
    const char* name;
    std::vector<int32_t> positions;
    int32_t ext_s, ext_e;
    std::vector<int32_t> kept;
    size_t first;  // index of the first kept variant in the input
};

// ext_e is exclusive: with 10 to 31, position 30 stays and 40 goes. In the last case `first`
// equals the input size and is not used, because nothing is kept.
const TrimCase TRIM_CASES[] = {
    {"InsideIsUnchanged", {10, 20, 30}, 10, 31, {10, 20, 30}, 0},
    {"LeadingAndTrailingCut", {5, 10, 20, 30, 40}, 10, 31, {10, 20, 30}, 1},
    // The first variant at or after ext_s stays even when it lies beyond ext_e.
    {"FirstKeptBeyondEnd", {5, 50, 60}, 10, 20, {50}, 1},
    {"AllBeforeStartEmpties", {5, 6}, 10, 20, {}, 2},
};

class TrimToExtension : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimToExtension, KeepsTagsAndHaplotypesAligned) {
    const TrimCase& c = GetParam();
    // Built with a wide extension and narrowed afterwards, so the block still holds its cut-off
    // variants when trimming starts.
    PhaseBlock pb = block(c.positions, 0, 100);
    pb.ext_s = c.ext_s;
    pb.ext_e = c.ext_e;
    trimToExtension(pb);
    EXPECT_EQ(positionsOf(pb), c.kept);
    // Stops the test here on a wrong size, since the loop below indexes by the expected count.
    ASSERT_EQ(pb.variant_tags.size(), c.kept.size());
    for (size_t i = 0; i < c.kept.size(); ++i) {
        // In LeadingAndTrailingCut the first kept variant is input 1, so its tag is 1 and its
        // haplotype entries are 1 and 101.
        EXPECT_EQ(pb.variant_tags[i], uint8_t(c.first + i));
        EXPECT_EQ(pb.haps[0][i], int32_t(c.first + i));
        EXPECT_EQ(pb.haps[1][i], int32_t(100 + c.first + i));
    }
    EXPECT_EQ(pb.haps[1].size(), c.kept.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, TrimToExtension, testing::ValuesIn(TRIM_CASES),
                         [](const testing::TestParamInfo<TrimCase>& info) { return std::string(info.param.name); });

TEST(FixPhaseBlockExt, MovesTheBoundaryAndTrimsBothBlocks) {
    PhaseBlock left = block({10, 20, 30}, 0, 60);
    PhaseBlock right = block({40, 50}, 35, 100);
    left.e = 31;
    // The extensions overlap over 35-60. Both are moved to 40, where the right block starts, and
    // as every variant already lies on its own side, none is lost.
    fixPhaseBlockExt(left, right);
    EXPECT_EQ(left.ext_e, 40);
    EXPECT_EQ(right.ext_s, 40);
    EXPECT_EQ(positionsOf(left), (std::vector<int32_t>{10, 20, 30}));
    EXPECT_EQ(positionsOf(right), (std::vector<int32_t>{40, 50}));
}

TEST(FixPhaseBlockExt, BlockEmptiedByTrimmingNeedsNoOrder) {
    // The right block's variants all lie before the left block's stretch end,
    // so trimming empties it; the order check must not read its variants.
    PhaseBlock left = block({10, 20}, 0, 50);
    left.e = 21;
    PhaseBlock right = block({30}, 25, 100);
    // The start is moved past the only variant, at 30. The boundary becomes 45, and the variant
    // falls before it.
    right.s = 45;
    right.ext_s = 45;
    fixPhaseBlockExt(left, right);
    EXPECT_EQ(left.ext_e, 45);
    EXPECT_TRUE(right.variants.empty());
    EXPECT_TRUE(right.haps[0].empty());
    EXPECT_TRUE(right.variant_tags.empty());
}

TEST(FixPhaseBlockExt, OtherContigIsLeftAlone) {
    PhaseBlock left = block({10, 20}, 0, 200);
    // On the same contig this start of 5 would break the order rule, as the left block ends at 21.
    // The contigs must therefore be compared before the order is checked.
    PhaseBlock right = block({5}, 0, 100);
    right.chr = "chr2";
    fixPhaseBlockExt(left, right);
    EXPECT_EQ(left.ext_e, 200);
    EXPECT_EQ(right.variants.size(), 1u);
}

TEST(TrimBedAtBoundary, CutsBothListsAtTheReadSpans) {
    PhaseBlock left = block({10, 20}, 0, 100);
    // The left block's reads reach to 60 and the right block's begin at 40, so 40-60 is covered
    // from both sides.
    left.re = 60;
    PhaseBlock right = block({70}, 0, 100);
    right.rs = 40;
    std::deque<PhaseBedEntry> beds0 = {{"chr1", 0, 30, P}, {"chr1", 30, 50, PL}, {"chr1", 45, 55, P}};
    std::deque<PhaseBedEntry> beds1 = {{"chr1", 40, 58, P}, {"chr1", 58, 80, P}};
    trimBedAtBoundary(left, right, beds0, beds1);
    // The left list ends where the right reads begin: 30-50 is cut to 30-40, and 45-55 is dropped.
    // The right list starts where the left reads end, so 40-60 appears in neither.
    EXPECT_EQ(std::vector<PhaseBedEntry>(beds0.begin(), beds0.end()),
              (std::vector<PhaseBedEntry>{{"chr1", 0, 30, P}, {"chr1", 30, 40, PL}}));
    EXPECT_EQ(std::vector<PhaseBedEntry>(beds1.begin(), beds1.end()),
              (std::vector<PhaseBedEntry>{{"chr1", 60, 80, P}}));
}

struct EventCase {
    const char* name;
    const char* line;  // CHROM to the sample column
    bool loads;
    // The fields from here on are compared only when `loads` is true; for a refused record the 0
    // is a filler.
    size_t alts;
    const char* gt;
    bool het;
};

// Loading demands a one-letter reference and one-letter alternatives. A heterozygous genotype then
// needs one or two alternatives and two different alleles joined by a slash, so 0|1, 0/1/1 and a
// record with three alternatives are all judged not heterozygous.
const EventCase EVENT_CASES[] = {
    {"Het", "chr1\t10\t.\tA\tC\t.\tPASS\t.\tGT\t0/1", true, 1, "0/1", true},
    {"TwoAltsHet", "chr1\t10\t.\tA\tC,G\t.\tPASS\t.\tGT:DP\t1/2:7", true, 2, "1/2", true},
    {"ThreeAltsNotHet", "chr1\t10\t.\tA\tC,G,T\t.\tPASS\t.\tGT\t0/1", true, 3, "0/1", false},
    {"NoAlt", "chr1\t10\t.\tA\t.\t.\tPASS\t.\tGT\t0/0", true, 0, "0/0", false},
    {"LongRef", "chr1\t10\t.\tAC\tA\t.\tPASS\t.\tGT\t0/1", false, 0, "0/1", false},
    {"LongAlt", "chr1\t10\t.\tA\tAT\t.\tPASS\t.\tGT\t0/1", false, 0, "0/1", false},
    {"PipeIsNoSeparator", "chr1\t10\t.\tA\tC\t.\tPASS\t.\tGT:PS\t0|1:5", true, 1, "0|1", false},
    {"HomAlt", "chr1\t10\t.\tA\tC\t.\tPASS\t.\tGT\t1/1", true, 1, "1/1", false},
    {"Missing", "chr1\t10\t.\tA\tC\t.\tPASS\t.\tGT\t./.", true, 1, "./.", false},
    {"Triploid", "chr1\t10\t.\tA\tC\t.\tPASS\t.\tGT\t0/1/1", true, 1, "0/1/1", false},
    {"NoGt", "chr1\t10\t.\tA\tC\t.\tPASS\t.\tDP\t9", true, 1, "", false},
};

class VcfEvents : public testing::TestWithParam<EventCase> {};

TEST_P(VcfEvents, LoadAndJudgeTheGenotype) {
    const EventCase& c = GetParam();
    // The parser is handed a writable buffer, so it gets a copy and not the string literal of the
    // table.
    std::string text = c.line;
    VcfEvent record;
    ASSERT_EQ(parseVcfEventLine(record, text.data()), 0);
    VcfEvt evt;
    EXPECT_EQ(loadVcfEvt(evt, &record), c.loads);
    if (!c.loads) return;
    EXPECT_EQ(evt.chr, "chr1");
    // VCF positions count from 1 and the loaded event counts from 0, so POS 10 becomes 9.
    EXPECT_EQ(evt.pos, 9);
    EXPECT_EQ(evt.ref, 'A');
    EXPECT_EQ(evt.alts.size(), c.alts);
    EXPECT_EQ(getGtText(evt), c.gt);
    EXPECT_EQ(isHetGt(evt), c.het);
}

INSTANTIATE_TEST_SUITE_P(Cases, VcfEvents, testing::ValuesIn(EVENT_CASES),
                         [](const testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

TEST(VcfEvents, NullRecordDoesNotLoad) {
    VcfEvt evt;
    EXPECT_FALSE(loadVcfEvt(evt, nullptr));
}

TEST(PhaserTables, BaseIndexGivesFourForEveryOtherLetter) {
    EXPECT_EQ(baseIndex['A'], 0);
    EXPECT_EQ(baseIndex['C'], 1);
    EXPECT_EQ(baseIndex['G'], 2);
    EXPECT_EQ(baseIndex['T'], 3);
    // Lower-case bases count as other letters. The index is an unsigned char because a plain char
    // may be negative.
    for (unsigned char c : {'N', 'a', 'c', 'g', 't', '*', '\0'}) EXPECT_EQ(baseIndex[c], 4) << c;
}

TEST(DebugoutPhaseBlock, LevelOnePrintsTheHeadLineOnly) {
    PhaseBlock pb = block({10, 20}, 5, 40);
    // The two tags differ so that the letters P and B in the detailed output can be matched to
    // their variants.
    pb.variant_tags = {TAG_POOR, TAG_BIAS};
    pb.reads["r1"] = {3, 30, {-1.0, -2.5}};
    testing::internal::CaptureStderr();
    debugoutPhaseBlock(pb, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "PhaseBlock chr1:10-21(21) ext(5-40), V2 H2 R1\n");
    testing::internal::CaptureStderr();
    debugoutPhaseBlock(pb, 3);
    // Level 3 adds a line with position, tag letter and both haplotype entries per variant, then a
    // line per read with its span and its values at six decimals.
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "PhaseBlock chr1:10-21(21) ext(5-40), V2 H2 R1\n10P/0/100\t20B/1/101\t\nr1\t3-30\t-1.000000 -2.500000 \n");
}

TEST(PhaserInvariantsDeathTest, BrokenBlocksStopWithTheTestedExpression) {
    // In this style the child process runs the test binary again from its start instead of
    // continuing a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PhaseBlock pb = block({10, 20}, 0, 100);
    pb.e = pb.s;
    // The pattern is searched in the error output and quotes the tested expression, so renaming
    // the variables in that check means changing it here too.
    EXPECT_DEATH(check(pb), "internal error: s < e");
    PhaseBlock left = block({10, 20}, 0, 100);
    PhaseBlock right = block({15}, 0, 100);
    // The left block ends at 21 and the right one starts at 15, so the two are out of order.
    EXPECT_DEATH(fixPhaseBlockExt(left, right), "internal error: pb0.e <= pb1.s");
}

}  // namespace
