// Records that other tools refuse to read never reach ReadWriter's output.
// Those the read flag word marks Malformed (CIGAR against sequence length,
// unknown CIGAR operation, a mapped read placed before its contig's start)
// are dropped with one warning for the input; the others fail the run with
// the read and the input named. The inputs are written record by record with
// our BAM writer, since samtools refuses to make some of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/E2EFixture.h"
#include "readdata/bam/BamTestFiles.h"
#include "readdata/bam/BamTestRecords.h"

namespace {

// The first warning or error line: the drop warning comes after the run's
// summary lines.
std::string firstDiagnostic(const e2e::DriverRun& run) {
    for (const std::string& line : run.errLines()) {
        if (line.rfind("Error", 0) == 0 || line.rfind("Warning", 0) == 0) return line;
    }
    return "";
}

using e2e::DriverRun;
using e2e::Fixture;

const char* const HEADER =
    "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:20000\n@SQ\tSN:chr2\tLN:15000\n@RG\tID:rg1\tSM:s1\n";

// The readable records around the damaged ones.
const char* const GOOD[] = {
    "g1\t0\tchr1\t1\t60\t10M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:rg1",
    "g2\t16\tchr1\t1500\t60\t4S6M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:rg1",
    "g3\t0\tchr2\t700\t60\t10M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:rg1",
    "g4\t4\t*\t0\t0\t*\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:rg1",
};

struct MalformedCase {
    const char* name;
    std::vector<const char*> records;  // SAM lines added to GOOD
    int status;
    const char* message;  // first warning or error line; "{in}" is the input
    int written;          // records of the output when the run succeeds
};

std::string expandMalformed(std::string text, const std::string& input) {
    const size_t at = text.find("{in}");
    return at == std::string::npos ? text : text.replace(at, 4, input);
}

// Writes GOOD and `extra` in coordinate order (unplaced last) with a .bai.
void writeInput(const std::string& path, const std::vector<const char*>& extra) {
    const std::vector<std::string> contigs = {"chr1", "chr2"};
    std::vector<BamRecord> records;
    for (const char* line : GOOD) records.push_back(bamtest::recordFromSam(line, contigs));
    for (const char* line : extra) records.push_back(bamtest::recordFromSam(line, contigs));
    std::stable_sort(records.begin(), records.end(), [](const BamRecord& a, const BamRecord& b) {
        return std::make_pair(uint32_t(a.tid), a.pos) < std::make_pair(uint32_t(b.tid), b.pos);
    });
    std::vector<const BamRecord*> order;
    for (const BamRecord& r : records) order.push_back(&r);
    BamRawHeaderPtr header = bamtest::makeRawHeader(HEADER);
    bamtest::writeBam(path, *header, order, path + ".bai");
}

class MalformedReadsTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedReadsTest, StatusMessageAndReadableOutput) {
    const Fixture* fixture = Fixture::get();
    if (!fixture) FAIL() << "samtools missing";
    const MalformedCase& c = GetParam();
    const std::string input = std::string("malformed_") + c.name + ".bam";
    writeInput(fixture->file(input), c.records);
    std::string firstOutput;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const std::string output = input.substr(0, input.size() - 4) + "_t" + std::to_string(threads) + ".bam";
        const DriverRun run =
            fixture->driver("-t " + std::to_string(threads) + " -i " + input + " --algo ReadWriter " + output);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(firstDiagnostic(run), expandMalformed(c.message, input)) << run.err;
        if (c.status != 0) continue;
        // samtools reads every record and says nothing.
        EXPECT_EQ(fixture->shell("samtools view " + output + " 2>&1 >/dev/null; samtools view -c " + output),
                  std::to_string(c.written) + "\n");
        const std::string records = fixture->shell("samtools view " + output);
        if (firstOutput.empty()) firstOutput = records;
        EXPECT_EQ(records, firstOutput);
    }
}

const MalformedCase MALFORMED_CASES[] = {
    {"CigarLongerThanSequence",
     {"r1\t0\tchr1\t1000\t60\t10M\t*\t0\t0\tACGTACGT\tIIIIIIII\tRG:Z:rg1"},
     0,
     "Warning: dropped 1 malformed read of {in}, the first r1: CIGAR and query sequence lengths differ",
     4},
    {"UnknownCigarOperation",
     {"r1\t0\tchr1\t1000\t60\t5M2#5M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:rg1"},
     0,
     "Warning: dropped 1 malformed read of {in}, the first r1: unknown CIGAR operation",
     4},
    {"MappedBeforeContigStart",
     {"r1\t0\tchr1\t-4\t60\t10M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:rg1"},
     0,
     "Warning: dropped 1 malformed read of {in}, the first r1: placed before the contig start",
     4},
    // One warning for the input, naming the first in genomic order; the
    // unplaced one claims to be mapped.
    {"SeveralNameTheFirst",
     {"r9\t0\tchr2\t100\t60\t10M\t*\t0\t0\tACGTACGT\tIIIIIIII\tRG:Z:rg1",
      "r5\t0\tchr1\t0\t60\t10M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:rg1",
      "u1\t0\t*\t0\t0\t10M\t*\t0\t0\tACGT\tIIII\tRG:Z:rg1"},
     0,
     "Warning: dropped 3 malformed reads of {in}, the first r5: placed before the contig start",
     4},
    {"UnmappedBeforeContigStart",
     {"r1\t4\tchr1\t0\t0\t*\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:rg1"},
     255,
     "Error: Malformed read r1 in {in}: placed before the contig start",
     0},
    {"UnknownOperationOfUnmappedRead",
     {"r1\t4\tchr1\t1000\t0\t5M2#5M\t=\t1000\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:rg1"},
     255,
     "Error: Malformed read r1 in {in}: unknown CIGAR operation",
     0},
    {"CorruptedAux",
     {"r1\t0\tchr1\t1000\t60\t10M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:rg1\tXX:Q:zz"},
     255,
     "Error: Malformed read r1 in {in}: corrupted aux data",
     0},
    // Readable as they are: no sequence, an unmapped read's CIGAR, a back
    // operation with matching lengths.
    {"ReadableOddities",
     {"r1\t0\tchr1\t1000\t60\t10M\t*\t0\t0\t*\t*\tRG:Z:rg1",
      "r2\t4\tchr1\t1000\t0\t10M\t=\t1000\t0\tACGTACGT\tIIIIIIII\tRG:Z:rg1",
      "r3\t0\tchr1\t1100\t60\t5M2B5M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:rg1"},
     0,
     "",
     7},
};

INSTANTIATE_TEST_SUITE_P(Inputs, MalformedReadsTest, ::testing::ValuesIn(MALFORMED_CASES),
                         [](const ::testing::TestParamInfo<MalformedCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
