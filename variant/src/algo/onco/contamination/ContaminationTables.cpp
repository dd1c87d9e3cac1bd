/*
 * Writes and reads the two tab-separated tables that carry contamination and per-segment allele
 * fractions to the filters. The writers print to a stream the caller owns and report failure by
 * their result, while the readers open a path, collect the rows and throw on any fault. Both
 * readers pull lines through LineReader, which remembers a read fault, and end in closeInput(),
 * which turns that fault or a failed close into an exception. Site positions are zero-based in
 * memory and one-based in the segmentation file.
 */
#include "algo/onco/contamination/ContaminationTables.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/ErrorMessage.h"
#include "base/Exception.h"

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
    // Borrows the stream; only the line buffer, which getline allocates and grows, is owned here.
    // That ownership is why copying is disabled.
    explicit LineReader(FILE* in) : in_(in) {}
    ~LineReader() { free(buffer_); }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // False at the end of the file or on a read fault (failed() tells).
    bool next(std::string& line) {
        // Cleared so that a fault which sets no errno is reported as EIO and not as some older
        // error.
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
    // fclose ends the stream even when it fails, so ownership is released first and the deleter
    // cannot close it a second time.
    const int status = fclose(file.release());
    // The read fault wins over a close fault, being the earlier of the two.
    const int error = readError ? readError : (status != 0 ? (errno ? errno : EIO) : 0);
    if (error != 0) throw RuntimeError(errorMessage("Failed to close file %s: %s\n", path.c_str(), strerror(error)));
}

void dropNewline(std::string& text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
}

}  // namespace

// A true result means only that stdio accepted the text: buffered data can still fail when the
// caller flushes or closes the stream.
bool writeContaminationTable(FILE* out, const std::string& sample, double contamination, double error) {
    if (fputs("sample\tcontamination\terror\n", out) < 0) return false;
    return fprintf(out, "%s\t%.10g\t%.10g\n", sample.c_str(), contamination, error) >= 0;
}

bool writeSegmentationTable(FILE* out, const std::string& sample, const std::vector<SegmentSites>& segments,
                            const std::vector<double>& fractions) {
    if (fprintf(out, "#<METADATA>SAMPLE=%s\n", sample.c_str()) < 0) return false;
    if (fputs("contig\tstart\tend\tminor_allele_fraction\n", out) < 0) return false;
    // Stops at the shorter list, so a segment without a fraction gets no row.
    for (size_t i = 0; i < segments.size() && i < fractions.size(); ++i) {
        const SegmentSites& segment = segments[i];
        // Zero-based sites become a one-based inclusive range: first site 99 and last site 199 are
        // printed as 100 and 200.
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
    // The first line is taken as the column header and dropped without a look at its content.
    if (!lines.next(line)) {
        if (lines.failed()) closeInput(file, lines.error(), path);
        throw RuntimeError("ContaminationTNFilter: Empty input contamination file " + path);
    }
    std::map<std::string, double> table;
    while (lines.next(line)) {
        const size_t first = line.find('\t');
        if (first == std::string::npos) continue;
        const size_t second = line.find('\t', first + 1);
        // A row needs two tabs to count; shorter ones are skipped silently.
        if (second == std::string::npos) continue;
        const std::string value = line.substr(first + 1, second - first - 1);
        // The row "T1, 0.02, 0.001" stores 0.02 under T1 and ignores the error column. The first
        // row of a repeated sample wins, because emplace does not overwrite, and atof turns text
        // that is no number into 0.
        table.emplace(line.substr(0, first), atof(value.c_str()));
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
    while (lines.next(line)) {
        if (line[0] == '#') {
            // Any '#' line counts as metadata, whether or not it names a sample.
            metadata = true;
            const size_t at = line.find("SAMPLE=");
            if (at == std::string::npos) continue;
            std::string sample = line.substr(at + 7);
            dropNewline(sample);
            // The name must match exactly, or the fractions of another sample would be applied to
            // this tumor.
            if (sample != tumorSample) {
                throw InvalidArgument("GermlineTNFilter: sample name in segmentation table file " + path +
                                      " does not match tumor sample name. ");
            }
            continue;
        }
        if (line.find("contig") != std::string::npos) continue;
        std::vector<std::string> fields;
        for (size_t from = 0;;) {
            const size_t tab = line.find('\t', from);
            fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        // The last field still carries the line's newline. A blank line yields a single empty
        // field and is refused below.
        dropNewline(fields.back());
        if (fields.size() < 4) {
            throw InvalidArgument("GermlineTNFilter: Incomplete line in segmentation table file " + path + ": " +
                                  std::to_string(fields.size()) + " fields, 4 expected");
        }
        SegmentationTableEntry entry;
        entry.contig = fields[0];
        // Only the start is shifted, which gives a zero-based half-open range: 100 and 200 in the
        // file become 99 and 200, covering 101 positions.
        entry.start = static_cast<uint32_t>(std::stoul(fields[1], nullptr, 10) - 1);
        entry.end = static_cast<uint32_t>(std::stoul(fields[2], nullptr, 10));
        entry.minorAlleleFraction = std::stod(fields[3]);
        entries.push_back(std::move(entry));
    }
    // A read fault is left to closeInput(), which names the real cause. Without one, a file
    // lacking any '#' line counts as empty.
    if (!lines.failed() && !metadata) throw RuntimeError("GermlineTNFilter: Empty segmentation table file " + path);
    closeInput(file, lines.error(), path);
    return entries;
}
