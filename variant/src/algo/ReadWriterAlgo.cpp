/*
 * Writes the reads of a run to one BAM or CRAM file. The constructors collect the options; init()
 * builds the header, settles the format and opens the parallel writer, so it must run before
 * createEngine(). Each engine writes its shard's reads to a part, which is a temporary file or,
 * for the part merged first, possibly the output itself. result() closes the part and merge()
 * hands its description to the parallel writer. finish() closes the output and only then frees the
 * header that the writers were opened with.
 */
#include "algo/ReadWriterAlgo.h"

#include <getopt.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "algo/AlgoOption.h"
#include "algo/TempFile.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "base/UrlRedaction.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/bam/ReadWriterFactory.h"
#include "readdata/bam/SamHeaderText.h"
#include "readdata/io/IOHandle.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadCache.h"
#include "readdata/read/ReadFilter.h"

namespace {

const AlgoOption READ_WRITER_OPTIONS[] = {
    {"bam_compression", required_argument, 0, "BAM compression: 0-9, 0-faster, 9-better (default: 6)"},
    {"output_format", required_argument, 0, nullptr},
    {"cram_write_options", required_argument, 0, "CRAM output options"},
    {"output_flag_filter", required_argument, 0,
     "Output only reads whole flag bits in MASK match one\n"
     "listed value: MASK:V1[,V2,V3 ...].\n"
     "Ref to \"driver --help read_flag_bits\" for read flag descr"},
    {"output_mapq_filter", required_argument, 0, "Filter output by mapq using min_map_qual/max_map_qual"},
    {nullptr, 0, 0, nullptr},
};

const char* SHARDED_OUTPUT_NAME = "BREVANTO_SHARDED_BAM_OUTPUT";

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// An output filter of class `filterClass` named after its option.
std::unique_ptr<ReadFilter> makeOutputFilter(const std::string& algo, const char* option, const char* filterClass,
                                             const char* value) {
    // An unknown class and a refused value both leave the filter null and so end in the same
    // exception. The filter is only created here; init() initialises it once the read cache's
    // header is at hand.
    ReadFilterBuilder* builder = ReadFilterRegistry::find(filterClass);
    std::unique_ptr<ReadFilter> filter;
    if (!builder)
        fprintf(stderr, "Unknown ReadFilter %s\n", filterClass);
    else
        filter = builder->create(option, value);
    if (!filter) throw InvalidArgument(algo + ": invalid " + option + " " + value);
    return filter;
}

}  // namespace

void ReadWriterOptions::bind(AlgoOptionTable& table) {
    table.bind("bam_compression", bamCompression, Range{0, 9});
    table.bind("output_format", outputFormat);
    table.bind("cram_write_options", cramWriteOptions, '\0');
}

ReadWriterAlgo::ReadWriterAlgo(const DriverContext* context, const char* name) : Algo(context, name) {}

// Takes ready options instead of parsing a segment, so it adds no output filters. commandLine_ is
// not set here either; setCommandLine() has to run before init() for prepareHeader() to record it.
ReadWriterAlgo::ReadWriterAlgo(const DriverContext* context, const std::string& name, const std::string& output,
                               const ReadWriterOptions& options)
    : Algo(context, name.c_str()) {
    setOutputOptions(options);
    output_ = output;
    requireReads();
    addSupportedMode(MODE_SHARDED_TRAVERSAL);
}

ReadWriterAlgo::ReadWriterAlgo(const DriverContext* context, int argc, char** argv)
    : Algo(context, argc > 0 ? argv[0] : "ReadWriter") {
    // Recorded before parsing, because getopt_long may reorder argv and makeProgramCommandLine()
    // relies on the output being the last argument.
    setCommandLine(argc, argv);
    AlgoOptionTable table;
    table.addTable(READ_WRITER_OPTIONS);
    ReadWriterOptions options;
    options.bind(table);
    // In help mode the object is left without output or options; outputFiles() then returns an
    // empty list.
    if (showHelp(table, "Usage for " + name() + ":\n  driver -i input.bam [driver_options] \\\n         --algo " +
                            name() + " [algo_options] output.bam\n\n"))
        return;
    // The output filters, one per option in command-line order: the order
    // across the two filter options is kept, so they stay in the handler.
    parseOptions(table, argc, argv, [&](const std::string& option, const char* value) {
        const bool flags = option == "output_flag_filter";
        outputFilters_.push_back(
            makeOutputFilter(name(), option.c_str(), flags ? "ReadFlagFilter" : "MapQualFilter", value));
    });
    setOutputOptions(options);
    // optind is where parsing stopped, so this must follow parseOptions().
    output_ = singleOutput(argc, argv, optind);
    requireReads();
    addSupportedMode(MODE_SHARDED_TRAVERSAL);
}

