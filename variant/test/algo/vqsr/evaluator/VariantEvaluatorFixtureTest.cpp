// VariantEvaluator on the Helicaro calls of the variant fixture, with
// hand-written records added, against the truth (comp) and a dbSNP made
// from it: its counts equal bcftools stats and isec on the same records,
// and the report is the same at every thread count and window size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../EvalTestKit.h"
#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

// Does the costly work once for the suite. SetUpTestSuite calls variants, cuts the call set into
// subsets with bcftools and keeps, for each subset name, one parsed evaluator report and one
// parsed bcftools stats output in static maps. The tests read a report cell through value() and
// compare it with a number from Stats or with a count of bcftools isec output lines. Both maps use
// the same subset name as key, so the two sides of a comparison describe the same records. The
// shared directory has to exist first, so SetUp fails a test when set-up could not create it.
const char* const ALL = "comp eval none all";

// The lines of `bcftools stats` by tag, with each tag's column names.
class Stats {
public:
    // Lines that start with "# " give column names and lines without "#" give data; both keep the
    // tag at index 0, so a name's index is also its index in a data row. Title lines such as "#
    // SN, Summary numbers:" hold no tab and land under their own key, apart from "SN".
    explicit Stats(const std::string& text) {
        std::stringstream in(text);
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> fields = testkit::splitText(line, '\t');
            if (fields.empty()) continue;
            if (fields[0].rfind("# ", 0) == 0) {
                std::vector<std::string>& names = columns_[fields[0].substr(2)];
                names.clear();
                // "[3]key" becomes "key". A field without ']' stays whole, because find returns
                // npos and npos + 1 wraps to 0.
                for (std::string& field : fields) names.push_back(field.substr(field.find(']') + 1));
            } else if (fields[0][0] != '#') {
                rows_[fields[0]].push_back(fields);
            }
        }
    }
    // SN value of `key` ("number of SNPs:").
    long sn(const std::string& key) const {
        for (const auto& row : rows("SN"))
            if (row.size() > 3 && row[2] == key) return std::atol(row[3].c_str());
        // The failure is recorded but the test goes on; -1 cannot equal a real count.
        ADD_FAILURE() << "no SN " << key;
        return -1;
    }
    // Sum of column `column` over the rows of `tag` that `keep` accepts.
    long sum(const std::string& tag, const std::string& column,
             const std::function<bool(const std::vector<std::string>&)>& keep = {}) const {
        // An unknown column gives SIZE_MAX, which fails the size check for each row, so the sum is
        // 0 beside the recorded failure.
        const size_t at = columnOf(tag, column);
        long total = 0;
        for (const auto& row : rows(tag))
            if (at < row.size() && (!keep || keep(row))) total += std::atol(row[at].c_str());
        return total;
    }
    size_t columnOf(const std::string& tag, const std::string& column) const {
        auto found = columns_.find(tag);
        if (found != columns_.end())
            for (size_t i = 0; i < found->second.size(); ++i)
                if (found->second[i] == column) return i;
        ADD_FAILURE() << "no column " << column << " in " << tag;
        return SIZE_MAX;
    }
    // IDD sites by indel length.
    std::map<long, long> indelLengths() const {
        std::map<long, long> sites;
        const size_t length = columnOf("IDD", "length (deletions negative)");
        const size_t count = columnOf("IDD", "number of sites");
        // Rows with the same length are added together, and deletions keep their negative length
        // as key.
        for (const auto& row : rows("IDD")) sites[std::atol(row[length].c_str())] += std::atol(row[count].c_str());
        return sites;
    }

private:
    const std::vector<std::vector<std::string>>& rows(const std::string& tag) const {
        // An absent tag yields this shared empty list, so the function can return a reference and
        // callers loop zero times.
        static const std::vector<std::vector<std::string>> none;
        auto found = rows_.find(tag);
        return found == rows_.end() ? none : found->second;
    }
    std::map<std::string, std::vector<std::string>> columns_;
    std::map<std::string, std::vector<std::vector<std::string>>> rows_;
};

