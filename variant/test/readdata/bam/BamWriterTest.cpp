// What only the BAM writers do, beside the suite both formats share
// (ReadWriterTypedTest.cpp): the writer factories, damaged or missing part
// files at the merge, and failing opens and closes of the final writer.
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "readdata/bam/BamWriter.h"
#include "readdata/bam/ReadWriterFactory.h"
#include "readdata/bam/ReadWriterTestKit.h"

using testkit::pathExists;
using testkit::readFile;
using testkit::writeFile;
using writertest::Data;

namespace {

class BamWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Data::get()) GTEST_SKIP() << "samtools is not installed";
    }
    // A part of the first shard with reads, written and closed.
    static std::unique_ptr<ParallelReadWriter::Result> writePart(const std::string& path) {
        BamWriter part("x", {});
        part.open(path.c_str(), Data::get()->header.get(), 0, 1);
        for (const BamRecord* r : Data::get()->shards[0].records) EXPECT_EQ(part.write(*r), 0);
        EXPECT_EQ(part.close(), 0);
        auto result = std::make_unique<ParallelReadWriter::Result>();
        result->path = path;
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
