#include "algo/onco/filter/RecordValues.h"

#include <cctype>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

// Digits of an int read without the general parser.
constexpr ptrdiff_t MAX_PLAIN_DIGITS = 9;

// Plain decimal texts, the callers' usual form, are read with from_chars,
// whose results equal the general parsers' there (both round correctly);
// any other text, and values near the ends of the type, take the general
// parsers with their prefixes, signs, bases and range rules.
bool parseValue(const std::string& text, double& out) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    const char* first = begin != end && *begin == '-' ? begin + 1 : begin;
    if (first != end && (isdigit(static_cast<unsigned char>(*first)) || *first == '.')) {
        double value = 0;
        const auto [stop, error] = std::from_chars(begin, end, value);
        if (error == std::errc() && stop == end && std::fabs(value) >= DBL_MIN) {
            out = value;
            return true;
        }
    }
    return parseDoubleInRange(text.c_str(), out, -DBL_MAX, DBL_MAX) == 0;
}

// A leading 0 names base 8 in the general parser: only "0" itself, or
// nine digits at most (no overflow), are read here.
bool parseValue(const std::string& text, int& out) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    const char* first = begin != end && *begin == '-' ? begin + 1 : begin;
    const ptrdiff_t digits = end - first;
    if (digits >= 1 && digits <= MAX_PLAIN_DIGITS && (*first != '0' || digits == 1)) {
        int value = 0;
        const auto [stop, error] = std::from_chars(begin, end, value);
        if (error == std::errc() && stop == end) {
            out = value;
            return true;
        }
    }
    int32_t value = 0;
    if (parseIntInRange(text.c_str(), value, INT32_MIN, INT32_MAX) != 0) return false;
    out = value;
    return true;
}

// The texts of `key` in `fields`; null when missing, empty or the lone ".".
template <class Fields>
const VCFRecord::Values* presentTexts(const Fields& fields, const char* key) {
    auto found = fields.find(key);
    if (found == fields.end()) return nullptr;
    const VCFRecord::Values& texts = found->second;
    if (texts.empty() || (texts.size() == 1 && texts[0] == ".")) return nullptr;
    return &texts;
}

// The values of `key` in `fields` as numbers, or `missing`.
template <class Number, class Fields>
std::vector<Number> numbers(const VCFRecord& record, const Fields& fields, const char* key,
                            const std::vector<Number>& missing) {
    const VCFRecord::Values* present = presentTexts(fields, key);
    if (!present) return missing;
    const VCFRecord::Values& texts = *present;
    std::vector<Number> values(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        if (!parseValue(texts[i], values[i])) {
            throw RuntimeError("TNfilter: invalid " + std::string(key) + " value " + texts[i] + " at " + record.chrom +
                               ":" + std::to_string(record.pos));
        }
    }
    return values;
}

template <class Number>
std::vector<Number> sampleNumbers(const VCFRecord& record, const std::string& sample, const char* key,
                                  const std::vector<Number>& missing) {
    auto found = record.format.find(sample);
    if (found == record.format.end()) return missing;
    return numbers(record, found->second, key, missing);
}

}  // namespace

const std::vector<std::string>* infoTexts(const VCFRecord& record, const char* key) {
    return presentTexts(record.info, key);
}

const std::vector<std::string>* formatTexts(const VCFRecord& record, const std::string& sample, const char* key) {
    auto found = record.format.find(sample);
    if (found == record.format.end()) return nullptr;
    return presentTexts(found->second, key);
}

std::vector<double> infoDoubles(const VCFRecord& record, const char* key, const std::vector<double>& missing) {
    return numbers(record, record.info, key, missing);
}

std::vector<int> infoInts(const VCFRecord& record, const char* key, const std::vector<int>& missing) {
    return numbers(record, record.info, key, missing);
}

std::vector<double> formatDoubles(const VCFRecord& record, const std::string& sample, const char* key,
                                  const std::vector<double>& missing) {
    return sampleNumbers(record, sample, key, missing);
}

std::vector<int> formatInts(const VCFRecord& record, const std::string& sample, const char* key,
                            const std::vector<int>& missing) {
    return sampleNumbers(record, sample, key, missing);
}

std::string inconsistentFieldsText(const VCFRecord& record) {
    return "Invalid VCF format with inconsistent number of fields at " + record.chrom + ":" +
           std::to_string(record.pos);
}
