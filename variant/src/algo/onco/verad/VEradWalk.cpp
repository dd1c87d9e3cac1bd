// VErad's pileup walk over one window: fetch, reference window, known sites,
// debug marks, then three passes of rising cost (coverage counts, the
// initial tumor LOD over window-pass candidates, pileups at the survivors of
// the LOD gate) before the per-locus decision.
#include "algo/onco/verad/VEradWalk.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "algo/onco/verad/VErad.h"
#include "algo/onco/verad/VEradDecision.h"
#include "algo/vcall/core/CallerSegments.h"
#include "base/StringUtils.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/read/BAMRead.h"
#include "readdata/read/PileupWindow.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/BaseCode.h"
#include "readdata/reference/FAHandle.h"

namespace {

// Bases of reference kept on each side of the window.
constexpr uint32_t REFERENCE_MARGIN = 350;
// Room every pileup buffer keeps between windows.
constexpr size_t PILEUP_ROOM = 1000;

bool hasIndel(const Read& read) {
    for (int32_t k = 0; k < read.cigarCount; ++k) {
        const uint32_t code = cigarOpCode(cigarOpAt(read.cigar, size_t(k)));
        if (code == CIGAR_INS || code == CIGAR_DEL) return true;
    }
    return false;
}

}  // namespace

// Both steps narrow the same iterator: init sets winStart and winEnd to the alignment's share of
// [ws, we), and clipShortFragment may then pull them in further. A read outside the window
// therefore leaves s >= e, and s and e mean nothing when the result is false.
bool fragmentSpan(const Read& read, uint32_t ws, uint32_t we, uint32_t& s, uint32_t& e) {
    AlignmentBlockIterator it;
    AlignmentBlockIterator::init(read, it, ws, we, ALIGN_BLOCK_MATCH);
    clipShortFragment(read, it);
    s = it.winStart;
    e = it.winEnd;
    return s < e;
}

bool isNoisyRead(const Read& read, const char* window, uint32_t windowStart, uint32_t windowLength,
                 const NoisyReadRule& rule) {
    // The tests run from cheap to costly; only a read that passes the tag and clipping tests pays
    // for the base by base comparison.
    if (read.length <= 0) return true;
    // The tag is looked up only on reads backed by a BAM record; other Read types go straight on
    // to the CIGAR test.
    if (const auto* bam = dynamic_cast<const BAMRead*>(&read)) {
        if (auxToChar(getAuxTag(bam->record, "XT")) == 'M') return true;
    }
    int64_t total = 0, clipped = 0;
    for (int32_t k = 0; k < read.cigarCount; ++k) {
        const CigarOp op = cigarOpAt(read.cigar, size_t(k));
        total += cigarOpLength(op);
        if (cigarOpCode(op) == CIGAR_SOFT_CLIP) clipped += cigarOpLength(op);
    }
    // The total sums the length of every operation, deletions included. With 25S75M it is 25 / 100
    // = 0.25, which already fails a limit of 0.25 because the test is >=. The total > 0 test keeps
    // a read without CIGAR from dividing by zero.
    if (total > 0 && float(clipped) / float(total) >= rule.maxClipFraction) return true;
    // Every aligned base over the reference window counts, in short fragments too.
    PileupWindow bases;
    bases.reset(windowStart, windowStart + windowLength);
    bases.setClipShortFragments(false);
    int64_t mismatchSum = 0;
    bases.forEachEntry(read, ALIGN_BLOCK_MATCH, [&](const PileupEntry& e) {
        // The index cannot leave the buffer because reset limited the walk to the same range. The
        // reference is upper-cased so that lower-case stretches do not read as mismatches, while
        // an N in the reference mismatches any A, C, G or T.
        const char ref = char(std::toupper(uint8_t(window[e.position - windowStart])));
        if (e.base != ref) mismatchSum += e.quality;
    });
    // The comparison is strict: a sum equal to the limit still passes.
    return mismatchSum > rule.maxMismatchQualSum;
}

