/*
 * Exercises a bounded queue of pointers in which pushing null closes the queue. Items queued
 * before the close are still delivered in order, and afterwards each pop yields null. The threaded
 * tests rely on this: readers loop until null, so the null must be pushed after the last item.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/BlockingQueue.h"

namespace {

TEST(BlockingQueue, CloseDeliversQueuedItemsThenNullForever) {
    int a = 1, b = 2, c = 3;
    BlockingQueue<int> queue;
    EXPECT_TRUE(queue.push(&a));
    EXPECT_TRUE(queue.push(&b));
    EXPECT_TRUE(queue.push(nullptr));
    EXPECT_FALSE(queue.push(&c));
    EXPECT_FALSE(queue.push(nullptr));
    EXPECT_EQ(queue.pop(), &a);
    EXPECT_EQ(queue.pop(), &b);
    EXPECT_EQ(queue.pop(), nullptr);
    // The null is not used up by the first pop, so a single close can end several readers.
    EXPECT_EQ(queue.pop(), nullptr);
}

TEST(BlockingQueue, CloseWakesAWaitingReader) {
    BlockingQueue<int> queue;
    int sentinel = 0;
    int* got = &sentinel;
    // Either thread may get there first, and both orders must end in null. The result is read only
    // after the join.
    std::thread reader([&] { got = queue.pop(); });
    EXPECT_TRUE(queue.push(nullptr));
    reader.join();
    EXPECT_EQ(got, nullptr);
}

TEST(BlockingQueue, WriterWaitsWhileTheQueueIsFull) {
    constexpr uint32_t CAPACITY = 2;
    constexpr int ITEMS = 2000;
    std::vector<int> values(ITEMS);
    BlockingQueue<int> queue(CAPACITY);
    std::atomic<int> pushed{0};
    std::thread writer([&] {
        for (int& v : values) {
            ASSERT_TRUE(queue.push(&v));
            ++pushed;
        }
        ASSERT_TRUE(queue.push(nullptr));
    });
    // After the reader took n items, at most CAPACITY further pushes can have
    // completed.
    int taken = 0;
    while (int* item = queue.pop()) {
        ASSERT_EQ(item, &values[taken]);
        ++taken;
        // The counter rises after a push returns, so it can lag behind the queue but never lead
        // it. With capacity 2 and one item taken, at most 3 pushes can be counted.
        ASSERT_LE(pushed.load(), taken + static_cast<int>(CAPACITY));
    }
    writer.join();
    EXPECT_EQ(taken, ITEMS);
}

TEST(BlockingQueue, ManyWritersAndReadersDeliverEveryItemOnce) {
    constexpr int WRITERS = 3, READERS = 3, PER_WRITER = 1000;
    std::vector<int> values(WRITERS * PER_WRITER);
    // Readers update these counters concurrently, hence atomics. The index is the item's offset
    // within values.
    std::vector<std::atomic<int>> seen(values.size());
    BlockingQueue<int> queue(4);
    std::vector<std::thread> writers, readers;
    for (int r = 0; r < READERS; ++r) {
        readers.emplace_back([&] {
            while (int* item = queue.pop()) ++seen[item - values.data()];
        });
    }
    for (int w = 0; w < WRITERS; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < PER_WRITER; ++i) EXPECT_TRUE(queue.push(&values[w * PER_WRITER + i]));
        });
    }
    for (auto& t : writers) t.join();
    // Closing has to wait for the writers' join, because pushes after the close are refused. One
    // null then releases all three readers.
    EXPECT_TRUE(queue.push(nullptr));
    for (auto& t : readers) t.join();
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), 1) << "item " << i;
}

}  // namespace
