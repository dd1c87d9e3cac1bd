// Small BAM files for handle and index tests, written with our own writer:
// binary headers from SAM text, whole files with an index built while
// writing, and raw bytes in BGZF for made-up damaged files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readdata/bam/BamRawHeader.h"
#include "readdata/bam/BamRecord.h"

namespace bamtest {

// A binary header over `text`, targets from its @SQ lines.
BamRawHeaderPtr makeRawHeader(const std::string& text);
// The alignment end the index uses: cached end, CIGAR end, else pos + 1.
int32_t recordEnd(const BamRecord& r);
// Writes header and records; a record that would not fit into the current
// block starts a new one. With `indexPath`, writes the .bai built while
// writing. Throws std::runtime_error on failure.
void writeBam(const std::string& path, BamRawHeader& header, const std::vector<const BamRecord*>& records,
              const std::string& indexPath = "");
// `bytes` as the uncompressed content of a BGZF file.
void writeBgzf(const std::string& path, const std::string& bytes);

}  // namespace bamtest
