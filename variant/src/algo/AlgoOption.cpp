#include "algo/AlgoOption.h"

#include <cstdarg>
#include <cstring>

AlgoOptionTable& AlgoOptionTable::addTable(const AlgoOption* rows) {
    for (const AlgoOption* row = rows; row && row->name; ++row) rows_.push_back(*row);
    dropBuilt();
    return *this;
}

AlgoOptionTable& AlgoOptionTable::addOption(const AlgoOption& row) {
    rows_.push_back(row);
    dropBuilt();
    return *this;
}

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
            if (row.has_arg == required_argument) shortOptions_ += ':';
            if (row.has_arg == optional_argument) shortOptions_ += "::";
        }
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
            width = 0;
        }
    }
}
