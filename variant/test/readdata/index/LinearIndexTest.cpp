// The .idx index: exact file layouts, queries, optimize, save and load,
// staleness checks and load failures.
#include "readdata/index/LinearIndex.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "readdata/index/GenomeIndexTestData.h"
#include "readdata/io/OpenHandle.h"
#include "support/TestSupport.h"

namespace {

// Little-endian builder for expected file bytes.
struct Bytes {
    std::string s;
    // Each builder call returns the object itself, so a file layout can be written as one chain in
    // field order.
    Bytes& i32(int32_t v) {
        // The value is made unsigned before shifting, so negative numbers give their two's
        // complement bytes. 8000 is 0x1f40 and is stored as 40 1f 00 00.
        for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * k)) & 0xff));
        return *this;
    }
    Bytes& i64(int64_t v) {
        for (int k = 0; k < 8; ++k) s.push_back(static_cast<char>((static_cast<uint64_t>(v) >> (8 * k)) & 0xff));
        return *this;
    }
    Bytes& text(const std::string& t) {
        // The size plus 1 takes in the terminating zero of c_str(), so chr1 occupies 5 bytes in
        // the file.
        s.append(t.c_str(), t.size() + 1);
        return *this;
    }
    // Appends without a terminator, as the four magic bytes need.
    Bytes& raw(const std::string& t) {
        s += t;
        return *this;
    }
};

// The header of an index whose data file does not exist.
Bytes idxHeaderBytes(int32_t type, const std::string& dataPath,
                     const std::vector<std::pair<std::string, std::string>>& properties) {
    Bytes b;
    // The order is magic, type, version 3, data path, two 64-bit fields for the size and time of
    // the data file, a text, and the flags. With no data file, both 64-bit fields hold 4294967295.
    b.raw("TIDX").i32(type).i32(3).text(dataPath).i64(4294967295).i64(4294967295).text("").i32(0);
    // The number of properties stands in front of the key and value pairs. The number of contig
    // blocks is not part of this and is added by the tests.
    b.i32(static_cast<int32_t>(properties.size()));
    for (const auto& [key, value] : properties) b.text(key).text(value);
    return b;
}

GenomeIndex::Param shardedParam() {
    GenomeIndex::Param p;
    // A sharded index gets tuning 0, and optimizing with factor 0 changes nothing, so the expected
    // bytes can count on bins of width 8000.
    p.sharded = true;
    return p;
}

// Returns what load wrote to stderr and hands the result back through ok, so a test can check
// message and outcome together. Captures cannot be nested, so nothing else may be capturing stderr
// meanwhile.
std::string captureLoad(GenomeIndex& index, const std::string& dataPath, bool* ok) {
    testing::internal::CaptureStderr();
    *ok = index.load(dataPath);
    return testing::internal::GetCapturedStderr();
}

std::string captureSave(GenomeIndex& index, const std::string& dataPath, bool* ok) {
    testing::internal::CaptureStderr();
    *ok = index.save(dataPath, nullptr);
    return testing::internal::GetCapturedStderr();
}

