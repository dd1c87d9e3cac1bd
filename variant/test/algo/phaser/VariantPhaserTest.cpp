// VariantPhaser built through the registry over a two-contig reference, a
// one-read BAM and a small indexed VCF, fed hand-made shard results through
// merge: what the phased VCF, the event VCF and the bed file say of each
// record and block, the joins of blocks across a shard boundary, and the
// engine's read range and hand-over of a shard's blocks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "algo/AlgoReadTestBam.h"
#include "algo/AlgoRegistry.h"
#include "algo/phaser/PhaseRecords.h"
#include "algo/phaser/VariantPhaser.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reference/GenomeRegion.h"
#include "readdata/vcf/VcfCopyIndex.h"
#include "support/DriverRun.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

using namespace PHASER;

constexpr const char* VCF_HEAD =
    "##fileformat=VCFv4.2\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
    "##FORMAT=<ID=PS,Number=1,Type=Integer,Description=\"Phase set\">\n"
    "##contig=<ID=chr1,length=3000>\n"
    "##contig=<ID=chr2,length=1000>\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n";

// Data lines from the CHROM column to the sample's, blank-separated for
// legibility (turned into tabs).
std::string vcfLines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::string line : lines) {
        for (char& c : line)
            if (c == ' ') c = '\t';
        text += line + "\n";
    }
    return text;
}

class Fixture {
public:
    explicit Fixture(const std::vector<std::string>& records) : genome({{"chr1", 3000}, {"chr2", 1000}}, 136) {
        genome.writeFasta(dir.file("ref.fa"));
        const std::string sam = genome.samHeader("@RG\tID:g\tSM:S1\n") + "a\t0\tchr1\t11\t60\t10M\t*\t0\t0\t" +
                                genome.bases(0).substr(10, 10) + "\tIIIIIIIIII\tRG:Z:g\n";
        testkit::writeBam(dir.file("in.bam"), sam);
        bam = std::make_unique<AlgoReadTestBam>(dir.file("in.bam"));
        reference = std::make_unique<FAHandle>(dir.file("ref.fa"));
        testkit::writeFile(dir.file("in.vcf"), VCF_HEAD + vcfLines(records));
        copyAndIndexVcf(VcfCopyOwner{"test", nullptr}, dir.file("in.vcf"), dir.file("in.vcf.gz").c_str());
        context.readCache = bam->cache.get();
        context.reference = reference.get();
        context.commandLine = "driver -r ref.fa -i in.bam";
        context.runDir = dir.path();
    }
    ~Fixture() {
        engine.reset();
        algo.reset();
    }

    // Builds the algo from `options` (vcf and out.vcf added) and runs init.
    VariantPhaser& start(const std::vector<std::string>& options) {
        words_ = {"VariantPhaser", "--vcf", dir.file("in.vcf.gz")};
        words_.insert(words_.end(), options.begin(), options.end());
        words_.push_back(dir.file("out.vcf"));
        argv_.clear();
        for (std::string& word : words_) argv_.push_back(word.data());
        argv_.push_back(nullptr);
        optind = 1;
        std::unique_ptr<Algo> built = AlgoRegistry::create(&context, int(words_.size()), argv_.data());
        algo.reset(dynamic_cast<VariantPhaser*>(built.release()));
        algo->init();
        return *algo;
    }
    void merge(const char* contig, uint32_t start, uint32_t end, std::unique_ptr<VariantPhaser::Result> result) {
        Shard shard;
        shard.contig = contig;
        shard.start = start;
        shard.end = end;
        algo->merge(shard, std::move(result));
    }
    // The data lines of an output, without their line ends.
    std::vector<std::string> records(const std::string& name) const {
        std::vector<std::string> lines;
        for (const std::string& line : testkit::splitText(testkit::readFile(dir.file(name)), '\n'))
            if (!line.empty() && line[0] != '#') lines.push_back(line);
        return lines;
    }
    // What the tools say of the VCF `name`, its path left out.
    std::string problems(const std::string& name) const { return testkit::vcfProblemsUnnamed(dir.file(name)); }
    // A worker engine on `contig` of `length` bases, begun on [start, end).
    VariantPhaser::Engine& beginShard(const char* contig, uint32_t length, uint32_t start, uint32_t end) {
        worker = context;
        worker.shard.contig = contig;
        worker.shard.start = start;
        worker.shard.end = end;
        region = GenomeRegion{contig, 0, length};
        worker.contig = &region;
        if (!engine) engine = algo->createEngine(&worker);
        engine->begin();
        return static_cast<VariantPhaser::Engine&>(*engine);
    }

