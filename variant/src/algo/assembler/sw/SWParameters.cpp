/*
 * Builds, copies and frees the table that maps each byte to a letter index for scoring, and resets
 * result records. A scoring record either owns a 256-byte table made from its own letters or holds
 * null and reads the shared default codes. Copies get a table of their own, so each record can
 * delete the one it holds.
 */
#include "algo/assembler/sw/SWParameters.h"

#include <cstring>

#include "readdata/reference/BaseCode.h"

namespace {

uint8_t* copyTable(const uint8_t* table) {
    if (!table) return nullptr;
    auto* copy = new uint8_t[256];
    std::memcpy(copy, table, 256);
    return copy;
}

}  // namespace

const uint8_t* defaultBaseCodes() {
    return BASE_CODES.data();
}

SWParameters::SWParameters(const SWParameters& other)
    : matchScore(other.matchScore),
      mismatchScore(other.mismatchScore),
      gapOpen(other.gapOpen),
      gapExtend(other.gapExtend),
      w_matrix(other.w_matrix),
      alphabet(other.alphabet),
      codeTable(copyTable(other.codeTable)),
      alphabetSize(other.alphabetSize) {}

SWParameters& SWParameters::operator=(const SWParameters& other) {
    if (this == &other) return *this;
    // Copied before the old table is freed, so a failed allocation leaves this record unchanged.
    uint8_t* table = copyTable(other.codeTable);
    delete[] codeTable;
    matchScore = other.matchScore;
    mismatchScore = other.mismatchScore;
    gapOpen = other.gapOpen;
    gapExtend = other.gapExtend;
    w_matrix = other.w_matrix;
    alphabet = other.alphabet;
    codeTable = table;
    alphabetSize = other.alphabetSize;
    return *this;
}

SWParameters::~SWParameters() {
    delete[] codeTable;
}

void SWParameters::setAlphabet(const char* letters) {
    delete[] codeTable;
    // Nulled at once, so a failed allocation below leaves no freed pointer for the destructor.
    codeTable = nullptr;
    if (!letters) {
        alphabet = nullptr;
        alphabetSize = 0;
        return;
    }
    int32_t count = int32_t(std::strlen(letters));
    alphabet = letters;
    alphabetSize = count + 1;
    codeTable = new uint8_t[256];
    // Each byte starts at the letter count and the listed letters then overwrite theirs: for
    // "ACGT" unlisted bytes get 4 and alphabetSize is 5. A letter given twice keeps its later
    // index.
    std::memset(codeTable, count > 255 ? 255 : count, 256);
    for (int32_t i = 0; i < count && i < 255; ++i) {
        unsigned char c = static_cast<unsigned char>(letters[i]);
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
        codeTable[c] = uint8_t(i);
        if (c >= 'A' && c <= 'Z') codeTable[c - 'A' + 'a'] = uint8_t(i);
    }
}

const uint8_t* SWParameters::codes() const {
    return codeTable ? codeTable : defaultBaseCodes();
}

char SWParameters::letter(int32_t r) const {
    const char* letters = alphabet ? alphabet : "ACGTN";
    size_t length = std::strlen(letters);
    return r >= 0 && size_t(r) < length ? letters[r] : '\0';
}

void SWResult::reset() {
    if (cigar) cigar->clear();
    score = 0;
    alignmentOffset = -1;
    refEnd = altEnd = -1;
    flags0 = tieFlagLow = tieFlag = indelShiftable = 0;
}
