// The detection stages of the SV calling run in-process, on clip points cut
// from a seeded random reference around planted junctions: the inversion
// and deletion/duplication tests, the second stage's pairing rules and its
// order at any pool size, the buffer check, the interval windows and the
// direct calls, and the final read support.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "algo/TNsv/DetectionStages.h"
#include "algo/TNsv/detect/ConnectedBreakends.h"
#include "algo/TNsv/detect/SecondStage.h"
#include "algo/TNsv/detect/ShiftedPairTest.h"
#include "algo/TNsv/detect/SvJunctions.h"
#include "algo/TNsv/detect/ThirdStage.h"
#include "algo/TNsv/evidence/SvEvidenceParams.h"
#include "algo/TNsv/evidence/SvRunState.h"
#include "algo/TNsv/evidence/SvScores.h"
#include "algo/TNsv/output/SvCallWriters.h"
#include "algo/TNsv/output/SvVcfWriter.h"
#include "algo/TNsv/seq/BreakendJoin.h"
#include "algo/TNsv/seq/SeqText.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/read/Read.h"
#include "readdata/vcf/VcfLineParser.h"
#include "support/TestSupport.h"

namespace {

using testkit::TempDir;

// Each base takes the low two bits of one generator draw, so a text of n bases uses n draws. The
// seeded tests depend on the order of these calls: adding a call, or changing a length, changes
// every text drawn later from the same generator.
std::string randomBases(std::mt19937_64& rng, size_t n) {
    std::string s(n, 'A');
    for (char& c : s) c = "ACGT"[rng() & 3];
    return s;
}

// An empty text gives an empty list, and a separator at the very end adds no empty last field,
// because getline then finds nothing left to read. Two separators in a row inside the text do give
// an empty string, which records() has to skip when it splits a file into lines.
std::vector<std::string> splitLines(const std::string& text, char separator = '\n') {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string f; std::getline(in, f, separator);) out.push_back(f);
    return out;
}

// A clip point as the evidence gives it: read-order clipped and anchored
// texts, five reads of mapping quality `mapq`.
PointMtStruct makePoint(char side, uint32_t position, const std::string& clipped, const std::string& anchored,
                        SeqBlockPool& pool, uint32_t mapq = 60, uint32_t reads = 5) {
    // mapqSum is a sum over the reads, so it is set to mapq * reads and the mean stays `mapq`
    // whatever the read count: 60 and 5 reads give 300. A test that later changes readCount alone
    // therefore changes the mean quality too.
    PointMtStruct p;
    p.side = side;
    p.position = position;
    p.endPosition = position + 1;
    p.readCount = reads;
    p.mapqSum = mapq * reads;
    p.depth = 20;
    BreakendSeq::pack(p, clipped, anchored, pool);
    return p;
}

// The work file of one test and the record lines written to it.
struct Output {
    // The directory is declared before the writer, so it is destroyed after it and still exists
    // while the writer is torn down. The constructor writes the header at once, which lets a test
    // call the stage directly. Mode 1 is the default for the junction tests; the interval and
    // direct-call tests pass 0.
    TempDir dir;
    std::unique_ptr<SomaticSvVcf> vcf;
    explicit Output(int synMode = 1) : vcf(std::make_unique<SomaticSvVcf>(dir.file("sv.vcf.gz"))) {
        vcf->writeHeader(synMode, "tumor", "normal");
    }
    // Closes the writer before reading its work file as text, so the code under test must have
    // written its last record by then. Header lines and blank lines are dropped, and each
    // remaining line is split at tabs, which makes column 0 CHROM, 1 POS, 4 ALT and 7 INFO.
    std::vector<std::vector<std::string>> records() {
        vcf->close();
        std::vector<std::vector<std::string>> out;
        for (const std::string& line : splitLines(testkit::readFile(vcf->workPath())))
            if (!line.empty() && line[0] != '#') out.push_back(splitLines(line, '\t'));
        return out;
    }
};

// The key is matched with its equals sign and only at the start of an item, so asking for END does
// not pick up CIEND=. A key that is absent gives the same empty string as a key with an empty
// value.
std::string info(const std::vector<std::string>& record, const std::string& key) {
    for (const std::string& item : splitLines(record[7], ';'))
        if (item.rfind(key + "=", 0) == 0) return item.substr(key.size() + 1);
    return "";
}

// The junction tests' surroundings: one contig "chr1" of a seeded reference.
struct JunctionBench {
    // Member order matters here: `ref` is drawn from `rng` in its initializer, so the generator
    // has to be declared first. The pool likewise stands before the points packed with it and is
    // destroyed after them.
    std::mt19937_64 rng{118};
    std::string ref = randomBases(rng, 4000);
    SeqBlockPool pool;
    BreakendMap points;
    std::vector<PMUGroup> groups;
    // Every entry is a joined text and the offset in it where the second side starts. The
    // inversion test expects 50 bases of reference followed by 50 inverted ones, stored with
    // offset 50.
    std::vector<std::pair<std::string, int32_t>> junctions;
    int svCount = 0;
    std::vector<SvCoverageCache> coverage;
    std::vector<std::string> prefixes;
    SvCandidateLists candidates;
    Output out;
    const std::string contig = "chr1";

    // Half-open and 0-based, unlike the 1-based positions of the points. It returns a copy, so a
    // test that edits `ref` has to do so before it cuts the texts that should show the edit.
    std::string cut(int64_t from, int64_t to) const { return ref.substr(from, to - from); }
    std::vector<PointMtStruct>& list() { return points[contig]; }
    // The tests read junctions, candidates and used-point groups from the bench after the call, so
    // the bench has to outlive the context. The 150 is the smallest size that gets a record, as
    // the deletion cases of 150 and 149 bases show; 2147483647 is the largest 32-bit signed value
    // and so sets no practical upper limit.
    SvJunctionContext context() {
        return SvJunctionContext{contig,   *out.vcf, junctions,  groups, points,     svCount,
                                 coverage, prefixes, candidates, 150,    2147483647, {}};
    }
};

// ---- inversions ----

// The four clip points of an inversion of [s, e) (0-based): at each end a
// left-clipped and a right-clipped point at one position, in the order
// L_i, R_i, L_j, R_j; the clipped texts are what the inverted genome reads.
void plantInversion(JunctionBench& b, int64_t s, int64_t e, uint32_t mapq = 60) {
    // The inverted genome reads ref[..s), then the reverse complement of [s, e), then ref[e..),
    // which makes two junctions. R_i and R_j show the first one from opposite strands, L_i and L_j
    // the second. The cuts reach 50 bases beyond both ends, so s must be at least 50 and e + 50
    // must stay within the 4000 bases of the reference.
    const int64_t w = 50;
    std::vector<PointMtStruct>& v = b.list();
    // Positions are 1-based: with s = 1000 both points of this end sit at 1001. Seen from the
    // reverse strand, the second junction is the reverse complement of [e, e + w) followed by [s,
    // s + w), which gives this point its clipped and anchored texts.
    v.push_back(makePoint('L', s + 1, reverseComplement(b.cut(e, e + w)), b.cut(s, s + w), b.pool, mapq));
    v.push_back(makePoint('R', s + 1, reverseComplement(b.cut(e - w, e)), b.cut(s - w, s), b.pool, mapq));
    v.push_back(makePoint('L', e + 1, reverseComplement(b.cut(s, s + w)), b.cut(e, e + w), b.pool, mapq));
    v.push_back(makePoint('R', e + 1, reverseComplement(b.cut(s - w, s)), b.cut(e - w, e), b.pool, mapq));
}

// Both points of an end are planted at one position, so each shift is also the gap between them.
// Routes: FULL must write one record and two junctions, PARTIAL must agree with
// mergeBreakendSequences, and NONE must leave no record, no junction and no claimed point.
struct InversionCase {
    const char* name;
    int shiftRi;  // added to R_i's position (dI)
    int shiftRj;  // dJ
    enum Route { FULL, PARTIAL, NONE } route;
};

class InversionTest : public testing::TestWithParam<InversionCase> {};

TEST_P(InversionTest, RoutesAndClaims) {
    const InversionCase& c = GetParam();
    JunctionBench b;
    plantInversion(b, 1000, 1600);
    std::vector<PointMtStruct>& v = b.list();
    // Only the positions move; the packed texts stay those of the unshifted inversion. The cases
    // thus test how the gaps select a route, not how changed sequences compare.
    v[1].position += c.shiftRi;
    v[3].position += c.shiftRj;
    // What the partial case must give: the reads merged, the near end first.
    const bool jFirst = c.shiftRi > 10 || c.shiftRi < 0;
    // The points lie as L_i, R_i, L_j, R_j, so swapping the ends means swapping indexes 0 and 1
    // with 2 and 3. With dI = 11 and dJ = 3 the gap at i is above 10, so j is taken as the near
    // end; dI = -1 swaps them as well.
    const PointMtStruct &Li = v[jFirst ? 2 : 0], &Ri = v[jFirst ? 3 : 1], &Lj = v[jFirst ? 0 : 2],
                        &Rj = v[jFirst ? 1 : 3];
    // The expected value comes from the same merge function, called directly on the points before
    // the junction test runs. The order of its arguments, the lengths and the last flag all depend
    // on which end comes first, so they must change together.
    const MergedBreakends merged =
        mergeBreakendSequences(BreakendSeq::unpack(Ri), BreakendSeq::unpack(Li), BreakendSeq::unpack(Rj),
                               BreakendSeq::unpack(Lj), Ri.refLen, Li.altLen, Rj.refLen, Lj.altLen, !jFirst);
    SvJunctionContext ctx = b.context();
    const bool result = InversionJunctions(v, 0, 2, ctx, false, false, 20);
    const std::vector<std::vector<std::string>> records = b.out.records();
    switch (c.route) {
        case InversionCase::FULL:
            ASSERT_TRUE(result);
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0][1], "1001");
            EXPECT_EQ(records[0][4], "<INV>");
            // END is the endPosition of L_j: planted at 1600 + 1 = 1601, its endPosition is 1602.
            // REF below is ref[1000], because the 1-based POS 1001 is index 1000 of the reference
            // string.
            EXPECT_EQ(info(records[0], "END"), std::to_string(v[2].endPosition));
            EXPECT_EQ(records[0][3], std::string(1, b.ref[1000]));
            ASSERT_EQ(b.junctions.size(), 2u);
            // Junction 1 joins the reference before s to the inverted end.
            EXPECT_EQ(b.junctions[0].first, b.cut(950, 1000) + reverseComplement(b.cut(1550, 1600)));
            EXPECT_EQ(b.junctions[0].second, 50);
            break;
        case InversionCase::PARTIAL:
            // The case does not require the merge to succeed, only that the result follows it. A
            // true result without a record is accepted, but a record without a true result is not.
            EXPECT_EQ(result, merged.merged);
            EXPECT_TRUE(records.empty() || result);
            if (result) {
                ASSERT_EQ(b.junctions.size(), 2u);
                EXPECT_EQ(b.junctions[0], std::make_pair(merged.g, merged.gSplit));
                EXPECT_EQ(b.junctions[1], std::make_pair(merged.h, merged.hSplit));
            }
            break;
        case InversionCase::NONE:
            EXPECT_FALSE(result);
            EXPECT_TRUE(records.empty());
            EXPECT_TRUE(b.junctions.empty());
            break;
    }
    // The four points are claimed together or not at all: after a true result none is usable, and
    // after a false one every point must still be free for later tests.
    for (const PointMtStruct& p : v) EXPECT_EQ(breakendUsable(p, b.groups), !result) << p.position;
}