    testkit::TempDir dir;
    testkit::SyntheticGenome genome;
    std::unique_ptr<AlgoReadTestBam> bam;
    std::unique_ptr<FAHandle> reference;
    DriverContext context;
    DriverContext worker;
    GenomeRegion region;
    std::unique_ptr<VariantPhaser> algo;
    std::unique_ptr<Algo::Engine> engine;

private:
    std::vector<std::string> words_;
    std::vector<char*> argv_;
};

// One variant of a hand-made block: 0-based position, ALT letter, the
// alleles of the two haplotypes and the tag.
struct V {
    int32_t pos;
    char alt;
    int32_t h0, h1;
    uint8_t tag = 0;
};

PhaseBlock makeBlock(const char* chr, int32_t s, int32_t e, int32_t rs, int32_t re, int32_t ext_s, int32_t ext_e,
                     const std::vector<V>& variants) {
    PhaseBlock pb;
    pb.chr = chr;
    pb.s = s;
    pb.e = e;
    pb.rs = rs;
    pb.re = re;
    pb.ext_s = ext_s;
    pb.ext_e = ext_e;
    pb.haps.resize(2);
    for (const V& v : variants) {
        PhaseEvent ev;
        ev.chr = chr;
        ev.pos = v.pos;
        ev.ref = 'N';
        ev.alts = {v.alt};
        pb.variants.push_back(ev);
        pb.variant_tags.push_back(v.tag);
        pb.haps[0].push_back(v.h0);
        pb.haps[1].push_back(v.h1);
    }
    return pb;
}

std::unique_ptr<VariantPhaser::Result> tailOnly(PhaseBlock pb) {
    auto r = std::make_unique<VariantPhaser::Result>();
    r->tailBlock = std::make_unique<PhaseBlock>(std::move(pb));
    return r;
}

std::vector<std::string> tabbed(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : testkit::splitText(vcfLines(lines), '\n')) out.push_back(line);
    return out;
}

// ---- the phased VCF, the event VCF and the bed file ----

const std::vector<std::string> OUTPUT_RECORDS = {
    "chr1 101 . A C . PASS . GT 0/1",             // PS appended
    "chr1 201 . G T . PASS . GT:PS:DP 0|1:77:9",  // PS replaced in place
    "chr1 301 . C A . PASS . GT:DP:PS 0|1:12:5",  // homozygous in the block
    "chr1 401 . AT A . PASS . GT 0/1",            // multi-base
    "chr1 501 . T G . PASS . GT 0/1",             // first of two at one position
    "chr1 501 . T C . PASS . GT 0/1",
    "chr1 601 . G A . PASS . GT 0/1",        // poor variant
    "chr1 701 . C T . PASS . GT 0/1",        // one haplotype without allele
    "chr1 801 . A G . PASS . DP 5",          // no GT
    "chr1 901 . A G . PASS . GT:DP 0|1",     // fewer values than keys
    "chr1 1201 . A C . PASS . GT:PS 0|1:3",  // outside every block
    "chr1 1301 . A C . PASS . PS:GT 3:0|1",
    "chr2 51 . A C . PASS . GT 0|1",
};

PhaseBlock outputBlock() {
    return makeBlock("chr1", 100, 701, 60, 760, 50, 1000,
                     {{100, 'C', 0, 1},
                      {200, 'T', 1, 0},
                      {300, 'A', 1, 1},
                      {400, 'T', 0, 1},
                      {500, 'G', 0, 1},
                      {600, 'A', 0, 1, TAG_POOR},
                      {700, 'T', 1, -1}});
}

