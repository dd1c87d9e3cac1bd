/*
 * Checks the path from one line of VCF text to an event, from the event to its INFO and FORMAT
 * items, and from there to a record and back to text. Lines are built in memory, so no file is
 * involved. Parsing cuts the text in place, and both the event and the record's alleles point into
 * it, so a Parsed must stay alive while either is read. Tables of cases drive the line and
 * iterator tests; the record tests compare with expected fields, with a freshly parsed record and
 * with the written line.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfLineParser.h"

namespace {

// A parsed line with its own writable copy of the text.
struct Parsed {
    // Owns the bytes that event points into. Copying or moving a Parsed could leave the event on
    // the old buffer, since short strings are stored inside the string object itself.
    std::string text;
    VcfEvent event;
    int rc = 0;
    // Needs the writable data(), not c_str(): the parser puts null bytes where the tabs were.
    explicit Parsed(std::string line) : text(std::move(line)) { rc = parseVcfEventLine(event, text.data()); }
};

// One line and what the parser must make of it. pos counts from 0; end is the last covered base
// counted from 1, so end - pos is the length on the reference.
struct EventCase {
    const char* name;
    const char* line;
    int rc;
    int32_t pos;
    int32_t end;
    // Columns found after POS, with all sample columns counted as one, so at most 8. A line that
    // stops after REF has ID and REF and gives 2.
    int32_t columns;
};

class EventLine : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventLine, Parses) {
    const EventCase& c = GetParam();
    Parsed p(c.line);
    ASSERT_EQ(p.rc, c.rc);
    // For a rejected line only the return code is checked, so the numbers in those cases mean
    // nothing.
    if (c.rc != 0) return;
    EXPECT_EQ(p.event.pos, c.pos);
    EXPECT_EQ(p.event.end, c.end);
    EXPECT_EQ(p.event.columns, c.columns);
    // One past the terminating null, as if one more column began there. Absent columns share this
    // offset: "1\t5\t.\tACGT" has 10 characters, so offsets[2] to offsets[8] are all 11.
    EXPECT_EQ(p.event.offsets[8], strlen(c.line) + 1);
    for (int i = c.columns; i < 8; ++i) EXPECT_EQ(p.event.offsets[i], p.event.offsets[8]) << i;
}

// Without an END key, end is pos plus the length of REF: POS 1000 with ACG gives 999 + 3 = 1002.
// END counts only as a whole key, at the start of INFO or after a semicolon, so XEND=5 is passed
// over. An empty POS is accepted as -1, but letters, a number too large for 32 bits, or a line
// that ends right after POS are rejected.
const EventCase EVENT_CASES[] = {
    {"Full", "20\t14370\trs6054257\tG\tA\t29\tPASS\tNS=3;DP=14\tGT:DP\t0|0:1\t1|0:8", 0, 14369, 14370, 8},
    {"InfoEnd", "1\t1000\t.\tA\t<DEL>\t.\t.\tSVTYPE=DEL;END=2000", 0, 999, 2000, 6},
    {"EndInsideOtherKeyIgnored", "1\t1000\t.\tACG\tA\t.\t.\tXEND=5;DP=3", 0, 999, 1002, 6},
    {"EndAfterOtherKey", "1\t10\t.\tA\tC\t.\t.\tA=1;END=20", 0, 9, 20, 6},
    {"EndFirstKey", "1\t10\t.\tA\tC\t.\t.\tEND=30;XEND=5", 0, 9, 30, 6},
    {"EndAfterXend", "1\t10\t.\tA\tC\t.\t.\tXEND=5;END=40", 0, 9, 40, 6},
    {"EmptyPos", "1\t\t.\tA\tC", 0, -1, 0, 3},
    {"RefOnly", "1\t5\t.\tACGT", 0, 4, 8, 2},
    {"NoRef", "1\t5\t.", 0, 4, 4, 1},
    {"PosNotNumber", "1\t12a\t.\tA\tC", -1, 0, 0, 0},
    {"PosLetter", "1\tx\t.\tA\tC", -1, 0, 0, 0},
    {"PosAtLineEnd", "1\t12", -1, 0, 0, 0},
    {"OnlyChrom", "1", -1, 0, 0, 0},
    {"PosOverflow", "1\t99999999999\t.\tA\tC", -1, 0, 0, 0},
};

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, EventLine, ::testing::ValuesIn(EVENT_CASES),
                         [](const ::testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

TEST(VcfEvent, ColumnsAreCutInPlace) {
    Parsed p("20\t14370\trs6054257\tG\tA\t29\tPASS\tNS=3;DP=14\tGT:DP\t0|0:1\t1|0:8");
    ASSERT_EQ(p.rc, 0);
    const VcfEvent& e = p.event;
    // The text starts with CHROM, and the first tab is now a null byte, so as a C string it ends
    // after 20.
    EXPECT_STREQ(e.text, "20");
    // The last entry still holds a tab: sample columns are not cut apart here but left to the
    // iterator.
    const char* expected[] = {"rs6054257", "G", "A", "29", "PASS", "NS=3;DP=14", "GT:DP", "0|0:1\t1|0:8"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_STREQ(e.column(i), expected[i]) << i;
        EXPECT_EQ(e.columnLength(i), strlen(expected[i])) << i;
    }
    // Asking for a column the line does not have is allowed and gives length 0.
    Parsed shortLine("1\t5\t.\tA");
    EXPECT_STREQ(shortLine.event.column(VcfEvent::INFO), "");
    EXPECT_EQ(shortLine.event.columnLength(VcfEvent::INFO), 0u);
}

using Items = std::vector<std::pair<std::string, std::string>>;

// Collects the iterator's items; a null INFO value shows as "<flag>".
Items collect(const VcfEvent& e, int sample) {
    Items items;
    // A sample of -1 walks INFO; 0 and up walk that sample column, paired with the FORMAT keys.
    for (VcfFieldIterator it(e, sample); it.valid(); it.next()) {
        // index counts from 1 and moves with each item, so it is one more than the number
        // collected so far.
        EXPECT_EQ(it.index, static_cast<int>(items.size()) + 1);
        // The items lie inside a longer column, so the lengths, not a null byte, say where a key
        // or value ends.
        items.emplace_back(std::string(it.key, it.keyLength),
                           it.value ? std::string(it.value, it.valueLength) : std::string("<flag>"));
    }
    return items;
}

struct IteratorCase {
    const char* name;
    const char* line;
    int sample;
    Items expected;
};

class FieldIterator : public ::testing::TestWithParam<IteratorCase> {};

TEST_P(FieldIterator, Yields) {
    Parsed p(GetParam().line);
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(collect(p.event, GetParam().sample), GetParam().expected);
}

// INFO items split at the first equals sign only, so B=x=y has the value x=y. FORMAT keys and
// sample values pair up by place: a missing value still yields its key, and values beyond the last
// key are dropped. A sample column that does not exist yields nothing.
const IteratorCase ITERATOR_CASES[] = {
    {"InfoFlagAndValue", "1\t5\t.\tA\tC\t.\t.\tDB;DP=14", -1, {{"DB", "<flag>"}, {"DP", "14"}}},
    {"InfoDot", "1\t5\t.\tA\tC\t.\t.\t.", -1, {{".", "<flag>"}}},
    {"InfoBeforeFormat", "1\t5\t.\tA\tC\t.\t.\tA=1,2;B=x=y\tGT\t0/1", -1, {{"A", "1,2"}, {"B", "x=y"}}},
    {"InfoMissing", "1\t5\t.\tA\tC", -1, {}},
    {"FormatFewerValues", "1\t5\t.\tA\tC\t.\t.\t.\tGT:AD:DP\t0/1:3,4", 0, {{"GT", "0/1"}, {"AD", "3,4"}, {"DP", ""}}},
    {"SecondSample", "1\t5\t.\tA\tC\t.\t.\t.\tGT:DP\t0/0:1\t1/1:9", 1, {{"GT", "1/1"}, {"DP", "9"}}},
    {"ExtraValuesIgnored", "1\t5\t.\tA\tC\t.\t.\t.\tGT\t0/1:7:8", 0, {{"GT", "0/1"}}},
    {"EmptyFirstValueStaysPaired", "1\t5\t.\tA\tC\t.\t.\t.\tGT:DP\t:5", 0, {{"GT", ""}, {"DP", "5"}}},
    {"SampleBeyondColumns", "1\t5\t.\tA\tC\t.\t.\t.\tGT:DP\t0/0:1\t1/1:9", 2, {}},
    {"NoSampleColumn", "1\t5\t.\tA\tC\t.\t.\t.\tGT", 0, {}},
    {"NoFormatColumn", "1\t5\t.\tA\tC\t.\t.\t.", 0, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, FieldIterator, ::testing::ValuesIn(ITERATOR_CASES),
                         [](const ::testing::TestParamInfo<IteratorCase>& info) {
                             return std::string(info.param.name);
                         });

// The order matters: the first name belongs to the first sample column of a parsed line, and so
// on.
VCFHeader headerWithSamples(std::vector<std::string> names) {
    VCFHeader h;
    for (auto& n : names) h.addSample(n);
    return h;
}

TEST(ParseVCFRecord, FillsEveryField) {
    Parsed p("20\t14370\trs6054257\tG\tA,<NON_REF>,<DEL>\t29.5\tq10;s50\tNS=3;DB;AF=0.5,,1;.\tGT:DP:AD\t0|0:.:1,2\t.:.\t1/1:4");
    ASSERT_EQ(p.rc, 0);
    VCFHeader h = headerWithSamples({"S1", "S2"});
    VCFRecord r;
    r.setInfoInt("OLD", 1);  // cleared by the parse
    parseVCFRecord(p.event, h, r);

    EXPECT_EQ(r.chrom, "20");
    EXPECT_EQ(r.pos, 14369);
    EXPECT_EQ(r.end, 14370);
    EXPECT_EQ(r.id, "rs6054257");
    EXPECT_EQ(alleleText(r.ref), "G");
    ASSERT_EQ(r.alts.size(), 3u);
    EXPECT_EQ(alleleText(r.alts[0]), "A");
    EXPECT_EQ(r.alts[1].len, 1u);
    // <NON_REF> is held as a single code byte, not as its nine characters; alleleText and the
    // writer give the text back.
    EXPECT_EQ(r.alts[1].text[0], 14);
    EXPECT_EQ(alleleText(r.alts[2]), "<DEL>");
    EXPECT_EQ(r.alts[0].text, p.event.column(VcfEvent::ALT));  // a view, not a copy
    EXPECT_DOUBLE_EQ(r.qual, 29.5);
    EXPECT_EQ(r.filters, (std::set<std::string>{"q10", "s50"}));
    // A flag has a key with no values, the gap in 0.5,,1 stays as a value of its own so that later
    // ones keep their place, and the lone dot item is left out.
    VCFRecord::InfoMap info{{"AF", {"0.5", "", "1"}}, {"DB", {}}, {"NS", {"3"}}};
    EXPECT_EQ(r.info, info);
    // DP "." is skipped, GT "." is kept; the third column has no header sample.
    ASSERT_EQ(r.format.size(), 2u);
    EXPECT_EQ(r.format["S1"], (VCFRecord::SampleFormat{{"GT", {"0|0"}}, {"AD", {"1", "2"}}}));
    EXPECT_EQ(r.format["S2"], (VCFRecord::SampleFormat{{"GT", {"."}}}));

    std::string line;
    // The text is not the input line again: INFO comes out in key order, QUAL with two decimals,
    // and DP is gone from FORMAT because no sample kept a value for it. S2 has no AD and gets a
    // dot there.
    r.appendText(line, h.samples());
    EXPECT_EQ(line,
              "20\t14370\trs6054257\tG\tA,<NON_REF>,<DEL>\t29.50\tq10;s50\tAF=0.5,,1;DB;NS=3\tGT:AD\t0|0:1,2\t.:.\n");
}

TEST(ParseVCFRecord, MissingColumnsAndDots) {
    VCFHeader h = headerWithSamples({"S1"});
    VCFRecord r;
    Parsed dots("1\t7\t.\tN\t.\t.\t.\t.");
    ASSERT_EQ(dots.rc, 0);
    parseVCFRecord(dots.event, h, r);
    EXPECT_TRUE(r.id.empty());
    EXPECT_TRUE(r.alts.empty());
    // A missing QUAL is NaN, which compares unequal even to itself, so it has to be tested with
    // isnan.
    EXPECT_TRUE(std::isnan(r.qual));
    EXPECT_TRUE(r.filters.empty());
    EXPECT_TRUE(r.info.empty());
    EXPECT_TRUE(r.format.empty());

    // Ends after REF. The same record is refilled, so nothing from an earlier line may remain.
    Parsed sites("1\t7\t.\tN");
    ASSERT_EQ(sites.rc, 0);
    parseVCFRecord(sites.event, h, r);
    EXPECT_EQ(alleleText(r.ref), "N");
    EXPECT_TRUE(r.info.empty());
    EXPECT_TRUE(r.format.empty());

    // Trailing FORMAT fields a sample drops are missing, not empty values.
    Parsed dropped("1\t7\t.\tN\tA\t.\t.\t.\tGT:AD:DP\t0/1:3,4");
    ASSERT_EQ(dropped.rc, 0);
    parseVCFRecord(dropped.event, h, r);
    EXPECT_EQ(r.format["S1"], (VCFRecord::SampleFormat{{"GT", {"0/1"}}, {"AD", {"3", "4"}}}));

    // A repeated INFO key keeps its last values.
    Parsed repeated("1\t7\t.\tN\tA\t.\t.\tX=1;X=2,3");
    ASSERT_EQ(repeated.rc, 0);
    parseVCFRecord(repeated.event, h, r);
    EXPECT_EQ(r.info["X"], (VCFRecord::Values{"2", "3"}));
}

// One record refilled line after line, as readers reuse it, holds what a
// fresh record would: keys kept, dropped at the end or in the middle, added,
// out of order, repeated; samples missing, back, and named twice.
TEST(ParseVCFRecord, RefillEqualsFreshParse) {
    // The name S1 appears twice, so the first and third sample columns both go to the same entry.
    VCFHeader h = headerWithSamples({"S1", "S2", "S1"});
    const char* lines[] = {
        "1\t5\t.\tA\tC\t.\t.\tA=1;B=2;C=3\tGT:AD:DP\t0/1:3,4:7\t0/0:5,0:5\t1/1:0,2:2",
        "1\t6\t.\tA\tC,G\t.\t.\tA=4;B=5,6;C=7\tGT:AD:DP\t0/1:3,4,1:8\t0/0:5,0,0:5\t1/1:0,2,0:2",
        "1\t7\t.\tA\tC\t.\t.\tA=1;B=2\tGT:AD\t0/1:3,4\t.:.\t1/1:.",
        "1\t8\t.\tA\tC\t.\t.\tA=1;C=3;D\tGT:DP\t0/1:7\t0/0:5",
        "1\t9\t.\tA\tC\t.\t.\tC=3;A=1;B;A=9\tDP:GT:AD\t7:0/1:3,4\t5:0/0:5,0\t2:1/1:0,2",
        "1\t10\t.\tA\tC\t.\t.\tA=1;B=2;C=3\tGT:AD:DP\t0/1:3,4:7\t0/0:5,0:5\t1/1:0,2:2",
        "1\t11\t.\tA\tC\t.\t.\tB=2;.;E=5\tAD:DP:GT\t3,4:7:0/1\t.:.:.\t0,2:2:1/1",
        "1\t12\t.\tA\t.\t.\t.\t.",
        "1\t13\t.\tA\tC\t.\t.\tA=1;B=2;C=3\tGT:AD:DP\t0/1:3,4:7\t0/0:5,0:5\t1/1:0,2:2",
    };
    // Lives across the loop, so leftovers of one line would show in the next. Its allele views
    // point into q, which is gone after each turn, so the next parse must replace them before they
    // are read.
    VCFRecord reused;
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        // Two copies of the line, so that each record views its own text and neither parse can
        // touch the other's.
        Parsed p(line), q(line);
        ASSERT_EQ(p.rc, 0);
        ASSERT_EQ(q.rc, 0);
        VCFRecord fresh;
        parseVCFRecord(p.event, h, fresh);
        parseVCFRecord(q.event, h, reused);
        EXPECT_EQ(reused.info, fresh.info);
        EXPECT_EQ(reused.format, fresh.format);
        std::string a, b;
        reused.appendText(a, h.samples());
        fresh.appendText(b, h.samples());
        EXPECT_EQ(a, b);
    }
}

// Lines in the form our writer produces come back byte for byte.
TEST(ParseVCFRecord, RoundTripsWrittenLines) {
    // Only lines already in the writer's form can come back unchanged: INFO keys and filters
    // sorted, GT first and the other FORMAT keys sorted after it, QUAL with two decimals.
    VCFHeader h = headerWithSamples({"NA1", "NA2", "NA3"});
    const char* lines[] = {
        "chr1\t1\t.\tA\tC\t.\t.\t.\tGT\t0/1\t./.\t1|1",
        "chr1\t10177\trs1\tA\tAC,<NON_REF>\t100.00\tPASS\tAC=1,2;AF=0.5;DB\tGT:AD:DP:PL\t0/1:3,4:7:10,0,20\t"
        "./.:.:.:.\t1/1:0,9:9:.",
        "chrX\t5\t.\tACGT\t*,<*:DEL>,<INV>\t3.14\tlow;q10\tEND=9\tGT:GQ\t./.:.\t0/0:99\t./.:.",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        Parsed p(line);
        ASSERT_EQ(p.rc, 0);
        VCFRecord r;
        parseVCFRecord(p.event, h, r);
        std::string out;
        r.appendText(out, h.samples());
        EXPECT_EQ(out, std::string(line) + "\n");
    }
}

}  // namespace
