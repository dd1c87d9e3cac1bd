// gVCF reference blocks: a run of reference positions whose genotype quality
// lies in one GQ band, its VCF record form, and the FGQB line that carries an
// unfinished block at the edge of a sharded partial file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class IOHandle;
class VCFRecord;

struct GQBlock {
    // GQ band [bandLow, bandHigh); both -1 for an empty or unset block.
    int32_t bandLow = -1;
    int32_t bandHigh = -1;
    // 0-based half-open positions; start == end is an empty block.
    uint32_t start = 0;
    uint32_t end = 0;
    // Per genotype the smallest PL over the block.
    std::vector<int32_t> minPL;
    // One entry per position (end - start of each).
    std::vector<int32_t> GQs;
    std::vector<int32_t> DPs;
    std::vector<char> bases;

    bool empty() const { return start == end; }
    // Band -1/-1, start = end, vectors cleared (storage kept).
    void reset();
    // Empty block at `position`.
    void resetAt(uint32_t position);

    // Writes the block's FGQB line; true when `out` reports no error after.
    [[nodiscard]] bool writeFGQB(IOHandle& out, const std::string& contig) const;
    // At the input's position: no FGQB line -> seeks back, resets the block,
    // empties `contig` and returns true. Otherwise parses the line into the
    // block and `contig` (capacity bytes with its NUL); false for any
    // malformed line (counts that do not match, missing newline, ...).
    [[nodiscard]] bool readFGQB(IOHandle& in, char* contig, size_t capacity);
};

// Fills a block whose start and end are set from a block record's FORMAT and
// sample texts (DP, GQ, PL); bases become '.'. Throws RuntimeError on keys
// and values that do not pair or lack DP/GQ (only the program's own files).
void parseGQBlock(GQBlock& block, const std::string& format, const std::string& sample);

// Joins the earlier block `a` (pending) with the later `b`. Afterwards either
// `a` is complete and `b` is the next block, or `a` is empty (band -1) and
// `b` holds what stays pending; callers exchange the slots after writing `a`.
void mergeGQBlock(GQBlock& a, GQBlock& b);

// Fills a cleared record from a non-empty block for one sample: REF the first
// base, ALT <NON_REF>, INFO END, FORMAT GT, DP (upper median), GQ, MIN_DP, PL.
// Sorts the block's DPs and GQs; the record's REF points into `block`.
void recordFromGQBlock(VCFRecord& record, GQBlock& block, const std::string& contig, const std::string& sample);
