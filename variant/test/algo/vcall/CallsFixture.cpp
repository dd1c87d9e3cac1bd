/*
 * Runs one caller once on the shared fixture, keeps its output as calls.vcf.gz with the records in
 * memory, and then checks that output or compares it with runs in other modes. openCalls has to
 * come first: it sets the static command parts that `call` puts together and writes the file that
 * several checks read again by name. The checks hand most of the work to bcftools, samtools and
 * awk pipelines in the temporary directory and test the few numbers or lines that come back.
 * Starting values and non-empty checks keep a pipeline that printed nothing from passing.
 */
#include "CallsFixture.h"

#include <cstdlib>
#include <sstream>

testkit::TempDir* CallsFixtureTest::dir = nullptr;
std::string CallsFixtureTest::algo, CallsFixtureTest::ref, CallsFixtureTest::inputs, CallsFixtureTest::truth,
    CallsFixtureTest::records;

void CallsFixtureTest::openCalls(const std::string& name) {
    const char* fixture = std::getenv("VARIANT_FIXTURE_DIR");
    // All conditions are tested before dir is created, so a missing input or tool leaves it null
    // for SetUp to find.
    if (!fixture || !testkit::pathExists(std::string(fixture) + "/reads.bam") || !testkit::haveTool("bcftools") ||
        !testkit::haveTool("tabix"))
        return;
    dir = new testkit::TempDir();
    algo = name;
    ref = std::string(fixture) + "/ref.fa";
    inputs = "-r " + ref + " -i " + fixture + "/reads.bam";
    truth = std::string(fixture) + "/truth.vcf.gz";
    // Has to follow the assignments above, because `call` builds its command from dir, inputs and
    // algo.
    const testkit::DriverRun r = call("-t 8", "", "calls.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    records = body("calls.vcf.gz");
}

void CallsFixtureTest::closeCalls() {
    delete dir;
    // The pointer is static, so without the reset SetUp could take a deleted directory for an open
    // one.
    dir = nullptr;
}

void CallsFixtureTest::SetUp() {
    if (!dir) FAIL() << "no variant fixture or no bcftools";
}

testkit::DriverRun CallsFixtureTest::call(const std::string& driverArgs, const std::string& algoArgs,
                                          const std::string& out) {
    return testkit::runDriver(dir->path(), driverArgs + " " + inputs + " --algo " + algo + " " + algoArgs + " " + out);
}

std::string CallsFixtureTest::body(const std::string& vcf) {
    return testkit::shellIn(dir->path(), "bcftools view -H " + vcf);
}

CallScores CallsFixtureTest::score(const std::string& vcf) {
    return testkit::scoreCalls(dir->path(), ref, truth, vcf);
}

void CallsFixtureTest::expectTruthAndPeers() {
    // tabix refuses a file that is not bgzip-compressed or not sorted by position, so its status
    // checks both. -f overwrites an index that is already there.
    EXPECT_EQ(testkit::runCommand("cd " + dir->path() + " && tabix -f calls.vcf.gz").status, 0);
    // With -c e bcftools stops with an error at a REF allele that differs from the reference. The
    // normalised output is thrown away, as the status is the result.
    const testkit::CommandResult norm =
        testkit::runCommand("cd " + dir->path() + " && bcftools norm -c e -f " + ref + " calls.vcf.gz -Ou -o /dev/null");
    EXPECT_EQ(norm.status, 0) << norm.output;
    expectValidWithGenotypeMle("calls.vcf.gz");
    const CallScores ours = score("calls.vcf.gz");
    EXPECT_GE(ours.snp.f1(), 0.99) << ours.snp.tp << " " << ours.snp.fp << " " << ours.snp.fn;
    EXPECT_GE(ours.indel.f1(), 0.95) << ours.indel.tp << " " << ours.indel.fp << " " << ours.indel.fn;

    // Not null here: openCalls creates dir after the same lookup succeeded, and SetUp stops the
    // test when dir is null.
    const char* fixture = std::getenv("VARIANT_FIXTURE_DIR");
    const std::string bam = std::string(fixture) + "/reads.bam";
    double bestPeerSnp = 0;
    testkit::shellIn(dir->path(), "bcftools mpileup -f " + ref + " " + bam +
                                      " 2>/dev/null | bcftools call -mv -Oz -o peer_bcftools.vcf.gz 2>/dev/null");
    const CallScores bcf = score("peer_bcftools.vcf.gz");
    bestPeerSnp = bcf.snp.f1();
    EXPECT_GE(ours.indel.f1(), bcf.indel.f1());
    // freebayes is optional and can just raise the SNP bar; the indel comparison above uses
    // bcftools alone.
    if (testkit::haveTool("freebayes")) {
        testkit::shellIn(dir->path(), "freebayes -f " + ref + " " + bam + " | bgzip > peer_freebayes.vcf.gz");
        bestPeerSnp = std::max(bestPeerSnp, score("peer_freebayes.vcf.gz").snp.f1());
    }
    EXPECT_GE(ours.snp.f1(), bestPeerSnp - 0.01);
}

void CallsFixtureTest::expectValidWithGenotypeMle(const std::string& vcf) {
    EXPECT_EQ(testkit::vcfProblems(dir->path() + "/" + vcf), "");
    // "sites faults": the 1/2 calls, and the records whose MLEAC is not the
    // called genotype's copies of each ALT (<NON_REF> 0): one sample, whose
    // most likely counts are its genotype's.
    testkit::writeFile(dir->path() + "/mle.awk", R"($3 != "." {
  k = split($2, alt, ","); g = split($1, gt, /[\/|]/); delete c
  for (i = 1; i <= g; i++) if (gt[i] != "." && gt[i] > 0) c[gt[i]]++
  e = ""; for (a = 1; a <= k; a++) e = e (a > 1 ? "," : "") (c[a] + 0)
  if ($3 != e) bad++; if ($1 == "1/2" || $1 == "1|2") h++ }
END { print h + 0, bad + 0 })");
    // The script rebuilds MLEAC from the genotype and compares the texts. GT 0/1 with ALT
    // G,<NON_REF> gives 1,0 and GT 1/2 with two ALTs gives 1,1. Rows without MLEAC are passed
    // over.
    const std::string counts = testkit::shellIn(
        dir->path(), "bcftools query -f '[%GT]\\t%ALT\\t%INFO/MLEAC\\n' " + vcf + " | awk -F'\\t' -f mle.awk");
    std::istringstream in(counts);
    // Both values fail their checks below if the pipeline prints nothing, since the failed reads
    // leave them as they are.
    int sites = 0, faults = -1;
    in >> sites >> faults;
    EXPECT_GT(sites, 0) << vcf;
    EXPECT_EQ(faults, 0) << vcf;
}

