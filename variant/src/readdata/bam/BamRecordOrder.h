// Orderings of BamRecords (core fields, then bases, alignment and aux tags)
// and the one-line text dump used for debugging.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct BamRecord;

// Mask bits of the comparisons; the low 16 bits are BAM flag bits left out.
constexpr uint32_t BAM_COMPARE_SKIP_INSERT_SIZE = 0x10000000;
constexpr uint32_t BAM_COMPARE_SKIP_BIN = 0x20000000;
constexpr uint32_t BAM_COMPARE_FOLD_MATCHES = 0x40000000;

// Orders by tid (unsigned, so -1 sorts last; skipped with `skipTid`), pos,
// strand, name, masked flag, mapq, mate tid, mate pos, insert size and bin.
// Only the sign of the result is meaningful.
int compareBamRecords(const BamRecord& a, const BamRecord& b, bool skipTid, uint32_t mask);
// compareBamRecords, then (level >= 1) CIGAR, bases and qualities, then by
// `level`: 2 and 3 with `tags` the listed tags only; 4 all tags by name (the
// first tag of each listed name left out); otherwise the aux bytes. The core
// result goes to `coreResult` when given. Throws RuntimeError when a listed
// BI or BD value runs past its record.
int compareBamRecordsWithAux(const BamRecord& a, const BamRecord& b, int level, const std::vector<std::string>* tags,
                             int* coreResult, bool skipTid, uint32_t mask);

// The column line of the dump, long (verbosity 1 and above) or short form.
const char* bamRecordTextHeader(bool longForm);
// Writes one line for `r` into `buffer` (snprintf semantics, always
// terminated when size > 0) and returns the length written. Verbosity 0 is
// the short form; 1 adds CIGAR, bases and qualities; 2 adds the aux tags.
size_t formatBamRecordText(const BamRecord& r, char* buffer, size_t size, int verbosity, const char* const* names,
                           int32_t nameCount);
