#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "AssemblyRegionKit.h"
#include "algo/assembler/multik/AssemblyPruneParam.h"
#include "algo/assembler/multik/KmerPathGraph.h"
#include "algo/assembler/multik/MultiKmerAssembler.h"

namespace {

using assemblykit::randomBases;
using assemblykit::Region;
using assemblykit::snpRegion;

TEST(AssemblyPruneParamTest, GermlineDefaultsGiveDepth100AndZScoreSix) {
    AssemblyPruneParam p;
    p.init(10, 2, 0.5 / 2, 1e-9, 80.0);
    EXPECT_EQ(p.minDp, 100);
    EXPECT_EQ(p.zScore, 6.000000000000003);
    EXPECT_EQ(p.af, 0.25);
    EXPECT_EQ(p.log10MissingRate, -9.0);
}

TEST(AssemblyPruneParamTest, EdgesOfTheSearches) {
    // Below a prune factor of 2 only the zero-success term counts: a smaller depth suffices.
    AssemblyPruneParam one;
    one.init(10, 1, 0.25, 1e-9, 80.0);
    AssemblyPruneParam two;
    two.init(10, 2, 0.25, 1e-9, 80.0);
    EXPECT_LT(one.minDp, two.minDp);
    EXPECT_EQ(one.minDp % 5, 0);
    // Phi(3) already exceeds 1 - 0.01.
    AssemblyPruneParam loose;
    loose.init(10, 2, 0.25, 0.01, 80.0);
    EXPECT_EQ(loose.zScore, 3.0);
    // A k-mer as long as the read leaves no coverage: the adaptation is off, the search ends.
    AssemblyPruneParam none;
    none.init(80, 2, 0.25, 1e-9, 80.0);
    EXPECT_EQ(none.minDp, AssemblyPruneParam::MIN_DP_DISABLED);
    none.init(120, 2, 0.25, 1e-9, 80.0);
    EXPECT_EQ(none.minDp, AssemblyPruneParam::MIN_DP_DISABLED);
    EXPECT_FALSE(AssemblyPruneParam::validMissingRate(1e-16));
    EXPECT_FALSE(AssemblyPruneParam::validMissingRate(1.0));
    EXPECT_TRUE(AssemblyPruneParam::validMissingRate(1e-9));
    // Prune factors at the ends of the int range (--prune_factor), found at
    // once: no depth qualifies for the largest (the search summed every term
    // of every depth, minutes long), the lowest counts as 1 (it overflowed).
    AssemblyPruneParam largest;
    largest.init(10, INT32_MAX, 0.25, 1e-9, 80.0);
    EXPECT_EQ(largest.minDp, AssemblyPruneParam::MIN_DP_DISABLED);
    AssemblyPruneParam lowest;
    lowest.init(10, INT32_MIN, 0.25, 1e-9, 80.0);
    EXPECT_EQ(lowest.minDp, one.minDp);
    EXPECT_EQ(log10BinomialLowerTail(10, 11, std::log10(0.5)), 0.0);
}

struct DepthCase {
    const char* name;
    int32_t depth;
    int32_t avgReadLen;
    int32_t pruneFactor;
    int32_t minKmerSize;  // expected
    int32_t expectedPruneFactor;
};

class AdaptToDepthTest : public ::testing::TestWithParam<DepthCase> {};

TEST_P(AdaptToDepthTest, RaisesKmerSizeAndPruneFactor) {
    const DepthCase& c = GetParam();
    MultiKmerAssembler a(10, false, false);
    AssemblyPruneParam p;
    p.af = 0.25;
    p.missingRate = 1e-9;
    p.log10MissingRate = -9;
    p.zScore = 6.000000000000003;
    p.minDp = 100;
    a.setPruneParam(p, c.depth);
    a.pruneFactor = c.pruneFactor;
    a.adaptToDepth(c.avgReadLen);
    EXPECT_EQ(a.minKmerSize, c.minKmerSize);
    EXPECT_EQ(a.pruneFactor, c.expectedPruneFactor);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdaptToDepthTest,
    ::testing::Values(DepthCase{"BelowMinDp", 99, 150, 2, 10, 2},
                      // The tail at k 80 is about 1e-8.56, above 1e-9: k stops there, the factor stays.
                      DepthCase{"LongReadsStopAt80", 200, 150, 2, 80, 2},
                      // k 60, e = 40: the Poisson quantile 9.
                      DepthCase{"PoissonQuantile", 400, 100, 2, 60, 9},
                      // e exactly 100: normal approximation 43, capped to 15.
                      DepthCase{"NormalQuantileCapped", 1000, 100, 2, 60, 15},
                      DepthCase{"FactorAboveCapStays", 1000, 100, 20, 60, 20}, DepthCase{"NoReads", 1000, 0, 2, 10, 2}),
    [](const ::testing::TestParamInfo<DepthCase>& info) { return std::string(info.param.name); });

// Reads of `length` bases starting at the given positions, one segment each.
struct ReadPile {
    std::deque<std::string> names;
    std::deque<Read> reads;
    std::vector<ReadSegment> segments;

