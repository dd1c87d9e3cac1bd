/*
 * Turns the contig list, optional intervals and optional shard regions into the list of regions to
 * walk, and parses the option that sizes shards and windows. The base regions are built first; the
 * traverse regions are then cut from them and keep pointers to them, so the base vector must not
 * be resized or freed while they are in use. Coordinates are half-open, and shard regions that
 * leave a gap are refused before any region is made.
 */
#include "driver/TraverseRegion.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "readdata/reference/IntervalList.h"

namespace {

// An interval clipped against a contig it lies outside of can come out with start above end; the
// unsigned difference would then wrap to about four billion, so such a range counts as 0.
uint64_t lengthOf(uint32_t start, uint32_t end) {
    return end > start ? end - start : 0;
}

void printDiscontinuity(const GenomeRegion& a, const GenomeRegion& b) {
    fprintf(stderr, "Discontinuity between shard %s and %s\n", a.toString().c_str(), b.toString().c_str());
}

// The merged shard regions must cover one contiguous span of the contig list:
// one region per contig, each contig after the first following its
// predecessor directly, the predecessor's region reaching its contig's end
// and this one starting at 0.
bool checkContiguity(const std::vector<GenomeRegion>& contigs, const GenomeRegionMap& merged) {
    const GenomeRegion* previous = nullptr;
    size_t previousIndex = 0;
    for (size_t c = 0; c < contigs.size(); ++c) {
        auto it = merged.find(contigs[c].contig);
        // A contig without shard regions is no error by itself, since the span may start late or
        // end early. A hole in the middle shows up at the next contig that has regions, where
        // previousIndex + 1 no longer equals c.
        if (it == merged.end() || it->second.empty()) continue;
        const std::vector<GenomeRegion>& own = it->second;
        if (own.size() > 1) {
            printDiscontinuity(own[0], own[1]);
            return false;
        }
        // With contigs of 1000 and 500 bases, 200-1000 followed by 0-300 passes, while 200-900
        // followed by 0-300 fails because the first stops short of its contig's end.
        if (previous && (previousIndex + 1 != c || previous->end < contigs[previousIndex].end || own[0].start != 0)) {
            printDiscontinuity(*previous, own[0]);
            return false;
        }
        previous = &own[0];
        previousIndex = c;
    }
    return true;
}

TraverseRegion makeRegion(const GenomeRegion& base, uint32_t start, uint32_t end, int group) {
    TraverseRegion region;
    region.contig = base.contig;
    region.start = start;
    region.end = end;
    region.group = group;
    region.index = 0;
    region.source = &base;
    return region;
}

}  // namespace

void buildBaseRegions(const std::vector<GenomeRegion>& contigs, const IntervalList* intervals,
                      std::vector<GenomeRegion>& baseRegions) {
    baseRegions.clear();
    if (!intervals) {
        baseRegions = contigs;
        return;
    }
    GenomeRegionMap byContig;
    intervals->toRegionMap(byContig);
    std::set<std::string> seen;
    for (const GenomeRegion& contig : contigs) {
        auto it = byContig.find(contig.contig);
        if (it == byContig.end()) continue;
        seen.insert(it->first);
        for (const GenomeRegion& interval : it->second) {
            GenomeRegion clipped;
            clipped.contig = contig.contig;
            clipped.start = std::max(interval.start, contig.start);
            clipped.end = std::min(interval.end, contig.end);
            baseRegions.push_back(clipped);
        }
    }
    for (const auto& [name, regions] : byContig) {
        if (!seen.count(name)) fprintf(stderr, "Unknown contig %s, ignored\n", name.c_str());
    }
}

bool buildTraverseRegions(const std::vector<GenomeRegion>& contigs, const std::vector<GenomeRegion>& baseRegions,
                          const GenomeRegionMap& shardRegions, std::vector<TraverseRegion>& regions,
                          uint64_t& totalBases) {
    regions.clear();
    totalBases = 0;
    if (shardRegions.empty()) {
        for (size_t i = 0; i < baseRegions.size(); ++i) {
            const GenomeRegion& base = baseRegions[i];
            regions.push_back(makeRegion(base, base.start, base.end, static_cast<int>(i)));
            totalBases += lengthOf(base.start, base.end);
        }
        return true;
    }

    // Merging changes the map in place, so it works on a copy of the caller's.
    GenomeRegionMap merged = shardRegions;
    mergeGenomeRegions(merged);
    if (!checkContiguity(contigs, merged)) return false;

    // The shard regions of the current contig and the first one that may
    // still overlap a base region; base regions of one contig come in order.
    const std::vector<GenomeRegion>* own = nullptr;
    const char* ownContig = nullptr;
    size_t next = 0;
    for (size_t i = 0; i < baseRegions.size(); ++i) {
        const GenomeRegion& base = baseRegions[i];
        const int group = static_cast<int>(i);
        if (!ownContig || strcmp(ownContig, base.contig) != 0) {
            auto it = merged.find(base.contig);
            own = it == merged.end() ? nullptr : &it->second;
            ownContig = base.contig;
            next = 0;
        }
        if (!own || own->empty()) continue;
        // The region for unmapped reads is added even when its overlap is empty; the loops below
        // would add none, and the unmapped reads would get no region.
        if (isNoCoorContig(base.contig)) {
            const GenomeRegion& shard = own->front();
            const uint32_t start = std::max(shard.start, base.start);
            const uint32_t end = std::min(shard.end, base.end);
            regions.push_back(makeRegion(base, start, end, group));
            totalBases += lengthOf(start, end);
            continue;
        }
        while (next < own->size() && (*own)[next].end <= base.start) ++next;
        // Shard region 150-350 over base regions 100-200 and 300-400 gives 150-200 in group 0;
        // next stays put as 350 is past 200, and the second base region then gives 300-350 in
        // group 1.
        while (next < own->size() && (*own)[next].start < base.end) {
            const GenomeRegion& shard = (*own)[next];
            const uint32_t start = std::max(shard.start, base.start);
            const uint32_t end = std::min(shard.end, base.end);
            regions.push_back(makeRegion(base, start, end, group));
            totalBases += lengthOf(start, end);
            // A shard region reaching past this base region serves the next one too.
            if (shard.end > base.end) break;
            ++next;
        }
    }
    return true;
}

bool parseTraverseParam(const char* text, uint32_t& shardSize, uint32_t& windowStep) {
    // Starting from the current values lets a partial text work: "500" sets only the size, and the
    // step keeps its value.
    unsigned size = shardSize;
    unsigned step = windowStep;
    // Fields that do not match keep their values.
    const int matched = sscanf(text, "%u/%u", &size, &step);
    (void)matched;
    if (size == 0 || step == 0) {
        fprintf(stderr, "Invalid --traverse_param %s, shard size and window step must be positive\n", text);
        return false;
    }
    if (step > MAX_WINDOW_STEP) {
        fprintf(stderr, "Invalid --traverse_param %s, window step above the limit of %u bases\n", text,
                MAX_WINDOW_STEP);
        return false;
    }
    shardSize = size;
    windowStep = step;
    return true;
}
