// Option tables: one static array of rows per algo (and one for the driver)
// drives both the command-line parser and the option list of the usage text.
// Rows are bound to the fields they set (bind), so that one loop (parseAll,
// behind Algo::parseOptions) reads every value with the checked parsers of
// base/OptionBinding.h:
//     table.addTable(MY_OPTIONS);
//     table.bind("min_base_qual", param.minBaseQual, Range{0, 255});
//     parseOptions(table, argc, argv, [&](const std::string& option, const char* value) { ... });
// The handler (or checks after the loop) keeps only what a binding cannot
// say, such as checks across options. Bind before showHelp, so that help
// mode lists the bound options too (Algo::boundOptions). Forms: whole
// numbers (Range, default the field type's), doubles (finite, RealRange),
// flags (bool), texts, lists (std::vector<std::string>, items at ','),
// enumerations (Choices<T>). A binding takes its own fault text (faultText)
// where the algo's messages say so; otherwise a refused value gives the one
// catalog text "%s: invalid %s value \"%s\", %s expected".
// setUnknownOptionText sets the text after "<name>: " for an unknown option
// or a missing value ("unknown option"); setFaultText gives every binding
// without its own text one text of the algo's (the callers use
// invalidOptionText, "<name>: invalid <option> <value>"); hasRow lets a
// caller bind only the rows of its flavour of a shared table. Read filters
// bind their key=value parameters the same way (ReadFilter::bindParams).
//
// Files the algo reads: a row whose value names files is bound with
// input() (table.bind("dbsnp", dbsnp).input();), and a path no bound row
// carries (one taken in the handler, a positional input, a merge part, an
// entry of a list file) goes through Algo::readsFile(path). The driver
// registers its own inputs the same way and refuses, before anything is
// written, an output of the run that is one of them or an index or
// dictionary beside one ("Error: output X of ALGO is the same file as input
// Y of OTHER", status 1). An unregistered path is one a run may overwrite.
#pragma once

#include <getopt.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/OptionBinding.h"

// One row of an option table. A table is an array of rows ended by a row whose
// name is null. The strings are not copied: they must outlive every table the
// row is added to (static tables as a rule).
struct AlgoOption {
    const char* name;  // long option name, without dashes
    int has_arg;       // no_argument (0), required_argument (1) or optional_argument (2)
    int letter;        // one-letter form, 0 for none
    const char* help;  // usage text, may hold newlines; null: accepted but not listed
};

// What the parse loop hands on for a row without binding: its name and its
// value (optarg, null for none).
using OptionHandler = std::function<void(const std::string& option, const char* value)>;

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

    // Binds the row `name` (added before; a missing row is a programming
    // fault: std::logic_error) to `field` with the forms of OptionBindings:
    // a whole number with an optional Range, a double with an optional
    // RealRange, a flag (bool), a text (std::string), a list
    // (std::vector<std::string>, items at ','), or one word of Choices<T>.
    // The returned binding takes an own fault text and a "given" flag.
    template <class Field, class... Form>
    OptionBinding& bind(const char* name, Field& field, Form&&... form) {
        requireRow(name);
        return bindings_.bind(name, field, std::forward<Form>(form)...);
    }
    // Binds the row `name` to a list of whole numbers that a leading '+'
    // extends and any other value replaces (OptionBindings::bindExtensible).
    template <class T>
    OptionBinding& bindExtensible(const char* name, std::vector<T>& field, Range range,
                                  const std::vector<T>* extendsFrom = nullptr) {
        requireRow(name);
        return bindings_.bindExtensible(name, field, range, extendsFrom);
    }
    const OptionBindings& bindings() const { return bindings_; }
    // Whether the table has a row `name` (a caller binds the rows its
    // flavour of a shared table has).
    bool hasRow(const char* name) const;
    // The text of a refused value for every bound row without its own
    // (OptionBinding::faultText), in place of the catalog's; none unless set.
    void setFaultText(FaultText text) { faultText_ = std::move(text); }

    // The text after "<owner>: " for an unknown option or a missing value;
    // "unknown option" unless set.
    void setUnknownOptionText(std::string text) { unknownOptionText_ = std::move(text); }
    const std::string& unknownOptionText() const { return unknownOptionText_; }

    // The row parse() answered with `c` and `longIndex`: the long option's
    // row for 0, the row of letter `c` otherwise; null for '?' and ':'.
    const AlgoOption* rowFor(int c, int longIndex) const;

    // The one option loop: parses argv to the end of the options. A bound
    // row's value goes into its field; a refused value throws
    // InvalidArgument with the binding's text (`owner` names the algo). Any
    // other row goes to `onOther` (a row with neither is a programming
    // fault: std::logic_error). An unknown option or a missing value calls
    // `onUnknown`, which must not return (throw or end the run); without it,
    // InvalidArgument "<owner>: <unknownOptionText>". A refused value goes to
    // `onRefused` with its text when given (it must not return either). After
    // it, optind is the first non-option argument.
    void parseAll(const std::string& owner, int argc, char** argv, const OptionHandler& onOther,
                  const std::function<void()>& onUnknown = {},
                  const std::function<void(const std::string& text)>& onRefused = {});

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
    void requireRow(const char* name) const;
    void dropBuilt();
    void build();

    std::vector<AlgoOption> rows_;
    std::string shortOptions_;
    std::vector<option> longOptions_;  // empty = not built; else one record per row plus terminator
    OptionBindings bindings_;
    FaultText faultText_;
    std::string unknownOptionText_ = "unknown option";
};

// "<owner>: invalid <option> <value>" (no "Error: " in front): the text
// with which the variant callers and their repeat algos refuse a value.
std::string invalidOptionText(const OptionFault& fault);

// The texts with which the copy-number and artifact-model algos refuse a
// number (with "Error: " in front): "<owner>: Invalid <option> <value>.\n"
// for a text that is no number, "<owner>: <option> <value> is out of
// range.\n" for one beyond an option without bounds of its own (the whole
// 32-bit range, or every finite float or double), else "<owner>: <option> <value>
// is <range>.\n" with describeIntRange or describeDoubleRange of the
// option's bounds.
std::string boundedNumberText(const OptionFault& fault);
