// Byte channels: the one interface through which every file is read or
// written, its buffered base and the local-file channel (openers:
// OpenHandle.h).
//
// A channel is a sequential byte stream with optional seeking, opened by path
// and mode, and used in one direction (reader or writer) by one thread at a
// time. Channels never throw on I/O faults: they return -1 (or null), keep the
// errno-style code in `errorCode` (never cleared afterwards) and give its text
// through error_text(); the calling layer raises the exception.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

class thread_coop;

// Source position -> destination position, filled by copy_range.
using OffsetMap = std::map<int64_t, int64_t>;
// Per-block notification of parallel BGZF compression: `from` in voffset()
// space, `to` the real virtual offset of the same place (owner thread).
using BlockDoneFn = void (*)(void* context, int64_t from, int64_t to);
// Memory budget in bytes for blocks in flight; called with flag 0.
using BudgetFn = int64_t (*)(void* context, int flag);

class IOHandle {
public:
    explicit IOHandle(bool writer) : rw_mode(writer) {}
    virtual ~IOHandle() = default;
    IOHandle(const IOHandle&) = delete;
    IOHandle& operator=(const IOHandle&) = delete;

    // A second reader of the same source, with its own position, for another
    // thread; null on a writer. Must be destroyed before this channel.
    [[nodiscard]] virtual std::unique_ptr<IOHandle> dup() = 0;
    // Opens another path with the same family of channels; null on failure
    // (errno tells why).
    [[nodiscard]] virtual std::unique_ptr<IOHandle> open(const std::string& path, const char* mode) = 0;
    // Writers flush first; releases the source. -1 when any error is recorded.
    virtual int close() = 0;
    // Replaces the buffer by one of n bytes (0 keeps it); unread bytes are
    // dropped, a writer flushes first. 0 or -1.
    [[nodiscard]] virtual int set_buffer_size(int64_t n);
    // Bytes read (fewer than n only at the end of the data); 0 at the end; -1.
    [[nodiscard]] virtual int64_t read(void* buf, int64_t n) = 0;
    // Buffers the bytes; n, or -1 on failure.
    [[nodiscard]] virtual int64_t write(const void* buf, int64_t n) = 0;
    // New position or -1. seek(0, SEEK_CUR) is tell and works on writers too.
    [[nodiscard]] virtual int64_t seek(int64_t pos, int whence) = 0;
    // Bytes stored up to and including the first `delim`, or n bytes; no
    // terminating zero. 0 at the end; -1 on failure.
    [[nodiscard]] virtual int64_t read_until(void* buf, int64_t n, int delim) = 0;
    // Pushes buffered output to the source; 0 or -1 (EBADF on a reader).
    [[nodiscard]] virtual int flush() = 0;
    // As flush, through every layer of the channel: afterwards a reader that
    // opens the same path sees every byte written so far (a BGZF writer
    // closes its open block, waits for the blocks in flight and flushes its
    // file). 0 or -1.
    [[nodiscard]] virtual int flush_to_source();
    // Appends the bytes [begin, end) of `src`. 0; -1 when `src` is of a kind
    // this channel cannot copy from; -2 when reading `src` fails or ends
    // early; -3 when writing fails. The map is only used by BGZF channels.
    [[nodiscard]] virtual int copy_range(IOHandle& src, int64_t begin, int64_t end, OffsetMap* offsetMap);
    // Length of the source, or -1.
    [[nodiscard]] virtual int64_t size();
    // Modification time in seconds since the epoch, or -1.
    [[nodiscard]] virtual int64_t mtime();
    // Parallel block compression: 0 = not supported, 1 = started/ended,
    // -1 = failure. Only BGZF writers support it.
    [[nodiscard]] virtual int set_async(thread_coop* pool, BlockDoneFn blockDone, void* context, BudgetFn budget);
    // Position in the space of virtual offsets, or -1 (only BGZF answers).
    [[nodiscard]] virtual int64_t voffset();
    // 0 when healthy, else the recorded error (fault bits for BGZF).
    [[nodiscard]] virtual int error();
    // Human-readable text of the current error (valid until the next call).
    [[nodiscard]] virtual const char* error_text();

    // Set when opened for writing.
    bool rw_mode;
    // Set on a copy made by dup: it never closes the source.
    bool shared = false;
    // Last recorded errno value, 0 while healthy.
    int errorCode = 0;
};

