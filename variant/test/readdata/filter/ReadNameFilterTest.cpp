// ReadNameFilter built through the registry from its parameter text: which
// reads pass, marking instead of dropping, name files (text and LMDB), the
// refused texts with their messages, and clones sharing the sets.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BamTestRecords.h"
#include "readdata/bam/FakeHeaderSource.h"
#include "base/Exception.h"
#include "readdata/read/BAMRead.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/read/ReadFilter.h"
#include "readdata/filter/ReadNameFilter.h"
#include "readdata/filter/ReadNameSet.h"
#include "support/TestSupport.h"

using namespace bamtest;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// The order counts: each place in a pattern string stands for the name at the same place here, so
// "D1111" means r1 was marked and the other four were kept.
const char* const FILTER_NAMES[] = {"r1", "r2", "a", "b", "c"};

// The five reads differ in nothing but their names, so a filter's choice can rest on nothing else.
// SetUp also writes name files of each kind, withDir() lets the case tables refer to them, and
// pattern() sums up a filter's treatment of all reads in one string.
class ReadNameFilterTest : public testing::Test {
protected:
    void SetUp() override {
        inputs = std::make_unique<FakeInputs>(
            std::vector<std::string>{sortedHeader("@SQ\tSN:chr1\tLN:2000\n@RG\tID:g\tSM:s\n")});
        header = std::make_unique<BAMHeader>(inputs->list, std::vector<ReadHeaderModifier*>{});
        for (const char* name : FILTER_NAMES) {
            BamRecord r = makeRecord([&](RecordFields& f) {
                f.name = name;
                // Paired and first in pair, without the duplicate bit 0x400, so that bit on a
                // result can only come from the filter.
                f.flag = 0x1 | 0x40;
                f.cigar = "4M";
                f.bases = "ACGT";
                // The tag is there so that pattern() can see whether a marked copy keeps the
                // auxiliary data.
                f.aux = auxInt("NM", 'c', 1);
            });
            reads.push_back(std::make_unique<BAMRead>(r, &header->readGroups[0], false));
        }
        // Gives the names r2 and b: the first line is a comment, and the blanks around b are
        // trimmed.
        testkit::writeFile(dir.file("names.txt"), "# duplicates\nr2\n  b \n");
        testkit::writeFile(dir.file("more.txt"), "c\n");
        // Plain text under a suffix that merely begins like .db; the case that reads it expects it
        // to be taken as a list of names.
        testkit::writeFile(dir.file("names.dbx"), "a\n");
        // The set is local, so it is closed when SetUp returns, before a test opens the same file.
        StringMdbSet db(dir.file("dups.db"), "w", 1 << 20);
        db.add("r1");
        db.add("c");
    }

    // Replaces "@" in `text` with the temporary directory.
    std::string withDir(const std::string& text) const {
        std::string out;
        // Every "@" is replaced, since one text may name several files.
        for (char ch : text) out += ch == '@' ? dir.path() : std::string(1, ch);
        return out;
    }
    // Per read of NAMES: '1' kept, '0' dropped, 'D' replaced by a copy with
    // the duplicate bit added. The filter and its clone must agree.
    std::string pattern(ReadFilter& filter) {
        std::unique_ptr<ReadFilter> copy = filter.clone(nullptr);
        std::string out;
        for (const auto& read : reads) {
            // The pointer tells the outcomes apart: the same read is kept, null is dropped, and
            // another pointer is a new read that has to be freed here. Wrapping an unchanged read
            // would free one that `reads` owns.
            Read* result = filter.apply(read.get());
            Read* fromClone = copy->apply(read.get());
            // Only new reads are owned here.
            std::unique_ptr<Read> ownedClone(fromClone != read.get() ? fromClone : nullptr);
            std::unique_ptr<Read> owned(result != read.get() ? result : nullptr);
            if (result == read.get()) {
                EXPECT_EQ(fromClone, read.get());
                out += '1';
            } else if (!result) {
                EXPECT_EQ(fromClone, nullptr);
                out += '0';
            } else {
                // Comparing the whole flag also shows that no bit other than 0x400 changed.
                EXPECT_EQ(result->flag, read->flag | 0x400);
                EXPECT_STREQ(result->name, read->name);
                EXPECT_EQ(result->readGroup, read->readGroup);
                EXPECT_EQ(auxSummary(dynamic_cast<BAMRead*>(result)->record), "NM:i:1");
                EXPECT_TRUE(ownedClone && ownedClone->flag == result->flag);
                out += 'D';
            }
        }
        return out;
    }

    testkit::TempDir dir;
    // Declared in order of dependence: the header is built from the inputs and the reads point
    // into its read groups, so destruction in reverse order removes the reads first.
    std::unique_ptr<FakeInputs> inputs;
    std::unique_ptr<BAMHeader> header;
    std::vector<std::unique_ptr<BAMRead>> reads;
};

