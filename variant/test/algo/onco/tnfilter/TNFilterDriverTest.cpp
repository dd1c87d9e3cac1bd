// TNfilter through the driver on calls made by caller_calls.py at the truth
// positions of the kit's small set, with the contamination and segmentation
// tables written from the set's truth: the verdicts, GERMQ, STRQ, the
// statistics file and the thresholds against tnfilter_oracle.py, the planted
// classes, the untouched columns, the header and a second filtering of the
// output, the same outputs at any thread count, window layout or interval,
// the debug lines of the three passes, and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "algo/onco/contamination/model/ContaminationTables.h"
#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

using testkit::runDriver;
using testkit::shellIn;
using testkit::splitText;

// Ends in a blank so that a script path can be appended to it directly.
const char* const PYTHON = "/usr/bin/python3 ";
// The order matters as well as the names: the debug header and the filter list of the help text
// are both compared with this array element by element. It is alphabetical, and a new filter has
// to go in at the place where the driver prints it.
const char* const FILTERS[] = {"base_qual", "clustered_events", "contamination",   "duplicate",        "fragment",
                               "germline",  "haplotype",        "low_allele_frac", "map_qual",         "multiallelic",
                               "n_ratio",   "normal_artifact",  "orientation",     "panel_of_normals", "position",
                               "slippage",  "strand_bias",      "strict_strand",   "weak_evidence"};
// The tables and the options of the filters that need them, for the driver
// and the oracle alike.
const std::string TABLES = "--contamination cont.tsv --tumor_segments seg.tsv --unique_alt_reads 3 --max_n_ratio 0.5";

// The tumor's fraction of a set's contamination.tsv.
double truthContamination(const std::string& set) {
    for (const std::string& line : splitText(testkit::readFile(set + "/contamination.tsv"), '\n')) {
        const std::vector<std::string> f = splitText(line, '\t');
        // Only a row whose first field is exactly "tumor" counts, so a heading line or another
        // sample's row is passed over before its third field is parsed as a number.
        if (f.size() >= 3 && f[0] == "tumor") return std::stod(f[2]);
    }
    // Without a tumor row the fraction is 0, which is a valid contamination value and raises no
    // error here. The contaminated-set test therefore compares the result with 0.05 before relying
    // on it.
    return 0;
}

// cont.tsv from the set's truth, written by the table writer.
void writeContaminationFromTruth(const std::string& set, const std::string& path) {
    FILE* out = fopen(path.c_str(), "w");
    // A failed ASSERT returns from this helper only, which is why it has to be void. The caller
    // goes on, and the test is marked as failed.
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(writeContaminationTable(out, "tumor", truthContamination(set), 0));
    ASSERT_EQ(fclose(out), 0);
}

// seg.tsv from cnv.bed's expected minor-allele fractions, within the
// model's [0.1, 0.5]: one segment per row, its first and last base.
void writeSegmentsFromTruth(const std::string& set, const std::string& path) {
    std::vector<SegmentSites> segments;
    std::vector<double> fractions;
    for (const std::string& line : splitText(testkit::readFile(set + "/cnv.bed"), '\n')) {
        const std::vector<std::string> f = splitText(line, '\t');
        // The eighth column, f[7], is the last one read below, so a shorter row stops the helper
        // with the row as its message instead of indexing past the end.
        ASSERT_GE(f.size(), 8u) << line;
        // BED ends are exclusive while a segment holds its last base, hence the minus 1: a row
        // from 1000 to 2000 becomes first 1000, last 1999. Positions are still zero-based at this
        // point.
        segments.push_back(
            {f[0], static_cast<uint32_t>(std::stoul(f[1])), static_cast<uint32_t>(std::stoul(f[2]) - 1)});
        // A truth value of 0.03 is written as 0.1 and one of 0.7 as 0.5; values between the limits
        // stay as they are. The entries of fractions and segments correspond by index, so both
        // vectors must grow in the same iteration.
        fractions.push_back(std::min(std::max(std::stod(f[7]), 0.1), 0.5));
    }
    FILE* out = fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(writeSegmentationTable(out, "tumor", segments, fractions));
    ASSERT_EQ(fclose(out), 0);
}

