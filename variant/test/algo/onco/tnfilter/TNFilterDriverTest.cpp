// TNfilter through the driver on calls made by caller_calls.py at the truth
// positions of the kit's small set: the verdicts and the statistics file
// against tnfilter_oracle.py, the untouched columns, the header and a second
// filtering of the output, the same outputs at any thread count, window
// layout or interval, the debug lines, and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

using testkit::runDriver;
using testkit::shellIn;
using testkit::splitText;

const char* const PYTHON = "/usr/bin/python3 ";
const char* const SEVEN_FILTERS[] = {"base_qual", "clustered_events", "fragment", "low_allele_frac",
                                     "map_qual",  "multiallelic",     "position"};

class TNFilterDriver : public testing::Test {
protected:
    static void SetUpTestSuite() {
        sim_ = testkit::simSet("small");
        if (sim_.empty() || !testkit::haveTool("bcftools")) return;
        dir_ = new testkit::TempDir;
        const testkit::CommandResult made =
            testkit::runCommand(std::string(PYTHON) + CALLER_CALLS + " " + sim_ + " " + dir_->path() + " > /dev/null");
        if (made.status != 0) {
            delete dir_;
            dir_ = nullptr;
            return;
        }
        // Inputs of the failure table: statistics without a callable line or
        // with a word for it, a contig of another length, a record whose AD
        // does not fit its TLOD, and a TLOD that is no number.
        const std::string d = dir_->path();
        testkit::writeFile(d + "/header.stats", "statistic\tvalue\n");
        testkit::writeFile(d + "/word.stats", "statistic\tvalue\ncallable\tmany\n");
        const testkit::CommandResult damaged = testkit::runCommand(
            "cd " + d +
            " && zcat calls.vcf.gz | sed '/^##contig=<ID=chr2,/s/length=[0-9]*/length=7/' | "
            "bgzip > other.vcf.gz && tabix -p vcf other.vcf.gz && "
            "zcat calls.vcf.gz | awk -F'\\t' -v OFS='\\t' '!/^#/ && !done && $5 !~ /,/ && $5 != \".\" "
            "{sub(/TLOD=[^;]*/, \"TLOD=5.0,6.0\", $8); done=1} {print}' | bgzip > broken.vcf.gz && "
            "tabix -p vcf broken.vcf.gz && zcat calls.vcf.gz | sed '0,/TLOD=[^;]*/s//TLOD=x1/' | bgzip > tlod.vcf.gz "
            "&& tabix -p vcf tlod.vcf.gz");
        EXPECT_EQ(damaged.status, 0);
        // The prior table of the Python orientation model (its seeded fit, with
        // F1R2 C>T artefacts planted in ACG), and damaged forms of it; calls
        // whose first strand table lacks a group.
        const testkit::CommandResult table = testkit::runCommand(std::string(PYTHON) + ORIENTATION_MODEL + " " + d +
                                                                 "/table.tsv --sample tumor > /dev/null");
        EXPECT_EQ(table.status, 0);
        const testkit::CommandResult tables = testkit::runCommand(
            "cd " + d +
            " && sed 's/SAMPLE=tumor/SAMPLE=normal/' table.tsv > other_sample.tsv && grep -v '^#' table.tsv > "
            "no_hash.tsv && : > empty.tsv && awk -F'\t' -v OFS='\t' 'NR == 3 {NF = 13} {print}' table.tsv > "
            "short.tsv && awk -F'\t' -v OFS='\t' 'NR == 3 {$5 = \"high\"} {print}' table.tsv > word.tsv && "
            "zcat calls.vcf.gz | awk -F'\t' -v OFS='\t' '!/^#/ && !done && $5 !~ /[,<]/ && $5 != \".\" "
            "{sub(/AS_SB_TABLE=[^;|]*\\|/, \"AS_SB_TABLE=\", $8); done=1} {print}' | bgzip > groups.vcf.gz && "
            "tabix -p vcf groups.vcf.gz");
        EXPECT_EQ(tables.status, 0);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!dir_) GTEST_SKIP() << "no simulation set, bcftools or pysam";
    }

    static std::string dir() { return dir_->path(); }
    static std::string run(const std::string& driverOptions, const std::string& algoOptions,
                           const std::string& output) {
        return driverOptions + " -r " + sim_ + "/ref.fa --algo TNfilter -v calls.vcf.gz --tumor_sample tumor " +
               "--normal_sample normal " + algoOptions + " " + output;
    }
    // The oracle's lines of `kind` ("verdict", "debug", "stats"), each
    // without its kind word.
    static std::vector<std::string> oracle(const std::string& kind, const std::string& options = "") {
        const std::string text = shellIn(dir(), std::string(PYTHON) + TNFILTER_ORACLE + " calls.vcf.gz " + sim_ +
                                                    "/ref.fa.fai " + callable() + " " + options);
        std::vector<std::string> lines;
        for (const std::string& line : splitText(text, '\n')) {
            if (line.compare(0, kind.size() + 1, kind + " ") == 0) lines.push_back(line.substr(kind.size() + 1));
        }
        return lines;
    }
    static std::string callable() {
        const std::vector<std::string> lines = splitText(testkit::readFile(dir() + "/calls.vcf.gz.stats"), '\n');
        return lines.at(1).substr(lines.at(1).find('\t') + 1);
    }
    // "contig POS AS_FilterStatus FILTER" per record of `vcf`.
    static std::vector<std::string> verdicts(const std::string& vcf) {
        return splitText(shellIn(dir(), "bcftools query -f '%CHROM %POS %INFO/AS_FilterStatus %FILTER\\n' " + vcf),
                         '\n');
    }
    static std::vector<std::string> lines(const std::string& path) {
        return splitText(testkit::readFile(dir() + "/" + path), '\n');
    }
    // The VCF's text without its command-line line.
    static std::string body(const std::string& vcf) {
        return shellIn(dir(), "bcftools view --no-version " + vcf + " | grep -v '^##BrevantoCommandLine'");
    }

    static std::string sim_;
    static testkit::TempDir* dir_;
};

