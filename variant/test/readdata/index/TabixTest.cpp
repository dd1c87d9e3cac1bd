// The .tbi index: presets, bins, windows, bin compression, load failures,
// lazy loading, and agreement with the tabix tool in both directions.
#include "readdata/index/Tabix.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "readdata/index/GenomeIndexTestData.h"
#include "base/Exception.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/OpenHandle.h"
#include "support/TestSupport.h"

namespace {

using namespace indextest;

// Parameters for an index whose bins are saved as they were filled. Without this flag a save may
// move the chunks of sparse bins up to a parent bin, as the TabixCompress test shows, so tests
// that depend on exact bin numbers use it.
GenomeIndex::Param sharded() {
    GenomeIndex::Param p;
    p.sharded = true;
    return p;
}

// Saves the index beside dataPath while holding back stderr, so that a test can compare the exact
// message. GoogleTest allows one stderr capture at a time, so the captured text is fetched before
// returning, on success and on failure alike. Callers that only need the result leave err null.
bool quietSave(GenomeIndex& index, const std::string& dataPath, std::string* err = nullptr) {
    testing::internal::CaptureStderr();
    bool ok = index.save(dataPath, nullptr);
    std::string text = testing::internal::GetCapturedStderr();
    if (err) *err = text;
    return ok;
}

// Counterpart of quietSave for loading: dataPath names the data file, not the index, and the
// messages go to err if it is given.
bool quietLoad(GenomeIndex& index, const std::string& dataPath, std::string* err = nullptr) {
    testing::internal::CaptureStderr();
    bool ok = index.load(dataPath);
    std::string text = testing::internal::GetCapturedStderr();
    if (err) *err = text;
    return ok;
}

// Decompressed bytes of a BGZF file, and the reverse.
std::string inflateFile(const std::string& path) {
    BGZFHandle in(openHandle(path, "r"), -1);
    std::string bytes;
    char buffer[4096];
    // A zero or negative result ends the loop, so the bytes read up to then are returned without
    // any error mark; callers check the size.
    int64_t n;
    while ((n = in.read(buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
    return bytes;
}

// Returns void because the ASSERT macros need it. A failed assertion leaves only this helper, and
// the calling test goes on.
void deflateFile(const std::string& path, const std::string& bytes) {
    BGZFHandle out(openHandle(path, "w"), -1);
    ASSERT_EQ(out.write(bytes.data(), static_cast<int64_t>(bytes.size())), static_cast<int64_t>(bytes.size()));
    // Close is checked as well as write, since BGZF output still held in the buffer reaches the
    // file only then.
    ASSERT_EQ(out.close(), 0);
}

// One record [100, 200) on chr1, saved beside `dataPath`.
void saveOneRecord(const std::string& dataPath, const GenomeIndex::Param& param) {
    // The order of calls matters: begin gives the offset where the first record starts, each add
    // gives the offset where its record ends, and finish comes before the index takes over the
    // contig. Here the one chunk is {0, 50}, in bin 4681.
    Tabix index(param);
    auto ci = index.newContigIndex("chr1");
    ci->begin(0);
    ci->add(100, 200, 50);
    ci->finish();
    index.addContigIndex(std::move(ci));
    std::string err;
    ASSERT_TRUE(quietSave(index, dataPath, &err)) << err;
}

// One row of the preset table. An empty type leaves the choice to the extension of dataName; a
// non-empty type wins over it.
struct PresetCase {
    const char* name;
    const char* dataName;
    const char* type;
    TabixPreset expected;
};

class TabixPresetTest : public ::testing::TestWithParam<PresetCase> {};

TEST_P(TabixPresetTest, HeaderByPreset) {
    testkit::TempDir dir;
    const std::string data = dir.file(GetParam().dataName);
    GenomeIndex::Param param;
    param.type = GetParam().type;
    saveOneRecord(data, param);
    // Loaded with default parameters, so the header values compared below can only come from the
    // saved file, not from the type used for saving.
    Tabix loaded(GenomeIndex::Param{});
    std::string err;
    ASSERT_TRUE(quietLoad(loaded, data, &err)) << err;
    const TabixPreset& e = GetParam().expected;
    EXPECT_EQ(loaded.format, e.format);
    EXPECT_EQ(loaded.colSeq, e.colSeq);
    EXPECT_EQ(loaded.colBeg, e.colBeg);
    EXPECT_EQ(loaded.colEnd, e.colEnd);
    EXPECT_EQ(loaded.meta, e.meta);
    EXPECT_EQ(loaded.skip, 0);
    EXPECT_EQ(loaded.nRef, 1);
    // The name block holds "chr1" and its terminating zero byte, hence 5.
    EXPECT_EQ(loaded.lNm, 5);
}

// The rows cover choice by extension, with any .gz dropped first: "calls.gz" has no extension left
// and gets the VCF values, while an unknown one such as .txt gets all zeros. Letter case matters
// neither in the file name nor in the type. The name of each row becomes part of the test name, so
// it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, TabixPresetTest,
    ::testing::Values(PresetCase{"Vcf", "calls.vcf.gz", "", {2, 1, 2, 2, 35}},
                      PresetCase{"Sam", "reads.sam.gz", "", {1, 3, 4, 4, 64}},
                      PresetCase{"Bed", "regions.bed.gz", "", {65536, 1, 2, 3, 35}},
                      PresetCase{"Gff", "genes.gff.gz", "", {0, 1, 4, 5, 35}},
                      PresetCase{"Other", "data.txt.gz", "", {0, 0, 0, 0, 0}},
                      PresetCase{"NoExtensionLeft", "calls.gz", "", {2, 1, 2, 2, 35}},
                      PresetCase{"UpperCase", "calls.VCF.gz", "", {2, 1, 2, 2, 35}},
                      PresetCase{"TypeOverridesName", "regions.bed.gz", "vcf", {2, 1, 2, 2, 35}},
                      PresetCase{"TypeAnyCase", "calls.vcf.gz", "SAM", {1, 3, 4, 4, 64}}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks the choice of the smallest bin that holds a half-open interval whole. The last base is
// end - 1, so [0, 16384) stays in the first 16 KiB bin, 4681, while [0, 16385) touches the second
// and moves up to 585. The last base of the scheme falls in 4681 + 32767 = 37448, the highest 16
// KiB bin.
TEST(TabixBins, BinOfRecord) {
    struct Case {
        uint32_t start, end, bin;
    } cases[] = {
        {100, 200, 4681},
        {16380, 16390, 585},  // crosses 16 KiB, not 128 KiB
        {0, 16384, 4681},
        {0, 16385, 585},
        {131071, 131073, 73},
        {1u << 26, (1u << 26) + 1, 4681 + 4096},
        {(1u << 26) - 1, (1u << 26) + 1, 0},  // crosses the 64 Mbases bins
        {0, 1u << 29, 0},
        {(1u << 29) - 1, 1u << 29, 4681 + 32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "-" + std::to_string(c.end));
        EXPECT_EQ(tabixBin(c.start, c.end), c.bin);
    }
}

TEST(TabixIndex, ChunksPerBinAndWindows) {
    Tabix::Index ci("chr1");
    // Each add passes the offset where its record ends, and the record starts where the one before
    // it ended. Four adds with 10, 20, 30 and 40 therefore cover 0-10, 10-20, 20-30 and 30-40.
    ci.begin(0);
    ci.add(100, 200, 10);
    // Reaches past 16384, so it goes to bin 585 and splits the chunks of bin 4681: the next record
    // there starts at 20, not at 10, and cannot extend {0, 10}.
    ci.add(150, 20000, 20);
    ci.add(300, 400, 30);
    ci.add(500, 600, 40);  // shares the chunk of the record before
    EXPECT_EQ(ci.binMap.size(), 2u);
    EXPECT_EQ(ci.binMap[4681], (ChunkList{{0, 10}, {20, 40}}));
    EXPECT_EQ(ci.binMap[585], (ChunkList{{10, 20}}));
    // Window 0: first record; window 1: the record ending in it.
    EXPECT_EQ(ci.firstWindow, 0);
    EXPECT_EQ(ci.linear, (std::vector<int64_t>{0, 10}));
    EXPECT_EQ(ci.count, 4);

    // Queries skip chunks that end at or before the window minimum.
    ChunkList chunks;
    // Position 17000 lies in window 1, whose minimum is 10, and only bin 585 has a chunk for it.
    EXPECT_TRUE(ci.query(17000, 17001, chunks));
    EXPECT_EQ(chunks, (ChunkList{{10, 20}}));
    chunks.clear();
    // Bins 4681 and 585 together give {0, 10}, {10, 20} and {20, 40}, which touch and are returned
    // as one chunk.
    EXPECT_TRUE(ci.query(0, 1000, chunks));
    EXPECT_EQ(chunks, (ChunkList{{0, 40}}));
    chunks.clear();
    // Positions from 2^29 on are outside the binning scheme, so the query reports nothing instead
    // of using a bin number that does not exist.
    EXPECT_FALSE(ci.query(1u << 29, 4294967295u, chunks));
}

TEST(TabixIndex, LeadingWindowsRepeatTheFirstOffset) {
    testkit::TempDir dir;
    const std::string data = dir.file("x.vcf.gz");
    Tabix index(sharded());
    auto ci = index.newContigIndex("chr1");
    ci->begin(77);
    // 40000 / 16384 is 2, so the first window used is 2. In memory only that window is stored,
    // with firstWindow as its base.
    ci->add(40000, 40100, 99);
    auto& tabix = static_cast<Tabix::Index&>(*ci);
    EXPECT_EQ(tabix.firstWindow, 2);
    EXPECT_EQ(tabix.linear, (std::vector<int64_t>{77}));
    ci->finish();
    index.addContigIndex(std::move(ci));
    ASSERT_TRUE(quietSave(index, data));
    Tabix loaded(GenomeIndex::Param{});
    ASSERT_TRUE(quietLoad(loaded, data));
    auto& back = static_cast<Tabix::Index&>(*loaded.getContigIndex("chr1"));
    // The file format has no field for a first window, so windows 0 and 1 are written out with the
    // first offset, 77. After loading the list starts at window 0 and has three entries.
    EXPECT_EQ(back.firstWindow, 0);
    EXPECT_EQ(back.linear, (std::vector<int64_t>{77, 77, 77}));
    EXPECT_EQ(back.firstOffset, 77);
    EXPECT_EQ(back.lastOffset, 99);
}

// Looks at both sides of the size limit for moving a bin's chunks to its parent. The first record
// lies in one block, so its bin climbs from 4681 through each level to 0; the second spans more
// than 65536 compressed bytes and stays in 4682. For an uncompressed data file the offsets are
// plain byte counts, and the outcome is the same.
TEST(TabixCompress, SparseBinsMoveUpUnlessSharded) {
    // Bin 4681 within one compressed block; bin 4682 spans 70,000 compressed bytes.
    const int64_t far = (int64_t{70000} << 16) | 5;
    struct Case {
        const char* name;
        const char* dataName;
        bool sharded;
        std::vector<uint32_t> bins;
    } cases[] = {
        {"ShardedKeepsBins", "x.vcf.gz", true, {4681, 4682}},
        {"BgzfMovesToTop", "x.vcf.gz", false, {0, 4682}},
        {"PlainCountsBytes", "x.vcf", false, {0, 4682}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        GenomeIndex::Param param;
        param.sharded = c.sharded;
        Tabix index(param);
        auto ci = index.newContigIndex("chr1");
        ci->begin(0);
        ci->add(100, 200, 100);
        ci->add(16400, 16500, far);
        ci->finish();
        index.addContigIndex(std::move(ci));
        ASSERT_TRUE(quietSave(index, dir.file(c.dataName)));
        Tabix loaded(GenomeIndex::Param{});
        ASSERT_TRUE(quietLoad(loaded, dir.file(c.dataName)));
        auto& back = static_cast<Tabix::Index&>(*loaded.getContigIndex("chr1"));
        std::vector<uint32_t> bins;
        for (const auto& [bin, list] : back.binMap) bins.push_back(bin);
        EXPECT_EQ(bins, c.bins);
        // The lowest bin comes first in the map, so this is 4681 or 0 depending on the case.
        // Moving a chunk changes its bin but not its offsets.
        EXPECT_EQ(back.binMap.begin()->second.front(), (Chunk{0, 100}));
    }
    // Two bins in one block join into one chunk of their common parent.
    Tabix::Index ci("chr1");
    ci.binMap[4681] = {{0, 100}};
    ci.binMap[4682] = {{100, 200}};
    // Bin 37450 lies above the real bins, and its two entries are not ordinary chunks: {2, 0} even
    // ends before it starts. Compression must leave them as they are, neither moved nor joined.
    ci.binMap[37450] = {{0, 200}, {2, 0}};
    Tabix::compressBins(ci, 65536, true);
    EXPECT_EQ(ci.binMap.size(), 2u);
    EXPECT_EQ(ci.binMap[0], (ChunkList{{0, 200}}));
    EXPECT_EQ(ci.binMap[37450].size(), 2u);
}

// The scheme covers 2^29 = 536870912 bases. A contig of that length is refused even if its records
// lie low, and with a contig length of 0 the end of the record alone causes the refusal. One base
// shorter is accepted, and saving then prints nothing.
TEST(TabixSave, RefusesPositionsBeyondTheScheme) {
    struct Case {
        const char* name;
        int32_t length;
        uint32_t start, end;
        bool ok;
    } cases[] = {
        {"LongContig", 536870912, 100, 200, false},
        {"RecordPastScheme", 0, 536870000, 536870913, false},
        {"LastPosition", 536870911, 536870000, 536870911, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        const std::string data = dir.file("x.vcf.gz");
        Tabix index(GenomeIndex::Param{});
        index.setContigs({{"chrBig", 0, c.length}});
        auto ci = index.newContigIndex("chrBig");
        ci->begin(0);
        ci->add(c.start, c.end, 10);
        ci->finish();
        index.addContigIndex(std::move(ci));
        std::string err;
        EXPECT_EQ(quietSave(index, data, &err), c.ok);
        EXPECT_EQ(err, c.ok ? ""
                            : "Failed to save indices to tabix file " + data +
                                  ".tbi: contig chrBig is 536870912 bases or longer, more than the tabix format "
                                  "can index\n");
    }
}

TEST(TabixLoad, FailuresNameTheFile) {
    testkit::TempDir dir;
    const std::string data = dir.file("x.vcf.gz");
    const std::string tbi = data + ".tbi";
    saveOneRecord(data, sharded());
    std::string good = inflateFile(tbi);
    // magic, 8 header values, "chr1\0", n_bin 1, bin, n_chunk 1, chunk, n_intv 1, offset, trailer
    ASSERT_EQ(good.size(), 36u + 5 + 4 + 4 + 4 + 16 + 4 + 8 + 8);
    std::string twice = good;
    // Patches the low bytes of two little-endian header integers, so that the header announces two
    // contigs and 10 bytes of names, in line with the bytes inserted next.
    twice[4] = 2;                         // n_ref
    twice[32] = 10;                       // l_nm
    // The explicit length 5 keeps the zero byte, which a plain string literal would lose. The
    // names start at 36 and take 5 bytes, so 41 is the end of the first name.
    twice.insert(41, std::string("chr1\0", 5));
    // The 40 bytes between the names and the 8-byte trailer are the whole contig block. Repeating
    // them before the trailer leaves a well-formed file whose only fault is the repeated name.
    std::string block = good.substr(41, good.size() - 41 - 8);
    twice.insert(twice.size() - 8, block);
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"Valid", good, ""},
        {"NoTrailer", good.substr(0, good.size() - 8), ""},
        {"BadMagic", "TBJ\1" + good.substr(4), "File " + tbi + " is not a tabix file\n"},
        {"CutInHeader", good.substr(0, 20), "Failed to load header from tabix file " + tbi + ": file truncated\n"},
        {"CutInNames", good.substr(0, 39), "Failed to load indices from tabix file " + tbi + ": file truncated\n"},
        {"CutInBlock", good.substr(0, 60), "Failed to load indices from tabix file " + tbi + ": file truncated\n"},
        {"ContigTwice", twice, "Failed to load indices from tabix file " + tbi + ": a contig is listed twice\n"},
    };
    // Every variant is compressed again as a complete BGZF file, so the loader meets the damage in
    // the decompressed content and not as a broken block. The cuts at 20, 39 and 60 fall in the
    // header, the names (36 to 41) and the chunk (53 to 69). A missing trailer is accepted.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deflateFile(tbi, c.bytes);
        Tabix loaded(GenomeIndex::Param{});
        std::string err;
        EXPECT_EQ(quietLoad(loaded, data, &err), c.message.empty());
        EXPECT_EQ(err, c.message);
    }
    unlink(tbi.c_str());
    Tabix loaded(GenomeIndex::Param{});
    std::string err;
    EXPECT_FALSE(quietLoad(loaded, data, &err));
    EXPECT_EQ(err, "Failed to open tabix file " + tbi + ": No such file or directory\n");
}

// A bgzip-made VCF, its tabix-made index in a second directory, and regions.
class TabixData : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests do not run
        // without the tools.
        if (!testkit::haveTool("bgzip") || !testkit::haveTool("tabix")) FAIL() << "bgzip/tabix not installed";
        vcf = makeVcf(31, contigs);
        // The entries point into the strings of contigs, which must not be changed or resized
        // while list is in use.
        for (const SimContig& c : contigs) list.push_back({c.name.c_str(), 0, c.length});
        ours = dir.file("ours.vcf.gz");
        // Two copies of the same data, so that the index made by tabix and the one made here can
        // exist side by side.
        theirs = dir.file("theirs.vcf.gz");
        testkit::writeFile(dir.file("ours.vcf"), vcf.text);
        ASSERT_EQ(testkit::runCommand("bgzip -f " + dir.file("ours.vcf")).status, 0);
        ASSERT_EQ(testkit::runCommand("cp " + ours + " " + theirs + " && tabix -f -p vcf " + theirs).status, 0);
        regions = makeRegions(32, 200, contigs, vcf.records);
    }
    // The lines the tabix tool prints for every region, in order.
    std::string tabixLines(const std::string& data) {
        // All regions go into one command, so a record that overlaps several regions is printed
        // once for each. expectedLines builds its text the same way.
        std::string command = "tabix " + data;
        for (const Region& r : regions) command += " " + r.text();
        auto result = testkit::runCommand(command);
        EXPECT_EQ(result.status, 0);
        return result.output;
    }
    std::string expectedLines() {
        std::string text;
        for (const Region& r : regions)
            for (const std::string& line : expectedRegion(vcf.records, r.contig, r.start, r.end)) text += line + "\n";
        return text;
    }
    void expectOurReads(GenomeIndex& index, const std::string& data) {
        auto in = openHandleAuto(data, "r");
        ASSERT_TRUE(in);
        // All regions are read through one open handle, and the assertion stops at the first
        // region that differs.
        for (const Region& r : regions) {
            SCOPED_TRACE(r.text());
            ASSERT_EQ(readRegion(index, *in, r.contig, r.start, r.end), expectedRegion(vcf.records, r.contig, r.start, r.end));
        }
    }

    // chr3 gets no records and must be absent from the indexes. chr10 comes last on purpose of
    // order: sorting by name would put it before chr2 and the tests would notice.
    std::vector<SimContig> contigs = {{"chr1", 3000000, 2000}, {"chr2", 1500000, 1200}, {"chr3", 800000, 0},
                                      {"chr10", 600000, 800}};
    SimVcf vcf;
    std::vector<Contig> list;
    std::vector<Region> regions;
    testkit::TempDir dir;
    std::string ours, theirs;
};

TEST_F(TabixData, TabixToolReadsOurIndex) {
    std::string expected = expectedLines();
    // Checks the expected text against the index made by tabix itself, so a later difference
    // points to our index and not to the simulated data.
    ASSERT_EQ(tabixLines(theirs), expected);
    for (bool isSharded : {false, true}) {
        SCOPED_TRACE(isSharded ? "sharded" : "default");
        GenomeIndex::Param param;
        param.type = "vcf";
        param.sharded = isSharded;
        Tabix index(param);
        ASSERT_TRUE(indexDataFile(index, ours, list));
        EXPECT_EQ(index.records, static_cast<int64_t>(vcf.records.size()));
        std::string err;
        ASSERT_TRUE(quietSave(index, ours, &err)) << err;
        auto listed = testkit::runCommand("tabix -l " + ours);
        EXPECT_EQ(listed.status, 0);
        EXPECT_EQ(listed.output, "chr1\nchr2\nchr10\n");
        // The second round overwrites the index of the first, so the tool reads the one just
        // saved.
        std::string got = tabixLines(ours);
        // The combined output does not tell which region is wrong, so each region is run alone to
        // name it.
        if (got != expected) {
            for (const Region& r : regions) {
                auto one = testkit::runCommand("tabix " + ours + " " + r.text());
                std::string want;
                for (const std::string& line : expectedRegion(vcf.records, r.contig, r.start, r.end)) want += line + "\n";
                ASSERT_EQ(one.output, want) << r.text();
            }
        }
        Tabix loaded(GenomeIndex::Param{});
        ASSERT_TRUE(quietLoad(loaded, ours, &err)) << err;
        expectOurReads(loaded, ours);
    }
}

TEST_F(TabixData, WeReadTabixToolIndexes) {
    Tabix index(GenomeIndex::Param{});
    std::string err;
    ASSERT_TRUE(quietLoad(index, theirs, &err)) << err;
    EXPECT_EQ(err, "");
    ASSERT_EQ(index.contigs.size(), 3u);
    EXPECT_STREQ(index.contigs[2].name, "chr10");
    // The pseudo-bin of other writers is kept but not counted.
    int pseudo = 0;
    int64_t chunks = 0;
    for (const auto& [name, ci] : index.contigMap)
        for (const auto& [bin, list] : static_cast<Tabix::Index&>(*ci).binMap) {
            // One such bin is expected for each of the three contigs with records.
            if (bin > Tabix::MAX_BIN) ++pseudo;
            else chunks += static_cast<int64_t>(list.size());
        }
    EXPECT_EQ(pseudo, 3);
    // After a load, records holds the number of chunks in real bins, not the number of records as
    // it does after indexing a data file.
    EXPECT_EQ(index.records, chunks);
    expectOurReads(index, theirs);

    // Saved again (pseudo-bins included), the tabix tool still reads it.
    std::string copy = dir.file("copy.vcf.gz");
    // The copy is byte for byte the same, so the offsets in the loaded index hold for it too.
    ASSERT_EQ(testkit::runCommand("cp " + theirs + " " + copy).status, 0);
    ASSERT_TRUE(quietSave(index, copy, &err)) << err;
    EXPECT_EQ(tabixLines(copy), expectedLines());
}

TEST_F(TabixData, LazyLoadReloadsPerUse) {
    GenomeIndex::Param param;
    param.lazyLoad = true;
    Tabix eager(GenomeIndex::Param{});
    Tabix lazy(param);
    ASSERT_TRUE(quietLoad(eager, theirs));
    ASSERT_TRUE(quietLoad(lazy, theirs));
    EXPECT_EQ(lazy.records, eager.records);
    // Read straight from the map, because getContigIndex would load the contig and take a
    // reference. Loading lazily keeps an entry without bins, marked by firstWindow -1, though the
    // totals are already known.
    auto* held = static_cast<Tabix::Index*>(lazy.contigMap.at("chr2").get());
    EXPECT_EQ(held->firstWindow, -1);
    EXPECT_TRUE(held->binMap.empty());
    EXPECT_EQ(lazy.getContigIndex("chr3"), nullptr);

    auto* first = lazy.getContigIndex("chr2");
    auto* second = lazy.getContigIndex("chr2");
    EXPECT_EQ(first, held);
    EXPECT_EQ(second, held);
    // Both calls return the same object, and each counts as one use. The bins stay until the last
    // release, after which the entry is empty again but can be reloaded.
    EXPECT_EQ(held->refcnt, 2);
    EXPECT_EQ(held->binMap, static_cast<Tabix::Index&>(*eager.contigMap.at("chr2")).binMap);
    lazy.releaseContigIndex(first);
    EXPECT_FALSE(held->binMap.empty());
    lazy.releaseContigIndex(second);
    EXPECT_TRUE(held->binMap.empty());
    EXPECT_EQ(held->firstWindow, -1);
    expectOurReads(lazy, theirs);

    // A gVCF reader compresses the bins of every contig it acquires.
    param.gvcf = true;
    Tabix gvcf(param);
    ASSERT_TRUE(quietLoad(gvcf, theirs));
    auto* compressed = static_cast<Tabix::Index*>(gvcf.getContigIndex("chr1"));
    // The eager index was loaded without gvcf and keeps the bins as tabix wrote them, so it serves
    // as the measure.
    EXPECT_LT(compressed->binMap.size(), static_cast<Tabix::Index&>(*eager.contigMap.at("chr1")).binMap.size());
    gvcf.releaseContigIndex(compressed);
    expectOurReads(gvcf, theirs);

    // The file behind the reload channel lost its blocks.
    Tabix broken(param);
    ASSERT_TRUE(quietLoad(broken, theirs));
    // Truncating changes the file in place, so even a handle that is already open sees the loss.
    // This comes last because the checks above need the whole index.
    ASSERT_EQ(truncate((theirs + ".tbi").c_str(), 40), 0);
    try {
        (void)broken.getContigIndex("chr10");
        ADD_FAILURE() << "no exception";
    } catch (const RuntimeError& e) {
        std::string text = e.what();
        // Searching backwards from position 0 tests for a prefix only; the reason after the comma
        // is left open.
        EXPECT_EQ(text.rfind("Error: Failed to reload index for chr10 from file " + theirs + ".tbi, ", 0), 0u) << text;
    }
    // A failed acquire must not count as a use, since the caller got no pointer to release.
    EXPECT_EQ(static_cast<Tabix::Index&>(*broken.contigMap.at("chr10")).refcnt, 0);
}

}  // namespace
