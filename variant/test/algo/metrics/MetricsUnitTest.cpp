// The accumulators of the read-metrics algos on small hand-made reads: each
// case counts its reads once into one accumulator and once split over two
// that are merged, which must print the same tables.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "algo/metrics/reads/AlignmentStat.h"
#include "algo/metrics/reads/BaseDistributionByCycle.h"
#include "algo/metrics/common/Histogram.h"
#include "algo/metrics/reads/InsertSizeMetricAlgo.h"
#include "algo/metrics/common/MetricsTextFile.h"
#include "algo/metrics/reads/MeanQualityByCycle.h"
#include "algo/metrics/reads/QualDistribution.h"
#include "algo/metrics/reads/QualityYield.h"
#include "base/StringUtils.h"
#include "readdata/bam/BamTestRecords.h"
#include "readdata/read/BAMRead.h"
#include "support/TestSupport.h"

namespace {

using Tables = std::vector<std::vector<std::string>>;

// One SAM line from its fields; "*" fields as SAM has them.
std::string sam(const std::string& name, int flag, const std::string& rname, int pos, int mapq,
                const std::string& cigar, const std::string& rnext, int pnext, int tlen, const std::string& seq,
                const std::string& qual, const std::string& tags = "") {
    // The eleven mandatory SAM fields in their fixed order, joined by tabs. Positions are 1-based
    // as SAM text has them, so `pos` 1 is the first base of the contig and 0 goes with an unplaced
    // read.
    std::string line = name + "\t" + std::to_string(flag) + "\t" + rname + "\t" + std::to_string(pos) + "\t" +
                       std::to_string(mapq) + "\t" + cigar + "\t" + rnext + "\t" + std::to_string(pnext) + "\t" +
                       std::to_string(tlen) + "\t" + seq + "\t" + qual;
    // An unconditional tab would leave an empty twelfth field on lines without tags. Several tags
    // in one call need their own tabs between them, since `tags` is appended as it stands.
    if (!tags.empty()) line += "\t" + tags;
    return line;
}

// An unmapped, unplaced read.
std::string unmapped(const std::string& seq, int flag = 4) {
    // SAM wants one quality character per base, so the quality string is built from the length of
    // `seq`. 'I' is character 73, which is quality 40 at the offset of 33.
    return sam("u", flag, "*", 0, 0, "*", "*", 0, 0, seq, std::string(seq.size(), 'I'));
}

// Qualities as SAM text.
std::string quals(const std::vector<int>& values) {
    std::string text;
    // SAM stores quality q as character q + 33, so 0 becomes '!' and 30 becomes '?'. Values above
    // 93 leave the printable range: 130 becomes byte 163, which CountsQualitiesOfCalledBases uses
    // to reach past the last bin.
    for (int q : values) text += char(q + 33);
    return text;
}

// What one accumulator prints. titles[i] heads tables[i], and each table is a list of
// tab-separated rows. A table without rows still has its entry and its title.
struct Counted {
    std::vector<std::string> titles;
    Tables tables;
};

// Finalizes `metric` and reads it out, so the accumulator takes no further reads or merges
// afterwards. The two size checks hold an accumulator to its tableCount() even when it has nothing
// to print, as with the empty title and table of the original-quality builders.
Counted printed(ReadMetrics& metric) {
    metric.finalize();
    Counted out;
    metric.getTitles(out.titles);
    metric.getTextOutputs(out.tables);
    EXPECT_EQ(int(out.titles.size()), metric.tableCount());
    EXPECT_EQ(int(out.tables.size()), metric.tableCount());
    return out;
}

// Counts `lines` (reference bases `reference` from position 0) with
// accumulators of `factory`: all in one, and split over two then merged.
Counted count(const ReadMetricsFactory& factory, const std::vector<std::string>& lines,
              const std::string& reference = std::string(1, '\0')) {
    // Owns the parsed reads until count() returns, because the accumulators are handed plain
    // pointers to them.
    std::vector<std::unique_ptr<BAMRead>> reads;
    for (const std::string& line : lines)
        reads.push_back(std::make_unique<BAMRead>(bamtest::recordFromSam(line, {"chr1", "chr2"}), nullptr, false));
    // Three fresh accumulators of the same factory and thus of the same type, which merge() relies
    // on.
    auto whole = factory.create(), first = factory.create(), second = factory.create();
    // Reads with an even index go to `first`, those with an odd index to `second`. For five reads
    // that is 0, 2, 4 and 1, 3. With a single read `second` stays empty, so the one-read cases
    // also check that merging an empty accumulator changes nothing.
    for (size_t i = 0; i < reads.size(); ++i) {
        whole->handleRead(reads[i].get(), reference, 0);
        (i % 2 ? second : first)->handleRead(reads[i].get(), reference, 0);
    }
    // Merging comes before finalize(), which printed() calls: means, medians and percentages have
    // to be worked out from the summed counts, as two finished averages cannot be combined without
    // their weights.
    first->merge(*second);
    Counted merged = printed(*first);
    Counted result = printed(*whole);
    // Compared as printed text, so nan equals nan here, which it would not as a number. The check
    // does not stop the test, and the caller still gets the tables of the unsplit run to compare
    // with its own expectation.
    EXPECT_EQ(merged.tables, result.tables);
    return result;
}

// The field of `row` under column `column` of the tab-separated `title`.
std::string field(const std::string& title, const std::string& row, const std::string& column) {
    // Title and row are split alike, so a column is found by name and its value by the same index:
    // title "A\tB" with row "1\t2" gives "2" for "B". Tests that use this do not depend on the
    // order of the columns.
    const auto names = splitByChar(title, '\t'), values = splitByChar(row, '\t');
    // The second bound keeps a row with fewer fields than the title from being read past its end;
    // a column missing from it then ends in the failure below.
    for (size_t i = 0; i < names.size() && i < values.size(); ++i)
        if (names[i] == column) return values[i];
    // Fails the test but does not throw, so the caller goes on with an empty string and its own
    // comparison fails as well.
    ADD_FAILURE() << "no column " << column;
    return "";
}

// With an even count the median is the mean of the two middle values: 100, 101, 130, 135 give (101
// + 130) / 2 = 115.5. The deviations 15.5, 14.5, 14.5, 19.5 are truncated to 15, 14, 14, 19 before
// their median is taken, which gives 14.5. For 0, 0, 3, 3 each deviation of 1.5 becomes 1.
TEST(HistogramTest, MedianAndMad) {
    struct Case {
        // Value to number of occurrences, in ascending order of value. A bin with count 0, such as
        // 5 in {5: 0, 8: 3}, must not move the median, and an empty histogram gives 0 for both
        // figures.
        std::map<int, int64_t> histogram;
        double median, mad;
    } cases[] = {
        {{}, 0, 0},
        {{{7, 1}}, 7, 0},
        {{{0, 2}, {3, 2}}, 1.5, 1},
        {{{5, 0}, {8, 3}}, 8, 0},
        {{{100, 1}, {101, 1}}, 100.5, 0},
        {{{100, 1}, {101, 1}, {130, 1}, {135, 1}}, 115.5, 14.5},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(histogramMedian(c.histogram), c.median);
        // Takes the expected median and not the computed one, so a wrong median does not also show
        // up as a wrong MAD.
        EXPECT_DOUBLE_EQ(histogramMad(c.histogram, c.median), c.mad);
    }
}

// The first word is the algo's name and is printed behind "--algo"; the others follow in order,
// joined by single spaces. An empty word comes out as two quote characters when the last argument
// is true, and as nothing between two spaces when it is false.
TEST(MetricsTextFileTest, CommandLineQuotesEmptyWordsOnlyWhenAsked) {
    std::string words[] = {"AlignmentStat", "--adapter_seq", "", "out.txt"};
    // argv has to point at writable characters, hence the array of strings and not of literals.
    // The strings must stay alive and unchanged while the pointers are in use.
    char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data()};
    EXPECT_EQ(MetricsTextFile::commandLine("driver -r ref.fa", 4, argv, true),
              "driver -r ref.fa --algo AlignmentStat --adapter_seq '' out.txt");
    EXPECT_EQ(MetricsTextFile::commandLine("driver -r ref.fa", 4, argv, false),
              "driver -r ref.fa --algo AlignmentStat --adapter_seq  out.txt");
}

