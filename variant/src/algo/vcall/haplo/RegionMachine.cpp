// The region machine's life cycle and region loop.
#include "algo/vcall/haplo/RegionMachine.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "algo/vcall/annotator/ReadRules.h"
#include "base/ThreadCoop.h"
#include "readdata/reference/GenomeRegion.h"

RegionMachine::RegionMachine(VariantCallAlgo::Engine& engine, RegionCaller& caller,
                             const HaplotypeRegionSettings& settings, HaplotypeRegionShared& shared)
    : engine(engine), caller(caller), regionSettings(settings), regionShared(shared) {}

RegionMachine::~RegionMachine() {
    // A window that failed leaves region tasks queued or running on the pool,
    // and they work on this engine's tasks: let them end first.
    for (const std::unique_ptr<AssemblyTask>& task : pendingTasks) {
        // An invalid future means the task never went to the pool, so nothing is running on it.
        // Further down, wait() leaves a stored exception in the future, where get() would rethrow
        // it inside a destructor.
        if (!task->future.valid()) continue;
        if (engine.context->pool)
            engine.context->pool->helpUntil(task->future);
        else
            task->future.wait();
    }
}

uint32_t RegionMachine::contigLength() const {
    return engine.context->contig ? engine.context->contig->end : engine.context->shard.end;
}

const GenomeRegion* RegionMachine::traversalInterval() const {
    return engine.context->shard.source;
}

// Walks back from the shard's own interval over up to `group` neighbours before it, which must lie
// next to each other in one array, and stops at the first on another contig or ending at or before
// `from`. With 100-200, 300-400 and the own 500-600, group 2 and from 250, the result is 300-400,
// 500-600 in ascending order.
std::vector<const GenomeRegion*> RegionMachine::intervalsAfter(uint32_t from) const {
    std::vector<const GenomeRegion*> run;
    const GenomeRegion* own = traversalInterval();
    if (!own) return run;
    const char* contig = own->contig;
    for (int32_t k = 0; k <= engine.context->shard.group; ++k) {
        const GenomeRegion* region = own - k;
        if (!region->contig || !contig || strcmp(region->contig, contig) != 0 || region->end <= from) break;
        run.push_back(region);
    }
    std::reverse(run.begin(), run.end());
    return run;
}

// A piece starting at or past the shard end E is owned only if it touches a non-empty last piece
// that began before E. With E 1000 and a last piece 900-1050, the piece 1050-1200 is owned, but a
// following 1200-1300 is not, as its predecessor began at 1050. Equal lastStart and lastEnd mean
// there is no piece to continue.
bool shardOwnsPiece(uint32_t s, uint32_t e, uint32_t S, uint32_t E, uint32_t lastStart, uint32_t lastEnd) {
    if (e <= S) return false;
    return s < E || (lastStart < E && lastEnd >= s && lastStart < lastEnd);
}

// Taking the minimum with to - p keeps p + size from overflowing. A size of 0 would never advance.
// For 100-350 and size 100 the pieces are 100-200, 200-300 and 300-350.
std::vector<std::pair<uint32_t, uint32_t>> cutPieces(uint32_t from, uint32_t to, uint32_t size) {
    std::vector<std::pair<uint32_t, uint32_t>> pieces;
    for (uint32_t p = from; p < to;) {
        const uint32_t next = p + std::min(size, to - p);
        pieces.emplace_back(p, next);
        p = next;
    }
    return pieces;
}

// Cuts at multiples of size, not at from + size, so a position's cell does not depend on where the
// gap starts. For 250-620 with size 300, lo 0 and hi 1000, the pieces are 250-300, 300-600 and
// 600-620, with the cells 0-300, 300-600 and 600-900.
std::vector<GapPiece> cutGapPieces(uint32_t from, uint32_t to, uint32_t lo, uint32_t hi, uint32_t size) {
    std::vector<GapPiece> pieces;
    for (uint32_t p = from; p < to;) {
        const uint64_t cell = uint64_t(p) - p % size;
        const uint32_t next = uint32_t(std::min<uint64_t>(cell + size, to));
        const uint32_t cellEnd = uint32_t(std::min<uint64_t>(cell + size, hi));
        pieces.push_back({p, next, std::max(uint32_t(cell), lo), cellEnd});
        p = next;
    }
    return pieces;
}

