/*
 * Keeps per-position counts in chunks of fixed position ranges, each column of a chunk at a byte
 * width of its own. extendTo appends empty chunks, store widens a column when a value outgrows it,
 * at and load decode whatever width they find, and advance and clear release chunks. Released
 * buffers wait in spare_ by width until a later widening takes them. The accessors do not check
 * positions, so extendTo must have covered a range before it is read or written.
 */
#include "algo/phaser/engine/ReadVariantTracker.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace PHASER {

namespace {

constexpr uint32_t CHUNK_POSITIONS = 4096;
constexpr uint8_t WIDTHS[3] = {1, 2, 4};

// The fewest bytes that hold every value of [v, v + n): 0 for zeros, 1 and
// 2 for small counts, else (large or negative values) 4.
uint8_t widthOf(const int32_t* v, size_t n) {
    // ORing the values keeps the highest bit set in any of them, so one pass finds the width: 3
    // and 200 give 203, one byte; 3 and 300 give 303, two bytes; a -1 sets the top bit and gives
    // four.
    uint32_t bits = 0;
    for (size_t i = 0; i < n; ++i) bits |= uint32_t(v[i]);
    return bits == 0 ? 0 : bits <= 0xff ? 1 : bits <= 0xffff ? 2 : 4;
}

template <class T>
void putAll(uint8_t* to, const int32_t* v, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const T t = T(v[i]);
        std::memcpy(to + i * sizeof(T), &t, sizeof(T));
    }
}

int widthIndex(uint8_t width) {
    return width == 1 ? 0 : width == 2 ? 1 : 2;
}

}  // namespace

struct ReadVariantTracker::Chunk {
    uint8_t width[COLUMN_COUNT] = {};               // bytes per entry
    std::unique_ptr<uint8_t[]> data[COLUMN_COUNT];  // CHUNK_POSITIONS entries of `width` bytes; null for width 0

    int32_t entry(int column, size_t i) const {
        switch (width[column]) {
            case 0:
                return 0;
            case 1:
                return data[column][i];
            case 2: {
                uint16_t v;
                std::memcpy(&v, data[column].get() + 2 * i, sizeof v);
                return v;
            }
            default: {
                int32_t v;
                std::memcpy(&v, data[column].get() + 4 * i, sizeof v);
                return v;
            }
        }
    }
    // The width must already be 1, 2 or 4 and wide enough for `v`: a column of width 0 has no
    // buffer and would fall into the four-byte case.
    void put(int column, size_t i, int32_t v) {
        switch (width[column]) {
            case 1:
                data[column][i] = uint8_t(v);
                break;
            case 2: {
                const uint16_t u = uint16_t(v);
                std::memcpy(data[column].get() + 2 * i, &u, sizeof u);
                break;
            }
            default:
                std::memcpy(data[column].get() + 4 * i, &v, sizeof v);
        }
    }
};

// Constructor and destructor stand here, below Chunk, because building and destroying chunks_
// needs the complete type, which the header only declares.
ReadVariantTracker::ReadVariantTracker() = default;

ReadVariantTracker::~ReadVariantTracker() = default;

std::unique_ptr<uint8_t[]> ReadVariantTracker::takeBuffer(int wi) {
    const size_t bytes = size_t(CHUNK_POSITIONS) * WIDTHS[wi];
    std::vector<std::unique_ptr<uint8_t[]>>& list = spare_[wi];
    if (list.empty()) return std::make_unique<uint8_t[]>(bytes);
    std::unique_ptr<uint8_t[]> buffer = std::move(list.back());
    list.pop_back();
    // A reused buffer still holds old counts. Zeroing makes it equal to a fresh one, which store
    // relies on when it fills only part of a chunk.
    std::memset(buffer.get(), 0, bytes);
    return buffer;
}

void ReadVariantTracker::dropChunk(Chunk& chunk) {
    for (int c = 0; c < COLUMN_COUNT; ++c) {
        if (chunk.data[c]) spare_[widthIndex(chunk.width[c])].push_back(std::move(chunk.data[c]));
        chunk.width[c] = 0;
    }
}

void ReadVariantTracker::extendTo(uint32_t to) {
    if (to <= end()) return;
    // The first chunk is the one that contains start_, not one that begins there: start 10000
    // gives chunk 2 (from 8192), and extending to 20000 adds chunks 2, 3 and 4, which reach 20480.
    if (chunks_.empty()) firstChunk_ = start_ / CHUNK_POSITIONS;
    while (uint64_t(firstChunk_ + chunks_.size()) * CHUNK_POSITIONS < to) chunks_.emplace_back();
    size_ = to - start_;
}

