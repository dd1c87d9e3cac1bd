#include "readdata/io/TextTableReader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/io/IOHandle.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool allBlank(const std::string& text) {
    for (char c : text)
        if (!isBlank(c)) return false;
    return true;
}

std::string numberText(double value) {
    return formatText("%g", value);
}

}  // namespace

TextTableReader::TextTableReader(std::string path, TextTableFormat format)
    : path_(std::move(path)), format_(std::move(format)), headerLeft_(format_.headerRows) {
    auto file = std::make_unique<POSIXIOHandle>(path_, "r");
    if (file->descriptor() < 0) {
        openError_ = file->errorCode ? file->errorCode : EIO;
        errno = openError_;
        return;
    }
    owned_ = std::move(file);
    source_ = owned_.get();
}

TextTableReader::TextTableReader(IOHandle& source, std::string name, TextTableFormat format)
    : path_(std::move(name)), format_(std::move(format)), source_(&source), headerLeft_(format_.headerRows) {}

TextTableReader::~TextTableReader() {
    free(buffer_);
}

bool TextTableReader::readLine() {
    const int64_t length = handleGetline(*source_, &buffer_, &capacity_, '\n');
    if (length <= 0) {
        if (length < 0) readError_ = source_->errorCode ? source_->errorCode : EIO;
        return false;
    }
    ++lineNumber_;
    lineEnded_ = buffer_[length - 1] == '\n';
    if (format_.keepNewline) {
        line_.assign(buffer_, size_t(length));
        return true;
    }
    line_.assign(buffer_, size_t(length) - (lineEnded_ ? 1 : 0));
    if (format_.cutAt > 0 && line_.size() > format_.cutAt) line_.resize(format_.cutAt);
    if (format_.dropCarriageReturn && !line_.empty() && line_.back() == '\r') line_.pop_back();
    return true;
}

bool TextTableReader::skipped() const {
    if (line_.empty()) return !format_.keepEmpty;
    // Most lines are rows: their first character tells them from a comment.
    const std::string& comment = format_.comment;
    if (!comment.empty() && line_[0] == comment[0] && line_.compare(0, comment.size(), comment) == 0) return true;
    for (const std::string& prefix : format_.headerPrefixes)
        if (line_.starts_with(prefix)) return true;
    return !format_.keepEmpty && isBlank(line_[0]) && allBlank(line_);
}

void TextTableReader::split() {
    fields_.clear();
    if (format_.splitAtBlanks) {
        for (size_t at = 0;;) {
            while (at < line_.size() && isBlank(line_[at])) ++at;
            if (at == line_.size()) return;
            size_t end = at;
            while (end < line_.size() && !isBlank(line_[end])) ++end;
            fields_.emplace_back(line_, at, end - at);
            at = end;
        }
    }
    for (size_t from = 0;;) {
        const size_t cut = line_.find(format_.separator, from);
        fields_.emplace_back(line_, from, cut == std::string::npos ? std::string::npos : cut - from);
        if (cut == std::string::npos) return;
        from = cut + 1;
    }
}

bool TextTableReader::next() {
    if (!source_) return false;
    while (readLine()) {
        if (headerLeft_ > 0) {
            --headerLeft_;
            header_ = line_;
            continue;
        }
        if (skipped()) continue;
        if (format_.trimLine) line_ = trimmed(line_);
        if (format_.cutFields) split();
        return true;
    }
    fields_.clear();
    return false;
}

int TextTableReader::close() {
    if (!source_) return openError_;
    source_ = nullptr;
    if (!owned_) return readError_;
    const int status = owned_->close();
    const int error = owned_->errorCode;
    owned_.reset();
    if (readError_) return readError_;
    return status != 0 ? (error ? error : EIO) : 0;
}

void TextTableReader::closeOrThrow() {
    const int error = close();
    if (error != 0) throw RuntimeError(errorMessage("Failed to close file %s: %s\n", path_.c_str(), strerror(error)));
}

std::string TextTableReader::where() const {
    return path_ + ":" + std::to_string(lineNumber_);
}

void TextTableReader::fail(const std::string& reason) const {
    throw InvalidArgument(where() + ": " + reason);
}

void TextTableReader::requireFields(size_t count) const {
    if (fields_.size() < count)
        fail(std::to_string(count) + " fields expected, " + std::to_string(fields_.size()) + " found");
}

int64_t TextTableReader::whole(size_t index, int64_t low, int64_t high) const {
    requireFields(index + 1);
    int64_t value = 0;
    if (parseWholeLong(fields_[index], value) != 0 || value < low || value > high) {
        std::string what = "is not a whole number";
        if (low != INT64_MIN || high != INT64_MAX) what += " from " + std::to_string(low) + " to " + std::to_string(high);
        fail("field " + std::to_string(index + 1) + " '" + fields_[index] + "' " + what);
    }
    return value;
}

double TextTableReader::real(size_t index, double low, double high) const {
    requireFields(index + 1);
    double value = 0;
    if (parseWholeDouble(fields_[index], value) != 0 || !(value >= low && value <= high)) {
        std::string what = "is not a number";
        if (low != -std::numeric_limits<double>::max() || high != std::numeric_limits<double>::max())
            what += " from " + numberText(low) + " to " + numberText(high);
        fail("field " + std::to_string(index + 1) + " '" + fields_[index] + "' " + what);
    }
    return value;
}
