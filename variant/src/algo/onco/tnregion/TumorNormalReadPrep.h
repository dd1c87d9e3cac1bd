// Read preparation of the tumor-normal engines: which segments the pair
// HMM scores (maskTumorNormalReads), the allele call of a read, the
// contamination downsampling of each side of a site and the removal of
// overlapping mates. Over the site state of TumorNormalSites.h; one engine
// worker thread. Invariant faults throw RuntimeError with the condition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "algo/onco/tnregion/TumorNormalSites.h"

// The default rule: a segment shorter than 30 bases is left out (NaN in
// the first cell of its row of `likelihoods`, `haplotypes` cells a row);
// so is a read off the normal sample with mapping quality below
// `minMapQual` or the badmate bit; every other one gets
// CLIP_PASS_BASE_FILTER.
void maskTumorNormalReads(const std::vector<ReadSegment>& segments, size_t haplotypes, int32_t normalSampleId,
                          int32_t minMapQual, std::vector<uint32_t>& clipstatus, double* likelihoods);

// The best and second-best columns of a row of n values, scanned from
// column 0: a column replaces the best when it exceeds it by more than
// `tolerance` (the former best becomes the second), else the second
// likewise; NaN never wins a comparison. -1 when there is none.
struct AlleleCall {
    int32_t best = -1;
    int32_t second = -1;
};
AlleleCall callAllele(const double* row, size_t n, double tolerance);

// The tolerances of the site steps' allele calls.
constexpr double SITE_CALL_TOLERANCE = 1e-6;
constexpr double OVERLAP_CALL_TOLERANCE = 2e-6;
// Best minus second above this makes a read informative.
constexpr double INFORMATIVE_LEAD = 0.2;

// Score of allele counts with total `total`: how far they are from a
// clean homozygous or heterozygous site (0 for one).
int32_t countScore(std::vector<int32_t> counts, int32_t total);

// The settings of the downsampling, named by their options.
struct DownsampleSettings {
    double tumor_contamination_frac = 0;
    double normal_contamination_frac = 0;
    int32_t contamination_downsample_mode = 1;
    // The allele call's tolerance for a read's best and second allele.
    double callTolerance = SITE_CALL_TOLERANCE;
};

// Downsampling of one side (the tumor reads, else every other read) among
// the reads holding every bit of `mask`: CLIP_ALLELE_PASS on the survivors.
void contaminationDownsample(const SiteReads& reads, const SiteAlleles& state, uint32_t mask, bool tumorSide,
                             double fraction, int32_t mode, double tolerance = SITE_CALL_TOLERANCE);
// The normal side, then the tumor side (a side without a fraction keeps
// every site read), then the debug list of the removed reads.
void downsampleSiteReads(const SiteReads& reads, const SiteAlleles& state, const DownsampleSettings& settings);

// Of two mates that both span `site` and survived the downsampling, at most
// one keeps CLIP_ALLELE_PASS_OVERLAP. The mate links are restored after.
void call_region_removeOverlap(uint32_t site, const SiteReads& reads, const SiteAlleles& state);
