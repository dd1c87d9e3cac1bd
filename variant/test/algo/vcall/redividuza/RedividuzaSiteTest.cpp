// Redividuza sites on small hand-made BAMs: a deletion and a SNP at one
// position, the alternate-allele cap, the MLE counts of two sites in one
// region (also for Helicaro), a read ending just before a site, and
// a reference-only given site in emit mode all; the region traces of
// dbgloc; in gvcf mode a called
// deletion overlapped by weakly supported events.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/DriverRun.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

constexpr int32_t SITE = 1500;  // 0-based: the SNP's base and the deletion's anchor

// Reads over `ref` around SITE: 30 of a haplotype with `snpBase` at SITE, 14
// of one deleting the 3 bases after SITE, and 5 reference reads ending two
// bases before SITE; with `homSnp` >= 0 both haplotypes also carry a
// change at `homSnp` (reads covering it only).
std::vector<testkit::SyntheticRead> siteReads(const std::string& ref, char snpBase, int32_t homSnp = -1) {
    std::vector<testkit::SyntheticRead> reads;
    std::string other = ref;
    if (homSnp >= 0) other[size_t(homSnp)] = ref[size_t(homSnp)] == 'A' ? 'C' : 'A';
    auto add = [&](const std::string& name, int32_t pos, const std::string& cigar, const std::string& bases) {
        testkit::SyntheticRead r;
        r.name = name;
        r.tid = 0;
        r.pos = pos;
        r.mapq = 60;
        r.flag = reads.size() % 2 ? 16 : 0;
        r.cigar = cigar;
        r.bases = bases;
        r.quals = std::string(bases.size(), 'I');
        r.tags = {"RG:Z:g1"};
        reads.push_back(r);
    };
    std::string snpHap = other;
    snpHap[SITE] = snpBase;
    for (int i = 0; i < 30; ++i) {
        const int32_t start = SITE - 85 + 6 * (i % 12) + i / 12;
        add("s" + std::to_string(i), start, "100M", snpHap.substr(size_t(start), 100));
    }
    for (int i = 0; i < 14; ++i) {
        const int32_t start = SITE - 80 + 5 * i;
        const int32_t before = SITE + 1 - start;
        const std::string bases =
            other.substr(size_t(start), size_t(before)) + other.substr(size_t(SITE + 4), size_t(100 - before));
        add("d" + std::to_string(i), start, std::to_string(before) + "M3D" + std::to_string(100 - before) + "M", bases);
    }
    for (int i = 0; i < 5; ++i) add("e" + std::to_string(i), SITE - 1 - 100, "100M", ref.substr(size_t(SITE - 101), 100));
    std::sort(reads.begin(), reads.end(), [](const auto& a, const auto& b) { return a.pos < b.pos; });
    return reads;
}

// ref.fa (chr1, 3 kb) and in.bam of siteReads.
class RedividuzaSites : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new testkit::TempDir();
        genome = new testkit::SyntheticGenome({{"chr1", 3000}}, 71);
        genome->writeFasta(dir->path() + "/ref.fa");
        const std::string& ref = genome->bases(0);
        snpBase = ref[SITE] == 'A' ? 'C' : 'A';
        testkit::writeBam(dir->path() + "/in.bam",
                          testkit::samText(*genome, siteReads(ref, snpBase), "@RG\tID:g1\tSM:S1\n"));
    }
    static void TearDownTestSuite() {
        delete dir;
        delete genome;
    }
    // The records of a run with the algo arguments `args` as "POS REF ALT QUAL DP" lines.
    static std::string sites(const std::string& args) {
        const testkit::DriverRun r =
            testkit::runDriver(dir->path(), "-r ref.fa -i in.bam --algo Redividuza " + args + " out.vcf.gz");
        EXPECT_EQ(r.status, 0) << r.err;
        return testkit::shellIn(dir->path(), "bcftools query -f '%POS %REF %ALT %QUAL %INFO/DP\\n' out.vcf.gz");
    }
    static std::string refAt(int32_t pos, size_t n) { return genome->bases(0).substr(size_t(pos), n); }

    void SetUp() override {
        if (!testkit::haveTool("bcftools")) FAIL() << "no bcftools";
    }

    static testkit::TempDir* dir;
    static testkit::SyntheticGenome* genome;
    static char snpBase;
};
testkit::TempDir* RedividuzaSites::dir = nullptr;
testkit::SyntheticGenome* RedividuzaSites::genome = nullptr;
char RedividuzaSites::snpBase = 'A';

