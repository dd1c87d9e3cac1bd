/*
 * Turns given VCF alleles into extra haplotypes for a region. Records are first reduced to simple
 * REF/ALT pairs and collected in a map by position; after assembly, each pair that the assembled
 * haplotypes do not already carry is written into copies of the leading haplotypes, bases and
 * CIGAR together. The copies are gathered separately and added at the end, so they do not serve as
 * templates themselves. The map must therefore be complete before the splicing starts.
 */
#include "algo/onco/ravozazoziri2/RAvozazoziri2Given.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "algo/assembler/haplotype/CigarUtils.h"
#include "algo/assembler/haplotype/Haplotype.h"
#include "algo/vcall/haplo/RegionCaller.h"

namespace {

// A given allele spliced into one template: its bases and CIGAR, or false
// when the allele's place is not reached.
bool splice(const Haplotype& t, uint32_t r, const std::string& refAllele, const std::string& alt, std::string& bases,
            std::vector<CigarOp>& cigar) {
    // Example for the offset: a template starting at 100 with CIGAR 10M2D20M and r = 115. After
    // 10M and 2D the reference is at 112 and the bases at 10, so the offset is 10 + (115 - 112) =
    // 13. If r lies in a deletion of the template, no operation matches and the splice fails.
    const int64_t e = int64_t(refAllele.size()), n = int64_t(alt.size());
    // The offset of r in the template's bases, by its CIGAR.
    int64_t refPos = t.loc.start, hapPos = 0, offset = -1;
    for (CigarOp op : t.cigar) {
        const uint32_t code = op & 0xF;
        const int64_t len = int64_t(op >> 4);
        const bool ref = cigarCodeConsumesReference(code), query = cigarCodeConsumesQuery(code);
        if (ref && query && int64_t(r) >= refPos && int64_t(r) < refPos + len) {
            offset = hapPos + (int64_t(r) - refPos);
            break;
        }
        if (ref) refPos += len;
        if (query) hapPos += len;
    }
    if (offset < 0 || offset + e > int64_t(t.len)) return false;
    bases.assign(t.bases, size_t(offset));
    bases += alt;
    bases.append(t.bases + offset + e, t.len - size_t(offset + e));
    cigar.clear();
    if (n == e) {
        cigar = t.cigar;
        return true;
    }
    // T's CIGAR with the indel after the allele's first base.
    const int64_t at = int64_t(r) + 1;
    // Example: template 10M at 100, r = 103, REF of 3 bases and ALT of 1. at is 104, so 4M is
    // emitted, then 2D; skip = 2 shortens the remaining 6M to 4M, giving 4M2D4M. An ALT of 3 bases
    // for a 1-base REF gives 4M2I6M.
    int64_t skip = e > n ? e - n : 0;  // reference bases the deletion takes from T
    bool placed = false;
    refPos = t.loc.start;
    for (CigarOp op : t.cigar) {
        const uint32_t code = op & 0xF;
        int64_t len = int64_t(op >> 4);
        const bool ref = cigarCodeConsumesReference(code);
        if (!placed && ref && refPos + len >= at && refPos <= at) {
            const int64_t before = at - refPos;
            if (before > 0) appendMergedCigarOp(cigar, code, uint32_t(before));
            appendMergedCigarOp(cigar, n > e ? CIGAR_INS : CIGAR_DEL, uint32_t(n > e ? n - e : e - n));
            placed = true;
            refPos += before;
            len -= before;
        }
        // A deletion may reach past the current operation; what is left of skip is then taken from
        // the following ones that consume reference.
        if (placed && skip > 0 && ref) {
            const int64_t take = std::min(skip, len);
            skip -= take;
            len -= take;
            refPos += take;
        }
        if (len > 0) appendMergedCigarOp(cigar, code, uint32_t(len));
        if (ref) refPos += len;
    }
    // A deletion that runs off the template's end leaves skip above 0 and is refused.
    return placed && skip == 0;
}

// Whether an event of the non-reference haplotypes carries the allele.
bool carried(const std::vector<HaplotypeEvent>& events, uint32_t r, const std::string& refAllele,
             const std::string& alt) {
    const int32_t e = int32_t(refAllele.size());
    for (const HaplotypeEvent& ev : events) {
        if (ev.loc.start != int32_t(r)) continue;
        // Deletions are matched by their reference span, the other events by their alternative
        // bases. With r = 103 and a 3-base REF, a deletion event over [103, 106) matches any
        // shorter ALT.
        if (ev.type == HaplotypeEvent::DELETION) {
            if (ev.loc.end - int32_t(r) == e && int32_t(alt.size()) < e) return true;
        } else if (std::string_view(ev.haplotype->bases + ev.alleleOffset, size_t(ev.alleleLength)) == alt) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool addGivenAlleles(uint32_t pos, const char* filter, const char* refText, int32_t refLength, const char* altText,
                     int32_t altLength, uint32_t extendedEnd, bool includeAll, CandidateMap& map) {
    CandidateMap record;
    if (!addGivenRecord(pos, includeAll ? "." : filter, refText, refLength, altText, altLength, extendedEnd, record))
        return false;
    // The key is taken from the record, not from pos, because trimming a shared prefix can move
    // the start.
    auto& [at, entries] = *record.begin();
    std::vector<CandidateAllele> kept;
    for (CandidateAllele& entry : entries) {
        std::string &r = entry.ref, &a = entry.alt;
        if (r.size() >= 2 && a.size() >= 2 && r.size() != a.size()) {
            // Example: REF ATCC and ALT ACC give cut = 2; both end in CC, so they become AT and A.
            // One side is thus left with a single base, the form that splice can write as one
            // insertion or deletion.
            const size_t cut = std::min(r.size(), a.size()) - 1;
            if (r.compare(r.size() - cut, cut, a, a.size() - cut, cut) != 0) continue;
            r.resize(r.size() - cut);
            a.resize(a.size() - cut);
        }
        kept.push_back(std::move(entry));
    }
    if (kept.empty()) return false;
    // Reached only with something to add, so a rejected record leaves no empty site behind.
    // Entries of earlier records at the position are kept.
    std::vector<CandidateAllele>& site = map[at];
    site.insert(site.end(), kept.begin(), kept.end());
    return true;
}

void spliceGivenAlleles(const CandidateMap& map, int32_t maxMnpDistance, AssemblyResultSet& result) {
    if (!result.refHaplotype || map.empty()) return;
    const Haplotype& refHap = *result.refHaplotype;
    std::vector<std::vector<HaplotypeEvent>> events(result.haplotypes.size());
    std::vector<HaplotypeEvent> all;
    for (size_t h = 0; h < result.haplotypes.size(); ++h) {
        if (result.haplotypes[h]->isRef) continue;
        result.haplotypes[h]->getEvents(refHap, events[h], maxMnpDistance);
        // Taken from all non-reference haplotypes, not just the templates, so an allele found
        // anywhere in the assembly is not spliced again.
        all.insert(all.end(), events[h].begin(), events[h].end());
    }
    const size_t templates = std::min(GIVEN_TEMPLATES, result.haplotypes.size());
    struct Made {
        std::string bases;
        std::vector<CigarOp> cigar;
        GenomeLoc loc;
    };
    std::vector<Made> made;
    for (const auto& [r, entries] : map) {
        for (const CandidateAllele& allele : entries) {
            if (allele.alt.empty() || carried(all, r, allele.ref, allele.alt)) continue;
            const int64_t e = int64_t(allele.ref.size()), n = int64_t(allele.alt.size());
            for (size_t k = 0; k < templates; ++k) {
                const Haplotype& t = *result.haplotypes[k];
                if (int64_t(t.loc.start) > int64_t(r) || int64_t(r) + e > int64_t(t.loc.end)) continue;
                bool overlapped = false;
                for (const HaplotypeEvent& ev : events[k]) {
                    // The early exit relies on the events being in order of their start.
                    if (int64_t(ev.loc.start) >= int64_t(r) + e) break;
                    // An event that ends exactly at r blocks an indel but not an allele of equal
                    // length: one over [199, 200) rules out an insertion at 200, while a
                    // substitution there is still spliced.
                    if (ev.loc.end > int32_t(r) || (ev.loc.end == int32_t(r) && n != e)) {
                        overlapped = true;
                        break;
                    }
                }
                if (overlapped) continue;
                Made m;
                if (!splice(t, r, allele.ref, allele.alt, m.bases, m.cigar)) continue;
                m.loc = t.loc;
                auto same = std::find_if(made.begin(), made.end(), [&](const Made& x) { return x.bases == m.bases; });
                if (same == made.end())
                    made.push_back(std::move(m));
                else if (t.isRef)
                    *same = std::move(m);
            }
        }
    }
    for (const Made& m : made) {
        const Haplotype hap(m.bases.data(), m.bases.size(), m.loc, false, 0, m.cigar);
        (void)result.add(&hap);
    }
}
