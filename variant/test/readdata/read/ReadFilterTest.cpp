// The read filter registry (text parsing, listing, help) and the read flag
// mask (drop/pass lists, AlgoFlagFilterModifier, parseReadFlagMask).
#include "readdata/read/ReadFilter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "readdata/read/Read.h"
#include "readdata/filter/ReadFlagMask.h"
#include "support/TestSupport.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Records the parameter text it was given, so tests see how the registry cut
// the filter text.
class ProbeFilter : public ReadFilter {
public:
    explicit ProbeFilter(std::string name) : ReadFilter(std::move(name)) {}
    Read* apply(Read* read) override { return read; }
    // A null text leaves params at its initial empty string, so it counts as accepted. The only
    // text turned down is "refuse", which lets a test drive the path where a filter rejects its
    // parameters.
    bool setParams(const char* text) override {
        gotNull = text == nullptr;
        if (text) params = text;
        return params != "refuse";
    }
    // Copy construction carries the name, gotNull and params over. The handle is ignored because
    // the probe never opens anything through it.
    std::unique_ptr<ReadFilter> clone(FAHandle*) const override { return std::make_unique<ProbeFilter>(*this); }
    static void printHelp(const char* name) { fprintf(stderr, "probe %s\n", name); }

    // Tells "no comma at all" from "comma with nothing after it"; params is empty in both cases,
    // so it can't show the difference alone.
    bool gotNull = false;
    std::string params;
};

// Built during static initialization, so the name can be created before the first test body runs.
// HIDDEN matters too: the help test below expects this name to be absent from the printed list.
ReadFilterRegistrar<ProbeFilter> probeRegistrar("TestProbeFilter", Listing::HIDDEN);

