// The .idx genome index: a little-endian header (magic "TIDX", type,
// version 3, indexed path, size, timestamp, properties with the contig list)
// and one block per contig, either linear bins (type 1: the offset of the
// first record of every fixed-width bin) or an interval tree (type 2: groups
// of 600 records with their position span and byte range).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "readdata/index/GenomeIndex.h"

// A contig index of a .idx file.
class ChrIndex : public GenomeIndex::ContigIndex {
public:
    using GenomeIndex::ContigIndex::ContigIndex;
    // Widens sparse bins before a save (linear bins only).
    virtual void optimize(double factor) = 0;
    // Reads the contig block after its name; false on a short read or a
    // damaged block.
    [[nodiscard]] virtual bool read(IOHandle& in) = 0;
    // Writes the contig block with its name; false when a write fails.
    [[nodiscard]] virtual bool write(IOHandle& out) const = 0;
};

class LinearChrIndex : public ChrIndex {
public:
    LinearChrIndex(std::string name, uint32_t width) : ChrIndex(std::move(name)), binWidth(width) {}

    [[nodiscard]] bool query(uint32_t start, uint32_t end, ChunkList& chunks) const override;
    void finish() override;
    void add(uint32_t start, uint32_t end, int64_t offset) override;
    void addIndex(const ContigIndex& other, const OffsetMap& offsetMap) override;
    void trim(int64_t n, int64_t f) override;
    void optimize(double factor) override;
    [[nodiscard]] bool read(IOHandle& in) override;
    [[nodiscard]] bool write(IOHandle& out) const override;

    // Bin number (start / binWidth) of bins[0].
    int32_t firstBin = 0;
    uint32_t binWidth;
    // Largest end - start of the records.
    int32_t longest = 0;
    // Entry k: offset of the first record starting in bin firstBin + k (or of
    // the next record); after finish, one more entry: the contig's end.
    std::vector<int64_t> bins;
};

// One group of records of an interval-tree contig.
struct Interval {
    uint32_t start = 0;
    // Largest end of its records.
    uint32_t end = 0;
    // Largest end in its subtree (kept current after every change but add).
    uint32_t maxEnd = 0;
    int64_t startOffset = 0;
    int64_t endOffset = 0;
};

class IntervalTree;

class IntervalTreeChrIndex : public ChrIndex {
public:
    // Records per interval.
    static constexpr int RECORDS_PER_INTERVAL = 600;

    explicit IntervalTreeChrIndex(std::string name);
    ~IntervalTreeChrIndex() override;

    [[nodiscard]] bool query(uint32_t start, uint32_t end, ChunkList& chunks) const override;
    void begin(int64_t offset) override;
    // Stores the pending interval (also an empty one) and starts the next.
    void finish() override;
    void add(uint32_t start, uint32_t end, int64_t offset) override;
    void addIndex(const ContigIndex& other, const OffsetMap& offsetMap) override;
    void trim(int64_t n, int64_t f) override;
    void optimize(double) override {}
    [[nodiscard]] bool read(IOHandle& in) override;
    [[nodiscard]] bool write(IOHandle& out) const override;

    // The stored intervals in tree order.
    [[nodiscard]] std::vector<Interval> intervals() const;
    // The widest byte range of one interval (endOffset - startOffset).
    [[nodiscard]] int64_t largestIntervalSize() const;

    Interval pending;
    int32_t pendingRecords = 0;

private:
    void insert(const Interval& interval);
    std::unique_ptr<IntervalTree> tree;
};

class LinearIndex : public GenomeIndex {
public:
    static constexpr uint32_t ABSENT = 4294967295u;
    static constexpr int32_t LINEAR = 1;
    static constexpr int32_t INTERVAL_TREE = 2;

    // Type from VCF_INDEX_TYPE (read once per process), bin width and
    // optimize factor from the parameters.
    explicit LinearIndex(const Param& parameters);

    [[nodiscard]] std::unique_ptr<GenomeIndex> clone() const override;
    [[nodiscard]] std::unique_ptr<ContigIndex> newContigIndex(const std::string& name) const override;
    [[nodiscard]] bool load(const std::string& dataPath) override;
    [[nodiscard]] bool save(const std::string& dataPath, OutputFileGuard* data) override;

    char magic[4] = {'T', 'I', 'D', 'X'};
    int32_t type;
    int32_t version = 3;
    std::string indexedPath;
    uint64_t indexedSize = ABSENT;
    uint64_t indexedTimestamp = ABSENT;
    std::string md5;
    int32_t flags = 0;
    std::vector<std::pair<std::string, std::string>> properties;
    uint32_t binWidth;
    double tuning;
};

// Index type named by a VCF_INDEX_TYPE value: 2 for "2", else 1.
[[nodiscard]] int32_t linearIndexTypeFromText(const char* value);
// The process-wide type: VCF_INDEX_TYPE as read at the first call.
[[nodiscard]] int32_t defaultLinearIndexType();
