// _ScriptCaller through the driver (build/test/driver_testkit) on a small
// FASTA made here: gVCF blocks across shard edges at several thread counts
// and shard sizes, split outputs, sharded runs merged, and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <sstream>

#include "algo/model/ModelEnvelope.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

using testkit::readFile;
using testkit::runCommand;
using testkit::writeFile;

// Pieces between separators keep their blanks: "a\t\tb" gives three parts. getline yields nothing
// after a final separator, so "a\n" gives one part and empty text gives none. Loops over lines
// therefore see no empty line at the end of a file, but a row whose last column is empty comes
// back one field short.
std::vector<std::string> splitText(const std::string& text, char c) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, c)) parts.push_back(part);
    return parts;
}

// The file without its ##BrevantoCommandLine lines.
std::string withoutCommandLine(const std::string& text) {
    std::string kept;
    // The match is on the start of the line, so the form with ".<algo>" after the key is dropped
    // too. These lines record the arguments, which differ between runs whose records must be
    // equal. Each kept line gets its newline back, so a missing newline at the end of the file
    // does not show in a comparison.
    for (const std::string& line : splitText(text, '\n'))
        if (line.rfind("##BrevantoCommandLine", 0) != 0) kept += line + "\n";
    return kept;
}

// The exit status and whole stderr of one program run; the tests check both, since a refusal is
// defined by its status and its message.
struct Outcome {
    int status;
    std::string err;
};

// gtest builds a new fixture for each test, so each starts with its own directory, genome and
// FASTA, and file names such as script.txt or out.vcf can recur from test to test.
class ScriptCallerRun : public testing::Test {
protected:
    void SetUp() override {
        // With a null buffer realpath allocates the result, so it is copied into bin and then
        // freed. It also resolves symbolic links, which matters because the path of driver_testkit
        // is built relative to the real directory of the driver.
        char* resolved = realpath(testkit::binaryPath("driver").c_str(), nullptr);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with empty
        // program paths.
        ASSERT_NE(resolved, nullptr) << "driver not built";
        const std::string bin = resolved;
        free(resolved);
        driver = bin;
        // Everything after the last slash is replaced: /b/bin/driver gives
        // /b/bin/../test/driver_testkit.
        testkitPath = bin.substr(0, bin.rfind('/')) + "/../test/driver_testkit";
        // The tests rely on this order of contigs: base(0, ...) reads c1 and base(1, ...) reads
        // c2.
        genome = std::make_unique<testkit::SyntheticGenome>(
            testkit::SyntheticGenome::Lengths{{"c1", 3000}, {"c2", 2000}}, 40);
        reference = dir.file("GRCh38_small.fa");
        genome->writeFasta(reference);
    }

    // The reference base(s) at 1-based pos of contig tid.
    std::string base(int tid, uint32_t pos, size_t n = 1) const { return genome->bases(tid).substr(pos - 1, n); }

    // The shell changes to the test directory first, so arguments can use bare file names and
    // messages quote them the same way. The program text follows a variable assignment, so it may
    // itself begin with another one, as the key pair test does. err.txt is overwritten by each run
    // and therefore read back at once.
    Outcome run(const std::string& program, const std::string& args) const {
        const std::string err = dir.file("err.txt");
        const testkit::CommandResult r =
            runCommand("cd " + dir.path() + " && TMPDIR=" + dir.path() + " " + program + " " + args + " 2>" + err);
        return {r.status, readFile(err)};
    }
    // Runs the testkit program, where _ScriptCaller is registered; tests of the plain driver use
    // run() with its path instead.
    Outcome call(const std::string& args) const { return run(testkitPath, args); }

