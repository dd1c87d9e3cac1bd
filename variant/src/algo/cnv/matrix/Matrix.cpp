/*
 * Stores and converts dense matrices in row-major, column-major and one-array-per-row form. The
 * free operations ask their inputs for fresh flat arrays, compute on those, and hand the result to
 * storeRowMajor, which picks the quickest way into the target's storage. Since results are
 * complete before the target is touched, an output matrix may also be an input. The to... methods
 * return new arrays that the receiver must free or hand to a matrix constructor, which takes them
 * over. The table with one array per row also caches medians behind two validity flags, which
 * writes and removals must keep truthful.
 */
#include "algo/cnv/matrix/Matrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "algo/cnv/matrix/OrderStatistics.h"
#include "base/Exception.h"

namespace {

// Shared by the checked get and set of the two flat classes; the table's own accessors do not go
// through the check.
const char* const INDEX_FAULT = "Row/Column index exceeds the matrix dimension.";

// Tests each index against its own dimension, because a wrong column can still give an offset
// inside the flat array: in a 3 x 4 matrix, (0, 5) would silently read element (1, 1).
void checkIndex(const Matrix& m, int32_t row, int32_t col) {
    if (row < 0 || row >= m.rows || col < 0 || col >= m.cols) throw InvalidArgument(INDEX_FAULT);
}

// Both factors are widened before the product, as 50000 x 50000 = 2.5e9 no longer fits in int32_t.
// The values are uninitialised, so the caller must fill every element before reading.
double* allocateMatrix(int32_t rows, int32_t cols) {
    return new double[size_t(rows) * size_t(cols)];
}

// The three array forms of a rows x cols matrix whose element (i, j) is
// at(i, j); the concrete classes pass their storage.
template <class At>
double** gatherRowArrays(int32_t rows, int32_t cols, At at) {
    // One allocation for the pointers and one for each row, which is the shape freeRowArrays
    // releases and TargetWeightMatrix can adopt row by row.
    double** out = new double*[size_t(rows)];
    for (int32_t i = 0; i < rows; ++i) {
        out[i] = new double[size_t(cols)];
        for (int32_t j = 0; j < cols; ++j) out[i][j] = at(i, j);
    }
    return out;
}
// The two flat gathers walk square tiles, so that when the source is
// stored the other way round its strided side stays within the cache lines
// of one tile.
constexpr int32_t TRANSPOSE_TILE = 32;
template <class At>
double* gatherRowMajor(int32_t rows, int32_t cols, At at) {
    double* out = allocateMatrix(rows, cols);
    // The last tile in each direction is cut short by std::min: 70 rows give the ranges 0-31,
    // 32-63 and 64-69. The order of the visits has no effect on the result, as each element is
    // written once at its own offset.
    for (int32_t i0 = 0; i0 < rows; i0 += TRANSPOSE_TILE) {
        const int32_t i1 = std::min(rows, i0 + TRANSPOSE_TILE);
        for (int32_t j0 = 0; j0 < cols; j0 += TRANSPOSE_TILE) {
            const int32_t j1 = std::min(cols, j0 + TRANSPOSE_TILE);
            for (int32_t i = i0; i < i1; ++i)
                for (int32_t j = j0; j < j1; ++j) out[size_t(i) * size_t(cols) + size_t(j)] = at(i, j);
        }
    }
    return out;
}
// Element (i, j) goes to i + j * rows, so with 3 rows element (2, 1) lands at offset 5.
template <class At>
double* gatherColumnMajor(int32_t rows, int32_t cols, At at) {
    double* out = allocateMatrix(rows, cols);
    for (int32_t j0 = 0; j0 < cols; j0 += TRANSPOSE_TILE) {
        const int32_t j1 = std::min(cols, j0 + TRANSPOSE_TILE);
        for (int32_t i0 = 0; i0 < rows; i0 += TRANSPOSE_TILE) {
            const int32_t i1 = std::min(rows, i0 + TRANSPOSE_TILE);
            for (int32_t j = j0; j < j1; ++j)
                for (int32_t i = i0; i < i1; ++i) out[size_t(i) + size_t(j) * size_t(rows)] = at(i, j);
        }
    }
    return out;
}

// The values of any matrix as one row-major array, through the storage of
// the concrete classes where it can.
std::unique_ptr<double[]> rowMajorValues(const Matrix& m) {
    return std::unique_ptr<double[]>(m.toRowMajorArray());
}

// Writes a row-major array of m's size into m, through its storage where it
// can (a TargetWeightMatrix is marked stale as set() would).
void storeRowMajor(Matrix& m, const double* values) {
    const size_t count = size_t(m.rows) * size_t(m.cols);
    // The layouts agree, so one block copy is enough.
    if (auto* r = dynamic_cast<RowMajorMatrix*>(&m)) {
        std::memcpy(r->data, values, count * sizeof(double));
    } else if (auto* w = dynamic_cast<TargetWeightMatrix*>(&m)) {
        // Rows are separate allocations and are copied one at a time. This bypasses set(), so both
        // median flags have to be cleared here by hand.
        for (int32_t i = 0; i < m.rows; ++i)
            std::memcpy(w->rowArrays[size_t(i)], values + size_t(i) * size_t(m.cols), size_t(m.cols) * sizeof(double));
        w->rowMediansValid = w->columnMediansValid = false;
    } else if (auto* c = dynamic_cast<ColumnMajorMatrix*>(&m)) {
        for (int32_t i = 0; i < m.rows; ++i)
            for (int32_t j = 0; j < m.cols; ++j) c->at(i, j) = values[size_t(i) * size_t(m.cols) + size_t(j)];
    } else {
        // Fallback for a Matrix subclass not named above, through the virtual set().
        for (int32_t i = 0; i < m.rows; ++i)
            for (int32_t j = 0; j < m.cols; ++j) m.set(i, j, values[size_t(i) * size_t(m.cols) + size_t(j)]);
    }
}

// Runs before any copy is made, so a mismatch leaves the target unchanged.
void checkSameShape(const Matrix& a, const Matrix& b, const Matrix& c) {
    if (a.rows != b.rows || a.cols != b.cols || a.rows != c.rows || a.cols != c.cols)
        throw InvalidArgument(MATRIX_SHAPE_FAULT);
}

// c = op(a, b) element by element; both inputs are read before c is written.
template <class Op>
void elementWise(const Matrix& a, const Matrix& b, Matrix& c, Op op) {
    checkSameShape(a, b, c);
    std::unique_ptr<double[]> x = rowMajorValues(a);
    std::unique_ptr<double[]> y = rowMajorValues(b);
    const size_t count = size_t(a.rows) * size_t(a.cols);
    // The result replaces the private copy x, never the storage of a or b, which is what allows c
    // to be one of the inputs.
    for (size_t i = 0; i < count; ++i) x[i] = op(x[i], y[i]);
    storeRowMajor(c, x.get());
}

}  // namespace

