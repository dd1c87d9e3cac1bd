// How a run ends when it is stopped or fails: SIGTERM, SIGINT and a broken
// standard error stop an eight-thread traversal with 128 + the signal and
// leave neither the output, nor a temporary file, nor the run directory;
// failed runs remove their run directory and still write out what a script
// printed; a stale private run directory under our process id is reused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "e2e/E2EFixture.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using e2e::Fixture;

// Sleeps in every step (after `go` exists) and makes `marker` once two
// shards are merged, so the run is mid-traversal with merged output then.
const char* SLOW_SCRIPT = R"(
import os, time
class Eng:
    def __init__(self, go):
        self.go = go
    def start(self):
        pass
    def step(self, start, end):
        while not os.path.exists(self.go):
            time.sleep(0.01)
        time.sleep(0.2)
    def stop(self):
        return 1
class Algo:
    def __init__(self, ctx, marker, go):
        self.marker = marker
        self.go = go
        self.merged = 0
        print("script started")
    def open(self):
        pass
    def engine(self, ctx):
        return Eng(self.go)
    def accumulate(self, value):
        self.merged += 1
        if self.merged == 2:
            open(self.marker, "w").close()
    def close(self):
        pass
)";

// One driver run started in the background: its own TMPDIR and output
// directory, standard output to a file, standard error to a file or a pipe.
class BackgroundRun {
public:
    BackgroundRun(const Fixture& fixture, const std::string& name, bool stderrToPipe)
        : tmp(fixture.file(name + "_tmp")),
          out(fixture.file(name + "_out")),
          marker(fixture.file(name + ".marker")),
          go(fixture.file(name + ".go")) {
        // Fresh for each run, also when a test is repeated.
        for (const std::string& path : {tmp, out, marker, go}) fs::remove_all(path);
        fs::create_directories(tmp);
        fs::create_directories(out);
        testkit::writeFile(fixture.file("slow.py"), SLOW_SCRIPT);
        const std::string command = "cd '" + fixture.dir + "' && TMPDIR='" + tmp + "' BREVANTO_TMPDIR= exec '" +
                                    fixture.driverPath + "' -t 8 --traverse_param 2000/500 -r ref.fa -i in.bam" +
                                    " --algo ReadWriter '" + out + "/out.bam' --algo Python slow.py Algo '" + marker +
                                    "' '" + go + "' >'" + out + ".stdout'" +
                                    (stderrToPipe ? "" : " 2>'" + out + ".stderr'");
        int fds[2] = {-1, -1};
        if (stderrToPipe) {
            EXPECT_EQ(pipe(fds), 0);
        }
        pid = fork();
        if (pid == 0) {
            // The driver gets the default dispositions whatever this process has.
            for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            if (stderrToPipe) {
                dup2(fds[1], STDERR_FILENO);
                close(fds[0]);
                close(fds[1]);
            }
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (stderrToPipe) {
            close(fds[1]);
            errRead = fds[0];
        }
    }
    ~BackgroundRun() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (errRead >= 0) close(errRead);
    }

    // Waits up to testkit::WAIT_SECONDS for `path` to exist.
    static bool waitForFile(const std::string& path) {
        return testkit::waitFor([&] { return fs::exists(path); });
    }
    // The exit status, or -1 when the run ended by a signal or did not exit
    // within testkit::WAIT_SECONDS (the destructor kills it then). Once it
    // is reaped, nothing of the run can still make a file.
    int waitExit() {
        int status = 0;
        if (!testkit::waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; })) return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Everything left in the run's output and temporary directories.
    std::string leftovers() const {
        std::string left;
        for (const std::string& dir : {out, tmp}) {
            for (const auto& entry : fs::recursive_directory_iterator(dir)) left += entry.path().string() + "\n";
        }
        return left;
    }

    const std::string tmp, out, marker, go;
    pid_t pid = -1;
    int errRead = -1;
};

class RunEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixture = Fixture::get();
        if (!fixture) FAIL() << "samtools missing";
    }
    const Fixture* fixture = nullptr;
};

TEST_F(RunEndTest, StopSignalsMidTraversalLeaveNothing) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        const std::string name = "stopped" + std::to_string(sig);
        BackgroundRun run(*fixture, name, false);
        testkit::writeFile(run.go, "");
        ASSERT_TRUE(BackgroundRun::waitForFile(run.marker)) << "two shards merged";
        ASSERT_EQ(kill(run.pid, sig), 0);
        EXPECT_EQ(run.waitExit(), 128 + sig);
        EXPECT_EQ(run.leftovers(), "");
        EXPECT_EQ(testkit::readFile(run.out + ".stdout"), "script started\n");
        const std::string err = testkit::readFile(run.out + ".stderr");
        EXPECT_NE(err.find("Error: Stopped by signal " + std::to_string(sig) + " ("), std::string::npos) << err;
    }
}

