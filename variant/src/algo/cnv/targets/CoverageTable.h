// The target coverage table: a tab-separated file of values per target
// (rows) and sample (columns) under two "##" lines and a
// "contig\tstart\tstop\tname<samples>" header. The copy-number algo writes
// raw read counts in it and reads it back; the same reader takes the
// tangent-normalised tables (start offset 1).
//
// Errors are exceptions: RuntimeError for files that cannot be written and
// for ill-formed tables. Any thread, one table at a time.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "algo/cnv/matrix/Matrix.h"
#include "base/Exception.h"

class TextOutputFile;

// A table read from a file: the matrix with the target records and the
// texts (contigs, sample names) it points to.
struct CoverageTable {
    std::unique_ptr<TargetWeightMatrix> matrix;
    std::vector<std::unique_ptr<CnvTarget>> targets;
    std::deque<std::string> texts;
};

// Writes `matrix` (its targets and sample names) to `path`: whole values in
// full ("%.0f"), others with "%g". The file is finished but not yet moved
// into place (keep() does it). Throws RuntimeError "%s: Failed to open file
// %s: %s\n" or "%s: Failed to close file %s: %s\n" with "CNV".
std::unique_ptr<TextOutputFile> writeTargetCoverageTable(const TargetWeightMatrix& matrix, const std::string& path);

// Reads a table, `startOffset` taken off every start. Rows with too few
// fields are skipped with one warning per file naming the first such line; a
// file of nothing but comments and blank lines gives a table of no rows and
// no columns. Throws RuntimeError "Incomplete header in the input file.",
// "Ill-constructed input data file." (a row before the header, a position
// that is no number, a start below the offset or not below its end) and
// "Incorrect input target weights file." (a file that cannot be opened, or a
// header without data rows); a read fault throws the table reader's
// "Failed to close file %s: %s\n".
CoverageTable readTargetCoverageTable(const std::string& path, uint32_t startOffset);

// An input file of the copy-number algos (a table, a target list, a panel)
// that cannot be used, as an opening fault (the run ends with status 1
// before the traversal): "Error: <algo>: cannot read <role> <path>: <reason>",
// the reason being what is wrong with the file itself when it is missing,
// unreadable or empty, else `loaderText` (its "Error: " and line end left
// out).
OpenFailure inputFileFault(const std::string& algo, const std::string& role, const std::string& path,
                           const std::string& loaderText);
