// The het-site test at the depth and p-value boundaries and for letters
// that are no site, and the het pileup file: what the reader accepts and
// refuses, and a written file read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/TextOutputFile.h"
#include "algo/cnv/tncnv/HetPileup.h"
#include "base/Exception.h"
#include "base/math/SpecialFunctions.h"
#include "support/TestSupport.h"

namespace {

struct SiteCase {
    const char* name;
    std::vector<int32_t> counts;  // A, C, G, T, other
    char ref;
    bool applyTest;
    double pThresh;
    std::pair<int32_t, int32_t> expected;
};

class NormalSiteTest : public ::testing::TestWithParam<SiteCase> {};

TEST_P(NormalSiteTest, CountsOrRejects) {
    const SiteCase& c = GetParam();
    HetSiteTest settings;
    settings.pThresh = c.pThresh;
    EXPECT_EQ(testNormalSite(c.counts.data(), c.ref, c.applyTest, settings), c.expected);
}

// 2 P(X <= 6) for 20 trials is 0.115, 2 P(X <= 5) is 0.041.
const double P_SIX_OF_TWENTY = 2.0 * binomialCdf(6, 20, 0.5);

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalSiteTest,
    ::testing::Values(SiteCase{"Depth14WithOtherIsTested", {7, 7, 0, 0, 1}, 'A', true, 0.05, {7, 7}},
                      SiteCase{"Depth13WithOtherIsTooShallow", {7, 6, 0, 0, 1}, 'A', true, 0.05, {0, 0}},
                      SiteCase{"Depth15", {0, 8, 0, 7, 0}, 'T', true, 0.05, {7, 8}},
                      SiteCase{"Depth14", {0, 7, 0, 7, 0}, 'T', true, 0.05, {0, 0}},
                      SiteCase{"SingleLetter", {0, 0, 200, 0, 0}, 'G', true, 0.05, {0, 0}},
                      SiteCase{"SingleLetterWithOther", {15, 0, 0, 0, 5}, 'A', true, 0.05, {0, 0}},
                      SiteCase{"SingleLetterUntested", {0, 0, 20, 0, 0}, 'c', false, 0.05, {0, 20}},
                      SiteCase{"MinorSixOfTwenty", {14, 6, 0, 0, 0}, 'A', true, 0.05, {14, 6}},
                      SiteCase{"MinorFiveOfTwenty", {15, 5, 0, 0, 0}, 'A', true, 0.05, {0, 0}},
                      SiteCase{"PValueEqualToThreshold", {14, 6, 0, 0, 0}, 'A', true, P_SIX_OF_TWENTY, {0, 0}},
                      SiteCase{
                          "PValueJustAboveThreshold", {14, 6, 0, 0, 0}, 'A', true, P_SIX_OF_TWENTY - 1e-9, {14, 6}},
                      SiteCase{"ThirdLetterCountsAsAlt", {10, 0, 6, 4, 0}, 'g', true, 0.05, {6, 14}},
                      SiteCase{"NReference", {10, 10, 0, 0, 0}, 'N', true, 0.05, {0, 0}},
                      SiteCase{"OtherAboveDepth", {3, 3, 0, 0, 10}, 'A', true, 0.05, {0, 0}},
                      SiteCase{"OtherAboveDepthUntested", {3, 3, 0, 0, 10}, 'A', false, 0.05, {0, 0}}),
    [](const ::testing::TestParamInfo<SiteCase>& info) { return std::string(info.param.name); });

TEST(HetPileupTable, ReadsPositionsHeadersCommentsAndLongLines) {
    testkit::TempDir dir;
    const std::string longContig(3000, 'c');
    testkit::writeFile(dir.file("t.het"),
                       "CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\n"
                       "# a comment\n"
                       "chr1\t0x10\t5\t6\n"
                       "chr1\t010\t3\t4\textra\n"
                       "chr1\t20\t0\t0\n" +
                           longContig + "\t30\t1\t2\n" + "chr2\t100\t7\t8");
    const std::vector<HetPileup> expected = {
        {"chr1", 15, 5, 6}, {"chr1", 7, 3, 4}, {longContig, 29, 1, 2}, {"chr2", 99, 7, 8}};
    EXPECT_EQ(readHetPileupTable(dir.file("t.het"), "TNcnv"), expected);
}

TEST(HetPileupTable, RefusesIllFormedFiles) {
    testkit::TempDir dir;
    const std::string path = dir.file("t.het");
    EXPECT_THROW_MSG(readHetPileupTable(dir.file("missing.het"), "TNcnv"), InvalidArgument,
                     "Failed to open tumor pileup file.");
    testkit::writeFile(path, "chr1\t10\t5\t6\n\nchr1\t11\t5\t6\n");
    EXPECT_THROW_MSG(readHetPileupTable(path, "TNcnv"), RuntimeError, "Ill-formed tumor pileup file.");
    testkit::writeFile(path, "chr1\t10\t5\n");
    EXPECT_THROW_MSG(readHetPileupTable(path, "TNcnv"), RuntimeError, "Ill-formed tumor pileup file.");
    for (const std::string position : {"ten", "12x", "", "0", "0x0", "4294967296"}) {
        testkit::writeFile(path, "chr1\t" + position + "\t5\t6\n");
        EXPECT_THROW_MSG(
            readHetPileupTable(path, "TNcnv"), RuntimeError,
            "Error: TNcnv: position " + position + " in tumor pileup file " + path + " is not a number.\n");
    }
}

TEST(HetPileupTable, WrittenFileReadsBack) {
    testkit::TempDir dir;
    const std::vector<HetPileup> sites = {{"chr2", 0, 10, 12}, {"chr2", 4999, 0, 30}, {"chr10", 7, 25, 1}};
    writeHetPileupTable(dir.file("x_normal.het"), sites, true, "Failed to create normal pileup output file ", "TNcnv")
        ->keep();
    writeHetPileupTable(dir.file("x_tumor.het"), sites, false, "Failed to create tumor pileup output file ", "TNcnv")
        ->keep();
    EXPECT_EQ(testkit::readFile(dir.file("x_normal.het")),
              "CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\nchr2\t1\t10\t12\nchr2\t5000\t0\t30\nchr10\t8\t25\t1\n");
    EXPECT_EQ(testkit::readFile(dir.file("x_tumor.het")), "chr2\t1\t10\t12\nchr2\t5000\t0\t30\nchr10\t8\t25\t1\n");
    EXPECT_EQ(readHetPileupTable(dir.file("x_normal.het"), "TNcnv"), sites);
    EXPECT_EQ(readHetPileupTable(dir.file("x_tumor.het"), "TNcnv"), sites);

    const std::string unwritable = dir.file("no/such/x_normal.het");
    EXPECT_THROW_MSG(
        writeHetPileupTable(unwritable, sites, true, "Failed to create normal pileup output file ", "TNcnv"),
        InvalidArgument, "Failed to create normal pileup output file " + unwritable);
}

}  // namespace
