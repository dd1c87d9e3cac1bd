// The allele-frequency sums against brute force: every assignment of ALT
// copies to the samples summed exactly, with the selection, stopping and
// ranking rules applied to the exact sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "algo/vcall/core/AlleleCount.h"
#include "algo/vcall/core/AlleleFrequency.h"

namespace {

constexpr double NEG_INF = -std::numeric_limits<double>::infinity();
// Table sums err by up to 2.5e-5 each; a few dozen of them at most here.
constexpr double TOLERANCE = 2e-3;

// Coalescent-like priors over 0 .. chromosomes ALT copies.
std::vector<double> priorsFor(int chromosomes) {
    std::vector<double> priors(static_cast<size_t>(chromosomes) + 1);
    double rest = 0;
    for (int i = 1; i <= chromosomes; ++i) {
        priors[i] = std::log10(1e-3 / i);
        rest += 1e-3 / i;
    }
    // Zero copies take what the other counts leave, so the linear priors add up to 1. For 2
    // chromosomes that is 1 - (0.001 + 0.0005) = 0.9985, or about -0.00065 in log10.
    priors[0] = std::log10(1 - rest);
    return priors;
}

// Adds in linear space without a lookup table. An entry of minus infinity adds 0, and an empty
// list gives minus infinity.
double exactLog10Sum(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) sum += std::pow(10.0, v);
    return std::log10(sum);
}

// Shifts both log10 values by the same amount so that their linear values add up to 1; their
// difference stays. The pair 0 and -1 becomes about -0.041 and -1.041. A partner of -1000000
// underflows to 0 in linear space, so a value of 0 beside it stays exactly 0.
void normalise(double& a, double& b) {
    const double total = std::log10(std::pow(10.0, a) + std::pow(10.0, b));
    a -= total;
    b -= total;
}

// The bound is strict, so a sum of exactly -0.1 is uninformative. So is an empty list, which sums
// to 0; callers therefore test for missing data separately.
bool informative(const SampleLikelihoods& s) {
    double sum = 0;
    for (double v : s.gl) sum += v;
    return sum < -0.1;
}

// L[i] by enumerating every assignment of copies m_j (entry m of a sample's
// likelihoods is m ALT copies), weighted by the arrangements C(P_j, m_j)
// among all C(total, i) equally likely ones.
std::vector<double> bruteForceLikelihoods(const std::vector<const SampleLikelihoods*>& selected, bool diploid) {
    int total = 0;
    for (const SampleLikelihoods* s : selected) total += diploid ? 2 : s->ploidy;
    std::vector<double> sums(static_cast<size_t>(total) + 1, 0.0);
    std::function<void(size_t, int, double)> assign = [&](size_t j, int copies, double weight) {
        // Each complete assignment adds its product to the slot for its copy total. With no sample
        // selected the only assignment is the empty one, which puts 1 into sums[0] and gives L =
        // {0}.
        if (j == selected.size()) {
            sums[copies] += weight;
            return;
        }
        const int ploidy = diploid ? 2 : selected[j]->ploidy;
        for (int m = 0; m <= ploidy; ++m)
            assign(j + 1, copies + m,
                   weight * static_cast<double>(binomialCoefficient(ploidy, m)) * std::pow(10.0, selected[j]->gl[m]));
    };
    assign(0, 0, 1.0);
    std::vector<double> L(sums.size());
    // Subtracting log10 C(total, i) turns the weighted sum into an average over the arrangements.
    // A single diploid sample gets back its own values: for one copy, 2 * 10^gl[1] is divided by
    // C(2, 1) = 2.
    for (int i = 0; i <= total; ++i)
        L[i] = std::log10(sums[i]) - std::log10(static_cast<double>(binomialCoefficient(total, i)));
    return L;
}

