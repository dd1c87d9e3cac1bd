// The classification and counting of call records (VariantCallCounts), the
// derived columns and the row formats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/metrics/vc/VariantCallCounts.h"
#include "readdata/vcf/VcfLineParser.h"

namespace {

// The raw counters that a case checks, in one comparable record.
struct Counted {
    // Every counter starts at zero, so an expected record names only the counters that move, and a
    // counter that moves without being expected fails the comparison below as well.
    int64_t snps = 0, inDbSnp = 0, filteredSnps = 0, indels = 0, filteredIndels = 0, indelsInDbSnp = 0;
    double multiallelic = 0, complexIndels = 0;
    int64_t singletons = 0, novelIns = 0, novelDel = 0, dbIns = 0, dbDel = 0, novelTi = 0, novelTv = 0;
    int64_t refDepth = 0, altDepth = 0, het = 0, homVar = 0;
    bool operator==(const Counted&) const = default;
};

// The values go in by position, so their order must be the order of the fields in Counted; two
// swapped int64_t counters would still compile. The known transitions and transversions are not
// copied, so the cases say nothing about them.
Counted counted(const VariantCallCounts& c) {
    return Counted{c.totalSnps,        c.numInDbSnp,       c.filteredSnps,   c.totalIndels,     c.filteredIndels,
                   c.numInDbSnpIndels, c.totalMultiallelicSnps, c.totalComplexIndels, c.numSingletons,
                   c.novelInsertions,  c.novelDeletions,   c.dbsnpInsertions, c.dbsnpDeletions, c.novelTransitions,
                   c.novelTransversions, c.refDepth,       c.altDepth,       c.hetCount,        c.homVarCount};
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Counted. Without it a failed comparison would print raw bytes instead of named counters.
void PrintTo(const Counted& c, std::ostream* os) {
    *os << "snps " << c.snps << " db " << c.inDbSnp << " fsnp " << c.filteredSnps << " indels " << c.indels
        << " findel " << c.filteredIndels << " dbindel " << c.indelsInDbSnp << " multi " << c.multiallelic
        << " complex " << c.complexIndels << " single " << c.singletons << " nIns " << c.novelIns << " nDel "
        << c.novelDel << " dbIns " << c.dbIns << " dbDel " << c.dbDel << " ti " << c.novelTi << " tv " << c.novelTv
        << " ad " << c.refDepth << "/" << c.altDepth << " het " << c.het << " homvar " << c.homVar;
}

struct TypingCase {
    // Becomes the suffix of the test name, so it must be unique in the table and hold only
    // characters GoogleTest accepts there.
    const char* name;
    const char* columns;  // REF ALT FILTER FORMAT and the samples, tab-separated
    // Handed straight to countVariantRecord; no dbSNP data is looked up, so a case can combine any
    // alleles with any flags.
    bool inDbSnp, indelInDbSnp;
    Counted summary;
    // May hold fewer than two entries: a sample without an entry is expected to have all counters
    // at zero.
    std::vector<Counted> samples;  // s1, s2
};

class VariantTypingTest : public testing::TestWithParam<TypingCase> {};

TEST_P(VariantTypingTest, Counts) {
    const TypingCase& c = GetParam();
    // CHROM POS ID REF ALT QUAL FILTER INFO FORMAT samples
    std::vector<std::string> columns;
    // Splits at each tab. For the last column find returns npos, which substr takes as "to the
    // end", and the loop leaves only after that column is stored.
    for (size_t from = 0;;) {
        const size_t tab = std::string(c.columns).find('\t', from);
        columns.push_back(std::string(c.columns).substr(from, tab == std::string::npos ? tab : tab - from));
        if (tab == std::string::npos) break;
        from = tab + 1;
    }
    // Puts the first three columns among fixed values for the rest of the record. The columns from
    // the fourth on follow unchanged, so a case decides itself which FORMAT keys and how many
    // samples it has.
    std::string line = "chr1\t100\t.\t" + columns[0] + "\t" + columns[1] + "\t.\t" + columns[2] + "\t.";
    for (size_t i = 3; i < columns.size(); ++i) line += "\t" + columns[i];
    VcfEvent event;
    ASSERT_EQ(parseVcfEventLine(event, line.data()), 0);
    VariantCallCounts summary;
    // There are two accumulators whatever the record holds. The sitesOnly case has no sample
    // columns, and both must then stay at zero.
    std::vector<VariantCallCounts> samples(2);
    countVariantRecord(event, c.inDbSnp, c.indelInDbSnp, summary, samples);
    const Counted none;
    EXPECT_EQ(counted(summary), c.summary);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(counted(samples[i]), i < c.samples.size() ? c.samples[i] : none) << "sample " << i;
    }
}

// A known SNP sets neither novel counter: snp(true, true) gives snps 1 and inDbSnp 1 only. The
// conditional picks the counter itself, not its value, so the assignment lands in the record.
Counted snp(bool transition = true, bool db = false) {
    Counted c;
    c.snps = 1;
    c.inDbSnp = db;
    if (!db) (transition ? c.novelTi : c.novelTv) = 1;
    return c;
}
// Overwrites all three genotype counters on a copy. In the summaries of the table het and homVar
// stay 0, because genotypes are tallied per sample only.
Counted with(Counted c, int het, int homVar, int singletons = 0) {
    c.het = het, c.homVar = homVar, c.singletons = singletons;
    return c;
}
// An indel counts in exactly one of four counters, by direction and by dbSNP membership:
// indel(false, true) sets dbDel and leaves the novel ones at 0.
Counted indel(bool insertion, bool db) {
    Counted c;
    c.indels = 1;
    c.indelsInDbSnp = db;
    if (db) (insertion ? c.dbIns : c.dbDel) = 1;
    else (insertion ? c.novelIns : c.novelDel) = 1;
    return c;
}
Counted of(double multiallelic, double complexIndels) {
    Counted c;
    c.multiallelic = multiallelic, c.complexIndels = complexIndels;
    return c;
}
// A filtered call shows up in these counters alone. In filteredSnp the samples 0/1 and 1/1 both
// expect one filtered SNP and no het, homVar or transition.
Counted filtered(int snps, int indels) {
    Counted c;
    c.filteredSnps = snps, c.filteredIndels = indels;
    return c;
}
// Only samples that carry the variant add depth to the summary: with 0/1:3,5 and 0/0:4,0 the
// summary expects 3 and 5, not 7 and 5.
Counted depths(Counted c, int64_t ref, int64_t alt) {
    c.refDepth = ref, c.altDepth = alt;
    return c;
}
// A singleton without any variant class, as the symbolicNamed case needs: the genotype 1/2 names
// the symbolic allele, so the record is typed as nothing but its single het carrier still counts.
Counted singleton() {
    Counted c;
    c.singletons = 1;
    return c;
}

// The rows also fix who makes a singleton: exactly one sample with a variant, and that one het. A
// lone 1/1 (deletion) gives none, nor does 0/1 next to 1/1 (hetAndHomVarNoSingleton). In the
// haploid case the call 1 is enough for the summary to count the SNP, while neither sample counts
// anything. An AD entry of "." reads as 0, and an AD with one value adds no depth at all.
INSTANTIATE_TEST_SUITE_P(
    Records, VariantTypingTest,
    testing::Values(
        TypingCase{"transitionSingleton", "A\tG\tPASS\tGT:AD\t0/1:3,5\t0/0:4,0", false, false,
                   depths(with(snp(), 0, 0, 1), 3, 5), {depths(with(snp(), 1, 0, 1), 3, 5)}},
        TypingCase{"transversionHomVarAndHet", "A\tC\tPASS\tGT\t1/1\t0|1", false, false, snp(false),
                   {with(snp(false), 0, 1), with(snp(false), 1, 0)}},
        TypingCase{"inDbSnp", "C\tT\t.\tGT\t0/1\t1/1", true, false, snp(true, true),
                   {with(snp(true, true), 1, 0), with(snp(true, true), 0, 1)}},
        TypingCase{"lowerCaseIsTransversion", "a\tg\tPASS\tGT\t0/1\t0/0", false, false, with(snp(false), 0, 0, 1),
                   {with(snp(false), 1, 0, 1)}},
        TypingCase{"adotAndSingleAd", "A\tG\tPASS\tGT:AD\t0/1:.,4\t0/1:6", false, false,
                   depths(snp(), 0, 4), {depths(with(snp(), 1, 0), 0, 4), with(snp(), 1, 0)}},
        TypingCase{"complexAtToG", "AT\tG\tPASS\tGT\t0/1\t0/0", false, false, with(of(0, 1), 0, 0, 1),
                   {with(of(0, 1), 1, 0, 1)}},
        TypingCase{"complexAtToTtc", "AT\tTTC\tPASS\tGT\t0/1\t0/1", false, true, of(0, 1),
                   {with(of(0, 1), 1, 0), with(of(0, 1), 1, 0)}},
        TypingCase{"deletion", "AT\tA\tPASS\tGT\t1/1\t0/0", false, false, indel(false, false),
                   {with(indel(false, false), 0, 1)}},
        TypingCase{"deletionInDbSnp", "AT\tA\tPASS\tGT\t1/1\t0/0", false, true, indel(false, true),
                   {with(indel(false, true), 0, 1)}},
        TypingCase{"insertion", "A\tAT\tPASS\tGT\t0/1\t1/1", false, false, indel(true, false),
                   {with(indel(true, false), 1, 0), with(indel(true, false), 0, 1)}},
        TypingCase{"symbolicNamed", "G\tA,<DEL>\tPASS\tGT\t1/2\t0/0", true, false, singleton(),
                   {with(Counted{}, 1, 0, 1)}},
        TypingCase{"symbolicNotNamed", "G\tA,<DEL>\tPASS\tGT\t0/1\t0/1", true, false, of(1, 0),
                   {with(of(1, 0), 1, 0), with(of(1, 0), 1, 0)}},
        TypingCase{"multiallelicSnp", "C\tT,G\tPASS\tGT\t1/2\t0/0", false, false, with(of(1, 0), 0, 0, 1),
                   {with(of(1, 0), 1, 0, 1)}},
        TypingCase{"allHomRef", "C\tT\tLowQual\tGT\t0/0\t0/0", false, false, Counted{}, {}},
        TypingCase{"noCalls", "C\tT\tPASS\tGT\t./.\t.|.", false, false, Counted{}, {}},
        TypingCase{"sitesOnly", "C\tT\tPASS\t.\t.", false, false, Counted{}, {}},
        TypingCase{"haploid", "C\tT\tPASS\tGT\t1\t0/.", false, false, snp(), {}},
        TypingCase{"filteredSnp", "C\tT\tLowQual\tGT\t0/1\t1/1", false, false, filtered(1, 0),
                   {filtered(1, 0), filtered(1, 0)}},
        TypingCase{"filteredMultiallelic", "C\tT,G\tq10\tGT\t1/2\t0/0", false, false, filtered(1, 0),
                   {filtered(1, 0)}},
        TypingCase{"filteredComplexIndel", "AT\tG\tq10\tGT\t0/0\t0/1", false, false, filtered(0, 1),
                   {Counted{}, filtered(0, 1)}},
        TypingCase{"hetAndHomVarNoSingleton", "A\tG\tPASS\tGT\t0/1\t1/1", false, false, snp(),
                   {with(snp(), 1, 0), with(snp(), 0, 1)}}),
    [](const testing::TestParamInfo<TypingCase>& info) { return std::string(info.param.name); });

TEST(VariantCallCountsTest, DbSnpRecordTypes) {
    struct Case {
        const char* ref;
        const char* alt;
        // A set of TYPE_ bits, since one record can have alleles of several kinds: G,AT against A
        // is SNP and INDEL together. No alternate allele, or one equal to the reference, gives 0.
        int type;
    };
    for (const Case& c : {Case{"A", "G", TYPE_SNP}, Case{"A", "G,T", TYPE_SNP}, Case{"ACT", "A", TYPE_INDEL},
                          Case{"A", "G,AT", TYPE_SNP | TYPE_INDEL}, Case{"AC", "GT", TYPE_MNP},
                          Case{"A", "<DEL>", TYPE_SYMBOLIC}, Case{"A", "A[chr2:10[", TYPE_SYMBOLIC},
                          Case{"A", ".", 0}, Case{"A", "A", 0}}) {
        // The line stops at INFO, with neither FORMAT nor samples, so the type must come from REF
        // and ALT alone.
        std::string line = std::string("chr1\t5\t.\t") + c.ref + "\t" + c.alt + "\t.\t.\t.";
        VcfEvent event;
        ASSERT_EQ(parseVcfEventLine(event, line.data()), 0);
        EXPECT_EQ(dbsnpRecordType(event), c.type) << c.ref << ">" << c.alt;
    }
}

TEST(VariantCallCountsTest, DerivedColumnsAndRows) {
    VariantCallCounts c;
    // Two of three SNPs are known, hence 1 novel and 0.666667 in the row. There are no
    // transversions, so both transition ratios divide by zero and must print 0.
    c.totalSnps = 3, c.numInDbSnp = 2, c.dbsnpTransitions = 2, c.novelTransitions = 1;
    c.totalIndels = 3, c.numInDbSnpIndels = 1, c.novelInsertions = 1, c.novelDeletions = 1, c.dbsnpInsertions = 1;
    // Seven digits, to show that this double prints with six significant ones, as 1.23457e+06.
    c.totalMultiallelicSnps = 1234567;
    // Gives 1 / (1 + 3) = 0.25, the reference share of the depth at the end of the row.
    c.refDepth = 1, c.altDepth = 3;
    // Gives 4 / 8 = 0.5, which only the detail row prints, right after the sample name.
    c.hetCount = 4, c.homVarCount = 8;
    VariantCallCounts merged;
    merged.addSample(c);
    merged.finalizeSample();
    EXPECT_EQ(formatSummaryRow(merged),
              "3\t2\t1\t0\t0.666667\t0\t0\t3\t2\t0\t0.333333\t1\t0\t1\t1.23457e+06\t0\t0\t0\t0.25\t0");
    EXPECT_EQ(formatDetailRow(merged, "s1"),
              "s1\t0.5\t3\t2\t1\t0\t0.666667\t0\t0\t3\t2\t0\t0.333333\t1\t0\t1\t1.23457e+06\t0\t0\t0\t0.25\t0");
    // The summary path uses add and finalize instead of the sample versions. It must drop the
    // genotype counts: c has 4 and 8, yet both the count and the ratio stay 0.
    VariantCallCounts summary;
    summary.add(c);
    summary.finalize();
    EXPECT_EQ(summary.hetCount, 0);
    EXPECT_EQ(summary.hetHomVarRatio, 0);
    // With no records each ratio is 0 / 0, and the row must show 0 rather than nan.
    VariantCallCounts empty;
    empty.finalizeSample();
    EXPECT_EQ(formatDetailRow(empty, "s2"), "s2\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0");
}

}  // namespace
