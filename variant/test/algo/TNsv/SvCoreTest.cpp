// The structural-variant core's tables, messages and writers: one table of
// messages and edge cases, the SV VCF writer lines, and on the kit's small
// set the planted junctions (findJunctionOffset, joinBreakendPair,
// mergeBreakendSequences), the planted SVs through the writers and the
// sorter, and the coverage reader against samtools depth.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/resource.h>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algo/TNsv/evidence/SvCoverage.h"
#include "algo/TNsv/output/SvFastq.h"
#include "algo/TNsv/output/SvVcfWriter.h"
#include "algo/TNsv/seq/BreakendJoin.h"
#include "algo/TNsv/seq/BreakendSeq.h"
#include "algo/TNsv/seq/PackedSeq.h"
#include "algo/TNsv/seq/SeqText.h"
#include "algo/TNsv/seq/SvTables.h"
#include "algo/TextOutputFile.h"
#include "base/Exception.h"
#include "support/TestSupport.h"

namespace {

using testkit::TempDir;

// Restarts each search just past the inserted text, so a replacement that itself contains the
// pattern is not replaced again. The pattern must not be empty: an empty one matches at every
// position and the loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Lower case, with no leading zeros and no 0x, which is the form the expected bit masks are
// written in. A 32-bit value needs at most 8 digits, so 16 bytes are enough.
std::string hex(uint32_t v) {
    char buffer[16];
    snprintf(buffer, sizeof buffer, "%x", v);
    return buffer;
}


// Writes the values as raw 4-byte integers in the machine's byte order, with no header, so value i
// starts at byte 4 * i. The expected truncation offset in the coverage rows depends on this
// layout.
void writeValues(const std::string& path, const std::vector<uint32_t>& values) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
}

// ---- one table of messages and edge cases ----

struct MessageCase {
    // Becomes the suffix of the generated test name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char* name;
    // Gives a text of the result; "<dir>" in the expectations is the row's directory.
    std::function<std::string(const TempDir&)> run;
    std::string result;
    // The whole of standard error, compared exactly. An empty string therefore asserts that the
    // call prints nothing.
    std::string err;
};

// Turns an expected exception into text that a row can compare. Only Exception is caught; a
// different type escapes and fails the test. Because the exception ends here, the cleanup after a
// call to thrown() still runs.
std::string thrown(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return std::string("throws ") + e.what();
    }
    return "no throw";
}

// Shows the mask of one type name in hex. The expectations fix the bits: DEL is 1, INV 2, DUP 4
// and FUS 8, while "all" in any case sets all 32. An unknown word gives 0 and a message with the
// name in upper case.
std::string svTypeBits(const char* text) { return hex(ParseSVType(text, strlen(text))); }

