// The one place for base letters: the 0-4 code that per-base counters index
// by, the BAM 4-bit codes, complements and reverse complements. A caller that
// needs another mapping (other letters, upper case only, another value for
// a byte that is not a base) builds it with makeBaseCodeTable or
// makeComplementTable from the same letters and names it. Every table is a
// constant: any thread may read it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// One entry per byte value.
using BaseTable = std::array<uint8_t, 256>;

// The letters of codes 0 to 3.
inline constexpr char BASE_CODE_LETTERS[] = "ACGT";
// The letters of the BAM 4-bit codes (bit 0 A, 1 C, 2 G, 3 T; 0 is '=') and
// the letter of each code's complement.
constexpr const char* BASE_LETTERS = "=ACMGRSVTWYHKDBN";
constexpr const char* BASE_COMPLEMENT_LETTERS = "=TGKCYWBASRDMHVN";
constexpr uint8_t BASE_CODE_N = 15;

// Which case of a table's letters it takes.
enum class LetterCase : uint8_t { UPPER, EITHER };

// Entry of letter k of `letters` is k (also for its lower case with EITHER);
// every other byte gives `other`.
constexpr BaseTable makeBaseCodeTable(std::string_view letters, LetterCase letterCase, uint8_t other) {
    BaseTable table{};
    for (uint8_t& entry : table) entry = other;
    for (size_t k = 0; k < letters.size(); ++k) {
        const auto letter = static_cast<unsigned char>(letters[k]);
        table[letter] = static_cast<uint8_t>(k);
        if (letterCase == LetterCase::EITHER && letter >= 'A' && letter <= 'Z') table[letter - 'A' + 'a'] = uint8_t(k);
    }
    return table;
}

// What makeComplementTable gives for a byte outside its letters: the byte itself.
inline constexpr int KEEP_BYTE = -1;

// Each letter of `letters` (upper-case letters of BASE_LETTERS; also in lower
// case with EITHER) gives its upper-case complement (A-T, C-G, M-K, R-Y, ...;
// '=', S, W and N their own); every other byte gives `other`, or itself
// with KEEP_BYTE.
constexpr BaseTable makeComplementTable(std::string_view letters, LetterCase letterCase, int other) {
    BaseTable table{};
    for (size_t b = 0; b < table.size(); ++b) table[b] = other == KEEP_BYTE ? uint8_t(b) : uint8_t(other);
    const std::string_view codes(BASE_LETTERS);
    for (const char letter : letters) {
        const auto u = static_cast<unsigned char>(letter);
        const auto complement = static_cast<uint8_t>(BASE_COMPLEMENT_LETTERS[codes.find(letter)]);
        table[u] = complement;
        if (letterCase == LetterCase::EITHER && u >= 'A' && u <= 'Z') table[u - 'A' + 'a'] = complement;
    }
    return table;
}

// 0 to 3 for A, C, G, T in either case, 4 for anything else (N, IUPAC
// codes, gaps).
inline constexpr BaseTable BASE_CODES = makeBaseCodeTable(BASE_CODE_LETTERS, LetterCase::EITHER, 4);
// The same for upper-case letters only: a, c, g and t give 4.
inline constexpr BaseTable BASE_CODES_UPPER_CASE = makeBaseCodeTable(BASE_CODE_LETTERS, LetterCase::UPPER, 4);
// The BAM 4-bit code of a letter of BASE_LETTERS in either case, and the code
// of its complement; BASE_CODE_N for any other byte.
inline constexpr BaseTable BAM_BASE_CODES = makeBaseCodeTable(BASE_LETTERS, LetterCase::EITHER, BASE_CODE_N);
inline constexpr BaseTable BAM_COMPLEMENT_CODES =
    makeBaseCodeTable(BASE_COMPLEMENT_LETTERS, LetterCase::EITHER, BASE_CODE_N);
// The complement of a base letter: letters of BASE_LETTERS in either case to
// their upper-case complement, 'N' for any other byte.
inline constexpr BaseTable BASE_COMPLEMENTS = makeComplementTable(BASE_LETTERS, LetterCase::EITHER, 'N');

inline int baseCode(char letter) {
    return BASE_CODES[static_cast<unsigned char>(letter)];
}
// The code of the complement of a 0-4 code (4 stays 4).
inline int complementBaseCode(int code) {
    return code < 4 ? 3 - code : 4;
}
inline char baseComplement(char letter, const BaseTable& complements = BASE_COMPLEMENTS) {
    return char(complements[static_cast<unsigned char>(letter)]);
}

// out[i] = the complement of text[n - 1 - i] through `complements`, for
// i < n; `out` holds n bytes and may not overlap `text`.
inline void reverseComplementInto(char* out, const char* text, size_t n, const BaseTable& complements) {
    for (size_t i = 0; i < n; ++i) out[i] = baseComplement(text[n - 1 - i], complements);
}
// The text from its last byte to its first, each byte complemented.
inline std::string reverseComplemented(std::string_view text, const BaseTable& complements = BASE_COMPLEMENTS) {
    std::string out(text.size(), '\0');
    reverseComplementInto(out.data(), text.data(), text.size(), complements);
    return out;
}
