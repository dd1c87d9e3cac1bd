/*
 * Exercises the writing of haplotype and realigned reads to BAM, from single records up to a
 * merged, indexed file. Reads become records tagged with their region, worker writers put them
 * into part files as ranges, and a main writer merges those ranges in shard order. A range is made
 * by beginRange, add and endRange on an opened worker, and merge needs the part's path together
 * with that range. Most results are compared as samtools text, where positions are 1-based while
 * the reads here are 0-based. The last, parameterised test writes no file and checks how a read's
 * own alignment is cut to a clip.
 */
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/haplotype/CigarUtils.h"
#include "algo/assembler/haplotype/Haplotype.h"
#include "algo/vcall/core/HapBamWriter.h"
#include "algo/vcall/core/HapReads.h"
#include "base/Exception.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/OpenAlignmentFile.h"
#include "readdata/bam/SamHeaderText.h"
#include "readdata/read/ReadSegment.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

// Two contigs of 2000 bases: tid 0 is chr1 and tid 1 is chr2. Positions in the tests must stay
// below 2000, and shards that run to 2000 end with the contig.
const std::string HEADER =
    "@HD\tVN:1.5\tSO:coordinate\n@SQ\tSN:chr1\tLN:2000\n@SQ\tSN:chr2\tLN:2000\n"
    "@RG\tID:rg1\tSM:s1\n";

// The merged header of a one-read input, the read group, and a writer's lines.
class HapBamFixture : public testing::Test {
protected:
    // The merged header is built from a real file, so a one-read BAM is written and opened first.
    // That read never reaches the outputs; it is there to carry the header and its read group.
    void SetUp() override {
        const std::string input = dir.file("in.bam");
        testkit::writeBam(input, HEADER + "q\t0\tchr1\t1\t60\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:rg1\n");
        handle = openAlignmentFile(input, nullptr, false);
        header = std::make_unique<BAMHeader>(std::vector<BamHeaderSource*>{handle.get()},
                                             std::vector<ReadHeaderModifier*>{});
        // A plain pointer: the fixture owns the header, so it stays valid for each writer that a
        // test creates from these lines.
        lines.header = header.get();
    }

    // A read of `length` bases named `name` at `pos` on `tid`, all matches.
    Read makeRead(const char* name, int32_t tid, uint32_t pos, int32_t length) {
        // Read holds pointers to its operations, bases and qualities, so the fixture keeps the
        // storage. Each operation sits in its own allocation and does not move when the vector
        // grows.
        ops.push_back(std::make_unique<CigarOp>(makeCigarOp(uint32_t(length), CIGAR_MATCH)));
        baseTexts.push_back(std::string(size_t(length), 'A'));
        // Quality 30 appears as '?' in SAM text (30 + 33 = 63), which is what the expected lines
        // below contain.
        qualTexts.push_back(std::vector<uint8_t>(size_t(length), 30));
        Read r;
        r.name = name;
        r.tid = r.mateTid = tid;
        r.start = pos;
        // The end is exclusive: 20 bases at 200 end at 220.
        r.end = pos + uint32_t(length);
        r.length = length;
        r.bases = baseTexts.back().data();
        r.quals = qualTexts.back().data();
        r.cigar = ops.back().get();
        r.cigarCount = 1;
        r.mapq = 20;
        r.readGroup = &header->readGroups[0];
        return r;
    }

    // The record of `read` tagged with region [start, end).
    static std::unique_ptr<BamRecord> tagged(const Read& read, uint32_t start, uint32_t end) {
        auto record = std::make_unique<BamRecord>();
        read.toBam(*record);
        // Region 100 to 200 gives "A100_200_H-1". The record is all that add receives, so the
        // region's bounds reach the writer through this tag alone.
        const std::string zh = "A" + std::to_string(start) + "_" + std::to_string(end) + "_H-1";
        // The length counts the terminating NUL, which is part of a Z value in BAM.
        EXPECT_EQ(appendAuxTag(*record, "ZH", 'Z', zh.size() + 1, zh.c_str()), 0);
        return record;
    }

    // Writes the `records` (name, tid, pos, region) of shard [start, end)
    // as a range of the worker's open part.
    struct Rec {
        const char* name;
        int32_t tid;
        uint32_t pos, regionStart, regionEnd;
    };
    HapBamRange writeRange(HapBamWriter& worker, uint32_t start, uint32_t end, const std::vector<Rec>& records) {
        worker.beginRange(start, end);
        for (const Rec& rec : records)
            worker.add(tagged(makeRead(rec.name, rec.tid, rec.pos, 10), rec.regionStart, rec.regionEnd));
        HapBamRange range = worker.endRange();
        // endRange has to empty the heap; a record left behind would end up in the next shard's
        // range.
        EXPECT_EQ(worker.buffered(), 0u);
        // The count covers all records added, including those that merge drops later: shard 2 of
        // the merge test counts five, of which h and e survive.
        EXPECT_EQ(range.records, int64_t(records.size()));
        return range;
    }

