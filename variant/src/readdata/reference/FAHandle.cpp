#include "readdata/reference/FAHandle.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/io/TextTableReader.h"

namespace {

constexpr int64_t HEAD_LINE_BYTES = 1023;
constexpr int COMMENT_EXTRA_READS = 10;
constexpr int64_t FETCH_CHUNK_BYTES = 4096;
constexpr int64_t PROBE_BUFFER_BYTES = 256;

// Reads an unsigned decimal number after white space; null when no digit
// follows or the value exceeds `limit`.
const char* readNumber(const char* p, uint64_t limit, uint64_t& value) {
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p < '0' || *p > '9') return nullptr;
    uint64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        if (v > (limit - digit) / 10) return nullptr;
        v = v * 10 + digit;
    }
    value = v;
    return p;
}

// Copies `count` bases to `out` in upper case, eight at a time; false when
// one of them is a line end or a header mark (the file does not match its
// index). Bytes from 0x80 up are copied unchanged.
bool copyUpperBases(const char* in, char* out, int64_t count) {
    constexpr uint64_t ONES = 0x0101010101010101ULL;
    constexpr uint64_t HIGH = 0x8080808080808080ULL;
    // Any zero byte of w (exact for "any").
    auto hasZeroByte = [](uint64_t w) { return ((w - ONES) & ~w & HIGH) != 0; };
    int64_t k = 0;
    for (; k + 8 <= count; k += 8) {
        uint64_t w;
        memcpy(&w, in + k, 8);
        if (hasZeroByte(w ^ (ONES * '\n')) || hasZeroByte(w ^ (ONES * '\r')) || hasZeroByte(w ^ (ONES * '>'))) {
            return false;
        }
        // High bit of each byte from 'a' to 'z' (below 0x80): clear its 0x20.
        const uint64_t low7 = w & ~HIGH;
        const uint64_t atLeastA = low7 + ONES * (0x80 - 'a');
        const uint64_t aboveZ = low7 + ONES * (0x80 - 'z' - 1);
        const uint64_t lower = (atLeastA ^ aboveZ) & ~w & HIGH;
        w ^= lower >> 2;
        memcpy(out + k, &w, 8);
    }
    for (; k < count; ++k) {
        const char c = in[k];
        if (c == '\n' || c == '\r' || c == '>') return false;
        out[k] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
    }
    return true;
}

// True unless nothing is at `path`: a file that cannot be opened is still
// the one meant, and its load names it with the reason.
bool pathExists(const std::string& path) {
    return openHandle(path, "q") != nullptr || errno != ENOENT;
}

// Parses one .fai line into `entry` and `name`; false when it is malformed.
bool parseIndexLine(const char* line, std::string& name, FaiEntry& entry) {
    const char* tab = strchr(line, '\t');
    if (!tab) return false;
    const char* nameEnd = line;
    while (nameEnd < tab && isgraph(static_cast<unsigned char>(*nameEnd))) ++nameEnd;
    name.assign(line, nameEnd);
    uint64_t length, offset, lineBases, lineWidth;
    const char* p = tab + 1;
    if (!(p = readNumber(p, UINT32_MAX, length)) || !(p = readNumber(p, UINT64_MAX, offset)) ||
        !(p = readNumber(p, UINT32_MAX, lineBases)) || !readNumber(p, UINT32_MAX, lineWidth))
        return false;
    // A contig with bases needs a line geometry that can hold them.
    if (length > 0 && (lineBases == 0 || lineWidth < lineBases)) return false;
    entry.length = static_cast<uint32_t>(length);
    entry.offset = offset;
    entry.lineBases = static_cast<uint32_t>(lineBases);
    entry.lineWidth = static_cast<uint32_t>(lineWidth);
    return true;
}

// Loads the .fai at `path`; false after printing the first fault.
bool loadIndex(const std::string& path, FaiIndex& index) {
    std::unique_ptr<IOHandle> file = openHandle(path, "r");
    if (!file) {
        fprintf(stderr, errorFormat("Failed to open FASTA index file %s: %s\n"), path.c_str(), strerror(errno));
        return false;
    }
    // Every line is an entry: an empty one is malformed.
    TextTableReader lines(*file, path, TextTableFormat{.comment = "", .keepEmpty = true, .cutFields = false});
    bool ok = true;
    while (lines.next()) {
        const int lineNumber = int(lines.lineNumber());
        std::string name;
        FaiEntry entry;
        if (!parseIndexLine(lines.lineText(), name, entry)) {
            fprintf(stderr, errorFormat("FASTA: Malformed index entry at line %d\n"), lineNumber);
            ok = false;
            break;
        }
        entry.orderIndex = static_cast<uint32_t>(index.names.size());
        auto [it, added] = index.entries.try_emplace(name, entry);
        if (!added) {
            fprintf(stderr, errorFormat("FASTA: Duplicate index entry at line %d\n"), lineNumber);
            ok = false;
            break;
        }
        it->second.name = it->first.c_str();
        index.names.push_back(name);
    }
    if (ok && lines.readError() != 0) {
        fprintf(stderr, errorFormat("Failed to read FASTA file %s: %s\n"), path.c_str(), file->error_text());
        ok = false;
    }
    if (file->close() < 0 && ok) {
        fprintf(stderr, errorFormat("Failed to close file %s: %s\n"), path.c_str(), file->error_text());
        ok = false;
    }
    return ok;
}

}  // namespace

