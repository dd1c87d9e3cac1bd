// GCBias pieces on hand-made data: the sliding GC window, the error count
// of a read, the counting of one read into the entries, the derived rows
// and the accumulation entries of a header.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/metrics/reads/GCBias.h"
#include "base/Exception.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/bam/BamTestRecords.h"
#include "readdata/read/BAMRead.h"
#include "support/TestSupport.h"

namespace {

std::unique_ptr<BAMRead> samRead(const std::string& line) {
    return std::make_unique<BAMRead>(bamtest::recordFromSam(line, {"chr1"}), nullptr, false);
}

// `n` copies of `c`.
std::string run(size_t n, char c) {
    return std::string(n, c);
}

struct WindowCase {
    const char* name;
    // The length has to be 100, because the test passes the fixed range 0 to 100 whatever the
    // string holds.
    std::string window;  // 100 bases
    // Expected whole percent, or -1 when the window has more than four Ns in either case. Ns stay
    // in the divisor: 30 C beside 4 N gives 30, where 30 / 96 would give 31.
    int gc;
};

TEST(GcWindowTest, PercentOfAWindow) {
    const std::vector<WindowCase> cases = {
        {"at", run(100, 'A'), 0},
        {"gc37", run(20, 'G') + run(17, 'C') + run(63, 'T'), 37},
        {"all", run(100, 'G'), 100},
        {"fourN", run(4, 'N') + run(30, 'C') + run(66, 'A'), 30},
        {"fiveN", run(5, 'N') + run(30, 'C') + run(65, 'A'), -1},
        {"lowerCase", run(10, 'c') + run(15, 'g') + run(75, 'a'), 25},
        {"lowerN", run(5, 'n') + run(95, 'G'), -1},
    };
    for (const WindowCase& c : cases) {
        // The state carries over from one window to the next, so each unrelated window needs a new
        // one.
        GcWindowState state;
        EXPECT_EQ(calculateWindowGc(c.window.data(), 0, 0, 100, state), c.gc) << c.name;
    }
}

// Sliding one base at a time gives the full count of every window.
TEST(GcWindowTest, SlidingEqualsFullCount) {
    std::string bases;
    // A fixed start value makes the sequence the same on every run, so a failing position can be
    // reproduced. The unsigned multiplication wraps by definition.
    uint64_t x = 7;
    for (int i = 0; i < 600; ++i) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        // The index comes from the high bits, as the low bits of such a generator repeat after
        // short periods. Lower case and N can appear at offsets 301 to 329 alone, so the window
        // slides into that stretch and out again.
        bases += "ACGTNacgtn"[(x >> 33) % (i > 300 && i < 330 ? 10 : 4)];
    }
    GcWindowState sliding;
    // Position of the buffer's first base: a window at i starts at offset i - f.
    const int64_t f = 1000;
    // The last start is 1500, whose window ends exactly at the buffer's end, 1600; that makes 501
    // windows.
    for (int64_t i = f; i + 100 <= f + int64_t(bases.size()); ++i) {
        GcWindowState fresh;
        // A wrong sliding count would carry into the windows after it, so the first difference
        // ends the test.
        ASSERT_EQ(calculateWindowGc(bases.data(), f, i, i + 100, sliding),
                  calculateWindowGc(bases.data(), f, i, i + 100, fresh))
            << i;
    }
}

