/*
 * Turns each record into a feature vector whose dot products approximate the kernel, so that
 * segment costs come from vector sums and not from a full pairwise matrix. The three steps of
 * segment() hand over through the members: approximateKernel fills features_ and squaredNorms_,
 * findCandidates derives scores_ and a sorted candidate list in changePoints_, and
 * selectChangepoints thins that list. Their order is fixed, since each reads what the one before
 * it left. windowCost and slideWindow compute the same cost, the first for one range, the second
 * for a window at every start.
 */
#include "algo/onco/contamination/model/KernelSegmentation.h"

#include <algorithm>
#include <cmath>

#include "algo/onco/contamination/model/Persistence1d.h"
#include "base/Exception.h"
#include "base/math/LinearAlgebra.h"

namespace {

const char* const SVD_FAILURE = "Could not perfrom on reduced Kernel matrix.";
constexpr double SINGULAR_VALUE_FLOOR = 1e-10;
constexpr double NO_MERGE_COST = 1e10;
constexpr double PENALTY_COUNT_FLOOR = 1e-10;

}  // namespace

// With this base version every feature and every cost is 0, so under the default penalty factors
// no cut survives selectChangepoints.
double KernelSegmentation::kernel(const ContaminationPileupRecord&, const ContaminationPileupRecord&) const {
    return 0;
}

void KernelSegmentation::segment(const std::vector<ContaminationPileupRecord>& items) {
    items_ = items;
    itemCount_ = static_cast<int>(items_.size());
    approximationSize_ = std::min(itemCount_, approximationSamples);
    generator_.setSeed(seed);
    features_.clear();
    squaredNorms_.clear();
    subset_.clear();
    scores_.clear();
    changePoints_.clear();
    segments_.clear();
    // With the default window of 50, 99 items end here as one segment from 0 to 99, its cost set
    // to 0 and not computed. features_ stays empty on this path, so windowCost has nothing to read
    // afterwards. Beyond this check a double window fits into the sequence without covering an
    // item twice.
    if (itemCount_ < 2 * window) {
        segments_.push_back(Segment{0, itemCount_, 0});
        return;
    }
    approximateKernel();
    findCandidates();
    selectChangepoints();
}

void KernelSegmentation::approximateKernel() {
    const int n = itemCount_;
    const int m = approximationSize_;
    if (m < n) {
        // Draws are with replacement, so one item can fill two rows of W and make it singular.
        for (int k = 0; k < m; ++k) subset_.push_back(generator_.nextInt(n));
    } else {
        for (int k = 0; k < n; ++k) subset_.push_back(k);
    }
    // W column-major, overwritten by the decomposition.
    std::vector<double> w(static_cast<size_t>(m) * m);
    for (int l = 0; l < m; ++l)
        for (int k = 0; k < m; ++k) w[k + static_cast<size_t>(l) * m] = kernel(items_[subset_[k]], items_[subset_[l]]);
    std::vector<double> sigma(m), u(static_cast<size_t>(m) * m), vt(static_cast<size_t>(m) * m);
    if (singularValueDecomposition(m, m, w.data(), sigma.data(), SingularVectors::LEADING, u.data(),
                                   SingularVectors::LEADING, vt.data()) != 0)
        throw RuntimeError(SVD_FAILURE);

    std::vector<double> p(static_cast<size_t>(m) * m);  // P[k][l] at k * m + l
    // P is U with each column divided by the root of its singular value. For a symmetric positive
    // semidefinite kernel this makes the dot product of two feature rows approximate the kernel of
    // the two items. The floor covers a singular value of 0: the scale becomes sqrt(1e-10) = 1e-5
    // and not a division by zero.
    for (int l = 0; l < m; ++l) {
        const double scale = std::sqrt(sigma[l] + SINGULAR_VALUE_FLOOR);
        for (int k = 0; k < m; ++k) p[static_cast<size_t>(k) * m + l] = u[k + static_cast<size_t>(l) * m] / scale;
    }
    features_.assign(n, std::vector<double>(m, 0.0));
    squaredNorms_.assign(n, 0.0);
    std::vector<double> c(m);
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < m; ++k) c[k] = kernel(items_[i], items_[subset_[k]]);
        std::vector<double>& phi = features_[i];
        for (int l = 0; l < m; ++l) {
            double sum = 0;
            for (int k = 0; k < m; ++k) sum += c[k] * p[static_cast<size_t>(k) * m + l];
            phi[l] = sum;
        }
        double norm = 0;
        for (int l = 0; l < m; ++l) norm += phi[l] * phi[l];
        squaredNorms_[i] = norm;
    }
}

// Uses the identity that the squared distances to the mean add up to the sum of squared norms
// minus the squared norm of the sum over the count. With one feature and the values 1 and 3 that
// is 10 - 16 / 2 = 2, the same as 1 + 1 around the mean 2.
double KernelSegmentation::windowCost(int start, int end) const {
    const int count = end - start;
    if (count <= 0) return 0;
    const int m = approximationSize_;
    std::vector<double> sum(m, 0.0);
    double norms = 0;
    for (int j = 0; j < count; ++j) {
        const int i = (start + j) % itemCount_;
        norms += squaredNorms_[i];
        for (int l = 0; l < m; ++l) sum[l] += features_[i][l];
    }
    double sumNorm = 0;
    for (int l = 0; l < m; ++l) sumNorm += sum[l] * sum[l];
    return norms - sumNorm / count;
}

