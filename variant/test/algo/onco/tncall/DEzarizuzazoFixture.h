// DEzarizuzazo built as the driver builds it, over a two-contig reference
// and a BAM with a tumor and a normal read group, for the unit tests of the
// algo and of its engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/AlgoReadTestBam.h"
#include "algo/onco/tncall/DEzarizuzazo.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reference/GenomeRegion.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace tncall_test {

constexpr uint32_t CONTIG_LENGTH = 2000;

// The bases of a contig: a fixed pattern shifted by `seed`.
std::string contigBases(unsigned seed);

class Fixture {
public:
    Fixture();
    ~Fixture();

    // Builds the algo from `options` (the samples and out.vcf added) and,
    // with `init`, runs init.
    DEzarizuzazo& start(const std::vector<std::string>& options, bool init = true);
    // A worker engine on chr1, begun on [start, end) as shard `index`.
    DEzarizuzazo::Engine& beginShard(uint32_t start, uint32_t end, int index);
    // The worker context of chr1's shard [start, end), without an engine.
    DriverContext& workerOn(uint32_t start, uint32_t end, int index);

    testkit::TempDir dir;
    testkit::SyntheticGenome genome;
    std::unique_ptr<AlgoReadTestBam> bam;
    std::unique_ptr<FAHandle> reference;
    DriverContext context;
    DriverContext worker;
    GenomeRegion chr1{"chr1", 0, CONTIG_LENGTH};
    std::unique_ptr<DEzarizuzazo> algo;
    std::unique_ptr<Algo::Engine> engine;

private:
    std::vector<std::string> words_;
    std::vector<char*> argv_;
};

}  // namespace tncall_test