void CallsFixtureTest::expectGivenOnlyAtTruth() {
    ASSERT_EQ(call("-t 8", "--given " + truth, "given.vcf.gz").status, 0);
    // Positions of the records not among the truth's, then the record count.
    std::istringstream in(testkit::shellIn(
        dir->path(), "bcftools query -f '%POS\\n' given.vcf.gz | sort -u > g.txt; bcftools query -f '%POS\\n' " +
                         truth + " | sort -u > t.txt; comm -23 g.txt t.txt | wc -l; wc -l < g.txt"));
    // stray starts at 1 so that a pipeline without output fails. Both position lists go through
    // sort -u because comm needs sorted input, so total counts distinct positions and not records.
    size_t stray = 1, total = 0;
    in >> stray >> total;
    EXPECT_EQ(stray, 0u);
    EXPECT_GT(total, 500u);
}

void CallsFixtureTest::expectGvcfTilesAndJoint() {
    ASSERT_EQ(call("-t 8", "--emit_mode gvcf", "calls.g.vcf.gz").status, 0);
    // Every base of chr1 once: each record starts where the previous ended.
    const std::string tiling = testkit::shellIn(
        dir->path(), "bcftools query -f '%POS\\t%REF\\t%INFO/END\\n' calls.g.vcf.gz | awk 'BEGIN{n=1} "
                     "{e=($3==\".\"?$1+length($2)-1:$3); if($1!=n) bad++; n=e+1} END{print n, bad+0}'");
    // The script starts by expecting position 1 and moves to the end of each row plus one. A last
    // row ending at 200000 leaves 200001, and the second number counts rows that did not start
    // where expected.
    EXPECT_EQ(tiling, "200001 0\n");
    expectValidWithGenotypeMle("calls.g.vcf.gz");
    // Its calls (non-reference genotypes) are variant mode's: the same
    // called alleles (gvcf mode keeps ALTs no genotype uses).
    const std::string script =
        "awk '{split($10,g,\":\"); if (g[1] != \"0/0\" && g[1] != \"./.\" && g[1] != \"0|0\") {"
        "n=split($5,a,\",\"); a[0]=$4; split(g[1],i,/[\\/|]/); sep=substr(g[1],length(i[1])+1,1); "
        "print $2, $4, a[i[1]] sep a[i[2]]}}'";
    // Compares called alleles as text, because extra ALTs can shift the indexes: 0/2 with ALT G,T
    // and 0/1 with ALT T both print A/T for REF A. The separator is kept, so a change between /
    // and | shows up as well.
    EXPECT_EQ(testkit::shellIn(dir->path(), "bcftools view -H calls.g.vcf.gz | " + script),
              testkit::shellIn(dir->path(), "bcftools view -H calls.vcf.gz | " + script));
    // Joint genotyping of the gVCF alone gives variant mode's sites, alleles and genotypes.
    const testkit::DriverRun joint =
        testkit::runDriver(dir->path(), "-t 8 -r " + ref + " --algo GVCFtyper joint.vcf.gz calls.g.vcf.gz");
    ASSERT_EQ(joint.status, 0) << joint.err;
    EXPECT_EQ(testkit::vcfProblems(dir->path() + "/joint.vcf.gz"), "");
    const std::string sites = "bcftools query -f '%POS %REF %ALT [%GT]\\n' ";
    const std::string variantSites = testkit::shellIn(dir->path(), sites + "calls.vcf.gz");
    // Two empty lists would be equal, so the variant run must have sites before the joint ones are
    // compared with them.
    EXPECT_FALSE(variantSites.empty());
    EXPECT_EQ(testkit::shellIn(dir->path(), sites + "joint.vcf.gz"), variantSites);
}

