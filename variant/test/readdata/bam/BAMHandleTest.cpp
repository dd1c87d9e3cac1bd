// BAM handle, fetch state and BAI index on small files written by our own
// writer or made up byte by byte. The samtools interop lives in
// BamInteropTest.cpp.
#include "readdata/bam/BAMHandle.h"

#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BamTestFiles.h"
#include "readdata/bam/BamTestRecords.h"
#include "base/Exception.h"
#include "readdata/bam/OpenAlignmentFile.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/bam/BAMImpl.h"
#include "readdata/bam/BamIndex.h"
#include "support/TestSupport.h"

using bamtest::makeRawHeader;
using bamtest::makeRecord;
using bamtest::RecordFields;
using testkit::TempDir;

namespace {

// One contig, so tid 0 is valid and tid 1 is the first one out of range. The text is 45 bytes
// long, which the truncation case below relies on.
const std::string ONE_CONTIG = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:100000\n";

// Copies the bytes as they lie in memory, so the result is little-endian on a little-endian host.
// Negative values are passed as their two's complement, such as uint32_t(-5).
std::string le32(uint32_t v) {
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

// Builds the uncompressed BAM header: magic, text length, text, target count, then the targets. A
// target's name length counts the closing NUL, so "c1" is stored with length 3. The text and the
// target list are independent here, which lets a test make them disagree.
std::string headerBytes(const std::string& text, const std::vector<std::pair<std::string, uint32_t>>& targets) {
    std::string out = "BAM\1" + le32(uint32_t(text.size())) + text + le32(uint32_t(targets.size()));
    for (const auto& [name, length] : targets) out += le32(uint32_t(name.size() + 1)) + name + '\0' + le32(length);
    return out;
}

// The file form of a record: block_size, the eight fixed fields, data.
std::string recordBytes(const BamRecord& r) {
    // block_size leaves out its own four bytes: 100 data bytes give 132, and the record fills 136
    // bytes of the file. The offsets that the damage cases patch follow from this order: 0
    // block_size, 4 tid, 8 pos, 12 name length (the low byte of its word), 20 read length, 24 mate
    // tid, 36 data.
    std::string out = le32(uint32_t(r.dataLength + 32)) + le32(uint32_t(r.tid)) + le32(uint32_t(r.pos)) +
                      le32(uint32_t(r.bin) << 16 | uint32_t(r.mapq) << 8 | r.nameLength) +
                      le32(uint32_t(r.flag) << 16 | r.cigarCount) + le32(uint32_t(r.readLength)) +
                      le32(uint32_t(r.mateTid)) + le32(uint32_t(r.matePos)) + le32(uint32_t(r.insertSize));
    return out + std::string(reinterpret_cast<const char*>(r.data), size_t(r.dataLength));
}

// Overwrites in place and never grows the string, so at + 4 must not exceed its size.
void put32(std::string& bytes, size_t at, uint32_t v) {
    std::memcpy(bytes.data() + at, &v, 4);
}

// The sequence stays ten bases long whatever the CIGAR says, because the index and fetch tests
// depend on the reference span alone: "100M" at 900 reaches 1000. An empty CIGAR, used for
// unplaced records, also sets the mapping quality to 0.
BamRecord readAt(int32_t tid, int32_t pos, const std::string& name, const std::string& cigar = "10M",
                 uint16_t flag = 0) {
    return makeRecord([&](RecordFields& f) {
        f.name = name;
        f.tid = tid;
        f.pos = pos;
        f.flag = flag;
        f.cigar = cigar;
        f.bases = std::string(10, 'A');
        if (cigar.empty()) f.mapq = 0;
    });
}

// The result points into the given vector, so it is valid only until that vector grows, is sorted
// or goes away.
std::vector<const BamRecord*> pointers(const std::vector<BamRecord>& records) {
    std::vector<const BamRecord*> out;
    for (const BamRecord& r : records) out.push_back(&r);
    return out;
}

// Names of the records a query delivers.
std::vector<std::string> drain(BAMHandle::FetchState& state) {
    // Expects a state that fetch() has already placed on its first match. The names are copied
    // before next() moves on, and a null rec ends the walk, so a query without matches gives an
    // empty list.
    std::vector<std::string> names;
    while (state.rec) {
        names.push_back(bamName(*state.rec));
        state.next();
    }
    return names;
}

// ---- the error table on made-up files ----

struct ErrorCase {
    const char* name;
    bool inHeader;  // the header read fails (else the first record read)
    // Called inside the test, so the table of cases holds small functions and a file's bytes are
    // made when its case runs.
    std::function<std::string()> bytes;
    int code;
    const char* text;
    int32_t badTid = 1;  // named on standard error with code 128
};

std::string validHeader() {
    return headerBytes(ONE_CONTIG, {{"c1", 100000}});
}

// Applies the change to the bytes of one valid record, "r1" at tid 0, and puts an intact header
// before it. The header read therefore succeeds and the failure must come from the record read.
std::string withRecord(const std::function<void(std::string&)>& change) {
    BamRecord r = readAt(0, 100, "r1");
    std::string bytes = recordBytes(r);
    change(bytes);
    return validHeader() + bytes;
}

class BamErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(BamErrorTest, RecordsCodeAndText) {
    const ErrorCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("bad.bam");
    // The damaged bytes are compressed into proper BGZF, so the error has to come from parsing the
    // BAM content and not from decompression.
    bamtest::writeBgzf(path, c.bytes());
    BAMImpl bam(path);
    bam.open("r");
    // The capture spans both reads, since the message may come from either call.
    testing::internal::CaptureStderr();
    int rc = bam.readHeader();
    if (!c.inHeader) {
        ASSERT_EQ(rc, 0) << bam.getError();
        std::unique_ptr<BamRecord> slot;
        rc = bam.readRecord(slot);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(bam.getErrno(), c.code);
    EXPECT_STREQ(bam.getError(), c.text);
    // Code 128 has a second message on standard error that names the read and the offending tid;
    // getError() holds only the short text. For the mate cases the tid named is the mate's, for
    // example -7.
    if (c.code == 128) {
        EXPECT_EQ(err, "Corrupt bam: read r1 has out of bound tid " + std::to_string(c.badTid) + " in bam file " +
                           path + "\n");
    }
}

// The cases sit on the edges of the valid ranges. With one target, tid 1 is the first too high and
// -2 the first below the -1 of unplaced records. The header cut to 30 bytes keeps the magic, the
// length and 22 of the 45 text bytes. A block_size of 32 covers the fixed fields and leaves
// nothing for the name, and a name length of 1 is the closing NUL alone. A read length of 1000
// needs more data than the record holds.
INSTANTIATE_TEST_SUITE_P(
    MadeUpFiles, BamErrorTest,
    testing::Values(
        ErrorCase{"BadMagic", true, [] { return "BAM\2" + validHeader().substr(4); }, 32, "Invalid BAM header"},
        ErrorCase{"EmptyFile", true, [] { return std::string(); }, 32, "Invalid BAM header"},
        ErrorCase{"TruncatedHeader", true, [] { return validHeader().substr(0, 30); }, 64, "corrupted or truncated"},
        ErrorCase{"NegativeTextLength", true, [] { return "BAM\1" + le32(uint32_t(-5)) + le32(0); }, 64,
                  "corrupted or truncated"},
        ErrorCase{"TextLongerThanFile", true, [] { return "BAM\1" + le32(0x7fffffff) + "@HD"; }, 64,
                  "corrupted or truncated"},
        ErrorCase{"NegativeTargetCount", true, [] { return "BAM\1" + le32(0) + le32(uint32_t(-1)); }, 64,
                  "corrupted or truncated"},
        ErrorCase{"HugeTargetCount", true, [] { return "BAM\1" + le32(0) + le32(0x7fffffff) + le32(3) + "c1"; },
                  64, "corrupted or truncated"},
        ErrorCase{"EmptyTargetName", true, [] { return "BAM\1" + le32(0) + le32(1) + le32(0) + le32(10); }, 64,
                  "corrupted or truncated"},
        ErrorCase{"ShortBlockSize", false, [] { return withRecord([](std::string& b) { put32(b, 0, 32); }); }, 64,
                  "corrupted or truncated"},
        ErrorCase{"PartialBlockSize", false, [] { return validHeader() + "\x40\x00"; }, 64,
                  "corrupted or truncated"},
        ErrorCase{"TruncatedRecord", false,
                  [] { return withRecord([](std::string& b) { b.resize(b.size() - 5); }); }, 64,
                  "corrupted or truncated"},
        ErrorCase{"EmptyName", false,
                  [] { return withRecord([](std::string& b) { b[12] = 1; }); }, 256, "empty query name"},
        ErrorCase{"TidEqualsTargetCount", false,
                  [] { return withRecord([](std::string& b) { put32(b, 4, 1); }); }, 128, "out of bound tid"},
        ErrorCase{"MateTidEqualsTargetCount", false,
                  [] { return withRecord([](std::string& b) { put32(b, 24, 1); }); }, 128, "out of bound tid"},
        ErrorCase{"TidBelowMinusOne", false,
                  [] { return withRecord([](std::string& b) { put32(b, 4, uint32_t(-2)); }); }, 128,
                  "out of bound tid", -2},
        ErrorCase{"MateTidBelowMinusOne", false,
                  [] { return withRecord([](std::string& b) { put32(b, 24, uint32_t(-7)); }); }, 128,
                  "out of bound tid", -7},
        ErrorCase{"LengthsExceedData", false,
                  [] { return withRecord([](std::string& b) { put32(b, 20, 1000); }); }, 64,
                  "corrupted or truncated"},
        ErrorCase{"NegativeReadLength", false,
                  [] { return withRecord([](std::string& b) { put32(b, 20, uint32_t(-3)); }); }, 64,
                  "corrupted or truncated"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// ---- reading and writing ----

TEST(BAMImplTest, RoundTripsHeaderAndRecords) {
    TempDir dir;
    auto header = makeRawHeader(ONE_CONTIG + "@CO\tx\n");
    std::vector<BamRecord> records;
    // The three records differ in shape: a clipped read, one with an insertion, qualities and a
    // tag, and an unplaced one without a CIGAR. They stand in coordinate order, with the unplaced
    // record last.
    records.push_back(readAt(0, 5, "a", "4S6M"));
    records.push_back(makeRecord([](RecordFields& f) {
        f.name = "b";
        f.pos = 7;
        f.cigar = "3M2I5M";
        f.bases = "ACGTNACGTA";
        f.quals = std::vector<uint8_t>(10, 30);
        f.aux = bamtest::auxText("RG", "g1");
    }));
    records.push_back(readAt(-1, -1, "u", "", BAM_FUNMAP));
    bamtest::writeBam(dir.file("x.bam"), *header, pointers(records));

    BAMImpl in(dir.file("x.bam"));
    in.open("r");
    ASSERT_EQ(in.readHeader(), 0);
    EXPECT_EQ(std::string(in.inputHeader()->text), ONE_CONTIG + "@CO\tx\n");
    ASSERT_EQ(in.inputHeader()->targetCount, 1);
    EXPECT_STREQ(in.inputHeader()->targetNames[0], "c1");
    EXPECT_EQ(in.inputHeader()->targetLengths[0], 100000u);
    std::unique_ptr<BamRecord> slot;
    for (const BamRecord& want : records) {
        // A successful read returns the bytes the record takes in the file: 4 for block_size, 32
        // for the fixed fields and the data, hence dataLength + 36.
        ASSERT_EQ(in.readRecord(slot), want.dataLength + 36);
        EXPECT_EQ(slot->tid, want.tid);
        EXPECT_EQ(slot->pos, want.pos);
        EXPECT_EQ(slot->flag, want.flag);
        EXPECT_EQ(slot->bin, want.bin);
        EXPECT_EQ(slot->auxLength, want.auxLength);
        // The end is not stored in the file, so the reader has to work it out; here it is compared
        // with the test helper's own value.
        EXPECT_EQ(slot->end, bamtest::recordEnd(want));
        ASSERT_EQ(slot->dataLength, want.dataLength);
        EXPECT_EQ(std::memcmp(slot->data, want.data, size_t(want.dataLength)), 0);
    }
    // 0 means a proper end of file and -1 a failure, so the error number must still be 0 here.
    EXPECT_EQ(in.readRecord(slot), 0);
    EXPECT_EQ(in.getErrno(), 0);
    // rewind keeps the header and stands at the first record again.
    BamRawHeader* kept = in.inputHeader();
    ASSERT_EQ(in.rewind(), 0);
    // The same pointer, not just an equal header: callers may hold on to it across a rewind.
    EXPECT_EQ(in.inputHeader(), kept);
    ASSERT_GT(in.readRecord(slot), 0);
    EXPECT_STREQ(bamName(*slot), "a");
}

TEST(BAMImplTest, EmptyTextAndWriteSizes) {
    TempDir dir;
    auto header = makeRawHeader("");
    BAMImpl out(dir.file("e.bam"));
    out.open("w");
    out.setHeader(header.get());
    ASSERT_EQ(out.writeHeader(), 0);
    // name "r1" (3) + 10 bases (5 + 10) + an 82-byte tag: 100 data bytes.
    BamRecord r = makeRecord([](RecordFields& f) {
        f.tid = -1;
        f.bases = std::string(10, 'C');
        f.aux = bamtest::auxText("XA", std::string(78, 'a'));
    });
    ASSERT_EQ(r.dataLength, 100);
    // 100 data bytes + 36, the same count that readRecord returns for this record below.
    EXPECT_EQ(out.writeRecord(r), 136);
    // A length of 1 leaves just the NUL, which is an empty name. The writer must refuse it without
    // putting anything in the file: reading back finds one record and then the end.
    r.nameLength = 1;
    EXPECT_EQ(out.writeRecord(r), -1);
    EXPECT_EQ(out.getErrno(), 256);
    EXPECT_STREQ(out.getError(), "output empty query name");
    ASSERT_EQ(out.close(), 0);
    // Closing a second time is allowed and reports success again.
    EXPECT_EQ(out.close(), 0);

    BAMImpl in(dir.file("e.bam"));
    in.open("r");
    ASSERT_EQ(in.readHeader(), 0);
    EXPECT_EQ(in.inputHeader()->textLength, 0);
    EXPECT_STREQ(in.inputHeader()->text, "");
    // No index is loaded, so the count is 0 although the file holds one record, as the reads below
    // show.
    EXPECT_EQ(in.countReads(), 0);
    std::unique_ptr<BamRecord> slot;
    EXPECT_EQ(in.readRecord(slot), 136);
    EXPECT_EQ(in.readRecord(slot), 0);
}

TEST(BAMImplTest, OpenFailuresThrow) {
    EXPECT_THROW_MSG(openAlignmentFile("/nonexistent/x.bam", nullptr, false), RuntimeError,
                     "Error: Failed to open /nonexistent/x.bam: No such file or directory\n");
    TempDir dir;
    // The explicit length 6 is needed because the literal contains a NUL, at which a plain
    // conversion would stop after five bytes.
    testkit::writeFile(dir.file("c.cram"), std::string("CRAM\3\0", 6) + std::string(20, 'x'));
    EXPECT_TRUE(isCramFile(dir.file("c.cram")));
    EXPECT_FALSE(isCramFile(dir.file("missing")));
    // The four magic letters alone are not enough to be taken for a CRAM file, and a missing file
    // gives false instead of an exception.
    testkit::writeFile(dir.file("short"), "CRAM");
    EXPECT_FALSE(isCramFile(dir.file("short")));
    EXPECT_THROW(openAlignmentFile(dir.file("c.cram"), nullptr, false), RuntimeError);
}

// ---- fetch states ----

class FetchStateTest : public testing::Test {
protected:
    // Lays out reads around windows of 1000 bases on contig 0, plus one read on contig 1. The
    // records must be added in coordinate order, because the index is built while they are written
    // and refuses unsorted input.
    void SetUp() override {
        header = makeRawHeader(ONE_CONTIG + "@SQ\tSN:c2\tLN:50000\n");
        // (name, pos, cigar): 'edge' ends at 1000; 'w2' starts window 2.
        records.push_back(readAt(0, 900, "edge", "100M"));
        // Starts before window 1 and ends at 1010, so it overlaps that window; a minimum start of
        // 1000 has to drop it.
        records.push_back(readAt(0, 950, "early", "60M"));
        records.push_back(readAt(0, 1500, "a"));
        // Starts on the last base of window 1 and ends at 2050. It overlaps window 2 as well, but
        // belongs to window 1 by its start.
        records.push_back(readAt(0, 1999, "b", "51M"));
        records.push_back(readAt(0, 2000, "w2"));
        records.push_back(readAt(0, 2500, "c"));
        records.push_back(readAt(0, 3500, "d"));
        records.push_back(readAt(1, 100, "e"));
        path = dir.file("f.bam");
        bamtest::writeBam(path, *header, pointers(records), path + ".bai");
        bam = openAlignmentFile(path, nullptr, true);
        ASSERT_EQ(bam->readHeader(), 0);
    }

    TempDir dir;
    BamRawHeaderPtr header;
    std::vector<BamRecord> records;
    std::string path;
    std::unique_ptr<BAMHandle> bam;
};

// Counts index queries.
class CountingState : public BAMHandle::FetchState {
public:
    using FetchState::FetchState;
    // Counts and then hands over to the real query, so results are unchanged and a test can tell
    // whether fetch() went to the index or carried on from where it stood.
    int queryIndex(int32_t tid, int32_t beg, int32_t end, BamChunkList& out) override {
        ++queries;
        return FetchState::queryIndex(tid, beg, end, out);
    }
    int queries = 0;
};

TEST_F(FetchStateTest, BoundariesAndMinStart) {
    auto state = bam->newFetchState();
    // The arguments are contig, begin, end and the smallest start to deliver. The end is
    // exclusive: "b" at 1999 is in, "w2" at 2000 is out.
    state->fetch(0, 1000, 2000, 0);
    // A record ending at the region begin counts as inside.
    EXPECT_EQ(drain(*state), (std::vector<std::string>{"edge", "early", "a", "b"}));
    // The minimum start of 1000 now removes "edge" (900) and "early" (950), which overlap the
    // region but start before it.
    state->fetch(0, 1000, 2000, 1000);
    EXPECT_EQ(drain(*state), (std::vector<std::string>{"a", "b"}));
    // A region without records ends at once.
    state->fetch(0, 60000, 70000, 60000);
    // 60000 lies within the contig but past its last read, so the state must stand at the end
    // straight after fetch().
    EXPECT_EQ(state->rec, nullptr);
    state->fetch(1, 0, 50000, 0);
    EXPECT_EQ(drain(*state), (std::vector<std::string>{"e"}));
}

TEST_F(FetchStateTest, AdjacentWindowsUseOneIndexQuery) {
    CountingState state(bam.get());
    state.fetch(0, 1000, 2000, 1000);
    EXPECT_EQ(drain(state), (std::vector<std::string>{"a", "b"}));
    // Begins exactly where the last region ended, so the state can carry on without the index. "b"
    // reaches into this window, but its start at 1999 is below the minimum of 2000.
    state.fetch(0, 2000, 3000, 2000);
    EXPECT_EQ(drain(state), (std::vector<std::string>{"w2", "c"}));
    state.fetch(0, 3000, 4000, 3000);
    EXPECT_EQ(drain(state), (std::vector<std::string>{"d"}));
    EXPECT_EQ(state.queries, 1);
    // Three fetches make three fills, though the index was asked just once.
    EXPECT_EQ(bam->stats.fills, 3);
    // A jump asks the index again.
    state.fetch(0, 1000, 1600, 1000);
    // The region begins before the place the state has reached. It ends at 1600, so "b" at 1999 is
    // no longer delivered.
    EXPECT_EQ(drain(state), (std::vector<std::string>{"a"}));
    EXPECT_EQ(state.queries, 2);
}

TEST_F(FetchStateTest, UnplacedWithoutUnplacedReads) {
    auto state = bam->newFetchState();
    // Contig -1 asks for the unplaced records, of which this file has none.
    state->fetch(-1, 0, 0, 0);
    EXPECT_EQ(state->rec, nullptr);
    const int64_t seeks = bam->stats.seeks;
    state->fetch(-1, 0, 0, 0);
    EXPECT_EQ(state->rec, nullptr);
    // The first fetch may have to look in the file; asking again must give the same empty answer
    // without another seek.
    EXPECT_EQ(bam->stats.seeks, seeks);
}

TEST_F(FetchStateTest, ClonesReadOnTheirOwn) {
    auto clone = bam->clone();
    ASSERT_NE(clone, nullptr);
    // The index is shared by pointer, while the clone starts without a header even though the
    // first handle has read its own.
    EXPECT_EQ(clone->getIndex(), bam->getIndex());
    EXPECT_EQ(clone->inputHeader(), nullptr);
    auto a = clone->newFetchState();
    auto b = bam->newFetchState();
    // Both fetches are made before either state is drained, so a file position shared between the
    // handles would mix up the two results.
    a->fetch(0, 2000, 3000, 2000);
    b->fetch(0, 1000, 2000, 1000);
    EXPECT_EQ(drain(*a), (std::vector<std::string>{"w2", "c"}));
    EXPECT_EQ(drain(*b), (std::vector<std::string>{"a", "b"}));
}

TEST(FetchStateErrors, PlacedQueryWithoutIndex) {
    TempDir dir;
    auto header = makeRawHeader(ONE_CONTIG);
    std::vector<BamRecord> records;
    records.push_back(readAt(0, 10, "a"));
    bamtest::writeBam(dir.file("n.bam"), *header, pointers(records));
    auto bam = openAlignmentFile(dir.file("n.bam"), nullptr, false);
    auto state = bam->newFetchState();
    EXPECT_THROW_MSG(state->fetch(0, 0, 100, 0), RuntimeError,
                     "Error: Index not loaded for BAM file " + dir.file("n.bam") + "\n");
    // Without an index the unplaced query fails too, with the text of a read error and not the one
    // about the index.
    EXPECT_THROW_MSG(state->fetch(-1, 0, 0, 0), RuntimeError,
                     "Error: Failed to read " + dir.file("n.bam") + ": corrupted or truncated\n");
    EXPECT_EQ(bam->countReads(), 0);
}

// ---- the index ----

struct BinCase {
    const char* name;
    // Zero-based and half-open, as passed to bi_add: 0, 100 covers the bases 0 to 99.
    int32_t pos, end;
    int result;   // bi_add's
    int32_t bin;  // expected key of contig 0 (-1: none)
};

class BaiBinTest : public testing::TestWithParam<BinCase> {};

TEST_P(BaiBinTest, BinOrRefusal) {
    const BinCase& c = GetParam();
    BamIndex index("unused.bai", 1);
    BamIndexHelper helper(index, 0);
    testing::internal::CaptureStderr();
    // The arguments are contig, begin, end, flag, the virtual offset where the record begins, and
    // the name used in messages.
    EXPECT_EQ(helper.bi_add(0, c.pos, c.end, 0, 0x10000, "r"), c.result);
    const std::string err = testing::internal::GetCapturedStderr();
    // The bins are looked at only after finish(), which is given the offset where the data ends
    // and completes the index.
    helper.finish(0x20000, false);
    if (c.bin < 0) {
        // A refused record must leave no trace in the bins. The message counts the start from 1,
        // so position 536870912 is printed as 536870913.
        EXPECT_TRUE(index.imap[0].empty());
        EXPECT_EQ(err, "Read r with refID 0 alignments (" + std::to_string(uint32_t(c.pos) + 1) + ", " +
                           std::to_string(c.end) + ") are out of range for bam index\n");
    } else {
        EXPECT_EQ(index.imap[0].count(c.bin), 1u);
        EXPECT_EQ(err, "");
    }
}

// The smallest BAI bins cover 16384 bases and are numbered from 4681. The last window is 536870812
// >> 14 = 32767, giving 4681 + 32767 = 37448. The range 16000 to 17000 crosses 16384 and so moves
// up to bin 585, which covers 131072 bases. The limit is 2^29 = 536870912: an end equal to it
// still fits, while a start there or an end beyond it gives -2.
INSTANTIATE_TEST_SUITE_P(Bins, BaiBinTest,
                         testing::Values(BinCase{"FirstWindow", 0, 100, 0, 4681},
                                         BinCase{"CrossesWindow", 16000, 17000, 0, 585},
                                         BinCase{"LastWindow", 536870812, 536870912, 0, 37448},
                                         BinCase{"StartsAtLimit", 536870912, 536871012, -2, -1},
                                         BinCase{"EndsPastLimit", 536870812, 536870962, -2, -1},
                                         BinCase{"FarPastLimit", 536887296, 536887396, -2, -1}),
                         [](const testing::TestParamInfo<BinCase>& info) { return std::string(info.param.name); });

TEST(BaiBuilder, UnplacedAndUnsorted) {
    BamIndex index("unused.bai", 2);
    {
        BamIndexHelper helper(index, 0);
        EXPECT_EQ(helper.bi_add(0, 500, 510, 0, 0x10000, "a"), 0);
        // Within a contig the start may not go down: 400 after 500 is refused with an exception,
        // not with a result code.
        EXPECT_THROW_MSG((void)helper.bi_add(0, 400, 410, 0, 0x10100, "b"), RuntimeError,
                         "Error: Read b is not sorted: 500 > 400 on refID 0\n");
        // The helper stays usable after the refusal, and a new contig may begin at a lower
        // position than the last one ended with.
        EXPECT_EQ(helper.bi_add(1, 10, 20, 0, 0x10200, "c"), 0);
        EXPECT_THROW_MSG((void)helper.bi_add(0, 10, 20, 0, 0x10300, "d"), RuntimeError,
                         "Error: Read d is not sorted: refID 1 > refID 0\n");
    }
    BamIndex other("unused.bai", 1);
    BamIndexHelper helper(other, 0x10000);
    EXPECT_EQ(helper.bi_add(0, 100, 200, 0, 0x10000, "m"), 0);
    // Unmapped but placed beside a contig position: it is indexed like a mapped record and shows
    // up in the unmapped count below.
    EXPECT_EQ(helper.bi_add(0, 150, 151, BAM_FUNMAP, 0x10050, "u"), 0);
    // Without a contig there is no bin to enter, so the result is -1 and the record is counted in
    // noCoorCount alone.
    EXPECT_EQ(helper.bi_add(-1, -1, 0, BAM_FUNMAP, 0x10100, "x"), -1);
    helper.finish(0x20000, false);
    // The pseudo-bin keeps statistics in the shape of two chunks. The first is the offset range of
    // the contig's records, from "m" at 0x10000 to 0x10100, where "x" begins. The second holds two
    // counts in its begin and end fields and must not be read as offsets.
    const BamChunkList& meta = other.imap[0].at(BAI_PSEUDO_BIN);
    ASSERT_EQ(meta.size(), 2u);
    EXPECT_EQ(meta[0].begin, 0x10000u);
    EXPECT_EQ(meta[0].end, 0x10100u);
    EXPECT_EQ(meta[1].begin, 1u);  // mapped
    EXPECT_EQ(meta[1].end, 1u);    // unmapped
    // The unplaced records begin where the last contig's range ends, at 0x10100. The second value
    // tells that this start is exact and not just a place to search from.
    auto [offset, exact] = unplacedStart(other, false);
    EXPECT_EQ(offset, 0x10100u);
    EXPECT_TRUE(exact);
    EXPECT_EQ(helper.noCoorCount, 1u);
}

TEST(BaiQuery, SortsDropsContainedAndMerges) {
    BamIndex index("unused.bai", 1);
    // Bin 4681 is the first window and bin 0 spans the whole contig, so a query for 0 to 100
    // gathers the chunks of both. {20, 40} lies inside {10, 50} and disappears, {10, 50} and {50,
    // 80} touch and become {10, 80}, and {100, 120} stays apart.
    index.imap[0][4681] = {{10, 50}, {50, 80}};
    index.imap[0][0] = {{20, 40}, {100, 120}};
    BamChunkList out;
    EXPECT_EQ(index.queryChunks(0, 0, 100, out), 0);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].begin, 10u);
    EXPECT_EQ(out[0].end, 80u);
    EXPECT_EQ(out[1].begin, 100u);
    EXPECT_EQ(out[1].end, 120u);
    // Chunks ending below the linear minimum are not returned.
    index.lmap[0] = {60};
    out.clear();
    ASSERT_EQ(index.queryChunks(0, 0, 100, out), 0);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].begin, 50u);
    out.clear();
    // Contig -1 has a result of its own, 1. An unknown contig and an empty region are ordinary
    // queries that find nothing and return 0.
    EXPECT_EQ(index.queryChunks(-1, 0, 100, out), 1);
    EXPECT_EQ(index.queryChunks(5, 0, 100, out), 0);
    EXPECT_EQ(index.queryChunks(0, 100, 100, out), 0);
    EXPECT_TRUE(out.empty());
}

TEST(BaiCompare, ShiftedCopyIsEqual) {
    BamIndex a("a.bai", 1), b("b.bai", 1);
    a.imap[0][4681] = {{0x10000, 0x10100}};
    a.lmap[0] = {0x10000, 0x10000};
    // Every offset in b is 0x40000 above its partner in a. Such a constant shift counts as equal
    // and prints nothing, which the captured text at the end confirms.
    b.imap[0][4681] = {{0x50000, 0x50100}};
    b.lmap[0] = {0x50000, 0x50000};
    testing::internal::CaptureStderr();
    EXPECT_TRUE(compareBamIndexes(a, b, stderr));
    // Now one entry is off by 0x40001. The report shows the stored values in decimal, without
    // taking the shift out: 65536 and 327681.
    b.lmap[0][1] = 0x50001;
    EXPECT_FALSE(compareBamIndexes(a, b, stderr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "< lmap[0][1] 65536\n> lmap[0][1] 327681\n");
}

class BaiFileTest : public testing::Test {
protected:
    // "a" and "b" lie in different 16384-base windows (20000 >> 14 is 1), so each has a bin and a
    // chunk of its own. The two unplaced records come last, as coordinate order requires.
    void SetUp() override {
        header = makeRawHeader(ONE_CONTIG);
        records.push_back(readAt(0, 10, "a"));
        records.push_back(readAt(0, 20000, "b"));
        records.push_back(readAt(-1, -1, "u1", "", BAM_FUNMAP));
        records.push_back(readAt(-1, -1, "u2", "", BAM_FUNMAP));
    }
    // Writes the header and records as they are at the time of the call, so a test changes those
    // members first. An empty indexName writes no index. The result is the path of the data file.
    std::string write(const std::string& name, const std::string& indexName) {
        bamtest::writeBam(dir.file(name), *header, pointers(records), indexName.empty() ? "" : dir.file(indexName));
        return dir.file(name);
    }
    TempDir dir;
    BamRawHeaderPtr header;
    std::vector<BamRecord> records;
};

TEST_F(BaiFileTest, BuiltWhileWritingEqualsBuiltWhileReading) {
    const std::string path = write("x.bam", "x.bam.bai");
    // Mode "0" loads an existing index, and throws if there is none. Mode "2", used below, builds
    // it from the data.
    BamIndex written(path, "0");
    EXPECT_EQ(written.no_coor, 2u);
    // Two placed records, counted through the pseudo-bin, plus two unplaced ones.
    EXPECT_EQ(written.countReads(), 4u);
    // The same bytes under another name, so the index built by reading does not replace the one
    // made while writing.
    testkit::writeFile(dir.file("y.bam"), testkit::readFile(path));
    BamIndex built(dir.file("y.bam"), "2");
    EXPECT_TRUE(compareBamIndexes(written, built, stderr));
    // The unplaced reads through the index.
    auto bam = openAlignmentFile(path, nullptr, true);
    EXPECT_EQ(bam->countReads(), 4);
    auto state = bam->newFetchState();
    state->fetch(-1, 0, 0, 0);
    EXPECT_EQ(drain(*state), (std::vector<std::string>{"u1", "u2"}));
}

TEST_F(BaiFileTest, FindsIndexBesideData) {
    const std::string path = write("x.bam", "x.bai");
    BamIndex index(path, "0");
    EXPECT_EQ(index.contigCount, 1);
    const std::string other = write("x.data", "");
    // x.bai lies in the same directory, but it does not stand in for the index of x.data.
    EXPECT_THROW_MSG(BamIndex(other, "0"), InvalidArgument,
                     "Error: Failed to load index file " + other + ".bai, No such file or directory");
    // x.bai stands in only for an absent x.bam.bai: one that cannot be
    // opened is reported by its own name and reason.
    ASSERT_EQ(symlink("x.bam.bai", dir.file("x.bam.bai").c_str()), 0);
    EXPECT_THROW_MSG(BamIndex(path, "0"), InvalidArgument,
                     "Error: Failed to load index file " + path + ".bai, Too many levels of symbolic links");
    testing::internal::CaptureStderr();
    // Mode "1" tries to load first and builds the index if that fails; the new file is then found
    // beside the data.
    BamIndex autoBuilt(other, "1");
    // Other suites may switch on BGZF statistics lines, which follow.
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(
                  "Fail to load index file " + other + ".bai. Build the index file automatically\n", 0),
              0u);
    EXPECT_EQ(autoBuilt.no_coor, 2u);
    EXPECT_EQ(access((other + ".bai").c_str(), F_OK), 0);
}

// Opening compares the index with its data: another contig count, or chunks
// past the end of a file that ends properly, belong to another file; an index
// older than its data earns a warning.
TEST_F(BaiFileTest, IndexOfAnotherFileIsRefusedAtOpen) {
    // Written before the extra records are added, so this file is far shorter than the one whose
    // index it is given below.
    const std::string small = write("small.bam", "");
    for (int i = 0; i < 20000; ++i) records.push_back(readAt(0, 30 + i * 4, "r" + std::to_string(i)));
    // The new reads were appended after the unplaced ones. Compared as unsigned, tid -1 becomes
    // the largest value, which moves the unplaced records back to the end; signed comparison would
    // put them first.
    std::sort(records.begin(), records.end(), [](const BamRecord& a, const BamRecord& b) {
        return uint32_t(a.tid) != uint32_t(b.tid) ? uint32_t(a.tid) < uint32_t(b.tid) : a.pos < b.pos;
    });
    write("big.bam", "big.bam.bai");
    // Both files have one contig, so the contig count cannot reveal the mix-up; the chunks past
    // the end of the small file have to.
    testkit::writeFile(small + ".bai", testkit::readFile(dir.file("big.bam.bai")));
    const std::string mismatch = "Error: Index " + small + ".bai does not match " + small + "\n";
    EXPECT_THROW_MSG(openAlignmentFile(small, nullptr, true), RuntimeError, mismatch);
    // Cut short, the file itself is at fault: its reads will say so.
    const std::string cut = testkit::readFile(small);
    // The last 28 bytes are the empty BGZF block that marks a proper end. Without it, chunks past
    // the end may just as well mean lost data, so opening succeeds and the index is not blamed.
    testkit::writeFile(small, cut.substr(0, cut.size() - 28));
    testing::internal::CaptureStderr();
    EXPECT_NE(openAlignmentFile(small, nullptr, true), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("does not match"), std::string::npos);

    // The data now has two contigs against one in the index, which is a mismatch whatever the
    // offsets are.
    header = makeRawHeader(ONE_CONTIG + "@SQ\tSN:c2\tLN:50000\n");
    const std::string two = write("two.bam", "");
    testkit::writeFile(two + ".bai", testkit::readFile(dir.file("big.bam.bai")));
    EXPECT_THROW_MSG(openAlignmentFile(two, nullptr, true), RuntimeError,
                     "Error: Index " + two + ".bai does not match " + two + "\n");

    const std::string big = dir.file("big.bam");
    // Sets the index two hours back, clearly older than its data. This gives a warning, and the
    // file still opens.
    utimbuf old{time(nullptr) - 7200, time(nullptr) - 7200};
    ASSERT_EQ(utime((big + ".bai").c_str(), &old), 0);
    testing::internal::CaptureStderr();
    EXPECT_NE(openAlignmentFile(big, nullptr, true), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: outdated index file " + big + ".bai\n");
}

// A damaged record where the index rightly puts one is the data's fault,
// not the index's; an index whose chunk falls inside a record is.
TEST_F(BaiFileTest, DamagedRecordAtChunkBeginBlamesData) {
    // Kept as separate byte strings so that "b" can be damaged, or "a" replaced, without writing
    // the rest differently.
    const std::string a = recordBytes(readAt(0, 10, "a")), b = recordBytes(readAt(0, 20000, "b"));
    const std::string path = dir.file("x.bam");
    bamtest::writeBgzf(path, validHeader() + a + b);
    BamIndex(path, "2");  // builds x.bam.bai
    struct DamageCase {
        size_t at;  // offset in b of the damaged word
        uint32_t value;
        const char* message;  // "{}" is the file
    };
    // A block_size of 32 leaves no room for a name. The value 1 at offset 12 sets the name length
    // to 1, the NUL alone, and clears the bin and mapping quality in the same word.
    for (const DamageCase& c : {DamageCase{0, 32, "Error: Failed to read {}: corrupted or truncated\n"},
                                DamageCase{12, 1, "Error: Failed to read {}: empty query name\n"}}) {
        std::string damaged = b;
        // The record keeps its length and place, so the index made from the intact file still
        // points at its first byte.
        put32(damaged, c.at, c.value);
        bamtest::writeBgzf(path, validHeader() + a + damaged);
        auto bam = openAlignmentFile(path, nullptr, true);
        auto state = bam->newFetchState();
        std::string message = c.message;
        message.replace(message.find("{}"), 2, path);
        EXPECT_THROW_MSG(state->fetch(0, 19000, 21000, 19000), RuntimeError, message);
    }
    // The same index over a file whose first record is longer: its chunk for
    // b now falls inside that record.
    bamtest::writeBgzf(path, validHeader() + recordBytes(readAt(0, 10, "a-longer-name")) + b);
    auto bam = openAlignmentFile(path, nullptr, true);
    auto state = bam->newFetchState();
    // The longer name adds 12 bytes to the first record, so "b" now begins 12 bytes after the
    // offset in the index.
    EXPECT_THROW_MSG(state->fetch(0, 19000, 21000, 19000), RuntimeError,
                     "Error: Index " + path + ".bai does not match " + path + "\n");
}

// The same where the index puts the unplaced records: a damaged unplaced
// record is the data's fault, an offset inside a longer record the index's.
TEST_F(BaiFileTest, DamagedUnplacedRecordBlamesData) {
    const std::string a = recordBytes(readAt(0, 10, "a")), u = recordBytes(readAt(-1, -1, "u", "", BAM_FUNMAP));
    const std::string path = dir.file("x.bam");
    bamtest::writeBgzf(path, validHeader() + a + u);
    BamIndex(path, "2");  // builds x.bam.bai
    std::string damaged = u;
    // As above, the length of the record's bytes does not change, so the index still names the
    // right offset.
    put32(damaged, 0, 32);
    bamtest::writeBgzf(path, validHeader() + a + damaged);
    {
        // The block closes this handle before the file is written anew.
        auto bam = openAlignmentFile(path, nullptr, true);
        auto state = bam->newFetchState();
        EXPECT_THROW_MSG(state->fetch(-1, 0, 0, 0), RuntimeError,
                         "Error: Failed to read " + path + ": corrupted or truncated\n");
    }
    bamtest::writeBgzf(path, validHeader() + recordBytes(readAt(0, 10, "a-longer-name")) + damaged);
    auto bam = openAlignmentFile(path, nullptr, true);
    auto state = bam->newFetchState();
    // The unplaced record is damaged here as well, yet the index is named, because its offset no
    // longer falls on the beginning of a record.
    EXPECT_THROW_MSG(state->fetch(-1, 0, 0, 0), RuntimeError,
                     "Error: Index " + path + ".bai does not match " + path + "\n");
}

TEST_F(BaiFileTest, DamagedFiles) {
    const std::string path = write("x.bam", "x.bam.bai");
    const std::string bai = testkit::readFile(path + ".bai");
    // Without the trailing count: no unplaced records.
    testkit::writeFile(path + ".bai", bai.substr(0, bai.size() - 8));
    EXPECT_EQ(BamIndex(path, "0").no_coor, 0u);
    testkit::writeFile(path + ".bai", "BAI\2" + bai.substr(4));
    EXPECT_THROW_MSG(BamIndex(path, "0"), InvalidArgument,
                     "Error: Incorrect bam index file format for file " + path + ".bai\n");
    // Stops the file in the middle of the first contig; the message gives the offset at which the
    // data ran out.
    testkit::writeFile(path + ".bai", bai.substr(0, 20));
    EXPECT_THROW_MSG(BamIndex(path, "0"), RuntimeError,
                     "Error: Failed to read index file " + path + ".bai, corrupted/truncated file at offset 20\n");
    // Counts larger than the file: n_ref, then n_bin of the first contig.
    for (size_t at : {size_t(4), size_t(8)}) {
        std::string huge = bai;
        // Such a count has to end in an exception about the file, not in an attempt to read or
        // allocate that many entries.
        put32(huge, at, 0x7fffffff);
        testkit::writeFile(path + ".bai", huge);
        EXPECT_THROW(BamIndex(path, "0"), RuntimeError) << at;
    }
}

TEST_F(BaiFileTest, ContigTooLongForIndex) {
    // 2^29 itself is already refused as a contig length, although a read may end at that position,
    // as the LastWindow case shows.
    header = makeRawHeader("@SQ\tSN:big\tLN:536870912\n");
    const std::string path = write("big.bam", "");
    BAMImpl bam(path);
    bam.open("r");
    // The header has to be read before setIndex(), which checks the contig lengths found there.
    ASSERT_EQ(bam.readHeader(), 0);
    testing::internal::CaptureStderr();
    EXPECT_THROW_MSG(bam.setIndex(std::make_unique<BamIndex>("unused.bai", 1)), RuntimeError,
                     "Error: Failed to create bam index for BAM file " + path + ", contig length out of range\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Contig big length 536870912 is out of range for bam index\n");
    // The index stays attached to the handle even though setIndex() threw.
    EXPECT_NE(bam.getIndex(), nullptr);
}

TEST_F(BaiFileTest, SeekUnmappedWhenAllReadsAreUnplaced) {
    // Removes "a" and "b". With no placed record left, there is no contig range whose end could
    // mark where the unplaced ones begin.
    records.erase(records.begin(), records.begin() + 2);
    const std::string path = write("u.bam", "u.bam.bai");
    auto bam = openAlignmentFile(path, nullptr, true);
    ASSERT_EQ(bam->readHeader(), 0);
    std::unique_ptr<BamRecord> slot;
    // Reading both records moves the file to its end, so seekUnmapped() really has to go back to
    // reach "u1".
    ASSERT_GT(bam->readRecord(slot), 0);
    ASSERT_GT(bam->readRecord(slot), 0);
    ASSERT_EQ(bam->seekUnmapped(), 0);
    ASSERT_GT(bam->readRecord(slot), 0);
    EXPECT_STREQ(bamName(*slot), "u1");
}

// ---- environment switches: each runs this executable again with the
// switch set and one child test that checks the effect from inside ----

const char* const CHILD = "VARIANT_BAM_ENV_CHILD";

struct SwitchCase {
    const char* name;
    const char* variable;
    // Given without the DISABLED_ prefix, which the parent adds when it builds the filter.
    const char* child;     // test of BamEnvChild
    const char* expected;  // text the child's output must hold
};

class BamEnvSwitchTest : public testing::TestWithParam<SwitchCase> {};

TEST_P(BamEnvSwitchTest, ChildSeesEffect) {
    const SwitchCase& c = GetParam();
    // Stops a child started with a wider filter from starting children of its own.
    if (std::getenv(CHILD)) GTEST_SKIP() << "inside a child";
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    // readlink() does not write a closing NUL, which is why one byte of the buffer was held back
    // above.
    self[n] = 0;
    // The switch is set for the child alone. Its standard error is merged into the output, since
    // the expected text may appear on either stream.
    auto result = testkit::runCommand(std::string("env ") + c.variable + "=1 " + CHILD + "=1 '" + self +
                                      "' --gtest_also_run_disabled_tests --gtest_filter=BamEnvChild.DISABLED_" +
                                      c.child + " 2>&1");
    EXPECT_EQ(result.status, 0) << result.output;
    // The exit status is also 0 when the child test is skipped or the filter matches nothing, so
    // the line with one passed test is what proves that it ran.
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(c.expected), std::string::npos) << result.output;
}

// The texts follow from the child tests: DumpStat makes three fetches, "0 10 20 0" is record "a"
// as contig, start, end and flag, and "n = 1" is the number of contigs.
INSTANTIATE_TEST_SUITE_P(
    Switches, BamEnvSwitchTest,
    testing::Values(SwitchCase{"DumpStat", "BAMCACHE_DUMPSTAT", "DumpStat", "stat: total 3/"},
                    SwitchCase{"DisableMaxBin", "disable_bam_max_bin", "DisableMaxBin", "[       OK ]"},
                    SwitchCase{"IndexDump", "bam_index_dump", "IndexDump", "bi_add: 0 10 20 0 "},
                    SwitchCase{"IndexPrint", "bam_index_print", "IndexPrint", "n = 1\ni = 0\n    imap[0].size = "},
                    SwitchCase{"CompareAll", "bam_index_cmp_print_all", "CompareAll",
                               "< lmap[0][0] 1\n> lmap[0][0] 2\n< lmap[0][1] 3\n> lmap[0][1] 5\n"}),
    [](const testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

// Disabled, so a run of the suite leaves them out: only the child process of
// BamEnvSwitchTest runs one, with its variable set.
class BamEnvChild : public BaiFileTest {
protected:
    void SetUp() override {
        // Without the variable even a run that includes disabled tests skips here, before any file
        // is written.
        if (!std::getenv(CHILD)) GTEST_SKIP() << "run by BamEnvSwitchTest";
        BaiFileTest::SetUp();
    }
};

TEST_F(BamEnvChild, DISABLED_DumpStat) {
    const std::string path = write("s.bam", "s.bam.bai");
    auto bam = openAlignmentFile(path, nullptr, true);
    ASSERT_EQ(bam->readHeader(), 0);
    // Each turn uses a clone of its own, and the region up to 100 holds just "a". Clone and state
    // are gone before the next turn, and the fetch on the first handle below makes the third.
    for (int i = 0; i < 2; ++i) {
        auto clone = bam->clone();
        auto state = clone->newFetchState();
        state->fetch(0, 0, 100, 0);
        EXPECT_EQ(drain(*state).size(), 1u);
    }
    auto state = bam->newFetchState();
    state->fetch(0, 0, 30000, 0);
    EXPECT_EQ(drain(*state).size(), 2u);
}

TEST_F(BamEnvChild, DISABLED_DisableMaxBin) {
    const std::string path = write("d.bam", "d.bam.bai");
    BamIndex index(path, "0");
    EXPECT_EQ(index.imap[0].count(BAI_PSEUDO_BIN), 0u);
    // The counts of placed records live in the pseudo-bin. Without it just the unplaced ones are
    // known, so the count is 2 and not 4.
    EXPECT_EQ(index.countReads(), index.no_coor);
    // The start of the unplaced records is no longer exact, so the fetch below must still skip
    // placed records to deliver exactly "u1" and "u2".
    EXPECT_FALSE(unplacedStart(index, false).second);
    auto bam = openAlignmentFile(path, nullptr, true);
    auto state = bam->newFetchState();
    state->fetch(-1, 0, 0, 0);
    EXPECT_EQ(drain(*state), (std::vector<std::string>{"u1", "u2"}));
}

TEST_F(BamEnvChild, DISABLED_IndexDump) {
    // Writing is enough: the index is built record by record on the way, and the parent looks for
    // the dump line in the output.
    write("p.bam", "p.bam.bai");
}

TEST_F(BamEnvChild, DISABLED_IndexPrint) {
    const std::string path = write("p.bam", "p.bam.bai");
    // Loading the index is what prints it; the parent checks the text.
    BamIndex index(path, "0");
}

TEST_F(BamEnvChild, DISABLED_CompareAll) {
    BamIndex a("a.bai", 1), b("b.bai", 1);
    a.imap[0][4681] = {{1, 2}};
    b.imap[0][4681] = {{1, 2}};
    // The bins are equal, while the linear entries differ by 1 and by 2, so no single shift
    // explains them and both pairs must be printed.
    a.lmap[0] = {1, 3};
    b.lmap[0] = {2, 5};
    EXPECT_FALSE(compareBamIndexes(a, b, stdout));
    // Pushes out the buffered lines at once, as standard output goes to the parent and not to a
    // terminal.
    fflush(stdout);
}

}  // namespace
