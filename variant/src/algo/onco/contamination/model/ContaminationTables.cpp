#include "algo/onco/contamination/model/ContaminationTables.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/Check.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"

namespace {

struct FileCloser {
    void operator()(FILE* file) const {
        if (file) fclose(file);
    }
};
using InputFile = std::unique_ptr<FILE, FileCloser>;

// Whole lines of a plain file, each with its newline (the last may lack it).
class LineReader {
public:
    explicit LineReader(FILE* in) : in_(in) {}
    ~LineReader() { free(buffer_); }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // False at the end of the file or on a read fault (failed() tells).
    bool next(std::string& line) {
        errno = 0;
        const ssize_t length = getline(&buffer_, &capacity_, in_);
        if (length < 0) {
            if (ferror(in_)) error_ = errno ? errno : EIO;
            return false;
        }
        line.assign(buffer_, static_cast<size_t>(length));
        return true;
    }
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }

private:
    FILE* in_;
    char* buffer_ = nullptr;
    size_t capacity_ = 0;
    int error_ = 0;
};

// Closes `file`; a read fault (its error `readError`) or a failing close
// throws the close message.
void closeInput(InputFile& file, int readError, const std::string& path) {
    errno = 0;
    const int status = fclose(file.release());
    const int error = readError ? readError : (status != 0 ? (errno ? errno : EIO) : 0);
    if (error != 0) throw RuntimeError(errorMessage("Failed to close file %s: %s\n", path.c_str(), strerror(error)));
}

void dropNewline(std::string& text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
}

// A line of blanks only, as an editor leaves at the end of a table: no row
// of the contamination table, skipped as the other table readers skip it.
bool isBlank(const std::string& line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

// The column line the segmentation writer puts after the metadata.
constexpr const char* SEGMENT_COLUMNS = "contig\t";

// "<who>: bad <what> '<text>' at line <n> of <path>".
[[noreturn]] void throwBadField(const char* who, const char* what, const std::string& text, size_t lineNumber,
                                const std::string& path) {
    throw InvalidArgument(std::string(who) + ": bad " + what + " '" + text + "' at line " + std::to_string(lineNumber) +
                          " of " + path);
}

// A fraction in [0, 1], written as a whole decimal number.
double parseFraction(const char* who, const char* what, const std::string& text, size_t lineNumber,
                     const std::string& path) {
    double value = 0;
    if (parseWholeDouble(text, value) != 0 || value < 0 || value > 1) {
        throwBadField(who, what, text, lineNumber, path);
    }
    return value;
}

// A 1-based position: a whole decimal number in [1, 2^32 - 1].
uint32_t parsePosition(const char* who, const char* what, const std::string& text, size_t lineNumber,
                       const std::string& path) {
    int64_t value = 0;
    if (parseWholeLong(text, value) != 0 || value < 1 || value > UINT32_MAX) {
        throwBadField(who, what, text, lineNumber, path);
    }
    return static_cast<uint32_t>(value);
}

}  // namespace

bool writeContaminationTable(FILE* out, const std::string& sample, double contamination, double error) {
    if (fputs("sample\tcontamination\terror\n", out) < 0) return false;
    return fprintf(out, "%s\t%.10g\t%.10g\n", sample.c_str(), contamination, error) >= 0;
}

bool writeSegmentationTable(FILE* out, const std::string& sample, const std::vector<SegmentSites>& segments,
                            const std::vector<double>& fractions) {
    if (fprintf(out, "#<METADATA>SAMPLE=%s\n", sample.c_str()) < 0) return false;
    if (fputs("contig\tstart\tend\tminor_allele_fraction\n", out) < 0) return false;
    VARIANT_CHECK(segments.size() == fractions.size(), "one minor allele fraction per segment");
    for (size_t i = 0; i < segments.size(); ++i) {
        const SegmentSites& segment = segments[i];
        if (fprintf(out, "%s\t%u\t%u\t%.10g\n", segment.contig.c_str(), segment.firstSite + 1, segment.lastSite + 1,
                    fractions[i]) < 0) {
            return false;
        }
    }
    return true;
}

std::map<std::string, double> readContaminationTable(const std::string& path) {
    InputFile file(fopen(path.c_str(), "r"));
    if (!file) {
        throw InvalidArgument("ContaminationTNFilter: cannot open contamination file " + path + ", " + strerror(errno));
    }
    LineReader lines(file.get());
    std::string line;
    if (!lines.next(line)) {
        if (lines.failed()) closeInput(file, lines.error(), path);
        throw RuntimeError("ContaminationTNFilter: Empty input contamination file " + path);
    }
    std::map<std::string, double> table;
    for (size_t lineNumber = 2; lines.next(line); ++lineNumber) {
        dropNewline(line);
        if (isBlank(line)) continue;
        const size_t first = line.find('\t');
        const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
        if (second == std::string::npos) {
            throw InvalidArgument("ContaminationTNFilter: Incomplete line " + std::to_string(lineNumber) +
                                  " in contamination file " + path + ": 3 fields expected");
        }
        const std::string value = line.substr(first + 1, second - first - 1);
        table.emplace(line.substr(0, first),
                      parseFraction("ContaminationTNFilter", "contamination", value, lineNumber, path));
    }
    closeInput(file, lines.error(), path);
    return table;
}

std::vector<SegmentationTableEntry> readSegmentationTable(const std::string& path, const std::string& tumorSample) {
    InputFile file(fopen(path.c_str(), "r"));
    if (!file) {
        throw InvalidArgument("GermlineTNFilter: cannot open segmentation table file " + path + ", " + strerror(errno));
    }
    LineReader lines(file.get());
    std::vector<SegmentationTableEntry> entries;
    bool metadata = false;
    std::string line;
    for (size_t lineNumber = 1; lines.next(line); ++lineNumber) {
        if (line[0] == '#') {
            metadata = true;
            const size_t at = line.find("SAMPLE=");
            if (at == std::string::npos) continue;
            std::string sample = line.substr(at + 7);
            dropNewline(sample);
            if (sample != tumorSample) {
                throw InvalidArgument("GermlineTNFilter: sample name in segmentation table file " + path +
                                      " does not match tumor sample name. ");
            }
            continue;
        }
        if (line.starts_with(SEGMENT_COLUMNS)) continue;
        std::vector<std::string> fields;
        for (size_t from = 0;;) {
            const size_t tab = line.find('\t', from);
            fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        dropNewline(fields.back());
        if (fields.size() < 4) {
            throw InvalidArgument("GermlineTNFilter: Incomplete line in segmentation table file " + path + ": " +
                                  std::to_string(fields.size()) + " fields, 4 expected");
        }
        SegmentationTableEntry entry;
        entry.contig = fields[0];
        constexpr const char* WHO = "GermlineTNFilter";
        entry.start = parsePosition(WHO, "start", fields[1], lineNumber, path) - 1;
        entry.end = parsePosition(WHO, "end", fields[2], lineNumber, path);
        if (entry.start >= entry.end) {
            throw InvalidArgument("GermlineTNFilter: start " + fields[1] + " after end " + fields[2] + " at line " +
                                  std::to_string(lineNumber) + " of " + path);
        }
        entry.minorAlleleFraction = parseFraction(WHO, "minor allele fraction", fields[3], lineNumber, path);
        entries.push_back(std::move(entry));
    }
    if (!lines.failed() && !metadata) throw RuntimeError("GermlineTNFilter: Empty segmentation table file " + path);
    closeInput(file, lines.error(), path);
    return entries;
}
