// The statistics of the segmentation: the trimmed standard deviation, the
// maximal arc statistic by block bounds, the hybrid statistic with its tail
// probability, and the early-stopping boundary table.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "algo/cnv/segment/Segments.h"
#include "base/Exception.h"
#include "base/math/SpecialFunctions.h"

namespace cbs {

namespace {

constexpr int32_t TRIM_GRID = 10000;
// Below this many values the maximal statistic is searched as one block.
constexpr int32_t MIN_BLOCKED = 50;
// The hybrid tail probability: below this x, nu(x) = exp(-0.583 x).
constexpr double NU_SMALL_X = 0.01;
constexpr double NU_SMALL_SLOPE = 0.583;
constexpr double TAIL_SCALE = 0.19947114;
// The boundary rows: the search for a row's error stops at this relative
// width, or after this many steps.
constexpr double ETA_WIDTH = 0.01;
constexpr int32_t ETA_STEPS = 100;

// S[0..n]: partial sums of x, S[n] taken as exactly 0.
void partialSumsOf(const double* x, int32_t n, std::vector<double>& s) {
    s.resize(size_t(n) + 1);
    s[0] = 0;
    for (int32_t k = 1; k <= n; ++k) s[size_t(k)] = s[size_t(k) - 1] + x[k - 1];
    s[size_t(n)] = 0;
}

double betweenOf(double diff, int32_t length, int32_t n) {
    return diff * diff * n / (double(length) * double(n - length));
}

// Smallest and largest value of a range of partial sums, at their first
// positions.
struct Extremes {
    double low = 0;
    double high = 0;
    int32_t lowAt = 0;
    int32_t highAt = 0;
};

Extremes extremesOf(const std::vector<double>& s, int32_t first, int32_t last) {
    Extremes e{s[size_t(first)], s[size_t(first)], first, first};
    for (int32_t k = first + 1; k <= last; ++k) {
        const double v = s[size_t(k)];
        if (v < e.low) {
            e.low = v;
            e.lowAt = k;
        }
        if (v > e.high) {
            e.high = v;
            e.highAt = k;
        }
    }
    return e;
}

struct BlockPair {
    int32_t k;
    int32_t l;
    double bound;
    double key;
};

double nu(double x, double tolerance) {
    if (x <= NU_SMALL_X) return std::exp(-NU_SMALL_SLOPE * x);
    auto term = [x](int k) { return 2.0 * normalCdf(-x * std::sqrt(double(k)) / 2.0) / k; };
    double lambda = std::log(2.0) - 2.0 * std::log(x) - term(1) - term(2);
    int k = 2;
    for (;;) {
        const double old = lambda;
        const int block = k;
        for (int i = 0; i < block; ++i) lambda -= term(++k);
        if (!(std::fabs((lambda - old) / lambda) > tolerance)) break;
    }
    return std::exp(lambda);
}

double tailIntegral(double y) {
    const double u = y - 0.5;
    return 8 * u / (1 - 4 * u * u) + 2 * std::log((1 + 2 * u) / (1 - 2 * u));
}

// log(k!) for k = 0..n, grown on demand.
const std::vector<double>& logFactorials(int32_t n) {
    static std::vector<double> table{0.0};
    while (int32_t(table.size()) <= n) table.push_back(table.back() + std::log(double(table.size())));
    return table;
}

// P(X <= l), X the successes among `draws` draws from `population` items of
// which `successes` are successes, outside the support too: the sum of the
// probabilities from log factorials (the library's exact form factors every
// count into primes, far too slow for the thousands of calls of a table at
// 10,000 permutations; the tests hold the two together).
double atMost(int32_t l, int32_t successes, int32_t draws, int32_t population) {
    if (l >= std::min(successes, draws)) return 1.0;
    const int32_t low = std::max(0, draws + successes - population);
    if (l < low) return 0.0;
    const std::vector<double>& lf = logFactorials(population);
    auto logChoose = [&lf](int32_t a, int32_t b) { return lf[size_t(a)] - lf[size_t(b)] - lf[size_t(a - b)]; };
    const double all = logChoose(population, draws);
    double sum = 0;
    for (int32_t k = low; k <= l; ++k)
        sum += std::exp(logChoose(successes, k) + logChoose(population - successes, draws - k) - all);
    return std::min(sum, 1.0);
}

}  // namespace

double trimmedStdDev(const double* values, int32_t count, double trim) {
    const double a = normalQuantile(1 - trim);
    const double step = 2 * a / TRIM_GRID;
    double s = 0;
    for (int32_t k = 0; k < TRIM_GRID; ++k) {
        const double x = -a + (2 * k + 1) * a / TRIM_GRID;
        s += x * x * std::exp(-x * x / 2) / std::sqrt(2 * M_PI);
    }
    s = s / (1 - 2 * trim) * step;
    if (count < 2) return 0;
    std::vector<double> diffs(size_t(count) - 1);
    for (int32_t i = 0; i + 1 < count; ++i) diffs[size_t(i)] = std::fabs(values[i + 1] - values[i]);
    std::sort(diffs.begin(), diffs.end());
    const int64_t keep = std::min<int64_t>(std::llround((1 - 2 * trim) * (count - 1)), count - 1);
    if (keep <= 0) return 0;
    double sum = 0;
    for (int64_t i = 0; i < keep; ++i) sum += diffs[size_t(i)] * diffs[size_t(i)] / (2.0 * double(keep));
    return std::sqrt(sum / s);
}

double statisticOf(double between, double totalSS, int32_t n) {
    if (totalSS <= between + SEGMENT_PERFECT_FIT) return (n - 2) * between;
    return between / ((totalSS - between) / (n - 2));
}

Arc maxArcStatistic(const double* x, int32_t n, double totalSS, int32_t minWidth, double floorB,
                    std::vector<double>& s) {
    partialSumsOf(x, n, s);
    // The first candidate: between the extreme partial sums, from position n.
    Extremes all{0, 0, n, n};
    for (int32_t k = 1; k < n; ++k) {
        if (s[size_t(k)] < all.low) {
            all.low = s[size_t(k)];
            all.lowAt = k;
        }
        if (s[size_t(k)] > all.high) {
            all.high = s[size_t(k)];
            all.highAt = k;
        }
    }
    Arc best;
    if (all.high - all.low <= 0) return best;
    best.i = std::min(all.lowAt, all.highAt);
    best.j = std::max(all.lowAt, all.highAt);
    best.between = betweenOf(all.high - all.low, best.j - best.i, n);

    // Blocks of positions (ends[k - 1], ends[k]] over 1..n.
    const int32_t nb = n < MIN_BLOCKED ? 1 : int32_t(std::lround(std::sqrt(float(n))));
    std::vector<int32_t> ends(size_t(nb) + 1, 0);
    std::vector<Extremes> blocks(static_cast<size_t>(nb));
    for (int32_t k = 0; k < nb; ++k) {
        ends[size_t(k) + 1] = int32_t(std::lround(double(k + 1) * n / nb));
        blocks[size_t(k)] = extremesOf(s, ends[size_t(k)] + 1, ends[size_t(k) + 1]);
    }
    const int32_t longest = n - minWidth;
    const double keepAbove = std::max(best.between, floorB);
    std::vector<BlockPair> pairs;
    for (int32_t k = 0; k < nb; ++k) {
        const Extremes& bk = blocks[size_t(k)];
        for (int32_t l = k; l < nb; ++l) {
            const Extremes& bl = blocks[size_t(l)];
            const int32_t shortest = std::max(k == l ? 1 : ends[size_t(l)] + 1 - ends[size_t(k) + 1], minWidth);
            const int32_t widest = std::min(ends[size_t(l) + 1] - (ends[size_t(k)] + 1), longest);
            if (shortest > widest) continue;
            const double d1 = std::fabs(bk.high - bl.low);
            const double d2 = std::fabs(bl.high - bk.low);
            const double d = std::max(d1, d2);
            const double denominator = std::min(double(shortest) * (n - shortest), double(widest) * double(n - widest));
            const double bound = d * d * n / denominator;
            if (bound < keepAbove) continue;
            const int32_t length = d1 >= d2 ? std::abs(bl.lowAt - bk.highAt) : std::abs(bl.highAt - bk.lowAt);
            const double key = length > 0 && length < n ? betweenOf(d, length, n) : 0.0;
            pairs.push_back({k, l, bound, key});
        }
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const BlockPair& a, const BlockPair& b) { return a.key > b.key; });
    for (const BlockPair& pair : pairs) {
        if (pair.bound < best.between || pair.bound < floorB) continue;
        const int32_t pFirst = ends[size_t(pair.k)] + 1, pLast = ends[size_t(pair.k) + 1];
        const int32_t qFirst = ends[size_t(pair.l)] + 1, qLast = ends[size_t(pair.l) + 1];
        for (int32_t p = pFirst; p <= pLast; ++p) {
            const double sp = s[size_t(p)];
            const int32_t qLow = std::max(qFirst, p + minWidth);
            const int32_t qHigh = std::min(qLast, p + longest);
            for (int32_t q = qLow; q <= qHigh; ++q) {
                const double diff = s[size_t(q)] - sp;
                const double b = betweenOf(diff, q - p, n);
                if (b > best.between) {
                    best.between = b;
                    best.i = p;
                    best.j = q;
                }
            }
        }
    }
    best.statistic = statisticOf(best.between, totalSS, n);
    return best;
}

