// Hashes, per kernel, the results and the forward cells (M and Y of columns
// 0..n of every row, X of the last row for columns 0..n - 1) of a fixed
// sequence of computes: reads of 1 to 260 bases (with 'N' and 'n'), batches
// of sorted haplotypes of 1 to 600 bases sharing prefixes, repeated
// haplotypes and prefixes of the previous one. A change to a kernel's
// schedule must leave every line of the output as it was.
// Usage: bench/pairhmm/hashes.sh [build-dir]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "HaplotypeEdits.h"
#include "base/CpuFeatures.h"
#include "algo/vcall/pairhmm/EngineFactory.h"
#include "algo/vcall/pairhmm/PairHMMKernels.h"

namespace {

// Runs each usable kernel over the same batches and folds its results and its forward cells into
// two separate hashes. makeBatches draws the inputs from one seeded generator before a kernel
// runs, so the kernels meet identical data in identical order. Per batch, main calls setup, then
// loadRead for each position of a read, then compute for each haplotype. hashCells has to follow
// its compute directly, because it reads the state of the last one. The hashes depend on order, so
// moving a draw, a compute or a cell changes the output.
struct Hash {
    uint64_t h = 1469598103934665603ull;
    // Hashes the bytes in memory, so floating-point values agree only when bit-identical: 0.0 and
    // -0.0 differ. A float feeds 4 bytes and a double 8, so forward hashes of kernels of different
    // precision are not comparable.
    template <class X>
    void add(X v) {
        unsigned char b[sizeof(X)];
        memcpy(b, &v, sizeof(X));
        for (unsigned char c : b) h = (h ^ c) * 1099511628211ull;
    }
};

struct Read {
    std::string bases;
    // Parallel to bases: entry p of each goes to loadRead for position p.
    std::vector<int> q, ins, del, gcp;
};

struct Batch {
    std::vector<Read> reads;
    std::vector<std::string> haplotypes;  // computed in this order for every read
    // Passed to setup before the batch's computes, so they must cover its longest read and
    // haplotype, the appended ones included.
    int maxRead = 0, maxHap = 0;
};

char base(std::mt19937& rng) {
    const unsigned k = rng() % 64;
    if (k == 0) return 'N';
    if (k == 1) return 'n';
    return "ACGT"[k % 4];
}

std::vector<Batch> makeBatches() {
    std::mt19937 rng(20261216);
    std::vector<Batch> batches;
    const int shortReads[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17};
    for (int k = 0; k < 400; ++k) {
        Batch b;
        // Every fifth batch caps its haplotypes at 40 bases or fewer, before edits. Either branch
        // takes exactly one draw.
        const int hapMax = k % 5 == 0 ? 1 + static_cast<int>(rng() % 40) : 1 + static_cast<int>(rng() % 600);
        std::string reference;
        for (int i = 0; i < hapMax + 8; ++i) reference += base(rng);
        const int nHaps = 1 + static_cast<int>(rng() % 8);
        for (int h = 0; h < nHaps; ++h) {
            // Haplotypes all start at base 0 of the reference, so they share a prefix up to the
            // first edit. The length is at least 1, which editHaplotype needs for its modulo.
            std::string hap = reference.substr(0, 1 + rng() % hapMax);
            for (int v = static_cast<int>(rng() % 3); v > 0; --v) editHaplotype(hap, rng, base);
            b.haplotypes.push_back(hap);
        }
        std::sort(b.haplotypes.begin(), b.haplotypes.end());
        // Repeats and prefixes of the previous haplotype.
        const std::string last = b.haplotypes.back();
        // last is a copy, because push_back may reallocate and move the strings. After the sorted
        // part the order is equal, shorter, longer again.
        b.haplotypes.push_back(last);
        // The max keeps a one-base haplotype from becoming empty; 7 bases give a prefix of 3.
        b.haplotypes.push_back(last.substr(0, std::max<size_t>(1, last.size() / 2)));
        b.haplotypes.push_back(last);
        const int nReads = 1 + static_cast<int>(rng() % 6);
        for (int r = 0; r < nReads; ++r) {
            int R;
            // About a third of the reads take a listed length, which includes those at and beside
            // 4, 8 and 16.
            if (rng() % 3 == 0)
                R = shortReads[rng() % (sizeof shortReads / sizeof shortReads[0])];
            else
                R = 1 + static_cast<int>(rng() % 260);
            Read read;
            const size_t start = rng() % (reference.size());
            for (int i = 0; i < R; ++i) {
                const size_t at = start + i;
                // Copies the reference base 19 times in 20. Past the reference's end the && stops
                // early, so that position skips the rng() % 20 draw and goes straight to base.
                read.bases += at < reference.size() && rng() % 20 ? reference[at] : base(rng);
                read.q.push_back(static_cast<int>(rng() % 60));
                read.ins.push_back(10 + static_cast<int>(rng() % 50));
                read.del.push_back(10 + static_cast<int>(rng() % 50));
                read.gcp.push_back(1 + static_cast<int>(rng() % 20));
            }
            b.maxRead = std::max(b.maxRead, R);
            b.reads.push_back(read);
        }
        for (const auto& h : b.haplotypes) b.maxHap = std::max(b.maxHap, static_cast<int>(h.size()));
        batches.push_back(b);
    }
    return batches;
}

template <class T>
void hashCells(const PairHMMKernel<T>& k, int R, Hash& h) {
    const PairHMMSplit& sp = k.lastSplit();
    h.add(sp.n);
    for (int32_t i = 0; i <= R; ++i)
        for (int32_t j = 0; j <= sp.n; ++j) {
            h.add(k.forwardCell(PairHMMKernel<T>::FM, i, j));
            h.add(k.forwardCell(PairHMMKernel<T>::FY, i, j));
        }
    for (int32_t j = 0; j < sp.n; ++j) h.add(k.forwardCell(PairHMMKernel<T>::FX, R, j));
}

}  // namespace

