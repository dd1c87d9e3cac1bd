// DEzarizuzazo through the driver on the kit's tncall set with the side VCFs
// of side_vcfs.py: the header against its golden text, the filter switches,
// the tumor-only column, the area-info table and the haplotype BAM, the same
// VCF at any thread count, shard size and through shard runs joined by the
// merge mode with the same region pieces (tn_region_check.py), the locus
// report against tn_loci_oracle.py and the assembly of the planted indels
// (tn_assembly_check.py), the usage, and the failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "algo/onco/VEradKnownSites.h"
#include "e2e/E2EFixture.h"
#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

using testkit::runDriver;
using testkit::shellIn;
using testkit::splitText;

// The header as written (bcftools would show its own PASS line), the lines
// that name the run's paths, dates and versions aside. PGT and PID (phasing
// on) come from the phaser's annotator, the somatic FORMAT and INFO keys
// from DEzarizuzazo's own annotators.
const char* const GOLDEN_HEADER = R"HEADER(##fileformat=VCFv4.2
##FILTER=<ID=PASS,Description="Accept as a confident somatic mutation">
##FILTER=<ID=alt_allele_in_normal,Description="Evidence seen in the normal sample">
##FILTER=<ID=clustered_events,Description="Clustered events observed in the tumor">
##FILTER=<ID=germline_risk,Description="Evidence indicates this site is germline, not somatic">
##FILTER=<ID=homologous_mapping_event,Description="More than three events were observed in the tumor">
##FILTER=<ID=multi_event_alt_allele_in_normal,Description="Multiple events observed in tumor and normal">
##FILTER=<ID=panel_of_normals,Description="Seen in at least 2 samples in the panel of normals">
##FILTER=<ID=str_contraction,Description="Site filtered due to contraction of short tandem repeat region">
##FILTER=<ID=t_lod_fstar,Description="Tumor does not meet likelihood threshold">
##FILTER=<ID=triallelic_site,Description="Site filtered because more than two alt alleles pass tumor LOD">
##FILTER=<ID=low_t_alt_frac,Description="Site filtered due to low alt allele fraction">
##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allelic depths for the ref and alt alleles in the order listed">
##FORMAT=<ID=AF,Number=1,Type=Float,Description="Allele fraction of the event in the tumor">
##FORMAT=<ID=ALT_F1R2,Number=1,Type=Integer,Description="Count of reads in F1R2 pair orientation supporting the alternate allele">
##FORMAT=<ID=ALT_F2R1,Number=1,Type=Integer,Description="Count of reads in F2R1 pair orientation supporting the alternate allele">
##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Approximate read depth (reads with MQ=255 or with bad mates are filtered)">
##FORMAT=<ID=FOXOG,Number=1,Type=Float,Description="Fraction of alt reads indicating OxoG error">
##FORMAT=<ID=GQ,Number=1,Type=Integer,Description="Genotype quality">
##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">
##FORMAT=<ID=PGT,Number=1,Type=String,Description="Physical phasing haplotype information, describing how the alternate alleles are phased in relation to one another">
##FORMAT=<ID=PID,Number=1,Type=String,Description="Physical phasing ID information, where each unique ID within a given sample (but not across samples) connects records within a phasing group">
##FORMAT=<ID=PL,Number=G,Type=Integer,Description="The phred-scaled genotype likelihoods rounded to the closest integer">
##FORMAT=<ID=QSS,Number=R,Type=Integer,Description="Sum of base quality scores for each allele">
##FORMAT=<ID=REF_F1R2,Number=1,Type=Integer,Description="Count of reads in F1R2 pair orientation supporting the reference allele">
##FORMAT=<ID=REF_F2R1,Number=1,Type=Integer,Description="Count of reads in F2R1 pair orientation supporting the reference allele">
##INFO=<ID=DB,Number=0,Type=Flag,Description="dbSNP Membership">
##INFO=<ID=ECNT,Number=1,Type=Integer,Description="Number of events in this haplotype">
##INFO=<ID=HCNT,Number=1,Type=Integer,Description="Number of haplotypes that support this variant">
##INFO=<ID=MAX_ED,Number=1,Type=Integer,Description="Maximum distance between events in this active region">
##INFO=<ID=MIN_ED,Number=1,Type=Integer,Description="Minimum distance between events in this active region">
##INFO=<ID=NLOD,Number=1,Type=Float,Description="Normal LOD score">
##INFO=<ID=PON,Number=1,Type=Integer,Description="Count from Panel of Normals">
##INFO=<ID=RPA,Number=R,Type=Integer,Description="Number of times tandem repeat unit is repeated, for each allele (including reference)">
##INFO=<ID=RU,Number=1,Type=String,Description="Tandem repeat unit (bases)">
##INFO=<ID=STR,Number=0,Type=Flag,Description="Variant is a short tandem repeat">
##INFO=<ID=TLOD,Number=1,Type=Float,Description="Tumor LOD score">
##contig=<ID=chr1,length=100000,assembly=unknown>
##contig=<ID=chr2,length=100000,assembly=unknown>
##contig=<ID=chr3,length=100000,assembly=unknown>
#CHROM	POS	ID	REF	ALT	QUAL	FILTER	INFO	FORMAT	tumor	normal
)HEADER";

