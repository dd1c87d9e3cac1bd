/*
 * Marks or removes duplicate reads found from score files or named in lists, repairs mate flags
 * and insert sizes, or collects score info through an embedded LocusCollector. The constructor
 * settles which of these runs and sets up its one main output, and init opens the files. Each
 * engine then works through a shard in exec and exec_no_coor with its own counters, and passes
 * counts and output parts on in result. merge adds them to the algo's totals, and finish writes
 * the metrics and completes the outputs. Without traversal, partial metrics files can be summed
 * instead.
 */
#include "algo/dedup/Dedup.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "algo/AlgoOption.h"
#include "algo/ReadWriterAlgo.h"
#include "algo/TempFile.h"
#include "algo/dedup/DedupMetrics.h"
#include "algo/dedup/DuplicateFinder.h"
#include "algo/dedup/LocusCollector.h"
#include "algo/dedup/ScoreInfo.h"
#include "algo/dedup/TrailingWindow.h"
#include "algo/metrics/common/MetricsTextFile.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/bam/BamHeaderSource.h"
#include "readdata/filter/ReadNameSet.h"
#include "readdata/index/GenomeIndex.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/io/OutputFileGuard.h"
#include "readdata/io/TextTableReader.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadCache.h"
#include "readdata/read/ReadFilter.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"

