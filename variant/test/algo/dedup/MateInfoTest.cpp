// MateInfoByVcf: keys, chunked loads on the pool, refused lines, and the
// fixture's score file read back through VCFCache from the mates' side.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DedupFixture.h"
#include "algo/dedup/MateInfo.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/index/GenomeIndex.h"
#include "readdata/read/Read.h"
#include "readdata/vcf/VCFCache.h"
#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

const char* const BAD_FORMAT = "Error: Dedup: score info fie is in incorrect format or corrupted";

// Score lines parsed into events, as VCFCache hands them out.
class Events {
public:
    // Builds one line with its eight columns, the score fields in the last. The position is
    // 1-based as in the file, whereas lookups use the 0-based start of a read.
    void add(uint32_t pos1, const std::string& info) {
        const std::string line = "chr1\t" + std::to_string(pos1) + "\t*\t*\t*\t*\t*\t" + info;
        // The parser takes a writable buffer, so the line is copied with its terminating zero.
        // Buffer and event are separate heap blocks, so their addresses stay fixed while the
        // vectors grow.
        texts_.push_back(std::make_unique<char[]>(line.size() + 1));
        memcpy(texts_.back().get(), line.c_str(), line.size() + 1);
        events_.push_back(std::make_unique<VcfEvent>());
        EXPECT_EQ(parseVcfEventLine(*events_.back(), texts_.back().get()), 0) << line;
        pointers_.push_back(events_.back().get());
    }
    const std::vector<VcfEvent*>& list() const { return pointers_; }

private:
    // Declared before events_ and therefore destroyed after them, so the text outlives the events
    // parsed from it.
    std::vector<std::unique_ptr<char[]>> texts_;
    std::vector<std::unique_ptr<VcfEvent>> events_;
    std::vector<VcfEvent*> pointers_;
};

// Sets the three fields that make up the lookup key. The name is kept as a pointer, so the
// caller's string must live as long as the read.
Read mateRead(const char* name, uint32_t start, uint16_t flag) {
    Read read;
    read.name = name;
    read.start = start;
    read.flag = flag;
    return read;
}

// A pool with three threads, joined at the end of the scope.
struct Pool {
    thread_coop pool;
    Pool() {
        for (int i = 0; i < 3; ++i) pool.spawn([] {});
    }
    // Callers declare the Pool before the MateInfoByVcf that uses it, and the threads are joined
    // when the scope ends, also after a failed ASSERT.
    ~Pool() { pool.join(); }
};

TEST(MateInfoByVcf, NameHash) {
    // Each step multiplies by 131 and adds the next character: "Ab" gives 65 * 131 + 98 = 8613. As
    // a signed character \xDF is -33, so "B\xDF" gives 66 * 131 - 33 = 8613 too, the collision
    // that the next test uses.
    EXPECT_EQ(nameHash131(""), 0);
    EXPECT_EQ(nameHash131("Ab"), 65 * 131 + 98);
    // Signed characters, 32-bit wrap-around.
    EXPECT_EQ(nameHash131("B\xDF"), 65 * 131 + 98);
    EXPECT_EQ(nameHash131("zzzzzzzzzz"), 892200712);
}

