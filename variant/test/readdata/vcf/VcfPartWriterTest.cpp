// Sorted part writers, the aggregate record streams, mergeVcfParts and the
// VCF sorter: merged output order, indexes read by htslib tools, long lines,
// reader-thread failures, temporary-file cleanup and the block copy of
// files that follow one another.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfPartWriter.h"
#include "readdata/vcf/VcfRecordStream.h"
#include "readdata/vcf/VcfSorter.h"
#include "support/TestSupport.h"

namespace {

using testkit::TempDir;
using testkit::writeFile;

// Exclusive creation "dir/<base of file>_XXXXXX", as the run directory's maker does.
std::string makeTemp(const std::string& dir, const std::string& file) {
    // With no slash in the name, npos + 1 wraps around to 0 and the whole name is kept.
    std::string base = file.substr(file.find_last_of('/') + 1);
    std::string pattern = dir + "/" + base + "_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkstemp writes the chosen letters over the X's in place, so it needs a writable buffer that
    // ends in a null byte.
    buffer.push_back('\0');
    int fd = mkstemp(buffer.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    // The file stays behind, empty, so the name is taken; the caller gets the path and opens it
    // again itself.
    close(fd);
    return buffer.data();
}

// Names only, without the two dot entries and in no set order. A directory that cannot be opened
// gives an empty list.
std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = d ? readdir(d) : nullptr) {
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
    }
    if (d) closedir(d);
    return names;
}

// The order here is the sort order of the output, and Line::contig is an index into it. The list
// is static so that references to it and its names stay valid for the whole run.
const std::vector<Contig>& contigList() {
    static const std::vector<Contig> list{{"chr1", 0, 100000}, {"chr2", 0, 100000}, {"chrX", 0, 50000}};
    return list;
}

const char* HEADER_TEXT =
    "##fileformat=VCFv4.2\n"
    "##contig=<ID=chr1,length=100000>\n##contig=<ID=chr2,length=100000>\n##contig=<ID=chrX,length=50000>\n"
    "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";

// One record as text, with its newline, and the sort keys beside it. pos is the number in the
// text, counted from 1.
struct Line {
    int32_t contig;
    int32_t pos;
    std::string text;
};

// Seeded lines over the three contigs, with same-position ties (when asked),
// a long deletion on chr1 and a symbolic deletion with END on chr2.
std::vector<Line> makeLines(int count, bool ties, uint32_t seed) {
    // The generator's sequence is fixed by the C++ standard, so a seed gives the same random
    // numbers on every run.
    std::mt19937 rng(seed);
    std::vector<Line> lines;
    const char* bases = "ACGT";
    for (int i = 0; i < count; ++i) {
        int32_t contig = static_cast<int32_t>(rng() % 3);
        int32_t pos = ties ? static_cast<int32_t>(1 + rng() % 200) : 1 + i * 7 + static_cast<int32_t>(rng() % 5);
        // Steps of 3 from 1: even with 12000 lines the last is at 1 + 11999 * 3 = 35998, below the
        // two deletions added at the end and inside each contig.
        if (!ties) pos = 1 + i * 3;  // no two lines share a position
        // alt is never equal to ref: it lies 1 to 3 places further on in ACGT, wrapping around.
        // For C at place 1 and a step of 3, (3 + 1) % 4 = 0 gives A.
        char ref = bases[rng() % 4], alt = bases[(rng() % 3 + 1 + (strchr(bases, ref) - bases)) % 4];
        std::string text = std::string(contigList()[static_cast<size_t>(contig)].name) + "\t" + std::to_string(pos) +
                           "\tid" + std::to_string(i) + "\t" + ref + "\t" + alt + "\t" + std::to_string(rng() % 90) +
                           "\tPASS\t.\n";
        lines.push_back({contig, pos, text});
    }
    // REF has 2001 bases, so the record covers 40000 to 42000. A query at 41000 finds it only if
    // the index knows the end and not just the start.
    lines.push_back({0, 40000, "chr1\t40000\tlongdel\tA" + std::string(2000, 'C') + "\tA\t50\tPASS\t.\n"});
    // REF is one base; only END=70000 makes this record reach the later query at 65000.
    lines.push_back({1, 60000, "chr2\t60000\tsvdel\tG\t<DEL>\t50\tPASS\tEND=70000\n"});
    return lines;
}

