// The reference genome: a FASTA file read through its existing .fai index.
//
// Bases are fetched by contig name and 0-based half-open range, straight from
// the file by the line geometry the index records, as upper-case text. Every
// thread that reads bases works on its own clone, which shares the index and
// has its own file channel.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "readdata/reference/Contig.h"

class IOHandle;

// One .fai line.
struct FaiEntry {
    // Position of the contig in .fai order, from 0.
    uint32_t orderIndex = 0;
    // The contig name, held by the index.
    const char* name = nullptr;
    // Bases of the contig.
    uint32_t length = 0;
    // Bases per full line.
    uint32_t lineBases = 0;
    // Bytes per full line, line end included.
    uint32_t lineWidth = 0;
    // File offset of the contig's first base.
    uint64_t offset = 0;
};

// The loaded .fai: names in file order and the entry of each name. Never
// changed after loading, so clones on other threads read it freely.
struct FaiIndex {
    std::vector<std::string> names;
    std::unordered_map<std::string, FaiEntry> entries;
};

class FAHandle {
public:
    // Opens the FASTA at `path`: checks its head, finds (path + ".fai", else
    // the path with its extension replaced by ".fai") and loads the index.
    // Throws InvalidArgument ("Error: ..." texts) on every failure; the
    // findings of the head check and the index load go to stderr first.
    explicit FAHandle(const std::string& path);
    ~FAHandle();
    FAHandle(const FAHandle&) = delete;
    FAHandle& operator=(const FAHandle&) = delete;

    // A new handle on the same file and index for another thread, owned by
    // the caller. Throws RuntimeError when no second reader can be made.
    [[nodiscard]] std::unique_ptr<FAHandle> clone() const;

    // Copies the bases of [start, end) of `contig`, clipped to the contig, into
    // `buffer` (at least end - start bytes; not terminated), lower-case letters
    // upper-cased. Returns the number of bases; 0 for an empty range or one
    // starting at or past the contig's end; -1 for an unknown contig (no
    // message) or after printing a read, seek, truncation or index-mismatch
    // message. Never throws; the handle stays usable after a failure.
    [[nodiscard]] int64_t fetch(const char* contig, uint32_t start, uint32_t end, char* buffer);

    // Checks that the file holds `contig` where and as its index says, from
    // a few bytes read through a reader of its own (any thread): a line ends
    // just before its first base, its first line and the line before its last
    // end at the indexed width, and the file reaches its last base, which a
    // line end or the end of the file follows. Returns "" when it does (or
    // the contig is not indexed, or the FASTA is remote and not checked),
    // else the fault naming this FASTA
    // ("Truncated contig %s in FASTA file %s\n", or "Contig %s in FASTA file
    // %s does not match its index near position %u\n", "Error: " in front).
    [[nodiscard]] std::string checkLayout(const char* contig) const;

    // Appends {name, 0, length} for every indexed contig, in .fai order, that
    // `indexByName` does not hold yet, entering each with its position in
    // `list`. The names stay valid while this handle (or a clone) lives.
    void getContigs(std::vector<Contig>& list, std::map<std::string, int32_t>& indexByName) const;
    // The index entry of a contig name, or null.
    [[nodiscard]] const FaiEntry* findEntry(const char* name) const;

    const std::string& path() const { return path_; }
    const FaiIndex& index() const { return *index_; }
    bool isClone() const { return isClone_; }

private:
    FAHandle(const FAHandle& source, int);

    void checkHead();
    std::string findIndex() const;

    std::string path_;
    std::shared_ptr<const FaiIndex> index_;
    // The channel of the handle that opened the file: a clone's channel is a
    // reader of it and keeps it alive.
    std::shared_ptr<IOHandle> source_;
    IOHandle* file_ = nullptr;
    std::unique_ptr<IOHandle> dupFile_;
    bool isClone_ = false;
};
