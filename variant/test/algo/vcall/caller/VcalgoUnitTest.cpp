// The caller base in process: free functions, priors, site quality, record
// emission (LowQual, dbSNP IDs), reference blocks, annotation selection and
// split groups, on an algo and engine built by hand.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "algo/vcall/annotator/AnnotatorRegistry.h"
#include "algo/vcall/caller/HapBamParts.h"
#include "algo/vcall/caller/VariantCallAlgo.h"
#include "base/Exception.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/OpenAlignmentFile.h"
#include "readdata/bam/SamHeaderText.h"
#include "readdata/vcf/VcfLineParser.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

using testkit::TempDir;

// An annotator registered only in this test executable, under keys the
// default set names (DP, MQ) and under keys of both levels.
class CountingAnnotator : public Annotator {
public:
    // The table ends at a row whose first column is 0, so new definitions must go above that row.
    static const AnnotationDef DEFS[];
    using Annotator::Annotator;
    // Sets DP to the constant 7 without looking at the context, so a test that finds DP=7 in a
    // written record knows the annotator ran for it.
    void annotate(VCFRecord& record, const AnnotationContext&) const override { setInfoInt(record, "DP", 7); }
};
const AnnotationDef CountingAnnotator::DEFS[] = {
    {ANNOTATION_INFO, "DP", "1", "Integer", "\"Test depth\""},
    {ANNOTATION_INFO, "MQ", "1", "Float", "\"Test MQ\""},
    {ANNOTATION_INFO, "BOTH", "1", "Integer", "\"Both levels\""},
    {ANNOTATION_FORMAT, "FX", "1", "Integer", "\"Format only\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
// The registration happens while static objects are constructed, before a test body runs. BOTH is
// listed at both levels although DEFS describes it for INFO only; AnnotationSelection checks that
// asking for it selects the INFO level alone.
AnnotatorRegistrar<TemplateAnnotatorBuilder<CountingAnnotator>> countingAnnotator(ANNOTATOR_RANK_LATER,
                                                                                  {"DP", "MQ", "BOTH"}, {"BOTH", "FX"});

class TestCaller : public VariantCallAlgo {
public:
    // The name given here is the prefix that the error texts expected further down start with, as
    // in "_TestCaller: unknown annotations".
    explicit TestCaller(const DriverContext* context) : VariantCallAlgo(context, "_TestCaller") {}
    // Defined after TestEngine, because make_unique needs the complete engine type. Harness does
    // not go through it: it builds its engine directly on the worker context.
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
};

// Keeps the text of every record written.
class TestEngine : public VariantCallAlgo::Engine {
public:
    TestEngine(const DriverContext* context, TestCaller* algo) : Engine(context, algo) {}
    void exec(uint32_t, uint32_t) override {}
    // The text is captured first, so the tests can inspect a record even when no worker output is
    // open. The base write then runs only if there is an output to receive the record.
    void write(VCFRecord& rec) override {
        std::string text;
        rec.appendText(text, *samples);
        written.push_back(text);
        if (workerWriter && workerWriter->output()) Engine::write(rec);
    }
    // Holds records in the order they reach write. The first reference block of a shard is not
    // among them, since it travels in the shard's result instead.
    std::vector<std::string> written;
};

std::unique_ptr<Algo::Engine> TestCaller::createEngine(const DriverContext* context) {
    return std::make_unique<TestEngine>(context, this);
}

constexpr uint32_t CONTIG_LENGTH = 1000;

// A caller of one sample "S1" on contig c1 with its worker context.
struct Harness {
    // With open false, init is left to the test, which can then change samples, thresholds or the
    // output path first, or run the calculations with no output file at all.
    explicit Harness(int32_t emitMode = EMIT_GVCF, bool open = true) {
        context.runDir = dir.path();
        caller = std::make_unique<TestCaller>(&context);
        caller->samples = {"S1"};
        // One entry per sample, both indexes 0 for the single S1. A test that changes the sample
        // list and expects init to succeed has to resize these two vectors as well.
        caller->sampleSource = caller->sampleColumn = {0};
        caller->emit_mode = emitMode;
        caller->outputPath = dir.file("out.vcf");
        caller->header.addContigs({{"c1", 0, CONTIG_LENGTH}}, "unknown");
        if (open) caller->init();
        // Copied only after runDir is set, so that the worker context carries the same run
        // directory as the main one.
        worker = context;
        region = {"c1", 0, CONTIG_LENGTH};
        // Points at a member of this same object, so a Harness has to stay where it was built for
        // as long as the engine uses the worker context.
        worker.contig = &region;
        engine = std::make_unique<TestEngine>(&worker, caller.get());
    }
    // Shard bounds are 0-based and half-open. The reference window is filled in by hand after
    // begin and spans the whole contig whatever the shard, so that reference lookups anywhere on
    // c1 yield A.
    void beginShard(uint32_t start, uint32_t end) {
        worker.shard.contig = "c1";
        worker.shard.start = start;
        worker.shard.end = end;
        engine->begin();
        engine->refStart = 0;
        engine->refEnd = CONTIG_LENGTH;
        engine->refBases.assign(CONTIG_LENGTH, 'A');
    }
    // A unique_ptr to the base cannot be converted to one of the derived type, so ownership is
    // released and taken up again. The static cast relies on the engine's result being a
    // VariantCallAlgo::Result.
    std::unique_ptr<VariantCallAlgo::Result> endShard() {
        std::unique_ptr<Algo::Result> r = engine->result();
        return std::unique_ptr<VariantCallAlgo::Result>(static_cast<VariantCallAlgo::Result*>(r.release()));
    }
    // Adds [from, to) with the same likelihoods and depth 10 at every position.
    void addRange(uint32_t from, uint32_t to, std::vector<double> gl) {
        // Likelihoods are laid out flat, position after position: three values over ten positions
        // give 30 entries. With one alternative allele a sample has ploidy + 1 genotypes, so
        // gl.size() - 1 passes the ploidy, 2 for three values.
        std::vector<double> all;
        for (uint32_t p = from; p < to; ++p) all.insert(all.end(), gl.begin(), gl.end());
        std::vector<int32_t> depths(to - from, 10);
        std::string bases(to - from, 'C');
        engine->addReferenceConfidence(from, to, bases.data(), depths.data(), all.data(),
                                       static_cast<int32_t>(gl.size()) - 1);
    }
    // A SNP record A>T at pos with the given QUAL.
    void emitSnp(uint32_t pos, double qual, const char* ref = "A", std::vector<std::string> altTexts = {"T"}) {
        // The Allele objects below hold bare pointers into refText and altStore. Keeping both in
        // members leaves that text valid after the call, until the next emitSnp replaces it.
        refText = ref;
        altStore = std::move(altTexts);
        std::vector<Allele> alts;
        for (const std::string& a : altStore) alts.push_back({a.data(), static_cast<int32_t>(a.size()), 0});
        std::vector<SampleLikelihoods> genotypes(1);
        genotypes[0].ploidy = 2;
        // Number of diploid genotypes for the allele count: one alt gives 2*3/2 = 3, two alts give
        // 3*4/2 = 6. All start at -5, and entry 1, the heterozygote of REF and the first alt, is
        // raised to 0 as the clear best.
        genotypes[0].gl.assign(static_cast<size_t>((alts.size() + 1) * (alts.size() + 2) / 2), -5.0);
        genotypes[0].gl[1] = 0;
        Allele refAllele{refText.data(), static_cast<int32_t>(refText.size()), 0};
        // The QUAL is handed over as it is, without calcVariantQual, so a test can produce a
        // record with a value that the emission thresholds would otherwise have held back.
        engine->emitRecord({.pos = pos, .ref = &refAllele, .alts = &alts, .genotypes = &genotypes, .qual = qual});
    }

    // Members are destroyed in reverse order, so the engine goes before the caller and the
    // contexts it points to, and the directory goes last, after whatever still uses files in it.
    // Keep this order when adding members.
    TempDir dir;
    DriverContext context;
    DriverContext worker;
    GenomeRegion region;
    std::unique_ptr<TestCaller> caller;
    std::unique_ptr<TestEngine> engine;
    std::string refText;
    std::vector<std::string> altStore;
};

// Prints the 0-based half-open span followed by the half-open GQ band: 100-102[60,70) covers
// positions 100 and 101 with GQ 60 to 69. An unset band shows as [-1,-1).
std::string blockSpan(const GQBlock& b) {
    return std::to_string(b.start) + "-" + std::to_string(b.end) + "[" + std::to_string(b.bandLow) + "," +
           std::to_string(b.bandHigh) + ")";
}

// Field k (0-based) of a record text.
std::string field(const std::string& line, size_t k) {
    // The column must exist: once the stream is at its end, getline leaves f as it was, and a k
    // that is too large would return the last text read.
    std::istringstream in(line);
    std::string f;
    for (size_t i = 0; i <= k; ++i) std::getline(in, f, '\t');
    return f;
}

// The hg19_b37 path holds two assembly names and shows that hg19 is tested before b37. The hs37d5
// path shows that 37 alone is not enough for a match.
TEST(GuessAssembly, FirstTestedTextWins) {
    const std::pair<const char*, const char*> cases[] = {
        {"/ref/GRCh38.fa", "hg38"},    {"/ref/human_g1k_v37.fasta", "b37"},
        {"/ref/hs37d5.fa", "unknown"}, {"/ref/hg19_b37.fa", "hg19"},
        {"/ref/hg18.fa", "hg18"},      {"ucsc.b36.fa", "b36"},
    };
    for (const auto& [path, assembly] : cases) EXPECT_EQ(guessAssembly(path), assembly) << path;
}

// A null text means a single band up to the maximum. An accepted list has to rise and gets MAX as
// its closing bound. In 1-10/4 the step is 4, giving 1, 5, 9; 1-3 gives 1 and 2 without its end. A
// rejected list leaves in out the bounds read before the fault, so callers must look at the return
// value.
TEST(ParseGQBands, AcceptsAndRejects) {
    const int32_t MAX = std::numeric_limits<int32_t>::max();
    struct Case {
        const char* text;
        bool ok;
        std::vector<int32_t> bounds;
    };
    const Case cases[] = {
        {nullptr, true, {MAX}},     {"", false, {}},       {"0-10", false, {}},
        {"10,5", false, {10}},      {"5", true, {5, MAX}}, {"1-10/4", true, {1, 5, 9, MAX}},
        {"1-3,3-1", false, {1, 2}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> out;
        EXPECT_EQ(parseGQBands(out, c.text), c.ok) << (c.text ? c.text : "null");
        EXPECT_EQ(out, c.bounds) << (c.text ? c.text : "null");
    }
    std::vector<int32_t> bands;
    ASSERT_TRUE(parseGQBands(bands, DEFAULT_GQ_BANDS));
    ASSERT_EQ(bands.size(), 65u);
    // The 65 bounds are checked at their tail: index 58 holds 59, and the six that follow are 60,
    // 70, 80, 90, 99 and MAX, which makes 58 + 7 = 65. From 60 on the bands are wider than one GQ
    // unit.
    EXPECT_EQ(std::vector<int32_t>(bands.begin() + 58, bands.end()),
              (std::vector<int32_t>{59, 60, 70, 80, 90, 99, MAX}));
}

TEST(AlleleTypeMask, KindsOfAltAlleles) {
    // Alleles point at string literals, which live for the whole program, so the list can be built
    // inside the lambda without keeping the text.
    auto mask = [](const char* ref, std::vector<const char*> alts) {
        std::vector<Allele> list;
        for (const char* a : alts) list.push_back({a, static_cast<int32_t>(strlen(a)), 0});
        return alleleTypeMask({ref, static_cast<int32_t>(strlen(ref)), 0}, list);
    };
    // The result joins the bits of the alts: three alts give 3, two bits, and the one equal to REF
    // adds no third. A breakend text that starts with the REF base gives the same single bit 2 as
    // a longer allele would, while one starting with a dot gives 8.
    EXPECT_EQ(mask("A", {"T", "AT", "A"}), 3);
    EXPECT_EQ(mask("AC", {"GT"}), 4);
    EXPECT_EQ(mask("A", {"A[chr2:100["}), 2);
    EXPECT_EQ(mask("A", {".A"}), 8);
    EXPECT_EQ(mask("A", {""}), 0);
}

TEST(GenotypePriors, CoalescentPriorsAndTheirLimit) {
    GenotypePriors priors;
    // With no chromosomes the only possible alt count is 0, whose probability 1 is 0.0 in log10.
    EXPECT_EQ(priors.get(0, true), std::vector<double>{0.0});
    // Entry i is the log10 prior of i alt copies among the chromosomes, heterozygosity / i. With
    // 0.001 that is 0.001 and 0.0005, and the reference entry takes the rest, 1 - 0.0015.
    const std::vector<double>& two = priors.get(2, true);
    ASSERT_EQ(two.size(), 3u);
    EXPECT_DOUBLE_EQ(two[0], std::log10(1 - 0.0015));
    EXPECT_DOUBLE_EQ(two[1], -3);
    EXPECT_DOUBLE_EQ(two[2], std::log10(0.0005));

    // The alt terms must add up to less than 1, or the reference is left with no probability. At
    // 0.5, two chromosomes give 0.5 * (1 + 1/2) = 0.75, but four give 0.5 * (1 + 1/2 + 1/3 + 1/4),
    // about 1.04, so the limit depends on the ploidy total.
    priors.snp_heterozygosity = 0.5;
    EXPECT_NO_THROW(priors.get(2, true));
    testing::internal::CaptureStderr();
    EXPECT_THROW_MSG(priors.get(4, true), RuntimeError, "Invalid sum of priors");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "The heterozygosity value is set too high, please reduce it to below 0.48\n");

    priors.setDirichlet();
    // A fresh object still has 0 here: the Dirichlet values exist only after setDirichlet was
    // called on that same object.
    EXPECT_DOUBLE_EQ(GenotypePriors().dirichletRef, 0);
    GenotypePriors defaults;
    defaults.setDirichlet();
    EXPECT_DOUBLE_EQ(defaults.dirichletRef, 10);
    // Ten times the heterozygosity of 0.001 behind the priors checked above, ten being the
    // reference weight in dirichletRef.
    EXPECT_DOUBLE_EQ(defaults.dirichletSnp, 0.01);
    EXPECT_DOUBLE_EQ(defaults.dirichletIndel, 0.00125);
}

struct QualCase {
    const char* name;
    // Log10 likelihoods in the order hom-ref, het, hom-alt, scaled so that the best is 0.
    std::vector<double> gl;  // one diploid sample, biallelic
    int32_t emitMode;
    double callConf, emitConf;
    // 1 for a variant to emit, -1 for a site to emit as reference, 0 for nothing to emit.
    int32_t expected;
};

class SiteQuality : public testing::TestWithParam<QualCase> {};

TEST_P(SiteQuality, ResultAndKeptAlleles) {
    const QualCase& c = GetParam();
    // Nothing is initialised and no shard is begun, as the quality calculation needs neither an
    // output nor a reference window.
    Harness h(c.emitMode, false);
    const char* T = "T";
    std::vector<Allele> alts{{T, 1, 0}};
    std::vector<SampleLikelihoods> genotypes(1);
    genotypes[0].ploidy = 2;
    genotypes[0].gl = c.gl;
    // Starts below zero, so the check further down proves that a quality was stored even for the
    // cases that return 0.
    double qual = -1;
    const int32_t r = h.engine->calcVariantQual({"A", 1, 0}, alts, genotypes, qual, c.emitMode, c.callConf, c.emitConf,
                                                GENOTYPE_COALESCENT, true);
    EXPECT_EQ(r, c.expected);
    EXPECT_GT(qual, 0);
    // The posterior that the allele is absent is log10, so -10 times it is on the same Phred scale
    // as emitConf. An alt that does not pass is blanked by setting its length to 0 and stays in
    // the list; GVCF mode keeps it regardless.
    const bool supported = -10 * h.engine->afResult.log10PosteriorAlleleAbsent[0] > c.emitConf;
    EXPECT_EQ(alts[0].len, supported || c.emitMode == EMIT_GVCF ? 1 : 0);
}

// With the het prior of 10^-3, hom-ref stands at -10 against -3 for het, a gap of 7 and so a QUAL
// of about 70, far from the thresholds used below.
const std::vector<double> HET = {-10, 0, -10};
// The best variant genotype reaches -4 - 3 = -7 after the prior, so the reference confidence is
// about 70 and passes both 30 and 40.
const std::vector<double> HOM_REF = {0, -4, -8};
const std::vector<double> WEAK_REF = {0, -0.5, -3};  // reference confidence about 35
// QUAL about 15: supported at emit_conf 10, below call_conf 30.
const std::vector<double> WEAK_HET = {-4.5, 0, -10};

// WEAK_REF, at about 35, sits between the two emit thresholds: 40 gives 0, 30 gives -1, and
// EMIT_ALL gives -1 even at 40. WEAK_HET, at about 15, is returned as a variant with emit 10 and
// call 30, so the emit threshold decides the result, not the call threshold. Case names become
// part of the test name and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, SiteQuality,
                         testing::Values(QualCase{"het_variant", HET, EMIT_VARIANT, 30, 30, 1},
                                         QualCase{"ref_variant", HOM_REF, EMIT_VARIANT, 30, 30, 0},
                                         QualCase{"ref_confident", HOM_REF, EMIT_CONFIDENT, 30, 30, -1},
                                         QualCase{"weak_ref_confident", WEAK_REF, EMIT_CONFIDENT, 40, 40, 0},
                                         QualCase{"weak_ref_confident_30", WEAK_REF, EMIT_CONFIDENT, 40, 30, -1},
                                         QualCase{"weak_ref_all", WEAK_REF, EMIT_ALL, 40, 40, -1},
                                         QualCase{"weak_het_low_call", WEAK_HET, EMIT_VARIANT, 30, 10, 1},
                                         QualCase{"weak_het_both_30", WEAK_HET, EMIT_VARIANT, 30, 30, 0},
                                         QualCase{"ref_gvcf_keeps_allele", HOM_REF, EMIT_GVCF, 30, 30, 0}),
                         [](const testing::TestParamInfo<QualCase>& info) { return std::string(info.param.name); });

TEST(SiteQualityEdges, NoDataAndMixedPloidy) {
    Harness h(EMIT_VARIANT, false);
    std::vector<Allele> alts{{"T", 1, 0}};
    // A sample without likelihoods counts as no data: the call returns 0 and leaves qual at its
    // old value, so callers must not read qual after such a result.
    std::vector<SampleLikelihoods> none(1);
    double qual = 123;
    EXPECT_EQ(h.engine->calcVariantQual({"A", 1, 0}, alts, none, qual, EMIT_ALL, 30, 30, GENOTYPE_COALESCENT, true), 0);
    EXPECT_EQ(qual, 123);

    // Ploidies add up over the samples: 2 + 1 = 3 chromosomes, which is the key the priors are
    // then cached under. The haploid sample has two likelihoods, one per allele.
    std::vector<SampleLikelihoods> mixed(2);
    mixed[0].ploidy = 2;
    mixed[0].gl = HET;
    mixed[1].ploidy = 1;
    mixed[1].gl = {-10, 0};
    EXPECT_EQ(
        h.engine->calcVariantQual({"A", 1, 0}, alts, mixed, qual, EMIT_VARIANT, 30, 30, GENOTYPE_COALESCENT, true), 1);
    EXPECT_EQ(h.engine->priors.snpPriorCache.count(3), 1u);
    EXPECT_GT(qual, 30);

    h.caller->priors.setDirichlet();
    Harness m(EMIT_VARIANT, false);
    m.caller->genotype_model = GENOTYPE_MULTINOMIAL;
    // Set on the engine, because calcVariantQual works with the engine's priors, as the cache
    // check above shows. It has to happen before the multinomial call.
    m.engine->priors.setDirichlet();
    std::vector<SampleLikelihoods> het(1);
    het[0].ploidy = 2;
    het[0].gl = HET;
    EXPECT_EQ(m.engine->calcVariantQual({"A", 1, 0}, alts, het, qual, EMIT_VARIANT, 30, 30, GENOTYPE_MULTINOMIAL, true),
              1);
    EXPECT_GT(qual, 30);
}

TEST(EmitRecord, LowQualFilter) {
    Harness h(EMIT_VARIANT);
    h.beginShard(0, CONTIG_LENGTH);
    // A NaN stands for a QUAL that is not known. It gets no filter, since a comparison of NaN with
    // the threshold is false.
    h.emitSnp(10, std::numeric_limits<double>::quiet_NaN());
    // The threshold itself passes: 29.99 is marked and exactly 30 is not.
    h.emitSnp(20, 29.99);
    h.emitSnp(30, 30);
    ASSERT_EQ(h.engine->written.size(), 3u);
    EXPECT_EQ(field(h.engine->written[0], 6), ".");
    EXPECT_EQ(field(h.engine->written[1], 6), "LowQual");
    EXPECT_EQ(field(h.engine->written[2], 6), ".");
    EXPECT_EQ(field(h.engine->written[1], 7), "DP=7");  // the enabled test annotator ran
    // The shard's result is merged before finish, which completes the output; the tests that write
    // records keep to this order.
    h.caller->merge(Shard{}, h.endShard());
    h.caller->finish();
}

struct DbsnpCase {
    const char* name;
    const char* siteRef;
    std::vector<std::string> siteAlts;
    // Written with spaces between the three parts; the test splits on whitespace and builds a VCF
    // line at position 101 from them.
    std::vector<std::string> events;  // REF \t ALT \t ID, all at the site's position
    const char* id;                   // expected ID column
};

class DbsnpMatch : public testing::TestWithParam<DbsnpCase> {};

TEST_P(DbsnpMatch, IdOfTheBestEvent) {
    const DbsnpCase& c = GetParam();
    Harness h(EMIT_VARIANT);
    h.beginShard(0, CONTIG_LENGTH);
    std::vector<std::string> lines;
    // VCF positions are 1-based, so the site emitted at 100 is 101 in these lines, and the events
    // at 50 and 120 lie on either side of it.
    lines.push_back("c1\t50\trs0\tA\tG\t.\t.\t.");  // before the site: passed over
    for (const std::string& e : c.events) {
        std::istringstream in(e);
        std::string ref, alt, id;
        in >> ref >> alt >> id;
        lines.push_back("c1\t101\t" + id + "\t" + ref + "\t" + alt + "\t.\t.\t.");
    }
    lines.push_back("c1\t120\trs9\tA\tT\t.\t.\t.");  // after the site
    // Sized once before the loop: dbsnpEvents stores pointers to the elements, and a vector that
    // grew afterwards would leave them dangling. The lines are complete by then too.
    std::vector<VcfEvent> events(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(parseVcfEventLine(events[i], lines[i].data()), 0);
        h.engine->dbsnpEvents.push_back(&events[i]);
    }
    h.emitSnp(100, 50, c.siteRef, c.siteAlts);
    ASSERT_EQ(h.engine->written.size(), 1u);
    EXPECT_EQ(field(h.engine->written[0], 2), c.id);
    // The DB flag and the ID go together: the flag is in INFO exactly when an ID was found.
    EXPECT_EQ(field(h.engine->written[0], 7).find("DB") != std::string::npos, std::string(c.id) != ".");
    // The slot of an event the record has passed is set to null, while the one after the site
    // stays, because a later record may still match it.
    EXPECT_EQ(h.engine->dbsnpEvents.front(), nullptr);
    EXPECT_NE(h.engine->dbsnpEvents.back(), nullptr);
    h.caller->merge(Shard{}, h.endShard());
    h.caller->finish();
}

// AC>ATC describes the same insertion as A>AT once the shared trailing C is dropped, so it matches
// despite the longer REF. A>T,G matches T but has G left over, so the exact rs4 beats it although
// it comes second; with equal fits the earlier event keeps its place.
INSTANTIATE_TEST_SUITE_P(Events, DbsnpMatch,
                         testing::Values(DbsnpCase{"same_snp", "A", {"T"}, {"A T rs1"}, "rs1"},
                                         DbsnpCase{"longer_event_insertion", "A", {"AT"}, {"AC ATC rs2"}, "rs2"},
                                         DbsnpCase{"fewer_unmatched_wins", "A", {"T"}, {"A T,G rs3", "A T rs4"}, "rs4"},
                                         DbsnpCase{"first_of_equals_wins", "A", {"T"}, {"A T rs5", "A T rs6"}, "rs5"},
                                         DbsnpCase{"no_matching_alt", "A", {"T"}, {"A C,G rs7"}, "."},
                                         DbsnpCase{"symbolic_alt_matches_nothing", "A", {"T"}, {"A <DEL> rs8"}, "."}),
                         [](const testing::TestParamInfo<DbsnpCase>& info) { return std::string(info.param.name); });

// GQ is ten times the gap between the two best likelihoods, truncated and capped at 99: 6.95 gives
// 69 and stays in [60,70) with 60, 7.0 opens the next band, 2.56 gives 25 rather than 26, and 12
// gives 99.
TEST(ReferenceBlocks, BandsFollowTruncatedGq) {
    Harness h;
    h.beginShard(0, 500);
    h.addRange(100, 101, {0, -6.0, -9});   // GQ 60
    h.addRange(101, 102, {0, -6.95, -9});  // 69
    h.addRange(102, 103, {0, -7.0, -9});   // 70
    h.addRange(103, 104, {0, -2.56, -9});  // 25 (cut toward zero)
    h.addRange(104, 105, {0, -2.6, -9});   // 26
    h.addRange(105, 106, {0, -12, -20});   // 99
    auto r = h.endShard();
    EXPECT_EQ(blockSpan(r->first), "100-102[60,70)");
    // Six positions form five blocks: 60 and 69 share one, kept in first, and the one with 99 is
    // still open in last. Only the three between them were written.
    ASSERT_EQ(h.engine->written.size(), 3u);
    EXPECT_EQ(field(h.engine->written[0], 1), "103");
    EXPECT_EQ(field(h.engine->written[0], 7), "END=103");
    EXPECT_EQ(field(h.engine->written[1], 7), "END=104");
    EXPECT_EQ(field(h.engine->written[2], 7), "END=105");
    EXPECT_EQ(blockSpan(r->last), "105-106[99,2147483647)");
    // A fixed 1024 plus 16 bytes for each position held: two in first and one in last.
    EXPECT_EQ(r->memoryUsage(), 1024 + 16 * 3);
    h.caller->merge(Shard{}, std::move(r));
    h.caller->finish();
}

TEST(ReferenceBlocks, CutsAtGapsAndRecordsAndKeepsTheFirstBack) {
    Harness h;
    // Adjacent ranges with the same GQ grow into one block, 100-120. The jump to 125 closes it,
    // and the record at 140 closes 125-130. The range from 140 then loses its first position,
    // which the record already covers, and starts at 141.
    h.beginShard(0, 500);
    h.addRange(100, 110, {0, -3, -9});
    h.addRange(110, 120, {0, -3, -9});
    h.addRange(125, 130, {0, -3, -9});
    h.emitSnp(140, 50);
    h.addRange(140, 150, {0, -3, -9});  // the record covers 140
    EXPECT_EQ(blockSpan(h.engine->pending), "141-150[30,31)");
    // The two REF bases cover 160 and 161, so reference confidence can resume at 162 at the
    // earliest. Until then pending has its end, 160, below its start and so holds no positions.
    h.emitSnp(160, 50, "AC", {"A"});
    EXPECT_EQ(h.engine->pending.start, 162u);
    EXPECT_EQ(h.engine->pending.end, 160u);
    EXPECT_EQ(h.engine->pending.bases, std::vector<char>{'A'});
    h.addRange(150, 161, {0, -3, -9});  // inside the last record: nothing
    auto r = h.endShard();
    EXPECT_EQ(blockSpan(r->first), "100-120[30,31)");
    std::vector<std::string> starts;
    for (const std::string& line : h.engine->written) starts.push_back(field(line, 1) + ":" + field(line, 7));
    // In 1-based positions: block 125-130 is 126 with END=130, and the pending 141-150 is written
    // as 142 before the deletion at 161. Block 100-120 is missing because it is in the result.
    EXPECT_EQ(starts, (std::vector<std::string>{"126:END=130", "141:DP=7", "142:END=150", "161:DP=7"}));
    EXPECT_TRUE(r->last.empty());
    EXPECT_EQ(r->last.start, 162u);
    h.caller->merge(Shard{}, std::move(r));
    h.caller->finish();
    const std::string out = testkit::readFile(h.dir.file("out.vcf"));
    // The block held back reaches the file through the merge. Its REF is the C that addRange
    // supplies, and the PL values are -10 times the likelihoods, 0, 30 and 90.
    EXPECT_NE(out.find("c1\t101\t.\tC\t<NON_REF>\t.\t.\tEND=120\tGT:DP:GQ:MIN_DP:PL\t0/0:10:30:10:0,30,90\n"),
              std::string::npos)
        << out;
}

TEST(ReferenceBlocks, FirstBlockOfAShardStandsAtItsRealPosition) {
    struct Case {
        const char* name;
        uint32_t shardStart, shardEnd;
        bool range, record;
        const char* first;
        const char* last;
        int64_t memory;
    };
    // An empty block has equal start and end and tells where the shard's first or next coverage
    // stands: 210 for an open block, 250 for a record, the shard end 300 if nothing came. At the
    // contig end no neighbour can extend the open block, so it is closed and, being the shard's
    // first, moves into first. Ten positions add 160 bytes.
    const Case cases[] = {
        {"nothing", 200, 300, false, false, "300-300[-1,-1)", "300-300[-1,-1)", 1024},
        {"one_block_left_open", 200, 300, true, false, "210-210[-1,-1)", "210-220[30,31)", 1024 + 160},
        {"record_first", 200, 300, false, true, "250-250[-1,-1)", "251-251[-1,-1)", 1024},
        {"contig_end_flushes_into_first", 900, CONTIG_LENGTH, true, false, "910-920[30,31)", "920-920[-1,-1)",
         1024 + 160},
    };
    for (const Case& c : cases) {
        Harness h;
        h.beginShard(c.shardStart, c.shardEnd);
        if (c.range) h.addRange(c.shardStart + 10, c.shardStart + 20, {0, -3, -9});
        if (c.record) h.emitSnp(250, 50);
        auto r = h.endShard();
        EXPECT_EQ(blockSpan(r->first), c.first) << c.name;
        EXPECT_EQ(blockSpan(r->last), c.last) << c.name;
        EXPECT_EQ(r->memoryUsage(), c.memory) << c.name;
        // Neither an open block nor a first block passes through write, so only the record counts.
        EXPECT_EQ(h.engine->written.size(), c.record ? 1u : 0u) << c.name;
        h.caller->merge(Shard{}, std::move(r));
        h.caller->finish();
    }
}

// Part files of the engine in the run directory: "<output>_<shard>_XXXXXX".
size_t partFiles(const TempDir& dir, const std::string& output) {
    size_t n = 0;
    // A directory that cannot be opened counts as zero files. The underscore after the name keeps
    // the output itself, and out.vcf.gz when asked about out.vcf, out of the count.
    DIR* d = opendir(dir.path().c_str());
    while (dirent* entry = d ? readdir(d) : nullptr) n += std::string(entry->d_name).rfind(output + "_", 0) == 0;
    if (d) closedir(d);
    return n;
}

// Many shards of one worker: its part holds them all, the merge reads each
// range while the engine goes on writing the next ones, and the part goes
// with the last result; a small part size starts a part per shard, each
// removed once merged.
TEST(PartFiles, ShardsShareTheWorkersPartUntilMerged) {
    struct Case {
        const char* output;
        int64_t partBytes;
        size_t partsWhileHeld;
    };
    // With the usual part size the 40 shards fit in one part. With 1 byte each shard begins its
    // own; shards 0 to 20 are merged early and their parts removed, which leaves 40 - 21 = 19.
    const Case cases[] = {{"out.vcf", VariantCallAlgo::Engine::PART_BYTES, 1},
                          {"out.vcf.gz", VariantCallAlgo::Engine::PART_BYTES, 1},
                          {"out.vcf", 1, 19},
                          {"out.vcf.gz", 1, 19}};
    for (const Case& c : cases) {
        Harness h(EMIT_VARIANT, false);
        h.caller->outputPath = h.dir.file(c.output);
        h.caller->init();
        // Built again because the one made by the Harness dates from before init and the changed
        // output path. The part size is set before the first shard begins.
        h.engine = std::make_unique<TestEngine>(&h.worker, h.caller.get());
        h.engine->partBytes = c.partBytes;
        std::vector<std::unique_ptr<VariantCallAlgo::Result>> results;
        for (uint32_t shard = 0; shard < 40; ++shard) {
            h.beginShard(shard * 20, shard * 20 + 20);
            h.emitSnp(shard * 20 + 5, 50);
            results.push_back(h.endShard());
            // The first shards are merged while the engine goes on writing.
            if (shard == 20) {
                // Merged in shard order; the output follows the order of the merge calls, which
                // the position list at the end checks.
                for (auto& r : results) h.caller->merge(Shard{}, std::move(r));
                results.clear();
            }
        }
        EXPECT_EQ(partFiles(h.dir, c.output), c.partsWhileHeld) << c.output;
        // Dropping the engine leaves the results as the only holders of the parts, so the count
        // that follows shows that the files do not depend on the engine being alive.
        h.engine.reset();
        EXPECT_EQ(partFiles(h.dir, c.output), c.partsWhileHeld) << c.output << ": the results hold their parts";
        for (auto& r : results) h.caller->merge(Shard{}, std::move(r));
        results.clear();
        EXPECT_EQ(partFiles(h.dir, c.output), 0u) << c.output;
        h.caller->finish();
        const std::string path = h.dir.file(c.output);
        const bool bgzf = std::string(c.output).back() == 'z';
        // BGZF is a series of gzip members, which gzip reads as one stream, so an ordinary
        // decompressor shows whether the joined file is whole.
        const std::string text = bgzf ? testkit::runCommand("gzip -dc " + path).output : testkit::readFile(path);
        std::istringstream lines(text);
        std::string positions;
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line[0] != '#') positions += field(line, 1) + " ";
        std::string expected;
        // The record sits at offset 5 of its 20-base shard, 0-based, hence shard * 20 + 6 in the
        // file: 6, 26, 46 and so on.
        for (uint32_t shard = 0; shard < 40; ++shard) expected += std::to_string(shard * 20 + 6) + " ";
        EXPECT_EQ(positions, expected) << c.output;
    }
}

