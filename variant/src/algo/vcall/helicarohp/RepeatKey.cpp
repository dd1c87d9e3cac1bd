/*
 * Packs a unit and a count into one integer and recovers the unit again; both loops rely on the
 * same bit layout.
 */
#include "algo/vcall/helicarohp/RepeatKey.h"

#include "readdata/reference/BaseCode.h"

uint32_t repeatKey(const std::string& unit, int32_t count) {
    if (unit.empty() || int32_t(unit.size()) > REPEAT_KEY_MAX_UNIT || count < 0 || count > REPEAT_KEY_MAX_COUNT)
        return 0;
    uint32_t bases = 0;
    for (size_t i = 0; i < unit.size(); ++i) {
        const uint32_t code = BASE_CODES_UPPER_CASE[static_cast<unsigned char>(unit[i])];
        if (code > 3) return 0;
        bases |= code << (2 * i);
    }
    // AC at count 5 gives 5 | 2 << 8 | 4 << 12 = 16901; the length bits keep a real key from being
    // 0.
    return uint32_t(count) | uint32_t(unit.size()) << 8 | bases << 12;
}

std::string repeatKeyUnit(uint32_t key) {
    const uint32_t length = (key >> 8) & 0xF;
    std::string unit;
    for (uint32_t i = 0; i < length; ++i) unit += "ACGT"[(key >> (12 + 2 * i)) & 3];
    return unit;
}
