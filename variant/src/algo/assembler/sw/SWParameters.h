// Scoring record, result record, overhang strategies and stitching options of
// the Smith-Waterman module (SmithWaterman.h is the way in).
#pragma once

#include <cstdint>
#include <vector>

#include "readdata/bam/BamRecord.h"

// Overhang strategies: how the ends of the two sequences are treated.
enum SWOverhang : int {
    SW_OVERHANG_CLIP = 0,          // free ends; alternate overhangs soft-clipped
    SW_OVERHANG_GLOBAL = 1,        // both sequences aligned end to end
    SW_OVERHANG_GLOBAL_START = 2,  // both starts aligned; the alternate fully consumed
    SW_OVERHANG_EXTEND = 3,        // free ends; alternate overhangs written as M
    SW_OVERHANG_LOCAL = 4,         // local alignment, scores floored at 0
};

// Affine gap scoring: a gap of length L scores gapOpen + (L - 1) * gapExtend.
// Without w_matrix a column scores matchScore or mismatchScore.
struct SWParameters {
    int32_t matchScore = 0;
    int32_t mismatchScore = 0;
    int32_t gapOpen = 0;
    int32_t gapExtend = 0;
    const int32_t* w_matrix = nullptr;  // alphabetSize^2 entries [row letter][column letter], not owned
    const char* alphabet = nullptr;     // letters of the matrix and profiles; null means "ACGTN"
    uint8_t* codeTable = nullptr;       // letter index of every byte, owned; null means defaultBaseCodes
    int32_t alphabetSize = 0;

    SWParameters() = default;
    SWParameters(int32_t match, int32_t mismatch, int32_t open, int32_t extend)
        : matchScore(match), mismatchScore(mismatch), gapOpen(open), gapExtend(extend) {}
    SWParameters(const SWParameters& other);
    SWParameters& operator=(const SWParameters& other);
    ~SWParameters();

    // Non-null letters: alphabet borrows them, alphabetSize = letters + 1 and
    // an owned code table maps each letter (both cases) to its index and
    // every other byte to the letter count. Null: back to the defaults.
    void setAlphabet(const char* letters);

    // Effective sizes: the number of profile rows and the matrix row width.
    int32_t profileRows() const { return codeTable ? alphabetSize : 5; }
    int32_t matrixWidth() const { return alphabet && codeTable ? alphabetSize : 5; }
    const uint8_t* codes() const;
    // The letter of profile row r (0 past the end of `alphabet`).
    char letter(int32_t r) const;
};

// Letter index of every byte: A/a 0, C/c 1, G/g 2, T/t 3, everything else 4.
const uint8_t* defaultBaseCodes();

// Filled by every alignment. The caller owns it and passes an empty CIGAR.
struct SWResult {
    std::vector<CigarOp>* cigar = nullptr;
    int32_t score = 0;
    int32_t alignmentOffset = -1;  // first reference base covered by the CIGAR
    int32_t refEnd = -1;           // exclusive ends of the end cell
    int32_t altEnd = -1;
    uint8_t flags0 = 0;
    uint8_t tieFlagLow = 0;  // set by the tie-marking scalar align
    uint8_t tieFlag = 0;
    uint8_t indelShiftable = 0;  // set by the stitched align

    SWResult() = default;
    explicit SWResult(std::vector<CigarOp>* c) : cigar(c) {}
    // Back to score 0, offset and ends -1, flags 0; the CIGAR is emptied.
    void reset();
};

// Options of the stitched SMITHWATERMAN::align.
struct SWStitchOptions {
    uint32_t strategy = SW_OVERHANG_CLIP;
    uint8_t scalarMiddle[3] = {0, 0, 0};  // any set: the middles go to the tie-marking scalar align
    uint8_t redoIfAmbiguous = 0;
    uint8_t trimPrefixByLengthDiff = 0;
};
