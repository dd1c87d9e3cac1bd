/*
 * Sorts records by comparing allele lengths and FILTER values, keeping no state of its own. The
 * set that addIgnoredFilters fills is the one isFilteredOut consults, so all option texts must be
 * added before the first test.
 */
#include "algo/vqsr/varcal/RecalAlleles.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "base/StringUtils.h"

uint16_t classifyAlleles(const char* ref, const char* alt, uint16_t* altCount) {
    const size_t refLength = strlen(ref);
    uint16_t bits = 0;
    uint16_t pieces = 0;
    const char* piece = alt;
    while (true) {
        const char* comma = strchr(piece, ',');
        const size_t length = comma ? size_t(comma - piece) : strlen(piece);
        ++pieces;
        // The bits of all pieces are joined: REF "A" with ALT "G,AT" gives SNP | INDEL = 3 and a
        // count of 2. A piece equal to REF is counted but sets no bit.
        if (length != 0 && !(length == refLength && strncmp(piece, ref, length) == 0)) {
            if (length != refLength)
                bits |= ALLELE_INDEL;
            else if (length == 1)
                bits |= ALLELE_SNP;
            else
                bits |= ALLELE_MNP;
        }
        if (!comma) break;
        piece = comma + 1;
    }
    if (altCount) *altCount = pieces;
    return bits;
}

bool isFilteredOut(const std::set<std::string>& ignored, const std::string& value) {
    if (value.empty() || value == "." || strcasecmp(value.c_str(), "PASS") == 0) return false;
    return ignored.count(value) == 0;
}

void addIgnoredFilters(const std::string& text, std::set<std::string>& ignored) {
    std::vector<std::string> pieces;
    splitToStrings(text.c_str(), ",", pieces);
    for (const std::string& piece : pieces)
        if (piece != ".") ignored.insert(piece);
}
