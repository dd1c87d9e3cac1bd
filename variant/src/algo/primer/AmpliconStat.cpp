/*
 * Clears, adds up and prints match counts. The reset method fixes the number of per-amplicon
 * slots, and merge folds one object's totals, slots and cross matches into another under a mutex
 * shared by the whole process. Printing takes no lock, so it belongs after the last merge into the
 * object.
 */
#include "algo/primer/AmpliconStat.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "algo/primer/TrimPrimer.h"

namespace {

// Serialises the merges of all trimmers' statistics into their parents.
std::mutex& ampliconStatMutex() {
    // C++ runs the initialisation of a local static once even when threads arrive together, so
    // they all get the same mutex.
    static std::mutex mutex;
    return mutex;
}

}  // namespace

void AmpliconStat::reset(size_t amplicons) {
    counters.assign(amplicons, AmpliconCounters());
    unmatched = 0;
    skipped = 0;
    crossMatches.clear();
    untrimmed = 0;
}

void AmpliconStat::merge(AmpliconStat& into, const AmpliconStat& from) {
    std::lock_guard<std::mutex> lock(ampliconStatMutex());
    into.unmatched += from.unmatched;
    into.skipped += from.skipped;
    into.untrimmed += from.untrimmed;
    // Slots pair up by index as far as the shorter vector goes, so further slots of from are not
    // added.
    for (size_t i = 0; i < into.counters.size() && i < from.counters.size(); ++i) {
        into.counters[i].total += from.counters[i].total;
        into.counters[i].start += from.counters[i].start;
        into.counters[i].end += from.counters[i].end;
        into.counters[i].both += from.counters[i].both;
    }
    // A pair that into has not seen yet starts at 0 through operator[].
    for (const auto& [key, count] : from.crossMatches) into.crossMatches[key] += count;
}

int AmpliconStat::print(FILE* stream, const std::vector<Amplicon>& amplicons, bool detailed) const {
    AmpliconCounters sum;
    for (const AmpliconCounters& c : counters) {
        sum.total += c.total;
        sum.start += c.start;
        sum.end += c.end;
        sum.both += c.both;
    }
    int64_t cross = 0;
    for (const auto& entry : crossMatches) cross += entry.second;
    int rc = fprintf(stream, "Amplicon stat:\n");
    const std::pair<const char*, int64_t> lines[] = {
        {"total_matched", sum.total}, {"match_start", sum.start}, {"match_end", sum.end},
        {"match_both_ends", sum.both}, {"unmatched", unmatched}, {"skipped", skipped},
        {"cross_matched", cross}};
    // Taking the minimum keeps a failure visible: results of 15, -1 and 20 give -1, where the last
    // result alone would hide it.
    for (const auto& [label, value] : lines) rc = std::min(rc, fprintf(stream, "%s : %ld\n", label, long(value)));
    if (!detailed) return rc;
    const std::string dashes(67, '-');
    rc = std::min(rc, fprintf(stream, "%s\n", dashes.c_str()));
    rc = std::min(rc, fprintf(stream, "id total_matches match_start match_end match_both chr pcr_start pcr_end "
                                      "insert_start insert_end\n"));
    for (size_t i = 0; i < counters.size() && i < amplicons.size(); ++i) {
        const AmpliconCounters& c = counters[i];
        const Amplicon& a = amplicons[i];
        // Starts are printed one higher and ends as stored, so 100 and 250 appear as 101 and 250.
        rc = std::min(rc, fprintf(stream, "%d %ld %ld %ld %ld %s %u %u %u %u\n", a.index, long(c.total),
                                  long(c.start), long(c.end), long(c.both), a.contig.c_str(), a.pcrStart + 1,
                                  a.pcrEnd, a.insertStart + 1, a.insertEnd));
    }
    rc = std::min(rc, fprintf(stream, "%s\ncross matched:\namp1 amp2 matches\n", dashes.c_str()));
    for (const auto& [key, count] : crossMatches)
        rc = std::min(rc, fprintf(stream, "%d %d %ld\n", key.first, key.second, long(count)));
    return rc;
}
