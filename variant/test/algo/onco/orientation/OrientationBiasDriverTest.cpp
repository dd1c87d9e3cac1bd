// OrientationBias through the driver on the kit's set whose oxoG-like
// artefact (G>T in F1R2 fragments, C>A in F2R1 ones) sits only in AGT and
// its reverse complement ACT: the files, the evidence against a pysam model
// of the counting, the table against the Python model of the fit, the
// planted signal and the peers' artifact metrics on the same reads, TNfilter
// reading the table, the same files at any thread count or window layout,
// and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "EvidenceFiles.h"
#include "support/DriverRun.h"
#include "support/PeerTools.h"
#include "support/TestSupport.h"

namespace {

using testkit::runDriver;
using testkit::shellIn;
using testkit::splitText;

const char* const PYTHON = "/usr/bin/python3 ";
// The G context of the planted artefact and its reverse complement.
const char* const PLANTED = "AGT";
const char* const PLANTED_MIRROR = "ACT";
// Columns of the prior table.
constexpr size_t F1R2_A = 2, F2R1_A = 6, NUM_EXAMPLES = 14;
constexpr size_t T = 3;  // base index of T (and of A: 0)
const char* const EVIDENCE_SUFFIXES[] = {".alt_table", ".ref_histogram", ".alt_histogram"};

std::vector<std::string> lines(const std::string& path) {
    return splitText(testkit::readFile(path), '\n');
}

// The rows of a prior table by context, each cut at its tabs.
std::map<std::string, std::vector<std::string>> priorRows(const std::string& path) {
    std::map<std::string, std::vector<std::string>> rows;
    for (const std::string& line : lines(path)) {
        if (line.empty() || line[0] == '#' || line.compare(0, 8, "context\t") == 0) continue;
        std::vector<std::string> f = splitText(line, '\t');
        rows[f.at(0)] = f;
    }
    return rows;
}

double prior(const std::map<std::string, std::vector<std::string>>& rows, const std::string& context, size_t column) {
    return std::stod(rows.at(context).at(column));
}

// "<kind> <key> <depth> <count>" for every non-zero cell of a histogram file.
std::vector<std::string> cellLines(const std::string& path, const char* kind) {
    std::vector<std::string> out;
    for (const HistogramCell& c : histogramCells(path))
        out.push_back(std::string(kind) + " " + c.key + " " + std::to_string(c.depth) + " " + std::to_string(c.count));
    return out;
}

class OrientationBiasDriver : public testing::Test {
protected:
    static void SetUpTestSuite() {
        sim_ = testkit::simSet("orientation");
        if (sim_.empty()) return;
        dir_ = new testkit::TempDir;
        run_ = runDriver(dir_->path(), "-t 8" + inputs() +
                                           " --algo OrientationBias --tumor_sample tumor "
                                           "--f1r2_stats ev priors.tsv");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!dir_) FAIL() << "no simulation set";
        ASSERT_EQ(run_.status, 0) << run_.err;
    }
    static std::string inputs() { return " -r " + sim_ + "/ref.fa -i " + sim_ + "/tumor.bam"; }
    static std::string file(const std::string& name) { return dir_->file(name); }

    static std::string sim_;
    static testkit::TempDir* dir_;
    static testkit::DriverRun run_;
};

std::string OrientationBiasDriver::sim_;
testkit::TempDir* OrientationBiasDriver::dir_ = nullptr;
testkit::DriverRun OrientationBiasDriver::run_;

