// The repeat model in memory: per RepeatKey (unit and reference count c) the
// log10 probabilities of a read showing 0 .. 3c - 1 copies, parsed from the
// model text, extended to counts up to 50 and with its gaps filled. While
// the table is built, 0 means "no value". Built once before the traversal,
// then read by every engine without locks.
//
// Text layouts (picked once for the whole text: any ':' means current):
// - current: "unit\tcount\tins\tdel" then items "i:q" (q = -10 log10 of the
//   frequency of i copies), the first after a tab, the others after commas;
// - legacy: whitespace-separated records "unit count offset q" for observed
//   count c + offset.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using RepeatModelTable = std::map<uint32_t, std::vector<double>>;

// Counts up to this get a model by extension from the largest count seen.
constexpr int32_t REPEAT_MODEL_EXTEND_TO = 50;

// Parses `text` (lines read whole; lines and records that do not match
// their layout, units without key and counts above 255 skipped), then
// extends and fills the table. An empty text leaves the table empty.
void buildRepeatModelTable(const std::string& text, RepeatModelTable& table);

// Steps of buildRepeatModelTable, for tests: the entries of every unit whose
// largest count m (from `largest`, unit key -> m) is below 50 copied, shifted,
// to counts m + 1 .. 50; then every entry's zero values interpolated between
// known ones and extrapolated beyond them, outward from the centre.
void extendRepeatModel(RepeatModelTable& table, const std::map<uint32_t, int32_t>& largest);
void fillRepeatModelEntry(std::vector<double>& v, int32_t n);
