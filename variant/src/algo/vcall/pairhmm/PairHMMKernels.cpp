/*
 * Scores a read against a haplotype from forward matrices over the first n columns and backward
 * matrices over the rest, joined at column n. Setup carves the matrices from one aligned buffer,
 * loadRead turns qualities into probabilities, beginCompute finds the columns still valid from the
 * previous haplotype, and finish sums the paths. After setup a read must be loaded from position 0
 * before the next compute, because only that step forgets the previous haplotype.
 */
#include "algo/vcall/pairhmm/PairHMMKernels.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <type_traits>

#include "base/math/Log10.h"

namespace {
#include "algo/vcall/pairhmm/PairHMMPasses.inc"

template <class T>
const auto& errorTable() {
    // The discarded branch of if constexpr plays no part in deducing the return type, so each
    // precision can return its own table.
    if constexpr (std::is_same_v<T, float>)
        return log10TablesF.qualToErrorProb;
    else
        return log10Tables.qualToErrorProb;
}

template <class T>
const auto& matchTable() {
    if constexpr (std::is_same_v<T, float>)
        return log10TablesF.matchToMatchProb;
    else
        return log10Tables.matchToMatchProb;
}

}  // namespace

// Flush-to-zero (bit 15) and denormals-are-zero (bit 6).
constexpr unsigned DENORMALS_OFF = 0x8040;

DenormalsOffScope::DenormalsOffScope() : saved(_mm_getcsr()) {
    // The bits are added to the saved control word, so rounding and exception settings stay as
    // they were. The register belongs to the thread, and the destructor restores it.
    _mm_setcsr(saved | DENORMALS_OFF);
}

DenormalsOffScope::~DenormalsOffScope() {
    _mm_setcsr(saved);
}

template <class T>
void PairHMMPriorRows<T>::setup(int32_t maxReadLength) {
    // Rows only grow. Freeing them must go with a new generation, or row() would take a freed row
    // for a current one and return null.
    if (maxReadLength <= cells) return;
    for (auto& r : rows) r.reset();
    cells = maxReadLength;
    ++generation;
}

// Returns the priors of all read positions against one haplotype base, built on first use and then
// shared by every column with that base. R must not exceed the length given to setup.
template <class T>
const T* PairHMMPriorRows<T>::row(uint8_t hb, int32_t R, const uint8_t* r, const T* match, const T* mismatch) {
    std::unique_ptr<T[]>& out = rows[hb];
    if (builtIn[hb] == generation) return out.get();
    if (!out) out.reset(new T[static_cast<size_t>(cells)]);
    for (int32_t i = 0; i < R; ++i) out[i] = basesMatch(r[i], hb) ? match[i] : mismatch[i];
    builtIn[hb] = generation;
    return out.get();
}

template <class T>
const T PairHMMKernel<T>::log10InitialScale = std::log10(PairHMMKernel<T>::initialScale);

template <class T>
void PairHMMKernel<T>::positionParameters(int32_t baseQuality, int32_t insertionGapOpen, int32_t deletionGapOpen,
                                          int32_t gapContinuation, T out[8]) {
    // Qualities are phred bytes below 128; the mask keeps others in the tables.
    const auto& err = errorTable<T>();
    // A quality of 130, for example, is read as 2.
    const int b = baseQuality & 127, in = insertionGapOpen & 127, del = deletionGapOpen & 127,
              g = gapContinuation & 127;
    const int hi = std::max(in, del), lo = std::min(in, del);
    // The table is triangular and holds each unordered pair once: gap opens 40 and 45 in either
    // order give 45 * 46 / 2 + 40 = 1075.
    out[MM] = matchTable<T>()[hi * (hi + 1) / 2 + lo];
    // Leaving a gap and extending it share one quality, so GM and II add up to 1, as do GM and DD.
    out[GM] = T(1) - err[g];
    out[MI] = err[in];
    out[II] = err[g];
    out[MD] = err[del];
    out[DD] = err[g];
    out[6] = T(1) - err[b];
    // The error is split evenly over the three other bases: at phred 30, a match has 0.999 and
    // each mismatch about 0.00033.
    out[7] = err[b] / T(3);
}

