// One sharded traversal from start to end: the Sharder, the merge thread and
// one walker per worker on the task pool.
#pragma once

#include <vector>

#include "algo/Algo.h"
#include "driver/TraverseRegion.h"

class WalkerReadSource;
class thread_coop;

// Cuts `regions` into shards, starts the merge thread, submits
// options.threadCount walkers to `pool` (whose threads must be running; the
// caller must not be one of them) and blocks on their futures, then joins
// the merge thread. Every algo has merged all its shards when it returns.
// `reads` is the shared read source or null. Throws InvalidArgument for a
// shard size or window step of 0; a failure inside a walker or the merge
// ends the process. Main thread.
void runTraversal(const std::vector<TraverseRegion>& regions, const DriverOptions& options,
                  const std::vector<GenomeRegion>& contigs, const ContigIndexMap& tids, const std::vector<Algo*>& algos,
                  thread_coop& pool, WalkerReadSource* reads);
