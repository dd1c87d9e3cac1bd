// In-memory form of a VCF header: meta lines, sample names and structured
// lines (##kind=<ID=...,...>) grouped by kind. Read from and written to plain
// header text through an IOHandle; definitions are stored as raw text and
// interpreted only by the few accessors below. A plain value type (deep
// copies, no locks): one thread at a time.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "readdata/reference/Contig.h"

class IOHandle;

class VCFHeader {
public:
    struct Line {
        std::string id;                  // value of the ID= item; empty when none
        std::vector<std::string> attrs;  // every other item as "key=value", quotes kept
    };
    // Kind -> lines, kinds in byte order (ALT < FILTER < FORMAT < INFO < contig).
    using LineMap = std::map<std::string, std::vector<Line>>;
    // Assembly name -> its contigs; names point into this header's lines.
    using ContigGroups = std::map<std::string, std::vector<Contig>>;

    // Clears the header and reads header lines from the handle's position,
    // leaving it at the first byte of the first line not starting with '#'
    // (or at the end). True when the handle has no error and both a
    // fileformat line and a #CHROM line with a FORMAT column were seen;
    // whatever was read stays either way. Lines of any length are kept whole.
    // The handle must tell and seek (local and BGZF files do; a plain gzip
    // stream cannot, so the header reads but the result is false).
    [[nodiscard]] bool read(IOHandle& handle);
    // Writes the header text as VCFv4.2 (sorts the INFO and FORMAT lines by
    // ID in place first). True when the handle has no error afterwards.
    [[nodiscard]] bool write(IOHandle& handle);
    // The text write() sends (same in-place sort).
    std::string text();

    // Appends the other header's samples (their new indexes go to
    // `sampleIndex`), its new meta lines and its lines with new IDs. False,
    // stopping at once, on a contig line this header lacks.
    [[nodiscard]] bool merge(const VCFHeader& other, std::vector<int>& sampleIndex);
    // Renames repeated sample names to "name:count" so that every name is
    // unique; true when some name occurred more than once.
    bool uniquifySamples();

    void addSample(const std::string& name) { samples_.push_back(name); }
    // Replaces the sample list (the column line's names after FORMAT).
    void setSamples(std::vector<std::string> names) { samples_ = std::move(names); }
    // Appends the meta line "key=value" (kept whole); an existing line with
    // the same key stays.
    void addMeta(const char* key, const char* value);
    // Sets the line `id` of `kind` from the key/value string pairs that follow,
    // ended by a null pointer: the first line with that ID keeps its place and
    // gets the new attributes, else a new line is appended. An odd last key is
    // ignored.
    void addLine(const char* kind, const char* id, ...) __attribute__((sentinel));
    // Description is passed with its double quotes.
    void addInfo(const char* id, const char* number, const char* type, const char* description);
    void addFormat(const char* id, const char* number, const char* type, const char* description);
    // The built-in FORMAT line for AD, DP, GQ, GT or PL; other ids add nothing.
    void addStandardFormat(const char* id);

    // Removes every meta line that starts with key followed by "=".
    void removeMeta(const char* key);
    // Removes the lines of `kind` with that ID (all lines when id is null);
    // drops the kind once it has no line. An absent kind is no error.
    void remove(const char* kind, const char* id);
    void removeInfo(const char* id) { remove("INFO", id); }
    void removeFormat(const char* id) { remove("FORMAT", id); }

    // Meta-line iterator from `cursor` (start at 0). Null key: the whole line
    // at cursor, cursor + 1. With a key: the text after "key=" of the next such
    // line, cursor just past it. Null when none remains.
    const char* getMeta(const char* key, size_t& cursor) const;
    // Line iterator over `kind` from `cursor`: every line (null id) or the
    // next line with that ID; null when none remains or the kind is absent.
    const Line* find(const char* kind, const char* id, size_t& cursor) const;
    // Number=, Type= and Description= of the first INFO (FORMAT) line with
    // that ID, each null when absent; false (all null) without such a line.
    bool getInfoDef(const char* id, const char** number, const char** type, const char** description) const;
    bool getFormatDef(const char* id, const char** number, const char** type, const char** description) const;

    // Contig lines grouped by assembly (a line without assembly= joins the
    // group of the line before it); length -1 when a line gives none.
    ContigGroups getContigs() const;
    // Makes the contig lines exactly the given contigs, each with
    // "length=%d" and, when assembly is not null, "assembly=%s".
    void addContigs(const std::vector<Contig>& contigs, const char* assembly);

    const std::vector<std::string>& metaLines() const { return meta_; }
    const std::vector<std::string>& samples() const { return samples_; }
    const LineMap& lines() const { return lines_; }

private:
    bool getDef(const char* kind, const char* id, const char** number, const char** type,
                const char** description) const;
    void parseLine(std::string& line, bool& sawFileformat);

    std::vector<std::string> meta_;
    std::vector<std::string> samples_;
    LineMap lines_;
};

// The contig group describing a file whose index lists `names`: null without
// groups, the only group, else the group with most names in `names` (first in
// map order on ties, the first group when none matches).
const std::vector<Contig>* selectHeaderContigs(const std::vector<std::string>& names,
                                               const VCFHeader::ContigGroups& groups);
