// The metrics text file: line 1 "#BrevantoCommandLine: " and the command
// line, then tab-separated tables. A table writer over TextOutputFile (the
// temporary name beside the final one, moved into place by close()) with
// the metrics algos' failure texts: every write is checked, and a failed
// write or close removes the file and throws. One thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class TextOutputFile;

class AlgoOptionTable;

// Binds a true/false row of a metrics algo to `field`: exactly "true" or
// "false", else InvalidArgument "<algo>: set true or false for argument
// <option>".
void bindMetricsFlag(AlgoOptionTable& table, const char* option, bool& field);

class MetricsTextFile {
public:
    // Creates the output for algo `algoName`. Throws InvalidArgument
    // "cannot open file <path>, <system error text>" when it cannot, with
    // errno left at that error.
    MetricsTextFile(const std::string& algoName, const std::string& path);
    // Removes the file unless close() succeeded.
    ~MetricsTextFile();
    MetricsTextFile(const MetricsTextFile&) = delete;
    MetricsTextFile& operator=(const MetricsTextFile&) = delete;

    // Writes `text` as it is. Throws RuntimeError "%s: Failed to close file
    // %s: %s\n" (errorMessage) on failure, after removing the file.
    void write(const std::string& text);
    // Appends `length` bytes (-1: the rest) of the file open at `fd`, from
    // its offset, through the kernel where it can. Returns false with errno
    // set when reading `fd` fails or ends early; throws as write does when
    // writing fails.
    [[nodiscard]] bool append(int fd, int64_t length = -1);
    // One table: the title line, each row with a line end, then an empty line.
    void writeTable(const std::string& title, const std::vector<std::string>& rows);
    // Flushes, closes and moves the file into place; throws as write does.
    void close();

    const std::string& path() const { return path_; }

    // The text after "#BrevantoCommandLine: ": the driver command line,
    // " --algo", then " " and each word of the segment argv[0..argc) as it
    // is; with `quoteEmpty` an empty word is written as ''.
    static std::string commandLine(const std::string& driverCommandLine, int argc, char** argv, bool quoteEmpty);

private:
    [[noreturn]] void fail(int error);

    std::string algoName_;
    std::string path_;
    std::unique_ptr<TextOutputFile> file_;  // null once closed or failed
};
