// The contract between the driver and every algo.
//
// Who calls what, on which thread, who owns what:
// - The driver owns the algos. The registry builds one per --algo segment on
//   the main thread; the constructor parses the segment's options (help mode:
//   prints the usage, adds MODE_HELP to its modes and returns). init() and
//   finish() run once per algo, in command-line order, on the main thread,
//   while no worker or merge thread exists.
// - Traversal modes: each worker thread gets its own Engine from
//   createEngine(worker context) and gives it back through destroyEngine()
//   at the end of its walk; an engine is only ever used by that one thread.
//   Per shard: begin(), exec() per window (exec_no_coor() per batch of
//   unmapped reads on the "NO_COOR" shard, only for algos whose
//   ignoreNoCoor() is false), then result(), whose Result the driver owns
//   until it hands it to merge().
// - merge() runs on the merge thread, strictly in genomic shard order, algos
//   in command-line order, never with a null result, while workers still
//   run. It takes the result over and deletes it (or hands it on to an object
//   that does).
// - The Algo object is shared by the main, merge and worker threads: what an
//   engine reads from its algo after init() is read-only during the traversal
//   or guarded by the algo's own lock. Result::memoryUsage() is called on the
//   worker and on the merge thread, so it reads only the result itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "algo/AlgoOption.h"
#include "algo/DriverContext.h"
#include "base/RunFile.h"

// "traversal", "sharded traversal" or "non-traversal" for modes 0 to 2, null
// for any other mode.
const char* runModeName(int mode);

// The farthest an engine may be told to read beyond its window, in bases
// (--readahead, --readbehind and the like): every read within reach is
// held in memory, 10 Mb of 100x coverage a few GB.
constexpr int32_t MAX_READ_REACH = 10000000;

// One file an algo will write: its path as the algo opens it and, for an
// index file, the output it indexes (empty for an output itself).
struct AlgoOutputFile {
    std::string path;
    std::string indexOf;
};

class Algo {
public:
    class Engine;
    class Result;

    // `context` is main's context, kept (not owned) for the whole run; `name`
    // is argv[0] of the algo's segment. The supported modes start as
    // traversal only.
    Algo(const DriverContext* context, const char* name);
    virtual ~Algo();
    Algo(const Algo&) = delete;
    Algo& operator=(const Algo&) = delete;

    // Checks that the algo supports the context's mode; throws RuntimeError
    // with the text of modeRefusal(). Overrides call it first, then open
    // their outputs.
    virtual void init();
    // Empty when the algo supports the context's mode, else why not: "Algo
    // %s does not support %s mode" or "Algo %s unknown mode %d". For the
    // traversal modes final once the constructor returns (the driver asks
    // before any output opens); the non-traversal mode may be added in init.
    virtual std::string modeRefusal() const;
    // Closes the outputs; the base does nothing.
    virtual void finish();
    // Consumes one shard's result (never null); merge thread.
    virtual void merge(const Shard& shard, std::unique_ptr<Result> result) = 0;
    // A new engine for the worker whose context is `context` (kept by the
    // engine); worker thread.
    virtual std::unique_ptr<Engine> createEngine(const DriverContext* context) = 0;
    // Takes the worker's engine back; the base deletes it. Worker thread.
    virtual void destroyEngine(std::unique_ptr<Engine> engine);
    // True (the base) when the algo does not want the unmapped reads.
    virtual bool ignoreNoCoor();
    // The files init and finish will create or overwrite (outputs and the
    // index files they get), known once the constructor has parsed the
    // options, so the driver can refuse one that names an input before
    // anything is opened. The base: none. Main thread, before init.
    virtual std::vector<AlgoOutputFile> outputFiles() const;
    // The files the algo reads, known once the constructor has parsed the
    // options: the values of rows bound with input() (parseOptions takes
    // them) and every path given to readsFile, each "input <path> of
    // <name>". The driver refuses any output of the run that is one of them
    // or an index or dictionary beside one. Main thread, before init.
    const std::vector<RunFile>& inputFiles() const { return inputFiles_; }

