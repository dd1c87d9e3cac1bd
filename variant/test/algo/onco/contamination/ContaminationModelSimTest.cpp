// ContaminationModel through the driver on the kit's five contamination sets
// (the tumor mixed at 0, 1, 2, 5 and 10 %, the normal unmixed): the
// estimate against the planted fraction in both run shapes, the pileup
// tables against bcftools mpileup, the segmentation against cnv.bed, the
// same tables at any thread count and window size, and TNfilter reading
// both tables.
#include <gtest/gtest.h>

#include <cmath>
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

// One simulation set and how far the estimate may be off. The tolerance is an absolute fraction,
// not relative to the planted value, and the same number bounds both the comparison with the truth
// and the fallback comparison with the counted reads.
struct PlantedSet {
    const char* name;
    double tolerance;  // of the estimate
};
const PlantedSet SETS[] = {
    {"contam0", 0.005}, {"contam1", 0.005}, {"contam2", 0.005}, {"contam5", 0.01}, {"contam10", 0.01}};

// These names must stay the same as the output names in run()'s command line, since the thread and
// window test compares the four files by this list.
const char* const OUTPUTS[] = {"cont.tsv", "seg.tsv", "tp.tsv", "np.tsv"};

// The fixture keeps no state between tests. Each test makes its own temporary directory, lets
// run() fill it with the four tables and then reads them from there by their fixed names.
class ContaminationModelSets : public testing::Test {
protected:
    void SetUp() override {
        // A missing set is a failure, not a skip. FAIL() leaves SetUp at once, and googletest does
        // not run the body of a test whose SetUp failed fatally.
        for (const PlantedSet& set : SETS)
            if (testkit::simSet(set.name).empty()) FAIL() << "no simulation set " << set.name;
    }
    // The algo on set `name` in `dir` with all four outputs; `tumorNormal`
    // adds the normal's reads and name.
    static testkit::DriverRun run(const std::string& dir, const std::string& name, bool tumorNormal,
                                  const std::string& driverOptions = "-t 8") {
        const std::string s = testkit::simSet(name) + "/";
        // Output names are relative, so the tables land in `dir`. Both shapes ask for all four
        // outputs: the tumor-only command still names np.tsv, and only the second -i and
        // --normal_sample depend on `tumorNormal`.
        return runDriver(dir, driverOptions + " -r " + s + "ref.fa -i " + s + "tumor.bam" +
                                  (tumorNormal ? " -i " + s + "normal.bam" : "") + " --algo ContaminationModel -v " +
                                  s + "population.vcf.gz --tumor_sample tumor" +
                                  (tumorNormal ? " --normal_sample normal" : "") +
                                  " --tumor_segments seg.tsv --tumor_pileup tp.tsv --normal_pileup np.tsv cont.tsv");
    }
    // The tumor's planted contamination in the set's truth.
    static double truth(const std::string& name) {
        // rfind with position 0 is a prefix test, and the tab in it keeps a sample such as
        // "tumor2" from matching. The fraction is the row's third column.
        for (const std::string& row : splitText(testkit::readFile(testkit::simSet(name) + "/contamination.tsv"), '\n'))
            if (row.rfind("tumor\t", 0) == 0) return std::stod(splitText(row, '\t')[2]);
        // No fraction is negative, so an estimate between 0 and 1 can't come within tolerance of
        // this value.
        return -1;
    }
    // Runs one mode of the check script in `dir`, so table names in `args` can be relative. The
    // macro must expand to a string literal, because it is joined to its neighbours by literal
    // concatenation.
    static std::string check(const std::string& dir, const std::string& args) {
        return shellIn(dir, "/usr/bin/python3 " CONTAMINATION_MODEL_CHECK " " + args);
    }
};

