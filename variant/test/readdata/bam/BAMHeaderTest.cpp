/*
 * Builds BAMHeader objects from header texts held in fake inputs and checks what comes out: the
 * merged contig, read group and line lists, or the messages and exception of a rejected merge.
 * FakeInputs turns a list of texts into sources that the messages call in1.bam, in2.bam and so on,
 * so the position of a text decides the file name expected. The failure and contig order tests are
 * table-driven and compare the whole of standard error. The contig order test first needs a merge
 * that succeeds, because checkContigOrder works on the finished header and may reorder it.
 */
#include <gtest/gtest.h>

#include "readdata/bam/BamTestRecords.h"
#include "readdata/bam/FakeHeaderSource.h"
#include "base/Exception.h"
#include "readdata/bam/BAMHeader.h"
#include "support/TestSupport.h"

using namespace bamtest;

namespace {

// Both fragments end with a newline, so a case can join further header lines to either side with
// plain string concatenation.
const std::string SQ12 = "@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:500\n";
const std::string RG_A = "@RG\tID:a\tSM:s1\tPL:ILLUMINA\n";

TEST(ReadHeaderModifierTest, ParseAndFormat) {
    std::string tag;
    HeaderFields fields;
    // One line holds several edge cases: SM occurs twice and the last value wins, FLAG has no
    // colon and gets an empty value, DS:k:v is split at its first colon, and the trailing tab adds
    // no field.
    ASSERT_TRUE(parseHeaderLine("@RG\tSM:x\tID:a\tFLAG\tDS:k:v\tSM:y\t", tag, fields));
    EXPECT_EQ(tag, "RG");
    EXPECT_EQ(fields, (HeaderFields{{"ID", "a"}, {"SM", "y"}, {"FLAG", ""}, {"DS", "k:v"}}));
    // ID is written first and the other keys follow in alphabetical order. An empty value keeps
    // its colon, so FLAG comes back as "FLAG:" and the round trip is not byte for byte.
    EXPECT_EQ(formatHeaderLine(tag, fields), "@RG\tID:a\tDS:k:v\tFLAG:\tSM:y");
    // In contrast to formatHeaderLine, the fields stay in the order given, so PN remains in front
    // of ID.
    EXPECT_EQ(formatTaggedLine("PG", {{"PN", "x"}, {"ID", "y"}}), "@PG\tPN:x\tID:y");
    // A line without the leading @ and a record type with no fields are both refused. The outputs
    // still hold the RG values of the first parse at this point, so the two checks for emptiness
    // show that a failed parse clears them.
    EXPECT_FALSE(parseHeaderLine("RG\tID:a", tag, fields));
    EXPECT_FALSE(parseHeaderLine("@CO", tag, fields));
    EXPECT_TRUE(tag.empty());
    EXPECT_TRUE(fields.empty());
}

// --- Failures --------------------------------------------------------------------

struct FailureCase {
    // Becomes part of the test name, so it must be unique in the table and consist of letters,
    // digits and underscores.
    const char* name;
    // One header text per input, in input order.
    std::vector<std::string> texts;
    std::string messages;  // standard error, in order
};

class BamHeaderFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(BamHeaderFailureTest, ReportsThenFails) {
    const FailureCase& c = GetParam();
    FakeInputs inputs(c.texts);
    // Capturing has to begin before the constructor runs, since the detailed messages are written
    // there and the exception carries just the general text.
    testing::internal::CaptureStderr();
    EXPECT_THROW_MSG(BAMHeader(inputs.list, {}), RuntimeError, "Error: Invalid input BAM files");
    // The full text is compared, so an additional, missing or reordered message fails the case.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
}

// Some expectations are easy to misread. An AH tag present in one input and absent in the other
// counts as inconsistent. ContigLength matches contigs by name, not position: chr2 is second in
// in1.bam and first in in2.bam, and 500 against 501 is the conflict. ReadGroupConflict names all
// three inputs that hold read group a, although in1.bam and in3.bam agree and in2.bam alone
// differs in PL; its message has no "Error: " prefix.
INSTANTIATE_TEST_SUITE_P(
    Headers, BamHeaderFailureTest,
    testing::Values(
        FailureCase{"Unsorted",
                    {"@HD\tVN:1.6\tSO:unsorted\n" + SQ12 + RG_A},
                    "Error: BAM file in1.bam is not sorted by coordinate\n"},
        FailureCase{
            "NoSortOrder", {"@HD\tVN:1.6\n" + SQ12 + RG_A}, "Error: BAM file in1.bam is not sorted by coordinate\n"},
        FailureCase{"SqWithoutSn",
                    {sortedHeader("@SQ\tLN:100\tM5:0123\n" + SQ12 + RG_A)},
                    "Error: BAM file in1.bam does not have SN at one @SQ line\n"},
        FailureCase{"M5Differs",
                    {sortedHeader("@SQ\tSN:chr1\tLN:1000\tM5:aaa\n" + RG_A),
                     sortedHeader("@SQ\tSN:chr1\tLN:1000\tM5:bbb\n" + RG_A)},
                    "Error: BAM file in2.bam @SQ SN:chr1 M5:bbb does not match M5:aaa from previous input files\n"},
        FailureCase{
            "AhDiffers",
            {sortedHeader("@SQ\tSN:chr1\tLN:1000\tAH:*\n" + RG_A), sortedHeader("@SQ\tSN:chr1\tLN:1000\n" + RG_A)},
            "Error: Inconsistent AH tag in @SQ lines for SN:chr1 in the input headers\n"},
        FailureCase{"ReadGroupWithoutId",
                    {sortedHeader(SQ12 + "@RG\tSM:s1\n")},
                    "Error: Readgroup from in1.bam does not have ID\n"},
        FailureCase{"ReadGroupWithoutSample",
                    {sortedHeader(SQ12 + "@RG\tID:a\tPL:ILLUMINA\n")},
                    "Error: Readgroup a from BAM file in1.bam has no SM tag\n"},
        FailureCase{"NoHdLine",
                    {SQ12 + RG_A + "@RG\tID:b\tSM:s2\n"},
                    "Error: The header line (@HD) is missing in BAM file in1.bam\n"},
        FailureCase{"NoReadGroup",
                    {sortedHeader(SQ12), sortedHeader(SQ12 + RG_A)},
                    "Error: There is no readgroup (@RG) in BAM file in1.bam\n"},
        FailureCase{"ContigLength",
                    {sortedHeader(SQ12 + RG_A), sortedHeader("@SQ\tSN:chr2\tLN:501\n" + RG_A)},
                    "Error: Incompatible contig length (chr2) among input BAM files\n"},
        FailureCase{
            "ReadGroupConflict",
            {sortedHeader(SQ12 + RG_A), sortedHeader(SQ12 + "@RG\tID:a\tSM:s1\tPL:SOLID\n"), sortedHeader(SQ12 + RG_A)},
            "Readgroup a with different attributes is present in multiple bam files: in1.bam, in2.bam, "
            "in3.bam.\n"},
        // Every fault of every input is reported before the merge fails.
        FailureCase{"AllFaultsReported",
                    {"@HD\tSO:queryname\n" + SQ12, sortedHeader("@RG\tID:a\n@SQ\tLN:5\n")},
                    "Error: BAM file in1.bam is not sorted by coordinate\n"
                    "Error: There is no readgroup (@RG) in BAM file in1.bam\n"
                    "Error: Readgroup a from BAM file in2.bam has no SM tag\n"
                    "Error: BAM file in2.bam does not have SN at one @SQ line\n"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// A source that fails while reading and a source that yields no header take different routes: the
// first puts its reason into the exception, the second is reported on standard error and ends in
// the general exception.
TEST(BamHeaderFailure, UnreadableHeaders) {
    FakeInputs inputs({sortedHeader(SQ12 + RG_A), sortedHeader(SQ12 + RG_A)});
    // The second input fails, so the message must name in2.bam even though the first one was
    // readable.
    inputs.owned[1]->failWith("truncated file");
    EXPECT_THROW_MSG(BAMHeader(inputs.list, {}), RuntimeError, "Error: Failed to read in2.bam: truncated file\n");

    FakeInputs empty({sortedHeader(SQ12 + RG_A), sortedHeader(SQ12 + RG_A)});
    empty.owned[0]->giveNoHeader();
    testing::internal::CaptureStderr();
    EXPECT_THROW_MSG(BAMHeader(empty.list, {}), RuntimeError, "Error: Invalid input BAM files");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Cannot read header from BAM file in1.bam\n");
}

// --- Merging ---------------------------------------------------------------------

TEST(BamHeaderMerge, JoinsInputs) {
    // The inputs overlap on purpose-built points: chr1, chr2, read group a, one @PG line, one @CO
    // line and the @XY line are shared, while the second input adds an AS attribute, chr3, read
    // group c, a second bwa line and another comment.
    FakeInputs inputs({
        sortedHeader("@SQ\tSN:chr1\tLN:1000\tUR:file:ref.fa\n@SQ\tSN:chr2\tLN:500\n" + RG_A +
                     "@RG\tID:b\tSM:s2\tPG:bwa\tLB:lib1\n@PG\tID:bwa\tPN:bwa\n@CO\tfirst\n@XY\tkey:v\n"),
        sortedHeader("@SQ\tSN:chr1\tLN:1000\tAS:GRCh38\n@SQ\tSN:chr2\tLN:500\n@SQ\tSN:chr3\tLN:300\n" + RG_A +
                     "@RG\tID:c\tSM:s1\tPU:u1\tCN:ctr\n@PG\tID:bwa\tPN:bwa\n@PG\tID:bwa\tPN:bwa\tCL:other\n"
                     "@CO\tfirst\n@CO\tsecond\n@XY\tkey:v\n"),
    });
    BAMHeader h(inputs.list, {});

    ASSERT_EQ(h.contigs.size(), 3u);
    // chr3 occurs in the second input alone and is placed behind the contigs of the first.
    EXPECT_STREQ(h.contigs[2].name, "chr3");
    EXPECT_EQ(h.contigs[2].length, 300);
    EXPECT_EQ(h.getContigIndex("chr3"), 2);
    // An unknown name and a null name both give -1, so callers must test the result before using
    // it as an index.
    EXPECT_EQ(h.getContigIndex("chrX"), -1);
    EXPECT_EQ(h.getContigIndex(nullptr), -1);
    // contigTids[i][k] is the position of merged contig k in input i, or -1 where that input lacks
    // it. The first input has no chr3, hence the -1 in its last place.
    EXPECT_EQ(h.contigTids[0], (std::vector<int32_t>{0, 1, -1}));
    EXPECT_EQ(h.contigTids[1], (std::vector<int32_t>{0, 1, 2}));
    ASSERT_EQ(h.tidContigNames[1].size(), 3u);
    // This table runs the other way, from an input's own contig number to the name.
    EXPECT_STREQ(h.tidContigNames[1][2], "chr3");

    // @SQ attributes: the union over inputs, first value of a key kept.
    EXPECT_EQ(h.sqAttributes.at("chr1").fields,
              (HeaderFields{{"SN", "chr1"}, {"LN", "1000"}, {"UR", "file:ref.fa"}, {"AS", "GRCh38"}}));
    // firstLine stays as the first input wrote it: the AS attribute merged in from the second
    // input appears in fields but not here.
    EXPECT_EQ(h.sqAttributes.at("chr1").firstLine, "@SQ\tSN:chr1\tLN:1000\tUR:file:ref.fa");

    // The same @RG line twice gives one read group; PG is removed from @RG lines.
    EXPECT_EQ(h.rgLines, (std::vector<std::string>{"@RG\tID:a\tSM:s1\tPL:ILLUMINA", "@RG\tID:b\tLB:lib1\tSM:s2",
                                                   "@RG\tID:c\tSM:s1\tPU:u1\tCN:ctr"}));
    ASSERT_EQ(h.readGroups.size(), 3u);
    // Read group c is defined by the second input, yet its index 2 counts over the merged list.
    const ReadGroup& c = h.readGroups[2];
    EXPECT_STREQ(c.id, "c");
    EXPECT_STREQ(c.sample, "s1");
    // Samples are numbered by first appearance. Read group a already introduced s1 as sample 0, so
    // c shares that number and three read groups give two samples.
    EXPECT_EQ(c.sampleIndex, 0);
    EXPECT_EQ(c.index, 2);
    EXPECT_STREQ(c.platformUnit, "u1");
    EXPECT_STREQ(c.center, "ctr");
    // An attribute that the @RG line lacks is a null pointer, not an empty string, so it must be
    // tested before use.
    EXPECT_EQ(c.platform, nullptr);
    EXPECT_EQ(c.header, &h);
    EXPECT_STREQ(h.readGroups[0].platform, "ILLUMINA");
    EXPECT_STREQ(h.readGroups[1].library, "lib1");
    EXPECT_EQ(h.readGroups[1].attributes.count("PG"), 0u);
    ASSERT_EQ(h.samples.size(), 2u);
    EXPECT_STREQ(h.samples[1], "s2");

    // Repeated @PG, @CO and other lines appear once; differing @PG lines of one ID both stay.
    EXPECT_EQ(h.pgLines, (std::vector<std::string>{"@PG\tID:bwa\tPN:bwa", "@PG\tID:bwa\tPN:bwa\tCL:other"}));
    // Repeated lines count here, unlike in pgLines: one @PG line from the first input and two from
    // the second make three entries for two distinct lines.
    EXPECT_EQ(h.pgLineInputs.size(), 3u);
    EXPECT_EQ(h.pgLineInputs[2].second, 1);
    EXPECT_EQ(h.coLines, (std::vector<std::string>{"@CO\tfirst", "@CO\tsecond"}));
    EXPECT_EQ(h.otherLines, (std::vector<std::string>{"@XY\tkey:v"}));

    // A member-wise copy keeps pointing into the texts of the original.
    BAMHeader copy(h);
    // EXPECT_EQ on character pointers compares addresses, not text, which is what proves that both
    // headers share the same storage.
    EXPECT_EQ(copy.readGroups[2].id, c.id);
    EXPECT_EQ(copy.contigs[0].name, h.contigs[0].name);
}

TEST(BamHeaderMerge, ReadGroupOfRecords) {
    // Read group a belongs to the first input and b to the second, so a lookup limited to one
    // input would miss one of them.
    FakeInputs inputs({sortedHeader(SQ12 + RG_A), sortedHeader(SQ12 + "@RG\tID:b\tSM:s2\n")});
    BAMHeader h(inputs.list, {});
    BamRecord fromOther = makeRecord([](RecordFields& f) {
        f.name = "q7";
        f.aux = auxText("RG", "b");
    });
    // The lookup is over all inputs: input 0 may hold a record of b.
    const ReadGroup* rg = h.checkReadGroup(fromOther, 0);
    ASSERT_NE(rg, nullptr);
    EXPECT_STREQ(rg->id, "b");
    EXPECT_EQ(rg->index, 1);

    BamRecord none = makeRecord([](RecordFields& f) { f.name = "q8"; });
    // The second argument is the zero-based input number and supplies the file name of the
    // message: 1 gives in2.bam.
    EXPECT_THROW_MSG(h.checkReadGroup(none, 1), RuntimeError, "Error: Read q8 from in2.bam has no readgroup\n");
    BamRecord unknown = makeRecord([](RecordFields& f) {
        f.name = "q9";
        f.aux = auxText("RG", "zz");
    });
    // An RG tag with an unknown ID is an error of its own, distinct from a missing tag, and its
    // message quotes the ID.
    EXPECT_THROW_MSG(h.checkReadGroup(unknown, 0), RuntimeError,
                     "Error: Read q9 from in1.bam has a readgroup zz not present in the BAM header\n");
}

// --- Contigs against the reference -------------------------------------------------

struct OrderCase {
    const char* name;
    std::vector<std::string> sq;  // per input: @SQ lines
    // Name and length of each reference contig, in reference order.
    std::vector<std::pair<const char*, int32_t>> reference;
    int result;
    std::string messages;
    // Names in h.contigs after the call: in reference order on success, and in the order of the
    // merge when the check fails.
    std::vector<std::string> contigsAfter;
};

class ContigOrderTest : public testing::TestWithParam<OrderCase> {};

TEST_P(ContigOrderTest, AgainstReference) {
    const OrderCase& c = GetParam();
    std::vector<std::string> texts;
    // The added sorted @HD line and read group make the merge succeed, so the contigs are the one
    // thing left that can be refused.
    for (const std::string& sq : c.sq) texts.push_back(sortedHeader(sq + RG_A));
    FakeInputs inputs(texts);
    BAMHeader h(inputs.list, {});
    std::vector<Contig> reference;
    for (const auto& [name, length] : c.reference) reference.push_back(Contig{name, 0, length});
    // Capturing starts after the header is built, so the expected text covers checkContigOrder
    // alone.
    testing::internal::CaptureStderr();
    EXPECT_EQ(h.checkContigOrder(reference), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
    std::vector<std::string> names;
    for (const Contig& contig : h.contigs) names.push_back(contig.name);
    EXPECT_EQ(names, c.contigsAfter);
    // The name index and every input's table follow the list.
    for (size_t k = 0; k < h.contigs.size() && c.result == 0; ++k) {
        // The lookup by name must give the new positions after a reorder; an index left over from
        // the merge would return the old ones.
        EXPECT_EQ(h.getContigIndex(h.contigs[k].name), int32_t(k));
        for (size_t i = 0; i < inputs.list.size(); ++i) {
            // In ReferenceHasMore the first input has -1 for chrM and 0 for chr3, so the negative
            // entry must be skipped before it is used as an index.
            int32_t tid = h.contigTids[i][k];
            if (tid >= 0) {
                EXPECT_STREQ(h.tidContigNames[i][size_t(tid)], h.contigs[k].name);
            }
        }
    }
}

// The contigs of SQ12 with the same lengths but in swapped order, so that order is the sole
// difference.
const char* const CHR2_FIRST = "@SQ\tSN:chr2\tLN:500\n@SQ\tSN:chr1\tLN:1000\n";

// The reference may hold contigs that no input has. In ReferenceHasMore the inputs bring chr3
// before chrM, and the check succeeds and leaves chrM, chr3, because each input by itself follows
// the reference. InputOutOfOrder fails since chr2 precedes chr1 within one file, which reordering
// the merged list cannot cure: the records of that file are sorted in its own order.
INSTANTIATE_TEST_SUITE_P(
    References, ContigOrderTest,
    testing::Values(
        OrderCase{"SameOrder", {SQ12, SQ12}, {{"chr1", 1000}, {"chr2", 500}}, 0, "", {"chr1", "chr2"}},
        OrderCase{"ReferenceHasMore",
                  {"@SQ\tSN:chr3\tLN:300\n", "@SQ\tSN:chrM\tLN:16\n@SQ\tSN:chr3\tLN:300\n"},
                  {{"chr1", 1000}, {"chrM", 16}, {"chr2", 500}, {"chr3", 300}},
                  0,
                  "",
                  {"chrM", "chr3"}},
        OrderCase{"InputOutOfOrder",
                  {SQ12, CHR2_FIRST},
                  {{"chr1", 1000}, {"chr2", 500}},
                  -1,
                  "Contigs in bam file in2.bam are not in the same order as the reference contigs. The input bam file "
                  "need be sorted in the reference order.\n",
                  {"chr1", "chr2"}},
        OrderCase{"NotInReference",
                  {SQ12 + "@SQ\tSN:chrUn\tLN:5\n"},
                  {{"chr1", 1000}, {"chr2", 500}},
                  -1,
                  "Error: Contig chrUn from the bam files is not present in the reference\n",
                  {"chr1", "chr2", "chrUn"}},
        OrderCase{"DifferentSize",
                  {SQ12},
                  {{"chr1", 1000}, {"chr2", 501}},
                  -1,
                  "Error: Contig chr2 has different size in the bam files than in the reference\n",
                  {"chr1", "chr2"}}),
    [](const testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

}  // namespace
