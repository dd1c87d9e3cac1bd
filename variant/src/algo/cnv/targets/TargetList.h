// The processed capture target list of the copy-number code: built from a
// target file (padding, merging with "|" names or overlap cutting,
// splitting, checks, reference order, unique names) or adopted from a
// coverage table, with its name index and its per-contig vectors; and the
// helpers over target lists and TargetWeightMatrix rows and columns.
//
// Errors are exceptions: target file and name faults InvalidArgument, file
// faults RuntimeError. Main thread; the per-contig vectors are read by the
// coverage engines once built.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/cnv/matrix/Matrix.h"

class FAHandle;
class TextOutputFile;

// A target of a contig's sorted vector, with the row its counts go to.
struct ContigTarget {
    uint32_t start;
    uint32_t end;
    int32_t row;
};

struct CnvTargets {
    // Row order of every matrix built from the list; not owned.
    std::vector<CnvTarget*> targetList;
    // Target name to row (a repeated name keeps its first row).
    std::map<std::string, int32_t> targetIndex;
    // Contig name to its targets, ascending by start then end.
    std::map<std::string, std::vector<ContigTarget>> contigTargets;

    size_t size() const { return targetIndex.size(); }
    // The contig's targets, or null.
    const std::vector<ContigTarget>* targetsOfContig(const char* contig) const;
};

// Pads `list` by `padding`, then merges and splits by `splitSize` (-1: cuts
// overlaps in list order instead), checks each contig's targets, and lists
// them in the reference's contig order (contigs the reference lacks are left
// out). The targets point into `list`, which must outlive them. Throws
// InvalidArgument "Invalid target file format" for a list that is neither BED
// nor interval list, and the texts of the interval and name checks.
CnvTargets prepareTargets(IntervalList& list, int32_t padding, int32_t splitSize, const FAHandle& reference);
// The index and per-contig vectors of a list taken from a coverage table;
// with `debug` 3, one "Contig %s: %zu targets.\n" per contig on stderr.
CnvTargets adoptTargets(const std::vector<CnvTarget*>& targetList, int debug);

// "processed.bed" text: one "%s\t%u\t%u\t%s\n" per target. Written and
// finished, not yet moved into place. Throws RuntimeError "%s: Failed to
// open file %s: %s\n" (or to close) with "CNV".
std::unique_ptr<TextOutputFile> writeProcessedBed(const std::vector<CnvTarget*>& targetList, const std::string& path);

// Whether `list` holds the matrix's targets: row by row (`ordered`) or each
// list name naming a row with the same contig, start and end. With `debug`
// the first mismatch is printed.
bool matchTargetLists(const TargetWeightMatrix& matrix, const std::vector<CnvTarget*>& list, bool ordered, int debug);
// The source's columns after the destination's; both have the same rows.
void appendColumns(TargetWeightMatrix& destination, const TargetWeightMatrix& source);
// The rows of `rows` in the order of `referenceContigs`: for each contig,
// the first run of consecutive rows on it. Rows on other contigs and later
// runs of a contig are left out. Pointers are copied, not owned.
std::vector<CnvTarget*> orderTargetsByReference(const std::vector<CnvTarget*>& rows,
                                                const std::vector<std::string>& referenceContigs);
// New arrays (caller frees with delete[]): one column, one row.
double* getColumn(const TargetWeightMatrix& matrix, int32_t column);
double* copyRow(const TargetWeightMatrix& matrix, int32_t row);
// The rows become `list`'s targets by name, in list order; a missing one a
// row of zeros. Medians stale.
void subsetToTargets(TargetWeightMatrix& matrix, const std::vector<CnvTarget*>& list);
