// BAM writers against samtools on one generated BAM (3 contigs plus
// unplaced reads): single files and outputs assembled from per-shard parts
// written in parallel, their indexes, standard output, and the failures that
// must never leave a complete-looking file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/bam/BAMImpl.h"
#include "readdata/bam/BamRawHeader.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamWriter.h"
#include "support/TestSupport.h"

using testkit::readFile;
using testkit::runCommand;
using testkit::temporaryOutputs;
using testkit::writeFile;

namespace {

struct ContigSpec {
    const char* name;
    int32_t length;
};
const ContigSpec CONTIGS[] = {{"chr1", 600000}, {"chr2", 400000}, {"chr3", 250000}};
// No reads start here (one shard of chr2 is empty).
constexpr int32_t GAP_BEGIN = 150000, GAP_END = 200000;
constexpr int32_t SHARD_SIZE = 50000;

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Seeded reads: mapped reads with a few CIGAR shapes, placed unmapped mates
// and unplaced pairs at the end, sorted by coordinate.
std::string makeSam(int reads) {
    std::mt19937 rng(20240611);
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n";
    for (const auto& c : CONTIGS) sam += std::string("@SQ\tSN:") + c.name + "\tLN:" + std::to_string(c.length) + "\n";
    sam += "@RG\tID:g1\tSM:s1\n";
    const char* cigars[] = {"100M", "50M2I48M", "30M5D70M", "10S90M", "60M300N40M", "95M5H"};
    auto bases = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "ACGTN"[rng() % 5 == 4 && rng() % 8 ? 0 : rng() % 4];
        return s;
    };
    auto quals = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += char('#' + rng() % 40);
        return s;
    };
    const int unplaced = reads / 30;
    const int placed = reads - unplaced;
    int id = 0;
    int64_t total = 0;
    for (const auto& c : CONTIGS) total += c.length;
    for (const auto& c : CONTIGS) {
        const int n = int(placed * int64_t(c.length) / total);
        std::vector<int32_t> starts;
        while (int(starts.size()) < n) {
            int32_t p = int32_t(rng() % uint32_t(c.length - 400)) + 1;
            if (std::string(c.name) == "chr2" && p > GAP_BEGIN - 400 && p <= GAP_END) continue;
            starts.push_back(p);
        }
        std::sort(starts.begin(), starts.end());
        for (int32_t p : starts) {
            std::string name = "r" + std::to_string(id++);
            if (rng() % 20 == 0) {
                // An unmapped read placed at its mate.
                sam += name + "\t" + std::to_string(0x1 | 0x4 | 0x40) + "\t" + c.name + "\t" + std::to_string(p) +
                       "\t0\t*\t=\t" + std::to_string(p) + "\t0\t" + bases(100) + "\t" + quals(100) + "\tRG:Z:g1\n";
                continue;
            }
            const char* cigar = cigars[rng() % 6];
            int qlen = std::string(cigar) == "50M2I48M" ? 100 : std::string(cigar) == "95M5H" ? 95 : 100;
            sam += name + "\t" + std::to_string(rng() % 2 ? 16 : 0) + "\t" + c.name + "\t" + std::to_string(p) + "\t" +
                   std::to_string(rng() % 61) + "\t" + cigar + "\t*\t0\t0\t" + bases(qlen) + "\t" + quals(qlen) +
                   "\tNM:i:" + std::to_string(rng() % 4) + "\tRG:Z:g1\n";
        }
    }
    for (int i = 0; i < unplaced; ++i)
        sam += "u" + std::to_string(i) + "\t4\t*\t0\t0\t*\t*\t0\t0\t" + bases(80) + "\t" + quals(80) + "\tRG:Z:g1\n";
    return sam;
}

// Records of one shard: a window of one contig, or the unplaced records.
struct Shard {
    int32_t tid;
    int32_t begin;
    std::vector<const BamRecord*> records;
};

class BamWriterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!testkit::haveTool("samtools")) return;
        dir = new testkit::TempDir;
        input = dir->file("in.bam");
        writeFile(dir->file("in.sam"), makeSam(30000));
        ASSERT_EQ(runCommand("samtools view -b -o " + input + " " + dir->file("in.sam")).status, 0);
        BAMImpl in(input);
        in.open("r");
        ASSERT_EQ(in.readHeader(), 0);
        header = duplicateBamRawHeader(in.getHeader());
        std::unique_ptr<BamRecord> rec;
        while (in.readRecord(rec) > 0) records.push_back(std::move(rec));
        ASSERT_EQ(in.getErrno(), 0);
        ASSERT_EQ(in.close(), 0);
        for (int32_t tid = 0; tid < 3; ++tid)
            for (int32_t b = 0; b < CONTIGS[tid].length; b += SHARD_SIZE) shards.push_back({tid, b, {}});
        shards.push_back({-1, 0, {}});
        for (const auto& r : records) {
            for (auto& s : shards)
                if (r->tid == s.tid && (r->tid < 0 || (r->pos >= s.begin && r->pos < s.begin + SHARD_SIZE)))
                    s.records.push_back(r.get());
        }
        samtoolsView = runCommand("samtools view " + input).output;
    }
    static void TearDownTestSuite() {
        records.clear();
        shards.clear();
        if (header) freeBamRawHeader(header);
        delete header;
        header = nullptr;
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        if (!dir) GTEST_SKIP() << "samtools is not installed";
    }

    // Writes every shard as a part on a pool of `threads` (each pool thread
    // takes the next shard, compressing on the same pool), then assembles
    // the parts in order into `out`. Part sizes land in `partSizes`.
    static void assemble(const std::string& out, int threads, const WriterOptions& options,
                         std::vector<int64_t>* partSizes = nullptr) {
        std::vector<std::unique_ptr<ParallelReadWriter::Result>> results(shards.size());
        std::atomic<size_t> next{0};
        thread_coop pool;
        for (int t = 0; t < threads; ++t)
            pool.spawn([&] {
                for (size_t i; (i = next.fetch_add(1)) < shards.size();) {
                    auto writer = ReadWriter::create(out, nullptr, options, "bam");
                    std::string part = dir->file("part" + std::to_string(i));
                    writer->open(part.c_str(), header, 0, 1);
                    writer->setAsync(&pool);
                    for (const BamRecord* r : shards[i].records)
                        if (writer->write(*r) < 0) throw RuntimeError(writer->getError());
                    if (writer->close() < 0) throw RuntimeError(writer->getError());
                    auto result = std::make_unique<ParallelReadWriter::Result>();
                    result->path = writer->outputPath;
                    result->data = std::move(writer->data);
                    results[i] = std::move(result);
                }
            });
        pool.join();
        if (partSizes) {
            partSizes->clear();
            for (auto& r : results) partSizes->push_back(int64_t(readFile(r->path).size()));
        }
        auto final = ParallelReadWriter::create(out, nullptr, options, "BAM");
        final->open(header);
        for (auto& r : results) final->merge(std::move(r));
        final->merge(nullptr);
        final->close();
    }

    // One complete file from all records; with `threads` > 0 compressed on
    // a pool of that many threads.
    static void writeSingle(const std::string& out, int threads, const WriterOptions& options) {
        thread_coop pool;
        auto writer = ReadWriter::create(out, nullptr, options, "bam");
        writer->open(nullptr, header, 1, 1);
        auto body = [&] {
            if (threads) writer->setAsync(&pool);
            for (const auto& r : records)
                if (writer->write(*r) < 0) throw RuntimeError(writer->getError());
            if (writer->close() < 0) throw RuntimeError(writer->getError());
        };
        if (threads) {
            // The writer runs on a pool thread, as a worker engine does.
            pool.spawn(body);
            for (int t = 1; t < threads; ++t) pool.spawn([] {});
            pool.join();
        } else {
            body();
        }
    }

    static size_t unplacedCount() {
        size_t n = 0;
        for (const auto& r : records) n += r->tid < 0;
        return n;
    }

    static testkit::TempDir* dir;
    static std::string input;
    static BamRawHeader* header;
    static std::vector<std::unique_ptr<BamRecord>> records;
    static std::vector<Shard> shards;
    static std::string samtoolsView;
};

testkit::TempDir* BamWriterTest::dir = nullptr;
std::string BamWriterTest::input;
BamRawHeader* BamWriterTest::header = nullptr;
std::vector<std::unique_ptr<BamRecord>> BamWriterTest::records;
std::vector<Shard> BamWriterTest::shards;
std::string BamWriterTest::samtoolsView;