class EvaluatorFixture : public testing::Test {
protected:
    // Leaving early keeps dir null, which is the signal SetUp checks. The null tests on the
    // environment variables come first in the condition because building a std::string from a null
    // pointer is undefined.
    static void SetUpTestSuite() {
        const char* fixture = std::getenv("VARIANT_FIXTURE_DIR");
        const char* script = std::getenv("VARIANT_EVAL_FIXTURE_SCRIPT");
        if (!fixture || !script || !testkit::pathExists(std::string(fixture) + "/reads.bam") ||
            !testkit::haveTool("bcftools") || !evaltest::haveIndexTools())
            return;
        dir = new testkit::TempDir();
        ref = std::string(fixture) + "/ref.fa";
        const testkit::DriverRun calls = testkit::runDriver(
            dir->path(), "-t 8 -r " + ref + " -i " + fixture + "/reads.bam --algo Helicaro calls.vcf.gz");
        ASSERT_EQ(calls.status, 0) << calls.err;
        // Has to run before the bcftools commands, which read eval.vcf.gz and comp.vcf.gz. Its
        // printed output is kept for the first test, which expects it to be empty.
        conflicts = sh(std::string("/usr/bin/python3 ") + script + " " + fixture + " calls.vcf.gz .");
        // Keeps comp records whose FILTER is PASS or unset. The index is needed by isec;
        // comp_snps.vcf.gz gets none because only stats reads it.
        sh("bcftools view -f PASS,. comp.vcf.gz -Oz -o comp_pass.vcf.gz && tabix comp_pass.vcf.gz");
        sh("bcftools view -m2 -M2 -v snps comp.vcf.gz -Oz -o comp_snps.vcf.gz");
        // -m2 -M2 keeps records with exactly two alleles, REF and one ALT, so records without ALT
        // and multiallelic ones remain only in the full eval set.
        for (const auto& [name, filter] : std::map<std::string, std::string>{
                 {"bi", "-m2 -M2"}, {"snps", "-m2 -M2 -v snps"}, {"indels", "-m2 -M2 -v indels"}}) {
            sh("bcftools view " + filter + " eval.vcf.gz -Oz -o " + name + ".vcf.gz && tabix " + name + ".vcf.gz");
        }
        // Unfiltered biallelic records where a sample carries an ALT allele, the eval side of the
        // true positive count.
        sh("bcftools view -f PASS,. -i 'GT=\"alt\"' bi.vcf.gz -Oz -o bi_poly.vcf.gz && tabix bi_poly.vcf.gz");
        for (const std::string name : {"bi", "snps", "indels", "eval"}) {
            reports[name] = std::make_unique<evaltest::Report>(evaluate("-t 8", name + ".vcf.gz", name + ".txt"));
            // "-s -" adds the per-sample sections PSC and PSI for all samples, which the genotype
            // counts need.
            stats[name] = std::make_unique<Stats>(sh("bcftools stats -s - " + name + ".vcf.gz"));
        }
        stats["comp_snps"] = std::make_unique<Stats>(sh("bcftools stats comp_snps.vcf.gz"));
    }
    static void TearDownTestSuite() {
        reports.clear();
        stats.clear();
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        if (!dir) FAIL() << "no variant fixture, bcftools, bgzip or tabix";
    }

