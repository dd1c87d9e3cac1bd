// Seeded VCF text for the writer and reader tests: a header with three
// contigs and sorted records of varied REF lengths, some with INFO END.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TestVcfRecord {
    std::string contig;
    int32_t start = 0;  // 0-based POS
    int32_t end = 0;    // exclusive: INFO END or POS - 1 + |REF|
    std::string line;   // with its newline
};

struct TestVcf {
    std::string header;  // every '#' line
    std::vector<TestVcfRecord> records;
    std::string text() const;
};

// `perContig` records on each of chr1..chr3 (lengths 2,000,000); `longLine`
// adds one record whose INFO is longer than 40,000 bytes.
TestVcf generateTestVcf(uint32_t seed, int perContig, bool longLine = false);
// The header of generateTestVcf with `extra` meta lines before #CHROM.
std::string testVcfHeader(const std::string& extra);

// Lines (without newline) that htslib's tabix reader returns for each region
// text, each region's block headed by "> region"; "no tabix index" when the
// .tbi cannot be loaded.
std::string tabixRegions(const std::string& path, const std::vector<std::string>& regions);