Matrix::~Matrix() = default;

// The base versions read through the virtual get(), so a subclass works without overriding them.
// ColumnMajorMatrix relies on this for its row arrays; the other overrides exist to skip the
// virtual call and the index check.
double** Matrix::toRowArrays() const {
    return gatherRowArrays(rows, cols, [this](int32_t i, int32_t j) { return get(i, j); });
}

double* Matrix::toRowMajorArray() const {
    return gatherRowMajor(rows, cols, [this](int32_t i, int32_t j) { return get(i, j); });
}

double* Matrix::toColumnMajorArray() const {
    return gatherColumnMajor(rows, cols, [this](int32_t i, int32_t j) { return get(i, j); });
}

// ---- RowMajorMatrix ---------------------------------------------------------

RowMajorMatrix::RowMajorMatrix(int32_t rows, int32_t cols, double* data)
    : Matrix(rows, cols), data(data ? data : allocateMatrix(rows, cols)) {}

// The array is released with delete[], so one passed to the constructor must come from new[] and
// must not be freed by its former holder.
RowMajorMatrix::~RowMajorMatrix() {
    delete[] data;
}

double RowMajorMatrix::get(int32_t row, int32_t col) const {
    checkIndex(*this, row, col);
    return at(row, col);
}

void RowMajorMatrix::set(int32_t row, int32_t col, double value) {
    checkIndex(*this, row, col);
    at(row, col) = value;
}

