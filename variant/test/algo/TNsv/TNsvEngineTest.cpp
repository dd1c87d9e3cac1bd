// TNsv over a tiny BAM, built as the driver builds it: the engine's read
// range, regions and pair evidence per window, the tumor coverage, the read
// flag mask, and the read-group table of the constructor.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "algo/AlgoReadTestBam.h"
#include "algo/TNsv/TNsv.h"
#include "base/Exception.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/reference/FAHandle.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

// A two-contig reference, a BAM of `reads` (SAM lines) with read groups
// `groups` (header lines), and TNsv built from options.
class TNsvFixture {
public:
    TNsvFixture(const std::string& groups, const std::string& reads) : genome({{"chr1", 2000}, {"chr2", 1000}}, 7) {
        genome.writeFasta(dir.file("ref.fa"));
        testkit::writeBam(dir.file("in.bam"), genome.samHeader(groups) + reads);
        bam = std::make_unique<AlgoReadTestBam>(dir.file("in.bam"));
        reference = std::make_unique<FAHandle>(dir.file("ref.fa"));
        context.readCache = bam->cache.get();
        context.reference = reference.get();
        context.runDir = dir.path();
    }
    ~TNsvFixture() {
        engine.reset();
        tnsv.reset();
    }

    TNsv& build(std::vector<std::string> options) {
        // The evidence files stand-alone TNsv requires; options may name others.
        words_ = {"TNsv", "--data_tmp_output", dir.file("data.vcf.gz"), "--mate_tmp_output", dir.file("mate.vcf.gz")};
        words_.insert(words_.end(), options.begin(), options.end());
        words_.push_back(dir.file("ev"));
        argv_.clear();
        for (std::string& word : words_) argv_.push_back(word.data());
        argv_.push_back(nullptr);
        optind = 1;
        tnsv = std::make_unique<TNsv>(&context, int(words_.size()), argv_.data());
        return *tnsv;
    }
    // A new engine begun on the shard [start, end) of chr1.
    Algo::Engine& beginShard(uint32_t start, uint32_t end) {
        worker = context;
        contig = GenomeRegion{"chr1", 0, 2000};
        worker.contig = &contig;
        worker.shard.contig = "chr1";
        worker.shard.start = start;
        worker.shard.end = end;
        engine = tnsv->createEngine(&worker);
        engine->begin();
        return *engine;
    }
    // Runs `windows` of the shard [start, end) of chr1; the mate file's text.
    std::string runShard(uint32_t start, uint32_t end, const std::vector<std::pair<uint32_t, uint32_t>>& windows,
                         std::vector<uint32_t>* neededStarts = nullptr) {
        beginShard(start, end);
        bam->cache->setContig("chr1");
        for (const auto& [from, to] : windows) {
            bam->cache->loadWindow(engine->start, std::min(to + TNsv::WINDOW_LAG, 2000u));
            engine->exec(from, to);
            if (neededStarts) neededStarts->push_back(engine->start);
        }
        auto* e = static_cast<TNsv::Engine*>(engine.get());
        last = {e->fetchStart, e->fetchEnd, e->tumorCoverage};
        std::unique_ptr<Algo::Result> result = engine->result();
        auto& files = static_cast<TNsv::Result&>(*result);
        // A shard file is made at its first line.
        EXPECT_EQ(files.dataPath, "");
        return files.matePath.empty() ? "" : testkit::readFile(files.matePath);
    }

    struct Window {
        uint32_t fetchStart = 0;
        uint32_t fetchEnd = 0;
        std::vector<uint64_t> coverage;
    } last;

    testkit::TempDir dir;
    testkit::SyntheticGenome genome;
    std::unique_ptr<AlgoReadTestBam> bam;
    std::unique_ptr<FAHandle> reference;
    DriverContext context;
    DriverContext worker;
    GenomeRegion contig;
    std::unique_ptr<TNsv> tnsv;
    std::unique_ptr<Algo::Engine> engine;

private:
    std::vector<std::string> words_;
    std::vector<char*> argv_;
};

const char* const TWO_SAMPLES = "@RG\tID:t\tSM:tumor\n@RG\tID:n\tSM:normal\n";

std::string samRead(const std::string& name, int flag, int pos, int mapq, const std::string& mate, int matePos,
                    const std::string& group) {
    return name + "\t" + std::to_string(flag) + "\tchr1\t" + std::to_string(pos) + "\t" + std::to_string(mapq) +
           "\t50M\t" + mate + "\t" + std::to_string(matePos) + "\t0\t" + std::string(50, 'A') + "\t" +
           std::string(50, 'I') + "\tRG:Z:" + group + "\n";
}

