/*
 * Keeps the largest per-sample totals of an edge in ascending order, so that the smallest kept one
 * can be read off as the pruning multiplicity. init starts the list, add counts into the current
 * sample, and flushSample closes that sample.
 */
#include "algo/assembler/graph/MultiSampleEdge.h"

#include <algorithm>

#include "base/Check.h"

namespace GRAPH {

SimpleEdge::~SimpleEdge() = default;

std::string SimpleEdge::toString() const {
    return std::to_string(multiplicity);
}

MultiSampleEdge::~MultiSampleEdge() = default;

void MultiSampleEdge::init(bool ref, int32_t mult, uint64_t capacity) {
    VARIANT_CHECK(capacity > 0, "singleSampleCapacity > 0");
    isRef = ref;
    multiplicity = mult;
    singleSampleCapacity = capacity;
    sampleTotals.reset(uint64_t(int64_t(mult)));
    sampleMultiplicity = mult;
}

void MultiSampleEdge::flushSample() {
    sampleTotals.insert(uint64_t(sampleMultiplicity));
    sampleMultiplicity = 0;
    // With capacity 1 and {1} kept, a sample total of 3 gives {1, 3}; the 1 is dropped and 3
    // remains.
    if (sampleTotals.size() == singleSampleCapacity + 1) sampleTotals.dropSmallest();
}

void MultiSampleEdge::Totals::reset(uint64_t first) {
    spill_.clear();
    inline_[0] = first;
    count_ = 1;
}

void MultiSampleEdge::Totals::insert(uint64_t value) {
    if (count_ < INLINE) {
        size_t k = count_;
        for (; k > 0 && inline_[k - 1] > value; --k) inline_[k] = inline_[k - 1];
        inline_[k] = value;
    } else {
        // The fifth total moves the four inline values to the heap. count_ tells which storage is
        // live, so it changes last.
        if (count_ == INLINE) spill_.assign(inline_, inline_ + INLINE);
        spill_.insert(std::upper_bound(spill_.begin(), spill_.end(), value), value);
    }
    ++count_;
}

void MultiSampleEdge::Totals::dropSmallest() {
    if (count_ <= INLINE) {
        std::copy(inline_ + 1, inline_ + count_, inline_);
    } else {
        spill_.erase(spill_.begin());
        // Back at four totals the values must return to the array, because data() reads it from
        // there on.
        if (count_ - 1 == INLINE) {
            std::copy(spill_.begin(), spill_.end(), inline_);
            spill_.clear();
        }
    }
    --count_;
}

std::string MultiSampleEdge::toString() const {
    return SimpleEdge::toString() + "/" + std::to_string(pruningMultiplicity());
}

}  // namespace GRAPH
