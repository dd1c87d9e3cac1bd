/*
 * Narrows an active region to the events that touch it and cuts the haplotypes to fit. Both entry
 * points gather the events first and leave their outputs untouched when there are none; they
 * differ in the padding, which is one value for the region or one value per event. Both pass the
 * extended region to finishTrim, where refineRegion may shift its edges before trimCigar does the
 * cutting. Positions are contig coordinates until trimCigar turns them into offsets from a
 * haplotype's loc.start. Events point back into their haplotypes, so these must stay alive
 * throughout.
 */
#include "algo/assembler/haplotype/Trimmer.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "base/Check.h"
#include "readdata/bam/BamRecord.h"

// The extern declaration in the header gives this const external linkage; without that include it
// would be local to this file.
const TrimmerParam defaultTrimmerParam;

namespace {

// Both intervals are half-open, so an event that ends exactly at region.start or starts at
// region.end does not count.
bool overlaps(const HaplotypeEvent& e, const GenomeLoc& region) {
    return e.loc.start < region.end && e.loc.end > region.start;
}

bool isIndelOrClip(const HaplotypeEvent& e) {
    return e.type == HaplotypeEvent::INSERTION || e.type == HaplotypeEvent::DELETION ||
           e.type == HaplotypeEvent::SOFT_CLIP;
}

// An event shared by several haplotypes appears once for each of them. That is harmless, because
// the list only feeds minima, maxima and marks. The 0 passed to getEvents keeps neighbouring
// substitutions separate.
std::vector<HaplotypeEvent> collectEvents(const Haplotype& refHaplotype, const std::vector<Haplotype*>& haplotypes,
                                          const std::vector<HaplotypeEvent>& givenEvents) {
    std::vector<HaplotypeEvent> events = givenEvents;
    for (const Haplotype* h : haplotypes) h->getEvents(refHaplotype, events, 0);
    return events;
}

// Moves the region's edges out of the marked neighbourhoods of indels and clips.
void moveEdges(GenomeLoc& region, const std::vector<char>& marked, int32_t refStart, int32_t refEnd) {
    // Positions must lie in [refStart, refEnd]. The region's end is exclusive, so both the base
    // before it and the base at it are tested. With a deletion at [50, 53) marking 49 to 53, a
    // start of 51 moves left to 48 and an end of 50 moves right to 55.
    auto at = [&](int32_t pos) { return marked[static_cast<size_t>(pos - refStart)] != 0; };
    while (region.start > refStart && at(region.start)) --region.start;
    while (region.end < refEnd && (at(region.end) || at(region.end - 1))) ++region.end;
}

// Optional adjustment of the haplotype region. With both switches off the region comes back as
// given, and trimmedExtended itself is not changed in any case.
GenomeLoc refineRegion(const TrimmerParam& param, GenomeLoc region, const std::vector<HaplotypeEvent>& events,
                       const Haplotype& refHaplotype, const std::vector<Haplotype*>& haplotypes) {
    if (!param.avoidIndelEdges && !param.padByDeletions) return region;
    const int32_t refStart = refHaplotype.loc.start, refEnd = refHaplotype.loc.end;
    // One entry per reference position, plus one so that refEnd itself is a valid index.
    std::vector<char> marked(static_cast<size_t>(refEnd - refStart) + 1, 0);
    if (param.avoidIndelEdges) {
        for (const HaplotypeEvent& e : events) {
            if (!isIndelOrClip(e)) continue;
            // One base on either side of the event is marked too, clamped so that the indexes stay
            // inside the vector.
            const int32_t lo = std::max(e.loc.start - 1, refStart), hi = std::min(e.loc.end + 1, refEnd);
            for (int32_t p = lo; p < hi; ++p) marked[static_cast<size_t>(p - refStart)] = 1;
        }
        moveEdges(region, marked, refStart, refEnd);
    }
    if (param.padByDeletions) {
        int32_t widest = 0;
        std::vector<HaplotypeEvent> own;
        for (const Haplotype* h : haplotypes) {
            // getEvents appends, so the previous haplotype's events must go before this one is
            // summed.
            own.clear();
            h->getEvents(refHaplotype, own, 0);
            int32_t sum = 0;
            for (const HaplotypeEvent& e : own) {
                if (e.type != HaplotypeEvent::DELETION) continue;
                // Only the deleted part inside the region counts: a deletion at [90, 110) in a
                // region starting at 100 adds 10. The outer max turns a deletion outside the
                // region into 0.
                sum += std::max(0, std::min(e.loc.end, region.end) - std::max(e.loc.start, region.start));
            }
            widest = std::max(widest, sum);
        }
        // Both sides grow by the full sum of the haplotype that deletes most, not by half of it
        // each.
        region.start = std::max(region.start - widest, refStart);
        region.end = std::min(region.end + widest, refEnd);
        // The widened edges may have landed beside another indel, so they are moved again. Without
        // avoidIndelEdges nothing is marked and this does nothing.
        moveEdges(region, marked, refStart, refEnd);
    }
    return region;
}

// The reference haplotype is listed first under its own label and then again under its index in
// the second loop.
void printTrimmedHaplotypes(FILE* file, const Haplotype& refHaplotype, const std::vector<Haplotype*>& trimmed) {
    for (const Haplotype* h : trimmed) {
        if (!h->isRef) continue;
        std::fputs("refHaplotype : ", file);
        h->printEvents(file, refHaplotype, false);
        std::fputc('\n', file);
    }
    for (size_t i = 0; i < trimmed.size(); ++i) {
        std::fprintf(file, "%zu : ", i);
        trimmed[i]->printEvents(file, refHaplotype, false);
        std::fputc('\n', file);
    }
}

// The steps both forms share once the extended region is known.
void finishTrim(const TrimmerParam& param, const GenomeLoc& trimmedActive, const GenomeLoc& trimmedExtended,
                const std::vector<HaplotypeEvent>& events, const Haplotype& refHaplotype,
                const std::vector<Haplotype*>& haplotypes, std::vector<Haplotype*>& out, FILE* debugFile) {
    const GenomeLoc region = refineRegion(param, trimmedExtended, events, refHaplotype, haplotypes);
    // The caller's vector may already hold haplotypes; only those appended from here on are
    // counted and listed.
    const size_t first = out.size();
    Trimmer::trimCigar(region, haplotypes, out);
    if (!debugFile || out.size() - first < 2) return;
    const std::string lines = "after trim :\nactive region " + trimmedActive.toString() + "\nextended active region " +
                              trimmedExtended.toString() + "\nhaplotype region " + region.toString() + "\n";
    std::fputs(lines.c_str(), debugFile);
    printTrimmedHaplotypes(debugFile, refHaplotype,
                           std::vector<Haplotype*>(out.begin() + static_cast<std::ptrdiff_t>(first), out.end()));
}

// Bases of `seq` from index 1 on that follow the unit S[1..p] (phase `phase`
// at the first), continuing into the reference after `end` when all `span`
// - 1 of them do.
int32_t repeatExtent(const char* seq, int32_t span, const char* unit, int32_t p, const Haplotype& ref, int32_t end) {
    // Index 0 is skipped as the base before the repeat. A seq of span 1 has nothing to compare and
    // goes straight on to the reference, starting at phase 0.
    int32_t k = 0;
    while (k < span - 1 && seq[1 + k] == unit[1 + k % p]) ++k;
    // A mismatch inside the allele ends the repeat there, so the reference behind the event is not
    // consulted.
    if (k < span - 1) return k;
    const int32_t refEnd = static_cast<int32_t>(ref.len);
    // The phase goes on from where the allele stopped, so a unit that is split between allele and
    // reference still matches.
    int32_t pos = end - ref.loc.start, more = 0;
    while (pos + more < refEnd && ref.bases[pos + more] == unit[1 + (span - 1 + more) % p]) ++more;
    return span - 1 + more;
}

}  // namespace

