// Interval files: Picard-style interval lists, BED, VCF records and region
// lines, told apart by their leading lines. Every message goes to stderr as
// plain text; a reader's failure is reported by loadFile with the file's path.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "readdata/io/IOHandle.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/io/TextTableReader.h"
#include "readdata/reference/IntervalList.h"

namespace {

// Whole lines of a channel, counted from 1, without their line end; the
// kind's reader cuts each in place.
class LineReader {
public:
    // Fields are left uncut because the loaders split by different rules, some at tabs only and
    // some at spaces as well. A carriage return left on the line goes when the splitters strip it.
    explicit LineReader(IOHandle& file)
        : file_(file),
          lines_(file, "",
                 TextTableFormat{.comment = "", .keepEmpty = true, .cutFields = false, .dropCarriageReturn = false}) {}

    // 1 with the next line in text(), 0 at the end of the data, -1 on a read
    // error.
    int next() {
        // The table reader stops the same way at the end of the data and on an error; readError
        // tells them apart. Callers loop while the result is positive and must test for a negative
        // one afterwards.
        if (!lines_.next()) return lines_.readError() != 0 ? -1 : 0;
        return 1;
    }
    // The splitters write NULs into this text, so tests on the line's beginning have to come
    // before splitting.
    char* text() { return lines_.lineText(); }
    // Lines read so far.
    int lines() const { return int(lines_.lineNumber()); }
    const char* errorText() { return file_.error_text(); }

private:
    // Borrowed for its error text; loadFile owns the channel and closes it after the loader
    // returns.
    IOHandle& file_;
    TextTableReader lines_;
};

bool beginsWith(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// Cuts white space off both ends in place; returns the new beginning.
char* strip(char* text) {
    while (isspace(static_cast<unsigned char>(*text))) ++text;
    // Measured from the new beginning, so a line of blanks only gives an empty string. The casts
    // to unsigned char matter because isspace is undefined for negative values other than EOF.
    char* end = text + strlen(text);
    while (end > text && isspace(static_cast<unsigned char>(end[-1]))) --end;
    *end = '\0';
    return text;
}

// Fields end at a tab or at a run of spaces; an empty field (two tabs in a
// row, or a tab right after a run of spaces) ends the splitting.
std::vector<char*> splitIntervalFields(char* line) {
    std::vector<char*> fields;
    char* p = strip(line);
    while (*p) {
        char* field = p;
        while (*p && *p != '\t' && *p != ' ') ++p;
        // A space right after a tab ends the splitting here as well, so "chr1\t 100" yields just
        // "chr1".
        if (p == field) break;
        // The last field already ends at the line's own NUL; stepping over it as over a separator
        // would read past the text.
        if (*p == '\0') {
            fields.push_back(field);
            break;
        }
        // Noted before the separator is overwritten, since only spaces are collapsed as a run:
        // "chr1   100\t200" gives three fields.
        const bool space = *p == ' ';
        *p++ = '\0';
        fields.push_back(field);
        if (space) {
            while (*p == ' ') ++p;
            if (*p == '\t') break;
        }
    }
    return fields;
}

// Fields end at every tab; empty fields count. A blank line has no field.
std::vector<char*> splitTabs(char* line) {
    std::vector<char*> fields;
    // Stripping comes first, so tabs at either end make no empty fields: "a\tb\t" has two fields,
    // while "a\t\tb" has three.
    char* p = strip(line);
    if (!*p) return fields;
    for (;;) {
        fields.push_back(p);
        char* tab = strchr(p, '\t');
        if (!tab) break;
        *tab = '\0';
        p = tab + 1;
    }
    return fields;
}

// The leading integer of a text as atoi reads it, saturated instead of
// overflowing; 0 without digits.
int64_t leadingInteger(const char* text) {
    while (isspace(static_cast<unsigned char>(*text))) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    // The cap of 2^40 leaves room for the next multiplication by ten and still lies above the
    // 32-bit maximum, so callers' range checks see an oversized number as too large instead of a
    // wrapped one.
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = std::min<int64_t>(value * 10 + (*text - '0'), INT64_C(1) << 40);
    return negative ? -value : value;
}

// A length field read like atoi, held within [0, 4294967295].
uint32_t lengthValue(const char* text) {
    // "-5" becomes 0, "12x" becomes 12 and "5000000000" becomes 4294967295; no text is refused.
    return static_cast<uint32_t>(std::clamp<int64_t>(leadingInteger(text), 0, UINT32_MAX));
}

// A whole field of decimal digits that fits in 32 bits.
bool parseDecimal(const char* text, uint32_t& value) {
    // Stricter than leadingInteger: an empty field, a sign or a trailing letter fails the whole
    // field, and value is then left untouched.
    if (!*text) return false;
    uint64_t v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (v > UINT32_MAX) return false;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

// Comma-separated key=value items; the first value of a key is kept, an item
// without '=' gets an empty value.
std::map<std::string, std::string> keyValues(const std::string& text) {
    std::map<std::string, std::string> items;
    size_t begin = 0;
    // The bound includes text.size() so that an empty last item is still entered; after the last
    // item begin is size + 1 and the loop ends. Commas inside quotes split too, but in
    // 'length=10,note="x,length=5"' the later piece cannot replace length 10.
    while (begin <= text.size()) {
        size_t end = text.find(',', begin);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(begin, end - begin);
        size_t eq = item.find('=');
        if (eq == std::string::npos)
            items.try_emplace(item, std::string());
        else
            items.try_emplace(item.substr(0, eq), item.substr(eq + 1));
        begin = end + 1;
    }
    return items;
}

}  // namespace

// Decides whether an argument is a file or a region text. An existing entry wins over any look of
// the name, and lstat also accepts unreadable files and dangling links. A slash then means a file,
// so a mistyped path is not taken for a contig.
bool IntervalList::namesFile(const std::string& value) {
    struct stat entry;
    if (access(value.c_str(), R_OK) == 0 || lstat(value.c_str(), &entry) == 0) return true;
    if (value.find('/') != std::string::npos) return true;
    const size_t dot = value.rfind('.');
    // A colon marks a region such as "chr1:5-10". The test for a final dot is needed because
    // all_of is true for an empty suffix.
    if (value.find(':') != std::string::npos || dot == std::string::npos || dot + 1 == value.size()) return false;
    // "targets.bed" counts as a file, while "GL000192.1" stays a contig name because its suffix is
    // a digit.
    return std::all_of(value.begin() + static_cast<std::ptrdiff_t>(dot) + 1, value.end(),
                       [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; });
}

// Runs in two passes over one channel: detectKind reads leading lines to choose the loader, then
// the loader reads from the start again. Loaders enter contigs and intervals as they go and
// nothing is taken back on failure, so after false the list may hold part of the file.
bool IntervalList::loadFile(const std::string& path) {
    std::unique_ptr<IOHandle> file = openHandleAuto(path, "r");
    if (!file) {
        fprintf(stderr, "Failed to open file %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    const int kind = detectKind(*file);
    if (kind < 0) {
        (void)file->close();
        return false;
    }
    // Only blank and skipped header or comment lines were found; such a file loads successfully,
    // adds nothing and leaves kinds as it was.
    if (kind == 0) {
        (void)file->close();
        return true;
    }
    // detectKind has consumed lines. The loader needs them again, and its own LineReader counts
    // from 1, so its messages match the file only from offset 0.
    if (file->seek(0, SEEK_SET) != 0) {
        fprintf(stderr, "Failed to read file at line %d: %s\n", 0, file->error_text());
        (void)file->close();
        return false;
    }
    bool ok = false;
    const char* failure = nullptr;
    switch (kind) {
        case KIND_INTERVAL_LIST:
            ok = loadIntervalList(*file);
            failure = "Failed to load Picard style interval list %s\n";
            break;
        case KIND_BED:
            ok = loadBed(*file);
            failure = "Failed to load BED file %s\n";
            break;
        case KIND_VCF:
            ok = loadVcf(*file);
            failure = "Failed to load VCF file %s as interval list\n";
            break;
        default:
            ok = loadRegionLines(*file);
            failure = "Failed to load intervals from file %s\n";
            break;
    }
    (void)file->close();
    if (!ok) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // The format is one of the literals chosen in the switch, each with exactly one %s for the
        // path; a new case has to keep to that.
        fprintf(stderr, failure, path.c_str());
#pragma GCC diagnostic pop
        return false;
    }
    // Or-ed in, so that loading several files collects their kinds; a failed load never gets here.
    kinds |= kind;
    countIntervals();
    return true;
}

// Returns the kind of the first line that settles it, 0 when none does and -1 on a read error.
// Lines with '@' or '#' that do not settle it are passed over.
int IntervalList::detectKind(IOHandle& file) {
    LineReader reader(file);
    int rc;
    while ((rc = reader.next()) > 0) {
        char* line = reader.text();
        if (line[0] == '@') {
            if (beginsWith(line, "@HD\t")) return KIND_INTERVAL_LIST;
            continue;
        }
        if (line[0] == '#') {
            if (beginsWith(line, "##fileformat=VCF")) return KIND_VCF;
            continue;
        }
        // Tested before the fields are counted, since "track name=x" has only two and would pass
        // for a region line.
        if (beginsWith(line, "browser") || beginsWith(line, "track")) return KIND_BED;
        const size_t fields = splitIntervalFields(line).size();
        // "chr1 100 200" is taken as BED and "chr1:100-200" as a region line; a blank line has no
        // field and the search goes on.
        if (fields >= 3) return KIND_BED;
        if (fields > 0) return KIND_REGION_LINES;
    }
    if (rc < 0) {
        fprintf(stderr, "Failed to read header at line %d: %s\n", reader.lines(), reader.errorText());
        return -1;
    }
    return 0;
}

// Reads in two phases that share the reader and rc: the header loop breaks with the first body
// line still in text(), and the body loop begins with that line before calling next().
bool IntervalList::loadIntervalList(IOHandle& file) {
    LineReader reader(file);
    bool headerFault = false;
    int rc;
    while ((rc = reader.next()) > 0) {
        char* line = reader.text();
        if (line[0] == '#') continue;
        if (line[0] != '@') break;
        char* tab = strchr(line, '\t');
        if (!tab) continue;
        *tab = '\0';
        if (strcmp(line + 1, "SQ") != 0) continue;
        const char* name = nullptr;
        const char* lengthText = nullptr;
        for (char* item : splitTabs(tab + 1)) {
            // Cut at the first colon only, so the name in "SN:HLA-A*01:01" keeps its own colon.
            // The first SN and LN of a line count.
            char* colon = strchr(item, ':');
            const char* value = "";
            if (colon) {
                *colon = '\0';
                value = colon + 1;
            }
            if (!name && strcmp(item, "SN") == 0) name = value;
            if (!lengthText && strcmp(item, "LN") == 0) lengthText = value;
        }
        if (!name) {
            fprintf(stderr, "Missing SN in @SQ header at line %d\n", reader.lines());
            // Header faults are remembered instead of returned at once, so one run reports all of
            // them; the load fails after the header.
            headerFault = true;
            continue;
        }
        if (!lengthText) {
            fprintf(stderr, "Missing LN in @SQ header at line %d\n", reader.lines());
            headerFault = true;
            continue;
        }
        const uint32_t length = lengthValue(lengthText);
        // The contig may be known from an earlier line or file. A missing length is then filled
        // in, an equal one passes silently and a different one is a fault.
        auto it = contigIndexByName.find(name);
        if (it == contigIndexByName.end()) {
            addContig(name, length);
        } else if (contigLength(it->second) == UNKNOWN_LENGTH) {
            contigs[it->second].length = static_cast<int32_t>(length);
        } else if (contigLength(it->second) != length) {
            fprintf(stderr, "Inconsistent LN in @SQ header at line %d\n", reader.lines());
            headerFault = true;
        }
    }
    if (rc < 0) {
        fprintf(stderr, "Failed to read header at line %d: %s\n", reader.lines(), reader.errorText());
        return false;
    }
    if (headerFault) return false;
    // Gives contigs without any interval a slot too; the test keeps the resize from ever dropping
    // slots.
    if (intervals.size() < contigs.size()) intervals.resize(contigs.size());

    // The line that ended the header is the first body line.
    for (; rc > 0; rc = reader.next()) {
        char* line = reader.text();
        if (line[0] == '#') continue;
        std::vector<char*> fields = splitTabs(line);
        // A blank line counts as zero columns and fails the load.
        if (fields.size() != 5) {
            fprintf(stderr, "5 tab separated columns expected, got %zu at line %d\n", fields.size(), reader.lines());
            return false;
        }
        auto it = contigIndexByName.find(fields[0]);
        // Unlike in the BED, VCF and region loaders, a body line cannot introduce a contig.
        if (it == contigIndexByName.end()) {
            fprintf(stderr, "Cannot find contig %s at line %d\n", fields[0], reader.lines());
            return false;
        }
        const int64_t start = leadingInteger(fields[1]);
        const int64_t end = leadingInteger(fields[2]);
        // Both ends are 1-based and inclusive: 100 to 100 is one base, stored as [99, 100), while
        // 100 to 99 is refused. With end held to 32 bits, start - 1 < end bounds start as well, so
        // the casts below lose nothing.
        if (start < 1 || end < 0 || end > UINT32_MAX || start - 1 >= end) {
            fprintf(stderr, "Invalid interval [%s,%s] at line %d\n", fields[1], fields[2], reader.lines());
            return false;
        }
        bool reverse;
        if (strcmp(fields[3], "-") == 0) {
            reverse = true;
        } else if (strcmp(fields[3], "+") == 0) {
            reverse = false;
        } else {
            fprintf(stderr, "Invalid strand flag %s at line %d\n", fields[3], reader.lines());
            return false;
        }
        const uint32_t length = contigLength(it->second);
        // Just a warning: the interval is still added with its end unclipped.
        if (length != UNKNOWN_LENGTH && length < end)
            fprintf(stderr, "Warning: target out of bound at line %d\n", reader.lines());
        addInterval(it->second, static_cast<uint32_t>(start - 1), static_cast<uint32_t>(end), reverse, fields[4]);
    }
    if (rc < 0) {
        fprintf(stderr, "Failed to read file at line %d: %s\n", reader.lines(), reader.errorText());
        return false;
    }
    return true;
}

bool IntervalList::loadBed(IOHandle& file) {
    constexpr int MAX_FAULTS = 9;
    LineReader reader(file);
    int faults = 0;
    int rc = 0;
    // The fault count is tested before reading, so the tenth fault stops the loop without taking
    // another line.
    while (faults <= MAX_FAULTS && (rc = reader.next()) > 0) {
        char* line = reader.text();
        if (line[0] == '#' || beginsWith(line, "browser") || beginsWith(line, "track")) continue;
        std::vector<char*> fields = splitIntervalFields(line);
        if (fields.empty()) continue;
        if (fields.size() < 3) {
            fprintf(stderr, "Failed to parse line %d\n", reader.lines());
            ++faults;
            continue;
        }
        const int32_t contig = addContig(fields[0], UNKNOWN_LENGTH);
        uint32_t start = 0, end = 0;
        if (!parseDecimal(fields[1], start)) {
            fprintf(stderr, "Invalid chromStart value %s at line %d\n", fields[1], reader.lines());
            ++faults;
            continue;
        }
        if (!parseDecimal(fields[2], end)) {
            fprintf(stderr, "Invalid chromEnd value %s at line %d\n", fields[2], reader.lines());
            ++faults;
            continue;
        }
        // BED positions are already 0-based and half-open, so nothing is shifted. Equal values
        // pass and give an empty interval.
        if (end < start) {
            fprintf(stderr, "chromStart > chromEnd at line %d\n", reader.lines());
            ++faults;
            continue;
        }
        // After the first fault the load is bound to fail; later lines are checked for their
        // messages but add no interval.
        if (faults == 0) addInterval(contig, start, end, false, fields.size() > 3 ? fields[3] : "");
    }
    if (faults > MAX_FAULTS) return false;
    if (rc < 0) {
        fprintf(stderr, "Failed to read file at line %d: %s\n", reader.lines(), reader.errorText());
        return false;
    }
    return faults == 0;
}

bool IntervalList::loadVcf(IOHandle& file) {
    LineReader reader(file);
    bool headerFault = false;
    int rc;
    while ((rc = reader.next()) > 0) {
        char* line = reader.text();
        if (line[0] != '#') break;
        if (!beginsWith(line, "##")) continue;
        char* open = strchr(line, '<');
        // The last '>' closes the item list, so one inside a value does no harm.
        char* close = strrchr(line, '>');
        if (!open || !close || close < open) continue;
        // The "##" test above guarantees that open is not before line + 2. In
        // "##contig=<ID=chr1,length=1000>" the text between them is "contig=".
        if (std::string(line + 2, open) != "contig=") continue;
        auto items = keyValues(std::string(open + 1, close));
        auto id = items.find("ID");
        if (id == items.end()) {
            fprintf(stderr, "Missing ID in contig header at line %d\n", reader.lines());
            return false;
        }
        auto lengthItem = items.find("length");
        // The length is optional; without it a new contig is entered as unknown and a known one
        // keeps what it has.
        const uint32_t length = lengthItem == items.end() ? UNKNOWN_LENGTH : lengthValue(lengthItem->second.c_str());
        auto it = contigIndexByName.find(id->second);
        if (it == contigIndexByName.end()) {
            addContig(id->second, length);
        } else if (length != UNKNOWN_LENGTH) {
            if (contigLength(it->second) == UNKNOWN_LENGTH) {
                contigs[it->second].length = static_cast<int32_t>(length);
            } else if (contigLength(it->second) != length) {
                fprintf(stderr, "Inconsistent length in contig header at line %d\n", reader.lines());
                headerFault = true;
            }
        }
    }
    if (rc < 0) {
        fprintf(stderr, "Failed to read header at line %d: %s\n", reader.lines(), reader.errorText());
        return false;
    }
    if (headerFault) return false;
    if (intervals.size() < contigs.size()) intervals.resize(contigs.size());

    for (; rc > 0; rc = reader.next()) {
        char* line = reader.text();
        if (line[0] == '#') continue;
        std::vector<char*> fields = splitTabs(line);
        if (fields.size() < 4) {
            fprintf(stderr, "Too few columns at line %d\n", reader.lines());
            return false;
        }
        const int32_t contig = addContig(fields[0], UNKNOWN_LENGTH);
        const int64_t pos = leadingInteger(fields[1]);
        // For a position below 1 this wraps around, which is harmless because pos < 1 is refused
        // before start is used.
        const uint64_t start = static_cast<uint64_t>(pos - 1);
        // The record covers its reference allele: position 100 with "ACG" gives [99, 102).
        uint64_t end = start + strlen(fields[3]);
        if (pos < 1 || end > UINT32_MAX) {
            fprintf(stderr, "Invalid POS value %s at line %d\n", fields[1], reader.lines());
            return false;
        }
        if (fields.size() >= 8) {
            const char* info = fields[7];
            for (const char* p = info; (p = strstr(p, "END=")) != nullptr; p += 4) {
                // Accepts END only as a whole key. In "CIEND=-5,5;END=200" the first match follows
                // "I" and is skipped, and the second one counts.
                if (p != info && p[-1] != ';') continue;
                const int64_t endValue = leadingInteger(p + 4);
                // END is 1-based and inclusive, which equals the half-open end, so it needs no
                // shift. For position 100, END=100 is one base and END=99 is refused.
                if (endValue <= static_cast<int64_t>(start) || endValue > UINT32_MAX) {
                    fprintf(stderr, "Invalid END value %u < %u at line %d\n", static_cast<uint32_t>(endValue),
                            static_cast<uint32_t>(pos), reader.lines());
                    return false;
                }
                // Replaces the end taken from the reference allele, even when that one was larger.
                end = static_cast<uint64_t>(endValue);
                break;
            }
        }
        addInterval(contig, static_cast<uint32_t>(start), static_cast<uint32_t>(end), false, std::string());
    }
    if (rc < 0) {
        fprintf(stderr, "Failed to read file at line %d: %s\n", reader.lines(), reader.errorText());
        return false;
    }
    return true;
}

bool IntervalList::loadRegionLines(IOHandle& file) {
    LineReader reader(file);
    int rc;
    while ((rc = reader.next()) > 0) {
        char* line = reader.text();
        if (line[0] == '#') continue;
        // Just the first field is parsed as a region; a second one on the line is ignored.
        std::vector<char*> fields = splitIntervalFields(line);
        if (fields.empty()) continue;
        GenomeRegion region;
        // A failed parse leaves the field whole, so the message can show it as written.
        if (!region.parse(fields[0])) {
            fprintf(stderr, "Failed to parse interval string %s at line %d\n", fields[0], reader.lines());
            return false;
        }
        // A text such as ":5-10" parses but names no contig; it is skipped without a message.
        if (region.contig[0] == '\0') continue;
        addInterval(addContig(region.contig, UNKNOWN_LENGTH), region.start, region.end, false, std::string());
    }
    if (rc < 0) {
        fprintf(stderr, "Failed to read file at line %d: %s\n", reader.lines(), reader.errorText());
        return false;
    }
    return true;
}
