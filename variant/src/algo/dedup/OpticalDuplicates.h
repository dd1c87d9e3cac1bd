// Optical duplicates of one duplicate group: pairs whose clusters lay within
// a pixel distance of each other on one tile of the flow cell, from the
// tile:x:y at the end of the read names.
#pragma once

#include <cstdint>

#include "algo/dedup/DedupRecords.h"

// (tile, x, y) from the last three ':'-separated fields of `name` (which
// needs at least four ':' after its first character); false when the name
// has fewer or the fields do not start with integers.
bool parseOpticalPoint(const char* name, int32_t& tile, int32_t& x, int32_t& y);

// The number of optical duplicates among the `count` consecutive entries of
// one group: per (read group, tile) with tile 0 or more, points - clusters,
// where points within `distance` in x and in y are linked and a cluster is a
// connected set. 0 unless the first entry holds its first read and the
// window owns that read (start in [lowerBound, hi), end above lo), so each
// group is counted once.
int32_t countOpticalDuplicates(const DupPairEntry* entries, int32_t count, uint32_t lowerBound, uint32_t lo,
                               uint32_t hi, int32_t distance);
