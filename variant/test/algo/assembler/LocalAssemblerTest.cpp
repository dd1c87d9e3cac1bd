/*
 * Runs the local assembler from reads to haplotypes on small synthetic regions. The schedule tests
 * look at the graphs kept for each k-mer size without any reads, and the variant tests compare the
 * events of the resulting haplotypes with the change put into the reads. Debug output and warnings
 * are captured from stderr and checked as text. A subclass that spoils the simplification step
 * shows that a bad graph costs one k-mer size and not the region.
 */
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "AssemblyRegionKit.h"
#include "algo/assembler/graph/LocalAssembler.h"
#include "algo/assembler/graph/SeqStringGraphUtil.h"
#include "algo/assembler/haplotype/CigarUtils.h"
#include "algo/assembler/haplotype/Haplotype.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"

namespace {

using assemblykit::Region;
using assemblykit::randomBases;
using assemblykit::snpRegion;

// The graphs the schedule keeps, "<status>:<k>:<vertices>" in result order.
std::string describe(const std::vector<AssemblyResult>& results) {
    std::string text;
    for (const AssemblyResult& r : results) {
        if (!text.empty()) text += ' ';
        text += std::to_string(r.status);
        // A result can lack a graph, and then a dash replaces the size and vertex count.
        text += r.pGraph_ ? ':' + std::to_string(r.pGraph_->kmerSize) + ':' +
                                std::to_string(boost::num_vertices(*r.pGraph_))
                          : std::string(":-");
    }
    return text;
}

struct ScheduleCase {
    const char* name;
    std::string ref;
    std::vector<int32_t> kmerSizes;
    bool fixed;
    const char* expected;
};

// Each part has its own seed, so the unit is the one planned repeat. Reference k-mers repeat as
// long as k does not exceed the unit's length.
std::string withRepeat(uint64_t seed, size_t repeat) {
    const std::string unit = randomBases(seed + 1, repeat);
    return randomBases(seed, 40) + unit + randomBases(seed + 2, 40) + unit + randomBases(seed + 3, 40);
}

class KmerSchedule : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(KmerSchedule, SizesAndRetries) {
    const ScheduleCase& c = GetParam();
    Region region(c.ref);
    HCLocalAssembler assembler(c.kmerSizes);
    // Has to be set before the graphs are built, since it decides whether further sizes are tried.
    assembler.fixedKmerSizes = c.fixed;
    std::vector<const Haplotype*> none;
    // The call returns a raw pointer, and the test takes ownership of the set.
    std::unique_ptr<ReadSequenceSet> set(assembler.buildReadSequences({}, *region.refHap, none, nullptr, 10));
    const std::vector<AssemblyResult> results = assembler.buildGraphsForKmerSizes(*set, *region.refHap);
    EXPECT_EQ(describe(results), c.expected);
    AssemblyResultSet out;
    // Whatever the schedule kept, even nothing at all, the outcome is the reference as the one
    // haplotype.
    assembler.runLocalAssembly_(*set, *region.refHap, out);
    ASSERT_EQ(out.haplotypes.size(), 1u);
    EXPECT_TRUE(out.haplotypes[0]->isRef);
}

// Read 2:40:2 as status 2, k 40, two vertices. Retries add 10 each time: from 10 with a 35-base
// repeat they try 20, 30 and 40, and 40 is the first size longer than the repeat. With 75 bases
// even 70 still repeats, yet the sixth retry keeps it.
INSTANTIATE_TEST_SUITE_P(
    Cases, KmerSchedule,
    ::testing::Values(
        // A FAILED size counts as a result: no retry even though 10 is dropped
        // for the repeating reference. Without the repeat, k 10 simplifies to
        // one vertex and gets an empty sink. Without reads every kept graph
        // is that pair.
        ScheduleCase{"ShortReference", randomBases(1, 20), {10, 25}, false, "2:10:2 0:-"},
        ScheduleCase{"ShortRepeatingReference", randomBases(2, 10) + randomBases(2, 10), {10, 25}, false, "0:-"},
        // The reference repeats 35 bases: 10, 20 and 30 are refused, 40 is the first kept.
        ScheduleCase{"RetryUntilTheReferenceStopsRepeating", withRepeat(3, 35), {10}, false, "2:40:2"},
        // A 75-base repeat: only the sixth retry (max + 60) accepts reference repeats.
        ScheduleCase{"SixthRetryAcceptsRepeats", withRepeat(4, 75), {10}, false, "2:70:2"},
        ScheduleCase{"FixedSizesNeverRetry", withRepeat(3, 35), {10}, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// An indel's alleles share their first base, as in VCF: CCCG to C at 140 deletes the three bases
// from 141. The expected events use the same form.
struct VariantCase {
    const char* name;
    int32_t pos;  // in the 300-base reference
    const char* refAllele;
    const char* altAllele;
    std::vector<std::string> expected;
    size_t firstRead = 0;  // reads start here and every 4 bases on
};

class AssemblesVariant : public ::testing::TestWithParam<VariantCase> {};

TEST_P(AssemblesVariant, HaplotypeCarriesTheEvent) {
    const VariantCase& c = GetParam();
    const std::string ref = randomBases(7, 300);
    const std::string hap =
        ref.substr(0, size_t(c.pos)) + c.altAllele + ref.substr(size_t(c.pos) + std::string(c.refAllele).size());
    // The reference is random, so this confirms that the allele in the table really stands at that
    // position. A changed generator or seed fails here and not in the assembly.
    ASSERT_EQ(ref.substr(size_t(c.pos), std::string(c.refAllele).size()), c.refAllele);
    Region region(ref);
    region.addReads(hap, 100, c.firstRead);
    const std::vector<int32_t> sizes{10, 25};
    HCLocalAssembler assembler(sizes);
    const auto result = region.assemble(assembler);
    ASSERT_GE(result->haplotypes.size(), 1u);
    EXPECT_TRUE(result->haplotypes[0]->isRef);
    // Both sizes find the same haplotype; the result set keeps it once.
    EXPECT_EQ(region.events(*result), c.expected);
    // Each haplotype's CIGAR must span the whole window. The deletion haplotype has 297 bases and
    // the insertion one 305, but both cover 300 reference bases.
    for (const Haplotype* h : result->haplotypes) EXPECT_EQ(cigarReferenceLength(h->cigar), 300);
}

// At 292 seven bases follow the SNP, fewer than k 10, so each k-mer after the split contains it
// and the branch cannot rejoin by itself. At 45 with reads from 40, the first 10-mer spans 40 to
// 49 and already contains the SNP, so the branch has no start on the reference.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssemblesVariant,
    ::testing::Values(VariantCase{"Snp", 150, "T", "C", {"150 T>C"}},
                      VariantCase{"Deletion", 140, "CCCG", "C", {"140 CCCG>C"}},
                      VariantCase{"Insertion", 160, "A", "ACTTAG", {"160 A>ACTTAG"}},
                      // Reads past the SNP end within 8 bases of the window: a
                      // dangling tail that recovery joins to the reference.
                      VariantCase{"SnpNearTheWindowEnd", 292, "A", "T", {"292 A>T"}},
                      // No read starts before base 40: the branch of a SNP at 45 joins the
                      // reference without leaving it, a dangling head.
                      VariantCase{"SnpInADanglingHead", 45, "C", "G", {"45 C>G"}, 40}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LocalAssembler, ShortOrEmptyReferenceGivesOnlyTheReference) {
    // Under 30 reference bases no alternative haplotype is added.
    const std::string ref = randomBases(9, 28);
    std::string hap = ref;
    hap[14] = hap[14] == 'A' ? 'C' : 'A';
    Region region(ref);
    region.addReads(hap, 28);
    const std::vector<int32_t> sizes{10, 25};
    HCLocalAssembler assembler(sizes);
    // The reads do carry a SNP at position 14, so the single haplotype comes from the length limit
    // and not from a lack of evidence.
    EXPECT_EQ(region.assemble(assembler)->haplotypes.size(), 1u);

    Region empty("");
    testing::internal::CaptureStderr();
    // An empty reference must not stop the assembly: one haplotype still comes back, along with a
    // warning from the aligner.
    EXPECT_EQ(empty.assemble(assembler)->haplotypes.size(), 1u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("HCAssembler WARN :Warning in Smith-Waterman: zero ref length"), std::string::npos) << err;
}

// Lines "C <name>" of a debug run, in order.
std::vector<std::string> dumpNames(const std::string& err) {
    std::vector<std::string> names;
    size_t p = 0;
    while ((p = err.find("C ", p)) != std::string::npos) {
        // The two characters may also turn up inside other text, so a hit counts only at the start
        // of a line.
        if (p == 0 || err[p - 1] == '\n') {
            const size_t end = err.find('\n', p);
            // If the last line has no newline, end is npos and the length is cut off at the end of
            // the text.
            names.push_back(err.substr(p + 2, end - p - 2));
        }
        p += 2;
    }
    return names;
}

TEST(LocalAssembler, DebugDumpsNameEveryStep) {
    const auto region = snpRegion(11, 150);
    const std::vector<int32_t> sizes{25};
    HCLocalAssembler assembler(sizes);
    assembler.debugFlags = 4;
    testing::internal::CaptureStderr();
    const auto result = region->assemble(assembler);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result->haplotypes.size(), 2u);
    const std::string L = "chr1:1001-1300-sequenceGraph.25.";
    const std::string P = "sequenceGraph.25.";
    // The list fixes the order of the steps as well as their names. Dumps up to the initial
    // sequence graph carry the region's location, and the later ones start at the graph name.
    const std::vector<std::string> expected{L + "0.0.raw_readthreading_graph.dot",
                                            L + "0.0.pruneLowWeightChains.dot",
                                            L + "0.0.recoverDanglingTails.dot",
                                            L + "0.0.recoverDanglingHeads.dot",
                                            L + "0.1.cleaned_readthreading_graph.dot",
                                            L + "0.1.initial_seqgraph.dot",
                                            L + "0.2.initial_seqgraph.dot",
                                            P + "1.dot",
                                            P + "2.zipped.dot",
                                            P + "3.removeSingletonOrphanVertices.dot",
                                            P + "3.pruned.dot",
                                            P + "4.merged.dot",
                                            P + "5.final.dot"};
    EXPECT_EQ(dumpNames(err), expected);
    EXPECT_NE(err.find("digraph assemblyGraphs {"), std::string::npos);
    // The dumps within the simplification loop are not announced by a line starting with C, so
    // dumpNames does not return them and they are looked up separately.
    EXPECT_NE(err.find("sequenceGraph.25.1_simplifyGraph.0.1.dot"), std::string::npos);
    EXPECT_NE(err.find("Adding haplotype 300M from graph with kmer 25"), std::string::npos);
}

// Replaces the simplification of one k-mer size's graph.
struct FaultyAssembler : HCLocalAssembler {
    enum Fault { NEVER_CONVERGES, BREAKS_REFERENCE };
    FaultyAssembler(const std::vector<int32_t>& sizes, int32_t k, Fault f)
        : HCLocalAssembler(sizes), faultyK(k), fault(f) {}

    void simplify(GRAPH::SeqStringGraph& graph, const std::string& prefix) override {
        if (graph.kmerSize != faultyK) return HCLocalAssembler::simplify(graph, prefix);
        if (fault == BREAKS_REFERENCE) {
            HCLocalAssembler::simplify(graph, prefix);
            // The graph is simplified properly first and then loses the first base of its
            // reference source. It stays well formed, but its reference path no longer spells the
            // reference.
            std::string& s = graph.data(graph.get_ref_source()).sequence;
            s[0] = s[0] == 'A' ? 'C' : 'A';
            return;
        }
        // Every pass adds a vertex, so no two passes look alike.
        GRAPH::simplifyGraphLoop(false, graph, prefix, 2147483647, [](GRAPH::SeqStringGraph& g, int32_t) {
            g.addVertex(GRAPH::SeqStringVertex{});
            return true;
        });
    }
    // Not const, because AllSizes below resets it before each call.
    int32_t faultyK;
    Fault fault;
};

TEST(LocalAssembler, UnusableGraphOfOneSizeIsDroppedWithAWarning) {
    const auto region = snpRegion(13, 120);
    // Builds the expected event with the rule for the alternative base: C where the reference has
    // A, otherwise A.
    const std::string snp = "120 " + region->ref.substr(120, 1) + (region->ref[120] == 'A' ? ">C" : ">A");
    const std::vector<int32_t> sizes{10, 25};
    struct Case {
        int32_t k;
        FaultyAssembler::Fault fault;
        const char* warning;
        size_t haplotypes;
    };
    // Either size can be the bad one. The two haplotypes are the reference and the SNP haplotype
    // found by the size that remains.
    for (const Case& c : {Case{25, FaultyAssembler::NEVER_CONVERGES,
                               "HCAssembler WARN :chr1:1001-1300: Infinite loop detected in simplification routines "
                               "for kmer graph 25; kmer size 25 dropped",
                               2},
                          Case{10, FaultyAssembler::NEVER_CONVERGES, "for kmer graph 10; kmer size 10 dropped", 2},
                          Case{25, FaultyAssembler::BREAKS_REFERENCE,
                               "HCAssembler WARN :Mismatch between the reference haplotype and the reference path. "
                               "for graph SeqBaseGraph_kmerSize=25_",
                               2}}) {
        SCOPED_TRACE(c.k);
        FaultyAssembler assembler(sizes, c.k, c.fault);
        testing::internal::CaptureStderr();
        const auto result = region->assemble(assembler);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.warning), std::string::npos) << err;
        // The first and last match coincide only when the word occurs once; the check above has
        // already ruled out that it is absent.
        EXPECT_EQ(err.find("WARN"), err.rfind("WARN")) << "one warning";
        // The other size still gives the haplotype.
        EXPECT_EQ(result->haplotypes.size(), c.haplotypes);
        EXPECT_EQ(region->events(*result), std::vector<std::string>{snp});
    }
    // Both sizes dropped, and the six retries too: the region keeps its reference.
    const std::vector<int32_t> only{25};
    // Points the fault at whichever size is being simplified, so each graph fails, including those
    // of the retries.
    struct AllSizes : FaultyAssembler {
        using FaultyAssembler::FaultyAssembler;
        void simplify(GRAPH::SeqStringGraph& graph, const std::string& prefix) override {
            faultyK = graph.kmerSize;
            FaultyAssembler::simplify(graph, prefix);
        }
    } assembler(only, 25, FaultyAssembler::NEVER_CONVERGES);
    testing::internal::CaptureStderr();
    const auto result = region->assemble(assembler);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(result->haplotypes.size(), 1u);
    EXPECT_TRUE(result->haplotypes[0]->isRef);
    // The retries add 10 to 60 to the size 25, giving 35 to 85. Each one must be tried and must
    // report its own drop.
    for (int k : {25, 35, 45, 55, 65, 75, 85})
        EXPECT_NE(err.find("kmer size " + std::to_string(k) + " dropped"), std::string::npos) << err;
}

}  // namespace