    static std::string sh(const std::string& command) { return testkit::shellIn(dir->path(), command); }
    static long lines(const std::string& command) {
        // Counts lines that are not header lines. grep exits with 1 when the count is 0, although
        // it prints the 0, so "|| true" hides that status.
        return std::atol(sh(command + " | grep -vc '^#' || true").c_str());
    }
    // Records of `a` that have a partner in `b`. With collapse "all" a shared position is enough;
    // with "none" the alleles have to agree too. Both files need an index.
    static long isec(const std::string& a, const std::string& b, const std::string& collapse) {
        return lines("bcftools isec -n=2 -w1 -c " + collapse + " " + a + " " + b);
    }
    // The report of `eval` against comp.vcf.gz and dbsnp.vcf.gz (known).
    static std::string evaluate(const std::string& driverArgs, const std::string& eval, const std::string& out) {
        const testkit::DriverRun run =
            testkit::runDriver(dir->path(), driverArgs + " -r " + ref + " --algo VariantEvaluator --eval " + eval +
                                                " --comp comp.vcf.gz --dbsnp dbsnp.vcf.gz --known dbsnp.vcf.gz " + out);
        // EXPECT and not ASSERT, since ASSERT returns without a value and so works only in void
        // functions.
        EXPECT_EQ(run.status, 0) << run.err;
        return testkit::readFile(dir->file(out));
    }
    static long value(const std::string& report, const std::string& table, const std::string& column,
                      const std::string& stratum = ALL) {
        const std::string text = reports.at(report)->value(table, stratum, column);
        // An empty cell would become 0 in atol and could match a true count of 0, so it is
        // reported here.
        EXPECT_NE(text, "") << report << " " << table << " " << stratum << " " << column;
        return std::atol(text.c_str());
    }

    static testkit::TempDir* dir;
    static std::string ref, conflicts;
    static std::map<std::string, std::unique_ptr<evaltest::Report>> reports;
    static std::map<std::string, std::unique_ptr<Stats>> stats;
};

testkit::TempDir* EvaluatorFixture::dir = nullptr;
std::string EvaluatorFixture::ref, EvaluatorFixture::conflicts;
std::map<std::string, std::unique_ptr<evaltest::Report>> EvaluatorFixture::reports;
std::map<std::string, std::unique_ptr<Stats>> EvaluatorFixture::stats;

TEST_F(EvaluatorFixture, InputsHaveNoColocatedRecordsOfOtherTypes) {
    EXPECT_EQ(conflicts, "");
    // Shows that the full set really holds the rare record types.
    EXPECT_EQ(stats.at("eval")->sn("number of MNPs:"), 1);
    EXPECT_GE(stats.at("eval")->sn("number of others:"), 1);
    EXPECT_GE(stats.at("eval")->sn("number of no-ALTs:"), 1);
}

TEST_F(EvaluatorFixture, EightTablesWithTheirColumnsAndStrata) {
    const evaltest::Report& report = *reports.at("bi");
    EXPECT_EQ(report.firstLine, "#:GATKReport.v1.1:8");
    std::vector<int> declared;
    for (const std::string& name : report.order) {
        const evaltest::Report::Table& table = report.table(name);
        int columns = 0, rows = 0;
        ASSERT_EQ(sscanf(table.formatLine.c_str(), "#:GATKTable:%d:%d:", &columns, &rows), 2);
        declared.push_back(columns);
        EXPECT_EQ(static_cast<size_t>(columns), table.header.size()) << name;
        EXPECT_EQ(static_cast<size_t>(rows), table.rows.size()) << name;
    }
    // Each number is five more than the evaluator's own column count in the record tests: 6 + 5 =
    // 11 for CompOverlap, 2 + 5 = 7 for IndelLengthHistogram.
    EXPECT_EQ(declared, (std::vector<int>{11, 30, 7, 30, 20, 14, 24, 20}));
    EXPECT_EQ(report.strata("CompOverlap"),
              (std::vector<std::string>{ALL, "comp eval none novel", "dbsnp eval none all", "dbsnp eval none known",
                                        "dbsnp eval none novel"}));
}

