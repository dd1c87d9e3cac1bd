// VEVazavo through the driver: the planted junctions of bnd_fixture.py
// against its expected.tsv, the same output at any thread count and window,
// the candidate dump, the failures and the usage; then the kit's small set
// called by Helicaro, paired and scored by sv_score.py against the planted
// junctions, with delly's recall printed beside ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

using testkit::runDriver;
using testkit::shellIn;
using testkit::splitText;

// The fixtures below fail, not skip, when one of these is absent, so a machine without them cannot
// report a pass.
bool haveTools() {
    return testkit::haveTool("bgzip") && testkit::haveTool("bcftools") && testkit::havePythonModules("pysam");
}

// The data lines of a (bgzipped) VCF.
std::vector<std::string> dataLines(const std::string& path) {
    std::vector<std::string> out;
    // The command runs in /, so the path has to be absolute. Blank lines are dropped, which keeps
    // a trailing newline from counting as a record.
    for (const std::string& line : splitText(shellIn("/", "bgzip -dc '" + path + "'"), '\n'))
        if (!line.empty() && line[0] != '#') out.push_back(line);
    return out;
}

// The value of INFO key `key` in a data line, or "." when absent.
std::string infoValue(const std::string& line, const std::string& key) {
    const std::vector<std::string> columns = splitText(line, '\t');
    // INFO is the eighth column, so a shorter line has none to search.
    if (columns.size() < 8) return ".";
    // The match includes the "=", so looking up CIPOS does not stop at a longer key such as
    // CIPOS95, and a flag without a value counts as absent.
    for (const std::string& item : splitText(columns[7], ';'))
        if (item.rfind(key + "=", 0) == 0) return item.substr(key.size() + 1);
    return ".";
}

