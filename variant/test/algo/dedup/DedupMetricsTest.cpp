// The duplication metrics of Dedup on hand-set counters: the library-size
// estimate, the table and its histogram, the summary, and the partial files
// with their reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "algo/dedup/DedupMetrics.h"
#include "base/Exception.h"
#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

using Counter = DedupLibraryCounters;

// Counters that are not listed keep the default of Counter, which the tables below print as 0. If
// an index is listed twice, the last value wins.
Counter counters(std::initializer_list<std::pair<Counter::Index, int64_t>> values) {
    Counter c;
    for (const auto& [index, value] : values) c[index] = value;
    return c;
}

// paired 2000, unpaired 100, 400 duplicate pair reads, 10 duplicate
// fragments, 20 optical duplicates.
Counter example() {
    // The paired counters count reads, so the table halves them: 2000 gives 1000 pairs and 400
    // gives 200 duplicate pairs. OPTICAL_DUP already counts pairs and is printed as 20. The totals
    // agree with their parts: 410 = 400 + 10 and 2100 = 2000 + 100.
    return counters({{Counter::PAIRED, 2000},
                     {Counter::UNPAIRED, 100},
                     {Counter::DUPED_PAIRED, 400},
                     {Counter::DUPED_UNPAIRED, 10},
                     {Counter::DUPED, 410},
                     {Counter::OPTICAL_DUP, 20},
                     {Counter::READS, 2100}});
}

// What `run` prints to a temporary stream.
template <typename F>
std::string captured(F run) {
    FILE* out = tmpfile();
    run(out);
    // The position after writing is the length of the text, so it must be taken before the rewind.
    // A run that prints nothing gives an empty string, and the read of zero bytes still matches.
    std::string text(size_t(ftell(out)), '\0');
    rewind(out);
    EXPECT_EQ(fread(text.data(), 1, text.size(), out), text.size());
    fclose(out);
    return text;
}

struct EstimateCase {
    const char* name;
    Counter counters;
    int64_t estimate;
    const char* message;  // on the message stream
};

class LibrarySize : public testing::TestWithParam<EstimateCase> {};

TEST_P(LibrarySize, Estimate) {
    const EstimateCase& c = GetParam();
    int64_t estimate = 0;
    // The call under test runs inside captured, so estimate holds its result only after this line.
    EXPECT_EQ(captured([&](FILE* out) { estimate = estimateLibrarySize(c.counters, out); }), c.message);
    EXPECT_EQ(estimate, c.estimate);
}

// The 2330 of the example solves 800 = X * (1 - exp(-980 / X)), where 980 is 1000 pairs less 20
// optical ones and 800 is 1000 less 200 duplicates. In onlyOptical the 40 duplicate reads are 20
// pairs, all of them optical, so nothing is left to estimate from and the result is 0, as with no
// duplicates. A failed root search gives -1 and a message instead.
INSTANTIATE_TEST_SUITE_P(
    Dedup, LibrarySize,
    testing::Values(EstimateCase{"example", example(), 2330, ""},
                    EstimateCase{"noDuplicates", counters({{Counter::PAIRED, 2000}}), 0, ""},
                    EstimateCase{"onlyOptical",
                                 counters({{Counter::PAIRED, 2000}, {Counter::DUPED_PAIRED, 40}, {Counter::OPTICAL_DUP, 20}}),
                                 0, ""},
                    // One unique pair among 10,000: exp(-1 / C) is 0 in double
                    // precision.
                    EstimateCase{"noBracket",
                                 counters({{Counter::PAIRED, 20000}, {Counter::DUPED_PAIRED, 19998}}), -1,
                                 "range (0.000100, 0.108574) doesn't bracket a root for c = 0.000100\n"},
                    // Every pair a duplicate: no finite root.
                    EstimateCase{"noUniquePair", counters({{Counter::PAIRED, 20}, {Counter::DUPED_PAIRED, 20}}), 0,
                                 ""}),
    [](const testing::TestParamInfo<EstimateCase>& info) { return std::string(info.param.name); });

