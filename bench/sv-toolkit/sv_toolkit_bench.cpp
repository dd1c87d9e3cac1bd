// Calls per second of the structural-variant core's packed matchers at 100,
// 150 and 300 bases, with the heap allocations per call, and a plain 64-bit
// XOR loop over the same words as the floor of the physical work. Each figure
// is the fastest of five rounds in thread CPU time (the machine is shared).
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>

#include "algo/TNsv/seq/PackedSeq.h"

namespace {

size_t allocations = 0;

constexpr int ROUNDS = 5;

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The fastest of ROUNDS rounds of `calls` calls, in this thread's CPU time,
// so that time the machine gives to other work does not count.
template <typename F>
double callsPerSecond(F call, long calls, double& allocationsPerCall) {
    size_t before = allocations;
    double best = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        double start = threadSeconds();
        for (long i = 0; i < calls; ++i) call(i);
        best = std::max(best, static_cast<double>(calls) / (threadSeconds() - start));
    }
    allocationsPerCall = static_cast<double>(allocations - before) / (static_cast<double>(calls) * ROUNDS);
    return best;
}

int64_t sink = 0;

}  // namespace

void* operator new(size_t size) {
    ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

int main(int argc, char** argv) {
    long calls = argc > 1 ? std::atol(argv[1]) : 20000000;
    std::mt19937_64 rng(114);
    std::string bases(400, 'A');
    for (char& c : bases) c = "ACGT"[rng() & 3];
    SeqBlockPool pool;
    uint64_t* A = pool.allocate(packedWordCount(bases.size() + 64));
    uint64_t* B = pool.allocate(packedWordCount(bases.size() + 64));
    packBases(A, 5, bases.data(), bases.size());  // the same bases at two offsets within a word
    packBases(B, 17, bases.data(), bases.size());
    printf("%-22s %6s %14s %12s\n", "function", "bases", "calls/s", "allocs/call");
    double xor150 = 0, forward150 = 0;
    for (int64_t n : {100, 150, 300}) {
        double allocs = 0;
        // The floor: XOR and OR of the words the bases take, aligned.
        int64_t words = static_cast<int64_t>(packedWordCount(n));
        double floor = callsPerSecond(
            [&](long i) {
                uint64_t x = 0;
                const uint64_t* a = A + (i & 1);
                for (int64_t w = 0; w < words; ++w) x |= a[w] ^ B[w];
                asm volatile("" : "+r"(x));
                sink += static_cast<int64_t>(x & 1);
            },
            calls, allocs);
        printf("%-22s %6lld %14.0f %12.2f\n", "xor_loop", static_cast<long long>(n), floor, allocs);
        double forward =
            callsPerSecond([&](long i) { sink += matchLengthForward(A, 5, i & 1, B, 17 + (i & 1), n); }, calls, allocs);
        printf("%-22s %6lld %14.0f %12.2f\n", "matchLengthForward", static_cast<long long>(n), forward, allocs);
        double backward = callsPerSecond(
            [&](long i) { sink += matchLengthBackward(A, 5, n - 1 + (i & 1), B, 16 + n + (i & 1), n); }, calls, allocs);
        printf("%-22s %6lld %14.0f %12.2f\n", "matchLengthBackward", static_cast<long long>(n), backward, allocs);
        PartialMatch out;
        double partial = callsPerSecond(
            [&](long i) { sink += checkPartialMatch2(A, n, 5 + (i & 1), B, n, 12 - (i & 1), 32, 0, n / 2, 10, out); },
            calls, allocs);
        printf("%-22s %6lld %14.0f %12.2f\n", "checkPartialMatch2", static_cast<long long>(n), partial, allocs);
        // The target holds bases[0, n + 40) right-aligned; the query (B) has
        // bases[17] at 34, where its seed starts, so the seed lies at 17.
        int64_t targetWords = static_cast<int64_t>(packedWordCount(n + 40));
        uint64_t* target = pool.allocate(targetWords);
        packBases(target, targetWords * 32 - (n + 40), bases.data(), n + 40);
        SeedIndex index{{1, {17}}};
        SeedQuery q{target, n + 40, targetWords, B, n + 17, 34, 16, 1, n / 2, 10, 25, 'L'};
        SeedMatch match;
        double seed = callsPerSecond(
            [&](long) {
                int64_t offset = 0;
                sink += seedMatchPacked(q, index, offset, match) ? match.total : 0;
            },
            calls / 4, allocs);
        printf("%-22s %6lld %14.0f %12.2f\n", "seedMatchPacked", static_cast<long long>(n), seed, allocs);
        if (n == 150) xor150 = floor, forward150 = forward;
    }
    printf("matchLengthForward at 150 bases: %.2f x the XOR loop (target at most 4)\n", xor150 / forward150);
    return sink == 42 ? 1 : 0;
}