    void add(uint32_t start, int32_t length, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            names.push_back("r" + std::to_string(names.size()));
            Read& r = reads.emplace_back();
            r.name = names.back().c_str();
            r.start = start;
            r.length = length;
        }
    }
    void finish() {
        for (const Read& r : reads) segments.push_back(ReadSegment{&r, 0, r.length});
    }
};

std::vector<std::string> names(const std::vector<ReadSegment>& s) {
    std::vector<std::string> out;
    for (const ReadSegment& x : s) out.push_back(x.read->name);
    return out;
}

TEST(DownsampleTest, ThousandReadsAtOnePositionKeepTheSameFourHundred) {
    ReadPile pile;
    pile.add(5000, 100, 1000);
    pile.finish();
    std::vector<ReadSegment> first, second;
    downsampleReadsForAssembly(pile.segments, first, 300, 100);
    downsampleReadsForAssembly(pile.segments, second, 300, 100);
    ASSERT_EQ(first.size(), 400u);
    EXPECT_EQ(names(first), names(second));
    const std::vector<std::string> kept = names(first);
    EXPECT_EQ(std::set<std::string>(kept.begin(), kept.end()).size(), 400u);
    // A shuffle, not the first 400.
    const std::vector<std::string> all = names(pile.segments);
    EXPECT_NE(kept, std::vector<std::string>(all.begin(), all.begin() + 400));
}

TEST(DownsampleTest, QuotaSharedByTheFullBuckets) {
    // Target 10 x (4 + 10) / 10 = 14: the bucket of 2 keeps both, the other
    // 12 go to the three full buckets, 4 each; empty input and no length keep nothing.
    ReadPile pile;
    pile.add(100, 10, 2);
    pile.add(101, 10, 20);
    pile.add(102, 10, 20);
    pile.add(110, 10, 20);  // clamped into the last bucket
    pile.finish();
    std::vector<ReadSegment> out;
    downsampleReadsForAssembly(pile.segments, out, 4, 10);
    std::vector<uint32_t> starts;
    for (const ReadSegment& s : out) starts.push_back(s.read->start);
    EXPECT_EQ(starts, (std::vector<uint32_t>{100, 100, 101, 101, 101, 101, 102, 102, 102, 102, 110, 110, 110, 110}));

    downsampleReadsForAssembly(pile.segments, out, 4, 1000);
    EXPECT_EQ(names(out), names(pile.segments));
    downsampleReadsForAssembly({}, out, 4, 10);
    EXPECT_TRUE(out.empty());
    ReadPile empty;
    empty.add(100, 0, 3);
    empty.finish();
    downsampleReadsForAssembly(empty.segments, out, 4, 1);
    EXPECT_TRUE(out.empty());
}

// "pos ref>alt" of every event of every non-reference haplotype.
std::set<std::string> eventSet(const Region& region, const AssemblyResultSet& result) {
    const std::vector<std::string> e = region.events(result);
    return std::set<std::string>(e.begin(), e.end());
}