// append() copies from the descriptor's offset whether the kernel copies
// (a file) or plain reads do (a pipe), and the stream writes on after it;
// a descriptor it cannot read gives false.
TEST(MetricsTextFileTest, AppendCopiesTheRestOfADescriptor) {
    testkit::TempDir dir;
    std::string part;
    // About 509,000 bytes, so that append() has far more to copy than a small buffer holds. Each
    // line carries its own number, which makes a lost, repeated or swapped block visible in the
    // comparison.
    for (int i = 0; i < 40000; ++i) part += "chr1:" + std::to_string(i + 1) + "\t7\n";
    testkit::writeFile(dir.file("part"), part);
    for (const bool fromPipe : {false, true}) {
        SCOPED_TRACE(fromPipe ? "pipe" : "file");
        const std::string out = dir.file(fromPipe ? "pipe.txt" : "file.txt");
        MetricsTextFile file("CoverageMetrics", out);
        // Written before append(), so the copied bytes must land behind it even if the stream
        // still holds this text in its buffer.
        file.write("head\n");
        int fd = open(dir.file("part").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // Moves the offset behind "chr", so the copy has to start with "1:1". A copy that started
        // from the beginning of the file would bring the three characters back.
        ASSERT_EQ(lseek(fd, 3, SEEK_SET), 3);
        if (fromPipe) {
            int ends[2];
            ASSERT_EQ(pipe(ends), 0);
            // The pipe holds a small part: a whole one would block the writer.
            ASSERT_EQ(write(ends[1], part.data() + 3, 1000), 1000);
            // The reader sees the end of a pipe only once every write end is closed. Left open,
            // append() would wait for more input forever.
            close(ends[1]);
            close(fd);
            // From here on fd is the pipe's read end. The file's descriptor is closed already, so
            // the one close() after append() serves both rounds.
            fd = ends[0];
        }
        ASSERT_TRUE(file.append(fd));
        // The descriptor still belongs to the caller after append(), which only reads from it.
        close(fd);
        file.write("tail\n");
        // Closing comes before the file is read back, so that text still buffered in the stream
        // has reached it.
        file.close();
        // The file round expects all of `part` from offset 3 on, the pipe round only the 1000
        // bytes that were put in. In both, "tail" must follow directly, which shows that the
        // stream continues at the end of the copied bytes.
        EXPECT_EQ(testkit::readFile(out), "head\n" + part.substr(3, fromPipe ? 1000 : std::string::npos) + "tail\n");
    }
    MetricsTextFile file("CoverageMetrics", dir.file("unread.txt"));
    // Reading from a descriptor opened for writing only fails with an error, and append() has to
    // tell that apart from an input that is merely at its end.
    const int writeOnly = open(dir.file("part").c_str(), O_WRONLY);
    ASSERT_GE(writeOnly, 0);
    EXPECT_FALSE(file.append(writeOnly));
    close(writeOnly);
}

// A secondary, a supplementary and a secondary supplementary read.
std::vector<std::string> secondaryAndSupplementary() {
    // 0x100 marks secondary and 0x800 supplementary; the third read carries both, and 0x4 makes
    // them all unmapped. Including only secondary reads must therefore let in the first and still
    // keep out the third.
    return {sam("r", 0x104, "*", 0, 0, "*", "*", 0, 0, "AC", "II"),
            sam("r", 0x804, "*", 0, 0, "*", "*", 0, 0, "AC", "II"),
            sam("r", 0x904, "*", 0, 0, "*", "*", 0, 0, "AC", "II")};
}

// One run of the yield accumulator. `row` is the only row of its only table, and `name` becomes
// part of the test's name, so it has to be unique and made of letters, digits or underscores.
struct YieldCase {
    const char* name;
    bool includeSecondary, includeSupplementary;
    std::vector<std::string> reads;
    const char* row;
};

class QualityYieldTest : public testing::TestWithParam<YieldCase> {};

TEST_P(QualityYieldTest, Row) {
    const YieldCase& c = GetParam();
    QualityYieldMetricsBuilder builder(c.includeSecondary, c.includeSupplementary);
    // count() adds the split and merged run, so each case checks merging too.
    const Counted out = count(builder, c.reads);
    EXPECT_EQ(out.tables, Tables{{c.row}});
}

// In yield98 the qualities 19, 20, 29, 30 give three bases of at least 20 and one of at least 30,
// and their sum 98 / 20 is cut to 4. In qcFailed 4 * 30 / 20 = 6 shows in the total but not in the
// pass-filter column beside it. In readLength 251 bases over 2 reads are 125.5, printed as 125,
// and 251 * 40 / 20 = 502. In secondaryIncluded one read of the three counts: 2 bases of quality
// 40, and 80 / 20 = 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, QualityYieldTest,
    testing::Values(YieldCase{"empty", false, false, {}, "0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0"},
                    YieldCase{"yield98",
                              false,
                              false,
                              {sam("r", 4, "*", 0, 0, "*", "*", 0, 0, "ACGT", quals({19, 20, 29, 30}))},
                              "1\t1\t4\t4\t4\t3\t3\t1\t1\t4\t4"},
                    YieldCase{"noQualities",
                              false,
                              false,
                              {sam("r", 4, "*", 0, 0, "*", "*", 0, 0, "ACGT", "*")},
                              "1\t1\t4\t4\t4\t0\t0\t0\t0\t0\t0"},
                    YieldCase{"qcFailed",
                              false,
                              false,
                              {sam("r", 0x204, "*", 0, 0, "*", "*", 0, 0, "ACGT", quals({30, 30, 30, 30}))},
                              "1\t0\t4\t4\t0\t4\t0\t4\t0\t6\t0"},
                    YieldCase{"readLength",
                              false,
                              false,
                              {unmapped(std::string(100, 'A')), unmapped(std::string(151, 'C'))},
                              "2\t2\t125\t251\t251\t251\t251\t251\t251\t502\t502"},
                    YieldCase{"secondarySupplementaryLeftOut", false, false, secondaryAndSupplementary(),
                              "0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0"},
                    YieldCase{"secondaryIncluded", true, false, secondaryAndSupplementary(),
                              "1\t1\t2\t2\t2\t2\t2\t2\t2\t4\t4"},
                    YieldCase{"bothIncluded",
                              true,
                              true,
                              {sam("r", 0x904, "*", 0, 0, "*", "*", 0, 0, "AC", "II")},
                              "1\t1\t2\t2\t2\t2\t2\t2\t2\t4\t4"}),
    [](const testing::TestParamInfo<YieldCase>& info) { return std::string(info.param.name); });

