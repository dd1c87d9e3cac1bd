/*
 * Drives a set of read accumulators from option parsing to the written tables. setUp() opens the
 * output and addFactory() registers the statistics; both must come before engines are used, since
 * begin() creates one accumulator per registered factory. exec() picks the reads of a window and
 * pairs overlapping mates, and addReads() fetches the reference and feeds the accumulators.
 * result() moves them out, mergeMetrics() adds them by index, and finish() prints the totals.
 */
#include "algo/metrics/common/ReadMetricsAlgo.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>

#include "algo/AlgoOption.h"
#include "algo/metrics/common/MetricsTextFile.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/read/BAMRead.h"
#include "readdata/read/ReadCache.h"
#include "readdata/read/ReadSegment.h"
#include "readdata/reference/FAHandle.h"

namespace {

const AlgoOption NO_OPTIONS[] = {{nullptr, 0, 0, nullptr}};

}  // namespace

ReadMetricsAlgo::ReadMetricsAlgo(const DriverContext* context, const char* name) : Algo(context, name) {}

ReadMetricsAlgo::~ReadMetricsAlgo() = default;

bool ReadMetricsAlgo::setUp(int argc, char** argv, const Segment& segment,
                            const std::function<void(AlgoOptionTable& table)>& bindOptions,
                            const OptionHandler& onOther) {
    AlgoOptionTable table;
    table.addTable(segment.options);
    if (bindOptions) bindOptions(table);
    const char* algoName = name().c_str();
    // The usage texts are the members' own constant formats.
    char usage[1024];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(usage, sizeof usage, segment.usage, algoName, algoName);
#pragma GCC diagnostic pop
    if (showHelp(table, usage)) return false;
    // Built before parseOptions, because getopt parsing can reorder argv and the line should show
    // the words in the order given.
    const std::string line1 = MetricsTextFile::commandLine(context()->commandLine, argc, argv, segment.quoteEmpty);
    table.setUnknownOptionText(segment.fault == UnknownText::INVALID ? "invalid option ?" : "unknown option");
    parseOptions(table, argc, argv, onOther);
    // optind is getopt's index of the first word that is not an option, so this must follow
    // parseOptions.
    output_ = singleOutput(argc, argv, optind);
    requireReferenceAndReads();
    // Created only after the options and inputs have passed their checks, so a fault there leaves
    // no new output behind.
    file_ = std::make_unique<MetricsTextFile>(name(), output_);
    file_->write("#BrevantoCommandLine: " + line1 + "\n");
    return true;
}

bool ReadMetricsAlgo::setUp(int argc, char** argv, const char* usage) {
    return setUp(argc, argv, Segment{NO_OPTIONS, usage, UnknownText::UNKNOWN, false}, {});
}

void ReadMetricsAlgo::addFactory(std::unique_ptr<ReadMetricsFactory> factory) {
    // One factory that reads bases is enough to make the engines fetch the reference for all of
    // them.
    usesReference_ = usesReference_ || factory->usesReference();
    // metrics_[i] and factories_[i] stay in step; mergeMetrics relies on this order to match a
    // shard's accumulators with the merged ones.
    metrics_.push_back(factory->create());
    factories_.push_back(std::move(factory));
}

std::vector<AlgoOutputFile> ReadMetricsAlgo::outputFiles() const {
    if (output_.empty()) return {};
    return {{output_, ""}};
}

void ReadMetricsAlgo::finish() {
    for (const auto& metric : metrics_) {
        metric->finalize();
        const int n = metric->tableCount();
        std::vector<std::string> titles;
        metric->getTitles(titles);
        if (int(titles.size()) != n) throw RuntimeError("titles.size() != nType");
        std::vector<std::vector<std::string>> tables;
        metric->getTextOutputs(tables);
        if (int(tables.size()) != n) throw RuntimeError("lines.size() != nType");
        for (int t = 0; t < n; ++t) file_->writeTable(titles[size_t(t)], tables[size_t(t)]);
    }
    if (file_) {
        file_->close();
        file_.reset();
    }
    // Accumulators go before the factories, because they may keep a pointer to the factory that
    // made them.
    metrics_.clear();
    factories_.clear();
}

void ReadMetricsAlgo::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
    auto* own = dynamic_cast<Result*>(result.get());
    if (!own) return;
    // Ownership passes from the base pointer to the typed one; without release() both would delete
    // the object.
    result.release();
    mergeMetrics(std::unique_ptr<Result>(own));
}

void ReadMetricsAlgo::mergeMetrics(std::unique_ptr<Result> result) {
    for (size_t i = 0; i < metrics_.size() && i < result->metrics.size(); ++i) metrics_[i]->merge(*result->metrics[i]);
}

std::unique_ptr<Algo::Engine> ReadMetricsAlgo::createEngine(const DriverContext* context) {
    return std::make_unique<Engine>(context, this);
}

