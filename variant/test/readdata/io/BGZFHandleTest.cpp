/*
 * Tests BGZFHandle from the outside: the bytes it writes, the virtual offsets it reports, the
 * faults it raises and its reading ahead on a pool. The helpers build on each other: writer() and
 * reader() wrap a local handle from openHandle, writeAll and readAllBgzf move the data, and
 * blocksOf parses the finished file on its own, so the layout is not judged by the code under
 * test. LineFile supplies lines with known offsets for the seek and read-ahead tests. A writer
 * must be closed before its file is examined, because close() writes out the last data and the
 * end-of-file block.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "base/ThreadCoop.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/OpenHandle.h"
#include "support/TestSupport.h"

namespace {

using testkit::haveTool;
using testkit::readFile;
using testkit::runCommand;
using testkit::TempDir;
using testkit::writeFile;

// The generator is seeded and std::mt19937 gives the same numbers everywhere, so equal arguments
// give equal text. A line has at least 75 bytes, so 5000 lines are at least 375000 bytes and fill
// several blocks.
std::string samLike(size_t lines, unsigned seed = 1) {
    std::mt19937 rng(seed);
    static const char bases[] = "ACGT";
    std::string s;
    for (size_t i = 0; i < lines; ++i) {
        s += "read" + std::to_string(i) + "\t99\tchr1\t" + std::to_string(1000 + i * 13) + "\t60\t20M\t=\t1200\t";
        for (int k = 0; k < 20; ++k) s += bases[rng() % 4];
        s += "\tIIIIIIIIIIIIIIIIIIII\n";
    }
    return s;
}

std::unique_ptr<BGZFHandle> writer(const std::string& path, int level = -1) {
    auto inner = openHandle(path, "w");
    EXPECT_TRUE(inner);
    return std::make_unique<BGZFHandle>(std::move(inner), level);
}

std::unique_ptr<BGZFHandle> reader(const std::string& path) {
    auto inner = openHandle(path, "r");
    EXPECT_TRUE(inner);
    return std::make_unique<BGZFHandle>(std::move(inner), -1);
}

// piece must not be 0, or the loop would never advance. A failed ASSERT leaves only this function;
// the calling test goes on.
void writeAll(BGZFHandle& w, const std::string& data, size_t piece) {
    for (size_t at = 0; at < data.size(); at += piece) {
        size_t n = std::min(piece, data.size() - at);
        ASSERT_EQ(w.write(data.data() + at, n), static_cast<int64_t>(n));
    }
}

// A read() of 0 and a negative one both end the loop; last tells the caller which it was, so 0
// means end of file and -1 a fault.
std::string readAllBgzf(IOHandle& r, int64_t* last = nullptr) {
    std::string out;
    std::vector<char> buf(100000);
    int64_t got;
    while ((got = r.read(buf.data(), buf.size())) > 0) out.append(buf.data(), got);
    if (last) *last = got;
    return out;
}

struct BlockInfo {
    size_t size;     // bytes on disk
    uint32_t isize;  // uncompressed bytes
};

// The blocks of a BGZF file, read straight from its bytes.
std::vector<BlockInfo> blocksOf(const std::string& file) {
    std::vector<BlockInfo> blocks;
    for (size_t at = 0; at + 18 <= file.size();) {
        auto u = [&](size_t i) { return static_cast<unsigned char>(file[at + i]); };
        // The field holds the block's total size less one, low byte first: the bytes 27 and 0 give
        // 28, the size of the end-of-file block.
        size_t size = (u(16) | u(17) << 8) + 1;
        // A cut block ends the list without a word. The sizes then add up to less than the file,
        // which BlockLayout checks for.
        if (at + size > file.size()) break;
        // The length of the data is in the last four bytes, low byte first. The top byte is made
        // uint32_t before the shift, because 255 << 24 does not fit a signed int.
        uint32_t isize = u(size - 4) | u(size - 3) << 8 | u(size - 2) << 16 | static_cast<uint32_t>(u(size - 1)) << 24;
        blocks.push_back({size, isize});
        at += size;
    }
    return blocks;
}

TEST(BGZFHandle, BlockLayout) {
    TempDir dir;
    // isizes lists the data length of each block, the closing 0 being the end-of-file block.
    // Exactly 65280 bytes must not leave a further empty block, and byte 65281 opens a second one.
    struct Case {
        const char* name;
        size_t bytes;
        std::vector<uint32_t> isizes;
    } cases[] = {
        {"empty", 0, {0}},
        {"one full block", 65280, {65280, 0}},
        {"full block and one byte", 65281, {65280, 1, 0}},
        {"three blocks", 65280 * 2 + 5, {65280, 65280, 5, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file("b.gz");
        auto w = writer(path);
        writeAll(*w, samLike(5000).substr(0, c.bytes), 1000);
        ASSERT_EQ(w->close(), 0);
        std::string file = readFile(path);
        std::vector<uint32_t> isizes;
        size_t total = 0;
        for (const auto& b : blocksOf(file)) {
            isizes.push_back(b.isize);
            total += b.size;
        }
        EXPECT_EQ(isizes, c.isizes);
        EXPECT_EQ(total, file.size());
        ASSERT_GE(file.size(), 28u);
        EXPECT_EQ(memcmp(file.data() + file.size() - 28, BGZF_EOF_BLOCK, 28), 0);
        if (c.bytes == 0) {
            EXPECT_EQ(file.size(), 28u);
        }
    }
}

TEST(BGZFHandle, FlushTryKeepsRecordsInOneBlock) {
    TempDir dir;
    auto w = writer(dir.file("f.gz"));
    std::string bytes(65000, 'x');
    writeAll(*w, bytes, bytes.size());
    // 65000 + 280 is 65280, a block filled exactly, so nothing is flushed and the position stays
    // 65000 in the block at address 0. One byte more does not fit: the next call closes the block,
    // and the position becomes its end address with in-block offset 0.
    EXPECT_EQ(w->flushTry(280), 0);
    EXPECT_EQ(w->seek(0, SEEK_CUR), 65000);
    EXPECT_EQ(w->flushTry(281), 0);
    int64_t after = w->seek(0, SEEK_CUR);
    EXPECT_GT(after >> 16, 0);
    EXPECT_EQ(after & 0xffff, 0);
    EXPECT_EQ(w->close(), 0);
}

TEST(BGZFHandle, StandardToolsReadOurOutputAndWeReadTheirs) {
    if (!haveTool("bgzip") || !haveTool("gzip")) FAIL() << "bgzip or gzip missing";
    TempDir dir;
    const std::string data = samLike(40000);
    writeFile(dir.file("plain.sam"), data);
    for (int level : {0, 1, 6, 9}) {
        SCOPED_TRACE(level);
        std::string path = dir.file("ours.gz");
        auto w = writer(path, level);
        writeAll(*w, data, 7777);
        ASSERT_EQ(w->close(), 0);
        auto viaBgzip = runCommand("bgzip -dc '" + path + "'");
        EXPECT_EQ(viaBgzip.status, 0);
        EXPECT_TRUE(viaBgzip.output == data);
        auto viaGzip = runCommand("gzip -dc '" + path + "'");
        EXPECT_EQ(viaGzip.status, 0);
        EXPECT_TRUE(viaGzip.output == data);
    }
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        std::string path = dir.file(std::string("theirs") + threads + ".gz");
        ASSERT_EQ(runCommand(std::string("bgzip -@") + threads + " -c '" + dir.file("plain.sam") + "' > '" + path + "'")
                      .status,
                  0);
        auto expect = runCommand("gzip -dc '" + path + "'");
        auto r = reader(path);
        int64_t last = 1;
        EXPECT_TRUE(readAllBgzf(*r, &last) == expect.output);
        EXPECT_EQ(last, 0);
        EXPECT_EQ(r->error(), 0);
        EXPECT_EQ(r->close(), 0);
    }
}

// 100,000 lines of varying length with the writer's tell before each: the
// first few thousand in full blocks, the rest in small blocks so that random
// seeks stay cheap.
struct LineFile {
    static constexpr int COUNT = 100000;
    std::vector<int64_t> offsets;
    std::vector<std::string> lines;

    explicit LineFile(const std::string& path) : offsets(COUNT), lines(COUNT) {
        auto w = writer(path, 1);
        for (int i = 0; i < COUNT; ++i) {
            lines[i] = "line " + std::to_string(i) + std::string(i % 37, 'a' + i % 26) + "\n";
            offsets[i] = w->seek(0, SEEK_CUR);
            EXPECT_EQ(w->write(lines[i].data(), lines[i].size()), static_cast<int64_t>(lines[i].size()));
            if (i >= 5000 && i % 64 == 0) {
                EXPECT_EQ(w->flush(), 0);
            }
        }
        EXPECT_EQ(w->close(), 0);
    }
};

TEST(BGZFHandle, SeekToEveryRecordedOffsetInRandomOrder) {
    TempDir dir;
    const std::string path = dir.file("lines.gz");
    const int count = LineFile::COUNT;
    const LineFile file(path);
    const auto& offsets = file.offsets;
    const auto& lines = file.lines;
    std::vector<int> order(count);
    for (int i = 0; i < count; ++i) order[i] = i;
    auto r = reader(path);
    r->setCache(true);
    // dup() gives a second channel with its own position; both are run through all offsets, each
    // in an order of its own.
    auto copy = r->dup();
    ASSERT_TRUE(copy);
    struct Pass {
        const char* name;
        IOHandle* channel;
        unsigned seed;
    } passes[] = {{"original", r.get(), 3}, {"dup", copy.get(), 4}};
    for (const auto& pass : passes) {
        SCOPED_TRACE(pass.name);
        std::shuffle(order.begin(), order.end(), std::mt19937(pass.seed));
        char buf[128];
        int bad = 0;
        for (int i : order) {
            if (pass.channel->seek(offsets[i], SEEK_SET) != offsets[i]) {
                ++bad;
                continue;
            }
            int64_t n = pass.channel->read_until(buf, sizeof buf, '\n');
            if (n <= 0 || std::string(buf, n) != lines[i]) ++bad;
        }
        EXPECT_EQ(bad, 0);
    }
    // Sequential reading after the seeks still works, from the start.
    ASSERT_EQ(r->seek(0, SEEK_SET), 0);
    std::string all = readAllBgzf(*r);
    EXPECT_EQ(
        all.size(), offsets.empty() ? 0 : [&] {
            size_t n = 0;
            for (const auto& l : lines) n += l.size();
            return n;
        }());
    copy.reset();
    EXPECT_EQ(r->close(), 0);
}

TEST(BGZFHandle, TellAtBlockEndNamesNextBlock) {
    TempDir dir;
    auto w = writer(dir.file("t.gz"));
    writeAll(*w, std::string(65280 + 10, 'q'), 65290);
    ASSERT_EQ(w->close(), 0);
    auto r = reader(dir.file("t.gz"));
    std::vector<char> buf(65280);
    // Takes exactly the first block's data. The position must then read as offset 0 of the second
    // block, not as offset 65280 of the first; the same place has two names, and the reader gives
    // the later one.
    ASSERT_EQ(r->read(buf.data(), 65280), 65280);
    int64_t firstBlockSize = static_cast<int64_t>(blocksOf(readFile(dir.file("t.gz")))[0].size);
    EXPECT_EQ(r->seek(0, SEEK_CUR), firstBlockSize << 16);
    ASSERT_EQ(r->read(buf.data(), 100), 10);
    EXPECT_EQ(r->read(buf.data(), 100), 0);
}

// Corrupts a valid file in one way per case and checks the fault's text.
TEST(BGZFHandle, FaultTexts) {
    TempDir dir;
    const std::string data = samLike(3000);
    {
        auto w = writer(dir.file("good.gz"));
        writeAll(*w, data, data.size());
        ASSERT_EQ(w->close(), 0);
    }
    const std::string good = readFile(dir.file("good.gz"));
    // Size on disk of the first block. Counted back from its end, the last 8 bytes are the
    // checksum and the data length, 4 each, so first - 8 hits the checksum and first - 1 the top
    // byte of the length.
    const size_t first = blocksOf(good)[0].size;
    auto patched = [&](size_t at, unsigned char value) {
        std::string s = good;
        s[at] = static_cast<char>(value);
        return s;
    };
    std::string plainGzip;
    if (haveTool("gzip")) {
        writeFile(dir.file("plain"), data);
        plainGzip = runCommand("gzip -c '" + dir.file("plain") + "'").output;
    }
    // Header and trailer take 18 + 8 = 26 bytes, stored as 25, so the case with 20 describes a
    // block that cannot exist. Byte 30 lies past the header and so in the compressed data. Cutting
    // at first + 10 leaves one good block and 10 of the next header's 18 bytes, so that fault
    // comes only after good data.
    struct Case {
        const char* name;
        std::string file;
        int fault;
        const char* text;
    } cases[] = {
        {"wrong ISIZE", patched(first - 1, good[first - 1] ^ 1), BGZFHandle::ZLIB_FAULT, "zlib error"},
        {"wrong CRC32", patched(first - 8, good[first - 8] ^ 1), BGZFHandle::ZLIB_FAULT, "zlib error"},
        {"broken deflate data", patched(30, good[30] ^ 0xff), BGZFHandle::ZLIB_FAULT, "zlib error"},
        {"plain gzip", plainGzip, BGZFHandle::HEADER_FAULT, "corrupted or invalid header"},
        {"BSIZE below 25", patched(17, 0).replace(16, 1, 1, char(20)), BGZFHandle::HEADER_FAULT,
         "corrupted or invalid header"},
        {"cut inside a block", good.substr(0, first / 2), BGZFHandle::IO_FAULT, "truncated file"},
        {"cut inside a header", good.substr(0, first + 10), BGZFHandle::HEADER_FAULT, "corrupted or invalid header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.file.empty()) continue;  // no gzip tool
        writeFile(dir.file("bad.gz"), c.file);
        testing::internal::CaptureStderr();
        auto r = reader(dir.file("bad.gz"));
        (void)testing::internal::GetCapturedStderr();
        int64_t last = 0;
        (void)readAllBgzf(*r, &last);
        EXPECT_EQ(last, -1);
        EXPECT_EQ(r->error(), c.fault);
        EXPECT_STREQ(r->error_text(), c.text);
        // The fault stays: later reads fail too, and so does close.
        char byte;
        EXPECT_EQ(r->read(&byte, 1), -1);
        EXPECT_EQ(r->close(), -1);
    }
}

TEST(BGZFHandle, UsageErrorsFailOnlyTheirCall) {
    TempDir dir;
    auto w = writer(dir.file("u.gz"));
    ASSERT_EQ(w->write("abc", 3), 3);
    // A writer can tell its position but not move it. The failed call and the refused dup() leave
    // no lasting fault: the next write succeeds, and error() is 0 again.
    EXPECT_EQ(w->seek(0, SEEK_SET), -1);
    EXPECT_STREQ(w->error_text(), "usage error");
    EXPECT_FALSE(w->dup());
    EXPECT_EQ(w->write("def", 3), 3);
    EXPECT_EQ(w->error(), 0);
    char byte;
    EXPECT_EQ(w->close(), 0);
    (void)byte;

    auto r = reader(dir.file("u.gz"));
    EXPECT_EQ(r->seek(0, SEEK_END), -1);
    EXPECT_EQ(r->error(), BGZFHandle::USAGE_FAULT);
    EXPECT_EQ(r->write("x", 1), -1);
    EXPECT_STREQ(r->error_text(), "usage error");
    EXPECT_EQ(r->flush(), -1);
    EXPECT_EQ(readAllBgzf(*r), "abcdef");
    // An in-block offset past the block's data is refused.
    ASSERT_EQ(r->seek(7, SEEK_SET), 7);
    // The seek succeeds, since the offset is checked only when the block is read: it has 6 bytes,
    // so 7 is refused. Offset 6, just behind the last byte, is allowed and reads as end of file.
    EXPECT_EQ(r->read(&byte, 1), -1);
    EXPECT_STREQ(r->error_text(), "usage error");
    ASSERT_EQ(r->seek(6, SEEK_SET), 6);
    EXPECT_EQ(r->read(&byte, 1), 0);
    ASSERT_EQ(r->seek(2, SEEK_SET), 2);
    EXPECT_EQ(r->read(&byte, 1), 1);
    EXPECT_EQ(byte, 'c');
    EXPECT_EQ(r->close(), 0);
}

TEST(BGZFHandle, MissingEndOfFileBlockWarnsOnceAndReadsTheSame) {
    TempDir dir;
    const std::string data = samLike(4000);
    {
        auto w = writer(dir.file("full.gz"));
        writeAll(*w, data, 999);
        ASSERT_EQ(w->close(), 0);
    }
    std::string file = readFile(dir.file("full.gz"));
    // The end-of-file block is the last 28 bytes; without it the data is still complete.
    writeFile(dir.file("noeof.gz"), file.substr(0, file.size() - 28));
    for (const char* name : {"full.gz", "noeof.gz"}) {
        SCOPED_TRACE(name);
        testing::internal::CaptureStderr();
        auto r = reader(dir.file(name));
        auto copy = r->dup();
        std::string got = readAllBgzf(*r);
        std::string viaCopy = readAllBgzf(*copy);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(got == data);
        EXPECT_TRUE(viaCopy == data);
        bool cut = std::string(name) == "noeof.gz";
        // The whole captured text is compared, so a second warning from the dup or from reading
        // would fail here, as would any output for the full file.
        EXPECT_EQ(
            err,
            cut ? "Warning: BGZF input " + dir.file(name) + " has no end-of-file block; it may be truncated\n" : "");
    }
}

TEST(BGZFHandle, CopyRangeMovesWholeBlocksAndMapsOffsets) {
    TempDir dir;
    const int count = 20000;
    std::vector<int64_t> offsets(count + 1);
    std::vector<std::string> lines(count);
    {
        auto w = writer(dir.file("src.gz"));
        for (int i = 0; i < count; ++i) {
            lines[i] = "rec" + std::to_string(i) + std::string(i % 50, 'z') + "\n";
            offsets[i] = w->seek(0, SEEK_CUR);
            ASSERT_EQ(w->write(lines[i].data(), lines[i].size()), static_cast<int64_t>(lines[i].size()));
        }
        offsets[count] = w->seek(0, SEEK_CUR);
        ASSERT_EQ(w->close(), 0);
    }
    const size_t srcBlocks = blocksOf(readFile(dir.file("src.gz"))).size();
    struct Case {
        const char* name;
        int from, to;  // line range [from, to)
        // Along the stretch of one entry, the distance from old to new offset is constant. A range
        // that starts inside a block and leaves it needs one entry for the rest of that block,
        // which is compressed anew, and one for the blocks after it. A range that begins at a
        // block's start, or stays in one block, needs a single entry.
        size_t mapEntries;
    } cases[] = {
        {"inside one block", 10, 20, 1},
        {"across blocks", 5, 15000, 2},
        {"from the start to the end", 0, count, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto src = reader(dir.file("src.gz"));
        auto dst = writer(dir.file("dst.gz"));
        // Puts 12 bytes ahead of the copy, so even the block from address 0 lands elsewhere and an
        // unchanged offset would be noticed.
        const std::string prefix = "header line\n";
        ASSERT_EQ(dst->write(prefix.data(), prefix.size()), static_cast<int64_t>(prefix.size()));
        OffsetMap map;
        ASSERT_EQ(dst->copy_range(*src, offsets[c.from], offsets[c.to], &map), 0);
        EXPECT_EQ(map.size(), c.mapEntries);
        ASSERT_EQ(dst->close(), 0);

        std::string expect = prefix;
        for (int i = c.from; i < c.to; ++i) expect += lines[i];
        auto check = reader(dir.file("dst.gz"));
        EXPECT_TRUE(readAllBgzf(*check) == expect);
        // Whole blocks keep their layout: at most the first block, the
        // recompressed tail and the end-of-file block are new.
        EXPECT_LE(blocksOf(readFile(dir.file("dst.gz"))).size(), srcBlocks + 2);
        // Every line start maps through the entry at or below it.
        int bad = 0;
        for (int i = c.from; i < c.to; ++i) {
            // upper_bound finds the first entry above the offset, so the one before it is the
            // entry at or below; begin() means there is none.
            auto it = map.upper_bound(offsets[i]);
            if (it == map.begin()) {
                ++bad;
                continue;
            }
            --it;
            // With an entry from 0 to 40 << 16, the source offset (500 << 16) | 7 becomes (540 <<
            // 16) | 7: the in-block part is kept and only the address moves.
            int64_t target = it->second + (offsets[i] - it->first);
            char buf[128];
            if (check->seek(target, SEEK_SET) != target) {
                ++bad;
                continue;
            }
            int64_t n = check->read_until(buf, sizeof buf, '\n');
            if (n <= 0 || std::string(buf, n) != lines[i]) ++bad;
        }
        EXPECT_EQ(bad, 0);
    }
    // Only BGZF sources can be copied block-wise.
    auto plain = openHandle(dir.file("src.gz"), "r");
    auto dst = writer(dir.file("dst.gz"));
    OffsetMap map;
    // The file holds BGZF data, but it was opened without the BGZF layer; the kind of handle
    // decides, not the content.
    EXPECT_EQ(dst->copy_range(*plain, 0, 10, &map), -1);
    EXPECT_EQ(dst->errorCode, EINVAL);
}

TEST(BGZFHandle, OpenersAndLevels) {
    TempDir dir;
    // A directory whose name ends in .gz: the ending of the whole path decides, so the file
    // x.gz/file in it is written plain. The ending is also case-sensitive, as upper.GZ shows.
    ASSERT_EQ(mkdir(dir.file("x.gz").c_str(), 0777), 0);
    struct Case {
        std::string path;
        bool bgzf;
    } cases[] = {
        {dir.file("out.vcf.gz"), true},
        {dir.file("x.gz/file"), false},
        {dir.file("upper.GZ"), false},
        {dir.file("plain.txt"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto h = openHandleAuto(c.path, "w");
        ASSERT_TRUE(h);
        EXPECT_EQ(dynamic_cast<BGZFHandle*>(h.get()) != nullptr, c.bgzf);
        EXPECT_EQ(h->write("data\n", 5), 5);
        EXPECT_EQ(h->close(), 0);
        auto r = openHandleAuto(c.path, "r");
        ASSERT_TRUE(r);
        EXPECT_EQ(readAllBgzf(*r), "data\n");
    }
    // Cleared so that ENOENT can only come from the call below.
    errno = 0;
    EXPECT_FALSE(openHandleAuto(dir.file("missing.gz"), "r"));
    EXPECT_EQ(errno, ENOENT);

    // A digit in the mode is the level, u gives level 0, and -1 is the answer when neither is
    // present.
    struct LevelCase {
        const char* mode;
        int level;
    } levels[] = {{"w", -1}, {"wb", -1}, {"w9", 9}, {"wb1", 1}, {"wu", 0}, {"r", -1}};
    for (const auto& l : levels) EXPECT_EQ(bgzfLevelFromMode(l.mode), l.level) << l.mode;

    // open() keeps the family: a BGZF channel over a local file.
    auto w = writer(dir.file("a.gz"), 1);
    auto other = w->open(dir.file("b.gz"), "w");
    ASSERT_TRUE(dynamic_cast<BGZFHandle*>(other.get()));
    EXPECT_EQ(other->close(), 0);
    EXPECT_EQ(w->close(), 0);
    EXPECT_EQ(readFile(dir.file("b.gz")).size(), 28u);
}

// ---- read-ahead ----

// A pool for read-ahead: idle workers, or, when `busy`, workers whose main
// function blocks until the pool is destroyed, so that only the reader
// itself can inflate the blocks it reads ahead.
struct TestPool {
    TestPool(int threads, bool busy) {
        std::shared_future<void> gate = release.get_future().share();
        for (int i = 0; i < threads; ++i) {
            if (busy)
                pool.spawn([gate] { gate.wait(); });
            else
                pool.spawn([] {});
        }
    }
    ~TestPool() {
        // Must come before join(): busy workers return only after it, and join() would wait for
        // them without end. One call wakes them all, as each holds a copy of the same shared
        // future.
        release.set_value();
        pool.join();
    }
    thread_coop pool;
    std::promise<void> release;
};

struct ReadAheadCase {
    const char* name;
    int threads;
    bool busy;
    int depth;  // blocks in flight, 0 = the default
    // Whether blocksAhead() is expected to rise above 0 at all. It stays 0 for a pool without
    // threads, but not for a busy one, where the reader does the work itself.
    bool readsAhead;
};

void PrintTo(const ReadAheadCase& c, std::ostream* os) {
    *os << c.name;
}

class BGZFReadAhead : public testing::TestWithParam<ReadAheadCase> {};

// Sequential reading, seeks while blocks are read ahead, a dup and a block
// copy from a reader that reads ahead give the bytes and positions of serial
// reading.
TEST_P(BGZFReadAhead, MatchesSerialReading) {
    const ReadAheadCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("lines.gz");
    const int count = LineFile::COUNT;
    const LineFile file(path);
    const auto& offsets = file.offsets;
    const auto& lines = file.lines;
    std::string text;
    for (const auto& l : lines) text += l;

    // Declared before the reader and so destroyed after it, which keeps the pool alive for blocks
    // still in flight.
    TestPool pool(c.threads, c.busy);
    auto r = reader(path);
    r->setReadAhead(&pool.pool, c.depth);
    char buf[128];
    int bad = 0, maxAhead = 0;
    for (int i = 0; i < count; ++i) {
        if (r->seek(0, SEEK_CUR) != offsets[i]) ++bad;
        int64_t n = r->read_until(buf, sizeof buf, '\n');
        if (n <= 0 || std::string(buf, n) != lines[i]) ++bad;
        maxAhead = std::max(maxAhead, r->blocksAhead());
    }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(r->read(buf, 1), 0);
    EXPECT_EQ(r->error(), 0);
    EXPECT_EQ(maxAhead > 0, c.readsAhead);
    // A depth of 0 selects the default, which the test does not know, so only a given depth is
    // checked as a limit.
    if (c.depth > 0) {
        EXPECT_LE(maxAhead, c.depth);
    }

    // Jumps to random lines, each followed by a run of sequential reading
    // long enough to start reading ahead again.
    std::mt19937 rng(11);
    // Shows that some jumps really happened with blocks in flight; otherwise this part would prove
    // nothing about dropping them.
    int seeksWhileAhead = 0;
    ASSERT_EQ(r->seek(0, SEEK_SET), 0);
    for (int jump = 0; jump < 60; ++jump) {
        int start = static_cast<int>(rng() % count);
        int64_t here = r->seek(0, SEEK_CUR);
        if (r->blocksAhead() > 0) ++seeksWhileAhead;
        ASSERT_EQ(r->seek(offsets[start], SEEK_SET), offsets[start]);
        // The upper bits are the block's address. A jump to another block must drop what was read
        // ahead; a target in the same block may keep it.
        if (offsets[start] >> 16 != here >> 16) {
            EXPECT_EQ(r->blocksAhead(), 0);
        }
        for (int i = start; i < std::min(count, start + 2000); ++i) {
            if (r->seek(0, SEEK_CUR) != offsets[i]) ++bad;
            int64_t n = r->read_until(buf, sizeof buf, '\n');
            if (n <= 0 || std::string(buf, n) != lines[i]) ++bad;
            // A query that touches a block or two never reads ahead.
            if (i == start && r->blocksAhead() != 0) ++bad;
        }
    }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(seeksWhileAhead > 0, c.readsAhead);

    // A copy reads ahead on the same pool.
    {
        // The copy starts at the beginning of the file, although r stands elsewhere, so it must
        // yield the whole text.
        auto copy = r->dup();
        ASSERT_TRUE(copy);
        std::string got;
        std::vector<char> piece(5000);
        int copyAhead = 0;
        int64_t n;
        while ((n = copy->read(piece.data(), piece.size())) > 0) {
            got.append(piece.data(), n);
            copyAhead = std::max(copyAhead, static_cast<BGZFHandle*>(copy.get())->blocksAhead());
        }
        EXPECT_EQ(n, 0);
        EXPECT_TRUE(got == text);
        EXPECT_EQ(copyAhead > 0, c.readsAhead);
    }

    // Block copies from the middle of sequential reading, one inside the
    // current block and one across many; the source then reads on after each
    // copied range.
    ASSERT_EQ(r->seek(offsets[10000], SEEK_SET), offsets[10000]);
    for (int i = 10000; i < 12000; ++i) ASSERT_GT(r->read_until(buf, sizeof buf, '\n'), 0);
    struct Range {
        int from, to, readOn;
    } ranges[] = {{12000, 12010, 500}, {30000, 60000, 500}};
    for (const auto& range : ranges) {
        SCOPED_TRACE(range.from);
        auto dst = writer(dir.file("copy.gz"));
        OffsetMap map;
        ASSERT_EQ(dst->copy_range(*r, offsets[range.from], offsets[range.to], &map), 0);
        ASSERT_EQ(dst->close(), 0);
        auto check = reader(dir.file("copy.gz"));
        size_t begin = 0;
        for (int i = 0; i < range.from; ++i) begin += lines[i].size();
        size_t length = 0;
        for (int i = range.from; i < range.to; ++i) length += lines[i].size();
        EXPECT_TRUE(readAllBgzf(*check) == text.substr(begin, length));
        // copy_range leaves the source at the end of the range, so reading continues at line
        // range.to without a seek.
        for (int i = range.to; i < range.to + range.readOn; ++i) {
            if (r->seek(0, SEEK_CUR) != offsets[i]) ++bad;
            int64_t n = r->read_until(buf, sizeof buf, '\n');
            if (n <= 0 || std::string(buf, n) != lines[i]) ++bad;
        }
        EXPECT_EQ(bad, 0);
    }
    EXPECT_EQ(r->close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Pools, BGZFReadAhead,
                         testing::Values(ReadAheadCase{"one_thread", 1, false, 0, true},
                                         ReadAheadCase{"two_threads_three_blocks", 2, false, 3, true},
                                         ReadAheadCase{"eight_threads", 8, false, 0, true},
                                         ReadAheadCase{"one_block_in_flight", 4, false, 1, true},
                                         ReadAheadCase{"busy_pool", 2, true, 0, true},
                                         ReadAheadCase{"pool_without_threads", 0, false, 0, false}),
                         [](const testing::TestParamInfo<ReadAheadCase>& info) { return info.param.name; });

// A damaged block in the middle of a file: the reader that reads ahead gives
// every byte before it and then fails at that block, with the position, fault
// and text of serial reading.
TEST(BGZFReadAhead, RaisesEachFaultAtItsBlock) {
    TempDir dir;
    const std::string data = samLike(40000);
    {
        auto w = writer(dir.file("good.gz"), 6);
        writeAll(*w, data, 10000);
        ASSERT_EQ(w->close(), 0);
    }
    const std::string good = readFile(dir.file("good.gz"));
    const auto blocks = blocksOf(good);
    // Far enough into the file for reading ahead to be under way before the damage is reached. The
    // 40000 lines are at least 3000000 bytes, or 46 blocks, which leaves more than the 10 asked
    // for behind it.
    const int bad = 20;
    ASSERT_GT(blocks.size(), static_cast<size_t>(bad + 10));
    size_t at = 0;
    for (int i = 0; i < bad; ++i) at += blocks[i].size;
    const size_t size = blocks[bad].size;
    auto patched = [&](std::vector<std::pair<size_t, unsigned char>> bytes) {
        std::string s = good;
        for (auto [offset, value] : bytes) s[at + offset] = static_cast<char>(value);
        return s;
    };
    auto flipped = [&](size_t offset, unsigned char mask) {
        return patched({{offset, static_cast<unsigned char>(good[at + offset] ^ mask)}});
    };
    // Offsets in patched and flipped count from the damaged block's first byte. The last case is
    // no fault: the file ends at a block border, so the reader sees a plain end of file after 20
    // blocks.
    struct Case {
        const char* name;
        std::string file;
        int fault;
        const char* text;
    } cases[] = {
        {"wrong ISIZE", flipped(size - 1, 1), BGZFHandle::ZLIB_FAULT, "zlib error"},
        {"wrong CRC32", flipped(size - 8, 1), BGZFHandle::ZLIB_FAULT, "zlib error"},
        {"broken deflate data", flipped(30, 0xff), BGZFHandle::ZLIB_FAULT, "zlib error"},
        {"bad magic", patched({{0, 0}}), BGZFHandle::HEADER_FAULT, "corrupted or invalid header"},
        {"BSIZE below 25", patched({{16, 20}, {17, 0}}), BGZFHandle::HEADER_FAULT, "corrupted or invalid header"},
        {"cut inside the block", good.substr(0, at + size / 2), BGZFHandle::IO_FAULT, "truncated file"},
        {"cut inside the header", good.substr(0, at + 10), BGZFHandle::HEADER_FAULT, "corrupted or invalid header"},
        {"cut before the block", good.substr(0, at), 0, ""},
    };
    TestPool pool(3, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir.file("bad.gz"), c.file);
        // What a caller can observe in one pass. The serial pass fills the first object, the pass
        // with reading ahead the second, and the two are compared at the end.
        struct Outcome {
            int64_t delivered = 0, last = 0, tell = 0;
            int fault = 0, earlyFaults = 0, maxAhead = 0;
            std::string text, warning;
        } serial, ahead;
        for (bool readAhead : {false, true}) {
            Outcome& o = readAhead ? ahead : serial;
            testing::internal::CaptureStderr();
            auto r = reader(dir.file("bad.gz"));
            o.warning = testing::internal::GetCapturedStderr();
            if (readAhead) r->setReadAhead(&pool.pool);
            // A quarter block per call, so the failing call starts at the block.
            std::vector<char> piece(BGZF_BLOCK_SIZE / 4);
            while ((o.last = r->read(piece.data(), piece.size())) > 0) {
                o.delivered += o.last;
                // The damage may be found ahead of time, long before the caller gets there; it
                // must not show in error() while good bytes are still being delivered.
                if (r->error() != 0) ++o.earlyFaults;
                o.maxAhead = std::max(o.maxAhead, r->blocksAhead());
            }
            o.tell = r->seek(0, SEEK_CUR);
            o.fault = r->error();
            o.text = o.fault ? r->error_text() : "";
            EXPECT_EQ(r->close(), o.fault ? -1 : 0);
        }
        EXPECT_EQ(ahead.delivered, static_cast<int64_t>(bad) * BGZF_BLOCK_SIZE);
        EXPECT_EQ(ahead.last, c.fault ? -1 : 0);
        EXPECT_EQ(ahead.fault, c.fault);
        EXPECT_EQ(ahead.text, c.text);
        EXPECT_EQ(ahead.earlyFaults, 0);
        // Without this the comparison could pass with reading ahead never having started.
        EXPECT_GT(ahead.maxAhead, 0);
        EXPECT_EQ(ahead.tell, serial.tell);
        EXPECT_EQ(ahead.delivered, serial.delivered);
        EXPECT_EQ(ahead.fault, serial.fault);
        EXPECT_EQ(ahead.text, serial.text);
        EXPECT_EQ(ahead.warning, serial.warning);
        EXPECT_EQ(serial.maxAhead, 0);
    }
}

// The statistics line is printed when BGZF_DUMPSTAT is set; it is read once
// per process, so the variable is set and every BGZF handle used only inside
// the child process (the parent's setting must stay off for later tests).
TEST(BGZFHandleDeathTest, DumpStatPrintsCounters) {
    // The threadsafe style runs the test binary afresh for the child, so the variable is set
    // before anything there has read it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const std::string path = dir.file("s.gz");
    // The counters cover the reader and its dup together: three seeks by the copy and one by r
    // make 4. Offsets 0, 100 and 0 are all in the first block, so one block read serves them, and
    // r only seeks. The child reports problems by exit codes 1 to 3, which the parent sees as a
    // wrong exit status.
    EXPECT_EXIT(
        {
            setenv("BGZF_DUMPSTAT", "1", 1);
            {
                auto w = writer(path);
                writeAll(*w, samLike(10000), 50000);
                if (w->close() != 0) exit(1);
            }
            auto r = reader(path);
            auto copy = r->dup();
            char buf[10];
            for (int64_t at : {0, 100, 0}) {
                if (copy->seek(at, SEEK_SET) < 0 || copy->read(buf, 10) != 10) exit(2);
            }
            if (r->seek(0, SEEK_SET) < 0) exit(3);
            copy.reset();
            r.reset();
            exit(0);
        },
        testing::ExitedWithCode(0), "bgzf: 4/1 seeks/reads 0/0 caches/hits [0-9]+\n");
}

}  // namespace
