// Failures and edge cases of the components, training and evaluation, one
// row each.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>

#include "algo/vqsr/mixture/Datum.h"
#include "algo/vqsr/mixture/GaussianMixtureModel.h"
#include "base/JavaUtilRandom.h"
#include "support/TestSupport.h"

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// A mixture set by hand: component g has mean means[g] and covariance
// variance * I, and the given log10 weights.
struct HandModel {
    // Must be declared before `model`: members are initialised in declaration order, and the model
    // is built on this generator and goes on using it.
    JavaUtil::Random rng{1};
    GaussianMixtureModel model;
    HandModel(const std::vector<std::vector<double>>& means, double variance, const std::vector<double>& weights,
              const GaussianMixtureParams& params = {})
        : model(static_cast<int32_t>(means.size()), static_cast<int32_t>(means[0].size()), params, rng) {
        // The dimension comes from the first mean, so `means` must not be empty and all means need
        // the same length.
        const size_t d = means[0].size();
        for (size_t g = 0; g < means.size(); ++g) {
            model.components[g]->mu = means[g];
            // Only the diagonal is written, at indices 0 and 3 for two dimensions; the other
            // entries keep what the constructor gave them.
            for (size_t j = 0; j < d; ++j) model.components[g]->sigma[j * d + j] = variance;
        }
        model.mixtureWeightLog10 = weights;
    }
};

// The datum is returned by value and the tests point at their local copies, so these must outlive
// the pointer vectors built on them.
Datum datumOf(const std::vector<double>& values, const std::vector<bool>& missing, double score = 0.0) {
    Datum d;
    d.values = values;
    d.missing = missing;
    d.score = score;
    return d;
}

void singularCovariance() {
    MultivariateGaussian g(2);
    g.sigma = {1, 1, 1, 1};
    // Marker values, so that a partly written inverse would show.
    g.sigmaInverse = {7, 7, 7, 7};
    // Refused by the factorisation, so the inversion never runs; the old
    // inverse stays.
    EXPECT_THROW_MSG(g.computeInverse(), std::domain_error, "Singular matrix");
    EXPECT_EQ(g.sigmaInverse, std::vector<double>({7, 7, 7, 7}));
    // At the first evaluation: nothing is scored.
    HandModel hand({{0, 0}}, 1.0, {0.0});
    hand.model.components[0]->sigma = {1, 1, 1, 1};
    Datum d = datumOf({0, 0}, {false, false}, 5.0);
    std::vector<Datum*> data{&d};
    EXPECT_THROW_MSG(hand.model.evaluate(data, false), std::domain_error, "Singular matrix");
    EXPECT_EQ(d.score, 5.0);
}

void normaliserFactorisationFails() {
    MultivariateGaussian g(2);
    // Symmetric but not positive definite: the first pivot is 1, the second would be 1 - 2*2 = -3.
    // That is why the message reports info = 2.
    g.sigma = {1, 2, 2, 1};
    testing::internal::CaptureStderr();
    const double plain = g.plainLog10Normalizer();
    const double lnDet = g.lnDeterminant();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Cholesky factorization failed (info = 2)\nCholesky factorization failed (info = 2)\n");
    // Here a failed factorisation is reported on stderr, once per call, and a fallback is returned
    // instead of an exception. Both results rest on the same log-determinant: 708.3964185322641 /
    // ln 10 / 2 = 153.8263277842944.
    EXPECT_EQ(plain, (-2) * 0.5 * 0.798179868358115 + 153.8263277842944);
    EXPECT_EQ(lnDet, -708.3964185322641);
}

void ensurePdResetsEmptyComponent() {
    MultivariateGaussian g(2);
    g.probSum = 0.0;
    // This matrix is positive definite, so it is the tiny probSum alone that causes the reset.
    g.sigma = {5, 1, 1, 5};
    EXPECT_TRUE(g.ensurePositiveDefinite(1e-4));
    EXPECT_EQ(g.probSum, 1e-10);
    EXPECT_EQ(g.sigma, std::vector<double>({1e-4, 0, 0, 1e-4}));
    EXPECT_NEAR(g.sigmaInverse[0], 1e4, 1e-6);
}

