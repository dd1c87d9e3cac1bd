// The one text output of the algos (tables, metrics, detail and model files,
// histograms): written under a temporary name beside its final one
// (OutputFileGuard) and moved into place only once complete; destroyed
// before keep() (a failed run), it removes what was written. One thread at
// a time.
//
// Two ways to use it: the throwing one (the constructor with a failure
// prefix, then close()), or the checked one for callers with failure texts
// of their own: the plain constructor and isOpen(), write(), finish() and
// keep(), each reporting a failure through errno.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class OutputFileGuard;

class TextOutputFile {
public:
    // Creates the output; isOpen() is false, with errno set and nothing left
    // behind, when it cannot.
    explicit TextOutputFile(const std::string& path);
    // Creates the output. Throws RuntimeError `failPrefix` + path + ": " +
    // the system error text when it cannot.
    TextOutputFile(const std::string& path, const std::string& failPrefix);
    ~TextOutputFile();
    TextOutputFile(const TextOutputFile&) = delete;
    TextOutputFile& operator=(const TextOutputFile&) = delete;

    bool isOpen() const { return stream_ != nullptr; }
    // The open stream (null once finished); write with stdio, finish() and
    // close() check for errors.
    FILE* stream() const { return stream_; }
    void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Writes `text` as it is; false with errno set when the write fails.
    [[nodiscard]] bool write(const std::string& text);
    // Appends `length` bytes (the rest of the file when negative) of the
    // file open at `fd`, from its offset, through the kernel where it can; a
    // file that ends before the range does is a read fault. READ_FAILED or WRITE_FAILED, with errno set,
    // tells which side failed.
    enum class AppendStatus { OK, READ_FAILED, WRITE_FAILED };
    [[nodiscard]] AppendStatus append(int fd, int64_t length = -1);
    // Flushes and closes the stream. False when a write or the close failed,
    // with errno set to that failure's error (EIO when none was recorded);
    // the file is then removed.
    [[nodiscard]] bool finish();
    // Moves the finished file into place (OutputFileGuard::keep, which
    // throws RuntimeError when it cannot).
    void keep();
    // keep() at once, even while the run holds its moves
    // (OutputFileGuard::keepAtOnce).
    void keepAtOnce();
    // finish() and keep(). Throws RuntimeError "Failed to write to %s: %s\n"
    // (errorMessage) after removing the file when finish() fails.
    void close();

    const std::string& path() const { return path_; }
    // Where the bytes are until keep(): the temporary name beside path(), or
    // path() itself for an output written in place. A finished file can be
    // read back there before it is kept.
    const std::string& writePath() const;

private:
    std::string path_;
    std::unique_ptr<OutputFileGuard> guard_;
    FILE* stream_ = nullptr;
};
