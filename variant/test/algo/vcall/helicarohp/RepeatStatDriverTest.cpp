// RepeatStat through the driver on reads with planted stutter: the table
// and detail file at 1 and 8 threads, the table re-fitted from the detail
// file by a run without reads, qualities that follow the stutter rate, the
// detail reader's tolerance and the option and input messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/DriverRun.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

// Builds a small genome with repeats at known places, writes two BAM files whose reads carry a
// fixed share of one-unit indels, and runs the driver on them. Fixture makes these inputs,
// RepeatStatDriver keeps them in one directory for a whole suite, and the tests compare the
// tables, detail files and messages that the runs leave there. Because the directory is shared,
// the runs that succeed write to names of their own. RepeatStatErrors reuses the same setup for
// runs that must fail and expects that bad.txt never appears.
struct Tract {
    std::string unit;
    int count;
};
// Planted repeats, one every TRACT_STEP bases, cycling through these.
const std::vector<Tract> TRACTS = {{"AC", 10}, {"A", 12}, {"AAG", 6}, {"CT", 8}};
// Wide enough that a read meets one tract only: tracts start at 200, 600, ... 15800, the longest
// has 20 bases, and a read stays within 100 bases of its tract's start.
constexpr int TRACT_STEP = 400;
// With four kinds of tract, 40 gives ten tracts of each, which together with READS_PER_TRACT makes
// 1,000 reads per unit.
constexpr int TRACT_COUNT = 40;
// A multiple of both stutter intervals in use, 100 and 25, so the planted rates are exact: one or
// four insertions per tract, and as many deletions.
constexpr int READS_PER_TRACT = 100;
constexpr int READ_LENGTH = 120;

// The genome with its planted tracts (start, tract) and reads spanning them
// in which one read in `every` has one unit more and one in `every` one unit
// less, the indel placed at the repeat's first base.
class Fixture {
public:
    // Keeps a reference to `dir`, so the directory must outlive the fixture. The seed is fixed, so
    // the genome is the same in each run.
    explicit Fixture(const testkit::TempDir& dir) : dir_(dir) {
        std::string bases = testkit::seededBases(55, size_t(TRACT_STEP * (TRACT_COUNT + 1)));
        for (int t = 0; t < TRACT_COUNT; ++t) {
            const Tract& tract = TRACTS[size_t(t % int(TRACTS.size()))];
            const int start = TRACT_STEP * (t + 1) - TRACT_STEP / 2;
            std::string run;
            for (int i = 0; i < tract.count; ++i) run += tract.unit;
            // Replaces as many bases as it inserts, so the genome keeps its length and later start
            // positions stay valid.
            bases.replace(size_t(start), run.size(), run);
            // Flanks that cannot continue the repeat.
            bases[size_t(start) - 1] = tract.unit.back() == 'T' ? 'G' : 'T';
            // G can follow any of the tracts because none of the units starts with G. On the left,
            // the flank differs from the unit's last base: G before CT, T before the other three.
            bases[size_t(start) + run.size()] = 'G';
            starts_.push_back({start, tract});
        }
        genome_ = std::make_unique<testkit::SyntheticGenome>(std::vector<testkit::FastaContig>{{"chr1", bases}});
        genome_->writeFasta(dir.file("ref.fa"));
    }

