// The count cells of one read group. A paged table of N cells keeps only
// the pages of 16 cells that a count reached, found through a two-level
// directory (leaves of 64 pages), so it costs what the data counted, not N
// cells, however many read groups and threads count. A dense table maps all
// N cells at once (the system's zero pages until a count reaches them): one
// step less per count, for models of few read groups.
//
// A table is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// One count: bases seen and their errors in units of 2^-24.
struct QCalCount {
    int64_t observations = 0;
    uint64_t errors = 0;
};

class QCalTable {
public:
    static constexpr int PAGE_SHIFT = 4;  // 16 cells a page
    static constexpr int LEAF_SHIFT = 6;  // 64 pages a leaf
    static constexpr int64_t PAGE_CELLS = int64_t(1) << PAGE_SHIFT;

    // A table of `cells` cells, all 0: paged (nothing is allocated yet) or
    // dense. Throws std::bad_alloc.
    explicit QCalTable(int64_t cells, bool dense = false);
    ~QCalTable();
    QCalTable(const QCalTable&) = delete;
    QCalTable& operator=(const QCalTable&) = delete;

    int64_t size() const { return cells_; }
    // Cell i (0 <= i < size()), its page made on first use. Throws
    // std::bad_alloc.
    QCalCount& at(int64_t i) {
        if (dense_) return dense_[i];
        const uint64_t page = uint64_t(i) >> PAGE_SHIFT;
        if (Leaf* leaf = leaves_[page >> LEAF_SHIFT].get())
            if (Page* p = leaf->pages[page & (LEAF_PAGES - 1)].get()) return p->cells[i & (PAGE_CELLS - 1)];
        return make(i);
    }
    // Cell i, or null when no count reached its page (a cell of 0).
    const QCalCount* find(int64_t i) const {
        if (dense_) return dense_ + i;
        const uint64_t page = uint64_t(i) >> PAGE_SHIFT;
        const Leaf* leaf = leaves_[page >> LEAF_SHIFT].get();
        const Page* p = leaf ? leaf->pages[page & (LEAF_PAGES - 1)].get() : nullptr;
        return p ? &p->cells[i & (PAGE_CELLS - 1)] : nullptr;
    }
    // Adds every count of `other` (same size).
    void add(const QCalTable& other);
    // Calls fn(first cell, cells) for every page in ascending order;
    // `cells` holds PAGE_CELLS counts (fewer for the last page: see size()).
    template <typename Fn>
    void forEachPage(Fn&& fn) const {
        if (dense_) {
            for (int64_t first = 0; first < cells_; first += PAGE_CELLS) fn(first, dense_ + first);
            return;
        }
        for (size_t l = 0; l < leaves_.size(); ++l) {
            if (!leaves_[l]) continue;
            for (size_t p = 0; p < size_t(LEAF_PAGES); ++p)
                if (const Page* page = leaves_[l]->pages[p].get())
                    fn(int64_t((l << LEAF_SHIFT) + p) << PAGE_SHIFT, page->cells);
        }
    }
    // Bytes the pages and directories take (a dense table: all its cells).
    size_t bytes() const;

private:
    static constexpr size_t LEAF_PAGES = size_t(1) << LEAF_SHIFT;
    struct Page {
        QCalCount cells[PAGE_CELLS];
    };
    struct Leaf {
        std::unique_ptr<Page> pages[LEAF_PAGES];
    };
    QCalCount& make(int64_t i);

    int64_t cells_;
    QCalCount* dense_ = nullptr;  // mapped, or null: paged
    size_t pages_ = 0;
    std::vector<std::unique_ptr<Leaf>> leaves_;
};
