#include "readdata/io/GzipHandle.h"

#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

GzipHandle::GzipHandle(std::unique_ptr<IOHandle> inner_, int level)
    : BufferIOHandle(inner_ && inner_->rw_mode, BUFFER_SIZE),
      inner(std::move(inner_)),
      stream(std::make_unique<z_stream_s>()),
      compressed(new unsigned char[COMPRESSED_SIZE]) {
    memset(stream.get(), 0, sizeof(z_stream_s));
    int rc = rw_mode ? deflateInit2(stream.get(), level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY)
                     : inflateInit2(stream.get(), 31);
    if (rc != Z_OK) {
        errno = ENOMEM;
        errorCode = ENOMEM;
        return;
    }
    streamReady = true;
}

GzipHandle::~GzipHandle() {
    (void)GzipHandle::close();
}

bool GzipHandle::noInner() {
    if (inner) return false;
    errorCode = EBADF;
    return true;
}

std::unique_ptr<IOHandle> GzipHandle::dup() {
    errorCode = EINVAL;
    return nullptr;
}

std::unique_ptr<IOHandle> GzipHandle::open(const std::string& path, const char* mode) {
    if (!inner) return nullptr;
    auto opened = inner->open(path, mode);
    if (!opened) return nullptr;
    return std::make_unique<GzipHandle>(std::move(opened), gzipLevelFromMode(mode));
}

int64_t GzipHandle::read(void* buf, int64_t n) {
    return noInner() ? -1 : BufferIOHandle::read(buf, n);
}

int64_t GzipHandle::write(const void* buf, int64_t n) {
    return noInner() ? -1 : BufferIOHandle::write(buf, n);
}

int64_t GzipHandle::read_until(void* buf, int64_t n, int delim) {
    return noInner() ? -1 : BufferIOHandle::read_until(buf, n, delim);
}

int64_t GzipHandle::seek(int64_t, int) {
    errorCode = EINVAL;
    return -1;
}

int64_t GzipHandle::size() {
    return inner ? inner->size() : -1;
}

int64_t GzipHandle::mtime() {
    return inner ? inner->mtime() : -1;
}

int GzipHandle::fill() {
    if (rw_mode || noInner() || !streamReady) {
        if (!errorCode) errorCode = EBADF;
        return -1;
    }
    z_stream_s& z = *stream;
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = static_cast<uInt>(capacity);
    while (z.avail_out > 0 && !finished) {
        if (z.avail_in == 0) {
            if (innerAtEnd) {
                // Input ended: fine between members, a cut stream inside one.
                if (inMember) {
                    errorCode = EIO;
                    return -1;
                }
                finished = true;
                break;
            }
            int64_t got = inner->read(compressed.get(), COMPRESSED_SIZE);
            if (got < 0) {
                errorCode = inner->error() ? inner->error() : EIO;
                return -1;
            }
            if (got == 0) innerAtEnd = true;
            z.next_in = compressed.get();
            z.avail_in = static_cast<uInt>(got);
            continue;
        }
        int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            // Concatenated members read as one stream.
            inflateReset(&z);
            inMember = false;
        } else if (rc == Z_OK) {
            inMember = true;
        } else {
            errorCode = EIO;
            return -1;
        }
    }
    cursor = buffer;
    count = capacity - z.avail_out;
    offset += count;
    return 0;
}

int GzipHandle::flush() {
    if (!rw_mode || noInner() || !streamReady) {
        if (!errorCode) errorCode = EBADF;
        return -1;
    }
    z_stream_s& z = *stream;
    z.next_in = reinterpret_cast<Bytef*>(buffer);
    z.avail_in = static_cast<uInt>(capacity - count);
    while (z.avail_in > 0) {
        z.next_out = compressed.get();
        z.avail_out = COMPRESSED_SIZE;
        if (deflate(&z, Z_NO_FLUSH) != Z_OK) {
            errorCode = EIO;
            return -1;
        }
        int64_t produced = COMPRESSED_SIZE - z.avail_out;
        if (produced > 0 && inner->write(compressed.get(), produced) != produced) {
            errorCode = inner->error() ? inner->error() : EIO;
            return -1;
        }
    }
    offset += capacity - count;
    cursor = buffer;
    count = capacity;
    return 0;
}

int GzipHandle::close() {
    if (closed) return errorCode ? -1 : 0;
    closed = true;
    if (streamReady) {
        z_stream_s& z = *stream;
        if (rw_mode) {
            if (!errorCode && inner) {
                z.next_in = reinterpret_cast<Bytef*>(buffer);
                z.avail_in = static_cast<uInt>(capacity - count);
                // Z_FINISH until the member's trailer is out, however much
                // output the stream still holds.
                int rc;
                do {
                    z.next_out = compressed.get();
                    z.avail_out = COMPRESSED_SIZE;
                    rc = deflate(&z, Z_FINISH);
                    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                        errorCode = EIO;
                        break;
                    }
                    int64_t produced = COMPRESSED_SIZE - z.avail_out;
                    if (produced > 0 && inner->write(compressed.get(), produced) != produced) {
                        errorCode = inner->error() ? inner->error() : EIO;
                        break;
                    }
                    if (rc == Z_BUF_ERROR && produced == 0) {
                        errorCode = EIO;
                        break;
                    }
                } while (rc != Z_STREAM_END);
                cursor = buffer;
                count = capacity;
            }
            deflateEnd(&z);
        } else {
            inflateEnd(&z);
        }
        streamReady = false;
    }
    if (inner && inner->close() < 0 && !errorCode) errorCode = inner->error() ? inner->error() : EIO;
    return errorCode ? -1 : 0;
}

int gzipLevelFromMode(const char* mode) {
    if (!mode) return -1;
    if (strchr(mode, 'u')) return 0;
    for (const char* p = mode; *p; ++p)
        if (*p >= '0' && *p <= '9') return atoi(p);
    return -1;
}
