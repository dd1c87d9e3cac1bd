/*
 * Turns interval lists into the target tables of the copy-number code and keeps matrices in step
 * with such lists. A target's row is its place in the target list; the name index and the
 * per-contig vectors refer to that row, so the order of the list must not change once they are
 * built. The lists hold pointers to records owned elsewhere, which must outlive them. The matrix
 * helpers replace or copy row arrays made with new[] and mark cached medians as out of date when
 * the data changes.
 */
#include "algo/cnv/targets/TargetList.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "algo/TextOutputFile.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/reference/FAHandle.h"

namespace {

// Each contig's targets in list order (not sorted: with overlap cutting the
// checks must see the order the file gave).
std::map<std::string, std::vector<CnvTarget*>> groupByContig(IntervalList& list) {
    // The groups point into the list's own interval vectors, so the list must neither change nor
    // go away while they are in use.
    std::map<std::string, std::vector<CnvTarget*>> byContig;
    for (size_t c = 0; c < list.intervals.size(); ++c) {
        std::vector<GenomeInterval>& intervals = list.intervals[c];
        if (intervals.empty()) continue;
        std::vector<CnvTarget*>& group = byContig[list.contigs[c].name];
        for (GenomeInterval& interval : intervals) group.push_back(&interval);
    }
    return byContig;
}

// Compares each target only with the one before it, so the targets must come in ascending order:
// 300-400 followed by 100-200 is refused as an overlap. Targets that touch, such as 100-200 and
// 200-300, pass.
void checkContigTargets(const std::vector<CnvTarget*>& targets) {
    const CnvTarget* previous = nullptr;
    for (const CnvTarget* t : targets) {
        if (t->start >= t->end)
            throw InvalidArgument(
                formatText("Error: Invalid input bed file with invalid intervals at target %s "
                           "(start: %u, end: %u), after padding and removing overlaps.",
                           t->name.c_str(), t->start, t->end));
        if (previous && t->start < previous->end)
            throw InvalidArgument(
                formatText("Error: Invalid input bed file with overlapping intervals between "
                           "target %s ending at %u and %s staring at %u.",
                           previous->name.c_str(), previous->end, t->name.c_str(), t->start));
        previous = t;
    }
}

bool sameInterval(const CnvTarget& a, const CnvTarget& b) {
    return std::strcmp(a.contig, b.contig) == 0 && a.start == b.start && a.end == b.end;
}

}  // namespace

// Null when the contig has no targets. The pointer leads into contigTargets and holds as long as
// that entry does.
const std::vector<ContigTarget>* CnvTargets::targetsOfContig(const char* contig) const {
    auto found = contigTargets.find(contig);
    return found == contigTargets.end() ? nullptr : &found->second;
}

CnvTargets prepareTargets(IntervalList& list, int32_t padding, int32_t splitSize, const FAHandle& reference) {
    // Padding comes first because it can make neighbours overlap; the cut or the merge below then
    // deals with those overlaps, and the checks see the final intervals.
    list.pad(padding);
    if (splitSize == -1) {
        list.cutOverlaps();
    } else {
        list.merge();
        list.split(uint32_t(splitSize));
    }
    if (!(list.kinds & (IntervalList::KIND_BED | IntervalList::KIND_INTERVAL_LIST)))
        throw InvalidArgument("Invalid target file format");
    const std::map<std::string, std::vector<CnvTarget*>> byContig = groupByContig(list);
    for (const auto& entry : byContig) checkContigTargets(entry.second);

    std::vector<Contig> contigs;
    std::map<std::string, int32_t> known;
    reference.getContigs(contigs, known);
    CnvTargets out;
    // Rows are numbered in the reference's contig order, not the list's: with chr1 before chr2 in
    // the reference, chr1's targets get the first rows even if the list starts with chr2. Targets
    // on contigs the reference lacks are checked above but get no row.
    for (const Contig& contig : contigs) {
        auto found = byContig.find(contig.name);
        if (found == byContig.end()) continue;
        std::vector<ContigTarget>& sorted = out.contigTargets[contig.name];
        for (CnvTarget* t : found->second) {
            if (t->name.empty()) throw InvalidArgument("Target name cannot be empty in the input bed file. Exiting.");
            // Taken before the push, so it is the index the target is about to get in targetList.
            const int32_t row = int32_t(out.targetList.size());
            if (!out.targetIndex.emplace(t->name, row).second)
                throw InvalidArgument(formatText("Target name %s is not unique.", t->name.c_str()));
            out.targetList.push_back(t);
            sorted.push_back(ContigTarget{t->start, t->end, row});
        }
    }
    return out;
}

