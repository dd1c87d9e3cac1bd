/*
 * Converts a panel of normals between its in-memory matrices and an HDF5 file of named datasets.
 * Loading runs in stages: readStored copies the datasets into a StoredPanel, checkSizes compares
 * their extents, and only then does load move them into the members, so later indexing can rely on
 * the sizes. Writing goes the other way through a temporary file, which is kept only after the
 * HDF5 file has closed. Both directions must agree on the dataset paths below and on which
 * matrices are stored transposed. Library exceptions are turned into RuntimeError at the outer
 * edge of each direction.
 */
#include "algo/cnv/panel/PanelOfNormals.h"

#include <H5Cpp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "algo/cnv/panel/PonFile.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/io/OutputFileGuard.h"

namespace {

// Each path is one group deep, which groupOf and the writer's group creation rely on. A group may
// hold several datasets: the panel target names sit beside the reduced matrix in /reduced_pon.
const char* const VERSION = "/version/values";
const char* const TARGETS = "/targets/block0_values";
const char* const FACTOR_NAMES = "/target_factors/index";
const char* const FACTORS = "/target_factors/values";
const char* const RAW_TARGETS = "/raw_targets/block0_values";
const char* const RAW_NAMES = "/raw_targets/index";
const char* const PANEL_TARGETS = "/log_normals_targets/block0_values";
const char* const PANEL_NAMES = "/reduced_pon/axis1";
const char* const VARIANCES = "/target_variances/block0_values";
const char* const COUNTS = "/fnt_control_matrix/block0_values";
const char* const COUNT_SAMPLES = "/fnt_control_matrix/axis0";
const char* const LOG_NORMALS = "/log_normals/block0_values";
const char* const LOG_SAMPLES = "/log_normals/block0_items";
const char* const PINV = "/log_normals_pinv/block0_values";
const char* const SINGULAR = "/log_normals_singular_values/block0_values";
const char* const REDUCED = "/reduced_pon/block0_values";
const char* const REDUCED_PINV = "/reduced_pon_pinv/block0_values";

struct LoadMessage {
    const char* dataset;
    const char* message;
};

// refuse searches this table by dataset path, so a new required dataset needs a row here to get
// its own wording. The two coverage matrices share one text.
const LoadMessage LOAD_MESSAGES[] = {
    {VERSION, "Failed to load version from Panel of Normals input file.\n"},
    {FACTOR_NAMES, "Failed to load target names from Panel of Normals input file.\n"},
    {RAW_NAMES, "Failed to load raw target names from Panel of Normals input file.\n"},
    {PANEL_NAMES, "Failed to load panel target names from Panel of Normals input file.\n"},
    {TARGETS, "Failed to load target list from Panel of Normals input file.\n"},
    {RAW_TARGETS, "Failed to load raw target list from Panel of Normals input file.\n"},
    {PANEL_TARGETS, "Failed to load panel target list from Panel of Normals input file.\n"},
    {COUNT_SAMPLES, "Failed to load sample names from Panel of Normals input file.\n"},
    {LOG_SAMPLES, "Failed to load panel sample names from Panel of Normals input file.\n"},
    {FACTORS, "Failed to load target factors (raw target count medians values) from Panel of Normals input file.\n"},
    {VARIANCES, "Failed to load target variances from Panel of Normals input file.\n"},
    {COUNTS, "Failed to load target normalized count from Panel of Normals input file.\n"},
    {LOG_NORMALS, "Failed to load target normalized count from Panel of Normals input file.\n"},
    {PINV, "Failed to load target count inverse matrix from Panel of Normals input file.\n"},
    {REDUCED, "Failed to load reduced target count matrix from Panel of Normals input file.\n"},
    {REDUCED_PINV, "Failed to load inverse of reduced target count matrix from Panel of Normals input file.\n"},
    {SINGULAR, "Failed to load singular values from Panel of Normals input file.\n"},
};

// A dataset that is missing, of another rank or of a size that disagrees.
[[noreturn]] void refuse(const char* dataset) {
    for (const LoadMessage& m : LOAD_MESSAGES)
        if (std::strcmp(m.dataset, dataset) == 0) throw RuntimeError(m.message);
    // Reached only for a path without a row in the table.
    throw RuntimeError(std::string("Failed to load ") + dataset + " from Panel of Normals input file.\n");
}

// A missing dataset and one of the wrong rank end in the same message; the caller cannot tell them
// apart.
void require(PonFile::Status status, const char* dataset) {
    if (status != PonFile::Status::FOUND) refuse(dataset);
}

// The group of a dataset path: everything before its last slash.
std::string groupOf(const char* dataset) {
    // "/targets/block0_values" gives "/targets". The path must contain a slash, since the result
    // of strrchr is used without a test.
    const char* slash = std::strrchr(dataset, '/');
    return std::string(dataset, size_t(slash - dataset));
}

// A leading decimal number; anything else reads as 0.
uint32_t leadingNumber(const std::string& text) {
    // Parsing stops at the first character that is not a digit, and the result is narrowed to 32
    // bits.
    return uint32_t(std::strtoul(text.c_str(), nullptr, 10));
}

// Transposes move values in square tiles, so that the strided side of a copy
// stays within the cache lines of one tile.
constexpr int32_t PANEL_TILE = 32;

// A stored [samples, targets] array as a targets x samples matrix. Its
// medians are left stale: the matrix computes them when first read.
std::unique_ptr<TargetWeightMatrix> byTargets(const std::vector<double>& stored, int32_t samples, int32_t targets) {
    // Every target gets its own array of `samples` values, and the array of row pointers is then
    // moved into the matrix. Stored element s * targets + t becomes arrays[t][s]: with 3 targets,
    // stored[4] is sample 1, target 1.
    std::vector<double*> arrays(static_cast<size_t>(targets));
    for (double*& row : arrays) row = new double[size_t(samples)];
    // Only the targets are tiled: each pass reads a short consecutive run from every sample and
    // writes to at most 32 rows. With 70 targets the tiles are 0-31, 32-63 and 64-69, the last cut
    // short by std::min.
    for (int32_t t0 = 0; t0 < targets; t0 += PANEL_TILE) {
        const int32_t t1 = std::min(targets, t0 + PANEL_TILE);
        for (int32_t s = 0; s < samples; ++s) {
            const double* in = stored.data() + size_t(s) * size_t(targets);
            for (int32_t t = t0; t < t1; ++t) arrays[size_t(t)][s] = in[t];
        }
    }
    return std::make_unique<TargetWeightMatrix>(targets, samples, std::move(arrays));
}

// A stored row-major array as a column-major matrix of the same shape.
std::unique_ptr<ColumnMajorMatrix> columnMajor(const std::vector<double>& stored, int32_t rows, int32_t cols) {
    // Shape and indices stay the same and only the memory order changes: element (i, j) is read
    // from i * cols + j. Rows are tiled here because consecutive i are neighbours in the
    // column-major result.
    auto m = std::make_unique<ColumnMajorMatrix>(rows, cols);
    for (int32_t i0 = 0; i0 < rows; i0 += PANEL_TILE) {
        const int32_t i1 = std::min(rows, i0 + PANEL_TILE);
        for (int32_t j = 0; j < cols; ++j)
            for (int32_t i = i0; i < i1; ++i) m->at(i, j) = stored[size_t(i) * size_t(cols) + size_t(j)];
    }
    return m;
}

// What a file holds, before it becomes the panel. The matrices are
// converted as they are read, through one buffer: every page of a fresh
// buffer costs a fault, and the panel's matrices are large.
struct StoredPanel {
    // A staging area: nothing reaches the PanelOfNormals members until every dataset has been read
    // and the sizes compared.
    std::vector<double> version;
    std::vector<std::string> factorNames, rawNames, panelNames, targets, rawTargets, panelTargets, countSamples,
        logSamples;
    std::vector<double> factors, variances, singular;
    std::unique_ptr<TargetWeightMatrix> counts, logNormals;  // targets x samples
    std::unique_ptr<ColumnMajorMatrix> pinv, reducedPinv;
    std::unique_ptr<RowMajorMatrix> reduced;  // as stored, [E, T]
    bool hasSingular = false;
};

// The order of the reads decides which message a file with several bad datasets produces; the
// version comes first.
void readStored(PonFile& file, StoredPanel& p) {
    require(file.readDoubles(VERSION, p.version), VERSION);
    // load takes element 0 of this array, so an empty one has to be refused here.
    if (p.version.empty()) refuse(VERSION);
    const std::pair<const char*, std::vector<std::string>*> strings[] = {
        {FACTOR_NAMES, &p.factorNames},   {RAW_NAMES, &p.rawNames},
        {PANEL_NAMES, &p.panelNames},     {TARGETS, &p.targets},
        {RAW_TARGETS, &p.rawTargets},     {PANEL_TARGETS, &p.panelTargets},
        {COUNT_SAMPLES, &p.countSamples}, {LOG_SAMPLES, &p.logSamples},
    };
    for (const auto& [dataset, out] : strings) require(file.readStrings(dataset, *out), dataset);
    require(file.readDoubles(FACTORS, p.factors), FACTORS);
    require(file.readDoubles(VARIANCES, p.variances), VARIANCES);
    // Shared by four matrix reads. Each result must be converted before the next read overwrites
    // the buffer and the two extents.
    std::vector<double> buffer;
    int32_t rows = 0, cols = 0;
    require(file.readMatrix(COUNTS, buffer, rows, cols), COUNTS);
    // The file's rows are samples and its columns targets, which is the argument order byTargets
    // expects.
    p.counts = byTargets(buffer, rows, cols);
    require(file.readMatrix(LOG_NORMALS, buffer, rows, cols), LOG_NORMALS);
    p.logNormals = byTargets(buffer, rows, cols);
    require(file.readMatrix(PINV, buffer, rows, cols), PINV);
    p.pinv = columnMajor(buffer, rows, cols);
    // Read without conversion, because load can reuse this array unchanged as a column-major
    // matrix of the transposed shape.
    require(file.readMatrix(REDUCED, p.reduced), REDUCED);
    require(file.readMatrix(REDUCED_PINV, buffer, rows, cols), REDUCED_PINV);
    p.reducedPinv = columnMajor(buffer, rows, cols);
    // The only optional dataset. Absence is accepted and remembered in hasSingular, while a
    // dataset of the wrong rank is still refused.
    const PonFile::Status singular = file.readDoubles(SINGULAR, p.singular);
    if (singular == PonFile::Status::WRONG_RANK) refuse(SINGULAR);
    p.hasSingular = singular == PonFile::Status::FOUND;
}

// The sizes of a file written by this system agree; the first that does not
// names its dataset. Without these, applying the panel would index past its
// arrays.
void checkSizes(const StoredPanel& p) {
    // A target takes three strings: contig, start and end. The division drops an incomplete last
    // record just as the loop in load does, so 7 strings count as 2 targets in both places.
    const size_t tf = p.targets.size() / 3;
    const size_t t = p.panelTargets.size() / 3;
    const size_t r = p.rawTargets.size() / 3;
    // Extents as stored: the coverage matrices hold them the other way round.
    const auto rows = [](const auto& m) { return size_t(m->rows); };
    const auto cols = [](const auto& m) { return size_t(m->cols); };
    // These extents, with the target counts above, are the reference sizes. The other datasets are
    // compared with them, so a disagreement is reported under the dataset that is compared, which
    // need not be the one that is off.
    const size_t s = cols(p.logNormals);
    const size_t s0 = cols(p.counts);
    const size_t e = rows(p.reducedPinv);
    // Name lists may be longer than needed, because load reads only their leading entries by
    // index. Numeric arrays must match exactly, and the panel may not have more targets than the
    // normalised counts. Singular values, when present, must number the smaller of targets and
    // samples: 5000 targets and 40 samples require 40.
    const std::pair<bool, const char*> checks[] = {
        {p.factorNames.size() >= tf, FACTOR_NAMES},
        {p.rawNames.size() >= r, RAW_NAMES},
        {p.panelNames.size() >= t, PANEL_NAMES},
        {p.countSamples.size() >= s0, COUNT_SAMPLES},
        {p.logSamples.size() >= s, LOG_SAMPLES},
        {p.factors.size() == tf && tf >= t, FACTORS},
        {p.variances.size() == t, VARIANCES},
        {rows(p.counts) == tf, COUNTS},
        {rows(p.logNormals) == t, LOG_NORMALS},
        {rows(p.pinv) == s && cols(p.pinv) == t, PINV},
        {rows(p.reduced) == e && cols(p.reduced) == t, REDUCED},
        {cols(p.reducedPinv) == t, REDUCED_PINV},
        {!p.hasSingular || p.singular.size() == std::min(t, s), SINGULAR},
    };
    // The table order sets the precedence when several sizes disagree.
    for (const auto& [agrees, dataset] : checks)
        if (!agrees) refuse(dataset);
}

// A library failure as the user sees it: the system's error when there is
// one, else the library's own text.
RuntimeError libraryFault(bool writing, const std::string& path, const H5::Exception& e) {
    // Relies on the caller having set errno to 0 before the library work; otherwise a leftover
    // value from an earlier call would be reported as the cause.
    if (errno != 0 && writing)
        return RuntimeError(errorMessage("%s: Failed to write to file %s: %s\n", "CNV", path.c_str(), strerror(errno)));
    if (errno != 0)
        return RuntimeError(errorMessage("%s: Failed to load file %s: %s\n", "CNV", path.c_str(), strerror(errno)));
    return RuntimeError(e.getFuncName() + ": " + e.getDetailMsg());
}

}  // namespace