std::vector<double> KernelSegmentation::slideWindow(int length) const {
    const int n = itemCount_;
    const int m = approximationSize_;
    std::vector<double> sum(m, 0.0);
    double norms = 0;
    for (int j = 0; j < length; ++j) {
        const int i = j % n;
        norms += squaredNorms_[i];
        for (int l = 0; l < m; ++l) sum[l] += features_[i][l];
    }
    std::vector<double> costs(n);
    for (int t = 0; t < n; ++t) {
        double sumNorm = 0;
        for (int l = 0; l < m; ++l) sumNorm += sum[l] * sum[l];
        // The cost is stored before the slide, so costs[t] covers the items t to t + length - 1,
        // modulo n. The slide then swaps one item for another, which keeps the work per start
        // independent of the window length.
        costs[t] = norms - sumNorm / length;
        const int out = t;
        const int in = (t + length) % n;
        norms += squaredNorms_[in] - squaredNorms_[out];
        for (int l = 0; l < m; ++l) sum[l] += features_[in][l] - features_[out][l];
    }
    return costs;
}

void KernelSegmentation::findCandidates() {
    const int n = itemCount_;
    const int w = window;
    const std::vector<double> single = slideWindow(w);
    const std::vector<double> both = slideWindow(2 * w);
    scores_.assign(n, 0.0f);
    for (int t = 0; t < n; ++t) {
        const int after = (t + 1) % n;
        // The second modulo lifts a negative remainder: t = 0, w = 50 and n = 200 give -49, then
        // 151, and that window wraps round to end at item 0.
        const int before = (((t + 1 - w) % n) + n) % n;
        const float sum = static_cast<float>(single[after]) + static_cast<float>(single[before]);
        // Cost of the two halves minus the cost of the joined window, so the score falls as a
        // split after t explains more scatter. For w = 50 and t = 99 the halves are the items 50
        // to 99 and 100 to 149.
        scores_[t] = sum - static_cast<float>(both[before]);
    }
    const PersistenceResult persistence = persistence1d(scores_);
    const int globalMinimum = persistence.globalMinimumIndex;
    // A cut after the last item would leave an empty final segment; a minimum at either end is
    // dropped.
    const auto usable = [&](int index) { return index != 0 && index != n - 1; };
    if (usable(globalMinimum)) changePoints_.push_back(globalMinimum);
    // Decreasing persistence, equal persistence by larger minimum index.
    for (auto pair = persistence.pairs.rbegin(); pair != persistence.pairs.rend(); ++pair) {
        if (static_cast<int>(changePoints_.size()) >= maximumChangePoints) break;
        if (!usable(pair->minIndex) || pair->minIndex == globalMinimum) continue;
        changePoints_.push_back(pair->minIndex);
    }
    // Sorts the candidates as well, which selectChangepoints relies on when it matches them to
    // segments.
    setSegmentsFromChangePoints();
}

// Removes the change points one at a time, the cheapest merge first, down to none, and records the
// cost at each count. Throughout, present[j] is the border between current[j] and current[j + 1],
// so both lists must shrink together.
void KernelSegmentation::selectChangepoints() {
    const int k = static_cast<int>(changePoints_.size());
    std::vector<double> cost(k + 1, 0.0);
    std::vector<int> removed(k, 0);
    std::vector<int> present = changePoints_;
    std::vector<Segment> current = segments_;
    for (int i = k - 1; i >= 0; --i) {
        double best = NO_MERGE_COST;
        size_t bestPair = 0;
        for (size_t j = 0; j + 1 < current.size(); ++j) {
            const double merged =
                windowCost(current[j].start, current[j + 1].end) - current[j].cost - current[j + 1].cost;
            if (merged < best) {
                best = merged;
                bestPair = j;
            }
        }
        // removed[i] is the point dropped on the way from i + 1 points to i, so the first i
        // entries are the points that remain at count i. If 20 goes before 10, removed is {10, 20}
        // and a choice of 1 keeps 10.
        removed[i] = present[bestPair];
        cost[i] = cost[i + 1] + best;
        present.erase(present.begin() + static_cast<std::ptrdiff_t>(bestPair));
        current[bestPair].end = current[bestPair + 1].end;
        // Adding the neighbour's cost and the increase gives the cost of the merged range without
        // another windowCost call.
        current[bestPair].cost += current[bestPair + 1].cost + best;
        current.erase(current.begin() + static_cast<std::ptrdiff_t>(bestPair) + 1);
    }
    const double n = itemCount_;
    int chosen = 0;
    double bestPenalised = 0;
    for (int i = 0; i <= k; ++i) {
        // cost[i] is the increase over keeping all k points. With both factors at 1, n = 200 and i
        // = 2 the penalty is 2 + 2 * ln(100), about 11.2. The floor keeps the division defined at
        // i = 0, where the factor i makes the term 0.
        const double penalised =
            cost[i] + linearPenaltyFactor * i + logLinearPenaltyFactor * i * std::log(n / (i + PENALTY_COUNT_FLOOR));
        // The strict comparison keeps the smaller number of change points on a tie.
        if (i == 0 || penalised < bestPenalised) {
            bestPenalised = penalised;
            chosen = i;
        }
    }
    changePoints_.assign(removed.begin(), removed.begin() + chosen);
    setSegmentsFromChangePoints();
}

void KernelSegmentation::setSegmentsFromChangePoints() {
    std::sort(changePoints_.begin(), changePoints_.end());
    segments_.clear();
    int start = 0;
    for (const int c : changePoints_) {
        // The end is c + 1 because item c still belongs to the left segment: the point 99 among
        // 200 items gives 0 to 100 and 100 to 200.
        segments_.push_back(Segment{start, c + 1, windowCost(start, c + 1)});
        start = c + 1;
    }
    segments_.push_back(Segment{start, itemCount_, windowCost(start, itemCount_)});
}
