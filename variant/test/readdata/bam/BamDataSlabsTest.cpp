#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamDataSlabs.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamTestRecords.h"
#include "readdata/read/BAMRead.h"

using namespace bamtest;

namespace {

// A read record of `length` bases (a long read's size) named `name`.
BamRecord longRecord(size_t length, const std::string& name = "long/1") {
    return makeRecord([&](RecordFields& f) {
        f.name = name;
        f.cigar = std::to_string(length) + "M";
        f.pos = 100;
        for (size_t i = 0; i < length; ++i) f.bases += "ACGT"[(i * 5 + i / 7) % 4];
        for (size_t i = 0; i < length; ++i) f.quals.push_back(uint8_t(10 + i % 30));
        f.aux = auxText("RG", "grp");
    });
}

}  // namespace

TEST(BamDataSlabsTest, EmptiedSlabsAreReusedNotRemade) {
    BamDataSlabs slabs;
    const size_t bytes = 30000;  // about 70 buffers a slab
    // A window moving along: at most 100 buffers live, 2000 made.
    std::deque<BamRecord> window;
    for (int i = 0; i < 2000; ++i) {
        window.emplace_back();
        ASSERT_TRUE(slabs.allocate(window.back(), bytes));
        EXPECT_TRUE(window.back().slabData);
        EXPECT_GE(window.back().capacity, int32_t(bytes));
        std::memset(window.back().data, i & 0xFF, bytes);
        if (window.size() > 100) window.pop_front();
    }
    // Two slabs hold the live buffers, a third is being carved or free.
    EXPECT_LE(slabs.slabCount(), 4u);
    const size_t made = slabs.slabCount();
    // The buffers still live kept their contents while others were reused.
    for (size_t k = 0; k < window.size(); ++k) EXPECT_EQ(window[k].data[bytes - 1], uint8_t((1900 + k) & 0xFF)) << k;
    window.clear();
    EXPECT_EQ(slabs.freeSlabCount(), made - 1);  // all but the current one
    // The next shard's reads go into the same slabs.
    for (int i = 0; i < 150; ++i) {
        window.emplace_back();
        ASSERT_TRUE(slabs.allocate(window.back(), bytes));
    }
    EXPECT_EQ(slabs.slabCount(), made);
    // Buffers too large for a slab are declined.
    BamRecord huge;
    EXPECT_FALSE(slabs.allocate(huge, BamDataSlabs::LARGEST_BUFFER + 1));
    EXPECT_EQ(huge.data, nullptr);
}

TEST(BamDataSlabsTest, GrowingReadMovesOutOfItsSlab) {
    BamDataSlabs slabs;
    const BamRecord source = longRecord(9000);
    // Both ways a read transform grows a read's buffer: the default indel
    // qualities, and an aux tag longer than the room the read has spare.
    for (const bool tag : {false, true}) {
        SCOPED_TRACE(tag ? "aux tag" : "indel qualities");
        auto read = std::make_unique<BAMRead>(source, nullptr, false, &slabs);
        ASSERT_TRUE(read->record.slabData);
        const uint8_t* first = read->record.data;
        const std::string bases(read->getSeq(), size_t(read->length));
        if (tag) {
            const std::string value(12000, 'x');
            ASSERT_EQ(appendAuxTag(read->record, "XX", 'Z', value.size() + 1, value.c_str()), 0);
            read->setBam(read->record);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(getAuxTag(read->record, "XX") + 1)), value);
        } else {
            read->addDefaultIndelQuals();
            EXPECT_EQ(std::string(read->getBaseInsertionQual()), std::string(9000, 'N'));
        }
        EXPECT_FALSE(read->record.slabData);
        EXPECT_NE(read->record.data, first);
        EXPECT_STREQ(read->name, "long/1");
        EXPECT_EQ(basesOf(read->record), bases);
        EXPECT_EQ(std::vector<uint8_t>(read->getQual(), read->getQual() + read->length), qualsOf(source));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(getAuxTag(read->record, "RG") + 1)), "grp");
        // The slab buffer was given back: the next read is carved where it was.
        BAMRead next(source, nullptr, false, &slabs);
        EXPECT_EQ(next.record.data, first);
    }
}

TEST(BamDataSlabsTest, MovedRecordsAndBuffersOutlivingThePool) {
    std::vector<BamRecord> kept(3);
    {
        BamDataSlabs slabs;
        BamRecord a;
        ASSERT_TRUE(slabs.allocate(a, 1000));
        a.data[0] = 7;
        kept[0] = std::move(a);
        EXPECT_FALSE(a.slabData);
        EXPECT_EQ(a.data, nullptr);
        // A record with a buffer of its own takes a slab one by moving.
        kept[1].data = static_cast<uint8_t*>(std::malloc(10));
        kept[1].capacity = 10;
        BamRecord b;
        ASSERT_TRUE(slabs.allocate(b, 1000));
        kept[1] = std::move(b);
        EXPECT_TRUE(kept[1].slabData);
        // A full slab stays in use after the pool goes.
        for (int i = 0; i < 3000; ++i) {
            BamRecord c;
            ASSERT_TRUE(slabs.allocate(c, 1000));
            if (i == 0) kept[2] = std::move(c);
        }
        EXPECT_GE(slabs.slabCount(), 2u);
    }
    EXPECT_EQ(kept[0].data[0], 7);
    // Released after the pool: the last release frees what it left.
    kept.clear();
}

TEST(BamDataSlabsTest, ThreadsCarveAndReleaseTogether) {
    BamDataSlabs slabs;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&slabs, t] {
            std::deque<BamRecord> live;
            for (int i = 0; i < 500; ++i) {
                live.emplace_back();
                ASSERT_TRUE(slabs.allocate(live.back(), 20000));
                std::memset(live.back().data, t, 20000);
                if (live.size() > 20) {
                    EXPECT_EQ(live.front().data[19999], uint8_t(t));
                    live.pop_front();
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(slabs.freeSlabCount() + 1, slabs.slabCount());
}
