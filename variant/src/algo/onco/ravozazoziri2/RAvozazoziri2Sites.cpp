/*
 * Turns the events at one reference position into a set of alleles, and the haplotype likelihoods
 * of the reads into one row per read with a column per allele. Masking comes first: it sets the
 * status bit and the NaN cells that the site step relies on. The site step merges equal ALTs,
 * decides which reads take part and reduces their rows; the evidence step then picks each read's
 * allele from rows of that layout. Throughout, column 0 is REF, column k + 1 is ALT k, and NaN in
 * column 0 means the whole row is to be ignored.
 */
#include "algo/onco/ravozazoziri2/RAvozazoziri2Sites.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "algo/onco/tnregion/TumorNormalReadPrep.h"
#include "algo/vcall/haplo/AssemblyTask.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "base/math/Log10.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"

namespace {

// A segment of at most this many bases is left out of the pair HMM.
constexpr int32_t MAX_MASKED_LENGTH = 9;
constexpr double NEG_INF = -std::numeric_limits<double>::infinity();
// NaN compares unequal even to itself, so a masked row can be recognized only with std::isnan on
// its column 0.
constexpr double NAN_CELL = std::numeric_limits<double>::quiet_NaN();

// 1 when a given allele of the site matches the new ALT of `event`: the
// first candidate (a non-empty ALT no longer than the new one whose length
// difference is the event's) that gives 1 decides, else 0.
int32_t matchesGivenAllele(const SiteEvent& event, const std::vector<CandidateAllele>* given) {
    if (!given) return 0;
    for (const CandidateAllele& g : *given) {
        const int32_t ga = int32_t(g.alt.size()), gr = int32_t(g.ref.size());
        // Since ga is at most altLength and the length differences are equal, gr is at most
        // refLength, so both comparisons below stay within the event's lengths.
        if (ga == 0 || ga > event.altLength || gr - ga != event.refLength - event.altLength) continue;
        if (memcmp(g.alt.data(), event.altBases, size_t(ga)) != 0) continue;
        // Both comparisons cover prefixes only. An event ACGT to AC is matched by a given ACG to
        // A: both differ by 2, and A and ACG are prefixes of the event's alleles. Without refBases
        // nothing can match.
        if (event.refBases && memcmp(g.ref.data(), event.refBases, size_t(gr)) == 0) return 1;
    }
    return 0;
}

// The debug rows of one side of `matrix` (nAllele columns): the reads with
// CLIP_PASS_BASE_FILTER and a number in column 0, numbered among those
// with the bit. Returns the number of rows written.
int32_t appendSideRows(std::string& out, const SiteReads& reads, const std::vector<double>& matrix, size_t nAllele,
                       bool tumorSide) {
    const std::vector<ReadSegment>& segments = *reads.segments;
    const std::vector<uint32_t>& status = *reads.clipstatus;
    int32_t index = -1, written = 0;
    for (size_t r = 0; r < segments.size(); ++r) {
        if (!(status[r] & CLIP_PASS_BASE_FILTER)) continue;
        // Counted before the side and NaN tests, so a read has the same R number whichever side is
        // written and gaps show the reads left out.
        ++index;
        const Read& read = *segments[r].read;
        if (reads.isTumor(read) != tumorSide || std::isnan(matrix[r * nAllele])) continue;
        appendFormat(out, "R%d %s\t%u\t%d\t%s\t%c\n", index, read.name ? read.name : "*", segments[r].refStart + 1,
                     segments[r].readEnd - segments[r].readStart, readCigarToString(read).c_str(),
                     tumorSide ? 'T' : 'N');
        // Multiplying by ln 10 turns a log10 cell into a natural logarithm: -2 is printed as
        // -4.61.
        for (size_t a = 0; a < nAllele; ++a) appendFormat(out, "\t%.2f", matrix[r * nAllele + a] * LN_10);
        out += '\n';
        ++written;
    }
    return written;
}

}  // namespace

void maskSomaticReads(const std::vector<ReadSegment>& segments, size_t haplotypes, std::vector<uint32_t>& clipstatus,
                      double* likelihoods) {
    for (size_t i = 0; i < segments.size(); ++i) {
        // The bit is only added, never cleared, so clipstatus has to arrive without it. A segment
        // of 10 bases gets the bit; one of 9 gets the NaN cell and keeps whatever bits it had.
        if (segments[i].readEnd - segments[i].readStart > MAX_MASKED_LENGTH)
            clipstatus[i] |= CLIP_PASS_BASE_FILTER;
        else
            likelihoods[i * haplotypes] = NAN_CELL;
    }
}

