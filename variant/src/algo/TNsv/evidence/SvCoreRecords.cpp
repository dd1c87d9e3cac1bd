/*
 * Supplies the shared helpers of the calling run: the registry of breakpoints already called, the
 * score terms with their fixed weights, and the making and releasing of candidate pairs. The
 * registry counts calls per side, contig and position, and distance answers from the same ordered
 * maps that add fills. Pairs only point at clip points held elsewhere, so those points must stay
 * in place while a pair is in use.
 */
#include "algo/TNsv/evidence/SvCoreRecords.h"

#include <algorithm>

#include "algo/TNsv/evidence/SvEvidenceRecord.h"

void CalledBreakpointRegistry::add(char side, const std::string& contig, uint32_t position) {
    ++sides[sideIndex(side)][contig][position];
}

uint32_t CalledBreakpointRegistry::distance(char side, const std::string& contig, uint32_t x) const {
    const int index = sideIndex(side);
    auto found = sides[index].find(contig);
    if (found == sides[index].end()) return NONE;
    const std::map<uint32_t, uint32_t>& positions = found->second;
    if (index == 0) {
        auto at = positions.lower_bound(x);
        return at == positions.end() ? NONE : at->first - x;
    }
    // upper_bound finds the first position past x, so the one before it is the largest at or below
    // x. With 100 and 200 registered, x = 150 gives 50 and x = 200 gives 0. Without the begin
    // test, std::prev would step before the map.
    auto after = positions.upper_bound(x);
    if (after == positions.begin()) return NONE;
    return x - std::prev(after)->first;
}

double SvScoreWeights::term(int t, double x) const {
    // Terms count from 1, three values each. Term 1 (6, 40, 11/34) at x = 23 gives 17 * 11/34 =
    // 5.5 and stays at 11 from x = 40 on.
    const double low = values[3 * (t - 1)], high = values[3 * (t - 1) + 1], weight = values[3 * (t - 1) + 2];
    return x <= low ? 0.0 : (std::min(x, high) - low) * weight;
}

SvScoreWeights defaultSvScoreWeights() {
    // (low, high, weight) of terms 1 to 10.
    static const double TERMS[10][3] = {{6, 40, 11.0 / 34}, {20, 40, 0.1},       {10, 20, 1.4},       {0, 2, -15},
                                        {0, 10, 3.2},       {-600, 0, 1.0 / 60}, {-1000, -500, 0.02}, {5, 10, 0.2},
                                        {0, 20, -1.5},      {20, 50, 1.0 / 3}};
    SvScoreWeights w;
    for (int t = 0; t < 10; ++t)
        for (int k = 0; k < 3; ++k) w.values[3 * t + k] = TERMS[t][k];
    return w;
}

const char* const SvRecordKeys[11] = {SV_KEY_READ_COUNT, SV_KEY_TYPE,     SV_KEY_REF,      SV_KEY_ALT,
                                      SV_KEY_END,        SV_KEY_MAPQ_SUM, SV_KEY_DEPTH,    SV_KEY_READ_CONTIG,
                                      SV_KEY_READ_START, SV_KEY_READ_END, SV_KEY_READ_MAPQ};

constinit std::array<std::mutex, 5> SvCoreMutexes;

bool pairAdjacentBreakpoints(PointMtStruct& a, PointMtStruct& b, uint32_t contigIndex, int32_t minReads,
                             std::vector<BNDIndex>& target) {
    // Only a.side is looked at, so the caller must pass one point of each side.
    PointMtStruct& right = a.side == 'R' ? a : b;
    PointMtStruct& left = a.side == 'R' ? b : a;
    if (static_cast<int32_t>(a.readCount) <= minReads || static_cast<int32_t>(b.readCount) <= minReads) return false;
    if (a.altLen < 20 || b.altLen < 20) return false;
    BNDIndex pair;
    pair.first = &left;
    pair.second = &right;
    pair.contig1 = contigIndex;
    // An R point at 500 and an L point at 498 give min(500, 497) = 497.
    pair.pos1 = std::min(right.position, left.position - 1);
    target.push_back(std::move(pair));
    return true;
}

void freeBreakendLists(BndCandidateMap& map) {
    for (auto& [contig, positions] : map)
        for (auto& [position, pairs] : positions) {
            // clear keeps the vector's capacity; shrink_to_fit asks for that memory back too.
            pairs.clear();
            pairs.shrink_to_fit();
        }
}
