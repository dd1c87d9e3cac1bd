/*
 * Drives ReadWriterAlgo from its argument words to the BAM it writes. A fixture writes a
 * three-read BAM, opens a read cache over it and hands both to the algo through a DriverContext.
 * Bad arguments are refused by the constructor, while the mode, the output format and "-" are
 * refused by init(). An output file is complete only after init() and then finish(), so the tests
 * run samtools on it after both.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AlgoReadTestBam.h"
#include "ArgvBuilder.h"
#include "algo/ReadWriterAlgo.h"
#include "base/Exception.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

struct CommandLineCase {
    const char* name;
    const char* driverCommandLine;
    // The algo's own words, starting with its name, as they follow --algo on the command line.
    std::vector<std::string> segment;
    const char* expected;
};

class ProgramCommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(ProgramCommandLineTest, BuildsTheProgramLineText) {
    const CommandLineCase& c = GetParam();
    // The words are copied because argv needs writable char pointers and the parameter is const.
    // This argv has no closing null, so the callee has to go by the count.
    std::vector<std::string> words = c.segment;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    EXPECT_EQ(ReadWriterAlgo::makeProgramCommandLine(c.driverCommandLine, static_cast<int>(argv.size()), argv.data()),
              c.expected);
}

// Each --shard is dropped together with its value, in both the two-word and the equals form, and
// the output name then becomes one fixed word. Runs that differ only in shard and output name thus
// give the same text. In a URL, the part before the @ and the part after the ? are replaced, while
// bucket and path stay.
const CommandLineCase COMMAND_LINES[] = {
    {"Plain", "driver -t 8 -i in.bam", {"ReadWriter", "out.bam"}, "driver -t 8 -i in.bam --algo ReadWriter out.bam"},
    {"WithOptions",
     "driver -i in.bam",
     {"ReadWriter", "--bam_compression", "1", "out.bam"},
     "driver -i in.bam --algo ReadWriter --bam_compression 1 out.bam"},
    {"ShardRemoved",
     "driver -t 8 --shard 1:1-100 -i in.bam",
     {"ReadWriter", "out.bam"},
     "driver -t 8 -i in.bam --algo ReadWriter BREVANTO_SHARDED_BAM_OUTPUT"},
    {"TwoShardsAndEqualsForm",
     "driver --shard chr1 --shard=chr2 -i in.bam",
     {"ReadWriter", "o.bam"},
     "driver -i in.bam --algo ReadWriter BREVANTO_SHARDED_BAM_OUTPUT"},
    {"ShardLast",
     "driver -i in.bam --shard NO_COOR",
     {"ReadWriter", "o.bam"},
     "driver -i in.bam --algo ReadWriter BREVANTO_SHARDED_BAM_OUTPUT"},
    {"OutputUrlRedacted",
     "driver -i in.bam",
     {"ReadWriter", "s3://key:secret@bucket/o.bam?token=t"},
     "driver -i in.bam --algo ReadWriter s3://<redacted>@bucket/o.bam?<redacted>"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProgramCommandLineTest, ::testing::ValuesIn(COMMAND_LINES),
                         [](const ::testing::TestParamInfo<CommandLineCase>& info) {
                             return std::string(info.param.name);
                         });

// chr1 and chr2 reads and one unplaced read.
const char* READ_WRITER_SAM =
    "@HD\tVN:1.6\tSO:coordinate\n"
    "@SQ\tSN:chr1\tLN:10000\n"
    "@SQ\tSN:chr2\tLN:5000\n"
    "@RG\tID:g1\tSM:s1\n"
    "@PG\tID:aligner\tPN:aligner\n"
    "a\t0\tchr1\t101\t60\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:g1\n"
    "b\t16\tchr2\t201\t10\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:g1\n"
    "u\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\tRG:Z:g1\n";

class ReadWriterAlgoTest : public ::testing::Test {
protected:
    // FAIL() returns from SetUp and gtest then skips the test body, so no test meets a null bam.
    // The cache has to exist before the context takes its raw pointer. The command line set here
    // is the text that the @PG test expects at the start of CL.
    void SetUp() override {
        if (!testkit::haveTool("samtools")) FAIL() << "samtools missing";
        testkit::writeBam(dir.file("rw.bam"), READ_WRITER_SAM);
        bam = std::make_unique<AlgoReadTestBam>(dir.file("rw.bam"));
        context.readCache = bam->cache.get();
        context.commandLine = "driver -i rw.bam";
        context.runDir = dir.path();
    }

    // The argument words die when this returns, while the tests go on to call init() and finish().
    // The algo may therefore use argv only inside its constructor and must copy what it needs
    // later.
    std::unique_ptr<ReadWriterAlgo> build(std::initializer_list<std::string> words) {
        ArgvBuilder args(words);
        return std::make_unique<ReadWriterAlgo>(&context, args.argc(), args.argv());
    }

    // Members are destroyed in reverse order: first the context, then the bam whose cache it
    // points to, and the directory holding the file last. Keep this order when adding members.
    testkit::TempDir dir;
    std::unique_ptr<AlgoReadTestBam> bam;
    DriverContext context;
};

struct ErrorCase {
    const char* name;
    std::vector<std::string> words;
    const char* message;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in testing::Test a second
// time next to the fixture's own.
class ReadWriterErrorTest : public ReadWriterAlgoTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ReadWriterErrorTest, RefusesWithTheAlgoNameFirst) {
    const ErrorCase& c = GetParam();
    std::vector<std::string> words = c.words;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    // The closing null follows the argv convention and is not part of the count, which comes from
    // words.size().
    argv.push_back(nullptr);
    // Anything the option parser prints to stderr is captured and dropped, since only the
    // exception text is checked.
    testing::internal::CaptureStderr();
    EXPECT_THROW_MSG(ReadWriterAlgo(&context, static_cast<int>(words.size()), argv.data()), InvalidArgument, c.message);
    testing::internal::GetCapturedStderr();
}

const ErrorCase ERRORS[] = {
    {"MissingOutput", {"ReadWriter"}, "ReadWriter: missing output file"},
    {"ExtraOutput", {"ReadWriter", "a.bam", "b.bam"}, "ReadWriter: extra argument after output"},
    {"UnknownOption", {"ReadWriter", "--nope", "a.bam"}, "ReadWriter: unknown option"},
    {"BadMapqFilter",
     {"ReadWriter", "--output_mapq_filter", "min_map_qual=x", "a.bam"},
     "ReadWriter: invalid output_mapq_filter min_map_qual=x"},
    {"BadFlagFilter",
     {"ReadWriter", "--output_flag_filter", "zz", "a.bam"},
     "ReadWriter: invalid output_flag_filter zz"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReadWriterErrorTest, ::testing::ValuesIn(ERRORS),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST_F(ReadWriterAlgoTest, NeedsReadInput) {
    // A fresh context has no read cache, unlike the fixture's, and the constructor must refuse it
    // before any init().
    DriverContext noReads;
    ArgvBuilder args{"ReadWriter", "out.bam"};
    EXPECT_THROW_MSG(ReadWriterAlgo(&noReads, args.argc(), args.argv()), InvalidArgument,
                     "Error: ReadWriter: Missing bam input");
}

TEST_F(ReadWriterAlgoTest, HelpModePrintsUsageAndParsesNothing) {
    DriverContext help = DriverContext::helpContext();
    ArgvBuilder args{"ReadWriter"};
    testing::internal::CaptureStderr();
    ReadWriterAlgo algo(&help, args.argc(), args.argv());
    const std::string usage = testing::internal::GetCapturedStderr();
    // rfind with position 0 can match only at the start, so a result of 0 means that the usage
    // begins with this text.
    EXPECT_EQ(usage.rfind("Usage for ReadWriter:\n  driver -i input.bam [driver_options] \\\n"
                          "         --algo ReadWriter [algo_options] output.bam\n\nOptions for ReadWriter:\n",
                          0),
              0u)
        << usage;
    for (const char* option :
         {"--bam_compression", "--cram_write_options", "--output_flag_filter", "--output_mapq_filter"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    // The option is accepted, as the format cases show, but the usage text leaves it out.
    EXPECT_EQ(usage.find("--output_format"), std::string::npos);
    // In help mode the sharded bit is missing, although a normal construction sets it, as the next
    // test shows.
    EXPECT_EQ(algo.supportedModes(), (1u << MODE_TRAVERSAL) | (1u << MODE_HELP));
}

TEST_F(ReadWriterAlgoTest, SupportsBothTraversalModesAndRefusesTheOthers) {
    auto algo = build({"ReadWriter", dir.file("modes.bam")});
    EXPECT_EQ(algo->supportedModes(), (1u << MODE_TRAVERSAL) | (1u << MODE_SHARDED_TRAVERSAL));
    context.mode = MODE_NON_TRAVERSAL;
    EXPECT_THROW_MSG(algo->init(), RuntimeError, "Algo ReadWriter does not support non-traversal mode");
}

struct FormatCase {
    const char* name;
    const char* output;
    const char* formatOption;  // null: none
    const char* expected;
};

class ReadWriterFormatTest : public ReadWriterAlgoTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(ReadWriterFormatTest, ChoosesTheOutputFormat) {
    const FormatCase& c = GetParam();
    std::unique_ptr<ReadWriterAlgo> algo =
        c.formatOption ? build({"ReadWriter", "--output_format", c.formatOption, dir.file(c.output)})
                       : build({"ReadWriter", dir.file(c.output)});
    // finish() has to run before quickcheck, which looks for the end-of-file block of a BAM as
    // well as its header.
    algo->init();
    EXPECT_EQ(algo->outputFormat(), c.expected);
    algo->finish();
    EXPECT_EQ(testkit::runCommand("samtools quickcheck '" + dir.file(c.output) + "' && echo ok").output, "ok\n");
}

// The option value is matched in any case, so "BaM" gives "bam" even for a name ending in .out.
// The file name is not: "x.CRAM" does not select CRAM and falls back to bam.
const FormatCase FORMATS[] = {
    {"BamByName", "x.bam", nullptr, "bam"},
    {"UpperCaseCramNameIsBam", "x.CRAM", nullptr, "bam"},
    {"OptionInAnyCase", "x.out", "BaM", "bam"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReadWriterFormatTest, ::testing::ValuesIn(FORMATS),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST_F(ReadWriterAlgoTest, InitRefusesBadFormatAndStandardOutput) {
    // build() succeeds with both bad values, so the refusal is seen to come from init().
    auto bad = build({"ReadWriter", "--output_format", "sam", dir.file("x.sam")});
    EXPECT_THROW_MSG(bad->init(), InvalidArgument, "ReadWriter: Invalid output_format sam");
    auto dash = build({"ReadWriter", "-"});
    EXPECT_THROW_MSG(dash->init(), InvalidArgument, "ReadWriter: Don't support using \"-\" as output file name");
}

TEST_F(ReadWriterAlgoTest, OutputHeaderCarriesTheProgramLine) {
    auto algo = build({"ReadWriter", dir.file("pg.bam")});
    algo->init();
    algo->finish();
    // --no-PG keeps samtools from adding a @PG line of its own to the header it prints. PP names
    // the aligner line, the only program in the input header.
    const std::string header = testkit::runCommand("samtools view -H --no-PG '" + dir.file("pg.bam") + "'").output;
    EXPECT_NE(header.find("@PG\tID:brevanto-ReadWriter\tCL:driver -i rw.bam --algo ReadWriter " + dir.file("pg.bam") +
                          "\tPN:brevanto-ReadWriter\tPP:aligner\tVN:brevanto-genomics-202010.04\n"),
              std::string::npos)
        << header;
    // No shard was merged: the output holds the header only.
    EXPECT_EQ(testkit::runCommand("samtools view -c '" + dir.file("pg.bam") + "'").output, "0\n");
}

TEST_F(ReadWriterAlgoTest, OutputFiltersAllMustPass) {
    // The option is given twice and both limits hold. Mapq 10 lies within 5 to 30 and passes,
    // whereas mapq 60 passes the minimum but fails the maximum. A filter that passes returns the
    // same read pointer, and one that fails returns null.
    auto algo = build({"ReadWriter", "--output_mapq_filter", "min_map_qual=5", "--output_mapq_filter",
                       "max_map_qual=30", dir.file("f.bam")});
    algo->init();
    // The contig is chosen and its window loaded before fetch. The asserted count of 1 guards the
    // reads[0] that follows.
    bam->cache->setContig("chr2");
    bam->cache->loadWindow(0, 5000);
    ReadCache::ReadList reads;
    ASSERT_EQ(bam->cache->fetch(0, 5000, 0, reads), 1u);
    EXPECT_EQ(algo->filterOutput(reads[0]), reads[0]);  // mapq 10
    bam->cache->setContig("chr1");
    bam->cache->loadWindow(0, 10000);
    // Cleared so that reads[0] cannot still be the chr2 read.
    reads.clear();
    ASSERT_EQ(bam->cache->fetch(0, 10000, 0, reads), 1u);
    EXPECT_EQ(algo->filterOutput(reads[0]), nullptr);  // mapq 60
    algo->finish();
}

}  // namespace
