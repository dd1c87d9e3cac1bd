/*
 * Finds short tandem repeats in a reference window and measures how many repeat bases a read shows
 * over one. load() has to succeed first: it fetches reference and reads, fills the tracts, then
 * adds up eventDepth from the reads that take part. A caller then tests a read with spans() and
 * may call measure() only if that holds. Inside a tract, measure() uses the depths to tell a
 * difference seen in one read alone from one that is shared.
 */
#include "algo/vcall/helicarohp/RepeatTracts.h"

#include <algorithm>
#include <cstring>

#include "algo/DriverContext.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/FAHandle.h"

// Takes the smallest unit with enough copies at each position, so AAAA becomes A x 4 and not AA x
// 2. Scanning from before s lets a tract already running there be passed over instead of reported
// as a new one.
void RepeatWindow::findTracts(const char* ref, uint32_t fetchStart, uint32_t fetchEnd, uint32_t s, uint32_t e,
                              int32_t maxUnit, int32_t minCount, std::vector<RepeatTract>& tracts) {
    tracts.assign(e - s, RepeatTract());
    const uint64_t fe = fetchEnd;
    for (uint64_t v = fetchStart; v <= e && v < fe;) {
        const char* at = ref + (v - fetchStart);
        if (maxUnit == 0 || *at == 'N') {
            ++v;
            continue;
        }
        bool found = false;
        for (uint64_t l = 1; l <= uint64_t(maxUnit); ++l) {
            // Longer units need even more bases, so the search can end; the next check matters
            // only for minCount below 2, since two copies are required regardless.
            if (v + uint64_t(minCount) * l > fe) break;
            if (v + 2 * l > fe) continue;
            uint64_t g = 1;
            while (v + (g + 1) * l <= fe && memcmp(at + g * l, at, l) == 0) ++g;
            if (g < 2 || g < uint64_t(minCount)) continue;
            if (v > s) tracts[v - 1 - s] = RepeatTract{std::string(at, l), int32_t(g)};
            // Resumes at the last copy, not behind it, so a tract sharing its bases is still
            // found: in ACACACACCCC with minCount 4, AC x 4 moves v from 0 to 6 and C x 4 follows
            // at 7.
            v += l * (g - 1);
            found = true;
            break;
        }
        if (!found) ++v;
    }
}

bool RepeatWindow::load(const DriverContext& context, uint32_t s, uint32_t e, const RepeatScanParams& params,
                        const std::vector<std::unique_ptr<VCFCache>>& knownSites, const ReadSelector& select) {
    params_ = params;
    select_ = select;
    start = s;
    end = e;
    reads.clear();
    tracts.clear();
    if (!context.reference || !context.readCache || e <= s) return false;
    fetchStart = s < uint32_t(params.maxUnit) ? 0 : s - uint32_t(params.maxUnit);
    // Summed in 64 bits so that large options are capped at UINT32_MAX instead of wrapping round.
    const uint64_t want = uint64_t(e) + uint64_t(params.maxUnit) * uint64_t(params.maxCount);
    const uint32_t wantEnd = uint32_t(std::min<uint64_t>(want, UINT32_MAX));
    ref.resize(wantEnd - fetchStart);
    const int64_t n = context.reference->fetch(context.shard.contig, fetchStart, wantEnd, ref.data());
    if (n <= 0) return false;
    fetchEnd = fetchStart + uint32_t(n);
    context.readCache->fetch(s, e, params.readFlagMask, reads);
    if (reads.empty()) return false;
    findTracts(ref.data(), fetchStart, fetchEnd, s, e, params.maxUnit, params.minCount, tracts);
    // Has to follow findTracts(), which resets every slot.
    std::vector<VCFCache::Event*> events;
    for (const auto& cache : knownSites) {
        cache->advance(s, e);
        events.clear();
        cache->query(s, e, events);
        for (const VCFCache::Event* event : events)
            if (event->pos >= 0 && uint32_t(event->pos) >= s && uint32_t(event->pos) < e)
                tracts[uint32_t(event->pos) - s] = RepeatTract();
    }
    eventDepth.assign(fetchEnd - fetchStart, 0);
    for (const Read* read : reads)
        if (takesPart(*read)) countEvents(*read);
    return true;
}

bool RepeatWindow::takesPart(const Read& read) const {
    return read.mapq >= params_.minMapQual && (!select_ || select_(read));
}

