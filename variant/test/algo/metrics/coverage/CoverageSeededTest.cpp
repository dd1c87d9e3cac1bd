// CoverageMetrics on a seeded BAM of three read groups over two samples and
// three libraries, with N runs in the reference and short fragments: depths
// against samtools depth, interval rows recomputed from samtools depth, gene
// rows as sums of interval rows, and the same files whatever the threads,
// the shards and the other metrics algos of the pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "algo/metrics/MetricsFixture.h"
#include "algo/metrics/MetricsTables.h"
#include "e2e/E2EFixture.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

using e2e::DriverRun;
using metricstest::fields;
using metricstest::lines;

using Depths = std::map<std::string, std::vector<long>>;  // contig -> depth by 0-based position

// Builds one temporary directory with a reference, BAM files, targets and genes, runs the driver's
// CoverageMetrics on it and checks the tables it writes. Seeded makes the inputs once and hands
// out the reference bases and samtools depths. The tests turn those into expected columns,
// interval rows through expectedRow and gene sums through overlapsGeneExon. The mosdepth test
// keeps apart, with its own directory and genome. The parameterized test compares whole output
// files between runs instead of recomputing them. Since the Seeded tests write to one directory,
// their main outputs need distinct names, and the tool check must come before Seeded::get().
struct Interval {
    std::string contig;
    uint32_t start, end;  // 0-based, half-open
};
// The order matters: interval rows are matched to this list by index, with row i + 1 belonging to
// target i. By the exons of REF_GENE, targets 0 and 2 go to G1, target 1 to G2, and 3, 4 and 5 to
// the UNKNOWN row, since G3 is non-coding.
const std::vector<Interval> TARGETS = {{"chr1", 1000, 3000},   {"chr1", 10000, 10500}, {"chr2", 4990, 6000},
                                       {"chr2", 20000, 20100}, {"chr3", 500, 900},     {"chr3", 19900, 20000}};

// G1 on two contigs (exons in the first and third target), G2 in the second
// target, a non-coding G3 over the fifth, G4 where no target lies.
const char* const REF_GENE =
    "#bin\tname\tchrom\tstrand\ttxStart\ttxEnd\tcdsStart\tcdsEnd\texonCount\texonStarts\texonEnds\tscore\tname2\n"
    "0\tNM_1\tchr1\t+\t1400\t1700\t1450\t1650\t2\t1400,1600,\t1500,1700,\t0\tG1\tcmpl\tcmpl\t0,2,\n"
    "0\tNM_2\tchr1\t-\t10400\t10450\t10400\t10450\t1\t10400,\t10450,\t0\tG2\tincmpl\tcmpl\t0,\n"
    "0\tNM_3\tchr2\t+\t5500\t5600\t5510\t5590\t1\t5500,\t5600,\t0\tG1\tcmpl\tcmpl\t1,\n"
    "0\tNR_4\tchr3\t+\t500\t900\t900\t900\t1\t500,\t900,\t0\tG3\tnone\tnone\t-1,\n"
    "0\tNM_5\tchr3\t+\t15000\t15100\t15010\t15090\t1\t15000,\t15100,\t0\tG4\tcmpl\tcmpl\t0,\n";

// File name endings that follow "<output>.<partition>_". IntervalRowsAndGeneSums requires all of
// them for both partitions, while the run comparison only requires that two runs agree on which
// exist.
const char* const SUFFIXES[] = {"summary",
                                "statistics",
                                "cumulative_coverage_counts",
                                "cumulative_coverage_proportions",
                                "interval_summary",
                                "interval_statistics",
                                "gene_summary"};

// Decides which reference positions count as loci. Lower-case bases count too, N does not, so the
// expected line count and the interval means both leave out the N runs.
bool countedBase(char c) {
    return c == 'A' || c == 'C' || c == 'G' || c == 'T' || c == 'a' || c == 'c' || c == 'g' || c == 't';
}

// The format must hold exactly one conversion for a double. Text beyond 63 characters would be
// cut.
std::string format(const char* fmt, double value) {
    char text[64];
    snprintf(text, sizeof text, fmt, value);
    return text;
}

