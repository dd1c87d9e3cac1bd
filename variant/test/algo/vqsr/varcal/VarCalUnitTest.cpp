// VarCal in-process on small indexed VCFs: the allele, FILTER and INFO rules
// of the collection, the resource labels of the engine, the normalisation
// and MQ cap, the prior conversion, resource parameters, the range texts,
// and the tranches (computed, written and read back).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../../ArgvBuilder.h"
#include "../EvalTestKit.h"
#include "algo/AlgoRegistry.h"
#include "algo/vqsr/varcal/RecalAlleles.h"
#include "algo/vqsr/varcal/VarCal.h"
#include "algo/vqsr/varcal/tranche.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VcfLineParser.h"
#include "support/TestSupport.h"

namespace {

// One INFO/FILTER record through fillVariantDatum.
struct Filled {
    // What fillVariantDatum returned: false when the FILTER column rules the record out.
    bool kept = false;
    VariantDatum datum;
};
Filled fill(const std::string& ref, const std::string& alt, const std::string& filter, const std::string& info,
            const std::vector<std::string>& annotations = {}, const std::set<std::string>& ignored = {},
            int32_t debug = 0) {
    // The record stands at POS 1000 of chr1, with ID and QUAL missing; the tests vary the other
    // columns.
    std::string line = "chr1\t1000\t.\t" + ref + "\t" + alt + "\t.\t" + filter + "\t" + info;
    std::vector<char> text(line.begin(), line.end());
    // The parser takes a writable C string, hence the copy into a vector and the closing NUL.
    // `text` stays alive until the datum is filled.
    text.push_back('\0');
    VcfEvent event;
    EXPECT_EQ(parseVcfEventLine(event, text.data()), 0);
    Filled out;
    // The class and the ALT count go into the datum before fillVariantDatum gets it, so its answer
    // can build on them.
    out.datum.typeBits = classifyAlleles(ref.c_str(), alt.c_str(), &out.datum.altCount);
    out.kept = fillVariantDatum(event, out.datum, annotations, {{"chr1", 0}}, ignored, debug);
    return out;
}

// An allele pair and the expected class. The bits are 1 for a SNP, 2 for an indel and 4 for an
// MNP, and a record with several ALT alleles gets the union: REF A with ALT G,AT gives 1 | 2 = 3.
// An ALT equal to REF adds no bit.
struct AlleleCase {
    const char* name;
    const char* ref;
    const char* alt;
    uint16_t bits;
    // Counts the comma-separated fields, empty ones too: "G," gives 2, which also stops the record
    // from being biallelic.
    uint16_t altCount;
    bool biallelicSnp;
    bool transition;
};

class AlleleClasses : public testing::TestWithParam<AlleleCase> {};

TEST_P(AlleleClasses, BitsCountAndTransition) {
    const AlleleCase& c = GetParam();
    const Filled f = fill(c.ref, c.alt, "PASS", ".");
    EXPECT_EQ(f.datum.typeBits, c.bits);
    EXPECT_EQ(f.datum.altCount, c.altCount);
    EXPECT_EQ(f.datum.biallelicSnp, c.biallelicSnp);
    EXPECT_EQ(f.datum.transition, c.transition);
    // POS 1000 is counted from 1 and `start` from 0, hence 999; the length is that of REF, not of
    // ALT.
    EXPECT_EQ(f.datum.start, 999);
    EXPECT_EQ(f.datum.length, int32_t(strlen(c.ref)));
}

// Pairs worth noting: "a" to "g" is a transition, but "A" to "g" is a SNP without being one, so
// the letters are not brought to one case first. A second ALT clears both flags, even if one of
// the alleles would be a transition. ALT "." counts as a one-base allele here; the collection test
// further down shows that such calls are not collected.
INSTANTIATE_TEST_SUITE_P(Cases, AlleleClasses,
                         testing::Values(AlleleCase{"AtoG", "A", "G", 1, 1, true, true},
                                         AlleleCase{"AtoT", "A", "T", 1, 1, true, false},
                                         AlleleCase{"LowerAtoG", "a", "g", 1, 1, true, true},
                                         AlleleCase{"MixedCase", "A", "g", 1, 1, true, false},
                                         AlleleCase{"TwoAlts", "A", "G,T", 1, 2, false, false},
                                         AlleleCase{"TrailingComma", "A", "G,", 1, 2, false, false},
                                         AlleleCase{"Deletion", "AT", "A", 2, 1, false, false},
                                         AlleleCase{"Mnp", "AT", "GC", 4, 1, false, false},
                                         AlleleCase{"SnpAndIndel", "A", "G,AT", 3, 2, false, false},
                                         AlleleCase{"SameAsRef", "A", "A", 0, 1, false, false},
                                         AlleleCase{"Dot", "A", ".", 1, 1, true, false},
                                         AlleleCase{"ThreeBaseRef", "ACG", "A", 2, 1, false, false}),
                         [](const testing::TestParamInfo<AlleleCase>& info) { return info.param.name; });

// Every value of the semicolon-separated list has to be ".", PASS in either case, or on the
// ignored list. With LowQual ignored, "PASS;LowQual" is kept, but "LowQual;q10" is dropped because
// of q10.
TEST(VarCalCollection, FilterValuesPassOnlyWhenEachPassesOrIsIgnored) {
    const struct {
        const char* filter;
        std::set<std::string> ignored;
        bool kept;
    } cases[] = {
        {"PASS", {}, true},          {".", {}, true},
        {"pass", {}, true},          {"LowQual", {}, false},
        {"LowQual", {"LowQual"}, true}, {"PASS;LowQual", {}, false},
        {"PASS;LowQual", {"LowQual"}, true}, {"LowQual;q10", {"LowQual"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(fill("A", "G", c.filter, ".", {}, c.ignored).kept, c.kept) << c.filter;
}

TEST(VarCalCollection, InfoValuesMissingWhenAbsentEmptyOrUnparsable) {
    testing::internal::CaptureStderr();
    // FS is empty and SOR absent: both become NaN without a message. QD and MQ hold text that is
    // no finite number: NaN, with a message at this debug level of 10. DP=1.5x shows that a
    // leading number is taken and the rest dropped.
    const Filled f = fill("A", "G", "PASS", "FS=;QD=abc;MQ=inf;DP=1.5x", {"FS", "QD", "MQ", "SOR", "DP"}, {}, 10);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid QD=abc\nInvalid MQ=inf\n");
    // Missing values keep their slot, so index k still belongs to the k-th requested annotation.
    ASSERT_EQ(f.datum.values.size(), 5u);
    for (size_t k = 0; k < 4; ++k) EXPECT_TRUE(std::isnan(f.datum.values[k])) << k;
    EXPECT_EQ(f.datum.values[4], 1.5);
    testing::internal::CaptureStderr();
    (void)fill("A", "G", "PASS", "QD=abc", {"QD"});
    // The same bad value at debug level 0 is treated as missing without a word.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(VarCalCollection, PriorBecomesLog10Odds) {
    // Phred 2 means an error chance of 10^-0.2 = 0.631, so the odds are 0.369 / 0.631 = 0.585 and
    // their log10 is -0.2329.
    EXPECT_NEAR(phredPriorToLog10Odds(2.0), -0.2329, 5e-5);
    // Phred 0 gives a probability of 0 and thus odds of 0, whose logarithm is minus infinity; no
    // error is raised.
    EXPECT_EQ(phredPriorToLog10Odds(0.0), -std::numeric_limits<double>::infinity());
    // positive log10 likelihood -3, negative -6, the default prior
    EXPECT_NEAR(-3.0 + phredPriorToLog10Odds(2.0) - (-6.0), 2.7671, 5e-5);
}

TEST(VarCalOptions, RangeTexts) {
    // A bound at the end of the type's range counts as no bound, so the text names just the other
    // side. With two real bounds the text gives the range, as in the [0.000000, 100.000000] case.
    EXPECT_EQ(describeIntRange(1, INT32_MAX), "not an integer >= 1");
    EXPECT_EQ(describeIntRange(INT32_MIN, 5), "not an integer <= 5");
    EXPECT_EQ(describeDoubleRange(0.0, std::numeric_limits<double>::max()), "not a double >= 0.000000");
    EXPECT_EQ(describeDoubleRange(0.0, 100.0), "out of range [0.000000, 100.000000]");
    // The label is guessed from the path: one with both hg19 and b37 in it gives hg19, and v37
    // gives b37.
    EXPECT_EQ(guessRecalAssembly("/refs/hg19_b37.fa"), "hg19");
    EXPECT_EQ(guessRecalAssembly("/refs/GRCh38.fa"), "hg19");
    EXPECT_EQ(guessRecalAssembly("/refs/human_v37.fa"), "b37");
}

// A one-contig reference, an input VCF and resource VCFs in a temp folder,
// and VarCal built from option text in a context with that reference.
class VarCalFixture : public testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test's body, so the tests can rely on the
    // tools and the reference being there.
    void SetUp() override {
        if (!evaltest::haveIndexTools()) FAIL() << "no bgzip or tabix";
        evaltest::writeReference(dir.path());
        reference = std::make_unique<FAHandle>(dir.file("ref.fa"));
        // The context holds a plain pointer; the fixture owns the handle and keeps it for as long
        // as a test's VarCal objects live.
        context.reference = reference.get();
    }

    std::string vcf(const std::string& name, const std::vector<std::string>& records) {
        return evaltest::writeVcf(dir.path(), name, records, {});
    }

    // VarCal on in.vcf.gz (made empty when not written) with `resources`
    // (path, parameter text) and `extra` options.
    std::unique_ptr<VarCal> build(const std::vector<std::pair<std::string, std::string>>& resources,
                                  const std::vector<std::string>& extra = {"--annotation", "QD"}) {
        // A test that wants its own calls has to write in.vcf.gz before it calls build; otherwise
        // the input has no records.
        if (!testkit::pathExists(dir.file("in.vcf.gz"))) vcf("in.vcf.gz", {});
        std::vector<std::string> words{"VarCal", "--vcf", dir.file("in.vcf.gz"), "--tranches_file",
                                       dir.file("t.txt")};
        for (const auto& [path, param] : resources) {
            words.insert(words.end(), {"--resource", path, "--resource_param", param});
        }
        // The extra options come after the resources, and the output name goes last as the
        // positional argument.
        words.insert(words.end(), extra.begin(), extra.end());
        words.push_back(dir.file("out.vcf.gz"));
        std::vector<char*> argv;
        // The pointers lead into the strings of `words`, so nothing may be added to or changed in
        // `words` from here on. The closing null is not part of the count passed below.
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        // Keeps what is printed during construction out of the test log. If create throws, the
        // capture stays open, and the caller has to close it before another one starts.
        testing::internal::CaptureStderr();
        std::unique_ptr<Algo> algo = AlgoRegistry::create(&context, int(words.size()), argv.data());
        testing::internal::GetCapturedStderr();
        // Null when the registry returned something other than a VarCal, which is why the tests
        // check the pointer before they use it.
        return std::unique_ptr<VarCal>(dynamic_cast<VarCal*>(algo.release()));
    }

    // The data one engine collects over the whole contig.
    std::vector<VariantDatum> collect(VarCal& algo) {
        // Works on a copy, so the shard set here does not stay in the fixture's context.
        DriverContext worker = context;
        worker.shard.contig = evaltest::CONTIG;
        worker.shard.start = 0;
        worker.shard.end = evaltest::CONTIG_LENGTH;
        std::unique_ptr<Algo::Engine> engine = algo.createEngine(&worker);
        engine->begin();
        // Half-open windows of 1000 bases in rising order, as a traversal would hand them out. A
        // call at start 999 falls into the first window and one at 1499 into the second.
        for (uint32_t at = 0; at < evaltest::CONTIG_LENGTH; at += 1000) engine->exec(at, at + 1000);
        std::unique_ptr<Algo::Result> result = engine->result();
        // The data is copied out, since the result object is destroyed when the function returns.
        return static_cast<VarCal::Result&>(*result).data;
    }

    // Members are destroyed in reverse order, so the folder goes last, after the handle that reads
    // the reference in it.
    testkit::TempDir dir;
    std::unique_ptr<FAHandle> reference;
    DriverContext context;
};

// Options read once the command line is: tranche targets are whole decimal
// numbers from 0 to 100, var_type keeps its spelling, and an annotation or
// a resource pairing is checked in command-line order.
TEST_F(VarCalFixture, OptionValuesAndRefusals) {
    const struct {
        std::vector<std::string> extra;
        const char* fault;  // part of the refusal; null: built
    } cases[] = {
        {{"--annotation", "QD", "--tranche", "99abc"}, "VarCal: Invalid tranche value 99abc"},
        {{"--annotation", "QD", "--tranche", "0x10"}, "VarCal: Invalid tranche value 0x10"},
        {{"--annotation", "QD", "--tranche", "100.5"},
         "VarCal: tranche val 100.5 is out of range [0.000000, 100.000000]"},
        {{"--annotation", "QD", "--var_type", "SNV"}, "VarCal: Invalid var_type value SNV"},
        {{"--annotation", "QD", "--annotation", "MQ", "--annotation", "QD"}, "VarCal: --annotation QD duplicated"},
        {{"--annotation", "QD", "--resource_param", "x,prior=1"}, "VarCal: --resource_param need follow --resource"},
        {{"--annotation", "QD", "--tranche", "090", "--tranche", "99.5", "--var_type", "indel"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault ? c.fault : "built");
        if (!c.fault) {
            const std::string truth = vcf("truth.vcf.gz", {"chr1 100 . A G . PASS ."});
            // "090" is read as decimal 90, not refused for its leading zero. The given targets
            // replace the default list and keep their order.
            std::unique_ptr<VarCal> algo = build({{truth, "truth,truth=true,prior=15"}}, c.extra);
            ASSERT_NE(algo, nullptr);
            EXPECT_EQ(algo->tranches, (std::vector<double>{90, 99.5}));
            EXPECT_EQ(algo->varTypeText, "indel");
            // 2 is the indel bit of the allele classes, while varTypeText keeps the spelling from
            // the command line for use in messages.
            EXPECT_EQ(algo->var_type, 2);
            continue;
        }
        try {
            // No resource is given at all. As the expected texts are about other options, this
            // also shows that those checks come before the one for a missing --resource.
            build({}, c.extra);
            ADD_FAILURE() << "built";
        } catch (const InvalidArgument& e) {
            testing::internal::GetCapturedStderr();  // left open by the throw
            EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what();
        }
    }
}

// Resources label calls by start position and not by allele: the known record at 100 is A to C,
// yet it marks the A to G call there.
TEST_F(VarCalFixture, ResourcesLabelDataAtTheirStart) {
    vcf("in.vcf.gz", {"chr1 100 . A G . PASS QD=1", "chr1 200 . A G . PASS QD=2", "chr1 300 . AT A . PASS QD=3",
                      "chr1 400 . A G . PASS QD=4", "chr1 500 . A G . PASS QD=5", "chr1 600 . A G . LowQual QD=6",
                      "chr1 700 . A . . PASS QD=7", "chr1 1500 . C T . PASS QD=8"});
    // Two entries matter for the rules: the record at 400 has LowQual next to PASS and so labels
    // nothing, whereas the one at 1500 with FILTER "." does count.
    const std::string truth = vcf("truth.vcf.gz", {"chr1 100 . A G . PASS .", "chr1 300 . A T . PASS .",
                                                   "chr1 400 . A G . PASS;LowQual .", "chr1 1500 . C A . . ."});
    const std::string known = vcf("known.vcf.gz", {"chr1 100 . A C . PASS .", "chr1 500 . A G . PASS ."});
    // The record of the bad resource is itself LowQual and a deletion, and it still marks the SNP
    // call at 200 as a negative training site.
    const std::string bad = vcf("bad.vcf.gz", {"chr1 200 . ACGT A . LowQual ."});
    std::unique_ptr<VarCal> algo = build({{truth, "truth,known=false,training=true,truth=true,prior=15"},
                                          {known, "dbsnp,known=true,training=false,truth=false,prior=12"},
                                          {bad, "bad,bad=true,prior=1"}});
    ASSERT_NE(algo, nullptr);
    algo->init();
    const std::vector<VariantDatum> data = collect(*algo);
    // The SNP class only (no indel at 300), no LowQual call, no ALT ".".
    ASSERT_EQ(data.size(), 5u);
    // One row per collected call, with the start counted from 0. Start 99 is in two resources: it
    // gets the flags of both and the prior 15, not 12. Start 199 is in the bad resource with
    // prior=1 but has the default of 2, as does 399, which no resource labels. The QD value tells
    // which input record each datum came from.
    const struct {
        int32_t start;
        bool known, truth, training, negative;
        double phred, qd;
    } want[] = {{99, true, true, true, false, 15, 1},  {199, false, false, false, true, 2, 2},
                {399, false, false, false, false, 2, 4}, {499, true, false, false, false, 12, 5},
                {1499, false, true, true, false, 15, 8}};
    for (size_t i = 0; i < data.size(); ++i) {
        const VariantDatum& d = data[i];
        EXPECT_EQ(d.start, want[i].start);
        EXPECT_EQ(d.knownSite, want[i].known) << d.start;
        EXPECT_EQ(d.truthSite, want[i].truth) << d.start;
        EXPECT_EQ(d.trainingSite, want[i].training) << d.start;
        EXPECT_EQ(d.negativeTrainSite, want[i].negative) << d.start;
        // The datum holds log10 odds and not the Phred number: 15 becomes log10(10^1.5 - 1) =
        // 1.486.
        EXPECT_NEAR(d.prior, phredPriorToLog10Odds(want[i].phred), 1e-12) << d.start;
        EXPECT_EQ(d.values, std::vector<double>{want[i].qd}) << d.start;
    }
}

// The text is a name, a comma and key=value pairs. Without a comma it is refused, and so is a
// value that does not fit its key.
TEST_F(VarCalFixture, ResourceParameters) {
    VarCal::Resource r;
    EXPECT_THROW_MSG(VarCal::parseResource(r, "x"), RuntimeError,
                     "Error: ValCal: Failed to parse training data source x\n");
    EXPECT_THROW_MSG(VarCal::parseResource(r, "x,prior=abc"), RuntimeError,
                     "Error: resource_param: Invalid prior value abc\n");
    EXPECT_THROW_MSG(VarCal::parseResource(r, "x,known=yes"), RuntimeError,
                     "Error: resource_param: Invalid known value yes\n");
    // A fresh object, so nothing that the refused texts may have set in `r` shows up in the checks
    // below.
    VarCal::Resource other;
    // The unknown key foo is passed over in silence and TRUE is accepted in capitals; flags that
    // are not named stay false.
    VarCal::parseResource(other, "hapmap,foo=1,bad=TRUE,prior=7.5");
    EXPECT_EQ(other.name, "hapmap");
    EXPECT_TRUE(other.bad);
    EXPECT_FALSE(other.known || other.training || other.truth);
    EXPECT_EQ(other.prior, 7.5);
}

// Data at training sites (QD, FS, MQ order) for the normalisation.
VariantDatum datum(std::vector<double> values, bool training) {
    // Sets just the values and the training flag. NAN stands for a missing value, but the missing
    // bits are not set here, so the tests call setMissingBits before normalizeData.
    VariantDatum d;
    d.values = std::move(values);
    d.trainingSite = training;
    return d;
}

TEST_F(VarCalFixture, NormalisationUsesTrainingMeanAndPopulationSigma) {
    std::unique_ptr<VarCal> algo = build({{vcf("r.vcf.gz", {}), "r,training=true"}},
                                         {"--annotation", "QD", "--annotation", "FS", "--debug", "1"});
    ASSERT_NE(algo, nullptr);
    // QD: training 10, 20, 30 (mean 20, sigma sqrt(200/3)); FS keyed higher
    // by the data outside training, so it comes first afterwards.
    algo->data = {datum({10, 1}, true), datum({20, 2}, true), datum({30, NAN}, true), datum({20, 100}, false),
                  datum({NAN, 101}, false)};
    // Has to come first: normalizeData replaces missing values by numbers, and after that only the
    // bits tell which ones were missing.
    algo->setMissingBits();
    testing::internal::CaptureStderr();
    algo->normalizeData();
    const std::string err = testing::internal::GetCapturedStderr();
    // The squared deviations add up to 200, and 200 / 3 = 66.67 has the root 8.165. Dividing by n
    // - 1 would give a sigma of 10.
    EXPECT_NE(err.find("an[0] QD: mean = 20.000000 sigma = 8.164966"), std::string::npos) << err;
    EXPECT_NE(err.find("reorder annotations by order of FS(0.500000) QD(8.164966) "), std::string::npos) << err;
    // The new order applies to everything with an annotation index: names, means, sigmas, values
    // and missing bits. From here on index 0 is FS and index 1 is QD.
    EXPECT_EQ(algo->annotations, (std::vector<std::string>{"FS", "QD"}));
    EXPECT_NEAR(algo->annotationMeans[1], 20.0, 1e-12);
    EXPECT_NEAR(algo->annotationSigmas[1], 8.1650, 1e-4);
    const VariantDatum& first = algo->data[0];
    EXPECT_NEAR(first.values[1], -10 / 8.164966, 1e-6);
    EXPECT_NEAR(first.values[0], -1.0, 1e-12);  // FS: mean 1.5, sigma 0.5
    // The missing FS of the third datum moved with it: imputed near 0, bit set.
    EXPECT_TRUE(algo->data[2].missing[0]);
    // QD was present in this datum, so its bit, now at index 1, is clear.
    EXPECT_FALSE(algo->data[2].missing[1]);
    EXPECT_LT(std::fabs(algo->data[2].values[0]), 1.0);
    // FS 100 and 101 lie ~197 sigmas out: outliers; the training data do not.
    EXPECT_TRUE(algo->data[3].outlier);
    // Its values lie 1.22 and 1 sigmas from the means, far inside the threshold.
    EXPECT_FALSE(algo->data[0].outlier);
}

// The case leans on the population sigma: (1 + 1) / 2 = 1. With the sample sigma of 1.41, the
// value 1.05 would sit at 0.74 and not be an outlier.
TEST_F(VarCalFixture, OutlierIsStrictlyBeyondTheThreshold) {
    std::unique_ptr<VarCal> algo =
        build({{vcf("r.vcf.gz", {}), "r,training=true"}}, {"--annotation", "QD", "--std_thresh", "1"});
    ASSERT_NE(algo, nullptr);
    // mean 0, sigma 1: values -1 and 1 sit on the threshold; 1.05 lies beyond it.
    algo->data = {datum({-1}, true), datum({1}, true), datum({1.05}, false)};
    algo->setMissingBits();
    algo->normalizeData();
    EXPECT_FALSE(algo->data[0].outlier);
    EXPECT_FALSE(algo->data[1].outlier);
    EXPECT_TRUE(algo->data[2].outlier);
}

TEST_F(VarCalFixture, NormalisationRefusesMissingOrConstantTrainingData) {
    std::unique_ptr<VarCal> algo = build({{vcf("r.vcf.gz", {}), "r,training=true"}},
                                         {"--annotation", "QD", "--annotation", "FS", "--var_type", "snp"});
    ASSERT_NE(algo, nullptr);
    // FS has one value, 4, but at a site outside training, so it does not count as training data.
    algo->data = {datum({1, NAN}, true), datum({2, NAN}, true), datum({3, 4}, false)};
    algo->setMissingBits();
    EXPECT_THROW_MSG(algo->normalizeData(), RuntimeError,
                     "There is no training data for annotation FS for var_type snp. Please remove FS from "
                     "annotations\n");
    // Annotations and data are both set again, because the call that threw may have changed them
    // part of the way.
    algo->annotations = {"QD", "FS"};
    // Both training sites have FS 5, so sigma would be 0 and could not be divided by. The 4
    // outside training does not help.
    algo->data = {datum({1, 5}, true), datum({2, 5}, true), datum({3, 4}, false)};
    algo->setMissingBits();
    EXPECT_THROW_MSG(algo->normalizeData(), RuntimeError,
                     "Training data is constant for annotation FS for var_tpe snp. Please remove FS from "
                     "annotations\n");
}

TEST_F(VarCalFixture, JitterAndMqCap) {
    // One datum with FS and MQ, run through prepareAnnotations at a given --max_mq, and what may
    // become of the two values.
    struct Case {
        const char* maxMq;
        double fs, mq;
        bool fsJittered;
        double mqCentre;  // NaN: missing afterwards
        double mqSpread;  // 0: unchanged
    };
    // The capped MQ is log((x + 0.01) / (cap - x + 0.01)). At x = 60 with cap 60 this is log(6001)
    // = 8.70; the 0.01 keeps it finite at both ends, and x = 30 gives log(1) = 0.
    const double atCap = std::log(60.01 / 0.01);
    // With a cap of 0 there is no transform, and an MQ near 0 is jittered instead. With a cap of
    // 60, values at the cap are jittered after the transform; 60.0000005 still counts as at the
    // cap, while 61 is above it and becomes missing. FS is jittered at 0.0 but not at 0.02 or 0.5.
    const Case cases[] = {
        {"0", 0.0, 0.005, true, 0.005, 0.5},      {"0", 0.02, 60, false, 60, 0},
        {"60", 0.0, 60, true, atCap, 0.5},        {"60", 0.5, 61, false, NAN, 0},
        {"60", 0.5, 60.0000005, false, atCap, 0.5}, {"60", 0.5, 30, false, std::log(30.01 / 30.01), 0},
    };
    for (const Case& c : cases) {
        // The odd spellings "fs" and "Mq" are deliberate: the special treatment has to find the
        // annotations in any case.
        std::unique_ptr<VarCal> algo = build({{vcf("r.vcf.gz", {}), "r,training=true"}},
                                             {"--annotation", "fs", "--annotation", "Mq", "--max_mq", c.maxMq});
        ASSERT_NE(algo, nullptr);
        algo->data = {datum({c.fs, c.mq}, true)};
        testing::internal::CaptureStderr();
        algo->prepareAnnotations();
        const std::string err = testing::internal::GetCapturedStderr();
        const VariantDatum& d = algo->data[0];
        if (c.fsJittered) {
            // Jitter is random, so the test asks for a changed value that stays close to the old
            // one, not for an exact number.
            EXPECT_NE(d.values[0], c.fs) << c.maxMq << " " << c.mq;
            EXPECT_LT(std::fabs(d.values[0] - c.fs), 0.1);
        } else {
            EXPECT_EQ(d.values[0], c.fs) << c.maxMq << " " << c.mq;
        }
        // Tested first because NaN compares unequal to everything, so the checks below would not
        // show that the value is missing.
        if (std::isnan(c.mqCentre)) {
            EXPECT_TRUE(std::isnan(d.values[1]));
            EXPECT_EQ(err, "maximum values of MQ in the vcf files is 61.000000, bigger than --max_mq 60.000000\n");
        } else if (c.mqSpread == 0) {
            EXPECT_NEAR(d.values[1], c.mqCentre, 1e-12) << c.maxMq << " " << c.mq;
        } else {
            EXPECT_NE(d.values[1], c.mqCentre) << c.maxMq << " " << c.mq;
            EXPECT_LT(std::fabs(d.values[1] - c.mqCentre), c.mqSpread) << c.maxMq << " " << c.mq;
        }
    }
}

// Scored data with VQSLOD `score`, truth at `truth`.
std::vector<VariantDatum> scoredData(const std::vector<double>& scores, const std::vector<double>& truth) {
    std::vector<VariantDatum> out;
    for (double s : scores) {
        VariantDatum d;
        d.score = s;
        // Compares doubles exactly, which holds because both lists are written with the same
        // literals. A score listed in `truth` marks each datum that has it.
        d.truthSite = std::find(truth.begin(), truth.end(), s) != truth.end();
        out.push_back(d);
    }
    return out;
}

// The pointers lead into `data`, which must outlive them and must not grow while they are in use.
std::vector<VariantDatum*> pointers(std::vector<VariantDatum>& data) {
    std::vector<VariantDatum*> out;
    for (VariantDatum& d : data) out.push_back(&d);
    return out;
}

TEST(Tranches, ThresholdsKeepTheTargetShareOfTruthSites) {
    // VQSLOD 10 down to 1 (given out of order), truth at 2, 5, 8 and 9.
    std::vector<VariantDatum> data = scoredData({10, 3, 1, 2, 9, 4, 5, 6, 8, 7}, {2, 5, 8, 9});
    // Going down from 10, a target of 50 needs two of the four truth sites, reached at 8. The
    // threshold then drops on to 6, the last score before the next truth site at 5, as that adds
    // calls but no truth. Likewise 75 is reached at 5 and ends at 3. The result is sorted by
    // target although the targets were given out of order.
    const TrancheList tranches = computeTranches(pointers(data), {100, 50, 75}, MODEL_SNP);
    ASSERT_EQ(tranches.size(), 3u);
    const struct {
        double target, minVQSLod;
        int32_t calls;
    } want[] = {{50, 6, 2}, {75, 3, 3}, {100, 1, 4}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(tranches[i]->targetTruthSensitivity, want[i].target);
        EXPECT_EQ(tranches[i]->minVQSLod, want[i].minVQSLod) << want[i].target;
        EXPECT_EQ(tranches[i]->callsAtTruthSites, want[i].calls) << want[i].target;
        EXPECT_EQ(tranches[i]->accessibleTruthSites, 4);
        // The name is a placeholder; the file writer puts in the one made from the range of
        // targets.
        EXPECT_EQ(tranches[i]->name, "anonymous");
    }
    std::vector<VariantDatum> noTruth = scoredData({1, 2}, {});
    // With no truth site there is no share to work out, so the list is empty.
    EXPECT_TRUE(computeTranches(pointers(noTruth), {90, 100}, MODEL_SNP).empty());
}

TEST(Tranches, TiTvCountsBiallelicSnpsOnly) {
    std::vector<VariantDatum> data;
    for (int i = 0; i < 30; ++i) {
        VariantDatum d;
        d.score = 5;
        d.knownSite = true;
        d.truthSite = true;
        d.biallelicSnp = true;
        // 20 transitions against 10 transversions give the ratio 2.0 expected below.
        d.transition = i < 20;
        data.push_back(d);
    }
    VariantDatum insertion;
    // Neither known nor a biallelic SNP: it counts as one novel call but adds nothing to Ti/Tv.
    // With no novel SNP that ratio is given as 0.0 and not as a division by zero.
    insertion.score = 5;
    data.push_back(insertion);
    const TrancheList tranches = computeTranches(pointers(data), {100}, MODEL_SNP);
    ASSERT_EQ(tranches.size(), 1u);
    EXPECT_EQ(tranches[0]->knownTiTv, 2.0);
    EXPECT_EQ(tranches[0]->novelTiTv, 0.0);
    EXPECT_EQ(tranches[0]->numKnown, 30);
    EXPECT_EQ(tranches[0]->numNovel, 1);
}

const char* const TRANCHES_HEADER =
    "# Variant quality score tranches file\n# Version number 5\n"
    "targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,accessibleTruthSites,"
    "callsAtTruthSites,truthSensitivity\n";

TEST(Tranches, FileRowsAndReadBack) {
    testkit::TempDir dir;
    std::vector<VariantDatum> data = scoredData({10, 3, 1, 2, 9, 4, 5, 6, 8, 7}, {2, 5, 8, 9});
    // 90 and 99 percent of four truth sites are 3.6 and 3.96, and both take three sites. Hence the
    // same threshold of 3, the same 8 calls and a sensitivity of 0.75 in both rows. Each filter
    // name runs from the target before it, starting at 0.00.
    writeTranchesFile(computeTranches(pointers(data), {99, 90}, MODEL_SNP), dir.file("t.txt"));
    EXPECT_EQ(testkit::readFile(dir.file("t.txt")),
              std::string(TRANCHES_HEADER) +
                  "90.00,0,8,0.0000,0.0000,3.0000,VQSRTrancheSNP0.00to90.00,SNP,4,3,0.7500\n"
                  "99.00,0,8,0.0000,0.0000,3.0000,VQSRTrancheSNP90.00to99.00,SNP,4,3,0.7500\n");
    // Reading returns the highest target first, the reverse of the order in the file.
    const TrancheList back = readTranchesFile(dir.file("t.txt"));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0]->targetTruthSensitivity, 99.0);
    EXPECT_EQ(back[0]->name, "VQSRTrancheSNP90.00to99.00");
    EXPECT_EQ(back[1]->numNovel, 8);
    // An empty list still makes a file, with the head and no rows; a folder that does not exist is
    // refused with an exception.
    writeTranchesFile({}, dir.file("empty.txt"));
    EXPECT_EQ(testkit::readFile(dir.file("empty.txt")), TRANCHES_HEADER);
    EXPECT_THROW(writeTranchesFile({}, dir.file("no/such/t.txt")), InvalidArgument);
}

// Rows to put below the head, and either the targets read from them or the refusal. `after` comes
// last and has a default, so most cases can leave it out.
struct ReadCase {
    const char* name;
    const char* rows;
    const char* fault;             // null: read, in the order of `targets`
    std::vector<double> targets;  // the order read
    const char* after = "";        // the fault's text after the path
};

class TrancheReader : public testing::TestWithParam<ReadCase> {};

TEST_P(TrancheReader, AcceptsOrRefuses) {
    const ReadCase& c = GetParam();
    testkit::TempDir dir;
    const std::string path = dir.file("t.txt");
    testkit::writeFile(path, std::string(TRANCHES_HEADER) + c.rows);
    if (c.fault) {
        // The path differs from run to run, so the full message is put together here from the text
        // before the path, the path and the text after it.
        EXPECT_THROW_MSG(readTranchesFile(path), InvalidArgument, std::string(c.fault) + path + c.after);
        return;
    }
    const TrancheList tranches = readTranchesFile(path);
    std::vector<double> targets;
    for (const auto& t : tranches) targets.push_back(t->targetTruthSensitivity);
    // Compares the order as well as the values, since the reader sorts.
    EXPECT_EQ(targets, c.targets);
}

// A macro because its arguments are joined with the other string literals at compile time. The
// result is a literal, so ReadCase can keep a bare pointer to it, and several rows can be set side
// by side.
#define ROW(target, model) target ",1,2,2.0000,1.5000,-1.2500,VQSRTrancheSNP0.00to" target "," model ",10,9,0.9000\n"

INSTANTIATE_TEST_SUITE_P(
    Cases, TrancheReader,
    testing::Values(ReadCase{"HighestTargetFirst", ROW("90.00", "SNP") ROW("100.00", "SNP") ROW("99.00", "SNP"),
                             nullptr, {100, 99, 90}},
                    ReadCase{"ModelInAnyCase", ROW("90.00", "snp") ROW("95.00", "Indel"), nullptr, {95, 90}},
                    ReadCase{"MnpRefused", ROW("90.00", "MNP"), "Unsupported model=MNP in tranche file ", {}},
                    ReadCase{"NonVariantRefused", ROW("90.00", "NON_VARIANT"),
                             "Unsupported model=NON_VARIANT in tranche file ", {}},
                    ReadCase{"TargetAbove100", ROW("100.5", "SNP"),
                             "Invalid targetTruthSensitivity 100.500000: should be in range [0.0, 100.0] in tranch "
                             "file ",
                             {}},
                    ReadCase{"TargetNan", ROW("nan", "SNP"),
                             "Invalid targetTruthSensitivity nan: should be in range [0.0, 100.0] in tranch file ",
                             {}},
                    ReadCase{"BlankLine", ROW("90.00", "SNP") "\n", "Unsupported tranche file ", {},
                             ": line 5 is not a row of the 11 tranche columns"},
                    ReadCase{"TenFields", "90.00,1,2,2.0,1.5,-1.25,name,SNP,10,9\n", "Unsupported tranche file ",
                             {}, ": line 4 is not a row of the 11 tranche columns"},
                    ReadCase{"CountOverflows", "90.00,99999999999,2,2.0,1.5,-1.25,name,SNP,10,9,0.9\n",
                             "Unsupported tranche file ", {}, ": line 4 is not a row of the 11 tranche columns"}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

}  // namespace
