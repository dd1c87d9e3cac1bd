// The recalibration table reader: checks a text table line by line and
// parses its rows into the stores that the applying side (read-group
// correction tables) builds from. Messages go to standard error.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "algo/qcal/QualCalModel.h"

class TextTableReader;
struct TextTableFormat;

// The quantization map of a table: the quantized score and the count of
// every quality 0 .. size - 1.
struct QuantizationMap {
    int32_t size = 0;
    std::vector<uint8_t> quantized;
    std::vector<int64_t> counts;
};

// Lowest and highest quality key seen per event (255 and 0 before any).
struct QualityRange {
    uint8_t lowest[EVENT_COUNT] = {255, 255, 255};
    uint8_t highest[EVENT_COUNT] = {0, 0, 0};
};

// What a loaded table holds. Keys: read-group name, event, quality key
// (QualityScore, plus 33 for insertions and deletions), covariate text.
// Cells have empiricalQuality -1 and errors in units of 2^-24.
struct RecalTableData {
    using EventCells = std::map<int32_t, QCalDataUnit>;
    using QualityCells = std::map<int32_t, std::map<int32_t, QCalDataUnit>>;
    using CovariateCells = std::map<int32_t, std::map<int32_t, std::map<std::string, QCalDataUnit>>>;

    RecalArguments arguments;
    QuantizationMap quantization;
    std::unordered_map<std::string, EventCells> table0;
    std::unordered_map<std::string, QualityCells> table1;
    std::unordered_map<std::string, CovariateCells> contexts;
    std::unordered_map<std::string, CovariateCells> cycles;
    std::unordered_map<std::string, QualityRange> qualityRanges;
    int32_t minCycle = 2147483647;
    int32_t maxCycle = -2147483647;
    std::unordered_map<std::string, int32_t> readGroupIndex;
};

// Reads the table at `path` into `data` (head lines split at `separator`).
// True when the whole table was read; false after a failure whose message is
// already on standard error (the stores then hold what was read so far).
// Unless `keepCounts`, numbers the read groups of RecalTable0 in the store's
// order. Throws RuntimeError for a line of 4,094 characters or more.
bool RecalTableReader(RecalTableData& data, const std::string& path, const char* separator, bool keepCounts);

// How a table's lines are read: every line is one, empty ones too, kept as
// they stand (a carriage return stays).
TextTableFormat recalTableLines();
// The next line of `lines` without its line feed, nothing at the end of the
// file. Throws RuntimeError for a line of 4,095 bytes or more with its line
// feed.
std::optional<std::string> readTableLine(TextTableReader& lines);

// Row parsers: true to go on, false to stop the load (message printed).
bool parseArgumentRow(RecalTableData& data, const std::string& row);
bool parseQuantizedRow(RecalTableData& data, const std::string& row);
bool parseRecalTable0Row(RecalTableData& data, const std::string& row);
bool parseRecalTable1Row(RecalTableData& data, const std::string& row);
bool parseRecalTable2Row(RecalTableData& data, const std::string& row);
// The event of "M", "I" or "D"; EVENT_COUNT (invalid) after a message.
QualCalEvent parseEventType(const std::string& text);
