// The SV calling run through the driver: evidence collected by TNsv on the
// kit's small set, then the solver run of the combined caller with its debug
// lines, against bcftools counts of the evidence; the same output and counts
// at any thread count and window; the evidence reader's failures.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "algo/TNsv/SvSolverRuns.h"
#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

using testkit::runDriver;
using testkit::shellIn;
using testkit::splitText;

// Each test works in its own temporary directory: evidence() must run first, because solver()
// refers by bare name to the data, mate and pre files it leaves there. frameLines() then reduces
// the captured standard error to text that can be compared between runs.
class SvSolver : public testing::Test {
protected:
    void SetUp() override {
        // FAIL is fatal in SetUp, so gtest does not run the test body: a machine without the set
        // or the tools shows a failure, not a skip.
        sim_ = testkit::simSet("small");
        if (sim_.empty() || !testkit::haveTool("bcftools") || !testkit::haveTool("tabix"))
            FAIL() << "no simulation set, bcftools or tabix";
    }
    std::string inputs() const {
        return " -r " + sim_ + "/ref.fa -i " + sim_ + "/tumor.bam -i " + sim_ + "/normal.bam";
    }
    // Evidence files and the header-only two-sample pre.vcf.gz in `dir`.
    void evidence(const testkit::TempDir& dir) const {
        const testkit::DriverRun r =
            runDriver(dir.path(), "-t 8" + inputs() +
                                      " --algo TNsv --tumor_sample tumor --normal_sample normal --data_tmp_output "
                                      "data.vcf.gz --mate_tmp_output mate.vcf.gz ev");
        // gtest's fatal assertions need a function returning void, so this helper cannot be
        // changed to return a value while it uses ASSERT_EQ.
        ASSERT_EQ(r.status, 0) << r.err;
        // The doubled backslashes leave \n and \t for the shell's printf to expand. The file goes
        // through bgzip because tabix indexes only BGZF-compressed input.
        shellIn(
            dir.path(),
            "printf '##fileformat=VCFv4.2\\n#CHROM\\tPOS\\tID\\tREF\\tALT\\tQUAL\\tFILTER\\tINFO\\tFORMAT\\ttumor\\t"
            "normal\\n' | bgzip > pre.vcf.gz && tabix -p vcf pre.vcf.gz");
    }
    // `options` lands after --algo and just before the output name, so it reaches the algorithm,
    // while `driverOptions` comes first. The failure cases replace `data` and `mate` with damaged
    // files.
    testkit::DriverRun solver(const testkit::TempDir& dir, const std::string& driverOptions, const std::string& options,
                              const std::string& data = "data.vcf.gz", const std::string& mate = "mate.vcf.gz") const {
        return runDriver(dir.path(), driverOptions + inputs() +
                                         " --algo Kelvano --sv_solver --pre_output pre.vcf.gz --sv_data_tmp_output " +
                                         data + " --sv_mate_tmp_output " + mate +
                                         " --tumor_sample tumor --normal_sample normal --sv_debug " + options +
                                         " out.vcf.gz");
    }
    // The run's own lines: from "Input params: " to the last "Current mem: ".
    static std::vector<std::string> frameLines(const std::string& err) {
        std::vector<std::string> out;
        // Set by the "Input params: " line and cleared after the line holding "\rIdentified ",
        // which is itself still kept.
        bool in = false;
        // The split is on '\n' only, so progress texts that overwrite each other with '\r' stay
        // together in one entry.
        for (const std::string& line : splitText(err, '\n')) {
            in = in || line == "Input params: ";
            // Times and memory change from run to run.
            if (line.find("Elapsed time") != std::string::npos || line.rfind("TNsv 2nd stage: progress", 0) == 0 ||
                line.rfind("TNsv 3rd stage: progress", 0) == 0 || line.rfind("Set seed 32 takes ", 0) == 0)
                continue;
            // 13 is the length of "Current mem: ", so the label stays and the figure after it
            // goes: "Current mem: 512" becomes "Current mem: ".
            const size_t memory = line.find("Current mem: ");
            if (in) out.push_back(memory == std::string::npos ? line : line.substr(0, memory + 13));
            if (in && line.find("\rIdentified ") != std::string::npos) in = false;
        }
        return out;
    }