    // Writes `name` with stutter in one read of `every`.
    void writeReads(const std::string& name, int every) const {
        // Reads are cut from the genome after planting, so a read without an indel matches the
        // reference exactly.
        const std::string& ref = genome_->bases(0);
        std::vector<testkit::SyntheticRead> reads;
        for (const auto& [site, tract] : starts_)
            for (int i = 0; i < READS_PER_TRACT; ++i) {
                testkit::SyntheticRead r;
                r.name = "t" + std::to_string(site) + "_" + std::to_string(i);
                r.tid = 0;
                // Puts 40 to 59 bases before the tract. The remaining 61 or more cover the longest
                // tract, 20 bases, and leave flank on the far side, so each read spans its repeat.
                r.pos = site - 40 - i % 20;
                r.mapq = 60;
                const int before = site - r.pos;
                const int unit = int(tract.unit.size());
                if (i % every == 0) {
                    // The extra unit takes the place of reference bases at the read's end, so the
                    // read keeps 120 bases. For AC with 40 bases before the site the CIGAR is
                    // 40M2I78M.
                    r.bases = ref.substr(size_t(r.pos), size_t(before)) + tract.unit +
                              ref.substr(size_t(site), size_t(READ_LENGTH - before - unit));
                    r.cigar = std::to_string(before) + "M" + std::to_string(unit) + "I" +
                              std::to_string(READ_LENGTH - before - unit) + "M";
                } else if (i % every == 1) {
                    // Skips one unit of the reference and reads on, so the read still has 120
                    // bases but covers 120 plus one unit of the reference: 41M2D79M for AC with 41
                    // bases before the site.
                    r.bases = ref.substr(size_t(r.pos), size_t(before)) +
                              ref.substr(size_t(site + unit), size_t(READ_LENGTH - before));
                    r.cigar = std::to_string(before) + "M" + std::to_string(unit) + "D" +
                              std::to_string(READ_LENGTH - before) + "M";
                } else {
                    r.bases = ref.substr(size_t(r.pos), size_t(READ_LENGTH));
                    r.cigar = std::to_string(READ_LENGTH) + "M";
                }
                // SAM wants one quality character per base, which holds because all three branches
                // build exactly READ_LENGTH bases.
                r.quals = std::string(size_t(READ_LENGTH), 'I');
                r.tags = {"RG:Z:g1"};
                reads.push_back(r);
            }
        // Positions step backwards with i % 20 inside a tract, so the reads need sorting by
        // coordinate. A stable sort keeps reads with equal positions in the order they were made,
        // which fixes the file's content.
        std::stable_sort(reads.begin(), reads.end(),
                         [](const testkit::SyntheticRead& a, const testkit::SyntheticRead& b) { return a.pos < b.pos; });
        testkit::writeBam(dir_.file(name), testkit::samText(*genome_, reads, "@RG\tID:g1\tSM:s1\n"));
    }

private:
    const testkit::TempDir& dir_;
    std::unique_ptr<testkit::SyntheticGenome> genome_;
    std::vector<std::pair<int, Tract>> starts_;
};

// unit -> "count\tins\tdel" lines of a table.
std::map<std::string, std::vector<std::string>> tableByUnit(const std::string& text) {
    // Lines of one unit keep their order from the table, so front() is the unit's first line
    // there.
    std::map<std::string, std::vector<std::string>> out;
    for (const std::string& line : testkit::splitText(text, '\n')) {
        const size_t tab = line.find('\t');
        out[line.substr(0, tab)].push_back(line.substr(tab + 1));
    }
    return out;
}

// The inputs are written once per suite, not once per test. The derived error suite inherits the
// static setup and therefore gets a fresh directory and its own pair of BAM files.
class RepeatStatDriver : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir;
        // The fixture is needed only while the files are written; it ends with this function,
        // before the directory it refers to is deleted.
        Fixture fixture(*dir_);
        // One read in 100 gains a unit and one loses a unit; in high.bam it is one in 25 each way.
        fixture.writeReads("low.bam", 100);
        fixture.writeReads("high.bam", 25);
    }
    static void TearDownTestSuite() {
        delete dir_;
        // Cleared because the next suite that uses this fixture assigns the same static pointer
        // again.
        dir_ = nullptr;
    }
    static std::string dir() { return dir_->path(); }
    static std::string file(const std::string& name) { return dir_->file(name); }
    static testkit::TempDir* dir_;
};

testkit::TempDir* RepeatStatDriver::dir_ = nullptr;