// Compares how far the inserted or deleted unit repeats along the reference allele and along the
// haplotype's allele. For CAG to C followed by AGAGT the unit is AG, the reference side runs 6
// bases and the allele side 4, so the result is 6 + 75 = 81 with the default strPadding. The
// event's haplotype must be set and its start must lie within the reference.
int32_t Trimmer::repeatPadding(const TrimmerParam& param, const HaplotypeEvent& event,
                               const Haplotype& refHaplotype) {
    const char* R = refHaplotype.bases + (event.loc.start - refHaplotype.loc.start);
    const int32_t refSpan = event.loc.end - event.loc.start;
    const char* A = event.haplotype->bases + event.alleleOffset;
    const int32_t alleleLength = event.alleleLength;
    const char* S = refSpan > alleleLength ? R : A;
    // The longer allele without its first base is the candidate repeat; when both alleles have one
    // base there is none.
    const int32_t n = std::max(refSpan, alleleLength) - 1;
    if (n < 1) return param.indelPadding;
    int32_t p = n;
    // Looks for the shortest unit that divides n and rebuilds the whole string. ATAT fails with q
    // = 1 and succeeds with q = 2; when nothing fits, the string is its own unit.
    for (int32_t q = 1; n >= 2 && q <= n / 2; ++q) {
        if (n % q != 0) continue;
        bool periodic = true;
        for (int32_t k = 0; k + q < n && periodic; ++k) periodic = S[1 + k] == S[1 + q + k];
        if (periodic) {
            p = q;
            break;
        }
    }
    const int32_t D = repeatExtent(R, refSpan, S, p, refHaplotype, event.loc.end);
    const int32_t E = repeatExtent(A, alleleLength, S, p, refHaplotype, event.loc.end);
    // Both sides must hold at least one full unit, otherwise the sequence is not repeated next to
    // the event.
    if (D < p || E < p) return param.indelPadding;
    // Integer division drops a partial unit: an extent of 7 with a unit of 2 counts as 6.
    return std::max(D / p * p, E / p * p) + param.strPadding;
}

