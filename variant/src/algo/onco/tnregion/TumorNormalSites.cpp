/*
 * Turns the events of each haplotype into the REF and ALT alleles of every site, and reduces
 * read-by-haplotype likelihoods to read-by-allele ones. The events go into a position-keyed map;
 * paddedAlleleBufferSize then measures the allele text, startRegion allocates it, and
 * buildSiteAlleles works on one site at a time, advancing textPosition. The measuring has to come
 * before the building, because a rewritten event has a new ALT length and flags, and building a
 * site twice would pad it twice. Alleles are raw pointers into haplotype bases, the reference or
 * the text buffer, so these must outlive the site state.
 */
#include "algo/onco/tnregion/TumorNormalSites.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "algo/assembler/haplotype/Haplotype.h"
#include "algo/vcall/annotator/ReadRules.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"

bool SiteReads::isTumor(const Read& read) const {
    return readSample(read) == tumorSampleId;
}

// Not the complement of isTumor: a read of neither sample prints as 'T' here, while isTumor is
// false for it.
char SiteReads::sampleLetter(const Read& read) const {
    return readSample(read) == normalSampleId ? 'N' : 'T';
}

void requireInvariant(bool holds, const char* condition) {
    if (!holds) throw RuntimeError(condition);
}

void SiteReads::writeDebug(const std::string& text) const {
    debugOutput.write(text);
}

std::string siteReadLine(const SiteReads& reads, size_t i, bool withSample) {
    const ReadSegment& seg = (*reads.segments)[i];
    const Read& read = *seg.read;
    std::string line;
    appendFormat(line, "R%d %s\t%u\t%d\t%s", int(i), read.name ? read.name : "*", seg.refStart + 1,
                 seg.readEnd - seg.readStart, readCigarToString(read).c_str());
    if (withSample) appendFormat(line, "\t%c", reads.sampleLetter(read));
    appendFormat(line, "\n");
    return line;
}

void collectHaplotypeEvents(const Haplotype& refHaplotype, const std::vector<const Haplotype*>& haplotypes,
                            SiteEventMap& siteEvents, std::vector<Allele>& haplotypeSeqs, bool givenOnly) {
    SiteMapOptions options;
    options.givenOnly = givenOnly;
    collectHaplotypeEvents(refHaplotype, haplotypes, siteEvents, haplotypeSeqs, options);
}

namespace {

// The markers of a settled entry at `start` of haplotype `h`.
void addSpanMarkers(SiteEventMap& siteEvents, uint32_t start, const SiteEvent& entry, int32_t h,
                    const std::vector<int32_t>& insertionStarts) {
    const int32_t R = entry.refLength, A = entry.altLength;
    // Only an entry that covers reference beyond its first base passes. R=1, A=4 (an insertion)
    // adds nothing; R=4, A=1 at 100 marks 101, 102 and 103; a mismatch of R=3, A=3 at 100 marks
    // 101 and 102.
    if (!((R >= 2 && entry.flags == 0) || R > A)) return;
    for (int32_t j = R <= A ? 1 : A; j <= R - 1; ++j) {
        const int32_t pos = int32_t(start) + j;
        // The haplotype's own insertion starts on this last base, so no marker is put beside it.
        if (j == R - 1 && std::find(insertionStarts.begin(), insertionStarts.end(), pos) != insertionStarts.end())
            continue;
        SiteEvent marker;
        marker.hapIndex = h;
        marker.refLength = 1;
        // Creates the position when the map lacks it, so a site may hold markers alone.
        siteEvents[uint32_t(pos)].push_back(marker);
    }
}

}  // namespace

