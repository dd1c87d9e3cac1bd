/*
 * Checks how temporary part files are named, created and written, and how the private run
 * directory that holds them is made, emptied and removed. The naming tests go through an engine,
 * which supplies the run directory and shard index, or call the directory form directly. The
 * writer tests replay scripted steps on one writer and compare a transcript of results, then the
 * bytes left on disk. The directory tests put real files, links and permissions under a scratch
 * directory, so they depend on POSIX behaviour. Some change process-wide state such as the umask,
 * the file size limit or environment variables, and put it back before they end.
 */
#include "algo/TempFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>

#include "ArgvBuilder.h"
#include "TestAlgos.h"
#include "base/Exception.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// lstat describes a symbolic link itself and not its target. The mask keeps the set-id and sticky
// bits along with the nine permission bits, so a comparison with 0600 also fails on an unexpected
// extra bit.
mode_t permissions(const std::string& path) {
    struct stat info;
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// An engine of ProbeAlgo whose algo was built with run directory `runDir`
// and whose worker sits at shard `shardIndex`.
struct EngineFixture {
    EngineFixture(const std::string& runDir, int shardIndex) {
        // The run directory must be set before the copy and before the algo is built, since the
        // algo is handed this context.
        mainContext.runDir = runDir;
        worker = mainContext;
        // The worker's copy gets a different directory on purpose: a file expected under `runDir`
        // shows that the path came from the algo's context and not from the worker's.
        worker.runDir = "/worker/copy/is/not/used";
        worker.shard.index = shardIndex;
        algo = std::make_unique<ProbeAlgo>(&mainContext, args.argc(), args.argv());
        engine = algo->createEngine(&worker);
    }
    // The operand is needed because ProbeAlgo throws without an output. Members are destroyed last
    // to first, so the engine goes before its algo, and both go before the contexts and arguments
    // they were given pointers to.
    ArgvBuilder args{"ProbeAlgo", "out.txt"};
    DriverContext mainContext;
    DriverContext worker;
    std::unique_ptr<ProbeAlgo> algo;
    std::unique_ptr<Algo::Engine> engine;
};

TEST(TempFileForEngine, Shard17PartFileIsCreatedInRunDirectory) {
    testkit::TempDir dir;
    EngineFixture fixture(dir.path(), 17);
    TempFile part = tempfileForEngine(*fixture.engine, "out/calls.vcf.gz", 7);
    // Suffix length 7 splits calls.vcf.gz into "calls" and ".vcf.gz"; the shard index and six
    // random characters go between them, and the leading "out/" is dropped. Dots in the scratch
    // path are escaped so that they match literally.
    EXPECT_TRUE(std::regex_match(part.path(), std::regex(std::regex_replace(dir.path(), std::regex("[.]"), "\\.") +
                                                         "/calls_17_[A-Za-z0-9]{6}\\.vcf\\.gz")))
        << part.path();
    EXPECT_TRUE(fs::is_regular_file(part.path()));
    EXPECT_EQ(fs::file_size(part.path()), 0u);
    EXPECT_EQ(permissions(part.path()), 0600u);
    // The caller writes through the descriptor the file was created with.
    ASSERT_GE(part.fd(), 0);
    ASSERT_EQ(write(part.fd(), "part", 4), 4);
    // release() hands the descriptor to the caller: the object reports -1 from then on, and
    // closing becomes the test's job.
    int fd = part.release();
    EXPECT_EQ(part.fd(), -1);
    close(fd);
    EXPECT_EQ(testkit::readFile(part.path()), "part");
}

TEST(TempFileForEngine, WithoutRunDirectoryTheNameComesBackUncreated) {
    testkit::TempDir dir;
    EngineFixture fixture("", 17);
    std::string file = dir.file("calls.vcf.gz");
    TempFile part = tempfileForEngine(*fixture.engine, file, 7);
    // With no run directory the shard index alone makes the name, placed before the suffix and
    // beside the requested file. No descriptor comes back and nothing is created, so opening the
    // file is left to the caller.
    EXPECT_EQ(part.path(), dir.file("calls_17.vcf.gz"));
    EXPECT_EQ(part.fd(), -1);
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // Suffix length 0 means there is nothing to split off, so the index lands after the whole
    // name.
    EXPECT_EQ(tempfileForEngine(*fixture.engine, "out.bam", 0).path(), "out.bam_17");
}

struct NameCase {
    const char* name;
    std::string file;
    // Counted in characters from the end of the name, so 7 covers ".vcf.gz" and 0 means no suffix.
    int suffixLength;
    std::string pattern;  // expected base name inside the directory
};

class TempFileNames : public testing::TestWithParam<NameCase> {};

TEST_P(TempFileNames, BaseNameSuffixAndSixUniqueCharacters) {
    testkit::TempDir dir;
    TempFile first = tempfile(dir.path(), GetParam().file, GetParam().suffixLength);
    // Same arguments while the first file still exists, so the second call has to settle on
    // another name.
    TempFile second = tempfile(dir.path(), GetParam().file, GetParam().suffixLength);
    for (const TempFile* made : {&first, &second}) {
        EXPECT_EQ(fs::path(made->path()).parent_path(), fs::path(dir.path()));
        EXPECT_TRUE(std::regex_match(fs::path(made->path()).filename().string(), std::regex(GetParam().pattern)))
            << made->path();
        EXPECT_TRUE(fs::is_regular_file(made->path()));
    }
    EXPECT_NE(first.path(), second.path());
}

INSTANTIATE_TEST_SUITE_P(Names, TempFileNames,
                         testing::Values(NameCase{"SuffixKept", "calls.vcf.gz", 7, "calls_[A-Za-z0-9]{6}\\.vcf\\.gz"},
                                         NameCase{"NoSuffix", "calls.vcf.gz", 0, "calls\\.vcf\\.gz_[A-Za-z0-9]{6}"},
                                         NameCase{"OnlyTheBaseNameIsUsed", "/some/where/out.bam", 4,
                                                  "out_[A-Za-z0-9]{6}\\.bam"}),
                         [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST(TempFile, FailuresAreErrorsNotAFallbackToTheName) {
    testkit::TempDir dir;
    std::string missing = dir.file("missing");
    EXPECT_THROW_MSG(tempfile(missing, "out/calls.vcf", 4), RuntimeError,
                     "Error: Failed to create temporary file for calls.vcf in directory " + missing +
                         ": No such file or directory\n");
    // The length check looks at the base name: "out/abc" has seven characters, but "abc" minus a
    // suffix of 3 leaves nothing to put before the random part.
    EXPECT_THROW_MSG(tempfile(dir.path(), "out/abc", 3), InvalidArgument,
                     "Error: Temporary file name out/abc is not longer than its suffix length 3\n");
    EngineFixture fixture(dir.path(), 2);
    // The engine form refuses the name as the caller gave it; the message shows .gz without the
    // shard index 2.
    EXPECT_THROW_MSG(tempfileForEngine(*fixture.engine, ".gz", 3), InvalidArgument,
                     "Error: Temporary file name .gz is not longer than its suffix length 3\n");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// ---- PartWriter ----

// What the writer reports, step by step: "ok" or the errno text of a false
// return, and "size=N" where a step asks for it.
struct Transcript {
    std::string text;
    // errno is read right after the step returns, so the writer must leave its error there on each
    // false return, including when it repeats an earlier failure.
    void operator()(bool ok) { text += ok ? "ok " : std::string(strerror(errno)) + " "; }
    void size(const PartWriter& part) { text += "size=" + std::to_string(part.size()) + " "; }
    void note(const std::string& word) { text += word + " "; }
};

// Each case receives a writer that is not open yet and a path where no file exists.
struct PartCase {
    const char* name;
    std::function<void(PartWriter&, const std::string& path, Transcript&)> steps;
    std::string expected;  // the transcript
    std::string bytes;     // the file afterwards ("-" for no file)
};

// Runs `steps` with writes past `limit` bytes failing (EFBIG), not killing.
template <typename Steps>
void withFileLimit(rlim_t limit, Steps steps) {
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; with the signal
    // ignored, write fails with EFBIG instead. The signal is therefore ignored before the limit
    // drops and restored after the limit is back. Lowering just the soft limit lets an
    // unprivileged process raise it again.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = limit;
    sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    steps();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
}

const std::string BIG(70000, 'b');  // more than the writer buffers
const std::string LONG(1500, 'l');  // more than one formatted piece

const PartCase PART_CASES[] = {
    {"ranges_follow_the_writes",
     [](PartWriter& part, const std::string& path, Transcript& t) {
         // The size includes bytes still in the buffer: 2 for "a\n" and 7 for "chr1\t7\n" give 9
         // before any flush. Adding 70000 and 1501 then gives 71510.
         t(part.open(TempFile(path, ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600))));
         t(part.write("a\n"));
         t(part.printf("%s\t%d\n", "chr1", 7));
         t.size(part);
         // Flushed bytes are readable through another descriptor.
         t(part.flush());
         t.note(std::to_string(testkit::readFile(path).size()));
         t(part.write(BIG));
         t(part.printf("%s\n", LONG.c_str()));
         t.size(part);
         t(part.close());
         t.note(part.isOpen() ? "open" : "closed");
     },
     "ok ok ok size=9 ok 9 ok ok size=71510 ok closed ", "a\nchr1\t7\n" + BIG + LONG + "\n"},
    {"open_by_name_truncates",
     [](PartWriter& part, const std::string& path, Transcript& t) {
         // The old text is longer than the new, so a missing truncation would leave its tail in
         // the file.
         testkit::writeFile(path, "old text that goes");
         t(part.open(path));
         t(part.write("new\n"));
         t(part.close());
     },
     "ok ok ok ", "new\n"},
    {"open_failures",
     [](PartWriter& part, const std::string& path, Transcript& t) {
         // A TempFile without a descriptor is not opened by its name instead: the open fails and
         // no file appears. Writing to and closing the unopened writer fail with the same error.
         t(part.open(path + ".missing/part"));
         t(part.open(TempFile(path, -1)));
         t(part.write("x"));
         t(part.close());
     },
     "No such file or directory No such file or directory No such file or directory No such file or directory ", "-"},
    {"first_write_failure_is_kept",
     [](PartWriter& part, const std::string& path, Transcript& t) {
         // The head takes 5 of the 1000 bytes allowed, so 995 bytes of BIG reach the file before
         // the failure. The small write, flush and close that follow must all report that first
         // error, not success.
         withFileLimit(1000, [&] {
             t(part.open(path));
             t(part.write("head\n"));
             t(part.write(BIG));
             t(part.write("x"));
             t(part.flush());
             t(part.close());
         });
     },
     "ok ok File too large File too large File too large File too large ", "head\n" + BIG.substr(0, 995)},
    {"failure_in_the_last_flush_shows_at_close",
     [](PartWriter& part, const std::string& path, Transcript& t) {
         // Six bytes fit in the buffer, so the write succeeds although the limit is 3. The failure
         // surfaces when close flushes, after "abc" has landed, and a second close repeats it.
         withFileLimit(3, [&] {
             t(part.open(path));
             t(part.write("abcdef"));
             t(part.close());
             t(part.close());
         });
     },
     "ok ok File too large File too large ", "abc"},
};

class PartWriterSteps : public testing::TestWithParam<PartCase> {};

TEST_P(PartWriterSteps, TranscriptAndBytes) {
    const PartCase& c = GetParam();
    testkit::TempDir dir;
    const std::string path = dir.file("part");
    {
        // The inner scope destroys the writer before the file is examined, so the bytes compared
        // are the final ones.
        PartWriter part;
        Transcript t;
        c.steps(part, path, t);
        EXPECT_EQ(t.text, c.expected);
    }
    if (c.bytes == "-")
        EXPECT_FALSE(fs::exists(path));
    else  // sizes and heads, not pages of bytes, when it fails
        EXPECT_TRUE(testkit::readFile(path) == c.bytes)
            << testkit::readFile(path).size() << " bytes, starting " << testkit::readFile(path).substr(0, 20);
}

INSTANTIATE_TEST_SUITE_P(Part, PartWriterSteps, testing::ValuesIn(PART_CASES),
                         [](const testing::TestParamInfo<PartCase>& info) { return std::string(info.param.name); });

TEST(RunDirectory, CreatedPrivateEvenUnderARestrictiveUmask) {
    testkit::TempDir dir;
    std::string runDir = runDirectoryPath(dir.path(), 4242);
    EXPECT_EQ(runDir, dir.path() + "/job4242");
    // Under this umask a plain mkdir with mode 0700 would give 0500, a directory its owner cannot
    // write to. The expected 0700 means that the mode must not depend on the umask.
    mode_t old = umask(0277);
    createRunDirectory(runDir);
    // Restored before the checks because the umask applies to the whole process.
    umask(old);
    EXPECT_TRUE(fs::is_directory(runDir));
    EXPECT_EQ(permissions(runDir), 0700u);

    // Our own empty directory is taken as it is.
    EXPECT_NO_THROW(createRunDirectory(runDir));
    EXPECT_TRUE(removeRunDirectory(runDir));
    EXPECT_FALSE(fs::exists(runDir));
}

// A private directory of ours under our process id was left by a dead
// process of ours: its files, links and empty directories go, without
// following a link out of it; the end of the run removes it the same way.
TEST(RunDirectory, StaleOwnDirectoryIsEmptiedAndReused) {
    testkit::TempDir dir;
    const std::string outside = dir.file("outside");
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    testkit::writeFile(outside + "/kept", "x");
    const std::string runDir = dir.file("job77");
    ASSERT_EQ(mkdir(runDir.c_str(), 0700), 0);
    for (int i = 0; i < 300; ++i) testkit::writeFile(runDir + "/calls_" + std::to_string(i) + "_Ab12Cd.vcf.gz", "x");
    // The target holds a file, so cleanup that followed the link would delete outside/kept;
    // removing the link itself leaves it alone.
    fs::create_directory_symlink(outside, runDir + "/link");
    ASSERT_EQ(mkdir((runDir + "/empty").c_str(), 0700), 0);

    ASSERT_NO_THROW(createRunDirectory(runDir));
    EXPECT_TRUE(fs::is_empty(runDir));
    EXPECT_EQ(permissions(runDir), 0700u);
    EXPECT_TRUE(fs::exists(outside + "/kept"));

    testkit::writeFile(runDir + "/part_3_XyZ123.bam", "x");
    EXPECT_TRUE(removeRunDirectory(runDir));
    EXPECT_FALSE(fs::exists(runDir));
    // A directory that no longer exists counts as removed, so a repeated call is harmless.
    EXPECT_TRUE(removeRunDirectory(runDir)) << "already gone";
}

// Entries already under the run directory's name that are not our own fresh
// directory; `make` creates one inside `dir` and returns the run directory.
struct ExistingCase {
    const char* name;
    std::string (*make)(const std::string& dir);
    // The errno text expected at the end of the message.
    const char* error;
};

class ExistingEntry : public testing::TestWithParam<ExistingCase> {};

TEST_P(ExistingEntry, IsRefused) {
    testkit::TempDir dir;
    std::string runDir = GetParam().make(dir.path());
    EXPECT_THROW_MSG(createRunDirectory(runDir), RuntimeError,
                     "Failed to create temporary directory " + runDir + ": " + GetParam().error + "\n");
}

std::string makeRegularFile(const std::string& dir) {
    testkit::writeFile(dir + "/job1", "x");
    return dir + "/job1";
}

// The target is our own directory with mode 0700 and would be accepted under its own name, so the
// refusal comes from the entry being a link.
std::string makeSymlinkToOwnDirectory(const std::string& dir) {
    EXPECT_EQ(mkdir((dir + "/elsewhere").c_str(), 0700), 0);
    fs::create_directory_symlink(dir + "/elsewhere", dir + "/job1");
    return dir + "/job1";
}

std::string makeDirectoryOthersMayEnter(const std::string& dir) {
    EXPECT_EQ(mkdir((dir + "/job1").c_str(), 0700), 0);
    // mkdir's mode is filtered by the umask, so chmod is what guarantees the bits for group and
    // others.
    EXPECT_EQ(chmod((dir + "/job1").c_str(), 0755), 0);
    return dir + "/job1";
}

// Owner and mode are acceptable here, so emptying starts, but it does not descend into
// subdirectories. Removing "sub" while it holds a file fails with "Directory not empty".
std::string makeDirectoryWithFullSubdirectory(const std::string& dir) {
    EXPECT_EQ(mkdir((dir + "/job1").c_str(), 0700), 0);
    EXPECT_EQ(mkdir((dir + "/job1/sub").c_str(), 0700), 0);
    testkit::writeFile(dir + "/job1/sub/planted", "x");
    return dir + "/job1";
}

// Missing parents are not created; just the last path component is.
std::string makeMissingParent(const std::string& dir) {
    return dir + "/missing/job1";
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ExistingEntry,
    testing::Values(ExistingCase{"RegularFile", makeRegularFile, "File exists"},
                    ExistingCase{"SymlinkToOwnDirectory", makeSymlinkToOwnDirectory, "File exists"},
                    ExistingCase{"DirectoryOthersMayEnter", makeDirectoryOthersMayEnter, "File exists"},
                    ExistingCase{"DirectoryWithFullSubdirectory", makeDirectoryWithFullSubdirectory,
                                 "Directory not empty"},
                    ExistingCase{"MissingParent", makeMissingParent, "No such file or directory"}),
    [](const testing::TestParamInfo<ExistingCase>& info) { return std::string(info.param.name); });

TEST(RunDirectory, DirectoryOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a directory to another user";
    testkit::TempDir dir;
    std::string runDir = dir.file("job78");
    ASSERT_EQ(mkdir(runDir.c_str(), 0700), 0);
    // The mode stays 0700, so ownership is the one thing that makes this directory unacceptable.
    ASSERT_EQ(chown(runDir.c_str(), 65534, 65534), 0);
    EXPECT_THROW_MSG(createRunDirectory(runDir), RuntimeError,
                     "Failed to create temporary directory " + runDir + ": File exists\n");
}

TEST(RunDirectory, StaysWhenASubdirectoryIsNotEmpty) {
    testkit::TempDir dir;
    std::string runDir = runDirectoryPath(dir.path(), 9);
    createRunDirectory(runDir);
    testkit::writeFile(runDir + "/left", "x");
    ASSERT_EQ(mkdir((runDir + "/sub").c_str(), 0700), 0);
    testkit::writeFile(runDir + "/sub/deep", "x");
    // Removal goes as far as it can and reports failure by returning false: the top-level file is
    // gone, while the subdirectory and its contents remain.
    EXPECT_FALSE(removeRunDirectory(runDir));
    EXPECT_FALSE(fs::exists(runDir + "/left"));
    EXPECT_TRUE(fs::exists(runDir + "/sub/deep"));
}

// Sets or clears an environment variable for the test's scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied because setenv may invalidate the pointer that getenv returned.
        // A null `value` unsets the variable, while an empty string sets it to empty.
        if (const char* old = getenv(name)) old_ = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

private:
    // Kept as a pointer, not copied, so the name must outlive this object; a string literal does.
    const char* name_;
    // Empty means the variable was not set, which differs from being set to an empty string.
    std::optional<std::string> old_;
};

TEST(RunDirectory, TemporaryDirectoryAlwaysResolves) {
    struct Case {
        const char* option;
        const char* brevanto;
        const char* tmpdir;
        const char* expected;
    };
    // The order is the option, the program's own variable, TMPDIR, then /tmp. An empty string
    // counts as not given: the third row skips two of them to reach "/t".
    const Case cases[] = {
        {"/opt/run", "/b", "/t", "/opt/run"},
        {"", "/b", "/t", "/b"},
        {"", "", "/t", "/t"},
        {"", nullptr, nullptr, "/tmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ScopedEnv brevanto("BREVANTO_TMPDIR", c.brevanto);
        ScopedEnv tmpdir("TMPDIR", c.tmpdir);
        EXPECT_EQ(resolveTempDirectory(c.option), c.expected);
    }
}

}  // namespace
