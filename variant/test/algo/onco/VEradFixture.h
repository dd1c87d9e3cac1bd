// A VErad built the way the driver builds it, over a two-contig reference
// and a BAM with a tumor and a normal read group (or the tumor alone), with
// one engine on a shard of its own: the writers' tests fill the engine's
// records by hand and read what the outputs hold after merge and finish.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/AlgoReadTestBam.h"
#include "algo/onco/verad/VErad.h"
#include "readdata/reference/FAHandle.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

class VEradFixture {
public:
    static constexpr uint32_t CONTIG_LENGTH = 400;
    // Both contigs repeat these ten bases: position p holds PATTERN[p % 10].
    static constexpr const char* PATTERN = "ACGTAGCTTC";
    static std::string pattern();

    // `withNormal`: the BAM holds the normal read group too; `reads`: more
    // SAM lines after the two the fixture writes.
    explicit VEradFixture(bool withNormal = true, const std::string& reads = "");
    ~VEradFixture();

    // Builds VErad from `options` (the output "out.vcf" in the folder is
    // appended) and runs init.
    VErad& start(const std::vector<std::string>& options);
    // A new engine on `contig` [start, end) with shard index `index`, begun.
    VErad::Engine& beginShard(const char* contig, uint32_t start, uint32_t end, int index);
    // The engine's result handed to merge.
    void endShard();
    // finish().
    void finish();

    std::string file(const std::string& name) const { return dir.file(name); }
    const std::string& bases(int tid) const { return genome.bases(tid); }

    testkit::TempDir dir;
    testkit::SyntheticGenome genome;
    std::unique_ptr<AlgoReadTestBam> bam;
    std::unique_ptr<FAHandle> reference;
    DriverContext context;
    DriverContext worker;
    std::unique_ptr<VErad> verad;
    std::unique_ptr<Algo::Engine> engine;

private:
    std::vector<std::string> words_;
    std::vector<char*> argv_;
};
