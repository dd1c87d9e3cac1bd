// VariantPhaser::Engine: per window, the stretches that trail it by the
// buffer margin are collected, the pending events cut into regions and each
// region phased; the tracker then keeps only what a pending event or a read
// across the trailing edge may still need.
#include "algo/phaser/VariantPhaser.h"

#include <algorithm>
#include <cstdio>

#include "algo/phaser/region/RegionClustering.h"
#include "base/Check.h"
#include "base/Timer.h"
#include "readdata/filter/ReadEvtThread.h"
#include "readdata/read/ReadCache.h"

using namespace PHASER;

namespace {

// Read i of the region: its event span and the letters of its span that
// differ from the reference at the VCF's events.
void debugReadThread(const RegionInput& in, size_t i) {
    const ReadEvtThread& rt = in.readthreads[i];
    fprintf(stderr, "R%d %s (%d,%d) ", int(i), rt.name, int(rt.iEvt_s), int(rt.iEvt_e));
    double mismatch = 0;
    for (uint64_t t = rt.iEvt_s; t < rt.iEvt_e; ++t) {
        const PhaseEvent& l = in.loci[t];
        const uint16_t word = rt.basequals[t - rt.iEvt_s];
        const char letter = char(word & 0xff);
        if (l.origin != 0 || l.ref == letter) continue;
        fprintf(stderr, " %d/%d/%d/%c/%c", int(t), l.pos, word >> 8, l.ref, letter);
        mismatch += phredScale[word >> 8];
    }
    fprintf(stderr, " mismatch %f readlen %d mask %d\n", mismatch, rt.len, mismatch > 2.0 * rt.len ? 1 : 0);
}

// Holds standard error for the calling thread while it lives (with the
// debug lines on), so that the lines of one region never interleave with
// another worker's.
class StderrHold {
public:
    explicit StderrHold(bool on) : on_(on) {
        if (on_) flockfile(stderr);
    }
    ~StderrHold() {
        if (on_) funlockfile(stderr);
    }
    StderrHold(const StderrHold&) = delete;
    StderrHold& operator=(const StderrHold&) = delete;

private:
    bool on_;
};

}  // namespace

void VariantPhaser::Engine::exec(uint32_t s, uint32_t e) {
    if (!collects_) {
        start = e;  // no read of the shard is needed
        return;
    }
    const uint32_t margin = uint32_t(options->buffer_margin);
    const Shard& shard = context->shard;
    const uint32_t trailS = s > margin ? s - margin : 0;
    const uint32_t trailE = e > margin ? e - margin : 0;
    // The margin before the shard with its first window, after it with the last.
    if (s == shard.start && start < trailS) execLoci(start, trailS);
    execLoci(trailS, trailE);
    if (e == shard.end && trailE < end) execLoci(trailE, end);
    processRegions(false);
    VARIANT_CHECK(vcfcache_start <= readVariantTracker.getStart(), "vcfcache_start <= readVariantTracker.getStart()");

    // Keep-point: the first pending event's reads, else a read across the
    // trailing edge, else the edge itself.
    uint32_t keep = trailE;
    if (!pending.empty()) {
        keep = uint32_t(pending.front().rs);
    } else {
        std::deque<const ReadSpan*> across;
        readVariantTracker.spansOverlapping(int32_t(trailE), int32_t(trailE) + 1, across);
        if (!across.empty()) keep = uint32_t(across.front()->start);
    }
    readVariantTracker.advance(keep);
    // The reads that end a margin behind what is collected leave the cache:
    // no later stretch needs them, and a region takes them from the held
    // reads. Where regions end soon after their reads (short reads), the
    // tracker's start is the later bound and nothing is held.
    const uint32_t collected = e == shard.end && trailE < end ? end : trailE;
    const uint32_t keepReads = std::max(readVariantTracker.getStart(), collected > margin ? collected - margin : 0);
    if (keepReads > start) {
        holdEndedReads(keepReads);
        start = keepReads;
    }
    if (readVariantTracker.getStart() != heldFrom_) {
        heldFrom_ = readVariantTracker.getStart();
        heldReads_.dropEndedBy(heldFrom_);
    }
}

void VariantPhaser::Engine::holdEndedReads(uint32_t to) {
    if (!context->readCache) return;
    ReadCache::ReadList reads;
    context->readCache->fetch(start, to, uint32_t(options->read_flag_mask), reads);
    heldReads_.holdEnded(reads, to, readVariantTracker.getStart(), readVariantTracker.loci);
}

