// The Realigner run by the driver: option faults and usage, target traces on
// a small fixture, and simulated pairs around known indels (when wgsim, bwa,
// bcftools, bgzip and tabix are installed) checked for completeness, moved
// records, mate fields, validity, indel evidence and calls, and stability
// across threads, shards and scoring modes.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "support/DriverRun.h"
#include "support/SyntheticGenome.h"
#include "support/PeerTools.h"
#include "support/TestSupport.h"

namespace {

using testkit::DriverRun;

// The tests share one temporary directory and one genome, so files left by one test are seen by
// the next. The fault test expects no out.bam while the trace test writes one, so the fault test
// has to run first, as it does in source order.
class RealignerDriverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir();
        genome_ = new testkit::SyntheticGenome({{"c1", 3000}}, 61);
        genome_->writeFasta(dir_->file("ref.fa"));
        testkit::ReadDrawer drawer(*genome_, 62);
        drawer.substitutionEvery = 0;
        // With a start of 400 the CIGAR becomes 100M3D150M and with 430 it becomes 70M3D180M. The
        // four reads thus hold 250 bases each and delete the same 0-based loci 500 to 502, which
        // the traces print as 501 to 503.
        std::vector<testkit::SyntheticRead> reads;
        // A 3-base deletion after 500 bases; reads over two SNP pairs, 9
        // and 10 bases apart.
        for (int32_t pos : {400, 410, 420, 430})
            reads.push_back(drawer.mapped(0, pos, std::to_string(500 - pos) + "M3D" + std::to_string(pos - 250) + "M"));
        // The starts are 0-based: reads from 1450 and 1460 both cover the 1-based sites 1501 and
        // 1510, and those from 2450 and 2460 cover 2501 and 2511.
        for (int32_t pos : {1450, 1460, 2450, 2460}) reads.push_back(drawer.mapped(0, pos, "150M"));
        for (size_t i = 0; i < reads.size(); ++i) {
            reads[i].name = "r" + std::to_string(i);
            reads[i].tags.push_back("RG:Z:g1");
        }
        testkit::writeBam(dir_->file("in.bam"), testkit::samText(*genome_, reads, "@RG\tID:g1\tSM:s1\n"));
        std::string vcf =
            "##fileformat=VCFv4.2\n##contig=<ID=c1,length=3000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
        for (int pos : {1501, 1510, 2501, 2511}) {
            // POS is 1-based and the genome string 0-based, hence the minus one. REF is read from
            // the genome so that it agrees with ref.fa, and ALT is C for an A and A otherwise, so
            // it can never equal REF.
            const char ref = genome_->bases(0)[size_t(pos - 1)];
            vcf += "c1\t" + std::to_string(pos) + "\t.\t" + ref + "\t" + (ref == 'A' ? "C" : "A") + "\t.\t.\t.\n";
        }
        testkit::writeFile(dir_->file("snps.vcf"), vcf);
        // Declares c1 with 5 bases where the reference has 3000, which is the contig conflict the
        // -k and --known_sites rows of the fault table need.
        testkit::writeFile(dir_->file("other.vcf"),
                           "##fileformat=VCFv4.2\n##contig=<ID=c1,length=5>\n"
                           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nc1\t2\t.\tA\tC\t.\t.\t.\n");
        // The realigner is given the compressed and indexed form, so those two rows depend on both
        // tools being installed.
        if (testkit::haveTool("bgzip") && testkit::haveTool("tabix"))
            testkit::shellIn(dir_->path(), "bgzip -fc other.vcf > other.vcf.gz && tabix -f -p vcf other.vcf.gz");
    }
    static void TearDownTestSuite() {
        delete genome_;
        delete dir_;
    }

    // Runs in the fixture's directory, which is why the tests can name their files without a path.
    static DriverRun driver(const std::string& args) { return testkit::runDriver(dir_->path(), args); }
    static std::string shell(const std::string& command) { return testkit::shellIn(dir_->path(), command); }

    static testkit::TempDir* dir_;
    static testkit::SyntheticGenome* genome_;
};

testkit::TempDir* RealignerDriverTest::dir_ = nullptr;
testkit::SyntheticGenome* RealignerDriverTest::genome_ = nullptr;

TEST_F(RealignerDriverTest, OptionFaultsExitOneWithTheirTexts) {
    // A command line and a fragment of the message it must print to stderr. The fragment is
    // searched for anywhere in the text, so a prefix such as "Error: " may be left out of a row.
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
        // A refused command must not leave an output behind, not even an empty one, since a later
        // step could take it for a result.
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
    // The option is accepted, as the fault table shows by having its value checked, but it must
    // stay out of the usage text.
    EXPECT_EQ(out.find("chunk_size"), std::string::npos) << out;
}