// Input files and reference shared by the tests on seeded data. After construction the bases stay
// fixed, though samtoolsDepth still writes scratch files to the directory.
class Seeded : public metricstest::DriverDir {
public:
    // The function-local static builds the fixture at the first call and keeps its directory until
    // the process ends, so the costly setup runs once for all tests.
    static Seeded& get() {
        static Seeded data;
        return data;
    }
    // Returns the bases with the N runs already put in, the same as in the ref.fa the driver
    // reads. An unknown contig throws std::out_of_range.
    const std::string& bases(const std::string& contig) const { return reference_.at(contig); }

    // samtools depth -aa -Q 0 -q 0 of the reads of `groups` (all when
    // empty) of noshort.bam, with `extra` options.
    Depths samtoolsDepth(const std::vector<std::string>& groups, const std::string& extra = "") const {
        // The whole BAM serves when no group is named. Otherwise the chosen groups are first
        // copied to group.bam, so samtools counts their reads alone. Each such call overwrites
        // ids.txt and group.bam, so calls must not overlap.
        std::string input = "noshort.bam";
        if (!groups.empty()) {
            std::string ids;
            for (const std::string& g : groups) ids += g + "\n";
            testkit::writeFile(file("ids.txt"), ids);
            shell("samtools view -b -R ids.txt noshort.bam -o group.bam");
            input = "group.bam";
        }
        Depths depths;
        // With -aa samtools prints every position, also those of depth 0, and the two zero
        // thresholds keep low mapping and base qualities in the count.
        for (const std::string& line : lines(shell("samtools depth -aa -Q 0 -q 0 " + extra + " " + input))) {
            const std::vector<std::string> f = fields(line);
            if (f.size() != 3) continue;
            std::vector<long>& list = depths[f[0]];
            // Positions from samtools are 1-based: a line "chr1 101 7" sets index 100 of chr1 to
            // 7.
            const size_t pos = std::stoul(f[1]) - 1;
            // Growing with zeros means a position samtools passed over reads as depth 0.
            if (list.size() <= pos) list.resize(pos + 1, 0);
            list[pos] = std::stol(f[2]);
        }
        return depths;
    }

private:
    Seeded() {
        // Without samtools the object stays empty, with no files and no reference, which is why
        // tests check for the tool before they call get().
        if (!testkit::haveTool("samtools")) return;
        metricstest::FixturePlan plan;
        plan.secondSample = true;
        plan.shortFragments = 150;
        metricstest::writeFixture(dir_.path(), "sim.bam", plan);
        // N runs in the reference (the reads keep their bases).
        std::vector<testkit::FastaContig> contigs;
        // Joins wrapped sequence lines back into one string per contig, so the replacements below
        // can use plain 0-based offsets. The whole header after '>' becomes the name, so it must
        // equal the contig name used in the tests.
        for (const std::string& line : lines(testkit::readFile(file("ref.fa")))) {
            if (!line.empty() && line[0] == '>') {
                contigs.push_back({line.substr(1), ""});
            } else if (!contigs.empty()) {
                contigs.back().bases += line;
            }
        }
        // Each replacement is as long as what it replaces (240, 4 and 1 bases), so later
        // coordinates do not move and the alignments still fit. The runs differ in length to cover
        // a long gap, a short one and a single locus.
        contigs[0].bases.replace(2400, 240, std::string(240, 'N'));
        contigs[1].bases.replace(5000, 4, "NNNN");
        contigs[2].bases.replace(777, 1, "N");
        testkit::writeFasta(file("ref.fa"), contigs);
        // Keeps the edited bases, not the ones first written, as the expected loci must follow the
        // reference that the driver sees.
        for (const auto& c : contigs) reference_[c.name] = c.bases;
        // Drops the reads whose names start with "f". The comparisons with samtools use this
        // smaller file, while the run comparison reads the full sim.bam.
        shell("samtools view -b -e 'qname !~ \"^f\"' sim.bam -o noshort.bam && samtools index noshort.bam");
        std::string bed;
        // BED is 0-based and half-open like Interval, so the coordinates go out unchanged.
        for (const Interval& t : TARGETS) bed += t.contig + "\t" + std::to_string(t.start) + "\t" + std::to_string(t.end) + "\n";
        testkit::writeFile(file("targets.bed"), bed);
        testkit::writeFile(file("refGene.txt"), REF_GENE);
    }