void readIndelContext(const Read& read, std::vector<uint32_t>& marks) {
    marks.assign(size_t(std::max(read.length, 0)), 0);
    int64_t o = 0;
    for (int32_t k = 0; k < read.cigarCount; ++k) {
        const CigarOp op = cigarOpAt(read.cigar, size_t(k));
        const uint32_t code = cigarOpCode(op);
        if (code == CIGAR_INS || code == CIGAR_DEL) {
            const uint32_t mark = code == CIGAR_INS ? ENTRY_NEAR_INSERTION : ENTRY_NEAR_DELETION;
            const int64_t from = std::max<int64_t>(0, o - 5), to = std::min<int64_t>(read.length, o + 6);
            // Offsets already marked keep their mark, so where two neighbourhoods overlap the
            // earlier indel wins. For 50M2I48M the insertion sits at o = 50 and marks offsets 45
            // to 55; an indel at o = 3 is cut at the read start and marks 0 to 8.
            for (int64_t i = from; i < to; ++i)
                if (marks[size_t(i)] == 0) marks[size_t(i)] = mark;
        }
        o += cigarOpLength(op);
    }
}

// With ref A and preferNonRef, A then C gives 2, C then A gives 1, and C then G gives 1, since the
// later mate does not show ref. Without preferNonRef all three give 0. Deletions are not
// symmetric: an earlier deletion can yield to a later non-reference base, but an earlier base
// against a later deletion always gives 0. Whenever the result is not 0 the chosen mate is a BASE,
// which lets callers use its base and quality unchecked.
int countedMate(const MateView& first, const MateView& second, uint8_t ref, bool preferNonRef) {
    using K = MateView::Kind;
    if (first.kind == K::BASE) {
        if (second.kind == K::BASE) {
            if (first.base == second.base) return second.quality > first.quality ? 2 : 1;
            if (!preferNonRef) return 0;
            return second.base == ref ? 1 : 2;
        }
        return second.kind == K::DELETION ? 0 : 1;
    }
    if (second.kind != K::BASE) return 0;
    if (first.kind == K::DELETION) return preferNonRef && second.base != ref ? 2 : 0;
    return 2;
}

// A read without a read group, or from a sample other than the tumor one, is not tumor, and the
// passes below then count it as normal.
bool VErad::Engine::isTumor(const Read& read) const {
    return read.readGroup && read.readGroup->sampleIndex == verad.tumorSampleIndex;
}

void VErad::Engine::exec(uint32_t ws, uint32_t we) {
    windowStart = ws;
    windowEnd = we;
    // Set before the early returns, so that a window that is empty or has no reads still moves
    // start on to its end.
    start = we;
    // The window may run past the contig. Only the part inside is fetched, and a window wholly
    // beyond the end fetches nothing.
    fetchEnd = std::min(we, contigLength_);
    if (we <= ws) return;
    reads_.clear();
    if (fetchEnd > ws) context->readCache->fetch(ws, fetchEnd, verad.readFlagMask, reads_);
    // With out_all_locus a window without reads still goes through the passes, because its loci
    // are wanted as well.
    if (reads_.empty() && !verad.param.out_all_locus) return;
    window.reset(ws, we);
    debug_ = verad.debugRegions.output(&verad.debugMutex, contig.c_str(), ws, we);
    prepareWindow();
    markKnownSites();
    // The mate split works on a copy: buildPileups later walks reads_ itself, where overlapping
    // mates are not reduced to one. The counting and LOD passes use singles_ and pairs_, the
    // latter as consecutive couples.
    singles_ = reads_;
    pairs_.clear();
    removeMateOverlapsVErad(singles_, pairs_);
    if (debug_.has(DebugOutput::VERAD_WINDOW_READS)) {
        std::string dump;
        debugReads(dump, "single reads", singles_);
        debugReads(dump, "overlaps reads", pairs_);
        debug_.write(dump);
    }
    countSingleReads();
    countOverlappingPairs();
    classifyWindow();
    // The site list changes meaning during the walk: here it holds the candidates the LOD passes
    // visit, and after selectInitLodLoci only the survivors, whose index is also the index into
    // the pileup buffers.
    if (window.siteCount() == 0) return;
    accumulateTumorLodSingles();
    accumulateTumorLodPairs();
    selectInitLodLoci();
    const size_t survivors = window.siteCount();
    if (survivors == 0) return;
    // The buffer lists only grow, so storage is reused between windows; entries from survivors
    // onwards are spare and must not be read.
    if (tumorPileups.size() < survivors) tumorPileups.resize(survivors);
    if (normalPileups.size() < survivors) normalPileups.resize(survivors);
    for (size_t s = 0; s < survivors; ++s) {
        tumorPileups[s].reserve(PILEUP_ROOM);
        normalPileups[s].reserve(PILEUP_ROOM);
    }
    buildPileups();
    decideLocus();
    for (size_t s = 0; s < survivors; ++s)
        for (auto* pileup : {&tumorPileups[s], &normalPileups[s]}) {
            // clear() keeps a vector's capacity, so one very deep window would hold its memory for
            // good. A pileup that grew to 5000 entries is swapped with an empty vector and gets
            // room for 1000 again. Clearing also drops the raw Read pointers before the next
            // window refills reads_.
            const bool outgrown = pileup->capacity() > PILEUP_ROOM;
            pileup->clear();
            if (outgrown) {
                std::vector<VEradPileupEntry>().swap(*pileup);
                pileup->reserve(PILEUP_ROOM);
            }
        }
}