TEST(VariantPhaserOutputs, RecordsTakeTheBlockPhaseOnlyWhereTheyMatchIt) {
    Fixture f(OUTPUT_RECORDS);
    f.start({"--out_ext", f.dir.file("ext.vcf")});
    f.merge("chr1", 0, 3000, tailOnly(outputBlock()));
    f.merge("chr2", 0, 1000, std::make_unique<VariantPhaser::Result>());
    f.algo->finish();
    EXPECT_EQ(f.records("out.vcf"), tabbed({
                                        "chr1 101 . A C . PASS . GT:PS 0|1:101",
                                        "chr1 201 . G T . PASS . GT:PS:DP 1|0:101:9",
                                        "chr1 301 . C A . PASS . GT:DP 0/1:12",
                                        "chr1 401 . AT A . PASS . GT 0/1",
                                        "chr1 501 . T G . PASS . GT:PS 0|1:101",
                                        "chr1 501 . T C . PASS . GT 0/1",
                                        "chr1 601 . G A . PASS . GT 0/1",
                                        "chr1 701 . C T . PASS . GT 0/1",
                                        "chr1 801 . A G . PASS . DP 5",
                                        "chr1 901 . A G . PASS . GT:DP 0|1",
                                        "chr1 1201 . A C . PASS . GT 0/1",
                                        "chr1 1301 . A C . PASS . GT 0/1",
                                        "chr2 51 . A C . PASS . GT 0/1",
                                    }));
    EXPECT_EQ(f.records("ext.vcf"), tabbed({
                                        "chr1 101 . N C . . . GT:PS 0|1:101",
                                        "chr1 201 . N T . . . GT:PS 1|0:101",
                                        "chr1 301 . N A . . . GT:PS 1/1:101",
                                        "chr1 401 . N T . . . GT:PS 0|1:101",
                                        "chr1 501 . N G . . . GT:PS 0|1:101",
                                        "chr1 701 . N T . . . GT:PS 1/1:101",
                                    }));
    const std::string out = testkit::readFile(f.dir.file("out.vcf"));
    EXPECT_NE(out.find("##FORMAT=<ID=PS,Number=1,Type=Integer,Description=\"Phase set identifier\">\n"),
              std::string::npos);
    EXPECT_NE(out.find("##BrevantoCommandLine.VariantPhaser=<ID=VariantPhaser,Version=\""), std::string::npos);
    const std::string ext = testkit::readFile(f.dir.file("ext.vcf"));
    EXPECT_NE(ext.find("##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"), std::string::npos);
    EXPECT_NE(ext.find("##contig=<ID=chr2,length=1000>\n"), std::string::npos);
    EXPECT_NE(ext.find("\tFORMAT\tS1\n"), std::string::npos);
    EXPECT_TRUE(testkit::pathExists(f.dir.file("out.vcf.idx")));
    // The tools find nothing in the outputs they do not find in the input
    // (which has no reference line).
    EXPECT_EQ(f.problems("out.vcf"), f.problems("in.vcf"));
    EXPECT_EQ(f.problems("ext.vcf"), f.problems("in.vcf"));
}

TEST(VariantPhaserOutputs, BlockWithoutVariantsWritesItsStretchUnphased) {
    Fixture f({"chr1 101 . A C . PASS . GT:PS 0|1:9", "chr1 201 . G T . PASS . GT 1|0"});
    f.start({});
    f.merge("chr1", 0, 3000, tailOnly(makeBlock("chr1", 100, 300, 100, 300, 0, 400, {})));
    f.algo->finish();
    EXPECT_EQ(f.records("out.vcf"), tabbed({"chr1 101 . A C . PASS . GT 0/1", "chr1 201 . G T . PASS . GT 1/0"}));
}

struct BedPrintCase {
    const char* name;
    const char* tagOption;
    const char* expected;
};

