// Reads and segments made in memory for the region-likelihood tests: a
// read of a sample (its read group's sample index), its bases, mapping
// quality, flag bits and an all-match alignment.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BAMHeader.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"

class TnRegionReads {
public:
    static constexpr int32_t TUMOR = 0;
    static constexpr int32_t NORMAL = 1;

    TnRegionReads();

    // A read of `sample` (-1: no read group) at `start` with `bases`
    // aligned as all matches; quality 30 everywhere.
    const Read* add(const std::string& name, int32_t sample, uint32_t start, const std::string& bases,
                    uint8_t mapq = 60, uint8_t flagBits = 0);
    // The whole read as a segment.
    static ReadSegment segment(const Read* read);
    // A read of `length` bases of A at `start`, as a segment.
    ReadSegment segmentOf(const std::string& name, int32_t sample, uint32_t start, int32_t length, uint8_t mapq = 60,
                          uint8_t flagBits = 0);

private:
    ReadGroup groups_[2];
    std::deque<std::string> texts_;
    std::deque<std::vector<uint8_t>> quals_;
    std::deque<std::vector<CigarOp>> cigars_;
    std::vector<std::unique_ptr<Read>> reads_;
};
