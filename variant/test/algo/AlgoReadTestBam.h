// A tiny indexed BAM made with samtools from SAM text, and a ReadCache over
// it, for the tests of algos that read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BAMHandle.h"
#include "readdata/read/ReadCache.h"
#include "support/TestSupport.h"

class AlgoReadTestBam {
public:
    // Writes `sam` to dir/name.sam and makes dir/name.bam with its index;
    // false when samtools is missing or fails.
    static bool make(const testkit::TempDir& dir, const std::string& name, const std::string& sam);

    // Opens the BAM and builds a read cache over it.
    explicit AlgoReadTestBam(const std::string& bamPath);
    ~AlgoReadTestBam();

    std::unique_ptr<BAMHandle> handle;
    std::unique_ptr<ReadCache> cache;
};
