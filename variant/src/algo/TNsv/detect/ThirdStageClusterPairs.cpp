// The dispatch of the third stage: the point index, the chunk tasks with
// their per-thread readers, the merge in chunk order and the six writers.
#include "algo/TNsv/detect/ThirdStage.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <future>

#include "algo/TNsv/evidence/SvRunState.h"
#include "algo/TNsv/evidence/SvScores.h"
#include "base/Check.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "base/Timer.h"
#include "readdata/cram/CramRef.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/FAHandle.h"

namespace {

// One FASTA copy and one read source (over that copy) per thread that runs
// tasks: slot threadIndex() + 1, the waiting thread outside the pool in
// slot 0. Made by the thread's first task; released with the table, the
// read source first, then the CRAM reference cache of the FASTA copy, then
// the copy.
class ThreadReaders {
public:
    // The table gets its final size here and does not grow later, because threads work on their
    // slots at the same time and growth would move slots in use. A thread writes just the slot of
    // its own index, so no lock is taken.
    ThreadReaders(size_t threads, ReadCache* reads, FAHandle* reference)
        : slots_(threads), reads_(reads), reference_(reference) {}
    ~ThreadReaders() {
        for (Slot& s : slots_) {
            // The read source was cloned over the raw pointer of this slot's FASTA copy, so it has
            // to go while that copy still exists.
            s.reads.reset();
            if (s.reference) releaseCramRef(s.reference.get());
            s.reference.reset();
        }
    }
    ThreadReaders(const ThreadReaders&) = delete;
    ThreadReaders& operator=(const ThreadReaders&) = delete;