// The cases sit around the limits 10 and 20. Gaps 11 and 3 leave one end within 10, so the merge
// is tried; 11 and 12 leave none. A gap of -1 still goes the partial way, while 21, one more than
// the 20 passed to the test, gives nothing even though the other gap is 0.
INSTANTIATE_TEST_SUITE_P(Cases, InversionTest,
                         testing::Values(InversionCase{"BothEndsAtOnePosition", 0, 0, InversionCase::FULL},
                                         InversionCase{"NearEndThreeFarEndEleven", 11, 3, InversionCase::PARTIAL},
                                         InversionCase{"GapMinusOneWithinTolerance", -1, 0, InversionCase::PARTIAL},
                                         InversionCase{"BothGapsAboveTen", 11, 12, InversionCase::NONE},
                                         InversionCase{"GapOutsideTolerance", 21, 0, InversionCase::NONE}),
                         [](const testing::TestParamInfo<InversionCase>& info) {
                             // The string becomes part of the test's name, so GoogleTest wants it
                             // unique within the list and made of letters and digits, without
                             // spaces or dashes.
                             return std::string(info.param.name);
                         });

// A low mapping quality at one end keeps the call for realignment (IS), at
// both ends too (ID); an already used member keeps the test from claiming.
TEST(InversionJunctions, LowQualityEndsAndUsedMembers) {
    for (int lowEnds : {1, 2}) {
        JunctionBench b;
        plantInversion(b, 1000, 1600);
        std::vector<PointMtStruct>& v = b.list();
        // With one low end the loop changes points 0 and 1, which are L_i and R_i; with two it
        // changes all four. The sum of 10 is spread over 5 reads.
        for (size_t k = 0; k < static_cast<size_t>(2 * lowEnds); ++k) v[k].mapqSum = 10;  // mean 2
        SvJunctionContext ctx = b.context();
        ASSERT_TRUE(InversionJunctions(v, 0, 2, ctx, false, false, 20));
        // The junction test returns true although no record is written: the call has gone to a
        // candidate list instead. A caller must therefore not take a true result as proof of a
        // written record.
        EXPECT_TRUE(b.out.records().empty());
        const std::vector<SvCandidate>& list = lowEnds == 2 ? b.candidates.ID : b.candidates.IS;
        ASSERT_EQ(list.size(), 1u) << lowEnds;
        EXPECT_EQ(list[0].position1, 1001);
        EXPECT_EQ(list[0].direction, lowEnds == 2 ? 0 : -1);
        // Support adds up the reads of the four points, 4 * 5 = 20; lowering the mapping quality
        // does not lower it. The direction tells the two lists apart here: -1 when only the end at
        // 1001 is low, 0 when both are.
        EXPECT_EQ(list[0].support, 20);
    }
    JunctionBench b;
    plantInversion(b, 1000, 1600);
    // One used point out of four, here R_j, is enough to refuse the inversion, and the refusal
    // must leave the others as they were. Checking L_i afterwards shows that nothing was claimed
    // before the used member was noticed.
    markBreakendUsed(b.list()[3], b.groups);
    SvJunctionContext ctx = b.context();
    EXPECT_FALSE(InversionJunctions(b.list(), 0, 2, ctx, false, false, 20));
    EXPECT_TRUE(breakendUsable(b.list()[0], b.groups));
}

// ---- deletions and duplications ----

struct DelDupCase {
    // `written` concerns the record only. A pair can be joined and claimed without one, as in the
    // case one base below the minimum; only usedBefore makes the junction test itself return
    // false.
    const char* name;
    int64_t size;  // the deleted or duplicated length
    bool duplication;
    int homology;  // bases shared by both sides of the deletion, L clipped there
    bool usedBefore;
    bool written;
};

class DelDupTest : public testing::TestWithParam<DelDupCase> {};

TEST_P(DelDupTest, JoinsAndWrites) {
    const DelDupCase& c = GetParam();
    JunctionBench b;
    // The end is set one base short so that the written length equals c.size for a deletion. With
    // size 150, e is 1149, R sits at 1001 and L at 1150; END is 1150 + 1 = 1151, and 1151 - 1001 =
    // 150.
    const int64_t s = 1000, e = s + c.size - 1, w = 50;
    std::vector<PointMtStruct>& v = b.list();
    if (c.duplication) {
        // The copy of [s, e) follows e: e's reads continue at s.
        v.push_back(makePoint('L', s + 1, b.cut(e - w, e), b.cut(s, s + w), b.pool));
        v.push_back(makePoint('R', e + 1, b.cut(s, s + w), b.cut(e - w, e), b.pool));
    } else {
        const int h = c.homology;
        // Copies the h bases before s onto the h bases before e, so the aligner could place them
        // on either side. For size 400 and h = 3, ref[997..999] goes to ref[1396..1398]. This has
        // to precede the cuts below, since those copy the reference as it is at that moment.
        for (int k = 0; k < h; ++k) b.ref[e - h + k] = b.ref[s - h + k];
        v.push_back(makePoint('R', s + 1, b.cut(e, e + w), b.cut(s - w, s), b.pool));
        // The left-clipped reads align the shared bases on the right side.
        v.push_back(makePoint('L', e - h + 1, b.cut(s - w - h, s - h), b.cut(e - h, e - h + w), b.pool));
    }
    // The references are taken only after both points are in the list, because a push_back can
    // move the elements. The order in the list differs by type: the duplication plants L first,
    // the deletion R first.
    PointMtStruct& R = c.duplication ? v[1] : v[0];
    PointMtStruct& L = c.duplication ? v[0] : v[1];
    if (c.usedBefore) markBreakendUsed(R, b.groups);
    SvJunctionContext ctx = b.context();
    // Returns whether the two points were joined. The expectations below keep three effects apart:
    // the claim of the points, the stored junction text and the record. The size limit suppresses
    // only the last of them.
    const bool result = DelDupJunction(R, L, ctx, true);
    const std::vector<std::vector<std::string>> records = b.out.records();
    EXPECT_EQ(result, !c.usedBefore);
    EXPECT_EQ(records.size(), c.written ? 1u : 0u);
    // L is the telling point, since R may have been marked by the test itself. If R was used
    // before, L must stay free; otherwise L must have been claimed with it, even when the size was
    // too small for a record.
    EXPECT_EQ(breakendUsable(L, b.groups), c.usedBefore);
    EXPECT_EQ(b.junctions.size(), c.usedBefore ? 0u : 1u);
    if (!c.written || records.empty()) return;
    const std::vector<std::string>& r = records[0];
    EXPECT_EQ(r[4], c.duplication ? "<DUP>" : "<DEL>");
    // The duplication of 400 has L at 1001 and R at 1400, so it reads from 1002 to 1400 and END -
    // POS is 398, two less than c.size. For the deletion with three shared bases, L is at 1397 and
    // END at 1397 + 1 + 3 = 1401, which is 400 past POS 1001.
    const int64_t pos = std::stoll(r[1]), end = std::stoll(info(r, "END"));
    EXPECT_EQ(info(r, "SVLEN"), std::to_string(end - pos));
    // A duplication of [s, e) reads from L + 1 to R.
    EXPECT_EQ(end - pos, c.duplication ? c.size - 2 : c.size);
    if (!c.duplication) {
        EXPECT_EQ(pos, R.position);
        // The end lies shift + 1 bases past the left-clipped point.
        EXPECT_EQ(end, L.position + 1 + c.homology);
    }
}

// 150 and 149 stand on both sides of the minimum: END - POS is 150 in the first case and is
// written, 149 in the second and is only joined. The last case marks R beforehand, so there is no
// record, no junction and no claim.
INSTANTIATE_TEST_SUITE_P(Cases, DelDupTest,
                         testing::Values(DelDupCase{"SizeEqualsMinimum", 150, false, 0, false, true},
                                         DelDupCase{"OneBaseBelowMinimum", 149, false, 0, false, false},
                                         DelDupCase{"ShiftThree", 400, false, 3, false, true},
                                         DelDupCase{"Duplication", 400, true, 0, false, true},
                                         DelDupCase{"UsedPointNotTestedAgain", 400, false, 0, true, false}),
                         [](const testing::TestParamInfo<DelDupCase>& info) { return std::string(info.param.name); });

// ---- the second stage ----

