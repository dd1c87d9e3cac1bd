// The Realigner run by the driver: option faults and usage, target traces on
// a small fixture, and simulated pairs around known indels (when wgsim, bwa,
// bcftools, bgzip and tabix are installed) checked for completeness, mate
// fields, validity and stability across threads and shards.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "support/DriverRun.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

using testkit::DriverRun;

class RealignerDriverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir();
        genome_ = new testkit::SyntheticGenome({{"c1", 3000}}, 61);
        genome_->writeFasta(dir_->file("ref.fa"));
        testkit::ReadDrawer drawer(*genome_, 62);
        drawer.substitutionEvery = 0;
        std::vector<testkit::SyntheticRead> reads;
        // A 3-base deletion after 500 bases; reads over two SNP pairs, 9
        // and 10 bases apart.
        for (int32_t pos : {400, 410, 420, 430})
            reads.push_back(drawer.mapped(0, pos, std::to_string(500 - pos) + "M3D" + std::to_string(pos - 250) + "M"));
        for (int32_t pos : {1450, 1460, 2450, 2460}) reads.push_back(drawer.mapped(0, pos, "150M"));
        for (size_t i = 0; i < reads.size(); ++i) {
            reads[i].name = "r" + std::to_string(i);
            reads[i].tags.push_back("RG:Z:g1");
        }
        testkit::writeBam(dir_->file("in.bam"), testkit::samText(*genome_, reads, "@RG\tID:g1\tSM:s1\n"));
        std::string vcf =
            "##fileformat=VCFv4.2\n##contig=<ID=c1,length=3000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
        for (int pos : {1501, 1510, 2501, 2511}) {
            const char ref = genome_->bases(0)[size_t(pos - 1)];
            vcf += "c1\t" + std::to_string(pos) + "\t.\t" + ref + "\t" + (ref == 'A' ? "C" : "A") + "\t.\t.\t.\n";
        }
        testkit::writeFile(dir_->file("snps.vcf"), vcf);
        testkit::writeFile(dir_->file("other.vcf"),
                           "##fileformat=VCFv4.2\n##contig=<ID=c1,length=5>\n"
                           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nc1\t2\t.\tA\tC\t.\t.\t.\n");
        if (testkit::haveTool("bgzip") && testkit::haveTool("tabix"))
            testkit::shellIn(dir_->path(), "bgzip -fc other.vcf > other.vcf.gz && tabix -f -p vcf other.vcf.gz");
    }
    static void TearDownTestSuite() {
        delete genome_;
        delete dir_;
    }

    static DriverRun driver(const std::string& args) { return testkit::runDriver(dir_->path(), args); }
    static std::string shell(const std::string& command) { return testkit::shellIn(dir_->path(), command); }

    static testkit::TempDir* dir_;
    static testkit::SyntheticGenome* genome_;
};

testkit::TempDir* RealignerDriverTest::dir_ = nullptr;
testkit::SyntheticGenome* RealignerDriverTest::genome_ = nullptr;

TEST_F(RealignerDriverTest, OptionFaultsExitOneWithTheirTexts) {
    struct Case {
        const char* args;
        const char* line;
    } cases[] = {
        {"-r ref.fa -i in.bam --algo Realigner", "Realigner: missing output file"},
        {"-r ref.fa -i in.bam --algo Realigner out.bam more.bam", "Realigner: extra argument after output"},
        {"-r ref.fa -i in.bam --algo Realigner --bogus 1 out.bam", "Realigner: unknown option"},
        {"-r ref.fa -i in.bam --algo Realigner --chunk_size 1.5 out.bam",
         "Realigner: invalid option --chunk_size 1.5, a whole number expected"},
        {"-r ref.fa -i in.bam --algo Realigner --max_isize_for_matefix x out.bam",
         "Realigner: invalid option --max_isize_for_matefix x, a whole number expected"},
        {"-i in.bam --algo Realigner out.bam", "Error: Realigner: Missing reference"},
        {"-r ref.fa --algo Realigner out.bam", "Error: Realigner: Missing bam input"},
        {"-r ref.fa -i in.bam --interval c1:1-100 --algo Realigner out.bam", "Realigner: interval is not supported"},
        {"-r ref.fa -i in.bam --algo Realigner -k other.vcf.gz out.bam",
         "Realigner: Contigs in vcf other.vcf.gz are not compatible with reference"},
        {"-r ref.fa -i in.bam --algo Realigner --known_sites other.vcf.gz out.bam",
         "Realigner: Contigs in vcf other.vcf.gz are not compatible with reference"},
        {"-r ref.fa -i in.bam --algo Realigner --interval_list none.bed out.bam",
         "Realigner: Failed to load interval list none.bed"},
    };
    for (const Case& c : cases) {
        const DriverRun r = driver(c.args);
        EXPECT_EQ(r.status, 1) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_FALSE(testkit::pathExists(dir_->file("out.bam"))) << c.args;
    }
}

