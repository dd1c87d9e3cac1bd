#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "driver/ShardScheduler.h"

namespace {

const char* const CHR_A = "chrA";
const char* const CHR_B = "chrB";

Shard makeShard(const char* contig, uint32_t start, uint32_t end, int index) {
    Shard shard;
    shard.contig = contig;
    shard.start = start;
    shard.end = end;
    shard.index = index;
    return shard;
}

// Hands out a fixed list of shards in order.
class ListScheduler : public ShardScheduler {
public:
    ListScheduler(std::vector<Shard> shards, int workers, int groupRefLen, int groupRefGap, int inter, int intra)
        : ShardScheduler(workers, groupRefLen, groupRefGap, inter, intra), shards_(std::move(shards)) {}

    int produced() const { return static_cast<int>(next_); }

protected:
    bool produceShard(Shard& out) override {
        if (next_ == shards_.size()) return false;
        out = shards_[next_++];
        return true;
    }

private:
    std::vector<Shard> shards_;
    size_t next_ = 0;
};

// chrA: shards 0..3 of 100 bases; chrB: shards 4 and 5.
std::vector<Shard> twoContigs() {
    std::vector<Shard> shards;
    for (int i = 0; i < 4; ++i) shards.push_back(makeShard(CHR_A, i * 100, i * 100 + 100, i));
    shards.push_back(makeShard(CHR_B, 0, 100, 4));
    shards.push_back(makeShard(CHR_B, 100, 200, 5));
    return shards;
}

int take(ShardScheduler& scheduler, int worker) {
    Shard shard;
    return scheduler.nextShard(shard, worker) ? shard.index : -1;
}

TEST(ShardSchedulerTest, DefaultFillsHoldOneShardSoOneWorkerTakesProductionOrder) {
    ListScheduler scheduler(twoContigs(), 1, 1, 1, 2, 1);
    for (int expected = 0; expected < 6; ++expected) {
        EXPECT_EQ(take(scheduler, 0), expected);
        EXPECT_EQ(scheduler.produced(), expected + 1) << "shards are produced one per request";
    }
    EXPECT_EQ(take(scheduler, 0), -1);
}

TEST(ShardSchedulerTest, FillTakesOneContigUpToTheSpanAndTheGap) {
    // Span limit: 250 bases reached after the third shard of chrA.
    ListScheduler bySpan(twoContigs(), 2, 250, 1000, 0, 0);
    EXPECT_EQ(take(bySpan, 0), 0);
    EXPECT_EQ(take(bySpan, 1), 3) << "queue 0 holds 1 and 2";
    EXPECT_EQ(take(bySpan, 0), 1);

    // Gap limit 150 from the end (100) of the fill's first shard: 1 (start
    // 100) and 2 (start 200) join, 3 (start 300) opens the next fill.
    ListScheduler byGap(twoContigs(), 2, 100000, 150, 0, 0);
    EXPECT_EQ(take(byGap, 0), 0);
    EXPECT_EQ(take(byGap, 1), 3);
    EXPECT_EQ(take(byGap, 1), 4) << "a new contig always opens a fill";
}

TEST(ShardSchedulerTest, UnmappedShardIsAloneInItsFill) {
    std::vector<Shard> shards = {makeShard(NO_COOR_CONTIG, 0, 0, 0), makeShard(NO_COOR_CONTIG, 0, 0, 1)};
    ListScheduler scheduler(shards, 2, 100000, 100000, 0, 0);
    EXPECT_EQ(take(scheduler, 0), 0);
    EXPECT_EQ(take(scheduler, 1), 1);
}

TEST(ShardSchedulerTest, LoneBusyWorkerGetsTheOldestQueuedShard) {
    ListScheduler scheduler(twoContigs(), 2, 100000, 100000, 0, 0);
    EXPECT_EQ(take(scheduler, 1), 0);  // queue 1: 1 2 3
    EXPECT_EQ(take(scheduler, 0), 4);  // queue 0: 5
    EXPECT_EQ(take(scheduler, -1), 1);
    EXPECT_EQ(take(scheduler, -1), 2);
}

struct StealCase {
    const char* name;
    int inter;
    int intra;
    int expected;  // shard the idle worker steals; -2: computed from nrand48
};

class StealTest : public ::testing::TestWithParam<StealCase> {};

// Queue 0 holds chrA's 1 2 3, queue 1 holds chrB's 5, production is over;
// worker 2 is idle and steals.
TEST_P(StealTest, IdleWorkerStealsByPolicy) {
    const StealCase& c = GetParam();
    ListScheduler scheduler(twoContigs(), 3, 100000, 100000, c.inter, c.intra);
    ASSERT_EQ(take(scheduler, 0), 0);
    ASSERT_EQ(take(scheduler, 1), 4);
    int expected = c.expected;
    if (expected == -2) {
        // The scheduler's generator starts from the state 7919, 0, 0.
        unsigned short state[3] = {7919, 0, 0};
        const std::vector<std::vector<int>> queues = {{1, 2, 3}, {5}};
        const std::vector<int>& victim = c.inter == 2 ? queues[nrand48(state) % 2] : queues[0];
        expected = victim[nrand48(state) % victim.size()];
    }
    EXPECT_EQ(take(scheduler, 2), expected);
}

const StealCase STEAL_CASES[] = {
    {"LeastFirst", 0, 0, 5}, {"LeastLast", 0, 1, 5},   {"MostFirst", 1, 0, 1},
    {"MostLast", 1, 1, 3},   {"MostRandom", 1, 2, -2}, {"RandomRandom", 2, 2, -2},
};

INSTANTIATE_TEST_SUITE_P(Policies, StealTest, ::testing::ValuesIn(STEAL_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShardSchedulerTest, WithDefaultPoliciesTheIdleWorkerTakesTheBackOfTheOtherQueue) {
    std::vector<Shard> shards = twoContigs();
    shards.resize(4);
    ListScheduler scheduler(shards, 2, 100000, 100000, 2, 1);
    EXPECT_EQ(take(scheduler, 0), 0);
    EXPECT_EQ(take(scheduler, 1), 3);
    EXPECT_EQ(take(scheduler, 1), 2);
    EXPECT_EQ(take(scheduler, 0), 1);
    EXPECT_EQ(take(scheduler, 1), -1);
    EXPECT_EQ(take(scheduler, 0), -1);
}

}  // namespace
