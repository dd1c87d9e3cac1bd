// Re-compresses one BAM through our BamWriter (complete file with .bai) against
// `samtools view -O bam,level=6 -@N` on the same input, at N = 1 and 8, in one
// run; prints median wall and CPU times over the rounds (ours and samtools
// interleaved in each round), the ratios (ours / samtools, below 1 is faster)
// and the output sizes.
//
// Threads: our writer compresses on a pool of N threads, and the writing
// thread (which also decodes the input) helps while it waits. samtools view
// -@1 starts no pool: it runs on its one thread; -@8 runs a pool of 8 beside
// its main thread. So at N = 1 our run with the pool uses one thread more
// than samtools; the line "no pool" is the same work on one thread in all.
// The default window keeps N blocks in flight; the "async_pool_mem" 4 MiB
// line (64 blocks) shows what a larger window gives.
//
// Usage: bam_write_bench input.bam [dir] [rounds]   (needs samtools on PATH)
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/ThreadCoop.h"
#include "readdata/bam/BAMImpl.h"
#include "readdata/bam/BamRawHeader.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamWriter.h"

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// User plus system seconds of this process (who = RUSAGE_SELF) or of its
// waited-for children (RUSAGE_CHILDREN).
double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

[[noreturn]] void fail(const std::string& what) {
    fprintf(stderr, "bam_write_bench: %s\n", what.c_str());
    exit(1);
}

struct Timing {
    double wall = 0, cpu = 0;
};

// Reads `input` record by record and writes it through a BamWriter whose
// blocks are compressed on a pool of `threads` threads (0: no pool, the
// writer compresses on its own thread).
Timing ours(const std::string& input, const std::string& output, int threads, const char* poolMem) {
    const double start = now(), cpu = cpuSeconds(RUSAGE_SELF);
    BAMImpl in(input);
    in.open("r");
    if (in.readHeader() < 0) fail(in.getError());
    WriterOptions options = {{"bam_compression", "6"}};
    if (poolMem) options["async_pool_mem"] = poolMem;
    BamWriter writer(output, options);
    writer.open(nullptr, in.getHeader(), 1, 1);
    thread_coop pool;
    for (int t = 0; t < threads; ++t) pool.spawn([] {});
    if (threads > 0) writer.setAsync(&pool);
    std::unique_ptr<BamRecord> rec;
    int n;
    while ((n = in.readRecord(rec)) > 0)
        if (writer.write(*rec) < 0) fail(writer.getError());
    if (n < 0) fail(in.getError());
    if (writer.close() < 0) fail(writer.getError());
    pool.join();
    if (in.close() < 0) fail(in.getError());
    return {now() - start, cpuSeconds(RUSAGE_SELF) - cpu};
}

// Decoding alone with our reader (one thread), the share of `ours` that is
// not the writer's.
double decodeOnly(const std::string& input) {
    const double start = now();
    BAMImpl in(input);
    in.open("r");
    if (in.readHeader() < 0) fail(in.getError());
    std::unique_ptr<BamRecord> rec;
    int n;
    while ((n = in.readRecord(rec)) > 0) {
    }
    if (n < 0) fail(in.getError());
    if (in.close() < 0) fail(in.getError());
    return now() - start;
}

Timing samtools(const std::string& input, const std::string& output, int threads) {
    const double start = now(), cpu = cpuSeconds(RUSAGE_CHILDREN);
    std::string cmd = "samtools view -O bam,level=6 -@" + std::to_string(threads) + " -o " + output + " " + input;
    if (std::system(cmd.c_str()) != 0) fail("samtools failed: " + cmd);
    return {now() - start, cpuSeconds(RUSAGE_CHILDREN) - cpu};
}

std::string count(const std::string& bam) {
    std::string cmd = "samtools view -c " + bam;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) fail("cannot run samtools");
    char line[64] = {};
    if (!fgets(line, sizeof line, p)) line[0] = 0;
    pclose(p);
    return line;
}

long long fileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The runs of one configuration over all rounds.
struct Series {
    std::string name;
    int threads;
    const char* poolMem;
    std::vector<double> wall, cpu;
    long long size = 0;
};

double loadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) fail("usage: bam_write_bench input.bam [dir] [rounds]");
    const std::string input = argv[1];
    const std::string dir = argc > 2 ? argv[2] : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    const int rounds = argc > 3 ? std::max(1, atoi(argv[3])) : 3;
    const std::string a = dir + "/bam_write_bench_ours.bam", b = dir + "/bam_write_bench_peer.bam";
    printf("decoding the input alone (our reader, 1 thread) %.2f s; %d rounds, load %.1f\n", decodeOnly(input),
           rounds, loadAverage());
    for (int threads : {1, 8}) {
        // Warm the page cache once.
        (void)samtools(input, b, threads);
        Series peer{"samtools view -@" + std::to_string(threads), threads, nullptr, {}, {}, 0};
        std::vector<Series> mine = {{"BamWriter, default window", threads, nullptr, {}, {}, 0},
                                    {"BamWriter, async_pool_mem 4 MiB", threads, "4194304", {}, {}, 0}};
        if (threads == 1) mine.push_back({"BamWriter, no pool (1 thread)", 0, nullptr, {}, {}, 0});
        std::string peerCount;
        for (int r = 0; r < rounds; ++r) {
            Timing t = samtools(input, b, threads);
            peer.wall.push_back(t.wall);
            peer.cpu.push_back(t.cpu);
            if (r == 0) {
                peer.size = fileSize(b);
                peerCount = count(b);
            }
            for (Series& s : mine) {
                t = ours(input, a, s.threads, s.poolMem);
                s.wall.push_back(t.wall);
                s.cpu.push_back(t.cpu);
                if (r == 0) {
                    s.size = fileSize(a);
                    const std::string c = count(a);
                    if (c != peerCount) fail("record counts differ: " + c + " vs " + peerCount);
                }
            }
        }
        const double pw = median(peer.wall), pc = median(peer.cpu);
        printf("threads %d (load %.1f)\n", threads, loadAverage());
        printf("  %-34s wall %6.2f s  cpu %6.2f s  size %lld\n", peer.name.c_str(), pw, pc, peer.size);
        for (const Series& s : mine)
            printf("  %-34s wall %6.2f s  cpu %6.2f s  size %lld  ratio wall %.2f cpu %.2f\n", s.name.c_str(),
                   median(s.wall), median(s.cpu), s.size, median(s.wall) / pw, median(s.cpu) / pc);
        fflush(stdout);
    }
    unlink(a.c_str());
    unlink((a + ".bai").c_str());
    unlink(b.c_str());
    return 0;
}