bool buildSomaticSiteAlleles(uint32_t site, std::vector<SiteEvent>& events, const SiteReads& reads,
                             const SomaticSiteInputs& inputs, SiteAlleles& state, SomaticSiteState& somatic) {
    const size_t H = reads.haplotypes;
    const std::vector<ReadSegment>& segments = *reads.segments;
    std::vector<uint32_t>& status = *reads.clipstatus;
    // 1. REF from the events with an ALT.
    startSiteAlleles(site, events, reads, true, state);
    const int32_t maxRef = state.maxRefLength;
    // startSiteAlleles does not receive `somatic`, so this list is emptied here; flags left from
    // an earlier site would no longer line up with siteAlts.
    somatic.siteAltGiven.clear();

    // 2-5. The ALTs; empty haplotype ALTs (the span markers) take part.
    for (SiteEvent& e : events) {
        // A negative haplotype index marks an event that comes from a given allele rather than
        // from an assembled haplotype.
        const bool given = e.hapIndex < 0;
        if (given && e.altLength == 0) continue;
        // Marked before any merging, so that settleReferenceHaplotypes, called after the loop,
        // sees the haplotypes of duplicate and empty ALTs too.
        if (!given && size_t(e.hapIndex) < H) state.hapMarks[size_t(e.hapIndex)] = 1;
        // ALTs can be compared only when they replace the same stretch of REF. With maxRef 3, an
        // event of REF length 1 is rewritten and then carries length 3, which matchesGivenAllele
        // also uses for its length difference. This must precede findSiteAlt, or one allele could
        // be entered twice.
        if (e.altLength != 0 && (e.refLength < maxRef || e.flags != 0)) {
            rewriteSiteAlt(site, e, maxRef, state);
            e.refLength = maxRef;
        }
        const size_t k = findSiteAlt(state, e.altBases, e.altLength);
        // A duplicate adds no column: a given event only raises the flag, and a haplotype event
        // only joins the existing ALT's list.
        if (k < state.siteAlts.size()) {
            if (given)
                somatic.siteAltGiven[k] = 1;
            else
                state.alleleHaplotypes[k + 1].push_back(e.hapIndex);
            continue;
        }
        // These four lists grow together: entry k of siteAlts, siteAltEvents and siteAltGiven
        // belongs to alleleHaplotypes[k + 1], as entry 0 there is REF. Adding to one without the
        // others would shift the columns.
        state.siteAlts.push_back({e.altBases, e.altLength, int32_t(e.flags)});
        // Points into the caller's vector, so `events` must not be resized or reordered while
        // siteAltEvents is in use.
        state.siteAltEvents.push_back(&e);
        state.alleleHaplotypes.push_back(given ? std::vector<int32_t>{} : std::vector<int32_t>{e.hapIndex});
        somatic.siteAltGiven.push_back(given ? 1 : matchesGivenAllele(e, inputs.given));
    }
    settleReferenceHaplotypes(state, H);
    // 6. Nothing to call.
    if (state.siteAlts.empty() || (state.siteAlts.size() == 1 && state.siteAlts[0].len == 0)) return false;
    buildAlleleDescriptors(state);

    // 7. The alleles and their haplotypes.
    if (reads.debug()) {
        std::string out;
        appendFormat(out, "Events at loc %d\n[%s*", int(site + 1), state.descriptors[0].text.c_str());
        for (const Allele& a : state.siteAlts)
            if (a.len > 0) appendFormat(out, ", %.*s", int(a.len), a.seq);
        out += "]\n";
        for (size_t a = 0; a < state.alleleHaplotypes.size(); ++a) {
            if (a > 0 && state.siteAlts[a - 1].len == 0) continue;
            const std::vector<int32_t>& list = state.alleleHaplotypes[a];
            for (size_t i = 0; i < list.size(); ++i) appendFormat(out, i == 0 ? "%d" : " %d", list[i]);
            out += '\n';
        }
        reads.writeDebug(out);
    }

    // 8. Spanning reads and their likelihoods; a row whose column 0 alone is
    // set keeps its older cells (every reader tests column 0 first).
    const size_t nRead = segments.size(), nAllele = state.alleleHaplotypes.size();
    state.readLikelihoods.resize(nRead * nAllele);
    if (!inputs.independentMates) somatic.fragmentLikelihoods.resize(nRead * nAllele);
    bool filled = false;
    for (size_t r = 0; r < nRead; ++r) {
        uint32_t& word = status[r];
        // Clears what an earlier site left in the word, above all its spanning bit; the two filter
        // bits kept here do not depend on the site.
        word &= CLIP_PASS_BASE_FILTER | CLIP_PASS_HAPLOTYPE_FILTER;
        const double* row = H > 0 ? reads.hapLikelihoods + r * H : nullptr;
        const bool scored = row && !std::isnan(row[0]);
        const bool spans = spansSite(segments[r], site, maxRef);
        double* out = &state.readLikelihoods[r * nAllele];
        bool take = false;
        // With independent mates a spanning read gets CLIP_ALLELE even without a score, and is
        // taken only if all bits of CLIP_SITE_READ are set. Otherwise the bit itself means both
        // scored and spanning, and the filter bits are not consulted.
        if (inputs.independentMates) {
            if (spans) word |= CLIP_ALLELE;
            take = (word & CLIP_SITE_READ) == CLIP_SITE_READ && scored;
        } else {
            take = scored && spans;
            if (take) word |= CLIP_ALLELE;
        }
        if (take) {
            alleleLikelihoodRow(row, state.alleleHaplotypes, out);
            // Set by read rows only; a fragment row filled below does not change the result.
            filled = true;
        } else {
            out[0] = NAN_CELL;
        }
        if (inputs.independentMates) continue;
        double* fragment = &somatic.fragmentLikelihoods[r * nAllele];
        const double* fragmentRow =
            inputs.fragmentRows && r < inputs.fragmentRows->size() ? (*inputs.fragmentRows)[r] : nullptr;
        const FragmentSpan span =
            inputs.fragmentSpans && r < inputs.fragmentSpans->size() ? (*inputs.fragmentSpans)[r] : FragmentSpan{};
        // Overlap of two half-open ranges, in 64 bits so that the sum cannot wrap. For site 100
        // and maxRef 3, a fragment starting at 102 and ending at 150 counts, one starting at 103
        // does not. The default span ends at 0 and therefore never overlaps.
        if (fragmentRow && int64_t(site) + maxRef > span.start && int64_t(span.end) > int64_t(site))
            alleleLikelihoodRow(fragmentRow, state.alleleHaplotypes, fragment);
        else
            fragment[0] = NAN_CELL;
    }

    // 9. The rows of each side.
    if (reads.debug()) {
        const std::vector<double>& matrix =
            somatic.fragmentLikelihoods.empty() ? state.readLikelihoods : somatic.fragmentLikelihoods;
        std::string out = "org read likelihoods per allele\n";
        const int32_t tumor = appendSideRows(out, reads, matrix, nAllele, true);
        const int32_t normal = appendSideRows(out, reads, matrix, nAllele, false);
        appendFormat(out, "Tumor reads: %d, normal reads: %d\n", tumor, normal);
        reads.writeDebug(out);
    }
    return filled;
}

