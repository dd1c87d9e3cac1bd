/*
 * Counts reads against the target and bait intervals and turns the counts into hybrid-selection
 * metrics. countRead sorts each read's aligned bases into bait classes, then passes the reads that
 * survive the duplicate and mapping quality filters base by base into per-target depth arrays.
 * Those arrays are keyed by the address of the interval in the setup, which is how merge,
 * debugDump, coverageStatistics and gcDropout find them again. finalize runs after counting and
 * merging and derives the summary. Within a contig, reads must arrive by ascending start, because
 * the interval cursors only move forward.
 */
#include "algo/metrics/coverage/TargetMetric.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "readdata/bam/BamRecord.h"
#include "readdata/read/BAMRead.h"

// Collects the intervals that overlap [start, end) once widened by `widen` on both sides. With
// widen 250, a bait [1000, 1100) reaches 750 to 1350 and so matches a read at [1200, 1300). The
// list must be sorted by start, and successive calls sharing a cursor must not go back in `start`.
void findOverlaps(const std::vector<GenomeInterval>& list, uint32_t start, uint32_t end, int32_t& cursor, int32_t widen,
                  std::vector<const GenomeInterval*>& out) {
    out.clear();
    const auto n = int32_t(list.size());
    // Signed 64-bit copies let an interval start minus the widening go below zero instead of
    // wrapping around.
    const int64_t s = start, e = end, w = widen;
    while (cursor < n && int64_t(list[size_t(cursor)].end) + w < s) ++cursor;
    // Scans with its own index and leaves the cursor in place, since the next read may overlap the
    // same intervals again.
    for (int32_t i = cursor; i < n; ++i) {
        const GenomeInterval& interval = list[size_t(i)];
        const int64_t lo = std::max(int64_t(interval.start) - w, s);
        const int64_t hi = std::min(int64_t(interval.end) + w, e);
        // A miss ends the scan only when the interval lies beyond the read; one that ends before
        // the read is passed over, as later ones may still match.
        if (lo < hi)
            out.push_back(&interval);
        else if (int64_t(interval.start) - w > e)
            break;
    }
}

// Returns how many reference bases at the tail of this read are also covered by its mate, judged
// from the mate's start alone. Only one read of a pair gets a nonzero answer: the one starting
// first or, when both start together, the one not flagged as first. Without that, the shared bases
// would be taken from both reads.
int64_t mateOverlapBases(const Read& read) {
    if ((read.flag & (BAM_FPAIRED | BAM_FMUNMAP)) != BAM_FPAIRED || read.mateTid != read.tid) return 0;
    if (read.mateStart < read.start) return 0;
    if (read.mateStart == read.start && (read.flag & BAM_FREAD1)) return 0;
    int64_t overlap = 0;
    AlignmentBlockIterator it;
    AlignmentBlockIterator::init(read, it, read.start, read.end, ALIGN_BLOCK_MATCH | ALIGN_BLOCK_INS | ALIGN_BLOCK_DEL);
    while (AlignmentBlockIterator::next(read, it)) {
        if (it.refEnd < read.mateStart) continue;
        // For a match block [100, 200) and a mate starting at 150 this adds 50.
        if (it.opBit == ALIGN_BLOCK_MATCH)
            overlap += int64_t(it.refEnd) - std::max<int64_t>(it.refStart, read.mateStart);
        else if (it.opBit == ALIGN_BLOCK_DEL)
            overlap += int64_t(it.refEnd) - int64_t(it.refStart);
    }
    if (overlap < 0) fprintf(stderr, "Error in counting overlapping bases!\n");
    return overlap;
}

