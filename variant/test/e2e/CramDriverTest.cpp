// CRAM through the driver: CRAM inputs at 3.0 and 2.1 read into BAM, and
// BAM written as CRAM (samtools reads it back, indexes it the same way, and
// the output does not depend on the thread count).
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/E2EFixture.h"

namespace {

using e2e::DriverRun;
using e2e::Fixture;

// SAM lines as columns 1-11 and the sorted tags without MD and NM (CRAM
// decoding may add or recompute those).
std::string normalized(const std::string& samText) {
    std::istringstream in(samText);
    std::string line, out;
    size_t lines = 0;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream cols(line);
        for (std::string f; std::getline(cols, f, '\t');) fields.push_back(f);
        std::vector<std::string> tags;
        for (size_t i = 11; i < fields.size(); ++i)
            if (fields[i].compare(0, 3, "MD:") != 0 && fields[i].compare(0, 3, "NM:") != 0) tags.push_back(fields[i]);
        std::sort(tags.begin(), tags.end());
        fields.resize(std::min<size_t>(fields.size(), 11));
        for (const auto& f : fields) out += f + "\t";
        for (const auto& t : tags) out += t + "\t";
        out += "\n";
        ++lines;
    }
    return std::to_string(lines) + " records\n" + out;
}

class CramDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixture = Fixture::get();
        if (!fixture) FAIL() << "samtools missing";
    }
    void runDriver(const std::string& args) const {
        const DriverRun run = fixture->driver(args);
        ASSERT_EQ(run.status, 0) << args << "\n" << run.err;
    }
    std::string view(const std::string& file) const {
        return normalized(fixture->shell("samtools view -T ref.fa " + file));
    }
    const Fixture* fixture = nullptr;
};

TEST_F(CramDriverTest, CramInputsGiveSamtoolsRecords) {
    for (const char* version : {"3.0", "2.1"}) {
        SCOPED_TRACE(version);
        const std::string cram = std::string("in") + version + ".cram";
        const std::string bam = std::string("from") + version + ".bam";
        fixture->shell("samtools view -C -T ref.fa --output-fmt-option version=" + std::string(version) +
                       " --output-fmt-option seqs_per_slice=300 -o " + cram + " in.bam && samtools index " + cram);
        runDriver("-t 8 -r ref.fa -i " + cram + " --algo ReadWriter " + bam);
        EXPECT_EQ(fixture->shell("samtools quickcheck " + bam + " && echo ok"), "ok\n");
        const std::string expected = view(cram);
        EXPECT_EQ(expected.substr(0, 13), "3200 records\n");
        EXPECT_EQ(view(bam), expected);
    }
}

TEST_F(CramDriverTest, CramOutputReadsBackAndIndexesLikeSamtools) {
    const std::string input = view("in.bam");
    for (const char* version : {"3.0", "2.1"}) {
        SCOPED_TRACE(version);
        // The same file name under two directories (the name goes into the file).
        const std::string dir1 = std::string("cram1_") + version, dir8 = std::string("cram8_") + version;
        fixture->shell("mkdir -p " + dir1 + " " + dir8);
        const std::string options = std::string(" --cram_write_options version=") + version + " ";
        runDriver("-t 1 -r ref.fa -i in.bam --algo ReadWriter" + options + dir1 + "/out.cram");
        runDriver("-t 8 -r ref.fa -i in.bam --algo ReadWriter" + options + dir8 + "/out.cram");
        const std::string out = dir8 + "/out.cram";
        EXPECT_EQ(fixture->shell("samtools quickcheck " + out + " && echo ok"), "ok\n");
        EXPECT_EQ(view(out), input);
        // The @PG line names the thread count; everything after the header is the same.
        auto body = [&](const std::string& dir) {
            return fixture->shell("tail -c +$(($(gzip -dc " + dir + "/out.cram.crai | head -1 | cut -f4) + 1)) " + dir +
                                  "/out.cram | md5sum");
        };
        EXPECT_EQ(body(dir1), body(dir8));
        EXPECT_EQ(fixture->shell("gzip -dc " + dir1 + "/out.cram.crai | cut -f1-3,5,6 | md5sum"),
                  fixture->shell("gzip -dc " + out + ".crai | cut -f1-3,5,6 | md5sum"));
        EXPECT_EQ(fixture->shell("samtools index -o theirs.crai " + out + " && gzip -dc theirs.crai | md5sum"),
                  fixture->shell("gzip -dc " + out + ".crai | md5sum"));
        // The end-of-file container: 38 bytes at 3.0, 30 bytes at 2.1.
        const bool v3 = version[0] == '3';
        EXPECT_EQ(fixture->shell("tail -c " + std::string(v3 ? "38 " : "30 ") + out + " | head -c 8 | od -An -tx1"),
                  v3 ? " 0f 00 00 00 ff ff ff ff\n" : " 0b 00 00 00 ff ff ff ff\n");
    }
}

}  // namespace