TEST(LinearIndexLayout, LinearBinsFileBytes) {
    testkit::TempDir dir;
    const std::string data = dir.file("missing.vcf");
    LinearIndex index(shardedParam());
    index.type = LinearIndex::LINEAR;
    index.properties.emplace_back("source", "test");
    // An old DICT entry must not reach the file. Saving writes one DICT property per listed contig
    // in its place, behind the other properties.
    index.properties.emplace_back("DICT:stale", "1");
    // chr3 gets no records: it appears in the dictionary but has no block of its own.
    index.setContigs({{"chr1", 0, 100000}, {"chr2", 0, 50000}, {"chr3", 0, 7}});

    // Records at 0, 20000 and 20001: bin 1 holds no record start and takes the
    // offset of the record at 20000.
    auto one = index.newContigIndex("chr1");
    auto& chr1 = static_cast<LinearChrIndex&>(*one);
    // The first record takes bytes 100 to 150, since add is told where a record stops. The record
    // at 20000 therefore begins at 150 and falls into bin 20000 / 8000 = 2.
    chr1.begin(100);
    chr1.add(0, 1, 150);
    chr1.add(20000, 20003, 200);
    chr1.add(20001, 20002, 250);
    EXPECT_EQ(chr1.firstBin, 0);
    // The record at 20001 starts in bin 2 as well, and the bin keeps the offset of its first
    // record, 150 rather than 200.
    EXPECT_EQ(chr1.bins, (std::vector<int64_t>{100, 150, 150}));
    chr1.finish();
    // finish appends the end offset of the contig, so there is one entry more than there are bins.
    EXPECT_EQ(chr1.bins, (std::vector<int64_t>{100, 150, 150, 250}));
    index.addContigIndex(std::move(one));

    // Only record at 16000: firstBin 2; the block repeats its offset for bins 0 and 1.
    auto two = index.newContigIndex("chr2");
    auto& chr2 = static_cast<LinearChrIndex&>(*two);
    chr2.begin(250);
    chr2.add(16000, 16001, 300);
    chr2.finish();
    // 16000 / 8000 = 2. In memory the empty bins in front are left out and counted by firstBin.
    EXPECT_EQ(chr2.firstBin, 2);
    EXPECT_EQ(chr2.bins, (std::vector<int64_t>{250, 300}));
    index.addContigIndex(std::move(two));

    bool ok;
    std::string err = captureSave(index, data, &ok);
    ASSERT_TRUE(ok) << err;
    Bytes expected = idxHeaderBytes(
        1, data, {{"source", "test"}, {"DICT:chr1", "100000"}, {"DICT:chr2", "50000"}, {"DICT:chr3", "7"}});
    expected.i32(2);
    // The fields are name, bin width, number of bins, longest record, a zero and the record count,
    // then one offset per bin and the end offset. The longest record is 20003 - 20000 = 3.
    expected.text("chr1").i32(8000).i32(3).i32(3).i32(0).i32(3).i64(100).i64(150).i64(150).i64(250);
    // Three bins are written although memory holds one, because a block has no field for firstBin
    // and must start at bin 0.
    expected.text("chr2").i32(8000).i32(3).i32(1).i32(0).i32(1).i64(250).i64(250).i64(250).i64(300);
    EXPECT_EQ(testkit::readFile(data + ".idx"), expected.s);

    // Without a data file both checks are skipped; the loaded index lists
    // every contig and holds two contig indexes.
    LinearIndex loaded(GenomeIndex::Param{});
    err = captureLoad(loaded, data, &ok);
    ASSERT_TRUE(ok) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(loaded.type, LinearIndex::LINEAR);
    ASSERT_EQ(loaded.contigs.size(), 3u);
    EXPECT_STREQ(loaded.contigs[2].name, "chr3");
    EXPECT_EQ(loaded.getContigIndex("chr3"), nullptr);
    // The total comes from the record counts in the two blocks, 3 + 1.
    EXPECT_EQ(loaded.records, 4);
    auto* back = static_cast<LinearChrIndex*>(loaded.getContigIndex("chr2"));
    ASSERT_NE(back, nullptr);
    // The repeated offsets stay after loading, so the vector is longer than the one that was
    // saved, yet bins 0 and 1 lead to the same place in the data.
    EXPECT_EQ(back->bins, (std::vector<int64_t>{250, 250, 250, 300}));
    EXPECT_EQ(back->firstOffset, 250);
    EXPECT_EQ(back->lastOffset, 300);
}

