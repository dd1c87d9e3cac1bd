// The site state of the tumor-normal engines: the haplotype events of a
// region by reference position (SiteEvent, SiteEventMap), the per-segment
// status bits every step selects reads by, the text buffer the site
// alleles are written into, and buildSiteAlleles, which turns the events
// at one position into the site's REF and ALT alleles, marks the reads
// that span the site and takes each read's likelihood of every allele
// from its haplotype likelihoods. One engine worker thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "algo/vcall/core/Allele.h"
#include "algo/vcall/core/DebugOutput.h"

class Haplotype;
class Read;
struct ReadSegment;

// Throws RuntimeError with `condition` when it does not hold: an invariant
// of the region data that every build checks.
void requireInvariant(bool holds, const char* condition);

// Status word of a read segment (clipstatus).
constexpr uint32_t CLIP_PASS_BASE_FILTER = 0x1;       // scored by the pair HMM
constexpr uint32_t CLIP_PASS_HAPLOTYPE_FILTER = 0x2;  // some haplotype explains it
constexpr uint32_t CLIP_ALLELE = 0x4;                 // spans the current site
constexpr uint32_t CLIP_ALLELE_PASS = 0x8;            // survived contamination downsampling
constexpr uint32_t CLIP_ALLELE_PASS_OVERLAP_LOWMQ = 0x10;
constexpr uint32_t CLIP_ALLELE_PASS_OVERLAP = 0x40;  // not the dropped mate of an overlapping pair
constexpr uint32_t CLIP_ANNOTATE = 0x80;
constexpr uint32_t CLIP_SITE_READ = CLIP_PASS_BASE_FILTER | CLIP_PASS_HAPLOTYPE_FILTER | CLIP_ALLELE;

// One haplotype's event at a reference position; hapIndex -1 is a given
// allele (refBases set by buildSiteAlleles).
struct SiteEvent {
    static constexpr uint32_t NOT_MISMATCH = 0x80000000u;  // insertion, deletion or soft clip

    int32_t hapIndex = -1;
    const char* refBases = nullptr;
    int32_t refLength = 0;
    const char* altBases = nullptr;
    int32_t altLength = 0;
    uint32_t flags = 0;
};
using SiteEventMap = std::map<uint32_t, std::vector<SiteEvent>>;

// The events of every haplotype against `refHaplotype` (mismatches one by
// one) appended to `siteEvents`, and each haplotype's HaplotypeSeq (bases,
// length, reference flag as the tag) to `haplotypeSeqs`, in index order.
// Events with a base other than A, C, G, T are dropped; events of one
// haplotype at one start merge into the first (the larger length of each
// side); with `givenOnly` only positions already in the map take events.
void collectHaplotypeEvents(const Haplotype& refHaplotype, const std::vector<const Haplotype*>& haplotypes,
                            SiteEventMap& siteEvents, std::vector<Allele>& haplotypeSeqs, bool givenOnly);

// How collectHaplotypeEvents builds the map. maxMnpDistance (negative as 0)
// merges mismatches into multi-base events. With spanMarkers, once an event
// of a haplotype is settled (its next kept event starts elsewhere, or it is
// the last), a marker (the haplotype, refLength 1, altLength 0, flags 0, no
// bases) goes to each position after its start that its entry (R, A after
// widening) spans: start + A .. start + R - 1 when R > A, start + 1 ..
// start + R - 1 for a mismatch event with R >= 2; none at start + R - 1
// when the haplotype has an insertion starting there.
struct SiteMapOptions {
    bool givenOnly = false;
    int32_t maxMnpDistance = 0;
    bool spanMarkers = false;
};
void collectHaplotypeEvents(const Haplotype& refHaplotype, const std::vector<const Haplotype*>& haplotypes,
                            SiteEventMap& siteEvents, std::vector<Allele>& haplotypeSeqs,
                            const SiteMapOptions& options);

// Bytes of allele text buildSiteAlleles writes for the positions of
// `siteEvents` in [start, end).
size_t paddedAlleleBufferSize(uint32_t start, uint32_t end, const SiteEventMap& siteEvents);

// An allele's text and its likelihood column.
struct AlleleDescriptor {
    std::string text;
    int32_t column = 0;
};

