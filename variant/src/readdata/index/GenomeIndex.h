// Genome indexes of coordinate-sorted text files (VCF, plain or BGZF): the
// shared base of the .idx kind (LinearIndex.h) and the .tbi kind (Tabix.h);
// OpenGenomeIndex.h picks the kind for a data file.
//
// One object serves a writer, which builds it record by record, joins the
// per-worker partial indexes into it and saves it beside the data file, and a
// reader, which loads it and asks per contig for the chunks of a region.
// Offsets are what the data file's channel reports: byte offsets of a plain
// file, virtual offsets (block offset << 16 | offset in block) of a BGZF file.
// Positions are 0-based, ranges half-open.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/io/IOHandle.h"
#include "readdata/reference/Contig.h"

// The half-open offset range [begin, end) of a data file.
struct Chunk {
    int64_t begin = 0;
    int64_t end = 0;
    bool operator==(const Chunk& other) const = default;
};
using ChunkList = std::vector<Chunk>;

// Sorts by (begin, end) and joins chunk n into the current one when
// (current.end >> shift) >= (n.begin >> shift). Shift 0 joins chunks that
// overlap or touch; 16 over virtual offsets also joins chunks whose ends meet
// in one compressed block.
void mergeChunks(ChunkList& chunks, int shift);

// Offset x of a joined source translated into this file: x + (value - key) of
// the greatest map key <= x (the first entry when x lies below every key), or
// x + plainShift when the map is empty.
[[nodiscard]] int64_t translateOffset(int64_t x, const OffsetMap& offsetMap, int64_t plainShift);

class OutputFileGuard;

class GenomeIndex {
public:
    struct Param {
        // File type name; only the .tbi writer reads it (its preset).
        std::string type;
        // Partial output of a sharded run: saved unoptimised.
        bool sharded = false;
        // A gVCF: wide .idx bins, .tbi bin compression on acquisition.
        bool gvcf = false;
        // .tbi only: per-contig bins dropped after the load, reloaded while in use.
        bool lazyLoad = false;
    };

    // The index of one contig.
    class ContigIndex {
    public:
        explicit ContigIndex(std::string contigName) : name(std::move(contigName)) {}
        virtual ~ContigIndex() = default;
        ContigIndex(const ContigIndex&) = delete;
        ContigIndex& operator=(const ContigIndex&) = delete;

        // Appends the chunks that may hold records overlapping [start, end),
        // sorted and without overlaps; false when nothing was appended. Loaded
        // indexes only; read-only, so several threads may query at once.
        [[nodiscard]] virtual bool query(uint32_t start, uint32_t end, ChunkList& chunks) const = 0;
        // The contig's first record will start at `offset`.
        virtual void begin(int64_t offset);
        // The contig is complete; called once, before the index is handed on.
        virtual void finish();
        // One record [start, end) whose text ends at `offset`. Records come in
        // order of start (a fault otherwise).
        virtual void add(uint32_t start, uint32_t end, int64_t offset) = 0;
        // Joins `other` (same kind and contig) whose records were copied into
        // this file right after this index's records; `offsetMap` is what
        // copy_range filled (empty for plain files). A different kind throws
        // std::bad_cast.
        virtual void addIndex(const ContigIndex& other, const OffsetMap& offsetMap) = 0;
        // The first n records were dropped; the contig now starts at offset f.
        virtual void trim(int64_t n, int64_t f) = 0;

        std::string name;
        int64_t firstOffset = 0;
        int64_t lastOffset = 0;
        // Start of the last record added.
        uint32_t pos = 0;
        // Records added (kind-specific after a load).
        int64_t count = 0;
    };

    explicit GenomeIndex(const Param& parameters) : param(parameters) {}
    virtual ~GenomeIndex() = default;
    GenomeIndex(const GenomeIndex&) = delete;
    GenomeIndex& operator=(const GenomeIndex&) = delete;

    // A new empty index of the same kind: same contig list and header
    // settings, no contig indexes, cleared parameters.
    [[nodiscard]] virtual std::unique_ptr<GenomeIndex> clone() const = 0;
    // A new empty contig index of this kind, owned by the caller until
    // addContigIndex.
    [[nodiscard]] virtual std::unique_ptr<ContigIndex> newContigIndex(const std::string& name) const = 0;
    // Reads the index file beside `dataPath`. False after a message on
    // standard error; contig indexes read before a failure stay.
    [[nodiscard]] virtual bool load(const std::string& dataPath) = 0;
    // Writes the index file beside `dataPath` under a temporary name
    // (OutputFileGuard.h). `data`: the guard of the data file while it is
    // still under its temporary name (its size and time are read there, and
    // the index is moved into place with it); null: the data file is in
    // place and the index is moved into place at once. False after a message
    // on standard error (a partly written index file is removed).
    [[nodiscard]] virtual bool save(const std::string& dataPath, OutputFileGuard* data) = 0;
    // The contig's index, owned by this index; null for an unknown contig or
    // a listed one without an index. Any thread; pair every non-null result
    // with releaseContigIndex.
    [[nodiscard]] virtual ContigIndex* getContigIndex(const std::string& name);
    // The caller is done with a contig index from getContigIndex.
    virtual void releaseContigIndex(ContigIndex* index);

    // Replaces the contig list; names are entered in contigMap (existing
    // entries keep their index).
    void setContigs(const std::vector<Contig>& list);
    // Takes ownership. An unlisted contig is appended with length 0; a contig
    // that already has an index is a fault. records grows by its count.
    void addContigIndex(std::unique_ptr<ContigIndex> index);

    Param param;
    // Contig list; every name points at its contigMap key.
    std::vector<Contig> contigs;
    // Null value: a listed contig without an index.
    std::map<std::string, std::unique_ptr<ContigIndex>> contigMap;
    // Sum of count over the contig indexes.
    int64_t records = 0;

protected:
    // Enters an index read from a file; false when the contig already has one
    // (a damaged file).
    [[nodiscard]] bool enterLoaded(std::unique_ptr<ContigIndex> index);
    // Lists a name without an index unless it is already in contigMap.
    void listContig(const std::string& name);
};

// `path` with URL userinfo ("user:secret@") and any query string removed;
// local paths are returned unchanged. Used for paths recorded in index files.
[[nodiscard]] std::string indexedPathOf(const std::string& path);