void trimHaplotypes(const TrimmerParam& param, const GenomeLoc& active, int maxExtension,
                    const Haplotype& refHaplotype, const std::vector<Haplotype*>& haplotypes,
                    const std::vector<HaplotypeEvent>& givenEvents, GenomeLoc& trimmedActive,
                    GenomeLoc& trimmedExtended, std::vector<Haplotype*>& out, FILE* debugFile) {
    const std::vector<HaplotypeEvent> events = collectEvents(refHaplotype, haplotypes, givenEvents);
    if (events.empty()) return;
    const int32_t refStart = refHaplotype.loc.start, refEnd = refHaplotype.loc.end;
    GenomeLoc span{0, 0, active.contigName};
    bool any = false, onlySubstitutions = true;
    for (const HaplotypeEvent& e : events) {
        if (!overlaps(e, active)) continue;
        span.start = any ? std::min(span.start, e.loc.start) : e.loc.start;
        span.end = any ? std::max(span.end, e.loc.end) : e.loc.end;
        any = true;
        if (e.type != HaplotypeEvent::SUBSTITUTION) onlySubstitutions = false;
    }
    // With no event in the active region the whole region serves as the span, and it gets
    // snpPadding because onlySubstitutions is still true.
    if (!any) span.start = active.start, span.end = active.end;
    span.start = std::max(span.start, refStart);
    span.end = std::min(span.end, refEnd);
    const int32_t padding = onlySubstitutions ? param.snpPadding : param.indelPadding;
    const int32_t extStart = std::max({active.start - param.extension, 0, refStart});
    const int32_t extEnd = std::min(active.end + param.extension, refEnd);
    // Padding may not pass the extension limit, but the outer min keeps the event span even where
    // it already lies beyond that limit. For active [1000, 1200), an indel at [1100, 1101) and the
    // defaults, 950 is raised to 975, and on the right 1251 is lowered to 1225.
    const int32_t padStart = std::min(span.start, std::max({std::max(span.start - padding, 0), refStart, extStart}));
    const int32_t padEnd = std::max(span.end, std::min({span.end + padding, refEnd, extEnd}));
    const GenomeLoc chosen = param.eventSpanOnly ? span : GenomeLoc{padStart, padEnd, active.contigName};
    trimmedActive = GenomeLoc{std::max(chosen.start, active.start), std::min(chosen.end, active.end), active.contigName};
    // The larger of the two overhangs is applied to both sides, capped by maxExtension. In the
    // example above trimmedActive is [1000, 1200), both overhangs are 25 and the extended region
    // becomes [975, 1225).
    const int32_t growth =
        std::min(maxExtension, std::max({padEnd - trimmedActive.end, trimmedActive.start - padStart, 0}));
    trimmedExtended = GenomeLoc{std::max({trimmedActive.start - growth, 0, refStart}),
                                std::min(trimmedActive.end + growth, refEnd), active.contigName};
    finishTrim(param, trimmedActive, trimmedExtended, events, refHaplotype, haplotypes, out, debugFile);
}