// The same reads go through both by-cycle accumulators, so one case shows where they agree on
// cycle numbers and where they differ, as for reads without qualities.
struct CycleCase {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> meanRows;  // MeanQualityByCycle
    std::vector<std::string> baseRows;  // BaseDistributionByCycle, all reads
};

class CycleTest : public testing::TestWithParam<CycleCase> {};

TEST_P(CycleTest, Rows) {
    const CycleCase& c = GetParam();
    // The builder made with true finds nothing to average, since no read of these cases has a tag.
    // It must still hand out one table, with an empty title and no rows.
    MeanQualityByCycleMetricBuilder quality(false), original(true);
    const Counted mean = count(quality, c.reads);
    EXPECT_EQ(mean.titles, std::vector<std::string>{"CYCLE\tMEAN_QUALITY"});
    EXPECT_EQ(mean.tables, Tables{c.meanRows});
    const Counted oq = count(original, c.reads);
    EXPECT_EQ(oq.titles, std::vector<std::string>{""});
    EXPECT_EQ(oq.tables, Tables{{}});
    // Neither filter is on, so unmapped reads count; the reads of these cases are all unmapped.
    BaseDistributionByCycleMetricsBuilder bases(false, false);
    EXPECT_EQ(count(bases, c.reads).tables, Tables{c.baseRows});
}

