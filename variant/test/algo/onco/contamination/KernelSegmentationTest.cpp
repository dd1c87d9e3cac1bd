// The segmentation core against the independent numpy model
// (segmentation_oracle.py): the generator's draws, the persistence pairing
// on sequences with ties, the change scores and the change points; and the
// record-level rules of the contamination segmentation.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "algo/onco/contamination/model/ContaminationSegmentation.h"
#include "algo/onco/contamination/model/KernelSegmentation.h"
#include "algo/onco/contamination/model/Persistence1d.h"
#include "base/JavaUtilRandom.h"
#include "support/TestSupport.h"

namespace {

std::vector<std::string> oracleLines(const std::string& arguments) {
    const std::string command = std::string("/usr/bin/python3 ") + SEGMENTATION_ORACLE + " " + arguments;
    const testkit::CommandResult result = testkit::runCommand(command);
    EXPECT_EQ(result.status, 0) << command;
    std::vector<std::string> lines;
    std::istringstream in(result.output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The words after the tag of `line`, which must start with `tag`.
std::vector<std::string> tagged(const std::string& line, const std::string& tag) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    EXPECT_EQ(word, tag);
    std::vector<std::string> words;
    while (in >> word) words.push_back(word);
    return words;
}

ContaminationPileupRecord record(const std::string& contig, uint32_t position, int alt, int depth) {
    ContaminationPileupRecord r;
    r.contig = contig;
    r.position = position;
    r.altCount = alt;
    r.refCount = depth - alt;
    r.depth = depth;
    r.alleleFrequency = 0.3;
    return r;
}

// Golden draws of nextInt for seed 1216 from the Python model: a bound
// like a contig's het count, a power of two and one that forces redraws.
TEST(SegmentationGenerator, DrawsMatchTheModelForTheSeed) {
    struct Bound {
        int32_t bound;
        std::vector<int32_t> draws;
    };
    const std::vector<Bound> bounds = {
        {300, {287, 276, 176, 197, 150, 154, 193, 183}},
        {64, {41, 6, 0, 42, 7, 26, 34, 19}},
        {1073741825, {219837576, 6779276, 264016050, 872893954, 651144183, 678718497, 460426655, 630591476}},
    };
    for (const Bound& b : bounds) {
        JavaUtil::Random generator(1216);
        for (size_t i = 0; i < b.draws.size(); ++i) EXPECT_EQ(generator.nextInt(b.bound), b.draws[i]) << b.bound;
    }
}

TEST(Persistence, PairsMatchTheModelOnSequencesWithTies) {
    const std::vector<std::string> lines = oracleLines("persistence 7");
    ASSERT_EQ(lines.size() % 3, 0u);
    ASSERT_FALSE(lines.empty());
    for (size_t at = 0; at < lines.size(); at += 3) {
        std::vector<float> values;
        for (const std::string& w : tagged(lines[at], "seq")) values.push_back(std::stof(w));
        const PersistenceResult ours = persistence1d(values);
        const std::vector<std::string> pairs = tagged(lines[at + 1], "pairs");
        ASSERT_EQ(ours.pairs.size(), pairs.size()) << lines[at];
        for (size_t p = 0; p < pairs.size(); ++p) {
            int minIndex = 0, maxIndex = 0;
            float persistence = 0;
            ASSERT_EQ(std::sscanf(pairs[p].c_str(), "%d,%d,%f", &minIndex, &maxIndex, &persistence), 3);
            EXPECT_EQ(ours.pairs[p].minIndex, minIndex) << lines[at] << " pair " << p;
            EXPECT_EQ(ours.pairs[p].maxIndex, maxIndex) << lines[at] << " pair " << p;
            EXPECT_EQ(ours.pairs[p].persistence, persistence) << lines[at] << " pair " << p;
        }
        EXPECT_EQ(ours.globalMinimumIndex, std::stoi(tagged(lines[at + 2], "global").at(0))) << lines[at];
    }
    EXPECT_EQ(persistence1d({}).globalMinimumIndex, -1);
}

// Three seeded inputs of plateaus 0.5 / 0.3 / 0.5: the scores within 1e-5
// relative, the change points equal, and a second run identical.
TEST(KernelSegmentationOracle, ScoresAndChangePointsMatchTheModel) {
    for (const char* seed : {"1", "2", "3"}) {
        const std::vector<std::string> lines = oracleLines(std::string("segment ") + seed);
        ASSERT_EQ(lines.size(), 3u);
        std::vector<ContaminationPileupRecord> records;
        for (const std::string& w : tagged(lines[0], "records")) {
            int alt = 0, depth = 0;
            ASSERT_EQ(std::sscanf(w.c_str(), "%d,%d", &alt, &depth), 2);
            records.push_back(record("c1", static_cast<uint32_t>(records.size() * 10), alt, depth));
        }
        ContaminationSegmentation segmenter;
        segmenter.segment(records);
        const std::vector<std::string> scores = tagged(lines[1], "scores");
        ASSERT_EQ(segmenter.scores().size(), scores.size());
        for (size_t t = 0; t < scores.size(); ++t) {
            const double expected = std::stod(scores[t]);
            EXPECT_NEAR(segmenter.scores()[t], expected, 1e-5 * std::fabs(expected) + 1e-7) << seed << " t " << t;
        }
        std::vector<int> expected;
        for (const std::string& w : tagged(lines[2], "changes")) expected.push_back(std::stoi(w));
        EXPECT_EQ(segmenter.changePoints(), expected) << "seed " << seed;

        const std::vector<int> first = segmenter.changePoints();
        segmenter.segment(records);
        EXPECT_EQ(segmenter.changePoints(), first);
        ASSERT_EQ(segmenter.segments().size(), first.size() + 1);
        EXPECT_EQ(segmenter.segments().back().end, static_cast<int>(records.size()));
    }
}

// 99 het-like records give one segment over all of them; with exactly 100
// the search runs on the whole list in order. Records outside (0.1, 0.9)
// join the segment that covers them and never open one.
TEST(ContaminationSegmentationRecords, HetCountsAndNonHetRecords) {
    std::vector<ContaminationPileupRecord> records;
    for (int i = 0; i < 99; ++i) records.push_back(record("c1", 100 + 2 * i, 30 + i % 7, 80));
    records.insert(records.begin() + 10, record("c1", 119, 2, 80));  // alt fraction 0.025, inside
    records.insert(records.begin(), record("c1", 50, 76, 80));       // 0.95, before the first het site
    records.push_back(record("c2", 7, 1, 80));                       // a contig without het sites
    ContaminationSegmentation segmenter;
    segmenter.segmentRecords(records);
    ASSERT_EQ(segmenter.resultSegments.size(), 1u);
    EXPECT_EQ(segmenter.resultSegments[0].size(), 100u);
    EXPECT_EQ(segmenter.resultSegments[0].front().position, 100u);
    EXPECT_EQ(segmenter.resultSegments[0].back().position, 100u + 2 * 98);
    EXPECT_TRUE(segmenter.subset().empty());

    records.insert(records.end() - 1, record("c1", 400, 33, 80));
    segmenter.segmentRecords(records);
    std::vector<int> all(100);
    for (int i = 0; i < 100; ++i) all[i] = i;
    EXPECT_EQ(segmenter.subset(), all);
    size_t total = 0;
    for (const auto& s : segmenter.resultSegments) total += s.size();
    EXPECT_EQ(total, 101u);
}

}  // namespace