    // The gVCF script: ranges crossing 700-base shard edges, a gap on c1,
    // a SNP, a deletion and a site dropped as too weak.
    std::string gvcfScript() const {
        // Three alleles (REF, the ALT and <NON_REF>) need 3*4/2 = 6 genotype likelihoods, in VCF
        // order 0/0, 0/1, 1/1, 0/2, 1/2, 2/2. The 0 in second place makes 0/1 the most likely.
        const std::string het = "-10,0,-10,-10,-10,-10";
        std::string s;
        // Ranges are written with 1-based positions, both ends included, then the depth and the
        // likelihoods of 0/0, 0/1 and 1/1. The site at 500 lies inside this range, so the block
        // has to be cut around it.
        s += "ref\tc1\t1\t1200\t20\t0,-3,-9\n";
        s += "site\tc1\t500\t" + base(0, 500) + "\tT,<NON_REF>\t" + het + "\tXS=1\n";
        // This range adjoins the one before it but has a different next best likelihood: -12
        // against -3, or 120 against 30 on the Phred scale. It ends at 2500 and the next starts at
        // 2601, which leaves 2501-2600 uncovered.
        s += "ref\tc1\t1201\t2500\t25\t0,-12,-20\n";
        s += "ref\tc1\t2601\t3000\t15\t0,-3,-9\n";
        // Two reference bases against one make a deletion that spans 2700-2701, so the reference
        // block after it can resume no earlier than 2702.
        s += "site\tc1\t2700\t" + base(0, 2700, 2) + "\t" + base(0, 2700) + ",<NON_REF>\t" + het + "\n";
        // The two c2 ranges meet at 999/1000 and differ in confidence, -4.5 against -12, so that a
        // block must end at 999 although the coverage runs on.
        s += "ref\tc2\t1\t999\t30\t0,-4.5,-9\n";
        s += "ref\tc2\t1000\t2000\t30\t0,-12,-20\n";
        s += "site\tc2\t1500\t" + base(1, 1500) + "\tG,<NON_REF>\t" + het + "\n";
        return s;
    }

    // Holds the inputs and outputs of the test and is the working directory of each run. The other
    // members hold paths or data that SetUp fills in, so they are empty until then.
    testkit::TempDir dir;
    std::string driver, testkitPath, reference;
    std::unique_ptr<testkit::SyntheticGenome> genome;
};

// One script is run with one thread, with eight threads on 700-base shards and with 300-base
// shards into an uncompressed file. The three texts must agree except for the command line, then
// the first is checked in detail: header, index, and the positions its records cover.
TEST_F(ScriptCallerRun, GvcfBlocksTileTheRangesAtAnyThreadCountAndShardSize) {
    writeFile(dir.file("script.txt"), gvcfScript());
    const std::string common = " --algo _ScriptCaller --sample S1 --emit_mode gvcf script.txt ";
    Outcome one = call("-r " + reference + " -t 1" + common + "t1.vcf.gz");
    ASSERT_EQ(one.status, 0) << one.err;
    Outcome many = call("-r " + reference + " -t 8 --traverse_param 700/100" + common + "t8.vcf.gz");
    ASSERT_EQ(many.status, 0) << many.err;
    Outcome small = call("-r " + reference + " -t 1 --traverse_param 300/50" + common + "small.vcf");
    ASSERT_EQ(small.status, 0) << small.err;

    const std::string plain = runCommand("gzip -dc " + dir.file("t1.vcf.gz")).output;
    EXPECT_EQ(withoutCommandLine(plain), withoutCommandLine(runCommand("gzip -dc " + dir.file("t8.vcf.gz")).output));
    EXPECT_EQ(withoutCommandLine(plain), withoutCommandLine(readFile(dir.file("small.vcf"))));
    // The index follows the output name: .tbi beside a .vcf.gz, .idx beside a plain .vcf.
    EXPECT_TRUE(testkit::pathExists(dir.file("t1.vcf.gz.tbi")));
    EXPECT_TRUE(testkit::pathExists(dir.file("small.vcf.idx")));

    // Header: bands, block keys, FORMAT lines, contigs with the assembly.
    int bands = 0;
    // The comparison yields a bool, which adds 1 for a line that starts with the key and 0
    // otherwise. The total pins the number of default bands, so a change to those bands must
    // change it here too.
    for (const std::string& line : splitText(plain, '\n')) bands += line.rfind("##GVCFBlock", 0) == 0;
    EXPECT_EQ(bands, 65);
    for (const char* expected :
         {"##GVCFBlock0-1=minGQ=0(inclusive),maxGQ=1(exclusive)\n",
          "##GVCFBlock99-2147483647=minGQ=99(inclusive),maxGQ=2147483647(exclusive)\n", "##ALT=<ID=NON_REF,",
          "##INFO=<ID=END,Number=1,Type=Integer", "##FORMAT=<ID=AD,", "##FORMAT=<ID=GQ,", "##FORMAT=<ID=MIN_DP,",
          "##FORMAT=<ID=PL,", "##contig=<ID=c1,length=3000,assembly=hg38>", "##reference=file://",
          "##BrevantoCommandLine._ScriptCaller=<ID=_ScriptCaller,Version=\"brevanto-genomics-202010.04\""}) {
        EXPECT_NE(plain.find(expected), std::string::npos) << expected;
    }

    // A missing tool fails the test instead of skipping it, so the checks below cannot drop out
    // unnoticed.
    if (!testkit::haveTool("bcftools") || !testkit::haveTool("tabix")) FAIL() << "bcftools or tabix missing";
    const testkit::CommandResult view = runCommand("bcftools view -H " + dir.file("t1.vcf.gz") + " 2>/dev/null");
    ASSERT_EQ(view.status, 0);
    // A region query goes through the .tbi index, so this shows that the index leads to the right
    // records and not just that the file exists.
    const testkit::CommandResult region = runCommand("tabix " + dir.file("t1.vcf.gz") + " c2:1400-1600");
    ASSERT_EQ(region.status, 0);
    EXPECT_NE(region.output.find("c2\t1500\t"), std::string::npos) << region.output;

    // The doubled backslashes leave \t and \n in the command for bcftools to expand itself, and
    // the single quotes keep the shell from touching the format.
    const testkit::CommandResult query =
        runCommand("bcftools query -f '%CHROM\\t%POS\\t%REF\\t%INFO/END\\n' " + dir.file("t1.vcf.gz"));
    ASSERT_EQ(query.status, 0);
    // First and last position of each record, 1-based and both included, by contig in file order.
    std::map<std::string, std::vector<std::pair<long, long>>> spans;
    for (const std::string& line : splitText(query.output, '\n')) {
        const std::vector<std::string> f = splitText(line, '\t');
        ASSERT_EQ(f.size(), 4u) << line;
        const long pos = std::stol(f[1]);
        // bcftools prints "." where a record has no END, and its span then follows from REF: the
        // deletion at 2700 with two bases covers 2700 to 2700 + 2 - 1 = 2701. Reference blocks
        // state their last position in END.
        spans[f[0]].push_back({pos, f[3] == "." ? pos + static_cast<long>(f[2].size()) - 1 : std::stol(f[3])});
    }
    // Expected coverage: c1 1-2500 and 2601-3000, c2 1-2000; no overlap.
    const std::map<std::string, std::vector<std::pair<long, long>>> covered = {{"c1", {{1, 2500}, {2601, 3000}}},
                                                                               {"c2", {{1, 2000}}}};
    for (const auto& [contig, want] : covered) {
        std::vector<std::pair<long, long>> joined;
        // Adjoining records are joined into one stretch: 1-499, 500-500 and a block from 501
        // become a single span from 1. A record that starts at or before the last end fails as an
        // overlap, and one that starts later than the next position opens a new stretch, as 2601
        // does after 2500. A contig without records gives an empty list, which then differs from
        // the expected one.
        for (const auto& [s, e] : spans[contig]) {
            if (!joined.empty()) {
                ASSERT_GT(s, joined.back().second) << contig << ":" << s << " overlaps";
            }
            if (!joined.empty() && s == joined.back().second + 1)
                joined.back().second = e;
            else
                joined.push_back({s, e});
        }
        EXPECT_EQ(joined, want) << contig;
    }
    // Bands split c2 at 1000 and the sites cut the blocks around them.
    EXPECT_NE(query.output.find("c2\t1\t" + base(1, 1) + "\t999\n"), std::string::npos) << query.output;
    EXPECT_NE(query.output.find("c1\t500\t"), std::string::npos);
}

