// One contig range given as text ("chr1", "chr1:100", "chr1:100-200",
// "chr1:100+50"), and lists of such ranges per contig.
//
// Positions are 0-based and ranges half-open inside the program; the texts use
// 1-based positions with inclusive ends. Regions never own their contig names.
#pragma once

#include <cstdint>
#include <functional>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// End value of a range that reaches the end of its contig.
constexpr uint32_t REGION_END_OF_CONTIG = 4294967295u;
// Name of the pseudo-contig that holds the unmapped reads.
constexpr const char* NO_COOR_CONTIG = "NO_COOR";

// True for the name of that pseudo-contig (false for null).
inline bool isNoCoorContig(const char* contig) {
    return contig && std::strcmp(contig, NO_COOR_CONTIG) == 0;
}

struct GenomeRegion {
    // Contig name: a part of the parsed text, or the key of the map the region
    // was filed under.
    const char* contig = nullptr;
    uint32_t start = 0;
    uint32_t end = REGION_END_OF_CONTIG;

    // Parses a region text in place: on success the last ':' becomes a NUL so
    // `text` holds only the contig name, which `contig` points at; false on a
    // malformed text, which is then left whole. Prints nothing.
    [[nodiscard]] bool parse(char* text);
    // "NO_COOR" for the pseudo-contig, else "contig:start+1-end" (at most 255
    // characters); a whole-contig region prints its end as 4294967295.
    [[nodiscard]] std::string toString() const;
};

// Regions per contig name, ordered by the names' bytes.
using GenomeRegionMap = std::map<std::string, std::vector<GenomeRegion>>;

// Cuts `text` at every ',' (in place) and hands each parsed region with a
// non-empty contig name to `add`, in text order; the region's contig points
// into `text`. On a bad piece prints "Failed to parse interval string %s" to
// stderr and returns false, after the regions before it were handed over.
[[nodiscard]] bool forEachRegionText(char* text, const std::function<void(const GenomeRegion&)>& add);
// Cuts `text` at every ',' (in place) and files each parsed region under its
// contig; the filed regions point at the map's keys. Regions with an empty
// contig name are passed over. On a bad piece prints "Failed to parse interval
// string %s" to stderr and returns false, keeping the regions filed before it.
[[nodiscard]] bool parseGenomeRegionList(char* text, GenomeRegionMap& map);
// Per contig: sorts by start then end, drops empty regions, joins overlapping
// and adjacent ones; contigs left empty are erased. Returns the regions kept.
size_t mergeGenomeRegions(GenomeRegionMap& map);