TEST(GCBiasErrorsTest, MismatchesInsertionsAndDeletions) {
    // Reference from 100; the read at 110 (1-based 111).
    std::string reference = run(10, 'A') + "ACGTACGTAC" + "gtacg" + "TTT" + "ACGTACGTAC" + run(50, 'A');
    const int64_t f = 100;
    // 10M: 1 mismatch; 2I; 5M against lower case: 1 mismatch; 3D; 10M: 0.
    const auto read = samRead("r\t0\tchr1\t111\t60\t10M2I5M3D10M\t*\t0\t0\tACGTTCGTACGGGTACTACGTACGTAC\t" +
                              run(27, 'I'));
    // Inserted and deleted bases count one by one, not once per event, which gives 7. In the
    // second block GTACT against gtacg differs in its last base alone, so case is ignored.
    EXPECT_EQ(countMismatchesWithInsDel(*read, reference.data(), f, int64_t(reference.size())), 1 + 2 + 1 + 3);
    // A buffer ending inside the first block counts the first 8 bases only.
    EXPECT_EQ(countMismatchesWithInsDel(*read, reference.data(), f, 18), 1);

    // A CIGAR longer than the read's bases is refused, naming the read.
    Read broken;
    // Operation 0 is M in the BAM encoding, so this is 20M over a read of five bases.
    const CigarOp op = makeCigarOp(20, 0);
    broken.name = "short_read";
    broken.bases = "ACGTA";
    broken.length = 5;
    broken.start = 110;
    broken.end = 130;
    // The read points at `op` and does not hold a copy here, so `op` must live until the call
    // below.
    broken.cigar = &op;
    broken.cigarCount = 1;
    EXPECT_THROW_MSG(countMismatchesWithInsDel(broken, reference.data(), f, int64_t(reference.size())), RuntimeError,
                     "GCBias: alignment block past the bases of read short_read");
}

// Three read groups that differ in what they leave out: rg1 and rg2 share a sample but not a
// library, rg2 alone has a platform unit, and rg3 has nothing but its id.
struct Groups {
    Groups() {
        const char* ids[] = {"rg1", "rg2", "rg3"};
        for (int i = 0; i < 3; ++i) {
            ReadGroup g;
            g.id = ids[i];
            groups.push_back(g);
        }
        groups[0].sample = groups[1].sample = "s1";
        groups[0].library = "l1";
        groups[1].library = "l2";
        groups[1].platformUnit = "pu2";
    }
    std::vector<ReadGroup> groups;
};

std::string describe(const std::vector<GCBiasEntry>& entries) {
    std::string out;
    // Each entry ends in a space, the last one too, so expected strings need the trailing space.
    for (const GCBiasEntry& e : entries) out += e.level + (e.uniqueOnly ? "/U:" : ":") + e.value + " ";
    return out;
}

TEST(GCBiasEntriesTest, LevelsInOrderWithUniqueTwins) {
    const Groups g;
    GCBiasOptions options;
    EXPECT_EQ(describe(buildGcBiasEntries(options, g.groups)), "ALL_READS:All Reads ");
    options.levels = {"READ_GROUP", "SAMPLE", "bogus"};
    options.alsoIgnoreDuplicates = true;
    // The entries follow a fixed level order, not the order of the options, and the unknown level
    // adds none. The shared s1 appears once, rg3 falls under "unknown", and a read group is named
    // by its platform unit if it has one, else by its id.
    EXPECT_EQ(describe(buildGcBiasEntries(options, g.groups)),
              "ALL_READS:All Reads ALL_READS/U:All Reads SAMPLE:s1 SAMPLE/U:s1 SAMPLE:unknown SAMPLE/U:unknown "
              "READ_GROUP:rg1 READ_GROUP/U:rg1 READ_GROUP:pu2 READ_GROUP/U:pu2 READ_GROUP:rg3 READ_GROUP/U:rg3 ");
    options.levels = {"LIBRARY"};
    options.alsoIgnoreDuplicates = false;
    EXPECT_EQ(describe(buildGcBiasEntries(options, g.groups)),
              "ALL_READS:All Reads LIBRARY:l1 LIBRARY:l2 LIBRARY:unknown ");
}

