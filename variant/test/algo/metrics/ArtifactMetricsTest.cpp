// SequenceArtifactMetricsAlgo on hand-made data: the rates, qualities and
// number formats of one cell, the tables of a library (empty, k = 0, the
// worst contexts, the folded error summary, the oxoG rows), and the engine's
// read and base tests through `driver` on one-read BAMs.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "MetricsTables.h"
#include "algo/metrics/artifacts/ArtifactTables.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

using metricstest::fields;
using metricstest::lines;

// One cell's counts and the results expected for them. Rates are kept as text, so the six-decimal
// format is checked together with the value. Qualities are compared exactly as doubles, so an
// expected quality has to be the whole number that the code rounds to.
struct RateCase {
    const char* name;
    ArtifactCounts cell;
    const char* preRate;
    double preQ;
    const char* fwdRate;
    const char* revRate;
    const char* baitRate;
    double baitQ;
};

// Builds one cell by hand. The first four counts decide the pre-adapter rate and the last four the
// forward, reverse and bait-bias rates. The two sets are not checked against each other, so a test
// can fill one and leave the other at zero.
ArtifactCounts cell(int64_t proRef, int64_t proAlt, int64_t conRef, int64_t conAlt, int64_t fwdRef = 0,
                    int64_t fwdAlt = 0, int64_t revRef = 0, int64_t revAlt = 0) {
    ArtifactCounts c;
    c.proRef = proRef, c.proAlt = proAlt, c.conRef = conRef, c.conAlt = conAlt;
    c.fwdRef = fwdRef, c.fwdAlt = fwdAlt, c.revRef = revRef, c.revAlt = revAlt;
    return c;
}

class ArtifactRateTest : public testing::TestWithParam<RateCase> {};

TEST_P(ArtifactRateTest, RatesAndQualities) {
    const RateCase& c = GetParam();
    const ArtifactRates r = computeArtifactRates(c.cell);
    EXPECT_EQ(formatArtifactRate(r.preAdapterRate), c.preRate);
    EXPECT_EQ(r.preAdapterQ, c.preQ);
    EXPECT_EQ(formatArtifactRate(r.fwdRate), c.fwdRate);
    EXPECT_EQ(formatArtifactRate(r.revRate), c.revRate);
    EXPECT_EQ(formatArtifactRate(r.baitBiasRate), c.baitRate);
    EXPECT_EQ(r.baitBiasQ, c.baitQ);
}

