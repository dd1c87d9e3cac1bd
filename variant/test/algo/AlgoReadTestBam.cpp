#include "AlgoReadTestBam.h"

#include "readdata/bam/OpenAlignmentFile.h"
#include "readdata/bam/ReadHeaderModifier.h"
#include "readdata/bam/RawReadFilter.h"

bool AlgoReadTestBam::make(const testkit::TempDir& dir, const std::string& name, const std::string& sam) {
    if (!testkit::haveTool("samtools")) return false;
    testkit::writeFile(dir.file(name + ".sam"), sam);
    const std::string bam = dir.file(name + ".bam");
    return testkit::runCommand("samtools view --no-PG -b -o '" + bam + "' '" + dir.file(name + ".sam") +
                               "' && samtools index '" + bam + "'")
               .status == 0;
}

AlgoReadTestBam::AlgoReadTestBam(const std::string& bamPath) {
    handle = openAlignmentFile(bamPath, nullptr, true);
    cache = std::make_unique<ReadCache>(std::vector<BAMHandle*>{handle.get()},
                                        std::vector<std::unique_ptr<ReadHeaderModifier>>{});
}

AlgoReadTestBam::~AlgoReadTestBam() {
    cache.reset();
    handle.reset();
}
