// Byte counts written with an optional binary suffix: "512", "64k", "2M", "6G".
#pragma once

#include <cstdint>
#include <optional>

// What may follow a K, M or G suffix.
enum class ByteSizeTail {
    NOTHING,  // the suffix ends the text
    ANYTHING  // text after the suffix is ignored
};

// Parses a decimal count as strtoll does (leading blanks and a sign allowed),
// optionally followed by one suffix letter in either case: K (x 2^10), M
// (x 2^20) or G (x 2^30). Returns the bytes, or nullopt for a null text, no
// number, a negative number or one beyond 64 bits, any other character after
// the number (or after the suffix, as `tail` says), or bytes above `max`
// (at least 0). Never throws; any thread (it sets errno).
[[nodiscard]] std::optional<int64_t> parseByteSize(const char* text, int64_t max = INT64_MAX,
                                                   ByteSizeTail tail = ByteSizeTail::NOTHING);
