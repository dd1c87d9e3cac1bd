/*
 * Lowers gap-open penalties by table lookup, with the tables built once in the constructors. One
 * model computes 21 bounds from a formula and ignores the repeat unit. The other reads bounds per
 * unit from a text file, keeping the good lines and reporting the others.
 */
#include "algo/vcall/pairhmm/IndelQualModel.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string_view>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/io/TextTableReader.h"

bool parsePcrIndelModelLevel(const char* text, PcrIndelModelLevel& level) {
    // The order must follow the enum, because the index found is cast to the level.
    static const char* const KEYWORDS[] = {"NONE", "HOSTILE", "AGGRESSIVE", "CONSERVATIVE"};
    for (int32_t i = 0; i < 4; ++i) {
        if (strcasecmp(text, KEYWORDS[i]) != 0) continue;
        level = static_cast<PcrIndelModelLevel>(i);
        return true;
    }
    return false;
}

IndelQualModel::~IndelQualModel() = default;

OriginalIndelQualModel::OriginalIndelQualModel(PcrIndelModelLevel level) {
    const double scale = static_cast<int32_t>(level) * std::numbers::pi;
    for (int32_t i = 0; i <= 20; ++i) {
        // For HOSTILE the scale is pi: length 0 gives 40 - 1 + 1 = 40, length 10 gives 17, and
        // from length 11 on the floor of 10 applies.
        const double bound = std::round(40.0 - std::exp(i / scale) + 1.0);
        table[i] = bound > 10.0 ? static_cast<uint8_t>(bound) : 10;
    }
}

void OriginalIndelQualModel::capPenalties(const char*, int32_t, int32_t count, uint8_t& ins, uint8_t& del) const {
    // Repeats longer than 20 share the last bound.
    const uint8_t b = table[std::clamp(count, 0, 20)];
    ins = std::min(ins, b);
    del = std::min(del, b);
}

namespace {
constexpr unsigned MAX_REPEAT_LENGTH = 65535;
}  // namespace

IndelQualCalTable::IndelQualCalTable(const char* path) {
    // Every line is scanned, an empty one too (it does not read).
    TextTableFormat format;
    format.comment = "";
    format.keepEmpty = true;
    format.dropCarriageReturn = false;
    TextTableReader file(path, format);
    if (!file.isOpen())
        throw RuntimeError(errorMessage("PairHMM failed to load PCR indel model file %s: %s", path,
                                        std::strerror(file.openError())));
    while (file.next()) {
        const char* line = file.lineText();
        const size_t number = file.lineNumber();
        int keyEnd = 0;
        unsigned length = 0, ins = 0, del = 0;
        // The result 3 counts only the numbers, since %*s and %n are not counted; keyEnd marks
        // where the unit ends.
        const bool read = std::sscanf(line, "%*s%n%u%u%u", &keyEnd, &length, &ins, &del) == 3;
        // A bound must fit its 8 bits, and a unit's lines must extend its list
        // (by a sane length: "-1" scans as 4294967295).
        auto* list = read ? &table[std::string(line, size_t(keyEnd))] : nullptr;
        if (!read || ins > 255 || del > 255 || length <= list->size() || length > MAX_REPEAT_LENGTH) {
            // The lookup above may have just created this list; capPenalties relies on no stored
            // list being empty.
            if (list && list->empty()) table.erase(std::string(line, size_t(keyEnd)));
            std::fprintf(stderr, "Invalid data format at line %zu of PCR indel model file %s\n", number, path);
            continue;
        }
        // Skipped lengths take this line's bounds: after length 1, a line for length 4 fills
        // lengths 2 to 4.
        list->resize(length, {static_cast<uint8_t>(ins), static_cast<uint8_t>(del)});
    }
}

void IndelQualCalTable::capPenalties(const char* unit, int32_t unitLen, int32_t count, uint8_t& ins,
                                     uint8_t& del) const {
    if (count < 1) return;
    const auto found = table.find(std::string_view(unit, static_cast<size_t>(unitLen)));
    if (found == table.end()) return;
    const auto& list = found->second;
    // A count beyond the list uses its last entry: 9 copies with 4 entries read index 3.
    const auto& bounds = list[std::min<size_t>(static_cast<size_t>(count), list.size()) - 1];
    ins = std::min(ins, bounds.first);
    del = std::min(del, bounds.second);
}
