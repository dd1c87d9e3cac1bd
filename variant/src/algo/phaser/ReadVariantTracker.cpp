#include "algo/phaser/ReadVariantTracker.h"

namespace PHASER {

void ReadVariantTracker::extendTo(uint32_t to) {
    if (to <= end()) return;
    const size_t n = to - start_;
    for (std::deque<int32_t>& column : columns_) column.resize(n, 0);
}

void ReadVariantTracker::advance(uint32_t pos) {
    if (pos <= start_) return;
    if (pos > end()) {
        clear();
    } else {
        const size_t drop = pos - start_;
        for (std::deque<int32_t>& column : columns_) column.erase(column.begin(), column.begin() + long(drop));
        while (!loci.empty() && loci.front().pos < int32_t(pos)) loci.pop_front();
        while (!spans.empty() && spans.front().end <= int32_t(pos)) spans.pop_front();
    }
    start_ = pos;
}

void ReadVariantTracker::spansOverlapping(int32_t a, int32_t b, std::deque<const ReadSpan*>& out) const {
    out.clear();
    for (const ReadSpan& span : spans) {
        if (span.end <= a) continue;
        if (span.start >= b) break;
        out.push_back(&span);
    }
}

void ReadVariantTracker::clear() {
    for (std::deque<int32_t>& column : columns_) column.clear();
    loci.clear();
    spans.clear();
}

}  // namespace PHASER