    // The calling thread's read source; null without a run read source.
    ReadCache* get() {
        if (!reads_) return nullptr;
        const size_t slot = static_cast<size_t>(thread_coop::threadIndex() + 1);
        // A pool of 8 threads comes with 9 slots, so indices -1 to 7 map to slots 0 to 8; a higher
        // index stops here instead of reading past the vector.
        VARIANT_CHECK(slot < slots_.size(), "third-stage task on a thread without a reader slot");
        Slot& s = slots_[slot];
        if (!s.reads) {
            // The FASTA copy comes first because the read source is cloned over its pointer.
            // Without a reference that pointer is null.
            if (reference_) s.reference = reference_->clone();
            s.reads = reads_->clone(s.reference.get());
        }
        return s.reads.get();
    }

private:
    struct Slot {
        std::unique_ptr<FAHandle> reference;
        std::unique_ptr<ReadCache> reads;
    };
    std::vector<Slot> slots_;
    // Borrowed, like the reference below; both have to outlive the table.
    ReadCache* reads_;
    FAHandle* reference_;
};

// A stretch of one contig handled by one task; contig is an index into the contig list.
struct StageChunk {
    uint32_t contig;
    uint32_t start;
    uint32_t end;
};

// Chunks come out by contig and then by start, which is also the merge order. A contig of length
// 250 with a chunk length of 100 gives 0-100, 100-200 and 200-300: the last end is not cut back to
// the contig length.
std::vector<StageChunk> cutChunks(const std::vector<Contig>& contigs, uint32_t chunkLength) {
    std::vector<StageChunk> chunks;
    // A chunk length of 0 would keep the loop below from advancing.
    const uint32_t step = std::max<uint32_t>(chunkLength, 1);
    for (uint32_t j = 0; j < contigs.size(); ++j) {
        // A negative length counts as 0 and yields no chunk.
        const uint64_t last = static_cast<uint64_t>(std::max(contigs[j].length, 0));
        // The 64-bit counter cannot wrap near the top of the 32-bit range, where the chunk end is
        // capped at UINT32_MAX.
        for (uint64_t s = 0; s < last; s += step)
            chunks.push_back(StageChunk{j, static_cast<uint32_t>(s),
                                        static_cast<uint32_t>(std::min<uint64_t>(s + step, UINT32_MAX))});
    }
    return chunks;
}

// Task t writes to results[t] alone, so results must already have one element per chunk. Without a
// pool the tasks run here one after the other, and an exception leaves at once.
void runTasks(thread_coop* pool, ThirdStageShared& shared, const VCFCache* mates, ThreadReaders& readers,
              const std::vector<StageChunk>& chunks, std::vector<ThirdStageResult>& results) {
    auto task = [&shared, mates, &readers, &chunks, &results](size_t t) {
        const StageChunk& c = chunks[t];
        thirdStageTask(shared, mates, readers.get(), c.contig, c.start, c.end, results[t]);
    };
    if (!pool) {
        for (size_t t = 0; t < chunks.size(); ++t) task(t);
        return;
    }
    std::vector<std::future<void>> futures;
    futures.reserve(chunks.size());
    for (size_t t = 0; t < chunks.size(); ++t) futures.push_back(pool->submit(std::bind(task, t)));
    // Waiting for the whole set comes before the first get(), because get() rethrows a task's
    // exception. Leaving earlier would destroy chunks, readers and results while other tasks still
    // refer to them.
    for (std::future<void>& f : futures) {
        // The waiting thread can run queued tasks itself here, which is why the reader table keeps
        // a slot for it.
        pool->help(0);
        f.wait();
    }
    for (std::future<void>& f : futures) f.get();
}

// Adds the counted read pairs to the earlier candidates and moves the new
// candidates into the run, chunk by chunk; an insertion position already
// present keeps the earlier chunk's list.
void mergeResults(SvRunState& run, const ThirdStageShared& shared, const std::vector<StageChunk>& chunks,
                  std::vector<ThirdStageResult>& results, BndCandidateMap& bnd, InsCandidateMap& ins) {
    // Going by chunk number makes the outcome independent of the order in which the tasks
    // finished.
    for (size_t t = 0; t < chunks.size(); ++t) {
        ThirdStageResult& r = results[t];
        // The tasks keep their counts apart and they are added here on one thread, since several
        // chunks may count for the same earlier pair.
        for (auto& [pair, counts] : r.counted)
            for (size_t x = 0; x < 4; ++x) pair->support[x] += counts[x];
        const std::string name = shared.contigs[chunks[t].contig].name;
        for (auto& [position, list] : r.breakends)
            for (BNDIndex* pair : list) {
                // The copy lives in the run's own storage, so the new candidate does not depend on
                // the chunk result that is reset below.
                BNDIndex* kept = run.pairs.make();
                *kept = *pair;
                // Breakends at a position already present are appended, unlike insertions.
                bnd[name][position].push_back(kept);
            }
        for (auto& [position, list] : r.insertions) ins[name].emplace(position, std::move(list));
        // Drops the chunk's data as soon as it is merged, so that the results do not all stay in
        // memory until the end.
        r = ThirdStageResult();
    }
}

// Candidates from before this stage are written first, with the last argument true, and the ones
// this stage found follow with false.
void writeCalls(SvRunState& run, SvCallContext& ctx, const ClusterPairsInputs& in, BndCandidateMap& bnd,
                InsCandidateMap& ins) {
    if (in.doBnd) writeBreakendPairCalls(run.bndCandidates, ctx, in.gaps, true);
    if (in.doIns) writeInsertionCalls(run.insCandidates, ctx, in.minReadPairSupport, true);
    if (in.doBnd) {
        writeBreakendsNearCalls(run.bndCandidates, ctx, in.registryWindow);
        // The lists can be freed only now, as both breakend writers above read them.
        freeBreakendLists(run.bndCandidates);
    }
    if (in.doIns) writeInsertionsNearCalls(run.insCandidates, ctx, in.registryWindow, in.minReadPairSupport);
    if (in.doBnd) {
        writeBreakendPairCalls(bnd, ctx, in.gaps, false);
        freeBreakendLists(bnd);
    }
    if (in.doIns) writeInsertionCalls(ins, ctx, in.minReadPairSupport, false);
}

}  // namespace