// Compares the haplotype with the previous one to find which forward and backward columns can
// stay, then divides the remaining columns between the two directions.
template <class T>
PairHMMSplit PairHMMKernel<T>::beginCompute(int32_t L, const uint8_t* h) {
    int32_t p = 0, s = 0;
    if (lastHaplotype) {
        // The limit is the number of forward columns filled last time, since equal bases beyond it
        // have no values to reuse. It also keeps the index inside the previous haplotype.
        const int32_t prefixLimit = std::min(L, prefixColumns);
        while (p < prefixLimit && h[p] == lastHaplotype[p]) ++p;
        // Backward columns are counted from the haplotype's end, so a common suffix is reusable
        // even when the lengths differ.
        const int32_t suffixLimit = std::min(L, suffixColumns);
        while (s < suffixLimit && h[L - 1 - s] == lastHaplotype[lastHaplotypeLength - 1 - s]) ++s;
    }
    PairHMMSplit sp{p, s, p, s};
    if (p + s < L) {
        // With L = 10, a prefix of 3 and a suffix of 2, n is 3 + 6 / 2 = 6 and b is 4: three new
        // forward columns and two new backward ones.
        sp.n = p + (L - p - s + 1) / 2;
        sp.b = L - sp.n;
    }
    // Only the pointer is kept, so the caller's bases must stay in place until the next compute of
    // this read.
    lastHaplotype = h;
    lastHaplotypeLength = L;
    prefixColumns = sp.n;
    suffixColumns = sp.b;
    split = sp;
    return sp;
}

// Sums all paths in three groups: those that end the read within the first n columns, those that
// cross column n inside the read, and those that lie in the backward half.
template <class T>
double PairHMMKernel<T>::finish(int32_t R, int32_t L, bool debug) const {
    const PairHMMCells<T>& c = cells;
    const size_t st = static_cast<size_t>(c.stride);
    const int32_t n = split.n;
    const bool hr = haplotypeMajor;
    auto forward = [&](const T* m, int32_t i, int32_t j) { return hr ? m[j * st + i] : m[i * st + j]; };
    auto backward = [&](const T* m, int32_t i, int32_t j) {
        // Read-major backward rows count from the read's end, while haplotype-major ones keep the
        // read's own order; both count columns from the haplotype's end.
        return hr ? m[(L - j) * st + i] : m[(R - i) * st + (L - j)];
    };
    double sum = 0;
    for (int32_t j = 0; j < n; ++j) {
        const T pair = forward(c.fm, R, j + 1) + c.fx[j];
        sum += pair;
        if (debug) {
            fprintf(stderr, "fx[%d,%d] = %f\n", R, j, static_cast<double>(c.fx[j]));
            fprintf(stderr, "fm[%d,%d] = %f\n", R, j + 1, static_cast<double>(forward(c.fm, R, j + 1)));
        }
    }
    const double start = c.fy[0];  // Y(0, 0) = S / H
    for (int32_t i = R - 1; i >= 1; --i) {
        const double fmCell = forward(c.fm, i, n), bmCell = backward(c.bm, i, n);
        const double fyCell = forward(c.fy, i, n), byCell = backward(c.by, i, n);
        // Both halves carry the starting factor S / H, so one of the two is divided out.
        sum += bmCell / start * fmCell;
        sum += byCell / start * fyCell;
        if (debug) {
            fprintf(stderr, "fm[%d,%d] = %f\tbm[%d,%d] = %f\n", i, n, fmCell, R - i, L - n, bmCell);
            fprintf(stderr, "fy[%d,%d] = %f\tby[%d,%d] = %f\n", i, n, fyCell, R - i, L - n, byCell);
        }
    }
    for (int32_t col = 1; col <= L - n; ++col) {
        const double byCell = backward(c.by, 0, L - col);
        sum += byCell;
        if (debug) fprintf(stderr, "by[%d,%d] = %f\n", R, col, byCell);
    }
    if (debug) fprintf(stderr, "sum = %f\n", sum);
    // The borders start from S / H with H the setup maximum, which lets haplotypes of different
    // lengths share columns. Multiplying by H / L corrects this: with H = 200 and L = 100 the sum
    // doubles. Subtracting the logarithm removes the scale S.
    return std::log10(static_cast<double>(maxHaplotypeLength) * (sum / L)) - static_cast<double>(log10InitialScale);
}