TEST(LinearIndexLayout, IntervalTreeFileBytes) {
    testkit::TempDir dir;
    const std::string data = dir.file("missing.vcf");
    LinearIndex index(GenomeIndex::Param{});
    index.type = LinearIndex::INTERVAL_TREE;
    index.setContigs({{"chr1", 0, 60000}});
    auto ci = index.newContigIndex("chr1");
    ci->begin(0);
    // 1200 records: two full intervals and, after finish, an empty third one.
    // Record 1 reaches past all later records of its interval.
    for (uint32_t r = 0; r < 1200; ++r) ci->add(r * 10, r == 1 ? 50000 : r * 10 + 5, (r + 1) * 10);
    ci->finish();
    index.addContigIndex(std::move(ci));
    bool ok;
    std::string err = captureSave(index, data, &ok);
    ASSERT_TRUE(ok) << err;
    Bytes expected = idxHeaderBytes(2, data, {{"DICT:chr1", "60000"}});
    // The contig has no width or record count here; its name is followed directly by the number of
    // intervals.
    expected.i32(1).text("chr1").i32(3);
    // An interval is written as 1-based start, end, file offset and size in bytes. It holds 600
    // records of 10 bytes each, hence 6000.
    expected.i32(1).i32(50000).i64(0).i32(6000);
    // Record 600 starts at 6000, written as 6001, and record 1199 ends at 11990 + 5 = 11995.
    expected.i32(6001).i32(11995).i64(6000).i32(6000);
    // The empty interval repeats the bounds of the one before it and has size 0 at the end offset
    // of the data.
    expected.i32(6001).i32(11995).i64(12000).i32(0);
    EXPECT_EQ(testkit::readFile(data + ".idx"), expected.s);

    LinearIndex loaded(GenomeIndex::Param{});
    err = captureLoad(loaded, data, &ok);
    ASSERT_TRUE(ok) << err;
    EXPECT_EQ(loaded.type, LinearIndex::INTERVAL_TREE);
    auto* tree = loaded.getContigIndex("chr1");
    ASSERT_NE(tree, nullptr);
    // A loaded interval-tree contig counts intervals, not records.
    EXPECT_EQ(tree->count, 3);
    EXPECT_EQ(loaded.records, 3);
    EXPECT_EQ(tree->firstOffset, 0);
    EXPECT_EQ(tree->lastOffset, 12000);
    // Inside the long record, after the end of every later record of the
    // first interval.
    ChunkList chunks;
    EXPECT_TRUE(tree->query(40000, 40001, chunks));
    EXPECT_EQ(chunks, (ChunkList{{0, 6000}}));
    chunks.clear();
    // Position 6000 lies in the second interval and also under the long record of the first. The
    // chunks {0, 6000} and {6000, 12000} touch and come back as one.
    EXPECT_TRUE(tree->query(6000, 6001, chunks));
    EXPECT_EQ(chunks, (ChunkList{{0, 12000}}));
    chunks.clear();
    // The long record ends at 50000 exclusive, so a region starting there misses it.
    EXPECT_FALSE(tree->query(50000, 60000, chunks));
    EXPECT_TRUE(chunks.empty());
}

TEST(LinearIndexLayout, RecordCountIsClampedToItsField) {
    testkit::TempDir dir;
    LinearIndex index(shardedParam());
    index.type = LinearIndex::LINEAR;
    auto ci = index.newContigIndex("chr1");
    ci->begin(0);
    ci->add(5, 6, 10);
    ci->finish();
    // The count is changed before the index is entered, because addContigIndex adds it to the
    // total that is checked next.
    ci->count = 3000000000LL;
    index.addContigIndex(std::move(ci));
    EXPECT_EQ(index.records, 3000000000LL);
    bool ok;
    captureSave(index, dir.file("x.vcf"), &ok);
    ASSERT_TRUE(ok);
    std::string bytes = testkit::readFile(dir.file("x.vcf.idx"));
    Bytes tail;
    // Just the contig block at the end of the file is compared. In memory the count stays
    // 3000000000, while its signed 32-bit field gets the largest value it can hold.
    tail.text("chr1").i32(8000).i32(1).i32(1).i32(0).i32(INT32_MAX).i64(0).i64(10);
    // Stops the test if the file is too short, since the subtraction below would wrap around.
    ASSERT_GE(bytes.size(), tail.s.size());
    EXPECT_EQ(bytes.substr(bytes.size() - tail.s.size()), tail.s);
}