// Seeded clip points whose pairs are planted: B's clipped text is A's
// anchored text and the other way round, with `inserted` between them.
struct PairBench {
    // Every bench starts from the same seed, so two benches given the same sequence of plant calls
    // hold identical texts. The comparison of pool sizes relies on this.
    std::mt19937_64 rng{1220};
    SeqBlockPool pool;
    BreakendMap points;
    std::vector<PMUGroup> groups;
    // Contigs get their numbers from this map, and pairs carry these numbers as contig1 and
    // contig2. A contig used in a plant call needs an entry here.
    std::map<std::string, uint32_t> order{{"chr1", 0}, {"chr2", 1}, {"chr3", 2}};

    // A on contig a, its partner on contig b; returns their indexes.
    std::pair<size_t, size_t> plant(const std::string& a, uint32_t pa, char sideA, const std::string& b, uint32_t pb,
                                    const std::string& inserted = "") {
        // x is the anchored text of A and y that of its partner, so both points spell the same
        // junction: x + inserted + y for side R, y + inserted + x for side L. With 60 random bases
        // on each side, points from different calls do not match in practice, and each A has one
        // real partner.
        const std::string x = randomBases(rng, 60), y = randomBases(rng, 60);
        // Side R: anchored x, clipped inserted + y (read order); the partner
        // reads x + inserted before y. Side L mirrors it.
        if (sideA == 'R') {
            points[a].push_back(makePoint('R', pa, inserted + y, x, pool));
            points[b].push_back(makePoint('L', pb, x + inserted, y, pool));
        } else {
            points[a].push_back(makePoint('L', pa, y + inserted, x, pool));
            points[b].push_back(makePoint('R', pb, inserted + x, y, pool));
        }
        return {points[a].size() - 1, points[b].size() - 1};
    }
    SeededPointMap seed(int k = 20) {
        SeededPointMap seeds;
        for (auto& [contig, list] : points)
            for (PointMtStruct& p : list) {
                // The seed window starts k/2 bases before the clipped length: 60 clipped bases and
                // k = 20 give a start of 50 and cover bases 50 to 69. The clipped text must have
                // at least k/2 bases, or the start turns negative.
                p.seedStart = static_cast<int16_t>(p.altLen - k / 2);
                p.junctionSeed = loadPackedBases(p.bases, p.seedStart, k);
                // Stores addresses of elements of `points`, so a test must finish adding points
                // before it seeds them. A later push_back to the same contig could leave these
                // pointers dangling.
                seeds[contig].push_back(&p);
            }
        return seeds;
    }
};

// (first point's contig and index, partner's contig and index) of every
// pair of `map`, in map order.
using PairList = std::vector<std::tuple<std::string, uint32_t, std::string, uint32_t>>;
PairList listPairs(const BndCandidateMap& map, const BreakendMap& points) {
    // Pairs hold only pointers to their points, so this finds the contig whose list contains the
    // address and derives the index from it. An address found in no list gives "?" and 0, which
    // matches no expected pair and so shows up as a failed comparison.
    auto name = [&](const PointMtStruct* p) {
        for (const auto& [contig, list] : points)
            if (!list.empty() && p >= &list.front() && p <= &list.back())
                return std::make_pair(contig, static_cast<uint32_t>(p - &list.front()));
        return std::make_pair(std::string("?"), 0u);
    };
    PairList out;
    for (const auto& [contig, positions] : map)
        for (const auto& [position, list] : positions)
            for (const BNDIndex* d : list) {
                auto [c1, i1] = name(d->first);
                auto [c2, i2] = name(d->second);
                // The map files each pair under the contig and position of its first point.
                // Checking the keys here means that every test listing pairs also tests the
                // filing.
                EXPECT_EQ(c1, contig);
                EXPECT_EQ(d->first->position, position);
                out.emplace_back(c1, i1, c2, i2);
            }
    return out;
}

// The map's lists hold pointers to pairs made in the arena, so both are returned in one object and
// live equally long. The arena stands first and is therefore destroyed after the map.
struct StageResult {
    BndPairArena arena;
    BndCandidateMap map;
    uint64_t done = 0;
    uint64_t total = 0;
};

// The stage over every point of the bench, on a pool of `threads` (0: none).
std::unique_ptr<StageResult> runStage(PairBench& b, int threads, int32_t minReads = 3, size_t bufferWords = 0) {
    // Runs the stage the way a caller would: seed the points, size the buffers, count the pairs,
    // start the pool, then dispatch. With no threads, a null pool makes the stage work in the
    // calling thread.
    const SeededPointMap seeds = b.seed();
    uint64_t n = 0;
    size_t words = 0;
    for (const auto& [contig, list] : seeds)
        for (const PointMtStruct* p : list) {
            ++n;
            // Keeps the size of the longest point, anchored and clipped bases together, so by
            // default every point fits its buffer. Passing bufferWords replaces this size, which
            // is how a test provokes the buffer error.
            words = std::max(words, packedWordCount(size_t{p->refLen} + p->altLen));
        }
    thread_coop pool;
    for (int t = 0; t < threads; ++t) pool.spawn([] {});
    auto out = std::make_unique<StageResult>();
    // One buffer more than there are threads, so a run without a pool still has one to work in.
    SecondStageBuffers buffers(static_cast<size_t>(threads) + 1, bufferWords ? bufferWords : words);
    SecondStageSettings settings;
    settings.minReadSupport = minReads;
    // The total is the number of unordered pairs, n * (n - 1) / 2: four points give 6. The
    // progress percentages and the final count of the stage are measured against it.
    SecondStageShared shared{seeds, b.groups, b.order, settings, n * (n - 1) / 2, 0, buffers, 0};
    out->total = shared.totalPairs;
    try {
        runSecondStage(threads ? &pool : nullptr, shared, out->arena, out->map);
    } catch (...) {
        out->done = shared.done;
        // The pool has to be joined on the failing path as well, before the exception leaves this
        // function and the local pool is destroyed. The normal path joins it just before
        // returning.
        if (threads) pool.join();
        throw;
    }
    out->done = shared.done;
    if (threads) pool.join();
    return out;
}