// The planted junctions, made once for the suite.
class BndFixture : public testing::Test {
protected:
    // googletest calls this once per suite, and VEVazavoFailures inherits it, so that suite builds
    // its own planted set in the same static pointer.
    static void SetUpTestSuite() {
        if (!haveTools()) return;
        dir_ = new testkit::TempDir;
        const testkit::CommandResult made =
            testkit::runCommand("/usr/bin/python3 " BND_FIXTURE " " + dir_->path() + " 2>&1");
        // A failed script run leaves dir_ null, so SetUp stops each test before it can read
        // half-written files.
        if (made.status != 0) {
            ADD_FAILURE() << made.output;
            delete dir_;
            dir_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        // Deleting null is harmless when set-up made nothing. The reset matters because the next
        // suite to use this fixture tests the same pointer.
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests may use dir_
        // without checking it. It is also null after a failed script run, whose output was
        // reported at suite set-up.
        if (!dir_) FAIL() << "no bgzip, bcftools or pysam";
    }
    static std::string input(const std::string& name) { return dir_->file(name); }
    // VEVazavo on bnd.vcf.gz into `out` in `dir`.
    static testkit::DriverRun pair(const testkit::TempDir& dir, const std::string& driverOptions,
                                   const std::string& algoOptions = "") {
        // Driver options go before --algo and the algo's own options after it, with the output
        // file as the last word.
        return runDriver(dir.path(), driverOptions + " -r " + input("ref.fa") + " --algo VEVazavo -v " +
                                         input("bnd.vcf.gz") + " " + algoOptions + " " + dir.file("out.vcf.gz"));
    }

    // Owned by the suite: set in SetUpTestSuite, deleted in TearDownTestSuite, and only read by
    // the tests.
    static testkit::TempDir* dir_;
};

testkit::TempDir* BndFixture::dir_ = nullptr;

// Walks input and output side by side and looks up the expected rows by CHROM:POS. A record with
// no paired allele has to come back unchanged; any other may differ only in ALT and in what is
// added to INFO.
TEST_F(BndFixture, EveryAlleleAsExpected) {
    testkit::TempDir dir;
    const testkit::DriverRun r = pair(dir, "-t 8");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> in = dataLines(input("bnd.vcf.gz"));
    const std::vector<std::string> out = dataLines(dir.file("out.vcf.gz"));
    // Equal counts let index i stand for the same record in both lists; the loop below relies on
    // that.
    ASSERT_EQ(out.size(), in.size());
    // expected.tsv: CHROM POS allele ALT BNDOVL CIPOS, one row per allele.
    std::map<std::string, std::vector<std::vector<std::string>>> expected;
    for (const std::string& row : splitText(testkit::readFile(input("expected.tsv")), '\n')) {
        const std::vector<std::string> f = splitText(row, '\t');
        ASSERT_EQ(f.size(), 6u) << row;
        // Rows of a record with several alleles collect under one key in file order, which has to
        // be the order of its ALT column.
        expected[f[0] + ":" + f[1]].push_back(f);
    }
    // Counts the records that reach the pairing checks, so the test cannot pass on output where
    // nothing was expected to pair.
    size_t paired = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        const std::vector<std::string> o = splitText(out[i], '\t');
        const std::vector<std::string> n = splitText(in[i], '\t');
        SCOPED_TRACE(in[i].substr(0, 120));
        ASSERT_EQ(o.size(), n.size());
        const auto& rows = expected[o[0] + ":" + o[1]];
        // One row per ALT allele. A position absent from expected.tsv gives an empty list here and
        // fails, and two records at one position would fail too, since their rows merge under one
        // key.
        ASSERT_EQ(rows.size(), splitText(n[4], ',').size());
        // A "." in the overlap column marks an allele expected to stay unpaired. Only when all
        // alleles are so must the line match byte for byte.
        if (std::all_of(rows.begin(), rows.end(), [](const auto& f) { return f[4] == "."; })) {
            EXPECT_EQ(out[i], in[i]);
            continue;
        }
        ++paired;
        std::vector<std::string> alts, overlaps;
        for (const auto& f : rows) {
            alts.push_back(f[3]);
            overlaps.push_back(f[4]);
        }
        // Both lists keep one entry per allele, so in a record with one paired allele of two the
        // unpaired one still holds its place, as in BNDOVL=60,.
        EXPECT_EQ(splitText(o[4], ','), alts);
        EXPECT_EQ(splitText(infoValue(out[i], "BNDOVL"), ','), overlaps);
        // CIPOS belongs to the record and not to an allele, so the first row's value serves for
        // the whole line.
        EXPECT_EQ(infoValue(out[i], "CIPOS"), rows[0][5]);
        // Everything else as it came in, INFO only extended.
        for (size_t c : {0, 1, 2, 3, 5, 6, 8, 9}) EXPECT_EQ(o[c], n[c]) << c;
        // The old INFO text plus ";" must be a prefix of the new one: added keys come after the
        // existing ones, which keep their order and values.
        EXPECT_EQ(o[7].rfind(n[7] + ";", 0), 0u);
    }
    EXPECT_GT(paired, 100u);
    const std::string header = shellIn(dir.path(), "bgzip -dc out.vcf.gz | grep '^##INFO'");
    EXPECT_NE(header.find("##INFO=<ID=CIPOS,Number=2,Type=Integer,Description=\"Confidence interval around POS for "
                          "imprecise variants\">"),
              std::string::npos);
    EXPECT_NE(header.find("##INFO=<ID=BNDOVL,Number=A,Type=Integer,Description=\"Overlapped bases between breakend "
                          "mates\">"),
              std::string::npos);
    EXPECT_TRUE(testkit::pathExists(dir.file("out.vcf.gz.tbi")));
    // A region query needs the index, so equal counts show that the .tbi finds every c2 record.
    // The tab in the grep pattern keeps a name such as c20 out of the count.
    EXPECT_EQ(shellIn(dir.path(), "bcftools view -H out.vcf.gz c2 | wc -l"),
              shellIn(dir.path(), "bgzip -dc out.vcf.gz | grep -c '^c2\t'"));
    EXPECT_EQ(testkit::vcfProblems(dir.file("out.vcf.gz")), "");
}

// More than 100 breakends, so the pool runs chunk tasks.
TEST_F(BndFixture, SameOutputAtAnyThreadCountAndWindow) {
    testkit::TempDir base;
    ASSERT_EQ(pair(base, "-t 1").status, 0);
    // The decompressed text is compared, header included, so differences in how the file was cut
    // into bgzip blocks do not matter.
    const std::string expected = shellIn(base.path(), "bgzip -dc out.vcf.gz");
    for (const char* options : {"-t 8", "-t 8 --traverse_param 10000/300"}) {
        SCOPED_TRACE(options);
        testkit::TempDir dir;
        ASSERT_EQ(pair(dir, options).status, 0);
        EXPECT_EQ(shellIn(dir.path(), "bgzip -dc out.vcf.gz"), expected);
    }
}

