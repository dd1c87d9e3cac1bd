// The allele-class and FILTER tests of the recalibration, shared by the
// algo that trains it and the one that applies it.
#pragma once

#include <cstdint>
#include <set>
#include <string>

// Allele-class bits of one record.
enum : uint16_t { ALLELE_SNP = 1, ALLELE_INDEL = 2, ALLELE_MNP = 4 };

// The class bits of REF `ref` against the comma-separated `alt`: per piece
// that is neither empty nor REF, INDEL for another length, SNP when both are
// one long, MNP for the same length above one; 0 when no piece counts.
// Lengths alone decide ("." or "*" against one base is a SNP). `altCount`,
// when given, receives the number of pieces, empty ones included.
uint16_t classifyAlleles(const char* ref, const char* alt, uint16_t* altCount = nullptr);

// Whether one FILTER value excludes a record: false for "", "." and "PASS"
// in any letter case, else true unless `ignored` holds the value exactly.
bool isFilteredOut(const std::set<std::string>& ignored, const std::string& value);

// Adds the comma-separated values of `text` to `ignored`, every piece but
// "." (the ignore_input_filters option of both algos; it may be repeated).
void addIgnoredFilters(const std::string& text, std::set<std::string>& ignored);
