// The BAI index: loaded from a .bai (also x.bai beside x.bam), built from a
// BAM file, or filled by writers through BamIndexHelper and written; the
// region query; the builder with its part merging; comparison and printing.
//
// Environment switches: disable_bam_max_bin (no pseudo-bin 37450, read at
// start-up), bam_index_dump (bi_add lines), bam_index_print (print after a
// load), cram_index_print (offsets as block/offset), bam_index_cmp_print_all
// (compareBamIndexes reports every difference).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "readdata/bam/BAMHandle.h"

class OutputFileGuard;
struct BamRawHeader;
class BAMImpl;

// Bin -> chunks, per contig; the pseudo-bin holds (first offset, end offset)
// and (mapped, unmapped).
using BamBinMap = std::map<int32_t, BamChunkList>;
constexpr int32_t BAI_PSEUDO_BIN = 37450;
constexpr uint64_t BAI_UNSET = UINT64_MAX;
// Positions the BAI can describe: [0, 2^29).
constexpr int64_t BAI_MAX_POS = int64_t(1) << 29;

class BamIndex : public BamIndexBase {
public:
    // Loads the index of data file `path` (mode text "0": a missing index
    // throws InvalidArgument; "1": builds and writes a missing one; "2":
    // always builds and writes path + ".bai"), then prints it under
    // bam_index_print. Throws on damaged or unreadable files. x.bai stands in
    // for x.bam.bai only when x.bam.bai does not exist.
    BamIndex(const std::string& path, const char* modeText);
    // An empty index for writing to `indexPath`, for `contigCount` contigs.
    BamIndex(const std::string& indexPath, int32_t contigCount);
    ~BamIndex() override;

    void save() override;
    int queryChunks(int32_t tid, int32_t beg, int32_t end, BamChunkList& out) const override;

    void load(const std::string& dataPath);
    // Reads the whole BAM file at dataPath and indexes it (calling thread).
    void build(const std::string& dataPath);
    // Writes the .bai under a temporary name (OutputFileGuard.h), moved into
    // place with the data file of writeBeside, else at once; throws
    // InvalidArgument / RuntimeError on failure. A file left unfinished (a
    // failure, a failure exit) is removed.
    void write(const std::string& fileName) const;
    // The index of the output guarded by `data` (null: none): save's file is
    // moved into place together with it, and a stale one is removed even
    // when none is written.
    void writeBeside(OutputFileGuard* data);
    // The dump of bam_index_print (nothing when it is not set).
    void print(FILE* out) const;
    // Unplaced records plus the mapped and unmapped counts of every contig.
    uint64_t countReads() const;
    void release();

    int32_t contigCount = 0;
    uint64_t no_coor = 0;
    std::vector<BamBinMap> imap;
    std::vector<std::vector<uint64_t>> lmap;
    // The .bai a load read and its modification time (-1 unknown); empty and
    // -1 for a built index.
    std::string fileName;
    int64_t fileTime = -1;

private:
    OutputFileGuard* dataGuard = nullptr;
};

// Compares the loaded index of `bam` (opened for reading) with its data:
// warns "Warning: outdated index file %s\n" when the index is older than the
// file, and throws RuntimeError "Index %s does not match %s\n" when it lists
// another number of contigs than the header or points past the end of a
// complete file. Reads the header when it is not held yet. Nothing happens
// without a loaded BamIndex.
void checkIndexAgainstData(BAMImpl& bam);

// Where the unplaced records begin: (offset, exact). Not exact means the
// largest chunk end of the last contig with data (scan on from there);
// (2^64 - 1, exact) when no contig has data. ignoreMeta: ignore the
// pseudo-bin and give the largest last-chunk begin instead (CRAM).
std::pair<uint64_t, bool> unplacedStart(const BamIndex& index, bool ignoreMeta);
// False (with one stderr line per contig) when a target is 2^29 bases or
// longer; true for null.
bool contigLengthsFitBai(const BamRawHeader* header);
// True when A and B are equal up to one constant offset shift; differences
// are printed to `out` ("<" for A, ">" for B).
bool compareBamIndexes(const BamIndex& a, const BamIndex& b, FILE* out);

class BamIndexHelper : public BamIndexBaseHelper {
public:
    // Over an index (stand-alone form): the first record starts at
    // `firstOffset`; unplaced records count on from `noCoorStart`, and the
    // count is stored through `noCoorSink` (may be null) on destruction.
    BamIndexHelper(BamIndex& index, uint64_t firstOffset, uint64_t noCoorStart = 0, uint64_t* noCoorSink = nullptr);
    // One contig, owning its maps: records of contig `tid` (and unplaced
    // ones) from position `pos` on, offsets counted from 0.
    BamIndexHelper(int32_t tid, int32_t pos);
    ~BamIndexHelper() override;
    BamIndexHelper(const BamIndexHelper&) = delete;
    BamIndexHelper& operator=(const BamIndexHelper&) = delete;

    void merge_one(BamIndexBaseHelper& other, int32_t tid, uint64_t shift, int minusOneIsEmpty) override;
    void merge(BamIndexBaseHelper& other, uint64_t shift) override;
    void close() override {}
    void finish(uint64_t end, bool partial) override;
    [[nodiscard]] int bi_add(int32_t tid, int32_t pos, int32_t end, uint16_t flag, uint64_t off,
                             const char* name) override;

    int32_t baseTid = 0;
    int32_t contigCount = 0;
    int32_t lastBin = -1;
    int32_t saveBin = -1;
    int32_t firstBin = -1;
    int32_t lastPos = -1;
    int32_t lastTid = -1;
    int32_t saveTid = -1;
    uint64_t saveOffset = 0;
    uint64_t lastOffset = 0;
    uint64_t mappedCount = 0;
    uint64_t unmappedCount = 0;
    uint64_t metaBegin = 0;
    uint64_t metaEnd = 0;
    uint64_t noCoorCount = 0;
    uint64_t firstNoCoorOffset = BAI_UNSET;
    int32_t basePos = 0;
    uint64_t* noCoorSink = nullptr;
    std::vector<BamBinMap>* imap = nullptr;
    std::vector<std::vector<uint64_t>>* lmap = nullptr;
    int ownsMaps = 0;

private:
    // A one-contig owning copy of contig i of `other`.
    BamIndexHelper(const BamIndexHelper& other, int32_t i);
    std::vector<BamBinMap> ownImap;
    std::vector<std::vector<uint64_t>> ownLmap;
};
