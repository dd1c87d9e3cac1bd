/*
 * Forwards the filter registry to one shared Registry instance and builds a single filter from
 * option texts by binding, assigning and then constructing.
 */
#include "algo/onco/filter/TNFilterRegistry.h"

#include "base/Exception.h"

namespace {
using Builders = Registry<TNFilterBuilder*>;
}  // namespace

void builders::add(const char* key, TNFilterBuilder* builder, Listing listing) {
    Builders::instance().add(key, builder, listing);
}

const TNFilterBuilder* builders::find(std::string_view key) {
    // The registry stores pointers, so find yields a pointer to a pointer, which is null for an
    // unknown key and must be tested before it is dereferenced.
    TNFilterBuilder* const* builder = Builders::instance().find(key);
    return builder ? *builder : nullptr;
}

std::vector<std::string> builders::keys() {
    return Builders::instance().names(true);
}

std::unique_ptr<TNFilter> TNFilterBuilder::create(const TNFilterOptionValues& values, const TNFilterContext& context,
                                                  const std::string& key) const {
    AlgoOptionTable table;
    table.addTable(options_);
    // The rows must already be in the table here. The bindings write into these settings, which
    // therefore have to live until build has read them; options not named in the values keep their
    // defaults.
    const std::unique_ptr<TNFilterSettings> settings = bindOptions(table);
    for (const auto& [option, value] : values) {
        const OptionBinding* binding = table.bindings().find(option);
        if (!binding) continue;  // another filter's
        const std::string refused = binding->assign("TNfilter", value.c_str());
        if (!refused.empty()) throw InvalidArgument(refused);
    }
    return build(*settings, context, key);
}