// The quality is -10 log10 of the rate, rounded, and 100 when the rate is zero. In twoIn24 the
// pre-adapter rate is (2 - 0) / 24 = 0.083333, giving 10.8 and so 11. In forwardOnly the bait-bias
// rate is 1/11 - 0/10 = 0.090909, giving 10. The last two cases have the larger share on the side
// that is subtracted: (1 - 3) / 24 and 1/11 - 5/15 are negative, and both must come out as rate 0
// and quality 100. The empty cell covers division by a zero total.
INSTANTIATE_TEST_SUITE_P(
    Cells, ArtifactRateTest,
    testing::Values(RateCase{"empty", {}, "0.000000", 100, "0.000000", "0.000000", "0.000000", 100},
                    RateCase{"twoIn24", cell(10, 2, 12, 0), "0.083333", 11, "0.000000", "0.000000", "0.000000", 100},
                    RateCase{"forwardOnly", cell(0, 0, 0, 0, 10, 1, 10, 0), "0.000000", 100, "0.090909", "0.000000",
                             "0.090909", 10},
                    RateCase{"conAbovePro", cell(10, 1, 10, 3), "0.000000", 100, "0.000000", "0.000000", "0.000000",
                             100},
                    RateCase{"reverseAboveForward", cell(0, 0, 0, 0, 10, 1, 10, 5), "0.000000", 100, "0.090909",
                             "0.333333", "0.000000", 100}),
    [](const testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

TEST(ArtifactRateTest, RoundsAtTheSixthDecimal) {
    EXPECT_EQ(formatArtifactRate(0.0000004), "0.000000");
    EXPECT_EQ(formatArtifactRate(0.0000006), "0.000001");
    EXPECT_EQ(formatArtifactRate(1.0), "1.000000");
}

using Rows = std::map<ArtifactTable, std::vector<std::string>>;

// Collects the emitted rows by table, in the order in which they arrive, so the tests can check
// row positions. A table that receives no row has no entry, and rows.at() then throws instead of
// returning an empty list.
Rows tablesOf(const std::vector<ArtifactCounts>& cells, int k) {
    Rows rows;
    appendArtifactRows(cells, k, "s1,s2", "lib",
                       [&](ArtifactTable table, const std::string& row) { rows[table].push_back(row); });
    return rows;
}

// Cell index of (reference, alternative, left flank, right flank) with k = 1.
size_t cellAt(int ref, int alt, int left, int right) {
    // The reference base itself has no slot, so alternatives above it move down by one. For G>T in
    // context CGA: ref 2, alt 3, slot 2, hence 2 * 48 + 2 * 16 + 1 * 4 + 0 = 132. The caller must
    // pass alt different from ref, since equal values would land in the cell of another
    // substitution.
    const int slot = alt > ref ? alt - 1 : alt;
    return size_t(ref * 48 + slot * 16 + left * 4 + right);
}
// The values are the base codes that cellAt multiplies, so the order must stay A, C, G, T.
enum { A, C, G, T };

// With all counts at zero, each rate must be 0 and each quality 100, which leaves the row order
// and the labels to check. There are 4 references * 3 alternatives * 16 contexts = 192 detail
// rows. The right flank changes fastest (row 1 is AAC) and the left flank every four rows (row 4
// is CAA).
TEST(ArtifactTablesTest, EmptyLibraryRows) {
    const Rows rows = tablesOf(std::vector<ArtifactCounts>(192), 1);
    ASSERT_EQ(rows.at(PRE_DETAIL).size(), 192u);
    ASSERT_EQ(rows.at(BAIT_DETAIL).size(), 192u);
    EXPECT_EQ(rows.at(PRE_DETAIL)[0], "s1,s2\tlib\tA\tC\tAAA\t0\t0\t0\t0\t0.000000\t100");
    EXPECT_EQ(rows.at(PRE_DETAIL)[1], "s1,s2\tlib\tA\tC\tAAC\t0\t0\t0\t0\t0.000000\t100");
    EXPECT_EQ(rows.at(PRE_DETAIL)[4], "s1,s2\tlib\tA\tC\tCAA\t0\t0\t0\t0\t0.000000\t100");
    EXPECT_EQ(rows.at(PRE_DETAIL)[191], "s1,s2\tlib\tT\tG\tTTT\t0\t0\t0\t0\t0.000000\t100");
    EXPECT_EQ(rows.at(BAIT_DETAIL)[0], "s1,s2\tlib\tA\tC\tAAA\t0\t0\t0\t0\t0.000000\t0.000000\t0.000000\t100");
    for (ArtifactTable summary : {PRE_SUMMARY, BAIT_SUMMARY}) {
        ASSERT_EQ(rows.at(summary).size(), 12u);
        // The summaries hold three rows for each reference base, so row 5 is C>T, the last of the
        // C rows. The 17 characters reach to the end of the total quality.
        EXPECT_EQ(rows.at(summary)[5].substr(0, 17), "s1,s2\tlib\tC\tT\t100");
    }
    // All contexts tie at 100 here, so the first one is reported in each of the three context
    // columns: AAA, AAN and NAA. Row 8 is G>T and shows the same choice around a G.
    EXPECT_EQ(rows.at(PRE_SUMMARY)[0], "s1,s2\tlib\tA\tC\t100\tAAA\t100\tAAN\t100\tNAA\t100\tNA");
    EXPECT_EQ(rows.at(PRE_SUMMARY)[8], "s1,s2\tlib\tG\tT\t100\tAGA\t100\tAGN\t100\tNGA\t100\tOxoG");
    // The text after the last tab is the artifact name. The pre-adapter summary names G>T and C>T,
    // while the bait summary names G>T and C>A, so C>T is NA there.
    EXPECT_EQ(rows.at(PRE_SUMMARY)[5].substr(rows.at(PRE_SUMMARY)[5].rfind('\t') + 1), "Deamination");
    EXPECT_EQ(rows.at(BAIT_SUMMARY)[8].substr(rows.at(BAIT_SUMMARY)[8].rfind('\t') + 1), "Gref");
    EXPECT_EQ(rows.at(BAIT_SUMMARY)[3].substr(rows.at(BAIT_SUMMARY)[3].rfind('\t') + 1), "Cref");
    EXPECT_EQ(rows.at(BAIT_SUMMARY)[5].substr(rows.at(BAIT_SUMMARY)[5].rfind('\t') + 1), "NA");
    // Six rows instead of twelve, because substitutions with reference G or T are folded into
    // their complements. These rows carry no sample or library column, and a total of zero gives
    // the rate 0.000000.
    const std::vector<std::string> errors = {"A\tC\tA>C\t0\t0\t0.000000", "A\tG\tA>G\t0\t0\t0.000000",
                                             "A\tT\tA>T\t0\t0\t0.000000", "C\tA\tC>A\t0\t0\t0.000000",
                                             "C\tG\tC>G\t0\t0\t0.000000", "C\tT\tC>T\t0\t0\t0.000000"};
    EXPECT_EQ(rows.at(ERROR_SUMMARY), errors);
    const std::vector<std::string>& oxoG = rows.at(OXOG);
    // One row for each context with C in the middle: 4 left flanks * 4 right flanks, from ACA to
    // TCT.
    ASSERT_EQ(oxoG.size(), 16u);
    EXPECT_EQ(oxoG[0],
              "s1,s2\tlib\tACA\t0\t0\t0\t0\t0\t0\t0\t0.000000\t100\t0\t0\t0\t0\t0.000000\t100\t0.000000\t100");
    EXPECT_EQ(fields(oxoG[1]).at(2), "ACC");
    EXPECT_EQ(fields(oxoG[15]).at(2), "TCT");
}

TEST(ArtifactTablesTest, ContextSizeZero) {
    // Without flanks there is one cell per substitution, and G>T has index 2 * 3 + 2 = 8.
    std::vector<ArtifactCounts> cells(12);
    cells[8] = cell(90, 10, 100, 0);  // G>T
    const Rows rows = tablesOf(cells, 0);
    ASSERT_EQ(rows.at(PRE_DETAIL).size(), 12u);
    // (10 - 0) / 200 = 0.05, which gives quality 13. With no flanks the context is the reference
    // base alone, and the summary row repeats it in all of its context columns.
    EXPECT_EQ(rows.at(PRE_DETAIL)[8], "s1,s2\tlib\tG\tT\tG\t90\t10\t100\t0\t0.050000\t13");
    EXPECT_EQ(rows.at(PRE_SUMMARY)[8], "s1,s2\tlib\tG\tT\t13\tG\t13\tG\t13\tG\t13\tOxoG");
    ASSERT_EQ(rows.at(OXOG).size(), 1u);
    // The single oxoG row is labelled C although its counts come from the G>T cell. Both bias
    // pairs at the end stay at 0 and 100, because they are computed from the forward and reverse
    // counts, which are zero here.
    EXPECT_EQ(rows.at(OXOG)[0],
              "s1,s2\tlib\tC\t0\t200\t100\t90\t190\t0\t10\t0.050000\t13\t0\t0\t0\t0\t0.000000\t100\t0.000000\t100");
}

// Worst contexts (lowest quality, lower flank code on ties), the error
// summary folding each substitution with its complement, and the oxoG
// rows taken from the G>T cell of the reverse-complement context and the
// C>A cell of the context itself.
TEST(ArtifactTablesTest, WorstContextsErrorSummaryAndOxoG) {
    // Cells that are not set stay empty and have quality 100, so they cannot win against the three
    // filled G>T contexts.
    std::vector<ArtifactCounts> cells(192);
    cells[cellAt(G, T, C, A)] = cell(10, 2, 12, 0);  // CGA: quality 11
    cells[cellAt(G, T, T, A)] = cell(10, 2, 12, 0);  // TGA: the same quality, higher flank code
    cells[cellAt(G, T, A, C)] = cell(20, 1, 20, 0, 40, 1, 0, 0);  // AGC: quality 16; as reverse complement GCT
    cells[cellAt(C, A, G, T)] = cell(7, 0, 3, 0, 5, 3, 8, 1);     // GCT
    cells[cellAt(T, G, A, A)] = cell(5, 1, 5, 1);                 // folds into A>C
    cells[cellAt(A, C, A, A)] = cell(3, 0, 1, 0);
    const Rows rows = tablesOf(cells, 1);
    // Row 8 is G>T. From field 4 on it holds the total quality, then a context and its quality for
    // both flanks, for the left flank alone and for the right flank alone. The total is 5/89 =
    // 0.0562, which gives 12.5 and rounds to 13.
    const std::vector<std::string> gt = fields(rows.at(PRE_SUMMARY)[8]);
    // Total: 5 alt in 89 bases.
    EXPECT_EQ(gt.at(4), "13");
    EXPECT_EQ(gt.at(5), "CGA");
    EXPECT_EQ(gt.at(6), "11");
    // Left flank C (CGN: 2 of 24) against T (2 of 24): the first.
    EXPECT_EQ(gt.at(7), "CGN");
    EXPECT_EQ(gt.at(8), "11");
    // Right flank A holds 4 alt of 48.
    EXPECT_EQ(gt.at(9), "NGA");
    EXPECT_EQ(gt.at(10), "11");
    // A>C adds 4 reference bases of its own to 10 reference and 2 alternative from T>G: 2/16 =
    // 0.125. C>A adds 10 of its own to 84 and 5 from G>T: 5/99 = 0.050505. The sums take the pro
    // and con counts; the forward and reverse counts are left out.
    EXPECT_EQ(rows.at(ERROR_SUMMARY)[0], "A\tC\tA>C\t14\t2\t0.125000");
    EXPECT_EQ(rows.at(ERROR_SUMMARY)[3], "C\tA\tC>A\t94\t5\t0.050505");

    std::map<std::string, std::vector<std::string>> oxoG;
    for (const std::string& row : rows.at(OXOG)) oxoG[fields(row).at(2)] = fields(row);
    const std::vector<std::string>& gct = oxoG.at("GCT");
    // The first block comes from G>T in AGC: 41 bases in total, then 20 con and 20 pro reference
    // bases, their sum 40, and 0 con and 1 pro alternative, so 1/41 = 0.024390. The C>A cell of
    // GCT gives 5, 8, 3, 1 and the bias 3/8 - 1/9 = 0.263889. The last 0.024390 equals the first
    // by coincidence: it is the forward rate 1/41 of the G>T cell less its empty reverse side.
    const std::vector<std::string> expected = {"s1,s2", "lib", "GCT", "0", "41", "20", "20", "40", "0", "1",
                                               "0.024390", "16", "5", "8", "3", "1", "0.263889", "6", "0.024390",
                                               "16"};
    EXPECT_EQ(gct, expected);
}

// ---- the engine through driver, one read per run -------------------------------

// chr1 of 400 bases: AGA at 100-102 (0-based), N at 200.
class ArtifactEngineTest : public testing::Test {
protected:
    // Runs once per test suite, so ArtifactReadTest, which inherits it, gets its own directory and
    // genome. The fixed seed keeps the bases the same from run to run. The edits to the bases have
    // to come before the genome is built, because read() later copies from that genome and must
    // agree with ref.fa.
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir();
        std::string bases = testkit::seededBases(5, 400);
        bases.replace(100, 3, "AGA");
        bases[200] = 'N';
        genome_ = new testkit::SyntheticGenome(std::vector<testkit::FastaContig>{{"chr1", bases}});
        genome_->writeFasta(dir_->file("ref.fa"));
        // A known site with REF of three bases at POS 101.
        testkit::writeFile(dir_->file("known.vcf"),
                           "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=400>\n"
                           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr1\t101\trs1\tAGA\tA\t.\t.\t.\n");
        testkit::runCommand("cd '" + dir_->path() + "' && bgzip -f known.vcf && tabix -p vcf known.vcf.gz");
    }
    static void TearDownTestSuite() {
        delete genome_;
        delete dir_;
    }

    // One read (a SAM line without RG) in a BAM, the algo run with
    // `options`; each named table's rows after its header.
    static std::map<ArtifactTable, std::vector<std::string>> runTables(const std::string& read,
                                                                        const std::string& options,
                                                                        const std::vector<ArtifactTable>& tables) {
        // The tag ties the read to the one read group in the header. Because it is appended here,
        // the read passed in must end without a newline.
        const std::string sam = genome_->samHeader("@RG\tID:g\tSM:s\tLB:l\n") + read + "\tRG:Z:g\n";
        testkit::writeBam(dir_->file("one.bam"), sam);
        const testkit::CommandResult result = testkit::runCommand(
            "cd '" + dir_->path() + "' && '" + testkit::binaryPath("driver") +
            "' -t 1 -r ref.fa -i one.bam --algo SequenceArtifactMetricsAlgo " + options + " out 2>&1");
        // EXPECT instead of ASSERT, since googletest's ASSERT macros can only be used in functions
        // that return void. The driver's output is attached to the failure message.
        EXPECT_EQ(result.status, 0) << result.output;
        std::map<ArtifactTable, std::vector<std::string>> out;
        for (ArtifactTable table : tables) {
            const std::vector<std::string> all =
                lines(testkit::readFile(dir_->file(std::string("out") + ARTIFACT_SUFFIXES[table])));
            // The first two lines of a table file are not data: the second is the column header. A
            // file with no rows gives an empty vector.
            out[table] = all.size() > 2 ? std::vector<std::string>(all.begin() + 2, all.end()) : std::vector<std::string>{};
        }
        return out;
    }
    static std::vector<std::string> run(const std::string& read, const std::string& options, ArtifactTable table) {
        return runTables(read, options, {table})[table];
    }

    // A read of the reference's own bases.
    static std::string read(int flag, int pos0, int length, int mapq = 60, int insert = 200, char quality = 'I') {
        return "r\t" + std::to_string(flag) + "\tchr1\t" + std::to_string(pos0 + 1) + "\t" + std::to_string(mapq) +
               "\t" + std::to_string(length) + "M\t=\t" + std::to_string(pos0 + 1) + "\t" + std::to_string(insert) +
               "\t" + genome_->bases(0).substr(size_t(pos0), size_t(length)) + "\t" +
               std::string(size_t(length), quality);
    }

    static testkit::TempDir* dir_;
    static testkit::SyntheticGenome* genome_;
};
testkit::TempDir* ArtifactEngineTest::dir_ = nullptr;
testkit::SyntheticGenome* ArtifactEngineTest::genome_ = nullptr;

struct ReadCase {
    const char* name;
    int flag;
    // The insert size goes into the SAM line with its sign, so a negative value tests that the
    // limits apply to its absolute value.
    int pos0, length, mapq, insert;
    // Phred+33 character used for all bases of the read: '5' is quality 20 and '4' is 19.
    char quality;
    const char* options;
    int64_t counted;  // bases counted
};

class ArtifactReadTest : public ArtifactEngineTest, public testing::WithParamInterface<ReadCase> {};

// Every matching base counts as reference in three groups on the forward
// and three on the reverse-complement context: the error summary's
// reference counts hold six times the counted bases.
TEST_P(ArtifactReadTest, CountedBases) {
    const ReadCase& c = GetParam();
    int64_t refCounts = 0;
    for (const std::string& row : run(read(c.flag, c.pos0, c.length, c.mapq, c.insert, c.quality), c.options,
                                      ERROR_SUMMARY))
        refCounts += std::stoll(fields(row).at(3));
    // A matching A, for example, adds 2 to each of the rows A>C, A>G and A>T: one from its own
    // context and one from the folded complement. The plain read with 50 counted bases must
    // therefore sum to 300.
    EXPECT_EQ(refCounts, 6 * c.counted);
}

// 0x43 is a properly paired read 1. The other flags add 0x400 for duplicate, 0x200 for QC fail,
// 0x100 for secondary and 0x800 for supplementary. The limits are tested on both sides: mapping
// quality 30 and 29, base quality 20 and 19, insert size 600 and 601. The lost bases follow from
// the context: at the contig start one base has no left flank (49), at the end with two flanking
// bases two have no right flank (48). The known site removes all three bases of its REF, 100 to
// 102 (47).
INSTANTIATE_TEST_SUITE_P(
    Reads, ArtifactReadTest,
    testing::Values(ReadCase{"plain", 0x43, 20, 50, 60, 200, 'I', "", 50},
                    ReadCase{"mapqAtMinimum", 0x43, 20, 50, 30, 200, 'I', "", 50},
                    ReadCase{"mapqBelow", 0x43, 20, 50, 29, 200, 'I', "", 0},
                    ReadCase{"qualityAtMinimum", 0x43, 20, 50, 60, 200, '5', "", 50},
                    ReadCase{"qualityBelow", 0x43, 20, 50, 60, 200, '4', "", 0},
                    ReadCase{"insertAtMaximum", 0x43, 20, 50, 60, -600, 'I', "", 50},
                    ReadCase{"insertAboveMaximum", 0x43, 20, 50, 60, 601, 'I', "", 0},
                    ReadCase{"noUpperLimit", 0x43, 20, 50, 60, 5000, 'I', "--max_insert_size 0", 50},
                    ReadCase{"insertBelowMinimum", 0x43, 20, 50, 60, 59, 'I', "", 0},
                    ReadCase{"unpaired", 0, 20, 50, 60, 0, 'I', "", 0},
                    ReadCase{"unpairedIncluded", 0, 20, 50, 60, 0, 'I', "--include_unpaired true", 50},
                    ReadCase{"duplicate", 0x443, 20, 50, 60, 200, 'I', "", 0},
                    ReadCase{"duplicateIncluded", 0x443, 20, 50, 60, 200, 'I', "--include_duplicates true", 50},
                    ReadCase{"qcFail", 0x243, 20, 50, 60, 200, 'I', "", 0},
                    ReadCase{"qcFailIncluded", 0x243, 20, 50, 60, 200, 'I', "--include_non_pf_reads true", 50},
                    ReadCase{"secondary", 0x143, 20, 50, 60, 200, 'I', "", 0},
                    ReadCase{"supplementary", 0x843, 20, 50, 60, 200, 'I', "", 50},
                    ReadCase{"contigStart", 0x43, 0, 50, 60, 200, 'I', "", 49},
                    ReadCase{"contigStartNoContext", 0x43, 0, 50, 60, 200, 'I', "--context_size 0", 50},
                    ReadCase{"contigEnd", 0x43, 350, 50, 60, 200, 'I', "--context_size 2", 48},
                    // N at 200: no context for 199 to 201, no base at 200.
                    ReadCase{"referenceN", 0x43, 180, 50, 60, 200, 'I', "", 47},
                    ReadCase{"referenceNNoContext", 0x43, 180, 50, 60, 200, 'I', "--context_size 0", 49},
                    ReadCase{"knownSite", 0x43, 80, 50, 60, 200, 'I', "--dbsnp known.vcf.gz", 47}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// The cells of a forward read 1 matching G in AGA, and of reads that count
// on the other strand of the fragment.
TEST_F(ArtifactEngineTest, OrientationWeights) {
    struct Case {
        int flag;
        const char* options;
        bool pro;  // counted as on the original strand
    };
    // Read 1 forward (0x43) and read 2 reverse (0x93) count as pro; read 1 reverse (0x53) and read
    // 2 forward (0x83) count as con. With --tandem_reads the two read 2 cases swap.
    for (const Case& c : {Case{0x43, "", true}, Case{0x53, "", false}, Case{0x93, "", true}, Case{0x83, "", false},
                          Case{0x83, "--tandem_reads true", true}, Case{0x93, "--tandem_reads true", false}}) {
        SCOPED_TRACE(std::to_string(c.flag) + " " + c.options);
        std::map<std::string, std::vector<std::string>> pre, bait;
        // The read covers just the G at 101, so the flanks of its context AGA can only come from
        // the reference.
        auto tables = runTables(read(c.flag, 101, 1), c.options, {PRE_DETAIL, BAIT_DETAIL});
        for (const std::string& row : tables[PRE_DETAIL])
            pre[fields(row).at(2) + ">" + fields(row).at(3) + " " + fields(row).at(4)] = fields(row);
        for (const std::string& row : tables[BAIT_DETAIL])
            bait[fields(row).at(2) + ">" + fields(row).at(3) + " " + fields(row).at(4)] = fields(row);
        const std::string pro = c.pro ? "1" : "0", con = c.pro ? "0" : "1";
        for (const char* alt : {"A", "C", "T"}) {
            const auto& g = pre.at(std::string("G>") + alt + " AGA");
            // Fields 5 to 8 are pro reference, pro alternative, con reference and con alternative.
            // The bait table below has the same layout for forward and reverse, and its expected
            // values do not depend on the flag: the reference's own G counts as forward, its
            // complement as reverse.
            EXPECT_EQ(std::vector<std::string>(g.begin() + 5, g.begin() + 9), (std::vector<std::string>{pro, "0", con, "0"}));
            const auto& gb = bait.at(std::string("G>") + alt + " AGA");
            EXPECT_EQ(std::vector<std::string>(gb.begin() + 5, gb.begin() + 9), (std::vector<std::string>{"1", "0", "0", "0"}));
        }
        for (const char* alt : {"A", "G", "T"}) {
            // The same base seen from the other strand is C in TCT, so pro and con trade places.
            const auto& rc = pre.at(std::string("C>") + alt + " TCT");
            EXPECT_EQ(std::vector<std::string>(rc.begin() + 5, rc.begin() + 9), (std::vector<std::string>{con, "0", pro, "0"}));
            const auto& rcb = bait.at(std::string("C>") + alt + " TCT");
            EXPECT_EQ(std::vector<std::string>(rcb.begin() + 5, rcb.begin() + 9), (std::vector<std::string>{"0", "0", "1", "0"}));
        }
        int64_t total = 0;
        for (const auto& [key, row] : pre) total += std::stoll(row.at(5)) + std::stoll(row.at(7));
        // Three G> cells and three C> cells with one count each. A higher total would mean that
        // the base was also counted in some other context.
        EXPECT_EQ(total, 6);
    }
}

// A mismatching base lands in two cells; bases other than A, C, G and T
// count nowhere.
TEST_F(ArtifactEngineTest, MismatchesAndOtherBases) {
    const std::string ref = read(0x43, 100, 3);
    for (const auto& [seq, counted] : {std::pair<const char*, int>{"ATA", 1}, {"ANA", 0}, {"ARA", 0}, {"A=A", 0}}) {
        SCOPED_TRACE(seq);
        std::string sam = ref;
        // The tab in the search text ties the match to the sequence column. The replacement has
        // the same length, so the 3M CIGAR and the three qualities still fit.
        sam.replace(sam.find("AGA\t"), 3, seq);
        int64_t alt = 0, refCount = 0;
        std::map<std::string, std::string> altOf;
        for (const std::string& row : run(sam, "--context_size 0", PRE_DETAIL)) {
            const std::vector<std::string> f = fields(row);
            alt += std::stoll(f.at(6)) + std::stoll(f.at(8));
            refCount += std::stoll(f.at(5)) + std::stoll(f.at(7));
            if (f.at(6) != "0" || f.at(8) != "0") altOf[f.at(2) + ">" + f.at(3)] = f.at(6) + "/" + f.at(8);
        }
        EXPECT_EQ(alt, 2 * counted);
        if (counted) {
            // G>T counts as pro, and its complement C>A as con.
            EXPECT_EQ(altOf, (std::map<std::string, std::string>{{"G>T", "1/0"}, {"C>A", "0/1"}}));
        }
        // The two A bases match.
        EXPECT_EQ(refCount, 12);
    }
}

// Libraries in order of first appearance (read groups without LB share
// "UnknownLibrary"), one sample alias of the distinct samples. (The driver
// refuses an input without read groups.)
TEST_F(ArtifactEngineTest, LibrariesAndSampleAlias) {
    const auto oxoGRows = [&](const std::string& groups, const std::string& reads) {
        testkit::writeBam(dir_->file("groups.bam"), genome_->samHeader(groups) + reads);
        const testkit::CommandResult result =
            testkit::runCommand("cd '" + dir_->path() + "' && '" + testkit::binaryPath("driver") +
                                "' -r ref.fa -i groups.bam --algo SequenceArtifactMetricsAlgo groups 2>&1");
        EXPECT_EQ(result.status, 0) << result.output;
        return lines(testkit::readFile(dir_->file("groups.oxog_metrics")));
    };
    const std::string r = read(0x43, 20, 50);
    // Group b has no LB and group d has no reads. The read of b comes first in the BAM, yet
    // library x must be listed first, so the order is that of the read groups in the header. The
    // alias still includes s3 from d and lists s1 once, although a and c share it.
    const std::vector<std::string> rows =
        oxoGRows("@RG\tID:a\tSM:s1\tLB:x\n@RG\tID:b\tSM:s2\n@RG\tID:c\tSM:s1\tLB:x\n@RG\tID:d\tSM:s3\n",
                 r + "\tRG:Z:b\n" + r + "\tRG:Z:c\n");
    // Two lines before the data, then 16 contexts for each of the two libraries.
    ASSERT_EQ(rows.size(), 2u + 32u);
    EXPECT_EQ(rows[1], ARTIFACT_HEADERS[OXOG]);
    for (size_t i = 0; i < 32; ++i) {
        const std::vector<std::string> f = fields(rows[2 + i]);
        EXPECT_EQ(f.at(0), "s1,s2,s3");
        EXPECT_EQ(f.at(1), i < 16 ? "x" : "UnknownLibrary");
    }
}

}  // namespace
