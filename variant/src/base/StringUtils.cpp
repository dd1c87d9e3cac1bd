/*
 * Splits, trims, formats and parses text, and converts bytes to and from base64. The number
 * parsers taking a C string ignore text after the number and, on ERANGE, store a value clamped to
 * the range. The parseWhole functions demand that the entire text is a decimal number and leave
 * the output alone on failure. The range checks read errno after the conversion, so each parser
 * clears it just before converting.
 */
#include "base/StringUtils.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Base of an integer text: skip signs and blanks, then "0x" → 16, '0' → 8.
int chooseBase(const char* text) {
    // The base is settled before the conversion because a leading zero changes the value: "010"
    // gives 8, "-0x1F" gives -31. The skip is looser than strtol: for "+-5" strtol converts
    // nothing, and applyRange then returns EINVAL.
    const char* p = text;
    while (*p == '+' || *p == '-' || isspace(static_cast<unsigned char>(*p))) ++p;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return 16;
    if (p[0] == '0') return 8;
    return 10;
}

// Range rules shared by the integer parsers; V is the conversion's type.
template <typename V, typename Out>
int applyRange(const char* text, const char* end, V value, V extreme1, V extreme2, V low, V high, Out& out) {
    // On overflow strtol returns LONG_MIN or LONG_MAX, and strtoul has just ULONG_MAX, which its
    // caller passes for both extremes. The result is still clamped to the caller's range.
    if (errno == ERANGE && (value == extreme1 || value == extreme2)) {
        out = static_cast<Out>(value < low ? low : std::min(value, high));
        return ERANGE;
    }
    // This comes before the range checks: text without digits converts to 0, which a low of 1
    // would otherwise report as ERANGE.
    if (end == text) return EINVAL;
    if (value < low) {
        out = static_cast<Out>(low);
        return ERANGE;
    }
    if (value > high) {
        out = static_cast<Out>(high);
        return ERANGE;
    }
    out = static_cast<Out>(value);
    return 0;
}

// The bounds are compared as long, before the value is narrowed to Out: with high 100, "250"
// stores 100 and returns ERANGE.
template <typename Out>
int parseSigned(const char* text, Out& out, long low, long high) {
    if (!text) return EINVAL;
    const int base = chooseBase(text);
    char* end = nullptr;
    errno = 0;
    const long value = strtol(text, &end, base);
    return applyRange<long>(text, end, value, LONG_MIN, LONG_MAX, low, high, out);
}

}  // namespace

// Writes a terminator over the start of each separator and appends pointers into `text`, so the
// pieces are valid only while that buffer is. With ",", "a,,b," gives "a", "" and "b": an empty
// piece inside is kept, one at the end is dropped. An empty separator leaves the text whole.
void splitInPlace(char* text, const char* separator, std::vector<char*>& pieces) {
    const size_t width = strlen(separator);
    char* piece = text;
    while (char* found = width ? strstr(piece, separator) : nullptr) {
        *found = '\0';
        pieces.push_back(piece);
        piece = found + width;
    }
    if (*piece) pieces.push_back(piece);
}

// Cuts by the same rule as splitInPlace, but appends copies and leaves `text` unchanged.
void splitToStrings(const char* text, const char* separator, std::vector<std::string>& pieces) {
    const size_t width = strlen(separator);
    const char* piece = text;
    while (const char* found = width ? strstr(piece, separator) : nullptr) {
        pieces.emplace_back(piece, found);
        piece = found + width;
    }
    if (*piece) pieces.emplace_back(piece);
}

void splitPair(const char* text, const char* separator, std::string& key, std::string& value) {
    const char* found = strstr(text, separator);
    if (!found) {
        key = text;
        value.clear();
        return;
    }
    // The cut is at the first separator, so "a=b=c" gives "a" and "b=c". `text` must not point
    // into `key`, which is overwritten before the value is read.
    key.assign(text, found);
    value = found + strlen(separator);
}

