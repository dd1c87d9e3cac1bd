// VErad through the driver on the kit's small tumor-normal set with dbSNP,
// COSMIC and panel-of-normals files made from it: the output headers, the
// same outputs at any thread count, shard size and split into shard runs
// joined by the merge mode, the text merge, and the failures.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "algo/onco/VEradKnownSites.h"
#include "algo/onco/VEradVcfCheck.h"
#include "e2e/E2EFixture.h"
#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

using testkit::runDriver;
using testkit::shellIn;
using testkit::splitText;

// The five wiggle files are expected to open with this one line, whatever they measure, so it
// cannot tell them apart.
const char* const TRACK_LINE = "track type=wiggle_0 name=SomaticCoverage";
// The order matters: index 0 is the VCF, which texts() reads through bcftools, index 1 the call
// stats, and from index 2 on come the wiggles, which the shard test rewrites per position before
// comparing. A new output has to keep to these ranges.
const std::array<const char*, 7> OUTPUT_NAMES = {"out.vcf.gz", "cs.txt",  "std.wig", "q20.wig",
                                                 "pow.wig",    "td.wig", "nd.wig"};

class VEradDriver : public testing::Test {
protected:
    // Runs once before the tests of a suite, since making the known-site files is slow work to
    // repeat. When it returns early known_ stays null, and SetUp turns that into a failure of each
    // test.
    static void SetUpTestSuite() {
        sim_ = testkit::simSet("small");
        if (sim_.empty() || !testkit::haveTool("bcftools")) return;
        known_ = new testkit::TempDir;
        makeKnownSites(sim_, known_->path());
    }
    static void TearDownTestSuite() {
        delete known_;
        known_ = nullptr;
    }
    // A fatal failure in SetUp makes GoogleTest skip the test body, so run() never follows a null
    // known_.
    void SetUp() override {
        if (!known_) FAIL() << "no simulation set or no bcftools";
    }

    // The inputs and the algo with its samples and known-site files.
    static std::string run(const std::string& driverOptions) {
        // The text ends after the known-site options, so callers can add further VErad options and
        // then the output path. Driver options go in front because they have to stand before
        // --algo.
        const std::string s = sim_ + "/", k = known_->path() + "/";
        return driverOptions + " -r " + s + "ref.fa -i " + s + "tumor.bam -i " + s +
               "normal.bam --algo VErad --tumor_sample tumor --normal_sample normal --dbsnp " + k +
               "dbsnp.vcf.gz --cosmic " + k + "cosmic.vcf.gz --pon " + k + "pon.vcf.gz";
    }
    // The six named outputs and the VCF, each name with `prefix`.
    static std::string outputs(const std::string& prefix) {
        // The VCF path has no option name and comes last, so the result of this function closes
        // the command line.
        return " --call_stats_out " + prefix + "cs.txt --stdcov_out " + prefix + "std.wig --q20cov_out " + prefix +
               "q20.wig --power_out " + prefix + "pow.wig --tumor_depth_out " + prefix +
               "td.wig --normal_depth_out " + prefix + "nd.wig " + prefix + "out.vcf.gz";
    }
    // The seven outputs' texts (OUTPUT_NAMES), the VCF without its
    // command-line line.
    static std::vector<std::string> texts(const std::string& dir, const std::string& prefix) {
        // The command line differs between runs that should agree (thread count, prefix), so its
        // header line is dropped. --no-version keeps bcftools from adding header lines of its own.
        std::vector<std::string> all{
            shellIn(dir, "bcftools view --no-version " + prefix + "out.vcf.gz | grep -v '^##BrevantoCommandLine'")};
        // Starts at 1 because the VCF text already fills index 0; the result then lines up with
        // OUTPUT_NAMES.
        for (size_t i = 1; i < OUTPUT_NAMES.size(); ++i) all.push_back(testkit::readFile(dir + "/" + prefix + OUTPUT_NAMES[i]));
        return all;
    }
    // The name and first differing line of the first output that differs,
    // "" when all are the same (a full diff of such texts would take long).
    static std::string firstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
        // Both vectors must hold one text per entry of OUTPUT_NAMES, as texts() returns them.
        for (size_t i = 0; i < OUTPUT_NAMES.size(); ++i) {
            if (a[i] == b[i]) continue;
            const std::vector<std::string> la = splitText(a[i], '\n'), lb = splitText(b[i], '\n');
            size_t k = 0;
            while (k < la.size() && k < lb.size() && la[k] == lb[k]) ++k;
            // The side that has run out of lines is shown as "(end)", which also keeps the index
            // within the vector.
            return std::string(OUTPUT_NAMES[i]) + " line " + std::to_string(k + 1) + ": " +
                   (k < la.size() ? la[k] : "(end)") + " | " + (k < lb.size() ? lb[k] : "(end)");
        }
        return "";
    }
    // A wiggle as one "contig position value" line per value.
    static std::string perPosition(const std::string& wiggle) {
        // Makes wiggles comparable that cut the same values into different blocks. "fixedStep
        // chrom=chr1 start=3 step=1" followed by 9 and 4 becomes "chr1 3 9" and "chr1 4 4",
        // whether or not another step line stands between the two values.
        std::string out, contig;
        long position = 0;
        for (const std::string& line : splitText(wiggle, '\n')) {
            if (line.rfind("track", 0) == 0) continue;
            if (line.rfind("fixedStep", 0) == 0) {
                // Both keys are six characters long, hence the + 6. The contig name runs to the
                // next space, and stol stops by itself at the space after the start.
                const size_t c = line.find("chrom=") + 6, p = line.find("start=") + 6;
                contig = line.substr(c, line.find(' ', c) - c);
                position = std::stol(line.substr(p));
                continue;
            }
            // Advances by one per value, which holds for step=1 only; the step in the header line
            // is not read.
            out += contig + " " + std::to_string(position++) + " " + line + "\n";
        }
        return out;
    }

    static std::string sim_;
    // Null also means that the suite could not be set up. It is a pointer so that the folder is
    // made and removed with the suite, not with the program's statics.
    static testkit::TempDir* known_;
};

