// The read work of one step of RNA read splitting: reads cut at their N
// operations into pieces (splitAtJunctions), and the OverhangFixer, which
// knows every splice (the reference interval of an N) seen in the step and
// hard-clips the ends of pieces that reach a few bases into the intron of
// such a splice when those bases do not match the reference.
//
// One fixer per engine, reset at every step; one worker thread. Nothing
// here throws except std::bad_alloc.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <utility>
#include <vector>

#include "algo/rnasplit/ReadPiece.h"

class Read;

// [start, end) of one N operation; ordered by start, then end.
using Splice = std::pair<int64_t, int64_t>;

class OverhangFixer {
public:
    // Forgets every splice and piece and takes the step's limits and its
    // reference window (bases of [refStart, refEnd), kept, not owned).
    void reset(int32_t maxBases, int32_t maxMismatches, const char* bases, int64_t refStart, int64_t refEnd);
    // Checks the piece against the known splices near it, then holds it.
    void addPiece(ReadPiece piece);
    // A splice not known yet is checked against every held piece, then known.
    void addSplice(const Splice& splice);
    // Clips the piece at the splice when its end overhangs into the intron
    // by at most the maximum bases and half the read and those bases do not
    // match the reference inside the window.
    void checkOverhang(const Splice& splice, ReadPiece& piece) const;
    // The known splices with a start or an end in [start - 1, end + 1] that
    // overlap [start, end).
    std::set<Splice> findSplices(int64_t start, int64_t end) const;
    // Moves every held piece, in the order added, to the end of `out`.
    void takePieces(std::vector<ReadPiece>& out);

    size_t pieceCount() const { return pieces_.size(); }
    size_t spliceCount() const { return byStart_.size(); }

private:
    int32_t maxBases_ = 40;
    int32_t maxMismatches_ = 1;
    const char* bases_ = nullptr;
    int64_t refStart_ = 0;
    int64_t refEnd_ = 0;
    std::set<Splice> byStart_;  // (start, end)
    std::set<Splice> byEnd_;    // (end, start)
    std::deque<ReadPiece> pieces_;
};

// Cuts `read` for the step whose read range is [lo, hi): a read without N
// is its own piece (not owned); otherwise every section overlapping the
// range becomes an owned piece and every N overlapping it a splice. Pieces
// go to the fixer, or to `local` when `fixer` is null (splices are then
// not kept).
void splitAtJunctions(const Read* read, std::vector<ReadPiece>& local, int64_t lo, int64_t hi, OverhangFixer* fixer);