TEST(LinearIndexLayout, IntervalBeyondItsSizeFieldIsRefused) {
    testkit::TempDir dir;
    LinearIndex index(GenomeIndex::Param{});
    index.type = LinearIndex::INTERVAL_TREE;
    auto ci = index.newContigIndex("chr1");
    // BGZF virtual offsets: a record crossing 40,000 compressed bytes.
    ci->begin(0);
    // In a virtual offset the compressed position sits above the low 16 bits. 40000 << 16 is
    // 2621440000, which is more than 2147483647, the largest signed 32-bit number.
    ci->add(0, 10, int64_t{40000} << 16);
    ci->finish();
    index.addContigIndex(std::move(ci));
    const std::string data = dir.file("x.vcf.gz");
    bool ok;
    std::string err = captureSave(index, data, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, "Failed to save indices to index file " + data +
                       ".idx: an interval of contig chr1 spans 2621440000 bytes, more than its 32-bit size field "
                       "holds\n");
    struct stat st;
    // stat has to fail: a refused save must not leave an index file that a later load could pick
    // up.
    EXPECT_NE(stat((data + ".idx").c_str(), &st), 0);
}

TEST(LinearChrIndexQuery, FromFirstCandidateBinToContigEnd) {
    LinearChrIndex ci("chr1", 8000);
    // Three bins and the end offset 90. The last entry is no bin with records, but it can still be
    // the answer for a region just behind them.
    ci.bins = {10, 20, 20, 90};
    struct Case {
        uint32_t start;
        int32_t longest;
        bool found;
        Chunk chunk;
    } cases[] = {
        {5000, 6000, true, {10, 90}},   // start - longest clipped to 0: bin 0
        {20000, 0, true, {20, 90}},     // bin 2
        {16000, 8000, true, {20, 90}},  // 8000: bin 1
        {24000, 0, true, {90, 90}},     // bin 3: the empty chunk at the end
        {32000, 0, false, {}},          // bin 4: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        // The search begins at start - longest, because a record that began that much earlier may
        // still reach the region.
        ci.longest = c.longest;
        ChunkList chunks;
        // The region end does not shorten the chunk, which runs to the end of the contig. A reader
        // has to stop by itself at the first record behind the region.
        EXPECT_EQ(ci.query(c.start, c.start + 1, chunks), c.found);
        EXPECT_EQ(chunks, c.found ? ChunkList{c.chunk} : ChunkList{});
    }
}

TEST(LinearChrIndexOptimize, MergesSparseBinsOnly) {
    auto tenBins = [](uint32_t width) {
        auto ci = std::make_unique<LinearChrIndex>("chr1", width);
        ci->begin(0);
        // One record of 1000 bytes in each bin, which makes the bins sparse and the result easy to
        // count.
        for (uint32_t r = 0; r < 10; ++r) ci->add(r * width, r * width + 1, (r + 1) * 1000);
        ci->finish();
        return ci;
    };
    auto ci = tenBins(8000);
    // Ten bins plus the end offset.
    ASSERT_EQ(ci->bins.size(), 11u);
    ci->optimize(100);
    EXPECT_EQ(ci->binWidth, 800000u);
    EXPECT_EQ(ci->firstBin, 0);
    // At width 800000 the ten starts, 0 to 72000, all fall into bin 0. What remains is the offset
    // of that bin and the end offset 10000.
    EXPECT_EQ(ci->bins, (std::vector<int64_t>{0, 10000}));

    // Inputs that optimize must leave as they are, whatever the factor beside them asks for.
    struct NoOp {
        const char* name;
        std::unique_ptr<LinearChrIndex> index;
        double factor;
    };
    std::vector<NoOp> noOps;
    // Bins of 128000, the width used for gVCF, are not widened even though they are as sparse as
    // those above.
    noOps.push_back({"GvcfWidth", tenBins(128000), 100});
    noOps.push_back({"FactorZero", tenBins(8000), 0});
    auto single = std::make_unique<LinearChrIndex>("chr1", 8000);
    // With one entry there is no bin between two offsets, so there is nothing to merge.
    single->bins = {5};
    single->count = 1;
    noOps.push_back({"OneEntry", std::move(single), 100});
    auto noRecords = std::make_unique<LinearChrIndex>("chr1", 8000);
    // The record count stays 0 here, so no average record size can be formed from the offsets.
    noRecords->bins = {5, 5, 9};
    noOps.push_back({"NoRecords", std::move(noRecords), 100});
    auto noGap = std::make_unique<LinearChrIndex>("chr1", 8000);
    // Equal offsets mean that the bins span no bytes, although the count says there are records.
    noGap->bins = {5, 5, 5};
    noGap->count = 2;
    noOps.push_back({"NoGap", std::move(noGap), 100});
    for (NoOp& c : noOps) {
        SCOPED_TRACE(c.name);
        // Bins and width are copied first because optimize changes the index in place.
        std::vector<int64_t> before = c.index->bins;
        uint32_t width = c.index->binWidth;
        c.index->optimize(c.factor);
        EXPECT_EQ(c.index->bins, before);
        EXPECT_EQ(c.index->binWidth, width);
    }
}