// Columns are cycle and mean quality, or read end, cycle and the percentages of A, C, G, T and N.
// A reverse-strand read is walked from its last stored base: ACGTN gives N with quality 50 in
// cycle 1 and A with 10 in cycle 5, and the bases are not complemented. In secondEndAndNan the
// longer read has 3 bases, so read end 2 starts at cycle 4. Cycle 3 has no base of end 1, hence
// nan. Lower case counts as upper case, and 'x' goes to the N column.
INSTANTIATE_TEST_SUITE_P(
    Cases, CycleTest,
    testing::Values(CycleCase{"reverseStrand",
                              {sam("r", 0x14, "*", 0, 0, "*", "*", 0, 0, "ACGTN", quals({10, 20, 30, 40, 50}))},
                              {"1\t50.000000", "2\t40.000000", "3\t30.000000", "4\t20.000000", "5\t10.000000"},
                              {"1\t1\t0.000000\t0.000000\t0.000000\t0.000000\t100.000000",
                               "1\t2\t0.000000\t0.000000\t0.000000\t100.000000\t0.000000",
                               "1\t3\t0.000000\t0.000000\t100.000000\t0.000000\t0.000000",
                               "1\t4\t0.000000\t100.000000\t0.000000\t0.000000\t0.000000",
                               "1\t5\t100.000000\t0.000000\t0.000000\t0.000000\t0.000000"}},
                    // Second reads continue the cycle numbers; cycles a read end never
                    // reached print nan.
                    CycleCase{
                        "secondEndAndNan",
                        {sam("a", 0x45, "*", 0, 0, "*", "*", 0, 0, "ac", quals({10, 20})),
                         sam("a", 0x85, "*", 0, 0, "*", "*", 0, 0, "GTx", quals({30, 30, 30}))},
                        {"1\t10.000000", "2\t20.000000", "3\tnan", "4\t30.000000", "5\t30.000000", "6\t30.000000"},
                        {"1\t1\t100.000000\t0.000000\t0.000000\t0.000000\t0.000000",
                         "1\t2\t0.000000\t100.000000\t0.000000\t0.000000\t0.000000", "1\t3\tnan\tnan\tnan\tnan\tnan",
                         "2\t4\t0.000000\t0.000000\t100.000000\t0.000000\t0.000000",
                         "2\t5\t0.000000\t0.000000\t0.000000\t100.000000\t0.000000",
                         "2\t6\t0.000000\t0.000000\t0.000000\t0.000000\t100.000000"}},
                    // 0x80 without 0x1 is read end 1.
                    CycleCase{"secondFlagWithoutPaired",
                              {sam("a", 0x84, "*", 0, 0, "*", "*", 0, 0, "A", quals({7}))},
                              {"1\t7.000000"},
                              {"1\t1\t100.000000\t0.000000\t0.000000\t0.000000\t0.000000"}},
                    // Without qualities a read has none to average; its bases still count.
                    CycleCase{"noQualities",
                              {sam("a", 4, "*", 0, 0, "*", "*", 0, 0, "AC", "*")},
                              {},
                              {"1\t1\t100.000000\t0.000000\t0.000000\t0.000000\t0.000000",
                               "1\t2\t0.000000\t100.000000\t0.000000\t0.000000\t0.000000"}},
                    CycleCase{"secondaryAndSupplementaryLeftOut",
                              {sam("a", 0x104, "*", 0, 0, "*", "*", 0, 0, "AC", "II"),
                               sam("a", 0x804, "*", 0, 0, "*", "*", 0, 0, "AC", "II")},
                              {},
                              {}}),
    [](const testing::TestParamInfo<CycleCase>& info) { return std::string(info.param.name); });

// One base per read, each a different letter, so the percentages of cycle 1 tell which reads got
// through: A failed quality control and is unmapped, C is only unmapped, G is mapped.
TEST(BaseDistributionByCycleTest, FiltersOfTheOptions) {
    const std::vector<std::string> reads = {sam("q", 0x204, "*", 0, 0, "*", "*", 0, 0, "A", "I"),
                                            sam("u", 4, "*", 0, 0, "*", "*", 0, 0, "C", "I"),
                                            sam("m", 0, "chr1", 1, 60, "1M", "*", 0, 0, "G", "I")};
    const auto pcts = [&](bool aligned, bool pf) {
        BaseDistributionByCycleMetricsBuilder builder(aligned, pf);
        // Takes the first row of the only table. at() throws if a filter has left no rows, where
        // [] would read out of bounds.
        return count(builder, reads).tables.at(0).at(0);
    };
    EXPECT_EQ(pcts(false, false), "1\t1\t33.333333\t33.333333\t33.333333\t0.000000\t0.000000");
    // The pass-filter option drops A and leaves C and G with half each. The aligned option in the
    // next check drops C too, which leaves G with 100 %.
    EXPECT_EQ(pcts(false, true), "1\t1\t0.000000\t50.000000\t50.000000\t0.000000\t0.000000");
    EXPECT_EQ(pcts(true, true), "1\t1\t0.000000\t0.000000\t100.000000\t0.000000\t0.000000");
}

