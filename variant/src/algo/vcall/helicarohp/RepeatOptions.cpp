/*
 * Holds the option rows, their ranges and the usage text for the scan settings: the rows go into
 * the table first, binding ties them to the parameter struct, and the count check follows once the
 * values are parsed.
 */
#include "algo/vcall/helicarohp/RepeatOptions.h"

#include "algo/vcall/helicarohp/RepeatKey.h"
#include "algo/vcall/helicarohp/RepeatTracts.h"
#include "base/Exception.h"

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

void bindRepeatScanOptions(AlgoOptionTable& table, RepeatScanParams& params) {
    table.bind("max_repeat_unit_size", params.maxUnit, Range{1, MAX_REPEAT_UNIT_SIZE}).faultText(invalidOptionText);
    table.bind("min_repeat_count", params.minCount, Range{3, MAX_REPEAT_COUNT}).faultText(invalidOptionText);
    table.bind("max_repeat_count", params.maxCount, Range{3, MAX_REPEAT_COUNT}).faultText(invalidOptionText);
    table.bind("min_map_qual", params.minMapQual, Range{0, 255}).faultText(invalidOptionText);
}

// Each count has passed its own range by then, but the pair can still clash: 10 as minimum and 8
// as maximum fail here, while equal counts are accepted.
void checkRepeatCounts(const std::string& name, const RepeatScanParams& params) {
    if (params.maxCount < params.minCount)
        throw InvalidArgument(name + ": max_repeat_count smaller than min_repeat_count (" +
                              std::to_string(params.maxCount) + " < " + std::to_string(params.minCount) + ")");
}
