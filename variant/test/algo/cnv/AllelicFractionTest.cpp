// The allelic-fraction model: the site likelihood's symmetries and
// estimates, the grouping of sites by contig, the segment fits, and the SNP
// segmentation of sites with a planted change of the minor-allele fraction.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algo/cnv/segment/Segments.h"
#include "algo/cnv/tncnv/AllelicFraction.h"

namespace {

// Swapping f for 1 - f must leave the likelihood unchanged at each bias tried. At f = 0.5 this
// compares a value with itself, so the other three fractions carry the check.
TEST(SiteLogLikelihood, IsSymmetric) {
    for (const auto& [alt, ref] : std::vector<std::pair<int, int>>{{0, 20}, {7, 13}, {30, 30}, {55, 12}}) {
        for (double f : {0.05, 0.2, 0.37, 0.5}) {
            for (double bias : {0.7, 1.0, 1.4})
                EXPECT_NEAR(siteLogLikelihood(alt, ref, bias, f), siteLogLikelihood(alt, ref, bias, 1 - f), 1e-9)
                    << alt << " " << ref << " " << f << " " << bias;
            // Swapping the counts along with f is tested only at a bias of 1.0, as a bias acts on
            // the reference side and the alleles are then not interchangeable.
            EXPECT_NEAR(siteLogLikelihood(alt, ref, 1.0, f), siteLogLikelihood(ref, alt, 1.0, 1 - f), 1e-9);
            // The pair {0, 20} matters most here: a zero count must not turn into the log of zero.
            EXPECT_TRUE(std::isfinite(siteLogLikelihood(alt, ref, 1.0, f)));
        }
    }
}

// Fills the caller's model and returns that same object. The sites are grouped before the
// estimates are made, and snpSegmentation is called on a model prepared this way.
AllelicFraction& loaded(AllelicFraction& model, const std::vector<HetPileup>& sites) {
    model.inputSites = sites;
    model.groupSitesByContig();
    model.initSiteEstimates();
    return model;
}

TEST(AllelicFraction, SiteEstimates) {
    AllelicFraction model;
    // The last two fields are the reference and alternate counts. The alternate shares are 0, 0.5,
    // 0.3 and 0.7, and the last folds to 0.3 because the reference is then the minor allele.
    loaded(model, {{"chr1", 10, 40, 0}, {"chr1", 20, 25, 25}, {"chr1", 30, 70, 30}, {"chr1", 40, 30, 70}});
    ASSERT_EQ(model.siteFractions.size(), 4u);
    EXPECT_LT(model.siteFractions[0], 0.01);
    EXPECT_NEAR(model.siteFractions[1], 0.5, 0.01);
    EXPECT_NEAR(model.siteFractions[2], 0.3, 0.01);
    EXPECT_NEAR(model.siteFractions[3], 0.3, 0.01);
    // A reference bias above 1 takes the reference reads for fewer copies.
    EXPECT_GT(model.siteMinorFractions(1.5)[2], 0.3 + 0.02);
}

TEST(AllelicFraction, GroupsSitesByContigName) {
    AllelicFraction model;
    // Within chr2 the input order 5, 9, 3 is kept, so grouping orders contigs but not positions.
    loaded(model, {{"chr2", 5, 1, 2}, {"chr2", 9, 3, 4}, {"chr10", 1, 5, 6}, {"chr2", 3, 7, 8}});
    const std::vector<HetPileup> expected = {
        {"chr10", 1, 5, 6}, {"chr2", 5, 1, 2}, {"chr2", 9, 3, 4}, {"chr2", 3, 7, 8}};
    EXPECT_EQ(model.sites, expected);
    // One entry per run of equal contigs, so chr2 is listed twice, while contigsSorted holds it
    // once and puts chr10 first in string order.
    EXPECT_EQ(model.contigsSeen, (std::vector<std::string>{"chr2", "chr10", "chr2"}));
    EXPECT_EQ(model.contigsSorted, (std::vector<std::string>{"chr10", "chr2"}));
    ASSERT_EQ(model.siteIntervals.size(), 4u);
    EXPECT_STREQ(model.siteIntervals[0]->contig, "chr10");
    EXPECT_EQ(model.siteIntervals[1]->name, "chr2_5");
    EXPECT_EQ(model.siteIntervals[1]->end, 6u);
}

// 60 sites at a minor fraction of 0.5, then 60 at 0.3, on one contig, with
// depth 100 and a fixed spread of the counts.
std::vector<HetPileup> plantedSites() {
    std::vector<HetPileup> sites;
    // The ten offsets add up to 0, so each block of ten sites averages exactly 50 or 30.
    const int spread[] = {-3, 2, 0, 4, -1, -4, 1, 3, -2, 0};
    for (int i = 0; i < 120; ++i) {
        const int minor = (i < 60 ? 50 : 30) + spread[i % 10];
        // The reference has the minor count at every third site, so the fit must fold the two
        // alleles together. Site 1 gets 48 reference and 52 alternate reads.
        const bool altMinor = (i % 3) != 0;
        sites.push_back({"chr1", uint32_t(1000 * i), altMinor ? 100 - minor : minor, altMinor ? minor : 100 - minor});
    }
    return sites;
}

TEST(AllelicFraction, SegmentsAPlantedChangeAndFitsIt) {
    AllelicFraction model;
    loaded(model, plantedSites());
    // An argument of 1 yields segments but no fit, which the next two checks pin down.
    model.snpSegmentation(1);
    EXPECT_TRUE(model.segmentFractions.empty());
    EXPECT_EQ(model.globalFitPasses(), 0);
    ASSERT_NE(model.snpSegments(), nullptr);
    const auto& segments = model.snpSegments()->segments;
    ASSERT_GE(segments.size(), 2u);
    ASSERT_LE(segments.size(), 4u);
    bool found = false;
    // Ends count sites, not bases, so the change lies at 60. The last segment is left out because
    // its end is no breakpoint.
    for (size_t k = 0; k + 1 < segments.size(); ++k) found |= std::abs(segments[k]->end - 60) <= 3;
    EXPECT_TRUE(found);

    model.snpSegmentation(25);
    EXPECT_GE(model.globalFitPasses(), 2);
    EXPECT_NEAR(model.meanBias, 1.0, 0.1);
    ASSERT_EQ(model.segmentFractions.size(), model.snpSegments()->segments.size());
    const auto& fitted = model.snpSegments()->segments;
    for (size_t k = 0; k < fitted.size(); ++k) {
        // Segments lying almost wholly on one side of the change are checked, and one such as [30,
        // 90) is skipped. Three misplaced sites are harmless: [0, 63) averages about 0.49, within
        // the 0.04 allowed.
        const double planted = fitted[k]->end <= 63 ? 0.5 : 0.3;
        if (fitted[k]->start >= 57 || fitted[k]->end <= 63) {
            EXPECT_NEAR(model.segmentFractions[k], planted, 0.04) << k;
        }
    }
}

TEST(AllelicFraction, SegmentLikelihoodPeaksAtTheFraction) {
    AllelicFraction model;
    std::vector<HetPileup> sites;
    // The minor allele alternates, so the plain alternate share averages 0.5 although each site
    // has a minor fraction of 0.3.
    for (int i = 0; i < 30; ++i) sites.push_back({"chr1", uint32_t(i), i % 2 ? 70 : 30, i % 2 ? 30 : 70});
    loaded(model, sites);
    model.snpSegmentation(1);
    ASSERT_EQ(model.snpSegments()->segments.size(), 1u);
    model.initialMinorFractions();
    ASSERT_EQ(model.segmentFractions.size(), 1u);
    EXPECT_NEAR(model.segmentFractions[0], 0.3, 0.02);
    // Only the last argument differs between the three calls, with 0.2 and 0.45 on either side of
    // the peak.
    const double atFraction = model.segmentLogLikelihood(0, 1.0, 0.1, 0.01, 0.3);
    EXPECT_GT(atFraction, model.segmentLogLikelihood(0, 1.0, 0.1, 0.01, 0.2));
    EXPECT_GT(atFraction, model.segmentLogLikelihood(0, 1.0, 0.1, 0.01, 0.45));
    EXPECT_NEAR(model.fitMinorFractions()[0], 0.3, 0.01);
    // With a single segment the total must equal that segment's likelihood at its stored fraction.
    EXPECT_DOUBLE_EQ(model.totalLogLikelihood(1.0, 0.1, 0.01),
                     model.segmentLogLikelihood(0, 1.0, 0.1, 0.01, model.segmentFractions[0]));
}

TEST(AllelicFraction, BreakpointCyclesStopThePasses) {
    std::vector<std::vector<int32_t>> history;
    EXPECT_FALSE(repeatsEarlierPass(history, {10, 40}));
    EXPECT_FALSE(repeatsEarlierPass(history, {10, 41}));
    EXPECT_TRUE(repeatsEarlierPass(history, {10, 40}));  // period 2
    EXPECT_FALSE(repeatsEarlierPass(history, {10}));
    EXPECT_TRUE(repeatsEarlierPass(history, {10}));  // period 1
    EXPECT_FALSE(repeatsEarlierPass(history, {}));
    EXPECT_TRUE(repeatsEarlierPass(history, {}));
    // Seven calls leave four entries, as a repeated list is not stored again. An empty list counts
    // as a list like any other.
    EXPECT_EQ(history.size(), 4u);
}

}  // namespace
