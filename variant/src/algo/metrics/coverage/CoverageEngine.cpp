// The per-worker side of CoverageMetrics: per window, the counts of every
// read group at every locus, then one per-locus line and the partition
// groups' statistics for each counted locus.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>

#include "algo/TempFile.h"
#include "algo/metrics/coverage/CoverageMetrics.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadCache.h"
#include "readdata/read/ReadSegment.h"
#include "readdata/reference/BaseCode.h"
#include "readdata/reference/FAHandle.h"

namespace {

constexpr size_t COUNTERS = 7;  // depth, A, C, G, T, N, D
// Slots within one group of COUNTERS. BASE_SLOT gives 1 to 5 to A, C, G, T, N and 6 to D, and
// appendLocusLine prints slots 1 to 5 under "ACGTN", so these orders must change together.
constexpr size_t DEPTH = 0, DELETION = 6;
// Extra reference bases fetched on either side of a window. Because of the left margin, reference_
// is indexed by pos - fetchStart_, not by pos - windowStart_.
constexpr uint32_t REFERENCE_MARGIN = 200;
// Text gathers up to this size before a write. text_ holds this plus lineBound_, so a line begun
// below the limit still fits.
constexpr size_t FLUSH_SIZE = 1 << 20;

// The base counter of a base letter: A, C, G, T, N, D (either case), any
// other letter counts as N. Offset by one past the depth counter.
constexpr BaseTable BASE_SLOT = [] {
    // The letters get 0 to 5 and the loop adds one: G goes from 2 to 3, an unknown letter from 4
    // to 5, the N counter. Slot 0 stays free for the depth.
    BaseTable slots = makeBaseCodeTable("ACGTND", LetterCase::EITHER, 4);
    for (uint8_t& s : slots) ++s;
    return slots;
}();

bool countedReference(char base) {
    return baseCode(base) < 4;
}

// The caller must leave 24 bytes free at p. An int64_t takes at most 20 characters with its sign,
// so to_chars cannot run out of room. No terminating zero is written.
char* appendInt(char* p, int64_t value) { return std::to_chars(p, p + 24, value).ptr; }

}  // namespace

// Exact in integers: with
// total below 1e12 the double quotient lies far closer to the exact one
// than any rounding boundary except an exact tie, which is left to printf
// (whose rounding of the double's exact value decides it).
char* appendAverageDepth(char* p, int64_t total, size_t n) {
    if (n == 0) total = 0, n = 1;
    const auto divisor = int64_t(n);
    // Within these bounds total * 100 stays below 1e14 and cannot overflow; everything else goes
    // through printf.
    if (total < 0 || total >= 1000000000000 || divisor > 1000000) {
        return p + snprintf(p, 32, "%.2f", double(total) / double(n));
    }
    // Rounds half up on the remainder: 200 over 3 gives 6666 remainder 2, twice that is 4, more
    // than 3, so 6667 and "66.67". A total of 1 over 8 gives 12 remainder 4, an exact tie.
    int64_t hundredths = total * 100 / divisor;
    const int64_t twice = (total * 100 % divisor) * 2;
    if (twice == divisor) return p + snprintf(p, 32, "%.2f", double(total) / double(n));
    if (twice > divisor) ++hundredths;
    p = appendInt(p, hundredths / 100);
    // Both digits are written, so 305 hundredths become "3.05" and not "3.5".
    const auto cents = int32_t(hundredths % 100);
    *p++ = '.';
    *p++ = char('0' + cents / 10);
    *p++ = char('0' + cents % 10);
    return p;
}

CoverageMetrics::Engine::Engine(const DriverContext* context, CoverageMetrics* algo)
    : Algo::Engine(context, algo), owner_(*algo), options_(algo->options()) {
    // One vector of counters per partition, so the owner's partitions must be built before an
    // engine is created.
    groupCounts_.resize(owner_.partitions().size());
}

CoverageMetrics::Engine::~Engine() = default;

