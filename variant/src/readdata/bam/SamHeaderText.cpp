/*
 * Merges the @PG chains of several inputs and builds the raw SAM header that the writers take.
 * mergeProgramLines reads each input's lines into ProgramRecords linked to their parents, groups
 * records that compare equal across inputs, and gives each group one new ID. addProgramLine then
 * hangs a new line on the chain ends found there, running the merge first if pgLines is still
 * empty. makeSamHeaderText comes last, since it writes pgLines as they stand. The state passed
 * between the steps is the caller's SamHeaderLines, whose header pointer must be set before the
 * first call.
 */
#include "readdata/bam/SamHeaderText.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <new>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/bam/BamHeaderSource.h"

namespace {

// One @PG line of one input while the chains are merged.
struct ProgramRecord {
    HeaderFields fields;  // without the "@PG" item
    // Points into the same deque as the record itself; null for the first program of a chain.
    const ProgramRecord* parent = nullptr;
    // Counts the records of the same input that name this one in PP; zero marks the end of a
    // chain.
    int32_t childCount = 0;
};

// Program-record order: PN, CL, VN, DS (missing first), then the parents
// (none first). The ID takes no part.
int compareProgramRecords(const ProgramRecord* a, const ProgramRecord* b) {
    // Two inputs that ran the same program under different IDs compare equal here, so they later
    // share one group. With equal PN and CL, a record with VN sorts after one without it, and DS
    // is then not looked at.
    for (const char* key : {"PN", "CL", "VN", "DS"}) {
        auto ia = a->fields.find(key), ib = b->fields.find(key);
        const bool ha = ia != a->fields.end(), hb = ib != b->fields.end();
        if (ha != hb) return ha ? 1 : -1;
        if (ha)
            if (int c = ia->second.compare(ib->second)) return c;
    }
    if (!a->parent || !b->parent) return a->parent ? 1 : (b->parent ? -1 : 0);
    // The recursion ends because readInputPrograms has refused cycles before it links any parent.
    return compareProgramRecords(a->parent, b->parent);
}

// Orders the group map by content, so fields and parent of a record must not change once it is a
// key.
struct ProgramLess {
    bool operator()(const ProgramRecord* a, const ProgramRecord* b) const { return compareProgramRecords(a, b) < 0; }
};

struct ProgramGroup {
    std::vector<std::pair<std::string, int32_t>> members;  // (ID, input index)
    std::string newId;
};

// The path is used in error texts only, so an index outside the inputs gives a placeholder instead
// of an exception.
std::string inputPath(const BAMHeader& header, int32_t input) {
    if (input >= 0 && size_t(input) < header.inputs.size()) return header.inputs[size_t(input)]->inputPath();
    return "(unknown input)";
}

// Reads and checks the @PG records of one input; appends them to `storage`
// in line order.
std::vector<ProgramRecord*> readInputPrograms(const std::vector<std::string>& lines, const std::string& path,
                                              std::deque<ProgramRecord>& storage) {
    std::vector<ProgramRecord*> records;
    std::map<std::string, ProgramRecord*> byId;
    for (const std::string& line : lines) {
        // A deque keeps its elements in place when it grows at the end, so the pointers in byId,
        // in the result and in parent stay valid.
        ProgramRecord& rec = storage.emplace_back();
        splitKeyValues(line.c_str(), "\t", ":", rec.fields);
        rec.fields.erase("@PG");
        auto id = rec.fields.find("ID");
        if (id == rec.fields.end())
            throw RuntimeError(errorMessage("BAM file %s has \"@PG\" line that doesn't contain 'ID'\n", path.c_str()));
        if (!byId.emplace(id->second, &rec).second)
            throw RuntimeError(errorMessage("BAM file %s has duplicated \"@PG\" lines for 'ID' %s\n", path.c_str(),
                                            id->second.c_str()));
        records.push_back(&rec);
    }
    // Returns null both for a record without PP and for a PP that names no ID; the loop below
    // tells the two apart by looking for PP first.
    auto parentOf = [&byId](const ProgramRecord* rec) -> ProgramRecord* {
        auto pp = rec->fields.find("PP");
        if (pp == rec->fields.end()) return nullptr;
        auto it = byId.find(pp->second);
        return it == byId.end() ? nullptr : it->second;
    };
    for (const auto& [id, rec] : byId) {
        auto pp = rec->fields.find("PP");
        if (pp == rec->fields.end()) continue;
        ProgramRecord* cur = parentOf(rec);
        if (!cur)
            throw RuntimeError(errorMessage("BAM file %s has \"@PG\" line that has invalid 'PP' %s\n", path.c_str(),
                                            pp->second.c_str()));
        bool ended = false;
        // A chain without a cycle ends within as many steps as there are records. With A and B
        // naming each other, the walk from A goes B, A, B in two steps without an end, so it is a
        // cycle.
        for (size_t step = 0; step < byId.size() && !ended; ++step) {
            ProgramRecord* next = parentOf(cur);
            if (next) {
                cur = next;
            } else {
                ended = true;
            }
        }
        if (!ended)
            throw RuntimeError(errorMessage(
                "BAM file %s has \"@PG\" lines that contain 'PP' attributes that create a cycle\n", path.c_str()));
    }
    // Links are set only after all records passed the checks, so parent chains are finite from
    // here on.
    for (ProgramRecord* rec : records) {
        if (ProgramRecord* parent = parentOf(rec)) {
            rec->parent = parent;
            ++parent->childCount;
        }
    }
    return records;
}

}  // namespace