    std::string sim_;
};

// The evidence is collected once and solved twice, without and with --syn_mode, the second run
// writing the same out.vcf.gz. Expected counts are recomputed here from the records bcftools
// reads, then compared with the debug lines by position.
TEST_F(SvSolver, FrameLinesAgainstTheEvidence) {
    testkit::TempDir dir;
    evidence(dir);
    // The oracle: bcftools' values of every data record.
    std::vector<std::pair<uint32_t, uint32_t>> records;  // rct, tmapq
    for (const std::string& row :
         splitText(shellIn(dir.path(), "bcftools query -f '%INFO/rct\\t%INFO/tmapq\\n' data.vcf.gz 2>&1"), '\n')) {
        const std::vector<std::string> f = splitText(row, '\t');
        records.emplace_back(std::stoul(f[0]), std::stoul(f[1]));
    }
    // With only a handful of records the count comparisons below could agree by chance or at zero.
    ASSERT_GT(records.size(), 10u);
    // uniq without sort counts runs of equal names, which equals the number of contigs because an
    // indexed file keeps each contig's records together. The text keeps the newline of wc, hence
    // the "\n" added where it is compared.
    const std::string contigsWithRecords =
        shellIn(dir.path(), "bcftools query -f '%CHROM\\n' data.vcf.gz | uniq | wc -l");
    // The order of the redirections matters: standard error goes to the captured stream first,
    // then standard output is dropped, so only bcftools' complaints are left.
    for (const std::string file : {"data.vcf.gz", "mate.vcf.gz"})
        EXPECT_EQ(shellIn(dir.path(), "bcftools view " + file + " 2>&1 >/dev/null"), "") << file;

    for (bool syn : {false, true}) {
        SCOPED_TRACE(syn ? "syn_mode" : "breakend mode");
        const testkit::DriverRun r = solver(dir, "-t 8", syn ? "--syn_mode" : "");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> lines = frameLines(r.err);
        const std::vector<std::string> labels = {
            "syn_mode",           "pairend_mode", "sv_type",   "min_mapQ",  "Normal sample",  "Tumor_sample",
            "gaptolinit",         "MinSVSize",    "MaxSVSize", "MinMutLen", "MinReadSupport", "InitMinMutLen",
            "InitMinReadSupport", "minMatchLen",  "MaxGap",    "MinGap",    "isize_margin",   "minReadPairSupport",
            "min_read_support"};
        ASSERT_GT(lines.size(), labels.size() + 1) << r.err;
        std::map<std::string, std::string> values;
        for (size_t i = 0; i < labels.size(); ++i) {
            const std::string& line = lines[i + 1];
            // The 2 covers the leading tab and the '='; what follows them is the value.
            ASSERT_EQ(line.substr(0, labels[i].size() + 2), "\t" + labels[i] + "=") << line;
            values[labels[i]] = line.substr(labels[i].size() + 2);
        }
        EXPECT_EQ(values["syn_mode"], syn ? "1" : "0");
        // Only --syn_mode differs between the two runs, so these limits are defaults that the mode
        // itself selects.
        EXPECT_EQ(values["MaxSVSize"], syn ? "1000000" : "2147483647");
        EXPECT_EQ(values["min_mapQ"], syn ? "-1" : "6");
        EXPECT_EQ(values["MinSVSize"], "150");
        EXPECT_EQ(values["min_read_support"], "-1000");
        EXPECT_EQ(values["Normal sample"] + " " + values["Tumor_sample"], "normal tumor");
        EXPECT_EQ(lines[labels.size() + 1], "Current mem: ");

        size_t kept = 0, above3 = 0;
        for (const auto& [rct, tmapq] : records) {
            // The breakend mode keeps a record only when tmapq / rct is strictly above 6: with rct
            // 4, tmapq 24 gives 6.0 and is dropped, 25 gives 6.25 and is kept. Integer division
            // would turn the latter into 6 and lose it. Synthetic mode has threshold -1 and keeps
            // everything.
            if (!syn && !(static_cast<float>(tmapq) / static_cast<float>(rct) > 6.0f)) continue;
            ++kept;
            // Strictly more than 3, and only among kept records: a record with rct 3 is not
            // counted although the printed threshold is 3.
            above3 += rct > 3;
        }
        if (syn) {
            EXPECT_EQ(kept, records.size());
        }
        const std::string n = std::to_string(records.size());
        // In printed order. "Read" counts the records before the quality filter, the last figure
        // those after it, and both support lines must give the same number.
        std::vector<std::string> expected = {
            syn ? "SV detections with DEL INV DUP " : "SV detections with FUS ",
            "Read " + n + " records",
            "With default min_read_support (3), there are " + std::to_string(above3) + " breaking points",
            "With min_read_support 3, there are " + std::to_string(above3) + " breaking points",
            std::string("With MapQ threshold ") + (syn ? "-1" : "6") + ", there are " + std::to_string(kept) +
                " breaking points",
            "Current mem: "};
        for (size_t i = 0; i < expected.size(); ++i) {
            // Checked on every pass, since the next statement indexes `lines` and a shortened
            // report must fail cleanly.
            ASSERT_LT(labels.size() + 2 + i, lines.size());
            EXPECT_EQ(lines[labels.size() + 2 + i], expected[i]);
        }
        // The text runs from the first "\rLoad " to the newline, so a second progress update
        // within that line would break the equality.
        const std::string tail = r.err.substr(r.err.find("\rLoad "));
        EXPECT_EQ(tail.substr(0, tail.find('\n')), "\rLoad " + std::to_string(kept) + "." + std::string(21, ' '));
        size_t dedup = 0;
        // Moving `at` one past each match finds the next one. Synthetic mode must print one
        // "\rDedup " per contig with records, the breakend mode none.
        for (size_t at = 0; (at = r.err.find("\rDedup ", at)) != std::string::npos; ++at) ++dedup;
        EXPECT_EQ(std::to_string(dedup) + "\n", syn ? contigsWithRecords : "0\n");
        // The count line counts the calls written: symbolic records in
        // synthetic mode; breakend pairs (two records, one call) and
        // insertions in the default mode; the pre-output has none.
        const std::string written = shellIn(dir.path(), "bcftools view -H out.vcf.gz | wc -l");
        EXPECT_NE(written, "0\n");
        EXPECT_NE(r.err.find("\rDetecting" + std::string(33, ' ')), std::string::npos);
        // For example, 6 bnd_ records and 3 others are 9 records but 6 / 2 + 3 = 6 calls. An
        // unpaired breakend would give a fraction, which cannot match the printed count.
        std::string counted = shellIn(dir.path(),
                                      "bcftools view -H out.vcf.gz | awk '$3 ~ /^bnd_/ { b++ } "
                                      "$3 !~ /^bnd_/ { n++ } END { print b / 2 + n }'");
        counted.pop_back();
        // b / 2 + n equals b + n only when b is 0, so the inequality proves that breakends were
        // written.
        if (!syn) {
            EXPECT_NE(counted + "\n", written);
        }
        EXPECT_NE(r.err.find("\rIdentified " + counted + " SVs" + std::string(13, ' ') + "\n"), std::string::npos);
        EXPECT_EQ(shellIn(dir.path(), "bcftools view out.vcf.gz 2>&1 >/dev/null"), "");
        EXPECT_EQ(svtest::referenceMismatches(dir.path(), sim_, "out.vcf.gz"), "");
        const std::string header = shellIn(dir.path(), "bcftools view -h out.vcf.gz");
        // The comma after each ID stops a longer ID with the same beginning from matching.
        for (const char* id : {syn ? "##ALT=<ID=INV," : "##ALT=<ID=BND,", "##ALT=<ID=INS,", "##FORMAT=<ID=AD,",
                               "##FILTER=<ID=q30,", "##INFO=<ID=MATEID,"})
            EXPECT_NE(header.find(id), std::string::npos) << id;
    }
}