// Every way of writing gives a file samtools reads back unchanged, with an
// index that answers regions and counts as samtools' own index does; the
// thread count never changes a byte.
TEST_F(BamWriterTest, OutputsMatchSamtools) {
    struct Case {
        const char* name;
        bool assembled;
        int threads;
        WriterOptions options;
        bool ownIndexPath;
    };
    const Case cases[] = {
        {"single", false, 0, {}, false},
        {"single_async", false, 8, {{"async_pool_mem", "262144"}}, false},
        {"assembled_1", true, 1, {{"output_index_file", "IDX"}}, true},
        {"assembled_8", true, 8, {{"output_index_file", "IDX"}}, true},
    };
    std::mt19937 rng(7);
    std::string regions;
    for (int i = 0; i < 40; ++i) {
        int tid = int(rng() % 3);
        int32_t beg = int32_t(rng() % uint32_t(CONTIGS[tid].length)) + 1;
        int32_t len = i < 10 ? 1 : int32_t(rng() % 60000);
        regions += std::string(" ") + CONTIGS[tid].name + ":" + std::to_string(beg) + "-" + std::to_string(beg + len);
    }
    regions += " chr2:" + std::to_string(GAP_BEGIN + 1) + "-" + std::to_string(GAP_END);

    std::vector<std::string> bams, bais;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir->file(std::string(c.name) + ".bam");
        const std::string bai = c.ownIndexPath ? dir->file(std::string(c.name) + ".index") : out + ".bai";
        WriterOptions options = c.options;
        if (c.ownIndexPath) options["output_index_file"] = bai;
        std::vector<int64_t> partSizes;
        if (c.assembled)
            assemble(out, c.threads, options, &partSizes);
        else
            writeSingle(out, c.threads, options);
        bams.push_back(readFile(out));
        bais.push_back(readFile(bai));
        if (c.ownIndexPath) {
            EXPECT_FALSE(exists(out + ".bai"));
        }
        for (size_t i = 0; i < partSizes.size(); ++i) {
            if (shards[i].records.empty()) {
                EXPECT_EQ(partSizes[i], 28) << "empty shard " << i;
            }
        }

        EXPECT_EQ(runCommand("samtools quickcheck " + out).status, 0);
        EXPECT_TRUE(runCommand("samtools view " + out).output == samtoolsView) << "records differ";

        // Ours beside a copy indexed by samtools.
        const std::string ours = dir->file("ours.bam"), theirs = dir->file("theirs.bam");
        writeFile(ours, bams.back());
        writeFile(ours + ".bai", bais.back());
        writeFile(theirs, bams.back());
        ASSERT_EQ(runCommand("samtools index " + theirs).status, 0);
        // samtools runs each region through the index on its own.
        auto perRegion = [&](const std::string& bam) {
            return runCommand("samtools view " + bam + regions + " | cut -f 1-4");
        };
        auto a = perRegion(ours), b = perRegion(theirs);
        EXPECT_EQ(a.status, 0);
        EXPECT_GT(a.output.size(), 1000u);
        EXPECT_TRUE(a.output == b.output) << "region answers differ";
        EXPECT_EQ(runCommand("samtools idxstats " + ours).output, runCommand("samtools idxstats " + theirs).output);
        EXPECT_EQ(runCommand("samtools view -c " + ours + " '*'").output, std::to_string(unplacedCount()) + "\n");
    }
    EXPECT_TRUE(bams[0] == bams[1]) << "single file: sync and parallel compression differ";
    EXPECT_TRUE(bais[0] == bais[1]);
    EXPECT_TRUE(bams[2] == bams[3]) << "assembled output: 1 and 8 threads differ";
    EXPECT_TRUE(bais[2] == bais[3]);
}