bool VariantPhaser::Engine::nextRegion(int32_t maxSize, int32_t maxEvents, int32_t minLink, bool final,
                                       std::vector<PhaseEvent>& phaseEvts, int32_t& rs, int32_t& re) {
    phaseEvts.clear();
    const std::deque<PendingEvent>& q = pending;
    if (q.empty()) return false;
    const uint32_t p0 = uint32_t(q[0].pos);
    const uint32_t sizeEnd = p0 + uint32_t(maxSize);
    const auto pos = [&q](size_t i) { return uint32_t(q[i].pos); };
    const bool limited = maxEvents < 2 || maxSize < 2 || !(p0 + 1 < sizeEnd);
    size_t count = 1;
    bool mustBeComplete = !limited;
    if (!limited && q.size() >= 2) {
        // Events scanned at an earlier window (same first event) need no
        // second look: the scan goes on where it stopped.
        const RegionScan key{0, 0, q[0].pos, q[0].rs, maxSize, maxEvents, minLink};
        const bool resume = regionScan_.next != 0 && regionScan_.next < q.size() && regionScan_.sameKey(key);
        size_t weakest = resume ? regionScan_.weakest : 1;
        size_t i = resume ? regionScan_.next : 1;
        for (;; ++i) {
            if (q[i].links < minLink) {
                count = i;
                break;
            }
            if (q[i].links < q[weakest].links) weakest = i;
            const bool withinLimits = i + 1 < size_t(maxEvents) && pos(i) + 1 < sizeEnd;
            if (withinLimits && i + 1 < q.size()) continue;
            if (withinLimits) {
                count = q.size();
            } else {
                count = weakest;
                mustBeComplete = false;
            }
            break;
        }
        regionScan_ = key;
        regionScan_.next = i;
        regionScan_.weakest = weakest;
    }
    if (mustBeComplete && !final && uint32_t(q[count - 1].re) > readVariantTracker.end()) return false;
    rs = q[0].rs;
    re = q[count - 1].re;
    regionScan_ = {};
    phaseEvts.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        phaseEvts.push_back(std::move(static_cast<PhaseEvent&>(pending.front())));
        pending.pop_front();
    }
    return true;
}

void VariantPhaser::Engine::processRegions(bool final) {
    std::vector<PhaseEvent> phaseEvts;
    int32_t rs = 0, re = 0;
    while (nextRegion(options->max_region_size, options->max_region_vars, options->min_region_link, final, phaseEvts,
                      rs, re)) {
        if (debugLevel != 0)
            fprintf(stderr, "Region %s:%d-%d (%d-%d), buffer(%d-%d), VcfEvts %d, peakmem=%d\n", context->shard.contig,
                    phaseEvts.front().pos, phaseEvts.back().pos + 1, rs, re, int(readVariantTracker.getStart()),
                    int(readVariantTracker.end()), int(phaseEvts.size()), int(peakRss() >> 20));
        execRegionByClustering(phaseEvts, rs, re);
    }
}

void VariantPhaser::Engine::execRegionByClustering(std::vector<PhaseEvent>& phaseEvts, int32_t rs, int32_t re) {
    VARIANT_CHECK(!phaseEvts.empty(), "!phaseEvts.empty()");
    const int32_t regionStart = phaseEvts.front().pos;
    const int32_t regionEnd = phaseEvts.back().pos + 1;
    // The region's reads in the cache's order: those the cache still has
    // (the ones ending after `start`) and the held ones. The cache's window
    // may start past the region and its fill end lie before `start`, so the
    // fetch asks for a range it covers and the reads outside are dropped.
    ReadCache::ReadList live;
    ReadCache* cache = context->readCache;
    if (cache && cache->fillEnd() > 0) {
        const uint32_t from = std::min(std::max(uint32_t(regionStart), start), cache->fillEnd() - 1);
        const uint32_t to = std::max(uint32_t(regionEnd), std::max(from, cache->windowStart()) + 1);
        cache->fetch(from, to, uint32_t(options->read_flag_mask), live);
        std::erase_if(live, [regionStart, regionEnd](const Read* r) {
            return r->start >= uint32_t(regionEnd) || cacheEndOf(*r) <= uint32_t(regionStart);
        });
    }
    std::vector<RegionRead> reads;
    heldReads_.regionReads(live, start, uint32_t(regionStart), uint32_t(regionEnd), reads);
    const StderrHold hold(debugLevel != 0);
    RegionInput in;
    in.options = options;
    in.contig = context->shard.contig;
    in.tracker = &readVariantTracker;
    std::deque<int32_t> totLocus;
    for (const PhaseEvent& l : readVariantTracker.loci) {
        if (l.pos < rs) continue;
        if (l.pos >= re) break;
        in.loci.push_back(l);
        totLocus.push_back(l.pos);
    }
    in.readthreads.resize(reads.size());
    for (size_t i = 0; i < reads.size(); ++i) {
        if (reads[i].held)
            reads[i].held->thread(totLocus, in.readthreads[i]);
        else
            getReadEvtThread(*reads[i].read, totLocus, in.readthreads[i]);
        if (debugLevel >= 3) debugReadThread(in, i);
    }
    phaseRegionByClustering(in, regionStart, regionEnd, blocks, blockBeds);
}