    std::map<std::string, std::string> reference_;
};

// A missing tool fails the test rather than skipping it. FAIL() returns from the enclosing
// function, so the macro belongs at the top of a void test body, ahead of Seeded::get().
#define NEED_SAMTOOLS() \
    if (!testkit::haveTool("samtools")) FAIL() << "samtools missing"

// Every locus line against samtools depth: the total, each sample and
// library group (samtools on that group's reads), deletions with -J.
TEST(CoverageSeededTest, DepthsEqualSamtoolsDepth) {
    NEED_SAMTOOLS();
    const Seeded& data = Seeded::get();
    // One pass runs CoverageMetrics twice with different options, which also shows that the
    // deletions counted for depth_del.txt do not leak into depth.txt.
    const DriverRun run = data.driver(
        "-t 8 -r ref.fa -i noshort.bam --algo CoverageMetrics --partition sample --partition library depth.txt "
        "--algo CoverageMetrics --include_del depth_del.txt");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> ours = lines(testkit::readFile(data.file("depth.txt")));
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(ours[0],
              "Locus\tTotal_Depth\tsample_Average_Depth\tlibrary_Average_Depth\ts1_Depth\ts2_Depth\ts1_lb_l1_Depth\t"
              "s1_lb_l2_Depth\ts2_lb_l3_Depth");
    const std::vector<std::string> withDeletions = lines(testkit::readFile(data.file("depth_del.txt")));
    // Columns: samtools depth of all reads, then of each group.
    const std::vector<Depths> expected = {
        data.samtoolsDepth({}),           data.samtoolsDepth({"rg1", "rg2"}), data.samtoolsDepth({"rg3"}),
        data.samtoolsDepth({"rg1"}),      data.samtoolsDepth({"rg2"}),        data.samtoolsDepth({"rg3"})};
    // Runs parallel to the list of expected depths: entry k names the output column to hold
    // against expected[k]. Columns 2 and 3 are averages, checked on their own below. Group rg3
    // serves twice, as it is all of sample s2 and all of library l3.
    const size_t columns[] = {1, 4, 5, 6, 7, 8};
    const Depths deletions = data.samtoolsDepth({}, "-J");

    size_t counted = 0;
    for (const char* contig : {"chr1", "chr2", "chr3"})
        counted += size_t(std::count_if(data.bases(contig).begin(), data.bases(contig).end(), countedBase));
    // One line per counted base, also at depth 0, plus the header. Equal lengths in both files let
    // the loop read line i of each as the same locus.
    ASSERT_EQ(ours.size(), counted + 1);
    ASSERT_EQ(withDeletions.size(), counted + 1);
    int mismatches = 0;
    long depthSum = 0;
    // Stops after a few mismatches so that a systematic difference does not flood the log. The
    // limit is only tested between loci, so the last one may still add several reports.
    for (size_t i = 1; i < ours.size() && mismatches < 5; ++i) {
        const std::vector<std::string> f = fields(ours[i]);
        ASSERT_EQ(f.size(), 9u) << ours[i];
        // A locus is written as contig and 1-based position: "chr1:101" gives chr1 and index 100.
        const size_t colon = f[0].find(':');
        const std::string contig = f[0].substr(0, colon);
        const size_t pos = std::stoul(f[0].substr(colon + 1)) - 1;
        ASSERT_TRUE(countedBase(data.bases(contig).at(pos))) << f[0];
        for (size_t k = 0; k < expected.size(); ++k) {
            const long theirs = pos < expected[k].at(contig).size() ? expected[k].at(contig)[pos] : 0;
            if (std::stol(f[columns[k]]) != theirs) {
                ADD_FAILURE() << f[0] << " column " << columns[k] << ": ours " << f[columns[k]] << ", samtools "
                              << theirs;
                ++mismatches;
            }
        }
        const long total = std::stol(f[1]);
        depthSum += total;
        // The averages divide the total by the number of groups, two samples or three libraries: a
        // total of 7 must print as 3.50 and 2.33.
        EXPECT_EQ(f[2], format("%.2f", double(total) / 2));
        EXPECT_EQ(f[3], format("%.2f", double(total) / 3));
        const std::vector<std::string> d = fields(withDeletions[i]);
        const long theirs = pos < deletions.at(contig).size() ? deletions.at(contig)[pos] : 0;
        // Comparing the locus names as well proves that both files list the same positions in the
        // same order.
        if (d[0] != f[0] || std::stol(d[1]) != theirs) {
            ADD_FAILURE() << d[0] << " with deletions: ours " << d[1] << ", samtools -J " << theirs;
            ++mismatches;
        }
    }
    // Guards against a run in which both tools agree only because nothing was covered.
    EXPECT_GT(depthSum, 100000);
}

