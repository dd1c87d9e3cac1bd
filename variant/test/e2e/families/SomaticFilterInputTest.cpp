// Hostile and careless inputs of TNfilter: each row runs the driver and
// checks its status, its first message, that no input changed and that
// nothing is left under an output name or in the run directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "e2e/E2EFixture.h"
#include "e2e/families/HostileRow.h"
#include "support/TestSupport.h"

namespace e2e {
namespace {

// Calls of a tumor s1 and a normal s2 on the fixture's contigs, with the
// values the filters read; tf/tumor.vcf.gz holds the tumor column alone.
const char* const CALLS_HEADER =
    "##fileformat=VCFv4.2\n"
    "##contig=<ID=chr1,length=20000>\n"
    "##contig=<ID=chr2,length=15000>\n"
    "##contig=<ID=chr3,length=5000>\n"
    "##INFO=<ID=TLOD,Number=A,Type=Float,Description=\"Tumor LOD\">\n"
    "##INFO=<ID=NLOD,Number=A,Type=Float,Description=\"Normal LOD\">\n"
    "##INFO=<ID=ECNT,Number=1,Type=Integer,Description=\"Events in haplotype\">\n"
    "##INFO=<ID=POPAF,Number=A,Type=Float,Description=\"Population AF\">\n"
    "##INFO=<ID=MBQ,Number=R,Type=Integer,Description=\"Median base quality\">\n"
    "##INFO=<ID=MMQ,Number=R,Type=Integer,Description=\"Median mapping quality\">\n"
    "##INFO=<ID=MPOS,Number=A,Type=Integer,Description=\"Median distance from end\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths\">\n"
    "##FORMAT=<ID=AF,Number=A,Type=Float,Description=\"Allele fraction\">\n"
    "##FORMAT=<ID=F1R2,Number=R,Type=Integer,Description=\"F1R2 counts\">\n"
    "##FORMAT=<ID=F2R1,Number=R,Type=Integer,Description=\"F2R1 counts\">\n";

const char* const PRIOR_COLUMNS =
    "context\trev_comp\tf1r2_a\tf1r2_c\tf1r2_g\tf1r2_t\tf2r1_a\tf2r1_c\tf2r1_g\tf2r1_t\thom_ref\tgermline_het\t"
    "somatic_het\thom_var\tnum_examples\tnum_alt_examples\n";

const char* const CONTAMINATION = "sample\tcontamination\terror\ns1\t0.02\t0.001\n";
const char* const SEGMENTS = "#<METADATA>SAMPLE=s1\ncontig\tstart\tend\tminor_allele_fraction\nchr1\t1\t20000\t0.4\n";

// Forty calls a 100 bases apart on chr1, every fourth weaker, after the
// header and the column line.
std::string somaticCalls(bool withNormal) {
    std::string text = CALLS_HEADER;
    text += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1";
    text += withNormal ? "\ts2\n" : "\n";
    const char* bases = "ACGT";
    char line[512];
    for (int i = 0; i < 40; ++i) {
        const int alt = i % 4 == 3 ? 2 : 9;
        snprintf(line, sizeof line,
                 "chr1\t%d\t.\t%c\t%c\t.\t.\tTLOD=%d.5;NLOD=3.1;ECNT=1;POPAF=4.0;MBQ=30,30;MMQ=60,60;MPOS=20\t"
                 "GT:AD:AF:F1R2:F2R1\t0/1:30,%d:0.2:15,%d:15,%d%s\n",
                 200 + 100 * i, bases[i % 4], bases[(i + 1) % 4], alt * 2, alt, alt / 2, alt - alt / 2,
                 withNormal ? "\t0/0:25,0:0.0:12,0:13,0" : "");
        text += line;
    }
    return text;
}

// A prior table of s1 with one context, its first prior `firstPrior`.
std::string priorTable(const char* firstPrior) {
    std::string table = "#<METADATA>SAMPLE=s1\n";
    table += PRIOR_COLUMNS;
    table += "ACG\tCGT\t";
    table += firstPrior;
    for (int i = 1; i < 12; ++i) table += i == 8 ? "\t0.9" : "\t0.01";
    table += "\t100\t5\n";
    return table;
}

class SomaticFilterInputTest : public ::testing::TestWithParam<HostileRow> {
protected:
    static void SetUpTestSuite() {
        const Fixture* fixture = Fixture::get();
        if (!fixture) return;
        fixture->shell("rm -rf tf && mkdir -p tf/o");
        testkit::writeFile(fixture->file("tf/calls.vcf"), somaticCalls(true));
        testkit::writeFile(fixture->file("tf/tumor.vcf"), somaticCalls(false));
        testkit::writeFile(fixture->file("tf/priors.tsv"), priorTable("0.01"));
        testkit::writeFile(fixture->file("tf/loose_prior.tsv"), priorTable("0.01x"));
        testkit::writeFile(fixture->file("tf/cont.tsv"), CONTAMINATION);
        testkit::writeFile(fixture->file("tf/cont_blank.tsv"), CONTAMINATION + std::string("\n"));
        testkit::writeFile(fixture->file("tf/seg.tsv"), SEGMENTS);
        // The output's statistics companion, where a careless run names a
        // prior table.
        testkit::writeFile(fixture->file("tf/t.vcf.gz.stats"), priorTable("0.01"));
        testkit::writeFile(fixture->file("tf/loose.stats"), "statistic\tvalue\ncallable\t3000000x\n");
        fixture->shell(
            "cd tf && for v in calls tumor; do bgzip -f $v.vcf && tabix -p vcf $v.vcf.gz && "
            "printf 'statistic\\tvalue\\ncallable\\t3000000\\n' > $v.vcf.gz.stats; done");
        ready_ = fixture->shell("ls tf/calls.vcf.gz.tbi tf/tumor.vcf.gz.tbi 2>/dev/null | wc -l") == "2\n";
    }
    void SetUp() override {
        fixture = Fixture::get();
        if (!fixture) GTEST_SKIP() << "samtools missing";
        ASSERT_TRUE(ready_);
    }