TEST(DedupMetrics, SingleLibraryRowAndHistogram) {
    const std::string table = dedupMetricsTable({example()}, {""});
    const std::vector<std::string> lines = testkit::splitText(table, '\n');
    // Two table lines, then a blank line, the histogram title and its column header, then 100
    // bins. This is an ASSERT because the checks below index into the lines.
    ASSERT_EQ(lines.size(), 2u + 3u + 100u) << table;
    EXPECT_EQ(lines[0],
              "LIBRARY\tUNPAIRED_READS_EXAMINED\tREAD_PAIRS_EXAMINED\tSECONDARY_OR_SUPPLEMENTARY_RDS\tUNMAPPED_READS\t"
              "UNPAIRED_READ_DUPLICATES\tREAD_PAIR_DUPLICATES\tREAD_PAIR_OPTICAL_DUPLICATES\tPERCENT_DUPLICATION\t"
              "ESTIMATED_LIBRARY_SIZE");
    // An empty library name is printed as Unknown Library. The duplication rate is counted in
    // reads: (10 + 400) / (100 + 2000) = 0.195238.
    EXPECT_EQ(lines[1], "Unknown Library\t100\t1000\t0\t0\t10\t200\t20\t0.195238\t2330");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "#HISTOGRAM");
    EXPECT_EQ(lines[4], "BIN\tVALUE");
    // Bin 1 equals 2330 * (1 - exp(-1000 / 2330)) / 800, the unique pairs expected at the present
    // depth over those seen. It exceeds 1 because it uses all 1000 pairs, while the estimate
    // leaves out the 20 optical ones. Bin 2 doubles the 1000.
    EXPECT_EQ(lines[5], "1.0\t1.016347");
    EXPECT_EQ(lines[6], "2.0\t1.678029");
    EXPECT_EQ(lines.back().substr(0, 6), "100.0\t");
}

TEST(DedupMetrics, QcFailColumnAndTwoLibraries) {
    Counter failed = example();
    // A nonzero count in one library adds the QCFAIL_READS column to the whole table, so L1 shows
    // a 0 there. The last check of this test has no such reads, and its row is one column shorter.
    failed[Counter::QCFAIL] = 1;
    const std::vector<std::string> lines = testkit::splitText(dedupMetricsTable({example(), failed}, {"L1", "L2"}), '\n');
    ASSERT_EQ(lines.size(), 3u);  // two rows, no histogram
    EXPECT_EQ(lines[0],
              "LIBRARY\tUNPAIRED_READS_EXAMINED\tREAD_PAIRS_EXAMINED\tQCFAIL_READS\tSECONDARY_OR_SUPPLEMENTARY_RDS\t"
              "UNMAPPED_READS\tUNPAIRED_READ_DUPLICATES\tREAD_PAIR_DUPLICATES\tREAD_PAIR_OPTICAL_DUPLICATES\t"
              "PERCENT_DUPLICATION\tESTIMATED_LIBRARY_SIZE");
    EXPECT_EQ(lines[1], "L1\t100\t1000\t0\t0\t0\t10\t200\t20\t0.195238\t2330");
    EXPECT_EQ(lines[2], "L2\t100\t1000\t1\t0\t0\t10\t200\t20\t0.195238\t2330");
    // No reads at all: a zero rate, no estimate, no histogram; a library
    // index without a name is unknown.
    EXPECT_EQ(testkit::splitText(dedupMetricsTable({Counter(), Counter()}, {"L1"}), '\n').back(),
              "Unknown Library\t0\t0\t0\t0\t0\t0\t0\t0.000000\t0");
}

TEST(DedupMetrics, Summary) {
    const std::vector<LocusStat> histograms(2);
    std::vector<LocusStat> stats = histograms;
    // Clusters of 1 and 3 give two clusters, a maximum of 3 and a histogram that fills the gap at
    // 2 with 0. Their sum, 4, agrees with the OPTICAL_DUP value set below.
    stats[0].add(1);
    stats[0].add(3);
    const Counter reads = counters({{Counter::READS, 7}, {Counter::OPTICAL_DUP, 4}});
    // Counters at zero are left out, so L2 has no counter lines. Unlike the table, the summary
    // prints an empty library name as it is.
    EXPECT_EQ(captured([&](FILE* out) { printDedupSummary(out, {reads, Counter()}, {"", "L2"}, &stats, true); }),
              "library :\noptical_dup 4\nreads 7\noptical dup clusters 2, maxdup 3, total optical dup pairs 4\n"
              "optical duplicates histogram:\n1.000000 1\n2.000000 0\n3.000000 1\n"
              "library L2:\noptical dup clusters 0, maxdup 0, total optical dup pairs 0\n"
              "optical duplicates histogram:\n");
    // A merge run holds no histograms.
    EXPECT_EQ(captured([&](FILE* out) { printDedupSummary(out, {reads}, {"L1"}, nullptr, true); }),
              "library L1:\noptical_dup 4\nreads 7\n");
}

