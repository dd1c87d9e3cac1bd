/*
 * Lets strtoll find the end of the digits, turns the suffix letter into a shift and checks the
 * limit before scaling.
 */
#include "base/ByteSize.h"

#include <cerrno>
#include <cstdlib>

std::optional<int64_t> parseByteSize(const char* text, int64_t max, ByteSizeTail tail) {
    if (!text) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long long value = strtoll(text, &end, 10);
    if (end == text || errno != 0 || value < 0) return std::nullopt;
    int shift = 0;
    switch (*end) {
        case '\0':
            break;
        case 'K':
        case 'k':
            shift = 10;
            break;
        case 'M':
        case 'm':
            shift = 20;
            break;
        case 'G':
        case 'g':
            shift = 30;
            break;
        default:
            return std::nullopt;
    }
    if (shift && tail == ByteSizeTail::NOTHING && end[1] != '\0') return std::nullopt;
    // Comparing before shifting avoids overflow: with max 1000, "1k" gives 1 > (1000 >> 10), that
    // is 1 > 0, and is refused.
    if (value > (max >> shift)) return std::nullopt;
    return static_cast<int64_t>(value) << shift;
}
