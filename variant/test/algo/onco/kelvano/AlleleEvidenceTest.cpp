// The caller core's allele evidence on sites built in memory: the TNInfo of
// hand-made read sets against values worked out by hand (log10 of the
// mixtures, within the log10-add table's error), the high-confidence
// counts of calcAltRefCnt, their independence of the selection on the
// tumor side, and the debug texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "algo/onco/tnregion/TnRegionReads.h"
#include "algo/onco/tnregion/TumorNormalSites.h"
#include "algo/onco/kelvano/AlleleEvidence.h"

namespace {

constexpr int32_t T = TnRegionReads::TUMOR;
constexpr int32_t N = TnRegionReads::NORMAL;
constexpr uint32_t MAIN = CLIP_ALLELE_PASS_OVERLAP;
constexpr uint32_t LOWMQ = CLIP_ALLELE_PASS_OVERLAP_LOWMQ;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// The log10-add table is within 2.5e-5 per sum.
constexpr double LOD_TOLERANCE = 1e-3;

struct EvRead {
    int32_t sample;
    std::vector<double> L;  // REF first
    uint32_t status = MAIN;
    uint8_t mapq = 60;
};

// One site of nAlt one-base ALTs with the given reads.
class EvidenceSite {
public:
    EvidenceSite(int nAlt, const std::vector<EvRead>& evReads, bool withNormal = true) {
        site.siteAlts.assign(size_t(nAlt), Allele{"C", 1, 0});
        for (const EvRead& r : evReads) {
            segments.push_back(store.segmentOf("r" + std::to_string(segments.size()), r.sample, 100, 50, r.mapq));
            status.push_back(r.status);
            site.readLikelihoods.insert(site.readLikelihoods.end(), r.L.begin(), r.L.end());
        }
        reads.segments = &segments;
        reads.clipstatus = &status;
        reads.tumorSampleId = T;
        reads.normalSampleId = withNormal ? N : -1;
    }

