// Both sides of the exchange with the external mapper over one run's
// unexplained clip points and realignment candidates: the RS queries of a
// contig's clip points (WriteClipQueries), the reader of the mapper's SAM
// output that fills the hit slots and moves candidate ends
// (ReadRealignHits with PickPartnerHit and PickPartnerByCoverage), and the
// calls from the RS hits (CallFromClipHits).
//
// Read names are "%s_%s_%d" (prefix, middle part, index), never cut; a
// name is read back as the text before the first '_', the index after the
// last '_' and everything between as the middle part, so every contig name
// survives the mapper. Main thread only; the caller owns every structure.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "algo/TNsv/evidence/SvCandidate.h"
#include "algo/TNsv/evidence/SvCoverage.h"
#include "algo/TNsv/seq/BreakendSeq.h"

class SomaticSvVcf;
class TextOutputFile;

// Contig -> its unexplained clip points, in point order.
using UnexplainedPointMap = std::map<std::string, std::vector<PointMtStruct*>>;
using RealignHitMap = RealignHitTable;

// The coverage readers of the run and their prefixes (normal, then tumor).
struct SvCoverageReaders {
    std::vector<SvCoverageCache>& caches;
    const std::vector<std::string>& prefixes;
};

// The read-support thresholds of a query.
struct ClipQueryThresholds {
    int32_t minMutLen = 40;
    int32_t minReadSupport = 8;
    int32_t initMinMutLen = 70;
    int32_t initMinReadSupport = 5;
};

// Sizes `hits` to the points, each without a hit, and writes "RS_<contig>_<i>"
// with point i's clipped text (as sequence and quality line) for each usable
// point i whose mean mapping quality is at least 5.0 and whose support n (its
// group's, when grouped) and clipped length meet n >= minReadSupport and
// altLen > minMutLen, or n >= initMinReadSupport and altLen > initMinMutLen;
// its slot records n and the mean. Throws RuntimeError on a failed write.
void WriteClipQueries(const std::vector<PointMtStruct*>& points, const std::string& contig,
                      const std::vector<PMUGroup>& groups, const BreakendMap& pointMap, std::vector<RealignHit>& hits,
                      TextOutputFile& fastq, const ClipQueryThresholds& t);

// A query name split back into its parts; false when it has fewer than two
// '_' or its index is not a decimal number.
struct QueryName {
    std::string prefix;
    std::string middle;
    int64_t index = 0;
};
bool parseQueryName(const std::string& name, QueryName& out);

// L alignments of one DD or ID candidate: (mapped contig, reverse strand) ->
// their positions in arrival order.
using CollectedLHits = std::map<std::pair<std::string, bool>, std::vector<int64_t>>;
// With two coverage inputs, the one L alignment kept per mapped contig and
// strand (0 forward, 1 reverse) of an ID candidate.
struct KeptLHit {
    std::vector<float> coverage;
    int64_t position = RealignHit::NO_HIT;
};
using KeptLHits = std::map<std::string, std::array<KeptLHit, 2>>;

// The R alignment at `b` paired with the collected L positions d of its
// contig and strand, in order: with a coverage ratio between d and b, the
// pair is refused when its first end (d forward, b reverse) lies before the
// second and the ratio is above 1, or after it and the ratio is below 1; a
// pair closer than the candidate's span becomes its ends (forward d, b;
// reverse b, d) and its contig, and the span shrinks. True when one did.
bool PickPartnerHit(SvCandidate& c, const CollectedLHits& collected, int64_t b, bool reverse, SvCoverageReaders cov,
                    const std::string& contig);
// The R alignment at `a` with coverage `rCoverage` against the kept L hit of
// its contig and strand: it counts when its ratio x is below the
// candidate's ratio2, the L position c lies before a (forward) or after it
// (reverse), and x plus the L hit's ratio is below `bestScore`; then that
// sum is the best score, the ends are (c, a), direction 1 forward or 0
// reverse, the contig and both coverages are taken. True when it counted.
bool PickPartnerByCoverage(SvCandidate& c, const KeptLHits& kept, float& bestScore, const std::vector<float>& rCoverage,
                           int64_t a, bool reverse, const std::string& contig);

struct RealignHitInputs {
    const UnexplainedPointMap& points;
    SvCoverageReaders coverage;
    RealignHitMap& hits;
    SvCandidateLists& candidates;
    uint32_t maxSvSize = 2147483647u;
    // 1: RS alignments count on either strand and any contig; 0: like DS
    // and IS, forward strand on the query's own contig only.
    bool rsAnyContig = true;
};

// Reads the SAM file once: 0 at its end, -1 after a line of fewer than 11
// fields (or a FLAG or POS that is no number: "Wrong line from: <path>:" and
// each field after a blank) or a read name that does not split
// ("Wrong Qname:" and each '_' part after a blank), both on standard error;
// the lines before stay applied. Unmapped records are skipped, unknown
// prefixes reported ("Unrecognized SV prefix: ") and skipped, and so is an
// index past its list. A file that cannot be opened is -1 too, with a
// warning naming it.
int ReadRealignHits(const std::string& samPath, RealignHitInputs& in);

struct ClipCallInputs {
    SomaticSvVcf& out;
    int& svCount;
    std::vector<PMUGroup>& groups;
    const BreakendMap& pointMap;
    std::vector<std::pair<std::string, int32_t>>& junctions;
    bool fus = false;
    uint32_t minSvSize = 150;
    uint32_t maxSvSize = 2147483647u;
};

// Per contig in map order ("Unable to find hit record for <contig>" without
// slots), per usable point with a hit: a DEL or DUP within the size range
// on the own contig's forward strand (none for a reversed hit), a FUS (echoed to standard error only, counted) on
// another when `fus`; then the point's anchored + clipped text joins the
// junction list and the point (its group) is marked used.
void CallFromClipHits(const UnexplainedPointMap& points, const RealignHitMap& hits, ClipCallInputs& in);
