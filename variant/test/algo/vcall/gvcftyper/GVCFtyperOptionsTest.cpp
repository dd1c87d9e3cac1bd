// GVCFtyper's options, input list and header merge: the refusals with
// their exact texts, both usage forms, repeated paths and sample names,
// inputs on standard input and the output header.
#include "GVCFtyperFixture.h"

namespace gvcftyper_test {
namespace {

using testkit::pathExists;

// One row is one command that must be refused. `name` becomes the suffix of the test's name, so it
// has to be unique in the list and made of letters and digits. The braces in `args` are filled in
// by the test body before the driver runs.
struct RefusalCase {
    const char* name;
    const char* args;  // after "driver"; {in} is a good input, {plain} a VCF without gVCF lines
    const char* message;
};

class Refusal : public GVCFtyperTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, ExitsWithTheMessage) {
    const RefusalCase& c = GetParam();
    // `this->` is needed: the new local is already in scope in its own initialiser and hides the
    // member function of the same name.
    const std::string block = this->block(1, 3000, "GT:DP:GQ:MIN_DP:PL", "0/0:15:45:12:0,45,450");
    const std::string in = gvcf("in", "S1", {block});
    const std::string plain = gvcf("plain", "S1", {block}, false);
    std::string args = c.args;
    // The inner loop replaces until the key is gone, so the OutputIsInput case gets the same path
    // for both of its {in}. It ends because the file names put in do not contain the key again.
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{in}", in}, {"{plain}", plain}})
        for (size_t at; (at = args.find(key)) != std::string::npos;) args.replace(at, key.size(), value);
    // Runs through driver() and not typer(), since typer() turns a failing exit into a test
    // failure and puts in -r ref.fa, which two of the cases must leave out.
    const testkit::DriverRun run = driver(args);
    EXPECT_NE(run.status, 0);
    EXPECT_TRUE(run.hasLine(c.message)) << run.err;
    EXPECT_FALSE(pathExists(dir.file("out.vcf")));
}

// MergeWithoutParts leaves out -r because a reference beside --merge is refused for its own
// reason, as MergeWithReference shows. NegativeAltLimit uses -1 because zero is a legal limit,
// used in the site tests.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refusal,
    testing::Values(
        RefusalCase{"NoOutput", "-r ref.fa --algo GVCFtyper", "GVCFtyper: missing output file"},
        RefusalCase{"NoInput", "-r ref.fa --algo GVCFtyper out.vcf", "GVCFtyper: missing input vcf files"},
        RefusalCase{"NegativeAltLimit", "-r ref.fa --algo GVCFtyper --max_alt_alleles -1 out.vcf {in}",
                    "GVCFtyper: invalid max_alt_alleles -1"},
        RefusalCase{"GvcfEmitMode", "-r ref.fa --algo GVCFtyper --emit_mode gvcf out.vcf {in}",
                    "GVCFtyper: unknown emit mode gvcf"},
        RefusalCase{"GenotypeModel", "-r ref.fa --algo GVCFtyper --genotype_model exact out.vcf {in}",
                    "GVCFtyper: unknown genotype model exact"},
        RefusalCase{"UnknownOption", "-r ref.fa --algo GVCFtyper --ploidy 2 out.vcf {in}", "GVCFtyper: unknown option"},
        RefusalCase{"NotGvcf", "-r ref.fa --algo GVCFtyper out.vcf {plain}", "Input file plain.g.vcf.gz is not a gvcf file"},
        RefusalCase{"MissingReference", "--algo GVCFtyper out.vcf {in}", "Error: GVCFtyper: Missing reference"},
        RefusalCase{"MergeWithReference", "-r ref.fa --algo GVCFtyper --merge out.vcf {in}",
                    "GVCFtyper: --merge must not have input reference or bam files"},
        RefusalCase{"MergeWithoutParts", "--algo GVCFtyper --merge out.vcf", "GVCFtyper: no partial files for merge"},
        RefusalCase{"OutputIsInput", "-r ref.fa --algo GVCFtyper {in} {in}",
                    "GVCFtyper: output file in.g.vcf.gz is also an input"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(GVCFtyperTest, OpenFileLimitBelowWhatTheInputsNeedFailsFirst) {
    const std::string in = gvcf("in", "S1", {block(1, 3000, "GT:DP:GQ:MIN_DP:PL", "0/0:15:45:12:0,45,450")});
    std::string inputs;
    // The same path is listed ten times and the expected text counts ten inputs, so repeats are
    // not folded before the files are counted.
    for (int k = 0; k < 10; ++k) inputs += " " + in;
    // The limits are lowered in the command's own shell, so the test process keeps its own. The
    // hard limit goes down too, because a process may raise its soft limit as far as the hard one.
    // The final 2>&1 puts the message into the captured output.
    const testkit::CommandResult r = testkit::runCommand("cd " + dir.path() + " && ulimit -n 100 && ulimit -Hn 100 && " +
                                                         testkit::binaryPath("driver") +
                                                         " -r ref.fa -t 8 --algo GVCFtyper out.vcf" + inputs + " 2>&1");
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.output.find("\nGVCFtyper: 10 inputs at 8 threads need 90 open files, above the open-file limit 100\n"),
              std::string::npos)
        << r.output;
    EXPECT_FALSE(pathExists(dir.file("out.vcf")));
}

TEST_F(GVCFtyperTest, HelpPrintsBothUsageForms) {
    const testkit::DriverRun run = driver("--help algo GVCFtyper");
    EXPECT_EQ(run.status, 0);
    for (const char* expected :
         {"Usage for GVCFtyper:\n  driver -r reference.fasta [driver_options] \\\n"
          "         --algo GVCFtyper -v input.g.vcf[.gz] [algo_options] output.vcf[.gz]\nOr,\n"
          "  driver -r reference.fasta [driver_options] \\\n"
          "         --algo GVCFtyper [algo_options] output.vcf[.gz] input.g.vcf[.gz] ...\n\nOptions for GVCFtyper:\n",
          "  -v, --vcf ", "--max_alt_alleles Maximum number of alternate alleles (default: 100)\n"})
        EXPECT_NE(run.err.find(expected), std::string::npos) << expected << "\n" << run.err;
    // The option is accepted, as the renaming test below uses it, yet the help text must not
    // mention it.
    EXPECT_EQ(run.err.find("uniquify_samples"), std::string::npos);
}

TEST_F(GVCFtyperTest, RepeatedSampleNamesFailOrAreRenamed) {
    const std::string block = this->block(1, 3000, "GT:DP:GQ:MIN_DP:PL", "0/0:15:45:12:0,45,450");
    // With REF, one ALT and <NON_REF> a diploid sample has six PLs, ordered 0/0, 0/1, 1/1, 0/2,
    // 1/2, 2/2. The 0 in second place makes 0/1 the best genotype. AD has one count per allele, so
    // three.
    const std::string site = line(100, base(100), altBase(100) + ",<NON_REF>", "DP=20", "GT:AD:DP:GQ:PL",
                                  "0/1:10,10,0:20:99:200,0,200,230,230,460");
    const std::string a = gvcf("a", "S1", {site}), b = gvcf("b", "S1", {block}), c = gvcf("c", "S2", {block});
    // The two S1 inputs have S2 between them, so the repeat must be found without their being
    // neighbours. Both holders are reported, not just the later one.
    testkit::DriverRun run = driver("-r ref.fa --algo GVCFtyper out.vcf " + a + " " + c + " " + b);
    EXPECT_EQ(run.status, 255);
    EXPECT_TRUE(run.hasLine("GVCFtyper: sample name S1 in a.g.vcf.gz is a duplicate")) << run.err;
    EXPECT_TRUE(run.hasLine("GVCFtyper: sample name S1 in b.g.vcf.gz is a duplicate")) << run.err;
    EXPECT_TRUE(run.hasLine("GVCFtyper: Duplicate sample names")) << run.err;
    EXPECT_FALSE(pathExists(dir.file("out.vcf")));

    // The same path twice warns once; renamed, the repeat gets ":1".
    run = typer("--uniquify_samples out.vcf " + a + " " + c + " " + b + " " + b, "-t 3");
    EXPECT_TRUE(run.hasLine("Warning: GVCFtyper: input file b.g.vcf.gz specified more than once")) << run.err;
    const std::string text = testkit::readFile(dir.file("out.vcf"));
    // Columns follow the argument order a, c, b, b. The first S1 keeps its name and the next two
    // become S1:1 and S1:2, so a path given twice still yields two columns. The tab before FORMAT
    // and the newline at the end pin the full column list.
    EXPECT_NE(text.find("\tFORMAT\tS1\tS2\tS1:1\tS1:2\n"), std::string::npos) << text;
    // The inputs' gVCF-only lines are gone; the raw keys' final forms are declared.
    for (const char* gone : {"##GVCFBlock", "##ALT=<ID=NON_REF", "##INFO=<ID=END,", "##FILTER=<ID=LowQual",
                             "##INFO=<ID=RAW_MQ", "##FORMAT=<ID=MIN_DP"})
        EXPECT_EQ(text.find(gone), std::string::npos) << gone;
    for (const char* kept : {"##INFO=<ID=AC,", "##INFO=<ID=AF,", "##INFO=<ID=AN,", "##INFO=<ID=MQ,", "##INFO=<ID=FS,",
                             "##INFO=<ID=SOR,", "##contig=<ID=c1,length=3000"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept;
    const std::vector<Site> all = sites("out.vcf");
    // Position 100 alone has an alternate allele; positions covered just by blocks give no line in
    // the default emit mode.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].samples.size(), 4u);
}

TEST_F(GVCFtyperTest, InputsFromOptionsArgumentsAndStandardInput) {
    const std::string block = this->block(1, 3000, "GT:DP:GQ:MIN_DP:PL", "0/0:15:45:12:0,45,450");
    const std::string site = line(100, base(100), altBase(100) + ",<NON_REF>", "DP=20", "GT:AD:DP:GQ:PL",
                                  "0/1:10,10,0:20:99:200,0,200,230,230,460");
    const std::string a = gvcf("a", "A", {site}), b = gvcf("b", "B", {block}), c = gvcf("c", "C", {block});
    // The list holds c with a Windows line end, an empty second line, then a. The carriage return
    // must be stripped or the path of c would not open, and the warning below counts lines from 1.
    testkit::writeFile(dir.file("list.txt"), c + "\r\n\n" + a + "\n");
    // The redirection is part of the argument text, so a shell has to run the command. The file
    // given by -v comes first and the listed ones follow in list order, hence the columns B, C, A.
    const testkit::DriverRun run = typer("-v " + b + " out.vcf - < list.txt");
    EXPECT_TRUE(run.hasLine("Warning: GVCFtyper: empty line 2 of the input list on standard input skipped")) << run.err;
    EXPECT_NE(testkit::readFile(dir.file("out.vcf")).find("\tFORMAT\tB\tC\tA\n"), std::string::npos);
}

}  // namespace
}  // namespace gvcftyper_test