// The granular quantile label of depths with the default unit bins.
std::string quantileLabel(std::vector<long> depths, double q) {
    std::sort(depths.begin(), depths.end());
    const double x = double(depths.size()) * q;
    long d = 0;
    if (x > 0) d = std::max(0L, depths[size_t(std::ceil(x)) - 1]);
    return d >= 500 ? ">500" : std::to_string(std::min(d, 500L) + 1);
}

// One interval_summary row as recomputed from per-position depths: the
// region over its A, C, G and T loci, then each group.
std::string expectedRow(const Seeded& data, const Interval& t, const Depths& total, const std::vector<Depths>& groups) {
    std::vector<size_t> loci;
    for (uint32_t p = t.start; p < t.end; ++p) {
        if (countedBase(data.bases(t.contig)[p])) loci.push_back(p);
    }
    const auto at = [&](const Depths& d, size_t p) {
        const std::vector<long>& list = d.at(t.contig);
        return p < list.size() ? list[p] : 0L;
    };
    long sum = 0;
    for (size_t p : loci) sum += at(total, p);
    // The label is 1-based and closed: chr1 1000 to 3000 becomes "chr1:1001-3000". Adding 1e-12
    // makes exact ties round up, where printf alone would go to the even digit: 0.125 prints as
    // 0.13, not 0.12.
    std::string row = t.contig + ":" + std::to_string(t.start + 1) + "-" + std::to_string(t.end) + "\t" +
                      std::to_string(sum) + format("\t%.2f", double(sum) / double(loci.size()) + 1e-12);
    for (const Depths& g : groups) {
        std::vector<long> depths;
        long groupSum = 0;
        for (size_t p : loci) {
            depths.push_back(at(g, p));
            groupSum += depths.back();
        }
        row += "\t" + std::to_string(groupSum);
        row += groupSum == 0 ? "\t0.00" : format("\t%.2f", double(groupSum) / double(depths.size()) + 1e-12);
        for (double q : {0.25, 0.5, 0.75}) row += "\t" + quantileLabel(depths, q);
        // The thresholds repeat the --cov_thresh values of the run and must change with them. A
        // depth equal to the threshold counts as above it: 3 of 8 loci at 10 or more give 37.5.
        for (long threshold : {10L, 20L}) {
            const auto above = std::count_if(depths.begin(), depths.end(), [&](long d) { return d >= threshold; });
            row += format("\t%.1f", 100.0 * double(above) / double(depths.size()) + 1e-12);
        }
    }
    return row;
}

// The numbers of a refGene list ("100,200,").
std::vector<long> numbers(const std::string& list) {
    std::vector<long> values;
    size_t from = 0;
    for (size_t comma; (comma = list.find(',', from)) != std::string::npos; from = comma + 1)
        values.push_back(std::stol(list.substr(from, comma - from)));
    return values;
}