// 1-based positions. Forward p1 and reverse p3 are 1000 and -500 from their
// mates (evidence), p2 and p4 one base inside (normal); p5 has mapping
// quality 255, p7 5; p9's mate on chr2 lies 100 on; p8 starts past the shard.
const std::string PAIRS = samRead("p1", 33, 11, 60, "=", 1011, "t") + samRead("p2", 33, 21, 60, "=", 1020, "t") +
                          samRead("p5", 9, 31, 255, "=", 31, "t") + samRead("p6", 1, 41, 60, "=", 501, "n") +
                          samRead("p7", 33, 61, 5, "=", 1000, "t") + samRead("p9", 33, 81, 60, "chr2", 181, "t") +
                          samRead("p3", 17, 701, 60, "=", 1201, "t") + samRead("p4", 17, 711, 60, "=", 1210, "t") +
                          samRead("p8", 33, 1051, 60, "=", 1800, "t");

const std::string PAIR_LINES =
    "chr1\t1011\tp1\t*\t*\t33\t*\tAR=0;TN=1;OR=1;aprrname=chr1;aprpos=10;aprmapq=60;aprend=60\n"
    "chr1\t501\tp6\t*\t*\t1\t*\tAR=1;TN=0;OR=1;aprrname=chr1;aprpos=40;aprmapq=60;aprend=90\n"
    "chr1\t1201\tp3\t*\t*\t17\t*\tAR=0;TN=1;OR=0;aprrname=chr1;aprpos=700;aprmapq=60;aprend=750\n";

TEST(TNsvEngine, RegionsTrailTheWindows) {
    TNsvFixture f(TWO_SAMPLES, PAIRS);
    f.build({"--tumor_sample", "tumor", "--normal_sample", "normal"}).init();
    // A first window of 150 bases that is not the last has an empty region.
    EXPECT_EQ(f.runShard(0, 1000, {{0, 150}}), "");
    std::vector<uint32_t> needed;
    EXPECT_EQ(f.runShard(0, 1000, {{0, 150}, {150, 1000}}, &needed), PAIR_LINES);
    EXPECT_EQ(needed, (std::vector<uint32_t>{0, 700}));
    // The last window fetches 150 bases past the shard.
    EXPECT_EQ(f.last.fetchStart, 0u);
    EXPECT_EQ(f.last.fetchEnd, 1150u);
    // Windows of 400: regions [0, 250), [250, 650), [650, 1000) hold each read once.
    EXPECT_EQ(f.runShard(0, 1000, {{0, 400}, {400, 800}, {800, 1000}}, &needed), PAIR_LINES);
}

TEST(TNsvEngine, ReadRangeWidensWithinTheContig) {
    TNsvFixture f(TWO_SAMPLES, PAIRS);
    f.build({"--tumor_sample", "tumor", "--normal_sample", "normal"}).init();
    for (const auto& [start, end, wantStart, wantEnd] :
         {std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>{0, 1000, 0, 1150},
          {500, 1000, 350, 1150},
          {1900, 2000, 1750, 2000}}) {
        Algo::Engine& engine = f.beginShard(start, end);
        EXPECT_EQ(engine.start, wantStart) << start;
        EXPECT_EQ(engine.end, wantEnd) << start;
        engine.result();
    }
}

// Every fetched tumor read counts for the coverage, pair evidence or not
// (p7 at mapping quality 5); the normal read p6 does not. Mapping quality
// 255 (p5) is a fixed bit of the read flag mask: such reads are not fetched.
TEST(TNsvEngine, TumorCoverageCountsEveryTumorRead) {
    TNsvFixture f(TWO_SAMPLES, PAIRS);
    f.build({"--tumor_sample", "tumor", "--normal_sample", "normal"}).init();
    f.runShard(0, 1000, {{0, 1000}});
    ASSERT_EQ(f.last.coverage.size(), 1150u);
    const std::map<uint32_t, uint64_t> depth{{5, 0},  {15, 1},  {25, 2},  {45, 2},  {65, 2},
                                             {85, 2}, {105, 2}, {720, 2}, {1060, 1}};
    for (const auto& [pos, want] : depth) EXPECT_EQ(f.last.coverage[pos], want) << pos;
}

// The option can keep duplicates or drop more, never keep unmapped or
// QC-fail reads.
TEST(TNsvEngine, ReadFlagMaskKeepsFixedBits) {
    TNsvFixture f(TWO_SAMPLES, PAIRS);
    EXPECT_EQ(f.build({"--tumor_sample", "tumor", "--normal_sample", "normal"}).params.readFlagMask, 0x360604u);
    EXPECT_EQ(f.build({"--tumor_sample", "tumor", "--normal_sample", "normal", "--read_flag_mask", "pass=all"})
                  .params.readFlagMask,
              0x360204u);
    EXPECT_EQ(f.build({"--tumor_sample", "tumor", "--normal_sample", "normal", "--read_flag_mask", "drop=SECONDARY"})
                  .params.readFlagMask,
              0x360704u);
}

