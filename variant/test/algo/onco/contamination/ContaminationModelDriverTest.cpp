// ContaminationModel through the driver on hand-made reads and population
// sites: which sites and reads count (repeated positions, indels and MNVs,
// other samples, low mapping quality, deletions, short fragments), the
// same tables at any thread count and window size, and the failures with
// their messages and no output left behind.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

using testkit::runDriver;
using testkit::shellIn;
using testkit::splitText;

// Long enough for the last site, 901, and the 100-base read over it, which ends at 940.
constexpr int CONTIG_LENGTH = 1000;
constexpr int READ_LENGTH = 50;

// A fixed pseudo-random reference.
std::string makeReference() {
    std::string bases;
    // Unsigned arithmetic wraps around by definition, so the sequence is the same on any platform.
    // The base comes from bits 16 and 17 because the low bits of such a generator repeat after a
    // few steps.
    uint32_t state = 12345;
    for (int i = 0; i < CONTIG_LENGTH; ++i) {
        state = state * 1103515245u + 12345u;
        bases += "ACGT"[(state >> 16) & 3];
    }
    return bases;
}

// A base other than `a` and `b`.
char otherBase(char a, char b) {
    // Takes the first fit in the order A, C, G, T, so otherBase('A', 'C') is G. Two exclusions
    // leave at least two bases, and the N below is not reached.
    for (char c : std::string("ACGT"))
        if (c != a && c != b) return c;
    return 'N';
}