// The planted fraction holds in two-copy regions. Where a run's estimate
// misses it, the sites it counts carry another mixture (an amplified
// region's reads hold less of the contaminant's): the estimate must then be
// as near to the share of contaminant reads at the normal's hom-alt sites,
// counted by their origin names.
TEST_F(ContaminationModelSets, EstimateIsNearThePlantedFractionInBothRunShapes) {
    for (const PlantedSet& set : SETS) {
        // Declared outside the inner loop so that the tumor-normal run's np.tsv is still there
        // when the tumor-only run needs it for the fallback.
        testkit::TempDir normalTables;
        // The order matters: the tumor-normal run goes first because the fallback below reads its
        // np.tsv in both shapes.
        for (const bool tumorNormal : {true, false}) {
            testkit::TempDir scratch;
            const std::string& dir = tumorNormal ? normalTables.path() : scratch.path();
            const testkit::DriverRun r = run(dir, set.name, tumorNormal);
            const std::string shape = std::string(set.name) + (tumorNormal ? " tumor-normal" : " tumor-only");
            ASSERT_EQ(r.status, 0) << shape << "\n" << r.err;
            const std::vector<std::string> rows = splitText(testkit::readFile(dir + "/cont.tsv"), '\n');
            // The header and the tumor's row. A tumor-normal run must not add a row for the
            // normal.
            ASSERT_EQ(rows.size(), 2u) << shape;
            EXPECT_EQ(rows[0], "sample\tcontamination\terror");
            const std::vector<std::string> cells = splitText(rows[1], '\t');
            ASSERT_EQ(cells.size(), 3u);
            EXPECT_EQ(cells[0], "tumor");
            const double estimate = std::stod(cells[1]), planted = truth(set.name);
            std::cout << shape << ": planted " << planted << " estimate " << estimate << " error " << cells[2] << "\n";
            // The script is needed only when the estimate misses the truth. For contam5, with 0.05
            // planted, 0.043 ends here, while 0.038 is off by 0.012 and must then lie within 0.01
            // of the counted share.
            if (std::fabs(estimate - planted) <= set.tolerance) continue;
            const testkit::CommandResult carried = testkit::runCommand(
                "cd " + normalTables.path() + " && /usr/bin/python3 " CONTAMINATION_MODEL_CHECK " carried " +
                testkit::simSet(set.name) + " np.tsv");
            // The script exits with 77 when pysam is missing, which is told apart here from a real
            // failure of the count.
            if (carried.status == 77) FAIL() << "no pysam";
            ASSERT_EQ(carried.status, 0);
            const double share = std::stod(carried.output);
            std::cout << "  the reads at the normal's hom-alt sites carry " << share << "\n";
            EXPECT_LE(std::fabs(estimate - share), set.tolerance) << shape;
        }
    }
}

TEST_F(ContaminationModelSets, PileupTablesMatchBcftoolsMpileup) {
    if (!testkit::haveTool("bcftools")) FAIL() << "no bcftools";
    testkit::TempDir dir;
    const testkit::DriverRun r = run(dir.path(), "contam5", true);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string s = testkit::simSet("contam5") + "/";
    // The first pair spells out its type so that the list's element type can be deduced; the
    // second can then be a bare brace pair.
    for (const auto& [sample, table] : {std::pair<std::string, std::string>{"tumor", "tp.tsv"}, {"normal", "np.tsv"}}) {
        const std::string out =
            check(dir.path(), "pileup " + s + "ref.fa " + s + sample + ".bam " + table + " " + s + "population.vcf.gz");
        // Only the script's first line is parsed: four words, with counts in the second and
        // fourth. The full output goes into the failure messages.
        const std::vector<std::string> words = splitText(out.substr(0, out.find('\n')), ' ');
        ASSERT_EQ(words.size(), 4u) << out;
        // Without this floor two empty tables would pass the equality below as 0 against 0.
        EXPECT_GT(std::stoi(words[1]), 1000) << out;
        EXPECT_EQ(words[1], words[3]) << sample << ":\n" << out;
    }
}

TEST_F(ContaminationModelSets, SegmentsFollowTheCopyNumberChangesAndTNfilterReadsThem) {
    testkit::TempDir dir;
    const testkit::DriverRun r = run(dir.path(), "contam5", true);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string s = testkit::simSet("contam5") + "/";
    const std::string out = check(dir.path(), "segments seg.tsv tp.tsv " + s + "cnv.bed");
    std::cout << out;
    std::map<std::string, std::string> worst;
    // Splits at the last space, so "worst boundary distance 12" becomes the key "worst boundary
    // distance" with the value "12". Other lines are only printed.
    for (const std::string& line : splitText(out, '\n'))
        if (line.rfind("worst ", 0) == 0) worst[line.substr(0, line.rfind(' '))] = line.substr(line.rfind(' ') + 1);
    ASSERT_EQ(worst.size(), 2u) << out;
    EXPECT_LE(std::stoi(worst["worst boundary distance"]), 20) << out;
    EXPECT_LE(std::stod(worst["worst fraction difference"]), 0.05) << out;
    // TNfilter takes both tables (a header-only VCF is enough to read them).
    shellIn(dir.path(),
            "printf '##fileformat=VCFv4.2\\n#CHROM\\tPOS\\tID\\tREF\\tALT\\tQUAL\\tFILTER\\tINFO\\tFORMAT\\t"
            "tumor\\n' | bgzip > empty.vcf.gz && tabix -p vcf empty.vcf.gz && printf "
            "'statistic\\tvalue\\ncallable\\t1000\\n' > empty.vcf.gz.stats");
    // Runs in the directory of the first run and so reads the cont.tsv and seg.tsv it left there.
    // The VCF has no records, so the exit status is the only thing to check.
    const testkit::DriverRun filter =
        runDriver(dir.path(), "-r " + s +
                                  "ref.fa --algo TNfilter -v empty.vcf.gz --tumor_sample tumor "
                                  "--contamination cont.tsv --tumor_segments seg.tsv filtered.vcf.gz");
    EXPECT_EQ(filter.status, 0) << filter.err;
}

