// The read name sets: one contract tested on the in-memory and the LMDB set,
// then what only one of them does (long names, map growth, files on disk,
// LMDB failures).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Exception.h"
#include "readdata/filter/ReadNameSet.h"
#include "support/TestSupport.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Each typed test runs once per set class and works through StringSetBase alone, so it can only
// check what both classes share. Behaviour of a single class belongs in the plain tests further
// down.
template <class Set>
class ReadNameSetTest : public testing::Test {
protected:
    std::unique_ptr<StringSetBase> makeSet() {
        if constexpr (std::is_same_v<Set, StringMdbSet>) {
            // The file lies in the fixture's directory, which outlives the set because the set is
            // a local of the test body.
            return std::make_unique<StringMdbSet>(dir.file("set.db"), "w", 1 << 20);
        } else {
            return std::make_unique<StringHashSet>();
        }
    }
    testkit::TempDir dir;
};

using SetTypes = testing::Types<StringHashSet, StringMdbSet>;
TYPED_TEST_SUITE(ReadNameSetTest, SetTypes);

TYPED_TEST(ReadNameSetTest, AddsDistinctNamesAndComparesWholeBytes) {
    // `this->` is needed because the fixture is a dependent base class in a typed test; without it
    // the name would not be found.
    std::unique_ptr<StringSetBase> set = this->makeSet();
    EXPECT_EQ(set->size(), 0u);
    // add() returns true for the repeated read1 as well, so its result does not say whether a name
    // was new. Five calls leave four names.
    for (const char* name : {"read1", "read2", "read1", "Read1", "read10"}) EXPECT_TRUE(set->add(name));
    EXPECT_EQ(set->size(), 4u);
    for (const char* name : {"read1", "read2", "Read1", "read10"}) EXPECT_TRUE(set->contains(name)) << name;
    // Near misses: a prefix, a trailing blank, another case, a longer name and the empty name.
    for (const char* name : {"read", "read1 ", "READ1", "read100", ""}) EXPECT_FALSE(set->contains(name)) << name;
}

TYPED_TEST(ReadNameSetTest, LoadsNameFilesSkippingCommentsAndTrimmingBlanks) {
    std::unique_ptr<StringSetBase> set = this->makeSet();
    // A '#' starts a comment only in the first column, so the line with a blank before it is a
    // name once trimmed. The carriage return after r2 is trimmed too, and r3 counts although no
    // newline ends it.
    testkit::writeFile(this->dir.file("names.txt"), "#header line\n  r1\t\nr2\r\n # not a comment\nr3");
    ASSERT_TRUE(set->loadFile(this->dir.file("names.txt")));
    for (const char* name : {"r1", "r2", "# not a comment", "r3"}) EXPECT_TRUE(set->contains(name)) << name;
    EXPECT_FALSE(set->contains("#header line"));
    EXPECT_FALSE(set->contains("  r1"));

    // Cleared first so that ENOENT can only come from loadFile, and checked right after the call,
    // before anything else can change errno.
    errno = 0;
    EXPECT_FALSE(set->loadFile(this->dir.file("missing.txt")));
    EXPECT_EQ(errno, ENOENT);
    // A directory opens but cannot be read: a failure, not an empty list.
    EXPECT_FALSE(set->loadFile(this->dir.path()));
}

TEST(StringHashSetTest, NamesLongerThanAChunkAndManyChunks) {
    StringHashSet set;
    // Too long for one chunk. The short names added before and after it show that storing it
    // disturbs neither earlier nor later entries.
    const std::string huge(StringHashSet::CHUNK_SIZE + 100, 'h');
    set.add("before");
    set.add(huge.c_str());
    set.add("after");
    for (int i = 0; i < 200000; ++i) set.add(("name" + std::to_string(i)).c_str());
    EXPECT_TRUE(set.contains(huge.c_str()));
    // The same letters, one fewer: the length has to count.
    EXPECT_FALSE(set.contains(huge.substr(1).c_str()));
    EXPECT_TRUE(set.contains("before"));
    EXPECT_TRUE(set.contains("after"));
    EXPECT_TRUE(set.contains("name199999"));
    // 200000 numbered names plus "before", the huge one and "after".
    EXPECT_EQ(set.size(), 200003u);

    // A line over 65,535 bytes arrives in pieces, each a name.
    testkit::TempDir dir;
    testkit::writeFile(dir.file("long.txt"), std::string(70000, 'x') + "\n");
    StringHashSet pieces;
    ASSERT_TRUE(pieces.loadFile(dir.file("long.txt")));
    // The 70000 letters arrive as 65535 and then 4465, two names because their lengths differ.
    EXPECT_EQ(pieces.size(), 2u);
    EXPECT_TRUE(pieces.contains(std::string(65535, 'x').c_str()));
    EXPECT_TRUE(pieces.contains(std::string(70000 - 65535, 'x').c_str()));
}