void collectHaplotypeEvents(const Haplotype& refHaplotype, const std::vector<const Haplotype*>& haplotypes,
                            SiteEventMap& siteEvents, std::vector<Allele>& haplotypeSeqs,
                            const SiteMapOptions& options) {
    std::vector<HaplotypeEvent> events;
    std::vector<int32_t> insertionStarts;
    const int32_t ws = refHaplotype.loc.start, we = refHaplotype.loc.end;
    for (size_t h = 0; h < haplotypes.size(); ++h) {
        const Haplotype& hap = *haplotypes[h];
        events.clear();
        hap.getEvents(refHaplotype, events, std::max(options.maxMnpDistance, 0));
        insertionStarts.clear();
        for (const HaplotypeEvent& e : events)
            if (e.type == HaplotypeEvent::INSERTION) insertionStarts.push_back(e.loc.start);
        // Reset for every haplotype, so events merge only within one haplotype.
        int32_t lastStart = -1;
        // The entry last added for the haplotype, by position and index (a
        // later push into the same list may move it).
        std::vector<SiteEvent>* lastList = nullptr;
        // The list pointer itself stays valid while other positions are added, since std::map does
        // not move its elements.
        size_t lastIndex = 0;
        // Markers depend on the final lengths of an entry, so this runs only once no later event
        // can widen it. Without a kept event, lastList is null and nothing happens.
        const auto settle = [&]() {
            if (options.spanMarkers && lastList)
                addSpanMarkers(siteEvents, uint32_t(lastStart), (*lastList)[lastIndex], int32_t(h), insertionStarts);
        };
        for (const HaplotypeEvent& e : events) {
            const uint32_t pos = uint32_t(e.loc.start);
            // Tested with count() because operator[] would create the position and let it through.
            if (options.givenOnly && !siteEvents.count(pos)) continue;
            // An event outside the reference window has no bases to compare.
            if (e.loc.start < ws || e.loc.end > we || e.loc.end < e.loc.start) continue;
            const char* refBases = refHaplotype.bases + (e.loc.start - ws);
            const int32_t refLength = e.loc.end - e.loc.start;
            // A negative allele length counts as 0 here, and the sum is taken in size_t so that it
            // cannot overflow int32_t.
            if (e.alleleOffset < 0 || size_t(e.alleleOffset) + size_t(std::max(e.alleleLength, 0)) > hap.len) continue;
            const char* altBases = hap.bases + e.alleleOffset;
            if (!acgtOnly(refBases, size_t(refLength)) || !acgtOnly(altBases, size_t(std::max(e.alleleLength, 0))))
                continue;
            // Compares with the last kept event only, so events sharing a start must arrive next
            // to each other. Base pointers and flags stay those of the first: 1/1 followed by 1/3
            // (REF/ALT lengths) becomes 1/3, read from the first event's bases.
            if (lastList && lastStart == e.loc.start) {
                SiteEvent& last = (*lastList)[lastIndex];
                last.refLength = std::max(last.refLength, refLength);
                last.altLength = std::max(last.altLength, e.alleleLength);
                continue;
            }
            // Must precede the update of lastList, lastIndex and lastStart, which still name the
            // previous entry here.
            settle();
            std::vector<SiteEvent>& list = siteEvents[pos];
            SiteEvent ev;
            ev.hapIndex = int32_t(h);
            ev.refBases = refBases;
            ev.refLength = refLength;
            ev.altBases = altBases;
            ev.altLength = e.alleleLength;
            // A nonzero flag forces a rewrite in buildSiteAlleles even without padding, and makes
            // the anchor come from the reference.
            ev.flags = e.type == HaplotypeEvent::SUBSTITUTION ? 0 : SiteEvent::NOT_MISMATCH;
            list.push_back(ev);
            lastList = &list;
            lastIndex = list.size() - 1;
            lastStart = e.loc.start;
        }
        settle();
        // Added even for a haplotype without events, so the sequences keep the order of the
        // haplotype indexes.
        haplotypeSeqs.push_back({hap.bases, int32_t(hap.len), hap.isRef ? 1 : 0});
    }
}

// The condition and the size per event mirror buildSiteAlleles and rewriteSiteAlt, so change them
// together, or the buffer check throws. Example: a flagged deletion 4/1 and a mismatch 1/1 at one
// site give m = 4, hence 4+1-4 = 1 byte and 4+1-1 = 4 bytes, 5 in total.
size_t paddedAlleleBufferSize(uint32_t start, uint32_t end, const SiteEventMap& siteEvents) {
    size_t total = 0;
    for (auto it = siteEvents.lower_bound(start); it != siteEvents.end() && it->first < end; ++it) {
        int32_t m = 0;
        for (const SiteEvent& e : it->second) m = std::max(m, e.refLength);
        for (const SiteEvent& e : it->second)
            if (e.altLength != 0 && (e.refLength < m || e.flags != 0)) total += size_t(m + e.altLength - e.refLength);
    }
    return total;
}

// The assignment may reallocate the text, so ALT pointers of the previous region must no longer be
// used.
void SiteAlleles::startRegion(size_t textBytes) {
    text.assign(textBytes, 0);
    textPosition = 0;
}

// Padding brings all ALTs of a site to the same REF span, so that they compare as text. With REF
// ACGT, a mismatch A to G has d = 3 and becomes GCGT. Needs altLength of at least 1, since the
// anchor is always written, and maxRef readable bases from refBases on.
void rewriteSiteAlt(uint32_t site, SiteEvent& e, int32_t maxRef, SiteAlleles& state) {
    const int32_t d = maxRef - e.refLength;
    const size_t need = size_t(e.altLength + d);
    if (state.textPosition + need > state.text.size())
        throw RuntimeError(
            errorMessage("allele text buffer of %zu bytes too small at %u", state.text.size(), site + 1));
    char* out = state.text.data() + state.textPosition;
    out[0] = e.flags != 0 ? e.refBases[0] : e.altBases[0];
    if (e.altLength > 1) memcpy(out + 1, e.altBases + 1, size_t(e.altLength - 1));
    if (d > 0) memcpy(out + e.altLength, e.refBases + e.refLength, size_t(d));
    e.altBases = out;
    e.altLength += d;
    // Replaces the event kind, so the anchor has to be chosen before this. The count later becomes
    // the tag of the ALT.
    e.flags = uint32_t(d);
    state.textPosition += need;
}