std::string VEradDriver::sim_;
testkit::TempDir* VEradDriver::known_ = nullptr;

TEST_F(VEradDriver, HeadersOfEveryOutput) {
    // Both modes run the same checks, so the header lines that belong to --more_info_in_vcf are
    // tested for being absent by default as well as for being present.
    for (const bool more : {false, true}) {
        SCOPED_TRACE(more ? "more_info_in_vcf" : "default");
        testkit::TempDir dir;
        const testkit::DriverRun r =
            runDriver(dir.path(), run("-t 8") + (more ? " --more_info_in_vcf" : "") + outputs(""));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(veradVcfProblems(dir.file("out.vcf.gz"), dir.file("checked.vcf")), "");
        // The header as written (bcftools would show its own PASS line).
        const std::vector<std::string> lines = splitText(shellIn(dir.path(), "bgzip -dc out.vcf.gz"), '\n');
        // Holds the record lines too, which does no harm: the lookups below ask for prefixes
        // starting with '#'. Equal lines collapse into one.
        const std::set<std::string> header(lines.begin(), lines.end());
        // Matches the start of a line, so an expected entry may stop before text that varies, such
        // as the version or the reference path.
        auto has = [&](const std::string& prefix) {
            for (const std::string& line : header)
                if (line.rfind(prefix, 0) == 0) return true;
            return false;
        };
        // These have to be there in both modes. An entry that ends early, such as
        // "##FORMAT=<ID=GQ,", checks the ID alone; one written out to ">" pins the description
        // too.
        for (const char* line :
             {"##BrevantoCommandLine.VErad=<ID=VErad,Version=\"", "##contig=<ID=chr1,length=100000,assembly=unknown>",
              "##contig=<ID=chr3,length=100000,assembly=unknown>", "##reference=file://" ,
              "##FILTER=<ID=PASS,Description=\"Accept as a confident somatic mutation\">",
              "##FILTER=<ID=REJECT,Description=\"Rejected as a confident somatic mutation\">",
              "##FORMAT=<ID=AD,Number=R,Type=Integer", "##FORMAT=<ID=BQ,Number=A,Type=Float",
              "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Approximate read depth (reads with MQ=255 or "
              "with bad mates are filtered)\">",
              "##FORMAT=<ID=FA,Number=A,Type=Float", "##FORMAT=<ID=GQ,", "##FORMAT=<ID=GT,", "##FORMAT=<ID=PL,",
              "##FORMAT=<ID=SS,Number=1,Type=Integer", "##INFO=<ID=DB,Number=0,Type=Flag",
              "##INFO=<ID=MQ0,Number=1,Type=Integer", "##INFO=<ID=SOMATIC,Number=0,Type=Flag",
              "##INFO=<ID=VT,Number=1,Type=String",
              "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ttumor\tnormal"})
            EXPECT_TRUE(has(line)) << line;
        // Comparing with `more` instead of true makes a line that leaks into the default header
        // fail as well.
        for (const char* line :
             {"##FILTER=<ID=fstar_tumor_lod,Description=\"Rejected due to low fstar tumor lod\">",
              "##FILTER=<ID=strand_artifact,", "##FILTER=<ID=triallelic_site,Description=\"Rejected due to triallelic "
                                                "site\">",
              "##FORMAT=<ID=RLOWBQ,Number=1,Type=Float,Description=\"ratio of low base quality < 5 \">",
              "##FORMAT=<ID=RMAPQ0,", "##FORMAT=<ID=RSC,", "##INFO=<ID=NLOD,Number=1,Type=Float",
              "##INFO=<ID=TLOD,Number=1,Type=Float"})
            EXPECT_EQ(has(line), more) << line;
        // The count catches filters that the lists above don't name. The default 2 are PASS and
        // REJECT.
        size_t filters = 0;
        for (const std::string& line : header) filters += line.rfind("##FILTER=<ID=", 0) == 0;
        EXPECT_EQ(filters, more ? 14u : 2u);
        const std::vector<std::string> stats = splitText(testkit::readFile(dir.file("cs.txt")), '\n');
        // Stops here if the file is too short, before stats[0] and stats[1] are indexed.
        ASSERT_GE(stats.size(), 2u);
        EXPECT_EQ(stats[0], "##brevato VErad");
        // 34 is the length of the expected text with its three tabs: 6 + 1 + 8 + 1 + 7 + 1 + 10.
        // The line below checks the number of columns.
        EXPECT_EQ(stats[1].substr(0, 34), "contig\tposition\tcontext\tref_allele");
        EXPECT_EQ(splitText(stats[1], '\t').size(), 51u);
        for (const char* track : {"std.wig", "q20.wig", "pow.wig", "td.wig", "nd.wig"})
            EXPECT_EQ(splitText(testkit::readFile(dir.file(track)), '\n').at(0), TRACK_LINE) << track;
    }
}

