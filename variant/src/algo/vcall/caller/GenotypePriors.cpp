/*
 * Derives the Dirichlet parameters from the heterozygosities and computes coalescent priors on
 * demand, one cached vector per total ploidy and kind, so the heterozygosities must be final
 * before the first get().
 */
#include "algo/vcall/caller/GenotypePriors.h"

#include <cmath>
#include <cstdio>

#include "base/Exception.h"

void GenotypePriors::setDirichlet() {
    // The default settings give 0.001 / 0.01^2 = 10, hence 0.01 for SNPs and 0.00125 for indels.
    dirichletRef = snp_heterozygosity / (heterozygosityStdev * heterozygosityStdev);
    dirichletSnp = dirichletRef * snp_heterozygosity;
    dirichletIndel = dirichletRef * indel_heterozygosity;
}

const std::vector<double>& GenotypePriors::get(int32_t totalPloidy, bool snp) {
    std::vector<double>& priors = (snp ? snpPriorCache : indelPriorCache)[totalPloidy];
    if (!priors.empty()) return priors;
    const double theta = snp ? snp_heterozygosity : indel_heterozygosity;
    std::vector<double> values(static_cast<size_t>(totalPloidy) + 1);
    double sum = 0;
    // Ploidy 2 with theta 0.001 gives -3 and about -3.3; the sum is 0.0015, so entry 0 becomes
    // log10(0.9985).
    for (int32_t i = 1; i <= totalPloidy; ++i) {
        values[static_cast<size_t>(i)] = std::log10(theta / i);
        sum += theta / i;
    }
    if (sum > 1) {
        fprintf(stderr, "The heterozygosity value is set too high, please reduce it to below %g\n", theta / sum);
        throw RuntimeError("Invalid sum of priors");
    }
    values[0] = std::log10(1 - sum);
    priors = std::move(values);
    return priors;
}