std::string TNFilterDriver::sim_;
testkit::TempDir* TNFilterDriver::dir_ = nullptr;

TEST_F(TNFilterDriver, VerdictsStatisticsAndHeaderMatchTheOracle) {
    const testkit::DriverRun r = runDriver(dir(), run("-t 8", "", "out.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(testkit::pathExists(dir() + "/out.vcf.gz.tbi"));
    // bcftools reads it (the checks below); vcf-validator would refuse the
    // caller's own AS_SB_TABLE form ("a,b|c,d" with Number 1) in the input.

    // Every column but FILTER and AS_FilterStatus as it was, record by record.
    EXPECT_EQ(shellIn(dir(), "bcftools annotate -x FILTER,INFO/AS_FilterStatus out.vcf.gz | bcftools view -H"),
              shellIn(dir(), "bcftools annotate -x FILTER calls.vcf.gz | bcftools view -H"));

    const std::vector<std::string> expected = oracle("verdict");
    const std::vector<std::string> got = verdicts("out.vcf.gz");
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]);

    // The classes the fixture plants: each record's planted failures show,
    // and the allele forms get their verdicts.
    std::map<std::string, std::set<std::string>> seen;  // class -> "status filter"
    const std::vector<std::string> labels = lines("labels.tsv");
    ASSERT_EQ(labels.size(), got.size());
    for (size_t i = 0; i < labels.size(); ++i) {
        const std::vector<std::string> label = splitText(labels[i], '\t');
        const std::vector<std::string> verdict = splitText(got[i], ' ');
        ASSERT_EQ(label[0] + " " + label[1], verdict[0] + " " + verdict[1]);
        seen[label[2]].insert(verdict[2] + " " + verdict[3]);
        if (label[3] == "-") continue;
        for (const std::string& trip : splitText(label[3], ',')) {
            EXPECT_TRUE(verdict[2].find(trip) != std::string::npos || verdict[3].find(trip) != std::string::npos)
                << labels[i] << " -> " << got[i];
        }
    }
    // The second ALT of this form has a single alt read, on one strand: the
    // learned strand model may fail it too.
    EXPECT_EQ(seen["two_alts_diff"].count("base_qual|map_qual FAIL"), 1u);
    for (const std::string& verdict : seen["two_alts_diff"]) {
        EXPECT_TRUE(verdict == "base_qual|map_qual FAIL" || verdict == "base_qual|map_qual,strand_bias FAIL")
            << verdict;
    }
    EXPECT_EQ(seen["two_alts_same"], std::set<std::string>{"base_qual|base_qual base_qual"});
    EXPECT_EQ(seen["two_alts_multi"], std::set<std::string>{"SITE|SITE multiallelic"});
    EXPECT_EQ(seen["symbolic_only"], std::set<std::string>{"SITE PASS"});
    EXPECT_EQ(seen["alt_dot"], std::set<std::string>{". FAIL"});
    EXPECT_EQ(seen["non_ref"], std::set<std::string>{"SITE|SITE PASS"});
    EXPECT_EQ(seen["somatic"], std::set<std::string>{"SITE PASS"});

    const std::vector<std::string> stats = lines("out.vcf.gz.stats");
    EXPECT_EQ(stats, oracle("stats"));
    ASSERT_GT(stats.size(), 25u);
    EXPECT_EQ(std::count_if(stats.begin(), stats.end(),
                            [](const std::string& l) { return l.find("#<METADATA>Ln prior of ") == 0; }),
              21);
    EXPECT_TRUE(std::find(stats.begin(), stats.end(), "#<METADATA>threshold=0.000") != stats.end());

    // As written (bcftools shows its own PASS line).
    const std::string header = shellIn(dir(), "zcat out.vcf.gz | grep '^#'");
    EXPECT_NE(header.find("##FILTER=<ID=PASS,Description=\"Site contains at least one allele that passes "
                          "filters\">"),
              std::string::npos);
    EXPECT_NE(header.find("##FILTER=<ID=FAIL,Description=\"Fail the site if all alleles fail but for different "
                          "reasons.\">"),
              std::string::npos);
    EXPECT_NE(header.find("##INFO=<ID=AS_FilterStatus,Number=1,Type=String,Description=\"Filter status for each "
                          "allele, as assessed by ApplyRecalibration."),
              std::string::npos);
    for (const char* id : SEVEN_FILTERS) {
        EXPECT_NE(header.find(std::string("##FILTER=<ID=") + id + ","), std::string::npos) << id;
    }
    EXPECT_NE(header.find("##BrevantoCommandLine.TNfilter=<ID=TNfilter,Version=\"brevanto-genomics-202010.04\","
                          "Date=\""),
              std::string::npos);

    // Filtering the output again: the same records, one command-line line,
    // one AS_FilterStatus value per record.
    const testkit::DriverRun again =
        runDriver(dir(), "-t 4 -r " + sim_ + "/ref.fa --algo TNfilter -v out.vcf.gz --tumor_sample tumor " +
                             "--input_stats calls.vcf.gz.stats again.vcf.gz");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(shellIn(dir(), "bcftools view -H again.vcf.gz"), shellIn(dir(), "bcftools view -H out.vcf.gz"));
    EXPECT_EQ(shellIn(dir(), "bcftools view -h again.vcf.gz | grep -c '^##BrevantoCommandLine.TNfilter'"), "1\n");
    EXPECT_EQ(shellIn(dir(), "zcat again.vcf.gz | grep -c '^##FILTER=<ID=PASS,Description=\"Site'"), "1\n");
}

