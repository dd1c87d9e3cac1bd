// The panel's text dumps and the text writers they share with the quality
// control and normalisation dumps: matrices as tab-separated tables ("%g"),
// vectors one value a line, target lists as "%s\t%u\t%u\t%s" lines with
// 1-based starts.
//
// Every writer returns its file finished but not yet moved into place
// (keep() does it; dropped, it is removed). Throws RuntimeError "%s: Failed
// to open file %s: %s\n" or "%s: Failed to close file %s: %s\n" with "CNV",
// the path and the system error text. One thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/cnv/matrix/Matrix.h"

class TextOutputFile;

// A header line when `header` is not empty; each row, after its label and a
// tab when the label vector has a non-empty label for it, its values.
std::unique_ptr<TextOutputFile> writeMatrixText(const Matrix& matrix, const std::string& path,
                                                const std::string& header, const std::vector<std::string>& rowLabels);
std::unique_ptr<TextOutputFile> writeValuesText(const std::string& path, const double* values, size_t count);
std::unique_ptr<TextOutputFile> writeTargetListText(const std::string& path, const std::vector<CnvTarget*>& targets);

// The nine dump files of a panel under `prefix`, in the order they are
// written: _inverse, _reduced_counts, _reduced_counts_inverse, _singular,
// _targetVar, _targetFactor, _logNormTargetList, _rawTargetList, _targetList.
std::vector<std::string> panelDumpPaths(const std::string& prefix);
