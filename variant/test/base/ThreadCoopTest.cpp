#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/Exception.h"
#include "base/TaskWait.h"
#include "base/ThreadCoop.h"
#include "base/Timer.h"
#include "support/TestSupport.h"

namespace {

using Names = std::vector<std::string>;

bool isReady(const std::future<void>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Submits from a thread outside the pools that called prioritize(), as the
// merge thread does.
std::future<void> submitPrioritized(thread_coop& pool, std::function<void()> task) {
    std::future<void> result;
    std::thread merge([&] {
        thread_coop::prioritize();
        result = pool.submit(std::move(task));
    });
    merge.join();
    return result;
}

TEST(ThreadCoop, ThreadsOutsideThePoolNeverRunTasks) {
    thread_coop pool;
    std::atomic<int32_t> ranOn{-2};
    std::future<void> task = pool.submit([&] { ranOn = thread_coop::threadIndex(); });

    pool.help(0);
    pool.help(50);
    std::thread merge([&] {
        thread_coop::prioritize();
        pool.help(0);
        pool.help(-1);
    });
    merge.join();
    EXPECT_FALSE(isReady(task));
    EXPECT_EQ(thread_coop::threadIndex(), -1);

    pool.spawn([] {});
    pool.join();
    ASSERT_TRUE(isReady(task));
    task.get();
    EXPECT_EQ(ranOn, 0);
}

TEST(ThreadCoop, WorkerAtLevelTwoRunsOnlyLevelsTwoToSeven) {
    thread_coop pool;
    std::promise<void> atLevelTwo, othersQueued;
    std::shared_future<void> othersQueuedFuture = othersQueued.get_future().share();
    Names order;  // appended by the single worker only
    Names ranWhileAtLevelTwo;
    std::vector<std::future<void>> deeper;

    pool.spawn([&] {
        std::future<void> a = pool.submit([&] {      // runs at nesting level 1
            std::future<void> b = pool.submit([&] {  // runs at nesting level 2
                atLevelTwo.set_value();
                othersQueuedFuture.wait();
                std::future<void> own = pool.submit([&] {  // runs at nesting level 3
                    order.push_back("level 2");
                    deeper.push_back(pool.submit([&] { order.push_back("level 3"); }));
                });
                pool.help(0);
                ranWhileAtLevelTwo = order;
                own.get();
            });
            pool.help(0);
            b.get();
        });
        pool.help(0);
        a.get();
    });

    atLevelTwo.get_future().wait();
    std::future<void> level0 = pool.submit([&] { order.push_back("level 0"); });
    std::future<void> level1 = submitPrioritized(pool, [&] { order.push_back("level 1"); });
    othersQueued.set_value();
    pool.join();

    EXPECT_EQ(ranWhileAtLevelTwo, (Names{"level 2", "level 3"}));
    // Each waiting level runs what it may, deepest first.
    EXPECT_EQ(order, (Names{"level 2", "level 3", "level 1", "level 0"}));
    level0.get();
    level1.get();
    for (auto& f : deeper) f.get();
}

TEST(ThreadCoop, PrioritizedTasksGoAheadOfLevelZero) {
    thread_coop pool;
    std::promise<void> go;
    std::shared_future<void> goFuture = go.get_future().share();
    Names order;  // appended by the single worker only
    pool.spawn([&] { goFuture.wait(); });

    std::vector<std::future<void>> done;
    done.push_back(pool.submit([&] { order.push_back("walker 1"); }));
    done.push_back(pool.submit([&] { order.push_back("walker 2"); }));
    done.push_back(submitPrioritized(pool, [&] { order.push_back("merge 1"); }));
    done.push_back(submitPrioritized(pool, [&] { order.push_back("merge 2"); }));
    go.set_value();
    pool.join();

    EXPECT_EQ(order, (Names{"merge 1", "merge 2", "walker 1", "walker 2"}));
    for (auto& f : done) f.get();
}

TEST(ThreadCoop, JoinDrainsQueuedTasksAndThePoolSpawnsAgain) {
    constexpr int TASKS = 200;
    thread_coop pool;
    std::atomic<int> ran{0};
    std::atomic<int> ranOffWorkerZero{0};
    std::promise<void> allRan;
    std::shared_future<void> allRanFuture = allRan.get_future().share();

    // Worker 0's main returns at once; it must keep running the tasks that
    // turn up while worker 1's main still runs.
    bool sawAllRan = false;
    pool.spawn([] {});
    pool.spawn([&] {
        sawAllRan = allRanFuture.wait_for(std::chrono::seconds(testkit::WAIT_SECONDS)) == std::future_status::ready;
    });
    // One at a time, so most tasks turn up after worker 0 ran out of work.
    std::vector<std::future<void>> done;
    for (int i = 0; i < TASKS; ++i) {
        done.push_back(pool.submit([&] {
            if (thread_coop::threadIndex() != 0) ++ranOffWorkerZero;
            if (++ran == TASKS) allRan.set_value();
        }));
        if (done.back().wait_for(std::chrono::seconds(testkit::WAIT_SECONDS)) != std::future_status::ready) break;
    }
    pool.join();
    EXPECT_TRUE(sawAllRan);
    EXPECT_EQ(ran, TASKS);
    EXPECT_EQ(ranOffWorkerZero, 0);

    // Join right after queueing: returns only after every task ran.
    std::array<int32_t, 2> indexes{-2, -2};
    for (int i = 0; i < TASKS; ++i) done.push_back(pool.submit([&] { ++ran; }));
    pool.spawn([&] { indexes[0] = thread_coop::threadIndex(); });
    pool.spawn([&] { indexes[1] = thread_coop::threadIndex(); });
    pool.join();
    EXPECT_EQ(ran, 2 * TASKS);
    EXPECT_EQ(indexes, (std::array<int32_t, 2>{0, 1}));
    for (auto& f : done) f.get();
}

TEST(ThreadCoop, DestroyedPoolLeavesBrokenPromises) {
    std::atomic<bool> ran{false};
    std::vector<std::future<void>> pending;
    {
        thread_coop pool;
        pool.spawn([] {});
        pool.join();
        for (int i = 0; i < 3; ++i) pending.push_back(pool.submit([&] { ran = true; }));
    }
    EXPECT_FALSE(ran);
    for (auto& f : pending) {
        try {
            f.get();
            ADD_FAILURE() << "expected a broken promise";
        } catch (const std::future_error& e) {
            EXPECT_EQ(e.code(), std::future_errc::broken_promise);
        }
    }
}

TEST(ThreadCoop, TaskExceptionReachesTheWaiter) {
    thread_coop pool;
    std::string caughtInWorker;
    pool.spawn([&] {
        std::future<void> inner = pool.submit([] { throw RuntimeError("inner failure"); });
        pool.help(0);
        try {
            inner.get();
        } catch (const RuntimeError& e) {
            caughtInWorker = e.what();
        }
    });
    pool.spawn([] {});

    std::future<void> thrown = pool.submit([] { throw RuntimeError("Error: Failed to open x.bam\n"); });
    std::future<void> empty = pool.submit(std::function<void()>());
    std::atomic<bool> laterRan{false};
    std::future<void> later = pool.submit([&] { laterRan = true; });

    EXPECT_THROW_MSG(thrown.get(), RuntimeError, "Error: Failed to open x.bam\n");
    EXPECT_THROW(empty.get(), std::bad_function_call);
    later.get();
    EXPECT_TRUE(laterRan);
    pool.join();
    EXPECT_EQ(caughtInWorker, "inner failure");
}

// Sums the numbers of the leaves below one node: every node submits its ten
// children and waits for them the way pool code does.
uint64_t fanOut(thread_coop& pool, int depth, uint64_t first) {
    if (depth == 0) return first;
    uint64_t span = 1;
    for (int i = 1; i < depth; ++i) span *= 10;
    std::array<uint64_t, 10> parts{};
    std::vector<std::future<void>> children;
    for (int i = 0; i < 10; ++i) {
        children.push_back(pool.submit(
            [&pool, &parts, i, depth, first, span] { parts[i] = fanOut(pool, depth - 1, first + i * span); }));
    }
    pool.help(0);
    for (auto& child : children) child.get();
    uint64_t sum = 0;
    for (uint64_t part : parts) sum += part;
    return sum;
}

uint64_t sumBelow(uint64_t n) {
    return n * (n - 1) / 2;
}

TEST(ThreadCoop, NestedFanOutFinishesWithTheRightSum) {
    constexpr int WORKERS = 8;
    auto start = std::chrono::steady_clock::now();
    thread_coop pool;
    // Every worker's main walks a tree of its own while the main thread waits
    // on a deeper tree from outside the pool.
    std::array<uint64_t, WORKERS> walkerSums{};
    for (int w = 0; w < WORKERS; ++w) {
        pool.spawn([&pool, &walkerSums] {
            int32_t index = thread_coop::threadIndex();
            walkerSums[index] = fanOut(pool, 3, 100000 + index * 1000);
        });
    }
    uint64_t rootSum = 0;
    std::future<void> root = pool.submit([&] { rootSum = fanOut(pool, 4, 0); });
    root.get();
    pool.join();

    EXPECT_EQ(rootSum, sumBelow(10000));
    for (int w = 0; w < WORKERS; ++w) {
        SCOPED_TRACE(w);
        uint64_t first = 100000 + w * 1000;
        EXPECT_EQ(walkerSums[w], sumBelow(first + 1000) - sumBelow(first));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// Round trips from outside the pool are handed to an idle worker that is
// still watching for work; a hand-off that went astray would hang here.
TEST(ThreadCoop, OutsideRoundTripsMixedWithPoolTasksAllRun) {
    for (int workers : {1, 3}) {
        SCOPED_TRACE(workers);
        thread_coop pool;
        std::atomic<int64_t> sum{0};
        // One worker's main keeps submitting tasks of its own meanwhile.
        pool.spawn([&pool, &sum] {
            for (int i = 0; i < 500; ++i) {
                std::future<void> own = pool.submit([&sum] { sum += 1000000; });
                pool.help(0);
                own.get();
            }
        });
        for (int w = 1; w < workers; ++w) pool.spawn([] {});
        for (int i = 0; i < 3000; ++i) {
            std::future<void> done = pool.submit([&sum, i] { sum += i; });
            if (i % 2) pool.help(0);
            done.get();
        }
        pool.join();
        EXPECT_EQ(sum.load(), 500LL * 1000000 + 3000LL * 2999 / 2);
    }
}

// On a thread outside the pool, help(0) may watch for the tasks it submitted
// only briefly: it returns while a long task still runs. A help(0) that
// waited for the task would never return: the deadline only bounds that hang.
TEST(ThreadCoop, HelpOutsideThePoolReturnsWhileATaskRuns) {
    thread_coop pool;
    pool.spawn([] {});
    std::promise<void> release, helped;
    std::shared_future<void> released = release.get_future().share();
    std::future<void> helpReturned = helped.get_future();
    std::future<void> task;
    bool taskDoneWhenHelpReturned = true;
    std::thread outside([&] {
        task = pool.submit([released] { released.wait(); });
        pool.help(0);
        taskDoneWhenHelpReturned = isReady(task);
        helped.set_value();
    });
    const bool returned = helpReturned.wait_for(std::chrono::seconds(testkit::WAIT_SECONDS)) == std::future_status::ready;
    release.set_value();
    outside.join();
    EXPECT_TRUE(returned) << "help(0) waited for the running task";
    EXPECT_FALSE(taskDoneWhenHelpReturned);
    task.get();
    pool.join();
}

TEST(ThreadCoop, IdleWaitsGoToTheWaitTimer) {
    TimerRecord idle;
    thread_coop pool(&idle);
    // help with a timeout waits that long for work that never comes.
    pool.spawn([&pool] { pool.help(20); });
    pool.join();
    EXPECT_GE(idle.calls.load(), 1u);
    EXPECT_GE(idle.wallMicros.load(), 15000u);
}

// The first failure comes out only after the slower tasks have ended, so
// none of them outlives the frame it reads.
TEST(ThreadCoop, WaitForTasksRethrowsTheFirstFailureAfterAllEnd) {
    thread_coop pool;
    for (int t = 0; t < 2; ++t) pool.spawn([] {});
    std::atomic<int> finished{0};
    std::vector<std::future<void>> done;
    done.push_back(pool.submit([] { throw RuntimeError("first"); }));
    done.push_back(pool.submit([&finished] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ++finished;
    }));
    done.push_back(pool.submit([] { throw RuntimeError("second"); }));
    EXPECT_THROW_MSG(waitForTasks(pool, done), RuntimeError, "first");
    EXPECT_EQ(finished.load(), 1);
    pool.join();
}

// helpUntil on a pool thread: the awaited task runs on the other thread; in
// one row it queues a sub-task that only the waiting thread is free to run
// (its own thread does not help), in the other nothing is queued and only
// the task's end can wake the waiter.
struct UntilCase {
    const char* name;
    bool queuesSubTask;
};

class HelpUntil : public ::testing::TestWithParam<UntilCase> {};

TEST_P(HelpUntil, ReturnsOnceTheTaskEnds) {
    const UntilCase& c = GetParam();
    thread_coop pool;
    std::promise<void> started, waited;
    std::future<void> startedFuture = started.get_future(), waitedFuture = waited.get_future();
    std::atomic<int32_t> waiterIndex{-1}, subTaskRanOn{-1};
    pool.spawn([] {});  // runs the task
    std::future<void> task = pool.submit([&] {
        started.set_value();
        // Late enough for the waiter to have found nothing queued.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (c.queuesSubTask) {
            std::future<void> sub = pool.submit([&] { subTaskRanOn = thread_coop::threadIndex(); });
            // Blocks without helping: only the waiter can run the sub-task.
            (void)sub.wait_for(std::chrono::seconds(testkit::WAIT_SECONDS));
        }
    });
    // The waiter starts once the task runs, so the task is the other thread's.
    startedFuture.wait();
    pool.spawn([&] {
        waiterIndex = thread_coop::threadIndex();
        pool.helpUntil(task);
        waited.set_value();
    });
    const bool returned = waitedFuture.wait_for(std::chrono::seconds(testkit::WAIT_SECONDS)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "helpUntil missed the end of the task";
    EXPECT_TRUE(isReady(task));
    if (c.queuesSubTask) {
        EXPECT_EQ(subTaskRanOn.load(), waiterIndex.load()) << "the waiter did not run the sub-task";
    }
    pool.join();
}

INSTANTIATE_TEST_SUITE_P(ThreadCoop, HelpUntil,
                         ::testing::Values(UntilCase{"SubTaskQueuedDuringTheWait", true},
                                           UntilCase{"NothingQueuedUntilTheEnd", false}),
                         [](const ::testing::TestParamInfo<UntilCase>& info) { return info.param.name; });

}  // namespace
