// The indexes of CRAM files: `CramIndex`, the index of an input read from
// its .crai (or a .bai made for the CRAM file) answering region queries in
// CRAM virtual offsets (container offset << 16 | slice number);
// `CramIndexHelper`, the builder of an output's .crai and/or .bai from one
// entry per slice; and `convertCraiToBai`.
//
// Environment: cram_index_crai_first (default 1: prefer an existing .crai),
// cram_bai_query_merge (default 0: keep all chunks of a .bai query),
// CRAM_INDEX_OUTPUT_FORMAT (BOTH, CRAI, BAI or NONE in any case; default BOTH).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "readdata/bam/BAMHandle.h"

class BamIndex;
class BamIndexHelper;
class FAHandle;
class OutputFileGuard;
struct CramIndexEntry;

// One slice as the writers produce it (start 0-based; several entries share
// one slice when it holds several contigs).
struct CraiEntry {
    int32_t refId = 0;
    int32_t start = 0;
    int32_t span = 0;
    int64_t containerOffset = 0;
    int32_t sliceOffset = 0;
    int32_t sliceSize = 0;
};

// Numbers slices in file order: 0 for the first entry of a container, +1 for
// each later entry of it with another slice offset.
struct CraiSliceCounter {
    int64_t lastContainer = -1;
    int32_t lastSliceOffset = -1;
    int32_t sliceNumber = 0;
    // The entry's CRAM virtual offset.
    uint64_t next(int64_t containerOffset, int32_t sliceOffset);
};

class CramIndex : public BamIndexBase {
public:
    // Loads the index of the CRAM file at `path` (mode text "2" or more:
    // rebuilds path.crai and path.bai first, reading with `reference`).
    // A .crai naming a contig at or past `contigCount` (when not negative)
    // is damaged. Throws InvalidArgument when no index is found or it cannot
    // be loaded, RuntimeError when a rebuild fails.
    CramIndex(const std::string& path, FAHandle* reference, const char* modeText, int32_t contigCount = -1);
    ~CramIndex() override;

    // Releases a loaded .bai (nothing is written for a loaded index).
    void save() override;
    // Chunks of virtual offsets for [beg, end) of contig tid (tid < 0: the
    // unplaced reads, one chunk without end). Returns the chunk count (with a
    // .bai: the BAI query's result). Read-only, any thread.
    int queryChunks(int32_t tid, int32_t beg, int32_t end, BamChunkList& out) const override;

    // Whether the index lists records on contig tid (0-based).
    [[nodiscard]] bool hasRecordsOn(int32_t tid) const;

    // The file layer's entry table (one list per contig + 1), for the handle.
    CramIndexEntry* entries() const { return craiEntries; }
    int32_t entryCount() const { return craiCount; }

private:
    int32_t craiCount = 0;
    CramIndexEntry* craiEntries = nullptr;
    std::unique_ptr<BamIndex> bai;
};

class CramIndexHelper : public BamIndexBaseHelper {
public:
    // The index files of CRAM output `dataPath` (cramIndexPaths), moved into
    // place with the data file of `data` (null: each on its own). Throws
    // InvalidArgument for a bad name or variable value, RuntimeError when the
    // .crai cannot be opened.
    CramIndexHelper(const std::string& dataPath, int32_t contigCount, const std::string* indexFileName,
                    OutputFileGuard* data);
    ~CramIndexHelper() override;

    // Queues one entry (entries in file order); writes every 1024. Throws on
    // write failures.
    void add(const CraiEntry& entry);
    // Throw RuntimeError: CRAM writers merge index entries themselves.
    void merge_one(BamIndexBaseHelper& other, int32_t tid, uint64_t shift, int minusOneIsEmpty) override;
    void merge(BamIndexBaseHelper& other, uint64_t shift) override;
    // Writes what is pending, closes the .crai, finishes and writes the .bai.
    void close() override;
    void finish(uint64_t, bool) override {}
    [[nodiscard]] int bi_add(int32_t, int32_t, int32_t, uint16_t, uint64_t, const char*) override { return -1; }

    const std::string& craiFileName() const { return craiPath; }
    const std::string& baiFileName() const { return baiPath; }

private:
    void writePending();

    std::deque<CraiEntry> pending;
    std::string dataPath;
    std::string craiPath;
    std::string baiPath;
    int32_t contigCount = 0;
    void* craiFile = nullptr;  // gzFile
    // Removes the .crai unless close finished both index files.
    std::unique_ptr<OutputFileGuard> craiGuard;
    std::unique_ptr<BamIndex> bai;
    std::unique_ptr<BamIndexHelper> baiBuilder;
    uint64_t lastVoffset = 0;
    CraiSliceCounter slices;
};

// The index files of CRAM output `dataPath` ("" for none): by
// `indexFileName` when given (a ".bai" or ".crai" name, "" for none), else
// by CRAM_INDEX_OUTPUT_FORMAT. Throws InvalidArgument for a bad name or
// variable value.
void cramIndexPaths(const std::string& dataPath, const std::string* indexFileName, std::string& craiPath,
                    std::string& baiPath);

// Writes a .bai of CRAM virtual offsets from a .crai. Throws RuntimeError
// when the .crai cannot be read; an entry beyond the BAI's range leaves no
// .bai (message on standard error).
void convertCraiToBai(const std::string& craiPath, const std::string& baiPath, int32_t contigCount);
