// A seeded data set for the read-metrics tests and the benchmark: a small
// genome and a coordinate-sorted BAM of reads drawn from it with
// mismatches, indels, soft clips and varied qualities; FR, RF, tandem and
// cross-contig pairs, overlapping mates, secondary, supplementary,
// QC-failed, duplicate, unmapped and adapter reads, reads without qualities; XN, MQ and SA tags; two
// read groups.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testkit {
struct SyntheticRead;
}

namespace metricstest {

struct FixturePlan {
    uint64_t seed = 67;
    int pairs = 3000;       // mapped pairs of the main shapes
    int singles = 400;      // unpaired mapped reads
    int unplaced = 150;     // unmapped reads without a place (a third of them adapters)
    double rfShare = 0.12;  // share of the pairs in RF orientation
    // Plain pairs (no flags, tags or extra records beyond the pairing), FR
    // then RF, after the pairs above.
    std::vector<int> orientationCounts;
    std::vector<std::pair<std::string, uint32_t>> contigs = {{"chr1", 60000}, {"chr2", 40000}, {"chr3", 20000}};
    // The last contig in stretches of 1,000 bases of 10, 30, 50, 70 and 90 %
    // GC (the others are about 50 %).
    bool gcVaried = true;
    // Pairs of plain reads at both ends of every contig.
    bool edgeReads = true;
    // Called on every read, in coordinate order, before the BAM is written;
    // may change anything but the place.
    std::function<void(testkit::SyntheticRead&)> decorate;
    // A third read group of a second sample and library (rg3: SM s2, LB l3,
    // PL ILLUMINA) taking about a third of the reads.
    bool secondSample = false;
    // Plain FR pairs of fragments of 40 to 100 bases (insert size at most
    // 100), named "f<n>", some with the reverse mate starting first.
    int shortFragments = 0;
};

// Writes `dir`/ref.fa (+ .fai) and `dir`/`bam` (+ .bai); throws on failure.
void writeFixture(const std::string& dir, const std::string& bam, const FixturePlan& plan);

}  // namespace metricstest
