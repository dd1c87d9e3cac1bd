// The kmer_sizes option of the assembly-based callers, germline and
// tumor-normal alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads a kmer_sizes value into `sizes`: comma-separated integers (0x
// hexadecimal and leading-0 octal honoured), each at least 1; a leading '+'
// appends to the current `sizes`, any other value replaces them. Throws
// InvalidArgument "<algo>: kmer size list <text>" for an empty list, an empty
// item, trailing text or a size below 1 (`sizes` then unchanged).
void parseKmerSizes(const std::string& algo, const char* text, std::vector<int32_t>& sizes);
