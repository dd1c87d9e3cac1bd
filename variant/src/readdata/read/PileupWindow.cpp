/*
 * Keeps a window's sites as a list plus running counts per offset, so that one subtraction tells
 * whether a span holds a site.
 */
#include "readdata/read/PileupWindow.h"

#include <algorithm>

void PileupWindow::reset(uint32_t from, uint32_t to) {
    from_ = from;
    to_ = std::max(from, to);
    sites_.clear();
    prefix_.clear();
}

void PileupWindow::addSite(int64_t position) {
    if (position < int64_t(from_) || position >= int64_t(to_)) return;
    sites_.push_back(uint32_t(position));
    ++prefix_[size_t(position - from_) + 1];
}

template <typename Int>
void PileupWindow::fillSites(const std::vector<Int>& positions) {
    sites_.clear();
    prefix_.assign(size_t(to_ - from_) + 1, 0);
    for (Int p : positions) addSite(int64_t(p));
    // For the window [10, 14) with sites 11 and 13, the marks 0 0 1 0 1 become 0 0 1 1 2.
    for (size_t k = 1; k < prefix_.size(); ++k) prefix_[k] += prefix_[k - 1];
}

void PileupWindow::setSites(const std::vector<uint32_t>& positions) {
    fillSites(positions);
}

void PileupWindow::setSites(const std::vector<int32_t>& positions) {
    fillSites(positions);
}

bool PileupWindow::touchesSite(const Read& read) const {
    const uint32_t s = std::max(read.start, from_), e = std::min(read.end, to_);
    // Testing s < e first keeps both indexes inside the table for a read outside the window.
    return s < e && !prefix_.empty() && prefix_[e - from_] != prefix_[s - from_];
}
