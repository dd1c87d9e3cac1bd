#include "algo/vcall/annotator/RawData.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/math/OrderStatistics.h"

namespace {

bool isDigit(char c) {
    return static_cast<unsigned>(static_cast<unsigned char>(c) - '0') < 10u;
}
bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

size_t skipDigits(const char* p, const char* end) {
    size_t n = 0;
    while (p + n < end && isDigit(p[n])) ++n;
    return n;
}

// End of the decimal number that starts [text, end) after optional white
// space: sign, digits with an optional fraction, optional exponent. `text`
// itself when there is no number (white space alone included).
const char* scanNumber(const char* text, const char* end) {
    const char* p = text;
    while (p < end && isSpace(*p)) ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    const size_t whole = skipDigits(p, end);
    p += whole;
    size_t fraction = 0;
    if (p < end && *p == '.') fraction = skipDigits(p + 1, end);
    if (whole == 0 && fraction == 0) return text;
    if (p < end && *p == '.') p += 1 + fraction;
    if (p < end && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        if (q < end && (*q == '+' || *q == '-')) ++q;
        const size_t digits = skipDigits(q, end);
        if (digits > 0) p = q + digits;
    }
    return p;
}

// The value of the decimal number that fills [text, text + length) exactly;
// an empty text is 0. False when the text is anything else.
bool readNumber(const char* text, size_t length, double& value) {
    const char* end = text + length;
    const char* stop = scanNumber(text, end);
    if (stop != end) return false;
    if (length == 0) {
        value = 0;
        return true;
    }
    const std::string copy(text, length);  // strtod needs a terminated text
    value = std::strtod(copy.c_str(), nullptr);
    return true;
}

// The whole integer that fills [text, text + length) exactly, its base from
// its prefix ("0x" hexadecimal, a leading 0 octal, decimal otherwise); an
// empty text is 0. False for anything else and outside the int range.
bool readInteger(const char* text, size_t length, int& value) {
    if (length == 0) {
        value = 0;
        return true;
    }
    if (length > 64 || isSpace(text[0])) return false;
    char copy[65];
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    char* stop = nullptr;
    errno = 0;
    const long long v = std::strtoll(copy, &stop, 0);
    if (stop != copy + length || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

bool readToken(const char* text, size_t length, double& value) {
    return readNumber(text, length, value);
}
bool readToken(const char* text, size_t length, int& value) {
    return readInteger(text, length, value);
}

// 1 when every character is a decimal digit, else 0; an empty text keeps `flag`.
void updateAllDigits(int32_t& flag, const char* text, size_t length) {
    if (flag == 0 || length == 0) return;
    flag = std::all_of(text, text + length, isDigit) ? 1 : 0;
}

// `v` printed with a one-conversion printf format, at any length.
std::string formatDouble(const char* format, double v) {
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, format, v);
    if (n < static_cast<int>(sizeof buffer)) return std::string(buffer, static_cast<size_t>(n));
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, v);
    text.resize(static_cast<size_t>(n));
    return text;
}

std::string fixed3(double v) {
    return formatDouble("%.3f", v);
}

std::string printValue(double v) {
    return fixed3(v);
}
std::string printValue(int v) {
    return std::to_string(v);
}

// The integer part, exact for every value a 64-bit integer holds.
std::string wholeNumber(double v) {
    const double t = std::trunc(v);
    if (!(t > -9.2e18 && t < 9.2e18)) return formatDouble("%.0f", t);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%" PRId64, static_cast<int64_t>(t));
    return buffer;
}

}  // namespace

Annotator::RawData::~RawData() = default;

void MedianRawData::reset() {
    allDigits = -1;
    values.clear();
}

bool MedianRawData::accumulate(const std::vector<int32_t>&, const char* text, size_t length) {
    double value;
    if (!readNumber(text, length, value)) return false;
    values.push_back(value);
    updateAllDigits(allDigits, text, length);
    return true;
}

bool MedianRawData::print(std::string& outKey, std::string& outText) const {
    if (values.empty()) return false;
    // The values are parsed numbers, never NaN: the selection is exact.
    std::vector<double> work(values);
    const int64_t n = static_cast<int64_t>(work.size());
    const double middle = selectKth(work.data(), 0, n, n / 2).second;
    outKey = key;
    outText = allDigits != 0 ? wholeNumber(middle) : fixed3(middle);
    return true;
}

std::unique_ptr<Annotator::RawData> newMedianRawData(const std::string& key) {
    return std::make_unique<MedianRawData>(key);
}

