// RAvozazoziri2's candidate-locus evidence on hand-made reads: the
// observation codes and qualities, the per-locus summary, the active-locus
// test with the germline, normal and panel rejections, and the distant-mate
// filter of the region step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "algo/onco/ravozazoziri2/RAvozazoziri2Loci.h"
#include "algo/vcall/HandReads.h"
#include "readdata/index/GenomeIndex.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VcfCopyIndex.h"
#include "support/TestSupport.h"

namespace {

// The eight bases ACGTTGCA repeated, so position p holds the base at p % 8: 15 is A and 30 is C
// (30 % 8 = 6). The mismatches below depend on this.
const std::string REF = "ACGTTGCAACGTTGCAACGTTGCAACGTTGCAACGTTGCAACGTTGCAACGTTGCAACGT";  // 60 bases

using Ops = std::vector<std::pair<char, uint32_t>>;
using Obs = std::tuple<uint32_t, int32_t, int32_t>;  // position, code, quality

// The tumor observations of one read over the whole reference.
std::vector<Obs> observationsOf(const Read& read, RaviLociTables* keep = nullptr) {
    // The tables start at position 0, so an observation's index is also its reference position.
    RaviLociTables t;
    t.reset(0, uint32_t(REF.size()));
    collectReadObservations(read, true, REF.data(), t);
    std::vector<Obs> out;
    // One word packs the code above the low 16 bits and the quality within them; 0x1000C, for
    // example, is code 1 with quality 12.
    for (const auto& [i, word] : t.tumorObservations) out.emplace_back(i, int32_t(word >> 16), int32_t(word & 0xFFFF));
    if (keep) *keep = t;
    return out;
}

// The offset counts read bases with the soft-clipped ones included, so offset 2 under 3S10M is the
// last clipped base. The casts write into the read's own storage, so this must come before the
// read is collected.
void setBase(Read& read, int32_t offset, char base, uint8_t qual) {
    const_cast<char*>(read.getSeq())[offset] = base;
    const_cast<uint8_t*>(read.getQual())[offset] = qual;
}

// One read placed at 10 and the exact list of observations it must give; an extra observation
// fails the case as much as a missing one.
struct ObsCase {
    const char* name;
    Ops ops;
    // A changed read base: offset, base, quality (offset -1: none).
    int32_t offset;
    // This and the quality are ignored when the offset is -1.
    char base;
    uint8_t qual;
    bool mateOverlaps;
    std::vector<Obs> expected;
};

class Observations : public testing::TestWithParam<ObsCase> {};

TEST_P(Observations, CodesAndQualities) {
    const ObsCase& c = GetParam();
    HandReads reads;
    Read& read = reads.add(REF, 10, c.ops, 30);
    if (c.offset >= 0) setBase(read, c.offset, c.base, c.qual);
    if (c.mateOverlaps) {
        // Paired, with the mate on the reverse strand. Together with the shared contig and a mate
        // start of 12, this puts the changed base at 15 inside the mate's span.
        read.flag = 0x1 | 0x20;
        read.tid = read.mateTid = 0;
        read.mateStart = 12;
        read.insertSize = 300;
    }
    EXPECT_EQ(observationsOf(read), c.expected);
}

// 5M from 10 covers 10 to 14, so the observations are the base before the deletion (14) and the
// twenty deleted positions 15 to 34, 21 in all.
std::vector<Obs> deletionRun() {
    std::vector<Obs> v{{14, 5, 127}};
    for (uint32_t p = 15; p < 35; ++p) v.emplace_back(p, 5, 127);
    return v;
}

// Codes seen here: 1 for a C, 4 for an N, 5 for indels and clip edges. A mismatch is stored at its
// base quality plus 5: 7 gives 12, and 35 capped at 20 gives 25, while an N keeps its 35. An
// insertion is placed on the base before it: 10M from 10 ends at 19.
const ObsCase OBS_CASES[] = {
    {"ThreeBaseInsertion", {{'M', 10}, {'I', 3}, {'M', 20}}, -1, 0, 0, false, {{19, 5, 50}}},
    {"TwentyBaseDeletion", {{'M', 5}, {'D', 20}, {'M', 10}}, -1, 0, 0, false, deletionRun()},
    {"QualitySixAddsNothing", {{'M', 20}}, 5, 'C', 6, false, {}},
    {"QualitySevenAddsTwelve", {{'M', 20}}, 5, 'C', 7, false, {{15, 1, 12}}},
    {"InsideMateSpanCappedAt20", {{'M', 20}}, 5, 'C', 35, true, {{15, 1, 25}}},
    {"NInsideMateSpanKeepsQuality", {{'M', 20}}, 5, 'N', 35, true, {{15, 4, 35}}},
    {"BaseBeforeDeletionAddsNothing",
     {{'M', 5}, {'D', 2}, {'M', 10}},
     4,
     'A',
     30,
     false,
     {{14, 5, 40}, {15, 5, 40}, {16, 5, 40}}},
    {"SoftClipEdges", {{'S', 3}, {'M', 10}, {'S', 3}}, -1, 0, 0, false, {{10, 5, 30}, {19, 5, 30}}},
    {"SoftClipEdgeOfLowQuality", {{'S', 3}, {'M', 10}}, 2, 'T', 6, false, {}},
};

INSTANTIATE_TEST_SUITE_P(RaviLoci, Observations, testing::ValuesIn(OBS_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The read spans 10 to 44: 14 is the last base before the deletion, 20 is deleted, 35 is the first
// base after it and 45 lies past the end.
TEST(RaviLoci, DeletionCountsDepthOnDeletedPositions) {
    HandReads reads;
    RaviLociTables t;
    observationsOf(reads.add(REF, 10, {{'M', 5}, {'D', 20}, {'M', 10}}, 30), &t);
    EXPECT_EQ(t.tumor[14].depth, 1);
    EXPECT_EQ(t.tumor[20].depth, 1);
    EXPECT_EQ(t.tumor[35].depth, 1);
    EXPECT_EQ(t.tumor[45].depth, 0);
}

// Tables over REF with `alt` tumor reads of a mismatch at 30 among `depth`.
RaviLociTables tumorLocus(int depth, int alt, int qual, HandReads& reads) {
    // Each read covers 20 to 49, so read offset 10 is position 30, where the reference C becomes
    // an A. The caller owns the reads and can add normal ones to the same tables afterwards.
    RaviLociTables t;
    t.reset(0, uint32_t(REF.size()));
    for (int r = 0; r < depth; ++r) {
        Read& read = reads.add(REF, 20, {{'M', 30}}, 30);
        if (r < alt) setBase(read, 10, 'A', uint8_t(qual));
        collectReadObservations(read, true, REF.data(), t);
    }
    return t;
}

TEST(RaviLoci, SummaryAgreesWithTheBetaBinomialTerms) {
    HandReads reads;
    RaviLociTables t = tumorLocus(10, 3, 30, reads);
    // The counts and log terms read below are filled in here from the collected observations.
    summarizeLoci(t);
    const LocusAlleleEvidence& e = t.tumor[30];
    EXPECT_EQ(e.depth, 10);
    EXPECT_EQ(e.altCount, 3);
    EXPECT_EQ(e.altCode, 0);
    EXPECT_EQ(e.altQualSum, 3 * 35);
    // The same from the formulas, with psi from their own sums.
    const double R = std::exp((-0.5772156649015329 + 1 + 0.5 + 1.0 / 3 + 0.25 + 0.2 + 1.0 / 6 + 1.0 / 7) -
                              (-0.5772156649015329 + 1 + 0.5 + 1.0 / 3));
    // Quality 35 means an error of 10^-3.5, about 0.000316. R is exp(psi(8) - psi(4)), from 7
    // reference and 3 alternate reads plus one each: exp(1/4 + 1/5 + 1/6 + 1/7), about 2.14. That
    // makes z about 0.9993.
    const double err = std::pow(10, -3.5), z = (1 - err) / (1 - err + R * err), v = z * (1 - z);
    EXPECT_NEAR(e.betaLogTerm, std::lgamma(8.0) + std::lgamma(4.0) - std::lgamma(12.0), 1e-12);
    EXPECT_NEAR(e.readLogTerm, 3 * z * (std::log(1 - err) - std::log(err)), 1e-6);
    EXPECT_NEAR(e.entropySum, 3 * v * (11 + 33 * v) / (2 + 20 * v), 1e-6);
    RaviLociTables u = tumorLocus(10, 3, 30, reads);
    summarizeLoci(u, false);
    // Compared exactly, not within a tolerance: the second argument must not change this term.
    EXPECT_EQ(u.tumor[30].readLogTerm, e.readLogTerm);
    // Covered without an observation: lod 0.
    EXPECT_EQ(tumorLociLod(t.tumor[25]), 0.0);
}

// The key has to match a whole field name: MAF=0.3 ends in the same text yet gives 0, as does an
// INFO without the key.
TEST(RaviLoci, GermlineFrequencyIsTheFirstNumberOfAf) {
    EXPECT_EQ(germlineAlleleFrequency("DP=3;AF=0.02,0.5;X"), 0.02);
    EXPECT_EQ(germlineAlleleFrequency("AF=0.3"), 0.3);
    EXPECT_EQ(germlineAlleleFrequency("MAF=0.3;DP=1"), 0.0);
    EXPECT_EQ(germlineAlleleFrequency("."), 0.0);
}

// A bgzipped, indexed VCF over chr1 with the given body lines.
std::unique_ptr<VCFCache> sideVcf(const testkit::TempDir& dir, const std::string& name, const std::string& body) {
    testkit::writeFile(dir.file(name + ".plain.vcf"),
                       "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=60>\n"
                       "##INFO=<ID=AF,Number=A,Type=Float,Description=\"AF\">\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" +
                           body);
    // The plain text is compressed and indexed first because the cache opens the indexed copy.
    // Contig and range are then set, so callers get a cache already positioned over all 60 bases.
    const std::string vcf = dir.file(name + ".vcf.gz");
    copyAndIndexVcf(VcfCopyOwner{"copy", nullptr}, dir.file(name + ".plain.vcf"), vcf.c_str());
    auto cache = std::make_unique<VCFCache>(vcf, GenomeIndex::Param{});
    cache->setContig("chr1");
    cache->advance(0, 60);
    return cache;
}

struct ActiveCase {
    const char* name;
    int normalAlt;         // normal reads of the tumor's allele (of 10); -1 tumor-only
    int normalQual;        // their base quality (observation quality - 5)
    const char* germline;  // INFO of a germline record at 31, or null
    bool pon, callPonSites;
    // The whole status word expected at position 30; 0 means that nothing rejected the locus.
    uint32_t status;
};

class ActiveLoci : public testing::TestWithParam<ActiveCase> {};

TEST_P(ActiveLoci, Rejections) {
    const ActiveCase& c = GetParam();
    // Declared before the caches, so it is destroyed after them and outlives the files they were
    // opened from.
    testkit::TempDir dir;
    HandReads reads;
    RaviLociTables t = tumorLocus(10, 5, 30, reads);
    // A count of 0 still adds ten normal reads, all matching the reference; only -1 leaves the
    // normal out.
    if (c.normalAlt >= 0) {
        for (int r = 0; r < 10; ++r) {
            Read& read = reads.add(REF, 20, {{'M', 30}}, 30);
            if (r < c.normalAlt) setBase(read, 10, 'A', uint8_t(c.normalQual));
            collectReadObservations(read, false, REF.data(), t);
        }
    }
    // Runs once both samples are collected, so that the summary covers the normal reads too.
    summarizeLoci(t);
    std::unique_ptr<VCFCache> germline;
    if (c.germline)
        germline = sideVcf(dir, "germline", std::string("chr1\t31\t.\tC\tA\t.\tPASS\t") + c.germline + "\n");
    std::vector<std::unique_ptr<VCFCache>> pons;
    if (c.pon) pons.push_back(sideVcf(dir, "pon", "chr1\t31\t.\tC\tA\t.\tPASS\t.\n"));
    ActiveLociSettings s;
    s.tumorNormal = c.normalAlt >= 0;
    s.callPonSites = c.callPonSites;
    checkActiveLoci(t, s, germline.get(), pons);
    // Position 30 is VCF position 31. Position 25 is covered by reads without a mismatch, so its
    // lod is too low, and 5 lies before the first read at 20.
    EXPECT_EQ(t.status[30], c.status);
    EXPECT_EQ(t.status[25], RAVO_LOW_LOD);
    EXPECT_EQ(t.status[5], RAVO_NO_TUMOR_READ);
}

// An AF of 0.02 rejects and 0.01 does not, so the limit lies between them. With a normal sample
// even 0.5 is not consulted.
const ActiveCase ACTIVE_CASES[] = {
    {"TumorOnlyActive", -1, 0, nullptr, false, false, 0},
    {"GermlineAfFirstValueRejects", -1, 0, "AF=0.02,0.5", false, false, RAVO_GERMLINE},
    {"GermlineAfBelowMaximum", -1, 0, "AF=0.01", false, false, 0},
    {"GermlineNotReadWithNormal", 0, 0, "AF=0.5", false, false, 0},
    // 4 of 10 normal reads: quality sum 4 x 30 = 120 rejects, 4 x 25 = 100 does not.
    {"NormalQualitySum120Rejects", 4, 25, nullptr, false, false, RAVO_NORMAL_ALT},
    {"NormalQualitySum100Passes", 4, 20, nullptr, false, false, 0},
    {"PanelSiteRejects", 0, 0, nullptr, true, false, RAVO_PON},
    {"CallPonSitesKeepsIt", 0, 0, nullptr, true, true, 0},
};

INSTANTIATE_TEST_SUITE_P(RaviLoci, ActiveLoci, testing::ValuesIn(ACTIVE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The three first-of-pair reads share a start but have mates on contigs 1, 1 and 2. Contig 1 has
// the majority, so its first read stays, and its second read and the one for contig 2 go.
TEST(RaviLoci, FilterDistantMatesKeepsOneOfTheMajorityGroup) {
    HandReads reads;
    std::vector<Read*> list;
    const int32_t mates[] = {1, 1, 2};  // X, X, Y
    for (int32_t mate : mates) {
        Read& read = reads.add(REF, 10, {{'M', 20}}, 30);
        read.flag = 0x1 | 0x40;
        read.tid = 0;
        read.mateTid = mate;
        // The list holds addresses while more reads are added, so the test relies on add never
        // moving earlier reads.
        list.push_back(&read);
    }
    // A close pair at the same start and a distant one of the other end stay.
    Read& close = reads.add(REF, 10, {{'M', 20}}, 30);
    close.flag = 0x1 | 0x40;
    close.tid = close.mateTid = 0;
    close.insertSize = 300;
    Read& second = reads.add(REF, 10, {{'M', 20}}, 30);
    second.flag = 0x1 | 0x80;
    second.tid = 0;
    second.mateTid = 0;
    // Same contig but two million bases apart, so distance alone makes this mate distant; the sign
    // only gives direction.
    second.insertSize = -2000000;
    list.push_back(&close);
    list.push_back(&second);
    // The filter edits the list in place, so the original order is kept to name the survivors.
    const std::vector<Read*> before = list;
    filterDistantMates(list, nullptr);
    EXPECT_EQ(list, (std::vector<Read*>{before[0], before[3], before[4]}));
}

// 2S5M2D10M at 10 aligns 10 to 14, deletes 15 and 16 and resumes at 17. Position 12 prints R; 10
// beside the clip and 14 beside the deletion print N although their bases match, and deleted
// positions print D in place of a base.
TEST(RaviLoci, PileupDumpOfOneRead) {
    HandReads reads;
    Read& read = reads.add(REF, 10, {{'S', 2}, {'M', 5}, {'D', 2}, {'M', 10}}, 30, "q");
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    for (uint32_t locus : {10u, 12u, 14u, 15u, 16u}) dumpPileupForRead(out, REF.data(), 0, 60, read, locus);
    // The stream's buffer and size are only dependable after a flush or close, so this precedes
    // the copy; the buffer then belongs to the caller, who frees it.
    fclose(out);
    const std::string got(text, size);
    free(text);
    EXPECT_EQ(got, std::string("q 60 ") + REF[10] + " 30 N\nq 60 " + REF[12] + " 30 R\nq 60 " + REF[14] +
                       " 30 N\nq 60 D 16 N\nq 60 D 16 N\n");
}

}  // namespace