// Nothing is freed here: the context's vector pointers are borrowed, and their owner must keep the
// vectors alive while it is in use.
SomaticAnnotationContext::~SomaticAnnotationContext() = default;

SomaticReadEvidence somaticReadEvidence(uint32_t site, const std::vector<ReadSegment>& segments,
                                        const std::vector<Allele>& siteAlts, const double* likelihoods) {
    const size_t nAllele = siteAlts.size() + 1;
    SomaticReadEvidence evidence;
    evidence.readAlleles.assign(segments.size(), -1);
    evidence.alleleCounts.assign(nAllele, 0);
    evidence.readOffsets.assign(segments.size(), NO_READ_OFFSET);
    for (size_t i = 0; i < segments.size(); ++i) {
        const double* row = likelihoods + i * nAllele;
        const Read& read = *segments[i].read;
        // The NaN test has to come first, because the remaining cells of such a row may be left
        // over from another site.
        if (std::isnan(row[0]) || read.mapq == 0 || read.mapq == MAPQ_UNKNOWN) continue;
        int32_t best = -1;
        double bestValue = NEG_INF, secondValue = NEG_INF;
        for (size_t c = 0; c < nAllele; ++c) {
            if (c > 0 && siteAlts[c - 1].len == 0) continue;
            // One pass keeps the two highest values. A tie goes to second place, which makes the
            // lead 0 and the read uninformative. For cells -5, -1, -1.1 the lead is 0.1 and the
            // read is dropped; for -5, -1, -3 it is 2 and column 1 wins. If every cell is minus
            // infinity, best stays -1.
            if (row[c] > bestValue) {
                secondValue = bestValue;
                bestValue = row[c];
                best = int32_t(c);
            } else if (row[c] > secondValue) {
                secondValue = row[c];
            }
        }
        if (best < 0 || !(bestValue - secondValue > INFORMATIVE_LEAD)) continue;
        if (best > 0 && !(bestValue - row[0] > INFORMATIVE_LEAD)) continue;
        evidence.readAlleles[i] = best;
        ++evidence.alleleCounts[size_t(best)];
        int32_t offset = 0, offsetEnd = 0;
        // The read has already been counted for its allele; a failed lookup only leaves its offset
        // at NO_READ_OFFSET.
        if (!getAlignment(read, site, site + 1, offset, offsetEnd)) continue;
        int32_t value = offset;
        AlignmentBlockIterator it;
        AlignmentBlockIterator::init(read, it, read.start, read.end,
                                     ALIGN_BLOCK_MATCH | ALIGN_BLOCK_INS | ALIGN_BLOCK_DEL | ALIGN_BLOCK_SOFT_CLIP);
        while (AlignmentBlockIterator::next(read, it)) {
            // Looks for the block that covers the site, because the offset alone does not tell a
            // base from a deletion: offset 57 is stored as -57 when the site is deleted in the
            // read.
            if (it.refStart <= site && site < it.refEnd) {
                if (it.opBit == ALIGN_BLOCK_DEL) value = -offset;
                break;
            }
        }
        evidence.readOffsets[i] = value;
    }
    return evidence;
}
