// Region tasks of the region machine: piece ownership, creation with the
// reads, clips and given alleles, finishing in order, gap pieces and their
// reference confidence.
#include "algo/vcall/haplo/RegionMachine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/assembler/haplotype/Haplotype.h"
#include "algo/vcall/annotator/AnnotationContext.h"
#include "algo/vcall/core/DebugOutput.h"
#include "base/Check.h"
#include "base/ThreadCoop.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

bool RegionMachine::fetchRegionData(uint32_t from, uint32_t to, std::vector<Read*>& reads) {
    // The buffer gets the full requested length for the fetch and shrinks to what came, so a short
    // fetch also shortens refEnd and with it the range the reads are asked for. An empty or
    // reversed range fetches nothing and takes the failure path, which leaves `reads` untouched
    // and refStart equal to refEnd.
    engine.refBases.resize(to > from ? to - from : 0);
    const int64_t n =
        to > from ? engine.context->reference->fetch(engine.context->shard.contig, from, to, engine.refBases.data())
                  : 0;
    if (n <= 0) {
        engine.refBases.clear();
        engine.refStart = engine.refEnd = from;
        return false;
    }
    engine.refBases.resize(size_t(n));
    // strchr also finds the terminating zero of its string, so a zero byte needs its own test to
    // become 'N'. Lower-case bases are kept as they are.
    for (char& c : engine.refBases)
        if (!strchr("ACGTacgt", c) || c == '\0') c = 'N';
    engine.refStart = from;
    engine.refEnd = from + uint32_t(n);
    caller.regionReads(from, engine.refEnd, reads);
    // The filter runs over the whole vector, so entries that were in `reads` before the call are
    // subject to it too.
    std::erase_if(reads, [&](const Read* r) { return sampleOf(*r) < 0 || r->mapq < regionSettings.minMapQual; });
    return true;
}

void RegionMachine::cacheReads(uint32_t from, uint32_t to, std::vector<Read*>& reads) const {
    if (engine.context->readCache) engine.context->readCache->fetch(from, to, regionSettings.readFlagMask, reads);
}

void RegionMachine::buildSegments(uint32_t from, uint32_t to, const std::vector<Read*>& reads,
                                  std::vector<ReadSegment>& segments) const {
    buildReadSegments(from, to, regionSettings.minBaseQual, reads, segments, int(regionSettings.trimFlags));
    buildMateReadSegments(segments, 20, 0, 255);
}

void RegionMachine::regionSegments(AssemblyTask& task) const {
    buildSegments(task.paddedStart, task.paddedEnd, task.reads, task.segments);
}

// ONCE_ACROSS_EDGES for shard [1000, 2000): piece [900, 1100) is refused, [1100, 1300) too because
// it continues that one, and [1300, 1500) is owned. At the far end [1900, 2100) is owned and so is
// its continuation [2100, 2300), but not a piece after that, since its predecessor starts past the
// shard. The next shard refuses exactly those two, so neither is made twice.
bool RegionMachine::ownsPiece(uint32_t s, uint32_t e) {
    const uint32_t S = engine.context->shard.start, E = engine.context->shard.end;
    if (ownership == PieceOwnership::SHARD) return shardOwnsPiece(s, e, S, E, lastRegionStart, lastRegionEnd);
    const uint32_t lastStart = seenStart_;
    // Before the first question both bounds are 0, so nothing counts as continued. A hole between
    // the last piece's end and `s` also breaks the chain.
    const bool continues = seenStart_ < seenEnd_ && seenEnd_ >= s;
    const bool lastOwned = seenOwned_;
    bool owned = false;
    if (s >= S && s < E)
        owned = !(lastStart < S && continues);
    else if (s >= E)
        owned = lastOwned && lastStart < E && continues;
    // Recorded for refused pieces as well, because the answer for the next piece depends on them.
    // Asking twice about one piece would therefore change later answers.
    seenStart_ = s;
    seenEnd_ = e;
    seenOwned_ = owned;
    return owned;
}

