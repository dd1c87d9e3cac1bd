// The BAM and CRAM writers' last check: a record that samtools would refuse
// to read back is not written, the error names the read, and the rest of the
// output stays readable.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "readdata/bam/BamTestFiles.h"
#include "readdata/bam/BamTestRecords.h"
#include "readdata/bam/ReadWriter.h"
#include "readdata/bam/ReadWriterFactory.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/bam/BamWriter.h"
#include "readdata/cram/CramRef.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

using testkit::runCommand;

struct Refused {
    const char* name;
    const char* sam;  // the record between two good ones
    // The exact text expected from getError, which starts with the read's name.
    const char* error;
};

// Each record breaks one rule. The first has a CIGAR of 10 bases over a sequence of 8; the "2#"
// cases keep 5 + 5 bases around an operation that does not exist, once with flag 4 to show that
// unmapped reads are checked too.
const Refused REFUSED[] = {
    {"CigarLongerThanSequence", "r1\t0\tc1\t200\t60\t10M\t*\t0\t0\tACGTACGT\t*",
     "read r1: CIGAR and query sequence lengths differ"},
    {"UnknownOperation", "r1\t0\tc1\t200\t60\t5M2#5M\t*\t0\t0\tACGTACGTAC\t*", "read r1: unknown CIGAR operation"},
    {"UnknownOperationOfUnmappedRead", "r1\t4\tc1\t200\t0\t5M2#5M\t*\t0\t0\tACGTACGTAC\t*",
     "read r1: unknown CIGAR operation"},
    {"ContigPastTheHeader", "r1\t0\tcX\t200\t60\t10M\t*\t0\t0\tACGTACGTAC\t*", "read r1: contig index out of range"},
    {"MateContigPastTheHeader", "r1\t1\tc1\t200\t60\t10M\tcX\t300\t0\tACGTACGTAC\t*",
     "read r1: contig index out of range"},
};

// The parameter is a pair of output format and refused record, so each record is tried with both
// writers.
class WriterRecordCheckTest : public testing::TestWithParam<std::tuple<const char*, Refused>> {
protected:
    // One reference of c1 (1,000 bases, with its .fai) for every case.
    static void SetUpTestSuite() {
        // Leaves dir null, which the test turns into a failure.
        if (!testkit::haveTool("samtools")) return;
        dir = new testkit::TempDir;
        testkit::SyntheticGenome({{"c1", 1000}}, 13).writeFasta(dir->file("ref.fa"));
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static testkit::TempDir* dir;
};

testkit::TempDir* WriterRecordCheckTest::dir = nullptr;

TEST_P(WriterRecordCheckTest, RefusedRecordIsNotWritten) {
    if (!dir) FAIL() << "samtools missing";
    const std::string format = std::get<0>(GetParam());
    const Refused& c = std::get<1>(GetParam());
    FAHandle reference(dir->file("ref.fa"));
    BamRawHeaderPtr header = bamtest::makeRawHeader("@SQ\tSN:c1\tLN:1000\n");
    // "cX" names a contig the header lacks.
    const std::vector<std::string> contigs = {"c1", "cX"};
    // A contig's index is its place in the list, so "cX" becomes 1 while the header has index 0
    // alone.
    const BamRecord good1 = bamtest::recordFromSam("g1\t0\tc1\t100\t60\t10M\t*\t0\t0\tACGTACGTAC\t*", contigs);
    const BamRecord bad = bamtest::recordFromSam(c.sam, contigs);
    const BamRecord good2 = bamtest::recordFromSam("g2\t0\tc1\t300\t60\t10M\t*\t0\t0\tACGTACGTAC\t*", contigs);

    // Case and format together make the name unique within the folder the cases share.
    const std::string out = dir->file(std::string(c.name) + "." + format);
    {
        auto writer = ReadWriter::create(out, &reference, {}, format);
        writer->open(nullptr, header.get(), 1, 0);
        ASSERT_EQ(writer->write(good1), 0);
        // The refusal must not spoil the writer: the next write and the close still have to
        // succeed.
        EXPECT_EQ(writer->write(bad), -1);
        EXPECT_EQ(std::string(writer->getError()), c.error);
        ASSERT_EQ(writer->write(good2), 0) << writer->getError();
        ASSERT_EQ(writer->close(), 0) << writer->getError();
    }
    // Called after the block above has destroyed the writer and while the reference still exists.
    releaseCramRef(&reference);
    // samtools' messages go through the same pipe, so a complaint about the file would show up
    // among the names and fail the comparison. The -T reference is there for decoding CRAM.
    EXPECT_EQ(runCommand("samtools view -T " + dir->file("ref.fa") + " " + out + " 2>&1 | cut -f1").output, "g1\ng2\n");
}

INSTANTIATE_TEST_SUITE_P(Records, WriterRecordCheckTest,
                         testing::Combine(testing::Values("bam", "cram"), testing::ValuesIn(REFUSED)),
                         [](const testing::TestParamInfo<WriterRecordCheckTest::ParamType>& info) {
                             // Gives names such as bam_UnknownOperation.
                             return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
