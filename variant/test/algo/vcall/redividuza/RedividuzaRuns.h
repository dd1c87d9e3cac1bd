// The same-records check of the Redividuza fixture tests: runs with other
// threads, shards and settings, and a two-shard run joined by --merge.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/DriverRun.h"

namespace testkit {

// Runs the driver in `dir` for each (driver arguments, algo arguments) of
// `runs` and for the shards chr1:1-50123 and chr1:50124-200000 joined by
// `--algo Redividuza --merge`; every output's records must equal `expected`.
// `call(driverArgs, algoArgs, out)` runs the algo, `body(out)` gives an
// output's records; outputs are run<i>, p1, p2 and merged followed by `suffix`.
void expectSameRecords(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& runs,
                       const std::string& suffix,
                       const std::function<DriverRun(const std::string&, const std::string&, const std::string&)>& call,
                       const std::function<std::string(const std::string&)>& body, const std::string& expected);

}  // namespace testkit
