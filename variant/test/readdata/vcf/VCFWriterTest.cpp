/*
 * Checks that VCF output put together from pieces equals the output of a single writer, and that
 * the indexes made along the way answer region queries as tabix does. Generated records pass
 * through one writer, through a cloned worker whose temporary files the owner merges along with
 * their results, or through partial files joined by mergeFile. A further part copies an existing
 * VCF while indexing it, or indexes it in place. Failure cases pin the messages and, for copies
 * and unclosed writers, that no output stays behind.
 */
#include "readdata/vcf/VCFWriter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "readdata/io/OpenHandle.h"
#include "support/TestSupport.h"
#include "readdata/vcf/VcfTestData.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/index/LinearIndex.h"
#include "readdata/vcf/VcfCopyIndex.h"

using testkit::haveTool;
using testkit::readFile;
using testkit::runCommand;
using testkit::TempDir;
using testkit::writeFile;

namespace {

struct VcfPool {
    explicit VcfPool(int n) {
        for (int i = 0; i < n; ++i) pool.spawn([] {});
    }
    // The pool is joined here, so it must outlive the writers that were given its address; the
    // tests declare it before they create any.
    ~VcfPool() { pool.join(); }
    thread_coop pool;
};

// Decompressed (or plain) content of a data file.
std::string contentOf(const std::string& path) {
    // The external gzip decompresses the file, so the check does not rest on the project's own
    // reader. The length test also keeps size() - 3 from wrapping on short paths.
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0) {
        return runCommand("gzip -dc '" + path + "'").output;
    }
    return readFile(path);
}

// One writer for the whole file: header, then every record in order.
void writeSingle(const TestVcf& vcf, const std::string& path, thread_coop* pool, const std::string& header = "") {
    VCFWriter writer("test");
    writer.open(path);
    if (pool) {
        // An ASSERT can only be used in a function that returns void. When it fails it leaves this
        // helper, not the calling test.
        ASSERT_GT(writer.setAsync(pool), 0);
    }
    const std::string& text = header.empty() ? vcf.header : header;
    // The header goes in as one block with range 0, 0, before the first beginContig.
    writer.writeLine(text.data(), text.size(), 0, 0);
    std::string contig;
    bool byScope = false;
    for (const TestVcfRecord& record : vcf.records) {
        // Called only when the contig changes; the assignment inside the argument remembers the
        // new name for the next record.
        if (record.contig != contig) writer.beginContig(contig = record.contig);
        // Every other record is written by hand through a RecordScope.
        if ((byScope = !byScope)) {
            // The scope ends with this block, so the record is finished before the next one
            // starts. printf must report the full length of the line.
            VCFWriter::RecordScope scope(writer, record.start, record.end);
            EXPECT_EQ(scope.printf("%s", record.line.c_str()), static_cast<int64_t>(record.line.size()));
        } else {
            writer.writeLine(record.line.data(), record.line.size(), record.start, record.end);
        }
    }
    // Without close the output would be thrown away, as UnclosedOutputIsRemoved shows.
    writer.close();
}

// Shards of the records: each within one contig, cut at random points.
std::vector<std::pair<size_t, size_t>> randomShards(const TestVcf& vcf, std::mt19937& random) {
    // Shards are half-open index pairs: cuts at 40 and 75 give (0, 40) and (40, 75).
    std::vector<std::pair<size_t, size_t>> shards;
    size_t begin = 0;
    for (size_t k = 1; k <= vcf.records.size(); ++k) {
        // The test for the end of the list comes first, so records[k] is not read out of range
        // when k equals the size.
        bool contigEnds = k == vcf.records.size() || vcf.records[k].contig != vcf.records[k - 1].contig;
        // A contig's end forces a cut; elsewhere about one record in 40 does.
        if (contigEnds || random() % 40 == 0) {
            shards.emplace_back(begin, k);
            // An empty shard of the same contig now and then.
            if (random() % 10 == 0) shards.emplace_back(k, k);
            begin = k;
        }
    }
    return shards;
}

