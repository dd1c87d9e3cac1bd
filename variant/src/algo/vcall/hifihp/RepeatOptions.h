// Options and input checks that HelicaroHP and RepeatModel share.
#pragma once

#include <cstdint>
#include <string>

#include "algo/AlgoOption.h"

struct RepeatScanParams;

// Read flag bits the read_flag_mask option cannot clear (u q M n C N).
constexpr uint32_t REPEAT_FIXED_READ_FLAGS = 0x360204;

// The rows of the scan settings (parseRepeatOption), ended by a null row.
extern const AlgoOption REPEAT_SCAN_OPTIONS[];

// "Usage for NAME:\n  driver -i input.bam [driver_options] \\\n         --algo NAME [algo_options]\n\n".
std::string repeatUsage(const std::string& name);
// A whole decimal number in [low, high] for option `option`; throws
// InvalidArgument "<name>: invalid <option> <text>" otherwise.
int32_t wholeOption(const std::string& name, const std::string& option, const char* text, int32_t low,
                    int32_t high);
// Sets the scan setting `option` (max_repeat_unit_size >= 1, min_repeat_count
// and max_repeat_count >= 3, min_map_qual 0-255) from `text`; false when
// `option` is none of them. Throws as wholeOption.
bool parseRepeatOption(const std::string& name, const std::string& option, const char* text,
                       RepeatScanParams& params);
// After the options of a traversal run: InvalidArgument "<name>:
// max_repeat_count smaller than min_repeat_count (X < M)". The run then
// checks its reference and reads (Algo::requireReferenceAndReads).
void checkRepeatCounts(const std::string& name, const RepeatScanParams& params);
