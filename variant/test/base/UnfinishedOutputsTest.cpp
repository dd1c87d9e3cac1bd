// The table of unfinished outputs: a failure sweep or a fatal signal removes
// the files still in it and nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "base/CrashHandler.h"
#include "base/UnfinishedOutputs.h"
#include "support/TestSupport.h"

namespace {

using testkit::TempDir;
using testkit::writeFile;

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

TEST(UnfinishedOutputs, OnlyRegularFilesAreEntered) {
    TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {std::string(), std::string("-"), std::string("/dev/null"), fifo,
                                    dir.file("missing"), dir.path(), std::string(PATH_MAX, 'x')})
        EXPECT_EQ(enterUnfinishedOutput(path.c_str()), nullptr) << path.substr(0, 40);

    // Leaving with removal takes the file; leaving as finished keeps it.
    const std::string removed = dir.file("removed"), kept = dir.file("kept");
    writeFile(removed, "x");
    writeFile(kept, "x");
    EXPECT_TRUE(leaveUnfinishedOutput(enterUnfinishedOutput(removed.c_str()), true));
    EXPECT_TRUE(leaveUnfinishedOutput(enterUnfinishedOutput(kept.c_str()), false));
    EXPECT_FALSE(exists(removed));
    EXPECT_TRUE(exists(kept));
}

// Both failure exits remove every file still in the table, also more than a
// chunk of them and one entered after the sweep, and leave a finished file,
// a file its owner has claimed (being renamed into place), a file never
// entered and a pipe alone.
TEST(UnfinishedOutputsDeathTest, FailureExitsRemoveOnlyUnfinishedFiles) {
    // The child works on the files the parent made and checks.
    GTEST_FLAG_SET(death_test_style, "fast");
    struct Exit {
        const char* name;
        std::function<void(const std::string& late)> end;
        std::function<bool(int)> status;
    };
    const Exit exits[] = {
        {"sweep",
         [](const std::string& late) {
             removeUnfinishedOutputs();
             writeFile(late, "x");
             (void)enterUnfinishedOutput(late.c_str());
             _exit(0);
         },
         testing::ExitedWithCode(0)},
        {"fatal signal",
         [](const std::string& late) {
             writeFile(late, "x");
             (void)enterUnfinishedOutput(late.c_str());
             installCrashHandlers();
             raise(SIGSEGV);
         },
         testing::KilledBySignal(SIGSEGV)},
    };
    for (const Exit& e : exits) {
        SCOPED_TRACE(e.name);
        TempDir dir;
        std::vector<std::string> unfinished;
        for (int i = 0; i < 40; ++i) unfinished.push_back(dir.file("unfinished" + std::to_string(i)));
        const std::string finished = dir.file("finished"), untouched = dir.file("untouched"), fifo = dir.file("pipe"),
                          late = dir.file("late"), claimed = dir.file("claimed");
        for (const std::string& path : unfinished) writeFile(path, "x");
        writeFile(finished, "x");
        writeFile(untouched, "x");
        writeFile(claimed, "x");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        EXPECT_EXIT(
            {
                for (const std::string& path : unfinished) (void)enterUnfinishedOutput(path.c_str());
                (void)leaveUnfinishedOutput(enterUnfinishedOutput(finished.c_str()), false);
                (void)enterUnfinishedOutput(fifo.c_str());
                if (!claimUnfinishedOutput(enterUnfinishedOutput(claimed.c_str()))) _exit(3);
                e.end(late);
            },
            e.status, "");
        for (const std::string& path : unfinished) EXPECT_FALSE(exists(path)) << path;
        EXPECT_FALSE(exists(late));
        EXPECT_TRUE(exists(finished));
        EXPECT_TRUE(exists(claimed));
        EXPECT_TRUE(exists(untouched));
        EXPECT_TRUE(exists(fifo));
    }
}

// A sweep on another thread waits for an owner renaming its claimed file
// into place, however long the owner is held up (a loaded machine, a slow
// rename): the exit after it leaves the finished file and no temporary one.
// The owner's stall outlasts the few seconds a sweep once waited at most.
TEST(UnfinishedOutputsDeathTest, SweepWaitsForAnOwnerHeldUpInItsRename) {
    GTEST_FLAG_SET(death_test_style, "fast");
    TempDir dir;
    const std::string temporary = dir.file(".out.tmp"), final = dir.file("out");
    writeFile(temporary, "x");
    EXPECT_EXIT(
        {
            UnfinishedOutput* entry = enterUnfinishedOutput(temporary.c_str());
            std::atomic<bool> claimed{false};
            std::atomic<bool> moved{false};
            std::thread owner([&] {
                if (!claimUnfinishedOutput(entry)) _exit(3);
                claimed = true;
                std::this_thread::sleep_for(std::chrono::seconds(3));
                if (std::rename(temporary.c_str(), final.c_str()) != 0) _exit(4);
                (void)leaveUnfinishedOutput(entry, false);
                moved = true;
            });
            while (!claimed) std::this_thread::yield();
            removeUnfinishedOutputs();
            const bool movedFirst = moved;
            owner.join();
            _exit(movedFirst ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_TRUE(exists(final));
    EXPECT_FALSE(exists(temporary));
}

}  // namespace
