// Trimming a record (shapes, tags, clip modes), the raw transform and the
// template facade.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "PrimerTestKit.h"
#include "algo/primer/PrimerTrim.h"
#include "algo/primer/ReadLite.h"
#include "algo/primer/TrimPrimer.h"
#include "algo/primer/TrimPrimerTransforms.h"
#include "base/Exception.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/FakeHeaderSource.h"
#include "readdata/read/BAMRead.h"
#include "readdata/read/Read.h"

using primertest::makeRecord;
using primertest::PrimerFixture;
using primertest::tagText;

namespace {

// A record without operations prints as "*", the mark the shape table uses for a read unmapped in
// place.
std::string cigarOf(const BamRecord& r) {
    return r.cigarCount ? cigarOpsToString(r.cigarCount, bamCigar(r)) : "*";
}

// One trim of a record placed at 1000. The front and back values count read bases from either end,
// and bases that are already soft-clipped count too: 10S90M with front 20 becomes 20S80M and moves
// the start by 10, not 20. Hard-clipped bases are not part of length, so 5H95M has length 95.
struct ShapeCase {
    const char* label;
    const char* cigar;
    int32_t length;
    int64_t front;
    int64_t back;
    int clip;
    const char* expectCigar;  // "*": unmapped in place
    int32_t shift;
};

class ShapeTest : public testing::TestWithParam<ShapeCase> {};

TEST_P(ShapeTest, RewritesCigarAndStart) {
    const ShapeCase& c = GetParam();
    std::string bases;
    // The bases vary along the read, so a cut at the wrong offset shows up as different text and
    // not just as a different length.
    for (int32_t i = 0; i < c.length; ++i) bases += "ACGTTGCAAC"[(i * 7 + i / 3) % 10];
    BamRecord r;
    makeRecord(r, 1000, c.cigar, c.length, {{"XY", "keep"}}, bases);
    BamRecord* const identity = &r;
    trimPrimerBases(r, c.front, c.back, c.clip, 0);
    // Name, the kept bases with their qualities and the other tags survive.
    EXPECT_STREQ(bamName(r), "read1");
    EXPECT_EQ(tagText(r, "XY"), "keep");
    // Kept bases start at the front cut only if a hard clip really removed some. A read that is
    // primer throughout is unmapped with its full sequence, even in hard mode, so it is compared
    // from 0.
    const int64_t from = c.clip == CLIP_HARD && r.readLength < c.length ? c.front : 0;
    std::string kept(size_t(r.readLength), ' ');
    decodeBamSeq(r, kept.data(), false);
    // BAM packs two bases into a byte, so an odd cut such as 21H79M moves each kept base to the
    // other half of a byte. This comparison catches a shift that goes wrong there.
    EXPECT_EQ(kept, bases.substr(size_t(from), size_t(r.readLength)));
    for (int32_t i = 0; i < r.readLength; ++i) {
        ASSERT_EQ(bamQual(r)[i], 30 + (from + i) % 10) << "quality " << i;
    }
    EXPECT_EQ(&r, identity);
    EXPECT_EQ(cigarOf(r), c.expectCigar);
    EXPECT_EQ(r.pos, 1000 + c.shift);
    if (std::string(c.expectCigar) == "*") {
        EXPECT_TRUE(r.flag & BAM_FUNMAP);
        // Unmapping in place keeps the full sequence and the position. The record then spans one
        // base, ending at 1001, and its bin is the smallest one that holds it: 1000 >> 14 is 0,
        // which gives 4681.
        EXPECT_EQ(r.readLength, c.length);
        EXPECT_EQ(r.end, 1001);
        EXPECT_EQ(r.bin, 4681 + (1000 >> 14));
    } else {
        const int64_t kept = c.clip == CLIP_HARD ? c.length - c.front - c.back : c.length;
        EXPECT_EQ(r.readLength, kept);
        // Soft clips count towards the query length and hard clips do not, so the operations must
        // add up to the stored number of bases in either mode.
        EXPECT_EQ(queryLength(r, bamCigar(r)), kept);
        // The bin depends on start and end, so it has to be worked out again once the cut has
        // moved them.
        EXPECT_EQ(r.bin, bamRegionToBin(r.pos, bamRecordEnd(r, bamCigar(r))));
    }
}

// The shift counts reference bases, the cut counts read bases. In 5M2I93M a cut of 20 takes 5M, 2I
// and 13M, so the start moves by 18; in 8M2D92M it takes 8M, crosses 2D and takes 12M, so it moves
// by 22. A deletion right behind the cut stays, as in 20S10D80M. A hard cut inside a soft clip
// leaves the remainder soft: 5S95M cut by 3 gives 3H2S95M with no shift. If no aligned base is
// left, as in 20S10M70S cut by 30, the read is unmapped.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ShapeTest,
    testing::Values(ShapeCase{"soft_start", "100M", 100, 20, 0, CLIP_SOFT, "20S80M", 20},
                    ShapeCase{"hard_start", "100M", 100, 20, 0, CLIP_HARD, "20H80M", 20},
                    ShapeCase{"soft_odd_length", "101M", 101, 20, 0, CLIP_SOFT, "20S81M", 20},
                    ShapeCase{"hard_odd_cut", "100M", 100, 21, 0, CLIP_HARD, "21H79M", 21},
                    ShapeCase{"both_ends", "100M", 100, 20, 15, CLIP_SOFT, "20S65M15S", 20},
                    ShapeCase{"into_soft_clip", "10S90M", 100, 20, 0, CLIP_SOFT, "20S80M", 10},
                    ShapeCase{"past_insertion", "5M2I93M", 100, 20, 0, CLIP_SOFT, "20S80M", 18},
                    ShapeCase{"past_deletion", "8M2D92M", 100, 20, 0, CLIP_SOFT, "20S80M", 22},
                    ShapeCase{"deletion_at_cut", "20M10D80M", 100, 20, 0, CLIP_SOFT, "20S10D80M", 20},
                    ShapeCase{"part_of_soft_clip_hard", "5S95M", 100, 3, 0, CLIP_HARD, "3H2S95M", 0},
                    ShapeCase{"leading_hard_kept", "5H95M", 95, 0, 10, CLIP_HARD, "5H85M10H", 0},
                    ShapeCase{"trailing_hard_dropped", "90M10H", 90, 20, 0, CLIP_HARD, "20H70M", 20},
                    ShapeCase{"nothing_to_trim", "100M", 100, 0, 0, CLIP_SOFT, "100M", 0},
                    ShapeCase{"wholly_primer", "100M", 100, 100, 0, CLIP_SOFT, "*", 0},
                    ShapeCase{"wholly_primer_hard", "60M", 60, 30, 30, CLIP_HARD, "*", 0},
                    ShapeCase{"only_clips_left", "20S10M70S", 100, 30, 0, CLIP_SOFT, "*", 0}),
    [](const testing::TestParamInfo<ShapeCase>& info) { return info.param.label; });

