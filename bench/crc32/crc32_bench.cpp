// CRC-32 throughput of crc32Fast, each carry-less-multiplication routine the
// processor has forced in turn, against zlib's crc32 over the same data, in
// one run. Rounds interleave zlib and our routines; the medians are printed.
// Usage: crc32_bench [MiB] [rounds]   (defaults 1024, 5)
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "readdata/io/Crc32.h"

namespace {

struct Candidate {
    const char* name;
    bool zlib;  // zlib's crc32 called directly, else crc32Fast forced to `routine`
    Crc32Routine routine;
};

const Candidate CANDIDATES[] = {
    {"zlib", true, Crc32Routine::Table},
    {"fold128", false, Crc32Routine::Folding},
    {"fold256", false, Crc32Routine::Folding256},
    {"fold512", false, Crc32Routine::Folding512},
};

// Checksums `total` bytes in `chunk`-byte calls over the first `span` bytes of
// `data` (re-read from the start when used up); returns seconds, and the XOR
// of all CRCs in `sum`.
double run(const Candidate& c, const std::vector<unsigned char>& data, size_t span, size_t total, size_t chunk,
           uint32_t& sum) {
    if (!c.zlib && !crc32ForceRoutine(c.routine)) return -1;
    sum = 0;
    auto start = std::chrono::steady_clock::now();
    for (size_t done = 0; done < total; done += chunk) {
        size_t at = done % span, n = std::min(chunk, span - at);
        sum ^= c.zlib ? static_cast<uint32_t>(crc32(0, data.data() + at, static_cast<uInt>(n)))
                      : crc32Fast(0, data.data() + at, n);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

const char* routineName(Crc32Routine r) {
    for (const Candidate& c : CANDIDATES)
        if (!c.zlib && c.routine == r) return c.name;
    return "zlib table";
}

}  // namespace

int main(int argc, char** argv) {
    size_t mib = argc > 1 ? strtoul(argv[1], nullptr, 10) : 1024;
    int rounds = argc > 2 ? atoi(argv[2]) : 5;
    if (mib == 0 || rounds <= 0) {
        fprintf(stderr, "usage: crc32_bench [MiB] [rounds]\n");
        return 2;
    }
    const size_t total = mib << 20;
    // One BGZF block of data per call, as the channels use it.
    const size_t chunk = 65280;
    std::vector<unsigned char> data(total);
    for (size_t i = 0; i < total; ++i) data[i] = static_cast<unsigned char>(i * 2654435761u >> 13);

    printf("%zu MiB in %zu-byte calls, %d rounds, medians; crc32Fast picks %s\n", mib, chunk, rounds,
           routineName(crc32Routine()));
    const Crc32Routine picked = crc32Routine();
    struct {
        const char* name;
        size_t span;
    } cases[] = {{"streamed from memory", total}, {"block in cache (as BGZF)", chunk}};
    const size_t n = std::size(CANDIDATES);
    for (const auto& cs : cases) {
        // seconds[i] per round; ratio[i] = zlib seconds / ours in the same round.
        std::vector<std::vector<double>> seconds(n), ratio(n);
        for (int round = 0; round < rounds; ++round) {
            uint32_t want = 0;
            double zlibSec = run(CANDIDATES[0], data, cs.span, total, chunk, want);
            seconds[0].push_back(zlibSec);
            for (size_t i = 1; i < n; ++i) {
                uint32_t got = 0;
                double sec = run(CANDIDATES[i], data, cs.span, total, chunk, got);
                if (sec < 0) continue;
                if (got != want) {
                    printf("MISMATCH: %s %08x zlib %08x\n", CANDIDATES[i].name, got, want);
                    return 1;
                }
                seconds[i].push_back(sec);
                ratio[i].push_back(zlibSec / sec);
            }
        }
        printf("%s\n", cs.name);
        for (size_t i = 0; i < n; ++i) {
            if (seconds[i].empty()) {
                printf("  %-8s not available on this processor\n", CANDIDATES[i].name);
                continue;
            }
            printf("  %-8s %6.2f GB/s", CANDIDATES[i].name, static_cast<double>(total) / 1e9 / median(seconds[i]));
            if (i > 0) printf("  ratio %.2fx zlib", median(ratio[i]));
            printf("\n");
        }
    }
    crc32ForceRoutine(picked);
    return 0;
}