double hybridStatistic(const double* x, int32_t n, double totalSS, int32_t minWidth, int32_t kmax,
                       std::vector<double>& s, double enough) {
    const int32_t longest = std::min(kmax, n - 1);
    if (longest < minWidth || n < 2) return 0;
    // S[0..n] and, for the arcs that wrap, S[n + k] = S[k] for k <= longest.
    partialSumsOf(x, n, s);
    s.resize(size_t(n) + size_t(longest) + 1);
    for (int32_t k = 1; k <= longest; ++k) s[size_t(n) + size_t(k)] = s[size_t(k)];
    const double* sums = s.data();
    double best = 0;
    for (int32_t length = minWidth; length <= longest; ++length) {
        // Four running maxima keep the loop free of a dependency chain.
        double m0 = 0, m1 = 0, m2 = 0, m3 = 0;
        int32_t p = 0;
        for (; p + 4 <= n; p += 4) {
            const double d0 = sums[p + length] - sums[p], d1 = sums[p + 1 + length] - sums[p + 1];
            const double d2 = sums[p + 2 + length] - sums[p + 2], d3 = sums[p + 3 + length] - sums[p + 3];
            m0 = d0 * d0 > m0 ? d0 * d0 : m0;
            m1 = d1 * d1 > m1 ? d1 * d1 : m1;
            m2 = d2 * d2 > m2 ? d2 * d2 : m2;
            m3 = d3 * d3 > m3 ? d3 * d3 : m3;
        }
        for (; p < n; ++p) {
            const double d = sums[p + length] - sums[p];
            m0 = d * d > m0 ? d * d : m0;
        }
        const double m = std::max(std::max(m0, m1), std::max(m2, m3));
        best = std::max(best, m * n / (double(length) * double(n - length)));
        if (best >= enough) break;
    }
    return statisticOf(best, totalSS, n);
}