// Applies the selection and stopping rules to the exact L values of one ALT. With drop set,
// samples with flat likelihoods are left out; samples without data are left out either way.
AlleleFrequencyResult expectedBiallelic(const std::vector<SampleLikelihoods>& samples,
                                        const std::vector<double>& priors, bool drop, bool diploid) {
    std::vector<const SampleLikelihoods*> selected;
    for (const SampleLikelihoods& s : samples)
        if (!s.gl.empty() && (!drop || informative(s))) selected.push_back(&s);
    const std::vector<double> L = bruteForceLikelihoods(selected, diploid);
    int last = 0, mle = 0, map = 0;
    double bestL = NEG_INF, bestPost = NEG_INF;
    // The walk ends at the first count more than 6 units below the best so far. That count is
    // already in last and so still enters the sum, but higher counts can become neither mle nor
    // map. The strict comparisons keep the lower count on a tie.
    for (int i = 0; i < static_cast<int>(L.size()); ++i) {
        last = i;
        if (i == 0 || L[i] > bestL) bestL = L[i], mle = i;
        if (i == 0 || L[i] + priors[i] > bestPost) bestPost = L[i] + priors[i], map = i;
        if (L[i] < bestL - 6) break;
    }
    AlleleFrequencyResult r;
    r.log10LikelihoodAC0 = L[0];
    // last is 0 only when no sample was selected. There is then no positive count to sum, and
    // -1000000 stands for its likelihood.
    r.log10LikelihoodACpos =
        last == 0 ? -1000000 : exactLog10Sum(std::vector<double>(L.begin() + 1, L.begin() + last + 1));
    r.log10PriorAC0 = priors[0];
    // Runs over the whole prior list, including counts the walk did not reach. The two prior
    // fields are not normalised.
    r.log10PriorACpos = exactLog10Sum(std::vector<double>(priors.begin() + 1, priors.end()));
    r.log10PosteriorAC0 = r.log10LikelihoodAC0 + r.log10PriorAC0;
    r.log10PosteriorACpos = r.log10LikelihoodACpos + r.log10PriorACpos;
    normalise(r.log10LikelihoodAC0, r.log10LikelihoodACpos);
    normalise(r.log10PosteriorAC0, r.log10PosteriorACpos);
    r.mleAlleleCounts = {mle};
    // With one ALT this is a two-valued answer rather than a graded one: -1000000 when the count
    // with the best posterior is positive, 0 when it is zero.
    r.log10PosteriorAlleleAbsent = {map > 0 ? -1000000.0 : 0.0};
    return r;
}

// Likelihoods collapsed to the copies of `allele` (0: non-reference copies),
// summed exactly and rounded to phred precision.
std::vector<double> collapsed(const SampleLikelihoods& s, int alts, int allele) {
    // One slot per possible copy number. The walk's index picks the likelihood while its counts
    // pick the slot: genotype 1/2 goes to slot 2 for non-reference copies, but to slot 1 for
    // either ALT on its own.
    std::vector<double> linear(static_cast<size_t>(s.ploidy) + 1, 0.0);
    for (AlleleCount g(alts, s.ploidy); g.index >= 0; g.advance())
        linear[allele == 0 ? s.ploidy - g.counts[0] : g.counts[allele]] += std::pow(10.0, s.gl[g.index]);
    std::vector<double> out;
    for (double v : linear) out.push_back(std::log10(v));
    // The best slot moves to 0 and the rest round to whole phred units: a value 0.26 below the top
    // becomes round(2.6) = 3 units, or -0.3.
    const double top = *std::max_element(out.begin(), out.end());
    for (double& x : out) x = std::round(-10.0 * (x - top)) * -0.1;
    return out;
}

