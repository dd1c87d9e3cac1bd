/*
 * Reads and writes HDF5 datasets of doubles, strings and matrices for the panel code. An instance
 * holds at most one open file, and the read and write methods need open to have succeeded first.
 * Reads test each path component before opening a dataset and answer with a Status for absence or
 * an unexpected shape, while other library failures leave as H5 exceptions. Writes create the
 * group when needed, skip empty input and leave an existing dataset untouched. Object times are
 * switched off for groups and datasets alike, so that equal content gives equal headers.
 */
#include "algo/cnv/panel/PonFile.h"

#include <H5Cpp.h>

#include <cstdio>
#include <limits>

#include "base/Exception.h"

namespace {

const char* const OPEN_FAULT = "Failed to open Panel of Normals input file.";

// The library's own error printing, off once for the process.
void silenceLibrary() {
    // Initialising a local static runs exactly once, so repeated calls from open cost nothing; the
    // comma expression only gives the variable a value.
    static const bool silenced = (H5::Exception::dontPrint(), true);
    (void)silenced;
}

// Creation lists without object times: with times, two writes of one panel
// differ in their object headers.
H5::DSetCreatPropList datasetCreation() {
    H5::DSetCreatPropList list;
    // A C call, which reports failure by a negative result and not by an exception, so the failure
    // is turned into one here.
    if (H5Pset_obj_track_times(list.getId(), false) < 0)
        throw H5::PropListIException("H5Pset_obj_track_times", "cannot turn object times off");
    return list;
}

// Reading and writing both use this type, whose elements in memory are char pointers.
H5::StrType variableString() {
    return H5::StrType(H5::PredType::C_S1, H5T_VARIABLE);
}

// The dataset's extents; false when its rank is not `rank`.
bool extents(const H5::DataSet& set, int rank, std::vector<hsize_t>& dims) {
    // A scalar dataset has rank 0 and therefore fails the comparison for vectors and matrices.
    const H5::DataSpace space = set.getSpace();
    if (!space.isSimple() || space.getSimpleExtentNdims() != rank) return false;
    // The library writes `rank` entries through the pointer, so the vector must have that size
    // beforehand.
    dims.assign(size_t(rank), 0);
    space.getSimpleExtentDims(dims.data());
    return true;
}

// Opens a present dataset of `rank`; a missing one is reported on stderr
// when `report` is set.
PonFile::Status openRanked(const H5::H5File& file, bool present, const std::string& dataset, int rank, bool report,
                           H5::DataSet& set, std::vector<hsize_t>& dims) {
    // `present` comes from hasDataset, because opening an absent dataset would throw where a
    // MISSING status is wanted.
    if (!present) {
        if (report) fprintf(stderr, "Dataset at %s is not found.\n", dataset.c_str());
        return PonFile::Status::MISSING;
    }
    set = file.openDataSet(dataset);
    return extents(set, rank, dims) ? PonFile::Status::FOUND : PonFile::Status::WRONG_RANK;
}

}  // namespace

PonFile::PonFile() = default;

// An exception must not leave a destructor, so a failed close is dropped here. Callers that need
// to know whether the file was completed call close themselves.
PonFile::~PonFile() {
    try {
        close();
    } catch (const H5::Exception&) {
    }
}

void PonFile::open(const std::string& path, Mode mode) {
    silenceLibrary();
    // Reusing the object closes the earlier file first.
    close();
    path_ = path;
    try {
        if (mode == Mode::READ) {
            file_ = std::make_unique<H5::H5File>(path, H5F_ACC_RDONLY);
        } else {
            // Truncation discards whatever the path held, so a caller that wants to keep an old
            // file must pass another name.
            file_ = std::make_unique<H5::H5File>(path, H5F_ACC_TRUNC);
        }
    } catch (const H5::Exception&) {
        // Every library failure to open becomes the same message, whether the file is absent or is
        // not HDF5.
        throw InvalidArgument(OPEN_FAULT);
    }
}

void PonFile::close() {
    if (!file_) return;
    // Ownership leaves the member before the library call. If closing throws, file_ is already
    // null and the destructor does not try a second time.
    std::unique_ptr<H5::H5File> file = std::move(file_);
    file->close();
}

bool PonFile::hasObject(const std::string& path) const {
    // The result is positive for present, 0 for absent and negative for failure; a failure counts
    // as absent.
    return H5Lexists(file_->getId(), path.c_str(), H5P_DEFAULT) > 0;
}

bool PonFile::hasDataset(const std::string& path) const {
    // H5Lexists on "/a/b" fails rather than answers when "/a" is absent, and
    // opening an absent dataset fails as a file error: test each component.
    size_t from = 1;
    // For "/targets/block0_values" the first pass tests "/targets" (slash at 8), the second starts
    // at 9, finds no slash and tests the whole path.
    while (true) {
        const size_t slash = path.find('/', from);
        const std::string prefix = path.substr(0, slash);
        if (!hasObject(prefix)) return false;
        const H5O_type_t type = file_->childObjType(prefix);
        // The last component must be a dataset and each earlier one a group; anything else counts
        // as not present.
        if (slash == std::string::npos) return type == H5O_TYPE_DATASET;
        if (type != H5O_TYPE_GROUP) return false;
        from = slash + 1;
    }
}