TEST_F(OrientationBiasDriver, WritesTheTableAndTheEvidenceFiles) {
    EXPECT_EQ(lines(file("priors.tsv")).size(), 66u);
    EXPECT_EQ(lines(file("priors.tsv")).at(0), "#<METADATA>SAMPLE=tumor");
    EXPECT_EQ(lines(file("ev.alt_table")).at(0), "#<METADATA>SAMPLE=tumor");
    EXPECT_EQ(lines(file("ev.alt_table")).at(1), "context\tref_count\talt_count\tref_f1r2\talt_f1r2\tdepth\talt");
    for (const auto& [suffix, keys] : {std::pair<const char*, size_t>{".ref_histogram", 64}, {".alt_histogram", 384}}) {
        SCOPED_TRACE(suffix);
        const std::vector<std::string> text = lines(file(std::string("ev") + suffix));
        ASSERT_EQ(text.size(), 5u + 200u);
        EXPECT_EQ(text[0], "## htsjdk.samtools.metrics.StringHeader");
        EXPECT_EQ(text[1], "# tumor");
        EXPECT_EQ(text[2], "");
        EXPECT_EQ(text[3], "## HISTOGRAM    java.lang.Integer");
        EXPECT_EQ(splitText(text[4], '\t').size(), keys + 1);
        EXPECT_EQ(text[5].substr(0, 2), "1\t");
        EXPECT_EQ(text.back().substr(0, 4), "200\t");
    }
    // Every artefact site is a G of AGT or a C of ACT.
    for (const std::string& context :
         splitText(shellIn(dir_->path(), "bcftools query -f '%CHROM\\t%POS\\n' " + sim_ +
                                             "/artefacts.vcf.gz | awk -v OFS='\\t' '{print $1, $2 - 2, $2 + 1}' | "
                                             "bedtools getfasta -fi " +
                                             sim_ + "/ref.fa -bed - -tab | cut -f2"),
                   '\n')) {
        EXPECT_TRUE(context == PLANTED || context == PLANTED_MIRROR) << context;
    }
}

// The planted state stands out in its own row, as the mirrored state of the
// mirror row; every other context's artefact priors stay small.
TEST_F(OrientationBiasDriver, PlantedContextCarriesTheArtefactPrior) {
    const auto rows = priorRows(file("priors.tsv"));
    ASSERT_EQ(rows.size(), 64u);
    std::vector<double> others;
    for (const auto& [context, row] : rows) {
        if (context[1] == 'G' && context != PLANTED) others.push_back(prior(rows, context, F1R2_A + T));
    }
    ASSERT_EQ(others.size(), 15u);
    std::sort(others.begin(), others.end());
    const double median = others[others.size() / 2];
    const double planted = prior(rows, PLANTED, F1R2_A + T);
    printf("f1r2_t of %s %g, F2R1 %g, median of the other G contexts %g\n", PLANTED, planted,
           prior(rows, PLANTED, F2R1_A + T), median);
    EXPECT_GE(planted, 10 * median);
    EXPECT_GT(planted, prior(rows, PLANTED, F2R1_A + T));
    EXPECT_EQ(rows.at(PLANTED_MIRROR).at(F2R1_A), rows.at(PLANTED).at(F1R2_A + T));
    EXPECT_EQ(rows.at(PLANTED_MIRROR).at(NUM_EXAMPLES), rows.at(PLANTED).at(NUM_EXAMPLES));
    for (const auto& [context, row] : rows) {
        if (context == PLANTED || context == PLANTED_MIRROR) continue;
        for (size_t column = F1R2_A; column < F1R2_A + 8; ++column)
            EXPECT_LT(prior(rows, context, column), 1e-3) << context << " " << column;
    }
}

TEST_F(OrientationBiasDriver, FitIsThePythonModels) {
    shellIn(dir_->path(), std::string(PYTHON) + ORIENTATION_MODEL + " python.tsv --sample tumor --evidence ev");
    EXPECT_EQ(testkit::readFile(file("python.tsv")), testkit::readFile(file("priors.tsv")));
}

// On a region, without the palindrome clip: the alt sites in order and the
// reference and one-alt counts per context and depth.
TEST_F(OrientationBiasDriver, EvidenceIsThePysamModels) {
    const testkit::DriverRun r =
        runDriver(dir_->path(), "-t 8" + inputs() +
                                    " --interval chr1:20001-90000 --algo OrientationBias --tumor_sample tumor "
                                    "--trim_itr_errors 0 --f1r2_stats region region.tsv");
    ASSERT_EQ(r.status, 0) << r.err;
    const testkit::CommandResult oracle = testkit::runCommand(std::string(PYTHON) + ORIENTATION_ORACLE + " " + sim_ +
                                                              "/tumor.bam " + sim_ + "/ref.fa chr1 20000 90000 tumor");
    if (oracle.status == 77) FAIL() << "no pysam";
    ASSERT_EQ(oracle.status, 0);
    std::vector<std::string> expectedAlt, expectedCells;
    for (const std::string& line : splitText(oracle.output, '\n')) {
        (line.compare(0, 4, "alt ") == 0 ? expectedAlt : expectedCells).push_back(line);
    }
    std::vector<std::string> alt;
    for (std::string row : altTableRows(file("region.alt_table"))) {
        std::replace(row.begin(), row.end(), '\t', ' ');
        alt.push_back("alt " + row);
    }
    EXPECT_GT(alt.size(), 20u);
    EXPECT_EQ(alt, expectedAlt);
    std::vector<std::string> cells = cellLines(file("region.ref_histogram"), "ref");
    const std::vector<std::string> oneAlt = cellLines(file("region.alt_histogram"), "onealt");
    cells.insert(cells.end(), oneAlt.begin(), oneAlt.end());
    std::sort(cells.begin(), cells.end());
    std::sort(expectedCells.begin(), expectedCells.end());
    EXPECT_GT(oneAlt.size(), 20u);
    EXPECT_EQ(cells, expectedCells);
}

