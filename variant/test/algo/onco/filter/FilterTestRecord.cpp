/*
 * Turns short texts into VCF records and builds filters by registry key, so that a test can state
 * a record's fields in one line and run a single filter on it.
 */
#include "FilterTestRecord.h"

#include <stdexcept>

#include "algo/onco/filter/SomaticClustering.h"
#include "algo/onco/filter/TNFilterRegistry.h"
#include "base/StringUtils.h"

namespace {

// Empty text gives a field with no values, not one with a single empty string.
VCFRecord::Values values(const std::string& text) {
    return text.empty() ? VCFRecord::Values{} : splitByChar(text, ',');
}

}  // namespace

FilterTestRecord::FilterTestRecord(const std::string& chrom, int32_t pos, std::string ref,
                                   std::vector<std::string> alts, const FieldTexts& info, const FieldTexts& tumor,
                                   const FieldTexts& normal)
    : ref_(std::move(ref)), alts_(std::move(alts)) {
    record_.chrom = chrom;
    record_.pos = pos;
    // The end is exclusive: position 104 with reference CA ends at 106.
    record_.end = pos + static_cast<int32_t>(ref_.size());
    record_.ref = alleleFromText(ref_.data(), ref_.size());
    for (const std::string& alt : alts_) record_.alts.push_back(alleleFromText(alt.data(), alt.size()));
    for (const auto& [key, text] : info) record_.info[key] = values(text);
    for (const auto& [key, text] : tumor) record_.format["tumor"][key] = values(text);
    for (const auto& [key, text] : normal) record_.format["normal"][key] = values(text);
}

std::unique_ptr<TNFilter> buildTestFilter(const std::string& key, const TNFilterOptionValues& values,
                                          SomaticClustering* model, const std::string& normal) {
    // Filters built without a model of their own share this one, and being static it outlives
    // them; a test that changes the model should pass its own.
    static SomaticClustering shared(1e6);
    const TNFilterBuilder* builder = builders::find(key);
    if (!builder) throw std::runtime_error("no filter " + key);
    return builder->create(values, TNFilterContext{"tumor", normal, model ? model : &shared}, key);
}