// The genome is called once whole and once as four shards, and the merged shards must reproduce
// the whole output. The shard edges cut through reference blocks, so the merge has to rejoin
// blocks that no single file holds complete.
TEST_F(ScriptCallerRun, ShardRunsMergedEqualTheSingleRun) {
    writeFile(dir.file("script.txt"), gvcfScript());
    const std::string common = " --algo _ScriptCaller --sample S1 --emit_mode gvcf script.txt ";
    ASSERT_EQ(call("-r " + reference + " -t 2" + common + "whole.vcf.gz").status, 0);
    // c1:1001-1100 lies inside one reference block: its file holds FGQB
    // lines only, and the block joins both neighbours.
    const char* shards[] = {"c1:1-1000", "c1:1001-1100", "c1:1101-3000", "c2"};
    std::string parts;
    // The parts are listed in genome order, which the merge requires; the wrong orders further
    // down are refused.
    for (int k = 0; k < 4; ++k) {
        const std::string part = "part" + std::to_string(k) + ".vcf.gz";
        Outcome r = call("-r " + reference + " -t 2 --shard " + shards[k] + common + part);
        ASSERT_EQ(r.status, 0) << r.err;
        parts += " " + part;
    }
    // rfind with position 0 returns 0 just when the line starts with '#', so any data line in
    // part1 stops the test. Without this check the merge might not be exercised on a file that has
    // no records.
    for (const std::string& line : splitText(runCommand("gzip -dc " + dir.file("part1.vcf.gz")).output, '\n'))
        ASSERT_EQ(line.rfind('#', 0), 0u) << "record in part1: " << line;
    // The merge takes no reference and no script: the output and the part files are enough.
    Outcome merged = call("--algo _ScriptCaller --merge merged.vcf.gz" + parts);
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(withoutCommandLine(runCommand("gzip -dc " + dir.file("merged.vcf.gz")).output),
              withoutCommandLine(runCommand("gzip -dc " + dir.file("whole.vcf.gz")).output));

    // c1 back after c2; files of c1 whose positions go back, with records
    // and without.
    const std::pair<const char*, const char*> orders[] = {
        {"part0.vcf.gz part1.vcf.gz part3.vcf.gz part2.vcf.gz", "part2.vcf.gz"},
        {"part0.vcf.gz part2.vcf.gz part1.vcf.gz part3.vcf.gz", "part1.vcf.gz"},
        {"part1.vcf.gz part0.vcf.gz part2.vcf.gz part3.vcf.gz", "part0.vcf.gz"},
        {"part2.vcf.gz part0.vcf.gz part1.vcf.gz part3.vcf.gz", "part0.vcf.gz"}};
    // Each order names the first file that falls behind its predecessors. In the first, part2
    // returns to c1 after part3 has moved on to c2. In the second, part1 starts at 1001 after
    // part2 started at 1101, and it is refused although it holds no records. In the third, part0
    // follows the record-free part1, so the position of such a file counts as well.
    for (const auto& [order, late] : orders) {
        Outcome disorder = call(std::string("--algo _ScriptCaller --merge bad.vcf.gz ") + order);
        EXPECT_EQ(disorder.status, 255) << order;
        EXPECT_NE(disorder.err.find(std::string("_ScriptCaller: Input file ") + late + " out of order"),
                  std::string::npos)
            << disorder.err;
        // A refused merge must leave no output behind, not even a partial one; this also keeps the
        // next order from finding an old file.
        EXPECT_FALSE(testkit::pathExists(dir.file("bad.vcf.gz")));
    }
}

