// The point-pair check of the third stage and the split sequences of a clip
// point. ShiftedPairTest joins point A (through the reverse complement of
// its stored bases and the set of that text's k-mers) with point B when a
// k-mer of B occurs in the set and B matches A's text around A's junction at
// one of a band of shifts. Plain functions; the caller owns every buffer.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "algo/TNsv/evidence/SvCoreRecords.h"

// k-mer values (2k bits, first base in the lowest bits).
using KmerSet = std::unordered_set<uint64_t>;

// The reverse complement of A's stored bases: `length` bases after `pad`
// spare slots of `words`, and the set of its k-mers.
struct ReversedPoint {
    const uint64_t* words = nullptr;
    int64_t length = 0;
    int64_t pad = 0;
    const KmerSet* kmers = nullptr;
};

struct ShiftedPairSettings {
    uint32_t minDistance = 0;  // same contig: the distance must be above it
    uint32_t maxDistance = 0;  // and at most this
    int64_t minLength = 0;     // B's refLen + altLen
    int64_t matchParameter = 60;
    int32_t shiftRange = 10;  // shifts 0, -1 .. -range, 1 .. range
    int k = 20;
    uint64_t mask = 0;  // the low 2k bits
};

// The low 2k bits (all 64 for k = 32).
uint64_t kmerMask(int k);

// True with `pair` filled (first A, second B, pos1 and pos2 the adjusted
// junctions, penaltyCount the shift, support[0]/[1] the left and right match
// lengths, the inserted texts) when A and B are both usable, lie at an
// allowed distance on one contig (any on two), B is long enough, shares a
// k-mer with A's text and matches it at a shift; `pair` untouched otherwise.
bool ShiftedPairTest(PointMtStruct& A, PointMtStruct& B, const ReversedPoint& rc, uint32_t contigA, uint32_t contigB,
                     const std::vector<PMUGroup>& groups, const ShiftedPairSettings& s, BNDIndex& pair);
// The prefilter: B's three seeds, or its k-mers at base -a (a < 0) or ending
// at base rc.length - a + 1, in the set; false for an empty set.
bool SharesKmer(const ReversedPoint& rc, int64_t a, const PointMtStruct& B, int k, uint64_t mask);
// One attempt at shift `shift`: the partial match of B at offset a + shift
// of A's text; false (pair untouched) without match, or when an 'R' point A
// would move to position 0 or below.
bool MatchAtShift(const ReversedPoint& rc, PointMtStruct& A, PointMtStruct& B, int64_t a, int32_t shift,
                  uint32_t contigA, uint32_t contigB, const ShiftedPairSettings& s, BNDIndex& pair);

// A text with the offset of its junction.
struct SplitSequence {
    std::string text;
    int32_t split = 0;
};
// The point's read (clipped then anchored for 'L', anchored then clipped
// otherwise) with its junction, and its reverse complement with the
// mirrored junction.
void ReadWithSplit(const PointMtStruct& point, SplitSequence& forward, SplitSequence& reverse);
// True when P and Q agree exactly over their overlap at an offset near the
// one that aligns their junctions.
bool SplitSequencesOverlap(const SplitSequence& P, const SplitSequence& Q);