std::vector<GapPiece> RegionMachine::cutGapByIntervals(uint32_t from, uint32_t to) const {
    const uint32_t size = uint32_t(regionSettings.maxRegionSize);
    if (!traversalInterval()) return cutGapPieces(from, to, 0, contigLength(), size);
    std::vector<GapPiece> pieces;
    for (const GenomeRegion* interval : intervalsAfter(from)) {
        const uint32_t a = std::max(from, interval->start), b = std::min(to, interval->end);
        const auto part = cutGapPieces(a, std::max(a, b), interval->start, interval->end, size);
        pieces.insert(pieces.end(), part.begin(), part.end());
    }
    return pieces;
}

// Must agree with cutGapPieces and paddedWindow: gap reads are fetched from the start of the cell
// less the extension. With size 300 and extension 100, p 650 gives 500 in gvcf mode and 550
// otherwise.
uint32_t RegionMachine::gapReadStart(uint32_t p) const {
    if (engine.emit_mode == EMIT_GVCF) p -= p % uint32_t(regionSettings.maxRegionSize);
    return uint32_t(std::max<int64_t>(int64_t(p) - regionSettings.regionExtension, 0));
}

std::vector<std::pair<uint32_t, uint32_t>> RegionMachine::cutByIntervals(uint32_t from, uint32_t to) const {
    std::vector<std::pair<uint32_t, uint32_t>> pieces;
    const uint32_t size = uint32_t(regionSettings.maxRegionSize);
    std::vector<const GenomeRegion*> intervals = intervalsAfter(from);
    if (!traversalInterval()) return cutPieces(from, to, size);
    for (const GenomeRegion* interval : intervals) {
        const auto part = cutPieces(std::max(from, interval->start), std::min(to, interval->end), size);
        pieces.insert(pieces.end(), part.begin(), part.end());
    }
    return pieces;
}

void RegionMachine::paddedWindow(uint32_t s, uint32_t e, uint32_t& ps, uint32_t& pe) const {
    const int64_t x = regionSettings.regionExtension, length = contigLength();
    ps = uint32_t(std::clamp<int64_t>(int64_t(s) - x, 0, length));
    pe = uint32_t(std::clamp<int64_t>(int64_t(e) + x, 0, length));
}

int32_t RegionMachine::sampleOf(const Read& read) const {
    const int32_t input = readSample(read);
    if (input < 0 || size_t(input) >= engine.sampleColumn->size()) return -1;
    return (*engine.sampleColumn)[size_t(input)];
}

bool RegionMachine::assembleOnPool() const {
    return regionSettings.assembleQueueLength != 0 && engine.context->pool && engine.context->pool->threadCount() >= 2;
}

size_t RegionMachine::queueLimit(bool final) const {
    if (final) return 0;
    if (regionSettings.assembleQueueLength >= 0) return size_t(regionSettings.assembleQueueLength);
    return size_t(2 * (engine.context->pool ? engine.context->pool->threadCount() : 0));
}

void RegionMachine::begin() {
    const Shard& shard = engine.context->shard;
    const GenomeRegion* interval = traversalInterval();
    profile.reset(int32_t(interval ? interval->start : shard.start));
    const uint32_t m = uint32_t(std::max(profile.margin(), regionSettings.regionExtension));
    marginStart = shard.start > m ? shard.start - m : 0;
    engine.start = std::min(marginStart, gapReadStart(shard.start));
    // A piece starting just before the shard end and the touching one after it, which
    // shardOwnsPiece also accepts, can together reach two maxRegionSize past that end; m adds the
    // margin beyond them.
    engine.end = uint32_t(
        std::min<uint64_t>(contigLength(), uint64_t(shard.end) + m + 2 * uint64_t(regionSettings.maxRegionSize)));
    lastRegionStart = lastRegionEnd = shard.start;
    seenStart_ = seenEnd_ = shard.start;
    seenOwned_ = false;
    profileEnd = shard.start;
    depthWindow.reset(marginStart, regionSettings.assembly.resample_read_len);
    activityWindow.reset(marginStart);
}