// Builds the reference, the population files and the BAM once for a test suite and shares them
// through static members. The tests only read that folder and run the driver in folders of their
// own, so they do not depend on their order.
class HandMadeRun : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Leaves data_ null when a tool is missing; SetUp then fails each test with the reason, so
        // a machine without the tools cannot look like a pass.
        if (!testkit::haveTool("samtools") || !testkit::haveTool("bgzip") || !testkit::haveTool("tabix")) return;
        data_ = new testkit::TempDir;
        ref_ = makeReference();
        testkit::writeFile(data_->file("ref.fa"), ">chr1\n" + ref_ + "\n");
        shellIn(data_->path(), "samtools faidx ref.fa");
        // The second file differs only in its header, which does not declare AF.
        writePopulation("pop.vcf", true);
        writePopulation("noaf.vcf", false);
        writeReads();
    }
    static void TearDownTestSuite() {
        delete data_;
        // The suite derived from this class sets the same pointer up again, so it must not keep
        // the deleted folder.
        data_ = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the bodies can use data_
        // unchecked.
        if (!data_) FAIL() << "no samtools, bgzip or tabix";
    }

    static char refAt(int position1) { return ref_[size_t(position1 - 1)]; }
    // N is no base of the reference, so only the reference base is excluded: the result is A, or C
    // where the reference is A.
    static char altAt(int position1) { return otherBase(refAt(position1), 'N'); }

    // The population sites (1-based): 101 twice, a deletion at 201, an MNV
    // at 301, SNVs at 401 (no read), 501 (reads of a third sample), 601
    // (MAPQ 49 only), 701 and 751 (AF at the bounds), 801 and 901 (short
    // fragments).
    static void writePopulation(const std::string& name, bool withAf) {
        std::string vcf = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=" + std::to_string(CONTIG_LENGTH) + ">\n";
        if (withAf) vcf += "##INFO=<ID=AF,Number=A,Type=Float,Description=\"Allele frequency\">\n";
        vcf += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
        // Writes AF= into the record even when the header does not declare it. The run on
        // noaf.vcf.gz therefore has to fail on the header and not on a missing value.
        const auto line = [&](int pos, const std::string& ref, const std::string& alt, const char* af) {
            vcf += "chr1\t" + std::to_string(pos) + "\t.\t" + ref + "\t" + alt + "\t.\tPASS\tAF=" + af + "\n";
        };
        line(101, std::string(1, refAt(101)), std::string(1, altAt(101)), "0.1");
        // The other allele at 101 differs from the first, so the site is a repeated position and
        // not a repeated line.
        line(101, std::string(1, refAt(101)), std::string(1, otherBase(refAt(101), altAt(101))), "0.1");
        // REF is the bases 201 and 202, ALT only the first of them.
        line(201, ref_.substr(200, 2), ref_.substr(200, 1), "0.1");
        // Both bases change, so neither end can be trimmed to leave an SNV.
        line(301, ref_.substr(300, 2), std::string(1, altAt(301)) + altAt(302), "0.1");
        for (int pos : {401, 501, 601}) line(pos, std::string(1, refAt(pos)), std::string(1, altAt(pos)), "0.1");
        line(701, std::string(1, refAt(701)), std::string(1, altAt(701)), "0.2");
        line(751, std::string(1, refAt(751)), std::string(1, altAt(751)), "0.01");
        for (int pos : {801, 901}) line(pos, std::string(1, refAt(pos)), std::string(1, altAt(pos)), "0.1");
        testkit::writeFile(data_->file(name), vcf);
        // tabix needs the records in order of position, so new sites have to be added above in
        // ascending order.
        shellIn(data_->path(), "bgzip -f " + name + " && tabix -p vcf " + name + ".gz");
    }

    // One SAM line: `base` at 1-based `site` of a read starting at `pos`.
    static std::string read(const std::string& name, const std::string& group, int flag, int pos, int mapq,
                            int site = 0, char base = 0, int length = READ_LENGTH, int insert = 0) {
        // With `site` 0 the read equals the reference. Otherwise the site must lie within the
        // read, pos <= site < pos + length: a read from 271 with site 301 changes its base at
        // index 30.
        std::string seq = ref_.substr(size_t(pos - 1), size_t(length));
        if (site) seq[size_t(site - pos)] = base;
        // Bit 1 of the flag marks a paired read. Its mate is then placed at the read's own start,
        // while an unpaired read gets "*" and 0.
        const bool paired = flag & 1;
        return name + "\t" + std::to_string(flag) + "\tchr1\t" + std::to_string(pos) + "\t" + std::to_string(mapq) +
               "\t" + std::to_string(length) + "M\t" + (paired ? "=" : "*") + "\t" + std::to_string(paired ? pos : 0) +
               "\t" + std::to_string(insert) + "\t" + seq + "\t" + std::string(size_t(length), 'I') +
               "\tRG:Z:" + group + "\n";
    }

    static void writeReads() {
        std::string sam = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:" + std::to_string(CONTIG_LENGTH) +
                          "\n@RG\tID:t1\tSM:tumor\n@RG\tID:n1\tSM:normal\n@RG\tID:x1\tSM:other\n";
        int n = 0;
        // A new name for each read, so that no two are taken for mates of one fragment.
        const auto name = [&] { return "r" + std::to_string(++n); };
        // Repeated position and deletion site: covered, never used.
        sam += read(name(), "t1", 0, 81, 60, 101, altAt(101));
        // Starts at 181 and runs over the deletion site at 201 without a change; the site still
        // gets no row.
        sam += read(name(), "t1", 0, 181, 60);
        // The MNV, counted on its first base: 2 ref, 3 alt, 1 other, 1 N,
        // a deletion (filtered), and a normal read with the alt base.
        for (int i = 0; i < 2; ++i) sam += read(name(), "t1", 0, 271 + i, 60);
        // Flag 16 puts these on the reverse strand. SAM stores the bases in reference direction,
        // so they are counted as the alternative like forward reads.
        for (int i = 0; i < 3; ++i) sam += read(name(), "t1", 16, 281 + i, 60, 301, altAt(301));
        sam += read(name(), "t1", 0, 290, 60, 301, otherBase(refAt(301), altAt(301)));
        // An N is neither reference nor alternative nor another base, and the expected row 2, 3, 1
        // shows that it is not counted.
        sam += read(name(), "t1", 0, 291, 60, 301, 'N');
        // Written out by hand because read() makes only plain matches. 20M covers 281 to 300, 2D
        // removes 301 and 302, and the last 30 bases start at 303, which is index 302.
        sam += "d1\t0\tchr1\t281\t60\t20M2D30M\t*\t0\t0\t" + ref_.substr(280, 20) + ref_.substr(302, 30) + "\t" +
               std::string(50, 'I') + "\tRG:Z:t1\n";
        // This one read makes the whole normal table: one row at 301 with one alternative base.
        sam += read(name(), "n1", 0, 281, 60, 301, altAt(301));
        // A third sample's reads at 501, mapping quality 49 at 601.
        for (int i = 0; i < 2; ++i) sam += read(name(), "x1", 0, 481 + i, 60, 501, altAt(501));
        // One below the limit that the default run applies, so the base is not counted. The site
        // is covered all the same and keeps a row of zeros, while 401, without a read, has none.
        sam += read(name(), "t1", 0, 581, 49, 601, altAt(601));
        // Frequencies at the bounds (not used).
        sam += read(name(), "t1", 0, 691, 60, 701, altAt(701));
        sam += read(name(), "t1", 0, 731, 60, 751, altAt(751));
        // Short fragments: insert 60 stops counting at 741 + 60 (site 801 not
        // counted), 101 is never clipped (site 901 counted).
        sam += read(name(), "t1", 0, 781, 60);
        // The read covers 741 to 840, but its fragment of 60 ends at 800, so the base at 801 lies
        // past it. The one reference count at 801 comes from the read at 781.
        sam += read(name(), "t1", 99, 741, 60, 801, altAt(801), 100, 60);
        // The fragment of 101 is longer than the read of 100, so nothing is cut off and the base
        // at 901 counts.
        sam += read(name(), "t1", 99, 841, 60, 901, altAt(901), 100, 101);
        testkit::writeFile(data_->file("in.sam"), sam);
        // The reads above are not in order of position, and an index needs a sorted BAM.
        shellIn(data_->path(), "samtools sort -o in.bam in.sam 2>/dev/null && samtools index in.bam");
    }

    // Inputs are given by full path and outputs by bare name, so the outputs land in the folder
    // the driver runs in.
    static std::string command(const std::string& driverOptions, const std::string& algoOptions) {
        const std::string d = data_->path() + "/";
        return driverOptions + " -r " + d + "ref.fa -i " + d + "in.bam --algo ContaminationModel " + algoOptions;
    }
    // The frequency is fixed at 0.1, as all the sites that reach a table have that value.
    static std::string pileupLine(int pos, int ref, int alt, int other) {
        return "chr1\t" + std::to_string(pos) + "\t" + std::to_string(ref) + "\t" + std::to_string(alt) + "\t" +
               std::to_string(other) + "\t0.1\n";
    }
    static std::string pileupHeader(const std::string& sample) {
        return "#<METADATA>SAMPLE=" + sample +
               "\ncontig\tposition\tref_count\talt_count\tother_alt_count\tallele_frequency\n";
    }

    // Null before the suite is set up, after it is torn down and when a tool is missing.
    static testkit::TempDir* data_;
    static std::string ref_;
};

