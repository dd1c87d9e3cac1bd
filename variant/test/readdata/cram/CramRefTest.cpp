// The CRAM reference cache: window hits, partial copies, clamping, release of
// whole-contig windows and the whole-contig loading mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/Exception.h"
#include "readdata/cram/CramRef.h"
#include "readdata/reference/FAHandle.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

using testkit::TempDir;

// A root cache that only the registry knows of, as a run's is when a failure
// ends the process.
[[gnu::noinline]] void registerUnheldCache(const std::string& fasta) {
    CramRef::get(new FAHandle(fasta));
}

class CramRefTest : public ::testing::Test {
protected:
    void SetUp() override {
        bases = testkit::seededBases(13, 50000);
        testkit::writeFasta(dir.file("r.fa"), {{"a", bases, 50}, {"small", "ACGTACGTAC", 10}});
        reference = std::make_unique<FAHandle>(dir.file("r.fa"));
        cache = CramRef::get(reference.get());
    }
    void TearDown() override { releaseCramRef(reference.get()); }

    TempDir dir;
    std::string bases;
    std::unique_ptr<FAHandle> reference;
    CramRef* cache = nullptr;
};

TEST_F(CramRefTest, WindowsAreReusedCopiedAndClamped) {
    const char* a = get_ref(cache, "a", 101, 200, 0, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::string(a, 100), bases.substr(100, 100));
    EXPECT_EQ(cache->fetches, 1);
    // Inside the 16,384-base window: no FASTA read.
    const char* b = get_ref(cache, "a", 5001, 6000, 0, nullptr);
    EXPECT_EQ(std::string(b, 1000), bases.substr(5000, 1000));
    EXPECT_EQ(cache->fetches, 1);
    // Starting inside it and ending beyond: the overlap is copied, the rest read.
    const char* c = get_ref(cache, "a", 16001, 20000, 0, nullptr);
    EXPECT_EQ(std::string(c, 4000), bases.substr(16000, 4000));
    EXPECT_EQ(cache->fetches, 2);
    EXPECT_LT(cache->fetchLength, 16384 + 16384);
    // Past the contig end: cut at the end.
    const char* d = get_ref(cache, "a", 49901, 60000, 0, nullptr);
    EXPECT_EQ(std::string(d, 100), bases.substr(49900, 100));
    for (const char* p : {a, b, c, d}) free_ref(cache, p);
    free_ref(cache, nullptr);
    // A miss first drops every unpinned window (total length limit 0); a
    // whole-contig window goes as soon as it is given back.
    const char* s = get_ref(cache, "small", 1, 10, 0, nullptr);
    EXPECT_EQ(std::string(s, 10), "ACGTACGTAC");
    EXPECT_EQ(cache->windowCount(), 1u);
    EXPECT_EQ(cache->purges, 3);
    free_ref(cache, s);
    EXPECT_EQ(cache->windowCount(), 0u);
    EXPECT_EQ(get_ref_length(cache, "a"), 50000);
    EXPECT_EQ(get_ref_length(cache, "none"), -1);
    EXPECT_THROW_MSG(get_ref(cache, "none", 1, 10, 0, nullptr), RuntimeError, "Error: CramRef: Unknow reference none\n");
}

TEST_F(CramRefTest, WholeContigModeSharesTheRootsLoads) {
    CramRef* child = CramRef::clone(cache);
    int64_t loaded = 0;
    const char* a = get_ref(child, "a", 40001, 40100, 1, &loaded);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::string(a, 100), bases.substr(40000, 100));
    EXPECT_GE(loaded, 40100);
    // Past the end is clamped, so the wait ends.
    const char* b = get_ref(cache, "small", 1, 1000, 1, &loaded);
    EXPECT_EQ(std::string(b, 10), "ACGTACGTAC");
    EXPECT_EQ(loaded, 10);
    CramRef::destroy(child);
}

TEST(CramRefRegistryTest, FailureExitWithARegisteredCacheKeepsItsStatus) {
    // The registry outlives exit: its caches stay reachable, so a leak check
    // at exit (the sanitizer builds) reports nothing and the status stays the
    // process's own. The child runs alone (threadsafe style), so the exit
    // destroys no other test's shared files; its own folder goes before it.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            {
                TempDir dir;
                testkit::writeFasta(dir.file("r.fa"), {{"a", "ACGTACGTAC", 10}});
                registerUnheldCache(dir.file("r.fa"));
            }
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "");
    GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
