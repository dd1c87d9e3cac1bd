// The filters' probability lists of a learning chunk's records, kept from
// one pass for the passes after it. A filter whose prediction reads only
// the record, the reference and its options gives the same list in every
// pass; and the last learning pass leaves every filter as the output
// traversal reads it. Keeping those lists spares the passes after them the
// predictions.
//
// Compact: per list one byte of shape, and only the values that are neither
// 0 nor 1 (bit for bit) as doubles; per record its POS and line length, by
// which a later traversal finds it again. Lists are held in blocks of
// records, each sized as it is filled: no spare capacity, and no copy of
// the earlier blocks as more records come. Keys are held in deques.
//
// Threads: a chunk's records are appended by its one learning task; reads
// (const) from any thread once the pass that appended them has ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

// Records of `width` lists each, in the order they were appended.
class KeptLists {
public:
    KeptLists() = default;
    explicit KeptLists(size_t width) : width_(width) {}

    // Forgets every record; records then hold `width` lists.
    void reset(size_t width);
    // Appends one record's lists: `lists` holds `width` entries, null for an
    // empty list.
    void append(const std::vector<const std::vector<double>*>& lists);
    // List `n` (< width) of record `record` (< records()), exactly as
    // appended, into `out`.
    void list(size_t record, size_t n, std::vector<double>& out) const;

    size_t width() const { return width_; }
    size_t records() const { return records_; }

private:
    // Records [k * RECORDS_PER_BLOCK, (k + 1) * RECORDS_PER_BLOCK) of block k.
    static constexpr size_t RECORDS_PER_BLOCK = 4096;
    struct Block {
        std::vector<uint8_t> shapes;   // width_ per record
        std::vector<uint32_t> starts;  // per record, its first entry in values
        std::vector<double> values;
    };

    size_t width_ = 0;
    size_t records_ = 0;
    std::vector<Block> blocks_;
};

// One chunk's records: their keys, the lists of the filters that never
// change (from the first pass) and those of the others (from the last
// learning pass), each by record index.
struct KeptRecords {
    static constexpr size_t NONE = static_cast<size_t>(-1);

    std::deque<int32_t> pos;
    std::deque<uint32_t> lineLength;
    KeptLists fixed;
    KeptLists last;

    void addKey(int32_t recordPos, uint32_t recordLineLength) {
        pos.push_back(recordPos);
        lineLength.push_back(recordLineLength);
    }
    bool matches(size_t index, int32_t recordPos, uint32_t recordLineLength) const {
        return index < pos.size() && pos[index] == recordPos && lineLength[index] == recordLineLength;
    }
    // The first record at `recordPos`, or NONE.
    size_t firstAt(int32_t recordPos) const;
};
