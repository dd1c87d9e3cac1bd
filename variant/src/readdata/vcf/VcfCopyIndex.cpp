/*
 * Reads a VCF line by line and builds a genome index of its records, either for the input in place
 * (null output) or for a copy written on the way. Both modes share one loop: header lines pass
 * through, and each record is split into columns, checked for genomic order and added to the index
 * of the current contig. In place, index positions come from the input channel; when copying, they
 * come from the output through the queue. The loop therefore keeps a fixed order of begin
 * position, write, then index entry. The index is saved only after the output has closed without
 * error.
 */
#include "readdata/vcf/VcfCopyIndex.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/index/OpenGenomeIndex.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/index/GenomeIndex.h"
#include "readdata/io/GzipHandle.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/io/OutputFileGuard.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"

namespace {

// Longest piece fetched by one read; a longer line is put together from several pieces, so this
// does not limit line length.
constexpr int64_t PIECE = 1023;

// Read-only channel over header text collected while copying, so the contig
// lines can be parsed without reading the output back.
class TextReader : public IOHandle {
public:
    explicit TextReader(std::string text) : IOHandle(false), text_(std::move(text)) {}
    std::unique_ptr<IOHandle> dup() override { return nullptr; }
    std::unique_ptr<IOHandle> open(const std::string&, const char*) override { return nullptr; }
    int close() override { return 0; }
    // Returns 0 once the text is used up, which a caller sees as end of file.
    int64_t read(void* buf, int64_t n) override {
        int64_t count = std::min<int64_t>(n, static_cast<int64_t>(text_.size()) - at_);
        memcpy(buf, text_.data() + at_, static_cast<size_t>(count));
        at_ += count;
        return count;
    }
    int64_t write(const void*, int64_t) override { return -1; }
    int64_t seek(int64_t pos, int whence) override {
        int64_t target = whence == SEEK_CUR ? at_ + pos : pos;
        if (target < 0 || target > static_cast<int64_t>(text_.size())) return -1;
        return at_ = target;
    }
    // The delimiter counts as part of the result, and a line longer than `n` comes back in parts.
    // Without a further delimiter the rest of the text is returned.
    int64_t read_until(void* buf, int64_t n, int delim) override {
        size_t stop = text_.find(static_cast<char>(delim), static_cast<size_t>(at_));
        int64_t available = (stop == std::string::npos ? static_cast<int64_t>(text_.size()) : static_cast<int64_t>(stop) + 1) - at_;
        return read(buf, std::min(n, available));
    }
    int flush() override { return -1; }

private:
    std::string text_;
    int64_t at_ = 0;
};

// Column `k` (0-based) of a line without its line end; empty when absent.
struct Fields {
    // Views into the caller's line buffer, valid only until that line is cleared or changed. They
    // are not null-terminated, so numbers are parsed from a std::string copy.
    std::string_view column[8];
    int count = 0;
};

void splitColumns(std::string_view line, Fields& fields) {
    fields.count = 0;
    size_t at = 0;
    // At most seven tabs are split, so an eighth column holds everything after the seventh tab,
    // including any FORMAT and sample columns.
    while (fields.count < 7) {
        size_t tab = line.find('\t', at);
        if (tab == std::string_view::npos) break;
        fields.column[fields.count++] = line.substr(at, tab - at);
        at = tab + 1;
    }
    fields.column[fields.count++] = line.substr(at);
}

// Value of INFO's END= (first key or after ';'), -1 when absent.
int64_t recordInfoEnd(std::string_view info) {
    size_t at = 0;
    while (at <= info.size()) {
        size_t semi = info.find(';', at);
        std::string_view item = info.substr(at, semi == std::string_view::npos ? std::string_view::npos : semi - at);
        // The key must start the item, so "CIEND=-5,5" does not match, and an END= without a value
        // is passed over. In "DP=3;END=200\tGT\t0/1" the second item still carries the sample
        // columns, but strtoll stops at the tab and gives 200.
        if (item.size() > 4 && item.substr(0, 4) == "END=") {
            return strtoll(std::string(item.substr(4)).c_str(), nullptr, 10);
        }
        if (semi == std::string_view::npos) break;
        at = semi + 1;
    }
    return -1;
}

}  // namespace