FAHandle::FAHandle(const std::string& path) : path_(path) {
    std::unique_ptr<IOHandle> file = openHandle(path, "r");
    if (!file) throw InvalidArgument(errorMessage("Failed to open FASTA file %s: %s\n", path.c_str(), strerror(errno)));
    source_ = std::move(file);
    file_ = source_.get();
    checkHead();
    const std::string indexPath = findIndex();
    auto index = std::make_shared<FaiIndex>();
    if (!loadIndex(indexPath, *index)) throw InvalidArgument(errorMessage("Invalid input file %s", indexPath.c_str()));
    index_ = std::move(index);
}

FAHandle::FAHandle(const FAHandle& source, int)
    : path_(source.path_), index_(source.index_), source_(source.source_), isClone_(true) {
    dupFile_ = source_->dup();
    if (!dupFile_)
        throw RuntimeError(errorMessage("Failed to open FASTA file %s: %s\n", path_.c_str(), strerror(errno)));
    file_ = dupFile_.get();
}

FAHandle::~FAHandle() = default;

std::unique_ptr<FAHandle> FAHandle::clone() const {
    return std::unique_ptr<FAHandle>(new FAHandle(*this, 0));
}

void FAHandle::checkHead() {
    char line[HEAD_LINE_BYTES + 1];
    int lineNumber = 0;
    for (;;) {
        int64_t n = file_->read_until(line, HEAD_LINE_BYTES, '\n');
        if (n == 0) return;  // no record at all: accepted
        if (n < 0)
            throw InvalidArgument(
                errorMessage("Failed to read FASTA file %s: %s\n", path_.c_str(), file_->error_text()));
        ++lineNumber;
        if (line[0] == '>') return;
        if (line[0] == '\n' || (n >= 2 && line[0] == '\r' && line[1] == '\n')) continue;
        if (line[0] == ';') {
            bool ended = line[n - 1] == '\n';
            for (int extra = 0; !ended && extra < COMMENT_EXTRA_READS; ++extra) {
                n = file_->read_until(line, HEAD_LINE_BYTES, '\n');
                if (n <= 0) break;
                ended = line[n - 1] == '\n';
            }
            if (ended) continue;
            fprintf(stderr, errorFormat("FASTA: Comment too long at line %d in %s\n"), lineNumber, path_.c_str());
        } else {
            fprintf(stderr, errorFormat("FASTA: Invalid header at line %d in %s\n"), lineNumber, path_.c_str());
        }
        throw InvalidArgument(errorFormat("Invalid input file"));
    }
}

std::string FAHandle::findIndex() const {
    const std::string appended = path_ + ".fai";
    if (pathExists(appended)) return appended;
    // Only a '.' of the file name starts an extension, never one of a folder.
    const size_t slash = path_.rfind('/');
    const size_t dot = path_.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        if (path_.compare(dot, std::string::npos, ".fai") == 0)
            throw InvalidArgument(errorMessage("FASTA input %s is an index file\n", path_.c_str()));
        const std::string replaced = path_.substr(0, dot) + ".fai";
        if (pathExists(replaced)) return replaced;
    }
    throw InvalidArgument(errorMessage("Failed to find FASTA index file for %s\n", path_.c_str()));
}

int64_t FAHandle::fetch(const char* contig, uint32_t start, uint32_t end, char* buffer) {
    const FaiEntry* entry = findEntry(contig);
    if (!entry) return -1;
    if (start >= end || start >= entry->length) return 0;
    end = std::min(end, entry->length);

    const uint64_t lineBases = entry->lineBases, lineWidth = entry->lineWidth;
    auto byteOffset = [&](uint64_t p) { return entry->offset + (p / lineBases) * lineWidth + p % lineBases; };
    const uint64_t from = byteOffset(start);
    // Up to the last base, so a file without a final line end reads fine.
    const uint64_t to = byteOffset(end - 1) + 1;

    if (file_->seek(0, SEEK_CUR) != static_cast<int64_t>(from) &&
        file_->seek(static_cast<int64_t>(from), SEEK_SET) < 0) {
        fprintf(stderr, errorFormat("Failed to seek to contig %s:%u in FASTA file %s: %s\n"), contig, start,
                path_.c_str(), file_->error_text());
        return -1;
    }

    char chunk[FETCH_CHUNK_BYTES];
    char* out = buffer;
    uint64_t column = start % lineBases;
    uint64_t remaining = to - from;
    while (remaining > 0) {
        const int64_t n = file_->read(chunk, static_cast<int64_t>(std::min<uint64_t>(remaining, FETCH_CHUNK_BYTES)));
        if (n < 0) {
            fprintf(stderr, errorFormat("Failed to read FASTA file %s: %s\n"), path_.c_str(), file_->error_text());
            return -1;
        }
        if (n == 0) {
            fprintf(stderr, errorFormat("Truncated contig %s in FASTA file %s\n"), contig, path_.c_str());
            return -1;
        }
        remaining -= static_cast<uint64_t>(n);
        bool mismatch = false;
        for (int64_t i = 0; i < n && !mismatch;) {
            if (column < lineBases) {
                // A run of bases up to the line end or the chunk end.
                const int64_t run = static_cast<int64_t>(std::min<uint64_t>(lineBases - column, n - i));
                mismatch = !copyUpperBases(chunk + i, out, run);
                if (mismatch) break;
                out += run;
                i += run;
                column += static_cast<uint64_t>(run);
            } else {
                // The line end: "\n", after any "\r" of a "\r\n" file.
                const char expected = column + 1 == lineWidth ? '\n' : '\r';
                if (chunk[i] != expected) mismatch = true;
                ++i;
                ++column;
            }
            if (column == lineWidth) column = 0;
        }
        if (mismatch) {
            fprintf(stderr, errorFormat("Contig %s in FASTA file %s does not match its index near position %u\n"),
                    contig, path_.c_str(), start + static_cast<uint32_t>(out - buffer));
            return -1;
        }
    }
    return static_cast<int64_t>(end - start);
}

