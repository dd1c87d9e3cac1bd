// AmpliconStat: how the reads a trimmer saw were matched, per amplicon and
// overall, and how often the two ends of a read or pair pointed at two
// amplicons. Each worker's trimmer counts into its own copy; the copies are
// added into the parent's under one process-wide mutex.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

struct Amplicon;

struct AmpliconCounters {
    int64_t total = 0;
    int64_t start = 0;
    int64_t end = 0;
    int64_t both = 0;
};

struct AmpliconStat {
    std::vector<AmpliconCounters> counters;  // by amplicon index
    int64_t unmatched = 0;
    int64_t skipped = 0;
    std::map<std::pair<int32_t, int32_t>, int64_t> crossMatches;  // (first index, second index) -> count
    // Records left untrimmed because their CIGAR, BI, BD or OQ length does
    // not fit their bases (one warning for the run, not in the report).
    int64_t untrimmed = 0;

    // Empty counts for `amplicons` amplicons.
    void reset(size_t amplicons);
    // Adds `from` (a clone's statistics, same amplicon count) into `into`
    // under the process-wide statistics mutex.
    static void merge(AmpliconStat& into, const AmpliconStat& from);
    // The report: the summary lines, and with `detailed` the per-amplicon
    // and cross-match tables. Returns what the last fprintf returned
    // (negative on a write failure).
    int print(FILE* stream, const std::vector<Amplicon>& amplicons, bool detailed) const;
};