    const DriverContext* context() const { return context_; }
    const std::string& name() const { return name_; }
    uint32_t supportedModes() const { return supportedModes_; }
    // The options the constructor bound (showHelp and parseOptions take them
    // from its table), in the order bound: what each accepts, for help and
    // for tests that walk every algo's options.
    const std::vector<OptionSpec>& boundOptions() const { return boundOptions_; }

protected:
    // Adds mode `mode` (0 to 31) to the supported modes.
    void addSupportedMode(int mode) { supportedModes_ |= 1u << (mode & 31); }
    void setSupportedModes(uint32_t mask) { supportedModes_ = mask; }
    // In help mode (driver --help algo NAME): adds the help mode, prints
    // `usage` and then the option list of `table` to standard error, and
    // returns true (the constructor returns at once). False otherwise.
    bool showHelp(const AlgoOptionTable& table, const std::string& usage);
    // The same for a usage text of the algo's own making: `print` writes it.
    bool showHelp(const AlgoOptionTable& table, const std::function<void()>& print);
    // Checks the contigs of the VCF at `path` against the context's
    // reference (`checkVcfContigs`); throws InvalidArgument "<name>: Contigs
    // in vcf <path> are not compatible with reference" when they differ.
    void checkVcfOption(const std::string& path, bool strict) const;
    // Throws InvalidArgument "<name>: <path> is a gVCF; --<option> takes a
    // VCF of variant calls" when the header of the VCF at `path` is a
    // gVCF's (a GVCFBlock band line or the <NON_REF> ALT line): its records
    // are reference blocks, not calls. Opening faults are VCFCache's; as
    // checkVcfOption, nothing is checked without a reference.
    void refuseGvcf(const std::string& path, const std::string& option) const;
    // With a reference: throws InvalidArgument "<name>: Contigs in vcf
    // <path> are not compatible with reference: none of its contigs is in
    // the reference" when the VCF has records and none on a reference
    // contig, the VCF of another reference whose lenient contig check only
    // warns. Opening faults are VCFCache's.
    void refuseVcfOfOtherReference(const std::string& path) const;
    // The option loop of every algo: parses argv to the end of the options
    // (table.parseAll with the algo's name): bound rows set their fields,
    // a refused value throws InvalidArgument with its text, an unknown
    // option or a missing value throws InvalidArgument "<name>: " and the
    // table's unknownOptionText, any other row goes to `onOther` (option
    // name, value or null). Cross-option checks come after it. optind is
    // then the first non-option argument.
    void parseOptions(AlgoOptionTable& table, int argc, char** argv, const OptionHandler& onOther = {});
    // Registers `path` as a file the algo reads (inputFiles), for what no
    // row bound with input() names: values taken in the option handler,
    // positional inputs, paths read from a list or a model file.
    void readsFile(const std::string& path);
    // The one output path left after the options (argv[optind]); throws
    // InvalidArgument "<name>: missing output file" when none is left and,
    // unless `allowMore`, "<name>: extra argument after output" when more are.
    std::string singleOutput(int argc, char* argv[], int optind, bool allowMore = false) const;
    // Throws InvalidArgument "<name>: Missing reference and bam input",
    // "<name>: Missing reference" or "<name>: Missing bam input" when the
    // context lacks them.
    void requireReferenceAndReads() const;
    // Throws InvalidArgument "<name>: Missing bam input" without reads.
    void requireReads() const;

private:
    const DriverContext* context_;
    std::string name_;
    uint32_t supportedModes_ = 1u << MODE_TRAVERSAL;
    std::vector<OptionSpec> boundOptions_;
    std::vector<RunFile> inputFiles_;
};

// The per-worker part of an algo.
class Algo::Engine {
public:
    // Keeps both pointers (not owned); the needed read range starts empty.
    Engine(const DriverContext* context, Algo* algo) : context(context), algo(algo) {}
    virtual ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Start of a shard: the base sets the needed read range to the shard's.
    // Overrides that need reads around the shard widen it after the base.
    virtual void begin();
    // Processes the window [start, end) of the current shard. An engine that
    // no longer needs reads before some position moves `start` forward.
    virtual void exec(uint32_t start, uint32_t end) = 0;
    // Processes the batch of unmapped reads loaded into the worker's read
    // source; only called when the algo's ignoreNoCoor() is false.
    virtual void exec_no_coor();
    // The result of the shard just finished; ownership passes to the caller.
    // May be null (nothing to merge for this shard).
    virtual std::unique_ptr<Result> result() = 0;

    const DriverContext* const context;  // the worker's context
    Algo* const algo;                    // the algo that made the engine
    uint32_t start = 0;                  // needed read range on the current contig
    uint32_t end = 0;
};

// One shard's output on its way from a worker to the merge thread.
class Algo::Result {
public:
    Result() = default;
    virtual ~Result();
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;

    // Bytes held while waiting for the merge (back-pressure); the base says
    // 1024. Called on the worker and the merge thread.
    virtual int64_t memoryUsage() const;
};
