// Running the driver in a test directory and comparing the records that
// read-writing algos give in runs with other threads and shards.
#pragma once

#include <string>
#include <vector>

namespace testkit {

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

// Runs the algo segment `algo` ("--algo Name [options]") on `bam`
// (reference ref.fa), writing a BAM, at 1 and 8
// threads, at 8 threads with `--traverse_param traverse`, and once per
// entry of `shardRuns` (its --shard options); expects the same records
// from all, the sharded runs' joined in order. `driverOptions` (such as a
// --read_filter) go into every run.
void expectSameRecordsInEveryRun(const std::string& dir, const std::string& algo, const std::string& bam,
                                 const std::string& traverse, const std::vector<std::string>& shardRuns,
                                 const std::string& driverOptions = "");

}  // namespace testkit
