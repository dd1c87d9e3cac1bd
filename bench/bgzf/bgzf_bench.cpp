// BGZF compression and decompression throughput of our channel against bgzip
// at the same level, at 1 and 8 threads, in one run.
// Usage: bgzf_bench [MiB] [level]   (defaults 1024, 6); needs bgzip on PATH.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/ThreadCoop.h"
#include "readdata/BGZFHandle.h"
#include "readdata/IOHandle.h"

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void fail(const char* what) {
    fprintf(stderr, "bgzf_bench: %s\n", what);
    exit(1);
}

// SAM-like text: read names, flags, positions, CIGARs, bases and qualities.
void makeInput(const std::string& path, size_t bytes) {
    auto out = openHandle(path, "w");
    if (!out) fail("cannot create the input file");
    std::mt19937 rng(42);
    std::string line;
    size_t written = 0;
    const char* bases = "ACGT";
    for (uint64_t i = 0; written < bytes; ++i) {
        line = "HWI-ST1234:8:1101:" + std::to_string(1000 + rng() % 20000) + ":" + std::to_string(rng() % 200000) +
               "\t" + std::to_string((rng() % 4) * 16 + 67) + "\tchr" + std::to_string(1 + i / 4000000 % 22) + "\t" +
               std::to_string(10000 + i * 3) + "\t60\t100M\t=\t" + std::to_string(10200 + i * 3) + "\t300\t";
        for (int k = 0; k < 100; ++k) line += bases[rng() % 4];
        line += '\t';
        for (int k = 0; k < 100; ++k) line += static_cast<char>('#' + (rng() % 8 == 0 ? rng() % 10 : 30 + rng() % 10));
        line += "\tNM:i:" + std::to_string(rng() % 3) + "\tRG:Z:group1\n";
        if (out->write(line.data(), line.size()) != static_cast<int64_t>(line.size())) fail("write failed");
        written += line.size();
    }
    if (out->close() < 0) fail("close failed");
}

double oursCompress(const std::string& in, const std::string& out, int level, int threads) {
    double start = now();
    thread_coop pool;
    for (int i = 0; i < threads && threads > 1; ++i) pool.spawn([] {});
    {
        auto src = openHandle(in, "r");
        BGZFHandle dst(openHandle(out, "w"), level);
        if (!src) fail("cannot open input");
        if (threads > 1 && dst.set_async(&pool, nullptr, nullptr, nullptr) != 1) fail("set_async failed");
        std::vector<char> buf(1 << 20);
        int64_t n;
        while ((n = src->read(buf.data(), buf.size())) > 0)
            if (dst.write(buf.data(), n) != n) fail("compress write failed");
        if (n < 0 || dst.close() < 0) fail("compress failed");
    }
    pool.join();
    return now() - start;
}

double oursDecompress(const std::string& in) {
    double start = now();
    BGZFHandle src(openHandle(in, "r"), -1);
    std::vector<char> buf(1 << 20);
    int64_t n, total = 0;
    while ((n = src.read(buf.data(), buf.size())) > 0) total += n;
    if (n < 0) fail("decompress failed");
    return now() - start;
}

double timed(const std::string& command) {
    double start = now();
    if (system(command.c_str()) != 0) fail(("command failed: " + command).c_str());
    return now() - start;
}

}  // namespace

int main(int argc, char** argv) {
    size_t mib = argc > 1 ? strtoul(argv[1], nullptr, 10) : 1024;
    int level = argc > 2 ? atoi(argv[2]) : 6;
    char dirTemplate[] = "/tmp/bgzfbench.XXXXXX";
    if (!mkdtemp(dirTemplate)) fail("mkdtemp failed");
    std::string dir = dirTemplate;
    std::string plain = dir + "/input.sam", ours = dir + "/ours.gz", theirs = dir + "/theirs.gz";
    makeInput(plain, mib << 20);
    printf("%zu MiB of SAM-like text, level %d\n", mib, level);
    printf("%-22s %10s %10s %8s\n", "", "ours s", "bgzip s", "ratio");
    for (int threads : {1, 8}) {
        std::string t = std::to_string(threads), l = std::to_string(level);
        double oc = oursCompress(plain, ours, level, threads);
        double bc = timed("bgzip -@" + t + " -l " + l + " -c '" + plain + "' > '" + theirs + "'");
        double od = oursDecompress(ours);
        double bd = timed("bgzip -@" + t + " -dc '" + theirs + "' > /dev/null");
        if (system(("bgzip -dc '" + ours + "' | cmp -s - '" + plain + "'").c_str()) != 0)
            fail("our output does not restore the input");
        printf("compress   %d thread%s  %10.2f %10.2f %7.2fx\n", threads, threads > 1 ? "s" : " ", oc, bc, bc / oc);
        printf("decompress %d thread%s  %10.2f %10.2f %7.2fx\n", threads, threads > 1 ? "s" : " ", od, bd, bd / od);
    }
    printf("(ratio = bgzip time / our time; our reader decodes on the calling thread only)\n");
    std::string cleanup = "rm -rf '" + dir + "'";
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
