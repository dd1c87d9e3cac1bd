// Read-cache streaming: every read of a generated, sorted and indexed BAM
// loaded through ReadCache window by window (1,000 bases), with 1 clone over
// the whole contig and with N clones on disjoint regions (one thread each),
// against `samtools view -c -@N` on the same file, in one run.
// Usage: read_cache_bench [million reads] [threads] [dir]   (defaults 3, 8,
// $TMPDIR or /tmp); needs samtools on PATH.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BAMImpl.h"
#include "readdata/bam/BamRawHeader.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/OpenAlignmentFile.h"
#include "readdata/bam/ReadHeaderModifier.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadCache.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Ends the whole process, also when stream calls it from a clone's thread, so callers need no
// error path after it.
void fail(const std::string& what) {
    fprintf(stderr, "read_cache_bench: %s\n", what.c_str());
    exit(1);
}

constexpr uint32_t WINDOW = 1000;
constexpr int32_t FIRST = 10000;

// 150-base paired reads along one contig, every eighth with an insertion; RG tag.
// Returns the end of the last read.
uint32_t makeInput(const std::string& path, long reads) {
    // The contig's name and length stand both in the text and in the target arrays and must agree.
    // The strings and arrays are heap-allocated for freeBamRawHeader to release. setHeader gets
    // the header's address, so the header stays alive until out is closed.
    BamRawHeader header;
    std::string text = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:248956422\n@RG\tID:g1\tSM:s1\n";
    header.textLength = int32_t(text.size());
    header.text = strdup(text.c_str());
    header.targetCount = 1;
    header.targetNames = static_cast<char**>(calloc(1, sizeof(char*)));
    header.targetLengths = static_cast<uint32_t*>(calloc(1, sizeof(uint32_t)));
    header.targetNames[0] = strdup("chr1");
    header.targetLengths[0] = 248956422;
    BAMImpl out(path);
    out.open("w");
    out.setHeader(&header);
    if (out.writeHeader() < 0) fail(out.getError());
    // A fixed seed gives the same reads on each run, so timings of separate runs can be compared.
    std::mt19937 rng(7);
    std::string bases(150, 'A');
    std::vector<uint8_t> quals(150);
    // 70 + 1 + 79 gives 150 read bases over 149 reference bases; the lengths must add up to the
    // 150 bases passed to setBamRecord.
    const CigarOp indel[3] = {makeCigarOp(70, CIGAR_MATCH), makeCigarOp(1, CIGAR_INS), makeCigarOp(79, CIGAR_MATCH)};
    const CigarOp plain[1] = {makeCigarOp(150, CIGAR_MATCH)};
    uint8_t aux[] = {'R', 'G', 'Z', 'g', '1', 0};
    BamRecord r;
    int32_t pos = FIRST;
    for (long i = 0; i < reads; ++i) {
        for (auto& b : bases) b = "ACGT"[rng() % 4];
        for (auto& q : quals) q = uint8_t(2 + rng() % 38);
        // Steps of 0 to 79 keep the starts in ascending order, as the header's SO:coordinate and
        // the index need. The mean step of 39.5 spreads the default 3 million reads over about
        // 118.5 million bases, well inside the contig.
        pos += int32_t(rng() % 80);
        const std::string name = "read:" + std::to_string(i);
        const bool complex = rng() % 8 == 0;
        if (setBamRecord(r, name.c_str(), name.size(), uint16_t(rng() % 2 ? 0x63 : 0x93), 0, pos, pos + 149, 60,
                         complex ? 3 : 1, complex ? indel : plain, 0, pos + 200, 350, 150, bases.c_str(),
                         quals.data(), sizeof aux, aux) < 0)
            fail("setBamRecord failed");
        out.flushTry(36 + r.dataLength);
        if (out.writeRecord(r) < 0) fail(out.getError());
    }
    if (out.close() < 0) fail(out.getError());
    freeBamRawHeader(&header);
    return uint32_t(pos + 150);
}

