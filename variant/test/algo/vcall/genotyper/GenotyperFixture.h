// Small Genotyper runs from hand-made reads: one contig "chr1", reads of
// samples given by read group, the driver run on the BAM, the VCF records
// read back.
#pragma once

#include <string>
#include <vector>

#include "support/DriverRun.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace gtfix {

// One VCF data line cut into its columns.
struct Record {
    int pos = 0;  // 1-based
    std::string id, ref, alt, qual, filter, info, format;
    std::vector<std::string> samples;
    // The sample column's value of FORMAT key `key` ("" when absent).
    std::string sampleValue(size_t sample, const std::string& key) const;
};

class Fixture {
public:
    // A seeded contig "chr1" of `length` bases; `edit` may change its bases.
    explicit Fixture(int length = 2000, const std::string& bases = "");

    // A forward read of sample group `rg` (RG:Z:rg) at 0-based `pos` with the
    // reference's bases along `cigar`, base qualities `qual`, MAPQ 60;
    // inserted bases are `inserted` repeated.
    testkit::SyntheticRead read(const std::string& name, int pos, const std::string& cigar, int qual = 40,
                                const std::string& rg = "gA", const std::string& inserted = "AC") const;
    // Sets the read base aligned to reference position `refPos`.
    static void setBase(const testkit::SyntheticRead& r, testkit::SyntheticRead& out, int refPos, char base);

    // Writes ref.fa and in.bam (read groups gA, gB, gC of samples A, B, C)
    // from `reads` (sorted here) and runs `driver -r ref.fa -i in.bam --algo
    // Genotyper <options> out.vcf`.
    testkit::DriverRun run(std::vector<testkit::SyntheticRead> reads, const std::string& options);
    // The records of out.vcf.
    std::vector<Record> records() const;
    std::vector<std::string> headerSamples() const;

    testkit::TempDir dir;
    testkit::SyntheticGenome genome;
};

}  // namespace gtfix
