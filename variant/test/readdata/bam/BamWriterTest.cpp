// What only the BAM writers do, beside the suite both formats share
// (ReadWriterTypedTest.cpp): the writer factories, damaged or missing part
// files at the merge, the first part written into the output itself, and
// failing opens and closes of the final writer.
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "readdata/bam/BamWriter.h"
#include "readdata/bam/ReadWriterFactory.h"
#include "readdata/bam/ReadWriterTestKit.h"
#include "readdata/io/IOHandle.h"

using testkit::pathExists;
using testkit::readFile;
using testkit::writeFile;
using writertest::Data;

namespace {

class BamWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Data::get()) FAIL() << "samtools is not installed";
    }
    // A part of shard `shard` (the first with reads by default), written
    // and closed: a file at `path`, or through `channel` when given.
    static std::unique_ptr<ParallelReadWriter::Result> writePart(const std::string& path, size_t shard = 0,
                                                                 std::unique_ptr<IOHandle> channel = nullptr) {
        BamWriter part("x", {});
        const bool inPlace = channel != nullptr;
        if (inPlace)
            part.openPart(std::move(channel), path.c_str(), Data::get()->header.get(), 1);
        else
            part.open(path.c_str(), Data::get()->header.get(), 0, 1);
        for (const BamRecord* r : Data::get()->shards[shard].records) EXPECT_EQ(part.write(*r), 0);
        EXPECT_EQ(part.close(), 0);
        auto result = std::make_unique<ParallelReadWriter::Result>();
        if (!inPlace) result->path = path;
        result->inPlace = inPlace;
        result->data = std::move(part.data);
        return result;
    }
    testkit::TempDir work;
};

// "bam" in any letter case makes the BAM writers; the factories refuse
// other formats.
TEST_F(BamWriterTest, Factories) {
    EXPECT_NE(dynamic_cast<BamWriter*>(ReadWriter::create("x.bam", nullptr, {}, "Bam").get()), nullptr);
    EXPECT_NE(dynamic_cast<ParallelBamWriter*>(ParallelReadWriter::create("x.bam", nullptr, {}, "BAM").get()), nullptr);
    EXPECT_THROW_MSG(ReadWriter::create("x.sam", nullptr, {}, "sam"), InvalidArgument,
                     "Error: Invalid output format sam\n");
    EXPECT_THROW_MSG(ParallelReadWriter::create("x", nullptr, {}, "bai"), InvalidArgument,
                     "Error: Invalid output format bai\n");
}

