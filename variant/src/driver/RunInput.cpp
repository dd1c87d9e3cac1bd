#include "driver/RunInput.h"

#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/OpenAlignmentFile.h"

namespace {

// Blocks each reader inflates ahead. The inflation tasks queue behind the
// compression of the outputs (a few milliseconds a block): with four
// blocks, a walker that needs a fifth of a millisecond per block reached a
// quarter of them before a pool thread had, and inflated them itself on the
// run's one serial stage. Sixteen keep a lone walker from waiting (a tenth
// faster on one shard). A walker drops what it read ahead when it seeks to
// its next shard, so the depth stays below the channel's default (two per
// thread and two), which wasted a fifth of all inflations in a sharded copy.
constexpr int READ_AHEAD_BLOCKS = 16;

}  // namespace

std::unique_ptr<BAMHandle> openRunInput(const std::string& path, FAHandle* reference, thread_coop& pool,
                                        int threadCount) {
    std::unique_ptr<BAMHandle> handle = openAlignmentFile(path, reference, true);
    // One thread would only run the inflation tasks it queued itself.
    if (threadCount > 1) handle->setReadAhead(&pool, READ_AHEAD_BLOCKS);
    return handle;
}
