// ContaminationAssessment through the driver on the kit's contamination set
// (the normal unmixed, the panel normals mixed at 1, 3, 5 and 10 %): the
// estimate against the planted fraction and against an independent pysam
// and numpy oracle, p(f>=0.5) against scipy, the base report against
// bcftools mpileup, the read-group and sample categories, the same outputs
// at any thread count and window size, and the failures (the help text is
// in e2e/help_golden).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/E2EFixture.h"
#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

using testkit::runDriver;
using testkit::shellIn;
using testkit::splitText;

const char* const TABLE_HEADER =
    "name\tpopulation\tpopulation_fit\tcontamination\tconfidence_interval_95_width\t"
    "confidence_interval_95_low\tconfidence_interval_95_high\tsites";
const char* const SAMPLES[] = {"normal", "pon1", "pon2", "pon3", "pon4"};
// The grid step in percent at the default precision, and the rounding of
// the printed values.
const double STEP = 100.0 / 1001;
const double ROUNDING = 0.0005;

struct Estimate {
    std::string name;
    double contamination = 0, width = 0, low = 0, high = 0;
    int sites = 0;
};

Estimate parseLine(const std::string& line) {
    const std::vector<std::string> c = splitText(line, '\t');
    Estimate e;
    if (c.size() != 8) return e;
    e.name = c[0];
    e.contamination = std::stod(c[3]);
    e.width = std::stod(c[4]);
    e.low = std::stod(c[5]);
    e.high = std::stod(c[6]);
    e.sites = std::stoi(c[7]);
    return e;
}

// The folder's entries but the driver's captured standard error.
std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    for (const std::string& name : splitText(shellIn(dir, "ls -A"), '\n'))
        if (name != "err.txt") names.insert(name);
    return names;
}

class ContaminationDriver : public testing::Test {
protected:
    struct Run {
        int status = -1;
        std::string out, report, err;
    };

    static void SetUpTestSuite() {
        sim_ = testkit::simSet("contamination");
        if (sim_.empty() || !testkit::haveTool("bcftools") || !testkit::haveTool("samtools")) return;
        data_ = new testkit::TempDir;
        const std::string s = sim_ + "/";
        // The population's frequencies in the form the algo reads.
        shellIn(data_->path(),
                "(bcftools view -h " + s + "population.vcf.gz | sed '$i ##INFO=<ID=CEU,Number=1,Type=String,"
                "Description=\"Allele frequencies in CEU\">'; bcftools query -f "
                "'%CHROM\\t%POS\\t%ID\\t%REF\\t%ALT\\t%QUAL\\t%FILTER\\t%INFO/AF\\n' " + s + "population.vcf.gz | "
                "awk -F'\\t' -v OFS='\\t' '{ $8 = \"CEU={\" $5 \"=\" $8 \",\" $4 \"=\" (1 - $8) \"}\"; print }') "
                "| bgzip > pop.vcf.gz && tabix -p vcf pop.vcf.gz");
        for (const char* sample : SAMPLES) {
            const std::string gt = std::string(sample) + ".gt.vcf.gz";
            shellIn(data_->path(), "bcftools view -s " + std::string(sample) + " " + s +
                                       "individuals.vcf.gz | awk -F'\\t' -v OFS='\\t' '/^#/ { print; next } "
                                       "{ gsub(/\\|/, \"/\", $10); print }' | bgzip > " + gt + " && tabix -p vcf " + gt);
        }
        for (size_t line = 1; const std::string& row : splitText(testkit::readFile(s + "contamination.tsv"), '\n'))
            if (line++ > 1) {
                const std::vector<std::string> c = splitText(row, '\t');
                planted_[c[0]] = 100 * std::stod(c[2]);
            }
        for (const char* sample : SAMPLES) runs_[sample] = run(sample, "-t 8", "");
    }
    static void TearDownTestSuite() {
        delete data_;
        data_ = nullptr;
    }
    void SetUp() override {
        if (!data_) FAIL() << "no contamination set, bcftools or samtools";
    }

