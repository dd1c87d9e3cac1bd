// Outputs never destroy inputs and final names never hold partial files: an
// output naming an input, an input's index, the reference, its .fai or
// another output is refused before anything is written; while a run writes,
// only a temporary name exists; a failed run leaves neither; /dev/null and
// other non-regular outputs get no index.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "e2e/E2EFixture.h"
#include "support/TestSupport.h"

namespace {

using e2e::DriverRun;
using e2e::Fixture;

// The files of guard/, copies of the fixture's, that the refused runs name.
const char* const GUARDED[] = {"x.bam", "x.bam.bai", "ref.fa", "ref.fa.fai", "x.cram", "x.cram.crai"};

// The first line of standard error after the command line.
std::string firstMessage(const DriverRun& run) {
    for (const std::string& line : run.errLines())
        if (!line.empty() && line.rfind("cmdline: ", 0) != 0) return line;
    return "";
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

struct SafetyCase {
    const char* name;
    const char* args;
    const char* message;
};

void PrintTo(const SafetyCase& c, std::ostream* os) {
    *os << c.name;
}

class OutputNamesInputTest : public ::testing::TestWithParam<SafetyCase> {
protected:
    static void SetUpTestSuite() {
        const Fixture* fixture = Fixture::get();
        if (!fixture) return;
        fixture->shell(
            "mkdir -p guard/o && cp in.bam guard/x.bam && cp in.bam.bai guard/x.bam.bai && cp ref.fa ref.fa.fai "
            "guard/ && ln -f guard/x.bam guard/hard.bam && samtools view -C -T guard/ref.fa -o guard/x.cram "
            "guard/x.bam && samtools index guard/x.cram");
    }
    void SetUp() override {
        fixture = Fixture::get();
        if (!fixture) FAIL() << "samtools missing";
    }
    // Checksums of the guarded files and the listing of guard/.
    std::string state() const {
        std::string names;
        for (const char* name : GUARDED) names += std::string(" guard/") + name;
        return fixture->shell("md5sum" + names + " && ls -a guard guard/o");
    }
    const Fixture* fixture = nullptr;
};

TEST_P(OutputNamesInputTest, IsRefusedBeforeAnythingIsWritten) {
    const SafetyCase& c = GetParam();
    const std::string before = state();
    ASSERT_NE(before.find("guard/x.cram.crai"), std::string::npos) << before;
    const DriverRun run = fixture->driver(c.args);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(firstMessage(run), c.message) << run.err;
    EXPECT_EQ(state(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputNamesInputTest,
    ::testing::Values(
        SafetyCase{"input", "-i guard/x.bam --algo ReadWriter guard/x.bam",
                   "Error: output guard/x.bam of ReadWriter is the same file as input guard/x.bam"},
        SafetyCase{"dot_dot", "-t 4 -i guard/x.bam --algo ReadWriter ./guard/o/../x.bam",
                   "Error: output ./guard/o/../x.bam of ReadWriter is the same file as input guard/x.bam"},
        SafetyCase{"hard_link", "-i guard/x.bam --algo ReadWriter guard/hard.bam",
                   "Error: output guard/hard.bam of ReadWriter is the same file as input guard/x.bam"},
        SafetyCase{"reference", "-r guard/ref.fa -i guard/x.bam --algo ReadWriter guard/ref.fa",
                   "Error: output guard/ref.fa of ReadWriter is the same file as reference guard/ref.fa"},
        SafetyCase{
            "reference_index", "-r guard/ref.fa -i guard/x.bam --algo ReadWriter guard/ref.fa.fai",
            "Error: output guard/ref.fa.fai of ReadWriter is the same file as index guard/ref.fa.fai of reference "
            "guard/ref.fa"},
        SafetyCase{"input_index", "-i guard/x.bam --algo ReadWriter guard/x.bam.bai",
                   "Error: output guard/x.bam.bai of ReadWriter is the same file as index guard/x.bam.bai of input "
                   "guard/x.bam"},
        // Neither exists yet: compared by name.
        SafetyCase{
            "two_outputs",
            "-i guard/x.bam --algo ReadWriter guard/o.bam --algo ReadWriter --bam_compression 1 guard/o/../o.bam",
            "Error: output guard/o/../o.bam of ReadWriter is the same file as output guard/o.bam of ReadWriter"},
        SafetyCase{"output_over_index",
                   "-i guard/x.bam --algo ReadWriter guard/a.bam --algo ReadWriter guard/a.bam.bai",
                   "Error: output guard/a.bam.bai of ReadWriter is the same file as index guard/a.bam.bai of output "
                   "guard/a.bam of ReadWriter"},
        SafetyCase{"cram_input", "-r guard/ref.fa -i guard/x.cram --algo ReadWriter guard/x.cram",
                   "Error: output guard/x.cram of ReadWriter is the same file as input guard/x.cram"},
        SafetyCase{"cram_index", "-r guard/ref.fa -i guard/x.cram --algo ReadWriter guard/x.cram.crai",
                   "Error: output guard/x.cram.crai of ReadWriter is the same file as index guard/x.cram.crai of input "
                   "guard/x.cram"}),
    [](const ::testing::TestParamInfo<SafetyCase>& info) { return std::string(info.param.name); });

class OutputPlacementTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixture = Fixture::get();
        if (!fixture) FAIL() << "samtools missing";
    }
    const Fixture* fixture = nullptr;
};

// A Python algo after ReadWriter looks at the folder from its open (after
// ReadWriter's init) and close (after ReadWriter's finish, while the run's
// outputs, the BAM and its index, still wait for every finish under their
// temporary names). Failing
// midway, the run leaves neither the final name nor a temporary file.
const char* PROBE_SCRIPT = R"(
import glob, os
def look(when):
    return "%s %d %d\n" % (when, os.path.exists("mid.bam"), len(glob.glob(".mid.bam.*.tmp")))
class Eng:
    def __init__(self, fail):
        self.fail = fail
    def start(self):
        pass
    def step(self, start, end):
        if self.fail:
            raise ValueError("stopped midway")
    def stop(self):
        return None
class Probe:
    def __init__(self, ctx, out, mode):
        self.out = out
        self.fail = mode == "fail"
    def open(self):
        with open(self.out, "w") as f:
            f.write(look("open"))
    def engine(self, ctx):
        return Eng(self.fail)
    def accumulate(self, value):
        pass
    def close(self):
        with open(self.out, "a") as f:
            f.write(look("close"))
)";

TEST_F(OutputPlacementTest, FinalNameAppearsOnlyWhenTheRunCompletes) {
    testkit::writeFile(fixture->file("probe.py"), PROBE_SCRIPT);
    for (const char* mode : {"fail", "pass"}) {
        SCOPED_TRACE(mode);
        const bool fails = std::string(mode) == "fail";
        const DriverRun run = fixture->driver(std::string("-t 4 -r ref.fa -i in.bam --algo ReadWriter mid.bam ") +
                                              "--algo Python probe.py Probe seen.txt " + mode);
        EXPECT_EQ(run.status, fails ? 255 : 0) << run.err;
        EXPECT_EQ(testkit::readFile(fixture->file("seen.txt")), fails ? "open 0 1\n" : "open 0 1\nclose 0 2\n");
        for (const char* name : {"mid.bam", "mid.bam.bai"}) {
            EXPECT_EQ(exists(fixture->file(name)), !fails) << name;
            EXPECT_TRUE(testkit::temporaryOutputs(fixture->file(name)).empty()) << name;
        }
    }
    EXPECT_EQ(fixture->shell("samtools quickcheck mid.bam && samtools idxstats mid.bam | md5sum"),
              fixture->shell("samtools idxstats in.bam | md5sum"));
}

// Non-regular outputs are written as they are, without index: a link to
// /dev/null inside the fixture first, then, only when that link is still
// in place (so a writer that renames over non-regular files never reaches
// the system's /dev/null), /dev/null itself; skipped when a /dev/null.bai is
// there already, so the test never removes one it did not make.
TEST_F(OutputPlacementTest, NonRegularOutputsGetNoIndex) {
    struct stat st;
    for (const char* out : {"sink.bam", "sink.cram"}) {
        const std::string link = fixture->file(out);
        ::unlink(link.c_str());
        ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
        const DriverRun run = fixture->driver(std::string("-t 2 -r ref.fa -i in.bam --algo ReadWriter ") + out);
        EXPECT_EQ(run.status, 0) << run.err;
        for (const char* index : {".bai", ".crai"}) EXPECT_FALSE(exists(link + index)) << out << index;
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        ASSERT_TRUE(S_ISLNK(st.st_mode)) << out << " was replaced";
    }
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    ASSERT_TRUE(S_ISCHR(st.st_mode));
    const std::vector<std::string> indexes{"/dev/null.bai", "/dev/null.crai"};
    for (const std::string& index : indexes)
        if (exists(index)) GTEST_SKIP() << index << " exists already";
    for (const char* format : {"bam", "cram"}) {
        const DriverRun run = fixture->driver(
            std::string("-t 2 -r ref.fa -i in.bam --algo ReadWriter --output_format ") + format + " /dev/null");
        EXPECT_EQ(run.status, 0) << run.err;
        for (const std::string& index : indexes) {
            EXPECT_FALSE(exists(index)) << index;
            if (exists(index)) ::unlink(index.c_str());  // made by this run
        }
    }
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

}  // namespace
