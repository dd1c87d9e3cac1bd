/*
 * Turns region texts into 0-based half-open ranges and reduces the ranges of a contig to a sorted
 * list without overlaps. A comma-separated text is cut piece by piece, parsed in place and handed
 * to a callback; the list form uses that callback to file regions by contig in a map. Merging is a
 * separate step for the finished map; until then the lists keep text order, overlaps and
 * duplicates included.
 */
#include "readdata/reference/GenomeRegion.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Reads an unsigned decimal number after optional blanks; null when no digit
// follows or the value does not fit in 32 bits.
const char* readPosition(const char* p, uint32_t& value) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p < '0' || *p > '9') return nullptr;
    uint64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        // Checked after every digit, so v fits in 32 bits before the next step and ten times it
        // cannot overflow 64 bits.
        if (v > REGION_END_OF_CONTIG) return nullptr;
    }
    value = static_cast<uint32_t>(v);
    return p;
}

}  // namespace

bool GenomeRegion::parse(char* text) {
    char* colon = strrchr(text, ':');
    if (!colon) {
        contig = text;
        start = 0;
        end = REGION_END_OF_CONTIG;
        return true;
    }
    const size_t nameLength = static_cast<size_t>(colon - text);
    // The lengths must match too, as strncmp alone would accept a prefix such as "NO". Text after
    // the pseudo-contig's colon is ignored.
    const bool noCoor = nameLength == strlen(NO_COOR_CONTIG) && strncmp(text, NO_COOR_CONTIG, nameLength) == 0;
    uint32_t first = 0, last = REGION_END_OF_CONTIG;
    if (!noCoor && colon[1] != '\0') {
        const char* p = readPosition(colon + 1, first);
        if (!p || first == 0) return false;
        if (*p == '\0') {
            last = first;
        } else if (*p == '-' || *p == '+') {
            const char sep = *p;
            uint32_t second = 0;
            if (readPosition(p + 1, second)) {
                if (sep == '-') {
                    last = second;
                } else {
                    // start + length, kept within the 32-bit range.
                    last = static_cast<uint32_t>(
                        std::min<uint64_t>(static_cast<uint64_t>(first) - 1 + second, REGION_END_OF_CONTIG));
                }
            }
        } else {
            return false;
        }
        // "chr1:100-200" ends up as [99, 200) and "chr1:100+50", with last = 100 - 1 + 50 = 149,
        // as [99, 149). "chr1:100-99" fails here because 99 >= 99.
        if (first - 1 >= last) return false;
        first -= 1;
    }
    *colon = '\0';
    contig = text;
    start = first;
    end = last;
    return true;
}

std::string GenomeRegion::toString() const {
    if (contig && strcmp(contig, NO_COOR_CONTIG) == 0) return NO_COOR_CONTIG;
    char buffer[256];
    snprintf(buffer, sizeof buffer, "%s:%u-%u", contig ? contig : "", start + 1, end);
    return buffer;
}

bool forEachRegionText(char* text, const std::function<void(const GenomeRegion&)>& add) {
    char* piece = text;
    while (piece) {
        char* comma = strchr(piece, ',');
        if (comma) *comma = '\0';
        GenomeRegion region;
        if (!region.parse(piece)) {
            fprintf(stderr, "Failed to parse interval string %s\n", piece);
            return false;
        }
        // An empty piece, as after a trailing comma, parses to an empty contig name and is no
        // error.
        if (region.contig[0] != '\0') add(region);
        piece = comma ? comma + 1 : nullptr;
    }
    return true;
}

bool parseGenomeRegionList(char* text, GenomeRegionMap& map) {
    return forEachRegionText(text, [&map](const GenomeRegion& parsed) {
        auto it = map.try_emplace(parsed.contig).first;
        GenomeRegion region = parsed;
        // The parsed name points into the caller's text; map keys stay in place while entries are
        // added, so the filed region can outlive that text.
        region.contig = it->first.c_str();
        it->second.push_back(region);
    });
}

size_t mergeGenomeRegions(GenomeRegionMap& map) {
    size_t kept = 0;
    for (auto it = map.begin(); it != map.end();) {
        std::vector<GenomeRegion>& regions = it->second;
        std::stable_sort(regions.begin(), regions.end(), [](const GenomeRegion& a, const GenomeRegion& b) {
            return a.start != b.start ? a.start < b.start : a.end < b.end;
        });
        std::vector<GenomeRegion> merged;
        for (const GenomeRegion& r : regions) {
            if (r.start >= r.end) continue;
            // [5, 10) and [10, 20) join to [5, 20). The max keeps the longer end when a range lies
            // inside the one before it.
            if (!merged.empty() && r.start <= merged.back().end)
                merged.back().end = std::max(merged.back().end, r.end);
            else
                merged.push_back(r);
        }
        if (merged.empty()) {
            it = map.erase(it);
            continue;
        }
        kept += merged.size();
        regions = std::move(merged);
        ++it;
    }
    return kept;
}
