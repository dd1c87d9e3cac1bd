// Redividuza calls on the seeded variant fixture (VARIANT_FIXTURE_DIR):
// recall and precision against the truth for SNPs and indels (and against the
// peer callers when they are installed), the same records whatever the
// threads, shards, queue and chunk settings, every assembly mode, given
// alleles, gvcf output around the calls (and joint genotyping of it) and the
// haplotype BAM, also the same whatever the threads and shards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../CallerFixture.h"
#include "../CallsFixture.h"
#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

class RedividuzaCalls : public CallsFixtureTest {
protected:
    static void SetUpTestSuite() { openCalls("Redividuza"); }
    static void TearDownTestSuite() { closeCalls(); }
};

TEST_F(RedividuzaCalls, VariantModeFindsTheTruth) {
    expectTruthAndPeers();
}

// A sanitizer build, many times slower, leaves out the runs at one and two
// threads and two of the three queue and chunk settings; the -t 8 calls,
// the unbounded assembly queue, the small shards and the shard runs joined
// by the merge stay.
TEST_F(RedividuzaCalls, SameRecordsForThreadsShardsQueueAndChunks) {
    ASSERT_FALSE(records.empty());
    std::vector<std::pair<std::string, std::string>> runs = {{"-t 1", ""},
                                                             {"-t 2", ""},
                                                             {"-t 8", "--assemble_qlen 0"},
                                                             {"-t 8", "--assemble_qlen -1"},
                                                             {"-t 8", "--phmm_chunk_size 0"},
                                                             {"-t 8 --traverse_param 7000/300", ""}};
    if (testkit::underSanitizer()) runs = {runs[3], runs[5]};
    expectSameRecordsOfRuns(dir->path(), "Redividuza", runs, ".vcf.gz", call, body, records);
}

TEST_F(RedividuzaCalls, EveryAssemblyModeCallsTheSnps) {
    for (const char* mode : {"0", "2", "3", "4", "9"}) {
        const std::string out = std::string("mode") + mode + ".vcf.gz";
        const testkit::DriverRun r = call("-t 8", std::string("--assemble_mode ") + mode, out);
        ASSERT_EQ(r.status, 0) << mode << "\n" << r.err;
        EXPECT_GE(score(out).snp.recall(), 0.9) << "assemble_mode " << mode;
    }
}

TEST_F(RedividuzaCalls, GivenAllelesGiveRecordsOnlyAtTheirSites) {
    expectGivenOnlyAtTruth();
}

TEST_F(RedividuzaCalls, GvcfTilesAndCarriesTheVariantCalls) {
    expectGvcfTilesAndJoint();
    // Where shards and windows cut the stretches between regions changes no block.
    ASSERT_EQ(call("-t 8 --traverse_param 3000/300", "--emit_mode gvcf", "small.g.vcf.gz").status, 0);
    EXPECT_EQ(body("small.g.vcf.gz"), body("calls.g.vcf.gz"));
    // Variant mode carries no phasing; the gVCF's follows the truth.
    EXPECT_EQ(testkit::shellIn(dir->path(), "bcftools view -h calls.vcf.gz | grep -c 'ID=PGT' || true"), "0\n");
    expectPhasedLikeTheTruth("calls.g.vcf.gz");
}

TEST_F(RedividuzaCalls, HaplotypeBamIsSortedIndexedAndTagged) {
    expectHaplotypeBam();
}

// Workers write their shards' haplotype records into parts of their own;
// the merged BAM is the same whatever the threads and shards (a sanitizer
// build leaves out the single-threaded run).
TEST_F(RedividuzaCalls, HaplotypeBamIsTheSameForThreadsAndShards) {
    if (!testkit::haveTool("samtools")) FAIL() << "no samtools";
    std::vector<std::pair<const char*, const char*>> runs = {
        {"-t 1", "t1"}, {"-t 8", "t8"}, {"-t 8 --traverse_param 3000/300", "small"}};
    if (testkit::underSanitizer()) runs.erase(runs.begin());
    std::string first;
    for (const auto& [options, name] : runs) {
        const std::string bam = std::string(name) + ".bam";
        ASSERT_EQ(call(options, "--bam_output " + bam, std::string(name) + ".vcf.gz").status, 0) << options;
        // The header apart from the command lines, and every record.
        const std::string text = testkit::shellIn(dir->path(), "samtools view -h " + bam + " | grep -v '^@PG'");
        if (first.empty()) {
            first = text;
            EXPECT_GT(std::count(first.begin(), first.end(), '\n'), 10000);
        } else {
            EXPECT_TRUE(text == first) << options << ": the haplotype BAM differs from the one of " << runs[0].first;
        }
    }
}

}  // namespace