TEST_F(BndFixture, DumpListsCandidatesByDescendingOverlap) {
    testkit::TempDir dir;
    const testkit::DriverRun r = pair(dir, "-t 4", "--dump_matches");
    ASSERT_EQ(r.status, 0) << r.err;
    // overlap, shift, chrom:pos:side, support, chrom:pos:side, support
    std::vector<int> overlaps;
    for (const std::string& line : splitText(r.err, '\n')) {
        const std::vector<std::string> f = splitText(line, '\t');
        // Standard error also carries other messages. A candidate line is told apart by its six
        // tab-separated fields and a first field made of digits alone.
        if (f.size() != 6 || f[0].find_first_not_of("0123456789") != std::string::npos) continue;
        // Fields 2 and 4 name the two ends as chrom:pos:side, where side is L or R.
        for (size_t side : {2, 4}) {
            const std::vector<std::string> end = splitText(f[side], ':');
            ASSERT_EQ(end.size(), 3u) << line;
            EXPECT_TRUE(end[2] == "L" || end[2] == "R") << line;
        }
        overlaps.push_back(std::stoi(f[0]));
    }
    // At least one candidate per planted junction.
    size_t pairedAlleles = 0;
    for (const std::string& row : splitText(testkit::readFile(input("expected.tsv")), '\n')) {
        const std::vector<std::string> f = splitText(row, '\t');
        // Adding the boolean counts the rows that have an overlap other than "." and "0".
        pairedAlleles += f.size() == 6 && f[4] != "." && f[4] != "0";
    }
    EXPECT_GT(pairedAlleles, 100u);
    // A junction accounts for up to two paired alleles but needs just one candidate line, hence
    // the doubling: 120 paired alleles ask for at least 60 lines.
    EXPECT_GE(overlaps.size() * 2, pairedAlleles);
    // Read from the back, a descending list is ascending. Equal neighbours are allowed.
    EXPECT_TRUE(std::is_sorted(overlaps.rbegin(), overlaps.rend()));
}

// One command line that has to fail. Besides {dir}, the arguments may hold {out}, which stands for
// the test's own scratch folder.
struct FailureCase {
    const char* name;
    const char* arguments;  // {dir}: the fixture folder; the output out.vcf.gz is appended
    int status;
    const char* line;  // standard error has a line starting with it
};

// The last column is only the start of the message, so text that varies, such as a path, can
// follow it. Both 1 and 255 occur as exit status, and each row pins its own.
const FailureCase FAILURES[] = {
    {"NoReference", "--algo VEVazavo -v {dir}/bnd.vcf.gz", 1, "Error: VEVazavo: Missing reference"},
    {"UnknownOption", "-r {dir}/ref.fa --algo VEVazavo -v {dir}/bnd.vcf.gz --bogus 1", 1,
     "VEVazavo: unknown option"},
    {"NoOutput", "-r {dir}/ref.fa --algo VEVazavo -v {dir}/bnd.vcf.gz", 1, "VEVazavo: missing output file"},
    {"NegativeMinMatch", "-r {dir}/ref.fa --algo VEVazavo -v {dir}/bnd.vcf.gz --min_match -1", 1,
     "VEVazavo: min_match must not be negative"},
    {"NegativeMaxOverlap", "-r {dir}/ref.fa --algo VEVazavo -v {dir}/bnd.vcf.gz --max_overlap -5", 1,
     "VEVazavo: max_overlap must not be negative"},
    {"Passthru", "-r {dir}/ref.fa --passthru --algo VEVazavo -v {dir}/bnd.vcf.gz", 255,
     "Algo VEVazavo does not support non-traversal mode"},
    {"Shard", "-r {dir}/ref.fa --shard c1:1-10000 --algo VEVazavo -v {dir}/bnd.vcf.gz", 1,
     "Algo VEVazavo does not support sharded traversal mode"},
    {"MissingVcf", "-r {dir}/ref.fa --algo VEVazavo -v {out}/none.vcf.gz", 255, "Error: Failed to open vcf file"},
    {"UnindexedVcf", "-r {dir}/ref.fa --algo VEVazavo -v {out}/plain.vcf.gz", 255,
     "Error: Failed to load index for"},
};