TEST_F(RedividuzaSites, DeletionAndSnpAtOnePositionShareASite) {
    std::istringstream in(sites(""));
    std::string pos, ref, alt;
    in >> pos >> ref >> alt;
    EXPECT_EQ(pos, std::to_string(SITE + 1));
    EXPECT_EQ(ref, refAt(SITE, 4));
    std::set<std::string> alts;
    std::istringstream list(alt);
    for (std::string a; std::getline(list, a, ',');) alts.insert(a);
    EXPECT_EQ(alts, (std::set<std::string>{refAt(SITE, 1), std::string(1, snpBase) + refAt(SITE + 1, 3)})) << alt;
    std::string rest;
    std::getline(in, rest);
    EXPECT_FALSE(std::getline(in, rest)) << "one record only";
}

TEST_F(RedividuzaSites, AlternateCapKeepsTheBetterSupportedAllele) {
    std::istringstream in(sites("--max_alt_alleles 1"));
    std::string pos, ref, alt;
    in >> pos >> ref >> alt;
    EXPECT_EQ(pos, std::to_string(SITE + 1));
    // The SNP has more reads; with the deletion gone its padding is trimmed.
    EXPECT_EQ(ref, refAt(SITE, 1));
    EXPECT_EQ(alt, std::string(1, snpBase));
}

TEST_F(RedividuzaSites, ReadEndingBeforeTheSiteIsNotInItsAnnotations) {
    std::istringstream in(sites("--max_alt_alleles 1"));
    std::string pos, ref, alt, qual;
    int dp = 0;
    in >> pos >> ref >> alt >> qual >> dp;
    EXPECT_EQ(dp, 44);  // the SNP and deletion reads; not the 5 ending at SITE - 2
}

TEST_F(RedividuzaSites, ReferenceOnlyGivenSiteInEmitModeAll) {
    if (!testkit::haveTool("bgzip") || !testkit::haveTool("tabix")) FAIL() << "no bgzip or tabix";
    const int32_t given = SITE + 10;
    testkit::writeFile(dir->path() + "/given.vcf",
                       "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=3000>\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr1\t" +
                           std::to_string(given + 1) + "\t.\t" + refAt(given, 1) + "\t.\t.\t.\t.\n");
    testkit::shellIn(dir->path(), "bgzip -f given.vcf && tabix -f given.vcf.gz");
    const std::string out = sites("--given given.vcf.gz --emit_mode all");
    std::istringstream in(out);
    std::string pos, ref, alt, qual;
    in >> pos >> ref >> alt >> qual;
    EXPECT_EQ(pos, std::to_string(given + 1)) << out;
    EXPECT_EQ(ref, refAt(given, 1));
    EXPECT_EQ(alt, ".");
    EXPECT_EQ(qual, ".");
}

