/*
 * Runs the scoring pass as a traversal algo. Both constructors end in setUp(), which settles
 * parameters and reach. Each engine fetches the reads of its trailing windows and sends them
 * through a line writer to its own part writer. destroyEngine() closes that writer and moves its
 * part list into the algo under a lock, and finish() merges the listed parts into one indexed
 * output. finish() must therefore come after the engines are destroyed, or their lines would be
 * left out.
 */
#include "algo/dedup/LocusCollector.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "algo/AlgoOption.h"
#include "algo/TempFile.h"
#include "algo/dedup/TrailingWindow.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/read/ReadCache.h"
#include "readdata/vcf/VCFHeader.h"

namespace {

const AlgoOption LOCUS_COLLECTOR_OPTIONS[] = {
    {"readahead", required_argument, 0, nullptr},
    {"readbehind", required_argument, 0, nullptr},
    {"fun", required_argument, 0, "Function (default: score_info)"},
    {"pair_start_dist_thr", required_argument, 0, nullptr},
    {"score_info_reduce", required_argument, 0, nullptr},
    {"fixmate", no_argument, 0, nullptr},
    {"block_size", required_argument, 0, nullptr},
    {"clip", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// score.txt.gz gives score.txt.gz.tbi and score.txt gives score.txt.idx. The suffix test is
// case-sensitive.
std::string indexPathOf(const std::string& path) {
    const bool gz = path.size() >= 3 && std::string_view(path).substr(path.size() - 3) == ".gz";
    return path + (gz ? ".tbi" : ".idx");
}

}  // namespace

void LocusCollectorOptions::bind(AlgoOptionTable& table) {
    // Only the upper end is limited: setUp() reads zero and negative values as a request for the
    // default.
    table.bind("readahead", readahead, Range{INT32_MIN, MAX_READ_REACH});
    table.bind("readbehind", readbehind, Range{INT32_MIN, MAX_READ_REACH});
    table.bind("fun", fun, Choices<int32_t>{{"score_info", 0}, {"fixmate", 1}}).faultText([](const OptionFault& fault) {
        return fault.owner + ": unknown function " + fault.value;
    });
    table.bind("pair_start_dist_thr", pairStartDistThr);
    table.bind("score_info_reduce", scoreInfoReduce);
    table.bind("fixmate", fixmate);
    table.bind("block_size", blockSize);
    table.bind("clip", clip);
}

LocusCollector::LocusCollector(const DriverContext* context, int argc, char** argv)
    : Algo(context, argc > 0 ? argv[0] : "LocusCollector") {
    AlgoOptionTable table;
    table.addTable(LOCUS_COLLECTOR_OPTIONS);
    LocusCollectorOptions options;
    options.bind(table);
    table.setUnknownOptionText("invalid option ?");
    if (context->intervals) throw InvalidArgument(name() + ": interval not supported.");
    // Help mode leaves before setUp(), so outputPath stays empty and outputFiles() reports
    // nothing.
    if (showHelp(table, "Usage for " + name() + ":\n  driver -i input.bam [driver_options] \\\n         --algo " +
                            name() + " --fun score_info [algo_options] score.txt[.gz]\n\n"))
        return;
    // Must come before the next line, which looks for the output word from optind on.
    parseOptions(table, argc, argv);
    setUp(singleOutput(argc, argv, optind), options);
}

LocusCollector::LocusCollector(const DriverContext* context, const std::string& name, const std::string& output,
                               const LocusCollectorOptions& options)
    : Algo(context, name.c_str()) {
    if (context->intervals) throw InvalidArgument(this->name() + ": interval not supported.");
    setUp(output, options);
}

void LocusCollector::setUp(const std::string& output, const LocusCollectorOptions& options) {
    readahead = options.readahead;
    readbehind = options.readbehind;
    fun = options.fun;
    params.pairStartDistThr = options.pairStartDistThr;
    params.scoreInfoReduce = options.scoreInfoReduce;
    params.clip = options.clip;
    // Bit 0 is the fixmate option and bit 1 the fixmate function, so both together give 3. Either
    // one switches to the fixmate read mask.
    params.fixmateBits = options.fixmate ? 1 : 0;
    if (fun == 1) params.fixmateBits += 2;
    params.readFlagMask = params.fixmateBits ? SCORE_INFO_FIXMATE_READ_MASK : SCORE_INFO_READ_MASK;
    outputPath = output;
    requireReads();
    // readahead is settled first because the readbehind default derives from it: with neither set
    // they become 600 and 1200, and a readahead of 1000 alone gives a readbehind of 2000.
    if (readahead <= 0) readahead = 600;
    if (readbehind <= 0) readbehind = 2 * readahead;
    addSupportedMode(MODE_SHARDED_TRAVERSAL);
}

std::vector<AlgoOutputFile> LocusCollector::outputFiles() const {
    if (outputPath.empty()) return {};
    return {{outputPath, ""}, {indexPathOf(outputPath), outputPath}};
}

void LocusCollector::finish() {
    const BAMHeader& header = *context()->readCache->header;
    VCFHeader vcfHeader;
    for (const Contig& contig : header.contigs) {
        const std::string length = std::to_string(contig.length);
        vcfHeader.addLine("contig", contig.name, "length", length.c_str(), "assembly", "unknown", nullptr);
    }
    vcfHeader.addMeta(SCORE_INFO_INPUT_KEY, scoreInfoInputText(*context()->readCache).c_str());
    // Its destructor deletes the part files when finish() leaves, also when the merge throws. A
    // failed unlink is ignored.
    struct RemoveParts {
        const VcfPartMap& parts;
        ~RemoveParts() {
            for (const auto& entry : parts) (void)unlink(entry.first.c_str());
        }
    } removeParts{parts_};
    // Without a pool the merge is told to use one thread.
    thread_coop* pool = context()->pool;
    mergeVcfParts(name(), header.contigs, parts_, outputPath, &vcfHeader, pool ? pool->threadCount() : 1, pool);
}

// The lines travel in part files, so the empty result of a shard is simply dropped.
void LocusCollector::merge(const Shard&, std::unique_ptr<Algo::Result>) {}

std::unique_ptr<Algo::Engine> LocusCollector::createEngine(const DriverContext* context) {
    return std::make_unique<Engine>(context, this);
}

void LocusCollector::destroyEngine(std::unique_ptr<Algo::Engine> engine) {
    auto* own = static_cast<Engine*>(engine.get());
    // The part files are the algo's to remove even when closing fails.
    struct TakeParts {
        LocusCollector& algo;
        VcfPartWriter& writer;
        ~TakeParts() {
            // parts_ is shared by all the engines of this algo, so the lists are joined one engine
            // at a time.
            std::lock_guard<std::mutex> guard(algo.lock_);
            for (auto& [path, runs] : writer.partChunks) {
                auto& into = algo.parts_[path];
                into.insert(into.end(), runs.begin(), runs.end());
            }
        }
    } takeParts{*this, own->partWriter};
    // takeParts is destroyed after this call, so it sees the part list as closing left it, and it
    // runs even if closing throws. The engine is a parameter and outlives it, which keeps the
    // writer reference valid.
    own->partWriter.close();
}

LocusCollector::Engine::Engine(const DriverContext* context, LocusCollector* algo)
    : Algo::Engine(context, algo),
      partWriter(algo->name(), algo->outputPath, context->runDir,
                 [](const std::string& dir, const std::string& file) {
                     TempFile part = tempfile(dir, file, 0);
                     return part.path();
                 }),
      collector_(algo),
      lineWriter_(algo->params) {
    partWriter.flushThreshold = PART_FLUSH_BYTES;
}

void LocusCollector::Engine::begin() {
    Algo::Engine::begin();
    start = positionMinus(context->shard.start, collector_->readbehind);
    end = positionPlus(context->shard.end, collector_->readahead);
}

void LocusCollector::Engine::exec(uint32_t windowStart, uint32_t windowEnd) {
    // With readahead 600 and readbehind 1200, a window [10000, 20000) inside a large shard decides
    // the reads starting in [9400, 19400) from those overlapping [8800, 20000).
    const TrailingWindow w(context->shard, windowStart, windowEnd, collector_->readahead, collector_->readbehind);
    start = w.neededStart;
    // The vector is a member so that its storage is reused from window to window.
    reads_.clear();
    context->readCache->fetch(w.fetchStart, w.fetchEnd, 0, reads_);
    processReads(w.lo, w.hi, reads_);
}

void LocusCollector::Engine::processReads(uint32_t lo, uint32_t hi, const std::vector<Read*>& reads) {
    lineWriter_.write(context->readCache->header->contigs, lo, hi, reads, partWriter);
}

std::unique_ptr<Algo::Result> LocusCollector::Engine::result() {
    return std::make_unique<LocusCollector::Result>();
}
