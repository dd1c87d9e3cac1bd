// Helicaro calls on the seeded variant fixture (VARIANT_FIXTURE_DIR): F1
// against the truth and the peer callers, phasing in variant mode, the same
// records whatever the threads, shards, queue, chunk and clipping settings,
// given alleles, gvcf around the calls (and joint genotyping of it), the
// haplotype BAM and the BNDHAP values of breakend calling (there and on a
// hand-made junction).
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../CallerFixture.h"
#include "../CallsFixture.h"
#include "support/DriverRun.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

class HelicaroCalls : public CallsFixtureTest {
protected:
    static void SetUpTestSuite() { openCalls("Helicaro"); }
    static void TearDownTestSuite() { closeCalls(); }
};

TEST_F(HelicaroCalls, VariantModeFindsTheTruth) {
    expectTruthAndPeers();
}

TEST_F(HelicaroCalls, VariantModeCallsArePhased) {
    expectPhasedLikeTheTruth("calls.vcf.gz");
}

// A sanitizer build, many times slower, leaves out the runs at one and two
// threads and the unqueued assembly; the -t 8 calls, the small shards, the
// unchunked pair-HMM and the shard runs joined by the merge stay.
TEST_F(HelicaroCalls, SameRecordsForThreadsShardsQueueAndChunks) {
    ASSERT_FALSE(records.empty());
    std::vector<std::pair<std::string, std::string>> runs = {{"-t 1", ""},
                                                             {"-t 2", ""},
                                                             {"-t 8", "--assemble_qlen 0"},
                                                             {"-t 8", "--phmm_chunk_size 0"},
                                                             {"-t 8 --traverse_param 7000/300", ""}};
    if (testkit::underSanitizer()) runs.erase(runs.begin(), runs.begin() + 3);
    expectSameRecordsOfRuns(dir->path(), "Helicaro", runs, ".vcf.gz", call, body, records);
}

TEST_F(HelicaroCalls, ClippingOptionsGiveTheSameRecordsAtAnyThreadCount) {
    for (const char* option : {"--trim_str_errors 2", "--trim_large_insert 31"}) {
        std::string expected;
        for (const char* threads : {"-t 8", "-t 2"}) {
            const testkit::DriverRun r = call(threads, option, "clip.vcf.gz");
            ASSERT_EQ(r.status, 0) << option << " " << threads << "\n" << r.err;
            const std::string records = body("clip.vcf.gz");
            if (expected.empty()) {
                expected = records;
                EXPECT_GT(std::count(records.begin(), records.end(), '\n'), 500) << option;
            } else {
                EXPECT_EQ(records, expected) << option << " " << threads;
            }
        }
    }
}

TEST_F(HelicaroCalls, GivenAllelesGiveRecordsOnlyAtTheirSites) {
    expectGivenOnlyAtTruth();
}

TEST_F(HelicaroCalls, GvcfTilesAndCarriesTheVariantCalls) {
    expectGvcfTilesAndJoint();
}

TEST_F(HelicaroCalls, HaplotypeBamIsSortedIndexedAndTagged) {
    expectHaplotypeBam();
}

// Per ALT of `vcf`: a breakend ALT (a dot at either end) with an empty
// BNDHAP item, or another ALT with a non-empty one, counts as a fault;
// prints "faults breakends records".
std::string breakendItems(const std::string& dir, const std::string& vcf) {
    return testkit::shellIn(
        dir, "bcftools query -f '%ALT\\t%INFO/BNDHAP\\n' " + vcf +
                 " | awk -F'\\t' '{n=split($1,a,\",\"); m=split($2,b,\",\"); for(i=1;i<=n;i++){"
                 "bnd=(a[i] ~ /^\\./ || a[i] ~ /\\.$/); item=($2==\".\" ? \"\" : b[i]); if(bnd) k++; "
                 "if(bnd != (item != \"\")) bad++}} END{print bad+0, k+0, NR}'");
}

