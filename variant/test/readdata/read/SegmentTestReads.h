// Reads for the segment tests: a read from a few fields (name, CIGAR,
// position, flag, mate, qualities, bases), a segment's ranges as text, and
// the pair extraction helpers run over a list of reads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "readdata/read/BAMRead.h"

struct ReadSegment;

namespace segtest {

struct ReadSpec {
    std::string name = "r";
    std::string cigar = "20M";
    int32_t pos = 100;
    uint16_t flag = 0;
    int32_t matePos = -1;
    int32_t insertSize = 0;
    std::vector<uint8_t> quals;  // empty: 30 for every base
    std::string bases;           // empty: A, C, G, T repeated
    std::vector<uint8_t> aux;
};

std::unique_ptr<BAMRead> makeRead(const ReadSpec& s, bool addDefaults = false);
// A read of `cigar` at `pos` with `quals` (empty: 30 everywhere).
ReadSpec planned(std::string cigar, int32_t pos, std::vector<uint8_t> quals = {});
ReadSpec pairSpec(std::string cigar, int32_t pos, uint16_t flag, int32_t matePos, int32_t insertSize);
// `n` qualities of `fill`, with the listed offsets set.
std::vector<uint8_t> qualsWith(size_t n, uint8_t fill, std::vector<std::pair<size_t, uint8_t>> set);
// "read[a,b) ref[c,d)".
std::string describeSegments(const ReadSegment& s);

// One read of a pair-extraction case.
struct PairRead {
    const char* name;
    int32_t pos;
    std::string cigar;
    uint16_t flag;
    int32_t matePos;
};
struct PairCase {
    const char* name;
    uint32_t mask;  // the flag-word mask of the extractors that take one
    std::vector<PairRead> reads;
    std::string kept, pairs;  // "name@pos" joined by spaces
};
// Runs `extract` over the reads of `c` (pairs starting non-empty, so an
// extractor must append): the reads kept and the pairs found, as in
// PairCase; "pairs overwritten" when the entry ahead of them changed.
std::pair<std::string, std::string> extractPairs(
    const PairCase& c, const std::function<void(std::vector<Read*>&, std::vector<Read*>&)>& extract);

}  // namespace segtest