testkit::TempDir* HandMadeRun::data_ = nullptr;
std::string HandMadeRun::ref_;

TEST_F(HandMadeRun, CountsOnlyTheUsableSitesAndReads) {
    // Missing on purpose are 101 (repeated), 201 (deletion), 401 (no read), 501 (reads of another
    // sample) and 701 and 751 (frequency at a bound).
    const std::string expectedTumor = pileupHeader("tumor") + pileupLine(301, 2, 3, 1) + pileupLine(601, 0, 0, 0) +
                                      pileupLine(801, 1, 0, 0) + pileupLine(901, 0, 1, 0);
    const std::string expectedNormal = pileupHeader("normal") + pileupLine(301, 0, 1, 0);
    const std::string algo = "-v " + data_->file("pop.vcf.gz") +
                             " --tumor_sample tumor --normal_sample normal --tumor_pileup tp.tsv --normal_pileup "
                             "np.tsv --tumor_segments seg.tsv cont.tsv";
    // The tables must be the same byte for byte however the contig is cut into windows and spread
    // over threads.
    for (const std::string driverOptions :
         {"-t 1", "-t 8", "-t 8 --traverse_param 200/50", "-t 3 --traverse_param 300/7"}) {
        // A new folder for each round, so a file left by an earlier one cannot stand in for a
        // missing output.
        testkit::TempDir dir;
        const testkit::DriverRun r = runDriver(dir.path(), command(driverOptions, algo));
        ASSERT_EQ(r.status, 0) << driverOptions << "\n" << r.err;
        EXPECT_EQ(testkit::readFile(dir.file("tp.tsv")), expectedTumor) << driverOptions;
        EXPECT_EQ(testkit::readFile(dir.file("np.tsv")), expectedNormal) << driverOptions;
        // No record keeps a depth above min_depth: nothing to fit.
        EXPECT_EQ(testkit::readFile(dir.file("cont.tsv")), "sample\tcontamination\terror\ntumor\t0\t1\n");
        // With nothing fitted the segment table still exists, with its header and no rows.
        EXPECT_EQ(testkit::readFile(dir.file("seg.tsv")),
                  "#<METADATA>SAMPLE=tumor\ncontig\tstart\tend\tminor_allele_fraction\n");
    }
}

