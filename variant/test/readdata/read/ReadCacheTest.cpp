/*
 * Drives a ReadCache over small BAM files, written as SAM text and then converted and indexed by
 * samtools, and checks which reads its window holds, in what order, and how its counters move. A
 * test opens its files as Inputs, builds the cache over their bare handle pointers, picks a contig
 * with setContig, moves the window with loadWindow and reads it back through collectReads or
 * fetch. Counters and the window carry over from one call to the next, so the steps within a test
 * depend on their order. Two larger tests take their answers from elsewhere: samtools' own counts
 * for random ranges, and a one-thread run for filters spread over a pool. The test of an
 * out-of-range mate contig uses an in-memory handle instead of a file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "readdata/bam/BamTestRecords.h"
#include "readdata/bam/FakeHeaderSource.h"
#include "readdata/bam/OpenAlignmentFile.h"
#include "support/TestSupport.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamRawHeader.h"
#include "readdata/bam/RawReadFilter.h"
#include "readdata/bam/ReadGroupModifier.h"
#include "readdata/read/BAMRead.h"
#include "readdata/read/ReadCache.h"
#include "readdata/read/ReadFilter.h"
#include "readdata/read/ReadFlagWord.h"
#include "readdata/reference/GenomeRegion.h"
#include "support/SyntheticGenome.h"

namespace {

using testkit::TempDir;

// Contig indexes follow the @SQ order: chr1 is 0 and chr2 is 1, so 2 is the first index out of
// range. Records need the tag RG:Z:g1 to pass the cache's read-group check.
const char* const HEADER =
    "@HD\tVN:1.6\tSO:coordinate\n"
    "@SQ\tSN:chr1\tLN:100000\n"
    "@SQ\tSN:chr2\tLN:50000\n"
    "@RG\tID:g1\tSM:s1\n";

// One SAM line: 1-based position, bases of the CIGAR's query length ("*": one
// base), tags appended as given.
std::string sam(const std::string& name, int flag, const std::string& contig, long pos1, const std::string& cigar,
                const std::string& tags = "RG:Z:g1", int mapq = 60, const std::string& mate = "*", long matePos1 = 0) {
    // SEQ must be as long as the query length of the CIGAR, or samtools refuses the line, so the
    // length is worked out here and not left to the caller.
    int length = 0;
    if (cigar == "*") {
        length = 1;
    } else {
        // Only operations that consume query bases add up: 2S3M4D1I gives 2 + 3 + 1 = 6, the
        // deletion adding none.
        for (const auto& op : bamtest::parseCigar(cigar)) {
            if (cigarCodeConsumesQuery(cigarOpCode(op))) length += int(cigarOpLength(op));
        }
    }
    // The insert size is written as 0 and the qualities as "*" (absent). The sequence is all A, so
    // reads differ only in the fields passed in.
    std::ostringstream line;
    line << name << '\t' << flag << '\t' << contig << '\t' << pos1 << '\t' << mapq << '\t' << cigar << '\t' << mate
         << '\t' << matePos1 << "\t0\t" << std::string(size_t(length), 'A') << "\t*";
    // Empty tags leave out the tab as well, since a trailing tab would be an empty optional field.
    // The read-group tests use this to make a record without an RG tag.
    if (!tags.empty()) line << '\t' << tags;
    line << '\n';
    return line.str();
}

// The static local runs the tool lookup once per process, however many tests ask.
bool haveSamtools() {
    static const bool have = testkit::haveTool("samtools");
    return have;
}

// SAM text -> sorted-input BAM with its .bai (samtools); returns the path.
std::string makeBam(const TempDir& dir, const std::string& name, const std::string& text, bool sort = false) {
    // Both paths come from the name alone, so two inputs of one test need different names or the
    // second would take the place of the first.
    const std::string samPath = dir.file(name + ".sam");
    const std::string bamPath = dir.file(name + ".bam");
    testkit::writeFile(samPath, text);
    // Without sort the records stay in the order of the text, which must then already be in
    // coordinate order for the index step to accept the file.
    const std::string convert = sort ? "samtools sort -o '" + bamPath + "' '" + samPath + "'"
                                     : "samtools view -b -o '" + bamPath + "' '" + samPath + "'";
    // The index is built only when the conversion succeeded, and both commands send their error
    // stream to the captured output, so the exception below can say what went wrong.
    const auto result = testkit::runCommand(convert + " 2>&1 && samtools index '" + bamPath + "' 2>&1");
    if (result.status != 0) throw std::runtime_error("samtools failed: " + result.output);
    return bamPath;
}

// Opened inputs in order.
struct Inputs {
    // The position of a path in the list becomes the input index that describe prints after '@'.
    explicit Inputs(const std::vector<std::string>& paths) {
        for (const auto& p : paths) {
            owned.push_back(openAlignmentFile(p, nullptr, true));
            list.push_back(owned.back().get());
        }
    }
    // Entry i of list points at the handle that entry i of owned holds. The pointers stay good
    // while owned grows, because growing moves the unique_ptr and not the handle.
    std::vector<std::unique_ptr<BAMHandle>> owned;
    std::vector<BAMHandle*> list;
};

// The cache gets bare pointers to handles that Inputs owns. Tests declare their Inputs before the
// cache, so that the cache is destroyed first.
std::unique_ptr<ReadCache> makeCache(const Inputs& inputs,
                                     std::vector<std::unique_ptr<ReadHeaderModifier>> modifiers = {}) {
    return std::make_unique<ReadCache>(inputs.list, std::move(modifiers));
}

// "name@input" per read, blank-separated.
std::string describe(const ReadCache::ReadList& reads, bool withInput) {
    // An empty list gives an empty string, which is how tests state that no read is expected. Each
    // entry is dereferenced, so the list must hold no null pointer.
    std::string out;
    for (const Read* r : reads) {
        if (!out.empty()) out += ' ';
        out += r->name;
        if (withInput) out += '@' + std::to_string(r->inputIndex);
    }
    return out;
}

// Asks for the held reads without a range, unlike fetch, so a test sees what the window kept and
// not what overlaps some interval.
std::string windowReads(ReadCache& cache, bool withInput = true) {
    ReadCache::ReadList list;
    cache.collectReads(0, list);
    return describe(list, withInput);
}

// The counters only make sense here as differences: callers take the sum before and after a move
// and compare the growth. A counter that is not added in this loop stays at its default in the
// sum, so a test on another one must add it here first.
BamCacheStats statsSum(const Inputs& inputs) {
    BamCacheStats sum;
    for (const BAMHandle* h : inputs.list) {
        sum.fills += h->stats.fills;
        sum.seeks += h->stats.seeks;
        sum.records += h->stats.records;
        sum.skipped += h->stats.skipped;
        sum.dropped += h->stats.dropped;
        sum.fetched += h->stats.fetched;
    }
    return sum;
}

// Test filters.
class DropAllFilter : public ReadFilter {
public:
    DropAllFilter() : ReadFilter("DropAll") {}
    // A null result means the read is dropped. The filter does not delete the read.
    Read* apply(Read*) override { return nullptr; }
    std::unique_ptr<ReadFilter> clone(FAHandle*) const override { return std::make_unique<DropAllFilter>(); }
};

// Replaces every read by a copy; asks for indel qualities.
class CopyFilter : public ReadFilter {
public:
    CopyFilter() : ReadFilter("Copy") {}
    Read* apply(Read* read) override {
        ++applied;
        // The copy is built from the same record and read group, and the filter keeps no pointer
        // to it. The input index is not set here; the clone test checks that the read in the
        // window still has it.
        return new BAMRead(static_cast<BAMRead*>(read)->record, read->readGroup, false);
    }
    // Answers yes for any read group, which lets the clone test check that default insertion
    // qualities were added to records that came without them.
    bool needsIndelQuals(const ReadGroup&) const override { return true; }
    // A clone is a fresh object whose applied count starts at 0, so each cache's filter counts
    // only the reads of that cache.
    std::unique_ptr<ReadFilter> clone(FAHandle*) const override { return std::make_unique<CopyFilter>(); }
    int applied = 0;
};

// Drops records while they are still raw. The group test shows that such records are neither
// counted nor checked for a read group, unlike reads dropped by a ReadFilter.
class DropRaw : public RawReadFilter {
public:
    DropRaw() : RawReadFilter("DropRaw") {}
    BamRecord* apply(BamRecord*, int32_t) override { return nullptr; }
    std::unique_ptr<RawReadFilter> clone(int32_t) const override { return std::make_unique<DropRaw>(); }
};

// Carries DropRaw into the cache, whose constructor takes header modifiers. It leaves header lines
// untouched and only supplies the raw filter.
class DropRawModifier : public ReadHeaderModifier {
public:
    bool modifyHeaderLine(const std::string&, HeaderFields&, int32_t) override { return false; }
    std::unique_ptr<RawReadFilter> createReadTransform() override { return std::make_unique<DropRaw>(); }
};

// Base of the tests that need real BAM files. gtest builds a new fixture object for each test, so
// file names in dir can clash only within one test.
class ReadCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A missing samtools is a failure and not a skip, so a run without it cannot pass
        // unnoticed. The failure is fatal within SetUp, and gtest then leaves out the test body.
        if (!haveSamtools()) FAIL() << "samtools not installed";
    }
    TempDir dir;
};

// ---- merge order of several inputs ----

struct MergeCase {
    const char* name;
    // makeBam is called without sorting, so each string must list its records in coordinate order.
    // An empty string gives a BAM with a header and no records.
    std::string inputA, inputB;  // SAM records of chr1
    const char* expected;        // name@input in window order
};

// Joins the samtools fixture with the case table; TEST_P needs both in one class.
class ReadCacheMergeTest : public ReadCacheTest, public ::testing::WithParamInterface<MergeCase> {};

// The window [0, 100000) is the whole of chr1, so it holds every record of both inputs and the
// result shows the merge order alone.
TEST_P(ReadCacheMergeTest, WindowHoldsRecordsInMergeOrder) {
    const MergeCase& c = GetParam();
    Inputs inputs({makeBam(dir, "a", HEADER + c.inputA), makeBam(dir, "b", HEADER + c.inputB)});
    auto cache = makeCache(inputs);
    ASSERT_NE(cache->setContig("chr1"), nullptr);
    cache->loadWindow(0, 100000);
    EXPECT_EQ(windowReads(*cache), c.expected);
}

// The cases pin the sort keys one by one: position, then strand, name, flag and input. In
// ForwardBeforeReverse x sorts before y by name, yet y@1 comes first because x is reverse. In
// NameThenFlagThenInput b ties on all but the input, giving b@0 b@1; c@0 has flag 0 and precedes
// c@1 with flag 256; the last c@0 stands at position 301.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadCacheMergeTest,
    ::testing::Values(
        MergeCase{"ForwardBeforeReverse", sam("x", 16, "chr1", 101, "10M"), sam("y", 0, "chr1", 101, "10M"),
                  "y@1 x@0"},
        MergeCase{"IdenticalRecordsInInputOrder", sam("x", 0, "chr1", 101, "10M"), sam("x", 0, "chr1", 101, "10M"),
                  "x@0 x@1"},
        MergeCase{"PositionFirst", sam("a", 0, "chr1", 201, "10M"), sam("z", 16, "chr1", 101, "10M"), "z@1 a@0"},
        MergeCase{"NameThenFlagThenInput",
                  sam("b", 0, "chr1", 101, "10M") + sam("c", 0, "chr1", 101, "10M") + sam("c", 0, "chr1", 301, "5M"),
                  sam("a", 0, "chr1", 101, "10M") + sam("b", 0, "chr1", 101, "10M") +
                      sam("c", 256, "chr1", 101, "10M"),
                  "a@1 b@0 b@1 c@0 c@1 c@0"},
        MergeCase{"OneInputEmpty", sam("a", 0, "chr1", 101, "10M") + sam("b", 0, "chr1", 102, "10M"), "", "a@0 b@0"}),
    [](const ::testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

// ---- window moves ----

struct WindowStep {
    // A zero-based, half-open window, passed to loadWindow as it stands.
    uint32_t start, end;
    // How far the input has been read. It goes past the window's end when a minimum fill is set or
    // an earlier, longer window already read further.
    uint32_t fillEnd;       // expected afterwards
    uint64_t taken;         // records taken in by this move
    size_t windowSize;      // reads held afterwards (those ended at the start are gone)
    int seeks;              // 0: no seek, 1: at least one, -1: not checked
    int64_t skipped;        // handle's skipped counter growth; -1: not checked
};

// The steps run in order on one cache, so the expected values of each step rest on the state the
// steps before it left.
struct WindowCase {
    const char* name;
    uint32_t minFill, minSkip;
    std::vector<WindowStep> steps;
};

// chr1: reads of 50 bases at 0, 100, ..., 99900.
std::string evenlySpaced() {
    // Read i covers the zero-based range [100i, 100i + 50). Counts then follow from the window:
    // [0, 1000) meets the reads at 0, 100, ..., 900, which makes 10. The last read ends at 99950,
    // within the contig's 100000 bases.
    std::string text = HEADER;
    char name[32];
    for (int i = 0; i < 1000; ++i) {
        snprintf(name, sizeof name, "r%04d", i);
        text += sam(name, 0, "chr1", long(i) * 100 + 1, "50M");
    }
    return text;
}

class ReadCacheWindowTest : public ReadCacheTest, public ::testing::WithParamInterface<WindowCase> {};

// Plays the steps of one case and checks the window and the growth of the counters after each
// move.
TEST_P(ReadCacheWindowTest, MovesFillAndCount) {
    const WindowCase& c = GetParam();
    Inputs inputs({makeBam(dir, "even", evenlySpaced())});
    auto cache = makeCache(inputs);
    // Both limits are set before the first load, since they decide how far it fills and whether a
    // later move reads on or queries the index.
    cache->minFillSize = c.minFill;
    cache->minSkipDist = c.minSkip;
    ASSERT_NE(cache->setContig("chr1"), nullptr);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const WindowStep& s = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + " [" + std::to_string(s.start) + "," + std::to_string(s.end) + ")");
        const BamCacheStats before = statsSum(inputs);
        const uint64_t count = cache->recordCount;
        cache->loadWindow(s.start, s.end);
        const BamCacheStats after = statsSum(inputs);
        EXPECT_EQ(cache->windowStart(), s.start);
        EXPECT_EQ(cache->fillEnd(), s.fillEnd);
        EXPECT_EQ(cache->recordCount - count, s.taken);
        EXPECT_EQ(cache->windowSize(), s.windowSize);
        // Only whether a seek happened is compared, not how many, since one index query may need
        // several.
        if (s.seeks >= 0) {
            EXPECT_EQ(after.seeks > before.seeks, s.seeks == 1);
        }
        if (s.skipped >= 0) {
            EXPECT_EQ(after.skipped - before.skipped, s.skipped);
        }
    }
}

// EndWithinFillReadsNothing: [0, 5000) holds 50 reads; moving the start to 2000 lets 20 go and
// leaves 30, with nothing read. MinFillSizeReadsAhead: the first load fills to 20000 and takes 200
// reads, so the second only lets 10 go, and the third starts at the fill end and fills to 40000.
// BackwardMoveReadsAgain: 5500 lies behind the current window start, so the reads at 5500 to 6400
// must be queried again, with a seek.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadCacheWindowTest,
    ::testing::Values(
        // 8,191 past the fill end: reads on; the 82 reads ending at or before
        // the new start are skipped by the cache.
        WindowCase{"ReadsOnWithinSkipDistance", 0, 8192,
                   {{0, 1000, 1000, 10, 10, -1, -1}, {9191, 10000, 10000, 8, 8, 0, 82}}},
        // 8,192 past: a new index query, which seeks back to the bin start.
        WindowCase{"QueriesIndexAtSkipDistance", 0, 8192,
                   {{0, 1000, 1000, 10, 10, -1, -1}, {9192, 10000, 10000, 8, 8, 1, -1}}},
        WindowCase{"EndWithinFillReadsNothing", 0, 8192,
                   {{0, 5000, 5000, 50, 50, -1, -1}, {2000, 4000, 5000, 0, 30, 0, 0}, {2500, 5000, 5000, 0, 25, 0, 0}}},
        WindowCase{"MinFillSizeReadsAhead", 20000, 8192,
                   {{0, 1000, 20000, 200, 200, -1, -1},
                    {1000, 2000, 20000, 0, 190, 0, 0},
                    {20000, 21000, 40000, 200, 200, 0, 0}}},
        WindowCase{"BackwardMoveReadsAgain", 0, 8192,
                   {{5000, 6000, 6000, 10, 10, -1, -1},
                    {7000, 8000, 8000, 10, 10, 0, 10},
                    {5500, 6500, 6500, 10, 10, 1, -1}}},
        WindowCase{"SkipDistanceZeroAlwaysQueries", 0, 0,
                   {{0, 1000, 1000, 10, 10, -1, -1}, {1500, 2000, 2000, 5, 5, 1, -1}}}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

// ---- fetch and lazy drop ----

struct FetchStep {
    // The load happens first when there is one. A row without it fetches from the window the rows
    // above left.
    uint32_t loadStart, loadEnd;  // loadEnd 0: no move
    // A half-open range to fetch and the flag bits that leave a read out; mask 0 leaves none out.
    uint32_t start, end, mask;
    const char* expected;
    size_t windowSize;  // afterwards
};

// Checks the two ways a read can be absent from a result: fetch passes over it but the window
// keeps it, or a load lets it go because it ended at or before the new window start.
TEST_F(ReadCacheTest, FetchAndLoadDropReadsEndedAtWindowStart) {
    // A [100,200) B [150,300) C reverse [250,400) N without CIGAR [500,501)
    // Z zero reference length at 600, mapping quality 0.
    const std::string text = std::string(HEADER) + sam("A", 0, "chr1", 101, "100M") + sam("B", 0, "chr1", 151, "150M") +
                             sam("C", 16, "chr1", 251, "150M") + sam("N", 0, "chr1", 501, "*") +
                             sam("Z", 0, "chr1", 601, "4I", "RG:Z:g1", 0);
    Inputs inputs({makeBam(dir, "f", text)});
    auto cache = makeCache(inputs);
    ASSERT_NE(cache->setContig("chr1"), nullptr);
    // N and Z have no reference length, yet each is found as one base: N by [500, 501) but not by
    // [499, 500), Z by [600, 601). Ends are exclusive on both sides: [0, 150) misses B, which
    // starts at 150, and the load at 300 lets B go, which ends there. The window sizes show that
    // fetch alone removes nothing.
    const FetchStep steps[] = {
        {0, 1000, 0, 1000, 0, "A B C N Z", 5},
        {0, 0, 500, 501, 0, "N", 5},
        {0, 0, 499, 500, 0, "", 5},
        {0, 0, 501, 600, 0, "", 5},
        {0, 0, 600, 601, 0, "Z", 5},
        {0, 0, 1000, 2000, 0, "", 5},                    // at the fill end
        {200, 1000, 0, 150, 0, "", 4},                   // A ends at the window start: dropped by the load
        {0, 0, 0, 260, 0, "B C", 4},
        {300, 1000, 300, 1000, 0, "C N Z", 3},           // B ends at 300
        {0, 0, 300, 1000, 0x10, "N Z", 3},               // reverse masked
        {0, 0, 300, 1000, 0x80000, "C N", 3},            // mapping quality 0 masked
    };
    for (const FetchStep& s : steps) {
        SCOPED_TRACE(std::to_string(s.start) + "-" + std::to_string(s.end) + " mask " + std::to_string(s.mask));
        // A row whose loadEnd is 0 must leave the window where it is, so the load is skipped and
        // not called with an empty range.
        if (s.loadEnd) cache->loadWindow(s.loadStart, s.loadEnd);
        ReadCache::ReadList list;
        const size_t n = cache->fetch(s.start, s.end, s.mask, list);
        // The list starts empty in each step, so the returned size is also the number of reads
        // fetched.
        EXPECT_EQ(n, list.size());
        EXPECT_EQ(describe(list, false), s.expected);
        EXPECT_EQ(cache->windowSize(), s.windowSize);
    }
    // fetch appends to the caller's list and reports its size.
    ReadCache::ReadList list(2, nullptr);
    // The list starts with two null entries and gains C, N and Z, so the reported size is 5 and
    // not 3.
    EXPECT_EQ(cache->fetch(300, 1000, 0, list), 5u);
    // Every handed-out read counts as fetched.
    EXPECT_EQ(inputs.list[0]->stats.fetched, 5 + 1 + 1 + 2 + 3 + 2 + 2 + 3);
}

// Choosing the current contig again must keep the window, while a change of contig must empty it
// and reset the fill end.
TEST_F(ReadCacheTest, SetContigKeepsOrClearsWindow) {
    const std::string text = std::string(HEADER) + sam("a", 0, "chr1", 101, "10M") + sam("b", 0, "chr2", 101, "10M");
    Inputs inputs({makeBam(dir, "c", text)});
    auto cache = makeCache(inputs);
    const Contig* chr1 = cache->setContig("chr1");
    ASSERT_NE(chr1, nullptr);
    EXPECT_STREQ(chr1->name, "chr1");
    EXPECT_EQ(chr1->length, 100000);
    cache->loadWindow(0, 1000);
    // The same contig gives back the same pointer, and the next two checks show that read a and
    // the fill end of 1000 are still there.
    EXPECT_EQ(cache->setContig("chr1"), chr1);
    EXPECT_EQ(windowReads(*cache, false), "a");
    EXPECT_EQ(cache->fillEnd(), 1000u);
    // Null is the answer for the unplaced records too, since they belong to no contig; the current
    // contig then becomes -1.
    EXPECT_EQ(cache->setContig("NO_COOR"), nullptr);
    EXPECT_EQ(cache->currentContig(), -1);
    EXPECT_EQ(cache->windowSize(), 0u);
    EXPECT_EQ(cache->fillEnd(), 0u);
    cache->loadWindow(0, 1000);  // no contig: reads nothing
    EXPECT_EQ(cache->windowSize(), 0u);
    ASSERT_NE(cache->setContig("chr2"), nullptr);
    cache->loadWindow(0, 1000);
    EXPECT_EQ(windowReads(*cache, false), "b");
    // The count runs over the life of the cache: one for a and one for b. Changing the contig does
    // not reset it, and the load without a contig added nothing.
    EXPECT_EQ(cache->recordCount, 2u);
}

// ---- unplaced records ----

TEST_F(ReadCacheTest, UnmappedBatchesOfAllInputs) {
    // 250,000 unplaced records, even numbers in input 0 and odd in input 1,
    // after one placed read each.
    std::string texts[2] = {HEADER + sam("m0", 0, "chr1", 101, "10M"), HEADER + sam("m1", 0, "chr1", 201, "10M")};
    char line[64];
    for (int i = 0; i < 250000; ++i) {
        // The number is padded to six digits so that names compare as strings in numeric order,
        // which the order check below relies on. Flag 4 with "*" as contig makes the record
        // unplaced.
        snprintf(line, sizeof line, "u%06d\t4\t*\t0\t0\t*\t*\t0\t0\tA\t*\tRG:Z:g1\n", i);
        texts[i & 1] += line;
    }
    Inputs inputs({makeBam(dir, "u0", texts[0]), makeBam(dir, "u1", texts[1])});
    auto cache = makeCache(inputs);
    // The null result is no error here; it still selects the unplaced records for fetchUnmapped.
    EXPECT_EQ(cache->setContig(NO_COOR_CONTIG), nullptr);
    std::vector<uint64_t> batches;
    std::string last;
    bool ordered = true;
    uint64_t total = 0;
    for (;;) {
        // Each call replaces the batch before it: collectReads below returns exactly n reads and
        // not a growing total.
        const uint64_t n = cache->fetchUnmapped(100000);
        batches.push_back(n);
        if (n == 0) break;
        ReadCache::ReadList list;
        EXPECT_EQ(cache->collectReads(0, list), n);
        for (const Read* r : list) {
            // Unplaced records of equal position come by name, across inputs.
            if (std::string(r->name) <= last) ordered = false;
            // The last name is kept across batches, so the strict comparison also catches a read
            // that is repeated or out of order at a batch border.
            last = r->name;
            // Skips the leading 'u' to get the number. Even numbers were written to input 0 and
            // odd ones to input 1, so the lowest bit must equal the input index.
            if ((std::stoi(r->name + 1) & 1) != r->inputIndex) ordered = false;
        }
        total += n;
        // Ends the loop after six batches should the count never reach 0, so that a failure shows
        // in the batch list below and not as a hang.
        if (batches.size() > 5) break;
    }
    // 250,000 records in batches of at most 100,000 give two full ones, a rest of 50,000, and a 0
    // that marks the end.
    EXPECT_EQ(batches, (std::vector<uint64_t>{100000, 100000, 50000, 0}));
    EXPECT_TRUE(ordered);
    EXPECT_EQ(total, 250000u);
    // The placed reads m0 and m1 are not taken in, so only the unplaced records count.
    EXPECT_EQ(cache->recordCount, 250000u);
}

// Covers a batch that is still in the window when the caller moves to a contig.
TEST_F(ReadCacheTest, UnmappedBatchLeftInWindowCountsAsDropped) {
    std::string text = HEADER;
    char line[64];
    for (int i = 0; i < 30; ++i) {
        snprintf(line, sizeof line, "u%03d\t4\t*\t0\t0\t*\t*\t0\t0\tA\t*\tRG:Z:g1\n", i);
        text += line;
    }
    Inputs inputs({makeBam(dir, "u", text)});
    auto cache = makeCache(inputs);
    cache->setContig(NO_COOR_CONTIG);
    EXPECT_EQ(cache->fetchUnmapped(20), 20u);
    EXPECT_EQ(cache->fetchUnmapped(20), 10u);
    // The second batch starts at u020; the 20 reads of the first are no longer in the window.
    EXPECT_EQ(windowReads(*cache, false).substr(0, 4), "u020");
    // Taken after the second batch, so the difference below covers only the 10 reads that
    // setContig clears.
    const int64_t dropped = inputs.list[0]->stats.dropped;
    cache->setContig("chr1");  // clears the batch
    EXPECT_EQ(inputs.list[0]->stats.dropped - dropped, 10);
    // All 30 records were handed out and chr1 is now the choice, so there is nothing to give.
    EXPECT_EQ(cache->fetchUnmapped(20), 0u);
}

// ---- read groups, filters and record counts ----

struct GroupCase {
    const char* name;
    std::string record;
    const char* replaceRg;  // null: no modifier
    bool dropRaw;
    bool dropAll;           // install a filter that drops every read
    // Used as an snprintf format with the path as its one argument, so it must hold one %s and no
    // other conversion.
    const char* error;      // expected text with %s for the input path, null: none
    // Checked after a failed load as well, where it tells whether the faulty record was counted.
    uint64_t recordCount;
    const char* readGroup;  // of the window's read; null: window empty
};

class ReadCacheGroupTest : public ReadCacheTest, public ::testing::WithParamInterface<GroupCase> {};

// Builds the raw filter, the read-group check and the read filter as the case asks, and tells
// their order from the error and the record count.
TEST_P(ReadCacheGroupTest, ChecksReadGroupBeforeFilters) {
    const GroupCase& c = GetParam();
    const std::string path = makeBam(dir, "g", HEADER + c.record);
    Inputs inputs({path});
    std::vector<std::unique_ptr<ReadHeaderModifier>> modifiers;
    if (c.replaceRg) modifiers.push_back(std::make_unique<ReadGroupModifier>(c.replaceRg, 0));
    if (c.dropRaw) modifiers.push_back(std::make_unique<DropRawModifier>());
    auto cache = makeCache(inputs, std::move(modifiers));
    if (c.dropAll) {
        std::vector<std::unique_ptr<ReadFilter>> filters;
        filters.push_back(std::make_unique<DropAllFilter>());
        // The cache takes the filters out of the vector, so the caller's vector must come back
        // empty.
        cache->setReadFilters(filters);
        EXPECT_TRUE(filters.empty());
    }
    cache->setContig("chr1");
    if (c.error) {
        char expected[512];
        snprintf(expected, sizeof expected, c.error, path.c_str());
        EXPECT_THROW_MSG(cache->loadWindow(0, 1000), RuntimeError, expected);
    } else {
        cache->loadWindow(0, 1000);
    }
    // Reached after a throwing load too, so the failing cases also prove a count of 0 and an empty
    // window.
    EXPECT_EQ(cache->recordCount, c.recordCount);
    ReadCache::ReadList list;
    cache->collectReads(0, list);
    if (!c.readGroup) {
        EXPECT_TRUE(list.empty());
    } else {
        ASSERT_EQ(list.size(), 1u);
        ASSERT_NE(list[0]->readGroup, nullptr);
        EXPECT_STREQ(list[0]->readGroup->id, c.readGroup);
        // getAuxTag points at the tag's type byte, so the text starts one byte on. Both the read's
        // group and the tag in its record must show the new id.
        const uint8_t* rg = getAuxTag(static_cast<BAMRead*>(list[0])->record, "RG");
        ASSERT_NE(rg, nullptr);
        EXPECT_STREQ(reinterpret_cast<const char*>(rg + 1), c.readGroup);
    }
}

// The order is raw filter, read-group check, count, read filter. DropAll cannot hide a missing or
// unknown group, because the check fails first and the count stays 0. A read that DropAll removes
// counts as 1. A record without a group that the raw filter removes raises no error and counts as
// 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadCacheGroupTest,
    ::testing::Values(
        GroupCase{"Kept", sam("r1", 0, "chr1", 101, "10M"), nullptr, false, false, nullptr, 1, "g1"},
        GroupCase{"MissingGroupFailsBeforeFilters", sam("r1", 0, "chr1", 101, "10M", ""), nullptr, false, true,
                  "Error: Read r1 from %s has no readgroup\n", 0, nullptr},
        GroupCase{"UnknownGroupFailsBeforeFilters", sam("r1", 0, "chr1", 101, "10M", "RG:Z:zz"), nullptr, false, true,
                  "Error: Read r1 from %s has a readgroup zz not present in the BAM header\n", 0, nullptr},
        GroupCase{"DroppedByReadFilterCounts", sam("r1", 0, "chr1", 101, "10M"), nullptr, false, true, nullptr, 1,
                  nullptr},
        GroupCase{"DroppedByRawFilterNotCountedNorChecked", sam("r1", 0, "chr1", 101, "10M", ""), nullptr, true,
                  false, nullptr, 0, nullptr},
        GroupCase{"ReplacedGroupRenamesRecords", sam("r1", 0, "chr1", 101, "10M"), "g1=ID:g9\tSM:s9", false, false,
                  nullptr, 1, "g9"}),
    [](const ::testing::TestParamInfo<GroupCase>& info) { return std::string(info.param.name); });

// Checks that a clone shares the header but has input handles and filters of its own, so that both
// caches can read the same files independently.
TEST_F(ReadCacheTest, ReplacingFilterAndIndelQualsAndClones) {
    const std::string text = std::string(HEADER) + sam("a", 0, "chr1", 101, "10M") + sam("b", 0, "chr1", 201, "10M");
    Inputs inputs({makeBam(dir, "a", text), makeBam(dir, "b", text)});
    auto cache = makeCache(inputs);
    std::vector<std::unique_ptr<ReadFilter>> filters;
    filters.push_back(std::make_unique<CopyFilter>());
    cache->setReadFilters(filters);
    // Cloned after the filters are set, as the clone gets its own copies of them; no window has
    // been loaded yet.
    auto clone = cache->clone(nullptr);
    EXPECT_TRUE(clone->isClone());
    EXPECT_EQ(clone->header, cache->header);
    ASSERT_EQ(clone->inputs().size(), 2u);
    EXPECT_NE(clone->inputs()[0], inputs.list[0]);
    for (ReadCache* c : {cache.get(), clone.get()}) {
        c->setContig("chr1");
        c->loadWindow(0, 1000);
        // The replacement keeps the input index; default BI/BD were added.
        EXPECT_EQ(windowReads(*c), "a@0 a@1 b@0 b@1");
        ReadCache::ReadList list;
        c->collectReads(0, list);
        // One quality per base of the 10M read, present because CopyFilter asks for indel
        // qualities.
        for (const Read* r : list) EXPECT_STREQ(r->getBaseInsertionQual(), "NNNNNNNNNN");
        // Two reads from each of two inputs make 4. The clone also reads 4 and not 8, so its
        // filter is a separate object.
        EXPECT_EQ(static_cast<const CopyFilter&>(*c->readFilters()[0]).applied, 4);
    }
}

// ---- contig numbering of reads from inputs with other contig lists ----

TEST_F(ReadCacheTest, ReadsTakeMergedContigNumbers) {
    // Input 1 lacks chr1: its tid 0 is chr2, tid 1 chr3. chr1 is short, so a
    // read placed by input numbering would be judged against chr1's length.
    const std::string header0 = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:1000\n@RG\tID:g1\tSM:s1\n";
    const std::string header1 =
        "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr2\tLN:50000\n@SQ\tSN:chr3\tLN:50000\n@RG\tID:g1\tSM:s1\n";
    // The three reads of input 1 cover the mate cases: m has its mate on chr3, s on the same
    // contig ("="), and u has an unmapped mate without a position.
    Inputs inputs({makeBam(dir, "a", header0 + sam("x", 0, "chr1", 11, "10M")),
                   makeBam(dir, "b", header1 + sam("m", 1 | 32, "chr2", 40001, "100M", "RG:Z:g1", 60, "chr3", 501) +
                                         sam("s", 1, "chr2", 40002, "100M", "RG:Z:g1", 60, "=", 40101) +
                                         sam("u", 1 | 8, "chr2", 40003, "100M"))});
    auto cache = makeCache(inputs);
    ASSERT_NE(cache->setContig("chr2"), nullptr);
    // The merged list is chr1, chr2, chr3, so chr2 has index 1, although it is index 0 in the
    // second input.
    EXPECT_EQ(cache->currentContig(), 1);
    cache->loadWindow(0, 50000);
    ReadCache::ReadList list;
    cache->collectReads(0, list);
    ASSERT_EQ(describe(list, true), "m@1 s@1 u@1");
    // For m, chr3 is 1 in its own file and 2 in the merged list; s shares chr2, so 1; u has no
    // mate contig and keeps -1.
    const int32_t expectedMate[] = {2, 1, -1};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(list[i]->name);
        EXPECT_EQ(list[i]->tid, 1);
        EXPECT_EQ(list[i]->mateTid, expectedMate[i]);
        EXPECT_STREQ(list[i]->contigName(), "chr2");
        // Position 40000 lies far past chr1's 1000 bases, so a read still numbered 0 would be
        // marked malformed.
        EXPECT_EQ(list[i]->flagBits & READ_BITS_MALFORMED, 0);
    }
    EXPECT_STREQ(list[0]->mateContigName(), "chr3");
    EXPECT_NE(list[0]->flagWord() & 0x10000u, 0u);  // mate on another contig
    EXPECT_EQ(list[1]->flagWord() & 0x10000u, 0u);
}

// An in-memory input: the records given, queried like a file in order. Lets
// a record carry a mate contig index that no BAM reader would pass.
class MemoryHandle : public BAMHandle {
public:
    MemoryHandle(const std::string& path, const std::string& headerText) : BAMHandle(path, "BAM") {
        // The header source lives only as long as this constructor, so its header is duplicated.
        // own_ frees the copy, and the base class's header points at it.
        bamtest::FakeHeaderSource source(path, headerText);
        if (source.readHeader() < 0) throw std::runtime_error("bad header");
        own_.reset(duplicateBamRawHeader(source.inputHeader()));
        header = own_.get();
    }
    // Serves one query at a time: fetch gathers the matching records, and each read call hands out
    // the next.
    class State : public FetchState {
    public:
        explicit State(MemoryHandle* h) : FetchState(h), owner(h) {}
        void fetch(int32_t tid, int32_t beg, int32_t end, int32_t minimum) override {
            queryTid = tid;
            // A new query must not go on with what an earlier one left unread.
            pending.clear();
            for (const BamRecord& r : owner->records) {
                // A record without a CIGAR is taken as one base long, as it has no operations to
                // give an end.
                const int64_t e = r.cigarCount ? bamRecordEnd(r, bamCigar(r)) : r.pos + 1;
                // A negative tid selects the unplaced records. Otherwise a record must be on the
                // contig, start before end, reach beg, and start at minimum or later. One whose
                // end equals beg is still passed on.
                if (tid < 0 ? r.tid < 0 : (r.tid == tid && r.pos < end && e >= beg && r.pos >= minimum))
                    pending.push_back(&r);
            }
            // After fetch the first match is already in rec, or rec is null when nothing matched.
            if (!readNext()) rec.reset();
        }
        // pending holds only records of the queried region, so no further range check is needed.
        bool readInRegion() override { return readNext(); }
        bool readNext() override {
            if (pending.empty()) {
                rec.reset();
                return false;
            }
            // The end of an earlier query resets rec, so it may have to be made anew.
            if (!rec) rec = std::make_unique<BamRecord>();
            // rec is a copy, so work done on it leaves the test's records as they were for the
            // next query.
            if (copyBamRecord(*rec, *pending.front()) < 0) throw std::bad_alloc();
            pending.pop_front();
            return true;
        }
        // A plain pointer back, so the handle must outlive its fetch states.
        MemoryHandle* owner;
        // Points into the owner's records. Adding a record may move the vector's storage, so
        // records must be complete before a query starts.
        std::deque<const BamRecord*> pending;
    };

    // The rest fills in the interface. Writing, seeking and reading outside a query report
    // failure, and clone gives null, so a cache over this handle is not to be cloned.
    void open(const char*) override {}
    int close() override { return 0; }
    std::unique_ptr<BAMHandle> clone() override { return nullptr; }
    void setBlockCallback(thread_coop*, BlockDoneFn, void*, BudgetFn) override {}
    std::unique_ptr<FetchState> newFetchState() override { return std::make_unique<State>(this); }
    int readHeader() override { return 0; }
    int writeHeader() override { return -1; }
    int rewind() override { return -1; }
    int seekUnmapped() override { return -1; }
    int readRecord(std::unique_ptr<BamRecord>&) override { return -1; }
    int writeRecord(const BamRecord&) override { return -1; }
    int64_t tell() override { return 0; }
    int seek(int64_t) override { return -1; }
    int flush() override { return 0; }
    int eofMarkerSize() const override { return 0; }
    std::string indexSuffix() const override { return ".bai"; }

    // fetch hands these out in vector order without sorting, so a test must add them in coordinate
    // order.
    std::vector<BamRecord> records;

private:
    BamRawHeaderPtr own_;
};

TEST(ReadCacheMateTest, MateContigPastInputListFails) {
    MemoryHandle input("mem.bam", std::string(HEADER));
    // Both records carry a known read group, so a missing group cannot be what stops the load.
    const auto rg = bamtest::auxText("RG", "g1");
    input.records.push_back(bamtest::makeRecord([&](bamtest::RecordFields& f) {
        f.name = "ok";
        f.pos = 90;
        f.cigar = "10M";
        f.bases = "AAAAAAAAAA";
        f.mateTid = 1;
        f.matePos = 5;
        f.aux = rg;
    }));
    input.records.push_back(bamtest::makeRecord([&](bamtest::RecordFields& f) {
        f.name = "bad";
        f.pos = 100;
        f.cigar = "10M";
        f.bases = "AAAAAAAAAA";
        f.mateTid = 2;  // the input lists two contigs
        f.matePos = 5;
        f.aux = rg;
    }));
    ReadCache cache({&input}, {});
    ASSERT_NE(cache.setContig("chr1"), nullptr);
    // The message gives the position one-based: pos 100 is printed as chr1:101.
    EXPECT_THROW_MSG(cache.loadWindow(0, 1000), RuntimeError,
                     "Error: Corrupt bam: read bad at chr1:101 has out of bound mate tid 2 in bam file mem.bam\n");
    // The reads taken in before the fault stay.
    EXPECT_EQ(windowReads(cache, false), "ok");
}

// ---- random ranges against samtools ----

TEST_F(ReadCacheTest, RandomRangesMatchSamtoolsCounts) {
    // The genome and the generator have fixed seeds, so a failing range can be met again on the
    // next run.
    const testkit::SyntheticGenome genome({{"c1", 300000}, {"c2", 120000}, {"c3", 60000}}, 20240611);
    std::mt19937 rng(20240611);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::string text = genome.samHeader("@RG\tID:g1\tSM:s1\n", "unsorted");
    char name[32];
    for (int i = 0; i < 6000; ++i) {
        const int tid = uniform(0, 2);
        std::string cigar;
        const int a = uniform(20, 150);
        // Half of the values give the special shapes and CIGAR-less reads 5 of the 8; the rest are
        // plain matches. The N gaps of up to 20000 bases make reads that span many windows, which
        // have to be kept from one load to the next.
        switch (uniform(0, 7)) {
        case 0: cigar = std::to_string(a) + "M" + std::to_string(uniform(1, 20000)) + "N" + std::to_string(uniform(10, 80)) + "M"; break;
        case 1: cigar = std::to_string(uniform(1, 30)) + "S" + std::to_string(a) + "M"; break;
        case 2: cigar = std::to_string(a) + "M" + std::to_string(uniform(1, 50)) + "D" + std::to_string(uniform(5, 50)) + "M"; break;
        case 3: cigar = std::to_string(a) + "M" + std::to_string(uniform(1, 10)) + "I" + std::to_string(uniform(5, 50)) + "M"; break;
        case 4: cigar = "*"; break;
        default: cigar = std::to_string(a) + "M"; break;
        }
        // The longest read covers 150 + 20000 + 80 = 20230 reference bases, so a margin of 25000
        // keeps each read within its contig.
        const long pos1 = uniform(1, genome.length(tid) - 25000);
        int flag = uniform(0, 1) ? 16 : 0;
        if (cigar == "*" && uniform(0, 1)) flag |= 4;  // placed but unmapped
        snprintf(name, sizeof name, "q%05d", i);
        // One read in four gets mapping quality 0. Names are unique, which the check for reads
        // delivered twice relies on.
        text += sam(name, flag, genome.name(tid), pos1, cigar, "RG:Z:g1", uniform(0, 3) ? 60 : 0);
    }
    const std::string bam = makeBam(dir, "random", text, true);

    // Zero-based and half-open, as loadWindow and fetch take them and as BED files store them.
    struct Range {
        int contig;
        uint32_t start, end;
    };
    std::vector<Range> ranges;
    auto add = [&](int k, uint32_t start, uint32_t end) { ranges.push_back({k, start, end}); };
    // A run adds three ranges at once, so the list ends with 300 to 303 entries.
    while (ranges.size() < 300) {
        const int k = uniform(0, 9) < 6 ? 0 : uniform(1, 2);
        const uint32_t length = uint32_t(uniform(0, 3) ? uniform(1, 3000) : uniform(3000, 40000));
        const uint32_t start = uint32_t(uniform(0, genome.length(k) - 1));
        add(k, start, std::min<uint32_t>(start + length, uint32_t(genome.length(k))));
        // Runs of windows moving forward, as walkers move them.
        if (uniform(0, 2) == 0) {
            for (int w = 0; w < 3; ++w) {
                // The gap of up to 9000 bases falls on both sides of the 8192 skip distance, so
                // runs exercise both reading on and querying the index. The cap at length - 1
                // leaves at least one base for the range.
                const uint32_t s =
                    std::min<uint32_t>(ranges.back().end + uint32_t(uniform(0, 9000)), uint32_t(genome.length(k) - 1));
                add(k, s, std::min<uint32_t>(s + uint32_t(uniform(1, 2000)), uint32_t(genome.length(k))));
            }
        }
    }
    // One samtools run counts every range (bedcov -c: the reads its region
    // iterator returns, unmapped ones left out); a sample of the ranges is
    // checked to give the same counts as "samtools view -c -F 4".
    std::string bed, sample;
    for (size_t i = 0; i < ranges.size(); ++i) {
        const Range& r = ranges[i];
        const std::string name = genome.name(r.contig);
        bed += name + "\t" + std::to_string(r.start) + "\t" + std::to_string(r.end) + "\n";
        // A samtools region is one-based with its end included, so only the start shifts: [100,
        // 200) becomes 101-200.
        if (i % 15 == 0)
            sample += "samtools view -c -F 4 '" + bam + "' " + name + ":" + std::to_string(r.start + 1) + "-" +
                      std::to_string(r.end) + "\n";
    }
    testkit::writeFile(dir.file("ranges.bed"), bed);
    testkit::writeFile(dir.file("sample.sh"), sample);
    const auto counted = testkit::runCommand("samtools bedcov -c '" + dir.file("ranges.bed") + "' '" + bam + "'");
    ASSERT_EQ(counted.status, 0);
    std::vector<size_t> expected;
    std::istringstream lines(counted.output);
    for (std::string line; std::getline(lines, line);) {
        // The read count is the last column of each output line, hence the search for the last
        // tab.
        expected.push_back(std::stoul(line.substr(line.rfind('\t') + 1)));
    }
    ASSERT_EQ(expected.size(), ranges.size());
    const auto viewed = testkit::runCommand("sh '" + dir.file("sample.sh") + "'");
    ASSERT_EQ(viewed.status, 0);
    std::istringstream viewLines(viewed.output);
    size_t sampled = 0;
    // Steps by 15 to stay level with the ranges sampled above: the second number printed belongs
    // to range 15.
    for (size_t n; viewLines >> n; sampled += 15) {
        ASSERT_LT(sampled, expected.size());
        ASSERT_EQ(expected[sampled], n) << "bedcov and view disagree on range " << sampled;
    }
    // Proves that no sample line went missing: 300 ranges give 20 samples and 300, 303 give 21
    // samples and 315.
    ASSERT_EQ(sampled, (ranges.size() + 14) / 15 * 15);

    struct Tuning {
        uint32_t minFill, minSkip;
        bool clone;
    };
    // In order: plain settings, filling well ahead, an index query whenever the window passes the
    // fill end, a skip distance larger than any contig here so that forward moves read on, and the
    // plain settings on a clone.
    const Tuning tunings[] = {{0, 8192, false}, {20000, 8192, false}, {0, 0, false}, {3000, 1u << 30, false},
                              {0, 8192, true}};
    Inputs inputs({bam});
    // One cache serves all tunings, so each but the first starts from the window the one before
    // left. The results must not depend on that.
    auto cache = makeCache(inputs);
    for (const Tuning& t : tunings) {
        SCOPED_TRACE("min fill " + std::to_string(t.minFill) + " min skip " + std::to_string(t.minSkip) +
                     (t.clone ? " clone" : ""));
        std::unique_ptr<ReadCache> clone = t.clone ? cache->clone(nullptr) : nullptr;
        ReadCache& use = t.clone ? *clone : *cache;
        use.minFillSize = t.minFill;
        use.minSkipDist = t.minSkip;
        int mismatches = 0;
        // Stops after five wrong ranges to keep the output of a broken run readable.
        for (size_t i = 0; i < ranges.size() && mismatches < 5; ++i) {
            const Range& r = ranges[i];
            ASSERT_NE(use.setContig(genome.name(r.contig).c_str()), nullptr);
            use.loadWindow(r.start, r.end);
            ReadCache::ReadList list;
            // Leaves out unmapped reads that have a position, as the samtools counts do.
            use.fetch(r.start, r.end, BAM_FUNMAP, list);
            std::set<std::string> distinct;
            for (const Read* read : list) distinct.insert(read->name);
            EXPECT_EQ(distinct.size(), list.size()) << "a read came twice, range " << i;
            if (list.size() != expected[i]) {
                ++mismatches;
                ADD_FAILURE() << "range " << i << " " << genome.name(r.contig) << ":" << r.start + 1 << "-" << r.end
                              << ": " << list.size() << " reads, samtools " << expected[i];
            }
        }
    }
}

// ---- filters spread over the pool ----

// By the number in the name: every tenth read dropped, every third replaced
// by a copy starting up to 39 bases earlier; reads from the count-once start
// on counted. Flags a clone used on a thread other than its first.
class ShiftFilter : public ReadFilter {
public:
    // The two counters are shared with the clones and atomic, since clones may run on several
    // threads at once; the other members belong to one clone.
    ShiftFilter(std::shared_ptr<std::atomic<int>> counted, std::shared_ptr<std::atomic<int>> wrongThread)
        : ReadFilter("Shift"), counted_(std::move(counted)), wrongThread_(std::move(wrongThread)) {}
    Read* apply(Read* read) override {
        // The first thread to use a clone becomes its owner. A fresh clone has the default id,
        // which stands for no thread.
        if (owner_ == std::thread::id()) owner_ = std::this_thread::get_id();
        if (owner_ != std::this_thread::get_id()) ++*wrongThread_;
        const int n = std::atoi(read->name + 1);
        // Tested before the shift, so number 30 is dropped although it divides by 3, and it is not
        // counted either.
        if (n % 10 == 0) return nullptr;
        Read* out = read;
        if (n % 3 == 0) {
            out = new BAMRead(static_cast<BAMRead*>(read)->record, read->readGroup, false);
            // Number 33 moves 33 bases earlier and number 42 moves 2. The minimum keeps the
            // unsigned start from wrapping below 0 near the contig's beginning.
            out->start -= std::min<uint32_t>(out->start, uint32_t(n % 40));
        }
        // Compares the shifted start, so a read moved to before the count start is not counted.
        if (out->start >= countStart_) ++*counted_;
        return out;
    }
    void setCountStart(uint32_t start) override { countStart_ = start; }
    // The outcome for a read depends on its own number and start and on the count start, not on
    // reads seen earlier.
    bool independentReads() const override { return true; }
    std::unique_ptr<ReadFilter> clone(FAHandle*) const override {
        // The clone shares the counters but starts without an owner thread and with a count start
        // of 0.
        return std::make_unique<ShiftFilter>(counted_, wrongThread_);
    }

private:
    std::shared_ptr<std::atomic<int>> counted_, wrongThread_;
    std::thread::id owner_;
    uint32_t countStart_ = 0;
};

class ReadCacheSpreadTest : public ReadCacheTest {
protected:
    void SetUp() override {
        ReadCacheTest::SetUp();
        if (IsSkipped()) return;
        for (int t = 0; t < 4; ++t) pool.spawn([] {});
    }
    // Joins the pool before the fixture's members go. gtest calls this after a failed test body as
    // well.
    void TearDown() override { pool.join(); }

    // Replaces whatever filters the cache had. Clones made afterwards copy this one and add to the
    // same two counters.
    void installShift(ReadCache& cache) {
        std::vector<std::unique_ptr<ReadFilter>> filters;
        filters.push_back(std::make_unique<ShiftFilter>(counted, wrongThread));
        cache.setReadFilters(filters);
    }

    thread_coop pool;
    std::shared_ptr<std::atomic<int>> counted = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> wrongThread = std::make_shared<std::atomic<int>>(0);
};

// Runs the same work with and without the pool and demands equal results: for whole walks, for a
// bad record in the middle, and for a file that ends early.
TEST_F(ReadCacheSpreadTest, SameWindowsCountsAndFirstFaultAsOneThread) {
    std::mt19937 rng(20261216);
    std::string text = HEADER;
    char name[32];
    for (int i = 0; i < 6000; ++i) {
        snprintf(name, sizeof name, "q%05d", i);
        const long pos1 = std::uniform_int_distribution<long>(1, 20000)(rng);
        // Lengths 30 to 150.
        text += sam(name, 0, "chr1", pos1, std::to_string(std::uniform_int_distribution<int>(30, 150)(rng)) + "M");
    }
    Inputs inputs({makeBam(dir, "spread", text, true)});
    auto cache = makeCache(inputs);
    struct Walk {
        std::string written;
        int counted;
        uint64_t records;
    };
    // Shards of 4000 bases, each on a cache of its own as workers take
    // them, in windows of 1000: each window writes the reads starting in it.
    // A shard's first window counts reads from 600 bases in (those before
    // count elsewhere), so most of its fill goes uncounted.
    auto walk = [&](bool spread) {
        // The counter is shared by both walks, so it must start from 0 for each.
        counted->store(0);
        installShift(*cache);
        Walk result{"", 0, 0};
        for (uint32_t shard = 0; shard < 20000; shard += 4000) {
            auto clone = cache->clone(nullptr);
            if (spread) clone->spreadFilters(&pool);
            clone->setContig("chr1");
            for (uint32_t start = shard; start < shard + 4000; start += 1000) {
                clone->setCountStart(start == shard ? start + 600 : start);
                // Loads 200 bases more than are fetched, since the filter moves reads up to 39
                // bases earlier: number 33 at 5010 becomes 4977 and belongs to the window starting
                // at 4000.
                clone->loadWindow(start, start + 1200);
                ReadCache::ReadList list;
                clone->fetch(start, start + 1000, 0, list);
                for (const Read* r : list) {
                    // fetch also returns reads that began earlier and reach into the window. The
                    // window they start in writes them, so they are passed over here.
                    if (start > 0 && r->start < start) continue;
                    result.written += std::string(r->name) + ":" + std::to_string(r->start) + " ";
                }
            }
            result.records += clone->recordCount;
        }
        result.counted = counted->load();
        return result;
    };
    const Walk one = walk(false);
    const Walk spread = walk(true);
    EXPECT_EQ(spread.written, one.written);
    EXPECT_EQ(spread.counted, one.counted);
    EXPECT_EQ(spread.records, one.records);
    // Keeps two empty walks from passing as equal. Each read written adds one blank; of the 6000
    // reads a tenth is dropped, which leaves about 5400.
    EXPECT_GT(std::count(one.written.begin(), one.written.end(), ' '), 5000);
    EXPECT_EQ(wrongThread->load(), 0);

    // Two reads without a read group in one fill of several batches: the
    // first of them fails it, after the reads before it were placed.
    text = HEADER;
    // Reads start one base apart, so the file order is the name order, and exactly 1300 good
    // records come before the first one without a group.
    for (int i = 0; i < 3000; ++i) {
        snprintf(name, sizeof name, "q%05d", i);
        text += sam(name, 0, "chr1", 101 + i, "50M", i == 1300 || i == 2100 ? "" : "RG:Z:g1");
    }
    const std::string path = makeBam(dir, "fault", text);
    Inputs faulty({path});
    auto faultyCache = makeCache(faulty);
    for (bool spreadIt : {false, true}) {
        SCOPED_TRACE(spreadIt ? "spread" : "one thread");
        installShift(*faultyCache);
        // A new clone for each round, so the second does not start from the window and count the
        // failed load left.
        auto clone = faultyCache->clone(nullptr);
        if (spreadIt) clone->spreadFilters(&pool);
        clone->setContig("chr1");
        // Read 2100 is at fault too, but it must not be the one reported, even if its batch is
        // done sooner.
        EXPECT_THROW_MSG(clone->loadWindow(0, 5000), RuntimeError,
                         "Error: Read q01300 from " + path + " has no readgroup\n");
        // Of the 1300 reads before the fault, numbers 0, 10, ..., 1290 are dropped, which is 130
        // and leaves 1170. The count below includes those dropped but not the faulty read.
        EXPECT_EQ(clone->windowSize(), 1170u);
        EXPECT_EQ(clone->recordCount, 1300u);
    }

    // An input cut short fails while reading, with batches still on the
    // pool: their reads are placed first, and the fault is the one thread's.
    text = HEADER;
    for (int i = 0; i < 6000; ++i) {
        snprintf(name, sizeof name, "q%05d", i);
        text += sam(name, 0, "chr1", 101 + i, "50M", "RG:Z:g1");
    }
    const std::string whole = readFile(makeBam(dir, "whole", text));
    const std::string cutPath = dir.file("cut.bam");
    // Keeps three fifths of the bytes, and the index of the whole file is copied beside it, so the
    // query starts normally and fails only when the data runs out.
    testkit::writeFile(cutPath, whole.substr(0, whole.size() * 3 / 5));
    testkit::writeFile(cutPath + ".bai", readFile(dir.file("whole.bam.bai")));
    Inputs cut({cutPath});
    auto cutCache = makeCache(cut);
    std::vector<std::string> outcomes;
    for (bool spreadIt : {false, true}) {
        installShift(*cutCache);
        auto clone = cutCache->clone(nullptr);
        if (spreadIt) clone->spreadFilters(&pool);
        clone->setContig("chr1");
        std::string message = "no fault";
        try {
            clone->loadWindow(0, 10000);
        } catch (const RuntimeError& e) {
            message = e.what();
        }
        // Joins message, window size and record count in one string, so a single comparison covers
        // all three.
        outcomes.push_back(message + " window " + std::to_string(clone->windowSize()) + " records " +
                           std::to_string(clone->recordCount));
    }
    EXPECT_EQ(outcomes[1], outcomes[0]);
    // Checking the first outcome is enough, as the second was compared with it. This also rules
    // out that both rounds ended with "no fault".
    EXPECT_NE(outcomes[0].find("truncated"), std::string::npos) << outcomes[0];
}

}  // namespace
