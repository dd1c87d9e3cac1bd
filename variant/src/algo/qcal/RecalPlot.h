// Recalibration plot data: finished tables (typically one made before and
// one after recalibration) written as one comma-separated file listing, per
// read group, covariate value and event, each table's observations, errors,
// empirical and average reported quality, for a plotting tool.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

class ReadQualCal;

// Appends the rows of one table loaded with its counts kept, labelled
// `label`: QualityScore, Context and Cycle rows summed over the other
// covariates, in read-group, covariate, value (as text) and event order.
void writePlotRows(const ReadQualCal& table, FILE* out, const std::string& label);
// Writes the header line and the rows of every {table path, label} input,
// loading one table at a time, to `path` through an output guard (nothing is
// left at `path` on failure). Throws InvalidArgument for a table that cannot
// be loaded and RuntimeError "Failed to open file ..." / "Failed to write to
// file ..." for the output.
void writeRecalPlot(const std::string& path, const std::vector<std::pair<std::string, std::string>>& inputs);