// Amplicon 0 [1000, 1300) with insert [1020, 1280).
const char* const TABLE = "chr1 1000 1300 a b c 1020 1280\n";

// The trimmer is declared after the fixture and so is destroyed first, while the reference it was
// given still exists.
class TrimRecordTest : public testing::Test {
protected:
    // Matches and trims `r` as the raw path does with `params`.
    void trim(BamRecord& r, const std::string& params) {
        trimmer_ = fx_.trimmer(TABLE, params);
        ASSERT_NE(trimmer_, nullptr);
        // A null result would mean that the record was dropped. The assertion leaves only this
        // helper, so the calling test still runs its own checks.
        ASSERT_NE(trimmer_->trimRecord(&r), nullptr);
    }
    PrimerFixture fx_;
    std::unique_ptr<TrimPrimer> trimmer_;
};

TEST_F(TrimRecordTest, SoftClipLabelsAndDropsNmAndMd) {
    BamRecord r;
    // The read spans [1000, 1300), the whole amplicon, so both ends match and 20 bases go at
    // either side of the insert [1020, 1280). The ZA value 7 is a stale label that the amplicon
    // index 0 must replace.
    makeRecord(r, 1000, "300M", 300, {{"ZA", "7"}, {"MD", "300"}, {"XY", "keep"}});
    ASSERT_EQ(appendAuxTag(r, "NM", 'C', 1, "\0"), 0);
    trim(r, "clip=soft");
    EXPECT_EQ(cigarOf(r), "20S260M20S");
    EXPECT_EQ(r.pos, 1020);
    EXPECT_EQ(tagText(r, "ZA"), "0");
    // NM and MD describe the alignment before the cut, so they are dropped along with the clipped
    // bases, while an unrelated tag such as XY stays.
    EXPECT_EQ(tagText(r, "NM"), "<none>");
    EXPECT_EQ(tagText(r, "MD"), "<none>");
    EXPECT_EQ(tagText(r, "XY"), "keep");
    std::vector<const uint8_t*> tags;
    ASSERT_EQ(listAuxTags(r, tags), 0);
    EXPECT_EQ(tags.size(), 2u);  // one ZA
}

