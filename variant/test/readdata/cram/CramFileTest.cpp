// The CRAM file layer against files made by samtools and the CRAM files of
// htslib's test set: container walks, records, .crai build, load and query,
// @SQ digests, writing and container copies.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "readdata/bam/BamRawHeader.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/cram/CramApi.h"
#include "readdata/cram/CramInternal.h"
#include "readdata/cram/CramRef.h"
#include "readdata/cram/CramTestFiles.h"

namespace {

using cramtest::Fixture;
using cramtest::quote;
using cramtest::samtools;
using testkit::runCommand;
using testkit::TempDir;
using testkit::writeFile;

// Files from here are optional: allCases leaves out those that cannot be read.
const char* const HTS_TEST_DIR = "/usr/share/htslib-test/test/";

// One file to test. The name becomes part of the test's name, so it must be unique and hold only
// letters, digits and underscores. perSlice and extra are handed to the fixture and matter only
// when `cram` is empty.
struct CramCase {
    std::string name;
    std::string cram;   // empty: made from the fixture
    std::string fasta;  // for htslib-test files
    std::string version;
    int perSlice = 0;
    std::string extra;
    int queries = 10;  // random region queries
};

// Files every test walks: samtools' own at 3.0 and 2.1 (one and several
// slices per container, multi-reference slices) and htslib's test set.
std::vector<CramCase> allCases() {
    std::vector<CramCase> cases{
        {"v30", "", "", "3.0", 200, "", 100},
        {"v21", "", "", "2.1", 200, "", 30},
        {"v30_two_slices", "", "", "3.0", 150, "--output-fmt-option slices_per_container=2"},
        {"v30_multiref", "", "", "3.0", 1000, "--output-fmt-option multi_seq_per_slice=1"},
        {"v21_multiref", "", "", "2.1", 1000, "--output-fmt-option multi_seq_per_slice=1"},
    };
    const std::pair<const char*, const char*> hts[] = {{"auxf#values_java.cram", "auxf.fa"},
                                                       {"ce#5b_java.cram", "ce.fa"},
                                                       {"range.cram", "ce.fa"},
                                                       {"xx#large_aux_java.cram", "xx.fa"}};
    // These cases get a number because their file names hold characters such as '#' that a test
    // name may not have. Only files found are counted, so if the first were absent, the second
    // would become htslib_test_0.
    int n = 0;
    for (auto& [file, fasta] : hts) {
        std::string path = std::string(HTS_TEST_DIR) + file;
        if (access(path.c_str(), R_OK) == 0)
            cases.push_back({"htslib_test_" + std::to_string(n++), path, std::string(HTS_TEST_DIR) + fasta, "", 0, ""});
    }
    return cases;
}

// Runs each test on one file of allCases. SetUp settles the CRAM path and its FASTA and opens the
// reference; the tests then open readers through openReader and compare what they get with
// samtools' output on the same path.
class CramFileTest : public ::testing::TestWithParam<CramCase> {
protected:
    void SetUp() override {
        fixture = Fixture::shared();
        // A fatal failure in SetUp keeps the test body from running, so the tests may use
        // `fixture` without a check.
        if (!fixture) FAIL() << "samtools missing";
        const CramCase& c = GetParam();
        if (c.cram.empty()) {
            path = fixture->cram(c.version, c.perSlice, c.extra);
            fasta = fixture->ref;
        } else {
            // A private copy, so indexes can be built next to it.
            path = work.file(c.name + ".cram");
            runCommand("cp " + quote(c.cram) + " " + quote(path));
            fasta = c.fasta;
        }
        // Kept as a member, so the handle outlives the readers that a test opens and closes.
        reference = std::make_unique<cramtest::OpenReference>(fasta);
    }

    // Returns null if the file cannot be opened, which the tests check first. The caller closes
    // the reader with cram_api_close.
    CramFile* openReader() {
        CramFile* f = cram_api_open(path.c_str(), "rb");
        if (f) cram_api_set_reference(f, CramRef::get(reference->get()));
        return f;
    }

