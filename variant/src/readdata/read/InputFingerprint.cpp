/*
 * Folds the merged header's contigs and text lines into one running CRC-32, adds up the inputs'
 * index counts, and prints both as a short text that the comparison later scans back into its two
 * numbers.
 */
#include "readdata/read/InputFingerprint.h"

#include <cstdint>
#include <cstdio>

#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/io/Crc32.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/Contig.h"

std::string inputFingerprint(ReadCache& reads) {
    const BAMHeader& header = *reads.header;
    uint32_t crc = 0;
    auto add = [&crc](const std::string& line) {
        crc = crc32Fast(crc, line.data(), line.size());
        // The newline goes into the checksum so that line borders count: "ab", "c" and "a", "bc"
        // differ.
        crc = crc32Fast(crc, "\n", 1);
    };
    for (const Contig& contig : header.contigs) add(std::string(contig.name) + "\t" + std::to_string(contig.length));
    for (const auto* lines : {&header.rgLines, &header.pgLines, &header.coLines, &header.otherLines})
        for (const std::string& line : *lines) add(line);
    uint64_t records = 0;
    for (BAMHandle* input : reads.inputs()) {
        const int64_t count = input->countReads();
        if (count <= 0) {
            // One input without a positive count makes the whole total unknown: counts 500 and 0
            // give 0, not 500.
            records = 0;
            break;
        }
        records += uint64_t(count);
    }
    char text[64];
    snprintf(text, sizeof text, "headerCrc32=%08x;records=%llu", crc, static_cast<unsigned long long>(records));
    return text;
}

bool sameInputFingerprint(const std::string& a, const std::string& b) {
    if (a == b) return true;
    unsigned crcA = 0, crcB = 0;
    unsigned long long recordsA = 0, recordsB = 0;
    // With equal checksums, counts 500 and 0 match, while 500 and 600 do not.
    return sscanf(a.c_str(), "headerCrc32=%x;records=%llu", &crcA, &recordsA) == 2 &&
           sscanf(b.c_str(), "headerCrc32=%x;records=%llu", &crcB, &recordsB) == 2 && crcA == crcB &&
           (recordsA == 0 || recordsB == 0);
}
