// The CRAM writers against samtools: complete files at 3.0 and 2.1 (records,
// .crai, EOF container, container boundaries), files assembled from parts on
// 1 and 8 threads (identical bytes, running record counters; parts of a long
// contig sharing its reference table), standard output, and the final
// writer's reference check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "readdata/bam/ReadWriter.h"
#include "readdata/cram/CramTestFiles.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/cram/CramApi.h"
#include "readdata/cram/CramRef.h"
#include "readdata/cram/CramWriter.h"

namespace {

using cramtest::quote;
using cramtest::samtools;
using testkit::readFile;
using testkit::runCommand;
using testkit::TempDir;

struct CraiLine {
    int refId;
    long offset;
};

std::vector<CraiLine> craiLines(const std::string& path) {
    std::vector<CraiLine> lines;
    std::istringstream in(runCommand("gzip -dc " + quote(path)).output);
    int refId, start, span, landmark, size;
    long offset;
    while (in >> refId >> start >> span >> offset >> landmark >> size) lines.push_back({refId, offset});
    return lines;
}

class CramWriterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!testkit::haveTool("samtools")) return;
        // c2 is long enough for its streams to share one reference table.
        fixture = new cramtest::Fixture({{"c1", 20000}, {"c2", 1100000}, {"c3", 8000}}, true);
        BamRawHeaderPtr h;
        auto read = cramtest::readRecords(fixture->bam, fixture->ref, &h);
        header = h.release();
        for (auto& r : read) records.push_back(r.release());
        expected = new std::vector<std::string>(cramtest::viewRecords(fixture->bam, fixture->ref));
    }
    static void TearDownTestSuite() {
        for (BamRecord* r : records) delete r;
        records.clear();
        BamRawHeaderDeleter()(header);
        header = nullptr;
        delete expected;
        expected = nullptr;
        delete fixture;
        fixture = nullptr;
    }
    void SetUp() override {
        if (!fixture) GTEST_SKIP() << "samtools missing";
        reference = std::make_unique<FAHandle>(fixture->ref);
    }
    void TearDown() override {
        if (reference) releaseCramRef(reference.get());
    }

    // One complete file of every record; with threads > 0 the writer runs on
    // a pool of that many threads and encodes on it.
    void writeSingle(const std::string& out, int threads, const WriterOptions& options) {
        thread_coop pool;
        auto writer = ReadWriter::create(out, reference.get(), options, "cram");
        writer->open(nullptr, header, 1, 1);
        auto body = [&] {
            if (threads) writer->setAsync(&pool);
            for (const BamRecord* r : records)
                if (writer->write(*r) < 0) throw RuntimeError(writer->getError());
            if (writer->close() < 0) throw RuntimeError(writer->getError());
        };
        if (threads) {
            pool.spawn(body);
            for (int t = 1; t < threads; ++t) pool.spawn([] {});
            pool.join();
        } else {
            body();
        }
    }

    // Part files of the shards written on a pool of `threads`, assembled in
    // order: c1 in two halves, an empty shard, c2 in three parts (sharing
    // the contig's reference table), c3, the unplaced reads.
    void assemble(const std::string& out, int threads, const WriterOptions& options) {
        std::vector<std::vector<const BamRecord*>> shards(8);
        for (const BamRecord* r : records) {
            size_t s = r->tid < 0    ? 7
                       : r->tid == 0 ? (r->pos < 10000 ? 0 : 1)
                       : r->tid == 1 ? 3 + size_t(std::min<int64_t>(r->pos / 400000, 2))
                                     : 6;
            shards[s].push_back(r);
        }
        std::vector<std::unique_ptr<ParallelReadWriter::Result>> results(shards.size());
        std::atomic<size_t> next{0};
        thread_coop pool;
        for (int t = 0; t < threads; ++t)
            pool.spawn([&] {
                for (size_t i; (i = next.fetch_add(1)) < shards.size();) {
                    auto writer = ReadWriter::create(out, reference.get(), options, "cram");
                    std::string part = out + ".part" + std::to_string(i);
                    writer->open(part.c_str(), header, 0, 1);
                    writer->setAsync(&pool);
                    for (const BamRecord* r : shards[i])
                        if (writer->write(*r) < 0) throw RuntimeError(writer->getError());
                    if (writer->close() < 0) throw RuntimeError(writer->getError());
                    auto result = std::make_unique<ParallelReadWriter::Result>();
                    result->path = writer->outputPath;
                    result->data = std::move(writer->data);
                    results[i] = std::move(result);
                }
            });
        pool.join();
        auto final = ParallelReadWriter::create(out, reference.get(), options, "cram");
        final->open(header);
        for (auto& r : results) final->merge(std::move(r));
        final->merge(nullptr);
        final->close();
    }

    // quickcheck, samtools' records, samtools' own .crai of our file.
    void checkOutput(const std::string& out) {
        EXPECT_EQ(runCommand(samtools("quickcheck " + quote(out))).status, 0);
        EXPECT_EQ(cramtest::viewRecords(out, fixture->ref), *expected);
        const std::string theirs = out + ".theirs.crai";
        runCommand(samtools("index " + quote(out) + " " + quote(theirs)));
        EXPECT_EQ(runCommand("gzip -dc " + quote(out + ".crai")).output,
                  runCommand("gzip -dc " + quote(theirs)).output);
        EXPECT_EQ(access((out + ".bai").c_str(), F_OK), 0);
    }

    static cramtest::Fixture* fixture;
    static BamRawHeader* header;
    static std::vector<BamRecord*> records;
    static std::vector<std::string>* expected;
    TempDir work;
    std::unique_ptr<FAHandle> reference;
};
cramtest::Fixture* CramWriterTest::fixture = nullptr;
BamRawHeader* CramWriterTest::header = nullptr;
std::vector<BamRecord*> CramWriterTest::records;
std::vector<std::string>* CramWriterTest::expected = nullptr;

