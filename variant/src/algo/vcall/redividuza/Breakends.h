// Breakend alleles of the haplotype callers: the site text of a soft-clip
// event, the haplotype that best explains a breakend ALT, and the BNDHAP
// value (the aligned part of that haplotype and its CIGAR) per ALT.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct Allele;
class Haplotype;

// Whether an ALT text is a breakend: it starts or ends with '.'.
bool isBreakendAllele(const Allele& allele);

// The site text of a breakend candidate (kind 2: the clip precedes the
// anchor, `alt` = clip bases then the anchor; kind 3: the anchor then the
// clip): '.', the clip, the reference base `anchor` for kind 2; the anchor,
// the clip, '.' for kind 3.
std::string breakendText(int32_t kind, const std::string& alt, char anchor);

// The haplotype of ALT column `k` (1-based among `columns` columns) that the
// reads favouring that allele support most: each read whose first column is
// not NaN and whose column k leads every other column by at least 0.2 adds
// its likelihood of each haplotype of haps[k]. With no read, the first of
// haps[k]; -1 when haps[k] is empty. `hapMatrix` is reads x `haplotypes`,
// `alleleMatrix` reads x `columns`.
int32_t chooseBreakendHaplotype(size_t k, size_t columns, size_t reads, size_t haplotypes,
                                const std::vector<std::vector<int32_t>>& haps, const double* hapMatrix,
                                const double* alleleMatrix);

// The BNDHAP value of breakend ALT `alt` on haplotype `hap`: the bases from
// offset (ALT length - 2) to the end when the ALT starts with '.', else the
// first (haplotype length - ALT length + 2) bases; then '|' and the CIGAR.
std::string breakendHaplotypeText(const Allele& alt, const Haplotype& hap);

// The BNDHAP items of a site, one per written ALT (length > 0) joined by ','
// (empty for a non-breakend ALT), or an empty string when no ALT is a
// breakend. Arguments as chooseBreakendHaplotype; `alts` the ALT list
// (column k + 1 is alts[k]).
std::string breakendHaplotypes(const std::vector<Allele>& alts, size_t reads,
                               const std::vector<std::unique_ptr<Haplotype>>& haplotypes,
                               const std::vector<std::vector<int32_t>>& haps, const double* hapMatrix,
                               const double* alleleMatrix);
