// Per-task cost of thread_coop against std::async(std::launch::async) on the
// same work: submit+get round trips and a nested fan-out in which every node
// waits on its children. Run by hand through run.sh; prints the ratios.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "base/ThreadCoop.h"

namespace {

constexpr int FAN = 10;
constexpr int DEPTH = 4;  // FAN^DEPTH leaves

using Clock = std::chrono::steady_clock;

double microsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// A little work per leaf so the trees do something.
uint64_t leafWork(uint64_t seed) {
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (int i = 0; i < 200; ++i) x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return x & 0xFF;
}

uint64_t treeCoop(thread_coop& pool, int depth, uint64_t first) {
    if (depth == 0) return leafWork(first);
    uint64_t span = 1;
    for (int i = 1; i < depth; ++i) span *= FAN;
    std::array<uint64_t, FAN> parts{};
    std::vector<std::future<void>> children;
    children.reserve(FAN);
    for (int i = 0; i < FAN; ++i)
        children.push_back(pool.submit(
            [&pool, &parts, i, depth, first, span] { parts[i] = treeCoop(pool, depth - 1, first + i * span); }));
    pool.help(0);
    uint64_t sum = 0;
    for (int i = 0; i < FAN; ++i) children[i].get(), sum += parts[i];
    return sum;
}

uint64_t treeAsync(int depth, uint64_t first) {
    if (depth == 0) return leafWork(first);
    uint64_t span = 1;
    for (int i = 1; i < depth; ++i) span *= FAN;
    std::vector<std::future<uint64_t>> children;
    children.reserve(FAN);
    for (int i = 0; i < FAN; ++i)
        children.push_back(std::async(std::launch::async, treeAsync, depth - 1, first + i * span));
    uint64_t sum = 0;
    for (auto& child : children) sum += child.get();
    return sum;
}

void report(const char* what, double coopMicros, int coopTasks, double asyncMicros, int asyncTasks) {
    double coop = coopMicros / coopTasks, async = asyncMicros / asyncTasks;
    printf("%-36s thread_coop %8.3f us/task   std::async %8.3f us/task   ratio %6.1fx\n", what, coop, async,
           async / coop);
}

}  // namespace

int main(int argc, char** argv) {
    int workers = argc > 1 ? atoi(argv[1]) : static_cast<int>(std::thread::hardware_concurrency());
    if (workers < 1) workers = 1;
    constexpr int ROUND_TRIPS = 20000, ASYNC_ROUND_TRIPS = 5000, REPEATS = 3;
    int tasksPerTree = 0;
    for (int d = 1, n = FAN; d <= DEPTH; ++d, n *= FAN) tasksPerTree += n;
    printf("workers %d, round trips %d (std::async %d), tree %d tasks (fan-out %d, depth %d), best of %d\n", workers,
           ROUND_TRIPS, ASYNC_ROUND_TRIPS, tasksPerTree, FAN, DEPTH, REPEATS);

    thread_coop pool;
    for (int i = 0; i < workers; ++i) pool.spawn([] {});
    std::atomic<uint64_t> sink{0};

    double bestMain = 1e300, bestWorker = 1e300, bestAsync = 1e300, bestTreeCoop = 1e300, bestTreeAsync = 1e300;
    uint64_t sumCoop = 0, sumAsync = 0;
    for (int r = 0; r < REPEATS; ++r) {
        // Round trips from a thread outside the pool: a worker runs each task.
        auto start = Clock::now();
        for (int i = 0; i < ROUND_TRIPS; ++i) {
            std::future<void> done = pool.submit([&sink, i] { sink += i; });
            done.get();
        }
        bestMain = std::min(bestMain, microsSince(start));

        // Round trips from a pool thread, which runs its own task while it waits.
        std::future<void> inPool = pool.submit([&] {
            auto s = Clock::now();
            for (int i = 0; i < ROUND_TRIPS; ++i) {
                std::future<void> done = pool.submit([&sink, i] { sink += i; });
                pool.help(0);
                done.get();
            }
            bestWorker = std::min(bestWorker, microsSince(s));
        });
        inPool.get();

        start = Clock::now();
        for (int i = 0; i < ASYNC_ROUND_TRIPS; ++i) std::async(std::launch::async, [&sink, i] { sink += i; }).get();
        bestAsync = std::min(bestAsync, microsSince(start));

        start = Clock::now();
        std::future<void> root = pool.submit([&] { sumCoop = treeCoop(pool, DEPTH, 0); });
        root.get();
        bestTreeCoop = std::min(bestTreeCoop, microsSince(start));

        start = Clock::now();
        sumAsync = treeAsync(DEPTH, 0);
        bestTreeAsync = std::min(bestTreeAsync, microsSince(start));
    }
    pool.join();

    report("submit+get from outside the pool", bestMain, ROUND_TRIPS, bestAsync, ASYNC_ROUND_TRIPS);
    report("submit+help+get from a pool thread", bestWorker, ROUND_TRIPS, bestAsync, ASYNC_ROUND_TRIPS);
    report("nested fan-out", bestTreeCoop, tasksPerTree, bestTreeAsync, tasksPerTree);
    if (sumCoop != sumAsync) {
        fprintf(stderr, "tree sums differ: %llu vs %llu\n", (unsigned long long)sumCoop, (unsigned long long)sumAsync);
        return 1;
    }
    return 0;
}
