// Test data of the CRAM tests: a small synthetic reference of three contigs
// with sorted reads (and unplaced ones) as BAM, CRAM files of it made by
// samtools, and record texts to compare with samtools' view.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "readdata/bam/BamRawHeader.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reference/FAHandle.h"
#include "support/TestSupport.h"

namespace cramtest {

std::string quote(const std::string& s);
// samtools with htslib's remote reference lookup kept local.
std::string samtools(const std::string& args);

// A reference of three contigs drawn from a seed, ~1,800 sorted reads drawn
// from it (several CIGAR shapes, varying tags) and 40 unplaced ones, as BAM
// with its index.
struct Fixture {
    testkit::TempDir dir;
    std::string ref = dir.file("ref.fa");
    std::string bam = dir.file("reads.bam");
    std::vector<std::pair<std::string, int>> contigs{{"c1", 20000}, {"c2", 15000}, {"c3", 8000}};
    size_t records = 0;  // in the BAM
    int made = 0;

    // `unplaced`: also reads without a contig.
    explicit Fixture(bool unplaced = true);
    // One fixture with unplaced reads for the whole process, made on first
    // use; null when samtools is missing.
    static Fixture* shared();
    // samtools' CRAM of the reads (`extra`: further samtools options).
    std::string cram(const std::string& version, int perSlice, const std::string& extra = "");
};

// A reference opened for one test; the CRAM reference cache bound to it is
// released with it.
class OpenReference {
public:
    explicit OpenReference(const std::string& fasta) : handle_(fasta) {}
    ~OpenReference();
    OpenReference(const OpenReference&) = delete;
    OpenReference& operator=(const OpenReference&) = delete;
    FAHandle* get() { return &handle_; }

private:
    FAHandle handle_;
};

// Lines of SAM text as columns 1-11 plus the tags in sorted order, MD and NM
// left out.
std::vector<std::string> normalize(const std::string& samText);
// samtools view -T ref of `path` (optionally of a region), normalized.
std::vector<std::string> viewRecords(const std::string& path, const std::string& ref, const std::string& region = "");
// Every record of the alignment file at `path` read through our handle
// (openAlignmentFile with `ref`), written as BAM and viewed by samtools.
std::vector<std::string> readThroughHandle(const std::string& path, const std::string& ref,
                                           const testkit::TempDir& work);
// Every record of `path` through our handle, with its header (owned).
std::vector<std::unique_ptr<BamRecord>> readRecords(const std::string& path, const std::string& ref,
                                                    BamRawHeaderPtr* header);

}  // namespace cramtest
