/*
 * Turns option rows into getopt_long arrays, runs the parse loop and prints the usage list from
 * the same rows. Adding a row drops the built arrays; the next parse() builds them again and
 * restarts the scan, so rows should be complete before parsing begins. parseAll() maps each answer
 * of parse() back to its row, then stores the value through the row's binding or hands it to the
 * caller's handler. The scan state (optind, optarg) is global to the process, so two scans must
 * not overlap.
 */
#include "algo/AlgoOption.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <stdexcept>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"

AlgoOptionTable& AlgoOptionTable::addTable(const AlgoOption* rows) {
    // Copies the rows but not the strings they point to. A null array adds nothing.
    for (const AlgoOption* row = rows; row && row->name; ++row) rows_.push_back(*row);
    dropBuilt();
    return *this;
}

AlgoOptionTable& AlgoOptionTable::addOption(const AlgoOption& row) {
    rows_.push_back(row);
    dropBuilt();
    return *this;
}

// An empty longOptions_ is the sign for parse() to build. After build() it holds at least the
// terminator, even for a table without rows.
void AlgoOptionTable::dropBuilt() {
    shortOptions_.clear();
    longOptions_.clear();
}

void AlgoOptionTable::build() {
    shortOptions_.clear();
    longOptions_.clear();
    longOptions_.reserve(rows_.size() + 1);
    for (const AlgoOption& row : rows_) {
        if (row.letter != 0) {
            shortOptions_ += static_cast<char>(row.letter);
            // One colon marks a required argument and two an optional one: letter a with a
            // required argument and b with none give "a:b".
            if (row.has_arg == required_argument) shortOptions_ += ':';
            if (row.has_arg == optional_argument) shortOptions_ += "::";
        }
        // One record per row in the same order, so that an index from getopt_long is also an index
        // into rows_. With the null flag pointer getopt_long returns the letter itself, or 0 for a
        // row without one.
        longOptions_.push_back(option{row.name, row.has_arg, nullptr, row.letter});
    }
    longOptions_.push_back(option{nullptr, 0, nullptr, 0});
    // A new table always scans from argv[1]. Zero (rather than 1) also makes
    // glibc drop the rest of an earlier scan, such as the unread letters of a
    // short-option group; getopt then continues with optind 1.
    optind = 0;
}

int AlgoOptionTable::parse(int argc, char** argv, int* longIndex) {
    if (longOptions_.empty()) build();
    return getopt_long(argc, argv, shortOptions_.c_str(), longOptions_.data(), longIndex);
}

bool AlgoOptionTable::hasRow(const char* name) const {
    for (const AlgoOption& row : rows_) {
        if (strcmp(row.name, name) == 0) return true;
    }
    return false;
}

void AlgoOptionTable::requireRow(const char* name) const {
    if (hasRow(name)) return;
    throw std::logic_error(std::string("option table has no row ") + name + " to bind");
}

const AlgoOption* AlgoOptionTable::rowFor(int c, int longIndex) const {
    // The bound check also turns away -1 and the index of the terminator, which has no row.
    if (c == 0) return longIndex >= 0 && size_t(longIndex) < rows_.size() ? &rows_[size_t(longIndex)] : nullptr;
    if (c == '?' || c == ':') return nullptr;
    // A long option that has a letter comes back as that letter, so it is found here too. If rows
    // share a letter, the first one added wins.
    for (const AlgoOption& row : rows_) {
        if (row.letter == c) return &row;
    }
    return nullptr;
}

void AlgoOptionTable::parseAll(const std::string& owner, int argc, char** argv, const OptionHandler& onOther,
                               const std::function<void()>& onUnknown,
                               const std::function<void(const std::string& text)>& onRefused) {
    for (;;) {
        // Reset in each round, as getopt_long leaves the index alone for a short option.
        int longIndex = -1;
        const int c = parse(argc, argv, &longIndex);
        if (c == -1) return;
        const AlgoOption* row = rowFor(c, longIndex);
        if (!row) {
            // The throw below still ends the parse if the callback returns.
            if (onUnknown) onUnknown();
            throw InvalidArgument(owner + ": " + unknownOptionText_);
        }
        if (const OptionBinding* binding = bindings_.find(row->name)) {
            // optarg is null for an option without a value. An empty result means the value was
            // accepted; otherwise it is the text to report.
            const std::string fault = binding->assign(owner, optarg, faultText_);
            if (fault.empty()) continue;
            if (onRefused) onRefused(fault);
            throw InvalidArgument(fault);
        } else if (onOther) {
            onOther(row->name, optarg);
        } else {
            throw std::logic_error(owner + ": option " + row->name + " is neither bound nor handled");
        }
    }
}

void AlgoOptionTable::printUsage(FILE* out, const char* headingFormat, ...) const {
    if (rows_.empty()) return;
    if (headingFormat) {
        va_list args;
        va_start(args, headingFormat);
        vfprintf(out, headingFormat, args);
        va_end(args);
    }
    for (const AlgoOption& row : rows_) {
        if (!row.help) continue;
        // Both forms put 8 characters before the name, so names line up with or without a letter.
        // A name of 15 characters ends at 23 and leaves one space before the help; one of 16
        // reaches 24 and sends the help to the next line.
        int width =
            row.letter != 0 ? fprintf(out, "  -%c, --%s", row.letter, row.name) : fprintf(out, "      --%s", row.name);
        if (width >= HELP_COLUMN) {
            fputc('\n', out);
            width = 0;
        }
        const char* piece = row.help;
        for (;;) {
            fprintf(out, "%*s", HELP_COLUMN - width, "");
            const char* newline = strchr(piece, '\n');
            size_t length = newline ? static_cast<size_t>(newline - piece) : strlen(piece);
            fwrite(piece, 1, length, out);
            fputc('\n', out);
            if (!newline) break;
            piece = newline + 1;
            // Later lines of a help text start at the margin, so they get the full indent of
            // HELP_COLUMN.
            width = 0;
        }
    }
}

std::string invalidOptionText(const OptionFault& fault) {
    return fault.owner + ": invalid " + fault.option + " " + fault.value;
}

std::string boundedNumberText(const OptionFault& fault) {
    const char* owner = fault.owner.c_str();
    const char* option = fault.option.c_str();
    const char* value = fault.value.c_str();
    if (!fault.outOfRange || !fault.spec) return errorMessage("%s: Invalid %s value %s.\n", owner, option, value);
    // Stays empty when the option has no bounds of its own, which selects the plain "out of range"
    // text.
    std::string range;
    if (fault.spec->kind == OptionKind::REAL) {
        const RealRange& r = fault.spec->realRange;
        // Compared with the float limits although the bounds are doubles, so a range as wide as
        // all floats or all doubles counts as unbounded.
        if (r.low > -FLT_MAX || r.high < FLT_MAX) range = describeDoubleRange(r.low, r.high);
    } else {
        const Range& r = fault.spec->range;
        // One real bound is enough to describe the range: 0 to INT32_MAX is described, INT32_MIN
        // to INT32_MAX is not. The bounds are clamped before the cast, since 4294967295 would
        // otherwise turn into -1.
        if (r.low > INT32_MIN || r.high < INT32_MAX)
            range = describeIntRange(int32_t(std::max<int64_t>(r.low, INT32_MIN)),
                                     int32_t(std::min<int64_t>(r.high, INT32_MAX)));
    }
    if (range.empty()) return errorMessage("%s: %s value %s is out of range.\n", owner, option, value);
    return errorMessage("%s: %s value %s is %s.\n", owner, option, value, range.c_str());
}
