// The front steps of the SV calling run over the data evidence file: the
// load of clip points in 1,000-base windows, the contig numbering of the
// loaded points, the automatic minimum read support and, in synthetic mode,
// the merging of points whose clipped sequences agree. Main thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/TNsv/seq/BreakendSeq.h"
#include "readdata/reference/Contig.h"

class SeqBlockPool;
class VCFCache;

// Window of the load, in bases.
constexpr uint32_t SV_LOAD_WINDOW = 1000;

// Reads every contig of `contigs` in windows of SV_LOAD_WINDOW through
// `data`, taking each event in the window where it starts. A point gets
// position = start + 1, endPosition = end + 1, its side, read count,
// mapping-quality sum, depth and packed bases (alt then ref) from `arena`.
// With `mapqFilter`, a point whose mean mapping quality (single precision)
// is not above `threshold` is dropped. Returns the number of events read,
// dropped ones included; reader faults propagate.
uint64_t loadClipPoints(VCFCache& data, const std::vector<Contig>& contigs, bool mapqFilter, float threshold,
                        BreakendMap& points, SeqBlockPool& arena);

// Contig numbers of the loaded points: contigs of `points` (in key order)
// found in `contigs` get 0, 1, 2 ... in `order` and their entries appended
// to `list`; others get none.
struct LoadedContigs {
    std::map<std::string, uint32_t> order;
    std::vector<Contig> list;
};
LoadedContigs indexLoadedContigs(const std::vector<Contig>& contigs, const BreakendMap& points);

// The automatic minimum read support: 12, 10, 7, 5 or 3 as the number of
// points with more than 3 reads passes 1,800,000, 1,500,000, 1,000,000 or
// 100,000; with the counts that the debug lines print.
struct ReadSupportChoice {
    int32_t minReadSupport = 3;
    size_t above3 = 0;          // points with readCount > 3
    size_t aboveAutomatic = 0;  // points with readCount > minReadSupport
    size_t kept = 0;            // all points
};
ReadSupportChoice chooseReadSupport(const BreakendMap& points);

// Joins every pair of points (contigs in key order, later contigs and later
// points only) whose clipped sequences agree into one group. With
// `verbose`, "\rDedup <contig>" and its padding on standard error at each
// first contig.
void mergeMatchingPointPairs(BreakendMap& points, std::vector<PMUGroup>& groups, SeqBlockPool& arena, bool verbose);