    Fixture* fixture = nullptr;
    TempDir work;
    std::string path;
    std::string fasta;
    std::unique_ptr<cramtest::OpenReference> reference;
};

// "name flag tid pos" per record as samtools prints them (tid by name).
std::vector<std::string> samtoolsRecords(const std::string& args) {
    std::vector<std::string> out;
    // The first four columns are name, flag, reference name and position, the same fields in the
    // same order as recordKey joins with tabs.
    std::istringstream in(runCommand(samtools("view " + args) + " | cut -f1-4").output);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Builds the line samtools would print. BAM positions count from 0 and SAM's from 1, so 99 becomes
// 100 and the -1 of an unplaced read becomes 0. `names` must cover the record's tid; a negative
// tid prints as "*".
std::string recordKey(const BamRecord& r, const std::vector<std::string>& names) {
    return std::string(bamName(r)) + "\t" + std::to_string(r.flag) + "\t" + (r.tid < 0 ? "*" : names[r.tid]) + "\t" +
           std::to_string(r.pos + 1);
}

// Converts the header anew on each call; the returned pointer owns the result.
BamRawHeaderPtr bamHeader(CramFile* f) {
    return BamRawHeaderPtr(cram_api_header_to_bam(cram_api_header(f)));
}

// The names are copied into strings because the converted header is gone when this returns. The
// position in the vector is the tid.
std::vector<std::string> referenceNames(CramFile* f) {
    std::vector<std::string> names;
    auto h = bamHeader(f);
    for (int i = 0; i < h->targetCount; ++i) names.emplace_back(h->targetNames[i]);
    return names;
}

// A reader over bytes in memory: the only way to them is the channel (its
// name is no file), and its small buffer makes reads cross many refills.
class MemoryChannel : public BufferIOHandle {
public:
    explicit MemoryChannel(std::shared_ptr<const std::string> bytes)
        : BufferIOHandle(false, 4000), bytes_(std::move(bytes)) {}
    // Shares the bytes but starts with a buffer and position of its own, so a clone reads without
    // moving the first reader.
    std::unique_ptr<IOHandle> dup() override { return std::make_unique<MemoryChannel>(bytes_); }
    std::unique_ptr<IOHandle> open(const std::string&, const char*) override { return nullptr; }
    int close() override { return 0; }
    // Nothing can be written to this channel.
    int flush() override { return -1; }
    int64_t size() override { return int64_t(bytes_->size()); }
    // A seek by 0 from the current position only asks for it and returns before the buffer is
    // touched. Otherwise the target is worked out from `whence`: with 10000 bytes, -38 from the
    // end gives 9962. Targets before the start or past the end are refused and leave the position
    // alone; the end itself is allowed.
    int64_t seek(int64_t pos, int whence) override {
        if (pos == 0 && whence == SEEK_CUR) return tell();
        const int64_t target = whence == SEEK_CUR ? tell() + pos : whence == SEEK_END ? size() + pos : pos;
        if (target < 0 || target > size()) return -1;
        (void)moveTo(target);
        return target;
    }
    // Loads the next stretch of bytes. For 10000 bytes and a capacity of 4000 the counts are 4000,
    // 4000, 2000 and then 0: the end is an empty buffer, not an error.
    int fill() override {
        cursor = buffer;
        count = std::min<int64_t>(capacity, size() - offset);
        std::memcpy(buffer, bytes_->data() + offset, size_t(count));
        offset += count;
        return 0;
    }

private:
    std::shared_ptr<const std::string> bytes_;
};

// One line of a .crai file. The fields stand in the order of its columns, which readCrai depends
// on: `offset` is where the container starts, `landmark` is the slice's place within it and `size`
// is the slice's length in bytes.
struct CraiLine {
    int refId, start, span;
    long long offset;
    int landmark, size;
};

std::vector<CraiLine> readCrai(const std::string& path) {
    std::vector<CraiLine> lines;
    std::istringstream in(runCommand("gzip -dc " + quote(path)).output);
    CraiLine l{};
    while (in >> l.refId >> l.start >> l.span >> l.offset >> l.landmark >> l.size) lines.push_back(l);
    return lines;
}

// Walks the containers with the internal read functions, without decoding records, and gathers
// where each slice lies and how large it is. The result has to match samtools' index in both
// directions.
TEST_P(CramFileTest, ContainerWalkAgreesWithSamtools) {
    runCommand(samtools("index " + quote(path)));
    std::vector<CraiLine> crai = readCrai(path + ".crai");
    CramFile* f = openReader();
    ASSERT_NE(f, nullptr);
    std::map<long long, std::set<int>> landmarks;
    // Container offset and landmark are packed into one key: offset 5000 and landmark 321 give
    // 500000321. Keys stay distinct as long as landmarks are below 100000.
    std::map<long long, int> sliceSizes;
    int64_t records = 0, containers = 0;
    bool sawEof = false;
    for (;;) {
        // Null means the end or an error; the error flags checked after the loop tell the two
        // apart.
        auto c = cramReadContainerHeader(f);
        if (!c) break;
        ASSERT_EQ(cramReadContainerBody(f, *c, false), 0);
        if (c->records == 0) {
            // Overwritten by each container without records, so after the loop it speaks for the
            // last of them. Such containers are left out of the counts and of the comparison with
            // the index.
            sawEof = c->refId == -1 && c->start == CRAM_EOF_START;
            continue;
        }
        ++containers;
        records += c->records;
        int64_t sliceRecords = 0;
        ASSERT_EQ(c->slices.size(), c->landmarks.size());
        for (const CramSlice& s : c->slices) {
            landmarks[c->offset].insert(s.landmark);
            // The size column of the index covers the slice's header block as well as its data.
            sliceSizes[c->offset * 100000 + s.landmark] = int(s.headerBlock.size() + s.dataSize);
            sliceRecords += s.records;
        }
        EXPECT_EQ(sliceRecords, c->records);
    }
    EXPECT_EQ(cram_api_error_flags(f), 0);
    EXPECT_TRUE(sawEof);
    EXPECT_EQ(cram_api_end_state(f), 1);
    EXPECT_EQ(cram_api_close(f), 0);
    EXPECT_EQ(std::to_string(records),
              runCommand(samtools("view -c -T " + quote(fasta) + " " + quote(path))).output.substr(0, std::to_string(records).size()));
    // Every slice samtools indexed is one we walked, at its landmark, with its size.
    std::map<long long, std::set<int>> indexed;
    for (const CraiLine& l : crai) {
        indexed[l.offset].insert(l.landmark);
        // A slice that was not walked reads as size 0 here and fails. A slice with several
        // references has several lines in the index, which the sets fold into one landmark.
        EXPECT_EQ(sliceSizes[l.offset * 100000 + l.landmark], l.size) << l.offset << " " << l.landmark;
    }
    EXPECT_EQ(indexed, landmarks);
    EXPECT_EQ(int64_t(landmarks.size()), containers);
}

// Compares the whole list in file order, so a missing, doubled or misplaced record fails as well
// as a wrong one. The flags are checked because a read error ends the loop just as the end of the
// file does.
TEST_P(CramFileTest, RecordsAgreeWithSamtools) {
    CramFile* f = openReader();
    ASSERT_NE(f, nullptr);
    auto names = referenceNames(f);
    std::vector<std::string> ours;
    BamRecord r;
    while (cram_api_next_record(f, r) >= 0) ours.push_back(recordKey(r, names));
    EXPECT_EQ(cram_api_error_flags(f), 0) << cram_api_error_text(f);
    EXPECT_EQ(cram_api_close(f), 0);
    EXPECT_EQ(ours, samtoolsRecords("-T " + quote(fasta) + " " + quote(path)));
}

// The decoder gets every byte through the file's channel, one container at
// a time: reads, a clone's reads and seeks back to each container (its start
// and its last slice) give samtools' records, and the decoder's memory file
// never holds more than the header and one container.
TEST_P(CramFileTest, DecoderReadsOnlyThroughTheChannel) {
    auto bytes = std::make_shared<const std::string>(testkit::readFile(path));
    // The name leads nowhere, so opening it by path would fail. The file takes over the channel;
    // the test does not delete it.
    CramFile* f = cram_api_open_channel(new MemoryChannel(bytes), "/nonexistent/in.cram", "rb");
    ASSERT_NE(f, nullptr);
    cram_api_set_reference(f, CramRef::get(reference->get()));
    // Made before the first read and under the same useless name, so the clone too can get its
    // bytes only from a channel.
    CramFile* clone = cram_api_clone(f, "/nonexistent/in.cram");
    ASSERT_NE(clone, nullptr);
    auto names = referenceNames(f);
    const auto expected = samtoolsRecords("-T " + quote(fasta) + " " + quote(path));
    std::vector<std::string> ours, cloned;
    std::vector<std::pair<int64_t, size_t>> starts;  // (voffset, record number) of each slice
    int64_t largest = 0;
    BamRecord r;
    // The position is taken before each read because it then already names the slice of the record
    // to come. A changed value marks a new slice, and ours.size() is the number its first record
    // will get.
    for (int64_t at = cram_api_tell_voffset(f); cram_api_next_record(f, r) >= 0; at = cram_api_tell_voffset(f)) {
        if (starts.empty() || starts.back().first != at) starts.emplace_back(at, ours.size());
        // Header and body of the container that the record just read came from; the largest one
        // sets the limit checked at the end.
        largest = std::max<int64_t>(largest, f->current->headerLength + f->current->length);
        ours.push_back(recordKey(r, names));
    }
    EXPECT_EQ(cram_api_error_flags(f), 0) << cram_api_error_text(f);
    EXPECT_EQ(ours, expected);
    while (cram_api_next_record(clone, r) >= 0) cloned.push_back(recordKey(r, names));
    EXPECT_EQ(cloned, expected);
    // Backwards, so every seek lands on bytes the memory file no longer holds.
    for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
        ASSERT_EQ(cram_api_seek_voffset(f, it->first), 0);
        ASSERT_EQ(cram_api_next_record(f, r), 0);
        EXPECT_EQ(recordKey(r, names), expected[it->second]) << it->first;
    }
    // st_blocks counts the 512-byte units really allocated, whatever the file's nominal length, so
    // released ranges do not count. With a header of 2000 bytes and a largest container of 50000
    // the limit is 64288. The three extra pages allow for ranges that begin or end within a page.
    // The check has to come before the close, while feedFd is still open.
    struct stat st {};
    ASSERT_EQ(fstat(f->feedFd, &st), 0);
    EXPECT_LE(int64_t(st.st_blocks) * 512, f->firstContainerOffset + largest + 3 * 4096);
    EXPECT_EQ(cram_api_close(clone), 0);
    EXPECT_EQ(cram_api_close(f), 0);
}

// Clones read on threads of their own and close there; their counts add up
// in the file they were cloned from.
TEST_P(CramFileTest, ClonesClosingOnThreadsAddUpTheirCounts) {
    CramFile* f = openReader();
    ASSERT_NE(f, nullptr);
    constexpr int CLONES = 4;
    std::vector<CramFile*> clones;
    // The clones are made on this thread before any of the others starts.
    for (int i = 0; i < CLONES; ++i) clones.push_back(cram_api_clone(f, path.c_str()));
    for (CramFile* c : clones) ASSERT_NE(c, nullptr);
    // Each thread writes only its own element, so no lock is needed. `closed` starts at -1, so a
    // close that was never reached cannot pass for success.
    std::vector<int64_t> records(CLONES, 0);
    std::vector<int> closed(CLONES, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < CLONES; ++i)
        threads.emplace_back([&, i] {
            BamRecord r;
            while (cram_api_next_record(clones[size_t(i)], r) >= 0) ++records[size_t(i)];
            closed[size_t(i)] = cram_api_close(clones[size_t(i)]);
        });
    for (auto& t : threads) t.join();
    // Without this, clones that all read nothing would agree with each other and pass.
    EXPECT_GT(records[0], 0);
    for (int i = 0; i < CLONES; ++i) {
        EXPECT_EQ(records[size_t(i)], records[0]);
        EXPECT_EQ(closed[size_t(i)], 0);
    }
    // The file itself has read no record, so its count is the clones' alone: four clones of 200
    // records give 800. The sum is complete only after all of them have closed, hence after the
    // joins.
    EXPECT_EQ(cram_api_stats(f)->reads, CLONES * records[0]);
    EXPECT_EQ(cram_api_close(f), 0);
}

// A seek to a later slice of a container reopens a clone's decoder, which
// shares the file's table of loaded reference sequences. Clones doing that
// (and closing) on threads of their own must leave the table to the file,
// which reads on afterwards.
class TwoSliceCramFileTest : public CramFileTest {};

TEST_P(TwoSliceCramFileTest, ClonesReopeningOnThreadsKeepTheSharedReference) {
    CramFile* f = openReader();
    ASSERT_NE(f, nullptr);
    BamRecord r;
    // The slices of this file hold 150 records, so the next record is the first of the container's
    // second slice. Reading this far also makes the file load the reference sequences it needs
    // before the clones appear.
    for (int i = 0; i < 150; ++i) ASSERT_GE(cram_api_next_record(f, r), 0);
    const int64_t second = cram_api_tell_voffset(f);
    // The low 16 bits of the position number the slice within its container, from 0. Any other
    // value would mean that the seeks below do not aim at a later slice.
    ASSERT_EQ(second & 0xFFFF, 1);
    constexpr int THREADS = 8;
    std::vector<CramFile*> clones;
    for (int i = 0; i < THREADS; ++i) clones.push_back(cram_api_clone(f, path.c_str()));
    std::vector<std::thread> threads;
    std::vector<int> bad(THREADS, 0);
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            BamRecord x;
            // Every round seeks back to the same slice, so the decoder is reopened again and again
            // while the other threads do the same. Failures are counted per thread and checked
            // after the joins.
            for (int i = 0; i < 1000; ++i) {
                if (cram_api_seek_voffset(clones[size_t(t)], second) < 0 ||
                    cram_api_next_record(clones[size_t(t)], x) < 0)
                    ++bad[size_t(t)];
            }
            (void)cram_api_close(clones[size_t(t)]);
        });
    for (auto& t : threads) t.join();
    for (int b : bad) EXPECT_EQ(b, 0);
    // Reads the rest of the file after the clones are gone. If one of them had released the shared
    // table, this is where it would be missed.
    while (cram_api_next_record(f, r) >= 0) {
    }
    EXPECT_EQ(cram_api_error_flags(f), 0);
    EXPECT_EQ(cram_api_close(f), 0);
}

