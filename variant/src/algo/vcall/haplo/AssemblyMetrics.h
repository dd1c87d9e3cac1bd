// AssemblyMetrics: the assembly statistics of the haplotype callers
// (output_assemble_metric), filled per engine by the assembly step and the
// genotyping, summed over the shards and printed by the algo.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Four histograms of assembly statistics; filled only with
// output_assemble_metric. Bin k of hist_org_hcnt / hist_hcnt: regions with k
// haplotypes (128 and more in bin 128); bin p of the ratio histograms: the
// percentage p.
struct AssemblyMetrics {
    AssemblyMetrics();
    // Adds `other` bin by bin.
    void add(const AssemblyMetrics& other);
    // The four histograms as finish prints them.
    std::string text() const;

    std::vector<uint64_t> hist_org_hcnt;
    std::vector<uint64_t> hist_unmatched_read_ratio;
    std::vector<uint64_t> hist_hcnt;
    std::vector<uint64_t> hist_poor_read_ratio;
};
