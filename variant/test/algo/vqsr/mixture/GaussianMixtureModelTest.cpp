// Mixture training and scoring on seeded clusters against sklearn's
// variational mixture, and bit-identical results for any thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>

#include "MixtureOracle.h"
#include "algo/vqsr/mixture/Datum.h"
#include "algo/vqsr/mixture/GaussianMixtureModel.h"
#include "base/JavaUtilRandom.h"
#include "base/StringUtils.h"
#include "base/ThreadCoop.h"
#include "support/TestSupport.h"

namespace {

// A 2-D normal cluster: mean and the lower Cholesky factor of its covariance.
struct Cluster {
    double mx, my;
    // With standard normals z1 and z2 a point is x = mx + l00*z1 and y = my + l10*z1 + l11*z2. The
    // first training cluster thus has variances 0.25 and 0.04 + 0.16 = 0.20, with covariance 0.1.
    double l00, l10, l11;
};

// Weights 0.5 / 0.3 / 0.2 by datum index.
constexpr Cluster TRAINING_CLUSTERS[3] = {
    {-2.0, -1.5, 0.5, 0.2, 0.4}, {1.5, -1.0, 0.4, -0.1, 0.3}, {0.5, 2.5, 0.3, 0.0, 0.5}};
// Indices repeat in tens: 0-4 go to cluster 0, 5-7 to cluster 1 and 8-9 to cluster 2. The shares
// are therefore exact when the count is a multiple of ten: 30000 points split into 15000, 9000 and
// 6000.
int trainingCluster(size_t i) {
    return i % 10 < 5 ? 0 : i % 10 < 8 ? 1 : 2;
}

// `owned` keeps the datums alive and `data` is the raw-pointer view the model calls take. Each
// datum has its own heap allocation, so the pointers stay valid when the vectors grow or the
// struct is moved.
struct Points {
    std::vector<std::unique_ptr<Datum>> owned;
    std::vector<Datum*> data;

    void add(const Cluster& c, JavaUtil::Random& rng) {
        // Two separate statements fix the draw order. Each point takes exactly two Gaussians, so
        // an extra draw here would change every later point.
        const double z1 = rng.nextGaussian();
        const double z2 = rng.nextGaussian();
        auto datum = std::make_unique<Datum>();
        datum->values = {c.mx + c.l00 * z1, c.my + c.l10 * z1 + c.l11 * z2};
        datum->missing = {false, false};
        datum->prior = 0.0;
        // The raw pointer has to be taken before the move below, which leaves `datum` null.
        data.push_back(datum.get());
        owned.push_back(std::move(datum));
    }
    // Sets both marks of a missing value: the NaN is what text() prints for the oracle, while the
    // flag still says "missing" after evaluation has put a drawn number in its place.
    void makeMissing(size_t i, size_t a) {
        data[i]->values[a] = std::nan("");
        data[i]->missing[a] = true;
    }
    // "x y" per line, "nan" for a missing value.
    std::string text() const {
        std::string out;
        // 17 significant digits are enough to restore a double exactly, so the oracle fits the
        // same points and not rounded ones.
        for (const Datum* d : data) appendFormat(out, "%.17g %.17g\n", d->values[0], d->values[1]);
        return out;
    }
};

Points trainingPoints(size_t n, int64_t seed) {
    JavaUtil::Random rng(seed);
    Points points;
    for (size_t i = 0; i < n; ++i) points.add(TRAINING_CLUSTERS[trainingCluster(i)], rng);
    return points;
}

struct Fit {
    double weight;
    double x, y;
};

// The components, grouped by their nearest cluster, carry each cluster's
// weight and mean. Four components on three clusters leave one cluster
// split between two of them, or one component nearly empty, depending on
// the start (both models do either), so a cluster is judged by its group:
// its weight sum and weighted mean.
void expectRecovered(const std::vector<Fit>& fits, const std::string& who) {
    // A failed ASSERT returns from this helper only; the calling test carries on. For the sklearn
    // fits it also catches output that was empty or cut short.
    ASSERT_EQ(fits.size(), 4u) << who;
    const double weights[3] = {0.5, 0.3, 0.2};
    double weight[3] = {0, 0, 0};
    double x[3] = {0, 0, 0};
    double y[3] = {0, 0, 0};
    for (const Fit& fit : fits) {
        // The strict comparison below leaves a component at equal distance with the lower cluster
        // index.
        int nearest = 0;
        for (int c = 1; c < 3; ++c)
            if (std::hypot(fit.x - TRAINING_CLUSTERS[c].mx, fit.y - TRAINING_CLUSTERS[c].my) <
                std::hypot(fit.x - TRAINING_CLUSTERS[nearest].mx, fit.y - TRAINING_CLUSTERS[nearest].my))
                nearest = c;
        weight[nearest] += fit.weight;
        // Sums are weighted so that a split cluster adds up: components of weight 0.3 at x = -2.1
        // and 0.2 at x = -1.85 give weight 0.5 and mean (-0.63 - 0.37) / 0.5 = -2.0.
        x[nearest] += fit.weight * fit.x;
        y[nearest] += fit.weight * fit.y;
    }
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(weight[c], weights[c], 0.02) << who << " cluster " << c;
        // A cluster that attracted no component has weight 0 and gives NaN here. The EXPECT_LE
        // below fails on NaN, so such a cluster cannot pass.
        const double mx = x[c] / weight[c];
        const double my = y[c] / weight[c];
        EXPECT_LE(std::hypot(mx - TRAINING_CLUSTERS[c].mx, my - TRAINING_CLUSTERS[c].my), 0.05)
            << who << " cluster " << c << " mean (" << mx << ", " << my << ")";
    }
}

