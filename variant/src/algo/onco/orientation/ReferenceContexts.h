// The bases and three-base reference contexts of the read-orientation
// model: base indexes, reverse complements, the 64 contexts, the 32
// canonical ones (each the byte-wise smaller of a context and its reverse
// complement) and the alt keys "<context>_<alt>_F1R2" / "..._F2R1" of the
// one-alt depth histograms. Every table is built once, on first use, and is
// read-only afterwards: safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// baseIndex of a letter that is not a base.
constexpr int NOT_A_BASE = 78;
// The letters in base-index order.
constexpr const char* CONTEXT_LETTERS = "ACGTND";

// A and a 0, C and c 1, G and g 2, T and t 3, N and n 4, D and d 5; any other
// byte NOT_A_BASE.
int baseIndex(char letter);
// The complement of a base letter (A, C, G, T, N, D in either case give T, G,
// C, A, N, N); 'N' for a byte that is not a base.
char complementLetter(char letter);
// The context reversed, each letter complemented.
std::string reverseComplement(std::string_view context);

// AAA, AAC, ..., TTT: the first base varies slowest.
const std::vector<std::string>& allContexts();
// The 32 contexts not greater than their reverse complement, in allContexts
// order.
const std::vector<std::string>& canonicalContexts();
// The canonical context of one of the 64 contexts; null for any other text.
const std::string* canonicalContextOf(std::string_view context);
// Per context, per alt base in ACGT order other than the reference base,
// the F1R2 key then the F2R1 key: 384 keys (allAltKeys) and 192
// (canonicalAltKeys). The alt letter is a key's fifth character, the
// orientation digit its eighth.
const std::vector<std::string>& allAltKeys();
const std::vector<std::string>& canonicalAltKeys();
