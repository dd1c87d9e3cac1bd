// Where the driver's own words end and each "--algo" segment begins.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "driver/CommandLine.h"

namespace {

using Words = std::vector<std::string>;

struct CommandLineCase {
    const char* name;
    const char* line;  // blank-separated words, the program name first
    int driverArgc;
    std::vector<Words> segments;
};

const CommandLineCase CASES[] = {
    {"ProgramAlone", "driver", 1, {}},
    {"NoAlgo", "driver -i in.bam -t 2", 5, {}},
    {"OneSegment", "driver -i in.bam --algo ReadWriter o.bam", 3, {{"ReadWriter", "o.bam"}}},
    {"AlgoFirst", "driver --algo ReadWriter o.bam", 1, {{"ReadWriter", "o.bam"}}},
    {"NameMissingAtEnd", "driver -i in.bam --algo", 3, {{}}},
    {"TwoSegments", "driver -r ref.fa --algo A x --algo B y z", 3, {{"A", "x"}, {"B", "y", "z"}}},
    {"EmptyFirstSegment", "driver --algo --algo A", 1, {{}, {"A"}}},
};

class SplitSegmentsTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(SplitSegmentsTest, CutsAtEveryAlgo) {
    const CommandLineCase& c = GetParam();
    Words words;
    std::istringstream in(c.line);
    for (std::string word; in >> word;) words.push_back(word);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    const SegmentSplit split = splitSegments(static_cast<int>(words.size()), argv.data());
    EXPECT_EQ(split.driverArgc, c.driverArgc);
    std::vector<Words> segments;
    for (const AlgoSegment& segment : split.segments) segments.emplace_back(segment.argv, segment.argv + segment.argc);
    EXPECT_EQ(segments, c.segments);
}

INSTANTIATE_TEST_SUITE_P(Lines, SplitSegmentsTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<CommandLineCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
