/*
 * Merges the headers of several input files into one and later matches its contigs to a reference.
 * The constructor reads the raw headers, unites the contig tables, then sorts the text lines by
 * tag into merged lists, read groups and samples. During the merge, inconsistencies are printed as
 * they are found and raise one exception at the end, while a header that fails to read raises one
 * at once. Contig and sample names are C strings that point to map keys. checkContigOrder may
 * later renumber the contigs, which changes what getContigIndex returns.
 */
#include "readdata/bam/BAMHeader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamHeaderSource.h"
#include "readdata/bam/BamRawHeader.h"
#include "readdata/bam/BamRecord.h"

// A fault found while merging: written to standard error with "Error: " in
// front; the merge goes on and fails at the end.
#define REPORT_FAULT(fmt, ...)                                             \
    do {                                                                   \
        std::fprintf(stderr, errorFormat(fmt) __VA_OPT__(, ) __VA_ARGS__); \
        failed = true;                                                     \
    } while (0)

namespace {

// The pointer refers into fields and holds only while that entry is left alone.
const char* fieldOrNull(const HeaderFields& fields, const char* key) {
    auto it = fields.find(key);
    return it == fields.end() ? nullptr : it->second.c_str();
}

std::string fieldOrEmpty(const HeaderFields& fields, const char* key) {
    auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

// Keeps the first of equal lines and their order: A, B, A becomes A, B. The insert copies a line
// into seen before the line is moved out, so the two steps cannot be swapped.
void removeRepeats(std::vector<std::string>& lines) {
    std::set<std::string> seen;
    std::vector<std::string> kept;
    for (std::string& line : lines)
        if (seen.insert(line).second) kept.push_back(std::move(line));
    lines = std::move(kept);
}

// Runs every modifier on one line (all of them, results or-ed).
bool modifyLine(const std::vector<ReadHeaderModifier*>& modifiers, const std::string& tag, HeaderFields& fields,
                int32_t input) {
    bool changed = false;
    // The |= calls modifyHeaderLine even when changed is already true, where || would stop; each
    // modifier sees the edits of those before it.
    for (ReadHeaderModifier* m : modifiers) changed |= m->modifyHeaderLine(tag, fields, input);
    return changed;
}

}  // namespace

// What the merge of the header lines keeps beside the header: the inputs'
// paths per read-group ID, the read groups seen with other attributes, and
// whether a fault was reported.
struct BAMHeader::LineMerge {
    std::map<std::string, std::vector<std::string>> rgPaths;  // ID -> path per @RG line
    // Per ID, the number of lines whose attributes differ from the first one's.
    std::map<std::string, int> rgConflicts;
    bool failed = false;
};

std::vector<BamRawHeader*> BAMHeader::readInputHeaders(bool& failed) {
    std::vector<BamRawHeader*> raw(inputs.size(), nullptr);
    for (size_t i = 0; i < inputs.size(); ++i) {
        BamHeaderSource* in = inputs[i];
        // A header already held is used as it is. A null one is reported but keeps its slot, since
        // raw and inputs share indexes.
        if (!in->inputHeader() && in->readHeader() < 0)
            throw RuntimeError(errorMessage("Failed to read %s: %s\n", in->inputPath().c_str(), in->getError()));
        raw[i] = in->inputHeader();
        if (!raw[i]) REPORT_FAULT("Cannot read header from BAM file %s\n", in->inputPath().c_str());
    }
    return raw;
}

// Works in two passes, because the tables need the final number of contigs. Inputs with chr1, chr2
// and chr2, chr3 give contigs chr1, chr2, chr3; for the second input contigTids is -1, 0, 1 and
// tidContigNames is chr2, chr3. On a length conflict the first length stays.
void BAMHeader::mergeContigs(const std::vector<BamRawHeader*>& raw, bool& failed) {
    for (const BamRawHeader* h : raw) {
        if (!h || !h->targetNames) continue;
        for (int32_t t = 0; t < h->targetCount; ++t) {
            const char* name = h->targetNames[t] ? h->targetNames[t] : "";
            // The new index is the size before the push below, so index and position agree. The
            // stored name points to the map's key, so entries must not be erased.
            auto [it, added] = contigIndex.emplace(name, int32_t(contigs.size()));
            if (added) {
                contigs.push_back(Contig{it->first.c_str(), 0, int32_t(h->targetLengths[t])});
            } else if (contigs[size_t(it->second)].length != int32_t(h->targetLengths[t])) {
                REPORT_FAULT("Incompatible contig length (%s) among input BAM files\n", name);
            }
        }
    }
    contigTids.assign(inputs.size(), std::vector<int32_t>(contigs.size(), -1));
    tidContigNames.assign(inputs.size(), {});
    for (size_t i = 0; i < raw.size(); ++i) {
        const BamRawHeader* h = raw[i];
        if (!h || !h->targetNames) continue;
        for (int32_t t = 0; t < h->targetCount; ++t) {
            auto it = contigIndex.find(h->targetNames[t] ? h->targetNames[t] : "");
            contigTids[i][size_t(it->second)] = t;
            tidContigNames[i].push_back(it->first.c_str());
        }
    }
}

void BAMHeader::mergeSqLine(const HeaderFields& fields, const std::string& line, const char* path, bool& failed) {
    const char* sn = fieldOrNull(fields, "SN");
    if (!sn) {
        REPORT_FAULT("BAM file %s does not have SN at one @SQ line\n", path);
        return;
    }
    if (const char* m5 = fieldOrNull(fields, "M5")) {
        auto known = sqM5.find(sn);
        if (known != sqM5.end() && known->second != m5) {
            REPORT_FAULT("BAM file %s @SQ SN:%s M5:%s does not match M5:%s from previous input files\n", path, sn, m5,
                         known->second.c_str());
        } else {
            sqM5[sn] = m5;
        }
    }
    auto [sq, first] = sqAttributes.try_emplace(sn);
    if (first) {
        sq->second.firstLine = line;
    } else if (fieldOrEmpty(fields, "AH") != fieldOrEmpty(sq->second.fields, "AH")) {
        REPORT_FAULT("Inconsistent AH tag in @SQ lines for SN:%s in the input headers\n", sn);
    }
    // insert never overwrites, so the first input to give a tag wins and later ones only add tags
    // still lacking; firstLine does not change.
    for (const auto& field : fields) sq->second.fields.insert(field);
}

void BAMHeader::mergeRgLine(HeaderFields& fields, std::string& line, const char* path, LineMerge& merge) {
    bool& failed = merge.failed;
    // Dropping PG first lets read groups that differ only there count as equal, and keeps it out
    // of rgLines.
    if (fields.erase("PG")) line = formatHeaderLine("RG", fields);
    const char* id = fieldOrNull(fields, "ID");
    if (!id) {
        REPORT_FAULT("Readgroup from %s does not have ID\n", path);
        return;
    }
    merge.rgPaths[id].push_back(path);
    auto [known, isNew] = readGroupIndex.try_emplace(id, int32_t(readGroups.size()));
    if (isNew) {
        ReadGroup group;
        group.attributes = fields;
        group.index = known->second;
        const char* sm = fieldOrNull(fields, "SM");
        if (!sm) {
            REPORT_FAULT("Readgroup %s from BAM file %s has no SM tag\n", id, path);
        } else {
            // Read groups with the same SM share one sample index: SM values a, b, a give 0, 1, 0.
            auto [sample, newSample] = sampleIndex.try_emplace(sm, int32_t(samples.size()));
            if (newSample) samples.push_back(sample->first.c_str());
            group.sampleIndex = sample->second;
        }
        readGroups.push_back(std::move(group));
        rgLines.push_back(line);
    } else if (readGroups[size_t(known->second)].attributes != fields) {
        // Only counted here; the constructor prints one message per ID after the inputs are
        // merged. The first attributes stay in force.
        ++merge.rgConflicts[id];
        failed = true;
    }
}

void BAMHeader::mergeInputLines(const BamRawHeader& h, int32_t input, const std::vector<ReadHeaderModifier*>& modifiers,
                                LineMerge& merge) {
    bool& failed = merge.failed;
    const char* path = inputs[size_t(input)]->inputPath().c_str();
    // textLength bounds the copy and a NUL ends it earlier; a null text or a negative length gives
    // an empty string.
    std::string text = h.text ? std::string(h.text, strnlen(h.text, size_t(std::max(h.textLength, 0)))) : std::string();
    // Offers the modifiers an @RG line with an empty ID, through which they can add a read group
    // to the input. If one reports a change, the line joins the text and is parsed below like the
    // rest, passing the modifiers a second time.
    HeaderFields added{{"ID", ""}};
    if (modifyLine(modifiers, "RG", added, input)) {
        // A text without a final newline would join the new line to its last one.
        if (!text.empty() && text.back() != '\n') text += '\n';
        text += formatHeaderLine("RG", added) + "\n";
    }
    bool hasHd = false, hasRg = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t stop = text.find('\n', start);
        if (stop == std::string::npos) stop = text.size();
        std::string line = text.substr(start, stop - start);
        // Without a final newline stop is the text size, so start goes one past it and the loop
        // ends.
        start = stop + 1;
        std::string tag;
        HeaderFields fields;
        // A line that does not parse is dropped without a fault.
        if (!parseHeaderLine(line, tag, fields)) continue;
        // The original text is kept unless a modifier reports a change; an emptied field set also
        // keeps it.
        if (modifyLine(modifiers, tag, fields, input) && !fields.empty()) line = formatHeaderLine(tag, fields);

        if (tag == "CO") {
            coLines.push_back(line);
        } else if (tag == "PG") {
            pgLines.push_back(line);
            pgLineInputs.emplace_back(line, input);
        } else if (tag == "HD") {
            hasHd = true;
            if (fieldOrEmpty(fields, "SO") != "coordinate")
                REPORT_FAULT("BAM file %s is not sorted by coordinate\n", path);
        } else if (tag == "SQ") {
            mergeSqLine(fields, line, path, failed);
        } else if (tag == "RG") {
            hasRg = true;
            mergeRgLine(fields, line, path, merge);
        } else {
            otherLines.push_back(line);
        }
    }
    if (!hasHd) REPORT_FAULT("The header line (@HD) is missing in BAM file %s\n", path);
    if (!hasRg) REPORT_FAULT("There is no readgroup (@RG) in BAM file %s\n", path);
}

