// Hostile and careless inputs of VErad, ContaminationAssessment, DEzarizuzazo and RAvozazoziri2: each row runs the
// driver and checks its status, its first message, that no input changed and that nothing is left under an output name
// or in the run directory.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <utility>

#include "e2e/E2EFixture.h"
#include "e2e/families/HostileRow.h"
#include "support/TestSupport.h"

namespace {

using e2e::DriverRun;
using e2e::Fixture;
using e2e::HostileRow;

const char* const VCF_HEAD = "##fileformat=VCFv4.2\n";
const char* const GT_FORMAT = "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n";
const char* const COLUMNS = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";

// Sites at chr1 positions 1001 to 1040: the reference base as REF, the next
// base of "ACGT" as ALT. The population VCF gives ALT as the minor allele
// (CEU={<ref>=0.7,<alt>=0.3}), the genotype VCF "1/1" for sample s1; the
// others hold the same sites for another population, without genotypes, and
// with the contig length or the contig names of another reference.
void makeSiteVcfs(const Fixture& fixture) {
    const std::string bases = fixture.shell("samtools faidx ca/ref.fa chr1:1001-1040 | tail -n +2 | tr -d '\\n'");
    std::string pop, yri, gt, sites, renamed;
    for (size_t i = 0; i < bases.size(); ++i) {
        const std::string acgt = "ACGT";
        const size_t code = acgt.find(char(toupper(bases[i])));
        if (code == std::string::npos) continue;
        const std::string ref(1, acgt[code]), alt(1, acgt[(code + 1) % 4]);
        const std::string site = "chr1\t" + std::to_string(1001 + i) + "\t.\t" + ref + "\t" + alt + "\t";
        const std::string frequencies = "={" + ref + "=0.7," + alt + "=0.3}\n";
        pop += site + ".\t.\tCEU" + frequencies;
        renamed += "1" + site.substr(4) + ".\t.\tCEU" + frequencies;
        yri += site + ".\t.\tYRI" + frequencies;
        gt += site + "50\tPASS\t.\tGT\t1/1\n";
        sites += site + "50\tPASS\t.\n";
    }
    const std::string contigs = "##contig=<ID=chr1,length=20000>\n##contig=<ID=chr2,length=15000>\n";
    const std::string head = VCF_HEAD + contigs + COLUMNS + "\n";
    const std::pair<const char*, std::string> files[] = {
        {"pop", head + pop},
        {"yri", head + yri},
        {"gt", VCF_HEAD + contigs + GT_FORMAT + COLUMNS + "\tFORMAT\ts1\n" + gt},
        {"sites", head + sites},
        {"otherref", std::string(VCF_HEAD) + "##contig=<ID=chr1,length=248956422>\n" + COLUMNS + "\n" + pop},
        {"renamed", std::string(VCF_HEAD) + "##contig=<ID=1,length=20000>\n" + COLUMNS + "\n" + renamed}};
    for (const auto& [name, text] : files) {
        const std::string path = std::string("ca/") + name + ".vcf";
        testkit::writeFile(fixture.file(path), text);
        fixture.shell("bgzip -f " + path + " && tabix -p vcf " + path + ".gz");
    }
}

// The folder ca/: copies of the fixture's reference and reads, the site
// VCFs, and the sharded RAvozazoziri2 parts of chr1 from in.bam (tumor s1)
// and of chr2 from in2.bam (tumor s2).
void makeCallerInputs(const Fixture& fixture) {
    fixture.shell("rm -rf ca && mkdir -p ca/o && cp ref.fa ref.fa.fai in.bam in.bam.bai in2.bam in2.bam.bai ca/");
    makeSiteVcfs(fixture);
    const char* const parts[][3] = {{"chr1", "in.bam", "s1"}, {"chr2", "in2.bam", "s2"}};
    for (const auto& [contig, bam, sample] : parts) {
        const DriverRun run =
            fixture.driver(std::string("-r ca/ref.fa -i ca/") + bam + " --shard " + contig +
                           " --algo RAvozazoziri2 --tumor_sample " + sample + " ca/" + contig + ".vcf.gz");
        EXPECT_EQ(run.status, 0) << run.err;
    }
}

class SomaticCallerInputTest : public ::testing::TestWithParam<HostileRow> {
protected:
    static void SetUpTestSuite() {
        if (const Fixture* fixture = Fixture::get()) makeCallerInputs(*fixture);
    }
    void SetUp() override {
        fixture = Fixture::get();
        ASSERT_NE(fixture, nullptr) << "the e2e fixture could not be made";
    }
    const Fixture* fixture = nullptr;
};

TEST_P(SomaticCallerInputTest, IsRefusedAndLeavesNothing) {
    e2e::expectHostileRow(*fixture, "ca", "ca/o", GetParam());
}

// The driver's own figure of the run's peak memory ("overall: <bytes> mem"), 0 when missing.
long long peakMemory(const DriverRun& run) {
    for (const std::string& line : run.errLines())
        if (line.rfind("overall: ", 0) == 0) return std::atoll(line.c_str() + 9);
    return 0;
}

// One read group per read, 1,000 of them, each category of its own: the
// run ends with an estimate per read group in a memory that does not grow
// with the count of categories times sites.
TEST(SomaticCallerRunTest, ThousandReadGroupsEstimateInBoundedMemory) {
    const Fixture* fixture = Fixture::get();
    ASSERT_NE(fixture, nullptr) << "the e2e fixture could not be made";
    if (fixture->shell("test -f ca/pop.vcf.gz && echo y") != "y\n") makeCallerInputs(*fixture);
    fixture->shell(
        "samtools view -h ca/in.bam | awk 'BEGIN{OFS=\"\\t\"} /^@RG/{next} "
        "/^@/{print; next} "
        "!done{for (i=0;i<1000;i++) print \"@RG\\tID:g\" i \"\\tSM:s1\"; done=1} "
        "{sub(/\\tRG:Z:[^\\t]*/, \"\"); print $0 \"\\tRG:Z:g\" (NR % 1000)}' | "
        "samtools view -b -o ca/groups.bam - && samtools index ca/groups.bam");
    ASSERT_EQ(fixture->shell("samtools view -H ca/groups.bam | grep -c '^@RG'"), "1000\n");
    const DriverRun run = fixture->driver(
        "-r ca/ref.fa -i ca/groups.bam --algo ContaminationAssessment --type READGROUP --precision 0.05 "
        "--min_basecount 1 --pop_vcf ca/pop.vcf.gz --genotype_vcf ca/gt.vcf.gz ca/o/groups.txt");
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string table = fixture->shell("cat ca/o/groups.txt");
    EXPECT_EQ(table.rfind("name\tpopulation\t", 0), 0u) << table;
    EXPECT_NE(table.find("\ng"), std::string::npos) << table;
    const long long peak = peakMemory(run);
    EXPECT_GT(peak, 0) << run.err;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers' shadow memory and quarantine are no part of the bound.
    EXPECT_LT(peak, 200ll << 20) << run.err;
#endif
    fixture->shell("rm -rf ca/o ca/groups.bam* && mkdir -p ca/o");
}

#define TN "-r ca/ref.fa -i ca/in.bam -i ca/in2.bam "
#define CONTAMINATION "-r ca/ref.fa -i ca/in.bam --algo ContaminationAssessment "

INSTANTIATE_TEST_SUITE_P(
    Rows, SomaticCallerInputTest,
    ::testing::Values(
        // No estimate can be made: found at start-up where the inputs show
        // it, else the run fails and leaves no table.
        HostileRow{"PopulationWithoutItsField",
                   CONTAMINATION "--pop_vcf ca/yri.vcf.gz --genotype_vcf ca/gt.vcf.gz ca/o/c.txt", 255,
                   "Error: ContaminationAssessment: no valid site having variant for population CEU in "
                   "ca/yri.vcf.gz: no contamination estimate can be made"},
        HostileRow{"PopulationOfAnotherReference",
                   CONTAMINATION "--pop_vcf ca/otherref.vcf.gz --genotype_vcf ca/gt.vcf.gz ca/o/c.txt", 1,
                   "Contig chr1 has a different size in the vcf file ca/otherref.vcf.gz than in the reference"},
        HostileRow{"PopulationOnAnotherReferencesContigs",
                   CONTAMINATION "--pop_vcf ca/renamed.vcf.gz --genotype_vcf ca/gt.vcf.gz ca/o/c.txt", 1,
                   "Warning: Contigs in the vcf file ca/renamed.vcf.gz do not match any contigs in the reference"},
        HostileRow{"GenotypesOfSitesOnly",
                   CONTAMINATION "--pop_vcf ca/pop.vcf.gz --genotype_vcf ca/sites.vcf.gz ca/o/c.txt", 1,
                   "ContaminationAssessment: genotype vcf ca/sites.vcf.gz has no sample column"},
        HostileRow{"BaseCountBeyondAnyInput",
                   CONTAMINATION "--pop_vcf ca/pop.vcf.gz --genotype_vcf ca/gt.vcf.gz --min_basecount 2000000000 "
                                 "ca/o/c.txt",
                   1, "Error: ContaminationAssessment: Invalid min_basecount value 2000000000"},
        HostileRow{"PrecisionFinerThanAnyCurve",
                   CONTAMINATION "--pop_vcf ca/pop.vcf.gz --genotype_vcf ca/gt.vcf.gz --precision 0.00001 ca/o/c.txt",
                   1, "Error: ContaminationAssessment: Invalid precision value 0.00001"},
        // Too few bases: the category's time-stamped WARN line comes first,
        // then the error; neither the table nor the base report is left.
        HostileRow{"BaseCountAboveTheInput",
                   CONTAMINATION "--pop_vcf ca/pop.vcf.gz --genotype_vcf ca/gt.vcf.gz --min_basecount 1000000 "
                                 "--base_report ca/o/r.txt ca/o/c.txt",
                   255, ""},
        // Merges of parts that do not belong together, or are not there.
        HostileRow{"MergeOfTwoTumors", "--algo RAvozazoziri2 --merge ca/o/m.vcf.gz ca/chr1.vcf.gz ca/chr2.vcf.gz", 1,
                   "RAvozazoziri2: partial file ca/chr2.vcf.gz was made from other inputs than ca/chr1.vcf.gz"},
        HostileRow{"MergeOfMissingPart", "--algo RAvozazoziri2 --merge ca/o/m.vcf.gz ca/chr1.vcf.gz ca/chr9.vcf.gz", 1,
                   "RAvozazoziri2: cannot open partial file ca/chr9.vcf.gz: No such file or directory"},
        // Values out of range.
        HostileRow{"VEradContaminationAboveOne",
                   TN "--algo VErad --tumor_sample s1 --normal_sample s2 --contamination_frac 2 ca/o/v.vcf.gz", 1,
                   "Error: VErad: Invalid contamination_frac value 2"},
        HostileRow{"VEradContaminationNegative",
                   TN "--algo VErad --tumor_sample s1 --normal_sample s2 --contamination_frac -0.5 ca/o/v.vcf.gz", 1,
                   "Error: VErad: Invalid contamination_frac value -0.5"},
        HostileRow{"DEzarizuzazoPruneFactorNegative",
                   TN "--algo DEzarizuzazo --tumor_sample s1 --normal_sample s2 --prune_factor -1 ca/o/d.vcf.gz", 1,
                   "Error: DEzarizuzazo: Invalid prune_factor value -1"},
        HostileRow{"DEzarizuzazoContaminationAboveOne",
                   TN "--algo DEzarizuzazo --tumor_sample s1 --normal_sample s2 --tumor_contamination_frac 5 "
                      "ca/o/d.vcf.gz",
                   1, "Error: DEzarizuzazo: Invalid tumor_contamination_frac value 5"},
        HostileRow{"DEzarizuzazoHaplotypesBeyondAnyRegion",
                   TN "--algo DEzarizuzazo --tumor_sample s1 --normal_sample s2 --fg_max_haplotype 2000000000 "
                      "ca/o/d.vcf.gz",
                   1, "Error: DEzarizuzazo: Invalid fg_max_haplotype value 2000000000"},
        HostileRow{"RAvozazoziri2AlleleFrequencyAboveOne",
                   TN "--algo RAvozazoziri2 --tumor_sample s1 --normal_sample s2 --default_af 2 ca/o/r.vcf.gz", 1,
                   "Error: RAvozazoziri2: Invalid default_af value 2"},
        HostileRow{"RAvozazoziri2MnpDistanceBeyondAnyRegion",
                   TN "--algo RAvozazoziri2 --tumor_sample s1 --normal_sample s2 --max_mnp_distance 2000000000 "
                      "ca/o/r.vcf.gz",
                   1, "Error: RAvozazoziri2: Invalid max_mnp_distance value 2000000000"},
        // Tumor and normal of one sample, and a dbSNP of another reference.
        HostileRow{"VEradTumorIsNormal", TN "--algo VErad --tumor_sample s1 --normal_sample s1 ca/o/v.vcf.gz", 1,
                   "VErad: tumor and normal are the same sample \"s1\""},
        HostileRow{"VEradDbsnpOfAnotherReference",
                   TN "--algo VErad --tumor_sample s1 --normal_sample s2 -d ca/otherref.vcf.gz ca/o/v.vcf.gz", 1,
                   "Contig chr1 has a different size in the vcf file ca/otherref.vcf.gz than in the reference"}),
    e2e::hostileRowName);

#undef TN
#undef CONTAMINATION

}  // namespace