void SumRawData::reset() {
    allDigits = -1;
    total = 0;
}

bool SumRawData::accumulate(const std::vector<int32_t>&, const char* text, size_t length) {
    double value;
    if (!readNumber(text, length, value)) return false;
    total += value;
    updateAllDigits(allDigits, text, length);
    return true;
}

bool SumRawData::print(std::string& outKey, std::string& outText) const {
    if (allDigits < 0) return false;
    outKey = key;
    outText = allDigits == 1 ? wholeNumber(total) : fixed3(total);
    return true;
}

template <class T>
bool ASSumRawData<T>::accumulate(const std::vector<int32_t>& alleleMap, const char* text, size_t length) {
    const char* end = text + length;
    const size_t fieldCount = length == 0 ? 0 : static_cast<size_t>(std::count(text, end, '|')) + 1;
    const size_t needed = static_cast<size_t>(dim) * alleleMap.size();
    for (size_t i = 0; i < alleleMap.size(); ++i) {
        const int32_t j = alleleMap[i];
        if (j < 0) continue;
        if (static_cast<size_t>(j) >= fieldCount) return false;
        if (values.empty()) values.assign(needed, T());
        if (values.size() != needed) return false;
        // Field j of the text.
        const char* field = text;
        for (int32_t f = 0; f < j; ++f) field = std::find(field, end, '|') + 1;
        const char* fieldEnd = std::find(field, end, '|');
        // Its pieces at ','; an empty field has none, an empty piece is 0.
        int32_t taken = 0;
        for (const char* piece = field; field < fieldEnd;) {
            const char* pieceEnd = std::find(piece, fieldEnd, ',');
            T value;
            if (taken == dim || !readToken(piece, static_cast<size_t>(pieceEnd - piece), value)) return false;
            values[i * static_cast<size_t>(dim) + static_cast<size_t>(taken++)] += static_cast<T>(value);
            if (pieceEnd == fieldEnd) break;
            piece = pieceEnd + 1;
        }
        if (taken < dim) return false;
    }
    return true;
}

template <class T>
bool ASSumRawData<T>::print(std::string& outKey, std::string& outText) const {
    if (values.empty()) return false;
    std::string text;
    for (size_t k = 0; k < values.size(); ++k) {
        if (k > 0) text += k % static_cast<size_t>(dim) == 0 ? '|' : ',';
        text += printValue(values[k]);
    }
    outKey = key;
    outText = std::move(text);
    return true;
}

template class ASSumRawData<double>;
template class ASSumRawData<int>;

template <class V, class C>
bool ASKVRawData<V, C>::accumulate(const std::vector<int32_t>& alleleMap, const char* text, size_t length) {
    const char* end = text + length;
    const size_t fieldCount = length == 0 ? 0 : static_cast<size_t>(std::count(text, end, '|')) + 1;
    for (size_t i = 0; i < alleleMap.size(); ++i) {
        const int32_t j = alleleMap[i];
        if (j < 0) continue;
        if (static_cast<size_t>(j) >= fieldCount) return false;
        if (maps.size() < alleleMap.size()) maps.resize(alleleMap.size());
        const char* field = text;
        for (int32_t f = 0; f < j; ++f) field = std::find(field, end, '|') + 1;
        const char* fieldEnd = std::find(field, end, '|');
        // Tokens alternate value and count; an empty field (an empty map as
        // printed) has none.
        bool haveValue = false;
        int value = 0;
        for (const char* piece = field; field < fieldEnd;) {
            const char* pieceEnd = std::find(piece, fieldEnd, ',');
            int token;
            if (!readInteger(piece, static_cast<size_t>(pieceEnd - piece), token)) return false;
            if (haveValue) maps[i][static_cast<V>(value)] += static_cast<C>(token);
            value = token;
            haveValue = !haveValue;
            if (pieceEnd == fieldEnd) break;
            piece = pieceEnd + 1;
        }
        if (haveValue) return false;
    }
    return true;
}

template <class V, class C>
bool ASKVRawData<V, C>::print(std::string& outKey, std::string& outText) const {
    if (maps.empty()) return false;
    std::string text;
    for (size_t m = 0; m < maps.size(); ++m) {
        if (m > 0) text += '|';
        bool first = true;
        for (const auto& [value, count] : maps[m]) {
            if (count == 0) continue;
            if (!first) text += ',';
            first = false;
            text += std::to_string(static_cast<long>(value)) + ',' + std::to_string(static_cast<long>(count));
        }
    }
    outKey = key;
    outText = std::move(text);
    return true;
}

template class ASKVRawData<int, int>;
