// Shared helpers of the Smith-Waterman tests: one alignment's outcome as
// comparable values, the engine names and the scorings under test.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "algo/assembler/sw/SWEngine.h"

namespace swtest {

struct Outcome {
    std::string cigar;
    int32_t score = 0, offset = -1, refEnd = -1, altEnd = -1;
    uint8_t tieFlagLow = 0, tieFlag = 0, indelShiftable = 0;
    bool operator==(const Outcome&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Outcome& o);

Outcome runEngine(SMITHWATERMAN::SWEngine& engine, const std::string& ref, const std::string& alt, int strategy,
                  const SWParameters& params);

inline const std::vector<std::string> ENGINE_NAMES = {"orig",    "base-ra", "base-ar", "sse2-ra",
                                                      "sse2-ar", "sse4-ra", "sse4-ar"};

struct Scoring {
    const char* name;
    SWParameters params;
};
// default (200/-150/-260/-11), dangling (25/-50/-110/-6), primer (1/-4/-6/-1).
const std::vector<Scoring>& scorings();

}  // namespace swtest
