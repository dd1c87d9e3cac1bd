// Sharded traversal speed-up: a CPU-bound algo over a synthetic 100 Mb genome,
// walked with 1 thread and then with N threads; prints both wall times and
// the speed-up. Usage: traversal_bench <work dir> [threads] [rounds per base]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "base/ThreadCoop.h"
#include "base/Timer.h"
#include "driver/Sharder.h"
#include "driver/Traversal.h"
#include "driver/TraverseRegion.h"
#include "readdata/reference/FAHandle.h"

namespace {

// Contig lengths of the synthetic genome: 100,000,000 bases in all.
const std::vector<std::pair<std::string, uint32_t>> GENOME = {
    {"syn1", 30000000}, {"syn2", 25000000}, {"syn3", 20000000}, {"syn4", 15000000}, {"syn5", 10000000}};

// Writes the FASTA and its .fai side by side, tracking the byte offset as it goes. Both are closed
// on return, so that FAHandle can then open complete files.
void writeGenome(const std::string& path) {
    constexpr uint32_t LINE = 60;
    FILE* fasta = fopen(path.c_str(), "w");
    FILE* fai = fopen((path + ".fai").c_str(), "w");
    if (!fasta || !fai) {
        perror(path.c_str());
        exit(1);
    }
    uint64_t offset = 0;
    // The xorshift state must not be zero, which would map to itself for good; the fixed start
    // gives the same genome on each run.
    uint64_t state = 88172645463325252ull;
    std::string line;
    for (const auto& [name, length] : GENOME) {
        // fprintf returns the header's length in bytes, so offset now points at the contig's first
        // base, which the index line needs before the bases move it on. For syn1 that is 6; its
        // 500,000 lines of 61 bytes and the next header put syn2 at 30,500,012.
        offset += static_cast<uint64_t>(fprintf(fasta, ">%s\n", name.c_str()));
        fprintf(fai, "%s\t%u\t%llu\t%u\t%u\n", name.c_str(), length, static_cast<unsigned long long>(offset), LINE,
                LINE + 1);
        for (uint32_t done = 0; done < length; done += LINE) {
            // The last line may be short: syn2's 25,000,000 bases end in a line of 40.
            const uint32_t n = std::min(LINE, length - done);
            line.assign(n, 'A');
            for (uint32_t i = 0; i < n; ++i) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                line[i] = "ACGT"[state & 3];
            }
            line += '\n';
            fwrite(line.data(), 1, line.size(), fasta);
            offset += line.size();
        }
    }
    fclose(fasta);
    fclose(fai);
}

// Carries one shard's sum from Engine::result to MixAlgo::merge.
class ChecksumResult : public Algo::Result {
public:
    explicit ChecksumResult(uint64_t sum) : sum(sum) {}
    uint64_t sum;
};

// Fetches each window's bases from the worker's reference copy and mixes
// every base `rounds` times: compute per base, no shared state.
class MixAlgo : public Algo {
public:
    MixAlgo(const DriverContext* context, int rounds) : Algo(context, "_Mix"), rounds(rounds) {}

    class Engine : public Algo::Engine {
    public:
        Engine(const DriverContext* context, MixAlgo* algo) : Algo::Engine(context, algo), rounds_(algo->rounds) {}
        void exec(uint32_t windowStart, uint32_t windowEnd) override {
            buffer_.resize(windowEnd - windowStart);
            // The loop runs to the returned count rather than the buffer's size, so bytes that a
            // short fetch did not fill are not mixed in.
            const int64_t n = context->reference->fetch(context->shard.contig, windowStart, windowEnd, buffer_.data());
            for (int64_t i = 0; i < n; ++i) {
                // The position counts from the contig's start, not the window's, so a base adds
                // the same value however the contig is cut into windows.
                uint64_t h = static_cast<unsigned char>(buffer_[i]) + (static_cast<uint64_t>(windowStart) + i);
                for (int r = 0; r < rounds_; ++r) {
                    h ^= h >> 33;
                    h *= 0xff51afd7ed558ccdull;
                    h ^= h >> 29;
                }
                sum_ += h;
            }
        }
        std::unique_ptr<Algo::Result> result() override {
            auto result = std::make_unique<ChecksumResult>(sum_);
            // Starting again from zero lets the engine take another shard without adding this
            // one's bases twice.
            sum_ = 0;
            return result;
        }