// The expected order: contig by list place, then position, then the text of the whole line. The
// last key gives records at the same position one fixed order, whichever part they came from.
std::string sortedText(std::vector<Line> lines) {
    std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        if (a.contig != b.contig) return a.contig < b.contig;
        if (a.pos != b.pos) return a.pos < b.pos;
        return a.text < b.text;
    });
    std::string out;
    for (const Line& line : lines) out += line.text;
    return out;
}

// Keeps the records and leaves out header and blank lines. A newline is added to every line, so
// this cannot tell whether the last one had its own.
std::string partDataLines(const std::string& text) {
    std::istringstream in(text);
    std::string out, line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != '#') out += line + "\n";
    }
    return out;
}

// Writes `lines` through eight part writers (round robin) and returns their parts.
VcfPartMap writeParts(const std::vector<Line>& lines, const std::string& dir, const std::string& output) {
    std::vector<std::unique_ptr<VcfPartWriter>> writers;
    for (int i = 0; i < 8; ++i) {
        writers.push_back(std::make_unique<VcfPartWriter>("parts", output, dir, makeTemp));
        // Low, so that a writer flushes several times and its part file holds several sorted
        // chunks; the merge test relies on getting more than eight chunks from the eight writers.
        writers.back()->flushThreshold = 700;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        writers[i % 8]->add(line.contig, line.pos, line.text.c_str(), static_cast<int32_t>(line.text.size()));
    }
    VcfPartMap parts;
    for (auto& writer : writers) {
        // Closed before partChunks is read, so that the lines added last are in the file and its
        // ranges too.
        writer->close();
        // The ranges are copied out, so the map stays usable after the writers are gone. The part
        // files stay on disk for the merge.
        for (auto& [path, ranges] : writer->partChunks) parts[path] = ranges;
    }
    return parts;
}

// Goes through a file because VCFHeader reads from a handle. It leaves header.vcf behind in dir,
// so tests must not use that name for something else.
VCFHeader parsedHeader(const TempDir& dir) {
    writeFile(dir.file("header.vcf"), HEADER_TEXT);
    auto in = openHandleAuto(dir.file("header.vcf"), "r");
    VCFHeader header;
    (void)header.read(*in);
    return header;
}

TEST(VcfSortedParts, MergedPartsAreSortedAndIndexed) {
    struct Case {
        const char* output;
        bool withPool;
        int threads;
    };
    // The cases cover compressed output with a pool, plain output on one thread, and compressed
    // output with threads but no pool. The result must be the same for each.
    for (const Case& c : {Case{"out.vcf.gz", true, 8}, Case{"out.vcf", false, 1}, Case{"out2.vcf.gz", false, 3}}) {
        SCOPED_TRACE(c.output);
        TempDir dir;
        // 600 lines share 200 positions on three contigs, so same-position records are certain and
        // the order by text is put to use.
        std::vector<Line> lines = makeLines(600, true, 17);
        std::shuffle(lines.begin(), lines.end(), std::mt19937(5));
        VcfPartMap parts = writeParts(lines, dir.path(), dir.file(c.output));
        size_t chunkCount = 0;
        for (auto& [path, ranges] : parts) chunkCount += ranges.size();
        EXPECT_GT(chunkCount, 8u);  // several chunks per part file
        VCFHeader header = parsedHeader(dir);
        // Built in each case but handed to the merge only when withPool is set. The spawned
        // functions do nothing themselves.
        thread_coop pool;
        if (c.withPool)
            for (int t = 0; t < 2; ++t) pool.spawn([] {});
        mergeVcfParts("merge", contigList(), parts, dir.file(c.output), &header, c.threads,
                      c.withPool ? &pool : nullptr);
        // Joined only after the merge, which was given a pointer to the pool.
        if (c.withPool) pool.join();
        // The merge is done with the parts; the test removes them itself.
        for (auto& [path, ranges] : parts) unlink(path.c_str());

        std::string expected = sortedText(lines);
        std::string output = dir.file(c.output);
        bool gz = strstr(c.output, ".gz") != nullptr;
        if (!gz) {
            EXPECT_EQ(partDataLines(testkit::readFile(output)), expected);
            // A plain output gets an .idx index, a BGZF one a .tbi.
            EXPECT_EQ(access((output + ".idx").c_str(), F_OK), 0);
            continue;
        }
        EXPECT_EQ(access((output + ".tbi").c_str(), F_OK), 0);
        // Without the tools, the compressed cases end at the check that the index exists.
        if (!testkit::haveTool("bcftools") || !testkit::haveTool("tabix")) continue;
        auto view = testkit::runCommand("bcftools view -H " + output + " 2>&1");
        EXPECT_EQ(view.status, 0);
        // Standard error is folded in, so a warning from bcftools would break the match as well.
        EXPECT_EQ(view.output, expected);
        auto inside = testkit::runCommand("tabix " + output + " chr1:41000-41000");
        EXPECT_EQ(inside.status, 0);
        EXPECT_NE(inside.output.find("longdel"), std::string::npos);
        auto sv = testkit::runCommand("bcftools view -H -r chr2:65000-65001 " + output);
        EXPECT_NE(sv.output.find("svdel"), std::string::npos) << sv.output;
    }
}