TEST(MultiKmerAssemblerTest, FindsSnpInsertionAndDeletion) {
    for (const bool coalign : {false, true}) {
        const auto snp = snpRegion(21, 150);
        MultiKmerAssembler a(10, false, coalign);
        const auto result = snp->assemble(a);
        ASSERT_EQ(result->haplotypes.size(), 2u) << coalign;
        const std::string ref = snp->ref;
        EXPECT_EQ(eventSet(*snp, *result),
                  (std::set<std::string>{"150 " + ref.substr(150, 1) + ">" + (ref[150] == 'A' ? "C" : "A")}));

        Region indels(randomBases(22, 400));
        const std::string ins = indels.ref.substr(0, 120) + "TTGCA" + indels.ref.substr(120);
        const std::string del = indels.ref.substr(0, 250) + indels.ref.substr(262);
        indels.addReads(ins);
        indels.addReads(del, 100, 2);
        MultiKmerAssembler b(10, false, coalign);
        const auto two = indels.assemble(b);
        // No read spans both (130 bases apart): the combination is a path too. Indels left-aligned.
        std::set<std::string> cigars;
        for (const Haplotype* h : two->haplotypes) cigars.insert(cigarToString(h->cigar));
        EXPECT_EQ(cigars, (std::set<std::string>{"400M", "118M5I282M", "249M12D139M", "118M5I131M12D139M"})) << coalign;
    }
}

TEST(MultiKmerAssemblerTest, RepeatShorterThanReadsComesApart) {
    // A 30-base unit twice: at k 10 the reference path has a cycle, which
    // the extension resolves once k passes the unit; the SNP after the
    // second copy is found.
    const std::string unit = randomBases(31, 30);
    Region region(randomBases(32, 80) + unit + randomBases(33, 60) + unit + randomBases(34, 90));
    std::string hap = region.ref;
    const size_t pos = 80 + 30 + 60 + 30 + 10;
    hap[pos] = hap[pos] == 'G' ? 'T' : 'G';
    region.addReads(hap);
    MultiKmerAssembler a(10, false, false);
    const auto result = region.assemble(a);
    EXPECT_GT(a.maxKmerSize, 30);
    EXPECT_EQ(eventSet(region, *result), (std::set<std::string>{std::to_string(pos) + " " + region.ref.substr(pos, 1) +
                                                                ">" + hap.substr(pos, 1)}));
}

TEST(MultiKmerAssemblerTest, DebugBitWritesTheRunOnStandardError) {
    const std::string unit = randomBases(35, 30);
    Region region(randomBases(36, 80) + unit + randomBases(37, 60) + unit + randomBases(38, 90));
    std::string hap = region.ref;
    hap[100] = hap[100] == 'G' ? 'T' : 'G';
    region.addReads(hap);
    MultiKmerAssembler a(10, false, true);
    a.debugFlags = 4;
    testing::internal::CaptureStderr();
    const auto result = region.assemble(a);
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result->haplotypes.size(), 2u);
    for (const char* line :
         {"MultiKmerAssembler::runLocalAssembly_ minDp=10 af=0.200000 avgReadLen=100 minKmerSize=10 maxKmerSize=100 "
          "pruneFactor=2\n",
          "C chr1:1001-1290-sequenceGraph.10.0.0.raw_readthreading_graph.dot\n", "Converted PathGraph_K10_",
          "Graph has loop\n", "prev kmerpath graph:\nPathGraph_K", "After kmerpath add connect path:\n",
          "next_kmersize_top_change is ", "Align to hap :", "Add haplotype "})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(text.find("error :"), std::string::npos);
}