    // The inputs of `sample` and the algo with its two VCFs.
    static std::string inputs(const std::string& sample, const std::string& bam = "") {
        const std::string d = data_->path() + "/";
        return "-r " + sim_ + "/ref.fa -i " + (bam.empty() ? sim_ + "/" + sample + ".bam" : bam) +
               " --algo ContaminationAssessment --pop_vcf " + d + "pop.vcf.gz --genotype_vcf " + d + sample +
               ".gt.vcf.gz";
    }
    // Runs the algo on `sample` in a fresh folder with base report br.txt
    // and output out.txt.
    static Run run(const std::string& sample, const std::string& driverOptions, const std::string& algoOptions,
                   const std::string& bam = "") {
        testkit::TempDir dir;
        const testkit::DriverRun r = runDriver(dir.path(), driverOptions + " " + inputs(sample, bam) + " " +
                                                               algoOptions + " --base_report br.txt out.txt");
        Run result;
        result.status = r.status;
        result.err = r.err;
        if (testkit::pathExists(dir.file("out.txt"))) result.out = testkit::readFile(dir.file("out.txt"));
        if (testkit::pathExists(dir.file("br.txt"))) result.report = testkit::readFile(dir.file("br.txt"));
        return result;
    }
    static std::vector<std::string> lines(const std::string& text) { return splitText(text, '\n'); }
    static std::string oracle(const std::string& mode, const std::string& sample) {
        const std::string d = data_->path() + "/";
        return shellIn(d, std::string("/usr/bin/python3 ") + CONTAMINATION_ORACLE + " " + mode + " " + sim_ + "/" +
                              sample + ".bam pop.vcf.gz " + sample + ".gt.vcf.gz");
    }

    static std::string sim_;
    static testkit::TempDir* data_;
    static std::map<std::string, double> planted_;  // percent
    static std::map<std::string, Run> runs_;
};

std::string ContaminationDriver::sim_;
testkit::TempDir* ContaminationDriver::data_ = nullptr;
std::map<std::string, double> ContaminationDriver::planted_;
std::map<std::string, ContaminationDriver::Run> ContaminationDriver::runs_;

TEST_F(ContaminationDriver, UnmixedSampleErrorsMatchItsQualities) {
    // The estimate reads the base qualities as error rates: at the unmixed
    // sample's hom-alt sites, the major-allele bases are its errors.
    std::istringstream in(oracle("errors", "normal"));
    double observed = 0, expected = 0;
    in >> observed >> expected;
    ASSERT_GT(expected, 0);
    EXPECT_LT(observed, 2 * expected + 5) << "observed " << observed << " expected " << expected;
}

TEST_F(ContaminationDriver, EstimatesThePlantedMixture) {
    for (const char* sample : SAMPLES) {
        const Run& r = runs_[sample];
        ASSERT_EQ(r.status, 0) << sample << "\n" << r.err;
        const std::vector<std::string> rows = lines(r.out);
        ASSERT_EQ(rows.size(), 2u) << r.out;
        EXPECT_EQ(rows[0], TABLE_HEADER);
        const Estimate e = parseLine(rows[1]);
        const double c = planted_[sample];
        EXPECT_EQ(e.name, "META");
        EXPECT_LE(std::fabs(e.contamination - c), 1.0) << sample << ": " << rows[1];
        // The interval stands on grid points and is narrower than a
        // posterior interval: it may miss the planted fraction when the
        // reads drawn carry another. Then it must hold the mixture the reads
        // carry at the sites, counted by their origin names.
        const auto within = [&](double x) { return x >= e.low - STEP - ROUNDING && x <= e.high + STEP + ROUNDING; };
        if (!within(c)) {
            const double carried = std::stod(oracle("foreign", sample));
            EXPECT_TRUE(within(carried)) << sample << ": planted " << c << ", carried " << carried << ": " << rows[1];
        }
        EXPECT_NEAR(e.width, e.high - e.low, 0.0015) << rows[1];
        if (c == 0) {
            EXPECT_LE(e.contamination, 0.3) << rows[1];
        }
    }
}

TEST_F(ContaminationDriver, IndependentOracleGivesTheSameLine) {
    for (const char* sample : SAMPLES) {
        const std::vector<std::string> rows = lines(runs_[sample].out);
        ASSERT_EQ(rows.size(), 2u) << sample;
        EXPECT_EQ(oracle("line", sample), rows[1] + "\n") << sample;
    }
}