TEST_F(HandMadeRun, TumorOnlyRunWritesNoNormalTable) {
    testkit::TempDir dir;
    const testkit::DriverRun r =
        runDriver(dir.path(), command("-t 2", "-v " + data_->file("pop.vcf.gz") +
                                                  " --tumor_sample tumor --normal_pileup np.tsv --min_map_qual 40 "
                                                  "--tumor_pileup tp.tsv cont.tsv"));
    ASSERT_EQ(r.status, 0) << r.err;
    // The option names a normal table, but without --normal_sample the file must not be made.
    EXPECT_FALSE(testkit::pathExists(dir.file("np.tsv")));
    // With min_map_qual 40 the MAPQ 49 read counts its alt base.
    const std::vector<std::string> rows = splitText(testkit::readFile(dir.file("tp.tsv")), '\n');
    // The sample line, the column header and the sites 301, 601, 801 and 901, which puts 601 at
    // index 3.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[3] + "\n", pileupLine(601, 0, 1, 0));
}

TEST_F(HandMadeRun, UnreadableReferenceEndsTheRunAndLeavesNoOutput) {
    // The reference's second half is cut off after indexing: its windows
    // cannot be read, and their sites must not drop out of the estimate.
    testkit::TempDir dir;
    const std::string text = testkit::readFile(data_->file("ref.fa"));
    // The index copied below is the one of the whole file, so it still promises 1000 bases and the
    // loss is met only when a window past the cut is read.
    testkit::writeFile(dir.file("cut.fa"), text.substr(0, text.size() / 2));
    shellIn(dir.path(), "cp " + data_->file("ref.fa.fai") + " cut.fa.fai");
    std::string args = command("", "-v " + data_->file("pop.vcf.gz") +
                                       " --tumor_sample tumor --tumor_pileup tp.tsv --tumor_segments seg.tsv out.tsv");
    // command() names the shared reference; only this argument is changed to the cut copy, and the
    // shared file stays whole for the other tests.
    args.replace(args.find(data_->file("ref.fa")), data_->file("ref.fa").size(), dir.file("cut.fa"));
    const testkit::DriverRun r = runDriver(dir.path(), args);
    EXPECT_EQ(r.status, 255) << r.err;
    // The line break put in front lets the search demand a line start even when the message is the
    // first line. The position after "chr1:" is left open, as it depends on the window that fails
    // first.
    EXPECT_NE(("\n" + r.err).find("\nError: ContaminationModel: Failed to read reference chr1:"), std::string::npos)
        << r.err;
    // grep ends with status 1 when it prints nothing, which is the wanted outcome here, so "||
    // true" keeps the command from counting as failed.
    EXPECT_EQ(shellIn(dir.path(), "ls -A | grep -vxE 'err.txt|cut.fa|cut.fa.fai' || true"), "") << r.err;
}

// One command line that must fail, with the exit status and the line expected on standard error.
struct FailureCase {
    const char* name;
    std::string driverOptions;
    std::string algoOptions;  // after "--algo ContaminationModel"; "@" stands for the data folder
    int status;
    std::string message;
};

