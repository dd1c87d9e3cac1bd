/*
 * Turns a text list of regions into a debug level for a queried interval: parse() fills the items
 * and the level, matches() tests an interval against them, and output() passes on the level or 0.
 * parse() replaces all earlier items, while the other two only read.
 */
#include "algo/vcall/caller/DebugRegions.h"

#include <cstdlib>

#include "algo/vcall/core/DebugOutput.h"
#include "base/StringUtils.h"

void DebugRegions::parse(const char* text) {
    items.clear();
    level = 0;
    if (!text) return;
    level = 1;
    std::string regions = text;
    const size_t hash = regions.find('#');
    if (hash != std::string::npos) {
        // atoi gives 0 when no digits follow the "#", so a matching region then gets the same
        // level as one that does not match.
        level = std::atoi(regions.c_str() + hash + 1);
        regions.resize(hash);
    }
    for (std::string item : splitByChar(regions, ',')) {
        if (item == "*") {
            items.push_back({"*", 0, REGION_END_OF_CONTIG});
            continue;
        }
        GenomeRegion region;
        if (item.empty() || !region.parse(item.data())) continue;
        items.push_back({region.contig, region.start, region.end});
    }
}

bool DebugRegions::matches(const char* contig, uint32_t start, uint32_t end) const {
    if (items.empty()) return emptyListMatchesAll;
    for (const Item& item : items) {
        if (item.contig == "*") return true;
        // Both intervals are half-open: an item ending at 200 does not match a query starting at
        // 200.
        if (contig && item.contig == contig && item.start < end && start < item.end) return true;
    }
    return false;
}

DebugOutput DebugRegions::output(std::mutex* mutex, const char* contig, uint32_t start, uint32_t end) const {
    return DebugOutput(matches(contig, start, end) ? level : 0, mutex);
}
