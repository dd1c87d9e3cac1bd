/*
 * Builds a panel by two decompositions in a row: the first takes the whole coverage matrix, the
 * second only its strongest components, and each yields a pseudo-inverse. The arrays are
 * column-major and held as raw pointers, owned by one svdMatrix until a release method hands them
 * over. The calls build on each other: decompose fills the factors, pseudoInverse needs both of
 * them, and reduce needs u and the singular values. Factors may be freed or values released only
 * after the last step that reads them.
 */
#include "algo/cnv/panel/SvdMatrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "algo/cnv/matrix/Matrix.h"
#include "algo/cnv/panel/PanelOfNormals.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "base/math/LinearAlgebra.h"

namespace {

const char* const SVD_FAULT = "Failed to perform SVD on the target coverage matrix.";
const char* const PINV_FAULT = "Failed to calculate pseudo-inverse.";
const char* const RANK_FAULT = "Failed to get low rank target weight matrix.";
// A leading singular value below this: no usable variation.
constexpr double MIN_LEADING_SINGULAR = 1e-9;
// The automatic rule keeps the values above this share of their mean.
constexpr double EIGEN_MEAN_SHARE = 0.7;

// A count of zero still allocates one element, so a null pointer keeps meaning that an array was
// not computed. The contents are uninitialised.
double* allocateArray(int64_t count) {
    return new double[size_t(std::max<int64_t>(count, 1))];
}

// The decomposition of `a` (rows x cols, column-major), overwritten, with
// both factors thin; fails with the panel's message.
void decomposeOrThrow(svdMatrix& svd, double* a, bool copyInput) {
    // Element 0 is read only after a successful decomposition, which requires at least one row and
    // one column.
    if (!svd.decompose(a, "S", "S", copyInput) || std::fabs(svd.singularValues[0]) < MIN_LEADING_SINGULAR)
        throw RuntimeError(SVD_FAULT);
}

}  // namespace

svdMatrix::svdMatrix(int32_t rows, int32_t cols) : rows(rows), cols(cols), minDim(std::min(rows, cols)) {}

svdMatrix::~svdMatrix() {
    // Arrays already released or freed are null here, so the delete does not touch what a new
    // owner holds.
    delete[] u;
    delete[] vt;
    delete[] pinv;
    delete[] reduced;
}

bool svdMatrix::decompose(double* a, const char* jobu, const char* jobvt, bool copyInput) {
    const auto job = [](const char* letter) { return std::strcmp(letter, "S") == 0 || std::strcmp(letter, "N") == 0; };
    // Bad arguments return before any member changes, so an earlier result survives them.
    if (!job(jobu) || !job(jobvt) || rows < 1 || cols < 1) return false;
    const bool wantU = jobu[0] == 'S', wantVt = jobvt[0] == 'S';
    singularValues.assign(size_t(minDim), 0.0);
    hasSingularValues = true;
    delete[] u;
    delete[] vt;
    u = wantU ? allocateArray(int64_t(rows) * minDim) : nullptr;
    vt = wantVt ? allocateArray(int64_t(minDim) * cols) : nullptr;
    std::unique_ptr<double[]> copy;
    // The decomposition destroys its input; a caller that still needs `a` asks for this copy,
    // which lives until the method returns.
    if (copyInput) {
        copy.reset(allocateArray(int64_t(rows) * cols));
        std::memcpy(copy.get(), a, size_t(rows) * size_t(cols) * sizeof(double));
        a = copy.get();
    }
    const auto vectors = [](bool wanted) { return wanted ? SingularVectors::LEADING : SingularVectors::NONE; };
    return singularValueDecomposition(rows, cols, a, singularValues.data(), vectors(wantU), u, vectors(wantVt), vt) ==
           0;
}

