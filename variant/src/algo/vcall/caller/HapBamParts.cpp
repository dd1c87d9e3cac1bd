/*
 * Lets several shards share one part file: begin() opens a range in it, end() closes the range and
 * hands out a share of the part, and mergeHapBamShard() copies the range to the main writer.
 */
#include "algo/vcall/caller/HapBamParts.h"

#include "algo/TempFile.h"
#include "algo/vcall/caller/VariantCallAlgo.h"

HapBamParts::HapBamParts() : partBytes(VariantCallAlgo::Engine::PART_BYTES) {}

void HapBamParts::begin(const Algo::Engine& engine, HapBamWriter& writer, const std::string& outputPath) {
    // Tested only between shards, so a part may grow past the limit but no range spans two parts.
    if (part_ && writer.partBytes() >= partBytes) {
        writer.close();
        part_.reset();
    }
    if (!part_) {
        part_ = std::make_shared<SharedPart>(tempfileForEngine(engine, outputPath, 0).path());
        writer.open(part_->path());
    }
    writer.beginRange(engine.context->shard.start, engine.context->shard.end);
}

HapBamShard HapBamParts::end(HapBamWriter& writer) {
    HapBamShard shard;
    shard.range = writer.endRange();
    // A shard without records takes no share and so does not keep the part alive.
    if (shard.range.records > 0) shard.part = part_;
    return shard;
}

void mergeHapBamShard(HapBamWriter& main, const HapBamShard& shard) {
    if (shard.part) main.merge(shard.part->path(), shard.range);
}
