// BAM handle and BAI index against samtools on one generated, sorted and
// indexed BAM: header, record-by-record rewrite, region and unplaced
// queries, and our own indexes (built while reading, while writing, and
// merged from part builders) answering through samtools.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "readdata/bam/BamTestFiles.h"
#include "readdata/bam/OpenAlignmentFile.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BAMImpl.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/bam/BamRawHeader.h"
#include "readdata/bam/BamRecord.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

using testkit::readFile;
using testkit::runCommand;

namespace {

struct ContigSpec {
    const char* name;
    int32_t length;
};
// A contig's place in this array is its tid: the generator, Region::text and identity all index by
// it, so the order must match the contig order of the BAM header. The lengths give 9, 4 and 1
// inner edges of 16,384 bases.
const ContigSpec CONTIGS[] = {{"chrA", 150000}, {"chrB", 70000}, {"chrC", 20000}};
// No reads start in this stretch of chrB.
constexpr int32_t GAP_BEGIN = 30000, GAP_END = 40000;

// Reads drawn from a synthetic genome of the contigs: random starts, starts
// around the 16 kb windows of the linear index, one at each contig's start
// and one ending at its end; several CIGAR shapes, unmapped reads placed
// with a mate, and unplaced reads.
std::string generateSam() {
    testkit::SyntheticGenome::Lengths lengths;
    for (const auto& c : CONTIGS) lengths.emplace_back(c.name, uint32_t(c.length));
    const testkit::SyntheticGenome genome(lengths, 20240611);
    testkit::ReadDrawer drawer(genome, 20240611);
    // Reads are appended in the order they are generated, so the header says unsorted;
    // SetUpTestSuite has samtools sort them before anything is indexed.
    std::string sam = genome.samHeader("@RG\tID:g1\tSM:s1\n@CO\tgenerated for the handle tests\n", "unsorted");
    int id = 0;
    // The running number gives each read a name of its own, so a lost, repeated or misplaced
    // record shows up in a comparison of name, flag, contig and position.
    auto add = [&](testkit::SyntheticRead read) {
        read.name = "r" + std::to_string(id++);
        read.tags = {"NM:i:" + std::to_string(read.editDistance), "RG:Z:g1"};
        sam += testkit::samLine(genome, read);
    };
    for (int tid = 0; tid < int(genome.contigs().size()); ++tid) {
        const int32_t length = genome.length(tid);
        std::vector<int32_t> starts;
        // About one start per 55 bases: 2727 on chrA, 1272 on chrB and 363 on chrC. Staying 200
        // short of the end leaves room for reads of 30 to 100 bases, even with the 7-base deletion
        // below.
        for (int i = 0; i < length / 55; ++i) starts.push_back(int32_t(drawer.below(uint32_t(length - 200))));
        // Seven starts per edge, from 120 bases before it up to the edge itself: 16264, 16284 and
        // so on to 16384. Reads of 30 to 100 bases then end before the edge, cross it or begin on
        // it.
        for (int32_t edge = 16384; edge < length; edge += 16384)
            for (int d = -3; d <= 3; ++d) starts.push_back(edge - 60 + d * 20);
        starts.push_back(length - 100);  // ends at the contig end
        starts.push_back(0);
        for (int32_t start : starts) {
            // The margin of 150 keeps ordinary reads out of the stretch too: the longest spans 107
            // reference bases (100 matched, 7 deleted), so one starting at 29849 ends before
            // 30000. Only a read with a long N skip can reach across the gap from the left.
            if (tid == 1 && start >= GAP_BEGIN - 150 && start < GAP_END) continue;
            const int len = 30 + int(drawer.below(71));
            const int kind = int(drawer.below(20));
            std::string cigar = std::to_string(len) + "M";
            if (kind == 0) {
                cigar = std::to_string(len / 2) + "M2I" + std::to_string(len - len / 2) + "M";
            } else if (kind == 1) {
                cigar = "5S" + std::to_string(len) + "M";
            } else if (kind == 2) {
                cigar = std::to_string(len / 2) + "M7D" + std::to_string(len - len / 2) + "M";
            } else if (kind == 3 && start + 25000 < length) {
                // The longest skip gives a span of just over 21,000 bases, which the 25,000 in the
                // condition covers. chrC is shorter than that, so it gets no such reads; a kind 3
                // read too near the end keeps its plain match CIGAR.
                cigar = "20M" + std::to_string(1000 + drawer.below(20000)) + "N20M";
            } else if (kind == 4) {  // unmapped, placed with a mate
                testkit::SyntheticRead read = drawer.placedUnmapped(tid, start, size_t(len));
                // The read keeps its own contig and start but names no mate. It is added here and
                // skips the mapped path, since neither the CIGAR nor the strand drawn for mapped
                // reads applies.
                read.mateTid = read.matePos = -1;
                add(read);
                continue;
            }
            testkit::SyntheticRead read = drawer.mapped(tid, start, cigar);
            // 16 is the SAM flag bit for the reverse strand.
            read.flag = drawer.below(2) ? 16 : 0;
            add(read);
        }
    }
    for (int i = 0; i < 150; ++i) add(drawer.unplaced(50));
    return sam;
}

struct Region {
    int32_t tid, beg, end;
    // Turns the zero-based, half-open range into samtools' one-based, inclusive form: only beg
    // shifts. {0, 16383, 16384} becomes chrA:16384-16384, a single base.
    std::string text() const {
        return std::string(CONTIGS[tid].name) + ":" + std::to_string(beg + 1) + "-" + std::to_string(end);
    }
};

// Builds 300 regions from a fixed seed, so each run asks the same queries in the same order: 140
// random ones, 84 around window edges, 12 at contig ends and whole contigs, 2 in the gap, and 62
// short ones to fill up.
std::vector<Region> makeRegions() {
    std::mt19937 rng(7);
    std::vector<Region> out;
    const int32_t lengths[] = {1, 50, 1000, 16384, 40000};
    auto add = [&](int32_t tid, int64_t beg, int64_t end) {
        // Clamping keeps requests inside the contig: on chrC, 19500 plus 40000 is cut to 20000. A
        // range left empty is dropped.
        beg = std::max<int64_t>(beg, 0);
        end = std::min<int64_t>(end, CONTIGS[tid].length);
        if (end > beg) out.push_back({tid, int32_t(beg), int32_t(end)});
    };
    for (int i = 0; i < 140; ++i) {
        int32_t tid = int32_t(rng() % 3);
        int64_t beg = rng() % uint32_t(CONTIGS[tid].length);
        add(tid, beg, beg + lengths[rng() % 5]);
    }
    for (int32_t tid = 0; tid < 3; ++tid) {
        for (int32_t edge = 16384; edge < CONTIGS[tid].length; edge += 16384)
            for (int32_t d : {-1, 0, 1}) {
                // One region starts, and the next ends, one base before, on and one base after the
                // edge. With d at 0 the first begins at 16384, in the second window, and the other
                // stops before 16384, wholly in the first.
                add(tid, edge + d, edge + d + 1 + int32_t(rng() % 300));
                add(tid, edge + d - 1 - int32_t(rng() % 300), edge + d);
            }
        const int32_t len = CONTIGS[tid].length;
        add(tid, len - 1, len);
        add(tid, len - 200, len);
        add(tid, 0, 1);
        add(tid, 0, len);
    }
    // Both lie inside the stretch where no read starts, so the index has to answer with nothing,
    // or only with reads whose long skip spans the region.
    add(1, GAP_BEGIN + 1000, GAP_BEGIN + 2000);
    add(1, GAP_BEGIN + 5000, GAP_END - 1000);
    while (out.size() < 300) {
        int32_t tid = int32_t(rng() % 3);
        int64_t beg = rng() % uint32_t(CONTIGS[tid].length);
        add(tid, beg, beg + 1 + rng() % 3000);
    }
    return out;
}

// Matches one line of samtools view cut to its first four columns. An unplaced record with tid -1
// and pos -1 gives "*" and 0, as SAM writes it.
std::string identity(const BamRecord& r) {
    return std::string(bamName(r)) + "\t" + std::to_string(r.flag) + "\t" + (r.tid < 0 ? "*" : CONTIGS[r.tid].name) +
           "\t" + std::to_string(r.pos + 1) + "\n";
}

// Keeps the shell from splitting or expanding the text. The text must not hold a single quote of
// its own.
std::string shellQuote(const std::string& s) {
    return "'" + s + "'";
}

// The BAM, its samtools index and the region list are made once and shared by all tests through
// the statics. Tests only read these and write their results under other names in dir, so they do
// not depend on each other's order.
class BamInteropTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Returning early leaves dir null and bam empty; SetUp then fails each test with the
        // reason, and deleting the null dir at the end is harmless.
        if (!testkit::haveTool("samtools")) return;
        dir = new testkit::TempDir;
        testkit::writeFile(dir->file("in.sam"), generateSam());
        bam = dir->file("in.bam");
        if (runCommand("samtools sort -o " + shellQuote(bam) + " " + shellQuote(dir->file("in.sam")) + " 2>&1").status != 0 ||
            runCommand("samtools index " + shellQuote(bam)).status != 0)
            bam.clear();
        // bam is emptied when sorting or indexing fails, which is the sign SetUp looks for. Each
        // region gets a leading space so that regionArgs can be appended straight to a command.
        regions = makeRegions();
        for (const Region& r : regions) regionArgs += " " + r.text();
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        if (!testkit::haveTool("samtools")) FAIL() << "samtools not installed";
        ASSERT_FALSE(bam.empty()) << "samtools could not make the fixture";
    }

    // samtools view's name, flag, contig and position of every record of
    // the regions, region after region.
    static std::string samtoolsRegions(const std::string& file, const std::string& index, const std::string& args) {
        // With -X samtools takes the index path as an argument after the BAM, which lets a test
        // put our index in place of the one beside the file.
        std::string command = std::string("samtools view ") + (index.empty() ? "" : "-X ") + shellQuote(file) + " " +
                              (index.empty() ? "" : shellQuote(index)) + args + " | cut -f1-4";
        auto result = runCommand(command);
        EXPECT_EQ(result.status, 0) << command;
        return result.output;
    }

    // Ours for the same regions. A record ending exactly at a region begin
    // counts as inside for us and outside for samtools: those are left out.
    static std::string ourRegions(const std::vector<Region>& list) {
        // One handle and one fetch state serve the whole list, so state left over from one region
        // would show in the next. fetch already puts the first match in rec, and a null rec ends
        // the region.
        auto handle = openAlignmentFile(bam, nullptr, true);
        EXPECT_EQ(handle->readHeader(), 0);
        auto state = handle->newFetchState();
        std::string out;
        for (const Region& r : list) {
            state->fetch(r.tid, r.beg, r.end, 0);
            for (; state->rec; state->next())
                if (state->rec->end > r.beg) out += identity(*state->rec);
        }
        return out;
    }

    // idxstats looks for the index beside the BAM, so both are linked under one name. The old
    // links go first because several tests use that name and symlink fails on an existing path.
    static void expectSameIdxstats(const std::string& file, const std::string& index) {
        const std::string copy = dir->file("stats.bam");
        unlink(copy.c_str());
        unlink((copy + ".bai").c_str());
        ASSERT_EQ(symlink(file.c_str(), copy.c_str()), 0);
        ASSERT_EQ(symlink(index.c_str(), (copy + ".bai").c_str()), 0);
        auto ours = runCommand("samtools idxstats " + shellQuote(copy));
        auto theirs = runCommand("samtools idxstats " + shellQuote(bam));
        EXPECT_EQ(ours.status, 0);
        EXPECT_EQ(ours.output, theirs.output);
    }

    static testkit::TempDir* dir;
    static std::string bam;
    static std::vector<Region> regions;
    static std::string regionArgs;
};

