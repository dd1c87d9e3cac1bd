// Region tasks of the region machinery: creation with the reads, clips and
// given alleles, finishing in order, gap pieces and their reference confidence.
#include "algo/vcall/haplo/HaplotypeRegionEngine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/assembler/haplotype/Haplotype.h"
#include "algo/vcall/annotator/AnnotationContext.h"
#include "algo/vcall/haplo/DebugOutput.h"
#include "base/Check.h"
#include "base/ThreadCoop.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

namespace {

std::string upper(const Allele& allele) {
    std::string text(allele.seq, size_t(allele.len));
    for (char& c : text) c = char(toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Loads the bases and reads of [from, to) into refBases and `reads`. The reference may return
// fewer bases than asked for, and then refEnd and the read fetch shrink to from + n. With no bases
// at all, refBases is empty, refStart equals refEnd, no read is added and the result is false.
bool HaplotypeRegionEngine::fetchRegionData(uint32_t from, uint32_t to, std::vector<Read*>& reads) {
    refBases.resize(to > from ? to - from : 0);
    const int64_t n = to > from ? context->reference->fetch(context->shard.contig, from, to, refBases.data()) : 0;
    if (n <= 0) {
        refBases.clear();
        refStart = refEnd = from;
        return false;
    }
    refBases.resize(size_t(n));
    // strchr also finds the string's terminator, so a zero byte needs the second test to become
    // 'N'. Lower-case acgt stay as they are.
    for (char& c : refBases)
        if (!strchr("ACGTacgt", c) || c == '\0') c = 'N';
    refStart = from;
    refEnd = from + uint32_t(n);
    fetchRegionReads(from, refEnd, reads);
    std::erase_if(reads, [&](const Read* r) { return sampleOf(*r) < 0 || r->mapq < regionSettings.minMapQual; });
    return true;
}

void HaplotypeRegionEngine::fetchRegionReads(uint32_t from, uint32_t to, std::vector<Read*>& reads) {
    if (context->readCache) context->readCache->fetch(from, to, regionSettings.readFlagMask, reads);
}

void HaplotypeRegionEngine::buildSegments(uint32_t from, uint32_t to, const std::vector<Read*>& reads,
                                          std::vector<ReadSegment>& segments) const {
    buildReadSegments(from, to, regionSettings.minBaseQual, reads, segments, int(regionSettings.trimFlags));
    buildMateReadSegments(segments, 20, 0, 255);
}

void HaplotypeRegionEngine::prepareTaskSegments(AssemblyTask& task) {
    buildSegments(task.paddedStart, task.paddedEnd, task.reads, task.segments);
}

void HaplotypeRegionEngine::buildGenotypingSegments(const AssemblyTask& task, const std::vector<uint32_t>&,
                                                    std::vector<ReadSegment>& segments) {
    buildSegments(task.extendedStart, task.extendedEnd, task.reads, segments);
}

bool HaplotypeRegionEngine::ownsPiece(uint32_t s, uint32_t e) {
    return shardOwnsPiece(s, e, context->shard.start, context->shard.end, lastRegionStart, lastRegionEnd);
}

void HaplotypeRegionEngine::createRegionTask(uint32_t s, uint32_t e) {
    if (!ownsPiece(s, e)) return;

    auto task = std::make_unique<AssemblyTask>();
    task->contig = context->shard.contig;
    task->start = s;
    task->end = e;
    task->settings = &regionSettings;
    task->tuning = assemblyTuning;
    task->assembles = assemblesRegions();
    task->metrics = &metrics;
    task->metricsMutex = &regionShared.metricsMutex;
    paddedWindow(s, e, task->paddedStart, task->paddedEnd);
    task->debug = DebugOutput::of(regionShared.debugRegions, &regionShared.debugMutex, task->contig, task->paddedStart,
                                  task->paddedEnd);
    task->gvcf = emit_mode == EMIT_GVCF;
    task->variantTypes = var_type;
    // lastRegionEnd must be read here, before it moves to e: after a piece ending at 500, the
    // piece 800-900 owes the gap 500-800.
    task->gapStart = lastRegionEnd;
    task->gapEnd = s;
    lastRegionStart = s;
    lastRegionEnd = e;
    task->minDepth = depthWindow.minWindowMean(s, e);
    depthWindow.dropBefore(e);
    task->activity = activityWindow.copyRange(task->paddedStart, task->paddedEnd);
    // Cut at paddedStart and not at e, unlike the depth above, because the next piece's padding
    // may reach back over this piece.
    activityWindow.dropBefore(task->paddedStart);
    fetchRegionData(task->paddedStart, task->paddedEnd, task->reads);
    // The task takes the bases and leaves its own empty vector behind. A failed fetch gives the
    // task an empty reference, which finishRegionTask tests before it writes reference confidence.
    task->reference.swap(refBases);
    // Bases are decoded on first use; do it here, before pool threads share the reads.
    for (const Read* read : task->reads) (void)read->getSeq();
    if (givenCache) {
        loadGivenAlleles(s, e, task->paddedEnd, task->candidates);
        if (task->candidates.empty() && givenAllelesRequired()) return;
    }
    prepareTaskSegments(*task);
    // The raw pointer stays valid because moving the unique_ptr into pendingTasks does not move
    // the task itself. Without the pool the future stays invalid and state stays 0, so
    // finishRegionTask assembles the task on the spot.
    if (assembleOnPool()) {
        AssemblyTask* running = task.get();
        task->future = context->pool->submit([running]() { running->assemble(); });
    }
    pendingTasks.push_back(std::move(task));
}

bool addGivenRecord(uint32_t pos, const char* filter, const char* refText, int32_t refLength, const char* altText,
                    int32_t altLength, uint32_t paddedEnd, CandidateMap& candidates) {
    if (strcmp(filter, ".") != 0 && strcmp(filter, "PASS") != 0) return false;
    Allele ref = givenAllele(refText, refLength);
    if (ref.len <= 0) return false;
    std::vector<Allele> alts;
    givenAlts(altText, altLength, alts);
    std::vector<CandidateAllele> entries;
    if (alts.empty()) {
        ref.len = 1;
        entries.push_back({-1, upper(ref), std::string()});
    } else {
        pos += uint32_t(trimCommonAlleleEnds(ref, alts));
        if (alleleTypeMask(ref, alts) == 0) return false;
        for (const Allele& alt : alts) entries.push_back({-1, upper(ref), upper(alt)});
    }
    // Summed in 64 bits so that a position near the top of uint32_t cannot wrap. With paddedEnd
    // 1000, a REF of 2 bases at 998 ends at 1000 and is kept; one of 3 bases is skipped.
    if (uint64_t(pos) + uint64_t(ref.len) > paddedEnd) return false;
    std::vector<CandidateAllele>& site = candidates[pos];
    site.insert(site.end(), entries.begin(), entries.end());
    return true;
}

void HaplotypeRegionEngine::loadGivenAlleles(uint32_t s, uint32_t e, uint32_t paddedEnd, CandidateMap& candidates) {
    std::vector<VCFCache::Event*> events;
    givenCache->query(s, e, events);
    for (const VCFCache::Event* event : events) {
        // Only the record's own start decides the piece, so a record at 200 goes to the piece
        // 200-300 and not to 100-200. The test is on the untrimmed position; trimming may still
        // move the site to e or beyond.
        if (event->pos < 0 || uint32_t(event->pos) < s || uint32_t(event->pos) >= e) continue;
        (void)addGivenRecord(uint32_t(event->pos), event->column(VcfEvent::FILTER), event->column(VcfEvent::REF),
                             int32_t(event->columnLength(VcfEvent::REF)), event->column(VcfEvent::ALT),
                             int32_t(event->columnLength(VcfEvent::ALT)), paddedEnd, candidates);
    }
}

// The gap before the region comes first, so the work stays in position order. calcGapRegion
// overwrites refBases, refStart and refEnd, which is why the task's own reference is swapped in
// only after it.
void HaplotypeRegionEngine::finishRegionTask(AssemblyTask& task) {
    if (task.gvcf && task.gapStart < task.gapEnd)
        for (const GapPiece& piece : cutGapByIntervals(task.gapStart, task.gapEnd)) calcGapRegion(piece);
    if (task.state == 0) task.assemble();
    VARIANT_CHECK(task.state == 1, "calcRegion: the region's assembly has run");
    task.state = 2;
    // A trailing gap task has start equal to end and is done once its gap is written.
    if (task.start >= task.end) return;
    refBases.swap(task.reference);
    refStart = task.paddedStart;
    refEnd = task.paddedStart + uint32_t(refBases.size());
    if (!task.haplotypes.empty()) {
        // The dbSNP records of the call region, for the ID and DB of its calls.
        dbsnpEvents.clear();
        if (dbsnpCache) {
            dbsnpCache->advance(task.activeStart, task.activeEnd);
            dbsnpCache->query(task.activeStart, task.activeEnd, dbsnpEvents);
        }
        calcRegion(task);
    } else if (task.gvcf && !refBases.empty()) {
        writeReferenceConfidence(task.start, task.end, task.paddedEnd, task.segments);
    }
}

void HaplotypeRegionEngine::calcGapRegion(const GapPiece& piece) {
    const uint32_t a = piece.start, b = piece.end;
    uint32_t ps = 0, pe = 0;
    // The window is padded around the whole cell, not the piece, so a gap piece 250-300 in the
    // cell 0-300 sees the same reads as any other piece of that cell.
    paddedWindow(piece.cellStart, piece.cellEnd, ps, pe);
    std::vector<Read*> reads;
    if (!fetchRegionData(ps, pe, reads)) return;
    std::vector<ReadSegment> segments;
    buildSegments(ps, pe, reads, segments);
    const char* contig = context->shard.contig;
    const DebugOutput debug = DebugOutput::of(regionShared.debugRegions, &regionShared.debugMutex, contig, ps, pe);
    // Declared outside the if so that, once taken for tracing, the lock is held until
    // writeReferenceConfidence has returned and no other region's lines mix in. Without tracing it
    // stays empty.
    std::unique_lock<std::mutex> lock;
    if (debug.level() > 0) {
        lock = debug.hold();
        // a is 0-based and b exclusive, so a + 1 with b unchanged prints a 1-based inclusive
        // range: 99 and 200 give 100-200.
        fprintf(stderr, "@%s:%u-%u ", contig, a + 1, b);
        fprintf(stderr, "%s:%u-%u\n", contig, ps + 1, pe);
        if (debug.has(DebugOutput::READS)) dumpRegionReads(stderr, segments);
    }
    writeReferenceConfidence(a, b, pe, segments);
}
