/*
 * Fills in REF and ALT of a tumor-normal VCF record, picks the reads that count for it, runs the
 * annotators over it and looks its site up in dbSNP and COSMIC. markAnnotationReads has to run
 * before annotateSite: the bit it sets in clipstatus decides which likelihood rows survive and is
 * also the read mask the annotators receive. annotateSite alters the SiteAlleles it is given, so
 * another record of the same site needs that state rebuilt first. The known-site lookups reuse one
 * query list when KnownSiteReaders::scratch is set, so its entries last only until the next
 * lookup.
 */
#include "algo/onco/tnannot/SomaticSiteContext.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "algo/vcall/annotator/Annotator.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"
#include "readdata/vcf/VCFRecord.h"

AnnotationContextVOvide::~AnnotationContextVOvide() = default;

// ALT is appended, so a second call on the same record adds a second ALT. The returned Allele
// points into the window's or the event's bases, which must outlive it. With maxRefLength 5 and
// padding 1, REF is the 4 bases from windowBase.
Allele setRecordAlleles(const SiteEvent& event, int32_t padding, int32_t maxRefLength, const char* windowBase,
                        VCFRecord& record) {
    Allele recordRef{event.refBases, event.refLength, 0};
    if (padding != 0) {
        recordRef = {windowBase ? windowBase : event.refBases, maxRefLength - padding, 0};
        record.alts.push_back({event.altBases, uint32_t(event.altLength - padding)});
    } else {
        record.alts.push_back({event.altBases, uint32_t(event.altLength)});
    }
    record.ref = {recordRef.seq, uint32_t(recordRef.len)};
    return recordRef;
}

void markAnnotationReads(const std::vector<ReadSegment>& segments, std::vector<uint32_t>& clipstatus, uint32_t from,
                         uint32_t to) {
    for (size_t i = 0; i < segments.size(); ++i) {
        const uint32_t w = clipstatus[i];
        if (!(w & CLIP_ALLELE)) continue;
        // Only a base-filter pass without a haplotype-filter pass excludes a segment; one with
        // neither bit still counts.
        if ((w & CLIP_PASS_BASE_FILTER) && !(w & CLIP_PASS_HAPLOTYPE_FILTER)) continue;
        const Read& read = *segments[i].read;
        // Half-open overlap: for [100, 101) a read ending at 100 is out and one starting at 100 is
        // in. The bit is only set here, so marks from an earlier record stay until the caller
        // clears them.
        if (read.start < to && read.end > from) clipstatus[i] |= CLIP_ANNOTATE;
    }
}

SiteSideValues annotateSite(const SiteAnnotationEngine& engine, uint32_t site, const Allele& recordRef,
                            const std::vector<Read*>* reads, const std::vector<ReadSegment>& segments,
                            const std::vector<uint32_t>& clipstatus, int32_t altIndex, SiteAlleles& state,
                            VCFRecord& record) {
    // 1-2. Only this record's reads and ALT.
    const size_t nAllele = state.siteAlts.size() + 1;
    // Likelihoods are stored row by row, one row per segment with REF in column 0. With two ALTs a
    // row has 3 values, so segment 3 starts at index 9. The size test skips rows the matrix does
    // not fully hold.
    for (size_t i = 0; i < segments.size() && i < clipstatus.size(); ++i)
        if (!(clipstatus[i] & CLIP_ANNOTATE) && (i + 1) * nAllele <= state.readLikelihoods.size())
            state.readLikelihoods[i * nAllele] = std::numeric_limits<double>::quiet_NaN();
    // The other ALTs are emptied, not erased, so altIndex and the likelihood columns still line
    // up.
    for (size_t k = 0; k < state.siteAlts.size(); ++k)
        if (int32_t(k) != altIndex) state.siteAlts[k].len = 0;

    // 3. The context.
    std::vector<SampleLikelihoods> genotypes(2);
    AnnotationContextVOvide context;
    context.pos = int32_t(site);
    context.ref = &recordRef;
    context.alleles = &state.siteAlts;
    context.qual = 0;
    context.sampleLikelihoods = &genotypes;
    context.pileup = reads;
    context.reads = &segments;
    context.likelihoods = state.readLikelihoods.data();
    context.refStart = engine.refStart;
    context.refEnd = engine.refEnd;
    context.refBases = engine.refBases;
    context.samples = engine.samples;
    context.sampleSource = engine.sampleSource;
    context.sampleColumn = engine.sampleColumn;
    // Computed after the other ALTs were emptied, so it sees them with length 0.
    context.variantBits = AnnotationContext::variantBitsOf(recordRef, state.siteAlts);
    context.header = engine.header;
    context.driverContext = engine.driverContext;
    context.normalSampleIndex = engine.normalSampleIndex;
    context.tumorSampleIndex = engine.tumorSampleIndex;
    context.siteRef = &state.siteRef;
    context.siteAltEvents = &state.siteAltEvents;
    context.clipstatus = &clipstatus;
    context.readMask = CLIP_ANNOTATE;
    context.altIndex = altIndex;
    context.debug = engine.debug;
    context.debugMutex = engine.debugMutex;

    // 4-5. The annotators, then the side values.
    if (engine.annotators)
        for (const auto& annotator : *engine.annotators) annotator->annotate(record, context);
    // Only the side values are copied out; the context and the genotype list it points to end with
    // this call.
    return context.side;
}

