// The binary partial table of a sharded calibration run: the argument
// block, the table layout, every read group's key and raw count cells and
// the read-group name lists, framed by a magic word, a format version, the
// file length and a trailing CRC-32, so a merge run can refuse a damaged or
// foreign file before it adds anything.
//
// Layout (little-endian; a text is an i32 byte count and its bytes):
//   "QCALPART" | u32 version | u64 file length
//   arguments (the RecalArguments fields in order) | 9 x i32 layout
//   i32 read-group count S, then per id: text key, i32 cell count C (0 or
//   the layout's cells per read group), C x 32-byte cells
//   i32 K, then K x (text key, i32 L, L x text name)
//   i32 R, then R x (text contig, u32 start, u32 end): the stretches the
//   run counted reads in, sorted and joined (format version 2; a version 1
//   file has none and is read as covering nothing known)
//   u32 CRC-32 of every byte before it
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/qcal/QualCalModel.h"

// One stretch [start, end) of a contig whose reads a partial table counted.
struct CoveredRegion {
    std::string contig;
    uint32_t start = 0;
    uint32_t end = 0;
};

// One partial table as read from its file.
struct PartialTable {
    std::string path;
    RecalArguments arguments;
    QualCalDimensions dimensions;
    std::vector<std::string> keys;                   // per read-group id
    std::vector<std::unique_ptr<QCalTable>> tables;  // per id, null: no reads
    std::map<std::string, std::vector<std::string>> keyNames;
    std::vector<CoveredRegion> covered;  // sorted, joined
};

// Writes `model` as a partial table to `path` (beside the final name, moved
// into place when complete) with the stretches `covered` (any order; they
// are sorted and joined). Throws RuntimeError on open and write faults.
void writePartialTable(const QualCalModel& model, const std::string& path,
                       const std::vector<CoveredRegion>& covered = {});

// Reads and checks the partial table at `path`: magic, version, length,
// checksum, bounded counts and a layout that matches its arguments. Throws
// InvalidArgument naming the file when it cannot be read or is damaged.
// With `cells` false the count cells are checked but not kept.
PartialTable readPartialTable(const std::string& path, bool cells);

// Throws InvalidArgument naming `table.path` when it cannot be merged with
// `first` (other arguments, layout, read-group count or keys).
void checkPartialTablesMatch(const PartialTable& first, const PartialTable& table);

// Whether two paths name the same file (or are the same text).
bool sameFile(const std::string& a, const std::string& b);

// Throws InvalidArgument when two of `tables` are the same file or cover
// a base in common, whose reads a merge would count twice:
// "QualCal: File <later> overlaps file <earlier> at <contig>:<1-based position>".
void checkPartialTablesDisjoint(const std::vector<PartialTable>& tables);

// Adds the table's counts and name lists into `model`. The first table
// merged sets the model's arguments, layout and read groups.
void mergePartialTable(QualCalModel& model, PartialTable& table);
