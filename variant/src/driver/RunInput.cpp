#include "driver/RunInput.h"

#include "readdata/BamHandle.h"
#include "readdata/BamRecord.h"

std::unique_ptr<BAMHandle> openRunInput(const std::string& path, FAHandle* reference, thread_coop& pool,
                                        int threadCount) {
    std::unique_ptr<BAMHandle> handle = openAlignmentFile(path, reference, true);
    // One thread would only run the inflation tasks it queued itself.
    if (threadCount > 1) handle->setReadAhead(&pool);
    return handle;
}