testkit::TempDir* BamInteropTest::dir = nullptr;
std::string BamInteropTest::bam;
std::vector<Region> BamInteropTest::regions;
std::string BamInteropTest::regionArgs;

TEST_F(BamInteropTest, HeaderEqualsSamtools) {
    BAMImpl in(bam);
    in.open("r");
    ASSERT_EQ(in.readHeader(), 0);
    const BamRawHeader* h = in.inputHeader();
    // Without --no-PG samtools would add a @PG line for this very command, which the file's header
    // does not hold.
    EXPECT_EQ(std::string(h->text, size_t(h->textLength)), runCommand("samtools view -H --no-PG " + shellQuote(bam)).output);
    ASSERT_EQ(h->targetCount, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(h->targetNames[i], CONTIGS[i].name);
        EXPECT_EQ(h->targetLengths[i], uint32_t(CONTIGS[i].length));
    }
}

TEST_F(BamInteropTest, RegionsAndUnplacedEqualSamtools) {
    const std::string expected = samtoolsRegions(bam, "", regionArgs);
    const std::string ours = ourRegions(regions);
    // Guards against two empty or tiny outputs agreeing by accident.
    EXPECT_GT(std::count(expected.begin(), expected.end(), '\n'), 3000);
    // Repeats the regions singly to name the first that differs. If each agrees alone, the final
    // FAIL still reports the mismatch, which then depends on running the regions in sequence.
    if (ours != expected) {
        for (const Region& r : regions) {
            std::string one = ourRegions({r});
            ASSERT_EQ(one, samtoolsRegions(bam, "", " " + r.text())) << r.text();
        }
        FAIL() << "region lists differ";
    }
    // Windows of 1,000 bases walk every contig with one index query each,
    // delivering each record once; then the unplaced reads.
    auto handle = openAlignmentFile(bam, nullptr, true);
    ASSERT_EQ(handle->readHeader(), 0);
    auto state = handle->newFetchState();
    std::string walked;
    for (int32_t tid = 0; tid < 3; ++tid)
        for (int32_t w = 0; w < CONTIGS[tid].length; w += 1000) {
            // A read covering 950 to 1050 overlaps two windows, yet walked must hold it once. The
            // window start goes in as fourth argument here, where ourRegions passes 0.
            state->fetch(tid, w, w + 1000, w);
            for (; state->rec; state->next()) walked += identity(*state->rec);
        }
    // At most two seeks per contig for 240 windows in all. Checked before the unplaced fetch so
    // that its seek does not count.
    EXPECT_LE(handle->stats.seeks, 6);
    state->fetch(-1, 0, 0, 0);
    for (; state->rec; state->next()) walked += identity(*state->rec);
    EXPECT_EQ(walked, samtoolsRegions(bam, "", " chrA chrB chrC '*'"));
}

