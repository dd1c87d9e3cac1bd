/*
 * Tests parallel compression in BGZFHandle, switched on by set_async with a thread_coop pool. The
 * usual reference is a file that writeSerial makes from the same records at the same level, and
 * the parallel file must equal it byte for byte. Offsets are checked along a second path:
 * voffset() gives provisional positions while writing, blockDone turns them into final ones, and
 * these must match the serial positions. The pool is built before the parallel writer, set_async
 * comes before the data meant for the pool, and close() comes before the file is read back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/ThreadCoop.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/OpenHandle.h"
#include "support/TestSupport.h"

namespace {

using testkit::readFile;
using testkit::TempDir;

// A pool with `n` started threads, joined on destruction.
struct Pool {
    explicit Pool(int n) {
        for (int i = 0; i < n; ++i) pool.spawn([] {});
    }
    ~Pool() { pool.join(); }
    thread_coop pool;
};

// Records voffset() values in write order and translates them as the
// notifications come in.
struct Translator {
    std::vector<int64_t> recorded;
    // Runs parallel to recorded: entry i of both belongs to the i-th record() call. A -1 marks an
    // offset that no notification has covered yet.
    std::vector<int64_t> translated;
    std::vector<std::pair<int64_t, int64_t>> calls;
    // First entry still waiting for translation. It only moves forward, so recorded must be
    // ascending: the loop in blockDone stops at the first offset above from. There is no lock
    // here, so record() and blockDone must not run at the same time.
    size_t next = 0;

    static void blockDone(void* context, int64_t from, int64_t to) {
        auto* self = static_cast<Translator*>(context);
        self->calls.emplace_back(from, to);
        while (self->next < self->recorded.size() && self->recorded[self->next] <= from) {
            // Both offsets lie in the same block, so the distance between them carries over. With
            // from = (1 << 16) | 65280, to = (20000 << 16) | 65280 and a recorded (1 << 16) | 100,
            // the result is (20000 << 16) | 100.
            self->translated[self->next] = to + self->recorded[self->next] - from;
            ++self->next;
        }
    }
    void record(int64_t v) {
        recorded.push_back(v);
        translated.push_back(-1);
    }
};

// Sequence lengths run from 10 to 99, so records meet the block borders at varying places. For i =
// 1 the line has position 107 and 11 times the letter C.
std::vector<std::string> records(int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back("r" + std::to_string(i) + "\t0\tchr2\t" + std::to_string(i * 7 + 100) + "\t" +
                      std::string(10 + i % 90, "ACGT"[i % 4]) + "\n");
    return out;
}

// Writes the records serially, returning tell() before each.
std::vector<int64_t> writeSerial(const std::string& path, const std::vector<std::string>& recs, int level) {
    BGZFHandle w(openHandle(path, "w"), level);
    std::vector<int64_t> tells;
    for (const auto& r : recs) {
        tells.push_back(w.seek(0, SEEK_CUR));
        EXPECT_EQ(w.write(r.data(), r.size()), static_cast<int64_t>(r.size()));
    }
    EXPECT_EQ(w.close(), 0);
    return tells;
}

struct Case {
    int level;
    int threads;
};

class BGZFParallel : public ::testing::TestWithParam<Case> {};

TEST_P(BGZFParallel, OutputAndOffsetsMatchSerial) {
    const Case c = GetParam();
    TempDir dir;
    const auto recs = records(30000);
    const auto tells = writeSerial(dir.file("serial.gz"), recs, c.level);

    // Declared before the writer, hence destroyed after it: if an ASSERT leaves the block early,
    // the pool and the callback's context still exist while the writer is torn down.
    Pool pool(c.threads);
    Translator tr;
    {
        BGZFHandle w(openHandle(dir.file("parallel.gz"), "w"), c.level);
        ASSERT_EQ(w.set_async(&pool.pool, Translator::blockDone, &tr, nullptr), 1);
        for (const auto& r : recs) {
            tr.record(w.voffset());
            ASSERT_EQ(w.write(r.data(), r.size()), static_cast<int64_t>(r.size()));
        }
        ASSERT_EQ(w.close(), 0);
    }
    EXPECT_TRUE(readFile(dir.file("parallel.gz")) == readFile(dir.file("serial.gz")));
    // Checked after close(), which has to deliver the last notifications; an offset left over
    // would still hold -1 in translated.
    ASSERT_EQ(tr.next, recs.size());
    int mismatches = 0;
    for (size_t i = 0; i < recs.size(); ++i) mismatches += tr.translated[i] != tells[i];
    EXPECT_EQ(mismatches, 0);
    // Full blocks are reported in order with their lengths.
    for (size_t k = 0; k + 1 < tr.calls.size(); ++k) {
        // A partly filled block has a low half other than 65280 and is passed over. For full ones
        // the upper half is the block's number, so its being equal to k shows that none is missing
        // or swapped.
        if ((tr.calls[k].first & 0xffff) != 65280) continue;
        EXPECT_EQ(tr.calls[k].first >> 16, static_cast<int64_t>(k));
    }
}

INSTANTIATE_TEST_SUITE_P(LevelsAndPools, BGZFParallel,
                         ::testing::Values(Case{0, 1}, Case{0, 2}, Case{0, 8}, Case{1, 1}, Case{1, 2}, Case{1, 8},
                                           Case{6, 1}, Case{6, 2}, Case{6, 8}, Case{9, 1}, Case{9, 2}, Case{9, 8}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return "level" + std::to_string(info.param.level) + "_threads" +
                                    std::to_string(info.param.threads);
                         });

TEST(BGZFAsync, VoffsetCountsBlocksUntilTellSyncs) {
    TempDir dir;
    Pool pool(2);
    Translator tr;
    BGZFHandle w(openHandle(dir.file("v.gz"), "w"), 1);
    ASSERT_EQ(w.set_async(&pool.pool, Translator::blockDone, &tr, nullptr), 1);
    std::string block(65280 * 3 + 10, 'v');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + (i * 31 + i / 500) % 26);
    ASSERT_EQ(w.write(block.data(), block.size()), static_cast<int64_t>(block.size()));
    // 195850 bytes are three blocks of 65280 and 10 bytes over. The upper part is the block count
    // 3 here, not an address in the file, since the compressed sizes may not be known yet.
    EXPECT_EQ(w.voffset(), (3 << 16) | 10);
    // Asking for the real position has to wait for the outstanding blocks, so all four
    // notifications must have arrived when it returns.
    int64_t tell = w.seek(0, SEEK_CUR);
    ASSERT_EQ(tr.calls.size(), 4u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(tr.calls[k].first, (int64_t{k} << 16) | 65280);
    // The last notification is the current position, and tell agrees.
    EXPECT_EQ(tr.calls[3].first, (3 << 16) | 10);
    EXPECT_EQ(tr.calls[3].second, tell);
    EXPECT_EQ(tell & 0xffff, 10);
    ASSERT_EQ(w.close(), 0);
    auto sizes = readFile(dir.file("v.gz"));
    EXPECT_GT(tell >> 16, 3 * 18);
    EXPECT_LT(tell >> 16, static_cast<int64_t>(sizes.size()));
}

TEST(BGZFAsync, ModeSwitchesAndReaders) {
    TempDir dir;
    Pool pool(1);
    {
        BGZFHandle w(openHandle(dir.file("a.gz"), "w"), 6);
        writeSerial(dir.file("ref.gz"), {"start\n", "middle\n", "end\n"}, 6);
        // Ending a mode that never started, then switching on and off.
        EXPECT_EQ(w.set_async(nullptr, nullptr, nullptr, nullptr), 1);
        ASSERT_EQ(w.write("start\n", 6), 6);
        EXPECT_EQ(w.set_async(&pool.pool, nullptr, nullptr, nullptr), 1);
        ASSERT_EQ(w.write("middle\n", 7), 7);
        EXPECT_EQ(w.set_async(nullptr, nullptr, nullptr, nullptr), 1);
        ASSERT_EQ(w.write("end\n", 4), 4);
        ASSERT_EQ(w.close(), 0);
        BGZFHandle check(openHandle(dir.file("a.gz"), "r"), -1);
        char buf[64];
        // One read has to return all 17 bytes (6 + 7 + 4), whatever blocks the switches have left
        // them in.
        EXPECT_EQ(std::string(buf, check.read(buf, sizeof buf)), "start\nmiddle\nend\n");
    }
    writeSerial(dir.file("r.gz"), {"x\n"}, -1);
    BGZFHandle r(openHandle(dir.file("r.gz"), "r"), -1);
    // Parallel mode is for writers: a reader answers 0 and stays usable, as the read of 2 bytes
    // below shows.
    EXPECT_EQ(r.set_async(&pool.pool, nullptr, nullptr, nullptr), 0);
    char buf[4];
    EXPECT_EQ(r.read(buf, 4), 2);
}

// A budget picks the number of blocks in flight; the output does not change.
TEST(BGZFAsync, BudgetKeepsOutputIdentical) {
    TempDir dir;
    const auto recs = records(20000);
    writeSerial(dir.file("serial.gz"), recs, 1);
    struct BudgetCase {
        int threads;
        int64_t budget;
    } cases[] = {{8, int64_t{64} << 20}, {8, 256 << 10}, {1, int64_t{128} << 20}, {2, 3 << 16}};
    for (const auto& bc : cases) {
        SCOPED_TRACE(std::to_string(bc.threads) + " threads, budget " + std::to_string(bc.budget));
        Pool pool(bc.threads);
        BGZFHandle w(openHandle(dir.file("p.gz"), "w"), 1);
        // Captures nothing, so it converts to a plain function pointer; the number reaches it
        // through context. Any flag but 0 is answered with 0.
        auto budget = [](void* context, int flag) -> int64_t {
            return flag == 0 ? *static_cast<int64_t*>(context) : 0;
        };
        int64_t value = bc.budget;
        ASSERT_EQ(w.set_async(&pool.pool, nullptr, &value, budget), 1);
        for (const auto& r : recs) ASSERT_EQ(w.write(r.data(), r.size()), static_cast<int64_t>(r.size()));
        ASSERT_EQ(w.close(), 0);
        EXPECT_TRUE(readFile(dir.file("p.gz")) == readFile(dir.file("serial.gz")));
    }
}

// Copying blocks into a writer in parallel mode keeps the block order.
TEST(BGZFAsync, CopyRangeUnderParallelCompression) {
    TempDir dir;
    const auto recs = records(20000);
    std::string all;
    for (const auto& r : recs) all += r;
    writeSerial(dir.file("src.gz"), recs, 1);
    Pool pool(4);
    BGZFHandle src(openHandle(dir.file("src.gz"), "r"), -1);
    {
        BGZFHandle w(openHandle(dir.file("dst.gz"), "w"), 1);
        ASSERT_EQ(w.set_async(&pool.pool, nullptr, nullptr, nullptr), 1);
        // Makes three full blocks and 4160 bytes of an unfinished one, so the copy has to put its
        // blocks behind data that may still be in the pool or in the buffer.
        ASSERT_EQ(w.write(all.data(), 200000), 200000);
        OffsetMap map;
        // A virtual offset holds the block's file address above its low 16 bits, so the file size
        // shifted by 16 is the end of the last block.
        ASSERT_EQ(w.copy_range(src, 0, src.size() << 16, &map), 0);
        ASSERT_EQ(w.write(all.data(), 100000), 100000);
        ASSERT_EQ(w.close(), 0);
    }
    BGZFHandle check(openHandle(dir.file("dst.gz"), "r"), -1);
    std::string got;
    char buf[65536];
    int64_t n;
    while ((n = check.read(buf, sizeof buf)) > 0) got.append(buf, n);
    EXPECT_TRUE(got == all.substr(0, 200000) + all + all.substr(0, 100000));
}

// A block no pool thread is free for is compressed by the writer itself:
// with every pool thread held by other work the writer still finishes, and
// writes the serial bytes.
TEST(BGZFAsync, BusyPoolDoesNotStallTheWriter) {
    TempDir dir;
    const auto recs = records(20000);
    writeSerial(dir.file("serial.gz"), recs, 1);
    Pool pool(2);
    std::atomic<bool> release{false};
    std::atomic<int> held{0};
    std::vector<std::future<void>> blockers;
    for (int i = 0; i < 2; ++i) {
        blockers.push_back(pool.pool.submit([&] {
            ++held;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }));
    }
    // Both threads must be inside their blocker before the writer starts; otherwise it might get a
    // free one and the test would show nothing.
    ASSERT_TRUE(testkit::waitFor([&] { return held == 2; }, testkit::WAIT_SECONDS));
    // Runs on a thread of its own so that the wait below can time out. ASSERT cannot be used in a
    // lambda that returns a value, so -2 and -3 tell the failing step.
    auto writing = std::async(std::launch::async, [&] {
        BGZFHandle w(openHandle(dir.file("busy.gz"), "w"), 1);
        if (w.set_async(&pool.pool, nullptr, nullptr, nullptr) != 1) return -2;
        for (const auto& r : recs)
            if (w.write(r.data(), r.size()) != static_cast<int64_t>(r.size())) return -3;
        return w.close();
    });
    const bool finished = writing.wait_for(std::chrono::seconds(testkit::WAIT_SECONDS)) == std::future_status::ready;
    // Set before writing.get(): a writer that does wait for a pool thread can then go on, and the
    // test fails instead of hanging.
    release = true;
    EXPECT_TRUE(finished) << "the writer waited for a pool thread";
    EXPECT_EQ(writing.get(), 0);
    for (auto& b : blockers) b.get();
    EXPECT_TRUE(readFile(dir.file("busy.gz")) == readFile(dir.file("serial.gz")));
}

// A full disk fails the writer, in either mode, and close reports it.
TEST(BGZFAsync, WriteFailureReachesOwner) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    const auto recs = records(20000);
    // 0 stands for serial mode; the pool then has no threads and is not passed to the writer.
    for (int threads : {0, 1, 4}) {
        SCOPED_TRACE(threads);
        Pool pool(threads);
        BGZFHandle w(openHandle("/dev/full", "w"), 1);
        if (threads) {
            ASSERT_EQ(w.set_async(&pool.pool, nullptr, nullptr, nullptr), 1);
        }
        // Output is buffered, so the failure may show up in a write() or only in close(); the test
        // accepts both.
        bool failed = false;
        for (const auto& r : recs) {
            if (w.write(r.data(), r.size()) < 0) {
                failed = true;
                break;
            }
        }
        EXPECT_EQ(w.close(), -1);
        EXPECT_TRUE(failed || w.error() != 0);
        EXPECT_EQ(w.error() & BGZFHandle::IO_FAULT, BGZFHandle::IO_FAULT);
        EXPECT_STREQ(w.error_text(), strerror(ENOSPC));
    }
}

}  // namespace
