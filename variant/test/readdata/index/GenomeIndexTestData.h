// Test data for the genome indexes: a seeded VCF generator (records with long
// INFO END spans), an indexer that feeds a data file's records to any
// GenomeIndex, a region reader over the chunks of a loaded index and the
// brute-force answer to compare with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readdata/index/GenomeIndex.h"

namespace indextest {

struct SimContig {
    std::string name;
    int32_t length = 0;
    int records = 0;
};

struct SimRecord {
    std::string contig;
    uint32_t start = 0;  // 0-based POS
    uint32_t end = 0;    // INFO END, else POS + REF length (exclusive, 0-based)
    std::string line;    // without the newline
};

struct SimVcf {
    std::string text;
    std::vector<SimRecord> records;
};

// A sorted VCF with the contigs in the given order (contigs with 0 records are
// only listed in the header). About 4 % of the records span up to 300 kb
// through INFO END; some share a position; INFO carries random padding.
SimVcf makeVcf(uint64_t seed, const std::vector<SimContig>& contigs);

// Feeds every record of the data file (BGZF when its name ends in ".gz") to
// `index` contig by contig, in file order, after setContigs(contigs).
// Returns false when the file cannot be read.
[[nodiscard]] bool indexDataFile(GenomeIndex& index, const std::string& dataPath, const std::vector<Contig>& contigs);

// The lines of records on `contig` overlapping [start, end), in file order,
// read through the chunks that the loaded index returns.
std::vector<std::string> readRegion(GenomeIndex& index, IOHandle& data, const std::string& contig, uint32_t start,
                                    uint32_t end);

// The same answer from the record list.
std::vector<std::string> expectedRegion(const std::vector<SimRecord>& records, const std::string& contig,
                                        uint32_t start, uint32_t end);

struct Region {
    std::string contig;
    uint32_t start = 0;  // 0-based
    uint32_t end = 0;    // exclusive
    // "contig:start+1-end"
    std::string text() const;
};

// `n` seeded regions over the contigs: points, short and long ranges, ranges
// past the contig end, and ranges strictly inside long records.
std::vector<Region> makeRegions(uint64_t seed, int n, const std::vector<SimContig>& contigs,
                                const std::vector<SimRecord>& records);

}  // namespace indextest