BAMHeader::BAMHeader(const std::vector<BamHeaderSource*>& sources, const std::vector<ReadHeaderModifier*>& modifiers)
    : inputs(sources) {
    LineMerge merge;
    // 1. Headers.
    const std::vector<BamRawHeader*> raw = readInputHeaders(merge.failed);
    // 2-3. Contigs in first-seen order and the per-input tid tables.
    mergeContigs(raw, merge.failed);
    // 4-5. Header lines.
    for (size_t i = 0; i < raw.size(); ++i)
        if (raw[i]) mergeInputLines(*raw[i], int32_t(i), modifiers, merge);

    // 7. Repeated lines and the read-group conflict summary.
    removeRepeats(pgLines);
    removeRepeats(coLines);
    removeRepeats(otherLines);
    for (const auto& [id, count] : merge.rgConflicts) {
        std::string paths;
        // Joins the paths in input order, for example a.bam, b.bam; a file with two lines of this
        // ID appears twice.
        for (const std::string& p : merge.rgPaths[id]) paths += (paths.empty() ? "" : ", ") + p;
        std::string message =
            "Readgroup " + id + " with different attributes is present in multiple bam files: " + paths + ".";
        std::fprintf(stderr, "%s\n", message.c_str());
    }
    // Must follow the last addition to readGroups, so that the pointers it stores refer to
    // attributes in their final place.
    linkReadGroups();

    // 8.
    if (merge.failed) throw RuntimeError(errorFormat("Invalid input BAM files"));
}

