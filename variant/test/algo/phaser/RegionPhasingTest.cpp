// The region phasing steps on hand-made read threads and reads: the read
// rules and allele calls of high-confidence blocks, extend's walk and
// update's tags, the bed flags of phase-block generation, and the groups,
// centroid choice, block joins and clamping of the region method.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "algo/phaser/engine/PhaseRecords.h"
#include "algo/phaser/engine/ReadVariantTracker.h"
#include "algo/phaser/engine/VariantPhaserOptions.h"
#include "algo/phaser/region/GeneratePhaseBlock.h"
#include "algo/phaser/region/HighConfBlock.h"
#include "algo/phaser/region/RegionClustering.h"
#include "readdata/filter/ReadEvtThread.h"
#include "readdata/read/SegmentTestReads.h"

namespace region_phasing_test {

using namespace PHASER;

// Names a parameterised case after its row.
struct CaseName {
    // Works for any row struct with a `name` member. GoogleTest rejects two equal names in one
    // suite and names with characters other than letters, digits and underscores, so a new row's
    // name must be a unique plain identifier.
    template <typename T>
    std::string operator()(const testing::TestParamInfo<T>& info) const {
        return info.param.name;
    }
};

// One ALT only, so allele index 0 stands for `ref` and 1 for `alt` in the haplotype vectors built
// over these events.
PhaseEvent event(int32_t pos, char ref = 'A', char alt = 'G') {
    PhaseEvent e;
    e.chr = "chr1";
    e.pos = pos;
    e.ref = ref;
    e.alts = {alt};
    return e;
}

// Events at 100, 150, 200, ... with REF A and ALT G.
std::deque<PhaseEvent> lociOf(size_t n) {
    std::deque<PhaseEvent> loci;
    for (size_t i = 0; i < n; ++i) loci.push_back(event(100 + 50 * int32_t(i)));
    return loci;
}

// A thread over events [first, first + letters) with one quality per letter
// (all 30 when `quals` is empty); its span runs from the first event to the
// last.
ReadEvtThread thread(const std::deque<PhaseEvent>& loci, uint64_t first, const std::string& letters,
                     std::vector<int> quals = {}, int32_t len = 150) {
    // `letters` must not be empty, because the last event is looked up at iEvt_e - 1, and `loci`
    // must hold at least first + letters.size() events. With lociOf(4), first 1 and "AAA" the
    // thread covers events [1, 4) and bases [150, 251).
    ReadEvtThread t;
    t.name = "r";
    t.iEvt_s = first;
    t.iEvt_e = first + letters.size();
    t.start = loci[first].pos;
    t.end = loci[t.iEvt_e - 1].pos + 1;
    t.len = len;
    // Each entry packs the quality into the high byte and the letter into the low byte: quality 30
    // and 'A' (65) give 30 * 256 + 65 = 7745. Quality 255 still fits in 16 bits. When `quals` is
    // given it needs one value per letter, as it is indexed without a check.
    for (size_t i = 0; i < letters.size(); ++i)
        t.basequals.push_back(uint16_t((quals.empty() ? 30 : quals[i]) << 8 | uint8_t(letters[i])));
    return t;
}

// A block over `n` events with haplotype 0 the REF and haplotype 1 the ALT
// everywhere, range [0, n), room for `reads` reads.
HighConfBlock refAltBlock(size_t n, size_t reads) {
    HighConfBlock b;
    b.haps[0].assign(n, 0);
    b.haps[1].assign(n, 1);
    b.evt_tags.assign(n, 0);
    // The three read vectors run parallel, indexed by the read's place in the thread list.
    // BedFixture asks for none here and appends to all three as it adds reads.
    b.read_phase.assign(reads, 0);
    b.read_tags.assign(reads, 0);
    b.read_wt.assign(reads, 0);
    b.hc_evte = int32_t(n);
    return b;
}

struct ReadRuleCase {
    const char* name;
    const char* letters;  // over events 0 and 1
    std::vector<int> quals;
    // Phases are 1 for haplotype 0, 2 for haplotype 1 and 0 for undecided. The range and
    // whole-read results are kept apart because they can differ: one G of quality 20 gives 0 in
    // the range but 2 on the whole read.
    int32_t rangePhase;
    bool rangePoor;
    int32_t wholePhase;
    bool wholePoor;
};

// Haplotype 0 shows A, haplotype 1 G.
const ReadRuleCase READ_RULE_CASES[] = {
    {"Q30MismatchAgainstHaplotype0", "G", {30}, 2, false, 2, false},
    {"Q20MismatchUnphasedInRangePhasedOnTheWholeRead", "G", {20}, 0, false, 2, false},
    {"TwoQ40MismatchesAgainstBothArePoor", "TT", {40, 40}, 0, true, 0, true},
    {"Quality9NeverCounts", "G", {9}, 0, false, 0, false},
    {"Quality255CountsNothing", "G", {255}, 0, false, 0, false},
    {"Q40FitToHaplotype0", "AA", {40, 40}, 1, false, 1, false},
};

class ReadRules : public testing::TestWithParam<ReadRuleCase> {};

TEST_P(ReadRules, PhaseAndPoorTag) {
    const ReadRuleCase& c = GetParam();
    const std::deque<PhaseEvent> loci = lociOf(2);
    const ReadEvtThread rt = thread(loci, 0, c.letters, c.quals);
    // Each rule gets a block of its own, since both write read_phase and read_tags; with a shared
    // block, a tag left by the first call could satisfy the check on the second.
    HighConfBlock range = refAltBlock(2, 1), whole = refAltBlock(2, 1);
    // The returned phase and the one stored in the block must agree. The last argument is the
    // thread's own end event, so rows of one letter stop at event 1 although the block has two
    // events.
    EXPECT_EQ(phaseReadInRange(range, loci, rt, 0, 0, int32_t(rt.iEvt_e)), c.rangePhase);
    EXPECT_EQ(range.read_phase[0], c.rangePhase);
    EXPECT_EQ(bool(range.read_tags[0] & READ_POOR), c.rangePoor);
    EXPECT_EQ(phaseWholeRead(whole, loci, rt, 0), c.wholePhase);
    EXPECT_EQ(bool(whole.read_tags[0] & READ_POOR), c.wholePoor);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadRules, testing::ValuesIn(READ_RULE_CASES), CaseName());

struct CallCase {
    const char* name;
    LetterWeights bw;  // per haplotype: A, C, G, T, other
    // Allele indices, 0 for REF and 1 for ALT. In LetterOfNoAlleleTakesTheOtherSide haplotype 0
    // has weight on T alone, which is neither allele, so c0 becomes 1, the call of haplotype 1.
    int32_t c0, c1;
    uint8_t tags;
};

// REF A, ALT G.
const CallCase CALL_CASES[] = {
    {"EqualWeightsTakeTheFirstLetter", {{{5, 0, 5, 0, 0}, {0, 0, 10, 0, 0}}}, 0, 1, TAG_POOR},
    {"OneToNineIsBiased", {{{1, 0, 0, 0, 0}, {0, 0, 9, 0, 0}}}, 0, 1, TAG_BIAS},
    {"TwoToEightIsNot", {{{2, 0, 0, 0, 0}, {0, 0, 8, 0, 0}}}, 0, 1, 0},
    {"AnotherLetterOverATenthIsPoor", {{{9, 0, 0, 2, 0}, {0, 0, 10, 0, 0}}}, 0, 1, TAG_POOR},
    {"LetterOfNoAlleleTakesTheOtherSide", {{{0, 0, 0, 5, 0}, {0, 0, 5, 0, 0}}}, 1, 1, 0},
    {"NoAlleleOnEitherSideGivesReference", {{{0, 3, 0, 0, 0}, {0, 0, 0, 3, 0}}}, 0, 0, 0},
};

class HapAlleleCalls : public testing::TestWithParam<CallCase> {};

TEST_P(HapAlleleCalls, PickTheHeaviestLetterAndTag) {
    const CallCase& c = GetParam();
    // The totals take in all five columns, including letters that are no allele. In
    // AnotherLetterOverATenthIsPoor haplotype 0 sums to 9 + 2 = 11, so T holds 2/11, about 0.18.
    // The braces matter: they start both sums at zero.
    std::array<double, 2> tw{};
    for (size_t h = 0; h < 2; ++h)
        for (double w : c.bw[h]) tw[h] += w;
    const HapCall call = callHapAlleles(event(100), c.bw, tw);
    EXPECT_EQ(call.c0, c.c0);
    EXPECT_EQ(call.c1, c.c1);
    EXPECT_EQ(call.tags, c.tags);
}

INSTANTIATE_TEST_SUITE_P(Cases, HapAlleleCalls, testing::ValuesIn(CALL_CASES), CaseName());

// Reads over 4 events: `early` pairs over [0, 3) and `late` reads over
// [1, 4), half of each showing haplotype 0 (A), half haplotype 1 (G).
std::vector<ReadEvtThread> walkReads(const std::deque<PhaseEvent>& loci, int early, int late) {
    // The alternation restarts with A in the second group. A test that reads the haplotype off the
    // overall index's parity therefore needs an even `early`. An odd count is not split in half:
    // `late` = 1 gives a single read showing A.
    std::vector<ReadEvtThread> reads;
    for (int i = 0; i < early; ++i) reads.push_back(thread(loci, 0, i % 2 ? "GGG" : "AAA"));
    for (int i = 0; i < late; ++i) reads.push_back(thread(loci, 1, i % 2 ? "GGG" : "AAA"));
    return reads;
}

// The haplotypes are left unset here because extend takes the starting ones as arguments. The
// start fields keep their defaults.
HighConfBlock seeded(int32_t seedEnd, int32_t extEnd) {
    HighConfBlock b;
    b.seed_evte = seedEnd;
    b.ext_evte = extEnd;
    return b;
}

// -1 marks an event without a call. The two called events must match the seed end of 2 that the
// extend tests pass to seeded().
const std::vector<int32_t> H0 = {0, 0, -1, -1}, H1 = {1, 1, -1, -1};

TEST(HighConfBlockExtend, TwoStepsCountEveryPhasedReadOnce) {
    const std::deque<PhaseEvent> loci = lociOf(4);
    const std::vector<ReadEvtThread> reads = walkReads(loci, 4, 4);
    // The seed covers events [0, 2) and the extension may reach 4, so events 2 and 3 are the ones
    // the walk has to call.
    HighConfBlock b = seeded(2, 4);
    extend(b, loci, reads, H0, H1);
    EXPECT_EQ(b.hc_evts, 0);
    EXPECT_EQ(b.hc_evte, 4);
    EXPECT_EQ(b.haps[0], (std::vector<int32_t>{0, 0, 0, 0}));
    EXPECT_EQ(b.haps[1], (std::vector<int32_t>{1, 1, 1, 1}));
    // All eight reads span event 2, four per haplotype, after the second step too.
    EXPECT_EQ(b.evt_depth[2], (std::array<int32_t, 2>{4, 4}));
    // Only the four early reads reach event 0, two per haplotype; the late ones start at event 1.
    EXPECT_EQ(b.evt_depth[0], (std::array<int32_t, 2>{2, 2}));
    for (size_t i = 0; i < reads.size(); ++i) {
        EXPECT_EQ(b.read_phase[i], i % 2 ? 2 : 1) << i;
        // Compared for equality, not by a mask, so a READ_POOR bit beside the settled one would
        // fail too.
        EXPECT_EQ(b.read_tags[i], READ_SETTLED) << i;
    }
}

TEST(HighConfBlockExtend, DepthOneStopsTheWalkAndUpdateTagsIt) {
    const std::deque<PhaseEvent> loci = lociOf(4);
    // The four early reads end before event 3, so the one late read, an A, is all that covers it:
    // depth 1 for haplotype 0 and 0 for haplotype 1.
    const std::vector<ReadEvtThread> reads = walkReads(loci, 4, 1);
    HighConfBlock b = seeded(2, 4);
    extend(b, loci, reads, H0, H1);
    EXPECT_EQ(b.hc_evte, 3);
    EXPECT_EQ(b.haps[0][3], -1);
    // Runs on the block as extend left it. The event that stopped the walk gets its tags here, but
    // its alleles stay -1 and the range stays [0, 3).
    update(b, loci, reads);
    EXPECT_EQ(b.evt_tags[3], TAG_POOR | TAG_LOW_DEPTH);
    EXPECT_EQ(b.haps[0][3], -1);
    EXPECT_EQ(b.haps[1][3], -1);
    EXPECT_EQ(b.evt_tags[2], 0);
    EXPECT_EQ(b.hc_evts, 0);
    EXPECT_EQ(b.hc_evte, 3);
}

TEST(HighConfBlockUpdate, TrimsHomozygousEndsAndEmptiesAHomozygousBlock) {
    const std::deque<PhaseEvent> loci = lociOf(4);
    // Events 0 and 3 homozygous in the reads, 1 and 2 heterozygous.
    std::vector<ReadEvtThread> reads;
    for (int i = 0; i < 6; ++i) reads.push_back(thread(loci, 0, i % 2 ? "AGGA" : "AAAA"));
    HighConfBlock b = refAltBlock(4, reads.size());
    // Replaces the all-ALT haplotype so that the block agrees with the reads from the start: three
    // show AAAA and three AGGA.
    b.haps[1] = {0, 1, 1, 0};
    update(b, loci, reads);
    // Trimming moves only the range, to [1, 3). The alleles called at events 0 and 3 stay in the
    // vectors, as the next two checks show, so code using `haps` must respect hc_evts and hc_evte.
    EXPECT_EQ(b.hc_evts, 1);
    EXPECT_EQ(b.hc_evte, 3);
    EXPECT_EQ(b.haps[0], (std::vector<int32_t>{0, 0, 0, 0}));
    EXPECT_EQ(b.haps[1], (std::vector<int32_t>{0, 1, 1, 0}));

    std::vector<ReadEvtThread> same(6, thread(loci, 0, "AAAA"));
    HighConfBlock h = refAltBlock(4, same.size());
    // Reads that fit haplotype 0 only: no usable heterozygous call is left.
    update(h, loci, same);
    // An empty range is any with its start at or past its end; the exact values are not fixed.
    EXPECT_GE(h.hc_evts, h.hc_evte);
}

// Phase-block generation over reads of chr1 with one event at 105.
struct BedRead {
    const char* cigar;
    int32_t pos;
    int32_t phase;
    bool poor;
    int count;
};

struct BedCase {
    const char* name;
    std::vector<BedRead> reads;
    // The limit is inclusive: with 300, a deletion of 300 bases still covers its positions and one
    // of 400 does not. A value of -1 lifts the limit, and INT32_MAX has the same effect on the
    // 400-base deletion.
    int32_t ignoreDelLen;
    int32_t coverage;    // P at every position of the tracker's buffer
    uint32_t bufferEnd;  // the buffer is [0, bufferEnd)
    // In the deletion rows the probe, 300, lies inside the gap: 10M400D10M at 100 matches [100,
    // 110), deletes [110, 510) and matches [510, 520).
    int32_t probe;
    uint8_t flags;
};

// Rows come in pairs around a threshold. Against one read of the other haplotype, 5 reads are not
// biased and 6 are. With 10 reads on haplotype 1 and coverage 20, 3 reads on haplotype 0 (0.15)
// set BED_LOWCOV and 4 (0.2) do not. The two buffer rows share their reads: the probe at 105 lies
// below the buffer end of 110, the one at 115 beyond it.
const BedCase BED_CASES[] = {
    {"FiveToOneIsNotBiased", {{"20M", 100, 1, false, 5}, {"20M", 100, 2, false, 1}}, 300, 0, 1000, 110, BED_PHASED},
    {"SixToOneIsBiased",
     {{"20M", 100, 1, false, 6}, {"20M", 100, 2, false, 1}},
     300,
     0,
     1000,
     110,
     BED_PHASED | BED_PHASEBIAS},
    {"FiveToNoneIsBiased", {{"20M", 100, 1, false, 5}}, 300, 0, 1000, 110, BED_PHASED | BED_PHASEBIAS},
    {"ThreeOfTwentyIsLowCoverage",
     {{"20M", 100, 1, false, 3}, {"20M", 100, 2, false, 10}},
     300,
     20,
     1000,
     110,
     BED_PHASED | BED_LOWCOV},
    {"FourOfTwentyIsNot", {{"20M", 100, 1, false, 4}, {"20M", 100, 2, false, 10}}, 300, 20, 1000, 110, BED_PHASED},
    {"Deletion400DoesNotCover", {{"10M400D10M", 100, 1, false, 1}}, 300, 0, 1000, 300, 0},
    {"Deletion300Covers", {{"10M300D10M", 100, 1, false, 1}}, 300, 0, 1000, 300, BED_PHASED | BED_PHASEBIAS},
    {"EveryDeletionCoversWithoutALimit",
     {{"10M400D10M", 100, 1, false, 1}},
     -1,
     0,
     1000,
     300,
     BED_PHASED | BED_PHASEBIAS},
    {"TheLargestLimitKeepsEveryDeletion",
     {{"10M400D10M", 100, 1, false, 1}},
     INT32_MAX,
     0,
     1000,
     300,
     BED_PHASED | BED_PHASEBIAS},
    {"InsideTheBufferLowCoverageAndPoor",
     {{"20M", 100, 1, false, 1}, {"20M", 100, 2, false, 1}, {"20M", 100, 0, true, 12}},
     300,
     10,
     110,
     105,
     BED_PHASED | BED_LOWCOV | BED_POOR},
    {"OutsideTheBufferExtLowcovOnly",
     {{"20M", 100, 1, false, 1}, {"20M", 100, 2, false, 1}, {"20M", 100, 0, true, 12}},
     300,
     10,
     110,
     115,
     BED_PHASED | BED_EXT_LOWCOV},
    {"UnphasedReadsOnlyNeitherPhasedNorBiased", {{"20M", 100, 0, false, 3}}, 300, 10, 1000, 110, BED_LOWCOV},
};

// Reads, their threads against the one event and the block that phases them.
struct BedFixture {
    explicit BedFixture(const std::vector<BedRead>& specs) {
        loci.push_back(event(105));
        // Must list the same positions as `loci`, because the threads' event indices are worked
        // out from this list and later used with the events.
        const std::deque<int32_t> totLocus = {105};
        block = refAltBlock(1, 0);
        for (const BedRead& s : specs)
            for (int i = 0; i < s.count; ++i) {
                segtest::ReadSpec spec = segtest::planned(s.cigar, s.pos);
                // Names must differ because the phase block's reads are looked up by name, as in
                // pb.reads["r0"].
                spec.name = "r" + std::to_string(reads.size());
                reads.push_back(segtest::makeRead(spec));
                // A poor read is stored as unphased whatever phase its row gives, and carries the
                // READ_POOR tag instead.
                block.read_phase.push_back(s.poor ? 0 : s.phase);
                block.read_tags.push_back(s.poor ? READ_POOR : 0);
                block.read_wt.push_back(0);
            }
        // The threads are built after all reads exist, so index i means the same read in `reads`,
        // `threads` and the block's vectors.
        threads.resize(reads.size());
        for (size_t i = 0; i < reads.size(); ++i) getReadEvtThread(*reads[i], totLocus, threads[i]);
    }
    // Gives each position in [0, end) the same coverage. Positions from `end` on have no value in
    // the tracker, which is the case the row OutsideTheBufferExtLowcovOnly probes.
    void buffer(uint32_t end, int32_t coverage) {
        tracker.setStart(0);
        tracker.extendTo(end);
        for (uint32_t p = 0; p < end; ++p) tracker.set(ReadVariantTracker::COVERAGE, p, coverage);
    }
    std::deque<PhaseEvent> loci;
    std::vector<std::unique_ptr<BAMRead>> reads;
    std::vector<ReadEvtThread> threads;
    HighConfBlock block;
    ReadVariantTracker tracker;
};

// Entries are half-open. 0xff means that no entry holds `p`, which keeps a gap apart from an entry
// whose flags are 0, the result Deletion400DoesNotCover expects.
uint8_t flagsAt(const std::deque<PhaseBedEntry>& beds, int32_t p) {
    for (const PhaseBedEntry& b : beds)
        if (b.s <= p && p < b.e) return b.flags;
    return 0xff;
}

class PhaseBlockBeds : public testing::TestWithParam<BedCase> {};

TEST_P(PhaseBlockBeds, FlagThePositionAsTheCountsSay) {
    const BedCase& c = GetParam();
    BedFixture f(c.reads);
    f.buffer(c.bufferEnd, c.coverage);
    VariantPhaserOptions options;
    options.ignore_del_len = c.ignoreDelLen;
    PhaseBlock pb;
    std::deque<PhaseBedEntry> beds;
    generatePhaseBlock(f.block, options, "chr1", f.loci, f.threads, f.tracker, pb, beds);
    // The casts make a failure print numbers; GoogleTest would show uint8_t values as characters.
    EXPECT_EQ(int(flagsAt(beds, c.probe)), int(c.flags));
    // The stretch is the supporting reads' span, in disjoint entries that
    // differ from their neighbours.
    ASSERT_FALSE(beds.empty());
    EXPECT_EQ(beds.front().s, pb.ext_s);
    EXPECT_EQ(beds.back().e, pb.ext_e);
    // Written as i + 1 < size, since size() - 1 would wrap around on an empty deque. Equal ends
    // and starts mean no gaps, and differing flags mean that neighbours with equal flags were
    // merged.
    for (size_t i = 0; i + 1 < beds.size(); ++i) {
        EXPECT_EQ(beds[i].e, beds[i + 1].s);
        EXPECT_NE(beds[i].flags, beds[i + 1].flags);
    }
    // The block itself spans just its one event, [105, 106), while ext_s and ext_e follow the
    // reads and can reach much further.
    EXPECT_EQ(pb.s, 105);
    EXPECT_EQ(pb.e, 106);
    check(pb);
}

INSTANTIATE_TEST_SUITE_P(Cases, PhaseBlockBeds, testing::ValuesIn(BED_CASES), CaseName());

TEST(PhaseBlockGeneration, VariantsScoresAndEmptyBlockOfPoorReads) {
    BedFixture f({{"20M", 100, 1, false, 2}, {"20M", 100, 2, false, 1}});
    f.buffer(1000, 3);
    PhaseBlock pb;
    std::deque<PhaseBedEntry> beds;
    generatePhaseBlock(f.block, VariantPhaserOptions{}, "chr1", f.loci, f.threads, f.tracker, pb, beds);
    ASSERT_EQ(pb.variants.size(), 1u);
    EXPECT_EQ(pb.haps, (std::vector<std::vector<int32_t>>{{0}, {1}}));
    EXPECT_EQ(pb.rs, 100);
    EXPECT_EQ(pb.re, 120);
    ASSERT_EQ(pb.reads.size(), 3u);
    // The reads' letter at 105 is the sixth of "ACGT..." (C): a mismatch to both.
    EXPECT_EQ(pb.reads["r0"].hapScores, (std::vector<double>{-1, -1}));

    BedFixture poor({{"20M", 100, 0, true, 3}});
    poor.buffer(1000, 3);
    // `pb` and `beds` still hold the first call's results, so the checks below also require that a
    // call on poor reads clears what it is given. Unphased reads that are not poor do yield
    // entries, as the last row of BED_CASES shows.
    generatePhaseBlock(poor.block, VariantPhaserOptions{}, "chr1", poor.loci, poor.threads, poor.tracker, pb, beds);
    EXPECT_TRUE(beds.empty());
    EXPECT_TRUE(pb.variants.empty());
    EXPECT_GE(pb.s, pb.e);
}

struct GroupCase {
    const char* name;
    std::vector<int32_t> positions;
    std::vector<std::pair<int32_t, int32_t>> groups;  // event ranges
};

// The distance is measured from the group's first event, not from the previous one. In the last
// row 3000 is exactly 2000 from 1000 and stays, 3100 is 2100 away and opens a group, and 5100 is
// 2000 from 3100 and joins it.
const GroupCase GROUP_CASES[] = {
    {"TwoThousandApartInOne", {1000, 3000}, {{0, 2}}},
    {"TwoThousandAndOneApartInTwo", {1000, 3001}, {{0, 1}, {1, 2}}},
    {"EachGroupFromItsFirstEvent", {1000, 2500, 3000, 3100, 5100}, {{0, 3}, {3, 5}}},
};

class RegionGroups : public testing::TestWithParam<GroupCase> {};

TEST_P(RegionGroups, HoldTheEventsWithinTwoThousandBasesOfTheirFirst) {
    std::deque<PhaseEvent> loci;
    for (int32_t p : GetParam().positions) loci.push_back(event(p));
    std::vector<std::pair<int32_t, int32_t>> got;
    for (const RegionGroup& g : cutGroups(loci)) got.emplace_back(g.first, g.end);
    EXPECT_EQ(got, GetParam().groups);
}

INSTANTIATE_TEST_SUITE_P(Cases, RegionGroups, testing::ValuesIn(GROUP_CASES), CaseName());

struct ClusterCase {
    const char* name;
    std::vector<std::pair<const char*, int>> reads;  // letters over the group's events, count
    uint8_t flags;
    size_t centroids;
};

// More than three clusters reject a group, and so does a tenth or more of poor reads: 3 of 21 is
// about 0.14. A rejected group also carries GROUP_SINGLE, as one centroid replaces those found.
const ClusterCase CLUSTER_CASES[] = {
    {"NoReadsUndetermined", {}, GROUP_REJECTED | GROUP_SINGLE, 1},
    {"TwoHaplotypes", {{"AAA", 5}, {"GGG", 5}}, 0, 2},
    {"FourClustersReduced", {{"AAA", 4}, {"AGG", 4}, {"GAG", 4}, {"GGA", 4}}, GROUP_REJECTED | GROUP_SINGLE, 1},
    // Three reads, too few for a centroid of their own, with two or more
    // mismatches against either haplotype: 3 of 21 reads.
    {"PoorReadsReduced",
     {{"AAAAA", 9}, {"GGGGG", 9}, {"AAGGG", 1}, {"GGAAA", 1}, {"AGGAG", 1}},
     GROUP_REJECTED | GROUP_SINGLE,
     1},
    {"OneHaplotype", {{"AAA", 6}}, GROUP_SINGLE, 1},
};

class GroupClustering : public testing::TestWithParam<ClusterCase> {};

TEST_P(GroupClustering, KeepsAtMostThreeCentroidsOfAGoodGroup) {
    const ClusterCase& c = GetParam();
    RegionInput in;
    // The first entry's length sets the number of events, so all letter strings of a row must be
    // equally long. A row without reads gets three events.
    const size_t events = c.reads.empty() ? 3 : strlen(c.reads[0].first);
    in.loci = lociOf(events);
    for (const auto& [letters, count] : c.reads)
        for (int i = 0; i < count; ++i) in.readthreads.push_back(thread(in.loci, 0, letters));
    std::vector<int32_t> nameIds;
    // Each thread gets an id of its own, although thread() names them all "r".
    for (size_t i = 0; i < in.readthreads.size(); ++i) nameIds.push_back(int32_t(i));
    // Five events span 200 bases at most, well within one group; the check below guards the use of
    // groups[0].
    std::vector<RegionGroup> groups = cutGroups(in.loci);
    ASSERT_EQ(groups.size(), 1u);
    clusterGroup(in, nameIds, groups[0], false);
    EXPECT_EQ(int(groups[0].flags), int(c.flags));
    ASSERT_EQ(groups[0].centroids.size(), c.centroids);
    if (c.flags & GROUP_REJECTED) {
        // The centroid left in a rejected group has no call at any event.
        EXPECT_EQ(groups[0].centroids[0], AlleleVector(events, -1));
    }
    // One score entry per read is expected in rejected groups too, and none when there are no
    // reads.
    EXPECT_EQ(groups[0].scores.size(), in.readthreads.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, GroupClustering, testing::ValuesIn(CLUSTER_CASES), CaseName());

TEST(GroupClustering, OnePoorReadOfTenRejectsTheGroup) {
    // The first argument is the number of centroids; in the list, a value of 2 makes a read poor
    // and 1 does not. The limit is inclusive: 1 of 10 rejects, 1 of 11 does not. Four centroids
    // reject even without a poor read, and so do none at all.
    EXPECT_TRUE(rejectsClustering(2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 2}));
    EXPECT_FALSE(rejectsClustering(2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}));
    EXPECT_FALSE(rejectsClustering(3, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_TRUE(rejectsClustering(4, {0, 0, 0, 0}));
    EXPECT_TRUE(rejectsClustering(0, {}));
}

TEST(GroupClustering, TiedCentroidsGiveNone) {
    // The result is the index of the highest score, or -1 when that score is shared or the list is
    // empty.
    EXPECT_EQ(bestCentroid({-1, -1}), -1);
    EXPECT_EQ(bestCentroid({0, -1, -2}), 0);
    EXPECT_EQ(bestCentroid({-3, -1, -1}), -1);
    EXPECT_EQ(bestCentroid({}), -1);
}

struct LinkCase {
    const char* name;
    double keep, flip;  // the weights of a read phased alike and of one phased oppositely
    bool flipped, poor;
};

// A minority weight of 4 against 100 is accepted in either direction, 5 against 100 is not.
// Without weight on either side there is nothing to decide by, so the link is poor.
const LinkCase LINK_CASES[] = {
    {"HundredToFourKeeps", 100, 4, false, false},
    {"HundredToFiveIsPoor", 100, 5, false, true},
    {"FourToHundredFlips", 4, 100, true, false},
    {"NoSharedReadIsPoor", 0, 0, false, true},
};

class BlockJoin : public testing::TestWithParam<LinkCase> {};

TEST_P(BlockJoin, KeepsFlipsOrCutsBackAtAPoorLink) {
    const LinkCase& c = GetParam();
    // Four events; the combined block grew from [0, 1) to [0, 2), the next
    // one from [3, 4) back to [2, 4).
    HighConfBlock C, B;
    // Both blocks' vectors span all four events, with -1 outside their own range, so an event has
    // the same index in either block.
    C.haps = {std::vector<int32_t>{0, 0, -1, -1}, std::vector<int32_t>{1, 1, -1, -1}};
    C.seed_evte = 1;
    C.hc_evte = 2;
    B.haps = {std::vector<int32_t>{-1, -1, 0, 1}, std::vector<int32_t>{-1, -1, 1, 0}};
    B.seed_evts = 3;
    B.seed_evte = B.hc_evte = B.ext_evte = 4;
    B.hc_evts = 2;
    // Read 0 phased alike, read 1 oppositely (when weighed), read 2 in B only.
    C.read_phase = {c.keep > 0 ? 1 : 0, c.flip > 0 ? 1 : 0, 0};
    C.read_wt = {c.keep, c.flip, 0};
    B.read_phase = {1, 2, 2};
    // The weights in B are twice those in C, yet the link weights must equal C's: 100, not 200 or
    // the sum of 300. Read 2 has no phase in C, so its 7 counts for neither side.
    B.read_wt = {c.keep * 2, c.flip * 2, 7};
    const LinkWeights w = joinBlock(C, B);
    EXPECT_EQ(w.k_wt, c.keep);
    EXPECT_EQ(w.f_wt, c.flip);
    EXPECT_EQ(w.flip(), c.flipped);
    EXPECT_EQ(w.poor(), c.poor);
    // A flip swaps the haplotypes of C, the combined block, and leaves B's alone. In
    // FourToHundredFlips haplotype 0 ends as 1, 1, 0, 1: events 0 and 1 swapped, 2 and 3 as B has
    // them.
    const int32_t a0 = c.flipped ? 1 : 0;
    EXPECT_EQ(C.haps[0][0], a0);
    // A poor link cuts both blocks back to their seeds.
    EXPECT_EQ(C.haps[0][1], c.poor ? -1 : a0);
    // B's seed starts at event 3, so event 2 was reached by extension and is lost at a poor link,
    // whereas event 3 keeps its call in every row.
    EXPECT_EQ(C.haps[0][2], c.poor ? -1 : 0);
    EXPECT_EQ(C.haps[0][3], 1);
    EXPECT_EQ(C.hc_evte, 4);
    EXPECT_EQ(C.seed_evte, 4);
    // A read phased in B alone brings its phase and weight into the combined block.
    EXPECT_EQ(C.read_phase[2], 2);
    EXPECT_EQ(C.read_wt[2], 7);
    // Read 0 agrees after the join unless the block flipped.
    if (c.keep > 0) {
        // After a flip, read 0's phase in C turns to 2 while B says 1; the two disagree and the
        // read ends unphased.
        EXPECT_EQ(C.read_phase[0], c.flipped ? 0 : 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockJoin, testing::ValuesIn(LINK_CASES), CaseName());

TEST(RegionBlock, EmptyAfterClampingIsRemoved) {
    BedFixture f({{"20M", 100, 1, false, 2}, {"20M", 100, 2, false, 2}});
    f.buffer(1000, 4);
    VariantPhaserOptions options;
    RegionInput in;
    // The options and the tracker are held by pointer and must outlive `in`; the events and
    // threads are assigned by value.
    in.options = &options;
    in.contig = "chr1";
    in.tracker = &f.tracker;
    in.loci = f.loci;
    in.readthreads = f.threads;
    std::deque<PhaseBlock> blocks;
    std::deque<std::deque<PhaseBedEntry>> beds;
    // The block's event at 105 lies outside [200, 300), so nothing is left after clamping, and
    // neither deque may gain an entry: blocks and bed lists stay in step.
    emitRegionBlock(in, f.block, 200, 300, blocks, beds);
    EXPECT_TRUE(blocks.empty());
    EXPECT_TRUE(beds.empty());
    // The same block is used again, so the first call must leave it intact. The end is exclusive:
    // 106 is the smallest end that still holds the event at 105.
    emitRegionBlock(in, f.block, 100, 106, blocks, beds);
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(beds.size(), 1u);
    EXPECT_EQ(blocks[0].s, 105);
    EXPECT_EQ(blocks[0].e, 106);
}

}  // namespace region_phasing_test
