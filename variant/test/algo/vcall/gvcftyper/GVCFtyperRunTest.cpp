// GVCFtyper on gVCFs written by the test caller _ScriptCaller
// (build/test/driver_testkit): the same output at any thread count, shard
// size, in --shard runs merged and from an input list on standard input;
// "*" kept behind deletions called before a shard edge; the output read by
// bcftools (view, norm against the reference, +fill-tags); split outputs.
#include <cmath>
#include <cstdlib>

#include "GVCFtyperFixture.h"

namespace gvcftyper_test {
namespace {

using testkit::runCommand;

// One value per genotype in the order 0/0, 0/1, 1/1, 0/2, 1/2, 2/2, where the largest is the best:
// 0 stands at 0/1 here and at 1/1 in HOM_ALT.
const char* const RUN_HET = "-10,0,-10,-10,-10,-10";
const char* const HOM_ALT = "-20,-10,0,-20,-10,-20";

class RunTest : public GVCFtyperTest {
protected:
    // The override hides the fixture's own set-up, which therefore has to be called first. A
    // failed ASSERT here keeps the test body from running, so no test goes on without a driver.
    void SetUp() override {
        GVCFtyperTest::SetUp();
        // With a null second argument realpath allocates the result, which is copied into `bin`
        // and then freed. Links are resolved first so that the ".." below starts from the real
        // build directory: /b/x/driver gives /b/x/../test/driver_testkit.
        char* resolved = realpath(testkit::binaryPath("driver").c_str(), nullptr);
        ASSERT_NE(resolved, nullptr) << "driver not built";
        const std::string bin = resolved;
        free(resolved);
        testkitPath = bin.substr(0, bin.rfind('/')) + "/../test/driver_testkit";
    }

    std::string site(long pos, const std::string& ref, const std::string& alt, const std::string& gl,
                     int depth) const {
        // An odd depth gives its spare read to ALT, so AD still adds up to DP: depth 15 gives AD
        // 7,8,0. RAW_MQ is 3600 per read, which makes the root mean square 60 at any depth.
        const std::string d = std::to_string(depth), half = std::to_string(depth / 2);
        std::string s = "site\tc1\t" + std::to_string(pos) + "\t" + ref + "\t" + alt + ",<NON_REF>\t" + gl;
        s += "\tDP=" + d + ";RAW_MQ=" + std::to_string(depth * 3600);
        s += "\tAD=" + half + "," + std::to_string(depth - depth / 2) + ",0;DP=" + d + "\n";
        return s;
    }

    // One gVCF per sample from _ScriptCaller: blocks over both contigs and
    // the sites; deletions end past the 500-base shard edges at 500 and 1000.
    std::vector<std::string> writeInputs() {
        const std::string diploid = "0,-3,-9", haploid = "0,-5";
        const std::string blocks = "ref\tc1\t1\t3000\t20\t" + diploid + "\nref\tc2\t1\t2000\t20\t" + diploid + "\n";
        std::vector<std::string> scripts(4);
        // The deletion at 499 has a four-base REF and removes 500 to 502. That covers S2's
        // substitution at 502, which lies beyond the edge at 500.
        scripts[0] =
            blocks + site(200, base(200), altBase(200), RUN_HET, 20) + site(499, base(499, 4), base(499), RUN_HET, 20);
        scripts[1] =
            blocks + site(200, base(200), altBase(200), HOM_ALT, 24) + site(502, base(502), altBase(502), RUN_HET, 22) +
            site(1000, base(1000), altBase(1000), RUN_HET, 18) + site(1200, base(1200), base(1200) + "GA", RUN_HET, 26);
        // S3 is haploid: its blocks have two likelihoods and its sites three, one per allele, with
        // the best at ALT. It shares the variants at 200 and 1200 with S2, so those sites mix
        // ploidies.
        scripts[2] = "ref\tc1\t1\t3000\t15\t" + haploid + "\nref\tc2\t1\t2000\t15\t" + haploid + "\n" +
                     site(200, base(200), altBase(200), "-10,0,-10", 15) +
                     site(1200, base(1200), base(1200) + "GA", "-10,0,-10", 15);
        // Here the deletion at 998 removes 999 to 1001 and so covers S2's substitution at 1000,
        // the last base before the next edge.
        scripts[3] = blocks + site(998, base(998, 4), base(998), RUN_HET, 30) +
                     site(1499, base(1499, 2), base(1499), RUN_HET, 30);
        std::vector<std::string> paths;
        for (size_t s = 0; s < scripts.size(); ++s) {
            const std::string name = "S" + std::to_string(s + 1);
            testkit::writeFile(dir.file(name + ".txt"), scripts[s]);
            const testkit::CommandResult r =
                runCommand("cd " + dir.path() + " && " + testkitPath + " -r ref.fa --algo _ScriptCaller --sample " + name +
                           " --emit_mode gvcf " + name + ".txt " + name + ".g.vcf.gz 2>&1");
            // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that
            // returns a value. The paths returned are relative to the test directory, where the
            // driver is run.
            EXPECT_EQ(r.status, 0) << r.output;
            paths.push_back(name + ".g.vcf.gz");
        }
        return paths;
    }

