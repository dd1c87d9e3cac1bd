/*
 * Parses credential documents with nlohmann::json and copies their string members into a plain
 * map. Both entry points catch the library's exceptions and turn them into false, so callers never
 * see its types or errors.
 */
#include "base/remote/CloudJson.h"

#include <nlohmann/json.hpp>

namespace {

// Overwrites a key already in the map and leaves the other entries alone, so the caller decides
// whether to start from an empty map.
void addStrings(const nlohmann::json& object, JsonStrings& members) {
    for (const auto& [key, value] : object.items()) {
        if (value.is_string()) members[key] = value.get<std::string>();
    }
}

}  // namespace

bool jsonObjectStrings(const std::string& text, JsonStrings& members) {
    try {
        nlohmann::json document = nlohmann::json::parse(text);
        if (!document.is_object()) return false;
        addStrings(document, members);
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

bool jsonProfileStrings(const std::string& text, const std::string& name, JsonStrings& members) {
    try {
        nlohmann::json document = nlohmann::json::parse(text);
        std::string wanted = name;
        if (wanted.empty()) {
            auto current = document.find("current");
            if (current == document.end() || !current->is_string()) return false;
            wanted = current->get<std::string>();
        }
        auto profiles = document.find("profiles");
        if (profiles == document.end() || !profiles->is_array()) return false;
        for (const auto& entry : *profiles) {
            if (!entry.is_object()) continue;
            auto entryName = entry.find("name");
            // The type is tested before get, which would throw on a non-string name and end the
            // whole search instead of skipping one entry. The first match wins.
            if (entryName == entry.end() || !entryName->is_string() || entryName->get<std::string>() != wanted) continue;
            addStrings(entry, members);
            return true;
        }
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    return false;
}