TEST(SecondStage, PlantedPairsAndTheirFields) {
    PairBench b;
    b.plant("chr1", 5000, 'R', "chr2", 800, "ACGTT");  // inserted bases
    b.plant("chr1", 9000, 'L', "chr3", 300);           // none
    testing::internal::CaptureStderr();
    auto r = runStage(b, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(listPairs(r->map, b.points), (PairList{{"chr1", 0, "chr2", 0}, {"chr1", 1, "chr3", 0}}));
    const BNDIndex& ins = *r->map["chr1"][5000][0];
    // An 'R' point gives the base before its position, 5000 - 1 = 4999, while the 'L' partner
    // gives its own position, 800. The direct-call test builds its pairs by the same rule.
    EXPECT_EQ(ins.pos1, 4999u);  // side R: the last anchored base
    EXPECT_EQ(ins.pos2, 800u);
    EXPECT_EQ(std::tie(ins.contig1, ins.contig2), std::make_tuple(0u, 1u));
    // The penalty counts the bases between the two sides: 5 for ACGTT, 0 for the plain pair. Both
    // points must report the same inserted text, since each of them holds it in its clipped part.
    EXPECT_EQ(ins.penaltyCount, 5);
    EXPECT_EQ(ins.inserted1, "ACGTT");
    EXPECT_EQ(ins.inserted2, "ACGTT");
    // The two counts add up to 60 + 5 + 60 = 125, the full length of the planted text including
    // the inserted bases.
    EXPECT_EQ(ins.support[0] + ins.support[1], 125u);
    const BNDIndex& plain = *r->map["chr1"][9000][0];
    EXPECT_EQ(plain.penaltyCount, 0);
    EXPECT_EQ(plain.inserted1 + plain.inserted2, "");
    // Two plants make four points and so 6 comparisons, and every one must be counted even when it
    // is cut short. A stage that left some out would never reach its 100 % line.
    EXPECT_EQ(r->done, r->total);
    // Six points: 15 comparisons, a line at each 5 % passed, 100 % last.
    const std::vector<std::string> lines = splitLines(err);
    ASSERT_FALSE(lines.empty());
    EXPECT_LE(lines.size(), 20u);
    EXPECT_EQ(lines.back().rfind("TNsv 2nd stage: progress 100%, elapsed ", 0), 0u) << lines.back();
}

// Each case changes one condition of an otherwise good pair, so the expected outcome depends on
// that condition alone. A case with partnerInOwnEntry needs a distance as well, because the copy
// is taken from the second point on chr1.
struct PairCase {
    const char* name;
    uint32_t readsOfA;       // minimum read support is 3
    uint32_t distance;       // of A and its partner on one contig; 0: two contigs
    bool partnerInOwnEntry;  // a second partner on a later contig too
    bool paired;
};

class SecondStagePairing : public testing::TestWithParam<PairCase> {};

TEST_P(SecondStagePairing, Rules) {
    const PairCase& c = GetParam();
    PairBench b;
    if (c.distance)
        b.plant("chr1", 1000, 'R', "chr1", 1000 + c.distance);
    else
        b.plant("chr1", 1000, 'R', "chr2", 500);
    // The read count and the quality sum change together, which keeps the mean at 60. The cases
    // then test the number of reads and not the mapping quality.
    b.points["chr1"][0].readCount = c.readsOfA;
    b.points["chr1"][0].mapqSum = 60 * c.readsOfA;
    if (c.partnerInOwnEntry) {
        // The same junction texts again on chr3: A's first partner wins.
        PointMtStruct copy = b.points["chr1"][1];
        // The copy has the same side and texts as the partner on chr1, so A could join either. The
        // expectation below accepts only chr1: candidates in A's own contig entry come before
        // those on later contigs.
        b.points["chr3"].push_back(copy);
    }
    testing::internal::CaptureStderr();
    auto r = runStage(b, 2);
    (void)testing::internal::GetCapturedStderr();
    const PairList pairs = listPairs(r->map, b.points);
    const bool aPaired = !pairs.empty() && std::get<0>(pairs[0]) == "chr1" && std::get<1>(pairs[0]) == 0;
    EXPECT_EQ(aPaired, c.paired);
    if (aPaired) {
        EXPECT_EQ(std::get<2>(pairs[0]), c.distance ? "chr1" : "chr2");
    }
    // A's task counts every later point unless A has too few reads.
    const uint64_t n = c.partnerInOwnEntry ? 3 : 2;
    // A needs more than 3 reads; with exactly 3 its task ends before counting. With two points the
    // total is 1 and A's share n - 1 is also 1, so the done count is 0.
    EXPECT_EQ(r->done, r->total - (c.readsOfA > 3 ? 0 : n - 1));
}

// Both limits are strict. Three reads equal the minimum and fail while four pass; a distance of
// 150 fails while 151 passes.
INSTANTIATE_TEST_SUITE_P(Cases, SecondStagePairing,
                         testing::Values(PairCase{"SupportEqualToMinimumNeitherPairedNorCounted", 3, 0, false, false},
                                         PairCase{"SupportAboveMinimum", 4, 0, false, true},
                                         PairCase{"DistanceMinSvSize", 5, 150, false, false},
                                         PairCase{"DistanceMinSvSizePlusOne", 5, 151, false, true},
                                         PairCase{"FirstPartnerInOwnEntry", 5, 400, true, true}),
                         [](const testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

// Seeded points that share a position ('L' and 'R' ends, and two 'R' ends)
// give the same candidate order in place and on pools of 1, 2 and 8
// threads: key order, then index order.
TEST(SecondStage, SameOrderAtAnyPoolSize) {
    // The run without a pool has to come first in the list, because it fills `expected` for the
    // others. A new bench per run repeats the seed, so only the number of threads differs.
    PairList expected;
    for (int threads : {0, 1, 2, 8}) {
        PairBench b;
        // Six rounds of three plants give 18 pairs. The twelve points on chr1 all share position
        // 7000, with R and L in turn, so they fall under one map key, where only the index can
        // order them.
        for (int round = 0; round < 6; ++round) {
            b.plant("chr1", 7000, 'R', "chr2", 100 + 300 * round);
            b.plant("chr1", 7000, 'L', "chr3", 100 + 300 * round);
            b.plant("chr2", 4000, 'R', "chr3", 9000 + 300 * round);
        }
        testing::internal::CaptureStderr();
        auto r = runStage(b, threads);
        (void)testing::internal::GetCapturedStderr();
        const PairList pairs = listPairs(r->map, b.points);
        if (threads == 0) {
            expected = pairs;
            ASSERT_EQ(pairs.size(), 18u);
            // The first twelve pairs belong to chr1 and must come out as points 0 to 11. If
            // results were appended as tasks finish, this order would vary with the scheduling.
            for (size_t k = 0; k < 12; ++k) EXPECT_EQ(std::get<1>(pairs[k]), k) << "index order on chr1";
        }
        EXPECT_EQ(pairs, expected) << threads << " threads";
    }
}

// A point whose words do not fit its thread's buffer fails the stage, once
// every task has run; no pair reaches the map.
TEST(SecondStage, BufferCheckFailsAfterEveryTask) {
    // Run both in place and on two threads, since an error raised in a pool task has to be carried
    // back to the caller, while one raised in place simply propagates.
    for (int threads : {0, 2}) {
        PairBench b;
        b.plant("chr1", 1000, 'R', "chr2", 500);
        b.plant("chr1", 3000, 'R', "chr2", 900);
        // A long point: 300 bases need 10 words, the others 4.
        b.points["chr1"].push_back(makePoint('R', 5000, randomBases(b.rng, 150), randomBases(b.rng, 150), b.pool));
        std::unique_ptr<StageResult> r;
        testing::internal::CaptureStderr();
        // Declared outside the macro, `r` only receives a result if nothing is thrown. The
        // arguments are a minimum of 3 reads and buffers of 4 words: enough for the 120 bases of
        // each planted point but not for the 300 of the long one.
        EXPECT_THROW_MSG(r = runStage(b, threads, 3, 4), RuntimeError, "Error: buffer large enough");
        (void)testing::internal::GetCapturedStderr();
    }
}

// ---- intervals and direct calls ----

struct WindowCase {
    // `kind` and `direction` are the first two subscripts of the interval index. `first` is the
    // window filed under its lower bound, and `second` holds the bounds the mate has to fall into.
    const char* name;
    char sideA;
    uint32_t posA;
    char sideB;
    uint32_t posB;
    SvWindow first, second;
    int kind, direction;
};

class IntervalWindows : public testing::TestWithParam<WindowCase> {};

TEST_P(IntervalWindows, BreakendPairEntry) {
    const WindowCase& c = GetParam();
    SeqBlockPool pool;
    std::vector<PointMtStruct> points = {makePoint(c.sideA, c.posA, "ACGT", "ACGT", pool),
                                         makePoint(c.sideB, c.posB, "ACGT", "ACGT", pool)};
    BndPairArena arena;
    BndCandidateMap map;
    BNDIndex* d = arena.make();
    d->first = &points[0];
    d->second = &points[1];
    map["chr1"][c.posA].push_back(d);
    Output out(0);
    std::vector<PMUGroup> groups;
    CalledBreakpointRegistry registry;
    const SvScoreWeights weights = defaultSvScoreWeights();
    const std::vector<Contig> contigs = {Contig{"chr1", 0, 100000}};
    int ins = 0, bnd = 0;
    SvCallContext ctx{*out.vcf, groups, registry, weights, nullptr, contigs, 0, 30, 30, ins, bnd};
    // Starts far above any window length, so the check on `span` below proves that this overload
    // sets the value and does not merely raise it. The insertion overload takes over an existing
    // span and index instead.
    uint32_t span = 99999;
    const BreakendIntervalIndex index = GenerateIntervalsFromConnectedBNDs(map, ctx, ConnectedBndSettings{}, span);
    ASSERT_EQ(index.size(), 3u);
    size_t entries = 0;
    // Walks all three kinds and both directions, not just the expected slot. An entry filed in a
    // wrong place fails the tuple comparison, and an additional one fails the count of 1.
    for (int k = 0; k < 3; ++k)
        for (int dir = 0; dir < 2; ++dir)
            for (const auto& [contig, bounds] : index[k][dir])
                for (const auto& [lo, list] : bounds) {
                    entries += list.size();
                    EXPECT_EQ(std::make_tuple(k, dir, lo, list[0].upBound, list[0].mateLoBound, list[0].mateUpBound),
                              std::make_tuple(c.kind, c.direction, c.first.lo, c.first.up, c.second.lo, c.second.up));
                }
    EXPECT_EQ(entries, 1u);
    EXPECT_EQ(span, c.first.up - c.first.lo);
    EXPECT_TRUE(out.records().empty()) << "interval mode writes nothing";
    // Collecting intervals does not claim the points. They stay usable for the read-pair stage,
    // which decides later whether the pair is called.
    EXPECT_TRUE(breakendUsable(points[0], groups));
}

// An 'R' point at 2000 gets 2000 - 601 = 1399 to 2000 + 19 = 2019, a span of 620. An 'L' point at
// 10 ends at 10 + 499 = 509. Lower bounds that would be negative become 0, as for 'R' at 600,
// where 600 - 601 is -1. The direction is 0 when the first point is 'L' and 1 when it is 'R'.
INSTANTIATE_TEST_SUITE_P(Cases, IntervalWindows,
                         testing::Values(WindowCase{"LeftThenRight", 'L', 10, 'R', 600, {0, 509}, {0, 619}, 0, 0},
                                         WindowCase{
                                             "TwoRightEnds", 'R', 2000, 'R', 5000, {1399, 2019}, {4399, 5019}, 1, 1}),
                         [](const testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

// An insertion's two entries (kind 2), the span they raise, and a pair with
// a used point that gets nothing.
TEST(IntervalWindows, InsertionEntriesAndUsedPoints) {
    // The two sides mirror each other: an 'L' window reaches mostly to the right of the position,
    // an 'R' window mostly to the left. Around 1000 they overlap from 979 to 1020.
    EXPECT_EQ(std::make_pair(insertionWindow(1000, 'L', 100).lo, insertionWindow(1000, 'L', 100).up),
              std::make_pair(979u, 1499u));
    EXPECT_EQ(std::make_pair(insertionWindow(1000, 'R', 100).lo, insertionWindow(1000, 'R', 100).up),
              std::make_pair(400u, 1020u));
    SeqBlockPool pool;
    std::vector<PointMtStruct> points = {
        makePoint('L', 1001, "ACGT", "ACGT", pool), makePoint('R', 1000, "ACGT", "ACGT", pool),
        makePoint('L', 3001, "ACGT", "ACGT", pool), makePoint('R', 3000, "ACGT", "ACGT", pool)};
    InsCandidateMap map;
    // Builds two pairs, points 0 with 1 and points 2 with 3, each with pos1 taken from its 'R'
    // point. This map stores pairs by value, unlike the breakend map, which stores pointers into
    // an arena.
    for (size_t k = 0; k < 4; k += 2) {
        BNDIndex d;
        d.first = &points[k];
        d.second = &points[k + 1];
        d.pos1 = points[k + 1].position;
        map["chr1"][static_cast<uint32_t>(k)].push_back(d);
    }
    std::vector<PMUGroup> groups;
    // Marks the 'R' point of the second pair, so that pair must leave no entry. The checks below
    // therefore expect a single entry per direction, both from the pair at 1000.
    markBreakendUsed(points[3], groups);
    Output out(0);
    CalledBreakpointRegistry registry;
    const SvScoreWeights weights = defaultSvScoreWeights();
    const std::vector<Contig> contigs = {Contig{"chr1", 0, 100000}};
    int ins = 0, bnd = 0;
    SvCallContext ctx{*out.vcf, groups, registry, weights, nullptr, contigs, 0, 30, 30, ins, bnd};
    // This overload adds to the index it is given, so the index must already have its kinds and
    // directions. `span` is raised to the longest window, here 1020 - 400 = 620.
    BreakendIntervalIndex index = emptyIntervalIndex();
    uint32_t span = 0;
    GenerateIntervalsFromConnectedBNDs(map, ctx, ConnectedBndSettings{}, index, span);
    EXPECT_GE(span, 620u);
    ASSERT_EQ(index[2][0][0].size(), 1u);
    ASSERT_EQ(index[2][1][0].size(), 1u);
    // Both windows are laid around pos1 = 1000 even though the 'L' point is at 1001. Direction 0
    // holds the 'L' window from 979 and direction 1 the 'R' window from 400, and each entry names
    // the other window as the mate's.
    EXPECT_EQ(index[2][0][0].begin()->first, 979u);
    EXPECT_EQ(index[2][1][0].begin()->first, 400u);
    EXPECT_EQ(index[2][1][0].begin()->second[0].mateLoBound, 979u);
    // The entry points at the pair inside the candidate map, not at a copy, so the map must stay
    // alive and unchanged for as long as the intervals are used.
    EXPECT_EQ(index[2][1][0].begin()->second[0].pair, &map["chr1"][0][0]);
    EXPECT_TRUE(index[0][0].empty() && index[1][1].empty());
}

// Direct calls: the insertion's quality holds the 32 of the tumor read-pair
// term and nothing of the distance term (11 mapping quality + 2 anchored +
// 10 clipped + 32 - 0.15 for points one base apart = 54.85), a breakend
// pair on two contigs is written as bnd_0/bnd_1, both register, and a pair
// with a used point gives nothing.
TEST(DirectCalls, ScoresRegistrationAndUsedPoints) {
    SeqBlockPool pool;
    std::mt19937_64 rng(7);
    auto point = [&](char side, uint32_t position) {
        return makePoint(side, position, randomBases(rng, 50), randomBases(rng, 40), pool);
    };
    // Used in twos: 0 and 1 form the insertion, 2 and 3 the breakend pair, 4 and 5 the pair that
    // must give nothing because 5 is marked used. Their random texts do not match, which does not
    // matter, as the pairs are built by hand.
    std::vector<PointMtStruct> points = {point('L', 1001), point('R', 1000), point('R', 5000),
                                         point('L', 700),  point('R', 8000), point('L', 9000)};
    std::vector<PMUGroup> groups;
    markBreakendUsed(points[5], groups);
    InsCandidateMap insertions;
    BNDIndex i1;
    i1.first = &points[0];
    i1.second = &points[1];
    i1.pos1 = 1000;
    insertions["chr1"][0].push_back(i1);
    BndPairArena arena;
    BndCandidateMap pairs;
    for (auto [a, b, c2] : {std::make_tuple(2, 3, 1u), std::make_tuple(4, 5, 1u)}) {
        BNDIndex* d = arena.make();
        d->first = &points[a];
        d->second = &points[b];
        d->contig2 = c2;
        // The first point of both tuples is an 'R' point, so its pos1 is one less than its
        // position, while the 'L' partner keeps its own. For 5000 and 700 this gives 4999 and 700.
        d->pos1 = points[a].position - 1;
        d->pos2 = points[b].position;
        d->support[0] = d->support[1] = 60;
        pairs["chr1"][points[a].position].push_back(d);
    }
    Output out(0);
    CalledBreakpointRegistry registry;
    const SvScoreWeights weights = defaultSvScoreWeights();
    const std::vector<Contig> contigs = {Contig{"chr1", 0, 100000}, Contig{"chr2", 0, 100000}};
    int ins = 0, bnd = 0;
    SvCallContext ctx{*out.vcf, groups, registry, weights, nullptr, contigs, 0, 30, 30, ins, bnd};
    ConnectedBndSettings direct;
    // With pairendMode 0 the same functions write records at once instead of collecting windows.
    // The span then goes from 5 to 0, since there are no intervals for a later stage to search.
    direct.pairendMode = 0;
    uint32_t span = 5;
    // The order of the two calls shows in the output: the two breakend records come first and the
    // insertion last. Both calls share one context, so their claims, counters and registrations
    // add up.
    BreakendIntervalIndex index = GenerateIntervalsFromConnectedBNDs(pairs, ctx, direct, span);
    GenerateIntervalsFromConnectedBNDs(insertions, ctx, direct, index, span);
    EXPECT_EQ(span, 0u);
    const std::vector<std::vector<std::string>> records = out.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0][2], "bnd_0");
    EXPECT_EQ(info(records[0], "MATEID"), "bnd_1");
    EXPECT_EQ(records[1][2], "bnd_1");
    EXPECT_EQ(records[2][2], "ins_0");
    // QUAL is written as a whole number, so 54.85 appears as 55.
    EXPECT_EQ(records[2][5], "55");
    EXPECT_EQ(records[2][6], "PASS");
    // One insertion takes one number, but a breakend pair takes two, one for each of the mated
    // records bnd_0 and bnd_1.
    EXPECT_EQ(std::make_pair(ins, bnd), std::make_pair(1, 2));
    for (int k = 0; k < 4; ++k) EXPECT_FALSE(breakendUsable(points[k], groups)) << k;
    // Point 4 has a used partner and must itself remain free: a skipped pair claims neither side.
    // Points 0 to 3 belong to written calls and are all taken.
    EXPECT_TRUE(breakendUsable(points[4], groups));
    EXPECT_EQ(registry.distance('R', "chr1", 1000), 0u);
    EXPECT_EQ(registry.distance('L', "chr1", 1000), 0u);
}

// ---- the shared structures ----

TEST(DetectionStages, FinalReadSupport) {
    // Only -1000 means that no value was given, and the 7 found by the run is kept. A given 0 is a
    // real setting and must not fall back to 7, and 5 replaces it as well.
    for (int32_t given : {0, -1000, 5}) {
        SvRunState run;
        run.minReadSupport = 7;
        SvEvidenceParams param;
        param.callMinReadSupport = given;
        Output out(0);
        const std::vector<std::string> prefixes;
        testing::internal::CaptureStderr();
        prepareSharedStructures(run, SvDetectionInputs{param, nullptr, *out.vcf, prefixes, nullptr, true});
        const std::string err = testing::internal::GetCapturedStderr();
        const int32_t expected = given == -1000 ? 7 : given;
        EXPECT_EQ(run.readSupport, expected);
        // The whole message is compared, including the leading carriage return and the 16 trailing
        // spaces, which on a terminal overwrite what is left of a longer line.
        EXPECT_EQ(err, "\rmin_read_support = " + std::to_string(expected) + std::string(16, ' ') + "\n");
        EXPECT_EQ(run.intervals.size(), 3u);
        EXPECT_EQ(run.intervals[2].size(), 2u);
    }
}

// ---- the third stage: the point-pair check and split sequences ----

ShiftedPairSettings thirdStagePairSettings(int32_t range = 10) {
    // k and mask belong together: a different k needs the mask made for it. The minimum distance
    // of 150 is strict here as well, as the cases of 150 and 151 bases show.
    ShiftedPairSettings s;
    s.minDistance = 150;
    s.maxDistance = 1000000;
    s.minLength = 40;
    s.shiftRange = range;
    s.k = 20;
    s.mask = kmerMask(20);
    return s;
}

// The result holds pointers into `record`, to its words and its k-mer set, so the record must
// outlive it and must not be rebuilt meanwhile. The third value counts the unused base slots at
// the end of the last word: 120 bases in 4 words of 32 leave 128 - 120 = 8.
ReversedPoint reversedOf(const PointMtStruct& A, int k, ReverseKmerRecord& record) {
    const int64_t n = buildReverseKmerSet(A, k, kmerMask(k), record);
    const int64_t words = static_cast<int64_t>(packedWordCount(static_cast<size_t>(n)));
    return ReversedPoint{record.words.get(), n, words * BASE_PER_DATA - n, &record.kmers};
}

struct ShiftCase {
    const char* name;
    std::string inserted;
    int32_t range;
    bool emptySet;
    bool partnerUsed;
    bool paired;
};

class ShiftedPair : public testing::TestWithParam<ShiftCase> {};

TEST_P(ShiftedPair, PlantedJunction) {
    const ShiftCase& c = GetParam();
    PairBench b;
    auto [ia, ib] = b.plant("chr1", 5000, 'R', "chr2", 800, c.inserted);
    PointMtStruct& A = b.points["chr1"][ia];
    PointMtStruct& B = b.points["chr2"][ib];
    // Only B gets its seed this way. A takes part through the reverse-complement record built
    // next, whose k-mer set is what B is checked against.
    setPointSeeds(B, 20);
    if (c.partnerUsed) markBreakendUsed(B, b.groups);
    ReverseKmerRecord record;
    ReversedPoint rc = reversedOf(A, 20, record);
    // `rc` refers to this set by pointer, so clearing it after `rc` was made still takes effect.
    // The words stay in place, which shows that an empty set alone refuses the pair.
    if (c.emptySet) record.kmers.clear();
    BNDIndex pair;
    // A marker value: a refused test must leave the caller's pair untouched, and 77 would be lost
    // if fields were filled in before the decision.
    pair.pos1 = 77;
    const bool joined = ShiftedPairTest(A, B, rc, 0, 1, b.groups, thirdStagePairSettings(c.range), pair);
    EXPECT_EQ(joined, c.paired);
    if (!joined) {
        EXPECT_EQ(pair.pos1, 77u);  // untouched
        return;
    }
    EXPECT_EQ(pair.first, &A);
    EXPECT_EQ(pair.second, &B);
    EXPECT_EQ(pair.penaltyCount, static_cast<int32_t>(c.inserted.size()));
    EXPECT_EQ(pair.pos2, 800u);
    EXPECT_EQ(std::tie(pair.contig1, pair.contig2), std::make_tuple(0u, 1u));
}

// The range limits how far the two texts may be shifted, and thus the inserted bases that can be
// bridged: ACG needs 3, which fits in 10 but not in 2. A range of -1 does not even try shift 0, so
// the plain junction fails too.
INSTANTIATE_TEST_SUITE_P(Cases, ShiftedPair,
                         testing::Values(ShiftCase{"Plain", "", 10, false, false, true},
                                         ShiftCase{"InsertedThree", "ACG", 10, false, false, true},
                                         ShiftCase{"InsertedThreeBeyondRangeTwo", "ACG", 2, false, false, false},
                                         ShiftCase{"NegativeRangeTriesNothing", "", -1, false, false, false},
                                         ShiftCase{"EmptyKmerSet", "", 10, true, false, false},
                                         ShiftCase{"PartnerUsed", "", 10, false, true, false}),
                         [](const testing::TestParamInfo<ShiftCase>& info) { return std::string(info.param.name); });

TEST(ShiftedPair, SameContigDistanceAndMask) {
    // A base takes two bits, so k = 4 gives 0xff. At k = 32 all 64 bits are wanted, which needs
    // care because shifting a 64-bit value by 64 is undefined in C++.
    EXPECT_EQ(kmerMask(32), ~uint64_t{0});
    EXPECT_EQ(kmerMask(4), 0xffu);
    for (auto [distance, paired] : {std::pair{150u, false}, {151u, true}}) {
        PairBench b;
        b.plant("chr1", 5000, 'R', "chr1", 5000 + distance);
        PointMtStruct& A = b.points["chr1"][0];
        PointMtStruct& B = b.points["chr1"][1];
        setPointSeeds(B, 20);
        ReverseKmerRecord record;
        BNDIndex pair;
        EXPECT_EQ(ShiftedPairTest(A, B, reversedOf(A, 20, record), 0, 0, b.groups, thirdStagePairSettings(), pair),
                  paired)
            << distance;
    }
}

TEST(SplitSequences, ReadWithSplitAndOverlap) {
    std::mt19937_64 rng(1257);
    SeqBlockPool pool;
    const std::string clipped = randomBases(rng, 20), anchored = randomBases(rng, 80);
    // For an 'L' point the clipped text comes first and the split is its length, 20; the reverse
    // complement puts the split at 100 - 20 = 80. An 'R' point starts with the anchored text, so
    // its forward split is 80.
    const PointMtStruct L = makePoint('L', 1000, clipped, anchored, pool);
    SplitSequence forward, reverse;
    ReadWithSplit(L, forward, reverse);
    EXPECT_EQ(forward.text, clipped + anchored);
    EXPECT_EQ(forward.split, 20);
    EXPECT_EQ(reverse.text, reverseComplement(clipped + anchored));
    EXPECT_EQ(reverse.split, 80);
    const PointMtStruct R = makePoint('R', 1000, clipped, anchored, pool);
    ReadWithSplit(R, forward, reverse);
    EXPECT_EQ(forward.text, anchored + clipped);
    EXPECT_EQ(forward.split, 80);

    // The three checks share one text. Identical sequences overlap with the split at 10, but a
    // split of 0 leaves nothing on one side and is refused. In the third pair the splits suggest
    // an offset of 30 - 28 = 2 while the true one is 3, so neighbouring offsets must be tried as
    // well.
    const std::string text = randomBases(rng, 100);
    EXPECT_TRUE(SplitSequencesOverlap({text, 10}, {text, 10}));
    EXPECT_FALSE(SplitSequencesOverlap({text, 0}, {text, 0}));
    // Q starts three bases into P: found near the junction-aligned offset.
    EXPECT_TRUE(SplitSequencesOverlap({text, 30}, {text.substr(3), 28}));
    std::string other = text;
    // Picks a base certain to differ from the one at index 50. A single mismatch in a 100-base
    // overlap is enough to refuse it.
    other[50] = other[50] == 'A' ? 'C' : 'A';
    EXPECT_FALSE(SplitSequencesOverlap({text, 30}, {other, 30}));
}

// ---- the third stage: the read test, the counts and the insertions ----

struct ReadCase {
    // Describes a read and the evidence lines around it. `kind` is 0 for mates on opposite
    // strands, 1 for the same strand and 2 for an unmapped mate; it is only looked at when the
    // read is taken.
    const char* name;
    const char* contig;
    uint16_t flag;
    uint8_t mapq;
    uint32_t start;
    uint32_t mateStart;
    bool tumor;
    std::vector<std::string> events;  // mate evidence lines of the window
    bool taken;
    int kind;
    const char* mateContig;
};

class ReadPairTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadPairTest, Accept) {
    const ReadCase& c = GetParam();
    std::vector<std::vector<char>> texts;
    // Sized in full before parsing, because the index stores addresses of its elements. The index
    // keys are views into the parsed text, so `texts` must also stay alive until the read has been
    // tested.
    std::vector<VCFCache::Event> events(c.events.size());
    EvidenceIndex index;
    for (size_t e = 0; e < c.events.size(); ++e) {
        texts.emplace_back(c.events[e].begin(), c.events[e].end());
        texts.back().push_back('\0');
    }
    for (size_t e = 0; e < c.events.size(); ++e) {
        ASSERT_EQ(parseVcfEventLine(events[e], texts[e].data()), 0);
        // Lines with the same name share one list. The test reading "r1" can therefore see that a
        // name is ambiguous, as in the case with two events, and refuse it.
        index[std::string_view(events[e].column(VCFCache::Event::ID))].push_back(&events[e]);
    }
    ReadGroup tumor, normal;
    tumor.sampleIndex = 1;
    normal.sampleIndex = 0;
    Read read;
    read.name = "r1";
    read.flag = c.flag;
    read.mapq = c.mapq;
    read.start = c.start;
    read.end = c.start + 100;
    read.mateStart = c.mateStart;
    read.readGroup = c.tumor ? &tumor : &normal;
    const std::map<std::string, uint32_t> filtered;
    AcceptedPair pair;
    // The read is on contig c.contig and the window runs from 0 to 100000. The 1 equals the tumor
    // group's sampleIndex, and 20 is the lowest mapping quality accepted, which the case with 19
    // misses.
    const bool taken = acceptReadPair(read, 0, 100000, c.contig, filtered, index, 1, 20, pair);
    EXPECT_EQ(taken, c.taken);
    if (!taken) return;
    EXPECT_EQ(pair.kind, c.kind);
    EXPECT_EQ(pair.tumor, c.tumor);
    // Bit 0x10 of the SAM flag marks a read aligned to the reverse strand, so `forward` is its
    // opposite. The mate's contig is compared only for kinds 0 and 1, since an unmapped mate has
    // none.
    EXPECT_EQ(pair.forward, !(c.flag & 0x10));
    EXPECT_EQ(pair.readStart, c.start);
    if (c.kind != 2) {
        EXPECT_EQ(pair.mateContig, c.mateContig);
    }
}

// Builds one evidence line in VCF columns. `pos` is 0-based and written as pos + 1, whereas aprpos
// goes in unchanged, and the flag takes the place of QUAL. In the cases, AR is 0 for mates on
// opposite strands and 1 for the same strand, and TN is 1 for tumor.
std::string mateLine(const char* chrom, uint32_t pos, int qualFlag, int ar, int tn, const char* aprrname,
                     uint32_t aprpos, const char* name = "r1") {
    char line[512];
    snprintf(line, sizeof line, "%s\t%u\t%s\t*\t*\t%d\t*\tAR=%d;TN=%d;OR=0;aprrname=%s;aprpos=%u;aprmapq=60;aprend=%u",
             chrom, pos + 1, name, qualFlag, ar, tn, aprrname, aprpos, aprpos + 100);
    return line;
}

const std::string CHR10_FROM_CHR2 = mateLine("chr10", 1000, 0x1 | 0x10, 0, 1, "chr2", 500);

// Each pair is taken once, on the contig whose name sorts first as text: "chr10" precedes "chr2",
// so the chr2 side is refused, and "*" precedes both. On one contig the left read is taken, 100
// against 5000. The evidence has to agree with the read in sample, strand relation and mate start,
// where 501 against 500 already fails. A read with an unmapped mate is taken without a line under
// its own name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadPairTest,
    testing::Values(
        ReadCase{"PairOfChr2AndChr10TakenOnChr10",
                 "chr10",
                 0x1 | 0x20,
                 60,
                 1000,
                 500,
                 true,
                 {CHR10_FROM_CHR2},
                 true,
                 0,
                 "chr2"},
        ReadCase{"NotTakenOnChr2",
                 "chr2",
                 0x1 | 0x10,
                 60,
                 500,
                 1000,
                 true,
                 {mateLine("chr2", 500, 0x1 | 0x20, 0, 1, "chr10", 1000)},
                 false,
                 0,
                 ""},
        ReadCase{"TwoEventsUnderOneName",
                 "chr10",
                 0x1 | 0x20,
                 60,
                 1000,
                 500,
                 true,
                 {CHR10_FROM_CHR2, CHR10_FROM_CHR2},
                 false,
                 0,
                 ""},
        ReadCase{"StarContigSortsFirst",
                 "chr10",
                 0x1 | 0x20,
                 60,
                 1000,
                 500,
                 true,
                 {mateLine("chr10", 1000, 0x1 | 0x10, 0, 1, "*", 500)},
                 false,
                 0,
                 ""},
        ReadCase{"Mapq255", "chr10", 0x1 | 0x20, 255, 1000, 500, true, {CHR10_FROM_CHR2}, false, 0, ""},
        ReadCase{"MapqBelowMinimum", "chr10", 0x1 | 0x20, 19, 1000, 500, true, {CHR10_FROM_CHR2}, false, 0, ""},
        ReadCase{"SecondaryRead", "chr10", 0x1 | 0x20 | 0x100, 60, 1000, 500, true, {CHR10_FROM_CHR2}, false, 0, ""},
        ReadCase{"NormalReadTumorEvidence", "chr10", 0x1 | 0x20, 60, 1000, 500, false, {CHR10_FROM_CHR2}, false, 0, ""},
        ReadCase{"MateUnmappedWithoutOwnEvidence",
                 "chr10",
                 0x1 | 0x8 | 0x10,
                 60,
                 1000,
                 0,
                 false,
                 {mateLine("chr10", 900, 0x1, 1, 0, "chr10", 2000, "other")},
                 true,
                 2,
                 ""},
        ReadCase{"SameStrandKindOne",
                 "chr10",
                 0x1,
                 60,
                 1000,
                 500,
                 true,
                 {mateLine("chr10", 1000, 0x1, 1, 1, "chr2", 500)},
                 true,
                 1,
                 "chr2"},
        ReadCase{"PairKindDisagrees",
                 "chr10",
                 0x1,
                 60,
                 1000,
                 500,
                 true,
                 {mateLine("chr10", 1000, 0x1, 0, 1, "chr2", 500)},
                 false,
                 0,
                 ""},
        ReadCase{"MateStartDisagrees", "chr10", 0x1 | 0x20, 60, 1000, 501, true, {CHR10_FROM_CHR2}, false, 0, ""},
        ReadCase{"OneContigLeftRead",
                 "chr1",
                 0x1 | 0x20,
                 60,
                 100,
                 5000,
                 true,
                 {mateLine("chr1", 100, 0x1 | 0x10, 0, 1, "chr1", 5000)},
                 true,
                 0,
                 "chr1"},
        ReadCase{"OneContigRightRead",
                 "chr1",
                 0x1 | 0x10,
                 60,
                 5000,
                 100,
                 true,
                 {mateLine("chr1", 5000, 0x1 | 0x20, 0, 1, "chr1", 100)},
                 false,
                 0,
                 ""}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(ThirdStage, CountsPairsInRanges) {
    BNDIndex bnd, ins;
    bnd.contig2 = 3;
    // The key is the window's lower bound and the first value its upper bound, followed by the
    // mate's bounds. The breakend window is 100 to 400 with the mate in 5000 to 5600; the
    // insertion entry has zero mate bounds, as its mates are unmapped.
    std::map<uint32_t, std::vector<RPRangeStruct>> intervals{{100, {RPRangeStruct{400, 5000, 5600, &bnd}}},
                                                             {200, {RPRangeStruct{300, 0, 0, &ins}}}};
    // Starts with every cursor clear, then sets only breakend forward and insertion reverse. Pairs
    // of another kind or direction have no cursor to search and must count nothing.
    IntervalCursors cursors{};
    cursors[0][1] = IntervalCursor{true, intervals.begin(), intervals.end()};
    cursors[2][0] = IntervalCursor{true, intervals.find(200), intervals.end()};
    ThirdStageResult result;
    auto count = [&](int kind, bool forward, bool tumor, uint32_t start, uint32_t mateContig, uint32_t mateStart) {
        AcceptedPair p;
        p.kind = kind;
        p.forward = forward;
        p.tumor = tumor;
        p.readStart = start;
        p.mateStart = mateStart;
        countPairInRanges(cursors, mateContig, p, result);
    };
    // Both windows are half-open: a start of 399 and a mate at 5599 still count, 400 and 5600 do
    // not. Of the seven breakend reads only the first two meet all conditions, one from each
    // sample.
    count(0, true, true, 150, 3, 5000);   // counted: tumor
    count(0, true, false, 399, 3, 5599);  // counted: normal
    count(0, true, true, 400, 3, 5000);   // at the interval end
    count(0, true, true, 150, 2, 5000);   // other mate contig
    count(0, true, true, 150, 3, 5600);   // mate past its interval
    count(0, true, true, 99, 3, 5000);    // before the key
    count(0, false, true, 150, 3, 5000);  // the other direction's cursor is clear
    count(2, false, true, 250, 0, 0);     // reverse tumor
    count(2, false, false, 250, 0, 0);    // reverse normal
    count(2, true, false, 250, 0, 0);     // forward: that cursor is clear
    // Four counters per pair. The forward breakend reads land in slots 2 and 3 and the reverse
    // insertion reads in slots 1 and 3, so the slot depends on kind and direction as well as on
    // the sample.
    EXPECT_EQ(result.counted[&bnd], (std::array<uint32_t, 4>{0, 0, 1, 1}));
    EXPECT_EQ(result.counted[&ins], (std::array<uint32_t, 4>{0, 1, 0, 1}));
}

// `result` and `made` differ on purpose: a true result with nothing made means that the partner
// lies too far away and the search can end, while false means that this partner does not fit and
// the next may be tried.
struct InsertionCase {
    const char* name;
    uint32_t rightPosition, leftPosition;  // direction 1 and direction 0 points
    uint32_t tumorR, tumorL, normalR, normalL;
    uint16_t altLen;
    bool swapped;
    bool result;
    bool made;
};

class UnmappedMatePairs : public testing::TestWithParam<InsertionCase> {};

TEST_P(UnmappedMatePairs, Rules) {
    const InsertionCase& c = GetParam();
    PointMtStruct r, l;
    r.side = 'R';
    l.side = 'L';
    r.position = c.rightPosition;
    l.position = c.leftPosition;
    r.altLen = l.altLen = c.altLen;
    BNDIndex a, b;
    a.first = &r;
    // On input each side has its tumor count in slot 0 and its normal count in slot 2. The joined
    // pair holds four counts: tumor R, tumor L, normal R, normal L.
    a.support[0] = c.tumorR;
    a.support[2] = c.normalR;
    b.first = &l;
    b.support[0] = c.tumorL;
    b.support[2] = c.normalL;
    std::map<uint32_t, std::vector<BNDIndex>> target;
    // The numbers are the contig, the largest distance, the fewest tumor reads per side and the
    // shortest clipped text. The last flag says that the 'L' point was passed first; the result
    // must have R as `first` in both orders.
    const bool result = c.swapped ? pairUnmappedMateBreakpoints(b, a, 4, 10, 3, 20, target, true)
                                  : pairUnmappedMateBreakpoints(a, b, 4, 10, 3, 20, target, false);
    EXPECT_EQ(result, c.result);
    ASSERT_EQ(target.size(), c.made ? 1u : 0u);
    if (!c.made) return;
    const BNDIndex& m = target.begin()->second.at(0);
    EXPECT_EQ(m.first, &r);
    EXPECT_EQ(m.second, &l);
    EXPECT_EQ(m.contig1, 4u);
    EXPECT_EQ(target.begin()->first, m.pos1);
    // The 'R' point counts as one base before its position. Points R 100 and L 105 give min(105,
    // 99) = 99; R 105 and L 100 give min(100, 104) = 100.
    EXPECT_EQ(m.pos1, std::min(c.leftPosition, c.rightPosition - 1));  // either way round
    EXPECT_EQ(m.support[0], c.tumorR);
    EXPECT_EQ(m.support[1], c.tumorL);
    EXPECT_EQ(m.support[2], c.normalR);
    EXPECT_EQ(m.support[3], c.normalL);
}

// With a limit of 10, a partner 11 bases on ends the search. The normal reads of both sides are
// added, so 1 + 1 is refused and 1 + 0 passes, whereas the tumor minimum of 3 applies to each
// side: 3 and 2 fail. In swapped order an equal position is refused as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnmappedMatePairs,
    testing::Values(InsertionCase{"ExampleAt100And105", 100, 105, 3, 3, 0, 0, 20, false, true, true},
                    InsertionCase{"SwappedLeftFirst", 105, 100, 3, 3, 0, 0, 20, true, true, true},
                    InsertionCase{"SwappedSamePositionRefused", 100, 100, 3, 3, 0, 0, 20, true, false, false},
                    InsertionCase{"PartnerBefore", 105, 100, 3, 3, 0, 0, 20, false, false, false},
                    InsertionCase{"TooFarEndsTheSearch", 100, 111, 3, 3, 0, 0, 20, false, true, false},
                    InsertionCase{"TwoNormalReads", 100, 105, 3, 3, 1, 1, 20, false, false, false},
                    InsertionCase{"OneNormalRead", 100, 105, 3, 3, 1, 0, 20, false, true, true},
                    InsertionCase{"TumorBelowMinimum", 100, 105, 3, 2, 0, 0, 20, false, false, false},
                    InsertionCase{"AltLenBelow20", 100, 105, 3, 3, 0, 0, 19, false, false, false}),
    [](const testing::TestParamInfo<InsertionCase>& info) { return std::string(info.param.name); });

// The reach of a read and the caches of a chunk, over points indexed as the
// stage indexes them: a read with an unmapped mate at start 1000 in direction
// 1 with look-back 620 reaches the groups with upper bounds 1001 to 1620, so
// an 'R' point at 990 (upper bound 1009) counts it and one at 980 (999) does
// not; after a window the tried points whose upper bound it has passed are
// dropped: an 'R' point 30 bases before the window end (upper bound +19),
// while an 'L' point there (upper bound +499) is kept.
TEST(ThirdStage, ReadReachAndPruning) {
    std::mt19937_64 rng(2090);
    SeqBlockPool pool;
    BreakendMap points;
    const std::string clip = randomBases(rng, 30), anchor = randomBases(rng, 30);
    points["chr1"].push_back(makePoint('R', 970, clip, anchor, pool));
    points["chr1"].push_back(makePoint('R', 980, clip, anchor, pool));
    points["chr1"].push_back(makePoint('R', 990, clip, anchor, pool));
    points["chr1"].push_back(makePoint('L', 1970, clip, anchor, pool));
    points["chr1"].push_back(makePoint('R', 1970, clip, anchor, pool));
    points["chr1"].push_back(makePoint('R', 1600, clip, anchor, pool));
    const std::map<std::string, uint32_t> order{{"chr1", 0}};
    // The index builder needs ascending positions, and the points were added out of order. The
    // stable sort keeps L before R at 1970. Sorting also has to come before `flat` is filled,
    // because that stores the points' addresses.
    for (auto& [contig, list] : points)
        std::stable_sort(list.begin(), list.end(),
                         [](const PointMtStruct& a, const PointMtStruct& b) { return a.position < b.position; });
    std::vector<PointMtStruct*> flat;
    PointGroupIndex index;
    buildPointGroupIndex(points, order, 2, 20, flat, index);
    ASSERT_EQ(flat.size(), 6u);
    const std::vector<Contig> contigs{Contig{"chr1", 0, 100000}};
    const std::map<std::string, uint32_t> filtered;
    std::vector<PMUGroup> groups;
    const BreakendIntervalIndex intervals;
    ThirdStageSettings settings;
    ThirdStageShared shared{contigs, order, filtered, flat, groups, index, intervals, settings, 100000, 0, 0};

    ThirdStageTaskState state;
    AcceptedPair read;
    read.kind = 2;
    read.forward = true;
    read.tumor = true;
    read.readStart = 1000;
    countUnmappedMate(shared, 0, 0, 100000, read, state);
    std::vector<uint32_t> counted;
    // Slot 1 is the forward direction, which looks at 'R' points. The record is created on the
    // first count and already carries its point, so later code can use it without searching again.
    for (const auto& [idx, record] : state.unmapped[1]) {
        counted.push_back(flat[idx]->position);
        EXPECT_EQ(record.support[0], 1u);
        EXPECT_EQ(record.first, flat[idx]);
    }
    EXPECT_EQ(counted, (std::vector<uint32_t>{990, 1600}));  // 1600 + 19 = 1619 < 1621
    EXPECT_TRUE(state.unmapped[0].empty());
    read.tumor = false;
    read.forward = false;  // direction 0 looks at the 'L' groups: 1970 + 499 is out of reach
    countUnmappedMate(shared, 0, 0, 100000, read, state);
    EXPECT_TRUE(state.unmapped[0].empty());

    // Pruning after the window ending at 2000.
    for (uint32_t i = 0; i < flat.size(); ++i) state.tried[i].insert(99);
    // The subscript alone creates an empty entry for point 0, which gives the pruning something to
    // drop. That point is the 'R' at 970 with upper bound 989, well behind the window end.
    state.reversed[0];
    // Dropping a point is correct only when no later window can reach it, hence the comparison
    // with its upper bound and not its position: 1970 + 19 = 1989 is behind 2000, while 1970 + 499
    // = 2469 is not.
    pruneTriedPoints(shared, 2000, state);
    std::vector<std::string> kept;
    for (const auto& [idx, tried] : state.tried)
        kept.push_back(std::string(1, flat[idx]->side) + std::to_string(flat[idx]->position));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"L1970"}));
    EXPECT_TRUE(state.reversed.empty());
}