// Workers write their shards into temporary files in random order; the
// owner merges them in shard order.
void writeByWorkers(const TestVcf& vcf, const std::string& path, const TempDir& dir, uint32_t seed,
                    thread_coop* pool) {
    // Cuts and writing order both come from this generator, so a failing seed can be repeated.
    std::mt19937 random(seed);
    auto shards = randomShards(vcf, random);
    VCFWriter writer("test");
    writer.open(path);
    if (pool) {
        ASSERT_GT(writer.setAsync(pool), 0);
    }
    writer.writeLine(vcf.header.data(), vcf.header.size(), 0, 0);
    std::vector<size_t> order(shards.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::shuffle(order.begin(), order.end(), random);
    // Results are stored by shard number, not by writing order, so that a result and its file meet
    // again in the merge.
    std::vector<std::unique_ptr<VCFWriter::Result>> results(shards.size());
    // Taken from the output path, "merged.vcf.gz" gives ".vcf.gz". The parts thus have the
    // output's format, which merging into BGZF requires.
    std::string suffix = path.substr(path.find(".vcf"));
    // One clone writes all shards and is opened anew for each, so nothing from an earlier shard
    // may leak into the next.
    auto worker = writer.clone();
    for (size_t k : order) {
        auto [begin, end] = shards[k];
        // An empty shard after the last record has no record at its begin, so the last record
        // supplies the contig name.
        size_t contigRecord = begin < vcf.records.size() ? begin : begin - 1;
        worker->open(dir.file("part" + std::to_string(k) + suffix));
        worker->beginContig(vcf.records[contigRecord].contig);
        for (size_t r = begin; r < end; ++r) {
            const TestVcfRecord& record = vcf.records[r];
            worker->writeLine(record.line.data(), record.line.size(), record.start, record.end);
        }
        results[k] = std::make_unique<VCFWriter::Result>();
        // The result is taken while the worker is still open; close then completes the part file.
        worker->endContig(*results[k]);
        worker->close();
    }
    for (size_t k = 0; k < shards.size(); ++k) {
        std::string part = dir.file("part" + std::to_string(k) + suffix);
        // Shard order here restores the order of the records, whatever order the parts were
        // written in.
        writer.mergeTempFile(results[k].get(), part);
        unlink(part.c_str());
        // Indexing belongs to the owner: a clone must not leave a .tbi or .idx beside its part.
        EXPECT_FALSE(access((part + ".tbi").c_str(), F_OK) == 0 || access((part + ".idx").c_str(), F_OK) == 0)
            << "a clone saved an index";
    }
    writer.close();
}

// Regions spread over the contigs, as tabix region texts.
std::vector<std::string> regionTexts(uint32_t seed, int count) {
    // A fixed seed gives the same regions each time. They start between 1 and 600000 on chr1 to
    // chr3 and reach up to 19999 further, for example chr2:1000-1500.
    std::mt19937 random(seed);
    std::vector<std::string> regions;
    for (int k = 0; k < count; ++k) {
        std::string contig = "chr" + std::to_string(1 + random() % 3);
        uint32_t start = 1 + random() % 600000;
        regions.push_back(contig + ":" + std::to_string(start) + "-" + std::to_string(start + random() % 20000));
    }
    return regions;
}

std::string tabixQuery(const std::string& path, const std::vector<std::string>& regions) {
    return tabixRegions(path, regions);
}

struct VcfMergeCase {
    const char* name;
    const char* suffix;
    bool async;
};

class VCFWriterMergeTest : public ::testing::TestWithParam<VcfMergeCase> {};

TEST_P(VCFWriterMergeTest, WorkersMergedEqualSingleWriter) {
    const VcfMergeCase& c = GetParam();
    bool gz = std::string(c.suffix) == ".vcf.gz";
    // A missing tool fails the BGZF cases rather than skipping them; the plain case needs neither
    // tool.
    if (gz && (!haveTool("bgzip") || !haveTool("tabix"))) FAIL() << "bgzip/tabix missing";
    TempDir dir;
    VcfPool pool(2);
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        TestVcf vcf = generateTestVcf(seed, 1500);
        std::string single = dir.file(std::string("single") + c.suffix);
        std::string merged = dir.file(std::string("merged") + c.suffix);
        // A null pointer leaves the writer synchronous.
        writeSingle(vcf, single, c.async ? &pool.pool : nullptr);
        writeByWorkers(vcf, merged, dir, seed, c.async ? &pool.pool : nullptr);
        EXPECT_EQ(contentOf(single), vcf.text());
        EXPECT_EQ(contentOf(merged), vcf.text());
        if (!gz) {
            // For plain output only the presence of the .idx is checked, since tabix works on BGZF
            // files.
            EXPECT_EQ(access((merged + ".idx").c_str(), F_OK), 0);
            continue;
        }
        // Errors of bgzip are sent to its output too, so they show up in the failed comparison.
        EXPECT_EQ(runCommand("bgzip -t '" + merged + "' 2>&1 && echo ok").output, "ok\n");
        std::string reference = dir.file("reference.vcf.gz");
        // tabix indexes a copy under another name, which leaves the index written by the merging
        // writer in place for the queries below.
        writeFile(reference, readFile(merged));
        ASSERT_EQ(runCommand("tabix -f -p vcf '" + reference + "'").status, 0);
        auto regions = regionTexts(seed, 40);
        // The answer through tabix's own index is the yardstick. The single and the merged file
        // must return the same lines through the indexes their writers made.
        std::string expected = tabixQuery(reference, regions);
        EXPECT_EQ(tabixQuery(single, regions), expected);
        EXPECT_EQ(tabixQuery(merged, regions), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, VCFWriterMergeTest,
                         ::testing::Values(VcfMergeCase{"PlainSync", ".vcf", false},
                                           VcfMergeCase{"BgzfSync", ".vcf.gz", false},
                                           VcfMergeCase{"BgzfAsync", ".vcf.gz", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VCFWriterTest, AsyncIndexEqualsSyncIndex) {
    TempDir dir;
    VcfPool pool(3);
    TestVcf vcf = generateTestVcf(7, 6000, true);
    writeSingle(vcf, dir.file("sync.vcf.gz"), nullptr);
    writeSingle(vcf, dir.file("async.vcf.gz"), &pool.pool);
    // Compares the compressed bytes, not just the content: where blocks are cut must not depend on
    // the threads, because a .tbi refers to places in the compressed file.
    EXPECT_EQ(readFile(dir.file("sync.vcf.gz")), readFile(dir.file("async.vcf.gz")));
    EXPECT_EQ(readFile(dir.file("sync.vcf.gz.tbi")), readFile(dir.file("async.vcf.gz.tbi")));
}

TEST(VCFWriterTest, UnclosedOutputIsRemoved) {
    TempDir dir;
    {
        VCFWriter writer("test");
        writer.open(dir.file("out.vcf.gz"));
        std::string header = testVcfHeader("");
        // Something is written first, so the writer has data to discard when it is destroyed
        // without close.
        writer.writeLine(header.data(), header.size(), 0, 0);
    }
    EXPECT_NE(access(dir.file("out.vcf.gz").c_str(), F_OK), 0);
    EXPECT_NE(access(dir.file("out.vcf.gz.tbi").c_str(), F_OK), 0);
}

// A work file read back whole: guarded like any output, never indexed.
TEST(VCFWriterTest, UnindexedOutputIsGuardedAndGetsNoIndex) {
    TempDir dir;
    const std::string lines = testVcfHeader("") + "chr1\t5\t.\tA\tC\t.\t.\t.\n";
    for (const char* name : {"work.vcf", "work.vcf.gz"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        {
            VCFWriter writer("test");
            ASSERT_TRUE(writer.openUnindexed(path));
            writer.writeLine(lines.data(), lines.size(), 0, 0);
            // Until close the data is not visible under the final name, so a reader cannot mistake
            // a half-written file for a finished one.
            EXPECT_NE(access(path.c_str(), F_OK), 0) << "written under its final name before close";
            writer.close();
        }
        std::unique_ptr<IOHandle> in = openHandleAuto(path, "r");
        ASSERT_TRUE(in);
        // Ten bytes more than expected, so that surplus text in the file would be read and make
        // the comparison fail.
        std::string text(lines.size() + 10, '\0');
        // A failed read may return a negative count, which would turn into a huge size; it is
        // clamped to 0 and then fails the comparison.
        text.resize(size_t(std::max<int64_t>(0, in->read(text.data(), int64_t(text.size())))));
        EXPECT_EQ(text, lines);
        EXPECT_NE(access((path + ".idx").c_str(), F_OK), 0);
        EXPECT_NE(access((path + ".tbi").c_str(), F_OK), 0);
    }
    {
        VCFWriter writer("test");
        ASSERT_TRUE(writer.openUnindexed(dir.file("unclosed.vcf")));
        writer.writeLine(lines.data(), lines.size(), 0, 0);
    }
    // Neither a temporary file nor the final one may remain after a writer is destroyed without
    // close.
    EXPECT_TRUE(testkit::temporaryOutputs(dir.file("unclosed.vcf")).empty());
    EXPECT_NE(access(dir.file("unclosed.vcf").c_str(), F_OK), 0);
    VCFWriter missing("test");
    // Cleared first, so that the ENOENT checked below comes from this call. The failure is
    // reported by a false return with errno set, not by an exception.
    errno = 0;
    EXPECT_FALSE(missing.openUnindexed(dir.file("no/such/dir.vcf")));
    EXPECT_EQ(errno, ENOENT);
}

TEST(VCFWriterTest, PlainTempFileIntoBgzfOutputIsRefused) {
    TempDir dir;
    TestVcf vcf = generateTestVcf(3, 10);
    VCFWriter writer("test");
    writer.open(dir.file("out.vcf.gz"));
    auto worker = writer.clone();
    // The worker takes its format from the name it is opened with, so the clone of a BGZF writer
    // writes plain text here.
    worker->open(dir.file("part.vcf"));
    VCFWriter::Result result;
    worker->beginContig("chr1");
    worker->writeLine(vcf.records[0].line.data(), vcf.records[0].line.size(), vcf.records[0].start,
                      vcf.records[0].end);
    worker->endContig(result);
    worker->close();
    auto plain = openHandle(dir.file("part.vcf"), "r");
    // This merge takes an open handle instead of a path. The name given to the owner, "test",
    // appears in the message.
    EXPECT_THROW_MSG(writer.merge(&result, plain.get()), RuntimeError, "Error: test: Incompatible temp file format\n");
}

// ---- mergeFile ----

// A partial output of a sharded run: header (with `extra` meta lines) and the
// records [begin, end).
void writePartial(const TestVcf& vcf, const std::string& path, const std::string& extra, size_t begin, size_t end) {
    VCFWriter part("part");
    // Set before open, along with a contig list handed to the index before the first line is
    // written.
    part.param.sharded = true;
    part.open(path);
    std::vector<Contig> contigs = {{"chr1", 0, 2000000}, {"chr2", 0, 2000000}, {"chr3", 0, 2000000}};
    part.genomeIndex()->setContigs(contigs);
    std::string header = testVcfHeader(extra);
    part.writeLine(header.data(), header.size(), 0, 0);
    std::string contig;
    // With begin equal to end the loop does nothing and the file holds just its header.
    for (size_t r = begin; r < end; ++r) {
        const TestVcfRecord& record = vcf.records[r];
        if (record.contig != contig) part.beginContig(contig = record.contig);
        part.writeLine(record.line.data(), record.line.size(), record.start, record.end);
    }
    part.close();
}

struct PartialCase {
    const char* name;
    const char* suffix;
};

class VCFWriterMergeFileTest : public ::testing::TestWithParam<PartialCase> {};

TEST_P(VCFWriterMergeFileTest, PartialFilesJoinInOrder) {
    TempDir dir;
    std::string suffix = GetParam().suffix;
    TestVcf vcf = generateTestVcf(11, 800);
    size_t n = vcf.records.size();
    // Cuts inside chr1 (twice) and at the chr2/chr3 seam; the third file
    // spans two contigs.
    std::vector<size_t> cuts = {0, 300, 500, 1600, 2400, n};
    std::vector<std::string> parts;
    // File k holds the records from cuts[k] up to, but not including, cuts[k + 1].
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
        parts.push_back(dir.file("p" + std::to_string(k) + suffix));
        // The Run number differs from part to part, and the parts must still be accepted as having
        // the same header.
        writePartial(vcf, parts.back(), "##BrevantoCommandLine.test=<ID=x,Run=" + std::to_string(k) + ">\n", cuts[k],
                     cuts[k + 1]);
    }
    std::string out = dir.file("out" + suffix);
    {
        VCFWriter writer("merge");
        writer.open(out);
        for (const std::string& part : parts) writer.mergeFile(part);
        writer.close();
    }
    // The output keeps the header of the first part, Run=0, followed by all records without a
    // second header.
    EXPECT_EQ(contentOf(out), testVcfHeader("##BrevantoCommandLine.test=<ID=x,Run=0>\n") + vcf.text().substr(vcf.header.size()));

    // Two files are merged, and the second must be refused. The order holds the part numbers of
    // both.
    struct Fault {
        const char* name;
        std::vector<size_t> order;
        std::string extra;  // header of the second file
        std::string message;
    };
    // The same part twice fails because its start lies before its own end. Messages that stop at
    // "chr1:" leave out the position, which depends on the generated data.
    std::vector<Fault> faults = {
        {"positions", {0, 0}, "", "Error: merge: File %s is not in position order at chr1:"},
        {"sameContigReversed", {1, 0}, "", "Error: merge: File %s is not in position order at chr1:"},
        {"contigs", {2, 0}, "", "Error: merge: File %s is not in contig order at chr1\n"},
        {"contigList", {3, 2}, "", "Error: merge: File %s is not in contig order at chr1\n"},
        {"header", {0, 1}, "##source=other\n", "Error: merge: Inconsistent header in file %s\n"},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        std::string second = parts[fault.order[1]];
        // Parts 0 and 1 would join correctly, so the second is rewritten with the same records and
        // another meta line, which leaves the header as the only fault.
        if (!fault.extra.empty()) {
            second = dir.file("other" + suffix);
            writePartial(vcf, second, fault.extra, cuts[fault.order[1]], cuts[fault.order[1] + 1]);
        }
        VCFWriter writer("merge");
        writer.open(dir.file("bad" + suffix));
        // The first file must go in without an error; it sets the header and the last position
        // against which the second is judged.
        writer.mergeFile(parts[fault.order[0]]);
        std::string expected = fault.message;
        expected.replace(expected.find("%s"), 2, second);
        try {
            writer.mergeFile(second);
            // Records the failure but lets the remaining faults run.
            ADD_FAILURE() << "no error";
        } catch (const RuntimeError& e) {
            // Compares only as many characters as the expected text has, so a position after
            // "chr1:" does not matter.
            EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected);
        }
    }
}

TEST_P(VCFWriterMergeFileTest, EmptyPartialFilesStillGiveTheHeader) {
    TempDir dir;
    std::string suffix = GetParam().suffix;
    TestVcf vcf = generateTestVcf(12, 10);
    std::string a = dir.file("a" + suffix), b = dir.file("b" + suffix), out = dir.file("out" + suffix);
    writePartial(vcf, a, "", 0, 0);
    // This header differs from the first, but with no records behind it the file is accepted and
    // its header dropped.
    writePartial(vcf, b, "##source=ignored\n", 0, 0);
    VCFWriter writer("merge");
    writer.open(out);
    writer.mergeFile(a);
    writer.mergeFile(b);
    writer.close();
    // The header of the first file alone makes up the whole output.
    EXPECT_EQ(contentOf(out), testVcfHeader(""));
}

INSTANTIATE_TEST_SUITE_P(Kinds, VCFWriterMergeFileTest,
                         ::testing::Values(PartialCase{"Plain", ".vcf"}, PartialCase{"Bgzf", ".vcf.gz"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- copyAndIndexVcf ----

TEST(CopyAndIndexVcfTest, CopiesBetweenPlainAndBgzfWithIndex) {
    if (!haveTool("bgzip") || !haveTool("tabix")) FAIL() << "bgzip/tabix missing";
    TempDir dir;
    VcfPool pool(2);
    TestVcf vcf = generateTestVcf(21, 1200, true);
    std::string plain = dir.file("in.vcf");
    writeFile(plain, vcf.text());
    // The name goes into error messages, as in "Error: copy: ...". The null pool makes the copy
    // synchronous; the second owner uses threads.
    VcfCopyOwner owner{"copy", nullptr};
    VcfCopyOwner pooled{"copy", &pool.pool};
    copyAndIndexVcf(owner, plain, dir.file("sync.vcf.gz").c_str());
    copyAndIndexVcf(pooled, plain, dir.file("async.vcf.gz").c_str());
    // The index must be the same to the byte whether or not threads did the work.
    EXPECT_EQ(readFile(dir.file("sync.vcf.gz.tbi")), readFile(dir.file("async.vcf.gz.tbi")));
    EXPECT_EQ(contentOf(dir.file("async.vcf.gz")), vcf.text());
    // Back to plain text with a .idx.
    copyAndIndexVcf(owner, dir.file("async.vcf.gz"), dir.file("back.vcf").c_str());
    EXPECT_EQ(readFile(dir.file("back.vcf")), vcf.text());
    // The plain copy gets a .idx, where the BGZF copies got a .tbi.
    EXPECT_EQ(access(dir.file("back.vcf.idx").c_str(), F_OK), 0);
    // In place on a bgzip file.
    std::string external = dir.file("external.vcf.gz");
    // Compressed by bgzip rather than by the project's writer, so the indexer must cope with block
    // boundaries it did not choose.
    ASSERT_EQ(runCommand("bgzip -c '" + plain + "' > '" + external + "'").status, 0);
    // A null output means that no copy is made and the input itself gets the index.
    copyAndIndexVcf(owner, external, nullptr);
    std::string reference = dir.file("reference.vcf.gz");
    writeFile(reference, readFile(external));
    ASSERT_EQ(runCommand("tabix -f -p vcf '" + reference + "'").status, 0);
    auto regions = regionTexts(21, 40);
    // The in-place index and the one made while copying must both give what tabix finds with its
    // own index.
    std::string expected = tabixQuery(reference, regions);
    EXPECT_EQ(tabixQuery(external, regions), expected);
    EXPECT_EQ(tabixQuery(dir.file("sync.vcf.gz"), regions), expected);
}

TEST(CopyAndIndexVcfTest, RefusesBadInput) {
    TempDir dir;
    std::string header = testVcfHeader("");
    struct Case {
        const char* name;
        std::string body;
        const char* message;  // %s: the input path
    } cases[] = {
        {"position", "chr1\t100\t.\tA\tC\n" "chr1\t50\t.\tA\tC\n",
         "Error: copy: Input file %s is not sorted at line 8 (chr1:50)\n"},
        {"contig", "chr1\t100\t.\tA\tC\n" "chr2\t50\t.\tA\tC\n" "chr1\t200\t.\tA\tC\n",
         "Error: copy: Input file %s is not sorted at line 9 (chr1:200)\n"},
        {"fields", "chr1\t100\t.\n", "Error: copy: Too few fields at line 7\n"},
        {"truncated", "chr1\t100\t.\tA\tC", "Error: copy: Truncated file %s\n"},
    };
    VcfCopyOwner owner{"copy", nullptr};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string input = dir.file(std::string(c.name) + ".vcf");
        writeFile(input, header + c.body);
        std::string expected = c.message;
        // The "fields" message has no path in it; without this test, replace would be called with
        // npos and throw.
        if (expected.find("%s") != std::string::npos) expected.replace(expected.find("%s"), 2, input);
        std::string output = dir.file(std::string(c.name) + ".out.vcf.gz");
        EXPECT_THROW_MSG(copyAndIndexVcf(owner, input, output.c_str()), RuntimeError, expected);
        // A copy that fails midway must also remove what it has already written.
        EXPECT_NE(access(output.c_str(), F_OK), 0) << "partial output left behind";
        // Indexing in place must refuse the same input with the same message.
        EXPECT_THROW_MSG(copyAndIndexVcf(owner, input, nullptr), RuntimeError, expected);
    }
    // A record with END not above its start is copied, not checked.
    std::string unchecked = dir.file("unchecked.vcf");
    // END=10 lies before position 100 and is let through. The second record repeats position 100,
    // so equal positions count as sorted.
    writeFile(unchecked, header + "chr1\t100\t.\tA\tC\t.\t.\tEND=10\n" "chr1\t100\t.\tA\tC\n");
    copyAndIndexVcf(owner, unchecked, dir.file("unchecked.vcf.gz").c_str());
    // "-" stands for stdin as input and stdout as output. Both are refused as invalid arguments,
    // while bad file content gives a RuntimeError.
    EXPECT_THROW_MSG(copyAndIndexVcf(owner, "-", nullptr), InvalidArgument,
                     "Error: copy: Indexing of stdin not supported\n");
    EXPECT_THROW_MSG(copyAndIndexVcf(owner, unchecked, "-"), InvalidArgument,
                     "Error: copy: Output to stdout not supported\n");
}

}  // namespace