// The haplotype BAM of one worker's 10 shards, a record each: the shards
// share the worker's part until merged (half of them while the worker goes
// on), and a small part size starts a part per shard, each removed once
// merged; the output holds every record once, in order.
TEST(PartFiles, HaplotypeBamShardsShareTheWorkersPart) {
    struct Case {
        int64_t partBytes;
        size_t partsWhileHeld;
    };
    // With 1 byte there is one part per shard; shards 0 to 4 are merged on the way, so 5 of the 10
    // remain.
    for (const Case& c : {Case{VariantCallAlgo::Engine::PART_BYTES, 1}, Case{1, 5}}) {
        Harness h(EMIT_VARIANT);
        std::string sam = "@HD\tVN:1.5\tSO:coordinate\n@SQ\tSN:c1\tLN:1000\n@RG\tID:rg\tSM:S1\n", expected;
        for (int shard = 0; shard < 10; ++shard) {
            const std::string pos = std::to_string(shard * 20 + 6);
            // One read per shard at the same offset, with the shard's 0-based bounds in its ZH
            // tag. The header declares coordinate order, so the reads are generated with rising
            // positions.
            sam += "r" + std::to_string(shard) + "\t0\tc1\t" + pos + "\t60\t4M\t*\t0\t0\tACGT\tIIII\tZH:Z:A" +
                   std::to_string(shard * 20) + "_" + std::to_string(shard * 20 + 20) + "_H-1\n";
            expected += pos + " ";
        }
        testkit::writeBam(h.dir.file("in.bam"), sam);
        std::unique_ptr<BAMHandle> input = openAlignmentFile(h.dir.file("in.bam"), nullptr, false);
        BAMHeader header({input.get()}, {});
        SamHeaderLines lines;
        lines.header = &header;
        HapBamWriter main(header, lines, {});
        const std::string out = h.dir.file("hap.bam");
        main.open(out);
        // The worker is cloned from the main writer once that is open; it receives the records,
        // and the main writer takes them in only through mergeHapBamShard.
        auto worker = HapBamWriter::cloneForWorker(main);
        HapBamParts parts;
        parts.partBytes = c.partBytes;
        std::vector<HapBamShard> shards;
        std::unique_ptr<BamRecord> record;
        for (int shard = 0; shard < 10; ++shard) {
            // Begin and end bracket the records of one shard: what is added between them belongs
            // to the HapBamShard that end returns. Ownership of each record passes to the worker
            // in add.
            parts.begin(*h.engine, *worker, out);
            ASSERT_GT(input->readRecord(record), 0);
            worker->add(std::move(record));
            shards.push_back(parts.end(*worker));
            if (shard == 4) {
                for (const HapBamShard& s : shards) mergeHapBamShard(main, s);
                // The merge takes a shard by const reference, so the vector still holds it;
                // clearing drops these holds on the parts.
                shards.clear();
            }
        }
        EXPECT_EQ(partFiles(h.dir, "hap.bam"), c.partsWhileHeld) << c.partBytes;
        worker.reset();
        // Worker and parts are both let go, so that from here on the shards alone keep the files
        // in existence.
        parts = HapBamParts();
        EXPECT_EQ(partFiles(h.dir, "hap.bam"), c.partsWhileHeld) << c.partBytes << ": the results hold their parts";
        for (const HapBamShard& s : shards) mergeHapBamShard(main, s);
        shards.clear();
        EXPECT_EQ(partFiles(h.dir, "hap.bam"), 0u) << c.partBytes;
        // Closed before the file is opened for reading, so that buffered data and the end of the
        // BAM are on disk.
        main.close();
        std::unique_ptr<BAMHandle> written = openAlignmentFile(out, nullptr, false);
        ASSERT_GE(written->readHeader(), 0);
        std::string positions;
        while (written->readRecord(record) > 0) positions += std::to_string(record->pos + 1) + " ";
        EXPECT_EQ(positions, expected) << c.partBytes;
        h.caller->finish();
    }
}

