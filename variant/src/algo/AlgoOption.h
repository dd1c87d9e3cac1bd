// Option tables: one static array of rows per algo (and one for the driver)
// drives both the command-line parser and the option list of the usage text.
#pragma once

#include <getopt.h>

#include <cstdio>
#include <string>
#include <vector>

// One row of an option table. A table is an array of rows ended by a row whose
// name is null. The strings are not copied: they must outlive every table the
// row is added to (static tables as a rule).
struct AlgoOption {
    const char* name;  // long option name, without dashes
    int has_arg;       // no_argument (0), required_argument (1) or optional_argument (2)
    int letter;        // one-letter form, 0 for none
    const char* help;  // usage text, may hold newlines; null: accepted but not listed
};

class AlgoOptionTable {
public:
    // Help texts start in this column of the usage text.
    static constexpr int HELP_COLUMN = 24;

    AlgoOptionTable() = default;
    ~AlgoOptionTable() = default;
    AlgoOptionTable(const AlgoOptionTable&) = delete;
    AlgoOptionTable& operator=(const AlgoOptionTable&) = delete;

    // Appends every row of `rows` before its null-named terminator. The next
    // parse() rebuilds the getopt arrays and restarts the scan. Returns *this.
    AlgoOptionTable& addTable(const AlgoOption* rows);
    // Appends one row, with the same effect on the next parse().
    AlgoOptionTable& addOption(const AlgoOption& row);

    // Returns the next option as getopt_long does: -1 at the end of the
    // options, the row's letter (long or short form), 0 for a long option
    // without letter (its row is row(*longIndex)), '?' for an unknown option
    // or a missing argument (getopt_long has printed why). The argument is in
    // optarg; after -1, optind is the first non-option argument. The first
    // call after the rows changed rescans from argv[1]; later calls continue.
    // getopt_long keeps global state: main thread only, one scan at a time.
    [[nodiscard]] int parse(int argc, char** argv, int* longIndex);

    // Writes the heading (when not null) and one entry per row with help text;
    // writes nothing at all when the table has no rows.
    void printUsage(FILE* out, const char* headingFormat, ...) const __attribute__((format(printf, 3, 4)));

    size_t size() const { return rows_.size(); }
    // Row `index` in the order added; long-option indexes of parse() use it.
    const AlgoOption& row(size_t index) const { return rows_.at(index); }

    // The one-letter option string handed to getopt_long; empty until the
    // first parse() after a change.
    const std::string& shortOptions() const { return shortOptions_; }

private:
    void dropBuilt();
    void build();

    std::vector<AlgoOption> rows_;
    std::string shortOptions_;
    std::vector<option> longOptions_;  // empty = not built; else one record per row plus terminator
};
