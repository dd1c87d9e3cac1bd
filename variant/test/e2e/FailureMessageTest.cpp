// What a user reads when an input is at fault: the exit status and the run's
// first own message on standard error, which names the file at fault (the
// index, the interval file, the FASTA, the remote object) and the system's
// reason, with no stray numbers, request headers or response bodies.
// Damaged inputs are made from the fixture in the test; remote ones are
// served by the loopback object-store mock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>

#include "e2e/E2EFixture.h"
#include "support/ObjectStoreMock.h"
#include "support/TestSupport.h"

namespace {

using e2e::DriverRun;
using e2e::Fixture;
using testkit::ObjectStoreMock;
using testkit::ScopedEnvironment;

struct MessageCase {
    const char* name;
    const char* inputs;  // reference and inputs; "{http}" is the mock's base URL
    int status;
    const char* message;             // the first message line
    const char* alsoLine = nullptr;  // a further line standard error must hold
    bool deniedAccess = false;       // needs file permissions that bind (not root)
    friend void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }
};

class FailureMessageTest : public ::testing::TestWithParam<MessageCase> {
protected:
    static void SetUpTestSuite() {
        fixture_ = Fixture::get();
        if (!fixture_) return;
        state_ = new testkit::TempDir;
        mock_ = new ObjectStoreMock(fixture_->dir, state_->path());
        const std::string fasta = testkit::readFile(fixture_->file("ref.fa"));
        const size_t chr3 = fasta.find(">chr3\n") + 6;
        // chr3 cut after 1,000 bytes; then chr3 in lines of 50 where the
        // index says 60.
        testkit::writeFile(fixture_->file("short.fa"), fasta.substr(0, chr3 + 1000));
        std::string bases;
        for (size_t i = chr3; i < fasta.size(); ++i)
            if (fasta[i] != '\n') bases += fasta[i];
        std::string wide = fasta.substr(0, chr3);
        for (size_t i = 0; i < bases.size(); i += 50) wide += bases.substr(i, 50) + "\n";
        testkit::writeFile(fixture_->file("wide.fa"), wide);
        // Compressed bytes overwritten in the middle of the file: a block
        // that no longer inflates, met while reading by region.
        std::string bam = testkit::readFile(fixture_->file("in.bam"));
        bam.replace(bam.size() / 2, 64, 64, '\xff');
        testkit::writeFile(fixture_->file("damaged.bam"), bam);
        fixture_->shell(
            "cp ref.fa.fai short.fa.fai && cp ref.fa.fai wide.fa.fai && cp in.bam.bai damaged.bam.bai && "
            "samtools view -C -T ref.fa -o msg.cram in.bam && samtools index msg.cram && "
            // in2's index for in.bam: the same contigs, other offsets.
            "cp in.bam foreign.bam && cp in2.bam.bai foreign.bam.bai && "
            // An index of two contigs for a file of three.
            "(samtools view -H in.bam | grep -v SN:chr3; samtools view in.bam chr1 chr2 | awk '$7 != \"chr3\"') | "
            "samtools sort -o two.bam - 2>/dev/null && samtools index two.bam && "
            "cp in.bam fewer.bam && cp two.bam.bai fewer.bam.bai && "
            "cp in.bam stale.bam && cp in.bam.bai stale.bam.bai && touch -d '2 hours ago' stale.bam.bai && "
            // An x.bam.bai that cannot be opened, beside a usable x.bai.
            "cp in.bam loop.bam && ln -sf loop.bam.bai loop.bam.bai && cp in.bam.bai loop.bai && "
            "cp in.bam locked.bam && cp in.bam.bai locked.bam.bai && chmod 000 locked.bam.bai && "
            // More than one 1 MiB read buffer, so a whole-object answer cannot stand in.
            "(samtools view -H in.bam; for i in 1 2 3 4 5 6; do samtools view in.bam | sed s/^/c$i/; done) | "
            "samtools sort -l 0 -o wide.bam - 2>/dev/null && samtools index wide.bam");
    }
    static void TearDownTestSuite() {
        delete mock_;
        delete state_;
        mock_ = nullptr;
        state_ = nullptr;
    }
    void SetUp() override {
        if (!fixture_) FAIL() << "samtools missing";
        ASSERT_TRUE(mock_->ready()) << mock_->failure();
    }
    static std::string expand(std::string text) {
        const std::string base = mock_->url("");
        for (size_t at; (at = text.find("{http}")) != std::string::npos;) text.replace(at, 6, base);
        return text;
    }

