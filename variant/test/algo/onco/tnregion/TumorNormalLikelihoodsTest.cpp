// Region likelihoods of the tumor-normal engines: the chunk split and its
// failure rule, the pair HMM in chunks against one call, the fit marks,
// the haplotype order, the area statistics and their line, the
// haplotype-BAM mapping quality and the debug line of a read.
#include "algo/onco/tnregion/TumorNormalLikelihoods.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "algo/assembler/haplotype/CigarUtils.h"
#include "algo/assembler/haplotype/Haplotype.h"
#include "algo/onco/tnregion/FailingPairHmm.h"
#include "algo/onco/tnregion/TnRegionReads.h"
#include "algo/onco/tnregion/TumorNormalSites.h"
#include "algo/vcall/core/HapBamWriter.h"
#include "algo/vcall/core/HapReads.h"
#include "algo/vcall/core/RegionChunks.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/bam/OpenAlignmentFile.h"
#include "readdata/bam/SamHeaderText.h"
#include "readdata/read/ReadSegment.h"
#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

// A NaN in the first cell of a row marks the whole row as masked; the tests below leave the row's
// other cells as ordinary numbers.
constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();
constexpr double NEG_INF = -std::numeric_limits<double>::infinity();

// Gives each test a pool of its own: three empty functions are spawned before the test body, and
// the pool is joined after it.
class PoolTest : public testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 3; ++i) pool.spawn([] {});
    }
    void TearDown() override { pool.join(); }
    thread_coop pool;
};

TEST_F(PoolTest, FourCellsOfTwoHaplotypesSplitFiveSegmentsInThreeTasks) {
    // The arguments are cells per chunk, haplotypes per row and cells in the matrix; the result is
    // in rows. Four cells of two haplotypes make 2 rows, and nine round up to 5. The test for a
    // single chunk compares cells, not rows: 9 is below 10 and still gives 5, although that covers
    // the whole matrix, while 10 gives 0.
    EXPECT_EQ(likelihoodChunkRows(4, 2, 10), 2u);
    EXPECT_EQ(likelihoodChunkRows(9, 2, 10), 5u);  // ceil
    EXPECT_EQ(likelihoodChunkRows(0, 2, 10), 0u);  // no tasks at or below 0
    EXPECT_EQ(likelihoodChunkRows(-3, 2, 10), 0u);
    EXPECT_EQ(likelihoodChunkRows(10, 2, 10), 0u);  // the whole matrix at most one chunk

    // The callback runs on pool threads, so both vectors need the lock. The order in which the
    // tasks finish is open, which is why the ranges are sorted before they are compared.
    std::mutex mutex;
    std::vector<std::pair<size_t, size_t>> ranges;
    std::vector<std::thread::id> threads;
    const auto record = [&](size_t first, size_t last) {
        std::lock_guard<std::mutex> lock(mutex);
        ranges.emplace_back(first, last);
        threads.push_back(std::this_thread::get_id());
    };
    EXPECT_EQ(runChunks(&pool, 5, 2, record), 3u);
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges, (std::vector<std::pair<size_t, size_t>>{{0, 2}, {2, 4}, {4, 5}}));
    // Without a chunk size or without a pool, the work is one call over the full range on the
    // calling thread. The return value 0 then means that no tasks were made, not that nothing ran.
    for (const auto& [on, chunk] : std::vector<std::pair<thread_coop*, size_t>>{{&pool, 0}, {nullptr, 2}}) {
        ranges.clear();
        threads.clear();
        EXPECT_EQ(runChunks(on, 5, chunk, record), 0u);
        EXPECT_EQ(ranges, (std::vector<std::pair<size_t, size_t>>{{0, 5}}));
        EXPECT_EQ(threads, std::vector<std::thread::id>{std::this_thread::get_id()});
    }
}

