// Outputs under temporary names: the final name holds the previous file (or
// nothing) until keep(), never a partial one; a data file and its index move
// into place in an order that never pairs a new index with an old data file;
// devices, pipes and standard output are written directly and get no index;
// while moves are held, kept files wait under their temporary names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "base/Exception.h"
#include "base/UnfinishedOutputs.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/OutputFileGuard.h"
#include "support/TestSupport.h"

namespace {

using testkit::readFile;
using testkit::TempDir;
using testkit::temporaryOutputs;
using testkit::writeFile;

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Writes `text` through the guard's channel.
void put(OutputFileGuard& guard, const std::string& text) {
    std::unique_ptr<IOHandle> out = guard.openChannel();
    ASSERT_NE(out, nullptr) << std::strerror(errno);
    ASSERT_EQ(out->write(text.data(), int64_t(text.size())), int64_t(text.size()));
    ASSERT_EQ(out->close(), 0);
}

// A run of several outputs: files kept while moves are held (a data file
// with its index, a plain file) stay under temporary names, the guards long
// gone, until the moves are released; then all are in place. A file of the
// scratch folder moves at once.
TEST(OutputFileGuard, HeldMovesWaitForTheRelease) {
    TempDir dir;
    const std::string data = dir.file("a.bam"), index = dir.file("a.bam.bai"), text = dir.file("q.txt");
    writeFile(index, "stale");
    ASSERT_EQ(::mkdir(dir.file("run").c_str(), 0700), 0);
    holdOutputMoves(dir.file("run"));
    {
        // A part file of the run directory is read back during the run.
        OutputFileGuard part(dir.file("run/part.bam"));
        put(part, "part");
        part.keep();
        EXPECT_EQ(readFile(dir.file("run/part.bam")), "part");
    }
    {
        OutputFileGuard guard(data);
        OutputFileGuard indexGuard(index, &guard);
        put(guard, "data");
        put(indexGuard, "index");
        indexGuard.keep();
        guard.keep();
        OutputFileGuard other(text);
        put(other, "text");
        other.keep();
        // A file kept at once does not wait.
        OutputFileGuard table(dir.file("table.tsv"));
        put(table, "table");
        table.keepAtOnce();
        EXPECT_EQ(readFile(dir.file("table.tsv")), "table");
        EXPECT_TRUE(temporaryOutputs(dir.file("table.tsv")).empty());
    }
    EXPECT_FALSE(exists(data));
    EXPECT_EQ(readFile(index), "stale");
    EXPECT_FALSE(exists(text));
    EXPECT_EQ(temporaryOutputs(data).size() + temporaryOutputs(index).size(), 2u);
    EXPECT_EQ(temporaryOutputs(text).size(), 1u);
    releaseHeldOutputs();
    EXPECT_EQ(readFile(data), "data");
    EXPECT_EQ(readFile(index), "index");
    EXPECT_EQ(readFile(text), "text");
    EXPECT_TRUE(temporaryOutputs(data).empty());
    EXPECT_TRUE(temporaryOutputs(text).empty());
    // Released: a keep moves its file at once again.
    OutputFileGuard later(dir.file("later.txt"));
    put(later, "now");
    later.keep();
    EXPECT_EQ(readFile(dir.file("later.txt")), "now");
}

TEST(OutputFileGuard, FinalNameHoldsThePreviousFileUntilKept) {
    TempDir dir;
    for (bool previous : {false, true}) {
        SCOPED_TRACE(previous ? "over a previous file" : "new file");
        for (bool kept : {false, true}) {
            SCOPED_TRACE(kept ? "kept" : "discarded");
            const std::string out = dir.file("out.bam");
            ::unlink(out.c_str());
            if (previous) writeFile(out, "old");
            {
                OutputFileGuard guard(out);
                put(guard, "new");
                const auto temps = temporaryOutputs(out);
                ASSERT_EQ(temps.size(), 1u);
                EXPECT_EQ(temps[0], guard.path());
                EXPECT_EQ(readFile(guard.path()), "new");
                EXPECT_EQ(exists(out), previous);
                if (previous) {
                    EXPECT_EQ(readFile(out), "old");
                }
                if (kept) guard.keep();
            }
            EXPECT_TRUE(temporaryOutputs(out).empty());
            if (kept || previous) {
                EXPECT_EQ(readFile(out), kept ? "new" : "old");
            } else {
                EXPECT_FALSE(exists(out));
            }
        }
    }
    // The mode is the one a plain create gives (0666 less the umask).
    const std::string plain = dir.file("plain");
    writeFile(plain, "");
    struct stat a, b;
    ASSERT_EQ(::stat(plain.c_str(), &a), 0);
    ASSERT_EQ(::stat(dir.file("out.bam").c_str(), &b), 0);
    EXPECT_EQ(a.st_mode & 0777, b.st_mode & 0777);
}

// Pairs of data file and index: what lies under the final names after keep,
// after a failed rename of the data file, and when no new index is written.
TEST(OutputFileGuard, DataAndIndexMoveIntoPlaceTogether) {
    TempDir dir;
    const std::string data = dir.file("x.bam"), index = dir.file("x.bam.bai");
    {
        writeFile(data, "old data");
        writeFile(index, "old index");
        OutputFileGuard dataGuard(data);
        put(dataGuard, "new data");
        OutputFileGuard indexGuard(index, &dataGuard);
        put(indexGuard, "new index");
        indexGuard.keep();
        // The index waits for its data file.
        EXPECT_EQ(readFile(index), "old index");
        dataGuard.keep();
        EXPECT_EQ(readFile(data), "new data");
        EXPECT_EQ(readFile(index), "new index");
    }
    {
        // No new index this time (say, records out of its range): the stale
        // one goes with the old data file.
        OutputFileGuard dataGuard(data);
        dataGuard.addIndex(index);
        put(dataGuard, "newer data");
        dataGuard.keep();
        EXPECT_EQ(readFile(data), "newer data");
        EXPECT_FALSE(exists(index));
    }
    {
        // The data file cannot take its final name (a folder appeared there
        // meanwhile): the new index is not left beside what is there.
        const std::string blocked = dir.file("blocked.bam");
        writeFile(blocked + ".bai", "old index");
        OutputFileGuard dataGuard(blocked);
        put(dataGuard, "new data");
        OutputFileGuard indexGuard(blocked + ".bai", &dataGuard);
        put(indexGuard, "new index");
        indexGuard.keep();
        ASSERT_EQ(::mkdir(blocked.c_str(), 0700), 0);
        writeFile(blocked + "/keep", "");
        EXPECT_THROW_MSG(dataGuard.keep(), RuntimeError,
                         "Error: Failed to move output " + blocked + " into place: Is a directory\n");
        EXPECT_FALSE(exists(blocked + ".bai"));
        for (const std::string& name : {blocked, blocked + ".bai"}) EXPECT_TRUE(temporaryOutputs(name).empty());
    }
    {
        // Discarded: neither file nor index is left under any name.
        OutputFileGuard dataGuard(dir.file("gone.bam"));
        put(dataGuard, "data");
        OutputFileGuard indexGuard(dir.file("gone.bam.bai"), &dataGuard);
        put(indexGuard, "index");
        indexGuard.keep();
        EXPECT_TRUE(dataGuard.discard());
        for (const char* name : {"gone.bam", "gone.bam.bai"}) {
            EXPECT_FALSE(exists(dir.file(name)));
            EXPECT_TRUE(temporaryOutputs(dir.file(name)).empty());
        }
    }
}

// Standard output, devices and pipes are written as they are and take no
// index; a link to a regular file is followed, the link stays.
TEST(OutputFileGuard, DirectOutputsAndLinks) {
    TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {std::string("-"), std::string("/dev/null"), fifo}) {
        SCOPED_TRACE(path);
        OutputFileGuard guard(path);
        EXPECT_EQ(guard.path(), path);
        EXPECT_FALSE(guard.takesIndex());
        EXPECT_FALSE(outputTakesIndex(path));
        EXPECT_TRUE(temporaryOutputs(path).empty());
        EXPECT_TRUE(guard.discard());
    }
    struct stat st;
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_TRUE(exists(fifo));
    for (const std::string& path : {dir.file("new.bam"), std::string("s3://bucket/x.bam")})
        EXPECT_TRUE(outputTakesIndex(path)) << path;