    std::string testkitPath;
};

// Puts a space before each path, so the result can be appended straight to an output name.
std::string joined(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& p : paths) text += " " + p;
    return text;
}

TEST_F(RunTest, SameOutputAtAnyThreadsShardsAndInputListing) {
    const std::vector<std::string> inputs = writeInputs();
    typer("t1.vcf.gz" + joined(inputs), "-t 1");
    typer("t8.vcf.gz" + joined(inputs), "-t 8");
    // Pieces this small put edges inside the deletions, so a "*" has to be carried from one piece
    // to the next.
    typer("small.vcf.gz" + joined(inputs), "-t 3 --traverse_param 500/100");
    std::string list;
    for (const std::string& p : inputs) list += p + "\n";
    testkit::writeFile(dir.file("list.txt"), list);
    typer("listed.vcf.gz - < list.txt", "-t 2");
    std::string parts;
    // The ranges follow each other in reference order without gap or overlap and cut c1 inside
    // both deletions. The parts are handed to --merge in this same order.
    const char* shards[] = {"c1:1-500", "c1:501-1000", "c1:1001-3000", "c2"};
    for (int k = 0; k < 4; ++k) {
        const std::string part = "part" + std::to_string(k) + ".vcf.gz";
        typer(part + joined(inputs), std::string("-t 2 --shard ") + shards[k]);
        parts += " " + part;
    }
    // Uses driver() because typer() adds -r ref.fa, which --merge refuses.
    const testkit::DriverRun merged = driver("--algo GVCFtyper --merge merged.vcf.gz" + parts);
    ASSERT_EQ(merged.status, 0) << merged.err;

    // The command lines differ between the runs by design, so that header line is taken out before
    // the texts are compared.
    const std::string expected = withoutCommandLine("t1.vcf.gz");
    for (const char* other : {"t8.vcf.gz", "small.vcf.gz", "listed.vcf.gz", "merged.vcf.gz"})
        EXPECT_EQ(withoutCommandLine(other), expected) << other;

    const std::vector<Site> all = sites("t1.vcf.gz");
    const Site* s = at(all, 200);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->samples[1].at("GT"), "1/1");
    EXPECT_EQ(s->samples[2].at("GT"), "1");
    // Deletions called before the shard edges keep "*" after them.
    for (long pos : {502L, 1000L}) {
        s = at(all, pos);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->alt, altBase(pos) + ",*") << pos;
    }
    // No deletion reaches 1200, so the insertion stands alone without "*".
    s = at(all, 1200);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->alt, base(1200) + "GA");

    if (!testkit::haveTool("bcftools")) FAIL() << "bcftools missing";
    const std::string out = dir.file("t1.vcf.gz");
    EXPECT_EQ(testkit::vcfProblems(out), "");
    for (const std::string& in : inputs)
        EXPECT_EQ(runCommand("bcftools view " + dir.file(in) + " > /dev/null 2>&1").status, 0) << in;
    // With -c e bcftools norm stops with an error when a REF differs from the reference. The order
    // of the redirections matters: stderr goes to the captured output first, then stdout alone is
    // thrown away.
    const testkit::CommandResult norm =
        runCommand("bcftools norm -c e -f " + dir.file("ref.fa") + " " + out + " 2>&1 > /dev/null");
    EXPECT_EQ(norm.status, 0) << norm.output;
    // uniq -d prints lines that repeat their neighbour, so empty output means no two adjacent
    // records share a position.
    EXPECT_EQ(runCommand("bcftools query -f '%CHROM:%POS\\n' " + out + " | uniq -d").output, "");

    // AN, AC and AF as bcftools computes them from our genotypes.
    const testkit::CommandResult filled =
        runCommand("bcftools +fill-tags " + out + " -- -t AN,AC,AF 2>/dev/null | bcftools query -f '%POS\\t%AN\\t%AC\\t%AF\\n'");
    ASSERT_EQ(filled.status, 0);
    const std::vector<std::string> rows = testkit::splitText(filled.output, '\n');
    // Rows and sites are paired by index below, so a differing count must end the test here.
    ASSERT_EQ(rows.size(), all.size());
    for (size_t k = 0; k < rows.size(); ++k) {
        const std::vector<std::string> f = testkit::splitText(rows[k], '\t');
        ASSERT_EQ(f.size(), 4u) << rows[k];
        EXPECT_EQ(all[k].infoValue("AN"), f[1]) << rows[k];
        EXPECT_EQ(all[k].infoValue("AC"), f[2]) << rows[k];
        // AF is compared as numbers, one per ALT, since the two programs may round differently. AN
        // and AC are integers and must match as text.
        const std::vector<std::string> ours = testkit::splitText(all[k].infoValue("AF"), ',');
        const std::vector<std::string> theirs = testkit::splitText(f[3], ',');
        ASSERT_EQ(ours.size(), theirs.size()) << rows[k];
        for (size_t a = 0; a < ours.size(); ++a)
            EXPECT_NEAR(std::stod(ours[a]), std::stod(theirs[a]), 0.001) << rows[k];
    }
}

