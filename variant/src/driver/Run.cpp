#include "driver/Run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include "algo/Algo.h"
#include "algo/AlgoRegistry.h"
#include "algo/TempFile.h"
#include "base/CrashHandler.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/RunExit.h"
#include "base/Timer.h"
#include "driver/DriverExit.h"
#include "driver/OutputConflicts.h"
#include "driver/ReadCacheSource.h"
#include "driver/RunInput.h"
#include "driver/Traversal.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/bam/ReadHeaderModifier.h"
#include "readdata/bam/SamHeaderText.h"
#include "readdata/cram/CramRef.h"
#include "readdata/io/OutputFileGuard.h"
#include "readdata/read/ReadCache.h"
#include "readdata/read/ReadFilter.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reference/GenomeRegion.h"
#include "readdata/reference/IntervalList.h"

namespace {

// Set while the pool threads should keep helping; cleared after finish.
std::atomic<bool> runActive{false};

// How long an idle pool thread waits for a task before it looks at
// runActive again; also the longest the end of a run waits for idle threads,
// so it is kept short (at 10 ms a one-second run lost about 1 % there).
constexpr int32_t POOL_HELP_TIMEOUT_MS = 2;

void poolThreadMain(thread_coop* pool) {
    try {
        while (runActive.load(std::memory_order_acquire)) pool->help(POOL_HELP_TIMEOUT_MS);
    } catch (const std::exception& e) {
        abortRun(e);
    }
}

void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof buffer) {
        out.append(buffer, n);
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_start(args, format);
    vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    out.append(big.data(), n);
}