// Calls bam1_trim directly with a chosen match result, so the outcome does not depend on how the
// read would be matched. The read starts at 1000 and the insert at 1020, so 20 bases are cut from
// the front.
TEST_F(TrimRecordTest, HardClipCutsPerBaseTags) {
    std::string bi, oq;
    for (int i = 0; i < 100; ++i) bi += char('!' + i % 40), oq += char('0' + i % 10);
    BamRecord r;
    // The 20 primer bases are C and the rest are G, so a single C left in the result reveals a cut
    // that is too short.
    makeRecord(r, 1000, "100M", 100, {{"BI", bi}, {"BD", bi}, {"OQ", oq}}, std::string(20, 'C') + std::string(80, 'G'));
    r.flag = 0;
    trimmer_ = fx_.trimmer(TABLE, "clip=hard");
    ReadLiteOnBam view(r, trimmer_->contigs());
    trimmer_->bam1_trim(trimmer_->amplicons()[0], view, r, MATCH_START, CLIP_HARD);
    EXPECT_EQ(cigarOf(r), "20H80M");
    EXPECT_EQ(r.pos, 1020);
    ASSERT_EQ(r.readLength, 80);
    std::string bases(80, ' ');
    decodeBamSeq(r, bases.data(), false);
    EXPECT_EQ(bases, std::string(80, 'G'));
    EXPECT_EQ(bamQual(r)[0], 30 + 20 % 10);
    // Per-base tags must lose the same 20 leading characters as the sequence, or the values would
    // belong to the wrong bases.
    EXPECT_EQ(tagText(r, "BI"), bi.substr(20));
    EXPECT_EQ(tagText(r, "BD"), bi.substr(20));
    EXPECT_EQ(tagText(r, "OQ"), oq.substr(20));
}

TEST_F(TrimRecordTest, LowQualityKeepsTheAlignment) {
    BamRecord r;
    makeRecord(r, 1000, "100M", 100, {{"MD", "100"}});
    trimmer_ = fx_.trimmer(TABLE, "trim_base_qual=2");
    ReadLiteOnBam view(r, trimmer_->contigs());
    // Both ends are reported as matched, but the read covers [1000, 1100) and stops before the
    // insert end 1280. Only the 20 bases before 1020 get quality 2.
    trimmer_->bam1_trim(trimmer_->amplicons()[0], view, r, MATCH_BOTH, CLIP_LOW_BQ);
    EXPECT_EQ(cigarOf(r), "100M");
    EXPECT_EQ(r.pos, 1000);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(bamQual(r)[i], i < 20 ? 2 : 30 + i % 10) << i;
    // No base or operation changes in this mode, so MD is still valid and stays. The ZA label is
    // added all the same.
    EXPECT_EQ(tagText(r, "MD"), "100");
    EXPECT_EQ(tagText(r, "ZA"), "0");
}

// The read ends at 1200 and the insert at 1280, so a match at the end leaves no primer base to
// remove. The record keeps its CIGAR and still gets the amplicon label.
TEST_F(TrimRecordTest, EndSideShortOfTheInsertEndOnlyLabels) {
    BamRecord r;
    makeRecord(r, 1100, "100M", 100);
    trimmer_ = fx_.trimmer(TABLE);
    ReadLiteOnBam view(r, trimmer_->contigs());
    trimmer_->bam1_trim(trimmer_->amplicons()[0], view, r, MATCH_END, CLIP_SOFT);
    EXPECT_EQ(cigarOf(r), "100M");
    EXPECT_EQ(tagText(r, "ZA"), "0");
}

// One record has a BI of 3 characters for 100 bases, the other a CIGAR that covers 90 of its 100
// bases. A cut could not keep such parts in step, so the record stays whole and is counted.
TEST_F(TrimRecordTest, MisfitRecordsStayUntrimmedWithOneWarning) {
    trimmer_ = fx_.trimmer(TABLE, "clip=hard");
    BamRecord shortBi;
    makeRecord(shortBi, 1000, "100M", 100, {{"BI", "!!!"}});
    BamRecord shortCigar;
    makeRecord(shortCigar, 1000, "90M", 100);
    for (BamRecord* r : {&shortBi, &shortCigar}) {
        ReadLiteOnBam view(*r, trimmer_->contigs());
        trimmer_->bam1_trim(trimmer_->amplicons()[0], view, *r, MATCH_BOTH, CLIP_HARD);
        EXPECT_EQ(r->readLength, 100);
        EXPECT_EQ(r->pos, 1000);
    }
    // Capture begins after both trims, so the warning must come from finish, as one message with
    // the total of 2.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(trimmer_->finish());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("TrimPrimerReadTransform: warning: 2 records left untrimmed"), std::string::npos) << err;
}