size_t findSiteAlt(const SiteAlleles& state, const char* bases, int32_t length) {
    size_t k = 0;
    // Length 0 is settled before memcmp, so no base pointer is read for it.
    while (k < state.siteAlts.size() && !(state.siteAlts[k].len == length &&
                                          (length == 0 || memcmp(state.siteAlts[k].seq, bases, size_t(length)) == 0)))
        ++k;
    return k;
}

// Call it after all events of the site have set their marks; alleleHaplotypes must already hold
// the REF list.
void settleReferenceHaplotypes(SiteAlleles& state, size_t haplotypes) {
    for (size_t h = 0; h < haplotypes; ++h) {
        if (state.hapMarks[h])
            state.hapMarks[h] = 0;
        else
            state.alleleHaplotypes[0].push_back(int32_t(h));
    }
}

void buildAlleleDescriptors(SiteAlleles& state) {
    state.descriptors.push_back(
        {std::string(state.siteRef.seq ? state.siteRef.seq : "", size_t(state.siteRef.len)), 0});
    for (size_t k = 0; k < state.siteAlts.size(); ++k)
        state.descriptors.push_back(
            {std::string(state.siteAlts[k].seq, size_t(state.siteAlts[k].len)), int32_t(k + 1)});
    // REF stays in front. Sorting moves only the descriptors: ALTs found as T, then G are listed
    // as G (column 2), T (column 1), while the likelihood columns keep the order of discovery.
    std::sort(state.descriptors.begin() + 1, state.descriptors.end(),
              [](const AlleleDescriptor& a, const AlleleDescriptor& b) { return a.text < b.text; });
}

// Clip lengths are added to the site's side instead of subtracted from refStart, which could wrap
// near the contig start. For site 100, maxRef 1 and readStart 5, left is 108: refStart 107 passes,
// 108 does not. For length 100 and readEnd 90, refEnd 89 gives right = 101 and passes, 88 does
// not.
bool spansSite(const ReadSegment& seg, uint32_t site, int32_t maxRef) {
    const uint32_t left = uint32_t(maxRef) + site + 2u + uint32_t(seg.readStart);
    const uint32_t right = uint32_t(seg.read->length) + seg.refEnd + 2u - uint32_t(seg.readEnd);
    return left > seg.refStart && right > site;
}

// For the row -5, -3, -9 with REF on haplotype 0 and the ALT on 1 and 2, the result is -5, -3.
void alleleLikelihoodRow(const double* hapRow, const std::vector<std::vector<int32_t>>& alleleHaplotypes, double* out) {
    for (size_t a = 0; a < alleleHaplotypes.size(); ++a) {
        double best = -std::numeric_limits<double>::infinity();
        for (int32_t h : alleleHaplotypes[a])
            if (!std::isnan(hapRow[h]) && hapRow[h] > best) best = hapRow[h];
        out[a] = best;
    }
}

void startSiteAlleles(uint32_t site, std::vector<SiteEvent>& events, const SiteReads& reads, bool altsOnly,
                      SiteAlleles& state) {
    // Given alleles take the reference at the site first, so a given REF
    // may be the site's.
    for (SiteEvent& e : events) {
        if (e.hapIndex >= 0) continue;
        // The whole REF must lie in the window: later steps copy past its
        // start.
        if (site < reads.referenceStart || site - reads.referenceStart >= reads.referenceLength ||
            uint64_t(site - reads.referenceStart) + uint64_t(std::max(e.refLength, 0)) > reads.referenceLength)
            throw RuntimeError(errorMessage("given allele at %u outside the region's reference", site + 1));
        e.refBases = reads.reference + (site - reads.referenceStart);
    }
    int32_t maxRef = 0;
    state.siteRef = Allele();
    for (const SiteEvent& e : events) {
        // A span marker has no bases, so if it comes first, the next eligible event replaces it
        // even at equal length. Among events with bases only a longer REF wins, which keeps the
        // first of equals.
        if ((altsOnly && e.altLength <= 0) || (state.siteRef.seq && e.refLength <= maxRef)) continue;
        state.siteRef = {e.refBases, e.refLength, 0};
        maxRef = std::max(maxRef, e.refLength);
    }
    state.maxRefLength = maxRef;
    state.siteAlts.clear();
    state.siteAltEvents.clear();
    state.descriptors.clear();
    state.alleleHaplotypes.assign(1, {});
    state.hapMarks.assign(reads.haplotypes, 0);
}

