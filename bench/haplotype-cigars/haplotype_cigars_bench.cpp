// computeHaplotypeCigars of 64 haplotypes against a 320-base window (340
// with the padding), repeated: the haplotypes combine six events of a
// 60-base active region in the middle, as an assembly of one region gives.
// The `stitch` environment value picks the aligner's mode (0: every
// haplotype aligned in full; 1: rows shared with the previous haplotype
// reused). Prints a checksum of the CIGARs so both modes can be compared.
// Usage: haplotype_cigars_bench [rounds] (default 200).
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "algo/assembler/haplotype/CigarUtils.h"

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    std::mt19937 rng(23);
    auto bases = [&](int n) {
        std::string s;
        while (int(s.size()) < n) s += "ACGT"[rng() % 4];
        return s;
    };
    const std::string ref = bases(320);
    // Six events, right to left so earlier positions stay valid.
    const int positions[6] = {188, 176, 161, 150, 139, 127};
    std::vector<std::string> haps;
    for (int mask = 0; mask < 64; ++mask) {
        std::string h = ref;
        for (int k = 0; k < 6; ++k) {
            if (!(mask >> k & 1)) continue;
            const size_t p = size_t(positions[k]);
            if (k % 3 == 0) h[p] = h[p] == 'A' ? 'G' : 'A';
            if (k % 3 == 1) h.insert(p, "TTG");
            if (k % 3 == 2) h.erase(p, 2);
        }
        haps.push_back(h);
    }
    std::vector<std::pair<const char*, int32_t>> input;
    for (const std::string& h : haps) input.emplace_back(h.data(), int32_t(h.size()));
    std::vector<std::vector<CigarOp>> out;
    unsigned long checksum = 0;
    for (int r = 0; r < rounds; ++r) {
        computeHaplotypeCigars(out, ref.data(), int32_t(ref.size()), input);
        for (const auto& c : out)
            for (CigarOp op : c) checksum = checksum * 31 + op;
    }
    std::printf("%lu\n", checksum);
    return 0;
}