void trimHaplotypesWithPadding(const TrimmerParam& param, const GenomeLoc& active, const Haplotype& refHaplotype,
                               const std::vector<Haplotype*>& haplotypes,
                               const std::vector<HaplotypeEvent>& givenEvents, GenomeLoc& trimmedActive,
                               GenomeLoc& trimmedExtended, std::vector<Haplotype*>& out, FILE* debugFile) {
    const std::vector<HaplotypeEvent> events = collectEvents(refHaplotype, haplotypes, givenEvents);
    if (events.empty()) return;
    const int32_t refStart = refHaplotype.loc.start, refEnd = refHaplotype.loc.end;
    // These values stand when no event overlaps. The first overlapping event replaces them instead
    // of being merged, since a minimum with active.start would keep the whole region.
    int32_t lo = active.start, hi = active.end, padLo = active.start, padHi = active.end;
    bool any = false;
    for (const HaplotypeEvent& e : events) {
        if (!overlaps(e, active)) continue;
        const int32_t padding = e.type == HaplotypeEvent::SUBSTITUTION ? param.snpPadding
                                                                       : Trimmer::repeatPadding(param, e, refHaplotype);
        if (!any) {
            lo = e.loc.start, hi = e.loc.end, padLo = e.loc.start - padding, padHi = e.loc.end + padding;
            any = true;
            continue;
        }
        lo = std::min(lo, e.loc.start);
        hi = std::max(hi, e.loc.end);
        padLo = std::min(padLo, e.loc.start - padding);
        padHi = std::max(padHi, e.loc.end + padding);
    }
    trimmedActive = GenomeLoc{std::max(lo, active.start), std::min(hi, active.end), active.contigName};
    // One event with a long repeat can set the edge for all, yet the result stays within the
    // extension and the reference. With active [1000, 1200), a padded end of 1233 becomes 1225.
    trimmedExtended = GenomeLoc{std::max({padLo, std::max(active.start - param.extension, 0), refStart}),
                                std::min({padHi, active.end + param.extension, refEnd}), active.contigName};
    finishTrim(param, trimmedActive, trimmedExtended, events, refHaplotype, haplotypes, out, debugFile);
}