// Three samples, variant mode: the sites and genotype lines of each record.
std::string splitScript(const std::string& b1, const std::string& b2, const std::string& b3) {
    // Semicolons separate the samples, in the order of --sample, and each has three likelihoods
    // for 0/0, 0/1 and 1/1. At the first site S1 is 0/1, S2 is 0/0 and S3 is 1/1. At c2:700 the
    // "." gives S2 no data, so a sample without a genotype passes through the split too.
    return "site\tc1\t100\t" + b1 + "\tT\t-10,0,-10;0,-5,-10;-10,-10,0\n" + "site\tc1\t2000\t" + b2 +
           "\tG\t-10,0,-10;-10,0,-10;0,-8,-10\n" + "site\tc2\t700\t" + b3 + "\tC\t-20,-10,0;.;-10,0,-10\n";
}

// Sample columns (FORMAT first) of every data line, keyed by CHROM:POS;
// with `recid`, keyed by the INFO RECID instead.
std::map<std::string, std::vector<std::string>> columnsOf(const std::string& text, bool recid) {
    std::map<std::string, std::vector<std::string>> rows;
    for (const std::string& line : splitText(text, '\n')) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = splitText(line, '\t');
        std::string key = f[0] + ":" + f[1];
        if (recid) {
            const size_t at = f[7].find("RECID=");
            // The value starts six characters after the match and runs to the next semicolon: in
            // "AC=1;RECID=7;X" the match is at 5 and the semicolon at 12, so 12 - 5 - 6 = 1
            // character is taken. If RECID is the last key, find returns npos, the count becomes
            // huge and substr stops at the end of the field.
            key = at == std::string::npos ? "none" : f[7].substr(at + 6, f[7].find(';', at) - at - 6);
        }
        // The first eight columns are skipped; the min keeps the start within the row, so a line
        // without samples gives an empty list. A key seen twice keeps its last row.
        rows[key] = std::vector<std::string>(f.begin() + std::min<size_t>(8, f.size()), f.end());
    }
    return rows;
}

