/*
 * Runs the IOHandle channels against real files, a pipe and a directory in scratch folders,
 * comparing the bytes, positions and error codes with known data. The first tests drive the
 * virtual calls directly; later ones go through the line, printf, range-copy and C-style helpers
 * built on them. A recorded error stays on its handle and makes a later close() return -1, so
 * tests that provoke failures open a fresh handle per case. Written files are closed before they
 * are read back by path.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "readdata/io/IOHandle.h"
#include "readdata/io/IOHandleC.h"
#include "readdata/io/OpenHandle.h"
#include "support/TestSupport.h"

namespace {

using testkit::readFile;
using testkit::TempDir;
using testkit::writeFile;

// Letters only, so the text holds no newline or NUL that would upset the line and printf tests.
// The i / 97 term shifts the 26-letter cycle: index 97 gives (679 + 1) % 26 = 4, 'e'. The whole
// repeats only after 97 * 26 = 2522 bytes, so data displaced by one 16384-byte buffer does not
// match.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 97) % 26);
    return s;
}

// Reads from the current position, not from the start, so callers seek first if they want the
// whole file. piece must be positive, since a read of 0 bytes returns 0 and would look like the
// end.
std::string readAll(IOHandle& h, int64_t piece) {
    std::string out;
    std::vector<char> buf(piece);
    int64_t got;
    while ((got = h.read(buf.data(), piece)) > 0) out.append(buf.data(), got);
    // The loop also stops on -1; this check tells a read error from the end of data.
    EXPECT_EQ(got, 0);
    return out;
}

TEST(POSIXIOHandle, WritesAndReadsBackAcrossBufferBoundaries) {
    TempDir dir;
    const std::string data = pattern(100000);
    {
        auto w = openHandle(dir.file("a"), "w");
        ASSERT_TRUE(w);
        // Uneven pieces cross the 16 KiB buffer in every way.
        size_t at = 0;
        // Pieces run 1, 4, 13, 40 and so on up to 29524; then 88573 % 40000 gives 8573, and the
        // thirteenth and last piece is cut to the 21426 bytes left.
        for (size_t piece = 1; at < data.size(); piece = piece * 3 + 1) {
            size_t n = std::min(piece % 40000, data.size() - at);
            ASSERT_EQ(w->write(data.data() + at, n), static_cast<int64_t>(n));
            at += n;
            // On a writer a seek by 0 from the current position is the one seek allowed; it must
            // count bytes accepted so far, whether or not they have reached the file.
            ASSERT_EQ(w->seek(0, SEEK_CUR), static_cast<int64_t>(at));
        }
        EXPECT_EQ(w->close(), 0);
    }
    EXPECT_EQ(readFile(dir.file("a")), data);
    auto r = openHandle(dir.file("a"), "r");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 100000);
    EXPECT_GT(r->mtime(), 0);
    char c;
    // An empty read returns 0 without meaning end of data, and must not move the position.
    EXPECT_EQ(r->read(&c, 0), 0);
    EXPECT_EQ(r->seek(0, SEEK_CUR), 0);
    for (int64_t piece : {1, 4095, 16384, 70000}) {
        SCOPED_TRACE(piece);
        // Each round but the first starts at the end of data, so the seek must also make the
        // handle readable again.
        ASSERT_EQ(r->seek(0, SEEK_SET), 0);
        EXPECT_EQ(readAll(*r, piece), data);
        EXPECT_EQ(r->read(&c, 1), 0);
    }
    EXPECT_EQ(fileSizeOf(dir.file("a")), 100000);
    EXPECT_EQ(fileSizeOf(dir.file("missing")), -1);
}

TEST(POSIXIOHandle, WrongDirectionFailsWithEBADF) {
    TempDir dir;
    writeFile(dir.file("in"), "hello");
    // Each call is reduced to an int64_t where -1 means failure: flush() is widened, and a null
    // result of dup() is turned into -1.
    struct Case {
        const char* name;
        bool onWriter;
        std::function<int64_t(IOHandle&)> call;
    } cases[] = {
        {"read on writer", true,
         [](IOHandle& h) {
             char b[4];
             return h.read(b, 4);
         }},
        {"write on reader", false, [](IOHandle& h) { return h.write("x", 1); }},
        {"flush on reader", false, [](IOHandle& h) { return int64_t{h.flush()}; }},
        {"seek on writer", true, [](IOHandle& h) { return h.seek(0, SEEK_SET); }},
        {"dup of writer", true, [](IOHandle& h) { return h.dup() ? int64_t{0} : int64_t{-1}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = c.onWriter ? openHandle(dir.file("out"), "w") : openHandle(dir.file("in"), "r");
        ASSERT_TRUE(h);
        EXPECT_EQ(c.call(*h), -1);
        EXPECT_EQ(h->error(), EBADF);
        EXPECT_STREQ(h->error_text(), strerror(EBADF));
        // The code stays recorded, so close reports the failure.
        EXPECT_EQ(h->close(), -1);
    }
}

TEST(POSIXIOHandle, SeekTargets) {
    TempDir dir;
    const std::string data = pattern(50000);
    writeFile(dir.file("f"), data);
    struct Case {
        const char* name;
        int64_t start;
        int64_t pos;
        int whence;
        int64_t expect;  // -1: fails with EINVAL
    } cases[] = {
        {"set to size", 0, 50000, SEEK_SET, 50000},
        {"set past size", 0, 50001, SEEK_SET, -1},
        {"set negative", 0, -1, SEEK_SET, -1},
        {"end back", 0, -10, SEEK_END, 49990},
        {"end forward", 0, 1, SEEK_END, -1},
        {"cur forward", 20000, 5, SEEK_CUR, 20005},
        {"cur back inside buffer", 20000, -3000, SEEK_CUR, 17000},
        {"cur back far", 40000, -39000, SEEK_CUR, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = openHandle(dir.file("f"), "r");
        ASSERT_TRUE(r);
        std::vector<char> skip(c.start + 1);
        // The start is reached by reading, not seeking, so the relative cases begin with data
        // already consumed through the handle.
        if (c.start) {
            ASSERT_EQ(r->read(skip.data(), c.start), c.start);
        }
        int64_t got = r->seek(c.pos, c.whence);
        EXPECT_EQ(got, c.expect);
        if (c.expect < 0) {
            EXPECT_EQ(r->error(), EINVAL);
            continue;
        }
        EXPECT_EQ(r->seek(0, SEEK_CUR), c.expect);
        char buf[100];
        int64_t n = r->read(buf, sizeof buf);
        // Near the end fewer than 100 bytes come back: 10 from 49990, and none from 50000, where
        // substr at exactly the size still gives an empty string.
        EXPECT_EQ(std::string(buf, n), data.substr(c.expect, 100));
    }
}

TEST(POSIXIOHandle, PipeAllowsOnlyTell) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Six bytes fit in the pipe, so this does not block although nobody reads yet. The write end
    // is closed next, so that the last read finds the end instead of waiting.
    ASSERT_EQ(::write(fds[1], "abcdef", 6), 6);
    ::close(fds[1]);
    POSIXIOHandle r(fds[0], false);
    EXPECT_EQ(r.size(), -1);
    char buf[8];
    ASSERT_EQ(r.read(buf, 2), 2);
    EXPECT_EQ(r.seek(0, SEEK_CUR), 2);
    for (int whence : {SEEK_SET, SEEK_CUR, SEEK_END}) {
        // Even one byte forward from the current position is refused; only the offset 0 with
        // SEEK_CUR works as a tell.
        EXPECT_EQ(r.seek(1, whence), -1);
        EXPECT_EQ(r.error(), EBADF);
    }
    // The refused seeks neither lose the remaining four bytes nor stop further reads.
    EXPECT_EQ(r.read(buf, 8), 4);
    EXPECT_EQ(std::string(buf, 4), "cdef");
}

TEST(POSIXIOHandle, OpenModes) {
    TempDir dir;
    // Cleared so that ENOENT below must come from this open.
    errno = 0;
    EXPECT_FALSE(openHandle(dir.file("missing"), "r"));
    EXPECT_EQ(errno, ENOENT);
    writeFile(dir.file("old"), "previous contents");
    auto w = openHandle(dir.file("old"), "w");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->size(), 0);
    EXPECT_EQ(w->write("new", 3), 3);
    EXPECT_EQ(w->close(), 0);
    EXPECT_EQ(readFile(dir.file("old")), "new");
    // open() on a channel opens another path of the same family.
    auto again = w->open(dir.file("old"), "r");
    // The writer was closed above; open() still works on it.
    ASSERT_TRUE(again);
    EXPECT_EQ(readAll(*again, 10), "new");
}

TEST(POSIXIOHandle, DupCopiesReadIndependently) {
    TempDir dir;
    const std::string data = pattern(200000);
    writeFile(dir.file("f"), data);
    auto r = openHandle(dir.file("f"), "r");
    ASSERT_TRUE(r);
    char buf[1000];
    ASSERT_EQ(r->read(buf, 1000), 1000);
    // Sized up front: each thread assigns its own element, so no lock is needed and nothing is
    // reallocated.
    std::vector<std::string> seen(4);
    {
        std::vector<std::unique_ptr<IOHandle>> copies;
        // The copies are made before any thread starts, so the threads never touch the original.
        for (int i = 0; i < 4; ++i) copies.push_back(r->dup());
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            // i is captured by value because the loop changes it; the rest is by reference and
            // outlives the threads thanks to the join below.
            threads.emplace_back([&, i] {
                IOHandle& c = *copies[i];
                // Returning early leaves seen[i] empty, which the comparison after the join
                // reports.
                if (c.seek(i * 10000, SEEK_SET) != i * 10000) return;
                seen[i] = readAll(c, 777 + i * 1000);
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(copies[0]->size(), 200000);
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(seen[i], data.substr(i * 10000)) << i;
    // The copies never moved the original.
    EXPECT_EQ(r->seek(0, SEEK_CUR), 1000);
    ASSERT_EQ(r->read(buf, 1000), 1000);
    EXPECT_EQ(std::string(buf, 1000), data.substr(1000, 1000));
}

TEST(HandleGetline, ReadsRecordsOfAnyLength) {
    TempDir dir;
    const std::string longLine = pattern(10000);
    const std::string text = "short\n\n" + longLine + "\nlast without newline";
    writeFile(dir.file("t"), text);
    auto r = openHandle(dir.file("t"), "r");
    ASSERT_TRUE(r);
    // Starting from null and 0, handleGetline allocates and grows the buffer; it is reused between
    // calls, so each record is copied out, and the caller frees it once.
    char* line = nullptr;
    size_t cap = 0;
    std::vector<std::string> lines;
    int64_t n;
    // The count includes the delimiter, so an empty line returns 1 and 0 is left to mean end of
    // data.
    while ((n = handleGetline(*r, &line, &cap, '\n')) > 0) {
        EXPECT_EQ(strlen(line), static_cast<size_t>(n));
        lines.emplace_back(line, n);
    }
    EXPECT_EQ(n, 0);
    // The long record is 10000 letters and a newline.
    EXPECT_GE(cap, 10001u);
    free(line);
    std::vector<std::string> expect{"short\n", "\n", longLine + "\n", "last without newline"};
    EXPECT_EQ(lines, expect);
    // A null line pointer is an error even at the end of data, where a valid call returns 0.
    EXPECT_EQ(handleGetline(*r, nullptr, &cap, '\n'), -1);
}

TEST(HandleGetline, ReadErrorIsNotEndOfData) {
    TempDir dir;
    // Reading a directory descriptor fails with EISDIR.
    auto r = openHandle(dir.path(), "r");
    // Opening a directory for reading succeeds; the failure appears only at the first read.
    ASSERT_TRUE(r);
    char* line = nullptr;
    size_t cap = 0;
    EXPECT_EQ(handleGetline(*r, &line, &cap, '\n'), -1);
    EXPECT_EQ(r->error(), EISDIR);
    free(line);
}

TEST(HandlePrintf, ShortAndLongTexts) {
    TempDir dir;
    const std::string big = pattern(5000);
    auto w = openHandle(dir.file("p"), "w");
    ASSERT_TRUE(w);
    EXPECT_EQ(handlePrintf(*w, "%d-%s\n", 42, "x"), 5);
    // 5000 letters and two brackets: the result is the full length, with no truncation and no
    // terminator counted.
    EXPECT_EQ(handlePrintf(*w, "[%s]", big.c_str()), 5002);
    EXPECT_EQ(w->close(), 0);
    EXPECT_EQ(readFile(dir.file("p")), "42-x\n[" + big + "]");
}

TEST(CopyRange, CopiesRangeAndReportsFailures) {
    TempDir dir;
    const std::string data = pattern(3000);
    writeFile(dir.file("src"), data);
    // The range is half open, so 10 to 2500 copies 2490 bytes. The result is 0 when complete, -2
    // when the source ends early and -3 when the destination fails; copied is what must arrive
    // even on failure, as in 3000 - 10 = 2990.
    struct Case {
        const char* name;
        int64_t begin, end;
        bool destinationIsReader;
        int expect;
        size_t copied;
    } cases[] = {
        {"inside", 10, 2500, false, 0, 2490},
        {"to the end", 0, 3000, false, 0, 3000},
        {"past the end copies the rest and fails", 10, 5000, false, -2, 2990},
        {"begin past the end", 3001, 3100, false, -2, 0},
        {"destination fails", 0, 100, true, -3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto src = openHandle(dir.file("src"), "r");
        auto dst = c.destinationIsReader ? openHandle(dir.file("src"), "r") : openHandle(dir.file("dst"), "w");
        ASSERT_TRUE(src && dst);
        OffsetMap map;
        EXPECT_EQ(dst->copy_range(*src, c.begin, c.end, &map), c.expect);
        EXPECT_TRUE(map.empty());
        if (c.destinationIsReader) continue;
        (void)dst->close();
        // begin is capped at 3000 because substr throws for a start beyond the size, as 3001 would
        // be.
        EXPECT_EQ(readFile(dir.file("dst")), data.substr(std::min<int64_t>(c.begin, 3000), c.copied));
    }
}

TEST(IohBridge, CStyleCalls) {
    TempDir dir;
    writeFile(dir.file("f"), "0123456789012345678901234");
    IOHandle* h = ioh_open(dir.file("f").c_str(), "r");
    ASSERT_TRUE(h);
    char buf[64];
    // The result counts bytes, not items: 40 are asked for and 25 exist, where fread would return
    // 6.
    EXPECT_EQ(ioh_read(buf, 4, 10, h), 25);
    EXPECT_EQ(ioh_getc(h), -1);
    // Success is 0 as with fseek, not the new position; ioh_tell gives that.
    EXPECT_EQ(ioh_seek(h, 3, SEEK_SET), 0);
    EXPECT_EQ(ioh_tell(h), 3);
    EXPECT_EQ(ioh_getc(h), '3');
    EXPECT_EQ(ioh_seek(h, 99, SEEK_SET), -1);
    IOHandle* d = ioh_dup(h);
    ASSERT_TRUE(d);
    // The copy starts at offset 0 although h stands at 4, and its close below succeeds because it
    // does not carry the failed seek of h.
    EXPECT_EQ(ioh_getc(d), '0');
    EXPECT_EQ(ioh_close(d), 0);
    EXPECT_EQ(ioh_close(h), -1);  // the failed seek stays recorded

    IOHandle* w = ioh_open(dir.file("g").c_str(), "w");
    ASSERT_TRUE(w);
    EXPECT_EQ(ioh_write("line one\nline", 1, 13, w), 13);
    // Only the low byte, '2', is written, but the argument comes back unchanged, unlike putc,
    // which returns the byte written.
    EXPECT_EQ(ioh_putc(0x100 | '2', w), 0x100 | '2');
    EXPECT_EQ(ioh_flush(w), 0);
    EXPECT_EQ(ioh_tell(w), 14);
    EXPECT_EQ(ioh_close(w), 0);
    EXPECT_EQ(readFile(dir.file("g")), "line one\nline2");

    IOHandle* g = ioh_fdopen(::open(dir.file("g").c_str(), O_RDONLY), "r");
    ASSERT_TRUE(g);
    EXPECT_STREQ(ioh_gets(buf, sizeof buf, g), "line one\n");
    // A size of 4 leaves room for three characters and the terminator; the next call continues
    // with the rest of the line.
    EXPECT_STREQ(ioh_gets(buf, 4, g), "lin");
    EXPECT_STREQ(ioh_gets(buf, sizeof buf, g), "e2");
    EXPECT_EQ(ioh_gets(buf, sizeof buf, g), nullptr);
    // Reaching the end is not recorded as an error, so close succeeds.
    EXPECT_EQ(ioh_close(g), 0);
    EXPECT_EQ(ioh_open(dir.file("none").c_str(), "r"), nullptr);
}

}  // namespace