// The whole site computation with exact sums.
AlleleFrequencyResult expectedCompute(int alts, const std::vector<SampleLikelihoods>& samples,
                                      const std::vector<double>& priors, bool diploid) {
    // A single ALT needs no collapsing. Flat samples are dropped in both forms, and the absence
    // value stays the two-valued one.
    if (alts == 1) return expectedBiallelic(samples, priors, true, diploid);
    // A flat sample is not collapsed. It either becomes empty, which expectedBiallelic skips
    // regardless, or gets zeros, which leaves the choice to the drop argument.
    const auto collapseAll = [&](int allele, bool emptyUninformative) {
        std::vector<SampleLikelihoods> list;
        for (const SampleLikelihoods& s : samples) {
            SampleLikelihoods c;
            c.ploidy = s.ploidy;
            if (!s.gl.empty() && !informative(s)) {
                if (!emptyUninformative) c.gl.assign(static_cast<size_t>(s.ploidy) + 1, 0.0);
            } else if (!s.gl.empty()) {
                c.gl = collapsed(s, alts, allele);
            }
            list.push_back(c);
        }
        return list;
    };
    AlleleFrequencyResult r;
    std::vector<std::pair<double, int>> ranked;
    std::vector<AlleleFrequencyResult> parts;
    for (int b = 1; b <= alts; ++b) {
        // Both forms leave out samples that are flat before collapsing: the diploid form empties
        // them, the other zeroes and then drops them. They differ for a sample that only becomes
        // flat through collapsing, which the diploid form keeps and the other drops.
        parts.push_back(expectedBiallelic(collapseAll(b, diploid), priors, !diploid, diploid));
        r.mleAlleleCounts.push_back(parts.back().mleAlleleCounts[0]);
        // A placeholder that sizes the list; the ranking loop below overwrites each entry.
        r.log10PosteriorAlleleAbsent.push_back(-parts.back().log10PosteriorACpos);
        ranked.emplace_back(-parts.back().log10PosteriorACpos, b);
    }
    // Smallest first gives rank 1 to the ALT with the highest posterior of being present. The
    // stable sort keeps ALT order among equal values.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    const double presence = exactLog10Sum(std::vector<double>(priors.begin() + 1, priors.end()));
    for (size_t rank = 1; rank <= ranked.size(); ++rank) {
        const AlleleFrequencyResult& part = parts[ranked[rank - 1].second - 1];
        // The prior of presence is raised to the power of the rank, so less confident ALTs need
        // more evidence. With a presence of 0.0015, rank 2 uses 0.0015^2 = 2.25e-6.
        double present = rank * presence, absent = std::log10(1 - std::pow(10.0, present));
        normalise(absent, present);
        absent += part.log10LikelihoodAC0;
        present += part.log10LikelihoodACpos;
        normalise(absent, present);
        r.log10PosteriorAlleleAbsent[ranked[rank - 1].second - 1] = absent;
    }
    // For the site values the diploid form keeps flat samples as zeros, so their chromosomes enter
    // the sum; the other form drops them.
    const AlleleFrequencyResult site = expectedBiallelic(collapseAll(0, false), priors, !diploid, diploid);
    r.log10LikelihoodAC0 = site.log10LikelihoodAC0;
    r.log10LikelihoodACpos = site.log10LikelihoodACpos;
    r.log10PriorAC0 = site.log10PriorAC0;
    r.log10PriorACpos = site.log10PriorACpos;
    r.log10PosteriorAC0 = site.log10PosteriorAC0;
    r.log10PosteriorACpos = site.log10PosteriorACpos;
    return r;
}

void expectNearOrEqual(double expected, double actual, const char* what) {
    // Infinities and the -1000000 markers must match exactly. The difference of two equal
    // infinities is NaN, which a tolerance check cannot accept.
    if (std::isinf(expected) || std::fabs(expected) >= 1e5)
        EXPECT_EQ(actual, expected) << what;
    else
        EXPECT_NEAR(actual, expected, TOLERANCE) << what;
}