// A counter left out here would keep only this object's share after a merge.
void TargetCounts::add(const TargetCounts& o) {
    totalReads += o.totalReads;
    pfReads += o.pfReads;
    pfBases += o.pfBases;
    pfUniqueReads += o.pfUniqueReads;
    selectedPairs += o.selectedPairs;
    selectedUniquePairs += o.selectedUniquePairs;
    pfUqReadsAligned += o.pfUqReadsAligned;
    pfBasesAligned += o.pfBasesAligned;
    pfUqBasesAligned += o.pfUqBasesAligned;
    onBaitBases += o.onBaitBases;
    nearBaitBases += o.nearBaitBases;
    offBaitBases += o.offBaitBases;
    onTargetBases += o.onTargetBases;
    onTargetFromPairBases += o.onTargetFromPairBases;
    duplicateBases += o.duplicateBases;
    lowMapqBases += o.lowMapqBases;
    lowBaseQualityBases += o.lowBaseQualityBases;
    overlapBases += o.overlapBases;
    offTargetBases += o.offTargetBases;
}

// Rows run from 0 to coverageCap, and the last one also takes everything above: a cap of 200 gives
// 201 rows, with depth 350 landing in row 200.
TargetMetric::TargetMetric(const HsMetricSetup& setup)
    : setup(setup),
      baseQualityHistogram(size_t(setup.options.coverageCap) + 1, 0),
      coverageHistogram(size_t(setup.options.coverageCap) + 1, 0) {}

TargetMetric::~TargetMetric() = default;

void TargetMetric::handleRead(const BAMRead* read, const std::string&, uint32_t) {
    if (read) countRead(*read, read->contigName());
}

// The mate is not used, because countRead works out the overlap from the mate fields of the read
// itself.
void TargetMetric::addWithMate(const BAMRead* read, const BAMRead*, const std::string&, uint32_t) {
    if (read) countRead(*read, read->contigName());
}

namespace {

// Null means the contig has no intervals; otherwise the pointer refers into the map and is valid
// while the map is unchanged.
const std::vector<GenomeInterval>* listOf(const GenomeIntervalMap& map, const char* contig) {
    const auto it = map.find(contig);
    return it == map.end() ? nullptr : &it->second;
}

}  // namespace