// Our artifact metrics and the peer's on the same reads: for G>T in the
// planted context the pro-orientation alt bases outnumber the con ones and
// the error rate is the largest of the G>T rows, as our F1R2 state
// outweighs our F2R1 state.
TEST_F(OrientationBiasDriver, PeersSeeTheSameOrientation) {
    const bool picard = testkit::haveTool("PicardCommandLine") && testkit::haveTool("samtools");
    ASSERT_EQ(runDriver(dir_->path(), "-t 8" + inputs() + " --algo SequenceArtifactMetricsAlgo art").status, 0);
    if (picard) {
        shellIn(dir_->path(), "ln -sf " + sim_ + "/ref.fa ref.fa && ln -sf " + sim_ +
                                  "/ref.fa.fai ref.fa.fai && samtools dict ref.fa -o ref.dict && " + testkit::PICARD +
                                  " CollectSequencingArtifactMetrics I=" + sim_ +
                                  "/tumor.bam O=p R=ref.fa > picard.log 2>&1");
    }
    // Per table: the planted row's PRO_ALT_BASES, CON_ALT_BASES and
    // ERROR_RATE summed over the libraries, and whether its error rate is
    // the largest G>T rate of every library.
    struct Figures {
        long long pro = 0, con = 0;
        bool largest = true;
    };
    auto figures = [](const std::string& path) {
        Figures out;
        std::map<std::string, std::pair<double, double>> libraries;  // library -> planted rate, largest other
        for (const std::string& line : lines(path)) {
            const std::vector<std::string> f = splitText(line, '\t');
            if (f.size() < 11 || f[2] != "G" || f[3] != "T") continue;
            const double rate = std::stod(f[9]);
            auto& [planted, other] = libraries[f[1]];
            if (f[4] == PLANTED) {
                planted = rate;
                out.pro += std::stoll(f[6]);
                out.con += std::stoll(f[8]);
            } else {
                other = std::max(other, rate);
            }
        }
        for (const auto& [library, rates] : libraries) out.largest = out.largest && rates.first > rates.second;
        out.largest = out.largest && !libraries.empty();
        return out;
    };
    const auto rows = priorRows(file("priors.tsv"));
    const Figures ours = figures(file("art.pre_adapter_detail_metrics"));
    printf("OrientationBias %s f1r2_t %g f2r1_t %g | artifact metrics PRO_ALT %lld CON_ALT %lld", PLANTED,
           prior(rows, PLANTED, F1R2_A + T), prior(rows, PLANTED, F2R1_A + T), ours.pro, ours.con);
    EXPECT_GT(ours.pro, ours.con);
    EXPECT_TRUE(ours.largest);
    if (picard) {
        const Figures peer = figures(file("p.pre_adapter_detail_metrics"));
        printf(" | peer PRO_ALT %lld CON_ALT %lld", peer.pro, peer.con);
        EXPECT_GT(peer.pro, peer.con);
        EXPECT_TRUE(peer.largest);
    }
    printf("\n");
}