// Streams [from, to) through `cache`; counts each read in the window of its start.
long stream(ReadCache& cache, uint32_t from, uint32_t to) {
    if (!cache.setContig("chr1")) fail("no chr1");
    long count = 0;
    ReadCache::ReadList list;
    for (uint32_t w = from; w < to; w += WINDOW) {
        const uint32_t e = std::min(w + WINDOW, to);
        cache.loadWindow(w, e);
        list.clear();
        cache.fetch(w, e, 0, list);
        // A read across a window edge can be listed on both sides. One from 10,950 to 11,100
        // counts in the window at 10,000 and is skipped at 11,000, since it starts before that
        // window; the same test keeps neighbouring clones from counting a read twice.
        for (const Read* r : list) count += r->start >= w;
    }
    return count;
}

// Splits [0, end) into one stretch per clone, streams each in its own thread and returns the wall
// time, which takes in thread start and the clone calls.
double ours(ReadCache& cache, int clones, uint32_t end, long& count) {
    const double start = now();
    std::atomic<long> total{0};
    std::vector<std::thread> threads;
    // Rounding up keeps the tail: an end of 1,003 with 8 clones gives 126, and the last clone
    // takes 882 to 1,003. A stretch that would start at or past end streams nothing.
    const uint32_t span = (end + uint32_t(clones) - 1) / uint32_t(clones);
    for (int k = 0; k < clones; ++k) {
        threads.emplace_back([&, k] {
            auto clone = cache.clone(nullptr);
            const uint32_t from = uint32_t(k) * span;
            total += stream(*clone, from, std::min(end, from + span));
        });
    }
    for (auto& t : threads) t.join();
    count = total;
    return now() - start;
}

double theirs(const std::string& path, int threads, long& count) {
    const double start = now();
    const std::string command = "samtools view -c -@" + std::to_string(threads) + " '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    // The count is read before pclose waits for samtools, so the time covers the whole process; a
    // non-zero exit status fails the run even if a number was printed.
    if (!pipe || fscanf(pipe, "%ld", &count) != 1 || pclose(pipe) != 0) fail(command + " failed");
    return now() - start;
}

}  // namespace

int main(int argc, char** argv) {
    const long reads = long((argc > 1 ? atof(argv[1]) : 3.0) * 1e6);
    const int threads = argc > 2 ? std::max(1, atoi(argv[2])) : 8;
    const char* tmp = argc > 3 ? argv[3] : getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
    const std::string path = std::string(tmp) + "/read_cache_bench." + std::to_string(getpid()) + ".bam";
    fprintf(stderr, "writing %ld reads to %s\n", reads, path.c_str());
    const uint32_t end = makeInput(path, reads);
    if (system(("samtools index '" + path + "'").c_str()) != 0) fail("samtools index failed");
    long theirsCount = 0;
    theirs(path, 1, theirsCount);  // warms the page cache
    double mine[2], other[2];
    long counts[2];
    {
        auto input = openAlignmentFile(path, nullptr, true);
        // The cache gets a bare pointer, so input is declared first and destroyed last. The block
        // ends the life of both before the BAM is unlinked.
        ReadCache cache({input.get()}, {});
        const int clones[2] = {1, threads};
        for (int i = 0; i < 2; ++i) {
            mine[i] = std::min(ours(cache, clones[i], end, counts[i]), ours(cache, clones[i], end, counts[i]));
            other[i] = std::min(theirs(path, clones[i], theirsCount), theirs(path, clones[i], theirsCount));
            // Equal counts show that both sides went through the same number of reads, without
            // which the ratio would mean nothing.
            if (counts[i] != theirsCount)
                fail("read counts differ: ours " + std::to_string(counts[i]) + ", samtools " +
                     std::to_string(theirsCount));
        }
    }
    unlink(path.c_str());
    unlink((path + ".bai").c_str());
    printf("reads %ld, windows of %u bases\n", theirsCount, WINDOW);
    printf("ours, 1 clone                 %.3f s\nsamtools view -c -@1          %.3f s\nratio ours/samtools %.2f\n",
           mine[0], other[0], mine[0] / other[0]);
    printf("ours, %d clones on disjoint regions %.3f s\nsamtools view -c -@%d          %.3f s\nratio ours/samtools %.2f\n",
           threads, mine[1], threads, other[1], mine[1] / other[1]);
    return 0;
}
