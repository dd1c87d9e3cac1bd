/*
 * Computes mean read depths over reference ranges from per-contig count files that are opened once
 * and then kept in a cache. The sample-wide functions go through meanCoverage, which gets its file
 * from getCoverageFile and reads the range in chunks. Each sample has its own cache, matched to
 * its prefix by index. The calls share the file position and the byte counter of a cache, which is
 * why two threads must not use one at once.
 */
#include "algo/TNsv/evidence/SvCoverage.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/ErrorMessage.h"
#include "base/Exception.h"

namespace {

// Bounds the read buffer at 1048576 counts of 4 bytes, 4 MiB, however long the range is.
constexpr int64_t READ_CHUNK_VALUES = 1 << 20;
constexpr int64_t AROUND_HALF_WIDTH = 50;

// The message takes errno at this point, so nothing that may change it can run between the failed
// call and this one.
[[noreturn]] void processFailure(const std::string& path) {
    throw RuntimeError(errorMessage("Failed to process coverage file %s: %s\n", path.c_str(), strerror(errno)));
}

}  // namespace

SvCoverageCache::~SvCoverageCache() {
    for (auto& [contig, entry] : entries)
        if (entry.file) fclose(entry.file);
}

SvCoverageFile& getCoverageFile(SvCoverageCache& cache, const std::string& prefix, const std::string& contig) {
    // The key is the contig alone. A cache must therefore be used with one prefix, or a second
    // prefix would get the first one's file.
    auto found = cache.entries.find(contig);
    if (found != cache.entries.end()) return found->second;
    SvCoverageFile entry;
    entry.path = prefix + "_" + contig + ".bpu";
    if (access(entry.path.c_str(), F_OK) == 0) {
        FILE* file = fopen(entry.path.c_str(), "rb");
        if (!file) processFailure(entry.path);
        long size = -1;
        if (fseek(file, 0, SEEK_END) != 0 || (size = ftell(file)) < 0) {
            // fclose may overwrite errno, so the cause of the failure is kept across it for the
            // message.
            int saved = errno;
            fclose(file);
            errno = saved;
            processFailure(entry.path);
        }
        // Reads go in large chunks straight to the file: no stale stdio buffer
        // hides a file that shrank while open.
        setvbuf(file, nullptr, _IONBF, 0);
        entry.file = file;
        entry.size = static_cast<uint64_t>(size);
    }
    // An entry without a file is cached as well, so a missing file is looked for once per contig.
    // References into a std::map survive later insertions, so the returned one stays valid as long
    // as the cache keeps its entries.
    return cache.entries.emplace(contig, std::move(entry)).first->second;
}

float meanCoverage(SvCoverageCache& cache, const std::string& prefix, int64_t start, int64_t end,
                   const std::string& contig) {
    start = std::max<int64_t>(start, 1);
    if (end <= start) return 0;
    SvCoverageFile& entry = getCoverageFile(cache, prefix, contig);
    if (!entry.file) return 0;
    // The division drops an incomplete count at the end of the file: 4003 bytes hold 1000
    // positions.
    int64_t held = static_cast<int64_t>(entry.size / 4);
    int64_t last = std::min(end - 1, held);  // positions beyond the file count 0
    uint64_t sum = 0;
    if (last >= start) {
        // Position 1 lies at byte 0, so a start of 101 seeks to byte 400.
        if (fseek(entry.file, static_cast<long>(4 * (start - 1)), SEEK_SET) != 0) processFailure(entry.path);
        std::unique_ptr<uint32_t[]> buffer(new uint32_t[std::min(READ_CHUNK_VALUES, last - start + 1)]);
        for (int64_t at = start; at <= last;) {
            int64_t want = std::min(READ_CHUNK_VALUES, last - at + 1);
            size_t got = fread(buffer.get(), sizeof(uint32_t), static_cast<size_t>(want), entry.file);
            if (static_cast<int64_t>(got) < want)
                throw RuntimeError(
                    errorMessage("Failed to read coverage file %s, corrupted/truncated file at offset %ld\n",
                                 entry.path.c_str(), ftell(entry.file)));
            for (size_t i = 0; i < got; ++i) sum += buffer[i];
            cache.bytesRead += got * sizeof(uint32_t);
            at += want;
        }
    }
    // The divisor is the full range, not the number of counts read. Range [1, 11) over a file of
    // five counts of 4 gives 20 / 10 = 2.
    return static_cast<float>(static_cast<double>(sum) / static_cast<double>(end - start));
}

std::vector<float> coverageAcrossSamples(std::vector<SvCoverageCache>& caches, const std::vector<std::string>& prefixes,
                                         int64_t a, int64_t b, const std::string& contig1, const std::string& contig2) {
    std::vector<float> values(prefixes.size(), -1.0f);
    if (contig2 != contig1 && contig2 != "=") return values;
    // A prefix without a cache of the same index keeps its -1.
    for (size_t i = 0; i < prefixes.size() && i < caches.size(); ++i)
        values[i] = meanCoverage(caches[i], prefixes[i], std::min(a, b), std::max(a, b), contig1);
    return values;
}

std::vector<float> coverageAround(std::vector<SvCoverageCache>& caches, const std::vector<std::string>& prefixes,
                                  int64_t position, const std::string& contig) {
    // Near the contig start the window gets shorter instead of moving: position 30 gives [1, 80),
    // a mean over 79 positions.
    int64_t start = std::max<int64_t>(position - AROUND_HALF_WIDTH, 1);
    return coverageAcrossSamples(caches, prefixes, start, position + AROUND_HALF_WIDTH, contig, contig);
}

float coverageRatio(const std::vector<float>& values) {
    // The second sample is divided by the first: depths 20 and 30 give 1.5.
    return values.size() == 2 ? values[1] / values[0] : -1.0f;
}
