// CRC-32 throughput of crc32Fast (the folding routine) against zlib's crc32
// over the same data, in one run. Usage: crc32_bench [MiB] (default 1024).
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "readdata/Crc32.h"

namespace {

template <class F>
double secondsFor(F&& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Result {
    double zlibSec, foldSec;
};

// Checksums `total` bytes in `chunk`-byte calls over a buffer of `span` bytes
// (re-read from the start when used up).
Result measure(const std::vector<unsigned char>& data, size_t span, size_t total, size_t chunk) {
    uint32_t zsum = 0, fsum = 0;
    Result r;
    r.zlibSec = secondsFor([&] {
        for (size_t done = 0; done < total; done += chunk) {
            size_t at = done % span;
            zsum ^= crc32(0, data.data() + at, static_cast<uInt>(std::min(chunk, span - at)));
        }
    });
    r.foldSec = secondsFor([&] {
        for (size_t done = 0; done < total; done += chunk) {
            size_t at = done % span;
            fsum ^= crc32Fast(0, data.data() + at, std::min(chunk, span - at));
        }
    });
    if (zsum != fsum) {
        printf("MISMATCH: zlib %08x crc32Fast %08x\n", zsum, fsum);
        exit(1);
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    size_t mib = argc > 1 ? strtoul(argv[1], nullptr, 10) : 1024;
    const size_t total = mib << 20;
    // One BGZF block of data per call, as the channels use it.
    const size_t chunk = 65280;
    std::vector<unsigned char> data(total);
    for (size_t i = 0; i < total; ++i) data[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
    if (!crc32ForceRoutine(Crc32Routine::Folding)) {
        printf("folding routine not available on this processor\n");
        return 1;
    }
    double gib = static_cast<double>(total) / (1 << 30);
    printf("%zu MiB in %zu-byte calls\n", mib, chunk);
    struct {
        const char* name;
        size_t span;
    } runs[] = {{"streamed from memory", total}, {"block in cache (as BGZF)", chunk}};
    for (const auto& run : runs) {
        Result r = measure(data, run.span, total, chunk);
        printf("%-26s zlib %6.2f GiB/s  crc32Fast %6.2f GiB/s  ratio %.2fx\n", run.name, gib / r.zlibSec,
               gib / r.foldSec, r.zlibSec / r.foldSec);
    }
    return 0;
}
