// The genotype-quality, inbreeding, MQ0 and entropy annotators on hand-built
// sites, and the exact test of excess heterozygosity.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "AnnotatorTestSite.h"
#include "algo/vcall/annotator/SiteStatAnnotators.h"
#include "algo/vcall/core/HapReads.h"

namespace {

using annotest::calledAs;
using annotest::Site;
using annotest::TestRead;

struct HweCase {
    std::string name;
    int homRef, het, homVar;
    double p;
    std::string excessHet;
};

class ExcessHetTest : public testing::TestWithParam<HweCase> {};

TEST_P(ExcessHetTest, ExactTestAndPhredScore) {
    const HweCase& c = GetParam();
    // The tolerance is relative to the expected p. The added 1e-300 leaves a little room when that
    // p is 0.
    EXPECT_NEAR(hweExcessHetPValue(c.homRef, c.het, c.homVar), c.p, c.p * 1e-4 + 1e-300);
    // The same counts as called diploid samples.
    std::vector<SampleLikelihoods> samples;
    // g is the genotype's index in the likelihood list: 0 for hom-ref, 1 for het, 2 for hom-var.
    for (int g = 0; g < 3; ++g)
        for (int k = 0; k < (g == 0 ? c.homRef : g == 1 ? c.het : c.homVar); ++k) samples.push_back(calledAs(g, 3));
    Site site("A", {"G"}, samples);
    site.genotype();
    site.annotate({"ExcessHet"});
    EXPECT_EQ(site.info("ExcessHet"), c.excessHet);
}

// Only half the probability of the observed table counts towards p. Ten hets have probability 1024
// / 184756 = 0.0055424 and nothing more extreme, so p is 0.0027712 and the score -10 log10(p) is
// 25.5733. With a single allele there is one possible table, so p is 0.5. A p of 0 has no finite
// score and prints the largest 32-bit integer.
INSTANTIATE_TEST_SUITE_P(
    Counts, ExcessHetTest,
    testing::Values(HweCase{"FewRareAlleles", 10, 0, 0, 0.5, "3.0103"},
                    HweCase{"AllHet", 0, 10, 0, 0.0027712226, "25.5733"},
                    HweCase{"Balanced", 10, 10, 10, 0.96612269, "0.1497"},
                    HweCase{"HomVarSwapped", 0, 0, 10, 0.5, "3.0103"},
                    HweCase{"UnderflowToZero", 0, 2000, 0, 0.0, "2147483647.0000"}),
    [](const testing::TestParamInfo<HweCase>& info) { return info.param.name; });

// Diploid samples with genotype probabilities of 1 (the others 10^-400 = 0).
SampleLikelihoods certain(int genotype, int genotypes = 3) {
    // The called genotype is recognised by its likelihood of exactly 0, so it is left alone and
    // the others are pushed down.
    SampleLikelihoods s = calledAs(genotype, genotypes);
    for (double& gl : s.gl)
        if (gl != 0) gl = -400;
    return s;
}

struct InbreedingCase {
    std::string name;
    std::vector<std::string> alts;
    std::vector<SampleLikelihoods> samples;
    std::string coefficient, alleleSpecific;
};

class InbreedingTest : public testing::TestWithParam<InbreedingCase> {};

TEST_P(InbreedingTest, Coefficients) {
    const InbreedingCase& c = GetParam();
    Site site("A", c.alts, c.samples);
    site.genotype();
    site.annotate({"InbreedingCoeff", "AS_InbreedingCoeff", "ExcessHet"});
    EXPECT_EQ(site.info("InbreedingCoeff"), c.coefficient);
    EXPECT_EQ(site.info("AS_InbreedingCoeff"), c.alleleSpecific);
    // ExcessHet has neither the minimum of ten samples nor the zero divisions that suppress the
    // two coefficients, so it is written in every case.
    EXPECT_NE(site.info("ExcessHet"), "<none>");
}

std::vector<SampleLikelihoods> repeat(const SampleLikelihoods& s, int n) {
    return std::vector<SampleLikelihoods>(size_t(n), s);
}

std::vector<SampleLikelihoods> join(std::vector<SampleLikelihoods> a, const std::vector<SampleLikelihoods>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The coefficient is 1 - observed / expected hets. Ten hets have p = 0.5 and 5 expected, giving
// -1. In the last case 0/G counts as het and G/T as hom-var, so p = 10/40, 7.5 hets are expected
// and 1 - 10/7.5 = -0.3333. Taken per allele, all 20 samples are het for G against 10 expected
// (-1), and 10 are het for T against 7.5 (-0.3333).
INSTANTIATE_TEST_SUITE_P(
    Samples, InbreedingTest,
    testing::Values(InbreedingCase{"NineSamplesTooFew", {"G"}, repeat(certain(1), 9), "<none>", "<none>"},
                    InbreedingCase{"TenHets", {"G"}, repeat(certain(1), 10), "-1.0000", "-1.0000"},
                    InbreedingCase{"HardyWeinberg",
                                   {"G"},
                                   join(join(repeat(certain(0), 5), repeat(certain(1), 10)), repeat(certain(2), 5)),
                                   "0.0000",
                                   "0.0000"},
                    // p = 1 and h = 0: the divisions have no value.
                    InbreedingCase{"AllHomRef", {"G"}, repeat(certain(0), 10), "<none>", "<none>"},
                    // Genotypes 0/0 0/G G/G 0/T G/T T/T: 0/G and G/T samples.
                    InbreedingCase{"HetOfTwoAltsIsHomVar",
                                   {"G", "T"},
                                   join(repeat(certain(1, 6), 10), repeat(certain(4, 6), 10)),
                                   "-0.3333",
                                   "-1.0000,-0.3333"}),
    [](const testing::TestParamInfo<InbreedingCase>& info) { return info.param.name; });

TEST(GQStatAnnotator, NoCallsAndQualityStatistics) {
    // The two samples without likelihoods become no-calls. They count in NCC but not in the mean,
    // which stays 30 instead of falling to 10.
    Site site("A", {"G"}, {calledAs(1, 3), {0, 2, {}}, {0, 2, {}}});
    site.genotype();
    // GQ_STDDEV is printed from the context, not worked out from the samples here.
    site.context.gqStdDev = 2.5;
    site.annotate({"CCC", "NCC", "GQ_MEAN", "GQ_STDDEV"});
    EXPECT_EQ(site.info("NCC"), "2");
    EXPECT_EQ(site.info("GQ_MEAN"), "30.00");
    EXPECT_EQ(site.info("GQ_STDDEV"), "2.50");
    EXPECT_EQ(site.info("CCC"), "<none>");
}

TestRead siteStatRead(int32_t pos, int mapq) {
    TestRead r;
    r.pos = pos;
    r.mapq = mapq;
    return r;
}

TEST(MQZeroAnnotator, PileupAtSnpsReadListElsewhere) {
    const std::vector<TestRead> reads = {siteStatRead(92, 0), siteStatRead(95, 0), siteStatRead(96, 60),
                                         siteStatRead(101, 0)};
    Site snp("A", {"G"}, {calledAs(1, 3)});
    snp.usePileup(reads);
    snp.annotate({"MQ0"});
    EXPECT_EQ(snp.info("MQ0"), "2");  // the read at 101 is not over the site

    Site uncovered("A", {"G"}, {calledAs(1, 3)});
    uncovered.usePileup({siteStatRead(200, 0)});
    uncovered.useReads({siteStatRead(95, 0)}, {{0, -1}});  // not looked at: a SNP site with a pileup
    uncovered.annotate({"MQ0"});
    EXPECT_EQ(uncovered.info("MQ0"), "<none>");

    Site indel("AC", {"A"}, {calledAs(1, 3)});
    indel.usePileup(reads);
    // Only NaN in column 0 makes a row unusable; -0.0 is an ordinary value. The reads at 92 and
    // 101 are therefore counted, the one at 95 is skipped, and the one at 96 has a MAPQ above 0.
    indel.useReads(reads, {{0, -1}, {std::numeric_limits<double>::quiet_NaN(), 0}, {0, -1}, {-0.0, -1}});
    indel.annotate({"MQ0"});
    EXPECT_EQ(indel.info("MQ0"), "2");  // the unusable row is skipped; position is not tested
}

TEST(EntropyAnnotator, SpreadOverHaplotypes) {
    const auto entropy = [](const std::vector<int>& haplotypes) {
        Site site("A", {"G"}, {calledAs(1, 3)});
        std::vector<TestRead> reads(haplotypes.size(), siteStatRead(95, 60));
        // This fills site.segments, which the loop below indexes, so it has to come first. The
        // rows may be empty because the entropy is taken from the haplotype indices.
        site.useReads(reads, {});
        // Owns the reads that the segments point to, so it must live until annotate has run.
        // Holding them by pointer keeps their addresses fixed while the vector grows.
        std::vector<std::unique_ptr<RealignedRead>> realigned;
        for (size_t i = 0; i < haplotypes.size(); ++i) {
            realigned.push_back(std::make_unique<RealignedRead>(false, site.segments[i]));
            realigned.back()->hapIndex = haplotypes[i];
            site.segments[i].read = realigned.back().get();
        }
        site.annotate({"Entropy"});
        return site.info("Entropy");
    };
    // Only the spread over haplotypes matters, not the index itself: ten reads on haplotype 3 give
    // 0, and no reads give no field.
    EXPECT_EQ(entropy({0, 1, 0, 1, 0, 1, 0, 1, 0, 1}), "0.24");
    EXPECT_EQ(entropy(std::vector<int>(10, 3)), "0.00");
    EXPECT_EQ(entropy({}), "<none>");
}

}  // namespace
