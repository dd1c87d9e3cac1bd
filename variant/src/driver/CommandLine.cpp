/*
 * Turns the program's words into a CommandLine: driver options, intervals, read filters, read
 * group modifiers and one segment per --algo. parseCommandLine drives it: the words are split at
 * --algo, the driver's part is parsed through an option table, and then the values that depend on
 * several options are settled. Simple options are written directly into bound fields, while the
 * rest pass through takeDriverOption in command-line order. Bad input is reported on stderr and
 * ends the process instead of returning an error. Values that must wait for the last option are
 * held in PendingOptions.
 */
#include "driver/CommandLine.h"

#include <getopt.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <thread>

#include "algo/Algo.h"
#include "algo/AlgoOption.h"
#include "algo/AlgoRegistry.h"
#include "algo/TempFile.h"
#include "base/ByteSize.h"
#include "base/ErrorMessage.h"
#include "base/RunExit.h"
#include "base/StringUtils.h"
#include "base/UrlRedaction.h"
#include "driver/DriverExit.h"
#include "driver/HelpTopic.h"
#include "driver/Sharder.h"
#include "driver/TraverseRegion.h"
#include "readdata/bam/ReadGroupModifier.h"
#include "readdata/bam/SamHeaderText.h"
#include "readdata/read/ReadFilter.h"
#include "readdata/reference/Contig.h"
#include "readdata/reference/IntervalList.h"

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

// The words of the driver's options that settle other values only once all
// of them are read.
struct PendingOptions {
    // Applied to the full interval list after parsing, so --interval_padding works before or after
    // --interval.
    int intervalPadding = 0;
    std::string tempDir;
    std::string lastReplaceRg;
    // -1 while no --replace_rg has been seen.
    int lastReplaceRgIndex = -1;
    // Tells a count chosen by the user from the default, which depends on the mode.
    bool threadCountGiven = false;
};

void printDriverUsage(const char* program, const AlgoOptionTable& table) {
    fprintf(stderr, "Usage: %s [options] --algo <algo_name> [algo_options]\n", program);
    table.printUsage(stderr, "\nOptions:\n");
    printHelpTopicList();
}

// Words are joined by single spaces without quoting, so the text is for display and can't always
// be split back into the same words.
std::string joinWords(char** words, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i) text += ' ';
        text += words[i];
    }
    return text;
}

}  // namespace

// Returns 0 when the system doesn't report its memory, which callers must read as unknown rather
// than none. The cast comes before the multiplication so that the product is computed in 64 bits.
int64_t physicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<int64_t>(pages) * pageSize;
}

int threadCountLimit() {
    const unsigned hardware = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown, which is treated as one core.
    // MIN_THREAD_LIMIT keeps the limit from getting too low on small machines.
    return std::max(MIN_THREAD_LIMIT, THREADS_PER_CORE_LIMIT * static_cast<int>(hardware ? hardware : 1));
}