// Whether a coding transcript of `gene` has an exon overlapping `t`.
bool overlapsGeneExon(const Interval& t, const std::string& gene) {
    for (const std::string& line : lines(REF_GENE)) {
        const std::vector<std::string> f = fields(line);
        // The '#' test must stay first: the header line has 13 columns, so f[13] would lie past
        // its end.
        if (line[0] == '#' || f[12] != gene || f[2] != t.contig || f[13] == "none") continue;
        const std::vector<long> starts = numbers(f[9]), ends = numbers(f[10]);
        for (size_t i = 0; i < starts.size(); ++i) {
            // Both ranges are half-open, so ranges that merely touch do not overlap. The exon from
            // 1600 to 1700 overlaps the target from 1000 to 3000 because 1600 < 3000 and 1700 >
            // 1000.
            if (starts[i] < long(t.end) && ends[i] > long(t.start)) return true;
        }
    }
    return false;
}

// With targets, genes, two thresholds and two partitions: the seven files
// of each partition, interval rows recomputed from samtools depth, and gene
// rows that are sums of the interval rows over their exons.
TEST(CoverageSeededTest, IntervalRowsAndGeneSums) {
    NEED_SAMTOOLS();
    const Seeded& data = Seeded::get();
    const DriverRun run = data.driver(
        "-t 8 -r ref.fa -i noshort.bam --interval targets.bed --algo CoverageMetrics --gene_list refGene.txt "
        "--cov_thresh 10 --cov_thresh 20 --partition sample --partition library iv.txt");
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* partition : {"sample", "library"})
        for (const char* suffix : SUFFIXES)
            EXPECT_TRUE(testkit::pathExists(data.file(std::string("iv.txt.") + partition + "_" + suffix)))
                << partition << "_" << suffix;

    const Depths total = data.samtoolsDepth({});
    // The order of the samples must follow the header, s1 before s2, since expectedRow appends the
    // groups as they come.
    const std::vector<Depths> samples = {data.samtoolsDepth({"rg1", "rg2"}), data.samtoolsDepth({"rg3"})};
    const std::vector<std::string> rows = lines(testkit::readFile(data.file("iv.txt.sample_interval_summary")));
    ASSERT_EQ(rows.size(), TARGETS.size() + 1);
    EXPECT_EQ(rows[0],
              "Target\ttotal_coverage\taverage_coverage\ts1_total_cvg\ts1_mean_cvg\ts1_granular_Q1\t"
              "s1_granular_median\ts1_granular_Q3\ts1_%_above_10\ts1_%_above_20\ts2_total_cvg\ts2_mean_cvg\t"
              "s2_granular_Q1\ts2_granular_median\ts2_granular_Q3\ts2_%_above_10\ts2_%_above_20");
    for (size_t i = 0; i < TARGETS.size(); ++i) EXPECT_EQ(rows[i + 1], expectedRow(data, TARGETS[i], total, samples));

    // Gene rows: total and each group's total are sums of interval rows.
    const std::vector<std::string> genes = lines(testkit::readFile(data.file("iv.txt.sample_gene_summary")));
    ASSERT_EQ(genes.size(), 5u);  // header, UNKNOWN, G1, G2, G4
    // UNKNOWN comes first and collects the targets that no coding gene claims. G3 has no row
    // because it is non-coding. G4 keeps one, though no target reaches its exon.
    const std::vector<std::string> names = {"UNKNOWN", "G1", "G2", "G4"};
    std::vector<bool> assigned(TARGETS.size(), false);
    for (size_t g = 0; g < names.size(); ++g) {
        const std::vector<std::string> f = fields(genes[g + 1]);
        ASSERT_EQ(f[0], names[g]);
        long sums[3] = {0, 0, 0};
        for (size_t i = 0; i < TARGETS.size(); ++i) {
            // UNKNOWN needs no test against G4, whose exon lies outside every target.
            const bool in = g == 0 ? !(overlapsGeneExon(TARGETS[i], "G1") || overlapsGeneExon(TARGETS[i], "G2"))
                                   : overlapsGeneExon(TARGETS[i], names[g]);
            if (!in) continue;
            assigned[i] = true;
            const std::vector<std::string> r = fields(rows[i + 1]);
            // Columns 1, 3 and 10 hold the totals of the region, s1 and s2, the only columns
            // checked as plain sums.
            sums[0] += std::stol(r[1]);
            sums[1] += std::stol(r[3]);
            sums[2] += std::stol(r[10]);
        }
        EXPECT_EQ(std::stol(f[1]), sums[0]) << names[g];
        EXPECT_EQ(std::stol(f[3]), sums[1]) << names[g];
        EXPECT_EQ(std::stol(f[10]), sums[2]) << names[g];
    }
    // Makes sure each target went to some row, so the sums above cannot agree while leaving a
    // target out.
    EXPECT_EQ(std::count(assigned.begin(), assigned.end(), true), long(TARGETS.size()));
    // A gene without any target gets zero totals and the quantile label 1, the one for an empty
    // set of loci.
    EXPECT_EQ(genes[4], "G4\t0\t0.00\t0\t0.00\t1\t1\t1\t0.0\t0.0\t0\t0.00\t1\t1\t1\t0.0\t0.0");
}

