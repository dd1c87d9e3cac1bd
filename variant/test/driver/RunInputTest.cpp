// A read input opened as a run opens it: on several threads the input and
// its walker clones inflate blocks ahead on the pool and still read exactly
// the records written; on one thread nothing is read ahead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TraversalTestKit.h"
#include "driver/RunInput.h"
#include "readdata/bam/ReadWriter.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BAMImpl.h"
#include "readdata/bam/BamRawHeader.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamRecordOrder.h"
#include "support/TestSupport.h"

namespace {

constexpr uint32_t CONTIG_LENGTH = 10000000;
constexpr int READ_LENGTH = 100;

std::string recordText(const BamRecord& r) {
    char line[4096];
    const size_t n = formatBamRecordText(r, line, sizeof line, 2, nullptr, 0);
    return std::string(line, n);
}

BamRawHeaderPtr oneContigHeader() {
    BamRawHeaderPtr header(new BamRawHeader);
    header->targetCount = 1;
    header->targetNames = static_cast<char**>(malloc(sizeof(char*)));
    header->targetNames[0] = strdup("chr1");
    header->targetLengths = static_cast<uint32_t*>(malloc(sizeof(uint32_t)));
    header->targetLengths[0] = CONTIG_LENGTH;
    const std::string text = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:" + std::to_string(CONTIG_LENGTH) + "\n";
    header->text = strdup(text.c_str());
    header->textLength = int32_t(text.size());
    return header;
}

// A sorted, indexed BAM of `count` seeded random reads (random bases and
// qualities barely compress, so the file spans many blocks); returns the
// records' text in file order.
std::vector<std::string> writeInput(const std::string& path, int count) {
    BamRawHeaderPtr header = oneContigHeader();
    std::unique_ptr<ReadWriter> writer = ReadWriter::create(path, nullptr, {}, "bam");
    writer->open(path.c_str(), header.get(), 1, 1);
    std::mt19937 random(29);
    const CigarOp cigar = makeCigarOp(READ_LENGTH, CIGAR_MATCH);
    std::vector<std::string> texts;
    int32_t pos = 0;
    BamRecord record;
    for (int i = 0; i < count; ++i) {
        pos += int32_t(random() % 400);
        char bases[READ_LENGTH];
        uint8_t quals[READ_LENGTH];
        for (int k = 0; k < READ_LENGTH; ++k) {
            bases[k] = "ACGT"[random() % 4];
            quals[k] = uint8_t(2 + random() % 40);
        }
        const std::string name = "r" + std::to_string(i);
        EXPECT_EQ(setBamRecord(record, name.c_str(), name.size(), 0, 0, pos, pos + READ_LENGTH, 60, 1, &cigar, -1, -1,
                               0, READ_LENGTH, bases, quals, 0, nullptr),
                  0);
        EXPECT_EQ(writer->write(record), 0) << writer->getError();
        texts.push_back(recordText(record));
    }
    EXPECT_EQ(writer->close(), 0) << writer->getError();
    return texts;
}

struct Reading {
    std::vector<std::string> texts;
    int mostAhead = 0;
};

// Reads the whole contig as a walker does (index query, then on through the
// file), noting the most blocks the channel held read ahead.
Reading readContig(BAMHandle& handle) {
    Reading out;
    BGZFHandle* channel = dynamic_cast<BAMImpl&>(handle).bgzf();
    auto state = handle.newFetchState();
    for (state->fetch(0, 0, int32_t(CONTIG_LENGTH), 0); state->rec; state->next()) {
        out.texts.push_back(recordText(*state->rec));
        out.mostAhead = std::max(out.mostAhead, channel->blocksAhead());
    }
    return out;
}

class RunInputTest : public testing::TestWithParam<int> {};

TEST_P(RunInputTest, ReadsTheWrittenRecordsAheadOnlyWithSeveralThreads) {
    const int threads = GetParam();
    testkit::TempDir dir;
    const std::string path = dir.path() + "/in.bam";
    const std::vector<std::string> written = writeInput(path, 12000);

    RunningPool running(threads);
    std::unique_ptr<BAMHandle> input = openRunInput(path, nullptr, running.pool, threads);
    ASSERT_NE(input->getHeader(), nullptr) << input->getError();
    std::unique_ptr<BAMHandle> clone = input->clone();
    for (BAMHandle* handle : {input.get(), clone.get()}) {
        SCOPED_TRACE(handle == input.get() ? "input" : "clone");
        const Reading reading = readContig(*handle);
        EXPECT_EQ(reading.texts, written);
        if (threads > 1)
            EXPECT_GT(reading.mostAhead, 0);
        else
            EXPECT_EQ(reading.mostAhead, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, RunInputTest, testing::Values(1, 4),
                         [](const testing::TestParamInfo<int>& info) { return "t" + std::to_string(info.param); });

}  // namespace
