/*
 * Turns a LOD threshold into a detection probability in two steps: thresholdOf finds the smallest
 * alternative count that passes at a depth, and detectionPower sums the binomial chance of
 * reaching it. The tumor table stores finished powers, while the strand table stores thresholds
 * because its allele fraction is known only at the query. The normal table runs its own scan over
 * reference-supporting reads. Lookups past a table's end repeat the computation from the
 * parameters that build() stored.
 */
#include "algo/onco/power/SomaticPower.h"

#include <algorithm>
#include <cmath>

#include "base/math/Log10.h"

namespace {

// Where the test starts to pass at one depth: the smallest alternative count
// whose LOD reaches the threshold (-1: none) and the interpolation share of
// the count below it.
struct Threshold {
    int32_t count = -1;
    double share = 0;
};

double logLikelihood(int32_t k, int32_t n, double fraction, double e) {
    // A read shows the alternative either from an alternative molecule read correctly or from a
    // reference molecule misread; ref is the mirror case, and the two add up to 1.
    const double alt = fraction * (1 - e) + (1 - fraction) * e;
    const double ref = (1 - fraction) * (1 - e) + fraction * e;
    return k * std::log10(alt) + (n - k) * std::log10(ref);
}

Threshold thresholdOf(int32_t n, double e, double cap, double lod) {
    Threshold t;
    double below = 0;
    for (int32_t k = 0; k <= n; ++k) {
        const double l = fractionLod(k, n, e, cap);
        if (l >= lod) {
            t.count = k;
            // Linear interpolation between the last failing count and the first passing one: with
            // lod 6, below 5 and l 7 the share is 1 - 1/2 = 0.5. The divisor is positive because
            // below missed the threshold and l reached it. At k = 0 there is no count below, so
            // the share is 0.
            t.share = k > 0 ? 1 - (lod - below) / (l - below) : 0;
            return t;
        }
        below = l;
    }
    return t;
}

double binomial(int32_t n, int32_t j, double log10p) {
    return tenToThe(log10BinomialPmf(n, j, log10p));
}

// Tail of Binomial(n, p) from the threshold count, plus the share of the
// count below it.
double detectionPower(int32_t n, const Threshold& t, double p) {
    if (t.count < 0) return 0;
    const double log10p = std::log10(p);
    double sum = 0;
    for (int32_t j = t.count; j <= n; ++j) sum += binomial(n, j, log10p);
    if (t.count > 0) sum += t.share * binomial(n, t.count - 1, log10p);
    return sum;
}

}  // namespace

double fractionLod(int32_t k, int32_t n, double errorRate, double fractionCap) {
    if (n <= 0) return 0;
    const double f = double(k) / n;
    if (f <= fractionCap) return 0;
    return logLikelihood(k, n, f, errorRate) - logLikelihood(k, n, std::min(fractionCap, f), errorRate);
}

void TumorPowerTable::build(int32_t depthCount, double e, double cap, double lod, double fraction, double weight) {
    // The parameters must be stored before the loop, since compute() reads them from the fields.
    errorRate = e;
    fractionCap = cap;
    lodThreshold = lod;
    alleleFraction = fraction;
    errorWeight = weight != 0;
    power.assign(size_t(std::max(depthCount, 0)), 0.0);
    for (size_t n = 0; n < power.size(); ++n) power[n] = compute(int32_t(n));
}

double TumorPowerTable::compute(int32_t depth) const {
    const double p = alleleFraction * (1 - errorRate) + (1 - alleleFraction) * errorRate * (errorWeight ? 1 : 0);
    return detectionPower(depth, thresholdOf(depth, errorRate, fractionCap, lodThreshold), p);
}

double TumorPowerTable::lookup(int32_t depth) const {
    // A negative depth becomes a huge size_t and goes to compute(), where the threshold scan never
    // runs and the power is 0.
    return size_t(depth) < power.size() ? power[size_t(depth)] : compute(depth);
}

void StrandBiasPowerTable::build(int32_t depthCount, double e, double cap, double lod, double weight) {
    errorRate = e;
    fractionCap = cap;
    lodThreshold = lod;
    errorWeight = weight;
    const size_t count = size_t(std::max(depthCount, 0));
    thresholdCount.assign(count, -1);
    thresholdShare.assign(count, 0.0);
    for (size_t n = 0; n < count; ++n) {
        const Threshold t = thresholdOf(int32_t(n), e, cap, lod);
        thresholdCount[n] = t.count;
        thresholdShare[n] = t.share;
    }
}

double StrandBiasPowerTable::power(int32_t depth, double fraction) const {
    Threshold t;
    if (size_t(depth) < thresholdCount.size()) {
        t.count = thresholdCount[size_t(depth)];
        t.share = thresholdShare[size_t(depth)];
    } else {
        t = thresholdOf(depth, errorRate, fractionCap, lodThreshold);
    }
    // The error weight scales the error term by its value here, whereas TumorPowerTable treats it
    // as on or off.
    return detectionPower(depth, t, fraction * (1 - errorRate) + (1 - fraction) * errorRate * errorWeight);
}

void NormalPowerTable::build(int32_t depthCount, double e, double lod) {
    errorRate = e;
    lodThreshold = lod;
    power.assign(size_t(std::max(depthCount, 0)), 0.0);
    for (size_t n = 0; n < power.size(); ++n) power[n] = compute(int32_t(n), e, lod);
}

double NormalPowerTable::lookup(int32_t depth) const {
    return size_t(depth) < power.size() ? power[size_t(depth)] : compute(depth, errorRate, lodThreshold);
}

double NormalPowerTable::compute(int32_t n, double e, double lod) {
    // i reads show the reference, n - i anything else.
    const double het = n * std::log10(0.5 * (1 - e) + 0.5 * e);
    // Log likelihood of homozygous reference minus that of a heterozygote, in which a read shows
    // either allele with chance 0.5 whatever the error rate.
    auto lodOf = [&](int32_t i) { return i * std::log10(1 - e) + (n - i) * std::log10(e) - het; };
    int32_t m = -1;
    for (int32_t i = 0; i <= n; ++i) {
        if (lodOf(i) >= lod) {
            m = i;
            break;
        }
    }
    if (m < 0) return 0;
    const double log10e = std::log10(e);
    double sum = 0;
    // j counts the reads that do not show the reference, so i >= m becomes j <= n - m. With n = 10
    // and m = 8, j runs from 0 to 2, and j = 3 gets the interpolated share below.
    for (int32_t j = 0; j <= n - m; ++j) sum += binomial(n, j, log10e);
    if (m > 0) {
        const double below = lodOf(m - 1), at = lodOf(m);
        sum += (1 - (lod - below) / (at - below)) * binomial(n, n - m + 1, log10e);
    }
    return sum;
}
