// Entry point of the driver: options, run mode, inputs, algos, the traversal
// and the end of the run.
//
// Phases, in this order: parse the driver options (everything before the
// first "--algo"), resolve the run mode, open the reference and the inputs
// into one ReadCache, build the contig list, build every algo from its
// "--algo" segment, start the pool threads, install the read filters, init
// the algos, traverse (traversal modes), finish the algos, release, print the
// resource summary.
#include <getopt.h>
#include <malloc.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "algo/Algo.h"
#include "algo/AlgoOption.h"
#include "algo/AlgoRegistry.h"
#include "algo/DriverContext.h"
#include "algo/TempFile.h"
#include "base/CrashHandler.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/RunExit.h"
#include "base/StopSignals.h"
#include "base/StringUtils.h"
#include "base/ThreadCoop.h"
#include "base/Timer.h"
#include "base/UnfinishedOutputs.h"
#include "base/UrlRedaction.h"
#include "driver/HelpTopic.h"
#include "driver/OutputConflicts.h"
#include "driver/ReadCacheSource.h"
#include "driver/RunInput.h"
#include "driver/Sharder.h"
#include "driver/Traversal.h"
#include "driver/TraverseRegion.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/reference/Contig.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reference/GenomeRegion.h"
#include "readdata/reference/IntervalList.h"
#include "readdata/read/ReadCache.h"
#include "readdata/read/ReadFilter.h"
#include "readdata/bam/ReadGroupModifier.h"
#include "readdata/bam/SamHeaderText.h"
#include "readdata/cram/CramRef.h"

