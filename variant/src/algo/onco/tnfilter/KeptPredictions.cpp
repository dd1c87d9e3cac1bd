/*
 * Packs lists of doubles behind one-byte shape codes and gives them back bit for bit. Appending
 * writes a record's shapes and values into the newest block and notes where its values start;
 * reading jumps to that start and walks the shapes ahead of the wanted slot. Keys and lists share
 * the record index, so they must be appended in step.
 */
#include "algo/onco/tnfilter/KeptPredictions.h"

#include <algorithm>
#include <cstring>

#include "base/Check.h"

namespace {

// Shapes of a list: empty, {0}, {1}, or SHORT_BASE + n values kept (n up to
// the byte's room); longer lists are LONG, their length kept as the first
// value.
constexpr uint8_t EMPTY = 0;
constexpr uint8_t ZERO = 1;
constexpr uint8_t ONE = 2;
// Equal to ONE without a clash: a short list holds at least one value, so its shape starts at 3.
constexpr uint8_t SHORT_BASE = 2;
constexpr uint8_t LONG = 255;
// 255 - 1 - 2 = 252 values, whose shape 254 stays just below LONG.
constexpr size_t LONGEST_SHORT = LONG - 1 - SHORT_BASE;

// Bits, not ==, keep -0.0 apart from 0.0, so that it is stored as a value and keeps its sign.
bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

void KeptLists::reset(size_t width) {
    width_ = width;
    records_ = 0;
    blocks_.clear();
}

void KeptLists::append(const std::vector<const std::vector<double>*>& lists) {
    VARIANT_CHECK(lists.size() == width_, "a kept record holds one list per slot");
    if (records_ % RECORDS_PER_BLOCK == 0) {
        // The full block gives back its spare room.
        if (!blocks_.empty()) blocks_.back().values.shrink_to_fit();
        blocks_.emplace_back();
        blocks_.back().shapes.reserve(RECORDS_PER_BLOCK * width_);
        blocks_.back().starts.reserve(RECORDS_PER_BLOCK);
    }
    Block& block = blocks_.back();
    std::vector<double>& values = block.values;
    VARIANT_CHECK(values.size() < UINT32_MAX - 1, "kept values fit their 32-bit offsets");
    block.starts.push_back(static_cast<uint32_t>(values.size()));
    for (const std::vector<double>* list : lists) {
        if (!list || list->empty()) {
            block.shapes.push_back(EMPTY);
        } else if (list->size() == 1 && sameBits((*list)[0], 0.0)) {
            block.shapes.push_back(ZERO);
        } else if (list->size() == 1 && sameBits((*list)[0], 1.0)) {
            block.shapes.push_back(ONE);
        } else if (list->size() <= LONGEST_SHORT) {
            block.shapes.push_back(static_cast<uint8_t>(SHORT_BASE + list->size()));
            values.insert(values.end(), list->begin(), list->end());
        } else {
            block.shapes.push_back(LONG);
            values.push_back(static_cast<double>(list->size()));
            values.insert(values.end(), list->begin(), list->end());
        }
    }
    ++records_;
}

void KeptLists::list(size_t record, size_t n, std::vector<double>& out) const {
    VARIANT_CHECK(record < records_ && n < width_, "a kept list is read within its records and slots");
    const Block& block = blocks_[record / RECORDS_PER_BLOCK];
    const size_t inBlock = record % RECORDS_PER_BLOCK;
    const uint8_t* shapes = block.shapes.data() + inBlock * width_;
    const double* values = block.values.data();
    size_t at = block.starts[inBlock];
    // Ends at slot n, which the check above holds below width_. Earlier slots just move `at`:
    // shapes 1, 5, 2 ahead of the wanted one skip 0 + 3 + 0 values.
    for (size_t i = 0;; ++i) {
        const uint8_t shape = shapes[i];
        size_t count = 0;
        size_t skip = 0;
        if (shape == LONG) {
            count = static_cast<size_t>(values[at]);
            skip = 1;
        } else if (shape > SHORT_BASE) {
            count = shape - SHORT_BASE;
        }
        if (i == n) {
            if (shape == EMPTY) {
                out.clear();
            } else if (shape == ZERO || shape == ONE) {
                out.assign(1, shape == ONE ? 1.0 : 0.0);
            } else {
                out.assign(values + at + skip, values + at + skip + count);
            }
            return;
        }
        at += skip + count;
    }
}

// The binary search needs `pos` in ascending order. Of several records at one position it returns
// the first; `matches` then tells them apart by line length.
size_t KeptRecords::firstAt(int32_t recordPos) const {
    auto found = std::lower_bound(pos.begin(), pos.end(), recordPos);
    if (found == pos.end() || *found != recordPos) return NONE;
    return static_cast<size_t>(found - pos.begin());
}
