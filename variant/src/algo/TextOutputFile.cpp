/*
 * Couples a stdio stream with a guard that decides what becomes of the file: text goes through the
 * stream, while append() writes straight to its descriptor. The stream pointer doubles as the
 * state, since finish() clears it and write(), append() and a second finish() then fail with
 * EBADF. finish() has to precede keep(), because buffered bytes reach the file, and late write
 * errors show, only when the stream is closed.
 */
#include "algo/TextOutputFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/io/OutputFileGuard.h"

TextOutputFile::TextOutputFile(const std::string& path) : path_(path), guard_(std::make_unique<OutputFileGuard>(path)) {
    stream_ = guard_->openStream("w");
    if (!stream_) {
        // discard() may change errno, so the open error is put back for the caller and for the
        // throwing constructor.
        const int error = errno;
        guard_->discard();
        errno = error;
    }
}

TextOutputFile::TextOutputFile(const std::string& path, const std::string& failPrefix) : TextOutputFile(path) {
    // The delegated constructor has completed by now, so this throw still runs the destructor.
    if (!stream_) throw RuntimeError(failPrefix + path + ": " + strerror(errno));
}

TextOutputFile::~TextOutputFile() {
    // Set only when the file was opened and finish() was not called. The guard is destroyed after
    // this body, so it acts on a closed stream.
    if (stream_) fclose(stream_);
}

void TextOutputFile::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Needs an open stream. A failure is not returned but stays in the stream's error flag, which
    // finish() reads.
    vfprintf(stream_, format, args);
    va_end(args);
}

bool TextOutputFile::write(const std::string& text) {
    if (!stream_) {
        errno = EBADF;
        return false;
    }
    errno = 0;
    // ferror() also reports an earlier failure, which a text that merely fits the buffer would
    // otherwise hide.
    if (fwrite(text.data(), 1, text.size(), stream_) == text.size() && !ferror(stream_)) return true;
    if (errno == 0) errno = EIO;
    return false;
}

TextOutputFile::AppendStatus TextOutputFile::append(int fd, int64_t length) {
    if (!stream_) {
        errno = EBADF;
        return AppendStatus::WRITE_FAILED;
    }
    errno = 0;
    // Buffered text must reach the descriptor first, or the copied bytes would land ahead of it.
    if (fflush(stream_) != 0) {
        if (errno == 0) errno = EIO;
        return AppendStatus::WRITE_FAILED;
    }
    const int out = fileno(stream_);
    // Bytes still to copy; the whole rest of the file when no length is given.
    int64_t left = length < 0 ? INT64_MAX : length;
    // Caps a request at what is left of the range: with 1.5 GiB left the kernel copy asks for 1
    // GiB, then for 0.5 GiB once that is done.
    auto step = [&left](size_t most) { return size_t(std::min<int64_t>(left, int64_t(most))); };
    bool copied = false;
    for (;;) {
        if (left == 0) {
            copied = true;
            break;
        }
        const ssize_t n = copy_file_range(fd, nullptr, out, nullptr, step(size_t(1) << 30), 0);
        if (n < 0 && errno == EINTR) continue;
        // 0 counts as the end of the input; an error leaves `copied` false, and the loop below
        // carries on with the current `left`.
        copied = n == 0;
        if (n <= 0) break;
        left -= n;
    }
    // Where the kernel cannot copy (another file system, a pipe, any
    // error), plain reads and writes go on from the offsets reached; they
    // tell a read fault from a write fault.
    if (!copied) {
        std::vector<char> buffer(size_t(1) << 20);
        while (left > 0) {
            const ssize_t n = read(fd, buffer.data(), step(buffer.size()));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return AppendStatus::READ_FAILED;
            if (n == 0) break;
            for (ssize_t done = 0; done < n;) {
                // A write may take only part of the chunk, so the rest is sent again from `done`.
                const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    if (w == 0 || errno == 0) errno = EIO;
                    return AppendStatus::WRITE_FAILED;
                }
                done += w;
            }
            left -= n;
        }
    }
    // A range that the file does not hold in full is a read fault.
    if (length >= 0 && left > 0) {
        errno = EIO;
        return AppendStatus::READ_FAILED;
    }
    // The stream's own idea of its offset follows the descriptor again.
    if (fseeko(stream_, 0, SEEK_END) != 0) {
        if (errno == 0) errno = EIO;
        return AppendStatus::WRITE_FAILED;
    }
    return AppendStatus::OK;
}

bool TextOutputFile::finish() {
    // The member is cleared first, so the destructor cannot close the stream a second time.
    FILE* stream = stream_;
    stream_ = nullptr;
    if (!stream) {
        errno = EBADF;
        return false;
    }
    // Flag and errno are taken before fclose(), which frees the stream and may overwrite errno.
    const bool failed = ferror(stream) != 0;
    const int saved = errno;
    errno = 0;
    const bool closeFailed = fclose(stream) != 0;
    if (!failed && !closeFailed) return true;
    int error = failed ? saved : errno;
    guard_->discard();
    errno = error ? error : EIO;
    return false;
}

const std::string& TextOutputFile::writePath() const {
    return guard_->path();
}

void TextOutputFile::keep() {
    guard_->keep();
}

void TextOutputFile::keepAtOnce() {
    guard_->keepAtOnce();
}

void TextOutputFile::close() {
    if (!finish()) throw RuntimeError(errorMessage("Failed to write to %s: %s\n", path_.c_str(), strerror(errno)));
    keep();
}
