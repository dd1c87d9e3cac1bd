/*
 * Turns a byte stream into table rows. next() takes a line from readLine(), which calls fill()
 * while the buffer holds no complete line, then passes over header and skipped lines before
 * trimming and splitting. Lines are cut in place in one growing buffer, so a further next() may
 * move or overwrite the row handed out before. A false from next() can mean the end or a fault,
 * which only readError() or close() reveals. The checked field readers report through fail(),
 * which adds the current line number.
 */
#include "readdata/io/TextTableReader.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/io/IOHandle.h"

namespace {

// Bytes asked of the source at a time (the buffer grows for longer lines).
constexpr size_t READ_BLOCK = 64 * 1024;

// A fixed set rather than isspace(), which depends on the locale and is undefined for negative
// char values such as UTF-8 bytes where char is signed.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool allBlank(std::string_view text) {
    for (char c : text)
        if (!isBlank(c)) return false;
    return true;
}

std::string numberText(double value) {
    return formatText("%g", value);
}

}  // namespace

// headerLeft_ reads the member format_, not the parameter, which has been moved from by then; this
// relies on format_ being declared before headerLeft_.
TextTableReader::TextTableReader(std::string path, TextTableFormat format)
    : path_(std::move(path)), format_(std::move(format)), headerLeft_(format_.headerRows) {
    auto file = std::make_unique<POSIXIOHandle>(path_, "r");
    if (file->descriptor() < 0) {
        // The EIO fallback keeps openError() nonzero for every failed open, even when the handle
        // recorded no code.
        openError_ = file->errorCode ? file->errorCode : EIO;
        errno = openError_;
        return;
    }
    owned_ = std::move(file);
    source_ = owned_.get();
    markSkippedStarts();
}

TextTableReader::TextTableReader(IOHandle& source, std::string name, TextTableFormat format)
    : path_(std::move(name)), format_(std::move(format)), source_(&source), headerLeft_(format_.headerRows) {
    markSkippedStarts();
}

// Fills a filter, not a verdict: a marked first character only sends the line on to skipped(),
// while an unmarked one makes it a row at once. A new skipping rule must mark its first characters
// here or it will never be consulted.
void TextTableReader::markSkippedStarts() {
    auto mark = [this](char c) { mayBeSkipped_[static_cast<unsigned char>(c)] = true; };
    if (!format_.comment.empty()) mark(format_.comment[0]);
    for (const std::string& prefix : format_.headerPrefixes) {
        // An empty prefix matches every line.
        if (prefix.empty()) std::fill(std::begin(mayBeSkipped_), std::end(mayBeSkipped_), true);
        if (!prefix.empty()) mark(prefix[0]);
    }
    if (!format_.keepEmpty)
        for (char c : {' ', '\t', '\r', '\n', '\f', '\v'}) mark(c);
}

TextTableReader::~TextTableReader() {
    free(buffer_);
}