bool svdMatrix::pseudoInverse() {
    if (!u || !vt) return false;
    const size_t m = size_t(rows), n = size_t(cols), k = size_t(std::max(minDim, 0));
    if (!pinv) pinv = allocateArray(int64_t(n) * int64_t(m));
    // The products below are added up in place, and the array is either fresh and uninitialised or
    // left from an earlier call.
    std::fill(pinv, pinv + n * m, 0.0);
    // w(j, l) = vt(l, j) / s_l, laid out so that j runs contiguously; then
    // element (j, i) accumulates w(j, l) x u(i, l) over l from 0 up, with j
    // as the inner loop.
    std::vector<double> w(n * k);
    for (size_t l = 0; l < k; ++l)
        for (size_t j = 0; j < n; ++j) w[j + l * n] = vt[l + j * k] / singularValues[l];
    for (size_t i = 0; i < m; ++i) {
        double* out = pinv + i * n;
        for (size_t l = 0; l < k; ++l) {
            const double ui = u[i + l * m];
            const double* wl = w.data() + l * n;
            for (size_t j = 0; j < n; ++j) out[j] += wl[j] * ui;
        }
    }
    return true;
}

bool svdMatrix::reduce(int32_t requested) {
    numEigen = eigenSampleCount(singularValues.data(), hasSingularValues ? minDim : 0, requested);
    if (!u || !hasSingularValues) return false;
    delete[] reduced;
    const size_t m = size_t(rows);
    reduced = allocateArray(int64_t(m) * numEigen);
    // Column l of u is scaled by singular value l. numEigen never exceeds minDim, so l stays
    // within the columns of u.
    for (size_t l = 0; l < size_t(numEigen); ++l)
        for (size_t i = 0; i < m; ++i) reduced[i + l * m] = u[i + l * m] * singularValues[l];
    return true;
}

double* svdMatrix::releasePseudoInverse() {
    return std::exchange(pinv, nullptr);
}

double* svdMatrix::releaseReduced() {
    return std::exchange(reduced, nullptr);
}

std::vector<double> svdMatrix::releaseSingularValues() {
    // With the flag cleared, a later reduce counts zero values and returns false instead of
    // reading the moved-from vector.
    hasSingularValues = false;
    return std::move(singularValues);
}

void svdMatrix::freeVt() {
    delete[] vt;
    // Null makes a later pseudoInverse return false and keeps the destructor from freeing the
    // array twice.
    vt = nullptr;
}

int32_t eigenSampleCount(const double* singular, int32_t count, int32_t requested) {
    if (requested >= 1) return std::min(requested, std::max(count, 0));
    if (count < 1) return 0;
    double sum = 0;
    for (int32_t i = 0; i < count; ++i) sum += singular[i];
    // For the values 10, 6, 5, 1 the mean is 5.5 and the limit 3.85, so three are kept. If all are
    // zero the limit is zero too, and the strict comparison keeps none.
    const double limit = EIGEN_MEAN_SHARE * (sum / count);
    int32_t kept = 0;
    while (kept < count && singular[kept] > limit) ++kept;
    return kept;
}

std::unique_ptr<PanelOfNormals> createPanelOfNormals(const TargetWeightMatrix& logNormals, int32_t requested) {
    const int32_t t = logNormals.rows, s = logNormals.cols;
    svdMatrix first(t, s);
    {
        // This column-major copy is only working space, so the decomposition may overwrite it.
        std::unique_ptr<double[]> scratch(logNormals.toColumnMajorArray());
        ScopedTimer timer("CNV panel decomposition");
        decomposeOrThrow(first, scratch.get(), false);
    }
    {
        ScopedTimer timer("CNV panel pseudo-inverse");
        if (!first.pseudoInverse()) throw RuntimeError(PINV_FAULT);
    }
    first.freeVt();
    if (!first.reduce(requested) || first.numEigen < 1) throw RuntimeError(RANK_FAULT);
    const int32_t e = first.numEigen;
    svdMatrix second(t, e);
    {
        ScopedTimer timer("CNV panel decomposition");
        // The input is copied because first.reduced itself goes into the panel below and must keep
        // its values.
        decomposeOrThrow(second, first.reduced, true);
    }
    {
        ScopedTimer timer("CNV panel pseudo-inverse");
        if (!second.pseudoInverse()) throw RuntimeError(PINV_FAULT);
    }
    return std::make_unique<PanelOfNormals>(t, s, first.minDim, e, first.releasePseudoInverse(),
                                            first.releaseSingularValues(), first.releaseReduced(),
                                            second.releasePseudoInverse(), logNormals.targets);
}