void copyAndIndexVcf(const VcfCopyOwner& owner, const std::string& input, const char* output) {
    const char* name = owner.name.c_str();
    if (!output && input == "-") throw InvalidArgument(errorMessage("%s: Indexing of stdin not supported\n", name));
    if (output && strcmp(output, "-") == 0) throw InvalidArgument(errorMessage("%s: Output to stdout not supported\n", name));

    std::unique_ptr<IOHandle> out;
    std::unique_ptr<OutputFileGuard> guard;
    if (output) {
        guard = std::make_unique<OutputFileGuard>(output);
        out = guard->openChannelAuto();
        if (!out) throw RuntimeError(errorMessage("%s: Failed to create file %s, %s\n", name, output, strerror(errno)));
    }
    std::unique_ptr<IOHandle> in;
    if (output && input == "-") {
        in = std::make_unique<POSIXIOHandle>(0, false);
    } else {
        in = openHandle(input, "r");
        if (!in) throw RuntimeError(errorMessage("%s: Failed to open file %s, %s\n", name, input.c_str(), strerror(errno)));
        if (lastComponentEndsInGz(input)) {
            // A copy only reads its input in sequence. Indexing in place stores positions taken
            // from this channel, so they have to be ones that a later BGZF reader can seek to.
            if (output) {
                in = std::make_unique<GzipHandle>(std::move(in), -1);
            } else {
                in = std::make_unique<BGZFHandle>(std::move(in), -1);
            }
        }
    }
    const std::string indexPath = output ? std::string(output) : input;
    GenomeIndex::Param param;
    param.type = "vcf";
    std::unique_ptr<GenomeIndex> index = openGenomeIndex(indexPath, param);
    VCFWriter::ContigIndexPtr ci;
    // Holds references to `out` and `ci`, not their present values, so it follows each new contig
    // index assigned to `ci` below.
    VCFWriter::IndexQueue queue(out, ci);
    // A refusal is no error: the queue then goes on indexing synchronously.
    if (output && owner.pool) (void)queue.setAsync(owner.pool);

    VCFHeader header;
    std::string headerText;
    if (!output) {
        (void)header.read(*in);
        // Back to the start, so that the loop below passes the header lines too and line numbers
        // in errors count from the top of the file.
        if (in->seek(0, SEEK_SET) < 0) {
            throw RuntimeError(errorMessage("%s: Failed to read from file %s, %s\n", name, input.c_str(), in->error_text()));
        }
    }
    auto writeFailed = [&]() {
        return RuntimeError(errorMessage("%s: Failed to write to file %s, %s\n", name, output, out->error_text()));
    };
    auto flushQueue = [&]() {
        if (!queue.flush()) throw writeFailed();
    };
    auto finishContig = [&]() {
        // Queued entries are resolved into the index that `ci` holds, so they must land before it
        // is finished and moved away.
        flushQueue();
        ci->finish();
        index->addContigIndex(std::move(ci));
    };

    std::string line;
    char piece[PIECE];
    int lineNumber = 0;
    bool contigsSet = false;
    int64_t lastStart = -1;
    int64_t lineBegin = output ? 0 : in->seek(0, SEEK_CUR);
    Fields fields;
    for (;;) {
        line.clear();
        for (;;) {
            int64_t n = in->read_until(piece, PIECE, '\n');
            if (n < 0) {
                throw RuntimeError(
                    errorMessage("%s: Failed to read from file %s, %s\n", name, input.c_str(), in->error_text()));
            }
            if (n == 0) {
                // End of input in the middle of a line: the last line must end with a newline too.
                if (!line.empty()) throw RuntimeError(errorMessage("%s: Truncated file %s\n", name, input.c_str()));
                break;
            }
            line.append(piece, static_cast<size_t>(n));
            if (piece[n - 1] == '\n') break;
        }
        // Only end of input leaves the line empty, since a blank line still holds its newline;
        // that one fails the column check below.
        if (line.empty()) break;
        ++lineNumber;
        int64_t lineEnd = output ? 0 : in->seek(0, SEEK_CUR);
        if (line[0] == '#') {
            if (output) {
                if (out->write(line.data(), static_cast<int64_t>(line.size())) != static_cast<int64_t>(line.size()))
                    throw writeFailed();
                // The input may be stdin, which cannot be rewound, so the header is collected here
                // and parsed at the first record.
                headerText += line;
            }
            // Moves past header lines as well, so the first contig begins at its first record and
            // not at the top of the file.
            lineBegin = lineEnd;
            continue;
        }
        std::string_view text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        splitColumns(text, fields);
        if (fields.count < 4) throw RuntimeError(errorMessage("%s: Too few fields at line %d\n", name, lineNumber));
        std::string_view chrom = fields.column[0];
        if (!ci || ci->name != chrom) {
            std::string contig(chrom);
            if (ci) {
                finishContig();
                // A contig that already has an index has come back after another one, as in chr1,
                // chr2, chr1. An entry with a null index does not count as seen.
                auto known = index->contigMap.find(contig);
                if (known != index->contigMap.end() && known->second) {
                    throw RuntimeError(errorMessage("%s: Input file %s is not sorted at line %d (%s:%s)\n", name,
                                                    input.c_str(), lineNumber, contig.c_str(),
                                                    std::string(fields.column[1]).c_str()));
                }
            }
            if (!contigsSet) {
                contigsSet = true;
                if (output) {
                    TextReader reader(headerText);
                    (void)header.read(reader);
                }
                // Done once, at the first record: the first assembly whose list names that
                // record's contig supplies the contigs. If none does, the index gets no list.
                for (const auto& [assembly, list] : header.getContigs()) {
                    bool found = false;
                    for (const Contig& c : list) found = found || (c.name && contig == c.name);
                    if (found) {
                        index->setContigs(list);
                        break;
                    }
                }
            }
            ci = index->newContigIndex(contig);
            // Taken before the record is written, so that the contig's range includes its first
            // record. In place, the input already stands behind the line, hence the saved line
            // start.
            int64_t position = output ? out->seek(0, SEEK_CUR) : lineBegin;
            if (position < 0) throw writeFailed();
            ci->begin(position);
            lastStart = -1;
        }
        // POS is 1-based, the index 0-based and half-open: POS 100 with REF "ACG" gives [99, 102).
        // INFO END=200 replaces the end unchanged, since an inclusive 1-based end equals an
        // exclusive 0-based one, giving [99, 200).
        int64_t start = strtoll(std::string(fields.column[1]).c_str(), nullptr, 10) - 1;
        int64_t end = start + static_cast<int64_t>(fields.column[3].size());
        if (fields.count >= 8) {
            int64_t value = recordInfoEnd(fields.column[7]);
            if (value >= 0) end = value;
        }
        if (output && out->write(line.data(), static_cast<int64_t>(line.size())) != static_cast<int64_t>(line.size()))
            throw writeFailed();
        // A record with POS 0, a non-numeric POS or an END before its POS is still copied, but
        // neither indexed nor checked for order. Equal starts are accepted.
        if (start >= 0 && start < end) {
            if (start < lastStart) {
                throw RuntimeError(errorMessage("%s: Input file %s is not sorted at line %d (%s:%d)\n", name,
                                                input.c_str(), lineNumber, ci->name.c_str(),
                                                static_cast<int>(start + 1)));
            }
            lastStart = start;
            if (output) {
                // Must directly follow the write of the record, because the queue takes the
                // position from the output as it stands now.
                if (!queue.add(static_cast<int32_t>(start), static_cast<int32_t>(end))) throw writeFailed();
            } else {
                ci->add(static_cast<uint32_t>(start), static_cast<uint32_t>(end), lineEnd);
            }
        }
        lineBegin = lineEnd;
    }
    // Null when the input had no records; the index is then saved without any contig index.
    if (ci) finishContig();
    if (output) {
        // Closing can still fail on data not yet written, so it comes before the index is saved.
        if (out->close() < 0) throw writeFailed();
        out.reset();
    }
    if ((!guard || guard->takesIndex()) && !index->save(indexPath, guard.get()))
        throw RuntimeError(errorMessage("%s: Failed to save index", name));
    // Reached only when every step above succeeded; any exception leaves the guard without this
    // call.
    if (guard) guard->keep();
}