void CoverageMetrics::Engine::begin() {
    Algo::Engine::begin();
    stats_.clear();
    textUsed_ = 0;
    // Leaves partFile_ closed. countLoci, flushText and result test isOpen() to tell whether locus
    // lines are wanted.
    if (options_.omitBaseOutput) return;
    // One part per worker, each shard a range of it; a full part is left to
    // the results that still read it.
    if (part_ && partFile_.size() >= PART_BYTES) {
        // errno may still be 0 after a failed close, so EIO stands in to give the message a cause.
        if (!partFile_.close())
            throw RuntimeError(
                errorMessage("Failed to close file %s: %s\n", part_->path().c_str(), strerror(errno ? errno : EIO)));
        part_.reset();
    }
    if (!part_) {
        const bool opened = partFile_.open(tempfileForEngine(*this, owner_.output(), 0));
        part_ = std::make_shared<SharedPart>(partFile_.path());
        if (!opened)
            throw RuntimeError(algo->name() + ": Cannot open file " + part_->path() + ", " + strerror(ENOENT));
    }
    // The shard's bytes in the part begin here; result() pairs this with the size after its last
    // flush.
    shardStart_ = partFile_.size();
    locusPrefix_ = context->shard.contig;
    locusPrefix_ += ':';
    // Position and total, then per partition an average and per group a
    // depth, each with its tab; base counts add five "X:<n> " and "D:<n>".
    const size_t number = 24;
    // An upper bound, since appendLocusLine writes without checking for room. A group takes 25
    // bytes for its depth and, with base counts, 1 + 6 * 27 = 163 more; the 64 per partition cover
    // a tab and an average. A new column must be added here too.
    lineBound_ = locusPrefix_.size() + 2 * (number + 1) + 1;
    for (const CoveragePartition& p : owner_.partitions())
        lineBound_ += 64 + p.names.size() * (number + 1 + (options_.printBaseCounts ? 1 + 6 * (number + 3) : 0));
    if (text_.size() < FLUSH_SIZE + lineBound_) text_.resize(FLUSH_SIZE + lineBound_);
}

bool CoverageMetrics::Engine::mapQualOk(const Read& read) const {
    return int32_t(read.mapq) >= options_.minMapQual && int32_t(read.mapq) <= options_.maxMapQual;
}

// Counters are laid out by read group, then locus, then counter, so a step of COUNTERS reaches the
// next locus of the same group. With 1000 loci, group 2 at offset 10 starts at (2 * 1000 + 10) * 7
// = 14070. The read must have a read group and the position must lie in the window.
int32_t* CoverageMetrics::Engine::countsAt(const Read& read, uint32_t position) {
    const auto group = size_t(read.readGroup->index);
    return &counts_[(group * windowLength_ + (position - windowStart_)) * COUNTERS];
}

// Replaces the contents of `blocks`. The callers index the counters with the block bounds as they
// stand, so the blocks must lie within [start, end).
void CoverageMetrics::Engine::blocksOf(const Read& read, uint32_t start, uint32_t end,
                                       std::vector<Block>& blocks) const {
    blocks.clear();
    forEachUsableBlock(read, start, end, ALIGN_BLOCK_MATCH | ALIGN_BLOCK_DEL,
                       [&](uint32_t s, uint32_t e, int32_t readStart, bool deletion) {
                           blocks.push_back({s, e, readStart, deletion});
                       });
}

// Counts the part [from, to) of a block, which must lie inside it. An empty range is allowed and
// does nothing, which countMatePairs relies on.
void CoverageMetrics::Engine::countBlock(const Read& read, const Block& block, uint32_t from, uint32_t to) {
    if (!mapQualOk(read) || from >= to) return;
    int32_t* c = countsAt(read, from);
    if (block.deletion) {
        if (options_.ignoreDelSites) return;
        for (uint32_t i = from; i < to; ++i, c += COUNTERS) {
            // A deleted base enters the D counter whether or not it adds to the depth; include_del
            // decides the latter.
            ++c[DELETION];
            if (options_.includeDel) ++c[DEPTH];
        }
        return;
    }
    const char* seq = read.getSeq();
    const uint8_t* quals = read.getQual();
    // Converts a reference position to a read index: a block at 100 with readStart 5, counted from
    // 103, begins at base 8. The end is cut to the read's length so that no base past it is read.
    const int32_t first = block.readStart + int32_t(from - block.refStart);
    const int32_t last = std::min(first + int32_t(to - from), read.length);
    for (int32_t r = first; r < last; ++r, c += COUNTERS) {
        const int32_t q = quals[r];
        // A base outside the limits adds to neither its letter nor the depth, which keeps the two
        // in step. The loop header still advances c, so later bases stay on their own loci.
        if (q < options_.minBaseQual || q > options_.maxBaseQual) continue;
        ++c[BASE_SLOT[uint8_t(seq[r])]];
        ++c[DEPTH];
    }
}