std::string FAHandle::checkLayout(const char* contig) const {
    const FaiEntry* entry = findEntry(contig);
    // A remote reader must not be copied while another thread reads through
    // it, and every probe would cost a ranged request.
    if (!entry || entry->length == 0 || path_.find("://") != std::string::npos) return "";
    std::unique_ptr<IOHandle> reader = source_->dup();
    if (!reader) return errorMessage("Failed to open FASTA file %s: %s\n", path_.c_str(), strerror(errno));
    // Each probe reads one byte after a seek: a small buffer keeps that cheap.
    (void)reader->set_buffer_size(PROBE_BUFFER_BYTES);
    const uint64_t lineBases = entry->lineBases, lineWidth = entry->lineWidth, last = entry->length - 1;
    auto byteOffset = [&](uint64_t p) { return entry->offset + (p / lineBases) * lineWidth + p % lineBases; };
    const int64_t size = reader->size();
    if (size >= 0 && byteOffset(last) >= static_cast<uint64_t>(size))
        return errorMessage("Truncated contig %s in FASTA file %s\n", contig, path_.c_str());
    // The byte at `at`: 0 past the end of the file, -1 when it cannot be read.
    auto byteAt = [&](uint64_t at) -> int {
        unsigned char c;
        if (reader->seek(static_cast<int64_t>(at), SEEK_SET) < 0) return -1;
        int64_t n = reader->read(&c, 1);
        return n == 1 ? c : n == 0 ? 0 : -1;
    };
    auto isBase = [](int c) { return c > ' ' && c != '>'; };
    auto endsLine = [&](uint64_t at) {
        // "\n", or "\r\n" when the line end takes two bytes.
        for (uint64_t k = lineBases; k < lineWidth; ++k)
            if (byteAt(at + k - lineBases) != (k + 1 == lineWidth ? '\n' : '\r')) return false;
        return true;
    };
    const uint64_t lastLine = last / lineBases * lineBases;
    const int afterLast = byteAt(byteOffset(last) + 1);
    struct Probe {
        bool ok;
        uint64_t position;
    };
    const Probe probes[] = {
        {entry->offset == 0 || byteAt(entry->offset - 1) == '\n', 0},
        {isBase(byteAt(entry->offset)), 0},
        {last < lineBases || endsLine(entry->offset + lineBases), lineBases},
        {lastLine == 0 || (endsLine(byteOffset(lastLine - 1) + 1) && isBase(byteAt(byteOffset(lastLine)))), lastLine},
        {isBase(byteAt(byteOffset(last))), last},
        {afterLast == '\n' || afterLast == '\r' || afterLast == 0, last},
    };
    if (reader->errorCode)
        return errorMessage("Failed to read FASTA file %s: %s\n", path_.c_str(), reader->error_text());
    for (const Probe& probe : probes) {
        if (!probe.ok)
            return errorMessage("Contig %s in FASTA file %s does not match its index near position %u\n", contig,
                                path_.c_str(), static_cast<uint32_t>(probe.position));
    }
    return "";
}

void FAHandle::getContigs(std::vector<Contig>& list, std::map<std::string, int32_t>& indexByName) const {
    for (const std::string& name : index_->names) {
        if (!indexByName.try_emplace(name, static_cast<int32_t>(list.size())).second) continue;
        const FaiEntry& entry = index_->entries.at(name);
        Contig contig;
        contig.name = entry.name;
        contig.reserved = 0;
        contig.length = static_cast<int32_t>(entry.length);
        list.push_back(contig);
    }
}

const FaiEntry* FAHandle::findEntry(const char* name) const {
    if (!name) return nullptr;
    auto it = index_->entries.find(name);
    return it == index_->entries.end() ? nullptr : &it->second;
}