namespace {

// The rows bound to the driver's fields; the rest go to takeDriverOption.
void bindDriverOptions(AlgoOptionTable& table, DriverOptions& o, PendingOptions& pending) {
    // Parsing writes to these fields later, so o and pending have to stay in place until parseAll
    // is done.
    table.bind("interval_padding", pending.intervalPadding, Range{-MAX_INTERVAL_PADDING, MAX_INTERVAL_PADDING});
    table.bind("skip_no_coor", o.skipNoCoor);
    table.bind("scheduler_capacity", o.schedulerCapacity, Range{0, MAX_SCHEDULER_CAPACITY});
    table.bind("traverse_group_ref_len", o.groupRefLen);
    table.bind("traverse_group_ref_gap", o.groupRefGap);
    table.bind("progress", progressLevel);
    table.bind("temp_dir", pending.tempDir);
    table.bind("input", o.inputs, '\0').input();
    table.bind("reference", o.reference).input("reference");
    table.bind("thread_count", o.threadCount, Range{1, threadCountLimit()})
        .given(pending.threadCountGiven)
        .faultText([](const OptionFault& fault) {
            return "Invalid thread count " + fault.value + ": " + fault.expected + " expected";
        });
    const auto policyText = [](const char* words) {
        // The inner lambda is called after policyText has returned, so it copies the pointer; the
        // words are string literals and outlive it.
        return [words](const OptionFault& fault) {
            return "Invalid --" + fault.option + " " + fault.value + ", " + words + " expected";
        };
    };
    table
        .bind("intra_traverse_group_steal_policy", o.intraPolicy,
              Choices<int>{{"first", 0}, {"last", 1}, {"random", 2}})
        .ignoreCase()
        .faultText(policyText("first/last/random"));
    table
        .bind("inter_traverse_group_steal_policy", o.interPolicy,
              Choices<int>{{"least", 0}, {"most", 1}, {"random", 2}})
        .ignoreCase()
        .faultText(policyText("least/most/random"));
}

// A row without binding; exits where the option says so or on a bad value.
// None of them is a value a binding could hold: version, help, passthru and
// query_error_format are actions (the last mode option given wins);
// interval, read_filter, qual_cal and replace_rg build something per
// occurrence (replace_rg for the next input); shard, traverse_param and
// cram_read_options are structured texts with parsers of their own, and
// scheduler_memory_capacity a size with a unit, checked against the
// machine's memory.
void takeDriverOption(const std::string& option, const char* value, CommandLine& out, PendingOptions& pending) {
    DriverOptions& o = out.options;
    if (option == "version") {
        puts(PROGRAM_LINE_VERSION);
        quitRun(0);
    } else if (option == "interval") {
        if (!out.intervals) out.intervals = std::make_unique<IntervalList>();
        // A file is recorded among the run's inputs and loaded; other text is parsed as intervals.
        // Repeated options add to the same list.
        if (IntervalList::namesFile(value)) {
            out.inputFiles.push_back(inputFile(value, ""));
            if (!out.intervals->loadFile(value)) quitRun(1);
        } else {
            if (!out.intervals->parseStrings(value)) quitRun(1);
            // The shared list may already hold contigs of earlier options, so the text is parsed
            // again on its own to learn which contigs it names. Each is stored together with the
            // text.
            IntervalList probe;
            if (probe.parseStrings(value)) {
                for (const Contig& contig : probe.contigs) out.intervalTextContigs.emplace_back(contig.name, value);
            }
        }
    } else if (option == "passthru") {
        o.mode = MODE_NON_TRAVERSAL;
    } else if (option == "help") {
        o.mode = MODE_HELP;
    } else if (option == "scheduler_memory_capacity") {
        const std::optional<int64_t> bytes = parseByteSize(value);
        if (!bytes) {
            fprintf(stderr, "Invalid %s %s\n", option.c_str(), value);
            quitRun(1);
        }
        // The cap holds finished shards back only below what the machine has;
        // above it the queue of results could outgrow memory unchecked.
        const int64_t memory = physicalMemoryBytes();
        // With the memory size unknown (0) the check is skipped and the value is accepted.
        if (memory > 0 && *bytes > memory) {
            fprintf(stderr, "Invalid %s %s: above this machine's memory of %lld bytes\n", option.c_str(), value,
                    static_cast<long long>(memory));
            quitRun(1);
        }
        o.schedulerMemoryCapacity = *bytes;
    } else if (option == "shard") {
        // The regions point at the map's keys; the text is cut in place.
        std::string text = value;
        if (!parseGenomeRegionList(text.data(), o.shardRegions)) quitRun(1);
    } else if (option == "traverse_param") {
        if (!parseTraverseParam(value, o.shardSize, o.windowStep)) quitRun(1);
    } else if (option == "cram_read_options") {
        splitKeyValues(value, ",", "=", o.cramReadOptions);
    } else if (option == "query_error_format") {
        queryErrorFormat(stderr);
        quitRun(0);
    } else if (option == "read_filter") {
        std::unique_ptr<ReadFilter> filter = ReadFilterRegistry::create(value);
        if (!filter) {
            fprintf(stderr, errorFormat("Invalid read filter string \"%s\"\n"), value);
            quitRun(1);
        }
        out.readFilters.push_back(std::move(filter));
    } else if (option == "qual_cal") {
        // Shorthand for a read filter: "--qual_cal t.txt" creates the same filter as the string
        // "QualCalFilter,table=t.txt", and it takes its place among the --read_filter ones in the
        // order given.
        const std::string text = std::string("QualCalFilter,table=") + value;
        std::unique_ptr<ReadFilter> filter = ReadFilterRegistry::create(text.c_str());
        if (!filter) {
            fprintf(stderr, errorFormat("Invalid QualCal table \"%s\"\n"), value);
            quitRun(1);
        }
        out.readFilters.push_back(std::move(filter));
    } else if (option == "replace_rg") {
        // Applies to the next input on the command line.
        const int index = static_cast<int>(o.inputs.size());
        out.modifiers.push_back(std::make_unique<ReadGroupModifier>(value, index));
        pending.lastReplaceRg = value;
        pending.lastReplaceRgIndex = index;
    }
}

// Option by option as the table says; exits on a bad value.
void parseDriverOptions(AlgoOptionTable& table, int argc, char** argv, CommandLine& out, PendingOptions& pending) {
    const char* program = argv[0];
    // The three callbacks take, in turn, an option without a binding, an unknown option and the
    // text of a value that a binding refused. The last two end the run with status 1.
    table.parseAll(
        "driver", argc, argv,
        [&](const std::string& option, const char* value) { takeDriverOption(option, value, out, pending); },
        [&] {
            fprintf(stderr, "Unknown option\n");
            printDriverUsage(program, table);
            quitRun(1);
        },
        [](const std::string& text) {
            fprintf(stderr, "%s\n", text.c_str());
            quitRun(1);
        });
}

// The mode, when no option chose one, and the options that only some modes
// take; exits 1 on a conflict.
void resolveMode(DriverOptions& o) {
    // A negative mode means that neither --passthru nor --help was given. Without inputs and
    // reference there is nothing to traverse; otherwise the presence of --shard decides.
    if (o.mode < 0) {
        if (o.inputs.empty() && o.reference.empty())
            o.mode = MODE_NON_TRAVERSAL;
        else
            o.mode = o.shardRegions.empty() ? MODE_TRAVERSAL : MODE_SHARDED_TRAVERSAL;
    }
    for (const std::string& input : o.inputs) {
        if (input == "-") {
            fprintf(stderr, "driver: Don't support \"-\" as input file name\n");
            quitRun(1);
        }
    }
    // Reached when --shard comes with --passthru or --help, or with neither an input nor a
    // reference, since the mode is then not the sharded one.
    if (!o.shardRegions.empty() && o.mode != MODE_SHARDED_TRAVERSAL) {
        fprintf(stderr, "Non-sharded mode with --shard options\n");
        quitRun(1);
    }
}

// Help mode: the driver's usage, or every segment's algo usage; exits 0, or
// 1 when an algo's construction fails.
[[noreturn]] void printHelp(const char* program, const AlgoOptionTable& table,
                            const std::vector<AlgoSegment>& segments) {
    if (segments.empty()) {
        printDriverUsage(program, table);
        quitRun(0);
    }
    // The algos are built with a help context and dropped at once; constructing them is what
    // brings out their usage.
    DriverContext help = DriverContext::helpContext();
    for (size_t s = 0; s < segments.size(); ++s) {
        if (s) fputc('\n', stderr);
        const AlgoSegment& segment = segments[s];
        if (segment.argc < 1) {
            fprintf(stderr, "Missing algo name\n");
            continue;
        }
        // getopt keeps its position in this global, and the driver's parse or the previous segment
        // has moved it. Position 1 is the word after the algo name, which is the segment's
        // argv[0].
        optind = 1;
        try {
            std::unique_ptr<Algo> algo = AlgoRegistry::create(&help, segment.argc, segment.argv);
        } catch (const std::exception& e) {
            printFailure(e.what());
            quitRun(1);
        }
    }
    quitRun(0);
}

}  // namespace