// Builds the same tables from a list whose order is already settled, such as the rows of a matrix.
// Names are not checked here: for a repeated name, the index keeps the first row.
CnvTargets adoptTargets(const std::vector<CnvTarget*>& targetList, int debug) {
    CnvTargets out;
    out.targetList = targetList;
    for (size_t i = 0; i < targetList.size(); ++i) out.targetIndex.emplace(targetList[i]->name, int32_t(i));
    // Each run of one contig becomes its vector; a later run replaces it.
    for (size_t i = 0; i < targetList.size();) {
        size_t j = i;
        std::vector<ContigTarget> run;
        while (j < targetList.size() && std::strcmp(targetList[j]->contig, targetList[i]->contig) == 0) {
            const CnvTarget& t = *targetList[j];
            run.push_back(ContigTarget{t.start, t.end, out.targetIndex.at(t.name)});
            ++j;
        }
        // Sorts only the contig's vector. Each entry carries its row, so it still leads to the
        // right place in the unsorted targetList.
        std::sort(run.begin(), run.end(), [](const ContigTarget& a, const ContigTarget& b) {
            return a.start != b.start ? a.start < b.start : a.end < b.end;
        });
        out.contigTargets[targetList[i]->contig] = std::move(run);
        i = j;
    }
    if (debug == 3) {
        for (const auto& [contig, targets] : out.contigTargets)
            fprintf(stderr, "Contig %s: %zu targets.\n", contig.c_str(), targets.size());
    }
    return out;
}

std::unique_ptr<TextOutputFile> writeProcessedBed(const std::vector<CnvTarget*>& targetList, const std::string& path) {
    auto file = std::make_unique<TextOutputFile>(path);
    if (!file->isOpen())
        throw RuntimeError(errorMessage("%s: Failed to open file %s: %s\n", "CNV", path.c_str(), strerror(errno)));
    for (const CnvTarget* t : targetList)
        file->printf("%s\t%u\t%u\t%s\n", t->contig, t->start, t->end, t->name.c_str());
    if (!file->finish())
        throw RuntimeError(errorMessage("%s: Failed to close file %s: %s\n", "CNV", path.c_str(), strerror(errno)));
    return file;
}

// With `ordered`, names and intervals must agree row by row. Otherwise each listed target is
// looked up by name and only its interval is compared, so the rows may stand in another order.
bool matchTargetLists(const TargetWeightMatrix& matrix, const std::vector<CnvTarget*>& list, bool ordered, int debug) {
    if (list.size() != size_t(matrix.rows)) {
        if (debug) fprintf(stderr, "Number of rows do not match: %zu vs. %zu.\n", list.size(), size_t(matrix.rows));
        return false;
    }
    if (ordered) {
        for (size_t i = 0; i < list.size(); ++i) {
            const CnvTarget& a = *list[i];
            const CnvTarget& b = *matrix.targets[i];
            if (sameInterval(a, b) && a.name == b.name) continue;
            if (debug)
                fprintf(stderr, "mismatch row: %s:%u-%u vs. %s:%u-%u", a.contig, a.start, a.end, b.contig, b.start,
                        b.end);
            return false;
        }
        return true;
    }
    std::map<std::string, const CnvTarget*> byName;
    for (const CnvTarget* t : matrix.targets) byName.emplace(t->name, t);
    for (const CnvTarget* t : list) {
        auto found = byName.find(t->name);
        if (found == byName.end() || !sameInterval(*t, *found->second)) return false;
    }
    return true;
}