void ensurePdKeepsPositiveDefinite() {
    MultivariateGaussian g(2);
    g.probSum = 1e-10;  // the reset needs strictly less
    g.sigma = {2, 0.5, 0.5, 1};
    EXPECT_TRUE(g.ensurePositiveDefinite(1e-4));
    EXPECT_EQ(g.probSum, 1e-10);
    EXPECT_EQ(g.sigma, std::vector<double>({2, 0.5, 0.5, 1}));
    // The first row of the inverse times the first column of sigma must be 1. The determinant is
    // 1.75, so this is 0.5714 * 2 - 0.2857 * 0.5.
    EXPECT_NEAR(g.sigmaInverse[0] * 2 + g.sigmaInverse[1] * 0.5, 1.0, 1e-12);
}

void ensurePdRegularises() {
    MultivariateGaussian g(2);
    g.probSum = 1.0;
    // One addition of 1e-4 to the diagonal lifts -0.00005 to 0.00005, which is enough, so sigma
    // must show exactly one.
    g.sigma = {-0.00005, 0, 0, 1};
    EXPECT_TRUE(g.ensurePositiveDefinite(1e-4));
    EXPECT_EQ(g.sigma, std::vector<double>({-0.00005 + 1e-4, 0, 0, 1 + 1e-4}));
    // D additions are not enough: the closing inverse refuses it.
    g.sigma = {-1, 0, 0, 1};
    EXPECT_THROW_MSG(g.ensurePositiveDefinite(1e-4), std::domain_error, "Singular matrix");
    // The exception does not undo the additions: with D = 2 both stay in sigma, leaving -0.9998
    // and 1.0002 on the diagonal.
    EXPECT_EQ(g.sigma, std::vector<double>({-1 + 2e-4, 0, 0, 1 + 2e-4}));
}