void expectResult(const AlleleFrequencyResult& expected, const AlleleFrequencyResult& actual) {
    expectNearOrEqual(expected.log10LikelihoodAC0, actual.log10LikelihoodAC0, "log10LikelihoodAC0");
    expectNearOrEqual(expected.log10LikelihoodACpos, actual.log10LikelihoodACpos, "log10LikelihoodACpos");
    expectNearOrEqual(expected.log10PriorAC0, actual.log10PriorAC0, "log10PriorAC0");
    expectNearOrEqual(expected.log10PriorACpos, actual.log10PriorACpos, "log10PriorACpos");
    expectNearOrEqual(expected.log10PosteriorAC0, actual.log10PosteriorAC0, "log10PosteriorAC0");
    expectNearOrEqual(expected.log10PosteriorACpos, actual.log10PosteriorACpos, "log10PosteriorACpos");
    EXPECT_EQ(actual.mleAlleleCounts, expected.mleAlleleCounts);
    ASSERT_EQ(actual.log10PosteriorAlleleAbsent.size(), expected.log10PosteriorAlleleAbsent.size());
    for (size_t k = 0; k < expected.log10PosteriorAlleleAbsent.size(); ++k)
        expectNearOrEqual(expected.log10PosteriorAlleleAbsent[k], actual.log10PosteriorAlleleAbsent[k],
                          "log10PosteriorAlleleAbsent");
}

// Random likelihoods in [-4, 0] for every genotype; ploidy -1 is a sample
// without data.
std::vector<SampleLikelihoods> randomSamples(const std::vector<int>& ploidies, int alts, std::mt19937& rng) {
    std::uniform_real_distribution<double> value(-4.0, 0.0);
    std::vector<SampleLikelihoods> samples;
    for (int p : ploidies) {
        SampleLikelihoods s;
        s.ploidy = p < 0 ? 2 : p;
        if (p >= 0)
            for (int64_t g = 0; g < genotypeCount(alts, p); ++g) s.gl.push_back(value(rng));
        samples.push_back(s);
    }
    return samples;
}

// Sizes the priors, which need an entry for each copy total the samples can reach. Samples without
// data add no chromosomes.
int chromosomesOf(const std::vector<SampleLikelihoods>& samples) {
    int total = 0;
    for (const SampleLikelihoods& s : samples)
        if (!s.gl.empty()) total += s.ploidy;
    return total;
}

struct SiteCase {
    std::string name;
    std::vector<int> ploidies;
    int alts;
    bool diploid;  // the diploid form; otherwise the any-ploidy form
};

class AlleleFrequencyBruteForceTest : public testing::TestWithParam<SiteCase> {};

TEST_P(AlleleFrequencyBruteForceTest, ComputeAgreesWithExactSums) {
    const SiteCase& c = GetParam();
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const std::vector<SampleLikelihoods> samples = randomSamples(c.ploidies, c.alts, rng);
        const std::vector<double> priors = priorsFor(chromosomesOf(samples));
        AlleleFrequencyResult actual;
        if (c.diploid)
            diploid::compute(c.alts, samples, priors, actual);
        else
            omniploid::compute(c.alts, samples, priors, actual);
        expectResult(expectedCompute(c.alts, samples, priors, c.diploid), actual);
        if (c.alts == 1 && c.diploid) {  // the recursion itself, both ways of selecting
            biallelic_diploid_compute(samples, priors, actual, false);
            expectResult(expectedBiallelic(samples, priors, false, true), actual);
        }
    }
}

// Enumeration grows with the product of ploidy + 1, so the sites must stay small: ploidies 1, 3, 2
// and 4 give 2 * 4 * 3 * 5 = 120 assignments per sum.
INSTANTIATE_TEST_SUITE_P(
    Sites, AlleleFrequencyBruteForceTest,
    testing::Values(SiteCase{"OneDiploid", {2}, 1, true}, SiteCase{"FourDiploids", {2, 2, 2, 2}, 1, true},
                    SiteCase{"DiploidsWithoutData", {2, -1, 2}, 1, true},
                    SiteCase{"MixedPloidies", {1, 3, 2, 4}, 1, false}, SiteCase{"Haploids", {1, 1, 1}, 1, false},
                    SiteCase{"Tetraploids", {4, 4}, 1, false}, SiteCase{"DiploidsTwoAlts", {2, 2, 2}, 2, true},
                    SiteCase{"DiploidsThreeAlts", {2, 2, 2, 2}, 3, true},
                    SiteCase{"MixedPloidiesTwoAlts", {1, 2, 3}, 2, false},
                    SiteCase{"MixedPloidiesThreeAlts", {3, -1, 2, 1}, 3, false}),
    [](const testing::TestParamInfo<SiteCase>& info) { return info.param.name; });

