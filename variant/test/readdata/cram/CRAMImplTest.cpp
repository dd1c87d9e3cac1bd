// The CRAM handle and its indexes against samtools: whole reads at 3.0 and
// 2.1, region queries through .crai and through a .bai converted from it,
// unplaced reads, options, clones and the index file rules.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <set>

#include "readdata/bam/OpenAlignmentFile.h"
#include "readdata/cram/CramTestFiles.h"
#include "base/Exception.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/bam/BamTestRecords.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/cram/CRAMImpl.h"
#include "readdata/cram/CramIndex.h"
#include "readdata/cram/CramInternal.h"
#include "readdata/cram/CramRef.h"

namespace {

using cramtest::quote;
using cramtest::samtools;
using testkit::runCommand;
using testkit::TempDir;

// The arguments for Fixture::cram, with a name for failure messages.
struct InputCase {
    std::string name;
    std::string version;
    int perSlice;
    std::string extra;
};

// The position matters: crams[i] is made from INPUTS[i], the region test uses the first two, and
// other tests take crams[0].
const std::vector<InputCase> INPUTS{
    {"v30", "3.0", 100, ""},
    {"v21", "2.1", 100, ""},
    {"v30_three_slices", "3.0", 60, "--output-fmt-option slices_per_container=3"},
};

class CRAMImplTest : public ::testing::Test {
protected:
    // The files are built once for the suite. A null fixture means that samtools is missing; crams
    // then stays empty and SetUp fails each test before it can index into it.
    static void SetUpTestSuite() {
        fixture = cramtest::Fixture::shared();
        if (!fixture) return;
        for (const auto& c : INPUTS) {
            std::string cram = fixture->cram(c.version, c.perSlice, c.extra);
            // Puts a .crai beside the CRAM, which the region and rebuild tests later look up as
            // the CRAM's name plus ".crai".
            runCommand(samtools("index " + quote(cram)));
            crams.push_back(cram);
        }
    }
    // The vector is static and filled by appending, so without this a repeated run in the same
    // process would add to the old names.
    static void TearDownTestSuite() { crams.clear(); }
    void SetUp() override {
        if (!fixture) FAIL() << "samtools missing";
        reference = std::make_unique<cramtest::OpenReference>(fixture->ref);
    }

    // (name, flag, tid, pos) of the records of one query.
    static std::vector<std::string> fetchKeys(BAMHandle& handle, int32_t tid, int32_t beg, int32_t end) {
        auto state = handle.newFetchState();
        // Positions are 0-based and the end is exclusive. The fetch already stands on its first
        // record, which is why the loop below tests rec before it calls next.
        state->fetch(tid, beg, end, 0);
        std::vector<std::string> keys;
        // A key holds the name, the flag and the position; the contig is not part of it. The
        // record's data starts with the null-terminated read name, and adding 1 turns the 0-based
        // position into the one SAM prints.
        for (; state->rec; state->next())
            keys.push_back(std::string(reinterpret_cast<const char*>(state->rec->data)) + " " +
                           std::to_string(state->rec->flag) + " " + std::to_string(state->rec->pos + 1));
        return keys;
    }
    // Builds the same keys from samtools' text lines, so that both sides can be compared directly.
    static std::vector<std::string> samtoolsKeys(const std::string& cram, const std::string& region) {
        std::vector<std::string> keys;
        for (const auto& line : cramtest::viewRecords(cram, fixture->ref, region)) {
            std::vector<std::string> f;
            size_t at = 0;
            // Four columns are cut but the third, the contig name, is left out of the key to match
            // fetchKeys.
            for (int i = 0; i < 4; ++i) {
                size_t tab = line.find('\t', at);
                f.push_back(line.substr(at, tab - at));
                at = tab + 1;
            }
            keys.push_back(f[0] + " " + f[1] + " " + f[3]);
        }
        return keys;
    }

