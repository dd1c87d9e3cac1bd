/*
 * Checks VCFCache by reading the same records along several routes and comparing the results as
 * text. The main test stores generated records compressed and plain, with different indexes, and
 * expects for each window what htslib's tabix reader prints. In the cache, setContig comes first,
 * advance then moves the window, and query collects the events that overlap a range. Other tests
 * count seeks, damage files on purpose, compare contigs with a reference, and run the vcf_index
 * tool in a child process.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "base/Exception.h"
#include "readdata/index/LinearIndex.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfCopyIndex.h"
#include "readdata/vcf/VcfTestData.h"
#include "support/TestSupport.h"

using testkit::haveTool;
using testkit::readFile;
using testkit::runCommand;
using testkit::TempDir;
using testkit::writeFile;

namespace {

// Zero-based and half-open: start is the first base inside and end the first one past it.
struct Window {
    std::string contig;
    uint32_t start;
    uint32_t end;
};

// Increasing windows per contig: mostly close steps (read on), some jumps
// (index query and seek), some overlapping the previous window.
std::vector<Window> increasingWindows(uint32_t seed, int perContig) {
    std::mt19937 random(seed);
    std::vector<Window> windows;
    for (const char* contig : {"chr1", "chr2", "chr3"}) {
        uint32_t start = random() % 1000;
        for (int k = 0; k < perContig; ++k) {
            uint32_t roll = random() % 10;
            // Rolls 0 and 1 keep the start, 2 to 6 add less than 1500, and 7 to 9 jump by 3000 to
            // 32999. Starts therefore never decrease within a contig, so the cache can keep moving
            // forward.
            start += roll < 2 ? 0 : roll < 7 ? random() % 1500 : 3000 + random() % 30000;
            // Adding 1 keeps a window from being empty: from a start of 500 the end lies between
            // 501 and 4500.
            windows.push_back(Window{contig, start, start + 1 + static_cast<uint32_t>(random() % 4000)});
        }
    }
    return windows;
}

// "CHROM POS REF ALT" per record, "> region" per window.
std::string readByCache(VCFCache& cache, const std::vector<Window>& windows) {
    std::string all;
    std::string contig;
    std::vector<VCFCache::Event*> events;
    for (const Window& window : windows) {
        // The name is assigned inside the call, so the pointer refers to the local string, which
        // outlives the loop. It starts empty, so the first window sets the contig too.
        if (window.contig != contig) cache.setContig((contig = window.contig).c_str());
        cache.advance(window.start, window.end);
        events.clear();
        cache.query(window.start, window.end, events);
        // One-based inclusive regions need 1 added to the start but not to the end: the half-open
        // window 999 to 2000 prints as 1000-2000.
        all += "> " + window.contig + ":" + std::to_string(window.start + 1) + "-" + std::to_string(window.end) + "\n";
        for (const VCFCache::Event* event : events) {
            all += std::string(event->text) + " " + std::to_string(event->pos + 1) + " " +
                   event->column(VCFCache::Event::REF) + " " + event->column(VCFCache::Event::ALT) + "\n";
        }
    }
    return all;
}

// The same windows through htslib's tabix reader, as readByCache prints them.
std::string readByTabix(const std::string& path, const std::vector<Window>& windows) {
    std::vector<std::string> regions;
    for (const Window& window : windows)
        regions.push_back(window.contig + ":" + std::to_string(window.start + 1) + "-" + std::to_string(window.end));
    std::string lines = tabixRegions(path, regions), all;
    size_t at = 0;
    while (at < lines.size()) {
        size_t stop = lines.find('\n', at);
        std::string text = lines.substr(at, stop - at);
        at = stop + 1;
        if (text[0] == '>') {
            all += text + "\n";
            continue;
        }
        // The first five tabs bound the wanted columns. In a line with chr1, 100, ., A and C they
        // lie at 4, 8, 10, 12 and 14, which yields "chr1 100 A C"; the ID is left out.
        size_t t1 = text.find('\t'), t2 = text.find('\t', t1 + 1), t3 = text.find('\t', t2 + 1),
               t4 = text.find('\t', t3 + 1), t5 = text.find('\t', t4 + 1);
        all += text.substr(0, t1) + " " + text.substr(t1 + 1, t2 - t1 - 1) + " " + text.substr(t3 + 1, t4 - t3 - 1) +
               " " + text.substr(t4 + 1, t5 - t4 - 1) + "\n";
    }
    return all;
}

// Writes the records with our writer; `type` picks the .idx kind.
void writeOurs(const TestVcf& vcf, const std::string& path, int32_t type) {
    VCFWriter writer("test");
    writer.open(path);
    // The type is set after open and before the first line, so the records are indexed under the
    // chosen kind. If genomeIndex returns another class, the cast gives null and `type` has no
    // effect.
    if (auto* linear = dynamic_cast<LinearIndex*>(writer.genomeIndex())) linear->type = type;
    writer.writeLine(vcf.header.data(), vcf.header.size(), 0, 0);
    std::string contig;
    for (const TestVcfRecord& record : vcf.records) {
        // Records must arrive grouped by contig, since a contig is begun whenever the name differs
        // from the record before.
        if (record.contig != contig) writer.beginContig(contig = record.contig);
        writer.writeLine(record.line.data(), record.line.size(), record.start, record.end);
    }
    writer.close();
}

// BGZF data whose blocks end exactly after every 37th record, indexed in place.
void writeFlushedBlocks(const TestVcf& vcf, const std::string& path) {
    auto out = openHandleAuto(path, "w");
    ASSERT_TRUE(out);
    ASSERT_EQ(out->write(vcf.header.data(), static_cast<int64_t>(vcf.header.size())),
              static_cast<int64_t>(vcf.header.size()));
    for (size_t k = 0; k < vcf.records.size(); ++k) {
        const std::string& line = vcf.records[k].line;
        ASSERT_EQ(out->write(line.data(), static_cast<int64_t>(line.size())), static_cast<int64_t>(line.size()));
        // With k counted from 0 the flush follows k = 36, 73, 110 and so on, so the record after
        // it starts at the beginning of a new block.
        if (k % 37 == 36) {
            ASSERT_EQ(out->flush(), 0);
        }
    }
    ASSERT_EQ(out->close(), 0);
    // Runs after close, when the blocks have been written out; a null destination indexes the file
    // where it is.
    copyAndIndexVcf(VcfCopyOwner{"index", nullptr}, path, nullptr);
}

TEST(VCFCacheTest, WindowsReturnWhatTabixReturns) {
    if (!haveTool("bgzip") || !haveTool("tabix")) FAIL() << "bgzip/tabix missing";
    TempDir dir;
    TestVcf vcf = generateTestVcf(5, 2500, true);
    std::string plain = dir.file("plain.vcf");
    writeFile(plain, vcf.text());
    std::string external = dir.file("external.vcf.gz");
    ASSERT_EQ(runCommand("bgzip -c '" + plain + "' > '" + external + "' && tabix -p vcf '" + external + "'").status, 0);
    copyAndIndexVcf(VcfCopyOwner{"copy", nullptr}, plain, dir.file("ours.vcf.gz").c_str());
    writeOurs(vcf, dir.file("linear.vcf"), LinearIndex::LINEAR);
    writeOurs(vcf, dir.file("tree.vcf"), LinearIndex::INTERVAL_TREE);
    writeFlushedBlocks(vcf, dir.file("blocks.vcf.gz"));

    std::vector<Window> windows = increasingWindows(5, 170);
    std::string expected = readByTabix(external, windows);
    ASSERT_NE(expected.find("chr2"), std::string::npos);
    for (const char* name : {"external.vcf.gz", "ours.vcf.gz", "linear.vcf", "tree.vcf", "blocks.vcf.gz"}) {
        SCOPED_TRACE(name);
        VCFCache primary(dir.file(name), GenomeIndex::Param{});
        EXPECT_EQ(readByCache(primary, windows), expected);
        // A worker copy on its own thread reads the same.
        std::string fromCopy;
        {
            // The copy is taken when the primary has already read to the last chr3 window, yet it
            // must start again at chr1. Joining before the block ends keeps the copy alive while
            // the thread uses it, and makes fromCopy ready to compare.
            VCFCache copy(primary);
            std::thread worker([&] { fromCopy = readByCache(copy, windows); });
            worker.join();
        }
        EXPECT_EQ(fromCopy, expected);
        EXPECT_GT(primary.stats().fills, 0u);
        // Fewer seeks than fills means that some fills read on from where the last one stopped.
        EXPECT_LT(primary.stats().seeks, primary.stats().fills);
    }
}

// The long record at POS 100 spans zero-based 99 to 5000 and must stay held while the window moves
// over the twenty short ones behind it.
TEST(VCFCacheTest, CloseWindowsReadOnWithoutSeeking) {
    TempDir dir;
    std::string header = testVcfHeader("");
    std::string body = "chr1\t100\t.\tA\t<DEL>\t.\t.\tEND=5000\n";
    for (int pos = 1200; pos < 3200; pos += 100) body += "chr1\t" + std::to_string(pos) + "\t.\tA\tC\t.\t.\t.\n";
    writeFile(dir.file("in.vcf"), header + body);
    copyAndIndexVcf(VcfCopyOwner{"copy", nullptr}, dir.file("in.vcf"), dir.file("c.vcf").c_str());
    VCFCache cache(dir.file("c.vcf"), GenomeIndex::Param{});
    cache.setContig("chr1");
    std::vector<VCFCache::Event*> events;
    for (uint32_t start = 1000; start < 4100; start += 1000) cache.advance(start, start + 1000);
    EXPECT_EQ(cache.stats().seeks, 1u);
    cache.query(4000, 4100, events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->pos, 99);
    EXPECT_EQ(events[0]->end, 5000);
    // Backwards resets and reads again through the index.
    cache.advance(1100, 1300);
    events.clear();
    // Zero-based 1100 to 1300 takes in POS 1300, stored as 1299, but not POS 1400, stored as 1399.
    cache.query(1100, 1300, events);
    EXPECT_EQ(events.size(), 3u);  // the long record, POS 1200 and POS 1300
    EXPECT_EQ(cache.stats().seeks, 2u);
}

TEST(VCFCacheTest, QueriesInsideAWindowHeldFromFarBack) {
    // A window advanced once and queried at starts moving on (and once
    // back), as a worker that holds its events for a long stretch does; a
    // long record behind short ones must still come back.
    TempDir dir;
    // Sixty records from POS 1000 to 3950; the one at 1600 is a deletion over zero-based 1599 to
    // 3300, far longer than its neighbours.
    std::string body;
    for (int pos = 1000; pos < 4000; pos += 50) {
        body += "chr1\t" + std::to_string(pos) + "\t.\tA\t" +
                (pos == 1600 ? std::string("<DEL>\t.\t.\tEND=3300") : std::string("C\t.\t.\t.")) + "\n";
    }
    writeFile(dir.file("in.vcf"), testVcfHeader("") + body);
    copyAndIndexVcf(VcfCopyOwner{"copy", nullptr}, dir.file("in.vcf"), dir.file("c.vcf").c_str());
    const auto positions = [](const std::vector<VCFCache::Event*>& events) {
        std::vector<int32_t> out;
        for (const VCFCache::Event* event : events) out.push_back(event->pos);
        return out;
    };
    VCFCache held(dir.file("c.vcf"), GenomeIndex::Param{});
    held.setContig("chr1");
    held.advance(900, 5000);
    // The list repeats 1210, steps over the deletion's end with 3299 and 3300, and then goes back
    // to 1400, where the query ends at 1520, before the deletion.
    for (uint32_t start : {900u, 1210u, 1210u, 1700u, 2500u, 3299u, 3300u, 1400u, 3900u}) {
        SCOPED_TRACE(start);
        std::vector<VCFCache::Event*> events;
        held.query(start, start + 120, events);
        // A fresh cache scans its whole window.
        VCFCache fresh(dir.file("c.vcf"), GenomeIndex::Param{});
        fresh.setContig("chr1");
        fresh.advance(900, 5000);
        std::vector<VCFCache::Event*> expected;
        fresh.query(start, start + 120, expected);
        EXPECT_EQ(positions(events), positions(expected));
        // The last deleted base is 3299, so a query from there still returns the deletion, and
        // first, as it starts before the others. From 3300 on it is gone.
        const bool inDeletion = start >= 1600 && start < 3300;
        EXPECT_EQ(!events.empty() && events.front()->pos == 1599, inDeletion);
    }
}

TEST(VCFCacheTest, FaultyFilesFail) {
    TempDir dir;
    std::string header = testVcfHeader("");
    struct OpenCase {
        const char* name;
        std::string text;
        const char* message;  // %s: the path
    } openCases[] = {
        {"empty", "", "Error: Empty vcf file %s\n"},
        {"dataFirst", "chr1\t1\t.\tA\tC\n", "Error: Unrecognized format for vcf file %s\n"},
        {"v33", "##fileformat=VCFv3.3\n", "Error: Unsupported format v3.3 for vcf file %s\n"},
        {"noIndex", header, "Error: Failed to load index for %s\n"},
    };
    // None of these files has an index, so the first three messages also show that the text is
    // checked before the index is loaded.
    for (const OpenCase& c : openCases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file(std::string(c.name) + ".vcf");
        writeFile(path, c.text);
        std::string expected = c.message;
        expected.replace(expected.find("%s"), 2, path);
        EXPECT_THROW_MSG(VCFCache(path, GenomeIndex::Param{}), RuntimeError, expected);
    }

    TestVcf vcf = generateTestVcf(9, 200);
    std::string text = vcf.text();
    struct ReadCase {
        const char* name;
        std::string damaged;
        const char* message;
    };
    std::string wrongContig = text;
    size_t middle = wrongContig.find("\nchr1\t", header.size() + 2000);
    // Both names have four letters, so the record offsets stay as indexed and only the contig of
    // one record is wrong. The 1 added to middle steps over the newline.
    wrongContig.replace(middle + 1, 4, "chr2");
    std::vector<ReadCase> readCases = {
        // The last newline becomes a blank: same size, so the index still loads.
        {"truncated", text.substr(0, text.size() - 1) + " ", "Error: Truncated vcf file %s\n"},
        {"contig", wrongContig, "Error: Corrupted index for %s\n"},
    };
    for (const ReadCase& c : readCases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file(std::string(c.name) + ".vcf");
        writeFile(path, text);
        // The index is built from the intact text, and the damaged text then takes its place.
        // Damaging first would let the indexing meet the fault instead of the cache.
        copyAndIndexVcf(VcfCopyOwner{"index", nullptr}, path, nullptr);
        writeFile(path, c.damaged);
        std::string expected = c.message;
        expected.replace(expected.find("%s"), 2, path);
        VCFCache cache(path, GenomeIndex::Param{});
        // The window reaches past the last record of each contig. The cache is opened outside the
        // lambda, so the expected throw has to come from reading.
        auto readAll = [&] {
            for (const char* contig : {"chr1", "chr2", "chr3"}) {
                cache.setContig(contig);
                cache.advance(0, 100000000);
            }
        };
        EXPECT_THROW_MSG(readAll(), RuntimeError, expected);
    }
}

TEST(VCFCacheTest, FirstRecordAndContigCheck) {
    TempDir dir;
    TestVcf vcf = generateTestVcf(4, 20, true);
    std::string path = dir.file("c.vcf");
    writeFile(dir.file("in.vcf"), vcf.text());
    copyAndIndexVcf(VcfCopyOwner{"copy", nullptr}, dir.file("in.vcf"), path.c_str());
    VCFCache cache(path, GenomeIndex::Param{});
    VCFHeader header;
    std::vector<char> buffer;
    VCFCache::Event* first = cache.peekFirstRecord(header, buffer);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->text, "chr1");
    EXPECT_EQ(first->pos, vcf.records[0].start);
    EXPECT_EQ(header.samples().size(), 1u);

    std::vector<Contig> reference = {{"chr1", 0, 2000000}, {"chr2", 0, 1999999}};
    std::map<std::string, int32_t> names = {{"chr1", 0}, {"chr2", 1}};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cache.checkContigs(reference, names, false));  // chr2 differs in size
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Contig chr2 has a different size in the vcf file " + path + " than in the reference\n");
    reference[1].length = 2000000;
    // One capture covers both calls, and the expected text holds a single message, so the lenient
    // call must print nothing about chr3.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(cache.checkContigs(reference, names, false));  // chr3 ignored
    EXPECT_FALSE(cache.checkContigs(reference, names, true));
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Contig chr3 from the vcf file " + path + " is not present in the reference\n");
    EXPECT_TRUE(checkVcfContigs(nullptr, path, true));
}

}  // namespace

namespace {

// The settings are read once per process: run the reader tool in a child.
TEST(VCFCacheTest, EnvironmentSettingsInAChild) {
    std::string tool = testkit::binaryPath("vcf_index");
    if (access(tool.c_str(), X_OK) != 0) FAIL() << "vcf_index not built";
    TempDir dir;
    TestVcf vcf = generateTestVcf(8, 400, true);
    writeFile(dir.file("in.vcf"), vcf.text());
    copyAndIndexVcf(VcfCopyOwner{"copy", nullptr}, dir.file("in.vcf"), dir.file("c.vcf.gz").c_str());
    std::string bed;
    std::vector<Window> windows = increasingWindows(8, 60);
    for (size_t k = 0; k < windows.size(); ++k) {
        const Window& window = windows[k];
        // BED is zero-based and half-open like Window, so the numbers go in unchanged.
        bed += window.contig + "\t" + std::to_string(window.start) + "\t" + std::to_string(window.end) + "\n";
        // The rest of each contig, so the long line is read.
        if (k + 1 == windows.size() || windows[k + 1].contig != window.contig)
            bed += window.contig + "\t" + std::to_string(window.start) + "\t100000000\n";
    }
    writeFile(dir.file("w.bed"), bed);
    std::string run = tool + " regions '" + dir.file("c.vcf.gz") + "' '" + dir.file("w.bed") + "'";
    std::string plain = runCommand(run).output;
    ASSERT_FALSE(plain.empty());
    // Tiny blocks are raised to 4 KiB; the long line grows a private block.
    std::string tiny = runCommand("VCFCACHE_BLOCKSIZE=100 VCFCACHE_DUMPSTAT=1 " + run + " 2>" + dir.file("err")).output;
    EXPECT_EQ(tiny, plain);
    std::string err = readFile(dir.file("err"));
    EXPECT_EQ(err.rfind("stat: ", 0), 0u) << err;
    EXPECT_EQ(err.find(" 4096/"), std::string::npos) << "the long line needs a larger block: " << err;
    EXPECT_NE(err.find("cbs/cbn/cbz " + dir.file("c.vcf.gz")), std::string::npos) << err;
    // A record limit below the long line fails with the reader's text.
    auto limited = runCommand("MAX_VCF_RECORD_SIZE=32K " + run + " 2>&1 >/dev/null").output;
    // Only stderr was captured: it is joined to the output before stdout is sent to /dev/null. In
    // the other order both would be lost.
    EXPECT_EQ(limited.rfind("Error: Cannot handle vcf lines longer than", 0), 0u) << limited;
}

}  // namespace
