/*
 * These tests follow candidate haplotypes from a path graph, or from dangling paths, into a result
 * set. bubbleChain builds the graph, and Selection holds the reference, the read sequences and the
 * result that selectHaplotypes works on. Selection adds the reference haplotype to the result
 * first, so index 0 is the reference and the tests look for candidates from index 1. The last two
 * tests call the ranking by read cover and the CIGAR rewriting directly.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AssemblyRegionKit.h"
#include "algo/assembler/multik/KmerPathGraph.h"
#include "algo/assembler/multik/MultiKmerAssembler.h"

namespace {

using GRAPH::KmerPathGraph;

// The result differs from c for every input: A gives C, and anything else gives A.
char other(char c) {
    return c == 'A' ? 'C' : 'A';
}

// A path graph of the reference at k with a SNP bubble at each position
// (reference branch first), as the extension leaves it.
std::unique_ptr<KmerPathGraph> bubbleChain(const std::string& ref, const std::vector<size_t>& snps, int32_t k) {
    // Positions must ascend, with at least k bases before each one and between neighbours, and k
    // after the last. Neighbouring paths overlap by k bases: with k = 5 and a SNP at 40, the paths
    // cover [0, 40), then [35, 46) for both branches, then the next stretch from 41.
    auto g = std::make_unique<KmerPathGraph>();
    g->k = k;
    int32_t prev = g->ref_source = g->addKmer(true, true, false);
    size_t from = 0;
    // Taking seq by value leaves the caller's bubble untouched by addPath, which matters because
    // the alternative branch is made from it afterwards.
    auto add = [&](int32_t a, int32_t b, std::string seq, bool isRef) { g->addPath(a, b, seq, isRef); };
    for (size_t p : snps) {
        const int32_t split = g->addKmer(true, false, false), merge = g->addKmer(true, false, false);
        add(prev, split, ref.substr(from, p - from), true);
        std::string bubble = ref.substr(p - size_t(k), size_t(2 * k + 1));
        add(split, merge, bubble, true);
        // The bubble starts k bases before the SNP, so index k is the SNP itself.
        bubble[size_t(k)] = other(bubble[size_t(k)]);
        add(split, merge, bubble, false);
        prev = merge;
        from = p + 1;
    }
    g->ref_sink = g->addKmer(true, false, true);
    add(prev, g->ref_sink, ref.substr(from), true);
    return g;
}

// One selection: the reference window at chr1:1001, its read sequences
// (the reference alone unless more are added) and the result set.
struct Selection {
    // refHap and sequences are given pointers into this string, so it is declared first and
    // destroyed last.
    std::string ref;
    std::unique_ptr<Haplotype> refHap;
    ReadSequenceSet sequences;
    AssemblyResultSet result;
    MultiKmerAssembler assembler{5, false, false};

    explicit Selection(std::string bases) : ref(std::move(bases)) {
        // The location is zero-based and half-open, so chr1:1001 is written as start 1000, and one
        // M operation spans the window.
        refHap =
            std::make_unique<Haplotype>(ref.c_str(), ref.size(), GenomeLoc{1000, 1000 + int32_t(ref.size()), "chr1"},
                                        true, 0, std::vector<CigarOp>{makeCigarOp(uint32_t(ref.size()), CIGAR_MATCH)});
        sequences.add("ref", UNNAMED_SAMPLE, ref.c_str(), 0, int32_t(ref.size()), 1, true);
        result.add(refHap.get());
    }

    void run(std::unique_ptr<KmerPathGraph> graph, std::vector<PathHaplotype> dangling = {}) {
        MultiKmerAssemblyResult r(MultiKmerAssemblyResult::VARIATION, std::move(graph),
                                  std::make_unique<std::vector<PathHaplotype>>(std::move(dangling)));
        selectHaplotypes(assembler, r, *refHap, result, sequences);
    }

    // Window positions of the SNPs of a haplotype of the result.
    std::vector<int32_t> snps(size_t i) const {
        std::vector<HaplotypeEvent> events;
        // The last argument, 0, keeps neighbouring mismatches apart, so each SNP yields its own
        // position.
        result.haplotypes[i]->getEvents(*refHap, events, 0);
        std::vector<int32_t> out;
        for (const HaplotypeEvent& e : events) out.push_back(e.loc.start - 1000);
        return out;
    }
};

TEST(SelectHaplotypesTest, SixteenCandidatesAreKeptSeventeenRankedAndCut) {
    const std::string ref = assemblykit::randomBases(91, 200);
    Selection sixteen(ref);
    sixteen.run(bubbleChain(ref, {40, 80, 120, 160}, 5));
    // All 16 combinations, the reference one already held: enumeration order.
    ASSERT_EQ(sixteen.result.haplotypes.size(), 16u);
    // The last bubble changes fastest, so the first candidate after the reference differs at 160
    // alone and the last one at all four positions.
    EXPECT_EQ(sixteen.snps(1), std::vector<int32_t>{160});
    EXPECT_EQ(sixteen.snps(15), (std::vector<int32_t>{40, 80, 120, 160}));

    // A 17th (dangling) candidate: only the reference candidate holds a
    // read sequence, so the others drop lowest index first and come back in
    // reverse order; the first alternative (SNP at 160 alone) is cut.
    Selection seventeen(ref);
    // The piece covers [20, 80), so its index 30 is window position 50. As the last candidate it
    // comes back first, right behind the reference, followed by the one with all four SNPs.
    std::string piece = ref.substr(20, 60);
    piece[30] = other(piece[30]);
    seventeen.run(bubbleChain(ref, {40, 80, 120, 160}, 5), {PathHaplotype{0, piece, false, false, false}});
    ASSERT_EQ(seventeen.result.haplotypes.size(), 16u);
    EXPECT_EQ(seventeen.snps(1), std::vector<int32_t>{50});
    EXPECT_EQ(seventeen.snps(2), (std::vector<int32_t>{40, 80, 120, 160}));
    for (size_t i = 1; i < 16; ++i) EXPECT_NE(seventeen.snps(i), std::vector<int32_t>{160}) << i;
}

TEST(SelectHaplotypesTest, SpanOfThirtyReferenceBases) {
    // The SNP at 15 has its k bases on both sides at either length, so only the length decides: at
    // 29 the reference stays alone, at 30 the alternative joins it.
    for (const size_t length : {29u, 30u}) {
        const std::string ref = assemblykit::randomBases(93, length);
        Selection s(ref);
        s.run(bubbleChain(ref, {15}, 5));
        EXPECT_EQ(s.result.haplotypes.size(), length == 30 ? 2u : 1u) << length;
    }
}

TEST(SelectHaplotypesTest, DanglingPlacementWithAndWithoutClips) {
    // A candidate of 8 unrelated bases and reference[5, 60) with a SNP at
    // 30: its local alignment starts at offset 5 behind a leading clip.
    const std::string ref = "ACTAC" + assemblykit::randomBases(94, 95);
    // Index 25 of this stretch is window position 30.
    std::string core = ref.substr(5, 55);
    core[25] = other(core[25]);
    const std::string candidate = "GGGGGGGG" + core;
    for (const bool keepClips : {false, true}) {
        Selection s(ref);
        s.assembler.keepDanglingClips = keepClips;
        auto graph = std::make_unique<KmerPathGraph>();
        graph->k = 5;
        graph->ref_source = graph->addKmer(true, true, false);
        graph->ref_sink = graph->addKmer(true, false, true);
        std::string whole = ref;
        // The path graph offers nothing but the reference, so a second haplotype can only come
        // from the dangling candidate.
        graph->addPath(0, 1, whole, true);
        s.run(std::move(graph), {PathHaplotype{0, candidate, false, false, false}});
        ASSERT_EQ(s.result.haplotypes.size(), 2u) << keepClips;
        const Haplotype& h = *s.result.haplotypes[1];
        if (keepClips) {
            // The 8 clipped bases stay, and the 55 core bases are extended with reference [60,
            // 100): 55 + 40 = 95 matches. The clip uses no reference, so the location runs from
            // 1005 to 1005 + 95 = 1100.
            EXPECT_EQ(cigarToString(h.cigar), "8S95M");
            EXPECT_EQ(h.loc.start, 1005);
            EXPECT_EQ(h.loc.end, 1100);
            EXPECT_EQ(std::string(h.bases, h.len), candidate + ref.substr(60));
        } else {
            // Without clips the unrelated bases give way to the reference's first five, leaving a
            // full-length haplotype with one changed base.
            std::string expected = ref;
            expected[30] = core[25];
            EXPECT_EQ(cigarToString(h.cigar), "100M");
            EXPECT_EQ(h.loc.start, 1000);
            EXPECT_EQ(std::string(h.bases, h.len), expected);
        }
    }
}

TEST(EvaluateHapsTest, IdenticalHaplotypesShareTheirReads) {
    ReadSequenceSet set;
    const std::string a = "ACGTACGT", b = "TTTTG";
    set.add("r1", "s", "GTAC", 0, 4, 2, false);
    set.add("r2", "s", "xTTTx", 1, 4, 3, false);  // only TTT counts
    set.add("r3", "s", "GGGG", 0, 4, 7, false);   // in no haplotype
    std::vector<HapCoverInfo> order;
    evaluateHaps(set, {a.c_str(), a.c_str(), b.c_str()}, order);
    ASSERT_EQ(order.size(), 3u);
    // {index, total, initial unique, unique at drop, cumulative}
    auto text = [](const HapCoverInfo& i) {
        return std::to_string(i.hapIndex) + ":" + std::to_string(i.totalCover) + "," +
               std::to_string(i.initialUniqueCover) + "," + std::to_string(i.uniqueCover) + "," +
               std::to_string(i.cumulativeCover);
    };
    // The list runs from the last haplotype dropped to the first. Haplotypes 0 and 1 share GTAC
    // (count 2), so neither has unique cover at first, and 0 drops on the lower index. GTAC is
    // then unique to 1, which drops with 2 against the 3 of haplotype 2. Cumulative cover counts a
    // shared read once: 3, then 3 + 2 = 5, then still 5.
    EXPECT_EQ(text(order[0]), "2:3,3,3,3");
    EXPECT_EQ(text(order[1]), "1:2,0,2,5");
    EXPECT_EQ(text(order[2]), "0:2,0,0,5");
}

struct NormalizeCase {
    const char* name;
    std::string hap, ref, cigar;
    int32_t offset;
    std::string expected;
    int32_t expectedOffset;
};

class NormalizeHapCigarTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeHapCigarTest, Rewrites) {
    const NormalizeCase& c = GetParam();
    std::vector<CigarOp> cigar = parseCigar(c.cigar);
    int32_t offset = c.offset;
    // Both offset and cigar are rewritten in place, so each case works on its own copies.
    normalizeHapCigar(c.hap.c_str(), c.ref.c_str(), offset, cigar);
    EXPECT_EQ(cigarToString(cigar), c.expected);
    EXPECT_EQ(offset, c.expectedOffset);
}

// A mismatch inside stays within M, while differences at an end become a clip. A leading clip also
// moves the offset: 3 with 1S gives 4; a trailing one does not. In MismatchJoinsInsertion the
// mismatched base behind the insertion moves in front of it, so 4M2I4M becomes 5M2I3M, still using
// 10 haplotype and 8 reference bases.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeHapCigarTest,
    ::testing::Values(NormalizeCase{"Identical", "ACGTACGT", "ACGTACGT", "8M", 0, "8M", 0},
                      NormalizeCase{"Mismatch", "ACGAACGT", "ACGTACGT", "8M", 0, "8M", 0},
                      NormalizeCase{"Deletion", "ACGTCGT", "ACGTACGT", "4M1D3M", 0, "4M1D3M", 0},
                      NormalizeCase{"MismatchJoinsInsertion", "ACGTTTTCGT", "ACGTACGT", "4M2I4M", 0, "5M2I3M", 0},
                      NormalizeCase{"LeadingDifference", "TTGTACGT", "ACGTACGT", "8M", 0, "2S6M", 2},
                      NormalizeCase{"TrailingDifference", "ACGTACAA", "ACGTACGT", "8M", 0, "6M2S", 0},
                      NormalizeCase{"FromAnOffset", "AGTACGT", "CCATGTACGT", "7M", 3, "1S6M", 4}),
    [](const ::testing::TestParamInfo<NormalizeCase>& info) { return std::string(info.param.name); });

}  // namespace