void splitKeyValues(const char* text, const char* itemSeparator, const char* keyValueSeparator,
                    std::map<std::string, std::string>& values) {
    std::vector<std::string> items;
    splitToStrings(text, itemSeparator, items);
    std::string key, value;
    for (const std::string& item : items) {
        splitPair(item.c_str(), keyValueSeparator, key, value);
        // The last value of a repeated key wins here; splitKeyValuesByChar keeps the first.
        values[key] = value;
    }
}

void splitKeyValueList(const char* text, const char* itemSeparator, const char* keyValueSeparator,
                       std::vector<std::pair<std::string, std::string>>& values) {
    std::vector<std::string> items;
    splitToStrings(text, itemSeparator, items);
    std::string key, value;
    for (const std::string& item : items) {
        splitPair(item.c_str(), keyValueSeparator, key, value);
        // A list keeps repeated keys, in the order of the text.
        values.emplace_back(key, value);
    }
}

std::vector<std::string> splitByChar(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t found; (found = text.find(separator, start)) != std::string::npos; start = found + 1)
        pieces.push_back(text.substr(start, found - start));
    // The rest is added even when empty, unlike in splitToStrings: "a," gives "a" and "", and an
    // empty text gives one empty piece.
    pieces.push_back(text.substr(start));
    return pieces;
}

