// Tandem repeats and GC content of the reference window, and the median
// metrics of the reads supporting each allele.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "AnnotatorTestSite.h"
#include "algo/vcall/annotator/MedianMetricsAnnotator.h"

namespace {

using annotest::calledAs;
using annotest::Site;
using annotest::TestRead;

struct RepeatCase {
    std::string name;
    std::string ref;
    std::vector<std::string> alts;
    // For a deletion this repeats the rest of REF: "ACA" with after "CACAT" gives the reference A
    // CACA T, not REF followed by more bases.
    std::string after;  // reference bases after the site's first base
    std::string ru, rpa;
};

class TandemRepeatTest : public testing::TestWithParam<RepeatCase> {};

TEST_P(TandemRepeatTest, UnitAndCopies) {
    const RepeatCase& c = GetParam();
    Site site(c.ref, c.alts, {calledAs(1, 3)});
    // Five T's fill 95 to 99, so the site's first base falls on position 100.
    site.useReference(95, "TTTTT" + c.ref.substr(0, 1) + c.after);
    site.annotate({"RU", "RPA", "STR"});
    EXPECT_EQ(site.info("RU"), c.ru);
    EXPECT_EQ(site.info("RPA"), c.rpa);
    EXPECT_EQ(site.info("STR"), c.ru == "<none>" ? "<none>" : "");
}

// RPA holds the reference count, then one count per ALT. A to ACA before CACAT adds one CA to two,
// giving 2,3. In LastUnitWins the ALT AC has unit C, with one reference copy and so two in the
// ALT, while ACA has CA with 2 and 3. The unit and reference count of the last ALT are kept, hence
// CA and 2,2,3.
INSTANTIATE_TEST_SUITE_P(
    Sites, TandemRepeatTest,
    testing::Values(RepeatCase{"Insertion", "A", {"ACA"}, "CACAT", "CA", "2,3"},
                    RepeatCase{"Deletion", "ACA", {"A"}, "CACAT", "CA", "2,1"},
                    RepeatCase{"NoReferenceCopy", "A", {"AG"}, "TTT", "<none>", "<none>"},
                    RepeatCase{"SnpBesideIndelWritesNothing", "A", {"ACA", "G"}, "CACAT", "<none>", "<none>"},
                    RepeatCase{"LastUnitWins", "A", {"AC", "ACA"}, "CACAT", "CA", "2,2,3"},
                    RepeatCase{"WindowEndsAtSite", "A", {"AT"}, "", "<none>", "<none>"},
                    RepeatCase{"HomopolymerUnitOfOne", "A", {"ATT"}, "TTTG", "T", "3,5"}),
    [](const testing::TestParamInfo<RepeatCase>& info) { return info.param.name; });

TEST(GCContentAnnotator, Windows) {
    // N stays out of the total, so ACGTN is 2 of 4 bases. Lower-case g and c are not counted, and
    // an empty window gives 0.00 instead of a division by zero.
    for (const auto& [bases, gc] : std::vector<std::pair<std::string, std::string>>{
             {"ACGTN", "50.00"}, {"AAAA", "0.00"}, {"acgt", "0.00"}, {"", "0.00"}, {"GGCA", "75.00"}}) {
        Site site("A", {"G"}, {calledAs(1, 3)});
        site.useReference(98, bases);
        site.annotate({"GC"});
        EXPECT_EQ(site.info("GC"), gc) << bases;
    }
}

TEST(MedianOf, OddEvenEmpty) {
    std::vector<int> v = {400, 100, 300, 200};
    EXPECT_EQ(medianOf(v), 250);
    v = {100, 201};
    // The mean of the two middle values, 150.5, is rounded up.
    EXPECT_EQ(medianOf(v), 151);
    v = {7, 1, 5};
    EXPECT_EQ(medianOf(v), 5);
    v.clear();
    EXPECT_EQ(medianOf(v), 0);
}

TestRead fragment(int32_t pos, int32_t insertSize, int sample = 0, int mapq = 60) {
    TestRead r;
    r.pos = pos;
    r.insertSize = insertSize;
    r.sample = sample;
    r.mapq = mapq;
    return r;
}

TEST(MedianMetricsAnnotator, PerSampleMedians) {
    // S0: four REF reads of fragments 100..400 (one negative), an ALT read,
    // and reads left out (MAPQ 255, MAPQ 0, NaN, undecided); S1: no read.
    Site site("A", {"", "G"}, {calledAs(3, 6), calledAs(0, 6)});
    // Rows of likelihoods match these reads by index. The left-out reads have fragments of 900, so
    // one counted by mistake would show: the REF median of 100, 200, 300, 400 is 250, but with a
    // 900 added it would be 300.
    std::vector<TestRead> reads = {fragment(95, 100), fragment(96, -200), fragment(97, 300), fragment(98, 400),
                                   fragment(93, 150), fragment(94, 900, 0, 255), fragment(94, 900, 0, 0),
                                   fragment(94, 900), fragment(94, 900)};
    reads[4].quals = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    reads[4].mapq = 42;
    site.useReads(reads, {{0, -9, -2}, {0, -9, -2}, {0, -9, -2}, {0, -9, -2}, {-2, 0, 0}, {0, -9, -2}, {0, -9, -2},
                          {std::numeric_limits<double>::quiet_NaN(), 0, 0}, {0, -9, -0.1}});
    site.annotate({}, {"MFRL", "MBQ", "MPOS", "MMQ"});
    // The ALT read's best among kept columns is G (the dropped column takes
    // no part); offset 7 of 10: base quality 17, 2 bases from the end.
    EXPECT_EQ(site.format("S0", "MFRL"), "250,150");
    EXPECT_EQ(site.format("S0", "MBQ"), "17");
    EXPECT_EQ(site.format("S0", "MPOS"), "2");
    EXPECT_EQ(site.format("S0", "MMQ"), "42");
    EXPECT_EQ(site.format("S1", "MFRL"), "0,0");
    EXPECT_EQ(site.format("S1", "MMQ"), "0");

    // Without a read list there are no likelihoods to assign reads to alleles, so no FORMAT field
    // is written at all.
    Site pileupOnly("A", {"G"}, {calledAs(1, 3)});
    pileupOnly.usePileup({fragment(95, 100)});
    pileupOnly.annotate({}, {"MFRL"});
    EXPECT_TRUE(pileupOnly.record.format.empty());
}

}  // namespace