TEST(MateInfoByVcf, KeysMatchTheMateOnly) {
    Events events;
    // Flag 145 has 0x80 set and not 0x40, so a first read (0x41) finds the line. Position 101
    // answers to start 100.
    events.add(101, "-3;150;55;145;4;q1");  // second of pair: found by the first
    events.add(201, "500;600;40;97;7;q2");  // first of pair: found by the second
    events.add(301, "1;2;3;65;1;q3");       // both of the pair first: never matches
    events.add(401, "1;2;3;129;1;Ab");      // colliding hashes told apart by name
    events.add(401, "9;9;9;129;2;B\xDF");
    MateInfoByVcf info;
    info.load(events.list(), nullptr);
    EXPECT_EQ(info.size(), 5u);
    const ScoreInfoRecord* q1 = info.lookup(mateRead("q1", 100, 0x41));
    ASSERT_NE(q1, nullptr);
    EXPECT_EQ(q1->unclippedPos, -3);
    EXPECT_EQ(q1->end, 150);
    EXPECT_EQ(q1->score, 55);
    EXPECT_EQ(q1->flags, 145);
    EXPECT_EQ(q1->index, 4);
    // The same name and start from the second read, then a start off by one, then a longer name:
    // each differs from the stored key in one part and must miss.
    EXPECT_EQ(info.lookup(mateRead("q1", 100, 0x81)), nullptr);
    EXPECT_EQ(info.lookup(mateRead("q1", 101, 0x41)), nullptr);
    EXPECT_EQ(info.lookup(mateRead("q1x", 100, 0x41)), nullptr);
    EXPECT_NE(info.lookup(mateRead("q2", 200, 0x81)), nullptr);
    EXPECT_EQ(info.lookup(mateRead("q2", 200, 0x41)), nullptr);
    EXPECT_EQ(info.lookup(mateRead("q3", 300, 0x41)), nullptr);
    // Both lines share position, side and hash, so only comparing the names can return index 1
    // here and 2 below.
    ASSERT_NE(info.lookup(mateRead("Ab", 400, 0x41)), nullptr);
    EXPECT_EQ(info.lookup(mateRead("Ab", 400, 0x41))->index, 1);
    ASSERT_NE(info.lookup(mateRead("B\xDF", 400, 0x41)), nullptr);
    EXPECT_EQ(info.lookup(mateRead("B\xDF", 400, 0x41))->index, 2);
    info.clear();
    EXPECT_EQ(info.lookup(mateRead("q1", 100, 0x41)), nullptr);
    // An empty window is valid input and gives an empty table.
    info.load({}, nullptr);
    EXPECT_EQ(info.size(), 0u);
}

// 40,001 lines are three chunks; a key held twice keeps its first line, also
// when the second lies in a later chunk.
TEST(MateInfoByVcf, ChunkedLoadOnThePool) {
    Events events;
    std::vector<std::string> names;
    for (int i = 0; i < 40001; ++i) {
        const std::string name = "n" + std::to_string(i);
        // Three lines share each position, so names must tell them apart. The index field carries
        // i, which shows later which line was kept.
        events.add(uint32_t(1 + i / 3), "1;2;3;129;" + std::to_string(i) + ";" + name);
    }
    // The repeats carry index -1. Had a later line replaced the first, the lookups below would
    // return -1.
    events.add(1 + 19999 / 3, "7;7;7;129;-1;n19999");  // again, chunk 3
    events.add(1 + 40000 / 3, "7;7;7;129;-1;n40000");
    Pool pool;
    MateInfoByVcf info;
    info.load(events.list(), &pool.pool);
    EXPECT_EQ(info.size(), 40001u);
    // The first line, the last, and those on both sides of the chunk borders, where a line could
    // be lost or taken twice.
    for (int i : {0, 19999, 20000, 39999, 40000}) {
        const std::string name = "n" + std::to_string(i);
        const ScoreInfoRecord* record = info.lookup(mateRead(name.c_str(), uint32_t(i / 3), 0x41));
        ASSERT_NE(record, nullptr) << i;
        EXPECT_EQ(record->index, i);
    }
    // Without a pool the same lines must give the same table.
    MateInfoByVcf serial;
    serial.load(events.list(), nullptr);
    EXPECT_EQ(serial.size(), 40001u);
    EXPECT_EQ(serial.lookup(mateRead("n40000", 40000 / 3, 0x41))->index, 40000);
}

struct BadCase {
    const char* name;
    std::string info;
    int at;  // index of the bad line among 40,001 good ones (-1: alone)
};

class MateInfoBadLine : public testing::TestWithParam<BadCase> {};

TEST_P(MateInfoBadLine, LoadFails) {
    const BadCase& c = GetParam();
    Events events;
    if (c.at < 0) {
        events.add(5, c.info);
    } else {
        // The good lines share a name but not a position, so the bad one is the only thing to
        // refuse.
        for (int i = 0; i < 40001; ++i) events.add(uint32_t(1 + i), i == c.at ? c.info : "1;2;3;129;1;n");
    }
    Pool pool;
    MateInfoByVcf info;
    // The single-line cases load without the pool and the others through it, so an error in a
    // worker's chunk must reach the caller as the same exception.
    EXPECT_THROW_MSG(info.load(events.list(), c.at < 0 ? nullptr : &pool.pool), RuntimeError, BAD_FORMAT);
    // The next window starts afresh.
    Events good;
    good.add(5, "1;2;3;129;1;n");
    info.load(good.list(), nullptr);
    // A size of 1 shows that nothing of the refused load remains.
    EXPECT_EQ(info.size(), 1u);
}

