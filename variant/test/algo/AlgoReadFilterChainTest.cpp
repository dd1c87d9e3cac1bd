/*
 * Runs a read filter chain over a small real BAM with two registered test filters, one dropping
 * reads by name and one replacing them with counted copies. Tests that fetch add filters to a
 * chain, clone it for the worker context and read windows through the clone. The counters are
 * globals because cloning makes new filter objects, and SetUp resets them for every test. Call
 * counts show which results the chain remembers, and the number of live copies shows when it
 * deletes them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AlgoReadTestBam.h"
#include "algo/AlgoReadFilterChain.h"
#include "algo/DriverContext.h"
#include "readdata/read/BAMRead.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadFilter.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

// Calls of the test filters and copies alive, over all clones.
struct FilterLog {
    int dropCalls = 0;
    int copyCalls = 0;
    int secondCopyCalls = 0;
};
FilterLog filterLog;
int liveCopies = 0;

// A copy that counts itself.
class TrackedRead : public BAMRead {
public:
    // The cast throws std::bad_cast for a read that is not a BAMRead. A TrackedRead is one itself,
    // so a second copy filter can copy the first one's result. inputIndex is not a constructor
    // argument here and is carried over by hand.
    explicit TrackedRead(const Read& source)
        : BAMRead(dynamic_cast<const BAMRead&>(source).record, source.readGroup, false) {
        inputIndex = source.inputIndex;
        ++liveCopies;
    }
    ~TrackedRead() override { --liveCopies; }
};

// Drops reads whose name starts with "drop".
class DropFilter : public ReadFilter {
public:
    explicit DropFilter(std::string name) : ReadFilter(std::move(name)) {}
    // A null result drops the read; returning the same pointer keeps it without a copy.
    Read* apply(Read* read) override {
        ++filterLog.dropCalls;
        return std::strncmp(read->name, "drop", 4) == 0 ? nullptr : read;
    }
    std::unique_ptr<ReadFilter> clone(FAHandle*) const override { return std::make_unique<DropFilter>(name()); }
    static void printHelp(const char*) {}
};

// Replaces every read by a TrackedRead copy.
class CopyFilter : public ReadFilter {
public:
    explicit CopyFilter(std::string name) : ReadFilter(std::move(name)) {}
    // The new read is handed over to the chain, which has to delete it; the filter keeps no
    // pointer and leaves its input alone.
    Read* apply(Read* read) override {
        ++(second ? filterLog.secondCopyCalls : filterLog.copyCalls);
        return new TrackedRead(*read);
    }
    // Null is tested first because a std::string cannot be built from it. Any other text is
    // accepted and selects the first counter.
    bool setParams(const char* text) override {
        second = text && std::string(text) == "second";
        return true;
    }
    // Fetches run on clones, so the flag must travel along; otherwise both filters would count in
    // copyCalls.
    std::unique_ptr<ReadFilter> clone(FAHandle*) const override {
        auto copy = std::make_unique<CopyFilter>(name());
        copy->second = second;
        return copy;
    }
    static void printHelp(const char*) {}
    bool second = false;
};

// Static objects, so both names are registered before any test asks a chain to add them.
ReadFilterRegistrar<DropFilter> dropRegistrar("_ChainTestDrop", Listing::HIDDEN);
ReadFilterRegistrar<CopyFilter> copyRegistrar("_ChainTestCopy", Listing::HIDDEN);

// chr1 reads (0-based [start, end)): keepA and keepB [100, 150), dropMe
// [120, 170), long [300, 700), late [800, 850).
const char* SAM =
    "@HD\tVN:1.6\tSO:coordinate\n"
    "@SQ\tSN:chr1\tLN:10000\n"
    "@RG\tID:g1\tSM:s1\n"
    "keepA\t0\tchr1\t101\t60\t50M\t*\t0\t0\t*\t*\tRG:Z:g1\n"
    "keepB\t16\tchr1\t101\t60\t50M\t*\t0\t0\t*\t*\tRG:Z:g1\n"
    "dropMe\t0\tchr1\t121\t60\t50M\t*\t0\t0\t*\t*\tRG:Z:g1\n"
    "long\t0\tchr1\t301\t60\t400M\t*\t0\t0\t*\t*\tRG:Z:g1\n"
    "late\t0\tchr1\t801\t60\t50M\t*\t0\t0\t*\t*\tRG:Z:g1\n";

class AlgoReadFilterChainTest : public ::testing::Test {
protected:
    // The file must exist before it is opened, and both contexts share the one cache. The window
    // up to 2000 covers all five reads, the last of which ends at 850.
    void SetUp() override {
        testkit::writeBam(dir.file("chain.bam"), SAM);
        bam = std::make_unique<AlgoReadTestBam>(dir.file("chain.bam"));
        context.readCache = bam->cache.get();
        worker.readCache = bam->cache.get();
        filterLog = FilterLog{};
        liveCopies = 0;
        bam->cache->setContig("chr1");
        bam->cache->loadWindow(0, 2000);
    }

    std::vector<std::string> names(const std::vector<Read*>& reads) {
        std::vector<std::string> out;
        for (const Read* read : reads) out.push_back(read->name);
        return out;
    }

    // Declared before bam and so destroyed after it: the BAM is closed before the directory object
    // goes.
    testkit::TempDir dir;
    std::unique_ptr<AlgoReadTestBam> bam;
    std::string algoName = "TestAlgo";
    DriverContext context;
    DriverContext worker;
};

// Without filters the clone passes on the cache's own pointers and has nothing to remember.
TEST_F(AlgoReadFilterChainTest, WithoutFiltersReturnsTheSourceReads) {
    AlgoReadFilterChain chain(&algoName, &context, 0);
    auto clone = chain.clone(&worker);
    std::vector<Read*> direct;
    bam->cache->fetch(0, 400, 0, direct);
    std::vector<Read*> through;
    EXPECT_EQ(clone->fetch(0, 400, through), direct.size());
    EXPECT_EQ(through, direct);
    EXPECT_EQ(clone->resultCount(), 0u);
}

TEST_F(AlgoReadFilterChainTest, UnknownFilterIsRefused) {
    AlgoReadFilterChain chain(&algoName, &context, 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(chain.add("NoSuchFilter", nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown ReadFilter NoSuchFilter\n");
    EXPECT_EQ(chain.filterCount(), 0u);
}

TEST_F(AlgoReadFilterChainTest, DroppedReadNeverReachesLaterFiltersAndIsRememberedAcrossWindows) {
    AlgoReadFilterChain chain(&algoName, &context, 0);
    ASSERT_TRUE(chain.add("_ChainTestDrop", nullptr));
    ASSERT_TRUE(chain.add("_ChainTestCopy", nullptr));
    auto clone = chain.clone(&worker);
    std::vector<Read*> first;
    // Three reads overlap [0, 200). All three reach the drop filter, but only the two it keeps go
    // on to be copied.
    EXPECT_EQ(clone->fetch(0, 200, first), 2u);
    EXPECT_EQ(names(first), (std::vector<std::string>{"keepA", "keepB"}));
    EXPECT_EQ(filterLog.dropCalls, 3);
    EXPECT_EQ(filterLog.copyCalls, 2);  // dropMe never reached it
    // An overlapping window: the same copies, no filter called again.
    std::vector<Read*> again;
    // keepA, keepB and dropMe reach past 140 and were seen before, so only long is new: drop calls
    // go from 3 to 4 and copies from 2 to 3. The refusal of dropMe is remembered as well, or it
    // would be counted again.
    EXPECT_EQ(clone->fetch(140, 400, again), 3u);
    EXPECT_EQ(names(again), (std::vector<std::string>{"keepA", "keepB", "long"}));
    EXPECT_EQ(again[0], first[0]);
    EXPECT_EQ(again[1], first[1]);
    EXPECT_EQ(filterLog.dropCalls, 4);
    EXPECT_EQ(filterLog.copyCalls, 3);
    EXPECT_EQ(liveCopies, 3);
    // Reads with the same start and end are told apart.
    EXPECT_NE(first[0], first[1]);
}

TEST_F(AlgoReadFilterChainTest, AdvanceKeepsReadsStillReachableAndDeletesTheOthers) {
    AlgoReadFilterChain chain(&algoName, &context, 0);
    ASSERT_TRUE(chain.add("_ChainTestCopy", nullptr));
    auto clone = chain.clone(&worker);
    std::vector<Read*> reads;
    // No drop filter here, so dropMe is copied too and the count is 5.
    EXPECT_EQ(clone->fetch(0, 1000, reads), 5u);
    EXPECT_EQ(liveCopies, 5);
    // Ends are exclusive: a read ending at 150 still covers 149, so it may be wanted again, but
    // not from 150 on.
    clone->advance(149);  // inside keepA and keepB
    EXPECT_EQ(clone->resultCount(), 5u);
    clone->advance(150);  // their end
    EXPECT_EQ(clone->resultCount(), 3u);
    EXPECT_EQ(liveCopies, 3);
    clone->advance(700);  // dropMe ended at 170, long ends at 700; late starts later
    EXPECT_EQ(clone->resultCount(), 1u);
    // Destroying the clone deletes the copy it still holds.
    clone.reset();
    EXPECT_EQ(liveCopies, 0);
}

TEST_F(AlgoReadFilterChainTest, SecondCopyReplacesAndDeletesTheFirst) {
    AlgoReadFilterChain chain(&algoName, &context, 0);
    ASSERT_TRUE(chain.add("_ChainTestCopy", nullptr));
    ASSERT_TRUE(chain.add("_ChainTestCopy", "second"));
    auto clone = chain.clone(&worker);
    std::vector<Read*> reads;
    EXPECT_EQ(clone->fetch(0, 200, reads), 3u);
    EXPECT_EQ(filterLog.copyCalls, 3);
    EXPECT_EQ(filterLog.secondCopyCalls, 3);
    // The second filter copies the first one's copy, so six are made and the chain has to delete
    // the three in between.
    EXPECT_EQ(liveCopies, 3);  // the first filter's copies are gone
}

// The clone notices the new shard index through the worker context, with no call to advance. The
// filters run again, 3 + 3 = 6 calls, and the old copies are deleted, leaving 3.
TEST_F(AlgoReadFilterChainTest, AnotherShardForgetsWhatTheLastOneSaw) {
    AlgoReadFilterChain chain(&algoName, &context, 0);
    ASSERT_TRUE(chain.add("_ChainTestCopy", nullptr));
    auto clone = chain.clone(&worker);
    std::vector<Read*> reads;
    worker.shard.index = 4;
    EXPECT_EQ(clone->fetch(0, 200, reads), 3u);
    EXPECT_EQ(filterLog.copyCalls, 3);
    // The read source may hand out new reads at the old addresses now.
    worker.shard.index = 9;
    // The second fetch deletes the copies these pointers name, so they are let go first.
    reads.clear();
    EXPECT_EQ(clone->fetch(0, 200, reads), 3u);
    EXPECT_EQ(filterLog.copyCalls, 6);
    EXPECT_EQ(liveCopies, 3);
}

}  // namespace
