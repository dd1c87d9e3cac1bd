// The allele-frequency sums allocate nothing per site once a thread has met
// its largest site: counted through a replaced global operator new.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "algo/vcall/core/AlleleCount.h"
#include "algo/vcall/core/AlleleFrequency.h"

namespace {
thread_local bool counting = false;
thread_local long allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
    if (counting) ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// The nothrow form too (std::stable_sort's buffer): otherwise a sanitizer's
// own nothrow new would hand out memory this file's delete frees.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (counting) ++allocations;
    return std::malloc(size ? size : 1);
}
// The replaced operator new takes its memory from malloc, so free is the
// matching release; GCC cannot see that through the replacement.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

std::vector<SampleLikelihoods> site(int samples, int alts, int ploidy, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> value(-5.0, 0.0);
    std::vector<SampleLikelihoods> list(static_cast<size_t>(samples));
    for (SampleLikelihoods& s : list) {
        s.ploidy = ploidy;
        for (int64_t g = 0; g < genotypeCount(alts, ploidy); ++g) s.gl.push_back(value(rng));
    }
    return list;
}

TEST(AlleleFrequencyAllocationTest, SitesAllocateNothingAfterTheLargest) {
    const auto large1 = site(60, 1, 2, 1), large3 = site(60, 3, 2, 2), small3 = site(7, 3, 2, 3);
    const auto mixed = site(40, 2, 3, 4);
    const std::vector<double> priors(200, -3.0), alphas = {1, 1, 1, 1}, alphas2 = {1, 1, 1};
    AlleleFrequencyResult result;
    const auto runAll = [&] {
        diploid::compute(1, large1, priors, result);
        diploid::compute(3, large3, priors, result);
        diploid::compute(3, small3, priors, result);
        omniploid::compute(2, mixed, priors, result);
        omniploid::compute(1, large1, priors, result);
        multinomial_compute(3, large3, alphas, result);
        multinomial_compute(2, mixed, alphas2, result);
    };
    runAll();  // the first sites size the thread's scratch space and the result
    counting = true;
    runAll();
    runAll();
    counting = false;
    EXPECT_EQ(allocations, 0);
}

}  // namespace