TEST_F(TNFilterDriver, SameOutputsAtAnyThreadCountAndWindowLayout) {
    const std::vector<std::pair<std::string, std::string>> runs = {{"-t 1", "t1"},
                                                                   {"-t 8", "t8"},
                                                                   {"-t 8 --traverse_param 20000/500", "small"},
                                                                   {"-t 3 --traverse_param 100000/1000", "wide"}};
    for (const auto& [options, name] : runs) {
        const testkit::DriverRun r = runDriver(dir(), run(options, "--orientation_priors table.tsv", name + ".vcf.gz"));
        ASSERT_EQ(r.status, 0) << options << "\n" << r.err;
    }
    const std::string first = body("t1.vcf.gz");
    const std::string stats = testkit::readFile(dir() + "/t1.vcf.gz.stats");
    for (const auto& [options, name] : runs) {
        EXPECT_EQ(body(name + ".vcf.gz"), first) << options;
        EXPECT_EQ(testkit::readFile(dir() + "/" + name + ".vcf.gz.stats"), stats) << options;
    }
}

TEST_F(TNFilterDriver, IntervalAndDisabledFiltersMatchTheOracle) {
    const testkit::DriverRun r = runDriver(dir(), run("-t 4 --interval chr2:20001-80000", "", "part.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> got = verdicts("part.vcf.gz");
    EXPECT_EQ(got, oracle("verdict", "--interval chr2:20001-80000"));
    ASSERT_FALSE(got.empty());
    for (const std::string& line : got) EXPECT_EQ(line.compare(0, 5, "chr2 "), 0) << line;
    EXPECT_EQ(lines("part.vcf.gz.stats"), oracle("stats", "--interval chr2:20001-80000"));

    // Without the allele-level filters that judge every allele, a status set
    // can stay empty: such alleles pass.
    const std::string disabled = "--disable_filter base_qual,map_qual,low_allele_frac,position";
    const testkit::DriverRun d = runDriver(dir(), run("-t 2", disabled, "few.vcf.gz"));
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(verdicts("few.vcf.gz"), oracle("verdict", disabled));
    EXPECT_EQ(lines("few.vcf.gz.stats"), oracle("stats", disabled));
    EXPECT_EQ(shellIn(dir(), "zcat few.vcf.gz | grep -c '^##FILTER=<ID=base_qual' || true"), "0\n");
}

TEST_F(TNFilterDriver, DebugLinesOncePerEngineAndRecord) {
    const std::string header =
        "Contig,Position,base_qual,clustered_events,fragment,low_allele_frac,map_qual,"
        "multiallelic,orientation,position,strand_bias,strict_strand,NonSomatic,Artifact";
    // The three passes' lines in pass order: the strand model learns.
    const std::vector<std::string> expected = oracle("debug");
    for (int threads : {1, 4, 8}) {
        SCOPED_TRACE(threads);
        const std::string out = "debug" + std::to_string(threads);
        const testkit::CommandResult r = testkit::runCommand(
            "cd " + dir() + " && TMPDIR=" + dir() + " " + testkit::binaryPath("driver") + " " +
            run("-t " + std::to_string(threads), "--debug_prob 1", out + ".vcf.gz") + " 2>/dev/null");
        ASSERT_EQ(r.status, 0);
        std::vector<std::string> records;
        int headers = 0;
        for (const std::string& line : splitText(r.output, '\n')) {
            if (line == header) {
                ++headers;
            } else {
                records.push_back(line);
            }
        }
        // Three passes of one engine per pool thread, then the output engines.
        EXPECT_GT(headers, 3 * threads);
        EXPECT_LE(headers, 4 * threads);
        if (threads == 1) {
            EXPECT_EQ(records, expected);
            continue;
        }
        std::vector<std::string> sorted = expected;
        std::sort(records.begin(), records.end());
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(records, sorted);
    }
}

// The annotation values and thresholds of the seven filters, for a miss.
const char* const MISS_FORMAT =
    "MBQ=%INFO/MBQ (min 20) MMQ=%INFO/MMQ (min 30) MPOS=%INFO/MPOS (min 1) MFRL=%INFO/MFRL (max diff 10000) "
    "ECNT=%INFO/ECNT (max 2) TLOD=%INFO/TLOD";

TEST_F(TNFilterDriver, PlantedSomaticSnvsPassOnPileupCandidates) {
    const testkit::CommandResult made =
        testkit::runCommand(std::string(PYTHON) + PILEUP_CANDIDATES + " " + sim_ + " " + dir() + "/cands");
    if (made.status == 77) GTEST_SKIP() << "no pysam";
    ASSERT_EQ(made.status, 0);
    const testkit::DriverRun r = runDriver(dir() + "/cands", "-t 8 -r " + sim_ +
                                                                 "/ref.fa --algo TNfilter -v "
                                                                 "cands.vcf.gz --tumor_sample tumor --normal_sample "
                                                                 "normal out.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, double> truth;  // "contig POS" -> VAF of the planted SNVs
    for (const std::string& line :
         splitText(shellIn(dir(), "bcftools query -i 'INFO/CLASS=\"SNV\"' -f '%CHROM %POS %INFO/TAF\\n' " + sim_ +
                                      "/somatic.vcf.gz"),
                   '\n')) {
        const size_t blank = line.rfind(' ');
        truth[line.substr(0, blank)] = std::stod(line.substr(blank + 1));
    }
    int planted = 0;
    std::vector<std::string> misses;
    for (const std::string& line : splitText(shellIn(dir() + "/cands", std::string("bcftools query -f '%CHROM %POS "
                                                                                   "%FILTER [%DP] ") +
                                                                           MISS_FORMAT + "\\n' -s tumor out.vcf.gz"),
                                             '\n')) {
        const std::vector<std::string> f = splitText(line, ' ');
        auto found = truth.find(f[0] + " " + f[1]);
        if (found == truth.end() || found->second < 0.1 || std::stoi(f[3]) < 20) continue;
        ++planted;
        if (f[2] != "PASS") misses.push_back(line);
    }
    const std::vector<std::string> stats = lines("cands/out.vcf.gz.stats");
    std::string listed;
    for (const std::string& miss : misses) listed += "  " + miss + "\n";
    ASSERT_GT(planted, 50);
    EXPECT_GE(planted - static_cast<int>(misses.size()), 0.95 * planted)
        << misses.size() << " of " << planted << " missed:\n"
        << listed;
    if (!misses.empty()) {
        std::string threshold;
        for (const std::string& line : stats) {
            if (line.rfind("#<METADATA>threshold=", 0) == 0) threshold = line;
        }
        std::cout << misses.size() << " of " << planted << " planted SNVs fail (" << threshold << "):\n" << listed;
    }
}

// "contig POS" -> the record's class (labels.tsv).
std::map<std::string, std::string> classes(const std::vector<std::string>& labels) {
    std::map<std::string, std::string> out;
    for (const std::string& label : labels) {
        const std::vector<std::string> f = splitText(label, '\t');
        out[f[0] + " " + f[1]] = f[2];
    }
    return out;
}

TEST_F(TNFilterDriver, OrientationAndStrandFiltersMatchTheOracle) {
    const std::string options = "--orientation_priors table.tsv";
    const testkit::CommandResult r =
        testkit::runCommand("cd " + dir() + " && TMPDIR=" + dir() + " " + testkit::binaryPath("driver") + " " +
                            run("-t 1", options + " --debug_prob 1", "orient.vcf.gz") + " 2>/dev/null");
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> debug;
    for (const std::string& line : splitText(r.output, '\n')) {
        if (line.rfind("Contig,", 0) != 0) debug.push_back(line);
    }
    EXPECT_EQ(debug, oracle("debug", options));
    EXPECT_EQ(verdicts("orient.vcf.gz"), oracle("verdict", options));
    EXPECT_EQ(lines("orient.vcf.gz.stats"), oracle("stats", options));
    const std::vector<std::string> roq =
        splitText(shellIn(dir(), "bcftools query -f '%CHROM %POS %INFO/ROQ\\n' orient.vcf.gz"), '\n');
    EXPECT_EQ(roq, oracle("roq", options));
    // The learned strand component: the oracle's Brent port finds the same
    // concentration (the debug lines of passes 1 and 2 carry it).
    ASSERT_EQ(oracle("strand", options).size(), 2u);

    // Per class: orientation artefacts fail orientation with ROQ <= 20;
    // balanced calls (as many alt reads in F1R2 as in F2R1, at least 3 each:
    // a split of 1 and 1 or 2 and 2 tells the model little, ROQ 17 to 27
    // here) pass with ROQ >= 30; indels get 93; one-strand calls fail
    // strand_bias.
    const std::map<std::string, std::string> kind = classes(lines("labels.tsv"));
    int artefacts = 0, caught = 0, balanced = 0, clean = 0, indels = 0, oneStrand = 0, strandCaught = 0;
    for (const std::string& line :
         splitText(shellIn(dir(),
                           "bcftools query -f '%CHROM %POS %REF %ALT %INFO/ROQ %INFO/AS_FilterStatus %FILTER "
                           "[%F1R2 %F2R1 ]\\n' -s tumor orient.vcf.gz"),
                   '\n')) {
        const std::vector<std::string> f = splitText(line, ' ');
        const std::string& what = kind.at(f[0] + " " + f[1]);
        const int q = f[4] == "." ? -1 : std::stoi(f[4]);
        if (what == "artefact_orientation") {
            ++artefacts;
            if (f[6].find("orientation") != std::string::npos && q <= 20) ++caught;
        } else if (what == "artefact_strand") {
            ++oneStrand;
            if (f[5].find("strand_bias") != std::string::npos) ++strandCaught;
        } else if (what == "somatic") {
            if (f[2].size() != f[3].size()) {
                ++indels;
                EXPECT_EQ(q, 93) << line;
                continue;
            }
            const std::vector<std::string> f1r2 = splitText(f[7], ','), f2r1 = splitText(f[8], ',');
            if (f1r2.size() != 2 || f1r2[1] != f2r1[1] || std::stoi(f1r2[1]) < 3) continue;
            ++balanced;
            if (f[6] == "PASS" && q >= 30) ++clean;
        }
    }
    ASSERT_GT(artefacts, 10);
    EXPECT_GE(caught, 0.95 * artefacts) << caught << " of " << artefacts;
    ASSERT_GT(balanced, 10);
    EXPECT_GE(clean, balanced) << clean << " of " << balanced;
    ASSERT_GT(oneStrand, 10);
    EXPECT_GE(strandCaught, 0.95 * oneStrand) << strandCaught << " of " << oneStrand;
    std::cout << caught << " of " << artefacts << " orientation artefacts caught, " << clean << " of " << balanced
              << " balanced calls clean, " << indels << " indels, " << strandCaught << " of " << oneStrand
              << " one-strand calls caught\n";

    // The per-strand minimum: 3 fails an allele with 2 reverse alt reads.
    const testkit::DriverRun strict = runDriver(dir(), run("-t 4", "--min_alt_reads_per_strand 3", "strict.vcf.gz"));
    ASSERT_EQ(strict.status, 0) << strict.err;
    EXPECT_EQ(verdicts("strict.vcf.gz"), oracle("verdict", "--min_alt_reads_per_strand 3"));
    int twoReverse = 0;
    for (const std::string& line :
         splitText(shellIn(dir(), "bcftools query -f '%ALT %INFO/AS_SB_TABLE %INFO/AS_FilterStatus\\n' strict.vcf.gz"),
                   '\n')) {
        const std::vector<std::string> f = splitText(line, ' ');
        if (f[0].find(',') != std::string::npos || f[0] == ".") continue;
        if (f[1].size() >= 2 && f[1].compare(f[1].size() - 2, 2, ",2") == 0) {
            ++twoReverse;
            EXPECT_NE(f[2].find("strict_strand"), std::string::npos) << line;
        }
    }
    EXPECT_GT(twoReverse, 0);
}

TEST_F(TNFilterDriver, HelpListsTheFiltersAndDisabledOnesLeaveTheDebugHeader) {
    const testkit::CommandResult help =
        testkit::runCommand(testkit::binaryPath("driver") + " --help algo TNfilter 2>&1");
    std::vector<std::string> listed;
    for (const std::string& line : splitText(help.output, '\n')) {
        if (line.size() > 24 && line.compare(0, 2, "  ") == 0 && line[2] != ' ' && line[2] != '-')
            listed.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    const std::vector<std::string> keys(listed.begin() + (listed.size() - 10), listed.end());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"base_qual", "clustered_events", "fragment", "low_allele_frac", "map_qual",
                                        "multiallelic", "orientation", "position", "strand_bias", "strict_strand"}))
        << help.output;
    EXPECT_NE(help.output.find("      --orientation_priors\n                        Orientation bias prior table "
                               "from OrientationBias"),
              std::string::npos);
    const testkit::CommandResult r =
        testkit::runCommand("cd " + dir() + " && TMPDIR=" + dir() + " " + testkit::binaryPath("driver") + " " +
                            run("-t 1", "--debug_prob 1 --disable_filter strand_bias,orientation", "fewer.vcf.gz") +
                            " 2>/dev/null | head -1");
    EXPECT_EQ(r.output,
              "Contig,Position,base_qual,clustered_events,fragment,low_allele_frac,map_qual,multiallelic,position,"
              "strict_strand,NonSomatic,Artifact\n");
}

struct FailureCase {
    const char* name;
    std::string args;  // after "-r ref.fa --algo TNfilter", with REF for the reference
    int status;
    std::string message;  // a whole line of standard error
};

class TNFilterFailure : public TNFilterDriver, public testing::WithParamInterface<FailureCase> {};

TEST_P(TNFilterFailure, FailsWithItsMessageAndLeavesNoOutput) {
    const FailureCase& c = GetParam();
    std::string args = c.args;
    for (size_t at = args.find("REF"); at != std::string::npos; at = args.find("REF"))
        args.replace(at, 3, sim_ + "/ref.fa");
    const testkit::DriverRun r = runDriver(dir(), args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(r.hasLine(c.message)) << r.err;
    for (const char* name : {"bad.vcf.gz", "bad.vcf.gz.tbi", "bad.vcf.gz.stats"}) {
        EXPECT_FALSE(testkit::pathExists(dir() + "/" + name)) << name;
    }
}

const std::string BASE = "-r REF --algo TNfilter -v calls.vcf.gz --tumor_sample tumor ";

INSTANTIATE_TEST_SUITE_P(
    All, TNFilterFailure,
    testing::Values(
        FailureCase{"Shard", "--shard chr1:1-1000 " + BASE + "bad.vcf.gz", 255,
                    "Algo TNfilter does not support sharded traversal mode"},
        FailureCase{"Passthru", "--passthru " + BASE + "bad.vcf.gz", 255,
                    "Algo TNfilter does not support non-traversal mode"},
        FailureCase{"NoReference", "--algo TNfilter -v calls.vcf.gz --tumor_sample tumor bad.vcf.gz", 1,
                    "Error: TNfilter: Missing reference"},
        FailureCase{"NoTumor", "-r REF --algo TNfilter -v calls.vcf.gz bad.vcf.gz", 1,
                    "TNfilter: Missing tumor sample name"},
        FailureCase{"NoInput", "-r REF --algo TNfilter --tumor_sample tumor bad.vcf.gz", 1,
                    "TNfilter: Missing input VCF"},
        FailureCase{"SecondPositional", BASE + "bad.vcf.gz calls.vcf.gz", 1, "TNfilter: extra argument after output"},
        FailureCase{"NoOutput", BASE, 1, "TNfilter: missing output file"},
        FailureCase{"UnknownOption", BASE + "--no_such bad.vcf.gz", 1, "TNfilter: unknown option"},
        FailureCase{"UnknownEnabled", BASE + "--enable_filter base_qual,nope bad.vcf.gz", 1,
                    "TNfilter: unknown filter nope"},
        FailureCase{"UnknownDisabled", BASE + "--disable_filter , bad.vcf.gz", 1, "TNfilter: unknown filter "},
        FailureCase{"UnknownStrategy", BASE + "--threshold_strategy best bad.vcf.gz", 1,
                    "TNfilter: unknown threshold strategy (f_score, precision, or constant)."},
        FailureCase{"RateOutOfRange", BASE + "--max_fp_rate 1.5 bad.vcf.gz", 1,
                    "Error: TNfilter: max_fp_rate value 1.5 is out of range [0.000000, 1.000000]."},
        FailureCase{"RateNoNumber", BASE + "--max_fp_rate abc bad.vcf.gz", 1,
                    "Error: TNfilter: Invalid max_fp_rate value abc."},
        FailureCase{"NegativeBeta", BASE + "--f_score_beta -1 bad.vcf.gz", 1,
                    "TNfilter: fscore_beta has to be non-negative."},
        FailureCase{"BetaNoNumber", BASE + "--f_score_beta abc bad.vcf.gz", 1,
                    "Error: TNfilter: Invalid f_score_beta value abc."},
        FailureCase{"MissingStats", BASE + "--input_stats none.stats bad.vcf.gz", 1,
                    "TNfilter: cannot open file none.stats, No such file or directory"},
        FailureCase{"StatsWithoutCallable", BASE + "--input_stats header.stats bad.vcf.gz", 1,
                    "TNfilter: Callable statistic is not found in Mutect2 stats file header.stats"},
        FailureCase{"CallableNoNumber", BASE + "--input_stats word.stats bad.vcf.gz", 1,
                    "TNfilter: invalid callable value many in word.stats"},
        FailureCase{"ContigMismatch", "-r REF --algo TNfilter -v other.vcf.gz --tumor_sample tumor bad.vcf.gz", 1,
                    "contigs in input vcf other.vcf.gz are not compatible with the reference"},
        FailureCase{"InconsistentAdAndTlod",
                    "-r REF --algo TNfilter -v broken.vcf.gz --input_stats calls.vcf.gz.stats --tumor_sample tumor "
                    "bad.vcf.gz",
                    255, "Invalid VCF format with inconsistent number of fields at chr1:449"},
        FailureCase{"TableOfAnotherSample", BASE + "--orientation_priors other_sample.tsv bad.vcf.gz", 1,
                    "Sample name in orientation bias prior table file other_sample.tsv does not match tumor sample "
                    "name. "},
        FailureCase{"TableWithoutHashLine", BASE + "--orientation_priors no_hash.tsv bad.vcf.gz", 1,
                    "Empty orientation bias prior table file no_hash.tsv"},
        FailureCase{"EmptyTable", BASE + "--orientation_priors empty.tsv bad.vcf.gz", 1,
                    "Empty orientation bias prior table file empty.tsv"},
        FailureCase{"TableRowOfThirteenFields", BASE + "--orientation_priors short.tsv bad.vcf.gz", 1,
                    "Incomplete line in orientation bias prior table file short.tsv: 11 values, 12 expected"},
        FailureCase{"TableValueNoNumber", BASE + "--orientation_priors word.tsv bad.vcf.gz", 1,
                    "Invalid value high in orientation bias prior table file word.tsv"},
        FailureCase{"MissingTable", BASE + "--orientation_priors none.tsv bad.vcf.gz", 1,
                    "Cannot open orientation bias prior table file none.tsv, No such file or directory"},
        FailureCase{"StrandTableWithoutRefGroup",
                    "-r REF --algo TNfilter -v groups.vcf.gz --input_stats calls.vcf.gz.stats --tumor_sample tumor "
                    "--min_alt_reads_per_strand 1 bad.vcf.gz",
                    255, "Invalid VCF format with inconsistent number of fields at chr1:449"},
        FailureCase{"TlodNoNumber",
                    "-r REF --algo TNfilter -v tlod.vcf.gz --input_stats calls.vcf.gz.stats --tumor_sample tumor "
                    "bad.vcf.gz",
                    255, "TNfilter: invalid TLOD value x1 at chr1:314"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