// Each stage returns early for reads that must not reach the next: read totals, bait classes, then
// depth. Secondary alignments are ignored altogether, while supplementary ones add bases but are
// left out of the read and pair counts.
void TargetMetric::countRead(const Read& read, const char* contig) {
    const uint32_t f = read.flag;
    if (f & BAM_FSECONDARY) return;
    const bool supplementary = f & BAM_FSUPPLEMENTARY, duplicate = f & BAM_FDUP;
    TargetCounts& c = counts;
    if (!supplementary) {
        ++c.totalReads;
        if (!(f & BAM_FQCFAIL)) {
            ++c.pfReads;
            c.pfBases += read.length;
            if (!duplicate) ++c.pfUniqueReads;
        }
    }
    // Unmapped reads still count in the totals above, but have no alignment to classify.
    if (f & (BAM_FUNMAP | BAM_FQCFAIL)) return;

    if (!contig) return;
    // Compares addresses, not text. The same name at another address merely repeats the lookup and
    // restarts the cursors at 0, which costs time but gives the same hits.
    if (contig != contig_) {
        contig_ = contig;
        contigTargets_ = listOf(setup.targets, contig);
        contigBaits_ = listOf(setup.baits, contig);
        targetCursor_ = baitCursor_ = 0;
    }
    targetsHit_.clear();
    nearBaits_.clear();
    if (contigTargets_) findOverlaps(*contigTargets_, read.start, read.end, targetCursor_, 0, targetsHit_);
    if (contigBaits_)
        findOverlaps(*contigBaits_, read.start, read.end, baitCursor_, setup.options.nearDistance, nearBaits_);

    // Requires the first read of a pair with a mapped mate and a primary line, so that a pair is
    // counted at most once.
    if ((f & (BAM_FPAIRED | BAM_FMUNMAP | BAM_FREAD1 | BAM_FSUPPLEMENTARY)) == (BAM_FPAIRED | BAM_FREAD1) &&
        !nearBaits_.empty()) {
        ++c.selectedPairs;
        if (!duplicate) ++c.selectedUniquePairs;
    }

    // Only match blocks are summed, so inserted, deleted and clipped bases are not part of the
    // aligned total.
    int64_t alignedBases = 0;
    AlignmentBlockIterator it;
    AlignmentBlockIterator::init(read, it, read.start, read.end, ALIGN_BLOCK_MATCH);
    while (AlignmentBlockIterator::next(read, it)) alignedBases += int64_t(it.refEnd) - int64_t(it.refStart);
    c.pfBasesAligned += alignedBases;
    if (duplicate)
        c.duplicateBases += double(alignedBases);
    else
        c.pfUqBasesAligned += alignedBases;

    if (nearBaits_.empty()) {
        c.offBaitBases += alignedBases;
    } else {
        int64_t onBait = 0;
        for (const GenomeInterval* bait : nearBaits_) {
            // nearBaits_ holds baits found with the widening, so some don't touch the read itself.
            // Stopping at the first bait past the read relies on the list order.
            if (bait->end <= read.start) continue;
            if (bait->start >= read.end) break;
            // The iterator is used up by each pass over the blocks, so it starts afresh for each
            // bait.
            AlignmentBlockIterator::init(read, it, read.start, read.end, ALIGN_BLOCK_MATCH);
            while (AlignmentBlockIterator::next(read, it)) {
                const int64_t lo = std::max(it.refStart, bait->start), hi = std::min(it.refEnd, bait->end);
                if (lo < hi) onBait += hi - lo;
            }
        }
        c.onBaitBases += onBait;
        // What is aligned but not on a bait counts as near: a read [100, 200) with a bait [150,
        // 400) gives 50 on and 50 near. This needs baits that don't overlap one another, or onBait
        // could exceed alignedBases.
        c.nearBaitBases += alignedBases - onBait;
    }

    // Duplicates have been counted in the bait classes and in duplicateBases; from here on they
    // would inflate depth.
    if (duplicate) return;
    if (!supplementary) ++c.pfUqReadsAligned;
    if (int32_t(read.mapq) < setup.options.minMapQual) {
        c.lowMapqBases += double(alignedBases);
        return;
    }

    // For a read [100, 200) whose mate starts at 150, the overlap is 50 and bases from 150 onward
    // are left to the mate.
    int64_t clippedEnd = read.end;
    if (setup.options.clipOverlappingReads) {
        const int64_t overlap = mateOverlapBases(read);
        c.overlapBases += double(overlap);
        // The second read of mates starting together is clipped whole.
        if (overlap > 0) clippedEnd = int64_t(read.end) - overlap;
    }
    if (clippedEnd <= int64_t(read.start)) return;

    const uint8_t* quals = read.getQual();
    const int32_t minBaseQual = setup.options.minBaseQual;
    const bool pairedWithMappedMate = (f & (BAM_FPAIRED | BAM_FMUNMAP)) == BAM_FPAIRED;
    const size_t lastQualityRow = baseQualityHistogram.size() - 1;
    AlignmentBlockIterator::init(read, it, read.start, read.end, ALIGN_BLOCK_MATCH);
    while (AlignmentBlockIterator::next(read, it)) {
        const int64_t stop = std::min<int64_t>(it.refEnd, clippedEnd);
        for (int64_t p = it.refStart; p < stop; ++p) {
            // Converts the reference position into an index in the read: the block's read start
            // plus the distance from its reference start.
            const int32_t q = quals[it.readStart + (p - it.refStart)];
            // These bases are excluded before the target test, so they never enter
            // baseQualityHistogram, whatever minBaseQual is.
            if (q < 3) {
                c.lowBaseQualityBases += 1;
                continue;
            }
            // A base of low quality is excluded as such, in a target or not;
            // the others count on target or off target.
            bool onTarget = false;
            for (const GenomeInterval* t : targetsHit_) {
                if (p < int64_t(t->start) || p >= int64_t(t->end)) continue;
                ++baseQualityHistogram[std::min(size_t(q), lastQualityRow)];
                // Continues with the next target, not the next base. The base is already in the
                // quality histogram, and the test after this loop counts it once as low quality.
                if (q < minBaseQual) continue;
                ++c.onTargetBases;
                if (pairedWithMappedMate) ++c.onTargetFromPairBases;
                // Grown as bases arrive, to a power of two up to the target's
                // length (so merged and whole arrays match): a target reaching
                // far past its contig costs only what reads cover.
                std::vector<int32_t>& depth = highQualityDepth[t];
                const size_t at = size_t(p - t->start);
                // In a 400-base target, offset 10 allocates 256 entries and offset 300 asks for
                // 512 but gets 400. As p is below the target's end, the capped size always
                // includes `at`.
                if (at >= depth.size())
                    depth.resize(std::min(std::bit_ceil(std::max<size_t>(at + 1, 256)), size_t(t->end - t->start)));
                ++depth[at];
                onTarget = true;
            }
            if (q < minBaseQual)
                c.lowBaseQualityBases += 1;
            else if (!onTarget)
                c.offTargetBases += 1;
        }
    }
}

