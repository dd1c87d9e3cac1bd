// The caller core's rules on hand-made values: the parameter sets, the
// "syndbgmode" text, QUAL, the weak-call test, the syn table's row choice and
// table filters over the process-wide table, the read exclusion per syn
// mode, and the test owner's parameter table.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "TNCoreOwner.h"
#include "algo/onco/kelvano/Kelvano.h"
#include "algo/onco/tnregion/TumorNormalSites.h"
#include "algo/onco/kelvano/VIrivudavivaRovu.h"
#include "algo/onco/kelvano/VIrivudavivaRovuSites.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadFlagWord.h"
#include "readdata/read/ReadSegment.h"

namespace {

// The three parameter steps run on one object, so each block checks what the steps before it have
// left. pcr_indel_model shows why the order matters: it is 3 by default, 1 after the tumor-normal
// defaults and 3 again after the owner's presets.
TEST(CoreParam, DefaultTumorNormalAndOwnerSets) {
    VIrivudavivaRovu::ExtendedParam p;
    // The general defaults.
    EXPECT_EQ(p.max_normal_alt_cnt, 2);
    // EXPECT_EQ compares exactly, so the literal needs its f suffix: the double 0.005 is a
    // different value from 0.005f.
    EXPECT_EQ(p.min_tumor_allele_frac, 0.005f);
    EXPECT_EQ(p.fg_extend_softclip_thresh, 0);
    EXPECT_EQ(p.min_base_qual, 5);
    EXPECT_EQ(p.min_base_qual_asm, 10);
    EXPECT_EQ(p.pcr_indel_model, 3);
    EXPECT_TRUE(p.kmer_sizes.empty());
    EXPECT_EQ(p.resample_depth, 100000);
    EXPECT_EQ(p.read_segment_flags, 0);
    EXPECT_EQ(p.flags, DEzarizuzazo::FILTER_STR_CONTRACTION);
    EXPECT_EQ(p.prune_max_variants, 100);
    EXPECT_EQ(p.alt_signal_factor, 0.5);
    EXPECT_EQ(p.normal_af_floor, 0.2);
    EXPECT_EQ(p.syndbgmode, 0);

    p.setTumorNormalDefaults();
    EXPECT_EQ(p.max_normal_alt_cnt, 1);
    EXPECT_EQ(p.min_base_qual, 15);
    EXPECT_EQ(p.min_base_qual_asm, 20);
    EXPECT_EQ(p.pcr_indel_model, 1);
    EXPECT_EQ(p.resample_depth, 10000);
    EXPECT_EQ(p.fg_extend_softclip_thresh, -10);
    EXPECT_EQ(p.min_tumor_allele_frac, 0.03f);
    EXPECT_EQ(p.kmer_sizes, (std::vector<int32_t>{10, 25}));
    EXPECT_EQ(p.read_filter_mask, 0x360704u);
    // Each bit of read_flag_fixed is also in read_filter_mask, which holds 0x400 and 0x100
    // besides.
    EXPECT_EQ(p.read_flag_fixed, 0x360204u);
    EXPECT_EQ(p.read_segment_flags, 2);

    // The presets go on top of the tumor-normal defaults. Applied the other way round,
    // pcr_indel_model would end as 1.
    p.setOwnerPresets();
    EXPECT_EQ(p.filter_t_alt_frac, 0.015);
    EXPECT_EQ(p.flags, 0);
    EXPECT_EQ(p.pcr_indel_model, 3);
    EXPECT_EQ(p.max_normalAlt_active, 4);
    EXPECT_EQ(p.max_fisher_pv_active, 0.0);
    EXPECT_TRUE(p.clip_by_minbq);
    EXPECT_TRUE(p.annotate_rank_sum_per_sample);
    EXPECT_FALSE(p.ann_entropy);
}

// The second argument is the fallback, returned for a null, empty, out-of-range or partly numeric
// text. "2x" gives 4 and not 2, so trailing characters reject the whole text.
TEST(CoreParam, SyndbgmodeTakesOnlyWholeNumbersZeroToFour) {
    const struct {
        const char* text;
        int32_t expected;
    } cases[] = {{nullptr, 4}, {"", 4}, {"3", 3}, {"0", 0}, {"7", 4}, {"-1", 4}, {"abc", 4}, {"2x", 4}, {"4", 4}};
    for (const auto& c : cases)
        EXPECT_EQ(VIrivudavivaRovu::syndbgmodeFrom(c.text, 4), c.expected) << (c.text ? c.text : "(unset)");
}

// setParam takes a field's name and its value as text, and its result tells whether the name is
// known.
TEST(CoreParam, OwnerTableSetsFieldsAndKmerListsAsAtoiReadsThem) {
    VIrivudavivaRovu::ExtendedParam p;
    EXPECT_TRUE(TNCoreOwner::setParam(p, "kmer_sizes", "5,,7"));
    // The empty item between the commas becomes 0 and is not skipped. The table accepts such a
    // list; it is the run that later refuses it, with the message "kmer size list 5,0,7".
    EXPECT_EQ(p.kmer_sizes, (std::vector<int32_t>{5, 0, 7}));
    // A second call replaces the list and does not append to it, so an empty text clears the three
    // sizes set above.
    EXPECT_TRUE(TNCoreOwner::setParam(p, "kmer_sizes", ""));
    EXPECT_TRUE(p.kmer_sizes.empty());
    EXPECT_TRUE(TNCoreOwner::setParam(p, "syndbgmode", "2"));
    EXPECT_EQ(p.syndbgmode, 2);
    EXPECT_FALSE(TNCoreOwner::setParam(p, "no_such_field", "1"));
}

// QUAL from TLOD, NLOD and the site threshold.
struct QualCase {
    const char* name;
    // nlodMargin is NLOD with its own threshold already subtracted, while tlod is passed whole and
    // coreCallQual gets its threshold separately.
    double tlod, nlodMargin;
    bool withNormal;
    double expected;  // NaN: not a number
};

class CoreQual : public testing::TestWithParam<QualCase> {};

TEST_P(CoreQual, Formula) {
    const QualCase& c = GetParam();
    const double q = coreCallQual(c.tlod, 6.3, c.nlodMargin, c.withNormal);
    // A NaN is near nothing, not even another NaN, so EXPECT_NEAR could not check such a case.
    if (std::isnan(c.expected))
        EXPECT_TRUE(std::isnan(q)) << q;
    else
        EXPECT_NEAR(q, c.expected, 1e-6);
}

// X1 is 10^(6.3 - 10) for a TLOD of 10, and Y1 is 10^-2 for a normal margin of 2. X1 alone gives a
// QUAL of about 37.0; with Y1 added it falls to about 19.96, so the weaker of the two pieces of
// evidence dominates.
const double X1 = std::pow(10.0, -3.7), Y1 = std::pow(10.0, -2.0);
// The last two cases cover the ratio that underflows to 0, whose logarithm would make QUAL
// infinite. QUAL is then ten times TLOD less the threshold: 10 * (1006.3 - 6.3) = 10000.
INSTANTIATE_TEST_SUITE_P(
    Sites, CoreQual,
    testing::Values(QualCase{"TumorOnly", 10.0, 0, false, -10 * std::log10(X1 / (1 + X1))},
                    QualCase{"WithNormal", 10.0, 2.0, true, -10 * std::log10((X1 + Y1) / (1 + X1 + Y1))},
                    // x underflows to 0 and the normal is infinitely sure: r is 0, QUAL is 10a.
                    QualCase{"RatioZero", 2000.0, std::numeric_limits<double>::infinity(), true, 10 * (2000.0 - 6.3)},
                    QualCase{"TumorOnlyRatioZero", 1006.3, 0, false, 10000.0}),
    [](const testing::TestParamInfo<QualCase>& info) { return info.param.name; });

// The second argument of coreWeakCall says whether there is a normal, the third whether the allele
// was given. Each variant starts from a copy of the strong call, so only the fields changed there
// can make it weak.
TEST(CoreWeakCall, BoundsAndGivenMode) {
    CoreCallInfo strong;
    strong.tlod = strong.tlodLowmq = 10;
    strong.tumorAf = strong.tumorAfLowmq = 0.3;
    strong.nlodf = strong.nlodfLowmq = 3;
    EXPECT_FALSE(coreWeakCall(strong, true, false));
    CoreCallInfo c = strong;
    c.tlod = 3.9;
    EXPECT_FALSE(coreWeakCall(c, true, false));  // the LOWMQ TLOD still holds
    c.tlodLowmq = 3.9;
    EXPECT_TRUE(coreWeakCall(c, true, false));
    // A given allele is kept even when both TLODs are below the bound.
    EXPECT_FALSE(coreWeakCall(c, true, true));
    c = strong;
    c.normalHcAlt = 3;
    EXPECT_TRUE(coreWeakCall(c, true, false));
    EXPECT_FALSE(coreWeakCall(c, false, false));  // tumor-only ignores the normal
    c = strong;
    // Unlike TLOD, where both values must be low, one low NLODF is enough: nlodf is still 3 here.
    c.nlodfLowmq = 0.4;
    EXPECT_TRUE(coreWeakCall(c, true, false));
}

TEST(CoreFisher, PValuesOfTheFourTables) {
    CoreCallInfo c;
    c.tumorDepth = 40;
    c.normalDepth = 40;
    // Fractions and counts describe the same evidence, 0.5 of 40 reads being the 20 in tumorHcAlt,
    // so pv and pv2 should agree.
    c.tumorAf = 0.5;
    c.normalAf = 0.0;
    c.tumorHcAlt = 20;
    c.normalHcAlt = 0;
    coreFisherValues(c);
    EXPECT_LT(c.pv, 1e-4);
    EXPECT_LT(c.pv2, 1e-4);
    EXPECT_EQ(c.pvLowmq, 1.0);  // an empty table
    // The normal now matches the tumor, 20 of 40 reads in each, so neither p-value may show a
    // difference. Reusing the object also checks that a second call overwrites the old values.
    c.normalAf = 0.5;
    c.normalHcAlt = 20;
    coreFisherValues(c);
    EXPECT_GT(c.pv, 0.2);
    EXPECT_GT(c.pv2, 0.2);
}

// Row choice of the syn table: chrX names only, snv by equal lengths.
struct RowCase {
    const char* name;
    const char* contig;
    size_t refLength, altLength;
    // Rows 0 and 1 are for equal lengths, 2 and 3 for unequal ones; the even row of each pair is
    // chrX. A chrx call with lengths 1 and 3 gets row 2, the same call on chr1 row 3.
    int32_t row;
};

class SynRow : public testing::TestWithParam<RowCase> {};

TEST_P(SynRow, ContigAndKind) {
    const RowCase& c = GetParam();
    EXPECT_EQ(synThresholdRow(c.contig, c.refLength, c.altLength), c.row);
}

// The contig must match as a whole and in either case of the x: "x" and "chrx" count as chrX,
// "chrX_random" does not. Equal lengths of 2 still take the snv row, and an ALT of length 0 counts
// as unequal.
INSTANTIATE_TEST_SUITE_P(Sites, SynRow,
                         testing::Values(RowCase{"chrXSnv", "chrX", 1, 1, 0}, RowCase{"XSnv", "X", 1, 1, 0},
                                         RowCase{"xMnp", "x", 2, 2, 0}, RowCase{"chrxIndel", "chrx", 1, 3, 2},
                                         RowCase{"chrXRandomSnv", "chrX_random", 1, 1, 1},
                                         RowCase{"chr1Snv", "chr1", 1, 1, 1}, RowCase{"chr1Deletion", "chr1", 3, 1, 3},
                                         RowCase{"chrXRandomIndel", "chrX_random", 1, 2, 3},
                                         RowCase{"NoAlt", "chr1", 1, 0, 3}),
                         [](const testing::TestParamInfo<RowCase>& info) { return info.param.name; });

// A call that passes every rule of every row.
CoreCallInfo quietCall() {
    // The values must stay clear of each row's limits. If a threshold in the table is raised past
    // one of them, the cases built on this call start to fail for the wrong reason.
    CoreCallInfo c;
    c.tlodLowmq = 30;
    c.tumorAfLowmq = 0.3;
    c.nlodfLowmq = 20;
    c.ecnt = 1;
    return c;
}

// The first rule that holds names the filter; the rows' values differ.
struct TableCase {
    const char* name;
    int32_t row;
    bool withNormal;
    // This is a plain function pointer, so the lambdas of the cases cannot capture anything.
    void (*change)(CoreCallInfo&);
    const char* filter;  // "": none
};

class SynTable : public testing::TestWithParam<TableCase> {};

TEST_P(SynTable, FirstRuleWins) {
    const TableCase& c = GetParam();
    CoreCallInfo call = quietCall();
    c.change(call);
    const char* f = synTableFilter(call, c.row, c.withNormal);
    // synTableFilter returns null when no rule holds, and a std::string must not be built from
    // null.
    EXPECT_EQ(std::string(f ? f : ""), c.filter);
}

INSTANTIATE_TEST_SUITE_P(
    Sites, SynTable,
    testing::Values(TableCase{"Quiet", 1, true, [](CoreCallInfo&) {}, ""},
                    // snv 16.8 against chrX snv 12.3.
                    TableCase{"LowTlodSnv", 1, true, [](CoreCallInfo& c) { c.tlodLowmq = 15; }, "t_lod_fstar"},
                    TableCase{"LowTlodChrXSnv", 0, true, [](CoreCallInfo& c) { c.tlodLowmq = 15; }, ""},
                    TableCase{"LowTlodIndel", 3, true, [](CoreCallInfo& c) { c.tlodLowmq = 20.5; }, "t_lod_fstar"},
                    TableCase{"LowTlodWinsOverGermline", 1, true,
                              [](CoreCallInfo& c) {
                                  // Both the TLOD rule and the NLODF rule hold here, so the result
                                  // depends on TLOD being tested first.
                                  c.tlodLowmq = 1;
                                  c.nlodfLowmq = 0;
                              },
                              "t_lod_fstar"},
                    TableCase{"NlodfSnv", 1, true, [](CoreCallInfo& c) { c.nlodfLowmq = 0.4; }, "germline_risk"},
                    TableCase{"NlodfAtRiskUsesDbRow", 1, true,
                              [](CoreCallInfo& c) {
                                  // With germlineRisk set, an NLODF of 6 is still too low, though
                                  // it is far above the 0.4 of the plain NlodfSnv case.
                                  c.nlodfLowmq = 6;
                                  c.germlineRisk = true;
                              },
                              "germline_risk"},
                    TableCase{"NlodfTumorOnlySkipsNormalRules", 1, false, [](CoreCallInfo& c) { c.nlodfLowmq = 0; },
                              ""},
                    TableCase{"Pv", 1, true, [](CoreCallInfo& c) { c.pv = 0.008; }, "germline_risk"},
                    TableCase{"AltInNormal", 1, true,
                              [](CoreCallInfo& c) {
                                  // Two ALT reads at depth 1000 are a fraction of only 0.002, yet
                                  // the call is filtered, so a small fraction alone does not spare
                                  // it.
                                  c.normalAltBaseQualSum = 1;
                                  c.normalHcAltLowmq = 2;
                                  c.normalDepthLowmq = 1000;
                              },
                              "alt_allele_in_normal"},
                    TableCase{"AltInNormalQssChrX", 0, true,
                              [](CoreCallInfo& c) {
                                  // A base quality sum of 40 passes in row 0, while a sum of 1 is
                                  // filtered in row 1 with the same two ALT reads.
                                  c.normalAltBaseQualSum = 40;
                                  c.normalHcAltLowmq = 2;
                              },
                              ""},
                    TableCase{"Clustered", 1, true,
                              [](CoreCallInfo& c) {
                                  c.ecnt = 2;
                                  c.minEd = 12;
                              },
                              "clustered_events"},
                    // MIN_ED 0 (two ALTs at one POS) is never clustered; ECNT 2 < 2.5.
                    TableCase{"SamePosNotClustered", 1, false,
                              [](CoreCallInfo& c) {
                                  c.ecnt = 2;
                                  c.minEd = 0;
                              },
                              ""},
                    TableCase{"Homologous", 1, true,
                              [](CoreCallInfo& c) {
                                  // Three events exceed the limit of 2.5, and the distance of 100
                                  // keeps the clustered rule from naming the filter first.
                                  c.ecnt = 3;
                                  c.minEd = 100;
                              },
                              "homologous_mapping_event"},
                    TableCase{"MultiEventIndel", 3, true,
                              [](CoreCallInfo& c) {
                                  // The same event count and distance as in the snv case above
                                  // pass in the indel row, even with an ALT read in the normal.
                                  c.ecnt = 3;
                                  c.minEd = 100;
                                  c.normalHcAltLowmq = 1;
                              },
                              ""},
                    TableCase{"MultiEventSnv", 1, true,
                              [](CoreCallInfo& c) {
                                  // Two events stay under 2.5, so the homologous rule does not
                                  // hold and the ALT read in the normal decides.
                                  c.ecnt = 2;
                                  c.minEd = 100;
                                  c.normalHcAltLowmq = 1;
                              },
                              "multi_event_alt_allele_in_normal"}),
    [](const testing::TestParamInfo<TableCase>& info) { return info.param.name; });

// Row 1, column 0 holds the TLOD limit for snvs outside chrX. A TLOD of 15 passes once it is
// lowered to 10 and fails again at the stored 16.8.
TEST(SynTable, ReadsTheProcessWideTable) {
    CoreCallInfo call = quietCall();
    call.tlodLowmq = 15;
    const double saved = synThresholds[1][0];
    synThresholds[1][0] = 10;
    EXPECT_EQ(synTableFilter(call, 1, true), nullptr);
    // The table is shared by the whole process, so the old value must go back before other tests
    // read it. The check above is an EXPECT, which carries on after a failure; an ASSERT would
    // return and leave the 10 in place.
    synThresholds[1][0] = saved;
    EXPECT_STREQ(synTableFilter(call, 1, true), "t_lod_fstar");
}

// Segments of 29 and 30 bases of the normal and the tumor, mapping quality
// 0 or 60, with and without the badmate bit.
TEST(CoreMaskReads, ModesOneToFourKeepEveryLongSegment) {
    ReadGroup tumor, normal;
    tumor.sampleIndex = 0;
    normal.sampleIndex = 1;
    const struct {
        int32_t length;
        ReadGroup* sample;
        uint8_t mapq;
        bool badmate;
        bool keptLowmq;  // modes 1 to 4
        bool keptOther;  // modes 0 and 5
    } rows[] = {
        {29, &tumor, 60, false, false, false},  {30, &tumor, 60, false, true, true},
        {30, &tumor, 0, false, true, false},    {30, &normal, 0, false, true, true},
        {29, &normal, 60, false, false, false}, {30, &tumor, 60, true, true, false},
    };
    // Segments hold raw pointers, so the reads must outlive them. Owning each read through a
    // unique_ptr also keeps its address fixed while this vector grows.
    std::vector<std::unique_ptr<Read>> owned;
    std::vector<ReadSegment> segments;
    for (const auto& r : rows) {
        auto read = std::make_unique<Read>();
        read->mapq = r.mapq;
        read->readGroup = r.sample;
        // flagBits is a single byte holding bits 16 and up of the flag word, hence the shift.
        if (r.badmate) read->flagBits = uint8_t(READ_FLAG_BADMATE >> 16);
        ReadSegment seg;
        seg.read = read.get();
        // A start other than 0 makes the length count and not the end: a segment of 29 bases ends
        // at 34, which would pass a limit of 30 if the end alone were tested.
        seg.readStart = 5;
        seg.readEnd = 5 + r.length;
        segments.push_back(seg);
        owned.push_back(std::move(read));
    }
    for (int32_t mode : {0, 1, 2, 3, 4, 5}) {
        // Both arrays are rebuilt for each mode, since maskCoreReads changes them in place and
        // marks from one mode would hide errors in the next.
        std::vector<uint32_t> status(segments.size(), 0);
        std::vector<double> likelihoods(segments.size() * 2, -1.0);
        maskCoreReads(mode, segments, 2, 1, 20, status, likelihoods.data());
        for (size_t i = 0; i < segments.size(); ++i) {
            // Modes 0 and 5 also drop the tumor read of mapping quality 0 and the badmate read,
            // but keep the normal read of quality 0. Segments of 29 bases are dropped in every
            // mode.
            const bool kept = mode >= 1 && mode <= 4 ? rows[i].keptLowmq : rows[i].keptOther;
            EXPECT_EQ(status[i], kept ? CLIP_PASS_BASE_FILTER : 0u) << "mode " << mode << " row " << i;
            // Each segment has two likelihoods, and a dropped one is marked by NaN in the first
            // alone. The second keeps its -1.0, so code that looks for dropped segments has to
            // test the first cell.
            EXPECT_EQ(std::isnan(likelihoods[i * 2]), !kept) << "mode " << mode << " row " << i;
            EXPECT_EQ(likelihoods[i * 2 + 1], -1.0);
        }
    }
}

}  // namespace