// The output and the counts at one and eight threads and with small shards
// and windows.
TEST_F(SvSolver, SameOutputAndCountsInEveryRun) {
    testkit::TempDir dir;
    evidence(dir);
    // Joins the filtered debug lines with the whole decompressed VCF, header included, so a header
    // that recorded the thread count would fail the comparison. The lambda returns a string, which
    // rules out ASSERT macros inside it.
    auto outcome = [&](const std::string& options) {
        const testkit::DriverRun r = solver(dir, options, "");
        EXPECT_EQ(r.status, 0) << r.err;
        std::string lines;
        for (const std::string& line : frameLines(r.err)) lines += line + "\n";
        return lines + shellIn(dir.path(), "bgzip -dc out.vcf.gz");
    };
    const std::string expected = outcome("-t 1");
    // Without this, runs that printed no frame at all would compare equal.
    EXPECT_NE(expected.find("Read "), std::string::npos);
    for (const char* options : {"-t 8", "-t 8 --traverse_param 100000/1000"}) {
        SCOPED_TRACE(options);
        EXPECT_EQ(outcome(options), expected);
    }
}

struct SolverFailure {
    const char* name;
    const char* data;
    const char* mate;
    const char* line;
};

// The two truncation messages differ in punctuation, a colon for the data file and a comma for the
// mate file, and each must be matched as written.
const SolverFailure SOLVER_FAILURES[] = {
    {"MissingDataFile", "none.vcf.gz", "mate.vcf.gz",
     "Error: Failed to open vcf file none.vcf.gz: No such file or directory"},
    {"MissingMateFile", "data.vcf.gz", "none.vcf.gz",
     "Error: Failed to open vcf file none.vcf.gz: No such file or directory"},
    {"DataWithoutIndex", "noindex.vcf.gz", "mate.vcf.gz", "Error: Failed to load index for noindex.vcf.gz"},
    {"DataCutInsideABlock", "cut.vcf.gz", "mate.vcf.gz", "Error: Failed to read vcf file cut.vcf.gz: truncated file"},
    // Read by the read-pair clustering's chunk tasks.
    {"MateCutInsideABlock", "data.vcf.gz", "matecut.vcf.gz",
     "Error: Failed to read vcf file matecut.vcf.gz, truncated file"},
};

