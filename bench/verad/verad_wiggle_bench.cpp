// Loci per second of VErad's wiggle writer with all five tracks open,
// against fwrite of the same bytes (the shard parts it wrote, read back).
// Usage: verad_wiggle_bench REF.fa TUMOR.bam NORMAL.bam [loci] (default 5,000,000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/verad/VErad.h"
#include "readdata/bam/OpenAlignmentFile.h"
#include "readdata/bam/ReadHeaderModifier.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/FAHandle.h"

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Returns an empty string when the file cannot be opened, so such a part simply adds 0 bytes to
// the total.
std::string slurp(const std::string& path) {
    std::string text;
    if (FILE* in = fopen(path.c_str(), "rb")) {
        char buffer[1 << 16];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, n);
        fclose(in);
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s REF.fa TUMOR.bam NORMAL.bam [loci]\n", argv[0]);
        return 2;
    }
    const long loci = argc > 4 ? atol(argv[4]) : 5000000;
    // A writable array, because mkdtemp replaces the six X characters in place.
    char dirTemplate[] = "/tmp/verad_wiggle_XXXXXX";
    const std::string dir = mkdtemp(dirTemplate);
    auto tumor = openAlignmentFile(argv[2], nullptr, true);
    auto normal = openAlignmentFile(argv[3], nullptr, true);
    ReadCache cache({tumor.get(), normal.get()}, std::vector<std::unique_ptr<ReadHeaderModifier>>{});
    FAHandle reference(argv[1]);
    DriverContext context;
    context.reference = &reference;
    context.readCache = &cache;
    context.runDir = dir;
    // The strings own the argument text and args only points into them, so words must be complete
    // before args is filled: a later push_back could move the strings. Here 5 words, 5 pairs of
    // option and path, and the output make 16.
    std::vector<std::string> words = {"VErad", "--tumor_sample", "tumor", "--normal_sample", "normal"};
    for (const char* track : {"stdcov_out", "q20cov_out", "power_out", "tumor_depth_out", "normal_depth_out"}) {
        words.push_back(std::string("--") + track);
        words.push_back(dir + "/" + track + ".wig");
    }
    words.push_back(dir + "/out.vcf");
    std::vector<char*> args;
    for (std::string& word : words) args.push_back(word.data());
    // argv ends with a null pointer by convention. It is not counted, which is why argc comes from
    // words and not from args.
    args.push_back(nullptr);
    VErad verad(&context, int(words.size()), args.data());
    verad.init();
    // The engine keeps a pointer to this copy, so it has to outlive the engine. The shard must be
    // set before begin(), which takes the read range from it.
    DriverContext worker = context;
    worker.shard.contig = "chr1";
    worker.shard.end = uint32_t(loci);
    auto engine = verad.createEngine(&worker);
    // The bench calls the writer directly and reads its part files, members that the Algo::Engine
    // interface does not offer.
    auto& e = static_cast<VErad::Engine&>(*engine);
    e.begin();
    VEradLocus locus{};
    const auto start = std::chrono::steady_clock::now();
    for (long p = 0; p < loci; ++p) {
        locus.position = int32_t(p);
        locus.tumorDepth = uint64_t(40 + p % 50);
        locus.normalDepth = uint64_t(20 + p % 30);
        locus.t_q20_count = locus.tumorDepth;
        locus.n_q20_count = locus.normalDepth;
        // Varies the flags by position: multiples of 7 are not covered and multiples of 101 are
        // dbSNP sites. Locus 0 is therefore an uncovered dbSNP site, locus 101 a covered one.
        locus.siteFlags = uint8_t(SITE_HAS_READS | (p % 7 ? SITE_COVERED : 0) | (p % 101 == 0 ? SITE_DBSNP : 0));
        e.writeWiggleValues(locus);
    }
    const std::array<std::string, VERAD_SLOTS> parts = e.tempNames;
    // Flushed before the clock is read, so that bytes still in the buffers count as writing time,
    // and before slurp() reads the files back.
    for (PartWriter& file : e.tempFiles)
        if (file.isOpen()) (void)file.flush();
    const double wiggle = seconds(start);
    std::vector<std::string> texts;
    size_t bytes = 0;
    for (int slot = VERAD_STDCOV; slot < VERAD_SLOTS; ++slot) {
        texts.push_back(slurp(parts[size_t(slot)]));
        bytes += texts.back().size();
    }
    // The parts have been read by now, since merge() takes the result over.
    verad.merge(worker.shard, engine->result());
    engine.reset();
    verad.finish();

    const std::string copy = dir + "/copy.txt";
    FILE* out = fopen(copy.c_str(), "wb");
    const auto copyStart = std::chrono::steady_clock::now();
    // One locus at a time, as the writer goes: each track's line of the locus.
    std::vector<size_t> at(texts.size(), 0);
    for (long p = 0; p < loci; ++p) {
        for (size_t t = 0; t < texts.size(); ++t) {
            // The end lies one past the newline, so the newline is copied too. For "12\n7\n" the
            // first round writes bytes 0 to 2 and the next starts at 3.
            const size_t end = texts[t].find('\n', at[t]) + 1;
            fwrite(texts[t].data() + at[t], 1, end - at[t], out);
            at[t] = end;
        }
    }
    // Counts the buffered rest in the copy time, to match the flush in the writer's time.
    fflush(out);
    const double plain = seconds(copyStart);
    fclose(out);
    printf("loci %ld, %zu bytes in five tracks\n", loci, bytes);
    printf("writeWiggleValues: %.0f loci/s (%.3f s)\n", loci / wiggle, wiggle);
    // The ratio is writer time over copy time: 2.00 means the writer took twice as long.
    printf("fwrite of the same lines: %.0f loci/s (%.3f s), ratio %.2f\n", loci / plain, plain, wiggle / plain);
    (void)system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
