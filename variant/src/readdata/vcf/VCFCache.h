// Block-cached reader of an indexed VCF file (plain or BGZF) by region, for a
// worker that walks a contig in increasing positions. Parsed lines
// (VCFCache::Event) point into fixed-size text blocks recycled through a
// per-thread pool; the genome index (.idx or .tbi) finds a region, and close
// windows read on without seeking. One primary reader per file, one copy per
// worker thread (copies share the index and add their statistics to it).
//
// Settings read once per process from the environment: MAX_VCF_RECORD_SIZE
// (16M), VCFCACHE_BLOCKSIZE (16K, at least 4K), VCFCACHE_MINSKIP (2000),
// VCFCACHE_DUMPSTAT (print statistics at destruction). Faults throw
// RuntimeError ("Error: ..." texts).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/index/GenomeIndex.h"
#include "readdata/reference/Contig.h"
#include "readdata/vcf/VcfLineParser.h"

class FAHandle;
class IOHandle;
class VCFHeader;

class VCFCache {
public:
    using Event = VcfEvent;

    // 24-byte header of a text block; whole lines (NUL-ended) follow it.
    struct Block {
        Block* next;
        uint32_t used;
        uint32_t capacity;
        uint32_t minPos;
        int32_t maxEnd;
        char* text() { return reinterpret_cast<char*>(this + 1); }
    };

    struct Stats {
        uint64_t fills = 0, seeks = 0, records = 0, skipped = 0, dropped = 0, fetched = 0, cbs = 0, cbn = 0;
    };

    // Opens and checks the file and loads its index; throws RuntimeError.
    VCFCache(const std::string& path, const GenomeIndex::Param& param);
    // A reader for another worker (shared index, own handle, empty window);
    // destroy it before `source`.
    VCFCache(const VCFCache& source);
    VCFCache& operator=(const VCFCache&) = delete;
    ~VCFCache();

    // Makes `name` the current contig (null or unindexed: no records).
    void setContig(const char* name);
    // The window then holds every record of the contig overlapping
    // [start, end). Throws RuntimeError on read faults and damaged files.
    void advance(uint32_t start, uint32_t end);
    // Appends the events overlapping [start, end), in file order; valid until
    // the next advance, setContig or destruction.
    void query(uint32_t start, uint32_t end, std::vector<Event*>& list);
    // Block size for long lines (only while no block is held).
    void setCacheBlockSize(uint32_t n);
    // Reads the file's header; the read position is kept.
    void getHeader(VCFHeader& header);
    // The first data line parsed into `buffer` (event first, text after it);
    // null when the file has none. Throws on read faults.
    Event* peekFirstRecord(VCFHeader& header, std::vector<char>& buffer);
    // The index's contigs, lengths filled from the header when the index has
    // none (primary reader, before copies exist).
    const std::vector<Contig>& getContigs();
    // Checks the header's contig lines against the reference; findings on
    // standard error; false on a missing (strict) or differently sized contig.
    bool checkHeaderContigs(const VCFHeader& header, const std::vector<Contig>& reference,
                            const std::map<std::string, int32_t>& nameMap, bool strict);
    bool checkContigs(const std::vector<Contig>& reference, const std::map<std::string, int32_t>& nameMap, bool strict);

    const Stats& stats() const { return stats_; }
    const std::string& path() const { return path_; }

private:
    void fill(uint32_t from, uint32_t to, uint32_t prev);
    // fill's steps. startFill positions the handle (false: nothing to read);
    // nextChunk moves to the next chunk past the offset (false: none left);
    // readLine reads the next line into `block` at its end, moving to a
    // fresh block when it does not fit, and returns its length with the
    // newline made the end (0 at the end of the data); takeLine keeps the
    // line's record in the window (false: the fill ends, at a record past
    // `to`); fillBlock reads lines until the block is full or the fill ends.
    struct FillCursor;
    bool startFill(uint32_t from, uint32_t to, uint32_t prev, FillCursor& c);
    bool nextChunk(FillCursor& c);
    int64_t readLine(Block*& block, bool& inQueue, uint32_t room);
    bool takeLine(FillCursor& c, Block* block, int64_t pending, int64_t lineAt, uint32_t to);
    void fillBlock(FillCursor& c, uint32_t to, Block*& block, bool& inQueue);
    void resetWindow();
    Block* acquireBlock();
    void releaseBlock(Block* block);
    void appendBlock(Block* block);
    void noteBlocksHeld();
    [[noreturn]] void fail(const char* text);

    std::string path_;
    GenomeIndex* index = nullptr;
    std::unique_ptr<GenomeIndex> ownedIndex;
    std::unique_ptr<IOHandle> handle;
    bool sharedIndex = false;
    GenomeIndex::ContigIndex* contig = nullptr;
    uint32_t windowStart = 0;
    uint32_t filledTo = 0;
    std::deque<Event> events;
    // The first `skipped` events end at or before `skipStart`, an earlier
    // query's start: a query starting no earlier passes over them.
    size_t skipped = 0;
    uint32_t skipStart = 0;
    bool positioned = false;
    Stats stats_;
    Stats* parentStats = nullptr;
    Block* head = nullptr;
    Block* tail = nullptr;
    int32_t blocksHeld = 0;
    uint32_t privateBlockSize = 0;
};

// With a reference, opens `path` as a VCFCache (its faults throw) and checks
// its contigs against the reference's; true without a reference.
bool checkVcfContigs(FAHandle* reference, const std::string& path, bool strict);
