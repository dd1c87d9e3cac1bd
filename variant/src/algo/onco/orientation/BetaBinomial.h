// The beta distribution of an allele or strand fraction, with its
// beta-binomial probability in natural logarithms. A value type: copies are
// independent and every operation is const.
#pragma once

struct BetaBinomial {
    double alpha = 1.0;
    double beta = 1.0;
    double logBeta = 0.0;  // lgamma(alpha) + lgamma(beta) - lgamma(alpha + beta)

    BetaBinomial() = default;
    BetaBinomial(double alpha, double beta);

    // ln of the probability of k successes in n trials (n >= k >= 0): the
    // log binomial coefficient from log10Choose, then the beta terms.
    double logPmf(int n, int k) const;
};
