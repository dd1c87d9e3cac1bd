// The BAM and CRAM writers over the same records, against samtools: single
// files and outputs assembled from per-shard parts written in parallel, their
// indexes, standard output, and the failures that must never leave a
// complete-looking file. What differs between the formats is in their traits
// (ReadWriterTestKit.h).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "readdata/bam/ReadWriterTestKit.h"
#include "readdata/cram/CramTestFiles.h"

namespace {

using testkit::pathExists;
using testkit::readFile;
using testkit::temporaryOutputs;
using writertest::Data;

template <class Format>
class ReadWriterTypedTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Data::get()) FAIL() << "samtools is not installed";
        reference = std::make_unique<cramtest::OpenReference>(Data::get()->fasta);
    }

    FAHandle* ref() { return reference->get(); }
    // The index files a complete output at `out` gets.
    std::vector<std::string> indexes(const std::string& out, const WriterOptions& options) {
        return outputIndexPaths(out, options, Format::NAME);
    }
    void checkOutput(const std::string& out, const WriterOptions& options) {
        writertest::checkOutput(Format::NAME, out, options);
    }

    testkit::TempDir work;
    std::unique_ptr<cramtest::OpenReference> reference;
};

using Formats = ::testing::Types<writertest::BamFormat, writertest::CramFormat>;
struct FormatName {
    template <class Format>
    static std::string GetName(int) {
        return Format::NAME;
    }
};
TYPED_TEST_SUITE(ReadWriterTypedTest, Formats, FormatName);

// Every way of writing gives a file samtools reads back unchanged, with
// indexes that answer as samtools' own; the thread count never changes a
// byte. Each output has a directory of its own and the same file name (a
// CRAM file holds its name).
TYPED_TEST(ReadWriterTypedTest, OutputsMatchSamtoolsWhateverTheThreads) {
    struct Way {
        const char* name;
        bool assembled;
        int threads;
    };
    const Way ways[] = {{"single_t0", false, 0},
                        {"single_t1", false, 1},
                        {"single_t8", false, 8},
                        {"parts_t1", true, 1},
                        {"parts_t8", true, 8}};
    for (const writertest::NamedOptions& variant : TypeParam::variants()) {
        std::vector<std::string> files[std::size(ways)];
        for (size_t w = 0; w < std::size(ways); ++w) {
            const Way& way = ways[w];
            SCOPED_TRACE(variant.name + " " + way.name);
            const std::string folder = this->work.file(variant.name + "_" + way.name);
            ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
            const std::string out = folder + "/out." + TypeParam::NAME;
            std::vector<int64_t> partSizes;
            if (way.assembled)
                writertest::assemble(TypeParam::NAME, this->ref(), out, way.threads, variant.options, &partSizes);
            else
                writertest::writeSingle(TypeParam::NAME, this->ref(), out, way.threads, variant.options);
            this->checkOutput(out, variant.options);
            if (way.assembled) TypeParam::checkAssembled(out);
            for (size_t i = 0; i < partSizes.size(); ++i) {
                if (Data::get()->shards[i].records.empty()) {
                    EXPECT_EQ(partSizes[i], TypeParam::EMPTY_PART_SIZE) << "empty shard " << i;
                }
            }
            files[w].push_back(readFile(out));
            for (const std::string& index : this->indexes(out, variant.options)) files[w].push_back(readFile(index));
        }
        SCOPED_TRACE(variant.name);
        EXPECT_TRUE(files[0] == files[1]) << "single file: 0 and 1 threads differ";
        EXPECT_TRUE(files[0] == files[2]) << "single file: 0 and 8 threads differ";
        EXPECT_TRUE(files[3] == files[4]) << "assembled output: 1 and 8 threads differ";
    }
}

// An index named by output_index_file is the one written, for either writer,
// and answers as samtools' own; nothing lands beside the output.
TYPED_TEST(ReadWriterTypedTest, OwnIndexPathTakesTheIndex) {
    for (bool assembled : {false, true}) {
        SCOPED_TRACE(assembled ? "assembled" : "single");
        const std::string out = this->work.file(std::string(assembled ? "parts." : "single.") + TypeParam::NAME);
        const std::string index = this->work.file(std::string(assembled ? "parts_" : "single_") + TypeParam::OWN_INDEX);
        const WriterOptions options = {{"output_index_file", index}};
        ASSERT_EQ(this->indexes(out, options), std::vector<std::string>{index});
        if (assembled)
            writertest::assemble(TypeParam::NAME, this->ref(), out, 4, options);
        else
            writertest::writeSingle(TypeParam::NAME, this->ref(), out, 0, options);
        this->checkOutput(out, options);
        for (const char* beside : {".bai", ".crai"}) EXPECT_FALSE(pathExists(out + beside)) << beside;
    }
}