void VErad::Engine::prepareWindow() {
    const uint32_t ws = windowStart, we = windowEnd;
    const size_t length = we - ws;
    // The test avoids unsigned wrap near the contig start: ws = 100 gives 0, ws = 1000 gives 650.
    // The end is computed in 64 bits for the same reason.
    refWindowStart = ws < REFERENCE_MARGIN ? 0 : ws - REFERENCE_MARGIN;
    const uint64_t refEnd = uint64_t(we) + REFERENCE_MARGIN;
    // Prefilled with N because the result of fetch is ignored: whatever it does not write, or
    // everything when there is no reference, stays N and is flagged below as
    // POSITION_BAD_REFERENCE.
    refWindow.assign(size_t(refEnd - refWindowStart), 'N');
    if (context->reference)
        (void)context->reference->fetch(contig.c_str(), refWindowStart,
                                        uint32_t(std::min<uint64_t>(refEnd, UINT32_MAX)), refWindow.data());
    loci.assign(length, VEradLocus{});
    positionStatus.assign(length, 0);
    candidatePositions.clear();
    survivorPositions.clear();
    // One more than the window length, since survivorPositions ends with windowEnd as a closing
    // entry even when every position survives.
    candidatePositions.reserve(length + 1);
    survivorPositions.reserve(length + 1);
    const bool debugging = debug_.level() != 0;
    std::string dump;
    const uint8_t* codes = BASE_CODES.data();
    for (size_t i = 0; i < length; ++i) {
        const uint32_t position = ws + uint32_t(i);
        loci[i].position = int32_t(position);
        // Levels per position are asked for only when the window as a whole has debug output,
        // which spares normal runs a lookup per base.
        if (debugging) {
            loci[i].debugLevel = verad.debugRegions.output(nullptr, contig.c_str(), position, position + 1).level();
            if (loci[i].debugLevel != 0)
                appendFormat(dump, "debugLevel=%d at %s:%lu\n", loci[i].debugLevel, contig.c_str(),
                             (unsigned long)position);
        }
        // Any nonzero status takes a position out of the later passes, so 0 means still in play.
        if (codes[uint8_t(refAt(position))] > 3) positionStatus[i] |= POSITION_BAD_REFERENCE;
    }
    if (!dump.empty()) debug_.write(dump);
}

void VErad::Engine::markKnownSites() {
    const uint32_t ws = windowStart, we = windowEnd;
    // advance comes before query for each reader and window. The events are kept as pointers, and
    // loci hold on to the PON event beyond this method.
    auto collect = [&](std::unique_ptr<VCFCache>& reader, std::vector<VCFCache::Event*>& events) {
        reader->advance(ws, we);
        reader->query(ws, we, events);
    };
    dbsnpEvents.clear();
    cosmicEvents.clear();
    ponEvents.clear();
    if (dbsnpReader) collect(dbsnpReader, dbsnpEvents);
    for (auto& reader : cosmicReaders) collect(reader, cosmicEvents);
    for (auto& reader : ponReaders) collect(reader, ponEvents);
    std::string dump;
    auto mark = [&](const std::vector<VCFCache::Event*>& events, uint8_t bit, const char* kind) {
        for (VCFCache::Event* event : events) {
            // An event counts only at its start position. One that starts at 998 and reaches into
            // a window from 1000 is skipped; without this test the subtraction below would wrap
            // and index outside loci.
            if (event->pos < int32_t(ws) || event->pos >= int64_t(we)) continue;
            VEradLocus& locus = loci[size_t(event->pos) - ws];
            // Several events may hit one locus: the bits add up, while dbsnp_id and ponEvent keep
            // the last event seen.
            locus.siteFlags |= bit;
            if (bit == SITE_DBSNP) locus.dbsnp_id = event->column(VcfEvent::ID);
            if (bit == SITE_PON) locus.ponEvent = event;
            if (DebugOutput(locus.debugLevel, nullptr).has(DebugOutput::VERAD_DECISION))
                appendFormat(dump, "%s event %s:%d-%d\n", kind, contig.c_str(), event->pos, event->end);
        }
    };
    mark(dbsnpEvents, SITE_DBSNP, "dbsnp");
    mark(cosmicEvents, SITE_COSMIC, "cosmic");
    mark(ponEvents, SITE_PON, "pon");
    if (!dump.empty()) debug_.write(dump);
}