TEST(GaussianMixtureModel, TrainingRecoversClustersLikeSklearn) {
    Points points = trainingPoints(30000, 4242);
    JavaUtil::Random rng(17);
    GaussianMixtureModel model(4, 2, GaussianMixtureParams{}, rng);
    model.train(points.data);
    std::vector<Fit> ours;
    // The model stores its weights as log10, so they are raised back before they are summed:
    // -0.30103 becomes 0.5.
    for (int g = 0; g < 4; ++g)
        ours.push_back(
            {std::pow(10.0, model.mixtureWeightLog10[g]), model.components[g]->mu[0], model.components[g]->mu[1]});
    // Checked before the oracle runs, so our own recovery is tested even where Python is not
    // available.
    expectRecovered(ours, "ours");

    testkit::TempDir dir;
    testkit::writeFile(dir.file("points.txt"), points.text());
    const mixture_oracle::Result oracle = mixture_oracle::run("train " + dir.file("points.txt"));
    if (!oracle.available) FAIL() << "python3 with numpy and sklearn is needed for the comparison";
    std::istringstream lines(oracle.output);
    std::vector<Fit> theirs;
    Fit fit{};
    while (lines >> fit.weight >> fit.x >> fit.y) theirs.push_back(fit);
    expectRecovered(theirs, "sklearn");
}

TEST(GaussianMixtureModel, ContrastiveScoresRankLikeSklearn) {
    const Cluster good[2] = {{-1.0, -0.5, 0.6, 0.2, 0.5}, {1.2, 0.2, 0.5, -0.1, 0.6}};
    const Cluster bad = {0.2, 1.0, 0.8, 0.3, 0.7};
    JavaUtil::Random rng(92);
    Points positive, negative, tests;
    for (int i = 0; i < 6000; ++i) positive.add(good[i % 2], rng);
    for (int i = 0; i < 3000; ++i) negative.add(bad, rng);
    std::vector<int> labels;
    // The residue of i modulo 3 picks the source: 0 and 1 take the two good clusters with label 1,
    // and 2 takes the bad one with label 0. Every 20th point loses one value, x and y in turn (i =
    // 0 loses x, i = 20 loses y).
    for (size_t i = 0; i < 10000; ++i) {
        tests.add(i % 3 == 2 ? bad : good[i % 3], rng);
        labels.push_back(i % 3 == 2 ? 0 : 1);
        if (i % 20 == 0) tests.makeMissing(i, (i / 20) % 2);
    }
    const std::string testText = tests.text();  // before the draws fill the missing values

    // Both models use this one generator and evaluate() advances it, so the order of the calls
    // below is part of the fixed set-up.
    JavaUtil::Random shared(5);
    GaussianMixtureModel positiveModel(4, 2, GaussianMixtureParams{}, shared);
    GaussianMixtureModel negativeModel(2, 2, GaussianMixtureParams{}, shared);
    positiveModel.train(positive.data);
    negativeModel.train(negative.data);
    // The order matters: the first call stores the positive score, and the second, with `true`,
    // replaces it by stored score + prior - negative score.
    positiveModel.evaluate(tests.data, false);
    negativeModel.evaluate(tests.data, true);
    ASSERT_TRUE(positiveModel.ok && negativeModel.ok);

    std::string file;
    for (const Datum* d : positive.data) appendFormat(file, "p 1 %.17g %.17g\n", d->values[0], d->values[1]);
    for (const Datum* d : negative.data) appendFormat(file, "n 0 %.17g %.17g\n", d->values[0], d->values[1]);
    std::istringstream testLines(testText);
    // Coordinates come from the saved text because the datums may now hold draws. They are read as
    // strings so that "nan" and all digits pass through unchanged.
    for (size_t i = 0; i < tests.data.size(); ++i) {
        std::string x, y;
        testLines >> x >> y;
        appendFormat(file, "t %d %s %s %.17g\n", labels[i], x.c_str(), y.c_str(), tests.data[i]->score);
    }
    testkit::TempDir dir;
    testkit::writeFile(dir.file("scores.txt"), file);
    const mixture_oracle::Result oracle = mixture_oracle::run("score " + dir.file("scores.txt"));
    if (!oracle.available) FAIL() << "python3 with numpy and sklearn is needed for the comparison";
    // Output that cannot be parsed leaves zeros, and the 0.8 bound below then fails.
    double ourAuc = 0.0, theirAuc = 0.0;
    std::istringstream(oracle.output) >> ourAuc >> theirAuc;
    EXPECT_GT(ourAuc, 0.8);
    EXPECT_NEAR(ourAuc, theirAuc, 0.01);
}