// Splitting must lose nothing: the genotypes of the group files, joined to the sites file by
// RECID, are compared with those of an unsplit run. The same split is then made by merging two
// sharded runs.
TEST_F(ScriptCallerRun, SplitGroupsGiveBackTheUnsplitGenotypes) {
    writeFile(dir.file("script.txt"), splitScript(base(0, 100), base(0, 2000), base(1, 700)));
    // A line that starts with a tab continues the group above it, so g1 holds S1 and S3 and g2
    // holds S2. Taking S2 out of the middle means that a column put in the wrong group or order
    // shows up.
    writeFile(dir.file("groups.txt"), "# two groups\ng1\tS1\n\tS3\ng2\tS2\n");
    const std::string common = " --algo _ScriptCaller --sample S1,S2,S3 ";
    ASSERT_EQ(call("-r " + reference + common + "script.txt whole.vcf").status, 0);
    Outcome split = call("-r " + reference + " -t 4" + common + "--split_by_sample groups.txt script.txt split.vcf");
    ASSERT_EQ(split.status, 0) << split.err;

    const auto whole = columnsOf(readFile(dir.file("whole.vcf")), false);
    const std::string sites = readFile(dir.file("split.vcf"));
    const auto g1 = columnsOf(readFile(dir.file("split.g1.vcf")), true);
    const auto g2 = columnsOf(readFile(dir.file("split.g2.vcf")), true);
    ASSERT_EQ(whole.size(), 3u);
    size_t joined = 0;
    for (const std::string& line : splitText(sites, '\n')) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = splitText(line, '\t');
        // The main output keeps the eight fixed columns and no FORMAT; the genotypes are in
        // split.g1.vcf and split.g2.vcf.
        ASSERT_EQ(f.size(), 8u) << "sites line with samples: " << line;
        const size_t at = f[7].find("RECID=");
        ASSERT_NE(at, std::string::npos);
        const std::string id = f[7].substr(at + 6, f[7].find(';', at) - at - 6);
        // at() throws if a group file lacks this RECID, which fails the test, whereas operator[]
        // would add an empty row.
        const std::vector<std::string>& a = g1.at(id);  // FORMAT, S1, S3
        const std::vector<std::string>& b = g2.at(id);  // FORMAT, S2
        ASSERT_EQ(a.size(), 3u);
        ASSERT_EQ(b.size(), 2u);
        // Puts the columns back in --sample order: FORMAT and S1 from g1, S2 from g2, then S3 from
        // g1.
        EXPECT_EQ((std::vector<std::string>{a[0], a[1], b[1], a[2]}), whole.at(f[0] + ":" + f[1]));
        ++joined;
    }
    // Without this count a sites file with no data lines would pass, since the loop would compare
    // nothing.
    EXPECT_EQ(joined, 3u);

    // Sharded runs write single files; merging them with the groups splits.
    Outcome p1 = call("-r " + reference + " --shard c1" + common + "--split_by_sample groups.txt script.txt p1.vcf");
    ASSERT_EQ(p1.status, 0) << p1.err;
    ASSERT_EQ(
        call("-r " + reference + " --shard c2" + common + "--split_by_sample groups.txt script.txt p2.vcf").status, 0);
    // A sharded run accepts the groups but writes no group files; the split happens at the merge,
    // which must be given the same groups again.
    EXPECT_FALSE(testkit::pathExists(dir.file("p1.g1.vcf")));
    Outcome merged = call("--algo _ScriptCaller --split_by_sample groups.txt --merge m.vcf p1.vcf p2.vcf");
    ASSERT_EQ(merged.status, 0) << merged.err;
    // The merged files must match the direct split line for line, RECID values included, so the
    // identifiers may not depend on how the run was sharded.
    for (const char* suffix : {".vcf", ".g1.vcf", ".g2.vcf"}) {
        EXPECT_EQ(withoutCommandLine(readFile(dir.file(std::string("m") + suffix))),
                  withoutCommandLine(readFile(dir.file(std::string("split") + suffix))))
            << suffix;
    }
    Outcome unreadable = call("--algo _ScriptCaller --split_by_sample groups.txt --merge m2.vcf none.vcf p2.vcf");
    EXPECT_EQ(unreadable.status, 255);
    EXPECT_NE(unreadable.err.find("_ScriptCaller: failed to open file none.vcf"), std::string::npos) << unreadable.err;
}

