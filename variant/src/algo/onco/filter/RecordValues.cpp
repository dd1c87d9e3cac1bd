#include "algo/onco/filter/RecordValues.h"

#include <atomic>
#include <cctype>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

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

// The values of `key` in `fields` as numbers into `out`; false when the key
// is missing.
template <class Number, class Fields>
bool parseNumbers(const VCFRecord& record, const Fields& fields, const char* key, std::vector<Number>& out) {
    const VCFRecord::Values* present = presentTexts(fields, key);
    if (!present) return false;
    const VCFRecord::Values& texts = *present;
    out.resize(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        if (!parseValue(texts[i], out[i])) {
            throw RuntimeError("TNfilter: invalid " + std::string(key) + " value " + texts[i] + " at " + record.chrom +
                               ":" + std::to_string(record.pos));
        }
    }
    return true;
}

// The values of `key` of `sample`'s FORMAT fields (INFO for null) into
// `out`; false when the key or the sample is missing.
template <class Number>
bool readNumbers(const VCFRecord& record, const std::string* sample, const char* key, std::vector<Number>& out) {
    if (!sample) return parseNumbers(record, record.info, key, out);
    auto found = record.format.find(*sample);
    if (found == record.format.end()) return false;
    return parseNumbers(record, found->second, key, out);
}

// One key's numbers as a memo keeps them.
struct MemoValue {
    const char* key = nullptr;
    bool format = false;
    std::string sample;  // of a FORMAT key
    bool integer = false;
    bool present = false;
    std::vector<double> doubles;
    std::vector<int> ints;

    std::vector<double>& numbers(double*) { return doubles; }
    std::vector<int>& numbers(int*) { return ints; }
};

struct MemoNumber {
    uint64_t source;
    int a;
    int b;
    double value;
};

// The memos of one thread, the newest last; the entries keep their buffers
// from record to record.
struct MemoStore {
    RecordValueMemo* current = nullptr;
    std::vector<MemoValue> values;
    size_t valuesUsed = 0;
    std::vector<MemoNumber> numbers;
};

thread_local MemoStore memoStore;

}  // namespace

struct RecordValueMemoAccess {
    // The numbers of `key` (of `sample`'s FORMAT fields, INFO for null), read
    // once per memo of the record; `missing` when absent.
    template <class Number>
    static std::vector<Number> numbers(const VCFRecord& record, const std::string* sample, const char* key,
                                       const std::vector<Number>& missing) {
        RecordValueMemo* memo = RecordValueMemo::of(record);
        if (!memo) {
            std::vector<Number> values;
            return readNumbers(record, sample, key, values) ? values : missing;
        }
        MemoStore& store = memoStore;
        constexpr bool INTEGER = std::is_same_v<Number, int>;
        for (size_t i = memo->firstValue_; i < store.valuesUsed; ++i) {
            MemoValue& entry = store.values[i];
            if (entry.integer != INTEGER || entry.format != (sample != nullptr) || std::strcmp(entry.key, key) != 0 ||
                (sample && entry.sample != *sample)) {
                continue;
            }
            return entry.present ? entry.numbers(static_cast<Number*>(nullptr)) : missing;
        }
        if (store.valuesUsed == store.values.size()) store.values.emplace_back();
        MemoValue& entry = store.values[store.valuesUsed];
        std::vector<Number>& values = entry.numbers(static_cast<Number*>(nullptr));
        // A value that is no number throws before the entry counts.
        entry.present = readNumbers(record, sample, key, values);
        entry.key = key;
        entry.format = sample != nullptr;
        if (sample) entry.sample = *sample;
        entry.integer = INTEGER;
        ++store.valuesUsed;
        return entry.present ? values : missing;
    }
};

RecordValueMemo::RecordValueMemo(const VCFRecord& record)
    : record_(&record),
      previous_(memoStore.current),
      firstValue_(memoStore.valuesUsed),
      firstNumber_(memoStore.numbers.size()) {
    memoStore.current = this;
}

RecordValueMemo::~RecordValueMemo() {
    MemoStore& store = memoStore;
    store.valuesUsed = firstValue_;
    store.numbers.resize(firstNumber_);
    store.current = previous_;
}

RecordValueMemo* RecordValueMemo::of(const VCFRecord& record) {
    RecordValueMemo* memo = memoStore.current;
    return memo && memo->record_ == &record ? memo : nullptr;
}

RecordValueMemo* RecordValueMemo::current() {
    return memoStore.current;
}

uint64_t RecordValueMemo::newSource() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

const double* RecordValueMemo::findNumber(uint64_t source, int a, int b) const {
    const std::vector<MemoNumber>& numbers = memoStore.numbers;
    for (size_t i = firstNumber_; i < numbers.size(); ++i) {
        const MemoNumber& number = numbers[i];
        if (number.source == source && number.a == a && number.b == b) return &number.value;
    }
    return nullptr;
}

void RecordValueMemo::storeNumber(uint64_t source, int a, int b, double value) {
    memoStore.numbers.push_back({source, a, b, value});
}

const std::vector<std::string>* infoTexts(const VCFRecord& record, const char* key) {
    return presentTexts(record.info, key);
}

const std::vector<std::string>* formatTexts(const VCFRecord& record, const std::string& sample, const char* key) {
    auto found = record.format.find(sample);
    if (found == record.format.end()) return nullptr;
    return presentTexts(found->second, key);
}

std::vector<double> infoDoubles(const VCFRecord& record, const char* key, const std::vector<double>& missing) {
    return RecordValueMemoAccess::numbers(record, nullptr, key, missing);
}

std::vector<int> infoInts(const VCFRecord& record, const char* key, const std::vector<int>& missing) {
    return RecordValueMemoAccess::numbers(record, nullptr, key, missing);
}

std::vector<double> formatDoubles(const VCFRecord& record, const std::string& sample, const char* key,
                                  const std::vector<double>& missing) {
    return RecordValueMemoAccess::numbers(record, &sample, key, missing);
}

std::vector<int> formatInts(const VCFRecord& record, const std::string& sample, const char* key,
                            const std::vector<int>& missing) {
    return RecordValueMemoAccess::numbers(record, &sample, key, missing);
}

std::string inconsistentFieldsText(const VCFRecord& record) {
    return "Invalid VCF format with inconsistent number of fields at " + record.chrom + ":" +
           std::to_string(record.pos);
}
