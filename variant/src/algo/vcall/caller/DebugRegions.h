// Region debugging from the environment variable dbgloc: a comma-separated
// list of regions, optionally followed by "#" and a debug level. The callers
// (Redividuza, VErad) parse it once in their constructor and read it from
// every worker.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "readdata/reference/GenomeRegion.h"

class DebugOutput;

struct DebugRegions {
    // Parses `text` (null: no regions, level 0). Items that do not parse are
    // skipped; "*" matches every region.
    void parse(const char* text);
    // Whether an item names `contig` and overlaps [start, end), or is "*";
    // with emptyListMatchesAll also when no item is listed.
    bool matches(const char* contig, uint32_t start, uint32_t end) const;
    // The debug output of [start, end) on `contig`: the level when an item
    // matches, else 0; its dumps under `mutex` (none: unlocked).
    DebugOutput output(std::mutex* mutex, const char* contig, uint32_t start, uint32_t end) const;

    struct Item {
        std::string contig;
        uint32_t start = 0;
        uint32_t end = REGION_END_OF_CONTIG;
    };
    std::vector<Item> items;
    int32_t level = 0;
    // A caller whose debug level applies everywhere when dbgloc lists no
    // region sets this (the others keep such a list matching nothing).
    bool emptyListMatchesAll = false;
};