TEST_F(ReadNameFilterTest, KeepsDropsAndMarksByName) {
    struct Case {
        const char* params;   // "@" is the temporary directory
        const char* pattern;  // over r1 r2 a b c
    };
    // A semicolon starts a new group with its own include or exclude. Include lists add up, and a
    // read has to be on one of them, if there are any, and on no exclude list: including r1 and
    // excluding r2 gives "10000", as a, b and c are on no list. mark_dup acts on excluded reads;
    // those missing from an include list are still dropped.
    const Case cases[] = {
        {nullptr, "11111"},
        {"read_name=r1|r2", "11000"},
        {"read_name=r1|r2,exclude=true", "00111"},
        {"read_name=r1|r2,include=false", "00111"},
        {"read_name=r1;read_name=r2,exclude=true", "10000"},
        {"read_name=a;read_name=b", "00110"},
        {"read_name=r1,exclude=true,mark_dup=false", "D1111"},
        {"read_name=r1,mark_dup", "10000"},
        {"read_name=r1,include=TRUE", "10000"},
        // include is handled after exclude and decides.
        {"read_name=r1,exclude=true,include=true", "10000"},
        {"read_name_file=@/names.txt", "01010"},
        {"read_name_file=@/names.txt|@/more.txt,exclude=true", "10100"},
        {"read_name_file=@/dups.db", "10001"},
        {"read_name_file=@/dups.db,exclude=true,mark_dup=", "D111D"},
        {"read_name_file=@/names.dbx", "00100"},
        {"read_name_file=@/dups.db|@/names.txt;read_name=a,exclude=true", "11011"},
    };
    for (const Case& c : cases) {
        // Null params give the bare filter name without a comma, which keeps every read.
        const std::string text = "ReadNameFilter" + (c.params ? "," + withDir(c.params) : std::string());
        SCOPED_TRACE(text);
        CaptureStderr();
        std::unique_ptr<ReadFilter> filter = ReadFilterRegistry::create(text.c_str());
        EXPECT_EQ(GetCapturedStderr(), "");
        ASSERT_NE(filter, nullptr);
        EXPECT_EQ(pattern(*filter), c.pattern);
    }
}

TEST_F(ReadNameFilterTest, RefusedTextsReportEveryFault) {
    struct Case {
        const char* params;
        const char* messages;  // "@" is the temporary directory
    };
    // Parsing goes on after a fault: in the last case the missing file in the first group does not
    // hide the unknown key in the second.
    const Case cases[] = {
        {"include=maybe", "Error: ReadNameFilter: Invalid include value maybe\n"},
        {"read_name=", "Error: ReadNameFilter: Empty read_name param\n"},
        {"read_name_file", "Error: ReadNameFilter: Empty read_name_file param\n"},
        {"names=a,exclude=no",
         "Error: ReadNameFilter: Invalid exclude value no\n"
         "Error: ReadNameFilter: Unknown option names\n"},
        // more.txt is not read once missing.txt has failed.
        {"read_name_file=@/names.txt|@/missing.txt|@/more.txt;read_name=x,bogus=1",
         "Error: ReadNameFilter: Failed to open file @/missing.txt, No such file or directory\n"
         "Error: ReadNameFilter: Unknown option bogus\n"},
    };
    for (const Case& c : cases) {
        const std::string text = "ReadNameFilter," + withDir(c.params);
        SCOPED_TRACE(text);
        CaptureStderr();
        EXPECT_EQ(ReadFilterRegistry::create(text.c_str()), nullptr);
        // The messages quote full paths, so the expected text goes through withDir() too.
        EXPECT_EQ(GetCapturedStderr(), withDir(c.messages));
    }
    // The files that were read before the failure, and no further.
    ReadNameFilter filter("ReadNameFilter");
    CaptureStderr();
    // setParams is called directly because create() returns null on a fault and would leave no
    // filter to look into.
    EXPECT_FALSE(filter.setParams(withDir("read_name_file=@/names.txt|@/missing.txt|@/more.txt").c_str()));
    // Ends the capture, since googletest allows one at a time and the next block starts another.
    // The text itself was checked above.
    GetCapturedStderr();
    // An assertion, because the next lines index the first set.
    ASSERT_EQ(filter.includeSets.size(), 1u);
    EXPECT_TRUE(filter.includeSets[0]->contains("r2"));
    EXPECT_FALSE(filter.includeSets[0]->contains("c"));

    CaptureStderr();
    // A missing LMDB file throws, whereas a missing text file makes create() return null. The
    // exception only says "mdb failed"; the cause is on standard error.
    EXPECT_THROW_MSG(ReadFilterRegistry::create(withDir("ReadNameFilter,read_name_file=@/none.db").c_str()),
                     RuntimeError, "mdb failed");
    EXPECT_NE(GetCapturedStderr().find("No such file or directory"), std::string::npos);
}

TEST_F(ReadNameFilterTest, ClonesShareSetsAndOutliveTheOriginal) {
    std::unique_ptr<ReadFilter> filter =
        ReadFilterRegistry::create(withDir("ReadNameFilter,read_name=a|b;read_name_file=@/dups.db").c_str());
    ASSERT_NE(filter, nullptr);
    auto* original = dynamic_cast<ReadNameFilter*>(filter.get());
    ASSERT_EQ(original->includeSets.size(), 2u) << "one in-memory set per list, one per LMDB file";
    std::unique_ptr<ReadFilter> copy = filter->clone(nullptr);
    // The elements are pointers, so equality means the very same set objects and not just equal
    // contents.
    EXPECT_EQ(dynamic_cast<ReadNameFilter*>(copy.get())->includeSets, original->includeSets);
    // With the original gone, the sets have to be kept alive by the clone alone.
    filter.reset();
    std::string kept;
    for (const auto& read : reads) kept += copy->apply(read.get()) ? '1' : '0';
    // The list gives a and b and the LMDB file gives r1 and c, so r2 is the only read dropped.
    EXPECT_EQ(kept, "10111");
}

}  // namespace