void CoverageMetrics::Engine::countSingleReads(const std::vector<Read*>& reads, uint32_t start, uint32_t end) {
    for (const Read* read : reads) {
        // countsAt needs the read group, so a read without one is skipped. Testing the mapping
        // quality here as well saves walking the blocks of a read countBlock would refuse.
        if (!read->readGroup || !mapQualOk(*read)) continue;
        blocksOf(*read, start, end, blocks1_);
        for (const Block& b : blocks1_) countBlock(*read, b, b.refStart, b.refEnd);
    }
}

// Counts each position of [lo, hi) at most once for the pair, and only where the mates agree on
// the base. The count goes to mate1's read group if it passes the quality limits, else to mate2's:
// with a minimum of 20, qualities 10 and 30 count for mate2.
void CoverageMetrics::Engine::countOverlapConsensus(const Read& mate1, const Block& block1, const Read& mate2,
                                                    const Block& block2, uint32_t lo, uint32_t hi) {
    const bool usable1 = mapQualOk(mate1), usable2 = mapQualOk(mate2);
    if (!usable1 && !usable2) return;
    const char *seq1 = mate1.getSeq(), *seq2 = mate2.getSeq();
    const uint8_t *quals1 = mate1.getQual(), *quals2 = mate2.getQual();
    const auto passes = [&](int32_t q) { return q >= options_.minBaseQual && q <= options_.maxBaseQual; };
    for (uint32_t i = lo; i < hi; ++i) {
        const int32_t r1 = block1.readStart + int32_t(i - block1.refStart);
        const int32_t r2 = block2.readStart + int32_t(i - block2.refStart);
        // Agreement is tested before the qualities, so a mate that fails the limits can still rule
        // out a position by showing another base.
        if (r1 >= mate1.length || r2 >= mate2.length || seq1[r1] != seq2[r2]) continue;
        const Read* into = nullptr;
        if (usable1 && passes(quals1[r1])) into = &mate1;
        else if (usable2 && passes(quals2[r2])) into = &mate2;
        if (!into) continue;
        int32_t* c = countsAt(*into, i);
        ++c[BASE_SLOT[uint8_t(seq1[r1])]];
        ++c[DEPTH];
    }
}

// `pairs` is flat, two entries to a pair. Two cursors walk the mates' block lists in reference
// order, so stretches covered by one mate count for it and shared stretches are settled once.
void CoverageMetrics::Engine::countMatePairs(const std::vector<Read*>& pairs, uint32_t start, uint32_t end) {
    for (size_t p = 0; p + 1 < pairs.size(); p += 2) {
        const Read& m1 = *pairs[p];
        const Read& m2 = *pairs[p + 1];
        if (!m1.readGroup || !m2.readGroup) continue;
        blocksOf(m1, start, end, blocks1_);
        blocksOf(m2, start, end, blocks2_);
        size_t i1 = 0, i2 = 0;
        // Moves a block's start to `to`, dropping it when nothing is left.
        const auto moveTo = [](std::vector<Block>& blocks, size_t& i, uint32_t to) {
            Block& b = blocks[i];
            // The read index moves along with the reference start, keeping readStart the base
            // aligned to refStart.
            if (!b.deletion) b.readStart += int32_t(to - b.refStart);
            b.refStart = to;
            if (b.refStart >= b.refEnd) ++i;
        };
        for (;;) {
            const bool has1 = i1 < blocks1_.size(), has2 = i2 < blocks2_.size();
            if (!has1 && !has2) break;
            // Deletions are counted whole for their own mate, without regard to the other one.
            // Past these two branches both blocks exist and hold aligned bases.
            if (!has2 || (has1 && blocks1_[i1].deletion)) {
                countBlock(m1, blocks1_[i1], blocks1_[i1].refStart, blocks1_[i1].refEnd);
                ++i1;
                continue;
            }
            if (blocks2_[i2].deletion || !has1) {
                countBlock(m2, blocks2_[i2], blocks2_[i2].refStart, blocks2_[i2].refEnd);
                ++i2;
                continue;
            }
            Block& b1 = blocks1_[i1];
            Block& b2 = blocks2_[i2];
            if (b1.refEnd <= b2.refStart) {
                countBlock(m1, b1, b1.refStart, b1.refEnd);
                ++i1;
                continue;
            }
            if (b2.refEnd <= b1.refStart) {
                countBlock(m2, b2, b2.refStart, b2.refEnd);
                ++i2;
                continue;
            }
            // Blocks [100, 150) and [130, 180) give lo 130 and hi 150: the first mate counts 100
            // to 130, the overlap is settled, and the second block goes on from 150. At least one
            // of the two ranges before lo is empty.
            const uint32_t lo = std::max(b1.refStart, b2.refStart), hi = std::min(b1.refEnd, b2.refEnd);
            countBlock(m1, b1, b1.refStart, lo);
            countBlock(m2, b2, b2.refStart, lo);
            // In this case the first mate alone counts the overlap, with no check against the
            // other mate's base.
            if (options_.countType == 1 || m1.start == m2.start) {
                countBlock(m1, b1, lo, hi);
            } else {
                countOverlapConsensus(m1, b1, m2, b2, lo, hi);
            }
            // hi is the end of one of the blocks, so at least one cursor advances and the loop
            // ends.
            moveTo(blocks1_, i1, hi);
            moveTo(blocks2_, i2, hi);
        }
    }
}

