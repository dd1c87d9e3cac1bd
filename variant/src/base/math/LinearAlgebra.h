// Dense factorisations of double matrices through LAPACK's C interface
// (LAPACKE): the singular value decomposition, the Cholesky factor and the
// inverse from it, and the LU factorisation. Matrices are column-major with
// the leading dimension equal to their row count; every call works on the
// caller's arrays in place. Each returns LAPACKE's INFO: 0 on success, below
// 0 for a bad argument, above 0 for a numerical failure (see each call). No
// state; any thread.
#pragma once

#include <cstdint>

// Which singular vectors a decomposition writes: the min(m, n) leading ones
// (LAPACK's job "S"), or none ("N").
enum class SingularVectors { LEADING, NONE };

// The singular value decomposition A = U x diag(s) x VT of the m x n `a`,
// which it overwrites: the min(m, n) singular values, descending, into `s`;
// with LEADING the left vectors into `u` (m x min(m, n)) and the right ones
// into `vt` (min(m, n) x n); with NONE the array is not touched and may be
// null. A workspace query comes first, then the decomposition with the
// optimal workspace. INFO > 0: that many superdiagonals did not converge.
int32_t singularValueDecomposition(int32_t m, int32_t n, double* a, double* s, SingularVectors left, double* u,
                                   SingularVectors right, double* vt);

// The lower Cholesky factor L (A = L x LT) of the symmetric positive definite
// n x n `a`, written over its lower triangle (the strict upper one is left as
// it was). INFO > 0: the leading minor of that order is not positive
// definite.
int32_t choleskyFactor(int32_t n, double* a);

// The inverse of A from the lower factor choleskyFactor wrote into `a`,
// written over the lower triangle. INFO > 0: a zero diagonal element, A is
// singular.
int32_t choleskyInverse(int32_t n, double* a);

// The LU factorisation with partial pivoting of the m x n `a` (unit lower L
// and U written over it); `pivots` gets min(m, n) 1-based row indices (row i
// was exchanged with pivots[i]). INFO > 0: U(INFO, INFO) is exactly 0.
int32_t luFactor(int32_t m, int32_t n, double* a, int32_t* pivots);
