// RepeatKey: a repeat unit and a copy count in 32 bits, the key of the repeat
// model and of the repeat counts: bits 0-7 the count, bits 8-11 the unit
// length, bits 12 and up the bases, two bits each (A 0, C 1, G 2, T 3), the
// first base in the lowest pair. Units of 1 to 10 upper-case A, C, G, T and
// counts up to 255 have a key; everything else has none (0).
#pragma once

#include <cstdint>
#include <string>

constexpr int32_t REPEAT_KEY_MAX_UNIT = 10;
constexpr int32_t REPEAT_KEY_MAX_COUNT = 255;

// The key of `unit` at `count`; 0 when the pair has none.
uint32_t repeatKey(const std::string& unit, int32_t count);
// The unit part of a key (count bits cleared).
inline uint32_t repeatUnitKey(uint32_t key) {
    return key & ~uint32_t(0xFF);
}
inline int32_t repeatKeyCount(uint32_t key) {
    return int32_t(key & 0xFF);
}
// The unit text of a key.
std::string repeatKeyUnit(uint32_t key);