// Reads counted against a GC array holding position % 101 from 0.
TEST(GCBiasCountTest, WhereAndWhatEachReadCounts) {
    const Groups g;
    GCBiasOptions options;
    options.levels = {"LIBRARY"};
    options.alsoIgnoreDuplicates = true;
    const std::vector<GCBiasEntry> entries = buildGcBiasEntries(options, g.groups);
    options.entries = &entries;  // All, All/U, l1, l1/U, l2, l2/U, unknown, unknown/U
    GCBiasMetric metric(&options);
    std::vector<int> gc(400);
    // Values run from 0 to 100, the range of a percentage, so the cell a read lands in can be
    // worked out from its position.
    for (size_t i = 0; i < gc.size(); ++i) gc[i] = int(i % 101);
    gc[300] = -1;
    const std::string ref(600, 'A');
    const std::string seq = run(50, 'A'), qual = run(50, 'I');
    struct ReadCase {
        std::string line;
        const ReadGroup* group;
    };
    // A forward read counts at its 1-based start, a reverse read 100 before its 1-based end: 250 -
    // 100 = 150, and 50 - 100 = -50 for the one at the contig's start.
    const std::vector<ReadCase> reads = {
        {"fwd0\t0\tchr1\t1\t60\t50M\t*\t0\t0\t" + seq + "\t" + qual, &g.groups[0]},     // at 1
        {"rev\t16\tchr1\t201\t60\t50M\t*\t0\t0\t" + seq + "\t" + qual, &g.groups[0]},   // end 250: at 150
        {"dup\t1024\tchr1\t11\t60\t50M\t*\t0\t0\t" + seq + "\t" + qual, &g.groups[1]},  // at 11, not UNIQUE
        {"second\t129\tchr1\t21\t60\t50M\t*\t0\t0\t" + seq + "\t" + qual, &g.groups[1]},  // at 21, no cluster
        {"revAt0\t16\tchr1\t1\t60\t50M\t*\t0\t0\t" + seq + "\t" + qual, &g.groups[1]},    // at -50: aligned only
        {"noGc\t0\tchr1\t300\t60\t50M\t*\t0\t0\t" + seq + "\t" + qual, &g.groups[1]},     // cell 300 is -1
        {"past\t0\tchr1\t500\t60\t50M\t*\t0\t0\t" + seq + "\t" + qual, &g.groups[1]},     // outside the array
        {"unmapped\t4\t*\t0\t0\t*\t*\t0\t0\t" + seq + "\t" + qual, &g.groups[2]},         // cluster only
    };
    for (const ReadCase& c : reads) {
        auto read = samRead(c.line);
        read->readGroup = c.group;
        // Every read is offered to every entry; countRead itself decides whether the read's group
        // and duplicate flag fit entry `e`.
        for (size_t e = 0; e < entries.size(); ++e)
            metric.countRead(*read, ref.data(), 0, int64_t(ref.size()), gc, 0, e);
    }
    const auto& all = metric.accumulators[0];
    // Eight reads less the second of a pair; the aligned count is also seven, but there the
    // unmapped read is the one left out.
    EXPECT_EQ(all.totalClusters, 7);
    EXPECT_EQ(all.alignedReads, 7);
    EXPECT_EQ(all.readStarts[1], 1);
    EXPECT_EQ(all.readStarts[49], 1);  // 150 % 101
    EXPECT_EQ(all.readStarts[11], 1);
    EXPECT_EQ(all.readStarts[21], 1);
    EXPECT_EQ(all.bases[1], 50);
    // The sum shows that no read start went to an unexpected cell: revAt0, noGc, past and unmapped
    // add none.
    int64_t starts = 0;
    for (int64_t s : all.readStarts) starts += s;
    EXPECT_EQ(starts, 4);
    EXPECT_EQ(metric.accumulators[1].readStarts[11], 0);  // UNIQUE skips the duplicate
    EXPECT_EQ(metric.accumulators[1].totalClusters, 6);
    EXPECT_EQ(metric.accumulators[2].alignedReads, 2);  // l1
    EXPECT_EQ(metric.accumulators[4].alignedReads, 5);  // l2
    EXPECT_EQ(metric.accumulators[6].alignedReads, 0);  // unknown
    EXPECT_EQ(metric.accumulators[6].totalClusters, 1);
    EXPECT_THROW_MSG(metric.handleRead(nullptr, ref, 0), RuntimeError, "Not support handleRead in GCBiasMetric");
}

