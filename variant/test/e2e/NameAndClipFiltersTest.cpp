// The read name filter and the palindrome clip transform run through the
// driver with ReadWriter: the output against the input as samtools shows it.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/E2EFixture.h"
#include "readdata/filter/ReadNameSet.h"
#include "support/TestSupport.h"

namespace {

using e2e::DriverRun;
using e2e::Fixture;

// A final newline adds no empty last element, and empty text gives an empty vector, so the size
// equals the number of records samtools printed.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Empty fields between two tabs are kept, but one after a trailing tab is lost. The tests index
// the result directly, which relies on samtools printing the eleven mandatory columns of a record.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) out.push_back(field);
    return out;
}

// Undoes fields() for a line that does not end in a tab, so an expected record can be edited by
// column and then compared as a whole line.
std::string joinFields(const std::vector<std::string>& f) {
    std::string out;
    for (size_t i = 0; i < f.size(); ++i) out += (i ? "\t" : "") + f[i];
    return out;
}

class NameAndClipFiltersTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixture = Fixture::get();
        if (!fixture) FAIL() << "samtools missing";
    }
    // Returns void because ASSERT_EQ needs that. A failed run ends this helper only; the calling
    // test goes on to its comparisons.
    void runDriver(const std::string& args) const {
        const DriverRun run = fixture->driver(args);
        ASSERT_EQ(run.status, 0) << args << "\n" << run.err;
    }
    // Without -h samtools leaves out the header, so header lines that a run adds or changes do not
    // affect the comparison.
    std::vector<std::string> view(const std::string& bam) const {
        return lines(fixture->shell("samtools view " + bam));
    }

    const Fixture* fixture = nullptr;
};

// Names of every kind of read in the fixture: mapped, placed unmapped and
// unplaced.
const std::set<std::string> DROPPED = {"r3", "r250", "r2799", "p7", "u11"};