TEST(LinearChrIndexOptimize, WidthStaysWithinItsField) {
    LinearChrIndex ci("chr1", 1500000000);
    ci.bins = {0, 100, 200};
    ci.count = 1;
    // Doubling 1500000000 gives 3000000000, which no longer fits the signed 32-bit width field of
    // the file, so the width has to stay even though the bins are sparse.
    ci.optimize(100);
    EXPECT_EQ(ci.binWidth, 1500000000u);
    EXPECT_EQ(ci.bins.size(), 3u);
}

TEST(ContigIndexTrim, RaisesLowOffsetsAndDropsCoveredIntervals) {
    LinearChrIndex linear("chr1", 8000);
    linear.bins = {10, 20, 30, 40};
    linear.count = 5;
    // The arguments are the number of records removed and the first offset to keep. Entries 10 and
    // 20 lie below 25 and are raised to it, and the count falls from 5 to 3. The number of entries
    // does not change, so a position still finds its bin.
    linear.trim(2, 25);
    EXPECT_EQ(linear.bins, (std::vector<int64_t>{25, 25, 30, 40}));
    EXPECT_EQ(linear.count, 3);
    EXPECT_EQ(linear.firstOffset, 25);

    IntervalTreeChrIndex tree("chr1");
    tree.begin(0);
    // Records of one byte each fill intervals of 600, with borders at 600, 1200 and 1500.
    for (uint32_t r = 0; r < 1500; ++r) tree.add(r, r + 1, r + 1);
    tree.finish();
    // The interval [0, 600) lies wholly below 700 and is dropped, while the one from 600 to 1200
    // is cut to begin at 700. The count becomes 1500 - 700 = 800.
    tree.trim(700, 700);
    std::vector<Interval> left = tree.intervals();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].startOffset, 700);
    EXPECT_EQ(left[0].endOffset, 1200);
    EXPECT_EQ(left[1].startOffset, 1200);
    EXPECT_EQ(tree.count, 800);
}

TEST(LinearIndexType, FromEnvironmentText) {
    const std::pair<const char*, int32_t> cases[] = {
        {nullptr, 1}, {"0", 1}, {"1", 1}, {"2", 2}, {"3", 1}, {"x", 1}, {"", 1},
    };
    for (const auto& [text, type] : cases) {
        SCOPED_TRACE(text ? text : "(unset)");
        // Just the text 2 selects the interval tree. A missing variable, an unknown number or
        // other text falls back to linear bins.
        EXPECT_EQ(linearIndexTypeFromText(text), type);
    }
    // Read once per process: a later change does not count.
    int32_t first = defaultLinearIndexType();
    // Sets the type that is not in use, so a second reading of the environment would show up as a
    // different result.
    setenv("VCF_INDEX_TYPE", first == 2 ? "1" : "2", 1);
    EXPECT_EQ(LinearIndex(GenomeIndex::Param{}).type, first);
    unsetenv("VCF_INDEX_TYPE");
}

TEST(LinearIndexParam, WidthAndTuning) {
    GenomeIndex::Param gvcf;
    gvcf.gvcf = true;
    EXPECT_EQ(LinearIndex(gvcf).binWidth, 128000u);
    // Without sharding the tuning factor is 100, the same factor that the optimize tests pass by
    // hand.
    EXPECT_EQ(LinearIndex(gvcf).tuning, 100.0);
    EXPECT_EQ(LinearIndex(shardedParam()).binWidth, 8000u);
    EXPECT_EQ(LinearIndex(shardedParam()).tuning, 0.0);
}

// A generated VCF indexed three ways: save, load and answer like the
// brute-force scan, with the same chunks before and after the round trip.
struct IdxRoundTripCase {
    const char* name;
    int32_t type;
    bool bgzf;
};