// A channel with one owned buffer; derived channels supply fill() (reading)
// and flush() (writing).
class BufferIOHandle : public IOHandle {
public:
    BufferIOHandle(bool writer, int64_t capacity);
    ~BufferIOHandle() override;

    [[nodiscard]] int set_buffer_size(int64_t n) override;
    [[nodiscard]] int64_t read(void* buf, int64_t n) override;
    [[nodiscard]] int64_t write(const void* buf, int64_t n) override;
    [[nodiscard]] int64_t read_until(void* buf, int64_t n, int delim) override;
    // Refills the read buffer from the source; 0 (with count 0 at the end of
    // the source) or -1.
    [[nodiscard]] virtual int fill() = 0;

    // Current position: offset - count (reader), offset + capacity - count
    // (writer).
    [[nodiscard]] int64_t tell() const;
    // Moves a reader to source position `target`: 0 when only the buffer
    // cursor moved or the source is already there, 1 when the caller must
    // reposition its source to `target` (the buffer was emptied).
    [[nodiscard]] int moveTo(int64_t target);

protected:
    // Bytes of the source now in the buffer, ending at `offset` (reader).
    int64_t validLength() const { return (cursor - buffer) + count; }

    char* buffer = nullptr;
    char* cursor = nullptr;
    int64_t capacity = 0;
    // Reader: bytes left after cursor; writer: free bytes after cursor.
    int64_t count = 0;
    // Reader: source position after the buffered bytes; writer: source
    // position of the first buffered byte.
    int64_t offset = 0;
};

// Local files and descriptors, with a 16,384-byte buffer.
class POSIXIOHandle : public BufferIOHandle {
public:
    static constexpr int64_t BUFFER_SIZE = 16384;

    // Only the first character of `mode` counts: 'w' creates or truncates
    // (0666 less umask), 'q' opens read-only and non-blocking, anything else
    // read-only. A failed open leaves errorCode set and fd -1.
    POSIXIOHandle(const std::string& path, const char* mode);
    // Over an existing descriptor (not owned by anyone else afterwards: close
    // closes it); rewound to 0 when it can seek.
    POSIXIOHandle(int fd, bool writer);
    // A writer into the descriptor `fd` (owned as above) from byte `base` on,
    // positions counted from there; the descriptor's own offset is not used.
    [[nodiscard]] static std::unique_ptr<POSIXIOHandle> writerAt(int fd, int64_t base);
    ~POSIXIOHandle() override;

    [[nodiscard]] std::unique_ptr<IOHandle> dup() override;
    [[nodiscard]] std::unique_ptr<IOHandle> open(const std::string& path, const char* mode) override;
    int close() override;
    [[nodiscard]] int64_t read(void* buf, int64_t n) override;
    [[nodiscard]] int64_t write(const void* buf, int64_t n) override;
    [[nodiscard]] int64_t seek(int64_t pos, int whence) override;
    [[nodiscard]] int64_t read_until(void* buf, int64_t n, int delim) override;
    [[nodiscard]] int flush() override;
    [[nodiscard]] int64_t size() override { return fileSize; }
    [[nodiscard]] int64_t mtime() override;
    [[nodiscard]] int fill() override;

    int descriptor() const { return fd; }
    // The path it was opened with; empty over a descriptor.
    const std::string& path() const { return path_; }

private:
    // A shared reader of `source`'s descriptor (dup).
    explicit POSIXIOHandle(const POSIXIOHandle& source, int);
    // writerAt.
    POSIXIOHandle(int fd, int64_t base, int);
    void measureSize();

    std::string path_;
    int fd = -1;
    // -1 when the descriptor cannot seek (a pipe).
    int64_t fileSize = -1;
    // Reads and writes at source position base + position (pread, pwrite):
    // shared readers and writerAt.
    bool positional = false;
    int64_t base = 0;
};

// Formats the text and writes it; returns write's result (-1 when the text
// cannot be formatted; nothing is written then).
int64_t handleVprintf(IOHandle& channel, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
int64_t handlePrintf(IOHandle& channel, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Reads one record ending in `delim` (kept) into the growing heap buffer
// *line (malloc'ed, owned by the caller, 4,096 bytes when *line is null),
// zero-terminated. Returns its length; 0 at the end of data; -1 on a read
// error, an allocation failure or null arguments.
int64_t handleGetline(IOHandle& channel, char** line, size_t* capacity, int delim);