// Inside the initialisers the size names mean the parameters, not the members of the same name, so
// the matrices do not depend on the order in which members are initialised. The coverage pointers
// stay null and ownsInputs stays false; write accepts null pointers and leaves their datasets out.
PanelOfNormals::PanelOfNormals(int32_t numTargets, int32_t numSamples, int32_t numSingularValues, int32_t numEigen,
                               double* pinv, std::vector<double> singular, double* reduced, double* reducedPinv,
                               const std::vector<CnvTarget*>& targets)
    : numTargets(numTargets),
      numSamples(numSamples),
      numSingularValues(numSingularValues),
      numEigen(numEigen),
      logNormalsPinv(std::make_unique<ColumnMajorMatrix>(numSamples, numTargets, pinv)),
      singularValues(std::move(singular)),
      reducedPon(std::make_unique<ColumnMajorMatrix>(numTargets, numEigen, reduced)),
      reducedPonPinv(std::make_unique<ColumnMajorMatrix>(numEigen, numTargets, reducedPinv)),
      rawTargets(targets) {}

// Only library exceptions are translated. The InvalidArgument from opening the file and the
// RuntimeError from refuse already carry their final text and pass through.
PanelOfNormals::PanelOfNormals(const std::string& path) {
    errno = 0;
    try {
        load(path);
    } catch (const H5::Exception& e) {
        throw libraryFault(false, path, e);
    }
}