// 2147483648 is one more than a signed 32-bit number can hold. A name of exactly NAME_BUFFER_SIZE
// characters is already refused. Among the 40,001 lines, index 5 falls in the first chunk and
// 40000 is the last line.
INSTANTIATE_TEST_SUITE_P(
    MateInfoByVcf, MateInfoBadLine,
    testing::Values(BadCase{"threeNumbers", "1;2;3", -1}, BadCase{"fourNumbersAndName", "1;2;3;4;name", -1},
                    BadCase{"notANumber", "1;2;x;4;5;name", -1}, BadCase{"tooLarge", "1;2;3;4;2147483648;n", -1},
                    BadCase{"nameTooLong", "1;2;3;4;5;" + std::string(MateInfoByVcf::NAME_BUFFER_SIZE, 'a'), -1},
                    BadCase{"inFirstChunk", "1;2", 5}, BadCase{"inLastChunk", "1;2", 40000}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// The fixture's score file (every far pair, reduction off) read back by
// contig: every line is found from its mate's record, and only those.
TEST(MateInfoByVcf, FixtureLinesFoundFromTheMate) {
    DEDUP_FIXTURE_OR_SKIP();
    const std::string dir = fixture->dir();
    const testkit::DriverRun r =
        testkit::runDriver(dir, "-t 4 -r ref.fa -i sim.bam --algo LocusCollector --score_info_reduce 0 back.txt.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    // Lines by (name, first-of-pair of the mate, mate contig, mate start).
    std::map<std::string, std::string> lines;
    for (const std::string& line : testkit::splitText(fixture->expectedBody("--reduce 0"), '\n')) {
        const std::vector<std::string> f = testkit::splitText(line, '\t');
        const std::vector<std::string> info = testkit::splitText(f[7], ';');
        // The flags on a line are those of the read it describes, so the read that looks it up has
        // the opposite first-of-pair bit. With flags 145 the looking read is the first, and the
        // key part is "1".
        const bool mateFirst = !(std::stoi(info[3]) & 0x40);
        lines[info[5] + " " + std::to_string(mateFirst) + " " + f[0] + " " + std::to_string(std::stoi(f[1]) - 1)] =
            info[0] + ";" + info[1] + ";" + info[2] + ";" + info[3] + ";" + info[4];
    }
    // Makes sure that the comparison below has lines to work on.
    ASSERT_GT(lines.size(), 500u);
    VCFCache cache(fixture->file("back.txt.gz"), GenomeIndex::Param());
    const std::string records = testkit::shellIn(dir, "samtools view sim.bam | cut -f1-4");
    Pool pool;
    std::set<std::string> found;
    for (const char* contig : {"chr1", "chr2", "chr3"}) {
        // For each contig the cache is set, advanced and then queried. The bound 1 << 30 lies far
        // beyond the longest contig, so one query returns the contig's lines together.
        cache.setContig(contig);
        cache.advance(0, 1u << 30);
        std::vector<VcfEvent*> events;
        cache.query(0, 1u << 30, events);
        MateInfoByVcf info;
        info.load(events, &pool.pool);
        std::istringstream in(records);
        for (std::string line; std::getline(in, line);) {
            const std::vector<std::string> f = testkit::splitText(line, '\t');
            // The table holds one contig at a time and its lookups don't see the contig, so
            // records of the others have to be skipped.
            if (f[2] != contig) continue;
            const uint16_t flag = uint16_t(std::stoi(f[1]));
            const uint32_t start = uint32_t(std::stoi(f[3]) - 1);
            const ScoreInfoRecord* record = info.lookup(mateRead(f[0].c_str(), start, flag));
            const auto it =
                lines.find(f[0] + " " + std::to_string(bool(flag & 0x40)) + " " + contig + " " + std::to_string(start));
            // Checks both directions: a read whose mate has a line must find it, and any other
            // read must find nothing.
            ASSERT_EQ(record != nullptr, it != lines.end()) << line;
            if (!record) continue;
            found.insert(it->first);
            EXPECT_EQ(std::to_string(record->unclippedPos) + ";" + std::to_string(record->end) + ";" +
                          std::to_string(record->score) + ";" + std::to_string(record->flags) + ";" +
                          std::to_string(record->index),
                      it->second)
                << line;
        }
    }
    // The set counts a line once however often it is found, so equal sizes mean that no line was
    // left without its mate.
    EXPECT_EQ(found.size(), lines.size());
}

}  // namespace