namespace {

// The driver's option table; rows without help are accepted but not listed.
const AlgoOption DRIVER_OPTIONS[] = {
    {"reference", required_argument, 'r', "Reference file (FASTA)"},
    {"input", required_argument, 'i', "Read sequence input file (BAM/CRAM)"},
    {"qual_cal", required_argument, 'q', "Base quality calibration table"},
    {"thread_count", required_argument, 't', "Number of threads"},
    {"interval", required_argument, 0, "Interval string or file (BED/Picard)"},
    {"interval_padding", required_argument, 0, "Amount to pad all intervals"},
    {"skip_no_coor", no_argument, 0, "Skip unmapped reads"},
    {"passthru", no_argument, 0, nullptr},
    {"scheduler_capacity", required_argument, 0, nullptr},
    {"traverse_group_ref_len", required_argument, 0, nullptr},
    {"traverse_group_ref_gap", required_argument, 0, nullptr},
    {"inter_traverse_group_steal_policy", required_argument, 0, nullptr},
    {"intra_traverse_group_steal_policy", required_argument, 0, nullptr},
    {"scheduler_memory_capacity", required_argument, 0, nullptr},
    {"shard", required_argument, 0, nullptr},
    {"traverse_param", required_argument, 0, nullptr},
    {"temp_dir", required_argument, 0, "Directory for temporary files"},
    {"progress", required_argument, 0, nullptr},
    {"cram_read_options", required_argument, 0, "CRAM read options"},
    {"version", no_argument, 0, "Display version string"},
    {"help", no_argument, 'h', "Display help information"},
    {"query_error_format", no_argument, 0, nullptr},
    {"read_filter", required_argument, 0, "Read filter name and params"},
    {"replace_rg", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Set while the pool threads should keep helping; cleared after finish.
std::atomic<bool> runActive{false};

// How long an idle pool thread waits for a task before it looks at
// runActive again; also the longest the end of a run waits for idle threads.
constexpr int32_t POOL_HELP_TIMEOUT_MS = 10;

// Set once the pool threads run: they use process-wide objects (the timer
// table among them) until the pool is joined.
std::atomic<bool> poolThreadsStarted{false};

// Every early exit: outputs left unfinished and the run directory with its
// part files go, buffered output (scripts' too) is written out.
[[noreturn]] void quit(int status) {
    claimExit();
    // Static destructors would run under the pool threads' feet.
    if (poolThreadsStarted.load(std::memory_order_acquire)) exitAfterFailure(status);
    cleanUpAfterFailure();
    exit(status);
}

// The failure rule for option processing, init, finish and pool threads:
// the text, then the process ends at once with status 255.
[[noreturn]] void abortRun(const std::exception& e) {
    claimExit();
    printFailure(e.what());
    exitAfterFailure(255);
}

void printDriverUsage(const char* program, const AlgoOptionTable& table) {
    fprintf(stderr, "Usage: %s [options] --algo <algo_name> [algo_options]\n", program);
    table.printUsage(stderr, "\nOptions:\n");
    printHelpTopicList();
}

// A byte count with an optional K/M/G suffix (any case); false for any other
// text after the number, a missing number or a negative value.
bool parseMemoryCapacity(const char* text, int64_t& out) {
    char* end = nullptr;
    errno = 0;
    long long value = strtoll(text, &end, 10);
    if (end == text || errno == ERANGE || value < 0) return false;
    int shift = 0;
    switch (*end) {
        case '\0':
            break;
        case 'G':
        case 'g':
            shift = 30;
            ++end;
            break;
        case 'M':
        case 'm':
            shift = 20;
            ++end;
            break;
        case 'K':
        case 'k':
            shift = 10;
            ++end;
            break;
        default:
            return false;
    }
    if (*end != '\0') return false;
    if (shift && value > (INT64_MAX >> shift)) return false;
    out = static_cast<int64_t>(value) << shift;
    return true;
}

// Index of `text` among `names` without regard to case, -1 when absent.
int policyIndex(const char* text, std::initializer_list<const char*> names) {
    int index = 0;
    for (const char* name : names) {
        if (strcasecmp(text, name) == 0) return index;
        ++index;
    }
    return -1;
}

std::string joinWords(char** words, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i) text += ' ';
        text += words[i];
    }
    return text;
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

// One "--algo" segment: the words after "--algo" up to the next one.
struct Segment {
    int argc = 0;
    char** argv = nullptr;
};

// Everything the run holds, released in a fixed order at the end.
struct Run {
    AlgoOptionTable table;
    DriverOptions options;
    DriverContext context;
    std::vector<Segment> segments;
    std::string fullCommandLine;
    std::string tempDir;
    std::unique_ptr<IntervalList> intervals;
    // Contig names of --interval values read as interval text, with the value.
    std::vector<std::pair<std::string, std::string>> intervalTextContigs;
    std::vector<std::unique_ptr<ReadFilter>> readFilters;
    std::vector<std::unique_ptr<ReadHeaderModifier>> modifiers;
    int intervalPadding = 0;
    std::string lastReplaceRg;
    int lastReplaceRgIndex = -1;
    bool threadCountGiven = false;
    std::unique_ptr<FAHandle> reference;
    std::vector<std::unique_ptr<BAMHandle>> inputs;
    std::unique_ptr<ReadCache> readCache;
    std::vector<Contig> contigList;  // reference or merged-header order
    std::map<std::string, int32_t> contigIndexByName;
    std::vector<GenomeRegion> contigs;  // the contig list with "NO_COOR" last
    ContigIndexMap tids;
    std::vector<std::unique_ptr<Algo>> algos;
    std::string header;  // the run header, then the summary
};

// Step by step as the option table says; exits on a bad value.
void parseDriverOptions(Run& run, int argc, char** argv) {
    DriverOptions& o = run.options;
    const char* program = argv[0];
    for (;;) {
        int longIndex = -1;
        const int c = run.table.parse(argc, argv, &longIndex);
        if (c == -1) break;
        const char* name = nullptr;
        if (c == 0 && longIndex >= 0) {
            name = run.table.row(static_cast<size_t>(longIndex)).name;
        } else if (c != '?' && c != ':') {
            for (size_t r = 0; r < run.table.size() && !name; ++r) {
                if (run.table.row(r).letter == c) name = run.table.row(r).name;
            }
        }
        if (!name) {
            fprintf(stderr, "Unknown option\n");
            printDriverUsage(program, run.table);
            quit(1);
        }
        const std::string option = name;
        const char* value = optarg;
        if (option == "version") {
            puts(PROGRAM_LINE_VERSION);
            quit(0);
        } else if (option == "interval") {
            if (!run.intervals) run.intervals = std::make_unique<IntervalList>();
            if (IntervalList::namesFile(value)) {
                if (!run.intervals->loadFile(value)) quit(1);
            } else {
                if (!run.intervals->parseStrings(value)) quit(1);
                IntervalList probe;
                if (probe.parseStrings(value)) {
                    for (const Contig& contig : probe.contigs) run.intervalTextContigs.emplace_back(contig.name, value);
                }
            }
        } else if (option == "interval_padding") {
            run.intervalPadding = atoi(value);
        } else if (option == "passthru") {
            o.mode = MODE_NON_TRAVERSAL;
        } else if (option == "help") {
            o.mode = MODE_HELP;
        } else if (option == "skip_no_coor") {
            o.skipNoCoor = true;
        } else if (option == "scheduler_capacity") {
            o.schedulerCapacity = static_cast<uint32_t>(atoi(value));
        } else if (option == "traverse_group_ref_len") {
            o.groupRefLen = atoi(value);
        } else if (option == "traverse_group_ref_gap") {
            o.groupRefGap = atoi(value);
        } else if (option == "progress") {
            progressLevel = atoi(value);
        } else if (option == "intra_traverse_group_steal_policy") {
            o.intraPolicy = policyIndex(value, {"first", "last", "random"});
            if (o.intraPolicy < 0) {
                fprintf(stderr, "Invalid --intra_traverse_group_steal_policy %s, first/last/random expected\n", value);
                quit(1);
            }
        } else if (option == "inter_traverse_group_steal_policy") {
            o.interPolicy = policyIndex(value, {"least", "most", "random"});
            if (o.interPolicy < 0) {
                fprintf(stderr, "Invalid --inter_traverse_group_steal_policy %s, least/most/random expected\n", value);
                quit(1);
            }
        } else if (option == "scheduler_memory_capacity") {
            if (!parseMemoryCapacity(value, o.schedulerMemoryCapacity)) {
                fprintf(stderr, "Invalid %s %s\n", name, value);
                quit(1);
            }
        } else if (option == "shard") {
            // The regions point at the map's keys; the text is cut in place.
            std::string text = value;
            if (!parseGenomeRegionList(text.data(), o.shardRegions)) quit(1);
        } else if (option == "traverse_param") {
            if (!parseTraverseParam(value, o.shardSize, o.windowStep)) quit(1);
        } else if (option == "temp_dir") {
            run.tempDir = value;
        } else if (option == "cram_read_options") {
            splitKeyValues(value, ",", "=", o.cramReadOptions);
        } else if (option == "query_error_format") {
            queryErrorFormat(stderr);
            quit(0);
        } else if (option == "read_filter") {
            std::unique_ptr<ReadFilter> filter = ReadFilterRegistry::create(value);
            if (!filter) {
                fprintf(stderr, errorFormat("Invalid read filter string \"%s\"\n"), value);
                quit(1);
            }
            run.readFilters.push_back(std::move(filter));
        } else if (option == "qual_cal") {
            const std::string text = std::string("QualCalFilter,table=") + value;
            std::unique_ptr<ReadFilter> filter = ReadFilterRegistry::create(text.c_str());
            if (!filter) {
                fprintf(stderr, errorFormat("Invalid QualCal table \"%s\"\n"), value);
                quit(1);
            }
            run.readFilters.push_back(std::move(filter));
        } else if (option == "input") {
            o.inputs.emplace_back(value);
        } else if (option == "reference") {
            o.reference = value;
        } else if (option == "thread_count") {
            o.threadCount = atoi(value);
            if (o.threadCount <= 0) {
                fprintf(stderr, "Invalid thread count %s\n", value);
                quit(1);
            }
            run.threadCountGiven = true;
        } else if (option == "replace_rg") {
            // Applies to the next input on the command line.
            const int index = static_cast<int>(o.inputs.size());
            run.modifiers.push_back(std::make_unique<ReadGroupModifier>(value, index));
            run.lastReplaceRg = value;
            run.lastReplaceRgIndex = index;
        }
    }
}

// The contig list of the traversal modes, with "NO_COOR" appended; exits 1
// on a contig order or interval contig mismatch.
void buildContigList(Run& run) {
    if (run.reference) {
        run.reference->getContigs(run.contigList, run.contigIndexByName);
        if (run.readCache && run.readCache->header->checkContigOrder(run.contigList) < 0) quit(1);
    } else {
        const BAMHeader& header = *run.readCache->header;
        for (const Contig& contig : header.contigs) {
            run.contigIndexByName.emplace(contig.name, static_cast<int32_t>(run.contigList.size()));
            run.contigList.push_back(contig);
        }
    }
    for (const Contig& contig : run.contigList) {
        GenomeRegion region;
        region.contig = contig.name;
        region.start = 0;
        region.end = static_cast<uint32_t>(contig.length);
        run.tids.emplace(contig.name, static_cast<int>(run.contigs.size()));
        run.contigs.push_back(region);
    }
    GenomeRegion noCoor;
    noCoor.contig = NO_COOR_CONTIG;
    noCoor.start = 0;
    noCoor.end = 0;
    run.tids.emplace(NO_COOR_CONTIG, static_cast<int>(run.contigs.size()));
    run.contigs.push_back(noCoor);

    if (!run.intervals) return;
    const int check = run.intervals->checkContigs(run.contigList);
    if (run.reference) {
        if (check != 1) {
            fprintf(stderr, "The contigs in the interval list don't match the reference");
            quit(1);
        }
    } else if (check < 0) {
        fprintf(stderr, "The contigs in the interval list don't match the bam headers");
        quit(1);
    }
    // Interval text naming a contig nobody has is a typo or a missing file,
    // not an empty run.
    for (const auto& [contig, value] : run.intervalTextContigs) {
        if (!run.contigIndexByName.count(contig)) {
            fputs(errorMessage("Interval %s names contig %s, which is in no input and not in the reference\n",
                               value.c_str(), contig.c_str()),
                  stderr);
            quit(1);
        }
    }
}

// Exits 1 when an algo would write over an input, an input's index, the
// reference, its .fai or another output; nothing is open for writing yet.
void refuseOutputsOverInputs(const Run& run) {
    std::vector<RunFile> outputs;
    for (const auto& algo : run.algos) {
        for (const AlgoOutputFile& file : algo->outputFiles()) {
            const std::string of = " of " + algo->name();
            outputs.push_back({file.path, file.indexOf.empty()
                                              ? "output " + file.path + of
                                              : "index " + file.path + " of output " + file.indexOf + of});
        }
    }
    const std::string conflict = findOutputConflict(runInputFiles(run.options.inputs, run.options.reference), outputs);
    if (conflict.empty()) return;
    fputs(conflict.c_str(), stderr);
    quit(1);
}

void poolThreadMain(thread_coop* pool) {
    try {
        while (runActive.load(std::memory_order_acquire)) pool->help(POOL_HELP_TIMEOUT_MS);
    } catch (const std::exception& e) {
        abortRun(e);
    }
}

// Codec buffers of a container or block (tens to hundreds of KiB) are
// allocated and freed thousands of times per second on every worker. With the
// allocator's defaults they are mapped and unmapped, or the heap top is
// returned and taken back, so each cycle costs fresh page faults (a quarter
// of a CRAM to BAM run's time went there). Fixed limits keep them in the heaps.
void tuneAllocator() {
    (void)mallopt(M_MMAP_THRESHOLD, 32 << 20);
    (void)mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace

int main(int argc, char** argv) {
    // 1-2: handlers and the option table. The stop signals are set up before
    // any thread starts, so that every thread inherits their mask.
    installCrashHandlers();
    installStopSignals();
    platformInit();
    tuneAllocator();
    Run run;
    run.table.addTable(DRIVER_OPTIONS);

    // 3: the program name alone.
    if (argc < 2) {
        printDriverUsage(argv[0], run.table);
        quit(0);
    }

    // 4-5: command-line texts (before getopt permutes the words) and segments.
    int driverArgc = argc;
    for (int k = 1; k < argc; ++k) {
        if (strcmp(argv[k], "--algo") != 0) continue;
        if (driverArgc == argc) driverArgc = k;
        Segment segment;
        segment.argv = argv + k + 1;
        int next = k + 1;
        while (next < argc && strcmp(argv[next], "--algo") != 0) ++next;
        segment.argc = next - k - 1;
        run.segments.push_back(segment);
    }
    run.fullCommandLine = redactUrls(joinWords(argv, argc));
    run.options.commandLine = redactUrls(joinWords(argv, driverArgc));
    if (const char* tmp = getenv("BREVANTO_TMPDIR")) run.tempDir = tmp;

    // 6: driver options.
    try {
        parseDriverOptions(run, driverArgc, argv);
    } catch (const std::exception& e) {
        abortRun(e);
    }
    DriverOptions& o = run.options;

    // 7: words left among the driver arguments.
    if (optind < driverArgc) {
        if (o.mode == MODE_HELP) HelpTopicRegistry::run(driverArgc - optind, argv + optind);
        fprintf(stderr, "driver: extra argument \"%s\"\n", argv[optind]);
        quit(1);
    }

    // 8-10: the mode.
    if (o.mode < 0) {
        if (o.inputs.empty() && o.reference.empty())
            o.mode = MODE_NON_TRAVERSAL;
        else
            o.mode = o.shardRegions.empty() ? MODE_TRAVERSAL : MODE_SHARDED_TRAVERSAL;
    }
    for (const std::string& input : o.inputs) {
        if (input == "-") {
            fprintf(stderr, "driver: Don't support \"-\" as input file name\n");
            quit(1);
        }
    }
    if (!o.shardRegions.empty() && o.mode != MODE_SHARDED_TRAVERSAL) {
        fprintf(stderr, "Non-sharded mode with --shard options\n");
        quit(1);
    }

    // 11: a replace_rg that no input follows.
    if (run.lastReplaceRgIndex >= 0 && run.lastReplaceRgIndex >= static_cast<int>(o.inputs.size()))
        fprintf(stderr, errorFormat("Warning: No input BAM is after option --replace_rg %s\n"),
                run.lastReplaceRg.c_str());

    // 12-14: threads, intervals, run directory.
    if (!run.threadCountGiven) {
        const unsigned hardware = std::thread::hardware_concurrency();
        o.threadCount = o.mode == MODE_NON_TRAVERSAL ? 1 : static_cast<int>(hardware ? hardware : 1);
    }
    if (o.groupRefLen < 1) o.groupRefLen = 1;
    if (run.intervals) {
        run.intervals->pad(run.intervalPadding);
        run.intervals->merge();
    }
    o.runDir = runDirectoryPath(resolveTempDirectory(run.tempDir), getpid());

    // 15: help mode.
    if (o.mode == MODE_HELP) {
        if (run.segments.empty()) {
            printDriverUsage(argv[0], run.table);
            quit(0);
        }
        DriverContext help = DriverContext::helpContext();
        for (size_t s = 0; s < run.segments.size(); ++s) {
            if (s) fputc('\n', stderr);
            const Segment& segment = run.segments[s];
            if (segment.argc < 1) {
                fprintf(stderr, "Missing algo name\n");
                continue;
            }
            optind = 1;
            try {
                std::unique_ptr<Algo> algo = AlgoRegistry::create(&help, segment.argc, segment.argv);
            } catch (const std::exception& e) {
                printFailure(e.what());
                quit(1);
            }
        }
        quit(0);
    }

    // 16-18: at least one algo; the command line and the run header.
    if (run.segments.empty()) {
        fprintf(stderr, "Please specify at least one algo.\n");
        printDriverUsage(argv[0], run.table);
        quit(1);
    }
    fprintf(stderr, "cmdline: %s\n", run.fullCommandLine.c_str());
    appendf(run.header, "sw version: %s\n", PROGRAM_LINE_VERSION);
    if (const char* report = CpuReport()) run.header += report;
    appendf(run.header, "threads: %d max %u\n", o.threadCount, std::thread::hardware_concurrency());
    if (const char* tag = getenv("BREVANTO_JOB_TAG")) appendf(run.header, "job tag: %s\n", tag);

    // 19: the pool and main's context.
    thread_coop pool(&NamedTimer::get("idle"));
    DriverContext& context = run.context;
    context.mode = o.mode;
    context.pool = &pool;
    context.runDir = o.runDir;
    context.commandLine = o.commandLine;

    // 20: reference, inputs, read cache, contig list.
    try {
        if (!o.reference.empty()) {
            run.reference = std::make_unique<FAHandle>(o.reference);
            o.fa = run.reference.get();
            context.reference = o.fa;
        }
        for (const std::string& path : o.inputs) {
            std::unique_ptr<BAMHandle> handle = openRunInput(path, o.fa, pool, o.threadCount);
            if (!handle->setOptions(o.cramReadOptions)) {
                fprintf(stderr, "Invalid --cram_read_options for %s\n", path.c_str());
                quit(1);
            }
            if (!handle->isBAM()) o.countReads = false;
            o.handles.push_back(handle.get());
            run.inputs.push_back(std::move(handle));
        }
        if (!run.inputs.empty()) {
            run.readCache = std::make_unique<ReadCache>(o.handles, std::move(run.modifiers));
            run.modifiers.clear();
            o.readCache = run.readCache.get();
            context.readCache = o.readCache;
        }
        if (o.mode != MODE_NON_TRAVERSAL) buildContigList(run);
    } catch (const std::exception& e) {
        printFailure(e.what());
        quit(1);
    }

    // 21-22: the run directory (private, before any algo can make a file),
    // then the algos in command-line order.
    try {
        createRunDirectory(o.runDir);
        setRunDirectoryToRemove(o.runDir);
    } catch (const std::exception& e) {
        fputs(e.what(), stderr);
        quit(1);
    }
    context.intervals = run.intervals.get();
    o.intervals = run.intervals.get();
    run.header += "algo:";
    for (const Segment& segment : run.segments) {
        if (segment.argc < 1) {
            fprintf(stderr, "Missing algo name\n");
            quit(1);
        }
        optind = 1;
        std::unique_ptr<Algo> algo;
        try {
            algo = AlgoRegistry::create(&context, segment.argc, segment.argv);
        } catch (const std::exception& e) {
            printFailure(e.what());
            quit(1);
        }
        if (!algo) quit(1);
        run.header += ' ';
        run.header += segment.argv[0];
        run.algos.push_back(std::move(algo));
    }
    run.header += '\n';
    refuseOutputsOverInputs(run);

    // 23-24: the header; the pool threads.
    fputs(run.header.c_str(), stderr);
    run.header.clear();
    runActive.store(true, std::memory_order_release);
    poolThreadsStarted.store(true, std::memory_order_release);
    for (int t = 0; t < o.threadCount; ++t) pool.spawn([&pool] { poolThreadMain(&pool); });

    // 25: read filters into the read cache.
    if (run.readCache && !run.readFilters.empty()) {
        bool ok = true;
        for (auto& filter : run.readFilters) ok = filter->init(run.readCache->header, o.fa, &pool) && ok;
        if (!ok) {
            fprintf(stderr, "Failed to initialize some read filters\n");
            quit(1);
        }
        run.readCache->setReadFilters(run.readFilters);
        run.readFilters.clear();
    }

    // 26: init.
    std::vector<Algo*> algos;
    for (auto& algo : run.algos) algos.push_back(algo.get());
    for (Algo* algo : algos) {
        try {
            algo->init();
        } catch (const std::exception& e) {
            abortRun(e);
        }
    }

    // 27-34: the traversal.
    if (o.mode == MODE_TRAVERSAL || o.mode == MODE_SHARDED_TRAVERSAL) {
        bool allIgnore = true;
        for (Algo* algo : algos) allIgnore = algo->ignoreNoCoor() && allIgnore;
        if (allIgnore) o.skipNoCoor = true;
        std::vector<GenomeRegion> baseRegions;
        buildBaseRegions(run.contigs, run.intervals.get(), baseRegions);
        std::vector<TraverseRegion> regions;
        uint64_t totalBases = 0;
        if (!buildTraverseRegions(run.contigs, baseRegions, o.shardRegions, regions, totalBases)) quit(1);
        appendf(run.header, "contig: %zu intervals %llu bases\n", regions.size(),
                static_cast<unsigned long long>(totalBases));
        std::unique_ptr<ReadCacheSource> source;
        if (run.readCache) source = std::make_unique<ReadCacheSource>(run.readCache.get());
        try {
            runTraversal(regions, o, run.contigs, run.tids, algos, pool, source.get());
        } catch (const std::exception& e) {
            abortRun(e);
        }
    }

    // 35-36: finish; the pool stops.
    for (Algo* algo : algos) {
        try {
            algo->finish();
        } catch (const std::exception& e) {
            abortRun(e);
        }
    }
    runActive.store(false, std::memory_order_release);
    pool.join();
    poolThreadsStarted.store(false, std::memory_order_release);

    // 37-38: release. The read cache reads its input handles while it
    // clears its window, so it goes before them.
    algos.clear();
    run.algos.clear();
    o.readCache = nullptr;
    context.readCache = nullptr;
    run.readCache.reset();
    o.handles.clear();
    run.inputs.clear();
    run.readFilters.clear();
    run.modifiers.clear();
    if (run.reference) {
        releaseCramRef(run.reference.get());
        o.fa = nullptr;
        context.reference = nullptr;
        run.reference.reset();
    }
    o.intervals = nullptr;
    context.intervals = nullptr;
    run.intervals.reset();
    (void)removeRunDirectory(o.runDir);
    setRunDirectoryToRemove("");

    // 39-40: the resource summary.
    fputs(run.header.c_str(), stderr);
    NamedTimer::report(stderr);
    fflush(stderr);
    // A stop signal that came meanwhile ends the process from its own thread.
    claimExit();
    return 0;
}
