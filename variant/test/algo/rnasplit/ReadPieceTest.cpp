// Read pieces: sections cut at N with the input read's unclipped ends, the
// clip normalisation, the overhang fixer's clipping at known splices, and
// the histogram bins of the step counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "algo/rnasplit/OverhangFixer.h"
#include "algo/rnasplit/RNASplitReadsAtJunction.h"
#include "algo/rnasplit/ReadPiece.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamTestRecords.h"
#include "readdata/read/BAMRead.h"
#include "readdata/read/Read.h"
#include "support/SyntheticGenome.h"

namespace {

std::unique_ptr<BAMRead> readFromSam(const std::string& line) {
    const BamRecord record = bamtest::recordFromSam(line, {"chr1"});
    return std::make_unique<BAMRead>(record, nullptr, false);
}

// Start minus the leading clips, end plus the trailing ones (S and H).
int64_t unclippedStart(const Read& read) {
    // Two pieces of one read give the same value here. For 10S20M1035H at 100 it is 100 - 10 = 90,
    // and for 1030H30M5S at 1120 it is 1120 - 1030 = 90.
    int64_t start = read.start;
    for (int32_t k = 0; k < read.cigarCount; ++k) {
        const CigarOp op = cigarOpAt(read.cigar, size_t(k));
        if (cigarOpCode(op) != CIGAR_SOFT_CLIP && cigarOpCode(op) != CIGAR_HARD_CLIP) break;
        start -= cigarOpLength(op);
    }
    return start;
}

int64_t unclippedEnd(const Read& read) {
    int64_t end = read.end;
    // Walks backwards from the last operation and stops at the first one that is no clip, so a
    // read clipped at both ends adds just its trailing clips. The two pieces above end at 120 +
    // 1035 and 1150 + 5, both 1155.
    for (int32_t k = read.cigarCount - 1; k >= 0; --k) {
        const CigarOp op = cigarOpAt(read.cigar, size_t(k));
        if (cigarOpCode(op) != CIGAR_SOFT_CLIP && cigarOpCode(op) != CIGAR_HARD_CLIP) break;
        end += cigarOpLength(op);
    }
    return end;
}

std::string tagText(const Read& read, const char* tag) {
    const auto& record = static_cast<const BAMRead&>(read).record;
    const uint8_t* value = getAuxTag(record, tag);
    // Stepping back two bytes reaches the tag's name, so the text comes out whole, as in
    // "RG:Z:g1". An absent tag gives "", which the tests use to show that a tag was dropped.
    return value ? formatAuxTag(value - 2) : "";
}

std::string bases(const Read& read) {
    return std::string(read.getSeq(), size_t(read.length));
}

std::string letters(size_t n, uint64_t seed) {
    return testkit::seededBases(seed, n);
}

struct SectionCase {
    const char* name;
    const char* cigar;
    int32_t pos;  // 0-based
    // Expected CIGAR and 0-based start of each piece, in the order the pieces are made.
    std::vector<std::pair<std::string, int64_t>> pieces;
};

class SectionTest : public ::testing::TestWithParam<SectionCase> {};

TEST_P(SectionTest, PiecesKeepTheUnclippedEndsBasesAndPerBaseTags) {
    const SectionCase& c = GetParam();
    const auto ops = bamtest::parseCigar(c.cigar);
    // SEQ, QUAL and the per-base tags need one character per query base, so N, D and H add nothing
    // to the length.
    size_t length = 0;
    for (CigarOp op : ops)
        if (cigarCodeConsumesQuery(cigarOpCode(op))) length += cigarOpLength(op);
    const std::string seq = letters(length, 7);
    std::string qual;
    for (size_t i = 0; i < length; ++i) qual += char('#' + i % 40);
    // Another seed than the bases use, so a tag filled from SEQ by mistake would not match.
    const std::string perBase = letters(length, 8);
    const std::string line = std::string("r1\t99\tchr1\t") + std::to_string(c.pos + 1) + "\t255\t" + c.cigar +
                             "\t=\t5001\t300\t" + seq + "\t" + qual + "\tNM:i:2\tMD:Z:10A5\tRG:Z:g1\tBI:Z:" + perBase +
                             "\tBD:Z:" + perBase + "\tOQ:Z:" + perBase + "\tXS:i:7";
    const auto read = readFromSam(line);
    std::vector<ReadPiece> local;
    splitAtJunctions(read.get(), local, 0, 1 << 30, nullptr);
    ASSERT_EQ(local.size(), c.pieces.size());
    std::string joinedBases, joinedTag;
    for (size_t i = 0; i < local.size(); ++i) {
        SCOPED_TRACE(i);
        const Read& piece = *local[i].read;
        EXPECT_TRUE(local[i].owned());
        EXPECT_EQ(readCigarToString(piece), c.pieces[i].first);
        EXPECT_EQ(piece.start, c.pieces[i].second);
        // The hard clips of a piece stand for the reference bases of the sections it lacks, which
        // is why its unclipped ends match those of the whole read.
        EXPECT_EQ(unclippedStart(piece), unclippedStart(*read));
        EXPECT_EQ(unclippedEnd(piece), unclippedEnd(*read));
        EXPECT_STREQ(piece.name, "r1");
        EXPECT_EQ(piece.flag, 99);
        EXPECT_EQ(piece.mapq, 255);
        EXPECT_EQ(piece.mateStart, 5000u);
        EXPECT_EQ(piece.insertSize, 300);
        joinedBases += bases(piece);
        const std::string bi = tagText(piece, "BI"), oq = tagText(piece, "OQ");
        // The 5 is the length of the "BI:Z:" prefix; what follows must be cut to the piece's own
        // bases, soft clips included.
        EXPECT_EQ(bi.size(), 5 + size_t(piece.length)) << bi;
        EXPECT_EQ(bi.substr(5), oq.substr(5));
        EXPECT_EQ(tagText(piece, "BD"), "BD" + bi.substr(2));
        joinedTag += bi.substr(5);
        // NM and MD describe the whole alignment and would be wrong for a part of it, so a piece
        // carries neither, while RG and XS pass through unchanged.
        EXPECT_EQ(tagText(piece, "NM"), "");
        EXPECT_EQ(tagText(piece, "MD"), "");
        EXPECT_EQ(tagText(piece, "RG"), "RG:Z:g1");
        EXPECT_EQ(tagText(piece, "XS"), "XS:i:7");
    }
    // Every base and per-base value lands in exactly one piece.
    EXPECT_EQ(joinedBases, seq);
    EXPECT_EQ(joinedTag, perBase);
}

// Hard clips count reference bases, not read bases. In ThreeSections the first piece gets 200 + 10
// + 4 + 300 + 20 = 534H, with the inserted base left out, and the last starts at 50 + 215 + 14 +
// 300 = 579. A deletion beside an N joins the clip: in DeletionAfterN the second piece starts at
// 100 + 20 + 100 + 2 = 222. Sections without bases, as between two N in a row or before a leading
// N, give no piece.
const SectionCase SECTIONS[] = {
    {"SoftClippedBothEnds", "10S20M1000N30M5S", 100, {{"10S20M1035H", 100}, {"1030H30M5S", 1120}}},
    {"DeletionAfterN", "20M100N2D30M", 100, {{"20M132H", 100}, {"122H30M", 222}}},
    {"DeletionBeforeN", "20M2D100N30M", 100, {{"20M132H", 100}, {"122H30M", 222}}},
    {"InputHardClipsKept", "5H20M1000N30M3H", 100, {{"5H20M1033H", 100}, {"1025H30M3H", 1120}}},
    {"ThreeSections", "15M200N10M1I4M300N20M", 50, {{"15M534H", 50}, {"215H10M1I4M320H", 265}, {"529H20M", 579}}},
    {"TwoNInARow", "20M10N10N30M", 100, {{"20M50H", 100}, {"40H30M", 140}}},
    {"LeadingN", "50N20M", 100, {{"50H20M", 150}}},
    {"TrailingN", "20M50N", 100, {{"20M50H", 100}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SectionTest, ::testing::ValuesIn(SECTIONS),
                         [](const ::testing::TestParamInfo<SectionCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(SectionRangeTest, OnlySectionsInTheRangeAreMadeAndTheReadWithoutNIsItsOwnPiece) {
    const auto spliced = readFromSam("r1\t0\tchr1\t101\t60\t10S20M1000N30M5S\t*\t0\t0\t" + letters(65, 1) + "\t*");
    std::vector<ReadPiece> local;
    // The sections cover [100, 120) and [1120, 1150), so just the second meets the range 500 to
    // 2000.
    splitAtJunctions(spliced.get(), local, 500, 2000, nullptr);
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(readCigarToString(*local[0].read), "1030H30M5S");
    const auto plain = readFromSam("r2\t0\tchr1\t101\t60\t50M\t*\t0\t0\t" + letters(50, 1) + "\t*");
    local.clear();
    // The range lies far from this read at [100, 150), yet the read comes back: without an N there
    // is no choice of sections. The piece borrows the caller's read instead of copying it, so that
    // read must outlive the piece.
    splitAtJunctions(plain.get(), local, 5000, 6000, nullptr);
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0].read, plain.get());
    EXPECT_FALSE(local[0].owned());
}

TEST(NormalizeClipCigarTest, AbsorbsDeletionsAndSkipsNextToHardClips) {
    struct Case {
        const char* in;
        const char* out;
        uint32_t absorbed;
    };
    // In the first case 5H2D3N becomes 5 + 2 + 3 = 10H and 4D1N2H becomes 7H. The result is 5, the
    // reference bases taken in on one side, not the 10 of both. The other cases stay as they are:
    // a deletion needs a hard clip directly beside it, and an insertion in between stops the
    // absorbing.
    for (const Case& c : {Case{"5H2D3N10M4D1N2H", "10H10M7H", 5}, Case{"10M2D", "10M2D", 0},
                          Case{"2D10M3H", "2D10M3H", 0}, Case{"3H", "3H", 0}, Case{"4H1I2D5M", "4H1I2D5M", 0}}) {
        SCOPED_TRACE(c.in);
        std::vector<CigarOp> ops = bamtest::parseCigar(c.in);
        EXPECT_EQ(normalizeClipCigar(ops), c.absorbed);
        EXPECT_EQ(cigarToString(ops), c.out);
    }
}

// A reference of 3,000 bases and the splice (1000, 2000).
class OverhangTest : public ::testing::Test {
protected:
    OverhangTest() : reference(testkit::seededBases(42, 3000)) {}

    // A read aligned at `pos` with `cigar`, its bases the reference's along
    // the alignment (soft clips: the reference after it), changed at the
    // given read offsets.
    std::unique_ptr<BAMRead> read(int32_t pos, const std::string& cigar, const std::vector<int>& changed) {
        std::string seq;
        int64_t ref = pos;
        for (CigarOp op : bamtest::parseCigar(cigar)) {
            const uint32_t code = cigarOpCode(op), length = cigarOpLength(op);
            // Only D moves the reference without giving bases; an N would not move it.
            // Soft-clipped bases do move it, so `cigar` should hold no N and no leading soft clip,
            // or the bases after them would come from the wrong place.
            if (code == CIGAR_DEL) ref += length;
            if (!cigarCodeConsumesQuery(code)) continue;
            for (uint32_t i = 0; i < length; ++i) seq += code == CIGAR_INS ? 'A' : reference[size_t(ref + i)];
            if (code != CIGAR_INS) ref += length;
        }
        // The new base differs from the old one whatever it was, so each offset listed once in a
        // matched stretch makes exactly one mismatch.
        for (int at : changed) seq[size_t(at)] = seq[size_t(at)] == 'A' ? 'C' : 'A';
        return readFromSam("o\t0\tchr1\t" + std::to_string(pos + 1) + "\t60\t" + cigar + "\t*\t0\t0\t" + seq + "\t*");
    }

    // Allows overhangs of up to 40 bases with 1 mismatch, and gives the reference window [0,
    // 3000). The fixer gets a bare pointer to the bases, which the fixture keeps alive.
    void reset(OverhangFixer& fixer) { fixer.reset(40, 1, reference.data(), 0, int64_t(reference.size())); }

    std::string reference;
    const Splice splice{1000, 2000};
};

struct OverhangCase {
    const char* name;
    int32_t pos;
    const char* cigar;
    std::vector<int> changed;
    const char* cigarAfter;
    int64_t posAfter;
};

// Offsets from `from` up to but not including `to`: range(45, 50) gives 45 to 49.
std::vector<int> range(int from, int to) {
    std::vector<int> offsets;
    for (int i = from; i < to; ++i) offsets.push_back(i);
    return offsets;
}

class OverhangCaseTest : public OverhangTest, public ::testing::WithParamInterface<OverhangCase> {};

TEST_P(OverhangCaseTest, ClipsTheSameWhicheverOfSpliceAndPieceComesFirst) {
    const OverhangCase& c = GetParam();
    for (bool spliceFirst : {true, false}) {
        SCOPED_TRACE(spliceFirst ? "splice first" : "piece first");
        const auto input = read(c.pos, c.cigar, c.changed);
        OverhangFixer fixer;
        reset(fixer);
        if (spliceFirst) fixer.addSplice(splice);
        // The piece borrows `input`, so `input` has to live until the checks below are done.
        fixer.addPiece(ReadPiece(input.get()));
        if (!spliceFirst) fixer.addSplice(splice);
        fixer.addSplice(splice);  // a known splice changes nothing
        std::vector<ReadPiece> pieces;
        fixer.takePieces(pieces);
        EXPECT_EQ(fixer.pieceCount(), 0u);
        ASSERT_EQ(pieces.size(), 1u);
        const Read& out = *pieces[0].read;
        EXPECT_EQ(readCigarToString(out), c.cigarAfter);
        EXPECT_EQ(out.start, c.posAfter);
        // A piece that needs no clipping is still the borrowed input; a clipped one holds a read
        // of its own, leaving the input unchanged for the comparisons here.
        EXPECT_EQ(pieces[0].owned(), out.start != input->start || readCigarToString(out) != c.cigar);
        EXPECT_EQ(unclippedStart(out), unclippedStart(*input));
        EXPECT_EQ(unclippedEnd(out), unclippedEnd(*input));
    }
}

// A read at 955 with 50M covers [955, 1005), so offsets 45 to 49 hang over the splice start at
// 1000; mismatches at 46 and 48 exceed the limit of 1 and give 45M5H. In LeftOverDeletion the
// overhang is 2000 - 1997 = 3, so three read bases go, and the clip also takes in the deletion:
// 4H, starting at 2001. An overhang of 26 in 50 bases is over half the read and stays, as does one
// of 41, above the limit of 40.
const OverhangCase OVERHANGS[] = {
    {"RightTwoMismatches", 955, "50M", {46, 48}, "45M5H", 955},
    {"RightOneMismatch", 955, "50M", {47}, "50M", 955},
    {"RightMatching", 955, "50M", {}, "50M", 955},
    {"RightSoftClipped", 955, "45M5S", {45, 49}, "45M5H", 955},
    {"LeftTwoMismatches", 1997, "50M", {0, 2}, "3H47M", 2000},
    {"LeftOneMismatch", 1997, "50M", {1}, "50M", 1997},
    {"LeftOverDeletion", 1997, "2M1D48M", {0, 1}, "4H47M", 2001},
    {"MoreThanHalfTheRead", 976, "50M", range(24, 50), "50M", 976},
    {"Overhang41Of100", 941, "100M", range(59, 100), "100M", 941},
    {"Overhang40Of100", 940, "100M", range(60, 100), "60M40H", 940},
    {"InsideTheIntron", 1200, "50M", range(0, 50), "50M", 1200},
};

INSTANTIATE_TEST_SUITE_P(Cases, OverhangCaseTest, ::testing::ValuesIn(OVERHANGS),
                         [](const ::testing::TestParamInfo<OverhangCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(OverhangTest, OutsideTheReferenceWindowNothingIsCompared) {
    const auto input = read(955, "50M", range(45, 50));
    OverhangFixer fixer;
    // The overhang is [1000, 1005) but the window ends at 1003. The three positions inside it hold
    // three mismatches, enough to clip, so an overhang partly outside is left alone rather than
    // judged by its visible part.
    fixer.reset(40, 1, reference.data(), 0, 1003);
    fixer.addSplice(splice);
    fixer.addPiece(ReadPiece(input.get()));
    std::vector<ReadPiece> pieces;
    fixer.takePieces(pieces);
    EXPECT_EQ(readCigarToString(*pieces[0].read), "50M");
}

TEST_F(OverhangTest, FindsSplicesNearAPieceOnly) {
    OverhangFixer fixer;
    reset(fixer);
    for (const Splice& s : {Splice{1000, 2000}, Splice{500, 3000}, Splice{1040, 1100}, Splice{900, 955}})
        fixer.addSplice(s);
    fixer.addSplice({1000, 2000});
    EXPECT_EQ(fixer.spliceCount(), 4u);
    // The splice enclosing [955, 1005) with a margin is not collected, one
    // ending where the piece starts does not overlap it.
    EXPECT_EQ(fixer.findSplices(955, 1005), (std::set<Splice>{{1000, 2000}}));
    // One base more on the left reaches the splice ending at 955, and an end of 1041 reaches the
    // one starting at 1040. The enclosing (500, 3000) is still left out.
    EXPECT_EQ(fixer.findSplices(954, 1041), (std::set<Splice>{{900, 955}, {1000, 2000}, {1040, 1100}}));
}

TEST(HistogramTest, BinWidthsFollowTheLargestKey) {
    // From 10 upwards, the largest key divided by the width lies between 10 and 30 in these cases;
    // smaller keys get width 1. The widths do not simply scale by ten: 30 gives 2 but 300 gives
    // 10.
    for (auto [largest, width] : std::vector<std::pair<int32_t, int32_t>>{
             {1000, 50}, {300, 10}, {130, 10}, {50, 5}, {2000, 100}, {10, 1}, {9, 1}, {0, 1}, {30, 2}, {100000, 5000}})
        EXPECT_EQ(histogramBinWidth(largest), width) << largest;
}

TEST(HistogramTest, TextSumsTheCountsOfEveryBin) {
    EXPECT_EQ(histogramText({}), "");
    EXPECT_EQ(histogramText({{0, 3}, {4, 2}}), "0 3\n1 0\n2 0\n3 0\n4 2\n");
    // The largest key 130 gives width 10, so 0 and 5 share the first bin with 2 + 1 = 3, and 25
    // and 29 share bin 20 with 4 + 1 = 5. Empty bins are printed too, which makes 14 lines from 0
    // to 130.
    const std::string text = histogramText({{0, 2}, {5, 1}, {25, 4}, {29, 1}, {130, 1}});
    EXPECT_EQ(text.substr(0, 24), "0 3\n10 0\n20 5\n30 0\n40 0\n");
    EXPECT_EQ(text.substr(text.size() - 7), "\n130 1\n");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 14);
}

}  // namespace
