// The kmer_sizes option of the assembly-based callers, germline and
// tumor-normal alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The largest k-mer size: far beyond any read, and low enough that the
// assemblers' larger retries (k + 10 at a time) stay within 32 bits.
constexpr int32_t MAX_KMER_SIZE = 10000;

// Reads a kmer_sizes value into `sizes`: comma-separated integers (0x
// hexadecimal and leading-0 octal honoured), each from 1 to MAX_KMER_SIZE; a
// leading '+' appends to the current `sizes`, any other value replaces them.
// Throws InvalidArgument "<algo>: kmer size list <text>" for an empty list,
// an empty item, trailing text or a size out of range (`sizes` then
// unchanged).
void parseKmerSizes(const std::string& algo, const char* text, std::vector<int32_t>& sizes);
