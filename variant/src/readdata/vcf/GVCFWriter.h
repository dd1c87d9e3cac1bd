// gVCF output: VCFWriter plus reference blocks joined across worker ranges.
// Each worker hands back its range's first and last block unwritten; the
// merge thread keeps one pending block that it grows, cuts or writes as the
// results arrive in genomic order. A sharded partial output writes the blocks
// at its edges as FGQB lines so that mergeFile can join them across files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "readdata/vcf/GQBlock.h"
#include "readdata/vcf/VCFWriter.h"

class VCFHeader;

// Declares what block records carry: ALT <NON_REF>, INFO END and FORMAT GT,
// DP, GQ, MIN_DP and PL (a line of the same kind and ID is replaced).
void addGVCFHeaderLines(VCFHeader& header);

class GVCFWriter : public VCFWriter {
public:
    // A worker result: `first` precedes every record of the range (empty at
    // the first record when a record comes first), `last` is still open.
    struct Result : VCFWriter::Result {
        GQBlock first;
        GQBlock last;
    };

    GVCFWriter(std::string name, const GenomeIndex::Param& parameters);

    // Appends one worker result (a GVCFWriter::Result; any other result has
    // no blocks); null only finishes the contig and the pending block.
    void merge(const VCFWriter::Result* result, IOHandle* source) override;
    // A GVCFWriter for one worker with its own empty pending block.
    [[nodiscard]] std::unique_ptr<VCFWriter> clone() override;
    // Merges a partial gVCF (FGQB lines at its edges) with its index.
    void mergeFile(const std::string& partialPath) override;
    // Writes `block` on the current contig: mode 0 as a record (nothing when
    // empty), -1 as a head FGQB line before the contig's indexed range, 1 as
    // a trailing FGQB line; then resets it. Throws on a write error.
    void writeBlock(GQBlock& block, int mode);

    GQBlock pending;
    bool headPending = false;

private:
    // Drops or consumes the worker lines that the pending block covers.
    void reconcileSeam(GQBlock& first, GenomeIndex::ContigIndex& worker, IOHandle& source);
    // Writes a complete `pending` after a join (head line while headPending).
    void writeJoined();

    // Name of the contig being written (kept past the end of its index).
    std::string contigName;
    // mergeFile: the largest position known to lie inside the ranges that the
    // partial files merged so far covered on the current contig (-1: none).
    int64_t coveredUpTo = -1;
    // mergeFile: the lowest such position of the file merged last.
    int64_t lastLow = -1;
};
