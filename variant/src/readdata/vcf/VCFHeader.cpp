/*
 * Turns header text into three stores (plain meta lines, sample names and structured lines grouped
 * by kind) and turns them back into text. Reading goes line by line: the #CHROM line fills the
 * sample list, and other '#' lines go through one splitter that picks the store. Edits work
 * directly on the stores, and text() rebuilds the whole header from them, so the order in which
 * different kinds were read is not kept. Lookups hand out pointers into the stored strings, which
 * hold only until the header is next changed or destroyed.
 */
#include "readdata/vcf/VCFHeader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "readdata/io/IOHandle.h"

namespace {

// The match includes the tab after FORMAT, so a #CHROM line that ends at INFO is not taken as the
// sample line and read() then returns false.
constexpr char SAMPLE_LINE_PREFIX[] = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t";
constexpr size_t SAMPLE_LINE_PREFIX_LEN = sizeof SAMPLE_LINE_PREFIX - 1;

// One built-in definition. The description carries its own double quotes because attribute values
// are stored and written as raw text.
struct StandardFormat {
    const char* id;
    const char* number;
    const char* type;
    const char* description;
};

constexpr StandardFormat STANDARD_FORMATS[] = {
    {"AD", "R", "Integer", "\"Allelic depths for the ref and alt alleles in the order listed\""},
    {"DP", "1", "Integer", "\"Read depth\""},
    {"GQ", "1", "Integer", "\"Genotype quality\""},
    {"GT", "1", "String", "\"Genotype\""},
    {"PL", "G", "Integer", "\"The phred-scaled genotype likelihoods rounded to the closest integer\""},
};

// True when `line` starts with key immediately followed by "=".
bool startsWithKey(const std::string& line, const char* key) {
    // The size test comes first so that line[n] exists. Key "source" matches "source=x" but not
    // "sourceDate=x".
    size_t n = strlen(key);
    return line.size() > n && line.compare(0, n, key) == 0 && line[n] == '=';
}

// rfind limited to position 0 can match only at the start, so the rest of the text is not
// searched.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// Sorts one '#' line into the stores, trimming its end in place. "##INFO=<ID=DP,Number=1>" becomes
// kind INFO with id DP and attribute "Number=1"; "##source=x" becomes the meta line "source=x".
void VCFHeader::parseLine(std::string& line, bool& sawFileformat) {
    while (!line.empty() && (line.back() == '\t' || line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.size() < 2 || line[1] != '#') return;  // a '#' line that is neither ## nor the sample line

    const size_t eq = line.find('=', 2);
    // A line is structured only when '<' directly follows the first '=' and '>' is the last byte,
    // which is why trailing tabs and line ends had to be trimmed first.
    if (eq != std::string::npos && eq + 1 < line.size() && line[eq + 1] == '<' && line.back() == '>') {
        Line entry;
        const size_t begin = eq + 2;
        const size_t end = line.size() - 1;
        size_t p = begin;
        // Items are cut at every comma, also inside quotes: Description="a, b" is stored as two
        // attributes. text() joins attributes with commas again, which restores the same text, so
        // the pieces must stay adjacent and in order.
        for (;;) {
            size_t comma = line.find(',', p);
            if (comma == std::string::npos || comma > end) comma = end;
            // The ID is kept apart from the attributes, so text() writes it first wherever it
            // stood in the line.
            if (line.compare(p, 3, "ID=") == 0 && comma - p >= 3)
                entry.id.assign(line, p + 3, comma - p - 3);
            else
                entry.attrs.emplace_back(line, p, comma - p);
            if (comma == end) break;
            p = comma + 1;
        }
        lines_[line.substr(2, eq - 2)].push_back(std::move(entry));
        return;
    }
    // The version line is only noted, not stored, because text() writes its own; storing it would
    // give two in the output.
    if (eq != std::string::npos && line.compare(2, eq - 2, "fileformat") == 0) {
        sawFileformat = true;
        return;
    }
    meta_.push_back(line.substr(2));
}

bool VCFHeader::read(IOHandle& handle) {
    meta_.clear();
    samples_.clear();
    lines_.clear();
    bool sawFileformat = false;
    bool sawSamples = false;

    char* buffer = nullptr;
    size_t capacity = 0;
    // The position is taken before each line, since a line must be consumed before its first byte
    // shows that it is data. A handle that cannot tell its position fails only when a data line is
    // reached.
    int64_t lineStart = handle.seek(0, SEEK_CUR);
    bool ok = true;
    std::string line;
    for (;;) {
        int64_t n = handleGetline(handle, &buffer, &capacity, '\n');
        if (n <= 0) {
            // Zero is the plain end of the data, so a header without records can still succeed; a
            // negative count is a read fault.
            if (n < 0) ok = false;
            break;
        }
        if (buffer[0] != '#') {
            // Leave the handle at the start of the first data line.
            if (lineStart < 0 || handle.seek(lineStart, SEEK_SET) < 0) ok = false;
            break;
        }
        if (static_cast<size_t>(n) >= SAMPLE_LINE_PREFIX_LEN &&
            memcmp(buffer, SAMPLE_LINE_PREFIX, SAMPLE_LINE_PREFIX_LEN) == 0) {
            // Names are cut at tabs; the last one runs to the newline.
            const char* p = buffer + SAMPLE_LINE_PREFIX_LEN;
            const char* end = buffer + n;
            if (end[-1] == '\n') --end;
            for (;;) {
                // The last name has no tab after it and ends the loop. "S1\tS2" gives S1 and S2;
                // an empty rest gives one sample with an empty name.
                const char* tab = static_cast<const char*>(memchr(p, '\t', end - p));
                samples_.emplace_back(p, (tab ? tab : end) - p);
                if (!tab) break;
                p = tab + 1;
            }
            sawSamples = true;
        } else {
            line.assign(buffer, n);
            parseLine(line, sawFileformat);
        }
        lineStart = handle.seek(0, SEEK_CUR);
    }
    // handleGetline allocates and grows the buffer, but it is owned here; the loop is left only by
    // break, so this line is reached on faults too.
    free(buffer);
    return ok && handle.error() == 0 && sawFileformat && sawSamples;
}

// Not const, because sorting reorders the stored lines: an index cursor used with find() on INFO
// or FORMAT does not stay meaningful across this call.
std::string VCFHeader::text() {
    std::string out = "##fileformat=VCFv4.2\n";
    for (auto& [kind, list] : lines_) {
        // Other kinds keep their insertion order, which matters for contig lines, where the order
        // carries meaning. The stable sort keeps lines with equal IDs in their relative order.
        if (kind == "FORMAT" || kind == "INFO")
            std::stable_sort(list.begin(), list.end(), [](const Line& a, const Line& b) { return a.id < b.id; });
        for (const Line& l : list) {
            out += "##";
            out += kind;
            out += "=<ID=";
            out += l.id;
            for (const std::string& a : l.attrs) {
                out.push_back(',');
                out += a;
            }
            out += ">\n";
        }
    }
    for (const std::string& m : meta_) {
        out += "##";
        out += m;
        out.push_back('\n');
    }
    out += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
    // Without samples the column line stops at INFO, matching records that are written without a
    // FORMAT column.
    if (!samples_.empty()) {
        out += "\tFORMAT";
        for (const std::string& s : samples_) {
            out.push_back('\t');
            out += s;
        }
    }
    out.push_back('\n');
    return out;
}

bool VCFHeader::write(IOHandle& handle) {
    const std::string out = text();
    const int64_t n = handle.write(out.data(), static_cast<int64_t>(out.size()));
    return n == static_cast<int64_t>(out.size()) && handle.error() == 0;
}

// Samples are appended even when a name is already present; with two samples here and three in
// `other`, sampleIndex becomes 2, 3, 4. uniquifySamples() can follow, since it renames in place
// and leaves these indexes valid.
bool VCFHeader::merge(const VCFHeader& other, std::vector<int>& sampleIndex) {
    sampleIndex.assign(other.samples_.size(), -1);
    for (size_t i = 0; i < other.samples_.size(); ++i) {
        sampleIndex[i] = static_cast<int>(samples_.size());
        samples_.push_back(other.samples_[i]);
    }
    for (const std::string& m : other.meta_)
        if (std::find(meta_.begin(), meta_.end(), m) == meta_.end()) meta_.push_back(m);
    for (const auto& [kind, list] : other.lines_) {
        std::vector<Line>& mine = lines_[kind];
        for (const Line& l : list) {
            // Only the ID is compared, so on a clash this header's definition wins and the other's
            // attributes are ignored.
            bool present = std::any_of(mine.begin(), mine.end(), [&](const Line& x) { return x.id == l.id; });
            if (present) continue;
            // By now the samples, the meta lines and the kinds sorting before "contig" have been
            // added, so after false the header is partly merged and not restored.
            if (kind == "contig") return false;
            mine.push_back(l);
        }
    }
    return true;
}

bool VCFHeader::uniquifySamples() {
    // A candidate must differ from every name read and every name given so
    // far, or a renamed sample could collide with a later or earlier one.
    std::unordered_map<std::string, int> counts;
    // Seeded with all names as read, so later ones count too: A, A, A:1 becomes A, A:2, A:1,
    // because A:1 is already taken when the second A is renamed.
    std::unordered_set<std::string> taken(samples_.begin(), samples_.end());
    const size_t total = samples_.size();
    for (std::string& name : samples_) {
        int c = counts[name]++;
        if (c == 0) continue;
        for (int k = c;; ++k) {
            std::string candidate = name + ":" + std::to_string(k);
            if (taken.insert(candidate).second) {
                name = std::move(candidate);
                break;
            }
        }
    }
    // `counts` is keyed by the names as read, so fewer keys than samples means that at least one
    // name was repeated.
    return counts.size() < total;
}

void VCFHeader::addMeta(const char* key, const char* value) {
    std::string line = key;
    line.push_back('=');
    line += value;
    meta_.push_back(std::move(line));
}

// The arguments after id must all be C strings, since each is fetched as a const char*. A null in
// a value's place ends the list as well.
void VCFHeader::addLine(const char* kind, const char* id, ...) {
    std::vector<Line>& list = lines_[kind];
    auto it = std::find_if(list.begin(), list.end(), [&](const Line& l) { return l.id == id; });
    Line* line;
    if (it != list.end()) {
        // The pointer into the vector stays valid because nothing is added to the list after this
        // point.
        line = &*it;
        line->attrs.clear();
    } else {
        list.push_back(Line{id, {}});
        line = &list.back();
    }
    va_list args;
    va_start(args, id);
    for (;;) {
        const char* key = va_arg(args, const char*);
        if (!key) break;
        const char* value = va_arg(args, const char*);
        if (!value) break;
        line->attrs.push_back(std::string(key) + "=" + value);
    }
    va_end(args);
}

// A null number, type or description acts as the end of the list in addLine, so that attribute and
// those after it are left out.
void VCFHeader::addInfo(const char* id, const char* number, const char* type, const char* description) {
    addLine("INFO", id, "Number", number, "Type", type, "Description", description, static_cast<const char*>(nullptr));
}

void VCFHeader::addFormat(const char* id, const char* number, const char* type, const char* description) {
    addLine("FORMAT", id, "Number", number, "Type", type, "Description", description,
            static_cast<const char*>(nullptr));
}

void VCFHeader::addStandardFormat(const char* id) {
    for (const StandardFormat& f : STANDARD_FORMATS)
        if (strcmp(f.id, id) == 0) addFormat(f.id, f.number, f.type, f.description);
}

void VCFHeader::removeMeta(const char* key) {
    std::erase_if(meta_, [&](const std::string& m) { return startsWithKey(m, key); });
}

void VCFHeader::remove(const char* kind, const char* id) {
    auto it = lines_.find(kind);
    if (it == lines_.end()) return;
    if (id)
        std::erase_if(it->second, [&](const Line& l) { return l.id == id; });
    else
        it->second.clear();
    // Dropping the emptied kind leaves no bare entry in lines().
    if (it->second.empty()) lines_.erase(it);
}

const char* VCFHeader::getMeta(const char* key, size_t& cursor) const {
    if (!key) return cursor < meta_.size() ? meta_[cursor++].c_str() : nullptr;
    const size_t n = strlen(key);
    for (; cursor < meta_.size(); ++cursor) {
        // The offset skips the key and its '=': for "source" n is 6, and the value of "source=x"
        // starts at 7. The cursor moves past the hit so that the next call continues behind it.
        if (startsWithKey(meta_[cursor], key)) return meta_[cursor++].c_str() + n + 1;
    }
    return nullptr;
}

const VCFHeader::Line* VCFHeader::find(const char* kind, const char* id, size_t& cursor) const {
    auto it = lines_.find(kind);
    if (it == lines_.end()) return nullptr;
    const std::vector<Line>& list = it->second;
    for (; cursor < list.size(); ++cursor) {
        // The cursor is an index into this kind's list, so it must be restarted at 0 for another
        // kind.
        if (!id || list[cursor].id == id) return &list[cursor++];
    }
    return nullptr;
}

// The results point into the stored attributes just past the prefix (7, 5 and 12 bytes), so a
// description still starts with its quote.
bool VCFHeader::getDef(const char* kind, const char* id, const char** number, const char** type,
                       const char** description) const {
    *number = *type = *description = nullptr;
    size_t cursor = 0;
    const Line* line = find(kind, id, cursor);
    if (!line) return false;
    for (const std::string& a : line->attrs) {
        if (startsWith(a, "Number="))
            *number = a.c_str() + 7;
        else if (startsWith(a, "Type="))
            *type = a.c_str() + 5;
        else if (startsWith(a, "Description="))
            *description = a.c_str() + 12;
    }
    return true;
}

bool VCFHeader::getInfoDef(const char* id, const char** number, const char** type, const char** description) const {
    return getDef("INFO", id, number, type, description);
}

bool VCFHeader::getFormatDef(const char* id, const char** number, const char** type,
                             const char** description) const {
    return getDef("FORMAT", id, number, type, description);
}

VCFHeader::ContigGroups VCFHeader::getContigs() const {
    ContigGroups groups;
    auto it = lines_.find("contig");
    if (it == lines_.end()) return groups;
    // Declared outside the loop so that a line without assembly= inherits the last one seen; lines
    // before any assembly fall into the group with the empty name.
    std::string assembly;
    for (const Line& l : it->second) {
        Contig contig{l.id.c_str(), 0, -1};
        for (const std::string& a : l.attrs) {
            if (startsWith(a, "length="))
                contig.length = atoi(a.c_str() + 7);
            else if (startsWith(a, "assembly="))
                assembly = a.substr(9);
        }
        groups[assembly].push_back(contig);
    }
    return groups;
}

// Existing entries are overwritten and surplus ones dropped, along with their other attributes.
// The names must not point into this header's own contig lines, which resizing may move or free.
void VCFHeader::addContigs(const std::vector<Contig>& contigs, const char* assembly) {
    std::vector<Line>& list = lines_["contig"];
    list.resize(contigs.size());
    for (size_t i = 0; i < contigs.size(); ++i) {
        list[i].id = contigs[i].name;
        list[i].attrs.assign(1, "length=" + std::to_string(contigs[i].length));
        if (assembly) list[i].attrs.push_back(std::string("assembly=") + assembly);
    }
}

// The result points into `groups`, which must outlive it. The views in `wanted` likewise borrow
// from `names`, but only during the call.
const std::vector<Contig>* selectHeaderContigs(const std::vector<std::string>& names,
                                               const VCFHeader::ContigGroups& groups) {
    if (groups.empty()) return nullptr;
    if (groups.size() == 1) return &groups.begin()->second;
    std::set<std::string_view> wanted(names.begin(), names.end());
    const std::vector<Contig>* best = &groups.begin()->second;
    size_t bestCount = 0;
    for (const auto& [assembly, list] : groups) {
        size_t count = 0;
        for (const Contig& c : list) count += wanted.count(c.name) != 0;
        // The strict comparison keeps the earlier group on a tie: counts of 0, 3 and 3 select the
        // second group.
        if (count > bestCount) {
            bestCount = count;
            best = &list;
        }
    }
    return best;
}
