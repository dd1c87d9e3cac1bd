// The recalibration table writer: the text table of a finished calibration
// (arguments, quantization map and the three count tables) or, for a
// sharded run, the binary partial table that a merge run adds up
// (PartialTable.h). Also the Bayesian empirical quality of a count cell and
// the quality quantization.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/qcal/PartialTable.h"
#include "algo/qcal/QualCalModel.h"

// Writes `model` to `path` (nothing for an empty path): the binary partial
// table when `binary` (with the stretches `covered`), else the text table.
// The file is written beside its final name and moved into place when
// complete. Fills the empirical
// quality of every cell it writes a row for. Throws InvalidArgument when
// the text file cannot be created, RuntimeError on write faults.
void RecalTableWriter(QualCalModel& model, const std::string& path, bool binary,
                      const std::vector<CoveredRegion>& covered = {});

// The text table of `model` (as RecalTableWriter writes it).
std::string recalTableText(QualCalModel& model);

// The empirical quality of `cell` (0 to min(60, maxQuality)) given the prior
// quality `prior`; stored in the cell's empiricalQuality.
double estimateEmpiricalQuality(QCalDataUnit& cell, int32_t maxQuality, double prior);

// Quantized score of every quality 0 .. maxQuality from the histogram of
// empirical qualities (maxQuality + 1 entries), merged down to `levels`
// intervals; bins at or below `minQuality` merge for free.
std::vector<int32_t> quantizeQualities(const std::vector<uint64_t>& histogram, int32_t levels, int32_t maxQuality,
                                       int32_t minQuality);