void CallsFixtureTest::expectPhasedLikeTheTruth(const std::string& vcf) {
    // Saved to a file because the awk script below reads the truth first, as a table by position,
    // and then the calls from its standard input.
    testkit::shellIn(dir->path(), "bcftools query -f '%POS\\t[%GT]\\n' " + truth + " > truth_gt.txt");
    const std::string phased = testkit::shellIn(
        dir->path(), "bcftools query -i 'FMT/PID!=\".\"' -f '%POS\\t[%PGT]\\t[%PID]\\n' " + vcf + " | "
                     "awk 'NR==FNR {t[$1]=$2; next} ($1 in t) && (t[$1]==\"0|1\" || t[$1]==\"1|0\") {n++; "
                     "if (!($3 in first)) {first[$3]=$2; ft[$3]=t[$1]; next} pairs++; "
                     "if (($2==first[$3]) == (t[$1]==ft[$3])) same++} END {print n+0, pairs+0, same+0}' truth_gt.txt -");
    std::istringstream phasing(phased);
    // Calls count when the truth is heterozygous and phased there. The first call of a PID group
    // is the yardstick and later ones each form a pair with it, so three calls give two pairs. A
    // pair agrees when PGT and truth both match the first call or both differ from it; comparing
    // relations leaves open which haplotype is written first.
    double calls = 0, pairs = 0, consistent = 0;
    phasing >> calls >> pairs >> consistent;
    EXPECT_GT(calls, 20) << phased;
    EXPECT_GT(pairs, 5) << phased;
    EXPECT_GE(consistent, 0.9 * pairs) << phased;
}

void CallsFixtureTest::expectHaplotypeBam() {
    if (!testkit::haveTool("samtools")) FAIL() << "no samtools";
    ASSERT_EQ(call("-t 8", "--bam_output hap.bam", "withbam.vcf.gz").status, 0);
    // Writing the BAM must not alter the calls, so the records are compared with those kept by
    // openCalls.
    EXPECT_EQ(body("withbam.vcf.gz"), records);
    EXPECT_EQ(testkit::runCommand("cd " + dir->path() + " && samtools quickcheck hap.bam").status, 0);
    EXPECT_TRUE(testkit::pathExists(dir->path() + "/hap.bam.bai"));
    const std::string counts = testkit::shellIn(
        dir->path(), "samtools view hap.bam | awk '{if ($4 < last) unsorted++; last = $4; "
                     "if ($1 == \"HAPLOTYPE\") h++; else { r++; if ($0 !~ /\\tZR:Z:A[0-9]+_[0-9]+_H-?[0-9]+_R[0-9]+/) noZR++ } "
                     "if ($0 !~ /\\tZH:Z:A[0-9]+_[0-9]+_H-?[0-9]+/) noZH++} END {print unsorted+0, (h > 500), (r > 10000), noZH+0, noZR+0}'");
    // In order: reads placed before their predecessor, whether there are over 500 haplotypes,
    // whether there are over 10000 reads, records without ZH and reads without ZR. The second and
    // third are truth values, hence 1.
    EXPECT_EQ(counts, "0 1 1 0 0\n");
}