PanelOfNormals::~PanelOfNormals() = default;

void PanelOfNormals::load(const std::string& path) {
    PonFile file;
    file.open(path, PonFile::Mode::READ);
    StoredPanel p;
    readStored(file, p);
    // Everything has been copied into `p` by now. Closing explicitly lets a failure surface,
    // whereas the destructor of PonFile would swallow it.
    file.close();
    checkSizes(p);

    version = p.version[0];
    ownsInputs = true;
    // Records of a target list, three strings a target, named from `names`.
    const auto records = [this](const std::vector<std::string>& list, const std::vector<std::string>& names) {
        // Reading names[i / 3] is within range only because checkSizes has compared each name list
        // with its target list.
        std::vector<CnvTarget*> out;
        for (size_t i = 0; i + 2 < list.size(); i += 3) {
            auto t = std::make_unique<CnvTarget>();
            // The record keeps a bare pointer into ownTexts_. A deque does not move its elements
            // when it grows at the end, so the pointer stays valid; in a vector, growth could
            // relocate short strings together with their characters.
            t->contig = ownTexts_.emplace_back(list[i]).c_str();
            // The file holds starts counted from 1 and memory holds them from 0, while the end is
            // kept as it is: stored "101" and "200" become start 100 and end 200. writeTargetList
            // adds the 1 back.
            t->start = leadingNumber(list[i + 1]) - 1;
            t->end = leadingNumber(list[i + 2]);
            t->name = names[i / 3];
            // The plain pointer is taken before ownership moves to ownTargets_; the record itself
            // stays at the same address.
            out.push_back(t.get());
            ownTargets_.push_back(std::move(t));
        }
        return out;
    };
    // The coverage matrices take their sample names and target records.
    const auto label = [this](std::unique_ptr<TargetWeightMatrix> m, const std::vector<std::string>& samples,
                              std::vector<CnvTarget*> targets) {
        // checkSizes has ensured at least one stored name per column; surplus names are ignored.
        for (int32_t j = 0; j < m->cols; ++j)
            m->sampleNames.push_back(ownTexts_.emplace_back(samples[size_t(j)]).c_str());
        m->targets = std::move(targets);
        return m;
    };
    ownNormalizedCounts_ = label(std::move(p.counts), p.countSamples, records(p.targets, p.factorNames));
    ownLogNormals_ = label(std::move(p.logNormals), p.logSamples, records(p.panelTargets, p.panelNames));
    // The public pointers alias the owned matrices, so for a loaded panel they are valid only as
    // long as the panel.
    normalizedCounts = ownNormalizedCounts_.get();
    logNormals = ownLogNormals_.get();
    rawTargets = records(p.rawTargets, p.rawNames);
    targetFactors = std::move(p.factors);
    targetVariances = std::move(p.variances);

    // The sizes come from the matrices themselves and must be read before the moves below empty
    // the pointers.
    numTargets = p.pinv->cols;
    numSamples = p.pinv->rows;
    numEigen = p.reducedPinv->rows;
    logNormalsPinv = std::move(p.pinv);
    // The stored [E, T] array read column by column is the T x E matrix.
    reducedPon = std::make_unique<ColumnMajorMatrix>(p.reduced->cols, p.reduced->rows, p.reduced->data);
    // The array now belongs to reducedPon, so the old holder must let go of it or both would free
    // it. No values move: element (e, t) of the stored array and (t, e) of the new matrix both lie
    // at e * T + t, for example 2005 for T = 1000, e = 2, t = 5.
    p.reduced->data = nullptr;
    reducedPonPinv = std::move(p.reducedPinv);
    // -1 separates a file without the dataset from one whose dataset is empty, which gives 0.
    numSingularValues = p.hasSingular ? int32_t(p.singular.size()) : -1;
    singularValues = std::move(p.singular);
}

