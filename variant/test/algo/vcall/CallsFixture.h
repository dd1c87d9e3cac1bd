// The haplotype callers' calls on the seeded variant fixture
// (VARIANT_FIXTURE_DIR): a suite base that runs one caller in variant mode
// once and the checks every caller's calls must pass (truth and peers,
// given alleles, gvcf around the calls and its joint genotyping, the
// haplotype BAM). Suites skip when the fixture, bcftools or tabix is missing.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/CallScore.h"
#include "support/DriverRun.h"
#include "support/TestSupport.h"

using testkit::CallScore;
using testkit::CallScores;

class CallsFixtureTest : public testing::Test {
protected:
    // From SetUpTestSuite: runs `algo` at -t 8 into calls.vcf.gz and keeps
    // its records; does nothing without the fixture or the tools.
    static void openCalls(const std::string& algo);
    static void closeCalls();
    void SetUp() override;

    // Runs the driver with `driverArgs`, the fixture inputs, --algo <algo>
    // `algoArgs` writing `out`.
    static testkit::DriverRun call(const std::string& driverArgs, const std::string& algoArgs, const std::string& out);
    // The records of `vcf` without the header.
    static std::string body(const std::string& vcf);
    // `vcf` against the truth, split and normalised.
    static CallScores score(const std::string& vcf);

    // calls.vcf.gz: tabix indexes it, bcftools norm finds no REF mismatch, the
    // VCF check and the 1/2 sites' MLEAC below hold,
    // SNP F1 >= 0.99 and indel F1 >= 0.95 against the truth, SNP F1 within
    // 0.01 of the better peer (freebayes when installed, bcftools call),
    // indel F1 not below bcftools'.
    static void expectTruthAndPeers();
    // `vcf` passes the VCF check, has 1/2 calls, and every record's MLEAC is
    // its genotype's copies of each ALT (1,1 at a 1/2 call; 0 for <NON_REF>).
    static void expectValidWithGenotypeMle(const std::string& vcf);
    // --given truth: records only at truth positions, more than 500.
    static void expectGivenOnlyAtTruth();
    // gvcf mode: every base once, its calls variant mode's (called alleles), and
    // GVCFtyper on it gives variant mode's sites.
    static void expectGvcfTilesAndJoint();
    // Nearby het calls of `vcf` share a PID; within a group, two calls have
    // the same PGT exactly when the truth puts their ALT alleles on the same
    // haplotype (at least 90% of the pairs; more than 20 calls, 5 pairs).
    static void expectPhasedLikeTheTruth(const std::string& vcf);
    // --bam_output: the records unchanged, the BAM sorted, indexed, passing
    // samtools quickcheck, haplotypes and reads tagged ZH, reads ZR.
    static void expectHaplotypeBam();

    static testkit::TempDir* dir;
    static std::string algo, ref, inputs, truth, records;
};