void RegionMachine::createRegionTask(uint32_t s, uint32_t e) {
    if (!ownsPiece(s, e)) return;

    auto task = std::make_unique<AssemblyTask>();
    task->contig = engine.context->shard.contig;
    task->start = s;
    task->end = e;
    // The task keeps pointers to the machine's settings, metrics and the shared mutex, so it must
    // not outlive them.
    task->settings = &regionSettings;
    task->tuning = assemblyTuning;
    task->metrics = &metrics;
    task->metricsMutex = &regionShared.metricsMutex;
    paddedWindow(s, e, task->paddedStart, task->paddedEnd);
    task->debug =
        regionShared.debugRegions.output(&regionShared.debugMutex, task->contig, task->paddedStart, task->paddedEnd);
    task->gvcf = engine.emit_mode == EMIT_GVCF;
    task->variantTypes = engine.var_type;
    // The gap has to be taken before lastRegionEnd moves on: with the last piece ending at 1500
    // and s = 1800 it is [1500, 1800).
    task->gapStart = lastRegionEnd;
    task->gapEnd = s;
    lastRegionStart = s;
    lastRegionEnd = e;
    // The depth is read before its track is dropped up to e. The activity track is dropped only up
    // to paddedStart, since the next piece's padded window may reach back before e.
    task->minDepth = depthWindow.minWindowMean(s, e);
    depthWindow.dropBefore(e);
    task->activity = activityWindow.copyRange(task->paddedStart, task->paddedEnd);
    activityWindow.dropBefore(task->paddedStart);
    fetchRegionData(task->paddedStart, task->paddedEnd, task->reads);
    // The bases move into the task without a copy, and finishRegionTask swaps them back for the
    // genotyping. If the fetch brought none, the task is still made, with an empty reference.
    task->reference.swap(engine.refBases);
    // Bases are decoded on first use; do it here, before pool threads share the reads.
    for (const Read* read : task->reads) (void)read->getSeq();
    if (engine.givenCache) {
        caller.givenAlleles(*engine.givenCache, s, e, task->paddedEnd, task->candidates);
        if (task->candidates.empty() && givenAllelesRequired) return;
    }
    caller.taskSegments(*task);
    if (assembleOnPool()) {
        // Moving the unique_ptr into the queue does not move the task itself, so the raw pointer
        // stays good while the pool works. `after` points at the machine's own member, which must
        // not be reassigned while assemblies are running.
        AssemblyTask* running = task.get();
        const std::function<void(AssemblyTask&)>* after = afterAssembly ? &afterAssembly : nullptr;
        task->future = engine.context->pool->submit([running, after]() {
            running->assemble();
            if (after) (*after)(*running);
        });
    }
    pendingTasks.push_back(std::move(task));
}

void RegionMachine::finishRegionTask(AssemblyTask& task) {
    // Gap pieces come first for the record order, and also because calcGapRegion fetches into
    // engine.refBases; after the swap below it would overwrite this task's reference.
    if (task.gvcf && task.gapStart < task.gapEnd)
        for (const GapPiece& piece : cutGapByIntervals(task.gapStart, task.gapEnd)) calcGapRegion(piece);
    // State 0 is not assembled, 1 assembled, 2 finished. An assembly sent to the pool must have
    // ended before this test, or the task would be assembled a second time here.
    if (task.state == 0) task.assemble();
    VARIANT_CHECK(task.state == 1, "genotype: the region's assembly has run");
    task.state = 2;
    // A task with an empty region has had its gap pieces written by now and needs nothing more.
    if (task.start >= task.end) return;
    engine.refBases.swap(task.reference);
    engine.refStart = task.paddedStart;
    engine.refEnd = task.paddedStart + uint32_t(engine.refBases.size());
    if (!task.haplotypes.empty()) {
        // The dbSNP records of the call region, for the ID and DB of its calls.
        engine.dbsnpEvents.clear();
        if (engine.dbsnpCache) {
            engine.dbsnpCache->advance(task.activeStart, task.activeEnd);
            engine.dbsnpCache->query(task.activeStart, task.activeEnd, engine.dbsnpEvents);
        }
        caller.genotype(task);
    } else if (task.gvcf && !engine.refBases.empty()) {
        caller.referenceConfidence(task.start, task.end, task.paddedEnd, task.segments);
    }
}

void RegionMachine::calcGapRegion(const GapPiece& piece) {
    const uint32_t a = piece.start, b = piece.end;
    uint32_t ps = 0, pe = 0;
    // The padding goes around the cell, not the piece, while the confidence below is asked for [a,
    // b) only.
    paddedWindow(piece.cellStart, piece.cellEnd, ps, pe);
    std::vector<Read*> reads;
    if (!fetchRegionData(ps, pe, reads)) return;
    std::vector<ReadSegment> segments;
    buildSegments(ps, pe, reads, segments);
    const char* contig = engine.context->shard.contig;
    const DebugOutput debug = regionShared.debugRegions.output(&regionShared.debugMutex, contig, ps, pe);
    // Declared outside the block so that the lock, once taken, is held until the function returns,
    // through referenceConfidence as well. The printed ranges are one-based and closed: [650, 700)
    // shows as 651-700.
    std::unique_lock<std::mutex> lock;
    if (debug.level() > 0) {
        lock = debug.hold();
        fprintf(stderr, "@%s:%u-%u ", contig, a + 1, b);
        fprintf(stderr, "%s:%u-%u\n", contig, ps + 1, pe);
        if (debug.has(DebugOutput::READS)) dumpRegionReads(stderr, segments);
    }
    caller.referenceConfidence(a, b, pe, segments);
}