TEST_F(VEradDriver, SameOutputsAtAnyThreadCountShardSizeAndThroughShardRuns) {
    testkit::TempDir dir;
    // Each run gets a prefix of its own, so all outputs can lie in one folder and be compared
    // afterwards.
    for (const auto& [prefix, options] : {std::pair<std::string, std::string>{"t1_", "-t 1"},
                                          {"t8_", "-t 8"},
                                          {"small_", "-t 8 --traverse_param 20000/500"},
                                          {"mid_", "-t 8 --traverse_param 50000/1000"}}) {
        const testkit::DriverRun r = runDriver(dir.path(), run(options) + outputs(prefix));
        ASSERT_EQ(r.status, 0) << options << "\n" << r.err;
    }
    // The single-thread run is the yardstick for the other runs and, further down, for the merged
    // shard runs.
    const std::vector<std::string> one = texts(dir.path(), "t1_");
    for (const char* prefix : {"t8_", "small_", "mid_"}) EXPECT_EQ(firstDifference(texts(dir.path(), prefix), one), "") << prefix;

    // Together the two runs cover each position once: chr1 is split between 60000 and 60001, and
    // the second run takes the rest of chr1 and the other contigs. The border lies inside a contig
    // so that the join is tested there, not just between contigs.
    const std::vector<std::string> shards = {"--shard chr1:1-60000", "--shard chr1:60001-100000 --shard chr2 --shard chr3"};
    for (size_t i = 0; i < shards.size(); ++i) {
        const std::string prefix = "p" + std::to_string(i + 1) + "_";
        const testkit::DriverRun r = runDriver(dir.path(), run("-t 4 " + shards[i]) + outputs(prefix));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The output comes first after --merge, then the parts in genome order, the order in which
    // their records have to follow each other.
    testkit::DriverRun r = runDriver(dir.path(), "--algo VErad --merge m_out.vcf.gz p1_out.vcf.gz p2_out.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testkit::vcfProblems(dir.file("m_out.vcf.gz")), "");
    // The text outputs are joined one at a time, each by its own call with --merge_txt.
    for (const char* name : {"cs.txt", "std.wig", "q20.wig", "pow.wig", "td.wig", "nd.wig"}) {
        r = runDriver(dir.path(), std::string("--algo VErad --merge --merge_txt m_") + name + " p1_" + name + " p2_" +
                                      name);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Joined at the shard runs' border, a wiggle gets a step line there: the
    // same value per position.
    std::vector<std::string> merged = texts(dir.path(), "m_"), single = one;
    // Leaves index 0 and 1 alone: the VCF and the call stats must match the single run line for
    // line.
    for (size_t i = 2; i < OUTPUT_NAMES.size(); ++i) {
        merged[i] = perPosition(merged[i]);
        single[i] = perPosition(single[i]);
    }
    EXPECT_EQ(firstDifference(merged, single), "");
    // The parts stay.
    EXPECT_TRUE(testkit::pathExists(dir.file("p1_out.vcf.gz")));
}

TEST_F(VEradDriver, TextMergeKeepsOneHeader) {
    testkit::TempDir dir;
    const std::string head = "##brevato VErad\ncontig\tposition\n";
    // The parts share their two header lines and differ in one body line, so the joined text shows
    // both a repeated header and a wrong order of parts.
    for (const char* part : {"a", "b", "c"}) testkit::writeFile(dir.file(std::string("cs_") + part), head + part + "\t1\n");
    // Passes the merge flags together and in another order than the other tests do; the text join
    // is still expected.
    testkit::DriverRun r = runDriver(dir.path(), "--algo VErad --merge_vcf --merge_txt --merge cs.txt cs_a cs_b cs_c");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testkit::readFile(dir.file("cs.txt")), head + "a\t1\nb\t1\nc\t1\n");

    // A wiggle has one header line where the call stats have two. The step line of w2 is kept
    // although its start, 3, directly continues the two values of w1 at 1 and 2: the join copies
    // blocks and doesn't fuse them.
    const std::string track = std::string(TRACK_LINE) + "\n";
    testkit::writeFile(dir.file("w1"), track + "fixedStep chrom=chr1 start=1 step=1\n7\n8\n");
    testkit::writeFile(dir.file("w2"), track + "fixedStep chrom=chr1 start=3 step=1\n9\n");
    testkit::writeFile(dir.file("w3"), track + "fixedStep chrom=chr2 start=5 step=1\n4\n");
    r = runDriver(dir.path(), "--algo VErad --merge --merge_txt td.wig w1 w2 w3");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testkit::readFile(dir.file("td.wig")),
              track + "fixedStep chrom=chr1 start=1 step=1\n7\n8\nfixedStep chrom=chr1 start=3 step=1\n9\n"
                      "fixedStep chrom=chr2 start=5 step=1\n4\n");
}

// Lines of the partial text outputs are copied as they stand (empty lines
// and carriage returns too); a part that ends without its newline gets one
// instead of running into the next part's first line.
struct TextJoinCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores, and
    // must be unique in the table.
    const char* name;
    std::vector<std::string> parts;
    const char* joined;
};