TEST_F(RealignerDriverTest, HelpListsTheOptions) {
    const DriverRun r = driver("--help algo Realigner");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string out = r.err + shell("true");
    for (const char* text : {"Usage for Realigner:", "--algo Realigner [algo_options] output.bam",
                             "Options for Realigner:", "VCF file of known indel",
                             "Interval list to create realign targets", "CRAM output options"})
        EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    EXPECT_EQ(out.find("chunk_size"), std::string::npos) << out;
}

TEST_F(RealignerDriverTest, TracesShowOneDeletionTargetAndKnownSnpsNineApart) {
    if (!testkit::haveTool("bgzip") || !testkit::haveTool("tabix")) GTEST_SKIP() << "bgzip or tabix missing";
    shell("bgzip -fc snps.vcf > snps.vcf.gz && tabix -f -p vcf snps.vcf.gz");
    const DriverRun r = driver("-t 2 -r ref.fa -i in.bam --algo Realigner -k snps.vcf.gz out.bam");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(shell("samtools view -c out.bam"), "8\n");
    const testkit::CommandResult t = testkit::runCommand("cd " + dir_->path() + " && TMPDIR=" + dir_->path() +
                                                         " dbglevel=12 " + testkit::binaryPath("driver") +
                                                         " -r ref.fa -i in.bam --algo Realigner -k snps.vcf.gz "
                                                         "traced.bam 2>&1 >/dev/null");
    ASSERT_EQ(t.status, 0) << t.output;
    // Three deleted loci, each an event of its own in the 0x8 lines...
    for (int locus : {501, 502, 503})
        EXPECT_NE(t.output.find("locus:c1:" + std::to_string(locus) + "-" + std::to_string(locus) +
                                " indel:t point:f insertion:f farestPos:"),
                  std::string::npos)
            << t.output;
    EXPECT_NE(t.output.find("Event: start=501 stop=501 farestPos:"), std::string::npos) << t.output;
    EXPECT_NE(t.output.find("locus:c1:1501-1501 indel:f point:t insertion:f"), std::string::npos) << t.output;
    EXPECT_NE(t.output.find("Event: start=-1 stop=-1"), std::string::npos) << t.output;
    // ...that merge into one target; the SNPs 9 apart make one, 10 apart none.
    std::vector<std::string> targets;
    for (const std::string& line : testkit::splitText(t.output, '\n'))
        if (line.rfind("c1:", 0) == 0) targets.push_back(line);
    EXPECT_EQ(targets, (std::vector<std::string>{"c1:501-503", "c1:1501-1510"})) << t.output;
}