class VEVazavoFailures : public BndFixture, public testing::WithParamInterface<FailureCase> {};

// Fills in the placeholders, runs the driver and checks three things: the exit status, a line of
// standard error with the expected start, and that no output was left behind.
TEST_P(VEVazavoFailures, StatusLineAndNoOutput) {
    const FailureCase& c = GetParam();
    testkit::TempDir dir;
    // Only the VCF is copied and not its index, which is what the UnindexedVcf row needs. Nothing
    // creates none.vcf.gz, the file named by MissingVcf.
    shellIn(dir.path(), "cp " + input("bnd.vcf.gz") + " plain.vcf.gz");
    std::string arguments = c.arguments;
    // Replaces each occurrence; 5 is the length of "{dir}", and of "{out}" in the next loop. dir_
    // is the shared planted set, dir this test's scratch folder.
    for (size_t at; (at = arguments.find("{dir}")) != std::string::npos;) arguments.replace(at, 5, dir_->path());
    for (size_t at; (at = arguments.find("{out}")) != std::string::npos;) arguments.replace(at, 5, dir.path());
    // The NoOutput row is the one that must lack the final word, so it is picked out by name.
    if (std::string(c.name) != "NoOutput") arguments += " " + dir.file("out.vcf.gz");
    const testkit::DriverRun r = runDriver(dir.path(), arguments);
    EXPECT_EQ(r.status, c.status) << r.err;
    bool found = false;
    for (const std::string& line : splitText(r.err, '\n')) found = found || line.rfind(c.line, 0) == 0;
    EXPECT_TRUE(found) << r.err;
    // Looks for any name containing "out", hidden ones included, so a leftover index or temporary
    // file counts as well. The "|| true" covers grep's non-zero status on no match, which is the
    // passing case.
    EXPECT_EQ(shellIn(dir.path(), "ls -a | grep out || true"), "");
}