// The lines the two filter switches add (the read-position values come with
// the clustered-read-position filter).
const char* const SWITCH_LINES[] = {
    "##FILTER=<ID=clustered_read_position,Description=\"Evidence for somatic variant clusters near the ends of "
    "reads\">",
    "##FILTER=<ID=strand_artifact,Description=\"Evidence for alt allele comes from one read direction only\">",
    "##INFO=<ID=MAD_LEFT_OFFSET,Number=1,Type=Float,Description=\"Median absolute deviation of medians of the number "
    "of bases between the left end of the tumor read and the variant\">",
    "##INFO=<ID=MAD_RIGHT_OFFSET,Number=1,Type=Float,Description=\"Median absolute deviation of medians of the "
    "number of bases between the variant and the right end of the tumor read\">",
    "##INFO=<ID=MEDIAN_LEFT_OFFSET,Number=1,Type=Float,Description=\"Median of the number of bases between the left "
    "end of the tumor read and the variant\">",
    "##INFO=<ID=MEDIAN_RIGHT_OFFSET,Number=1,Type=Float,Description=\"Median of the number of bases between the "
    "variant and the right end of the tumor read\">",
    "##INFO=<ID=TLOD_FWD,Number=1,Type=Float,Description=\"TLOD from forward reads only\">",
    "##INFO=<ID=TLOD_REV,Number=1,Type=Float,Description=\"TLOD from reverse reads only\">",
    "##INFO=<ID=TUMOR_SB_POWER_FWD,Number=1,Type=Float,Description=\"Strand bias power for forward reads\">",
    "##INFO=<ID=TUMOR_SB_POWER_REV,Number=1,Type=Float,Description=\"Strand bias power for reverse reads\">",
};

const char* const AREA_INFO_LINE =
    "#chr\tstart\tend\ttot_read_cnt\tdiploid_read_cnt\tpoor_read_cnt\tdiploid_read_ratio\tpoor_read_ratio\t"
    "entropy\thap_cnt\tphase_span\n";

// Every test of the suite shares one read-only simulation set and one folder of side files, built
// once in SetUpTestSuite. Each test writes its outputs to its own TempDir, so tests do not see
// each other's files. The static helpers build the command line (run) and turn a result VCF into
// comparable text (header, body).
class DEzarizuzazoDriver : public testing::Test {
protected:
    // A failed precondition returns before side_ is allocated. The null pointer carries that
    // result to SetUp, which then fails each test with a reason instead of letting it run on empty
    // paths.
    static void SetUpTestSuite() {
        sim_ = testkit::simSet("tncall");
        if (sim_.empty() || !testkit::haveTool("bcftools") || !testkit::haveTool("samtools")) return;
        side_ = new testkit::TempDir;
        // Fills the side folder; run() later names dbsnp.vcf.gz, cosmic.vcf.gz and pon.vcf.gz in
        // it.
        makeKnownSites(sim_, side_->path());
        // A dbSNP file whose chr1 is shorter than the reference's.
        testkit::writeFile(side_->file("other.vcf"),
                           "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=99>\n"
                           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                           "chr1\t5\t.\tA\tC\t.\tPASS\t.\n");
        // bgzip replaces other.vcf by other.vcf.gz and tabix indexes it, so the file is readable
        // and its one flaw is the contig length: 99 for chr1 against 100000 in the reference. The
        // DbsnpOfOtherContigs row needs exactly that mismatch.
        shellIn(side_->path(), "bgzip -f other.vcf && tabix -f -p vcf other.vcf.gz");
    }
    // The pointer goes back to null because DEzarizuzazoFailure inherits these statics and goes
    // through setup again as a suite of its own. A setup that returned early there would otherwise
    // leave SetUp looking at a deleted folder.
    static void TearDownTestSuite() {
        delete side_;
        side_ = nullptr;
    }
    // A fatal failure in SetUp makes gtest skip the test body, so the bodies and run() may
    // dereference side_ without a check.
    void SetUp() override {
        if (!side_) FAIL() << "no simulation set, bcftools or samtools";
    }

    // Inputs and the algo with its samples and side VCFs; the caller adds
    // its options and outputs.
    static std::string run(const std::string& driverOptions, bool normal = true) {
        // The order of the words matters: driver options and inputs stand before --algo, the
        // algo's own options after it. What a caller appends therefore belongs to the algo and has
        // to start with a space. Without the normal, both its BAM and --normal_sample go, since a
        // BAM whose sample is not named is refused (the UnusedSample row).
        const std::string s = sim_ + "/", k = side_->path() + "/";
        std::string args = driverOptions + " -r " + s + "ref.fa -i " + s + "tumor.bam";
        if (normal) args += " -i " + s + "normal.bam";
        args += " --algo DEzarizuzazo --tumor_sample tumor";
        if (normal) args += " --normal_sample normal";
        return args + " --dbsnp " + k + "dbsnp.vcf.gz --cosmic " + k + "cosmic.vcf.gz --pon " + k + "pon.vcf.gz";
    }
    // The header lines bcftools shows, without those that name paths, dates
    // or versions.
    static std::string header(const std::string& dir, const std::string& vcf) {
        // Reads the decompressed text itself, so the lines keep the order and wording in which
        // they were written. The pattern '^#' also takes the #CHROM line, so the sample columns
        // are part of the comparison. The two kinds of line left out here are looked for
        // separately in HeaderAreaInfoAndHaplotypeBam.
        return shellIn(dir,
                       "bgzip -dc " + vcf + " | grep '^#' | grep -v -e '^##BrevantoCommandLine' -e '^##reference='");
    }
    // The whole VCF without its command-line line.
    static std::string body(const std::string& dir, const std::string& vcf) {
        // --no-version keeps bcftools from adding its own command line, which holds the file name
        // and would differ from file to file. The driver's command line is dropped because thread,
        // shard and output words differ between the runs compared. The reference line stays, as
        // those runs use the same FASTA.
        return shellIn(dir, "bcftools view --no-version " + vcf + " | grep -v '^##BrevantoCommandLine'");
    }

