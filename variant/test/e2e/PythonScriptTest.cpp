// The Python algo end to end: a script class that counts reads per contig
// against samtools idxstats, and failing scripts with the driver's exit.
#include <gtest/gtest.h>

#include <string>

#include "e2e/E2EFixture.h"
#include "support/TestSupport.h"

namespace {

using e2e::DriverRun;
using e2e::Fixture;

// Counts every read once, in the window holding its start: mapped and
// placed-unmapped reads per contig, written in merge (genomic) order as
// idxstats lines.
const char* COUNT_SCRIPT = R"(
class CounterEngine:
    def __init__(self, ctx):
        self.ctx = ctx
    def start(self):
        self.mapped = 0
        self.unmapped = 0
    def step(self, start, end):
        for r in self.ctx.fetch_reads(start, end, 0):
            if start <= r.start < end:
                if r.flags & 4:
                    self.unmapped += 1
                else:
                    self.mapped += 1
    def stop(self):
        name, _, length = self.ctx.contig
        return (name, length, self.mapped, self.unmapped)

class Counter:
    def __init__(self, ctx, out):
        self.out = out
        self.counts = {}
    def open(self):
        pass
    def engine(self, ctx):
        return CounterEngine(ctx)
    def accumulate(self, value):
        name, length, mapped, unmapped = value
        entry = self.counts.setdefault(name, [length, 0, 0])
        entry[1] += mapped
        entry[2] += unmapped
    def close(self):
        with open(self.out, "w") as f:
            for name, (length, mapped, unmapped) in self.counts.items():
                f.write("%s\t%d\t%d\t%d\n" % (name, length, mapped, unmapped))
)";

// Both suites in this file run through this SetUp, so the test bodies use the fixture pointer
// without checking it.
class PythonScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixture = Fixture::get();
        // FAIL() in SetUp is fatal, and GoogleTest then does not run the test body. A machine
        // without samtools gets a failure here, not a skip.
        if (!fixture) FAIL() << "samtools missing";
    }
    const Fixture* fixture = nullptr;
};

TEST_F(PythonScriptTest, CounterMatchesIdxstats) {
    testkit::writeFile(fixture->file("count.py"), COUNT_SCRIPT);
    // The grep drops the "*" row, where idxstats puts reads with no contig. The script reports per
    // contig and writes no such row.
    const std::string expected = fixture->shell("samtools idxstats in.bam | grep -v '^\\*'");
    // Stops a broken samtools command from passing as a match between two empty texts.
    ASSERT_NE(expected, "");
    // Small windows put one read into several fetches, which the script's start test must count
    // once. With windows 0-90 and 90-180, a read starting at 80 and ending at 130 counts only in
    // the first.
    for (const char* options : {"-t 4", "-t 1 --traverse_param 700/90"}) {
        SCOPED_TRACE(options);
        const DriverRun run =
            fixture->driver(std::string(options) + " -r ref.fa -i in.bam --algo Python count.py Counter out.txt");
        // Must be fatal: both runs write out.txt, so after a failed second run the first run's
        // file could still match.
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(testkit::readFile(fixture->file("out.txt")), expected);
    }
}

struct FailCase {
    // Becomes part of the script's file name and the test's suffix, so it must be unique and hold
    // only letters, digits or underscores.
    const char* name;
    const char* script;
    int status;
    // Each must occur somewhere in the text; their order is not checked.
    std::vector<std::string> errHas;  // substrings of standard error
};

class PythonScriptFailTest : public PythonScriptTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(PythonScriptFailTest, PrintsThePythonErrorAndExits) {
    const FailCase& c = GetParam();
    const std::string script = std::string("fail_") + c.name + ".py";
    testkit::writeFile(fixture->file(script), c.script);
    // Never importable: the working directory is not on sys.path.
    testkit::writeFile(fixture->file("planted_module.py"), "planted = True\n");
    // No class name or arguments follow the script, unlike the counter run. RAISING_STEP is
    // therefore reached through its class Algo, whose constructor takes ctx alone.
    const DriverRun run = fixture->driver("-t 2 -r ref.fa -i in.bam --algo Python " + script);
    EXPECT_EQ(run.status, c.status) << run.err;
    for (const std::string& text : c.errHas) EXPECT_NE(run.err.find(text), std::string::npos) << text << "\n" << run.err;
}

// The message carries the window's start, but two threads may fail on different windows first, so
// the case matches only "ValueError: bad window".
const char* RAISING_STEP = R"(
class Eng:
    def start(self):
        pass
    def step(self, start, end):
        raise ValueError("bad window %d" % start)
    def stop(self):
        return None
class Algo:
    def __init__(self, ctx):
        pass
    def open(self):
        pass
    def engine(self, ctx):
        return Eng()
    def accumulate(self, value):
        pass
    def close(self):
        pass
)";

// The script's own exit code does not become the driver's: sys.exit(7) while loading is reported
// as "SystemExit: 7", and the run ends with 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, PythonScriptFailTest,
    ::testing::Values(
        // A failing method stops the traversal: the init/traversal/finish exit.
        FailCase{"RaisingStep", RAISING_STEP, 255,
                 {"Traceback (most recent call last)", "ValueError: bad window", "Python: python execution error"}},
        // Load failures are command-line faults.
        FailCase{"TopLevelExit", "import sys\nsys.exit(7)\n", 1, {"SystemExit: 7", "Python: Error loading script file"}},
        FailCase{"PlantedModule", "import planted_module\n", 1,
                 {"ModuleNotFoundError: No module named 'planted_module'", "Python: Error loading script file"}}),
    [](const ::testing::TestParamInfo<FailCase>& info) { return std::string(info.param.name); });

}  // namespace
