// Mixture components: densities and normalisers against scipy, the random
// start's draws and the text dump.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "MixtureOracle.h"
#include "algo/vqsr/mixture/MultivariateGaussian.h"
#include "base/JavaUtilRandom.h"
#include "support/TestSupport.h"

namespace {

// Takes the next n fields of the line, so successive calls walk along it. Each field goes through
// strtod as text because strtod reads hexadecimal doubles, which carry the exact bits. A line that
// ends early gives empty text and so 0.0, not an error.
std::vector<double> readHexDoubles(std::istringstream& line, size_t n) {
    std::vector<double> values(n);
    for (double& v : values) {
        std::string text;
        line >> text;
        v = std::strtod(text.c_str(), nullptr);
    }
    return values;
}

TEST(MultivariateGaussian, DensityAndVariationalNormaliserMatchScipy) {
    const mixture_oracle::Result oracle = mixture_oracle::run("density");
    if (!oracle.available) FAIL() << "python3 with numpy and scipy is needed";
    std::istringstream lines(oracle.output);
    std::string text;
    int cases = 0;
    // One line per case: D, mu, sigma, x and six scalars, so D = 2 takes 1 + 2 + 4 + 2 + 6 = 15
    // fields. The reads below must keep this order.
    while (std::getline(lines, text)) {
        std::istringstream line(text);
        int32_t d = 0;
        line >> d;
        const std::vector<double> mu = readHexDoubles(line, d);
        const std::vector<double> sigma = readHexDoubles(line, static_cast<size_t>(d) * d);
        const std::vector<double> x = readHexDoubles(line, d);
        const std::vector<double> rest = readHexDoubles(line, 6);
        SCOPED_TRACE("case " + std::to_string(cases) + ", D = " + std::to_string(d));

        MultivariateGaussian plain(d);
        plain.mu = mu;
        plain.sigma = sigma;
        plain.prepareEvaluation();
        testkit::expectRelativelyNear(rest[4], plain.logDensity(x.data()), 1e-12);

        // rest[0] to rest[2] become hp_a, hp_b and hp_lambda; rest[3] goes to prepareVariational,
        // and rest[5] is the normaliser expected from it.
        BayesianMultivariateGaussian variational(d, rest[0], rest[1], rest[2]);
        variational.sigma = sigma;
        variational.prepareVariational(rest[3]);
        testkit::expectRelativelyNear(rest[5], variational.cachedDenomLog10, 1e-12);
        ++cases;
    }
    // Without this count, an oracle that printed nothing would pass with no comparison made.
    EXPECT_EQ(cases, 20);
}

TEST(MultivariateGaussian, IdentityNormaliser) {
    MultivariateGaussian g(2);
    g.mu = {0.5, -1.0};
    g.sigma = {1, 0, 0, 1};
    g.prepareEvaluation();
    // With D = 2 and determinant 1 the normaliser is -log10(2 pi) = -0.79818. At the mean the
    // distance is 0, so the density equals it.
    EXPECT_EQ(g.cachedDenomLog10, -0.798179868358115);
    EXPECT_EQ(g.logDensity(g.mu.data()), -0.798179868358115);
    // One unit away in each dimension: the distance squared is 2.
    const double x[] = {1.5, 0.0};
    EXPECT_DOUBLE_EQ(g.logDensity(x), -0.798179868358115 - std::log10(std::exp(1.0)));
}

TEST(MultivariateGaussian, RandomStartDraws) {
    JavaUtil::Random rng(11);
    // A copy with the same state replays the expected draws; equal seeds at the end show that both
    // took the same number of steps.
    JavaUtil::Random reference = rng;
    MultivariateGaussian g(3);
    g.randomizeMean(rng);
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(g.mu[j], reference.nextDouble() * 8.0 - 4.0) << j;
        EXPECT_GE(g.mu[j], -4.0);
        EXPECT_LT(g.mu[j], 4.0);
    }
    g.randomizeCovariance(rng);
    // The first factor entry: one double and one boolean.
    const double u = reference.nextDouble();
    // The magnitude lies in [0.55, 1.8): u = 0.2 gives 0.8. The double is drawn in its own
    // statement above, which fixes its place before the boolean.
    const double m00 = (u * 1.25 + 0.55) * (reference.nextBoolean() ? -1.0 : 1.0);
    EXPECT_EQ(g.sigma[0], m00 * m00);
    // Six lower-triangle entries of three steps each.
    for (int i = 0; i < 5 * 3; ++i) reference.next(32);
    EXPECT_EQ(rng.seed, reference.seed);
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) EXPECT_EQ(g.sigma[a * 3 + b], g.sigma[b * 3 + a]);
    EXPECT_NO_THROW(g.computeInverse());
}

TEST(MultivariateGaussian, DumpIsByteExact) {
    BayesianMultivariateGaussian g(2, 20.0, 1.0, 0.001);
    g.probSum = 0.5;
    g.mu = {1.0, -2.0};
    g.sigma = {2.0, 0.5, 0.5, 1.0};
    std::string text;
    g.dump(text, "    ");
    // det is worked out from sigma, 2 * 1 - 0.5 * 0.5 = 1.75, while cachedDenomLog10 is still 0
    // because no prepare call came first.
    EXPECT_EQ(text,
              "    hp_a = 20, hp_b = 1, hp_lambda = 0.001, probSum = 0.5, cachedDenomLog10 = 0, det = 1.75\n"
              "    mu = [ 1.000000\t-2.000000 ]\n"
              "    sigma = 2.000000\t0.500000\n"
              "            0.500000\t1.000000\n");
    // A row swap of the LU factorisation flips the sign of its pivot.
    MultivariateGaussian swapped(2);
    swapped.sigma = {0.0, 1.0, 1.0, 0.0};
    text.clear();
    swapped.dump(text, "");
    EXPECT_NE(text.find("det = -1\n"), std::string::npos) << text;
    // Lines far beyond 4,096 bytes are written whole.
    MultivariateGaussian wide(480);
    for (int i = 0; i < 480; ++i) wide.sigma[i * 480 + i] = 1.0;
    text.clear();
    wide.dump(text, "");
    const size_t mean = text.find("mu = [ ");
    const size_t end = text.find(" ]\n", mean);
    ASSERT_NE(end, std::string::npos);
    // `end` is where the last tab would stand: 7 + 4320 - 1 = 4326 characters.
    EXPECT_EQ(end - mean, 7 + 480 * 9 - 1);  // "0.000000" and a tab each, the last tab replaced
    EXPECT_EQ(text.substr(text.size() - 10), "\t1.000000\n");
}

}  // namespace
