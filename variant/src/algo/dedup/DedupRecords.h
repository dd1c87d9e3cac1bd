// Records shared by the parts of Dedup: the parameter block, the fifteen
// per-library counters, and the pair and fragment entries of the duplicate
// finder (which the optical counting reads).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class Read;

struct DedupParams {
    int32_t pairStartDistThr = 600;
    int32_t readbehind = 0;  // 0 until the algo sets its default
    int32_t readahead = 0;
    int32_t clip = 1;  // 0: 5' ends without soft clips
    int32_t outputDupReadName = 0;
};

// Fifteen counters of one library, in the fixed order of the partial
// metrics files.
struct DedupLibraryCounters {
    enum Index {
        CHIMERIC_PAIRED = 0,
        DUPED,
        DUPED_CHIMERIC_PAIRED,
        DUPED_PAIRED,
        DUPED_UNPAIRED,
        ISIZE_ERRORS,
        OPTICAL_DUP,
        PAIRED,
        READS,
        R_ERRORS,
        SECONDARY_SUPPLEMENTARY,
        U_ERRORS,
        UNMAPPED,
        UNPAIRED,
        QCFAIL,
        COUNT
    };
    // Names in index order.
    static const char* const NAMES[COUNT];

    std::array<int64_t, COUNT> values{};

    int64_t& operator[](Index i) { return values[size_t(i)]; }
    int64_t operator[](Index i) const { return values[size_t(i)]; }
    DedupLibraryCounters& operator+=(const DedupLibraryCounters& other);
};

// A read pair (or a pair end with its far mate known from the score file)
// as the duplicate finder compares them.
struct DupPairEntry {
    int32_t library = 0;
    int32_t contig = 0;  // contig index of the second end
    uint32_t pos1 = 0;   // 5' positions of the two ends, pos1 <= pos2 on one contig
    uint32_t pos2 = 0;
    int32_t score = 0;            // both ends
    int32_t index = 0;            // tie break
    const Read* first = nullptr;  // the ends held in memory, or null
    const Read* second = nullptr;
    uint8_t orientation = 0;  // bit 0: first end reverse; bit 1: second end reverse
    uint8_t duplicate = 0;
    uint8_t incomplete = 0;  // the far mate had no score line
};

struct DupFragmentEntry {
    int32_t library = 0;
    uint32_t pos = 0;  // 5' position
    int32_t score = 0;
    int32_t index = 0;
    uint8_t strand = 0;  // 1: reverse
    uint8_t duplicate = 0;
    uint8_t mateMapped = 0;
    const Read* read = nullptr;
};