int main() {
    const std::vector<Batch> batches = makeBatches();
    long computes = 0;
    for (std::string_view n : PAIRHMM_ENGINE_NAMES) {
        const std::string name(n);
        // Skipped kernels print no line, so the number of lines depends on the processor.
        if ((name.ends_with("avx") && !cpuHasAvx()) || (name.ends_with("sse") && !cpuHasSse41())) continue;
        auto engine = createPairHMMEngine(name);
        Hash results, forward;
        // Reset per kernel: the final print then shows one kernel's count, not the total.
        computes = 0;
        for (const Batch& b : batches) {
            engine->setup(b.maxRead, b.maxHap, 0);
            for (const Read& r : b.reads) {
                const int R = static_cast<int>(r.bases.size());
                for (int p = 0; p < R; ++p) engine->loadRead(R, p, r.q[p], r.ins[p], r.del[p], r.gcp[p]);
                for (const auto& hap : b.haplotypes) {
                    results.add(engine->compute(R, reinterpret_cast<const uint8_t*>(r.bases.data()),
                                                static_cast<int>(hap.size()),
                                                reinterpret_cast<const uint8_t*>(hap.data()), false));
                    // Names starting with 'f' are read as single precision. The reference cast
                    // throws std::bad_cast if the engine has another type, so cells are not hashed
                    // at the wrong width.
                    if (name[0] == 'f')
                        hashCells(dynamic_cast<const PairHMMKernel<float>&>(*engine), R, forward);
                    else
                        hashCells(dynamic_cast<const PairHMMKernel<double>&>(*engine), R, forward);
                    ++computes;
                }
            }
        }
        printf("%-7s results %016llx forward %016llx\n", name.c_str(), static_cast<unsigned long long>(results.h),
               static_cast<unsigned long long>(forward.h));
    }
    printf("%ld computes per kernel\n", computes);
    return 0;
}