// Read a gives 30 twice and 2 once, as the qualities 40 sit on N and n. Read b puts 130 and 127
// together into bin 127. The read that failed quality control and the secondary one would show as
// a row for quality 9, and bins without bases print no row.
TEST(QualDistributionTest, CountsQualitiesOfCalledBases) {
    QualityDistributionMetricBuilder quality(false), original(true);
    const std::vector<std::string> reads = {
        sam("a", 4, "*", 0, 0, "*", "*", 0, 0, "ACNnG", quals({30, 2, 40, 40, 30})),
        // Qualities above 127 land in the last bin; no qualities count nothing.
        sam("b", 4, "*", 0, 0, "*", "*", 0, 0, "AA", quals({130, 127})),
        sam("c", 4, "*", 0, 0, "*", "*", 0, 0, "AA", "*"),
        sam("d", 0x204, "*", 0, 0, "*", "*", 0, 0, "AA", quals({9, 9})),
        sam("e", 0x104, "*", 0, 0, "*", "*", 0, 0, "AA", quals({9, 9})),
    };
    const Counted out = count(quality, reads);
    EXPECT_EQ(out.titles, std::vector<std::string>{"QUALITY\tCOUNT_OF_Q"});
    // The extra parentheses are needed: the preprocessor does not see braces as grouping and would
    // split the macro's arguments at the commas of the list. One-element lists elsewhere do
    // without.
    EXPECT_EQ(out.tables, (Tables{{"2\t1", "30\t2", "127\t2"}}));
    const Counted oq = count(original, reads);
    EXPECT_EQ(oq.titles, std::vector<std::string>{""});
    EXPECT_EQ(oq.tables, Tables{{}});
}

// AlignmentStat on reads of chr1, whose first bases are REF.
const std::string REF = "ACGTACGTACGTACGTACGTACGTACGTACGTacgtnCGTACGTACGTACGT";

// One cell of the table: counts `reads` with `adapters` against REF, looks up the row by its
// category and the cell by its column title. The result is the printed text, so expectations are
// written with all six decimals.
std::string statRow(const std::vector<std::string>& reads, const std::vector<std::string>& adapters,
                    const std::string& category, const std::string& column) {
    MultiCategroyAlignmentSummaryMetricBuilder builder(adapters);
    const Counted out = count(builder, reads, REF);
    for (const std::string& row : out.tables.at(0))
        if (row.compare(0, category.size() + 1, category + "\t") == 0) return field(out.titles[0], row, column);
    ADD_FAILURE() << "no row " << category;
    return "";
}

// Flag 0x89 is a paired second read with an unmapped mate. Without any first read or unpaired read
// it must give the same single UNPAIRED row of zeros as no input at all, and the ratios there
// print 0 and not nan.
TEST(AlignmentStatTest, EmptyAndSecondOnlyInputGiveOneZeroRow) {
    MultiCategroyAlignmentSummaryMetricBuilder builder(AlignmentStat::defaultAdapters());
    const std::string zeros =
        "UNPAIRED\t0\t0\t0.000000\t0\t0\t0.000000\t0\t0\t0\t0\t0.000000\t0.000000\t0.000000\t0.000000\t0.000000\t0\t0."
        "000000\t0\t0.000000\t0.000000\t0.000000";
    EXPECT_EQ(count(builder, {}).tables, Tables{{zeros}});
    EXPECT_EQ(count(builder, {sam("a", 0x89, "chr1", 1, 60, "8M", "*", 0, 0, "ACGTACGT", "IIIIIIII")}).tables,
              Tables{{zeros}});
    const Counted out = count(builder, {});
    // 21 characters are the first two column names with their tabs: 8 + 1 + 11 + 1.
    EXPECT_EQ(out.titles.at(0).substr(0, 21), "CATEGORY\tTOTAL_READS\t");
}

// One read each of first in pair (0x49), second in pair (0x89) and unpaired (0). The rows come in
// a fixed order, and PAIR, which sums the two ends, stands between them and UNPAIRED.
TEST(AlignmentStatTest, CategoryRows) {
    MultiCategroyAlignmentSummaryMetricBuilder builder(AlignmentStat::defaultAdapters());
    const Counted out = count(builder, {sam("a", 0x49, "chr1", 1, 60, "8M", "*", 0, 0, "ACGTACGT", "IIIIIIII"),
                                        sam("a", 0x89, "chr1", 1, 60, "8M", "*", 0, 0, "ACGTACGT", "IIIIIIII"),
                                        sam("s", 0, "chr1", 1, 60, "8M", "*", 0, 0, "ACGTACGT", "IIIIIIII")});
    std::vector<std::string> categories;
    for (const std::string& row : out.tables.at(0)) categories.push_back(row.substr(0, row.find('\t')));
    EXPECT_EQ(categories, (std::vector<std::string>{"FIRST_OF_PAIR", "SECOND_OF_PAIR", "PAIR", "UNPAIRED"}));
}

// Each case looks at one cell only, so a case names just the reads, the row, the column and the
// text expected there.
struct StatCase {
    const char* name;
    std::vector<std::string> reads;
    const char* category;
    const char* column;
    const char* value;
};

class AlignmentStatCaseTest : public testing::TestWithParam<StatCase> {};

TEST_P(AlignmentStatCaseTest, Column) {
    const StatCase& c = GetParam();
    // All these cases run with the default adapters; other adapter lists are tried in
    // AdapterListOption.
    EXPECT_EQ(statRow(c.reads, AlignmentStat::defaultAdapters(), c.category, c.column), c.value);
}

