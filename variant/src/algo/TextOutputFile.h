// A text output of an algo (tables, detail and model files) written under a
// temporary name beside its final one (OutputFileGuard) and moved into place
// by close() only once complete; destroyed unclosed (a failed run), it
// removes what was written. One thread at a time.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

class OutputFileGuard;

class TextOutputFile {
public:
    // Creates the output. Throws RuntimeError `failPrefix` + path + ": " +
    // the system error text when it cannot.
    TextOutputFile(const std::string& path, const std::string& failPrefix);
    ~TextOutputFile();
    TextOutputFile(const TextOutputFile&) = delete;
    TextOutputFile& operator=(const TextOutputFile&) = delete;

    // The open stream; write with stdio, close() checks for errors.
    FILE* stream() const { return stream_; }
    void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Flushes, closes and moves the file into place. Throws RuntimeError
    // "Failed to write to %s: %s\n" (errorMessage) after removing the file
    // when a write or the close failed.
    void close();

    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::unique_ptr<OutputFileGuard> guard_;
    FILE* stream_ = nullptr;
};