// Builds two expected outputs from the input, one without the named records and one with them
// flagged, then runs the filter with the names given inline, as text and as a database. Records
// are compared as whole lines in order, so a change to an unnamed read also fails.
TEST_F(NameAndClipFiltersTest, ReadNameFilterDropsOrMarksExactlyTheNamedReads) {
    // The comment line and the spaces before r2799 are deliberate: r2799 must still match when the
    // file is read directly and when it is loaded into the database.
    testkit::writeFile(fixture->file("drop_names.txt"), "# names to drop\nr3\nr250\n  r2799\np7\nu11\n");
    {
        // The block ends the life of the writing object before any driver run opens the file.
        StringMdbSet db(fixture->file("drop_names.db"), "w", 1 << 20);
        ASSERT_TRUE(db.loadFile(fixture->file("drop_names.txt")));
    }
    const std::vector<std::string> input = view("in.bam");
    std::vector<std::string> kept, marked;
    size_t named = 0;
    for (const std::string& line : input) {
        std::vector<std::string> f = fields(line);
        if (DROPPED.count(f[0])) {
            ++named;
            // 0x400 is the SAM duplicate bit, so flag 16 becomes 1040. The OR leaves a flag that
            // already has the bit unchanged, and the result is written in decimal as samtools
            // prints it.
            f[1] = std::to_string(std::stoi(f[1]) | 0x400);
            marked.push_back(joinFields(f));
        } else {
            kept.push_back(line);
            marked.push_back(line);
        }
    }
    // If the fixture lacked these names, a filter that did nothing would pass; this stops the test
    // first.
    ASSERT_EQ(named, DROPPED.size());

    struct Case {
        const char* name;
        const char* filter;
        bool mark;
    };
    // Also covers both spellings of each switch: exclude=true and include=false, mark_dup alone
    // and mark_dup=1.
    const Case cases[] = {
        {"inline", "read_name=r3|r250|r2799|p7|u11,exclude=true", false},
        {"text", "read_name_file=drop_names.txt,exclude=true", false},
        {"lmdb", "read_name_file=drop_names.db,exclude=true", false},
        {"lmdb_mark", "read_name_file=drop_names.db,exclude=true,mark_dup", true},
        {"text_mark", "read_name_file=drop_names.txt,include=false,mark_dup=1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = std::string("names_") + c.name + ".bam";
        // The single quotes keep the shell from taking the | between inline names as a pipe.
        runDriver("-t 4 -r ref.fa -i in.bam --read_filter 'ReadNameFilter," + std::string(c.filter) +
                  "' --algo ReadWriter " + out);
        EXPECT_EQ(view(out), c.mark ? marked : kept);
        // The same seen through samtools and grep: none of the names remains
        // (or each is a duplicate now).
        const std::string grep = "samtools view " + std::string(c.mark ? "-F 0x400 " : "") + out +
                                 " | cut -f1 | grep -c -x -E 'r3|r250|r2799|p7|u11'";
        // The -x makes grep match whole names, so r3 does not count r30. For the marking cases -F
        // 0x400 first removes the duplicates, so 0 means that no named read was left unmarked.
        EXPECT_EQ(fixture->shell(grep), "0\n");
    }

    // Include mode keeps only the named reads.
    runDriver(
        "-t 2 -r ref.fa -i in.bam --read_filter 'ReadNameFilter,read_name_file=drop_names.db' "
        "--algo ReadWriter names_only.bam");
    // Each name appears once, so each has one record. The expected text ends in a space because tr
    // also replaces the last newline, and byte order puts r2799 before r3.
    EXPECT_EQ(fixture->shell("samtools view names_only.bam | cut -f1 | LC_ALL=C sort | tr '\\n' ' '"),
              "p7 r250 r2799 r3 u11 ");
}

// Turns AACG into CGTT. Whatever is not A, C or G becomes A, so it suits upper-case A, C, G and T
// only.
std::string reverseComplement(const std::string& s) {
    std::string out;
    for (auto it = s.rbegin(); it != s.rend(); ++it) {
        out += *it == 'A' ? 'T' : *it == 'C' ? 'G' : *it == 'G' ? 'C' : 'A';
    }
    return out;
}

// Plants one palindrome at the start of a forward read and one at the end of a reverse read, and
// expects just those two records to change.
TEST_F(NameAndClipFiltersTest, ClipPalindromeRewritesPlantedReadsAndKeepsTheCount) {
    // chr1 of the fixture's reference.
    const std::string fasta = testkit::readFile(fixture->file("ref.fa"));
    std::string chr1;
    {
        std::istringstream in(fasta);
        std::string line;
        // Skips the header line of the first contig, which is taken to be chr1; the loop then
        // stops at the next header.
        std::getline(in, line);
        while (std::getline(in, line) && line[0] != '>') chr1 += line;
    }
    ASSERT_EQ(chr1.size(), 20000u);
    const std::string quals100(100, 'I');
    // Takes 0-based positions, which can index chr1 directly, and writes the 1-based ones of SAM:
    // 1000 becomes 1001.
    auto sam = [](const std::string& name, int flag, int pos0, const std::string& cigar, int matePos0, int isize,
                  const std::string& seq, const std::string& qual) {
        return name + "\t" + std::to_string(flag) + "\tchr1\t" + std::to_string(pos0 + 1) + "\t60\t" + cigar + "\t=\t" +
               std::to_string(matePos0 + 1) + "\t" + std::to_string(isize) + "\t" + seq + "\t" + qual + "\tRG:Z:rg1";
    };
    std::string quals;
    // Cycles through 40 characters, '#' to 'J', so qualities cut at the wrong end or by a few
    // bases too many would differ from the expected ones.
    for (int i = 0; i < 100; ++i) quals += char('#' + i % 40);
    // Forward read 10S90M at 1000 with insert 300: its first 15 bases are the
    // reverse complement of the fragment's last 15 reference bases.
    const std::string fwdSeq = reverseComplement(chr1.substr(1285, 15)) + chr1.substr(1005, 85);
    // Reverse read 95M5S ending at 3300, mate at 3000: its last 10 bases are
    // the reverse complement of the mate's first 10 reference bases.
    const std::string revSeq = chr1.substr(3205, 90) + reverseComplement(chr1.substr(3000, 10));
    // The positions agree with the insert of 300: pal_fwd spans 1000 to 1200 + 100 = 1300, and
    // pal_rev 3000 to 3205 + 95 = 3300. Each palindrome reaches 5 bases past the soft clip into
    // the aligned part.
    std::vector<std::string> records = {
        sam("pal_fwd", 99, 1000, "10S90M", 1200, 300, fwdSeq, quals),
        sam("pal_fwd", 147, 1200, "100M", 1000, -300, chr1.substr(1200, 100), quals100),
        sam("pal_rev", 99, 3000, "100M", 3205, 300, chr1.substr(3000, 100), quals100),
        sam("pal_rev", 147, 3205, "95M5S", 3000, -300, revSeq, quals),
        // Clipped like the planted reads, without the palindrome.
        sam("plain", 99, 5000, "10S90M", 5200, 300, std::string(10, 'N') + chr1.substr(5000, 90), quals),
        sam("plain", 147, 5200, "100M", 5000, -300, chr1.substr(5200, 100), quals100),
    };
    std::string text =
        "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:20000\n@SQ\tSN:chr2\tLN:15000\n"
        "@SQ\tSN:chr3\tLN:5000\n@RG\tID:rg1\tSM:s1\n";
    for (const std::string& r : records) text += r + "\n";
    testkit::writeFile(fixture->file("palindrome.sam"), text);
    fixture->shell("samtools sort -o palindrome.bam palindrome.sam 2>/dev/null && samtools index palindrome.bam");

    runDriver(
        "-t 2 -r ref.fa -i palindrome.bam --read_filter ClipPalindromeReadTransform "
        "--algo ReadWriter palindrome_out.bam");
    const std::vector<std::string> in = view("palindrome.bam");
    const std::vector<std::string> out = view("palindrome_out.bam");
    ASSERT_EQ(out.size(), in.size());
    std::map<std::string, std::string> expected;  // name + flag -> record
    for (const std::string& line : in) {
        std::vector<std::string> f = fields(line);
        if (f[0] == "pal_fwd" && f[1] == "99") {
            // Only the 10 soft-clipped bases go, though the palindrome is 15 long. Hard-clipped
            // bases are not stored, so sequence and qualities shrink together, while the position
            // stays because no aligned base is removed.
            f[5] = "10H90M", f[9] = f[9].substr(10), f[10] = f[10].substr(10);
        } else if (f[0] == "pal_rev" && f[1] == "147") {
            f[5] = "95M5H", f[9] = f[9].substr(0, 95), f[10] = f[10].substr(0, 95);
        }
        // Both mates share a name, so the flag, 99 or 147, is needed to tell them apart.
        expected[f[0] + "/" + f[1]] = joinFields(f);
    }
    for (const std::string& line : out) {
        const std::vector<std::string> f = fields(line);
        // An output record with an unknown name or flag finds an empty string here and so fails
        // the comparison.
        EXPECT_EQ(line, expected[f[0] + "/" + f[1]]);
    }

    // On the larger fixture the transform never drops a read.
    runDriver("-t 4 -r ref.fa -i in.bam --read_filter ClipPalindromeReadTransform --algo ReadWriter clip_all.bam");
    EXPECT_EQ(fixture->shell("samtools view -c clip_all.bam"), fixture->shell("samtools view -c in.bam"));

    // Without a reference the filter refuses to start.
    const DriverRun run =
        fixture->driver("-i in.bam --read_filter ClipPalindromeReadTransform --algo ReadWriter clip_noref.bam");
    EXPECT_NE(run.status, 0);
    EXPECT_TRUE(run.hasErrLine("ClipPalindromeReadTransform: requires reference")) << run.err;
}

}  // namespace
