/*
 * Loads intervals from BED, Picard style, VCF and plain region-line files and checks that they end
 * up in one common zero-based, half-open form. Small text files are written to a temporary
 * directory and loaded into an IntervalList, which the helpers turn back into text for comparison.
 * Faulty input is checked through the captured stderr text together with the intervals that
 * survive. Padding and merging are compared with bedtools on generated data, so those tests, like
 * the BGZF one, need outside tools and fail without them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "readdata/io/IOHandle.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/reference/IntervalList.h"
#include "support/TestSupport.h"

namespace {

using testkit::TempDir;
using testkit::writeFile;

// "contig:start-end" per interval, with ":name" and ":-" (reverse) when asked.
std::string describeFile(const IntervalList& list, bool details = true) {
    std::ostringstream out;
    for (const auto& v : list.intervals)
        for (const GenomeInterval& iv : v) {
            out << iv.contig << ":" << iv.start << "-" << iv.end;
            if (details && !iv.name.empty()) out << ":" << iv.name;
            if (details && iv.reverse) out << ":-";
            out << " ";
        }
    // The loop leaves a space after the last interval, which is cut here; an empty list gives an
    // empty string.
    std::string s = out.str();
    if (!s.empty()) s.pop_back();
    return s;
}

std::string replaceAllIn(std::string text, const std::string& key, const std::string& value) {
    // The search starts again from the front after each replacement, so value must not contain
    // key, or the loop would never end.
    for (size_t p; (p = text.find(key)) != std::string::npos;) text.replace(p, key.size(), value);
    return text;
}

// Mixes tabs and runs of spaces between columns, and has a blank line, a comment and browser and
// track lines to skip. Positions are already zero-based and half-open, so they load unchanged.
const char* const BED = R"(# a comment
browser position chr1:1-1000
track name=targets
chr1	99	200	t1
chr1  299   302  t2

chr2	9	20	t3	0	+
)";

// Positions here are one-based and inclusive, so 100 to 200 loads as 99-200. Comments sit both
// between header lines and between records.
const char* const PICARD =
    "@HD\tVN:1.6\tSO:coordinate\n"
    "@SQ\tSN:chr1\tLN:1000\tM5:abc\n"
    "# a comment\n"
    "@SQ\tSN:chr2\tLN:500\n"
    "@CO\tfree text\n"
    "chr1\t100\t200\t+\tt1\n"
    "chr1\t300\t302\t-\tt2\n"
    "# another comment\n"
    "chr2\t10\t20\t+\tt3\n";

// Shows the ways an end is found. END=200 gives 99-200. The second record has only SVEND, which
// must not pass for END, so the three bases of REF count: 299 + 3 = 302. The last has no INFO
// column at all, and its 11 REF bases give 9 + 11 = 20.
const char* const VCF =
    "##fileformat=VCFv4.2\n"
    "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">\n"
    "##contig=<ID=chr1,length=1000,assembly=x>\n"
    "##contig=<ID=chr2,length=500>\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
    "chr1\t100\t.\tA\t<DEL>\t.\tPASS\tSVTYPE=DEL;END=200\n"
    "chr1\t300\t.\tACG\tA\t.\tPASS\tSVEND=500\n"
    "chr2\t10\t.\tACGTACGTACG\tA\n";

// Text after a tab is ignored, and 300+3 is a start with a length, giving 299-302.
const char* const REGION_LINES = "# regions\nchr1:100-200\tignored\nchr1:300+3\n\nchr2:10-20\n";

TEST(IntervalFile, EveryKindLoadsTheSameIntervals) {
    struct Kind {
        const char* name;
        const char* text;
        int32_t kind;
        // Only the Picard and VCF headers state contig lengths; the other two kinds leave the
        // length unknown.
        uint32_t chr1Length;
        const char* detailed;
    };
    const Kind kinds[] = {
        {"bed", BED, IntervalList::KIND_BED, IntervalList::UNKNOWN_LENGTH,
         "chr1:99-200:t1 chr1:299-302:t2 chr2:9-20:t3"},
        {"picard", PICARD, IntervalList::KIND_INTERVAL_LIST, 1000, "chr1:99-200:t1 chr1:299-302:t2:- chr2:9-20:t3"},
        {"vcf", VCF, IntervalList::KIND_VCF, 1000, "chr1:99-200 chr1:299-302 chr2:9-20"},
        {"regions", REGION_LINES, IntervalList::KIND_REGION_LINES, IntervalList::UNKNOWN_LENGTH,
         "chr1:99-200 chr1:299-302 chr2:9-20"},
    };
    TempDir dir;
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        const std::string path = dir.file(k.name);
        writeFile(path, k.text);
        IntervalList list;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(list.loadFile(path));
        // A good load prints nothing at all, so even a stray warning fails the test.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // Without names and strands the four files must agree exactly; the next check covers the
        // details that differ by format.
        EXPECT_EQ(describeFile(list, false), "chr1:99-200 chr1:299-302 chr2:9-20");
        EXPECT_EQ(describeFile(list), k.detailed);
        EXPECT_EQ(list.kinds, k.kind);
        EXPECT_EQ(list.intervalCount, 3u);
        ASSERT_EQ(list.contigs.size(), 2u);
        EXPECT_EQ(static_cast<uint32_t>(list.contigs[0].length), k.chr1Length);
        // Outer index 0 means the same contig in both containers.
        EXPECT_EQ(list.intervals[0][0].contig, list.contigs[0].name);
    }
}

struct LoadCase {
    const char* name;
    // Owns its text because some cases build it at run time, whereas stderrText only borrows a
    // pointer.
    std::string text;
    bool ok;
    const char* stderrText;  // "{path}" stands for the file's path
    // What the list holds after loading, including the intervals kept when loading fails.
    const char* intervals;
};

void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class IntervalFileLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(IntervalFileLoad, ReportsFaultsAndKeepsWhatCameBefore) {
    const LoadCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("intervals");
    writeFile(path, c.text);
    IntervalList list;
    testing::internal::CaptureStderr();
    // Not an ASSERT, so the messages and the kept intervals are still compared when the result is
    // wrong.
    EXPECT_EQ(list.loadFile(path), c.ok);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), replaceAllIn(c.stderrText, "{path}", path));
    EXPECT_EQ(describeFile(list), c.intervals);
    if (!c.ok) {
        // The file's kind is recorded only on success, even if some of its intervals were kept.
        EXPECT_EQ(list.kinds, 0);
    }
}

std::string bedWithBadStarts() {
    std::string text = "chr1\t1\t2\nchr1\t3\t4\n";
    for (int line = 3; line <= 13; ++line) text += "chr1\tx" + std::to_string(line) + "\t9\n";
    return text + "chr1\t5\t6\n";
}

std::string badStartMessages() {
    std::string text;
    for (int line = 3; line <= 12; ++line)
        text += "Invalid chromStart value x" + std::to_string(line) + " at line " + std::to_string(line) + "\n";
    return text + "Failed to load BED file {path}\n";
}

// Kept as a named constant because LoadCase stores only its c_str() pointer, so the string has to
// live as long as the cases.
const std::string BAD_START_MESSAGES = badStartMessages();
const std::string PICARD_HEAD = "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:1000\n";
const std::string VCF_HEAD = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=1000>\n#CHROM\tPOS\tID\tREF\n";

// Intervals before the first fault stay, and good records after it are not added: BedStartAfterEnd
// keeps 1-2 but not the later 5-5, which is valid by itself, as BedEmptyIntervalKept shows.
// Numbers are plain decimal, so 010 is 10 and not octal 8. A Picard end past the contig only warns
// and is not clipped: 900 to 1200 on a contig of 1000 loads as 899-1200. PicardHeaderFaults
// expects three messages, since header reading goes on after a fault.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntervalFileLoad,
    ::testing::Values(
        LoadCase{"Empty", "", true, "", ""}, LoadCase{"OnlyComments", "# one\n## two\n@CO\tthree\n", true, "", ""},
        LoadCase{"BedTenFaultsStopReading", bedWithBadStarts(), false, BAD_START_MESSAGES.c_str(), "chr1:1-2 chr1:3-4"},
        LoadCase{"BedPositionsAreDecimal", "chr1\t010\t020\n", true, "", "chr1:10-20"},
        LoadCase{"BedHexIsInvalid", "chr1\t0x10\t20\n", false,
                 "Invalid chromStart value 0x10 at line 1\nFailed to load BED file {path}\n", ""},
        LoadCase{"BedBadEnd", "chr1\t10\t2e3\n", false,
                 "Invalid chromEnd value 2e3 at line 1\nFailed to load BED file {path}\n", ""},
        LoadCase{"BedStartAfterEnd", "chr1\t1\t2\nchr1\t20\t10\nchr1\t5\t5\n", false,
                 "chromStart > chromEnd at line 2\nFailed to load BED file {path}\n", "chr1:1-2"},
        LoadCase{"BedEmptyIntervalKept", "chr1\t5\t5\n", true, "", "chr1:5-5"},
        LoadCase{"BedTwoTabsEndTheFields", "chr1\t1\t2\nchr1\t\t3\t4\n", false,
                 "Failed to parse line 2\nFailed to load BED file {path}\n", "chr1:1-2"},
        LoadCase{"PicardOutOfBoundWarns", PICARD_HEAD + "chr1\t900\t1200\t+\tx\n", true,
                 "Warning: target out of bound at line 3\n", "chr1:899-1200:x"},
        LoadCase{"PicardZeroStart", PICARD_HEAD + "chr1\t0\t200\t+\tx\n", false,
                 "Invalid interval [0,200] at line 3\nFailed to load Picard style interval list {path}\n", ""},
        LoadCase{"PicardStartPastEnd", PICARD_HEAD + "chr1\t1\t2\t+\ta\nchr1\t30\t20\t+\tx\nchr1\t1\t2\t+\tb\n", false,
                 "Invalid interval [30,20] at line 4\nFailed to load Picard style interval list {path}\n",
                 "chr1:0-2:a"},
        LoadCase{"PicardUnknownContig", PICARD_HEAD + "chr9\t1\t2\t+\tx\n", false,
                 "Cannot find contig chr9 at line 3\nFailed to load Picard style interval list {path}\n", ""},
        LoadCase{"PicardFourColumns", PICARD_HEAD + "chr1\t1\t2\t+\n", false,
                 "5 tab separated columns expected, got 4 at line 3\n"
                 "Failed to load Picard style interval list {path}\n",
                 ""},
        LoadCase{"PicardBadStrand", PICARD_HEAD + "chr1\t1\t2\t.\tx\n", false,
                 "Invalid strand flag . at line 3\nFailed to load Picard style interval list {path}\n", ""},
        LoadCase{"PicardHeaderFaults",
                 "@HD\tVN:1.6\n@SQ\tLN:5\n@SQ\tSN:a\n@SQ\tSN:b\tLN:5\n@SQ\tSN:b\tLN:6\nb\t1\t2\t+\tx\n", false,
                 "Missing SN in @SQ header at line 2\nMissing LN in @SQ header at line 3\n"
                 "Inconsistent LN in @SQ header at line 5\nFailed to load Picard style interval list {path}\n",
                 ""},
        LoadCase{"VcfEndAndRef",
                 VCF_HEAD + "chr1\t100\t.\tACG\tA\t.\t.\tDP=3;END=500\nchr1\t100\t.\tACG\tA\t.\t.\tSVEND=500\n", true,
                 "", "chr1:99-500 chr1:99-102"},
        LoadCase{"VcfEndBeforePos", VCF_HEAD + "chr1\t100\t.\tA\tC\t.\t.\tEND=99\n", false,
                 "Invalid END value 99 < 100 at line 4\nFailed to load VCF file {path} as interval list\n", ""},
        LoadCase{"VcfPosZero", VCF_HEAD + "chr1\t0\t.\tA\tC\n", false,
                 "Invalid POS value 0 at line 4\nFailed to load VCF file {path} as interval list\n", ""},
        LoadCase{"VcfTooFewColumns", VCF_HEAD + "chr1\t5\t.\n", false,
                 "Too few columns at line 4\nFailed to load VCF file {path} as interval list\n", ""},
        LoadCase{"VcfContigWithoutId", "##fileformat=VCFv4.2\n##contig=<length=5>\n#CHROM\nchr1\t1\t.\tA\n", false,
                 "Missing ID in contig header at line 2\nFailed to load VCF file {path} as interval list\n", ""},
        LoadCase{"VcfInconsistentLength",
                 "##fileformat=VCFv4.2\n##contig=<ID=a,length=5>\n##contig=<ID=a,length=6>\n#CHROM\na\t1\t.\tA\n",
                 false,
                 "Inconsistent length in contig header at line 3\n"
                 "Failed to load VCF file {path} as interval list\n",
                 ""},
        LoadCase{"RegionLineFails", "chr1:1-5\nchr1:0-5\nchr1:7\n", false,
                 "Failed to parse interval string chr1:0-5 at line 2\nFailed to load intervals from file {path}\n",
                 "chr1:0-5"}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

TEST(IntervalFile, FilesShareOneListAndMissingFileFails) {
    TempDir dir;
    writeFile(dir.file("a.bed"), "chr9\t0\t10\tb\n");
    // Has no @SQ line for chr9, a contig that a.bed has already brought into the list when this
    // file loads.
    writeFile(dir.file("b.list"), "@HD\tVN:1.6\nchr9\t21\t30\t-\tp\n");
    IntervalList list;
    ASSERT_TRUE(list.loadFile(dir.file("a.bed")));
    ASSERT_TRUE(list.loadFile(dir.file("b.list")));
    // Both files land under the same contig in load order, and the one-based 21 becomes 20 beside
    // the BED start, which is kept as it is.
    EXPECT_EQ(describeFile(list), "chr9:0-10:b chr9:20-30:p:-");
    // Kinds are bit flags that add up over the loaded files.
    EXPECT_EQ(list.kinds, IntervalList::KIND_BED | IntervalList::KIND_INTERVAL_LIST);
    EXPECT_EQ(list.intervalCount, 2u);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(list.loadFile(dir.file("missing.bed")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Failed to open file " + dir.file("missing.bed") + ": No such file or directory\n");
}

// An interval option value is a file when something exists at that path or
// only a path can look like it; everything else is interval text, so a
// missing file is reported as missing instead of as an unknown contig.
TEST(IntervalFile, ValueNamesFileOrIntervalText) {
    TempDir dir;
    writeFile(dir.file("targets"), "chr1\t0\t10\n");
    // A link to itself: the directory entry exists, but following it fails with ELOOP, so being
    // able to open the path cannot be the test for a file.
    ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
    // Dots alone do not make a file name, as contig names such as GL000192.1 have them too. The
    // plain names count as interval text only while the working directory has no entry called the
    // same. A value too long for a path makes the file lookup itself fail, and that must not be
    // taken as a sign of a file.
    const std::pair<std::string, bool> cases[] = {
        {dir.file("targets"), true},  // readable, with no extension
        {dir.file("loop"), true},     // there, but it cannot be opened
        {"nothere.bed", true},
        {"nothere.interval_list", true},
        {"sub/nothere", true},
        {"https://host/targets.bed", true},
        {"chr1", false},
        {"chr1:100-200,chr2", false},
        {"GL000192.1", false},
        {"chr1.5:1-10", false},
        {std::string(5000, 'c') + ":1-10", false},  // longer than a path may be
    };
    for (const auto& [value, file] : cases) EXPECT_EQ(IntervalList::namesFile(value), file) << value;
}

TEST(IntervalFile, BgzfFileReadsLikeThePlainOne) {
    // A missing tool is a failure and not a skip, so a machine without it cannot pass unnoticed.
    if (!testkit::haveTool("bgzip")) FAIL() << "bgzip not installed";
    TempDir dir;
    writeFile(dir.file("t.bed"), BED);
    ASSERT_EQ(testkit::runCommand("bgzip -c " + dir.file("t.bed") + " > " + dir.file("t.bed.gz")).status, 0);
    {
        // Reads the first two bytes before loading. 1f 8b is the gzip signature, which BGZF
        // shares; seeing it here means the handle passed compressed bytes through, and the test
        // can name that cause instead of failing later on unreadable BED lines.
        auto probe = openHandleAuto(dir.file("t.bed.gz"), "r");
        ASSERT_TRUE(probe);
        unsigned char magic[2] = {0, 0};
        if (probe->read(magic, 2) == 2 && magic[0] == 0x1f && magic[1] == 0x8b)
            FAIL() << "openHandleAuto does not decompress BGZF in this build yet";
    }
    IntervalList plain, packed;
    ASSERT_TRUE(plain.loadFile(dir.file("t.bed")));
    ASSERT_TRUE(packed.loadFile(dir.file("t.bed.gz")));
    EXPECT_EQ(describeFile(packed), describeFile(plain));
}

// BED text of the list, one "contig start end name" line per interval.
std::string bedText(const IntervalList& list) {
    std::string text;
    for (const auto& v : list.intervals)
        for (const GenomeInterval& iv : v)
            text += std::string(iv.contig) + "\t" + std::to_string(iv.start) + "\t" + std::to_string(iv.end) + "\t" +
                    iv.name + "\n";
    return text;
}

// Makes comparisons independent of line order. Lines sort as plain text and not by position, which
// is enough as both sides go through here.
std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(IntervalFile, PadAndMergeAgreeWithBedtools) {
    if (!testkit::haveTool("bedtools")) FAIL() << "bedtools not installed";
    TempDir dir;
    // Random intervals with distinct starts: overlaps, adjacent pairs and
    // starts near 0. (Empty intervals are left out: padding keeps them empty,
    // while bedtools widens them.)
    std::mt19937 rng(77);
    std::string bed;
    int id = 0;
    for (const char* contig : {"chr1", "chr2", "chrX"}) {
        std::vector<uint32_t> starts;
        // Uses the raw generator output, which the standard fixes for a given seed, so the same
        // intervals arise on any platform; the library's distributions do not promise that.
        for (int i = 0; i < 60; ++i) starts.push_back(static_cast<uint32_t>(rng() % 5000));
        std::sort(starts.begin(), starts.end());
        // Only neighbouring duplicates are dropped, hence the sort before it. With distinct
        // starts, two intervals can tie only when padding clamps both to 0, and then the sort by
        // end below decides.
        starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
        for (uint32_t s : starts) {
            // From 1 to 120, so no interval is empty.
            uint32_t length = 1 + rng() % 120;
            bed += std::string(contig) + "\t" + std::to_string(s) + "\t" + std::to_string(s + length) + "\tn" +
                   std::to_string(id++) + "\n";
        }
        // A pair that touches at 6010 without overlapping, so merging must join it even with no
        // padding. Random intervals end at 5119 at most, which keeps them clear of the pair even
        // when padded by 37.
        bed += std::string(contig) + "\t6000\t6010\ta" + std::to_string(id) + "\n";
        bed += std::string(contig) + "\t6010\t6020\tb" + std::to_string(id++) + "\n";
    }
    writeFile(dir.file("in.bed"), bed);
    // The BED file gives the list no contig lengths, so it has no upper bound to clip to. Lengths
    // far beyond the highest padded end, 6057, keep bedtools from clipping there either.
    writeFile(dir.file("genome.txt"), "chr1\t1000000\nchr2\t1000000\nchrX\t1000000\n");

    // 0 must change nothing, 1 closes gaps of up to two bases, and 37 pushes starts below 37 under
    // zero, where they must stop at 0.
    for (int padding : {0, 1, 37}) {
        SCOPED_TRACE(padding);
        // Loaded afresh for each padding because pad and merge change the list in place.
        IntervalList list;
        ASSERT_TRUE(list.loadFile(dir.file("in.bed")));
        list.pad(padding);
        auto slop = testkit::runCommand("bedtools slop -i " + dir.file("in.bed") + " -g " + dir.file("genome.txt") +
                                        " -b " + std::to_string(padding));
        ASSERT_EQ(slop.status, 0);
        // Padding is compared before merge runs, so a difference here cannot come from merging.
        EXPECT_EQ(sortedLines(bedText(list)), sortedLines(slop.output));

        writeFile(dir.file("slop.bed"), slop.output);
        // bedtools merge needs its input sorted by contig and start. Column 4 is collapsed with
        // '|', so the names of merged intervals are compared too, in their joined order: the
        // touching pair must come out as one interval named like a5|b5.
        auto merged = testkit::runCommand("sort -k1,1 -k2,2n -k3,3n " + dir.file("slop.bed") +
                                          " | bedtools merge -i - -c 4 -o collapse -delim '|'");
        ASSERT_EQ(merged.status, 0);
        list.merge();
        EXPECT_EQ(sortedLines(bedText(list)), sortedLines(merged.output));
    }
}

}  // namespace