ReadWriterAlgo::~ReadWriterAlgo() = default;

// Builds the program line's text so that it does not depend on which shards a run was given. Each
// --shard and its value are cut out, and the last argument, the output, is replaced by a fixed
// name. For example, "driver -r ref.fa --shard 1:1-100 -i a.bam" becomes "driver -r ref.fa -i
// a.bam", followed by the algo segment. Without --shard both parts are kept as given.
std::string ReadWriterAlgo::makeProgramCommandLine(const std::string& driverCommandLine, int argc, char** argv) {
    static const std::string SHARD = "--shard";
    std::string text;
    bool sharded = false;
    size_t copied = 0;
    for (size_t at = driverCommandLine.find(SHARD); at != std::string::npos;
         at = driverCommandLine.find(SHARD, copied)) {
        sharded = true;
        text.append(driverCommandLine, copied, at - copied);
        // Skips the blanks after the option, its value and the blanks behind that, so the text
        // before and after the cut stays separated by the one blank already copied. With
        // --shard=VALUE the first skip finds no blank and the second takes the rest of the word.
        size_t p = at + SHARD.size();
        while (p < driverCommandLine.size() && isBlank(driverCommandLine[p])) ++p;
        while (p < driverCommandLine.size() && !isBlank(driverCommandLine[p])) ++p;
        while (p < driverCommandLine.size() && isBlank(driverCommandLine[p])) ++p;
        copied = p;
    }
    text.append(driverCommandLine, copied, std::string::npos);
    // A --shard at the very end leaves the blank before it.
    if (sharded && copied >= driverCommandLine.size())
        while (!text.empty() && isBlank(text.back())) text.pop_back();
    text += " --algo";
    // Stops one short of the end, since the last argument is the output and is added separately
    // below.
    for (int i = 0; i + 1 < argc; ++i) {
        text += ' ';
        text += argv[i];
    }
    text += ' ';
    if (sharded)
        text += SHARDED_OUTPUT_NAME;
    else if (argc > 0)
        text += argv[argc - 1];
    return redactUrls(text);
}

void ReadWriterAlgo::setCommandLine(int argc, char** argv) {
    commandLine_ = makeProgramCommandLine(context()->commandLine, argc, argv);
}

void ReadWriterAlgo::prepareHeader(SamHeaderLines& lines) {
    addProgramLine(lines, "brevanto-" + name(), commandLine_, "");
}

// Only whether apply() gives null matters here: the read passed in is what gets returned, so these
// filters choose reads and do not substitute them. The first rejection ends the loop.
Read* ReadWriterAlgo::filterOutput(Read* read) {
    for (const auto& filter : outputFilters_) {
        if (!filter->apply(read)) return nullptr;
    }
    return read;
}

void ReadWriterAlgo::init() {
    Algo::init();
    if (output_ == "-") throw InvalidArgument(name() + ": Don't support using \"-\" as output file name");
    ReadCache* cache = context()->readCache;
    if (!cache) throw InvalidArgument(name() + ": missing bam input");
    if (!outputFilters_.empty()) {
        // init() stands before "&& ok", so every filter is initialised even after one has failed,
        // and the exception comes after the loop.
        bool ok = true;
        for (auto& filter : outputFilters_)
            ok = filter->init(cache->header, context()->reference, context()->pool) && ok;
        if (!ok) throw RuntimeError(name() + ": failed to initialize read filters");
    }
    {
        SamHeaderLines lines;
        lines.header = cache->header;
        prepareHeader(lines);
        outputHeader_ = makeSamHeaderText(lines);
    }
    // Replaces the option's text with plain "bam" or "cram", the value createEngine() later gives
    // to each part's writer, so that the parts and the output agree on the format.
    outputFormat_ = resolveOutputFormat();
    parallelWriter_ = ParallelReadWriter::create(output_, context()->reference, writerOptions_, outputFormat_);
    parallelWriter_->open(outputHeader_.get());
}