    // samtools view columns QNAME FLAG RNAME POS MAPQ CIGAR, one line per record.
    static std::string view(const std::string& path, const char* columns = "1-6") {
        return testkit::runCommand("samtools view " + path + " | cut -f" + columns).output;
    }

    // Declared first and so destroyed last: the header and the open handle go before the directory
    // that holds their file.
    testkit::TempDir dir;
    std::unique_ptr<BAMHandle> handle;
    std::unique_ptr<BAMHeader> header;
    SamHeaderLines lines;
    std::vector<std::unique_ptr<CigarOp>> ops;
    std::deque<std::string> baseTexts;  // a deque: the reads point into its texts
    std::deque<std::vector<uint8_t>> qualTexts;
};

// Neighbouring shards both work on the regions across their boundary: the
// merge keeps the first shard's records of them and every region that
// starts in its own shard, in coordinate order across the shards.
TEST_F(HapBamFixture, MergeDropsTheRepeatedRegionAndKeepsCoordinateOrder) {
    // A missing tool fails the test instead of passing it unnoticed.
    if (!testkit::haveTool("samtools")) FAIL() << "samtools missing";
    HapBamWriter main(*header, lines, {});
    const std::string out = dir.file("hap.bam");
    main.open(out);
    // Shards 1, 3 and 4 go to the first worker's part, shard 2 to the
    // second's; shard 1 is merged while its part still grows.
    const std::string one = dir.file("w1.bam"), two = dir.file("w2.bam");
    auto first = HapBamWriter::cloneForWorker(main), second = HapBamWriter::cloneForWorker(main);
    first->open(one);
    second->open(two);
    // Added out of order: the heap writes them in record order.
    main.merge(
        one, writeRange(
                 *first, 0, 200,
                 {{"b", 0, 150, 100, 200}, {"d", 0, 250, 180, 300}, {"a", 0, 100, 100, 200}, {"c", 0, 190, 180, 300}}));
    // Dropped: x, this shard's take on a region from before it, and the
    // copies of c and d; kept: h, which starts here before d's region ends.
    const HapBamRange shard2 = writeRange(*second, 200, 2000,
                                          {{"x", 0, 195, 190, 260},
                                           {"c", 0, 190, 180, 300},
                                           {"h", 0, 210, 205, 350},
                                           {"d", 0, 250, 180, 300},
                                           {"e", 0, 330, 320, 400}});
    // An empty shard on the second contig: its range has zero records, and merging it must neither
    // fail nor add anything.
    const HapBamRange shard3 = writeRange(*first, 0, 90, {});
    // Its first region starts before it, but no region of it came before.
    const HapBamRange shard4 = writeRange(*first, 90, 2000, {{"f", 1, 20, 10, 90}, {"g", 1, 95, 90, 150}});
    // Merges run in shard order, whichever part holds the shard. Shards 3 and 4 were already
    // appended to the first part by now, so each range has to be found by its own start and record
    // count.
    main.merge(two, shard2);
    main.merge(one, shard3);
    main.merge(one, shard4);
    first->close();
    second.reset();  // finishes its part
    main.close();
    // The index is made for the merged output and not for the parts, which are read back range by
    // range.
    EXPECT_TRUE(testkit::pathExists(out + ".bai"));
    for (const std::string& part : {one, two}) EXPECT_FALSE(testkit::pathExists(part + ".bai"));

    // Read d at 250 comes from shard 1 but h at 210 from shard 2, so main must hold d back until
    // shard 2 is merged. Writing shard 1 straight through would put h after d.
    EXPECT_EQ(view(out, "1,3,4"),
              "a\tchr1\t101\nb\tchr1\t151\nc\tchr1\t191\nh\tchr1\t211\nd\tchr1\t251\ne\tchr1\t331\n"
              "f\tchr2\t21\ng\tchr2\t96\n");
    EXPECT_EQ(testkit::runCommand("samtools quickcheck " + out + " && echo ok").output, "ok\n");
    // Indexing fails on records out of coordinate order, so success here confirms the order as
    // samtools sees it.
    EXPECT_EQ(testkit::runCommand("samtools index -o " + dir.file("x.bai") + " " + out + " && echo ok").output, "ok\n");
    EXPECT_EQ(testkit::runCommand("samtools sort -o " + dir.file("s.bam") + " " + out + " && echo ok").output, "ok\n");
    // No two records share a position, so sorting a file already in order must give the same
    // lines.
    EXPECT_EQ(view(dir.file("s.bam")), view(out));
}