TEST(GCBiasFinalizeTest, RowsDropoutsAndRanges) {
    GCBiasAccumulator a;
    a.windows[40] = 10;
    a.windows[60] = 10;
    a.windows[90] = 5;
    a.readStarts[40] = 30;
    a.readStarts[60] = 10;
    a.errors[40] = 3;
    a.bases[40] = 3000;
    a.bases[60] = 1000;
    ASSERT_EQ(GCBiasMetric::finalizeEntry(a), 1);
    // The checks below index three rows, one for each GC value with windows, including 90, which
    // has no reads.
    ASSERT_EQ(a.details.size(), 3u);
    // Read starts per window over all GC values: 1.6.
    const double mean = 40.0 / 25.0;
    // 3 errors in 3000 bases are a rate of 0.001, which is Phred 30. The row at 60 has no errors,
    // and its quality is 0 rather than infinite.
    EXPECT_EQ(a.details[0].meanBaseQuality, 30);
    EXPECT_DOUBLE_EQ(a.details[0].normalizedCoverage, 3.0 / mean);
    EXPECT_DOUBLE_EQ(a.details[0].errorBarWidth, std::sqrt(30.0) / 10 / mean);
    EXPECT_EQ(a.details[1].meanBaseQuality, 0);
    EXPECT_EQ(a.details[2].readStarts, 0);
    EXPECT_DOUBLE_EQ(a.details[2].normalizedCoverage, 0);
    EXPECT_DOUBLE_EQ(a.atDropout, 0);
    // Each row adds its share of windows less its share of reads when that is positive: 40 - 25 =
    // 15 at GC 60 and 20 - 0 = 20 at GC 90, so 35. At GC 40 the reads' share, 75, exceeds the
    // windows' 40 and adds nothing to the AT side.
    EXPECT_DOUBLE_EQ(a.gcDropout, (10.0 / 25 - 10.0 / 40) * 100 + 5.0 / 25 * 100);
    EXPECT_DOUBLE_EQ(a.gcNc[0], 0);
    // GC 40 belongs to range 2 and GC 60 to range 3: 30 / 16 = 1.875 and 10 / 16 = 0.625.
    EXPECT_DOUBLE_EQ(a.gcNc[2], 30 / (10 * mean));
    EXPECT_DOUBLE_EQ(a.gcNc[3], 10 / (10 * mean));
    EXPECT_DOUBLE_EQ(a.gcNc[4], 0);
    // An entry can be finalized once; a second call reports -1.
    EXPECT_EQ(GCBiasMetric::finalizeEntry(a), -1);

    // A row at GC 50 drops out on the AT side only.
    GCBiasAccumulator at50;
    at50.windows[50] = 10;
    at50.windows[60] = 10;
    at50.readStarts[60] = 10;
    ASSERT_EQ(GCBiasMetric::finalizeEntry(at50), 1);
    // GC 50 has half of the windows and no reads, hence 50.
    EXPECT_DOUBLE_EQ(at50.atDropout, 50);
    EXPECT_DOUBLE_EQ(at50.gcDropout, 0);

    GCBiasAccumulator noReads;
    noReads.windows[50] = 4;
    EXPECT_EQ(GCBiasMetric::finalizeEntry(noReads), 0);
    EXPECT_TRUE(noReads.details.empty());

    GCBiasAccumulator noWindows;
    // Read starts without windows would make the mean a division by zero. The comparisons with 0
    // below would also fail on NaN.
    noWindows.readStarts[50] = 4;
    EXPECT_EQ(GCBiasMetric::finalizeEntry(noWindows), 1);
    EXPECT_TRUE(noWindows.details.empty());
    EXPECT_DOUBLE_EQ(noWindows.atDropout + noWindows.gcDropout, 0);
    for (double nc : noWindows.gcNc) EXPECT_DOUBLE_EQ(nc, 0);
}

}  // namespace
