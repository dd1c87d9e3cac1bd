/*
 * Sets up primer trimming and accounts for its results: options are read, the amplicon table is
 * loaded and checked against the reference, and matches are counted and reported. setParams comes
 * before init, which fills a table that clones share through a pointer. Each clone counts for
 * itself and adds its counts to its parent when it is destroyed. finish therefore belongs after
 * the clones are gone, or their reads are missing from the report.
 */
#include "algo/primer/TrimPrimer.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <tuple>

#include "algo/TextOutputFile.h"
#include "algo/assembler/sw/SWEngineFactory.h"
#include "algo/assembler/sw/SmithWaterman.h"
#include "base/StringUtils.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/io/TextTableReader.h"
#include "readdata/read/ReadFilter.h"
#include "readdata/reference/FAHandle.h"

// The environment is read at the first call and the answer kept, so changing the variable later in
// the run has no effect.
bool ampliconSwDebug() {
    static const bool debug = [] {
        const char* value = getenv("dbg_amplicon_sw");
        return value && atoi(value) != 0;
    }();
    return debug;
}

TrimPrimer::TrimPrimer(std::string name) : name_(std::move(name)), table_(std::make_shared<Table>()) {}

// Hands a clone's counts to the object it was cloned from. The parent must still exist at this
// point, so clones have to be destroyed first.
TrimPrimer::~TrimPrimer() {
    if (parentStat_) AmpliconStat::merge(*parentStat_, stat);
}

const std::vector<Contig>& TrimPrimer::contigs() const {
    return table_->contigs;
}

const std::vector<Amplicon>& TrimPrimer::amplicons() const {
    return table_->amplicons;
}

// Copies the options and shares the table; the contig cache, the aligner and the rescue state
// start fresh, so each clone can match reads on its own. Cloning belongs after init, because the
// counters are sized by the amplicons loaded by then.
std::unique_ptr<TrimPrimer> TrimPrimer::clone() const {
    auto copy = std::make_unique<TrimPrimer>(name_);
    copy->ampliconTable = ampliconTable;
    copy->ampliconTag = ampliconTag;
    copy->metrics = metrics;
    copy->trimBaseQual = trimBaseQual;
    copy->alignTol = alignTol;
    copy->matchMode = matchMode;
    copy->trimMode = trimMode;
    copy->discardUnmatched = discardUnmatched;
    copy->advancedMatch = advancedMatch;
    copy->clip = clip;
    copy->calcStat = calcStat;
    copy->table_ = table_;
    // A clone adds only what it counted itself into its parent.
    copy->stat.reset(table_->amplicons.size());
    copy->parentStat_ = const_cast<AmpliconStat*>(&stat);
    return copy;
}