double** RowMajorMatrix::toRowArrays() const {
    return gatherRowArrays(rows, cols, [this](int32_t i, int32_t j) { return at(i, j); });
}

// Source and result share one layout, so the tiled gather is not needed.
double* RowMajorMatrix::toRowMajorArray() const {
    double* out = allocateMatrix(rows, cols);
    std::memcpy(out, data, size_t(rows) * size_t(cols) * sizeof(double));
    return out;
}

double* RowMajorMatrix::toColumnMajorArray() const {
    return gatherColumnMajor(rows, cols, [this](int32_t i, int32_t j) { return at(i, j); });
}

// ---- ColumnMajorMatrix ------------------------------------------------------

ColumnMajorMatrix::ColumnMajorMatrix(int32_t rows, int32_t cols, double* data)
    : Matrix(rows, cols), data(data ? data : allocateMatrix(rows, cols)) {}

// The conversion already returns a new array in the right layout, and this matrix simply becomes
// its owner.
ColumnMajorMatrix::ColumnMajorMatrix(const Matrix& source)
    : Matrix(source.rows, source.cols), data(source.toColumnMajorArray()) {}

ColumnMajorMatrix::~ColumnMajorMatrix() {
    delete[] data;
}

double ColumnMajorMatrix::get(int32_t row, int32_t col) const {
    checkIndex(*this, row, col);
    return at(row, col);
}

void ColumnMajorMatrix::set(int32_t row, int32_t col, double value) {
    checkIndex(*this, row, col);
    at(row, col) = value;
}

double* ColumnMajorMatrix::toRowMajorArray() const {
    return gatherRowMajor(rows, cols, [this](int32_t i, int32_t j) { return at(i, j); });
}

// A block copy, as the storage is already column-major.
double* ColumnMajorMatrix::toColumnMajorArray() const {
    double* out = allocateMatrix(rows, cols);
    std::memcpy(out, data, size_t(rows) * size_t(cols) * sizeof(double));
    return out;
}

// ---- TargetWeightMatrix -----------------------------------------------------

TargetWeightMatrix::TargetWeightMatrix(int32_t rows, int32_t cols)
    : Matrix(rows, cols),
      rowArrays(size_t(rows)),
      rowMedians(size_t(rows), 0.0),
      columnMedians(size_t(cols), 0.0),
      rowMediansValid(true),
      columnMediansValid(true) {
    // The trailing () zeroes the row. The constructor marks the medians valid with value 0, which
    // holds only because the values start at zero.
    for (double*& row : rowArrays) row = new double[size_t(cols)]();
}

// The median vectors get their full length although their contents are stale, because removeRows
// and removeColumn shift their entries without looking at the flags.
TargetWeightMatrix::TargetWeightMatrix(int32_t rows, int32_t cols, std::vector<double*> arrays)
    : Matrix(rows, cols), rowArrays(std::move(arrays)), rowMedians(size_t(rows)), columnMedians(size_t(cols)) {}

TargetWeightMatrix::TargetWeightMatrix(const RowMajorMatrix& source)
    : Matrix(source.rows, source.cols), rowMedians(size_t(source.rows)), columnMedians(size_t(source.cols)) {
    // The row arrays move into rowArrays and stay in use; only the outer pointer array is freed.
    // The flags are still false at this point, so computeMedians fills both vectors.
    double** arrays = source.toRowArrays();
    rowArrays.assign(arrays, arrays + rows);
    delete[] arrays;
    computeMedians("all");
}

TargetWeightMatrix::~TargetWeightMatrix() {
    for (double* row : rowArrays) delete[] row;
}