// Simulated pairs around known indels near homopolymers and repeats.
class RealignerSimulationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* tool : {"samtools", "wgsim", "bwa", "bcftools", "bgzip", "tabix"})
            if (!testkit::haveTool(tool)) return;
        dir_ = new testkit::TempDir();
        makeData();
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!dir_) GTEST_SKIP() << "samtools, wgsim, bwa, bcftools, bgzip or tabix missing";
    }
    static std::string shell(const std::string& command) { return testkit::shellIn(dir_->path(), command); }
    static void driver(const std::string& args) {
        const DriverRun r = testkit::runDriver(dir_->path(), args);
        ASSERT_EQ(r.status, 0) << args << "\n" << r.err;
    }

    // A reference with homopolymers and short tandem repeats planted every
    // 400 bases, a truth VCF of indels at them, and pairs drawn from the
    // haplotype that carries the indels, mapped with bwa mem.
    static void makeData() {
        std::string bases = testkit::seededBases(71, 60000);
        std::mt19937_64 rng(72);
        std::string vcf =
            "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=60000>\n"
            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
        for (size_t at = 300; at + 50 < bases.size(); at += 400) {
            const bool repeat = rng() % 2;
            const std::string unit = repeat ? std::string("CA") : std::string(1, "ACGT"[rng() % 4]);
            std::string tract;
            for (int k = 0; k < (repeat ? 6 : 9); ++k) tract += unit;
            bases.replace(at, tract.size(), tract);
            // An indel anchored on the base before the tract.
            const size_t anchor = at - 1;
            const std::string ref(1, bases[anchor]);
            const int kind = int(rng() % 3);
            const std::string refAllele = kind == 0 ? ref + unit : ref;
            const std::string altAllele = kind == 0 ? ref : kind == 1 ? ref + unit : ref + unit + unit;
            vcf += "chr1\t" + std::to_string(anchor + 1) + "\t.\t" + refAllele + "\t" + altAllele + "\t.\tPASS\t.\n";
        }
        testkit::writeFasta(dir_->file("ref.fa"), {{"chr1", bases}});
        testkit::writeFile(dir_->file("indels.vcf"), vcf);
        shell("bgzip -fc indels.vcf > indels.vcf.gz && tabix -f -p vcf indels.vcf.gz");
        shell("bcftools consensus -f ref.fa indels.vcf.gz 2> /dev/null > hap.fa");
        shell(
            "wgsim -S 73 -N 12000 -1 100 -2 100 -d 300 -s 40 -e 0.002 -r 0 -R 0 hap.fa r1.fq r2.fq > /dev/null "
            "2>&1");
        shell(
            "bwa index ref.fa > /dev/null 2>&1 && bwa mem -t 2 -R '@RG\\tID:g1\\tSM:s1\\tPL:ILLUMINA' ref.fa r1.fq "
            "r2.fq 2> /dev/null | samtools sort -o in.bam - 2> /dev/null && samtools index in.bam");
    }

    static testkit::TempDir* dir_;
};

testkit::TempDir* RealignerSimulationTest::dir_ = nullptr;

// "name flag" -> the SAM fields and tags of that record, without PG.
std::map<std::string, std::vector<std::string>> recordsByName(const std::string& sam) {
    std::map<std::string, std::vector<std::string>> records;
    for (const std::string& line : testkit::splitText(sam, '\n')) {
        std::vector<std::string> f = testkit::splitText(line, '\t');
        if (f.size() < 11) continue;
        std::vector<std::string> kept;
        for (const std::string& field : f)
            if (field.rfind("PG:Z:", 0) != 0) kept.push_back(field);
        records[f[0] + " " + f[1]] = kept;
    }
    return records;
}