// Output "-" goes to standard output (a pipe), whole and readable, from both
// writers; an index is written only where the writer names one for it.
TYPED_TEST(ReadWriterTypedTest, StandardOutput) {
    for (bool assembled : {false, true}) {
        SCOPED_TRACE(assembled ? "assembled" : "single");
        const std::string piped = this->work.file("piped"), index = this->work.file(TypeParam::OWN_INDEX);
        const WriterOptions options = {{"output_index_file", index}};
        const std::vector<std::string> indexes = this->indexes("-", options);
        std::fflush(stdout);
        FILE* pipe = ::popen(("cat > '" + piped + "'").c_str(), "w");
        ASSERT_NE(pipe, nullptr);
        const int saved = ::dup(1);
        ASSERT_GE(::dup2(::fileno(pipe), 1), 0);
        std::string failure;
        try {
            if (assembled)
                writertest::assemble(TypeParam::NAME, this->ref(), "-", 4, options);
            else
                writertest::writeSingle(TypeParam::NAME, this->ref(), "-", 0, options);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
        EXPECT_EQ(::pclose(pipe), 0);
        EXPECT_EQ(failure, "");
        EXPECT_EQ(testkit::runCommand("samtools quickcheck '" + piped + "'").status, 0);
        EXPECT_TRUE(TypeParam::records(piped) == TypeParam::expected()) << "records differ";
        EXPECT_EQ(pathExists(index), !indexes.empty());
        for (const std::string& f : indexes) EXPECT_GT(readFile(f).size(), 8u) << f;
        for (const char* beside : {"-.bai", "-.crai"}) EXPECT_FALSE(pathExists(beside)) << beside;
        std::remove(index.c_str());
    }
}

// Writers destroyed without close remove what they wrote; meanwhile only a
// temporary file beside each final name exists.
TYPED_TEST(ReadWriterTypedTest, UnclosedWritersLeaveNothing) {
    const Data& data = *Data::get();
    const std::string single = this->work.file(std::string("unclosed.") + TypeParam::NAME);
    const std::string final = this->work.file(std::string("unmerged.") + TypeParam::NAME);
    testing::internal::CaptureStderr();
    {
        auto w = ReadWriter::create(single, this->ref(), {}, TypeParam::NAME);
        w->open(nullptr, data.header.get(), 1, 1);
        for (const BamRecord* r : data.shards[0].records) ASSERT_EQ(w->write(*r), 0);
        auto p = ParallelReadWriter::create(final, this->ref(), {}, TypeParam::NAME);
        p->open(data.header.get());
        for (const std::string& out : {single, final}) {
            EXPECT_FALSE(pathExists(out));
            EXPECT_EQ(temporaryOutputs(out).size(), 1u) << out;
        }
    }
    testing::internal::GetCapturedStderr();
    for (const std::string& out : {single, final})
        for (const std::string& file : {out, out + ".bai", out + ".crai"}) {
            EXPECT_FALSE(pathExists(file)) << file;
            EXPECT_TRUE(temporaryOutputs(file).empty()) << file;
        }
}

// A device that takes no bytes: the complete file's writer fails, saying
// why (at open, a write or the close), leaves no index behind and never
// removes the device.
TYPED_TEST(ReadWriterTypedTest, FullDeviceFailsAndLeavesNoIndex) {
    const std::string device = "/dev/full";
    if (::access(device.c_str(), W_OK) != 0) GTEST_SKIP() << "no " << device;
    const std::string index = this->work.file(TypeParam::OWN_INDEX);
    std::string failure;
    try {
        writertest::writeSingle(TypeParam::NAME, this->ref(), device, 0, {{"output_index_file", index}});
    } catch (const RuntimeError& e) {
        failure = e.what();
    }
    EXPECT_NE(failure.find("No space left on device"), std::string::npos) << failure;
    if (TypeParam::FULL_DEVICE_ERROR) {
        EXPECT_EQ(failure, TypeParam::FULL_DEVICE_ERROR);
    }
    EXPECT_FALSE(pathExists(index));
    struct stat st {};
    EXPECT_EQ(::stat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

}  // namespace
