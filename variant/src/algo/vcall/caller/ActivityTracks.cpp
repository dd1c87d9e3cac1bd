/*
 * Two sliding tracks, each a vector whose index 0 stands for position first_. Both share
 * storeRange, which writes a range and grows the vector, and dropFront, which removes the front
 * and moves first_ with it, so that index and position stay in step. DepthWindow also keeps half a
 * window ahead of its start, which minWindowMean needs for the first positions.
 */
#include "algo/vcall/caller/ActivityTracks.h"

#include <algorithm>

namespace {

template <typename T>
void storeRange(std::vector<T>& track, uint32_t first, uint32_t from, uint32_t to, const T* values) {
    if (to <= first || to <= from) return;
    // With first = 100 and the range [90, 110), the first 10 values are skipped and the other 10
    // go to index 0.
    const uint32_t skip = from < first ? first - from : 0;
    const size_t at = size_t(from + skip - first);
    const size_t count = size_t(to - from - skip);
    // Only grows, so rewriting an earlier range keeps the values behind it; a gap is filled with
    // 0.
    if (track.size() < at + count) track.resize(at + count, T(0));
    std::copy(values + skip, values + skip + count, track.begin() + std::ptrdiff_t(at));
}

template <typename T>
void dropFront(std::vector<T>& track, uint32_t& first, uint32_t p) {
    if (p <= first) return;
    // A p past the stored end empties the track, and first still moves to p.
    const size_t drop = std::min(track.size(), size_t(p - first));
    track.erase(track.begin(), track.begin() + std::ptrdiff_t(drop));
    first = p;
}

}  // namespace

void DepthWindow::reset(uint32_t start, int32_t width, bool endAtLast) {
    width_ = std::max(width, 1);
    endAtLast_ = endAtLast;
    const uint32_t half = uint32_t(width_ / 2);
    // Subtracting only when start is larger avoids an unsigned wrap near position 0.
    first_ = start > half ? start - half : 0;
    values_.clear();
}

void DepthWindow::set(uint32_t from, uint32_t to, const int32_t* values) {
    storeRange(values_, first_, from, to, values);
}

void DepthWindow::dropBefore(uint32_t p) {
    const uint32_t half = uint32_t(width_ / 2);
    if (p > half) dropFront(values_, first_, p - half);
}

int32_t DepthWindow::minWindowMean(uint32_t from, uint32_t to) const {
    const int64_t w = width_, h = width_ / 2, n = int64_t(values_.size()), last = endAtLast_ ? 1 : 0;
    // Without endAtLast one value more than the width is needed, as no window may use the last
    // one.
    if (n + last <= w) return 0;
    // For width 10, first 0 and 30 stored depths the end is 25: position 24 has the window [19,
    // 29). With endAtLast position 25 and its window [20, 30) also count.
    const int64_t end = std::min<int64_t>(to, int64_t(first_) + n - w + h + last);
    const int64_t begin = std::max<int64_t>(from, int64_t(first_) + h);
    if (begin >= end) return 0;
    // Window of position i: stored indexes [i - h - first, i - h - first + w).
    int64_t at = begin - h - int64_t(first_);
    int64_t sum = 0;
    for (int64_t k = 0; k < w; ++k) sum += values_[size_t(at + k)];
    int64_t best = sum;
    for (int64_t i = begin + 1; i < end; ++i, ++at) {
        // Slides the window by one: the entering depth is added and the leaving one subtracted, so
        // the cost does not depend on the width.
        sum += values_[size_t(at + w)] - values_[size_t(at)];
        best = std::min(best, sum);
    }
    // Comparing sums suffices as all windows are equally wide; only the result is divided,
    // rounding up: 21 over 10 gives 3.
    return int32_t((best + w - 1) / w);
}

void ActivityWindow::reset(uint32_t start) {
    first_ = start;
    values_.clear();
}

void ActivityWindow::set(uint32_t from, uint32_t to, const double* values) {
    storeRange(values_, first_, from, to, values);
}

void ActivityWindow::dropBefore(uint32_t p) {
    dropFront(values_, first_, p);
}

std::vector<double> ActivityWindow::copyRange(uint32_t from, uint32_t to) const {
    // Starts as zeros, so positions before first_ or past the stored end need no handling; an
    // empty or reversed range gives an empty vector.
    std::vector<double> out(to > from ? to - from : 0, 0.0);
    for (uint32_t p = std::max(from, first_); p < to; ++p) {
        const size_t i = size_t(p - first_);
        if (i >= values_.size()) break;
        out[size_t(p - from)] = values_[i];
    }
    return out;
}