// gl must hold one value per genotype of the site's ALT count, 3 for one ALT and 6 for two, or be
// empty for a sample without data.
SampleLikelihoods diploidSample(std::vector<double> gl) {
    return {0, 2, std::move(gl)};
}

TEST(AlleleFrequencyTest, RecursionStopsSixUnitsBelowTheBest) {
    // In linear terms the six chromosomes give 1 for no copy, 3 * 2 * 10^-5 / 6 = 10^-5 for one,
    // and (3 + 12) * 10^-10 / 15 = 10^-10 for two. The last is -10 in log10, below 0 - 6, so the
    // walk stops there with that term included.
    const std::vector<SampleLikelihoods> samples(3, diploidSample({0, -5, -10}));
    // Priors that would make three copies the most probable count, were it reached.
    const std::vector<double> priors = {-100, -100, -100, 0, -100, -100, -100};
    AlleleFrequencyResult r;
    biallelic_diploid_compute(samples, priors, r, true);
    double ac0 = 0, acPos = std::log10(1e-5 + 1e-10);
    normalise(ac0, acPos);
    EXPECT_NEAR(r.log10LikelihoodAC0, ac0, 1e-4);
    EXPECT_NEAR(r.log10LikelihoodACpos, acPos, 1e-4);
    EXPECT_EQ(r.mleAlleleCounts, std::vector<int32_t>{0});
    EXPECT_EQ(r.log10PosteriorAlleleAbsent, std::vector<double>{0.0});  // L[3] never computed
}

TEST(AlleleFrequencyTest, NoSelectedSample) {
    // One sample has no data and the other sums to -0.05, which is not below -0.1, so nothing is
    // selected.
    const std::vector<SampleLikelihoods> samples = {diploidSample({}), diploidSample({0, 0, -0.05})};
    const std::vector<double> priors = priorsFor(4);
    for (bool anyPloidy : {false, true}) {
        SCOPED_TRACE(anyPloidy ? "any ploidy" : "diploid");
        AlleleFrequencyResult r;
        r.mleAlleleCounts = {7, 7};
        if (anyPloidy)
            biallelic_omniploid_compute(samples, priors, r);
        else
            biallelic_diploid_compute(samples, priors, r, true);
        EXPECT_EQ(r.log10LikelihoodAC0, 0.0);
        EXPECT_EQ(r.log10LikelihoodACpos, -1000000.0);
        EXPECT_EQ(r.mleAlleleCounts, std::vector<int32_t>{0});
        EXPECT_EQ(r.log10PosteriorAlleleAbsent, std::vector<double>{0.0});
    }
}

TEST(AlleleFrequencyTest, UninformativeMeansASumOfMinusOneTenthOrMore) {
    const std::vector<double> priors = priorsFor(2);
    const auto run = [&](std::vector<double> gl, bool anyPloidy) {
        AlleleFrequencyResult r;
        if (anyPloidy)
            biallelic_omniploid_compute({diploidSample(std::move(gl))}, priors, r);
        else
            diploid::compute(1, {diploidSample(std::move(gl))}, priors, r);
        return r.log10LikelihoodACpos;
    };
    for (bool anyPloidy : {false, true}) {
        EXPECT_EQ(run({-0.1, 0, 0}, anyPloidy), -1000000.0);   // dropped
        EXPECT_GT(run({-0.10001, 0, 0}, anyPloidy), -1000.0);  // takes part
    }
}