// Region means against mosdepth --by, on unpaired reads without deletions
// (no mate overlaps to fold) over a genome without N.
TEST(CoverageSeededTest, RegionMeansEqualMosdepth) {
    if (!testkit::haveTool("mosdepth")) FAIL() << "mosdepth missing";
    testkit::TempDir dir;
    e2e::Fixture runner;
    runner.dir = dir.path();
    runner.driverPath = testkit::binaryPath("driver");
    const testkit::SyntheticGenome genome({{"m1", 30000}, {"m2", 20000}}, 11);
    genome.writeFasta(dir.file("ref.fa"));
    testkit::ReadDrawer drawer(genome, 12);
    testkit::ReadPlan plan;
    plan.reads = 4000;
    // The CIGARs hold matches, soft clips and an insertion but no deletion, so the two tools
    // cannot differ over deleted bases.
    plan.cigars = {"100M", "10S90M", "48M2I50M", "95M5S"};
    plan.tags = {"RG:Z:g1"};
    testkit::writeBam(dir.file("reads.bam"), testkit::samText(genome, drawer.draw(plan), "@RG\tID:g1\tSM:A\n"));
    // The targets include both ends of m1, where an off-by-one in the boundaries would show.
    testkit::writeFile(dir.file("targets.bed"), "m1\t0\t500\nm1\t1000\t3000\nm1\t29000\t30000\nm2\t5\t19990\n");
    const DriverRun run = runner.driver(
        "-r ref.fa -i reads.bam --interval targets.bed --algo CoverageMetrics --omit_base_output cov.txt");
    ASSERT_EQ(run.status, 0) << run.err;
    runner.shell("mosdepth -t 2 -n --by targets.bed md reads.bam");
    const std::vector<std::string> theirs = lines(runner.shell("gzip -dc md.regions.bed.gz"));
    const std::vector<std::string> ours = lines(testkit::readFile(dir.file("cov.txt.sample_interval_summary")));
    ASSERT_EQ(theirs.size(), 4u);
    ASSERT_EQ(ours.size(), theirs.size() + 1);
    for (size_t i = 0; i < theirs.size(); ++i) {
        const std::vector<std::string> t = fields(theirs[i]), o = fields(ours[i + 1]);
        ASSERT_EQ(t.size(), 4u) << theirs[i];
        // The regions of mosdepth start 0-based, so m1 0 to 500 must match the label "m1:1-500".
        EXPECT_EQ(o[0], t[0] + ":" + std::to_string(std::stoul(t[1]) + 1) + "-" + t[2]);
        // Both print two decimals and may round a tie apart: each must be
        // the exact mean (our total over the region's length) rounded.
        const double exact = std::stod(o[1]) / static_cast<double>(std::stoul(t[2]) - std::stoul(t[1]));
        // Rounding to two decimals moves a value by at most 0.005, and the rest is slack for
        // floating point: a mean of 13.125 may print as 13.12 or 13.13.
        EXPECT_NEAR(std::stod(o[2]), exact, 0.0051) << ours[i + 1];
        EXPECT_NEAR(std::stod(t[3]), exact, 0.0051) << ours[i + 1] << " / " << theirs[i];
    }
}

// Every file of a CoverageMetrics output: the per-locus file and the seven
// per partition.
std::vector<std::string> outputFiles(const std::string& output, const std::vector<std::string>& partitions) {
    std::vector<std::string> files = {output};
    for (const std::string& p : partitions)
        for (const char* suffix : SUFFIXES) files.push_back(output + "." + p + "_" + suffix);
    return files;
}

