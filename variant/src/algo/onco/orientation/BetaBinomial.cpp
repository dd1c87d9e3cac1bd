/*
 * Computes beta-binomial log probabilities through log-gamma; the constructor works out logBeta
 * once, as it depends on neither n nor k.
 */
#include "algo/onco/orientation/BetaBinomial.h"

#include <cmath>

#include "base/math/Log10.h"
#include "base/math/SpecialFunctions.h"

BetaBinomial::BetaBinomial(double alpha_, double beta_)
    : alpha(alpha_), beta(beta_), logBeta(lnGamma(alpha_) + lnGamma(beta_) - lnGamma(alpha_ + beta_)) {}

double BetaBinomial::logPmf(int n, int k) const {
    return log10Choose(n, k) / LOG10_E + lnGamma(k + alpha) + lnGamma(n - k + beta) - lnGamma(n + alpha + beta) -
           logBeta;
}
