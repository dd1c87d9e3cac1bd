// Tables over target cleaning: indel left shifts, known and read-derived
// consensuses, mismatch sums, scoring (serial and on the pool), placing reads
// on a consensus, the mismatch-column test, and cleanReads on a small
// reference with a deletion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/realign/AlignedRead.h"
#include "algo/realign/ConsensusCleaner.h"
#include "algo/realign/RealignTestKit.h"
#include "algo/realign/TargetEvent.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VcfLineParser.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

using realigntest::makeTestRead;
using realigntest::parseCigar;
using realigntest::TestRead;

// An empty CIGAR gives an empty string, which the ApplyConsensus table relies on to say that no
// new CIGAR was set.
std::string cigarText(const std::vector<CigarOp>& cigar) {
    return cigarToString(cigar);
}

// In the first case 5M1D4M deletes index 5 of ACGTTTTGCA, a T in the run at 3 to 6. Deleting index
// 4 or 3 leaves the same bases, but index 2 is a G, so the shift stops at 3M1D6M. The blocks on
// both sides always keep their total, here 9M. The CA repeat shows that the shift goes base by
// base: a 2-base insertion moves 3 places, from 4M to 1M.
TEST(LeftShiftSingleIndel, Table) {
    struct Case {
        const char* name;
        const char* ref;
        const char* bases;  // read bases; "" for the reference
        // Index in ref where the alignment begins. With 2, the leading GG is skipped and the
        // result equals that of the first case.
        int refIndex;
        const char* cigar;
        const char* shifted;
    } cases[] = {
        {"deletion in a T run moves to its start", "ACGTTTTGCA", "", 0, "5M1D4M", "3M1D6M"},
        {"deletion that cannot move", "ACGTACGTAC", "", 0, "4M2D4M", "4M2D4M"},
        {"deletion from a later window position", "GGACGTTTTGCA", "", 2, "5M1D4M", "3M1D6M"},
        {"insertion in a CA repeat", "GCACGTTT", "GCACACGTTT", 0, "4M2I4M", "1M2I7M"},
        {"insertion moved by the whole block comes first", "TTTGC", "TTTTGC", 0, "3M1I2M", "1I5M"},
        {"two indels stay", "ACGTTTTGCA", "ACGTTTTGCA", 0, "2M1I2M1D2M", "2M1I2M1D2M"},
        {"a clip before the block stops the shift", "ACGTTTTGCA", "AACGTTTGCA", 0, "1S4M1D5M", "1S4M1D5M"},
        {"no indel", "ACGT", "ACGT", 0, "4M", "4M"},
        {"M elements before the indel merge", "ACGTTTTGCA", "", 0, "2M3M1D4M", "3M1D6M"},
    };
    for (const Case& c : cases) {
        const std::string ref = c.ref;
        // The cases without bases are all deletions. The bases a deletion removes stand in the
        // reference, so the reference can be passed as the read too.
        const std::string bases = *c.bases ? c.bases : ref;
        const auto shifted =
            leftShiftSingleIndel(parseCigar(c.cigar), ref, int(ref.size()), bases.c_str(), c.refIndex, 0);
        EXPECT_EQ(cigarText(shifted), c.shifted) << c.name;
    }
}

TEST(KnownConsensus, CreateConsensusShapes) {
    const std::string ref = "TTACGTTAGG";  // n = 10, window from contig position 100
    // Position 102 is index 2 of the window, where the 3-base REF is ACG. Replacing it with A
    // leaves TTA + TTAGG: the anchor base joins the first block, giving 3M, and the other two
    // become 2D.
    const Consensus del = createConsensus(ref, 100, 102, 3, "A");
    EXPECT_EQ(del.sequence, "TTATTAGG");
    EXPECT_EQ(cigarText(del.cigar), "3M2D5M");  // M(off + 1) D(2) M(n - off - 3)
    EXPECT_EQ(del.refOffset, 0);
    // REF length 1 with a 3-base ALT: the anchor A stays in the first block and CC becomes 2I, so
    // the reference blocks 3M and 7M still add up to 10.
    const Consensus ins = createConsensus(ref, 100, 102, 1, "ACC");
    EXPECT_EQ(ins.sequence, "TTACCCGTTAGG");
    EXPECT_EQ(cigarText(ins.cigar), "3M2I7M");
    EXPECT_EQ(createConsensus(ref, 100, 107, 3, "A").sequence, "TTACGTTA");  // nothing left after the REF
    // Equal lengths are neither an insertion nor a deletion and throw, so callers have to filter
    // out substitutions first.
    EXPECT_THROW_MSG(createConsensus(ref, 100, 102, 2, "AC"), RuntimeError, "altLen == refLen in createConsensus");
}

