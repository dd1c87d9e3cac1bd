// Redividuza in gvcf mode on the seeded variant fixture (VARIANT_FIXTURE_DIR):
// the output is readable by bcftools, its blocks tile every base of the
// intervals once and follow the GQ bands, the records are the same whatever
// the threads, shards and assembly queue, the truth variants all lie in
// active regions, and a truncated input leaves no output behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "RedividuzaRuns.h"
#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

constexpr const char* INTERVALS = "chr1:5001-95000,chr1:100001-190000";
constexpr const char* GVCF = "--algo Redividuza --emit_mode gvcf --assemble_mode 5";

class RedividuzaFixture : public testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* fixture = std::getenv("VARIANT_FIXTURE_DIR");
        if (!fixture || !testkit::pathExists(std::string(fixture) + "/reads.bam") || !testkit::haveTool("bcftools"))
            return;
        dir = new testkit::TempDir();
        inputs = std::string("-r ") + fixture + "/ref.fa -i " + fixture + "/reads.bam --interval " + INTERVALS;
        truth = std::string(fixture) + "/truth.vcf.gz";
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        if (!dir) GTEST_SKIP() << "no variant fixture or no bcftools";
    }
    // Runs the driver with `driverArgs`, the fixture inputs and the gvcf
    // segment `algoArgs` writing `out`.
    static testkit::DriverRun call(const std::string& driverArgs, const std::string& algoArgs, const std::string& out) {
        return testkit::runDriver(dir->path(), driverArgs + " " + inputs + " " + GVCF + " " + algoArgs + " " + out);
    }
    // The records of `vcf` without the header.
    static std::string body(const std::string& vcf) { return testkit::shellIn(dir->path(), "bcftools view -H " + vcf); }

    static testkit::TempDir* dir;
    static std::string inputs, truth;
};
testkit::TempDir* RedividuzaFixture::dir = nullptr;
std::string RedividuzaFixture::inputs;
std::string RedividuzaFixture::truth;

// The band index of `gq` among the boundaries (each band [previous, b)).
size_t bandOf(const std::vector<int>& boundaries, int gq) {
    size_t band = 0;
    while (band < boundaries.size() && gq >= boundaries[band]) ++band;
    return band;
}

TEST_F(RedividuzaFixture, BlocksTileTheIntervalsAndFollowTheBands) {
    const testkit::DriverRun r = call("-t 8", "--gq_bands 5,20-60/20", "bands.g.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string header = testkit::shellIn(dir->path(), "bcftools view -h bands.g.vcf.gz | grep '^##GVCFBlock'");
    EXPECT_EQ(header,
              "##GVCFBlock0-5=minGQ=0(inclusive),maxGQ=5(exclusive)\n"
              "##GVCFBlock5-20=minGQ=5(inclusive),maxGQ=20(exclusive)\n"
              "##GVCFBlock20-40=minGQ=20(inclusive),maxGQ=40(exclusive)\n"
              "##GVCFBlock40-2147483647=minGQ=40(inclusive),maxGQ=2147483647(exclusive)\n");
    const std::vector<int> boundaries = {5, 20, 40};
    const std::string rows =
        testkit::shellIn(dir->path(), "bcftools query -f '%CHROM\\t%POS\\t%INFO/END\\t%REF\\t[%GQ]\\n' bands.g.vcf.gz");
    // Expected cover: 5001-95000 and 100001-190000 (1-based, inclusive).
    const std::vector<std::pair<long, long>> intervals = {{5001, 95000}, {100001, 190000}};
    size_t interval = 0;
    long next = intervals[0].first, lastEnd = -1;
    size_t lastBand = 99, blocks = 0;
    bool lastCertain = false;
    std::istringstream in(rows);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string chrom, endText, ref;
        long pos = 0;
        int gq = 0;
        fields >> chrom >> pos >> endText >> ref >> gq;
        ASSERT_EQ(chrom, "chr1");
        const long end = endText == "." ? pos + long(ref.size()) - 1 : std::stol(endText);
        if (pos != next && next > intervals[interval].second && interval + 1 < intervals.size()) {
            ++interval;
            next = intervals[interval].first;
            lastEnd = -1;
        }
        ASSERT_EQ(pos, next) << line;
        ASSERT_LE(end, intervals[interval].second) << line;
        // A block's GQ comes from its rounded PLs: one at a band's lower
        // boundary may stand for positions of the band below.
        const size_t band = bandOf(boundaries, gq);
        const bool certain = band == bandOf(boundaries, gq - 1);
        // Touching blocks of one band would have been one block.
        if (lastEnd + 1 == pos && certain && lastCertain) {
            EXPECT_NE(band, lastBand) << line;
        }
        lastBand = band;
        lastCertain = certain;
        lastEnd = end;
        next = end + 1;
        ++blocks;
    }
    EXPECT_EQ(interval, 1u);
    EXPECT_EQ(next, intervals[1].second + 1);
    EXPECT_GT(blocks, 1000u);
}

