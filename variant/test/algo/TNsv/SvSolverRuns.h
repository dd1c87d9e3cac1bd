// The SV solver runs of the driver tests: TNsv's evidence of a kit set,
// Kelvano's SV calling run over it, and sv_score.py's figures.
#pragma once

#include <string>

#include "support/DriverRun.h"

namespace svtest {

// " -r <set>/ref.fa -i <set>/tumor.bam -i <set>/normal.bam"
std::string simInputs(const std::string& sim);
// TNsv's evidence files of `sim` (data.vcf.gz, mate.vcf.gz at 8 threads) and
// an empty pre.vcf.gz with the tumor and normal columns, in `dir`; false,
// with the driver's standard error printed, when the evidence run fails.
bool collectEvidence(const std::string& dir, const std::string& sim);
// Kelvano's SV solver over those files, writing `out` in `dir`.
testkit::DriverRun runSolver(const std::string& dir, const std::string& sim, const std::string& driverOptions,
                             const std::string& options, const std::string& out);
// sv_score.py's JSON figure at `path` (keys joined by '.') for `calls`
// against the set's truth, the recall figures of `classes`; "none\n" when
// the figure is missing.
std::string svScore(const std::string& dir, const std::string& sim, const std::string& calls,
                    const std::string& classes, const std::string& path);

// What `bcftools norm -c w` reports on `calls` (a path in `dir`) against the
// set's reference: its warning lines (REF_MISMATCH ...), "" when REF agrees
// with the reference everywhere.
std::string referenceMismatches(const std::string& dir, const std::string& sim, const std::string& calls);

}  // namespace svtest
