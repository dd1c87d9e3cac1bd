// The somatic likelihood model and the digamma it shares with the
// assemblers: digamma's three forms and golden values, the psi table, the
// posterior and its stopping rule, the evidence and the allele odds, and the
// guarded rows and sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "algo/onco/ravozazoziri2/SomaticLikelihoodModel.h"
#include "base/Exception.h"
#include "base/math/SpecialFunctions.h"
#include "support/TestSupport.h"

namespace {

// psi(x) at 30 digits (digamma_golden.py).
const double DIGAMMA_GOLDEN[][2] = {
    {0.001, -1000.5755719318103},
    {0.0013433993325989001, -744.95530935350038},
    {0.0018047217668271703, -554.67628392630849},
    {0.0024244620170823285, -413.03587292519236},
    {0.0032570206556597833, -307.60093377081472},
    {0.004375479375074185, -229.11642762619511},
    {0.0058780160722749128, -170.69301601505323},
    {0.0078965228684997263, -127.20231817758974},
    {0.010608183551394485, -94.826745406863535},
    {0.014251026703029981, -70.724397570131287},
    {0.019144819761699581, -52.779607566222779},
    {0.025719138090593451, -39.417238340503562},
    {0.034551072945922193, -29.464434450091634},
    {0.046415888336127789, -22.047697613471882},
    {0.062355073412739145, -16.516259269339825},
    {0.08376776400682919, -12.385035503825486},
    {0.1125335582600765, -9.2921735079628258},
    {0.15117750706156622, -6.9674840591651414},
    {0.20309176209047357, -5.2090111478241241},
    {0.2728333376486768, -3.8656964389473981},
    {0.36652412370796279, -2.8246084974145365},
    {0.49238826317067393, -2.0015672289564718},
    {0.66147406412301496, -1.3342441988903977},
    {0.88862381627434037, -0.77700772139558642},
    {1.1937766417144365, -0.29695599233242276},
    {1.6037187437513303, 0.12923488564212585},
    {2.1544346900318837, 0.51784908795578884},
    {2.8942661247167509, 0.88014079081590325},
    {3.8881551803080882, 1.2238622095171022},
    {5.2233450742668419, 1.5543705556425652},
    {7.0170382867038279, 1.8753970722990492},
    {9.4266845511788521, 2.1895668019019396},
    {12.663801734674032, 2.4987457497372616},
    {17.012542798525889, 2.8042729770340233},
    {22.854638641349904, 3.1071171942113336},
    {30.702906297578495, 3.4079838223511874},
    {41.246263829013518, 3.7073892441623054},
    {55.410203300094916, 4.0057130020979992},
    {74.438030132516884, 4.3032349331979164},
    {100.0, 4.6001618527380874},
};

// The arguments grow by a steady factor of about 1.34 from 0.001 to 100, so they cover both the
// stepped-down range and the plain series from 49 up. The tolerance is absolute: at psi(0.001) =
// -1000.58 it asks for a relative error near 1e-11.
TEST(Digamma, MatchesGoldenValuesWithinSeriesError) {
    for (const auto& [x, psi] : DIGAMMA_GOLDEN) EXPECT_NEAR(digamma(x), psi, 1e-8) << "x = " << x;
}

TEST(Digamma, EachFormAtItsWorkedValue) {
    // 48 steps down from the series at 49 (the worked value -0.5772156678
    // is about 3e-9 off; the series at 49 is far closer), the small-argument
    // form, the series alone.
    EXPECT_NEAR(digamma(1), -0.5772156649015329, 1e-12);
    // The worked value lies about 2.9e-9 from the true one, so this bound has to be wider than the
    // 1e-12 above.
    EXPECT_NEAR(digamma(1), -0.5772156678, 5e-9);
    // The next term of the expansion is about 1.6e-5 here, far more than the few last-place units
    // EXPECT_DOUBLE_EQ allows, so the two-term form has to be the one in use.
    EXPECT_DOUBLE_EQ(digamma(0.00001), -1 / 0.00001 - 0.5772156649015329);
    EXPECT_NEAR(digamma(49), 3.8815815, 1e-7);
}

// NaN is in the list because it fails x > 0 without being <= 0: a guard rewritten to reject x <= 0
// would let it through.
TEST(Digamma, NonPositiveArgumentThrows) {
    for (double x : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_THROW_MSG(digamma(x), RuntimeError, "x > 0.");
}

// A count n stands for psi(n + 1), so a count of 0 is valid. The loop runs ten counts past the
// table size to cover the step from tabled to computed values, and the exact comparison means a
// result cannot depend on which side a count falls.
TEST(Digamma, TableOfCountsIsBitIdentical) {
    for (uint32_t n = 0; n < DIGAMMA_TABLE_SIZE + 10; ++n)
        ASSERT_EQ(digammaOfCountPlusOne(n), digamma(double(n) + 1)) << "n = " << n;
}

// nRead reads with linear likelihoods (a, b) for the two alleles.
std::vector<double> rows(int nRead, double a, double b) {
    // Row-major: read r has its two alleles at 2r and 2r + 1, the layout the model functions take.
    std::vector<double> m;
    for (int r = 0; r < nRead; ++r) {
        m.push_back(a);
        m.push_back(b);
    }
    return m;
}

// The posterior takes linear likelihoods and the odds take log10, so a test that uses both
// converts here: 1 becomes 0 and 0.0001 becomes -4.
std::vector<double> log10Of(const std::vector<double>& linear) {
    std::vector<double> out;
    for (double v : linear) out.push_back(std::log10(v));
    return out;
}

// The return value is the number of repetitions. The first gives about (20.998, 1.002), a large
// move from (1, 1); the second moves by roughly 0.002 of a total of 22, under the limit of 0.001,
// and ends the loop.
TEST(SomaticLikelihoodModel, PosteriorOfTwentyReferenceReads) {
    const std::vector<double> L = rows(20, 1, 0.0001);
    std::vector<double> posterior;
    EXPECT_EQ(getAlleleFractionsPosterior(20, 2, L, {1, 1}, posterior), 2);
    ASSERT_EQ(posterior.size(), 2u);
    EXPECT_NEAR(posterior[0], 20.99995, 1e-4);
    EXPECT_NEAR(posterior[1], 1.00005, 1e-4);
    // The second repetition's result.
    const std::vector<double> once = effectiveCounts(20, 2, L, {1, 1});
    std::vector<double> first{once[0] + 1, once[1] + 1};
    const std::vector<double> twice = effectiveCounts(20, 2, L, first);
    // Exact equality on purpose: the posterior has to be the effective counts of the previous step
    // plus the prior, with nothing rounded differently.
    EXPECT_EQ(posterior[0], twice[0] + 1);
    EXPECT_EQ(posterior[1], twice[1] + 1);
}

// The odds are log10 evidence with the alternate allele minus log10 evidence without it, so a
// positive value speaks for the alternate.
struct OddsCase {
    const char* name;
    int refReads, altReads;
    double odds;
};

class AlleleOdds : public testing::TestWithParam<OddsCase> {};

TEST_P(AlleleOdds, WorkedValue) {
    const OddsCase& c = GetParam();
    // Reference reads come first, then the alternate reads with the two columns swapped.
    std::vector<double> L = rows(c.refReads, 1, 0.0001);
    const std::vector<double> alt = rows(c.altReads, 0.0001, 1);
    L.insert(L.end(), alt.begin(), alt.end());
    const uint32_t n = uint32_t(c.refReads + c.altReads);
    std::vector<double> odds;
    alleleLog10Odds(n, 2, log10Of(L), odds);
    ASSERT_EQ(odds.size(), 1u);
    EXPECT_NEAR(odds[0], c.odds, 0.005);
    // In the balanced case the small leaks between the alleles cancel: 10 * 0.9999 + 10 * 0.0001 =
    // 10 reads for each, plus the prior's 1.
    if (c.altReads == 10) {
        std::vector<double> posterior;
        getAlleleFractionsPosterior(n, 2, L, {1, 1}, posterior);
        EXPECT_NEAR(posterior[0], 11, 1e-3);
        EXPECT_NEAR(posterior[1], 11, 1e-3);
    }
}

// Both values can be checked by hand. Twenty reference reads under a flat prior integrate to 1/21,
// and log10(1/21) = -1.32. With ten of each the full evidence is log10(10! 10! / 21!) = -6.59,
// while without the alternate ten reads cost 4 each, -40, which leaves 33.41.
INSTANTIATE_TEST_SUITE_P(SomaticLikelihoodModel, AlleleOdds,
                         testing::Values(OddsCase{"ReferenceOnly", 20, 0, -1.32}, OddsCase{"HalfAlt", 10, 10, 33.41}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SomaticLikelihoodModel, NoReadsGiveThePriorAndZeroEvidence) {
    std::vector<double> posterior;
    getAlleleFractionsPosterior(0, 3, {}, {2, 3, 4}, posterior);
    EXPECT_EQ(posterior, (std::vector<double>{2, 3, 4}));
    EXPECT_EQ(log10Evidence(0, 3, {}, {}, {2, 3, 4}), 0.0);
}

TEST(SomaticLikelihoodModel, ThreeAllelesGiveTwoOddsEachWithoutItsColumn) {
    // Reads for the reference and the first alternate; none for the second.
    std::vector<double> G;
    for (int r = 0; r < 8; ++r) G.insert(G.end(), {0, -4, -4});
    for (int r = 0; r < 8; ++r) G.insert(G.end(), {-4, 0, -4});
    std::vector<double> odds;
    alleleLog10Odds(16, 3, G, odds);
    ASSERT_EQ(odds.size(), 2u);
    std::vector<double> L;
    for (double g : G) L.push_back(std::pow(10, g));
    const double full = log10Evidence(16, 3, G, L, {1, 1, 1});
    std::vector<double> G2, L2;
    // Drops column 1, the first alternate, from both forms of the matrix; the prior passed below
    // shrinks to two entries with it.
    for (int r = 0; r < 16; ++r) {
        G2.insert(G2.end(), {G[size_t(r) * 3], G[size_t(r) * 3 + 2]});
        L2.insert(L2.end(), {L[size_t(r) * 3], L[size_t(r) * 3 + 2]});
    }
    EXPECT_NEAR(odds[0], full - log10Evidence(16, 2, G2, L2, {1, 1}), 1e-9);
    EXPECT_GT(odds[0], 10);
    // An allele that explains no read still costs prior mass: the evidence falls by a factor near
    // 2/18, about -0.95 in log10.
    EXPECT_LT(odds[1], 0);
}

TEST(SomaticLikelihoodModel, StopIsStrict) {
    // Without reads the first step gives the prior: a change of exactly
    // 0.001 of the total (1 of 1,000 over 1,000 alleles) repeats once more.
    std::vector<double> prior(1000, 1.0);
    // Measured from one per allele, the change is 0.5 + 0.5 = 1 and the total stays 1,000. With
    // 1.25 and 0.75 below it is 0.5, or 0.0005 of the total, and one step is enough. Halves and
    // quarters are exact in binary, so rounding does not blur the limit.
    prior[0] = 1.5;
    prior[1] = 0.5;
    std::vector<double> posterior;
    EXPECT_EQ(getAlleleFractionsPosterior(0, 1000, {}, prior, posterior), 2);
    prior[0] = 1.25;
    prior[1] = 0.75;
    EXPECT_EQ(getAlleleFractionsPosterior(0, 1000, {}, prior, posterior), 1);
    EXPECT_EQ(posterior, prior);
}

TEST(SomaticLikelihoodModel, RowThatUnderflowsStillConverges) {
    // log10 likelihoods far below the double range in linear form.
    std::vector<double> G = {-400, -401, 0, -3, 0, -3};
    std::vector<double> odds;
    alleleLog10Odds(3, 2, G, odds);
    ASSERT_EQ(odds.size(), 1u);
    EXPECT_TRUE(std::isfinite(odds[0]));
    // The linear form given as it is: the all-zero row is rebuilt from G.
    std::vector<double> L;
    // 10^-400 and 10^-401 both become 0 as doubles, so the first read's row loses its ratio of 10
    // to 1 unless it is taken from G.
    for (double g : G) L.push_back(std::pow(10, g));
    EXPECT_TRUE(std::isfinite(log10Evidence(3, 2, G, L, {1, 1})));
    // A row of -inf only takes no part.
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> G2 = {-inf, -inf, 0, -3, 0, -3}, L2 = {0, 0, 1, 0.001, 1, 0.001};
    std::vector<double> G3 = {0, -3, 0, -3}, L3 = {1, 0.001, 1, 0.001};
    // Three reads with one empty row have to give the evidence of the two real reads.
    EXPECT_NEAR(log10Evidence(3, 2, G2, L2, {1, 1}), log10Evidence(2, 2, G3, L3, {1, 1}), 1e-12);
    // The posterior alone skips a zero row.
    std::vector<double> posterior;
    // This call gets no log10 form to rebuild a row from, so the first read adds nothing and the
    // second gives the reference 1 + 1 = 2.
    getAlleleFractionsPosterior(2, 2, {0, 0, 1, 0}, {1, 1}, posterior);
    EXPECT_NEAR(posterior[0], 2, 1e-3);
}

TEST(SomaticLikelihoodModel, BrokenSizesThrow) {
    std::vector<double> out;
    EXPECT_THROW_MSG(getAlleleFractionsPosterior(2, 2, {1, 1, 1}, {1, 1}, out), RuntimeError,
                     "likelihoods.size() == nRead * nAllele");
    EXPECT_THROW_MSG(getAlleleFractionsPosterior(1, 2, {1, 1}, {1}, out), RuntimeError,
                     "priorPseudocounts.size() == nAllele");
    // Zero reads and empty lists agree with zero alleles, so the size checks pass and the allele
    // count has to be refused by its own check.
    EXPECT_THROW_MSG(getAlleleFractionsPosterior(0, 0, {}, {}, out), RuntimeError, "nAllele >= 1");
    EXPECT_THROW_MSG(log10Evidence(1, 2, {0, 0}, {1}, {1, 1}), RuntimeError,
                     "likelihoods.size() == log10Likelihoods.size()");
    EXPECT_THROW_MSG(alleleLog10Odds(1, 1, {0}, out), RuntimeError, "nAllele >= 2");
}

TEST(SomaticLikelihoodModel, AuxiliaryOperations) {
    const std::vector<double> fractions = expectedLog10AlleleFractions({1, 1});
    EXPECT_NEAR(fractions[0], (digamma(1) - digamma(2)) * 0.4342944819032518, 1e-15);
    // No prior is added here: the level first row splits into halves and the second, 1 against
    // 0.1, into 10/11 and 1/11, so the counts sum to the two reads.
    const std::vector<double> counts = posteriorCountsFromLog10(2, 2, {0, 0, 0, -1});
    EXPECT_NEAR(counts[0], 0.5 + 10.0 / 11, 1e-12);
    EXPECT_NEAR(counts[1], 0.5 + 1.0 / 11, 1e-12);
    // The normalizer is Gamma of the sum over the product of the Gammas: Gamma(2) / 1 = 1 here,
    // Gamma(3) / 1 = 2 in the next line.
    EXPECT_NEAR(log10DirichletNormalizer({1, 1}), std::log10(1.0), 1e-15);
    EXPECT_NEAR(log10DirichletNormalizer({2, 1}), std::log10(2.0), 1e-15);
}

}  // namespace
