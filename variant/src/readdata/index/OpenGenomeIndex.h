// The genome index opener: picks the index kind (.idx or .tbi) for a data
// file. It knows both kinds, so it lives apart from the GenomeIndex base.
#pragma once

#include <memory>
#include <string>

#include "readdata/index/GenomeIndex.h"

// The index kind for `dataPath`: ".idx" beside it -> LinearIndex, else ".tbi"
// beside it -> Tabix, else a last path component ending in ".gz" -> Tabix,
// else LinearIndex. Nothing is read; the caller owns the result.
[[nodiscard]] std::unique_ptr<GenomeIndex> openGenomeIndex(const std::string& dataPath,
                                                           const GenomeIndex::Param& param);
