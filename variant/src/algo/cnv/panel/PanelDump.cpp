/*
 * Writes the matrices, vectors and target lists of a panel as text. Each writer opens a file,
 * prints to its stream and returns it finished, so closing errors surface before the caller
 * decides to keep it. The panel's dump pairs its contents with the path list by position and
 * returns the files together.
 */
#include "algo/cnv/panel/PanelDump.h"

#include <cerrno>
#include <cstring>

#include "algo/TextOutputFile.h"
#include "algo/cnv/panel/PanelOfNormals.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"

namespace {

// The order is a contract with dump(), which picks its paths by index 0 to 8; a new ending must be
// matched there.
const char* const DUMP_ENDINGS[] = {
    "_inverse.txt",      "_reduced_counts.txt",    "_reduced_counts_inverse.txt", "_singular.txt",   "_targetVar.txt",
    "_targetFactor.txt", "_logNormTargetList.txt", "_rawTargetList.txt",          "_targetList.txt",
};

std::unique_ptr<TextOutputFile> openText(const std::string& path) {
    auto file = std::make_unique<TextOutputFile>(path);
    if (!file->isOpen())
        throw RuntimeError(errorMessage("%s: Failed to open file %s: %s\n", "CNV", path.c_str(), strerror(errno)));
    return file;
}

// Ownership passes through: on failure the exception destroys the file, on success the caller gets
// it back and decides whether to keep it.
std::unique_ptr<TextOutputFile> finishText(std::unique_ptr<TextOutputFile> file) {
    if (!file->finish())
        throw RuntimeError(
            errorMessage("%s: Failed to close file %s: %s\n", "CNV", file->path().c_str(), strerror(errno)));
    return file;
}

}  // namespace

// Rows beyond the end of the label vector, or with an empty label, start directly with their first
// value. An empty label vector therefore means no label column.
std::unique_ptr<TextOutputFile> writeMatrixText(const Matrix& matrix, const std::string& path,
                                                const std::string& header, const std::vector<std::string>& rowLabels) {
    auto file = openText(path);
    FILE* out = file->stream();
    if (!header.empty()) fprintf(out, "%s\n", header.c_str());
    for (int32_t i = 0; i < matrix.rows; ++i) {
        if (size_t(i) < rowLabels.size() && !rowLabels[size_t(i)].empty())
            fprintf(out, "%s\t", rowLabels[size_t(i)].c_str());
        // The tab goes between values only, so a line has no trailing tab. %g prints six
        // significant digits, so the text does not restore the exact doubles.
        for (int32_t j = 0; j < matrix.cols; ++j) fprintf(out, j + 1 < matrix.cols ? "%g\t" : "%g", matrix.get(i, j));
        fputc('\n', out);
    }
    return finishText(std::move(file));
}

std::unique_ptr<TextOutputFile> writeValuesText(const std::string& path, const double* values, size_t count) {
    auto file = openText(path);
    for (size_t i = 0; i < count; ++i) fprintf(file->stream(), "%g\n", values[i]);
    return finishText(std::move(file));
}

std::unique_ptr<TextOutputFile> writeTargetListText(const std::string& path, const std::vector<CnvTarget*>& targets) {
    auto file = openText(path);
    // Only the start is shifted: the 0-based range 99 to 200 with exclusive end prints as 100 and
    // 200, which is the same range counted from 1 with both ends included.
    for (const CnvTarget* t : targets)
        fprintf(file->stream(), "%s\t%u\t%u\t%s\n", t->contig, t->start + 1, t->end, t->name.c_str());
    return finishText(std::move(file));
}

std::vector<std::string> panelDumpPaths(const std::string& prefix) {
    std::vector<std::string> paths;
    for (const char* ending : DUMP_ENDINGS) paths.push_back(prefix + ending);
    return paths;
}

// The first three matrices are dereferenced and must exist, while logNormals and normalizedCounts
// may be null and then give an empty list file. If a writer throws, the files already finished are
// destroyed with the vector and so are not kept.
std::vector<std::unique_ptr<TextOutputFile>> PanelOfNormals::dump(const std::string& prefix) const {
    const std::vector<std::string> paths = panelDumpPaths(prefix);
    const std::vector<CnvTarget*> none;
    const size_t targets = size_t(std::max(numTargets, 0));
    std::vector<std::unique_ptr<TextOutputFile>> files;
    const std::vector<std::string> noLabels;
    files.push_back(writeMatrixText(*logNormalsPinv, paths[0], "", noLabels));
    files.push_back(writeMatrixText(*reducedPon, paths[1], "", noLabels));
    files.push_back(writeMatrixText(*reducedPonPinv, paths[2], "", noLabels));
    files.push_back(writeValuesText(paths[3], singularValues.data(), size_t(std::max(numSingularValues, 0))));
    // The count is limited by both the target number and the vector length, so a shorter or empty
    // vector is written as far as it goes.
    files.push_back(writeValuesText(paths[4], targetVariances.data(), std::min(targets, targetVariances.size())));
    files.push_back(writeValuesText(paths[5], targetFactors.data(), std::min(targets, targetFactors.size())));
    files.push_back(writeTargetListText(paths[6], logNormals ? logNormals->targets : none));
    files.push_back(writeTargetListText(paths[7], rawTargets));
    files.push_back(writeTargetListText(paths[8], normalizedCounts ? normalizedCounts->targets : none));
    return files;
}
