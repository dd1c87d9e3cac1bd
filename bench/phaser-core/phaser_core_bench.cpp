// The region phasing core (build, prune, split, diploid DP) on synthetic
// regions of `length` bases with a het site every `gap` bases: threads of
// short reads (150 bases) at `shortDepth` and of long reads (6-12 kb) at
// `longDepth`, half from each haplotype, with 2 % allele errors. One
// thread. Prints per region the sites, threads and time, the largest vertex
// count of a site after splitting, and the time with twice the threads.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <vector>

#include "algo/phaser/thread/FeatureThreadPhaser.h"

using namespace PHASER;

namespace {

struct Region {
    std::vector<Feature> features;
    std::vector<ReadThread> threads;
};

Region makeRegion(uint32_t seed, int length, int gap, double depth, int readMin, int readMax) {
    std::mt19937 rng(seed);
    Region r;
    const int sites = length / gap;
    std::vector<int> truth[2];
    for (int s = 0; s < sites; ++s) {
        r.features.push_back({s * gap, 0});
        r.features.push_back({s * gap, 1});
        const int a = int(rng() % 2);
        truth[0].push_back(a);
        truth[1].push_back(1 - a);
    }
    const long reads = long(depth * length / ((readMin + readMax) / 2.0));
    for (long i = 0; i < reads; ++i) {
        const int h = int(i % 2);
        const int span = readMin + int(rng() % uint32_t(readMax - readMin + 1));
        const int start = int(rng() % uint32_t(length));
        ReadThread t;
        for (int s = (start + gap - 1) / gap; s < sites && s * gap < start + span; ++s) {
            int a = truth[h][size_t(s)];
            if (rng() % 50 == 0) a = 1 - a;
            t.features.push_back({s * gap, a});
        }
        if (!t.features.empty()) r.threads.push_back(std::move(t));
    }
    return r;
}

// Seconds for build, prune, split and DP; the largest vertex count of a site.
double phase(Region& r, size_t& widest, bool& ok) {
    const auto t0 = std::chrono::steady_clock::now();
    FeatureThreadPhaser p(r.features, r.threads, 3, 0.15);
    p.prepareFtGraph();
    std::vector<std::vector<Feature>> haps;
    std::vector<uint8_t> same;
    std::vector<std::set<int32_t>> sets;
    ok = p.callDipoldyByDP(haps, same, sets);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::vector<int32_t> loci;
    for (const Feature& f : p.graph->v2features) loci.push_back(f.locus);
    std::sort(loci.begin(), loci.end());
    widest = 0;
    for (size_t i = 0, j = 0; i < loci.size(); i = j) {
        while (j < loci.size() && loci[j] == loci[i]) ++j;
        widest = std::max(widest, j - i);
    }
    return secs;
}

}  // namespace

int main(int argc, char** argv) {
    const int length = argc > 1 ? atoi(argv[1]) : 1000000;
    const int gap = argc > 2 ? atoi(argv[2]) : 1000;
    const struct {
        const char* name;
        double depth;
        int readMin, readMax;
    } kinds[] = {{"short reads 30x", 30, 150, 150}, {"long reads 20x", 20, 6000, 12000}};
    for (const auto& k : kinds) {
        Region one = makeRegion(137, length, gap, k.depth, k.readMin, k.readMax);
        Region two = makeRegion(137, length, gap, 2 * k.depth, k.readMin, k.readMax);
        size_t widest1 = 0, widest2 = 0;
        bool ok1 = false, ok2 = false;
        const double t1 = phase(one, widest1, ok1), t2 = phase(two, widest2, ok2);
        printf(
            "%-16s %7d sites %8zu threads %8.3f s (phased %s, widest site %zu vertices); x2 threads %8.3f s "
            "(ratio %.2f, target <= 2.2: %s)\n",
            k.name, length / gap, one.threads.size(), t1, ok1 ? "yes" : "no", widest1, t2, t2 / t1,
            t2 / t1 <= 2.2 ? "met" : "missed");
        if (k.readMin > 1000)
            printf("%-16s 1 Mb long-read region in %.3f s (target < 1 s: %s)\n", "", t1 * 1e6 / length,
                   t1 * 1e6 / length < 1 ? "met" : "missed");
    }
    return 0;
}
