// PanelOfNormals: what copy-number calling needs from a set of normal
// samples (normalised and log-normalised panel coverage, per-target factors
// and variances, the pseudo-inverses, the singular values and the reduced
// panel), written to and loaded from a PonFile, and dumped as text.
//
// Sizes: T panel targets, S panel samples, E eigen-samples, k singular
// values; Tf targets and S0 samples in `normalizedCounts`.
//
// Errors are exceptions: a file that cannot be opened is InvalidArgument
// "Failed to open Panel of Normals input file."; a dataset that is missing,
// of another rank or of a size that disagrees with the others fails the load
// with RuntimeError and that dataset's message; other library failures are
// RuntimeError "CNV: Failed to load file ..." / "CNV: Failed to write to file
// ..." (with errno set) or the library's message. Main thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "algo/cnv/matrix/Matrix.h"

class TextOutputFile;

class PanelOfNormals {
public:
    // A panel built in memory. The three arrays (S x T, T x E and E x T,
    // column-major) are taken over; a null one is allocated uninitialised.
    // `targets` becomes rawTargets (borrowed). Variances, factors and both
    // coverage matrices start empty.
    PanelOfNormals(int32_t numTargets, int32_t numSamples, int32_t numSingularValues, int32_t numEigen, double* pinv,
                   std::vector<double> singular, double* reduced, double* reducedPinv,
                   const std::vector<CnvTarget*>& targets);
    // Loads the panel file at `path` (see the errors above).
    explicit PanelOfNormals(const std::string& path);
    virtual ~PanelOfNormals();
    PanelOfNormals(const PanelOfNormals&) = delete;
    PanelOfNormals& operator=(const PanelOfNormals&) = delete;

    // Writes the panel to `path` under a temporary name, moved into place
    // after the file is closed: a failed write leaves no panel and the
    // previous file as it was.
    void write(const std::string& path) const;
    // The nine text files under `prefix` (PanelDump.h), finished, not yet
    // moved into place (keep() does it).
    std::vector<std::unique_ptr<TextOutputFile>> dump(const std::string& prefix) const;

    int32_t numTargets = 0;
    int32_t numSamples = 0;
    int32_t numSingularValues = 0;  // -1: a loaded file without singular values
    int32_t numEigen = 0;
    std::unique_ptr<ColumnMajorMatrix> logNormalsPinv;  // S x T
    std::vector<double> singularValues;                 // descending
    std::unique_ptr<ColumnMajorMatrix> reducedPon;      // T x E
    std::unique_ptr<ColumnMajorMatrix> reducedPonPinv;  // E x T
    std::vector<double> targetVariances;                // T
    std::vector<CnvTarget*> rawTargets;
    std::vector<double> targetFactors;  // one per target of normalizedCounts
    // Tf x S0 and T x S; owned by the panel only when ownsInputs.
    TargetWeightMatrix* normalizedCounts = nullptr;
    TargetWeightMatrix* logNormals = nullptr;
    double version = 6.0;
    bool ownsInputs = false;

private:
    void load(const std::string& path);

    // What a loaded panel owns: the two matrices, the target records and
    // the texts (contigs, sample names) they point to.
    std::unique_ptr<TargetWeightMatrix> ownNormalizedCounts_;
    std::unique_ptr<TargetWeightMatrix> ownLogNormals_;
    std::vector<std::unique_ptr<CnvTarget>> ownTargets_;
    std::deque<std::string> ownTexts_;
};
