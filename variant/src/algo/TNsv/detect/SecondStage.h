// The second stage of breakend pairing: for every seeded clip point A, the
// first later seeded point B (in contig key order, then index order) whose
// stored sequence joins the reverse complement of A's around A's junction.
// One task per seeded point, on the pool when there is one; each task keeps
// its pair apart, and the pairs enter the candidate map after every task
// has finished, in task order, so the map is the same at any thread count.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "algo/TNsv/evidence/SvCoreRecords.h"
#include "algo/TNsv/seq/PackedSeq.h"

class thread_coop;

// Contig name -> that contig's seeded points, in position order.
using SeededPointMap = std::map<std::string, std::vector<PointMtStruct*>>;

struct SecondStageSettings {
    int32_t minReadSupport = 3;  // A needs more reads
    int32_t minMatchLen = 40;
    int k = 20;  // seed length, 1 to 32
    uint32_t minSvSize = 150;
    uint32_t maxDistance = 2147483647;
    int32_t minFlank = 10;
};

// One word buffer per thread that runs tasks (slot threadIndex() + 1, the
// waiting thread outside the pool in slot 0), made on the thread's first
// task and freed with the table.
class SecondStageBuffers {
public:
    SecondStageBuffers(size_t threads, size_t words);
    // The calling thread's buffer of words() words.
    uint64_t* get();
    size_t words() const { return words_; }

private:
    std::vector<std::unique_ptr<uint64_t[]>> buffers_;
    size_t words_;
};

// What the tasks of one stage read, and the progress count they share
// (under SvCoreMutexes[1]).
struct SecondStageShared {
    const SeededPointMap& seeds;
    const std::vector<PMUGroup>& groups;
    const std::map<std::string, uint32_t>& contigOrder;
    SecondStageSettings settings;
    uint64_t totalPairs = 0;  // n(n - 1) / 2
    double startTime = 0;     // wall seconds
    SecondStageBuffers& buffers;
    uint64_t done = 0;
};

// The reverse complement of 32 packed bases (its groups of 8 bases in
// reverse order, each through ReverseComplementTable).
uint64_t reverseComplementWord(uint64_t w);

// Lays the reverse complement of the point's stored words, in reverse word
// order, into `buffer` (so the pad of the last word comes first) and indexes
// its k-mers (first base in the lowest bits) by their 0-based start after
// the pad, filled from the last start down. `length` gets refLen + altLen.
SeedIndex BuildKmerIndex(const PointMtStruct& point, int k, uint64_t* buffer, int64_t& length);

// The pair test of A (k-mer index, reverse complement `rc` of `length`
// bases) and B: on one contig the distance must be above minSvSize and at
// most maxDistance; then B's junction seed must extend into a match of at
// least max(minMatch, B.altLen) bases with flanks of minFlank. True with
// `pair` filled (first A, second B, pos1 A's adjusted junction, pos2 B's
// junction, support[0]/[1] the left and right match lengths, penaltyCount
// the insert length, the inserted texts).
bool MatchBreakingPoints(const SeedIndex& index, PointMtStruct& A, const uint64_t* rc, int64_t length, PointMtStruct& B,
                         uint32_t contigA, uint32_t contigB, int64_t minMatch, const SecondStageSettings& settings,
                         BNDIndex& pair);

// The inserted bases of a match: with insert length L > 0 and the match
// reaching d = matchStart + matchLength - anchored > 0 bases past A's
// anchored part, the first min(L, d) bases after it in `rc` (after `pad`);
// `inserted1` reverse-complemented when A is 'L', `inserted2` when B is
// 'R'. Both empty otherwise.
void ExtractInsertedSequence(int64_t insertLength, const uint64_t* rc, int64_t matchStart, int64_t anchored,
                             int64_t matchLength, bool aIsLeft, bool bIsRight, std::string& inserted1,
                             std::string& inserted2, int64_t pad);

// The task of point `i` of `entry`: nothing (and nothing counted) unless A
// is usable, has more reads than minReadSupport and its contig has a
// number; no count either when A is shorter than minMatchLen. Else it scans
// the later seeded points, keeps the first pair in `result`, counts every
// later point and prints the progress line on standard error at each
// further 5 % of the total. RuntimeError "buffer large enough" when A's
// words do not fit the thread's buffer.
void PairBreakingPoint(SecondStageShared& shared, SeededPointMap::const_iterator entry, size_t i,
                       std::optional<BNDIndex>& result);

// The stage: every task (submitted in key and index order with a pool, run
// in place without), then help(0) and a wait before each future in order,
// then get on every future (the first failure is thrown after all tasks
// have finished); the pairs go from `arena` into `out` under the first
// point's contig and position, in task order.
void runSecondStage(thread_coop* pool, SecondStageShared& shared, BndPairArena& arena, BndCandidateMap& out);
