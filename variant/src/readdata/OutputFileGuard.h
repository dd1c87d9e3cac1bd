// Removes a partially written output file unless the writer finished it: an
// error never leaves a half-written file that looks complete.
#pragma once

#include <string>

class OutputFileGuard {
public:
    // Guards `path`; "-" (standard output) and "" are never removed.
    explicit OutputFileGuard(std::string path) : path_(std::move(path)) {}
    // Removes the file unless keep() was called.
    ~OutputFileGuard();
    OutputFileGuard(const OutputFileGuard&) = delete;
    OutputFileGuard& operator=(const OutputFileGuard&) = delete;

    // The file is complete: leave it in place.
    void keep() { kept_ = true; }
    // Removes the file now (unless kept; only a regular file) and stops
    // guarding it; true when nothing was left behind.
    bool discard();
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool kept_ = false;
};
