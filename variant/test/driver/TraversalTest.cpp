/*
 * Runs the traversal in-process over small synthetic contigs and checks what the probe algos and
 * the recording read source saw: merge order, shards per engine, window loads, trace lines and
 * failures. A typical test builds a ContigSet and options, adds probes with addProbe and calls
 * run, which starts a pool and hands the collected algos to runTraversal under a deadline. Probes
 * have to be added before run, and their records are read after it has returned. The failure tests
 * build a Walker themselves and call walk or workerMain without a pool.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "TraversalProbe.h"
#include "TraversalTestKit.h"
#include "base/Exception.h"
#include "driver/Sharder.h"
#include "driver/Traversal.h"
#include "driver/Walker.h"
#include "readdata/reference/IntervalList.h"

namespace {

// The merge lines of whole-contig shards: contigs in order, then "NO_COOR",
// which was cut first and so has index 0.
std::vector<std::string> expectedMergeOrder(const ContigSet& set, uint32_t shardSize) {
    std::vector<std::string> lines;
    // Mapped shards are numbered on from 1 across contigs. With chr1 of 25000 bases and shards of
    // 1000, chr1 takes 1 to 25 and the first line of chr2 is "1 26 chr2 0 1000".
    int index = 1;
    // NO_COOR is the last entry of the list, so this is both the number of real contigs and the
    // group of the unmapped shard.
    const int noCoorGroup = static_cast<int>(set.contigs.size()) - 1;
    for (int g = 0; g < noCoorGroup; ++g) {
        const GenomeRegion& contig = set.contigs[g];
        for (uint32_t start = 0; start < contig.end; start += shardSize) {
            // The last shard of a contig is cut at the contig end: chr3 of 5500 bases closes with
            // "2 41 chr3 5000 5500".
            lines.push_back(std::to_string(g) + " " + std::to_string(index++) + " " + contig.contig + " " +
                            std::to_string(start) + " " + std::to_string(std::min(start + shardSize, contig.end)));
        }
    }
    lines.push_back(std::to_string(noCoorGroup) + " 0 NO_COOR 0 0");
    return lines;
}

class TraversalTest : public ::testing::Test {
protected:
    // progressLevel is a global that outlives the fixture, so it is silenced for the test and
    // TearDown sets it to 1 again for the tests that follow.
    void SetUp() override { progressLevel = 0; }
    void TearDown() override { progressLevel = 1; }

    // Builds the probe through the registry, as the algo name plus its option words. The fixture
    // keeps ownership in `owned`, while `algos` holds the plain pointer that the traversal gets.
    // Returns null, and registers nothing, when creation yields no algo or one of another type.
    TraversalProbe* addProbe(std::vector<std::string> words) {
        words.insert(words.begin(), "_TraversalProbe");
        std::unique_ptr<Algo> algo = buildAlgo(&mainContext, words);
        auto* probe = dynamic_cast<TraversalProbe*>(algo.get());
        if (!probe) return nullptr;
        owned.push_back(std::move(algo));
        algos.push_back(probe);
        return probe;
    }

    void run(const ContigSet& set, const std::vector<TraverseRegion>& regions, const DriverOptions& options,
             WalkerReadSource* reads = nullptr) {
        // Declared outside the lambda so that its threads are joined only after the traversal has
        // ended, also when an exception of the traversal is passed on to the test.
        RunningPool pool(options.threadCount);
        // Capturing by reference is sound because runWithDeadline either waits for the body to end
        // or aborts the process.
        runWithDeadline([&] { runTraversal(regions, options, set.contigs, set.tids, algos, pool.pool, reads); }, 60,
                        "the traversal");
    }

    // Declared before `owned` and so destroyed after it: the algos are built with the address of
    // this context.
    DriverContext mainContext;
    std::vector<std::unique_ptr<Algo>> owned;
    std::vector<Algo*> algos;
};

// One scheduler setup for the merge order test; the merged lines must be the same for every row.
struct RunCase {
    const char* name;
    int threads;
    int groupRefLen;
    uint32_t capacity;
    int64_t memoryCapacity;
};

class MergeOrderTest : public TraversalTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(MergeOrderTest, EveryShardMergedOnceInGenomicOrderUnmappedLast) {
    const RunCase& c = GetParam();
    ContigSet set({{"chr1", 25000}, {"chr2", 10000}, {"chr3", 5500}});
    TestReference reference(set);
    // A window step of 250 gives four windows to a full shard of 1000.
    DriverOptions options = makeOptions(c.threads, 1000, 250);
    options.fa = reference.handle();
    options.groupRefLen = c.groupRefLen;
    options.schedulerCapacity = c.capacity;
    options.schedulerMemoryCapacity = c.memoryCapacity;
    // The pseudo-random sleep of up to 3 ms per shard lets workers finish out of order, so the
    // genomic order of the merge can't come from timing alone.
    TraversalProbe* probe = addProbe({"--delay_us", "3000", "--no_coor"});
    ASSERT_TRUE(probe);
    run(set, wholeContigRegions(set), options);

    const std::vector<std::string> expected = expectedMergeOrder(set, 1000);
    EXPECT_EQ(probe->merged, expected);
    // There is one engine per worker, and an engine that took no shard still has to leave its
    // entry.
    ASSERT_EQ(static_cast<int>(probe->takenPerEngine.size()), c.threads);
    std::vector<int> taken;
    for (const auto& engine : probe->takenPerEngine) taken.insert(taken.end(), engine.begin(), engine.end());
    // Which engine took which shard depends on timing, so only the union is checked. Once sorted
    // it must read 0, 1, 2 and so on; a shard taken twice or lost breaks the sequence.
    std::sort(taken.begin(), taken.end());
    ASSERT_EQ(taken.size(), expected.size());
    for (size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i], static_cast<int>(i)) << "shard taken twice or lost";
    // The 40 full shards have four windows each, and the last shard of chr3, 5000-5500, has two,
    // which makes 162. The unmapped shard adds none, since its reads go through exec_no_coor.
    EXPECT_EQ(probe->windows.size(), 4u * (25 + 10 + 5) + 2u);
}

// The last two rows are the tight ones. CapacityZero leaves no room by count, and
// MemoryCapacityOneResult allows 1024 bytes, exactly what one probe result reports by default.
// Both still have to finish before the deadline of run.
const RunCase RUN_CASES[] = {
    {"OneThread", 1, 1, 1000000, 6442450944LL},    {"TwoThreads", 2, 1, 1000000, 6442450944LL},
    {"EightThreads", 8, 1, 1000000, 6442450944LL}, {"EightThreadsWholeContigFills", 8, 1000000, 1000000, 6442450944LL},
    {"CapacityZero", 8, 1, 0, 6442450944LL},       {"MemoryCapacityOneResult", 8, 1, 1000000, 1024},
};

INSTANTIATE_TEST_SUITE_P(Runs, MergeOrderTest, ::testing::ValuesIn(RUN_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TraversalTest, OneWorkerTakesShardsInProductionOrder) {
    ContigSet set({{"chr1", 4500}, {"chr2", 2000}});
    TestReference reference(set);
    DriverOptions options = makeOptions(1, 1000, 1000);
    options.fa = reference.handle();
    TraversalProbe* probe = addProbe({"--no_coor"});
    run(set, wholeContigRegions(set), options);
    ASSERT_EQ(probe->takenPerEngine.size(), 1u);
    // Index 0 is the unmapped shard, 1 to 5 are chr1 (the fifth only 500 bases long), and 6 and 7
    // are chr2.
    EXPECT_EQ(probe->takenPerEngine[0], (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(TraversalTest, GroupWithoutShardIsPassedOver) {
    ContigSet set({{"chr1", 3000}, {"chr2", 500}, {"chr3", 800}});
    TestReference reference(set);
    IntervalList intervals;
    // The second interval starts past the 3000 bases of chr1 and is clipped to nothing, yet it
    // keeps group 1.
    ASSERT_TRUE(intervals.parseStrings("chr1:1-100,chr1:3001-3500,chr2:1-50,chr3:1-10"));
    // The traverse regions point back into this vector through `source`, so it has to live,
    // unchanged, until the run is over.
    std::vector<GenomeRegion> base;
    buildBaseRegions(set.contigs, &intervals, base);
    std::string shardText = "chr1:1-3000,chr2:1-500";
    GenomeRegionMap shardRegions;
    ASSERT_TRUE(parseGenomeRegionList(shardText.data(), shardRegions));
    std::vector<TraverseRegion> regions;
    uint64_t total = 0;
    ASSERT_TRUE(buildTraverseRegions(set.contigs, base, shardRegions, regions, total));
    DriverOptions options = makeOptions(2, 1000, 1000);
    options.mode = MODE_SHARDED_TRAVERSAL;
    options.fa = reference.handle();
    TraversalProbe* probe = addProbe({});
    run(set, regions, options);
    // The merge has to step from group 0 to group 2 without waiting for group 1. NO_COOR is not
    // among the shard regions, so here index 0 goes to the first mapped shard.
    EXPECT_EQ(probe->merged, (std::vector<std::string>{"0 0 chr1 0 100", "2 1 chr2 0 50"}));
}

// One thread, recorded read source: chr1 of 5000 bases in shards of 2500,
// windows of 1000, engines wanting 100 bases before and 50 after each window.
class WalkerReadTest : public TraversalTest {
protected:
    void runRecorded(DriverOptions options) { run(set, wholeContigRegions(set), options, &source); }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> guard(log->lock);
        return log->calls;
    }

    // Members are initialized in this order, and `source` copies the `log` pointer, so `log` has
    // to stay above it.
    ContigSet set{{{"chr1", 5000}}};
    std::shared_ptr<RecordingReadSource::Log> log = std::make_shared<RecordingReadSource::Log>();
    RecordingReadSource source{log, 250000};
};

TEST_F(WalkerReadTest, WindowsLoadWhatTheEnginesNeedAndUnmappedReadsComeInBatches) {
    TraversalProbe* probe = addProbe({"--before", "100", "--after", "50", "--no_coor"});
    runRecorded(makeOptions(1, 2500, 1000));
    // The single worker reads through its own clone of the source; the clone writes to the same
    // log, which is why its calls show up here.
    EXPECT_EQ(log->clones, 1);
    // The unmapped shard comes first and is fetched until a batch is empty. Then each window is
    // loaded with 100 bases before and 50 after it: 1000-2000 becomes 900-2050, and 2000-2500
    // becomes 1900-2550, past the shard end. The contig bounds still clip, so the first load
    // starts at 0 and the last ends at 5000.
    const std::vector<std::string> expected = {"contig NO_COOR", "unmapped 100000", "unmapped 100000", "unmapped 50000",
                                               "unmapped 0",     "contig chr1",     "load 0 1050",     "load 900 2050",
                                               "load 1900 2550", "contig chr1",     "load 2400 3500",  "load 3400 4500",
                                               "load 4400 5000"};
    EXPECT_EQ(calls(), expected);
    std::vector<std::string> windows;
    for (const auto& w : probe->windows)
        windows.push_back(std::to_string(w.shard) + ":" + std::to_string(w.start) + "-" + std::to_string(w.end));
    // The margins only widen the loads; the engines are still called on the plain windows, which
    // neither overlap nor leave gaps.
    EXPECT_EQ(windows, (std::vector<std::string>{"1:0-1000", "1:1000-2000", "1:2000-2500", "2:2500-3500", "2:3500-4500",
                                                 "2:4500-5000"}));
    // The fourth fetch returned 0 and only ends the loop, so it leads to no exec_no_coor call.
    EXPECT_EQ(probe->unmappedBatches, 3);
}

TEST_F(WalkerReadTest, UnmappedShardGoesOnlyToAlgosThatWantIt) {
    TraversalProbe* wants = addProbe({"--no_coor"});
    TraversalProbe* ignores = addProbe({});
    runRecorded(makeOptions(1, 2500, 1000));
    EXPECT_EQ(wants->merged.back(), "1 0 NO_COOR 0 0");
    EXPECT_EQ(wants->merged.size(), 3u);
    // The unmapped shard uses up index 0 even for an algo that ignores it, so the mapped shards
    // are 1 and 2 for both probes.
    EXPECT_EQ(ignores->merged, (std::vector<std::string>{"0 1 chr1 0 2500", "0 2 chr1 2500 5000"}));
    EXPECT_EQ(ignores->takenPerEngine[0], (std::vector<int>{1, 2})) << "no begin on the unmapped shard";
    EXPECT_EQ(wants->unmappedBatches, 3);
    EXPECT_EQ(ignores->unmappedBatches, 0);
}

TEST_F(WalkerReadTest, SkipNoCoorStillTakesTheUnmappedShardWithoutResults) {
    TraversalProbe* probe = addProbe({"--no_coor"});
    DriverOptions options = makeOptions(1, 2500, 1000);
    options.skipNoCoor = true;
    runRecorded(options);
    // The unmapped shard is still cut and takes index 0, but it is neither begun nor merged, even
    // though the probe asks for it.
    EXPECT_EQ(probe->merged, (std::vector<std::string>{"0 1 chr1 0 2500", "0 2 chr1 2500 5000"}));
    EXPECT_EQ(probe->takenPerEngine[0], (std::vector<int>{1, 2}));
    // rfind with position 0 can match only at the start, so this is a prefix test.
    for (const std::string& call : calls()) EXPECT_EQ(call.rfind("unmapped", 0), std::string::npos) << call;
}

struct TraceCase {
    const char* name;
    bool countReads;
    const char* pattern;  // one trace line: (index: contig:start-end) and, with reads, (reads)
};

class TraceLineTest : public WalkerReadTest, public ::testing::WithParamInterface<TraceCase> {};

TEST_P(TraceLineTest, LevelTwoPrintsOneLinePerShard) {
    const TraceCase& c = GetParam();
    addProbe({"--no_coor"});
    DriverOptions options = makeOptions(1, 2500, 1000);
    options.countReads = c.countReads;
    // Has to come after SetUp, which sets the level to 0, and before the run that prints the
    // lines.
    progressLevel = 2;
    testing::internal::CaptureStderr();
    runRecorded(options);
    progressLevel = 0;
    const std::string printed = testing::internal::GetCapturedStderr();
    const std::regex trace(c.pattern);
    std::vector<std::string> shards;
    // Group 1 is the shard as "index: contig:start-end", and group 2, present only in the pattern
    // with reads, is the read count. A mapped shard of 2500 bases loads three windows of 10
    // records each, hence 30.
    for (auto it = std::sregex_iterator(printed.begin(), printed.end(), trace); it != std::sregex_iterator(); ++it)
        shards.push_back(c.countReads ? (*it)[1].str() + " " + (*it)[2].str() : (*it)[1].str());
    // Reads per shard: the source's count since the previous shard.
    const std::vector<std::string> expected =
        c.countReads ? std::vector<std::string>{"0: NO_COOR:0-0 250000", "1: chr1:0-2500 30", "2: chr1:2500-5000 30"}
                     : std::vector<std::string>{"0: NO_COOR:0-0", "1: chr1:0-2500", "2: chr1:2500-5000"};
    EXPECT_EQ(shards, expected) << printed;
    // Progress names the one-based start of the last shard, so 2500 is printed as 2501.
    EXPECT_NE(printed.find("progress 100% @chr1:2501"), std::string::npos) << printed;
}

// Each pattern fixes what follows the finish time, so a line with a read count can't match the
// pattern without one, nor the other way round.
const TraceCase TRACE_CASES[] = {
    {"WithReads", true,
     R"((\d+: \S+) rcv'd at \d+\.\d{3} s, finished in \d+\.\d{3} s, (\d+) reads, mem = \d+M, timestamp \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\n)"},
    {"WithoutReads", false,
     R"((\d+: \S+) rcv'd at \d+\.\d{3} s, finished in \d+\.\d{3} s, mem = \d+M, timestamp \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\n)"},
};

INSTANTIATE_TEST_SUITE_P(Formats, TraceLineTest, ::testing::ValuesIn(TRACE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TraversalTest, WalkerWithoutReferenceOrReadsFails) {
    ContigSet set({{"chr1", 1000}});
    DriverOptions options = makeOptions(1, 1000, 100);
    Sharder sharder(wholeContigRegions(set), options);
    addProbe({});
    Walker walker(&sharder, set.contigs, set.tids, options, algos, nullptr, 0, nullptr);
    // walk throws to its caller, while workerMain turns the same exception into a message on
    // stderr and exit code 255.
    EXPECT_THROW_MSG(walker.walk(), Exception, "No read input or reference file set");
    // The threadsafe style runs the test anew in a fresh child process instead of continuing from
    // a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(workerMain(walker), ::testing::ExitedWithCode(255), "No read input or reference file set\n");
}

// An allocation failure in an engine ends the run naming the algo and the shard.
TEST_F(TraversalTest, AllocationFailureNamesTheAlgoAndShard) {
    ContigSet set({{"chr1", 3000}});
    TestReference reference(set);
    DriverOptions options = makeOptions(1, 1000, 500);
    options.fa = reference.handle();
    Sharder sharder(wholeContigRegions(set), options);
    addProbe({"--exhausted_at", "2"});  // shard 0 is the unmapped one, cut first
    Walker walker(&sharder, set.contigs, set.tids, options, algos, nullptr, 0, nullptr);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Shard 1 is 0-1000 and shard 2 is 1000-2000, printed one-based as 1001-2000. The expected
    // text is a regular expression, so its parentheses are escaped.
    EXPECT_EXIT(workerMain(walker), ::testing::ExitedWithCode(255),
                "Error: out of memory in _TraversalProbe on chr1:1001-2000 \\(a worker of the traversal\\)\n");
}

// The step goes straight into the options here, past the zero check of parseTraverseParam, so
// runTraversal has to refuse it by itself.
TEST_F(TraversalTest, ZeroWindowStepIsRefused) {
    ContigSet set({{"chr1", 1000}});
    DriverOptions options = makeOptions(1, 1000, 0);
    RunningPool pool(1);
    EXPECT_THROW(runTraversal(wholeContigRegions(set), options, set.contigs, set.tids, algos, pool.pool, nullptr),
                 InvalidArgument);
}

}  // namespace