void singleComponent() {
    std::vector<std::unique_ptr<Datum>> owned;
    std::vector<Datum*> data;
    JavaUtil::Random points(2);
    for (int i = 0; i < 200; ++i) {
        // Braced initialisers are evaluated left to right, so x always takes the first draw and y
        // the second.
        owned.push_back(
            std::make_unique<Datum>(datumOf({points.nextGaussian(), points.nextGaussian()}, {false, false})));
        data.push_back(owned.back().get());
    }
    GaussianMixtureParams params;
    // Makes train() write the iteration log to stderr, which is captured below to count the
    // iterations.
    params.debug = true;
    JavaUtil::Random rng(4);
    GaussianMixtureModel model(1, 2, params, rng);
    testing::internal::CaptureStderr();
    model.train(data);
    const std::string log = testing::internal::GetCapturedStderr();
    // A single component takes all the weight, and log10(1) is exactly 0.
    EXPECT_EQ(model.mixtureWeightLog10[0], 0.0);
    // A change of 0 ends the loop after the minimum two iterations.
    EXPECT_NE(log.find("iter 0: mixture weight delta 0.00000\niter 1: mixture weight delta 0.00000\nModel after EM\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("iter 2"), std::string::npos);
    // Training without an iteration has no responsibilities to finish on.
    model.params.maxIter = 0;
    EXPECT_THROW_MSG(model.train(data), std::invalid_argument,
                     "GaussianMixtureModel::train: max_iter must be at least 1 (got 0)");
}

void noMarginalDraws() {
    GaussianMixtureParams params;
    params.iterForMarginal = 0;
    HandModel hand({{0, 0}}, 1.0, {0.0}, params);
    Datum first = datumOf({std::nan(""), 0}, {true, false}, 5.0);
    Datum second = datumOf({0, 0}, {false, false}, 5.0);
    JavaUtil::Random generator(3);
    // evaluate() does this preparation itself; a direct call of evaluateDatum needs it done first.
    hand.model.components[0]->prepareEvaluation();
    EXPECT_TRUE(std::isnan(hand.model.evaluateDatum(first, generator)));
    std::vector<Datum*> data{&first, &second};
    hand.model.evaluate(data, false);
    // A NaN does not throw: evaluate() returns normally and clears `ok`, so callers have to check
    // the flag. The NaN itself is not stored as a score.
    EXPECT_FALSE(hand.model.ok);
    EXPECT_EQ(first.score, 5.0);
    EXPECT_EQ(second.score, 5.0) << "scoring stops at the first NaN";
}

// Draws of both marginalisation modes with two of three values missing.
void marginalDrawCounts() {
    for (int mode : {0, 1}) {
        GaussianMixtureParams params;
        params.iterForMarginal = 3;
        params.iterForMarginalMode = mode;
        HandModel hand({{0, 0, 0}, {1, 1, 1}}, 1.0, {std::log10(0.5), std::log10(0.5)}, params);
        hand.model.components[0]->prepareEvaluation();
        hand.model.components[1]->prepareEvaluation();
        // The 9s stand in missing places and must be overwritten by draws; 0.5 is the only known
        // value and must survive.
        Datum d = datumOf({9, 0.5, 9}, {true, false, true});
        JavaUtil::Random generator(8);
        JavaUtil::Random reference = generator;
        EXPECT_TRUE(std::isfinite(hand.model.evaluateDatum(d, generator)));
        // Mode 0: three draws for each missing value in turn; mode 1: six
        // draws of both.
        const int gaussians = mode == 0 ? 6 : 12;
        std::vector<double> drawn;
        for (int i = 0; i < gaussians; ++i) drawn.push_back(reference.nextGaussian());
        EXPECT_EQ(generator.seed, reference.seed) << "mode " << mode;
        // Gaussians come in pairs and the second costs no step, so equal seeds alone would not
        // reveal one draw too many or too few. The cache flag settles it.
        EXPECT_EQ(generator.gaussianCached, reference.gaussianCached) << "mode " << mode;
        // The last draw stays in the datum. In mode 0, draws 0-2 go to value 0 and 3-5 to value 2,
        // leaving draws 2 and 5. In mode 1 the sixth pair is draws 10 and 11.
        EXPECT_EQ(d.values[0], mode == 0 ? drawn[2] : drawn[10]) << "mode " << mode;
        EXPECT_EQ(d.values[2], drawn[gaussians - 1]) << "mode " << mode;
        EXPECT_EQ(d.values[1], 0.5);
    }
}

void allMissing() {
    HandModel positive({{0, 0}, {2, 2}}, 1.0, {std::log10(0.7), std::log10(0.3)});
    HandModel negative({{1, -1}}, 2.0, {0.0});
    // Missing values hold numbers (the normalisation fills them with draws).
    Datum d = datumOf({0.3, -0.2}, {true, true});
    Datum empty = datumOf({}, {});
    // A stale index, to show that findCulprits writes -1 even for a datum without values.
    empty.culprit = 4;
    std::vector<Datum*> data{&d};
    positive.model.evaluate(data, false);
    EXPECT_TRUE(positive.model.ok);
    EXPECT_TRUE(std::isfinite(d.score));
    d.values = {0.1, 0.2};  // whatever the draws left, both stay missing
    std::vector<Datum*> both{&d, &empty};
    findCulprits(both, positive.model, negative.model);
    EXPECT_EQ(d.culprit, -1);
    EXPECT_EQ(empty.culprit, -1);
}

void culpritTies() {
    HandModel positive({{0, 0}}, 1.0, {0.0});
    HandModel negative({{1, 1}}, 1.0, {0.0});
    Datum tie = datumOf({0.5, 0.5}, {false, false});
    Datum second = datumOf({0.5, 2.0}, {false, false});
    Datum firstMissing = datumOf({-3.0, 0.4}, {true, false});
    std::vector<Datum*> data{&tie, &second, &firstMissing};
    // The expected indexes follow the lowest positive minus negative log density, which for these
    // unit variances is (1 - 2x) / 2 in natural logs. 0.5 gives 0 in both dimensions, so the first
    // wins; 2.0 gives -1.5, so index 1 wins. In the last datum only index 1 is present.
    findCulprits(data, positive.model, negative.model);
    EXPECT_EQ(tie.culprit, 0);
    EXPECT_EQ(second.culprit, 1);
    EXPECT_EQ(firstMissing.culprit, 1);
    EXPECT_TRUE(std::isnan(positive.model.evaluateDimension(firstMissing, 0)));
}

void infiniteStoredScore() {
    HandModel hand({{0, 0}}, 1.0, {0.0});
    Datum low = datumOf({0, 0}, {false, false}, -INF);
    Datum high = datumOf({0, 0}, {false, false}, INF);
    Datum finite = datumOf({0, 0}, {false, false}, 1.5);
    for (Datum* d : {&low, &high, &finite}) d->prior = 3.0;
    std::vector<Datum*> data{&low, &high, &finite};
    hand.model.evaluate(data, true);
    // Either infinity must become a finite score above -4000 and at most -2000. The check after
    // the loop wants two different values, so a constant replacement would fail.
    for (const Datum* d : {&low, &high}) {
        EXPECT_GT(d->score, -4000.0);
        EXPECT_LE(d->score, -2000.0);
    }
    EXPECT_NE(low.score, high.score);
    // At the mean of a 2-D unit Gaussian the log10 density is -log10(2 pi) = -0.798..., so the
    // score is 1.5 + 3.0 + 0.798... = 5.298...
    EXPECT_DOUBLE_EQ(finite.score, 1.5 + 3.0 - (-0.798179868358115));
}

void equalWeightsDumpHigherIndexFirst() {
    HandModel hand({{0}, {1}, {2}}, 1.0, {-0.5, -0.3, -0.5});
    const std::string text = hand.model.dumpText();
    // rfind with position 0 can match only at the start, so this is a prefix test: the component
    // with the largest weight, index 1, comes first.
    EXPECT_EQ(text.rfind("GaussianMixtureModel: \nGaussians[1]:\n    mixtureWeightLog10 = -0.300000\n", 0), 0u) << text;
    const size_t two = text.find("Gaussians[2]:");
    const size_t zero = text.find("Gaussians[0]:");
    ASSERT_NE(zero, std::string::npos);
    // A missing "Gaussians[2]:" would make `two` npos, the largest size_t, so this comparison
    // fails in that case too.
    EXPECT_LT(two, zero);
}

struct Case {
    // Becomes part of the test name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    // Returns void, which lets a check use the ASSERT macros.
    void (*check)();
};

const Case CASES[] = {
    {"SingularCovariance", singularCovariance},
    {"NormaliserFactorisationFails", normaliserFactorisationFails},
    {"EnsurePdResetsEmptyComponent", ensurePdResetsEmptyComponent},
    {"EnsurePdKeepsPositiveDefinite", ensurePdKeepsPositiveDefinite},
    {"EnsurePdRegularises", ensurePdRegularises},
    {"SingleComponent", singleComponent},
    {"NoMarginalDraws", noMarginalDraws},
    {"MarginalDrawCounts", marginalDrawCounts},
    {"AllMissing", allMissing},
    {"CulpritTies", culpritTies},
    {"InfiniteStoredScore", infiniteStoredScore},
    {"EqualWeightsDumpHigherIndexFirst", equalWeightsDumpHigherIndexFirst},
};

class MixtureEdgeCase : public testing::TestWithParam<Case> {};

TEST_P(MixtureEdgeCase, Holds) {
    GetParam().check();
}

// The generator names each test after its row, as in Rows/MixtureEdgeCase.Holds/CulpritTies, so
// one row can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Rows, MixtureEdgeCase, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
