#include "driver/RunInput.h"

#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/OpenAlignmentFile.h"

namespace {

// Blocks each reader inflates ahead. A walker reads one shard at a time and
// drops what it read ahead when it seeks to its next shard: with the
// channel's default (two per thread and two) a fifth of all inflations in
// a sharded copy were such waste. Even a plain copy spends about two thirds
// of a block's inflation time on the block's records, so four blocks
// inflating at once keep a walker from waiting.
constexpr int READ_AHEAD_BLOCKS = 4;

}  // namespace

std::unique_ptr<BAMHandle> openRunInput(const std::string& path, FAHandle* reference, thread_coop& pool,
                                        int threadCount) {
    std::unique_ptr<BAMHandle> handle = openAlignmentFile(path, reference, true);
    // One thread would only run the inflation tasks it queued itself.
    if (threadCount > 1) handle->setReadAhead(&pool, READ_AHEAD_BLOCKS);
    return handle;
}
