// A run that fails part way leaves no output behind: ReadWriter reads a BAM
// that is cut short or has a damaged block (the intact file's index beside
// it), writing BAM or CRAM on one or eight threads; the run ends with an
// error and leaves neither its output nor an index of it, under its final
// name or a temporary one, nor its run directory.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/E2EFixture.h"
#include "support/TestSupport.h"

namespace {

using e2e::DriverRun;
using e2e::Fixture;

// Offsets of the BGZF blocks of `bytes` (BSIZE, the block size - 1, is the
// 16-bit field at offset 16 of each block).
std::vector<size_t> bgzfBlocks(const std::string& bytes) {
    std::vector<size_t> starts;
    for (size_t at = 0; at + 18 <= bytes.size();) {
        starts.push_back(at);
        at += (size_t(uint8_t(bytes[at + 16])) | size_t(uint8_t(bytes[at + 17])) << 8) + 1;
    }
    return starts;
}

// truncated.bam (in.bam cut in the middle) and damaged.bam (one byte of
// the deflate data of its middle block flipped), each with in.bam.bai.
void makeBadInputs(const Fixture& fixture) {
    const std::string bytes = testkit::readFile(fixture.file("in.bam"));
    const std::vector<size_t> blocks = bgzfBlocks(bytes);
    ASSERT_GE(blocks.size(), 6u) << "the input must span several blocks";
    const size_t middle = blocks[blocks.size() / 2];
    const size_t next = blocks[blocks.size() / 2 + 1];
    std::string damaged = bytes;
    // Between the 18-byte block header and the 8-byte CRC/ISIZE trailer.
    damaged[middle + 18 + (next - middle - 26) / 2] ^= 0x5a;
    testkit::writeFile(fixture.file("damaged.bam"), damaged);
    testkit::writeFile(fixture.file("truncated.bam"), bytes.substr(0, bytes.size() / 2));
    const std::string index = testkit::readFile(fixture.file("in.bam.bai"));
    for (const char* name : {"damaged", "truncated"}) {
        const std::string bam = std::string(name) + ".bam";
        testkit::writeFile(fixture.file(bam + ".bai"), index);
        // The fault lies past the first contig: chr1 reads come through
        // intact, so a run writes records before it fails.
        EXPECT_NE(fixture.shell("samtools view -c " + bam + " chr1 2>/dev/null"), "0\n") << bam;
        EXPECT_NE(fixture.shell("samtools view " + bam + " >/dev/null 2>&1 || echo failed"), "") << bam;
    }
}

struct FailedRunCase {
    const char* input;
    const char* ext;
    int threads;
};

void PrintTo(const FailedRunCase& c, std::ostream* os) {
    *os << c.input << " -> " << c.ext << ", " << c.threads << " threads";
}

std::string caseName(const ::testing::TestParamInfo<FailedRunCase>& info) {
    std::string input = info.param.input;
    return input.substr(0, input.find('.')) + "_" + info.param.ext + "_t" + std::to_string(info.param.threads);
}

class FailedRunTest : public ::testing::TestWithParam<FailedRunCase> {
protected:
    static void SetUpTestSuite() {
        const Fixture* fixture = Fixture::get();
        if (fixture) makeBadInputs(*fixture);
    }
    void SetUp() override {
        fixture = Fixture::get();
        if (!fixture) FAIL() << "samtools missing";
    }
    bool exists(const std::string& name) const {
        return fixture->shell("test -e '" + name + "' && echo yes") == "yes\n";
    }
    const Fixture* fixture = nullptr;
};

TEST_P(FailedRunTest, LeavesNoOutputBehind) {
    const FailedRunCase& c = GetParam();
    const std::string out = std::string("failed_") + caseName({GetParam(), 0}) + "." + c.ext;
    const DriverRun run =
        fixture->driver("-t " + std::to_string(c.threads) + " -r ref.fa -i " + c.input + " --algo ReadWriter " + out);
    EXPECT_EQ(run.status, 255) << run.err;
    EXPECT_NE(run.err.find(std::string("Failed to read ") + c.input + ": "), std::string::npos) << run.err;
    for (const std::string& left : {out, out + ".bai", out + ".crai"}) {
        EXPECT_FALSE(exists(left)) << left;
        EXPECT_TRUE(testkit::temporaryOutputs(fixture->file(left)).empty()) << left;
    }
    // Nor its run directory with the shards' part files (TMPDIR is the
    // fixture directory).
    EXPECT_EQ(fixture->shell("ls -d job* 2>/dev/null"), "");
}

INSTANTIATE_TEST_SUITE_P(
    BadInputs, FailedRunTest,
    ::testing::Values(FailedRunCase{"truncated.bam", "bam", 1}, FailedRunCase{"truncated.bam", "bam", 8},
                      FailedRunCase{"truncated.bam", "cram", 1}, FailedRunCase{"truncated.bam", "cram", 8},
                      FailedRunCase{"damaged.bam", "bam", 1}, FailedRunCase{"damaged.bam", "bam", 8},
                      FailedRunCase{"damaged.bam", "cram", 1}, FailedRunCase{"damaged.bam", "cram", 8}),
    caseName);

}  // namespace