INSTANTIATE_TEST_SUITE_P(Run, VEVazavoFailures, testing::ValuesIn(FAILURES),
                         [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The usage goes to standard error although the status is 0.
TEST(VEVazavoHelp, UsageListsOnlyTheVcfRow) {
    testkit::TempDir dir;
    const testkit::DriverRun r = runDriver(dir.path(), "--help algo VEVazavo");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string usage =
        "Usage for VEVazavo:\n  driver -r reference.fasta [driver_options] \\\n         --algo VEVazavo "
        "[algo_options] output.vcf[.gz]\n\nOptions for VEVazavo:\n  -v, --vcf             Input VCF file\n";
    EXPECT_NE(r.err.find(usage), std::string::npos) << r.err;
    // These options are left out of the help but still work: other tests pass --min_match and
    // --dump_matches.
    for (const char* hidden : {"min_support", "min_match", "max_insertion", "max_overlap", "dump_matches"})
        EXPECT_EQ(r.err.find(hidden), std::string::npos) << hidden;
}

// Helicaro's breakends on the kit's small tumor set, paired and scored.
class HelicaroBreakends : public testing::Test {
protected:
    // An empty path from simSet means that the set is not available.
    void SetUp() override {
        sim_ = testkit::simSet("small");
        if (sim_.empty() || !haveTools()) FAIL() << "no simulation set, bcftools or pysam";
    }
    // Runs inside dir, so callers can name their files relative to it. The planted junctions go
    // first, then the calls and options in `arguments`.
    testkit::CommandResult score(const testkit::TempDir& dir, const std::string& arguments) const {
        return testkit::runCommand("cd '" + dir.path() + "' && /usr/bin/python3 " SV_SCORE " " + sim_ +
                                   "/sv.vcf.gz " + arguments);
    }
    std::string sim_;
};

// Calls once with Helicaro, pairs that one file under three driver settings, then scores the
// result.
TEST_F(HelicaroBreakends, PairsEveryJunctionBothOfWhoseBreakendsWereCalled) {
    testkit::TempDir dir;
    const testkit::DriverRun called =
        runDriver(dir.path(), "-t 8 -r " + sim_ + "/ref.fa -i " + sim_ +
                                  "/tumor.bam --algo Helicaro --var_type snp,indel,bnd calls.vcf.gz");
    ASSERT_EQ(called.status, 0) << called.err;
    std::string expected;
    for (const char* options : {"-t 8", "-t 1", "-t 8 --traverse_param 10000/300"}) {
        SCOPED_TRACE(options);
        const testkit::DriverRun r = runDriver(dir.path(), std::string(options) + " -r " + sim_ +
                                                               "/ref.fa --algo VEVazavo -v calls.vcf.gz out.vcf.gz");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string text = shellIn(dir.path(), "bgzip -dc out.vcf.gz");
        // The first run sets the text that the later runs must repeat; its own comparison holds
        // trivially. Each run overwrites out.vcf.gz, so the checks after the loop read the last
        // one.
        if (expected.empty()) expected = text;
        EXPECT_EQ(text, expected);
    }
    EXPECT_EQ(testkit::vcfProblems(dir.file("out.vcf.gz")), "");
    EXPECT_EQ(testkit::runCommand("bcftools view -H " + dir.file("out.vcf.gz") + " chr2 > /dev/null").status, 0);
    // Records without a paired allele are the input's lines.
    const std::vector<std::string> in = dataLines(dir.file("calls.vcf.gz"));
    const std::vector<std::string> out = dataLines(dir.file("out.vcf.gz"));
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < out.size(); ++i) {
        // A record with one paired allele among several has a list such as "60,." here, so it is
        // not held to the input line.
        if (infoValue(out[i], "BNDOVL") == ".") {
            EXPECT_EQ(out[i], in[i]);
        }
    }

    const testkit::CommandResult ours =
        score(dir, "out.vcf.gz --input-breakends calls.vcf.gz --classes clonal,germline --json");
    ASSERT_EQ(ours.status, 0) << ours.output;
    // The readable report is only printed. The checks use the JSON form asked for above.
    std::cout << score(dir, "out.vcf.gz --input-breakends calls.vcf.gz").output;
    // The quoted 'EOF' stops the shell from expanding anything in the JSON. The script prints four
    // figures on its first line and then the missed breakends, which show up in the failure
    // messages.
    const testkit::CommandResult check = testkit::runCommand(
        "/usr/bin/python3 -c 'import json,sys; s=json.load(sys.stdin); b=s[\"input_breakends\"]; "
        "p=s[\"pairs\"]; print(b[\"eligible\"], b[\"paired\"], p[\"calls\"], p[\"false\"]); "
        "[print(\"missed\", m) for m in b[\"missed\"]]' <<'EOF'\n" +
        ours.output + "\nEOF");
    std::istringstream figures(check.output);
    // If the script prints no figures, eligible stays at or below 0 and the first check fails, so
    // a broken report cannot pass.
    int eligible = -1, paired = -1, pairs = -1, falsePairs = -1;
    figures >> eligible >> paired >> pairs >> falsePairs;
    EXPECT_GT(eligible, 0) << check.output;
    EXPECT_EQ(paired, eligible) << check.output;
    // At most one pair in twenty may be false: with 60 pairs, 3 false ones pass (3 * 20 = 60) and
    // 4 do not.
    EXPECT_LE(falsePairs * 20, pairs) << check.output;

    // delly on the same reads, both recalls over all planted junctions.
    if (testkit::haveTool("delly") &&
        testkit::runCommand("cd '" + dir.path() + "' && OMP_NUM_THREADS=2 delly call -g " + sim_ +
                            "/ref.fa -o delly.bcf " + sim_ + "/tumor.bam > delly.log 2>&1")
                .status == 0) {
        // Tail of a shell pipeline that picks one number out of the JSON report. Both recalls are
        // printed and neither is checked, so delly's result cannot fail the test.
        const std::string recall =
            "| /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)[\"junctions\"][\"recall\"])'";
        std::cout << "junction recall: VEVazavo "
                  << testkit::runCommand("cd '" + dir.path() + "' && /usr/bin/python3 " SV_SCORE " " + sim_ +
                                         "/sv.vcf.gz out.vcf.gz --json " + recall)
                         .output
                  << "junction recall: delly "
                  << testkit::runCommand("cd '" + dir.path() + "' && /usr/bin/python3 " SV_SCORE " " + sim_ +
                                         "/sv.vcf.gz delly.bcf --json " + recall)
                         .output;
    } else {
        std::cout << "peer: delly is not installed or failed; no peer report\n";
    }
}

}  // namespace
