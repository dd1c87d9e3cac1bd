// VariantPhaser::Engine: the read range of a shard and the hand-over of its
// phase blocks to the merge.
#include "algo/phaser/VariantPhaser.h"

#include <algorithm>
#include <cstring>

#include "algo/phaser/engine/PhaseBlockJoin.h"
#include "base/Check.h"
#include "readdata/reference/GenomeRegion.h"
#include "readdata/vcf/VCFCache.h"

using namespace PHASER;

void VariantPhaser::Engine::begin() {
    Algo::Engine::begin();
    const Shard& shard = context->shard;
    // shardHasRecords below queries this reader, so the contig must be switched first.
    if (vcfcache) vcfcache->setContig(shard.contig);
    vcfcache_start = 0;
    blocks.clear();
    blockBeds.clear();
    readVariantTracker.clear();
    heldReads_.clear();
    collects_ = shardHasRecords();
    if (!collects_) {
        readVariantTracker.setStart(start);
        heldFrom_ = start;
        return;
    }
    const uint32_t margin = uint32_t(options->buffer_margin);
    const uint32_t contigLength = context->contig ? context->contig->end : REGION_END_OF_CONTIG;
    // The unsigned subtraction would wrap near the contig's start: with a margin of 1000, a shard
    // starting at 400 reads from 0.
    start = shard.start > margin ? shard.start - margin : 0;
    end = uint32_t(std::min<uint64_t>(uint64_t(shard.end) + margin, contigLength));
    readVariantTracker.setStart(start);
    heldFrom_ = start;
}

bool VariantPhaser::Engine::shardHasRecords() {
    if (!vcfcache) return true;
    const Shard& shard = context->shard;
    std::vector<VcfEvent*> records;
    vcfcache->advance(shard.start, shard.end);
    vcfcache->query(shard.start, shard.end, records);
    // The query can also return records that only reach into the shard, such as a deletion at 990
    // for shard [1000, 2000). takeVcfEvents skips those, so they do not count here either.
    return std::any_of(records.begin(), records.end(), [&shard](const VcfEvent* record) {
        return record->pos >= int32_t(shard.start) && record->pos < int32_t(shard.end);
    });
}

std::unique_ptr<Algo::Result> VariantPhaser::Engine::result() {
    const Shard& shard = context->shard;
    const int32_t shardStart = int32_t(shard.start);
    const int32_t shardEnd = int32_t(shard.end);
    processRegions(true);
    // Phasing the last regions may still take held reads, so they are released only now.
    heldReads_.clear();
    for (const PhaseBlock& pb : blocks) check(pb);

    // Blocks outside the shard, which a neighbouring shard phases, go.
    while (!blocks.empty() && blocks.front().e <= shardStart) {
        // blocks and blockBeds are paired by index, so both must lose the same entry.
        blocks.pop_front();
        blockBeds.pop_front();
    }
    while (!blocks.empty() && blocks.back().s >= shardEnd) {
        blocks.pop_back();
        blockBeds.pop_back();
    }
    if (!blocks.empty()) {
        // Only the outer ends are cut, which relies on the blocks being in ascending order: in
        // shard [1000, 2000) a first block [900, 1100) becomes [1000, 1100).
        blocks.front().s = std::max(blocks.front().s, shardStart);
        blocks.back().e = std::min(blocks.back().e, shardEnd);
    }
    for (size_t i = 0; i + 1 < blocks.size(); ++i)
        trimBedAtBoundary(blocks[i], blocks[i + 1], blockBeds[i], blockBeds[i + 1]);
    for (size_t i = 0; i + 1 < blocks.size(); ++i) fixPhaseBlockExt(blocks[i], blocks[i + 1]);

    auto r = std::make_unique<Result>();
    for (const std::deque<PhaseBedEntry>& beds : blockBeds)
        r->bedEntries.insert(r->bedEntries.end(), beds.begin(), beds.end());
    blockBeds.clear();
    // A shard at position 0 has no left neighbour to join, so its first block stays inner, or
    // becomes the tail if it is the only one. In other shards a single block becomes the head and
    // tailBlock stays null.
    if (!blocks.empty() && shard.start != 0) {
        r->headBlock = std::make_unique<PhaseBlock>(std::move(blocks.front()));
        blocks.pop_front();
        VARIANT_CHECK(strcmp(r->headBlock->chr, shard.contig) == 0, "strcmp(headBlock->chr, ac.shard.contig) == 0");
    }
    if (!blocks.empty()) {
        r->tailBlock = std::make_unique<PhaseBlock>(std::move(blocks.back()));
        blocks.pop_back();
        VARIANT_CHECK(strcmp(r->tailBlock->chr, shard.contig) == 0, "strcmp(tailBlock->chr, ac.shard.contig) == 0");
    }
    // Inner blocks end inside the shard: no join needs their reads.
    for (PhaseBlock& pb : blocks) pb.reads.clear();
    r->blocks = std::move(blocks);
    // A moved-from deque has unspecified content; clearing it guarantees an empty start.
    blocks.clear();
    return r;
}
