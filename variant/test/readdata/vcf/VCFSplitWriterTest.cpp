/*
 * Checks a writer that splits multi-sample VCF records into one file of sites and one genotype
 * file per sample group, linked by a RECID number. Fixed records are cut into ranges; a cloned
 * worker writes each range to a temporary file, and the owner merges these into the outputs in
 * range order. The parameterized tests, run for plain and BGZF files, join the group lines back to
 * their sites and compare them with the source lines, and query the index of each output. A last
 * test covers a group that has no samples.
 */
#include "readdata/vcf/VCFSplitWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "readdata/index/OpenGenomeIndex.h"
#include "readdata/io/OpenHandle.h"
#include "support/TestSupport.h"
#include "base/Exception.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFHeader.h"

using testkit::TempDir;

namespace {

// Shared by makeRecord and sixSampleHeader, so the sample columns of the lines match those named
// in the header.
constexpr int SAMPLES = 6;

// The end needs no conversion from INFO END: a 1-based inclusive end is the same number as a
// 0-based exclusive one, so END=30 is stored as 30.
struct Record {
    std::string contig;
    int pos;  // 1-based
    std::string info;
    int end;  // 0-based exclusive
    std::string line;
};

// A separator at the very end adds no empty piece: "a\n" cut at newlines gives just "a", and an
// empty text gives nothing.
std::vector<std::string> splitText(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::string piece;
    std::istringstream in(text);
    while (std::getline(in, piece, separator)) pieces.push_back(piece);
    return pieces;
}

// The text of a plain or BGZF file.
std::string readText(const std::string& path) {
    std::unique_ptr<IOHandle> in = openHandleAuto(path, "r");
    if (!in) throw std::runtime_error("cannot open " + path);
    std::string text;
    char piece[65536];
    // A read may return fewer bytes than asked for, so only the n bytes received are appended.
    for (int64_t n; (n = in->read(piece, sizeof piece)) > 0;) text.append(piece, static_cast<size_t>(n));
    return text;
}

// Data lines of a file, without their newlines.
std::vector<std::vector<std::string>> dataLines(const std::string& path) {
    std::vector<std::vector<std::string>> lines;
    for (const std::string& line : splitText(readText(path), '\n'))
        if (!line.empty() && line[0] != '#') lines.push_back(splitText(line, '\t'));
    return lines;
}

std::string columnLine(const std::string& path) {
    // rfind with position 0 matches at the line start only. Without such a line the result is
    // empty and the caller's comparison fails.
    for (const std::string& line : splitText(readText(path), '\n'))
        if (line.rfind("#CHROM", 0) == 0) return line;
    return "";
}

// All samples share the genotype 0/1, but DP is pos * 10 + k: sample 3 at position 12 gets 123. As
// k stays below 10, no two values within a contig are equal, and a swapped column or record is
// noticed.
Record makeRecord(const std::string& contig, int pos, const std::string& info, int end) {
    Record r{contig, pos, info, end, ""};
    r.line = contig + "\t" + std::to_string(pos) + "\trs" + std::to_string(pos) + "\tAC\tA\t30.00\tPASS\t" + info +
             "\tGT:DP";
    for (int k = 0; k < SAMPLES; ++k) r.line += "\t0/1:" + std::to_string(pos * 10 + k);
    return r;
}

// Records of two contigs, cut into worker ranges. INFO "." and INFO END
// (one split across the 64 KiB reads of the splitter, one after ';') occur,
// and an "END=" inside another key that must be ignored.
std::vector<std::vector<Record>> workerRanges() {
    // Must equal the start of the line that makeRecord builds for c1:40, since its length enters
    // the length of the filler.
    std::string prefix = "c1\t40\trs40\tAC\tA\t30.00\tPASS\t";
    // "END=" starts three bytes before the first read's end.
    std::string filler = "F=" + std::string(65535 - 3 - prefix.size() - 3, 'x');
    // Both contigs have two ranges, so the merges cross seams inside a contig as well as the one
    // between c1 and c2. A range never spans two contigs, because writeSplit begins one contig per
    // range.
    return {
        {makeRecord("c1", 5, ".", 6), makeRecord("c1", 9, "DP=3", 10), makeRecord("c1", 12, "DP=4;END=30", 30)},
        {makeRecord("c1", 31, "X=AEND=99", 32), makeRecord("c1", 40, filler + ";END=400000", 400000)},
        {makeRecord("c2", 1, ".", 2), makeRecord("c2", 7, "END=9;DP=1", 9)},
        {makeRecord("c2", 20, "DP=2", 21)},
    };
}

VCFHeader sixSampleHeader() {
    VCFHeader header;
    header.addStandardFormat("GT");
    header.addStandardFormat("DP");
    header.addInfo("DP", "1", "Integer", "\"Depth\"");
    header.addInfo("END", "1", "Integer", "\"End\"");
    header.addContigs({{"c1", 0, 500000}, {"c2", 0, 1000}}, nullptr);
    addSplitHeaderLines(header);
    // S0 to S5 follow the column order of makeRecord, so index k in GROUP_SAMPLES means the sample
    // named Sk.
    for (int k = 0; k < SAMPLES; ++k) header.addSample("S" + std::to_string(k));
    return header;
}

// Group outputs: samples 0, 2 and 5 (not contiguous), samples 1 and 3;
// sample 4 belongs to no group.
const std::map<std::string, std::vector<int32_t>> GROUP_SAMPLES = {{"g1", {2, 0, 5}}, {"g2", {1, 3}}};

// Splits the ranges into "main" and the group files, all named with `suffix`
// (".vcf" plain with .idx, ".vcf.gz" BGZF with .tbi).
void writeSplit(const TempDir& dir, const std::vector<std::vector<Record>>& ranges, const std::string& suffix) {
    GenomeIndex::Param param;
    param.type = "vcf";
    VCFSplitWriter writer("split", param);
    VCFSplitWriter::Groups groups;
    for (const auto& [name, samples] : GROUP_SAMPLES) groups[dir.file(name + suffix)] = samples;
    writer.open(dir.file("main" + suffix), groups);
    VCFHeader header = sixSampleHeader();
    writer.writeHeader(header);
    for (const std::vector<Record>& range : ranges) {
        std::unique_ptr<VCFWriter> worker = writer.clone();
        // The ranges share one temporary name. That works because a range is merged before the
        // next one is written.
        const std::string tmp = dir.file("worker" + suffix);
        worker->open(tmp);
        worker->beginContig(range.front().contig);
        for (const Record& r : range) {
            std::string text = r.line + "\n";
            // Start is 0-based and end exclusive, hence pos - 1 next to an unchanged end.
            worker->writeLine(text.data(), text.size(), r.pos - 1, r.end);
        }
        GVCFWriter::Result result;
        // The result is given the bounds of the range by hand: the first range runs from position
        // 5 to END=30 and gets 4 and 30.
        result.first.resetAt(static_cast<uint32_t>(range.front().pos - 1));
        result.last.resetAt(static_cast<uint32_t>(range.back().end));
        worker->endContig(result);
        // The temporary file is complete only once the worker has closed it; the owner then reads
        // it by path.
        worker->close();
        // Merging in range order matters, since the test expects RECID to count up in the order of
        // the records.
        writer.mergeTempFile(&result, tmp);
    }
    writer.close();
}

class VCFSplit : public ::testing::TestWithParam<std::string> {};

TEST_P(VCFSplit, GroupFilesJoinedOnRecidGiveBackTheGenotypes) {
    TempDir dir;
    const std::vector<std::vector<Record>> ranges = workerRanges();
    writeSplit(dir, ranges, GetParam());
    // Flattened so that index n is also the RECID expected for the record.
    std::vector<Record> records;
    for (const auto& range : ranges) records.insert(records.end(), range.begin(), range.end());

    const std::string mainPath = dir.file("main" + GetParam());
    EXPECT_EQ(columnLine(mainPath), "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO");
    EXPECT_NE(readText(mainPath).find(
                  "##INFO=<ID=RECID,Number=1,Type=Integer,Description=\"ID to link records split by sample\">\n"),
              std::string::npos);

    // Sites: RECID counts from 0 over every range and contig; "." becomes
    // "RECID=n" alone.
    std::map<std::string, std::vector<std::string>> sites;
    std::vector<std::vector<std::string>> mainLines = dataLines(mainPath);
    ASSERT_EQ(mainLines.size(), records.size());
    for (size_t n = 0; n < records.size(); ++n) {
        SCOPED_TRACE("record " + std::to_string(n));
        // Eight columns end at INFO: the main file carries neither FORMAT nor samples.
        ASSERT_EQ(mainLines[n].size(), 8u);
        // The count goes on across contigs: c2:1 is the sixth record and must have RECID=5.
        const std::string recid = "RECID=" + std::to_string(n);
        // Other INFO text follows the number: DP=3 of record 1 becomes RECID=1;DP=3.
        EXPECT_EQ(mainLines[n][7], records[n].info == "." ? recid : recid + ";" + records[n].info);
        sites[recid] = mainLines[n];
    }

    for (const auto& [name, samples] : GROUP_SAMPLES) {
        SCOPED_TRACE(name);
        const std::string groupPath = dir.file(name + GetParam());
        // g1 is requested as 2, 0, 5, but its columns must come out as S0, S2, S5, in header
        // order.
        std::vector<int32_t> ordered = samples;
        std::sort(ordered.begin(), ordered.end());
        std::string columns = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
        for (int32_t k : ordered) columns += "\tS" + std::to_string(k);
        EXPECT_EQ(columnLine(groupPath), columns);

        std::vector<std::vector<std::string>> lines = dataLines(groupPath);
        ASSERT_EQ(lines.size(), records.size());
        for (size_t n = 0; n < lines.size(); ++n) {
            const std::vector<std::string>& g = lines[n];
            ASSERT_EQ(g.size(), 9 + ordered.size());
            // ID, REF, ALT, QUAL and FILTER are dots in a group file; they are kept in the main
            // file alone.
            EXPECT_EQ(std::vector<std::string>(g.begin() + 2, g.begin() + 7), std::vector<std::string>(5, "."));
            // The INFO column of a group line must be exactly RECID=n, as it serves as the key
            // into sites.
            auto site = sites.find(g[7]);
            ASSERT_NE(site, sites.end()) << g[7];
            const std::vector<std::string>& s = site->second;
            ASSERT_EQ(s[0], g[0]);
            ASSERT_EQ(s[1], g[1]);
            // The joined line is the original with only this group's samples.
            std::string info = s[7].substr(g[7].size());
            // With the RECID text cut off, INFO is either empty or starts with a semicolon, as in
            // ";DP=3". Empty turns back into ".", otherwise the semicolon is dropped.
            std::string joined = s[0] + "\t" + s[1] + "\t" + s[2] + "\t" + s[3] + "\t" + s[4] + "\t" + s[5] + "\t" +
                                 s[6] + "\t" + (info.empty() ? "." : info.substr(1)) + "\t" + g[8];
            for (size_t k = 9; k < g.size(); ++k) joined += "\t" + g[k];
            std::vector<std::string> original = splitText(records[n].line, '\t');
            std::string expected;
            for (size_t c = 0; c < 9; ++c) expected += (c ? "\t" : "") + original[c];
            for (int32_t k : ordered) expected += "\t" + original[9 + static_cast<size_t>(k)];
            EXPECT_EQ(joined, expected);
        }
    }
}

// Every output is indexed per record with the record's END, also when the
// END text was split between two reads.
TEST_P(VCFSplit, EveryOutputIsIndexedWithRecordEnds) {
    TempDir dir;
    writeSplit(dir, workerRanges(), GetParam());
    for (const char* name : {"main", "g1", "g2"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name + GetParam());
        GenomeIndex::Param param;
        std::unique_ptr<GenomeIndex> index = openGenomeIndex(path, param);
        ASSERT_TRUE(index->load(path));
        GenomeIndex::ContigIndex* c1 = index->getContigIndex("c1");
        ASSERT_NE(c1, nullptr);
        ChunkList chunks;
        // The record at c1:40 with END=400000 is the only one that reaches this far; the other c1
        // records end at 32 or before. An index built from start positions alone would find
        // nothing.
        EXPECT_TRUE(c1->query(399000, 399001, chunks)) << "the record ending at 400000 reaches here";
        index->releaseContigIndex(c1);
    }
    // Where tabix is installed, it has to find the same record through the written .tbi.
    if (GetParam() == ".vcf.gz" && testkit::haveTool("tabix")) {
        testkit::CommandResult found = testkit::runCommand("tabix '" + dir.file("main.vcf.gz") + "' c1:399000-399001");
        ASSERT_EQ(found.status, 0);
        EXPECT_EQ(found.output.substr(0, 6), "c1\t40\t");
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, VCFSplit, ::testing::Values(".vcf", ".vcf.gz"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return std::string(info.param == ".vcf" ? "Plain" : "Bgzf");
                         });

TEST(VCFSplitWriterTest, GroupWithoutSamplesIsRefused) {
    TempDir dir;
    GenomeIndex::Param param;
    param.type = "vcf";
    VCFSplitWriter writer("split", param);
    const std::string empty = dir.file("empty.vcf");
    // The first group is valid, so the error must name the output of the second one.
    EXPECT_THROW_MSG(writer.open(dir.file("main.vcf"), {{dir.file("g1.vcf"), {0}}, {empty, {}}}), InvalidArgument,
                     "Error: split: Sample group of output " + empty + " has no sample\n");
    // The main output does not exist either, so the groups are checked before a file is opened.
    EXPECT_FALSE(std::ifstream(dir.file("main.vcf")).good()) << "nothing is created";
}

}  // namespace
