// Tangent normalisation: a sample's log2, median-centred coverage minus its
// projection onto a panel's eigen-samples; the TangentNormalizedTable
// (".tn.tsv") with its debug side files; and the check that flags panel
// samples whose normalised coverage still shifts over a stretch of a contig.
//
// Errors are exceptions: InvalidArgument for shapes that do not fit,
// RuntimeError for files. Main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/cnv/matrix/Matrix.h"

class PanelOfNormals;
class TextOutputFile;

// One normalisation, every matrix with one column per sample in the input's
// order; the input's targets label the rows.
struct TangentNormalization {
    std::unique_ptr<RowMajorMatrix> tangentNormalized;  // targets x samples
    std::unique_ptr<RowMajorMatrix> betaHats;           // eigen-samples x samples
    std::unique_ptr<TargetWeightMatrix> input;          // a clone of what was normalised
    std::unique_ptr<TargetWeightMatrix> preTangent;     // log2, median-centred input
};

// log2 of a ratio below 1e-9, zero coverage included.
constexpr double LOG2_RATIO_FLOOR = -29.897352853986263;

// Normalises `matrix` (the rows of the panel's logNormals, in order; values
// already divided by the target factors) against `panel`. Other shapes throw
// InvalidArgument "Invalid matrix dimension.".
std::unique_ptr<TangentNormalization> tangentNormalize(const TargetWeightMatrix& matrix, const PanelOfNormals& panel);
// The mean of every column.
std::vector<double> columnMeans(const TargetWeightMatrix& matrix);
// prefix + ".tn.tsv", and with a non-zero `debug` prefix + ".betaHats.txt"
// and prefix + ".preTangent.txt": written and finished, not yet moved into
// place.
std::vector<std::unique_ptr<TextOutputFile>> writeTangentNormalized(const TangentNormalization& result,
                                                                    const std::string& prefix, int debug);
// The samples whose partial medians over a block of targets differ from the
// block's median by 0.12 or more, each once, in the order flagged; one line
// on stderr each. Throws InvalidArgument when the result's sample names and
// columns disagree.
std::vector<std::string> findSuspiciousSamples(const TangentNormalization& result);