// GoogleTest makes a new object for each test, so each one gets its own folder and file names
// cannot clash between tests.
class PartialMetrics : public testing::Test {
protected:
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = dir_.file(name);
        testkit::writeFile(path, text);
        return path;
    }
    testkit::TempDir dir_;
};

TEST_F(PartialMetrics, WrittenAndReadBack) {
    const std::vector<Counter> written = {example(), counters({{Counter::PAIRED, 5000}, {Counter::READS, 5200}})};
    const std::string text = dedupPartialMetrics(written, {"L1", "L2"});
    // Names come first, in library order, and the number that starts each counter line is the
    // position in that order. Counters at zero are not written, so a reader must take an absent
    // one as 0.
    EXPECT_EQ(text,
              "#LIBRARY L1\n#LIBRARY L2\n0 duped 410\n0 duped_paired 400\n0 duped_unpaired 10\n0 optical_dup 20\n"
              "0 paired 2000\n0 reads 2100\n0 unpaired 100\n1 paired 5000\n1 reads 5200\n");
    std::vector<Counter> sums;
    std::vector<std::string> names;
    // The sums start empty and grow as indexes appear. Comment lines other than #LIBRARY, such as
    // the command line here, are passed over.
    addPartialMetrics(write("p1.txt", "#BrevantoCommandLine: driver --algo Dedup x\n" + text), sums, names);
    // Growth to index 3; names only from the first file that lists any.
    addPartialMetrics(write("p2.txt", "#LIBRARY L9\n# a comment\n3 paired 10\n0 reads 50\n"), sums, names);
    ASSERT_EQ(sums.size(), 4u);
    EXPECT_EQ(names, (std::vector<std::string>{"L1", "L2"}));
    // Values for the same library and counter add up across files: 2100 + 50 = 2150.
    EXPECT_EQ(sums[0][Counter::READS], 2150);
    EXPECT_EQ(sums[0][Counter::DUPED], 410);
    EXPECT_EQ(sums[1][Counter::PAIRED], 5000);
    // Index 2 appears in neither file, so growing to index 3 must leave it at the defaults.
    EXPECT_EQ(sums[2].values, Counter().values);
    EXPECT_EQ(sums[3][Counter::PAIRED], 10);

    // A first file without names leaves them to the next; "#LIBRARY" alone
    // is an empty name.
    std::vector<Counter> more;
    std::vector<std::string> later;
    addPartialMetrics(write("p3.txt", "0 reads 1\n"), more, later);
    EXPECT_TRUE(later.empty());
    addPartialMetrics(write("p4.txt", "#LIBRARY\n#LIBRARY two words\n1 reads 1\n"), more, later);
    // A library name ends at the first blank, so "two words" is read as "two".
    EXPECT_EQ(later, (std::vector<std::string>{"", "two"}));
    EXPECT_EQ(more.size(), 2u);
}

TEST_F(PartialMetrics, Refused) {
    std::vector<Counter> sums;
    std::vector<std::string> names;
    const std::string missing = dir_.file("missing.txt");
    EXPECT_THROW_MSG(addPartialMetrics(missing, sums, names), InvalidArgument,
                     "Dedup: cannot open file " + missing + ", No such file or directory");
    const std::string longName(256, 'c'), longLibrary(4096, 'L');
    // Malformed lines: no value, a negative index, an index too large to grow the sums to, an
    // index that is not a number, a counter name and a library name that are too long, and an
    // empty line. All give the same "cannot read" message.
    for (const std::string& line : {std::string("0 reads"), std::string("-1 reads 5"), std::string("1000001 reads 5"),
                                    std::string("x reads 5"), "0 " + longName + " 5", "#LIBRARY " + longLibrary,
                                    std::string("\n")}) {
        const std::string path = write("bad.txt", line + "\n");
        EXPECT_THROW_MSG(addPartialMetrics(path, sums, names), InvalidArgument, "Dedup: cannot read file " + path);
    }
    // This line is well formed but names no known counter, so the message says "cannot merge"
    // rather than "cannot read".
    const std::string path = write("unknown.txt", "0 optical_dups 5\n");
    EXPECT_THROW_MSG(addPartialMetrics(path, sums, names), InvalidArgument, "Dedup: cannot merge file " + path);
}

}  // namespace
