// Re-compresses one BAM through our BamWriter (complete file with .bai,
// block compression on a pool of N threads) against
// `samtools view -O bam,level=6 -@N` on the same input, at N = 1 and 8, in one run;
// prints wall times and the ratios (ours / samtools, below 1 is faster).
// Our side decodes the input on one thread (samtools decodes with its
// threads too); the decode-only time printed first shows that share. Each
// thread count runs twice: with the writer's default window of blocks in
// flight and with "async_pool_mem" at 4 MiB.
// Usage: bam_write_bench input.bam [dir]   (needs samtools on PATH)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/ThreadCoop.h"
#include "readdata/BamImpl.h"
#include "readdata/BamRawHeader.h"
#include "readdata/BamRecord.h"
#include "readdata/BamWriter.h"

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void fail(const std::string& what) {
    fprintf(stderr, "bam_write_bench: %s\n", what.c_str());
    exit(1);
}

// Reads `input` record by record and writes it through a BamWriter whose
// blocks are compressed on a pool of `threads` threads; seconds taken.
double ours(const std::string& input, const std::string& output, int threads, const char* poolMem) {
    const double start = now();
    BAMImpl in(input);
    in.open("r");
    if (in.readHeader() < 0) fail(in.getError());
    WriterOptions options = {{"bam_compression", "6"}};
    if (poolMem) options["async_pool_mem"] = poolMem;
    BamWriter writer(output, options);
    writer.open(nullptr, in.getHeader(), 1, 1);
    thread_coop pool;
    for (int t = 0; t < threads; ++t) pool.spawn([] {});
    writer.setAsync(&pool);
    std::unique_ptr<BamRecord> rec;
    int n;
    while ((n = in.readRecord(rec)) > 0)
        if (writer.write(*rec) < 0) fail(writer.getError());
    if (n < 0) fail(in.getError());
    if (writer.close() < 0) fail(writer.getError());
    pool.join();
    if (in.close() < 0) fail(in.getError());
    return now() - start;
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

double samtools(const std::string& input, const std::string& output, int threads) {
    const double start = now();
    std::string cmd = "samtools view -O bam,level=6 -@" + std::to_string(threads) + " -o " + output + " " + input;
    if (std::system(cmd.c_str()) != 0) fail("samtools failed: " + cmd);
    return now() - start;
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) fail("usage: bam_write_bench input.bam [dir]");
    const std::string input = argv[1];
    const std::string dir = argc > 2 ? argv[2] : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    const std::string a = dir + "/bam_write_bench_ours.bam", b = dir + "/bam_write_bench_peer.bam";
    printf("decoding the input alone (our reader, 1 thread) %.2f s\n", decodeOnly(input));
    for (int threads : {1, 8}) {
        // Warm the page cache once, then time each side.
        (void)samtools(input, b, threads);
        const double peer = samtools(input, b, threads);
        // The writer's default keeps as many blocks in flight as the pool
        // has threads; "async_pool_mem" 4 MiB allows 64.
        for (const char* poolMem : {static_cast<const char*>(nullptr), "4194304"}) {
            const double mine = ours(input, a, threads, poolMem);
            const std::string ca = count(a), cb = count(b);
            if (ca != cb) fail("record counts differ: " + ca + " vs " + cb);
            printf("threads %d  BamWriter (+.bai, async_pool_mem %-7s) %7.2f s  samtools view %7.2f s  ratio %.2f\n",
                   threads, poolMem ? poolMem : "unset", mine, peer, mine / peer);
            fflush(stdout);
        }
    }
    unlink(a.c_str());
    unlink((a + ".bai").c_str());
    unlink(b.c_str());
    return 0;
}