TEST_F(RealignerDriverTest, TracesShowOneDeletionTargetAndKnownSnpsNineApart) {
    // A missing tool fails the test instead of skipping it, so an incomplete installation cannot
    // pass unnoticed.
    if (!testkit::haveTool("bgzip") || !testkit::haveTool("tabix")) FAIL() << "bgzip or tabix missing";
    shell("bgzip -fc snps.vcf > snps.vcf.gz && tabix -f -p vcf snps.vcf.gz");
    const DriverRun r = driver("-t 2 -r ref.fa -i in.bam --algo Realigner -k snps.vcf.gz out.bam");
    ASSERT_EQ(r.status, 0) << r.err;
    // The fixture wrote eight reads, and realignment may move reads but neither drop nor repeat
    // them.
    EXPECT_EQ(shell("samtools view -c out.bam"), "8\n");
    // Calls the binary through a shell line of its own because dbglevel has to be set in the
    // environment. The order of the redirections matters: stderr is first pointed at the captured
    // pipe and only then is stdout discarded; the other way round both would be lost.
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
    // A known SNP marks its locus as a point only, with neither the indel nor the insertion flag
    // that the deleted loci are tested for.
    EXPECT_NE(t.output.find("locus:c1:1501-1501 indel:f point:t insertion:f"), std::string::npos) << t.output;
    EXPECT_NE(t.output.find("Event: start=-1 stop=-1"), std::string::npos) << t.output;
    // ...that merge into one target; the SNPs 9 apart make one, 10 apart none.
    std::vector<std::string> targets;
    // Target lines begin with the contig name, while the locus lines begin with "locus:".
    // Searching backwards from position 0 can match only at the start of a line, so
    // "locus:c1:501-501" is not collected.
    for (const std::string& line : testkit::splitText(t.output, '\n'))
        if (line.rfind("c1:", 0) == 0) targets.push_back(line);
    // Comparing the whole list also checks the order and the absence of further targets: 1501 and
    // 1510 are 9 apart and become one, while 2501 and 2511 are 10 apart and must not appear.
    EXPECT_EQ(targets, (std::vector<std::string>{"c1:501-503", "c1:1501-1510"})) << t.output;
}

