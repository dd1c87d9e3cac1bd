// VariantPhaser built through the registry over a two-contig reference, a
// one-read BAM and a small indexed VCF, fed hand-made shard results through
// merge: what the phased VCF, the event VCF and the bed file say of each
// record and block, the joins of blocks across a shard boundary, and the
// engine's read range and hand-over of a shard's blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "algo/AlgoReadTestBam.h"
#include "algo/AlgoRegistry.h"
#include "algo/phaser/VariantPhaser.h"
#include "algo/phaser/engine/HeldReads.h"
#include "algo/phaser/engine/PhaseRecords.h"
#include "algo/phaser/engine/ReadVariantTracker.h"
#include "base/Exception.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reference/GenomeRegion.h"
#include "readdata/vcf/VcfCopyIndex.h"
#include "support/DriverRun.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

using namespace PHASER;

std::string vcfHead(uint32_t chr1Length) {
    return "##fileformat=VCFv4.2\n"
           "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
           "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
           "##FORMAT=<ID=PS,Number=1,Type=Integer,Description=\"Phase set\">\n"
           "##contig=<ID=chr1,length=" +
           std::to_string(chr1Length) +
           ">\n"
           "##contig=<ID=chr2,length=1000>\n"
           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n";
}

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
    explicit Fixture(const std::vector<std::string>& records, uint32_t chr1Length = 3000)
        : genome({{"chr1", chr1Length}, {"chr2", 1000}}, 136) {
        genome.writeFasta(dir.file("ref.fa"));
        const std::string sam = genome.samHeader("@RG\tID:g\tSM:S1\n") + "a\t0\tchr1\t11\t60\t10M\t*\t0\t0\t" +
                                genome.bases(0).substr(10, 10) + "\tIIIIIIIIII\tRG:Z:g\n";
        testkit::writeBam(dir.file("in.bam"), sam);
        bam = std::make_unique<AlgoReadTestBam>(dir.file("in.bam"));
        reference = std::make_unique<FAHandle>(dir.file("ref.fa"));
        testkit::writeFile(dir.file("in.vcf"), vcfHead(chr1Length) + vcfLines(records));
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
    // Replaces the BAM's reads by `lines` (SAM records), before start.
    void useReads(const std::string& lines) {
        context.readCache = nullptr;
        bam.reset();
        testkit::writeBam(dir.file("in.bam"), genome.samHeader("@RG\tID:g\tSM:S1\n") + lines);
        bam = std::make_unique<AlgoReadTestBam>(dir.file("in.bam"));
        context.readCache = bam->cache.get();
    }
    // Loads every read of `contig` into the cache, as the walker would.
    void loadReads(const char* contig, uint32_t length) {
        bam->cache->setContig(contig);
        bam->cache->loadWindow(0, length);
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
    "chr1 351 . C A . PASS . GT 1/1",             // homozygous call, het in the block
    "chr1 361 . C A . PASS . GT ./.",             // no call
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
                      {350, 'A', 0, 1},
                      {360, 'A', 1, 0},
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
                                        "chr1 351 . C A . PASS . GT 1/1",
                                        "chr1 361 . C A . PASS . GT ./.",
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
                                        "chr1 351 . N A . . . GT:PS 0|1:101",
                                        "chr1 361 . N A . . . GT:PS 1|0:101",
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

// The shard's result holds no block and no bed entry.
void expectNothingPhased(VariantPhaser::Engine& e) {
    const std::unique_ptr<Algo::Result> r = e.result();
    ASSERT_NE(r, nullptr);
    const auto& result = static_cast<const VariantPhaser::Result&>(*r);
    EXPECT_FALSE(result.headBlock);
    EXPECT_FALSE(result.tailBlock);
    EXPECT_TRUE(result.blocks.empty());
    EXPECT_TRUE(result.bedEntries.empty());
}

TEST(VariantPhaserEngine, ReadRangeIsTheShardWidenedByTheMargin) {
    Fixture f({"chr1 101 . A C . PASS . GT 0/1", "chr1 25001 . A C . PASS . GT 0/1"}, 100000);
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
    expectNothingPhased(e);
}

// Only the shard's records are phased: a shard without one needs no read
// around it, so small intervals between the records cost nothing.
TEST(VariantPhaserEngine, ShardWithoutRecordsReadsNothing) {
    Fixture f({"chr1 101 . A C . PASS . GT 0/1", "chr1 25001 . A C . PASS . GT 0/1"}, 100000);
    f.start({});
    for (const auto& [from, to] : {std::pair<uint32_t, uint32_t>{40000, 50000}, {25001, 25002}, {24999, 25000}}) {
        SCOPED_TRACE(std::to_string(from) + "-" + std::to_string(to));
        VariantPhaser::Engine& e = f.beginShard("chr1", 100000, from, to);
        EXPECT_EQ(e.start, from);
        EXPECT_EQ(e.end, to);
        e.exec(from, to);
        EXPECT_EQ(e.start, to);
        expectNothingPhased(e);
    }
    // The record's own one-base shard is widened.
    VariantPhaser::Engine& e = f.beginShard("chr1", 100000, 25000, 25001);
    EXPECT_EQ(e.start, 15000u);
    EXPECT_EQ(e.end, 35001u);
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

// ---- evidence collection ----

// Reads of 21 bases over chr1 [x - 10, x + 11), one per letter of `letters`:
// the letter at x (quality `qual` there, 'I' elsewhere), the reference
// around it; 'D' gives a read with a one-base deletion at x instead.
std::string pile(const testkit::SyntheticGenome& genome, const std::string& name, int32_t x, const std::string& letters,
                 char qual = 'I') {
    const std::string& chr1 = genome.bases(0);
    std::string lines;
    for (size_t i = 0; i < letters.size(); ++i) {
        std::string seq = chr1.substr(size_t(x - 10), 21), quals(21, 'I'), cigar = "21M";
        if (letters[i] == 'D') {
            seq.erase(10, 1);
            quals.erase(10, 1);
            cigar = "10M1D10M";
        } else {
            seq[10] = letters[i];
            quals[10] = qual;
        }
        lines += name + std::to_string(i) + "\t0\tchr1\t" + std::to_string(x - 9) + "\t60\t" + cigar + "\t*\t0\t0\t" +
                 seq + "\t" + quals + "\tRG:Z:g\n";
    }
    return lines;
}

// One read of chr1 [start, end) with the reference's letters.
std::string plainRead(const testkit::SyntheticGenome& genome, const std::string& name, int32_t start, int32_t end) {
    const int32_t n = end - start;
    return name + "\t0\tchr1\t" + std::to_string(start + 1) + "\t60\t" + std::to_string(n) + "M\t*\t0\t0\t" +
           genome.bases(0).substr(size_t(start), size_t(n)) + "\t" + std::string(size_t(n), 'I') + "\tRG:Z:g\n";
}

// The sites of the tracker as "pos:ref>alts/origin".
std::vector<std::string> lociText(const ReadVariantTracker& tracker) {
    std::vector<std::string> out;
    for (const PhaseEvent& l : tracker.loci)
        out.push_back(std::to_string(l.pos) + ":" + l.ref + ">" + std::string(l.alts.begin(), l.alts.end()) + "/" +
                      std::to_string(l.origin));
    return out;
}

constexpr int32_t SITE = 1500;

// Letters other than the reference's at SITE, in ACGT order.
std::string otherLetters(const testkit::SyntheticGenome& genome) {
    std::string out;
    for (char c : std::string("ACGT"))
        if (c != genome.bases(0)[SITE]) out += c;
    return out;
}

struct CandidateCase {
    const char* name;
    // The pile at SITE: 'r' the reference letter, 'a' and 'b' the first and
    // second other letters, 'N' and 'D' as they stand; each with the
    // quality of its own string.
    const char* good;  // quality 'I'
    const char* low;   // quality 9
    const char* ten;   // quality exactly 10
    const char* alts;  // expected alternative letters as 'a'/'b', or null for no candidate
};

const CandidateCase CANDIDATE_CASES[] = {
    {"NineCountedBases", "rrrrraaaa", "aaaaaa", "", nullptr},
    {"TenCountedBases", "rrrrraaaa", "aaaaaa", "a", "a"},
    {"TwoAlternatives", "rrrraaabbb", "", "", "ab"},
    {"OtherLetterAt85Percent", "aaaaaaaaaaaaaaaaarrr", "", "", nullptr},
    {"OtherLetterBelow85Percent", "aaaaaaaaaaaaaaaarrrr", "", "", "a"},
    {"DeletionsAbove15Percent", "rrrrrrrrrraaaaaaaaaaDDDD", "", "", nullptr},
    {"DeletionsAt15Percent", "rrrrrrrrrraaaaaaaaaaDDD", "", "", "a"},
    {"MismatchesBelow15Percent", "rrrrrrrrrrrrrrrrrrra", "", "", nullptr},
    // The N bases count in the depth and as mismatches, never as an allele.
    {"NBasesCount", "rrrrNNNNaa", "", "", "a"},
    {"OnlyNBases", "rrrrrNNNNN", "", "", nullptr},
};

class VariantPhaserCandidates : public testing::TestWithParam<CandidateCase> {};

TEST_P(VariantPhaserCandidates, FollowTheDepthAndShareThresholds) {
    const CandidateCase& c = GetParam();
    Fixture f({});
    const std::string other = otherLetters(f.genome);
    const auto letters = [&](std::string text) {
        for (char& l : text) l = l == 'r' ? f.genome.bases(0)[SITE] : l == 'a' ? other[0] : l == 'b' ? other[1] : l;
        return text;
    };
    f.useReads(pile(f.genome, "g", SITE, letters(c.good)) + pile(f.genome, "l", SITE, letters(c.low), '*') +
               pile(f.genome, "t", SITE, letters(c.ten), '+'));
    f.start({});
    VariantPhaser::Engine& e = f.beginShard("chr1", 3000, 1000, 2000);
    f.loadReads("chr1", 3000);
    e.execLoci(0, 3000);
    std::vector<std::string> expected;
    if (c.alts) expected.push_back(std::to_string(SITE) + ":" + f.genome.bases(0)[SITE] + ">" + letters(c.alts) + "/1");
    EXPECT_EQ(lociText(e.readVariantTracker), expected);
    const size_t reads = strlen(c.good) + strlen(c.low) + strlen(c.ten);
    EXPECT_EQ(e.readVariantTracker.at(ReadVariantTracker::COVERAGE, SITE), int32_t(reads));
    EXPECT_EQ(e.readVariantTracker.at(ReadVariantTracker::COVERAGE, SITE + 11), 0);
    EXPECT_TRUE(e.pending.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, VariantPhaserCandidates, testing::ValuesIn(CANDIDATE_CASES),
                         [](const testing::TestParamInfo<CandidateCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(VariantPhaserCollect, MergesSitesByOriginAndQueuesTheShardsRecordsWithTheirReads) {
    // Sites at 1500 (VCF and reads), 1520 (VCF only), 1540 (reads only, and a
    // phased VCF record there), 1560 (VCF, outside the shard [1000, 1550)
    // though inside the stretch), 500 (reads only, outside the shard).
    Fixture f({"chr1 501 . A C . PASS . GT 0/1", "chr1 1501 . A C . PASS . GT 0/1", "chr1 1521 . A G . . . GT 0/1",
               "chr1 1541 . A G . PASS . GT 0|1", "chr1 1561 . A G . PASS . GT 0/1"});
    const std::string& chr1 = f.genome.bases(0);
    const auto alt = [&](int32_t x) { return std::string(1, chr1[size_t(x)] == 'A' ? 'C' : 'A'); };
    const auto site = [&](const std::string& name, int32_t x) {
        return pile(f.genome, name, x, std::string(5, chr1[size_t(x)]) + std::string(5, alt(x)[0]));
    };
    // Over 1520: two reads from 1495 and one ending right before it.
    f.useReads(site("p", 500) + site("q", SITE) + plainRead(f.genome, "b0", 1495, 1525) +
               plainRead(f.genome, "b1", 1495, 1525) + plainRead(f.genome, "e", 1499, 1520) + site("s", 1540));
    f.start({});
    VariantPhaser::Engine& e = f.beginShard("chr1", 3000, 1000, 1550);
    f.loadReads("chr1", 3000);
    e.execLoci(0, 1510);
    e.execLoci(1510, 3000);
    const std::string a500 = "500:" + std::string(1, chr1[500]) + ">" + alt(500) + "/1";
    const std::string a1540 = "1540:" + std::string(1, chr1[1540]) + ">" + alt(1540) + "/1";
    ASSERT_EQ(lociText(e.readVariantTracker).size(), 4u);
    EXPECT_EQ(lociText(e.readVariantTracker)[0], a500);
    EXPECT_EQ(e.readVariantTracker.loci[1].pos, SITE);
    EXPECT_EQ(e.readVariantTracker.loci[1].origin, ORIGIN_BOTH);
    EXPECT_EQ(e.readVariantTracker.loci[1].alts, std::vector<char>{'C'});  // the record's letters
    EXPECT_EQ(e.readVariantTracker.loci[2].pos, 1520);
    EXPECT_EQ(e.readVariantTracker.loci[2].origin, ORIGIN_VCF);
    EXPECT_EQ(lociText(e.readVariantTracker)[3], a1540);

    ASSERT_EQ(e.pending.size(), 2u);
    // 1500: the pile [1490, 1511) and the reads from 1495 to 1525 and 1499
    // to 1520; nothing queued before it.
    EXPECT_EQ(e.pending[0].pos, SITE);
    EXPECT_EQ(e.pending[0].rs, 1490);
    EXPECT_EQ(e.pending[0].re, 1525);
    EXPECT_EQ(e.pending[0].links, 0);
    // 1520, taken in the second stretch: the reads from 1495 and the one
    // ending right before it, all three starting by 1500; the pile at 1500
    // ends before it and the one at 1540 starts after it.
    EXPECT_EQ(e.pending[1].pos, 1520);
    EXPECT_EQ(e.pending[1].rs, 1495);
    EXPECT_EQ(e.pending[1].re, 1525);
    EXPECT_EQ(e.pending[1].links, 3);
    // One span per read, by the stretch its start lies in.
    EXPECT_EQ(e.readVariantTracker.spans.size(), 10u + 10 + 3 + 10);
    EXPECT_EQ(e.readVariantTracker.end(), 3000u);
}

TEST(VariantPhaserCollect, RecordWithoutSampleColumnsFails) {
    Fixture f({"chr1 1501 . A C . PASS ."});
    f.start({});
    VariantPhaser::Engine& e = f.beginShard("chr1", 3000, 1000, 2000);
    f.loadReads("chr1", 3000);
    e.execLoci(0, 1000);  // outside the shard: not looked at
    EXPECT_THROW_MSG(e.execLoci(1000, 2000), InvalidArgument, "Missing samples in the vcf file.");
}

TEST(ReadVariantTracker, AdvanceDropsTheFrontOrEverything) {
    ReadVariantTracker t;
    t.setStart(100);
    t.extendTo(110);
    for (uint32_t x = 100; x < 110; ++x) t.set(ReadVariantTracker::COUNT_G, x, int32_t(x));
    for (int32_t pos : {102, 104, 105}) {
        PhaseEvent l;
        l.pos = pos;
        t.loci.push_back(l);
    }
    t.spans = {{100, 104, 4}, {101, 120, 19}, {103, 106, 3}, {105, 108, 3}};
    std::deque<const ReadSpan*> across;
    t.spansOverlapping(104, 105, across);
    ASSERT_EQ(across.size(), 2u);
    EXPECT_EQ(across[0]->start, 101);
    EXPECT_EQ(across[1]->start, 103);

    t.advance(90);  // before the start: nothing
    EXPECT_EQ(t.getStart(), 100u);
    t.advance(104);
    EXPECT_EQ(t.getStart(), 104u);
    EXPECT_EQ(t.end(), 110u);
    EXPECT_EQ(t.at(ReadVariantTracker::COUNT_G, 104), 104);
    EXPECT_EQ(t.at(ReadVariantTracker::COUNT_G, 109), 109);
    ASSERT_EQ(t.loci.size(), 2u);
    EXPECT_EQ(t.loci.front().pos, 104);
    // The first span ends at 104 and goes; the long one after it stops the drop.
    ASSERT_EQ(t.spans.size(), 3u);
    EXPECT_EQ(t.spans.front().start, 101);
    t.advance(110);  // the buffer's end: empty columns, the spans held by the long one
    EXPECT_EQ(t.end(), 110u);
    EXPECT_TRUE(t.loci.empty());
    EXPECT_EQ(t.spans.size(), 3u);
    t.advance(111);  // past the end: everything goes
    EXPECT_EQ(t.getStart(), 111u);
    EXPECT_EQ(t.end(), 111u);
    EXPECT_TRUE(t.loci.empty());
    EXPECT_TRUE(t.spans.empty());
}

// The columns keep their entries in chunks as narrow as the values allow
// and reuse the chunks' buffers as the buffer moves: every held entry keeps
// its value across advance, extension, widening (a byte column taking a
// larger count, a zero column its first count) and chunk boundaries, and
// entries added by extendTo read 0 even where a reused buffer held older ones.
TEST(ReadVariantTracker, ColumnsKeepTheirEntriesAcrossAdvanceAndExtend) {
    ReadVariantTracker t;
    t.setStart(0);
    // Per column: zeros; small counts; counts that pass a byte at 5000 and
    // two bytes at 9150 (each inside a chunk written before); one negative
    // entry; zeros with a few counts.
    const auto value = [](int c, uint32_t x) -> int32_t {
        switch (c) {
            case 0:
                return 0;
            case 1:
                return int32_t(x % 7);
            case 2:
                return x < 5000 ? int32_t(x % 200) : x < 9150 ? int32_t(x) : int32_t(x) * 10;
            case 3:
                return x == 4100 ? -3 : int32_t(x % 3);
            case 4:
                return x % 1000 == 0 ? int32_t(x / 1000) : 0;
            case 5:
                return int32_t(x % 300);
            default:
                return int32_t(x & 1);
        }
    };
    uint32_t written = 0;  // entries before it hold value(); after it, 0
    const auto check = [&](const char* step) {
        for (uint32_t x = t.getStart(); x < t.end(); ++x)
            for (int c = 0; c < ReadVariantTracker::COLUMN_COUNT; ++c)
                ASSERT_EQ(t.at(ReadVariantTracker::Column(c), x), x < written ? value(c, x) : 0)
                    << step << " at " << x << " column " << c;
        // The same entries read at once, across chunks of every width.
        std::vector<int32_t> all(t.end() - t.getStart());
        for (int c = 0; c < ReadVariantTracker::COLUMN_COUNT; ++c) {
            t.load(ReadVariantTracker::Column(c), t.getStart(), all.size(), all.data());
            for (uint32_t x = t.getStart(); x < t.end(); ++x)
                ASSERT_EQ(all[x - t.getStart()], x < written ? value(c, x) : 0)
                    << step << " loaded at " << x << " column " << c;
        }
    };
    // (advance to, extend to, write up to): short steps inside a chunk,
    // steps across chunk boundaries and past the widening points, a jump
    // past the end, and a buffer that starts again in reused chunks.
    const uint32_t steps[][3] = {
        {0, 10, 8},         {3, 14, 14},          {9, 4200, 4150},       {10, 4300, 4300},      {4000, 9500, 9100},
        {9100, 9600, 9200}, {9150, 12000, 11000}, {20000, 20010, 20005}, {20004, 30000, 29000}, {29990, 33000, 33000}};
    for (const auto& step : steps) {
        t.advance(step[0]);
        if (step[0] > written) written = step[0];
        check("advance");
        t.extendTo(step[1]);
        EXPECT_EQ(t.end(), step[1]);
        check("extend");
        const uint32_t from = std::max(written, t.getStart());
        for (int c = 0; c < ReadVariantTracker::COLUMN_COUNT; ++c) {
            std::vector<int32_t> values;
            for (uint32_t x = from; x < step[2]; ++x) values.push_back(value(c, x));
            t.store(ReadVariantTracker::Column(c), from, values.data(), values.size());
        }
        written = step[2];
        check("write");
    }
    t.clear();
    t.setStart(100);
    t.extendTo(5000);
    written = 0;
    check("after clear");
}

// ---- held reads ----

// chr1 [start, start + length of `cigar`) with the reference's letters,
// `alt` at the positions of `alts` that its match blocks cover; inserted
// and clipped bases 'A', qualities cycling through 'I', '5' and '#'.
std::string cigarRead(const testkit::SyntheticGenome& genome, const std::string& name, int32_t start,
                      const std::string& cigar, const std::vector<int32_t>& alts = {}) {
    const std::string& chr1 = genome.bases(0);
    std::string seq;
    int32_t ref = start;
    for (size_t i = 0; i < cigar.size();) {
        size_t used = 0;
        const int n = std::stoi(cigar.substr(i), &used);
        const char op = cigar[i + used];
        i += used + 1;
        for (int k = 0; k < n; ++k) {
            if (op == 'M') {
                const bool isAlt = std::find(alts.begin(), alts.end(), ref) != alts.end();
                const char r = chr1[size_t(ref)];
                seq += isAlt ? (r == 'A' ? 'C' : 'A') : r;
            } else if (op == 'I' || op == 'S') {
                seq += 'A';
            }
            if (op == 'M' || op == 'D' || op == 'N') ++ref;
        }
    }
    std::string quals;
    for (size_t i = 0; i < seq.size(); ++i) quals += "I5#"[i % 3];
    return name + "\t0\tchr1\t" + std::to_string(start + 1) + "\t60\t" + cigar + "\t*\t0\t0\t" + seq + "\t" + quals +
           "\tRG:Z:g\n";
}

std::vector<std::string> threadNames(const std::vector<RegionRead>& reads) {
    std::vector<std::string> out;
    for (const RegionRead& r : reads) out.push_back(r.read->name);
    return out;
}

// Held reads give the threads their reads gave, in the cache's order (reads
// of one start as placed, whether held or still in the cache), also once
// the cache has freed the reads.
TEST(HeldReads, GiveTheThreadsOfTheirReadsInTheCachesOrder) {
    Fixture f({});
    // Reads of one start that end before and after 160, in both orders; a
    // deletion, an insertion, clips and a skip over sites.
    f.useReads(cigarRead(f.genome, "long1", 100, "80M") + cigarRead(f.genome, "short1", 100, "20M5D30M") +
               cigarRead(f.genome, "long2", 100, "10M100N40M") + cigarRead(f.genome, "ins", 110, "10M3I37M") +
               cigarRead(f.genome, "short2", 120, "5S30M5S") + cigarRead(f.genome, "long3", 120, "60M") +
               cigarRead(f.genome, "alone", 130, "20M"));
    f.loadReads("chr1", 3000);
    ReadCache::ReadList all;
    f.bam->cache->fetch(0, 3000, 0, all);
    std::vector<std::string> cacheOrder;
    for (const Read* r : all) cacheOrder.push_back(r->name);
    std::deque<PhaseEvent> loci;
    for (int32_t pos = 95; pos < 260; pos += 3) {
        PhaseEvent l;
        l.pos = pos;
        loci.push_back(l);
        if (pos == 125) loci.push_back(l);  // two sites at one position
    }
    // Against all sites, a few of them (with the shared position), none.
    std::vector<std::deque<int32_t>> totLoci(3);
    for (size_t i = 0; i < loci.size(); ++i) {
        totLoci[0].push_back(loci[i].pos);
        if (i % 4 == 0 || loci[i].pos == 125) totLoci[1].push_back(loci[i].pos);
    }
    std::vector<std::vector<ReadEvtThread>> expected(totLoci.size(), std::vector<ReadEvtThread>(all.size()));
    for (size_t t = 0; t < totLoci.size(); ++t)
        for (size_t i = 0; i < all.size(); ++i) getReadEvtThread(*all[i], totLoci[t], expected[t][i]);

    // Held up to 160, the rest still in the cache.
    HeldReads some;
    some.holdEnded(all, 160, 0, loci);
    EXPECT_EQ(some.size(), 4u);  // short1, ins, short2, alone
    std::vector<RegionRead> reads;
    some.regionReads(all, 160, 0, 3000, reads);
    EXPECT_EQ(threadNames(reads), cacheOrder);
    for (const RegionRead& r : reads) EXPECT_EQ(r.held != nullptr, cacheEndOf(*r.read) <= 160) << r.read->name;
    // A region after the first reads keeps the others' order.
    some.regionReads(all, 160, 155, 3000, reads);
    EXPECT_EQ(threadNames(reads), (std::vector<std::string>{"long1", "long2", "ins", "long3"}));

    HeldReads held;
    held.holdEnded(all, 3000, 0, loci);
    f.context.readCache = nullptr;
    f.bam.reset();  // the reads are gone
    held.regionReads({}, 3000, 0, 3000, reads);
    ASSERT_EQ(threadNames(reads), cacheOrder);
    for (size_t t = 0; t < totLoci.size(); ++t) {
        for (size_t i = 0; i < reads.size(); ++i) {
            SCOPED_TRACE(cacheOrder[i] + " against loci " + std::to_string(t));
            ReadEvtThread got;
            reads[i].held->thread(totLoci[t], got);
            const ReadEvtThread& want = expected[t][i];
            EXPECT_EQ(got.read, reads[i].read);
            EXPECT_STREQ(got.name, cacheOrder[i].c_str());
            EXPECT_EQ(got.start, want.start);
            EXPECT_EQ(got.end, want.end);
            EXPECT_EQ(got.len, want.len);
            EXPECT_EQ(got.iEvt_s, want.iEvt_s);
            EXPECT_EQ(got.iEvt_e, want.iEvt_e);
            EXPECT_EQ(got.basequals, want.basequals);
        }
    }
    // The CIGAR blocks of a held read are its read's.
    std::vector<std::string> blocks;
    for (const RegionRead& r : reads) {
        AlignmentBlockIterator it;
        AlignmentBlockIterator::init(*r.read, it, r.read->start, r.read->end, ALIGN_BLOCK_MATCH | ALIGN_BLOCK_DEL);
        while (AlignmentBlockIterator::next(*r.read, it))
            blocks.push_back(std::to_string(it.refStart) + "-" + std::to_string(it.refEnd));
    }
    EXPECT_EQ(blocks, (std::vector<std::string>{"100-180", "100-120", "120-125", "125-155", "100-110", "210-250",
                                                "110-120", "120-157", "120-150", "120-180", "130-150"}));
    held.dropEndedBy(170);
    held.regionReads({}, 3000, 0, 3000, reads);
    EXPECT_EQ(threadNames(reads), (std::vector<std::string>{"long1", "long2", "long3"}));
}

// A region of long reads over the shard, phased window by window (the reads
// held as the collection passes a margin behind their ends, while reads of
// their starts stay in the cache), gives the debug lines (every read's thread, in
// order, and the block) and the blocks of the same region phased in one
// window with every read in the cache.
TEST(HeldReads, RegionPhasedAcrossWindowsEqualsOneWindow) {
    constexpr uint32_t LENGTH = 50000;
    std::vector<int32_t> sites;
    std::vector<std::string> records;
    testkit::SyntheticGenome genome({{"chr1", LENGTH}, {"chr2", 1000}}, 136);
    for (int32_t pos = 12000; pos < 32000; pos += 400) {
        sites.push_back(pos);
        const char ref = genome.bases(0)[size_t(pos)];
        records.push_back("chr1 " + std::to_string(pos + 1) + " . " + ref + " " + (ref == 'A' ? 'C' : 'A') +
                          " . PASS . GT 0/1");
    }
    // Per start, reads of both haplotypes in alternating lengths (none ends
    // at a site, where the stretch a site is taken in decides whether the
    // read counts for it); one with a deletion over a site.
    std::string sam;
    for (int k = 0; k < 52; ++k) {
        const int32_t start = 11500 + 400 * k;
        const std::vector<int32_t> none;
        const std::string name = std::to_string(k);
        sam += cigarRead(genome, "L" + name + "a", start, k == 3 ? "98M5D2347M" : "2450M", k % 2 ? sites : none);
        sam += cigarRead(genome, "S" + name + "b", start, "450M", k % 2 ? none : sites);
        sam += cigarRead(genome, "L" + name + "c", start, "2450M", k % 2 ? none : sites);
        sam += cigarRead(genome, "S" + name + "d", start, "300M", k % 2 ? sites : none);
    }
    const auto run = [&](uint32_t window, size_t& mostHeld) {
        Fixture f(records, LENGTH);
        f.useReads(sam);
        f.start({});
        VariantPhaser::Engine& e = f.beginShard("chr1", LENGTH, 0, LENGTH);
        f.bam->cache->setContig("chr1");
        const int level = debugLevel;
        debugLevel = 3;
        testing::internal::CaptureStderr();
        mostHeld = 0;
        for (uint32_t pos = 0; pos < LENGTH; pos += window) {
            const uint32_t to = std::min(pos + window, LENGTH);
            f.bam->cache->loadWindow(e.start, to);  // as the walker does
            e.exec(pos, to);
            mostHeld = std::max(mostHeld, e.heldReads().size());
        }
        const std::unique_ptr<Algo::Result> r = e.result();
        std::string text = testing::internal::GetCapturedStderr();
        debugLevel = level;
        // The region line names the buffer, which the windows move.
        std::string kept;
        for (const std::string& line : testkit::splitText(text, '\n'))
            if (line.rfind("Region chr1:", 0) != 0) kept += line + "\n";
        const auto& result = static_cast<const VariantPhaser::Result&>(*r);
        const PhaseBlock* tail = result.tailBlock.get();
        if (tail) {
            kept += "tail " + std::to_string(tail->s) + "-" + std::to_string(tail->e) + " reads";
            for (const auto& [name, info] : tail->reads)
                kept += " " + name + ":" + std::to_string(info.hapScores.empty() ? 0 : info.hapScores[0]);
        }
        return kept;
    };
    size_t heldAcross = 0, heldInOne = 0;
    const std::string across = run(1000, heldAcross);
    const std::string inOne = run(LENGTH, heldInOne);
    EXPECT_GT(heldAcross, 20u);
    EXPECT_NE(across.find("R0 L0a (0,"), std::string::npos) << across;
    EXPECT_NE(across.find("tail "), std::string::npos);
    EXPECT_EQ(across, inOne);
}

// ---- regions ----

struct RegionCase {
    const char* name;
    std::vector<int32_t> links;  // events at 100, 200, ...; each with rs = pos - 50 and re = pos + 50
    int32_t maxSize, maxEvents, minLink;
    bool final;
    uint32_t bufferEnd;
    size_t count;  // events cut; 0: none
};

const RegionCase REGION_CASES[] = {
    {"Empty", {}, 100000, 1000, 1, false, 1000, 0},
    {"WeakLinkEndsTheRegion", {0, 2, 0, 4}, 100000, 1000, 1, false, 1000, 2},
    {"WeakLinkAtAHigherMinimum", {0, 3, 2, 4}, 100000, 1000, 3, false, 1000, 2},
    {"RegionWaitsForItsReads", {0, 2, 0, 4}, 100000, 1000, 1, false, 249, 0},
    {"RegionCompleteAtTheBufferEnd", {0, 2, 0, 4}, 100000, 1000, 1, false, 250, 2},
    {"FinalCutsAnyway", {0, 2, 0, 4}, 100000, 1000, 1, true, 249, 2},
    {"QueueRunsOut", {0, 3, 2, 5}, 100000, 1000, 1, false, 450, 4},
    {"QueueRunsOutBeforeItsReads", {0, 3, 2, 5}, 100000, 1000, 1, false, 449, 0},
    // The limits cut before the weakest link met, the first of equal minima,
    // without waiting for the reads.
    {"SizeLimit", {0, 3, 2, 2, 5, 1}, 250, 1000, 1, false, 0, 2},
    {"CountLimit", {0, 3, 2, 2, 5, 1}, 100000, 4, 1, false, 0, 2},
    {"SizeLimitBeforeAWeakLink", {0, 3, 4, 0}, 150, 1000, 1, false, 0, 1},
    {"SingleEvent", {0}, 100000, 1000, 1, false, 150, 1},
    {"SingleEventWaits", {0}, 100000, 1000, 1, false, 149, 0},
    {"OneEventPerRegion", {0, 3, 2}, 100000, 1, 1, false, 0, 1},
    {"SizeBelowTwo", {0, 3, 2}, 1, 1000, 1, false, 0, 1},
    // A negative size is below two, not a size that wraps past every position.
    {"NegativeSize", {0, 3, 2}, -1000, 1000, 1, false, 0, 1},
};

// A pending event of chr1 whose reads reach 50 bases either side.
PendingEvent pendingAt(int32_t pos, int32_t links) {
    PendingEvent p;
    p.chr = "chr1";
    p.pos = pos;
    p.rs = pos - 50;
    p.re = pos + 50;
    p.links = links;
    return p;
}

class VariantPhaserRegions : public testing::TestWithParam<RegionCase> {};

TEST_P(VariantPhaserRegions, CutAtTheWeakestLinkOrTheLimits) {
    const RegionCase& c = GetParam();
    Fixture f({});
    f.start({});
    VariantPhaser::Engine& e = f.beginShard("chr1", 3000, 0, 3000);
    e.readVariantTracker.setStart(0);
    e.readVariantTracker.extendTo(c.bufferEnd);
    for (size_t i = 0; i < c.links.size(); ++i) e.pending.push_back(pendingAt(int32_t(100 * (i + 1)), c.links[i]));
    std::vector<PhaseEvent> events(3);
    int32_t rs = -1, re = -1;
    const bool cut = e.nextRegion(c.maxSize, c.maxEvents, c.minLink, c.final, events, rs, re);
    EXPECT_EQ(cut, c.count > 0);
    EXPECT_EQ(events.size(), c.count);
    EXPECT_EQ(e.pending.size(), c.links.size() - c.count);
    if (c.count > 0) {
        EXPECT_EQ(events.front().pos, 100);
        EXPECT_EQ(events.back().pos, int32_t(100 * c.count));
        EXPECT_EQ(rs, 50);
        EXPECT_EQ(re, int32_t(100 * c.count) + 50);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, VariantPhaserRegions, testing::ValuesIn(REGION_CASES),
                         [](const testing::TestParamInfo<RegionCase>& info) { return std::string(info.param.name); });

// The scan of the queue goes on at the next window where it stopped: a queue
// that grows from window to window is cut as if it were scanned whole, also
// when the weakest link lies in a part scanned earlier, and new limits scan
// it again.
TEST(VariantPhaserRegions, ScanGoesOnAcrossWindows) {
    struct Step {
        std::vector<int32_t> links;  // events pushed before the call, as in RegionCase
        uint32_t bufferEnd;
        int32_t maxEvents;
        size_t count;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } sequences[] = {
        {"QueueGrowsWhileItsReadsAreMissing",
         {{{0}, 0, 1000, 0}, {{3}, 0, 1000, 0}, {{2}, 0, 1000, 0}, {{5}, 0, 1000, 0}, {{}, 450, 1000, 4}}},
        {"WeakestLinkOfAnEarlierScan", {{{0}, 0, 4, 0}, {{3}, 0, 4, 0}, {{2}, 0, 4, 0}, {{2}, 0, 4, 2}}},
        {"WeakLinkMetEarlier",
         {{{0}, 0, 1000, 0}, {{2}, 0, 1000, 0}, {{0}, 0, 1000, 0}, {{4}, 0, 1000, 0}, {{}, 250, 1000, 2}}},
        {"NewLimitsScanAgain", {{{0, 3, 2, 5, 1, 4}, 0, 1000, 0}, {{}, 0, 3, 2}}},
    };
    for (const auto& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        Fixture f({});
        f.start({});
        VariantPhaser::Engine& e = f.beginShard("chr1", 3000, 0, 3000);
        e.readVariantTracker.setStart(0);
        int32_t pos = 0;
        for (const Step& step : sequence.steps) {
            for (int32_t links : step.links) e.pending.push_back(pendingAt(pos += 100, links));
            e.readVariantTracker.extendTo(step.bufferEnd);
            std::vector<PhaseEvent> events;
            int32_t rs = -1, re = -1;
            const size_t held = e.pending.size();
            EXPECT_EQ(e.nextRegion(100000, step.maxEvents, 1, false, events, rs, re), step.count > 0);
            EXPECT_EQ(events.size(), step.count);
            EXPECT_EQ(e.pending.size(), held - step.count);
        }
    }
}

// ---- options ----

TEST(VariantPhaserOptions, LandInTheOptionsBlock) {
    Fixture f({"chr1 101 . A C . PASS . GT 0/1"});
    const VariantPhaserOptions& o =
        f.start({"--var_type", "all", "--ploidy", "3", "--call_conf", "12.5", "--trust_input_gt", "2", "--prune_ratio",
                 "0.35", "--read_flag_mask", "pass=DUP", "--ignore_del_len", "-1"})
            .options();
    EXPECT_EQ(o.var_type, 3);
    EXPECT_EQ(o.ploidy, 3);
    EXPECT_DOUBLE_EQ(o.call_conf, 12.5);
    EXPECT_TRUE(o.trust_input_gt);
    EXPECT_DOUBLE_EQ(o.prune_ratio, 0.35);
    EXPECT_EQ(o.read_flag_mask, 0x360304);
    EXPECT_EQ(o.ignore_del_len, -1);  // every deletion kept
    EXPECT_EQ(o.max_region_vars, 50000000);
    EXPECT_EQ(o.buffer_margin, 10000);
    EXPECT_EQ(f.start({"--var_type", "Both"}).options().var_type, 3);
    EXPECT_EQ(f.start({"--var_type", "indel"}).options().var_type, 2);
}

// Numbers are read whole and within their bounds, never by their prefix.
TEST(VariantPhaserOptions, RefuseNumbersNotWholeOrOutOfBounds) {
    Fixture f({"chr1 101 . A C . PASS . GT 0/1"});
    const struct {
        const char* option;
        const char* value;
        const char* message;
    } cases[] = {
        {"--prune_ratio", "x",
         "Error: VariantPhaser: invalid prune_ratio value \"x\", a number of at least 0 expected"},
        {"--ignore_del_len", "0x10",
         "Error: VariantPhaser: invalid ignore_del_len value \"0x10\", a whole number from -2147483648 to 2147483647 "
         "expected"},
        {"--trust_input_gt", "yes",
         "Error: VariantPhaser: invalid trust_input_gt value \"yes\", a whole number from -2147483648 to 2147483647 "
         "expected"},
        {"--max_region_size", "0",
         "Error: VariantPhaser: invalid max_region_size value \"0\", a whole number from 1 to 1000000000 expected"},
        {"--call_conf", "nan",
         "Error: VariantPhaser: invalid call_conf value \"nan\", a number of at least 0 expected"},
        {"--ploidy", "65", "VariantPhaser: invalid ploidy 65"},
        {"--ploidy", "2x", "VariantPhaser: invalid ploidy 2x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.value);
        EXPECT_THROW_MSG(f.start({c.option, c.value}), InvalidArgument, c.message);
    }
}

}  // namespace