// Two kinds of bad group file, each with its own exit status: one that cannot be parsed and one
// that parses but does not fit the samples. Neither may leave an output file.
TEST_F(ScriptCallerRun, SplitConfigurationFaults) {
    writeFile(dir.file("script.txt"), splitScript(base(0, 100), base(0, 2000), base(1, 700)));
    struct Case {
        const char* config;
        int status;
        std::vector<std::string> lines;
    };
    // The first file opens with a tab, so S1 belongs to no group and loading stops with status 1.
    // The second loads, but S9 is not a sample and S3 is in no group; both must be reported in the
    // same run before it ends with 255.
    const Case cases[] = {
        {"\tS1\n",
         1,
         {"_ScriptCaller: Missing split group name at line 1 in file groups.txt",
          "_ScriptCaller: failed to load split config file groups.txt"}},
        {"g1\tS1\tS9\ng2\tS2\n",
         255,
         {"_ScriptCaller: unknown sample name 'S9' in split group 'g1'",
          "_ScriptCaller: sample name 'S3' not in any split group", "_ScriptCaller: split group configuration error"}},
    };
    for (const Case& c : cases) {
        writeFile(dir.file("groups.txt"), c.config);
        Outcome r = call("-r " + reference +
                         " --algo _ScriptCaller --sample S1,S2,S3 --split_by_sample groups.txt script.txt out.vcf");
        EXPECT_EQ(r.status, c.status) << c.config;
        // The added newline makes each message match to the end of its line, so extra text after
        // it fails too.
        for (const std::string& line : c.lines) EXPECT_NE(r.err.find(line + "\n"), std::string::npos) << r.err;
        EXPECT_FALSE(testkit::pathExists(dir.file("out.vcf")));
        EXPECT_FALSE(testkit::pathExists(dir.file("out.g1.vcf")));
    }
}

TEST_F(ScriptCallerRun, FailuresAndTheDriverWithoutTheTestCaller) {
    // A script with just a comment is enough here, as these runs must fail on their options,
    // whatever there is to call.
    writeFile(dir.file("script.txt"), "# nothing to call\n");
    Outcome two = call("-r " + reference + " --algo _ScriptCaller --sample S1,S2 --emit_mode gvcf script.txt out.vcf");
    EXPECT_EQ(two.status, 255);
    EXPECT_NE(two.err.find("_ScriptCaller: Only a single sample is allowed in GVCF emit mode\n"), std::string::npos)
        << two.err;
    EXPECT_FALSE(testkit::pathExists(dir.file("out.vcf")));
    EXPECT_FALSE(testkit::pathExists(dir.file("out.vcf.idx")));

    Outcome bands = call("-r " + reference + " --algo _ScriptCaller --sample S1 --gq_bands 0-10 script.txt out.vcf");
    EXPECT_EQ(bands.status, 1);
    EXPECT_NE(bands.err.find("_ScriptCaller: invalid GQ bands 0-10\n"), std::string::npos) << bands.err;

    // The help text is read from stderr. The two programs are compared because the test caller
    // must be listed by driver_testkit and be unknown to the plain driver.
    EXPECT_NE(call("--help algo").err.find("_ScriptCaller"), std::string::npos);
    EXPECT_EQ(run(driver, "--help algo").err.find("_ScriptCaller"), std::string::npos);
    Outcome unknown = run(driver, "-r " + reference + " --algo _ScriptCaller --sample S1 script.txt out.vcf");
    EXPECT_NE(unknown.status, 0);
    EXPECT_NE(unknown.err.find("Unknown algo _ScriptCaller"), std::string::npos) << unknown.err;
}

TEST_F(ScriptCallerRun, DbsnpIdsThroughTheCaller) {
    if (!testkit::haveTool("bgzip") || !testkit::haveTool("tabix")) FAIL() << "bgzip or tabix missing";
    const std::string b = base(0, 100);
    // The ALT must differ from the generated reference base: T serves unless the base is T itself,
    // and then G is used. The script and the dbSNP file share this REF and ALT, so the two records
    // describe the same variant.
    const std::string alt = b == "T" ? "G" : "T";
    writeFile(dir.file("script.txt"), "site\tc1\t100\t" + b + "\t" + alt + "\t-10,0,-10\n");
    writeFile(dir.file("dbsnp.vcf"),
              "##fileformat=VCFv4.2\n##contig=<ID=c1,length=3000>\n##contig=<ID=c2,length=2000>\n"
              "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
              "c1\t100\trs77\t" +
                  b + "\t" + alt + "\t.\t.\t.\n");
    // tabix can index a file compressed by bgzip but not plain text, hence the order of the two
    // commands.
    ASSERT_EQ(runCommand("bgzip -f " + dir.file("dbsnp.vcf") + " && tabix -p vcf " + dir.file("dbsnp.vcf.gz")).status,
              0);
    Outcome r = call("-r " + reference + " --algo _ScriptCaller --sample S1 --dbsnp dbsnp.vcf.gz script.txt out.vcf");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = readFile(dir.file("out.vcf"));
    EXPECT_NE(out.find("c1\t100\trs77\t" + b + "\t" + alt + "\t"), std::string::npos) << out;
    // The leading newline ties the match to the start of a line. It is skipped with line + 1
    // below, so the first column is "c1" without it.
    const size_t line = out.find("\nc1\t100\t");
    ASSERT_NE(line, std::string::npos) << out;
    const std::vector<std::string> columns = splitText(out.substr(line + 1, out.find('\n', line + 1) - line - 1), '\t');
    ASSERT_GT(columns.size(), 7u);
    const std::vector<std::string> keys = splitText(columns[7], ';');
    // Compares whole INFO keys, so a longer key that merely contains "DB" does not count.
    EXPECT_NE(std::find(keys.begin(), keys.end(), "DB"), keys.end()) << columns[7];
    EXPECT_NE(out.find("##INFO=<ID=DB,Number=0,Type=Flag"), std::string::npos);
}

