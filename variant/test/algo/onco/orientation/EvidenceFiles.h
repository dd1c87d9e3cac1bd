// Reading OrientationBias's evidence files back in the tests.
#pragma once

#include <string>
#include <vector>

// One non-zero cell of a depth histogram file: its key column, the bin's
// depth and the count.
struct HistogramCell {
    std::string key;
    int depth;
    long long count;
};
std::vector<HistogramCell> histogramCells(const std::string& path);

// The data rows of an alt table, without its two header lines.
std::vector<std::string> altTableRows(const std::string& path);