    static cramtest::Fixture* fixture;
    static std::vector<std::string> crams;
    TempDir work;
    std::unique_ptr<cramtest::OpenReference> reference;
};
cramtest::Fixture* CRAMImplTest::fixture = nullptr;
std::vector<std::string> CRAMImplTest::crams;

TEST_F(CRAMImplTest, ReadsGiveSamtoolsRecords) {
    for (size_t i = 0; i < INPUTS.size(); ++i) {
        SCOPED_TRACE(INPUTS[i].name);
        auto ours = cramtest::readThroughHandle(crams[i], fixture->ref, work);
        auto theirs = cramtest::viewRecords(crams[i], fixture->ref);
        // Checked first so that a lost record is reported as two counts instead of two long lists.
        ASSERT_EQ(ours.size(), theirs.size());
        EXPECT_EQ(ours, theirs);
    }
}

// Random regions through our .crai, and through a .bai converted from it
// (the CRAM copied to a name that has only the .bai).
TEST_F(CRAMImplTest, RegionQueriesMatchSamtools) {
    // A fixed seed, and plain remainders instead of a library distribution, give the same regions
    // on every run and platform.
    std::mt19937 rng(5);
    int checked = 0;
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(INPUTS[i].name);
        const std::string baiCopy = work.file("bai" + std::to_string(i) + ".cram");
        runCommand("cp " + quote(crams[i]) + " " + quote(baiCopy));
        convertCraiToBai(crams[i] + ".crai", baiCopy + ".bai", int32_t(fixture->contigs.size()));
        // With a .crai beside the copy, the queries meant for the .bai could be answered by the
        // wrong index.
        ASSERT_EQ(access((baiCopy + ".crai").c_str(), F_OK), -1);
        auto viaCrai = openAlignmentFile(crams[i], reference->get(), true);
        auto viaBai = openAlignmentFile(baiCopy, reference->get(), true);
        for (int q = 0; q < 50; ++q) {
            const int32_t tid = int32_t(rng() % fixture->contigs.size());
            const int len = fixture->contigs[size_t(tid)].second;
            const int32_t beg = int32_t(rng() % unsigned(len));
            // Every fifth query may span up to 8,000 bases, the others up to 400. Adding 1 keeps
            // at least one base in the region, and the minimum keeps it within the contig.
            const int32_t end = std::min<int32_t>(len, beg + 1 + int32_t(rng() % (q % 5 == 0 ? 8000 : 400)));
            // samtools counts from 1 and includes the end, so the 0-based half-open range gets 1
            // added to its start and keeps its end: 3000 to 9000 on c2 is "c2:3001-9000".
            const std::string region =
                fixture->contigs[size_t(tid)].first + ":" + std::to_string(beg + 1) + "-" + std::to_string(end);
            SCOPED_TRACE(region);
            auto expected = samtoolsKeys(crams[i], region);
            EXPECT_EQ(fetchKeys(*viaCrai, tid, beg, end), expected);
            EXPECT_EQ(fetchKeys(*viaBai, tid, beg, end), expected);
            checked += 2;
        }
        // The unplaced reads, through both indexes.
        auto unplaced = samtoolsKeys(crams[i], "*");
        // Makes sure the comparison is not between two empty lists. Contig -1 is the handle's way
        // to ask for what samtools calls "*".
        ASSERT_EQ(unplaced.size(), 40u);
        EXPECT_EQ(fetchKeys(*viaCrai, -1, 0, 0), unplaced);
        EXPECT_EQ(fetchKeys(*viaBai, -1, 0, 0), unplaced);
        // A clone answers the same queries, through a child reference cache
        // that goes with it; so does a clone of the clone, alone once the
        // clone it came from is gone.
        CramRef* root = CramRef::get(reference->get());
        // Counted beforehand, so that the checks below measure what the clones add and do not
        // depend on a starting number.
        const size_t children = root->childCount();
        {
            auto clone = viaCrai->clone();
            auto second = clone->clone();
            // Two clones exist but the count grew by one: the second shares the child cache of the
            // first.
            EXPECT_EQ(root->childCount(), children + 1);
            EXPECT_EQ(fetchKeys(*clone, 1, 3000, 9000), samtoolsKeys(crams[i], "c2:3001-9000"));
            EXPECT_EQ(fetchKeys(*clone, -1, 0, 0), unplaced);
            // The second clone must keep working when the one it shares the child with is
            // destroyed.
            clone.reset();
            EXPECT_EQ(fetchKeys(*second, 1, 3000, 9000), samtoolsKeys(crams[i], "c2:3001-9000"));
        }
        // The child goes when the last clone using it does, here at the end of the block.
        EXPECT_EQ(root->childCount(), children);
    }
    // Two inputs with 50 regions each, through two indexes: 2 x 50 x 2 = 200. It catches a loop
    // that quietly ran fewer queries.
    EXPECT_EQ(checked, 200);
}

