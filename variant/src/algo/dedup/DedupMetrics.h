// Duplication metrics of Dedup: the per-library summary on standard error,
// the library-size estimate, the metrics table (with the return-of-sequencing
// histogram for a single library), and the partial form of sharded runs with
// its reader, which adds partial files up for a later merge run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "algo/dedup/DedupRecords.h"
#include "algo/dedup/LocusStat.h"

// The library size X solving U / X = 1 - exp(-n / X), with n the read pairs
// less the optical duplicates and U the pairs less the duplicate pairs,
// rounded to the nearest integer. 0 when there is no duplicate pair beyond
// the optical ones (n <= U) or no unique pair is left (U = 0). -1 when the
// bracket of the root does not hold one (the message "range (%f, %f)
// doesn't bracket a root for c = %f\n" then goes to `messages`).
int64_t estimateLibrarySize(const DedupLibraryCounters& counters, FILE* messages = stderr);

// The summary of each library to `out`: "library <name>:", each non-zero
// counter as "<name> <value>", then, with `histograms` (traversal runs), the
// optical line and, with `printHistogram`, the optical duplicates histogram.
void printDedupSummary(FILE* out, const std::vector<DedupLibraryCounters>& counters,
                       const std::vector<std::string>& names, const std::vector<LocusStat>* histograms,
                       bool printHistogram);

// The metrics table after line 1: the header (eleven columns once any
// library has a QC-failed read, else ten), one row per library ("Unknown
// Library" for an empty or missing name) and, for a single library with a
// positive estimate, the 100-row histogram. Bracket messages go to
// `messages`.
std::string dedupMetricsTable(const std::vector<DedupLibraryCounters>& counters,
                              const std::vector<std::string>& names, FILE* messages = stderr);

// The partial form after line 1: "#LIBRARY <name>" per library, then
// "<library> <counter> <value>" for every non-zero counter.
std::string dedupPartialMetrics(const std::vector<DedupLibraryCounters>& counters,
                                const std::vector<std::string>& names);

// Adds the partial metrics file `path` into `counters` (grown with zero
// libraries to the largest index read) and, when `names` is empty, takes
// the file's library names. Throws InvalidArgument "Dedup: cannot open file
// <path>, <error>", "Dedup: cannot read file <path>" (a data line without
// library, counter and value, a counter name over 255 or a library name
// over 4,095 characters, a library index outside 0..1,000,000) or "Dedup:
// cannot merge file <path>" (an unknown counter name).
void addPartialMetrics(const std::string& path, std::vector<DedupLibraryCounters>& counters,
                       std::vector<std::string>& names);