    // Folder of the simulation set, empty when there is none.
    static std::string sim_;
    // Owned by the suite: allocated in SetUpTestSuite, deleted in TearDownTestSuite, null when a
    // precondition failed.
    static testkit::TempDir* side_;
};

std::string DEzarizuzazoDriver::sim_;
testkit::TempDir* DEzarizuzazoDriver::side_ = nullptr;

TEST_F(DEzarizuzazoDriver, HeaderAreaInfoAndHaplotypeBam) {
    testkit::TempDir dir;
    // A short stretch keeps the region likelihoods' work small.
    const testkit::DriverRun r = runDriver(
        dir.path(), run("-t 8 --interval chr1:1-5000") + " --area_info ai.txt --bam_output hap.bam out.vcf.gz");
    // Fatal, because the checks below read files that a failed run may not have written.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(testkit::pathExists(dir.file("out.vcf.gz.tbi")));
    EXPECT_EQ(testkit::vcfProblems(dir.file("out.vcf.gz")), "");
    // Compares the whole text, so a changed order, a line too many and a changed description fail
    // alike.
    EXPECT_EQ(header(dir.path(), "out.vcf.gz"), GOLDEN_HEADER);
    // wc prints a bare "0" for a VCF without records; the header checks would pass on such a file.
    EXPECT_NE(shellIn(dir.path(), "bcftools view -H out.vcf.gz | wc -l"), "0\n");
    // The raw header again, now for the lines that header() removes. Their fixed beginnings are
    // checked, and for the reference its path too, while version and date stay free.
    const std::string all = shellIn(dir.path(), "bgzip -dc out.vcf.gz | grep '^##'");
    EXPECT_NE(all.find("##BrevantoCommandLine.DEzarizuzazo=<ID=DEzarizuzazo,Version="), std::string::npos);
    EXPECT_NE(all.find("##reference=file://" + sim_ + "/ref.fa"), std::string::npos);

    // rfind with position 0 can match at the very start alone, so this is a "starts with" test
    // that does not scan the table.
    EXPECT_EQ(testkit::readFile(dir.file("ai.txt")).rfind(AREA_INFO_LINE, 0), 0u);
    // Pins the constant itself: eleven column names, ten tabs and the newline make 121 characters,
    // so an accidental edit of the expected line shows up here.
    EXPECT_EQ(std::string(AREA_INFO_LINE).size(), 121u);

    // quickcheck looks for a valid header and the end-of-file block, which a BAM that was not
    // closed properly lacks.
    shellIn(dir.path(), "samtools quickcheck hap.bam");
    const std::vector<std::string> lines = splitText(shellIn(dir.path(), "samtools view -H hap.bam"), '\n');
    std::string program;
    for (const std::string& line : lines) {
        // The tabs on both sides make the ID match as a whole field, so an ID that merely begins
        // with this text does not count.
        if (line.find("\tID:brevanto-DEzarizuzazo\t") != std::string::npos) program = line;
    }
    // One read group from each library of both samples and the first and last contig; each must
    // begin some header line. The sample names have to survive into the haplotype BAM beside their
    // groups.
    for (const char* prefix :
         {"@RG\tID:tumor.lib1\tSM:tumor\t", "@RG\tID:tumor.lib2\tSM:tumor\t", "@RG\tID:normal.lib1\tSM:normal\t",
          "@SQ\tSN:chr1\tLN:100000", "@SQ\tSN:chr3\tLN:100000"})
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.rfind(prefix, 0) == 0;
        })) << prefix;
    // Checked before the searches in it, so that an absent program line is reported with the whole
    // header rather than as three failed searches in an empty string.
    ASSERT_FALSE(program.empty()) << shellIn(dir.path(), "samtools view -H hap.bam");
    EXPECT_NE(program.find("\tPN:brevanto-DEzarizuzazo"), std::string::npos) << program;
    // The words run() put after --algo, in their order. The text stops at --dbsnp because the path
    // that follows is a temporary one.
    EXPECT_NE(program.find(" --algo DEzarizuzazo --tumor_sample tumor --normal_sample normal --dbsnp "),
              std::string::npos)
        << program;
    // The end of the command line as the caller appended it, which shows that it was recorded up
    // to the output name.
    EXPECT_NE(program.find(" --bam_output hap.bam out.vcf.gz"), std::string::npos) << program;
}

