// Single-threaded BAM decoding: every record of a generated, sorted BAM read
// with our handle against `samtools view -c` on the same file, in one run.
// Usage: bam_read_bench [million reads] [dir]   (defaults 3, $TMPDIR or /tmp);
// needs samtools on PATH.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "readdata/bam/BAMImpl.h"
#include "readdata/bam/BamRawHeader.h"
#include "readdata/bam/BamRecord.h"

namespace {

// Seconds on a clock that only moves forward; just the difference between two calls has a meaning.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

void fail(const std::string& what) {
    fprintf(stderr, "bam_read_bench: %s\n", what.c_str());
    exit(1);
}

// 150-base reads along one contig, one in eight with an insertion; NM and RG tags.
void makeInput(const std::string& path, long reads) {
    BamRawHeader header;
    std::string text = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:248956422\n@RG\tID:g1\tSM:s1\n";
    header.textLength = int32_t(text.size());
    // The header's strings and arrays come from the C allocator and stay with `header` until
    // freeBamRawHeader, after the file is closed.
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
    // The fixed seed gives the same reads in each run with the same count.
    std::mt19937 rng(1);
    std::string bases(150, 'A');
    std::vector<uint8_t> quals(150);
    // Both CIGARs must use up exactly the 150 bases of a read: 70 + 1 + 79 here, 150 in `plain`.
    const CigarOp indel[3] = {makeCigarOp(70, CIGAR_MATCH), makeCigarOp(1, CIGAR_INS), makeCigarOp(79, CIGAR_MATCH)};
    const CigarOp plain[1] = {makeCigarOp(150, CIGAR_MATCH)};
    // Two tags in BAM's binary form: NM as one unsigned byte, then RG as a zero-terminated string
    // whose value g1 matches the @RG line of the header.
    uint8_t aux[] = {'N', 'M', 'C', 1, 'R', 'G', 'Z', 'g', '1', 0};
    BamRecord r;
    int32_t pos = 10000;
    for (long i = 0; i < reads; ++i) {
        for (auto& b : bases) b = "ACGT"[rng() % 4];
        for (auto& q : quals) q = uint8_t(2 + rng() % 38);
        // Steps of 0 to 79 never go back, which keeps the file in the coordinate order the header
        // declares. The default 3 million reads end near position 118.5 million.
        pos += int32_t(rng() % 80);
        std::string name = "read:" + std::to_string(i);
        const bool complex = rng() % 8 == 0;
        if (setBamRecord(r, name.c_str(), name.size(), uint16_t(rng() % 2 ? 0x63 : 0x93), 0, pos, pos + 150, 60,
                         complex ? 3 : 1, complex ? indel : plain, 0, pos + 200, 350, 150, bases.c_str(),
                         quals.data(), sizeof aux, aux) < 0)
            fail("setBamRecord failed");
        // The size the record takes in the file, BAM's 4-byte length and 32 fixed bytes plus the
        // variable data, is passed before the record is written.
        out.flushTry(36 + r.dataLength);
        if (out.writeRecord(r) < 0) fail(out.getError());
    }
    if (out.close() < 0) fail(out.getError());
    freeBamRawHeader(&header);
}

// The clock starts before the file is opened, so opening and header parsing count, as they do for
// the samtools process.
double ours(const std::string& path, long& count) {
    double start = now();
    BAMImpl in(path);
    in.open("r");
    if (in.readHeader() < 0) fail(in.getError());
    std::unique_ptr<BamRecord> rec;
    int n;
    uint64_t checksum = 0;
    count = 0;
    // A positive result is a record, 0 the end of the file and a negative one an error, told apart
    // after the loop. The same `rec` is handed back on each call.
    while ((n = in.readRecord(rec)) > 0) {
        ++count;
        checksum += uint64_t(rec->pos) + rec->end;
    }
    if (n < 0) fail(in.getError());
    double seconds = now() - start;
    // Using the sum here keeps the optimiser from dropping the field reads in the loop.
    if (checksum == 42) puts("");
    return seconds;
}

// Times the whole child process, start-up included. pclose is reached only once a number was
// parsed, and it waits for the exit status.
double theirs(const std::string& path, long& count) {
    double start = now();
    FILE* pipe = popen(("samtools view -c '" + path + "'").c_str(), "r");
    if (!pipe || fscanf(pipe, "%ld", &count) != 1 || pclose(pipe) != 0) fail("samtools view -c failed");
    return now() - start;
}

}  // namespace

int main(int argc, char** argv) {
    // Fractions work: 0.5 gives 500,000 reads.
    const long reads = long((argc > 1 ? atof(argv[1]) : 3.0) * 1e6);
    const char* tmp = argc > 2 ? argv[2] : getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
    const std::string path = std::string(tmp) + "/bam_read_bench." + std::to_string(getpid()) + ".bam";
    fprintf(stderr, "writing %ld reads to %s\n", reads, path.c_str());
    makeInput(path, reads);
    long a = 0, b = 0;
    // Warm the page cache once, then take the better of two runs each.
    theirs(path, b);
    double t1 = std::min(ours(path, a), ours(path, a));
    double t2 = std::min(theirs(path, b), theirs(path, b));
    // Removed before the counts are compared, so a mismatch leaves no file behind.
    unlink(path.c_str());
    if (a != b) fail("record counts differ: ours " + std::to_string(a) + ", samtools " + std::to_string(b));
    printf("records %ld\nours (readRecord, 1 thread)   %.3f s\nsamtools view -c (1 thread)   %.3f s\n", a, t1, t2);
    printf("ratio ours/samtools %.2f\n", t1 / t2);
    return 0;
}