TEST_F(RealignerSimulationTest, EveryReadWrittenOnceWithMateFieldsAPicardFixWouldKeep) {
    driver("-t 8 -r ref.fa -i in.bam --algo Realigner -k indels.vcf.gz out.bam");
    shell("samtools quickcheck out.bam");
    EXPECT_EQ(shell("samtools flagstat out.bam"), shell("samtools flagstat in.bam"));
    const auto input = recordsByName(shell("samtools view in.bam"));
    const auto output = recordsByName(shell("samtools view out.bam"));
    ASSERT_EQ(input.size(), output.size());
    ASSERT_EQ(shell("samtools view -c out.bam"), std::to_string(input.size()) + "\n");
    size_t withMateQuality = 0;
    for (const auto& [key, in] : input) {
        auto found = output.find(key);
        ASSERT_NE(found, output.end()) << key;
        const std::vector<std::string>& out = found->second;
        // Columns 1-6 and 10-11 are the read's own; mate columns and the MC
        // and MQ tags may change on linked pairs only.
        for (size_t c : {0, 1, 2, 3, 4, 5, 9, 10}) EXPECT_EQ(in[c], out[c]) << key;
        std::set<std::string> inTags, outTags;
        for (size_t c = 11; c < in.size(); ++c)
            if (in[c].rfind("MC:", 0) != 0 && in[c].rfind("MQ:", 0) != 0) inTags.insert(in[c]);
        for (size_t c = 11; c < out.size(); ++c)
            if (out[c].rfind("MC:", 0) != 0 && out[c].rfind("MQ:", 0) != 0) outTags.insert(out[c]);
        EXPECT_EQ(inTags, outTags) << key;
        const bool mateFieldsKept = in[6] == out[6] && in[7] == out[7] && in[8] == out[8];
        for (size_t c = 11; c < out.size(); ++c) withMateQuality += out[c].rfind("MQ:i:", 0) == 0;
        if (std::stoi(in[1]) & 0x1) continue;
        EXPECT_TRUE(mateFieldsKept) << key;
    }
    // bwa writes no MQ: the linked pairs carry the one the fixer added.
    EXPECT_GT(withMateQuality, input.size() / 2);

    if (!testkit::haveTool("PicardCommandLine")) GTEST_SKIP() << "PicardCommandLine missing";
    shell(
        "PicardCommandLine FixMateInformation I=out.bam O=fixed.bam VALIDATION_STRINGENCY=SILENT "
        "QUIET=true VERBOSITY=ERROR > /dev/null 2>&1");
    const auto fixed = recordsByName(shell("samtools view fixed.bam"));
    for (const auto& [key, out] : output) {
        auto found = fixed.find(key);
        ASSERT_NE(found, fixed.end()) << key;
        const std::vector<std::string>& fix = found->second;
        if (!(std::stoi(out[1]) & 0x1) || (std::stoi(out[1]) & 0x900)) continue;
        for (size_t c : {1, 6, 7, 8}) EXPECT_EQ(out[c], fix[c]) << key << " column " << c + 1;
        auto tag = [](const std::vector<std::string>& r, const char* name) {
            for (size_t c = 11; c < r.size(); ++c)
                if (r[c].rfind(name, 0) == 0) return r[c];
            return std::string();
        };
        EXPECT_EQ(tag(out, "MC:"), tag(fix, "MC:")) << key;
        EXPECT_EQ(tag(out, "MQ:"), tag(fix, "MQ:")) << key;
    }
    // No error type the input lacks.
    auto errorTypes = [&](const std::string& bam) {
        return shell("PicardCommandLine ValidateSamFile I=" + bam +
                     " R=ref.fa MODE=SUMMARY 2> /dev/null | awk -F'\\t' '$1 ~ /^ERROR:/ {print $1}' | sort");
    };
    const std::string inErrors = errorTypes("in.bam");
    for (const std::string& type : testkit::splitText(errorTypes("out.bam"), '\n'))
        EXPECT_NE(inErrors.find(type), std::string::npos) << type;
}

TEST_F(RealignerSimulationTest, SameRecordsAtEveryThreadCountAndShardingAndWithoutLinking) {
    testkit::expectSameRecordsInEveryRun(
        dir_->path(), "--algo Realigner -k indels.vcf.gz", "in.bam", "5000/300",
        {"--shard chr1:1-20000", "--shard chr1:20001-41000", "--shard chr1:41001-60000 --shard NO_COOR"});
    driver("-t 4 --traverse_param 5000/300 -r ref.fa -i in.bam --algo Realigner --max_isize_for_matefix 0 nolink.bam");
    const auto input = recordsByName(shell("samtools view in.bam"));
    const auto output = recordsByName(shell("samtools view nolink.bam"));
    EXPECT_EQ(shell("samtools view -c nolink.bam"), shell("samtools view -c in.bam"));
    size_t same = 0;
    for (const auto& [key, record] : input) {
        auto found = output.find(key);
        same += found != output.end() && found->second == record;
    }
    EXPECT_EQ(same, input.size());
}

}  // namespace