// Task 3 throws at once and task 1 only after 30 ms, yet task 1 is reported: the lowest range
// wins, not the earliest failure. Task 4 ends at about 60 ms, after both failures, so the count of
// 6 shows that runChunks waited for it. That wait matters because the callback refers to locals of
// this test.
TEST_F(PoolTest, EveryTaskFinishesBeforeTheFirstFailureIsRethrown) {
    std::atomic<int> finished{0};
    const auto work = [&](size_t first, size_t) {
        // The later failure comes first in time.
        if (first == 1) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (first == 4) std::this_thread::sleep_for(std::chrono::milliseconds(60));
        // Counted before the throw, so that the failing tasks are included in the 6.
        ++finished;
        if (first == 1 || first == 3) throw std::runtime_error("task " + std::to_string(first));
    };
    try {
        runChunks(&pool, 6, 1, work);
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "task 1");
    }
    EXPECT_EQ(finished.load(), 6);
}

TEST_F(PoolTest, ChunkedPairHmmEqualsOneCallAndReportsItsChunks) {
    const std::string hap0 = "ACGTTGCAAGCTTGACCGTAGGCTAACGTTAGCCATGGCATC";
    std::string hap1 = hap0;
    hap1[20] = 'T';
    const std::vector<Allele> seqs{{hap0.c_str(), int32_t(hap0.size()), 1}, {hap1.c_str(), int32_t(hap1.size()), 0}};
    TnRegionReads store;
    std::vector<ReadSegment> segments;
    // Read i takes the 32 bases from offset i, so with i up to 4 each one covers position 20, the
    // only place where the haplotypes differ. Odd reads carry the base of hap1.
    for (int i = 0; i < 5; ++i)
        segments.push_back(
            TnRegionReads::segment(store.add("r" + std::to_string(i), TnRegionReads::TUMOR, 100 + uint32_t(i),
                                             (i % 2 ? hap1 : hap0).substr(size_t(i), 32))));
    const PairHMM hmm(PcrIndelModelLevel::NONE, TnRegionReads::NORMAL);
    RegionLikelihoodRun run;
    run.pairHmm = &hmm;
    run.contig = "chr1";
    run.callStart = 100;
    run.callEnd = 200;
    std::vector<double> one(10, 0.0), chunked(10, 0.0);
    // Cell 2 is row 1, column 0, as a row has two cells. Cell 3 belongs to the same masked row and
    // must keep its 0.0, which is why the comparison below skips both.
    one[2] = chunked[2] = NAN_VALUE;  // a masked row stays as it is
    // The pool and the chunk size are not set yet, so this is the single call that the chunked
    // result is measured against.
    EXPECT_EQ(computeRegionLikelihoods(run, segments, seqs, one.data()), 0u);
    run.pool = &pool;
    // Four cells are two rows, so the five reads split into rows 0-1, 2-3 and 4.
    run.chunkSize = 4;
    std::mutex debugMutex;
    run.debug = DebugOutput(DebugOutput::PAIR_HMM, &debugMutex);
    testing::internal::CaptureStderr();
    EXPECT_EQ(computeRegionLikelihoods(run, segments, seqs, chunked.data()), 3u);
    const std::string err = testing::internal::GetCapturedStderr();
    // Only the start of the captured text is compared; whatever follows these two lines is not
    // tested.
    EXPECT_EQ(err.rfind("+chr1:100-200 R5xH2\nCHUNK chr1:100-200 R5xH2 split into 3 chunks\n", 0), 0u) << err;
    for (size_t c = 0; c < 10; ++c) {
        if (c == 2 || c == 3) continue;
        // Exact equality: a row's likelihoods may not depend on which other rows share its chunk.
        EXPECT_EQ(chunked[c], one[c]) << c;
        EXPECT_LT(one[c], 0.0) << c;
    }
    EXPECT_TRUE(std::isnan(chunked[2]));
    EXPECT_EQ(chunked[3], 0.0);
}