TEST_P(CramFileTest, BuiltIndexEqualsSamtoolsIndex) {
    // Kept under another name because the index built below goes to the path plus ".crai".
    std::string theirs = work.file("theirs.crai");
    runCommand(samtools("index " + quote(path) + " " + quote(theirs)));
    CramFile* f = openReader();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(cram_api_build_index(f, path.c_str()), 0) << cram_api_error_text(f);
    EXPECT_EQ(cram_api_close(f), 0);
    // The unpacked text is compared, since two gzip files with the same content may differ in
    // their bytes.
    auto a = runCommand("gzip -dc " + quote(path + ".crai")).output;
    auto b = runCommand("gzip -dc " + quote(theirs)).output;
    // Two failed commands would both give empty text and so compare equal.
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
}

// samtools' records of each region, from parallel runs in one shell.
std::vector<std::vector<std::string>> samtoolsRegions(const TempDir& dir, const std::string& fasta,
                                                      const std::string& cram,
                                                      const std::vector<std::string>& regions) {
    // Each line is a number and a region, which the script receives as $1 and $2. The number names
    // the output file, so it does not matter in which order the four parallel runs finish. Region
    // names must not contain blanks or quotes, because xargs splits its lines at them.
    std::string list;
    for (size_t i = 0; i < regions.size(); ++i) list += std::to_string(i) + " " + regions[i] + "\n";
    writeFile(dir.file("regions.txt"), list);
    // With both variables pointing nowhere, samtools can take the reference only from the FASTA
    // given with -T.
    writeFile(dir.file("region.sh"),
              "REF_PATH=/nonexistent REF_CACHE=/nonexistent samtools view -T \"$FASTA\" \"$CRAM\" \"$2\" | "
              "cut -f1-4 > \"$OUT/out.$1\"\n");
    // The assignments in front of xargs put the three names into its environment, from which each
    // script run inherits them.
    runCommand("FASTA=" + quote(fasta) + " CRAM=" + quote(cram) + " OUT=" + quote(dir.path()) +
               " xargs -P 4 -L 1 sh " + quote(dir.file("region.sh")) + " < " + quote(dir.file("regions.txt")));
    std::vector<std::vector<std::string>> out(regions.size());
    for (size_t i = 0; i < regions.size(); ++i) {
        std::istringstream in(testkit::readFile(dir.file("out." + std::to_string(i))));
        for (std::string line; std::getline(in, line);) out[i].push_back(line);
    }
    return out;
}

