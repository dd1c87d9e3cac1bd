// Hand-made reads over a reference text for the callers' unit tests: each
// read owns its name, bases, qualities and CIGAR, and stays in place while
// more are added.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "readdata/read/Read.h"

class HandReads {
public:
    // A read named `name` ("r<count>" when empty) at `start` whose bases
    // follow `reference` along `ops` (M, I, D, N, S; inserted and clipped
    // bases 'T'), every quality `qual`, mapping quality 60.
    Read& add(const std::string& reference, uint32_t start, const std::vector<std::pair<char, uint32_t>>& ops,
              uint8_t qual, const std::string& name = "");
    // Every read, in the order added.
    std::vector<Read*> all();

private:
    struct Stored {
        Read read;
        std::string name, bases;
        std::vector<uint8_t> quals;
        std::vector<CigarOp> cigar;
    };
    std::deque<Stored> stored_;
};
