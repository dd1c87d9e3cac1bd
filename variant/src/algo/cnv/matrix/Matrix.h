// Dense matrices of doubles for the copy-number code: the abstract Matrix
// with its two flat forms (RowMajorMatrix, ColumnMajorMatrix), the coverage
// table TargetWeightMatrix (one array per target row, sample columns, cached
// row and column medians), and the products and differences over any mix of
// them.
//
// Errors are exceptions: InvalidArgument "Row/Column index exceeds the matrix
// dimension." from the checked get/set, "Invalid matrix dimension." from the
// free operations before anything is written. TargetWeightMatrix access is
// unchecked. No locks: one thread at a time changes a matrix, and reading the
// medians of a matrix whose medians are stale computes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readdata/reference/IntervalList.h"

// The message of an operation on matrices of mismatched dimensions.
inline constexpr char MATRIX_SHAPE_FAULT[] = "Invalid matrix dimension.";

// One capture target: contig, 0-based start, exclusive end, name.
using CnvTarget = GenomeInterval;

class Matrix {
public:
    Matrix(int32_t rows, int32_t cols) : rows(rows), cols(cols) {}
    virtual ~Matrix();
    Matrix(const Matrix&) = delete;
    Matrix& operator=(const Matrix&) = delete;

    virtual double get(int32_t row, int32_t col) const = 0;
    virtual void set(int32_t row, int32_t col, double value) = 0;
    // New arrays owned by the caller: `rows` row arrays of `cols` values
    // (free with freeRowArrays), the row-major and the column-major forms.
    virtual double** toRowArrays() const;
    virtual double* toRowMajorArray() const;
    virtual double* toColumnMajorArray() const;

    int32_t rows;
    int32_t cols;
};

class RowMajorMatrix : public Matrix {
public:
    // Takes `data` over (rows x cols values, row-major); null allocates an
    // array whose contents are undefined.
    RowMajorMatrix(int32_t rows, int32_t cols, double* data = nullptr);
    ~RowMajorMatrix() override;

    double get(int32_t row, int32_t col) const override;
    void set(int32_t row, int32_t col, double value) override;
    double** toRowArrays() const override;
    double* toRowMajorArray() const override;
    double* toColumnMajorArray() const override;

    // Unchecked element access for loops that keep within the matrix.
    double& at(int32_t row, int32_t col) { return data[int64_t(row) * cols + col]; }
    double at(int32_t row, int32_t col) const { return data[int64_t(row) * cols + col]; }

    double* data;
};

class ColumnMajorMatrix : public Matrix {
public:
    // As RowMajorMatrix, the array column-major.
    ColumnMajorMatrix(int32_t rows, int32_t cols, double* data = nullptr);
    // A copy of any matrix, element by element.
    explicit ColumnMajorMatrix(const Matrix& source);
    ~ColumnMajorMatrix() override;

    double get(int32_t row, int32_t col) const override;
    void set(int32_t row, int32_t col, double value) override;
    double* toRowMajorArray() const override;
    double* toColumnMajorArray() const override;

    double& at(int32_t row, int32_t col) { return data[row + int64_t(col) * rows]; }
    double at(int32_t row, int32_t col) const { return data[row + int64_t(col) * rows]; }

    double* data;
};

// Targets by samples. Holds, without owning, the sample names and the target
// records; owns the row arrays.
class TargetWeightMatrix : public Matrix {
public:
    // Zero values; the zero medians count as computed.
    TargetWeightMatrix(int32_t rows, int32_t cols);
    // Takes the row arrays over (each `cols` long); medians stale.
    TargetWeightMatrix(int32_t rows, int32_t cols, std::vector<double*> rowArrays);
    // Copies the values; medians computed.
    explicit TargetWeightMatrix(const RowMajorMatrix& source);
    ~TargetWeightMatrix() override;

    double get(int32_t row, int32_t col) const override { return rowArrays[size_t(row)][col]; }
    // Also marks both median vectors stale.
    void set(int32_t row, int32_t col, double value) override;
    double** toRowArrays() const override;
    double* toRowMajorArray() const override;
    double* toColumnMajorArray() const override;

    // Adds `value` to one element (a raw path beside set, same staleness).
    void add(int32_t row, int32_t col, double value) {
        rowArrays[size_t(row)][col] += value;
        rowMediansValid = columnMediansValid = false;
    }

    // "all", "row" or "column" computes the stale vectors it names; any
    // other text does nothing. Rows are never reordered.
    void computeMedians(const std::string& which);
    std::vector<double> getRowMedians();
    std::vector<double> getColumnMedians();
    // Copies of the values and of the valid medians; names and targets shared.
    TargetWeightMatrix* clone() const;
    // `indices` ascending, without repeats. Keeps the row medians, clears the
    // column medians; the removed targets are dropped from the vector, not
    // freed.
    void removeRows(const std::vector<uint32_t>& indices);
    void removeRow(uint32_t index);
    // Keeps the column medians, clears the row medians.
    void removeColumn(uint32_t index);
    // The first column named `sampleName` (byte comparison); none: no change.
    void removeColumn(const char* sampleName);

    std::vector<const char*> sampleNames;
    std::vector<CnvTarget*> targets;
    std::vector<double*> rowArrays;
    std::vector<double> rowMedians;
    std::vector<double> columnMedians;
    bool rowMediansValid = false;
    bool columnMediansValid = false;
};

// c = a x b, each c(i, j) summed over l from 0 up. a is n x k, b k x m, c n x m.
void multiply(const Matrix& a, const Matrix& b, Matrix& c);
// c = a - b and c = a + b, element-wise; c may be a or b.
void subtract(const Matrix& a, const Matrix& b, Matrix& c);
void add(const Matrix& a, const Matrix& b, Matrix& c);
// A new cols x rows matrix (owned by the caller).
RowMajorMatrix* transpose(const Matrix& m);
// Per row, the sample standard deviation of its values, or with `asStdDev`
// false the sample variance; a new array of m.rows values (caller frees with
// delete[]). A one-column row gives NaN, a matrix without columns zeros.
double* rowDeviations(const RowMajorMatrix& m, bool asStdDev);
// Frees `count` row arrays and the pointer array; null does nothing.
void freeRowArrays(double** rowArrays, int32_t count);