// In the last case the second part's "H\r" and "h" are both expected to go as its header although
// the first differs from the first part's "H" by a carriage return; only its empty line is left to
// copy.
const TextJoinCase TEXT_JOINS[] = {
    {"UnterminatedMiddlePart", {"H\nh\na\t1", "H\nh\nb\t1\n"}, "H\nh\na\t1\nb\t1\n"},
    {"UnterminatedLastPart", {"H\nh\na\t1\n", "H\nh\nb\t1"}, "H\nh\na\t1\nb\t1\n"},
    {"EmptyLinesAndCarriageReturnsKept", {"H\nh\n\na\t1\r\n", "H\r\nh\n\n"}, "H\nh\n\na\t1\r\n\n"},
};

// Doesn't derive from VEradDriver, so these cases run without the simulation set and bcftools.
class VEradTextJoin : public testing::TestWithParam<TextJoinCase> {};

TEST_P(VEradTextJoin, CopiesEachLineWithItsNewline) {
    const TextJoinCase& c = GetParam();
    testkit::TempDir dir;
    std::string args = "--algo VErad --merge --merge_txt cs.txt";
    // The parts are named on the command line in table order, which is the order of the joined
    // text.
    for (size_t i = 0; i < c.parts.size(); ++i) {
        const std::string name = "part" + std::to_string(i);
        testkit::writeFile(dir.file(name), c.parts[i]);
        args += " " + name;
    }
    const testkit::DriverRun r = runDriver(dir.path(), args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testkit::readFile(dir.file("cs.txt")), c.joined);
}