// Takes the data and helpers from HandMadeRun and adds the case as parameter.
class Failures : public HandMadeRun, public testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, StopWithTheMessageAndLeaveNoOutput) {
    const FailureCase& c = GetParam();
    const auto withData = [](std::string text) {
        // Searches from the start again after each replacement, which ends only as long as the
        // data folder's path has no "@" in it.
        for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@'))
            text.replace(at, 1, data_->path());
        return text;
    };
    testkit::TempDir dir;
    const testkit::DriverRun r = runDriver(dir.path(), command(c.driverOptions, withData(c.algoOptions)));
    EXPECT_EQ(r.status, c.status) << r.err;
    // The message goes through withData as well, since one of them names the population file by
    // its full path.
    EXPECT_TRUE(r.hasLine(withData(c.message))) << r.err;
    // runDriver keeps the driver's standard error in err.txt.
    EXPECT_EQ(shellIn(dir.path(), "ls -A | grep -vx err.txt || true"), "") << r.err;
}

// Defined before FAILURE_CASES, which joins them into its options while it is initialised. As
// std::string they can be added to the literals around them.
const std::string VCF = "-v @/pop.vcf.gz --tumor_sample tumor ";
const std::string OUTPUTS = " --tumor_pileup tp.tsv --tumor_segments seg.tsv out.tsv";

// The cases stop at different stages, from reading an option to opening an output, and share
// status 1; the unreadable reference above ends with 255 instead. The messages are compared as
// they stand, including the two blanks before the file name in NoAfInfo.
const FailureCase FAILURE_CASES[] = {
    {"NoPopulationVcf", "", "--tumor_sample tumor" + OUTPUTS, 1,
     "ContaminationModel: Germline population vcf (--vcf or -v) is required."},
    {"NoAfInfo", "", "-v @/noaf.vcf.gz --tumor_sample tumor" + OUTPUTS, 1,
     "ContaminationModel: Population VCF file  @/noaf.vcf.gz does not contain AF INFO field."},
    {"EqualFrequencyBounds", "", VCF + "--min_af 0.2 --max_af 0.2" + OUTPUTS, 1,
     "Error: ContaminationModel: max_af 0.2 has to be larger than min_af 0.2"},
    {"NoTumorSampleName", "", "-v @/pop.vcf.gz" + OUTPUTS, 1, "ContaminationModel: Missing tumor sample name"},
    {"TumorNotFound", "", "-v @/pop.vcf.gz --tumor_sample tumour" + OUTPUTS, 1,
     "ContaminationModel: Tumor sample name not found: tumour."},
    {"NormalNotFound", "", VCF + "--normal_sample other2" + OUTPUTS, 1,
     "ContaminationModel: Normal sample name not found: other2."},
    {"MissingOutput", "", VCF, 1, "ContaminationModel: missing output file"},
    {"ExtraArgument", "", VCF + "out.tsv more.tsv", 1, "ContaminationModel: extra argument after output"},
    {"UnknownOption", "", VCF + "--min_qual 3" + OUTPUTS, 1, "ContaminationModel: unknown option"},
    {"Sharded", "--shard 1-2", VCF + OUTPUTS, 1, "Algo ContaminationModel does not support sharded traversal mode"},
    {"BadReadFlagMask", "", VCF + "--read_flag_mask=drop=NOSUCH" + OUTPUTS, 1,
     "Error: read_flag_mask: Invalid value \"drop=NOSUCH\""},
    {"ReadFlagMaskWithoutValue", "", VCF + "--read_flag_mask" + OUTPUTS, 1,
     "Error: ContaminationModel: Invalid read_flag_mask value ."},
    {"NegativeMinDepth", "", VCF + "--min_depth -1" + OUTPUTS, 1,
     "Error: ContaminationModel: min_depth value -1 is not an integer >= 0."},
    {"MapQualAbove255", "", VCF + "--min_map_qual 300" + OUTPUTS, 1,
     "Error: ContaminationModel: min_map_qual value 300 is out of range [0, 255]."},
    {"FrequencyNotANumber", "", VCF + "--max_af high" + OUTPUTS, 1,
     "Error: ContaminationModel: Invalid max_af value high."},
    {"FrequencyAboveOne", "", VCF + "--max_af 1.5" + OUTPUTS, 1,
     "Error: ContaminationModel: max_af value 1.5 is out of range [0.000000, 1.000000]."},
    {"OutputInMissingFolder", "", VCF + "--tumor_pileup tp.tsv nodir/out.tsv", 1,
     "ContaminationModel: cannot open file nodir/out.tsv, No such file or directory"},
};

// The names become part of the test names, so they have to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, Failures, testing::ValuesIn(FAILURE_CASES),
                         [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
