// Cells per second of each pair-HMM kernel the processor runs, for reads of
// 100, 150 and 250 bases against sorted batches of haplotypes of 100 to 600
// bases that share prefixes, with fixed seeds; then each kernel's ratio to
// the scalar single-precision read-major kernel "frh" (fastest repetition of
// each). A cell is one read
// base against one haplotype base (R x L per compute, whatever is reused).
// The front case runs PairHMM::computeLikelihoods on 200 reads of 150 bases
// against 8 haplotypes of 400 bases sharing prefixes, with the kernels'
// prefix reuse and with it defeated (one allele per call), and reports the
// share of results recomputed in double precision at a simulated indel site.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "HaplotypeEdits.h"
#include "algo/vcall/core/Allele.h"
#include "base/CpuFeatures.h"
#include "algo/vcall/pairhmm/EngineFactory.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "algo/vcall/pairhmm/PairHMMThreadEngines.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"

namespace {

// Measures bare kernels on generated batches and, separately, the likelihood front with and
// without prefix reuse. main registers one benchmark per usable kernel and read length, and
// RateReporter files the best rate under the benchmark's name, which main rebuilds to look up the
// ratios. Work is credited as the cell totals that the batch builders add up, not as cells
// actually computed. reportFallbackShare leaves a counting wrapper in this thread's engines, so it
// belongs after the timed cases.
struct Batch {
    std::vector<std::string> haplotypes;  // sorted
    std::vector<std::string> reads;
    std::vector<std::vector<int>> qualities;
    double cells = 0;
};

char base(std::mt19937& rng) {
    return "ACGT"[rng() % 4];
}

// The seed and read length fix the whole batch, so kernels given the same pair are timed on the
// same data.
Batch makeBatch(int readLength, unsigned seed) {
    std::mt19937 rng(seed);
    std::string reference;
    for (int i = 0; i < 700; ++i) reference += base(rng);
    Batch b;
    for (int k = 0; k < 8; ++k) {
        // Gives 100 to 600 bases before the edits, all from base 0, so the haplotypes share
        // prefixes.
        std::string h = reference.substr(0, 100 + rng() % 501);
        for (int v = 1 + static_cast<int>(rng() % 3); v > 0; --v) editHaplotype(h, rng, base);
        b.haplotypes.push_back(h);
    }
    std::sort(b.haplotypes.begin(), b.haplotypes.end());
    for (int r = 0; r < 8; ++r) {
        // The min keeps the divisor at 1 or more. A read length of 50 would give starts 0 to 49;
        // the registered lengths are all at least 100 and give start 0.
        const size_t start = rng() % (100 - std::min(readLength, 99));
        std::string read = reference.substr(start, readLength);
        // One base in a hundred is redrawn; a redraw can return the same base, so real mismatches
        // are about 0.75 %.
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
    // Built before the timed loop, so generating data is not measured. Adding readLength gives
    // each length its own seeds: seed 1 at length 100 becomes 8019.
    for (unsigned seed = 1; seed <= 4; ++seed) batches.push_back(makeBatch(readLength, seed * 7919 + readLength));
    double cells = 0;
    double sink = 0;
    for (auto _ : state) {
        for (const Batch& b : batches) {
            size_t maxHap = 0;
            for (const auto& h : b.haplotypes) maxHap = std::max(maxHap, h.size());
            // setup and loadRead run inside the timed loop, so their cost is part of the reported
            // rate.
            engine->setup(readLength, static_cast<int>(maxHap), 0);
            for (size_t r = 0; r < b.reads.size(); ++r) {
                // Only the base quality varies by position; the last three arguments stay
                // constant.
                for (int p = 0; p < readLength; ++p) engine->loadRead(readLength, p, b.qualities[r][p], 45, 45, 10);
                for (const auto& h : b.haplotypes)
                    sink +=
                        engine->compute(readLength, reinterpret_cast<const uint8_t*>(b.reads[r].data()),
                                        static_cast<int>(h.size()), reinterpret_cast<const uint8_t*>(h.data()), false);
            }
            cells += b.cells;
        }
    }
    benchmark::DoNotOptimize(sink);
    // kIsRate makes the library divide the total by the measured time.
    state.counters["cells/s"] = benchmark::Counter(cells, benchmark::Counter::kIsRate);
}

// 8 haplotypes of 400 bases: one reference and variants of it (SNVs late in
// the sequence, so sorted neighbours share long prefixes; one with a 4-base
// deletion at the site), and 200 reads of 150 bases, half from the deletion
// haplotype.
struct FrontBatch {
    // Ownership runs through this struct: reads point into readBases and readQuals, clips into
    // reads, and alleles into haplotypes. None of these may grow or change once the pointers are
    // taken, and a copied FrontBatch would still point into the original.
    std::vector<std::string> haplotypes, readBases;
    std::vector<std::vector<uint8_t>> readQuals;
    std::vector<Read> reads;
    std::vector<ReadSegment> clips;
    std::vector<Allele> alleles;
    double cells = 0;

    FrontBatch() {
        std::mt19937 rng(4242);
        std::string reference;
        // Four spare bases let the deletion haplotype, after losing 4, still be 400 long like the
        // others.
        for (int i = 0; i < 404; ++i) reference += base(rng);
        haplotypes.push_back(reference.substr(0, 400));
        std::string deletion = reference;
        deletion.erase(200, 4);
        haplotypes.push_back(deletion);
        for (int k = 2; k < 8; ++k) {
            std::string h = reference.substr(0, 400);
            // Puts the substitutions at 290, 310 and so on up to 390, one per haplotype. An 'A'
            // becomes 'C' and other bases become 'A', so the base always changes.
            h[250 + 20 * k] = h[250 + 20 * k] == 'A' ? 'C' : 'A';
            haplotypes.push_back(h);
        }
        for (int r = 0; r < 200; ++r) {
            const std::string& source = haplotypes[r % 2];
            // Starts run from 120 to 179 and ends from 270 to 329, so every read spans the
            // deletion site at 200 and stays inside its haplotype.
            std::string read = source.substr(120 + rng() % 60, 150);
            for (char& c : read)
                if (rng() % 100 == 0) c = base(rng);
            readBases.push_back(read);
            std::vector<uint8_t> q;
            for (int p = 0; p < 150; ++p) q.push_back(static_cast<uint8_t>(20 + rng() % 21));
            readQuals.push_back(q);
        }
        // Sized once, before addresses are taken: growing the vector inside the loop would leave
        // earlier clips with dangling pointers.
        reads.resize(200);
        for (int r = 0; r < 200; ++r) {
            reads[r].name = "read";
            reads[r].bases = readBases[r].c_str();
            reads[r].quals = readQuals[r].data();
            reads[r].length = 150;
            reads[r].mapq = 60;
            ReadSegment clip;
            clip.read = &reads[r];
            clip.readEnd = 150;
            clips.push_back(clip);
        }
        // The flag is true only for index 0, the unedited reference haplotype.
        for (size_t a = 0; a < haplotypes.size(); ++a)
            alleles.push_back({haplotypes[a].data(), static_cast<int32_t>(haplotypes[a].size()), a == 0});
        // With 200 reads of 150 bases and 8 haplotypes of 400, this totals 96 million cells.
        for (const auto& h : haplotypes) cells += 200.0 * 150 * static_cast<double>(h.size());
    }
};

// Counts the computes of the double-precision fallback kernel.
class CountingEngine : public PairHMM::Engine {
public:
    explicit CountingEngine(std::unique_ptr<PairHMM::Engine> wrapped) : inner(std::move(wrapped)) {}
    void setup(int32_t r, int32_t h, int32_t s) override {
        // The sizes go to this object's own base part as well as to the wrapped engine, which does
        // the computing.
        PairHMM::Engine::setup(r, h, s);
        inner->setup(r, h, s);
    }
    void loadRead(int32_t l, int32_t p, int32_t q, int32_t i, int32_t d, int32_t g) override {
        inner->loadRead(l, p, q, i, d, g);
    }
    double compute(int32_t rl, const uint8_t* rb, int32_t hl, const uint8_t* hb, bool debug) override {
        ++computes;
        return inner->compute(rl, rb, hl, hb, debug);
    }
    std::unique_ptr<PairHMM::Engine> inner;
    long computes = 0;
};

void runFront(benchmark::State& state, bool reuse) {
    // Built once, on the first call, and shared by both variants and their repetitions, so they
    // are compared on the same input.
    static const FrontBatch batch;
    PairHMM hmm(PcrIndelModelLevel::CONSERVATIVE);
    const size_t n = batch.alleles.size();
    std::vector<double> matrix(batch.clips.size() * n);
    std::vector<double> column(batch.clips.size());
    double cells = 0;
    for (auto _ : state) {
        if (reuse) {
            std::fill(matrix.begin(), matrix.end(), 0.0);
            PairHMM::computeLikelihoods(hmm, batch.clips, batch.alleles, matrix.data(), 0, 200, 0);
        } else {
            // Eight calls of 200 results cover the same read and haplotype pairs as the single
            // call above, so both branches are credited the same cells.
            for (size_t a = 0; a < n; ++a) {
                std::fill(column.begin(), column.end(), 0.0);
                const std::vector<Allele> one{batch.alleles[a]};
                PairHMM::computeLikelihoods(hmm, batch.clips, one, column.data(), 0, 200, 0);
            }
        }
        cells += batch.cells;
    }
    benchmark::DoNotOptimize(matrix.data());
    state.counters["cells/s"] = benchmark::Counter(cells, benchmark::Counter::kIsRate);
}

// The share of the front's results recomputed in double precision.
void reportFallbackShare() {
    // A separate object from the one in runFront, but the constructor's fixed seed gives it equal
    // contents.
    static const FrontBatch batch;
    selectPairHMMEngines();
    auto& engines = threadPairHMMEngines();
    if (!engines.fallback) {
        printf("\nfront: the primary kernel is double precision, nothing is recomputed\n");
        return;
    }
    auto counter = std::make_unique<CountingEngine>(std::move(engines.fallback));
    // Taken before the move below: moving the unique_ptr hands over ownership but leaves the
    // engine at the same address, so this reference stays valid while the thread's engines hold
    // it.
    CountingEngine& counting = *counter;
    engines.fallback = std::move(counter);
    PairHMM hmm(PcrIndelModelLevel::CONSERVATIVE);
    std::vector<double> matrix(batch.clips.size() * batch.alleles.size(), 0.0);
    PairHMM::computeLikelihoods(hmm, batch.clips, batch.alleles, matrix.data(), 0, 200, 0);
    // The matrix has 200 x 8 = 1600 entries, so 16 fallback computes would print as 1.00%.
    printf("\nfront: %ld of %zu results recomputed in double precision (%.2f%%)\n", counting.computes, matrix.size(),
           100.0 * counting.computes / matrix.size());
}

// Prints as the console does and keeps each benchmark's fastest rate over its
// repetitions (run.sh interleaves them, so frh and each kernel meet the same
// moments of a loaded machine).
class RateReporter : public benchmark::ConsoleReporter {
public:
    // Keyed by names such as "frh/100", where the read length is part of the registered name.
    std::map<std::string, double> rates;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto it = run.counters.find("cells/s");
            // Passes over aggregate rows such as means and medians, which would otherwise compete
            // with real repetitions, and runs without the counter.
            if (run.run_type != Run::RT_Iteration || it == run.counters.end()) continue;
            // A new key starts at 0, so its first positive rate replaces it.
            double& best = rates[run.run_name.function_name];
            best = std::max(best, static_cast<double>(it->second.value));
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
        // Unsupported kernels are neither registered nor added to names, so they get no row in the
        // ratio table.
        if ((name.ends_with("avx") && !cpuHasAvx()) || (name.ends_with("sse") && !cpuHasSse41())) continue;
        names.push_back(name);
        for (int r : readLengths)
            benchmark::RegisterBenchmark((name + "/" + std::to_string(r)).c_str(), runKernel, name, r)
                ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("front/reuse", runFront, true)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("front/no-reuse", runFront, false)->Unit(benchmark::kMillisecond);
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
            // A benchmark filter on the command line can leave out a kernel or frh itself; the
            // cell then shows a dash. The zero test prevents a division by zero.
            if (a == reporter.rates.end() || b == reporter.rates.end() || b->second == 0)
                printf("  %-7s", "-");
            else
                printf("  %-7.2f", a->second / b->second);
        }
        printf("\n");
    }
    const auto with = reporter.rates.find("front/reuse"), without = reporter.rates.find("front/no-reuse");
    if (with != reporter.rates.end() && without != reporter.rates.end() && without->second > 0)
        printf("\nfront: cells per second with reuse / without: %.2f\n", with->second / without->second);
    // Runs on every normal pass through main, whatever benchmarks a filter selected.
    reportFallbackShare();
    benchmark::Shutdown();
    return 0;
}