TEST_F(TrimRecordTest, RescueBoundsReplaceTheTableInsert) {
    // The read ends where the insert does; its right primer is soft-clipped
    // and found by the rescue, which sets the trimmed end.
    BamRecord r;
    // The bases are the reference from 1000 to 1300, so the clipped tail really is the right
    // primer sequence. The filler bases that makeRecord supplies by default would give the rescue
    // nothing to find.
    const std::string bases = fx_.bases().substr(1000, 300);
    makeRecord(r, 1000, "280M20S", 300, {}, bases);
    trim(r, "clip=soft");
    EXPECT_EQ(cigarOf(r), "20S260M20S");
    EXPECT_EQ(tagText(r, "ZA"), "0");
}

// The Read path trims a BAMRead in its own record: the same read comes back
// and writes out as the raw path leaves the record (PG aside, which toBam
// drops), with bases, qualities and BI that match the trimmed record.
struct ReadPathCase {
    const char* label;
    const char* params;
    const char* cigar;
};

class ReadPathTest : public testing::TestWithParam<ReadPathCase> {};

// Trims two copies of one record, one through trimRecord and one through trimRead, and takes the
// first as the expected result for the second. Both the written record and the accessors of the
// read are compared with it.
TEST_P(ReadPathTest, TrimsTheBAMReadAsTheRawPathTrimsTheRecord) {
    const ReadPathCase& c = GetParam();
    PrimerFixture fx;
    bamtest::FakeInputs inputs({bamtest::sortedHeader("@SQ\tSN:chr1\tLN:3000\n@RG\tID:g\tSM:s\n")});
    BAMHeader header(inputs.list, {});
    ReadGroup group;
    group.header = &header;
    std::string bi;
    for (int i = 0; i < 300; ++i) bi += char('!' + i % 40);
    BamRecord source;
    // The record carries a tag for each treatment: PG is left out on writing, MD and NM depend on
    // the alignment, BI runs along the bases, and XY should pass through.
    makeRecord(source, 1000, "300M", 300, {{"PG", "p"}, {"MD", "300"}, {"BI", bi}, {"XY", "keep"}},
               fx.bases().substr(1000, 300));
    ASSERT_EQ(appendAuxTag(source, "NM", 'C', 1, "\0"), 0);

    BamRecord expected;
    // Trimming changes the record in place, so the raw path works on a copy and leaves the source
    // for the read.
    ASSERT_EQ(copyBamRecord(expected, source), 0);
    std::unique_ptr<TrimPrimer> raw = fx.trimmer(TABLE, c.params);
    ASSERT_NE(raw, nullptr);
    ASSERT_EQ(raw->trimRecord(&expected), &expected);
    // toBam writes no PG, so it has to go from the expected record too before the bytes are
    // compared.
    removePgTag(expected);

    BAMRead read(source, &group, false);
    ASSERT_NE(read.getBaseInsertionQual(), nullptr);  // an offset looked up before trimming
    // A second trimmer with the same parameters keeps the counts and other state of the raw run
    // out of this one.
    std::unique_ptr<TrimPrimer> trimmer = fx.trimmer(TABLE, c.params);
    ASSERT_NE(trimmer, nullptr);
    ASSERT_EQ(trimmer->trimRead(&read), &read);
    BamRecord written;
    read.toBam(written);
    EXPECT_EQ(cigarOf(written), c.cigar);
    EXPECT_EQ(written.pos, expected.pos);
    EXPECT_EQ(written.bin, expected.bin);
    EXPECT_EQ(written.readLength, expected.readLength);
    // The lengths must agree before memcmp, which would otherwise read past the shorter block.
    ASSERT_EQ(written.dataLength, expected.dataLength);
    EXPECT_EQ(std::memcmp(written.data, expected.data, size_t(expected.dataLength)), 0);

    // The read keeps its own start, end and length, and these must follow the trimmed record. With
    // 20 bases clipped at both ends the read runs from 1020 to 1280.
    EXPECT_EQ(read.start, uint32_t(expected.pos));
    EXPECT_EQ(read.end, uint32_t(bamRecordEnd(expected, bamCigar(expected))));
    std::string bases(size_t(expected.readLength), ' ');
    decodeBamSeq(expected, bases.data(), false);
    ASSERT_EQ(read.length, expected.readLength);
    EXPECT_EQ(std::string(read.getSeq(), size_t(read.length)), bases);
    EXPECT_EQ(std::memcmp(read.getQual(), bamQual(expected), size_t(read.length)), 0);
    ASSERT_NE(read.getBaseInsertionQual(), nullptr);
    // The BI text was looked up before trimming, so an offset kept from then would now point at
    // the wrong bytes.
    EXPECT_EQ(std::string(read.getBaseInsertionQual(), size_t(read.length)), tagText(expected, "BI"));
}

