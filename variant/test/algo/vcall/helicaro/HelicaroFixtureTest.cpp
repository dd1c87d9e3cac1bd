// Helicaro through the driver: its usage, and gvcf mode on the seeded
// variant fixture (VARIANT_FIXTURE_DIR): bcftools reads the output, blocks
// tile every base of the intervals once, the records are the same whatever
// the threads, shards and assembly queue, and the truth variants all lie in
// active regions.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "../CallerFixture.h"

namespace {

TEST(HelicaroDriver, HelpListsTheOptions) {
    testkit::TempDir dir;
    const testkit::DriverRun r = testkit::runDriver(dir.path(), "--help algo Helicaro");
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* line : {"Usage for Helicaro:", "Options for Helicaro:"}) EXPECT_TRUE(r.hasLine(line)) << r.err;
    for (const char* option : {"--var_type", "--filter_chimeric_reads", "--trim_adaptor", "--trim_large_insert",
                               "--pcr_indel_model", "(applicable only to diploid samples)"})
        EXPECT_NE(r.err.find(option), std::string::npos) << option;
    for (const char* hidden : {"--trim_str_errors", "--min_base_qual_asm", "--kmer_sizes"})
        EXPECT_EQ(r.err.find(hidden), std::string::npos) << hidden;  // accepted, not listed
}

class HelicaroFixture : public CallerFixtureTest {
protected:
    static void SetUpTestSuite() {
        openFixture("chr1:5001-95000,chr1:100001-190000", "--algo Helicaro --emit_mode gvcf");
    }
    static void TearDownTestSuite() { closeFixture(); }
};

TEST_F(HelicaroFixture, BlocksTileTheIntervals) {
    const testkit::DriverRun r = call("-t 8", "--gq_bands 5,20-60/20", "tile.g.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(expectTilingBlocks(dir->path(), "tile.g.vcf.gz", {{5001, 95000}, {100001, 190000}}, {5, 20, 40}), 1000u);
}

TEST_F(HelicaroFixture, SameRecordsForThreadsShardsAndQueue) {
    expectSameRecords("Helicaro");
}

TEST_F(HelicaroFixture, TruthVariantsLieOutsideTheGapPieces) {
    expectTruthInActiveRegions();
}

TEST_F(HelicaroFixture, NoActivityOutsideTheIntervals) {
    // Truth variants at 95520 and 95529: reads show them just past the
    // interval's end, yet nothing in it becomes active.
    EXPECT_EQ(gapPiecesOver("chr1:95421-95517"), (std::map<long, long>{{95421, 95517}}));
    // With the variants inside, an active region takes the interval's end.
    const std::map<long, long> pieces = gapPiecesOver("chr1:95421-95530");
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_LT(pieces.begin()->second, 95500);
}

}  // namespace