    const std::string target = dir.file("target.bam"), link = dir.file("link.bam");
    writeFile(target, "old");
    ASSERT_EQ(::symlink("target.bam", link.c_str()), 0);
    {
        OutputFileGuard guard(link);
        EXPECT_TRUE(guard.takesIndex());
        put(guard, "new");
        guard.keep();
    }
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readFile(target), "new");

    // A folder that does not exist: opening fails with the system's reason.
    OutputFileGuard missing(dir.file("no/such/out.bam"));
    errno = 0;
    EXPECT_EQ(missing.openChannel(), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_NO_THROW(missing.keep());
    EXPECT_FALSE(exists(dir.file("no")));
}

// A failure exit removes the temporary files; a keep() after it fails and
// leaves no final name.
TEST(OutputFileGuardDeathTest, FailureExitRemovesTemporaryFiles) {
    GTEST_FLAG_SET(death_test_style, "fast");
    TempDir dir;
    const std::string data = dir.file("x.bam"), index = dir.file("x.bam.bai");
    EXPECT_EXIT(
        {
            OutputFileGuard dataGuard(data);
            OutputFileGuard indexGuard(index, &dataGuard);
            indexGuard.keep();
            removeUnfinishedOutputs();
            bool refused = false;
            try {
                dataGuard.keep();
            } catch (const RuntimeError& e) {
                refused = std::string(e.what()) ==
                          "Error: Failed to move output " + data + " into place: Operation canceled\n";
            }
            _exit(refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    for (const std::string& name : {data, index}) {
        EXPECT_FALSE(exists(name)) << name;
        EXPECT_TRUE(temporaryOutputs(name).empty()) << name;
    }
}

// A failure exit that comes while other threads are creating outputs leaves
// none of them: not one made just before the exit and not yet in the table,
// nor one made after it. Each round ends at another point of the creators'
// loop.
TEST(OutputFileGuardDeathTest, FailureExitDuringCreationsLeavesNoTemporaryFile) {
    GTEST_FLAG_SET(death_test_style, "fast");
    TempDir dir;
    const std::string data = dir.file("x.bam");
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EXIT(
            {
                std::atomic<int> made{0};
                for (int t = 0; t < 3; ++t) {
                    std::thread([&] {
                        for (;;) {
                            OutputFileGuard guard(data);
                            ++made;
                        }
                    }).detach();
                }
                while (made.load() < 50 * (round + 1)) std::this_thread::yield();
                removeUnfinishedOutputs();
                _exit(0);
            },
            ::testing::ExitedWithCode(0), "");
        ASSERT_TRUE(temporaryOutputs(data).empty()) << temporaryOutputs(data)[0];
    }
}

}  // namespace