bool buildSiteAlleles(uint32_t site, std::vector<SiteEvent>& events, const SiteReads& reads, SiteAlleles& state) {
    const size_t H = reads.haplotypes;
    const std::vector<ReadSegment>& segments = *reads.segments;
    std::vector<uint32_t>& status = *reads.clipstatus;
    startSiteAlleles(site, events, reads, false, state);
    const int32_t maxRef = state.maxRefLength;

    for (SiteEvent& e : events) {
        // Span markers end here: they add no ALT and set no mark, so by themselves they leave
        // their haplotype under REF.
        if (e.altLength == 0) continue;
        if (e.hapIndex >= 0 && size_t(e.hapIndex) < H) state.hapMarks[size_t(e.hapIndex)] = 1;
        if (e.refLength < maxRef || e.flags != 0) rewriteSiteAlt(site, e, maxRef, state);
        // Searched after the rewrite, so the same change found in several haplotypes falls on one
        // padded text.
        const size_t k = findSiteAlt(state, e.altBases, e.altLength);
        if (k < state.siteAlts.size()) {
            if (e.hapIndex >= 0) state.alleleHaplotypes[k + 1].push_back(e.hapIndex);
            continue;
        }
        // With givenCache a haplotype event cannot add an ALT, so given alleles must come before
        // the haplotype events in the list. The haplotype is already marked and thus does not fall
        // back to REF either.
        if (reads.givenCache && e.hapIndex >= 0) continue;
        state.siteAlts.push_back({e.altBases, e.altLength, int32_t(e.flags)});
        // Points into `events`, which must not grow or move while siteAltEvents is in use.
        state.siteAltEvents.push_back(&e);
        state.alleleHaplotypes.push_back(e.hapIndex >= 0 ? std::vector<int32_t>{e.hapIndex} : std::vector<int32_t>{});
    }
    settleReferenceHaplotypes(state, H);
    buildAlleleDescriptors(state);

    if (reads.debug()) {
        if (state.annotatorDebug) {
            state.annotatorDebug->baseQualSumPerAllele.store(true, std::memory_order_relaxed);
            state.annotatorDebug->depthPerAllele.store(true, std::memory_order_relaxed);
            state.annotatorDebug->positionInRead.store(true, std::memory_order_relaxed);
        }
        std::string out;
        appendFormat(out, "Events at loc %d\n[%s*", int(site + 1), state.descriptors[0].text.c_str());
        for (const Allele& a : state.siteAlts) appendFormat(out, ", %.*s", int(a.len), a.seq);
        appendFormat(out, "]\n");
        for (const std::vector<int32_t>& list : state.alleleHaplotypes) {
            for (size_t i = 0; i < list.size(); ++i) appendFormat(out, i == 0 ? "%d" : " %d", list[i]);
            appendFormat(out, "\n");
        }
        reads.writeDebug(out);
    }

    bool spanned = false;
    for (size_t i = 0; i < segments.size(); ++i) {
        uint32_t& word = status[i];
        // Drops the bits left from the previous site, including the downsampling and overlap
        // results.
        word &= CLIP_PASS_BASE_FILTER | CLIP_PASS_HAPLOTYPE_FILTER;
        if (spansSite(segments[i], site, maxRef)) {
            word |= CLIP_ALLELE;
            spanned = true;
        }
    }

    const size_t nAllele = state.alleleHaplotypes.size();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN stays in the rows of reads that are not scored, whereas minus infinity marks an allele
    // that no haplotype carries.
    state.readLikelihoods.assign(segments.size() * nAllele, nan);
    for (size_t r = 0; r < segments.size(); ++r) {
        const double* row = reads.hapLikelihoods + r * H;
        // NaN in the first cell is how maskTumorNormalReads leaves a segment out. H is tested
        // first because the row has no cell when it is 0.
        if ((status[r] & CLIP_SITE_READ) != CLIP_SITE_READ || H == 0 || std::isnan(row[0])) continue;
        alleleLikelihoodRow(row, state.alleleHaplotypes, &state.readLikelihoods[r * nAllele]);
    }

    if (reads.debug()) {
        std::string out;
        appendFormat(out, "org read likelihoods per allele\n");
        // Tumor reads are listed first, then all others.
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t r = 0; r < segments.size(); ++r) {
                if ((status[r] & CLIP_SITE_READ) != CLIP_SITE_READ) continue;
                if (reads.isTumor(*segments[r].read) != (pass == 0)) continue;
                out += siteReadLine(reads, r, true);
                for (size_t a = 0; a < nAllele; ++a) appendFormat(out, "\t%f", state.readLikelihoods[r * nAllele + a]);
                appendFormat(out, "\n");
            }
        }
        reads.writeDebug(out);
    }
    return spanned;
}
