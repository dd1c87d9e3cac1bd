/*
 * Writes a metrics file through a TextOutputFile whose pointer doubles as the state: set while the
 * file is open, null after close() or a failure. A failed write, append or close goes through
 * fail(), which drops the file and throws, so a later call finds null and fails with EBADF.
 */
#include "algo/metrics/common/MetricsTextFile.h"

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
        // Destroying the file may change errno, so the code is saved first and put back for the
        // caller.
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
    const TextOutputFile::AppendStatus status = file_->append(fd, length);
    // Only a failed write ends the output; a failure on the reading side leaves file_ open and is
    // returned as false.
    if (status == TextOutputFile::AppendStatus::WRITE_FAILED) fail(errno);
    return status == TextOutputFile::AppendStatus::OK;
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
    // Reached only when finish() succeeded; otherwise fail() destroys the file before keep() can
    // be called.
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
