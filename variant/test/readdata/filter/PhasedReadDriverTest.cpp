// PhasedReadFilter through the driver on the kit's phasing set: selection and
// tag mode scored against the reads' haplotype of origin and beside samtools
// phase (phased_reads_check.py), the same records at any thread count and
// window, and the parameter faults (the help text is in e2e/help_golden).
#include <gtest/gtest.h>

#include <string>

#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

using testkit::runDriver;
using testkit::shellIn;

// Gives every test a fresh temporary directory with the simulated reference linked in, so commands
// can name it ref.fa and all outputs land in one place. filter() builds the option text and run()
// wraps it in a ReadWriter command that has to succeed; the fault tests derive from this class but
// call the driver themselves, because they expect it to fail.
class PhasedReadDriver : public testing::Test {
protected:
    void SetUp() override {
        sim_ = testkit::simSet("phasing");
        // FAIL() returns from SetUp, and googletest then skips the test body, so a missing tool
        // counts as a failure and not as a skipped test.
        if (sim_.empty() || !testkit::haveTool("samtools") || !testkit::haveTool("bcftools"))
            FAIL() << "no phasing set, samtools or bcftools";
        shellIn(dir_.path(), "ln -s " + sim_ + "/ref.fa ref.fa && ln -s " + sim_ + "/ref.fa.fai ref.fa.fai");
    }
    // The filter on the set's phased truth with `extra` parameters.
    std::string filter(const std::string& extra, const std::string& vcf = "") const {
        // `extra` is joined straight to the path, so it has to be empty or start with its own
        // comma. An empty `vcf` means the set's truth file.
        return "--read_filter PhasedReadFilter,phased_vcf=" + (vcf.empty() ? sim_ + "/truth_ps.vcf.gz" : vcf) + extra;
    }
    void run(const std::string& options, const std::string& bam, const std::string& out) {
        const testkit::DriverRun r =
            runDriver(dir_.path(), "-t 8 -r ref.fa -i " + bam + " " + options + " --algo ReadWriter " + out);
        // ASSERT_EQ returns from run() alone: the test is marked failed, yet the caller goes on to
        // its next step.
        ASSERT_EQ(r.status, 0) << options << "\n" << r.err;
    }

    std::string sim_;
    testkit::TempDir dir_;
};

TEST_F(PhasedReadDriver, SelectsAndTagsByHaplotypeOfOrigin) {
    const std::string bam = sim_ + "/sim.bam";
    // One run per value leaves hp0.bam, hp1.bam and hp2.bam, where 0 selects the reads that were
    // not assigned.
    for (const char* hap : {"0", "1", "2"})
        run(filter(std::string(",phase_select=") + hap), bam, std::string("hp") + hap + ".bam");
    run(filter(",phase_select=tag:HP"), bam, "tag.bam");
    run(filter(""), bam, "tag_default.bam");
    // With phase_select left out the result has to equal tag:HP. samtools view prints no header
    // here, so the hash covers the records alone.
    EXPECT_EQ(shellIn(dir_.path(), "samtools view tag_default.bam | md5sum"),
              shellIn(dir_.path(), "samtools view tag.bam | md5sum"));
    // A second tag-mode run, on the tagged reads, with no sites in chr1:50001-100000.
    shellIn(dir_.path(), "bcftools view --no-version -t ^chr1:50001-100000 -Oz -o cut.vcf.gz " + sim_ +
                             "/truth_ps.vcf.gz && bcftools index -t cut.vcf.gz && samtools index tag.bam");
    // The input already carries PS and HP from the first pass, so this shows what becomes of old
    // tags where the cut VCF has no site to vote with.
    run(filter("", "cut.vcf.gz"), "tag.bam", "cut.bam");
    shellIn(dir_.path(), "samtools phase -b sp " + bam + " > sp.txt 2> sp.err");
    // PHASED_READS_CHECK has to expand to a string literal, since it is joined to its neighbours
    // by adjacency. The script is handed only two directories, so it has to find the files made
    // above by their names.
    const testkit::CommandResult check = testkit::runCommand(
        "/usr/bin/python3 " PHASED_READS_CHECK " " + sim_ + " " + dir_.path());
    EXPECT_EQ(check.status, 0) << check.output;
    std::cout << check.output;
}

TEST_F(PhasedReadDriver, SameRecordsAtAnyThreadCountAndWindow) {
    // Selection drops reads and tagging rewrites them, so both ways of producing output are
    // compared.
    for (const char* mode : {",phase_select=1", ",phase_select=tag:HP"}) {
        SCOPED_TRACE(mode);
        testkit::expectSameRecordsInEveryRun(dir_.path(), "--algo ReadWriter", sim_ + "/sim.bam", "50000/1000", {},
                                             filter(mode));
    }
}