    private:
        int rounds_;
        uint64_t sum_ = 0;
        std::vector<char> buffer_;
    };

    // Unsigned addition wraps and gives the same total in any order of shards. total and merged
    // are plain fields, so calls must not overlap. The cast relies on Engine::result making a
    // ChecksumResult.
    void merge(const Shard&, std::unique_ptr<Result> result) override {
        total += static_cast<ChecksumResult*>(result.get())->sum;
        ++merged;
    }
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override {
        return std::make_unique<Engine>(context, this);
    }

    int rounds;
    uint64_t total = 0;
    int merged = 0;
};

struct RunResult {
    double seconds;
    uint64_t checksum;
    int shards;
};

RunResult runOnce(const std::string& fastaPath, int threads, int rounds) {
    FAHandle reference(fastaPath);
    std::vector<std::string> names;
    for (const auto& entry : GENOME) names.push_back(entry.first);
    names.push_back(NO_COOR_CONTIG);
    std::vector<GenomeRegion> contigs;
    ContigIndexMap tids;
    for (size_t i = 0; i < names.size(); ++i) {
        GenomeRegion contig;
        // names is complete before this loop, since a later push_back could invalidate the c_str()
        // pointers taken here.
        contig.contig = names[i].c_str();
        // The first names share their index with GENOME; NO_COOR_CONTIG comes after them and gets
        // an end of 0.
        contig.end = i < GENOME.size() ? GENOME[i].second : 0;
        contigs.push_back(contig);
        tids.emplace(names[i], static_cast<int>(i));
    }
    std::vector<TraverseRegion> regions;
    uint64_t bases = 0;
    if (!buildTraverseRegions(contigs, contigs, {}, regions, bases)) exit(1);

    DriverOptions options;
    options.mode = MODE_TRAVERSAL;
    options.threadCount = threads;
    options.fa = &reference;
    DriverContext context;
    context.reference = &reference;
    MixAlgo algo(&context, rounds);
    std::vector<Algo*> algos = {&algo};

    thread_coop pool;
    for (int i = 0; i < threads; ++i) pool.spawn([] {});
    // The clock starts once the reference, regions and pool are set up, so the speed-up compares
    // the traversal alone.
    const double start = wallSeconds();
    runTraversal(regions, options, contigs, tids, algos, pool, nullptr);
    const double seconds = wallSeconds() - start;
    pool.join();
    return {seconds, algo.total, algo.merged};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "Usage: %s <work dir> [threads] [rounds per base]\n", argv[0]);
        return 1;
    }
    const std::string fasta = std::string(argv[1]) + "/synthetic.fa";
    const int threads = argc > 2 ? atoi(argv[2]) : 8;
    // At the default, 60 rounds over 100 million bases make 6 billion mixing steps per run.
    const int rounds = argc > 3 ? atoi(argv[3]) : 60;
    progressLevel = 0;
    writeGenome(fasta);

    const RunResult one = runOnce(fasta, 1, rounds);
    const RunResult many = runOnce(fasta, threads, rounds);
    // The base total is written out in the text and must follow GENOME if its lengths change.
    printf("genome: 100000000 bases, %d shards, %d mixing rounds per base\n", one.shards, rounds);
    printf("1 thread:   %.2f s\n", one.seconds);
    printf("%d threads: %.2f s\n", threads, many.seconds);
    printf("speed-up:   %.2fx\n", one.seconds / many.seconds);
    // Equal sums and shard counts show that both runs did the same work, without which the
    // speed-up would mean nothing.
    if (one.checksum != many.checksum || one.shards != many.shards) {
        printf("MISMATCH: checksums %llx and %llx\n", static_cast<unsigned long long>(one.checksum),
               static_cast<unsigned long long>(many.checksum));
        return 1;
    }
    return 0;
}
