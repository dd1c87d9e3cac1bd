/*
 * Turns the scan options into RepeatScanParams. Values are range-checked one by one as they are
 * parsed, and the two counts are compared once all options are in.
 */
#include "algo/vcall/hifihp/RepeatOptions.h"

#include "algo/vcall/hifihp/RepeatKey.h"
#include "algo/vcall/hifihp/RepeatTracts.h"
#include "base/Exception.h"
#include "base/StringUtils.h"

// The defaults quoted here repeat the initial values in RepeatScanParams, and the names must match
// those in parseRepeatOption(); change them together.
const AlgoOption REPEAT_SCAN_OPTIONS[] = {
    {"max_repeat_unit_size", required_argument, 0, "Maximum repeat unit size (default: 2)"},
    {"min_repeat_count", required_argument, 0, "Minimum repeat count (default: 4)"},
    {"max_repeat_count", required_argument, 0, "Maximum repeat count (default: 100)"},
    {"min_map_qual", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

std::string repeatUsage(const std::string& name) {
    return "Usage for " + name + ":\n  driver -i input.bam [driver_options] \\\n         --algo " + name +
           " [algo_options]\n\n";
}

// Both bounds are inclusive: with 0 to 255, a min_map_qual of 256 throws.
int32_t wholeOption(const std::string& name, const std::string& option, const char* text, int32_t low,
                    int32_t high) {
    int32_t value = 0;
    if (!parseWholeInt(text, value) || value < low || value > high)
        throw InvalidArgument(name + ": invalid " + option + " " + text);
    return value;
}

// Returns false with params untouched for a name it does not know, while a bad value for a known
// name throws.
bool parseRepeatOption(const std::string& name, const std::string& option, const char* text,
                       RepeatScanParams& params) {
    if (option == "max_repeat_unit_size") {
        params.maxUnit = wholeOption(name, option, text, 1, INT32_MAX);
    } else if (option == "min_repeat_count") {
        params.minCount = wholeOption(name, option, text, 3, INT32_MAX);
    } else if (option == "max_repeat_count") {
        params.maxCount = wholeOption(name, option, text, 3, INT32_MAX);
    } else if (option == "min_map_qual") {
        params.minMapQual = wholeOption(name, option, text, 0, 255);
    } else {
        return false;
    }
    return true;
}

// Call after the last option, since either count may come first. Equal counts pass;
// max_repeat_count 3 alone fails against the default minimum of 4.
void checkRepeatCounts(const std::string& name, const RepeatScanParams& params) {
    if (params.maxCount < params.minCount)
        throw InvalidArgument(name + ": max_repeat_count smaller than min_repeat_count (" +
                              std::to_string(params.maxCount) + " < " + std::to_string(params.minCount) + ")");
}
