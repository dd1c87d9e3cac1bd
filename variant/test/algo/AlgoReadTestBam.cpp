/*
 * Opens the BAM and builds the cache on a raw pointer to its handle, so the destructor has to drop
 * the cache before the handle.
 */
#include "AlgoReadTestBam.h"

#include "readdata/bam/OpenAlignmentFile.h"
#include "readdata/bam/ReadHeaderModifier.h"
#include "readdata/bam/RawReadFilter.h"

AlgoReadTestBam::AlgoReadTestBam(const std::string& bamPath) {
    handle = openAlignmentFile(bamPath, nullptr, true);
    cache = std::make_unique<ReadCache>(std::vector<BAMHandle*>{handle.get()},
                                        std::vector<std::unique_ptr<ReadHeaderModifier>>{});
}

AlgoReadTestBam::~AlgoReadTestBam() {
    cache.reset();
    handle.reset();
}