// Adds the raw counts only; the summary and coverageHistogram are derived later by finalize, so
// merging has to come first. Throws std::bad_cast if `other` is not a TargetMetric.
void TargetMetric::merge(const ReadMetrics& other) {
    const auto& o = dynamic_cast<const TargetMetric&>(other);
    counts.add(o.counts);
    for (size_t i = 0; i < baseQualityHistogram.size() && i < o.baseQualityHistogram.size(); ++i)
        baseQualityHistogram[i] += o.baseQualityHistogram[i];
    for (const auto& [interval, theirs] : o.highQualityDepth) {
        // Entries join only when both objects key them by the same interval objects, not by equal
        // coordinates.
        std::vector<int32_t>& ours = highQualityDepth[interval];
        // Arrays grow with the bases seen, so the two sides may differ in length; the new entries
        // start at 0.
        if (ours.size() < theirs.size()) ours.resize(theirs.size(), 0);
        for (size_t i = 0; i < theirs.size(); ++i) ours[i] += theirs[i];
    }
}

void TargetMetric::reset() {
    counts = TargetCounts();
    summary = TargetSummary();
    highQualityDepth.clear();
    std::fill(baseQualityHistogram.begin(), baseQualityHistogram.end(), 0);
    // Forgetting the contig forces a fresh lookup on the next read, even when it is on the contig
    // counted last.
    contig_ = nullptr;
    contigTargets_ = contigBaits_ = nullptr;
    targetCursor_ = baitCursor_ = 0;
}

// Uses capacity rather than size, since that is what the vectors really hold.
int64_t TargetMetric::memoryUsage() const {
    int64_t bytes = int64_t(sizeof(*this));
    bytes += int64_t((baseQualityHistogram.capacity() + coverageHistogram.capacity()) * sizeof(uint64_t));
    for (const auto& [interval, depth] : highQualityDepth)
        bytes += int64_t(depth.capacity() * sizeof(int32_t)) + 64;  // the array and its hash node
    return bytes;
}