TEST_F(ContaminationDriver, PValuesAreOneMinusTheIncompleteBeta) {
    testkit::TempDir dir;
    const std::string check = shellIn(
        dir.path(),
        "dbglevel=2 " + testkit::binaryPath("driver") + " -t 2 " + inputs("pon2") + " out.txt 2> trace.txt; "
        "grep -o 'basesMatching=[0-9]*, basesMismatching=[0-9]*, p=[0-9.e-]*' trace.txt | "
        "sed 's/basesMatching=//; s/, basesMismatching=/ /; s/, p=/ /' > p.txt; "
        "/usr/bin/python3 -c \"from scipy.special import betainc\n"
        "rows = [l.split() for l in open('p.txt')]\n"
        "worst = max(abs(1 - betainc(int(x) + 1, int(m) + 1, 0.5) - float(p)) for m, x, p in rows)\n"
        "print(len(rows), worst <= 1e-12)\"");
    const std::vector<std::string> words = splitText(check.substr(0, check.find('\n')), ' ');
    ASSERT_EQ(words.size(), 2u) << check;
    EXPECT_GT(std::stoi(words[0]), 100) << check;
    EXPECT_EQ(words[1], "True") << check;
}

TEST_F(ContaminationDriver, BaseReportCountsMatchMpileup) {
    const Run& r = runs_["pon4"];
    ASSERT_EQ(r.status, 0) << r.err;
    testkit::TempDir dir;
    testkit::writeFile(dir.file("br.txt"), r.report);
    const std::string mismatches = shellIn(
        dir.path(), "tail -n +2 br.txt | cut -f2,3 > sites.tsv && bcftools mpileup -A -B -x -d 100000 -q 20 -Q 20 "
                    "-a FORMAT/AD -T sites.tsv -f " + sim_ + "/ref.fa " + sim_ +
                    "/pon4.bam 2>/dev/null | bcftools query -f '%CHROM\\t%POS\\t%REF,%ALT\\t[%AD]\\n' > mp.tsv && "
                    "/usr/bin/python3 " + CONTAMINATION_ORACLE + " report " + sim_ + "/pon4.bam br.txt mp.tsv");
    EXPECT_EQ(mismatches, "") << mismatches;
    EXPECT_EQ(lines(r.report)[0],
              "lane\tchrom\tposition\trs_id\tref\tfreq_major_allele\tfreq_minor_allele\tgeli_gt\tmaf\t"
              "major_allele_counts\tminor_allele_counts\ta_counts\tc_counts\tg_counts\tt_counts");
}