void mergeProgramLines(SamHeaderLines& lines) {
    const BAMHeader& header = *lines.header;
    // Lines are kept apart by input because an ID is unique only within its own input.
    std::map<int32_t, std::vector<std::string>> byInput;
    for (const auto& [line, input] : header.pgLineInputs) byInput[input].push_back(line);

    std::deque<ProgramRecord> storage;
    std::map<const ProgramRecord*, ProgramGroup, ProgramLess> groups;
    for (const auto& [input, inputLines] : byInput) {
        // Records of different inputs that compare equal land in one group, whose key is the
        // record that came first.
        for (ProgramRecord* rec : readInputPrograms(inputLines, inputPath(header, input), storage))
            groups[rec].members.emplace_back(rec->fields.at("ID"), input);
    }

    std::set<std::string> taken;
    for (auto& [rec, group] : groups) {
        // After sorting, the front member holds the smallest ID, with the lower input index first
        // among equal IDs, so the choice does not depend on the order of insertion.
        std::sort(group.members.begin(), group.members.end());
        const std::string& first = group.members.front().first;
        std::string base = first, candidate = first;
        auto pn = rec->fields.find("PN");
        // If "x" is taken and PN is "bwa", the tries are "bwa_1", "bwa_2" and so on; without PN
        // they are "x_1", "x_2".
        for (int n = 1; taken.count(candidate); ++n) {
            if (base == first && pn != rec->fields.end()) base = pn->second;
            candidate = base + "_" + std::to_string(n);
        }
        taken.insert(candidate);
        group.newId = candidate;
    }

    // A second pass is needed because a parent can sort after its child, so all new IDs must exist
    // before any PP is written.
    for (const auto& [rec, group] : groups) {
        HeaderFields fields = rec->fields;
        fields["ID"] = group.newId;
        // The lookup compares content, so it finds the parent's group even when its key is a
        // record of another input.
        if (rec->parent) fields["PP"] = groups.at(rec->parent).newId;
        lines.pgLines.push_back(formatHeaderLine("PG", fields));
        lines.pgIds.insert(group.newId);
        if (rec->childCount == 0) lines.chainEnds.insert(group.newId);
    }
}

void addProgramLine(SamHeaderLines& lines, const std::string& id, const std::string& commandLine,
                    const std::string& name) {
    if (lines.pgLines.empty()) mergeProgramLines(lines);
    HeaderFields fields{{"PN", name.empty() ? id : name}, {"VN", PROGRAM_LINE_VERSION}, {"CL", commandLine}};
    int k = 0;
    // With three chain ends and id "tool" still free, the lines get "tool", "tool_1" and "tool_2".
    // The set of ends is not changed, so lines added by a second call also follow the merged input
    // chains.
    for (const std::string& end : lines.chainEnds) {
        std::string candidate = id;
        while (lines.pgIds.count(candidate)) candidate = id + "_" + std::to_string(++k);
        lines.pgIds.insert(candidate);
        fields["ID"] = candidate;
        fields["PP"] = end;
        lines.pgLines.push_back(formatHeaderLine("PG", fields));
    }
}

namespace {

char* mallocText(const std::string& text) {
    // Allocated with malloc, as cram_api_header_to_bam does for the same fields; the extra byte
    // takes the closing NUL.
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace

BamRawHeaderPtr makeSamHeaderText(const SamHeaderLines& lines) {
    const BAMHeader& header = *lines.header;
    const std::vector<Contig>& contigs = lines.contigs.empty() ? header.contigs : lines.contigs;
    BamRawHeaderPtr raw(new BamRawHeader);
    // One entry more than needed keeps the size above zero, so a null result means out of memory
    // even without contigs.
    raw->targetNames = static_cast<char**>(std::calloc(contigs.size() + 1, sizeof(char*)));
    raw->targetLengths = static_cast<uint32_t*>(std::calloc(contigs.size() + 1, sizeof(uint32_t)));
    if (!raw->targetNames || !raw->targetLengths) throw std::bad_alloc();

    std::string text = (lines.hdLine.empty() ? std::string("@HD\tVN:1.5\tSO:coordinate") : lines.hdLine) + "\n";
    for (const Contig& c : contigs) {
        raw->targetNames[raw->targetCount] = mallocText(c.name);
        raw->targetLengths[raw->targetCount] = uint32_t(c.length);
        // Raised after both entries are filled, so the count covers no empty slot if a later
        // allocation throws.
        ++raw->targetCount;
        text += "@SQ\tSN:" + std::string(c.name) + "\tLN:" + std::to_string(uint32_t(c.length));
        auto sq = header.sqAttributes.find(c.name);
        // SN and LN were just written from the contig, so the input's values for them are left out
        // and each tag appears once.
        if (sq != header.sqAttributes.end())
            for (const auto& [key, value] : sq->second.fields)
                if (key != "SN" && key != "LN") text += "\t" + key + ":" + value;
        text += "\n";
    }
    auto addLines = [&text](const std::vector<std::string>& own, const std::vector<std::string>& fallback) {
        for (const std::string& line : own.empty() ? fallback : own) text += line + "\n";
    };
    addLines(lines.rgLines, header.rgLines);
    // Unlike the other groups, @PG lines have no fallback to the input header: with empty pgLines
    // the text has none.
    for (const std::string& line : lines.pgLines) text += line + "\n";
    addLines(lines.coLines, header.coLines);
    addLines(lines.otherLines, header.otherLines);
    raw->text = mallocText(text);
    raw->textLength = int32_t(text.size());
    return raw;
}
