/*
 * Opens indexed FASTA files written to temporary folders and checks what a handle fetches, reports
 * and shares with its clones. Random regions are compared with samtools, fixed ranges with the
 * bases the files were made from, on both LF and CRLF lines. Bad input must fail with a set
 * message: some of it at opening, by an exception, some at fetch, by -1 and a text on stderr. An
 * index line holds name, number of bases, offset of the first base, bases per line and bytes per
 * line including the line end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/Exception.h"
#include "readdata/reference/FAHandle.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

using testkit::FastaContig;
using testkit::FastaText;
using testkit::TempDir;
using testkit::writeFile;

// FASTA text whose header lines carry a description.
FastaText makeFasta(const std::vector<FastaContig>& contigs, const std::string& lineEnd = "\n") {
    return testkit::fastaText(contigs, lineEnd, "some description");
}

// Changes a to z only, whatever the locale, so '*', '-' and bytes above 127 stay as they are.
// Expected bases go through this because a fetch returns upper case.
std::string upperLetters(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    return s;
}

// Fetches into a buffer of exactly the requested size and cuts it to the count returned: [119,
// 224) on a contig of 124 bases asks for 105 and keeps 5. An inverted range gets an empty buffer,
// as end - start would wrap round to a huge unsigned size. After -1 the buffer keeps its full
// length, so callers must look at `count` before the text.
std::string fetchText(FAHandle& fa, const char* contig, uint32_t start, uint32_t end, int64_t& count) {
    std::string buffer(end > start ? end - start : 0, '\0');
    count = fa.fetch(contig, start, end, buffer.data());
    if (count >= 0) buffer.resize(static_cast<size_t>(count));
    return buffer;
}

// Contigs with different line lengths: lines of one base, a contig shorter
// than a line, one that ends exactly at a line end, and long lines; each
// with soft-masked runs and Ns.
std::vector<FastaContig> mixedContigs() {
    // chr4 is the one that ends at a line end, 2400 = 30 * 80; chr2 leaves 6 bases on its last
    // line, 1203 = 171 * 7 + 6.
    return {{"chr1", testkit::maskedBases(1, 5000), 60}, {"chr2", testkit::maskedBases(2, 1203), 7},
            {"chrM", testkit::maskedBases(3, 40), 60},   {"chr3", testkit::maskedBases(4, 300), 1},
            {"chr4", testkit::maskedBases(5, 2400), 80}, {"chrUn_x", testkit::maskedBases(6, 777), 50}};
}

TEST(FAHandle, FetchEqualsSamtoolsFaidxOnRandomRegionsFromCloneThreads) {
    if (!testkit::haveTool("samtools")) FAIL() << "samtools not installed";
    TempDir dir;
    // The fixed seed gives the same 500 regions on every run, so a query number in a failure
    // message can be looked up again.
    std::mt19937 rng(20240611);
    const std::vector<FastaContig> contigs = mixedContigs();
    const std::string fasta = dir.file("ref.fa");
    writeFile(fasta, makeFasta(contigs).fasta);
    // This also writes ref.fa.fai, the index that the handle below opens; the test writes none
    // itself.
    ASSERT_EQ(testkit::runCommand("samtools faidx " + fasta).status, 0);

    struct Query {
        std::string contig;
        uint32_t start, end;  // 0-based, half-open
    };
    std::vector<Query> queries;
    std::string regionText;
    for (int i = 0; i < 500; ++i) {
        const FastaContig& c = contigs[rng() % contigs.size()];
        const uint32_t length = static_cast<uint32_t>(c.bases.size());
        uint32_t start = rng() % length;
        // The remainder is below length - start, so end stays within the contig and the range is
        // never empty. With 40 bases and start 38 the limit is 2, and end is 39 or 40. One query
        // in five may run to the end of the contig; the others stop at 150 bases.
        uint32_t end = start + 1 + rng() % std::min<uint32_t>(length - start, i % 5 == 0 ? length : 150);
        if (i % 50 == 0) start = 0, end = length;
        queries.push_back({c.name, start, end});
        // samtools regions are 1-based and include their end, so only the start moves: [0, 5)
        // becomes 1-5.
        regionText += c.name + ":" + std::to_string(start + 1) + "-" + std::to_string(end) + "\n";
    }
    writeFile(dir.file("regions.txt"), regionText);
    auto result = testkit::runCommand("samtools faidx " + fasta + " -r " + dir.file("regions.txt"));
    ASSERT_EQ(result.status, 0);
    std::vector<std::string> expected;
    size_t pos = 0;
    while (pos < result.output.size()) {
        size_t eol = result.output.find('\n', pos);
        if (eol == std::string::npos) eol = result.output.size();
        std::string line = result.output.substr(pos, eol - pos);
        // A header opens the record of the next query, and the sequence lines below it are joined,
        // since samtools wraps its output.
        if (line[0] == '>')
            expected.emplace_back();
        else
            expected.back() += line;
        pos = eol + 1;
    }
    // `check` uses one index for both lists, so a missing record must stop the test here.
    ASSERT_EQ(expected.size(), queries.size());
    for (std::string& e : expected) e = upperLetters(e);

    FAHandle fa(fasta);
    // Compares every step-th query from `first` on: with step 4, thread 1 takes queries 1, 5, 9
    // and so on, and the four threads together cover each query once. The queries and expected
    // texts are only read, and each thread has its own handle and its own list of wrong queries,
    // so no lock is needed.
    auto check = [&](FAHandle& handle, size_t first, size_t step, std::vector<int>& wrong) {
        for (size_t i = first; i < queries.size(); i += step) {
            int64_t count;
            std::string got = fetchText(handle, queries[i].contig.c_str(), queries[i].start, queries[i].end, count);
            if (got != expected[i]) wrong.push_back(static_cast<int>(i));
        }
    };
    std::vector<int> wrong;
    check(fa, 0, 1, wrong);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(wrong.empty()) << "first wrong query " << wrong.front();

    constexpr size_t THREADS = 4;
    std::vector<std::unique_ptr<FAHandle>> clones;
    std::vector<std::vector<int>> wrongPerThread(THREADS);
    for (size_t t = 0; t < THREADS; ++t) clones.push_back(fa.clone());
    std::vector<std::thread> threads;
    // t is captured by value because the loop changes it while earlier threads run; the rest is
    // captured by reference and outlives the threads, which are joined below.
    for (size_t t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] { check(*clones[t], t, THREADS, wrongPerThread[t]); });
    for (auto& th : threads) th.join();
    for (size_t t = 0; t < THREADS; ++t) {
        EXPECT_TRUE(clones[t]->isClone());
        EXPECT_TRUE(wrongPerThread[t].empty()) << "thread " << t;
    }
}

// The range is 0-based and half-open and may be inverted or run past the contig. `count` is what
// fetch must return: 0 for a known contig with nothing in range, -1 for an unknown one. `bases`
// plays no part in either of those cases.
struct FetchCase {
    const char* name;
    const char* contig;
    uint32_t start, end;
    int64_t count;
    const char* bases;  // null: compare with the contig's bases
};

// GoogleTest finds this by argument type and prints the case name in place of the raw bytes of the
// struct.
void PrintTo(const FetchCase& c, std::ostream* os) {
    *os << c.name;
}

class FAHandleFetch : public ::testing::TestWithParam<FetchCase> {
protected:
    // Writes the same contigs once with LF and once with CRLF line ends, each with its own index,
    // for all cases to share. The tests only read these files.
    static void SetUpTestSuite() {
        dir = new TempDir;
        // 61 bases per line: position 60 begins the second line.
        std::string line1, line2;
        for (int i = 0; i < 60; ++i) line1 += "ACGT"[i % 4];
        for (int i = 0; i < 60; ++i) line2 += "TTGC"[i % 4];
        // Puts a lower-case letter on each side of the first line end, at positions 59 and 60, so
        // the one-base cases there also show the change to upper case.
        line1[59] = 'g';
        line2[0] = 'c';
        // Every byte a base may be (none is '>' or a line end), on lines of
        // 29: runs of eight and their tails, letters beside their ranges and
        // bytes from 0x80 up whose low seven bits are letters.
        std::string bytes;
        // A round adds 222 bytes, 0x21 to 0xff without '>', so three give 666. As 222 = 7 * 29 +
        // 19, each round starts 19 columns further along the 29-byte lines, and a given byte falls
        // in a different column each time. `c` is an int because an unsigned char would wrap at
        // 0xff and never end the loop.
        for (int round = 0; round < 3; ++round) {
            for (int c = 0x21; c <= 0xff; ++c) {
                if (c != '>') bytes += static_cast<char>(c);
            }
        }
        contigs = {{"geom", line1 + line2 + "AAcc", 60},
                   {"masked", "acgtn*-ACGTxyz", 5},
                   {"empty", "", 60},
                   {"bytes", bytes, 29}};
        FastaText text = makeFasta(contigs);
        writeFile(dir->file("ref.fa"), text.fasta);
        writeFile(dir->file("ref.fa.fai"), text.fai);
        FastaText crlf = makeFasta(contigs, "\r\n");
        writeFile(dir->file("crlf.fa"), crlf.fasta);
        writeFile(dir->file("crlf.fa.fai"), crlf.fai);
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    // Kept for the whole suite: the contigs are the source of the expected bases when a case gives
    // none.
    static TempDir* dir;
    static std::vector<FastaContig> contigs;
};
TempDir* FAHandleFetch::dir = nullptr;
std::vector<FastaContig> FAHandleFetch::contigs;

TEST_P(FAHandleFetch, ReturnsTheUpperCasedBasesOfTheClippedRange) {
    const FetchCase& c = GetParam();
    for (const char* file : {"ref.fa", "crlf.fa"}) {
        SCOPED_TRACE(file);
        FAHandle fa(dir->file(file));
        int64_t count;
        std::string got = fetchText(fa, c.contig, c.start, c.end, count);
        ASSERT_EQ(count, c.count);
        // With 0 or -1 there are no bases to compare, and the count has been checked already.
        if (count <= 0) continue;
        std::string want;
        if (c.bases) {
            want = c.bases;
        } else {
            // Takes the expected bases from the contig before it was split into lines, so the line
            // arithmetic of the fetch is not repeated here.
            for (const FastaContig& fc : contigs)
                if (fc.name == c.contig) want = upperLetters(fc.bases.substr(c.start, static_cast<size_t>(count)));
        }
        EXPECT_EQ(got, want);
    }
}

// geom has 60 + 60 + 4 = 124 bases. EndClippedToContig starts at 119, the last C of line two, and
// adds the final AAcc, which gives CAACC. AcrossLineEnds passes the line ends after positions 59
// and 119. EveryByteFromMidLine both starts and stops inside a line, as 499 = 17 * 29 + 6.
INSTANTIATE_TEST_SUITE_P(Cases, FAHandleFetch,
                         ::testing::Values(FetchCase{"LastBaseOfFirstLine", "geom", 59, 60, 1, "G"},
                                           FetchCase{"FirstBaseOfSecondLine", "geom", 60, 61, 1, "C"},
                                           FetchCase{"LastBaseOfSecondLine", "geom", 119, 120, 1, nullptr},
                                           FetchCase{"AcrossLineEnds", "geom", 50, 124, 74, nullptr},
                                           FetchCase{"WholeContig", "geom", 0, 124, 124, nullptr},
                                           FetchCase{"EndClippedToContig", "geom", 119, 224, 5, "CAACC"},
                                           FetchCase{"InvertedRange", "geom", 10, 5, 0, nullptr},
                                           FetchCase{"StartAtContigLength", "geom", 124, 130, 0, nullptr},
                                           FetchCase{"EmptyContig", "empty", 0, 10, 0, nullptr},
                                           FetchCase{"OnlyLettersUpperCased", "masked", 0, 14, 14, "ACGTN*-ACGTXYZ"},
                                           FetchCase{"EveryByteOnLongLines", "bytes", 0, 660, 660, nullptr},
                                           FetchCase{"EveryByteFromMidLine", "bytes", 13, 499, 486, nullptr},
                                           FetchCase{"UnknownContig", "chrX", 0, 10, -1, nullptr}),
                         [](const ::testing::TestParamInfo<FetchCase>& info) { return std::string(info.param.name); });

TEST(FAHandle, FileWithoutFinalLineEndFetchesItsLastBases) {
    TempDir dir;
    writeFile(dir.file("ref.fa"), ">a\nACGT\nac");
    // Base 5 lies at 3 + 1 * 5 + 1 = 9, the last byte of a 10-byte file. The line end that the
    // index width of 5 counts on is absent, and the fetch must not ask for it.
    writeFile(dir.file("ref.fa.fai"), "a\t6\t3\t4\t5\n");
    FAHandle fa(dir.file("ref.fa"));
    int64_t count;
    EXPECT_EQ(fetchText(fa, "a", 0, 6, count), "ACGTAC");
    EXPECT_EQ(fetchText(fa, "a", 2, 6, count), "GTAC");
}

// A fetch and the layout check may judge one file differently, since the check reads only a few
// bytes: a '>' in the middle of a long line fails the fetch, but the check returns an empty
// finding.
struct BrokenFileCase {
    const char* name;
    const char* fasta;
    const char* fai;
    const char* contig;
    uint32_t start, end;
    const char* message;  // "{fa}" stands for the FASTA path
    const char* layout;   // checkLayout's finding for the contig, the same way
};

void PrintTo(const BrokenFileCase& c, std::ostream* os) {
    *os << c.name;
}

const char* const TRUNCATED = "Error: Truncated contig a in FASTA file {fa}\n";
const char* const MISMATCH_AT_0 = "Error: Contig a in FASTA file {fa} does not match its index near position 0\n";
const char* const MISMATCH_AT_4 = "Error: Contig a in FASTA file {fa} does not match its index near position 4\n";

class FAHandleBrokenFile : public ::testing::TestWithParam<BrokenFileCase> {};

// Each search starts again at the front, so `value` must not contain `key`, or the loop would not
// end.
std::string replaceAll(std::string text, const std::string& key, const std::string& value) {
    for (size_t p; (p = text.find(key)) != std::string::npos;) text.replace(p, key.size(), value);
    return text;
}

TEST_P(FAHandleBrokenFile, FetchFailsWithItsMessageAndStaysUsable) {
    const BrokenFileCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("ref.fa");
    writeFile(path, c.fasta);
    writeFile(path + ".fai", c.fai);
    FAHandle fa(path);
    // Every case asks for at least 4 bases, so the buffer also has room for the two-base fetch at
    // the end.
    std::string buffer(c.end - c.start, '\0');
    testing::internal::CaptureStderr();
    // A failed fetch returns -1 and writes its message to stderr, while checkLayout returns its
    // finding as a string.
    EXPECT_EQ(fa.fetch(c.contig, c.start, c.end, buffer.data()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), replaceAll(c.message, "{fa}", path));
    // The layout check finds the fault from a few bytes, without a fetch.
    EXPECT_EQ(fa.checkLayout(c.contig), replaceAll(c.layout, "{fa}", path));
    // The handle still serves a good range afterwards.
    EXPECT_EQ(fa.fetch("a", 0, 2, buffer.data()), 2);
    // Contig a begins with AC at offset 3 in every one of these files, and only these two bytes
    // belong to the second fetch.
    EXPECT_EQ(buffer.substr(0, 2), "AC");
}

// A base's place is offset + line * line width + column. In Truncated the last base would be at 3
// + 2 * 5 + 3 = 16, but the file has 10 bytes. In LongLineShorterThanIndexed the file has 35
// bytes: base 29, the last one fetched, is at 33 and present, so the fetch reports a mismatch,
// while base 39, the last one indexed, would be at 43, so the layout check reports truncation. In
// OffsetIntoNextRecord offset 6 is the '>' of the second header; its bases begin at 9.
INSTANTIATE_TEST_SUITE_P(
    Cases, FAHandleBrokenFile,
    ::testing::Values(BrokenFileCase{"Truncated", ">a\nACGT\nAC", "a\t12\t3\t4\t5\n", "a", 0, 12, TRUNCATED, TRUNCATED},
                      BrokenFileCase{"LinesLongerThanIndexed", ">a\nACGTA\nCGTAC\n", "a\t10\t3\t4\t5\n", "a", 0, 8,
                                     MISMATCH_AT_4, MISMATCH_AT_4},
                      BrokenFileCase{"LinesShorterThanIndexed", ">a\nACG\nTAC\nGTA\n", "a\t9\t3\t4\t5\n", "a", 0, 8,
                                     MISMATCH_AT_0, MISMATCH_AT_4},
                      BrokenFileCase{"CrLfFileIndexedAsLf", ">a\nACGT\r\nACGT\r\n", "a\t8\t3\t4\t5\n", "a", 0, 8,
                                     MISMATCH_AT_4, MISMATCH_AT_4},
                      BrokenFileCase{"LongLineShorterThanIndexed", ">a\nACGTACGTAC\nGTACGTACGTACGTACGTAC\n",
                                     "a\t40\t3\t20\t21\n", "a", 0, 30, MISMATCH_AT_0, TRUNCATED},
                      BrokenFileCase{"HeaderMarkInsideLongLine", ">a\nACGTACGTACGT>CGTACGTACGT\n",
                                     "a\t24\t3\t24\t25\n", "a", 0, 24, MISMATCH_AT_0, ""},
                      BrokenFileCase{"OffsetIntoNextRecord", ">a\nAC\n>b\nACGT\n", "a\t2\t3\t2\t3\nb\t4\t6\t4\t5\n",
                                     "b", 0, 4,
                                     "Error: Contig b in FASTA file {fa} does not match its index near position 0\n",
                                     "Error: Contig b in FASTA file {fa} does not match its index near position 0\n"}),
    [](const ::testing::TestParamInfo<BrokenFileCase>& info) { return std::string(info.param.name); });

// Files that follow their index pass the layout check, whatever their line
// ends; an index that ends a contig before its last line does is caught.
TEST(FAHandleLayout, FollowsTheIndexOrNamesTheFault) {
    struct Case {
        const char* name;
        const char* fasta;
        const char* fai;
        const char* contig;
        const char* finding;
    };
    // In index_ends_early the last indexed base, 5, is at 3 + 5 + 1 = 9, and the byte after it is
    // G instead of a line end. The crlf case counts two more bytes than bases per line, 6 against
    // 4, and its offset is 4 because the header ends in CRLF too. A contig that is not in the
    // index gives an empty finding, so an empty finding does not prove that the contig exists.
    const Case cases[] = {
        {"lines", ">a\nACGT\nACG\n", "a\t7\t3\t4\t5\n", "a", ""},
        {"no_final_line_end", ">a\nACGT\nAC", "a\t6\t3\t4\t5\n", "a", ""},
        {"crlf", ">a\r\nACGT\r\nAC\r\n", "a\t6\t4\t4\t6\n", "a", ""},
        {"one_line", ">a\nACGTACGT\n", "a\t8\t3\t8\t9\n", "a", ""},
        {"full_last_line", ">a\nACGT\nACGT\n>b\nA\n", "a\t8\t3\t4\t5\nb\t1\t16\t1\t2\n", "b", ""},
        {"not_indexed", ">a\nACGT\n", "a\t4\t3\t4\t5\n", "z", ""},
        {"index_ends_early", ">a\nACGT\nACG\n", "a\t6\t3\t4\t5\n", "a",
         "Error: Contig a in FASTA file {fa} does not match its index near position 5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("ref.fa");
        writeFile(path, c.fasta);
        writeFile(path + ".fai", c.fai);
        EXPECT_EQ(FAHandle(path).checkLayout(c.contig), replaceAll(c.finding, "{fa}", path));
    }
}

// The exception and stderr are checked separately: for faults inside a file the line and reason go
// to stderr and the exception is general, while other failures put everything in the exception and
// leave stderr empty.
struct FastaOpenCase {
    const char* name;
    const char* fasta;     // written to genome.fa unless null
    const char* fai;       // written to genome.fa.fai unless null
    const char* openPath;  // relative to the temp dir
    const char* exception;
    const char* stderrText;  // "{dir}" stands for the temp dir
};

void PrintTo(const FastaOpenCase& c, std::ostream* os) {
    *os << c.name;
}

class FAHandleOpen : public ::testing::TestWithParam<FastaOpenCase> {};

TEST_P(FAHandleOpen, FailsWithItsMessages) {
    const FastaOpenCase& c = GetParam();
    TempDir dir;
    if (c.fasta) writeFile(dir.file("genome.fa"), c.fasta);
    if (c.fai) writeFile(dir.file("genome.fa.fai"), c.fai);
    testing::internal::CaptureStderr();
    EXPECT_THROW_MSG(FAHandle fa(dir.file(c.openPath)), InvalidArgument, replaceAll(c.exception, "{dir}", dir.path()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), replaceAll(c.stderrText, "{dir}", dir.path()));
}

// The comment has 11253 letters after its ';' and is refused, while one of 3000 is accepted in a
// test further down. Both strings are globals because the cases keep pointers from c_str().
const std::string LONG_COMMENT = ";" + std::string(11 * 1023, 'x') + "\n>a\nAC\n";
const std::string GOOD_FAI = "a\t2\t3\t2\t3\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, FAHandleOpen,
    ::testing::Values(
        FastaOpenCase{"MissingFile", nullptr, nullptr, "genome.fa",
                      "Error: Failed to open FASTA file {dir}/genome.fa: No such file or directory\n", ""},
        FastaOpenCase{"AtSignHeader", "@read\nACGT\n", GOOD_FAI.c_str(), "genome.fa", "Error: Invalid input file",
                      "Error: FASTA: Invalid header at line 1 in {dir}/genome.fa\n"},
        FastaOpenCase{"TextAfterBlankAndCommentLines", "\n\r\n;note\nACGT\n", GOOD_FAI.c_str(), "genome.fa",
                      "Error: Invalid input file", "Error: FASTA: Invalid header at line 4 in {dir}/genome.fa\n"},
        FastaOpenCase{"CommentTooLong", LONG_COMMENT.c_str(), GOOD_FAI.c_str(), "genome.fa",
                      "Error: Invalid input file", "Error: FASTA: Comment too long at line 1 in {dir}/genome.fa\n"},
        FastaOpenCase{"CommentMeetsEndOfFile", "\n;unfinished", GOOD_FAI.c_str(), "genome.fa",
                      "Error: Invalid input file", "Error: FASTA: Comment too long at line 2 in {dir}/genome.fa\n"},
        FastaOpenCase{"IndexFileAsReference", ">a\nAC\n", GOOD_FAI.c_str(), "genome.fa.fai",
                      "Error: Invalid input file", "Error: FASTA: Invalid header at line 1 in {dir}/genome.fa.fai\n"},
        FastaOpenCase{"EmptyFaiAsReference", ">a\nAC\n", "", "genome.fa.fai",
                      "Error: FASTA input {dir}/genome.fa.fai is an index file\n", ""},
        FastaOpenCase{"NoIndex", ">a\nAC\n", nullptr, "genome.fa",
                      "Error: Failed to find FASTA index file for {dir}/genome.fa\n", ""},
        FastaOpenCase{"IndexLineWithoutTab", ">a\nAC\n", "a 2 3 2 3\n", "genome.fa",
                      "Error: Invalid input file {dir}/genome.fa.fai",
                      "Error: FASTA: Malformed index entry at line 1\n"},
        FastaOpenCase{"IndexLineWithThreeNumbers", ">a\nAC\n", "a\t2\t3\t2\n", "genome.fa",
                      "Error: Invalid input file {dir}/genome.fa.fai",
                      "Error: FASTA: Malformed index entry at line 1\n"},
        FastaOpenCase{"IndexLineWithNegativeNumber", ">a\nAC\n", "a\t-2\t3\t2\t3\n", "genome.fa",
                      "Error: Invalid input file {dir}/genome.fa.fai",
                      "Error: FASTA: Malformed index entry at line 1\n"},
        FastaOpenCase{"ZeroLineBasesWithBases", ">a\nAC\n>b\nAC\n", "a\t2\t3\t2\t3\nb\t2\t9\t0\t3\n", "genome.fa",
                      "Error: Invalid input file {dir}/genome.fa.fai",
                      "Error: FASTA: Malformed index entry at line 2\n"},
        FastaOpenCase{"LineWidthBelowLineBases", ">a\nAC\n", "a\t2\t3\t2\t1\n", "genome.fa",
                      "Error: Invalid input file {dir}/genome.fa.fai",
                      "Error: FASTA: Malformed index entry at line 1\n"},
        FastaOpenCase{"DuplicateIndexEntry", ">a\nAC\n", "a\t2\t3\t2\t3\nb\t0\t9\t0\t0\na\t2\t3\t2\t3\n", "genome.fa",
                      "Error: Invalid input file {dir}/genome.fa.fai",
                      "Error: FASTA: Duplicate index entry at line 3\n"}),
    [](const ::testing::TestParamInfo<FastaOpenCase>& info) { return std::string(info.param.name); });

// genome.fai stands in only for an absent genome.fa.fai: one that is there
// but cannot be opened is named with the reason.
TEST(FAHandle, UnopenableIndexIsNamedWithItsReason) {
    TempDir dir;
    writeFile(dir.file("genome.fa"), ">a\nAC\n");
    writeFile(dir.file("genome.fai"), GOOD_FAI);
    // The link points to itself, so it exists but opening it fails with a loop error, which holds
    // for root too, unlike missing permissions. genome.fai is valid, so falling back to it would
    // make the open succeed and the test fail.
    ASSERT_EQ(symlink("genome.fa.fai", dir.file("genome.fa.fai").c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_THROW_MSG(FAHandle(dir.file("genome.fa")), InvalidArgument,
                     "Error: Invalid input file " + dir.file("genome.fa.fai"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Failed to open FASTA index file " +
                                                          dir.file("genome.fa.fai") +
                                                          ": Too many levels of symbolic links\n");
}

TEST(FAHandle, AcceptsBlankAndCommentLinesBeforeTheFirstRecordAndAnEmptyFile) {
    TempDir dir;
    writeFile(dir.file("a.fa"), "\n\r\n;comment\n;" + std::string(3000, 'c') + "\n>a\nAC\n");
    // Before the first base come 1 + 2 + 9 bytes for the two blank lines and the short comment,
    // 3002 for the long one and 3 for the header: 3017.
    writeFile(dir.file("a.fa.fai"), "a\t2\t" + std::to_string(3000 + 17) + "\t2\t3\n");
    FAHandle fa(dir.file("a.fa"));
    std::string buffer(2, '\0');
    EXPECT_EQ(fa.fetch("a", 0, 2, buffer.data()), 2);
    EXPECT_EQ(buffer, "AC");

    writeFile(dir.file("empty.fa"), "");
    writeFile(dir.file("empty.fa.fai"), "");
    FAHandle empty(dir.file("empty.fa"));
    EXPECT_TRUE(empty.index().names.empty());
}

// Starts with an empty map, so no contig is skipped. The names are copied into strings because a
// Contig's name points into the index, and callers pass a temporary handle that is gone after the
// statement.
std::vector<std::string> contigNames(const FAHandle& fa) {
    std::vector<Contig> list;
    std::map<std::string, int32_t> map;
    fa.getContigs(list, map);
    std::vector<std::string> names;
    for (const Contig& c : list) names.emplace_back(c.name);
    return names;
}

TEST(FAHandle, FindsTheIndexBesideTheFileOrWithItsExtensionReplaced) {
    TempDir dir;
    writeFile(dir.file("genome.fa"), ">a\nAC\n");
    writeFile(dir.file("genome.fai"), "replaced\t2\t3\t2\t3\n");
    EXPECT_EQ(contigNames(FAHandle(dir.file("genome.fa"))), std::vector<std::string>{"replaced"});
    // Written only after the first check: once both index files are there, the appended name wins
    // over the replaced extension.
    writeFile(dir.file("genome.fa.fai"), "appended\t2\t3\t2\t3\n");
    EXPECT_EQ(contigNames(FAHandle(dir.file("genome.fa"))), std::vector<std::string>{"appended"});

    // A '.' in a folder name does not start an extension.
    ASSERT_EQ(mkdir(dir.file("ref.v1").c_str(), 0777), 0);
    writeFile(dir.file("ref.v1/genome"), ">a\nAC\n");
    // Cutting ref.v1/genome at its last '.' would lead to this file, so a wrong search would find
    // an index and the expected exception would not come.
    writeFile(dir.file("ref.fai"), "wrong\t2\t3\t2\t3\n");
    EXPECT_THROW_MSG(FAHandle fa(dir.file("ref.v1/genome")), InvalidArgument,
                     "Error: Failed to find FASTA index file for " + dir.file("ref.v1/genome") + "\n");
}

TEST(FAHandle, GetContigsListsIndexOrderAndSkipsNamesAlreadyMapped) {
    TempDir dir;
    writeFile(dir.file("ref.fa"), ">z\nACGT\n>a\nAC\n>m\nA\n");
    writeFile(dir.file("ref.fa.fai"), "z\t4\t3\t4\t5\na\t2\t11\t2\t3\nm\t1\t17\t1\t2\n");
    FAHandle fa(dir.file("ref.fa"));
    std::vector<Contig> list;
    // a is mapped already, so it is left out of the list and keeps its 7. New contigs are mapped
    // to their place in the list, not in the index: m is third in the index but gets 1.
    std::map<std::string, int32_t> map{{"a", 7}};
    fa.getContigs(list, map);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[0].name, "z");
    EXPECT_EQ(list[0].length, 4);
    EXPECT_EQ(list[0].reserved, 0);
    EXPECT_STREQ(list[1].name, "m");
    EXPECT_EQ(list[1].length, 1);
    EXPECT_EQ(map, (std::map<std::string, int32_t>{{"a", 7}, {"z", 0}, {"m", 1}}));

    const FaiEntry* entry = fa.findEntry("a");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->orderIndex, 1u);
    EXPECT_EQ(entry->offset, 11u);
    EXPECT_STREQ(entry->name, "a");
    EXPECT_EQ(fa.findEntry("b"), nullptr);
    // Names point into the shared index, so they outlive the handle that
    // listed them while a clone lives.
    auto clone = fa.clone();
    // Compares the pointers, not the contents, so a clone with its own copy of the index would
    // fail.
    EXPECT_EQ(clone->findEntry("z"), fa.findEntry("z"));
}

TEST(FAHandle, CloneOutlivesTheHandleItCameFrom) {
    TempDir dir;
    writeFile(dir.file("ref.fa"), ">a\nACGT\nac\n");
    writeFile(dir.file("ref.fa.fai"), "a\t6\t3\t4\t5\n");
    auto fa = std::make_unique<FAHandle>(dir.file("ref.fa"));
    auto clone = fa->clone();
    // The first handle is gone before the clone's first fetch, so the clone cannot lean on it for
    // the file or the index.
    fa.reset();
    int64_t count;
    EXPECT_EQ(fetchText(*clone, "a", 1, 6, count), "CGTAC");
}

}  // namespace
