/*
 * Checks gzip streams in both directions: what GzipHandle writes must satisfy the gzip tool and
 * its own reader, and what gzip writes must read back unchanged. Tests build files in a temporary
 * directory with writeGzip and collect them with readGzip, which also hands out the last read
 * result and the error, so a normal end can be told from a damaged stream. Other wrappers, cut
 * streams, a missing inner handle and the mode string are covered as well.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <string>
#include <vector>

#include "readdata/io/GzipHandle.h"
#include "readdata/io/IOHandleC.h"
#include "readdata/io/OpenHandle.h"
#include "support/TestSupport.h"

namespace {

using testkit::haveTool;
using testkit::readFile;
using testkit::runCommand;
using testkit::TempDir;
using testkit::writeFile;

std::string text(size_t lines) {
    std::string s;
    for (size_t i = 0; i < lines; ++i)
        s += "chr1\t" + std::to_string(i * 37) + "\tACGTTGCA\t" + std::to_string(i % 60) + "\n";
    return s;
}

// An ASSERT here returns from this helper only; the calling test goes on. With empty data the loop
// never runs, and close() alone has to produce a valid stream.
void writeGzip(const std::string& path, const std::string& data, int level, size_t piece) {
    GzipHandle w(openHandle(path, "w"), level);
    for (size_t at = 0; at < data.size(); at += piece) {
        size_t n = std::min(piece, data.size() - at);
        ASSERT_EQ(w.write(data.data() + at, n), static_cast<int64_t>(n));
    }
    ASSERT_EQ(w.close(), 0);
}

// Reads the whole stream; the last read's result in `last`.
std::string readGzip(const std::string& path, int64_t* last = nullptr, int* error = nullptr) {
    GzipHandle r(openHandle(path, "r"), -1);
    std::string out;
    char buf[5000];
    int64_t got;
    while ((got = r.read(buf, sizeof buf)) > 0) out.append(buf, got);
    // 0 means a normal end and a negative value a failure; what was read before a failure is still
    // returned.
    if (last) *last = got;
    if (error) *error = r.error();
    return out;
}

TEST(GzipHandle, OutputIsStandardGzip) {
    if (!haveTool("gzip")) FAIL() << "gzip missing";
    TempDir dir;
    struct Case {
        const char* name;
        std::string data;
        int level;
    } cases[] = {
        {"empty", "", -1},
        {"ten bytes, closed without flush", "0123456789", -1},
        {"many lines level 1", text(60000), 1},
        {"many lines level 9", text(60000), 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file("out.gz");
        // Each case writes the same path, so opening with "w" has to drop the former content.
        // Pieces of 3333 bytes also split lines between writes.
        writeGzip(path, c.data, c.level, 3333);
        EXPECT_EQ(runCommand("gzip -t '" + path + "'").status, 0);
        auto restored = runCommand("gzip -dc '" + path + "'");
        EXPECT_EQ(restored.status, 0);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of text.
        EXPECT_TRUE(restored.output == c.data);
        EXPECT_TRUE(readGzip(path) == c.data);
    }
}

TEST(GzipHandle, ReadsGzipOutputAndConcatenatedMembers) {
    if (!haveTool("gzip")) FAIL() << "gzip missing";
    TempDir dir;
    const std::string a = text(30000), b = "second member\n";
    writeFile(dir.file("a"), a);
    writeFile(dir.file("b"), b);
    ASSERT_EQ(runCommand("cd '" + dir.path() + "' && gzip -k a b && cat a.gz b.gz a.gz > ab.gz").status, 0);
    // Starts at 1 so that the 0 checked below must come from the read.
    int64_t last = 1;
    EXPECT_TRUE(readGzip(dir.file("a.gz"), &last) == a);
    EXPECT_EQ(last, 0);
    EXPECT_TRUE(readGzip(dir.file("ab.gz")) == a + b + a);

    // The C bridge reads the same stream line by line.
    IOHandle* h = ioh_gzopen(dir.file("ab.gz").c_str(), "r");
    ASSERT_TRUE(h);
    char line[256];
    ASSERT_TRUE(ioh_gets(line, sizeof line, h));
    EXPECT_EQ(std::string(line), a.substr(0, a.find('\n') + 1));
    EXPECT_EQ(ioh_close(h), 0);
    EXPECT_EQ(ioh_gzopen(dir.file("missing").c_str(), "r"), nullptr);
}

TEST(GzipHandle, RejectsOtherWrappersAndCutStreams) {
    TempDir dir;
    const std::string data = text(20000);
    // zlib wrapper and raw deflate of the same bytes.
    std::vector<unsigned char> zbuf(compressBound(data.size()));
    // In: the capacity of zbuf. Out: the compressed size.
    uLongf zlen = zbuf.size();
    ASSERT_EQ(compress(zbuf.data(), &zlen, reinterpret_cast<const Bytef*>(data.data()), data.size()), Z_OK);
    writeFile(dir.file("zlib"), std::string(reinterpret_cast<char*>(zbuf.data()), zlen));
    // A zlib stream is a 2-byte header, the deflate data and a 4-byte checksum, so skipping 2 and
    // taking zlen - 6 leaves the bare deflate data.
    writeFile(dir.file("raw"), std::string(reinterpret_cast<char*>(zbuf.data()) + 2, zlen - 6));
    writeGzip(dir.file("good.gz"), data, 6, data.size());
    std::string good = readFile(dir.file("good.gz"));
    writeFile(dir.file("cut.gz"), good.substr(0, good.size() / 2));
    // The gzip trailer is a 4-byte CRC and a 4-byte length; this cut removes just the length.
    writeFile(dir.file("no-trailer.gz"), good.substr(0, good.size() - 4));
    // One whole member and the first 30 bytes of another: the good end of the first must not count
    // as the end of the stream.
    writeFile(dir.file("cut-second.gz"), good + good.substr(0, 30));

    for (const char* name : {"zlib", "raw", "cut.gz", "no-trailer.gz", "cut-second.gz"}) {
        SCOPED_TRACE(name);
        int64_t last = 0;
        int error = 0;
        std::string got = readGzip(dir.file(name), &last, &error);
        EXPECT_EQ(last, -1);
        EXPECT_EQ(error, EIO);
        EXPECT_LE(got.size(), data.size() * 2);
    }
}

TEST(GzipHandle, NoSeekNoDupAndLevelsFromMode) {
    TempDir dir;
    writeGzip(dir.file("x.gz"), "abc", -1, 3);
    GzipHandle r(openHandle(dir.file("x.gz"), "r"), -1);
    EXPECT_EQ(r.seek(0, SEEK_CUR), -1);
    EXPECT_EQ(r.error(), EINVAL);
    EXPECT_FALSE(r.dup());
    // The size is that of the compressed file, not the 3 bytes it unpacks to.
    EXPECT_EQ(r.size(), static_cast<int64_t>(readFile(dir.file("x.gz")).size()));

    GzipHandle orphan(nullptr, -1);
    char c;
    EXPECT_EQ(orphan.read(&c, 1), -1);
    EXPECT_EQ(orphan.error(), EBADF);

    struct Case {
        const char* mode;
        int level;
    } cases[] = {{"w", -1}, {"wb9", 9}, {"w1", 1}, {"wu", 0}, {"u9", 0}, {"r", -1}, {nullptr, -1}};
    for (const auto& c : cases) EXPECT_EQ(gzipLevelFromMode(c.mode), c.level) << (c.mode ? c.mode : "null");

    // open() wraps another path of the same inner family.
    auto w = r.open(dir.file("y.gz"), "w1");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->write("hello", 5), 5);
    // Closed before reading back, because the trailer can only follow the last data.
    EXPECT_EQ(w->close(), 0);
    EXPECT_EQ(readGzip(dir.file("y.gz")), "hello");
}

}  // namespace
