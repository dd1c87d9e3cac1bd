#include "base/math/Log10.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "base/math/SpecialFunctions.h"

// Constructed and filled ahead of the default-priority static initialisers of
// every other file, so their initialisers may already use the tables.
Log10Tables log10Tables __attribute__((init_priority(101)));
Log10TablesF log10TablesF __attribute__((init_priority(101)));

namespace {

constexpr double NEG_INF = -std::numeric_limits<double>::infinity();
constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();

using PowFn = double (*)(double, double);
using PowfFn = float (*)(float, float);

// The library routines are reached through pointers found at run time, so the
// compiler can neither inline nor specialise them: results are exactly libm's.
PowFn powRoutine() {
    static const PowFn fn = [] {
        auto found = reinterpret_cast<PowFn>(dlsym(RTLD_DEFAULT, "pow"));
        return found ? found : static_cast<PowFn>(&::pow);
    }();
    return fn;
}

PowfFn powfRoutine() {
    static const PowfFn fn = [] {
        auto found = reinterpret_cast<PowfFn>(dlsym(RTLD_DEFAULT, "powf"));
        return found ? found : static_cast<PowfFn>(&::powf);
    }();
    return fn;
}

void buildTables() {
    Log10Tables& t = log10Tables;
    t.log10Int.resize(Log10Tables::INITIAL_SIZE);
    t.log10Factorial.resize(Log10Tables::INITIAL_SIZE);
    t.log10Int[0] = NEG_INF;
    t.log10Factorial[0] = 0.0;
    for (int i = 1; i < Log10Tables::INITIAL_SIZE; ++i) {
        t.log10Int[i] = std::log10(static_cast<double>(i));
        t.log10Factorial[i] = t.log10Factorial[i - 1] + t.log10Int[i];
    }
    for (int i = 0; i < Log10Tables::ADD_TABLE_SIZE; ++i) t.log10Add[i] = std::log10(tenToThe(-i * 0.0001) + 1.0);

    Log10TablesF& f = log10TablesF;
    f.log10Int.resize(Log10Tables::INITIAL_SIZE);
    f.log10Factorial.resize(Log10Tables::INITIAL_SIZE);
    f.log10Int[0] = -std::numeric_limits<float>::infinity();
    f.log10Factorial[0] = 0.0f;
    for (int i = 1; i < Log10Tables::INITIAL_SIZE; ++i) {
        f.log10Int[i] = static_cast<float>(std::log10(static_cast<double>(i)));
        f.log10Factorial[i] = f.log10Factorial[i - 1] + f.log10Int[i];
    }
    for (int i = 0; i < Log10Tables::ADD_TABLE_SIZE; ++i) f.log10Add[i] = static_cast<float>(t.log10Add[i]);

    for (int q = 0; q < Log10Tables::QUAL_TABLE_SIZE; ++q) {
        t.qualToErrorProb[q] = tenToThe(-q / 10.0);
        f.qualToErrorProb[q] = tenToThef(static_cast<float>(-q) / 10.0f);
    }
    // 1 - (10^-lo/10 + 10^-hi/10) through the log10 of the sum, so the
    // difference of close error probabilities keeps its precision.
    for (int hi = 0; hi <= 254; ++hi) {
        for (int lo = 0; lo <= hi; ++lo) {
            double t10 = -lo / 10.0;
            if (hi - lo <= 80) t10 += std::log10(1.0 + tenToThe(-(hi - lo) / 10.0));
            const double sum = tenToThe(t10);
            const double value = sum >= 1.0 ? 0.0 : 1.0 - sum;
            const int index = hi * (hi + 1) / 2 + lo;
            t.matchToMatchProb[index] = value;
            f.matchToMatchProb[index] = static_cast<float>(value);
        }
    }
}

struct TableBuilder {
    TableBuilder() { buildTables(); }
} tableBuilder __attribute__((init_priority(102)));

// Largest value of a non-empty range (the first of equals).
double largest(const double* begin, const double* end) {
    double m = *begin;
    for (const double* p = begin + 1; p < end; ++p)
        if (*p > m) m = *p;
    return m;
}

int signOf(int64_t v) {
    return (v > 0) - (v < 0);
}

// Doubled U statistic of sample 1: twice its rank sum (tie groups at their
// average rank) minus m(m + 1).
int64_t doubledU(int m, std::span<const std::pair<int, int>> counts) {
    int64_t d = -static_cast<int64_t>(m) * (m + 1);
    int64_t before = 0;
    for (const auto& [c1, c2] : counts) {
        const int64_t t = static_cast<int64_t>(c1) + c2;
        d += c1 * (t + 2 * before + 1);
        before += t;
    }
    return d;
}

// Exact rank-sum distribution: over every choice of m of the N pooled
// positions as sample 1, count those whose doubled U is below and equal to the
// observed one. Positions of one tie group share a doubled rank, so the count
// runs over how many of each group are chosen (C(t, u) ways each).
double exactRankSumZ(int m, int n, std::span<const std::pair<int, int>> counts) {
    const int total = m + n;
    const int64_t observed = doubledU(m, counts);
    // ways[j][s]: number of choices of j positions whose doubled ranks sum to s.
    const int maxSum = 2 * total * m + 1;
    std::vector<std::vector<int64_t>> ways(m + 1, std::vector<int64_t>(maxSum + 1, 0));
    ways[0][0] = 1;
    int before = 0;
    for (const auto& [c1, c2] : counts) {
        const int t = c1 + c2;
        if (t == 0) continue;
        const int rank2 = t + 2 * before + 1;
        before += t;
        std::vector<std::vector<int64_t>> next(m + 1, std::vector<int64_t>(maxSum + 1, 0));
        for (int j = 0; j <= m; ++j) {
            for (int s = 0; s <= maxSum; ++s) {
                if (!ways[j][s]) continue;
                int64_t choose = 1;  // C(t, u)
                for (int u = 0; u <= t && j + u <= m; ++u) {
                    const int sum = s + u * rank2;
                    if (sum > maxSum) break;
                    next[j + u][sum] += ways[j][s] * choose;
                    choose = choose * (t - u) / (u + 1);
                }
            }
        }
        ways.swap(next);
    }
    const int64_t offset = static_cast<int64_t>(m) * (m + 1);
    int64_t less = 0, equal = 0, all = 0;
    for (int s = 0; s <= maxSum; ++s) {
        const int64_t w = ways[m][s];
        if (!w) continue;
        all += w;
        const int64_t d = s - offset;
        if (d < observed)
            less += w;
        else if (d == observed)
            equal += w;
    }
    const double p = static_cast<double>(2 * less + equal) / static_cast<double>(all);
    return -std::sqrt(2.0) * erfcInv(p);
}

}  // namespace