// Everything a run yields, as bits: components, weights and scores.
std::vector<double> trainAndScore(thread_coop* pool, int32_t partsize, bool consistent) {
    // Everything is rebuilt from fixed seeds on each call, because evaluation writes into the
    // datums. Only the arguments can make two calls differ.
    Points training = trainingPoints(5000, 8);
    Points scored = trainingPoints(3000, 9);
    // The step of 7 is odd, so i % 2 alternates and both dimensions lose values: index 0 loses x,
    // 7 loses y, 14 loses x.
    for (size_t i = 0; i < 3000; i += 7) scored.makeMissing(i, i % 2);
    GaussianMixtureParams params;
    params.partsize = partsize;
    params.consistent = consistent;
    JavaUtil::Random rng(3);
    GaussianMixtureModel model(3, 2, params, rng);
    model.pool = pool;
    model.train(training.data);
    std::vector<double> out = model.mixtureWeightLog10;
    for (const auto& g : model.components) {
        out.insert(out.end(), g->mu.begin(), g->mu.end());
        out.insert(out.end(), g->sigma.begin(), g->sigma.end());
    }
    // The shared generator moves two steps per evaluation without `consistent`.
    JavaUtil::Random expected = rng;
    // The copy was taken after training, so it isolates what evaluate() alone does to the shared
    // generator. One nextLong makes the two steps.
    if (!consistent) expected.nextLong();
    model.evaluate(scored.data, false);
    if (!consistent) {
        EXPECT_EQ(rng.seed, expected.seed) << "partsize " << partsize;
    }
    EXPECT_TRUE(model.ok);
    for (const Datum* d : scored.data) out.push_back(d->score);
    return out;
}

struct Pool {
    thread_coop coop;
    explicit Pool(int threads) {
        for (int t = 0; t < threads; ++t) coop.spawn([] {});
    }
    // The workers are joined before `coop` itself is destroyed, also when a test returns early.
    ~Pool() { coop.join(); }
};

TEST(GaussianMixtureModel, SameBitsForAnyThreadCount) {
    // The run without a pool is the reference. The part size stays at 512, so that the thread
    // count is the only difference.
    const std::vector<double> inline_ = trainAndScore(nullptr, 512, false);
    for (int threads : {1, 2, 8}) {
        Pool pool(threads);
        EXPECT_EQ(trainAndScore(&pool.coop, 512, false), inline_) << threads << " threads";
    }
}

TEST(GaussianMixtureModel, ConsistentScoresIgnorePartsize) {
    Points training = trainingPoints(4000, 21);
    JavaUtil::Random rng(6);
    GaussianMixtureParams params;
    params.consistent = true;
    GaussianMixtureModel model(3, 2, params, rng);
    model.train(training.data);
    // Saved after training. Each run below puts this state back, so all three evaluations start
    // from the same generator.
    const JavaUtil::Random start = rng;
    Pool pool(2);
    std::vector<std::vector<double>> runs;
    // The sizes run from far below the 2000 datums to far above them. The middle one also uses the
    // pool, so a single comparison covers threads as well.
    for (int32_t partsize : {7, 500, 131072}) {
        // Fresh points for each run, since an evaluation leaves its draws in the missing values.
        Points scored = trainingPoints(2000, 22);
        for (size_t i = 0; i < 2000; i += 5) scored.makeMissing(i, i % 2);
        rng = start;
        model.params.partsize = partsize;
        model.pool = partsize == 500 ? &pool.coop : nullptr;
        model.evaluate(scored.data, false);
        std::vector<double> scores;
        for (const Datum* d : scored.data) scores.push_back(d->score);
        runs.push_back(scores);
    }
    EXPECT_EQ(runs[1], runs[0]);
    EXPECT_EQ(runs[2], runs[0]);
}

}  // namespace