// Loads the index samtools made and uses it as a region reader would: look up the first slice, set
// the range, seek, then read and filter. All queries run on one open file, so state left by one
// query would show in the next.
TEST_P(CramFileTest, QueryOfSamtoolsIndexReturnsSamtoolsRecords) {
    runCommand(samtools("index " + quote(path)));
    CramIndexEntry* index = nullptr;
    int32_t count = 0;
    ASSERT_EQ(cram_api_load_index(&index, &count, path.c_str()), 0);
    CramFile* f = openReader();
    ASSERT_NE(f, nullptr);
    cram_api_attach_index(f, index, count);
    auto names = referenceNames(f);
    auto h = bamHeader(f);
    // A fixed seed, so a failing region comes back on the next run.
    std::mt19937 rng(11);
    struct Query {
        int tid;
        int64_t start, end;
    };
    std::vector<Query> queries;
    std::vector<std::string> regions;
    for (int q = 0; q < GetParam().queries; ++q) {
        int tid = int(rng() % names.size());
        int64_t len = h->targetLengths[tid];
        // The range counts from 0 and excludes its end, while samtools' regions count from 1 and
        // include it. Start 99 and end 150 thus become 100-150; only the start is shifted. The end
        // is clipped to the length of the reference.
        int64_t start = rng() % len, span = 1 + rng() % 3000;
        int64_t end = std::min(len, start + span);
        queries.push_back({tid, start, end});
        regions.push_back(names[tid] + ":" + std::to_string(start + 1) + "-" + std::to_string(end));
    }
    auto expected = samtoolsRegions(work, fasta, path, regions);
    for (size_t q = 0; q < queries.size(); ++q) {
        auto [tid, start, end] = queries[q];
        SCOPED_TRACE(regions[q]);
        std::vector<std::string> ours;
        // Null means that the index has no slice for the region. Nothing is read then, and
        // samtools must have found nothing either.
        const CramIndexEntry* e = cram_api_query_index(index, count, tid, int32_t(start));
        if (e) {
            ASSERT_EQ(cram_api_set_range(f, tid, int32_t(start), int32_t(end)), 0);
            ASSERT_EQ(cram_seek_to_slice(f, e->containerOffset, e->sliceLandmark, 1), 0);
            BamRecord r;
            while (cram_api_next_record(f, r) >= 0) {
                if (r.pos >= end) break;
                // The seek lands on the start of a slice, so records that end before the region
                // come first and are dropped here. With start 99, a record whose end is 99 does
                // not reach the region and one whose end is 100 does.
                if (r.tid == tid && r.end > start) ours.push_back(recordKey(r, names));
            }
            ASSERT_EQ(cram_api_error_flags(f), 0) << cram_api_error_text(f);
        }
        EXPECT_EQ(ours, expected[q]);
    }
    // The file is closed before the index attached to it is freed.
    EXPECT_EQ(cram_api_close(f), 0);
    cram_api_free_index(index, count);
}