namespace {

const AlgoOption DEDUP_OPTIONS[] = {
    {"bam_compression", required_argument, 0, "BAM compression: 0-9, 0-faster, 9-better (default: 6)"},
    {"output_format", required_argument, 0, nullptr},
    {"cram_write_options", required_argument, 0, "CRAM output options"},
    {"clip", required_argument, 0, nullptr},
    {"fun", required_argument, 0, nullptr},
    {"merge", no_argument, 0, nullptr},
    {"metrics", required_argument, 0, "Output dedup metrics file"},
    {"optical_dup_pix_dist", required_argument, 0, "Optical duplicate distance (default: 100)"},
    {"pair_start_dist_thr", required_argument, 0, nullptr},
    {"readahead", required_argument, 0, nullptr},
    {"readbehind", required_argument, 0, nullptr},
    {"optical_dup_histogram", no_argument, 0, nullptr},
    {"rmdup", no_argument, 0, "Remove duplicates"},
    {"fixmate", no_argument, 0, nullptr},
    {"fixisize", no_argument, 0, nullptr},
    {"score_info", required_argument, 0, "Input score info file, output from algo LocusCollector"},
    {"output_dup_read_name", no_argument, 0, "Output duplicated read name in output"},
    {"dup_read_name", required_argument, 0, "Input file for duplicated read name"},
    {"score_info_reduce", required_argument, 0, nullptr},
    {"block_size", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// The length is tested first because text.size() - n would wrap around for a shorter text. For
// "a.db" and ".db" the comparison starts at 4 - 3 = 1.
bool endsWith(const std::string& text, const char* suffix) {
    const size_t n = strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Why the text at `in` is no list of read names (one per line, '#' lines
// skipped), judged from its first lines; "" when it looks like one.
std::string readNameListFault(IOHandle& in) {
    // The limit is on the line number, so '#' lines use up part of the 100, and a bad line further
    // down goes unnoticed here.
    constexpr size_t LINES_CHECKED = 100;
    TextTableReader lines(in, "", TextTableFormat{.comment = "", .trimLine = true, .cutFields = false});
    while (lines.next() && lines.lineNumber() <= LINES_CHECKED) {
        const std::string_view line = lines.line();
        const std::string number = std::to_string(lines.lineNumber());
        if (line[0] == '#') continue;
        if (line[0] == '>') return "line " + number + " starts with '>', as in a FASTA file";
        for (const char c : line) {
            // As unsigned values, bytes from 0x80 up lie above '~' whether or not char is signed.
            // A tab or space lies below '!', so a line with several columns fails at its first
            // blank.
            const unsigned char u = static_cast<unsigned char>(c);
            // Read names are printable, without blanks and '@'.
            if (u < '!' || u > '~' || u == '@') return "line " + number + " holds a character no read name has";
        }
    }
    // A list that is empty or holds just '#' lines passes as well.
    return "";
}

}  // namespace

// Ends early in four cases: after the help text, without traversal, for score_info once the
// collector stands, and for name lists once they are checked. What follows a return is not set up
// in that case, so counters, histograms and scoreReaders may be empty in later calls.
Dedup::Dedup(const DriverContext* context, int argc, char** argv) : Algo(context, argc > 0 ? argv[0] : "Dedup") {
    if (context->intervals) throw InvalidArgument(name() + ": interval not supported.");
    AlgoOptionTable table;
    table.addTable(DEDUP_OPTIONS);
    // The embedded ReadWriter's and LocusCollector's options; clip,
    // pair_start_dist_thr, readahead and readbehind are Dedup's own too.
    ReadWriterOptions writerOptions;
    writerOptions.bind(table);
    // Two of these values are bound directly; the four shared with Dedup are copied over from
    // params once their defaults are settled.
    LocusCollectorOptions collectorOptions;
    table.bind("score_info_reduce", collectorOptions.scoreInfoReduce);
    table.bind("block_size", collectorOptions.blockSize);
    table.bind("clip", params.clip);
    table.bind("pair_start_dist_thr", params.pairStartDistThr);
    // Zero and negative values pass the range check on purpose: they stand for "not given" and are
    // replaced by defaults further down.
    table.bind("readahead", params.readahead, Range{INT32_MIN, MAX_READ_REACH});
    table.bind("readbehind", params.readbehind, Range{INT32_MIN, MAX_READ_REACH});
    table.bind("fun", function, Choices<int32_t>{{"dedup", DEDUP}, {"fixmate", FIXMATE}, {"score_info", SCORE_INFO}})
        .faultText([](const OptionFault& fault) { return "Dedup: unknown function " + fault.value; });
    bool merge = false;
    table.bind("merge", merge);
    table.bind("metrics", metricsPath);
    table.bind("optical_dup_pix_dist", opticalDistance, Range{0, MAX_OPTICAL_DISTANCE});
    table.bind("rmdup", rmdup);
    table.bind("fixisize", fixisize);
    table.bind("score_info", scoreFiles, '\0').input();
    table.bind("dup_read_name", nameLists, '\0').input();
    table.bind("optical_dup_histogram", opticalHistogram);
    bool outputDupReadName = false, fixmateGiven = false;
    table.bind("output_dup_read_name", outputDupReadName);
    table.bind("fixmate", fixmateGiven);
    table.setUnknownOptionText("invalid option ?");
    if (showHelp(table, "Usage for " + name() + ":\n  driver -i input.bam [driver_options] \\\n         --algo " +
                            name() + " --score_info score.txt[.gz] [algo_options] output.bam\n\n"))
        return;
    parseOptions(table, argc, argv);
    params.outputDupReadName = outputDupReadName ? 1 : 0;
    fixmate = fixmateGiven ? 1 : 0;
    // Bit 1 stands for the --fixmate option and bit 2 for the fixmate function, so giving both
    // yields 3. Later code just tests for nonzero.
    if (function == FIXMATE) fixmate += 2;
    // --fun has no choice for this function; giving a name list selects it and overrides --fun.
    if (!nameLists.empty()) function = READ_NAME_LIST;
    // The two masks differ by 0x204, the unmapped (0x4) and QC-fail (0x200) bits: when mates are
    // fixed, such reads must not be masked out. Both masks hold 0x900, secondary and
    // supplementary. The mask goes to the duplicate and mate searches, not to the read fetch.
    readFlagMask = fixmate ? 0x20900 : 0x20B04;
    const int remaining = argc - optind;
    singleOutput(argc, argv, optind, merge);
    addSupportedMode(MODE_SHARDED_TRAVERSAL);
    addSupportedMode(MODE_NON_TRAVERSAL);
    programCommandLine = ReadWriterAlgo::makeProgramCommandLine(context->commandLine, argc, argv);
    if (context->mode == MODE_NON_TRAVERSAL) {
        // With --merge the first positional argument is the metrics file to write and the rest are
        // partial files to add up: "out.txt p1 p2" gives remaining = 3 and two inputs. At least
        // one input is needed.
        if (merge) {
            metricsPath = argv[optind];
            if (remaining < 2) throw InvalidArgument("Dedup: no partial files for merge");
            for (int i = optind + 1; i < argc; ++i) readsFile(argv[i]);
            mergePartialMetrics(std::vector<std::string>(argv + optind + 1, argv + argc));
        }
        if (function != READ_NAME_LIST) openMetrics();
        return;
    }
    if (merge) throw InvalidArgument("Dedup: --merge must not have input reference or bam files");
    requireReads();
    // A run that outputs names creates no writer, so fixed records would have nowhere to go.
    if (params.outputDupReadName && (function != DEDUP || fixmate))
        throw InvalidArgument(name() + ": --output_dup_read_name only goes with the dedup function");
    // With neither value given the reach is 600 ahead and 1200 behind. A readahead of 300 alone
    // gives 600 behind, while a readbehind of 500 alone is kept beside the default 600 ahead.
    if (params.readahead <= 0) {
        params.readahead = 600;
        if (params.readbehind <= 0) params.readbehind = 1200;
    } else if (params.readbehind <= 0) {
        params.readbehind = 2 * params.readahead;
    }
    // Exactly one of readNameOutput, collector and writer is set here. Later code tests which one
    // it is, and merge and outputFiles rely on there being no second.
    if (params.outputDupReadName) {
        readNameOutput = argv[optind];
    } else if (function == SCORE_INFO) {
        collectorOptions.readahead = params.readahead;
        collectorOptions.readbehind = params.readbehind;
        collectorOptions.pairStartDistThr = params.pairStartDistThr;
        collectorOptions.clip = params.clip;
        collector = std::make_unique<LocusCollector>(context, name(), argv[optind], collectorOptions);
        openMetrics();
        return;
    } else {
        writer = std::make_unique<ReadWriterAlgo>(context, name(), argv[optind], writerOptions);
        writer->setCommandLine(argc, argv);
    }
    // Libraries are numbered in order of first appearance, and read groups without a library share
    // the name "". Groups with libraries A, B, A give the names A, B and the indexes 0, 1, 0.
    std::map<std::string, int32_t> libraryIndex;
    const BAMHeader& header = *context->readCache->header;
    libraryOfReadGroup.assign(header.readGroups.size(), 0);
    for (size_t i = 0; i < header.readGroups.size(); ++i) {
        const ReadGroup& group = header.readGroups[i];
        const std::string library = group.library ? group.library : "";
        const auto [it, fresh] = libraryIndex.try_emplace(library, int32_t(libraryNames.size()));
        if (fresh) libraryNames.push_back(library);
        // The slot is the group's own index, not the loop's, because Engine::library looks it up
        // by that index.
        libraryOfReadGroup[size_t(group.index)] = it->second;
    }
    // A header without read groups still needs one entry: library() then returns 0, and the
    // counters are subscripted with it unchecked.
    if (libraryNames.empty()) libraryNames.push_back("");
    // Listed reads need no scores. The algo's counters and histograms stay empty on this path, and
    // finish skips the summary and metrics.
    if (function == READ_NAME_LIST) {
        if (!scoreFiles.empty()) throw InvalidArgument(name() + ": --score_info and --dup_read_name are exclusive\n");
        checkNameLists();
        return;
    }
    if (scoreFiles.empty()) throw InvalidArgument("Dedup: missing score_info file");
    if (metricsPath.empty()) opticalDistance = -1;  // optical duplicates only count towards the metrics
    // These readers serve for the header check and as the originals from which each engine makes
    // its own copies.
    for (const std::string& path : scoreFiles)
        scoreReaders.push_back(std::make_unique<VCFCache>(path, GenomeIndex::Param()));
    checkScoreFileInputs();
    counters.assign(libraryNames.size(), DedupLibraryCounters());
    histograms.assign(libraryNames.size(), LocusStat());
    openMetrics();
}

// Runs in the constructor, so a wrong file given as a list ends the run before any read is
// processed.
void Dedup::checkNameLists() const {
    for (const std::string& path : nameLists) {
        if (endsWith(path, ".db")) continue;  // a name set, checked when it is opened
        std::unique_ptr<IOHandle> in = openHandle(path, "r");
        if (!in) throw InvalidArgument(name() + ": cannot open read-name list " + path + ", " + strerror(errno));
        const std::string fault = readNameListFault(*in);
        if (!fault.empty()) throw InvalidArgument(name() + ": " + path + " is not a list of read names: " + fault);
    }
}

// The text expected of the score files is derived once from the reads and compared with each score
// file's header. The joined input paths, such as "a.bam, b.bam", are passed along with it.
void Dedup::checkScoreFileInputs() {
    ReadCache& reads = *context()->readCache;
    const std::string expected = scoreInfoInputText(reads);
    std::string inputs;
    for (const BamHeaderSource* input : reads.header->inputs)
        inputs += (inputs.empty() ? "" : ", ") + input->inputPath();
    for (const auto& reader : scoreReaders) {
        VCFHeader header;
        reader->getHeader(header);
        checkScoreInfoInput(name(), reader->path(), header, expected, inputs);
    }
}

// Opened before the traversal so that an unwritable path fails early. The writer's InvalidArgument
// is turned into a RuntimeError with the system's error text, cut at 255 characters. Without a
// path metrics_ stays null, which finish tests.
void Dedup::openMetrics() {
    if (metricsPath.empty()) return;
    try {
        metrics_ = std::make_unique<MetricsTextFile>(name(), metricsPath);
    } catch (const InvalidArgument&) {
        char text[256];
        snprintf(text, sizeof text, "Failed to open file %s for write, %s\n", metricsPath.c_str(), strerror(errno));
        throw RuntimeError(text);
    }
}

// The files' counts are summed per library into counters, and libraryNames is handed along to be
// extended. The resize gives a library that has a name but no counts a zero entry, so both vectors
// can be walked by one index.
void Dedup::mergePartialMetrics(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) addPartialMetrics(path, counters, libraryNames);
    if (counters.size() < libraryNames.size()) counters.resize(libraryNames.size());
}

// A sharded run writes the partial form, which a later --merge run adds up; otherwise the final
// table is written. metrics_ must not be null.
void Dedup::writeMetrics() {
    metrics_->write("#BrevantoCommandLine: " + programCommandLine + "\n");
    metrics_->write(context()->mode == MODE_SHARDED_TRAVERSAL ? dedupPartialMetrics(counters, libraryNames)
                                                               : dedupMetricsTable(counters, libraryNames));
    metrics_->close();
    metrics_.reset();
}

Dedup::~Dedup() = default;

// The plain assignments lose nothing, since writer and collector are never both set.
std::vector<AlgoOutputFile> Dedup::outputFiles() const {
    std::vector<AlgoOutputFile> files;
    if (writer) files = writer->outputFiles();
    if (collector) files = collector->outputFiles();
    if (!readNameOutput.empty()) files.push_back({readNameOutput, ""});
    if (!metricsPath.empty()) files.push_back({metricsPath, ""});
    return files;
}

void Dedup::init() {
    Algo::init();
    if (collector) collector->init();
    if (writer) writer->init();
    if (!readNameOutput.empty()) {
        if (endsWith(readNameOutput, ".db")) {
            // The set is built in the guard's fresh temporary file (an empty
            // file opens as a new set) and moved over the final name once
            // complete: a failed run leaves an existing set untouched.
            nameGuard_ = std::make_unique<OutputFileGuard>(readNameOutput);
            // The descriptor is closed at once because the set opens the file by its path.
            const int fd = nameGuard_->takeDescriptor();
            if (fd < 0) throw RuntimeError("Dedup: cannot open file " + readNameOutput + ", " + strerror(errno));
            (void)close(fd);
            nameSet_ = std::make_unique<StringMdbSet>(nameGuard_->path(), "w", 10485760);
        } else {
            nameGuard_ = std::make_unique<OutputFileGuard>(readNameOutput);
            nameText_ = nameGuard_->openChannel();
            if (!nameText_) throw RuntimeError("Dedup: cannot open file " + readNameOutput + ", " + strerror(errno));
        }
    }
    // The lists become one read filter, with the paths joined by '|', as in
    // "read_name_file=a.txt|b.txt,exclude=true". Because of exclude, a read whose name is listed
    // fails the filter, which is what markListedReads and exec_no_coor test for.
    if (function == READ_NAME_LIST) {
        std::string joined;
        for (const std::string& path : nameLists) joined += (joined.empty() ? "" : "|") + path;
        const std::string text = "read_name_file=" + joined + ",exclude=true";
        ReadFilterBuilder* builder = ReadFilterRegistry::find("ReadNameFilter");
        if (!builder) fprintf(stderr, "Unknown ReadFilter %s\n", "ReadNameFilter");
        std::unique_ptr<ReadFilter> filter = builder ? builder->create("ReadNameFilter", text.c_str()) : nullptr;
        // A missing builder leaves the filter null, so it ends in the same exception as a list
        // that cannot be loaded.
        if (!filter || !filter->init(context()->readCache->header, context()->reference, context()->pool))
            throw InvalidArgument(name() + ": Cannot open files " + joined);
        // Kept as the original; the engines apply clones of it.
        readFilters.push_back(std::move(filter));
    }
}

void Dedup::finish() {
    // The metrics go first: a failure to write them ends the run before the
    // reads output is moved into place.
    if (function != READ_NAME_LIST) {
        // The histograms are empty after a --merge run and for score_info, and null is passed
        // then.
        printDedupSummary(stderr, counters, libraryNames, histograms.empty() ? nullptr : &histograms,
                          opticalHistogram);
        if (metrics_) writeMetrics();
    }
    if (collector) collector->finish();
    if (writer) writer->finish();
    if (nameText_) {
        // The error text is copied as soon as flush fails, and close is not tried in that case.
        const bool flushed = nameText_->flush() == 0;
        const std::string error = flushed ? "" : nameText_->error_text();
        const int closed = flushed ? nameText_->close() : -1;
        if (!flushed || closed < 0)
            throw RuntimeError("Dedup: Failed to write to file " + readNameOutput + ", " +
                               (flushed ? nameText_->error_text() : error));
        nameText_.reset();
    }
    // The set has to be closed before keep moves its file to the final name. A throw further up
    // skips keep.
    nameSet_.reset();
    if (nameGuard_) nameGuard_->keep();
    scoreReaders.clear();
}

// Adds one shard's name file to the output, by loading it into the set or by copying its bytes to
// the text file.
void Dedup::appendNames(const std::string& part) {
    // Deletes the part on every way out of the function, exceptions included.
    struct Unlink {
        const std::string& path;
        ~Unlink() { (void)unlink(path.c_str()); }
    } unlinkPart{part};
    if (nameSet_) {
        if (!nameSet_->loadFile(part))
            throw RuntimeError(
                errorMessage("Failed to write to file %s, %s\n", readNameOutput.c_str(), strerror(errno)));
        return;
    }
    std::unique_ptr<IOHandle> in = openHandle(part, "r");
    if (!in) throw RuntimeError(errorMessage("Failed to open file %s: %s\n", part.c_str(), strerror(errno)));
    char buffer[16384];
    int64_t n;
    // read gives 0 at the end and a negative value on failure, which is told apart after the loop.
    // A short write counts as a failure.
    while ((n = in->read(buffer, sizeof buffer)) > 0) {
        if (nameText_->write(buffer, n) != n)
            throw RuntimeError(
                errorMessage("Failed to write to file %s, %s\n", readNameOutput.c_str(), nameText_->error_text()));
    }
    if (n < 0)
        throw RuntimeError(errorMessage("Failed to read from file %s, %s\n", part.c_str(), in->error_text()));
}

// Adds one shard's result to the totals; a null result or one of another type is ignored. Name
// parts land in the text file in the order of these calls.
void Dedup::merge(const Shard& shard, std::unique_ptr<Algo::Result> result) {
    auto* own = dynamic_cast<Result*>(result.get());
    if (!own) return;
    // Bounded by both sizes, because the algo's counters are empty for name lists and the engine's
    // are empty for score_info.
    for (size_t i = 0; i < own->counters.size() && i < counters.size(); ++i) {
        counters[i] += own->counters[i];
        histograms[i] += own->histograms[i];
    }
    if (writer && own->writerResult) {
        writer->merge(shard, std::move(own->writerResult));
    } else if (collector && own->collectorResult) {
        collector->merge(shard, std::move(own->collectorResult));
    } else if (!own->namePart.empty()) {
        appendNames(own->namePart);
    }
}

std::unique_ptr<Algo::Engine> Dedup::createEngine(const DriverContext* context) {
    return std::make_unique<Engine>(context, this);
}

// The embedded engines go back to the algos that created them, so that these can do their own
// cleanup. The outer engine is freed when the parameter goes out of scope.
void Dedup::destroyEngine(std::unique_ptr<Algo::Engine> engine) {
    auto* own = static_cast<Engine*>(engine.get());
    if (collector && own->collectorEngine) collector->destroyEngine(std::move(own->collectorEngine));
    if (writer && own->writerEngine) writer->destroyEngine(std::move(own->writerEngine));
}

// Answering false lets reads without coordinates reach exec_no_coor, where they are counted and
// written. With a collector the decision is the collector's.
bool Dedup::ignoreNoCoor() {
    return collector ? collector->ignoreNoCoor() : false;
}

// With a collector the engine just forwards to the collector's engine, so readers, counters and
// filters are left out.
Dedup::Engine::Engine(const DriverContext* context, Dedup* algo) : Algo::Engine(context, algo), dedup_(algo) {
    if (algo->writer) writerEngine = algo->writer->createEngine(context);
    if (algo->collector) {
        collectorEngine = algo->collector->createEngine(context);
        return;
    }
    // Each engine moves through the score files at its own pace and so needs its own reader. The
    // filters are cloned per engine too.
    for (const auto& reader : algo->scoreReaders) scoreReaders_.push_back(std::make_unique<VCFCache>(*reader));
    counters_.assign(algo->libraryNames.size(), DedupLibraryCounters());
    histograms_.assign(algo->libraryNames.size(), LocusStat());
    for (const auto& filter : algo->readFilters) filters_.push_back(filter->clone(context->reference));
}

Dedup::Engine::~Engine() = default;

// Reads without a read group fall to library 0, which always exists in a traversal. The cast to
// size_t turns a negative index into a huge one, so it falls to 0 as well.
int32_t Dedup::Engine::library(const Read& read) const {
    if (!read.readGroup || size_t(read.readGroup->index) >= dedup_->libraryOfReadGroup.size()) return 0;
    return dedup_->libraryOfReadGroup[size_t(read.readGroup->index)];
}

// Stops at the first filter that rejects the read; with the filter built in init, false means the
// name is listed. Without filters every read passes.
bool Dedup::Engine::passesFilters(Read* read) {
    for (auto& filter : filters_)
        if (!filter->apply(read)) return false;
    return true;
}

// Needs writerEngine, which a run that outputs names lacks; the callers skip the write in that
// case.
void Dedup::Engine::writeRecord(const BamRecord& record) {
    static_cast<ReadWriterAlgo::Engine*>(writerEngine.get())->writeRecord(record);
}

void Dedup::Engine::begin() {
    Algo::Engine::begin();
    if (writerEngine) writerEngine->begin();
    if (collectorEngine) collectorEngine->begin();
    // The range reaches past the shard on both sides, so that reads at its edges are judged with
    // their neighbours. With the defaults a shard from 100000 to 200000 asks for 98800 to 200600.
    start = positionMinus(context->shard.start, dedup_->params.readbehind);
    end = positionPlus(context->shard.end, dedup_->params.readahead);
    if (collectorEngine) return;
    // The counts must start from zero for each shard: result hands them over as a copy, and merge
    // would otherwise add earlier shards again.
    counters_.assign(counters_.size(), DedupLibraryCounters());
    for (LocusStat& stat : histograms_) {
        stat.bins.clear();
        stat.peak = stat.min;
    }
    for (auto& reader : scoreReaders_) reader->setContig(context->shard.contig);
    namePart_.clear();
}

void Dedup::Engine::exec(uint32_t windowStart, uint32_t windowEnd) {
    const DedupParams& p = dedup_->params;
    // The range worked on is not the given window itself but one derived from it, the shard and
    // the two reaches. lo and hi bound what is processed, while the fetch range also takes in the
    // reads needed to judge it.
    const TrailingWindow w(context->shard, windowStart, windowEnd, p.readahead, p.readbehind);
    start = w.neededStart;
    if (collectorEngine) {
        collectorEngine->exec(windowStart, windowEnd);
        return;
    }
    reads_.clear();
    // Mask 0 fetches reads of every kind, since masked reads still have to be written out.
    context->readCache->fetch(w.fetchStart, w.fetchEnd, 0, reads_);
    if (!scoreReaders_.empty() && !reads_.empty()) {
        // The lines filed at the starts of the reads fetched.
        uint32_t from = w.fetchStart;
        // A read that overlaps the fetch start can begin before it, and its score line is filed at
        // that beginning. With a fetch start of 5000 and a read from 4950, the query must start at
        // 4950 or the line is missed.
        for (const Read* read : reads_) from = std::min(from, read->start);
        std::vector<VcfEvent*> events;
        for (auto& reader : scoreReaders_) reader->advance(from, w.fetchEnd);
        for (auto& reader : scoreReaders_) reader->query(from, w.fetchEnd, events);
        mateInfo_.load(events, context->pool);
    }
    processReads(w.lo, w.hi, reads_);
}

// The last branch is the name list function; score_info does not get here because exec has already
// returned to its collector.
void Dedup::Engine::processReads(uint32_t lo, uint32_t hi, const std::vector<Read*>& reads) {
    const WindowRange range{readStartThreshold(context->shard, lo), lo, hi};
    if (dedup_->function == DEDUP) {
        markDuplicates(range, reads);
    } else if (dedup_->function == FIXMATE) {
        fixMates(range, reads);
    } else {
        markListedReads(range, reads);
    }
}

// Replaces the record's flag and, with --fixisize, its insert size by the values found for this
// read, and counts what changed. A flag of 0x63 fixed to 0x43 differs in 0x20, mate on the reverse
// strand, and adds one to R_ERRORS; a difference in 0x8, mate unmapped, adds to U_ERRORS.
void Dedup::Engine::applyMateFix(const Read& read, BamRecord& record) {
    const auto it = fixes_.find(&read);
    if (!dedup_->fixmate || it == fixes_.end()) return;
    DedupLibraryCounters& c = counters_[size_t(library(read))];
    const uint16_t flag = uint16_t(it->second.flag);
    if (flag != record.flag) {
        if ((flag ^ record.flag) & 0x8) ++c[DedupLibraryCounters::U_ERRORS];
        if ((flag ^ record.flag) & 0x20) ++c[DedupLibraryCounters::R_ERRORS];
        record.flag = flag;
    }
    if (dedup_->fixisize && it->second.insertSize != record.insertSize) {
        record.insertSize = it->second.insertSize;
        ++c[DedupLibraryCounters::ISIZE_ERRORS];
    }
}

void Dedup::Engine::markDuplicates(const WindowRange& range, const std::vector<Read*>& reads) {
    // Both containers are keyed by read pointers of the window at hand, so entries of the window
    // before must go.
    duplicates_.clear();
    fixes_.clear();
    DuplicateFinderState state;
    state.params = &dedup_->params;
    state.mateInfo = &mateInfo_;
    state.libraryOfReadGroup = &dedup_->libraryOfReadGroup;
    state.counters = &counters_;
    state.opticalHistograms = &histograms_;
    state.opticalDistance = dedup_->opticalDistance;
    // A null pointer tells the finder that no mate fixes are wanted.
    state.mateFixes = dedup_->fixmate ? &fixes_ : nullptr;
    findDuplicates(state, range, reads, dedup_->readFlagMask, duplicates_);
    // The set folds names repeated within this window, such as those of two mates; another window
    // can still write the same name.
    std::set<std::string> names;
    const bool namesOnly = !dedup_->readNameOutput.empty();
    for (const Read* read : reads) {
        // Reads outside the owned range were fetched as context; handling them here as well would
        // count and write them twice.
        if (!range.owns(*read)) continue;
        const bool duplicate = duplicates_.count(read) != 0;
        if (duplicate) {
            DedupLibraryCounters& c = counters_[size_t(library(*read))];
            ++c[DedupLibraryCounters::DUPED];
            // The test holds for a paired read whose mate is mapped: 0x63 & 0x9 is 0x1, so it
            // counts as paired. 0x49 & 0x9 is 0x9, mate unmapped, and counts as unpaired.
            ++c[(read->flag & 0x9) == 0x1 ? DedupLibraryCounters::DUPED_PAIRED : DedupLibraryCounters::DUPED_UNPAIRED];
            if (read->tid != read->mateTid && read->tid >= 0 && read->mateTid >= 0)
                ++c[DedupLibraryCounters::DUPED_CHIMERIC_PAIRED];
            if (namesOnly) names.insert(read->name);
            // Comes after the counting, so removed duplicates still appear in the metrics.
            if (dedup_->rmdup) continue;
        }
        if (namesOnly) continue;
        read->toBam(record_);
        applyMateFix(*read, record_);
        // Must follow applyMateFix, which replaces the whole flag and could drop a duplicate bit
        // set earlier.
        if (duplicate) record_.flag |= 0x400;
        writeRecord(record_);
    }
    if (!names.empty()) writeNames(names);
}

// The part file is opened at the first name, so a shard without duplicates leaves namePart_ empty
// and merge has nothing to append.
void Dedup::Engine::writeNames(const std::set<std::string>& names) {
    if (!nameFile_.isOpen()) {
        const bool opened = nameFile_.open(tempfileForEngine(*this, dedup_->readNameOutput, 0));
        namePart_ = nameFile_.path();
        if (!opened)
            throw RuntimeError(errorMessage("%s: Cannot open file %s: %s\n", dedup_->name().c_str(), namePart_.c_str(),
                                            strerror(errno)));
    }
    // A failed write is reported when the part is closed.
    for (const std::string& name : names) (void)nameFile_.printf("%s\n", name.c_str());
}

// Like markDuplicates without the search for duplicates: mate fixes are collected for the window,
// then each owned read is written, changed or not.
void Dedup::Engine::fixMates(const WindowRange& range, const std::vector<Read*>& reads) {
    fixes_.clear();
    collectMateFixes(dedup_->params, mateInfo_, range, reads, dedup_->readFlagMask, fixes_);
    for (const Read* read : reads) {
        if (!range.owns(*read)) continue;
        read->toBam(record_);
        applyMateFix(*read, record_);
        writeRecord(record_);
    }
}

// Failing the filters means being listed. Listed reads are dropped with --rmdup and otherwise get
// the duplicate flag; no counter is touched.
void Dedup::Engine::markListedReads(const WindowRange& range, const std::vector<Read*>& reads) {
    for (Read* read : reads) {
        if (!range.owns(*read)) continue;
        const bool listed = !passesFilters(read);
        if (listed && dedup_->rmdup) continue;
        read->toBam(record_);
        if (listed) record_.flag |= 0x400;
        writeRecord(record_);
    }
}

// Reads without coordinates are not searched for duplicates; they can be dropped or flagged
// through a name list alone.
void Dedup::Engine::exec_no_coor() {
    if (collectorEngine) {
        collectorEngine->exec_no_coor();
        return;
    }
    reads_.clear();
    context->readCache->collectReads(0, reads_);
    const bool list = dedup_->function == READ_NAME_LIST;
    for (Read* read : reads_) {
        const bool listed = list && !passesFilters(read);
        if (listed && dedup_->rmdup) continue;
        if (!list) {
            DedupLibraryCounters& c = counters_[size_t(library(*read))];
            // A read that is both unmapped and QC-fail counts as QC-fail only.
            ++c[(read->flag & 0x200) ? DedupLibraryCounters::QCFAIL : DedupLibraryCounters::UNMAPPED];
        }
        // Such reads are counted even when the output is names, but there is no record to write.
        if (!dedup_->readNameOutput.empty()) continue;
        read->toBam(record_);
        if (listed) record_.flag |= 0x400;
        writeRecord(record_);
    }
}

std::unique_ptr<Algo::Result> Dedup::Engine::result() {
    auto result = std::make_unique<Dedup::Result>();
    if (writerEngine) result->writerResult = writerEngine->result();
    if (collectorEngine) result->collectorResult = collectorEngine->result();
    // The part must be closed before merge reads it by its path, and failed writes that writeNames
    // ignored come to light here.
    if (nameFile_.isOpen() && !nameFile_.close())
        throw RuntimeError(errorMessage("%s: Cannot write file %s: %s\n", dedup_->name().c_str(), namePart_.c_str(),
                                        strerror(errno)));
    result->counters = counters_;
    result->histograms = histograms_;
    result->namePart = namePart_;
    // Cleared so that the next result does not hand over a path that merge has already deleted.
    namePart_.clear();
    return result;
}