TEST_F(RepeatStatDriver, DetailFileRefitsToTheSameTableAtAnyThreadCount) {
    for (const char* threads : {"1", "8"}) {
        const std::string t = threads;
        const testkit::DriverRun r =
            testkit::runDriver(dir(), "-t " + t + " --traverse_param 3000/500 -r ref.fa -i low.bam --algo RepeatStat "
                                      "--detail d" + t + ".txt out" + t + ".txt");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string table = testkit::readFile(file("out1.txt"));
    EXPECT_EQ(testkit::readFile(file("out8.txt")), table);
    EXPECT_EQ(testkit::readFile(file("d8.txt")), testkit::readFile(file("d1.txt")));

    // With reads, --detail names a file to write; here there are no reads and the same option
    // names the input. Equal tables show that the detail file holds all that the fit needs.
    const testkit::DriverRun refit = testkit::runDriver(dir(), "--algo RepeatStat --detail d1.txt refit.txt");
    ASSERT_EQ(refit.status, 0) << refit.err;
    EXPECT_EQ(testkit::readFile(file("refit.txt")), table);

    // Every member of a class carries its canonical unit's lines.
    const auto byUnit = tableByUnit(table);
    // Stops the test here if the unit is missing, since at() below would throw.
    ASSERT_TRUE(byUnit.count("AC"));
    for (const char* member : {"CA", "GT", "TG"}) EXPECT_EQ(byUnit.at(member), byUnit.at("AC")) << member;
    ASSERT_TRUE(byUnit.count("A"));
    EXPECT_EQ(byUnit.at("T"), byUnit.at("A"));
    // The planted AC tracts' counts: 10 copies, one insertion and one
    // deletion per 100 reads.
    const std::string detail = testkit::readFile(file("d1.txt"));
    // Ten AC tracts with 100 reads each give 1,000 reads: 980 unchanged in the middle, with the 10
    // insertions and 10 deletions in the columns next to it.
    EXPECT_NE(detail.find("AC\t10\t0\t0\t0\t0\t0\t0\t0\t10\t980\t10\t0\t0\t0\t0\t0\t0\n"), std::string::npos) << detail;
}

TEST_F(RepeatStatDriver, QualitiesFallAsTheStutterRateRises) {
    for (const char* rate : {"low", "high"}) {
        const std::string name = rate;
        const testkit::DriverRun r =
            testkit::runDriver(dir(), "-r ref.fa -i " + name + ".bam --algo RepeatStat " + name + ".txt");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const auto low = tableByUnit(testkit::readFile(file("low.txt")));
    const auto high = tableByUnit(testkit::readFile(file("high.txt")));
    // AG stands for the planted CT tracts: the two are reverse complements, so they share one
    // class and the same lines.
    for (const char* unit : {"A", "AC", "AAG", "AG"}) {
        ASSERT_TRUE(low.count(unit) && high.count(unit)) << unit;
        int lowCount = 0, lowIns = 0, lowDel = 0, highCount = 0, highIns = 0, highDel = 0;
        ASSERT_EQ(sscanf(low.at(unit).front().c_str(), "%d\t%d\t%d", &lowCount, &lowIns, &lowDel), 3);
        ASSERT_EQ(sscanf(high.at(unit).front().c_str(), "%d\t%d\t%d", &highCount, &highIns, &highDel), 3);
        // The qualities can be compared only if both lines describe the same repeat count.
        EXPECT_EQ(lowCount, highCount) << unit;
        EXPECT_LT(highIns, lowIns) << unit;
        EXPECT_LT(highDel, lowDel) << unit;
    }
}

TEST_F(RepeatStatDriver, DetailReaderSkipsShortAndOutOfRangeLines) {
    // Sixteen numbers, as in a line the driver writes. They add up to 3 + 150 + 5000 + 150 + 3 =
    // 5306 reads, so one such line stays below 10000 and two together, 10612, pass it.
    const std::string numbers = "\t0\t0\t0\t0\t0\t0\t3\t150\t5000\t150\t3\t0\t0\t0\t0\t0";
    std::string text = "AC\t5" + numbers + "\n";
    // substr(2) drops the first tab and zero, which are already written before the blanks, so the
    // line still has sixteen numbers.
    text += "AC\t6\t0" + std::string(1100, ' ') + numbers.substr(2) + "\n";  // a long line, read whole
    text += "TT\t5\t0\t1\t2\n";                                               // too few numbers
    text += "AA\t0" + numbers + "\n";                                          // count 0
    text += "AA\t101" + numbers + "\n";                                        // above max_repeat_count
    testkit::writeFile(file("hand.txt"), text);
    const testkit::DriverRun r = testkit::runDriver(dir(), "--algo RepeatStat --detail hand.txt hand_out.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    // None of the three bad lines reaches the table, yet the message is expected to count two.
    EXPECT_NE(r.err.find("skipped 2 detail lines"), std::string::npos) << r.err;
    const auto table = tableByUnit(testkit::readFile(file("hand_out.txt")));
    // A std::map lists its keys in sorted order, so the units can be compared with a fixed list.
    // Neither A nor T may appear, as that would mean a bad line was used.
    EXPECT_EQ((std::vector<std::string>{"AC", "CA", "GT", "TG"}),
              [&] {
                  std::vector<std::string> units;
                  for (const auto& entry : table) units.push_back(entry.first);
                  return units;
              }());
    // Count 5 has fewer than 10000 reads: counts 5 and 6 are fitted as one line.
    ASSERT_EQ(table.at("AC").size(), 1u);
    // The joint line carries the smaller of the two counts.
    EXPECT_EQ(table.at("AC").front().substr(0, 2), "5\t");
}

struct ErrorCase {
    // Becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    std::string args;
    std::string message;
    int status = 1;  // 255: a fault of the run after start-up
};

// Takes the directory and BAM files from the driver fixture and adds only the parameter.
class RepeatStatErrors : public RepeatStatDriver, public testing::WithParamInterface<ErrorCase> {};

TEST_P(RepeatStatErrors, ExitOneWithTheMessageAndNoOutput) {
    const ErrorCase& c = GetParam();
    const testkit::DriverRun r = testkit::runDriver(dir(), c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // All cases share one directory, so a bad.txt left by one case would fail the later ones too.
    // Temporary outputs are checked as well, since a run could stop before renaming one.
    EXPECT_FALSE(testkit::pathExists(file("bad.txt")));
    EXPECT_TRUE(testkit::temporaryOutputs(file("bad.txt")).empty());
}

// Ends in a blank so that a case can append its options directly.
const std::string WITH_READS = "-r ref.fa -i low.bam --algo RepeatStat ";

// Most cases are refused at start-up with status 1. The missing detail file has status 255 because
// it is noticed only when the run opens it; that case needs no reads, as --detail replaces them.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepeatStatErrors,
    testing::Values(ErrorCase{"no_reads", "--algo RepeatStat bad.txt", "RepeatStat: missing bam input"},
                    ErrorCase{"no_output", WITH_READS, "RepeatStat: missing output file"},
                    ErrorCase{"extra", WITH_READS + "bad.txt more.txt", "RepeatStat: extra argument after output"},
                    ErrorCase{"count_zero", WITH_READS + "--max_repeat_count 0 bad.txt",
                              "RepeatStat: invalid max_repeat_count 0"},
                    ErrorCase{"unit_too_long", WITH_READS + "--max_repeat_unit_size 101 bad.txt",
                              "RepeatStat: invalid max_repeat_unit_size 101"},
                    ErrorCase{"negative_depth", WITH_READS + "--min_depth -1 bad.txt",
                              "RepeatStat: invalid min_depth -1"},
                    ErrorCase{"not_a_number", WITH_READS + "--min_map_qual 2x bad.txt",
                              "RepeatStat: invalid min_map_qual 2x"},
                    ErrorCase{"fraction", WITH_READS + "--max_allele_frac x bad.txt",
                              "RepeatStat: invalid max_allele_frac x"},
                    ErrorCase{"missing_detail", "--algo RepeatStat --detail none.txt bad.txt",
                              "RepeatStat: Failed open detail file none.txt: No such file or directory", 255},
                    ErrorCase{"sharded", "-r ref.fa -i low.bam --shard chr1:1-1000 --algo RepeatStat bad.txt",
                              "does not support sharded traversal mode", 1}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// Needs no reads or genome, so it uses a plain directory instead of the suite's fixture.
TEST(RepeatStatHelp, PrintsTheUsageWithoutTheDetailOption) {
    testkit::TempDir dir;
    const testkit::DriverRun r = testkit::runDriver(dir.path(), "--help algo RepeatStat");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Options for RepeatStat:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Maximum repeat unit size (default: 3)"), std::string::npos) << r.err;
    // The option works, as the tests above show, but the usage text must not list it.
    EXPECT_EQ(r.err.find("--detail"), std::string::npos) << r.err;
}

}  // namespace