INSTANTIATE_TEST_SUITE_P(Read, ReadPathTest,
                         testing::Values(ReadPathCase{"soft", "clip=soft", "20S260M20S"},
                                         ReadPathCase{"hard", "clip=hard", "20H260M20H"},
                                         ReadPathCase{"low_bq", "clip=low_bq", "300M"}),
                         [](const testing::TestParamInfo<ReadPathCase>& info) { return info.param.label; });

// One unmatched read: kept tells whether apply returns it, and unmapped gives the state of its
// flag afterwards, which is also true for a read that came in unmapped.
struct RawCase {
    const char* label;
    std::string params;
    uint16_t flag;
    bool kept;
    bool unmapped;
};

class RawUnmatchedTest : public testing::TestWithParam<RawCase> {};

TEST_P(RawUnmatchedTest, PassesUnmapsOrDrops) {
    const RawCase& c = GetParam();
    PrimerFixture fx;
    testkit::writeFile(fx.path("amp.bed"), TABLE);
    TrimPrimerRawReadTransform transform("T");
    std::string params = "amplicon_table=" + fx.path("amp.bed");
    if (!c.params.empty()) params += "," + c.params;
    ASSERT_TRUE(transform.setParameter(params.c_str()));
    // The reference is set before init, which loads the table; the parameters come first because
    // they name that table.
    transform.setReference(&fx.reference());
    ASSERT_TRUE(transform.init());
    BamRecord r;
    // The read covers [2000, 2100), well clear of the amplicon that ends at 1300, so no case here
    // can match.
    makeRecord(r, 2000, "100M", 100, {}, "", c.flag);
    BamRecord* out = transform.apply(&r, 0);
    ASSERT_EQ(out != nullptr, c.kept);
    if (!out) return;
    EXPECT_EQ(bool(r.flag & BAM_FUNMAP), c.unmapped);
    EXPECT_EQ(r.pos, 2000);
    // The CIGAR disappears only when the transform itself unmaps the read. A read that was already
    // unmapped passes untouched and keeps its one operation.
    EXPECT_EQ(r.cigarCount, c.unmapped && !(c.flag & BAM_FUNMAP) ? 0 : 1);
}

// By default a mapped primary read is unmapped in place, while secondary and already unmapped
// reads pass. Hard clipping drops unmatched reads unless discard_unmatched=0 is given, and
// discard_unmatched=1 drops even a secondary one.
INSTANTIATE_TEST_SUITE_P(Raw, RawUnmatchedTest,
                         testing::Values(RawCase{"mapped_unmapped_in_place", "", 0, true, true},
                                         RawCase{"secondary_passes", "", 0x100, true, false},
                                         RawCase{"unmapped_passes", "", BAM_FUNMAP, true, true},
                                         RawCase{"hard_drops", "clip=hard", 0, false, false},
                                         RawCase{"discard_drops", "discard_unmatched=1", 0x100, false, false},
                                         RawCase{"kept_hard", "clip=hard,discard_unmatched=0", 0, true, true}),
                         [](const testing::TestParamInfo<RawCase>& info) { return info.param.label; });

// The two messages tell the stages apart: parameters without a table already fail at creation,
// while a table that cannot be opened fails at initialization. The capture keeps the expected
// diagnostics out of the test output.
TEST(TrimPrimerAndFixmateTest, RefusesBadParameters) {
    PrimerFixture fx;
    testing::internal::CaptureStderr();
    EXPECT_THROW_MSG(TrimPrimerAndFixmate(&fx.reference(), "align_tol=1"), RuntimeError,
                     "Error: Failed to create TrimPrimerAndFixmate\n");
    EXPECT_THROW_MSG(TrimPrimerAndFixmate(&fx.reference(), "amplicon_table=/nonexistent.bed"), RuntimeError,
                     "Error: Failed to initialize TrimPrimerAndFixmate\n");
    testing::internal::GetCapturedStderr();
}

