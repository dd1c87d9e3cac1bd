/*
 * Computes the reverse complement table at compile time, and holds the single-base encoder and the
 * prefix map, which do not depend on it.
 */
#include "algo/TNsv/seq/SvTables.h"

#include <cstdio>

#include "readdata/reference/BaseCode.h"

namespace {

// The complement is 3 - code, and base k moves to place 3 - k: byte 0x01 (C, A, A, A) becomes
// 0xBF.
constexpr uint8_t complementedReversedByte(uint8_t byte) {
    uint8_t out = 0;
    for (int k = 0; k < 4; ++k) out |= static_cast<uint8_t>((3 - ((byte >> (2 * k)) & 3)) << (2 * (3 - k)));
    return out;
}

constexpr std::array<uint16_t, 65536> buildReverseComplements() {
    std::array<uint8_t, 256> bytes{};
    for (int b = 0; b < 256; ++b) bytes[b] = complementedReversedByte(static_cast<uint8_t>(b));
    std::array<uint16_t, 65536> table{};
    // The two bytes swap places as well, so 0x0001 gives 0xBFFF.
    for (uint32_t i = 0; i < 65536; ++i) table[i] = static_cast<uint16_t>(bytes[i >> 8] | (bytes[i & 0xff] << 8));
    return table;
}

}  // namespace

constinit const std::array<uint16_t, 65536> ReverseComplementTable = buildReverseComplements();

int encodeBase(char c) {
    const int code = BASE_CODES_UPPER_CASE[static_cast<unsigned char>(c)];
    if (code < 4) return code;
    fprintf(stderr, "Invalid base %c\n", c);
    fflush(stderr);
    return -1;
}

const std::map<std::string, int, std::less<>> SvPrefixMap = {{"RS", 0}, {"DS", 1}, {"IS", 2}, {"DD", 3},
                                                             {"ID", 4}, {"FS", 5}, {"FD", 6}};