INSTANTIATE_TEST_SUITE_P(Table, VEradTextJoin, testing::ValuesIn(TEXT_JOINS),
                         [](const testing::TestParamInfo<TextJoinCase>& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    const char* args;  // {run} is the paired run with its known sites; {sim} the set
    // Compared exactly. The table expects 255 for a folder given as output path, a cut BAM and a
    // merge part with another header, and 1 for the other rows.
    int status;
    // Must equal the first message in full, not just its start, so rows spell out any "Error: " or
    // "Warning: " before it.
    const char* message;
    const char* alsoLine = nullptr;  // a later line of standard error
};

// Relative names such as part.vcf.gz, other.vcf.gz, cut.bam and folder are made by the test body
// in its temporary folder; a row that needs another input has to have it made there too.
const FailureCase FAILURES[] = {
    {"MergeWithReference", "-r {sim}/ref.fa --algo VErad --merge out.vcf.gz part.vcf.gz", 1,
     "VErad: --merge must not have input reference or bam files"},
    {"MergeWithoutParts", "--algo VErad --merge out.vcf.gz", 1, "VErad: no partial files for merge"},
    {"TwoOutputs", "{run} out.vcf.gz other.vcf.gz", 1, "VErad: extra argument after output"},
    {"NoReference", "-i {sim}/tumor.bam --algo VErad --tumor_sample tumor out.vcf.gz", 1,
     "Error: VErad: Missing reference"},
    {"NoReads", "-r {sim}/ref.fa --algo VErad --tumor_sample tumor out.vcf.gz", 1, "Error: VErad: Missing bam input"},
    {"TwoTumorSamplesForPanel",
     "-r {sim}/ref.fa -i {sim}/tumor.bam -i {sim}/normal.bam --algo VErad --detect_pon out.vcf.gz", 1,
     "VErad: multiple tumor sample id"},
    {"AbsentTumorSample",
     "-r {sim}/ref.fa -i {sim}/tumor.bam -i {sim}/normal.bam --algo VErad --tumor_sample nobody "
     "--normal_sample normal out.vcf.gz",
     1, "VErad: tumor sample SM tag \"nobody\" is not present in the bam file"},
    {"UnusedSample", "-r {sim}/ref.fa -i {sim}/tumor.bam -i {sim}/normal.bam --algo VErad --tumor_sample tumor out.vcf.gz",
     1, "VErad: the input bam file has SM tags that are not being used"},
    {"BadReadFlagMask", "{run} --read_flag_mask drop=NOPE out.vcf.gz", 1, "read_flag_mask: Unknown bam flag value NOPE"},
    {"TumorLodWithoutNumber", "{run} --min_tumor_lod abc out.vcf.gz", 1, "Error: VErad: Invalid min_tumor_lod value abc"},
    {"TumorLodWithTextAfterIt", "{run} --min_tumor_lod 6.3x out.vcf.gz", 1,
     "Error: VErad: Invalid min_tumor_lod value 6.3x"},
    {"AltMapqAbove255", "{run} --max_alt_mapq 300 out.vcf.gz", 1, "Error: VErad: Invalid max_alt_mapq value 300"},
    {"UnknownOption", "{run} --no_such_option out.vcf.gz", 1, "VErad: unrecognized option '--no_such_option'",
     "VErad: unknown option "},
    {"MergeOutputIsAPart", "--algo VErad --merge part.vcf.gz part.vcf.gz", 1,
     "VErad: the merge output part.vcf.gz is one of its partial files"},
    {"CallStatsPathIsAFolder", "{run} --call_stats_out folder out.vcf.gz", 255, "folder: Is a directory"},
    {"TruncatedBam",
     "-r {sim}/ref.fa -i cut.bam -i {sim}/normal.bam --algo VErad --tumor_sample tumor --normal_sample normal "
     "out.vcf.gz",
     255, "Warning: BGZF input cut.bam has no end-of-file block; it may be truncated",
     "Error: Failed to read cut.bam: corrupted or truncated"},
    {"MergePartWithAnotherHeader", "--algo VErad --merge out.vcf.gz part.vcf.gz other.vcf.gz", 255,
     "Error: VErad: Inconsistent header in file other.vcf.gz"},
};

// Takes the inputs and run() from VEradDriver and adds only the parameter interface, because
// TestWithParam would bring in a second testing::Test base. The suite's static set-up runs again
// for this class, which works because the tear-down resets known_ to null.
class VEradFailure : public VEradDriver, public testing::WithParamInterface<FailureCase> {};

TEST_P(VEradFailure, StatusFirstLineAndNoOutput) {
    const FailureCase& c = GetParam();
    testkit::TempDir dir;
    mkdir(dir.file("folder").c_str(), 0755);
    const std::string header = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=100000>\n"
                               "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    testkit::writeFile(dir.file("part.vcf"), header + "chr1\t5\t.\tA\tC\t.\tPASS\t.\n");
    // The same columns under a chr1 length of 99 instead of 100000: this is the header difference
    // that MergePartWithAnotherHeader expects to be refused.
    testkit::writeFile(dir.file("other.vcf"), "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=99>\n" +
                                                  header.substr(header.find("#CHROM")) + "chr1\t9\t.\tA\tC\t.\tPASS\t.\n");
    // bgzip replaces each plain file by its .gz, and tabix can index only the compressed form,
    // hence the order.
    shellIn(dir.path(), "bgzip part.vcf && tabix -p vcf part.vcf.gz && bgzip other.vcf && tabix -p vcf other.vcf.gz");
    // A tumor BAM cut in the middle, beside the whole file's index.
    shellIn(dir.path(), "head -c $(( $(stat -c %s " + sim_ + "/tumor.bam) / 2 )) " + sim_ + "/tumor.bam > cut.bam && cp " +
                            sim_ + "/tumor.bam.bai cut.bam.bai");
    // Taken after all inputs exist and before the driver runs, so whatever name is added or lost
    // later is the driver's doing.
    const std::set<std::string> before = folderEntries(dir.path());
    std::string args = c.args;
    // Each search starts again from the beginning, which ends because neither replacement contains
    // its own placeholder. Both placeholders are five characters long.
    for (size_t at = args.find("{run}"); at != std::string::npos; at = args.find("{run}")) args.replace(at, 5, run(""));
    for (size_t at = args.find("{sim}"); at != std::string::npos; at = args.find("{sim}")) args.replace(at, 5, sim_);
    const testkit::DriverRun r = runDriver(dir.path(), args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Only the error text is filled in: the object serves to reach firstMessage(), which the e2e
    // type provides.
    e2e::DriverRun messages;
    messages.err = r.err;
    EXPECT_EQ(messages.firstMessage(), c.message) << r.err;
    // Null in rows with a single expected message.
    if (c.alsoLine) {
        EXPECT_TRUE(r.hasLine(c.alsoLine)) << r.err;
    }
    // A failed run must leave neither a partial output nor a temporary file behind, and must not
    // remove an input.
    EXPECT_EQ(folderEntries(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Table, VEradFailure, testing::ValuesIn(FAILURES),
                         [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