TEST(Init, HeaderLinesOfTheModes) {
    {
        Harness h(EMIT_VARIANT, false);
        // Lowered below the call threshold, which makes it possible for a called site to be
        // emitted under that threshold. Only then is the LowQual filter declared; the next block,
        // with the default thresholds, must not have it.
        h.caller->emit_conf = 10;
        h.caller->dbsnp.clear();
        h.caller->init();
        const std::string text = h.caller->header.text();
        EXPECT_NE(text.find("##FILTER=<ID=LowQual,Description=\"Low quality\">"), std::string::npos);
        EXPECT_EQ(text.find("GVCFBlock"), std::string::npos);
        h.caller->finish();
    }
    {
        Harness h(EMIT_VARIANT);
        EXPECT_EQ(h.caller->header.text().find("LowQual"), std::string::npos);
        h.caller->finish();
    }
    {
        Harness h(EMIT_GVCF, false);
        // The other per-sample vectors can stay at one entry, since init refuses the second
        // sample. The path check shows that it does so before creating the output file.
        h.caller->samples = {"S1", "S2"};
        EXPECT_THROW_MSG(h.caller->init(), InvalidArgument,
                         "_TestCaller: Only a single sample is allowed in GVCF emit mode");
        EXPECT_FALSE(testkit::pathExists(h.dir.file("out.vcf")));
    }
}

