// RefConfTable: the base-quality likelihood rows of the haplotype callers,
// built once per run for the sample ploidy P and read-only afterwards.
// Entry j of a row is the log10 probability of a read base given a genotype
// with j copies that differ from it: rows 0 .. 255 for the base qualities
// (P + 1 entries), row 256 for indel evidence at the fixed error rate
// 10^-4.5, rows 257 .. 512 the rows of the activity pass (ploidy max(P, 2):
// the rows 0 .. 255 themselves when P >= 2, separate diploid rows for P = 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class RefConfTable {
public:
    static constexpr int32_t INDEL_ROW = 256;
    static constexpr int32_t ACTIVITY_ROWS = 257;

    // Builds (or rebuilds) the rows for ploidy `ploidy` (>= 1).
    void build(int32_t ploidy);

    // Row `index` (0 .. 512); rowLength(index) entries.
    const double* row(int32_t index) const { return rows_[size_t(index)]; }
    // The row of base quality q for reference confidence.
    const double* qualRow(int32_t q) const { return rows_[size_t(q)]; }
    const double* indelRow() const { return rows_[INDEL_ROW]; }
    // The activity row of base quality q (activityLength() entries).
    const double* activityRow(int32_t q) const { return rows_[size_t(ACTIVITY_ROWS + q)]; }
    int32_t ploidy() const { return ploidy_; }
    // Entries of the activity rows: max(ploidy, 2) + 1.
    int32_t activityLength() const { return ploidy_ < 2 ? 3 : ploidy_ + 1; }
    bool empty() const { return block_.empty(); }

private:
    int32_t ploidy_ = 0;
    std::vector<double> block_;
    std::vector<const double*> rows_;
};
