// Wrong inputs are refused, not taken as empty or as someone else's: a score
// file of another BAM, repeated or overlapping partial tables, a gVCF where
// calls are expected, a FASTA where a model or a read-name list is expected,
// intervals, gene lists and given alleles that do not fit the reference,
// option values out of range or that contradict each other or the run's
// mode, outputs whose names ask for no known format. And a
// run of several algos that fails in a later algo's finish leaves none of the
// earlier algos' outputs. Every refused run ends with the expected status and
// first message, changes no input (checksums of every file in w/) and leaves
// nothing in the output folder o/, under a final or a temporary name.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "e2e/E2EFixture.h"
#include "support/TestSupport.h"

namespace {

using e2e::DriverRun;
using e2e::Fixture;

// Gene lists in the 16 columns of a RefSeq table: one on a contig the
// reference lacks, one whose transcript starts after it ends.
const char* const GENES_UNKNOWN_CONTIG =
    "0\tNM_1\tchr1\t+\t100\t900\t150\t850\t1\t100,\t900,\t0\tg1\tcmpl\tcmpl\t0,\n"
    "0\tNM_2\tchrX\t+\t100\t900\t150\t850\t1\t100,\t900,\t0\tg2\tcmpl\tcmpl\t0,\n";
const char* const GENES_REVERSED =
    "0\tNM_1\tchr1\t+\t900\t100\t150\t850\t1\t100,\t900,\t0\tg1\tcmpl\tcmpl\t0,\n";

// The inputs the cases name, all in w/: copies of the fixture's files, small
// VCFs made with bgzip and tabix, the score file of in2.bam and three
// partial recalibration tables of in.bam (chr1 1-10000, 10001-20000 and
// 5001-15000, the last overlapping both); w/noidx.vcf.gz has no index and
// w/file is a regular file, so nothing can be created under it.
void makeInputs(const Fixture& fixture) {
    const std::string vcfHeader = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
    fixture.shell("rm -rf w o && mkdir -p w o && cp ref.fa ref.fa.fai in.bam in.bam.bai in2.bam in2.bam.bai w/ && "
                  ": > w/empty.txt && : > w/file");
    testkit::writeFile(fixture.file("w/dbsnp.vcf"), vcfHeader + "\nchr1\t500\trs1\tA\tC\t.\t.\t.\n");
    testkit::writeFile(fixture.file("w/g.vcf"),
                       "##fileformat=VCFv4.2\n##ALT=<ID=NON_REF,Description=\"Any other allele\">\n"
                       "##GVCFBlock0-20=minGQ=0(inclusive),maxGQ=20(exclusive)\n"
                       "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\n"
                       "chr1\t1\t.\tA\t<NON_REF>\t.\t.\tEND=100\tGT\t0/0\n");
    testkit::writeFile(fixture.file("w/x.vcf"), vcfHeader + "\nchrX\t100\t.\tA\tC\t50\tPASS\t.\n");
    testkit::writeFile(fixture.file("w/xc.vcf"),
                       "##fileformat=VCFv4.2\n##contig=<ID=chrX,length=1000>\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                       "chrX\t100\t.\tA\tC\t50\tPASS\t.\n");
    for (const char* name : {"dbsnp", "g", "x", "xc"}) {
        const std::string n = name;
        fixture.shell("bgzip -f w/" + n + ".vcf && tabix -p vcf w/" + n + ".vcf.gz");
    }
    fixture.shell("cp w/dbsnp.vcf.gz w/noidx.vcf.gz");
    testkit::writeFile(fixture.file("w/past_end.bed"), "chr1\t100\t200\nchr3\t4900\t5100\n");
    testkit::writeFile(fixture.file("w/genes_x.txt"), GENES_UNKNOWN_CONTIG);
    testkit::writeFile(fixture.file("w/genes_rev.txt"), GENES_REVERSED);
    const DriverRun score = fixture.driver("-i w/in2.bam --algo LocusCollector --fun score_info w/s2.txt.gz");
    EXPECT_EQ(score.status, 0) << score.err;
    const char* const shards[][2] = {{"chr1:1-10000", "p1"}, {"chr1:10001-20000", "p2"}, {"chr1:5001-15000", "p3"}};
    for (const auto& [shard, part] : shards) {
        const DriverRun run =
            fixture.driver(std::string("-r w/ref.fa -i w/in.bam --shard ") + shard + " --algo QualCal w/" + part);
        EXPECT_EQ(run.status, 0) << run.err;
    }
}

struct WrongInputCase {
    const char* name;
    const char* args;
    int status;
    const char* message;  // the start of the run's first own message
};

void PrintTo(const WrongInputCase& c, std::ostream* os) {
    *os << c.name;
}

class WrongInputTest : public ::testing::TestWithParam<WrongInputCase> {
protected:
    static void SetUpTestSuite() {
        const Fixture* fixture = Fixture::get();
        if (fixture) makeInputs(*fixture);
    }
    void SetUp() override {
        fixture = Fixture::get();
        if (!fixture) FAIL() << "samtools missing";
    }
    // Checksums and names of every input.
    std::string inputs() const { return fixture->shell("md5sum w/* && ls -a w"); }
    const Fixture* fixture = nullptr;
};

TEST_P(WrongInputTest, IsRefusedAndLeavesNothing) {
    const WrongInputCase& c = GetParam();
    const bool needsFull = std::string(c.args).find("/dev/full") != std::string::npos;
    if (needsFull && fixture->shell("test -c /dev/full && echo y") != "y\n")
        GTEST_SKIP() << "no /dev/full to make a finish fail";
    const std::string before = inputs();
    ASSERT_NE(before.find("w/p3"), std::string::npos) << before;
    const DriverRun run = fixture->driver(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.firstMessage().substr(0, std::string(c.message).size()), c.message) << run.err;
    EXPECT_EQ(inputs(), before);
    EXPECT_EQ(fixture->shell("ls -A o"), "");
    EXPECT_EQ(fixture->shell("ls -d job* 2>/dev/null"), "");
    fixture->shell("rm -rf o && mkdir o");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrongInputTest,
    ::testing::Values(
        // A score file made from another BAM.
        WrongInputCase{"ScoreFileOfAnotherBam", "-i w/in.bam --algo Dedup --score_info w/s2.txt.gz o/d.bam", 1,
                       "Dedup: score file w/s2.txt.gz was made from another input than w/in.bam (headerCrc32="},
        // Partial tables given twice or covering the same bases.
        WrongInputCase{"RepeatedPartialTable", "--algo QualCal --merge o/m.table w/p1 w/p1 w/p2", 1,
                       "Error: QualCal: File w/p1 is the same file as w/p1"},
        WrongInputCase{"OverlappingPartialTables", "--algo QualCal --merge o/m.table w/p1 w/p2 w/p3", 1,
                       "Error: QualCal: File w/p3 overlaps file w/p1 at chr1:5001"},
        // The second algo's finish fails: the first one's output and index
        // are gone too.
        WrongInputCase{"LaterFinishFails",
                       "-r w/ref.fa -i w/in.bam --algo ReadWriter o/a.bam --algo QualityYield /dev/full", 255, ""},
        WrongInputCase{"LaterFinishFailsAfterCaller",
                       "-r w/ref.fa -i w/in.bam --algo Helicaro o/a.vcf.gz --algo QualityYield /dev/full", 255, ""},
        // Inputs of the wrong kind or not fitting the reference.
        WrongInputCase{"GvcfAsCalls", "-r w/ref.fa --algo CollectVCMetrics -v w/g.vcf.gz -d w/dbsnp.vcf.gz o/vc", 1,
                       "CollectVCMetrics: w/g.vcf.gz is a gVCF; --vcf takes a VCF of variant calls"},
        WrongInputCase{"CallsOnUnknownContig",
                       "-r w/ref.fa --algo CollectVCMetrics -v w/x.vcf.gz -d w/dbsnp.vcf.gz o/vc", 1,
                       "CollectVCMetrics: contig chrX of w/x.vcf.gz is not in the reference"},
        WrongInputCase{"FastaAsRepeatModel",
                       "-r w/ref.fa -i w/in.bam --algo HelicaroHP --repeat_model w/ref.fa o/hp.vcf.gz", 1,
                       "HelicaroHP: model file w/ref.fa holds no repeat model (no line of repeat unit"},
        WrongInputCase{"EmptyRepeatModel",
                       "-r w/ref.fa -i w/in.bam --algo HelicaroHP --repeat_model w/empty.txt o/hp.vcf.gz", 1,
                       "HelicaroHP: model file w/empty.txt holds no repeat model (empty file)"},
        WrongInputCase{"TargetsPastContigEnd",
                       "-r w/ref.fa -i w/in.bam --algo HsMetricAlgo --targets_list w/past_end.bed --baits_list "
                       "w/past_end.bed o/hs.txt",
                       1,
                       "HsMetricAlgo: interval chr3:4901-5100 of interval list file w/past_end.bed runs past the end "
                       "of the contig (length 5000)"},
        WrongInputCase{"FastaAsReadNameList", "-i w/in.bam --algo Dedup --dup_read_name w/ref.fa o/d.bam", 1,
                       "Dedup: w/ref.fa is not a list of read names: line 1 starts with '>', as in a FASTA file"},
        WrongInputCase{"GeneListOnUnknownContig",
                       "-r w/ref.fa -i w/in.bam --algo CoverageMetrics --gene_list w/genes_x.txt o/cov", 1,
                       "CoverageMetrics: gene list w/genes_x.txt names contig chrX, which is not in the reference"},
        WrongInputCase{"GeneListTxStartAboveTxEnd",
                       "-r w/ref.fa -i w/in.bam --algo CoverageMetrics --gene_list w/genes_rev.txt o/cov", 1,
                       "txStart above txEnd at line \"0\tNM_1\tchr1\t+\t900\t100"},
        // Given alleles on contigs the reference lacks, listed in the header
        // or only found in the records.
        WrongInputCase{"GivenOfAnotherReference",
                       "-r w/ref.fa -i w/in.bam --algo Helicaro --given w/xc.vcf.gz o/h.vcf.gz", 1,
                       "Contig chrX from the vcf file w/xc.vcf.gz is not present in the reference"},
        WrongInputCase{"GivenRecordsOfAnotherReference",
                       "-r w/ref.fa -i w/in.bam --algo Genotyper --given w/x.vcf.gz o/g.vcf.gz", 1,
                       "Contig chrX from the vcf file w/x.vcf.gz is not present in the reference"},
        // Option values out of their range or not fitting the run.
        WrongInputCase{"NegativeCallConfidence", "-r w/ref.fa -i w/in.bam --algo Genotyper --call_conf -5 o/g.vcf.gz",
                       1, "Error: Genotyper: invalid call_conf value \"-5\", a number of at least 0 expected"},
        WrongInputCase{"NegativeOpticalDistance",
                       "-i w/in2.bam --algo Dedup --optical_dup_pix_dist -100 --score_info w/s2.txt.gz o/d.bam", 1,
                       "Error: Dedup: invalid optical_dup_pix_dist value \"-100\", a whole number from 0 to 1000000 "
                       "expected"},
        WrongInputCase{"ReadaheadBeyondReach",
                       "-i w/in.bam --algo LocusCollector --fun score_info --readahead 2000000000 o/s.txt.gz", 1,
                       "Error: LocusCollector: invalid readahead value \"2000000000\", a whole number from "
                       "-2147483648 to 10000000 expected"},
        WrongInputCase{"RegionSizeBeyondLimit",
                       "-r w/ref.fa -i w/in.bam --algo Helicaro --max_region_size 2000000000 o/h.vcf.gz", 1,
                       "Helicaro: invalid max_region_size 2000000000"},
        WrongInputCase{"KmerSizeBeyondLimit",
                       "-r w/ref.fa -i w/in.bam --algo Helicaro --kmer_sizes 10,2147483647 o/h.vcf.gz", 1,
                       "Helicaro: kmer size list 10,2147483647"},
        WrongInputCase{"ShardOfAnUnshardedAlgo", "-r w/ref.fa -i w/in.bam --shard chr1 --algo WgsMetricsAlgo o/w.txt",
                       1, "Algo WgsMetricsAlgo does not support sharded traversal mode"},
        // Option values that contradict each other.
        WrongInputCase{"RepeatUnitOfNoBase",
                       "-r w/ref.fa -i w/in.bam --algo RepeatStat --max_repeat_unit_size 0 o/rs.txt", 1,
                       "RepeatStat: invalid max_repeat_unit_size 0"},
        WrongInputCase{"RepeatCountsCrossed",
                       "-r w/ref.fa -i w/in.bam --algo RepeatStat --min_repeat_count 10 --max_repeat_count 5 o/rs.txt",
                       1, "RepeatStat: max_repeat_count smaller than min_repeat_count (5 < 10)"},
        // Opening faults exit 1 wherever the algo opens the file, with a
        // message that names it.
        WrongInputCase{"MissingIndexOfDbsnp", "-r w/ref.fa -i w/in.bam --algo Helicaro -d w/noidx.vcf.gz o/h.vcf.gz", 1,
                       "Failed to open tabix file w/noidx.vcf.gz.tbi: No such file or directory"},
        WrongInputCase{"MissingMergePart", "--algo Helicaro --merge o/m.vcf.gz w/dbsnp.vcf.gz w/gone.vcf.gz", 1,
                       "Failed to open tabix file w/gone.vcf.gz.tbi: No such file or directory"},
        WrongInputCase{"OutputUnderAFile", "-r w/ref.fa -i w/in.bam --algo Helicaro w/file/h.vcf.gz", 1,
                       "Helicaro: cannot open file w/file/h.vcf.gz, Not a directory"},
        WrongInputCase{"SecondOutputUnderAFile",
                       "-r w/ref.fa -i w/in.bam --algo QualityYield o/q.txt --algo ReadWriter w/file/x.bam", 1,
                       "ReadWriter: cannot open file w/file/x.bam, Not a directory"},
        WrongInputCase{"VcfAsReads", "-r w/ref.fa -i w/dbsnp.vcf.gz --algo ReadWriter o/x.bam", 1,
                       "Error: Failed to read w/dbsnp.vcf.gz: Invalid BAM header"},
        WrongInputCase{"PrimerTransformWithoutParameters",
                       "-r w/ref.fa -i w/in.bam --read_filter TrimPrimerReadTransform --algo ReadWriter o/x.bam", 1,
                       "TrimPrimerReadTransform: missing parameter amplicon_table=<file>"},
        // Read outputs whose names ask for no known format.
        WrongInputCase{"RealignerOutputNamedVcf", "-r w/ref.fa -i w/in.bam --algo Realigner o/r.vcf", 1,
                       "Realigner: output o/r.vcf is of no known kind: its name ends neither in .bam nor in .cram"},
        WrongInputCase{"HaplotypeOutputNamedTxt",
                       "-r w/ref.fa -i w/in.bam --algo Helicaro --bam_output o/h.txt o/h.vcf.gz", 1,
                       "Helicaro: haplotype output o/h.txt is of no known kind: its name ends neither in .bam nor in "
                       ".cram"}),
    [](const ::testing::TestParamInfo<WrongInputCase>& info) { return std::string(info.param.name); });

// The haplotype output of a caller is written in the format its name asks
// for, as ReadWriter's output, with the index that format gets.
TEST(HaplotypeOutputTest, FollowsItsName) {
    const Fixture* fixture = Fixture::get();
    if (!fixture) FAIL() << "samtools missing";
    struct Kind {
        const char* name;
        const char* magic;
        const char* index;
    };
    for (const Kind& kind : {Kind{"hap.cram", "CRAM", ".crai"}, Kind{"hap.bam", "BAM\x01", ".bai"}}) {
        SCOPED_TRACE(kind.name);
        const std::string name = kind.name;
        const DriverRun run =
            fixture->driver("-r ref.fa -i in.bam --algo Helicaro --bam_output " + name + " " + name + ".vcf.gz");
        ASSERT_EQ(run.status, 0) << run.err;
        // CRAM starts with its magic; BAM with it inside the first BGZF block.
        const std::string bytes = name.find("cram") != std::string::npos ? "head -c 4 " + name
                                                                          : "zcat " + name + " 2>/dev/null | head -c 4";
        const std::string magic = fixture->shell(bytes);
        EXPECT_EQ(magic, kind.magic);
        EXPECT_TRUE(testkit::pathExists(fixture->file(name + kind.index)));
        EXPECT_EQ(fixture->shell("samtools quickcheck " + name + " && echo ok"), "ok\n");
    }
}

}  // namespace