// One set of options to run in several ways. The name becomes part of the output files and of the
// test name, so it must be unique and made of letters, digits or underscores.
struct RunSet {
    const char* name;
    // Goes before the first --algo, where it applies to the whole run.
    const char* driverOptions;
    // Options of the CoverageMetrics algo itself, placed between its name and its output path.
    const char* segment;
    // Partition names as they appear in file names, so "sample,library" in the segment must be
    // listed here as "sample_library".
    std::vector<std::string> partitions;
};

class CoverageRunsTest : public testing::TestWithParam<RunSet> {};

// The same files at -t 8 with the other metrics algos in the pass, at -t 1
// and with small shards and windows; without per-locus output the summaries
// stay the same.
TEST_P(CoverageRunsTest, SameFilesWhateverTheRun) {
    NEED_SAMTOOLS();
    const RunSet& c = GetParam();
    const Seeded& data = Seeded::get();
    const std::string base = std::string("-r ref.fa -i sim.bam ") + c.driverOptions;
    const std::string segment = std::string(" --algo CoverageMetrics ") + c.segment + " ";
    const std::string name = c.name;
    const std::string others =
        " --algo AlignmentStat o_aln.txt --algo BaseDistributionByCycle o_bd.txt --algo QualityYield o_qy.txt"
        " --algo MeanQualityByCycle o_mq.txt --algo QualDistribution o_qd.txt --algo InsertSizeMetricAlgo o_is.txt"
        " --algo GCBias --summary o_gs.txt o_gc.txt --algo WgsMetricsAlgo o_wgs.txt"
        " --algo HsMetricAlgo --targets_list targets.bed --baits_list targets.bed o_hs.txt";
    // This pass computes coverage twice, with the other algos between: once in full as the
    // baseline and once with --omit_base_output.
    DriverRun run = data.driver("-t 8 " + base + segment + name + "_t8.txt" + others + segment +
                                "--omit_base_output " + name + "_omit.txt");
    ASSERT_EQ(run.status, 0) << run.err;
    run = data.driver("-t 1 " + base + segment + name + "_t1.txt");
    ASSERT_EQ(run.status, 0) << run.err;
    run = data.driver("-t 8 --traverse_param 20000/500 " + base + segment + name + "_tp.txt");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> t8 = outputFiles(data.file(name + "_t8.txt"), c.partitions);
    for (const std::string other : {"_t1.txt", "_tp.txt", "_omit.txt"}) {
        const std::vector<std::string> files = outputFiles(data.file(name + other), c.partitions);
        for (size_t i = 0; i < files.size(); ++i) {
            // Compares presence instead of demanding every file, so a set without targets or genes
            // needs no list of its own.
            ASSERT_EQ(testkit::pathExists(t8[i]), testkit::pathExists(files[i])) << files[i];
            // The run without per-locus output still creates that file, but it must be empty.
            if (i == 0 && other == "_omit.txt") {
                EXPECT_EQ(testkit::readFile(files[i]), "");
                continue;
            }
            if (testkit::pathExists(files[i])) {
                EXPECT_EQ(testkit::readFile(t8[i]), testkit::readFile(files[i])) << files[i];
            }
        }
    }
    // Keeps the comparison from passing on empty or nearly empty baselines.
    EXPECT_GT(testkit::readFile(t8[0]).size(), 100000u);
}

// The first set covers targets, genes and thresholds. The second has no targets and turns on
// deletions, base counts, another count type and a combined partition.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoverageRunsTest,
    testing::Values(RunSet{"targets", "--interval targets.bed",
                           "--gene_list refGene.txt --cov_thresh 10 --cov_thresh 20 --partition sample "
                           "--partition library",
                           {"sample", "library"}},
                    RunSet{"genome", "",
                           "--count_type 2 --include_del --print_base_counts --partition readgroup "
                           "--partition sample,library",
                           {"readgroup", "sample_library"}}),
    [](const testing::TestParamInfo<RunSet>& info) { return std::string(info.param.name); });

}  // namespace
