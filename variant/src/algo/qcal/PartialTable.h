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
//   u32 CRC-32 of every byte before it
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/qcal/QualCalModel.h"

// One partial table as read from its file.
struct PartialTable {
    std::string path;
    RecalArguments arguments;
    QualCalDimensions dimensions;
    std::vector<std::string> keys;  // per read-group id
    std::vector<QCalCells> tables;  // per id, null: no reads
    std::map<std::string, std::vector<std::string>> keyNames;
};

// Writes `model` as a partial table to `path` (beside the final name, moved
// into place when complete). Throws RuntimeError on open and write faults.
void writePartialTable(const QualCalModel& model, const std::string& path);

// Reads and checks the partial table at `path`: magic, version, length,
// checksum, bounded counts and a layout that matches its arguments. Throws
// InvalidArgument naming the file when it cannot be read or is damaged.
// With `cells` false the count cells are checked but not kept.
PartialTable readPartialTable(const std::string& path, bool cells);

// Throws InvalidArgument naming `table.path` when it cannot be merged with
// `first` (other arguments, layout, read-group count or keys).
void checkPartialTablesMatch(const PartialTable& first, const PartialTable& table);

// Adds the table's counts and name lists into `model`. The first table
// merged sets the model's arguments, layout and read groups.
void mergePartialTable(QualCalModel& model, PartialTable& table);
