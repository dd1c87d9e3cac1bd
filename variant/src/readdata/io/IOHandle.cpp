#include "readdata/io/IOHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/Check.h"
#include "readdata/io/OpenHandle.h"

// ---- IOHandle defaults ----

int IOHandle::set_buffer_size(int64_t) {
    return 0;
}

int IOHandle::flush_to_source() { return flush(); }

int IOHandle::copy_range(IOHandle& src, int64_t begin, int64_t end, OffsetMap*) {
    if (src.seek(begin, SEEK_SET) != begin) return -2;
    char piece[1024];
    while (begin < end) {
        int64_t want = std::min<int64_t>(end - begin, sizeof piece);
        int64_t got = src.read(piece, want);
        // A source that ends before `end` is a failed copy, not a short success.
        if (got <= 0) return -2;
        if (write(piece, got) != got) return -3;
        begin += got;
    }
    return 0;
}

int64_t IOHandle::size() {
    int64_t here = seek(0, SEEK_CUR);
    if (here < 0) return -1;
    int64_t end = seek(0, SEEK_END);
    if (end < 0) return -1;
    if (seek(here, SEEK_SET) < 0) return -1;
    return end;
}

int64_t IOHandle::mtime() {
    return -1;
}

int IOHandle::set_async(thread_coop*, BlockDoneFn, void*, BudgetFn) {
    return 0;
}

int64_t IOHandle::voffset() {
    return -1;
}

int IOHandle::error() {
    return errorCode;
}

const char* IOHandle::error_text() {
    return strerror(errorCode);
}

// ---- BufferIOHandle ----

BufferIOHandle::BufferIOHandle(bool writer, int64_t capacity_) : IOHandle(writer), capacity(capacity_) {
    buffer = static_cast<char*>(malloc(capacity));
    cursor = buffer;
    count = writer ? capacity : 0;
}

BufferIOHandle::~BufferIOHandle() {
    free(buffer);
}

int BufferIOHandle::set_buffer_size(int64_t n) {
    if (rw_mode && flush() < 0) return -1;
    if (n > 0) {
        char* replacement = static_cast<char*>(malloc(n));
        if (!replacement) {
            errorCode = ENOMEM;
            return -1;
        }
        free(buffer);
        buffer = replacement;
        capacity = n;
    }
    cursor = buffer;
    count = rw_mode ? capacity : 0;
    return 0;
}

int64_t BufferIOHandle::read(void* buf, int64_t n) {
    if (rw_mode) {
        errorCode = EBADF;
        return -1;
    }
    char* out = static_cast<char*>(buf);
    int64_t done = 0;
    while (done < n) {
        if (count == 0) {
            if (fill() < 0) return -1;
            if (count == 0) break;
        }
        int64_t piece = std::min(count, n - done);
        memcpy(out + done, cursor, piece);
        cursor += piece;
        count -= piece;
        done += piece;
    }
    return done;
}

int64_t BufferIOHandle::read_until(void* buf, int64_t n, int delim) {
    if (rw_mode) {
        errorCode = EBADF;
        return -1;
    }
    char* out = static_cast<char*>(buf);
    int64_t done = 0;
    while (done < n) {
        if (count == 0) {
            if (fill() < 0) return -1;
            if (count == 0) break;
        }
        int64_t piece = std::min(count, n - done);
        const void* hit = memchr(cursor, delim, piece);
        if (hit) piece = static_cast<const char*>(hit) - cursor + 1;
        memcpy(out + done, cursor, piece);
        cursor += piece;
        count -= piece;
        done += piece;
        if (hit) break;
    }
    return done;
}

int64_t BufferIOHandle::write(const void* buf, int64_t n) {
    if (!rw_mode) {
        errorCode = EBADF;
        return -1;
    }
    const char* in = static_cast<const char*>(buf);
    int64_t done = 0;
    while (done < n) {
        if (count == 0 && flush() < 0) return -1;
        int64_t piece = std::min(count, n - done);
        memcpy(cursor, in + done, piece);
        cursor += piece;
        count -= piece;
        done += piece;
    }
    return n;
}

int64_t BufferIOHandle::tell() const {
    return rw_mode ? offset + capacity - count : offset - count;
}

int BufferIOHandle::moveTo(int64_t target) {
    int64_t valid = validLength();
    if (target >= offset - valid && target < offset) {
        cursor = buffer + (target - (offset - valid));
        count = offset - target;
        return 0;
    }
    cursor = buffer;
    count = 0;
    bool moved = target != offset;
    offset = target;
    return moved ? 1 : 0;
}

// ---- POSIXIOHandle ----

POSIXIOHandle::POSIXIOHandle(const std::string& path, const char* mode)
    : BufferIOHandle(mode && mode[0] == 'w', BUFFER_SIZE), path_(path) {
    char kind = mode ? mode[0] : 'r';
    int flags = kind == 'w' ? O_WRONLY | O_CREAT | O_TRUNC : kind == 'q' ? O_RDONLY | O_NONBLOCK : O_RDONLY;
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        errorCode = errno;
        return;
    }
    measureSize();
}

POSIXIOHandle::POSIXIOHandle(int descriptor, bool writer) : BufferIOHandle(writer, BUFFER_SIZE), fd(descriptor) {
    if (fd < 0) {
        errorCode = EBADF;
        return;
    }
    measureSize();
}

POSIXIOHandle::POSIXIOHandle(const POSIXIOHandle& source, int)
    : BufferIOHandle(false, BUFFER_SIZE), path_(source.path_), fd(source.fd), fileSize(source.fileSize) {
    shared = true;
    positional = true;
}

