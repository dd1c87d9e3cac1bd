// The records and containers that the stages of the SV calling run share:
// candidate pairs of clip points (`BNDIndex`) and the arena that owns them,
// the candidate maps, the interval entries and their per-contig indexes, the
// registry of breakpoints that already produced a call, the call-score
// weights, the evidence keys and the five core mutexes. Clip points
// themselves are `PointMtStruct` (= BreakendSeq, seq/BreakendSeq.h).
//
// All maps keyed by contig name order the names byte-wise. The containers
// are plain data; the run owns them and one thread at a time changes them,
// except where a stage takes the mutex its comment names.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "algo/TNsv/seq/BreakendSeq.h"

// One candidate pair of clip points: a breakend pair or an insertion.
struct BNDIndex {
    // Inserted bases between the junction and the mate, as the ALT of each
    // breakend record prints them (empty for most pairs).
    std::string inserted1;
    std::string inserted2;
    PointMtStruct* first = nullptr;
    PointMtStruct* second = nullptr;
    uint32_t contig1 = 0;  // index into the run's contig list
    uint32_t contig2 = 0;  // breakend pair: the second point's contig; insertion: 0
    uint32_t pos1 = 0;     // first breakend; insertion: the insertion position
    uint32_t pos2 = 0;
    int32_t penaltyCount = 0;  // term 9 of the breakend-pair score (the insert length)
    // Breakend pair: [0], [1] the left and right match lengths of the
    // pairing, [2] tumor and [3] normal read pairs. Insertion: tumor pairs
    // next to the first [0] and second [1] point, normal pairs [2], [3].
    uint32_t support[4] = {0, 0, 0, 0};
};

// Owner of the breakend pairs of a run: the pointers it hands out stay valid
// until the arena is destroyed, so a list that still names a released pair
// never dangles. Not thread-safe (callers hold their stage's mutex).
class BndPairArena {
public:
    BNDIndex* make() { return &pairs_.emplace_back(); }
    size_t size() const { return pairs_.size(); }

private:
    std::deque<BNDIndex> pairs_;
};

// One interval entry; its map key is its own lower bound.
struct RPRangeStruct {
    uint32_t upBound = 0;
    uint32_t mateLoBound = 0;
    uint32_t mateUpBound = 0;
    BNDIndex* pair = nullptr;
};

// contig name -> position -> pairs (owned by a BndPairArena).
using BndCandidateMap = std::map<std::string, std::map<uint32_t, std::vector<BNDIndex*>>>;
// contig name -> key -> insertion pairs by value; the key is the first
// point's index in its contig's vector, or the insertion position.
using InsCandidateMap = std::map<std::string, std::map<uint32_t, std::vector<BNDIndex>>>;
// [direction: 0 'L', 1 'R'][contig index]: group upper bound -> (index of
// the group's first point in the flat point list, number of points).
using PointGroupIndex = std::vector<std::vector<std::map<uint32_t, std::pair<uint32_t, uint16_t>>>>;
// [pair kind 0..2][direction 0..1]: contig index -> lower bound -> entries.
using BreakendIntervalIndex =
    std::vector<std::vector<std::map<uint32_t, std::map<uint32_t, std::vector<RPRangeStruct>>>>>;

// Breakpoints that produced a call: [0] 'L' ends, [1] the others; contig
// name -> position -> count. Only grows during a run.
struct CalledBreakpointRegistry {
    static constexpr uint32_t NONE = 2147483647;
    std::map<std::string, std::map<uint32_t, uint32_t>> sides[2];

    static int sideIndex(char side) { return side == 'L' ? 0 : 1; }
    // Adds 1 at (side, contig, position).
    void add(char side, const std::string& contig, uint32_t position);
    // The one-sided distance of an end at x: an 'L' end to the smallest
    // registered 'L' position >= x (that position - x), any other end from
    // the largest registered position <= x of its set (x - that position);
    // NONE when there is none.
    uint32_t distance(char side, const std::string& contig, uint32_t x) const;
};

// 10 terms of (low, high, weight); term t (1 to 10) at x is 0 when x <= low,
// else (min(x, high) - low) * weight.
struct SvScoreWeights {
    std::array<double, 30> values{};
    double term(int t, double x) const;
};
// The fixed weights of the calling run.
SvScoreWeights defaultSvScoreWeights();

// The INFO keys of the evidence files, in the core's order: "rct", "type",
// "ref", "alt", "end", "tmapq", "rd", "aprrname", "aprpos", "aprend",
// "aprmapq" (the texts of SvEvidenceRecord.h).
extern const char* const SvRecordKeys[11];

// The five mutexes of the core: 0 and 1 the second stage's results and
// progress, 1 also the third stage's progress, 3 and 4 the third stage's
// breakend-pair and insertion results; 2 has no user. Constant-initialised.
extern std::array<std::mutex, 5> SvCoreMutexes;

// An insertion candidate from two neighbouring points of opposite sides on
// contig `contigIndex`: false (nothing added) unless both read counts are
// above `minReads` (signed) and both altLen are at least 20; else appends a
// pair (first = the L point, second = the R point, pos1 = min(R position,
// L position - 1)) to `target`.
bool pairAdjacentBreakpoints(PointMtStruct& a, PointMtStruct& b, uint32_t contigIndex, int32_t minReads,
                             std::vector<BNDIndex>& target);
// Ends the use of the map's pairs once written: every list is emptied (the
// pairs' storage belongs to their arena), so no list keeps a pointer.
void freeBreakendLists(BndCandidateMap& map);
