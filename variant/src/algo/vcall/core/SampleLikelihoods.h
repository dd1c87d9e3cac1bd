// SampleLikelihoods: one output sample's genotype likelihoods at a site. A
// site passes one per output sample, in output column order.
#pragma once

#include <cstdint>
#include <vector>

struct SampleLikelihoods {
    int32_t tag = 0;     // the owner's; genotyping and annotation never read it
    int32_t ploidy = 0;  // copies per genotype
    // log10 likelihood of every genotype of `ploidy` over the site's alleles,
    // in VCF genotype order (AlleleCount.h); empty when the sample has no data.
    std::vector<double> gl;
};