// The owner's block is copied whole; the mask is computed again from the
// owner's text, and the read groups are checked as stand-alone.
TEST(TNsvEngine, OwnerConstructorCopiesTheBlock) {
    TNsvFixture f(TWO_SAMPLES, PAIRS);
    SvEvidenceParams block;
    block.min_maq_sv = 20;
    block.syn_mode = 1;
    block.min_isize = -300;
    block.callMinReadSupport = 4;
    block.intrusionThresGiven = 1;
    block.readFlagMask = 0;
    TNsv::OwnerSetup setup;
    setup.readFlagMaskText = "pass=DUP";
    setup.normalSample = "normal";
    setup.tumorSample = "tumor";
    setup.output = f.dir.file("ev");
    const TNsv owned(&f.context, "Kelvano", block, setup);
    EXPECT_EQ(owned.name(), "Kelvano");
    EXPECT_EQ(owned.params.min_maq_sv, 20);
    EXPECT_EQ(owned.params.syn_mode, 1);
    EXPECT_EQ(owned.params.min_isize, -300);
    EXPECT_EQ(owned.params.callMinReadSupport, 4);
    EXPECT_EQ(owned.params.intrusionThresGiven, 1);
    EXPECT_EQ(owned.params.readFlagMask, 0x360204u);
    EXPECT_EQ(owned.params.readFlagMaskFixed, 0x360204u);
    EXPECT_EQ(owned.tumorSampleIndex, 0);
    EXPECT_EQ(owned.normalSampleIndex, 1);
    setup.tumorSample = "other";
    EXPECT_THROW_MSG(TNsv(&f.context, "Kelvano", block, setup), InvalidArgument, "Kelvano: unmatched sample name");
}

struct GroupCase {
    const char* name;
    const char* groups;
    std::vector<std::string> options;
    int forceSecondIndex;  // > 0: the second read group's sample index
    const char* fault;     // null: builds
};

const GroupCase GROUP_CASES[] = {
    {"TumorAndNormal", TWO_SAMPLES, {"--tumor_sample", "tumor", "--normal_sample", "normal"}, 0, nullptr},
    {"TumorOnly", "@RG\tID:t\tSM:tumor\n", {"--tumor_sample", "tumor"}, 0, nullptr},
    {"OneNameOneIndexIsOneSample",
     "@RG\tID:t1\tSM:tumor\n@RG\tID:t2\tSM:tumor\n",
     {"--tumor_sample", "tumor"},
     0,
     nullptr},
    {"OneNameTwoIndexes",
     "@RG\tID:t1\tSM:tumor\n@RG\tID:t2\tSM:tumor\n",
     {"--tumor_sample", "tumor"},
     5,
     "TNsv: multiple tumor sample id"},
    {"NormalNameTwoIndexes",
     "@RG\tID:n1\tSM:normal\n@RG\tID:n2\tSM:normal\n@RG\tID:t\tSM:tumor\n",
     {"--tumor_sample", "tumor", "--normal_sample", "normal"},
     5,
     "TNsv: multiple normal sample id"},
    {"TumorNameIsNormalName",
     "@RG\tID:x\tSM:x\n",
     {"--tumor_sample", "x", "--normal_sample", "x"},
     0,
     "TNsv: normal sample id not initialized"},
    {"TumorNameIsNormalNameTwoIndexes",
     "@RG\tID:x1\tSM:x\n@RG\tID:x2\tSM:x\n",
     {"--tumor_sample", "x", "--normal_sample", "x"},
     5,
     "TNsv: multiple tumor sample id"},
    {"NoTumorOption", "@RG\tID:t\tSM:tumor\n", {}, 0, "TNsv: unmatched sample name"},
    {"OtherSample", TWO_SAMPLES, {"--tumor_sample", "tumor"}, 0, "TNsv: unmatched sample name"},
};

class TNsvReadGroups : public testing::TestWithParam<GroupCase> {};

TEST_P(TNsvReadGroups, MatchSamples) {
    const GroupCase& c = GetParam();
    TNsvFixture f(c.groups, "");
    if (c.forceSecondIndex > 0) f.bam->cache->header->readGroups[1].sampleIndex = c.forceSecondIndex;
    if (c.fault) {
        EXPECT_THROW_MSG(f.build(c.options), InvalidArgument, c.fault);
        return;
    }
    TNsv& tnsv = f.build(c.options);
    EXPECT_EQ(tnsv.tumorSampleIndex, 0);
    EXPECT_EQ(tnsv.normalSampleIndex, c.options.size() > 2 ? 1 : -1);
    EXPECT_EQ(tnsv.supportedModes(), (1u << MODE_TRAVERSAL) | (1u << MODE_SHARDED_TRAVERSAL));
}

INSTANTIATE_TEST_SUITE_P(Header, TNsvReadGroups, testing::ValuesIn(GROUP_CASES),
                         [](const testing::TestParamInfo<GroupCase>& info) { return std::string(info.param.name); });

}  // namespace
