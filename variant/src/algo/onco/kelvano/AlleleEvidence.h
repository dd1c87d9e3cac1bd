// The allele evidence of the caller core's site genotyping: from the
// per-read, per-allele log10 likelihoods of the current site (SiteAlleles)
// and the reads with their status words (SiteReads), the likelihood
// summary of the site (TNInfo: the normal's germline background, the tumor
// allele fractions and the summed tumor, normal and normal-at-tumor-fraction
// likelihoods) and the high-confidence read counts of one ALT
// (AltRefCounts). Each is computed for one read selection, a CLIP_ bit a
// read's status word must hold. One engine worker thread; nothing reports.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

struct SiteAlleles;
struct SiteReads;

// The three weights of the evidence, as the core's parameter block holds
// them (no option sets them).
struct AlleleEvidenceParam {
    double alt_signal_factor = 0.5;  // share of the mean ALT signal the counts require
    double tumor_af_floor = 0.0;     // smallest tumor fraction of the tumor likelihoods
    double normal_af_floor = 0.2;    // smallest fraction of the normal-at-tumor-fraction likelihoods
};

// The likelihood summary of one site with nAlt ALTs. Index 0 of the GL
// vectors is the background (no ALT), index k ALT k; TLOD = tumorGL[k] -
// tumorGL[0], NLOD = normalGL[0] - normalGL[k], NLODF = normalGLF[0] -
// normalGLF[k].
struct TNInfo {
    explicit TNInfo(int nAlt);
    // The values of a new TNInfo of nAlt ALTs, keeping the storage.
    void reset(int nAlt);

    int bestI = -1;  // the normal's most likely genotype bestI/bestJ (allele indexes, REF 0)
    int bestJ = -1;
    int count = 0;                       // informative tumor reads (best-allele mode only)
    std::vector<double> alleleFraction;  // nAlt
    std::vector<int> refCount;           // nAlt
    std::vector<int> altCount;           // nAlt
    std::vector<double> tumorGL;         // nAlt + 1
    std::vector<double> normalGL;        // nAlt + 1
    std::vector<double> normalGLF;       // nAlt + 1
};

// High-confidence counts of one ALT, by entry.
enum AltRefEntry {
    TUMOR_HC_ALT = 0,
    TUMOR_HC_REF = 1,
    NORMAL_ALT = 2,
    NORMAL_REF = 3,
    NORMAL_HC_ALT = 4,
    NORMAL_HC_REF = 5,
    TUMOR_HC_DEPTH = 6,
    NORMAL_DEPTH = 7,
    NORMAL_HC_DEPTH = 8,
};
using AltRefCounts = std::array<int, 9>;

// Fills `info`, which must be new or reset for the site's ALT count, from
// the reads holding the `selection` bit: the normal genotype, each tumor
// read's background, the tumor ALT evidence (pairwise or, with
// `bestAlleleMode`, by each read's best allele), the allele fractions and
// the GL sums. Debug bit 0x100 writes the genotype and the sums to
// standard error.
void calcTNInfo(const SiteAlleles& site, const AlleleEvidenceParam& param, const SiteReads& reads, int selection,
                TNInfo& info, bool bestAlleleMode, unsigned debugFlags);

// Clears `counts` and fills them for ALT `altIndex` (0-based in siteAlts):
// the significance threshold and the tumor counts over every tumor read
// (the selection is not tested there), the normal counts over the normal-
// side reads holding `selection` when the run has a normal. Debug bit
// 0x100 writes the threshold, each ALT read and the totals.
void calcAltRefCnt(const SiteAlleles& site, const AlleleEvidenceParam& param, const SiteReads& reads, int selection,
                   int altIndex, AltRefCounts& counts, unsigned debugFlags, bool bestAlleleMode);