// Each row runs one call and pins both its text result and its standard error. For the type lists,
// "ALL,-del,-Fus" starts at ffffffff and clears 1 and 8, giving fffffff6, and "inv,ins,FUS" gives
// 2 + 8 = a because the unknown INS adds nothing. The second argument matters for an empty list:
// mode 0 then yields FUS alone and mode 1 yields DEL, INV and DUP.
const MessageCase MESSAGE_CASES[] = {
    {"complement_lower_case", [](const TempDir&) { return std::string(1, complementBase('a')); }, "N",
     "unrecognized base a\n"},
    {"reverse_complement_copy_unknown",
     [](const TempDir&) {
         char* copy = reverseComplementCopy("ACGTx", 5);
         std::string out = copy;
         // The copy is an array owned by the caller, so it is released with delete[] once its text
         // is in the string.
         delete[] copy;
         return out;
     },
     "xACGT", "unrecognized base x\n"},
    {"reference_id_unknown",
     [](const TempDir&) { return std::to_string(referenceId("no_such_contig_in_this_test")); }, "65535",
     "Cannot find reference id for no_such_contig_in_this_test\n"},
    {"reference_ids_full",
     [](const TempDir&) {
         ReferenceIdMap map;
         // Fills the map to its limit: c0 to c65533 take the ids 0 to 65533. The value 65535 stays
         // out of that range, and it is what referenceId returns for an unknown name.
         for (size_t i = 0; i < ReferenceIdMap::MAX_NAMES; ++i) map.idOrAdd("c" + std::to_string(i));
         // A name already present must still be found in a full map, so this lookup returns 65533;
         // only the new name after it throws.
         return std::to_string(map.idOrAdd("c65533")) + " " + map.name(65533) + " " +
                thrown([&] { map.idOrAdd("one_more"); });
     },
     "65533 c65533 throws Error: too many reference contigs for the SV core (65,534 at most)", ""},
    {"packed_n_is_a",
     [](const TempDir&) {
         SeqBlockPool pool;
         BreakendSeq rec;
         // The two parts are stored as one run of five bases, two bits each, with the first base
         // in the lowest bits: A is 0, C 1, G 2 and T 3. N is reported and stored as 0, so TNT +
         // GG reads back as TATGG and the first word is 3 + 0 + 48 + 128 + 512 = 691, hex 2b3.
         BreakendSeq::pack(rec, "TNT", "GG", pool);
         return BreakendSeq::unpack(rec) + " " + hex(static_cast<uint32_t>(rec.bases[0]));
     },
     "TATGG " + hex(3 | 0 << 2 | 3 << 4 | 2 << 6 | 2 << 8), "Invalid base N\n"},
    {"sv_type_all_lower", [](const TempDir&) { return svTypeBits("all"); }, "ffffffff", ""},
    {"sv_type_all_mixed", [](const TempDir&) { return svTypeBits("All"); }, "ffffffff", ""},
    {"sv_type_all_upper", [](const TempDir&) { return svTypeBits("ALL"); }, "ffffffff", ""},
    {"sv_type_del_lower", [](const TempDir&) { return svTypeBits("del"); }, "1", ""},
    {"sv_type_ins", [](const TempDir&) { return svTypeBits("ins"); }, "0", "Error: unrecognized SV Type: INS\n"},
    {"sv_type_list_minus_after_all", [](const TempDir&) { return hex(parseSvTypeList("ALL,-del,-Fus", 0)); },
     "fffffff6", "SV detections with INV DUP \n"},
    {"sv_type_list_words", [](const TempDir&) { return hex(parseSvTypeList("inv,ins,FUS", 1)); }, "a",
     "Error: unrecognized SV Type: INS\nSV detections with INV FUS \n"},
    {"sv_type_list_empty_syn_mode_0", [](const TempDir&) { return hex(parseSvTypeList("", 0)); }, "8",
     "SV detections with FUS \n"},
    {"sv_type_list_empty_syn_mode_1", [](const TempDir&) { return hex(parseSvTypeList("", 1)); }, "7",
     "SV detections with DEL INV DUP \n"},
    {"coverage_failed_positioning",
     [](const TempDir& dir) {
         std::string fifo = dir.file("p_chr1.bpu");
         // A FIFO can be opened but not positioned, so the open succeeds and the seek is the step
         // that fails, with "Illegal seek". The name follows the prefix_contig.bpu pattern that
         // the coverage calls build from their arguments.
         if (mkfifo(fifo.c_str(), 0600) != 0) return std::string("mkfifo failed");
         int hold = open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // a writer, so the reader's open does not wait
         SvCoverageCache cache;
         std::string out = thrown([&] { meanCoverage(cache, dir.file("p"), 1, 10, "chr1"); });
         close(hold);
         return out;
     },
     "throws Error: Failed to process coverage file <dir>/p_chr1.bpu: Illegal seek\n", ""},
    {"coverage_cannot_open",
     [](const TempDir& dir) {
         int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::string path = dir.file("p_chr1.bpu");
         snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
         // Binding a Unix socket creates a file system entry at that path. The entry exists, yet
         // open() on it fails with "No such device or address", which gives an open error that
         // does not depend on file permissions, so the row also works for root.
         if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::string("bind failed");
         SvCoverageCache cache;
         std::string out = thrown([&] { getCoverageFile(cache, dir.file("p"), "chr1"); });
         close(fd);
         return out;
     },
     "throws Error: Failed to process coverage file <dir>/p_chr1.bpu: No such device or address\n", ""},
    {"coverage_file_shrank_while_open",
     [](const TempDir& dir) {
         // 100 values make 400 bytes. The first mean reads a part of them and leaves the file in
         // the cache, so the second call meets a file that has become shorter since it was opened.
         writeValues(dir.file("p_chr1.bpu"), std::vector<uint32_t>(100, 7));
         SvCoverageCache cache;
         std::string first = std::to_string(meanCoverage(cache, dir.file("p"), 1, 11, "chr1"));
         // Leaves 40 bytes, or 10 values. The second range runs to position 60, far beyond them,
         // and the reported offset 40 is the place where the data ends.
         if (truncate(dir.file("p_chr1.bpu").c_str(), 40) != 0) return std::string("truncate failed");
         return first + " " + thrown([&] { meanCoverage(cache, dir.file("p"), 5, 60, "chr1"); });
     },
     "7.000000 throws Error: Failed to read coverage file <dir>/p_chr1.bpu, corrupted/truncated file at offset 40\n",
     ""},
    {"coverage_ratio_needs_two_values",
     [](const TempDir&) {
         // A ratio exists only for exactly two values and is the second over the first: {2, 3}
         // gives 3 / 2 = 1.5. Zero, one or three values give -1.
         return std::to_string(coverageRatio({})) + " " + std::to_string(coverageRatio({2})) + " " +
                std::to_string(coverageRatio({2, 3})) + " " + std::to_string(coverageRatio({2, 3, 4}));
     },
     "-1.000000 -1.000000 1.500000 -1.000000", ""},
    {"work_file_cannot_open",
     [](const TempDir& dir) { return thrown([&] { SomaticSvVcf out(dir.file("missing/sv.vcf.gz")); }); },
     "throws Error: Failed to open file <dir>/missing/sv.vcf.gz.unsorted: No such file or directory", ""},
    {"fastq_long_names_and_pairs",
     [](const TempDir& dir) {
         // Long enough to show that a record name is not cut to a fixed length. It is folded back
         // to a short mark before the comparison to keep the expected text readable.
         std::string label(2000, 'c');
         TextOutputFile fq(dir.file("q.fq"));
         // The number at the end of a name is the record's index within the call, and the bases
         // are repeated as the quality line, so both lines have the same length.
         writeFastqSingles({{"ACGT", label, ""}, {"GG", "chr2", ""}}, fq, "RS");
         // A pair becomes two records that share one index and differ in L and R. The third field
         // holds the right-hand sequence.
         writeFastqPairs({{"AAC", "", "TTG"}}, fq, "DD");
         fq.close();
         return replaceAll(testkit::readFile(dir.file("q.fq")), label, "<2000 c>");
     },
     "@RS_<2000 c>_0\nACGT\n+\nACGT\n@RS_chr2_1\nGG\n+\nGG\n@DD_L_0\nAAC\n+\nAAC\n@DD_R_0\nTTG\n+\nTTG\n", ""},
    {"fastq_write_fails",
     [](const TempDir& dir) {
         // A file size limit makes the write fail (EFBIG) instead of filling a disk.
         rlimit saved{};
         getrlimit(RLIMIT_FSIZE, &saved);
         rlimit small = saved;
         // Lowers only the soft limit. The hard limit stays as it was, so the process may raise
         // the soft limit again afterwards without privileges.
         small.rlim_cur = 1000;
         // By default SIGXFSZ ends the process when a write passes the limit. It has to be ignored
         // before the limit is lowered, so that the write returns an error instead.
         sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
         setrlimit(RLIMIT_FSIZE, &small);
         std::string out = thrown([&] {
             TextOutputFile fq(dir.file("q.fq"));
             // 3000 bases are well over the 1000-byte limit, so the record cannot be written in
             // full even if the output is buffered until close.
             writeFastqSingles({{std::string(3000, 'A'), "chr1", ""}}, fq, "RS");
             fq.close();
         });
         // The limit and the signal setting belong to the whole process, so both are put back
         // before the row returns, or later tests would inherit them. The limit goes first, so the
         // default signal action is not active while the small limit still holds.
         setrlimit(RLIMIT_FSIZE, &saved);
         signal(SIGXFSZ, previous);
         // The writer has been destroyed by the time thrown() returns, so this checks that a
         // failed output leaves no file under its name.
         return out + (testkit::pathExists(dir.file("q.fq")) ? " left behind" : "");
     },
     "throws Error: Failed to write to <dir>/q.fq: File too large\n", ""},
    {"sv_work_file_write_fails",
     [](const TempDir& dir) {
         // The work file's failed writes are reported when it is closed.
         rlimit saved{};
         getrlimit(RLIMIT_FSIZE, &saved);
         rlimit small = saved;
         small.rlim_cur = 1000;
         sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
         setrlimit(RLIMIT_FSIZE, &small);
         std::string out = thrown([&] {
             SomaticSvVcf work(dir.file("sv.vcf.gz"));
             // The header alone is longer than 1000 bytes, so no records are needed to pass the
             // limit.
             work.writeHeader(0, "tumor", "normal");
             work.close();
         });
         setrlimit(RLIMIT_FSIZE, &saved);
         signal(SIGXFSZ, previous);
         return out + (testkit::pathExists(dir.file("sv.vcf.gz.unsorted")) ? " left behind" : "");
     },
     "throws Error: Failed to close file <dir>/sv.vcf.gz.unsorted: File too large", ""},
};

