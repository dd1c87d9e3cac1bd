// The singular value decomposition behind a panel of normals: svdMatrix over
// base/math's decomposition (thin factors only), the pseudo-inverse from its
// factors, the reduction to the strongest components, and
// createPanelOfNormals, which turns a log-normalised targets x samples matrix
// into a PanelOfNormals.
//
// svdMatrix reports failures as false and never prints; createPanelOfNormals
// throws RuntimeError. One computation on the calling thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class PanelOfNormals;
class TargetWeightMatrix;

class svdMatrix {
public:
    svdMatrix(int32_t rows, int32_t cols);
    virtual ~svdMatrix();
    svdMatrix(const svdMatrix&) = delete;
    svdMatrix& operator=(const svdMatrix&) = delete;

    // Decomposes the rows x cols column-major `a`. `jobu` and `jobvt` are "S"
    // (the k leading vectors) or "N" (none); another letter gives false at
    // once. With `copyInput` false `a` is overwritten. False when LAPACK
    // reports an error (info != 0) in the workspace query or the
    // decomposition.
    bool decompose(double* a, const char* jobu, const char* jobvt, bool copyInput);
    // pinv (cols x rows, column-major) from u and vt, every singular
    // value inverted (no cut-off). False without u or vt.
    bool pseudoInverse();
    // Sets numEigen by eigenSampleCount, then reduced = U_E x Sigma_E
    // (rows x numEigen). False without u or singular values.
    bool reduce(int32_t requested);

    // Hands an array over (the caller frees it with delete[]); the object
    // no longer owns it.
    double* releasePseudoInverse();
    double* releaseReduced();
    std::vector<double> releaseSingularValues();
    // Frees vt at once (not needed after the pseudo-inverse).
    void freeVt();

    int32_t rows;
    int32_t cols;
    int32_t minDim;
    int32_t numEigen = 0;
    std::vector<double> singularValues;  // descending, minDim values
    bool hasSingularValues = false;
    double* u = nullptr;        // rows x minDim, column-major
    double* vt = nullptr;       // minDim x cols, column-major
    double* pinv = nullptr;     // cols x rows, column-major
    double* reduced = nullptr;  // rows x numEigen, column-major
};

// The number of eigen-samples kept from `count` descending singular values:
// min(requested, count) for requested >= 1; otherwise the leading values
// strictly above 0.7 x their mean, counted until the first that is not; 0
// without values.
int32_t eigenSampleCount(const double* singular, int32_t count, int32_t requested);

// A new panel from T targets x S samples of log-normalised coverage (values
// unchanged), keeping `requested` eigen-samples (0 or less: automatic).
// Throws RuntimeError "Failed to perform SVD on the target coverage matrix."
// (a failed decomposition or a leading singular value below 1e-9), "Failed
// to calculate pseudo-inverse." or "Failed to get low rank target weight
// matrix." (no eigen-sample kept). The panel's raw targets are those of
// `logNormals`, borrowed.
std::unique_ptr<PanelOfNormals> createPanelOfNormals(const TargetWeightMatrix& logNormals, int32_t requested);
