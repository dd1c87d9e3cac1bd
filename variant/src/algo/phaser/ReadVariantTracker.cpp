/*
 * Keeps per-position counts for a sliding stretch of a contig, as equal columns in one block,
 * beside lists of loci and read spans. extendTo lengthens the stretch on the right with zeroed
 * entries; advance drops positions on the left by raising offset_, and compact or grow later
 * reclaims their room.
 */
#include "algo/phaser/ReadVariantTracker.h"

#include <algorithm>
#include <cstring>

namespace PHASER {

void ReadVariantTracker::extendTo(uint32_t to) {
    if (to <= end()) return;
    const size_t held = to - start_;
    // With room_ 100, offset_ 30 and size_ 90, holding 90 positions would need 120 entries;
    // compacting moves the 60 kept ones to the front, so no new block is needed.
    if (offset_ + held > room_ && offset_ != 0) compact();
    if (held > room_) grow(std::max(held, 2 * room_));
    for (int c = 0; c < COLUMN_COUNT; ++c)
        std::memset(columnData(Column(c)) + size_, 0, (offset_ + held - size_) * sizeof(int32_t));
    size_ = offset_ + held;
}

void ReadVariantTracker::reserve(size_t n) {
    if (n > room_) grow(n);
}

void ReadVariantTracker::grow(size_t n) {
    LargeBlock<int32_t> block(static_cast<int32_t*>(allocateLargeBlock(n * COLUMN_COUNT * sizeof(int32_t))));
    for (int c = 0; c < COLUMN_COUNT; ++c)
        if (size_ > offset_)
            std::memcpy(block.get() + size_t(c) * n, columnData(Column(c)) + offset_,
                        (size_ - offset_) * sizeof(int32_t));
    size_ -= offset_;
    offset_ = 0;
    room_ = n;
    block_ = std::move(block);
}

void ReadVariantTracker::compact() {
    for (int c = 0; c < COLUMN_COUNT; ++c) {
        int32_t* column = columnData(Column(c));
        std::memmove(column, column + offset_, (size_ - offset_) * sizeof(int32_t));
    }
    size_ -= offset_;
    offset_ = 0;
}

void ReadVariantTracker::advance(uint32_t pos) {
    if (pos <= start_) return;
    if (pos > end()) {
        clear();
    } else {
        offset_ += pos - start_;
        // Waiting until half the used entries are dropped keeps the total copying proportional to
        // the distance advanced.
        if (offset_ * 2 >= size_) compact();
        while (!loci.empty() && loci.front().pos < int32_t(pos)) loci.pop_front();
        while (!spans.empty() && spans.front().end <= int32_t(pos)) spans.pop_front();
    }
    start_ = pos;
}

void ReadVariantTracker::spansOverlapping(int32_t a, int32_t b, std::deque<const ReadSpan*>& out) const {
    out.clear();
    for (const ReadSpan& span : spans) {
        // advance pops from the front only, so an ended span can remain behind a longer one.
        if (span.end <= a) continue;
        if (span.start >= b) break;
        out.push_back(&span);
    }
}

void ReadVariantTracker::clear() {
    offset_ = 0;
    size_ = 0;
    loci.clear();
    spans.clear();
}

}  // namespace PHASER
