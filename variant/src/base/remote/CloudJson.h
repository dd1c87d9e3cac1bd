// The JSON documents of the cloud credential sources (instance metadata
// answers, the Aliyun profile file), parsed in this one translation unit so
// the JSON library is compiled once. Both calls return plain string maps;
// members whose value is not a string are left out.
#pragma once

#include <map>
#include <string>

using JsonStrings = std::map<std::string, std::string>;

// The string members of the document `text`, which must be a JSON object.
// False (members untouched) when the text is no JSON or no object.
[[nodiscard]] bool jsonObjectStrings(const std::string& text, JsonStrings& members);

// The string members of the entry of the document's "profiles" array whose
// "name" is `name` (the document's "current" when `name` is empty), added to
// `members`. False when the text is no JSON, the name or the array is missing,
// or no entry has that name.
[[nodiscard]] bool jsonProfileStrings(const std::string& text, const std::string& name, JsonStrings& members);
