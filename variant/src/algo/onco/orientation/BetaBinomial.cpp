#include "algo/onco/orientation/BetaBinomial.h"

#include <cmath>

#include "base/math/Log10.h"

namespace {

constexpr double LOG10_E = 0.4342944819032518;

double logGamma(double x) {
    int sign = 0;
    return lgamma_r(x, &sign);
}

}  // namespace

BetaBinomial::BetaBinomial(double alpha_, double beta_)
    : alpha(alpha_), beta(beta_), logBeta(logGamma(alpha_) + logGamma(beta_) - logGamma(alpha_ + beta_)) {}

double BetaBinomial::logPmf(int n, int k) const {
    return log10Choose(n, k) / LOG10_E + logGamma(k + alpha) + logGamma(n - k + beta) - logGamma(n + alpha + beta) -
           logBeta;
}