TEST(VcfSortedParts, UnlistedContigsAreDroppedWithWarning) {
    TempDir dir;
    std::vector<Line> lines = makeLines(20, false, 3);
    std::vector<Line> withStray = lines;
    // These carry contig 0, so in the part they sort among the chr1 lines although their text
    // names another contig.
    withStray.push_back({0, 5, "chrUn\t5\t.\tA\tC\t1\tPASS\t.\n"});
    withStray.push_back({0, 9, "chrUn\t9\t.\tA\tC\t1\tPASS\t.\n"});
    // The writer is told contig 0; the merge finds the name unlisted and drops it.
    VcfPartMap parts = writeParts(withStray, dir.path(), dir.file("o.vcf"));
    // Capturing starts after the parts are written, so err holds only what the merge prints.
    testing::internal::CaptureStderr();
    mergeVcfParts("merge", contigList(), parts, dir.file("o.vcf"), nullptr, 2, nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("dropped 2 lines"), std::string::npos) << err;
    EXPECT_NE(err.find("chrUn"), std::string::npos) << err;
    // Dropping the strays must not disturb the rest: all 22 listed lines are still there and in
    // order. This merge is given no header.
    EXPECT_EQ(partDataLines(testkit::readFile(dir.file("o.vcf"))), sortedText(lines));
}

// Writes a headerless sorted input with `lines` and returns its handle.
std::unique_ptr<VcfHandle> handleWith(const TempDir& dir, const std::string& name, const std::string& text) {
    writeFile(dir.file(name), text);
    // The name "stream" comes back in the error text that the reader failure test expects.
    return std::make_unique<VcfHandle>("stream", contigList(), dir.file(name));
}

std::vector<std::string> drainPart(VcfRecordStream& stream) {
    std::vector<std::string> out;
    VcfRecordStream::Record* record = nullptr;
    // Freed when the stream throws too.
    struct FreeRecord {
        // A reference to the pointer, not a copy, so the destructor frees whatever record the last
        // call to next left there.
        VcfRecordStream::Record*& record;
        ~FreeRecord() { VcfRecordStream::freeRecord(record); }
    } freeRecord{record};
    while (stream.next(&record)) out.emplace_back(record->text);
    return out;
}