// The region data the site steps read: the (realigned) segments with their
// status words and mate indexes, the segment x haplotype likelihoods, the
// samples and the debug output.
struct SiteReads {
    const std::vector<ReadSegment>* segments = nullptr;
    std::vector<uint32_t>* clipstatus = nullptr;
    std::vector<int32_t>* mates = nullptr;
    const double* hapLikelihoods = nullptr;
    size_t haplotypes = 0;
    int32_t tumorSampleId = -1;
    int32_t normalSampleId = -1;
    // The region's reference bases from referenceStart on (given alleles
    // take their REF from there).
    const char* reference = nullptr;
    uint32_t referenceStart = 0;
    uint32_t referenceLength = 0;
    bool givenCache = false;
    DebugOutput debugOutput;           // the region's; SITE_STEPS: the site steps' debug lines
    const char* tumorSampleName = "";  // named by the downsampling's debug lines
    const char* normalSampleName = "";

    bool debug() const { return debugOutput.has(DebugOutput::SITE_STEPS); }
    // Writes one group of debug lines to standard error under the mutex.
    void writeDebug(const std::string& text) const;
    bool isTumor(const Read& read) const;
    // 'N' for a read of the normal sample, else 'T'.
    char sampleLetter(const Read& read) const;
};

// The annotators' debug switches of one engine kind: process-wide, only
// ever turned on; workers set them while others read them.
struct AnnotatorDebugSwitches {
    std::atomic<bool> baseQualSumPerAllele{false};
    std::atomic<bool> depthPerAllele{false};
    std::atomic<bool> positionInRead{false};
};

// The site state an engine keeps and rebuilds at every site.
struct SiteAlleles {
    // Sizes the text buffer for a region and puts the write position at its start.
    void startRegion(size_t textBytes);

    Allele siteRef;
    int32_t maxRefLength = 0;
    std::vector<Allele> siteAlts;  // tag: reference bases appended to the event's ALT bases
    std::vector<const SiteEvent*> siteAltEvents;
    std::vector<double> readLikelihoods;  // segments x alleles, REF first
    std::vector<AlleleDescriptor> descriptors;
    std::vector<std::vector<int32_t>> alleleHaplotypes;
    std::vector<uint8_t> hapMarks;
    std::vector<char> text;
    size_t textPosition = 0;
    AnnotatorDebugSwitches* annotatorDebug = nullptr;  // turned on by a debug site
};

// The site state of position `site` from its events (rewritten in place:
// padded ALT texts, extra bases in `flags`), the spanning bit on every
// read (other bits but 0x1 and 0x2 cleared) and the read likelihoods per
// allele. True when some read spans the site. Throws RuntimeError when the
// text buffer is too small for the site.
bool buildSiteAlleles(uint32_t site, std::vector<SiteEvent>& events, const SiteReads& reads, SiteAlleles& state);

// The steps of buildSiteAlleles that the engines' own versions share.
// The start of a site: given alleles (hapIndex < 0) take the reference at
// the site (RuntimeError when their REF leaves the region's reference);
// siteRef and maxRefLength from the first event of the longest REF (with
// `altsOnly` among the events with an ALT); the lists emptied, the marks
// cleared.
void startSiteAlleles(uint32_t site, std::vector<SiteEvent>& events, const SiteReads& reads, bool altsOnly,
                      SiteAlleles& state);
// The padded ALT text of `e` written at the state's text position: the
// anchor (the first REF base for an event with flags, else the first ALT
// base), ALT bases 1 .., then maxRef - refLength reference bases after the
// event's REF span; e's altBases and altLength follow it and its flags
// become the appended count. Throws RuntimeError when the buffer is too
// small.
void rewriteSiteAlt(uint32_t site, SiteEvent& e, int32_t maxRef, SiteAlleles& state);
// The index of the ALT with these bases in siteAlts, else siteAlts.size().
size_t findSiteAlt(const SiteAlleles& state, const char* bases, int32_t length);
// Every unmarked haplotype carries REF (alleleHaplotypes[0]); marks cleared.
void settleReferenceHaplotypes(SiteAlleles& state, size_t haplotypes);
// REF, then the ALTs sorted by text, each with its column.
void buildAlleleDescriptors(SiteAlleles& state);
// The segment's read, extended by its clipped ends, overlaps
// [site - 2, site + maxRef + 2) (unsigned arithmetic).
bool spansSite(const ReadSegment& seg, uint32_t site, int32_t maxRef);
// out[a]: the largest cell of `hapRow` over the haplotypes of allele a (NaN
// ignored), minus infinity for none.
void alleleLikelihoodRow(const double* hapRow, const std::vector<std::vector<int32_t>>& alleleHaplotypes, double* out);

// Text of the debug read line "R<i> <name>\t<ref start + 1>\t<length>\t<CIGAR>",
// with "\t<sample letter>" when `withSample`, and a line end.
std::string siteReadLine(const SiteReads& reads, size_t i, bool withSample);