// A mapped FR pair member at chr1:1 with insert size `tlen` and extra tags.
std::string pairRead(int tlen, int flag = 0x63, const std::string& tags = "", const std::string& rnext = "=") {
    // Flag 0x63 is paired, properly paired, mate reverse and first in pair, with the read itself
    // forward. Dropping 0x20 gives 0x43, where both ends are forward and the pair counts as
    // chimeric. The bases equal the start of REF, so no mismatch gets in.
    return sam("p", flag, "chr1", 1, 60, "8M", rnext, 20, tlen, "ACGTACGT", "IIIIIIII", tags);
}

// First 16 bases of the second default adapter, with one base changed.
const std::string ADAPTER_ONE_OFF = std::string("AGATCGGAAGAGCGGT").replace(4, 1, "A") + "TTTT";

// The reads with CIGAR 2S4M1I1D2M align 4 + 2 = 6 bases. TT is clipped, ACGT matches, A is
// inserted, one reference base is deleted, and AG meets CG: 1 mismatch / 6 = 0.166667. One
// insertion and one deletion are 2 / 6 = 0.333333. Of the six aligned qualities only the 10 is
// below 20, which leaves 5. In medianMismatches TTTT differs from ACGT in 3 places, so 0, 0, 3, 3
// give 1.5.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlignmentStatCaseTest,
    testing::Values(
        StatCase{"insertAtLimitNotChimeric", {pairRead(100000)}, "PAIR", "PCT_CHIMERAS", "0.000000"},
        StatCase{"insertAboveLimitChimeric", {pairRead(100001)}, "PAIR", "PCT_CHIMERAS", "1.000000"},
        StatCase{"otherContigChimeric", {pairRead(100, 0x63, "", "chr2")}, "PAIR", "PCT_CHIMERAS", "1.000000"},
        StatCase{"sameStrandChimeric", {pairRead(100, 0x43)}, "PAIR", "PCT_CHIMERAS", "1.000000"},
        StatCase{"outwardChimeric",
                 {sam("p", 0x63, "chr1", 1000, 60, "8M", "=", 900, -100, "ACGTACGT", "IIIIIIII")},
                 "PAIR",
                 "PCT_CHIMERAS",
                 "1.000000"},
        StatCase{"splitChimeric", {pairRead(100, 0x63, "SA:Z:chr1,30,+,8M,60,0;")}, "PAIR", "PCT_CHIMERAS", "1.000000"},
        // Mapping quality 0 without MQ is still a candidate; with a low MQ not.
        StatCase{"lowMapqNoMqCandidate",
                 {sam("p", 0x63, "chr1", 1, 0, "8M", "chr2", 20, 0, "ACGTACGT", "IIIIIIII")},
                 "PAIR",
                 "PCT_CHIMERAS",
                 "1.000000"},
        StatCase{"lowMqNoCandidate",
                 {sam("p", 0x63, "chr1", 1, 0, "8M", "chr2", 20, 0, "ACGTACGT", "IIIIIIII", "MQ:i:5")},
                 "PAIR",
                 "PCT_CHIMERAS",
                 "0.000000"},
        StatCase{"adapterOneMismatch", {unmapped(ADAPTER_ONE_OFF)}, "UNPAIRED", "PCT_ADAPTER", "1.000000"},
        StatCase{"adapterTwoMismatches",
                 {unmapped(std::string(ADAPTER_ONE_OFF).replace(0, 1, "C"))},
                 "UNPAIRED",
                 "PCT_ADAPTER",
                 "0.000000"},
        StatCase{"adapterReverseComplement", {unmapped("ACCGCTCTTCCGATCTGG")}, "UNPAIRED", "PCT_ADAPTER", "1.000000"},
        StatCase{
            "fifteenBasesNoAdapter", {unmapped(ADAPTER_ONE_OFF.substr(0, 15))}, "UNPAIRED", "PCT_ADAPTER", "0.000000"},
        StatCase{"noiseRead", {unmapped("ACGT").append("\tXN:i:1")}, "UNPAIRED", "PF_NOISE_READS", "1"},
        // Positions 33-37 of REF are "acgtn": lower case matches, an N read
        // base against n is no mismatch but a bad cycle.
        StatCase{"lowerCaseReference",
                 {sam("m", 0, "chr1", 33, 60, "5M", "*", 0, 0, "ACGTN", "IIIII")},
                 "UNPAIRED",
                 "PF_MISMATCH_RATE",
                 "0.000000"},
        StatCase{"noCallBadCycle",
                 {sam("m", 0, "chr1", 33, 60, "5M", "*", 0, 0, "ACGTN", "IIIII")},
                 "UNPAIRED",
                 "BAD_CYCLES",
                 "1"},
        StatCase{"mismatchesAndHq",
                 {sam("m", 0, "chr1", 1, 60, "2S4M1I1D2M", "*", 0, 0, "TTACGTAAG",
                      quals({9, 9, 30, 30, 10, 30, 30, 30, 30}))},
                 "UNPAIRED",
                 "PF_HQ_ALIGNED_Q20_BASES",
                 "5"},
        StatCase{"indelRate",
                 {sam("m", 0, "chr1", 1, 60, "2S4M1I1D2M", "*", 0, 0, "TTACGTAAG", "IIIIIIIII")},
                 "UNPAIRED",
                 "PF_INDEL_RATE",
                 "0.333333"},
        StatCase{"mismatchRate",
                 {sam("m", 0, "chr1", 1, 60, "2S4M1I1D2M", "*", 0, 0, "TTACGTAAG", "IIIIIIIII")},
                 "UNPAIRED",
                 "PF_MISMATCH_RATE",
                 "0.166667"},
        // The mean length is over pass-filter reads, as the peer's.
        StatCase{"meanReadLengthOfPfReads",
                 {sam("q", 0x200, "chr1", 1, 60, "8M", "*", 0, 0, "ACGTACGT", "IIIIIIII"),
                  sam("m", 0, "chr1", 1, 60, "4M", "*", 0, 0, "ACGT", "IIII")},
                 "UNPAIRED",
                 "MEAN_READ_LENGTH",
                 "4.000000"},
        StatCase{"qcFailedCountsOnlyTotals",
                 {sam("q", 0x200, "chr1", 1, 60, "4M", "*", 0, 0, "ACGT", "IIII")},
                 "UNPAIRED",
                 "PF_READS_ALIGNED",
                 "0"},
        StatCase{"medianMismatches",
                 {sam("a", 0, "chr1", 1, 60, "4M", "*", 0, 0, "ACGT", "IIII"),
                  sam("b", 0, "chr1", 1, 60, "4M", "*", 0, 0, "ACGT", "IIII"),
                  sam("c", 0, "chr1", 1, 60, "4M", "*", 0, 0, "TTTT", "IIII"),
                  sam("d", 0, "chr1", 1, 60, "4M", "*", 0, 0, "TTTT", "IIII")},
                 "UNPAIRED",
                 "PF_HQ_MEDIAN_MISMATCHES",
                 "1.500000"}),
    [](const testing::TestParamInfo<StatCase>& info) { return std::string(info.param.name); });