TEST_F(BamInteropTest, RewriteAndIndexWhileWriting) {
    const std::string out = dir->file("rewrite.bam");
    {
        BAMImpl in(bam);
        in.open("r");
        ASSERT_EQ(in.readHeader(), 0);
        BAMImpl writer(out);
        writer.open("w6");
        writer.setHeader(in.inputHeader());
        ASSERT_EQ(writer.writeHeader(), 0);
        BamIndex index(out + ".bai", in.inputHeader()->targetCount);
        {
            BamIndexHelper helper(index, uint64_t(writer.tell()), 0, &index.no_coor);
            std::unique_ptr<BamRecord> rec;
            int n;
            while ((n = in.readRecord(rec)) > 0) {
                // 36 is the fixed part of a BAM record on disk: a 4-byte size and 32 bytes of core
                // fields. Making room must come before tell(), or a block flushed in between would
                // leave off pointing at the wrong place instead of the record's start.
                writer.flushTry(36 + rec->dataLength);
                const uint64_t off = uint64_t(writer.tell());
                ASSERT_EQ(writer.writeRecord(*rec), n);
                ASSERT_NE(helper.bi_add(rec->tid, rec->pos, rec->end, rec->flag, off, bamName(*rec)), -2);
            }
            // readRecord gives a positive size per record and 0 at the end of the file, so any
            // other value here means that reading broke off early.
            ASSERT_EQ(n, 0) << in.getError();
            ASSERT_EQ(writer.flush(), 0);
            // Taken after flush, so all records are in finished blocks, and before close, which
            // adds the end-of-file block; the index thus ends where the records end.
            const uint64_t end = uint64_t(writer.tell());
            ASSERT_EQ(writer.close(), 0);
            helper.finish(end, false);
        }
        index.save();
    }
    EXPECT_EQ(runCommand("samtools quickcheck " + shellQuote(out)).status, 0);
    EXPECT_EQ(runCommand("samtools view -h --no-PG " + shellQuote(out)).output,
              runCommand("samtools view -h --no-PG " + shellQuote(bam)).output);
    EXPECT_EQ(samtoolsRegions(out, out + ".bai", regionArgs + " '*'"), samtoolsRegions(bam, "", regionArgs + " '*'"));
    expectSameIdxstats(out, out + ".bai");
}

