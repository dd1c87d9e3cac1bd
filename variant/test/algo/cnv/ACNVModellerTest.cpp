// The modellers' building blocks: the posterior summary (mode, interval,
// deciles and its errors), the slice sampler against a standard normal,
// the similar-segment merge and the output files' opening failure.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "algo/TextOutputFile.h"
#include "algo/cnv/segment/Segments.h"
#include "algo/cnv/tncnv/ACNVModeller.h"
#include "algo/cnv/tncnv/AllelicFraction.h"
#include "base/Exception.h"
#include "base/math/SpecialFunctions.h"
#include "support/TestSupport.h"

namespace {

constexpr double UNKNOWN = std::numeric_limits<double>::quiet_NaN();

TEST(SummarizePosterior, IdenticalSamplesGiveTheirMean) {
    const PosteriorSummary s = summarizePosterior(std::vector<double>(40, 0.3), 0.05);
    EXPECT_DOUBLE_EQ(s.mode, 0.3);
    EXPECT_DOUBLE_EQ(s.lo, 0.3);
    EXPECT_DOUBLE_EQ(s.hi, 0.3);
    for (double d : s.deciles) EXPECT_DOUBLE_EQ(d, 0.3);
}

TEST(SummarizePosterior, NarrowestIntervalOfNinetyFiveStepsAndDeciles) {
    // Spacing grows with k, so the narrowest window of 95 steps starts at
    // the smallest sample; the input order must not matter.
    std::vector<double> samples;
    for (int k = 99; k >= 0; --k) samples.push_back(k * k / 100.0);
    const PosteriorSummary s = summarizePosterior(samples, 0.05);
    EXPECT_DOUBLE_EQ(s.lo, 0.0);
    EXPECT_DOUBLE_EQ(s.hi, 95 * 95 / 100.0);
    // The 10th percentile sits at position 10.1 of 100 (1-based).
    EXPECT_NEAR(s.deciles[0], 0.81 + 0.1 * (1.0 - 0.81), 1e-12);
    // Reversed spacing: the window ends at the largest sample.
    for (double& v : samples) v = -v;
    const PosteriorSummary r = summarizePosterior(samples, 0.05);
    EXPECT_DOUBLE_EQ(r.lo, -95 * 95 / 100.0);
    EXPECT_DOUBLE_EQ(r.hi, 0.0);
}

TEST(SummarizePosterior, KernelModeOfASkewedSample) {
    // Normal quantiles with a long right tail added: the mode stays at the
    // bulk's centre while the mean moves right.
    std::vector<double> samples;
    for (int k = 0; k < 400; ++k) samples.push_back(normalQuantile((k + 0.5) / 400));
    for (int k = 0; k < 100; ++k) samples.push_back(3 + k * 0.1);
    const PosteriorSummary s = summarizePosterior(samples, 0.05);
    EXPECT_NEAR(s.mode, 0.0, 0.1);
}

TEST(SummarizePosterior, NotANumberSamplesGiveNotANumberInterval) {
    const PosteriorSummary s = summarizePosterior(std::vector<double>(5, UNKNOWN), 0.05);
    EXPECT_TRUE(std::isnan(s.mode) && std::isnan(s.lo) && std::isnan(s.hi));
}

TEST(SummarizePosterior, Errors) {
    EXPECT_THROW_MSG(summarizePosterior({}, 0.05), InvalidArgument, "Cannot get posterior for zero-length dataset.");
    for (double alpha : {0.0, 1.0, -0.5, UNKNOWN})
        EXPECT_THROW_MSG(summarizePosterior({1.0, 2.0}, alpha), InvalidArgument, "Alpha should be within 0 and 1.");
}

TEST(SliceSample, StandardNormalMoments) {
    uint64_t state = 0x5DEECE647ull;
    const auto density = [](double x) { return -0.5 * x * x; };
    double x = 3.0, sum = 0, squares = 0;
    const int draws = 5000;
    for (int i = 0; i < draws; ++i) {
        x = sliceSample(state, density, -20, 20, x, 0.5);
        sum += x;
        squares += x * x;
    }
    const double mean = sum / draws;
    const double sd = std::sqrt((squares - draws * mean * mean) / (draws - 1));
    EXPECT_NEAR(mean, 0.0, 0.05);
    EXPECT_NEAR(sd, 1.0, 0.05);
}

TEST(SliceSample, StaysInsideTheBounds) {
    uint64_t state = 1;
    double x = 0.5;
    for (int i = 0; i < 2000; ++i) {
        // All the mass near the upper bound, a wide start width.
        x = sliceSample(
            state, [](double v) { return 50 * v; }, 0, 1, x, 5);
        ASSERT_GE(x, 1e-10);
        ASSERT_LE(x, 1 - 1e-10);
    }
}

// Joint segments over consecutive runs of `values` (one run per count) of
// one contig, owned by `owner`.
std::vector<AcnvSegment> segmentsOver(Segments& owner, const std::vector<double>& values,
                                      const std::vector<int32_t>& counts) {
    owner.values = values;
    std::vector<AcnvSegment> segments;
    int32_t first = 0;
    for (int32_t count : counts) {
        AcnvSegment segment("chr1", uint32_t(first) * 100, uint32_t(first + count) * 100, nullptr, nullptr);
        segment.targetOwner = &owner;
        segment.targetCount = count;
        segment.targetFirst = count ? first : -1;
        segment.targetLast = count ? first + count : -1;
        segments.push_back(segment);
        first += count;
    }
    return segments;
}

TEST(CopyRatioModeller, InitialVarianceLeavesOutSegmentsOfOneTarget) {
    struct Case {
        std::vector<double> values;
        std::vector<int32_t> counts;
        double variance;
    };
    const Case cases[] = {
        {{1, 2, 3, 10}, {3, 1}, 1.0},                // the one-target segment is left out
        {{1, 2, 3, 5, 7}, {3, 2}, (1.0 + 2.0) / 2},  // the average of the segments'
        {{1, 3}, {1, 1}, 2.0},                       // none left: all values' sample variance
        {{4}, {1}, 1.0},                             // fewer than two targets
    };
    for (const Case& c : cases) {
        Segments owner({}, nullptr);
        CopyRatioModeller model;
        model.initialize(segmentsOver(owner, c.values, c.counts));
        EXPECT_DOUBLE_EQ(model.initialVariance, c.variance) << c.values.size() << " values";
        EXPECT_EQ(model.targetTotal, int(c.values.size()));
    }
}

TEST(CopyRatioModeller, ChainRecoversTheMeansAndFlagsTheOutlier) {
    // Two levels 0 and 1 with standard deviation 0.1 (normal quantiles), an
    // outlier at 4 in the first, and a segment without targets.
    std::vector<double> values;
    for (int level = 0; level < 2; ++level)
        for (int k = 0; k < 40; ++k) values.push_back(level + 0.1 * normalQuantile((k + 0.5) / 40));
    values[7] = 4.0;
    Segments owner({}, nullptr);
    CopyRatioModeller model;
    model.initialize(segmentsOver(owner, values, {40, 40, 0}));
    uint64_t state = 0x5DEECE647ull;
    model.sample(state, 300, 100);
    ASSERT_EQ(model.meansSamples.size(), 200u);
    for (size_t j = 0; j < 2; ++j) {
        std::vector<double> chain;
        for (const std::vector<double>& sample : model.meansSamples) chain.push_back(sample[j]);
        EXPECT_NEAR(summarizePosterior(chain, 0.05).mode, double(j), 0.05) << "segment " << j;
    }
    EXPECT_TRUE(std::isnan(model.meansSamples.back()[2]));
    EXPECT_NEAR(summarizePosterior(model.varianceSamples, 0.05).mode, 0.01, 0.005);
    int flagged = 0;
    for (const auto& flags : model.outlierFlagSamples) flagged += flags[0][7];
    EXPECT_GT(flagged, 190);
}

TEST(AllelicFractionModeller, ChainRecoversTheSegmentFractions) {
    // Two stretches of 40 sites at depth 60, minor-allele fractions 0.5 and
    // 0.2 (the minor allele on either side), and a joint segment without sites.
    AllelicFraction model;
    for (uint32_t i = 0; i < 80; ++i) {
        const int32_t minor = i < 40 ? 28 + int32_t(i % 5) : 10 + int32_t(i % 5);
        const bool altMinor = i % 2 == 0;
        model.inputSites.push_back({"chr1", 1000 * i, altMinor ? 60 - minor : minor, altMinor ? minor : 60 - minor});
    }
    model.groupSitesByContig();
    model.initSiteEstimates();
    std::vector<CnvTarget*> probes;
    for (const auto& probe : model.siteIntervals) probes.push_back(probe.get());
    const std::vector<double> signal(probes.size(), 0.5);
    model.segmentation = std::make_unique<Segments>(probes, signal.data());
    const CnvSegment all("chr1", 0, 80, model.segmentation.get(), nullptr);
    const std::vector<AcnvSegment> joint = {AcnvSegment("chr1", 0, 40000, nullptr, &all),
                                            AcnvSegment("chr1", 40000, 80000, nullptr, &all),
                                            AcnvSegment("chr1", 80000, 90000, nullptr, &all)};
    ASSERT_EQ(joint[0].siteCount, 40);
    ASSERT_EQ(joint[2].siteCount, 0);
    model.segmentation->replaceSegments(joint);
    AllelicFractionModeller fractions;
    fractions.initialize(joint, &model);
    uint64_t state = 0x5DEECE647ull;
    fractions.sample(state, 200, 100);
    ASSERT_EQ(fractions.minorFractionSamples.size(), 100u);
    const double expected[] = {0.5, 0.2};
    for (size_t j = 0; j < 2; ++j) {
        std::vector<double> chain;
        for (const std::vector<double>& sample : fractions.minorFractionSamples) chain.push_back(sample[j]);
        EXPECT_NEAR(summarizePosterior(chain, 0.05).mode, expected[j], 0.05) << "segment " << j;
    }
    EXPECT_TRUE(std::isnan(fractions.minorFractionSamples.back()[2]));
    EXPECT_NEAR(summarizePosterior(fractions.meanBiasSamples, 0.05).mode, 1.0, 0.1);
    EXPECT_GT(fractions.cost.evaluations, 0u);
}

PosteriorSummary summary(double mode, double lo, double hi) {
    PosteriorSummary s;
    s.mode = mode;
    s.lo = lo;
    s.hi = hi;
    return s;
}

TEST(MergeSimilarSegments, OverlappingNeighboursOfOneContigCombine) {
    AllelicFraction model;
    ACNVModeller modeller(
        {AcnvSegment("chr1", 0, 100, nullptr, nullptr), AcnvSegment("chr1", 100, 200, nullptr, nullptr),
         AcnvSegment("chr1", 200, 300, nullptr, nullptr), AcnvSegment("chr2", 0, 100, nullptr, nullptr)},
        &model, 100, 50, 200, 100);
    // 0 and 1 overlap in both models; 2 is far in copy ratio; 3 is on
    // another contig although its fraction is unknown.
    modeller.copyRatioSummaries = {summary(0.0, -0.1, 0.1), summary(0.1, 0.0, 0.2), summary(1.0, 0.9, 1.1),
                                   summary(1.0, 0.9, 1.1)};
    modeller.alleleFractionSummaries = {summary(0.4, 0.35, 0.45), summary(UNKNOWN, UNKNOWN, UNKNOWN),
                                        summary(0.4, 0.35, 0.45), summary(UNKNOWN, 0, 0)};
    modeller.mergeSimilarSegments(2.0, 2.0);
    ASSERT_EQ(modeller.segments.size(), 3u);
    EXPECT_EQ(modeller.segments[0].start, 0u);
    EXPECT_EQ(modeller.segments[0].end, 200u);
    // Equal half-widths 0.1: the mean of the modes, sd sqrt(0.005).
    EXPECT_NEAR(modeller.copyRatioSummaries[0].mode, 0.05, 1e-12);
    EXPECT_NEAR(modeller.copyRatioSummaries[0].hi - modeller.copyRatioSummaries[0].mode, std::sqrt(0.005), 1e-12);
    // The unknown fraction takes the known one whole.
    EXPECT_DOUBLE_EQ(modeller.alleleFractionSummaries[0].mode, 0.4);
    EXPECT_DOUBLE_EQ(modeller.alleleFractionSummaries[0].lo, 0.35);
    EXPECT_EQ(modeller.segments[2].contig, "chr2");
}

TEST(WriteResults, AnUnopenableFileIsNamed) {
    testkit::TempDir dir;
    AllelicFraction model;
    ACNVModeller modeller({}, &model, 100, 50, 200, 100);
    const std::string prefix = dir.file("no/such/out");
    EXPECT_THROW_MSG(modeller.writeResults(prefix, "tumor"), RuntimeError, "Failed to open file " + prefix + ".seg");
}

}  // namespace