// Simulated pairs around known indels near homopolymers and repeats.
class RealignerSimulationTest : public ::testing::Test {
protected:
    // When a tool is missing the directory pointer stays null, and SetUp turns that into a failure
    // of each test. The directory must exist before makeData, whose commands run in it.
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
        if (!dir_) FAIL() << "samtools, wgsim, bwa, bcftools, bgzip or tabix missing";
    }
    static std::string shell(const std::string& command) { return testkit::shellIn(dir_->path(), command); }
    // ASSERT_EQ needs a function returning void, and its failure leaves only this helper. The
    // calling test is marked as failed but goes on with its next statement.
    static void driver(const std::string& args) {
        const DriverRun r = testkit::runDriver(dir_->path(), args);
        ASSERT_EQ(r.status, 0) << args << "\n" << r.err;
    }

    // A reference with homopolymers and short tandem repeats planted every
    // 400 bases, a truth VCF of indels at them, and pairs drawn from the
    // haplotype that carries the indels, mapped with bwa mem.
    static void makeData() {
        // The seeds 71, 72 and, for wgsim, 73 are fixed, so the same reference, indels and reads
        // come out of each run. Adding or reordering calls of rng changes the sites that follow.
        std::string bases = testkit::seededBases(71, 60000);
        std::mt19937_64 rng(72);
        std::string vcf =
            "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=60000>\n"
            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
        // Starts run 300, 700 and so on up to 59900, which gives 150 sites. The margin of 50
        // leaves room for the longest tract, 12 bases.
        for (size_t at = 300; at + 50 < bases.size(); at += 400) {
            const bool repeat = rng() % 2;
            const std::string unit = repeat ? std::string("CA") : std::string(1, "ACGT"[rng() % 4]);
            std::string tract;
            for (int k = 0; k < (repeat ? 6 : 9); ++k) tract += unit;
            // Overwrites as many bases as it writes, so the sequence keeps the 60000 bases stated
            // in the VCF header and earlier positions stay valid.
            bases.replace(at, tract.size(), tract);
            // An indel anchored on the base before the tract.
            const size_t anchor = at - 1;
            const std::string ref(1, bases[anchor]);
            // Kind 0 deletes one unit, kind 1 inserts one and kind 2 inserts two. For an anchor G
            // and the unit CA the alleles are GCA to G, G to GCA and G to GCACA, changes of -2, +2
            // and +4 bases.
            const int kind = int(rng() % 3);
            const std::string refAllele = kind == 0 ? ref + unit : ref;
            const std::string altAllele = kind == 0 ? ref : kind == 1 ? ref + unit : ref + unit + unit;
            // The anchor is 0-based and POS is 1-based: the first tract starts at 300, its anchor
            // is 299 and POS is 300.
            vcf += "chr1\t" + std::to_string(anchor + 1) + "\t.\t" + refAllele + "\t" + altAllele + "\t.\tPASS\t.\n";
        }
        testkit::writeFasta(dir_->file("ref.fa"), {{"chr1", bases}});
        testkit::writeFile(dir_->file("indels.vcf"), vcf);
        shell("bgzip -fc indels.vcf > indels.vcf.gz && tabix -f -p vcf indels.vcf.gz");
        // Applies the truth indels to the reference, so the reads are drawn from a sequence that
        // carries them while they are mapped to the one that does not.
        shell("bcftools consensus -f ref.fa indels.vcf.gz 2> /dev/null > hap.fa");
        // The mutation rate and indel fraction are zero, so true differences from ref.fa come only
        // from the truth VCF; the base error rate of 0.002 adds scattered mismatches. With 12000
        // pairs of two 100-base reads over 60000 bases the depth is about 40.
        shell(
            "wgsim -S 73 -N 12000 -1 100 -2 100 -d 300 -s 40 -e 0.002 -r 0 -R 0 hap.fa r1.fq r2.fq > /dev/null "
            "2>&1");
        // The doubled backslashes leave a literal backslash and t in the command, which bwa itself
        // turns into tabs in the read group line. The single quotes keep the shell from changing
        // them.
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
        // A SAM record has at least 11 columns, so this passes over the empty piece after the last
        // line break.
        if (f.size() < 11) continue;
        std::vector<std::string> kept;
        for (const std::string& field : f)
            if (field.rfind("PG:Z:", 0) != 0) kept.push_back(field);
        // The flag is part of the key because the two mates share a name. Should two records still
        // agree in both, the later replaces the earlier and the map ends up smaller than the
        // record count.
        records[f[0] + " " + f[1]] = kept;
    }
    return records;
}

// Returns the whole field with its name and type, for example "OC:Z:100M", or an empty string when
// the tag is absent. Callers rely on the empty string both to test for absence and to compare two
// records that lack the tag.
std::string tagOf(const std::vector<std::string>& record, const char* name) {
    for (size_t c = 11; c < record.size(); ++c)
        if (record[c].rfind(name, 0) == 0) return record[c];
    return std::string();
}

// Runs Picard, all at once, on every output (FixMateInformation into
// <bam>.fixed.bam) and on in.bam too (ValidateSamFile error types into
// <bam>.errors).
void runPicard(const std::string& dir, const std::vector<std::string>& outputs) {
    // The checking function makes the same test before it reads the files written here, so the two
    // conditions have to stay alike.
    if (!testkit::haveTool("PicardCommandLine")) return;
    std::string jobs;
    // Keeps just the names of the error types, without their counts, and ends in an ampersand so
    // that the next job starts at once.
    auto validate = [](const std::string& bam) {
        return "(" + std::string(testkit::PICARD) + " ValidateSamFile I=" + bam + " R=ref.fa MODE=SUMMARY 2> /dev/null | awk -F'\\t' "
               "'$1 ~ /^ERROR:/ {print $1}' | sort > " + bam + ".errors) & ";
    };
    // The input's own error types are the baseline against which the outputs are judged.
    jobs += validate("in.bam");
    for (const std::string& bam : outputs)
        jobs += std::string(testkit::PICARD) + " FixMateInformation I=" + bam + " O=" + bam +
                ".fixed.bam VALIDATION_STRINGENCY=SILENT QUIET=true VERBOSITY=ERROR > /dev/null 2>&1 & " +
                validate(bam);
    // The final wait holds the subshell until the background jobs are done; without it the result
    // files could be read half written.
    testkit::shellIn(dir, "(" + jobs + "wait)");
}