// Parsed VCF lines kept alive with their text.
struct Events {
    std::vector<std::string> lines;
    std::vector<VcfEvent> events;
    // Addresses of elements of events. That vector gets its full size before the first address is
    // taken and must not grow later, or these would dangle. A copy of the struct would still point
    // into the original.
    std::vector<VcfEvent*> pointers;
    explicit Events(const std::vector<std::string>& text) : lines(text), events(text.size()) {
        for (size_t i = 0; i < lines.size(); ++i) {
            // The parser is given the writable buffer of the stored line, not of the caller's
            // text, so the text lives as long as the events do.
            EXPECT_EQ(parseVcfEventLine(events[i], lines[i].data()), 0) << lines[i];
            pointers.push_back(&events[i]);
        }
    }
};

TEST(KnownConsensus, OnlySingleAnchoredIndelsOverCoveredPositions) {
    // Window: contig positions 100-139; one read covers 110-130.
    const std::string ref = "ACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT";
    TestRead r = makeTestRead("r", 110, "20M", ref.substr(10, 20));
    // One entry per window position. Indices 10 to 29 are covered, which are contig positions 110
    // to 129.
    std::vector<int> coverage(40, 0);
    for (int p = 10; p < 30; ++p) coverage[size_t(p)] = 1;
    struct Case {
        const char* name;
        // POS 116 is position 115 counted from 0 and so window index 15. The event ending where
        // the read starts has POS 108 and takes up indices 7 to 9, just before the first covered
        // index, 10.
        const char* line;  // POS is 1-based
        // Shows that the REF bases are not compared with the window: index 15 is a T, yet the
        // event with REF ACG is used. The result is the first 15 bases, then the ALT, then the
        // window from index 18.
        const char* sequence;  // "" when no consensus is made
    } cases[] = {
        {"anchored deletion", "c\t116\t.\tACG\tA\t.\t.\t.", "ACGTACGTACGTACGAGTACGTACGTACGTACGTACGT"},
        {"anchored insertion", "c\t116\t.\tA\tATT\t.\t.\t.", "ACGTACGTACGTACGATTACGTACGTACGTACGTACGTACGT"},
        {"multi-allelic", "c\t116\t.\tA\tAT,ATT\t.\t.\t.", ""},
        {"SNP", "c\t116\t.\tA\tC\t.\t.\t.", ""},
        {"first bases differ", "c\t116\t.\tACG\tT\t.\t.\t.", ""},
        {"complex", "c\t116\t.\tACG\tAT\t.\t.\t.", ""},
        {"ends where the read starts: uncovered", "c\t108\t.\tACG\tA\t.\t.\t.", ""},
        {"before the window", "c\t98\t.\tACG\tA\t.\t.\t.", ""},
        {"symbolic", "c\t116\t.\tA\t<DEL>\t.\t.\t.", ""},
    };
    for (const Case& c : cases) {
        Events events({c.line});
        std::vector<Consensus> consensuses;
        addKnownConsensuses(events.pointers, {r.read.get()}, ref, 100, 100, 140, 140, coverage, consensuses);
        if (!*c.sequence) {
            EXPECT_TRUE(consensuses.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(consensuses.size(), 1u) << c.name;
        EXPECT_EQ(consensuses[0].sequence, c.sequence) << c.name;
    }
    // One consensus per sequence, in selection order.
    Events twice({"c\t116\t.\tACG\tA\t.\t.\t.", "c\t120\t.\tA\tAT\t.\t.\t.", "c\t116\t.\tACG\tA\t.\t.\t."});
    std::vector<Consensus> consensuses;
    addKnownConsensuses(twice.pointers, {r.read.get()}, ref, 100, 100, 140, 140, coverage, consensuses);
    ASSERT_EQ(consensuses.size(), 2u);
    EXPECT_EQ(cigarText(consensuses[0].cigar), "16M2D22M");
    EXPECT_EQ(cigarText(consensuses[1].cigar), "20M1I20M");
}

// The insertion case has its first aligned base at index 4. The consensus is the window's first 4
// bases, the read's GACG, CC and TACG, and the window from index 12 on. The soft-clipped TT does
// not enter it. The deletion case skips indices 8 and 9 in the same way and comes out 2 bases
// shorter than the window.
TEST(ReadConsensus, OneIndelOfRegularBases) {
    const std::string ref = "GGGGGACGTACGTTTTTTTT";  // window from 0
    struct Case {
        const char* name;
        const char* cigar;
        const char* bases;
        const char* sequence;  // "" for none
        const char* consensusCigar;
    } cases[] = {
        {"insertion", "2S4M2I4M", "TTGACGCCTACG", "GGGGGACGCCTACGTTTTTTTT", "4M2I4M"},
        {"deletion", "4M2D4M", "GACGCGTT", "GGGGGACGCGTTTTTTTT", "4M2D4M"},
        {"insertion holding N", "4M2I4M", "GACGCNTACG", "", ""},
        {"two indels", "2M1I2M1D2M", "GAACGAC", "", ""},
        {"no indel", "8M", "GACGTACG", "", ""},
    };
    for (const Case& c : cases) {
        TestRead r = makeTestRead("r", 4, c.cigar, c.bases);
        int32_t lead = 0, trail = 0;
        getSoftClipLengths(*r.read, lead, trail);
        AlignedRead a(r.read.get(), lead, trail);
        // Has to run before consensusFromRead, so that the clips are out of the CIGAR: the 2S of
        // the insertion case does not show up in the consensus CIGAR.
        a.unclipCigar();
        const auto consensus = consensusFromRead(ref, 0, a);
        ASSERT_EQ(consensus.has_value(), *c.sequence != 0) << c.name;
        if (!consensus) continue;
        EXPECT_EQ(consensus->sequence, c.sequence) << c.name;
        // The consensus CIGAR covers only the stretch the read aligns to, so refOffset says where
        // that begins in the window. Consensuses from known events span the whole window and have
        // offset 0.
        EXPECT_EQ(consensus->refOffset, 4) << c.name;
        EXPECT_EQ(cigarText(consensus->cigar), c.consensusCigar) << c.name;
    }
}

TEST(MismatchSums, QualitiesOfRegularMismatchesAndThePastEndPenalty) {
    const std::string sequence = "ACGTACGTAC";
    // A different quality for each base, so an expected sum tells which bases were counted: 10 +
    // 15 can only be the first and the last.
    const std::vector<uint8_t> quals = {10, 11, 12, 13, 14, 15};
    struct Case {
        const char* name;
        const char* bases;
        int pos;
        int shift;
        // The read at 106 has four bases on the 10-base sequence and two past its end. Those two
        // cost 99 each, whatever their own quality.
        int expected;
    } cases[] = {
        {"match", "ACGTAC", 100, 0, 0},
        {"two mismatches", "TCGTAA", 100, 0, 10 + 15},
        {"N and lower case are irregular", "NCGtAC", 100, 0, 0},
        {"two bases past the end", "GTACAA", 106, 0, 99 * 2},
        {"shifted onto the sequence", "CGTACG", 100, 1, 0},
    };
    for (const Case& c : cases) {
        TestRead r = makeTestRead("r", c.pos, "6M", c.bases, 30, 0, 60, quals);
        EXPECT_EQ(mismatchSumAt(*r.read, sequence, 100, 0, 0, c.shift, INT32_MAX), c.expected) << c.name;
    }
    // Above the limit the sum may stop early, still above the limit.
    TestRead far = makeTestRead("r", 100, "8M", "TTTTTTTT");
    // T matches at indices 3 and 7, so a full comparison would give 6 * 30 = 180. A result above
    // 20 but below 180 shows that the sum stopped early, so it serves only to tell that the limit
    // was passed.
    EXPECT_GT(mismatchSumAt(*far.read, sequence, 100, 0, 0, 0, 20), 20);
    EXPECT_LT(mismatchSumAt(*far.read, sequence, 100, 0, 0, 0, 20), 6 * 30);
    // Clipped bases are not compared.
    TestRead clipped = makeTestRead("r", 100, "2S4M", "TTACGT", 30);
    // The leading clip length of 2 is passed in, so the comparison begins with the read's third
    // base, and ACGT is held against position 100.
    EXPECT_EQ(mismatchSumAt(*clipped.read, sequence, 100, 2, 0, 0, INT32_MAX), 0);

    // The aligned sum follows the CIGAR, counts N and stops at the window end.
    struct Aligned {
        const char* name;
        const char* cigar;
        const char* bases;
        int pos;
        // Two cases differ from mismatchSumAt on purpose: the N costs its quality of 30 instead of
        // nothing, and the two bases past the window cost nothing instead of 99 each.
        int expected;
    } aligned[] = {
        {"deletion aligned", "2M2D2M", "ACAC", 100, 0},
        {"insertion skipped", "2M2I2M", "ACTTGT", 100, 0},
        {"N counts", "4M", "ANGT", 100, 30},
        {"past the window", "4M", "ACTT", 108, 0},
    };
    for (const Aligned& c : aligned) {
        TestRead r = makeTestRead("r", c.pos, c.cigar, c.bases);
        EXPECT_EQ(alignedMismatchSum(*r.read, sequence, 100), c.expected) << c.name;
    }
}

// The arguments are mismatch sums before and after. The gain is divided by 10 and must reach 5.0,
// so a drop from 149 to 100, 4.9, is just too little.
TEST(Improvement, FiftyQualityPointsAreEnough) {
    EXPECT_TRUE(improvementApplies(150, 100));   // 5.0
    EXPECT_FALSE(improvementApplies(149, 100));  // 4.9
    EXPECT_FALSE(improvementApplies(100, 100));
    struct Case {
        int mapq;
        int raised;
    } cases[] = {{250, 254}, {255, 255}, {60, 70}, {244, 254}, {0, 10}};
    // The quality rises by 10 but not above 254, so 250 becomes 254 and not 260. The value 255
    // stays, as SAM reserves it for a mapping quality that is not available.
    for (const Case& c : cases) EXPECT_EQ(raisedMappingQuality(c.mapq), c.raised) << c.mapq;
}

// Reads drawn from `haplotype` at window positions, aligned gap-free.
struct Pileup {
    // Owns the reads that the entries of alt point to. Growing this vector moves the TestRead
    // objects but not the Read each of them points to, so the earlier entries stay valid.
    std::vector<TestRead> reads;
    AltReads alt;
    void add(const std::string& bases, int pos, const std::string& cigar, const std::string& ref) {
        reads.push_back(makeTestRead("r" + std::to_string(reads.size()), pos, cigar, bases));
        const Read& read = *reads.back().read;
        auto a = std::make_unique<AlignedRead>(&read, 0, 0);
        // Both sums are filled in here, before any scoring: one for the read laid gap-free at its
        // position, one for its input alignment. With a plain 40M they can still differ, because N
        // and the window end are treated differently.
        a->mismatchScore = mismatchSumAt(read, ref, 0, 0, 0, 0, INT32_MAX);
        a->alignedScore = alignedMismatchSum(read, ref, 0);
        alt.push_back(std::move(a));
    }
};

TEST(Scoring, SerialAndPoolAgreeAndTiesGoToTheFirst) {
    const std::string ref = testkit::seededBases(5, 120);
    std::string deleted = ref;
    deleted.erase(60, 3);
    Pileup pileup;
    // Ten reads of 40 bases. Those at 10, 15 and 20 end at or before index 60 and match the
    // reference as they are; the seven from 25 to 55 run across the deletion.
    for (int pos = 10; pos <= 55; pos += 5) pileup.add(deleted.substr(size_t(pos), 40), pos, "40M", ref);
    std::vector<Consensus> consensuses;
    consensuses.push_back(createConsensus(ref, 0, 58, 2, std::string(1, ref[58])));  // a wrong 1-base deletion
    // The anchor is index 59, so REF length 4 with a 1-base ALT removes indices 60 to 62, exactly
    // what was erased above. Every read then fits without a mismatch and the score is 0.
    consensuses.push_back(createConsensus(ref, 0, 59, 4, std::string(1, ref[59])));  // the true one
    consensuses.push_back(consensuses[1]);  // equal score, later
    Attachments serial;
    const int best = scoreConsensuses(consensuses, pileup.alt, 0, serial);
    EXPECT_EQ(best, 1);
    EXPECT_EQ(consensuses[1].score, 0);
    ASSERT_FALSE(serial.empty());
    // Attachments come in strictly ascending order of their first member and so without
    // duplicates. This fixed order is what lets the parallel result be compared directly below.
    for (size_t k = 1; k < serial.size(); ++k) EXPECT_LT(serial[k - 1].first, serial[k].first);

    thread_coop pool;
    for (int t = 0; t < 3; ++t) pool.spawn([] {});
    // A chunk of one, one that does not divide the work evenly, and one far larger than the 3
    // consensuses times 10 reads. None of them may change the outcome.
    for (int chunk : {1, 7, 100000}) {
        // Scoring writes into the consensuses, so each chunk size works on its own copy.
        std::vector<Consensus> again = consensuses;
        Attachments parallel;
        EXPECT_EQ(scoreConsensusesParallel(again, pileup.alt, 0, chunk, pool, parallel), best) << chunk;
        EXPECT_EQ(parallel, serial) << chunk;
        EXPECT_EQ(again[1].score, consensuses[1].score) << chunk;
    }
    pool.join();
}

TEST(ApplyConsensus, PlacesByShape) {
    // Window from contig position 1000; the consensus indel ends its first
    // block at window position 20 (b) and is 4 long.
    const std::string ref(60, 'A');
    Consensus deletion;
    deletion.cigar = parseCigar("20M4D36M");
    Consensus insertion;
    insertion.cigar = parseCigar("20M4I40M");
    Consensus leadingInsertion;
    leadingInsertion.refOffset = 20;
    leadingInsertion.cigar = parseCigar("4I40M");
    // Begins with a deletion, a shape that applyConsensus refuses.
    Consensus odd;
    odd.cigar = parseCigar("4D40M");
    struct Case {
        const char* name;
        const Consensus* consensus;
        // Counted along the consensus, not the reference. In the insertion case 20 to 23 are
        // inserted bases, so position 22 with 10 bases gives 2I8M, and the first aligned base
        // falls on window index 20, contig position 1020.
        int position;
        const char* readCigar;
        int readLength;
        // True also when the read keeps its alignment, as after the deletion; false is only for a
        // consensus shape that cannot be handled.
        bool applied;
        // The value -1 means that no new start was set. It also appears for a read wholly inside
        // the insertion, which gets a CIGAR of 2I but has no reference base to start at.
        int newStart;
        const char* newCigar;  // "" when the input alignment stays
    } cases[] = {
        {"ends at the first block's end", &deletion, 10, "10M", 10, true, 1010, ""},
        {"crosses the deletion", &deletion, 10, "20M", 20, true, 1010, "10M4D10M"},
        {"starts after the deletion", &deletion, 25, "10M", 10, true, -1, ""},
        {"clips go back around", &deletion, 10, "2S20M3S", 25, true, 1010, "2S10M4D10M3S"},
        {"lies inside the insertion", &insertion, 21, "2M", 2, true, -1, "2I"},
        {"ends inside the insertion", &insertion, 15, "7M", 7, true, 1015, "5M2I"},
        {"starts inside the insertion", &insertion, 22, "10M", 10, true, 1020, "2I8M"},
        {"spans the insertion", &insertion, 10, "20M", 20, true, 1010, "10M4I6M"},
        {"leading insertion", &leadingInsertion, 21, "10M", 10, true, 1020, "3I7M"},
        {"starts after the insertion", &insertion, 30, "10M", 10, true, -1, ""},
        {"unexpected shape", &odd, 10, "20M", 20, false, -1, "5M"},
    };
    for (const Case& c : cases) {
        TestRead r = makeTestRead("r", 990, c.readCigar, std::string(size_t(c.readLength), 'A'));
        int32_t lead = 0, trail = 0;
        getSoftClipLengths(*r.read, lead, trail);
        AlignedRead a(r.read.get(), lead, trail);
        // Puts in a recognisable CIGAR, so the check below can tell that a refusal leaves the
        // read's fields alone.
        if (!c.applied) a.newCigar = parseCigar("5M");
        EXPECT_EQ(applyConsensus(*c.consensus, 1000, a, c.position), c.applied) << c.name;
        EXPECT_EQ(a.newStart, c.newStart) << c.name;
        EXPECT_EQ(cigarText(a.newCigar), c.newCigar) << c.name;
    }
}

// In the third case the last read mismatches in columns 4 to 9 under 10M; with 4M1I5M its
// remaining bases all match, so those columns become clean. In the fourth case that read matches
// everywhere at first, and 2M1D8M shifts its bases from index 2 on against the reference, so new
// mismatching columns appear and the answer is false.
TEST(MismatchColumns, FifteenAndTwentyFivePercentRules) {
    const std::string ref = "ACGTACGTAC";
    struct Case {
        const char* name;
        std::vector<const char*> bases;  // 10M reads at window position 0
        const char* newCigar;            // given to the last read; "" for none
        bool reduces;
    } cases[] = {
        {"no mismatching column before", {"ACGTACGTAC", "ACGTACGTAC"}, "", true},
        {"equal columns are not counted", {"ACGTTCGTAC", "ACGTTCGTAC"}, "", true},
        {"an insertion's columns cleaned", {"ACGTACGTAC", "ACGTTACGTA"}, "4M1I5M", true},
        {"the new alignment mismatches more", {"ACGTTCGTAC", "ACGTACGTAC"}, "2M1D8M", false},
    };
    for (const Case& c : cases) {
        std::vector<TestRead> reads;
        AltReads alt;
        for (const char* b : c.bases) {
            reads.push_back(makeTestRead("r", 0, "10M", b));
            alt.push_back(std::make_unique<AlignedRead>(reads.back().read.get(), 0, 0));
        }
        if (*c.newCigar) {
            // The new CIGAR and the new start go together as the read's new placement. The other
            // read keeps its input alignment and counts the same before and after.
            alt.back()->newCigar = parseCigar(c.newCigar);
            alt.back()->newStart = 0;
        }
        EXPECT_EQ(reducesMismatchColumns(alt, ref, 0, nullptr), c.reduces) << c.name;
    }
}

// cleanReads on a reference with a 3-base deletion that only one read shows.
class CleanReadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        bases_ = testkit::seededBases(9, 400);
        // The FASTA must be on disk before FAHandle opens it.
        testkit::writeFasta(dir_.file("ref.fa"), {{"c", bases_}});
        reference_ = std::make_unique<FAHandle>(dir_.file("ref.fa"));
        haplotype_ = bases_;
        // Reference positions 200 to 202 are missing here, so a haplotype index of 200 or more
        // lies 3 below its reference position.
        haplotype_.erase(200, 3);
    }
    // Gap-free reads over the deletion, one read with it, mapping quality 60.
    void addReads() {
        // The reads at 130 and 136 end before position 200 and match the reference. The eight from
        // 145 on cross the deletion and, being aligned gap-free, mismatch behind it.
        for (int pos : {130, 136, 145, 151, 157, 163, 169, 175, 181, 187})
            reads_.push_back(makeTestRead("g" + std::to_string(pos), pos, "60M", haplotype_.substr(size_t(pos), 60)));
        reads_.push_back(makeTestRead("d", 170, "30M3D30M", haplotype_.substr(170, 60)));
    }
    // Chunk size 0 without a pool is the serial run. A lastFlushedPos of -1 means that nothing has
    // been flushed: taken as a position, it would lie close enough to the first read to block
    // cleaning.
    CleanedMap clean(int chunkSize, thread_coop* pool, int lastFlushedPos = -1) {
        CleanSettings settings;
        settings.reference = reference_.get();
        settings.contig = "c";
        settings.chunkSize = chunkSize;
        settings.pool = pool;
        settings.lastFlushedPos = lastFlushedPos;
        // Raw pointers into reads_, which are also the keys of the returned map, so the map can be
        // used only while reads_ is left unchanged.
        std::vector<Read*> reads;
        for (TestRead& r : reads_) reads.push_back(r.read.get());
        TargetEvent target("c", 200, 203, 260, TargetEvent::TYPE_INDEL, false);
        target.eventStart = 200;
        // The last deleted position, inclusive: 200 to 202 are the three erased bases.
        target.eventStop = 202;
        CleanedMap cleaned;
        cleanReads(settings, target, reads, cleaned);
        return cleaned;
    }

    // Declared first and therefore destroyed last, so the directory outlives the open reference
    // handle.
    testkit::TempDir dir_;
    std::string bases_;
    std::string haplotype_;
    std::unique_ptr<FAHandle> reference_;
    std::vector<TestRead> reads_;
};