TEST_F(ContaminationDriver, ReadGroupAndSampleCategories) {
    testkit::TempDir dir;
    // pon3 (5 %) in two lanes by a hash of the read name: lane1 its own
    // reads of one half of the fragments, lane2 every read of the other half,
    // the contaminant's among them.
    shellIn(dir.path(),
            "samtools view -h " + sim_ + "/pon3.bam | awk -F'\\t' -v OFS='\\t' '"
            "BEGIN { for (i = 32; i < 127; ++i) ord[sprintf(\"%c\", i)] = i } "
            "/^@RG/ { print \"@RG\\tID:lane1\\tSM:pon3\\tLB:lane1\"; print \"@RG\\tID:lane2\\tSM:pon3\\tLB:lane2\"; next } "
            "/^@/ { print; next } "
            "{ h = 0; for (i = 1; i <= length($1); ++i) h = (h * 31 + ord[substr($1, i, 1)]) % 1000003; "
            "odd = h % 2; if (!odd && $1 ~ /:contam:/) next; "
            "for (i = 12; i <= NF; ++i) if ($i ~ /^RG:Z:/) $i = \"RG:Z:lane\" (odd ? 2 : 1); print }' | "
            "samtools view -b -o lanes.bam - && samtools index lanes.bam");
    const Run lanes = run("pon3", "-t 8", "--type READGROUP", dir.file("lanes.bam"));
    ASSERT_EQ(lanes.status, 0) << lanes.err;
    const std::vector<std::string> rows = lines(lanes.out);
    ASSERT_EQ(rows.size(), 3u) << lanes.out;
    const Estimate lane1 = parseLine(rows[1]), lane2 = parseLine(rows[2]);
    EXPECT_EQ(lane1.name, "lane1");
    EXPECT_EQ(lane2.name, "lane2");
    EXPECT_LE(lane1.contamination, 0.5) << rows[1];
    EXPECT_LE(std::fabs(lane2.contamination - planted_["pon3"]), 1.0) << rows[2];

    const Run bySample = run("pon3", "-t 8", "--type SAMPLE", dir.file("lanes.bam"));
    ASSERT_EQ(bySample.status, 0) << bySample.err;
    const std::vector<std::string> one = lines(bySample.out);
    ASSERT_EQ(one.size(), 2u) << bySample.out;
    EXPECT_EQ(parseLine(one[1]).name, "pon3");
    // Two inputs, two samples: one line each, in header order.
    const Run two = run("pon3", "-t 8", "--type SAMPLE", dir.file("lanes.bam") + " -i " + sim_ + "/pon1.bam");
    ASSERT_EQ(two.status, 0) << two.err;
    const std::vector<std::string> both = lines(two.out);
    ASSERT_EQ(both.size(), 3u) << two.out;
    EXPECT_EQ(parseLine(both[1]).name, "pon3");
    EXPECT_EQ(parseLine(both[2]).name, "pon1");
}

TEST_F(ContaminationDriver, SameOutputsAtAnyThreadCountAndWindowSize) {
    const Run& reference = runs_["pon2"];
    ASSERT_EQ(reference.status, 0) << reference.err;
    for (const char* options : {"-t 1", "-t 8 --traverse_param 20000/500"}) {
        const Run r = run("pon2", options, "");
        ASSERT_EQ(r.status, 0) << options << "\n" << r.err;
        EXPECT_EQ(r.out, reference.out) << options;
        EXPECT_EQ(r.report, reference.report) << options;
    }
}

struct FailureCase {
    const char* name;
    // {in}: the reference, pon1's reads and the algo; {pop} and {gt}: the two
    // VCF options (pon1's genotypes; {het} instead: its genotypes without a
    // hom-alt one).
    const char* args;
    int status;
    const char* message;  // the first message line
    const char* alsoLine = nullptr;
};

const FailureCase FAILURES[] = {
    {"UnknownOption", "{in} {pop} {gt} --no_such_option out.txt", 1,
     "ContaminationAssessment: unrecognized option '--no_such_option'", "ContaminationAssessment: unknown option "},
    {"BadType", "{in} {pop} {gt} --type LANE out.txt", 1,
     "ContaminationAssessment: invalid type (must be SAMPLE, READGROUP or META) LANE"},
    {"NoPopulationVcf", "{in} {gt} out.txt", 1, "ContaminationAssessment: must provide population vcf name"},
    {"NoGenotypeVcf", "{in} {pop} out.txt", 1, "ContaminationAssessment: must provide genotype vcf name"},
    {"NoOutput", "{in} {pop} {gt}", 1, "ContaminationAssessment: missing output file"},
    {"ZeroPrecision", "{in} {pop} {gt} --precision 0 out.txt", 1,
     "Error: ContaminationAssessment: Invalid precision value 0"},
    {"TrimFractionAboveOne", "{in} {pop} {gt} --trim_frac 2 out.txt", 1,
     "Error: ContaminationAssessment: Invalid trim_frac value 2"},
    {"BaseQualityWithoutNumber", "{in} {pop} {gt} --min_base_qual abc out.txt", 1,
     "Error: ContaminationAssessment: Invalid min_base_qual value abc"},
    {"BaseQualityWithTextAfterIt", "{in} {pop} {gt} --min_base_qual 20x out.txt", 1,
     "Error: ContaminationAssessment: Invalid min_base_qual value 20x"},
    {"ShardedRun", "--shard chr1:1-100000 {in} {pop} {gt} out.txt", 1,
     "Algo ContaminationAssessment does not support sharded traversal mode"},
    {"BaseReportIsAFolder", "{in} {pop} {gt} --base_report folder out.txt", 255,
     "Error: ContaminationAssessment: Failed to open file folder: Is a directory"},
    // No estimate possible: the run fails and leaves no output, even with a
    // later segment that would write its own.
    {"NoPopulationRecord", "{in} {pop} {gt} --population YRI out.txt --algo ReadWriter reads.bam", 255,
     "Error: ContaminationAssessment: no valid site having variant for population YRI in "},
    {"NoHomAltSite", "{in} {pop} {het} out.txt --algo ReadWriter reads.bam", 255,
     "Error: ContaminationAssessment: no valid hom variant site from genotype vcf "},
    {"DepthAboveEverySite", "{in} {pop} {gt} --min_depth 100000 out.txt --algo ReadWriter reads.bam", 255,
     "Error: ContaminationAssessment: no valid site with enough read coverage: no contamination estimate can be made"},
    {"BaseCountAboveEveryCategory", "{in} {pop} {gt} --min_basecount 100000000 out.txt --algo ReadWriter reads.bam",
     255, nullptr,
     "Error: ContaminationAssessment: no category has enough valid bases for an estimate: no contamination estimate "
     "can be made"},
    {"BaseCountBeyondAnyInput", "{in} {pop} {gt} --min_basecount 2000000000 out.txt", 1,
     "Error: ContaminationAssessment: Invalid min_basecount value 2000000000"},
};