// TNfilter with the table on the pileup candidates: the artefact sites with
// three or more alt reads fail the orientation filter, the planted somatic
// SNVs of the planted context pass it.
TEST_F(OrientationBiasDriver, TNfilterFailsTheArtefactSites) {
    const testkit::CommandResult made =
        testkit::runCommand(std::string(PYTHON) + PILEUP_CANDIDATES + " " + sim_ + " " + file("cands"));
    if (made.status == 77) FAIL() << "no pysam";
    ASSERT_EQ(made.status, 0);
    const testkit::DriverRun r = runDriver(
        file("cands"), "-t 8 -r " + sim_ +
                           "/ref.fa --algo TNfilter -v cands.vcf.gz --tumor_sample tumor --normal_sample normal "
                           "--orientation_priors ../priors.tsv out.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    auto keys = [&](const std::string& command) {
        std::set<std::string> out;
        for (const std::string& line : splitText(shellIn(dir_->path(), command), '\n')) out.insert(line);
        return out;
    };
    const std::set<std::string> artefacts = keys("bcftools query -f '%CHROM %POS\\n' " + sim_ + "/artefacts.vcf.gz");
    // Somatic SNVs whose reference context is the planted one on either
    // strand, of an allele fraction of 0.1 or more (as the caller tests
    // count them: below it three to five alt reads of one orientation are
    // no rare draw).
    const std::set<std::string> somatic =
        keys("bcftools query -i 'INFO/CLASS=\"SNV\" && INFO/TAF >= 0.1' -f '%CHROM\\t%POS\\n' " + sim_ +
             "/somatic.vcf.gz | awk -v OFS='\\t' '{print $1, $2 - 2, $2 + 1, $1 \"_\" $2}' | bedtools getfasta -fi " +
             sim_ + "/ref.fa -bed - -name -tab | awk -F'\\t' '$2 == \"" + PLANTED + "\" || $2 == \"" + PLANTED_MIRROR +
             "\" {sub(/::.*/, \"\", $1); print $1}' | tr '_' ' '");
    int artefactSites = 0, artefactFailed = 0, somaticSites = 0, somaticFailed = 0;
    for (const std::string& line : splitText(
             shellIn(file("cands"), "bcftools query -f '%CHROM %POS %FILTER [%AD]\\n' -s tumor out.vcf.gz"), '\n')) {
        const std::vector<std::string> f = splitText(line, ' ');
        ASSERT_EQ(f.size(), 4u) << line;
        const std::string key = f[0] + " " + f[1];
        const bool failed = f[2].find("orientation") != std::string::npos;
        const std::vector<std::string> ad = splitText(f[3], ',');
        if (artefacts.count(key) && ad.size() > 1 && std::stoi(ad[1]) >= 3) {
            ++artefactSites;
            artefactFailed += failed;
        }
        if (somatic.count(key)) {
            ++somaticSites;
            somaticFailed += failed;
        }
    }
    printf("orientation fails %d of %d artefact sites, %d of %d somatic SNVs in %s/%s\n", artefactFailed, artefactSites,
           somaticFailed, somaticSites, PLANTED, PLANTED_MIRROR);
    EXPECT_GT(artefactSites, 50);
    EXPECT_GE(artefactFailed, 0.9 * artefactSites);
    EXPECT_GT(somaticSites, 5);
    EXPECT_LE(somaticFailed, 0.05 * somaticSites);
}

TEST_F(OrientationBiasDriver, SameFilesAtAnyThreadCountAndWindowLayout) {
    for (const std::string& driver : {std::string("-t 1"), std::string("-t 8 --traverse_param 20000/500"),
                                      std::string("-t 8 --traverse_param 100000/1000"),
                                      // windows the engine counts in spans
                                      std::string("-t 8 --traverse_param 100000/10000")}) {
        SCOPED_TRACE(driver);
        const testkit::DriverRun r =
            runDriver(dir_->path(),
                      driver + inputs() + " --algo OrientationBias --tumor_sample tumor --f1r2_stats again again.tsv");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(testkit::readFile(file("again.tsv")), testkit::readFile(file("priors.tsv")));
        for (const char* suffix : EVIDENCE_SUFFIXES)
            EXPECT_EQ(testkit::readFile(file(std::string("again") + suffix)),
                      testkit::readFile(file(std::string("ev") + suffix)));
    }
    // Without f1r2_stats no evidence file is left, beside the output or in
    // the run directory (the test folder is the temporary directory).
    testkit::TempDir clean;
    const testkit::DriverRun r =
        runDriver(clean.path(), "-t 8" + inputs() + " --algo OrientationBias --tumor_sample tumor out/priors.tsv");
    ASSERT_NE(r.status, 0);  // the output's folder does not exist yet
    shellIn(clean.path(), "mkdir out");
    ASSERT_EQ(runDriver(clean.path(), "-t 8" + inputs() + " --algo OrientationBias --tumor_sample tumor out/priors.tsv")
                  .status,
              0);
    EXPECT_EQ(testkit::readFile(clean.file("out/priors.tsv")), testkit::readFile(file("priors.tsv")));
    EXPECT_EQ(shellIn(clean.path(), "find . -type f ! -name err.txt | sort"), "./out/priors.tsv\n");
}

