// The ends of a run that does not end normally: a failure exit, a fatal
// signal and the stop signals remove the recorded run directory with its
// files, kill the recorded child groups and run the output flushers (all
// but the fatal signal); only the first exit decides the status; a SIGPIPE
// from a closed socket is no stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "base/CrashHandler.h"
#include "base/RunExit.h"
#include "base/StopSignals.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testkit::TempDir;
using testkit::writeFile;

// Set in the child before it ends; the flusher leaves a file there.
std::string flushedMark;

// Leaves no mark when no descriptor is free.
void markFlushed() {
    if (FILE* f = fopen(flushedMark.c_str(), "w")) fclose(f);
}

// Whether `pid` is gone (or a zombie waiting for its reaper) within 5 s;
// kills it when not.
bool processEnds(pid_t pid) {
    for (int i = 0; i < 50; ++i) {
        if (kill(pid, 0) != 0) return true;
        std::string stat;
        try {
            stat = testkit::readFile("/proc/" + std::to_string(pid) + "/stat");
        } catch (const std::exception&) {
            return true;
        }
        const size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    return false;
}

class RunExitDeathTest : public testing::Test {
protected:
    // The child works on the files the parent made and checks.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

TEST_F(RunExitDeathTest, EveryEndRemovesTheRunDirectory) {
    struct End {
        const char* name;
        std::function<void()> end;
        std::function<bool(int)> status;
        bool flushes;
    };
    const End ends[] = {
        {"failure", [] { exitAfterFailure(3); }, testing::ExitedWithCode(3), true},
        {"failure with every descriptor in use",
         [] {
             const struct rlimit few = {64, 64};
             setrlimit(RLIMIT_NOFILE, &few);
             while (open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
             }
             exitAfterFailure(4);
         },
         testing::ExitedWithCode(4), false},
        {"SIGTERM",
         [] {
             installStopSignals();
             kill(getpid(), SIGTERM);
             pause();
         },
         testing::ExitedWithCode(128 + SIGTERM), true},
        {"SIGHUP on a thread that unblocked it",
         [] {
             installStopSignals();
             std::thread([] {
                 sigset_t hup;
                 sigemptyset(&hup);
                 sigaddset(&hup, SIGHUP);
                 pthread_sigmask(SIG_UNBLOCK, &hup, nullptr);
                 pthread_kill(pthread_self(), SIGHUP);
             }).join();
             pause();
         },
         testing::ExitedWithCode(128 + SIGHUP), true},
        {"fatal signal",
         [] {
             installCrashHandlers();
             raise(SIGSEGV);
         },
         testing::KilledBySignal(SIGSEGV), false},
    };
    for (const End& e : ends) {
        SCOPED_TRACE(e.name);
        TempDir dir;
        const std::string runDir = dir.file("job12"), flushed = dir.file("flushed");
        ASSERT_EQ(mkdir(runDir.c_str(), 0700), 0);
        for (int i = 0; i < 20; ++i) writeFile(runDir + "/part_" + std::to_string(i), "x");
        const std::string childPid = dir.file("child.pid");
        EXPECT_EXIT(
            {
                alarm(20);  // a stop that never comes fails, not hangs
                flushedMark = flushed;
                addOutputFlusher(markFlushed);
                setRunDirectoryToRemove(runDir);
                // A child leading its own group, as the run's mapper does.
                const pid_t child = fork();
                if (child == 0) {
                    setpgid(0, 0);
                    // Nothing of the test's pipes stays open in it.
                    for (int fd = 3; fd < 1024; ++fd) close(fd);
                    execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
                    _exit(127);
                }
                setpgid(child, child);
                enterChildGroup(child);
                writeFile(childPid, std::to_string(child));
                e.end();
            },
            e.status, "");
        EXPECT_FALSE(fs::exists(runDir));
        EXPECT_FALSE(fs::exists(runDir + ".removing"));
        EXPECT_EQ(fs::exists(flushed), e.flushes);
        EXPECT_TRUE(processEnds(std::stoi(testkit::readFile(childPid))));
    }
}

// A thread that fails while another exit is under way stays silent and
// leaves the status to the first one.
TEST_F(RunExitDeathTest, TheFirstExitDecidesTheStatus) {
    EXPECT_EXIT(
        {
            claimExit();
            std::thread([] { exitAfterFailure(9); }).detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            exitAfterFailure(5);
        },
        testing::ExitedWithCode(5), "");
}

// Once a failing thread claims the exit, status lines from the others stop:
// the failure's text is the last line, whatever the threads' timing.
TEST_F(RunExitDeathTest, NoStatusLineFollowsTheFailure) {
    EXPECT_EXIT(
        {
            printWhileRunning("progress 10%\n");
            claimExit();
            std::thread([] { printWhileRunning("progress 20%\n"); }).join();
            printFailure("Error: it failed");
            exitAfterFailure(7);
        },
        testing::ExitedWithCode(7), "^progress 10%\nError: it failed\n$");
}

// A flush that never ends (a reader that stopped reading, a script holding
// the interpreter lock) keeps a stop from ending the process for a few
// seconds at most.
TEST_F(RunExitDeathTest, AStuckFlushDoesNotHoldTheStop) {
    EXPECT_EXIT(
        {
            alarm(20);
            addOutputFlusher([] {
                for (;;) pause();
            });
            installStopSignals();
            kill(getpid(), SIGTERM);
            for (;;) pause();
        },
        testing::ExitedWithCode(128 + SIGTERM), "");
}

// SIGPIPE stops the run only when standard error (or output) lost its
// reader: a write to a closed socket just fails with EPIPE.
TEST_F(RunExitDeathTest, SigpipeStopsOnlyForABrokenStandardStream) {
    EXPECT_EXIT(
        {
            alarm(20);
            installStopSignals();
            int pair[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) _exit(1);
            close(pair[1]);
            if (write(pair[0], "x", 1) != -1 || errno != EPIPE) _exit(2);
            int pipeFds[2];
            if (pipe(pipeFds) != 0) _exit(3);
            close(pipeFds[0]);
            dup2(pipeFds[1], STDERR_FILENO);
            (void)!write(STDERR_FILENO, "x", 1);
            pause();
        },
        testing::ExitedWithCode(128 + SIGPIPE), "");
}

}  // namespace