// Checks one realigned output against in.bam: every read written once, the
// moved ones with OC, OP (only when the start changed), no MD and a raised
// mapping quality, the others unchanged but for linked mate fields; then
// the results of runPicard. Returns the number of moved reads.
size_t checkRealignedOutput(const std::string& dir, const std::string& bam) {
    auto shell = [&](const std::string& command) { return testkit::shellIn(dir, command); };
    shell("samtools quickcheck " + bam);
    EXPECT_EQ(shell("samtools flagstat " + bam), shell("samtools flagstat in.bam"));
    const auto input = recordsByName(shell("samtools view in.bam"));
    const auto output = recordsByName(shell("samtools view " + bam));
    EXPECT_EQ(input.size(), output.size());
    // Counts the records themselves, not the keys. A repeated record would leave the map's size
    // unchanged but show up here.
    EXPECT_EQ(shell("samtools view -c " + bam), std::to_string(input.size()) + "\n");
    size_t withMateQuality = 0;
    size_t moved = 0;
    for (const auto& [key, in] : input) {
        auto found = output.find(key);
        // Goes on after a missing record, so one run names as many of them as there are.
        if (found == output.end()) {
            ADD_FAILURE() << key << " missing from " << bam;
            continue;
        }
        const std::vector<std::string>& out = found->second;
        // Tags other than the mate's, the alignment's and its record.
        auto ownTags = [](const std::vector<std::string>& r) {
            // A prefix search returns 0 on a match, so a tag is kept only if it begins with none
            // of the six names. Those six may change when a read moves or is linked to its mate;
            // the rest have to come through untouched.
            std::set<std::string> tags;
            for (size_t c = 11; c < r.size(); ++c)
                if (r[c].rfind("MC:", 0) && r[c].rfind("MQ:", 0) && r[c].rfind("OC:", 0) && r[c].rfind("OP:", 0) &&
                    r[c].rfind("MD:", 0) && r[c].rfind("NM:", 0))
                    tags.insert(r[c]);
            return tags;
        };
        EXPECT_EQ(ownTags(in), ownTags(out)) << key;
        // Name, flag, contig, bases and qualities, counted from 0. Realignment changes where a
        // read lies but not what it says.
        for (size_t c : {0, 1, 2, 9, 10}) EXPECT_EQ(in[c], out[c]) << key;
        // An OC tag that the input lacks is what marks a read as moved. One that came in with OC
        // already counts as unmoved.
        const bool isMoved = tagOf(in, "OC:").empty() && !tagOf(out, "OC:").empty();
        if (isMoved) {
            ++moved;
            EXPECT_EQ(tagOf(out, "OC:"), "OC:Z:" + in[5]) << key;
            EXPECT_NE(in[5], out[5]) << key;
            // Column 3 is the 1-based start as SAM prints it, and OP must repeat the old value in
            // that form. If just the CIGAR changed there must be no OP at all.
            EXPECT_EQ(tagOf(out, "OP:"), in[3] == out[3] ? std::string() : "OP:i:" + in[3]) << key;
            EXPECT_EQ(tagOf(out, "MD:"), "") << key;
            const int mapq = std::stoi(in[4]);
            // A quality of 60 becomes 70 and 250 becomes 254. The cap stops short of 255, which in
            // SAM means that no quality is available, and a 255 that came in stays.
            EXPECT_EQ(std::stoi(out[4]), mapq == 255 ? 255 : std::min(mapq + 10, 254)) << key;
        } else {
            for (size_t c : {3, 4, 5}) EXPECT_EQ(in[c], out[c]) << key;
            EXPECT_EQ(tagOf(in, "NM:"), tagOf(out, "NM:")) << key;
            EXPECT_EQ(tagOf(in, "MD:"), tagOf(out, "MD:")) << key;
        }
        for (size_t c = 11; c < out.size(); ++c) withMateQuality += out[c].rfind("MQ:i:", 0) == 0;
        // Reads that are not paired have no mate to be linked to, so their mate columns must not
        // be touched.
        if (!(std::stoi(in[1]) & 0x1)) {
            EXPECT_TRUE(in[6] == out[6] && in[7] == out[7] && in[8] == out[8]) << key;
        }
    }
    // bwa writes no MQ: the linked pairs carry the one the fixer added.
    EXPECT_GT(withMateQuality, input.size() / 2);

    // The comparisons above need only samtools; the ones below read files that exist only if
    // Picard was run.
    if (!testkit::haveTool("PicardCommandLine")) return moved;
    const auto fixed = recordsByName(shell("samtools view " + bam + ".fixed.bam"));
    for (const auto& [key, out] : output) {
        auto found = fixed.find(key);
        if (found == fixed.end()) {
            ADD_FAILURE() << key << " missing after FixMateInformation";
            continue;
        }
        const std::vector<std::string>& fix = found->second;
        // Secondary and supplementary records, 0x100 and 0x800 together being 0x900, are left out
        // here, as are unpaired ones.
        if (!(std::stoi(out[1]) & 0x1) || (std::stoi(out[1]) & 0x900)) continue;
        // FixMateInformation works out the flag, mate contig, mate position and template length
        // anew. Equality therefore means that the realigner had already written the values Picard
        // would.
        for (size_t c : {1, 6, 7, 8}) EXPECT_EQ(out[c], fix[c]) << key << " column " << c + 1;
        EXPECT_EQ(tagOf(out, "MC:"), tagOf(fix, "MC:")) << key;
        EXPECT_EQ(tagOf(out, "MQ:"), tagOf(fix, "MQ:")) << key;
    }
    // No error type the input lacks, and every NM right.
    const std::string inErrors = testkit::readFile(dir + "/in.bam.errors");
    const std::string outErrors = testkit::readFile(dir + "/" + bam + ".errors");
    for (const std::string& type : testkit::splitText(outErrors, '\n'))
        EXPECT_NE(inErrors.find(type), std::string::npos) << type;
    // Stricter than the loop above: a wrong NM fails even when in.bam has that error too.
    EXPECT_EQ(outErrors.find("INVALID_TAG_NM"), std::string::npos) << outErrors;
    return moved;
}

