#pragma once
// CIGAR operations shared by the assemblers and the haplotype callers:
// parsing, left alignment of indels, cutting by query positions, composing
// a read-to-haplotype CIGAR with a haplotype-to-reference one, and the
// CIGARs of haplotypes against their reference window.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "algo/assembler/sw/SWParameters.h"
#include "readdata/bam/BamRecord.h"

// Scoring of haplotype alignments: 200, -150, -260, -11.
extern const SWParameters defaultSWParameters;
// Ten 'N' around both sequences of a haplotype alignment.
extern const char* const SWPadding;
constexpr int32_t SW_PADDING_LENGTH = 10;

// Text such as "5M2I3M" to operations, merging repeated codes; empty for
// invalid text (no digits, a length below 1 or above 2^28 - 1, an unknown
// letter, a number without a letter, anything after the last letter).
std::vector<CigarOp> parseCigar(const std::string& text);

// Moves every indel that directly follows a single M run to its leftmost
// equivalent place; `result` may be `cigar`. The lengths are not used.
void leftAlignCigarSequentially(const std::vector<CigarOp>& cigar, const char* refSeq, int32_t refLen,
                                const char* readSeq, int32_t readLen, int32_t refIndex, int32_t readIndex,
                                std::vector<CigarOp>& result, bool requireRefMatch);

// Appends one operation of code `op` and length n, growing a last operation
// of the same code.
void appendMergedCigarOp(std::vector<CigarOp>& cigar, uint32_t op, uint32_t n);

// Reference length: sum of M, D, N, = and X.
int32_t cigarReferenceLength(const std::vector<CigarOp>& cigar);
// Query length: sum of M, I, S, = and X.
int32_t cigarQueryLength(const std::vector<CigarOp>& cigar);

namespace CigarUtils {
// Cuts `cigar` in place to the query positions [start, end); deletions at
// `start` and after the last kept base are kept. Only M, I, D, S, = and X.
void trimCigar(std::vector<CigarOp>& cigar, int32_t start, int32_t end);
}  // namespace CigarUtils

// Appends to `out` the read-to-reference CIGAR of a read aligned to a
// haplotype from haplotype position hapOffset (>= 0); returns the reference
// offset, from the start of hapToRef, of the read's first aligned base.
int applyCigarToCigar(const std::vector<CigarOp>& readToHap, const std::vector<CigarOp>& hapToRef,
                      std::vector<CigarOp>& out, int hapOffset);

// The haplotype's CIGAR against `ref` by a padded alignment; false when no
// acceptable alignment exists. Uses the calling thread's engine.
bool computeHaplotypeCigar(const char* ref, int32_t refLen, const char* hap, int32_t hapLen,
                           std::vector<CigarOp>& cigar);

// out[i] = CIGAR of haps[i] against `ref`, empty when none is acceptable.
// From 16 haplotypes on, all go through one shared aligner. When `unneeded`
// is given (one flag per haplotype), a flagged haplotype may be left
// unaligned with an empty CIGAR; the aligner and every other CIGAR are the
// same as without the flags.
void computeHaplotypeCigars(std::vector<std::vector<CigarOp>>& out, const char* ref, int32_t refLen,
                            const std::vector<std::pair<const char*, int32_t>>& haps,
                            const std::vector<bool>* unneeded = nullptr);