// With no unplaced reads to go to, seekUnmapped still succeeds and leaves the handle at the end of
// its data. A later seek to an indexed chunk has to bring it back to reading.
TEST_F(CRAMImplTest, SeekUnmappedWithoutUnplacedReadsEndsReading) {
    cramtest::Fixture placedOnly(false);
    const std::string cram = placedOnly.cram("3.0", 100);
    runCommand(samtools("index " + quote(cram)));
    cramtest::OpenReference ref(placedOnly.ref);
    {
        auto handle = openAlignmentFile(cram, ref.get(), true);
        ASSERT_EQ(handle->seekUnmapped(), 0);
        std::unique_ptr<BamRecord> r;
        EXPECT_EQ(handle->readRecord(r), 0);
        // The end is reported again on a second call, not just once.
        EXPECT_EQ(handle->readRecord(r), 0);
        BamChunkList chunks;
        ASSERT_GT(handle->getIndex()->queryChunks(0, 0, 100, chunks), 0);
        // The start of a chunk from the index is itself the position that seek takes.
        ASSERT_EQ(handle->seek(int64_t(chunks[0].begin)), 0);
        EXPECT_EQ(handle->readRecord(r), 1);
        EXPECT_EQ(r->tid, 0);
    }
}

// The copy goes through three states in turn: no index at all, an index that cannot be opened, and
// one with damaged content that a rebuild replaces.
TEST_F(CRAMImplTest, OpeningNeedsReferenceAndIndex) {
    EXPECT_THROW_MSG(openAlignmentFile(crams[0], nullptr, true), InvalidArgument, "Error: cram input needs reference");
    const std::string bare = work.file("bare.cram");
    runCommand("cp " + quote(crams[0]) + " " + quote(bare));
    EXPECT_THROW_MSG(openAlignmentFile(bare, reference->get(), true), InvalidArgument,
                     "Error: Failed to find index file for " + bare + ", either .crai or .bai\n");
    // An index that is there but cannot be opened is named with the reason.
    ASSERT_EQ(symlink("bare.cram.crai", (bare + ".crai").c_str()), 0);
    // The link points to itself, so the name exists but opening it fails with the loop error.
    // Unlike a file without read permission, this also fails for root.
    EXPECT_THROW_MSG(openAlignmentFile(bare, reference->get(), true), InvalidArgument,
                     "Error: Failed to load index file " + bare + ".crai, Too many levels of symbolic links\n");
    // The link has to go first, since writing the file through it would meet the same loop.
    ASSERT_EQ(unlink((bare + ".crai").c_str()), 0);
    testkit::writeFile(bare + ".crai", "not gzip\n");
    // Rebuilding (mode 2) writes both index files.
    CramIndex rebuilt(bare, reference->get(), "2");
    // The unpacked text is compared because two gzip files with equal content may still differ in
    // their bytes.
    EXPECT_EQ(runCommand("gzip -dc " + quote(bare + ".crai")).output,
              runCommand("gzip -dc " + quote(crams[0] + ".crai")).output);
    EXPECT_EQ(access((bare + ".bai").c_str(), F_OK), 0);
}

struct OptionCase {
    const char* name;
    // Selects the mode in which the handle is opened and with it the set of known keys: "version"
    // is accepted for writing and refused for reading.
    bool write;
    std::map<std::string, std::string> options;
    const char* error;                           // null: accepted
    std::function<bool(const CramFile*)> check;  // the accepted options' effect
};

