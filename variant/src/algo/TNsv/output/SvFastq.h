// The FASTQ handed to the external short-read mapper of the core: records
// "@name\nsequence\n+\nquality\n", the quality line repeating the sequence,
// read names "%s_%s_%d" (prefix, middle part, index; never cut), which the
// reader of the mapped reads splits back at '_'.
//
// The file is a TextOutputFile: every write is checked here, and its
// close() checks the flush and the close. One thread at a time writes it.
#pragma once

#include <string>
#include <vector>

class TextOutputFile;

// A query of the core: the first sequence, the label (middle part of the
// name) and the second sequence (pairs only).
struct SvFastqEntry {
    std::string first;
    std::string label;
    std::string second;
};

// One record; RuntimeError "Failed to write to %s: %s" on a failed write.
void writeFastqRecord(TextOutputFile& file, const std::string& sequence, const std::string& quality,
                      const std::string& name);
// Entry i: one record named prefix_label_i with the first sequence.
void writeFastqSingles(const std::vector<SvFastqEntry>& entries, TextOutputFile& file, const std::string& prefix);
// Entry i: prefix_L_i with the first sequence, then prefix_R_i with the second.
void writeFastqPairs(const std::vector<SvFastqEntry>& entries, TextOutputFile& file, const std::string& prefix);