TEST_F(BamInteropTest, IndexBuiltWhileReading) {
    const std::string copy = dir->file("ours.bam");
    unlink(copy.c_str());
    // The link gives the new index a path of its own, so samtools' index beside the fixture stays
    // intact for comparison.
    ASSERT_EQ(symlink(bam.c_str(), copy.c_str()), 0);
    BamIndex built(copy, "2");
    EXPECT_EQ(samtoolsRegions(bam, copy + ".bai", regionArgs + " '*'"), samtoolsRegions(bam, "", regionArgs + " '*'"));
    expectSameIdxstats(bam, copy + ".bai");
    auto handle = openAlignmentFile(bam, nullptr, true);
    EXPECT_EQ(handle->countReads(), int64_t(built.countReads()));
}

// The parallel writers' scheme: a header file, then part files of BGZF
// blocks (no header) appended without their end-of-file blocks; every
// part's one-contig builder is finished partial and merged at its offset.
TEST_F(BamInteropTest, PartBuildersMergedWithShift) {
    std::vector<std::unique_ptr<BamRecord>> records;
    BAMImpl in(bam);
    in.open("r");
    ASSERT_EQ(in.readHeader(), 0);
    for (;;) {
        std::unique_ptr<BamRecord> rec;
        if (in.readRecord(rec) <= 0) break;
        records.push_back(std::move(rec));
    }
    // The loop stops on errors as well as at the end, so the error number has to tell the two
    // apart.
    ASSERT_EQ(in.getErrno(), 0);

    const std::string final = dir->file("merged.bam");
    {
        BAMImpl head(dir->file("head.bam"));
        head.open("w");
        head.setHeader(in.inputHeader());
        ASSERT_EQ(head.writeHeader(), 0);
        ASSERT_EQ(head.close(), 0);
    }
    std::string bytes = readFile(dir->file("head.bam"));
    // Drops the 28-byte BGZF end-of-file block, so that the parts' blocks can follow the header
    // directly.
    bytes.resize(bytes.size() - 28);
    BamIndex merged(final + ".bai", in.inputHeader()->targetCount);
    {
        // A BGZF virtual offset holds the block's file position above the low 16 bits and the
        // place inside the block in those bits. With 300 header bytes the first record is at 300
        // << 16, or 19660800.
        BamIndexHelper main(merged, uint64_t(bytes.size()) << 16, 0, &merged.no_coor);
        // Parts: each contig cut into three at seeded record positions, the
        // unplaced reads as one part.
        std::mt19937 rng(3);
        size_t begin = 0;
        while (begin < records.size()) {
            // Groups records of one tid, relying on the sorted order; the unplaced ones, with tid
            // -1, come last.
            size_t end = begin;
            while (end < records.size() && records[end]->tid == records[begin]->tid) ++end;
            std::vector<size_t> cuts = {begin, end};
            if (records[begin]->tid >= 0)
                for (int k = 0; k < 2; ++k) cuts.push_back(begin + rng() % (end - begin));
            std::sort(cuts.begin(), cuts.end());
            for (size_t p = 0; p + 1 < cuts.size(); ++p) {
                if (cuts[p] == cuts[p + 1]) continue;
                const std::string partPath = dir->file("part.bam");
                BAMImpl part(partPath);
                part.open("w");
                const BamRecord& first = *records[cuts[p]];
                BamIndexHelper builder(first.tid, first.pos);
                for (size_t i = cuts[p]; i < cuts[p + 1]; ++i) {
                    const BamRecord& r = *records[i];
                    part.flushTry(36 + r.dataLength);
                    const uint64_t off = uint64_t(part.tell());
                    ASSERT_GT(part.writeRecord(r), 0);
                    ASSERT_NE(builder.bi_add(r.tid, r.pos, r.end, r.flag, off, nullptr), -2);
                }
                ASSERT_EQ(part.flush(), 0);
                const uint64_t partEnd = uint64_t(part.tell());
                ASSERT_EQ(part.close(), 0);
                builder.finish(partEnd, true);
                // Must run before the part is appended, while bytes.size() is still where the part
                // will begin. A record at block 500, place 20 of the part moves to block 800,
                // place 20 when 300 bytes precede it.
                main.merge_one(builder, first.tid, uint64_t(bytes.size()) << 16, 1);
                std::string partBytes = readFile(partPath);
                bytes.append(partBytes, 0, partBytes.size() - 28);
            }
            begin = end;
        }
        main.finish(uint64_t(bytes.size()) << 16, false);
    }
    // The one end-of-file block of the joined file, replacing those cut from the header and each
    // part.
    bytes.append(reinterpret_cast<const char*>(BGZF_EOF_BLOCK), 28);
    testkit::writeFile(final, bytes);
    merged.save();

    EXPECT_EQ(runCommand("samtools quickcheck " + shellQuote(final)).status, 0);
    EXPECT_EQ(samtoolsRegions(final, final + ".bai", regionArgs + " '*'"),
              samtoolsRegions(bam, "", regionArgs + " '*'"));
    expectSameIdxstats(final, final + ".bai");
    // The same as indexing the merged file in one pass.
    const std::string copy = dir->file("merged-copy.bam");
    // A second copy of the same bytes, so that indexing it does not overwrite the merged index,
    // which is then loaded back from disk for the comparison.
    testkit::writeFile(copy, bytes);
    BamIndex oneByOne(copy, "2");
    BamIndex loaded(final, "0");
    EXPECT_TRUE(compareBamIndexes(loaded, oneByOne, stderr));
}

}  // namespace