// Summed over 20-base windows around the truth indels: the reads whose
// CIGAR holds an indel of the truth's kind and length inside the window, and
// the mismatching base quality left in the window.
const char* INDEL_EVIDENCE = R"(
import sys, pysam
ref = pysam.FastaFile('ref.fa')
truth = []
for line in open('indels.vcf'):
    if line.startswith('#'):
        continue
    f = line.split('\t')
    truth.append((int(f[1]) - 1, len(f[4]) - len(f[3])))
for path in sys.argv[1:]:
    bam = pysam.AlignmentFile(path)
    carrying = 0
    mismatch = 0
    for pos, change in truth:
        lo, hi = pos - 10, pos + 10
        bases = ref.fetch('chr1', lo, hi + 200)
        for read in bam.fetch('chr1', lo, hi):
            if read.is_unmapped or read.is_secondary or read.is_supplementary:
                continue
            r = read.reference_start
            for op, n in read.cigartuples:
                if op in (1, 2) and lo <= r <= hi and (n if op == 1 else -n) == change:
                    carrying += 1
                    break
                if op in (0, 2, 3, 7, 8):
                    r += n
            seq = read.query_sequence
            qual = read.query_qualities
            for q, rp in read.get_aligned_pairs(matches_only=True):
                if lo <= rp < hi and seq[q] != bases[rp - lo]:
                    mismatch += qual[q]
    print(path, carrying, mismatch)
)";