BAMHeader::BAMHeader(const BAMHeader&) = default;

BAMHeader::~BAMHeader() = default;

void BAMHeader::linkReadGroups() {
    for (auto& [id, position] : readGroupIndex) {
        ReadGroup& group = readGroups[size_t(position)];
        group.id = id.c_str();
        group.header = this;
        group.platform = fieldOrNull(group.attributes, "PL");
        group.center = fieldOrNull(group.attributes, "CN");
        group.library = fieldOrNull(group.attributes, "LB");
        group.platformUnit = fieldOrNull(group.attributes, "PU");
        group.sample = group.sampleIndex >= 0 ? samples[size_t(group.sampleIndex)] : nullptr;
    }
}

const std::string& BAMHeader::inputPathOf(int32_t inputIndex) const {
    static const std::string unknown = "(unknown input)";
    if (inputIndex < 0 || size_t(inputIndex) >= inputs.size()) return unknown;
    return inputs[size_t(inputIndex)]->inputPath();
}

int32_t BAMHeader::getContigIndex(const char* name) const {
    if (!name) return -1;
    auto it = contigIndex.find(name);
    return it == contigIndex.end() ? -1 : it->second;
}

// On success contigs follows the reference order: with reference chr1, chr2, chr3, the contigs
// chr3, chr1 become chr1, chr3. A mismatch returns -1 and leaves them untouched. contigIndex and
// contigTids keep the old numbering here; checkContigOrder renews them.
int BAMHeader::checkContigSizes(const std::vector<Contig>& reference) {
    std::map<std::string, size_t> positions;
    // emplace keeps the first position when the reference repeats a name.
    for (size_t k = 0; k < reference.size(); ++k) positions.emplace(reference[k].name, k);
    bool failed = false;
    for (const Contig& c : contigs) {
        auto it = positions.find(c.name);
        if (it == positions.end()) {
            REPORT_FAULT("Contig %s from the bam files is not present in the reference\n", c.name);
        } else if (reference[it->second].reserved != c.reserved || reference[it->second].length != c.length) {
            REPORT_FAULT("Contig %s has different size in the bam files than in the reference\n", c.name);
        }
    }
    if (failed) return -1;
    std::vector<std::pair<size_t, Contig>> ordered;
    for (const Contig& c : contigs) ordered.emplace_back(positions[c.name], c);
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    contigs.clear();
    for (const auto& entry : ordered) contigs.push_back(entry.second);
    return 0;
}

