// Hostile and careless inputs of CNV, TNcnv, OrientationBias and ContaminationModel: each row runs the driver and
// checks its status, its first message, that no input changed and that
// nothing is left under an output name or in the run directory.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/E2EFixture.h"
#include "e2e/families/HostileRow.h"
#include "support/TestSupport.h"

namespace e2e {
namespace {

// The folder of the inputs and the one the rows write to.
const char* const CN_INPUTS = "cn";
const char* const CN_OUTPUTS = "cn/o";

// Forty named capture targets on the fixture's three contigs.
std::string targetBed() {
    std::string bed;
    int number = 0;
    const std::pair<const char*, int> contigs[] = {{"chr1", 20000}, {"chr2", 15000}, {"chr3", 5000}};
    for (const auto& [contig, length] : contigs) {
        for (int start = 200; start < length - 400; start += 1000)
            bed += std::string(contig) + "\t" + std::to_string(start) + "\t" + std::to_string(start + 300) + "\tt" +
                   std::to_string(++number) + "\n";
    }
    return bed;
}

// The targets of a coverage table with five normal samples of even depth.
std::string panelCoverage(const std::string& table) {
    std::istringstream in(table);
    std::string out = "##fileFormat  = tsv\n##title= normals\ncontig\tstart\tstop\tname\tn1\tn2\tn3\tn4\tn5\n";
    int row = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#' || line.rfind("contig", 0) == 0) continue;
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
        out += fields[0] + "\t" + fields[1] + "\t" + fields[2] + "\t" + fields[3];
        for (int sample = 0; sample < 5; ++sample)
            out += "\t" + std::to_string(100 + (row * 7 + sample * 13) % 21 + sample * 3);
        out += "\n";
        ++row;
    }
    return out;
}

void mustRun(const Fixture& fixture, const std::string& args) {
    const DriverRun run = fixture.driver(args);
    ASSERT_EQ(run.status, 0) << args << "\n" << run.err;
}

// The inputs of the rows, in cn/: copies of the fixture's reference and
// BAMs, the targets, a panel made from a five-sample table, the tumor's
// tangent-normalised table and segments made with it (cn/s1.tn.tsv, cn/s1),
// a population VCF with sites and one without, and broken copies of each.
void makeCopyNumberInputs(const Fixture& fixture) {
    fixture.shell(
        "rm -rf cn && mkdir -p cn/o && cp ref.fa ref.fa.fai in.bam in.bam.bai in2.bam in2.bam.bai cn/ && "
        ": > cn/empty.txt");
    testkit::writeFile(fixture.file("cn/t.bed"), targetBed());
    testkit::writeFile(fixture.file("cn/noname.bed"), "chr1\t100\t200\nchr2\t100\t200\n");
    mustRun(fixture, "-r cn/ref.fa -i cn/in.bam -i cn/in2.bam --algo CNV --target cn/t.bed --create_coverage cn/o/c");
    testkit::writeFile(fixture.file("cn/normals.tsv"), panelCoverage(testkit::readFile(fixture.file("cn/o/c"))));
    mustRun(fixture, "-r cn/ref.fa --algo CNV --coverage cn/normals.tsv --create_pon cn/o/pon.h5");
    mustRun(fixture, "-r cn/ref.fa -i cn/in.bam --algo CNV --pon cn/o/pon.h5 cn/o/s1");
    fixture.shell(
        "mv cn/o/pon.h5 cn/o/s1 cn/o/s1.tn.tsv cn/ && rm -f cn/o/* && "
        "head -c 20000 cn/pon.h5 > cn/pon_cut.h5 && sed 's/^s1\\t/s9\\t/' cn/s1 > cn/s9.seg");
    testkit::writeFile(fixture.file("cn/bad.tsv"), "contig\tstart\tstop\tname\ts1\nchr1\tx\t500\tt1\t3\n");
    testkit::writeFile(fixture.file("cn/bad.het"), "CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\nchr1\tx\t3\t4\n");
    const std::string header =
        "##fileformat=VCFv4.2\n##INFO=<ID=AF,Number=A,Type=Float,Description=\"Population frequency\">\n"
        "##contig=<ID=chr1,length=20000>\n##contig=<ID=chr2,length=15000>\n##contig=<ID=chr3,length=5000>\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    testkit::writeFile(fixture.file("cn/pop0.vcf"), header);
    testkit::writeFile(fixture.file("cn/pop.vcf"), header +
                                                       "chr1\t1000\t.\tA\tC\t.\t.\tAF=0.1\n"
                                                       "chr1\t3000\t.\tG\tT\t.\t.\tAF=0.1\n");
    fixture.shell("for v in pop pop0; do bgzip -f cn/$v.vcf && tabix -p vcf cn/$v.vcf.gz; done");
}

// The inputs, made once for both suites.
class CopyNumberArtefactInputs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static const bool made = [] {
            if (const Fixture* fixture = Fixture::get()) makeCopyNumberInputs(*fixture);
            return true;
        }();
        (void)made;
    }
};