TEST(MultiKmerAssemblerTest, UnusableRunsLeaveTheReferenceOnly) {
    // k equal to the reference length: the loop ends at once with the converted graph, FAILED.
    Region whole(randomBases(41, 40));
    whole.addReads(whole.ref, 40, 0);
    MultiKmerAssembler a(40, false, false);
    const auto set = whole.sequences(a);
    a.maxKmerSize = 40;
    const MultiKmerAssemblyResult run = a.assembleMultiKmer(*set, *whole.refHap);
    EXPECT_EQ(run.status, MultiKmerAssemblyResult::FAILED);
    EXPECT_NE(run.pGraph_, nullptr);

    // A smallest k above the reference length, and too many junctions.
    const auto snp = snpRegion(42, 150);
    MultiKmerAssembler big(400, false, false);
    EXPECT_EQ(snp->assemble(big)->haplotypes.size(), 1u);
    MultiKmerAssembler crowded(10, false, false);
    crowded.maxNonPathVertices = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(snp->assemble(crowded)->haplotypes.size(), 1u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("due to big non_path_vertex_num"), std::string::npos);
}

TEST(MultiKmerAssemblerTest, ThirtyIndependentBubblesStayBounded) {
    // 30 SNPs 110 bases apart, reads of 100 bases from the reference and
    // the alternate: no read spans two SNPs, so every one of the 2^30
    // combinations is a path of the graph.
    const size_t spacing = 110, n = 30;
    Region region(randomBases(51, spacing * (n + 1)));
    std::string hap = region.ref;
    for (size_t i = 1; i <= n; ++i) hap[i * spacing] = hap[i * spacing] == 'C' ? 'G' : 'C';
    region.addReads(region.ref, 100, 0, 8);
    region.addReads(hap, 100, 4, 8);
    MultiKmerAssembler a(10, false, false);
    testing::internal::CaptureStderr();
    const auto result = region.assemble(a);
    const std::string log = testing::internal::GetCapturedStderr();
    size_t nonRef = 0;
    for (const Haplotype* h : result->haplotypes) nonRef += !h->isRef;
    EXPECT_GE(nonRef, 1u);
    EXPECT_LE(nonRef, 16u);
    EXPECT_LE(result->haplotypes.size(), 17u);
    // One warning for the region.
    const size_t first = log.find("per node");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("per node", first + 1), std::string::npos);
}

TEST(MultiKmerAssemblerTest, NoCallCleaningCutsReadsAtScoredMismatches) {
    const auto region = snpRegion(61, 150);
    MultiKmerAssembler plain(10, false, false);
    MultiKmerAssembler clean(10, true, false);
    EXPECT_EQ(clean.cleanThreshold, 90.0);
    EXPECT_TRUE(clean.cleanNoCallBases);
    plain.minBaseQual = clean.minBaseQual = 10;
    // Reads need an alignment for cleaning: every read is 100M at its start.
    std::vector<CigarOp> cigar{makeCigarOp(100, CIGAR_MATCH)};
    for (Read& r : region->reads) {
        r.cigar = cigar.data();
        r.cigarCount = 1;
        r.end = r.start + 100;
    }
    std::vector<double> scores(region->ref.size(), 0.0);
    scores[150] = 95.0;
    const std::vector<ReadSegment> clips = region->clips();
    std::unique_ptr<ReadSequenceSet> kept(plain.buildReadSequences(clips, *region->refHap, {}, nullptr, 10, scores));
    std::unique_ptr<ReadSequenceSet> cut(clean.buildReadSequences(clips, *region->refHap, {}, nullptr, 10, scores));
    EXPECT_GT(cut->count, kept->count);
    for (const ReadSequence& s : cut->sequences) {
        if (s.isRef) continue;
        const std::string piece(s.bases + s.start, size_t(s.stop - s.start));
        EXPECT_EQ(region->ref.find(piece) != std::string::npos, true) << piece;
    }
    testing::internal::CaptureStderr();
    std::unique_ptr<ReadSequenceSet> listed(clean.buildReadSequences({}, *region->refHap, {}, stderr, 10, scores));
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text.find("sorted read clips : \nactive locus in active region:\n1000:0.000000 "), 0u) << text;
    EXPECT_EQ(text.find("1150:"), std::string::npos);
}

}  // namespace