struct FailureCase {
    const char* name;
    const char* driver;  // driver options; the inputs follow unless "none"
    const char* algo;    // the algo's options and output
    int status;
    const char* line;  // the failure's line on standard error
};

class OrientationBiasFailure : public OrientationBiasDriver, public testing::WithParamInterface<FailureCase> {};

TEST_P(OrientationBiasFailure, FailsAndLeavesNoFile) {
    const FailureCase& c = GetParam();
    testkit::TempDir d;
    std::string driver = c.driver;
    const std::string ref = " -r " + sim_ + "/ref.fa", bam = " -i " + sim_ + "/tumor.bam";
    for (const auto& [word, text] : {std::pair<const char*, std::string>{"REF", ref}, {"BAM", bam}}) {
        for (size_t at = driver.find(word); at != std::string::npos; at = driver.find(word))
            driver.replace(at, std::string(word).size(), text);
    }
    const testkit::DriverRun r = runDriver(d.path(), driver + " --algo OrientationBias " + c.algo);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(r.hasLine(c.line)) << r.err;
    EXPECT_EQ(shellIn(d.path(), "find . -mindepth 1 ! -name err.txt | grep -v '/job[0-9]*$' | sort"), "") << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OrientationBiasFailure,
    testing::Values(
        FailureCase{"sharded", "REF BAM --shard 1/2", "--tumor_sample tumor --f1r2_stats ev p.tsv", 1,
                    "Algo OrientationBias does not support sharded traversal mode"},
        FailureCase{"noInput", "REF", "--tumor_sample tumor p.tsv", 1, "Error: OrientationBias: Missing bam input"},
        FailureCase{"noReference", "BAM", "--tumor_sample tumor p.tsv", 1, "Error: OrientationBias: Missing reference"},
        FailureCase{"neither", "", "--tumor_sample tumor p.tsv", 1,
                    "Error: OrientationBias: Missing reference and bam input"},
        FailureCase{"noSample", "REF BAM", "p.tsv", 1, "OrientationBias: Missing tumor sample name"},
        FailureCase{"otherSample", "REF BAM", "--tumor_sample TUMOR2 p.tsv", 1,
                    "OrientationBias: sample name not found: TUMOR2."},
        FailureCase{"baseQual", "REF BAM", "--tumor_sample tumor --min_base_qual 300 p.tsv", 1,
                    "Error: OrientationBias: min_base_qual value 300 is out of range [0, 255]."},
        FailureCase{"maxDepth", "REF BAM", "--tumor_sample tumor --max_depth 0 p.tsv", 1,
                    "Error: OrientationBias: max_depth value 0 is out of range [1, 100000]."},
        FailureCase{"notANumber", "REF BAM", "--tumor_sample tumor --min_map_qual x p.tsv", 1,
                    "Error: OrientationBias: Invalid min_map_qual value x."},
        FailureCase{"indelRatioText", "REF BAM", "--tumor_sample tumor --max_indel_ratio=many p.tsv", 1,
                    "Error: OrientationBias: Invalid max_indel_ratio value many."},
        FailureCase{"indelRatioWithoutValue", "REF BAM", "--tumor_sample tumor --max_indel_ratio p.tsv", 1,
                    "Error: OrientationBias: Invalid max_indel_ratio value ."},
        FailureCase{"maskWithoutValue", "REF BAM", "--tumor_sample tumor --read_flag_mask p.tsv", 1,
                    "Error: OrientationBias: Invalid read_flag_mask value ."},
        FailureCase{"twoOutputs", "REF BAM", "--tumor_sample tumor p.tsv q.tsv", 1,
                    "OrientationBias: extra argument after output"},
        FailureCase{"unknownOption", "REF BAM", "--tumor_sample tumor --no_such_option p.tsv", 1,
                    "OrientationBias: unknown option"},
        FailureCase{"badMask", "REF BAM", "--tumor_sample tumor --read_flag_mask=drop=NOSUCH p.tsv", 1,
                    "Error: read_flag_mask: Invalid value \"drop=NOSUCH\""},
        FailureCase{"missingFolder", "REF BAM", "--tumor_sample tumor no/p.tsv", 1,
                    "OrientationBias: cannot open file no/p.tsv, No such file or directory"},
        FailureCase{"missingEvidenceFolder", "REF BAM", "--tumor_sample tumor --f1r2_stats no/ev p.tsv", 1,
                    "OrientationBias: cannot open file no/ev.alt_table, No such file or directory"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