TEST_F(PoolTest, AFailingPairHmmTaskIsRethrownAfterAllTasks) {
    const std::string hap = "ACGTTGCAAGCTTGACCGTAGGCTAACGTTAGCCATGGCATC";
    const std::vector<Allele> seqs{{hap.c_str(), int32_t(hap.size()), 1}, {hap.c_str(), int32_t(hap.size()), 0}};
    TnRegionReads store;
    std::vector<ReadSegment> segments;
    for (int i = 0; i < 5; ++i)
        segments.push_back(store.segmentOf("r" + std::to_string(i), TnRegionReads::TUMOR, 100, 32));
    const PairHMM hmm(std::make_unique<FailingPairHmmModel>());
    RegionLikelihoodRun run;
    run.pairHmm = &hmm;
    run.pool = &pool;
    run.chunkSize = 4;
    std::vector<double> cells(10, 0.0);
    // The chunks are r0-r1, r2-r3 and r4, and the model throws for any read, so all three tasks
    // fail. The message must name r0, from the first chunk, whichever task failed first.
    EXPECT_THROW_MSG(computeRegionLikelihoods(run, segments, seqs, cells.data()), RuntimeError, "failed r0");
}

struct FitCase {
    const char* name;
    int32_t length;
    std::vector<double> row;
    bool fits;
};

// An allowed error is worth -4, and the best cell of a row must reach the total. 50 bases allow 50
// * 0.02 = 1 error, so -4.0 fits and -4.01 does not. 120 bases would allow 2.4, but the maximum of
// 2 holds the limit at -8. In the masked row the 0.0 would fit by itself; the NaN beside it rules
// the read out.
const FitCase FIT_CASES[] = {
    {"FiftyBasesAllowOneError", 50, {-20.0, -4.0}, true},
    {"FiftyBasesJustBelow", 50, {-20.0, -4.01}, false},
    {"ManyBasesCappedAtTheMaximum", 120, {-8.0, -30.0}, true},
    {"ManyBasesBelowTheCap", 120, {-8.1, -30.0}, false},
    {"MaskedRow", 50, {NAN_VALUE, 0.0}, false},
    {"AllMinusInfinity", 50, {NEG_INF, NEG_INF}, false},
};

class FitMarks : public testing::TestWithParam<FitCase> {};

TEST_P(FitMarks, AllowanceOfTwoPercentCappedByMaxErrors) {
    const FitCase& c = GetParam();
    TnRegionReads store;
    const std::vector<ReadSegment> segs{store.segmentOf("r", TnRegionReads::TUMOR, 100, c.length)};
    // The base filter bit is set beforehand in all cases, so a missing haplotype bit can only come
    // from the row of likelihoods.
    std::vector<uint32_t> status{CLIP_PASS_BASE_FILTER};
    markFittingReads(segs, 2, c.row.data(), 2.0, status);
    EXPECT_EQ((status[0] & CLIP_PASS_HAPLOTYPE_FILTER) != 0, c.fits);
}

