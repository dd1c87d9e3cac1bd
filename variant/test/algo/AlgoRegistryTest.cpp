/*
 * Tests the algo registry against the algos linked into this program, using a table of one row per
 * algo. Each row is built from its minimal arguments, then again with an unknown option, and
 * looked up in the list of names. A separate test walks the list the other way, so a listed algo
 * without a row fails. The remaining tests use probe algos for order, hiding and double
 * registration, and compare the help texts on stderr.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ArgvBuilder.h"
#include "TestAlgos.h"
#include "algo/AlgoRegistry.h"
#include "base/Exception.h"
#include "support/TestSupport.h"

namespace {

// Every algo the linked registration libraries provide, with the fewest
// arguments it accepts. An algo registered without a row here fails
// EveryListedAlgoHasACase.
struct RegisteredCase {
    // Serves as the first argument word, the expected name() and the suffix of the test name.
    const char* name;
    std::vector<std::string> minimalArguments;  // after the algo name
    // False for an algo that can be created by name but is left out of listNames().
    bool listed;
    // For an algo that needs a reference or reads: the fault of building it
    // from the minimal arguments in a context without them (null: it builds).
    const char* faultWithoutInputs = nullptr;
    // The text after "<name>: " for an unknown option.
    const char* unknownOption = "unknown option";
};

// The expected texts stand exactly as each algo words them, including spelling, case and trailing
// blanks. Rows without a fault text are the probe algos, which need neither reference nor reads
// and so are built and initialised.
const RegisteredCase REGISTERED[] = {
    {"ApplyVarCal",
     {"--vcf", "in.vcf.gz", "--recal", "r.vcf.gz", "--tranches_file", "t.txt", "out.vcf.gz"},
     true,
     "Error: ApplyVarCal: Missing reference"},
    {"CNV",
     {"--coverage", "cov.tsv", "--create_coverage", "out.tsv"},
     true,
     "CNV: missing reference",
     "invalid option"},
    {"ContaminationAssessment",
     {"--pop_vcf", "pop.vcf.gz", "--genotype_vcf", "gt.vcf.gz", "out.txt"},
     true,
     "Error: ContaminationAssessment: Missing reference and bam input",
     "unknown option "},
    {"ContaminationModel",
     {"--vcf", "pop.vcf.gz", "--tumor_sample", "tumor", "out.tsv"},
     true,
     "Error: ContaminationModel: Missing reference and bam input"},
    {"DEzarizuzazo", {"out.vcf"}, true, "Error: DEzarizuzazo: Missing reference and bam input", "unknown option "},
    {"DNAModelApply",
     {"--model", "/dev/null", "--vcf", "in.vcf.gz", "out.vcf.gz"},
     true,
     "Error: DNAModelApply: Missing reference",
     "unkown option"},
    {"DNAModelTrain",
     {"-v", "in.vcf.gz", "-h", "hp.json", "-m", "stencil.model", "out.model"},
     true,
     "Error: DNAModelTrain: Missing reference",
     "Unkown option"},
    {"EmptyNameProbe", {"out.txt"}, true},
    {"HiddenProbe", {"out.txt"}, false},
    {"Kelvano", {"out.vcf"}, true, "Error: Kelvano: Missing reference and bam input", "unknown option "},
    {"OrientationBias",
     {"--tumor_sample", "tumor", "priors.tsv"},
     true,
     "Error: OrientationBias: Missing reference and bam input"},
    {"ProbeAlgo", {"out.txt"}, true},
    {"TNcnv", {"out"}, true, "TNcnv: missing reference", "invalid option"},
    {"TNfilter",
     {"--vcf", "in.vcf.gz", "--tumor_sample", "tumor", "out.vcf.gz"},
     true,
     "Error: TNfilter: Missing reference"},
    {"TwiceProbe", {"out.txt"}, true},
    {"VEVazavo", {"--vcf", "in.vcf.gz", "out.vcf.gz"}, true, "Error: VEVazavo: Missing reference"},
    {"VariantPhaser",
     {"--vcf", "in.vcf.gz", "out.vcf.gz"},
     true,
     "Error: VariantPhaser: Missing reference and bam input"},
    {"VErad", {"out.vcf"}, true, "Error: VErad: Missing reference and bam input", "unknown option "},
    {"VariantEvaluator", {"--eval", "eval.vcf.gz", "out.txt"}, true, "Error: VariantEvaluator: Missing reference"},
    {"VarCal",
     {"--vcf", "in.vcf.gz", "--resource", "r.vcf.gz", "--resource_param", "r,known=true", "--tranches_file", "t.txt",
      "--annotation", "QD", "out.vcf.gz"},
     true,
     "Error: VarCal: Missing reference"},
};

// The pointers lead into the strings of words, so words must stay alive and unchanged while the
// result is in use. The closing null is not part of argc, which callers take from words.size().
std::vector<char*> segment(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return argv;
}

// Sees only what listNames() returns; a hidden algo without a row would pass unnoticed here.
TEST(AlgoRegistry, EveryListedAlgoHasACase) {
    for (const std::string& name : AlgoRegistry::listNames()) {
        auto found = std::find_if(std::begin(REGISTERED), std::end(REGISTERED),
                                  [&](const RegisteredCase& c) { return name == c.name; });
        EXPECT_NE(found, std::end(REGISTERED)) << "no registry case for algo " << name;
    }
}

class RegisteredAlgo : public testing::TestWithParam<RegisteredCase> {};

TEST_P(RegisteredAlgo, BuildsFromMinimalArgumentsAndRefusesUnknownOption) {
    const RegisteredCase& c = GetParam();
    // Left without reference and reads, which is what provokes the faults in the table.
    DriverContext context;
    std::vector<std::string> words{c.name};
    words.insert(words.end(), c.minimalArguments.begin(), c.minimalArguments.end());
    std::vector<char*> argv = segment(words);
    // The minimal arguments are complete, so the fault expected here concerns the missing inputs
    // and not the command line.
    if (c.faultWithoutInputs) {
        EXPECT_THROW_MSG(AlgoRegistry::create(&context, static_cast<int>(words.size()), argv.data()), InvalidArgument,
                         c.faultWithoutInputs);
    } else {
        std::unique_ptr<Algo> algo = AlgoRegistry::create(&context, static_cast<int>(words.size()), argv.data());
        ASSERT_NE(algo, nullptr);
        EXPECT_EQ(algo->name(), c.name);
        EXPECT_NO_THROW(algo->init());
    }

    words.push_back("--no_such_option");
    // Adding a word may move the strings to new storage, which leaves the old pointers invalid, so
    // argv is built again.
    argv = segment(words);
    testing::internal::CaptureStderr();  // getopt_long's own complaint
    // The context still lacks its inputs, yet the option fault is expected: options must be parsed
    // before an algo looks for its reference or reads. For ProbeAlgo the text is "ProbeAlgo:
    // unknown option".
    EXPECT_THROW_MSG(AlgoRegistry::create(&context, static_cast<int>(words.size()), argv.data()), InvalidArgument,
                     std::string(c.name) + ": " + c.unknownOption);
    testing::internal::GetCapturedStderr();

    std::vector<std::string> listed = AlgoRegistry::listNames();
    // A count of exactly 1 also rules out a name listed twice, as might happen to TwiceProbe.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), c.name), c.listed ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(All, RegisteredAlgo, testing::ValuesIn(REGISTERED),
                         [](const testing::TestParamInfo<RegisteredCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(AlgoRegistry, ListsInByteOrderWithHiddenNamesLeftOut) {
    std::vector<std::string> names = AlgoRegistry::listNames();
    // A name that is not found gets the position one past the end. The last of the three
    // comparisons shows that TwiceProbe is present, and through the other two that all three are.
    auto position = [&](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    EXPECT_LT(position("EmptyNameProbe"), position("ProbeAlgo"));
    EXPECT_LT(position("ProbeAlgo"), position("TwiceProbe"));
    EXPECT_LT(position("TwiceProbe"), static_cast<long>(names.size()));
    EXPECT_EQ(std::count(names.begin(), names.end(), "HiddenProbe"), 0);
}

TEST(AlgoRegistry, LaterRegistrationUnderOneNameWins) {
    DriverContext context;
    ArgvBuilder args{"TwiceProbe", "out.txt"};
    std::unique_ptr<Algo> algo = AlgoRegistry::create(&context, args.argc(), args.argv());
    // Both registrations share one name, so only the type of the object tells which of them was
    // used.
    EXPECT_NE(dynamic_cast<SecondProbeAlgo*>(algo.get()), nullptr);
}

// An unknown algo name is reported on stderr and gives null, whereas a bad option throws; callers
// have to test the pointer.
TEST(AlgoRegistry, UnknownNameReportsAndReturnsNull) {
    DriverContext context;
    ArgvBuilder args{"NoSuchAlgo", "out.txt"};
    testing::internal::CaptureStderr();
    EXPECT_EQ(AlgoRegistry::create(&context, args.argc(), args.argv()), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown algo NoSuchAlgo\n");
}

// The first word is the help topic, and with no algo name behind it the whole list is printed. The
// expected names come from listNames(), so only the layout is fixed here.
TEST(AlgoHelpTopic, ListsTheListedAlgos) {
    ArgvBuilder args{"algo"};
    testing::internal::CaptureStderr();
    showAlgoHelp(args.argc(), args.argv());
    std::string expected = "\nAvailable algos:\n";
    for (const std::string& name : AlgoRegistry::listNames()) expected += "  " + name + "\n";
    expected += "\nFor specific algo help information, type\n  driver --help algo algo_name\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
}

// An unknown name does not end the help: the next name is still handled. HiddenProbe shows that an
// algo left out of the list can still be asked for by name.
TEST(AlgoHelpTopic, UnknownNameThenUsageOfTheNextInHelpMode) {
    ArgvBuilder args{"algo", "NoSuchAlgo", "HiddenProbe"};
    testing::internal::CaptureStderr();
    showAlgoHelp(args.argc(), args.argv());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unknown algo NoSuchAlgo\n"
              "Usage for HiddenProbe:\n"
              "  driver [driver_options] --algo HiddenProbe [algo_options] output.txt\n\n"
              "Options for HiddenProbe:\n"
              "  -c, --count           Number of things (default: 1)\n"
              "      --verbose         Talk more\n");
}

}  // namespace
