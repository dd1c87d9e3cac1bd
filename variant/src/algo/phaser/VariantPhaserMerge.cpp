// VariantPhaser::merge: shard by shard in genomic order on the merge thread,
// the join of a block cut by the shard boundary, the stretches and blocks
// that can be written, and the bed entries that can no longer change.
#include "algo/phaser/VariantPhaser.h"

#include <cstdio>
#include <cstring>

#include "algo/phaser/engine/PhaseBlockJoin.h"
#include "base/Check.h"

using namespace PHASER;

namespace {

void printBlockSpan(const char* label, const PhaseBlock* pb) {
    fputs(label, stderr);
    if (pb)
        fprintf(stderr, "%s:%d-%d", pb->chr, pb->s, pb->e);
    else
        fputs("NULL", stderr);
}

}  // namespace

void VariantPhaser::flushTailBlock() {
    switchOutputContig(currTailBlock_->chr);
    VARIANT_CHECK(!unphasedRegions_.empty(), "!unphasedRegions.empty()");
    VARIANT_CHECK(sameContig(unphasedRegions_.front().contig, currTailBlock_->chr),
                  "strcmp(firstRegion.contig, tailBlock->chr) == 0");
    writeOutPhaseBlock(*currTailBlock_);
    currTailBlock_.reset();
}

void VariantPhaser::merge(const Shard& shard, std::unique_ptr<Algo::Result> base) {
    const int32_t shardStart = int32_t(shard.start);
    const int32_t shardEnd = int32_t(shard.end);

    // The shard's stretch joins the unphased bookkeeping; a new contig first
    // writes everything of the old one.
    bool extended = false;
    if (!unphasedRegions_.empty()) {
        UnphasedRegion& last = unphasedRegions_.back();
        if (sameContig(last.contig, shard.contig)) {
            if (last.e >= shardStart) {
                last.e = shardEnd;
                extended = true;
            }
        } else {
            if (currTailBlock_) {
                switchOutputContig(currTailBlock_->chr);
                writeOutPhaseBlock(*currTailBlock_);
                currTailBlock_.reset();
            }
            for (const UnphasedRegion& region : unphasedRegions_) writeUnphasedRange(region.contig, region.s, region.e);
            unphasedRegions_.clear();
        }
    }
    if (!extended) unphasedRegions_.push_back({shard.contig, shardStart, shardEnd});

    auto* result = static_cast<Result*>(base.get());
    if (!result) return;

    if (debugLevel > 1) {
        // One line, never cut by a worker's region lines.
        flockfile(stderr);
        fprintf(stderr, "Merge shard %s:%d-%d, ", shard.contig, shardStart, shardEnd);
        printBlockSpan("currTailBlock ", currTailBlock_.get());
        printBlockSpan(" r->headBlock ", result->headBlock.get());
        printBlockSpan(" r->tailBlock ", result->tailBlock.get());
        fprintf(stderr, " unphased %d : ", int(unphasedRegions_.size()));
        for (const UnphasedRegion& region : unphasedRegions_)
            fprintf(stderr, "%s:%d-%d ", region.contig, region.s, region.e);
        fputc('\n', stderr);
        funlockfile(stderr);
    }

    if (result->headBlock) {
        if (!currTailBlock_) {
            currTailBlock_ = std::move(result->headBlock);
        } else {
            // Blocks only exist at the diploid ploidy; the region method stops
            // the run at any other before it makes one.
            VARIANT_CHECK(options_.ploidy == 2, "ploidy == 2");
            if (!mergePhaseBlocks(*currTailBlock_, *result->headBlock, options_.call_conf)) {
                trimBedAtBoundary(*currTailBlock_, *result->headBlock, bedEntries_, result->bedEntries);
                flushTailBlock();
                currTailBlock_ = std::move(result->headBlock);
            }
            result->headBlock.reset();
        }
    }
    if (result->tailBlock && currTailBlock_) flushTailBlock();
    if (!result->blocks.empty()) {
        switchOutputContig(result->blocks.front().chr);
        for (const PhaseBlock& pb : result->blocks) writeOutPhaseBlock(pb);
    }
    if (result->tailBlock) {
        if (currTailBlock_) flushTailBlock();
        currTailBlock_ = std::move(result->tailBlock);
    }

    for (const PhaseBedEntry& entry : result->bedEntries) appendBedEntry(bedEntries_, entry);
    // Entries within the margin of the shard's end may still be cut by the
    // next shard's first block. Unsigned, as a shard ending before the
    // margin holds nothing back.
    const uint32_t holdFrom = uint32_t(shardEnd) - uint32_t(options_.buffer_margin);
    while (!bedEntries_.empty()) {
        const PhaseBedEntry& first = bedEntries_.front();
        if (sameContig(first.contig, shard.contig) && uint32_t(first.e) > holdFrom) break;
        printBedEntry(first);
        bedEntries_.pop_front();
    }
}
