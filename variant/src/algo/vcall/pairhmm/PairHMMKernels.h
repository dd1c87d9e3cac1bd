// The scalar pair-HMM kernels in their two layouts, each in double and single
// precision: EngineRH<T> (read-major: read rows outside, haplotype columns
// inside) and EngineHR<T> (haplotype-major). Both perform the same
// floating-point operations in the same order, so for the same calls they
// return the same bits. Within one read a kernel reuses the forward columns
// of the prefix and the backward columns of the suffix that a haplotype
// shares with the one computed before it.
//
// Every compute runs with subnormal results and inputs flushed to zero and
// restores the caller's floating-point control word on return.
#pragma once

#include <cstdint>
#include <memory>

#include "algo/vcall/pairhmm/PairHMMEngine.h"

// How one compute splits the haplotype: the first p forward and the last s
// backward columns are reused, the forward pass ends at column n and the
// backward pass covers the last b haplotype positions.
struct PairHMMSplit {
    int32_t p = 0;
    int32_t s = 0;
    int32_t n = 0;
    int32_t b = 0;
};

// The matrices and per-read arrays of a kernel, carved from its workBuffer:
// six matrices of stride x lines cells in the order fm, fx, fy, bm, bx, by,
// then the match and mismatch priors, then the transitions (interleaved per
// read position in the read-major layout, six arrays of maxReadLength in the
// haplotype-major layout, both in the order matchToMatch, gapToMatch,
// matchToInsertion, insertionToInsertion, matchToDeletion, deletionToDeletion).
template <class T>
struct PairHMMCells {
    T* fm = nullptr;
    T* fx = nullptr;
    T* fy = nullptr;
    T* bm = nullptr;
    T* bx = nullptr;
    T* by = nullptr;
    T* matchPrior = nullptr;
    T* mismatchPrior = nullptr;
    T* transitions = nullptr;
    int32_t stride = 0;         // cells per stored row (read-major) or column (haplotype-major)
    int32_t maxReadLength = 0;  // the setup maximum: the length of each per-read array
};

// Per read, the prior of every read position against one haplotype byte:
// the match prior where the bases match or either is 'N', else the mismatch
// prior. A byte's row is built on its first use and kept until the next
// loadRead; the haplotype-major vector blocks load it instead of testing
// bases per block. One thread owns it, with its kernel.
template <class T>
class PairHMMPriorRows {
public:
    // Sizes the rows for reads of up to maxReadLength bases; drops them when
    // that grows.
    void setup(int32_t maxReadLength);
    // Forgets every row (the read's parameters changed).
    void invalidate() { ++generation; }
    // The row of haplotype byte hb for the read r of R bases whose priors are
    // match and mismatch: R values, valid until the next setup or invalidate.
    const T* row(uint8_t hb, int32_t R, const uint8_t* r, const T* match, const T* mismatch);

private:
    std::unique_ptr<T[]> rows[256];
    uint64_t builtIn[256] = {};  // the generation each byte's row was built in
    uint64_t generation = 1;
    int32_t cells = 0;
};

// Sets flush-to-zero and denormals-are-zero for its lifetime and restores the
// previous MXCSR when it ends.
class DenormalsOffScope {
public:
    DenormalsOffScope();
    ~DenormalsOffScope();
    DenormalsOffScope(const DenormalsOffScope&) = delete;
    DenormalsOffScope& operator=(const DenormalsOffScope&) = delete;

private:
    unsigned saved;
};

// State and helpers both layouts share. T is double or float.
template <class T>
class PairHMMKernel : public PairHMM::Engine {
public:
    // 2^120: the weight of a path start (divided by the maximum haplotype
    // length), which keeps single-precision cells normal down to 1e-74.
    static constexpr T initialScale = static_cast<T>(0x1p120);
    static const T log10InitialScale;  // log10 of initialScale in T

    enum Matrix { FM, FX, FY };
    // A forward cell after the last compute (inspection and tests): M or Y at
    // (row i, column j), or X at (the read's last row, column j) for FX.
    T forwardCell(Matrix matrix, int32_t i, int32_t j) const;
    // The split of the last compute.
    const PairHMMSplit& lastSplit() const;

protected:
    // Per-position parameters: the six transitions in the order matchToMatch,
    // gapToMatch, matchToInsertion, insertionToInsertion, matchToDeletion,
    // deletionToDeletion, then the match and mismatch priors.
    static void positionParameters(int32_t baseQuality, int32_t insertionGapOpen, int32_t deletionGapOpen,
                                   int32_t gapContinuation, T out[8]);
    // Compares h with the last haplotype, sets the split and remembers h.
    PairHMMSplit beginCompute(int32_t haplotypeLength, const uint8_t* haplotypeBases);
    // The sum of forward, crossing and start terms in their fixed order, the
    // debug lines, and the log10 result of the last compute's cells.
    double finish(int32_t readLength, int32_t haplotypeLength, bool debug) const;
    // Sizes workBuffer for six matrices of lineCells x lines cells and the
    // per-read arrays, and points `cells` into it; cells keep the buffer's
    // contents (zero when new).
    void carve(int32_t lineCells, int32_t lines);

    int32_t prefixColumns = 0;
    int32_t suffixColumns = 0;
    int32_t lastHaplotypeLength = 0;
    const uint8_t* lastHaplotype = nullptr;
    PairHMMCells<T> cells;
    PairHMMPriorRows<T> priorRows;
    PairHMMSplit split;
    bool haplotypeMajor = false;  // the layout, for the shared sum and inspection
};

// Read-major layout: rows of maxHaplotypeLength + 1 cells; the backward
// matrices in reversed coordinates (row R - i, column L - j); fx and bx are
// single rows updated in place.
template <class T>
class EngineRH : public PairHMMKernel<T> {
public:
    EngineRH();
    void setup(int32_t maxReadLength, int32_t maxHaplotypeLength, int32_t scratchBytes) override;
    void loadRead(int32_t readLength, int32_t position, int32_t baseQuality, int32_t insertionGapOpen,
                  int32_t deletionGapOpen, int32_t gapContinuation) override;
    double compute(int32_t readLength, const uint8_t* readBases, int32_t haplotypeLength,
                   const uint8_t* haplotypeBases, bool debug) override;
};

// Haplotype-major layout: columns of maxReadLength + 1 cells; the backward
// matrices with the haplotype reversed (column L - j, row i); X and BX are
// carried down each column, fx keeps X of the last row per column.
template <class T>
class EngineHR : public PairHMMKernel<T> {
public:
    EngineHR();
    void setup(int32_t maxReadLength, int32_t maxHaplotypeLength, int32_t scratchBytes) override;
    void loadRead(int32_t readLength, int32_t position, int32_t baseQuality, int32_t insertionGapOpen,
                  int32_t deletionGapOpen, int32_t gapContinuation) override;
    double compute(int32_t readLength, const uint8_t* readBases, int32_t haplotypeLength,
                   const uint8_t* haplotypeBases, bool debug) override;
};
