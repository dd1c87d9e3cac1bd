// Text helpers of the structural-variant core: base complements, reverse
// complements, splitting a line in place, signed rounded-up division,
// comparing two texts at an offset, joining by side and a plain substring
// search. Stateless and thread-safe; messages go to standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A<->T, C<->G, N->N. Any other character writes "unrecognized base " with
// the character and a line end to standard error and gives 'N'.
char complementBase(char c);
// out[i] = complementBase(s[n - 1 - i]) for i < n; `out` holds n characters.
void reverseComplementInto(char* out, const char* s, size_t n);
// A new NUL-terminated text of n characters (the caller frees it with
// delete[]): the reverse complement, an unknown character reported as above
// and copied unchanged.
char* reverseComplementCopy(const char* s, size_t n);
// The reverse complement as a value, unknown characters as in the copy.
std::string reverseComplement(const std::string& text);

// Replaces every `c` in `line` by NUL and gives the field starts, the text
// after the last `c` included (also when empty).
std::vector<char*> splitInPlace(char* line, char c);

// ((a + b - 1) / b, (a + b - 1) % b) in signed arithmetic; b must not be 0.
std::pair<int64_t, int64_t> divideRoundUp(int64_t a, int64_t b);

// y placed at offset `off` of x: x from max(off, 0), y from max(-off, 0),
// over the shorter remainder.
struct OffsetComparison {
    bool compared = false;  // false: the overlap is below the minimum
    int64_t xStart = 0;
    int64_t yStart = 0;
    int64_t overlap = 0;
    bool differ = false;  // some byte of the overlap differs
};
OffsetComparison compareWithOffset(const std::string& x, const std::string& y, int64_t off, int64_t minOverlap);

// 'L': b + a with the length of b; any other side: a + b with the length of a.
std::pair<std::string, size_t> concatenateBySide(const std::string& a, const std::string& b, char side);

// The first position 0 to n - m where the m bytes of `pattern` occur in the
// n bytes of `buffer`; -1 when they do not (or m > n).
int64_t findSubstring(const char* buffer, size_t n, const char* pattern, size_t m);
