/*
 * Builds a small reference and indexed VCFs for a test to evaluate, then parses the resulting
 * report text into tables that can be queried. The parser makes one pass and remembers the format
 * line until the table's name line arrives. Lookups go through table(), so a missing table is
 * recorded as a test failure while the caller carries on with an empty one.
 */
#include "EvalTestKit.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace evaltest {

namespace {

constexpr uint64_t REFERENCE_SEED = 95;

// Empty fields between tabs are kept, but one after a final tab is dropped: "a\t\tb\t" gives "a",
// "" and "b".
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    return fields;
}

}  // namespace

bool haveIndexTools() {
    return testkit::haveTool("bgzip") && testkit::haveTool("tabix");
}

void writeReference(const std::string& dir) {
    testkit::writeFasta(dir + "/ref.fa", {{CONTIG, testkit::seededBases(REFERENCE_SEED, CONTIG_LENGTH)}});
}

std::string writeVcf(const std::string& dir, const std::string& name, const std::vector<std::string>& records,
                     const std::vector<std::string>& samples, const std::string& extraHeader) {
    std::string text = "##fileformat=VCFv4.2\n##FILTER=<ID=LowQual,Description=\"Low quality\">\n";
    text += "##contig=<ID=" + std::string(CONTIG) + ",length=" + std::to_string(CONTIG_LENGTH) + ">\n";
    text += extraHeader;
    text += "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n";
    text += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
    if (!samples.empty()) text += "\tFORMAT";
    for (const std::string& sample : samples) text += "\t" + sample;
    text += "\n";
    // Taken by value because the blanks are replaced in place. Each blank becomes one tab, so two
    // in a row make an empty column and no field can contain a space.
    for (std::string record : records) {
        for (char& c : record)
            if (c == ' ') c = '\t';
        text += record + "\n";
    }
    const std::string path = dir + "/" + name;
    // Cuts the three characters of ".gz", so the name must end in it; bgzip then puts the suffix
    // back and produces exactly path.
    const std::string plain = path.substr(0, path.size() - 3);
    testkit::writeFile(plain, text);
    // The order matters: tabix indexes the compressed file that bgzip leaves. Both -f flags let a
    // test write the same name again.
    const testkit::CommandResult r = testkit::runCommand("bgzip -f " + plain + " && tabix -f -p vcf " + path);
    EXPECT_EQ(r.status, 0) << "bgzip/tabix of " << path;
    return path;
}

Report::Report(const std::string& text) {
    std::stringstream in(text);
    std::getline(in, firstLine);
    Table* current = nullptr;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("#:GATKTable:", 0) == 0) {
            const std::string rest = line.substr(12);
            // A table opens with two lines of the same prefix, and the semicolon marks the first,
            // the format line. It is held back because the table's name is not known until the
            // next one.
            if (rest.find(';') != std::string::npos) {
                current = nullptr;
                pendingFormat_ = line;
                continue;
            }
            const std::string name = rest.substr(0, rest.find(':'));
            order.push_back(name);
            current = &tables_[name];
            current->formatLine = pendingFormat_;
            current->nameLine = line;
            continue;
        }
        // Skips blank lines and whatever comes before a table's name line. The first line kept
        // after the name is the header.
        if (!current || line.empty()) continue;
        if (current->header.empty())
            current->header = splitTabs(line);
        else
            current->rows.push_back(splitTabs(line));
    }
}

const Report::Table& Report::table(const std::string& name) const {
    // Static, so the reference returned for a missing table stays valid after the call.
    static const Table none;
    auto found = tables_.find(name);
    if (found == tables_.end()) {
        ADD_FAILURE() << "no table " << name;
        return none;
    }
    return found->second;
}

std::vector<std::string> Report::strata(const std::string& name) const {
    std::vector<std::string> list;
    for (const auto& row : table(name).rows)
        if (row.size() >= 5) list.push_back(row[1] + " " + row[2] + " " + row[3] + " " + row[4]);
    return list;
}

// Counts nth from 0 over the rows of the stratum, going down only on a match, so nth = 2 picks the
// third. A row too short to reach the column gives "" without a failure, whereas an unknown column
// is reported.
std::string Report::value(const std::string& name, const std::string& stratum, const std::string& column,
                          int nth) const {
    const Table& t = table(name);
    size_t at = 0;
    while (at < t.header.size() && t.header[at] != column) ++at;
    if (at == t.header.size()) {
        ADD_FAILURE() << "no column " << column << " in " << name;
        return "";
    }
    const std::vector<std::string> keys = strata(name);
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == stratum && nth-- == 0) return at < t.rows[i].size() ? t.rows[i][at] : "";
    return "";
}

}  // namespace evaltest
