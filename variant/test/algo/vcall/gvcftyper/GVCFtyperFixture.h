// Shared set-up of the GVCFtyper tests: a seeded two-contig reference,
// hand-written gVCF inputs (bgzipped and indexed by our own writer), the
// driver run in the test directory and the output read back per site.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/DriverRun.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace gvcftyper_test {

// One data line of a VCF, its sample fields by FORMAT key.
struct Site {
    std::string chrom, ref, alt, qual, info;
    long pos = 0;
    std::vector<std::map<std::string, std::string>> samples;
    // INFO value of `key` ("" when absent; a flag gives "1").
    std::string infoValue(const std::string& key) const;
};

class GVCFtyperTest : public testing::Test {
protected:
    void SetUp() override;

    // The reference base(s) of c1 from 1-based `pos`.
    std::string base(long pos, size_t n = 1) const { return genome->bases(0).substr(size_t(pos - 1), n); }
    // A base other than the reference one at `pos` (`k` picks which).
    std::string altBase(long pos, int k = 0) const;
    // A c1 data line: POS, REF, ALT, INFO, FORMAT and the sample column.
    static std::string line(long pos, const std::string& ref, const std::string& alt, const std::string& info,
                            const std::string& format, const std::string& sample);
    // A reference block [from, to] of c1 with the given sample fields.
    std::string block(long from, long to, const std::string& format, const std::string& sample) const;
    // Writes `name` (.g.vcf.gz with .tbi) for one sample: header and `lines`.
    std::string gvcf(const std::string& name, const std::string& sample, const std::vector<std::string>& lines,
                     bool gvcfHeader = true) const;

    // driver <args> in the test directory.
    testkit::DriverRun driver(const std::string& args) const { return testkit::runDriver(dir.path(), args); }
    // driver -r ref.fa <driverOptions> --algo GVCFtyper <algoArgs>; a failure is a test failure.
    testkit::DriverRun typer(const std::string& algoArgs, const std::string& driverOptions = "") const;
    // Data lines of a VCF (plain or gzip) in the test directory.
    std::vector<Site> sites(const std::string& name) const;
    // The whole text without ##BrevantoCommandLine lines.
    std::string withoutCommandLine(const std::string& name) const;
    // The site at c1 `pos`; a test failure when there is none.
    static const Site* at(const std::vector<Site>& all, long pos, const std::string& chrom = "c1");

    testkit::TempDir dir;
    std::unique_ptr<testkit::SyntheticGenome> genome;
};

}  // namespace gvcftyper_test
