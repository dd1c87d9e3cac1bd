// The read-level rules of VErad's pileup walk: the usable span of a read,
// the read-quality check, the near-indel marks of read offsets and the choice
// of at most one mate where two overlapping mates cover a position. Plain
// functions of their arguments; the walk itself is VErad::Engine::exec.
#pragma once

#include <cstdint>
#include <vector>

class Read;

// The reference range [s, e) of `read` inside [ws, we) whose bases the
// passes use: its alignment clipped to the window, then the part running past
// the far end of a short fragment dropped. False when nothing is left.
bool fragmentSpan(const Read& read, uint32_t ws, uint32_t we, uint32_t& s, uint32_t& e);

// The read-quality check: true (the read fails) for an "XT:A:M" read or an
// empty sequence, for soft clips making at least `maxClipFraction` of the
// CIGAR length, or for mismatching base qualities summing to more than
// `maxMismatchQualSum` over the aligned bases inside the reference window
// [windowStart, windowStart + windowLength).
struct NoisyReadRule {
    float maxClipFraction;
    int32_t maxMismatchQualSum;
};
bool isNoisyRead(const Read& read, const char* window, uint32_t windowStart, uint32_t windowLength,
                 const NoisyReadRule& rule);

// Per read offset, 0 or the pileup flag ENTRY_NEAR_INSERTION /
// ENTRY_NEAR_DELETION of the first indel whose neighbourhood holds it: an
// indel at CIGAR offset o (the lengths of every earlier operation) marks
// [o - 5, o + 6) clipped to the read. `marks` is resized to the read length.
void readIndelContext(const Read& read, std::vector<uint32_t>& marks);

// What one mate shows at a position.
struct MateView {
    enum Kind : uint8_t { NOTHING = 0, BASE, DELETION };
    Kind kind = NOTHING;
    uint8_t base = 0;  // code 0..3 when kind is BASE
    uint8_t quality = 0;
};
// The mate counted at a position where both may cover it: 0 none, 1 the
// earlier read, 2 the later. Agreeing bases: the higher quality, the earlier
// on a tie. `preferNonRef` settles a disagreement (and a deletion against a
// later base) for the mate that does not show `ref`.
int countedMate(const MateView& first, const MateView& second, uint8_t ref, bool preferNonRef);