// The library converts stored numbers to double while reading. A missing dataset is not announced
// on stderr here, unlike in readStrings and openMatrix, and `values` is then left empty.
PonFile::Status PonFile::readDoubles(const std::string& dataset, std::vector<double>& values) {
    values.clear();
    H5::DataSet set;
    std::vector<hsize_t> dims;
    const Status status = openRanked(*file_, hasDataset(dataset), dataset, 1, false, set, dims);
    if (status != Status::FOUND) return status;
    values.resize(size_t(dims[0]));
    if (!values.empty()) set.read(values.data(), H5::PredType::NATIVE_DOUBLE);
    return Status::FOUND;
}

PonFile::Status PonFile::readStrings(const std::string& dataset, std::vector<std::string>& strings) {
    strings.clear();
    H5::DataSet set;
    std::vector<hsize_t> dims;
    const Status status = openRanked(*file_, hasDataset(dataset), dataset, 1, true, set, dims);
    if (status != Status::FOUND) return status;
    if (dims[0] == 0) return Status::FOUND;
    const H5::StrType type = variableString();
    // The library allocates every string and stores its address here.
    std::vector<char*> buffer(size_t(dims[0]), nullptr);
    set.read(buffer.data(), type);
    strings.reserve(buffer.size());
    // An element without text comes back as null and is read as an empty string.
    for (const char* s : buffer) strings.emplace_back(s ? s : "");
    // Frees the strings the library allocated, so it must follow the copying above.
    H5::DataSet::vlenReclaim(buffer.data(), type, set.getSpace());
    return Status::FOUND;
}

PonFile::Status PonFile::openMatrix(const std::string& dataset, H5::DataSet& set, int32_t& rows, int32_t& cols) {
    std::vector<hsize_t> dims;
    const Status status = openRanked(*file_, hasDataset(dataset), dataset, 2, true, set, dims);
    if (status != Status::FOUND) return status;
    constexpr hsize_t LIMIT = hsize_t(std::numeric_limits<int32_t>::max());
    // Matrix extents are int32_t, so anything above 2147483647 is rejected before the narrowing
    // casts, under the same status as a wrong rank.
    if (dims[0] > LIMIT || dims[1] > LIMIT) return Status::WRONG_RANK;
    rows = int32_t(dims[0]);
    cols = int32_t(dims[1]);
    return Status::FOUND;
}

PonFile::Status PonFile::readMatrix(const std::string& dataset, std::unique_ptr<RowMajorMatrix>& matrix) {
    // Dropping the old matrix first means that any status but FOUND leaves a null pointer.
    matrix.reset();
    H5::DataSet set;
    int32_t rows = 0, cols = 0;
    const Status status = openMatrix(dataset, set, rows, cols);
    if (status != Status::FOUND) return status;
    matrix = std::make_unique<RowMajorMatrix>(rows, cols);
    if (rows != 0 && cols != 0) set.read(matrix->data, H5::PredType::NATIVE_DOUBLE);
    return Status::FOUND;
}

PonFile::Status PonFile::readMatrix(const std::string& dataset, std::vector<double>& values, int32_t& rows,
                                    int32_t& cols) {
    H5::DataSet set;
    rows = cols = 0;
    const Status status = openMatrix(dataset, set, rows, cols);
    if (status != Status::FOUND) return status;
    // The product is formed in size_t, since 50000 x 100000 would overflow 32 bits. Resizing keeps
    // the vector's capacity, which lets a caller pass one buffer to several reads.
    values.resize(size_t(rows) * size_t(cols));
    if (!values.empty()) set.read(values.data(), H5::PredType::NATIVE_DOUBLE);
    return Status::FOUND;
}

PonFile::Status PonFile::readScalar(const std::string& dataset, double& value) {
    if (!hasDataset(dataset)) return Status::MISSING;
    const H5::DataSet set = file_->openDataSet(dataset);
    // An array of one element is not a scalar: a value stored by writeDoubles with count 1 has to
    // be read with readDoubles.
    if (set.getSpace().getSimpleExtentType() != H5S_SCALAR) return Status::WRONG_RANK;
    set.read(&value, H5::PredType::NATIVE_DOUBLE);
    return Status::FOUND;
}

void PonFile::ensureGroup(const std::string& group) {
    if (hasObject(group)) return;
    // The C++ layer has no group creation list: the group is made by the C call.
    const hid_t creation = H5Pcreate(H5P_GROUP_CREATE);
    if (creation < 0) throw H5::PropListIException("H5Pcreate", "cannot make a group creation list");
    hid_t id = -1;
    // When the property cannot be set, id stays -1 and the throw below covers both failures, after
    // the creation list has been released.
    if (H5Pset_obj_track_times(creation, false) >= 0)
        id = H5Gcreate2(file_->getId(), group.c_str(), H5P_DEFAULT, creation, H5P_DEFAULT);
    H5Pclose(creation);
    // The group handle is closed only if it was made, because the || stops at a negative id.
    if (id < 0 || H5Gclose(id) < 0) throw H5::GroupIException("H5Gcreate2", "cannot create group " + group);
}

