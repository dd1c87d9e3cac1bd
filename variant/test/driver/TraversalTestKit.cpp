/*
 * Implements the helpers that set up a traversal without the command line: contigs with stable
 * names, a FASTA on disk, a started pool, a read source that logs its calls, and builders for
 * options, regions and algos. Several results only point into their inputs, so a ContigSet has to
 * outlive the regions made from it.
 */
#include "TraversalTestKit.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "algo/AlgoRegistry.h"
#include "readdata/reference/FAHandle.h"
#include "support/SyntheticGenome.h"

ContigSet::ContigSet(const std::vector<std::pair<std::string, uint32_t>>& lengths) {
    // The regions keep c_str() pointers into `names`, so all names are in place before the second
    // loop takes the first pointer. Growing or copying the vector later would leave those pointers
    // dangling.
    names.reserve(lengths.size() + 1);
    for (const auto& [name, length] : lengths) names.push_back(name);
    names.push_back(NO_COOR_CONTIG);
    for (size_t i = 0; i < names.size(); ++i) {
        GenomeRegion contig;
        contig.contig = names[i].c_str();
        contig.start = 0;
        // NO_COOR is the one name without a length and gets the empty range 0-0.
        contig.end = i < lengths.size() ? lengths[i].second : 0;
        contigs.push_back(contig);
        tids.emplace(names[i], static_cast<int>(i));
    }
}

TestReference::TestReference(const ContigSet& set) {
    testkit::SyntheticGenome::Lengths lengths;
    for (const GenomeRegion& contig : set.contigs)
        if (contig.end != 0) lengths.emplace_back(contig.contig, contig.end);
    // The file has to be complete on disk before FAHandle opens it.
    testkit::SyntheticGenome(lengths, 1).writeFasta(dir_.file("ref.fa"));
    handle_ = std::make_unique<FAHandle>(dir_.file("ref.fa"));
}

// Defined here because the header only declares FAHandle, and unique_ptr needs the complete type
// to delete it.
TestReference::~TestReference() = default;

RunningPool::RunningPool(int threads) {
    for (int i = 0; i < threads; ++i) pool.spawn([] {});
}

RunningPool::~RunningPool() {
    pool.join();
}

std::unique_ptr<WalkerReadSource> RecordingReadSource::clone(FAHandle*) const {
    {
        std::lock_guard<std::mutex> guard(log_->lock);
        ++log_->clones;
    }
    // The clone shares the log but has its own counters: it starts with the unmapped records still
    // left here and with no records counted.
    return std::make_unique<RecordingReadSource>(log_, unplaced_);
}

void RecordingReadSource::record(std::string call) {
    std::lock_guard<std::mutex> guard(log_->lock);
    log_->calls.push_back(std::move(call));
}

void RecordingReadSource::setContig(const char* name) {
    record(std::string("contig ") + name);
}

void RecordingReadSource::loadWindow(uint32_t start, uint32_t end) {
    records_ += 10;
    record("load " + std::to_string(start) + " " + std::to_string(end));
}

uint64_t RecordingReadSource::fetchUnmapped(uint64_t limit) {
    // With 250000 records and a limit of 100000 the calls return 100000, 100000, 50000 and then 0;
    // the empty batch is logged too.
    const uint64_t batch = std::min(limit, unplaced_);
    unplaced_ -= batch;
    records_ += batch;
    record("unmapped " + std::to_string(batch));
    return batch;
}

DriverOptions makeOptions(int threads, uint32_t shardSize, uint32_t windowStep) {
    DriverOptions options;
    options.mode = MODE_TRAVERSAL;
    options.threadCount = threads;
    options.shardSize = shardSize;
    options.windowStep = windowStep;
    return options;
}

std::vector<TraverseRegion> wholeContigRegions(const ContigSet& set) {
    std::vector<TraverseRegion> regions;
    uint64_t total = 0;
    // The contig list serves as its own base regions, so each region's source points into `set`.
    if (!buildTraverseRegions(set.contigs, set.contigs, {}, regions, total)) std::abort();
    return regions;
}

std::unique_ptr<Algo> buildAlgo(const DriverContext* context, std::vector<std::string> words) {
    std::vector<char*> argv;
    // The pointers refer to the by-value `words`, so they are valid only until this function
    // returns.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // getopt keeps its position in this global; without the reset a second algo would be parsed
    // from where the first one stopped.
    optind = 1;
    return AlgoRegistry::create(context, static_cast<int>(words.size()), argv.data());
}

void runWithDeadline(const std::function<void()>& body, int seconds, const std::string& what) {
    auto done = std::async(std::launch::async, body);
    if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        fprintf(stderr, "%s did not finish within %d s\n", what.c_str(), seconds);
        fflush(stderr);
        // Returning is no way out: the destructor of a future from std::async blocks until the
        // body ends, which would hang just the same.
        std::abort();
    }
    // Rethrows in the calling thread whatever the body threw.
    done.get();
}
