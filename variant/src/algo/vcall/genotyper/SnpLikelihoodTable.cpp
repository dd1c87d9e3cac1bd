#include "algo/vcall/genotyper/SnpLikelihoodTable.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "algo/vcall/core/AlleleCount.h"

namespace {

// log10 P(observed o | fragment base c) at error rate e = 10^(-q/10).
void observationLogs(int32_t q, double out[4][4]) {
    const double e = std::pow(10.0, -q / 10.0);
    const double same = std::log10(1.0 - e);
    const double other = std::log10(e) - std::log10(3.0);
    for (int o = 0; o < 4; ++o)
        for (int c = 0; c < 4; ++c) out[o][c] = o == c ? same : other;
}

}  // namespace

void SnpLikelihoodTable::build(int32_t ploidyIn, int32_t minQual, int32_t capQual) {
    ploidy = ploidyIn;
    minBaseQual = minQual;
    capBaseQual = capQual;
    genotypes = (ploidy + 3) * (ploidy + 2) * (ploidy + 1) / 6;
    stride = (genotypes + 1) & ~1;
    const size_t rowCount = size_t(QUALS) * 4 + (ploidy == 2 ? size_t(QUALS) * QUALS * 16 : 0);
    const size_t bytes = rowCount * size_t(stride) * sizeof(double);
    // Huge pages: the diploid block is 84 MB, and faulting it in 4 KB pages
    // costs more than computing it.
    rows_.reset(static_cast<double*>(allocateLargeBlock(bytes)));
    std::memset(rows_.get(), 0, bytes);

    // Genotype counts over A, C, G, T in AlleleCount order.
    std::vector<int32_t> counts;
    for (AlleleCount g(3, ploidy); g.index >= 0; g.advance())
        counts.insert(counts.end(), g.counts.begin(), g.counts.end());

    // log10 P(fragment base c | true base a): a fragment error of 1e-4 for
    // diploid calling, none otherwise.
    double fragment[4][4];
    for (int c = 0; c < 4; ++c)
        for (int a = 0; a < 4; ++a)
            fragment[c][a] =
                ploidy == 2 ? (c == a ? -4.3431619807505604e-05 : -4.477121254719663) : (c == a ? 0.0 : -INFINITY);
    const double log10Ploidy = std::log10(double(ploidy));

    // Per quality q, P(o | a) summed over the fragment base.
    std::vector<double> given(size_t(QUALS) * 16);  // [q][o][a]
    double obs[4][4];
    for (int32_t q = 0; q < QUALS; ++q) {
        observationLogs(q, obs);
        for (int o = 0; o < 4; ++o) {
            for (int a = 0; a < 4; ++a) {
                double p = 0;
                for (int c = 0; c < 4; ++c) p += std::pow(10.0, fragment[c][a] + obs[o][c]);
                given[(size_t(q) * 4 + size_t(o)) * 4 + size_t(a)] = p;
            }
            double* row = rows_.get() + (size_t(q) * 4 + size_t(o)) * size_t(stride);
            for (int32_t g = 0; g < genotypes; ++g) {
                double sum = 0;
                for (int a = 0; a < 4; ++a)
                    sum += counts[size_t(g) * 4 + size_t(a)] * given[(size_t(q) * 4 + size_t(o)) * 4 + size_t(a)];
                row[g] = std::log10(sum) - log10Ploidy;
            }
        }
    }
    if (ploidy != 2) return;

    // Pair rows: P(b | c) of each mate (1 for a missing base), summed over the
    // shared fragment base.
    std::vector<double> mate(size_t(QUALS) * 16);  // [q][b][c] as probabilities
    for (int32_t q = 0; q < QUALS; ++q) {
        observationLogs(q, obs);
        for (int b = 0; b < 4; ++b)
            for (int c = 0; c < 4; ++c)
                mate[(size_t(q) * 4 + size_t(b)) * 4 + size_t(c)] = q == 0 ? 1.0 : std::pow(10.0, obs[b][c]);
    }
    double fragmentP[4][4];
    for (int c = 0; c < 4; ++c)
        for (int a = 0; a < 4; ++a) fragmentP[c][a] = std::pow(10.0, fragment[c][a]);
    const double log10Two = std::log10(2.0);
    for (int32_t q1 = 0; q1 < QUALS; ++q1) {
        for (int32_t q2 = 0; q2 < QUALS; ++q2) {
            for (int b1 = 0; b1 < 4; ++b1) {
                const double* m1 = &mate[(size_t(q1) * 4 + size_t(b1)) * 4];
                for (int b2 = 0; b2 < 4; ++b2) {
                    const double* m2 = &mate[(size_t(q2) * 4 + size_t(b2)) * 4];
                    double pa[4];
                    for (int a = 0; a < 4; ++a) {
                        double p = 0;
                        for (int c = 0; c < 4; ++c) p += fragmentP[c][a] * m1[c] * m2[c];
                        pa[a] = p;
                    }
                    double* row = const_cast<double*>(pair(q1, q2, b1, b2));
                    for (int32_t g = 0; g < genotypes; ++g) {
                        const int32_t* n = &counts[size_t(g) * 4];
                        row[g] = std::log10(n[0] * pa[0] + n[1] * pa[1] + n[2] * pa[2] + n[3] * pa[3]) - log10Two;
                    }
                }
            }
        }
    }
}
