// The driver's command line: its own options (the words before the first
// "--algo"), then one segment per "--algo NAME ... OUTPUT", parsed into one
// record before anything is opened.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/DriverContext.h"
#include "base/RunFile.h"

class IntervalList;
class ReadFilter;
class ReadHeaderModifier;

// One "--algo" segment: the words after "--algo" up to the next one, the
// algo's name first (argc 0 when it is missing). Points into main's argv.
struct AlgoSegment {
    int argc = 0;
    char** argv = nullptr;
};

// The words of argv split at every "--algo".
struct SegmentSplit {
    int driverArgc = 0;  // argv[0] and the driver's own words: all up to the first "--algo"
    std::vector<AlgoSegment> segments;
};

// Splits argv (argc at least 1) at its "--algo" words; without any, every
// word is the driver's. Reads argv only.
[[nodiscard]] SegmentSplit splitSegments(int argc, char** argv);

// What a run is asked to do, settled before anything is opened.
struct CommandLine {
    CommandLine();
    ~CommandLine();
    CommandLine(CommandLine&&);
    CommandLine& operator=(CommandLine&&);

    // Mode, thread count and run directory path resolved; commandLine holds
    // argv[0] and the driver's own words, URLs redacted.
    DriverOptions options;
    std::vector<AlgoSegment> segments;  // at least one
    std::string fullCommandLine;        // every word, URLs redacted
    // --interval values, padded and merged; null without any.
    std::unique_ptr<IntervalList> intervals;
    // Contig names of --interval values read as interval text, with the value.
    std::vector<std::pair<std::string, std::string>> intervalTextContigs;
    // --read_filter and --qual_cal filters in command-line order, not initialised.
    std::vector<std::unique_ptr<ReadFilter>> readFilters;
    // --replace_rg modifiers, each for the input that follows it.
    std::vector<std::unique_ptr<ReadHeaderModifier>> modifiers;
    // The files the driver's own options name: inputs, reference, interval
    // files (the read filters and algos keep theirs).
    std::vector<RunFile> inputFiles;
};

// The largest --thread_count a run takes: 16 per hardware thread, at least
// 1,024. A larger count is refused with status 1 and "Invalid thread count
// <value>: " and the reason, as is a count the system will not start (Run).
constexpr int MIN_THREAD_LIMIT = 1024;
// The largest --interval_padding either way, in bases, and the most finished
// shards the scheduler may be told to hold (--scheduler_capacity).
constexpr int64_t MAX_INTERVAL_PADDING = 100000000;
constexpr int64_t MAX_SCHEDULER_CAPACITY = 100000000;
constexpr int THREADS_PER_CORE_LIMIT = 16;
[[nodiscard]] int threadCountLimit();
// The machine's physical memory in bytes (0 when the system does not say): an
// explicit --scheduler_memory_capacity above it is refused with status 1.
[[nodiscard]] int64_t physicalMemoryBytes();

// Parses the whole command line (argc at least 1). Returns only for a run:
// at least one algo segment, mode traversal, sharded traversal or
// non-traversal. Everything else ends the process here as the driver's exits
// do (DriverExit.h): usage, version, help topics and algo usage with status
// 0, a bad word or value with status 1 after its message, an exception while
// reading the options with status 255. Main thread, once (getopt state).
[[nodiscard]] CommandLine parseCommandLine(int argc, char** argv);
