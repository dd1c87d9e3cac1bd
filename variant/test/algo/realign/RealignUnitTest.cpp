// Tables over the realigner's pieces: allele types, event merging, read
// marking, realigned records, write order, template length and mate links.
#include <gtest/gtest.h>

#include <cstring>

#include "algo/realign/AlignedRead.h"
#include "algo/realign/RealignMateFixer.h"
#include "algo/realign/TargetEvent.h"
#include "algo/realign/RealignTestKit.h"
#include "base/Exception.h"
#include "readdata/bam/BamAux.h"
#include "readdata/read/BAMRead.h"

namespace {

using realigntest::parseCigar;

// The defaults describe a consistent pair: this read covers 100 to 109, its mate starts at 150,
// and with ten bases the mate ends at 159, which gives the insert size of 60. Tests change only
// the fields they are about.
struct RecordSpec {
    std::string name = "r1";
    uint16_t flag = 0x1 | 0x2;
    int32_t pos = 100;
    std::string cigar = "10M";
    int32_t matePos = 150;
    int32_t insertSize = 60;
    uint8_t mapq = 60;
    int32_t tid = 0;
    int32_t mateTid = 0;
};

std::unique_ptr<BamRecord> makeRecord(const RecordSpec& s) {
    auto r = std::make_unique<BamRecord>();
    const std::vector<CigarOp> cigar = parseCigar(s.cigar);
    // Only operations that consume read bases count: 5M3D5M2I5M needs 5 + 5 + 2 + 5 = 17 bases,
    // the deletion adding none. Bases and qualities must have just this length to fit the CIGAR.
    int64_t length = 0;
    for (CigarOp op : cigar)
        if (cigarCodeConsumesQuery(cigarOpCode(op))) length += cigarOpLength(op);
    const std::string bases(size_t(length), 'A');
    const std::vector<uint8_t> quals(size_t(length), 30);
    EXPECT_EQ(setBamRecord(*r, s.name.c_str(), s.name.size(), s.flag, s.tid, s.pos, s.pos + 10, s.mapq,
                           uint16_t(cigar.size()), cigar.data(), s.mateTid, s.matePos, s.insertSize, int32_t(length),
                           bases.c_str(), quals.data(), 0, nullptr),
              0);
    return r;
}

std::unique_ptr<PendingRead> item(const RecordSpec& s) {
    return std::make_unique<PendingRead>(makeRecord(s));
}

TEST(AlleleTypes, ClassifyTable) {
    struct Case {
        // The length of REF, not its text. Equal lengths of 1 give a SNP and longer equal ones an
        // MNP, unequal lengths give an indel, and an SNP next to an indel is mixed. An empty list
        // of alternatives yields 0.
        int ref;
        std::vector<std::string> alts;
        int type;
    } cases[] = {
        {1, {"G"}, ALLELE_SNP},
        {2, {"GT"}, ALLELE_MNP},
        {3, {"A"}, ALLELE_INDEL},
        {1, {"AT"}, ALLELE_INDEL},
        {1, {"AT", "G"}, ALLELE_MIXED},
        {1, {"<DEL>"}, ALLELE_UNUSABLE},
        {1, {"G[chr2:5["}, ALLELE_UNUSABLE},
        {1, {".A"}, ALLELE_UNUSABLE},
        {1, {}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(classifyAlleles(c.ref, c.alts), c.type) << c.alts.size();
}

TEST(TargetEvents, KnownPointsNineApartMakeATargetTenApartNone) {
    for (int gap : {9, 10}) {
        TargetEvent first("c", 100, 100, 300, TargetEvent::TYPE_POINT, false);
        TargetEvent second("c", uint32_t(100 + gap), uint32_t(100 + gap), 310, TargetEvent::TYPE_POINT, false);
        first.merge(second);
        // Only the gap decides between the two rounds: 100 and 109 join into a target that spans
        // both points, 100 and 110 do not.
        EXPECT_EQ(first.reportable(), gap == 9) << gap;
        if (gap == 9) {
            EXPECT_EQ(first.eventStart, 100);
            EXPECT_EQ(first.eventStop, 109);
        }
    }
}

TEST(TargetEvents, SpanOf500IsTheLongestTarget) {
    for (int span : {499, 500}) {
        TargetEvent event("c", 10, 10, 20, TargetEvent::TYPE_INDEL, false);
        // Both ends belong to the span, so a difference of 499 is 500 loci and still allowed,
        // while 500 is 501 loci and too long.
        event.eventStop = event.eventStart + span;
        EXPECT_EQ(event.reportable(), span == 499) << span;
    }
}

TEST(TargetEvents, DeletionMarksItsLociAndMergesIntoOneEvent) {
    // Declared outside the block because the read below is built on it; the record made inside is
    // gone when the block ends.
    BamRecord record;
    {
        RecordSpec s;
        s.pos = 10;
        s.cigar = "5M3D5M2I5M";
        s.insertSize = 0;
        s.flag = 0;
        auto r = makeRecord(s);
        ASSERT_EQ(copyBamRecord(record, *r), 0);
    }
    BAMRead read(record, nullptr, false);
    TargetScan scan;
    scan.contig = "c";
    // One mark for each locus of the window 0 to 39. The vector has to be sized before the reads
    // are marked, and the marks have to be set before events are collected from them.
    scan.marks.assign(40, LocusMark());
    markReads(scan, 0, 40, {&read});
    // From the start at 10, 5M covers 10 to 14, 3D covers 15 to 17, the next 5M covers 18 to 22
    // and the insertion hangs on 22, the last base before it.
    for (uint32_t l = 15; l < 18; ++l) EXPECT_EQ(scan.marks[l].flags, LocusMark::INDEL) << l;
    EXPECT_EQ(scan.marks[22].flags, LocusMark::INDEL | LocusMark::INSERTION);
    EXPECT_EQ(scan.marks[12].flags, 0);
    // A locus without any flag still records how far the read over it reaches.
    EXPECT_EQ(scan.marks[12].farestPos, int(read.end));
    collectEvents(scan, 0, 40);
    ASSERT_EQ(scan.pending.size(), 1u);
    EXPECT_EQ(scan.pending[0].eventStart, 15);
    EXPECT_EQ(scan.pending[0].eventStop, 23);  // the insertion after locus 22 ends the span
}

TEST(AlignedReadRecord, BuildRecordTags) {
    struct Case {
        const char* name;
        int newStart;
        int nm;
        bool hasNm;
        bool hasOp;
        char nmType;
    } cases[] = {
        {"moved", 95, 3, true, true, 'C'},      {"kept position", 100, 3, true, false, 'C'},
        {"no NM tag", 95, 3, false, true, 0},   {"NM 255", 100, 255, true, false, 'C'},
        {"NM 300", 100, 300, true, false, 'i'},
    };
    for (const Case& c : cases) {
        RecordSpec s;
        auto r = makeRecord(s);
        // Differs from the values in the table, so a stale NM left in the built record would be
        // noticed.
        const int32_t nm = 1;
        if (c.hasNm) {
            ASSERT_EQ(appendAuxTag(*r, "NM", 'i', 4, &nm), 0);
        }
        // The length of 3 includes the terminating zero byte that a Z tag is stored with.
        ASSERT_EQ(appendAuxTag(*r, "MD", 'Z', 3, "10"), 0);
        BAMRead read(*r, nullptr, false);
        AlignedRead aligned(&read, 0, 0);
        // Uses ten read bases like the old 10M but spans 11 on the reference, so a start of 95
        // ends at 106.
        aligned.newCigar = parseCigar("4M1D6M");
        aligned.newStart = c.newStart;
        ASSERT_TRUE(aligned.commit(200)) << c.name;
        aligned.nm = c.nm;
        std::unique_ptr<BamRecord> built = aligned.buildRecord(true);
        EXPECT_EQ(built->pos, c.newStart) << c.name;
        EXPECT_EQ(cigarOpsToString(built->cigarCount, bamCigar(*built)), "4M1D6M") << c.name;
        EXPECT_EQ(built->end, c.newStart + 11) << c.name;
        EXPECT_STREQ(auxToString(getAuxTag(*built, "OC")), "10M") << c.name;
        EXPECT_EQ(getAuxTag(*built, "OP") != nullptr, c.hasOp) << c.name;
        if (c.hasOp) {
            // The old start is 100 counted from 0, and OP holds it counted from 1.
            EXPECT_EQ(auxToInt(getAuxTag(*built, "OP")), 101) << c.name;
        }
        EXPECT_EQ(getAuxTag(*built, "MD"), nullptr) << c.name;
        const uint8_t* nmTag = getAuxTag(*built, "NM");
        // NM is refreshed only where the input had one and is not introduced otherwise. One
        // unsigned byte holds up to 255; 300 needs the wider type.
        ASSERT_EQ(nmTag != nullptr, c.hasNm) << c.name;
        if (nmTag) {
            EXPECT_EQ(char(nmTag[0]), c.nmType) << c.name;
            EXPECT_EQ(auxToInt(nmTag), c.nm) << c.name;
        }
    }
}

// An empty CIGAR or one equal to the old 10M is refused whatever the start. The limit of 200 is
// inclusive: from 100, a start of 300 is accepted and 301 is not.
TEST(AlignedReadRecord, CommitNeedsANewCigarAndAShortMove) {
    RecordSpec s;
    auto r = makeRecord(s);
    BAMRead read(*r, nullptr, false);
    struct Case {
        const char* cigar;
        int newStart;
        bool committed;
    } cases[] = {
        {"", 90, false}, {"10M", 90, false}, {"4M1I5M", -1, true}, {"4M1I5M", 300, true}, {"4M1I5M", 301, false}};
    for (const Case& c : cases) {
        AlignedRead aligned(&read, 0, 0);
        aligned.newCigar = parseCigar(c.cigar);
        aligned.newStart = c.newStart;
        EXPECT_EQ(aligned.commit(200), c.committed) << c.cigar << " " << c.newStart;
    }
}

TEST(ReadOrder, FirstDifferenceDecides) {
    struct Case {
        const char* name;
        RecordSpec a;
        RecordSpec b;
    };
    RecordSpec base;
    // Changes a copy, so the rows do not affect one another and differ in a single field. The
    // smaller record is given first.
    auto with = [&](auto change) {
        RecordSpec s = base;
        change(s);
        return s;
    };
    // Names compare by byte, so "B" comes before "a". A contig of -1 sorts behind the placed reads
    // and not in front, while the insert size compares as a signed number, -60 before 60.
    const Case cases[] = {
        {"position", base, with([](RecordSpec& s) { s.pos = 101; })},
        {"strand", base, with([](RecordSpec& s) { s.flag |= 0x10; })},
        {"name bytes", with([](RecordSpec& s) { s.name = "B"; }), with([](RecordSpec& s) { s.name = "a"; })},
        {"flag", base, with([](RecordSpec& s) { s.flag |= 0x40; })},
        {"mapq", with([](RecordSpec& s) { s.mapq = 1; }), base},
        {"contig before unplaced", base, with([](RecordSpec& s) { s.tid = -1; })},
        {"mate contig", base, with([](RecordSpec& s) { s.mateTid = 1; })},
        {"mate position", base, with([](RecordSpec& s) { s.matePos = 151; })},
        {"insert size", with([](RecordSpec& s) { s.insertSize = -60; }), base},
    };
    for (const Case& c : cases) {
        auto a = item(c.a);
        auto b = item(c.b);
        // Checking both directions and a record against itself shows that the order is consistent,
        // as sorting requires.
        EXPECT_LT(compareReadOrder(*a, *b), 0) << c.name;
        EXPECT_GT(compareReadOrder(*b, *a), 0) << c.name;
        EXPECT_EQ(compareReadOrder(*a, *a), 0) << c.name;
    }
}

// The difference of the 5' ends is moved one further from zero, and a difference of zero gives 1.
// A forward start at 100 and a reverse end at 209 give 109 + 1 = 110; from the other side it is
// -109 - 1 = -110.
TEST(MateLinks, TemplateLengthFromFivePrimeEnds) {
    struct Case {
        int32_t posA;
        uint16_t flagA;
        int32_t posB;
        uint16_t flagB;
        int32_t length;
    } cases[] = {
        {100, 0x1, 200, 0x11, 110},   // forward at 100, reverse ending at 209
        {200, 0x11, 100, 0x1, -110},  // the same pair seen from the other end
        {100, 0x1, 100, 0x1, 1},      // equal 5' ends
        {100, 0x11, 91, 0x1, -19},    // reverse 5' end 109, forward start 91
    };
    for (const Case& c : cases) {
        RecordSpec a, b;
        a.pos = c.posA;
        a.flag = c.flagA;
        b.pos = c.posB;
        b.flag = c.flagB;
        EXPECT_EQ(templateLength(*makeRecord(a), *makeRecord(b)), c.length) << c.posA << " " << c.posB;
    }
}

TEST(MateLinks, BothMappedAndUnmappedPlacedAtMate) {
    RecordSpec first;
    first.pos = 100;
    first.flag = 0x1 | 0x20 | 0x40;
    first.mapq = 20;
    RecordSpec second;
    second.pos = 102;
    second.flag = 0x1 | 0x10 | 0x80;
    second.cigar = "4M1D6M";
    second.mapq = 50;
    auto m = item(first);
    auto n = item(second);
    RealignMateFixer::linkMates(*m, *n);
    EXPECT_EQ(m->matePos, 102);
    EXPECT_EQ(n->matePos, 100);
    EXPECT_EQ(m->mateCigar, "4M1D6M");
    EXPECT_EQ(n->mateCigar, "10M");
    EXPECT_EQ(m->mateMapQ, 50);
    EXPECT_EQ(n->mateMapQ, 20);
    // The deletion counts towards the mate's end: 102 plus 11 reference bases makes 112 the last
    // one, and 112 - 100 + 1 = 13.
    EXPECT_EQ(m->insertSize, 13);
    EXPECT_EQ(n->insertSize, -13);

    RecordSpec lost = first;
    lost.flag = 0x1 | 0x4 | 0x40;
    lost.pos = 90;
    lost.cigar = "";
    auto u = item(lost);
    auto mapped = item(second);
    RealignMateFixer::linkMates(*u, *mapped);
    // The unmapped read gives up its own position, 90, and takes that of its mapped mate, so that
    // the two sort together.
    EXPECT_EQ(u->pos, 102);
    EXPECT_EQ(u->matePos, 102);
    EXPECT_EQ(mapped->matePos, 102);
    EXPECT_EQ(u->mateCigar, "4M1D6M");
    // An unmapped read has no mapping quality worth passing on, so the mapped mate is told to
    // carry none, and without two alignments the template length is 0.
    EXPECT_TRUE(mapped->mateFlags & PendingRead::NO_MATE_QUAL);
    EXPECT_EQ(u->insertSize, 0);
}

// Runs a fixer over [0, 100000) and returns the written records' names with
// their mate position and insert size.
std::vector<std::string> runFixer(std::vector<RecordSpec> specs, int maxInsert, int maxRecords = 150000) {
    std::vector<std::string> written;
    RealignMateFixer fixer(
        [&](const BamRecord& r) {
            // MC is appended only when present, so a string that ends in a CIGAR shows that the
            // pair was linked.
            const uint8_t* mc = getAuxTag(r, "MC");
            written.push_back(std::string(bamName(r)) + ":" + std::to_string(r.pos) + ":" + std::to_string(r.matePos) +
                              ":" + std::to_string(r.insertSize) + (mc ? std::string(":") + auxToString(mc) : ""));
        },
        maxInsert, 200, maxRecords);
    fixer.reset(0, 0, 100000);
    for (const RecordSpec& s : specs) fixer.addRead(item(s), true);
    // Reads may still be held for sorting and linking, so the list is complete only after this
    // flush.
    fixer.flushAtShardEnd();
    return written;
}

TEST(MateFixer, InsertLimitAndSecondaryKeepInputMateFields) {
    struct Case {
        const char* name;
        int32_t insert;
        uint16_t extraFlag;
        int maxInsert;
        bool linked;
    } cases[] = {{"insert 3000", 3000, 0, 3000, true},
                 {"insert 3001", 3001, 0, 3000, false},
                 {"secondary", 60, 0x100, 3000, false},
                 {"supplementary", 60, 0x800, 3000, false},
                 {"linking off", 60, 0, 0, false}};
    for (const Case& c : cases) {
        // The limit looks at the insert size that came in. In the 3000 and 3001 rows the reads
        // really lie as close as in the others, from 100 to 159, so a linked read is written with
        // 60 while an unlinked one keeps its old number.
        RecordSpec a;
        a.insertSize = c.insert;
        a.matePos = 7;  // deliberately wrong: a link rewrites it
        a.flag |= c.extraFlag;
        // Copies the wrong mate position as well, so neither of the two has a correct one unless
        // the pair is linked.
        RecordSpec b = a;
        b.pos = 150;
        b.flag = uint16_t(0x1 | 0x10 | c.extraFlag);
        b.insertSize = -c.insert;
        const auto out = runFixer({a, b}, c.maxInsert);
        ASSERT_EQ(out.size(), 2u) << c.name;
        const std::string expected = c.linked ? "r1:100:150:60:10M" : "r1:100:7:" + std::to_string(c.insert);
        EXPECT_EQ(out[0], expected) << c.name;
    }
}

TEST(MateFixer, WritesInOrderOnlyInsideTheShardAndRefusesLateReads) {
    std::vector<std::string> written;
    RealignMateFixer fixer([&](const BamRecord& r) { written.push_back(bamName(r)); }, 3000, 200, 150000);
    // Reads are taken in from 1000 but written only from 1500 up to 3000. The one at 1200 lies in
    // the margin and those at 900 and 3100 lie outside, so none of the three is written.
    fixer.reset(1000, 1500, 3000);
    RecordSpec s;
    s.flag = 0;
    auto add = [&](const char* name, int32_t pos) {
        s.name = name;
        s.pos = pos;
        fixer.addRead(item(s), false);
    };
    add("before widened start", 900);
    add("margin", 1200);
    // Added before the read at 1900 and yet written after it: order of arrival does not matter as
    // long as nothing behind has been written.
    add("b", 2000);
    add("a", 1900);
    add("after", 3100);
    fixer.flushAtShardEnd();
    EXPECT_EQ(written, (std::vector<std::string>{"a", "b"}));

    // A queue-limit flush writes everything held; an in-shard read behind it fails the run.
    RealignMateFixer small([](const BamRecord&) {}, 3000, 200, 1);
    // With room for one record the second read goes over the limit and forces a flush. A read at
    // 2400 would then have to follow one at 2500, which would break the sorted output, so it is
    // refused with an exception.
    small.reset(1000, 1500, 3000);
    s.pos = 2500;
    small.addRead(item(s), true);
    s.pos = 2600;
    small.addRead(item(s), true);
    s.pos = 2400;
    EXPECT_THROW(small.addRead(item(s), true), RuntimeError);
}

}  // namespace
