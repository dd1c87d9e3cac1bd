// The working state of one SV calling run (CallSomaticSVs): the clip points
// and their arena, groups, contig numbering, candidate maps with the arena
// of their breakend pairs, the registry of called breakpoints, the score
// weights, the realignment lists, the coverage readers and the counters.
// Everything lives until the run returns. Main thread, except where a
// stage's tasks take the SvCoreMutexes its comment names.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/TNsv/evidence/SvCandidate.h"
#include "algo/TNsv/evidence/SvCoreRecords.h"
#include "algo/TNsv/evidence/SvCoverage.h"
#include "algo/TNsv/evidence/SvPointLoad.h"
#include "algo/TNsv/seq/PackedSeq.h"

class VCFCache;

struct SvRunState {
    SvRunState();
    ~SvRunState();
    SvRunState(const SvRunState&) = delete;
    SvRunState& operator=(const SvRunState&) = delete;

    // Settings decided by the run's first steps.
    uint32_t maxSvSize = 0;         // the largest reported SV length
    uint32_t kindMask = 0;          // DEL 1, INV 2, DUP 4, FUS 8
    float mapqThreshold = 0;        // of the load, and the third stage
    int32_t minReadSupport = 3;     // the automatic one
    size_t pointsAbove3 = 0;        // loaded points with more than 3 reads
    int32_t readSupport = 3;        // the final one: callMinReadSupport above -1000, else the automatic
    int seedLength = 0;             // K of the seeded points
    size_t largestPackedWords = 0;  // over the seeded points
    double clockStart = 0;          // wall seconds; 0 without sv_debug
    std::vector<Contig> contigs;    // the run's contig list: the reference's

    SeqBlockPool arena;
    BreakendMap points;
    std::vector<PMUGroup> groups;
    LoadedContigs loaded;
    std::map<std::string, std::vector<PointMtStruct*>> seeds;
    std::unique_ptr<VCFCache> mates;
    std::map<std::string, uint32_t> filteredReads;  // read name -> flag; none excluded

    BndPairArena pairs;
    BndCandidateMap bndCandidates;
    InsCandidateMap insCandidates;
    CalledBreakpointRegistry registry;
    BreakendIntervalIndex intervals;
    SvScoreWeights weights;
    std::vector<std::pair<std::string, int32_t>> junctions;  // reported junctions
    SvCandidateLists realign;                                // IS, ID, DS, DD
    std::vector<SvCoverageCache> coverage;                   // one per pileup prefix

    int svCount = 0;
    int insCounter = 0;
    int bndCounter = 0;
    uint32_t maxSpan = 0;
};

// `lead`, the resident and peak memory in MiB and a newline on standard
// error.
void printSvMemoryLine(const char* lead = "Current mem: ");