void ReadWriterAlgo::setOutputOptions(const ReadWriterOptions& options) {
    outputFormat_ = options.outputFormat;
    for (const std::string& text : options.cramWriteOptions) splitKeyValues(text.c_str(), ",", "=", writerOptions_);
    // Assigned after the CRAM options, so an explicit compression level wins over the same key
    // given there. A negative value means the option was not given.
    if (options.bamCompression >= 0) writerOptions_["bam_compression"] = std::to_string(options.bamCompression);
}

std::string ReadWriterAlgo::resolveOutputFormat() const {
    if (outputFormat_.empty()) {
        // The size test keeps size() - 5 from wrapping around on short names. The suffix is
        // matched by case, so out.cram gives "cram" and out.CRAM gives "bam", whereas an explicit
        // format is accepted in either case.
        const bool cram = output_.size() >= 5 && output_.compare(output_.size() - 5, 5, ".cram") == 0;
        return cram ? "cram" : "bam";
    }
    if (strcasecmp(outputFormat_.c_str(), "bam") == 0) return "bam";
    if (strcasecmp(outputFormat_.c_str(), "cram") == 0) return "cram";
    throw InvalidArgument(name() + ": Invalid output_format " + outputFormat_);
}

// Works before init() as well, because it resolves the format itself. With an invalid format the
// main output is still listed, just without its index files.
std::vector<AlgoOutputFile> ReadWriterAlgo::outputFiles() const {
    if (output_.empty()) return {};
    std::vector<AlgoOutputFile> files{{output_, ""}};
    try {
        for (std::string& index : outputIndexPaths(output_, writerOptions_, resolveOutputFormat()))
            files.push_back({std::move(index), output_});
    } catch (const InvalidArgument&) {
        // Reported by init, which refuses the run.
    }
    return files;
}

// Resetting the writer makes a second call do nothing more. The header goes last because open()
// was given a plain pointer to it.
void ReadWriterAlgo::finish() {
    if (parallelWriter_) {
        parallelWriter_->close();
        parallelWriter_.reset();
    }
    outputHeader_.reset();
}

// Moves the result from one owner type to another. The cast gives null both for a missing result
// and for one of a different type, and the parallel writer is then told with a null part.
void ReadWriterAlgo::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
    auto* own = dynamic_cast<ReadWriterAlgo::Result*>(result.get());
    if (!own) {
        parallelWriter_->merge(nullptr);
        return;
    }
    // Ownership is given up only after the cast has succeeded; the new unique_ptr on the next line
    // takes it over, so the result is deleted once.
    result.release();
    parallelWriter_->merge(std::unique_ptr<ParallelReadWriter::Result>(own));
}

// The part's writer gets the worker's own reference, not the shared one, and stays unopened until
// begin().
std::unique_ptr<Algo::Engine> ReadWriterAlgo::createEngine(const DriverContext* context) {
    return std::make_unique<Engine>(context, this,
                                    ReadWriter::create(output_, context->reference, writerOptions_, outputFormat_));
}

ReadWriterAlgo::Engine::Engine(const DriverContext* context, ReadWriterAlgo* algo, std::unique_ptr<ReadWriter> writer)
    : Algo::Engine(context, algo), writer_(std::move(writer)), owner_(algo) {}

ReadWriterAlgo::Engine::~Engine() = default;