TEST_F(CleanReadsTest, ReadsCrossingTheDeletionTakeItFromTheOneReadShowingIt) {
    addReads();
    const CleanedMap cleaned = clean(0, nullptr);
    size_t moved = 0;
    for (const TestRead& r : reads_) {
        auto found = cleaned.find(r.read.get());
        const std::string name = r.read->name;
        if (r.read->start + 60 <= 200 || name == "d") {
            // Reads before the deletion and the one that had it stay.
            EXPECT_EQ(found, cleaned.end()) << name;
            continue;
        }
        ASSERT_NE(found, cleaned.end()) << name;
        const AlignedRead& a = *found->second;
        // Aligned bases before the deletion. The read at 145 becomes 55M3D5M and the one at 187
        // becomes 13M3D47M; the start stays because this first block does not move.
        const int before = 200 - int(r.read->start);
        EXPECT_EQ(cigarText(a.newCigar),
                  std::to_string(before) + "M3D" + std::to_string(60 - before) + "M")
            << name;
        EXPECT_EQ(a.newStart, int(r.read->start)) << name;
        EXPECT_EQ(a.newMappingQual, 70) << name;
        // The three deleted bases alone: the edit distance counts them, and no mismatch is left
        // after the move.
        EXPECT_EQ(a.nm, 3) << name;
        ++moved;
    }
    // Keeps the loop from passing with nothing checked; eight of the reads cross the deletion.
    EXPECT_GT(moved, 5u);

    thread_coop pool;
    for (int t = 0; t < 2; ++t) pool.spawn([] {});
    const CleanedMap parallel = clean(1, &pool);
    pool.join();
    // Equal sizes, together with every serial key being found below, mean that both runs cleaned
    // the same reads.
    ASSERT_EQ(parallel.size(), cleaned.size());
    for (const auto& [read, a] : cleaned) {
        auto found = parallel.find(read);
        ASSERT_NE(found, parallel.end()) << read->name;
        EXPECT_EQ(found->second->newCigar, a->newCigar) << read->name;
        EXPECT_EQ(found->second->newStart, a->newStart) << read->name;
    }
}