TEST(StringMdbSetTest, GrowsTheMapAndPersistsForReaders) {
    testkit::TempDir dir;
    const std::string path = dir.file("dups.db");
    {
        // 64 KiB is too little for 6000 names, so the map has to grow while names are added, one
        // by one and then in a batch. The block closes the set before the file is examined and
        // reopened.
        StringMdbSet set(path, "w", 64 * 1024);
        for (int i = 0; i < 3000; ++i) set.add(("read:" + std::to_string(i)).c_str());
        std::vector<std::string> batch;
        for (int i = 3000; i < 6000; ++i) batch.push_back("read:" + std::to_string(i));
        set.addAll(batch);
        EXPECT_GT(set.mapsize(), size_t(64 * 1024));
        EXPECT_EQ(set.size(), 6000u);
        // remove() gives 0 for a name that was held and -1 for one that was not.
        EXPECT_EQ(set.remove("read:5"), 0);
        EXPECT_EQ(set.remove("read:5"), -1);
    }
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // umask can only be read by setting it, so it is put back at once. It belongs to the whole
    // process, and no other thread has been started yet.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0644 & ~mask);
    // LMDB would put its lock file at this path; the set opens with MDB_NOLOCK, so there is none.
    EXPECT_EQ(stat((path + "-lock").c_str(), &info), -1) << "no lock file";

    const StringMdbSet reader(path, "r", 10485760);
    EXPECT_EQ(reader.size(), 5999u);
    EXPECT_FALSE(reader.contains("read:5"));
    // Lookups from several threads at once.
    std::vector<std::thread> threads;
    // Each thread counts in its own element and the vector is read after the joins, so the
    // counters need no lock.
    std::vector<int> found(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 6000; ++i) found[size_t(t)] += reader.contains(("read:" + std::to_string(i)).c_str());
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Every thread finds all 6000 names but the removed read:5.
    EXPECT_EQ(found, std::vector<int>(4, 5999));
}

TEST(StringMdbSetTest, FailuresPrintTheCallAndThrow) {
    testkit::TempDir dir;
    CaptureStderr();
    EXPECT_THROW_MSG(StringMdbSet(dir.file("absent.db"), "r", 10485760), RuntimeError, "mdb failed");
    std::string messages = GetCapturedStderr();
    // The message carries the source text of the failing call, so renaming a variable or
    // reordering the flags there changes what is expected here.
    EXPECT_NE(messages.find(": mdb_env_open(env, filename_.c_str(), MDB_NOSYNC | flag | MDB_NOSUBDIR | MDB_NOLOCK, "
                            "0644): No such file or directory\n"),
              std::string::npos)
        << messages;
    // The path is accepted at the start of the message or after a directory, since its form
    // depends on how the source file was named to the compiler.
    EXPECT_EQ(messages.rfind("variant/src/readdata/filter/ReadNameSet.cpp:", 0) == 0 ||
                  messages.find("/variant/src/readdata/filter/ReadNameSet.cpp:") != std::string::npos,
              true)
        << messages;

    {
        StringMdbSet writer(dir.file("ro.db"), "w", 1 << 20);
        writer.add("x");
    }
    StringMdbSet reader(dir.file("ro.db"), "r", 10485760);
    CaptureStderr();
    // The environment was opened for reading, so the write transaction already fails when it
    // begins. The lookups that follow show that the reader still works after the throw.
    EXPECT_THROW_MSG(reader.add("y"), RuntimeError, "mdb failed");
    messages = GetCapturedStderr();
    EXPECT_NE(messages.find(": mdb_txn_begin(env_, NULL, 0, &txn): "), std::string::npos) << messages;
    EXPECT_TRUE(reader.contains("x"));
    EXPECT_FALSE(reader.contains("y"));
    // Longer than any key can be: not held, and no failure.
    EXPECT_FALSE(reader.contains(std::string(2000, 'x').c_str()));

    // A file that is not an LMDB file.
    testkit::writeFile(dir.file("text.db"), "r1\nr2\n");
    CaptureStderr();
    // The file exists and can be read, so it is LMDB's own check of the contents that refuses it.
    EXPECT_THROW_MSG(StringMdbSet(dir.file("text.db"), "r", 10485760), RuntimeError, "mdb failed");
    EXPECT_NE(GetCapturedStderr().find("mdb_env_open"), std::string::npos);
}

}  // namespace
