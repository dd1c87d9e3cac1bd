#include "algo/metrics/MetricsTextFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "algo/AlgoOption.h"
#include "algo/TextOutputFile.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"

MetricsTextFile::MetricsTextFile(const std::string& algoName, const std::string& path)
    : algoName_(algoName), path_(path), file_(std::make_unique<TextOutputFile>(path)) {
    if (!file_->isOpen()) {
        const int error = errno;
        file_.reset();
        errno = error;
        throw InvalidArgument("cannot open file " + path + ", " + strerror(error));
    }
}

MetricsTextFile::~MetricsTextFile() = default;

void MetricsTextFile::fail(int error) {
    file_.reset();
    throw RuntimeError(
        errorMessage("%s: Failed to close file %s: %s\n", algoName_.c_str(), path_.c_str(), strerror(error)));
}

void MetricsTextFile::write(const std::string& text) {
    if (!file_) fail(EBADF);
    if (!file_->write(text)) fail(errno);
}

bool MetricsTextFile::append(int fd, int64_t length) {
    if (!file_) fail(EBADF);
    FILE* stream = file_->stream();
    errno = 0;
    if (fflush(stream) != 0) fail(errno ? errno : EIO);
    const int out = fileno(stream);
    // Bytes still to copy; the whole rest of the file when no length is given.
    int64_t left = length < 0 ? INT64_MAX : length;
    auto step = [&left](size_t most) { return size_t(std::min<int64_t>(left, int64_t(most))); };
    bool copied = false;
    for (;;) {
        if (left == 0) {
            copied = true;
            break;
        }
        const ssize_t n = copy_file_range(fd, nullptr, out, nullptr, step(size_t(1) << 30), 0);
        if (n < 0 && errno == EINTR) continue;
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
            if (n < 0) return false;
            if (n == 0) break;
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) fail(w < 0 && errno ? errno : EIO);
                done += w;
            }
            left -= n;
        }
    }
    // A range that the file does not hold in full is a read fault.
    if (length >= 0 && left > 0) {
        errno = EIO;
        return false;
    }
    // The stream's own idea of its offset follows the descriptor again.
    if (fseeko(stream, 0, SEEK_END) != 0) fail(errno ? errno : EIO);
    return true;
}

void MetricsTextFile::writeTable(const std::string& title, const std::vector<std::string>& rows) {
    std::string text = title;
    text += '\n';
    for (const std::string& row : rows) {
        text += row;
        text += '\n';
    }
    text += '\n';
    write(text);
}

void MetricsTextFile::close() {
    if (!file_) fail(EBADF);
    if (!file_->finish()) fail(errno);
    file_->keep();
    file_.reset();
}

void bindMetricsFlag(AlgoOptionTable& table, const char* option, bool& field) {
    table.bind(option, field, Choices<bool>{{"true", true}, {"false", false}}).faultText([](const OptionFault& fault) {
        return fault.owner + ": set true or false for argument " + fault.option;
    });
}

std::string MetricsTextFile::commandLine(const std::string& driverCommandLine, int argc, char** argv, bool quoteEmpty) {
    std::string text = driverCommandLine + " --algo";
    for (int i = 0; i < argc; ++i) {
        text += ' ';
        text += quoteEmpty && argv[i][0] == '\0' ? "''" : argv[i];
    }
    return text;
}