TEST_F(RealignerSimulationTest, MovedReadsCarryTheTruthIndelsWithAValidRecord) {
    driver("-t 8 -r ref.fa -i in.bam --algo Realigner -k indels.vcf.gz out.bam");
    driver("-t 8 -r ref.fa -i in.bam --algo Realigner unknown.bam");
    // Both outputs go in one call so that their Picard jobs run side by side, and the call must
    // come before the loop that reads the results.
    runPicard(dir_->path(), {"out.bam", "unknown.bam"});
    for (const char* bam : {"out.bam", "unknown.bam"}) {
        const size_t moved = checkRealignedOutput(dir_->path(), bam);
        EXPECT_GT(moved, 50u) << bam;
    }
    shell("samtools index out.bam && samtools index unknown.bam");

    const std::string python = testkit::PYTHON;
    // The script adds up signed lengths: GCA to G is a change of -2, so a 2D near the anchor
    // counts, but a 1D or a 2I does not. A read counts once at most for each truth indel.
    testkit::writeFile(dir_->file("evidence.py"), INDEL_EVIDENCE);
    if (testkit::havePythonModules("pysam")) {
        std::map<std::string, std::pair<long, long>> evidence;
        for (const std::string& line :
             testkit::splitText(shell(python + " evidence.py in.bam out.bam unknown.bam"), '\n')) {
            const std::vector<std::string> f = testkit::splitText(line, ' ');
            if (f.size() == 3) evidence[f[0]] = {std::stol(f[1]), std::stol(f[2])};
        }
        // Stops here if a path is missing, because the lookups below would otherwise create a pair
        // of zeros for it and compare against that.
        ASSERT_EQ(evidence.size(), 3u);
        for (const char* bam : {"out.bam", "unknown.bam"}) {
            EXPECT_GT(evidence[bam].first, evidence["in.bam"].first) << bam;
            EXPECT_LT(evidence[bam].second, evidence["in.bam"].second) << bam;
        }
    }

    // Called indels: at least as many true ones, no more false ones.
    shell("bcftools norm -f ref.fa -Oz -o truth.vcf.gz indels.vcf.gz 2> /dev/null && tabix -f truth.vcf.gz");
    // Returns the number of called indels that are in the truth and the number that are not. Both
    // sides pass through bcftools norm first, because an indel in a repeat can be written at
    // several positions and would not match otherwise.
    auto calls = [&](const std::string& bam) {
        const std::string vcf = bam + ".calls.vcf.gz";
        shell("bcftools mpileup -f ref.fa " + bam + " 2> /dev/null | bcftools call -mv 2> /dev/null | "
              "bcftools view -v indels 2> /dev/null | bcftools norm -f ref.fa -Oz -o " + vcf +
              " 2> /dev/null && tabix -f " + vcf);
        auto count = [&](const std::string& args) {
            // Counts the lines outside the header. With no such line grep prints 0 but exits with
            // 1, and "|| true" keeps that from making the command fail.
            return std::stol(shell("bcftools isec " + args + " " + vcf + " truth.vcf.gz 2> /dev/null | grep -vc '^#' || true"));
        };
        // The first set of arguments keeps calls found in both files, the second those found in
        // the calls only. With "-c none" the REF and ALT must agree exactly, not just the
        // position.
        return std::make_pair(count("-n=2 -w1 -c none"), count("-C -w1 -c none"));
    };
    const auto before = calls("in.bam");
    for (const char* bam : {"out.bam", "unknown.bam"}) {
        const auto after = calls(bam);
        EXPECT_GE(after.first, before.first) << bam;
        EXPECT_LE(after.second, before.second) << bam;
    }
}

TEST_F(RealignerSimulationTest, SameRecordsAtEveryThreadCountAndShardingAndWithoutLinking) {
    // The three shards meet without gap or overlap over the 60000 bases, and the last also takes
    // the reads without coordinates, so together they should yield each record once.
    testkit::expectSameRecordsInEveryRun(
        dir_->path(), "--algo Realigner -k indels.vcf.gz", "in.bam", "5000/300",
        {"--shard chr1:1-20000", "--shard chr1:20001-41000", "--shard chr1:41001-60000 --shard NO_COOR"});
    // Parallel scoring everywhere and serial scoring only decide alike.
    driver("-t 8 -r ref.fa -i in.bam --algo Realigner -k indels.vcf.gz chunk10000.bam");
    for (const char* chunk : {"1", "0"}) {
        driver(std::string("-t 8 -r ref.fa -i in.bam --algo Realigner -k indels.vcf.gz --chunk_size ") + chunk +
               " chunk" + chunk + ".bam");
        // Hashes the records without the header, so differences in the header do not count, while
        // the order of the records does.
        EXPECT_EQ(shell(std::string("samtools view chunk") + chunk + ".bam | md5sum"),
                  shell("samtools view chunk10000.bam | md5sum"))
            << chunk;
    }
    driver("-t 4 --traverse_param 5000/300 -r ref.fa -i in.bam --algo Realigner --max_isize_for_matefix 0 nolink.bam");
    const auto input = recordsByName(shell("samtools view in.bam"));
    const auto output = recordsByName(shell("samtools view nolink.bam"));
    EXPECT_EQ(shell("samtools view -c nolink.bam"), shell("samtools view -c in.bam"));
    // Without linking every mate field stays as it came in.
    size_t same = 0;
    for (const auto& [key, record] : input) {
        auto found = output.find(key);
        if (found == output.end()) continue;
        const std::vector<std::string>& out = found->second;
        // A record missing from the output is not counted, so the comparison with the input's size
        // catches lost records as well as changed mate fields.
        same += record[6] == out[6] && record[7] == out[7] && record[8] == out[8] &&
                tagOf(record, "MC:") == tagOf(out, "MC:") && tagOf(record, "MQ:") == tagOf(out, "MQ:");
    }
    EXPECT_EQ(same, input.size());
}

}  // namespace
