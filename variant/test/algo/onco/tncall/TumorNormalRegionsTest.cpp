// The region pipeline of the tumor-normal engines: the rules of each engine
// kind, the candidate-locus step on hand-made reads (the non-reference rule,
// deletions, the status bits, the normal check, the fragment clip, given
// sites), the depth window's edge rule, the assembler table and the given
// alleles of a region.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DEzarizuzazoFixture.h"
#include "algo/onco/tncall/TumorNormalFrame.h"
#include "algo/onco/tncall/TumorNormalRegions.h"
#include "algo/vcall/HandReads.h"
#include "algo/vcall/caller/ActivityTracks.h"
#include "algo/vcall/haplo/AssemblyTask.h"
#include "algo/vcall/haplo/RegionMachine.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/index/GenomeIndex.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VcfCopyIndex.h"
#include "support/TestSupport.h"

namespace {

using tncall_test::Fixture;
using Pruning = TumorNormalRules::AdaptivePruning;
using Trim = TumorNormalRules::TrimCall;

// `name` becomes the suffix of the test's name, so it must be unique in the table and hold no
// spaces or punctuation. `expected` is spelled out in full for each kind, which lets a change to
// one engine show up without touching the others.
struct RulesCase {
    const char* name;
    TumorNormalKind kind;
    TumorNormalRules expected;
};

class EngineRules : public testing::TestWithParam<RulesCase> {};

// The fields are compared one by one, so a mismatch names the rule that moved. A field added to
// TumorNormalRules is not covered until it gets a line here and a value in each row of the table.
TEST_P(EngineRules, EachDifferenceHasItsOwnField) {
    const TumorNormalRules& got = tumorNormalRules(GetParam().kind);
    const TumorNormalRules& want = GetParam().expected;
    // Compared as C strings, because equality on the pointers would test the address and not the
    // text.
    EXPECT_STREQ(got.engine, want.engine);
    EXPECT_EQ(got.readsFromFilterChain, want.readsFromFilterChain);
    EXPECT_EQ(got.advanceChainInExec, want.advanceChainInExec);
    EXPECT_EQ(got.fisherTest, want.fisherTest);
    EXPECT_EQ(got.adaptivePruning, want.adaptivePruning);
    EXPECT_EQ(got.asmBaseQualIsMinBaseQual, want.asmBaseQualIsMinBaseQual);
    EXPECT_EQ(got.dropsLowMapQualSegments, want.dropsLowMapQualSegments);
    EXPECT_EQ(got.regionMapQualIsMinMapQual, want.regionMapQualIsMinMapQual);
    EXPECT_EQ(got.maskWalksEarlierIntervals, want.maskWalksEarlierIntervals);
    EXPECT_EQ(got.givenAllelesForceReadThreading, want.givenAllelesForceReadThreading);
    EXPECT_EQ(got.trim, want.trim);
    EXPECT_EQ(got.minHaplotypes, want.minHaplotypes);
}

// Designated initializers must follow the order in which the fields are declared, and a field left
// out would silently take its default.
const RulesCase RULES_CASES[] = {
    {"DEzarizuzazo",
     TumorNormalKind::DEZARIZUZAZO,
     {.engine = "DEzarizuzazo",
      .readsFromFilterChain = false,
      .advanceChainInExec = false,
      .fisherTest = false,
      .adaptivePruning = Pruning::NEVER,
      .asmBaseQualIsMinBaseQual = true,
      .dropsLowMapQualSegments = true,
      .regionMapQualIsMinMapQual = true,
      .maskWalksEarlierIntervals = true,
      .givenAllelesForceReadThreading = true,
      .trim = Trim::TRIM_HAPLOTYPES,
      .minHaplotypes = 1}},
    {"CallerCore",
     TumorNormalKind::CALLER_CORE,
     {.engine = "VIrivudavivaRovuBase",
      .readsFromFilterChain = true,
      .advanceChainInExec = true,
      .fisherTest = true,
      .adaptivePruning = Pruning::WHEN_PRUNE_FACTOR_ZERO,
      .asmBaseQualIsMinBaseQual = false,
      .dropsLowMapQualSegments = true,
      .regionMapQualIsMinMapQual = false,
      .maskWalksEarlierIntervals = true,
      .givenAllelesForceReadThreading = true,
      .trim = Trim::TRIM_HAPLOTYPES,
      .minHaplotypes = 1}},
    {"SecondCaller",
     TumorNormalKind::SECOND_CALLER,
     {.engine = "RAvozazoziri2",
      .readsFromFilterChain = true,
      .advanceChainInExec = true,
      .fisherTest = false,
      .adaptivePruning = Pruning::FROM_OPTIONS,
      .asmBaseQualIsMinBaseQual = false,
      .dropsLowMapQualSegments = false,
      .regionMapQualIsMinMapQual = false,
      .maskWalksEarlierIntervals = false,
      .givenAllelesForceReadThreading = false,
      .trim = Trim::TRIM_WITH_PADDING,
      .minHaplotypes = 2}},
};

INSTANTIATE_TEST_SUITE_P(Table, EngineRules, testing::ValuesIn(RULES_CASES),
                         [](const testing::TestParamInfo<RulesCase>& info) { return std::string(info.param.name); });

// A DEzarizuzazo engine whose reads are hand-made.
class HandEngine : public DEzarizuzazo::Engine {
public:
    HandEngine(const DriverContext* context, DEzarizuzazo* algo) : DEzarizuzazo::Engine(context, algo) {}
    // Appends each hand-made read that overlaps the half-open range [from, to). A read whose end
    // equals `from`, or whose start equals `to`, is left out. The vector is not cleared, and the
    // pointers in it still belong to `hand`.
    void regionReads(uint32_t from, uint32_t to, std::vector<Read*>& reads) override {
        for (Read* read : hand.all())
            if (read->start < to && read->end > from) reads.push_back(read);
    }
    HandReads hand;
};

// Hand-made reads of the tumor and the normal over chr1.
struct Reads {
    // The sample index on the read group is what marks a read as tumor or normal, so both groups
    // are set from the ids of the started algorithm before reads are added.
    Reads(HandEngine& engine, const std::string& reference, const DEzarizuzazo& algo) : engine(engine), ref(reference) {
        tumor.sampleIndex = algo.tumorSampleId;
        normal.sampleIndex = algo.normalSampleId;
    }
    // `count` reads of `sample` at `start` along `ops`; with `altAt` the
    // base there (an aligned one) is changed away from the reference.
    void add(ReadGroup& sample, int count, uint32_t start, const std::vector<std::pair<char, uint32_t>>& ops,
             uint8_t qual = 30, int64_t altAt = -1) {
        for (int i = 0; i < count; ++i) {
            Read& read = engine.hand.add(ref, start, ops, qual);
            // The read points into this object, so a Reads must stay at its address for as long as
            // the engine uses its reads. HandRun therefore keeps it on the heap.
            read.readGroup = &sample;
            if (altAt >= 0) {
                // The offset from the start is used as an index into the sequence, which is right
                // only if no insertion, deletion or soft clip comes before `altAt`. With start 200
                // and altAt 250 it changes base 50.
                char& base = const_cast<char*>(read.getSeq())[altAt - int64_t(start)];
                // An A becomes C and anything else becomes A, so the new base always differs from
                // the old one, and all `count` reads carry the same alternative.
                base = base == 'A' ? 'C' : 'A';
            }
        }
    }
    HandEngine& engine;
    const std::string& ref;
    ReadGroup tumor, normal;
};

// A DEzarizuzazo engine on chr1 with hand-made reads, begun on the whole
// contig or on the shard of one traversal interval.
struct HandRun {
    // The interval is kept by pointer in the shard, not copied, so the caller's GenomeRegion must
    // outlive the run. Null means no interval restricts the contig.
    explicit HandRun(const std::vector<std::string>& options, const GenomeRegion* interval = nullptr)
        : reference(f.genome.bases(0)) {
        DEzarizuzazo& algo = f.start(options);
        DriverContext& worker =
            interval ? f.workerOn(interval->start, interval->end, 0) : f.workerOn(0, tncall_test::CONTIG_LENGTH, 0);
        worker.shard.source = interval;
        engine = std::make_unique<HandEngine>(&worker, &algo);
        // The shard's bounds and source are filled in before this call. A test that changes the
        // shard later has to call begin() again, as PieceOwnership does.
        engine->begin();
        reads = std::make_unique<Reads>(*engine, reference, algo);
    }
    // Declared first because `reference` is initialized from its genome, and members are destroyed
    // in reverse order, so the engine goes before the worker and algorithm it was built on.
    Fixture f;
    const std::string reference;
    std::unique_ptr<HandEngine> engine;
    std::unique_ptr<Reads> reads;
};

// The expected evidence at one position, counted from 0. The ref and alt counts are of the tumor
// alone, while `depth` also includes normal reads when the normal is examined.
struct LocusCheck {
    uint32_t pos;
    uint32_t status;
    int32_t tumorRef, tumorAlt, depth;
};

struct LocusCase {
    const char* name;
    std::vector<std::string> options;
    std::function<void(Reads&)> reads;
    std::vector<LocusCheck> checks;
};

class CandidateLoci : public testing::TestWithParam<LocusCase> {};

// The stretch starts at 100, so position p sits at index p - 100 in all three arrays. No interval
// is set here, so activity is 1 exactly where the status is 0.
TEST_P(CandidateLoci, CountsAndStatusOfTheStretch) {
    const LocusCase& c = GetParam();
    HandRun run(c.options);
    c.reads(*run.reads);
    run.engine->frame.calcLoci(100, 400);
    const LocusScratch& s = run.engine->frame.lociScratch;
    for (const LocusCheck& check : c.checks) {
        SCOPED_TRACE("position " + std::to_string(check.pos));
        const LocusEvidence& e = s.evidence[check.pos - 100];
        EXPECT_EQ(s.status[check.pos - 100], check.status);
        EXPECT_EQ(e.tumorRefCount, check.tumorRef);
        EXPECT_EQ(e.tumorAltCount, check.tumorAlt);
        EXPECT_EQ(e.depth, check.depth);
        EXPECT_EQ(s.activity[check.pos - 100], check.status == 0 ? 1.0 : 0.0);
    }
}

const LocusCase LOCUS_CASES[] = {
    {"ReferenceBasesNextToInsertionDeletionOrClipAreNonReference",
     {},
     [](Reads& r) {
         // The first 50 bases cover 150 to 199 and the insertion lies between 199 and 200. Both
         // neighbours count as non-reference for these ten reads although their bases match, which
         // gives 10 and 10 with the clipped reads.
         r.add(r.tumor, 10, 150, {{'M', 50}, {'I', 2}, {'M', 50}});
         // The start is the first aligned base, so the clip touches only 150. At 151 all 20 reads
         // are plain reference and the locus drops out for its low fraction.
         r.add(r.tumor, 10, 150, {{'S', 5}, {'M', 95}});
         // Bases 260 to 279 are aligned, 280 and 281 are deleted, and 282 is aligned again. The
         // base before the gap, the gap itself and the base after it each give ten non-reference
         // counts.
         r.add(r.tumor, 10, 260, {{'M', 20}, {'D', 2}, {'M', 20}});
     },
     {{150, 0, 10, 10, 20},
      {151, LOCUS_LOW_FRACTION, 20, 0, 20},
      {199, 0, 10, 10, 20},
      {200, 0, 10, 10, 20},
      {279, 0, 0, 10, 10},
      {280, 0, 0, 10, 10},
      {282, 0, 0, 10, 10}}},
    {"WithBaseQuality30DeletionsAddDepthOnly",
     {"--min_base_qual", "30"},
     [](Reads& r) {
         // With this minimum the deleted position 280 keeps its depth of 10 but yields no alt
         // count, so it ends with no tumor base. The aligned base beside it at 279 still counts as
         // non-reference.
         r.add(r.tumor, 10, 260, {{'M', 20}, {'D', 2}, {'M', 20}}, 40);
     },
     {{280, LOCUS_NO_TUMOR_BASE, 0, 0, 10}, {279, 0, 0, 10, 10}, {270, LOCUS_LOW_FRACTION, 10, 0, 10}}},
    {"NoBasePassingTheQualityTestIsStatus8",
     {},
     [](Reads& r) {
         // Bases of quality 5 enter the depth but neither the ref nor the alt count, so the
         // changed base at 170 is not seen.
         r.add(r.tumor, 10, 150, {{'M', 100}}, 5, 170);
     },
     {{170, LOCUS_NO_TUMOR_BASE, 0, 0, 10}}},
    {"FourNormalAltReadsFailTheNormalCheckDespiteAHighNormalLod",
     {},
     [](Reads& r) {
         // Two loci share one pile-up: the tumor has 20 ref and 20 alt reads at both 250 and 260.
         // The normal has four alt reads among 167 at 250 and three among 167 at 260. Only the
         // locus with four fails, so the pair pins the limit between three and four.
         r.add(r.tumor, 20, 200, {{'M', 100}}, 30, 250);
         r.add(r.normal, 80, 200, {{'M', 100}});
         r.add(r.normal, 4, 200, {{'M', 100}}, 30, 250);
         r.add(r.tumor, 20, 200, {{'M', 100}}, 30, 260);
         r.add(r.normal, 80, 200, {{'M', 100}}, 30, -1);
         r.add(r.normal, 3, 200, {{'M', 100}}, 30, 260);
     },
     {{250, LOCUS_NORMAL_FAILED, 20, 20, 40 + 84 + 83}, {260, 0, 20, 20, 40 + 84 + 83}}},
    {"IgnoreNormalLodLocSkipsTheNormal",
     {"--ignore_normal_lod_loc", "1"},
     [](Reads& r) {
         r.add(r.tumor, 20, 200, {{'M', 100}}, 30, 250);
         // Every normal read carries the alternative, which would be the strongest reason to
         // reject the locus. It passes all the same, and the depth of 20 shows that the normal is
         // not even counted.
         r.add(r.normal, 80, 200, {{'M', 100}}, 30, 250);
     },
     {{250, 0, 0, 20, 20}}},
    {"WithoutNormalCoverageTheLocusPasses",
     {},
     [](Reads& r) {
         r.add(r.tumor, 20, 200, {{'M', 100}}, 30, 250);
     },
     {{250, 0, 0, 20, 20}}},
    {"MappingQualityBelowTheMinimumLeavesTheTumorUncounted",
     {"--min_map_qual", "61"},
     [](Reads& r) {
         // Unlike bases of low quality, reads under the mapping quality minimum do not add to the
         // depth either, hence 0 and not 20.
         r.add(r.tumor, 20, 200, {{'M', 100}}, 30, 250);
     },
     {{250, LOCUS_NO_TUMOR_BASE, 0, 0, 0}}},
};

INSTANTIATE_TEST_SUITE_P(Table, CandidateLoci, testing::ValuesIn(LOCUS_CASES),
                         [](const testing::TestParamInfo<LocusCase>& info) { return std::string(info.param.name); });

// The read covers 150 to 249 but its fragment is only 60 long, so on a forward read with a reverse
// mate the bases from 150 + 60 = 210 on are past the fragment's end and must not count.
TEST(CandidateLoci, ShortFragmentKeepsTheInsertSizeOfAForwardRead) {
    HandRun run({});
    HandEngine& engine = *run.engine;
    run.reads->add(run.reads->tumor, 1, 150, {{'M', 100}});
    // The flags and mate fields are set on the stored read after it was added, so they take effect
    // at the next calcLoci.
    Read& read = *engine.hand.all().back();
    read.flag = 0x1 | 0x20 | 0x40;  // paired, mate reverse
    read.mateStart = 150;
    read.insertSize = 60;
    engine.frame.calcLoci(100, 400);
    const LocusScratch& s = engine.frame.lociScratch;
    EXPECT_EQ(s.evidence[209 - 100].depth, 1);
    EXPECT_EQ(s.evidence[210 - 100].depth, 0);
    // Both mates on one strand: no clip.
    read.flag = 0x1 | 0x40;
    engine.frame.calcLoci(100, 400);
    // 249 is the last aligned base, so a depth of 1 there shows the whole read is counted again.
    // It also shows that a second calcLoci over the same stretch replaces the earlier evidence.
    EXPECT_EQ(s.evidence[249 - 100].depth, 1);
}

// The reads have qualities 60 and 15, yet the expected models use one error rate for both, 1e-3,
// which is quality 30. Using the reads' own qualities would break the 1e-9 tolerance.
TEST(CandidateLoci, TumorLodFollowsTheQuality30Terms) {
    HandRun run({});
    HandEngine& engine = *run.engine;
    Reads& reads = *run.reads;
    reads.add(reads.tumor, 3, 200, {{'M', 100}}, 60, 250);
    reads.add(reads.tumor, 9, 200, {{'M', 100}}, 15);
    engine.frame.calcLoci(100, 400);
    const LocusEvidence& e = engine.frame.lociScratch.evidence[150];
    // The alt fraction is 3 of 12 reads, 0.25.
    const double err = 1e-3, f3 = 0.25;
    // A reference base contributes log10(1 - err). Each alt base contributes log10(err / 3),
    // written here as -3 - log10(3), so the three of them make up about -10.43 of the sum.
    const double refModel = 9 * std::log10(1 - err) + 3 * (-3 - std::log10(3.0));
    const double mixture =
        9 * std::log10((1 - f3) * (1 - err) + f3 * err / 3) + 3 * std::log10((1 - f3) * (1 - err) / 3 + f3 * (1 - err));
    EXPECT_NEAR(e.tumorRefModel, refModel, 1e-9);
    EXPECT_NEAR(e.tumorMixtureModel, mixture, 1e-9);
    EXPECT_NEAR(e.tumorLod, mixture - refModel, 1e-9);
    EXPECT_EQ(engine.frame.lociScratch.status[150], 0u);
}

TEST(CandidateLoci, AStretchPastTheReferenceEndAddsNothing) {
    HandRun run({});
    HandEngine& engine = *run.engine;
    const uint32_t length = tncall_test::CONTIG_LENGTH;
    // Only the ten positions before the contig's end are evaluated, and the profile's end stops at
    // the contig's length instead of the 90 asked for past it.
    engine.frame.calcLoci(length - 10, length + 90);
    EXPECT_EQ(engine.frame.lociScratch.evidence.size(), 10u);
    EXPECT_EQ(engine.frame.machine.profile.addedEnd, length);
    // This stretch has no position on the contig. The ten entries are those left from the call
    // before, so lociScratch must not be read as the result of such a call.
    engine.frame.calcLoci(length, length + 100);
    EXPECT_EQ(engine.frame.lociScratch.evidence.size(), 10u);
    EXPECT_EQ(engine.frame.machine.profile.addedEnd, length);
}

// The interval 1000 to 1500 lies outside the examined stretch, so activity there can come only
// from the given sites. VCF POS counts from 1: POS 301 is position 300, index 200 in the stretch
// that starts at 100.
TEST(CandidateLoci, GivenSitesPassingFilterAreActiveOutsideTheIntervals) {
    const GenomeRegion interval{"chr1", 1000, 1500};
    HandRun run({}, &interval);
    HandEngine& engine = *run.engine;
    const std::string vcf = run.f.dir.file("given.vcf");
    testkit::writeFile(run.f.dir.file("plain.vcf"),
                       "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=2000>\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                       "chr1\t301\t.\tA\tC\t.\tPASS\t.\n"
                       "chr1\t311\t.\tA\tC\t.\tLowQual\t.\n"
                       "chr1\t321\t.\tA\tC\t.\t.\t.\n");
    copyAndIndexVcf(VcfCopyOwner{"copy", nullptr}, run.f.dir.file("plain.vcf"), vcf.c_str());
    // Put directly on the engine after begin(), and moved to chr1 before the loci are computed.
    engine.givenCache = std::make_unique<VCFCache>(vcf, GenomeIndex::Param{});
    engine.givenCache->setContig("chr1");
    // A candidate outside the interval.
    run.reads->add(run.reads->tumor, 20, 150, {{'M', 100}}, 30, 200);
    engine.frame.calcLoci(100, 400);
    const LocusScratch& s = engine.frame.lociScratch;
    // The status still says the candidate at 200 passes. The interval mask acts on the activity
    // only, so the two arrays disagree here on purpose.
    EXPECT_EQ(s.status[100], 0u);
    EXPECT_EQ(s.activity[100], 0.0);
    // FILTER values PASS (index 200) and "." (index 220) activate a site with no read support,
    // while LowQual (index 210) does not.
    EXPECT_EQ(s.activity[200], 1.0);
    EXPECT_EQ(s.activity[210], 0.0);
    EXPECT_EQ(s.activity[220], 1.0);
}

// `pieces` and `owned` run in parallel and must have equal lengths, since the test indexes both
// with one counter.
struct OwnCase {
    const char* name;
    // Pieces asked in order of the shard [1000, 2000), and whether each is the shard's.
    std::vector<std::pair<uint32_t, uint32_t>> pieces;
    std::vector<bool> owned;
};

class PieceOwnership : public testing::TestWithParam<OwnCase> {};

// ownsPiece remembers earlier questions, so the pieces must be asked in ascending order on one
// engine, and each case needs a fresh run.
TEST_P(PieceOwnership, EveryPieceBelongsToOneShard) {
    const OwnCase& c = GetParam();
    const GenomeRegion interval{"chr1", 0, 2000};
    HandRun run({}, &interval);
    DriverContext& worker = run.f.worker;
    worker.shard.start = 1000;
    worker.shard.end = 2000;
    // Begun again so that the engine takes up the narrowed shard; HandRun began it on the whole
    // interval.
    run.engine->begin();
    for (size_t i = 0; i < c.pieces.size(); ++i)
        EXPECT_EQ(run.engine->frame.machine.ownsPiece(c.pieces[i].first, c.pieces[i].second), c.owned[i]) << i;
}

// Neighbouring shards must reach opposite answers, or a piece would be done twice or not at all. A
// piece that starts before 1000 goes to the previous shard, and so does the one that directly
// follows it. At the other end this shard takes [2000, 2100) after [1900, 2000) by the same rule,
// but not [2100, 2200). A gap, as between 1050 and 1100, ends the continuation.
const OwnCase OWN_CASES[] = {
    {"EndingAtTheShardStartIsThePreviousShards", {{700, 1000}, {1200, 1300}}, {false, true}},
    {"StartingBeforeTheShardIsThePreviousShards", {{900, 1100}}, {false}},
    {"TheContinuationOfThePreviousShardsPieceIsItsToo",
     {{900, 1100}, {1100, 1200}, {1200, 1300}},
     {false, false, true}},
    {"AfterAGapThePieceIsThisShards", {{900, 1050}, {1100, 1200}}, {false, true}},
    {"PastTheEndOnlyTheContinuation", {{1900, 2000}, {2000, 2100}, {2100, 2200}}, {true, true, false}},
    {"PastTheEndNothingWithoutContinuation", {{1800, 1900}, {2000, 2100}}, {true, false}},
};

INSTANTIATE_TEST_SUITE_P(Table, PieceOwnership, testing::ValuesIn(OWN_CASES),
                         [](const testing::TestParamInfo<OwnCase>& info) { return std::string(info.param.name); });

// The four depths fill exactly one window, 100 to 103, with mean (4 + 8 + 12 + 16) / 4 = 10.
// Without the edge rule a window ending at the last depth is not counted, none is left, and the
// result is 0.
TEST(DepthWindow, TheTumorNormalEdgeRuleLetsTheLastWindowEndAtTheLastDepth) {
    const int32_t depths[] = {4, 8, 12, 16};
    for (const bool endAtLast : {false, true}) {
        DepthWindow window;
        window.reset(102, 4, endAtLast);  // starts at 100
        window.set(100, 104, depths);
        EXPECT_EQ(window.minWindowMean(0, 1000), endAtLast ? 10 : 0) << endAtLast;
    }
}

// `fallback` is separate from `featureGraph`: in mode 4 only read threading is chosen at first,
// and the feature graph is held in reserve.
struct ChoiceCase {
    const char* name;
    int32_t mode;
    bool given;
    int32_t depth;
    bool readThreading, featureGraph, fallback;
};

class AssemblerTable : public testing::TestWithParam<ChoiceCase> {};

TEST_P(AssemblerTable, ModeGivenAllelesAndDepthChooseTheAssemblers) {
    const ChoiceCase& c = GetParam();
    // The last argument is the depth limit. In mode 1 a depth of 9999 still selects read threading
    // and 10000 already selects the feature graph.
    const AssemblerChoice choice = chooseAssemblers(c.mode, c.given, c.depth, 10000);
    EXPECT_EQ(choice.readThreading, c.readThreading);
    EXPECT_EQ(choice.featureGraph, c.featureGraph);
    EXPECT_EQ(choice.featureGraphFallback, c.fallback);
}

// Given alleles override the mode: mode 2 alone selects the feature graph, but with them it
// selects read threading. Value 9 is 8 + 1 and acts like mode 1, while 5 selects no assembler at
// all.
const ChoiceCase CHOICE_CASES[] = {
    {"DEzarizuzazoDepth9999ReadThreading", 1, false, 9999, true, false, false},
    {"DEzarizuzazoDepth10000FeatureGraph", 1, false, 10000, false, true, false},
    {"DEzarizuzazoGivenAllelesForceReadThreading", 2, true, 20000, true, false, false},
    {"DEzarizuzazoMode0", 0, false, 20000, true, false, false},
    {"DEzarizuzazoMode2", 2, false, 10, false, true, false},
    {"DEzarizuzazoMode3", 3, false, 10, true, true, false},
    {"DEzarizuzazoMode4FallsBackToTheFeatureGraph", 4, false, 10, true, false, true},
    {"DEzarizuzazoValue8KeepsTheTable", 9, false, 10000, false, true, false},
    {"DEzarizuzazoModeAbove4None", 5, false, 10, false, false, false},
};

INSTANTIATE_TEST_SUITE_P(Table, AssemblerTable, testing::ValuesIn(CHOICE_CASES),
                         [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

// For a row with `kept` false the position and the mapped alleles are placeholders, as the test
// returns before it reads them.
struct GivenCase {
    const char* name;
    const char* filter;
    const char* ref;
    const char* alt;
    bool kept;
    uint32_t pos;
    std::string mapRef, mapAlt;
};

class GivenAlleleMap : public testing::TestWithParam<GivenCase> {};

TEST_P(GivenAlleleMap, SharedBasesTrimmedAndFilterChecked) {
    const GivenCase& c = GetParam();
    CandidateMap map;
    EXPECT_EQ(addGivenRecord(500, c.filter, c.ref, int32_t(strlen(c.ref)), c.alt, int32_t(strlen(c.alt)), 1000, map),
              c.kept);
    if (!c.kept) {
        EXPECT_TRUE(map.empty());
        return;
    }
    // Fatal on purpose, because the lines below dereference begin(), which is undefined on an
    // empty map.
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.begin()->first, c.pos);
    ASSERT_EQ(map.begin()->second.size(), 1u);
    EXPECT_EQ(map.begin()->second[0].ref, c.mapRef);
    EXPECT_EQ(map.begin()->second[0].alt, c.mapAlt);
    // A given allele is not tied to an assembled haplotype, which -1 marks.
    EXPECT_EQ(map.begin()->second[0].haplotype, -1);
}

// Shared bases are cut from both ends, but each allele keeps at least one. CAT to CGT loses the C
// and the T, becoming A to G one position later, at 501. AT to A cannot lose its shared A and
// stays at 500. An ALT of "." is stored as an empty string with the reference cut to its first
// base.
const GivenCase GIVEN_CASES[] = {
    {"DeletionKeepsOneBaseOfEach", "PASS", "AT", "A", true, 500, "AT", "A"},
    {"InsertionKeepsOneBaseOfEach", ".", "A", "AT", true, 500, "A", "AT"},
    {"SharedEndsTrimmedAndPositionMoved", "PASS", "CAT", "CGT", true, 501, "A", "G"},
    {"LowQualIgnored", "LowQual", "A", "G", false, 0, "", ""},
    {"WithoutAltOneEmptyAlt", "PASS", "CAT", ".", true, 500, "C", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, GivenAlleleMap, testing::ValuesIn(GIVEN_CASES),
                         [](const testing::TestParamInfo<GivenCase>& info) { return std::string(info.param.name); });

}  // namespace