// The windows of a chunk: the first starts the look-behind before it, or at
// 0 when the chunk starts closer to the contig start; the bound is the chunk
// end or one past the look-backs beyond the contig's last coordinate.
TEST(ThirdStage, ChunkWindows) {
    // With the default settings the look-behind is 620: a chunk starting at 1000000 begins at
    // 999380, and one at 300 begins at 0. The bound is the smaller of the chunk end and last +
    // 621, so a last coordinate of 2500000 gives 2500621 for the chunk ending at 3000000. `stop`
    // is the chunk end plus 490.
    ThirdStageSettings s;
    struct Case {
        uint32_t start, end;
        uint64_t last;
        ChunkWindowPlan plan;
    };
    // `any` is false only in the last case, where the last coordinate is 0 and the chunk has no
    // windows to process, although its other fields are still computed.
    for (const Case& c : {Case{0, 1000000, 2500000, {0, 1000000, 1000490, true}},
                          Case{300, 1000000, 2500000, {0, 1000000, 1000490, true}},
                          Case{1000000, 2000000, 2500000, {999380, 2000000, 2000490, true}},
                          Case{2000000, 3000000, 2500000, {1999380, 2500621, 3000490, true}},
                          Case{0, 1000000, 0, {0, 621, 1000490, false}}}) {
        SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.last));
        const ChunkWindowPlan p = planChunkWindows(s, c.start, c.end, c.last);
        EXPECT_EQ(p.first, c.plan.first);
        EXPECT_EQ(p.bound, c.plan.bound);
        EXPECT_EQ(p.stop, c.plan.stop);
        EXPECT_EQ(p.any, c.plan.any);
    }
}