void CoverageMetrics::Engine::exec(uint32_t windowStart, uint32_t windowEnd) {
    // Later windows need only the reads that reach past this one.
    start = windowEnd;
    if (windowEnd <= windowStart) return;
    windowStart_ = windowStart;
    windowLength_ = windowEnd - windowStart;
    counts_.assign(owner_.readGroupCount() * windowLength_ * COUNTERS, 0);
    fetchStart_ = windowStart < REFERENCE_MARGIN ? 0 : windowStart - REFERENCE_MARGIN;
    // Computed in 64 bits because the sum could wrap near the top of uint32_t; the fetch gets the
    // clamped value.
    const uint64_t fetchEnd = uint64_t(windowEnd) + REFERENCE_MARGIN;
    reference_.resize(size_t(fetchEnd - fetchStart_));
    const int64_t n =
        context->reference->fetch(context->shard.contig, fetchStart_, uint32_t(std::min<uint64_t>(fetchEnd, UINT32_MAX)),
                                  reference_.data());
    if (n <= 0) return;
    reference_.resize(size_t(n));
    // Loci past the fetched reference are not counted: from 700 on, 300 bases end the loci at 1000
    // even if the window runs to 1100.
    const uint32_t end = uint32_t(std::min<uint64_t>(windowEnd, uint64_t(fetchStart_) + uint64_t(n)));
    if (end <= windowStart) return;
    reads_.clear();
    pairs_.clear();
    context->readCache->fetch(windowStart, end, options_.readFlagMask, reads_);
    // With count type 0 pairs_ stays empty and overlapping mates each count in full.
    if (options_.countType != 0) removeMateOverlaps(reads_, pairs_);
    countSingleReads(reads_, windowStart, end);
    countMatePairs(pairs_, windowStart, end);
    countLoci(windowStart, end);
}

void CoverageMetrics::Engine::countLoci(uint32_t from, uint32_t to) {
    const std::vector<CoveragePartition>& partitions = owner_.partitions();
    const DepthBins& bins = owner_.bins();
    const size_t readGroups = owner_.readGroupCount();
    std::vector<std::vector<DepthHistogram>*> groupStats, rankStats;
    for (const CoveragePartition& p : partitions) {
        // Looking up the entry also creates it, so a partition appears in the result even if no
        // locus is counted.
        groupStats.push_back(&stats_.groups[p.mask]);
        rankStats.push_back(options_.omitLocusStat ? nullptr : &stats_.ranks[p.mask]);
    }
    const bool allCounters = options_.printBaseCounts && partFile_.isOpen();
    for (uint32_t pos = from; pos < to; ++pos) {
        // A skipped locus gets no output line and enters none of the statistics, loci count
        // included.
        if (!options_.includeRefN && !countedReference(reference_[pos - fetchStart_])) continue;
        const size_t offset = pos - windowStart_;
        int64_t total = 0;
        for (size_t g = 0; g < readGroups; ++g) total += counts_[(g * windowLength_ + offset) * COUNTERS + DEPTH];
        ++stats_.loci;
        stats_.depthSum += total;
        // Only the depths are read unless the line shows the base counts.
        for (size_t pi = 0; pi < partitions.size(); ++pi) {
            const CoveragePartition& p = partitions[pi];
            std::vector<int32_t>& sums = groupCounts_[pi];
            sums.assign(p.names.size() * COUNTERS, 0);
            for (size_t g = 0; g < readGroups; ++g) {
                const int32_t* c = &counts_[(g * windowLength_ + offset) * COUNTERS];
                int32_t* into = &sums[size_t(p.groupOf[g]) * COUNTERS];
                if (!allCounters) {
                    into[DEPTH] += c[DEPTH];
                    continue;
                }
                for (size_t k = 0; k < COUNTERS; ++k) into[k] += c[k];
            }
        }
        // Prints from groupCounts_, so it must follow the loop that fills it for this locus.
        if (partFile_.isOpen()) appendLocusLine(pos, total);
        for (size_t pi = 0; pi < partitions.size(); ++pi) {
            const std::vector<int32_t>& sums = groupCounts_[pi];
            const size_t n = partitions[pi].names.size();
            std::vector<DepthHistogram>& groups = *groupStats[pi];
            if (groups.size() < n) groups.resize(n);
            for (size_t k = 0; k < n; ++k) groups[k].add(bins, sums[k * COUNTERS + DEPTH]);
            if (!rankStats[pi]) continue;
            std::vector<DepthHistogram>& ranks = *rankStats[pi];
            if (ranks.size() < n) ranks.resize(n);
            // With one group, sorting would change nothing.
            if (n == 1) {
                ranks[0].addToBin(bins, bins.binOf(sums[DEPTH]));
                continue;
            }
            sorted_.clear();
            for (size_t k = 0; k < n; ++k) sorted_.push_back(sums[k * COUNTERS + DEPTH]);
            std::sort(sorted_.begin(), sorted_.end(), std::greater<int64_t>());
            // Rank k takes the (k + 1)th largest depth. Depths 3, 12, 7 sort to 12, 7, 3, so
            // ranks[1] gets 7: at least two groups reach 7 at this locus. rankRows turns these
            // into cumulative rows.
            for (size_t k = 0; k < n; ++k) ranks[k].addToBin(bins, bins.binOf(sorted_[k]));
        }
    }
}

