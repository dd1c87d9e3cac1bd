// The end-of-run work of ContaminationModel and its kernel segmentation,
// timed apart from the traversal.
// Usage: contamination_model_bench finish TUMOR_PILEUP.tsv NORMAL_PILEUP.tsv
//          the depth filter and the fits over the records of two pileup
//          tables (what finish does after writing them); prints the seconds
//          and the estimate
//        contamination_model_bench segment N
//          the segmentation of N seeded het-like records (alt fractions
//          around 0.5 with two shifted stretches); prints the seconds and
//          the segment count
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "algo/onco/contamination/model/ContaminationPileups.h"
#include "algo/onco/contamination/model/ContaminationSegmentation.h"

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}
// CPU seconds of the process since `since` (wall time misleads on a loaded machine).
double cpuSeconds(std::clock_t since) {
    return double(std::clock() - since) / CLOCKS_PER_SEC;
}

std::vector<ContaminationPileupRecord> readPileupTable(const char* path) {
    std::vector<ContaminationPileupRecord> records;
    FILE* in = fopen(path, "r");
    if (!in) {
        perror(path);
        exit(1);
    }
    char line[4096], contig[1024];
    while (fgets(line, sizeof line, in)) {
        if (line[0] == '#' || strncmp(line, "contig\t", 7) == 0) continue;
        ContaminationPileupRecord r;
        unsigned position = 0;
        if (sscanf(line, "%1023s %u %d %d %d %lf", contig, &position, &r.refCount, &r.altCount, &r.otherAltCount,
                   &r.alleleFrequency) != 6)
            continue;
        r.contig = contig;
        r.position = position - 1;
        records.push_back(r);
    }
    fclose(in);
    return records;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "finish") == 0) {
        std::vector<ContaminationPileupRecord> tumor = readPileupTable(argv[2]), normal = readPileupTable(argv[3]);
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t cpu = std::clock();
        filterPileupDepths(tumor, 10);
        filterPileupDepths(normal, 10);
        const TumorContamination fit = estimateTumorContamination(tumor, normal, !normal.empty());
        printf("finish %.3f s (cpu %.3f s), contamination %.6f error %.6f, %zu segments\n", seconds(start),
               cpuSeconds(cpu), fit.contamination, fit.error, fit.segments.size());
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "segment") == 0) {
        const long n = atol(argv[2]);
        std::mt19937 rng(1216);
        std::vector<ContaminationPileupRecord> records;
        for (long i = 0; i < n; ++i) {
            const bool shifted = (i / (n / 8 + 1)) % 4 == 1;
            std::binomial_distribution<int> alt(60, shifted ? 0.3 : 0.5);
            ContaminationPileupRecord r;
            r.contig = "chr1";
            r.position = uint32_t(i * 10);
            r.altCount = alt(rng);
            r.refCount = 60 - r.altCount;
            r.depth = 60;
            r.alleleFrequency = 0.1;
            records.push_back(r);
        }
        ContaminationSegmentation segmentation;
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t cpu = std::clock();
        segmentation.segmentRecords(records);
        printf("segment %ld records %.3f s (cpu %.3f s), %zu segments\n", n, seconds(start), cpuSeconds(cpu),
               segmentation.resultSegments.size());
        return 0;
    }
    fprintf(stderr, "usage: %s finish TUMOR_PILEUP.tsv NORMAL_PILEUP.tsv | segment N\n", argv[0]);
    return 2;
}
