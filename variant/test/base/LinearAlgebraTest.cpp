// The LAPACKE factorisations of base/math on small matrices with known
// answers: the decomposition's values, factors and storage (with and without
// vectors, wide and tall), the Cholesky factor and inverse, and LU pivots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/math/LinearAlgebra.h"

namespace {

struct SvdCase {
    const char* name;
    int32_t m, n;
    std::vector<double> a;         // column-major
    std::vector<double> singular;  // descending
};

class SingularValues : public testing::TestWithParam<SvdCase> {};

// The leading factors rebuild A and are orthonormal; without vectors the
// values are the same and the factor arrays are left alone.
TEST_P(SingularValues, FactorsRebuildTheMatrix) {
    const SvdCase& c = GetParam();
    const int32_t k = std::min(c.m, c.n);
    std::vector<double> a = c.a, s(static_cast<size_t>(k)), u(size_t(c.m) * k), vt(size_t(k) * c.n);
    ASSERT_EQ(singularValueDecomposition(c.m, c.n, a.data(), s.data(), SingularVectors::LEADING, u.data(),
                                         SingularVectors::LEADING, vt.data()),
              0);
    for (int32_t l = 0; l < k; ++l) EXPECT_NEAR(s[size_t(l)], c.singular[size_t(l)], 1e-12) << l;
    for (int32_t i = 0; i < c.m; ++i) {
        for (int32_t j = 0; j < c.n; ++j) {
            double sum = 0;
            for (int32_t l = 0; l < k; ++l) sum += u[size_t(i + l * c.m)] * s[size_t(l)] * vt[size_t(l + j * k)];
            EXPECT_NEAR(sum, c.a[size_t(i + j * c.m)], 1e-12) << i << "," << j;
        }
    }
    for (int32_t p = 0; p < k; ++p) {
        for (int32_t q = 0; q < k; ++q) {
            double uu = 0, vv = 0;
            for (int32_t i = 0; i < c.m; ++i) uu += u[size_t(i + p * c.m)] * u[size_t(i + q * c.m)];
            for (int32_t j = 0; j < c.n; ++j) vv += vt[size_t(p + j * k)] * vt[size_t(q + j * k)];
            EXPECT_NEAR(uu, p == q ? 1 : 0, 1e-12);
            EXPECT_NEAR(vv, p == q ? 1 : 0, 1e-12);
        }
    }

    std::vector<double> b = c.a, t(static_cast<size_t>(k));
    std::vector<double> untouched(size_t(c.m) * k, 7.0);
    ASSERT_EQ(singularValueDecomposition(c.m, c.n, b.data(), t.data(), SingularVectors::NONE, untouched.data(),
                                         SingularVectors::NONE, nullptr),
              0);
    for (int32_t l = 0; l < k; ++l) EXPECT_NEAR(t[size_t(l)], c.singular[size_t(l)], 1e-12) << l;
    EXPECT_EQ(untouched, std::vector<double>(size_t(c.m) * k, 7.0));
}

// Singular values of [[3, 0], [4, 5]] are sqrt(45) and sqrt(5); the 3 x 2
// and 2 x 3 cases are that matrix with a zero row or column added.
INSTANTIATE_TEST_SUITE_P(Table, SingularValues,
                         testing::Values(SvdCase{"Square", 2, 2, {3, 4, 0, 5}, {std::sqrt(45.0), std::sqrt(5.0)}},
                                         SvdCase{"Tall", 3, 2, {3, 4, 0, 0, 5, 0}, {std::sqrt(45.0), std::sqrt(5.0)}},
                                         SvdCase{"Wide", 2, 3, {3, 4, 0, 5, 0, 0}, {std::sqrt(45.0), std::sqrt(5.0)}},
                                         SvdCase{"RankOne", 2, 2, {1, 2, 2, 4}, {5, 0}}),
                         [](const testing::TestParamInfo<SvdCase>& info) { return std::string(info.param.name); });

TEST(Cholesky, FactorAndInverseOverTheLowerTriangle) {
    // A = [[4, 2], [2, 3]]: L = [[2, 0], [1, sqrt(2)]], A^-1 = [[3, -2], [-2, 4]] / 8.
    std::vector<double> a = {4, 2, -99, 3};  // the strict upper element is never read
    ASSERT_EQ(choleskyFactor(2, a.data()), 0);
    EXPECT_DOUBLE_EQ(a[0], 2);
    EXPECT_DOUBLE_EQ(a[1], 1);
    EXPECT_DOUBLE_EQ(a[3], std::sqrt(2.0));
    EXPECT_EQ(a[2], -99);
    ASSERT_EQ(choleskyInverse(2, a.data()), 0);
    EXPECT_NEAR(a[0], 3.0 / 8, 1e-15);
    EXPECT_NEAR(a[1], -2.0 / 8, 1e-15);
    EXPECT_NEAR(a[3], 4.0 / 8, 1e-15);
    EXPECT_EQ(a[2], -99);
}

TEST(Cholesky, NamesTheFirstMinorThatIsNotPositiveDefinite) {
    std::vector<double> indefinite = {1, 2, 2, 1};
    EXPECT_EQ(choleskyFactor(2, indefinite.data()), 2);
    std::vector<double> negative = {-1, 0, 0, 1};
    EXPECT_EQ(choleskyFactor(2, negative.data()), 1);
    EXPECT_EQ(choleskyFactor(0, nullptr), 0);
}

TEST(LuFactor, PivotsAndTheDeterminantSign) {
    // A = [[0, 1], [2, 3]]: rows exchanged, det = -2.
    std::vector<double> a = {0, 2, 1, 3};
    std::vector<int32_t> pivots(2);
    ASSERT_EQ(luFactor(2, 2, a.data(), pivots.data()), 0);
    EXPECT_EQ(pivots, (std::vector<int32_t>{2, 2}));
    double det = 1;
    for (int32_t i = 0; i < 2; ++i) det *= a[size_t(i * 2 + i)] * (pivots[size_t(i)] == i + 1 ? 1 : -1);
    EXPECT_DOUBLE_EQ(det, -2);
    // A singular matrix: U(2, 2) is exactly 0.
    std::vector<double> singular = {1, 2, 2, 4};
    EXPECT_EQ(luFactor(2, 2, singular.data(), pivots.data()), 2);
}

}  // namespace
