// The fixed tables of the structural-variant core, built once: the packed
// reverse complement of every 8-base group, the base code of packing and the
// read-name prefixes of realignment queries. Read-only after start-up, so
// any thread may read them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

// Entry i: the reverse complement of the 8 bases packed in i (2 bits a base,
// first base in the lowest bits, A 0, C 1, G 2, T 3). Entry 0 is 0xFFFF.
// Constant-initialised, so it is ready before any static constructor.
extern const std::array<uint16_t, 65536> ReverseComplementTable;

// 'A' 0, 'C' 1, 'G' 2, 'T' 3 (upper case only). Any other character writes
// "Invalid base " with the character and a line end to standard error and
// gives -1. This is not readdata/reference's baseCode, which maps N to 4.
int encodeBase(char c);

// Read-name prefix of a realignment query -> its kind: "RS" 0, "DS" 1,
// "IS" 2, "DD" 3, "ID" 4, "FS" 5, "FD" 6.
extern const std::map<std::string, int, std::less<>> SvPrefixMap;
