/*
 * Counts base observations and errors from aligned reads for quality recalibration and writes the
 * resulting table, or sums partial tables, or passes finished tables on to be plotted. The
 * constructor settles which of these runs. While traversing, an engine filters the reads of a
 * window, gathers the reference and known sites around them and hands them over in chunks. Each
 * thread counts into its own copy of the model, and these copies are added together only at the
 * end, so counting itself takes no lock.
 */
#include "algo/qcal/QualCal.h"

#include <getopt.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <future>

#include "algo/AlgoOption.h"
#include "algo/qcal/PartialTable.h"
#include "algo/qcal/RecalPlot.h"
#include "algo/qcal/RecalTableWriter.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "base/ThreadCoop.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

namespace {

const AlgoOption QUALCAL_OPTIONS[] = {
    {"known_sites", required_argument, 'k', "VCF file of known polymorphic sites"},
    {"merge", no_argument, 0, nullptr},
    {"plot", no_argument, 0, "Plot mode"},
    {"chunk_size", required_argument, 0, nullptr},
    {"cycle_val_max", required_argument, 0, "Maximum value allowed for cycle"},
    {"before", required_argument, 0, "'before' calibration table (plot mode only)"},
    {"after", required_argument, 0, "'after' calibration table (plot mode only)"},
    {"qcal", required_argument, 0, nullptr},
    {"read_flag_mask", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// The read-flag bits --read_flag_mask cannot change: unmapped, QC-failed and
// the program bits Malformed, nomapqual, zeromapqual, badCigar and Ncigar.
constexpr uint32_t FIXED_READ_FLAG_MASK = 0x3e0204;
// Largest cycle_val_max: the cycle cells grow linearly with it.
constexpr int32_t MAX_CYCLE_VALUE = 1 << 20;

// QualCal objects ever made: the instance numbers.
std::atomic<size_t> qualCalInstances{0};
// Per thread, its counting model of each QualCal instance (owned by the algo).
thread_local std::vector<QualCalModel*> threadModelSlots;

// "<algo>: <option> must be a whole number from <low> to <high>, not "<text>"".
std::string wholeNumberText(const OptionFault& fault) {
    return fault.owner + ": " + fault.option + " must be a whole number from " + std::to_string(fault.spec->range.low) +
           " to " + std::to_string(fault.spec->range.high) + ", not \"" + fault.value + "\"";
}

}  // namespace

// Each object draws its own instance number, which is its index in every thread's
// threadModelSlots, so several QualCal objects in one run keep their counts apart. A merge is
// carried out here in full and leaves only the writing to finish().
QualCal::QualCal(const DriverContext* context, int argc, char** argv)
    : Algo(context, argc > 0 ? argv[0] : "QualCal"), instance_(qualCalInstances.fetch_add(1)) {
    AlgoOptionTable table;
    table.addTable(QUALCAL_OPTIONS);
    bool mergeMode = false, plotMode = false, cycleGiven = false;
    int32_t maximumCycle = 0;
    std::vector<std::string> before, after, qcal;
    table.bind("merge", mergeMode);
    table.bind("plot", plotMode);
    table.bind("chunk_size", chunkSize_, Range{0, INT_MAX}).faultText(wholeNumberText);
    table.bind("cycle_val_max", maximumCycle, Range{1, MAX_CYCLE_VALUE}).faultText(wholeNumberText).given(cycleGiven);
    table.bind("before", before, '\0').input();
    table.bind("after", after, '\0').input();
    table.bind("qcal", qcal, '\0').input();
    table.bind("known_sites", knownSitePaths_, '\0').input();
    if (showHelp(
            table,
            "Usage for " + name() +
                " (calibration mode):\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo " +
                name() + " [algo_options] output.txt\nor in plot mode,\n  driver --algo " + name() +
                " --plot [plot_options] plot.txt\n\n"))
        return;
    // read_flag_mask, the one option left to the handler, edits the mask it
    // was given.
    parseOptions(table, argc, argv, [&](const std::string&, const char* value) {
        // Each use of the option edits the mask left by the one before, so repeated options build
        // on each other in command-line order.
        readFlagMask_ = parseReadFlagMask(readFlagMask_, value, FIXED_READ_FLAG_MASK);
    });
    for (const std::string& path : knownSitePaths_) checkVcfOption(path, false);
    // Set before read groups are registered and before a thread copies the model; without the
    // option the model keeps its own default.
    if (cycleGiven) model_.setMaximumCycle(maximumCycle);
    const int positional = argc - optind;
    output_ = singleOutput(argc, argv, optind, mergeMode);
    setSupportedModes(1u << MODE_TRAVERSAL | 1u << MODE_SHARDED_TRAVERSAL | 1u << MODE_NON_TRAVERSAL);
    // Plot inputs in the order before, after, qcal.
    for (const auto& [paths, label] : {std::pair{&before, "Before"}, {&after, "After"}, {&qcal, "QCal"}})
        for (const std::string& path : *paths) plotInputs_.emplace_back(path, label);

    if (context->mode == MODE_NON_TRAVERSAL) {
        if (!mergeMode && !plotMode)
            throw InvalidArgument(name() +
                                  ": --merge or --plot option is expected, or missing input reference and bam files");
        if (mergeMode && plotMode) throw InvalidArgument(name() + ": --merge and --plot options are mutally exclusive");
        if (mergeMode) {
            // The output is itself one of the positional arguments, so a merge needs at least two:
            // the output, then one or more partial tables.
            if (positional < 2) throw InvalidArgument(name() + ": no partial files for merge");
            for (int i = optind + 1; i < argc; ++i) readsFile(argv[i]);
            // All inputs are compared with the output before merging, because finish() writes to
            // that path and would replace a table that was given as input.
            for (int i = optind + 1; i < argc; ++i)
                if (sameFile(output_, argv[i]))
                    throw InvalidArgument(name() + ": output " + output_ + " is also a partial table to merge");
            mergePartials(std::vector<std::string>(argv + optind + 1, argv + argc));
            return;
        }
        if (plotInputs_.empty()) throw InvalidArgument(name() + ": no input for plot");
        for (const auto& input : plotInputs_)
            if (sameFile(output_, input.first))
                throw InvalidArgument(name() + ": output " + output_ + " is also a table to plot");
        plotMode_ = true;
        return;
    }
    if (mergeMode) throw InvalidArgument(name() + ": --merge must not have input reference or bam files");
    if (plotMode) throw InvalidArgument(name() + ": --plot must not have input reference or bam files");
    requireReferenceAndReads();
    const BAMHeader& header = *context->readCache->header;
    for (const ReadGroup& rg : header.readGroups) {
        // A group without a platform is reported and left unregistered, but the run goes on.
        if (rg.platform)
            model_.registerReadGroup(rg.id, rg.platformUnit, rg.platform);
        else
            fprintf(stderr, "%s: No platform information for read group %s, ignored\n", name().c_str(), rg.id);
    }
    if (header.readGroups.empty()) fprintf(stderr, "%s: No read group in input bam files, skipped\n", name().c_str());
    if (knownSitePaths_.empty())
        fprintf(stderr, "%s: Missing VCF file of known polymorphic sites, this may lead to inaccurate results\n",
                name().c_str());
    for (const std::string& path : knownSitePaths_)
        knownSites_.push_back(std::make_unique<VCFCache>(path, GenomeIndex::Param{}));
}

QualCal::~QualCal() = default;

// Goes through the files twice: the first pass checks them against the first table and each other
// without keeping cells, the second adds the counts to model_.
void QualCal::mergePartials(const std::vector<std::string>& paths) {
    // Every file is checked before anything is added, so a bad one leaves
    // no table behind.
    std::vector<PartialTable> tables;
    for (const std::string& path : paths) {
        tables.push_back(readPartialTable(path, false));
        checkPartialTablesMatch(tables.front(), tables.back());
    }
    checkPartialTablesDisjoint(tables);
    const PartialTable& first = tables.front();
    for (const std::string& path : paths) {
        // Only one file's cells are held at a time, however many are merged. The match is checked
        // again because the file is read afresh and may have changed since the first pass.
        PartialTable table = readPartialTable(path, true);
        checkPartialTablesMatch(first, table);
        mergePartialTable(model_, table);
    }
}

std::vector<AlgoOutputFile> QualCal::outputFiles() const {
    // After a help request the constructor returns before output_ is set, so there is no file to
    // report.
    if (output_.empty()) return {};
    return {{output_, ""}};
}

// Must run after all counting has ended, and once: a second call would add the same thread models
// to model_ again. After a merge there are no thread models, and model_ is written as the
// constructor left it.
void QualCal::finish() {
    if (plotMode_) {
        writeRecalPlot(output_, plotInputs_);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& copy : threadModels_) model_.mergeFrom(*copy);
    RecalTableWriter(model_, output_, context()->mode == MODE_SHARDED_TRAVERSAL, covered_);
}

// Shards have no result of their own to combine, since their counts already sit in the thread
// models; the order in which shards complete does not matter.
void QualCal::merge(const Shard&, std::unique_ptr<Algo::Result>) {}

// Engines on different threads may call this, hence the lock. Stretches are kept in arrival order,
// as the partial table writer sorts and joins them.
void QualCal::noteShard(const Shard& shard) {
    if (!shard.contig || shard.start >= shard.end) return;
    std::lock_guard<std::mutex> lock(mutex_);
    covered_.push_back({shard.contig, shard.start, shard.end});
}

std::unique_ptr<Algo::Engine> QualCal::createEngine(const DriverContext* context) {
    return std::make_unique<Engine>(context, this);
}

// Looks up the calling thread's model without a lock, since the slot list is thread-local; only a
// thread's first chunk for this object takes the mutex. The copy is made from model_, which during
// traversal gains counts only in finish(), so it starts with the setup and no counts. Nothing may
// change model_ while chunks are running.
void QualCal::collectChunk(const QualCalWindow& window, Read* const* first, Read* const* last) {
    if (threadModelSlots.size() <= instance_ || !threadModelSlots[instance_]) {
        // Grows to cover every instance made so far: with three objects made, instance 2 gets a
        // list of 3 slots. The max keeps the list from shrinking.
        threadModelSlots.resize(std::max(threadModelSlots.size(), qualCalInstances.load()));
        auto copy = std::make_unique<QualCalModel>(model_);
        // The model stays at the same address when its owner moves into threadModels_, so this raw
        // pointer holds for as long as the QualCal does.
        threadModelSlots[instance_] = copy.get();
        std::lock_guard<std::mutex> lock(mutex_);
        threadModels_.push_back(std::move(copy));
    }
    threadModelSlots[instance_]->collectReads(window, first, last);
}

QualCal::Engine::Engine(const DriverContext* context, QualCal* algo) : Algo::Engine(context, algo), owner_(algo) {
    if (context->readCache) {
        const BAMHeader& header = *context->readCache->header;
        // One id is pushed per header read group, unregistered ones included, so positions in
        // readGroupIds_ match those in the header.
        for (const ReadGroup& rg : header.readGroups)
            readGroupIds_.push_back(algo->model().lookupReadGroup(rg.id, rg.platformUnit, rg.platform));
    }
    // Each engine has its own caches, because begin() and exec() change their contig and position
    // while other engines work elsewhere.
    for (const auto& sites : algo->knownSites()) knownSites_.push_back(std::make_unique<VCFCache>(*sites));
}

QualCal::Engine::~Engine() = default;

// Has to run before the shard's windows: exec() queries known sites by position alone and relies
// on the contig set here.
void QualCal::Engine::begin() {
    Algo::Engine::begin();
    owner_->noteShard(context->shard);
    for (auto& sites : knownSites_) sites->setContig(context->shard.contig);
}

void QualCal::Engine::exec(uint32_t windowStart, uint32_t windowEnd) {
    // Set ahead of the early returns, so a window without usable reads moves on as well.
    start = windowEnd;
    const uint32_t threshold = readStartThreshold(context->shard, windowStart);
    const uint32_t contigLength = context->contig ? context->contig->end : 0;
    ReadCache::ReadList reads;
    context->readCache->fetch(windowStart, windowEnd, owner_->readFlagMask(), reads);
    std::vector<Read*> kept;
    uint32_t p = UINT32_MAX, maxEnd = 0, minWindow = UINT32_MAX, maxWindow = 0;
    for (Read* read : reads) {
        // Mapping quality 255 means "not available" in SAM, so it is dropped along with 0.
        if (read->start < threshold || read->mapq == 0 || read->mapq == 255) continue;
        const QualCalReadSpan span = spanModel_.readSpan(*read, contigLength);
        // Unusable reads are skipped before the bounds below are updated, so they cannot widen the
        // reference fetch.
        if (!span.usable) continue;
        kept.push_back(read);
        p = std::min(p, read->start);
        maxEnd = std::max(maxEnd, read->end);
        minWindow = std::min(minWindow, span.windowStart);
        maxWindow = std::max(maxWindow, span.windowEnd);
    }
    if (kept.empty()) return;
    // Covers the reads and their windows: reads over [1000, 1100) with windows over [990, 1110)
    // fetch from 990 to 1110, and refOffset becomes 10.
    const uint32_t r0 = std::min(p, minWindow), r1 = std::max(maxEnd, maxWindow);
    reference_.resize(size_t(r1 - r0) + 1);
    const int64_t fetched = context->reference->fetch(context->shard.contig, r0, r1, reference_.data());
    if (fetched <= 0) return;
    // The fetch may return less than asked for. If only 105 bases come back from 990, k is 1095
    // rather than the read end 1100.
    const uint32_t k = std::min(uint32_t(r0 + uint32_t(fetched)), maxEnd);

    sites_.clear();
    // Widens the query by one base on each side, here to [999, 1096); the test on p keeps position
    // 0 from wrapping around.
    const uint32_t q0 = p > 0 ? p - 1 : 0, q1 = k + 1;
    std::vector<VCFCache::Event*> events;
    for (auto& cache : knownSites_) {
        cache->advance(q0, q1);
        events.clear();
        cache->query(q0, q1, events);
        for (const VCFCache::Event* event : events) {
            if (event->end <= int32_t(q0)) continue;
            // Stopping here relies on the query returning events in ascending position.
            if (event->pos >= int32_t(q1)) break;
            const int32_t s = std::max(event->pos, int32_t(q0)), e = std::min(event->end, int32_t(q1));
            // Sites are stored relative to the first read start and can be negative: an event
            // [998, 1001) is cut to [999, 1001) and stored as (-1, 1). Ranges of several files
            // follow one another, so the list as a whole is not sorted.
            if (s < e) sites_.emplace_back(s - int32_t(p), e - int32_t(p));
        }
    }

    // Borrows this engine's buffers instead of copying them, so it is valid only until the next
    // exec() refills them.
    QualCalWindow window;
    window.readStart = p;
    window.refOffset = p - r0;
    window.ref = reference_.data();
    window.refLength = uint32_t(fetched);
    window.sites = sites_.data();
    window.siteCount = sites_.size();
    window.contigLength = contigLength;
    window.readGroupIds = &readGroupIds_;
    const size_t chunk = size_t(owner_->chunkSize());
    thread_coop* pool = context->pool;
    // Splitting needs a pool and more reads than one chunk. With a chunk size of 1000, 2500 reads
    // become tasks of 1000, 1000 and 500; a size of 0 turns splitting off.
    if (chunk > 0 && chunk < kept.size() && pool) {
        std::vector<std::future<void>> done;
        for (size_t from = 0; from < kept.size(); from += chunk) {
            Read* const* first = kept.data() + from;
            Read* const* last = kept.data() + std::min(kept.size(), from + chunk);
            // The chunk bounds are captured by value because they change with each pass of the
            // loop, while the window is shared by reference.
            done.push_back(pool->submit([this, &window, first, last] { owner_->collectChunk(window, first, last); }));
        }
        // Every task reads the window: wait for all before a failure is raised.
        for (auto& task : done) {
            pool->help(0);
            task.wait();
        }
        // get() rethrows a task's exception, so the earliest failing chunk decides which error is
        // reported.
        for (auto& task : done) task.get();
    } else {
        owner_->collectChunk(window, kept.data(), kept.data() + kept.size());
    }
}