// Indices must be in range, as nothing checks them. One changed value can shift the median of its
// row and of its column, hence both flags.
void TargetWeightMatrix::set(int32_t row, int32_t col, double value) {
    rowArrays[size_t(row)][col] = value;
    rowMediansValid = columnMediansValid = false;
}

double** TargetWeightMatrix::toRowArrays() const {
    return gatherRowArrays(rows, cols, [this](int32_t i, int32_t j) { return rowArrays[size_t(i)][j]; });
}

double* TargetWeightMatrix::toRowMajorArray() const {
    return gatherRowMajor(rows, cols, [this](int32_t i, int32_t j) { return rowArrays[size_t(i)][j]; });
}

double* TargetWeightMatrix::toColumnMajorArray() const {
    return gatherColumnMajor(rows, cols, [this](int32_t i, int32_t j) { return rowArrays[size_t(i)][j]; });
}

// Work is done only for a vector that is both requested and stale, so repeated calls are cheap.
// Code that writes to rowArrays directly must clear the flags first, or old medians are kept.
void TargetWeightMatrix::computeMedians(const std::string& which) {
    const bool all = which == "all";
    if (!rowMediansValid && (all || which == "row")) {
        // The false keeps the median search from reordering the row, which would mix up the
        // samples. The column pass below can pass true because it works on a scratch copy.
        for (int32_t i = 0; i < rows; ++i) rowMedians[size_t(i)] = median(rowArrays[size_t(i)], cols, false);
        rowMediansValid = true;
    }
    if (!columnMediansValid && (all || which == "column")) {
        // One column-major copy (a tiled gather) rather than a strided walk
        // over every row per column.
        std::unique_ptr<double[]> byColumns(toColumnMajorArray());
        for (int32_t j = 0; j < cols; ++j)
            columnMedians[size_t(j)] = median(byColumns.get() + size_t(j) * size_t(rows), rows, true);
        columnMediansValid = true;
    }
}

// Returns a copy, so the caller's medians stay as they were when the matrix is changed or shrunk
// afterwards.
std::vector<double> TargetWeightMatrix::getRowMedians() {
    computeMedians("row");
    return rowMedians;
}

std::vector<double> TargetWeightMatrix::getColumnMedians() {
    computeMedians("column");
    return columnMedians;
}

// The new matrix gets its own row arrays but the same name and target pointers, so those objects
// must outlive both matrices. Medians that are stale are left at zero and their flags are copied
// as false, so the clone computes them when asked.
TargetWeightMatrix* TargetWeightMatrix::clone() const {
    double** arrays = toRowArrays();
    auto* copy = new TargetWeightMatrix(rows, cols, std::vector<double*>(arrays, arrays + rows));
    delete[] arrays;
    if (rowMediansValid) copy->rowMedians = rowMedians;
    if (columnMediansValid) copy->columnMedians = columnMedians;
    copy->rowMediansValid = rowMediansValid;
    copy->columnMediansValid = columnMediansValid;
    copy->sampleNames = sampleNames;
    copy->targets = targets;
    return copy;
}

// Compacts in place in one pass: removing {1, 3} from five rows frees rows 1 and 3, moves row 2 to
// 1 and row 4 to 2, and leaves three. The indices must ascend, since the cursor waits for the
// current one and would never reach a smaller one after it.
void TargetWeightMatrix::removeRows(const std::vector<uint32_t>& indices) {
    size_t next = 0;  // next index of `indices` to remove
    size_t kept = 0;
    // Targets are moved along only when there is one per row; a table without targets keeps its
    // vector as it is.
    const bool hasTargets = targets.size() == rowArrays.size();
    for (size_t i = 0; i < rowArrays.size(); ++i) {
        if (next < indices.size() && indices[next] == i) {
            delete[] rowArrays[i];
            ++next;
            continue;
        }
        // A row's median depends on that row alone, so it travels with the row and its flag is
        // left unchanged. Column medians lose values and are marked stale at the end.
        rowArrays[kept] = rowArrays[i];
        rowMedians[kept] = rowMedians[i];
        if (hasTargets) targets[kept] = targets[i];
        ++kept;
    }
    rowArrays.resize(kept);
    rowMedians.resize(kept);
    if (hasTargets) targets.resize(kept);
    rows = int32_t(kept);
    columnMediansValid = false;
}