// `params` doubles as a switch: four words pick a branch in the test body, and other text goes to
// filter() as it stands, so it has to begin with a comma.
struct FaultCase {
    const char* name;
    // After phased_vcf=...; "-" drops phased_vcf, "none" every parameter,
    // "missing" names a file that is not there, "length" a VCF with chr1 too short.
    const char* params;
    const char* line;    // a line of standard error
};

// In EmptyValue the expected line ends in a blank, because the refused value printed after it is
// empty.
const FaultCase FAULT_CASES[] = {
    {"PhaseAbove31", ",phase_select=32", "PhasedReadFilter: Invalid phase 32"},
    {"TrailingPlus", ",phase_select=1+", "PhasedReadFilter: Invalid phase_select 1+"},
    {"EmptyValue", ",phase_select=", "PhasedReadFilter: Invalid phase_select "},
    {"LongTag", ",phase_select=tag:XPQ", "PhasedReadFilter: wrong format for phase_select=tag:TAG (default : HP)"},
    {"UnknownKey", ",phase=1", "PhasedReadFilter: Unknown option phase"},
    {"NoPhasedVcf", "-", "PhasedReadFilter: missing option phased_vcf"},
    {"NoParameters", "none", "PhasedReadFilter: missing option phased_vcf"},
    {"UnreadableVcf", "missing", "Error: Failed to open vcf file nope.vcf.gz: No such file or directory"},
    {"ContigLength", "length", "PhasedReadFilter: contigs in phased vcf are not compatible with the bam/cram input"},
};

class PhasedReadFault : public PhasedReadDriver, public testing::WithParamInterface<FaultCase> {};

TEST_P(PhasedReadFault, FailsWithItsMessageAndLeavesNoOutput) {
    const FaultCase& c = GetParam();
    const std::string params = c.params;
    std::string option;
    if (params == "none") {
        option = "--read_filter PhasedReadFilter";
    } else if (params == "missing") {
        option = filter("", "nope.vcf.gz");
    } else if (params == "-") {
        // One parameter stays, so the missing key is reported for a non-empty list too, unlike the
        // "none" case.
        option = "--read_filter PhasedReadFilter,phase_select=1";
    } else if (params == "length") {
        // chr1 one base shorter than in the BAM header.
        shellIn(dir_.path(), "(echo '##fileformat=VCFv4.2'; echo '##contig=<ID=chr1,length=199999>';"
                             " printf '#CHROM\\tPOS\\tID\\tREF\\tALT\\tQUAL\\tFILTER\\tINFO\\tFORMAT\\tS\\n') |"
                             " bgzip > short.vcf.gz && tabix -p vcf short.vcf.gz");
        // The VCF has a header and no records, so the contig length is the one thing to refuse:
        // 199999 here, against the 200000 that ContigMissingFromTheHeaderPasses uses.
        option = filter(",phase_select=1", "short.vcf.gz");
    } else {
        option = filter(params);
    }
    const testkit::DriverRun r =
        runDriver(dir_.path(), "-t 2 -r ref.fa -i " + sim_ + "/sim.bam " + option + " --algo ReadWriter out.bam");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(r.hasLine(c.line)) << r.err;
    EXPECT_FALSE(testkit::pathExists(dir_.file("out.bam")));
    // grep -c prints 0 but exits with 1 when nothing matches, hence `|| true`. Counting names that
    // contain "out" also catches side files left next to out.bam.
    EXPECT_EQ(shellIn(dir_.path(), "ls | grep -c out || true"), "0\n");
}

// The case names become test names, so they have to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Faults, PhasedReadFault, testing::ValuesIn(FAULT_CASES),
                         [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(PhasedReadDriver, ContigMissingFromTheHeaderPasses) {
    shellIn(dir_.path(), "(echo '##fileformat=VCFv4.2'; echo '##contig=<ID=chr1,length=200000>';"
                         " echo '##contig=<ID=chrZ,length=5>';"
                         " printf '#CHROM\\tPOS\\tID\\tREF\\tALT\\tQUAL\\tFILTER\\tINFO\\tFORMAT\\tS\\n') |"
                         " bgzip > extra.vcf.gz && tabix -p vcf extra.vcf.gz");
    // chr1 has the right length, so chrZ is the only odd contig. With no records in the VCF no
    // read can be assigned, and phase_select=0 then keeps them all, which is why the two counts
    // have to agree.
    run(filter(",phase_select=0", "extra.vcf.gz"), sim_ + "/sim.bam", "all.bam");
    EXPECT_EQ(shellIn(dir_.path(), "samtools view -c all.bam"), shellIn(dir_.path(), "samtools view -c " + sim_ + "/sim.bam"));
}

}  // namespace