const BedPrintCase BED_PRINT_CASES[] = {
    {"PhasedOnly", "0", "chr1\t100\t101\n"},
    {"WithTags", "1",
     "chr1\t100\t101\tPHASED\n"
     "chr1\t101\t151\tPHASED,LOWCOV\n"
     "chr1\t151\t201\tUNPHASED,PHASEBIAS,POOR,EXT_LOWCOV\n"},
};

class VariantPhaserBed : public testing::TestWithParam<BedPrintCase> {};

TEST_P(VariantPhaserBed, PrintsOneBasedBoundsAndTheTags) {
    Fixture f({"chr1 101 . A C . PASS . GT 0/1"});
    f.start({"--out_bed", f.dir.file("blocks.bed"), "--output_bed_tag", GetParam().tagOption});
    auto r = std::make_unique<VariantPhaser::Result>();
    r->bedEntries = {{"chr1", 99, 100, BED_PHASED},
                     {"chr1", 100, 150, BED_PHASED | BED_LOWCOV},
                     {"chr1", 150, 200, BED_PHASEBIAS | BED_POOR | BED_EXT_LOWCOV}};
    f.merge("chr1", 0, 3000, std::move(r));
    f.algo->finish();
    EXPECT_EQ(testkit::readFile(f.dir.file("blocks.bed")), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, VariantPhaserBed, testing::ValuesIn(BED_PRINT_CASES),
                         [](const testing::TestParamInfo<BedPrintCase>& info) { return std::string(info.param.name); });

TEST(VariantPhaserBed, EntriesNearTheShardEndWaitForTheNextShard) {
    Fixture f({"chr1 101 . A C . PASS . GT 0/1"});
    f.start({"--out_bed", f.dir.file("blocks.bed")});
    // Shards of a long contig, as the reference would give them (the VCF's
    // records are beside the point here).
    auto first = std::make_unique<VariantPhaser::Result>();
    first->bedEntries = {{"chr1", 100, 200, BED_PHASED}, {"chr1", 15000, 19000, BED_PHASED}};
    f.merge("chr1", 0, 20000, std::move(first));
    // The second shard's first entry touches the held one and joins it.
    auto second = std::make_unique<VariantPhaser::Result>();
    second->bedEntries = {{"chr1", 19000, 21000, BED_PHASED}};
    f.merge("chr1", 20000, 40000, std::move(second));
    f.algo->finish();
    EXPECT_EQ(testkit::readFile(f.dir.file("blocks.bed")), "chr1\t101\t201\nchr1\t15001\t21001\n");
}

// ---- joins across a shard boundary ----

const std::vector<std::string> JOIN_RECORDS = {
    "chr1 101 . A C . PASS . GT:PS 0|1:1", "chr1 401 . A C . PASS . GT 0/1",  "chr1 801 . A G . PASS . GT 0/1",
    "chr1 1201 . A T . PASS . GT 0/1",     "chr1 1601 . A G . PASS . GT 0/1", "chr1 1901 . A C . PASS . GT 0|1",
    "chr2 51 . A C . PASS . GT 0/1",
};

struct JoinCase {
    const char* name;
    // hapScores of the head block's reads; the tail block's reads r1 and r2
    // favour haplotype 0 by 3 log10 units each.
    std::vector<double> r1, r2;
    const char* r1Name;  // the head block's name for r1
    std::vector<std::string> expected;
};

const JoinCase JOIN_CASES[] = {
    {"SameOrientationJoins",
     {0, -2},
     {0, -2},
     "r1",
     {"chr1 101 . A C . PASS . GT 0/1", "chr1 401 . A C . PASS . GT:PS 0|1:401",
      "chr1 801 . A G . PASS . GT:PS 1|0:401", "chr1 1201 . A T . PASS . GT:PS 0|1:401",
      "chr1 1601 . A G . PASS . GT:PS 1|0:401", "chr1 1901 . A C . PASS . GT 0/1", "chr2 51 . A C . PASS . GT 0/1"}},
    {"SwappedOrientationExchangesTheSecondHalf",
     {-2, 0},
     {-2, 0},
     "r1",
     {"chr1 101 . A C . PASS . GT 0/1", "chr1 401 . A C . PASS . GT:PS 0|1:401",
      "chr1 801 . A G . PASS . GT:PS 1|0:401", "chr1 1201 . A T . PASS . GT:PS 1|0:401",
      "chr1 1601 . A G . PASS . GT:PS 0|1:401", "chr1 1901 . A C . PASS . GT 0/1", "chr2 51 . A C . PASS . GT 0/1"}},
    {"DisagreeingReadsKeepTwoBlocks",
     {0, -2},
     {-2, 0},
     "r1",
     {"chr1 101 . A C . PASS . GT 0/1", "chr1 401 . A C . PASS . GT:PS 0|1:401",
      "chr1 801 . A G . PASS . GT:PS 1|0:401", "chr1 1201 . A T . PASS . GT:PS 0|1:1001",
      "chr1 1601 . A G . PASS . GT:PS 1|0:1001", "chr1 1901 . A C . PASS . GT 0/1", "chr2 51 . A C . PASS . GT 0/1"}},
    {"OneSharedReadIsTooWeak",
     {0, -3},
     {0, -3},
     "other",
     {"chr1 101 . A C . PASS . GT 0/1", "chr1 401 . A C . PASS . GT:PS 0|1:401",
      "chr1 801 . A G . PASS . GT:PS 1|0:401", "chr1 1201 . A T . PASS . GT:PS 0|1:1001",
      "chr1 1601 . A G . PASS . GT:PS 1|0:1001", "chr1 1901 . A C . PASS . GT 0/1", "chr2 51 . A C . PASS . GT 0/1"}},
};

class VariantPhaserJoin : public testing::TestWithParam<JoinCase> {};

TEST_P(VariantPhaserJoin, JoinsWhenTheSharedReadsAgree) {
    const JoinCase& c = GetParam();
    Fixture f(JOIN_RECORDS);
    f.start({});
    // Shard [0, 1000): one block cut at the shard end, handed over as tail.
    PhaseBlock tail = makeBlock("chr1", 400, 1000, 350, 1300, 300, 1000, {{400, 'C', 0, 1}, {800, 'G', 1, 0}});
    tail.reads["r1"] = {700, 1300, {0, -3}};
    tail.reads["r2"] = {900, 1250, {0, -3}};
    tail.reads["early"] = {350, 1000, {0, -1}};
    f.merge("chr1", 0, 1000, tailOnly(std::move(tail)));
    // Shard [1000, 2000): the block's other half, as head.
    auto second = std::make_unique<VariantPhaser::Result>();
    second->headBlock = std::make_unique<PhaseBlock>(
        makeBlock("chr1", 1000, 1601, 700, 1700, 1000, 1700, {{1200, 'T', 0, 1}, {1600, 'G', 1, 0}}));
    second->headBlock->reads[c.r1Name] = {700, 1300, c.r1};
    second->headBlock->reads["r2"] = {900, 1250, c.r2};
    f.merge("chr1", 1000, 2000, std::move(second));
    f.merge("chr2", 0, 1000, std::make_unique<VariantPhaser::Result>());
    f.algo->finish();
    EXPECT_EQ(f.records("out.vcf"), tabbed(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, VariantPhaserJoin, testing::ValuesIn(JOIN_CASES),
                         [](const testing::TestParamInfo<JoinCase>& info) { return std::string(info.param.name); });

TEST(VariantPhaserJoin, NewContigFirstWritesTheOldContigsTailAndStretches) {
    setenv("dbgloc", "merge#2", 1);
    Fixture f(JOIN_RECORDS);
    f.start({});
    unsetenv("dbgloc");
    f.merge("chr1", 0, 1000, tailOnly(makeBlock("chr1", 400, 1000, 350, 1300, 300, 1000, {{400, 'C', 0, 1}})));
    f.merge("chr1", 1000, 2000, std::make_unique<VariantPhaser::Result>());
    testing::internal::CaptureStderr();
    f.merge("chr2", 0, 1000, std::make_unique<VariantPhaser::Result>());
    const std::string err = testing::internal::GetCapturedStderr();
    debugLevel = 0;
    // By the time the chr2 shard is looked at, nothing of chr1 is held.
    EXPECT_EQ(err,
              "Merge shard chr2:0-1000, currTailBlock NULL r->headBlock NULL r->tailBlock NULL unphased 1 : "
              "chr2:0-1000 \n");
    f.algo->finish();
    EXPECT_EQ(f.records("out.vcf"), tabbed({"chr1 101 . A C . PASS . GT 0/1", "chr1 401 . A C . PASS . GT:PS 0|1:401",
                                            "chr1 801 . A G . PASS . GT 0/1", "chr1 1201 . A T . PASS . GT 0/1",
                                            "chr1 1601 . A G . PASS . GT 0/1", "chr1 1901 . A C . PASS . GT 0/1",
                                            "chr2 51 . A C . PASS . GT 0/1"}));
}

TEST(VariantPhaserJoin, ShardsOutsideTheIntervalsWriteNothing) {
    Fixture f(JOIN_RECORDS);
    f.start({});
    // Two shards with a gap between them: the records of the gap are not
    // written, those of a block's stretch are.
    f.merge("chr1", 0, 300, std::make_unique<VariantPhaser::Result>());
    f.merge("chr1", 1500, 2000, tailOnly(makeBlock("chr1", 1500, 1700, 1100, 1800, 1150, 1800, {{1600, 'G', 1, 0}})));
    f.algo->finish();
    EXPECT_EQ(f.records("out.vcf"),
              tabbed({"chr1 101 . A C . PASS . GT 0/1", "chr1 1201 . A T . PASS . GT 0/1",
                      "chr1 1601 . A G . PASS . GT:PS 1|0:1501", "chr1 1901 . A C . PASS . GT 0/1"}));
}

// ---- the engine ----

TEST(VariantPhaserEngine, ReadRangeIsTheShardWidenedByTheMargin) {
    Fixture f({"chr1 101 . A C . PASS . GT 0/1"});
    f.start({});
    VariantPhaser::Engine& e = f.beginShard("chr1", 100000, 20000, 30000);
    EXPECT_EQ(e.start, 10000u);
    EXPECT_EQ(e.end, 40000u);
    e.exec(20000, 21000);
    EXPECT_EQ(e.start, 11000u);
    f.beginShard("chr1", 35000, 0, 30000);
    EXPECT_EQ(e.start, 0u);
    EXPECT_EQ(e.end, 35000u);
    e.exec(0, 1000);
    EXPECT_EQ(e.start, 0u);
    const std::unique_ptr<Algo::Result> r = e.result();
    ASSERT_NE(r, nullptr);
    const auto& result = static_cast<const VariantPhaser::Result&>(*r);
    EXPECT_FALSE(result.headBlock);
    EXPECT_FALSE(result.tailBlock);
    EXPECT_TRUE(result.blocks.empty());
}

TEST(VariantPhaserEngine, ResultTrimsToTheShardAndHandsOverHeadAndTail) {
    Fixture f({"chr1 101 . A C . PASS . GT 0/1"});
    f.start({});
    VariantPhaser::Engine& e = f.beginShard("chr1", 3000, 1000, 2000);
    const auto add = [&](PhaseBlock pb, std::deque<PhaseBedEntry> beds) {
        pb.reads["read"] = {pb.rs, pb.re, {0, -1}};
        e.blocks.push_back(std::move(pb));
        e.blockBeds.push_back(std::move(beds));
    };
    add(makeBlock("chr1", 500, 900, 450, 950, 400, 950, {{500, 'C', 0, 1}}), {{"chr1", 500, 900, BED_PHASED}});
    add(makeBlock("chr1", 950, 1200, 900, 1300, 920, 1250, {{950, 'C', 0, 1}, {1100, 'G', 1, 0}}),
        {{"chr1", 950, 1280, BED_PHASED}});
    add(makeBlock("chr1", 1300, 1500, 1250, 1600, 1250, 1750, {{1300, 'T', 0, 1}}), {{"chr1", 1260, 1550, BED_PHASED}});
    add(makeBlock("chr1", 1700, 2100, 1650, 2200, 1600, 2150, {{1700, 'A', 0, 1}, {2050, 'A', 0, 1}}),
        {{"chr1", 1620, 2100, BED_PHASED}});
    add(makeBlock("chr1", 2000, 2300, 1950, 2400, 2000, 2400, {{2000, 'A', 1, 0}}), {{"chr1", 2000, 2300, BED_PHASED}});

    const std::unique_ptr<Algo::Result> r = e.result();
    const auto& result = static_cast<const VariantPhaser::Result&>(*r);
    ASSERT_TRUE(result.headBlock);
    EXPECT_EQ(result.headBlock->s, 1000);  // raised to the shard start
    EXPECT_EQ(result.headBlock->ext_e, 1250);
    EXPECT_EQ(result.headBlock->reads.size(), 1u);
    ASSERT_TRUE(result.tailBlock);
    EXPECT_EQ(result.tailBlock->e, 2000);  // lowered to the shard end
    EXPECT_EQ(result.tailBlock->ext_s, 1700);
    EXPECT_EQ(result.tailBlock->reads.size(), 1u);
    ASSERT_EQ(result.blocks.size(), 1u);
    EXPECT_EQ(result.blocks[0].s, 1300);
    EXPECT_EQ(result.blocks[0].ext_e, 1700);  // up to the tail block's start
    EXPECT_TRUE(result.blocks[0].reads.empty());
    std::vector<std::pair<int32_t, int32_t>> beds;
    for (const PhaseBedEntry& b : result.bedEntries) beds.emplace_back(b.s, b.e);
    EXPECT_EQ(beds, (std::vector<std::pair<int32_t, int32_t>>{{950, 1250}, {1300, 1550}, {1620, 2100}}));
    EXPECT_TRUE(e.blocks.empty());
    EXPECT_TRUE(e.blockBeds.empty());

    // A shard at the contig start hands its one block over as tail.
    f.beginShard("chr1", 3000, 0, 1000);
    add(makeBlock("chr1", 100, 500, 50, 600, 0, 700, {{100, 'C', 0, 1}}), {});
    const std::unique_ptr<Algo::Result> first = e.result();
    const auto& start = static_cast<const VariantPhaser::Result&>(*first);
    EXPECT_FALSE(start.headBlock);
    ASSERT_TRUE(start.tailBlock);
    EXPECT_EQ(start.tailBlock->s, 100);
    EXPECT_TRUE(start.blocks.empty());
}

// ---- options ----

TEST(VariantPhaserOptions, LandInTheOptionsBlock) {
    Fixture f({"chr1 101 . A C . PASS . GT 0/1"});
    const VariantPhaserOptions& o =
        f.start({"--var_type", "all", "--ploidy", "3", "--call_conf", "12.5", "--trust_input_gt", "2", "--prune_ratio",
                 "x", "--read_flag_mask", "pass=DUP", "--ignore_del_len", "0x10"})
            .options();
    EXPECT_EQ(o.var_type, 3);
    EXPECT_EQ(o.ploidy, 3);
    EXPECT_DOUBLE_EQ(o.call_conf, 12.5);
    EXPECT_TRUE(o.trust_input_gt);
    EXPECT_DOUBLE_EQ(o.prune_ratio, 0.0);  // atof, unchecked
    EXPECT_EQ(o.read_flag_mask, 0x360304);
    EXPECT_EQ(o.ignore_del_len, 0);  // atoi stops at the x
    EXPECT_EQ(o.max_region_vars, 50000000);
    EXPECT_EQ(o.buffer_margin, 10000);
    EXPECT_EQ(f.start({"--var_type", "Both"}).options().var_type, 3);
    EXPECT_EQ(f.start({"--var_type", "indel"}).options().var_type, 2);
}

}  // namespace
