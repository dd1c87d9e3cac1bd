// The genome index base: chunk normalisation, the choice of the index kind,
// the contig list, offset translation, and joining partial contig indexes.
#include "readdata/index/GenomeIndex.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "readdata/index/GenomeIndexTestData.h"
#include "readdata/index/LinearIndex.h"
#include "readdata/index/OpenGenomeIndex.h"
#include "readdata/index/Tabix.h"
#include "readdata/io/OpenHandle.h"
#include "support/TestSupport.h"

namespace {

// One run of mergeChunks: the input list, the shift to merge with, and the list expected
// afterwards. Ends are exclusive, so {10, 20} and {20, 25} touch and are expected as {10, 25}.
struct IndexMergeCase {
    const char* name;
    ChunkList input;
    int shift;
    ChunkList expected;
};

class MergeChunksTest : public ::testing::TestWithParam<IndexMergeCase> {};

TEST_P(MergeChunksTest, Normalises) {
    // mergeChunks rewrites its argument in place, and the test parameter is const, so the test
    // works on a copy.
    ChunkList chunks = GetParam().input;
    mergeChunks(chunks, GetParam().shift);
    EXPECT_EQ(chunks, GetParam().expected);
}

// The pair of SameBlock cases shows what the shift does. Shifted right by 16, the end 65568 and
// the next begin 65616 both become 1, so the chunks are joined into {65536, 131072}. With shift 0
// the gap of 48 keeps the same two chunks apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeChunksTest,
    ::testing::Values(IndexMergeCase{"UnsortedTouching", {{30, 40}, {10, 20}, {20, 25}}, 0, {{10, 25}, {30, 40}}},
                      IndexMergeCase{"SameBlockWithShift16", {{65536, 65568}, {65616, 131072}}, 16, {{65536, 131072}}},
                      IndexMergeCase{"SameBlockApartWithShift0",
                                     {{65536, 65568}, {65616, 131072}},
                                     0,
                                     {{65536, 65568}, {65616, 131072}}},
                      IndexMergeCase{"Empty", {}, 0, {}}, IndexMergeCase{"Single", {{5, 9}}, 0, {{5, 9}}},
                      IndexMergeCase{"ContainedDisappears", {{10, 50}, {20, 30}, {60, 70}}, 0, {{10, 50}, {60, 70}}},
                      IndexMergeCase{"EqualBeginsKeepLongest", {{10, 30}, {10, 20}}, 0, {{10, 30}}}),
    [](const auto& info) { return std::string(info.param.name); });

enum class Kind { LINEAR, TABIX };

struct IndexOpenCase {
    const char* name;
    const char* dataName;  // relative to the temp dir
    // Names of empty files made in the temp dir before the index is opened. They stand for index
    // files; the data file itself is not among them, so the choice has to come from names and from
    // which index files exist.
    std::vector<const char*> existing;
    Kind expected;
};

class OpenGenomeIndexTest : public ::testing::TestWithParam<IndexOpenCase> {};