void RegionMachine::exec(uint32_t windowStart, uint32_t windowEnd) {
    const int64_t x = regionSettings.regionExtension;
    // Both window ends move by the same amount, so shifted windows still abut: with extension 100,
    // 1000-2000 and 2000-3000 become 900-1900 and 1900-2900. The first and last windows of the
    // shard add the stretches left over at either side.
    const auto shift = [x](uint32_t v) { return uint32_t(std::max<int64_t>(int64_t(v) - x, x > 0 ? 0 : int64_t(v))); };
    const uint32_t a = shift(windowStart), b = shift(windowEnd);
    if (windowStart == engine.context->shard.start && marginStart < a) caller.activity(marginStart, a);
    caller.activity(a, b);
    if (windowEnd == engine.context->shard.end && b < engine.end) caller.activity(b, engine.end);
    processRegions(false);
}

void RegionMachine::processRegions(bool final) {
    uint32_t s = 0, e = 0;
    while (profile.popRegion(s, e, 50, uint32_t(regionSettings.maxRegionSize)))
        for (const auto& piece : cutByIntervals(s, e)) createRegionTask(piece.first, piece.second);
    profileEnd = e;
    const uint32_t shardEnd = engine.context->shard.end;
    if (engine.emit_mode == EMIT_GVCF && lastRegionEnd < profileEnd && lastRegionEnd < shardEnd) {
        auto gap = std::make_unique<AssemblyTask>();
        gap->contig = engine.context->shard.contig;
        gap->gapStart = lastRegionEnd;
        gap->gapEnd = std::min(shardEnd, profileEnd);
        gap->start = gap->end = gap->gapEnd;
        gap->gvcf = true;
        gap->settings = &regionSettings;
        gap->metrics = &metrics;
        // Moving both to the gap's end keeps the next task from owing this gap again, and keeps
        // shardOwnsPiece from taking the gap for a piece to continue.
        lastRegionStart = lastRegionEnd = gap->gapEnd;
        pendingTasks.push_back(std::move(gap));
    }
    while (!pendingTasks.empty()) {
        std::future<void>& future = pendingTasks.front()->future;
        // Stops at the first task still running, even if later ones are ready, so tasks finish in
        // queue order. A task without a future is completed at once.
        if (future.valid() && future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) break;
        completeFrontTask();
    }
    const size_t limit = queueLimit(final);
    while (pendingTasks.size() > limit) {
        // Run queued tasks (the chunks of the front one among them) until
        // the front one has ended.
        if (pendingTasks.front()->future.valid() && engine.context->pool)
            engine.context->pool->helpUntil(pendingTasks.front()->future);
        completeFrontTask();
    }
}

void RegionMachine::completeFrontTask() {
    std::unique_ptr<AssemblyTask> task = std::move(pendingTasks.front());
    pendingTasks.pop_front();
    // get() rethrows an exception from the assembly. The task has already left the queue by then,
    // so the destructor will not meet it again.
    if (task->future.valid()) task->future.get();
    finishRegionTask(*task);
    // Reads of the tasks still pending, and of the gap pieces after the
    // task, lie after this; never move back.
    engine.start = std::max(engine.start, gapReadStart(task->end));
}

void RegionMachine::finish() {
    const GenomeRegion* interval = traversalInterval();
    profile.truncate(interval ? interval->end : engine.context->shard.end);
    processRegions(true);
}
