// The given alleles of RAvozazoziri2's region step: the map of a region's
// given-VCF records (both trims keep a base in REF and every ALT; an indel
// of two multi-base alleles must share its last bases with REF), and their
// splicing into the first assembled haplotypes after the graph assembler.
// Pure functions; any thread.
#pragma once

#include <cstdint>

#include "algo/vcall/haplo/AssemblyTask.h"

class AssemblyResultSet;

// The templates a given allele is spliced into: the first haplotypes of the
// result set in insertion order.
constexpr size_t GIVEN_TEMPLATES = 5;

// One given VCF record at 0-based `pos` into `map`. Unless `includeAll`, a
// FILTER other than "." or "PASS" skips it; unusable ALTs are dropped (none
// left: one entry with the REF cut to 1 base and an empty ALT); the shared
// suffix, then prefix, are trimmed; a record without a variant kind or
// whose REF passes `extendedEnd` is skipped. Per ALT: kept when REF or ALT
// is shorter than 2 or both have one length; else, l the smaller length,
// both cut by l - 1 bases at the end when those bases agree, or dropped.
// False when the record adds nothing.
bool addGivenAlleles(uint32_t pos, const char* filter, const char* ref, int32_t refLength, const char* alt,
                     int32_t altLength, uint32_t extendedEnd, bool includeAll, CandidateMap& map);

// For each entry with an ALT not carried by an assembled haplotype's events
// (maxMnpDistance for them), a copy of each template that covers it and has
// no event over it, with the allele put in; a copy equal to one made before
// replaces it only when made from the reference haplotype. The copies are
// added to `result` (bases already present are not).
void spliceGivenAlleles(const CandidateMap& map, int32_t maxMnpDistance, AssemblyResultSet& result);
