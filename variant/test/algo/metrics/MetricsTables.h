// Reading metrics files in the tests: our tables (after line 1: title, rows,
// empty line), the peer's sections, and value comparison within printed
// rounding.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "e2e/E2EFixture.h"
#include "support/TestSupport.h"

namespace metricstest {

// Lines without their line ends.
std::vector<std::string> lines(const std::string& text);
std::vector<std::string> fields(const std::string& line);
// The file without its first line.
std::string afterLine1(const std::string& text);

// One table as rows of named columns.
struct Table {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    // Rows keyed by the value of `column`.
    std::map<std::string, std::map<std::string, std::string>> byKey(const std::string& column) const;
};

// Our tables: after line 1, title, rows, empty line.
std::vector<Table> ourTables(const std::string& path);
// A Picard file's section ("## METRICS" or "## HISTOGRAM").
Table picardTable(const std::string& path, const std::string& section);
// Equal within printed rounding; nan prints as "?" in the peer's files.
bool sameValue(const std::string& ours, const std::string& theirs);
// Every column of `ours` that the peer has must agree, row by row in key
// order; the key sets must be equal.
void expectSameColumns(const Table& ours, const Table& theirs, const std::string& key,
                       const std::vector<std::string>& skipColumns = {});

// A refused run: its status, its first message line, `message` among its
// lines when not null, and no `output` (nor a temporary of it) left behind.
void expectRefused(const e2e::DriverRun& run, int status, const char* first, const char* message,
                   const std::string& output);

// The directory of a file's driver runs, made once by the file's data
// singleton (which derives from it and writes its inputs there).
class DriverDir {
public:
    const std::string& path() const { return dir_.path(); }
    std::string file(const std::string& name) const { return dir_.file(name); }
    e2e::DriverRun driver(const std::string& args) const { return runner_.driver(args); }
    std::string shell(const std::string& command) const { return runner_.shell(command); }

protected:
    DriverDir();
    testkit::TempDir dir_;

private:
    e2e::Fixture runner_;
};

// Runs the Picard `tools` (each a tool name and its arguments) side by side in
// `dir` after the shell command `setup` (none when empty), with a quick-starting
// JVM and quiet, lenient settings. "" when all ran; else "<setup> failed" and
// each failed tool with its log.
std::string runPicardTools(const std::string& dir, const std::string& setup, const std::vector<std::string>& tools);

}  // namespace metricstest