TEST(AlleleFrequencyTest, TwoAltSiteWithAnUninformativeSample) {
    // 0/0, 0/1, 1/1, 0/2, 1/2, 2/2
    const std::vector<SampleLikelihoods> samples = {diploidSample({-3, 0, -2, -4, -3, -6}),
                                                    diploidSample({0, 0, 0, 0, 0, -0.05})};
    const std::vector<double> priors = priorsFor(4);
    AlleleFrequencyResult twoForm, anyForm;
    diploid::compute(2, samples, priors, twoForm);
    omniploid::compute(2, samples, priors, anyForm);
    // Per allele both forms leave the flat sample out...
    EXPECT_EQ(twoForm.mleAlleleCounts, anyForm.mleAlleleCounts);
    ASSERT_EQ(twoForm.log10PosteriorAlleleAbsent.size(), 2u);
    for (size_t k = 0; k < 2; ++k)
        EXPECT_NEAR(twoForm.log10PosteriorAlleleAbsent[k], anyForm.log10PosteriorAlleleAbsent[k], 1e-12);
    // ...but the diploid site values count it with flat likelihoods.
    AlleleFrequencyResult withFlat, without;
    // The first sample collapsed to non-reference copies: log10 of 10^-3;
    // 10^0 + 10^-4; 10^-2 + 10^-3 + 10^-6, to phred precision.
    const SampleLikelihoods nonRef = diploidSample({30 * -0.1, 0 * -0.1, 20 * -0.1});
    biallelic_diploid_compute({nonRef, diploidSample({0, 0, 0})}, priors, withFlat, false);
    biallelic_omniploid_compute({nonRef, diploidSample({0, 0, 0})}, priors, without);
    EXPECT_DOUBLE_EQ(twoForm.log10LikelihoodACpos, withFlat.log10LikelihoodACpos);
    EXPECT_DOUBLE_EQ(anyForm.log10LikelihoodACpos, without.log10LikelihoodACpos);
    // The flat sample adds two chromosomes and moves the normalised AC0 value from about -3.00 to
    // about -3.23, which shows that the two forms really differ.
    EXPECT_GT(std::fabs(withFlat.log10LikelihoodAC0 - without.log10LikelihoodAC0), 0.1);
}

TEST(AlleleFrequencyTest, AbsenceRanksFollowConfidenceNotAltOrder) {
    // 0/0, 0/1, 1/1, 0/2, 1/2, 2/2 with strong evidence for one ALT, weak for the other.
    const std::vector<double> strongFirst = {-9, -4, -8, -1.5, 0, -7};
    // The swap exchanges entries 1 and 3 (0/1, 0/2) and entries 2 and 5 (1/1, 2/2). In the list
    // above, ALT 2 has the stronger evidence: without it the best genotype is 0/1 at -4, while
    // without ALT 1 it is 0/2 at -1.5.
    const std::vector<double> strongSecond = {-9, -1.5, -7, -4, 0, -8};  // ALT 1 and 2 swapped
    const std::vector<double> priors = priorsFor(4);
    AlleleFrequencyResult a, b;
    diploid::compute(2, {diploidSample(strongFirst), diploidSample(strongFirst)}, priors, a);
    diploid::compute(2, {diploidSample(strongSecond), diploidSample(strongSecond)}, priors, b);
    ASSERT_EQ(a.log10PosteriorAlleleAbsent.size(), 2u);
    // The rank decides which prior an ALT gets, so the values must follow the ALT through the
    // swap. A prior tied to ALT position would break this equality.
    EXPECT_EQ(a.log10PosteriorAlleleAbsent[0], b.log10PosteriorAlleleAbsent[1]);
    EXPECT_EQ(a.log10PosteriorAlleleAbsent[1], b.log10PosteriorAlleleAbsent[0]);
    EXPECT_EQ(a.mleAlleleCounts, (std::vector<int32_t>{b.mleAlleleCounts[1], b.mleAlleleCounts[0]}));
    EXPECT_EQ(a.log10LikelihoodACpos, b.log10LikelihoodACpos);
}

TEST(AlleleFrequencyTest, DiploidSingleAltKeepsTheBiallelicAbsence) {
    const std::vector<double> priors = priorsFor(4);
    AlleleFrequencyResult r;
    // The second sample is flat and drops out. For the first, one copy scores 0 + log10(10^-3) =
    // -3 against about -6 for none, so the best count is positive.
    diploid::compute(1, {diploidSample({-6, 0, -6}), diploidSample({0, -0.01, -0.02})}, priors, r);
    EXPECT_EQ(r.log10PosteriorAlleleAbsent, std::vector<double>{-1000000.0});
    diploid::compute(1, {diploidSample({0, -6, -12})}, priors, r);
    EXPECT_EQ(r.log10PosteriorAlleleAbsent, std::vector<double>{0.0});
}

