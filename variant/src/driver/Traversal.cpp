/*
 * Runs one traversal on three kinds of thread: pool threads that walk shards, a merge thread that
 * takes their results from the shared Sharder, and the caller, which waits for both.
 */
#include "driver/Traversal.h"

#include <future>
#include <memory>
#include <thread>

#include "base/ThreadCoop.h"
#include "driver/Sharder.h"
#include "driver/Walker.h"

void runTraversal(const std::vector<TraverseRegion>& regions, const DriverOptions& options,
                  const std::vector<GenomeRegion>& contigs, const ContigIndexMap& tids, const std::vector<Algo*>& algos,
                  thread_coop& pool, WalkerReadSource* reads) {
    Sharder sharder(regions, options, &pool);
    const int workers = options.threadCount > 0 ? options.threadCount : 1;
    std::vector<std::unique_ptr<Walker>> walkers;
    for (int w = 0; w < workers; ++w) {
        walkers.push_back(std::make_unique<Walker>(&sharder, contigs, tids, options, algos, &pool, w, reads));
    }
    std::thread merger(mergeThreadMain, &sharder, algos);
    std::vector<std::future<void>> futures;
    for (auto& walker : walkers) {
        // The task captures only a raw pointer, so the walkers vector must own every Walker until
        // its future has returned.
        Walker* task = walker.get();
        futures.push_back(pool.submit([task] { workerMain(*task); }));
    }
    // The main thread takes no pool work: it blocks on each future in turn.
    for (auto& future : futures) future.get();
    walkers.clear();
    merger.join();
}