// Puts the source's columns to the right of the destination's: 3 and 2 columns give rows of 5.
// Rows are paired by index, so the source needs at least as many rows, in the same target order.
void appendColumns(TargetWeightMatrix& destination, const TargetWeightMatrix& source) {
    const int32_t cols = destination.cols + source.cols;
    for (int32_t i = 0; i < destination.rows; ++i) {
        double* row = new double[size_t(cols)];
        std::copy_n(destination.rowArrays[size_t(i)], destination.cols, row);
        std::copy_n(source.rowArrays[size_t(i)], source.cols, row + destination.cols);
        delete[] destination.rowArrays[size_t(i)];
        destination.rowArrays[size_t(i)] = row;
    }
    // Copies the pointers, not the texts, so the source's sample names must live as long as the
    // destination uses them.
    destination.sampleNames.insert(destination.sampleNames.end(), source.sampleNames.begin(), source.sampleNames.end());
    destination.cols = cols;
    destination.columnMedians.resize(size_t(cols));
    // Each row has gained values and there are new columns, so neither set of medians can be used
    // until it is computed again.
    destination.columnMediansValid = false;
    destination.rowMediansValid = false;
}

std::vector<CnvTarget*> orderTargetsByReference(const std::vector<CnvTarget*>& rows,
                                                const std::vector<std::string>& referenceContigs) {
    std::map<std::string, size_t> firstRow;
    // A row starts a run when its contig differs from the row before. emplace keeps a contig's
    // first run, so later runs of the same contig are left out of the result.
    for (size_t i = 0; i < rows.size(); ++i)
        if (i == 0 || strcmp(rows[i]->contig, rows[i - 1]->contig) != 0) firstRow.emplace(rows[i]->contig, i);
    std::vector<CnvTarget*> ordered;
    for (const std::string& contig : referenceContigs) {
        const auto found = firstRow.find(contig);
        if (found == firstRow.end()) continue;
        // Copies the run in its own order. Rows chr2, chr2, chr1 with reference order chr1, chr2
        // come out as rows 2, 0, 1.
        for (size_t i = found->second; i < rows.size() && contig == rows[i]->contig; ++i) ordered.push_back(rows[i]);
    }
    return ordered;
}

// The caller owns the returned array and frees it with delete[]; the same goes for copyRow.
double* getColumn(const TargetWeightMatrix& matrix, int32_t column) {
    double* out = new double[size_t(matrix.rows)];
    for (int32_t i = 0; i < matrix.rows; ++i) out[i] = matrix.rowArrays[size_t(i)][column];
    return out;
}

double* copyRow(const TargetWeightMatrix& matrix, int32_t row) {
    double* out = new double[size_t(matrix.cols)];
    std::copy_n(matrix.rowArrays[size_t(row)], matrix.cols, out);
    return out;
}

// Rebuilds the matrix with one row per list entry, in list order. From rows A, B, C and the list
// C, D, C it keeps C's array, adds a row of zeros for D and a copy of C, and frees A and B.
void subsetToTargets(TargetWeightMatrix& matrix, const std::vector<CnvTarget*>& list) {
    std::map<std::string, size_t> rowOf;
    for (size_t i = 0; i < matrix.targets.size(); ++i) rowOf.emplace(matrix.targets[i]->name, i);
    std::vector<double*> taken(matrix.rowArrays.size(), nullptr);
    std::vector<double*> rows;
    rows.reserve(list.size());
    for (const CnvTarget* t : list) {
        auto found = rowOf.find(t->name);
        // The first use of a row moves its array across without copying. A second use needs its
        // own copy, or two rows would share one array and it would be freed twice.
        if (found != rowOf.end() && !taken[found->second]) {
            taken[found->second] = matrix.rowArrays[found->second];
            rows.push_back(matrix.rowArrays[found->second]);
        } else if (found != rowOf.end()) {
            rows.push_back(copyRow(matrix, int32_t(found->second)));  // a list naming one target twice
        } else {
            rows.push_back(new double[size_t(matrix.cols)]());
        }
    }
    // Must run before rowArrays is replaced, as this is the last place that still knows the arrays
    // left out.
    for (size_t i = 0; i < matrix.rowArrays.size(); ++i) {
        if (!taken[i]) delete[] matrix.rowArrays[i];
    }
    matrix.rowArrays = std::move(rows);
    // The matrix now points to the list's records instead of its former ones, so those must
    // outlive it.
    matrix.targets = list;
    matrix.rows = int32_t(list.size());
    matrix.rowMedians.assign(list.size(), 0.0);
    matrix.rowMediansValid = matrix.columnMediansValid = false;
}