// Fixture that prepares one temporary directory per suite and lets its tests share it. The tests
// run the driver inside that directory, so file names in their options are relative to it, and
// each output name has to be chosen so that it does not overwrite an input or a result another
// test still reads. The expected values come from oracle(), which runs on the same calls with the
// same option text.
class TNFilterDriver : public testing::Test {
protected:
    // Runs once per suite. On a missing simulation set, missing bcftools or a failing script it
    // returns with dir_ null, and SetUp() turns that into a failure of each test. The damaged
    // inputs are derived from calls.vcf.gz, so the script that makes the calls has to run first.
    static void SetUpTestSuite() {
        sim_ = testkit::simSet("small");
        if (sim_.empty() || !testkit::haveTool("bcftools")) return;
        dir_ = new testkit::TempDir;
        const testkit::CommandResult made =
            testkit::runCommand(std::string(PYTHON) + CALLER_CALLS + " " + sim_ + " " + dir_->path() + " > /dev/null");
        // Dropping the directory here, not just returning, is what tells SetUp() that the inputs
        // are incomplete.
        if (made.status != 0) {
            delete dir_;
            dir_ = nullptr;
            return;
        }
        // Inputs of the failure table: statistics without a callable line or
        // with a word for it, a contig of another length, a record whose AD
        // does not fit its TLOD, and a TLOD that is no number.
        const std::string d = dir_->path();
        // Both tables come from the program's own writers. The byte comparison with the script's
        // copies thus checks the writers' format too, and it shows that driver and oracle start
        // from the same numbers.
        writeContaminationFromTruth(sim_, d + "/cont.tsv");
        writeSegmentsFromTruth(sim_, d + "/seg.tsv");
        // The fixture's own copies of the same tables.
        EXPECT_EQ(testkit::readFile(d + "/cont.tsv"), testkit::readFile(d + "/truth_cont.tsv"));
        EXPECT_EQ(testkit::readFile(d + "/seg.tsv"), testkit::readFile(d + "/truth_seg.tsv"));
        // The tables' failures.
        testkit::writeFile(d + "/empty.tsv", "");
        // The runs name the tumor sample "tumor", so a table whose metadata says "normal" is
        // refused for its sample name before any row is needed.
        testkit::writeFile(d + "/other_seg.tsv", "#<METADATA>SAMPLE=normal\n");
        // The one row stops after the end column: 3 fields where 4 are expected.
        testkit::writeFile(d + "/short_seg.tsv", "#<METADATA>SAMPLE=tumor\nchr1\t1\t100\n");
        testkit::writeFile(d + "/bad_seg.tsv", "#<METADATA>SAMPLE=tumor\nchr1\t0\t100\t0.5\n");
        // The row itself is well formed. The table is still reported as empty, because the sample
        // metadata line is missing.
        testkit::writeFile(d + "/nometa_seg.tsv", "contig\tstart\tend\tminor_allele_fraction\nchr1\t1\t100\t0.5\n");
        testkit::writeFile(d + "/header.stats", "statistic\tvalue\n");
        testkit::writeFile(d + "/word.stats", "statistic\tvalue\ncallable\tmany\n");
        // Each copy has one change, so a failure can be traced to it. other.vcf.gz gives chr2 the
        // length 7 in the header. broken.vcf.gz puts two TLOD values on the first record with a
        // single ALT. tlod.vcf.gz changes the first TLOD in the whole file. shortad.vcf.gz cuts
        // the last count from the second field of column 11, so "30,5" becomes "30", and puts the
        // other fields back. Every copy is compressed with bgzip and indexed, as tabix needs that
        // format.
        const testkit::CommandResult damaged = testkit::runCommand(
            "cd " + d +
            " && zcat calls.vcf.gz | sed '/^##contig=<ID=chr2,/s/length=[0-9]*/length=7/' | "
            "bgzip > other.vcf.gz && tabix -p vcf other.vcf.gz && "
            "zcat calls.vcf.gz | awk -F'\\t' -v OFS='\\t' '!/^#/ && !done && $5 !~ /,/ && $5 != \".\" "
            "{sub(/TLOD=[^;]*/, \"TLOD=5.0,6.0\", $8); done=1} {print}' | bgzip > broken.vcf.gz && "
            "tabix -p vcf broken.vcf.gz && zcat calls.vcf.gz | sed '0,/TLOD=[^;]*/s//TLOD=x1/' | bgzip > tlod.vcf.gz "
            "&& tabix -p vcf tlod.vcf.gz && "
            "zcat calls.vcf.gz | awk -F'\\t' -v OFS='\\t' '!/^#/ && !done && $5 !~ /,/ && $5 != \".\" "
            "{split($11, t, \":\"); sub(/,[0-9]+$/, \"\", t[2]); $11 = t[1] \":\" t[2]; "
            "for (i = 3; i in t; ++i) $11 = $11 \":\" t[i]; done=1} {print}' | bgzip > shortad.vcf.gz && "
            "tabix -p vcf shortad.vcf.gz");
        // The steps are chained with &&, so one failing tabix call gives a non-zero status for the
        // whole command.
        EXPECT_EQ(damaged.status, 0);
        // The prior table of the Python orientation model (its seeded fit, with
        // F1R2 C>T artefacts planted in ACG), and damaged forms of it; calls
        // whose first strand table lacks a group.
        const testkit::CommandResult table = testkit::runCommand(std::string(PYTHON) + ORIENTATION_MODEL + " " + d +
                                                                 "/table.tsv --sample tumor > /dev/null");
        EXPECT_EQ(table.status, 0);
        // Row 3 of the prior table is cut to 13 fields in short.tsv, which leaves 11 values after
        // the two leading columns where 12 are expected. In word.tsv one value of that row becomes
        // "high". groups.vcf.gz loses the first group of one strand table: "a,b|c,d" turns into
        // "c,d", so an allele's group is missing although the remaining text still parses as
        // counts.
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
    // The statics are shared with the derived failure suite, whose set-up runs again on them. dir_
    // must be null by then, or an early return from SetUpTestSuite() would leave a pointer to a
    // deleted directory that SetUp() takes for a valid one.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
        // The stored text was computed from files in the directory just deleted, so it goes with
        // them.
        oracleText_.clear();
    }
    void SetUp() override {
        // A missing prerequisite is a failure and not a skip, so an incomplete environment cannot
        // look like a passing suite. A fatal failure in SetUp() also keeps the test body from
        // running, which is why dir() can dereference dir_ unchecked.
        if (!dir_) FAIL() << "no simulation set, bcftools or pysam";
    }

    static std::string dir() { return dir_->path(); }
    // Builds the common command line. The position of the two option strings matters: what belongs
    // to the driver, such as -t or --interval, stands before --algo, and what belongs to TNfilter
    // stands after it. The output is the single positional argument and comes last.
    static std::string run(const std::string& driverOptions, const std::string& algoOptions,
                           const std::string& output) {
        return driverOptions + " -r " + sim_ + "/ref.fa --algo TNfilter -v calls.vcf.gz --tumor_sample tumor " +
               "--normal_sample normal " + algoOptions + " " + output;
    }
    // The oracle's lines of `kind` ("verdict", "debug", "stats"), each
    // without its kind word. The oracle prints every kind in one run: its
    // text is kept per option set, so the kinds of one set share that run.
    static std::vector<std::string> oracle(const std::string& kind, const std::string& options = "") {
        // The key is the literal option string, so the same options in another order start a
        // second oracle run. The result is the same but the run is repeated; tests therefore build
        // their strings from TABLES in one fixed way.
        auto text = oracleText_.find(options);
        if (text == oracleText_.end())
            text = oracleText_
                       .emplace(options, shellIn(dir(), std::string(PYTHON) + TNFILTER_ORACLE + " calls.vcf.gz " +
                                                            sim_ + "/ref.fa.fai " + callable() + " " + options))
                       .first;
        std::vector<std::string> lines;
        for (const std::string& line : splitText(text->second, '\n')) {
            // The comparison includes the blank after the kind, so one kind cannot match a longer
            // word that begins with it. A line "debug chr1,449,0.2" asked for as "debug" yields
            // "chr1,449,0.2".
            if (line.compare(0, kind.size() + 1, kind + " ") == 0) lines.push_back(line.substr(kind.size() + 1));
        }
        return lines;
    }
    // The callable count is taken from the second line of the caller's statistics, after the tab:
    // "callable", tab, "1000" gives "1000". It is handed to the oracle as text, and at(1) throws
    // if the file has no second line.
    static std::string callable() {
        const std::vector<std::string> lines = splitText(testkit::readFile(dir() + "/calls.vcf.gz.stats"), '\n');
        return lines.at(1).substr(lines.at(1).find('\t') + 1);
    }
    // "contig POS AS_FilterStatus FILTER GERMQ STRQ" per record of `vcf`.
    static std::vector<std::string> verdicts(const std::string& vcf) {
        // The six fields are separated by single blanks and read by index in the tests: 2 is
        // AS_FilterStatus, 3 FILTER, 4 GERMQ and 5 STRQ. bcftools prints "." for an absent tag, so
        // the number of fields stays the same in each record.
        return splitText(
            shellIn(dir(),
                    "bcftools query -f '%CHROM %POS %INFO/AS_FilterStatus %FILTER %INFO/GERMQ %INFO/STRQ\\n' " + vcf),
            '\n');
    }
    // Expects the verdicts of `got` to be the oracle's, but for the records
    // with a probability at the threshold (to 1e-9), whose verdict rests on
    // the last bit of a value.
    static void expectOracleVerdicts(const std::vector<std::string>& got, const std::string& options) {
        const std::vector<std::string> expected = oracle("verdict", options);
        std::set<std::string> edges;
        // The blank at the end makes the key a complete position: without it "chr1 44" would also
        // be a prefix of "chr1 449".
        for (const std::string& edge : oracle("edge", options)) edges.insert(edge + " ");
        ASSERT_EQ(got.size(), expected.size());
        // Bounds the number of excused records, so that the exception for edge cases cannot hide a
        // real difference. With 400 records at most 9 may be edges: 400 / 50 + 1.
        EXPECT_LE(edges.size(), got.size() / 50 + 1);
        for (size_t i = 0; i < got.size(); ++i) {
            // Cuts after the second blank and keeps it, in the same form as the keys in edges:
            // "chr1 449 SITE PASS . ." gives "chr1 449 ".
            const std::string site = expected[i].substr(0, expected[i].find(' ', expected[i].find(' ') + 1) + 1);
            // Only the verdict of an edge record is excused. Its contig and position must still
            // agree; if they do not, the comparison below runs and fails.
            if (edges.count(site) && got[i].compare(0, site.size(), site) == 0) continue;
            EXPECT_EQ(got[i], expected[i]);
        }
    }
    static std::vector<std::string> lines(const std::string& path) {
        return splitText(testkit::readFile(dir() + "/" + path), '\n');
    }
    // The VCF's text without its command-line line.
    static std::string body(const std::string& vcf) {
        // Two things differ between otherwise equal runs: the lines bcftools adds about itself,
        // which --no-version suppresses, and the driver's command-line line with its date and
        // options, which grep removes. What is left can be compared as a whole.
        return shellIn(dir(), "bcftools view --no-version " + vcf + " | grep -v '^##BrevantoCommandLine'");
    }