// To be run once the counting is over: coverageStatistics adds to coverageHistogram rather than
// replacing it. Without reads the summary keeps its initial values, and each ratio is guarded
// against a zero denominator in the same way.
void TargetMetric::finalize() {
    const TargetCounts& c = counts;
    if (c.totalReads == 0) return;
    TargetSummary& s = summary;
    // With 600 bases on bait, 200 near and 200 off, the selected share is 0.8, the off-bait share
    // 0.2 and the on-bait share of the selected 0.75.
    const double selected = double(c.onBaitBases + c.nearBaitBases);
    const double classified = selected + double(c.offBaitBases);
    s.pctPfReads = double(c.pfReads) / double(c.totalReads);
    s.pctPfUqReads = double(c.pfUniqueReads) / double(c.totalReads);
    if (c.pfUniqueReads > 0) s.pctPfUqReadsAligned = double(c.pfUqReadsAligned) / double(c.pfUniqueReads);
    if (classified > 0) {
        s.pctSelectedBases = selected / classified;
        s.pctOffBait = double(c.offBaitBases) / classified;
    }
    if (selected > 0) s.onBaitVsSelected = double(c.onBaitBases) / selected;
    const BaitSetInfo& b = setup.baitSet;
    if (b.baitTerritory > 0) {
        s.meanBaitCoverage = double(c.onBaitBases) / double(b.baitTerritory);
        // The on-bait share of bases divided by the baits' share of the genome: 0.6 of the bases
        // on 0.01 of the genome gives 60.
        if (classified > 0 && b.genomeSize > 0)
            s.foldEnrichment = (double(c.onBaitBases) / classified) / (double(b.baitTerritory) / double(b.genomeSize));
    }
    if (getenv("debugDump")) debugDump();
    if (c.pfBasesAligned > 0) {
        const double aligned = double(c.pfBasesAligned);
        s.pctExcDupe = c.duplicateBases / aligned;
        s.pctExcMapq = c.lowMapqBases / aligned;
        s.pctExcBaseq = c.lowBaseQualityBases / aligned;
        s.pctExcOverlap = c.overlapBases / aligned;
        s.pctExcOffTarget = c.offTargetBases / aligned;
    }
    coverageStatistics();
    gcDropout();
}

void TargetMetric::debugDump() const {
    // Follows the setup's lists rather than the hash map, so the lines come out in a stable order.
    // Targets with no depth are left out.
    for (const auto& [contig, targets] : setup.targets) {
        for (const GenomeInterval& t : targets) {
            const auto entry = highQualityDepth.find(&t);
            if (entry == highQualityDepth.end()) continue;
            int64_t sum = 0;
            for (int32_t d : entry->second) sum += d;
            if (sum <= 0) continue;
            std::string line = contig + ":" + std::to_string(t.start + 1) + "-" + std::to_string(t.end) + ":" +
                               std::to_string(sum) + ":";
            // Bases after the last one read have depth 0.
            for (size_t i = 0; i < size_t(t.end - t.start); ++i)
                line += (i ? ", " : "") + std::to_string(i < entry->second.size() ? entry->second[i] : 0);
            line += "\n";
            fputs(line.c_str(), stderr);
        }
    }
    fflush(stderr);
}

