// How a run opens its read inputs.
#pragma once

#include <memory>
#include <string>

class BAMHandle;
class FAHandle;
class thread_coop;

// Opens one read input as BAM or CRAM by its content, with its index (throws
// as openAlignmentFile does; owned by the caller). With more than one thread
// a BAM input, and every clone made of it (one per walker), inflates a few
// blocks ahead of sequential reading on `pool`, which must outlive the
// handle's reading; on one thread it reads serially. Main thread.
std::unique_ptr<BAMHandle> openRunInput(const std::string& path, FAHandle* reference, thread_coop& pool,
                                        int threadCount);