// A model's algo_param sets tunable options as if given in its place.
TEST_F(ScriptCallerRun, ModelFileOptions) {
    writeFile(dir.file("script.txt"), "site\tc1\t100\t" + base(0, 100) + "\tT\t-5,0,-8\n");  // QUAL about 22
    // ASSERT_TRUE returns from the function it stands in, so a failed write ends this lambda and
    // not the test around it.
    auto model = [&](const std::string& file, const std::string& json) {
        ASSERT_TRUE(writeModelEnvelope(dir.file(file), "# test model", json));
    };
    // Runs of blanks separate words as one blank does.
    model("m.model", R"({"algo_name":"_ScriptCaller","model_ID":"m1","algo_param":" --emit_conf  10 "})");
    const std::string head = "-r " + reference + " --algo _ScriptCaller --sample S1 ";
    ASSERT_EQ(call(head + "--emit_conf 10 script.txt given.vcf").status, 0);
    const Outcome fromModel = call(head + "--model m.model script.txt model.vcf");
    ASSERT_EQ(fromModel.status, 0) << fromModel.err;
    // The options are logged as parsed words joined by single blanks, so the extra blanks in the
    // model do not appear.
    EXPECT_NE(fromModel.err.find("_ScriptCaller: options from model file m.model: --emit_conf 10\n"), std::string::npos)
        << fromModel.err;
    const std::string given = readFile(dir.file("given.vcf")), fromFile = readFile(dir.file("model.vcf"));
    EXPECT_NE(given.find("\nc1\t100\t"), std::string::npos) << given;
    std::string expected = withoutCommandLine(given);
    // Adds the model line after the first header line. Just the number of lines of this text is
    // compared below, so the test does not fix where the line must stand.
    expected.insert(expected.find("##", expected.find('\n')), "##BrevantoModelID=m1\n");
    std::string got = withoutCommandLine(fromFile);
    EXPECT_NE(got.find("##BrevantoModelID=m1\n"), std::string::npos) << got;
    EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), std::count(expected.begin(), expected.end(), '\n'));
    // 21 is the length of the erased line with its newline; another model_ID would change it. What
    // is left must equal the run that had --emit_conf on its command line.
    got.erase(got.find("##BrevantoModelID=m1\n"), 21);
    EXPECT_EQ(got, withoutCommandLine(given));
    // The recorded command line stays as typed: the option that came from the model is not
    // inserted into it.
    EXPECT_NE(fromFile.find("--sample S1 --model m.model script.txt model.vcf"), std::string::npos);

    struct Refusal {
        const char* json;
        const char* message;
    };
    // A model is refused if it names another algorithm or if algo_param holds an input option, a
    // bare file name or a further model. The message quotes the offending word as written, so
    // "--model=m.model" appears whole while "--dbsnp x.vcf" is reported by its option alone.
    const Refusal refusals[] = {
        {R"({"algo_name":"Genotyper"})", "_ScriptCaller: Incompatible model file bad.model\n"},
        {R"({"algo_param":"--dbsnp x.vcf"})", "_ScriptCaller: model file bad.model may not set --dbsnp\n"},
        {R"({"algo_param":"--emit_conf 10 out2.vcf"})", "_ScriptCaller: model file bad.model may not set out2.vcf\n"},
        {R"({"algo_param":"--model=m.model"})", "_ScriptCaller: model file bad.model may not set --model=m.model\n"},
    };
    for (const Refusal& refusal : refusals) {
        model("bad.model", refusal.json);
        const Outcome o = call(head + "--model=bad.model script.txt bad.vcf");
        EXPECT_EQ(o.status, 1) << refusal.json;
        EXPECT_NE(o.err.find(refusal.message), std::string::npos) << o.err;
        EXPECT_FALSE(testkit::pathExists(dir.file("bad.vcf")));
    }
}