// 0 when a local output `path` can be created (its folder exists and takes
// new files) or, for an existing file that is not a regular file (written in
// place), written; else the errno that says why not.
int outputCreationError(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return ::access(path.c_str(), W_OK) == 0 ? 0 : errno;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (::stat(folder.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    return ::access(folder.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

}  // namespace

Run::RunDirectory::~RunDirectory() {
    if (path.empty()) return;
    (void)removeRunDirectory(path);
    setRunDirectoryToRemove("");
}

void Run::PoolThreads::start(thread_coop& pool, int count) {
    pool_ = &pool;
    runActive.store(true, std::memory_order_release);
    setPoolThreadsRunning(true);
    for (int t = 0; t < count; ++t) pool.spawn([&pool] { poolThreadMain(&pool); });
}

Run::PoolThreads::~PoolThreads() {
    if (!pool_) return;
    runActive.store(false, std::memory_order_release);
    pool_->join();
    setPoolThreadsRunning(false);
}

Run::Run(CommandLine commandLine)
    : options_(std::move(commandLine.options)),
      segments_(std::move(commandLine.segments)),
      fullCommandLine_(std::move(commandLine.fullCommandLine)),
      intervalTextContigs_(std::move(commandLine.intervalTextContigs)),
      inputFiles_(std::move(commandLine.inputFiles)),
      pool_(&NamedTimer::get("idle")),
      intervals_(std::move(commandLine.intervals)),
      modifiers_(std::move(commandLine.modifiers)),
      readFilters_(std::move(commandLine.readFilters)) {}

Run::~Run() = default;

std::string Run::execute() {
    DriverOptions& o = options_;
    fprintf(stderr, "cmdline: %s\n", fullCommandLine_.c_str());
    std::string header;
    appendf(header, "sw version: %s\n", PROGRAM_LINE_VERSION);
    if (const char* report = CpuReport()) header += report;
    appendf(header, "threads: %d max %u\n", o.threadCount, std::thread::hardware_concurrency());
    if (const char* tag = getenv("BREVANTO_JOB_TAG")) appendf(header, "job tag: %s\n", tag);

    context_.mode = o.mode;
    context_.pool = &pool_;
    context_.runDir = o.runDir;
    context_.commandLine = o.commandLine;
    // No output of the run reaches its final name before every algo has
    // finished: a failure anywhere leaves none of them. Part files in the
    // run directory are read back during the run: they move at once.
    holdOutputMoves(o.runDir);
    openInputs();

    // The run directory is private and made before any algo can make a file.
    try {
        createRunDirectory(o.runDir);
        setRunDirectoryToRemove(o.runDir);
    } catch (const std::exception& e) {
        fputs(e.what(), stderr);
        quitRun(1);
    }
    runDirectory_.path = o.runDir;
    context_.intervals = intervals_.get();
    o.intervals = intervals_.get();
    buildAlgos(header);
    refuseOutputsOverInputs();
    refuseUncreatableOutputs();

    fputs(header.c_str(), stderr);
    try {
        poolThreads_.start(pool_, o.threadCount);
    } catch (const std::system_error& e) {
        // The system will not start that many threads (process or memory
        // limits): refused as a count out of range is, with the system's word.
        claimExit();
        fprintf(stderr, "Invalid thread count %d: the system refused to start that many threads (%s)\n", o.threadCount,
                e.code().message().c_str());
        quitRun(1);
    }
    installReadFilters();

    std::vector<Algo*> algos;
    for (auto& algo : algos_) algos.push_back(algo.get());
    for (Algo* algo : algos) {
        try {
            algo->init();
        } catch (const OpenFailure& e) {
            // A file that cannot be opened is an opening fault wherever the
            // algo opens it.
            claimExit();
            printFailure(e.what());
            quitRun(1);
        } catch (const std::exception& e) {
            abortRun(e, "in init of " + algo->name());
        }
    }
    std::string summary;
    if (o.mode == MODE_TRAVERSAL || o.mode == MODE_SHARDED_TRAVERSAL) summary = traverse(algos);
    finishReadFilters();
    for (Algo* algo : algos) {
        try {
            algo->finish();
        } catch (const ExitRequest& request) {
            // The algo's outputs are complete; the first request sets the status.
            if (exitStatus_ == 0) exitStatus_ = request.status();
        } catch (const std::exception& e) {
            abortRun(e, "in finish of " + algo->name());
        }
    }
    try {
        releaseHeldOutputs();
    } catch (const std::exception& e) {
        abortRun(e, "while moving the outputs into place");
    }
    return summary;
}

// The reference, the inputs in command-line order, the read cache over them
// and, in the traversal modes, the contig list; exits 1 on any failure.
void Run::openInputs() {
    DriverOptions& o = options_;
    try {
        if (!o.reference.empty()) {
            reference_.reset(new FAHandle(o.reference));
            o.fa = reference_.get();
            context_.reference = o.fa;
        }
        for (const std::string& path : o.inputs) {
            std::unique_ptr<BAMHandle> handle = openRunInput(path, o.fa, pool_, o.threadCount);
            if (!handle->setOptions(o.cramReadOptions)) {
                fprintf(stderr, "Invalid --cram_read_options for %s\n", path.c_str());
                quitRun(1);
            }
            if (!handle->isBAM()) o.countReads = false;
            o.handles.push_back(handle.get());
            inputs_.push_back(std::move(handle));
        }
        if (!inputs_.empty()) {
            readCache_ = std::make_unique<ReadCache>(o.handles, std::move(modifiers_));
            modifiers_.clear();
            o.readCache = readCache_.get();
            context_.readCache = o.readCache;
        }
        if (o.mode != MODE_NON_TRAVERSAL) buildContigList();
    } catch (const std::exception& e) {
        printFailure(e.what());
        quitRun(1);
    }
}

// The contig list of the traversal modes, with "NO_COOR" appended; exits 1
// on a contig order or interval contig mismatch.
void Run::buildContigList() {
    if (reference_) {
        reference_->getContigs(contigList_, contigIndexByName_);
        if (readCache_ && readCache_->header->checkContigOrder(contigList_) < 0) quitRun(1);
    } else {
        const BAMHeader& header = *readCache_->header;
        for (const Contig& contig : header.contigs) {
            contigIndexByName_.emplace(contig.name, static_cast<int32_t>(contigList_.size()));
            contigList_.push_back(contig);
        }
    }
    for (const Contig& contig : contigList_) {
        GenomeRegion region;
        region.contig = contig.name;
        region.start = 0;
        region.end = static_cast<uint32_t>(contig.length);
        tids_.emplace(contig.name, static_cast<int>(contigs_.size()));
        contigs_.push_back(region);
    }
    GenomeRegion noCoor;
    noCoor.contig = NO_COOR_CONTIG;
    noCoor.start = 0;
    noCoor.end = 0;
    tids_.emplace(NO_COOR_CONTIG, static_cast<int>(contigs_.size()));
    contigs_.push_back(noCoor);

    if (!intervals_) return;
    const int check = intervals_->checkContigs(contigList_);
    if (reference_) {
        if (check != 1) {
            fprintf(stderr, "The contigs in the interval list don't match the reference");
            quitRun(1);
        }
    } else if (check < 0) {
        fprintf(stderr, "The contigs in the interval list don't match the bam headers");
        quitRun(1);
    }
    // Interval text naming a contig nobody has is a typo or a missing file,
    // not an empty run.
    for (const auto& [contig, value] : intervalTextContigs_) {
        if (!contigIndexByName_.count(contig)) {
            fputs(errorMessage("Interval %s names contig %s, which is in no input and not in the reference\n",
                               value.c_str(), contig.c_str()),
                  stderr);
            quitRun(1);
        }
    }
}

// Every algo in command-line order, named on the header's "algo:" line;
// exits 1 when one cannot be built.
void Run::buildAlgos(std::string& header) {
    header += "algo:";
    for (const AlgoSegment& segment : segments_) {
        if (segment.argc < 1) {
            fprintf(stderr, "Missing algo name\n");
            quitRun(1);
        }
        optind = 1;
        std::unique_ptr<Algo> algo;
        try {
            algo = AlgoRegistry::create(&context_, segment.argc, segment.argv);
        } catch (const std::exception& e) {
            printFailure(failureText(e, std::string("while building ") + segment.argv[0]).c_str());
            quitRun(1);
        }
        if (!algo) quitRun(1);
        // A traversal the algo has no way to run is a command-line fault,
        // found before anything is opened for writing. (Some algos take the
        // non-traversal mode only in init, which checks it.)
        const std::string refusal = algo->modeRefusal();
        if (!refusal.empty() && context_.mode != MODE_NON_TRAVERSAL) {
            printFailure(refusal.c_str());
            quitRun(1);
        }
        header += ' ';
        header += segment.argv[0];
        algos_.push_back(std::move(algo));
    }
    header += '\n';
}

// Exits 1 when an output of an algo or read filter would write over a file
// the run reads (as the driver's options, the read filters and the algos
// registered them, with the index files beside them) or over another
// output; nothing is open for writing yet.
void Run::refuseOutputsOverInputs() const {
    std::vector<RunFile> inputs = inputFiles_;
    std::vector<RunFile> outputs;
    for (const auto& filter : readFilters_) {
        inputs.insert(inputs.end(), filter->inputFiles().begin(), filter->inputFiles().end());
        for (const std::string& path : filter->outputFiles())
            outputs.push_back({path, "output " + path + " of " + filter->name()});
    }
    for (const auto& algo : algos_) {
        inputs.insert(inputs.end(), algo->inputFiles().begin(), algo->inputFiles().end());
        for (const AlgoOutputFile& file : algo->outputFiles()) {
            const std::string of = " of " + algo->name();
            outputs.push_back({file.path, file.indexOf.empty()
                                              ? "output " + file.path + of
                                              : "index " + file.path + " of output " + file.indexOf + of});
        }
    }
    const std::string conflict = findOutputConflict(withCompanions(inputs), outputs);
    if (conflict.empty()) return;
    fputs(conflict.c_str(), stderr);
    quitRun(1);
}

// Exits 1 when an algo's output cannot be created where its name says (its
// folder is missing, not a folder or not writable; an existing file that is
// not a regular file, written in place, is not writable), before init: the
// same opening fault for every algo, whether it creates the file in its
// constructor, in init or only in finish.
void Run::refuseUncreatableOutputs() const {
    for (const auto& algo : algos_) {
        for (const AlgoOutputFile& file : algo->outputFiles()) {
            if (!file.indexOf.empty() || file.path.empty() || file.path == "-" ||
                file.path.find("://") != std::string::npos)
                continue;
            const int error = outputCreationError(file.path);
            if (error == 0) continue;
            fprintf(stderr, "%s: cannot open file %s, %s\n", algo->name().c_str(), file.path.c_str(), strerror(error));
            quitRun(1);
        }
    }
}

// The read filters, initialised on the running pool, into the read cache.
void Run::installReadFilters() {
    if (!readCache_ || readFilters_.empty()) return;
    bool ok = true;
    for (auto& filter : readFilters_) ok = filter->init(readCache_->header, options_.fa, &pool_) && ok;
    if (!ok) {
        fprintf(stderr, "Failed to initialize some read filters\n");
        quitRun(1);
    }
    readCache_->setReadFilters(readFilters_);
    readFilters_.clear();
}

// The read filters' reports, once the workers' clones are gone; exits 1
// when one fails.
void Run::finishReadFilters() {
    if (!readCache_) return;
    bool ok = true;
    for (const auto& filter : readCache_->readFilters()) ok = filter->finish() && ok;
    if (!ok) quitRun(1);
}

// The traversal regions and the sharded traversal over them; returns the
// summary's "contig: " line.
std::string Run::traverse(const std::vector<Algo*>& algos) {
    DriverOptions& o = options_;
    bool allIgnore = true;
    for (Algo* algo : algos) allIgnore = algo->ignoreNoCoor() && allIgnore;
    if (allIgnore) o.skipNoCoor = true;
    std::vector<GenomeRegion> baseRegions;
    buildBaseRegions(contigs_, intervals_.get(), baseRegions);
    std::vector<TraverseRegion> regions;
    uint64_t totalBases = 0;
    if (!buildTraverseRegions(contigs_, baseRegions, o.shardRegions, regions, totalBases)) quitRun(1);
    std::string summary;
    appendf(summary, "contig: %zu intervals %llu bases\n", regions.size(), static_cast<unsigned long long>(totalBases));
    std::unique_ptr<ReadCacheSource> source;
    if (readCache_) source = std::make_unique<ReadCacheSource>(readCache_.get());
    try {
        runTraversal(regions, o, contigs_, tids_, algos, pool_, source.get());
    } catch (const std::exception& e) {
        abortRun(e, "in the traversal");
    }
    return summary;
}