struct WriteCase {
    std::string name;
    WriterOptions options;
};

TEST_F(CramWriterTest, CompleteFilesMatchSamtools) {
    const std::vector<WriteCase> cases{
        {"v30", {}},
        {"v21", {{"version", "2.1"}}},
        {"multi_ref", {{"multi_ref_per_slice", "1"}}},
        {"bases_1000", {{"bases_per_container", "1000"}, {"compressor", "bzip2"}}},
        {"two_slices", {{"reads_per_slice", "50"}, {"slices_per_container", "2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = work.file(c.name + ".cram");
        writeSingle(out, 0, c.options);
        checkOutput(out);
        const std::string bytes = readFile(out);
        const bool v21 = c.name == "v21";
        ASSERT_GT(bytes.size(), 40u);
        EXPECT_EQ(bytes[4], v21 ? 2 : 3);
        const std::string eofHead = std::string(v21 ? "\x0b" : "\x0f", 1) + std::string("\0\0\0\xff\xff\xff\xff", 7);
        EXPECT_EQ(bytes.substr(bytes.size() - (v21 ? 30 : 38), 8), eofHead);

        std::map<long, std::set<int>> contigsOf;
        std::map<long, int> slicesOf;
        for (const CraiLine& l : craiLines(out + ".crai")) {
            contigsOf[l.offset].insert(l.refId);
            ++slicesOf[l.offset];
        }
        // One index line per slice (a multi-reference slice has one per contig).
        int most = 0;
        for (auto& [offset, n] : slicesOf) most = std::max(most, n);
        if (c.name != "multi_ref") {
            EXPECT_EQ(most, c.name == "two_slices" ? 2 : 1);
        }
        bool mixed = false;
        for (auto& [offset, refs] : contigsOf) mixed = mixed || refs.size() > 1;
        EXPECT_EQ(mixed, c.name == "multi_ref");
        if (c.name == "bases_1000") {
            // A container ends at a contig change or once it holds 1000 bases.
            size_t containers = 0;
            int64_t bases = 0;
            int32_t last = -2;
            bool open = false;
            for (const BamRecord* r : records) {
                if (r->tid != last && open) {
                    ++containers;
                    open = false;
                    bases = 0;
                }
                last = r->tid;
                open = true;
                bases += r->readLength;
                if (bases >= 1000) {
                    ++containers;
                    open = false;
                    bases = 0;
                }
            }
            containers += open ? 1 : 0;
            EXPECT_EQ(contigsOf.size(), containers);
        } else if (c.name != "multi_ref") {
            EXPECT_GE(contigsOf.size(), 4u);  // three contigs and the unplaced reads
        }
    }
}

// Containers of 100 records: the file learns its statistics from the first
// and encodes the rest on the pool.
TEST_F(CramWriterTest, ThreadCountDoesNotChangeOutput) {
    const WriterOptions options{{"reads_per_slice", "100"}};
    for (const char* version : {"3.0", "2.1"}) {
        SCOPED_TRACE(version);
        WriterOptions o = options;
        o["version"] = version;
        // The same file name in two directories: the name goes into the file.
        std::string one = work.file(std::string("t1_") + version);
        std::string eight = work.file(std::string("t8_") + version);
        runCommand("mkdir -p " + quote(one) + " " + quote(eight));
        one += "/single.cram";
        eight += "/single.cram";
        writeSingle(one, 1, o);
        writeSingle(eight, 8, o);
        checkOutput(eight);
        EXPECT_EQ(readFile(one), readFile(eight));
        EXPECT_EQ(readFile(one + ".crai"), readFile(eight + ".crai"));

        const std::string partsOne = one.substr(0, one.rfind('/')) + "/parts.cram";
        const std::string partsEight = eight.substr(0, eight.rfind('/')) + "/parts.cram";
        assemble(partsOne, 1, o);
        assemble(partsEight, 8, o);
        checkOutput(partsEight);
        EXPECT_EQ(readFile(partsOne), readFile(partsEight));
        EXPECT_EQ(readFile(partsOne + ".bai"), readFile(partsEight + ".bai"));
        // Record counters run on across the parts.
        setenv("cram_check_record_counter", "1", 1);
        CramFile* f = cram_api_open(partsEight.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        cram_api_set_reference(f, CramRef::get(reference.get()));
        EXPECT_EQ(cram_api_build_index(f, work.file("counters").c_str()), 0);
        EXPECT_EQ(cram_api_close(f), 0);
        unsetenv("cram_check_record_counter");
    }
}

TEST_F(CramWriterTest, StandardOutputGetsNoIndex) {
    const std::string out = work.file("stdout.cram");
    fflush(stdout);
    const int saved = dup(1);
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    dup2(fd, 1);
    ::close(fd);
    writeSingle("-", 0, {});
    dup2(saved, 1);
    ::close(saved);
    EXPECT_EQ(runCommand(samtools("quickcheck " + quote(out))).status, 0);
    EXPECT_EQ(cramtest::viewRecords(out, fixture->ref), *expected);
    EXPECT_EQ(access("-.crai", F_OK), -1);
    EXPECT_EQ(access("-.bai", F_OK), -1);
}

// A reference without c3: the encoder fed c3's containers (on a pool thread
// or the writer's) fails. The writer says so, waits for the encodings still
// running and removes the part.
TEST_F(CramWriterTest, EncoderFailureIsReported) {
    const std::string partial = work.file("partial.fa");
    ASSERT_EQ(runCommand(samtools("faidx " + quote(fixture->ref) + " c1 c2 -o " + quote(partial))).status, 0);
    ASSERT_EQ(runCommand(samtools("faidx " + quote(partial))).status, 0);
    FAHandle partialRef(partial);
    const std::string part = work.file("failing.part");
    int result = 0;
    std::string error;
    thread_coop pool;
    pool.spawn([&] {
        auto writer = ReadWriter::create(part, &partialRef, {{"reads_per_slice", "100"}}, "cram");
        writer->open(part.c_str(), header, 0, 1);
        writer->setAsync(&pool);
        for (const BamRecord* r : records)
            if ((result = writer->write(*r)) < 0) break;
        if (result == 0) result = writer->close();
        error = writer->getError();
    });
    for (int t = 1; t < 4; ++t) pool.spawn([] {});
    pool.join();
    releaseCramRef(&partialRef);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, "Failed to encode container");
    EXPECT_EQ(access(part.c_str(), F_OK), -1);
}

// A complete file whose header cannot be written (a full device) fails at
// open, leaves no index file behind and never removes the device.
TEST_F(CramWriterTest, UnwritableOutputLeavesNoIndex) {
    const std::string device = "/dev/full";
    if (access(device.c_str(), W_OK) != 0) GTEST_SKIP() << "no " << device;
    const std::string crai = work.file("full.crai");
    EXPECT_THROW_MSG(writeSingle(device, 0, {{"output_index_file", crai}}), RuntimeError,
                     "Error: Failed to write to " + device + ": No space left on device\n");
    EXPECT_NE(access(crai.c_str(), F_OK), 0);
    struct stat st {};
    EXPECT_EQ(stat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(CramWriterTest, FinalWriterNeedsReference) {
    auto final = ParallelReadWriter::create(work.file("noref.cram"), nullptr, {}, "cram");
    EXPECT_THROW_MSG(final->open(header), InvalidArgument, "Error: CramWriter: cram output requires reference");
}

// A file size limit that leaves room for the header but not for the
// end-of-file container: close fails, says so and leaves no output behind,
// nor an index file.
TEST_F(CramWriterTest, FinalCloseFailureThrows) {
    const std::string out = work.file("limited.cram");
    auto run = [&] {
        signal(SIGXFSZ, SIG_IGN);
        auto final = ParallelReadWriter::create(out, reference.get(), {}, "cram");
        final->open(header);
        const std::vector<std::string> written = testkit::temporaryOutputs(out);
        struct stat st {};
        if (written.size() != 1 || stat(written[0].c_str(), &st) != 0) _exit(2);
        struct rlimit limit {
            rlim_t(st.st_size) + 10, rlim_t(st.st_size) + 10
        };
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            final->close();
        } catch (const RuntimeError& e) {
            bool removed = true;
            for (const std::string& file : {out, out + ".crai", out + ".bai"})
                removed = removed && access(file.c_str(), F_OK) != 0 && testkit::temporaryOutputs(file).empty();
            _exit(std::string(e.what()) == "Error: Failed to write to " + out + ": File too large\n" && removed ? 0
                                                                                                                : 3);
        }
        _exit(4);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