// A damaged or missing part stops the merge with the part's name; the
// unfinished output and its index are removed, never left looking complete.
TEST_F(BamWriterTest, BadPartsStopTheMerge) {
    const std::string good = work.file("good.part");
    writePart(good);
    const std::string bytes = readFile(good);
    ASSERT_GT(bytes.size(), 1000u);
    struct Case {
        const char* name;
        std::string contents;  // empty: no part file at all
        const char* message;
    };
    const Case cases[] = {
        {"missing", "", "Error: Failed to open file %s: No such file or directory\n"},
        {"short", bytes.substr(0, 20), "Error: Corrupted file %s\n"},
        {"no_eof_block", bytes.substr(0, bytes.size() - 1), "Error: Corrupted file %s\n"},
        {"eof_only_cut", bytes.substr(0, bytes.size() - 28) + bytes.substr(bytes.size() - 27),
         "Error: Corrupted file %s\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = work.file("bad.bam"), part = work.file(std::string(c.name) + ".part");
        if (!c.contents.empty()) writeFile(part, c.contents);
        {
            ParallelBamWriter w(out, {});
            w.open(Data::get()->header.get());
            auto result = std::make_unique<ParallelReadWriter::Result>();
            result->path = part;
            char message[512];
            std::snprintf(message, sizeof message, c.message, part.c_str());
            EXPECT_THROW_MSG(w.merge(std::move(result)), RuntimeError, message);
        }
        EXPECT_FALSE(pathExists(out));
        EXPECT_FALSE(pathExists(out + ".bai"));
    }
}

// The part merged first may be written into the output after its header:
// output and index are the bytes of the same parts merged from files. The
// claim is given once, before any merge and only to a regular file; a part
// merged ahead of the claimed one, or a claimed part never merged, fails the
// output, which is removed.
TEST_F(BamWriterTest, FirstPartWrittenInPlace) {
    ASSERT_GE(Data::get()->shards.size(), 2u);
    const BamRawHeader* header = Data::get()->header.get();
    const std::string fromFiles = work.file("files.bam"), inPlace = work.file("in_place.bam");
    {
        ParallelBamWriter w(fromFiles, {});
        w.open(header);
        w.merge(writePart(work.file("a.part"), 0));
        w.merge(writePart(work.file("b.part"), 1));
        w.close();
    }
    {
        ParallelBamWriter w(inPlace, {});
        w.open(header);
        std::unique_ptr<IOHandle> channel = w.claimFirstPart();
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(w.claimFirstPart(), nullptr);
        w.merge(writePart(inPlace, 0, std::move(channel)));
        EXPECT_EQ(w.claimFirstPart(), nullptr);
        w.merge(writePart(work.file("c.part"), 1));
        w.close();
    }
    EXPECT_EQ(readFile(inPlace), readFile(fromFiles));
    EXPECT_EQ(readFile(inPlace + ".bai"), readFile(fromFiles + ".bai"));
    EXPECT_FALSE(pathExists(work.file("c.part")));

    {
        ParallelBamWriter w(work.file("merged.bam"), {});
        w.open(header);
        w.merge(writePart(work.file("d.part"), 0));
        EXPECT_EQ(w.claimFirstPart(), nullptr);
        w.close();
    }
    if (pathExists("/dev/null")) {
        ParallelBamWriter w("/dev/null", {});
        w.open(header);
        EXPECT_EQ(w.claimFirstPart(), nullptr);
        w.close();
    }

    const std::string out = work.file("failed.bam");
    {
        ParallelBamWriter w(out, {});
        w.open(header);
        std::unique_ptr<IOHandle> channel = w.claimFirstPart();
        ASSERT_NE(channel, nullptr);
        EXPECT_THROW_MSG(w.merge(writePart(work.file("e.part"), 1)), RuntimeError,
                         "Error: Corrupted file " + out + "\n");
    }
    EXPECT_FALSE(pathExists(out));
    {
        ParallelBamWriter w(out, {});
        w.open(header);
        auto result = writePart(out, 0, w.claimFirstPart());
        EXPECT_THROW_MSG(w.close(), RuntimeError, "Error: Output " + out + " was not finished\n");
    }
    EXPECT_FALSE(pathExists(out));
    EXPECT_FALSE(pathExists(out + ".bai"));
}

// Failing opens and closes are errors with the output's name, not short
// files reported as success.
TEST_F(BamWriterTest, OutputFailures) {
    const BamRawHeader* header = Data::get()->header.get();
    const std::string missing = work.file("no/such/dir.bam");
    EXPECT_THROW_MSG(ParallelBamWriter(missing, {}).open(header), InvalidArgument,
                     "Error: Failed to open file " + missing + ", No such file or directory\n");
    BamWriter single(missing, {});
    EXPECT_THROW_MSG(single.open(nullptr, header, 1, 1), RuntimeError,
                     "Error: Failed to open " + missing + ": No such file or directory\n");

    if (!pathExists("/dev/full")) return;
    // The device takes no bytes: the merge or the close reports it.
    ParallelBamWriter w("/dev/full", {{"output_index_file", work.file("full.bai")}});
    std::string failure;
    try {
        w.open(header);
        w.merge(writePart(work.file("full.part")));
        w.close();
    } catch (const RuntimeError& e) {
        failure = e.what();
    } catch (const InvalidArgument& e) {
        failure = e.what();
    }
    EXPECT_TRUE(failure == "Error: Failed to write to file /dev/full, No space left on device\n" ||
                failure == "Error: Failed to close file /dev/full: No space left on device\n")
        << failure;
    EXPECT_FALSE(pathExists(work.file("full.bai")));
    EXPECT_TRUE(pathExists("/dev/full"));
}

}  // namespace