double hybridTailProbability(double statistic, int32_t n, double delta, int32_t gridSize, double tolerance) {
    const double b = std::sqrt(statistic);
    const double dincr = (0.5 - delta) / gridSize;
    const double scaled = b / std::sqrt(double(n));
    double tl = 0.5 - dincr, t = 0.5 - dincr / 2;
    double sum = 0;
    for (int32_t g = 0; g < gridSize; ++g) {
        tl += dincr;
        t += dincr;
        const double x = scaled / std::sqrt(t * (1 - t));
        const double v = nu(x, tolerance);
        sum += v * v * (tailIntegral(tl + dincr) - tailIntegral(tl));
    }
    return TAIL_SCALE * b * b * b * std::exp(-b * b / 2) * sum;
}

std::vector<int32_t> boundaryRow(int32_t nperm, int32_t r, double eta) {
    std::vector<int32_t> row(static_cast<size_t>(r));
    int32_t previous = 0;
    for (int32_t l = 0; l < r; ++l) {
        // The smallest count in (previous, nperm] whose P(X <= l) <= eta;
        // nperm always is one (X = r there).
        int32_t lo = previous, hi = nperm;
        while (hi - lo > 1) {
            const int32_t mid = lo + (hi - lo) / 2;
            if (atMost(l, r, mid, nperm) <= eta) {
                hi = mid;
            } else {
                lo = mid;
            }
        }
        row[size_t(l)] = previous = hi;
    }
    return row;
}

