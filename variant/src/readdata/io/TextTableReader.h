// The one reader of plain text tables (statistics, metrics, models, pileups,
// segment lists): a local file, or any open channel (gzip, BGZF, remote),
// read a line at a time, each row cut into fields at one separator (or at
// runs of blanks), comment, header and empty lines skipped as the table's
// format says, whole-number and real fields read by the checked parsers of
// base/StringUtils (the ones behind the option bindings). Its own errors
// name the file and line ("<path>:<n>: ..."); a table with error texts of
// its own reads the fields as text and throws them itself. One thread at a
// time.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class IOHandle;

// How a table's lines are read.
struct TextTableFormat {
    // Fields are cut at every separator; empty fields are kept.
    char separator = '\t';
    // Fields are the runs of non-blank characters (" \t\r\n\f\v") instead;
    // the separator is unused.
    bool splitAtBlanks = false;
    // Lines starting with this text are comments, skipped ("" for none).
    // Comment and header prefixes are matched on the line as read, before
    // trimLine.
    std::string comment = "#";
    // Lines starting with one of these texts are header lines, skipped
    // wherever they are.
    std::vector<std::string> headerPrefixes = {};
    // The first lines of the file are header lines, skipped whatever they
    // hold (header() holds the last one read).
    size_t headerRows = 0;
    // Empty lines (nothing but blanks) are rows like any other instead of
    // being skipped.
    bool keepEmpty = false;
    // A longer line keeps only its first `cutAt` characters, the rest of it
    // is skipped (0: no limit).
    size_t cutAt = 0;
    // The line loses its blanks at both ends before it is cut.
    bool trimLine = false;
    // Rows are cut into fields; when false fields() stays empty and the
    // caller reads line().
    bool cutFields = true;
    // A carriage return before the newline is dropped.
    bool dropCarriageReturn = true;
    // The line stays as read, its newline included (cutAt, trimLine and
    // dropCarriageReturn do not apply); for callers that pass lines on.
    bool keepNewline = false;
};

class TextTableReader {
public:
    // Opens the local file at `path`; isOpen() is false, with errno (and
    // openError()) set, when it cannot: the caller throws its own text.
    explicit TextTableReader(std::string path, TextTableFormat format = {});
    // Reads the open channel `source` from where it stands; `name` stands
    // for the source in errors. The channel stays the caller's: it must
    // outlive the reader, and close() leaves it open. The reader reads the
    // channel in blocks, so the channel stands past the lines handed out: a
    // caller that reads it again seeks first.
    TextTableReader(IOHandle& source, std::string name, TextTableFormat format = {});
    ~TextTableReader();
    TextTableReader(const TextTableReader&) = delete;
    TextTableReader& operator=(const TextTableReader&) = delete;

    bool isOpen() const { return source_ != nullptr; }
    int openError() const { return openError_; }
    const std::string& path() const { return path_; }

    // Moves to the next row. False at the end of the file and on a read
    // fault (readError() tells them apart); lines skipped by the format are
    // never rows. Lines have no length limit (see cutAt). A row has at least
    // one field, except an empty row cut at blanks, which has none.
    [[nodiscard]] bool next();
    // errno of a read fault, 0 while reading went well.
    int readError() const { return readError_; }
    // Closes the file (a borrowed channel is only let go): 0, or the errno
    // of the read fault or of the failing close (EIO when none was
    // recorded).
    [[nodiscard]] int close();
    // close(), throwing RuntimeError "Failed to close file %s: %s\n"
    // (errorMessage) on a read or close fault.
    void closeOrThrow();

    // The current row: its line without the newline (after trimming; see
    // keepNewline), its 1-based line number (at the end: the file's line
    // count) and its fields. The line is a view into the reader's buffer,
    // valid until the next call of next() or close(): a caller that keeps it
    // copies it.
    std::string_view line() const { return {line_, lineSize_}; }
    // The same characters, followed by a NUL, for C-string parsers and for
    // a caller that cuts the line in place (next() replaces them).
    const char* lineText() const { return line_; }
    char* lineText() { return line_; }
    // Whether the current line ended with a newline (only the last line of
    // the source may not).
    bool lineEnded() const { return lineEnded_; }
    size_t lineNumber() const { return lineNumber_; }
    const std::vector<std::string>& fields() const { return fields_; }
    size_t size() const { return fields_.size(); }
    const std::string& field(size_t index) const { return fields_.at(index); }
    // The last header row (format.headerRows), "" before one was read.
    const std::string& header() const { return header_; }

    // "<path>:<line>", the prefix of the reader's errors.
    std::string where() const;
    // Throws InvalidArgument "<path>:<line>: <reason>".
    [[noreturn]] void fail(const std::string& reason) const;
    // Throws "<path>:<line>: <count> fields expected, <n> found" when the row
    // has fewer than `count` fields.
    void requireFields(size_t count) const;
    // Field `index` as a whole decimal number within [low, high]; otherwise
    // throws "<path>:<line>: field <index + 1> '<text>' is not a whole number
    // from <low> to <high>" (a missing field: requireFields' text).
    int64_t whole(size_t index, int64_t low = INT64_MIN, int64_t high = INT64_MAX) const;
    // Field `index` as a finite decimal number within [low, high]; otherwise
    // throws "<path>:<line>: field <index + 1> '<text>' is not a number from
    // <low> to <high>" ("is not a number" for the full range).
    double real(size_t index, double low = -std::numeric_limits<double>::max(),
                double high = std::numeric_limits<double>::max()) const;

private:
    void markSkippedStarts();
    bool readLine();
    [[nodiscard]] bool fill();
    bool skipped() const;
    void trim();
    void split();

    std::string path_;
    TextTableFormat format_;
    std::unique_ptr<IOHandle> owned_;
    IOHandle* source_ = nullptr;
    // Bytes read from the source: [begin_, end_) not yet handed out, one
    // byte beyond end_ always free for a NUL.
    char* buffer_ = nullptr;
    size_t capacity_ = 0;
    size_t begin_ = 0;
    size_t end_ = 0;
    bool sourceEnded_ = false;
    // A line kept with its newline is followed by a NUL written over the
    // next line's first byte, which is put back before the next read.
    size_t heldAt_ = 0;
    char held_ = '\0';
    bool holding_ = false;
    int openError_ = 0;
    int readError_ = 0;
    size_t lineNumber_ = 0;
    size_t headerLeft_ = 0;
    bool lineEnded_ = false;
    // The current line: in buffer_, NUL-terminated ("" before the first).
    char empty_[1] = {'\0'};
    char* line_ = empty_;
    size_t lineSize_ = 0;
    // The first characters a skipped line may start with (comment, header
    // prefixes, blanks): other lines are rows without a closer look.
    bool mayBeSkipped_[256] = {};
    std::string header_;
    // The fields of the current row; their strings are reused from row to
    // row, so a field costs no allocation once the table's widths are seen.
    std::vector<std::string> fields_;
};