    static std::string sim_;
    static testkit::TempDir* dir_;
    // Option string to the oracle's full output, filled by oracle() on first use.
    static std::map<std::string, std::string> oracleText_;
};

std::string TNFilterDriver::sim_;
testkit::TempDir* TNFilterDriver::dir_ = nullptr;
std::map<std::string, std::string> TNFilterDriver::oracleText_;

TEST_F(TNFilterDriver, VerdictsStatisticsAndHeaderMatchTheOracle) {
    const testkit::DriverRun r = runDriver(dir(), run("-t 8", TABLES, "out.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    // The index has to appear beside the output without a separate tabix call.
    EXPECT_TRUE(testkit::pathExists(dir() + "/out.vcf.gz.tbi"));
    // bcftools reads it (the checks below); vcf-validator would refuse the
    // caller's own AS_SB_TABLE form ("a,b|c,d" with Number 1) in the input.

    // Every column but FILTER and AS_FilterStatus as it was, record by record.
    EXPECT_EQ(shellIn(dir(),
                      "bcftools annotate -x FILTER,INFO/AS_FilterStatus,INFO/GERMQ,INFO/STRQ out.vcf.gz | "
                      "bcftools view -H"),
              shellIn(dir(), "bcftools annotate -x FILTER calls.vcf.gz | bcftools view -H"));

    const std::vector<std::string> got = verdicts("out.vcf.gz");
    expectOracleVerdicts(got, TABLES);

    // The classes the fixture plants: at least 95 % of each class's records
    // carry the ids of its filters (in FILTER, or in AS_FilterStatus where
    // the other allele passes), 95 % of the somatic calls pass, no call 150
    // bases from a rejected one of its phase set fails `haplotype`, and the
    // allele forms get their verdicts.
    std::map<std::string, std::set<std::string>> seen;   // class -> "status filter"
    // Counting per class keeps a small class that goes wrong from being hidden by the many records
    // of the others.
    std::map<std::string, std::pair<int, int>> carried;  // class -> records, records with their ids
    // Tab-separated, one line per record in the order of the VCF: contig, position, class, and the
    // comma-separated filter ids the record should trip, or "-" for none.
    const std::vector<std::string> labels = lines("labels.tsv");
    const std::vector<std::string> keys =
        splitText(shellIn(dir(), "bcftools query -f '%INFO/TLOD %INFO/POPAF %INFO/RPA\\n' calls.vcf.gz"), '\n');
    ASSERT_EQ(labels.size(), got.size());
    ASSERT_EQ(keys.size(), got.size());
    for (size_t i = 0; i < labels.size(); ++i) {
        const std::vector<std::string> label = splitText(labels[i], '\t');
        const std::vector<std::string> verdict = splitText(got[i], ' ');
        // labels, got and keys are joined by index alone. Equal sizes do not prove equal order, so
        // the position is checked on each record before its label is used.
        ASSERT_EQ(label[0] + " " + label[1], verdict[0] + " " + verdict[1]);
        seen[label[2]].insert(verdict[2] + " " + verdict[3]);
        std::pair<int, int>& count = carried[label[2]];
        ++count.first;
        bool all = true;
        if (label[3] == "-") {
            // With "-" the label expects no filter. Only the somatic class must then pass; for
            // other classes the record counts as fulfilled whatever its verdict, since their exact
            // verdicts are checked further down.
            all = verdict[3] == "PASS" || label[2] != "somatic";
        } else {
            for (const std::string& trip : splitText(label[3], ',')) {
                const std::vector<std::string> ids = splitText(verdict[3], ';');
                const bool inFilter = std::find(ids.begin(), ids.end(), trip) != ids.end();
                // FILTER is compared id by id. If the site says FAIL, its alleles failed for
                // different reasons and FILTER names none of them, so the id is looked for in the
                // per-allele status text instead. All the ids of the label have to be found, not
                // just one.
                all = all && (inFilter || (verdict[3] == "FAIL" && verdict[2].find(trip) != std::string::npos));
            }
        }
        count.second += all ? 1 : 0;
        if (label[2] == "phase_far") {
            EXPECT_EQ(verdict[3].find("haplotype"), std::string::npos) << got[i];
        }
        // GERMQ on exactly the records with TLOD and POPAF, STRQ on those
        // with RPA, both in [1, 93].
        const std::vector<std::string> k = splitText(keys[i], ' ');
        // Each pair holds a value as printed and whether it ought to be there. The check goes both
        // ways: a value without its source tags fails just as a missing one does.
        for (const auto& [value, present] :
             {std::pair{verdict[4], k[0] != "." && k[1] != "."}, std::pair{verdict[5], k[2] != "."}}) {
            EXPECT_EQ(value != ".", present) << got[i];
            if (value != ".") {
                EXPECT_GE(std::stoi(value), 1) << got[i];
                EXPECT_LE(std::stoi(value), 93) << got[i];
            }
        }
    }
    for (const auto& [name, count] : carried) {
        // The product is not rounded: of 30 records 28.5 are required, so 29 must carry their ids.
        EXPECT_GE(count.second, 0.95 * count.first) << name << ": " << count.second << " of " << count.first;
    }
    for (const char* name : {"contaminant", "germline", "phase_neighbour", "phase_far", "artefact_pon",
                             "artefact_slippage", "artefact_n_ratio", "artefact_duplicate", "somatic"}) {
        // A share of 95 % says little about a handful of records. Indexing the map also covers a
        // class the fixture no longer contains: it is inserted with a count of 0 and fails here.
        EXPECT_GE(carried[name].first, 10) << name;
    }
    // The forms' second ALT has one read: the evidence filters judge it too.
    for (const std::string& verdict : seen["two_alts_diff"]) {
        // The bar right after base_qual shows that the first allele fails that filter alone. The
        // second allele must fail map_qual, and as the two reasons differ the site gets FAIL.
        EXPECT_EQ(verdict.compare(0, 10, "base_qual|"), 0) << verdict;
        EXPECT_NE(verdict.find("map_qual"), std::string::npos) << verdict;
        EXPECT_EQ(verdict.substr(verdict.size() - 5), " FAIL") << verdict;
    }
    for (const std::string& verdict : seen["two_alts_same"]) {
        // The comma after the second base_qual shows that the second allele fails further filters
        // too. FILTER still names base_qual alone, the one reason both alleles share.
        EXPECT_EQ(verdict.compare(0, 20, "base_qual|base_qual,"), 0) << verdict;
        EXPECT_EQ(verdict.substr(verdict.size() - 10), " base_qual") << verdict;
    }
    // These are exact sets: each record of the form must have this one verdict. The status has one
    // entry per ALT, separated by a bar, and SITE stands for an allele that no allele-level filter
    // rejected; a site-level filter such as multiallelic then shows in FILTER only. A record whose
    // ALT is "." has no allele to judge, so its status is missing and the site is FAIL.
    EXPECT_EQ(seen["two_alts_multi"], std::set<std::string>{"SITE|SITE multiallelic"});
    EXPECT_EQ(seen["symbolic_only"], std::set<std::string>{"SITE PASS"});
    EXPECT_EQ(seen["alt_dot"], std::set<std::string>{". FAIL"});
    EXPECT_EQ(seen["non_ref"], std::set<std::string>{"SITE|SITE PASS"});

    const std::vector<std::string> stats = lines("out.vcf.gz.stats");
    EXPECT_EQ(stats, oracle("stats", TABLES));
    // Equality with the oracle would also hold for two outputs that are short in the same way. The
    // minimum length and the count of prior lines are independent of the oracle.
    ASSERT_GT(stats.size(), 25u);
    EXPECT_EQ(std::count_if(stats.begin(), stats.end(),
                            [](const std::string& l) { return l.find("#<METADATA>Ln prior of ") == 0; }),
              21);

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
    for (const char* id : FILTERS) {
        // The comma that follows the id makes the match cover the whole id and not the beginning
        // of a longer one.
        EXPECT_NE(header.find(std::string("##FILTER=<ID=") + id + ","), std::string::npos) << id;
    }
    EXPECT_NE(header.find("##INFO=<ID=GERMQ,Number=1,Type=Integer,"), std::string::npos);
    EXPECT_NE(header.find("##INFO=<ID=STRQ,Number=1,Type=Integer,"), std::string::npos);
    EXPECT_NE(header.find("##BrevantoCommandLine.TNfilter=<ID=TNfilter,Version=\"brevanto-genomics-202010.04\","
                          "Date=\""),
              std::string::npos);

    // Filtering the output again: the same records, one command-line line,
    // one AS_FilterStatus, GERMQ and STRQ value per record.
    const testkit::DriverRun again =
        runDriver(dir(), "-t 4 -r " + sim_ + "/ref.fa --algo TNfilter -v out.vcf.gz --tumor_sample tumor " +
                             "--normal_sample normal --input_stats calls.vcf.gz.stats " + TABLES + " again.vcf.gz");
    // The second run reads the first run's output but takes its callable count from the caller's
    // statistics through --input_stats. The file beside out.vcf.gz is the filter's own report, so
    // leaving the option out would change what is being compared.
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(shellIn(dir(), "bcftools view -H again.vcf.gz"), shellIn(dir(), "bcftools view -H out.vcf.gz"));
    // The input already has a TNfilter command-line line, so a count of 1 shows that the second
    // run replaced it instead of adding another. The next check does the same for the PASS
    // description.
    EXPECT_EQ(shellIn(dir(), "bcftools view -h again.vcf.gz | grep -c '^##BrevantoCommandLine.TNfilter'"), "1\n");
    EXPECT_EQ(shellIn(dir(), "zcat again.vcf.gz | grep -c '^##FILTER=<ID=PASS,Description=\"Site'"), "1\n");
}

TEST_F(TNFilterDriver, SameOutputsAtAnyThreadCountAndWindowLayout) {
    // Thread count and window size change which records are handled together and in what order
    // they finish. Small windows put many boundaries into the data, wide ones few, so a result
    // that depended on a boundary would differ between these runs.
    const std::vector<std::pair<std::string, std::string>> runs = {{"-t 1", "t1"},
                                                                   {"-t 8", "t8"},
                                                                   {"-t 8 --traverse_param 20000/500", "small"},
                                                                   {"-t 3 --traverse_param 100000/1000", "wide"}};
    for (const auto& [options, name] : runs) {
        const testkit::DriverRun r =
            runDriver(dir(), run(options, TABLES + " --orientation_priors table.tsv", name + ".vcf.gz"));
        ASSERT_EQ(r.status, 0) << options << "\n" << r.err;
    }
    // The single-thread run is the reference for the others. The command-line line is left out by
    // body(), while the statistics are compared byte for byte.
    const std::string first = body("t1.vcf.gz");
    const std::string stats = testkit::readFile(dir() + "/t1.vcf.gz.stats");
    for (const auto& [options, name] : runs) {
        EXPECT_EQ(body(name + ".vcf.gz"), first) << options;
        EXPECT_EQ(testkit::readFile(dir() + "/" + name + ".vcf.gz.stats"), stats) << options;
    }
}

TEST_F(TNFilterDriver, IntervalAndDisabledFiltersMatchTheOracle) {
    const testkit::DriverRun r = runDriver(dir(), run("-t 4 --interval chr2:20001-80000", TABLES, "part.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> got = verdicts("part.vcf.gz");
    // The oracle is given the same interval, so verdicts and statistics are compared with a run
    // over these records only and not with an extract of the full run.
    expectOracleVerdicts(got, TABLES + " --interval chr2:20001-80000");
    ASSERT_FALSE(got.empty());
    // Depends on the check for an empty list above it, since a loop over no records would pass.
    for (const std::string& line : got) EXPECT_EQ(line.compare(0, 5, "chr2 "), 0) << line;
    EXPECT_EQ(lines("part.vcf.gz.stats"), oracle("stats", TABLES + " --interval chr2:20001-80000"));

    // Without the allele-level filters that judge every allele, a status set
    // can stay empty: such alleles pass.
    const std::string disabled = "--disable_filter base_qual,map_qual,low_allele_frac,position";
    const testkit::DriverRun d = runDriver(dir(), run("-t 2", disabled, "few.vcf.gz"));
    ASSERT_EQ(d.status, 0) << d.err;
    // This run uses none of the tables, so the oracle gets the list of disabled filters and
    // nothing more.
    expectOracleVerdicts(verdicts("few.vcf.gz"), disabled);
    EXPECT_EQ(lines("few.vcf.gz.stats"), oracle("stats", disabled));
    // A disabled filter must not leave its header line behind. grep -c prints 0 but exits with 1
    // when nothing matches, and "|| true" brings the status back to 0.
    EXPECT_EQ(shellIn(dir(), "zcat few.vcf.gz | grep -c '^##FILTER=<ID=base_qual' || true"), "0\n");
}

// Debug lines agree when their contig and position are the same and every
// value is within 1e-9 (the oracle's last printed digit may differ).
bool sameDebugLine(const std::string& got, const std::string& expected) {
    const std::vector<std::string> a = splitText(got, ',');
    const std::vector<std::string> b = splitText(expected, ',');
    // Contig and position are compared as text, and lines of different length never agree. The
    // size check also guards the fixed indices 0 and 1.
    if (a.size() != b.size() || a.size() < 2 || a[0] != b[0] || a[1] != b[1]) return false;
    for (size_t i = 2; i < a.size(); ++i) {
        if (std::abs(std::stod(a[i]) - std::stod(b[i])) > 1e-9) return false;
    }
    return true;
}

TEST_F(TNFilterDriver, DebugLinesOfTheThreePassesMatchTheOracle) {
    std::string header = "Contig,Position";
    // The columns follow FILTERS, so the header pins the order of the values that sameDebugLine()
    // compares by position.
    for (const char* id : FILTERS) header += std::string(",") + id;
    header += ",NonSomatic,Artifact";
    const std::vector<std::string> expected = oracle("debug", TABLES);  // the three passes in order
    ASSERT_FALSE(expected.empty());
    for (int threads : {1, 4, 8}) {
        SCOPED_TRACE(threads);
        const std::string out = "debug" + std::to_string(threads);
        // Goes through runCommand because the debug lines are taken from standard output; standard
        // error is dropped so that messages cannot mix with them.
        const testkit::CommandResult r = testkit::runCommand(
            "cd " + dir() + " && TMPDIR=" + dir() + " " + testkit::binaryPath("driver") + " " +
            run("-t " + std::to_string(threads), TABLES + " --debug_prob 1", out + ".vcf.gz") + " 2>/dev/null");
        ASSERT_EQ(r.status, 0);
        std::vector<std::string> records;
        int headers = 0;
        for (const std::string& line : splitText(r.output, '\n')) {
            // Each engine prints the header for itself, so it can turn up anywhere among the
            // records. Header lines are counted and set aside, and what remains are the records of
            // the three passes.
            if (line == header) {
                ++headers;
            } else {
                records.push_back(line);
            }
        }
        // Three passes of one engine per pool thread, then the output engines.
        EXPECT_GT(headers, 3 * threads);
        EXPECT_LE(headers, 4 * threads);
        std::vector<std::string> want = expected;
        // Several threads print in no fixed order, so both lists are sorted before they are
        // compared. The single-thread run keeps its order and so checks that the passes follow one
        // another as in the oracle.
        if (threads > 1) {
            std::sort(records.begin(), records.end());
            std::sort(want.begin(), want.end());
        }
        ASSERT_EQ(records.size(), want.size());
        int differ = 0;
        for (size_t i = 0; i < records.size(); ++i) {
            // The counter rises for each differing line, but only the first five are printed. The
            // check after the loop then reports the total.
            if (!sameDebugLine(records[i], want[i]) && differ++ < 5) {
                ADD_FAILURE() << records[i] << "\n  expected " << want[i];
            }
        }
        EXPECT_EQ(differ, 0);
    }
}

TEST_F(TNFilterDriver, ThresholdsOfEveryStrategyMatchTheOracle) {
    std::map<std::string, std::string> rules;  // rule -> "%.3f"
    for (const std::string& line : oracle("threshold", TABLES)) {
        // The rule name contains no blank, so the first one separates it from the threshold:
        // "precision:0.05 0.412" becomes the key "precision:0.05" with the text "0.412".
        const size_t blank = line.find(' ');
        rules[line.substr(0, blank)] = line.substr(blank + 1);
    }
    // Driver options paired with the oracle's name for the same rule. The last two leave something
    // to the driver's defaults: --f_score_beta names no strategy and constant names no value, so
    // f_score:2 and constant:0.1 pin those defaults as well.
    const std::vector<std::pair<std::string, std::string>> runs = {
        {"--threshold_strategy precision --max_fp_rate 0.05", "precision:0.05"},
        {"--threshold_strategy precision --max_fp_rate 0.1", "precision:0.1"},
        {"--f_score_beta 2", "f_score:2"},
        {"--threshold_strategy constant", "constant:0.1"}};
    for (const auto& [options, rule] : runs) {
        SCOPED_TRACE(options);
        // Must come before rules[rule] is read, because operator[] would insert an empty threshold
        // for an unknown rule and the failure would look like a wrong number.
        ASSERT_EQ(rules.count(rule), 1u);
        // Each run overwrites the same output, so its statistics have to be read before the loop
        // goes round again.
        const testkit::DriverRun r = runDriver(dir(), run("-t 4", TABLES + " " + options, "strategy.vcf.gz"));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> stats = lines("strategy.vcf.gz.stats");
        // The thresholds are compared as text with three decimals, so a changed number format
        // fails here just like a changed value.
        EXPECT_TRUE(std::find(stats.begin(), stats.end(), "#<METADATA>threshold=" + rules[rule]) != stats.end());
    }
}

// The annotation values and thresholds of the seven filters, for a miss.
const char* const MISS_FORMAT =
    "MBQ=%INFO/MBQ (min 20) MMQ=%INFO/MMQ (min 30) MPOS=%INFO/MPOS (min 1) MFRL=%INFO/MFRL (max diff 10000) "
    "ECNT=%INFO/ECNT (max 2) TLOD=%INFO/TLOD";

TEST_F(TNFilterDriver, PlantedSomaticSnvsPassOnPileupCandidates) {
    const testkit::CommandResult made =
        testkit::runCommand(std::string(PYTHON) + PILEUP_CANDIDATES + " " + sim_ + " " + dir() + "/cands");
    // The script uses exit status 77 for a missing pysam. It gets a message of its own, to keep an
    // incomplete environment apart from a script that broke.
    if (made.status == 77) FAIL() << "no pysam";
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
        // Splits at the last blank, as the key itself contains one: "chr1 5000 0.25" gives the key
        // "chr1 5000" and the fraction 0.25.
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
        // Only calls that the filter can be expected to keep are counted: a planted fraction of at
        // least 0.1 and a tumor depth of at least 20. The loop goes over the candidates, so a
        // planted SNV that never became one is not held against the filter.
        if (found == truth.end() || found->second < 0.1 || std::stoi(f[3]) < 20) continue;
        ++planted;
        // The whole line is kept, because it also holds the annotation values and limits of
        // MISS_FORMAT that show which filter was at work.
        if (f[2] != "PASS") misses.push_back(line);
    }
    const std::vector<std::string> stats = lines("cands/out.vcf.gz.stats");
    std::string listed;
    for (const std::string& miss : misses) listed += "  " + miss + "\n";
    // Keeps the share below meaningful; with no planted call among the candidates 0 >= 0 would
    // pass.
    ASSERT_GT(planted, 50);
    // With 100 planted calls up to 5 may be missed. The list is part of the failure message.
    EXPECT_GE(planted - static_cast<int>(misses.size()), 0.95 * planted)
        << misses.size() << " of " << planted << " missed:\n"
        << listed;
    // Misses within the allowance are printed too, with the threshold the run arrived at, so that
    // a slow drift towards the limit can be seen while the test still passes.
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
        // Same key as the first two fields of the bcftools queries, so a record's class can be
        // looked up from its printed line.
        out[f[0] + " " + f[1]] = f[2];
    }
    return out;
}

TEST_F(TNFilterDriver, OrientationAndStrandFiltersMatchTheOracle) {
    const std::string options = "--orientation_priors table.tsv";
    // One thread keeps the debug lines in the oracle's order, so they can be compared by index
    // without sorting. The header lines are dropped first, one being printed per engine.
    const testkit::CommandResult r =
        testkit::runCommand("cd " + dir() + " && TMPDIR=" + dir() + " " + testkit::binaryPath("driver") + " " +
                            run("-t 1", options + " --debug_prob 1", "orient.vcf.gz") + " 2>/dev/null");
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> debug;
    for (const std::string& line : splitText(r.output, '\n')) {
        if (line.rfind("Contig,", 0) != 0) debug.push_back(line);
    }
    const std::vector<std::string> expectedDebug = oracle("debug", options);
    ASSERT_EQ(debug.size(), expectedDebug.size());
    for (size_t i = 0; i < debug.size(); ++i)
        EXPECT_TRUE(sameDebugLine(debug[i], expectedDebug[i])) << debug[i] << "\n  expected " << expectedDebug[i];
    expectOracleVerdicts(verdicts("orient.vcf.gz"), options);
    EXPECT_EQ(lines("orient.vcf.gz.stats"), oracle("stats", options));
    const std::vector<std::string> roq =
        splitText(shellIn(dir(), "bcftools query -f '%CHROM %POS %INFO/ROQ\\n' orient.vcf.gz"), '\n');
    // ROQ is compared as printed for each record, including the "." of records that have none.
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
        // at() throws on a position that labels.tsv does not have, so an unknown record cannot
        // slip into a class unnoticed.
        const std::string& what = kind.at(f[0] + " " + f[1]);
        // -1 stands for a missing ROQ. It can equal neither the 93 expected of indels nor reach
        // the 30 asked of balanced calls.
        const int q = f[4] == "." ? -1 : std::stoi(f[4]);
        if (what == "artefact_orientation") {
            ++artefacts;
            // Filter and score must agree: the artefact counts as caught only if FILTER names
            // orientation and ROQ is 20 or less.
            if (f[6].find("orientation") != std::string::npos && q <= 20) ++caught;
        } else if (what == "artefact_strand") {
            ++oneStrand;
            if (f[5].find("strand_bias") != std::string::npos) ++strandCaught;
        } else if (what == "somatic") {
            // REF and ALT of different length mark an indel. It leaves the loop here, so it is not
            // counted among the balanced calls.
            if (f[2].size() != f[3].size()) {
                ++indels;
                EXPECT_EQ(q, 93) << line;
                continue;
            }
            const std::vector<std::string> f1r2 = splitText(f[7], ','), f2r1 = splitText(f[8], ',');
            // Each list is "ref,alt", and two entries mean a single ALT. "20,4" with "18,4" is
            // balanced; "20,4" with "18,5" is not, and "20,2" with "18,2" has too few reads. The
            // alt counts are compared as text, the minimum as a number.
            if (f1r2.size() != 2 || f1r2[1] != f2r1[1] || std::stoi(f1r2[1]) < 3) continue;
            ++balanced;
            if (f[6] == "PASS" && q >= 30) ++clean;
        }
    }
    ASSERT_GT(artefacts, 10);
    EXPECT_GE(caught, 0.95 * artefacts) << caught << " of " << artefacts;
    ASSERT_GT(balanced, 10);
    // clean can never exceed balanced, so this asks for all of the balanced calls, without the 5 %
    // allowance the artefact classes have.
    EXPECT_GE(clean, balanced) << clean << " of " << balanced;
    ASSERT_GT(oneStrand, 10);
    EXPECT_GE(strandCaught, 0.95 * oneStrand) << strandCaught << " of " << oneStrand;
    std::cout << caught << " of " << artefacts << " orientation artefacts caught, " << clean << " of " << balanced
              << " balanced calls clean, " << indels << " indels, " << strandCaught << " of " << oneStrand
              << " one-strand calls caught\n";

    const testkit::DriverRun three = runDriver(dir(), run("-t 4", "--min_alt_reads_per_strand 3", "three.vcf.gz"));
    ASSERT_EQ(three.status, 0) << three.err;
    expectOracleVerdicts(verdicts("three.vcf.gz"), "--min_alt_reads_per_strand 3");
    // The per-strand minimum: 3 fails an allele with 2 reverse alt reads
    // (every tenth single-ALT record given 5 forward and 2 reverse ones).
    shellIn(dir(),
            "zcat calls.vcf.gz | awk -F'\\t' -v OFS='\\t' '!/^#/ && $5 ~ /^[ACGT]$/ && n++ % 10 == 0 "
            "{sub(/\\|[0-9]+,[0-9]+;/, \"|5,2;\", $8)} {print}' | bgzip > tworev.vcf.gz && tabix -p vcf tworev.vcf.gz");
    // The edited copy has no statistics file of its own, so the run is pointed to the original
    // one. The edit touches only the strand table and leaves the record count and the callable
    // count as they were.
    const testkit::DriverRun strict = runDriver(
        dir(), "-t 4 -r " + sim_ + "/ref.fa --algo TNfilter -v tworev.vcf.gz --input_stats calls.vcf.gz.stats " +
                   "--tumor_sample tumor --normal_sample normal --min_alt_reads_per_strand 3 strict.vcf.gz");
    ASSERT_EQ(strict.status, 0) << strict.err;
    int twoReverse = 0;
    for (const std::string& line :
         splitText(shellIn(dir(), "bcftools query -f '%ALT %INFO/AS_SB_TABLE %INFO/AS_FilterStatus\\n' strict.vcf.gz"),
                   '\n')) {
        const std::vector<std::string> f = splitText(line, ' ');
        if (f[0].find(',') != std::string::npos || f[0] == ".") continue;
        // Finds the edited records by the end of their strand table, for example "30,28|5,2". The
        // 5 forward reads meet the minimum of 3 and the 2 reverse reads do not, so strict_strand
        // has to appear.
        const bool short_ = f[1].size() >= 4 && f[1].compare(f[1].size() - 4, 4, "|5,2") == 0;
        if (!short_) continue;
        ++twoReverse;
        EXPECT_NE(f[2].find("strict_strand"), std::string::npos) << line;
    }
    // Shows that the edit took effect: if the pattern had matched no record, the loop would have
    // had nothing to check.
    EXPECT_GT(twoReverse, 10);
}

TEST_F(TNFilterDriver, HelpListsTheFiltersAndDisabledOnesLeaveTheDebugHeader) {
    const testkit::CommandResult help =
        testkit::runCommand(testkit::binaryPath("driver") + " --help algo TNfilter 2>&1");
    std::vector<std::string> listed;
    bool filters = false;
    for (const std::string& line : splitText(help.output, '\n')) {
        // Stays true from the heading onwards, so lines of the same shape before it are not taken
        // for filters.
        filters = filters || line == "Available filters:";
        // A filter line has exactly two blanks, then the name, then its text further right. Option
        // lines are indented more deeply, and a dash in third place is excluded as well. The name
        // runs to the next blank, so "  base_qual      ..." gives "base_qual".
        if (filters && line.size() > 24 && line.compare(0, 2, "  ") == 0 && line[2] != ' ' && line[2] != '-')
            listed.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    EXPECT_EQ(listed, std::vector<std::string>(std::begin(FILTERS), std::end(FILTERS))) << help.output;
    EXPECT_NE(help.output.find("      --orientation_priors\n                        Orientation bias prior table "
                               "from OrientationBias"),
              std::string::npos);
    // Only the first output line is wanted, and that is the header. The pipe's status is that of
    // head, so the test judges the text and not the driver's exit status.
    const testkit::CommandResult r =
        testkit::runCommand("cd " + dir() + " && TMPDIR=" + dir() + " " + testkit::binaryPath("driver") + " " +
                            run("-t 1", "--debug_prob 1 --disable_filter strand_bias,orientation", "fewer.vcf.gz") +
                            " 2>/dev/null | head -1");
    // 17 of the 19 filter columns.
    std::string header = "Contig,Position";
    for (const std::string id : FILTERS) {
        // The remaining columns must close up in their usual order, with no empty column where a
        // disabled filter stood.
        if (id != "strand_bias" && id != "orientation") header += "," + id;
    }
    EXPECT_EQ(r.output, header + ",NonSomatic,Artifact\n");
}

// Pileup candidates of a set whose tumor holds 5 % of a contaminant's
// reads, with the contamination table from its truth: the germline hets of
// the normal fail germline or normal_artifact, the contaminant's private
// alleles fail contamination, the planted somatic SNVs pass, and PASS is
// more precise than the candidates. Misses are listed site by site.
TEST(TNFilterContaminatedSet, ModelFiltersSeparateGermlineContaminantAndSomatic) {
    const std::string sim = testkit::simSet("tnfilter");
    if (sim.empty() || !testkit::haveTool("bcftools")) FAIL() << "no simulation set or bcftools";
    const testkit::TempDir dir;
    const testkit::CommandResult made =
        testkit::runCommand(std::string(PYTHON) + PILEUP_CANDIDATES + " " + sim + " " + dir.path());
    if (made.status == 77) FAIL() << "no pysam";
    ASSERT_EQ(made.status, 0);
    // Also catches a truth table without a tumor row, for which truthContamination() would return
    // 0 and the run would model no contamination at all.
    EXPECT_EQ(truthContamination(sim), 0.05);
    writeContaminationFromTruth(sim, dir.file("cont.tsv"));
    const testkit::DriverRun r =
        runDriver(dir.path(), "-t 8 -r " + sim +
                                  "/ref.fa --algo TNfilter -v cands.vcf.gz --tumor_sample tumor --normal_sample "
                                  "normal --contamination cont.tsv out.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    // Each query prints exactly contig, position and ALT, so a whole line serves as the key. The
    // same three fields are joined from the filtered output below, and any change of format has to
    // be made on both sides.
    auto sites = [&](const std::string& command) {
        std::set<std::string> keys;  // "contig POS ALT"
        for (const std::string& line : splitText(shellIn(dir.path(), command), '\n')) keys.insert(line);
        return keys;
    };
    const std::set<std::string> hets =
        sites("bcftools query -i 'GT=\"het\"' -f '%CHROM %POS %ALT\\n' " + sim + "/germline.vcf.gz");
    // Sites where the first sample is homozygous reference and the second is not: alleles that
    // only the second individual can have brought into the mixture.
    const std::set<std::string> contaminant = sites(
        "bcftools query -i 'GT[0]=\"RR\" && GT[1]!=\"RR\"' -f "
        "'%CHROM %POS %ALT\\n' " +
        sim + "/individuals.vcf.gz");
    const std::set<std::string> somatic = sites("bcftools query -f '%CHROM %POS %ALT\\n' " + sim + "/somatic.vcf.gz");
    // The SNVs alone, with their fractions, for the share that passes. The set named somatic holds
    // all planted variants and is used for the precision.
    std::map<std::string, double> snvs;  // planted SNV -> VAF
    for (const std::string& line : splitText(shellIn(dir.path(),
                                                     "bcftools query -i 'INFO/CLASS=\"SNV\"' -f "
                                                     "'%CHROM %POS %ALT %INFO/TAF\\n' " +
                                                         sim + "/somatic.vcf.gz"),
                                             '\n')) {
        const size_t blank = line.rfind(' ');
        snvs[line.substr(0, blank)] = std::stod(line.substr(blank + 1));
    }
    struct Tally {
        int sites = 0;
        std::vector<std::string> misses;
    };
    Tally germline, contaminated, planted;
    int candidates = 0, passing = 0, somaticCandidates = 0, somaticPassing = 0;
    for (const std::string& line :
         splitText(shellIn(dir.path(),
                           "bcftools query -s tumor -f '%CHROM %POS %ALT %FILTER [%DP] %INFO/TLOD "
                           "%INFO/POPAF %INFO/NALOD [%AD]\\n' out.vcf.gz"),
                   '\n')) {
        const std::vector<std::string> f = splitText(line, ' ');
        const std::string key = f[0] + " " + f[1] + " " + f[2];
        const bool passes = f[3] == "PASS";
        ++candidates;
        passing += passes;
        // Counts each planted variant at any fraction or depth, since precision is about
        // everything that passes.
        if (somatic.count(key)) {
            ++somaticCandidates;
            somaticPassing += passes;
        }
        auto tally = [&](Tally& t, bool ok) {
            ++t.sites;
            if (!ok) t.misses.push_back(line);
        };
        // The tallies are independent of one another: a key found in more than one truth set is
        // judged in each of them.
        if (hets.count(key)) {
            tally(germline,
                  f[3].find("germline") != std::string::npos || f[3].find("normal_artifact") != std::string::npos);
        }
        if (contaminant.count(key)) tally(contaminated, f[3].find("contamination") != std::string::npos);
        auto snv = snvs.find(key);
        // Low fractions and shallow sites are left out, as a miss there would say more about the
        // data than about the filter.
        if (snv != snvs.end() && snv->second >= 0.1 && std::stoi(f[4]) >= 20) tally(planted, passes);
    }
    // Checks one tally against its required share and lists the misses. More than 10 sites are
    // demanded first, so that an empty tally cannot satisfy the share with 0 >= 0.
    auto report = [](const char* what, const Tally& t, double share) {
        std::string listed;
        for (const std::string& miss : t.misses) listed += "  " + miss + "\n";
        EXPECT_GT(t.sites, 10) << what;
        EXPECT_GE(t.sites - static_cast<double>(t.misses.size()), share * t.sites)
            << what << ": " << t.misses.size() << " of " << t.sites << " missed\n"
            << listed;
        if (!t.misses.empty()) {
            std::cout << what << ": " << t.misses.size() << " of " << t.sites
                      << " missed (CHROM POS ALT FILTER DP TLOD POPAF NALOD AD):\n"
                      << listed;
        }
    };
    report("germline hets failing germline or normal_artifact", germline, 0.9);
    report("contaminant alleles failing contamination", contaminated, 0.8);
    report("planted SNVs (VAF >= 0.1, depth >= 20) passing", planted, 0.95);
    // Guards the divisions below. If something passed there were candidates too, so neither
    // denominator is 0.
    ASSERT_GT(passing, 0);
    const double unfiltered = static_cast<double>(somaticCandidates) / candidates;
    // Both shares use the same truth set: 50 somatic among 200 candidates is 0.25, and 45 somatic
    // among 60 passing calls is 0.75. The filter has to raise the share, not merely keep calls.
    const double filtered = static_cast<double>(somaticPassing) / passing;
    std::cout << "precision " << filtered << " of " << passing << " PASS, " << unfiltered << " of " << candidates
              << " candidates\n";
    EXPECT_GT(filtered, unfiltered);
}

TEST_F(TNFilterDriver, UnreadableReferenceEndsTheRunAndLeavesNoOutput) {
    // The reference's second half is cut off after indexing: the windows
    // there cannot be read, and their records must not go missing quietly.
    const std::string ref = sim_ + "/ref.fa";
    // The index is copied from the complete reference, so it still lists the bases that the cut
    // removed. The run therefore starts normally and fails only when it fetches a window from the
    // missing half.
    const testkit::CommandResult cut = testkit::runCommand("cd " + dir() + " && head -c $(( $(stat -c %s " + ref +
                                                           ") / 2 )) " + ref + " > cut.fa && cp " + ref +
                                                           ".fai cut.fa.fai");
    ASSERT_EQ(cut.status, 0);
    const testkit::DriverRun r =
        runDriver(dir(), "-t 4 -r cut.fa --algo TNfilter -v calls.vcf.gz --tumor_sample tumor cut.vcf.gz");
    EXPECT_EQ(r.status, 255) << r.err;
    // The newline put in front of the text lets the message match at the start of any line, the
    // first one included, but not in the middle of a line.
    EXPECT_NE(("\n" + r.err).find("\nError: TNfilter: Failed to read reference chr"), std::string::npos) << r.err;
    // Windows from the first half can be read before the error comes up, so this checks that
    // neither a partial VCF nor its index or statistics stay behind.
    for (const char* name : {"cut.vcf.gz", "cut.vcf.gz.tbi", "cut.vcf.gz.stats"}) {
        EXPECT_FALSE(testkit::pathExists(dir() + "/" + name)) << name;
    }
}

// One row of the failure table. The name becomes part of the test's name, so it must be unique and
// consist of letters and digits.
struct FailureCase {
    const char* name;
    std::string args;  // after "-r ref.fa --algo TNfilter", with REF for the reference
    int status;
    std::string message;  // a whole line of standard error
};

// Inherits the suite set-up, so the damaged inputs are made again for this suite in a directory of
// its own.
class TNFilterFailure : public TNFilterDriver, public testing::WithParamInterface<FailureCase> {};

TEST_P(TNFilterFailure, FailsWithItsMessageAndLeavesNoOutput) {
    const FailureCase& c = GetParam();
    std::string args = c.args;
    // The table is built before the simulation set is known, so the reference is written as REF
    // and filled in here. The search starts over after each replacement and ends because the path
    // put in does not itself contain REF.
    for (size_t at = args.find("REF"); at != std::string::npos; at = args.find("REF"))
        args.replace(at, 3, sim_ + "/ref.fa");
    const testkit::DriverRun r = runDriver(dir(), args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // The message has to match a complete line, so the blanks that end some of the expected texts
    // count.
    EXPECT_TRUE(r.hasLine(c.message)) << r.err;
    // The cases that name an output all use bad.vcf.gz and no other test writes it, so a file of
    // that name can only come from a failing run.
    for (const char* name : {"bad.vcf.gz", "bad.vcf.gz.tbi", "bad.vcf.gz.stats"}) {
        EXPECT_FALSE(testkit::pathExists(dir() + "/" + name)) << name;
    }
}

// Ends in a blank so that further options or the output can follow. Options of the driver itself,
// such as --shard, have to be put in front of it.
const std::string BASE = "-r REF --algo TNfilter -v calls.vcf.gz --tumor_sample tumor ";

// Refused options, tables and statistics end with status 1, while bad values met in the records
// end with 255. The records damaged by awk are all reported at chr1:449, the first with a single
// ALT; the bad TLOD is reported at chr1:314, because sed changes the first TLOD in the file
// whatever the record's ALT. Copies of the calls that are read to that point are given the
// original statistics with --input_stats, so the run gets past that check.
INSTANTIATE_TEST_SUITE_P(
    All, TNFilterFailure,
    testing::Values(
        FailureCase{"Shard", "--shard chr1:1-1000 " + BASE + "bad.vcf.gz", 1,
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
        // A filter's value is read with the algo's options, before the inputs;
        // given twice, the first stays.
        FailureCase{"FilterValueNoNumber", "--algo TNfilter --max_alt_count 0x10 bad.vcf.gz", 1,
                    "Error: TNfilter: invalid max_alt_count value \"0x10\", a whole number from 1 to 2147483647 "
                    "expected"},
        FailureCase{"FilterValueGivenTwice", BASE + "--min_median_base_qual 300 --min_median_base_qual 20 bad.vcf.gz",
                    1, "Error: TNfilter: min_median_base_qual 300 is out of range [0, 255]."},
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
        FailureCase{"MissingContaminationTable", BASE + "--contamination none.tsv bad.vcf.gz", 1,
                    "ContaminationTNFilter: cannot open contamination file none.tsv, No such file or directory"},
        FailureCase{"UnreadableContaminationTable", BASE + "--contamination . bad.vcf.gz", 1,
                    "Error: Failed to close file .: Is a directory"},
        FailureCase{"EmptyContaminationTable", BASE + "--contamination empty.tsv bad.vcf.gz", 1,
                    "ContaminationTNFilter: Empty input contamination file empty.tsv"},
        FailureCase{"SegmentsOfAnotherSample", BASE + "--tumor_segments other_seg.tsv bad.vcf.gz", 1,
                    "GermlineTNFilter: sample name in segmentation table file other_seg.tsv does not match tumor "
                    "sample name. "},
        FailureCase{"IncompleteSegmentLine", BASE + "--tumor_segments short_seg.tsv bad.vcf.gz", 1,
                    "GermlineTNFilter: Incomplete line in segmentation table file short_seg.tsv: 3 fields, 4 expected"},
        FailureCase{"SegmentStartZero", BASE + "--tumor_segments bad_seg.tsv bad.vcf.gz", 1,
                    "GermlineTNFilter: bad start '0' at line 2 of bad_seg.tsv"},
        FailureCase{"SegmentsWithoutMetadata", BASE + "--tumor_segments nometa_seg.tsv bad.vcf.gz", 1,
                    "GermlineTNFilter: Empty segmentation table file nometa_seg.tsv"},
        FailureCase{"NormalPValueAboveOne", BASE + "--normal_p_value 2 bad.vcf.gz", 1,
                    "Error: TNfilter: normal_p_value 2 is out of range [0, 1]."},
        FailureCase{"SlippageRateAboveOne", BASE + "--slippage_rate 1.5 bad.vcf.gz", 1,
                    "Error: TNfilter: slippage_rate 1.5 is out of range [0, 1]."},
        FailureCase{"NegativeHaplotypeDistance", BASE + "--max_haplotype_distance -1 bad.vcf.gz", 1,
                    "Error: TNfilter: max_haplotype_distance -1 is not an int >= 0."},
        FailureCase{"TumorAdShorterThanItsAlts",
                    "-r REF --algo TNfilter -v shortad.vcf.gz --input_stats calls.vcf.gz.stats --tumor_sample tumor "
                    "bad.vcf.gz",
                    255, "Invalid VCF format with inconsistent number of fields at chr1:449"},
        FailureCase{"TlodNoNumber",
                    "-r REF --algo TNfilter -v tlod.vcf.gz --input_stats calls.vcf.gz.stats --tumor_sample tumor "
                    "bad.vcf.gz",
                    255, "TNfilter: invalid TLOD value x1 at chr1:314"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
