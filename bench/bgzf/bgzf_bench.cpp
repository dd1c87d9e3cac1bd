// BGZF compression and decompression throughput of our channel against bgzip
// at the same level, at 1 and 8 threads, in one run.
// Usage: bgzf_bench [MiB] [level] [runs]   (defaults 1024, 6, 3); needs bgzip
// on PATH. At 8 threads our writer compresses on a pool of 8 threads and our
// reader inflates ahead on one (setReadAhead); bgzip gets -@8.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/ThreadCoop.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/OpenHandle.h"

namespace {

// Monotonic seconds, so a change of the system time during a run can't distort a difference.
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
    // Stops after the first line that reaches `bytes`, so the file can run over by part of a line;
    // 0 gives an empty file. The contig changes every 4,000,000 lines, chr1 to chr22 and round
    // again, while the position keeps growing.
    for (uint64_t i = 0; written < bytes; ++i) {
        line = "HWI-ST1234:8:1101:" + std::to_string(1000 + rng() % 20000) + ":" + std::to_string(rng() % 200000) +
               "\t" + std::to_string((rng() % 4) * 16 + 67) + "\tchr" + std::to_string(1 + i / 4000000 % 22) + "\t" +
               std::to_string(10000 + i * 3) + "\t60\t100M\t=\t" + std::to_string(10200 + i * 3) + "\t300\t";
        for (int k = 0; k < 100; ++k) line += bases[rng() % 4];
        line += '\t';
        // One quality in eight falls in '#' to ',' and the rest in 'A' to 'J', a skewed mix that
        // compresses better than evenly spread characters would.
        for (int k = 0; k < 100; ++k) line += static_cast<char>('#' + (rng() % 8 == 0 ? rng() % 10 : 30 + rng() % 10));
        line += "\tNM:i:" + std::to_string(rng() % 3) + "\tRG:Z:group1\n";
        if (out->write(line.data(), line.size()) != static_cast<int64_t>(line.size())) fail("write failed");
        written += line.size();
    }
    if (out->close() < 0) fail("close failed");
}

// The time covers starting the threads, opening both files, closing the output and joining the
// pool, to match bgzip, which is timed as a whole process.
double oursCompress(const std::string& in, const std::string& out, int level, int threads) {
    double start = now();
    thread_coop pool;
    // With one thread nothing is spawned and set_async is not called, so the pool stays empty.
    for (int i = 0; i < threads && threads > 1; ++i) pool.spawn([] {});
    {
        // The inner block destroys both handles before pool.join, so the writer is gone by the
        // time its pool ends.
        auto src = openHandle(in, "r");
        BGZFHandle dst(openHandle(out, "w"), level);
        if (!src) fail("cannot open input");
        if (threads > 1 && dst.set_async(&pool, nullptr, nullptr, nullptr) != 1) fail("set_async failed");
        std::vector<char> buf(1 << 20);
        int64_t n;
        while ((n = src->read(buf.data(), buf.size())) > 0)
            if (dst.write(buf.data(), n) != n) fail("compress write failed");
        // A read error also ends the loop, hence the test of `n`. The close is checked because
        // data still buffered may fail only there.
        if (n < 0 || dst.close() < 0) fail("compress failed");
    }
    pool.join();
    return now() - start;
}

double oursDecompress(const std::string& in, int threads) {
    double start = now();
    thread_coop pool;
    for (int i = 0; i < threads && threads > 1; ++i) pool.spawn([] {});
    {
        // As in oursCompress, the reader's scope ends before the pool is joined.
        BGZFHandle src(openHandle(in, "r"), -1);
        if (threads > 1) src.setReadAhead(&pool);
        std::vector<char> buf(1 << 20);
        int64_t n, total = 0;
        while ((n = src.read(buf.data(), buf.size())) > 0) total += n;
        if (n < 0) fail("decompress failed");
    }
    pool.join();
    return now() - start;
}

// Untimed check: our reader gives back the plain input.
bool oursRestores(const std::string& in, const std::string& plain, int threads) {
    thread_coop pool;
    for (int i = 0; i < threads && threads > 1; ++i) pool.spawn([] {});
    bool same = true;
    {
        BGZFHandle src(openHandle(in, "r"), -1);
        if (threads > 1) src.setReadAhead(&pool);
        auto expect = openHandle(plain, "r");
        std::vector<char> a(1 << 20), b(1 << 20);
        int64_t n = 0;
        while (same && (n = src.read(a.data(), a.size())) > 0)
            same = expect->read(b.data(), n) == n && memcmp(a.data(), b.data(), n) == 0;
        // Both streams must end together. If the plain file has 100 bytes and the reader gave only
        // the first 60, every piece matched, but this one-byte read still returns 1 and the result
        // is false.
        same = same && n == 0 && expect->read(b.data(), 1) == 0;
    }
    pool.join();
    return same;
}

