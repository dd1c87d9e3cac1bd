#include "algo/onco/filter/TNFilterRegistry.h"

namespace {
using Builders = Registry<TNFilterBuilder*>;
}  // namespace

void builders::add(const char* key, TNFilterBuilder* builder, Listing listing) {
    Builders::instance().add(key, builder, listing);
}

const TNFilterBuilder* builders::find(std::string_view key) {
    TNFilterBuilder* const* builder = Builders::instance().find(key);
    return builder ? *builder : nullptr;
}

std::vector<std::string> builders::keys() {
    return Builders::instance().names(true);
}
