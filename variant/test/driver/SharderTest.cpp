#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "TraversalTestKit.h"
#include "base/Exception.h"
#include "driver/Sharder.h"

namespace {

// "group index contig start end", with "*" for the shard marked as merged first.
std::string describeShards(const Shard& shard) {
    return std::to_string(shard.group) + " " + std::to_string(shard.index) + " " + shard.contig + " " +
           std::to_string(shard.start) + " " + std::to_string(shard.end) + (shard.mergedFirst ? "*" : "");
}

// Takes every shard on one worker, submits each without results, and returns
// the production order and then the merge order.
std::pair<std::vector<std::string>, std::vector<std::string>> produceAndMerge(Sharder& sharder) {
    std::vector<std::string> produced;
    Shard shard;
    while (sharder.nextShard(shard, 0)) {
        produced.push_back(describeShards(shard));
        sharder.submit(shard, ShardResults(1), ShardTimes());
    }
    std::vector<std::string> merged;
    std::vector<Shard> shards;
    std::vector<ShardResults> results;
    while (sharder.takeReady(shards, results)) {
        for (const Shard& s : shards) merged.push_back(describeShards(s));
    }
    return {produced, merged};
}

class SharderTest : public ::testing::Test {
protected:
    void SetUp() override { progressLevel = 0; }
    void TearDown() override { progressLevel = 1; }
};

TEST_F(SharderTest, UnmappedShardIsCutFirstAndMergedLast) {
    ContigSet set({{"chr1", 2500}, {"chr2", 1000}});
    DriverOptions options = makeOptions(1, 1000, 100);
    Sharder sharder(wholeContigRegions(set), options);
    EXPECT_EQ(sharder.totalBases(), 3500u);
    auto [produced, merged] = produceAndMerge(sharder);
    const std::vector<std::string> cut = {"2 0 NO_COOR 0 0", "0 1 chr1 0 1000*", "0 2 chr1 1000 2000",
                                          "0 3 chr1 2000 2500", "1 4 chr2 0 1000"};
    EXPECT_EQ(produced, cut);
    const std::vector<std::string> order = {"0 1 chr1 0 1000*", "0 2 chr1 1000 2000", "0 3 chr1 2000 2500",
                                            "1 4 chr2 0 1000", "2 0 NO_COOR 0 0"};
    EXPECT_EQ(merged, order);
}

TEST_F(SharderTest, EmptyRegionYieldsOneShardAndNoRegionsNone) {
    ContigSet set({{"chr1", 100}});
    std::vector<TraverseRegion> regions = wholeContigRegions(set);
    regions.resize(1);
    regions[0].start = regions[0].end = 50;
    Sharder one(regions, makeOptions(1, 1000, 100));
    EXPECT_EQ(produceAndMerge(one).second, std::vector<std::string>{"0 0 chr1 50 50*"});

    Sharder none({}, makeOptions(1, 1000, 100));
    auto [produced, merged] = produceAndMerge(none);
    EXPECT_TRUE(produced.empty());
    EXPECT_TRUE(merged.empty());
}

TEST_F(SharderTest, ZeroShardSizeIsRefused) {
    ContigSet set({{"chr1", 100}});
    EXPECT_THROW(Sharder(wholeContigRegions(set), makeOptions(1, 0, 100)), InvalidArgument);
}

TEST_F(SharderTest, LastBusyWorkerNeverWaits) {
    ContigSet set({{"chr1", 3000}});
    DriverOptions options = makeOptions(1, 1000, 100);
    options.schedulerCapacity = 0;
    options.schedulerMemoryCapacity = 0;
    std::vector<TraverseRegion> regions = wholeContigRegions(set);
    regions.pop_back();  // no unmapped pass: the merge pointer is known from the start
    Sharder sharder(regions, options);
    Shard first, second;
    ASSERT_TRUE(sharder.nextShard(first, 0));
    ASSERT_TRUE(sharder.nextShard(second, 0));
    runWithDeadline([&] { sharder.submit(second, ShardResults(1), ShardTimes()); }, 20, "submit of the only worker");
}

TEST_F(SharderTest, WorkerAheadOfTheMergeWaitsUntilThePointerPassesItsShard) {
    ContigSet set({{"chr1", 3000}});
    DriverOptions options = makeOptions(2, 1000, 100);
    options.schedulerCapacity = 0;
    std::vector<TraverseRegion> regions = wholeContigRegions(set);
    regions.pop_back();
    Sharder sharder(regions, options);
    Shard first, second;
    ASSERT_TRUE(sharder.nextShard(first, 0));
    ASSERT_TRUE(sharder.nextShard(second, 1));
    ASSERT_EQ(second.index, 1);
    std::atomic<bool> returned{false};
    std::thread ahead([&] {
        sharder.submit(second, ShardResults(1), ShardTimes());
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned) << "shard 1 is ahead of the merge pointer and the queue is over capacity";
    sharder.submit(first, ShardResults(1), ShardTimes());
    ahead.join();
    EXPECT_TRUE(returned);
}

struct ProgressCase {
    const char* name;
    uint32_t contigLength;
    uint32_t shardSize;
    std::vector<int> percents;  // of the lines printed, in order
};

class ProgressTest : public SharderTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressTest, LineEachTimeAnotherFivePercentIsDone) {
    const ProgressCase& c = GetParam();
    ContigSet set({{"chr1", c.contigLength}});
    Sharder sharder(wholeContigRegions(set), makeOptions(1, c.shardSize, 100));
    progressLevel = 1;
    testing::internal::CaptureStderr();
    produceAndMerge(sharder);
    const std::string printed = testing::internal::GetCapturedStderr();
    const std::regex line(
        R"(progress (\d+)% @chr1:(\d+), elapsed \d+\.\d+s, est remaining \d+\.\d+s, peak mem \d+MB, user \d+\.\d+s, sys \d+\.\d+s, output queue size (\d+)\n)");
    std::vector<int> percents;
    auto it = std::sregex_iterator(printed.begin(), printed.end(), line);
    size_t consumed = 0;
    for (; it != std::sregex_iterator(); ++it) {
        const int pct = std::stoi((*it)[1]);
        percents.push_back(pct);
        // The line names the shard that crossed the step, 1-based.
        const uint64_t crossing = (static_cast<uint64_t>(pct) * c.contigLength / 100 + c.shardSize - 1) / c.shardSize;
        EXPECT_EQ(std::stoul((*it)[2]), (crossing - 1) * c.shardSize + 1);
        consumed += it->length();
    }
    EXPECT_EQ(consumed, printed.size()) << printed;
    EXPECT_EQ(percents, c.percents);
}

const ProgressCase PROGRESS_CASES[] = {
    {"TenPercentShards", 10000, 1000, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
    {"OnePercentShards", 100000, 1000, {5,  10, 15, 20, 25, 30, 35, 40, 45, 50,
                                        55, 60, 65, 70, 75, 80, 85, 90, 95, 100}},
    {"ThirtyPercentShards", 10000, 3000, {30, 60, 90, 100}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProgressTest, ::testing::ValuesIn(PROGRESS_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SharderTest, ProgressLevelZeroIsSilent) {
    ContigSet set({{"chr1", 10000}});
    Sharder sharder(wholeContigRegions(set), makeOptions(1, 1000, 100));
    testing::internal::CaptureStderr();
    produceAndMerge(sharder);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