class CopyNumberArtefactInputTest : public CopyNumberArtefactInputs,
                                    public ::testing::WithParamInterface<HostileRow> {};

TEST_P(CopyNumberArtefactInputTest, IsRefusedAndLeavesNothing) {
    const Fixture* fixture = Fixture::get();
    ASSERT_NE(fixture, nullptr) << "samtools missing";
    expectHostileRow(*fixture, CN_INPUTS, CN_OUTPUTS, GetParam());
}

#define CNV_RUN "-r cn/ref.fa -i cn/in.bam --algo CNV "
#define TNCNV_PAIR "-r cn/ref.fa -i cn/in.bam -i cn/in2.bam --interval cn/t.bed --algo TNcnv "
#define TNCNV_RUN TNCNV_PAIR "--tumor_sample s1 --normal_sample s2 --tan_normal cn/s1.tn.tsv --cnv cn/s1 "
#define ORIENTATION_RUN "-r cn/ref.fa -i cn/in.bam --algo OrientationBias --tumor_sample s1 "
#define CONTAMINATION_RUN "-r cn/ref.fa -i cn/in.bam --algo ContaminationModel --tumor_sample s1 "

INSTANTIATE_TEST_SUITE_P(
    Rows, CopyNumberArtefactInputTest,
    ::testing::Values(
        // Numbers read whole: a text with a number in front, NaN and words
        // that once read as 0 are refused.
        HostileRow{"CnvSplitWithTail", CNV_RUN "--target cn/t.bed --target_min_split 600x --create_coverage cn/o/c", 1,
                   "Error: CNV: Invalid target_min_split value 600x."},
        HostileRow{"CnvPaddingWithTail", CNV_RUN "--target cn/t.bed --target_padding 250x --create_coverage cn/o/c", 1,
                   "Error: CNV: Invalid target_padding value 250x."},
        HostileRow{"TNcnvRawReadsWithTail", TNCNV_RUN "--min_raw_reads 15x cn/o/tn", 1,
                   "Error: TNcnv: Invalid min_raw_reads value 15x."},
        HostileRow{"TNcnvThresholdNaN", TNCNV_RUN "--copyratio_thresh nan cn/o/tn", 1,
                   "Error: TNcnv: Invalid copyratio_thresh value nan."},
        HostileRow{"TNcnvPThresholdWord", TNCNV_RUN "--pThresh abc cn/o/tn", 1,
                   "Error: TNcnv: Invalid pThresh value abc."},
        HostileRow{"OrientationBaseQualWithTail", ORIENTATION_RUN "--min_base_qual 30x cn/o/p.tsv", 1,
                   "Error: OrientationBias: Invalid min_base_qual value 30x."},
        HostileRow{"OrientationIndelRatioWord", ORIENTATION_RUN "--max_indel_ratio=abc cn/o/p.tsv", 1,
                   "Error: OrientationBias: Invalid max_indel_ratio value abc."},
        HostileRow{"ContaminationMapQualWithTail",
                   CONTAMINATION_RUN "--vcf cn/pop.vcf.gz --min_map_qual 50x cn/o/c.tsv", 1,
                   "Error: ContaminationModel: Invalid min_map_qual value 50x."},
        // Counts and sizes within what a machine can run.
        HostileRow{"TNcnvCopyRatioDraws", TNCNV_RUN "--num_copyratio_samples 2000000000 cn/o/tn", 1,
                   "Error: TNcnv: num_copyratio_samples value 2000000000 is out of range [0, 10000]."},
        HostileRow{"CnvPaddingHuge", CNV_RUN "--target cn/t.bed --target_padding 2000000000 --create_coverage cn/o/c",
                   1, "Error: CNV: target_padding value 2000000000 is out of range [0, 1000000]."},
        HostileRow{"CnvPermutationsHuge", CNV_RUN "--pon cn/pon.h5 --nperm 2000000000 cn/o/s1", 1,
                   "Error: CNV: nperm value 2000000000 is out of range [100, 20000]."},
        HostileRow{"OrientationDepthHuge", ORIENTATION_RUN "--max_depth 2000000000 cn/o/p.tsv", 1,
                   "Error: OrientationBias: max_depth value 2000000000 is out of range [1, 100000]."},
        // Panels, tables and target lists that cannot be used are refused
        // before the traversal, naming the file and the reason.
        HostileRow{"CnvPanelCut", CNV_RUN "--pon cn/pon_cut.h5 cn/o/s1", 1,
                   "Error: CNV: cannot read panel of normals file cn/pon_cut.h5: an HDF5 file cut short or damaged"},
        HostileRow{"CnvPanelEmpty", CNV_RUN "--pon cn/empty.txt cn/o/s1", 1,
                   "Error: CNV: cannot read panel of normals file cn/empty.txt: the file is empty"},
        HostileRow{"CnvPanelOfAnotherKind", CNV_RUN "--pon cn/normals.tsv cn/o/s1", 1,
                   "Error: CNV: cannot read panel of normals file cn/normals.tsv: not an HDF5 file"},
        HostileRow{"CnvCoverageIllFormed", "-r cn/ref.fa --algo CNV --coverage cn/bad.tsv --create_coverage cn/o/c", 1,
                   "Error: CNV: cannot read coverage file cn/bad.tsv: Ill-constructed input data file."},
        HostileRow{"CnvCoverageEmpty", "-r cn/ref.fa --algo CNV --coverage cn/empty.txt --create_coverage cn/o/c", 1,
                   "Error: CNV: cannot read coverage file cn/empty.txt: the file is empty"},
        HostileRow{"CnvTargetWithoutName", CNV_RUN "--target cn/noname.bed --create_coverage cn/o/c", 1,
                   "Error: CNV: cannot read target file cn/noname.bed: Target name cannot be empty in the input bed"},
        HostileRow{"CnvTargetsEmpty", CNV_RUN "--target cn/empty.txt --create_coverage cn/o/c", 1,
                   "Error: CNV: cannot read target file cn/empty.txt: the file is empty"},
        HostileRow{"TNcnvTangentIllFormed",
                   TNCNV_PAIR "--tumor_sample s1 --normal_sample s2 --tan_normal cn/bad.tsv --cnv cn/s1 cn/o/tn", 1,
                   "Error: TNcnv: cannot read tangent normal file cn/bad.tsv: Ill-constructed input data file."},
        HostileRow{"TNcnvTangentOfAnotherSample",
                   TNCNV_PAIR "--tumor_sample s2 --normal_sample s1 --tan_normal cn/s1.tn.tsv --cnv cn/s1 cn/o/tn", 1,
                   "Error: TNcnv: cannot read tangent normal file cn/s1.tn.tsv: Tumor sample is not found in the "
                   "tangent norm input file."},
        HostileRow{"TNcnvSegmentsOfAnotherSample",
                   TNCNV_PAIR "--tumor_sample s1 --normal_sample s2 --tan_normal cn/s1.tn.tsv --cnv cn/s9.seg cn/o/tn",
                   1,
                   "Error: TNcnv: cannot read CNV variant call file cn/s9.seg: Sample name of the CNV result file does "
                   "not match."},
        HostileRow{"TNcnvTumorPileupIllFormed",
                   "-r cn/ref.fa --interval cn/t.bed --algo TNcnv --tumor_sample s1 --normal_sample s2 "
                   "--tan_normal cn/s1.tn.tsv --cnv cn/s1 --tumor_het cn/bad.het cn/o/tn",
                   1,
                   "Error: TNcnv: cannot read tumor pileup file cn/bad.het: TNcnv: position x in tumor pileup file "
                   "cn/bad.het is not a number."},
        HostileRow{"ContaminationPopulationWithoutSites", CONTAMINATION_RUN "--vcf cn/pop0.vcf.gz cn/o/c.tsv", 1,
                   "ContaminationModel: Population VCF file cn/pop0.vcf.gz has no records: no contamination can be "
                   "estimated."},
        // A prior table that cannot be written takes the evidence files
        // with it (no site passes base quality 255, so the fit is quiet).
        HostileRow{"OrientationEvidenceOfFailedTable",
                   ORIENTATION_RUN "--min_base_qual 255 --f1r2_stats cn/o/ev /dev/full", 255,
                   "Error: Failed to write to /dev/full: No space left on device"}),
    hostileRowName);

// A depth bound far above the data costs what the data cost: the fit and
// the histograms follow the depths seen, not the bound, and the table is
// the one of the default bound (no site of the fixture is 200 reads deep).
TEST_F(CopyNumberArtefactInputs, LargeDepthBoundFollowsTheData) {
    const Fixture* fixture = Fixture::get();
    ASSERT_NE(fixture, nullptr) << "samtools missing";
    fixture->shell("mkdir -p cn/d");
    const DriverRun shallow = fixture->driver(ORIENTATION_RUN "cn/d/default.tsv");
    ASSERT_EQ(shallow.status, 0) << shallow.err;
    const auto started = std::chrono::steady_clock::now();
    const DriverRun deep = fixture->driver(ORIENTATION_RUN "--max_depth 100000 cn/d/deep.tsv");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(deep.status, 0) << deep.err;
    EXPECT_LT(seconds, 30.0);
    EXPECT_EQ(testkit::readFile(fixture->file("cn/d/deep.tsv")), testkit::readFile(fixture->file("cn/d/default.tsv")));
    fixture->shell("rm -rf cn/d");
}

}  // namespace
}  // namespace e2e
