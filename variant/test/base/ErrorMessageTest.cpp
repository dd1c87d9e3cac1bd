#include "base/ErrorMessage.h"
#include "base/Exception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

std::string dumpToString(const ErrorFormatCatalog& catalog) {
    char* data = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&data, &size);
    catalog.dump(out);
    fclose(out);
    std::string text(data, size);
    free(data);
    return text;
}

TEST(ErrorMessage, PrefixesAndFormats) {
    EXPECT_STREQ(errorMessage("Failed to read %s: %s\n", "a.bam", "No such file or directory"),
                 "Error: Failed to read a.bam: No such file or directory\n");
    EXPECT_STREQ(errorFormat("Invalid QualCal table \"%s\"\n"), "Error: Invalid QualCal table \"%s\"\n");
}

TEST(ErrorMessage, SecondCallOverwritesFirstOnSameThreadOnly) {
    const char* first = errorMessage("first %d\n", 1);
    std::string other;
    std::thread t([&] {
        const char* mine = errorMessage("thread %d\n", 2);
        std::string before = mine;
        // Another thread's message must not disturb this one.
        other = before == mine ? before : "clobbered";
    });
    t.join();
    EXPECT_EQ(other, "Error: thread 2\n");
    EXPECT_STREQ(first, "Error: first 1\n");
    const char* second = errorMessage("other %d\n", 2);
    EXPECT_EQ(first, second);  // same length of format: same buffer position
    EXPECT_STREQ(first, "Error: other 2\n");
}

TEST(ErrorMessage, LongMessageIsCutAndTerminated) {
    std::string big(10000, 'x');
    const char* m = errorMessage("value %s", big.c_str());
    const size_t prefixed = strlen("Error: value %s") + 1;
    EXPECT_EQ(strlen(m), ERROR_MESSAGE_BUFFER_SIZE - prefixed - 1);
    EXPECT_EQ(std::string(m, 13), "Error: value ");
}

TEST(ErrorMessage, RegistryHoldsEveryCallSite) {
    const auto& counts = ErrorFormatCatalog::global().counts();
    auto it = counts.find("Failed to read %s: %s\n");
    ASSERT_NE(it, counts.end());
    EXPECT_GE(it->second, 1);
    EXPECT_NE(counts.find("value %s"), counts.end());
}

TEST(ErrorMessage, ExceptionKeepsText) {
    try {
        throw RuntimeError(errorMessage("bad %s\n", "thing"));
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Error: bad thing\n");
    }
}

TEST(ErrorFormatCatalog, DumpGroupsAndOrder) {
    const char* registry[] = {"zeta %d\n", "Alpha %s\n", "alpha %s\n", "beta", "Alpha %s\n", "gamma\n", "alpha %S\n"};
    const char* replacements[] = {"12) gamma\n", "no paren here", nullptr};
    ErrorFormatCatalog catalog(replacements, registry, registry + sizeof registry / sizeof *registry);
    EXPECT_EQ(catalog.counts().at("Alpha %s\n"), 2);
    // Numbered group first, then -1 in case-insensitive order; "beta" has no
    // newline and runs into the next entry.
    EXPECT_EQ(dumpToString(catalog), "12\tgamma\n-1\tAlpha %s\n-1\tbeta-1\tzeta %d\n");
}

TEST(ErrorFormatCatalog, ClosestEntriesByDistance) {
    const char* replacements[] = {"1) abcd", "2) abxy", "3) zzzz", nullptr};
    ErrorFormatCatalog catalog(replacements, nullptr, nullptr);
    std::vector<std::string> out;
    EXPECT_EQ(catalog.closestEntries("abcx", out, 2), 2);
    EXPECT_EQ(out, (std::vector<std::string>{"abcd", "abxy"}));
    out.clear();
    EXPECT_EQ(catalog.closestEntries("abcx", out, 0), 0);
    // Equal distances keep only one text.
    const char* tied[] = {"1) abcd", "2) abxx", nullptr};
    ErrorFormatCatalog tie(tied, nullptr, nullptr);
    EXPECT_EQ(tie.closestEntries("abcx", out, 5), 1);
}

TEST(ErrorFormatCatalog, ReplacementUsedAsWholeFormat) {
    const char* replacements[] = {"7) Failed %d\n", nullptr};
    ErrorFormatCatalog catalog(replacements, nullptr, nullptr);
    EXPECT_STREQ(catalog.replacements().at("Failed %d\n"), "7) Failed %d\n");
}

}  // namespace
