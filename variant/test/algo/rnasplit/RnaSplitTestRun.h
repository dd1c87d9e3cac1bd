// Running the driver in a test directory and comparing the records of
// RNASplitReadsAtJunction runs, for the tests of this folder.
#pragma once

#include <string>
#include <vector>

namespace rnasplit_test {

struct DriverRun {
    int status = -1;
    std::string err;  // standard error
    // Whether some line of standard error equals `line`.
    bool hasLine(const std::string& line) const;
};

// Runs `driver <args>` in `dir` with TMPDIR there.
DriverRun runDriver(const std::string& dir, const std::string& args);
// Runs a shell command in `dir`; its standard output. A failure is a test failure.
std::string shellIn(const std::string& dir, const std::string& command);
// `text` cut at every `separator` (no empty last piece after a final one).
std::vector<std::string> splitText(const std::string& text, char separator);

// Runs RNASplitReadsAtJunction on `bam` (reference ref.fa) at 1 and 8
// threads, at 8 threads with `--traverse_param traverse`, and once per
// entry of `shardRuns` (its --shard options); expects the same records
// from all, the sharded runs' joined in order.
void expectSameRecordsInEveryRun(const std::string& dir, const std::string& bam, const std::string& traverse,
                                 const std::vector<std::string>& shardRuns);

}  // namespace rnasplit_test
