/*
 * Turns soft-clip breakends into text and picks the haplotype reported with each.
 * breakendHaplotypes walks the ALT list, chooseBreakendHaplotype scores a breakend's candidate
 * haplotypes from two row-major read matrices, and breakendHaplotypeText cuts the winner's bases.
 * Nothing is kept between calls, and ALT index a pairs with matrix column a + 1.
 */
#include "algo/vcall/redividuza/Breakends.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "algo/assembler/haplotype/Haplotype.h"
#include "algo/vcall/core/Allele.h"
#include "readdata/read/Read.h"

bool isBreakendAllele(const Allele& allele) {
    return allele.len > 0 && (allele.seq[0] == '.' || allele.seq[allele.len - 1] == '.');
}

std::string breakendText(int32_t kind, const std::string& alt, char anchor) {
    if (alt.empty()) return std::string();
    // The last base of `alt` gives way to `anchor`: ACGT with anchor N becomes .ACGN.
    if (kind == 2) return "." + alt.substr(0, alt.size() - 1) + anchor;
    return anchor + alt.substr(1) + ".";
}

int32_t chooseBreakendHaplotype(size_t k, size_t columns, size_t reads, size_t haplotypes,
                                const std::vector<std::vector<int32_t>>& haps, const double* hapMatrix,
                                const double* alleleMatrix) {
    const std::vector<int32_t>& list = haps[k];
    if (list.empty()) return -1;
    std::vector<double> sum(list.size(), 0.0);
    for (size_t r = 0; r < reads; ++r) {
        const double* row = alleleMatrix + r * columns;
        if (std::isnan(row[0])) continue;
        bool favours = true;
        // The test is negated so that a NaN on either side also counts as no lead and drops the
        // read.
        for (size_t j = 0; j < columns && favours; ++j)
            if (j != k && !(row[k] - 0.2 >= row[j])) favours = false;
        if (!favours) continue;
        for (size_t i = 0; i < list.size(); ++i) sum[i] += hapMatrix[r * haplotypes + size_t(list[i])];
    }
    size_t best = 0;
    for (size_t i = 1; i < list.size(); ++i)
        if (sum[i] > sum[best]) best = i;
    return list[best];
}

std::string breakendHaplotypeText(const Allele& alt, const Haplotype& hap) {
    const size_t n = size_t(alt.len), len = hap.len;
    std::string text;
    if (alt.seq[0] == '.') {
        // An ALT .ACGT has n = 5, so 3 bases are skipped and a 10-base haplotype gives its last 7.
        const size_t from = n >= 2 ? n - 2 : 0;
        if (from < len) text.assign(hap.bases + from, len - from);
    } else if (len + 2 >= n) {
        // The check above keeps this unsigned subtraction from wrapping when the ALT is much
        // longer than the haplotype.
        text.assign(hap.bases, std::min(len, len + 2 - n));
    }
    return text + "|" + cigarToString(hap.cigar);
}

std::string breakendHaplotypes(const std::vector<Allele>& alts, size_t reads,
                               const std::vector<std::unique_ptr<Haplotype>>& haplotypes,
                               const std::vector<std::vector<int32_t>>& haps, const double* hapMatrix,
                               const double* alleleMatrix) {
    bool any = false;
    for (const Allele& a : alts) any = any || isBreakendAllele(a);
    if (!any) return std::string();
    std::string value;
    bool first = true;
    for (size_t a = 0; a < alts.size(); ++a) {
        if (alts[a].len <= 0) continue;
        // `first` decides on the comma, not an empty `value`, because items can be empty: a SNP
        // followed by a breakend gives a leading comma.
        if (!first) value += ',';
        first = false;
        if (!isBreakendAllele(alts[a])) continue;
        const int32_t h = chooseBreakendHaplotype(a + 1, alts.size() + 1, reads, haplotypes.size(), haps, hapMatrix,
                                                  alleleMatrix);
        if (h >= 0) value += breakendHaplotypeText(alts[a], *haplotypes[size_t(h)]);
    }
    return value;
}