TEST_F(CRAMImplTest, OptionsByName) {
    // The refused keys are listed in the map's order, so zz and aa are reported as "aa, zz". A
    // decode_md without a value counts as 1. In the 2.1 case the version is expected as 0x201, the
    // major number in the high byte and the minor in the low one.
    const std::vector<OptionCase> cases{
        {"unknown_key", false, {{"foo", "1"}}, "Error: cram_read_options: Unknown option keys: foo\n", nullptr},
        {"two_unknown",
         false,
         {{"zz", ""}, {"aa", "1"}},
         "Error: cram_read_options: Unknown option keys: aa, zz\n",
         nullptr},
        {"write_key_on_input",
         false,
         {{"version", "3.0"}},
         "Error: cram_read_options: Unknown option keys: version\n",
         nullptr},
        {"decode_md_empty",
         false,
         {{"decode_md", ""}, {"bam_compression", "3"}},
         nullptr,
         [](const CramFile* f) { return f->decodeMd == 1; }},
        {"decode_md_zero", false, {{"decode_md", "0"}}, nullptr, [](const CramFile* f) { return f->decodeMd == 0; }},
        {"bzip2_lzma",
         true,
         {{"compressor", "bzip2+lzma"}},
         nullptr,
         [](const CramFile* f) { return f->useBzip2 && f->useLzma; }},
        {"gzip",
         true,
         {{"compressor", "gzip"}},
         nullptr,
         [](const CramFile* f) { return !f->useBzip2 && !f->useLzma; }},
        {"zstd", true, {{"compressor", "zstd"}}, "Error: cram_write_options: Invalid compressor value zstd\n", nullptr},
        {"version_40", true, {{"version", "4.0"}}, "Error: cram_write_options: Invalid version value 4.0\n", nullptr},
        // version is applied after compressor: 2.1 turns rANS off again.
        {"version_21",
         true,
         {{"version", "2.1"}, {"compressor", "rans"}},
         nullptr,
         [](const CramFile* f) { return f->version == 0x201 && !f->useRans; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new handle for each case keeps the options of one from reaching the next. It is opened
        // before its options are set, as the mode decides which keys are known.
        CRAMImpl handle(c.write ? work.file("opt.cram") : crams[0]);
        handle.open(c.write ? "w" : "r");
        if (c.error) {
            EXPECT_THROW_MSG(handle.setOptions(c.options), InvalidArgument, c.error);
        } else {
            EXPECT_TRUE(handle.setOptions(c.options));
            EXPECT_TRUE(c.check(handle.file()));
        }
    }
}

// Covers a check made on the record itself: the handle is opened for writing but never given a
// header, and the write is still refused with this particular error.
TEST_F(CRAMImplTest, EmptyNameIsRefused) {
    CRAMImpl handle(work.file("empty.cram"));
    handle.open("w");
    BamRecord r = bamtest::makeRecord([](bamtest::RecordFields& f) {
        f.name = "";
        f.bases = "ACGT";
    });
    EXPECT_EQ(handle.writeRecord(r), -1);
    EXPECT_EQ(handle.getErrno(), 64);
    EXPECT_STREQ(handle.getError(), "output empty query name");
}

// Hand-made .crai lines: slice numbers, joined adjacent slices, the
// unplaced chunk without end.
TEST(CramIndexTest, CraiQueriesAndSliceNumbers) {
    TempDir dir;
    const std::string data = dir.file("x.cram");
    // The CRAM is empty because the queries are answered from the .crai text alone.
    testkit::writeFile(data, "");
    gzFile gz = gzopen((data + ".crai").c_str(), "wb");
    // The columns are contig, 1-based start, span, container offset, slice offset within the
    // container, and slice size. The first two lines are two slices of container 1000. The third
    // and fourth share container 2000 and slice offset 10, so they describe one slice that holds
    // two contigs.
    gzputs(gz,
           "0\t1\t100\t1000\t10\t50\n0\t101\t100\t1000\t60\t50\n0\t201\t100\t2000\t10\t50\n"
           "1\t1\t50\t2000\t10\t50\n-1\t0\t1\t3000\t10\t40\n");
    gzclose(gz);
    CramIndex index(data, nullptr, "0");
    BamChunkList chunks;
    // Two adjacent slices of one container give one chunk.
    ASSERT_EQ(index.queryChunks(0, 50, 150, chunks), 1);
    // A chunk position is the container offset shifted left by 16 bits plus the slice number.
    // Bases 50 to 150 touch slices 0 and 1, so the chunk starts at 1000 << 16 and ends,
    // exclusively, at that value plus 2.
    EXPECT_EQ(chunks[0].begin, 1000u << 16);
    EXPECT_EQ(chunks[0].end, (1000u << 16) + 2);
    ASSERT_EQ(index.queryChunks(0, 250, 260, chunks), 1);
    // Bases 250 to 260 fall into the third line, the first slice of its container, so nothing is
    // added to the shifted offset.
    EXPECT_EQ(chunks[0].begin, 2000u << 16);
    ASSERT_EQ(index.queryChunks(-1, 0, 0, chunks), 1);
    EXPECT_EQ(chunks[0].begin, 3000u << 16);
    EXPECT_EQ(chunks[0].end, UINT64_MAX);
    // A contig without lines gives no chunks and no error.
    EXPECT_EQ(index.queryChunks(5, 0, 10, chunks), 0);

    // Numbers the slices while the lines go by in file order. A new slice offset in the same
    // container takes the next number, a repeated offset keeps its number, and a new container
    // starts at 0 again even when the slice offset, 60 here, equals the previous one.
    CraiSliceCounter counter;
    EXPECT_EQ(counter.next(7, 10), 7u << 16);
    EXPECT_EQ(counter.next(7, 60), (7u << 16) + 1);
    EXPECT_EQ(counter.next(7, 60), (7u << 16) + 1);  // one multi-contig slice
    EXPECT_EQ(counter.next(9, 60), 9u << 16);
}

// A damaged .crai fails to load instead of losing the reads it no longer
// lists; blank lines are passed over. The file has two contigs.
TEST(CramIndexTest, DamagedCraiLinesFailTheLoad) {
    TempDir dir;
    const std::string data = dir.file("x.cram");
    testkit::writeFile(data, "");
    // Comes first in every file, so the line added after it decides whether the load fails.
    const std::string good = "0\t1\t100\t1000\t10\t50\n";
    struct DamageCase {
        const char* line;
        bool loads;
    };
    // The refused lines have text for numbers, too few columns, a negative value in turn for
    // start, span, container offset, slice offset and size, an end past the 32-bit range
    // (2147483000 + 1000 is more than 2147483647), and contigs outside the two allowed, 0 and 1.
    for (const DamageCase& c : {DamageCase{"\n  \n", true}, DamageCase{"1\t1\t100\t2000\t10\t50\n", true},
                                DamageCase{"x\ty\tz\n", false}, DamageCase{"1\t2\n", false},
                                DamageCase{"0\t-134\t100\t1000\t10\t50\n", false},
                                DamageCase{"0\t1\t-5\t1000\t10\t50\n", false},
                                DamageCase{"0\t1\t100\t-527\t10\t50\n", false},
                                DamageCase{"0\t1\t100\t1000\t-1\t50\n", false},
                                DamageCase{"0\t1\t100\t1000\t10\t-50\n", false},
                                DamageCase{"0\t2147483000\t1000\t1000\t10\t50\n", false},
                                DamageCase{"2\t1\t100\t2000\t10\t50\n", false},
                                DamageCase{"2147483647\t1\t100\t2000\t10\t50\n", false}}) {
        SCOPED_TRACE(c.line);
        // Opening with "wb" empties the file, so nothing of the previous case remains.
        gzFile gz = gzopen((data + ".crai").c_str(), "wb");
        gzputs(gz, (good + c.line).c_str());
        gzclose(gz);
        if (c.loads) {
            CramIndex index(data, nullptr, "0", 2);
            BamChunkList chunks;
            // Shows that the good line is still found when the added one is blank or belongs to
            // the other contig.
            EXPECT_EQ(index.queryChunks(0, 0, 10, chunks), 1);
        } else {
            EXPECT_THROW_MSG(CramIndex(data, nullptr, "0", 2), InvalidArgument,
                             "Error: Failed to load index file " + data + ".crai\n");
        }
    }
}

// The ending of the given name picks the one index that is written, an empty name turns both off,
// and an unknown ending is refused by the constructor.
TEST(CramIndexTest, IndexFileNames) {
    TempDir dir;
    const std::string data = dir.file("y.cram");
    struct NameCase {
        std::string name;
        bool crai, bai;
    };
    for (const NameCase& c : {NameCase{dir.file("a.bai"), false, true}, NameCase{dir.file("a.crai"), true, false},
                              NameCase{"", false, false}}) {
        SCOPED_TRACE(c.name);
        CramIndexHelper helper(data, 2, &c.name, nullptr);
        // Each file name is expected to be empty exactly when that kind of index is not wanted.
        EXPECT_EQ(helper.craiFileName().empty(), !c.crai);
        EXPECT_EQ(helper.baiFileName().empty(), !c.bai);
        helper.add(CraiEntry{0, 10, 90, 100, 10, 50});
        // Closing is what completes the file; the check below looks for it under its final name
        // while the helper still exists.
        helper.close();
        if (!c.name.empty()) {
            EXPECT_EQ(access(c.name.c_str(), F_OK), 0);
        }
    }
    const std::string bad = dir.file("a.idx");
    EXPECT_THROW_MSG(CramIndexHelper(data, 2, &bad, nullptr), InvalidArgument,
                     "Error: Invalid cram index file name " + bad + "\n");
    // The merge calls take another helper, but the CRAM one refuses both with an error instead of
    // ignoring the data.
    BamIndexHelper other(0, 0);
    CramIndexHelper helper(data, 2, nullptr, nullptr);
    EXPECT_THROW_MSG(helper.merge(other, 0), RuntimeError, "CramIndexHelper::merge not implemented");
    EXPECT_THROW_MSG(helper.merge_one(other, 0, 0, 0), RuntimeError, "CramIndexHelper::merge_one not implemented");
}

// The index switches are read once per process: every case runs in a fresh
// process ("threadsafe" death tests re-execute the binary).
TEST(CramIndexTest, EnvironmentSwitches) {
    // The flag belongs to the whole process, so the old style is kept and put back at the end for
    // the tests that follow.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const std::string data = dir.file("z.cram");
    testkit::writeFile(data, "");
    // Each child made a folder of its own on its way here and ends without
    // unwinding: it removes the folder first.
    auto leave = [&](int status) {
        // _exit runs no destructors, so the child's TempDir would otherwise leave its folder
        // behind.
        std::filesystem::remove_all(dir.path());
        _exit(status);
    };
    struct FormatCase {
        const char* value;
        bool crai, bai;
        const char* error;
    };
    // "Bai" and "NONE" show that upper and lower case are not told apart; "csi" stands for an
    // unknown value.
    for (const FormatCase& c :
         {FormatCase{"crai", true, false, nullptr}, FormatCase{"Bai", false, true, nullptr},
          FormatCase{"NONE", false, false, nullptr}, FormatCase{"both", true, true, nullptr},
          FormatCase{"csi", false, false, "Error: Unknown env CRAM_INDEX_OUTPUT_FORMAT val csi\n"}}) {
        SCOPED_TRACE(c.value);
        auto run = [&] {
            // The statement given to EXPECT_EXIT runs in the child, so the variable never changes
            // in the parent or reaches the next case.
            setenv("CRAM_INDEX_OUTPUT_FORMAT", c.value, 1);
            try {
                CramIndexHelper helper(data, 1, nullptr, nullptr);
                // Exit status 0 means as expected, 1 a wrong set of names or a missing error, and
                // 2 an error that was not expected or has another text. The names are tested as
                // "empty differs from wanted", which holds when a name is there just where it
                // should be.
                leave(!c.error && helper.craiFileName().empty() != c.crai && helper.baiFileName().empty() != c.bai ? 0
                                                                                                                   : 1);
            } catch (const InvalidArgument& e) {
                leave(c.error && std::string(e.what()) == c.error ? 0 : 2);
            }
        };
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
    }
    // cram_index_crai_first=0 prefers a .bai, but a lone .crai is still loaded.
    gzFile gz = gzopen((data + ".crai").c_str(), "wb");
    gzputs(gz, "0\t1\t100\t1000\t10\t50\n");
    gzclose(gz);
    auto load = [&](bool expectCrai) {
        setenv("cram_index_crai_first", "0", 1);
        CramIndex index(data, nullptr, "0");
        // entries() is non-null when the index came from a .crai and null when it came from a
        // .bai, which tells the two apart.
        leave((index.entries() != nullptr) == expectCrai ? 0 : 1);
    };
    // Has to run while no .bai exists; the conversion on the next line creates one, and the same
    // setting must then choose it.
    EXPECT_EXIT(load(true), ::testing::ExitedWithCode(0), "");
    convertCraiToBai(data + ".crai", data + ".bai", 1);
    EXPECT_EXIT(load(false), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