POSIXIOHandle::POSIXIOHandle(int descriptor, int64_t at, int)
    : BufferIOHandle(true, BUFFER_SIZE), fd(descriptor), positional(true), base(at) {
    if (fd < 0) errorCode = EBADF;
}

std::unique_ptr<POSIXIOHandle> POSIXIOHandle::writerAt(int descriptor, int64_t at) {
    return std::unique_ptr<POSIXIOHandle>(new POSIXIOHandle(descriptor, at, 0));
}

void POSIXIOHandle::measureSize() {
    off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0 || lseek(fd, 0, SEEK_SET) < 0) {
        fileSize = -1;
        return;
    }
    fileSize = end;
}

POSIXIOHandle::~POSIXIOHandle() {
    (void)POSIXIOHandle::close();
}

std::unique_ptr<IOHandle> POSIXIOHandle::dup() {
    if (rw_mode || fd < 0) {
        errorCode = EBADF;
        return nullptr;
    }
    return std::unique_ptr<IOHandle>(new POSIXIOHandle(*this, 0));
}

std::unique_ptr<IOHandle> POSIXIOHandle::open(const std::string& path, const char* mode) {
    return openHandle(path, mode);
}

int POSIXIOHandle::close() {
    if (fd >= 0) {
        if (rw_mode) (void)flush();
        if (!shared && ::close(fd) < 0 && errorCode == 0) errorCode = errno;
        fd = -1;
    }
    return errorCode ? -1 : 0;
}

int64_t POSIXIOHandle::read(void* buf, int64_t n) {
    if (fd < 0) {
        errorCode = EBADF;
        return -1;
    }
    return BufferIOHandle::read(buf, n);
}

int64_t POSIXIOHandle::read_until(void* buf, int64_t n, int delim) {
    if (fd < 0) {
        errorCode = EBADF;
        return -1;
    }
    return BufferIOHandle::read_until(buf, n, delim);
}

int64_t POSIXIOHandle::write(const void* buf, int64_t n) {
    if (fd < 0) {
        errorCode = EBADF;
        return -1;
    }
    return BufferIOHandle::write(buf, n);
}

int POSIXIOHandle::fill() {
    VARIANT_CHECK(!rw_mode, "!rw_mode");
    ssize_t got = positional ? pread(fd, buffer, capacity, base + offset) : ::read(fd, buffer, capacity);
    if (got < 0) {
        errorCode = errno;
        return -1;
    }
    cursor = buffer;
    count = got;
    offset += got;
    return 0;
}

int POSIXIOHandle::flush() {
    if (!rw_mode || fd < 0) {
        errorCode = EBADF;
        return -1;
    }
    const char* out = buffer;
    int64_t left = capacity - count;
    while (left > 0) {
        ssize_t put = positional ? pwrite(fd, out, left, base + offset) : ::write(fd, out, left);
        if (put < 0) {
            errorCode = errno;
            // Keep the unwritten rest buffered at the front.
            memmove(buffer, out, left);
            cursor = buffer + left;
            count = capacity - left;
            return -1;
        }
        out += put;
        left -= put;
        offset += put;
    }
    cursor = buffer;
    count = capacity;
    return 0;
}

int64_t POSIXIOHandle::seek(int64_t pos, int whence) {
    if (fd < 0) {
        errorCode = EBADF;
        return -1;
    }
    if (pos == 0 && whence == SEEK_CUR) return tell();
    if (rw_mode || fileSize < 0) {
        errorCode = EBADF;
        return -1;
    }
    int64_t target = whence == SEEK_CUR ? tell() + pos : whence == SEEK_END ? fileSize + pos : pos;
    if (target < 0 || target > fileSize) {
        errorCode = EINVAL;
        return -1;
    }
    int64_t oldOffset = offset;
    if (moveTo(target) == 0) return target;
    if (!shared && target != oldOffset && lseek(fd, target, SEEK_SET) < 0) {
        errorCode = errno;
        return -1;
    }
    return target;
}

int64_t POSIXIOHandle::mtime() {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) < 0) return -1;
    return st.st_mtime;
}

// ---- formatted text and lines ----

int64_t handleVprintf(IOHandle& channel, const char* format, va_list args) {
    char local[1024];
    va_list copy;
    va_copy(copy, args);
    int length = vsnprintf(local, sizeof local, format, args);
    if (length < 0) {
        va_end(copy);
        return -1;
    }
    if (length < static_cast<int>(sizeof local)) {
        va_end(copy);
        return channel.write(local, length);
    }
    std::vector<char> heap(static_cast<size_t>(length) + 1);
    vsnprintf(heap.data(), heap.size(), format, copy);
    va_end(copy);
    return channel.write(heap.data(), length);
}

int64_t handlePrintf(IOHandle& channel, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int64_t result = handleVprintf(channel, format, args);
    va_end(args);
    return result;
}

int64_t handleGetline(IOHandle& channel, char** line, size_t* capacity, int delim) {
    if (!line || !capacity) return -1;
    if (!*line || *capacity < 2) {
        char* fresh = static_cast<char*>(realloc(*line, 4096));
        if (!fresh) return -1;
        *line = fresh;
        *capacity = 4096;
    }
    size_t got = 0;
    for (;;) {
        if (*capacity - got < 2) {
            char* bigger = static_cast<char*>(realloc(*line, *capacity * 2));
            if (!bigger) return -1;
            *line = bigger;
            *capacity *= 2;
        }
        int64_t r = channel.read_until(*line + got, static_cast<int64_t>(*capacity - got - 1), delim);
        if (r < 0) return -1;
        if (r == 0) break;
        got += r;
        if ((*line)[got - 1] == static_cast<char>(delim)) break;
    }
    (*line)[got] = '\0';
    return static_cast<int64_t>(got);
}
