// Cells per second of each pair-HMM kernel the processor runs, for reads of
// 100, 150 and 250 bases against sorted batches of haplotypes of 100 to 600
// bases that share prefixes, with fixed seeds; then each kernel's ratio to
// the scalar single-precision read-major kernel "frh". A cell is one read
// base against one haplotype base (R x L per compute, whatever is reused).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/vcall/pairhmm/CpuFeatures.h"
#include "algo/vcall/pairhmm/EngineFactory.h"

namespace {

struct Batch {
    std::vector<std::string> haplotypes;  // sorted
    std::vector<std::string> reads;
    std::vector<std::vector<int>> qualities;
    double cells = 0;
};

char base(std::mt19937& rng) {
    return "ACGT"[rng() % 4];
}

Batch makeBatch(int readLength, unsigned seed) {
    std::mt19937 rng(seed);
    std::string reference;
    for (int i = 0; i < 700; ++i) reference += base(rng);
    Batch b;
    for (int k = 0; k < 8; ++k) {
        std::string h = reference.substr(0, 100 + rng() % 501);
        for (int v = 1 + static_cast<int>(rng() % 3); v > 0; --v) {
            const size_t at = rng() % h.size();
            switch (rng() % 3) {
                case 0: h[at] = base(rng); break;
                case 1: h.insert(at, 1 + rng() % 3, base(rng)); break;
                default: h.erase(at, 1 + rng() % 3); break;
            }
        }
        b.haplotypes.push_back(h);
    }
    std::sort(b.haplotypes.begin(), b.haplotypes.end());
    for (int r = 0; r < 8; ++r) {
        const size_t start = rng() % (100 - std::min(readLength, 99));
        std::string read = reference.substr(start, readLength);
        for (char& c : read)
            if (rng() % 100 == 0) c = base(rng);
        b.reads.push_back(read);
        std::vector<int> q;
        for (int p = 0; p < readLength; ++p) q.push_back(20 + static_cast<int>(rng() % 21));
        b.qualities.push_back(q);
        for (const auto& h : b.haplotypes) b.cells += static_cast<double>(readLength) * h.size();
    }
    return b;
}

void runKernel(benchmark::State& state, std::string name, int readLength) {
    auto engine = createPairHMMEngine(name);
    std::vector<Batch> batches;
    for (unsigned seed = 1; seed <= 4; ++seed) batches.push_back(makeBatch(readLength, seed * 7919 + readLength));
    double cells = 0;
    double sink = 0;
    for (auto _ : state) {
        for (const Batch& b : batches) {
            size_t maxHap = 0;
            for (const auto& h : b.haplotypes) maxHap = std::max(maxHap, h.size());
            engine->setup(readLength, static_cast<int>(maxHap), 0);
            for (size_t r = 0; r < b.reads.size(); ++r) {
                for (int p = 0; p < readLength; ++p) engine->loadRead(readLength, p, b.qualities[r][p], 45, 45, 10);
                for (const auto& h : b.haplotypes)
                    sink += engine->compute(readLength, reinterpret_cast<const uint8_t*>(b.reads[r].data()),
                                            static_cast<int>(h.size()), reinterpret_cast<const uint8_t*>(h.data()),
                                            false);
            }
            cells += b.cells;
        }
    }
    benchmark::DoNotOptimize(sink);
    state.counters["cells/s"] = benchmark::Counter(cells, benchmark::Counter::kIsRate);
}

// Prints as the console does and keeps every run's rate.
class RateReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rates;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto it = run.counters.find("cells/s");
            if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int readLengths[] = {100, 150, 250};
    std::vector<std::string> names;
    for (std::string_view n : PAIRHMM_ENGINE_NAMES) {
        const std::string name(n);
        if ((name.ends_with("avx") && !cpuHasAvx()) || (name.ends_with("sse") && !cpuHasSse41())) continue;
        names.push_back(name);
        for (int r : readLengths)
            benchmark::RegisterBenchmark((name + "/" + std::to_string(r)).c_str(), runKernel, name, r)
                ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\nratio of cells per second to frh\n%-8s", "kernel");
    for (int r : readLengths) printf("  R=%-5d", r);
    printf("\n");
    for (const auto& name : names) {
        printf("%-8s", name.c_str());
        for (int r : readLengths) {
            const std::string suffix = "/" + std::to_string(r);
            const auto a = reporter.rates.find(name + suffix), b = reporter.rates.find("frh" + suffix);
            if (a == reporter.rates.end() || b == reporter.rates.end() || b->second == 0)
                printf("  %-7s", "-");
            else
                printf("  %-7.2f", a->second / b->second);
        }
        printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