// Output "-" goes to standard output, whole and readable, from both writers.
TEST_F(BamWriterTest, StandardOutput) {
    for (bool assembled : {false, true}) {
        SCOPED_TRACE(assembled ? "assembled" : "single");
        const std::string count = dir->file("count.txt"), bai = dir->file("stdout.bai");
        const WriterOptions options = {{"output_index_file", bai}};
        std::fflush(stdout);
        FILE* pipe = ::popen(("samtools view -c - > " + count).c_str(), "w");
        ASSERT_NE(pipe, nullptr);
        const int saved = ::dup(1);
        ASSERT_GE(::dup2(::fileno(pipe), 1), 0);
        std::string failure;
        try {
            if (assembled)
                assemble("-", 4, options);
            else
                writeSingle("-", 0, options);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        ::dup2(saved, 1);
        ::close(saved);
        EXPECT_EQ(::pclose(pipe), 0);
        EXPECT_EQ(failure, "");
        EXPECT_EQ(readFile(count), std::to_string(records.size()) + "\n");
        EXPECT_GT(readFile(bai).size(), 8u);
        EXPECT_FALSE(exists("-.bai"));
    }
}

// A damaged or missing part stops the merge with the part's name; the
// unfinished output and its index are removed, never left looking complete.
TEST_F(BamWriterTest, BadPartsAndUnfinishedOutputs) {
    // One good part: the first shard with reads.
    const std::string good = dir->file("good.part");
    {
        BamWriter w("x", {});
        w.open(good.c_str(), header, 0, 1);
        for (const BamRecord* r : shards[0].records) ASSERT_EQ(w.write(*r), 0);
        ASSERT_EQ(w.close(), 0);
    }
    const std::string bytes = readFile(good);
    ASSERT_GT(bytes.size(), 1000u);
    struct Case {
        const char* name;
        std::string contents;  // empty: no part file at all
        const char* message;
    };
    const Case cases[] = {
        {"missing", "", "Error: Failed to open file %s: No such file or directory\n"},
        {"short", bytes.substr(0, 20), "Error: Corrupted file %s\n"},
        {"no_eof_block", bytes.substr(0, bytes.size() - 1), "Error: Corrupted file %s\n"},
        {"eof_only_cut", bytes.substr(0, bytes.size() - 28) + bytes.substr(bytes.size() - 27),
         "Error: Corrupted file %s\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir->file("bad.bam"), part = dir->file(std::string(c.name) + ".part");
        if (!c.contents.empty()) writeFile(part, c.contents);
        {
            ParallelBamWriter w(out, {});
            w.open(header);
            auto result = std::make_unique<ParallelReadWriter::Result>();
            result->path = part;
            char message[512];
            std::snprintf(message, sizeof message, c.message, part.c_str());
            EXPECT_THROW_MSG(w.merge(std::move(result)), RuntimeError, message);
        }
        EXPECT_FALSE(exists(out));
        EXPECT_FALSE(exists(out + ".bai"));
    }

    // Writers destroyed without close remove what they wrote; meanwhile
    // only a temporary file beside each final name exists.
    const std::string single = dir->file("unclosed.bam"), final = dir->file("unmerged.bam");
    {
        BamWriter w(single, {});
        w.open(nullptr, header, 1, 1);
        for (const BamRecord* r : shards[0].records) ASSERT_EQ(w.write(*r), 0);
        ParallelBamWriter p(final, {});
        p.open(header);
        for (const std::string& out : {single, final}) {
            EXPECT_FALSE(exists(out));
            EXPECT_EQ(temporaryOutputs(out).size(), 1u) << out;
        }
    }
    for (const std::string& out : {single, single + ".bai", final, final + ".bai"}) {
        EXPECT_FALSE(exists(out));
        EXPECT_TRUE(temporaryOutputs(out).empty()) << out;
    }
}

// Failing opens and closes are errors with the output's name, not short
// files reported as success.
TEST_F(BamWriterTest, OutputFailures) {
    EXPECT_THROW_MSG(ReadWriter::create("x.sam", nullptr, {}, "sam"), InvalidArgument,
                     "Error: Invalid output format sam\n");
    EXPECT_THROW_MSG(ParallelReadWriter::create("x", nullptr, {}, "bai"), InvalidArgument,
                     "Error: Invalid output format bai\n");

    const std::string missing = dir->file("no/such/dir.bam");
    EXPECT_THROW_MSG(ParallelBamWriter(missing, {}).open(header), InvalidArgument,
                     "Error: Failed to open file " + missing + ", No such file or directory\n");
    BamWriter single(missing, {});
    EXPECT_THROW_MSG(single.open(nullptr, header, 1, 1), RuntimeError,
                     "Error: Failed to open " + missing + ": No such file or directory\n");

    if (!exists("/dev/full")) return;
    {
        // The device takes no bytes: a write (BGZF layer, thrown) or the
        // close (returned) reports it.
        BamWriter w("/dev/full", {{"output_index_file", dir->file("full.bai")}});
        w.open(nullptr, header, 1, 1);
        std::string failure;
        try {
            int status = 0;
            for (const auto& r : records)
                if ((status = w.write(*r)) < 0) break;
            if (status == 0) status = w.close();
            if (status < 0) failure = w.getError();
        } catch (const RuntimeError& e) {
            failure = e.what();
        }
        EXPECT_NE(failure.find("No space left on device"), std::string::npos) << failure;
        EXPECT_FALSE(exists(dir->file("full.bai")));
    }
    {
        ParallelBamWriter w("/dev/full", {{"output_index_file", dir->file("full.bai")}});
        std::string failure;
        try {
            w.open(header);
            BamWriter part("x", {});
            const std::string path = dir->file("full.part");
            part.open(path.c_str(), header, 0, 1);
            for (const auto& r : shards[0].records) ASSERT_EQ(part.write(*r), 0);
            ASSERT_EQ(part.close(), 0);
            auto result = std::make_unique<ParallelReadWriter::Result>();
            result->path = path;
            result->data = std::move(part.data);
            w.merge(std::move(result));
            w.close();
        } catch (const RuntimeError& e) {
            failure = e.what();
        } catch (const InvalidArgument& e) {
            failure = e.what();
        }
        EXPECT_TRUE(failure == "Error: Failed to write to file /dev/full, No space left on device\n" ||
                    failure == "Error: Failed to close file /dev/full: No space left on device\n")
            << failure;
        EXPECT_FALSE(exists(dir->file("full.bai")));
        EXPECT_TRUE(exists("/dev/full"));
    }
}

}  // namespace
