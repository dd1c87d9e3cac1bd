/*
 * Walks the genome shard by shard on one pool thread. A walker clones the reference and the read
 * source, creates one engine per algo over a shared context, then takes shards until the Sharder
 * has none left. For each mapped shard the engines first state the range of reads they need, then
 * run window by window over freshly loaded reads, and their results go back to the Sharder in algo
 * order. The context holds raw pointers to the clones, so the engines must go before them. The
 * algo and shard at work are noted for failure messages.
 */
#include "driver/Walker.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>

#include "algo/DriverContext.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "driver/DriverExit.h"
#include "base/ThreadCoop.h"
#include "base/Timer.h"
#include "driver/Sharder.h"
#include "driver/WalkerReadSource.h"
#include "readdata/cram/CramRef.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/FAHandle.h"

namespace {

// Local time "%Y-%m-%d %H:%M:%S.mmm".
void formatTimestamp(char* buffer, size_t size) {
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    const time_t seconds = now.tv_sec;
    // localtime_r fills the caller's struct; plain localtime shares a static one, which walkers on
    // other threads would overwrite.
    localtime_r(&seconds, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    snprintf(buffer, size, "%s.%03d", stamp, static_cast<int>(now.tv_usec / 1000));
}

}  // namespace

Walker::Walker(Sharder* sharder, const std::vector<GenomeRegion>& contigs, const ContigIndexMap& tids,
               const DriverOptions& options, std::vector<Algo*> algos, thread_coop* pool, int workerIndex,
               WalkerReadSource* reads)
    : sharder_(sharder),
      contigs_(contigs),
      tids_(tids),
      options_(options),
      algos_(std::move(algos)),
      pool_(pool),
      workerIndex_(workerIndex),
      reads_(reads) {
    // A step of 0 would keep pos from advancing in walk, and the window loop would never end.
    if (options.windowStep == 0)
        throw InvalidArgument("Invalid --traverse_param, shard size and window step must be positive");
}

void Walker::walk() {
    // The worker's own context, reference copy and read source.
    DriverContext context;
    context.mode = options_.mode;
    context.intervals = options_.intervals;
    context.commandLine = options_.commandLine;
    context.runDir = options_.runDir;
    context.pool = pool_;
    // Engines may open CRAM files over it: its cache goes with it.
    std::unique_ptr<FAHandle, ReleaseCramRefAndDelete> reference;
    if (options_.fa) reference.reset(options_.fa->clone().release());
    // Declared after the reference it reads through, so an exception unwinds this source first.
    std::unique_ptr<WalkerReadSource> reads;
    if (reads_) reads = reads_->clone(reference.get());
    if (!reference && !reads) throw Exception("No read input or reference file set");
    context.reference = reference.get();
    context.readCache = reads ? reads->readCache() : nullptr;
    // A shard's reads then pass the read filters on several pool threads.
    if (context.readCache) context.readCache->spreadFilters(pool_);

    const size_t algoCount = algos_.size();
    std::vector<std::unique_ptr<Algo::Engine>> engines;
    std::vector<char> wantsUnmapped;
    for (Algo* algo : algos_) {
        activeAlgo_ = algo;
        engines.push_back(algo->createEngine(&context));
        wantsUnmapped.push_back(!options_.skipNoCoor && !algo->ignoreNoCoor());
    }

    uint64_t lastRecordCount = 0;
    // A reference into the context: nextShard writes straight into it, so the engines see each new
    // shard without being handed it.
    Shard& shard = context.shard;
    while (sharder_->nextShard(shard, workerIndex_)) {
        activeAlgo_ = nullptr;
        activeShard_ = shard;
        ShardTimes times;
        ThreadTimes before;
        threadTimes(before);
        const double shardStart = progressLevel >= 2 ? wallSeconds() : 0.0;
        char timestamp[64];
        formatTimestamp(timestamp, sizeof timestamp);
        const bool unmapped = isNoCoorContig(shard.contig);

        if (reads) reads->setContig(shard.contig);
        auto tid = tids_.find(shard.contig);
        if (tid == tids_.end()) throw RuntimeError(errorMessage("Contig %s is not in the contig list", shard.contig));
        context.contig = &contigs_[tid->second];
        const uint32_t contigStart = context.contig->start;
        const uint32_t contigEnd = context.contig->end;

        // The read range the engines need around the shard.
        uint32_t needStart = shard.end;
        uint32_t needEnd = shard.end;
        for (size_t a = 0; a < algoCount; ++a) {
            if (unmapped && !wantsUnmapped[a]) continue;
            activeAlgo_ = algos_[a];
            engines[a]->begin();
            needStart = std::min(needStart, engines[a]->start);
            needEnd = std::max(needEnd, engines[a]->end);
        }
        needEnd = std::min(needEnd, contigEnd);

        if (!unmapped && shard.start < shard.end) {
            // Needed past each window, not just the last: with that shard, a margin of 100 and a
            // step of 500, the first window 1000-1500 loads reads up to 1600. Clipping to the
            // contig may leave needEnd below shard.end, and the unsigned difference would wrap.
            const uint32_t margin = needEnd > shard.end ? needEnd - shard.end : 0;
            // pos is 64 bits wide so that adding the step near the top of the 32-bit range cannot
            // wrap round and restart the loop.
            for (uint64_t pos = shard.start; pos < shard.end; pos += options_.windowStep) {
                const uint32_t winEnd = static_cast<uint32_t>(std::min<uint64_t>(pos + options_.windowStep, shard.end));
                const uint32_t from = std::max(needStart, contigStart);
                const uint64_t to = static_cast<uint64_t>(winEnd) + margin;
                if (context.readCache) context.readCache->setCountStart(readStartThreshold(shard, uint32_t(pos)));
                activeAlgo_ = nullptr;
                if (reads && from < to)
                    reads->loadWindow(from, static_cast<uint32_t>(std::min<uint64_t>(to, UINT32_MAX)));
                // Engines move their needed start forward as they are done
                // with reads; the source may drop reads before the smallest.
                needStart = winEnd;
                for (size_t a = 0; a < algoCount; ++a) {
                    activeAlgo_ = algos_[a];
                    engines[a]->exec(static_cast<uint32_t>(pos), winEnd);
                    needStart = std::min(needStart, engines[a]->start);
                }
            }
        }
        if (unmapped && !options_.skipNoCoor && reads) {
            while (reads->fetchUnmapped(UNMAPPED_BATCH_SIZE) > 0) {
                for (size_t a = 0; a < algoCount; ++a) {
                    activeAlgo_ = algos_[a];
                    if (wantsUnmapped[a]) engines[a]->exec_no_coor();
                }
                activeAlgo_ = nullptr;
            }
        }

        ShardResults results(algoCount);
        for (size_t a = 0; a < algoCount; ++a) {
            activeAlgo_ = algos_[a];
            // Same test as for begin, so no engine is asked for the result of a shard it never
            // began; a skipped algo still has its slot, which keeps the others at their algo's
            // index.
            if (!unmapped || wantsUnmapped[a]) results[a] = engines[a]->result();
        }
        activeAlgo_ = nullptr;

        ThreadTimes after;
        threadTimes(after);
        times.userMicros = after.userMicros - before.userMicros;
        times.systemMicros = after.systemMicros - before.systemMicros;
        times.wallMicros = after.wallMicros - before.wallMicros;
        times.count = 1;
        if (reads) {
            const uint64_t records = reads->recordCount();
            // recordCount is a running total: 5000 after one shard and 8000 after the next give
            // the second 3000.
            times.reads = static_cast<int64_t>(records - lastRecordCount);
            lastRecordCount = records;
        }

        if (progressLevel >= 2) {
            const double now = wallSeconds();
            const int memory = static_cast<int>(peakRss() >> 20);
            if (options_.countReads) {
                fprintf(stderr,
                        "%d: %s:%u-%u rcv'd at %.3f s, finished in %.3f s, %ld reads, mem = %dM, timestamp %s\n",
                        shard.index, shard.contig, shard.start, shard.end, shardStart - sharder_->startTime(),
                        now - shardStart, static_cast<long>(times.reads), memory, timestamp);
            } else {
                fprintf(stderr, "%d: %s:%u-%u rcv'd at %.3f s, finished in %.3f s, mem = %dM, timestamp %s\n",
                        shard.index, shard.contig, shard.start, shard.end, shardStart - sharder_->startTime(),
                        now - shardStart, memory, timestamp);
            }
        }

        sharder_->submit(shard, std::move(results), times);
        // Run what is queued right now (sub-tasks, the merge thread's work).
        if (pool_) pool_->help(0);
    }

    // The engines go first because the context they were created with points at the reference and
    // read cache, and the read source goes before the reference it was cloned over.
    for (size_t a = 0; a < algoCount; ++a) algos_[a]->destroyEngine(std::move(engines[a]));
    reads.reset();
    reference.reset();
}

std::string Walker::failurePlace() const {
    if (!activeAlgo_) return "in a worker of the traversal";
    std::string place = "in " + activeAlgo_->name();
    if (activeShard_.contig) {
        char range[256];
        // One is added to the start: a shard stored as 1000-2000 is shown as 1001-2000.
        snprintf(range, sizeof range, " on %s:%u-%u", activeShard_.contig, activeShard_.start + 1, activeShard_.end);
        place += range;
    }
    return place + " (a worker of the traversal)";
}

// Catching here keeps the exception out of the task's future, where the main thread would find it
// only when its turn came.
void workerMain(Walker& walker) {
    try {
        walker.walk();
    } catch (const std::exception& e) {
        abortRun(e, walker.failurePlace());
    }
}
