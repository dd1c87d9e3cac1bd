// The regions a traversal walks: the base regions (intervals clipped to the
// contigs, or whole contigs), cut further by the --shard regions into
// TraverseRegions, and the --traverse_param option that sizes the shards.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "algo/DriverContext.h"
#include "readdata/reference/GenomeRegion.h"

class IntervalList;

// One piece of the traversal: a Shard with index 0 whose group is the index
// of its base region and whose source is that base region.
using TraverseRegion = Shard;

// Contig name to index in the contig list ("NO_COOR" maps to the last one).
using ContigIndexMap = std::map<std::string, int, std::less<>>;

// Fills `baseRegions`: without `intervals`, a copy of the contig list; with
// it, for every contig of the list in order, that contig's intervals in list
// order clipped to the contig. Names of interval contigs absent from the list
// print "Unknown contig %s, ignored\n" once each, in name order. The regions
// point at the contig list's names. Main thread.
void buildBaseRegions(const std::vector<GenomeRegion>& contigs, const IntervalList* intervals,
                      std::vector<GenomeRegion>& baseRegions);

// Fills `regions` (pointing into `baseRegions`, which must outlive them) and
// `totalBases`. An empty `shardRegions` gives one region per base region;
// otherwise the merged shard regions must form one contiguous span in contig
// order, and each base region keeps only its overlap with them (a base
// region without overlap yields no region, so its group gets no shard).
// Returns false after printing "Discontinuity between shard %s and %s\n";
// the caller exits with status 1. Main thread.
[[nodiscard]] bool buildTraverseRegions(const std::vector<GenomeRegion>& contigs,
                                        const std::vector<GenomeRegion>& baseRegions,
                                        const GenomeRegionMap& shardRegions, std::vector<TraverseRegion>& regions,
                                        uint64_t& totalBases);

// The largest window step: a walker holds every read of its window.
constexpr uint32_t MAX_WINDOW_STEP = 10000000;

// Reads a --traverse_param value "%u/%u" (shard size / window step); a
// field that does not match keeps the value passed in. Returns false, storing
// nothing, after printing "Invalid --traverse_param %s, shard size and window
// step must be positive\n" when either number ends up 0, or "Invalid
// --traverse_param %s, window step above the limit of %u bases\n"; the
// caller exits with status 1.
[[nodiscard]] bool parseTraverseParam(const char* text, uint32_t& shardSize, uint32_t& windowStep);
