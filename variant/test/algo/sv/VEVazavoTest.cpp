// The pairing core on hand-made breakends: the complement table, the repeat
// test, reference offsets along haplotype CIGARs, and the solver's choices
// (clean overlaps, mismatches, neighbouring reference bases, ties and the
// fall-back to the next free mate, self mates, the seed-length contract).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/AlgoRegistry.h"
#include "algo/sv/VEVazavo.h"
#include "base/Exception.h"
#include "readdata/reference/FAHandle.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

using VEVAZAVO::revcomp;

struct RevcompCase {
    const char* name;
    const char* in;
    const char* out;
};

// The output has the input's length, whatever the characters: the eight in "acgt.5 X" give eight
// "=", since lower-case bases count as unknown too.
const RevcompCase REVCOMP[] = {
    {"Bases", "AACGTN", "NACGTT"},
    {"EveryCode", "=ACMGRSVTWYHKDBN", "NVHMDRSABWYCKGT="},
    {"OthersBecomeEquals", "acgt.5 X", "========"},
    {"Empty", "", ""},
};

class Revcomp : public testing::TestWithParam<RevcompCase> {};

// The input is read back to front and each character complemented: AACGTN starts with its last
// character, N, and ends with TT for the leading AA.
TEST_P(Revcomp, ComplementsFromTheLastCharacter) {
    EXPECT_EQ(revcomp(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Table, Revcomp, testing::ValuesIn(REVCOMP),
                         [](const testing::TestParamInfo<RevcompCase>& info) { return std::string(info.param.name); });

// A miss returns the end pointer, which is 13 for this text. ABABC at 2 needs a partial match to
// be reused: the try from 0 breaks at the fifth character, and the real occurrence begins inside
// the part already read.
TEST(KmpSearcher, FirstWholeOccurrenceOrTheEnd) {
    const std::string text = "ABABABCABABCX";
    for (const auto& [pattern, at] : std::vector<std::pair<std::string, size_t>>{
             {"ABABC", 2}, {"ABC", 4}, {"X", 12}, {"ABCX", 9}, {"ABD", 13}, {"", 0}, {"ABABCABABCXY", 13}}) {
        const VEVAZAVO::KmpSearcher searcher(pattern.data(), pattern.data() + pattern.size());
        EXPECT_EQ(size_t(searcher.search(text.data(), text.data() + text.size()) - text.data()), at) << pattern;
    }
    // Overlapping occurrences, each next search one past the last.
    const std::string seed = "AA";
    const VEVAZAVO::KmpSearcher searcher(seed.data(), seed.data() + 2);
    const std::string run = "AAAA";
    std::vector<size_t> hits;
    // Stepping one past the hit, and not past the whole seed, is what finds the overlapping
    // occurrence at 1. From 3 only one base is left, so the search returns the end and the loop
    // stops.
    for (const char* at = searcher.search(run.data(), run.data() + 4); at != run.data() + 4;
         at = searcher.search(at + 1, run.data() + 4))
        hits.push_back(size_t(at - run.data()));
    EXPECT_EQ(hits, (std::vector<size_t>{0, 1, 2}));
}

// An algo built from option text in a context with a small reference.
class VEVazavoCore : public testing::Test {
protected:
    // The context gets a raw pointer to the reference, so both must be in place before build()
    // creates an algo on that context.
    void SetUp() override {
        testkit::writeFasta(dir.file("ref.fa"), {{"c1", testkit::seededBases(7, 2000)}});
        reference = std::make_unique<FAHandle>(dir.file("ref.fa"));
        context.reference = reference.get();
        algo = build({});
    }

    // Goes through the registry with an argument list, as options would from a command line, then
    // calls init(). The fixture writes no in.vcf.gz; tests put breakends straight into the algo.
    std::unique_ptr<VEVazavo> build(const std::vector<std::string>& options) {
        std::vector<std::string> words{"VEVazavo", "--vcf", dir.file("in.vcf.gz")};
        words.insert(words.end(), options.begin(), options.end());
        words.push_back(dir.file("out.vcf.gz"));
        std::vector<char*> argv;
        // The pointers refer to the strings in `words`, so that vector must be complete before
        // this loop and stay unchanged until the algo is made.
        for (std::string& w : words) argv.push_back(w.data());
        // The closing null follows the usual argv form and is not part of the count passed to
        // create().
        argv.push_back(nullptr);
        std::unique_ptr<Algo> made = AlgoRegistry::create(&context, int(words.size()), argv.data());
        // release() gives up the base-class owner, so the typed pointer becomes the only one. The
        // tests need the concrete type to reach breakends, adjacencies and the solver.
        std::unique_ptr<VEVazavo> out(dynamic_cast<VEVazavo*>(made.release()));
        out->init();
        return out;
    }

    // A breakend whose haplotype is `inserted` then `own` (haplotype
    // orientation), its ALT of the right length.
    static VEVazavo::Breakend breakend(uint32_t pos, int32_t orient, const std::string& inserted,
                                       const std::string& own, const std::string& chrom = "c1") {
        VEVazavo::Breakend b;
        b.chrom = chrom;
        b.pos = pos;
        // Positions are 0-based with an exclusive end; the ALT text adds one, so 900 is written as
        // 901.
        b.end = pos + 1;
        b.orient = orient;
        // Only the length matters: 30 inserted bases give 32 characters, counting the anchor base
        // and the dot. The dot is on the open side, last for orient 1 and first for orient 0.
        b.alt = orient ? "N" + std::string(inserted.size(), 'N') + "." : "." + std::string(inserted.size(), 'N') + "N";
        b.hap = inserted + own;
        // The haplotype starts with the inserted bases in both cases, but the CIGAR runs along the
        // reference. With 30 inserted bases, orient 1 over 80 own bases gives 80M30S and orient 0
        // over 70 gives 30S70M.
        b.cigar = orient ? std::to_string(own.size()) + "M" + std::to_string(inserted.size()) + "S"
                         : std::to_string(inserted.size()) + "S" + std::to_string(own.size()) + "M";
        // The same for each breakend made here, so support cannot decide between candidates.
        b.support = 5;
        return b;
    }

    // A null value marks a breakend that has no mate yet; solve() fills it in.
    void add(const VEVazavo::Breakend& b) { algo->breakends.emplace(b, nullptr); }
    // Returns the first breakend at this position whatever its chromosome, so a test that uses it
    // needs distinct positions. Null means either unpaired or not present.
    const VEVazavo::Adjacency* mateOf(uint32_t pos) const {
        for (const auto& [key, value] : algo->breakends)
            if (key.pos == pos) return value;
        return nullptr;
    }

    // The order of these members matters: they are destroyed from last to first, so the algo goes
    // before the context and reference it was built on, and the folder with the FASTA goes last.
    testkit::TempDir dir;
    std::unique_ptr<FAHandle> reference;
    DriverContext context;
    std::unique_ptr<VEVazavo> algo;
};

// A junction of joined = S: the left side (orient 1) keeps S[0, 80) with
// S[80, 110) as its clip, the right side (orient 0) keeps S[80, 150) with
// S[50, 80) as its clip; the two haplotypes overlap on S[50, 110).
struct Junction {
    std::string s = testkit::seededBases(11, 150);
    // The left haplotype is read on the opposite strand, away from the breakpoint. Clip and own
    // part together are revcomp(S[0, 110)), while the right haplotype is plain S[50, 150).
    std::string leftInserted() const { return revcomp(s.substr(80, 30)); }
    std::string leftOwn() const { return revcomp(s.substr(0, 80)); }
    std::string rightInserted() const { return s.substr(50, 30); }
    std::string rightOwn() const { return s.substr(80); }
};

TEST_F(VEVazavoCore, CleanOverlapPairsBothSides) {
    const Junction j;
    add(breakend(100, 1, j.leftInserted(), j.leftOwn()));
    add(breakend(900, 0, j.rightInserted(), j.rightOwn()));
    algo->solve();
    ASSERT_EQ(algo->adjacencies.size(), 1u);
    const VEVazavo::Adjacency& a = algo->adjacencies[0];
    // The 30 clipped bases of each side make up the shared S[50, 110), which is 60 bases.
    EXPECT_EQ(a.overlap, 60);
    EXPECT_EQ(a.shift, 0);
    EXPECT_EQ(a.offset1, 0);
    EXPECT_EQ(a.offset2, 0);
    // Both sides point to the same element of algo->adjacencies, so that vector must not be
    // changed while the links are in use.
    EXPECT_EQ(mateOf(100), &a);
    EXPECT_EQ(mateOf(900), &a);
    // The first own base of the left haplotype is the complement of S[79], so revcomp turns it
    // back into the reference base that stands before the bracket.
    EXPECT_EQ(algo->mateAlt(a, *a.b1), revcomp(std::string(1, j.leftOwn()[0])) + "[c1:901[");
    EXPECT_EQ(algo->mateAlt(a, *a.b2), "]c1:101]" + j.rightOwn().substr(0, 1));
}

// own[15] is S[95], which lies in the left side's clip. The pair still shares a seed, so it has to
// be turned down when the whole overlap is compared.
TEST_F(VEVazavoCore, OneMismatchInsideTheOverlapRejects) {
    const Junction j;
    std::string own = j.rightOwn();
    own[15] = own[15] == 'A' ? 'C' : 'A';  // outside the seed, inside the overlap
    add(breakend(100, 1, j.leftInserted(), j.leftOwn()));
    add(breakend(900, 0, j.rightInserted(), own));
    algo->solve();
    EXPECT_TRUE(algo->adjacencies.empty());
}

TEST_F(VEVazavoCore, NeighbouringReferenceBasesAreNoJunction) {
    // A left side at 100 and a right side at 101 are consecutive reference bases, so joining them
    // changes nothing. At 102 one base is skipped and the junction counts.
    for (const auto& [rightPos, kept] : std::vector<std::pair<uint32_t, bool>>{{101, false}, {102, true}}) {
        // A fresh algo each round, so the breakends of the previous round are gone.
        algo = build({});
        const Junction j;
        add(breakend(100, 1, j.leftInserted(), j.leftOwn()));
        add(breakend(rightPos, 0, j.rightInserted(), j.rightOwn()));
        algo->solve();
        EXPECT_EQ(algo->adjacencies.size(), kept ? 1u : 0u) << rightPos;
    }
}

// Two equal right sides for two equal left sides: every pair ties, the
// first left takes the first right, and the second left falls back to the
// second right, the only free one.
TEST_F(VEVazavoCore, TiesGoByBreakendOrderAndFallBackToAFreeMate) {
    const Junction j;
    add(breakend(100, 1, j.leftInserted(), j.leftOwn()));
    add(breakend(300, 1, j.leftInserted(), j.leftOwn()));
    add(breakend(900, 0, j.rightInserted(), j.rightOwn()));
    add(breakend(1200, 0, j.rightInserted(), j.rightOwn()));
    algo->solve();
    // Every left-right combination stays in the list, 2 * 2 = 4, although only two are chosen. The
    // choice shows in the breakends' links, not in the size of this list.
    EXPECT_EQ(algo->adjacencies.size(), 4u);
    ASSERT_NE(mateOf(100), nullptr);
    ASSERT_NE(mateOf(300), nullptr);
    EXPECT_EQ(mateOf(100)->b2->pos, 900u);
    EXPECT_EQ(mateOf(300)->b2->pos, 1200u);
    // The link has to agree from both ends: a right side points to the same adjacency as the left
    // side that took it.
    EXPECT_EQ(mateOf(900), mateOf(100));
    EXPECT_EQ(mateOf(1200), mateOf(300));
}

// A sequence followed by its own reverse complement reads the same on both strands, so all 80
// bases overlap and one breakend fills both ends of the adjacency.
TEST_F(VEVazavoCore, PalindromicHaplotypeIsItsOwnMate) {
    const std::string half = testkit::seededBases(13, 40);
    add(breakend(500, 0, half, revcomp(half)));
    algo->solve();
    ASSERT_EQ(algo->adjacencies.size(), 1u);
    const VEVazavo::Adjacency& a = algo->adjacencies[0];
    EXPECT_EQ(a.b1, a.b2);
    EXPECT_EQ(a.overlap, 80);
    EXPECT_EQ(mateOf(500), &a);
}

TEST_F(VEVazavoCore, LongerMinMatchKeepsTheSeedButNeedsTheWholeOverlap) {
    // The junction overlaps by exactly 60 bases, so the limit is inclusive: 60 still pairs and 61
    // is one too many.
    for (const auto& [minMatch, pairs] : std::vector<std::pair<const char*, size_t>>{{"60", 1}, {"61", 0}}) {
        algo = build({"--min_match", minMatch});
        const Junction j;
        add(breakend(100, 1, j.leftInserted(), j.leftOwn()));
        add(breakend(900, 0, j.rightInserted(), j.rightOwn()));
        algo->solve();
        EXPECT_EQ(algo->adjacencies.size(), pairs) << minMatch;
    }
}

// Junctions with 0-6 inserted bases, every fifth a copy of the one before
// (so seeds occur in several haplotypes and pairs tie), every seventh with
// its right side next to its left one.
TEST_F(VEVazavoCore, SeedIndexFindsTheSameCandidatesAsTheSearch) {
    for (uint32_t i = 0; i < 150; ++i) {
        // Every fifth junction reuses the sequence of the one before, but its cut point and clip
        // lengths still follow its own i.
        const std::string s = testkit::seededBases(1000 + (i % 5 == 4 ? i - 1 : i), 220);
        const size_t at = 90 + i % 20, inserted = i % 7;
        // The overlap is leftClip + rightClip - inserted: for i = 1 that is 16 + 14 - 1 = 29
        // bases. rightClip exceeds inserted by at most 34 and the cut is at 90 or later, so the
        // substr start below cannot go negative.
        const size_t leftClip = inserted + 14 + i % 17, rightClip = inserted + 12 + i % 23;
        const uint32_t left = 1000 * i;
        add(breakend(left, 1, revcomp(s.substr(at, leftClip)), revcomp(s.substr(0, at)), i % 2 ? "c1" : "c2"));
        add(breakend(i % 7 == 3 ? left + 1 : left + 500, 0, s.substr(at + inserted - rightClip, rightClip),
                     s.substr(at + inserted), i % 2 ? "c1" : "c2"));
    }
    std::vector<VEVazavo::Adjacency> searched, indexed;
    algo->solveChunk(searched, algo->breakends.begin(), algo->breakends.end());
    // Built only after all breakends are in, and passed to the second run over the same range; the
    // first run goes without one.
    const std::unique_ptr<VEVazavo::SeedIndex> index = algo->makeSeedIndex();
    ASSERT_NE(index, nullptr);
    algo->solveChunk(indexed, algo->breakends.begin(), algo->breakends.end(), index.get());
    // More candidates than junctions, which shows that the repeated sequences did produce
    // competing pairs.
    EXPECT_GT(searched.size(), 150u);
    ASSERT_EQ(indexed.size(), searched.size());
    // Compared place by place, so the index has to give the same candidates in the same order, not
    // just the same set.
    for (size_t k = 0; k < searched.size(); ++k) {
        const VEVazavo::Adjacency& x = searched[k];
        const VEVazavo::Adjacency& y = indexed[k];
        EXPECT_TRUE(x.overlap == y.overlap && x.shift == y.shift && x.offset1 == y.offset1 &&
                    x.offset2 == y.offset2 && x.b1 == y.b1 && x.b2 == y.b2)
            << k;
    }
    // With a min_match of 11 no index is made, so callers must accept null; solveChunk also runs
    // without one, as above.
    EXPECT_EQ(build({"--min_match", "11"})->makeSeedIndex(), nullptr);
}

// The haplotype has 8 bases in all. It is refused with an exception, not quietly left unpaired.
TEST_F(VEVazavoCore, HaplotypeShorterThanTheSeedIsAContractFault) {
    add(breakend(100, 1, "ACG", "TTGCA"));
    EXPECT_THROW_MSG(algo->solve(), RuntimeError, "b1.hap.size() >= seed_len");
}

// A mate position that would fall below 1 leaves the allele unpaired.
TEST_F(VEVazavoCore, MatePositionBelowOneGivesNoMateAlt) {
    const Junction j;
    add(breakend(1, 1, j.leftInserted(), j.leftOwn()));
    add(breakend(900, 0, j.rightInserted(), j.rightOwn()));
    // Breakends are kept in position order, so the one at 1 comes first and the one at 900 second.
    const VEVazavo::Breakend& left = algo->breakends.begin()->first;
    const VEVazavo::Breakend& right = std::next(algo->breakends.begin())->first;
    // Built by hand to force the offsets. Seen from the right, the mate is at 1 + 1 - 5 = -3, so
    // no ALT is given; seen from the left it is at 900 + 1 + 5 = 906.
    const VEVazavo::Adjacency a{40, 5, -5, 5, &left, &right};
    EXPECT_EQ(algo->mateAlt(a, right), "");
    EXPECT_EQ(algo->mateAlt(a, left).substr(1), "[c1:906[");
}

struct RepeatCase {
    const char* name;
    std::string hap;
    bool repeat;
};

class Repeat : public VEVazavoCore, public testing::WithParamInterface<RepeatCase> {};

TEST_P(Repeat, TandemRepeatAtTheBreakpoint) {
    EXPECT_EQ(algo->isRepeat(GetParam().hap), GetParam().repeat);
}

// Starts with G, which continues none of the repeats it is appended to, so each row's repeat
// length is exact.
const std::string TAIL = "GATTCCAGTGCAAGT";

// The rows come in pairs around the limits: with a tail, 20 repeated bases count and 19 or 18 do
// not. With nothing after the repeat 16 is enough and 15 is not. A repeat must begin at the first
// base, so one leading G rules out 30 A's.
INSTANTIATE_TEST_SUITE_P(
    Table, Repeat,
    testing::Values(RepeatCase{"TwentyOfOneBase", std::string(20, 'A') + TAIL, true},
                    RepeatCase{"NineteenOfOneBase", std::string(19, 'A') + TAIL, false},
                    RepeatCase{"SixteenAloneByAPartialCopy", std::string(16, 'A'), true},
                    RepeatCase{"FifteenAlone", std::string(15, 'A'), false},
                    RepeatCase{"TenCopiesOfTwo", "ACACACACACACACACACAC" + TAIL, true},
                    RepeatCase{"NineCopiesOfTwo", "ACACACACACACACACAC" + TAIL, false},
                    RepeatCase{"FourCopiesOfSix", "ACGTTGACGTTGACGTTGACGTTG" + TAIL, true},
                    RepeatCase{"RepeatAwayFromTheStart", "G" + std::string(30, 'A'), false},
                    RepeatCase{"TooShort", "AA", false}),
    [](const testing::TestParamInfo<RepeatCase>& info) { return std::string(info.param.name); });

// n is the number of haplotype bases to walk beyond the breakpoint; offset is the expected
// reference distance, negative for orient 1.
struct OffsetCase {
    const char* name;
    const char* cigar;
    int32_t orient;
    int64_t n;
    int32_t offset;
};

// The operation at the breakpoint is skipped, even a match, so 100M gives 0. In 20S4M2D76M, n = 6
// uses 4M, crosses 2D and takes 2 more: 4 + 2 + 2 = 8. With n = 4 the deletion is still crossed,
// giving 6. Inserted bases use up n without moving on the reference. Orient 1 reads the CIGAR from
// its end.
const OffsetCase OFFSETS[] = {
    {"ClipThenMatch", "3S97M", 0, 5, 5},
    {"MatchThenClip", "97M3S", 1, 5, -5},
    {"OnlyOperationSkipped", "100M", 0, 5, 0},
    {"DeletionPassed", "20S4M2D76M", 0, 6, 8},
    {"StopsAfterTheDeletion", "20S4M2D76M", 0, 4, 6},
    {"DeletionPassedReverse", "76M2D4M20S", 1, 6, -8},
    {"InsertionTakesNoReference", "5S2I10M", 0, 3, 1},
    {"RunsThroughEveryOperation", "5S3M", 0, 10, 3},
    {"NothingBeyond", "3S97M", 0, 0, 0},
    {"NegativeCount", "3S97M", 0, -4, 0},
    {"Unparsable", "3Q97M", 0, 5, 0},
    {"Empty", "", 1, 5, 0},
};

class RefOffset : public testing::TestWithParam<OffsetCase> {};

// refOffset is static and these rows set just the CIGAR and the orientation, so no algo or
// reference is needed.
TEST_P(RefOffset, WalksTheCigarAwayFromTheBreakpoint) {
    VEVazavo::Breakend b;
    b.cigar = GetParam().cigar;
    b.orient = GetParam().orient;
    EXPECT_EQ(VEVazavo::refOffset(b, GetParam().n), GetParam().offset);
}

INSTANTIATE_TEST_SUITE_P(Table, RefOffset, testing::ValuesIn(OFFSETS),
                         [](const testing::TestParamInfo<OffsetCase>& info) { return std::string(info.param.name); });

}  // namespace