// Groups points by side, contig and upper bound. A group is a start and a count in flat, so the
// points of one group must follow one another in their list, with no kept point of the other side
// between them. Three 'L' points at position 1000 give the key 1499 with the index of the first
// and a count of 3.
void buildPointGroupIndex(BreakendMap& points, const std::map<std::string, uint32_t>& contigIndex,
                          uint32_t minReadCount, int k, std::vector<PointMtStruct*>& flat, PointGroupIndex& index) {
    index.assign(2, std::vector<std::map<uint32_t, std::pair<uint32_t, uint16_t>>>(contigIndex.size()));
    for (auto& [name, list] : points) {
        auto found = contigIndex.find(name);
        if (found == contigIndex.end() || found->second >= contigIndex.size()) continue;
        // Restarts for each contig. An upper bound is at least 19, so the first point of a side
        // opens a new group.
        uint32_t lastUp[2] = {0, 0};
        for (PointMtStruct& p : list) {
            // A point whose two texts together are shorter than k has no room for a seed: with k =
            // 16, lengths 10 and 5 are skipped.
            if (p.readCount < minReadCount || int64_t{p.refLen} + p.altLen < k) continue;
            setPointSeeds(p, k);
            const int dir = p.side == 'L' ? 0 : 1;
            const uint32_t up = p.position + (p.side == 'L' ? 499 : 19);
            // Within one side the positions must not fall; a point out of order would break the
            // grouping by last bound.
            if (up < lastUp[dir]) throw RuntimeError(errorMessage("Upbound>=LastUp[Dir]"));
            auto& groups = index[dir][found->second];
            if (up > lastUp[dir]) {
                groups[up] = {static_cast<uint32_t>(flat.size()), 1};
                lastUp[dir] = up;
            } else {
                ++groups[up].second;
            }
            // flat points into the lists, so they must not be changed while the index is in use.
            flat.push_back(&p);
        }
    }
}

void ClusterPairs(SvRunState& run, SvCallContext& ctx, const ClusterPairsInputs& in) {
    // k becomes a multiple of 4 from 4 to 32: a minimum of 30 gives 28, 3 gives 0 and is raised to
    // 4, and 40 is lowered to 32.
    int k = static_cast<int>(std::min<uint32_t>(2 * in.seedHalfLength, in.minMatchLen)) / 4 * 4;
    k = std::clamp(k, 4, 32);

    // Phase 1: the point index.
    const double indexStart = in.verbose ? wallSeconds() : 0;
    std::vector<PointMtStruct*> flat;
    PointGroupIndex index;
    buildPointGroupIndex(run.points, run.loaded.order, in.minPointReadCount, k, flat, index);
    if (in.verbose) {
        fprintf(stderr, "Set seed 32 takes %g\n", wallSeconds() - indexStart);
        printSvMemoryLine("Before ClusterPairs2: Current mem: ");
    }

    // Phase 2: one task per chunk.
    ThirdStageSettings settings;
    settings.windowLength = in.windowLength;
    settings.doBnd = in.doBnd;
    settings.doIns = in.doIns;
    settings.lookBack[0] = 520;
    settings.lookBack[1] = in.lookBackBase + 520;
    settings.lookBehind = std::max(settings.lookBack[1], run.maxSpan);
    settings.lookAhead = 480 + 10;
    settings.pairCheck.minDistance = in.minSvSize;
    settings.pairCheck.maxDistance = in.maxSvSize;
    settings.pairCheck.minLength = in.minMatchLen;
    settings.pairCheck.matchParameter = in.matchParameter;
    settings.pairCheck.shiftRange = in.band;
    settings.pairCheck.k = k;
    settings.pairCheck.mask = kmerMask(k);
    settings.maxInsertionDistance = 10;
    settings.minInsertionSupport = in.minReadPairSupport;
    settings.minMapq = in.minMapq;
    settings.readFlagMask = in.readFlagMask;
    settings.tumorSampleId = in.tumorSampleId;
    const std::vector<Contig>& contigs = run.loaded.list;
    uint64_t total = 0;
    // Summed in 64 bits, since the contigs together can exceed the 32-bit range.
    for (const Contig& c : contigs) total += static_cast<uint64_t>(std::max(c.length, 0));
    ThirdStageShared shared{contigs, run.loaded.order, run.filteredReads, flat,  run.groups,
                            index,   run.intervals,    settings,          total, wallSeconds(),
                            0};
    const std::vector<StageChunk> chunks = cutChunks(contigs, in.chunkLength);
    // Sized before the first task starts, because the tasks write into the elements by index.
    std::vector<ThirdStageResult> results(chunks.size());
    BndCandidateMap bnd;
    InsCandidateMap ins;
    {
        const size_t threads = in.pool ? static_cast<size_t>(std::max(in.pool->threadCount(), 0)) + 1 : 1;
        // The inner scope ends the readers before the merge, so the per-thread copies are not held
        // during merging and writing.
        ThreadReaders readers(threads, in.reads, in.reference);
        runTasks(in.pool, shared, run.mates.get(), readers, chunks, results);
    }
    // Has to come before the writers, which read the support counts it completes.
    mergeResults(run, shared, chunks, results, bnd, ins);

    // Phase 3: the writers in their fixed order.
    writeCalls(run, ctx, in, bnd, ins);
}
