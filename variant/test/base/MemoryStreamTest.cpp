/*
 * Checks a read-only FILE stream over a block of memory: reading up to its end, refusing other
 * modes, and seeking within its bounds.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "base/MemoryStream.h"

namespace {

const char DATA[] = "0123456789";  // 10 bytes used
// The array also holds a terminating NUL, which SIZE leaves out and the stream must not deliver.
constexpr size_t SIZE = 10;

struct StreamCloser {
    void operator()(FILE* f) const { fclose(f); }
};
using Stream = std::unique_ptr<FILE, StreamCloser>;

TEST(MemoryStream, ReadsTheBufferOnly) {
    Stream s(openMemoryStream(DATA, SIZE, "r"));
    ASSERT_TRUE(s);
    char buffer[32];
    EXPECT_EQ(fread(buffer, 1, sizeof buffer, s.get()), SIZE);
    EXPECT_EQ(std::string(buffer, SIZE), "0123456789");
    EXPECT_EQ(fgetc(s.get()), EOF);
    EXPECT_EQ(fputc('x', s.get()), EOF);
}

TEST(MemoryStream, OnlyModeR) {
    for (const char* mode : {"w", "rb", "r+", ""}) {
        SCOPED_TRACE(mode);
        // Library calls do not clear errno on success, so an old value could pass for the expected
        // one.
        errno = 0;
        EXPECT_EQ(openMemoryStream(DATA, SIZE, mode), nullptr);
        EXPECT_EQ(errno, EPERM);
    }
}

TEST(MemoryStream, SeekRules) {
    struct Case {
        const char* name;
        long offset;
        int whence;
        bool ok;
        // A refused seek must leave the position at 2. Seeking to 10, the size itself, is allowed,
        // but the next read gives EOF.
        long position;  // after the seek
        int next;       // next character read
    };
    // Each case starts after reading two bytes (position 2).
    const Case cases[] = {
        {"to size from start", 10, SEEK_SET, true, 10, EOF},
        {"past size from start", 11, SEEK_SET, false, 2, '2'},
        {"before start", -1, SEEK_SET, false, 2, '2'},
        {"from end", -3, SEEK_END, true, 7, '7'},
        {"past end from end", 1, SEEK_END, false, 2, '2'},
        {"forward from current", 3, SEEK_CUR, true, 5, '5'},
        {"before start from current", -3, SEEK_CUR, false, 2, '2'},
        {"back to start", 0, SEEK_SET, true, 0, '0'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s(openMemoryStream(DATA, SIZE, "r"));
        ASSERT_TRUE(s);
        fgetc(s.get());
        fgetc(s.get());
        errno = 0;
        EXPECT_EQ(fseek(s.get(), c.offset, c.whence), c.ok ? 0 : -1);
        if (!c.ok) {
            EXPECT_EQ(errno, EINVAL);
        }
        // The position is read first, because fgetc moves it.
        EXPECT_EQ(ftell(s.get()), c.position);
        EXPECT_EQ(fgetc(s.get()), c.next);
    }
}

}  // namespace
