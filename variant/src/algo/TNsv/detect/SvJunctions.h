// The two pattern tests of synthetic mode over the clip points of one
// contig: an inversion from two ends (each a right-clipped and a
// left-clipped point a few bases apart, or a single point) whose clipped
// sequences continue into the reference next to the other end, and a
// deletion or duplication from a right-clipped point whose read continues
// exactly into a left-clipped point's read. A test that joins its points
// claims them, appends its junction texts to the run's junction list and
// writes a symbolic record, or, when the points' mapping quality is low,
// appends a candidate for realignment. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "algo/TNsv/evidence/SvCandidate.h"
#include "algo/TNsv/evidence/SvCoverage.h"
#include "algo/TNsv/seq/BreakendSeq.h"

class SomaticSvVcf;

// A point's three texts in read order: clipped, anchored, and the read
// (anchored + clipped for side 'R', clipped + anchored for 'L').
struct PointTexts {
    std::string clipped;
    std::string anchored;
    std::string read;
};
// Texts unpacked once per point; a point's bases must not change while the
// cache is in use.
class PointTextCache {
public:
    const PointTexts& get(const PointMtStruct& point);

private:
    std::unordered_map<const PointMtStruct*, PointTexts> texts_;
};

// What both tests share: the contig, the output, the run's junction list,
// groups, points, call counter, coverage readers and candidate lists, and
// the size range of a written call.
struct SvJunctionContext {
    const std::string& contig;
    SomaticSvVcf& out;
    std::vector<std::pair<std::string, int32_t>>& junctions;
    std::vector<PMUGroup>& groups;
    const BreakendMap& points;
    int& svCount;
    std::vector<SvCoverageCache>& coverage;
    const std::vector<std::string>& pileupPrefixes;
    SvCandidateLists& candidates;
    uint32_t minSize = 150;
    uint32_t maxSize = 2147483647;
    PointTextCache texts;
};

// Mean mapping quality below which a point's call waits for realignment.
constexpr double SV_LOW_MAPQ = 5.0;

// The inversion test of ends i (points i and i + 1, or i alone when
// `singleI`) and j (likewise) of `points`. False when both ends are single
// points of different sides, a member is already used, a gap (R minus L
// position of an end) lies outside [-maxGap, maxGap], or the sequences do
// not join; true once the points are claimed, whether or not a record of a
// size within the context's range or a candidate was made.
bool InversionJunctions(std::vector<PointMtStruct>& points, size_t i, size_t j, SvJunctionContext& ctx, bool singleI,
                        bool singleJ, int32_t maxGap);

// The deletion/duplication test of the right-clipped point `R` and the
// left-clipped point `L`: false unless both are usable, of those sides, and
// R's read continues into L's with a shift of 0 to 10 bases; then both are
// claimed and either a candidate is made (`candidatesAllowed` and a low
// mean mapping quality) or a DEL (L after R) or DUP record of a size within
// the range is written.
bool DelDupJunction(PointMtStruct& R, PointMtStruct& L, SvJunctionContext& ctx, bool candidatesAllowed);
