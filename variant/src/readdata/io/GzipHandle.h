// Ordinary gzip streams (not BGZF) over another channel: a reader inflates
// one or more concatenated gzip members as one stream, a writer deflates one
// member. No seeking, no dup.
#pragma once

#include <memory>

#include "readdata/io/IOHandle.h"

struct z_stream_s;

class GzipHandle : public BufferIOHandle {
public:
    static constexpr int64_t BUFFER_SIZE = 16384;
    static constexpr int64_t COMPRESSED_SIZE = 65536;

    // A reader or a writer by `inner`'s direction; owns `inner`. `level` goes
    // to zlib unchanged (-1 is its default). Failing stream set-up records
    // ENOMEM (also in errno).
    GzipHandle(std::unique_ptr<IOHandle> inner, int level);
    ~GzipHandle() override;

    // Always null with EINVAL.
    [[nodiscard]] std::unique_ptr<IOHandle> dup() override;
    // inner.open(path, mode) in a new gzip channel at gzipLevelFromMode(mode).
    [[nodiscard]] std::unique_ptr<IOHandle> open(const std::string& path, const char* mode) override;
    // A writer ends the gzip member; closes inner. 0 or -1.
    int close() override;
    [[nodiscard]] int64_t read(void* buf, int64_t n) override;
    [[nodiscard]] int64_t write(const void* buf, int64_t n) override;
    [[nodiscard]] int64_t read_until(void* buf, int64_t n, int delim) override;
    // Always -1 with EINVAL, tell included.
    [[nodiscard]] int64_t seek(int64_t pos, int whence) override;
    [[nodiscard]] int flush() override;
    [[nodiscard]] int64_t size() override;
    [[nodiscard]] int64_t mtime() override;
    [[nodiscard]] int fill() override;

private:
    bool noInner();

    std::unique_ptr<IOHandle> inner;
    std::unique_ptr<z_stream_s> stream;
    std::unique_ptr<unsigned char[]> compressed;
    bool streamReady = false;
    bool innerAtEnd = false;
    // Reader: inside a member (its end marker not yet seen).
    bool inMember = false;
    bool finished = false;
    bool closed = false;
};

// 0 when `mode` contains 'u'; else the number at its first decimal digit; else -1.
[[nodiscard]] int gzipLevelFromMode(const char* mode);
