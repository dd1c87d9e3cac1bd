/*
 * Stores and frees the cells behind a count table in one of two forms, chosen once in the
 * constructor. A dense table is a single mapping; a paged one starts as a directory of null leaves
 * that fills as counts arrive. Adding one table to another goes through the same cell access, so
 * the two may differ in form.
 */
#include "algo/qcal/QCalTable.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

#include "base/Check.h"

QCalTable::QCalTable(int64_t cells, bool dense) : cells_(cells) {
    VARIANT_CHECK(cells >= 0, "cell count");
    if (dense && cells > 0) {
        // A private anonymous mapping reads as zeros and takes memory only
        // where it is written, however the allocator last used the range.
        void* memory = mmap(nullptr, size_t(cells) * sizeof(QCalCount), PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) throw std::bad_alloc();
        dense_ = static_cast<QCalCount*>(memory);
        return;
    }
    // Both divisions round up: 1000 cells need 63 pages, and these need 1 leaf slot.
    const int64_t pages = (cells + PAGE_CELLS - 1) >> PAGE_SHIFT;
    leaves_.resize(size_t((pages + int64_t(LEAF_PAGES) - 1) >> LEAF_SHIFT));
}

QCalTable::~QCalTable() {
    if (dense_) munmap(dense_, size_t(cells_) * sizeof(QCalCount));
}

// Finds the cell by splitting the index: 2005 is page 125, so leaf 1, slot 61, cell 5. Dense
// tables have no leaves and must not get here.
QCalCount& QCalTable::make(int64_t i) {
    VARIANT_CHECK(i >= 0 && i < cells_, "cell index");
    const uint64_t page = uint64_t(i) >> PAGE_SHIFT;
    std::unique_ptr<Leaf>& leaf = leaves_[page >> LEAF_SHIFT];
    if (!leaf) leaf = std::make_unique<Leaf>();
    std::unique_ptr<Page>& slot = leaf->pages[page & (LEAF_PAGES - 1)];
    if (!slot) {
        slot = std::make_unique<Page>();
        ++pages_;
    }
    return slot->cells[i & (PAGE_CELLS - 1)];
}

void QCalTable::add(const QCalTable& other) {
    VARIANT_CHECK(other.cells_ == cells_, "tables of one layout");
    other.forEachPage([&](int64_t first, const QCalCount* cells) {
        const int64_t n = std::min<int64_t>(PAGE_CELLS, cells_ - first);
        for (int64_t k = 0; k < n; ++k) {
            // Skipping zero cells keeps at() from making pages here that hold no counts.
            if (cells[k].observations == 0 && cells[k].errors == 0) continue;
            QCalCount& to = at(first + k);
            to.observations += cells[k].observations;
            to.errors += cells[k].errors;
        }
    });
}

size_t QCalTable::bytes() const {
    if (dense_) return size_t(cells_) * sizeof(QCalCount);
    size_t leaves = 0;
    for (const auto& leaf : leaves_) leaves += leaf ? 1 : 0;
    return pages_ * sizeof(Page) + leaves * sizeof(Leaf) + leaves_.size() * sizeof(leaves_[0]);
}