TEST_F(EvaluatorFixture, CountVariantsAsStats) {
    const Stats& bi = *stats.at("bi");
    EXPECT_EQ(value("bi", "CountVariants", "nCalledLoci"), bi.sn("number of records:"));
    EXPECT_EQ(value("bi", "CountVariants", "nRefLoci"), bi.sn("number of no-ALTs:"));
    EXPECT_EQ(value("bi", "CountVariants", "nSNPs"), bi.sn("number of SNPs:"));
    EXPECT_EQ(value("bi", "CountVariants", "nMNPs"), bi.sn("number of MNPs:"));
    // bcftools gives one indel number where the evaluator has three classes, so their sum is
    // compared.
    EXPECT_EQ(value("bi", "CountVariants", "nInsertions") + value("bi", "CountVariants", "nDeletions") +
                  value("bi", "CountVariants", "nComplex"),
              bi.sn("number of indels:"));
    long insertions = 0;
    for (const auto& [length, sites] : bi.indelLengths()) insertions += length > 0 ? sites : 0;
    EXPECT_EQ(value("bi", "CountVariants", "nInsertions"), insertions);
    EXPECT_EQ(value("bi", "CountVariants", "nSymbolic"), bi.sn("number of others:"));

    const Stats& snps = *stats.at("snps");
    // Genotypes are compared on the SNP subset because the het and hom columns of PSC count SNPs
    // only; indels have their own section, PSI.
    EXPECT_EQ(value("snps", "CountVariants", "nHets"), snps.sum("PSC", "nHets"));
    EXPECT_EQ(value("snps", "CountVariants", "nHomVar"), snps.sum("PSC", "nNonRefHom"));
    EXPECT_EQ(value("snps", "CountVariants", "nHomRef"), snps.sum("PSC", "nRefHom"));
    EXPECT_EQ(value("snps", "CountVariants", "nNoCalls"), snps.sum("PSC", "nMissing"));
    const size_t alleleCount = snps.columnOf("SiS", "allele count");
    EXPECT_EQ(value("snps", "CountVariants", "nSingletons"),
              snps.sum("SiS", "number of SNPs", [&](const auto& row) { return row[alleleCount] == "1"; }));

    const Stats& indels = *stats.at("indels");
    EXPECT_EQ(value("indels", "CountVariants", "nHets"), indels.sum("PSI", "nInsHets") + indels.sum("PSI", "nDelHets"));
    EXPECT_EQ(value("indels", "CountVariants", "nHomVar"),
              indels.sum("PSI", "nInsAltHoms") + indels.sum("PSI", "nDelAltHoms"));
    // Rules out that the equalities above hold merely as 0 = 0.
    EXPECT_GT(value("indels", "CountVariants", "nHets"), 0);
}

TEST_F(EvaluatorFixture, TiTvAsStats) {
    EXPECT_EQ(value("bi", "TiTvVariantEvaluator", "nTi"), stats.at("bi")->sum("TSTV", "ts"));
    EXPECT_EQ(value("bi", "TiTvVariantEvaluator", "nTv"), stats.at("bi")->sum("TSTV", "tv"));
    // The expected numbers cover all biallelic SNPs of comp, filtered ones included and with or
    // without an eval record at the site.
    EXPECT_EQ(value("bi", "TiTvVariantEvaluator", "nTiInComp"), stats.at("comp_snps")->sum("TSTV", "ts"));
    EXPECT_EQ(value("bi", "TiTvVariantEvaluator", "nTvInComp"), stats.at("comp_snps")->sum("TSTV", "tv"));
}

TEST_F(EvaluatorFixture, IndelLengthHistogramAsStats) {
    const std::map<long, long> sites = stats.at("bi")->indelLengths();
    long total = 0;
    // The table covers lengths -10 to 10, so longer indels must not enter the divisor of the
    // frequencies.
    for (const auto& [length, count] : sites) total += std::labs(length) <= 10 ? count : 0;
    ASSERT_GT(total, 0);
    const evaltest::Report& report = *reports.at("bi");
    for (int row = 0; row < 20; ++row) {
        const long length = std::atol(report.value("IndelLengthHistogram", ALL, "Length", row).c_str());
        const double freq = std::atof(report.value("IndelLengthHistogram", ALL, "Freq", row).c_str());
        const auto found = sites.find(length);
        const double expected = found == sites.end() ? 0 : double(found->second);
        // Freq is printed with two decimals and can be off by 0.005, which times the total is the
        // allowed error in sites: for 200 sites, 1.
        EXPECT_NEAR(freq * double(total), expected, 0.005 * double(total) + 1e-9) << "length " << length;
    }
}