void TargetMetric::coverageStatistics() {
    // Entry k here belongs to entry k of atLeast and of pctTargetBases, so the three must change
    // together.
    static const int THRESHOLDS[8] = {1, 2, 10, 20, 30, 40, 50, 100};
    const size_t cap = size_t(setup.options.coverageCap);
    int64_t atLeast[8] = {};
    int64_t zeroTargets = 0, targetBases = 0, coveredBases = 0, depthSum = 0;
    for (const auto& [contig, list] : setup.targets) {
        for (const GenomeInterval& t : list) {
            const int64_t length = int64_t(t.end) - int64_t(t.start);
            const auto entry = highQualityDepth.find(&t);
            const bool covered =
                entry != highQualityDepth.end() &&
                std::any_of(entry->second.begin(), entry->second.end(), [](int32_t d) { return d > 0; });
            if (!covered) {
                ++zeroTargets;
                coverageHistogram[0] += uint64_t(length);
            } else {
                coveredBases += length;
                // The tail beyond a shortened array has depth 0: a 1000-base target with 256
                // entries adds 744 here.
                coverageHistogram[0] += uint64_t(length) - entry->second.size();
                for (int32_t d : entry->second) {
                    // Only the histogram row is capped; depthSum and the thresholds use the full
                    // depth. A depth of 25 raises the counters for 1, 2, 10 and 20.
                    ++coverageHistogram[std::min(size_t(d), cap)];
                    depthSum += d;
                    for (size_t k = 0; k < 8; ++k)
                        if (d >= THRESHOLDS[k]) ++atLeast[k];
                }
            }
            targetBases += length;
        }
    }
    TargetSummary& s = summary;
    // The mean is taken over the whole target territory, uncovered targets included; coveredBases
    // only decides whether there is anything to average.
    if (coveredBases > 0) s.meanTargetCoverage = double(depthSum) / double(setup.baitSet.targetTerritory);
    // FOLD_80 over every target base (zero-coverage targets at depth 0),
    // depths capped as in the histogram; 0 when the 20th percentile is 0.
    uint64_t n = 0;
    for (uint64_t k : coverageHistogram) n += k;
    const auto threshold = uint64_t(std::floor(0.2 * double(n)));
    uint64_t cumulative = 0;
    size_t k = 0;
    // Finds the first depth at which a fifth of the bases is reached. With 1000 bases and rows 50,
    // 100, 80, the threshold 200 is passed at depth 2, so a mean of 10 gives a penalty of 5.
    for (; k < coverageHistogram.size(); ++k) {
        cumulative += coverageHistogram[k];
        if (cumulative >= threshold) break;
    }
    if (k > 0 && k < coverageHistogram.size()) s.fold80BasePenalty = s.meanTargetCoverage / double(k);
    // Over the targets as loaded, as the peer reports it.
    if (setup.targetCount > 0) s.zeroCvgTargetsPct = double(zeroTargets) / double(setup.targetCount);
    if (targetBases > 0)
        for (size_t i = 0; i < 8; ++i) s.pctTargetBases[i] = double(atLeast[i]) / double(targetBases);
}

// Compares, for each GC percentage from 0 to 100, the share of target bases with the share of
// depth they received.
void TargetMetric::gcDropout() {
    int64_t basesByGc[101] = {}, depthByGc[101] = {};
    for (const auto& [contig, list] : setup.targets) {
        const auto gc = setup.baitSet.targetGc.find(contig);
        for (size_t i = 0; i < list.size(); ++i) {
            const GenomeInterval& t = list[i];
            const double fraction = gc == setup.baitSet.targetGc.end() || i >= gc->second.size() ? 0.5 : gc->second[i];
            // Rounds to a whole percent, so 0.453 goes to bin 45; the clamp keeps the index inside
            // the 101 bins.
            const auto bin = size_t(std::clamp<long>(std::lround(fraction * 100), 0, 100));
            if (t.end > t.start) basesByGc[bin] += int64_t(t.end - t.start);
            const auto entry = highQualityDepth.find(&t);
            if (entry != highQualityDepth.end())
                for (int32_t d : entry->second) depthByGc[bin] += d;
        }
    }
    int64_t a = 0, b = 0;
    for (size_t i = 0; i <= 100; ++i) {
        a += basesByGc[i];
        b += depthByGc[i];
    }
    // Without target bases or without depth the shares below would divide by zero, so both
    // dropouts keep their initial value.
    if (a == 0 || b == 0) return;
    for (size_t i = 0; i <= 100; ++i) {
        // Negative when the bin gets less depth than its size predicts: 10% of the bases with 6%
        // of the depth gives -4 and adds 4 to the dropout. Bins with a surplus are skipped and
        // don't offset the others.
        const double x = (double(depthByGc[i]) / double(b) - double(basesByGc[i]) / double(a)) * 100;
        if (x >= 0) continue;
        // Bin 50 belongs to both halves and adds to both sums.
        if (i <= 50) summary.atDropout += -x;
        if (i >= 50) summary.gcDropout += -x;
    }
}