TEST(VcfRecordStreams, MergeOrderBatchesAndEnds) {
    TempDir dir;
    // Z comes from the first handle and B from the second, at the same position. B must come out
    // first, which shows that the text decides and not the order of the handles.
    auto a = handleWith(dir, "a", "chr1\t100\t.\tA\tT\t.\t.\tZ\nchr2\t5\t.\tA\tT\t.\t.\t.\n");
    auto b = handleWith(dir, "b", "#comment\nchr1\t100\t.\tA\tT\t.\t.\tB\n");
    auto empty = handleWith(dir, "e", "");
    std::vector<std::string> expected{"chr1\t100\t.\tA\tT\t.\t.\tB\n", "chr1\t100\t.\tA\tT\t.\t.\tZ\n",
                                      "chr2\t5\t.\tA\tT\t.\t.\t.\n"};
    {
        // The stream takes plain pointers and does not own the handles, so they must outlive it.
        AggregateVcfRecordStream sync({a.get(), b.get(), empty.get()});
        EXPECT_EQ(drainPart(sync), expected);
    }
    // The first handles have been read to the end, so the asynchronous stream needs new ones over
    // the same text.
    auto a2 = handleWith(dir, "a", "chr1\t100\t.\tA\tT\t.\t.\tZ\nchr2\t5\t.\tA\tT\t.\t.\t.\n");
    auto b2 = handleWith(dir, "b", "#comment\nchr1\t100\t.\tA\tT\t.\t.\tB\n");
    AsyncAggregateVcfRecordStream async({a2.get(), b2.get()});
    EXPECT_EQ(drainPart(async), expected);

    // With no inputs at all the stream must simply end, not wait for a batch.
    AsyncAggregateVcfRecordStream none({});
    EXPECT_EQ(drainPart(none).size(), 0u);

    // 5121 records cross a batch boundary and come out once each, in order.
    std::string many;
    for (int i = 1; i <= 5121; ++i) many += "chrX\t" + std::to_string(i) + "\t.\tA\tC\t.\t.\t.\n";
    auto big = handleWith(dir, "big", many);
    AsyncAggregateVcfRecordStream batches({big.get()});
    std::vector<std::string> got = drainPart(batches);
    ASSERT_EQ(got.size(), 5121u);
    EXPECT_EQ(got.back(), "chrX\t5121\t.\tA\tC\t.\t.\t.\n");

    // Destroyed after one record: returns without reading on.
    auto big2 = handleWith(dir, "big2", many);
    // Held by pointer so that the stream can be destroyed at a chosen point, in the middle of its
    // input.
    auto early = std::make_unique<AsyncAggregateVcfRecordStream>(std::vector<VcfHandle*>{big2.get()});
    VcfRecordStream::Record* record = nullptr;
    ASSERT_EQ(early->next(&record), 1);
    early.reset();
    // The record belongs to the caller and outlives the stream, so it is freed here, after the
    // stream is gone.
    VcfRecordStream::freeRecord(record);
}

TEST(VcfRecordStreams, ReaderFailureReachesConsumer) {
    TempDir dir;
    std::string text;
    // Enough good records to pass the first batch, so the bad line is met when the consumer is
    // already taking records.
    for (int i = 1; i <= 6000; ++i) text += "chr1\t" + std::to_string(i) + "\t.\tA\tC\t.\t.\t.\n";
    // POS is not a number. The failure arises while reading ahead and must still be thrown out of
    // next, in the thread that calls it.
    text += "chr1\tbroken\n";
    auto handle = handleWith(dir, "bad", text);
    AsyncAggregateVcfRecordStream stream({handle.get()});
    EXPECT_THROW_MSG(drainPart(stream), RuntimeError, "Error: stream: " + dir.file("bad") + " is corrupted");
}

TEST(VcfRecordStreams, LongLinesGrowToTheCap) {
    TempDir dir;
    // Above VCF_MAX_LEN (1 MiB): read whole, one record.
    std::string longLine = "chr1\t7\t.\tA\tC\t.\t.\t" + std::string(1500000, 'x') + "\n";
    // The short line comes first, so the same record has to grow for the second one.
    auto handle = handleWith(dir, "long", "chr1\t5\t.\tA\tC\t.\t.\t.\n" + longLine);
    AggregateVcfRecordStream stream({handle.get()});
    std::vector<std::string> got = drainPart(stream);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], longLine);

    // Beyond MAX_VCF_RECORD_SIZE (16 MiB): a failure naming the file.
    std::string huge = "chr1\t9\t.\tA\tC\t.\t.\t" + std::string(static_cast<size_t>(vcfMaxRecordSize()), 'y') + "\n";
    auto hugeHandle = handleWith(dir, "huge", huge);
    try {
        // The constructor itself must throw, as next is not called: the first record is read while
        // the stream is being built.
        AggregateVcfRecordStream failing({hugeHandle.get()});
        ADD_FAILURE() << "no failure";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot handle vcf lines longer than"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find(dir.file("huge")), std::string::npos);
    }
}