TEST_P(CramFileTest, ReferenceTagsMatchSamtoolsDict) {
    CramFile* f = openReader();
    ASSERT_NE(f, nullptr);
    auto raw = bamHeader(f);
    // Only @SQ names and lengths: every M5 is computed here.
    std::string text;
    for (int i = 0; i < raw->targetCount; ++i)
        text += "@SQ\tSN:" + std::string(raw->targetNames[i]) + "\tLN:" + std::to_string(raw->targetLengths[i]) + "\n";
    // `plain` only borrows the bytes of `text`. They are taken away again before the ASSERT, which
    // may leave the function, so that its destructor never meets memory owned by the string.
    BamRawHeader plain;
    plain.text = text.data();
    plain.textLength = int32_t(text.size());
    sam_hdr_t* h = cram_api_header_from_bam(&plain);
    plain.text = nullptr;
    ASSERT_NE(h, nullptr);
    // Works on a header that belongs to no file; `f` supplies the reference sequences. That is why
    // the test frees the header itself once it has been converted.
    ASSERT_EQ(addReferenceTags(f, h), 0);
    auto tagged = BamRawHeaderPtr(cram_api_header_to_bam(h));
    cram_api_free_header(h);
    std::map<std::string, std::string> ours, theirs;
    // Lines without a name or a digest are passed over; the size check below makes sure that none
    // of ours was.
    auto collect = [](const std::string& lines, std::map<std::string, std::string>& into) {
        std::istringstream in(lines);
        for (std::string line; std::getline(in, line);) {
            size_t sn = line.find("SN:"), m5 = line.find("M5:");
            if (line.rfind("@SQ", 0) != 0 || sn == std::string::npos || m5 == std::string::npos) continue;
            // The name runs up to the next tab. In a line that starts with @SQ, a tab and SN:c1,
            // SN: is at 4 and the next tab at 9, so the length is 9 - 4 - 3 = 2. An MD5 is 32 hex
            // digits.
            into[line.substr(sn + 3, line.find('\t', sn) - sn - 3)] = line.substr(m5 + 3, 32);
        }
    };
    collect(tagged->text, ours);
    collect(runCommand(samtools("dict " + quote(fasta))).output, theirs);
    EXPECT_EQ(ours.size(), size_t(raw->targetCount));
    for (auto& [name, md5] : ours) EXPECT_EQ(md5, theirs[name]) << name;
    // The file names its FASTA, so every line also got UR.
    EXPECT_NE(std::string(tagged->text).find("UR:"), std::string::npos);
    EXPECT_EQ(cram_api_close(f), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, CramFileTest, ::testing::ValuesIn(allCases()),
                         [](const auto& info) { return info.param.name; });
// The files with two slices per container.
INSTANTIATE_TEST_SUITE_P(Files, TwoSliceCramFileTest, ::testing::ValuesIn([] {
                             // Each TEST_P belongs to the suite it names, so the tests of
                             // CramFileTest do not run a second time here.
                             std::vector<CramCase> cases = allCases();
                             // Chosen by name: renaming the case in allCases would leave this
                             // suite without a file.
                             std::erase_if(cases, [](const CramCase& c) { return c.name != "v30_two_slices"; });
                             return cases;
                         }()),
                         [](const auto& info) { return info.param.name; });

// Writes CRAM files and checks them by reading them back, mostly through samtools. rewrite copies
// records one by one through the API, and view gives the text that the source and the copy must
// share.
class CramWriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixture = Fixture::shared();
        if (!fixture) FAIL() << "samtools missing";
        reference = std::make_unique<cramtest::OpenReference>(fixture->ref);
    }
    // Copies every record of `source` into a new CRAM at `version`.
    std::string rewrite(const std::string& source, const char* version, const char* mode = "wb", int verbose = 0) {
        // The output name depends on the version alone, so a second call with the same version
        // replaces the first file. The checks are EXPECTs because an ASSERT cannot be used in a
        // function that returns a value.
        std::string out = work.file(std::string("ours") + version + ".cram");
        CramFile* in = cram_api_open(source.c_str(), "rb");
        EXPECT_NE(in, nullptr);
        cram_api_set_reference(in, CramRef::get(reference->get()));
        CramFile* w = cram_api_open(out.c_str(), mode);
        EXPECT_NE(w, nullptr);
        EXPECT_EQ(cram_api_set_option(w, "version", version), 0);
        EXPECT_EQ(cram_api_set_option(w, "verbose", verbose), 0);
        // The sources are made with 200 records per slice, so the copy has to cut its slices anew.
        EXPECT_EQ(cram_api_set_option(w, "reads_per_slice", 300), 0);
        cram_api_set_reference(w, CramRef::get(reference->get()));
        auto raw = BamRawHeaderPtr(cram_api_header_to_bam(cram_api_header(in)));
        // The writer takes over the converted header; nothing here frees it. Version and options
        // come before this, and the header is written before the first record.
        EXPECT_EQ(cram_api_set_header(w, cram_api_header_from_bam(raw.get())), 0);
        EXPECT_EQ(cram_api_write_header(w, cram_api_header(w)), 0);
        BamRecord r;
        while (cram_api_next_record(in, r) >= 0) EXPECT_EQ(cram_api_put_record(w, r), 0);
        EXPECT_EQ(cram_api_error_flags(in), 0);
        EXPECT_EQ(cram_api_close(in), 0);
        // Closing writes what is still pending and the end of the file, so the output is complete
        // only after this.
        EXPECT_EQ(cram_api_close(w), 0);
        return out;
    }
    std::string view(const std::string& path) {
        return runCommand(samtools("view -T " + quote(fixture->ref) + " " + quote(path))).output;
    }

    Fixture* fixture = nullptr;
    TempDir work;
    std::unique_ptr<cramtest::OpenReference> reference;
};