TEST_F(RedividuzaFixture, SameRecordsForThreadsShardsAndQueue) {
    ASSERT_EQ(call("-t 1", "", "t1.g.vcf.gz").status, 0);
    const std::string one = body("t1.g.vcf.gz");
    ASSERT_NE(one.find("<NON_REF>"), std::string::npos);
    const std::vector<std::pair<std::string, std::string>> runs = {
        {"-t 8", ""}, {"-t 8 --traverse_param 7000/300", ""}, {"-t 8", "--assemble_qlen 0"}, {"-t 3", "--assemble_qlen 2"}};
    testkit::expectSameRecords(dir->path(), runs, ".g.vcf.gz", call, body, one);
}

TEST_F(RedividuzaFixture, TruthVariantsLieOutsideTheGapPieces) {
    const testkit::CommandResult r = testkit::runCommand("cd " + dir->path() + " && TMPDIR=" + dir->path() +
                                                         " dbgloc='*#1' " + testkit::binaryPath("driver") + " -t 8 " +
                                                         inputs + " " + GVCF + " debug.g.vcf.gz 2>&1 >/dev/null");
    ASSERT_EQ(r.status, 0) << r.output;
    // "@chr1:<a + 1>-<b> chr1:<padded start + 1>-<padded end>" per gap piece.
    std::map<long, long> pieces;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        long a = 0, b = 0;
        if (sscanf(line.c_str(), "@chr1:%ld-%ld ", &a, &b) == 2) pieces[a] = b;
    }
    ASSERT_GT(pieces.size(), 100u);
    const std::string variants = testkit::shellIn(dir->path(), "bcftools query -f '%POS\\t%REF\\n' " + truth);
    std::istringstream in(variants);
    size_t checked = 0;
    for (std::string line; std::getline(in, line); ++checked) {
        std::istringstream fields(line);
        long pos = 0;
        std::string ref;
        fields >> pos >> ref;
        const long end = pos + long(ref.size()) - 1;
        // The last piece starting at or before the variant's end must end before it starts.
        auto piece = pieces.upper_bound(end);
        if (piece == pieces.begin()) continue;
        --piece;
        EXPECT_LT(piece->second, pos) << "truth variant " << line << " in gap piece " << piece->first;
    }
    EXPECT_GT(checked, 500u);
}

TEST_F(RedividuzaFixture, TruncatedInputLeavesNoOutput) {
    const char* fixture = std::getenv("VARIANT_FIXTURE_DIR");
    testkit::shellIn(dir->path(), std::string("head -c $(( $(stat -c %s ") + fixture + "/reads.bam) / 2 )) " + fixture +
                                      "/reads.bam > cut.bam && cp " + fixture + "/reads.bam.bai cut.bam.bai");
    const testkit::DriverRun r = testkit::runDriver(
        dir->path(), std::string("-t 4 -r ") + fixture + "/ref.fa -i cut.bam " + GVCF + " cut.g.vcf.gz");
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_FALSE(testkit::pathExists(dir->path() + "/cut.g.vcf.gz"));
    EXPECT_FALSE(testkit::pathExists(dir->path() + "/cut.g.vcf.gz.tbi"));
    EXPECT_TRUE(testkit::temporaryOutputs(dir->path() + "/cut.g.vcf.gz").empty());
}

}  // namespace
