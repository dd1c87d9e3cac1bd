// BAMHeader: the one header of all alignment inputs of a run, merged and
// checked once on the main thread and read-only afterwards (shared by every
// worker without locks): contig table with name index, per-input tid tables,
// @SQ attributes, read groups with samples, and the @RG, @PG, @CO and other
// lines that output headers are made from (SamHeaderText.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "readdata/bam/ReadHeaderModifier.h"
#include "readdata/reference/Contig.h"

class BAMHeader;
class BamHeaderSource;
struct BamRawHeader;
struct BamRecord;

// One read group of the merged header. Text pointers point into texts owned
// by the BAMHeader that holds the record.
struct ReadGroup {
    const char* id = nullptr;
    HeaderFields attributes;       // the merged @RG fields (ID included, PG removed)
    const char* sample = nullptr;  // SM, null without one
    const char* platform = nullptr;
    const char* center = nullptr;
    const char* library = nullptr;
    const char* platformUnit = nullptr;
    int32_t index = 0;
    int32_t sampleIndex = -1;
    const BAMHeader* header = nullptr;
};

// @SQ lines of one SN: the text of the first and the union of their fields.
struct SqAttributes {
    std::string firstLine;
    HeaderFields fields;
};

class BAMHeader {
public:
    // Merges and checks the headers of `inputs` (command-line order; not
    // owned; a source without a header is asked to read it), letting each
    // modifier change the lines. Every fault is written to standard error
    // first; then throws RuntimeError "Invalid input BAM files" (or "Failed
    // to read ..." at once when a header read fails).
    BAMHeader(const std::vector<BamHeaderSource*>& inputs, const std::vector<ReadHeaderModifier*>& modifiers);
    BAMHeader(const BAMHeader&);
    BAMHeader& operator=(const BAMHeader&) = delete;
    ~BAMHeader();

    // Merged index of a contig name; -1 for null or an unknown name.
    int32_t getContigIndex(const char* name) const;
    // Checks names and sizes against the reference and on success puts the
    // contig list into reference order. 0, or -1 after the messages.
    [[nodiscard]] int checkContigSizes(const std::vector<Contig>& reference);
    // checkContigSizes, then renumbers the contigs and checks that every
    // input lists its contigs in reference order. 0, or -1 after the messages.
    [[nodiscard]] int checkContigOrder(const std::vector<Contig>& reference);
    // The read group of a raw record read from input `inputIndex`; throws
    // RuntimeError when the record has no RG tag or names an unknown group.
    // Any thread.
    const ReadGroup* checkReadGroup(const BamRecord& record, int32_t inputIndex) const;

    // Read directly by the read source, algos and output headers.
    std::vector<BamHeaderSource*> inputs;
    std::vector<std::vector<int32_t>> contigTids;                    // per input: merged index -> tid, -1 when absent
    std::vector<std::vector<const char*>> tidContigNames;            // per input: tid -> contig name
    std::map<std::string, int32_t> contigIndex;                      // name -> merged index
    std::vector<Contig> contigs;                                     // first-seen order, reference order after checks
    std::map<std::string, std::string> sqM5;                         // SN -> M5 (used while merging)
    std::map<std::string, SqAttributes> sqAttributes;                // SN -> @SQ attributes
    std::map<std::string, int32_t, std::less<>> readGroupIndex;      // ID -> position in readGroups
    std::vector<ReadGroup> readGroups;                               // first-seen order
    std::vector<std::string> rgLines, pgLines, coLines, otherLines;  // without newlines
    std::vector<std::pair<std::string, int32_t>> pgLineInputs;       // every @PG line with its input index
    std::map<std::string, int32_t> sampleIndex;                      // sample -> position in samples
    std::vector<const char*> samples;                                // first-seen order

private:
    // The constructor's steps; each reports its faults (setting `failed`)
    // and goes on. The inputs' headers (null where one is missing); the
    // merged contigs and the per-input tid tables; the @SQ and @RG lines
    // of one input and all its lines.
    struct LineMerge;
    std::vector<BamRawHeader*> readInputHeaders(bool& failed);
    void mergeContigs(const std::vector<BamRawHeader*>& raw, bool& failed);
    void mergeSqLine(const HeaderFields& fields, const std::string& line, const char* path, bool& failed);
    void mergeRgLine(HeaderFields& fields, std::string& line, const char* path, LineMerge& merge);
    void mergeInputLines(const BamRawHeader& header, int32_t input, const std::vector<ReadHeaderModifier*>& modifiers,
                         LineMerge& merge);
    void linkReadGroups();
    const std::string& inputPathOf(int32_t inputIndex) const;
};