void TargetWeightMatrix::removeRow(uint32_t index) {
    removeRows({index});
}

// Closes the gap in every row; with 5 columns and index 1, three values move left. memmove is
// needed as the ranges overlap. The row allocations keep their old length and only cols shrinks.
// The index must be below cols.
void TargetWeightMatrix::removeColumn(uint32_t index) {
    for (double* row : rowArrays)
        std::memmove(row + index, row + index + 1, size_t(cols - int32_t(index) - 1) * sizeof(double));
    columnMedians.erase(columnMedians.begin() + index);
    if (index < sampleNames.size()) sampleNames.erase(sampleNames.begin() + index);
    --cols;
    rowMediansValid = false;
}

void TargetWeightMatrix::removeColumn(const char* sampleName) {
    for (size_t j = 0; j < sampleNames.size(); ++j) {
        if (std::strcmp(sampleNames[j], sampleName) == 0) {
            // Returning at once matters, because the removal also erases the name from the vector
            // being walked.
            removeColumn(uint32_t(j));
            return;
        }
    }
}

// ---- free operations --------------------------------------------------------

void multiply(const Matrix& a, const Matrix& b, Matrix& c) {
    // The inner dimensions must agree and c must already have the result's shape; it is never
    // resized.
    if (a.cols != b.rows || c.rows != a.rows || c.cols != b.cols) throw InvalidArgument(MATRIX_SHAPE_FAULT);
    const int32_t n = a.rows, k = a.cols, m = b.cols;
    // a by rows and b by columns, so both walks of the inner sum are linear;
    // the sum runs over l from 0 up, as through get().
    std::unique_ptr<double[]> left(a.toRowMajorArray());
    std::unique_ptr<double[]> right(b.toColumnMajorArray());
    // A separate result buffer, written to c only at the end, so c may be a or b when the shapes
    // allow it.
    std::unique_ptr<double[]> out(new double[size_t(n) * size_t(m)]);
    for (int32_t i = 0; i < n; ++i) {
        const double* row = left.get() + size_t(i) * size_t(k);
        for (int32_t j = 0; j < m; ++j) {
            const double* col = right.get() + size_t(j) * size_t(k);
            double sum = 0;
            for (int32_t l = 0; l < k; ++l) sum += row[l] * col[l];
            out[size_t(i) * size_t(m) + size_t(j)] = sum;
        }
    }
    storeRowMajor(c, out.get());
}

void subtract(const Matrix& a, const Matrix& b, Matrix& c) {
    elementWise(a, b, c, [](double x, double y) { return x - y; });
}

void add(const Matrix& a, const Matrix& b, Matrix& c) {
    elementWise(a, b, c, [](double x, double y) { return x + y; });
}

// The column-major form of m is the row-major form of its transpose, so no further rearranging is
// needed: rows 1 2 3 and 4 5 6 give the array 1 4 2 5 3 6, read as three rows of two.
RowMajorMatrix* transpose(const Matrix& m) {
    return new RowMajorMatrix(m.cols, m.rows, m.toColumnMajorArray());
}

double* rowDeviations(const RowMajorMatrix& m, bool asStdDev) {
    double* out = new double[size_t(m.rows)];
    for (int32_t i = 0; i < m.rows; ++i) {
        // Without columns there is no mean to take, and the row is given 0 instead of a NaN.
        if (m.cols == 0) {
            out[i] = 0;
            continue;
        }
        const double sd = sampleStdDev(m.data + size_t(i) * size_t(m.cols), m.cols);
        out[i] = asStdDev ? sd : sd * sd;
    }
    return out;
}

// The count must be the number of rows the arrays were made with, as the pointer array does not
// carry its length.
void freeRowArrays(double** rowArrays, int32_t count) {
    if (!rowArrays) return;
    for (int32_t i = 0; i < count; ++i) delete[] rowArrays[i];
    delete[] rowArrays;
}
