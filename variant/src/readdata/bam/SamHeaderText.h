// Output SAM headers made from the merged input header: the @PG chains of
// all inputs joined into one set of chains with unique IDs, the program's own
// @PG line after every chain end, and the binary header for the writers.
//
// Use: SamHeaderLines lines{&header}; addProgramLine(lines, id, cmd, "");
// BamRawHeaderPtr raw = makeSamHeaderText(lines);
#pragma once

#include <set>
#include <string>
#include <vector>

#include "readdata/bam/BamRawHeader.h"
#include "readdata/reference/Contig.h"

class BAMHeader;

// The VN value of the program's own @PG line.
constexpr const char* PROGRAM_LINE_VERSION = "brevanto-genomics-202010.04";

struct SamHeaderLines {
    const BAMHeader* header = nullptr;    // not owned
    std::string hdLine;                   // empty: "@HD\tVN:1.5\tSO:coordinate"
    std::vector<Contig> contigs;          // empty: the header's contigs
    std::vector<std::string> rgLines;     // empty: the header's @RG lines
    std::vector<std::string> pgLines;     // filled by mergeProgramLines and addProgramLine
    std::vector<std::string> coLines;     // empty: the header's @CO lines
    std::vector<std::string> otherLines;  // empty: the header's other lines
    std::set<std::string> pgIds;          // every ID written to pgLines
    std::set<std::string> chainEnds;      // new IDs of merged lines that end a chain
};

// Joins the @PG chains of the header's inputs into `lines.pgLines`,
// `pgIds` and `chainEnds`. Throws RuntimeError for a line without ID, an ID
// used twice in one input, a PP that names no ID of its input, or a cycle.
void mergeProgramLines(SamHeaderLines& lines);
// Adds the program's @PG line (PN = `name`, or `id` when empty; VN; CL =
// `commandLine`) after every chain end, merging the input chains first when
// that has not happened. No line without input @PG lines. Throws as
// mergeProgramLines.
void addProgramLine(SamHeaderLines& lines, const std::string& id, const std::string& commandLine,
                    const std::string& name);
// The binary header with targets and text (@HD, @SQ, @RG, @PG, @CO, other
// lines), owned by the caller.
BamRawHeaderPtr makeSamHeaderText(const SamHeaderLines& lines);