TEST_F(SvSolver, EvidenceReaderFailures) {
    testkit::TempDir dir;
    evidence(dir);
    // The cut files get the index of the complete file, so loading the index succeeds and the
    // failure comes from reading. head copies a smaller file whole, so the evidence must stay
    // larger than 1500 and 5000 bytes for these cases to hold.
    shellIn(dir.path(),
            "cp data.vcf.gz noindex.vcf.gz && head -c 1500 data.vcf.gz > cut.vcf.gz &&"
            " cp data.vcf.gz.tbi cut.vcf.gz.tbi && head -c 5000 mate.vcf.gz > matecut.vcf.gz &&"
            " cp mate.vcf.gz.tbi matecut.vcf.gz.tbi");
    for (const SolverFailure& c : SOLVER_FAILURES) {
        SCOPED_TRACE(c.name);
        const testkit::DriverRun r = solver(dir, "-t 8", "", c.data, c.mate);
        EXPECT_EQ(r.status, 255) << r.err;
        EXPECT_TRUE(r.hasLine(c.line)) << r.err;
        // The cases share one directory, so an output left by one would also fail those after it.
        // grep exits with 1 when nothing matches, which `|| true` hides.
        EXPECT_EQ(shellIn(dir.path(), "ls | grep '^out' || true"), "");
    }
}

}  // namespace