void VErad::Engine::debugReads(std::string& out, const char* what, const std::vector<Read*>& reads) const {
    appendFormat(out, "%s in %s:%d-%d %lu\n", what, contig.c_str(), int32_t(windowStart), int32_t(windowEnd),
                 (unsigned long)reads.size());
    for (size_t i = 0; i < reads.size(); ++i) {
        appendFormat(out, "%d\t", int32_t(i));
        printDebugRead(out, *reads[i], contig.c_str());
    }
}

void VErad::Engine::countSingleReads() {
    const uint32_t ws = windowStart;
    const uint8_t* codes = BASE_CODES.data();
    const int32_t* q20 = veradTables().qualIsQ20;
    const int32_t* passes = verad.qualPassesMinBase.data();
    for (const Read* read : singles_) {
        const bool tumor = isTumor(*read), mapped = read->mapq > 0;
        window.forEachEntry(*read, ALIGN_BLOCK_MATCH | ALIGN_BLOCK_DEL, [&](const PileupEntry& e) {
            VEradLocus& locus = loci[e.position - ws];
            // Set before the filters, so a position covered only by deletions, unknown bases or
            // reads of mapping quality 0 still counts as having reads although its depth stays 0.
            locus.siteFlags |= SITE_HAS_READS;
            if (e.deletion || !mapped) return;
            const uint8_t b = codes[uint8_t(e.base)];
            if (b > 3) return;
            const uint8_t q = e.quality;
            if (tumor) {
                // The table values for the quality are added directly, which replaces a branch per
                // base. Tumor counts are kept per base, normal reads only add to one depth.
                locus.tumorBaseCounts[b] += uint64_t(passes[q]);
                locus.t_q20_count += uint64_t(q20[q]);
            } else {
                locus.normalDepth += uint64_t(passes[q]);
                locus.n_q20_count += uint64_t(q20[q]);
            }
        });
    }
}

void VErad::Engine::noteMate(const Read& read, uint32_t lo, std::vector<MateView>& views, bool markSites) {
    // The buffers are reused from pair to pair and resize keeps old elements, so without this fill
    // a position the read does not cover would show the previous pair's base.
    std::fill(views.begin(), views.end(), MateView{});
    const uint8_t* codes = BASE_CODES.data();
    const uint32_t hi = lo + uint32_t(views.size());
    window.forEachEntry(read, lo, hi, ALIGN_BLOCK_MATCH | ALIGN_BLOCK_DEL, [&](const PileupEntry& e) {
        if (markSites) loci[e.position - windowStart].siteFlags |= SITE_HAS_READS;
        MateView& v = views[e.position - lo];
        if (e.deletion) {
            v.kind = MateView::DELETION;
            return;
        }
        const uint8_t b = codes[uint8_t(e.base)];
        // An unknown base leaves the view at NOTHING, so the other mate can still be counted
        // there.
        if (b > 3) return;
        v = {MateView::BASE, b, e.quality};
    });
}

