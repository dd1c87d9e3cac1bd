// Genotype priors of a variant caller: the heterozygosities, the Dirichlet
// pseudo-counts of the multinomial model and the per-ploidy caches of the
// coalescent priors. The algo holds the settings; every engine works on its
// own copy, so the caches are never shared between threads.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

struct GenotypePriors {
    double snp_heterozygosity = 0.001;
    double indel_heterozygosity = 0.000125;
    double heterozygosityStdev = 0.01;
    // Multinomial model only: set from the heterozygosities by setDirichlet().
    double dirichletRef = 0;
    double dirichletSnp = 0;
    double dirichletIndel = 0;
    std::map<int32_t, std::vector<double>> snpPriorCache;
    std::map<int32_t, std::vector<double>> indelPriorCache;

    // dirichletRef = snp_heterozygosity / heterozygosityStdev^2; the SNP and
    // indel parameters are dirichletRef times their heterozygosity.
    void setDirichlet();
    // log10 priors of 0 .. totalPloidy ALT copies under the coalescent model
    // (entry i > 0: log10(theta / i); entry 0: log10(1 - sum)), computed once
    // per ploidy and kind. When the sum passes 1, prints the largest usable
    // heterozygosity to standard error and throws RuntimeError "Invalid sum
    // of priors".
    const std::vector<double>& get(int32_t totalPloidy, bool snp);
};