// Adds one per deleted base, one per mismatch and one per insertion of whatever length. A read
// that takes part therefore contributes to the depth at its own events.
void RepeatWindow::countEvents(const Read& read) {
    AlignmentBlockIterator it;
    AlignmentBlockIterator::init(read, it, fetchStart, fetchEnd, ALIGN_BLOCK_MATCH | ALIGN_BLOCK_INS | ALIGN_BLOCK_DEL);
    const char* bases = read.getSeq();
    while (AlignmentBlockIterator::next(read, it)) {
        if (it.opBit == ALIGN_BLOCK_DEL) {
            for (uint32_t p = it.refStart; p < it.refEnd; ++p) ++eventDepth[p - fetchStart];
        } else if (it.opBit == ALIGN_BLOCK_INS) {
            if (it.refStart < fetchEnd && it.refStart >= fetchStart) ++eventDepth[it.refStart - fetchStart];
        } else {
            for (uint32_t p = it.refStart; p < it.refEnd; ++p)
                if (bases[it.readStart + int32_t(p - it.refStart)] != refAt(p)) ++eventDepth[p - fetchStart];
        }
    }
}

// The anchor itself need not be covered: for anchor 99 and AC x 5, the read must start by 100 and
// end at 110 or later.
bool RepeatWindow::spans(const Read& read, uint32_t anchor) const {
    const RepeatTract& t = tracts[anchor - start];
    const uint32_t z = anchor + 1;
    const uint64_t tractEnd = uint64_t(z) + uint64_t(t.count) * t.unit.size();
    return takesPart(read) && read.start <= z && read.end >= tractEnd;
}

// Early returns leave accepted false and the other fields partly filled. The tract must not be
// empty, because the unit length is a divisor. For AC x 5 with ACAC inserted at the first base,
// net is 4 and observedLength 14.
TractMeasure RepeatWindow::measure(const Read& read, uint32_t anchor) const {
    const RepeatTract& t = tracts[anchor - start];
    const int32_t l = int32_t(t.unit.size());
    const uint32_t z = anchor + 1;
    const uint32_t tractEnd = z + uint32_t(t.count) * uint32_t(l);
    TractMeasure m;
    m.readStart = read.length;
    m.readEnd = 0;
    const char* bases = read.getSeq();
    AlignmentBlockIterator it;
    AlignmentBlockIterator::init(read, it, z, tractEnd, ALIGN_BLOCK_MATCH | ALIGN_BLOCK_INS | ALIGN_BLOCK_DEL);
    while (AlignmentBlockIterator::next(read, it)) {
        if (it.opBit == ALIGN_BLOCK_INS) {
            if (it.refStart == tractEnd) continue;
            const int32_t length = it.readEnd - it.readStart;
            // At the first base only whole copies in phase pass: for AC, ACAC does and CACA does
            // not. Further in, an insertion must be shorter than a unit and be the only event at
            // its position.
            if (it.refStart == z) {
                if (length % l != 0) return m;
                for (int32_t j = 0; j < length; ++j)
                    if (bases[it.readStart + j] != t.unit[size_t(j % l)]) return m;
            } else if (length >= l || depthAt(it.refStart) > 1) {
                return m;
            }
            m.net += length;
        } else if (it.opBit == ALIGN_BLOCK_DEL) {
            if (it.refStart == z && it.prevBit == ALIGN_BLOCK_DEL) return m;
            if (it.refEnd == tractEnd && it.nextBit == ALIGN_BLOCK_DEL) return m;
            // A deletion from the first base may have any length, so net need not be a multiple of
            // l; a later one must be shorter than a unit and unshared.
            if (it.refStart > z) {
                if (int32_t(it.refEnd - it.refStart) >= l) return m;
                for (uint32_t p = it.refStart; p < it.refEnd; ++p)
                    if (depthAt(p) >= 2) return m;
            }
            m.net -= int32_t(it.refEnd - it.refStart);
        } else {
            // Depth 1 is this read's own mismatch and is tolerated.
            for (uint32_t p = it.refStart; p < it.refEnd; ++p)
                if (bases[it.readStart + int32_t(p - it.refStart)] != refAt(p) && depthAt(p) > 1) return m;
        }
        m.readStart = std::min(m.readStart, it.readStart);
        m.readEnd = std::max(m.readEnd, it.readEnd);
    }
    m.accepted = true;
    m.observedLength = t.count * l + m.net;
    return m;
}