TEST_P(OpenGenomeIndexTest, ChoosesKind) {
    testkit::TempDir dir;
    testkit::writeFile(dir.file("x.gz"), "");
    // The directory has to exist for the case whose folder, but not its file name, ends in .gz. A
    // suffix test on anything but the end of the whole path would pick the wrong kind there.
    ASSERT_EQ(system(("mkdir -p " + dir.file("dir.gz")).c_str()), 0);
    for (const char* name : GetParam().existing) testkit::writeFile(dir.file(name), "");
    auto index = openGenomeIndex(dir.file(GetParam().dataName), GenomeIndex::Param{});
    ASSERT_TRUE(index);
    // dynamic_cast gives null when the object is of another class, so the check fails if the other
    // kind was opened.
    if (GetParam().expected == Kind::TABIX) {
        EXPECT_TRUE(dynamic_cast<Tabix*>(index.get()));
    } else {
        EXPECT_TRUE(dynamic_cast<LinearIndex*>(index.get()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenGenomeIndexTest,
    ::testing::Values(IndexOpenCase{"GzWithoutIndex", "calls.vcf.gz", {}, Kind::TABIX},
                      IndexOpenCase{"PlainVcf", "calls.vcf", {}, Kind::LINEAR},
                      IndexOpenCase{"DirectoryEndsInGz", "dir.gz/calls.vcf", {}, Kind::LINEAR},
                      IndexOpenCase{"GzBak", "calls.gz.bak", {}, Kind::LINEAR},
                      IndexOpenCase{"GzWithIdx", "calls.vcf.gz", {"calls.vcf.gz.idx"}, Kind::LINEAR},
                      IndexOpenCase{
                          "GzWithBoth", "calls.vcf.gz", {"calls.vcf.gz.idx", "calls.vcf.gz.tbi"}, Kind::LINEAR},
                      IndexOpenCase{"PlainWithTbi", "calls.vcf", {"calls.vcf.tbi"}, Kind::TABIX}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IndexedPath, DropsUserinfoAndQuery) {
    // The cases pair what must go with what must stay. A question mark in a local path is part of
    // the name, and an @ after the host belongs to the path, so neither may be cut; the port also
    // stays.
    const std::pair<const char*, const char*> cases[] = {
        {"/data/run1/calls.vcf", "/data/run1/calls.vcf"},
        {"/data/odd?name.vcf", "/data/odd?name.vcf"},
        {"s3://AKIAKEY:secret@bucket/calls.vcf.gz?X-Amz-Signature=abc", "s3://bucket/calls.vcf.gz"},
        {"https://user@host:8443/a/b.vcf?token=1&x=2", "https://host:8443/a/b.vcf"},
        {"http://host/p@q.vcf", "http://host/p@q.vcf"},
        {"https://u:p@host?sig=1", "https://host"},
        {"oss://bucket/calls.vcf", "oss://bucket/calls.vcf"},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(indexedPathOf(path), expected);
    }
}

// An offset moves with the nearest map entry at or below it: 499 belongs to {100, 1000} and gives
// 1000 + 399 = 1399, while 650 belongs to {500, 7000} and gives 7000 + 150 = 7150. With an empty
// map the shift is added: 42 + 58 = 100.
TEST(TranslateOffset, ByMapEntryAtOrBelowOrByShift) {
    OffsetMap map{{100, 1000}, {500, 7000}};
    EXPECT_EQ(translateOffset(100, map, 0), 1000);
    EXPECT_EQ(translateOffset(499, map, 0), 1399);
    EXPECT_EQ(translateOffset(500, map, 0), 7000);
    EXPECT_EQ(translateOffset(650, map, 0), 7150);
    EXPECT_EQ(translateOffset(42, {}, 58), 100);
}

TEST(GenomeIndexContigs, ListedKeepPlaceUnlistedAppend) {
    Tabix index(GenomeIndex::Param{});
    std::string a = "chrA", b = "chrB";
    index.setContigs({{a.c_str(), 0, 1000}, {b.c_str(), 0, 2000}});
    // Builds and enters an index in the order the code needs: begin with the offset of the first
    // record, add with start, end and the offset where that record stops, finish, then hand over.
    auto add = [&](const char* name, int records) {
        auto ci = index.newContigIndex(name);
        ci->begin(0);
        for (int r = 0; r < records; ++r) ci->add(static_cast<uint32_t>(r * 10), static_cast<uint32_t>(r * 10 + 1), r + 1);
        ci->finish();
        // Ownership passes to the genome index here, so ci is empty afterwards.
        index.addContigIndex(std::move(ci));
    };
    add("chrB", 3);
    add("chrZ", 2);
    ASSERT_EQ(index.contigs.size(), 3u);
    EXPECT_STREQ(index.contigs[0].name, "chrA");
    EXPECT_EQ(index.contigs[0].length, 1000);
    EXPECT_STREQ(index.contigs[1].name, "chrB");
    EXPECT_EQ(index.contigs[1].length, 2000);
    EXPECT_STREQ(index.contigs[2].name, "chrZ");
    EXPECT_EQ(index.contigs[2].length, 0);
    // The total grows with each contig entered: 3 records for chrB plus 2 for chrZ.
    EXPECT_EQ(index.records, 5);
    // Names point at the map keys, not at the caller's strings.
    EXPECT_EQ(index.contigs[0].name, index.contigMap.find("chrA")->first.c_str());
    // A contig that is listed but has no index answers null, just like the unknown chrQ, so
    // callers must test the pointer.
    EXPECT_EQ(index.getContigIndex("chrA"), nullptr);
    EXPECT_EQ(index.getContigIndex("chrQ"), nullptr);
    EXPECT_NE(index.getContigIndex("chrB"), nullptr);
    // A second setContigs keeps the indexes already entered.
    index.setContigs(index.contigs);
    EXPECT_NE(index.getContigIndex("chrZ"), nullptr);
}

TEST(GenomeIndexContigsDeathTest, SecondIndexForAContigIsAFault) {
    Tabix index(GenomeIndex::Param{});
    index.addContigIndex(index.newContigIndex("chr1"));
    // EXPECT_DEATH runs the statement in a child process and matches the text as a regular
    // expression against its stderr.
    EXPECT_DEATH(index.addContigIndex(index.newContigIndex("chr1")), "!pib.first->second");
}

TEST(GenomeIndexContigsDeathTest, OutOfOrderRecordIsAFault) {
    LinearChrIndex linear("chr1", 8000);
    IntervalTreeChrIndex tree("chr1");
    Tabix::Index tabix("chr1");
    for (GenomeIndex::ContigIndex* ci : std::initializer_list<GenomeIndex::ContigIndex*>{&linear, &tree, &tabix}) {
        ci->begin(0);
        ci->add(100, 101, 10);
        // The order check compares record starts, here 99 after 100. An equal start would pass,
        // which matters because several records may share a position.
        EXPECT_DEATH(ci->add(99, 100, 20), "s >= pos");
    }
}

// Joining two partial contig indexes (the second part's offsets counted from
// 0, as in its own temporary file) must answer like one index of the whole.
struct JoinCase {
    const char* name;
    // A factory rather than an object, since one test run needs three separate indexes of the same
    // kind.
    std::function<std::unique_ptr<GenomeIndex>()> make;
};

class JoinTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinTest, AddIndexAnswersLikeOneIndex) {
    using namespace indextest;
    std::vector<SimContig> contigs = {{"chr1", 2000000, 3000}};
    SimVcf vcf = makeVcf(11, contigs);
    size_t split = vcf.records.size() / 2;
    // The newline in front of the name makes the search skip the ##contig line, which also
    // contains chr1. Adding 1 keeps that newline as the end of the header.
    std::string header = vcf.text.substr(0, vcf.text.find("\nchr1\t") + 1);
    std::string first, second;
    for (size_t r = 0; r < vcf.records.size(); ++r) (r < split ? first : second) += vcf.records[r].line + "\n";

    testkit::TempDir dir;
    testkit::writeFile(dir.file("whole.vcf"), header + first + second);
    testkit::writeFile(dir.file("a.vcf"), header + first);
    // The second part gets no header, so its first record starts at offset 0.
    testkit::writeFile(dir.file("b.vcf"), second);
    std::vector<Contig> list = {{"chr1", 0, 2000000}};
    auto whole = GetParam().make();
    auto a = GetParam().make();
    auto b = GetParam().make();
    ASSERT_TRUE(indexDataFile(*whole, dir.file("whole.vcf"), list));
    ASSERT_TRUE(indexDataFile(*a, dir.file("a.vcf"), list));
    ASSERT_TRUE(indexDataFile(*b, dir.file("b.vcf"), list));
    EXPECT_EQ(b->getContigIndex("chr1")->firstOffset, 0);

    // The clone must come without an index for chr1, because entering a second one for the same
    // contig ends the process.
    auto joined = whole->clone();
    auto ci = joined->newContigIndex("chr1");
    ci->begin(static_cast<int64_t>(header.size()));
    ci->addIndex(*a->getContigIndex("chr1"), {});
    // The offsets of b count from 0, so they must be moved behind the end of a, to header.size() +
    // first.size(), to fit whole.vcf.
    ci->addIndex(*b->getContigIndex("chr1"), {});
    ci->finish();
    // These checks have to come before the move below, which leaves ci empty.
    EXPECT_EQ(ci->count, whole->getContigIndex("chr1")->count);
    EXPECT_EQ(ci->lastOffset, whole->getContigIndex("chr1")->lastOffset);
    joined->addContigIndex(std::move(ci));

    auto data = openHandle(dir.file("whole.vcf"), "r");
    ASSERT_TRUE(data);
    for (const Region& region : makeRegions(12, 150, contigs, vcf.records)) {
        SCOPED_TRACE(region.text());
        auto expected = expectedRegion(vcf.records, region.contig, region.start, region.end);
        ASSERT_EQ(readRegion(*joined, *data, region.contig, region.start, region.end), expected);
    }
}

std::unique_ptr<GenomeIndex> makeLinear(int32_t type) {
    auto index = std::make_unique<LinearIndex>(GenomeIndex::Param{});
    // Replaces the default that the constructor takes from the process environment, so the case
    // tests the same kind wherever it runs.
    index->type = type;
    return index;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, JoinTest,
    ::testing::Values(JoinCase{"LinearBins", [] { return makeLinear(LinearIndex::LINEAR); }},
                      JoinCase{"IntervalTree", [] { return makeLinear(LinearIndex::INTERVAL_TREE); }},
                      JoinCase{"Tabix", [] { return std::make_unique<Tabix>(GenomeIndex::Param{}); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