class LinearIndexRoundTrip : public ::testing::TestWithParam<IdxRoundTripCase> {};

TEST_P(LinearIndexRoundTrip, SaveThenLoadAnswersAlike) {
    using namespace indextest;
    // chr3 has a length but no records, which tests a listed contig without a block. chr10 begins
    // with the name chr1, so a comparison by prefix would mix up the two.
    std::vector<SimContig> contigs = {{"chr1", 3000000, 2000}, {"chr2", 1500000, 1200}, {"chr3", 800000, 0},
                                      {"chr10", 600000, 800}};
    SimVcf vcf = makeVcf(21, contigs);
    testkit::TempDir dir;
    std::string data = dir.file(GetParam().bgzf ? "calls.vcf.gz" : "calls.vcf");
    if (GetParam().bgzf) {
        // FAIL leaves the test body at once, so the commands below do not run without the tool.
        if (!testkit::haveTool("bgzip")) FAIL() << "bgzip not installed";
        testkit::writeFile(dir.file("calls.vcf"), vcf.text);
        // bgzip replaces calls.vcf by calls.vcf.gz, the name already held in data. The offsets in
        // this case are therefore virtual ones.
        ASSERT_EQ(testkit::runCommand("bgzip -f " + dir.file("calls.vcf")).status, 0);
    } else {
        testkit::writeFile(data, vcf.text);
    }
    std::vector<Contig> list;
    // The list holds bare pointers into the strings of contigs, which must outlive it.
    for (const SimContig& c : contigs) list.push_back({c.name.c_str(), 0, c.length});
    LinearIndex built(GenomeIndex::Param{});
    built.type = GetParam().type;
    ASSERT_TRUE(indexDataFile(built, data, list));
    EXPECT_EQ(built.records, static_cast<int64_t>(vcf.records.size()));
    bool ok;
    std::string err = captureSave(built, data, &ok);
    ASSERT_TRUE(ok) << err;
    LinearIndex loaded(GenomeIndex::Param{});
    err = captureLoad(loaded, data, &ok);
    ASSERT_TRUE(ok) << err;
    EXPECT_EQ(err, "");
    ASSERT_EQ(loaded.contigs.size(), 4u);
    EXPECT_STREQ(loaded.contigs[3].name, "chr10");
    // The length is not restored by loading: chr3 was set up with 800000 and comes back with 0.
    EXPECT_EQ(loaded.contigs[2].length, 0);

    auto in = openHandleAuto(data, "r");
    ASSERT_TRUE(in);
    for (const Region& region : makeRegions(22, 200, contigs, vcf.records)) {
        SCOPED_TRACE(region.text());
        ChunkList a, b;
        auto* builtIndex = built.getContigIndex(region.contig);
        auto* loadedIndex = loaded.getContigIndex(region.contig);
        // For chr3 both sides must be null. Otherwise a contig was lost or invented on the way
        // through the file.
        ASSERT_EQ(builtIndex == nullptr, loadedIndex == nullptr);
        if (builtIndex) {
            EXPECT_EQ(builtIndex->query(region.start, region.end, a), loadedIndex->query(region.start, region.end, b));
            EXPECT_EQ(a, b);
        }
        // One handle serves all regions, since readRegion seeks to each chunk before reading.
        ASSERT_EQ(readRegion(loaded, *in, region.contig, region.start, region.end),
                  expectedRegion(vcf.records, region.contig, region.start, region.end));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, LinearIndexRoundTrip,
                         ::testing::Values(IdxRoundTripCase{"LinearPlain", LinearIndex::LINEAR, false},
                                           IdxRoundTripCase{"IntervalTreePlain", LinearIndex::INTERVAL_TREE, false},
                                           IdxRoundTripCase{"LinearBgzf", LinearIndex::LINEAR, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The recorded size and modification time of the data file.
class LinearIndexStaleness : public ::testing::Test {
protected:
    void SetUp() override {
        data = dir.file("calls.vcf");
        testkit::writeFile(data, "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr1\t5\t.\tA\tC\t1\tPASS\t.\n");
        // The time is set before the data is indexed and saved, so the value recorded in the index
        // is known exactly.
        setTime(1700000000);
        ASSERT_TRUE(indextest::indexDataFile(index, data, {{"chr1", 0, 100}}));
        bool ok;
        captureSave(index, data, &ok);
        ASSERT_TRUE(ok);
        idx = data + ".idx";
    }
    void setTime(time_t t) {
        // Both the access and the modification time are set, in whole seconds.
        struct utimbuf times{t, t};
        // A failed assertion here leaves setTime alone; the calling function goes on, with the
        // test marked as failed.
        ASSERT_EQ(utime(data.c_str(), &times), 0);
    }
    testkit::TempDir dir;
    std::string data, idx;
    LinearIndex index{GenomeIndex::Param{}};
};

TEST_F(LinearIndexStaleness, RecordsSizeAndMilliseconds) {
    EXPECT_EQ(index.indexedPath, data);
    EXPECT_EQ(index.indexedSize, testkit::readFile(data).size());
    // The file time of 1700000000 seconds is kept in milliseconds, hence the factor 1000.
    EXPECT_EQ(index.indexedTimestamp, 1700000000000ull);
}

TEST_F(LinearIndexStaleness, ChecksOnLoad) {
    // Size and time are judged differently. Another time, earlier or later, gives a warning and
    // the index still loads, whereas another size makes the load fail.
    struct Case {
        const char* name;
        time_t time;
        bool grow;
        bool ok;
        std::string message;
    } cases[] = {
        {"Unchanged", 1700000000, false, true, ""},
        {"Newer", 1700000100, false, true, "Warning: outdated index file " + idx + "\n"},
        {"Older", 1699999900, false, true, "Warning: outdated index file " + idx + "\n"},
        {"OtherSize", 1700000000, true, false, "File size mismatch in index header " + idx + "\n"},
    };
    std::string original = testkit::readFile(data);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case writes the file anew, which also undoes the extra byte of a growing case.
        testkit::writeFile(data, c.grow ? original + "x" : original);
        // This must follow the write, because writing sets the modification time to the present.
        setTime(c.time);
        LinearIndex loaded(GenomeIndex::Param{});
        bool ok;
        EXPECT_EQ(captureLoad(loaded, data, &ok), c.message);
        EXPECT_EQ(ok, c.ok);
    }
}

TEST(LinearIndexLoad, FailuresNameTheFile) {
    testkit::TempDir dir;
    const std::string data = dir.file("missing.vcf");
    const std::string idx = data + ".idx";
    Bytes header = idxHeaderBytes(1, data, {{"DICT:chr1", "100"}});
    Bytes good = header;
    // A block with no bins still carries the end offset, here 7, so it is the smallest valid block
    // for linear bins.
    good.i32(1).text("chr1").i32(8000).i32(0).i32(1).i32(0).i32(1).i64(7);
    Bytes twice = header;
    twice.i32(2);
    for (int k = 0; k < 2; ++k) twice.text("chr1").i32(8000).i32(0).i32(1).i32(0).i32(1).i64(7);
    std::string badType = good.s;
    // Byte 4 is the lowest byte of the type, right behind the four magic bytes. It turns type 1
    // into 3, which is neither of the two kinds.
    badType[4] = 3;
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"Valid", good.s, ""},
        {"BadMagic", "TIDY" + good.s.substr(4), "File " + idx + " is not an index file\n"},
        {"BadType", badType, "File " + idx + " is not an index file\n"},
        {"CutInHeader", good.s.substr(0, 20), "Failed to load header from index file " + idx + ": file truncated\n"},
        {"CutInBlock", good.s.substr(0, good.s.size() - 3),
         "Failed to load indices from index file " + idx + ": file truncated\n"},
        {"ContigTwice", twice.s, "Failed to load indices from index file " + idx + ": a contig is listed twice\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::writeFile(idx, c.bytes);
        // A fresh index for each case, so nothing left by an earlier load can affect the next.
        LinearIndex loaded(GenomeIndex::Param{});
        bool ok;
        EXPECT_EQ(captureLoad(loaded, data, &ok), c.message);
        EXPECT_EQ(ok, c.message.empty());
    }
    // With the file gone, the message must carry the system's reason for the failed open.
    unlink(idx.c_str());
    LinearIndex loaded(GenomeIndex::Param{});
    bool ok;
    EXPECT_EQ(captureLoad(loaded, data, &ok), "Failed to open index file " + idx + ": No such file or directory\n");
    EXPECT_FALSE(ok);
}

TEST(LinearIndexLoad, OldVersionDictionaryBecomesProperties) {
    testkit::TempDir dir;
    const std::string data = dir.file("old.vcf");
    struct Case {
        const char* name;
        int32_t flags;
        std::vector<std::string> contigs;
    } cases[] = {{"WithDictionary", 0x8000, {"chr1", "chr2"}}, {"WithoutDictionary", 0, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b;
        b.raw("TIDX").i32(1).i32(2).text(data).i64(4294967295).i64(4294967295).text("").i32(c.flags);
        // In version 2 the contigs follow the flags as a count and pairs of name and 32-bit
        // length, and the flag 0x8000 says that they are there.
        if (c.flags) b.i32(2).text("chr1").i32(1000).text("chr2").i32(500);
        b.i32(0);
        testkit::writeFile(data + ".idx", b.s);
        LinearIndex loaded(GenomeIndex::Param{});
        bool ok;
        std::string err = captureLoad(loaded, data, &ok);
        ASSERT_TRUE(ok) << err;
        ASSERT_EQ(loaded.contigs.size(), c.contigs.size());
        // The std::string on the right makes this a comparison of text, not of pointers.
        for (size_t k = 0; k < c.contigs.size(); ++k) EXPECT_EQ(loaded.contigs[k].name, c.contigs[k]);
        if (c.flags) {
            // After loading, the header fields are those of version 3: the dictionary has moved
            // into DICT properties and its flag is cleared.
            EXPECT_EQ(loaded.version, 3);
            EXPECT_EQ(loaded.flags, 0);
            EXPECT_EQ(loaded.properties,
                      (std::vector<std::pair<std::string, std::string>>{{"DICT:chr1", "1000"}, {"DICT:chr2", "500"}}));
        }
    }
}

TEST(LinearIndexLoad, EmptyIntervalTreeContigAnswersNothing) {
    testkit::TempDir dir;
    const std::string data = dir.file("missing.vcf");
    Bytes b = idxHeaderBytes(2, data, {});
    // One contig block with zero intervals, which loads without complaint and gives a contig index
    // that is not null.
    b.i32(1).text("chr1").i32(0);
    testkit::writeFile(data + ".idx", b.s);
    LinearIndex loaded(GenomeIndex::Param{});
    bool ok;
    std::string err = captureLoad(loaded, data, &ok);
    ASSERT_TRUE(ok) << err;
    ChunkList chunks;
    // Even the widest region finds nothing, so query has to cope with an empty interval list
    // before it looks at a first or last entry.
    EXPECT_FALSE(loaded.getContigIndex("chr1")->query(0, 4294967295u, chunks));
    EXPECT_TRUE(chunks.empty());
}

TEST(LinearIndexClone, KeepsHeaderAndLoadedWidth) {
    LinearIndex index(GenomeIndex::Param{});
    index.type = LinearIndex::LINEAR;
    index.properties.emplace_back("k", "v");
    index.setContigs({{"chr1", 0, 10}});
    // The width differs from the one the index would use by itself. Entering this contig index
    // passes its width on to the genome index, and clone must carry it further.
    auto ci = std::make_unique<LinearChrIndex>("chr1", 64000);
    index.addContigIndex(std::move(ci));
    auto copy = index.clone();
    auto& linear = static_cast<LinearIndex&>(*copy);
    EXPECT_EQ(linear.binWidth, 64000u);
    EXPECT_EQ(linear.properties, index.properties);
    EXPECT_EQ(linear.contigs.size(), 1u);
    // The contig list is copied but the contig indexes are not, so the clone can take a new index
    // for chr1.
    EXPECT_EQ(linear.getContigIndex("chr1"), nullptr);
    // New contig indexes made by the clone use the width taken over, so their bins match those of
    // the index it came from.
    EXPECT_EQ(static_cast<LinearChrIndex&>(*linear.newContigIndex("chr2")).binWidth, 64000u);
}

}  // namespace
