// Removes a partially written output file unless the writer finished it: an
// error never leaves a half-written file that looks complete. While guarded,
// the file is also in the process-wide table of unfinished outputs
// (base/UnfinishedOutputs.h), which the failure exits and fatal signals
// remove without running any destructor.
#pragma once

#include <string>

struct UnfinishedOutput;

class OutputFileGuard {
public:
    // Guards `path`; construct it once the file is open for writing, so a
    // file this process never opened is never removed. "-", "" and anything
    // that is not a regular file (/dev/null, a pipe) are never removed.
    explicit OutputFileGuard(const std::string& path);
    // Removes the file unless keep() was called.
    ~OutputFileGuard();
    OutputFileGuard(const OutputFileGuard&) = delete;
    OutputFileGuard& operator=(const OutputFileGuard&) = delete;

    // The file is complete: leave it in place.
    void keep();
    // Removes the file now (unless kept; only a regular file) and stops
    // guarding it; true when nothing was left behind.
    bool discard();

private:
    UnfinishedOutput* entry_ = nullptr;
    bool done_ = false;
};
