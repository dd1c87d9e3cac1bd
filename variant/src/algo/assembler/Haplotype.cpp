/*
 * Parses CIGAR text into packed operations, one length and letter at a time, joining neighbours of
 * the same letter. Malformed text gives an empty vector, just as empty text does.
 */
#include "algo/assembler/Haplotype.h"

#include <cstring>

std::vector<CigarOp> parseCigar(std::string_view text) {
    std::vector<CigarOp> ops;
    constexpr uint32_t MAX_LENGTH = 0x0FFFFFFF;  // 28 bits of a CIGAR word
    size_t i = 0;
    while (i < text.size()) {
        uint64_t length = 0;
        const size_t digits = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            length = length * 10 + uint64_t(text[i] - '0');
            // Checked at each digit, so `length` cannot overflow however long the number is.
            if (length > MAX_LENGTH) return {};
            ++i;
        }
        if (i == digits || i == text.size() || length == 0) return {};
        const char* letter = std::strchr(CIGAR_LETTERS, text[i]);
        // strchr() also matches the terminator, so a NUL character in the text is ruled out
        // separately.
        if (!letter || text[i] == '\0') return {};
        const uint32_t code = uint32_t(letter - CIGAR_LETTERS);
        ++i;
        // 5M3M becomes a single 8M; the sum must fit the 28 bits too.
        if (!ops.empty() && cigarOpCode(ops.back()) == code) {
            const uint64_t merged = uint64_t(cigarOpLength(ops.back())) + length;
            if (merged > MAX_LENGTH) return {};
            ops.back() = makeCigarOp(uint32_t(merged), code);
        } else {
            ops.push_back(makeCigarOp(uint32_t(length), code));
        }
    }
    return ops;
}
