/*
 * Turns the model text into a table of log10 values in three steps that must run in this order:
 * parse, extend, fill. The parsers store the values they read and note the largest count per unit;
 * the extension copies that count's raw entry to higher counts, and the fill then closes the gaps
 * in parsed and copied entries alike. Until the fill has run a 0 marks a gap, so the entries are
 * not yet usable as probabilities.
 */
#include "algo/vcall/helicarohp/RepeatModelTable.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "algo/vcall/helicarohp/RepeatKey.h"

namespace {

bool isBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// An unsigned decimal after optional blanks; false when none.
bool readUnsigned(const char*& p, uint64_t& out) {
    while (*p == ' ' || *p == '\t') ++p;
    // strtoull would take a sign and wrap a negative number, so the first character must be a
    // digit.
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    char* end = nullptr;
    errno = 0;
    out = strtoull(p, &end, 10);
    if (errno == ERANGE) return false;
    p = end;
    return true;
}

// The entry of `key`, sized 3 x count when new.
std::vector<double>& entryOf(RepeatModelTable& table, uint32_t key) {
    std::vector<double>& v = table[key];
    if (v.empty()) v.assign(size_t(3 * repeatKeyCount(key)), 0.0);
    return v;
}

void offerCount(std::map<uint32_t, int32_t>& largest, uint32_t key) {
    int32_t& m = largest[repeatUnitKey(key)];
    if (repeatKeyCount(key) > m) m = repeatKeyCount(key);
}

void parseCurrentLine(const std::string& line, RepeatModelTable& table, std::map<uint32_t, int32_t>& largest) {
    if (line.empty() || isBlank(line[0])) return;
    size_t unitEnd = 0;
    while (unitEnd < line.size() && !isBlank(line[unitEnd])) ++unitEnd;
    const char* p = line.c_str() + unitEnd;
    uint64_t count = 0, ins = 0, del = 0;
    // The ins and del fields are read to check the layout and then dropped.
    if (!readUnsigned(p, count) || !readUnsigned(p, ins) || !readUnsigned(p, del) || *p != '\t') return;
    if (count > uint64_t(REPEAT_KEY_MAX_COUNT)) return;
    const uint32_t key = repeatKey(line.substr(0, unitEnd), int32_t(count));
    if (key == 0) return;
    std::vector<double>& v = entryOf(table, key);
    ++p;
    for (;;) {
        char* end = nullptr;
        const long index = strtol(p, &end, 0);
        if (end == p || *end != ':') return;
        p = end + 1;
        const double value = strtod(p, &end);
        // A value counts when a comma or the newline follows it; at anything else the line ends,
        // and the items before it stay stored.
        if (end == p || (*end != ',' && *end != '\n')) return;
        // A quality of 30 becomes -3; a quality of 0 becomes a zero and so reads as a gap.
        if (index >= 0 && size_t(index) < v.size()) v[size_t(index)] = value * -0.1;
        offerCount(largest, key);
        if (*end == '\n') return;
        p = end + 1;
    }
}

void parseLegacy(const std::string& text, RepeatModelTable& table, std::map<uint32_t, int32_t>& largest) {
    std::istringstream in(text);
    std::string unit, countText, offsetText, qualText;
    while (in >> unit >> countText >> offsetText >> qualText) {
        char* end = nullptr;
        errno = 0;
        const long count = strtol(countText.c_str(), &end, 10);
        // A number that does not convert ends the whole parse, while a count out of range or a
        // unit without key skips one record.
        if (*end != '\0' || errno == ERANGE) return;
        const long offset = strtol(offsetText.c_str(), &end, 10);
        if (*end != '\0' || errno == ERANGE) return;
        const double qual = strtod(qualText.c_str(), &end);
        if (*end != '\0') return;
        if (count < 0 || count > REPEAT_KEY_MAX_COUNT) continue;
        const uint32_t key = repeatKey(unit, int32_t(count));
        if (key == 0) continue;
        std::vector<double>& v = entryOf(table, key);
        const long index = count + offset;
        if (index >= 0 && size_t(index) < v.size()) v[size_t(index)] = qual * -0.1;
        offerCount(largest, key);
    }
}

// Linear values between the known v[from] and v[to] (exclusive both ends).
void interpolate(std::vector<double>& v, int64_t from, int64_t to) {
    const int64_t span = to - from;
    const int64_t step = span > 0 ? 1 : -1;
    for (int64_t j = from + step; j != to; j += step)
        v[size_t(j)] = v[size_t(from)] + (v[size_t(to)] - v[size_t(from)]) * double(j - from) / double(span);
}

}  // namespace

void fillRepeatModelEntry(std::vector<double>& v, int32_t n) {
    const int64_t size = int64_t(v.size());
    if (n <= 0 || n >= size) return;
    const auto known = [&](int64_t i) { return v[size_t(i)] != 0.0 || std::isnan(v[size_t(i)]); };
    // The centre n anchors both directions whatever its value. With n = 2 and {0, -3, -0.1, 0,
    // -2.1, 0}, slot 0 continues the slope to -5.9, slot 3 is interpolated to -1.1 and slot 5
    // falls by another 1 to -3.1.
    int64_t last = n;
    for (int64_t i = n - 1; i >= 0; --i)
        if (known(i)) {
            interpolate(v, last, i);
            last = i;
        }
    if (last > 0) {
        const double step = v[size_t(last)] - v[size_t(last + 1)];
        for (int64_t j = last - 1; j >= 0; --j) v[size_t(j)] = v[size_t(j + 1)] + step;
    }
    if (n + 1 >= size) return;
    last = n;
    for (int64_t i = n + 1; i < size; ++i)
        if (known(i)) {
            interpolate(v, last, i);
            last = i;
        }
    if (last < size - 1) {
        const double step = v[size_t(last)] - v[size_t(last - 1)];
        for (int64_t j = last + 1; j < size; ++j) v[size_t(j)] = v[size_t(j - 1)] + step;
    }
}

void extendRepeatModel(RepeatModelTable& table, const std::map<uint32_t, int32_t>& largest) {
    for (const auto& [unitKey, m] : largest) {
        if (m >= REPEAT_MODEL_EXTEND_TO) continue;
        const std::vector<double> source = table[unitKey | uint32_t(m)];
        for (int32_t k = m + 1; k <= REPEAT_MODEL_EXTEND_TO; ++k) {
            std::vector<double>& v = table[unitKey | uint32_t(k)];
            v.assign(size_t(3 * k), 0.0);
            // The shift by k - m keeps each value at its distance from the reference count: from
            // 48 to 50, slot 48 lands in slot 50, and the slots opened at both ends stay 0 for the
            // fill.
            for (size_t i = 0; i < source.size(); ++i) v[size_t(k - m) + i] = source[i];
        }
    }
}

void buildRepeatModelTable(const std::string& text, RepeatModelTable& table) {
    if (text.empty()) return;
    std::map<uint32_t, int32_t> largest;
    if (text.find(':') != std::string::npos) {
        size_t begin = 0;
        while (begin < text.size()) {
            const size_t newline = text.find('\n', begin);
            // The newline stays in the piece because the item parser needs it to accept the last
            // value.
            const size_t end = newline == std::string::npos ? text.size() : newline + 1;
            parseCurrentLine(text.substr(begin, end - begin), table, largest);
            begin = end;
        }
    } else {
        parseLegacy(text, table, largest);
    }
    extendRepeatModel(table, largest);
    for (auto& [key, v] : table) fillRepeatModelEntry(v, repeatKeyCount(key));
}
