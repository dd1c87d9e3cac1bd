/*
 * Passes the caller's column-major arrays to LAPACKE's "_work" routines, which leave workspace to
 * the caller, so only the singular value decomposition allocates here. The Cholesky calls form a
 * sequence: choleskyInverse expects the factor choleskyFactor left in the same array, and both
 * must name the same triangle.
 */
#include "base/math/LinearAlgebra.h"

#include <lapacke.h>

#include <algorithm>
#include <type_traits>
#include <vector>

// Pivot indices are handed out as int32_t.
static_assert(std::is_same_v<lapack_int, int32_t>, "LAPACKE built with 32-bit integers is expected");

namespace {

// LAPACKE's matrix layout code for column-major arrays.
constexpr int COLUMN_MAJOR = LAPACK_COL_MAJOR;

char job(SingularVectors vectors) {
    return vectors == SingularVectors::LEADING ? 'S' : 'N';
}

}  // namespace

int32_t singularValueDecomposition(int32_t m, int32_t n, double* a, double* s, SingularVectors left, double* u,
                                   SingularVectors right, double* vt) {
    const int32_t minDim = std::min(m, n);
    const bool wantU = left == SingularVectors::LEADING, wantVt = right == SingularVectors::LEADING;
    // Leading dimensions must be at least 1 even for arrays that are not used. For a 5 x 3 matrix
    // with both sides wanted, ldu is 5 and ldvt is 3.
    const lapack_int lda = m, ldu = wantU ? m : 1, ldvt = wantVt ? minDim : 1;
    // LAPACK never reads an array it was told not to write.
    double noVector = 0;
    double* uOut = wantU ? u : &noVector;
    double* vtOut = wantVt ? vt : &noVector;
    double optimal = 0;
    // A workspace length of -1 only asks for the best size, returned in `optimal`; `a` is not
    // decomposed yet.
    lapack_int info =
        LAPACKE_dgesvd_work(COLUMN_MAJOR, job(left), job(right), m, n, a, lda, s, uOut, ldu, vtOut, ldvt, &optimal, -1);
    if (info != 0) return info;
    const lapack_int length = std::max<lapack_int>(lapack_int(optimal), 1);
    std::vector<double> work(static_cast<size_t>(length));
    return LAPACKE_dgesvd_work(COLUMN_MAJOR, job(left), job(right), m, n, a, lda, s, uOut, ldu, vtOut, ldvt,
                               work.data(), length);
}

int32_t choleskyFactor(int32_t n, double* a) {
    // LAPACK rejects a leading dimension of 0, so max keeps an empty matrix a valid call.
    return LAPACKE_dpotrf_work(COLUMN_MAJOR, 'L', n, a, std::max(1, n));
}

int32_t choleskyInverse(int32_t n, double* a) {
    return LAPACKE_dpotri_work(COLUMN_MAJOR, 'L', n, a, std::max(1, n));
}

int32_t luFactor(int32_t m, int32_t n, double* a, int32_t* pivots) {
    // A positive INFO still leaves a completed factorisation, but solving with it would divide by
    // zero.
    return LAPACKE_dgetrf_work(COLUMN_MAJOR, m, n, a, std::max(1, m), pivots);
}