TEST(ReadFilterRegistryTest, CutsNameAndParameters) {
    struct Case {
        const char* text;
        bool nullParams;
        const char* params;
    };
    // Only the first comma cuts. Later commas belong to the parameters, so "TestProbeFilter,,x"
    // hands over ",x" and "read_name=a,exclude=b" arrives whole.
    const Case cases[] = {
        {"TestProbeFilter", true, ""},
        {"TestProbeFilter,", false, ""},
        {"TestProbeFilter,read_name=a,exclude=b", false, "read_name=a,exclude=b"},
        {"TestProbeFilter,,x", false, ",x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<ReadFilter> filter = ReadFilterRegistry::create(c.text);
        // dynamic_cast of a null pointer gives null, so the one assertion below catches both a
        // failed create and a filter of the wrong type before probe is dereferenced.
        auto* probe = dynamic_cast<ProbeFilter*>(filter.get());
        ASSERT_NE(probe, nullptr);
        EXPECT_EQ(probe->name(), "TestProbeFilter");
        EXPECT_EQ(probe->gotNull, c.nullParams);
        EXPECT_EQ(probe->params, c.params);
    }
    // When setParams returns false, create yields null and prints nothing of its own. Any
    // explanation on stderr has to come from the filter.
    CaptureStderr();
    EXPECT_EQ(ReadFilterRegistry::create("TestProbeFilter,refuse"), nullptr);
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST(ReadFilterRegistryTest, UnknownNamesPrintAndFail) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Lookup is case-sensitive, and the message quotes the name without its parameters. A text
    // that starts with a comma has an empty name, hence the space right before the newline in the
    // last row.
    const Case cases[] = {
        {"NoSuchFilter", "Unknown ReadFilter NoSuchFilter\n"},
        {"NoSuchFilter,min_map_qual=3", "Unknown ReadFilter NoSuchFilter\n"},
        {"mapqualfilter", "Unknown ReadFilter mapqualfilter\n"},
        {",MapQualFilter", "Unknown ReadFilter \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CaptureStderr();
        EXPECT_EQ(ReadFilterRegistry::create(c.text), nullptr);
        EXPECT_EQ(GetCapturedStderr(), c.message);
    }
    // A miss is reported as null, so the result of find may be dereferenced directly only for
    // names known to be registered, as the help tests do.
    EXPECT_EQ(ReadFilterRegistry::find("NoSuchFilter"), nullptr);
}

TEST(ReadFilterRegistryTest, BaseSetIsRegisteredAndMostlyUnlisted) {
    const std::vector<std::string> all = ReadFilterRegistry::list(true);
    const std::vector<std::string> listed = ReadFilterRegistry::list(false);
    // Checks membership instead of comparing whole lists, because the registry also holds names
    // from outside this set, such as the probe above.
    for (const char* name : {"MapQualFilter", "OverclippingFilter", "AlgoFlagFilterModifier", "ReadFlagFilter",
                             "MalformedReadFilter", "WellformedReadFilter", "BadCigarReadFilter",
                             "GoodCigarReadFilter", "ReadLengthFilter", "ReadTagFilter"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(std::find(all.begin(), all.end(), name), all.end());
        const bool isListed = std::find(listed.begin(), listed.end(), name) != listed.end();
        EXPECT_EQ(isListed, std::string(name) == "OverclippingFilter");
    }
    // Plain std::string order, in which uppercase letters sort before lowercase ones.
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
}

TEST(ReadFilterHelpTest, ListsOnlyListedFilters) {
    // Writable arrays, since argv holds char* and a string literal doesn't convert to that.
    // Element 0 is the topic word, so a count of 1 means no filter was named and the list is
    // printed.
    char topic[] = "read_filter";
    char* argv[] = {topic};
    CaptureStderr();
    printReadFilterHelp(1, argv);
    const std::string out = GetCapturedStderr();
    // rfind with position 0 can match only at the very start, which makes this a prefix check.
    EXPECT_EQ(out.rfind("\nAvailable read filters:\n", 0), 0u);
    EXPECT_NE(out.find("\n  OverclippingFilter\n"), std::string::npos);
    EXPECT_EQ(out.find("MapQualFilter"), std::string::npos);
    EXPECT_EQ(out.find("TestProbeFilter"), std::string::npos);
    const std::string tail =
        "\nFor specific read filter help information, type\n  driver --help read_filter read_filter_name\n";
    // Without this guard a short output would wrap the unsigned subtraction below, and substr
    // would throw instead of giving a readable failure.
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

TEST(ReadFilterHelpTest, PrintsNamedHelpsAndSkipsUnknownNames) {
    char topic[] = "read_filter", a[] = "MapQualFilter", b[] = "NoSuchFilter", c[] = "ReadTagFilter";
    char* argv[] = {topic, a, b, c};
    CaptureStderr();
    // The count includes the topic word. The unknown name in the middle leaves no trace in the
    // output and doesn't stop the help for the name after it.
    printReadFilterHelp(4, argv);
    EXPECT_EQ(GetCapturedStderr(),
              "MapQualFilter option:\n\n  --read_filter MapQualFilter,min_map_qual=INT,max_map_qual=INT\n\n"
              "ReadTagFilter option:\n\n  --read_filter ReadTagFilter,[-]TAG:TYPE:VALUE\n\n");
}

TEST(ReadFilterHelpTest, FlagHelpsEndWithTheFlagTable) {
    // Names are right-aligned to end at column 14. SUPPLEMENTARY has 13 letters behind the
    // two-space indent, so its row runs one column wider. The closing blank line is part of the
    // table, and both helps below end with it.
    const std::string table =
        "          abbr\tflag\tdescr\n"
        "  --------------------------------------------------------------------\n"
        "        PAIRED\t0x1\tpaired-end (or multiple-segment) sequencing technology\n"
        "   PROPER_PAIR\t0x2\teach segment properly aligned according to the aligner\n"
        "         UNMAP\t0x4\tsegment unmapped\n"
        "        MUNMAP\t0x8\tnext segment in the template unmapped\n"
        "       REVERSE\t0x10\tSEQ is reverse complemented\n"
        "      MREVERSE\t0x20\tSEQ of the next segment in the template is reversed\n"
        "         READ1\t0x40\tthe first segment in the template\n"
        "         READ2\t0x80\tthe last segment in the template\n"
        "     SECONDARY\t0x100\tsecondary alignment\n"
        "        QCFAIL\t0x200\tnot passing quality controls\n"
        "           DUP\t0x400\tPCR or optical duplicate\n"
        "  SUPPLEMENTARY\t0x800\tsupplementary alignment\n"
        "\n";
    CaptureStderr();
    printBamFlagTable();
    EXPECT_EQ(GetCapturedStderr(), table);

    CaptureStderr();
    // The help text uses the name passed in, not the registered one, so "my_flags" must show up
    // everywhere in the output.
    ReadFilterRegistry::find("AlgoFlagFilterModifier")->printHelp("my_flags");
    EXPECT_EQ(GetCapturedStderr(),
              "my_flags option:\n\n  --read_filter my_flags,drop=xxx,pass=yyy\n\n"
              "  my_flags option supports any combinations of drop and pass,\n"
              "  separated by ',', while drop/pass value could be 'all' or \n"
              "  combination of bam flags separated by '+'.\n"
              "  bam flag can be abbreviation (case-insensitive) or bits as: \n\n" +
                  table);

    CaptureStderr();
    // In the second example of this help, 12 is 0x4 + 0x8, so the value 0 asks for both the UNMAP
    // and MUNMAP bits to be clear.
    ReadFilterRegistry::find("MalformedReadFilter")->printHelp("MalformedReadFilter");
    EXPECT_EQ(GetCapturedStderr(),
              "MalformedReadFilter option:\n"
              "  MalformedReadFilter option supports one flag mask against one or multiple values\n"
              "  that reads will pass through if (mask & flag) is one of the listed values.\n"
              "  Multiple MalformedReadFilter will be applied one by one in order.\n"
              "  Exmaples:\n"
              "  1. Proper paired reads only\n"
              "\t--MalformedReadFilter 0x2:0x2\n"
              "  2. No unmapped or mate unmapped\n"
              "\t--MalformedReadFilter 12:0\n"
              "\n  BAM flag description:\n" +
                  table);
}

TEST(ReadFilterTest, RangeText) {
    EXPECT_EQ(rangeText(0, 255), "out of range [0, 255]");
    // The largest uint32_t; it would come out as -1 if the bound were narrowed to a signed 32-bit
    // value on the way to the text.
    EXPECT_EQ(rangeText(0, 4294967295u), "out of range [0, 4294967295]");
}

TEST(BamFlagValueTest, NumbersAndNames) {
    struct Case {
        const char* piece;
        int64_t value;
    };
    // The prefix picks the base, so "02000" is octal for 1024. Digits are read up to the first
    // other character, giving 12 for "12abc". Names match in any case, and numbers beyond the
    // twelve named flags are accepted. Failure is -1, which the 64-bit type keeps apart from every
    // 32-bit mask. "all" fails here too, so the list parser has to handle it separately.
    const Case cases[] = {
        {"1024", 0x400}, {"0x400", 0x400}, {"02000", 0x400}, {"12abc", 12},  {"dup", 0x400},
        {"Dup", 0x400},  {"DUP", 0x400},   {"proper_pair", 2}, {"0x20000", 0x20000},
        {"", -1},        {"DUPS", -1},     {"-1", -1},         {"all", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.piece);
        EXPECT_EQ(parseBamFlagValue(c.piece), c.value);
    }
    // Starts at a nonzero value to show that empty text succeeds and overwrites the sum with 0.
    uint32_t sum = 99;
    EXPECT_TRUE(parseBamFlagSum("", sum));
    EXPECT_EQ(sum, 0u);
    EXPECT_TRUE(parseBamFlagSum("UNMAP+0x8+0x20000", sum));
    EXPECT_EQ(sum, 0x2000cu);
    // The doubled plus leaves an empty piece, which has no flag value and so fails the whole sum.
    EXPECT_FALSE(parseBamFlagSum("UNMAP++DUP", sum));
    EXPECT_FALSE(parseBamFlagSum("UNMAP+bogus", sum));
}

class ParseReadFlagMaskTest : public testing::Test {
protected:
    // Runs after a failed assertion as well, so the variable set by the printing test can't leak
    // into later tests.
    void TearDown() override { unsetenv("PRINT_READ_FLAG_MASK"); }
};

TEST_F(ParseReadFlagMaskTest, FoldsOntoTheCurrentMask) {
    struct Case {
        uint32_t current;
        uint32_t fixed;
        const char* text;
        uint32_t expected;
    };
    // Items apply left to right, so a later one wins: drop=all gives 0xfff, and passing 0x1 + 0x2
    // + 0x40 + 0x80 = 0xc3 leaves 0xf3c. Bits in fixed survive every pass. "all" first cuts the
    // current mask down to its fixed bits, so 0x370704 with fixed 0x360204 loses 0x10000, whereas
    // naming single flags keeps that bit. Listed bits above 0xfff have no effect, as 0x10000 and
    // 0x1fff show.
    const Case cases[] = {
        {0x704, 0, "drop=DUP", 0x704},
        {0x704, 0, "pass=dup", 0x304},
        {0x704, 0x400, "pass=dup", 0x704},
        {0x704, 0, "pass=all", 0},
        {0x704, 0, "", 0x704},
        {0x200000, 0x200000, "drop=all", 0x200fff},
        {0, 0, "drop=all,pass=PROPER_PAIR+PAIRED+READ1+READ2", 0xf3c},
        {0, 0, "drop=all,pass=PAIRED,drop=PAIRED", 0xfff},
        {0x370704, 0x360204, "pass=all", 0x360204},
        {0x370704, 0x360204, "drop=all", 0x360fff},
        {0x370704, 0x360204, "pass=DUP", 0x370304},
        {0x370704, 0x360204, "drop=SUPPLEMENTARY", 0x370f04},
        {0x370704, 0x360204, "pass=UNMAP", 0x370704},
        {0x370704, 0x360204, "pass=all,drop=QCFAIL", 0x360204},
        {0, 0, "drop=0x10000", 0},
        {0, 0, "drop=4095", 0xfff},
        {0, 0, "drop=0x1fff", 0xfff},
        {0x10, 0,
         "drop=PAIRED+PROPER_PAIR+UNMAP+MUNMAP+REVERSE+MREVERSE+READ1+READ2+SECONDARY+QCFAIL+DUP+SUPPLEMENTARY",
         0xfff},
        {0, 0, "drop=DUP,drop=SECONDARY,pass=DUP", 0x100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The fixed mask goes last in the call, unlike the column order of the table. Both masks
        // are uint32_t, so swapping them would still compile.
        EXPECT_EQ(parseReadFlagMask(c.current, c.text, c.fixed), c.expected);
    }
}

TEST_F(ParseReadFlagMaskTest, BadListsReportEveryFaultThenThrow) {
    struct Case {
        const char* text;
        const char* messages;
    };
    // Option names and "all" are case-sensitive although flag names aren't, so "ALL" is looked up
    // as a flag and not found. The last row shows that parsing carries on after a fault: three bad
    // items give three lines, in list order, before the single throw.
    const Case cases[] = {
        {"drop=ALL", "read_flag_mask: Unknown bam flag value ALL\n"},
        {"Drop=DUP", "read_flag_mask: Unknown option Drop\n"},
        {"drop=UNMAP+all", "read_flag_mask: \"all\" cannot be combined with other flags with \"+\"\n"},
        {"drop=", "read_flag_mask: Empty drop\n"},
        {"drop=FOO,keep=1,pass=",
         "read_flag_mask: Unknown bam flag value FOO\nread_flag_mask: Unknown option keep\n"
         "read_flag_mask: Empty pass\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CaptureStderr();
        EXPECT_THROW_MSG(parseReadFlagMask(0x704, c.text, 0), InvalidArgument,
                         "Error: read_flag_mask: Invalid value \"" + std::string(c.text) + "\"\n");
        // The closing "Invalid value" text travels in the exception alone; stderr holds just the
        // lines for the single faults.
        EXPECT_EQ(GetCapturedStderr(), c.messages);
    }
}

TEST_F(ParseReadFlagMaskTest, PrintsTheMaskWhenAsked) {
    CaptureStderr();
    EXPECT_EQ(parseReadFlagMask(0x370704, "drop=DUP", 0), 0x370704u);
    EXPECT_EQ(GetCapturedStderr(), "");

    // From here on the variable is set, which is what separates these calls from the silent one
    // above.
    setenv("PRINT_READ_FLAG_MASK", "", 1);
    CaptureStderr();
    EXPECT_EQ(parseReadFlagMask(0x370704, "drop=DUP", 0), 0x370704u);
    EXPECT_EQ(parseReadFlagMask(0x704, "", 0), 0x704u);
    // One character per bit, lowest on the right. 0x704 has bits 10, 9, 8 and 2, shown as d, q, s
    // and u. 0x370704 adds bits 21, 20, 18, 17 and 16 as N, C, n, M and b, and the line grows to
    // fit. The second line also shows that empty text still prints.
    EXPECT_EQ(GetCapturedStderr(), "read_flag_mask: -NC-nMb-----dqs-----u--\nread_flag_mask: -dqs-----u--\n");
}

TEST(AlgoFlagFilterModifierTest, ParsedStateAndClone) {
    std::unique_ptr<ReadFilter> filter = ReadFilterRegistry::create("AlgoFlagFilterModifier,drop=all,pass=DUP+0x1");
    auto* modifier = dynamic_cast<AlgoFlagFilterModifier*>(filter.get());
    ASSERT_NE(modifier, nullptr);
    // Mode and mask match the last item here: pass, with 0x400 + 0x1 = 0x401. The earlier drop=all
    // shows only in the item count.
    EXPECT_FALSE(modifier->dropMode());
    EXPECT_EQ(modifier->mask(), 0x401u);
    ASSERT_EQ(modifier->items().size(), 2u);
    // Cloning this filter works without a file handle, and the copy must carry the parsed state,
    // since setParams isn't called on it here.
    std::unique_ptr<ReadFilter> copy = filter->clone(nullptr);
    auto* cloned = dynamic_cast<AlgoFlagFilterModifier*>(copy.get());
    ASSERT_NE(cloned, nullptr);
    EXPECT_EQ(cloned->name(), "AlgoFlagFilterModifier");
    EXPECT_FALSE(cloned->dropMode());
    EXPECT_EQ(cloned->mask(), 0x401u);
}

}  // namespace