TEST(TrimPrimerAndFixmateTest, PlacesAnUnmappedMateAndFixesMateFields) {
    PrimerFixture fx;
    testkit::writeFile(fx.path("amp.bed"), TABLE);
    // With just a table given, the facade soft-clips, whereas the read filter lowers qualities by
    // default.
    TrimPrimerAndFixmate facade(&fx.reference(), ("amplicon_table=" + fx.path("amp.bed")).c_str());
    // The records go through a clone, so this also shows that a copy is ready to use without being
    // set up again.
    auto clone = facade.clone();
    // A: first read, forward, wholly inside the left primer; B: second read,
    // reverse, ending at the PCR end.
    BamRecord a, b, secondary;
    // The 20 bases cover [1000, 1020), which is the left primer and nothing more, so no aligned
    // base is left and the read is unmapped. Its mate covers [1200, 1300) and loses the 20 bases
    // past 1280, giving 80M20S.
    makeRecord(a, 1000, "20M", 20, {{"MC", "100M"}}, "", 0x1 | 0x20 | 0x40 | 0x2);
    makeRecord(b, 1200, "100M", 100, {{"MC", "20M"}}, "", 0x1 | 0x10 | 0x80 | 0x2);
    makeRecord(secondary, 1500, "10M", 10, {}, "", 0x1 | 0x40 | 0x100);
    a.mateTid = b.mateTid = 0;
    a.matePos = 1200;
    a.insertSize = 300;
    b.matePos = 1000;
    b.insertSize = -300;
    BamRecord* records[] = {&a, &b, &secondary};
    // The 9 is a marker that is neither kept nor dropped, so an entry that process forgets to
    // write shows up.
    int dropped[3] = {9, 9, 9};
    EXPECT_EQ(clone->process(records, 3, dropped), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dropped[i], 0) << i;  // the unmatched secondary passes
    EXPECT_TRUE(a.flag & BAM_FUNMAP);
    // An unmapped read is placed at the position of its mapped mate, here 1200, with a span of one
    // base. Both mate positions are therefore 1200.
    EXPECT_EQ(a.pos, 1200);
    EXPECT_EQ(a.end, 1201);
    EXPECT_EQ(a.matePos, 1200);
    EXPECT_EQ(b.matePos, 1200);
    EXPECT_TRUE(b.flag & BAM_FMUNMAP);
    EXPECT_FALSE(a.flag & BAM_FMUNMAP);
    EXPECT_TRUE(a.flag & BAM_FMREVERSE);
    EXPECT_FALSE(b.flag & BAM_FMREVERSE);
    EXPECT_EQ(cigarOf(b), "80M20S");
    // MC holds the CIGAR of the mate, so it must be taken after trimming. The mate of b has no
    // CIGAR any more, so its MC tag is removed.
    EXPECT_EQ(tagText(a, "MC"), "80M20S");
    EXPECT_EQ(tagText(b, "MC"), "<none>");
    EXPECT_EQ(a.insertSize, int32_t(calcPairTemplateLength(a, b)));
    EXPECT_EQ(b.insertSize, -a.insertSize);
    // The secondary record is flagged as first in pair like a, so it takes the mate position and
    // template length of a.
    EXPECT_EQ(secondary.matePos, a.matePos);
    EXPECT_EQ(secondary.insertSize, a.insertSize);
}

// A lone record has no mate to draw on, so the mate fields are left as they came: the marker 77
// must survive although the read itself is clipped at both ends.
TEST(TrimPrimerAndFixmateTest, SingleRecordIsOnlyTrimmed) {
    PrimerFixture fx;
    testkit::writeFile(fx.path("amp.bed"), TABLE);
    TrimPrimerAndFixmate facade(&fx.reference(), ("amplicon_table=" + fx.path("amp.bed")).c_str());
    BamRecord r;
    makeRecord(r, 1000, "300M", 300);
    r.matePos = 77;
    BamRecord* records[] = {&r};
    int dropped[1] = {9};
    EXPECT_EQ(facade.process(records, 1, dropped), 1);
    EXPECT_EQ(dropped[0], 0);
    EXPECT_EQ(cigarOf(r), "20S260M20S");
    EXPECT_EQ(r.matePos, 77);
}

}  // namespace
