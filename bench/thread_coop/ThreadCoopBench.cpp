// Per-task cost of thread_coop against std::async(std::launch::async) on the
// same work: submit+get round trips and a nested fan-out in which every node
// waits on its children. Run by hand through run.sh; prints the ratios.
#include <algorithm>
#include <array>
#include <atomic>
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

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void report(const char* what, const std::vector<double>& coop, const std::vector<double>& async) {
    double c = median(coop), a = median(async);
    printf("%-40s thread_coop %8.3f us/task   std::async %8.3f us/task   ratio %6.1fx\n", what, c, a, a / c);
}

}  // namespace

int main(int argc, char** argv) {
    int workers = argc > 1 ? atoi(argv[1]) : static_cast<int>(std::thread::hardware_concurrency());
    if (workers < 1) workers = 1;
    // Short rounds, ours and the peer's interleaved, so load from other
    // processes hits both alike; each figure is the median over the rounds.
    constexpr int ROUND_TRIPS = 2000, ASYNC_ROUND_TRIPS = 500, ROUNDS = 15;
    int tasksPerTree = 0;
    for (int d = 1, n = FAN; d <= DEPTH; ++d, n *= FAN) tasksPerTree += n;
    printf("workers %d, per round: %d round trips (std::async %d), tree of %d tasks (fan-out %d, depth %d); "
           "median of %d rounds\n",
           workers, ROUND_TRIPS, ASYNC_ROUND_TRIPS, tasksPerTree, FAN, DEPTH, ROUNDS);

    thread_coop pool;
    for (int i = 0; i < workers; ++i) pool.spawn([] {});
    std::atomic<uint64_t> sink{0};

    std::vector<double> outsideHelp, outsideGet, inPool, async, treeCoopTimes, treeAsyncTimes;
    uint64_t sumCoop = 0, sumAsync = 0;
    for (int r = 0; r < ROUNDS; ++r) {
        // From a thread outside the pool, which never runs tasks: a worker runs
        // each one. First the documented wait (help(0), then get), then get alone.
        auto start = Clock::now();
        for (int i = 0; i < ROUND_TRIPS; ++i) {
            std::future<void> done = pool.submit([&sink, i] { sink += i; });
            pool.help(0);
            done.get();
        }
        outsideHelp.push_back(microsSince(start) / ROUND_TRIPS);

        start = Clock::now();
        for (int i = 0; i < ASYNC_ROUND_TRIPS; ++i) std::async(std::launch::async, [&sink, i] { sink += i; }).get();
        async.push_back(microsSince(start) / ASYNC_ROUND_TRIPS);

        start = Clock::now();
        for (int i = 0; i < ROUND_TRIPS; ++i) {
            std::future<void> done = pool.submit([&sink, i] { sink += i; });
            done.get();
        }
        outsideGet.push_back(microsSince(start) / ROUND_TRIPS);

        // From a pool thread, which runs its own task while it waits.
        std::future<void> fromPool = pool.submit([&] {
            auto s = Clock::now();
            for (int i = 0; i < ROUND_TRIPS; ++i) {
                std::future<void> done = pool.submit([&sink, i] { sink += i; });
                pool.help(0);
                done.get();
            }
            inPool.push_back(microsSince(s) / ROUND_TRIPS);
        });
        pool.help(0);
        fromPool.get();

        start = Clock::now();
        std::future<void> root = pool.submit([&] { sumCoop = treeCoop(pool, DEPTH, 0); });
        pool.help(0);
        root.get();
        treeCoopTimes.push_back(microsSince(start) / tasksPerTree);

        start = Clock::now();
        sumAsync = treeAsync(DEPTH, 0);
        treeAsyncTimes.push_back(microsSince(start) / tasksPerTree);
    }
    pool.join();

    report("submit+help+get from outside the pool", outsideHelp, async);
    report("submit+get from outside the pool", outsideGet, async);
    report("submit+help+get from a pool thread", inPool, async);
    report("nested fan-out", treeCoopTimes, treeAsyncTimes);
    if (sumCoop != sumAsync) {
        fprintf(stderr, "tree sums differ: %llu vs %llu\n", (unsigned long long)sumCoop, (unsigned long long)sumAsync);
        return 1;
    }
    return 0;
}
