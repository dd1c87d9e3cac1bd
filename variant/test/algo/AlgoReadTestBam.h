// A tiny indexed BAM (made from SAM text with testkit::writeBam) opened with a
// ReadCache over it, for the tests of algos that read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BAMHandle.h"
#include "readdata/read/ReadCache.h"

class AlgoReadTestBam {
public:
    // Opens the BAM and builds a read cache over it.
    explicit AlgoReadTestBam(const std::string& bamPath);
    ~AlgoReadTestBam();

    std::unique_ptr<BAMHandle> handle;
    std::unique_ptr<ReadCache> cache;
};