// An empty list switches the adapter check off. An empty entry beside a real adapter must neither
// match every read nor stop the real one from working: AGATCGGAAGAGCGGT still finds the read that
// differs from it in one base.
TEST(AlignmentStatTest, AdapterListOption) {
    const std::vector<std::string> reads = {unmapped(ADAPTER_ONE_OFF)};
    EXPECT_EQ(statRow(reads, {}, "UNPAIRED", "PCT_ADAPTER"), "0.000000");
    EXPECT_EQ(statRow(reads, {"", "AGATCGGAAGAGCGGTT"}, "UNPAIRED", "PCT_ADAPTER"), "1.000000");
    // A k-mer with two Ns is dropped.
    EXPECT_EQ(statRow({unmapped("AGATCGGAAGAGCGNN")}, {"AGATCGGAAGAGCGNN"}, "UNPAIRED", "PCT_ADAPTER"), "0.000000");
}

// The stats rows have one entry per reported orientation, and the histogram has one count column
// for each of these, so its title changes from case to case and is part of the expectation.
struct InsertCase {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> statsRows;
    std::vector<std::string> histogramRows;
    const char* histogramTitle;
};

class InsertSizeTest : public testing::TestWithParam<InsertCase> {};

TEST_P(InsertSizeTest, Tables) {
    const InsertCase& c = GetParam();
    InsertSizeMetricBuilder builder;
    const Counted out = count(builder, c.reads);
    EXPECT_EQ(out.titles.at(1), c.histogramTitle);
    // Table 0 is the statistics and table 1 the histogram. Without pairs both are empty, but the
    // histogram keeps its bare "insert_size" title.
    EXPECT_EQ(out.tables, (Tables{c.statsRows, c.histogramRows}));
}

// The second read of an FR pair with insert size `size` (forward at 1000).
std::string insertRead(int size, int flag = 0xA3, int pos = 1000, int matePos = 1100) {
    // Flag 0xA3 is paired, properly paired, mate reverse and second in pair. Only one end of a
    // pair may count, or each pair would be counted twice, and the filter cases show that it is
    // not the first.
    return sam("p", flag, "chr1", pos, 60, "8M", "=", matePos, size, "ACGTACGT", "IIIIIIII");
}

std::vector<std::string> repeated(const std::string& line, int n) {
    return std::vector<std::string>(size_t(n), line);
}

// 100 pairs of 300 and one whose damaged size is -2^31.
std::vector<std::string> withDamagedSize() {
    std::vector<std::string> reads = repeated(insertRead(300), 100);
    // The magnitude of -2^31 does not fit into 32 bits. The expected row shows it as 2147483647
    // and among the 101 pairs, while the histogram keeps only the 100 pairs of size 300.
    reads.push_back(insertRead(INT32_MIN));
    return reads;
}

std::vector<std::string> fiveRf() {
    // 95 FR and 5 RF pairs put RF at exactly 5 of 100, the edge of the threshold: a share has to
    // be above it to be reported.
    std::vector<std::string> reads = repeated(insertRead(300), 95);
    for (const std::string& r : repeated(insertRead(-200), 5)) reads.push_back(r);
    return reads;
}