ReadMetricsAlgo::Engine::Engine(const DriverContext* context, ReadMetricsAlgo* algo)
    : Algo::Engine(context, algo), owner_(algo) {}

ReadMetricsAlgo::Engine::~Engine() = default;

void ReadMetricsAlgo::Engine::begin() {
    if (context->mode == MODE_HELP) return;
    Algo::Engine::begin();
    metrics_.clear();
    for (const auto& factory : owner_->factories()) metrics_.push_back(factory->create());
}

void ReadMetricsAlgo::Engine::exec(uint32_t windowStart, uint32_t windowEnd) {
    // Reads starting before this position are dropped below; the window fetch also returns reads
    // that merely overlap it.
    const uint32_t threshold = readStartThreshold(context->shard, windowStart);
    std::vector<Read*> reads;
    context->readCache->fetch(windowStart, windowEnd, READ_FLAG_MASK, reads);
    // Overlapping mates among all fetched reads, also those counted before.
    scratch_ = reads;
    std::vector<Read*> pairs;
    removeMateOverlaps(scratch_, pairs);
    // pairs is flat: entries 0 and 1 are mates, 2 and 3 the next two. Both directions are stored
    // so that either read finds its mate.
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        mates_[pairs[i]] = pairs[i + 1];
        mates_[pairs[i + 1]] = pairs[i];
    }
    // Compacts the vector in place. The write index never passes the read position, so order is
    // kept: starts 90, 100, 120 with threshold 100 leave 100, 120.
    size_t kept = 0;
    uint32_t maxEnd = 0;
    for (Read* read : reads) {
        if (read->start < threshold) continue;
        reads[kept++] = read;
        maxEnd = std::max(maxEnd, read->end);
    }
    reads.resize(kept);
    addReads(reads, threshold, windowEnd, maxEnd);
    // The map holds plain pointers to this window's reads, so no entry may carry over to the next
    // window or to the unmapped batches.
    mates_.clear();
    // Later windows need only reads that reach past this one.
    start = windowEnd;
}

void ReadMetricsAlgo::Engine::exec_no_coor() {
    std::vector<Read*> reads;
    context->readCache->collectReads(READ_FLAG_MASK, reads);
    // The range 0 to 1 is a placeholder that gets past the maxEnd check in addReads; the
    // accumulators then receive a one-byte reference buffer.
    addReads(reads, 0, 1, 1);
}

void ReadMetricsAlgo::Engine::addReads(const std::vector<Read*>& reads, uint32_t threshold, uint32_t, uint32_t maxEnd) {
    if (maxEnd <= threshold || reads.empty()) return;
    // Reads lie in coordinate order, so no base before the first read's start
    // is ever looked at.
    uint32_t refStart = threshold;
    // With threshold 1000, a first read at 1040 and maxEnd 1200, the buffer covers 1040 to 1200,
    // 160 bases. Requiring the start to lie below maxEnd keeps the unsigned length below from
    // wrapping.
    if (reads.front()->start > refStart && reads.front()->start < maxEnd) refStart = reads.front()->start;
    reference_.assign(size_t(maxEnd - refStart), '\0');
    const char* contig = context->shard.contig;
    // When no factory needs bases, no reference is loaded or the batch is unmapped, the buffer
    // stays all NUL but keeps its full length.
    if (owner_->usesReference_ && context->reference && contig && strcmp(contig, NO_COOR_CONTIG) != 0) {
        if (context->reference->fetch(contig, refStart, maxEnd, reference_.data()) < 0)
            throw RuntimeError(errorMessage("%s: Failed to read reference %s:%u-%u\n", owner_->name().c_str(), contig,
                                            refStart + 1, maxEnd));
    }
    for (const Read* read : reads) {
        // Gives null for a read of another type, which accumulators must accept; the same holds
        // for the mate.
        const auto* bamRead = dynamic_cast<const BAMRead*>(read);
        const auto mate = mates_.find(read);
        const auto* bamMate = mate == mates_.end() ? nullptr : dynamic_cast<const BAMRead*>(mate->second);
        for (const auto& metric : metrics_) metric->addWithMate(bamRead, bamMate, reference_, refStart);
    }
}

std::unique_ptr<Algo::Result> ReadMetricsAlgo::Engine::result() {
    // The move leaves metrics_ empty, so begin() has to run before the engine counts another
    // shard.
    return std::make_unique<ReadMetricsAlgo::Result>(std::move(metrics_));
}

int64_t ReadMetricsAlgo::Result::memoryUsage() const {
    int64_t bytes = Algo::Result::memoryUsage();
    // Asks each accumulator for its current size, as their counters may grow with the data.
    for (const auto& metric : metrics) bytes += metric->memoryUsage();
    return bytes;
}
