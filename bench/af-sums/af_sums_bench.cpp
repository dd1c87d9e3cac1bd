// Sites per second of the allele-frequency sums (diploid compute) for 1 to
// 10,000 diploid samples with 1 and 3 ALT alleles, at rare sites (one
// carrier) and common ones (2 % carriers); the other samples are confident
// hom-REF calls. The recursion's cost grows with the ALT copies it has to
// walk past, so common sites in large cohorts are the slow ones.
// Usage: af_sums_bench [seconds per row] (default 1).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "algo/vcall/core/AlleleCount.h"
#include "algo/vcall/core/AlleleFrequency.h"
#include "base/math/Log10.h"

namespace {

constexpr int SITES = 16;  // distinct sites per row, visited in turn

// Carriers of a random non-REF genotype: the first sample when `common` is
// false, else 2 % of the samples at random.
std::vector<SampleLikelihoods> makeSite(int samples, int alts, bool common, std::mt19937& rng) {
    std::uniform_real_distribution<double> noise(0.0, 1.0);
    std::vector<SampleLikelihoods> site(static_cast<size_t>(samples));
    const int64_t genotypes = genotypeCount(alts, 2);
    for (size_t k = 0; k < site.size(); ++k) {
        SampleLikelihoods& s = site[k];
        s.ploidy = 2;
        s.gl.assign(static_cast<size_t>(genotypes), 0.0);
        const bool carrier = common ? noise(rng) < 0.02 : k == 0;
        const int64_t called = carrier ? 1 + static_cast<int64_t>(noise(rng) * (genotypes - 1)) : 0;
        const double depth = 2.0 + 4.0 * noise(rng);
        for (int64_t g = 0; g < genotypes; ++g) s.gl[g] = g == called ? 0.0 : -depth * (1.0 + noise(rng));
    }
    return site;
}

std::vector<double> coalescentPriors(int chromosomes) {
    std::vector<double> priors(static_cast<size_t>(chromosomes) + 1);
    double rest = 0;
    for (int i = 1; i <= chromosomes; ++i) {
        priors[i] = std::log10(1e-3 / i);
        rest += 1e-3 / i;
    }
    priors[0] = std::log10(1.0 - rest);
    return priors;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? atof(argv[1]) : 1.0;
    growLog10Tables(2 * 10000 + 2);  // as a caller does before its workers start
    std::mt19937 rng(1);
    printf("%8s %5s %8s %14s %12s\n", "samples", "alts", "carriers", "sites/s", "us/site");
    for (bool common : {false, true}) {
        for (int alts : {1, 3}) {
            for (int samples : {1, 100, 1000, 10000}) {
                std::vector<std::vector<SampleLikelihoods>> sites;
                for (int k = 0; k < SITES; ++k) sites.push_back(makeSite(samples, alts, common, rng));
                const std::vector<double> priors = coalescentPriors(2 * samples);
                AlleleFrequencyResult result;
                long done = 0;
                double sink = 0, elapsed = 0;
                const auto start = std::chrono::steady_clock::now();
                while (elapsed < seconds) {
                    for (int k = 0; k < SITES; ++k, ++done) {
                        diploid::compute(alts, sites[k], priors, result);
                        sink += result.log10PosteriorAC0;
                    }
                    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                }
                printf("%8d %5d %8s %14.0f %12.2f%s\n", samples, alts, common ? "2 %" : "one", done / elapsed,
                       elapsed * 1e6 / done, std::isnan(sink) ? " (NaN seen)" : "");
            }
        }
    }
    return 0;
}