TEST_F(DEzarizuzazoDriver, FilterSwitchesAndTumorOnlyColumn) {
    testkit::TempDir dir;
    // Runs the same stretch with both switches at 1 and at 2. The first pair spells out its type
    // so that the loop's list has an element type to which the second, bare pair can convert.
    for (const auto& [prefix, options] : {std::pair<std::string, std::string>{"on_",
                                                                              " --filter_clustered_read_position "
                                                                              "1 --filter_strand_bias 1"},
                                          {"two_", " --filter_clustered_read_position 2 --filter_strand_bias 2"}}) {
        const testkit::DriverRun r =
            runDriver(dir.path(), run("-t 4 --interval chr1:1-5000") + options + " " + prefix + "out.vcf.gz");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string on = header(dir.path(), "on_out.vcf.gz"), two = header(dir.path(), "two_out.vcf.gz");
    // The value 2 adds no header line: both switches take effect at 1, and at 2 the header is the
    // default one.
    EXPECT_EQ(two, GOLDEN_HEADER);
    // The newline added to each expected line demands that the header line ends there too, so text
    // after the closing bracket would fail.
    for (const char* line : SWITCH_LINES) EXPECT_NE(on.find(std::string(line) + "\n"), std::string::npos) << line;
    // With the searches above, the equal count proves that nothing else was added: the golden
    // header has 41 lines, the switches add 10, so the header with both on has 51.
    EXPECT_EQ(splitText(on, '\n').size(), splitText(two, '\n').size() + std::size(SWITCH_LINES));

    // Tumor only: run() leaves out the normal BAM and its sample name, and the side VCFs stay.
    const testkit::DriverRun r = runDriver(dir.path(), run("-t 4 --interval chr1:1-5000", false) + " solo.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> solo = splitText(header(dir.path(), "solo.vcf.gz"), '\n');
    // The last header line is the column line. It must end at the tumor column, with no empty
    // normal column after it.
    EXPECT_EQ(solo.back(), "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ttumor");
}

// The "@" head lines of the region dumps in `err`, sorted.
std::vector<std::string> pieceHeads(const std::string& err) {
    // Sorting removes the order in which threads wrote their dumps. Repeats are kept, so a region
    // made twice at a shard edge makes two lists unequal.
    std::vector<std::string> heads;
    for (const std::string& line : splitText(err, '\n'))
        if (line.rfind("@", 0) == 0) heads.push_back(line);
    std::sort(heads.begin(), heads.end());
    return heads;
}

// The region check on a run's dump; its report on failure.
void expectRegionCheck(const std::string& dir, const std::string& sim, const std::string& args) {
    // The check runs inside the run's folder, so `args` can name the dump by its bare file name.
    // Standard error joins the output, which puts a Python traceback into the failure message; the
    // exit status is the verdict.
    const testkit::CommandResult c = testkit::runCommand("cd " + dir + " && /usr/bin/python3 " + TN_REGION_CHECK +
                                                         " --report-germline " + sim + " " + args + " 2>&1");
    EXPECT_EQ(c.status, 0) << c.output;
}

// Runs `options` with dbgloc=*#1, the standard error kept in `errFile`.
testkit::DriverRun dumpRun(const std::string& dir, const std::string& args, const std::string& errFile) {
    // The variable is set in this process and passed on through the environment, so it is removed
    // right after the run; a later run would otherwise write the dumps as well.
    setenv("dbgloc", "*#1", 1);
    testkit::DriverRun r = runDriver(dir, args);
    unsetenv("dbgloc");
    // Written whatever the status is; the caller checks the returned run before it uses the file.
    testkit::writeFile(dir + "/" + errFile, r.err);
    return r;
}

// The same VCF, and the same region pieces (each made once across shard
// edges, at most 300 bases, widened by 100 within the contig, around the
// planted events: tn_region_check.py), at any thread count and shard size.
// Every region runs the likelihood step, so the runs cover 40 kb holding a
// contig's end and the next one's start (about 170 pieces) rather than the
// whole set; the small shards put four shard edges inside it. A sanitizer
// build, many times slower, covers half of that (20 kb, the same contig end
// and start, two edges of the small shards inside) and leaves out the
// single-threaded run.
TEST_F(DEzarizuzazoDriver, SameVcfAtAnyThreadCountShardSizeAndThroughShardRuns) {
    // Three steps: the forms must agree on region heads and VCF, the region script checks the dump
    // of one of them, then two shard runs are merged and the result is compared with the first
    // form's VCF.
    testkit::TempDir dir;
    const bool sanitizer = testkit::underSanitizer();
    const std::string intervals = sanitizer ? "chr1:85001-100000 chr2:1-5000" : "chr1:70001-100000 chr2:1-10000";
    std::string stretch;
    // Each interval adds its own option with a leading space, so `stretch` can be put directly
    // behind other driver options.
    for (const std::string& interval : splitText(intervals, ' ')) stretch += " --interval " + interval;
    // The prefix keeps the files of the runs apart in one folder. The first entry is the baseline
    // for the others, and heads[i] belongs to forms[i].
    std::vector<std::pair<std::string, std::string>> forms = {
        {"t1_", "-t 1"}, {"t8_", "-t 8"}, {"mid_", "-t 8 --traverse_param 10000/1000"}};
    // With the single-threaded form gone, the run at eight threads becomes the baseline; the code
    // below goes by index and needs no change.
    if (sanitizer) forms.erase(forms.begin());
    std::vector<std::vector<std::string>> heads;
    for (const auto& [prefix, options] : forms) {
        const testkit::DriverRun r =
            dumpRun(dir.path(), run(options + stretch) + " " + prefix + "out.vcf.gz", prefix + "err.txt");
        // The dump also goes to standard error, so the message is cut to its first 2000
        // characters.
        ASSERT_EQ(r.status, 0) << options << "\n" << r.err.substr(0, 2000);
        heads.push_back(pieceHeads(r.err));
    }
    // Two empty lists would compare equal, so a floor on the number of pieces comes first. It lies
    // well under the expected count, so small changes in the regions do not break it.
    ASSERT_GT(heads[0].size(), sanitizer ? 40u : 100u);
    for (size_t i = 1; i < heads.size(); ++i) EXPECT_EQ(heads[i], heads[0]) << forms[i].second;
    // One dump is enough for the script, since the comparison above ties its head lines to those
    // of the other runs. This one comes from the small shards, where a piece is most likely to be
    // cut at an edge.
    expectRegionCheck(dir.path(), sim_, "mid_err.txt " + intervals);
    const std::string one = body(dir.path(), forms[0].first + "out.vcf.gz");
    for (size_t i = 1; i < forms.size(); ++i)
        EXPECT_EQ(body(dir.path(), forms[i].first + "out.vcf.gz"), one) << forms[i].second;

    // The cut lies inside the first interval, so active regions meet at the joint. In the full
    // form the first run calls chr1:70001-85000 and the second chr1:85001-100000 with
    // chr2:1-10000. In the sanitizer form the cut is after 92000. Together the two lists cover the
    // three contigs without overlap.
    const char* const shards[] = {sanitizer ? "--shard chr1:1-92000" : "--shard chr1:1-85000",
                                  sanitizer ? "--shard chr1:92001-100000 --shard chr2 --shard chr3"
                                            : "--shard chr1:85001-100000 --shard chr2 --shard chr3"};
    // Writes p1.vcf.gz and p2.vcf.gz. Both runs get the full list of intervals; the shard options
    // alone divide the work.
    for (size_t i = 0; i < 2; ++i) {
        const testkit::DriverRun r = runDriver(
            dir.path(), run(std::string("-t 4 ") + shards[i] + stretch) + " p" + std::to_string(i + 1) + ".vcf.gz");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Merge mode takes no reference and no reads (the MergeWithInput row). The first file name is
    // the output, the others are the parts, here in genome order.
    testkit::DriverRun r =
        runDriver(dir.path(), "--algo DEzarizuzazo --bam_output m.bam --merge m.vcf.gz p1.vcf.gz p2.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testkit::vcfProblems(dir.file("m.vcf.gz")), "");
    // The joined parts must equal the unsharded run record for record, including those beside the
    // cut.
    EXPECT_EQ(body(dir.path(), "m.vcf.gz"), one);
    // --bam_output is accepted in merge mode but writes no file, as there are no reads to write.
    EXPECT_FALSE(testkit::pathExists(dir.file("m.bam")));
    // Merging leaves its input parts in place.
    EXPECT_TRUE(testkit::pathExists(dir.file("p1.vcf.gz")));
}

// Three separate intervals in one run, so a piece widened past the edge of an interval has no
// neighbouring interval to hide in.
TEST_F(DEzarizuzazoDriver, RegionPiecesLieInsideTheIntervals) {
    testkit::TempDir dir;
    // The last one reaches past the contig's end; a sanitizer build takes
    // half of each.
    const bool sanitizer = testkit::underSanitizer();
    // The contigs have 100000 bases, so the last interval asks for 500 more. The run has to accept
    // it, and the script gets the same unclipped text.
    const std::string intervals = sanitizer ? "chr1:20001-30000 chr2:10001-20000 chr3:95001-100500"
                                            : "chr1:20001-40000 chr2:10001-30000 chr3:90001-100500";
    std::string options = "-t 8";
    for (const std::string& interval : splitText(intervals, ' ')) options += " --interval " + interval;
    const testkit::DriverRun r = dumpRun(dir.path(), run(options) + " iv_out.vcf.gz", "iv_err.txt");
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
    // The floor keeps the script from passing on a dump with hardly a region in it.
    EXPECT_GT(pieceHeads(r.err).size(), sanitizer ? 10u : 20u);
    expectRegionCheck(dir.path(), sim_, "iv_err.txt " + intervals);
}

// Two 2-kb windows holding planted SNVs and indels and germline het sites:
// the locus report equals that of tn_loci_oracle.py (pysam). The regions of
// the planted indels of chr1:1-50000 (about 40, enough for the 95 % share):
// nearly all list a haplotype with the indel (tn_assembly_check.py). One run
// over that stretch with both dumps (dbgloc levels 64 and 4); in a sanitizer
// build over its first half (about 20 indels).
TEST_F(DEzarizuzazoDriver, LocusReportAndAssemblyAgainstTheirChecks) {
    // pysam is what the locus oracle reads the BAMs with. FAIL returns from the test, so a setup
    // without it is reported instead of passing quietly.
    if (!testkit::havePythonModules("pysam")) FAIL() << "no pysam";
    testkit::TempDir dir;
    const std::string python = "/usr/bin/python3 ", s = sim_ + "/";
    const std::string stretch = testkit::underSanitizer() ? "chr1:1-25000" : "chr1:1-50000";
    // In this mode the script prints the places of the planted indels in dbgloc form, with a level
    // after '#'.
    std::string indels = shellIn(dir.path(), python + TN_ASSEMBLY_CHECK + " --contig " + stretch + " --dbgloc " + sim_);
    ASSERT_FALSE(indels.empty());
    // Cuts the script's own level and whatever follows it, so that the places can be joined to the
    // two windows under one common level.
    indels = indels.substr(0, indels.find('#'));
    // The level is the sum of the two dumps wanted, 64 + 4 = 68. It stands once, behind the whole
    // comma-separated list, so windows and indel places get both dumps from a single run.
    setenv("dbgloc", ("chr1:1001-3000,chr1:5001-7000," + indels + "#68").c_str(), 1);
    const testkit::DriverRun r = runDriver(dir.path(), run("-t 8 --interval " + stretch) + " out.vcf.gz");
    unsetenv("dbgloc");
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
    testkit::writeFile(dir.file("dump.txt"), r.err);
    // A line of the assembly dump; without it the run wrote no such dump and the checks below
    // would have nothing to judge.
    EXPECT_NE(r.err.find("doFeatureAssemble=f doHCAssemble=t"), std::string::npos);
    // The words before "--" are the reference, the tumor's sample name, the dump and the two BAMs;
    // those after it are the windows, the same two that dbgloc named.
    const testkit::CommandResult loci =
        testkit::runCommand(python + TN_LOCI_ORACLE + " " + s + "ref.fa tumor " + dir.file("dump.txt") + " " + s +
                            "tumor.bam " + s + "normal.bam -- chr1:1001-3000 chr1:5001-7000 2>&1");
    EXPECT_EQ(loci.status, 0) << loci.output;
    // Guards against agreement on nothing. The leading space matters: "10 oracle lines" holds "0
    // oracle lines" but not " 0 oracle lines".
    EXPECT_EQ(loci.output.find(" 0 oracle lines"), std::string::npos) << loci.output;
    const testkit::CommandResult assembly = testkit::runCommand(python + TN_ASSEMBLY_CHECK + " --contig " + stretch +
                                                                " " + sim_ + " " + dir.file("dump.txt") + " 2>&1");
    EXPECT_EQ(assembly.status, 0) << assembly.output;
    // Same guard for the assembly check: a report in which no indel at all was assembled must not
    // pass, whatever its status.
    EXPECT_EQ(assembly.output.find("assembled: 0 of"), std::string::npos) << assembly.output;
}

TEST_F(DEzarizuzazoDriver, UsageListsTheRowsWithHelp) {
    testkit::TempDir dir;
    // Asking for help is a success: status 0, with the text on standard error.
    const testkit::DriverRun r = runDriver(dir.path(), "--help algo DEzarizuzazo");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string usage =
        "Usage for DEzarizuzazo:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
        "         --algo DEzarizuzazo [algo_options] output.vcf[.gz]\n\nOptions for DEzarizuzazo:\n";
    ASSERT_NE(r.err.find(usage), std::string::npos) << r.err;
    // Goes on with the text behind the heading, so the "--algo" of the synopsis is neither found
    // as an option nor counted as a row.
    const std::string options = r.err.substr(r.err.find(usage) + usage.size());
    // The order is part of the expectation; a new option with a help text needs its entry at its
    // place here.
    const char* const listed[] = {"min_base_qual",
                                  "pcr_indel_model",
                                  "phasing",
                                  "prune_factor",
                                  "normal_sample",
                                  "tumor_sample",
                                  "dbsnp",
                                  "cosmic",
                                  "pon",
                                  "detect_pon",
                                  "min_init_tumor_lod",
                                  "min_init_normal_lod",
                                  "min_tumor_lod",
                                  "min_normal_lod",
                                  "min_dbsnp_normal_lod",
                                  "tumor_contamination_frac",
                                  "normal_contamination_frac",
                                  "filter_clustered_read_position",
                                  "min_pir_median",
                                  "min_pir_mad",
                                  "filter_strand_bias",
                                  "min_strand_bias_lod",
                                  "min_strand_bias_power",
                                  "trim_soft_clip"};
    size_t at = 0, rows = 0;
    for (const char* option : listed) {
        // Each search starts at the previous hit, so an option that comes too early in the text is
        // not found and the test stops there.
        size_t found = options.find(std::string("--") + option, at);
        ASSERT_NE(found, std::string::npos) << option << " in order in\n" << options;
        // The character behind the name, past the two dashes, must end the word. For "dbsnp" that
        // is offset 7 from the hit; an underscore there would mean that a longer option was found.
        const char after = options.at(found + strlen(option) + 2);
        EXPECT_TRUE(after == ' ' || after == '\n') << option;
        at = found;
    }
    // Adds one for each line that holds "--". The wrapped lines of a description have none, so
    // this counts options, and the 24 names above must account for each of them.
    for (const std::string& line : splitText(options, '\n')) rows += line.find("--") != std::string::npos;
    EXPECT_EQ(rows, std::size(listed));
    // The trailing blanks and newlines in these texts are deliberate: they pin where a long
    // description is wrapped as well as its wording and default.
    for (const char* text :
         {"PCR indel error model: none, hostile, aggressive,\n", "or conservative (default: hostile)",
          "Disable/enable clustered read position filter: 0 or 1 \n", "(default: 0)",
          "Threshold of median read position for clustered \n", "read position filter (default: 10.)",
          "Threshold of MAD read position for clustered "
          "read \n",
          "position filter (default: 3.)"})
        EXPECT_NE(options.find(text), std::string::npos) << text;
    // Of these, area_info, bam_output and merge are used by other tests here, so an option can
    // work without a row in the usage. output_original_names is refused as unknown in the failure
    // table.
    for (const char* unlisted : {"kmer_sizes", "area_info", "bam_output", "merge", "output_original_names"})
        EXPECT_EQ(options.find(std::string("--") + unlisted), std::string::npos) << unlisted;

    const testkit::DriverRun list = runDriver(dir.path(), "--help algo");
    EXPECT_TRUE(list.hasLine("DEzarizuzazo") || list.err.find("DEzarizuzazo") != std::string::npos) << list.err;
}

// One row of the failure table: a command line and what the driver has to answer. Text fields may
// hold the placeholders that the test replaces before use.
struct FailureCase {
    // Becomes part of the gtest name, so it has to be unique and made of letters and digits. The
    // read-only folder row is also recognized by it.
    const char* name;
    // {run}: the paired run with its side VCFs and the three outputs
    // (out.vcf.gz, ai.txt, hap.bam) before `args`; {sim} the set; {side}
    // the side files.
    const char* args;
    int status;
    // The first message on standard error, compared as a whole. Null leaves it unchecked, as in
    // OutputOriginalNames, where the later line carries the check.
    const char* message;
    const char* alsoLine = nullptr;  // a later line of standard error
};

// Part of {run}, so these stand before the row's own words. A row that gives --area_info or
// --bam_output again comes later on the command line, and its path is the one the expected message
// is about.
const char* const OUTPUTS = " --area_info ai.txt --bam_output hap.bam";

// A path below part.vcf.gz treats a regular file as a folder, which the system refuses for root
// too. The rows without {run} spell out their inputs because they leave one out or combine samples
// in a way run() does not.
const FailureCase FAILURES[] = {
    {"UnknownOption", "{run} --no_such_option out.vcf.gz", 1, "DEzarizuzazo: unrecognized option '--no_such_option'",
     "DEzarizuzazo: unknown option "},
    {"OutputOriginalNames", "{run} --output_original_names out.vcf.gz", 1, nullptr, "DEzarizuzazo: unknown option"},
    {"MinBaseQualAbove255", "{run} --min_base_qual 256 out.vcf.gz", 1, "DEzarizuzazo: invalid min_base_qual 256"},
    {"MinBaseQualNegative", "{run} --min_base_qual -1 out.vcf.gz", 1, "DEzarizuzazo: invalid min_base_qual -1"},
    {"FgMinBaseQualAbove255", "{run} --fg_min_base_qual 256 out.vcf.gz", 1,
     "DEzarizuzazo: invalid fg_min_base_qual 256"},
    {"PcrIndelModel", "{run} --pcr_indel_model bogus out.vcf.gz", 1, "DEzarizuzazo: invalid PCR indel model bogus"},
    {"KmerSizeWithText", "{run} --kmer_sizes 10x out.vcf.gz", 1, "DEzarizuzazo: kmer size list 10x"},
    {"KmerSizesEmpty", "{run} --kmer_sizes '' out.vcf.gz", 1, "DEzarizuzazo: kmer size list "},
    {"KmerSizesEmptyItem", "{run} --kmer_sizes 10,,25 out.vcf.gz", 1, "DEzarizuzazo: kmer size list 10,,25"},
    {"KmerSizeHexadecimal", "{run} --kmer_sizes 0x10 out.vcf.gz", 1, "DEzarizuzazo: kmer size list 0x10"},
    {"TumorLodWithoutNumber", "{run} --min_tumor_lod abc out.vcf.gz", 1,
     "Error: DEzarizuzazo: Invalid min_tumor_lod value abc"},
    {"PhasingWithText", "{run} --phasing 1x out.vcf.gz", 1, "Error: DEzarizuzazo: Invalid phasing value 1x"},
    {"DbsnpOfOtherContigs", "{run} --dbsnp {side}/other.vcf.gz out.vcf.gz", 1,
     "Contig chr1 has a different size in the vcf file {side}/other.vcf.gz than in the reference",
     "DEzarizuzazo: Contigs in vcf {side}/other.vcf.gz are not compatible with reference"},
    {"NoOutput", "{run}", 1, "DEzarizuzazo: missing output file"},
    {"TwoOutputs", "{run} out.vcf.gz other.vcf.gz", 1, "DEzarizuzazo: extra argument after output"},
    {"MergeWithInput", "-i {sim}/tumor.bam --algo DEzarizuzazo --merge out.vcf.gz part.vcf.gz", 1,
     "DEzarizuzazo: --merge must not have input reference or bam files"},
    {"MergeWithoutParts", "--algo DEzarizuzazo --merge out.vcf.gz", 1, "DEzarizuzazo: no partial files for merge"},
    {"NoReference", "-i {sim}/tumor.bam --algo DEzarizuzazo --tumor_sample tumor out.vcf.gz", 1,
     "Error: DEzarizuzazo: Missing reference"},
    {"NoReads", "-r {sim}/ref.fa --algo DEzarizuzazo --tumor_sample tumor out.vcf.gz", 1,
     "Error: DEzarizuzazo: Missing bam input"},
    {"NoReferenceNoReads", "--algo DEzarizuzazo --tumor_sample tumor out.vcf.gz", 1,
     "Error: DEzarizuzazo: Missing reference and bam input"},
    {"AbsentTumorSample",
     "-r {sim}/ref.fa -i {sim}/tumor.bam -i {sim}/normal.bam --algo DEzarizuzazo --tumor_sample nobody "
     "--normal_sample normal out.vcf.gz",
     1, "DEzarizuzazo: tumor sample SM tag \"nobody\" is not present in the bam file"},
    {"AbsentNormalSample",
     "-r {sim}/ref.fa -i {sim}/tumor.bam -i {sim}/normal.bam --algo DEzarizuzazo --tumor_sample tumor "
     "--normal_sample nobody out.vcf.gz",
     1, "DEzarizuzazo: normal sample SM tag \"nobody\" is not present in the bam file"},
    {"UnusedSample",
     "-r {sim}/ref.fa -i {sim}/tumor.bam -i {sim}/normal.bam --algo DEzarizuzazo --tumor_sample tumor out.vcf.gz", 1,
     "DEzarizuzazo: the input bam file has SM tags that are not being used"},
    {"PanelOnTwoSamples",
     "-r {sim}/ref.fa -i {sim}/tumor.bam -i {sim}/normal.bam --algo DEzarizuzazo --detect_pon out.vcf.gz", 1,
     "DEzarizuzazo: multiple tumor sample id"},
    {"PanelWithNormal",
     "-r {sim}/ref.fa -i {sim}/tumor.bam --algo DEzarizuzazo --detect_pon --normal_sample normal out.vcf.gz", 1,
     "DEzarizuzazo: normal sample SM tag \"normal\" is not present in the bam file"},
    {"AreaInfoInReadOnlyFolder", "{run} --area_info locked/ai.txt out.vcf.gz", 1,
     "DEzarizuzazo: failed to create area info file."},
    {"AreaInfoUnderAFile", "{run} --area_info part.vcf.gz/ai.txt out.vcf.gz", 1,
     "DEzarizuzazo: failed to create area info file."},
    {"HapBamUnderAFile", "{run} --bam_output part.vcf.gz/hap.bam out.vcf.gz", 1,
     "DEzarizuzazo: cannot open file part.vcf.gz/hap.bam, Not a directory"},
    // The driver refuses an output it cannot create before init.
    {"OutputInMissingFolder", "{run} missing/out.vcf.gz", 1,
     "DEzarizuzazo: cannot open file missing/out.vcf.gz, No such file or directory"},
};

// Inherits the side files and run() from the driver suite, and adds the table row as its
// parameter.
class DEzarizuzazoFailure : public DEzarizuzazoDriver, public testing::WithParamInterface<FailureCase> {};

// The search goes on behind the inserted value, so a value that contains the key cannot cause an
// endless loop. With "{sim}/a {sim}/b" and the value "/s", the first hit is at 0 and the next
// search starts at 2.
std::string substituted(std::string text, const std::string& key, const std::string& value) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

TEST_P(DEzarizuzazoFailure, StatusFirstLineAndNoOutput) {
    const FailureCase& c = GetParam();
    // Root ignores the permission bits, so the file would be created and the expected failure
    // would not happen.
    if (std::string(c.name) == "AreaInfoInReadOnlyFolder" && geteuid() == 0)
        GTEST_SKIP() << "a read-only folder does not stop root";
    testkit::TempDir dir;
    // Mode 0555 lets the folder be listed and entered but not written to.
    mkdir(dir.file("locked").c_str(), 0555);
    const std::string header =
        "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=100000>\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    // A well-formed, indexed VCF: the merge row names it as its part, and other rows use it as a
    // file standing where a folder is needed.
    testkit::writeFile(dir.file("part.vcf"), header + "chr1\t5\t.\tA\tC\t.\tPASS\t.\n");
    shellIn(dir.path(), "bgzip part.vcf && tabix -p vcf part.vcf.gz");
    // Taken after the inputs are in place and before the driver starts, so a difference at the end
    // comes from the run.
    const std::set<std::string> before = folderEntries(dir.path());
    const std::string side = side_->path();
    // {run} is expanded first, with both extra outputs already in it, so each row that uses it
    // also shows that neither of them is left behind by a failed run.
    std::string args = substituted(c.args, "{run}", run("") + OUTPUTS);
    args = substituted(substituted(args, "{sim}", sim_), "{side}", side);
    const testkit::DriverRun r = runDriver(dir.path(), args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // The driver result of the e2e helpers is borrowed for its firstMessage(); the standard error
    // is the one field it needs here.
    e2e::DriverRun messages;
    messages.err = r.err;
    if (c.message) {
        EXPECT_EQ(messages.firstMessage(), substituted(c.message, "{side}", side)) << r.err;
    }
    if (c.alsoLine) {
        EXPECT_TRUE(r.hasLine(substituted(c.alsoLine, "{side}", side))) << r.err;
    }
    // The folder must be as before: no VCF, index, area-info table, BAM or temporary file remains
    // after a failure.
    EXPECT_EQ(folderEntries(dir.path()), before);
    // The same for the inside of the read-only folder, which the listing of its parent need not
    // show.
    EXPECT_EQ(folderEntries(dir.file("locked")), std::set<std::string>{});
}

// The row's name replaces the index, giving names such as
// Table/DEzarizuzazoFailure.StatusFirstLineAndNoOutput/NoOutput that can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Table, DEzarizuzazoFailure, testing::ValuesIn(FAILURES),
                         [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
