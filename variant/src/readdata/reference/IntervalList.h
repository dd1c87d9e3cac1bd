// Intervals per contig, loaded from interval files or interval strings, then
// padded, merged, split or cut, checked against a contig list and handed out
// as maps per contig.
//
// Positions are 0-based and intervals half-open. Every interval and contig of
// a list points at a name held by the list's `contigIndexByName`, so a list is
// movable but not copyable. One thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "readdata/reference/Contig.h"
#include "readdata/reference/GenomeRegion.h"

class IOHandle;

struct GenomeInterval {
    // Name held by the owning list's contigIndexByName.
    const char* contig = nullptr;
    uint32_t start = 0;
    // Exclusive; REGION_END_OF_CONTIG for a whole contig given without range.
    uint32_t end = 0;
    bool reverse = false;
    // Empty when the interval has none.
    std::string name;
};

using GenomeIntervalMap = std::map<std::string, std::vector<GenomeInterval>>;

class IntervalList {
public:
    // Bits of `kinds`: the interval file kinds loaded into the list.
    enum Kind : int32_t { KIND_REGION_LINES = 1, KIND_INTERVAL_LIST = 2, KIND_BED = 4, KIND_VCF = 8 };
    // Contig length while it is not known.
    static constexpr uint32_t UNKNOWN_LENGTH = 4294967295u;

    IntervalList() = default;
    IntervalList(const IntervalList&) = delete;
    IntervalList& operator=(const IntervalList&) = delete;
    IntervalList(IntervalList&&) = default;
    IntervalList& operator=(IntervalList&&) = default;

    // Adds the comma-separated region texts of `text` as forward, unnamed
    // intervals (pieces with an empty contig name are passed over). On a bad
    // piece prints "Failed to parse interval string %s" to stderr and returns
    // false; intervals added before it stay. Leaves kinds and intervalCount.
    [[nodiscard]] bool parseStrings(const std::string& text);
    // Reads an interval file (Picard interval list, BED, VCF or region lines,
    // told apart by its leading lines; BGZF when the name ends in ".gz"). True
    // when read without a fault (an empty file too); false after messages on
    // stderr, keeping what was added before the fault. Defined in
    // IntervalFile.cpp.
    [[nodiscard]] bool loadFile(const std::string& path);
    // Whether an interval option value names a file rather than interval
    // text: a readable file, anything else that exists at that path (an
    // unreadable file, say), or a text only a path can be: one holding "/",
    // or without ":" and ending in a letters-only extension ("x.bed").
    // Defined in IntervalFile.cpp.
    [[nodiscard]] static bool namesFile(const std::string& value);

    // Widens (padding > 0) or narrows (< 0) every non-empty interval, within
    // [0, 4294967295]; not clipped to contig lengths. A narrowed interval never
    // inverts: it becomes empty at its new start.
    void pad(int32_t padding);
    // Per contig: sorts by start then end, drops empty intervals and joins
    // overlapping and adjacent ones, their names joined by "|".
    void merge();
    // Cuts every interval at least twice `size` long into equal pieces of
    // about `size` (names get "_0", "_1", ...). A whole-contig interval is
    // clipped to the contig's length first; one of unknown length stays whole.
    // A size of 0 changes nothing.
    void split(uint32_t size);
    // Per contig, in vector order: two neighbours that overlap are both cut at
    // their midpoint, held within both so no interval inverts.
    void cutOverlaps();

    // -1 when a contig of the list has a known length that differs from the
    // one in `reference` (printed to stderr); else 1 when every contig of the
    // list is in `reference`, 0 when some is not.
    [[nodiscard]] int checkContigs(const std::vector<Contig>& reference) const;
    // False, leaving the map alone, unless an interval-list or BED file was
    // loaded. Otherwise files a sorted copy of each non-empty contig's
    // intervals under its name (a name the map holds keeps its old vector,
    // which is sorted) and returns true.
    [[nodiscard]] bool toContigMap(GenomeIntervalMap& map) const;
    // Appends every interval as a region, in contig and vector order, under
    // its contig's name; the regions point at the map's keys.
    void toRegionMap(GenomeRegionMap& map) const;

    int32_t kinds = 0;
    // The list's contig table in order of first appearance.
    std::vector<Contig> contigs;
    std::map<std::string, int32_t> contigIndexByName;
    // Intervals per contig index; may be shorter than `contigs`.
    std::vector<std::vector<GenomeInterval>> intervals;
    // Total number of intervals, counted again after each file load.
    uint64_t intervalCount = 0;

private:
    // Index of `name`, entered with `length` when new.
    int32_t addContig(const std::string& name, uint32_t length);
    // Appends an interval to its contig's vector (created when missing).
    void addInterval(int32_t contigIndex, uint32_t start, uint32_t end, bool reverse, std::string name);
    uint32_t contigLength(int32_t index) const { return static_cast<uint32_t>(contigs[index].length); }
    void countIntervals();

    // The readers behind loadFile (IntervalFile.cpp).
    int detectKind(IOHandle& file);
    bool loadIntervalList(IOHandle& file);
    bool loadBed(IOHandle& file);
    bool loadVcf(IOHandle& file);
    bool loadRegionLines(IOHandle& file);
};
