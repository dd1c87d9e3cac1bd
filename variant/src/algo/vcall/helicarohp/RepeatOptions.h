// Options and input checks that HelicaroHP and RepeatModel share.
#pragma once

#include <cstdint>
#include <string>

#include "algo/AlgoOption.h"
#include "readdata/read/ReadFlagWord.h"

struct RepeatScanParams;

// The longest repeat unit and the highest repeat count the repeat scans of
// HelicaroHP, RepeatModel and RepeatStat take: a tract is looked for up to
// unit size times count bases past each window, 1 Mb at most.
constexpr int32_t MAX_REPEAT_UNIT_SIZE = 100;
constexpr int32_t MAX_REPEAT_COUNT = 10000;

// Read flag bits the read_flag_mask option cannot clear (u q M n C N).
constexpr uint32_t REPEAT_FIXED_READ_FLAGS = READ_FLAGS_UNUSABLE;

// The rows of the scan settings (bindRepeatScanOptions), ended by a null row.
extern const AlgoOption REPEAT_SCAN_OPTIONS[];

// "Usage for NAME:\n  driver -i input.bam [driver_options] \\\n         --algo NAME [algo_options]\n\n".
std::string repeatUsage(const std::string& name);
// Binds the scan settings of REPEAT_SCAN_OPTIONS (added to `table` before)
// to `params`: max_repeat_unit_size 1 to MAX_REPEAT_UNIT_SIZE,
// min_repeat_count and max_repeat_count 3 to MAX_REPEAT_COUNT, min_map_qual
// 0 to 255; a refused value gives
// "<name>: invalid <option> <text>".
void bindRepeatScanOptions(AlgoOptionTable& table, RepeatScanParams& params);
// After the options of a traversal run: InvalidArgument "<name>:
// max_repeat_count smaller than min_repeat_count (X < M)". The run then
// checks its reference and reads (Algo::requireReferenceAndReads).
void checkRepeatCounts(const std::string& name, const RepeatScanParams& params);
