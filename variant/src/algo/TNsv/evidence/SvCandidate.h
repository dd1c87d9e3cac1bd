// Records shared by the detection, realignment and calling steps of the
// structural-variant core: candidates waiting for realignment (the DS, DD,
// IS and ID lists), and the realignment hit of each breaking point's clipped
// sequence. Plain data; the steps that fill them own them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One candidate structural variant waiting for realignment.
struct SvCandidate {
    std::string sequence1;  // query of the first (L) end
    std::string contig;
    std::string sequence2;  // query of the second (R) end
    int32_t support = 0;    // summed supporting reads of the breaking points
    int32_t position1 = 0;  // 1-based
    int32_t position2 = 0;
    int32_t offset1 = 0;  // junction offset inside sequence1
    int32_t offset2 = 0;
    int32_t direction = 0;  // 1, -1 or 0: which position belongs to which side
    double meanMapq[4] = {0, 0, 0, 0};
    float ratio1 = -1;  // coverage ratios near the breakpoints, -1 unknown
    float ratio2 = -1;
    std::vector<float> coverage1;  // per-input mean depths, empty when not measured
    std::vector<float> coverage2;
    char refBase = 'N';
};
using RealignCandidate = SvCandidate;

// The four candidate lists, named by the read-name prefix of their queries:
// DEL/DUP with one end (DS) or both ends (DD) to realign, inversions with
// one end (IS) or both (ID).
struct SvCandidateLists {
    std::vector<SvCandidate> DS;
    std::vector<SvCandidate> DD;
    std::vector<SvCandidate> IS;
    std::vector<SvCandidate> ID;
};

// The realignment of one breaking point's clipped sequence.
struct RealignHit {
    static constexpr int32_t NO_HIT = 2147483647;
    std::string contig;        // mapped contig
    int32_t position = NO_HIT;  // 1-based mapped position
    int32_t mapq = 0;
    int32_t support = 0;
    double meanMapq = 0;
    bool reverse = false;  // mapped to the reverse strand
};
// Contig -> one hit per breaking point, indexed like its breaking points.
using RealignHitTable = std::map<std::string, std::vector<RealignHit>>;