// dbgloc with every trace bit on the region of SITE at two threads and
// small pair-HMM chunks: each kind of trace line has its shape.
TEST_F(RedividuzaSites, DebugTraceLinesOfTheRegion) {
    const std::string command = "cd " + dir->path() + " && TMPDIR=" + dir->path() + " dbgloc='chr1:1490-1510#30' " +
                                testkit::binaryPath("driver") +
                                " -t 2 -r ref.fa -i in.bam --algo Redividuza --phmm_chunk_size 10 trace.vcf.gz 2>&1";
    const testkit::CommandResult r = testkit::runCommand(command);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<std::pair<const char*, std::regex>> shapes = {
        {"region", std::regex(R"(@chr1:\d+-\d+ chr1:\d+-\d+)")},
        {"read", std::regex(R"(R\d+\t[sde]\d+\t\d+\t[ACGT]+\tI+)")},
        {"window", std::regex(R"(extened active region chr1:\d+-\d+)")},
        {"reference", std::regex(R"(refHaplotype : .*isRef=t.*)")},
        {"matching reads", std::regex(R"(read clips matching haps:)")},
        {"unmatched", std::regex(R"(Total \d+ unmatched reads)")},
        {"haplotypes", std::regex(R"(haplotype after assembleReads:[2-9])")},
        {"haplotype", std::regex(R"(1 : .*isRef=f.*events=EventMap\{.*)")},
        {"call region", std::regex(R"(#chr1:\d+-\d+ R\d+ H[2-9])")},
        {"likelihood region", std::regex(R"(\+chr1:\d+-\d+ R\d+xH\d+)")},
        {"chunks", std::regex(R"(CHUNK chr1:\d+-\d+ R\d+xH\d+ split into \d+ chunks)")},
        {"haplotype listing", std::regex(R"(HAP\t\d+\t\d+\t[0-9MID]+\t[ACGT]+)")},
        {"clip likelihoods", std::regex(R"(s\d+\t\d+\t\d+\t100M(\t-?\d+\.\d{6})+)")},
    };
    for (const auto& [what, shape] : shapes) {
        bool found = false;
        std::istringstream lines(r.output);
        for (std::string line; !found && std::getline(lines, line);) found = std::regex_match(line, shape);
        EXPECT_TRUE(found) << what;
    }
}

// A 1/2 site (SITE's SNP and deletion) and a hom-alt SNP 30 bases on, in one
// region: each record's MLEAC comes from its own site, one value per ALT,
// whichever site was scored last.
struct MleCase {
    const char* algo;
    const char* options;
    const char* expected;  // "POS MLEAC GT" lines
};

class MleOfEachSite : public testing::TestWithParam<MleCase> {};