int BAMHeader::checkContigOrder(const std::vector<Contig>& reference) {
    if (int r = checkContigSizes(reference); r < 0) return r;
    // The sort has moved the contigs, so the name index is renewed first and the tid tables are
    // rebuilt from it. An input listing chr3, chr1 now has contigTids 1, 0: chr1 is its tid 1.
    for (size_t k = 0; k < contigs.size(); ++k) contigIndex[contigs[k].name] = int32_t(k);
    for (size_t i = 0; i < inputs.size(); ++i) {
        contigTids[i].assign(contigs.size(), -1);
        for (size_t t = 0; t < tidContigNames[i].size(); ++t)
            contigTids[i][size_t(contigIndex[tidContigNames[i][t]])] = int32_t(t);
    }
    int result = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        int32_t previous = -1;
        for (const char* name : tidContigNames[i]) {
            const int32_t index = contigIndex[name];
            // Along an input's tids the merged index must not fall. For chr3, chr1 the indexes are
            // 1, 0, and the 0 after 1 is reported. Checking goes on, so other inputs are reported
            // too.
            if (index < previous) {
                std::fprintf(stderr,
                             "Contigs in bam file %s are not in the same order as the reference contigs. The input "
                             "bam file need be sorted in the reference order.\n",
                             inputs[i]->inputPath().c_str());
                result = -1;
            }
            previous = index;
        }
    }
    return result;
}

// The result points into readGroups and lives no longer than the header.
const ReadGroup* BAMHeader::checkReadGroup(const BamRecord& record, int32_t inputIndex) const {
    const uint8_t* rg = getAuxTag(record, "RG");
    if (!rg)
        throw RuntimeError(
            errorMessage("Read %s from %s has no readgroup\n", bamName(record), inputPathOf(inputIndex).c_str()));
    const char* id = auxToString(rg);
    auto it = id ? readGroupIndex.find(std::string_view(id)) : readGroupIndex.end();
    if (it == readGroupIndex.end()) {
        // When auxToString yields no string, the whole tag is shown instead. rg points just past
        // the two-character tag name, so rg - 2 is where the tag starts.
        const std::string shown = id ? id : formatAuxTag(rg - 2);
        throw RuntimeError(errorMessage("Read %s from %s has a readgroup %s not present in the BAM header\n",
                                        bamName(record), inputPathOf(inputIndex).c_str(), shown.c_str()));
    }
    return &readGroups[size_t(it->second)];
}