namespace {

// A dbSNP allele as compared: a symbolic allele (more than 2 characters in
// angle brackets) becomes its one-byte code.
std::string comparableAllele(const char* text, size_t len) {
    if (len > 2 && text[0] == '<' && text[len - 1] == '>') return std::string(symbolicAlleleCode(text, len), 1);
    return std::string(text, len);
}

bool startsAt(VCFCache* cache, uint32_t site, std::vector<VCFCache::Event*>& list) {
    list.clear();
    cache->query(site, site + 1, list);
    // The query can also return records that began earlier and span the site, so the start is
    // compared too.
    for (const VCFCache::Event* e : list)
        if (e->pos == int32_t(site)) return true;
    return false;
}

}  // namespace

bool germlineAtRisk(const KnownSiteReaders& known, uint32_t site, const DebugOutput& debug) {
    std::vector<VCFCache::Event*> local;
    std::vector<VCFCache::Event*>& list = known.scratch ? *known.scratch : local;
    // Reduced to a bool before the COSMIC queries overwrite the shared list.
    const bool dbsnp = known.dbsnp && startsAt(known.dbsnp, site, list);
    bool cosmic = false;
    if (known.cosmic)
        for (const auto& cache : *known.cosmic)
            if (cache && startsAt(cache.get(), site, list)) {
                cosmic = true;
                break;
            }
    const bool atRisk = dbsnp && !cosmic;
    if (debug.has(DebugOutput::SITE_STEPS)) {
        char line[64];
        snprintf(line, sizeof line, "dbsnp %c cosmic %c germlineAtRisk %c\n", dbsnp ? 't' : 'f', cosmic ? 't' : 'f',
                 atRisk ? 't' : 'f');
        debug.write(line);
    }
    return atRisk;
}

void setDbsnpId(const KnownSiteReaders& known, uint32_t site, VCFRecord& record, const Allele& refAllele,
                const Allele& altAllele) {
    std::vector<VCFCache::Event*> local;
    std::vector<VCFCache::Event*>& list = known.scratch ? *known.scratch : local;
    list.clear();
    if (!known.dbsnp) return;
    known.dbsnp->query(site, site + 1, list);
    const std::string ref(refAllele.seq ? refAllele.seq : "", size_t(std::max(refAllele.len, 0)));
    const std::string alt(altAllele.seq ? altAllele.seq : "", size_t(std::max(altAllele.len, 0)));
    for (const VCFCache::Event* e : list) {
        // Relies on the list being in position order: the first later record ends the search,
        // while earlier ones that reach over the site are skipped.
        if (e->pos > int32_t(site)) break;
        if (e->pos < int32_t(site)) continue;
        if (comparableAllele(e->column(VcfEvent::REF), e->columnLength(VcfEvent::REF)) != ref) continue;
        const char* alts = e->column(VcfEvent::ALT);
        const size_t altsLength = e->columnLength(VcfEvent::ALT);
        size_t from = 0;
        // Walks the comma-separated ALTs. For "A,T" the pieces are [0, 1) and [2, 3); then from
        // becomes 4, past the length 3, and the loop ends. An empty ALT column is compared once as
        // an empty string. The first match wins.
        while (from <= altsLength) {
            const char* comma = static_cast<const char*>(memchr(alts + from, ',', altsLength - from));
            const size_t to = comma ? size_t(comma - alts) : altsLength;
            if (comparableAllele(alts + from, to - from) == alt) {
                record.id = e->column(VcfEvent::ID);
                record.setInfoFlag("DB", true);
                return;
            }
            from = to + 1;
        }
    }
}