double rowExceedance(const std::vector<int32_t>& row, int32_t nperm) {
    const int32_t r = int32_t(row.size());
    const std::vector<double>& lf = logFactorials(nperm);
    auto logChoose = [&lf](int32_t a, int32_t b) { return lf[size_t(a)] - lf[size_t(b)] - lf[size_t(a - b)]; };
    // dist[b]: P(S(t_l) = b and S(t_i) >= i + 1 for every i <= l).
    std::vector<double> dist(size_t(r) + 1, 0.0), next(size_t(r) + 1, 0.0);
    const int32_t t0 = row[0];
    for (int32_t b = std::max(1, t0 + r - nperm); b <= std::min(r, t0); ++b)
        dist[size_t(b)] = std::exp(logChoose(t0, b) + logChoose(nperm - t0, r - b) - logChoose(nperm, r));
    for (int32_t l = 0; l + 1 < r; ++l) {
        const int32_t from = row[size_t(l)], to = row[size_t(l) + 1];
        const int32_t step = to - from;
        std::fill(next.begin(), next.end(), 0.0);
        for (int32_t a = l + 1; a <= r; ++a) {
            if (dist[size_t(a)] == 0) continue;
            const double base = logChoose(nperm - from, r - a);
            for (int32_t b = std::max(a, l + 2); b <= r && b - a <= step; ++b) {
                if (r - b > nperm - to) continue;
                next[size_t(b)] +=
                    dist[size_t(a)] * std::exp(logChoose(step, b - a) + logChoose(nperm - to, r - b) - base);
            }
        }
        dist.swap(next);
    }
    double stay = 0;
    for (double p : dist) stay += p;
    return 1 - stay;
}

const BoundaryTable& boundaryTable(int32_t nperm, double alpha, double eta) {
    static BoundaryTable table;
    if (!table.entries.empty() && table.nperm == nperm && table.alpha == alpha && table.eta == eta) return table;
    const double allowed = std::floor(double(nperm) * alpha);
    if (!(allowed >= 0) || allowed + 1 > double(nperm))
        throw InvalidArgument("CNV: nperm x alpha must lie in [0, nperm) for the permutation test.");
    const int32_t m = int32_t(allowed) + 1;
    table = BoundaryTable();
    table.entries.assign(size_t(m) * size_t(m + 1) / 2, 0);
    table.entries[0] = nperm - int32_t(double(nperm) * eta);
    double eta0 = eta;
    for (int32_t r = 2; r <= m; ++r) {
        double hi = 1.1 * eta0, lo = 0.25 * eta0;
        std::vector<int32_t> row = boundaryRow(nperm, r, hi);
        double pHi = rowExceedance(row, nperm);
        row = boundaryRow(nperm, r, lo);
        double pLo = rowExceedance(row, nperm);
        for (int32_t step = 0; step < ETA_STEPS && (hi - lo) / lo > ETA_WIDTH && pHi != pLo; ++step) {
            eta0 = lo + (eta - pLo) * (hi - lo) / (pHi - pLo);
            row = boundaryRow(nperm, r, eta0);
            const double p = rowExceedance(row, nperm);
            if (p > eta) {
                hi = eta0;
                pHi = p;
            } else {
                lo = eta0;
                pLo = p;
            }
        }
        std::copy(row.begin(), row.end(), table.entries.begin() + size_t(r) * size_t(r - 1) / 2);
    }
    table.nperm = nperm;
    table.alpha = alpha;
    table.eta = eta;
    return table;
}

}  // namespace cbs