// One size left after trimming has no sample deviation, so nan is printed. The ten last columns
// are widths around the median, 2 * distance + 1. In twoSizes distance 0 holds one pair of two,
// enough up to 50 %, and distance 1 holds both, so the widths are five times 1 and five times 3.
// TANDEM has 50 and 70: median 60, MAD 10, deviation sqrt(200) = 14.142136, width 2 * 10 + 1 = 21.
INSTANTIATE_TEST_SUITE_P(
    Cases, InsertSizeTest,
    testing::Values(
        InsertCase{"empty", {}, {}, {}, "insert_size"},
        // Deviations 0.5 and 0.5 truncate to a MAD of 0: the cut-off 100 trims
        // size 101 from the mean, the deviation and the histogram table.
        InsertCase{"twoSizes",
                   {insertRead(100), insertRead(-101, 0x93, 200, 100)},
                   {"100.500000\t0.000000\t100\t101\t100.000000\tnan\t2\tFR\t1\t1\t1\t1\t1\t3\t3\t3\t3\t3"},
                   {"100\t1"},
                   "insert_size\tAll_Reads.fr_count"},
        InsertCase{"singlePair",
                   {insertRead(300)},
                   {"300.000000\t0.000000\t300\t300\t300.000000\tnan\t1\tFR\t1\t1\t1\t1\t1\t1\t1\t1\t1\t1"},
                   {"300\t1"},
                   "insert_size\tAll_Reads.fr_count"},
        // The 5 % threshold: with 95 FR and 5 RF pairs only FR is reported.
        InsertCase{"fivePercentRf",
                   fiveRf(),
                   {"300.000000\t0.000000\t300\t300\t300.000000\t0.000000\t95\tFR\t1\t1\t1\t1\t1\t1\t1\t1\t1\t1"},
                   {"300\t95"},
                   "insert_size\tAll_Reads.fr_count"},
        InsertCase{"damagedSizeCountsAsLargest",
                   withDamagedSize(),
                   {"300.000000\t0.000000\t300\t2147483647\t300.000000\t0.000000\t101\tFR\t1\t1\t1\t1\t1\t1\t1\t1\t1\t1"},
                   {"300\t100"},
                   "insert_size\tAll_Reads.fr_count"},
        // Tandem (same strands), RF (forward read with a negative insert
        // size), a reverse read whose mate starts past its end (RF); first
        // reads, duplicates, zero sizes and unpaired mates are not counted;
        // a paired read flagged neither first nor second is.
        InsertCase{
            "orientationsAndFilters",
            {insertRead(50, 0x83), insertRead(-60, 0xA3), insertRead(70, 0xB1), insertRead(80, 0x23),
             insertRead(90, 0x63), insertRead(90, 0x4A3), insertRead(0, 0xA3), insertRead(90, 0xAB),
             insertRead(-120, 0x93, 200, 300)},
            {"80.000000\t0.000000\t80\t80\t80.000000\tnan\t1\tFR\t1\t1\t1\t1\t1\t1\t1\t1\t1\t1",
             "60.000000\t10.000000\t50\t70\t60.000000\t14.142136\t2\tTANDEM\t21\t21\t21\t21\t21\t21\t21\t21\t21\t21",
             "90.000000\t30.000000\t60\t120\t90.000000\t42.426407\t2\tRF\t61\t61\t61\t61\t61\t61\t61\t61\t61\t61"},
            {"50\t0\t1\t0", "60\t0\t0\t1", "70\t0\t1\t0", "80\t1\t0\t0", "120\t0\t0\t1"},
            "insert_size\tAll_Reads.fr_count\tAll_Reads.tandem_count\tAll_Reads.rf_count"}),
    [](const testing::TestParamInfo<InsertCase>& info) { return std::string(info.param.name); });

TEST(InsertSizeTest, TailTrimmedFromMeanAndHistogram) {
    InsertSizeMetric::Histogram h = {{100, 10}, {101, 10}, {5000, 1}};
    InsertSizeStats s;
    // Changes `h` as well: sizes beyond the cut-off are erased from it. The number of pairs and
    // the largest size are those from before the trimming, so 21 and 5000 still include the
    // trimmed pair.
    InsertSizeMetric::computeStats(h, s);
    EXPECT_EQ(s.readPairs, 21);
    EXPECT_EQ(s.maxInsertSize, 5000);
    // The 11th of 21 sizes is 101. The mean leaves out 5000: (10 * 100 + 10 * 101) / 20 = 100.5.
    EXPECT_DOUBLE_EQ(s.median, 101);
    EXPECT_DOUBLE_EQ(s.mean, 100.5);
    EXPECT_EQ(h.size(), 2u);
}

// A size far from the median among few pairs: the 99 % width reaches it at
// once (a walk over every width took minutes; the bound leaves a loaded
// machine room to stall).
TEST(InsertSizeTest, FarSizeAmongFewPairs) {
    InsertSizeMetric::Histogram h = {{300, 10}, {2000000000, 1}};
    InsertSizeStats s;
    // A steady clock cannot jump when the system time is set, so only real delay counts against
    // the limit.
    const auto start = std::chrono::steady_clock::now();
    InsertSizeMetric::computeStats(h, s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // Ten of the eleven pairs sit on the median 300, which is 90.9 % and so satisfies the 90 %
    // width with a distance of 0.
    EXPECT_EQ(s.widths[8], 1);
    // The 99 % width needs the eleventh pair: 2 * 1999999700 + 1 = 3999999401. That is more than
    // 32 signed bits hold, hence the 64-bit arithmetic.
    EXPECT_EQ(s.widths[9], 2 * (int64_t(2000000000) - 300) + 1);
}

}  // namespace
