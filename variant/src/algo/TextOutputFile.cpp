#include "algo/TextOutputFile.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/io/OutputFileGuard.h"

TextOutputFile::TextOutputFile(const std::string& path, const std::string& failPrefix)
    : path_(path), guard_(std::make_unique<OutputFileGuard>(path)) {
    stream_ = guard_->openStream("w");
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

void TextOutputFile::close() {
    FILE* stream = stream_;
    stream_ = nullptr;
    const bool failed = ferror(stream) != 0;
    const int saved = errno;
    const bool closeFailed = fclose(stream) != 0;
    if (failed || closeFailed) {
        guard_->discard();
        throw RuntimeError(
            errorMessage("Failed to write to %s: %s\n", path_.c_str(), strerror(failed ? saved : errno)));
    }
    guard_->keep();
}