TEST(GenotypePosteriorsTest, MultinomialPriorTimesLikelihood) {
    const double half = std::log10(0.5);
    double out[10];
    AlleleCount scratch(1, 2);
    const double flat[3] = {0, 0, 0};
    const double freqs[2] = {half, half};
    // With flat likelihoods only the prior is left: 0.5^2 times the 1, 2 and 1 arrangements of
    // 0/0, 0/1 and 1/1.
    genotype_posteriors(out, freqs, flat, 2, scratch);
    EXPECT_NEAR(out[0], std::log10(0.25), 1e-12);
    EXPECT_NEAR(out[1], std::log10(0.5), 1e-12);
    EXPECT_NEAR(out[2], std::log10(0.25), 1e-12);

    // Ploidy 3 over two ALT alleles: the likelihood moves the mass, the sum stays 1.
    AlleleCount triploid(2, 3);
    // Entry 0 is 0 and entry 5 is -2. Equal allele frequencies and the common normalising total
    // cancel, so the gap between the two posteriors is log10(6) - 2.
    double gl[10] = {0, -1, -2, -3, -1, -2, -3, -4, -5, -6};
    const double third = std::log10(1.0 / 3);
    const double thirds[3] = {third, third, third};
    genotype_posteriors(out, thirds, gl, 3, triploid);
    double total = 0;
    for (double v : out) total += std::pow(10.0, v);
    EXPECT_NEAR(total, 1.0, 1e-12);
    // 0/1/2 (index 5) has 3! / (1! 1! 1!) = 6 arrangements; 0/0/0 has 1.
    EXPECT_NEAR(out[5] - out[0], std::log10(6.0) - 2.0, 1e-12);
}

TEST(MultinomialTest, ExpectedCountsAndAbsence) {
    const std::vector<double> alphas = {1e-3, 1e-3, 1e-3};
    // Two diploid samples: one surely 0/1, one surely 2/2.
    const std::vector<SampleLikelihoods> samples = {diploidSample({-50, 0, -50, -50, -50, -50}),
                                                    diploidSample({-50, -50, -50, -50, -50, 0}), diploidSample({})};
    AlleleFrequencyResult r;
    multinomial_compute(2, samples, alphas, r);
    EXPECT_EQ(r.mleAlleleCounts, (std::vector<int32_t>{1, 2}));
    ASSERT_EQ(r.log10PosteriorAlleleAbsent.size(), 2u);
    // The 0/1 sample carries ALT 1 and the 2/2 sample ALT 2, so neither can be absent. Calling
    // both samples 0/0 would cost 50 units each, which puts AC0 far below -40.
    EXPECT_LT(r.log10PosteriorAlleleAbsent[0], -10);
    EXPECT_LT(r.log10PosteriorAlleleAbsent[1], -10);
    EXPECT_LT(r.log10LikelihoodAC0, -40);
    EXPECT_NEAR(r.log10LikelihoodACpos, 0, 1e-12);
    EXPECT_EQ(r.log10PriorAC0, -1e-10);
    EXPECT_EQ(r.log10PriorACpos, -1e-10);

    multinomial_compute(2, {diploidSample({})}, alphas, r);  // nobody with data
    EXPECT_EQ(r.log10LikelihoodAC0, 0.0);
    // Minus infinity here, where the biallelic sums give -1000000. The counts and absences still
    // have one entry per ALT.
    EXPECT_EQ(r.log10LikelihoodACpos, NEG_INF);
    EXPECT_EQ(r.mleAlleleCounts, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(r.log10PosteriorAlleleAbsent, (std::vector<double>{0.0, 0.0}));
}

}  // namespace
