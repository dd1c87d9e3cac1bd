// What only the CRAM writers do, beside the suite both formats share
// (bam/ReadWriterTypedTest.cpp): complete files at 3.0 and 2.1 with the
// container and slice options (records, .crai, EOF container, container
// boundaries), encoder failures, and the final writer's reference check and
// failing close.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <set>
#include <sstream>

#include "readdata/bam/ReadWriter.h"
#include "readdata/bam/ReadWriterFactory.h"
#include "readdata/cram/CramTestFiles.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/cram/CramApi.h"
#include "readdata/bam/BamWriter.h"
#include "readdata/bam/ReadWriterTestKit.h"
#include "readdata/cram/CramRef.h"

namespace {

using cramtest::quote;
using testkit::readFile;
using testkit::runCommand;
using testkit::TempDir;
using writertest::Data;

struct WrittenCraiLine {
    int refId;
    long offset;
};

std::vector<WrittenCraiLine> craiLines(const std::string& path) {
    std::vector<WrittenCraiLine> lines;
    std::istringstream in(runCommand("gzip -dc " + quote(path)).output);
    int refId, start, span, landmark, size;
    long offset;
    while (in >> refId >> start >> span >> offset >> landmark >> size) lines.push_back({refId, offset});
    return lines;
}

class CramWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Data::get()) FAIL() << "samtools missing";
        reference = std::make_unique<cramtest::OpenReference>(Data::get()->fasta);
    }

    TempDir work;
    std::unique_ptr<cramtest::OpenReference> reference;
};

struct CramWriteCase {
    std::string name;
    WriterOptions options;
};

TEST_F(CramWriterTest, CompleteFilesMatchSamtools) {
    const std::vector<CramWriteCase> cases{
        {"v30", {}},
        {"v21", {{"version", "2.1"}}},
        {"multi_ref", {{"multi_ref_per_slice", "1"}}},
        {"bases_10000", {{"bases_per_container", "10000"}, {"compressor", "bzip2"}}},
        {"two_slices", {{"reads_per_slice", "50"}, {"slices_per_container", "2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = work.file(c.name + ".cram");
        writertest::writeSingle("cram", reference->get(), out, 0, c.options);
        writertest::checkOutput("cram", out, c.options);
        const std::string bytes = readFile(out);
        const bool v21 = c.name == "v21";
        ASSERT_GT(bytes.size(), 40u);
        EXPECT_EQ(bytes[4], v21 ? 2 : 3);
        const std::string eofHead = std::string(v21 ? "\x0b" : "\x0f", 1) + std::string("\0\0\0\xff\xff\xff\xff", 7);
        EXPECT_EQ(bytes.substr(bytes.size() - (v21 ? 30 : 38), 8), eofHead);

        std::map<long, std::set<int>> contigsOf;
        std::map<long, int> slicesOf;
        for (const WrittenCraiLine& l : craiLines(out + ".crai")) {
            contigsOf[l.offset].insert(l.refId);
            ++slicesOf[l.offset];
        }
        // One index line per slice (a multi-reference slice has one per contig).
        int most = 0;
        for (auto& [offset, n] : slicesOf) most = std::max(most, n);
        if (c.name != "multi_ref") {
            EXPECT_EQ(most, c.name == "two_slices" ? 2 : 1);
        }
        bool mixed = false;
        for (auto& [offset, refs] : contigsOf) mixed = mixed || refs.size() > 1;
        EXPECT_EQ(mixed, c.name == "multi_ref");
        if (c.name == "bases_10000") {
            // A container ends at a contig change or once it holds 10000 bases.
            size_t containers = 0;
            int64_t bases = 0;
            int32_t last = -2;
            bool open = false;
            for (const auto& r : Data::get()->records) {
                if (r->tid != last && open) {
                    ++containers;
                    open = false;
                    bases = 0;
                }
                last = r->tid;
                open = true;
                bases += r->readLength;
                if (bases >= 10000) {
                    ++containers;
                    open = false;
                    bases = 0;
                }
            }
            containers += open ? 1 : 0;
            EXPECT_EQ(contigsOf.size(), containers);
        } else if (c.name != "multi_ref") {
            EXPECT_GE(contigsOf.size(), 4u);  // three contigs and the unplaced reads
        }
    }
}

// A reference without chr3: the encoder fed chr3's containers (on a pool
// thread or the writer's) fails. The writer says so, waits for the encodings
// still running and removes the part.
TEST_F(CramWriterTest, EncoderFailureIsReported) {
    const Data& data = *Data::get();
    const std::string partial = work.file("partial.fa");
    testkit::writeFasta(partial, {data.genome.contigs()[0], data.genome.contigs()[1]});
    FAHandle partialRef(partial);
    const std::string part = work.file("failing.part");
    int result = 0;
    std::string error;
    thread_coop pool;
    pool.spawn([&] {
        auto writer = ReadWriter::create(part, &partialRef, {{"reads_per_slice", "100"}}, "cram");
        writer->open(part.c_str(), data.header.get(), 0, 1);
        writer->setAsync(&pool);
        for (const auto& r : data.records)
            if ((result = writer->write(*r)) < 0) break;
        if (result == 0) result = writer->close();
        error = writer->getError();
    });
    for (int t = 1; t < 4; ++t) pool.spawn([] {});
    pool.join();
    releaseCramRef(&partialRef);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, "Failed to encode container");
    EXPECT_EQ(access(part.c_str(), F_OK), -1);
}

TEST_F(CramWriterTest, FinalWriterNeedsReference) {
    auto final = ParallelReadWriter::create(work.file("noref.cram"), nullptr, {}, "cram");
    EXPECT_THROW_MSG(final->open(Data::get()->header.get()), InvalidArgument,
                     "Error: CramWriter: cram output requires reference");
}

// A file size limit that leaves room for the header but not for the
// end-of-file container: close fails, says so and leaves no output behind,
// nor an index file.
TEST_F(CramWriterTest, FinalCloseFailureThrows) {
    const std::string out = work.file("limited.cram");
    auto run = [&] {
        signal(SIGXFSZ, SIG_IGN);
        auto final = ParallelReadWriter::create(out, reference->get(), {}, "cram");
        final->open(Data::get()->header.get());
        const std::vector<std::string> written = testkit::temporaryOutputs(out);
        struct stat st {};
        if (written.size() != 1 || stat(written[0].c_str(), &st) != 0) _exit(2);
        struct rlimit limit {
            rlim_t(st.st_size) + 10, rlim_t(st.st_size) + 10
        };
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            final->close();
        } catch (const RuntimeError& e) {
            bool removed = true;
            for (const std::string& file : {out, out + ".crai", out + ".bai"})
                removed = removed && access(file.c_str(), F_OK) != 0 && testkit::temporaryOutputs(file).empty();
            _exit(std::string(e.what()) == "Error: Failed to write to " + out + ": File too large\n" && removed ? 0
                                                                                                                : 3);
        }
        _exit(4);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
