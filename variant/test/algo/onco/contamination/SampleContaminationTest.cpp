// The contamination estimate's passes and fits on hand-made record lists:
// one table of cases, each a genotype source, a count source and the
// contamination and error the estimate must leave.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algo/onco/contamination/model/SampleContamination.h"
#include "base/math/BrentOptimizer.h"

namespace {

ContaminationPileupRecord site(uint32_t position, int ref, int alt, int other, double af) {
    ContaminationPileupRecord r;
    r.contig = "c1";
    r.position = position;
    r.refCount = ref;
    r.altCount = alt;
    r.otherAltCount = other;
    r.depth = ref + alt + other;
    r.alleleFrequency = af;
    return r;
}

// A genotype source whose records form one segment of the given fraction.
SampleContamination oneSegment(const std::vector<ContaminationPileupRecord>& records, double fraction, double working) {
    SampleContamination g(records);
    g.segments = {records};
    g.minorAlleleFractions = {fraction};
    g.contamination = working;
    return g;
}

struct EstimateCase {
    const char* name;
    std::vector<ContaminationPileupRecord> genotypes;  // empty: the count source's records, no segment
    std::vector<ContaminationPileupRecord> counts;
    double fraction;  // the genotype source's one segment
    double working;   // its working contamination
    double contamination;
    double error;
};

std::vector<ContaminationPileupRecord> many(int count, int ref, int alt, int other, double af, uint32_t from = 0) {
    std::vector<ContaminationPileupRecord> list;
    for (int i = 0; i < count; ++i) list.push_back(site(from + 10 * i, ref, alt, other, af));
    return list;
}

std::vector<ContaminationPileupRecord> joined(std::vector<ContaminationPileupRecord> a,
                                              const std::vector<ContaminationPileupRecord>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const double HOM_REF_F = 0.02;
const double HOM_REF_ERROR = std::sqrt(50 * (100 * 0.02) * (100 * 0.02 + 0.98)) / 5000;
const double LOW_AF_ERROR = std::sqrt(20 * (50 * 0.02) * (50 * 0.02 + 0.98)) / 1000;

const EstimateCase ESTIMATE_CASES[] = {
    // Hom-ref sites in a segment of fraction 0.21 are first chosen at the
    // sixth threshold, 0.20000000000000007, still a hom-ref pass: the
    // count source's extra low-fraction records (alt 0.1) stay out.
    {"HomRefBandAtTheSixthThreshold", many(50, 198, 2, 0, 0.5),
     joined(many(50, 198, 2, 0, 0.5), many(5, 180, 20, 0, 0.5, 1000)), 0.21, 0.02, HOM_REF_F, HOM_REF_ERROR},
    // No segment: the low-fraction passes alone; the 90 % quantile (0.01)
    // is raised to 0.1, so the 0.12 records stay out, and the last pass's
    // unaccepted estimate is kept.
    {"LowFractionPassesAlone",
     {},
     joined(many(20, 99, 1, 0, 0.5), many(2, 88, 12, 0, 0.5, 1000)),
     0,
     0,
     0.02,
     LOW_AF_ERROR},
    // Other-allele reads give H = 25 above C = 0: f = 0 with error 0,
    // accepted at the first pass.
    {"ErrorsAboveCountsGiveZero", many(5, 0, 90, 10, 0.05), many(5, 0, 90, 10, 0.05), 0.5, 0, 0, 0},
    // Population frequency 0 at every site: no pass expects a contaminating
    // read, so each is skipped like a pass without sites.
    {"NoContaminatingAlleleExpected", many(5, 100, 0, 0, 0), many(5, 100, 0, 0, 0), 0.5, 0.01, 0, 1.0},
    {"EmptyCountSource", many(5, 3, 97, 0, 0.05), {}, 0.5, 0.01, 0.01, 1.0},
};

class Estimate : public testing::TestWithParam<EstimateCase> {};

TEST_P(Estimate, LeavesTheExpectedFractionAndError) {
    const EstimateCase& c = GetParam();
    SampleContamination counts(c.counts);
    if (c.genotypes.empty()) {
        counts.estimate(counts);
        EXPECT_NEAR(counts.contamination, c.contamination, 1e-12);
        EXPECT_NEAR(counts.error, c.error, 1e-12);
        return;
    }
    SampleContamination g = oneSegment(c.genotypes, c.fraction, c.working);
    g.estimate(counts);
    EXPECT_NEAR(g.contamination, c.contamination, 1e-12);
    EXPECT_NEAR(g.error, c.error, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Passes, Estimate, testing::ValuesIn(ESTIMATE_CASES),
                         [](const testing::TestParamInfo<EstimateCase>& info) { return std::string(info.param.name); });

TEST(EstimatePass, WorkedHomAltSites) {
    // Five hom-alt sites of depth 100, p = 0.05, three ref reads each, no
    // other-allele reads: T = 500, C = 15, H = 0, U = 475.
    const SampleContamination s(many(5, 3, 97, 0, 0.05));
    const SampleContamination::PassEstimate pass = SampleContamination::estimatePass({0, 1, 2, 3, 4}, true, s);
    EXPECT_DOUBLE_EQ(pass.contamination, 15.0 / 475);
    const double f = 15.0 / 475;
    EXPECT_DOUBLE_EQ(pass.error, std::sqrt(5 * (95 * f) * (5 * f + 1 - f)) / 475);
}

// Acceptance is strict: an error of exactly 0.2 f + 0.001 goes on to the
// next pass; f = 0 with error 0 stops at once.
TEST(EstimatePass, AcceptanceIsStrict) {
    const double f = 0.05, bound = 0.2 * f + 0.001;
    EXPECT_FALSE(SampleContamination::accepts(f, bound));
    EXPECT_TRUE(SampleContamination::accepts(f, std::nextafter(bound, 0.0)));
    EXPECT_TRUE(SampleContamination::accepts(0, 0));
    EXPECT_FALSE(SampleContamination::accepts(0, 0.001));
}

TEST(EstimateInputs, EmptyListsKeepTheInitialValues) {
    SampleContamination empty({});
    empty.fit();
    empty.estimate(empty);
    EXPECT_EQ(empty.contamination, 0);
    EXPECT_EQ(empty.error, 1.0);
    EXPECT_TRUE(empty.segments.empty());
    SampleContamination tumor(many(5, 3, 97, 0, 0.05));
    empty.estimate(tumor);
    EXPECT_EQ(empty.contamination, 0);
    EXPECT_EQ(empty.error, 1.0);
}

// With no segment every search scores 0: the tie goes to the last search
// (start 0.2), not to the first point 0.02.
TEST(FitContamination, TiesGoToTheLaterSearch) {
    SampleContamination s(many(3, 99, 1, 0, 0.5));
    const BrentOptimizer brent(20, 1e-4, 1e-4);
    const double last = brent.optimize([](double) { return 0.0; }, false, 0, 0.5, 0.2).first;
    EXPECT_NE(last, 0.02);
    EXPECT_EQ(s.fitContamination(), last);
}

// The segment threshold steps down by repeated subtraction: the sixth
// value, 0.20000000000000007, is not passed by 0.20000000000000004, so the
// count reaches more than a quarter only at 0.16000000000000006, which also
// admits the 0.18 segment, the only one with contaminant alt reads on hom-ref sites.
TEST(FitContamination, ThresholdStepsByRepeatedSubtraction) {
    SampleContamination s(many(3, 0, 100, 0, 0.5));
    const double justAbove = 0.20000000000000004;
    s.minorAlleleFractions = {0.45, justAbove, justAbove, justAbove, 0.18};
    for (int k = 0; k < 4; ++k) s.segments.push_back(many(5, 0, 100, 0, 0.5, 1000 * k));
    s.segments.push_back(many(50, 95, 5, 0, 0.5, 9000));
    EXPECT_GT(s.fitContamination(), 0.03);
    s.minorAlleleFractions.back() = 0.15;
    EXPECT_LT(s.fitContamination(), 0.01);
}

// The multi-start fit finds a planted contamination on a het segment plus
// hom-alt sites carrying contaminant ref reads.
TEST(FitContamination, RecoversAPlantedFraction) {
    std::vector<ContaminationPileupRecord> records = joined(many(200, 50, 50, 0, 0.5), many(200, 5, 95, 0, 0.5, 5000));
    SampleContamination s(records);
    s.segments = {records};
    s.minorAlleleFractions = {0.5};
    const double c = s.fitContamination();
    EXPECT_GT(c, 0.05);
    EXPECT_LT(c, 0.15);
    EXPECT_NEAR(s.fitMinorAlleleFraction(many(200, 70, 30, 0, 0.5)), 0.3, 0.02);
}

}  // namespace