void PonFile::writeRaw(const std::string& group, const std::string& dataset, int rank, const unsigned long long* dims,
                       const double* values) {
    ensureGroup(group);
    // The first write wins: a dataset that exists is kept and the new values are ignored.
    if (hasObject(dataset)) return;
    // Copied element by element because hsize_t need not be the same type as unsigned long long.
    std::vector<hsize_t> extent(dims, dims + rank);
    const H5::DataSpace space(rank, extent.data());
    H5::DataSet set = file_->createDataSet(dataset, H5::PredType::NATIVE_DOUBLE, space, datasetCreation());
    set.write(values, H5::PredType::NATIVE_DOUBLE);
}

void PonFile::writeDoubles(const std::string& group, const std::string& dataset, const double* values, size_t count) {
    // Neither the dataset nor its group is created, so a later read answers MISSING and not an
    // empty array.
    if (!values || count == 0) return;
    const unsigned long long dims[1] = {count};
    writeRaw(group, dataset, 1, dims, values);
}

void PonFile::writeStrings(const std::string& group, const std::string& dataset,
                           const std::vector<std::string>& strings) {
    if (strings.empty()) return;
    ensureGroup(group);
    if (hasObject(dataset)) return;
    // Borrowed pointers into `strings`, valid through the write below.
    std::vector<const char*> pointers;
    pointers.reserve(strings.size());
    for (const std::string& s : strings) pointers.push_back(s.c_str());
    const hsize_t dims[1] = {strings.size()};
    const H5::DataSpace space(1, dims);
    const H5::StrType type = variableString();
    H5::DataSet set = file_->createDataSet(dataset, type, space, datasetCreation());
    set.write(pointers.data(), type);
}

void PonFile::writeMatrix(const std::string& group, const std::string& dataset, const Matrix* matrix) {
    if (!matrix) return;
    // The conversion returns a fresh array, owned and released here.
    std::unique_ptr<double[]> values(matrix->toRowMajorArray());
    const unsigned long long dims[2] = {(unsigned long long)matrix->rows, (unsigned long long)matrix->cols};
    writeRaw(group, dataset, 2, dims, values.get());
}

void PonFile::writeMatrixTransposed(const std::string& group, const std::string& dataset, const Matrix* matrix) {
    if (!matrix) return;
    // The column-major array of a matrix is the row-major array of its transpose, so swapping the
    // two extents is all that remains. For 3 targets x 2 samples the extents are [2, 3], and
    // target 2 of sample 1 lies at 1 * 3 + 2 = 5.
    std::unique_ptr<double[]> values(matrix->toColumnMajorArray());
    const unsigned long long dims[2] = {(unsigned long long)matrix->cols, (unsigned long long)matrix->rows};
    writeRaw(group, dataset, 2, dims, values.get());
}

void PonFile::writeTargetList(const std::string& group, const std::string& dataset,
                              const std::vector<CnvTarget*>& targets) {
    if (targets.empty()) return;
    const double columns = 3.0;
    // Repeated for each target list in a file; after the first, writeRaw finds the dataset and
    // leaves it.
    writeDoubles("/num_target_cols", "/num_target_cols/values", &columns, 1);
    std::vector<std::string> strings;
    strings.reserve(3 * targets.size());
    for (const CnvTarget* t : targets) {
        strings.emplace_back(t->contig);
        // Turns the 0-based start into the 1-based one of the file, 100 becoming "101". Widening
        // before the addition keeps the largest 32-bit start from wrapping to 0.
        strings.push_back(std::to_string(uint64_t(t->start) + 1));
        strings.push_back(std::to_string(t->end));
    }
    writeStrings(group, dataset, strings);
}

void PonFile::writeTargetNames(const std::string& group, const std::string& dataset,
                               const std::vector<CnvTarget*>& targets) {
    std::vector<std::string> names;
    names.reserve(targets.size());
    // Names follow the order of the targets, since the loader pairs them with the target list by
    // position.
    for (const CnvTarget* t : targets) names.push_back(t->name);
    writeStrings(group, dataset, names);
}

void PonFile::writeScalar(const std::string& group, const std::string& dataset, double value) {
    ensureGroup(group);
    if (hasObject(dataset)) return;
    // A scalar space has no dimensions, which is the form readScalar insists on.
    const H5::DataSpace space(H5S_SCALAR);
    H5::DataSet set = file_->createDataSet(dataset, H5::PredType::NATIVE_DOUBLE, space, datasetCreation());
    set.write(&value, H5::PredType::NATIVE_DOUBLE);
}
