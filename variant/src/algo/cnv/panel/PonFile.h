// PonFile: the panel-of-normals HDF5 file, one item per group at the root
// with its values in a dataset inside the group. Numbers are native
// doubles, texts variable-length C strings; vectors and string lists are
// rank 1, matrices rank 2 (slowest dimension first). Datasets are written
// contiguous, without attributes and without object times, so one panel
// always gives the same bytes; the library's default format bounds are
// kept, so older 1.8 readers load the files.
//
// Errors: `open` throws InvalidArgument "Failed to open Panel of Normals
// input file."; the readers report a missing dataset or one of another rank
// through their status; every other library failure is thrown as the
// library's H5::Exception for the caller to word. Main thread, one file at a
// time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/cnv/matrix/Matrix.h"

namespace H5 {
class DataSet;
class H5File;
}  // namespace H5

class PonFile {
public:
    enum class Mode { READ, CREATE };
    // FOUND; MISSING (no dataset at the path); WRONG_RANK (a dataset of
    // another rank, or one too large for a matrix).
    enum class Status { FOUND, MISSING, WRONG_RANK };

    PonFile();
    ~PonFile();
    PonFile(const PonFile&) = delete;
    PonFile& operator=(const PonFile&) = delete;

    // READ opens read-only; CREATE creates or truncates. Throws
    // InvalidArgument "Failed to open Panel of Normals input file." when
    // the library cannot.
    void open(const std::string& path, Mode mode);
    // Closes the file (nothing when not open); throws H5::Exception.
    void close();

    // Rank-1 doubles. Nothing is printed for a missing dataset.
    Status readDoubles(const std::string& dataset, std::vector<double>& values);
    // Rank-1 strings; a missing dataset prints "Dataset at %s is not
    // found.\n" to stderr.
    Status readStrings(const std::string& dataset, std::vector<std::string>& strings);
    // A rank-2 dataset [d0, d1] as a d0 x d1 matrix over the stored values;
    // missing datasets as readStrings.
    Status readMatrix(const std::string& dataset, std::unique_ptr<RowMajorMatrix>& matrix);
    // The same into `values` (row-major, resized to rows x cols), so that a
    // caller reading several matrices can reuse one buffer.
    Status readMatrix(const std::string& dataset, std::vector<double>& values, int32_t& rows, int32_t& cols);
    // A double in a scalar dataset.
    Status readScalar(const std::string& dataset, double& value);

    // The writers create `group` when no object has its path, then the
    // dataset (a full path) only when no object has that path; an existing
    // dataset is left as it is. Nothing is written for null or empty input.
    void writeDoubles(const std::string& group, const std::string& dataset, const double* values, size_t count);
    void writeStrings(const std::string& group, const std::string& dataset, const std::vector<std::string>& strings);
    // Shape [rows, cols], element [i][j] = matrix(i, j).
    void writeMatrix(const std::string& group, const std::string& dataset, const Matrix* matrix);
    // Shape [cols, rows], element [j][i] = matrix(i, j).
    void writeMatrixTransposed(const std::string& group, const std::string& dataset, const Matrix* matrix);
    // Three strings per target: contig, 1-based start, end. The first list
    // of a file also writes "/num_target_cols/values" = [3].
    void writeTargetList(const std::string& group, const std::string& dataset, const std::vector<CnvTarget*>& targets);
    void writeTargetNames(const std::string& group, const std::string& dataset, const std::vector<CnvTarget*>& targets);
    void writeScalar(const std::string& group, const std::string& dataset, double value);

private:
    // Opens a rank-2 dataset and gives its extents; WRONG_RANK too for one
    // too large for a matrix.
    Status openMatrix(const std::string& dataset, H5::DataSet& set, int32_t& rows, int32_t& cols);
    bool hasObject(const std::string& path) const;
    // Whether a dataset lies at `path`, every component tested in turn.
    bool hasDataset(const std::string& path) const;
    void ensureGroup(const std::string& group);
    void writeRaw(const std::string& group, const std::string& dataset, int rank, const unsigned long long* dims,
                  const double* values);

    std::string path_;
    std::unique_ptr<H5::H5File> file_;
};