int32_t ReadVariantTracker::at(Column column, uint32_t pos) const {
    return chunks_[pos / CHUNK_POSITIONS - firstChunk_].entry(column, pos % CHUNK_POSITIONS);
}

void ReadVariantTracker::load(Column column, uint32_t pos, size_t n, int32_t* out) const {
    while (n > 0) {
        const Chunk& chunk = chunks_[pos / CHUNK_POSITIONS - firstChunk_];
        const size_t offset = pos % CHUNK_POSITIONS;
        const size_t m = std::min<size_t>(n, CHUNK_POSITIONS - offset);
        const uint8_t* from = chunk.data[column].get() + offset * chunk.width[column];
        switch (chunk.width[column]) {
            case 0:
                std::fill(out, out + m, 0);
                break;
            case 1:
                for (size_t i = 0; i < m; ++i) out[i] = from[i];
                break;
            case 2:
                for (size_t i = 0; i < m; ++i) {
                    uint16_t v;
                    std::memcpy(&v, from + 2 * i, sizeof v);
                    out[i] = v;
                }
                break;
            default:
                std::memcpy(out, from, m * sizeof(int32_t));
        }
        pos += uint32_t(m);
        out += m;
        n -= m;
    }
}

void ReadVariantTracker::store(Column column, uint32_t pos, const int32_t* values, size_t n) {
    while (n > 0) {
        Chunk& chunk = chunks_[pos / CHUNK_POSITIONS - firstChunk_];
        const size_t offset = pos % CHUNK_POSITIONS;
        const size_t m = std::min<size_t>(n, CHUNK_POSITIONS - offset);
        // Only the values that fall into this chunk decide, and a width never shrinks here: a
        // column that held 300 stays at two bytes when small counts overwrite it.
        const uint8_t need = widthOf(values, m);
        if (need > chunk.width[column]) {
            // Widened in place of the old buffer, the entries held converted.
            Chunk converted;
            converted.width[column] = need;
            converted.data[column] = takeBuffer(widthIndex(need));
            if (chunk.data[column])
                for (size_t i = 0; i < CHUNK_POSITIONS; ++i) converted.put(column, i, chunk.entry(column, i));
            // After the swaps `converted` owns the old width and buffer, so dropping it hands that
            // buffer to spare_.
            std::swap(chunk.width[column], converted.width[column]);
            std::swap(chunk.data[column], converted.data[column]);
            dropChunk(converted);
        }
        uint8_t* to = chunk.data[column].get() + offset * chunk.width[column];
        switch (chunk.width[column]) {
            // The width is still 0 only when all the values are zero, which a column without a
            // buffer already reads as.
            case 0:
                break;
            case 1:
                putAll<uint8_t>(to, values, m);
                break;
            case 2:
                putAll<uint16_t>(to, values, m);
                break;
            default:
                putAll<int32_t>(to, values, m);
        }
        pos += uint32_t(m);
        values += m;
        n -= m;
    }
}

void ReadVariantTracker::advance(uint32_t pos) {
    if (pos <= start_) return;
    if (pos > end()) {
        clear();
    } else {
        // No entries are shifted: start_ moves on within the first chunk kept, and only chunks
        // that end at or before pos go. With pos 9000, chunk 1 (up to 8192) goes and chunk 2
        // stays.
        size_ -= pos - start_;
        while (!chunks_.empty() && uint64_t(firstChunk_ + 1) * CHUNK_POSITIONS <= pos) {
            dropChunk(chunks_.front());
            chunks_.pop_front();
            ++firstChunk_;
        }
        while (!loci.empty() && loci.front().pos < int32_t(pos)) loci.pop_front();
        while (!spans.empty() && spans.front().end <= int32_t(pos)) spans.pop_front();
    }
    start_ = pos;
}

void ReadVariantTracker::spansOverlapping(int32_t a, int32_t b, std::deque<const ReadSpan*>& out) const {
    out.clear();
    for (const ReadSpan& span : spans) {
        // A span that ended early can sit behind a longer one that is still at the front, so it is
        // skipped. Starts ascend, so the next test can stop the search.
        if (span.end <= a) continue;
        if (span.start >= b) break;
        out.push_back(&span);
    }
}

void ReadVariantTracker::clear() {
    for (Chunk& chunk : chunks_) dropChunk(chunk);
    chunks_.clear();
    size_ = 0;
    loci.clear();
    spans.clear();
}

}  // namespace PHASER