void VErad::Engine::countOverlappingPairs() {
    const uint32_t ws = windowStart, we = windowEnd;
    const uint8_t* codes = BASE_CODES.data();
    const int32_t* q20 = veradTables().qualIsQ20;
    const int32_t* passes = verad.qualPassesMinBase.data();
    for (size_t k = 0; k + 1 < pairs_.size(); k += 2) {
        const Read& r1 = *pairs_[k];
        const Read& r2 = *pairs_[k + 1];
        // The union of both mates inside the window: for [980, 1030) and [1010, 1120) in window
        // [1000, 1100) it is [1000, 1100). Positions held by one mate are counted here too, as a
        // pair's reads are looked up nowhere else in the counting passes.
        const uint32_t lo = std::max(ws, std::min(r1.start, r2.start)), hi = std::min(we, std::max(r1.end, r2.end));
        if (lo >= hi) continue;
        const bool tumor = isTumor(r1);
        // In the tumor, mates that disagree cancel out unless detect_pon is set; in the normal,
        // the non-reference mate is kept.
        const bool preferNonRef = !tumor || verad.param.detect_pon;
        mate1_.resize(hi - lo);
        mate2_.resize(hi - lo);
        noteMate(r1, lo, mate1_, true);
        noteMate(r2, lo, mate2_, true);
        for (uint32_t p = lo; p < hi; ++p) {
            const MateView& v1 = mate1_[p - lo];
            const MateView& v2 = mate2_[p - lo];
            const int chosen = countedMate(v1, v2, codes[uint8_t(refAt(p))], preferNonRef);
            if (chosen == 0) continue;
            const Read& mate = chosen == 1 ? r1 : r2;
            // Mapping quality is tested after the choice: if the chosen mate has 0 the position
            // gets nothing, and the other mate does not step in.
            if (mate.mapq == 0) continue;
            const MateView& v = chosen == 1 ? v1 : v2;
            VEradLocus& locus = loci[p - ws];
            if (tumor) {
                locus.tumorBaseCounts[v.base] += uint64_t(passes[v.quality]);
                locus.t_q20_count += uint64_t(q20[v.quality]);
            } else {
                locus.normalDepth += uint64_t(passes[v.quality]);
                locus.n_q20_count += uint64_t(q20[v.quality]);
            }
        }
    }
}

// Each accepted base adds a term to every candidate allele, not just to the one it shows. Alleles
// with another status keep their sum, and tumorAlleleFraction has to be set before the first call.
void VErad::Engine::updateInitTumorLod(VEradLocus& locus, uint8_t r, uint8_t b, uint8_t q) {
    const VEradTables& tables = veradTables();
    for (uint8_t x = 0; x < 4; ++x)
        if (locus.alleleStatus[x] == ALLELE_CANDIDATE)
            locus.initTumorLod[x] += tumorLodTerm(tables, r, x, b, q, locus.tumorAlleleFraction[x]);
}

void VErad::Engine::accumulateTumorLodSingles() {
    const uint32_t ws = windowStart;
    const uint8_t* codes = BASE_CODES.data();
    const int32_t minQual = verad.param.min_base_qual;
    for (const Read* read : singles_) {
        if (!isTumor(*read) || read->mapq == 0 || !window.touchesSite(*read)) continue;
        window.forEachSiteEntry(*read, ALIGN_BLOCK_MATCH, [&](size_t, const PileupEntry& e) {
            const uint8_t b = codes[uint8_t(e.base)], q = e.quality;
            if (b > 3 || int32_t(q) < minQual) return;
            updateInitTumorLod(loci[e.position - ws], codes[uint8_t(refAt(e.position))], b, q);
        });
    }
}

void VErad::Engine::accumulateTumorLodPairs() {
    const uint32_t ws = windowStart, we = windowEnd;
    const uint8_t* codes = BASE_CODES.data();
    const int32_t minQual = verad.param.min_base_qual;
    // Must agree with the tumor case in countOverlappingPairs, or the LOD would rest on other
    // mates than the base counts did.
    const bool preferNonRef = verad.param.detect_pon;
    for (size_t k = 0; k + 1 < pairs_.size(); k += 2) {
        const Read& r1 = *pairs_[k];
        const Read& r2 = *pairs_[k + 1];
        if (!isTumor(r1)) continue;
        const bool touch1 = window.touchesSite(r1), touch2 = window.touchesSite(r2);
        if (!touch1 && !touch2) continue;
        const uint32_t lo = std::max(ws, std::min(r1.start, r2.start)), hi = std::min(we, std::max(r1.end, r2.end));
        if (lo >= hi) continue;
        mate1_.resize(hi - lo);
        mate2_.resize(hi - lo);
        // A mate that touches no site is left as NOTHING, which saves its walk and changes no
        // candidate, since it covers none.
        if (touch1)
            noteMate(r1, lo, mate1_, false);
        else
            std::fill(mate1_.begin(), mate1_.end(), MateView{});
        if (touch2)
            noteMate(r2, lo, mate2_, false);
        else
            std::fill(mate2_.begin(), mate2_.end(), MateView{});
        for (uint32_t p = lo; p < hi; ++p) {
            if (positionStatus[p - ws] != 0) continue;
            const MateView& v1 = mate1_[p - lo];
            const MateView& v2 = mate2_[p - lo];
            const uint8_t r = codes[uint8_t(refAt(p))];
            const int chosen = countedMate(v1, v2, r, preferNonRef);
            if (chosen == 0) continue;
            const MateView& v = chosen == 1 ? v1 : v2;
            if ((chosen == 1 ? r1 : r2).mapq == 0 || int32_t(v.quality) < minQual) continue;
            updateInitTumorLod(loci[p - ws], r, v.base, v.quality);
        }
    }
}