TEST_F(CramWriteTest, WrittenFilesReadBackInSamtools) {
    std::string source = fixture->cram("3.0", 200);
    const std::string expected = view(source);
    for (const char* version : {"3.0", "2.1"}) {
        SCOPED_TRACE(version);
        std::string out = rewrite(source, version);
        EXPECT_EQ(view(out), expected);
        // The file ends in the EOF container of its major version.
        std::string bytes = testkit::readFile(out);
        bool v3 = version[0] == '3';
        // Keeps the subtractions below from running past the start of the file.
        ASSERT_GT(bytes.size(), 40u);
        // The lengths are given explicitly because the zero bytes would otherwise end the
        // literals. The result is eight bytes long, as is the piece cut from the file.
        std::string eofHead = std::string(v3 ? "\x0f" : "\x0b", 1) + std::string("\0\0\0\xff\xff\xff\xff", 7);
        EXPECT_EQ(bytes.substr(bytes.size() - (v3 ? 38 : 30), 8), eofHead);
        // The file id is the base name, never a path of this machine.
        EXPECT_EQ(bytes.substr(6, 9), std::string("ours") + version + ".c");
        // Our own index of our own file equals samtools'.
        runCommand(samtools("index " + quote(out) + " " + quote(work.file("theirs.crai"))));
        CramFile* f = cram_api_open(out.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        cram_api_set_reference(f, CramRef::get(reference->get()));
        ASSERT_EQ(cram_api_build_index(f, out.c_str()), 0);
        EXPECT_EQ(cram_api_close(f), 0);
        EXPECT_EQ(runCommand("gzip -dc " + quote(out + ".crai")).output,
                  runCommand("gzip -dc " + quote(work.file("theirs.crai"))).output);
    }
}

TEST_F(CramWriteTest, DataBlocksAreCompressedByTheirSeriesChoice) {
    std::string source = fixture->cram("3.0", 200);
    const std::string expected = view(source);
    struct Case {
        const char* version;
        const char* mode;
        bool compressed;
    };
    for (const Case& c : {Case{"3.0", "wb", true}, Case{"2.1", "wb", true}, Case{"3.0", "wb0", false}}) {
        SCOPED_TRACE(std::string(c.version) + " " + c.mode);
        // At verbose 1 the writer reports each block it compresses on stderr, and the test reads
        // its choices from there. A capture must be fetched before the next one starts, so this is
        // done once per case.
        testing::internal::CaptureStderr();
        std::string out = rewrite(source, c.version, c.mode, 1);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(view(out), expected);
        std::istringstream lines(log);
        std::string line;
        int blocks = 0, packed = 0;
        while (std::getline(lines, line)) {
            int id = 0, from = 0, to = 0;
            char method[16] = {};
            // Lines that do not give all four fields are other messages and are skipped. The width
            // of 15 leaves room in the array for the closing zero.
            if (sscanf(line.c_str(), "Compressed block ID %d from %d to %d by method %15s", &id, &from, &to,
                       method) != 4)
                continue;
            ++blocks;
            const std::string name = method;
            if (name == "RAW") {
                // A raw block is stored as it came, so its size cannot change.
                EXPECT_EQ(from, to) << line;
            } else {
                ++packed;
                // Mode "wb0" selects level 0, at which no block may be packed.
                EXPECT_TRUE(c.compressed) << line;
            }
            // Version 2.1 has no rANS blocks.
            if (c.version[0] == '2') {
                EXPECT_EQ(name.find("RANS"), std::string::npos) << line;
            }
        }
        // If no line had matched the format, the checks in the loop would have passed without
        // looking at anything.
        EXPECT_GT(blocks, 0);
        if (c.compressed) {
            EXPECT_GT(packed, 0);
        }
    }
}

// Containers are copied as bytes rather than decoded, but their record counters must continue the
// writer's own count.
TEST_F(CramWriteTest, CopiedContainersAreRenumbered) {
    std::string source = fixture->cram("3.0", 200);
    std::string out = work.file("copy.cram");
    CramFile* in = cram_api_open(source.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    CramFile* w = cram_api_open(out.c_str(), "wb");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(cram_api_set_option(w, "no_ref", 1), 0);
    auto raw = BamRawHeaderPtr(cram_api_header_to_bam(cram_api_header(in)));
    ASSERT_EQ(cram_api_set_header(w, cram_api_header_from_bam(raw.get())), 0);
    ASSERT_EQ(cram_api_write_header(w, cram_api_header(w)), 0);
    // A start that the source does not have, so counters copied over unchanged would be noticed.
    w->recordCounter = 1000;
    // A handle of its own for the copied bytes, because `in` moves through the same file at its
    // own pace.
    auto source2 = openHandle(source, "r");
    for (;;) {
        auto c = cramReadContainerHeader(in);
        if (!c) break;
        ASSERT_EQ(cramReadContainerBody(in, *c, false), 0);
        // The source's end container is not copied; the writer adds its own when it closes.
        if (c->records == 0) continue;
        c->sourceHasHeaders = true;
        // The offset handed over is where the container's body begins, just behind its header.
        ASSERT_EQ(cram_api_copy_container(w, c.get(), c->offset + c->headerLength, source2.get()), 0);
    }
    EXPECT_EQ(cram_api_close(in), 0);
    EXPECT_EQ(cram_api_close(w), 0);
    EXPECT_EQ(view(out), view(source));
    CramFile* check = cram_api_open(out.c_str(), "rb");
    ASSERT_NE(check, nullptr);
    int64_t expected = 1000;
    for (;;) {
        auto c = cramReadContainerHeader(check);
        if (!c) break;
        ASSERT_EQ(cramReadContainerBody(check, *c, false), 0);
        if (c->records == 0) continue;
        // A container carries the number of its first record, and its slices go on from there.
        // With 200 records per slice the slices start at 1000, 1200, 1400 and so on.
        EXPECT_EQ(c->counter, expected);
        for (const CramSlice& s : c->slices) {
            EXPECT_EQ(s.counter, expected);
            expected += s.records;
        }
    }
    EXPECT_EQ(cram_api_close(check), 0);
}

// zlib refuses level 10, so the header block cannot be compressed.
TEST_F(CramWriteTest, HeaderThatCannotBeCompressedFails) {
    CramFile* w = cram_api_open(work.file("level10.cram").c_str(), "wb");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(cram_api_set_option(w, "no_ref", 1), 0);
    // The option itself is accepted; the error appears only when the header is written.
    ASSERT_EQ(cram_api_set_option(w, "compression_level", 10), 0);
    std::string text = "@SQ\tSN:c1\tLN:100\n";
    BamRawHeader plain;
    // The bytes are only lent, as in ReferenceTagsMatchSamtoolsDict, and taken back after the
    // conversion.
    plain.text = text.data();
    plain.textLength = int32_t(text.size());
    ASSERT_EQ(cram_api_set_header(w, cram_api_header_from_bam(&plain)), 0);
    plain.text = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(cram_api_write_header(w, cram_api_header(w)), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Compression failed!\n");
    // The failure stays recorded in the file, where the flag and its text can still be read after
    // the call.
    EXPECT_EQ(cram_api_error_flags(w), CRAM_ERR_LIB);
    EXPECT_STREQ(cram_api_error_text(w), "lib error");
    (void)cram_api_close(w);
}

// Each damaged file is derived from the same good one, so only the change made here can cause the
// difference.
TEST_F(CramWriteTest, DamageAndBadOptionsFail) {
    std::string source = fixture->cram("3.0", 200);
    std::string bytes = testkit::readFile(source);
    // Too short, and not CRAM.
    writeFile(work.file("short.cram"), bytes.substr(0, 20));
    EXPECT_FALSE(cram_api_is_cram(work.file("short.cram").c_str()));
    EXPECT_TRUE(cram_api_is_cram(source.c_str()));
    writeFile(work.file("bad.cram"), "CRAP" + bytes.substr(4));
    EXPECT_EQ(cram_api_open(work.file("bad.cram").c_str(), "rb"), nullptr);
    // A flipped data byte of a 3.0 file is a read error.
    std::string flipped = bytes;
    // The xor always changes the byte. Version 3.0 stores CRC32 sums for containers and blocks, so
    // the damage is found on reading; the header is intact and the open still succeeds.
    flipped[flipped.size() / 2] ^= 0x55;
    writeFile(work.file("flip.cram"), flipped);
    CramFile* f = cram_api_open(work.file("flip.cram").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    cram_api_set_reference(f, CramRef::get(reference->get()));
    BamRecord r;
    while (cram_api_next_record(f, r) >= 0) {
    }
    // Masked, because other flags may be set along with this one.
    EXPECT_EQ(cram_api_error_flags(f) & CRAM_ERR_IO, CRAM_ERR_IO);
    EXPECT_STREQ(cram_api_error_text(f), "corrupted or truncated file");
    EXPECT_EQ(cram_api_close(f), 0);
    // Without its EOF container the file ends in state 2, no error.
    writeFile(work.file("noeof.cram"), bytes.substr(0, bytes.size() - 38));
    f = cram_api_open(work.file("noeof.cram").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    cram_api_set_reference(f, CramRef::get(reference->get()));
    int n = 0;
    while (cram_api_next_record(f, r) >= 0) ++n;
    // No record is lost: the 38 bytes cut off are the end container of version 3.0, which holds
    // none.
    EXPECT_EQ(size_t(n), fixture->records);
    EXPECT_EQ(cram_api_error_flags(f), 0);
    // A file with its end container gives 1 here, as ContainerWalkAgreesWithSamtools checks.
    EXPECT_EQ(cram_api_end_state(f), 2);
    // Options.
    EXPECT_EQ(cram_api_set_option(f, "bases_per_container", 1), -1);
    EXPECT_EQ(cram_api_set_option(f, "version", "4.0"), -1);
    EXPECT_EQ(cram_api_set_option(f, "version", "x"), -1);
    EXPECT_EQ(cram_api_set_option(f, "version", "2.1"), 0);
    // Setting the version also switches rANS, which 2.1 does not have, and setting 3.0 afterwards
    // turns it on again.
    EXPECT_EQ(f->useRans, 0);
    EXPECT_EQ(cram_api_set_option(f, "version", "3.0"), 0);
    EXPECT_EQ(f->useRans, 1);
    EXPECT_EQ(cram_api_close(f), 0);
}

}  // namespace
