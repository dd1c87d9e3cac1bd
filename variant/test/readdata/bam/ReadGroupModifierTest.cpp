/*
 * Checks how a replace_rg value, an old read group ID, an equals sign and new fields, is parsed
 * and what it changes. The parse tests build a ReadGroupModifier from a value and an input index,
 * then look at its error or its fields. The effect tests hand modifiers to a BAMHeader over fake
 * inputs and compare the merged @RG lines. Where records matter too, they run the filter from
 * createReadTransform on small records and read back the RG tag.
 */
#include <gtest/gtest.h>

#include "readdata/bam/BamTestRecords.h"
#include "readdata/bam/FakeHeaderSource.h"
#include "base/Exception.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/bam/ReadGroupModifier.h"
#include "support/TestSupport.h"

using namespace bamtest;

namespace {

// --- Option values -------------------------------------------------------------------

struct ParseErrorCase {
    // Becomes the suffix of the generated test name, so it must be unique and made of letters and
    // digits.
    const char* name;
    const char* value;
    std::string message;
};

// The cases run under the suite name Values/ReplaceRgParseTest, so the plain TEST further down can
// use the bare name without clashing with this fixture.
class ReplaceRgParseTest : public testing::TestWithParam<ParseErrorCase> {};

TEST_P(ReplaceRgParseTest, Rejects) {
    // The constructor does the parsing, so building the modifier is enough to get the error.
    EXPECT_THROW_MSG(ReadGroupModifier(GetParam().value, 0), InvalidArgument, GetParam().message);
}

// A doubled backslash in these literals is one backslash in the option, so NoId holds a backslash
// and a t, not a tab. The messages quote the option as it was given, before unescaping.
// CarriageReturn puts a backslash before a real carriage return, so neither the raw nor the
// escaped form gets through.
INSTANTIATE_TEST_SUITE_P(
    Values, ReplaceRgParseTest,
    testing::Values(
        ParseErrorCase{"Null", nullptr, "Error: replace_rg: Empty option\n"},
        ParseErrorCase{"NoEquals", "grp1", "Error: replace_rg: Invalid option \"grp1\"\n"},
        ParseErrorCase{"NoId", "grp1=SM:s\\tPL:x",
                       "Error: replace_rg: Invalid option \"grp1=SM:s\\tPL:x\", no ID for readgroup grp1\n"},
        // Header lines cannot be smuggled in, escaped or not.
        ParseErrorCase{"EscapedNewline", "a=ID:b\\n@CO\\tx",
                       "Error: replace_rg: Invalid option \"a=ID:b\\n@CO\\tx\", control characters other than tab are "
                       "not allowed\n"},
        ParseErrorCase{"RawNewline", "a=ID:b\n@SQ",
                       "Error: replace_rg: Invalid option \"a=ID:b\n@SQ\", control characters other than tab are not "
                       "allowed\n"},
        ParseErrorCase{"CarriageReturn", "a=ID:b\\\r",
                       "Error: replace_rg: Invalid option \"a=ID:b\\\r\", control characters other than tab are not "
                       "allowed\n"}),
    [](const testing::TestParamInfo<ParseErrorCase>& info) { return info.param.name; });

TEST(ReplaceRgParseTest, UnescapeAndFields) {
    // Escapes are read left to right. In the third entry the two backslashes are taken as a pair
    // and give one, so the t after them is an ordinary letter and no tab appears. An unknown
    // escape keeps both characters, a lone backslash at the end stays, and one before a real
    // carriage return is dropped. Newlines pass here because the refusal belongs to the
    // ReadGroupModifier constructor.
    const struct {
        const char* in;
        const char* out;
    } escapes[] = {
        {"a\\tb", "a\tb"},  {"a\\nb", "a\nb"},  {"a\\\\tb", "a\\tb"},
        {"a\\qb", "a\\qb"}, {"end\\", "end\\"}, {"x\\\ry", "x\ry"},
    };
    for (const auto& e : escapes) {
        SCOPED_TRACE(e.in);
        EXPECT_EQ(unescapeOptionText(e.in), e.out);
    }
    // An escaped tab separates items exactly as a real one; a later key wins.
    ReadGroupModifier escaped("old=ID:new\\tSM:s\\tPL:x\\tPL:y", 2);
    ReadGroupModifier real("old=ID:new\tSM:s\tPL:y", 2);
    EXPECT_EQ(escaped.newFields(), real.newFields());
    EXPECT_EQ(escaped.newFields(), (HeaderFields{{"ID", "new"}, {"SM", "s"}, {"PL", "y"}}));
    EXPECT_EQ(escaped.oldId(), "old");
    EXPECT_EQ(escaped.newId(), "new");
    EXPECT_EQ(escaped.inputIndex(), 2);
    // An unknown escape no longer cuts the value.
    ReadGroupModifier kept("a=ID:b\\x\\tSM:s", 0);
    // The backslash and x stay in the ID, and the escaped tab after them still starts the SM item.
    EXPECT_EQ(kept.newFields(), (HeaderFields{{"ID", "b\\x"}, {"SM", "s"}}));
}

// --- Effects on the merged header and the records --------------------------------------

const std::string SQ = "@SQ\tSN:chr1\tLN:1000\n";

// The two bases agree with the 2M CIGAR, so only the raw aux bytes differ between the records of
// these tests.
BamRecord recordWith(const std::vector<uint8_t>& aux) {
    return makeRecord([&](RecordFields& f) {
        f.cigar = "2M";
        f.bases = "AC";
        f.aux = aux;
    });
}

// The modifier names group a of input 0. That line is replaced whole, so PL:p is gone because the
// option does not repeat it, while the line of input 1 stays as it was.
TEST(ReplaceRgEffectTest, ReplacesReadGroupOfOneInput) {
    FakeInputs inputs({sortedHeader(SQ + "@RG\tID:a\tSM:x\tPL:p\n"), sortedHeader(SQ + "@RG\tID:a2\tSM:y\n")});
    ReadGroupModifier modifier("a=ID:b\\tSM:s", 0);
    BAMHeader header(inputs.list, {&modifier});
    EXPECT_EQ(header.rgLines, (std::vector<std::string>{"@RG\tID:b\tSM:s", "@RG\tID:a2\tSM:y"}));
    EXPECT_EQ(header.readGroupIndex.count("a"), 0u);
    ASSERT_EQ(header.samples.size(), 2u);
    EXPECT_STREQ(header.samples[0], "s");

    std::unique_ptr<RawReadFilter> transform = modifier.createReadTransform();
    ASSERT_TRUE(transform);
    EXPECT_EQ(transform->name(), "ReadGroupReadTransform");
    EXPECT_TRUE(transform->setParameter("anything"));
    EXPECT_TRUE(transform->init());
    // Cloned before either object has handled a record; both must then give the same results in
    // the loop.
    std::unique_ptr<RawReadFilter> worker = transform->clone(0);
    for (RawReadFilter* t : {transform.get(), worker.get()}) {
        SCOPED_TRACE(t == worker.get() ? "clone" : "original");
        BamRecord r = recordWith(concat({auxText("RG", "a"), auxInt("NM", 'C', 1)}));
        EXPECT_EQ(t->apply(&r, 0), &r);
        EXPECT_EQ(auxSummary(r), "NM:i:1 RG:Z:b");
        // The rewritten tag must lead to the new group in the merged header, or records and header
        // would no longer agree.
        EXPECT_STREQ(header.checkReadGroup(r, 0)->id, "b");
        // The aux block must still end exactly where the record's data ends, which catches a
        // rewrite that updates one length and not the other.
        EXPECT_EQ(size_t(r.dataLength), bamAuxOffset(r) + size_t(r.auxLength));

        BamRecord other = recordWith(auxText("RG", "a"));
        // The second argument is the index of the input the record came from; the modifier was
        // built for input 0.
        EXPECT_EQ(t->apply(&other, 1), &other);
        EXPECT_EQ(auxSummary(other), "RG:Z:a") << "records of other inputs are untouched";
        BamRecord otherGroup = recordWith(auxText("RG", "c"));
        t->apply(&otherGroup, 0);
        EXPECT_EQ(auxSummary(otherGroup), "RG:Z:c");
        // With an old ID given, a record without an RG tag does not receive one.
        BamRecord noGroup = recordWith({});
        t->apply(&noGroup, 0);
        EXPECT_EQ(auxSummary(noGroup), "");
    }
}

TEST(ReplaceRgEffectTest, SameIdChangesOnlyTheLine) {
    FakeInputs inputs({sortedHeader(SQ + "@RG\tID:a\tSM:x\tPL:p\n")});
    ReadGroupModifier modifier("a=ID:a\\tSM:s", 0);
    BAMHeader header(inputs.list, {&modifier});
    EXPECT_EQ(header.rgLines, (std::vector<std::string>{"@RG\tID:a\tSM:s"}));
    EXPECT_STREQ(header.readGroups[0].sample, "s");
    // The platform came from PL:p of the old line, and nothing of that line is carried over.
    EXPECT_EQ(header.readGroups[0].platform, nullptr);
    // Old and new ID are equal, so the records' tags already fit and there is no transform to run.
    // Callers must expect null here.
    EXPECT_EQ(modifier.createReadTransform(), nullptr);
}

// Nothing before the equals sign means that no group is replaced: the new line is added among
// those of input 0, ahead of the lines of input 1.
TEST(ReplaceRgEffectTest, EmptyOldIdAddsReadGroup) {
    // The input has no @RG line: without the modifier the merge would fail.
    FakeInputs inputs({sortedHeader(SQ), sortedHeader(SQ + "@RG\tID:k\tSM:y\n")});
    ReadGroupModifier modifier("=ID:n\\tSM:s", 0);
    BAMHeader header(inputs.list, {&modifier});
    EXPECT_EQ(header.rgLines, (std::vector<std::string>{"@RG\tID:n\tSM:s", "@RG\tID:k\tSM:y"}));
    std::unique_ptr<RawReadFilter> transform = modifier.createReadTransform();
    ASSERT_TRUE(transform);
    BamRecord bare = recordWith(auxInt("NM", 'C', 0));
    transform->apply(&bare, 0);
    EXPECT_EQ(auxSummary(bare), "NM:i:0 RG:Z:n");
    // Only records without a tag get the new group; an existing RG value stays, even one that
    // input 0 does not declare.
    BamRecord tagged = recordWith(auxText("RG", "k"));
    transform->apply(&tagged, 0);
    EXPECT_EQ(auxSummary(tagged), "RG:Z:k");
}

// The @RG line is added to a text whose last line has no newline. It must come out as a line of
// its own and not glued to the comment, which is why both lists are compared.
TEST(ReplaceRgEffectTest, TextWithoutFinalNewline) {
    FakeInputs inputs({"@HD\tVN:1.6\tSO:coordinate\n" + SQ + "@CO\tlast line"});
    ReadGroupModifier modifier("=ID:n\\tSM:s", 0);
    BAMHeader header(inputs.list, {&modifier});
    EXPECT_EQ(header.coLines, (std::vector<std::string>{"@CO\tlast line"}));
    EXPECT_EQ(header.rgLines, (std::vector<std::string>{"@RG\tID:n\tSM:s"}));
}

// The first modifier names an ID that input 0 lacks, the second a known ID but an input that is
// not in the list. Neither is an error, and the line stays.
TEST(ReplaceRgEffectTest, UnknownOldIdChangesNothing) {
    FakeInputs inputs({sortedHeader(SQ + "@RG\tID:a\tSM:x\n")});
    ReadGroupModifier wrongId("zz=ID:b\\tSM:s", 0);
    ReadGroupModifier wrongInput("a=ID:b\\tSM:s", 5);
    BAMHeader header(inputs.list, {&wrongId, &wrongInput});
    EXPECT_EQ(header.rgLines, (std::vector<std::string>{"@RG\tID:a\tSM:x"}));
}

}  // namespace