void CoverageMetrics::Engine::appendLocusLine(uint32_t pos, int64_t total) {
    const std::vector<CoveragePartition>& partitions = owner_.partitions();
    char* const begin = text_.data() + textUsed_;
    char* p = std::copy(locusPrefix_.begin(), locusPrefix_.end(), begin);
    // Positions are 0-based inside and 1-based in the output.
    p = appendInt(p, int64_t(pos) + 1);
    *p++ = '\t';
    p = appendInt(p, total);
    for (const CoveragePartition& partition : partitions) {
        *p++ = '\t';
        p = appendAverageDepth(p, total, partition.names.size());
    }
    for (size_t pi = 0; pi < partitions.size(); ++pi) {
        const int32_t* c = groupCounts_[pi].data();
        for (size_t k = 0; k < partitions[pi].names.size(); ++k, c += COUNTERS) {
            *p++ = '\t';
            p = appendInt(p, c[DEPTH]);
            if (!options_.printBaseCounts) continue;
            *p++ = '\t';
            for (size_t b = 0; b < 5; ++b) {
                *p++ = "ACGTN"[b];
                *p++ = ':';
                // Slot 0 is the depth, hence b + 1. The cell reads like "A:3 C:0 G:0 T:0 N:0 ",
                // with its trailing space kept before any D count.
                p = appendInt(p, c[b + 1]);
                *p++ = ' ';
            }
            if (options_.includeDel) {
                *p++ = 'D';
                *p++ = ':';
                p = appendInt(p, c[DELETION]);
            }
        }
    }
    *p++ = '\n';
    textUsed_ += size_t(p - begin);
    if (textUsed_ >= FLUSH_SIZE) flushText();
}

void CoverageMetrics::Engine::flushText() {
    if (!partFile_.isOpen() || textUsed_ == 0) return;
    // The flush matters: merge() reads the part through its path, so the bytes must have left this
    // object's buffer by then.
    if (!partFile_.write(text_.data(), textUsed_) || !partFile_.flush()) {
        const int error = errno ? errno : EIO;
        throw RuntimeError(errorMessage("%s: Failed to write to file %s: %s\n", algo->name().c_str(),
                                        part_->path().c_str(), strerror(error)));
    }
    textUsed_ = 0;
}

std::unique_ptr<Algo::Result> CoverageMetrics::Engine::result() {
    auto result = std::make_unique<Result>();
    if (partFile_.isOpen()) {
        // Must come before size() is read, or the last lines would fall outside the shard's range.
        flushText();
        result->part = part_;
        result->from = shardStart_;
        result->to = partFile_.size();
    }
    result->stats = std::move(stats_);
    // A moved-from object has no promised contents, so it is cleared before it is used again.
    stats_.clear();
    return result;
}
