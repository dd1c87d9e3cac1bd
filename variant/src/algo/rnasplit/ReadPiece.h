// Read pieces of RNA read splitting: the new reads made for one exon section
// of a spliced read (cut at its N operations) or for a read whose end is
// hard-clipped at a splice junction. A piece keeps the unclipped start and
// end of its input read: the bases and reference span it loses become H
// operations, so start minus the first H and end plus the last H are the
// input read's.
//
// A piece cuts the per-base tags BI, BD and OQ to its own bases and drops
// NM and MD, which describe the whole read. Nothing here throws except
// std::bad_alloc (and RuntimeError for a name too long for a record).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "readdata/bam/BamRecord.h"

class Read;

// Absorbs the D and N operations right after a first H into it, and those
// right before a last H into that one; other operations keep their order.
// Returns the length absorbed into the first H (0 without a first H).
uint32_t normalizeClipCigar(std::vector<CigarOp>& ops);

// A new read (owned by the caller) with `read`'s name, flag, contig, mapping
// quality and mate fields, alignment start `start`, the operations `ops`
// and the bases and qualities [queryOffset, queryOffset + queryLength) of
// `read` (none when `read` has fewer bases, as for a record without SEQ).
// Aux data are `read`'s (a BAMRead's) with BI, BD and OQ cut to those bases
// and NM and MD dropped; the read group and input number are `read`'s.
std::unique_ptr<Read> makePieceRead(const Read& read, int64_t start, const std::vector<CigarOp>& ops,
                                    int32_t queryOffset, int32_t queryLength);

// The piece of `read` for its operations [first, end), which hold no N:
// leading and trailing H keep the input read's unclipped ends (see above).
// Null for a section without bases (two N in a row, an N first or last, a
// run of D only), which makes no record.
std::unique_ptr<Read> makeSectionRead(const Read& read, int32_t first, int32_t end);

// A read of one step with the part of its soft-clipped span to keep.
struct ReadPiece {
    ReadPiece() = default;
    // A read of the read source used as its own piece (not owned).
    explicit ReadPiece(const Read* read);
    // A read made for the piece (owned).
    explicit ReadPiece(std::unique_ptr<Read> read);

    bool owned() const { return owner != nullptr; }

    // Replaces the read by makeClippedRead()'s when that makes one, and
    // recomputes the spans from it.
    void applyClip();
    // The read cut to [clipStart, clipEnd) of the soft-clipped span, removed
    // bases counted into the H at that end; null when nothing is to be cut
    // (the clip covers the span, or would leave nothing).
    std::unique_ptr<Read> makeClippedRead() const;

    const Read* read = nullptr;
    std::unique_ptr<Read> owner;  // set when the piece owns `read`
    int64_t softStart = 0;        // start minus the leading soft clip (may be negative)
    int64_t softEnd = 0;          // end plus the trailing soft clip
    int64_t clipStart = 0;        // the part of [softStart, softEnd) to keep
    int64_t clipEnd = 0;
    int32_t readLength = 0;

private:
    void setSpans();
};