// Like `driver ... 2>&1 | head -1`: the reader of standard error goes after
// the first line, and the next progress line stops the run.
TEST_F(RunEndTest, BrokenStandardErrorStopsTheRun) {
    BackgroundRun run(*fixture, "broken", true);
    std::string first;
    for (char c = 0; c != '\n';) {
        ASSERT_EQ(read(run.errRead, &c, 1), 1) << first;
        first += c;
    }
    EXPECT_EQ(first.rfind("cmdline: ", 0), 0u) << first;
    close(run.errRead);
    run.errRead = -1;
    testkit::writeFile(run.go, "");
    EXPECT_EQ(run.waitExit(), 128 + SIGPIPE);
    EXPECT_EQ(run.leftovers(), "");
    EXPECT_EQ(testkit::readFile(run.out + ".stdout"), "script started\n");
}

// A script that prints and leaves a file of its own in the run directory;
// the run then fails on an algo segment (1) or in a step (255).
const char* PRINTING_SCRIPT = R"(
class Eng:
    def start(self):
        pass
    def step(self, start, end):
        print("step at %d" % start)
        raise ValueError("bad window")
    def stop(self):
        return None
class Algo:
    def __init__(self, ctx):
        self.part = ctx.tempfile("scratch.txt", 4)
        print("made " + self.part.split("/")[-1][:8])
    def open(self):
        pass
    def engine(self, ctx):
        return Eng()
    def accumulate(self, value):
        pass
    def close(self):
        pass
)";

TEST_F(RunEndTest, FailedRunsRemoveTheRunDirectoryAndWriteOutScriptOutput) {
    struct Case {
        const char* name;
        const char* moreAlgos;
        int status;
        const char* stdoutText;
    };
    const Case cases[] = {
        {"AlgoRefused", " --algo NoSuchAlgo", 1, "made scratch_\n"},
        {"StepRaises", "", 255, "made scratch_\nstep at 0\n"},
    };
    testkit::writeFile(fixture->file("printing.py"), PRINTING_SCRIPT);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tmp = fixture->file(std::string("failed_") + c.name + "_tmp");
        fs::create_directories(tmp);
        const std::string stdoutFile = tmp + ".stdout";
        const testkit::CommandResult result =
            testkit::runCommand("cd '" + fixture->dir + "' && TMPDIR='" + tmp + "' BREVANTO_TMPDIR= '" +
                                fixture->driverPath + "' -t 1 -r ref.fa -i in.bam --algo Python printing.py" +
                                c.moreAlgos + " >'" + stdoutFile + "' 2>/dev/null");
        EXPECT_EQ(result.status, c.status);
        EXPECT_TRUE(fs::is_empty(tmp)) << "run directory left";
        EXPECT_EQ(testkit::readFile(stdoutFile), c.stdoutText);
    }
}

// The driver runs under a shell that makes job<its pid> and then execs it,
// so the directory stands where the run directory goes.
TEST_F(RunEndTest, StaleRunDirectoryIsReusedOnlyWhenPrivate) {
    struct Case {
        const char* mode;
        int status;
        bool kept;
    };
    for (const Case& c : {Case{"700", 0, false}, Case{"755", 1, true}}) {
        SCOPED_TRACE(c.mode);
        const std::string tmp = fixture->file(std::string("stale_") + c.mode);
        fs::create_directories(tmp);
        const std::string job = "'" + tmp + "'/job$$";
        const testkit::CommandResult result = testkit::runCommand(
            "cd '" + fixture->dir + "' && mkdir -m " + c.mode + " " + job + " && echo x >" + job +
            "/calls_3_Ab12Cd.vcf && echo $$ && TMPDIR='" + tmp + "' BREVANTO_TMPDIR= exec '" + fixture->driverPath +
            "' -t 2 -r ref.fa -i in.bam --algo ReadWriter '" + tmp + ".bam' 2>'" + tmp + ".err'");
        EXPECT_EQ(result.status, c.status);
        const std::string runDir = tmp + "/job" + result.output.substr(0, result.output.size() - 1);
        EXPECT_EQ(fs::exists(runDir + "/calls_3_Ab12Cd.vcf"), c.kept);
        EXPECT_EQ(fs::exists(runDir), c.kept);
        const std::string err = testkit::readFile(tmp + ".err");
        if (c.kept) {
            EXPECT_NE(err.find("\nFailed to create temporary directory " + runDir + ": File exists\n"),
                      std::string::npos)
                << err;
        } else {
            EXPECT_TRUE(fs::exists(tmp + ".bam")) << err;
        }
    }
}

}  // namespace
