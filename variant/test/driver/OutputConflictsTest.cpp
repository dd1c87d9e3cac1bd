// Which outputs count as the same file as an input or another output: the
// cases the end-to-end table does not reach (remote URLs, devices, names
// under folders that do not exist, input indexes that are absent).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/OutputConflicts.h"
#include "support/TestSupport.h"

namespace {

struct Case {
    const char* name;
    std::vector<std::string> outputs;
    const char* conflict;  // "" when none
};

TEST(OutputConflicts, SameFileRules) {
    testkit::TempDir dir;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    testkit::writeFile("in.bam", "x");
    testkit::writeFile("in.bai", "x");
    testkit::writeFile("ref.fa.gz", "x");
    testkit::writeFile("ref.dict", "x");
    const std::vector<RunFile> inputs = withCompanions({{"in.bam", "input in.bam"},
                                                        {"s3://bucket/r.bam", "input s3://bucket/r.bam"},
                                                        {"ref.fa.gz", "reference ref.fa.gz"}});
    const Case cases[] = {
        {"devices are no files", {"/dev/null", "/dev/null"}, ""},
        {"remote by text", {"s3://bucket/out.bam", "s3://bucket/./out.bam"}, ""},
        {"remote same text",
         {"s3://bucket/out.bam", "s3://bucket/out.bam"},
         "Error: second s3://bucket/out.bam is the same file as first s3://bucket/out.bam\n"},
        {"remote input index",
         {"s3://bucket/r.bam.bai"},
         "Error: first s3://bucket/r.bam.bai is the same file as index s3://bucket/r.bam.bai of input "
         "s3://bucket/r.bam\n"},
        {"index without .bam", {"in.bai"}, "Error: first in.bai is the same file as index in.bai of input in.bam\n"},
        {"absent index", {"in.bam.crai", "in.bam.csi", "ref.fa.gz.fai"}, ""},
        {"dictionary of a gzipped FASTA",
         {"ref.dict"},
         "Error: first ref.dict is the same file as dictionary ref.dict of reference ref.fa.gz\n"},
        {"missing folder",
         {"no/such/../x.bam", "./no/x.bam"},
         "Error: second ./no/x.bam is the same file as first no/such/../x.bam\n"},
    };
    const char* const ORDINALS[] = {"first", "second", "third"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LE(c.outputs.size(), std::size(ORDINALS));
        std::vector<RunFile> outputs;
        for (size_t i = 0; i < c.outputs.size(); ++i)
            outputs.push_back({c.outputs[i], std::string(ORDINALS[i]) + " " + c.outputs[i]});
        EXPECT_EQ(findOutputConflict(inputs, outputs), c.conflict);
    }
    ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