TEST_F(ContaminationModelSets, TablesAreTheSameAtAnyThreadCountAndWindowSize) {
    testkit::TempDir first;
    // The single-threaded run with the default window is the reference for the runs below.
    ASSERT_EQ(run(first.path(), "contam5", true, "-t 1").status, 0);
    // The first entry changes only the thread count; the other two change the window parameters as
    // well.
    for (const std::string options : {"-t 8", "-t 8 --traverse_param 20000/500", "-t 8 --traverse_param 100000/1000"}) {
        testkit::TempDir dir;
        const testkit::DriverRun r = run(dir.path(), "contam5", true, options);
        ASSERT_EQ(r.status, 0) << options << "\n" << r.err;
        for (const char* output : OUTPUTS)
            EXPECT_EQ(testkit::readFile(dir.file(output)), testkit::readFile(first.file(output)))
                << output << " with " << options;
    }
}

// TNfilter with the model's table on the 5 % set's pileup candidates: the
// contaminant's private alleles fail contamination, planted somatic SNVs
// of VAF 0.1 or more do not.
TEST_F(ContaminationModelSets, TNfilterFailsTheContaminantAllelesWithTheTable) {
    if (!testkit::haveTool("bcftools")) FAIL() << "no bcftools";
    testkit::TempDir dir;
    const testkit::DriverRun r = run(dir.path(), "contam5", true);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string s = testkit::simSet("contam5") + "/";
    const testkit::CommandResult made =
        testkit::runCommand("/usr/bin/python3 " PILEUP_CANDIDATES " " + s + " " + dir.path());
    if (made.status == 77) FAIL() << "no pysam";
    ASSERT_EQ(made.status, 0);
    const testkit::DriverRun filter =
        runDriver(dir.path(), "-t 8 -r " + s +
                                  "ref.fa --algo TNfilter -v cands.vcf.gz --tumor_sample tumor "
                                  "--normal_sample normal --contamination cont.tsv out.vcf.gz");
    ASSERT_EQ(filter.status, 0) << filter.err;
    // Runs a query and keeps its lines as a set. Lookups compare text, so each query must use the
    // same "%CHROM %POS %ALT" format as the output query below.
    const auto keys = [&](const std::string& command) {
        std::set<std::string> found;  // "contig POS ALT"
        for (const std::string& line : splitText(shellIn(dir.path(), command), '\n')) found.insert(line);
        return found;
    };
    // Sites where the first sample of individuals.vcf.gz is homozygous reference and the second is
    // not.
    const std::set<std::string> contaminant =
        keys("bcftools query -i 'GT[0]=\"RR\" && GT[1]!=\"RR\"' -f '%CHROM %POS %ALT\\n' " + s + "individuals.vcf.gz");
    const std::set<std::string> planted = keys(
        "bcftools query -i 'INFO/CLASS=\"SNV\" && INFO/TAF>=0.1' -f '%CHROM %POS %ALT\\n' " + s + "somatic.vcf.gz");
    int contaminantSites = 0, contaminantFailing = 0, plantedSites = 0;
    std::vector<std::string> plantedFailing;
    for (const std::string& line :
         splitText(shellIn(dir.path(), "bcftools query -f '%CHROM %POS %ALT %FILTER\\n' out.vcf.gz"), '\n')) {
        // Drops the last field: "chr1 500 A PASS" gives the key "chr1 500 A".
        const std::string key = line.substr(0, line.rfind(' '));
        // The search starts after the key, so a contig name can't match. It also finds the filter
        // within a list of several.
        const bool fails = line.find("contamination", key.size()) != std::string::npos;
        if (contaminant.count(key)) {
            ++contaminantSites;
            contaminantFailing += fails;
        }
        // Not an else: an allele in both sets counts in both totals.
        if (planted.count(key)) {
            ++plantedSites;
            if (fails) plantedFailing.push_back(line);
        }
    }
    std::cout << contaminantFailing << " of " << contaminantSites << " contaminant alleles fail contamination; "
              << plantedFailing.size() << " of " << plantedSites << " planted SNVs do\n";
    // The floors on both site counts keep the two checks on filtering from passing on an empty or
    // tiny overlap.
    EXPECT_GT(contaminantSites, 100);
    EXPECT_GE(contaminantFailing, 0.8 * contaminantSites);
    EXPECT_GT(plantedSites, 10);
    // The streamed message is evaluated only when the expectation fails, so front() is never
    // called on an empty vector.
    EXPECT_TRUE(plantedFailing.empty()) << plantedFailing.front();
}

}  // namespace