void PanelOfNormals::write(const std::string& path) const {
    OutputFileGuard guard(path);
    // HDF5 opens files by path, so the guard's descriptor is taken and closed first; the library
    // then truncates and fills the same temporary file.
    const int fd = guard.takeDescriptor();
    if (fd < 0 || ::close(fd) != 0) throw InvalidArgument("Failed to open Panel of Normals input file.");
    // Cleared after the descriptor work, so that libraryFault sees only errors raised while
    // writing.
    errno = 0;
    try {
        PonFile file;
        file.open(guard.path(), PonFile::Mode::CREATE);
        // The stored number is fixed and does not follow the `version` member.
        const double format = 6.0;
        file.writeDoubles(groupOf(VERSION), VERSION, &format, 1);
        // Stands in for the targets of a null matrix. It has to outlive the two references below,
        // and an empty list makes the writer skip the dataset.
        const std::vector<CnvTarget*> none;
        const std::vector<CnvTarget*>& countTargets = normalizedCounts ? normalizedCounts->targets : none;
        const std::vector<CnvTarget*>& panelTargets = logNormals ? logNormals->targets : none;
        file.writeTargetList(groupOf(TARGETS), TARGETS, countTargets);
        file.writeTargetList(groupOf(RAW_TARGETS), RAW_TARGETS, rawTargets);
        file.writeTargetList(groupOf(PANEL_TARGETS), PANEL_TARGETS, panelTargets);
        file.writeDoubles(groupOf(FACTORS), FACTORS, targetFactors.data(), targetFactors.size());
        // At most numTargets values are written. The clamp at 0 keeps a negative count from
        // becoming a huge size_t.
        file.writeDoubles(groupOf(VARIANCES), VARIANCES, targetVariances.data(),
                          std::min(targetVariances.size(), size_t(std::max(numTargets, 0))));
        // Memory holds targets x samples and the file [samples, targets], which byTargets turns
        // back on loading.
        file.writeMatrixTransposed(groupOf(COUNTS), COUNTS, normalizedCounts);
        file.writeMatrixTransposed(groupOf(LOG_NORMALS), LOG_NORMALS, logNormals);
        file.writeMatrix(groupOf(PINV), PINV, logNormalsPinv.get());
        // T x E in memory is stored as [E, T], the layout whose array load adopts without copying.
        file.writeMatrixTransposed(groupOf(REDUCED), REDUCED, reducedPon.get());
        file.writeMatrix(groupOf(REDUCED_PINV), REDUCED_PINV, reducedPonPinv.get());
        file.writeTargetNames(groupOf(FACTOR_NAMES), FACTOR_NAMES, countTargets);
        file.writeTargetNames(groupOf(RAW_NAMES), RAW_NAMES, rawTargets);
        file.writeTargetNames(groupOf(PANEL_NAMES), PANEL_NAMES, panelTargets);
        // Names stop at the shorter of the column count and the name list; a null matrix gives an
        // empty list.
        const auto samples = [](const TargetWeightMatrix* m) {
            std::vector<std::string> names;
            if (m)
                for (int32_t j = 0; j < m->cols && size_t(j) < m->sampleNames.size(); ++j)
                    names.emplace_back(m->sampleNames[size_t(j)]);
            return names;
        };
        file.writeStrings(groupOf(COUNT_SAMPLES), COUNT_SAMPLES, samples(normalizedCounts));
        file.writeStrings(groupOf(LOG_SAMPLES), LOG_SAMPLES, samples(logNormals));
        // With numSingularValues at -1 the count becomes 0 and nothing is written, so a panel
        // loaded without singular values is stored without them again.
        file.writeDoubles(groupOf(SINGULAR), SINGULAR, singularValues.data(),
                          std::min(singularValues.size(), size_t(std::max(numSingularValues, 0))));
        // Must come before keep(): a failure while closing then still counts as a failed write.
        file.close();
    } catch (const H5::Exception& e) {
        // Reports the path the caller asked for, not the temporary name.
        throw libraryFault(true, path, e);
    }
    // Reached only when every dataset was written and the file closed; an exception on the way
    // skips it.
    guard.keep();
}
