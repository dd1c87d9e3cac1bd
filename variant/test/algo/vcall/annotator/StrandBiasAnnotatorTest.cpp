// Strand bias: fisherExactTest against a brute-force hypergeometric sum, the
// scores of small tables, the int per-allele raw texts, and the annotator
// on each of its read sources.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "AnnotatorTestSite.h"
#include "algo/vcall/annotator/FisherExactTest.h"
#include "algo/vcall/annotator/RawData.h"
#include "algo/vcall/annotator/StrandBiasAnnotator.h"
#include "base/math/Log10.h"

namespace {

using annotest::calledAs;
using annotest::Site;
using annotest::TestRead;

// Fisher's test of (a, b, c, d) by summing the hypergeometric probabilities
// of every table with the same margins, from exact binomial coefficients.
FisherResult bruteForce(const int32_t t[4], bool oneSided) {
    // Pascal's triangle up to n = 40, built once. Its largest entry, C(40,20) = 137846528820, is
    // well below 2^53, so every entry is an exact double. Tables of more than 40 reads would index
    // past it.
    static const std::vector<std::vector<double>> choose = [] {
        std::vector<std::vector<double>> c(41, std::vector<double>(41, 0));
        for (int n = 0; n <= 40; ++n) {
            c[size_t(n)][0] = 1;
            for (int k = 1; k <= n; ++k)
                c[size_t(n)][size_t(k)] = c[size_t(n - 1)][size_t(k - 1)] + c[size_t(n - 1)][size_t(k)];
        }
        return c;
    }();
    // With the row and column sums fixed, the first cell determines the whole table, so the tables
    // can be enumerated by that cell alone.
    const int row1 = t[0] + t[1], col1 = t[0] + t[2], n = t[0] + t[1] + t[2] + t[3];
    const auto prob = [&](int a) {
        return choose[size_t(row1)][size_t(a)] * choose[size_t(n - row1)][size_t(col1 - a)] /
               choose[size_t(n)][size_t(col1)];
    };
    // The slack makes tables that are exactly as likely as the observed one count as such despite
    // rounding. For (3, 1, 1, 3) the first cells 0 to 4 have probabilities 1, 16, 36, 16 and 1
    // over 70. The table with cell 1 ties with the observed one, and the two-sided p is 34/70.
    const double p0 = prob(t[0]), limit = p0 * (1 + 1e-10);
    double left = 0, right = 0;
    bool leftAll = true, rightAll = true;
    // The lower bound keeps the fourth cell, n - row1 - col1 + a, from going negative; the upper
    // bound does so for the second and third.
    for (int a = std::max(0, row1 + col1 - n); a <= std::min(row1, col1); ++a) {
        if (a == t[0]) continue;
        const double p = prob(a);
        double& side = a < t[0] ? left : right;
        bool& all = a < t[0] ? leftAll : rightAll;
        if (p <= limit)
            side += p;
        else
            all = false;
    }
    double p = p0 + left + right;
    // A side holding a more likely table is the one towards the peak, so the opposite tail is
    // taken. For (3, 1, 1, 3) the left side contains 36/70, so p is 16/70 + 1/70 = 17/70. If
    // neither side does, the observed table is itself the peak and the smaller tail is used.
    if (oneSided) p = !leftAll ? p0 + right : !rightAll ? p0 + left : p0 + std::min(left, right);
    // The capped value comes first, then the raw sum, which may exceed 1 through rounding.
    return {std::min(1.0, p), p};
}

TEST(FisherExactTest, EqualsHypergeometricSumUpToFortyReads) {
    growLog10Tables(1024);
    int64_t tables = 0;
    for (int a = 0; a <= 40; ++a)
        for (int b = 0; a + b <= 40; ++b)
            for (int c = 0; a + b + c <= 40; ++c)
                for (int d = 0; a + b + c + d <= 40; ++d) {
                    const int32_t cells[4] = {a, b, c, d};
                    for (bool oneSided : {false, true}) {
                        // fisherExactTest may rescale its argument in place, so each call gets a
                        // fresh copy, and the failure message and bruteForce use the untouched
                        // counts.
                        int32_t scratch[4] = {a, b, c, d};
                        const FisherResult got = fisherExactTest(200, scratch, oneSided);
                        const FisherResult want = bruteForce(cells, oneSided);
                        // The error is measured relative to the expected value, so tiny p-values
                        // are checked as strictly as large ones.
                        if (std::fabs(got.uncapped - want.uncapped) > 1e-9 * want.uncapped ||
                            got.p != std::min(1.0, got.uncapped)) {
                            ADD_FAILURE() << a << "," << b << "," << c << "," << d << (oneSided ? " one" : " two")
                                          << "-sided: " << got.uncapped << " vs " << want.uncapped;
                            // Stops at the first mismatch, as a systematic error would otherwise
                            // report many thousands of tables.
                            return;
                        }
                    }
                    ++tables;
                }
    // The number of ways to choose four counts with a sum of at most 40 is C(44,4) = 135751, which
    // confirms that the loops covered them all.
    EXPECT_EQ(tables, 135751);
}

TEST(FisherExactTest, ScalesLargeTables) {
    int32_t table[4] = {500, 300, 150, 50};  // 1000 reads: times 200 / 1000
    const FisherResult scaled = fisherExactTest(200, table, false);
    EXPECT_EQ(std::vector<int32_t>(table, table + 4), (std::vector<int32_t>{100, 60, 30, 10}));
    int32_t direct[4] = {100, 60, 30, 10};
    EXPECT_DOUBLE_EQ(scaled.p, fisherExactTest(200, direct, false).p);

    // Scaled cells are cut down, not rounded: of 1001 reads, 334 becomes 66.7 and then 66, and 1
    // becomes 0.2 and then 0. The scaled total, 198, can thus fall short of 200.
    int32_t truncated[4] = {333, 333, 334, 1};
    (void)fisherExactTest(200, truncated, false);
    EXPECT_EQ(std::vector<int32_t>(truncated, truncated + 4), (std::vector<int32_t>{66, 66, 66, 0}));
    // Passing the target of 200 is not enough to trigger scaling: a table of twice that size is
    // still used as it is.
    int32_t small[4] = {100, 100, 100, 100};  // 400 reads: not scaled
    (void)fisherExactTest(200, small, true);
    EXPECT_EQ(small[0], 100);
}

TEST(StrandScores, EmptyAndSkewedTables) {
    const int32_t empty[4] = {0, 0, 0, 0};
    EXPECT_EQ(fisherStrand(200, empty), 0.0);
    // One is added to each cell, so an empty table has R = 1 and the score is ln(1 + 1) = ln 2,
    // not 0.
    EXPECT_NEAR(strandOddsRatio(empty), std::log(2.0), 1e-12);
    const int32_t skewed[4] = {10, 10, 10, 0};
    int32_t scratch[4] = {10, 10, 10, 0};
    EXPECT_NEAR(fisherStrand(200, skewed), -10 * std::log10(fisherExactTest(200, scratch, false).p), 1e-12);
    // R = (11 * 1) / (11 * 11), SOR = ln((R + 1/R) * 1 / (1 / 11)).
    const double r = 1.0 / 11;
    EXPECT_NEAR(strandOddsRatio(skewed), std::log((r + 1 / r) * 11), 1e-12);
}

TEST(IntAlleleSumRawData, TextForms) {
    ASSumRawData<int> data("AS_SB_TABLE", 2);
    const std::string text = "10,12|3,0|0,4";
    ASSERT_TRUE(data.accumulate({0, 1, 2}, text.data(), text.size()));
    // Counts may be written in hexadecimal or with a leading zero, and an empty one after a comma
    // is 0. Added to the first text this gives 10+1, 12+7 and 3+1.
    const std::string more = "0x1,07|1,|0,0";
    ASSERT_TRUE(data.accumulate({0, 1, 2}, more.data(), more.size()));
    std::string key, printed;
    ASSERT_TRUE(data.print(key, printed));
    EXPECT_EQ(printed, "11,19|4,0|0,4");
    // Each allele needs exactly two comma-separated fields, each a number or empty, and there must
    // be an entry for all three alleles. "1," is accepted above, but "1" without its comma is not.
    for (const char* bad : {"1,2,3|0,0|0,0", "1|0,0|0,0", "1,x|0,0|0,0", "1,2|0,0"})
        EXPECT_FALSE(data.accumulate({0, 1, 2}, bad, std::string(bad).size())) << bad;
}

TestRead strandRead(int32_t pos, bool reverse, const std::string& bases = "", int qual = 30, int sample = 0) {
    TestRead r;
    r.pos = pos;
    // 0x10 is the reverse-strand bit of a SAM flag.
    r.flag = reverse ? 0x10 : 0;
    r.bases = bases;
    r.qual = qual;
    r.sample = sample;
    return r;
}

TEST(StrandBiasAnnotator, PileupAtSnpSites) {
    const std::string g(10, 'G');
    // Sample S1 has one read: it joins the SOR table, not the FS table.
    Site site("A", {"G"}, {calledAs(1, 3), calledAs(0, 3)});
    site.usePileup({strandRead(91, false), strandRead(92, false), strandRead(93, true), strandRead(94, false, g),
                    strandRead(95, false, g), strandRead(96, false, g), strandRead(97, false, "", 30, 1)});
    site.annotate({"FS", "SOR", "AS_FS"});
    // Cells are REF forward, REF reverse, ALT forward, ALT reverse. The forward REF read of S1
    // accounts for the 3 in place of the 2.
    const int32_t fsTable[4] = {2, 1, 3, 0}, sorTable[4] = {3, 1, 3, 0};
    char fs[32], sor[32];
    snprintf(fs, sizeof fs, "%.3f", fisherStrand(200, fsTable));
    snprintf(sor, sizeof sor, "%.3f", strandOddsRatio(sorTable));
    EXPECT_EQ(site.info("FS"), fs);
    EXPECT_EQ(site.info("SOR"), sor);
    EXPECT_EQ(site.info("AS_FS"), "<none>");

    // Base quality 5 is too low to count, but the reads do cover the site. The scores of an empty
    // table are written, 0 and ln 2 = 0.693, whereas a site without covering reads gets no field.
    Site weak("A", {"G"}, {calledAs(1, 3)});
    weak.usePileup({strandRead(95, false, g, 5), strandRead(96, true, "", 5)});
    weak.annotate({"FS", "SOR"});
    EXPECT_EQ(weak.info("FS"), "0.000");
    EXPECT_EQ(weak.info("SOR"), "0.693");

    Site uncovered("A", {"G"}, {calledAs(1, 3)});
    uncovered.usePileup({strandRead(80, false)});
    uncovered.annotate({"FS", "SOR"});
    EXPECT_TRUE(uncovered.record.info.empty());
}

TEST(StrandBiasAnnotator, ReadListTablesPerSampleAndAllele) {
    // REF, a dropped entry, G: two forward and one reverse REF read, two
    // forward G reads, one read whose best column is the dropped entry, and
    // one whose row is left out (column 0 NaN, as the tumor-normal callers
    // mark reads they do not annotate).
    const auto make = [](bool gvcf) {
        auto site = std::make_unique<Site>("A", std::vector<std::string>{"", "G"},
                                           std::vector<SampleLikelihoods>{calledAs(3, 6)});
        const double leftOut = std::numeric_limits<double>::quiet_NaN();
        site->useReads(
            {strandRead(91, false), strandRead(92, false), strandRead(93, true), strandRead(94, false),
             strandRead(95, false), strandRead(96, true), strandRead(97, true)},
            {{0, -9, -2}, {0, -9, -2}, {0, -9, -2}, {-2, -9, 0}, {-2, -9, 0}, {-2, 0, -1}, {leftOut, -9, 0}});
        // With gvcf set, the raw counts SB and AS_SB_TABLE are written in place of the scores, as
        // a later merge needs the counts. Without it the scores are written and the counts are
        // not.
        site->annotate({"FS", "SOR", "AS_FS", "AS_SOR"}, {"SAC"}, gvcf);
        return site;
    };
    const auto gvcf = make(true);
    // SB ranks over every column, so the sixth read, best on the dropped entry, is not counted;
    // SAC ranks over the kept ones and gives it to G.
    EXPECT_EQ(gvcf->format("S0", "SB"), "2,1,2,0");
    // Among kept columns the last read's best is G by 1 (informative).
    EXPECT_EQ(gvcf->format("S0", "SAC"), "2,1,2,1");
    EXPECT_EQ(gvcf->info("AS_SB_TABLE"), "2,1|2,0");
    EXPECT_EQ(gvcf->info("FS"), "<none>");

    const auto normal = make(false);
    const int32_t table[4] = {2, 1, 2, 0};
    char fs[32];
    snprintf(fs, sizeof fs, "%.3f", fisherStrand(200, table));
    EXPECT_EQ(normal->info("FS"), fs);
    // With one ALT kept, the table of that allele is the same as the site's, so both scores agree.
    EXPECT_EQ(normal->info("AS_FS"), fs);
    EXPECT_EQ(normal->format("S0", "SB"), "<none>");
}

TEST(StrandBiasAnnotator, MergedRecords) {
    Site site("A", {"G"}, {calledAs(1, 3), {0, 2, {}}});
    site.genotype();
    // Setting the same key again appends, so S0 holds "3,4". The two cells that are missing read
    // as 0.
    site.record.setFormat("S0", "SB", "%s", "3");
    site.record.setFormat("S0", "SB", "%s", "4");
    // S1 is a no-call, so its nines must stay out of the table.
    site.record.setFormat("S1", "SB", "%s", "9,9,9,9");
    site.record.setInfo("AS_SB_TABLE", "%s", "3,4|0,x");
    site.record.setInfo("FS", "%s", "99.000");
    site.annotate({"FS", "SOR", "AS_FS"});
    // With no ALT reads only one table fits the margins, so p is 1 and the merged 99.000 is
    // replaced by 0.
    EXPECT_EQ(site.info("FS"), "0.000");  // (3, 4, 0, 0) of the called sample only
    const int32_t table[4] = {3, 4, 0, 0};
    char sor[32];
    snprintf(sor, sizeof sor, "%.3f", strandOddsRatio(table));
    EXPECT_EQ(site.info("SOR"), sor);
    EXPECT_EQ(site.info("AS_FS"), "<none>");  // its table does not parse
    // The raw fields are removed once they have been used, even where the text could not be parsed
    // or the sample was not called.
    EXPECT_EQ(site.info("AS_SB_TABLE"), "<none>");
    EXPECT_EQ(site.format("S0", "SB"), "<none>");
    EXPECT_EQ(site.format("S1", "SB"), "<none>");

    // No sample with SB: FS and SOR stay as merged.
    Site kept("AC", {"A"}, {calledAs(1, 3)});
    // This is an indel site, where the pileup is not a source of counts, so the read does not
    // cause FS to be replaced.
    kept.usePileup({strandRead(95, false)});
    kept.record.setInfo("FS", "%s", "7.000");
    kept.annotate({"FS", "SOR"});
    EXPECT_EQ(kept.info("FS"), "7.000");
}

}  // namespace