class ContaminationFailure : public ContaminationDriver, public testing::WithParamInterface<FailureCase> {};

void replaceAll(std::string& text, const std::string& key, const std::string& value) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
}

TEST_F(ContaminationDriver, UnreadableReferenceEndsTheRunAndLeavesNoOutput) {
    // The reference's second half is cut off after indexing: its windows
    // cannot be read, and their sites must not drop out of the estimate.
    testkit::TempDir dir;
    const std::string ref = sim_ + "/ref.fa";
    shellIn(dir.path(), "head -c $(( $(stat -c %s " + ref + ") / 2 )) " + ref + " > cut.fa && cp " + ref +
                            ".fai cut.fa.fai");
    std::string args = "-t 2 " + inputs("pon1") + " out.txt";
    replaceAll(args, "-r " + ref, "-r " + dir.file("cut.fa"));
    const testkit::DriverRun r = runDriver(dir.path(), args);
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(("\n" + r.err).find("\nError: ContaminationAssessment: Failed to read reference chr"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(testkit::pathExists(dir.file("out.txt")));
}

TEST_P(ContaminationFailure, StatusMessageAndOutputs) {
    const FailureCase& c = GetParam();
    testkit::TempDir dir;
    mkdir(dir.file("folder").c_str(), 0755);
    const std::string d = data_->path() + "/";
    std::string args = std::string("-t 2 ") + c.args;
    if (args.find("{het}") != std::string::npos)
        shellIn(dir.path(), "bcftools view -e 'GT=\"AA\"' " + d + "pon1.gt.vcf.gz -Oz -o het.vcf.gz && "
                            "tabix -p vcf het.vcf.gz");
    replaceAll(args, "{in}", "-r " + sim_ + "/ref.fa -i " + sim_ + "/pon1.bam --algo ContaminationAssessment");
    replaceAll(args, "{pop}", "--pop_vcf " + d + "pop.vcf.gz");
    replaceAll(args, "{gt}", "--genotype_vcf " + d + "pon1.gt.vcf.gz");
    replaceAll(args, "{het}", "--genotype_vcf " + dir.file("het.vcf.gz"));
    const std::set<std::string> before = entries(dir.path());
    const testkit::DriverRun r = runDriver(dir.path(), args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.message) {
        e2e::DriverRun messages;
        messages.err = r.err;
        EXPECT_EQ(messages.firstMessage().substr(0, std::string(c.message).size()), c.message) << r.err;
    }
    if (c.alsoLine) {
        EXPECT_NE(r.err.find(c.alsoLine), std::string::npos) << r.err;
    }
    EXPECT_EQ(entries(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Table, ContaminationFailure, testing::ValuesIn(FAILURES),
                         [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