bool TextTableReader::fill() {
    // The unread rest of a line moves to the front; a buffer it holds half
    // of or more grows, so that each read is a large one.
    if (begin_ > 0) {
        memmove(buffer_, buffer_ + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    // Example: with 40000 unread bytes in a buffer of 65536, 25536 are free, not more than half,
    // so it doubles to 131072 and the read asks for 91071. More than half is free afterwards, so
    // the request is never empty and a result of 0 can stand for the end.
    if (capacity_ - end_ <= capacity_ / 2) {
        const size_t bigger = capacity_ == 0 ? READ_BLOCK : 2 * capacity_;
        char* grown = static_cast<char*>(realloc(buffer_, bigger));
        if (!grown) {
            // The old buffer stays valid when realloc fails and is still released by the
            // destructor.
            readError_ = ENOMEM;
            return false;
        }
        buffer_ = grown;
        capacity_ = bigger;
    }
    const int64_t got = source_->read(buffer_ + end_, int64_t(capacity_ - end_ - 1));
    if (got < 0) {
        readError_ = source_->errorCode ? source_->errorCode : EIO;
        return false;
    }
    if (got == 0) sourceEnded_ = true;
    end_ += size_t(got);
    return true;
}

bool TextTableReader::readLine() {
    // Must come before the search and before fill() moves bytes: the held byte may itself be the
    // newline of an empty next line.
    if (holding_) {
        buffer_[heldAt_] = held_;
        holding_ = false;
    }
    size_t lineEnd = 0;  // past the newline, or the end of the data
    for (;;) {
        const void* newline = begin_ < end_ ? memchr(buffer_ + begin_, '\n', end_ - begin_) : nullptr;
        if (newline) {
            lineEnd = size_t(static_cast<const char*>(newline) - buffer_) + 1;
            break;
        }
        if (sourceEnded_) {
            // Data left without a final newline still forms a last line, so a line always has at
            // least one byte and text[size - 1] below is valid.
            if (begin_ == end_) return false;
            lineEnd = end_;
            break;
        }
        // On a fault the part of a line already buffered is not handed out as a row.
        if (!fill()) return false;
    }
    char* text = buffer_ + begin_;
    size_t size = lineEnd - begin_;
    begin_ = lineEnd;
    ++lineNumber_;
    lineEnded_ = text[size - 1] == '\n';
    if (format_.keepNewline) {
        if (lineEnd < end_) {
            heldAt_ = lineEnd;
            held_ = buffer_[lineEnd];
            holding_ = true;
        }
    } else {
        if (lineEnded_) --size;
        if (format_.cutAt > 0 && size > format_.cutAt) size = format_.cutAt;
        if (format_.dropCarriageReturn && size > 0 && text[size - 1] == '\r') --size;
    }
    // At the end of the buffered data this lands on the byte fill() leaves free; elsewhere it
    // overwrites the newline, a cut-off character or the held byte.
    text[size] = '\0';
    line_ = text;
    lineSize_ = size;
    return true;
}

bool TextTableReader::skipped() const {
    if (lineSize_ == 0) return !format_.keepEmpty;
    const std::string_view text = line();
    // Most lines are rows: their first character tells them from a comment.
    const std::string& comment = format_.comment;
    if (!comment.empty() && text[0] == comment[0] && text.starts_with(comment)) return true;
    for (const std::string& prefix : format_.headerPrefixes)
        if (text.starts_with(prefix)) return true;
    return !format_.keepEmpty && isBlank(text[0]) && allBlank(text);
}

void TextTableReader::trim() {
    while (lineSize_ > 0 && isBlank(*line_)) {
        ++line_;
        --lineSize_;
    }
    while (lineSize_ > 0 && isBlank(line_[lineSize_ - 1])) --lineSize_;
    line_[lineSize_] = '\0';
}

void TextTableReader::split() {
    // Fields are assigned over the previous row's strings, keeping their
    // buffers; the count is set at the end.
    size_t count = 0;
    auto add = [&](const char* text, size_t size) {
        if (count < fields_.size())
            fields_[count].assign(text, size);
        else
            fields_.emplace_back(text, size);
        ++count;
    };
    const char* text = line_;
    const size_t size = lineSize_;
    if (format_.splitAtBlanks) {
        for (size_t at = 0;;) {
            while (at < size && isBlank(text[at])) ++at;
            if (at == size) break;
            size_t end = at;
            while (end < size && !isBlank(text[end])) ++end;
            add(text + at, end - at);
            at = end;
        }
    } else {
        // A separator at the end yields a last empty field: "a\t" gives "a" and "", and an empty
        // line gives one empty field.
        for (size_t from = 0;;) {
            const void* found = memchr(text + from, format_.separator, size - from);
            const size_t cut = found ? size_t(static_cast<const char*>(found) - text) : size;
            add(text + from, cut - from);
            if (!found) break;
            from = cut + 1;
        }
    }
    // Drops leftovers of a wider previous row: three fields after a row of five leave three.
    fields_.resize(count);
}

bool TextTableReader::next() {
    if (!source_) return false;
    while (readLine()) {
        // Header rows are counted before any skipping, so a comment or empty line among the first
        // lines uses up one of them.
        if (headerLeft_ > 0) {
            --headerLeft_;
            header_.assign(line_, lineSize_);
            continue;
        }
        if (lineSize_ == 0 ? !format_.keepEmpty : mayBeSkipped_[static_cast<unsigned char>(line_[0])] && skipped())
            continue;
        if (format_.trimLine) trim();
        if (format_.cutFields) split();
        return true;
    }
    // Also reached on a read fault; lineText() then points to an empty string, while lineNumber_
    // keeps the count of lines read.
    fields_.clear();
    line_ = empty_;
    lineSize_ = 0;
    return false;
}

int TextTableReader::close() {
    if (!source_) return openError_;
    // Cleared first, so isOpen() and next() are false from here on and a second close() returns 0
    // without repeating the error.
    source_ = nullptr;
    if (!owned_) return readError_;
    const int status = owned_->close();
    const int error = owned_->errorCode;
    owned_.reset();
    // The read fault wins over a close error, being the earlier cause.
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
    // Index 2 in a row of two fields gives "3 fields expected, 2 found", before fields_[index] is
    // touched.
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
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // rejected; the default bounds also reject infinities.
    if (parseWholeDouble(fields_[index], value) != 0 || !(value >= low && value <= high)) {
        std::string what = "is not a number";
        if (low != -std::numeric_limits<double>::max() || high != std::numeric_limits<double>::max())
            what += " from " + numberText(low) + " to " + numberText(high);
        fail("field " + std::to_string(index + 1) + " '" + fields_[index] + "' " + what);
    }
    return value;
}