TEST_F(HapBamFixture, FlushWritesOnlyRecordsBeforeTheLimit) {
    // Main is never opened here: a worker can be cloned and used without it. Records are also
    // added outside a range.
    HapBamWriter main(*header, lines, {});
    auto worker = HapBamWriter::cloneForWorker(main);
    worker->open(dir.file("w.bam"));
    worker->add(tagged(makeRead("x", 0, 300, 5), 300, 400));
    worker->add(tagged(makeRead("y", 0, 100, 5), 100, 200));
    // The limit is exclusive: y at 100 is written, while x at 300 stays until the limit is 301.
    worker->flush(300);
    EXPECT_EQ(worker->buffered(), 1u);
    worker->flush(301);
    EXPECT_EQ(worker->buffered(), 0u);
    worker->close();
}

TEST_F(HapBamFixture, MergeOfAMissingFileOrRecordFails) {
    HapBamWriter main(*header, lines, {});
    main.open(dir.file("hap.bam"));
    const std::string part = dir.file("w.bam");
    auto worker = HapBamWriter::cloneForWorker(main);
    worker->open(part);
    HapBamRange range = writeRange(*worker, 0, 2000, {{"a", 0, 100, 100, 200}});
    worker->close();
    const std::string missing = dir.file("none.bam");
    // Holds the path by reference, so the strings it names must outlive the cases. The message is
    // a prefix, which leaves room for further detail after it.
    struct Case {
        const std::string& path;
        HapBamRange range;
        std::string message;
    };
    // The second range starts at the right place but claims two records where the part holds one,
    // so reading runs into the end of the file.
    const Case cases[] = {
        {missing, range, "Error: Failed to read " + missing + ": "},
        {part, HapBamRange{range.begin, 2, 0, 2000}, "Error: Failed to read " + part + ": corrupted or truncated"}};
    for (const Case& c : cases) {
        try {
            main.merge(c.path, c.range);
            ADD_FAILURE() << "no exception for " << c.path;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
    // Closing must still work after both failed merges; an exception here would fail the test.
    main.close();
}

TEST_F(HapBamFixture, HaplotypeAndRealignedReadsAsRecords) {
    if (!testkit::haveTool("samtools")) FAIL() << "samtools missing";
    Read templ = makeRead("t", 0, 95, 30);
    // The location's contig name is absent from the header, yet the record prints chr1, the tid of
    // the template. The template's start 95 and mapping quality 20 do not appear in the output.
    Haplotype hap("ACGTA", 5, GenomeLoc{100, 104, "c1"}, false, 0, parseCigar("2M1I2M"));
    HapRead hapRead(hap, templ);

    Read source = makeRead("r", 0, 200, 20);
    baseTexts.back() = "AAAAACCCCCGGGGGTTTTT";
    // Assigning the new text may have reallocated the string, so the pointer set by makeRead is
    // taken again.
    source.bases = baseTexts.back().data();
    ReadSegment clip{&source, 2, 17, 202, 217};
    // The leading 2D is dropped and moves the start from 300 to 302; 15M then ends at 317. The
    // constructor also rewrites the clip to point to the new read, with offsets counted from that
    // read's first base. Each further realignment of the source therefore starts from a fresh
    // clip.
    RealignedRead leadingDeletion(clip, 300, parseCigar("2D15M"), 1, false);
    EXPECT_EQ(clip.read, &leadingDeletion);
    EXPECT_EQ(clip.refStart, 302u);
    EXPECT_EQ(clip.refEnd, 317u);
    EXPECT_EQ(clip.readStart, 0);
    EXPECT_EQ(clip.readEnd, 15);

    ReadSegment clip2{&source, 0, 15, 200, 215};
    // With the last argument true, insertions at the ends become soft clips: 3I10M2I turns into
    // 3S10M2S. Just the 10M consume reference, so the read spans 400 to 410.
    RealignedRead insertions(clip2, 400, parseCigar("3I10M2I"), 0, true);
    ReadSegment clip3{&source, 0, 15, 200, 215};
    RealignedRead keptInsertions(clip3, 500, parseCigar("3I10M2I"), 0, false);

    HapBamWriter main(*header, lines, {});
    const std::string path = dir.file("hap.bam");
    main.open(path);
    auto worker = HapBamWriter::cloneForWorker(main);
    worker->open(dir.file("w.bam"));
    worker->beginRange(0, 2000);
    worker->add(tagged(hapRead, 100, 200));
    worker->add(tagged(leadingDeletion, 300, 330));
    worker->add(tagged(insertions, 400, 430));
    worker->add(tagged(keptInsertions, 500, 530));
    main.merge(dir.file("w.bam"), worker->endRange());
    main.close();
    // Columns 7 and 9 are left out. Column 8 is 1 for the realigned reads because makeRead sets a
    // mate contig but no mate position.
    EXPECT_EQ(view(path, "1-6,8,10,11,12-"),
              "HAPLOTYPE\t64\tchr1\t101\t60\t2M1I2M\t101\tACGTA\tIIIII\tZH:Z:A100_200_H-1\n"
              "r\t0\tchr1\t303\t20\t15M\t1\tAAACCCCCGGGGGTT\t???????????????\tRG:Z:rg1\tZH:Z:A300_330_H-1\n"
              "r\t0\tchr1\t401\t20\t3S10M2S\t1\tAAAAACCCCCGGGGG\t???????????????\tRG:Z:rg1\tZH:Z:A400_430_H-1\n"
              "r\t0\tchr1\t501\t20\t3I10M2I\t1\tAAAAACCCCCGGGGG\t???????????????\tRG:Z:rg1\tZH:Z:A500_530_H-1\n");
    EXPECT_EQ(leadingDeletion.hapIndex, 1);
    EXPECT_EQ(leadingDeletion.end, 317u);
    EXPECT_EQ(insertions.end, 410u);
}

// A read's own alignment cut to a clip.
struct ClipCase {
    const char* name;
    const char* cigar;  // of a 20-base read at 200
    // Offsets count stored bases, so hard clips do not shift them: all of 3H20M2H is 0 to 20.
    int32_t readStart, readEnd;
    uint32_t refStart, refEnd;
    bool softClipEnds;
    const char* expectCigar;
    uint32_t expectStart, expectEnd;
};

class RealignedClipTest : public HapBamFixture, public testing::WithParamInterface<ClipCase> {};

TEST_P(RealignedClipTest, CutsTheAlignment) {
    const ClipCase& c = GetParam();
    Read source = makeRead("r", 0, 200, 20);
    const std::vector<CigarOp> cigar = parseCigar(c.cigar);
    // The read borrows the operations, so the parsed vector has to live as long as the read is
    // used.
    source.cigar = cigar.data();
    source.cigarCount = int32_t(cigar.size());
    ReadSegment clip{&source, c.readStart, c.readEnd, c.refStart, c.refEnd};
    RealignedRead cut(c.softClipEnds, clip);
    EXPECT_EQ(readCigarToString(cut), c.expectCigar);
    EXPECT_EQ(cut.start, c.expectStart);
    EXPECT_EQ(cut.end, c.expectEnd);
    EXPECT_EQ(cut.length, c.readEnd - c.readStart);
    // No haplotype takes part in this constructor, which -1 records.
    EXPECT_EQ(cut.hapIndex, -1);
}

// The clip's reference range decides what a soft clip becomes. With 15M5S the alignment ends at
// 215: a clip to 220 reaches over the soft-clipped bases and turns them into matches (10M), one to
// 215 keeps them (5M5S). With 5S15M at 200, read base 0 lies at 200 - 5 = 195, so the last case
// starts at 195 although its clip says 197. In the deletion case, 5M5D5M spans 15 reference bases,
// 205 to 220.
INSTANTIATE_TEST_SUITE_P(
    Cases, RealignedClipTest,
    testing::Values(ClipCase{"Middle", "20M", 5, 15, 205, 215, false, "10M", 205, 215},
                    ClipCase{"HardClipsDropped", "3H20M2H", 0, 20, 200, 220, false, "20M", 200, 220},
                    ClipCase{"DeletionInside", "10M5D10M", 5, 15, 205, 220, false, "5M5D5M", 205, 220},
                    ClipCase{"EndInsertionsSoftClipped", "2I16M2I", 0, 20, 200, 216, true, "2S16M2S", 200, 216},
                    ClipCase{"TrailingSoftClipReached", "15M5S", 10, 20, 210, 220, false, "10M", 210, 220},
                    ClipCase{"TrailingSoftClipKept", "15M5S", 10, 20, 210, 215, false, "5M5S", 210, 215},
                    ClipCase{"LeadingSoftClipAsMatch", "5S15M", 0, 10, 195, 205, false, "10M", 195, 205},
                    ClipCase{"LeadingSoftClipShiftsTheClip", "5S15M", 0, 4, 197, 201, false, "4M", 195, 199}),
    [](const testing::TestParamInfo<ClipCase>& info) { return info.param.name; });

}  // namespace
