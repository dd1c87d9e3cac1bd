/*
 * Keeps four histograms of counts, sums them bin by bin across objects and prints them as
 * tab-separated text, each followed by its total.
 */
#include "algo/vcall/haplo/AssemblyMetrics.h"

#include <cstdio>

// The bin counts admit indexes 0 to 128 and 0 to 100.
AssemblyMetrics::AssemblyMetrics()
    : hist_org_hcnt(129, 0), hist_unmatched_read_ratio(101, 0), hist_hcnt(129, 0), hist_poor_read_ratio(101, 0) {}

void AssemblyMetrics::add(const AssemblyMetrics& other) {
    const auto sum = [](std::vector<uint64_t>& into, const std::vector<uint64_t>& from) {
        // Stops at the shorter histogram, so the target never grows and surplus source bins are
        // dropped.
        for (size_t i = 0; i < into.size() && i < from.size(); ++i) into[i] += from[i];
    };
    sum(hist_org_hcnt, other.hist_org_hcnt);
    sum(hist_unmatched_read_ratio, other.hist_unmatched_read_ratio);
    sum(hist_hcnt, other.hist_hcnt);
    sum(hist_poor_read_ratio, other.hist_poor_read_ratio);
}

std::string AssemblyMetrics::text() const {
    std::string out;
    const auto bins = [&out](const std::vector<uint64_t>& histogram) {
        uint64_t total = 0;
        char cell[32];
        for (uint64_t count : histogram) {
            snprintf(cell, sizeof cell, "%llu\t", static_cast<unsigned long long>(count));
            out += cell;
            total += count;
        }
        return total;
    };
    const auto totalLine = [&out](uint64_t total, const char* next) {
        char line[96];
        snprintf(line, sizeof line, "\ntot_cnt=%llu\n%s", static_cast<unsigned long long>(total), next);
        out += line;
    };
    out += "hist_org_hcnt : \n";
    // The argument runs first, so the bins precede their total: counts 2, 0, 3 give "2\t0\t3\t",
    // then tot_cnt=5. The second argument is the next histogram's heading, which ties these calls
    // to their order.
    totalLine(bins(hist_org_hcnt), "hist_unmatched_read_ratio : \n");
    totalLine(bins(hist_unmatched_read_ratio), "hist_hcnt : \n");
    totalLine(bins(hist_hcnt), "hist_poor_read_ratio : \n");
    totalLine(bins(hist_poor_read_ratio), "");
    return out;
}