// ---- the third stage: the point index and the dispatch ----

TEST(PointGroupIndex, GroupsSkipsAndOrder) {
    std::mt19937_64 rng(1258);
    SeqBlockPool pool;
    BreakendMap points;
    const std::string clip = randomBases(rng, 30), anchor = randomBases(rng, 30);
    // Five points on chr1 of which four qualify: the one at 200 has a single read where 2 are
    // required. The chrX point has no contig number, and the chr2 point has 15 bases, too few for
    // a 20-base seed.
    points["chr1"].push_back(makePoint('L', 100, clip, anchor, pool));
    points["chr1"].push_back(makePoint('R', 100, clip, anchor, pool));
    points["chr1"].push_back(makePoint('L', 100, clip, anchor, pool));
    points["chr1"].push_back(makePoint('L', 200, clip, anchor, pool, 60, 1));  // too few reads
    points["chr1"].push_back(makePoint('L', 300, clip, anchor, pool));
    points["chrX"].push_back(makePoint('L', 100, clip, anchor, pool));  // a contig the map lacks
    points["chr2"].push_back(makePoint('R', 50, clip.substr(0, 5), anchor.substr(0, 10), pool));  // 15 bases < k
    const std::map<std::string, uint32_t> order{{"chr1", 0}, {"chr2", 1}};
    std::vector<PointMtStruct*> flat;
    PointGroupIndex index;
    buildPointGroupIndex(points, order, 2, 20, flat, index);
    ASSERT_EQ(flat.size(), 4u);
    EXPECT_EQ(flat[0], &points["chr1"][0]);
    EXPECT_EQ(flat[3], &points["chr1"][4]);
    using Groups = std::map<uint32_t, std::pair<uint32_t, uint16_t>>;
    // Groups are keyed by upper bound, position + 499 for 'L' and + 19 for 'R', and hold the first
    // index in `flat` and the number of members. The two 'L' points at 100 are not adjacent: the
    // 'R' point has index 1 between them, so first index plus count is not a contiguous range of
    // the group.
    EXPECT_EQ(index[0][0], (Groups{{599, {0, 2}}, {799, {3, 1}}}));
    EXPECT_EQ(index[1][0], (Groups{{119, {1, 1}}}));
    EXPECT_TRUE(index[0][1].empty() && index[1][1].empty());
    EXPECT_EQ(flat[0]->seedStart, 30 - 10);  // seeded for k

    // Two 'R' points in descending order have upper bounds 319 and then 219. The builder refuses
    // this with an exception, since the groups must be found in ascending order.
    BreakendMap unordered;
    unordered["chr1"].push_back(makePoint('R', 300, clip, anchor, pool));
    unordered["chr1"].push_back(makePoint('R', 200, clip, anchor, pool));
    flat.clear();
    EXPECT_THROW_MSG(buildPointGroupIndex(unordered, order, 2, 20, flat, index), RuntimeError,
                     "Error: Upbound>=LastUp[Dir]");
}

