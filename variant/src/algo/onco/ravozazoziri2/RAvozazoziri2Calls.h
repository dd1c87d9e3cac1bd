// The decisions of RAvozazoziri2's site genotyping, apart from the engine:
// the fragments of a region (mates summed per read name), the tumor,
// normal and normal-artifact log odds of a site, the site and allele
// gates, the allele fractions from the somatic likelihood model and the
// population frequencies of a germline record. Free functions without
// state; the engine's genotypeSite (RAvozazoziri2EngineSites.cpp) strings
// them together. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "algo/onco/ravozazoziri2/RAvozazoziri2Sites.h"
#include "algo/vcall/core/Allele.h"

struct ReadSegment;
struct VcfEvent;

// Per segment its fragment's summed haplotype row (null for none) and its
// span; `sums` holds the rows, `haplotypes` values each.
struct RegionFragments {
    std::vector<double> sums;
    std::vector<const double*> rows;
    std::vector<FragmentSpan> spans;
};

// The fragments of `segments` with their `haplotypes`-wide rows in
// `likelihoods`: the segments whose row is scored (column 0 a number),
// grouped by read name. One segment: its row; two: the sum of both rows;
// more: the rows summed in list order up to the second primary read
// (neither secondary, duplicate nor supplementary), all of them without
// one. The span of a read is [p - 2, q + 2) with p and q the reference
// positions where the whole read would start and end; two or more
// segments take the span of their first two primary reads, else that of
// the only primary read, else that of the first segment. The fragment
// belongs to the first segment of its name; the others get none.
void buildRegionFragments(const std::vector<ReadSegment>& segments, const double* likelihoods, size_t haplotypes,
                          RegionFragments& fragments);

// The log odds of one site per ALT column: TLOD, NLOD (0 without a normal)
// and NALOD.
struct SiteLods {
    std::vector<double> tumor, normal, artifact;
};

// Over the rows of `matrix` (nAllele columns, REF first) whose REF value is
// a number: TLOD by alleleLog10Odds of the rows with `tumorRow` set; with
// `withNormal`, NLOD = the normal rows' REF sum minus their sum of
// log10((10^ALT + 10^REF) / 2); NALOD = minus alleleLog10Odds of the normal
// rows.
SiteLods somaticSiteLods(const std::vector<double>& matrix, size_t nAllele, const std::vector<uint8_t>& tumorRow,
                         bool withNormal);

struct SiteGateSettings {
    bool withNormal = false;
    double minNormalLod = 0;
    double minTumorLod = 0;
};

// The ALT indexes that pass, in site order. With a normal the site passes
// when some ALT of non-zero length is given or has NLOD >= minNormalLod
// and TLOD >= minTumorLod (nothing passes otherwise); an ALT of non-zero
// length then passes when given or with TLOD >= minTumorLod. NaN never
// passes a threshold.
std::vector<size_t> passingSomaticAlleles(const std::vector<Allele>& alts, const std::vector<int32_t>& given,
                                          const SiteLods& lods, const SiteGateSettings& settings);

// The allele fractions of the kept ALTs (indexes into the ALT columns) from
// the rows of one side: the rows' values over REF and the kept columns,
// scaled to their maximum, with unit pseudocounts give the posterior
// pseudocounts; fraction k is its pseudocount over their total. Empty when
// the total is not positive.
std::vector<double> somaticAlleleFractions(const std::vector<double>& matrix, size_t nAllele,
                                           const std::vector<uint8_t>& sideRow, const std::vector<size_t>& kept);

// Whether a germline (REF, ALT) pair stands for the site's (REF, ALT): equal,
// or the longer REF extends the shorter by the bases that extend the
// corresponding ALT.
bool germlinePairMatches(const Allele& germlineRef, const Allele& germlineAlt, const Allele& siteRef,
                         const Allele& siteAlt);

// Each ALT of `alts` that a (REF, ALT) pair of the germline record
// `event` matches takes that ALT's INFO AF value into `frequency` (one per
// ALT); the record's ALT and AF lists are walked in step to the shorter, a
// value that is not a number changes nothing, a later match overwrites.
void applyGermlineFrequencies(const VcfEvent& event, const Allele& siteRef, const std::vector<Allele>& alts,
                              std::vector<double>& frequency);

// The tumor genotype of `kept` ALTs: "0/1", "0/1/2", ...
std::string somaticGenotype(size_t kept);