// Runs the command through the shell and waits for it; process start-up and the redirections count
// in the time.
double timed(const std::string& command) {
    double start = now();
    if (system(command.c_str()) != 0) fail(("command failed: " + command).c_str());
    return now() - start;
}

// Takes a copy, so sorting leaves the caller's values in run order, which main needs to pair them.
// `v` must not be empty. An even count averages the middle two: 1, 2, 4, 8 gives 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    size_t mib = argc > 1 ? strtoul(argv[1], nullptr, 10) : 1024;
    int level = argc > 2 ? atoi(argv[2]) : 6;
    // At least one run, because median needs a value; text that isn't a number also ends up as 1.
    int runs = argc > 3 ? std::max(1, atoi(argv[3])) : 3;
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char dirTemplate[] = "/tmp/bgzfbench.XXXXXX";
    if (!mkdtemp(dirTemplate)) fail("mkdtemp failed");
    std::string dir = dirTemplate;
    std::string plain = dir + "/input.sam", ours = dir + "/ours.gz", theirs = dir + "/theirs.gz";
    makeInput(plain, mib << 20);
    printf("%zu MiB of SAM-like text, level %d, %d runs (ours and bgzip interleaved)\n", mib, level, runs);
    // Entry i of both vectors comes from the same run.
    struct Row {
        std::string name;
        std::vector<double> ours, theirs;
    };
    std::vector<Row> rows;
    for (int threads : {1, 8}) {
        std::string t = std::to_string(threads), l = std::to_string(level);
        Row compress{"compress   " + t + (threads > 1 ? " threads" : " thread "), {}, {}};
        Row decompress{"decompress " + t + (threads > 1 ? " threads" : " thread "), {}, {}};
        for (int run = 0; run < runs; ++run) {
            // Compression goes first because each decompression reads the file its own tool has
            // just written. Alternating the tools spreads a change in machine load over both.
            compress.ours.push_back(oursCompress(plain, ours, level, threads));
            compress.theirs.push_back(timed("bgzip -@" + t + " -l " + l + " -c '" + plain + "' > '" + theirs + "'"));
            decompress.ours.push_back(oursDecompress(ours, threads));
            decompress.theirs.push_back(timed("bgzip -@" + t + " -dc '" + theirs + "' > /dev/null"));
        }
        // Untimed, on the files of the last run: bgzip must read our output. The pipeline's status
        // is that of cmp, which fails on different or missing bytes.
        if (system(("bgzip -dc '" + ours + "' | cmp -s - '" + plain + "'").c_str()) != 0)
            fail("our output does not restore the input");
        // The opposite direction, our reader on bgzip's file, with read-ahead when there are 8
        // threads.
        if (!oursRestores(theirs, plain, threads)) fail("our reader does not restore the input");
        rows.push_back(compress);
        rows.push_back(decompress);
    }
    printf("%-22s %10s %10s %8s   %s\n", "", "ours s", "bgzip s", "ratio", "ratio per run");
    for (const auto& r : rows) {
        std::vector<double> ratios;
        std::string each;
        for (size_t i = 0; i < r.ours.size(); ++i) {
            // The ratio is taken within each run and the median over those, which can differ from
            // the ratio of the two printed medians. Ours 2, 4, 5 s against 4, 4, 20 s gives ratios
            // 2, 1, 4 and so 2.00x, though both medians are 4 s.
            ratios.push_back(r.theirs[i] / r.ours[i]);
            char piece[32];
            snprintf(piece, sizeof piece, " %.2f", ratios.back());
            each += piece;
        }
        printf("%-22s %10.2f %10.2f %7.2fx  %s\n", r.name.c_str(), median(r.ours), median(r.theirs), median(ratios),
               each.c_str());
    }
    printf("(medians; ratio = bgzip time / our time, above 1 means we are faster)\n");
    std::string cleanup = "rm -rf '" + dir + "'";
    // The exit status is 1 if the temporary directory could not be removed.
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