// Segments point into argv and copy nothing. For "drv -r x --algo A --p 1 --algo B" the driver
// keeps 3 words, the first segment starts at A with 7 - 3 - 1 = 3 words and the second at B with
// 1. A trailing --algo gives a segment of 0 words, which users of the split must expect.
SegmentSplit splitSegments(int argc, char** argv) {
    SegmentSplit split;
    split.driverArgc = argc;
    for (int k = 1; k < argc; ++k) {
        if (strcmp(argv[k], "--algo") != 0) continue;
        // driverArgc still equals argc only until the first --algo is found, so later ones don't
        // move the driver's end.
        if (split.driverArgc == argc) split.driverArgc = k;
        AlgoSegment segment;
        segment.argv = argv + k + 1;
        int next = k + 1;
        while (next < argc && strcmp(argv[next], "--algo") != 0) ++next;
        segment.argc = next - k - 1;
        split.segments.push_back(segment);
    }
    return split;
}

// Defaulted here, where the types held by the unique_ptr members are complete, as their deletion
// requires.
CommandLine::CommandLine() = default;
CommandLine::~CommandLine() = default;
CommandLine::CommandLine(CommandLine&&) = default;
CommandLine& CommandLine::operator=(CommandLine&&) = default;

// The steps depend on each other: splitting comes before parsing, the mode is resolved before the
// thread default that uses it, and padding waits for the whole list of intervals.
CommandLine parseCommandLine(int argc, char** argv) {
    AlgoOptionTable table;
    table.addTable(DRIVER_OPTIONS);
    CommandLine out;
    PendingOptions pending;
    bindDriverOptions(table, out.options, pending);
    if (argc < 2) {
        printDriverUsage(argv[0], table);
        quitRun(0);
    }

    // The command-line texts are taken before getopt permutes the words.
    const SegmentSplit split = splitSegments(argc, argv);
    const int driverArgc = split.driverArgc;
    out.segments = split.segments;
    // Both texts pass through redactUrls before they are stored. The first covers all words, the
    // second only those before the first --algo.
    out.fullCommandLine = redactUrls(joinWords(argv, argc));
    out.options.commandLine = redactUrls(joinWords(argv, driverArgc));
    // Set before parsing, so that --temp_dir overrides the environment.
    if (const char* tmp = getenv("BREVANTO_TMPDIR")) pending.tempDir = tmp;

    try {
        // Passing driverArgc instead of argc keeps the algos' own options away from the driver's
        // table, where they would be unknown.
        parseDriverOptions(table, driverArgc, argv, out, pending);
    } catch (const std::exception& e) {
        abortRun(e);
    }
    // Files from bound options such as --input and --reference are added behind the interval files
    // that takeDriverOption recorded during parsing.
    for (RunFile& file : table.bindings().inputFiles("")) out.inputFiles.push_back(std::move(file));
    DriverOptions& o = out.options;

    // Words left among the driver's own: a help topic in help mode, else an error.
    if (optind < driverArgc) {
        if (o.mode == MODE_HELP) HelpTopicRegistry::run(driverArgc - optind, argv + optind);
        fprintf(stderr, "driver: extra argument \"%s\"\n", argv[optind]);
        quitRun(1);
    }

    resolveMode(o);
    // Checking the last one is enough: the input count never shrinks, so earlier --replace_rg
    // options have an equal or lower index. An index equal to the count means no input followed,
    // which only earns a warning.
    if (pending.lastReplaceRgIndex >= 0 && pending.lastReplaceRgIndex >= static_cast<int>(o.inputs.size()))
        fprintf(stderr, errorFormat("Warning: No input BAM is after option --replace_rg %s\n"),
                pending.lastReplaceRg.c_str());

    // Threads, intervals and the run directory's path.
    if (!pending.threadCountGiven) {
        const unsigned hardware = std::thread::hardware_concurrency();
        // A run without traversal gets one thread by default, the others one per hardware thread,
        // or 1 if that number is unknown.
        o.threadCount = o.mode == MODE_NON_TRAVERSAL ? 1 : static_cast<int>(hardware ? hardware : 1);
    }
    if (o.groupRefLen < 1) o.groupRefLen = 1;
    if (out.intervals) {
        // Padding goes before merging, because widened intervals can start to overlap: 100-200 and
        // 250-300 padded by 50 become 50-250 and 200-350.
        out.intervals->pad(pending.intervalPadding);
        out.intervals->merge();
    }
    // The process id goes into the path, so runs going on at the same time on one machine don't
    // get the same directory name.
    o.runDir = runDirectoryPath(resolveTempDirectory(pending.tempDir), getpid());

    // printHelp doesn't return. It has to come before the test for segments, as help may be asked
    // for without any algo.
    if (o.mode == MODE_HELP) printHelp(argv[0], table, out.segments);
    if (out.segments.empty()) {
        fprintf(stderr, "Please specify at least one algo.\n");
        printDriverUsage(argv[0], table);
        quitRun(1);
    }
    return out;
}