// ClusterPairs without read source over contigs of 2.5 Mb and 0 bases: the
// chunks show in the progress lines, and the writers run over empty maps.
TEST(ClusterPairs, ChunksProgressAndEmptyPoints) {
    for (int threads : {0, 2}) {
        SvRunState run;
        // The 2.5 Mb are worked in chunks of 1 Mb, 1 Mb and 0.5 Mb, which makes three progress
        // lines; the empty contig adds neither a chunk nor a share of the total.
        run.loaded.list = {Contig{"chr1", 0, 2500000}, Contig{"chr2", 0, 0}};
        run.loaded.order = {{"chr1", 0}, {"chr2", 1}};
        Output out(0);
        SvCallContext ctx{*out.vcf, run.groups, run.registry, run.weights,    nullptr,       run.loaded.list,
                          0,        30.0,       30.0,         run.insCounter, run.bndCounter};
        thread_coop pool;
        for (int t = 0; t < threads; ++t) pool.spawn([] {});
        ClusterPairsInputs in;
        in.pool = threads ? &pool : nullptr;
        testing::internal::CaptureStderr();
        ClusterPairs(run, ctx, in);
        const std::string err = testing::internal::GetCapturedStderr();
        if (threads) pool.join();
        const std::vector<std::string> lines = splitLines(err);
        ASSERT_EQ(lines.size(), 3u) << err;
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(lines[i].rfind("TNsv 3rd stage: progress ", 0), 0u) << lines[i];
        // Only the run without a pool finishes its chunks in order, at 1.0 / 2.5 = 40 % and 2.0 /
        // 2.5 = 80 %. With threads the short chunk may finish first, so there only the line count
        // and the final 100 % are fixed.
        if (!threads) {
            EXPECT_EQ(lines[0].rfind("TNsv 3rd stage: progress 40%", 0), 0u);
            EXPECT_EQ(lines[1].rfind("TNsv 3rd stage: progress 80%", 0), 0u);
        }
        EXPECT_EQ(lines[2].rfind("TNsv 3rd stage: progress 100%", 0), 0u);
        EXPECT_TRUE(out.records().empty());
    }
    // Contigs of no bases: a total of 0 prints no progress line.
    SvRunState run;
    run.loaded.list = {Contig{"chr2", 0, 0}};
    run.loaded.order = {{"chr2", 0}};
    Output out(0);
    SvCallContext ctx{*out.vcf, run.groups, run.registry, run.weights,    nullptr,       run.loaded.list,
                      0,        30.0,       30.0,         run.insCounter, run.bndCounter};
    testing::internal::CaptureStderr();
    ClusterPairs(run, ctx, ClusterPairsInputs());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