// BREVANTO_MODEL_CERT and BREVANTO_MODEL_KEY replace the built-in key pair.
TEST_F(ScriptCallerRun, ModelKeyPairFromTheEnvironment) {
    if (!testkit::haveTool("openssl")) FAIL() << "openssl missing";
    const std::string key = dir.file("k.pem"), pub = dir.file("pub.pem");
    ASSERT_EQ(runCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + key +
                         " 2>/dev/null && openssl pkey -in " + key + " -pubout -out " + pub)
                  .status,
              0);
    writeFile(dir.file("script.txt"), "site\tc1\t100\t" + base(0, 100) + "\tT\t-10,0,-10\n");
    // The envelope is written in this process, so the public key has to be set in its own
    // environment. It is unset before the result is checked; a failed assertion would otherwise
    // leave it set for later tests.
    setenv("BREVANTO_MODEL_CERT", pub.c_str(), 1);
    const bool written = writeModelEnvelope(dir.file("own.model"), "", R"({"model_ID":"own"})");
    unsetenv("BREVANTO_MODEL_CERT");
    ASSERT_TRUE(written);
    const std::string args = "-r " + reference + " --algo _ScriptCaller --sample S1 --model own.model script.txt o.vcf";
    // The private key is an assignment in front of the program, so it applies to this one command.
    // The next call reads the same model without it and must fail to decode it, which shows that
    // the key from the environment was really used.
    const Outcome withKey = run("BREVANTO_MODEL_KEY=" + key + " " + testkitPath, args);
    ASSERT_EQ(withKey.status, 0) << withKey.err;
    EXPECT_NE(readFile(dir.file("o.vcf")).find("##BrevantoModelID=own\n"), std::string::npos);
    const Outcome builtIn = call(args);
    EXPECT_EQ(builtIn.status, 1);
    EXPECT_NE(builtIn.err.find("Error: Failed to decode model data\n"), std::string::npos) << builtIn.err;
    EXPECT_NE(builtIn.err.find("_ScriptCaller: Failed to load from model file own.model"), std::string::npos);
}

// The annotation keys of each emit mode: gvcf writes the raw forms, the
// normal mode the final keys.
TEST_F(ScriptCallerRun, AnnotationKeysOfEachEmitMode) {
    writeFile(dir.file("script.txt"), "site\tc1\t500\t" + base(0, 500) + "\tT,<NON_REF>\t-10,0,-10,-10,-10,-10\n");
    const std::string options = " --algo _ScriptCaller --sample S1 --annotation AS_MQ,AS_FS,AS_MQRankSum ";
    const auto header = [&](const std::string& mode, const std::string& output) {
        const Outcome r = call("-r " + reference + options + "--emit_mode " + mode + " script.txt " + output);
        // EXPECT_EQ is needed here because the lambda returns a string, and the ASSERT macros work
        // in functions that return void.
        EXPECT_EQ(r.status, 0) << r.err;
        std::string ids = " ";
        for (const std::string& line : splitText(readFile(dir.file(output)), '\n')) {
            for (const char* kind : {"##INFO=<ID=", "##FORMAT=<ID="}) {
                if (line.rfind(kind, 0) != 0) continue;
                // Takes the text between the prefix and the first comma: in
                // "##INFO=<ID=MQ,Number=1" the prefix is 11 long and the comma is at 13, which
                // gives "MQ". Each name is followed by a blank and the list starts with one, so
                // every name has a blank on both sides.
                ids += line.substr(std::string(kind).size(), line.find(',') - std::string(kind).size()) + " ";
            }
        }
        return ids;
    };
    const std::string gvcf = header("gvcf", "g.vcf"), normal = header("variant", "v.vcf");
    // Searches for the name with its blanks, so MQ is not found inside RAW_MQ or AS_MQ.
    const auto has = [](const std::string& ids, const char* id) {
        std::string word = " ";
        word += id;
        word += ' ';
        return ids.find(word) != std::string::npos;
    };
    // Each key is checked in both headers, so one that is declared in both modes fails as surely
    // as one that is missing.
    for (const char* id : {"RAW_MQ", "SB", "AS_RAW_MQ", "AS_SB_TABLE", "AS_RAW_MQRankSum"}) {
        EXPECT_TRUE(has(gvcf, id)) << id << " in" << gvcf;
        EXPECT_FALSE(has(normal, id)) << id << " in" << normal;
    }
    EXPECT_TRUE(has(gvcf, "MIN_DP")) << gvcf;
    for (const char* id : {"MQ", "FS", "SOR", "AS_MQ", "AS_FS", "AS_MQRankSum"}) {
        EXPECT_TRUE(has(normal, id)) << id << " in" << normal;
        EXPECT_FALSE(has(gvcf, id)) << id << " in" << gvcf;
    }
}

}  // namespace