// Writes HEADER_TEXT and `body` BGZF-compressed (plain for a name without ".gz").
void writeVcf(const std::string& path, const std::string& body) {
    std::unique_ptr<IOHandle> out = openHandleAuto(path, "w");
    const std::string text = HEADER_TEXT + body;
    // ASSERT macros need a void function and leave only this helper, so the calling test goes on
    // after a failure here.
    ASSERT_EQ(out->write(text.data(), static_cast<int64_t>(text.size())), static_cast<int64_t>(text.size()));
    ASSERT_EQ(out->close(), 0);
}

TEST(VcfSortedParts, FilesThatFollowOneAnotherAreCopied) {
    std::vector<Line> lines = makeLines(12000, false, 11);
    const std::string all = sortedText(lines);
    // Three pieces: the first half of chr1; the rest of chr1 and some chr2
    // (chr1 spans two files); the rest. Each holds several BGZF blocks.
    const size_t cut1 = all.find('\n', all.size() / 4) + 1, cut2 = all.find('\n', all.size() / 2) + 1;
    // Both cuts lie just past a newline, so each piece holds whole lines and the three joined give
    // the full text again.
    const std::vector<std::string> texts = {all.substr(0, cut1), all.substr(cut1, cut2 - cut1), all.substr(cut2)};
    auto firstRecord = [](const std::string& text) { return text.substr(0, text.find('\n') + 1); };
    // The search starts before the final newline and so finds the one that ends the line before;
    // what follows it is the last record.
    const std::string last = texts[2].substr(texts[2].rfind('\n', texts[2].size() - 2) + 1);
    // The same records with the last one moved to the front, so only the order within the file is
    // wrong.
    const std::string unsortedThird = last + texts[2].substr(0, texts[2].size() - last.size());
    struct Case {
        const char* name;
        std::vector<std::string> bodies;  // the files a.vcf.gz, b.vcf.gz, ...
        std::vector<int> order;           // the files as listed
        const char* output;
        // True if the files can be joined by copying blocks. False means the function declines and
        // the caller has to merge instead.
        bool copied;
    };
    // A copy needs sorted files whose ranges do not overlap, whatever order they are listed in. A
    // file listed twice overlaps itself, and a record on an unlisted contig would have to be
    // dropped, which whole blocks do not allow. Header lines are fine before the first record but
    // not after one. Compressed blocks cannot go into a plain output.
    const Case cases[] = {
        {"in order", texts, {0, 1, 2}, "out.vcf.gz", true},
        {"listed out of order", texts, {2, 0, 1}, "out.vcf.gz", true},
        {"an empty file among them", {texts[0], "", texts[1] + texts[2]}, {0, 1, 2}, "out.vcf.gz", true},
        {"overlapping", {texts[0] + firstRecord(texts[2]), texts[1], texts[2]}, {0, 1, 2}, "out.vcf.gz", false},
        {"an unsorted file", {texts[0], texts[1], unsortedThird}, {0, 1, 2}, "out.vcf.gz", false},
        {"an unlisted contig",
         {texts[0], texts[1], texts[2] + "chrUn\t5\t.\tA\tC\t1\tPASS\t.\n"},
         {0, 1, 2},
         "out.vcf.gz",
         false},
        {"a header line before a file's records",
         {texts[0], "#x\n" + texts[1], texts[2]},
         {0, 1, 2},
         "out.vcf.gz",
         true},
        {"a header line after a record", {texts[0], texts[1] + "#x\n", texts[2]}, {0, 1, 2}, "out.vcf.gz", false},
        {"no last newline",
         {texts[0], texts[1], texts[2].substr(0, texts[2].size() - 1)},
         {0, 1, 2},
         "out.vcf.gz",
         false},
        {"a file listed twice", texts, {0, 1, 1, 2}, "out.vcf.gz", false},
        {"a plain output", texts, {0, 1, 2}, "out.vcf", false},
    };
    // One pool serves all cases and is joined after the last one.
    thread_coop pool;
    for (int t = 0; t < 3; ++t) pool.spawn([] {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> files;
        for (size_t k = 0; k < c.bodies.size(); ++k)
            writeVcf(dir.file(std::string(1, static_cast<char>('a' + k)) + ".vcf.gz"), c.bodies[k]);
        // The files are named in list order, so {0, 1, 1, 2} gives b.vcf.gz twice.
        for (int k : c.order) files.push_back(dir.file(std::string(1, static_cast<char>('a' + k)) + ".vcf.gz"));
        const std::string output = dir.file(c.output);
        EXPECT_EQ(copyVcfFilesInOrder("merge", contigList(), files, output, nullptr, &pool), c.copied);
        if (!c.copied) {
            // A declined copy must leave nothing at the output path, so that a merge can start
            // afresh there.
            EXPECT_NE(access(output.c_str(), F_OK), 0);
            continue;
        }
        // What the merge writes, header and records; an index that finds
        // records on both sides of the joins.
        mergeVcfFiles("merge", contigList(), files, dir.file("merged.vcf.gz"), nullptr, 2, nullptr);
        // Reads the file back decompressed. The two outputs are compared as text because equal
        // records may be divided into different compressed blocks.
        auto text = [](const std::string& path) {
            std::string out;
            std::unique_ptr<IOHandle> in = openHandleAuto(path, "r");
            char buffer[65536];
            for (int64_t n; (n = in->read(buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
            return out;
        };
        EXPECT_EQ(text(output), text(dir.file("merged.vcf.gz")));
        EXPECT_EQ(partDataLines(text(output)), all);
        if (!testkit::haveTool("tabix")) continue;
        // The first record of a piece is the one right after a join, where an index offset carried
        // over wrongly would show. The pieces are those of the full text, also in the case that
        // has an empty file.
        for (const std::string& piece : texts) {
            const std::string line = firstRecord(piece);
            std::istringstream fields(line);
            std::string contig, pos;
            std::getline(fields, contig, '\t');
            std::getline(fields, pos, '\t');
            const std::string region = contig + ":" + pos + "-" + pos;
            auto hit = testkit::runCommand("tabix " + output + " " + region);
            EXPECT_EQ(hit.status, 0);
            EXPECT_NE(hit.output.find(line), std::string::npos) << region;
        }
        auto sv = testkit::runCommand("tabix " + output + " chr2:65000-65001");
        // Found only through END, so the copy's index must record where a symbolic deletion ends,
        // as the merge's does.
        EXPECT_NE(sv.output.find("svdel"), std::string::npos) << sv.output;
    }
    pool.join();
}

TEST(VcfSortedParts, SizeSettings) {
    // The suffixes are powers of 1024: 2M is 2 * 1024 * 1024 = 2097152 and 3k is 3 * 1024 = 3072.
    // The second argument is the default.
    EXPECT_EQ(parseVcfSizeSetting("2M", 7), 2097152);
    EXPECT_EQ(parseVcfSizeSetting("3k", 7), 3072);
    // Zero, a negative number, an unknown suffix and letters after the suffix are not errors; each
    // falls back to the default.
    for (const char* bad : {"0", "-5", "2X", "", "2MB"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(parseVcfSizeSetting(bad, 1048576), 1048576);
    }
    // A null pointer, as getenv returns for a variable that is not set, gives the default too.
    EXPECT_EQ(parseVcfSizeSetting(nullptr, 1048576), 1048576);
}

TEST(VcfSorter, BucketsAreConsecutiveContigRuns) {
    std::vector<std::string> names;
    std::vector<Contig> contigs;
    for (int i = 0; i < 600; ++i) names.push_back("c" + std::to_string(i));
    // A separate loop, run once names is full: a Contig is given only the pointer to its name, and
    // a growing vector would move the short strings and leave such pointers dangling.
    for (auto& n : names) contigs.push_back({n.c_str(), 0, 100});
    // At most 10 records per chunk and 256 buckets. 600 = 256 * 2 + 88, so the first 88 buckets
    // take a third contig.
    VcfSorter sorter("sort", contigs, "/nonexistent/out.vcf", 10, 256, makeTemp);
    EXPECT_EQ(sorter.bucketOf()[0], 0u);
    EXPECT_EQ(sorter.bucketOf()[263], 87u);  // 88 buckets of 3
    EXPECT_EQ(sorter.bucketOf()[264], 88u);
    EXPECT_EQ(sorter.bucketOf()[599], 255u);  // then 168 of 2
    EXPECT_EQ(sorter.buckets().size(), 256u);
    // With fewer contigs than buckets, each contig has a bucket to itself.
    std::vector<Contig> few(contigs.begin(), contigs.begin() + 25);
    VcfSorter small("sort", few, "/nonexistent/out.vcf", 10, 256, makeTemp);
    EXPECT_EQ(small.bucketOf()[24], 24u);
    // Nothing was read: the destructor's write fails on the bad path and is dropped.
}

TEST(VcfSorter, MatchesBcftoolsSortAndCleansUp) {
    struct Case {
        const char* output;
        bool withPool;
    };
    for (const Case& c : {Case{"sorted.vcf", false}, Case{"sorted.vcf.gz", true}}) {
        SCOPED_TRACE(c.output);
        TempDir dir;
        // A directory for temporary files alone, so that a leftover shows at once in its listing.
        std::string runDir = dir.file("run");
        ASSERT_EQ(mkdir(runDir.c_str(), 0700), 0);
        // Without shared positions, as bcftools sort may order records at the same position in
        // another way.
        std::vector<Line> lines = makeLines(3000, false, 11);
        std::shuffle(lines.begin(), lines.end(), std::mt19937(9));
        std::string input = HEADER_TEXT;
        for (const Line& line : lines) input += line.text;
        writeFile(dir.file("clean.vcf"), input);
        // Neither line may reach the output: one is on an unlisted contig and the other has no
        // tab. Only one of them is in the count checked below. bcftools sorts clean.vcf, which has
        // neither.
        input += "chrUn\t1\t.\tA\tC\t.\t.\t.\nnotab\n";
        writeFile(dir.file("in.vcf"), input);

        thread_coop pool;
        if (c.withPool)
            for (int t = 0; t < 2; ++t) pool.spawn([] {});
        {
            // 700 records per chunk and two buckets. Three contigs do not divide evenly, so the
            // first bucket takes chr1 and chr2, about 2000 of the 3000 lines, and needs several
            // chunks.
            VcfSorter sorter("sort", contigList(), dir.file(c.output), 700, 2, makeTemp);
            // Set before readFile, which writes its chunk files there.
            sorter.tmpDir = runDir;
            sorter.pool = c.withPool ? &pool : nullptr;
            VCFHeader header = parsedHeader(dir);
            sorter.setHeader(header);
            testing::internal::CaptureStderr();
            sorter.readFile(dir.file("in.vcf"));
            // Three chunk files per bucket at most 700 records each.
            EXPECT_GT(sorter.buckets()[0].size(), 1u);
            // Called by hand, since a failed write left to the destructor is dropped without a
            // word.
            sorter.finish();
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_NE(err.find("dropped 1 lines"), std::string::npos) << err;
        }
        if (c.withPool) pool.join();
        // The sorter is gone by now, and its chunk files must be too.
        EXPECT_TRUE(listDir(runDir).empty());
        std::string expected = sortedText(lines);
        std::string output = dir.file(c.output);
        if (strstr(c.output, ".gz") == nullptr) {
            EXPECT_EQ(partDataLines(testkit::readFile(output)), expected);
            EXPECT_EQ(access((output + ".idx").c_str(), F_OK), 0);
            continue;
        }
        EXPECT_EQ(access((output + ".tbi").c_str(), F_OK), 0);
        if (!testkit::haveTool("bcftools")) FAIL() << "bcftools missing";
        auto ours = testkit::runCommand("bcftools view -H " + output);
        auto peer =
            testkit::runCommand("bcftools sort -Oz -o " + dir.file("peer.vcf.gz") + " " + dir.file("clean.vcf") +
                                " 2>/dev/null && bcftools view -H " + dir.file("peer.vcf.gz"));
        EXPECT_EQ(ours.status, 0);
        EXPECT_EQ(peer.status, 0);
        // Compared with EXPECT_TRUE so that a failure does not print thousands of lines.
        EXPECT_TRUE(ours.output == peer.output) << "differs from bcftools sort";
        EXPECT_TRUE(ours.output == expected);
    }
}

TEST(VcfSorter, HeaderFromInputOrContigLines) {
    TempDir dir;
    std::string runDir = dir.file("run");
    ASSERT_EQ(mkdir(runDir.c_str(), 0700), 0);
    std::string data = "chr2\t5\t.\tA\tC\t.\t.\t.\nchr1\t9\t.\tA\tC\t.\t.\t.\n";
    std::string sorted = "chr1\t9\t.\tA\tC\t.\t.\t.\nchr2\t5\t.\tA\tC\t.\t.\t.\n";
    writeFile(dir.file("a.vcf"), data);
    {
        // No setHeader call and no header in the input, so the sorter has to make the contig lines
        // from the list, with an unknown assembly.
        VcfSorter sorter("sort", contigList(), dir.file("o.vcf"), 10, 256, makeTemp);
        sorter.tmpDir = runDir;
        sorter.readFile(dir.file("a.vcf"));
        sorter.finish();
    }
    std::string text = testkit::readFile(dir.file("o.vcf"));
    EXPECT_NE(text.find("##contig=<ID=chrX,length=50000,assembly=unknown>"), std::string::npos) << text;
    EXPECT_EQ(partDataLines(text), sorted);

    // Now one input has a header and the other does not; the output must carry the INFO line of
    // the first.
    writeFile(dir.file("b.vcf"), std::string(HEADER_TEXT) + data);
    sortVcfFiles("sort", contigList(), {dir.file("b.vcf"), dir.file("a.vcf")}, dir.file("p.vcf.gz"), runDir, nullptr,
                 nullptr, makeTemp);
    std::string gz = testkit::runCommand("bcftools view " + dir.file("p.vcf.gz") + " 2>&1").output;
    if (testkit::haveTool("bcftools")) {
        EXPECT_NE(gz.find("##INFO=<ID=END"), std::string::npos) << gz;
        // Both inputs hold the same two records, and each comes out twice: sorting does not remove
        // duplicates.
        EXPECT_EQ(partDataLines(gz),
                  "chr1\t9\t.\tA\tC\t.\t.\t.\nchr1\t9\t.\tA\tC\t.\t.\t.\n"
                  "chr2\t5\t.\tA\tC\t.\t.\t.\nchr2\t5\t.\tA\tC\t.\t.\t.\n");
    }
    EXPECT_TRUE(listDir(runDir).empty());
    // An input whose last line lacks its newline does not run into the next
    // input's first line.
    writeFile(dir.file("open.vcf"), "chr1\t7\t.\tA\tC\t.\t.\t.");
    sortVcfFiles("sort", contigList(), {dir.file("open.vcf"), dir.file("a.vcf")}, dir.file("n.vcf"), runDir, nullptr,
                 nullptr, makeTemp);
    EXPECT_EQ(partDataLines(testkit::readFile(dir.file("n.vcf"))),
              "chr1\t7\t.\tA\tC\t.\t.\t.\nchr1\t9\t.\tA\tC\t.\t.\t.\nchr2\t5\t.\tA\tC\t.\t.\t.\n");
    // A read fault fails the sort instead of leaving the input out.
    {
        VcfSorter sorter("sort", contigList(), dir.file("r.vcf"), 10, 256, makeTemp);
        sorter.tmpDir = runDir;
        // A directory can be opened for reading but each read fails, which gives a read fault
        // without special means.
        EXPECT_THROW_MSG(sorter.readFile(runDir), RuntimeError,
                         "Error: sort: Failed to read file " + runDir + ": Is a directory\n");
    }
    // An input that cannot be opened fails the whole sort, and the message names the path and the
    // system's reason.
    EXPECT_THROW_MSG(sortVcfFiles("sort", contigList(), {dir.file("missing.vcf")}, dir.file("q.vcf"), runDir, nullptr,
                                  nullptr, makeTemp),
                     RuntimeError,
                     "Error: Failed to open file " + dir.file("missing.vcf") + ": No such file or directory");
}

}  // namespace