void Trimmer::trimCigar(const GenomeLoc& region, const std::vector<Haplotype*>& haplotypes,
                        std::vector<Haplotype*>& out) {
    // Compares by length and bases, so CIGAR, isRef and score play no part in what counts as a
    // duplicate.
    std::set<Haplotype*, HaplotypeLess> kept;
    std::vector<Haplotype*> order;
    for (const Haplotype* h : haplotypes) {
        const int32_t start = std::max(region.start, h->loc.start), end = std::min(region.end, h->loc.end);
        if (start >= end) continue;
        // The CIGAR starts at loc.start, so the walk below works with offsets from there.
        const int32_t relStart = start - h->loc.start, relEnd = end - h->loc.start;
        std::vector<CigarOp> cigar;
        // Merges with the previous operation when the codes match, so that cutting leaves no split
        // runs.
        auto append = [&](uint32_t op, int32_t n) {
            if (!cigar.empty() && (cigar.back() & 0xf) == op)
                cigar.back() += static_cast<uint32_t>(n) << 4;
            else
                cigar.push_back(static_cast<uint32_t>(n) << 4 | op);
        };
        // alnStart and alnEnd will bound the kept bases within h->bases; -1 means that the edge
        // has not been reached.
        int32_t refPos = 0, hapPos = 0, alnStart = -1, alnEnd = -1;
        for (size_t k = 0; k < h->cigar.size(); ++k) {
            const uint32_t op = h->cigar[k] & 0xf;
            const auto n = static_cast<int32_t>(h->cigar[k] >> 4);
            // At the right edge only a soft clip may still follow; an insertion there belongs to
            // the bases outside.
            if (refPos > relEnd || (refPos == relEnd && op != CIGAR_SOFT_CLIP)) break;
            if (op == CIGAR_MATCH || op == CIGAR_DEL || op == CIGAR_EQUAL || op == CIGAR_DIFF) {
                const bool deletion = op == CIGAR_DEL;
                if (refPos + n <= relStart) {
                    if (!deletion) hapPos += n;
                    refPos += n;
                    continue;
                }
                // cL and cR are the parts that hang over the left and right edges. With 10M2D10M
                // and offsets 5 to 15, the pieces are 5M, 2D and 3M, alnStart is 5 and alnEnd is
                // 13, so 8 bases remain.
                const int32_t cL = std::max(relStart - refPos, 0), cR = std::max(refPos + n - relEnd, 0);
                if (n - cL - cR > 0) append(op, n - cL - cR);
                if (alnStart < 0 && refPos + cL == relStart) alnStart = deletion ? hapPos : hapPos + cL;
                if (refPos + n - cR == relEnd) alnEnd = deletion ? hapPos : hapPos + n - cR;
                if (!deletion) hapPos += n;
                refPos += n;
            } else if (op == CIGAR_INS) {
                // An insertion before the left edge is left out of the CIGAR, but its bases must
                // still advance hapPos.
                if (refPos >= relStart) cigar.push_back(static_cast<uint32_t>(n) << 4 | op);
                hapPos += n;
            } else if (op == CIGAR_SOFT_CLIP && k == 0) {
                // A leading clip has no reference position of its own, so it stays only when the
                // cut begins where the haplotype does. Setting alnStart to 0 keeps the following
                // match from moving it past the clipped bases.
                if (relStart == 0) {
                    append(op, n);
                    alnStart = 0;
                }
                hapPos += n;
            } else if (op == CIGAR_SOFT_CLIP) {
                append(op, n);
                alnEnd = hapPos + n;
                break;
            } else {
                VARIANT_CHECK(false, "Trimmer::trimCigar of an N, H, P or B operation");
            }
        }
        // Both edges must have been met by an operation, otherwise the copy below would use -1 as
        // an index.
        VARIANT_CHECK(alnStart >= 0 && alnEnd >= 0, "Trimmer::trimCigar of a CIGAR short of its loc");
        if (cigar.empty()) continue;
        const uint32_t firstOp = cigar.front() & 0xf, lastOp = cigar.back() & 0xf;
        if (firstOp == CIGAR_INS || firstOp == CIGAR_DEL || lastOp == CIGAR_INS || lastOp == CIGAR_DEL) continue;
        auto* cut = new Haplotype();
        const auto n = static_cast<size_t>(alnEnd - alnStart);
        char* bases = new char[n + 1];
        if (n) std::memcpy(bases, h->bases + alnStart, n);
        bases[n] = '\0';
        cut->bases = bases;
        cut->len = n;
        cut->ownsBases = true;
        cut->loc = GenomeLoc{start, end, region.contigName};
        cut->isRef = h->isRef;
        cut->score = h->score;
        cut->cigar = std::move(cigar);
        // The earlier haplotype wins with its isRef, score and CIGAR, so the reference should come
        // first in the input if its flag is to survive.
        if (!kept.insert(cut).second) delete cut;
    }
    // Ownership of the cut haplotypes passes to the caller here; the set only held pointers.
    out.insert(out.end(), kept.begin(), kept.end());
}