TEST(AnnotationSelection, OptionItems) {
    Harness h(EMIT_VARIANT, false);
    // Of the default set only the names the test annotator serves fit.
    EXPECT_EQ(h.caller->infoAnnotations, (std::set<std::string>{"DP", "MQ"}));
    // A leading exclamation mark takes a name out of the selection, and taking the same one out
    // twice is no error.
    h.caller->setAnnotations({"!MQ", "", "!MQ"});
    EXPECT_EQ(h.caller->infoAnnotations, (std::set<std::string>{"DP"}));
    // The item none empties the default selection before the later names are added. BOTH lands
    // only in the INFO set and FX only in the FORMAT set.
    h.caller->setAnnotations({"none", "BOTH", "FX"});
    EXPECT_EQ(h.caller->infoAnnotations, (std::set<std::string>{"BOTH"}));
    EXPECT_EQ(h.caller->formatAnnotations, (std::set<std::string>{"FX"}));
    h.caller->setAnnotations({"none", "DP"});
    EXPECT_EQ(h.caller->infoAnnotations, (std::set<std::string>{"DP"}));
    EXPECT_TRUE(h.caller->formatAnnotations.empty());

    testing::internal::CaptureStderr();
    // Unknown names are gathered over the whole list, so XYZ and ABC are each reported on standard
    // error, without the exclamation mark, before the single exception.
    EXPECT_THROW_MSG(h.caller->setAnnotations({"!XYZ", "MQ", "ABC"}), InvalidArgument,
                     "_TestCaller: unknown annotations");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "_TestCaller: unknown annotation XYZ\n_TestCaller: unknown annotation ABC\n");

    h.caller->setAnnotations({"none", "DP", "MQ", "FX"});
    h.caller->init();
    // The three names chosen are served by one annotator, so one instance is made and not one per
    // key. Its infoKeys are limited to the chosen names, and the header follows the same choice:
    // BOTH gets no line.
    ASSERT_EQ(h.caller->annotators.size(), 1u);
    EXPECT_EQ(h.caller->annotators[0]->infoKeys, (std::set<std::string>{"DP", "MQ"}));
    const std::string text = h.caller->header.text();
    EXPECT_NE(text.find("##INFO=<ID=MQ,Number=1,Type=Float,Description=\"Test MQ\">"), std::string::npos);
    EXPECT_EQ(text.find("ID=BOTH"), std::string::npos);
    h.caller->finish();
}