// Lays out six matrices and eight per-read arrays (two priors, six transitions) in one block. The
// pointers must be set again at every setup, because growing the buffer can move it.
template <class T>
void PairHMMKernel<T>::carve(int32_t lineCells, int32_t lines) {
    const size_t matrix = static_cast<size_t>(lineCells) * static_cast<size_t>(lines);
    const size_t perRead = static_cast<size_t>(std::max(maxReadLength, 0));
    T* base = static_cast<T*>(this->alignedWork((6 * matrix + 8 * perRead) * sizeof(T)));
    cells.fm = base;
    cells.fx = base + matrix;
    cells.fy = base + 2 * matrix;
    cells.bm = base + 3 * matrix;
    cells.bx = base + 4 * matrix;
    cells.by = base + 5 * matrix;
    cells.matchPrior = base + 6 * matrix;
    cells.mismatchPrior = cells.matchPrior + perRead;
    cells.transitions = cells.mismatchPrior + perRead;
    cells.stride = lineCells;
    cells.maxReadLength = maxReadLength;
}

template <class T>
T PairHMMKernel<T>::forwardCell(Matrix matrix, int32_t i, int32_t j) const {
    // One line of FX is read here, the one finish uses for the whole read, so i is ignored.
    if (matrix == FX) return cells.fx[j];
    const T* m = matrix == FM ? cells.fm : cells.fy;
    const size_t st = static_cast<size_t>(cells.stride);
    return haplotypeMajor ? m[j * st + i] : m[i * st + j];
}

template <class T>
const PairHMMSplit& PairHMMKernel<T>::lastSplit() const {
    return split;
}

// ---- read-major -------------------------------------------------------------

template <class T>
EngineRH<T>::EngineRH() = default;

template <class T>
void EngineRH<T>::setup(int32_t maxRead, int32_t maxHaplotype, int32_t scratchBytes) {
    PairHMM::Engine::setup(maxRead, maxHaplotype, scratchBytes);
    // A line is one read position across the haplotype; for maxima of 100 bases and 200 bases the
    // stride is 201 and there are 101 lines.
    this->carve(maxHaplotype + 1, maxRead + 1);
    const PairHMMCells<T>& c = this->cells;
    const T start = PairHMMKernel<T>::initialScale / static_cast<T>(maxHaplotype);
    for (int32_t j = 0; j <= maxHaplotype; ++j) {
        c.fm[j] = c.fx[j] = c.by[j] = 0;
        // A constant first row of fy lets the read start at any haplotype column at equal cost.
        // The backward first row stands for the read's end whatever its length, so it can be set
        // here once for all reads.
        c.fy[j] = c.bm[j] = c.bx[j] = start;
    }
    for (int32_t i = 1; i <= maxRead; ++i) {
        const size_t at = static_cast<size_t>(i) * c.stride;
        c.fm[at] = c.fx[at] = c.fy[at] = c.bm[at] = c.bx[at] = c.by[at] = 0;
    }
}