    TnRegionReads store;
    std::vector<ReadSegment> segments;
    std::vector<uint32_t> status;
    SiteAlleles site;
    SiteReads reads;
    AlleleEvidenceParam param;
};

struct InfoCase {
    const char* name;
    int nAlt;
    bool bestAllele;
    std::vector<EvRead> reads;
    int bestI, bestJ, count;
    std::vector<int> refCount, altCount;
    std::vector<double> alleleFraction, tlod, nlod, nlodf;
};

const std::vector<double> ALT = {-5, 0}, REF = {0, -5};

const InfoCase INFO_CASES[] = {
    // Without normal reads the background is 0/0 and the normal sums stay 0.
    {"NoNormalReadsGiveZeroNlod",
     1,
     false,
     {{T, ALT}, {T, ALT}, {T, ALT}, {T, REF}},
     0,
     0,
     0,
     {1},
     {3},
     {0.75},
     {14.023141},
     {0},
     {0}},
    // 1/1, 1/2 and 2/2 tie: 1/1 comes first; the tumor background is then
    // ALT 1, so a read carrying it is no ALT 1 evidence.
    {"EqualGenotypesKeepTheFirst",
     2,
     false,
     {{N, {-5, 0, 0}}, {N, {-5, 0, 0}}, {T, {-5, 0, -5}}},
     1,
     1,
     0,
     {0, 1},
     {0, 0},
     {0, 0},
     {0, 0},
     {-9.397949, -9.397949},
     {-8.602095, -8.602095}},
    // A normal 0/2 moves every tumor read's background to the REF/ALT 2 mix;
    // the normal's ALT 2 fraction is the tumor's 0.4, above the floor.
    {"HetNormalMovesTheTumorBackground",
     2,
     false,
     {{N, {0, -5, -5}},
      {N, {0, -5, -5}},
      {N, {0, -5, -5}},
      {N, {-5, -5, 0}},
      {N, {-5, -5, 0}},
      {N, {-5, -5, 0}},
      {T, {-5, -5, 0}},
      {T, {-5, -5, 0}},
      {T, {0, -5, -5}},
      {T, {0, -5, -5}},
      {T, {0, -5, -0.2}}},
     0,
     2,
     0,
     {5, 3},
     {0, 2},
     {0, 0.4},
     {0, -0.192637},
     {0.903077, -13.193846},
     {0.290727, -13.140662}},
    // |bg - L| below 0.1 everywhere: fraction 0, so TLOD is exactly 0.
    {"PairwiseBelowATenthLeavesFractionZero",
     1,
     false,
     {{T, {0, -0.05}}, {T, {-0.09, 0}}},
     0,
     0,
     0,
     {0},
     {0},
     {0},
     {0},
     {0},
     {0}},
    // Mapping quality 0 keeps a normal read out of normalGL only.
    {"NormalMapq0CountsOnlyInNormalGLF",
     1,
     false,
     {{N, {0, -3}, MAIN, 0}},
     0,
     0,
     0,
     {0},
     {0},
     {0},
     {0},
     {0},
     {0.096801}},
    {"NormalMapq60CountsInBoth", 1, false, {{N, {0, -3}}}, 0, 0, 0, {0}, {0}, {0}, {0}, {0.300596}, {0.096801}},
    {"ReadWithoutReadGroupIsNormalSide",
     1,
     false,
     {{-1, {0, -3}}},
     0,
     0,
     0,
     {0},
     {0},
     {0},
     {0},
     {0.300596},
     {0.096801}},
    // Best-allele mode: a lead above 0.2 is informative (the uninformative
    // and the tied read count nowhere); the fraction is of all informative
    // reads; a read without the selection bit takes no part.
    {"BestAlleleCountsInformativeReads",
     2,
     true,
     {{T, {0, -5, -5}},
      {T, {-5, 0, -5}},
      {T, {-5, -5, 0}},
      {T, {0, -0.1, -5}},
      {T, {-5, 0, 0}},
      {T, {-5, 0, -5}, LOWMQ}},
     0,
     0,
     3,
     {0, 0},
     {1, 1},
     {1.0 / 3, 1.0 / 3},
     {8.838842, 8.693597},
     {0, 0},
     {0, 0}},
};

class TNInfoCases : public testing::TestWithParam<InfoCase> {};

TEST_P(TNInfoCases, GenotypeCountsFractionsAndLods) {
    const InfoCase& c = GetParam();
    EvidenceSite s(c.nAlt, c.reads);
    TNInfo info(c.nAlt);
    calcTNInfo(s.site, s.param, s.reads, int(MAIN), info, c.bestAllele, 0);
    EXPECT_EQ(info.bestI, c.bestI);
    EXPECT_EQ(info.bestJ, c.bestJ);
    EXPECT_EQ(info.count, c.count);
    EXPECT_EQ(info.refCount, c.refCount);
    EXPECT_EQ(info.altCount, c.altCount);
    EXPECT_EQ(info.alleleFraction, c.alleleFraction);
    for (size_t k = 0; k < size_t(c.nAlt); ++k) {
        SCOPED_TRACE("ALT " + std::to_string(k + 1));
        EXPECT_NEAR(info.tumorGL[k + 1] - info.tumorGL[0], c.tlod[k], LOD_TOLERANCE);
        EXPECT_NEAR(info.normalGL[0] - info.normalGL[k + 1], c.nlod[k], LOD_TOLERANCE);
        EXPECT_NEAR(info.normalGLF[0] - info.normalGLF[k + 1], c.nlodf[k], LOD_TOLERANCE);
        // Exact zeros where the sums take nothing or a fraction of 0.
        if (c.tlod[k] == 0) {
            EXPECT_EQ(info.tumorGL[k + 1], info.tumorGL[0]);
        }
        if (c.nlod[k] == 0) {
            EXPECT_EQ(info.normalGL[k + 1], info.normalGL[0]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TNInfoCases, testing::ValuesIn(INFO_CASES),
                         [](const testing::TestParamInfo<InfoCase>& info) { return std::string(info.param.name); });

TEST(TNInfo, ResetGivesTheValuesOfANewOne) {
    EvidenceSite s(2, {{N, {-5, 0, 0}}, {T, {-5, 0, -5}}});
    TNInfo info(2);
    calcTNInfo(s.site, s.param, s.reads, int(MAIN), info, true, 0);
    ASSERT_EQ(info.bestI, 1);
    info.reset(3);
    const TNInfo fresh(3);
    EXPECT_EQ(info.bestI, -1);
    EXPECT_EQ(info.bestJ, -1);
    EXPECT_EQ(info.count, 0);
    EXPECT_EQ(info.alleleFraction, fresh.alleleFraction);
    EXPECT_EQ(info.refCount, std::vector<int>(3, 0));
    EXPECT_EQ(info.altCount, std::vector<int>(3, 0));
    EXPECT_EQ(info.tumorGL, std::vector<double>(4, 0.0));
    EXPECT_EQ(info.normalGL, std::vector<double>(4, 0.0));
    EXPECT_EQ(info.normalGLF, std::vector<double>(4, 0.0));
}

TEST(TNInfo, DebugTexts) {
    EvidenceSite s(1, {{T, ALT}, {T, REF}});
    TNInfo info(1);
    testing::internal::CaptureStderr();
    calcTNInfo(s.site, s.param, s.reads, int(MAIN), info, false, 0x100);
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text,
              "besti=0 bestj=0 bestL=0.000000\n"
              "Calculated allelic fraction :\t0.500000\n"
              "Calculated tumorGLs :\t-5.000000\t-0.602051\n"
              "Calculated normalGLs :\t0.000000\t0.000000\n"
              "Calculated normalGLFs :\t0.000000\t0.000000\n");
    info.reset(1);
    testing::internal::CaptureStderr();
    calcTNInfo(s.site, s.param, s.reads, int(MAIN), info, false, 0xff);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

struct CountCase {
    const char* name;
    int nAlt;
    int altIndex;
    bool bestAllele;
    bool withNormal;
    std::vector<EvRead> reads;
    AltRefCounts expected;
};

const CountCase COUNT_CASES[] = {
    // Every tumor row NaN: no signal, the threshold is 0.1 (the normal read
    // 0.15 apart reaches it) and the tumor counts are 0.
    {"AllTumorNaNGivesTheMinimumThreshold",
     1,
     0,
     false,
     true,
     {{T, {NaN, NaN}}, {T, {NaN, NaN}}, {N, {0, -0.15}}},
     {0, 0, 0, 1, 0, 1, 0, 1, 1}},
    // Signals 4, 4 and 0.5: t = 0.5 x 17/6. Tumor reads at or above it count
    // whatever their selection; the normal reads need the selection.
    {"PairwiseCountsAgainstTheMeanSignal",
     1,
     0,
     false,
     true,
     {{T, {-4, 0}},
      {T, {-4, 0}, LOWMQ},
      {T, {-0.5, 0}},
      {T, {0, -3}, 0},
      {T, {0, -0.05}},
      {N, {0, -0.5}},
      {N, {-2, 0}},
      {N, {-3, 0}, LOWMQ},
      {-1, {0, -2}}},
     {2, 1, 1, 2, 1, 1, 3, 3, 2}},
    // Column 2: signals 5 and 4 (the 0.15 lead is no signal), t = 2.25; a
    // read of the other ALT adds to the depths only.
    {"BestAlleleCountsByTheReadsBestAllele",
     2,
     1,
     true,
     true,
     {{T, {-5, -5, 0}},
      {T, {-5, -4, 0}},
      {T, {0, -5, -5}},
      {T, {-5, 0, -5}},
      {T, {-0.15, -5, 0}},
      {N, {-5, -5, -1}},
      {N, {0, -1, -5}},
      {N, {-5, 0, -5}}},
     {2, 1, 1, 1, 1, 0, 4, 3, 2}},
    // Tumor-only: no normal counts, even for reads off the tumor sample.
    {"NoNormalSampleCountsNoNormal",
     1,
     0,
     false,
     false,
     {{T, {-4, 0}}, {N, {-2, 0}}, {-1, {0, -2}}},
     {1, 0, 0, 0, 0, 0, 1, 0, 0}},
};

class AltRefCountCases : public testing::TestWithParam<CountCase> {};

TEST_P(AltRefCountCases, HighConfidenceCounts) {
    const CountCase& c = GetParam();
    EvidenceSite s(c.nAlt, c.reads, c.withNormal);
    AltRefCounts counts;
    counts.fill(7);
    calcAltRefCnt(s.site, s.param, s.reads, int(MAIN), c.altIndex, counts, 0, c.bestAllele);
    EXPECT_EQ(counts, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, AltRefCountCases, testing::ValuesIn(COUNT_CASES),
                         [](const testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

// Kept as it is: the tumor counts ignore the selection, only the normal
// counts follow it.
TEST(AltRefCounts, TumorCountsDoNotDependOnTheSelection) {
    for (const bool bestAllele : {false, true}) {
        SCOPED_TRACE(bestAllele ? "best allele" : "pairwise");
        EvidenceSite s(1, {{T, {-4, 0}, MAIN},
                           {T, {-3, 0}, LOWMQ},
                           {T, {0, -4}, 0},
                           {N, {-2, 0}, MAIN},
                           {N, {0, -2}, LOWMQ},
                           {N, {0, -3}, LOWMQ}});
        AltRefCounts main, lowmq;
        calcAltRefCnt(s.site, s.param, s.reads, int(MAIN), 0, main, 0, bestAllele);
        calcAltRefCnt(s.site, s.param, s.reads, int(LOWMQ), 0, lowmq, 0, bestAllele);
        for (int e : {TUMOR_HC_ALT, TUMOR_HC_REF, TUMOR_HC_DEPTH}) EXPECT_EQ(main[size_t(e)], lowmq[size_t(e)]);
        EXPECT_EQ(main[TUMOR_HC_ALT], 2);
        EXPECT_EQ(main[TUMOR_HC_REF], 1);
        EXPECT_EQ(main[NORMAL_ALT], 1);
        EXPECT_EQ(main[NORMAL_REF], 0);
        EXPECT_EQ(lowmq[NORMAL_ALT], 0);
        EXPECT_EQ(lowmq[NORMAL_REF], 2);
    }
}

TEST(AltRefCounts, DebugTexts) {
    EvidenceSite s(1, {{T, {-4, 0}}, {T, {0, -4}}, {N, {-2, 0}}, {N, {0, -1}}});
    AltRefCounts counts;
    testing::internal::CaptureStderr();
    calcAltRefCnt(s.site, s.param, s.reads, int(MAIN), 0, counts, 0x100, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "call_alt_idx = 0 sig_thresh = 2.000000\n"
              "tumorAlt r0\t101\t50\t50M\tT\n"
              "\t-4.000000\t0.000000\n"
              "high confidence tumor alt cnt = 1, depth = 2\n"
              "normalAlt r2\t101\t50\t50M\tN\n"
              "\t-2.000000\t0.000000\n"
              "high confidence normal alt cnt = 1, depth = 1\n");
}

}  // namespace
