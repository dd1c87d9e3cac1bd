/*
 * Checks the matrix classes on small literal inputs: median caching, row and column removal,
 * products, element-wise sums, bounds checks and row deviations. Matrices of different storage
 * classes pass through the same free functions, and results are read back mainly through get(),
 * which hides the storage order. Expected numbers are either worked out by hand or recomputed by a
 * plain triple loop. The median test is one long sequence in which each step starts from the state
 * the previous one left, so its order matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "algo/cnv/matrix/Matrix.h"
#include "base/Exception.h"
#include "support/TestSupport.h"

namespace {

// ---- matrices ---------------------------------------------------------------

TEST(CnvMatrix, TargetWeightMatrixRecomputesStaleMediansAndKeepsRowsThroughRemovals) {
    // The matrix stores only the addresses of these records; the later comparisons use them to
    // tell which rows survived.
    CnvTarget targets[4];
    const char* samples[3] = {"s1", "s2", "s3"};
    TargetWeightMatrix m(4, 3);
    const double values[4][3] = {{1, 2, 3}, {10, 40, 20}, {5, 5, 6}, {7, 0, 1}};
    for (int32_t i = 0; i < 4; ++i) {
        m.targets.push_back(&targets[i]);
        for (int32_t j = 0; j < 3; ++j) m.set(i, j, values[i][j]);
    }
    m.sampleNames.assign(samples, samples + 3);
    EXPECT_EQ(m.getRowMedians(), (std::vector<double>{2, 20, 5, 1}));
    // An even count averages the two middle values: column 1 sorts to 0, 2, 5, 40, so its median
    // is (2 + 5) / 2 = 3.5.
    EXPECT_EQ(m.getColumnMedians(), (std::vector<double>{6, 3.5, 4.5}));
    m.set(0, 0, 100);  // stale again
    // Row 0 is now 100, 2, 3 with median 3, and column 0 sorts to 5, 7, 10, 100, giving (7 + 10) /
    // 2 = 8.5. One set() has to invalidate both caches.
    EXPECT_EQ(m.getRowMedians()[0], 3);
    EXPECT_EQ(m.getColumnMedians()[0], 8.5);

    m.removeRows({0, 2});
    ASSERT_EQ(m.rows, 2);
    EXPECT_EQ(m.targets, (std::vector<CnvTarget*>{&targets[1], &targets[3]}));
    EXPECT_EQ(m.get(1, 0), 7);
    // The fields are read directly because a getter would recompute and hide the difference.
    // Dropping whole rows leaves the other rows' medians true, but changes the contents of every
    // column.
    EXPECT_FALSE(m.columnMediansValid);
    EXPECT_TRUE(m.rowMediansValid);
    EXPECT_EQ(m.rowMedians, (std::vector<double>{20, 1}));
    EXPECT_EQ(m.getColumnMedians(), (std::vector<double>{8.5, 20, 10.5}));

    // An unknown name is ignored rather than refused.
    m.removeColumn("nobody");
    EXPECT_EQ(m.cols, 3);
    m.removeColumn("s2");
    ASSERT_EQ(m.cols, 2);
    // Vectors of const char* compare addresses, not text, so the surviving names must be the very
    // pointers assigned at the start.
    EXPECT_EQ(m.sampleNames, (std::vector<const char*>{samples[0], samples[2]}));
    EXPECT_EQ(m.get(0, 1), 20);
    // Removing a column mirrors removing rows: the entry for s2 is cut from the cached column
    // medians, while the row medians have to be computed again from two values, (10 + 20) / 2 =
    // 15.
    EXPECT_EQ(m.columnMedians, (std::vector<double>{8.5, 10.5}));
    EXPECT_EQ(m.getRowMedians(), (std::vector<double>{15, 4}));

    std::unique_ptr<TargetWeightMatrix> copy(m.clone());
    copy->set(0, 0, -1);
    EXPECT_EQ(m.get(0, 0), 10);
    // A clone has its own values but points at the same target records.
    EXPECT_EQ(copy->targets, m.targets);
}

// Fills any matrix with values from `seed`.
void fill(Matrix& m, int seed) {
    // The sines make most products inexact, so adding them in another order is likely to change
    // the last bits and fail an exact comparison.
    for (int32_t i = 0; i < m.rows; ++i)
        for (int32_t j = 0; j < m.cols; ++j) m.set(i, j, std::sin(seed + 0.37 * i + 1.3 * j) * 1e3 / (1 + i + j));
}

// The product through get() in the documented order of the sum.
double productAt(const Matrix& a, const Matrix& b, int32_t i, int32_t j) {
    double sum = 0;
    for (int32_t l = 0; l < a.cols; ++l) sum += a.get(i, l) * b.get(l, j);
    return sum;
}

TEST(CnvMatrix, ProductsOverMixedClassesEqualTheGetFormBitForBit) {
    RowMajorMatrix a(5, 7);
    ColumnMajorMatrix b(7, 3);
    TargetWeightMatrix w(7, 3);
    fill(a, 1);
    fill(b, 2);
    fill(w, 3);
    for (const Matrix* right : {static_cast<const Matrix*>(&b), static_cast<const Matrix*>(&w)}) {
        ColumnMajorMatrix c(5, 3);
        TargetWeightMatrix t(5, 3);
        multiply(a, *right, c);
        multiply(a, *right, t);
        // A flag left up here would make the next getRowMedians() return medians that do not
        // belong to the product.
        EXPECT_FALSE(t.rowMediansValid);
        for (int32_t i = 0; i < 5; ++i)
            for (int32_t j = 0; j < 3; ++j) {
                EXPECT_EQ(c.get(i, j), productAt(a, *right, i, j));
                EXPECT_EQ(t.get(i, j), productAt(a, *right, i, j));
            }
    }
    std::unique_ptr<RowMajorMatrix> at(transpose(a));
    ASSERT_EQ(at->rows, 7);
    EXPECT_EQ(at->get(6, 4), a.get(4, 6));

    // subtract(a, b, b) leaves a - b in b; add the same way.
    RowMajorMatrix x(2, 2), y(2, 2);
    fill(x, 4);
    fill(y, 5);
    // Saved first, since y is both an operand and the output and loses its old values in the call.
    const double x01 = x.get(0, 1), y01 = y.get(0, 1);
    subtract(x, y, y);
    EXPECT_EQ(y.get(0, 1), x01 - y01);
    add(x, y, y);
    EXPECT_EQ(y.get(0, 1), x01 + (x01 - y01));
}

TEST(CnvMatrix, ShapeAndIndexFaultsAreRefusedBeforeAnythingIsWritten) {
    RowMajorMatrix a(2, 3), b(2, 3), c(2, 3);
    fill(a, 6);
    fill(b, 7);
    fill(c, 8);
    // A sentinel in the output matrix: it must be unchanged after the refused calls.
    const double before = c.get(1, 2);
    EXPECT_THROW_MSG(multiply(a, b, c), InvalidArgument, "Invalid matrix dimension.");
    RowMajorMatrix d(3, 2);
    // d has six elements like a, so comparing element counts would not be enough; the shapes
    // themselves must agree.
    EXPECT_THROW_MSG(subtract(a, d, c), InvalidArgument, "Invalid matrix dimension.");
    EXPECT_THROW_MSG(add(a, b, d), InvalidArgument, "Invalid matrix dimension.");
    EXPECT_EQ(c.get(1, 2), before);
    EXPECT_THROW_MSG(a.get(2, 0), InvalidArgument, "Row/Column index exceeds the matrix dimension.");
    EXPECT_THROW_MSG(a.set(0, -1, 1), InvalidArgument, "Row/Column index exceeds the matrix dimension.");
    ColumnMajorMatrix e(a);
    EXPECT_THROW_MSG(e.get(0, 3), InvalidArgument, "Row/Column index exceeds the matrix dimension.");
}

TEST(CnvMatrix, RowDeviationsAreSampleDeviationsOrVariances) {
    RowMajorMatrix m(2, 4, new double[8]{1, 2, 3, 4, 5, 5, 5, 5});
    std::unique_ptr<double[]> sd(rowDeviations(m, true));
    std::unique_ptr<double[]> var(rowDeviations(m, false));
    EXPECT_NEAR(sd[0], 1.2909944487, 1e-9);
    // The mean is 2.5 and the squared differences sum to 5, which is divided by n - 1 = 3.
    EXPECT_NEAR(var[0], 5.0 / 3, 1e-12);
    EXPECT_EQ(sd[1], 0);
    RowMajorMatrix single(1, 1, new double[1]{3});
    std::unique_ptr<double[]> one(rowDeviations(single, true));
    // One value leaves n - 1 = 0, so the result is 0 / 0; a row with no values gives 0 instead, as
    // checked below.
    EXPECT_TRUE(std::isnan(one[0]));
    RowMajorMatrix none(2, 0);
    std::unique_ptr<double[]> zeros(rowDeviations(none, true));
    EXPECT_EQ(zeros[0], 0);
    EXPECT_EQ(zeros[1], 0);
}

}  // namespace
