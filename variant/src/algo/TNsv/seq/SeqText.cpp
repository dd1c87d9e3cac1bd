#include "algo/TNsv/seq/SeqText.h"

#include <cstdio>
#include <cstring>

#include "base/Check.h"
#include "base/StringUtils.h"

namespace {

// The complement of A, C, G, T and N; 0 for any other character.
char knownComplement(char c) {
    switch (c) {
        case 'A':
            return 'T';
        case 'C':
            return 'G';
        case 'G':
            return 'C';
        case 'T':
            return 'A';
        case 'N':
            return 'N';
        default:
            return 0;
    }
}

char complementOrKeep(char c) {
    char k = knownComplement(c);
    if (k) return k;
    fprintf(stderr, "unrecognized base %c\n", c);
    return c;
}

}  // namespace

char complementBase(char c) {
    char k = knownComplement(c);
    if (k) return k;
    fprintf(stderr, "unrecognized base %c\n", c);
    return 'N';
}

void reverseComplementInto(char* out, const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = complementBase(s[n - 1 - i]);
}

char* reverseComplementCopy(const char* s, size_t n) {
    char* out = new char[n + 1];
    for (size_t i = 0; i < n; ++i) out[i] = complementOrKeep(s[n - 1 - i]);
    out[n] = '\0';
    return out;
}

std::string reverseComplement(const std::string& text) {
    std::string out(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) out[i] = complementOrKeep(text[text.size() - 1 - i]);
    return out;
}

std::vector<char*> splitInPlace(char* line, char c) {
    size_t length = strlen(line);
    const char separator[2] = {c, '\0'};
    std::vector<char*> fields;
    ::splitInPlace(line, separator, fields);
    // The shared splitter drops an empty last field; this one keeps it.
    if (length > 0 && line[length - 1] == '\0') fields.push_back(line + length);
    if (fields.empty()) fields.push_back(line);
    return fields;
}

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
    for (size_t i = 0; i + m <= n; ++i)
        if (memcmp(buffer + i, pattern, m) == 0) return static_cast<int64_t>(i);
    return -1;
}
