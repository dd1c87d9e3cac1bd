// The run directory and the temporary and per-shard part files inside it.
//
// Every run has a private run directory: <temporary directory>/job<pid>,
// created with mode 0700 before any algo is built. Temporary files are
// created exclusively there and written through the descriptor made with
// them, so nothing else can slip a file or link in under the same name.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "algo/Algo.h"

class VCFWriter;

// An exclusively created, empty temporary file: its name and, while owned,
// its open descriptor (-1 when no file was created). The caller writes
// through the descriptor and removes the file after use (a merge unlinks
// each part file it has joined); the destructor only closes the descriptor.
class TempFile {
public:
    TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    ~TempFile();
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }
    // The descriptor, open for reading and writing; -1 when none.
    int fd() const { return fd_; }
    // Hands the descriptor to the caller (who closes it); -1 when none.
    [[nodiscard]] int release();

private:
    std::string path_;
    int fd_;
};

// A part file that an engine writes shard after shard and that the results
// of those shards share: each result keeps it until its range is merged, the
// engine until it starts another part. The last holder removes the file, so
// a run holds a part per worker (and the parts of ranges not merged yet)
// whatever the number of shards. Holders may live on different threads.
class SharedPart {
public:
    explicit SharedPart(std::string path) : path_(std::move(path)) {}
    ~SharedPart();
    SharedPart(const SharedPart&) = delete;
    SharedPart& operator=(const SharedPart&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The writer of a text part file that an engine appends to shard after
// shard and whose byte ranges the merge reads back: buffered writes on one
// descriptor, the count of bytes written, and flush() to make them readable
// through another descriptor. The first failed write is kept: every later
// call returns false with its errno, so the caller may check each write or
// only flush() and close(). The callers raise their own texts. Owner thread.
class PartWriter {
public:
    PartWriter() = default;
    // Closes an open part without reporting.
    ~PartWriter();
    PartWriter(const PartWriter&) = delete;
    PartWriter& operator=(const PartWriter&) = delete;

    // Writes through the descriptor of `file` (made by tempfile()), which
    // the writer takes; false with errno set when `file` has none. A part
    // still open is closed first, without reporting.
    [[nodiscard]] bool open(TempFile file);
    // Creates or truncates `path` for writing; false with errno set.
    [[nodiscard]] bool open(const std::string& path);
    bool isOpen() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

    [[nodiscard]] bool write(const char* data, size_t size);
    [[nodiscard]] bool write(const std::string& text) { return write(text.data(), text.size()); }
    [[nodiscard]] bool printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Hands everything written so far to the file.
    [[nodiscard]] bool flush();
    // Bytes written since open(), buffered ones included.
    int64_t size() const { return written_ + int64_t(buffer_.size()); }
    // flush() and closes the descriptor (closed in either case); false with
    // errno set when a write, the flush or the close failed.
    [[nodiscard]] bool close();

private:
    [[nodiscard]] bool writeOut(const char* data, size_t size);

    std::string path_;
    int fd_ = -1;
    std::string buffer_;
    int64_t written_ = 0;  // bytes handed to the file
    int error_ = 0;        // errno of the first failure, 0 while none
};

// Readies the part an engine's shard is written to, at the shard's start: a
// part holding `limit` bytes or more is closed and let go (the results of its
// shards keep it), and without a part a new one for `file` is made in the
// run directory and `writer` opened on it. Returns true when it opened one.
// Worker thread of the engine.
bool readyVcfPart(const Algo::Engine& engine, VCFWriter& writer, std::shared_ptr<SharedPart>& part,
                  const std::string& file, int64_t limit);

// Creates "dir/<base>_XXXXXX<suffix>" exclusively (mkstemps fills in the six
// X), where <suffix> is the last `suffixLength` characters of the base name
// of `file` and <base> the rest of it; returns it with its descriptor. An
// empty `dir` returns `file` unchanged without descriptor and creates
// nothing. Throws InvalidArgument when the base name is not longer than the
// suffix, RuntimeError naming the directory and the system error when the
// file cannot be created. Thread-safe.
TempFile tempfile(const std::string& dir, const std::string& file, int suffixLength);

// tempfile() in the run directory of the engine's algo for `file` with "_"
// and the engine's current shard index inserted before its suffix: shard 17
// and out/calls.vcf.gz with suffix length 7 give
// <runDir>/calls_17_XXXXXX.vcf.gz. Worker thread of the engine.
TempFile tempfileForEngine(const Algo::Engine& engine, const std::string& file, int suffixLength);

// The temporary directory of a run: `tempDirOption` (--temp_dir) when not
// empty, else BREVANTO_TMPDIR, else TMPDIR, else "/tmp".
std::string resolveTempDirectory(const std::string& tempDirOption);

// "<tempDir>/job<pid>".
std::string runDirectoryPath(const std::string& tempDir, pid_t pid);

// Creates the run directory with mode 0700. An existing entry is taken only
// when it is a real directory (no link) of the effective user with mode 0700,
// left by a dead process of ours with the same id: its direct entries are
// removed first. Anything else, or entries that cannot be removed, throws
// RuntimeError "Failed to create temporary directory %s: %s\n" with the path
// and the system error text (the whole line, newline included). Main thread,
// before any algo is built.
void createRunDirectory(const std::string& runDir);

// Removes the run directory with the files directly in it (part files a
// script or a failed algo left); false when something stays.
bool removeRunDirectory(const std::string& runDir);