void ReadWriterAlgo::Engine::begin() {
    Algo::Engine::begin();
    // The part merged first needs no copy when it is written into the
    // output right after the header.
    std::unique_ptr<IOHandle> channel;
    // A null channel, whether nothing was claimed or the claim gave nothing, sends the engine to
    // the temporary part. inPlace_ keeps the choice for closePart().
    if (context->shard.mergedFirst && owner_->parallelWriter_) channel = owner_->parallelWriter_->claimFirstPart();
    inPlace_ = channel != nullptr;
    if (inPlace_) {
        writer_->openPart(std::move(channel), owner_->output().c_str(), owner_->outputHeader(), 1);
    } else {
        // The part is created exclusively in the private run directory; the
        // writer opens it again by name.
        TempFile part = tempfileForEngine(*this, owner_->output(), 0);
        writer_->open(part.path().c_str(), owner_->outputHeader(), 0, 1);
    }
    if (context->pool) writer_->setAsync(context->pool);
}

int ReadWriterAlgo::Engine::write(const BamRecord& record) {
    return writer_->write(record);
}

// The caller supplies record so that one buffer can serve all the reads of a window that do need a
// copy.
void ReadWriterAlgo::Engine::writeRead(const Read& read, BamRecord& record) {
    // Most reads are written from their own data, without a copy.
    BamRecord view;
    // After a successful viewBam() the view's data belongs to the read. Release clears the pointer
    // on leaving the block, also when writeRecord() throws, and so before the view itself is
    // destroyed.
    if (read.viewBam(view)) {
        struct Release {
            BamRecord& view;
            ~Release() { view.data = nullptr; }
        } release{view};
        writeRecord(view);
        return;
    }
    read.toBam(record);
    writeRecord(record);
}

void ReadWriterAlgo::Engine::writeRecord(const BamRecord& record) {
    if (write(record) < 0)
        throw RuntimeError(errorMessage("%s: Failed to write to %s: %s\n", owner_->name().c_str(),
                                        writer_->path.c_str(), writer_->getError()));
}

uint32_t ReadWriterAlgo::Engine::writeBound(uint32_t windowStart) const {
    return readStartThreshold(context->shard, windowStart);
}

// Writes the window's reads that pass the flag mask, the output filters and the start threshold.
// With windows 0-1000 and 1000-2000 of one region, a read at 950-1050 is fetched for both; the
// second window's threshold is 1000, so only the first one writes it.
void ReadWriterAlgo::Engine::exec(uint32_t windowStart, uint32_t windowEnd) {
    start = windowEnd;
    // Reads that start before the window were written by an earlier window,
    // except at the first window of a region.
    const uint32_t threshold = writeBound(windowStart);
    ReadCache::ReadList reads;
    context->readCache->fetch(windowStart, windowEnd, owner_->readFlagMask(), reads);
    BamRecord record;
    for (Read* read : reads) {
        // The filters run before the threshold test, so a read that spans two windows passes
        // through them in both.
        if (!owner_->filterOutput(read) || read->start < threshold) continue;
        writeRead(*read, record);
    }
}

// No start threshold applies here: the reads are collected in a single call, not window by window,
// so none is met twice.
void ReadWriterAlgo::Engine::exec_no_coor() {
    ReadCache::ReadList reads;
    context->readCache->collectReads(owner_->readFlagMask(), reads);
    BamRecord record;
    for (Read* read : reads) {
        if (!owner_->filterOutput(read)) continue;
        writeRead(*read, record);
    }
}

std::unique_ptr<Algo::Result> ReadWriterAlgo::Engine::result() {
    auto result = std::make_unique<ReadWriterAlgo::Result>();
    closePart(*result);
    return result;
}

// Closing comes first because buffered data may fail to be written only then, and such a failure
// must stop the run before the part is merged. An in-place part reports an empty path, as its
// bytes are already in the output. The writer's data is moved out, so this can be done once per
// part.
void ReadWriterAlgo::Engine::closePart(ReadWriterAlgo::Result& result) {
    if (writer_->close() < 0)
        throw RuntimeError(errorMessage("%s: Failed to write to %s: %s\n", owner_->name().c_str(),
                                        writer_->path.c_str(), writer_->getError()));
    result.path = inPlace_ ? std::string() : writer_->outputPath;
    result.inPlace = inPlace_;
    result.data = std::move(writer_->data);
}
