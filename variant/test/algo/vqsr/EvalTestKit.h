// Small inputs for VariantEvaluator tests and a reader of its report: a
// one-contig reference, bgzipped and indexed VCFs from record lines, and
// the report's tables by name with their rows by stratum.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace evaltest {

constexpr const char* CONTIG = "chr1";
constexpr unsigned CONTIG_LENGTH = 3000;

// Whether bgzip and tabix are on PATH (the tests skip without them).
bool haveIndexTools();
// dir/ref.fa and its .fai: CONTIG of CONTIG_LENGTH seeded bases.
void writeReference(const std::string& dir);
// dir/name (a ".vcf.gz" name) with its .tbi: a header for CONTIG (and
// the lines of `extraHeader`) and `samples`, then `records`, each with its
// columns separated by blanks.
// Returns the path.
std::string writeVcf(const std::string& dir, const std::string& name, const std::vector<std::string>& records,
                     const std::vector<std::string>& samples = {"S1"}, const std::string& extraHeader = "");

// A report in GATK report text form.
class Report {
public:
    struct Table {
        std::string formatLine;
        std::string nameLine;
        std::vector<std::string> header;
        std::vector<std::vector<std::string>> rows;
    };

    explicit Report(const std::string& text);
    // The table `name`; a test failure and an empty table when missing.
    const Table& table(const std::string& name) const;
    // The strata of `name`'s rows in order, each "comp eval jexl novelty"
    // (one per row, so a table of 20 rows per stratum repeats each 20 times).
    std::vector<std::string> strata(const std::string& name) const;
    // The value of `column` in row `nth` of stratum `stratum` of `name`; ""
    // when there is no such row.
    std::string value(const std::string& name, const std::string& stratum, const std::string& column,
                      int nth = 0) const;

    std::string firstLine;
    std::vector<std::string> order;  // table names in report order

private:
    std::map<std::string, Table> tables_;
    std::string pendingFormat_;
};

}  // namespace evaltest