class Messages : public testing::TestWithParam<MessageCase> {};

// Each row gets its own directory, so the files of one row cannot affect another. The directory's
// real path replaces "<dir>" in both expectations, because it differs from run to run.
TEST_P(Messages, ResultAndStandardError) {
    const MessageCase& c = GetParam();
    TempDir dir;
    testing::internal::CaptureStderr();
    std::string result = c.run(dir);
    // Capturing ends before the first check, so a failure's own output cannot mix with the text
    // under test.
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, replaceAll(c.result, "<dir>", dir.path()));
    EXPECT_EQ(err, replaceAll(c.err, "<dir>", dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Core, Messages, testing::ValuesIn(MESSAGE_CASES),
                         [](const testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

// Compares the table with the string routines for all 65536 groups of eight bases. Entry 0 is
// AAAAAAAA, whose reverse complement TTTTTTTT is FFFF. Entry 1 has C as its first base, in the
// lowest bits, so the result is TTTTTTTG with G (binary 10) in the highest bits: BFFF.
TEST(SvTables, ReverseComplementOfEveryGroup) {
    EXPECT_EQ(ReverseComplementTable[0], 0xFFFF);
    EXPECT_EQ(ReverseComplementTable[1], 0xBFFF);
    for (uint32_t i = 0; i < 65536; ++i) {
        uint64_t word = i;
        std::string rc = reverseComplement(unpackBases(&word, 0, 8));
        uint64_t packed = 0;
        packBases(&packed, 0, rc.data(), 8);
        // Stops at the first wrong entry and prints its index, where a non-fatal check could
        // report thousands of them.
        ASSERT_EQ(ReverseComplementTable[i], packed) << i;
    }
    EXPECT_EQ(SvPrefixMap.size(), 7u);
    EXPECT_EQ(SvPrefixMap.at("RS"), 0);
    EXPECT_EQ(SvPrefixMap.at("FD"), 6);
}

struct NeighbourCase {
    const char* name;
    size_t index;
    // The limit is inclusive: records 2 and 3 lie 250 apart, which fails at 200 and passes at 250.
    uint32_t maxDist;
    bool differ;
    // Expected even when the answer is false: a used group, equal sides or too large a gap still
    // report the gap. The last record has no successor and gives 0.
    uint32_t distance;
};

// Records at 100 L, 130 R (grouped, group used), 150 L (grouped, group in
// use), 400 R, 410 R.
const NeighbourCase NEIGHBOUR_CASES[] = {
    {"group_used", 0, 100, false, 30},       {"first_in_used_group", 1, 100, false, 20},
    {"too_far", 2, 200, false, 250},         {"within_distance", 2, 250, true, 250},
    {"same_side", 3, 100, false, 10},        {"last_record", 4, 100, false, 0},
};

class Neighbours : public testing::TestWithParam<NeighbourCase> {};

// Compares the record at the index with the one after it. They count as a usable pair only if both
// are available, their sides differ and the gap is within the limit. Record 1 belongs to the used
// group, so the pairs 0-1 and 1-2 are both refused although their sides differ and they lie 30 and
// 20 apart.
TEST_P(Neighbours, AdjacentBreakendsDiffer) {
    const NeighbourCase& c = GetParam();
    std::vector<BreakendGroup> groups(2);
    groups[0].available = 0;
    std::vector<BreakendSeq> list(5);
    const uint32_t positions[] = {100, 130, 150, 400, 410};
    const char sides[] = {'L', 'R', 'L', 'R', 'R'};
    for (size_t i = 0; i < 5; ++i) list[i].position = positions[i], list[i].side = sides[i];
    list[1].groupIndex = 0;
    list[1].available = 1;  // its own flag no longer counts
    list[2].groupIndex = 1;
    uint32_t distance = 0;
    EXPECT_EQ(adjacentBreakendsDiffer(list, groups, c.index, c.maxDist, distance), c.differ);
    EXPECT_EQ(distance, c.distance);
}

INSTANTIATE_TEST_SUITE_P(Core, Neighbours, testing::ValuesIn(NEIGHBOUR_CASES),
                         [](const testing::TestParamInfo<NeighbourCase>& info) { return info.param.name; });

// The read counts are different powers of ten, so the sum shows directly which records were
// counted and how often: a group counted twice would put a 2 in its digits.
TEST(BreakendGroups, SupportCountsEachGroupOnce) {
    BreakendMap map;
    std::vector<BreakendSeq>& c1 = map["c1"];
    std::vector<BreakendSeq>& c2 = map["c2"];
    c1.resize(3);
    c2.resize(1);
    c1[0].readCount = 1;  // ungrouped
    c1[1].readCount = 10;
    c1[2].readCount = 100;
    c2[0].readCount = 1000;
    std::vector<BreakendGroup> groups(1);
    groups[0].members = {{"c1", 1}, {"c2", 0}};
    c1[1].groupIndex = c2[0].groupIndex = 0;
    // c1[1] and c2[0] are members of the same group, so together they add 1010 once. The null
    // entry is skipped, and the ungrouped records add 1 and 100.
    EXPECT_EQ(sumBreakendSupport(groups, map, {&c1[0], &c1[1], nullptr, &c2[0], &c1[2]}), 1 + 10 + 1000 + 100);
    // One member is enough to bring in the support of the whole group, including the member on the
    // other contig.
    EXPECT_EQ(sumBreakendSupport(groups, map, {&c2[0]}), 1010);
    // Use is recorded for the group, so marking c2[0] also makes c1[1] unusable, while the
    // ungrouped c1[0] stays usable.
    markBreakendUsed(c2[0], groups);
    EXPECT_FALSE(breakendUsable(c1[1], groups));
    EXPECT_TRUE(breakendUsable(c1[0], groups));
}

// ---- writer lines ----

struct WriterCase {
    const char* name;
    bool tumorOnly;
    // The integer is the running number behind the record ids. The writer reads and advances it,
    // so a row may also set its starting value.
    std::function<void(SomaticSvVcf&, int&)> write;
    std::string lines;  // the work file after the header
    int counter;
    std::string err;
};

// A pair whose depths exercise both cases of the AD column. The reference count is depth minus
// support, but not below 0: 10 - 4 gives "6,4", while 5 - 9 gives "0,9". The default score of 40
// passes the threshold of 30.
SvBreakendPair pairAt(bool firstIsLeft, bool secondIsRight, double score = 40) {
    SvBreakendPair p;
    p.firstIsLeft = firstIsLeft;
    p.secondIsRight = secondIsRight;
    p.contig1 = "chr1";
    p.position1 = 100;
    p.refBase1 = 'A';
    p.contig2 = "chr2";
    p.position2 = 500;
    p.refBase2 = 'C';
    p.score = score;
    p.threshold = 30;
    p.support1 = 4;
    p.depth1 = 10;
    p.support2 = 9;
    p.depth2 = 5;
    return p;
}

// Builds the expected record of one breakend. The trailer holds the normal sample's column and is
// empty for tumor-only output.
std::string bndLine(const char* chrom, int pos, int id, char ref, const char* alt, const char* qual,
                     const char* filter, int mate, const char* ad, const char* trailer) {
    return std::string(chrom) + "\t" + std::to_string(pos) + "\tbnd_" + std::to_string(id) + "\t" + ref + "\t" + alt +
           "\t" + qual + "\t" + filter + "\tSVTYPE=BND;MATEID=bnd_" + std::to_string(mate) + ";SOMATIC\tGT:AD\t./.:" +
           ad + trailer + "\n";
}

// The two lines of a passing pair with ids 0 and 1, each naming the other as its mate.
std::string bracketPair(const char* alt1, const char* alt2) {
    return bndLine("chr1", 100, 0, 'A', alt1, "40", "PASS", 1, "6,4", "\t./.:.") +
           bndLine("chr2", 500, 1, 'C', alt2, "40", "PASS", 0, "0,9", "\t./.:.");
}

// The first four rows cover each combination of sides. On the first line, firstIsLeft puts the
// base after the brackets and secondIsRight selects ] instead of [. On the second line the roles
// swap: secondIsRight puts the base before the brackets, and firstIsLeft selects [ instead of ].
const WriterCase WRITER_CASES[] = {
    {"right_then_left", false, [](SomaticSvVcf& o, int& n) { WriteBNDPair(o, pairAt(false, false), n); },
     bracketPair("A[chr2:500[", "]chr1:100]C"), 2, ""},
    {"left_then_right", false, [](SomaticSvVcf& o, int& n) { WriteBNDPair(o, pairAt(true, true), n); },
     bracketPair("]chr2:500]A", "C[chr1:100["), 2, ""},
    {"left_then_left", false, [](SomaticSvVcf& o, int& n) { WriteBNDPair(o, pairAt(true, false), n); },
     bracketPair("[chr2:500[A", "[chr1:100[C"), 2, ""},
    {"right_then_right", false,
     [](SomaticSvVcf& o, int& n) {
         SvBreakendPair p = pairAt(false, true);
         // Each line has its own inserted bases, placed between the reference base and the
         // bracket: A + GT and C + AC.
         p.inserted1 = "GT";
         p.inserted2 = "AC";
         WriteBNDPair(o, p, n);
     },
     bracketPair("AGT]chr2:500]", "CAC]chr1:100]"), 2, ""},
    {"long_inserted_sequence_not_cut", false,
     [](SomaticSvVcf& o, int& n) {
         SvBreakendPair p = pairAt(false, false);
         p.inserted1 = std::string(1100, 'G');
         WriteBNDPair(o, p, n);
     },
     bracketPair(("A" + std::string(1100, 'G') + "[chr2:500[").c_str(), "]chr1:100]C"), 2, ""},
    {"qual_below_threshold_tumor_only", true,
     [](SomaticSvVcf& o, int& n) { WriteBNDPair(o, pairAt(false, false, 29.4), n); },
     bndLine("chr1", 100, 0, 'A', "A[chr2:500[", "29", "q30", 1, "6,4", "") +
         bndLine("chr2", 500, 1, 'C', "]chr1:100]C", "29", "q30", 0, "0,9", ""),
     2, ""},
    {"qual_rounds_to_threshold", true,
     [](SomaticSvVcf& o, int& n) {
         // A start other than 0 shows that the ids come from the caller's counter: the two
         // insertions become ins_7 and ins_8, and 9 is left for the next call.
         n = 7;
         WriteInsertionSV(o, {"chr3", 42, 'G', 29.5, 30, 12, 3}, n);
         WriteInsertionSV(o, {"chr3", 43, 'T', 29.4, 29.6, 2, 3}, n);
     },
     "chr3\t42\tins_7\tG\t<INS>\t30\tPASS\tSVTYPE=INS;SOMATIC\tGT:AD\t./.:0,12\n"
     "chr3\t43\tins_8\tT\t<INS>\t29\tq30\tSVTYPE=INS;SOMATIC\tGT:AD\t./.:1,2\n",
     9, ""},
    {"symbolic_positions", false,
     [](SomaticSvVcf& o, int& n) {
         // Equal positions still give a length of 1, since SVLEN is the distance plus one and END
         // is the larger position plus one.
         WriteSymbolicSV(o, "DEL", "chr1", 100, 100, n, 'A', false, "=");
         // The positions may come in either order, and the smaller one becomes POS. The larger one
         // here does not fit a signed 32-bit integer, so END and SVLEN must be computed and
         // printed in a wider or unsigned type. Naming the same contig has the same effect as "=".
         WriteSymbolicSV(o, "INV", "chr1", 3000000000u, 100, n, 'G', false, "chr1");
     },
     "chr1\t100\t.\tA\t<DEL>\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=DEL;SVLEN=1;SOMATIC;CIEND=-100,100;END=101"
     "\tGT\t./.\t./.\n"
     "chr1\t100\t.\tG\t<INV>\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=INV;SVLEN=2999999901;SOMATIC;CIEND=-100,100;"
     "END=3000000001\tGT\t./.\t./.\n",
     2, ""},
    {"cross_contig_echo", true,
     [](SomaticSvVcf& o, int& n) {
         // With a different second contig no record goes to the work file. The flag decides
         // whether the line is echoed to standard error, with the second contig in front, and the
         // counter advances in both cases.
         WriteSymbolicSV(o, "FUS", "chr1", 500, 20, n, 'C', true, "chr2");
         WriteSymbolicSV(o, "FUS", "chr1", 500, 20, n, 'C', false, "chr2");
     },
     "", 2,
     "chr2\tchr1\t20\t.\tC\t<FUS>\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=FUS;SVLEN=481;SOMATIC;CIEND=-100,100;"
     "END=501\tGT\t./.\n"},
    {"ids_run_across_calls", true,
     [](SomaticSvVcf& o, int& n) {
         WriteBNDPair(o, pairAt(false, false), n);
         // A symbolic record prints "." as its id but still uses up a number: the pair takes 0 and
         // 1, this record 2, the insertion 3 and the last pair 4 and 5.
         WriteSymbolicSV(o, "DUP", "chr1", 10, 20, n, 'A', false, "=");
         WriteInsertionSV(o, {"chr1", 5, 'A', 40, 30, 1, 1}, n);
         WriteBNDPair(o, pairAt(false, false), n);
     },
     bndLine("chr1", 100, 0, 'A', "A[chr2:500[", "40", "PASS", 1, "6,4", "") +
         bndLine("chr2", 500, 1, 'C', "]chr1:100]C", "40", "PASS", 0, "0,9", "") +
         "chr1\t10\t.\tA\t<DUP>\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=DUP;SVLEN=11;SOMATIC;CIEND=-100,100;END=21"
         "\tGT\t./.\n"
         "chr1\t5\tins_3\tA\t<INS>\t40\tPASS\tSVTYPE=INS;SOMATIC\tGT:AD\t./.:0,1\n" +
         bndLine("chr1", 100, 4, 'A', "A[chr2:500[", "40", "PASS", 5, "6,4", "") +
         bndLine("chr2", 500, 5, 'C', "]chr1:100]C", "40", "PASS", 4, "0,9", ""),
     6, ""},
};

// The work file's header as the VCF writer renders it: the lines of each
// kind in the sorter's order, so sorting adds only the contig lines.
std::string workHeader(int synMode, bool tumorOnly) {
    // A nonzero mode declares the symbolic alleles INV, DUP, DEL and INS; mode 0 declares BND and
    // INS. The remaining lines do not depend on the mode.
    std::string text = "##fileformat=VCFv4.2\n";
    text += synMode != 0 ? "##ALT=<ID=INV,Description=\"Inversion\">\n"
                           "##ALT=<ID=DUP,Description=\"Duplication\">\n"
                           "##ALT=<ID=DEL,Description=\"Deletion\">\n"
                           "##ALT=<ID=INS,Description=\"Insertion\">\n"
                         : "##ALT=<ID=BND,Description=\"Breakend\">\n"
                           "##ALT=<ID=INS,Description=\"Insertion\">\n";
    text +=
        "##FILTER=<ID=q30,Description=\"Quality below 30\">\n"
        "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths for the ref and alt alleles in the order "
        "listed\">\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "##INFO=<ID=CIEND,Number=2,Type=Integer,Description=\"Confidence interval around END for imprecise "
        "variants\">\n"
        "##INFO=<ID=CIPOS,Number=2,Type=Integer,Description=\"Confidence interval around POS for imprecise "
        "variants\">\n"
        "##INFO=<ID=DPR,Number=1,Type=Float,Description=\"Avg Depth in Region (+/- 1bp)\">\n"
        "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End position of the variant described in this record\">\n"
        "##INFO=<ID=IMPRECISE,Number=0,Type=Flag,Description=\"Imprecise structural variation\">\n"
        "##INFO=<ID=MATEID,Number=1,Type=String,Description=\"Breakend mate\">\n"
        "##INFO=<ID=SOMATIC,Number=0,Type=Flag,Description=\"Somatic mutation in primary\">\n"
        "##INFO=<ID=SVLEN,Number=.,Type=Integer,Description=\"Difference in length between REF and ALT alleles\">\n"
        "##INFO=<ID=SVTYPE,Number=1,Type=String,Description=\"Type of structural variant\">\n"
        "##INFO=<ID=VAF,Number=1,Type=Float,Description=\"Variant Allele Frequency\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ttumor";
    // Tumor-only output has no normal column at all, in the header as in the records.
    return text + (tumorOnly ? "" : "\tnormal") + "\n";
}

class WriterLines : public testing::TestWithParam<WriterCase> {};

TEST_P(WriterLines, WorkFileAndCounter) {
    const WriterCase& c = GetParam();
    TempDir dir;
    std::string header;
    {
        SomaticSvVcf out(dir.file("sv.vcf.gz"));
        // An empty normal name is what selects tumor-only output.
        out.writeHeader(1, "tumor", c.tumorOnly ? "" : "normal");
        header = workHeader(1, c.tumorOnly);
        int counter = 0;
        // Captures only what the row's writes print, so messages from opening the file or writing
        // the header are not part of the expectation.
        testing::internal::CaptureStderr();
        c.write(out, counter);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(counter, c.counter);
        // The close must come before the end of the scope, because a work file that was not closed
        // is removed when its writer is destroyed.
        out.close();
    }
    std::string text = testkit::readFile(dir.file("sv.vcf.gz.unsorted"));
    // Must stop the test on failure: with a file shorter than the header, the substr() on the next
    // line would throw.
    ASSERT_EQ(text.substr(0, header.size()), header);
    EXPECT_EQ(text.substr(header.size()), c.lines);
}

INSTANTIATE_TEST_SUITE_P(Core, WriterLines, testing::ValuesIn(WRITER_CASES),
                         [](const testing::TestParamInfo<WriterCase>& info) { return info.param.name; });

TEST(SvVcfWriter, BreakendHeaderWithoutRecords) {
    TempDir dir;
    {
        SomaticSvVcf out(dir.file("sv.vcf.gz"));
        out.writeHeader(0, "tumor", "");
        out.close();
        // Header lines do not count as calls.
        EXPECT_EQ(out.callsWritten(), 0);
    }
    EXPECT_EQ(testkit::readFile(dir.file("sv.vcf.gz.unsorted")), workHeader(0, true));
    // A work file is read back whole: no index beside it.
    EXPECT_FALSE(testkit::pathExists(dir.file("sv.vcf.gz.unsorted.idx")));
}

// Leaving the scope without close() stands for a run that was broken off. Neither the work file
// nor a temporary output belonging to it may remain, so a partial file cannot be taken for a
// complete one.
TEST(SvVcfWriter, UnclosedWorkFileIsRemoved) {
    TempDir dir;
    {
        SomaticSvVcf out(dir.file("sv.vcf.gz"));
        out.writeHeader(0, "tumor", "");
    }
    EXPECT_FALSE(testkit::pathExists(dir.file("sv.vcf.gz.unsorted")));
    EXPECT_TRUE(testkit::temporaryOutputs(dir.file("sv.vcf.gz.unsorted")).empty());
}

}  // namespace