void VErad::Engine::selectInitLodLoci() {
    const uint32_t ws = windowStart;
    const bool all = verad.param.out_all_locus;
    const double threshold = double(verad.param.min_init_tumor_lod);
    // The last entry is a closing one, not a candidate. Writing c + 1 < size() also copes with an
    // empty list, where size() - 1 would wrap.
    for (size_t c = 0; c + 1 < candidatePositions.size(); ++c) {
        const uint32_t p = candidatePositions[c];
        if (positionStatus[p - ws] != 0) continue;
        VEradLocus& locus = loci[p - ws];
        bool any = false;
        for (int x = 0; x < 4; ++x) {
            if (locus.alleleStatus[x] != ALLELE_CANDIDATE) continue;
            // With a threshold of 4, LODs of 5.1 and 2.0 keep the first allele and demote the
            // second, and the position survives. With out_all_locus no allele is demoted here.
            if (locus.initTumorLod[x] >= threshold || all)
                any = true;
            else
                locus.alleleStatus[x] = ALLELE_LOW_INIT_LOD;
        }
        if (any)
            survivorPositions.push_back(p);
        else
            positionStatus[p - ws] = POSITION_NO_INIT_LOD;
    }
    survivorPositions.push_back(windowEnd);
    // Renumbers the sites, so the k that buildPileups receives is the rank of a survivor.
    window.setSites(survivorPositions);
}

void VErad::Engine::buildPileups() {
    const uint8_t* codes = BASE_CODES.data();
    const double* errorProb = veradTables().qualErrorProb;
    const int32_t minQual = verad.param.min_base_qual;
    const NoisyReadRule rule{verad.param.max_read_clip_frac, MAX_MISMATCH_QUAL_SUM};
    for (const Read* read : reads_) {
        if (!window.touchesSite(*read)) continue;
        const bool tumor = isTumor(*read);
        uint32_t flags = (tumor ? ENTRY_TUMOR : 0) | ((read->flag & BAM_FREVERSE) ? ENTRY_REVERSE : ENTRY_FORWARD);
        if (read->mapq > 0) flags |= ENTRY_MAPPED_QUAL;
        // Failing the check does not drop the read; it only goes without ENTRY_GOOD_READ. The same
        // holds for mapping quality 0 and low base quality, so whoever reads a pileup has to test
        // the flags. The check sees the reference margin too, so mismatches outside the window
        // count.
        if (!isNoisyRead(*read, refWindow.data(), refWindowStart, uint32_t(refWindow.size()), rule))
            flags |= ENTRY_GOOD_READ;
        const bool marked = tumor && hasIndel(*read);
        if (marked) readIndelContext(*read, indelMarks_);
        window.forEachSiteEntry(*read, ALIGN_BLOCK_MATCH | ALIGN_BLOCK_DEL, [&](size_t k, const PileupEntry& e) {
            std::vector<VEradPileupEntry>& pileup = tumor ? tumorPileups[k] : normalPileups[k];
            if (e.deletion) {
                // A deletion has no base: the 0 is a filler, told from a real code 0 by the
                // missing ENTRY_HAS_BASE. Quality 60 and error 1e-6 agree on the Phred scale,
                // 10^(-60/10).
                pileup.push_back({flags, 1e-6, read, 0, 60});
                return;
            }
            const uint8_t b = codes[uint8_t(e.base)];
            if (b > 3) return;
            const uint8_t q = e.quality;
            uint32_t f = flags | ENTRY_HAS_BASE;
            if (int32_t(q) >= minQual) f |= ENTRY_MIN_BASE_QUAL;
            // indelMarks_ belongs to the current read only when marked is set; otherwise it still
            // holds those of an earlier read.
            if (marked) f |= indelMarks_[size_t(e.offset)];
            pileup.push_back({f, errorProb[q], read, b, q});
        });
    }
}
