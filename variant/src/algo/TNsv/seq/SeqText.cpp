/*
 * Complements, splits, compares and joins texts held as characters. The complement functions first
 * report unknown bytes, lower-case letters among them, and then map through a fixed table; the two
 * complement tables differ only in giving 'N' or the byte itself. Nothing is kept between calls.
 */
#include "algo/TNsv/seq/SeqText.h"

#include <cstdio>
#include <cstring>

#include "base/Check.h"
#include "base/StringUtils.h"
#include "readdata/reference/BaseCode.h"

namespace {

// The complements of A, C, G, T and N (upper case only); any other byte
// gives 'N', or itself.
constexpr BaseTable COMPLEMENTS_OR_N = makeComplementTable("ACGTN", LetterCase::UPPER, 'N');
constexpr BaseTable COMPLEMENTS_OR_KEPT = makeComplementTable("ACGTN", LetterCase::UPPER, KEEP_BYTE);
constexpr BaseTable KNOWN_CODES = makeBaseCodeTable("ACGTN", LetterCase::UPPER, 5);

// Reports each byte of the n at `s` that is not A, C, G, T or N, from the
// last to the first.
void reportUnknownBases(const char* s, size_t n) {
    for (size_t i = n; i-- > 0;)
        if (KNOWN_CODES[static_cast<unsigned char>(s[i])] == 5) fprintf(stderr, "unrecognized base %c\n", s[i]);
}

}  // namespace

char complementBase(char c) {
    reportUnknownBases(&c, 1);
    return baseComplement(c, COMPLEMENTS_OR_N);
}

void reverseComplementInto(char* out, const char* s, size_t n) {
    reportUnknownBases(s, n);
    ::reverseComplementInto(out, s, n, COMPLEMENTS_OR_N);
}

char* reverseComplementCopy(const char* s, size_t n) {
    char* out = new char[n + 1];
    reportUnknownBases(s, n);
    ::reverseComplementInto(out, s, n, COMPLEMENTS_OR_KEPT);
    out[n] = '\0';
    return out;
}

std::string reverseComplement(const std::string& text) {
    reportUnknownBases(text.data(), text.size());
    return reverseComplemented(text, COMPLEMENTS_OR_KEPT);
}

std::vector<char*> splitInPlace(char* line, char c) {
    // Taken before the split, which writes NULs into the line. For "a,b," the last byte is then
    // NUL, and line + 4, an empty text, becomes the third field.
    size_t length = strlen(line);
    const char separator[2] = {c, '\0'};
    std::vector<char*> fields;
    ::splitInPlace(line, separator, fields);
    // The shared splitter drops an empty last field; this one keeps it.
    if (length > 0 && line[length - 1] == '\0') fields.push_back(line + length);
    if (fields.empty()) fields.push_back(line);
    return fields;
}

// The second value is the remainder of the raised dividend, not of a: 7 and 3 give 3 and 0, while
// 8 and 3 give 3 and 1.
std::pair<int64_t, int64_t> divideRoundUp(int64_t a, int64_t b) {
    VARIANT_CHECK(b != 0, "divideRoundUp by zero");
    return {(a + b - 1) / b, (a + b - 1) % b};
}

OffsetComparison compareWithOffset(const std::string& x, const std::string& y, int64_t off, int64_t minOverlap) {
    OffsetComparison out;
    out.xStart = off > 0 ? off : 0;
    out.yStart = off < 0 ? -off : 0;
    int64_t restX = static_cast<int64_t>(x.size()) - out.xStart;
    int64_t restY = static_cast<int64_t>(y.size()) - out.yStart;
    out.overlap = restX < restY ? restX : restY;
    // A negative overlap, from an offset past a text's end, is refused even if minOverlap is lower
    // still, as the cast to size_t below would make it a huge length.
    if (out.overlap < minOverlap || out.overlap < 0) return out;
    out.compared = true;
    out.differ = memcmp(x.data() + out.xStart, y.data() + out.yStart, static_cast<size_t>(out.overlap)) != 0;
    return out;
}

std::pair<std::string, size_t> concatenateBySide(const std::string& a, const std::string& b, char side) {
    if (side == 'L') return {b + a, b.size()};
    return {a + b, a.size()};
}

int64_t findSubstring(const char* buffer, size_t n, const char* pattern, size_t m) {
    if (m > n) return -1;
    // Written as i + m so that nothing unsigned is subtracted; an empty pattern is found at 0.
    for (size_t i = 0; i + m <= n; ++i)
        if (memcmp(buffer + i, pattern, m) == 0) return static_cast<int64_t>(i);
    return -1;
}