TEST_F(CleanReadsTest, NothingMovesBehindAQueueFlushOrWithoutEvidence) {
    addReads();
    // The first read starts at 130: a flush at 130 - 3000 still blocks it.
    EXPECT_TRUE(clean(0, nullptr, 130 - 3000).empty());
    // One position further back the distance from the flush to the first read is 3001 and cleaning
    // goes ahead, so the distance has to exceed 3000.
    EXPECT_FALSE(clean(0, nullptr, 130 - 3001).empty());
    // Without the read that shows the deletion there is no consensus.
    reads_.pop_back();
    // The read removed is d, which addReads appends last. The gap-free reads mismatch behind the
    // deletion, but they carry no indel to build a consensus from.
    EXPECT_TRUE(clean(0, nullptr).empty());
    // Reads matching the reference change nothing.
    reads_.clear();
    for (int pos = 130; pos <= 190; pos += 6)
        reads_.push_back(makeTestRead("m" + std::to_string(pos), pos, "60M", bases_.substr(size_t(pos), 60)));
    // This read still offers the deletion as a consensus, but the others fit the reference as they
    // are, so moving them onto it brings no gain.
    reads_.push_back(makeTestRead("d", 170, "30M3D30M", haplotype_.substr(170, 60)));
    EXPECT_TRUE(clean(0, nullptr).empty());
}

TEST_F(CleanReadsTest, ThreeBlockReadGivesNoConsensus) {
    for (int pos = 130; pos <= 190; pos += 6)
        reads_.push_back(makeTestRead("g" + std::to_string(pos), pos, "60M", haplotype_.substr(size_t(pos), 60)));
    // The deletion, then a skipped stretch: three M blocks.
    reads_.push_back(makeTestRead("d", 170, "30M3D10M5N20M", haplotype_.substr(170, 60)));
    // The read shows the same deletion that is picked up from 30M3D30M in the first test. The 5N
    // splits the second block, and with three blocks it is not used, so the gap-free reads have
    // nothing to move to.
    EXPECT_TRUE(clean(0, nullptr).empty());
}

}  // namespace