TEST_F(RunTest, SplitBySampleWritesTheSitesAndGroupFiles) {
    const std::vector<std::string> inputs = writeInputs();
    // One line per group: its name, then its samples, separated by tabs. The name goes before the
    // extension, so split.vcf comes with split.g1.vcf and split.g2.vcf.
    testkit::writeFile(dir.file("groups.txt"), "g1\tS1\tS2\ng2\tS3\tS4\n");
    typer("--split_by_sample groups.txt split.vcf" + joined(inputs), "-t 2");
    typer("whole.vcf" + joined(inputs), "-t 2");
    const std::vector<Site> sitesOnly = sites("split.vcf"), g1 = sites("split.g1.vcf"), g2 = sites("split.g2.vcf"),
                            whole = sites("whole.vcf");
    ASSERT_EQ(sitesOnly.size(), whole.size());
    ASSERT_EQ(g1.size(), whole.size());
    ASSERT_EQ(g2.size(), whole.size());
    for (size_t k = 0; k < whole.size(); ++k) {
        EXPECT_TRUE(sitesOnly[k].samples.empty());
        ASSERT_EQ(g1[k].samples.size(), 2u);
        ASSERT_EQ(g2[k].samples.size(), 2u);
        // S1 is first in g1 and S4 is second in g2, which is column 3 of the whole file. Comparing
        // the maps checks each FORMAT key and value, so splitting must not change a genotype or
        // its fields.
        EXPECT_EQ(g1[k].samples[0], whole[k].samples[0]);
        EXPECT_EQ(g2[k].samples[1], whole[k].samples[3]);
    }
}

}  // namespace
}  // namespace gvcftyper_test