template <class T>
void EngineRH<T>::loadRead(int32_t, int32_t position, int32_t baseQuality, int32_t insertionGapOpen,
                           int32_t deletionGapOpen, int32_t gapContinuation) {
    T values[8];
    PairHMMKernel<T>::positionParameters(baseQuality, insertionGapOpen, deletionGapOpen, gapContinuation, values);
    const PairHMMCells<T>& c = this->cells;
    // The six transitions of a position lie together: transition 2 of position 3 is at index 20.
    std::copy(values, values + 6, c.transitions + 6 * position);
    c.matchPrior[position] = values[6];
    c.mismatchPrior[position] = values[7];
    // The matrices depend on the read's parameters, so no column of the previous read may be
    // reused.
    if (position == 0) this->lastHaplotype = nullptr;
}

PAIRHMM_DEFINE_COMPUTE(EngineRH, rhForward, rhBackward, ScalarLanes)

// ---- haplotype-major --------------------------------------------------------

template <class T>
EngineHR<T>::EngineHR() {
    this->haplotypeMajor = true;
}

template <class T>
void EngineHR<T>::setup(int32_t maxRead, int32_t maxHaplotype, int32_t scratchBytes) {
    PairHMM::Engine::setup(maxRead, maxHaplotype, scratchBytes);
    // The orientation is turned round: a line is one haplotype column along the read.
    this->carve(maxRead + 1, maxHaplotype + 1);
    this->priorRows.setup(maxRead);
    const PairHMMCells<T>& c = this->cells;
    const T start = PairHMMKernel<T>::initialScale / static_cast<T>(maxHaplotype);
    for (int32_t j = 0; j <= maxHaplotype; ++j) {
        const size_t at = static_cast<size_t>(j) * c.stride;
        c.fm[at] = 0;
        c.fy[at] = start;
    }
    for (int32_t i = 1; i <= maxRead; ++i) c.fm[i] = c.fy[i] = 0;
}

template <class T>
void EngineHR<T>::loadRead(int32_t readLength, int32_t position, int32_t baseQuality, int32_t insertionGapOpen,
                           int32_t deletionGapOpen, int32_t gapContinuation) {
    T values[8];
    PairHMMKernel<T>::positionParameters(baseQuality, insertionGapOpen, deletionGapOpen, gapContinuation, values);
    const PairHMMCells<T>& c = this->cells;
    // Each transition has its own array along the read: with a maximum of 100, transition 2 of
    // position 3 is at index 203.
    for (int t = 0; t < 6; ++t) c.transitions[static_cast<size_t>(t) * c.maxReadLength + position] = values[t];
    c.matchPrior[position] = values[6];
    c.mismatchPrior[position] = values[7];
    // Cached rows hold copies of the priors, so they are stale as soon as a position changes.
    this->priorRows.invalidate();
    if (position == 0) {
        this->lastHaplotype = nullptr;
        // The backward end row of this read: BM = BX = S / H, BY = 0.
        const T start = PairHMMKernel<T>::initialScale / static_cast<T>(this->maxHaplotypeLength);
        // The end row lies at index readLength and moves with each read, so setup cannot write it.
        // It is written for every possible column because the haplotypes to come are not known
        // yet.
        for (int32_t j = 0; j <= this->maxHaplotypeLength; ++j) {
            const size_t at = static_cast<size_t>(j) * c.stride + readLength;
            c.bm[at] = c.bx[at] = start;
            c.by[at] = 0;
        }
    }
    c.bm[position] = c.bx[position] = c.by[position] = 0;  // the used-up haplotype column
}

PAIRHMM_DEFINE_COMPUTE(EngineHR, hrForward, hrBackward, ScalarLanes)

template class PairHMMPriorRows<double>;
template class PairHMMPriorRows<float>;
template class PairHMMKernel<double>;
template class PairHMMKernel<float>;
// The member bodies are in this source file, so both precisions that the engine factory creates
// must be instantiated here to link.
template class EngineRH<double>;
template class EngineRH<float>;
template class EngineHR<double>;
template class EngineHR<float>;
