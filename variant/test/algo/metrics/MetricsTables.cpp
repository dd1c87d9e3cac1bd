/*
 * Parses tab-separated metrics files into tables, compares them with those of a peer tool, and
 * runs the driver and Picard to produce them. Both parsers return the same table type, which is
 * then keyed by one column so that row order does not matter in a comparison. Values are compared
 * as text first and as numbers second. The expectation helpers report through GoogleTest, while
 * the Picard runner returns its failures as text for the caller to check.
 */
#include "MetricsTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "base/StringUtils.h"
#include "support/PeerTools.h"
#include "support/TestSupport.h"

namespace metricstest {

// Lines without their line ends.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out = splitByChar(text, '\n');
    // Drops just the one empty piece after a final newline; blank lines before it stay, as the
    // table parsers need them as separators.
    if (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

std::vector<std::string> fields(const std::string& line) {
    return splitByChar(line, '\t');
}

// The file without its first line.
std::string afterLine1(const std::string& text) {
    const size_t nl = text.find('\n');
    return nl == std::string::npos ? "" : text.substr(nl + 1);
}

std::map<std::string, std::map<std::string, std::string>> Table::byKey(const std::string& column) const {
    std::map<std::string, std::map<std::string, std::string>> out;
    for (const auto& row : rows) {
        std::map<std::string, std::string> named;
        // A short row simply lacks its last columns. Rows with the same key overwrite each other
        // and the last one stays, so the key column should be unique.
        for (size_t i = 0; i < columns.size() && i < row.size(); ++i) named[columns[i]] = row[i];
        out[named[column]] = named;
    }
    return out;
}

// Our tables: after line 1, title, rows, empty line.
std::vector<Table> ourTables(const std::string& path) {
    std::vector<Table> tables;
    const std::vector<std::string> all = lines(testkit::readFile(path));
    for (size_t i = 1; i < all.size(); ++i) {
        Table t;
        t.columns = fields(all[i]);
        // Stops on the empty line, which the outer loop then steps over to reach the next title. A
        // second empty line in a row would be taken for a title.
        for (++i; i < all.size() && !all[i].empty(); ++i) t.rows.push_back(fields(all[i]));
        tables.push_back(t);
    }
    return tables;
}

// A Picard file's section ("## METRICS" or "## HISTOGRAM").
Table picardTable(const std::string& path, const std::string& section) {
    Table t;
    const std::vector<std::string> all = lines(testkit::readFile(path));
    for (size_t i = 0; i < all.size(); ++i) {
        // Matches only the start of the line, so text after the section name does no harm. The
        // first match wins; without one the table stays empty, which expectSameColumns() reports.
        if (all[i].compare(0, section.size(), section) != 0) continue;
        if (i + 1 < all.size()) t.columns = fields(all[i + 1]);
        for (size_t j = i + 2; j < all.size() && !all[j].empty(); ++j) t.rows.push_back(fields(all[j]));
        break;
    }
    return t;
}

// Equal within printed rounding; nan prints as "?" in the peer's files.
bool sameValue(const std::string& ours, const std::string& theirs) {
    if (ours == theirs) return true;
    const bool ourNan = ours == "nan" || ours == "-nan", theirNan = theirs == "?" || theirs == "NaN";
    // Settled before the numeric test, where a difference involving nan would never be within the
    // tolerance.
    if (ourNan || theirNan) return ourNan && theirNan;
    char* end1 = nullptr;
    char* end2 = nullptr;
    const double a = strtod(ours.c_str(), &end1), b = strtod(theirs.c_str(), &end2);
    // Both texts must be numbers to their last character. Empty ones need their own test, because
    // strtod stops at their terminator and looks successful.
    if (*end1 || *end2 || ours.empty() || theirs.empty()) return false;
    // The absolute part covers values near zero, the relative part large ones: at 1,000,000 the
    // tolerance is about 0.1.
    return std::fabs(a - b) <= 1e-5 + 1e-7 * std::fabs(a);
}

// Every column of `ours` that the peer has must agree, row by row in key
// order; the key sets must be equal.
void expectSameColumns(const Table& ours, const Table& theirs, const std::string& key,
                       const std::vector<std::string>& skipColumns) {
    const auto a = ours.byKey(key), b = theirs.byKey(key);
    ASSERT_FALSE(b.empty()) << "peer table empty";
    std::vector<std::string> keysA, keysB;
    for (const auto& [k, row] : a) keysA.push_back(k);
    for (const auto& [k, row] : b) keysB.push_back(k);
    EXPECT_EQ(keysA, keysB);
    int compared = 0;
    for (const auto& [k, row] : a) {
        const auto other = b.find(k);
        if (other == b.end()) continue;
        for (const auto& [column, value] : row) {
            bool skip = false;
            for (const std::string& s : skipColumns) skip = skip || s == column;
            const auto theirValue = other->second.find(column);
            if (skip || theirValue == other->second.end()) continue;
            ++compared;
            EXPECT_TRUE(sameValue(value, theirValue->second))
                << key << "=" << k << " " << column << ": ours " << value << ", peer " << theirValue->second;
        }
    }
    // Guards against a pass in which no column was shared or all were skipped.
    EXPECT_GT(compared, 0);
}

void expectRefused(const e2e::DriverRun& run, int status, const char* first, const char* message,
                   const std::string& output) {
    EXPECT_EQ(run.status, status) << run.err;
    EXPECT_EQ(run.firstMessage(), first) << run.err;
    if (message) {
        EXPECT_TRUE(run.hasErrLine(message)) << run.err;
    }
    EXPECT_FALSE(testkit::pathExists(output));
    EXPECT_TRUE(testkit::temporaryOutputs(output).empty());
}

DriverDir::DriverDir() {
    runner_.dir = dir_.path();
    runner_.driverPath = testkit::binaryPath("driver");
}

std::string runPicardTools(const std::string& dir, const std::string& setup, const std::vector<std::string>& tools) {
    const std::string picard = std::string(testkit::PICARD) + " ";
    const std::string common = " VALIDATION_STRINGENCY=SILENT QUIET=true VERBOSITY=ERROR";
    std::string script = "cd '" + dir + "'";
    if (!setup.empty()) script += " && " + setup;
    for (size_t i = 0; i < tools.size(); ++i) {
        const std::string log = " peer" + std::to_string(i) + ".log";
        // The braces confine the & to one tool; without them the whole chain, cd and setup
        // included, would go to the background. A failing tool writes FAILED to its log because a
        // plain wait does not pass on the status of background jobs.
        script += " && { { " + picard + tools[i] + common + " >" + log + " 2>&1 || echo FAILED >>" + log + "; } & }";
    }
    std::string failure;
    if (testkit::runCommand(script + " && wait").status != 0) failure = setup + " failed";
    for (size_t i = 0; i < tools.size(); ++i) {
        const std::string log = testkit::readFile(dir + "/peer" + std::to_string(i) + ".log");
        if (log.find("FAILED") != std::string::npos) failure += tools[i] + ":\n" + log;
    }
    return failure;
}

}  // namespace metricstest
