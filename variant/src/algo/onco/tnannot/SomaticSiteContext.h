// The annotation context of a tumor-normal site record and the steps of the
// site genotyping around it: annotateSite runs the engine's annotators over
// one record with an AnnotationContextVOvide (which sample is tumor and
// which normal, the site's REF and ALT events, the reads to use) and hands
// back the side values the caller's filters read; germlineAtRisk and
// setDbsnpId are the known-site lookups of a site. One engine worker
// thread; the annotators are shared read-only by all engines.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algo/onco/tnregion/TumorNormalSites.h"
#include "algo/vcall/annotator/AnnotationContext.h"
#include "algo/vcall/core/DebugOutput.h"
#include "readdata/vcf/VCFCache.h"

class Annotator;
class VCFRecord;

// What the somatic annotators write back for the caller's own filters.
struct SiteSideValues {
    int32_t normalAltBaseQualSum = 0;
    int32_t normalAltDepth = 0;
    double medianLeftOffset = -1, medianRightOffset = -1;  // -1: no data
    double madLeftOffset = -1, madRightOffset = -1;
    int32_t repeatUnitLength = 0;
    std::string repeatUnit;
    int32_t refRepeatCount = 0, altRepeatCount = 0;
};

// The context of one record. The side values are written by the
// annotators through the const context they are given.
struct AnnotationContextVOvide : AnnotationContext {
    ~AnnotationContextVOvide() override;

    int32_t normalSampleIndex = -1;
    int32_t tumorSampleIndex = -1;
    const Allele* siteRef = nullptr;
    const std::vector<const SiteEvent*>* siteAltEvents = nullptr;
    const std::vector<uint32_t>* clipstatus = nullptr;
    uint32_t readMask = CLIP_ANNOTATE;  // a read takes part when its status holds every bit
    int32_t altIndex = 0;               // the record's ALT in siteAlts (column altIndex + 1)
    mutable SiteSideValues side;
    // The caller family's debug switches (null: off) and the mutex of the
    // debug lines.
    const AnnotatorDebugSwitches* debug = nullptr;
    std::mutex* debugMutex = nullptr;
};

// The engine's part of annotateSite: its annotators, samples, reference
// window and samples' indexes.
struct SiteAnnotationEngine {
    const std::vector<std::unique_ptr<Annotator>>* annotators = nullptr;
    const std::vector<std::string>* samples = nullptr;
    const std::vector<int32_t>* sampleSource = nullptr;
    const std::vector<int32_t>* sampleColumn = nullptr;
    uint32_t refStart = 0, refEnd = 0;
    const char* refBases = nullptr;
    const VCFHeader* header = nullptr;
    const DriverContext* driverContext = nullptr;
    int32_t tumorSampleIndex = -1;
    int32_t normalSampleIndex = -1;
    const AnnotatorDebugSwitches* debug = nullptr;
    std::mutex* debugMutex = nullptr;
};

// The alleles of a record for site event `event` with `padding` leading
// bases (0: none): the event's own, or REF of maxRefLength - padding bases
// from `windowBase` (the window's bases at the site; null when the window
// does not cover it: the event's REF bases) and ALT without the padding.
// Returns the record's REF.
Allele setRecordAlleles(const SiteEvent& event, int32_t padding, int32_t maxRefLength, const char* windowBase,
                        VCFRecord& record);

// CLIP_ANNOTATE on the reads annotateSite takes for a record over
// [from, to): each CLIP_ALLELE segment whose read overlaps it, but those the
// haplotype filter dropped after the base filter passed them. Other bits
// stay.
void markAnnotationReads(const std::vector<ReadSegment>& segments, std::vector<uint32_t>& clipstatus, uint32_t from,
                         uint32_t to);

// Annotates `record` for ALT `altIndex` of the site state: rows of the
// segments without CLIP_ANNOTATE lose their likelihoods (column 0 NaN),
// every other ALT of state.siteAlts gets length 0 (neither is undone), then
// every annotator runs in the engine's order. Returns the side values.
SiteSideValues annotateSite(const SiteAnnotationEngine& engine, uint32_t site, const Allele& recordRef,
                            const std::vector<Read*>* reads, const std::vector<ReadSegment>& segments,
                            const std::vector<uint32_t>& clipstatus, int32_t altIndex, SiteAlleles& state,
                            VCFRecord& record);

// The engine's known-site readers for the lookups, and the reused query list.
struct KnownSiteReaders {
    VCFCache* dbsnp = nullptr;
    const std::vector<std::unique_ptr<VCFCache>>* cosmic = nullptr;
    std::vector<VCFCache::Event*>* scratch = nullptr;
};

// True when a dbSNP record starts at `site` and no COSMIC record does
// (start positions only). DebugOutput::SITE_STEPS writes the three answers.
bool germlineAtRisk(const KnownSiteReaders& known, uint32_t site, const DebugOutput& debug);
// When a dbSNP record at `site` has REF equal to `refAllele` and an ALT
// equal to `altAllele` (symbolic alleles compared by their code), its ID
// goes into the record with INFO DB.
void setDbsnpId(const KnownSiteReaders& known, uint32_t site, VCFRecord& record, const Allele& refAllele,
                const Allele& altAllele);
