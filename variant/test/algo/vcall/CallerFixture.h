// The haplotype callers in gvcf mode on the seeded variant fixture
// (VARIANT_FIXTURE_DIR): a test base that runs the driver on it and the
// checks every caller's gvcf output must pass. Suites skip when the fixture
// or bcftools is missing.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/DriverRun.h"
#include "support/TestSupport.h"

// Runs the driver in `dir` for each (driver arguments, algo arguments) of
// `runs` and for the shards chr1:1-50123 and chr1:50124-200000 joined by
// `--algo <algo> --merge`; every output's records must equal `expected`.
// `call(driverArgs, algoArgs, out)` runs the algo, `body(out)` gives an
// output's records; outputs are run<i>, p1, p2 and merged followed by `suffix`.
void expectSameRecordsOfRuns(const std::string& dir, const std::string& algo,
                             const std::vector<std::pair<std::string, std::string>>& runs, const std::string& suffix,
                             const std::function<testkit::DriverRun(const std::string&, const std::string&,
                                                                    const std::string&)>& call,
                             const std::function<std::string(const std::string&)>& body,
                             const std::string& expected);

class CallerFixtureTest : public testing::Test {
protected:
    // Called from the suite's SetUpTestSuite / TearDownTestSuite with the
    // --interval text and the algo segment before the output.
    static void openFixture(const std::string& intervals, const std::string& segment);
    static void closeFixture();
    void SetUp() override;

    // Runs the driver with `driverArgs`, the fixture inputs and the segment
    // followed by `algoArgs` writing `out`.
    static testkit::DriverRun call(const std::string& driverArgs, const std::string& algoArgs, const std::string& out);
    // The records of `vcf` without the header.
    static std::string body(const std::string& vcf);
    // The standard error of a run with dbgloc='*#1' (standard output dropped).
    static testkit::CommandResult debugRun(const std::string& driverArgs, const std::string& out);
    // The gap pieces of a dbgloc='*#1' run at -t 2 over the fixture with
    // --interval `interval` only.
    static std::map<long, long> gapPiecesOver(const std::string& interval);
    // With dbgloc='*#1' at -t 8, every truth variant lies outside the printed
    // gap pieces, that is inside an active region.
    static void expectTruthInActiveRegions();
    // The records at -t 1 are those at -t 8, with small shards, with
    // assemble_qlen 0 and 2, and of two --shard runs joined by `algo` --merge
    // (under a sanitizer: those at -t 8 are those with the smallest shards,
    // assemble_qlen 2 and the merged shard runs).
    static void expectSameRecords(const std::string& algo);

    static testkit::TempDir* dir;
    static std::string inputs, segment, truth, fixture;
};

// Writes ref.fa (chr1, 3 kb) and in.bam (60 reads of 100 bases every 40
// bases, alternately of samples A and B, read groups gA and gB) into `dir`:
// the callers' small hand-made inputs.
void writeTwoSampleInputs(const std::string& dir);

// Checks that the blocks and records of `gvcf` cover every base of the
// 1-based inclusive `intervals` of chr1 once, in order, and that touching
// blocks of one GQ band (bands split at `boundaries`) were merged. Returns
// the number of rows.
size_t expectTilingBlocks(const std::string& dir, const std::string& gvcf,
                          const std::vector<std::pair<long, long>>& intervals, const std::vector<int>& boundaries);

// The gap pieces "@chr1:<a>-<b> ..." of a dbgloc level-1 trace: a -> b
// (region lines, followed by their "#" line, left out).
std::map<long, long> gapPieces(const std::string& trace);

// Checks that no truth variant of `truthVcf` overlaps a gap piece; returns
// the number of variants looked at.
size_t expectTruthOutsidePieces(const std::string& dir, const std::string& truthVcf,
                                const std::map<long, long>& pieces);
