// RAvozazoziri2's site read preparation over the tumor-normal site steps
// (algo/onco/tnregion): which segments the pair HMM scores
// (maskSomaticReads), the site alleles of its site map (empty haplotype
// ALTs from the span markers, the given flag of each ALT, the read or
// fragment likelihoods per allele), and the annotation context of a
// written record (annotateSomaticSite). One engine worker thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "algo/onco/tnregion/TumorNormalSites.h"
#include "algo/vcall/annotator/AnnotationContext.h"

// Mapping qualities that give no evidence to the annotators.
inline constexpr uint8_t MAPQ_UNKNOWN = 255;

struct CandidateAllele;

// Segments longer than 9 bases get CLIP_PASS_BASE_FILTER; every other one
// is left out (NaN in the first cell of its row of `haplotypes` cells).
void maskSomaticReads(const std::vector<ReadSegment>& segments, size_t haplotypes, std::vector<uint32_t>& clipstatus,
                      double* likelihoods);

// A fragment's span on the reference, [start, end).
struct FragmentSpan {
    int32_t start = 0;
    int32_t end = 0;
};

// What the site genotyping hands to buildSomaticSiteAlleles besides the
// region's reads: the site's given alleles and, with independent mates
// off, per segment its fragment's haplotype row (null for none) and span.
struct SomaticSiteInputs {
    const std::vector<CandidateAllele>* given = nullptr;
    bool independentMates = false;
    const std::vector<const double*>* fragmentRows = nullptr;
    const std::vector<FragmentSpan>* fragmentSpans = nullptr;
};

// The caller's own site state beside SiteAlleles: per ALT whether it
// matches a given allele, and the per-allele likelihoods of the fragments
// (resized only with independent mates off).
struct SomaticSiteState {
    std::vector<int32_t> siteAltGiven;
    std::vector<double> fragmentLikelihoods;
};

// The site state of position `site` from its events, as buildSiteAlleles
// with the caller's rules: REF from the events with an ALT; empty
// haplotype ALTs (span markers) take part; rewritten events get the site's
// REF length; a new ALT is always added, flagged when a given allele
// matches it; no alleles (false) for no ALT or one empty ALT. The spanning
// bit and the likelihood rows follow `inputs.independentMates`. A row whose
// column 0 alone is set to NaN keeps its older cells. True when some read's
// row was filled.
bool buildSomaticSiteAlleles(uint32_t site, std::vector<SiteEvent>& events, const SiteReads& reads,
                             const SomaticSiteInputs& inputs, SiteAlleles& state, SomaticSiteState& somatic);

// The annotation context of a RAvozazoziri2 record: the base fields and,
// per segment, its allele at the site and the site's offset in its read.
struct SomaticAnnotationContext : AnnotationContext {
    ~SomaticAnnotationContext() override;

    int32_t normalSampleIndex = -1;
    int32_t tumorSampleIndex = -1;
    const std::vector<int32_t>* readAlleles = nullptr;   // per segment, -1 when not informative
    const std::vector<int32_t>* alleleCounts = nullptr;  // per allele column
    const std::vector<int32_t>* readOffsets = nullptr;   // per segment, negated in a deletion, -9999 for none
};

// No offset of the site in a read.
constexpr int32_t NO_READ_OFFSET = -9999;

// The per-read evidence of annotateSomaticSite over `segments` and their
// `likelihoods` rows (siteAlts.size() + 1 columns): the informative reads'
// alleles and counts, and their offsets of `site`. A read takes part when
// its REF cell is a number and its mapping quality is neither 0 nor 255;
// ALTs of length 0 are skipped; informative: the best leads the second by
// more than 0.2 and, for an ALT, REF too (ties keep the earlier column).
// The engine's annotateSomaticSite runs the annotators with them.
struct SomaticReadEvidence {
    std::vector<int32_t> readAlleles, alleleCounts, readOffsets;
};
SomaticReadEvidence somaticReadEvidence(uint32_t site, const std::vector<ReadSegment>& segments,
                                        const std::vector<Allele>& siteAlts, const double* likelihoods);