    const Fixture* fixture = nullptr;
    static inline bool ready_ = false;
};

TEST_P(SomaticFilterInputTest, IsRefusedAndChangesNothing) {
    expectHostileRow(*fixture, "tf", "tf/o", GetParam());
}

#define TUMOR_ONLY "-r ref.fa --algo TNfilter -v tf/tumor.vcf.gz --tumor_sample s1 "
#define PAIRED "-r ref.fa --algo TNfilter -v tf/calls.vcf.gz --tumor_sample s1 --normal_sample s2 "
#define SAME(path) "Error: output " path " of TNfilter is the same file as input " path " of TNfilter"
#define LOOSE(option, value)                                           \
    HostileRow {                                                       \
#option, PAIRED "--" #option " " value " tf/o/out.vcf.gz", 1,  \
            "Error: TNfilter: invalid " #option " value \"" value "\"" \
    }

// The side tables a filter reads are inputs of the run: neither the output
// nor its statistics companion may be written over one.
INSTANTIATE_TEST_SUITE_P(
    SideTables, SomaticFilterInputTest,
    ::testing::Values(
        HostileRow{"priors_as_output", PAIRED "--orientation_priors tf/priors.tsv tf/priors.tsv", 1,
                   SAME("tf/priors.tsv")},
        HostileRow{"contamination_as_output", PAIRED "--contamination tf/cont.tsv tf/cont.tsv", 1, SAME("tf/cont.tsv")},
        HostileRow{"segments_as_output", PAIRED "--tumor_segments tf/seg.tsv tf/seg.tsv", 1, SAME("tf/seg.tsv")},
        HostileRow{"stats_companion_over_priors", PAIRED "--orientation_priors tf/t.vcf.gz.stats tf/t.vcf.gz", 1,
                   SAME("tf/t.vcf.gz.stats")}),
    hostileRowName);

// A number is its whole text: none is read by its leading digits.
INSTANTIATE_TEST_SUITE_P(
    LooseNumbers, SomaticFilterInputTest,
    ::testing::Values(LOOSE(max_event_count, "1x"), LOOSE(min_tumor_af, "0.1x"), LOOSE(min_alt_reads_per_strand, "3.9"),
                      LOOSE(max_haplotype_distance, "100abc"), LOOSE(unique_alt_reads, "3abc"),
                      LOOSE(max_mfrl_diff, "1e3"), LOOSE(max_alt_count, "2k"), LOOSE(min_median_map_qual, "30q"),
                      LOOSE(long_indel_length, "5.5"), LOOSE(min_median_pos, "1+"), LOOSE(min_slippage_length, "8-"),
                      LOOSE(max_n_ratio, "0.5.1"), LOOSE(normal_p_value, "0.001,"), LOOSE(slippage_rate, "0.1%"),
                      LOOSE(min_median_base_qual, "20x"), LOOSE(debug_prob, "1x"),
                      HostileRow{"f_score_beta", PAIRED "--f_score_beta 1x tf/o/out.vcf.gz", 1,
                                 "Error: TNfilter: Invalid f_score_beta value 1x."},
                      HostileRow{"max_fp_rate", PAIRED "--max_fp_rate 0.05x tf/o/out.vcf.gz", 1,
                                 "Error: TNfilter: Invalid max_fp_rate value 0.05x."},
                      HostileRow{"callable", PAIRED "--input_stats tf/loose.stats tf/o/out.vcf.gz", 1,
                                 "TNfilter: invalid callable value 3000000x in tf/loose.stats"},
                      HostileRow{"prior_table_value", PAIRED "--orientation_priors tf/loose_prior.tsv tf/o/out.vcf.gz",
                                 1, "Invalid value 0.01x in orientation bias prior table file tf/loose_prior.tsv"}),
    hostileRowName);

// Sample names the VCF does not hold are refused before anything is read.
INSTANTIATE_TEST_SUITE_P(
    Samples, SomaticFilterInputTest,
    ::testing::Values(
        HostileRow{"unknown_tumor_alone",
                   "-r ref.fa --algo TNfilter -v tf/tumor.vcf.gz --tumor_sample s9 tf/o/out.vcf.gz", 1,
                   "TNfilter: tumor sample s9 is not in input VCF tf/tumor.vcf.gz (its samples: s1)"},
        HostileRow{"unknown_tumor_with_normal",
                   "-r ref.fa --algo TNfilter -v tf/calls.vcf.gz --tumor_sample s9 --normal_sample s2 "
                   "tf/o/out.vcf.gz",
                   1, "TNfilter: tumor sample s9 is not in input VCF tf/calls.vcf.gz (its samples: s1, s2)"},
        HostileRow{"unknown_normal",
                   "-r ref.fa --algo TNfilter -v tf/calls.vcf.gz --tumor_sample s1 --normal_sample s3 "
                   "tf/o/out.vcf.gz",
                   1, "TNfilter: normal sample s3 is not in input VCF tf/calls.vcf.gz (its samples: s1, s2)"},
        HostileRow{"normal_given_to_tumor_only", TUMOR_ONLY "--normal_sample s2 tf/o/out.vcf.gz", 1,
                   "TNfilter: normal sample s2 is not in input VCF tf/tumor.vcf.gz (its samples: s1)"}),
    hostileRowName);


// A contamination table that ends in an empty line filters as the same
// table without it.
TEST_F(SomaticFilterInputTest, ContaminationTableWithTrailingBlankLineRuns) {
    std::string verdicts[2];
    const char* tables[2] = {"tf/cont.tsv", "tf/cont_blank.tsv"};
    for (int i = 0; i < 2; ++i) {
        const DriverRun run = fixture->driver(PAIRED "--contamination " + std::string(tables[i]) + " tf/o/run.vcf.gz");
        ASSERT_EQ(run.status, 0) << run.err;
        verdicts[i] = fixture->shell("zcat tf/o/run.vcf.gz | grep -v '^##' && cat tf/o/run.vcf.gz.stats");
        fixture->shell("rm -f tf/o/run.vcf.gz*");
    }
    EXPECT_NE(verdicts[0].find("AS_FilterStatus="), std::string::npos) << verdicts[0];
    EXPECT_EQ(verdicts[1], verdicts[0]);
}

// Thousands of one-base intervals, a record's position among them, filter
// as the whole genome does: the learning passes take the small intervals
// chunk by chunk and the output engines write shard after shard into one
// part file, and neither may lose, repeat or misplace a record.
TEST_F(SomaticFilterInputTest, ManyOneBaseIntervalsFilterAsTheWholeGenome) {
    fixture->shell(
        "awk 'BEGIN { for (c = 1; c <= 3; ++c) for (p = 3; p < 4000; p += 7) print \"chr\" c \"\\t\" p \"\\t\" p + 1; "
        "for (p = 200; p <= 4100; p += 100) print \"chr1\\t\" p - 1 \"\\t\" p }' | sort -k1,1 -k2,2n > tf/o/many.bed");
    std::string outputs[2];
    const char* intervals[2] = {"", "--interval tf/o/many.bed "};
    for (int i = 0; i < 2; ++i) {
        const DriverRun run = fixture->driver(std::string("-t 3 ") + intervals[i] + PAIRED + "tf/o/run.vcf.gz");
        ASSERT_EQ(run.status, 0) << run.err;
        outputs[i] = fixture->shell("zcat tf/o/run.vcf.gz | grep -v '^##' && cat tf/o/run.vcf.gz.stats");
        fixture->shell("rm -f tf/o/run.vcf.gz*");
    }
    fixture->shell("rm -f tf/o/many.bed");
    EXPECT_NE(outputs[0].find("chr1\t4100\t"), std::string::npos) << outputs[0];
    EXPECT_EQ(outputs[1], outputs[0]);
}

}  // namespace
#undef TUMOR_ONLY
#undef PAIRED
#undef SAME
#undef LOOSE

}  // namespace e2e
