/*
 * Builds reads from a reference text and a list of CIGAR operations, storing the texts and arrays
 * beside the Read that points into them; the reads are therefore valid as long as the HandReads
 * object lives.
 */
#include "HandReads.h"

#include "readdata/bam/BamRecord.h"

Read& HandReads::add(const std::string& reference, uint32_t start, const std::vector<std::pair<char, uint32_t>>& ops,
                     uint8_t qual, const std::string& name) {
    // A deque does not move its elements when it grows at the end, so earlier reads and the
    // pointers set below stay valid.
    Stored& s = stored_.emplace_back();
    uint32_t ref = start;
    for (const auto& [op, length] : ops) {
        // The place in this string is the BAM operation code: M 0, I 1, D 2, N 3, S 4. Other
        // letters are not supported.
        const uint32_t code = uint32_t(std::string("MIDNS").find(op));
        s.cigar.push_back(makeCigarOp(length, code));
        if (op == 'M') s.bases += reference.substr(ref, length);
        if (op == 'I' || op == 'S') s.bases += std::string(length, 'T');
        if (op == 'M' || op == 'D' || op == 'N') ref += length;
    }
    s.quals.assign(s.bases.size(), qual);
    // The new entry is already counted, so the first unnamed read is r1.
    s.name = name.empty() ? "r" + std::to_string(stored_.size()) : name;
    s.read.name = s.name.c_str();
    s.read.bases = s.bases.c_str();
    s.read.quals = s.quals.data();
    s.read.length = int32_t(s.bases.size());
    s.read.cigar = s.cigar.data();
    s.read.cigarCount = int32_t(s.cigar.size());
    s.read.start = start;
    // One past the last reference base: 5M2D5M from 10 ends at 22 with 10 bases stored.
    s.read.end = ref;
    s.read.mapq = 60;
    return s.read;
}

std::vector<Read*> HandReads::all() {
    std::vector<Read*> reads;
    for (Stored& s : stored_) reads.push_back(&s.read);
    return reads;
}