void splitKeyValuesByChar(const std::string& text, std::map<std::string, std::string>& values, char itemSeparator,
                          char keyValueSeparator) {
    size_t start = 0;
    // A separator at the end adds no item, but an empty item inside adds an empty key. With ';'
    // and '=', "a=1;;b" gives a → "1", "" → "" and b → "".
    while (start < text.size()) {
        size_t end = text.find(itemSeparator, start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        const size_t cut = item.find(keyValueSeparator);
        if (cut == std::string::npos)
            values.try_emplace(item, std::string());
        else
            values.try_emplace(item.substr(0, cut), item.substr(cut + 1));
        start = end + 1;
    }
}

std::string joinStrings(const std::vector<std::string>& parts, char separator) {
    std::string joined;
    for (const std::string& part : parts) {
        if (!joined.empty()) joined += separator;
        joined += part;
    }
    return joined;
}

int parseBool(const char* text, bool& out) {
    if (!text) return EINVAL;
    if (strcasecmp(text, "true") == 0) {
        out = true;
        return 0;
    }
    if (strcasecmp(text, "false") == 0) {
        out = false;
        return 0;
    }
    return EINVAL;
}

int parseIntInRange(const char* text, int32_t& out, int32_t low, int32_t high) {
    return parseSigned(text, out, low, high);
}

int parseInt(const char* text, int32_t& out) {
    return parseIntInRange(text, out, INT32_MIN, INT32_MAX);
}

bool parseWholeInt(const std::string& text, int32_t& out) {
    int64_t value = 0;
    // Going through 64 bits lets "2147483648" be seen as too large instead of wrapping to a
    // negative number.
    if (parseWholeLong(text, value) != 0 || value < INT32_MIN || value > INT32_MAX) return false;
    out = int32_t(value);
    return true;
}

int parseWholeLong(const std::string& text, int64_t& out) {
    // strtoll would skip leading blanks; this check refuses them. The base is fixed at 10, so
    // "010" is 10 here but 8 in parseLong.
    if (text.empty() || !(isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-' || text[0] == '+'))
        return EINVAL;
    char* end = nullptr;
    errno = 0;
    const long long value = strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0') return EINVAL;
    if (errno == ERANGE) return ERANGE;
    out = int64_t(value);
    return 0;
}

int parseWholeDouble(const std::string& text, double& out) {
    const unsigned char first = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
    // Refuses "inf", "nan" and leading blanks, all of which strtod accepts.
    if (!(isdigit(first) || first == '-' || first == '+' || first == '.')) return EINVAL;
    if (text.find_first_of("xX") != std::string::npos) return EINVAL;  // strtod reads hexadecimal too
    char* end = nullptr;
    errno = 0;
    const double value = strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || std::isnan(value)) return EINVAL;
    // Infinity with ERANGE is an overflow such as "1e999"; without it the text spelled infinity,
    // as "-inf" does, and is not a number here.
    if (std::isinf(value)) return errno == ERANGE ? ERANGE : EINVAL;
    out = value;
    return 0;
}

int parseUIntInRange(const char* text, uint32_t& out, uint32_t low, uint32_t high) {
    if (!text) return EINVAL;
    const int base = chooseBase(text);
    char* end = nullptr;
    errno = 0;
    const unsigned long value = strtoul(text, &end, base);
    return applyRange<unsigned long>(text, end, value, ULONG_MAX, ULONG_MAX, low, high, out);
}

int parseUInt(const char* text, uint32_t& out) {
    return parseUIntInRange(text, out, 0, UINT32_MAX);
}

int parseLongInRange(const char* text, int64_t& out, int64_t low, int64_t high) {
    if (!text) {
        out = 0;
        return EINVAL;
    }
    const int base = chooseBase(text);
    char* end = nullptr;
    errno = 0;
    const long value = strtol(text, &end, base);
    // Stored before the checks, so text without digits leaves 0 in `out`, whereas parseSigned
    // leaves its output untouched.
    out = value;
    return applyRange<long>(text, end, value, LONG_MIN, LONG_MAX, low, high, out);
}

int parseLong(const char* text, int64_t& out) {
    return parseLongInRange(text, out, INT64_MIN, INT64_MAX);
}

int parseDoubleInRange(const char* text, double& out, double low, double high) {
    out = 0;
    if (!text) return EINVAL;
    char* end = nullptr;
    errno = 0;
    const double value = strtod(text, &end);
    const bool rangeError = errno == ERANGE;
    out = value;
    constexpr double INF = std::numeric_limits<double>::infinity();
    // Handles positive overflow only. A negative one arrives as minus infinity and is clamped by
    // the check against `low`.
    if (rangeError && value == INF) {
        if (high < INF) out = high;
        return ERANGE;
    }
    if (end == text) return EINVAL;
    // NaN would pass both bound checks; no caller can use it as a number.
    if (std::isnan(value)) {
        out = 0;
        return EINVAL;
    }
    if (value < low) {
        out = low;
        return ERANGE;
    }
    if (value > high) {
        out = high;
        return ERANGE;
    }
    // "1e-999" underflows to 0 and is reported as ERANGE. A tiny value that is not zero counts as
    // a success even if strtod set ERANGE.
    if (rangeError && value == 0) {
        out = std::max(low, std::min(0.0, high));
        return ERANGE;
    }
    return 0;
}

int parseDouble(const char* text, double& out) {
    // Finite bounds put infinity out of range: "inf" stores DBL_MAX and returns ERANGE.
    return parseDoubleInRange(text, out, -DBL_MAX, DBL_MAX);
}

std::string describeIntRange(int32_t low, int32_t high) {
    // A bound at the type's limit counts as no bound: (1, INT32_MAX) gives "not an integer >= 1",
    // (0, 10) gives "out of range [0, 10]".
    if (high == INT32_MAX) return formatText("not an integer >= %d", low);
    if (low == INT32_MIN) return formatText("not an integer <= %d", high);
    return formatText("out of range [%d, %d]", low, high);
}

std::string describeDoubleRange(double low, double high) {
    if (high >= DBL_MAX) return formatText("not a double >= %f", low);
    if (low <= -DBL_MAX) return formatText("not a double <= %f", high);
    return formatText("out of range [%f, %f]", low, high);
}

std::string base64Encode(const void* data, uint32_t size, bool singleLine) {
    BIO* b64 = BIO_new(BIO_f_base64());
    BIO* mem = BIO_new(BIO_s_mem());
    if (!b64 || !mem) {
        // The two are not chained yet, so each is freed by itself; BIO_free accepts null.
        BIO_free(b64);
        BIO_free(mem);
        return std::string();
    }
    // Without this flag OpenSSL breaks the output into lines and ends it with a newline.
    if (singleLine) BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    BIO* chain = BIO_push(b64, mem);
    const char* bytes = static_cast<const char*>(data);
    // BIO_write takes int lengths; feed large inputs in pieces.
    for (uint32_t done = 0; done < size;) {
        const int piece = static_cast<int>(std::min<uint32_t>(size - done, 1u << 30));
        const int n = BIO_write(chain, bytes + done, piece);
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
    }
    (void)BIO_flush(chain);
    char* encodedData = nullptr;
    // The flush has written the last group with its padding, so the single byte "A" reads "QQ==".
    // The bytes belong to `mem` and must be copied before the chain is freed.
    const long encodedSize = BIO_get_mem_data(mem, &encodedData);
    std::string encoded =
        encodedData && encodedSize > 0 ? std::string(encodedData, static_cast<size_t>(encodedSize)) : std::string();
    BIO_free_all(chain);
    return encoded;
}

int base64Decode(const std::string& text, std::vector<uint8_t>& out) {
    // Decoded data is shorter than its text, so this is room enough. `out` is not shrunk
    // afterwards: only the returned number of bytes is data.
    out.resize(text.size());
    if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return -1;
    BIO* b64 = BIO_new(BIO_f_base64());
    // This BIO reads the characters of `text` in place, without a copy.
    BIO* mem = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (!b64 || !mem) {
        BIO_free(b64);
        BIO_free(mem);
        return -1;
    }
    // The decoder expects line breaks unless told otherwise, so text on a single line needs the
    // flag.
    if (text.find('\n') == std::string::npos) BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    BIO* chain = BIO_push(b64, mem);
    int total = 0;
    int n = 0;
    while (static_cast<size_t>(total) < out.size() &&
           (n = BIO_read(chain, out.data() + total, static_cast<int>(out.size()) - total)) > 0)
        total += n;
    BIO_free_all(chain);
    return total > 0 ? total : n;
}

int caseInsensitiveIndex(const char* text, std::initializer_list<const char*> names) {
    int index = 0;
    for (const char* name : names) {
        // The result is a position in `names`, so reordering a caller's list changes what it gets:
        // "BAR" in {"foo", "bar"} is 1.
        if (strcasecmp(text, name) == 0) return index;
        ++index;
    }
    return -1;
}

namespace {
void appendFormatList(std::string& out, const char* format, va_list args) {
    va_list again;
    // The measuring call uses up `args`, so the writing call needs its own copy.
    va_copy(again, args);
    const int length = vsnprintf(nullptr, 0, format, args);
    if (length > 0) {
        const size_t used = out.size();
        // vsnprintf also writes a terminator, hence one byte more, cut off again below: 42 with
        // "%d" grows `out` by 3, then leaves 2. Growing may move the buffer, so no argument may
        // point into `out`.
        out.resize(used + static_cast<size_t>(length) + 1);
        vsnprintf(out.data() + used, static_cast<size_t>(length) + 1, format, again);
        out.resize(used + static_cast<size_t>(length));
    }
    va_end(again);
}
}  // namespace

void appendFormat(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    appendFormatList(out, format, args);
    va_end(args);
}

std::string formatText(const char* format, ...) {
    std::string out;
    va_list args;
    va_start(args, format);
    appendFormatList(out, format, args);
    va_end(args);
    return out;
}

std::string lowerAscii(std::string text) {
    // tolower is undefined for negative values, which a plain char above 127 may have.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n\f\v";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    // Some character is not blank here, so find_last_not_of finds one too.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string trimBlanks(const std::string& text) {
    // Only spaces and tabs go; a line break at either end stays, unlike in trimmed.
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}