TEST_F(HelicaroCalls, OnlyBreakendAltsCarryABreakendHaplotype) {
    ASSERT_EQ(call("-t 8", "--var_type snp,indel,bnd", "bnd.vcf.gz").status, 0);
    EXPECT_NE(testkit::shellIn(dir->path(), "bcftools view -h bnd.vcf.gz").find("##INFO=<ID=BNDHAP"),
              std::string::npos);
    std::istringstream in(breakendItems(dir->path(), "bnd.vcf.gz"));
    size_t faults = 1, breakends = 0, total = 0;
    in >> faults >> breakends >> total;
    EXPECT_EQ(faults, 0u);
    EXPECT_GT(total, 500u);
}

// 250 reference reads over chr1:1000-2100 and 24 reads that follow the
// reference up to 1500 and then 400 novel bases (soft-clipped).
class HelicaroBreakend : public testing::Test {
protected:
    void SetUp() override {
        const testkit::SyntheticGenome genome({{"chr1", 3000}}, 71);
        genome.writeFasta(dir.file("ref.fa"));
        reference = genome.bases(0);
        const std::string donor = reference.substr(0, JUNCTION) + testkit::seededBases(72, 400);
        std::vector<testkit::SyntheticRead> reads;
        auto add = [&](int32_t pos, const std::string& cigar, const std::string& bases) {
            testkit::SyntheticRead r;
            r.tid = 0;
            r.pos = pos;
            r.mapq = 60;
            r.cigar = cigar;
            r.bases = bases;
            r.quals = std::string(100, 'I');
            r.tags = {"RG:Z:g"};
            reads.push_back(r);
        };
        for (int32_t s = 1000; s < 2000; s += 4) add(s, "100M", reference.substr(size_t(s), 100));
        for (int32_t s = 1404; s < 1500; s += 4) {
            const int32_t m = JUNCTION - s;
            add(s, std::to_string(m) + "M" + std::to_string(100 - m) + "S", donor.substr(size_t(s), 100));
        }
        std::stable_sort(reads.begin(), reads.end(), [](const auto& a, const auto& b) { return a.pos < b.pos; });
        for (size_t i = 0; i < reads.size(); ++i) reads[i].name = "r" + std::to_string(i);
        testkit::writeBam(dir.file("in.bam"), testkit::samText(genome, reads, "@RG\tID:g\tSM:S\n"));
    }
    std::string run(const std::string& algoArgs) {
        const testkit::DriverRun r =
            testkit::runDriver(dir.path(), "-r ref.fa -i in.bam --algo Helicaro " + algoArgs + " out.vcf.gz");
        EXPECT_EQ(r.status, 0) << r.err;
        return testkit::shellIn(dir.path(), "bcftools query -f '%POS %REF %ALT %INFO/BNDHAP\\n' out.vcf.gz");
    }

    static constexpr int32_t JUNCTION = 1500;
    testkit::TempDir dir;
    std::string reference;
};

TEST_F(HelicaroBreakend, CalledWithItsAlignedHaplotypeOnlyWithBnd) {
    if (!testkit::haveTool("bcftools")) FAIL() << "no bcftools";
    // The clip after the anchor base 1500: ALT = anchor, clip bases, '.';
    // BNDHAP = the haplotype's aligned bases (the reference up to 1500),
    // then its CIGAR ending in the clip.
    std::istringstream in(run("--var_type snp,indel,bnd"));
    std::string pos, refBase, alt, bndhap;
    ASSERT_TRUE(in >> pos >> refBase >> alt >> bndhap);
    EXPECT_EQ(pos, "1500");
    EXPECT_EQ(refBase, reference.substr(JUNCTION - 1, 1));
    ASSERT_GT(alt.size(), 2u);
    EXPECT_EQ(alt.front(), refBase[0]);
    EXPECT_EQ(alt.back(), '.');
    const size_t bar = bndhap.find('|');
    ASSERT_NE(bar, std::string::npos) << bndhap;
    const std::string aligned = bndhap.substr(0, bar);
    ASSERT_GT(aligned.size(), 50u);
    EXPECT_EQ(aligned, reference.substr(size_t(JUNCTION) - aligned.size(), aligned.size()));
    EXPECT_EQ(bndhap.substr(bar + 1), std::to_string(aligned.size()) + "M" + std::to_string(alt.size() - 2) + "S");
    std::string more;
    EXPECT_FALSE(in >> more) << "a second record: " << more;
    // Without bnd the clip is no candidate.
    EXPECT_EQ(run(""), "");
}

}  // namespace
