// The read flag word: the BAM flag in bits 0-15 plus the program's read
// quality bits from bit 16 (badmate, Malformed-Ncigar, nomapqual,
// zeromapqual, badCigar, Ncigar, zeroreflen), the CIGAR checks behind them
// and the letter form in which a word is printed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "readdata/bam/BamRecord.h"

using ReadFlagWord = uint32_t;

// Program bits as they appear in the word; a read keeps them as one byte
// (word bit 16 + k is byte bit k).
constexpr ReadFlagWord READ_FLAG_BADMATE = 0x10000;
constexpr ReadFlagWord READ_FLAG_MALFORMED = 0x20000;
constexpr ReadFlagWord READ_FLAG_NOMAPQUAL = 0x40000;
constexpr ReadFlagWord READ_FLAG_ZEROMAPQUAL = 0x80000;
constexpr ReadFlagWord READ_FLAG_BADCIGAR = 0x100000;
constexpr ReadFlagWord READ_FLAG_NCIGAR = 0x200000;
constexpr ReadFlagWord READ_FLAG_ZEROREFLEN = 0x400000;

// The read_flag_mask bits most algos keep whatever the option says: reads
// that are unmapped, QC-failed, Malformed, without mapping quality, with a
// bad CIGAR or with an N operation are never used.
constexpr ReadFlagWord READ_FLAGS_UNUSABLE = BAM_FUNMAP | BAM_FQCFAIL | READ_FLAG_MALFORMED | READ_FLAG_NOMAPQUAL |
                                             READ_FLAG_BADCIGAR | READ_FLAG_NCIGAR;
// Their usual default drop mask: the unusable reads above plus secondary
// alignments and duplicates.
constexpr ReadFlagWord READ_FLAGS_UNUSABLE_SECONDARY_DUP = READ_FLAGS_UNUSABLE | BAM_FSECONDARY | BAM_FDUP;
static_assert(READ_FLAGS_UNUSABLE == 0x360204 && READ_FLAGS_UNUSABLE_SECONDARY_DUP == 0x360704);

// Bits of the checkCigar code.
constexpr int CIGAR_CHECK_MALFORMED = 1;
constexpr int CIGAR_CHECK_BAD = 2;
constexpr int CIGAR_CHECK_HAS_N = 4;
constexpr int CIGAR_CHECK_ZERO_REF = 8;

// Letter k names bit k of the word.
constexpr const char* READ_FLAG_LETTERS = "pPuUrR12sqdS----bMn0CNz";

inline ReadFlagWord makeReadFlagWord(uint16_t flag, uint8_t programBits) {
    return ReadFlagWord(flag) | ReadFlagWord(programBits) << 16;
}

// Checks a CIGAR against the alignment rules; returns CIGAR_CHECK_* bits.
int checkCigar(const BamRecord& r, const CigarOp* cigar);
// The program-bit byte of a record (CIGAR checks only for mapped records).
uint8_t calcReadFlagBits(const BamRecord& r);
// Writes the word as letters and a NUL into `buffer` (at least 24 bytes):
// bits 22..0 when the word is above 0xFFFF, else bits 11..0; '-' for a clear bit.
void formatReadFlags(ReadFlagWord word, char* buffer);
std::string formatReadFlags(ReadFlagWord word);
// Writes the letter legend (bits 0-11, and 16-22 with `programBits`) to `out`
// (standard error unless given).
void printReadFlagHelp(bool programBits, FILE* out = stderr);