    static const Fixture* fixture_;
    static testkit::TempDir* state_;
    static ObjectStoreMock* mock_;
};

const Fixture* FailureMessageTest::fixture_ = nullptr;
testkit::TempDir* FailureMessageTest::state_ = nullptr;
ObjectStoreMock* FailureMessageTest::mock_ = nullptr;

TEST_P(FailureMessageTest, StatusAndFirstMessage) {
    const MessageCase& c = GetParam();
    if (c.deniedAccess && geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
    // A stalled server is given up on after one second.
    ScopedEnvironment env({{"http_proxy", nullptr}, {"HTTP_PROXY", nullptr}, {"http_read_timeout", "1"}});
    const auto start = std::chrono::steady_clock::now();
    const DriverRun run = fixture_->driver("-t 4 " + expand(c.inputs) + " --algo ReadWriter " + c.name + ".bam");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.firstMessage(), expand(c.message)) << run.err;
    if (c.alsoLine) {
        EXPECT_TRUE(run.hasErrLine(expand(c.alsoLine))) << run.err;
    }
    // Never a request header, a credential or a body's bytes.
    for (const char* hidden : {"Host: ", "Range: ", "secret", "Signature=", "\x01\x02\x03"})
        EXPECT_EQ(run.err.find(hidden), std::string::npos) << hidden << " in\n" << run.err;
    EXPECT_LT(run.err.size(), 4000u) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, FailureMessageTest,
    ::testing::Values(
        // No thread number or other stray text before the file and reason.
        MessageCase{"damaged_block", "-r ref.fa -i damaged.bam", 255, "Error: Failed to read damaged.bam: zlib error"},
        MessageCase{"foreign_index", "-r ref.fa -i foreign.bam", 255,
                    "Error: Index foreign.bam.bai does not match foreign.bam"},
        MessageCase{"index_of_other_contigs", "-r ref.fa -i fewer.bam", 1,
                    "Error: Index fewer.bam.bai does not match fewer.bam"},
        MessageCase{"index_older_than_data", "-r ref.fa -i stale.bam", 0, "Warning: outdated index file stale.bam.bai"},
        MessageCase{"index_unopenable", "-r ref.fa -i loop.bam", 1,
                    "Error: Failed to load index file loop.bam.bai, Too many levels of symbolic links"},
        MessageCase{"index_unreadable", "-r ref.fa -i locked.bam", 1,
                    "Error: Failed to load index file locked.bam.bai, Permission denied", nullptr, true},
        MessageCase{"interval_file_missing", "-r ref.fa -i in.bam --interval nothere.bed", 1,
                    "Failed to open file nothere.bed: No such file or directory"},
        MessageCase{"fasta_truncated", "-r short.fa -i msg.cram", 1,
                    "Error: Truncated contig chr3 in FASTA file short.fa"},
        MessageCase{"fai_stale", "-r wide.fa -i msg.cram", 1,
                    "Error: Contig chr3 in FASTA file wide.fa does not match its index near position 60"},
        MessageCase{"http_missing", "-r ref.fa -i {http}plain/none.bam", 1, "HEAD {http}plain/none.bam: 404 Not Found",
                    "Error: Failed to open {http}plain/none.bam: No such file or directory"},
        MessageCase{"http_forbidden", "-r ref.fa -i {http}forbidden/in.bam", 1,
                    "GET {http}forbidden/in.bam: 403 Forbidden", "<Error>AccessDenied</Error>"},
        MessageCase{"http_server_error", "-r ref.fa -i {http}broken/in.bam", 1,
                    "GET {http}broken/in.bam: 500 Internal Server Error",
                    // The query runs to the end of the line.
                    "<Error><Code>InternalError</Code><Message>retry https://<redacted>@store/x?<redacted>"},
        MessageCase{"http_ignores_ranges", "-r ref.fa -i {http}ignorerange/wide.bam", 1,
                    "Error: Failed to read {http}ignorerange/wide.bam: server ignores byte ranges"},
        MessageCase{"http_stalled_body", "-r ref.fa -i {http}stall/in.bam", 1,
                    "GET {http}stall/in.bam: Failed to read the response", "Timed out after 1 s"}),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

}  // namespace