namespace {

// A local path's folder, for the writability check of an output.
std::string folderOf(const std::string& path) {
    // "a/b/out.txt" gives "a/b", "/out.txt" gives "/" and a bare "out.txt" gives the current
    // folder.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

// The bindings write straight into the members, so the values set before parsing act as defaults
// for options that are not given.
void TrimPrimer::bindParams(OptionBindings& params) {
    params.bind("amplicon_table", ampliconTable);
    params.bind("trim_base_qual", trimBaseQual, Range{0, 255});
    params.bind("align_tol", alignTol, Range{0, 100});
    params.bind("match_mode", matchMode, Range{0, 1});
    params.bind("trim_mode", trimMode, Range{0, 1});
    params.bind("discard_unmatched", discardUnmatched, Range{0, 1});
    params.bind("calc_stat", calcStat, Range{0, 1});
    params.bind("advanced_match", advancedMatch, Range{0, 9});
    params.bind("clip", clip, Choices<int32_t>{{"low_bq", CLIP_LOW_BQ}, {"soft", CLIP_SOFT}, {"hard", CLIP_HARD}})
        .faultText([](const OptionFault& fault) { return fault.owner + ": Unknown clip value " + fault.value; });
}

// Checks go on after a fault, so one run can report several of them. A null text is accepted
// without any check; a missing amplicon_table is then caught by init.
bool TrimPrimer::setParams(const char* text) {
    if (!text) return true;
    const char* me = name_.c_str();
    OptionBindings params;
    bindParams(params);
    // metrics and amplicon_tag are checked as they are read.
    const int faults = readFilterParams(name_, text, params, [&](const std::string& key, const std::string& value) {
        if (key == "metrics") {
            metrics = value;
            // The report is written beside the file at the end of the run;
            // nothing is created now, but its folder must take new files.
            if (metrics.find("://") == std::string::npos && access(folderOf(metrics).c_str(), W_OK | X_OK) != 0) {
                fprintf(stderr, "Failed to open file %s: %s\n", value.c_str(), strerror(errno));
                return false;
            }
            return true;
        }
        if (key == "amplicon_tag") {
            ampliconTag = value;
            if (value.size() == 2) return true;
            fprintf(stderr, "Invalid amplicon_tag '%s': 2 bytes exact\n", value.c_str());
            return false;
        }
        fprintf(stderr, "%s: Unknown option %s\n", me, key.c_str());
        return false;
    });
    bool ok = faults == 0;
    // Asking for a metrics file turns the statistics on, even when calc_stat=0 was given, as the
    // file would otherwise have nothing to report.
    if (!metrics.empty()) calcStat = 1;
    if (ampliconTable.empty()) {
        fprintf(stderr, "%s: requires amplicon_table\n", me);
        ok = false;
    }
    // The rescue aligns on every worker: a bad engine choice ends the run now.
    if (advancedMatch != 0) {
        try {
            SMITHWATERMAN::checkEngineChoice();
        } catch (const std::exception& e) {
            fprintf(stderr, "%s: %s\n", me, e.what());
            ok = false;
        }
    }
    return ok;
}

namespace {

// Tokens of a table line: white space stripped at both ends, tokens ended by a
// tab or a blank; further blanks after a blank are skipped, nothing after a
// tab, and an empty token ends the line's tokens.
std::vector<std::string> tableTokens(const std::string& line) {
    size_t begin = 0;
    size_t end = line.size();
    while (begin < end && isspace(static_cast<unsigned char>(line[begin]))) ++begin;
    while (end > begin && isspace(static_cast<unsigned char>(line[end - 1]))) --end;
    std::vector<std::string> tokens;
    size_t pos = begin;
    while (pos < end) {
        size_t stop = pos;
        while (stop < end && line[stop] != '\t' && line[stop] != ' ') ++stop;
        // An empty token is met after a tab followed by another separator: "a\t\tb" yields just
        // "a", and such a table line then fails the test for 8 tokens, whereas "a  b" yields both.
        if (stop == pos) break;
        tokens.emplace_back(line, pos, stop - pos);
        if (stop == end) break;
        const char separator = line[stop];
        pos = stop + 1;
        if (separator == ' ')
            while (pos < end && line[pos] == ' ') ++pos;
    }
    return tokens;
}

}  // namespace

// Reads the table in two stages: all lines are parsed and checked into the amplicon list, then the
// position index is built. Reading stops at 10 errors so that several can be shown at once, but a
// single one makes the load fail and empties the list.
bool TrimPrimer::loadAmpliconTable(const std::string& path) {
    // Cleared so that a failed open that sets no errno is reported as ENOENT and not with an older
    // error.
    errno = 0;
    std::unique_ptr<IOHandle> handle = openHandleAuto(path, "r");
    if (!handle) {
        fprintf(stderr, "Failed to open file %s: %s\n", path.c_str(), strerror(errno ? errno : ENOENT));
        return false;
    }
    std::vector<Amplicon>& amplicons = table_->amplicons;
    amplicons.clear();
    table_->index.clear();
    std::set<std::tuple<std::string, uint32_t, uint32_t>> keys;
    int errors = 0;
    int lineNumber = 0;
    TextTableReader reader(*handle, path, TextTableFormat{.headerPrefixes = {"browser", "track"}, .cutFields = false});
    while (errors < 10 && reader.next()) {
        lineNumber = int(reader.lineNumber());
        const std::vector<std::string> tokens = tableTokens(std::string(reader.line()));
        if (tokens.empty()) continue;
        if (tokens.size() != 8) {
            fprintf(stderr, "Failed to parse line %d\n", lineNumber);
            ++errors;
            continue;
        }
        Amplicon amplicon;
        amplicon.contig = tokens[0];
        auto number = [&](const std::string& token, uint32_t& out, const char* what) {
            if (parseUInt(token.c_str(), out) == 0) return true;
            fprintf(stderr, "Invalid %s value %s at line %d\n", what, token.c_str(), lineNumber);
            ++errors;
            return false;
        };
        auto order = [&](bool bad, const char* message) {
            if (!bad) return;
            fprintf(stderr, message, lineNumber);
            ++errors;
        };
        const bool pcrStart = number(tokens[1], amplicon.pcrStart, "PCR start");
        const bool pcrEnd = number(tokens[2], amplicon.pcrEnd, "PCR end");
        // Bounds are compared when both numbers were parsed, so a bad number does not cause a
        // second, misleading message. Together the tests ensure PCR start <= insert start <=
        // insert end <= PCR end, on which the unsigned primer lengths in rescue rely: 100, 120,
        // 180, 200 gives two primers of 20 bases.
        if (pcrStart && pcrEnd) order(amplicon.pcrStart > amplicon.pcrEnd, "PCR start > PCR end at line %d\n");
        const bool insertStart = number(tokens[6], amplicon.insertStart, "insert start");
        const bool insertEnd = number(tokens[7], amplicon.insertEnd, "insert end");
        if (insertStart && insertEnd)
            order(amplicon.insertEnd < amplicon.insertStart, "insert end < insert start at line %d\n");
        if (insertStart && pcrStart)
            order(amplicon.insertStart < amplicon.pcrStart, "insert start < PCR start at line %d\n");
        if (insertEnd && pcrEnd) order(amplicon.pcrEnd < amplicon.insertEnd, "PCR end < insert end at line %d\n");
        // After the first error nothing more is stored, as the load will fail anyway; later lines
        // are still parsed for their own messages.
        if (errors != 0) continue;
        if (!keys.emplace(amplicon.contig, amplicon.pcrStart, amplicon.pcrEnd).second) {
            fprintf(stderr, "Duplictated amplicon at line %d\n", lineNumber);
            errors = 1;
            continue;
        }
        for (int c = 0; c < 3; ++c) amplicon.columns[c] = tokens[size_t(3 + c)];
        // The index is the amplicon's place in the list. countMatch uses it to find the counters
        // and bam1_trim writes it as the label.
        amplicon.index = int32_t(amplicons.size());
        amplicons.push_back(std::move(amplicon));
    }
    lineNumber = int(reader.lineNumber());
    if (errors < 10 && handle->error() != 0) {
        fprintf(stderr, "Failed to read file at line %d: %s\n", lineNumber, handle->error_text());
        ++errors;
    }
    (void)handle->close();
    if (errors != 0) {
        amplicons.clear();
        return false;
    }
    // Built after the last push_back, because the index holds pointers into the vector and growing
    // it would leave them dangling. Each amplicon is entered under its start and its end, so
    // findAmplicon can reach it from either side of a fragment.
    for (const Amplicon& amplicon : amplicons) {
        AmpliconPositions& positions = table_->index[amplicon.contig];
        positions.emplace(amplicon.pcrStart, &amplicon);
        positions.emplace(amplicon.pcrEnd, &amplicon);
    }
    return true;
}

// Loads the table, checks its contigs against the reference, sizes the counters and fetches the
// bases, in that order, since each step needs the amplicons of the first. It must succeed before
// reads are matched or clones made.
bool TrimPrimer::init(FAHandle* reference) {
    const char* me = name_.c_str();
    if (!reference) {
        fprintf(stderr, "%s: requires reference\n", me);
        return false;
    }
    if (ampliconTable.empty()) {
        fprintf(stderr, "%s: missing parameter amplicon_table=<file>\n", me);
        return false;
    }
    if (!loadAmpliconTable(ampliconTable)) {
        fprintf(stderr, "%s: failed to load amplicon_table %s\n", me, ampliconTable.c_str());
        return false;
    }
    std::map<std::string, int32_t> contigNumbers;
    table_->contigs.clear();
    reference->getContigs(table_->contigs, contigNumbers);
    for (const Amplicon& amplicon : table_->amplicons) {
        if (!contigNumbers.count(amplicon.contig)) {
            fprintf(stderr, "%s: contig %s in the amplicon table don't match the reference", me,
                    amplicon.contig.c_str());
            return false;
        }
    }
    stat.reset(table_->amplicons.size());
    for (Amplicon& amplicon : table_->amplicons) {
        // The bases are filled inside the existing amplicons, so the index pointers stay valid. A
        // failed fetch is reported but does not stop the run: matching by position needs no bases,
        // they serve the rescue alignment.
        amplicon.bases.assign(size_t(amplicon.pcrEnd - amplicon.pcrStart), '\0');
        if (amplicon.bases.empty()) continue;
        if (reference->fetch(amplicon.contig.c_str(), amplicon.pcrStart, amplicon.pcrEnd, amplicon.bases.data()) <= 0)
            fprintf(stderr, "%s: failed to fetch reference %s:%u-%u\n", me, amplicon.contig.c_str(),
                    amplicon.pcrStart + 1, amplicon.pcrEnd);
    }
    return true;
}

// Adds a read to one amplicon at most, `first` before `second`, so a read whose ends fit two
// amplicons is not counted twice in the totals. A read without a match changes nothing.
void TrimPrimer::countMatch(const Amplicon* first, const Amplicon* second, bool, int ends) {
    const Amplicon* counted = first ? first : second;
    if (!counted) return;
    AmpliconCounters& c = stat.counters[size_t(counted->index)];
    ++c.total;
    if (first) {
        if (ends == MATCH_START)
            ++c.start;
        else if (ends == MATCH_END)
            ++c.end;
        else if (ends == MATCH_BOTH)
            ++c.both;
    } else if (ends == MATCH_START) {
        ++c.end;
    } else {
        ++c.start;
    }
    // The mates of a pair can find the same two amplicons in swapped order, as each calls its own
    // end `first`; the strict < records such a pair from one mate alone. A full match passes the
    // same amplicon twice and is no cross match.
    if (first && second && first->index < second->index) ++stat.crossMatches[{first->index, second->index}];
}

// Reports the merged counts. The warning about untrimmed records is printed even with the
// statistics off, as those records stay in the output with their primers.
bool TrimPrimer::finish() {
    const std::vector<Amplicon>& amplicons = table_->amplicons;
    if (stat.untrimmed > 0)
        fprintf(stderr,
                "%s: warning: %lld records left untrimmed: their CIGAR, BI, BD or OQ length does not match their "
                "bases\n",
                name_.c_str(), static_cast<long long>(stat.untrimmed));
    if (calcStat == 0) return true;
    stat.print(stderr, amplicons, false);
    if (metrics.empty()) return true;
    TextOutputFile file(metrics);
    if (!file.isOpen()) {
        fprintf(stderr, "Failed to open file %s: %s\n", metrics.c_str(), strerror(errno));
        return false;
    }
    const bool written = stat.print(file.stream(), amplicons, true) >= 0;
    // Saved at once, because file.finish() may change errno before the message is made. finish()
    // comes first in the condition below, so it runs after a failed write too.
    const int savedErrno = errno;
    if (!file.finish() || !written) {
        fprintf(stderr, "Failed to close file %s: %s\n", metrics.c_str(), strerror(written ? errno : savedErrno));
        return false;
    }
    try {
        // Reached when both the writing and the finishing went well; a failure here is reported
        // through the exception's text.
        file.keep();
    } catch (const std::exception& e) {
        fputs(e.what(), stderr);
        return false;
    }
    return true;
}
