// Redividuza in gvcf mode on the seeded variant fixture (VARIANT_FIXTURE_DIR):
// the output is readable by bcftools, its blocks tile every base of the
// intervals once and follow the GQ bands, the records are the same whatever
// the threads, shards and assembly queue, the truth variants all lie in
// active regions, calls at dbSNP records take their ID and DB, and a
// truncated input leaves no output behind, nor does a given VCF cut short
// while region tasks are queued.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "../CallerFixture.h"

namespace {

constexpr const char* INTERVALS = "chr1:5001-95000,chr1:100001-190000";
constexpr const char* GVCF = "--algo Redividuza --emit_mode gvcf --assemble_mode 5";

class RedividuzaFixture : public CallerFixtureTest {
protected:
    static void SetUpTestSuite() { openFixture(INTERVALS, GVCF); }
    static void TearDownTestSuite() { closeFixture(); }
};

TEST_F(RedividuzaFixture, BlocksTileTheIntervalsAndFollowTheBands) {
    const testkit::DriverRun r = call("-t 8", "--gq_bands 5,20-60/20", "bands.g.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string header = testkit::shellIn(dir->path(), "bcftools view -h bands.g.vcf.gz | grep '^##GVCFBlock'");
    EXPECT_EQ(header,
              "##GVCFBlock0-5=minGQ=0(inclusive),maxGQ=5(exclusive)\n"
              "##GVCFBlock5-20=minGQ=5(inclusive),maxGQ=20(exclusive)\n"
              "##GVCFBlock20-40=minGQ=20(inclusive),maxGQ=40(exclusive)\n"
              "##GVCFBlock40-2147483647=minGQ=40(inclusive),maxGQ=2147483647(exclusive)\n");
    // Expected cover: 5001-95000 and 100001-190000 (1-based, inclusive).
    const size_t blocks =
        expectTilingBlocks(dir->path(), "bands.g.vcf.gz", {{5001, 95000}, {100001, 190000}}, {5, 20, 40});
    EXPECT_GT(blocks, 1000u);
}

TEST_F(RedividuzaFixture, SameRecordsForThreadsShardsAndQueue) {
    expectSameRecords("Redividuza");
}

TEST_F(RedividuzaFixture, TruthVariantsLieOutsideTheGapPieces) {
    expectTruthInActiveRegions();
}

// With the truth as dbSNP, calls at truth sites carry the truth ID and DB,
// and no other record does.
TEST_F(RedividuzaFixture, DbsnpIdsOnCallsAtKnownSites) {
    std::map<std::string, std::string> truthIds;  // POS -> ID
    for (const std::string& line :
         testkit::splitText(testkit::shellIn(dir->path(), std::string("zcat ") + fixture + "/truth.vcf.gz"), '\n')) {
        const std::vector<std::string> f = testkit::splitText(line, '\t');
        if (line[0] != '#' && f.size() > 2) truthIds[f[1]] = f[2];
    }
    const testkit::DriverRun r =
        testkit::runDriver(dir->path(), std::string("-t 4 -r ") + fixture + "/ref.fa -i " + fixture +
                                            "/reads.bam --interval chr1:5001-40000 --algo Redividuza -d " + fixture +
                                            "/truth.vcf.gz db.vcf");
    ASSERT_EQ(r.status, 0) << r.err;
    size_t records = 0, known = 0;
    for (const std::string& line : testkit::splitText(testkit::readFile(dir->path() + "/db.vcf"), '\n')) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = testkit::splitText(line, '\t');
        ASSERT_GT(f.size(), 7u) << line;
        ++records;
        const bool db = (";" + f[7] + ";").find(";DB;") != std::string::npos;
        EXPECT_EQ(db, f[2] != ".") << line;
        if (f[2] == ".") continue;
        ++known;
        EXPECT_EQ(f[2], truthIds[f[1]]) << line;
    }
    EXPECT_GT(known, 80u);
    EXPECT_GE(known + 5, records);
}

TEST_F(RedividuzaFixture, TruncatedInputLeavesNoOutput) {
    testkit::shellIn(dir->path(), std::string("head -c $(( $(stat -c %s ") + fixture + "/reads.bam) / 2 )) " + fixture +
                                      "/reads.bam > cut.bam && cp " + fixture + "/reads.bam.bai cut.bam.bai");
    const testkit::DriverRun r = testkit::runDriver(
        dir->path(), std::string("-t 4 -r ") + fixture + "/ref.fa -i cut.bam " + GVCF + " cut.g.vcf.gz");
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_FALSE(testkit::pathExists(dir->path() + "/cut.g.vcf.gz"));
    EXPECT_FALSE(testkit::pathExists(dir->path() + "/cut.g.vcf.gz.tbi"));
    EXPECT_TRUE(testkit::temporaryOutputs(dir->path() + "/cut.g.vcf.gz").empty());
}

// The given VCF's last line is cut where the walk meets it while region
// tasks of earlier windows still wait on the pool: the engine that fails
// must outlive them (a pool thread ran them on freed memory, status 139, in
// about every other run).
TEST_F(RedividuzaFixture, GivenVcfCutShortFailsWithTasksQueued) {
    if (!testkit::haveTool("bgzip") || !testkit::haveTool("tabix")) FAIL() << "bgzip or tabix missing";
    testkit::shellIn(dir->path(), std::string("zcat ") + fixture +
                                      "/truth.vcf.gz | awk '/^#/ {print; next} $2 < 60000 {print; next} "
                                      "{printf \"%s\\t%s\\t.\\tA\\tC\\t.\\tPA\", $1, $2; exit}' > given_cut.vcf && "
                                      "bgzip -f given_cut.vcf && tabix -f -p vcf given_cut.vcf.gz");
    // Repeated, as the fault showed in about every other run; a sanitizer
    // build, which sees the freed memory's use in any run, takes one pair.
    const int pairs = testkit::underSanitizer() ? 1 : 3;
    for (int i = 0; i < 2 * pairs; ++i) {
        const char* threads = i % 2 ? "-t 4" : "-t 3";
        const testkit::DriverRun r =
            testkit::runDriver(dir->path(), std::string(threads) + " -r " + fixture + "/ref.fa -i " + fixture +
                                                "/reads.bam --algo Redividuza --given given_cut.vcf.gz given.vcf.gz");
        EXPECT_EQ(r.status, 255) << threads << "\n" << r.err;
        EXPECT_TRUE(r.hasLine("Error: Truncated vcf file given_cut.vcf.gz")) << r.err;
        EXPECT_FALSE(testkit::pathExists(dir->path() + "/given.vcf.gz"));
    }
}

}  // namespace