TEST_P(MleOfEachSite, EveryRecordCarriesItsOwnCounts) {
    if (!testkit::haveTool("bcftools")) FAIL() << "no bcftools";
    testkit::TempDir dir;
    testkit::SyntheticGenome genome({{"chr1", 3000}}, 71);
    genome.writeFasta(dir.path() + "/ref.fa");
    const std::string& ref = genome.bases(0);
    const char snpBase = ref[SITE] == 'A' ? 'C' : 'A';
    testkit::writeBam(dir.path() + "/in.bam",
                      testkit::samText(genome, siteReads(ref, snpBase, SITE + 30), "@RG\tID:g1\tSM:S1\n"));
    const testkit::DriverRun r = testkit::runDriver(
        dir.path(), std::string("-r ref.fa -i in.bam --algo ") + GetParam().algo + " " + GetParam().options + " out.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testkit::vcfProblems(dir.path() + "/out.vcf.gz"), "");
    EXPECT_EQ(testkit::shellIn(dir.path(), "bcftools query -i 'GT!=\"0/0\"' -f '%POS %INFO/MLEAC [%GT]\\n' out.vcf.gz"),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Callers, MleOfEachSite,
    testing::Values(MleCase{"Redividuza", "", "1501 1,1 1/2\n1531 2 1/1\n"},
                    MleCase{"Redividuza", "--emit_mode gvcf", "1501 1,1,0 1/2\n1531 2,0 1/1\n"},
                    MleCase{"Helicaro", "", "1501 1,1 1/2\n1531 2 1/1\n"},
                    MleCase{"Helicaro", "--emit_mode gvcf", "1501 1,1,0 1/2\n1531 2,0 1/1\n"}),
    [](const testing::TestParamInfo<MleCase>& info) {
        return std::string(info.param.algo) + (info.param.options[0] ? "Gvcf" : "Variant");
    });

// A het deletion of 4 bases after SITE, a SNP inside it and a 2-base
// deletion reaching into it from the left, each of the last two on 3 reads
// only: the weak events are scored 0/0 and in gvcf mode must not be written
// over the called deletion.
TEST(RedividuzaGvcfOverlaps, CallsAndBlocksCoverEveryBaseOnce) {
    if (!testkit::haveTool("bcftools")) FAIL() << "no bcftools";
    testkit::TempDir dir;
    // Bases round SITE where neither deletion can shift left.
    std::string seeded = testkit::SyntheticGenome({{"chr1", 3000}}, 72).bases(0);
    seeded.replace(SITE - 10, 20, "CATGACTCAGTGCAACGTAC");
    const testkit::SyntheticGenome genome({testkit::FastaContig{"chr1", seeded}});
    genome.writeFasta(dir.path() + "/ref.fa");
    const std::string& ref = genome.bases(0);
    std::vector<testkit::SyntheticRead> reads;
    // A read at `start` of 100 bases of `hap`, whose bases from `cut` on are
    // `skip` reference bases later (a deletion after base cut - 1).
    auto add = [&](int32_t start, const std::string& hap, int32_t cut, int32_t skip) {
        testkit::SyntheticRead r;
        r.name = "r" + std::to_string(reads.size());
        r.tid = 0;
        r.pos = start;
        r.mapq = 60;
        r.flag = reads.size() % 2 ? 16 : 0;
        r.tags = {"RG:Z:g1"};
        if (skip == 0) {
            r.cigar = "100M";
            r.bases = hap.substr(size_t(start), 100);
        } else {
            const int32_t before = cut - start;
            r.cigar = std::to_string(before) + "M" + std::to_string(skip) + "D" + std::to_string(100 - before) + "M";
            r.bases = hap.substr(size_t(start), size_t(before)) + hap.substr(size_t(cut + skip), size_t(100 - before));
        }
        r.quals = std::string(r.bases.size(), 'I');
        reads.push_back(r);
    };
    std::string snpHap = ref;
    snpHap[SITE + 2] = ref[SITE + 2] == 'A' ? 'C' : 'A';
    for (int i = 0; i < 40; ++i) {
        const int32_t start = SITE - 80 + 3 * (i % 20) + i / 20;
        if (i % 2)
            add(start, ref, SITE + 1, 4);
        else
            add(start, ref, 0, 0);
    }
    for (int i = 0; i < 3; ++i) add(SITE - 60 + 10 * i, snpHap, 0, 0);
    for (int i = 0; i < 3; ++i) add(SITE - 55 + 10 * i, ref, SITE - 1, 2);
    std::sort(reads.begin(), reads.end(), [](const auto& a, const auto& b) { return a.pos < b.pos; });
    testkit::writeBam(dir.path() + "/in.bam", testkit::samText(genome, reads, "@RG\tID:g1\tSM:S1\n"));

    const testkit::DriverRun r = testkit::runDriver(
        dir.path(), "-r ref.fa -i in.bam --interval chr1:1201-1800 --algo Redividuza --emit_mode gvcf out.g.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string rows =
        testkit::shellIn(dir.path(), "bcftools query -f '%POS\t%INFO/END\t%REF\t%ALT\t[%GT]\n' out.g.vcf.gz");
    long next = 1201;
    bool deletion = false;
    std::istringstream in(rows);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string endText, refText, alt, gt;
        long pos = 0;
        fields >> pos >> endText >> refText >> alt >> gt;
        EXPECT_EQ(pos, next) << line << "\n" << rows;
        next = (endText == "." ? pos + long(refText.size()) - 1 : std::stol(endText)) + 1;
        if (pos == SITE + 1 && refText == ref.substr(SITE, 5)) {
            deletion = true;
            EXPECT_EQ(gt, "0/1") << line;
        }
    }
    EXPECT_EQ(next, 1801) << rows;
    EXPECT_TRUE(deletion) << rows;
}

}  // namespace