double tenToThe(double x) {
    return powRoutine()(10.0, x);
}

float tenToThef(float x) {
    return powfRoutine()(10.0f, x);
}

double sumInLog10(const double* begin, const double* end) {
    const double m = largest(begin, end);
    if (m <= NEG_INF) return NEG_INF;
    double sum = 0.0;
    for (const double* p = begin; p < end; ++p) sum += tenToThe(*p - m);
    return m + std::log10(sum);
}

void log10ToProbabilities(double* begin, double* end, bool keepLog10, bool maxOnly) {
    if (begin >= end) return;
    const double m = largest(begin, end);
    if (m <= NEG_INF) {
        // No value carries any weight: treat them as equal.
        const double count = static_cast<double>(end - begin);
        const double fill = maxOnly ? 0.0 : keepLog10 ? -std::log10(count) : 1.0 / count;
        for (double* p = begin; p < end; ++p) *p = fill;
        return;
    }
    if (maxOnly) {
        for (double* p = begin; p < end; ++p) *p -= m;
        return;
    }
    double sum = 0.0;
    for (double* p = begin; p < end; ++p) sum += tenToThe(*p - m);
    const double total = m + std::log10(sum);
    if (keepLog10) {
        for (double* p = begin; p < end; ++p) *p -= total;
    } else {
        for (double* p = begin; p < end; ++p) *p = tenToThe(*p - total);
    }
}

double log10OfInt(int i) {
    if (i < 0) return NAN_VALUE;
    if (static_cast<size_t>(i) < log10Tables.log10Int.size()) return log10Tables.log10Int[i];
    return std::log10(static_cast<double>(i));
}

double log10OfFactorial(int i) {
    if (i < 0) return NAN_VALUE;
    if (static_cast<size_t>(i) < log10Tables.log10Factorial.size()) return log10Tables.log10Factorial[i];
    return lnGamma(static_cast<double>(i) + 1.0) * LOG10_E;
}

double log10Choose(int n, int k) {
    if (n < k || n < 0 || k < 0) return NAN_VALUE;
    return log10OfFactorial(n) - log10OfFactorial(k) - log10OfFactorial(n - k);
}

double log10BinomialPmf(int n, int k, double x) {
    if (x > 1e-18) return NAN_VALUE;
    const double failures = x > 0.0 ? 0.0 : std::log10(1.0 - tenToThe(x));
    // A count of 0 leaves its term out, so p = 1 with k = n and p = 0 with
    // k = 0 give probability 1 instead of 0 times -inf.
    const double failureTerm = n == k ? 0.0 : (n - k) * failures;
    const double successTerm = k == 0 ? 0.0 : k * x;
    return failureTerm + (successTerm + log10Choose(n, k));
}

void growLog10Tables(int n) {
    Log10Tables& t = log10Tables;
    if (n <= 0 || t.log10Int.size() >= static_cast<size_t>(n)) return;
    size_t from = t.log10Int.size();
    t.log10Int.resize(n);
    t.log10Factorial.resize(n);
    if (from == 0) {
        t.log10Int[0] = NEG_INF;
        t.log10Factorial[0] = 0.0;
        from = 1;
    }
    for (size_t i = from; i < static_cast<size_t>(n); ++i) {
        t.log10Int[i] = std::log10(static_cast<double>(i));
        t.log10Factorial[i] = t.log10Factorial[i - 1] + t.log10Int[i];
    }
}

double rankSumZScore(const int* direction, int m, int n, std::span<const std::pair<int, int>> counts) {
    if (m == 0 || n == 0) return NAN_VALUE;
    if (m <= 9 && n <= 9) return exactRankSumZ(m, n, counts);

    const int64_t total = static_cast<int64_t>(m) + n;
    const int64_t d = doubledU(m, counts);
    int64_t ties = 0;
    for (const auto& [c1, c2] : counts) {
        const int64_t t = static_cast<int64_t>(c1) + c2;
        ties += t * (t * t - 1);
    }
    const int64_t tieMax = total * (total * total - 1);
    if (ties == tieMax) return 0.0;
    const int64_t centred = d - static_cast<int64_t>(m) * n;
    const int s = direction && *direction != 0 ? signOf(*direction) : signOf(static_cast<int32_t>(centred));
    const double variance = static_cast<double>(m) * n * static_cast<double>(total + 1) *
                            (1.0 - static_cast<double>(ties) / static_cast<double>(tieMax)) / 3.0;
    return static_cast<double>(centred - s) / std::sqrt(variance);
}