TEST_F(EvaluatorFixture, CompOverlapAsIsec) {
    EXPECT_EQ(value("bi", "CompOverlap", "nEvalVariants"), stats.at("bi")->sn("number of records:"));
    EXPECT_EQ(value("bi", "CompOverlap", "nVariantsAtComp"), isec("bi.vcf.gz", "comp_pass.vcf.gz", "all"));
    // The numbers agree only while no site has REF and ALT swapped between the files: the
    // evaluator counts that as concordant, isec with "none" does not.
    EXPECT_EQ(value("bi", "CompOverlap", "nConcordant"), isec("bi.vcf.gz", "comp_pass.vcf.gz", "none"));
    EXPECT_EQ(value("bi", "CompOverlap", "nEvalVariants", "dbsnp eval none known"),
              isec("bi.vcf.gz", "dbsnp.vcf.gz", "all"));
    EXPECT_LT(value("bi", "CompOverlap", "nVariantsAtComp"), isec("bi.vcf.gz", "comp.vcf.gz", "all"))
        << "the LowQual comp record is left out";
}

TEST_F(EvaluatorFixture, ValidationReportAsIsec) {
    // Filtered comp records count in nComp, unlike in TP below, which uses the passing ones.
    EXPECT_EQ(value("bi", "ValidationReport", "nComp"), lines("bcftools view -H comp.vcf.gz"));
    EXPECT_EQ(value("bi", "ValidationReport", "TP"), isec("bi_poly.vcf.gz", "comp_pass.vcf.gz", "all"));
}

TEST_F(EvaluatorFixture, VariantSummaryAsStats) {
    const Stats& bi = *stats.at("bi");
    long indels = 0, large = 0;
    // An indel of 50 bases still goes to `indels`, one of 51 to `large`; symbolic records join the
    // large ones in nSVs.
    for (const auto& [length, sites] : bi.indelLengths()) (std::labs(length) <= 50 ? indels : large) += sites;
    EXPECT_EQ(value("bi", "VariantSummary", "nSNPs"), bi.sn("number of SNPs:"));
    EXPECT_EQ(value("bi", "VariantSummary", "nIndels"), indels);
    EXPECT_EQ(value("bi", "VariantSummary", "nSVs"), large + bi.sn("number of others:"));
    EXPECT_GE(large, 1);
}

TEST_F(EvaluatorFixture, MultiallelicSummaryAsStats) {
    // Uses the full set, as the "bi" subset has no multiallelic sites.
    EXPECT_EQ(value("eval", "MultiallelicSummary", "nMultiSNPs"),
              stats.at("eval")->sn("number of multiallelic SNP sites:"));
    EXPECT_GE(value("eval", "MultiallelicSummary", "nMultiSNPs"), 1);
}

TEST_F(EvaluatorFixture, ProcessedLociAreTheContigLengths) {
    // The second column of a .fai index is the sequence length, so the sum is the whole reference
    // and does not depend on the number of records.
    const long bases = std::atol(sh("awk '{ s += $2 } END { print s }' " + ref + ".fai").c_str());
    for (const char* table : {"CountVariants", "MultiallelicSummary", "VariantSummary"})
        EXPECT_EQ(value("bi", table, "nProcessedLoci"), bases) << table;
}

TEST_F(EvaluatorFixture, SameReportAtEveryThreadCountAndWindowSize) {
    // Written during set-up with 8 threads and the default windows. The runs below use their own
    // output names, so this file stays the reference for a byte-by-byte comparison.
    const std::string expected = testkit::readFile(dir->file("eval.txt"));
    EXPECT_EQ(evaluate("-t 1", "eval.vcf.gz", "t1.txt"), expected);
    EXPECT_EQ(evaluate("-t 8 --traverse_param 100000/1000", "eval.vcf.gz", "large.txt"), expected);
    EXPECT_EQ(evaluate("-t 8 --traverse_param 20000/500", "eval.vcf.gz", "small.txt"), expected);
}

}  // namespace
