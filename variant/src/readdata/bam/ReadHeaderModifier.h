// The SAM header-line model: "@" + tag + tab-separated KEY:VALUE fields, and
// the modifiers that may change input header lines while headers are merged.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class RawReadFilter;

// Field key to value, ordered by the bytes of the key.
using HeaderFields = std::map<std::string, std::string>;

// Splits "@TAG\tK:V\t..." into its tag and fields (each field cut at its
// first ':'; a field without ':' is a key with an empty value; a later key
// replaces an earlier one; empty fields are skipped). Returns false, with
// tag and fields empty, for a line that does not start with "@" or has no tab.
bool parseHeaderLine(const std::string& line, std::string& tag, HeaderFields& fields);
// "@" + tag, then ID first (when present), then every other field in key order.
std::string formatHeaderLine(const std::string& tag, const HeaderFields& fields);
// "@" + tag, then the pairs in the order given.
std::string formatTaggedLine(const std::string& tag, const std::vector<std::pair<std::string, std::string>>& pairs);

// Changes input header lines while the merged header is built, and supplies
// the raw read transform that makes the input's records match.
class ReadHeaderModifier {
public:
    virtual ~ReadHeaderModifier();
    // Changes `fields` of a line with `tag` of input `inputIndex` in place;
    // true when it changed them. Main thread only.
    virtual bool modifyHeaderLine(const std::string& tag, HeaderFields& fields, int32_t inputIndex) = 0;
    // A new transform for the input's records (owned by the caller), or null
    // when none is needed.
    virtual std::unique_ptr<RawReadFilter> createReadTransform() = 0;
};