INSTANTIATE_TEST_SUITE_P(Table, FitMarks, testing::ValuesIn(FIT_CASES),
                         [](const testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

TEST(HaplotypeOrder, DecreasingScoreTiesByIndex) {
    std::vector<std::unique_ptr<Haplotype>> haps;
    // Plain pointers to objects owned by haps; they stay valid while haps grows, since only the
    // owning pointers are relocated.
    std::vector<const Haplotype*> list;
    for (double score : {1.0, 3.0, 3.0, 2.0}) {
        haps.push_back(std::make_unique<Haplotype>());
        haps.back()->score = score;
        list.push_back(haps.back().get());
    }
    EXPECT_EQ(haplotypeOrder(list), (std::vector<int32_t>{1, 2, 3, 0}));
}

// Rows of three haplotypes: 5 reads best on 0, 3 best on 2, 2 poor reads,
// one masked read and one normal read (left out of a tumor-only count).
class AreaInfoTest : public testing::Test {
protected:
    // Appends one read to three parallel lists. calc_area_info finds the cells of read r at r
    // times the haplotype count, so rows added within one test must all have that width.
    void add(std::vector<double> row, uint32_t status, int32_t sample = TnRegionReads::TUMOR) {
        segments.push_back(store.segmentOf("r" + std::to_string(segments.size()), sample, 100, 50));
        clipstatus.push_back(status);
        cells.insert(cells.end(), row.begin(), row.end());
    }
    TnRegionReads store;
    std::vector<ReadSegment> segments;
    std::vector<uint32_t> clipstatus;
    std::vector<double> cells;
};

TEST_F(AreaInfoTest, CountsEntropyAndTheLine) {
    const uint32_t fit = CLIP_PASS_BASE_FILTER | CLIP_PASS_HAPLOTYPE_FILTER;
    for (int i = 0; i < 5; ++i) add({-1, -3, -2}, fit);
    for (int i = 0; i < 3; ++i) add({-3, -2, -1}, fit);
    for (int i = 0; i < 2; ++i) add({-9, -9, -9}, CLIP_PASS_BASE_FILTER);
    add({NAN_VALUE, 0, 0}, 0);
    add({-1, -3, -2}, fit, TnRegionReads::NORMAL);
    AreaInfo info;
    ASSERT_TRUE(calc_area_info(3, {0, 1, 2}, cells.data(), segments, clipstatus, info,
                               AreaReads{true, false, TnRegionReads::TUMOR}, false));
    // 5 + 3 + 2 tumor reads are counted; the masked one and the normal one are not. Lacking the
    // haplotype bit makes a read poor, and the other 8 are the diploid count.
    EXPECT_EQ(info.tot_read_cnt, 10);
    EXPECT_EQ(info.poor_read_cnt, 2);
    EXPECT_EQ(info.diploid_read_cnt, 8);
    EXPECT_EQ(info.hap_cnt, 3);
    // Shares of ten reads: 0.5 for haplotype 0, 0.3 for haplotype 2, and the poor 0.2 entering as
    // two shares of 0.1. Haplotype 1 has no reads and adds no term. The sum is about 1.168.
    EXPECT_DOUBLE_EQ(info.entropy, -(0.5 * std::log(0.5) + 0.3 * std::log(0.3)) - 0.2 * std::log(0.1));
    // The start is printed one higher, 99 as 100, while the end stays 200. The two fractions are
    // 8/10 and 2/10.
    EXPECT_EQ(areaInfoLine("chr1", 99, 200, info),
              "chr1\t100\t200\t10\t8\t2\t0.800000\t0.200000\t" + std::to_string(info.entropy) + "\t3\t0\n");
    AreaInfo all;
    // The second flag lets the normal read in, which raises the total from 10 to 11.
    ASSERT_TRUE(calc_area_info(3, {0, 1, 2}, cells.data(), segments, clipstatus, all,
                               AreaReads{true, true, TnRegionReads::TUMOR}, false));
    EXPECT_EQ(all.tot_read_cnt, 11);
    AreaInfo none;
    none.entropy = 7;
    // Offset 30 is row 10 of three cells, the masked read. With no read to count the call returns
    // false and leaves the result untouched, so the 7 stays.
    EXPECT_FALSE(calc_area_info(3, {0, 1, 2}, cells.data() + 30, {segments[10]}, {0u}, none,
                                AreaReads{true, true, TnRegionReads::TUMOR}, false));
    EXPECT_EQ(none.entropy, 7);
}

TEST_F(AreaInfoTest, ADifferenceBelowOneMillionthGoesToTheFirstInOrder) {
    const uint32_t fit = CLIP_PASS_BASE_FILTER | CLIP_PASS_HAPLOTYPE_FILTER;
    add({-1.0, -1.0 + 5e-7}, fit);  // a tie: haplotype 1 comes first in the order
    // Haplotype 1 is tried first, so haplotype 0 must lead by more than 1e-6 to take a read. It
    // leads by 2e-6 here and trails by 5e-7 in the row above, which gives one read to each
    // haplotype and an entropy of ln 2 = 0.693147.
    add({-1.0 + 2e-6, -1.0}, fit);  // a lead: haplotype 0
    AreaInfo info;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(calc_area_info(2, {1, 0}, cells.data(), segments, clipstatus, info,
                               AreaReads{true, false, TnRegionReads::TUMOR}, true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "In calcEntropy, totReadCnt = 2, badReadCnt = 0, readCnt for alleles are : 1 1 , Entropy = 0.693147 , "
              "Base entropy for diploidy is 0.693147\n");
    // Two rows again, matching the two segments and status words already added. Both reads go to
    // haplotype 1, and the line says 0 2: counts are printed by haplotype index, not in the order
    // passed in.
    cells = {-1.0, -1.0 + 5e-7, -1.0, -1.0 + 5e-7};
    testing::internal::CaptureStderr();
    calc_area_info(2, {1, 0}, cells.data(), segments, clipstatus, info, AreaReads{true, false, 0}, true);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("are : 0 2 ,"), std::string::npos);
}

// A segment whose layout moved the good bases of a leading soft clip next to
// the alignment starts one base later than its own alignment puts them; at
// the start of the reference window its record is cut to start inside the
// window, its CIGAR and bases agreeing, and the run goes on.
TEST(RegionHapBam, ShiftedSoftClipAtTheWindowStartIsCutToTheWindow) {
    testkit::TempDir dir;
    const std::string header = "@HD\tVN:1.5\tSO:coordinate\n@SQ\tSN:chr1\tLN:2000\n@RG\tID:rg1\tSM:s1\n";
    // The file supplies the header and read group that the writers need; its one read q does not
    // appear in the result.
    testkit::writeFile(dir.file("in.sam"), header + "q\t0\tchr1\t1\t60\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:rg1\n");
    ASSERT_EQ(testkit::runCommand("samtools view -b -o " + dir.file("in.bam") + " " + dir.file("in.sam")).status, 0);
    const std::unique_ptr<BAMHandle> handle = openAlignmentFile(dir.file("in.bam"), nullptr, false);
    const BAMHeader bamHeader(std::vector<BamHeaderSource*>{handle.get()}, std::vector<ReadHeaderModifier*>{});
    SamHeaderLines lines;
    lines.header = &bamHeader;

    // 5S15M at 200 whose only good bases are the clip's first four.
    const std::string bases = "ACGTACGTACGTACGTACGT";
    std::vector<uint8_t> quals(20, 2);
    // Qualities of 40 and 2 lie on either side of the 10 passed to init, so just these four bases
    // of the clip count as good.
    for (int i = 0; i < 4; ++i) quals[size_t(i)] = 40;
    const std::vector<CigarOp> cigar = parseCigar("5S15M");
    Read read;
    read.name = "r";
    read.tid = 0;
    read.mateTid = -1;
    read.start = 200;
    read.end = 215;
    read.length = 20;
    read.bases = bases.c_str();
    read.quals = quals.data();
    read.cigar = cigar.data();
    read.cigarCount = int32_t(cigar.size());
    read.mapq = 60;
    read.readGroup = &bamHeader.readGroups[0];
    ReadSegment segment;
    // By its own alignment the read's first base sits at 200 - 5 = 195, one before the window. The
    // layout drops the poor fifth clip base and puts the four good ones at 196 to 199.
    ASSERT_TRUE(ReadSegment::init(&read, 196, 400, 10, segment, 0));
    ASSERT_EQ(segment.refStart, 196u);  // the clip's bases moved up by one

    const std::string ref(104, 'A');
    const Haplotype refHaplotype(ref.c_str(), ref.size(), GenomeLoc{196, 300, "chr1"}, true, 0,
                                 {makeCigarOp(uint32_t(ref.size()), CIGAR_MATCH)});
    const std::vector<const Haplotype*> haplotypes;
    const std::vector<ReadSegment> segments{segment};
    // One entry per segment is needed here and in clipstatus. The null entry means this read has
    // no realigned form, and the empty haplotype list leaves it none to be assigned to.
    const std::vector<std::unique_ptr<RealignedRead>> realigned(1);
    const std::vector<uint32_t> clipstatus(1, 0);
    // The region holds only pointers to these locals, so they must live until writeRegionHapBam
    // returns.
    RegionHapBam region;
    region.regionStart = 196;
    region.refHaplotype = &refHaplotype;
    region.haplotypes = &haplotypes;
    region.inputSegments = &segments;
    region.realignedSegments = &segments;
    region.realigned = &realigned;
    region.clipstatus = &clipstatus;

    HapBamWriter main(bamHeader, lines, {});
    main.open(dir.file("hap.bam"));
    auto worker = HapBamWriter::cloneForWorker(main);
    worker->open(dir.file("w.bam"));
    worker->beginRange(0, 2000);
    writeRegionHapBam(*worker, region);
    // endRange is evaluated before merge is entered, so the worker's range is finished by the time
    // its file is merged. The main file must be closed before samtools reads it.
    main.merge(dir.file("w.bam"), worker->endRange());
    main.close();
    // The good bases ACGT lie at 195 to 198 by the read's own alignment. Cutting the one before
    // 196 leaves CGT as 3M, and position 196 is written as 197 because SAM counts from 1.
    EXPECT_EQ(testkit::runCommand("samtools view " + dir.file("hap.bam") + " | cut -f 1-6,10").output,
              "r\t0\tchr1\t197\t60\t3M\tCGT\n");
}

TEST(DumpReadLine, WritesTheSegmentClampedToTheRead) {
    TnRegionReads reads;
    const Read* read = reads.add("q1", TnRegionReads::NORMAL, 2, "ACGTAC", 50, 1);
    std::string out;
    // The half-open range 1 to 4 of ACGTAC is CGT, quality 30 prints as '?' (30 + 33 = 63), and
    // position 2 becomes 3. The flag bits of the read are placed above the 16 BAM flag bits, so 1
    // shows as 65536.
    dumpReadLine(out, 3, *read, 2, 1, 4, read->getQual(), TnRegionReads::NORMAL);
    // The range is clamped to 0 to 6, the whole read. Null qualities leave out the last column
    // together with its tab.
    dumpReadLine(out, 4, *read, 7, -2, 9, nullptr, TnRegionReads::NORMAL);  // offsets beyond both ends
    // An end before the start gives empty bases and qualities but keeps their tabs. The letter
    // depends on the last argument: with the tumor index passed as the normal sample, this same
    // read prints T.
    dumpReadLine(out, 5, *read, 2, 4, 1, read->getQual(), TnRegionReads::TUMOR);
    EXPECT_EQ(out,
              "R3\tN\tq1\t3\t50\t65536\tCGT\t???\n"
              "R4\tN\tq1\t8\t50\t65536\tACGTAC\n"
              "R5\tT\tq1\t3\t50\t65536\t\t\n");
}

// The reads after the masking, 3 of 5 scored (rows 1 and 3 masked; the
// first read with the badmate bit): the second caller numbers its lines 0
// to 2 with the BAM flags only and reports R3 with the call start + 1; the
// tumor-normal form keeps the segment indexes and the whole flag word.
struct FilteredCase {
    const char* name;
    bool secondCaller;
    std::vector<std::string> lines;  // each line's first three fields
};

const FilteredCase FILTERED_CASES[] = {
    {"SecondCaller",
     true,
     {"c reads after filtering:", "R0\tT\tr0\t101\t60\t0", "R1\tT\tr2\t101\t60\t0", "R2\tN\tr4\t101\t60\t0",
      "+chr1:101-200 R3xH2"}},
    {"TumorNormal",
     false,
     {"reads after filtering:", "R0\tT\tr0\t101\t60\t65536", "R2\tT\tr2\t101\t60\t0", "R4\tN\tr4\t101\t60\t0"}},
};

class FilteredReadsTest : public testing::TestWithParam<FilteredCase> {};

TEST_P(FilteredReadsTest, NumbersTheScoredReads) {
    TnRegionReads store;
    std::vector<ReadSegment> segments;
    for (int i = 0; i < 5; ++i)
        segments.push_back(store.segmentOf("r" + std::to_string(i),
                                           i == 4 ? TnRegionReads::NORMAL : TnRegionReads::TUMOR, 100, 12, 60,
                                           i == 0 ? 1 : 0));
    std::vector<uint32_t> status{CLIP_PASS_BASE_FILTER, 0, CLIP_PASS_BASE_FILTER, 0, CLIP_PASS_BASE_FILTER};
    std::vector<double> cells(10, -1.0);
    // Cells 2 and 6 open rows 1 and 3, the same rows whose status word is 0; the two marks have to
    // agree.
    cells[2] = cells[6] = NAN_VALUE;
    FilteredReads how;
    how.secondCaller = GetParam().secondCaller;
    how.dump = true;
    how.contig = "chr1";
    how.callStart = 100;
    how.callEnd = 200;
    how.normalSampleId = TnRegionReads::NORMAL;
    std::vector<std::string> firstFields;
    for (const std::string& line :
         testkit::splitText(filteredReadsDump(how, segments, status, cells.data(), 2), '\n')) {
        const std::vector<std::string> f = testkit::splitText(line, '\t');
        std::string head;
        // At most six fields of a line are kept, up to the flags, so bases and qualities are not
        // compared.
        for (size_t k = 0; k < f.size() && k < 6; ++k) head += (k ? "\t" : "") + f[k];
        firstFields.push_back(head);
    }
    EXPECT_EQ(firstFields, GetParam().lines);
    // A masked row with the scored bit breaks the invariant; the second
    // caller tests it only with its dump.
    status[1] = CLIP_PASS_BASE_FILTER;
    EXPECT_THROW_MSG(filteredReadsDump(how, segments, status, cells.data(), 2), RuntimeError,
                     "!(clipstatus[ir] & CLIP_PASS_BASE_FILTER)");
    how.dump = false;
    how.check = false;
    // The inconsistent row is still present. With both dump and check off it is not tested, and
    // the text is empty.
    EXPECT_EQ(filteredReadsDump(how, segments, status, cells.data(), 2), "");
}

INSTANTIATE_TEST_SUITE_P(Table, FilteredReadsTest, testing::ValuesIn(FILTERED_CASES),
                         [](const testing::TestParamInfo<FilteredCase>& info) { return std::string(info.param.name); });

TEST(HapMappingQuality, TenTimesTheLeadRoundedAndClamped) {
    // Ten times the lead of the best value over the second: 2.46 gives 24.6, rounded to 25, and
    // 0.05 gives 0.5, rounded up to 1. A lead of 39 would be 390 and is held at 254, just below
    // the 255 that SAM uses for an unavailable quality; a lone haplotype also gets 254. Two minus
    // infinities have no defined difference and must give 0.
    const std::vector<std::pair<std::vector<double>, int>> cases{{{-1.0, -1.0}, 0},    {{-1.0, -3.46}, 25},
                                                                 {{-1.0, -1.05}, 1},   {{-1.0}, 254},
                                                                 {{-1.0, -40.0}, 254}, {{NEG_INF, NEG_INF}, 0}};
    for (const auto& [row, mapq] : cases) EXPECT_EQ(int(hapMappingQuality(row.data(), row.size())), mapq) << row[0];
}

}  // namespace
