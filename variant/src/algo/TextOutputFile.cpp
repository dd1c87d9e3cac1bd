#include "algo/TextOutputFile.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/io/OutputFileGuard.h"

TextOutputFile::TextOutputFile(const std::string& path) : path_(path), guard_(std::make_unique<OutputFileGuard>(path)) {
    stream_ = guard_->openStream("w");
    if (!stream_) {
        const int error = errno;
        guard_->discard();
        errno = error;
    }
}

TextOutputFile::TextOutputFile(const std::string& path, const std::string& failPrefix) : TextOutputFile(path) {
    if (!stream_) throw RuntimeError(failPrefix + path + ": " + strerror(errno));
}

TextOutputFile::~TextOutputFile() {
    if (stream_) fclose(stream_);
}

void TextOutputFile::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(stream_, format, args);
    va_end(args);
}

bool TextOutputFile::write(const std::string& text) {
    if (!stream_) {
        errno = EBADF;
        return false;
    }
    errno = 0;
    if (fwrite(text.data(), 1, text.size(), stream_) == text.size() && !ferror(stream_)) return true;
    if (errno == 0) errno = EIO;
    return false;
}

bool TextOutputFile::finish() {
    FILE* stream = stream_;
    stream_ = nullptr;
    if (!stream) {
        errno = EBADF;
        return false;
    }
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

void TextOutputFile::keep() {
    guard_->keep();
}

void TextOutputFile::close() {
    if (!finish()) throw RuntimeError(errorMessage("Failed to write to %s: %s\n", path_.c_str(), strerror(errno)));
    keep();
}