struct SplitCase {
    const char* name;
    const char* config;
    std::vector<std::string> samples;
    const char* messages;  // standard error
    const char* error;     // exception text, "" for none
};

class SplitGroups : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitGroups, ConfigurationMessages) {
    const SplitCase& c = GetParam();
    Harness h(EMIT_VARIANT, false);
    h.caller->samples = c.samples;
    // Resized along with the samples, as init goes on to open the output when the configuration is
    // accepted.
    h.caller->sampleSource = h.caller->sampleColumn = std::vector<int32_t>(c.samples.size(), 0);
    const std::string config = h.dir.file("groups.txt");
    testkit::writeFile(config, c.config);
    testing::internal::CaptureStderr();
    std::string error;
    // The faults may show up while the file is read or later in init; both end in InvalidArgument,
    // and finish runs only if neither threw.
    try {
        h.caller->loadSplitGroups(config);
        h.caller->init();
        h.caller->finish();
    } catch (const InvalidArgument& e) {
        error = e.what();
    }
    std::string messages = testing::internal::GetCapturedStderr();
    const std::string path = config;
    // The temporary path differs from run to run, so it is replaced before comparing. The loop
    // ends because the replacement does not contain the path.
    for (size_t at; (at = messages.find(path)) != std::string::npos;) messages.replace(at, path.size(), "CFG");
    for (size_t at; (at = error.find(path)) != std::string::npos;) error.replace(at, path.size(), "CFG");
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(error, c.error);
    // A rejected configuration must leave no output file behind.
    EXPECT_EQ(testkit::pathExists(h.dir.file("out.vcf")), std::string(c.error).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Configs, SplitGroups,
    testing::Values(
        SplitCase{"continuation_line", "# groups\ntumors\n\tT1\tT2\nnormals\tN1\t\n", {"N1", "T1", "T2"}, "", ""},
        SplitCase{"continuation_first",
                  "# one\n# two\n\tT1\n",
                  {"T1"},
                  "_TestCaller: Missing split group name at line 3 in file CFG\n",
                  "_TestCaller: failed to load split config file CFG"},
        SplitCase{"twice_in_one_group",
                  "g\tA\tA\n",
                  {"A"},
                  "_TestCaller: sample name 'A' in both split group 'g' and 'g'\n",
                  "_TestCaller: split group configuration error"},
        SplitCase{"all_faults",
                  "a\tX\tB\nb\tB\nc\n",
                  {"A", "B"},
                  "_TestCaller: unknown sample name 'X' in split group 'a'\n"
                  "_TestCaller: sample name 'B' in both split group 'b' and 'a'\n"
                  "_TestCaller: empty split group 'c'\n"
                  "_TestCaller: sample name 'A' not in any split group\n",
                  "_TestCaller: split group configuration error"}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST(SplitGroupsFile, UnreadableConfigAndGroupPaths) {
    Harness h(EMIT_VARIANT, false);
    // The message ends with the system's text for a missing file, so the reason for the failure
    // reaches the user.
    EXPECT_THROW_MSG(
        h.caller->loadSplitGroups(h.dir.file("none.txt")), InvalidArgument,
        "_TestCaller: failed to open split config file " + h.dir.file("none.txt") + ", No such file or directory");
    // The group name goes in front of a .vcf or .vcf.gz ending, so the compressed form keeps its
    // full double suffix and the directory is untouched. With another ending it is simply
    // appended.
    EXPECT_EQ(splitGroupPath("a/out.vcf.gz", "g1"), "a/out.g1.vcf.gz");
    EXPECT_EQ(splitGroupPath("out.vcf", "g1"), "out.g1.vcf");
    EXPECT_EQ(splitGroupPath("out.txt", "g1"), "out.txt.g1");
}

}  // namespace
