// The variant model's feature rows in-process: vocabulary and row layout,
// extraction from VCF lines, encoders, mirroring, neighbourhood values and
// the selection of a model's columns, with the failures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "algo/vmodel/features/DNAModelData.h"
#include "algo/vmodel/features/FeatureExtraction.h"
#include "algo/vmodel/features/ModelFeatures.h"
#include "algo/vmodel/features/NeighbourFeatures.h"
#include "base/Exception.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfLineParser.h"
#include "support/TestSupport.h"

namespace {

// Infinity and NaN are legitimate feature values here. NaN compares unequal even to itself, so a
// plain EXPECT_EQ on a NaN column fails; expectSame handles that case.
const double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

// The features of one VCF data line ("CHROM POS ID REF ALT QUAL FILTER INFO
// [FORMAT SAMPLE]", blanks for tabs) of a file with one sample, or none.
RecordFeatures extract(std::string line, bool withSample = true) {
    // Each blank becomes a tab, so no field of a test line may contain a blank itself, and two
    // blanks in a row would make an empty column.
    for (char& c : line)
        if (c == ' ') c = '\t';
    VCFHeader header;
    // Without this call the header knows no sample, even when the line still carries FORMAT and
    // sample columns. The cases with withSample = false depend on that mismatch.
    if (withSample) header.addSample("S1");
    // The parser gets a writable pointer and no length, so the line is copied into a buffer that
    // ends in an explicit terminator.
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    VcfEvent event;
    // EXPECT and not ASSERT, because gtest's ASSERT macros need a function returning void. After a
    // parse failure the helper therefore carries on with whatever the event holds.
    EXPECT_EQ(parseVcfEventLine(event, text.data()), 0) << line;
    VCFRecord record;
    RecordFeatures features;
    extractFeatures(parseVCFRecord(event, header, record), header, features);
    return features;
}

// Extraction fills the named fields, and encoding then adds the category indices and builds the
// values row. Tests that look at values, names() or columnIndex() need this helper rather than
// extract().
RecordFeatures encoded(const std::string& line) {
    RecordFeatures f = extract(line);
    encodeFeatures(f, SnpEncoders(), IndelEncoders());
    return f;
}

// An unknown name fails the test without dereferencing end(). The NaN returned in that case also
// makes the caller's EXPECT_EQ fail, since NaN equals nothing.
double column(const RecordFeatures& f, const std::string& name) {
    const auto it = f.columnIndex().find(name);
    EXPECT_NE(it, f.columnIndex().end()) << name;
    return it == f.columnIndex().end() ? NaN : f.values[it->second];
}

// NaN equals NaN; otherwise exact.
void expectSame(double expected, double actual, const std::string& what) {
    // The NaN test has to come first, because EXPECT_EQ(NaN, NaN) fails. In the other branch -0.0
    // and 0.0 count as equal, so a test that cares about the sign of zero must use std::signbit.
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(actual)) << what << ": " << actual;
    else
        EXPECT_EQ(expected, actual) << what;
}

// Ends in a blank just before INFO, so a test appends its INFO text directly. FMT begins and ends
// with a blank, so SNP + "DP=20" + FMT + "0/1:..." gives the ten columns of a one-sample line.
const std::string SNP = "chr1 100 . A C 50 . ";
const std::string FMT = " GT:AD:DP:GQ:PL ";

// ---- vocabulary and row -----------------------------------------------------

TEST(FeatureRow, SizesAndDefaultListsMatchTheColumns) {
    EXPECT_EQ(baseFeatureNames.size(), 69u);
    EXPECT_EQ(baseFeatureNames[22], "PLdiffOverDP");
    EXPECT_EQ(categoricalFeatureNames.size(), 8u);
    const RecordFeatures snp = encoded(SNP + "DP=10");
    const RecordFeatures indel = encoded("chr1 100 . AT A 50 . DP=10");
    // ASSERT guards the indexing that follows: names()[77] and names()[78] below need the full row
    // of 79 columns.
    ASSERT_EQ(snp.values.size(), 73u);
    EXPECT_EQ(snp.names().size(), 73u);
    // The index is keyed by name, so a size equal to the number of columns proves that no two
    // columns share a name; a duplicate would collapse into one entry.
    EXPECT_EQ(snp.columnIndex().size(), 73u);
    ASSERT_EQ(indel.values.size(), 79u);
    EXPECT_EQ(indel.columnIndex().size(), 79u);
    // The default lists are shorter than the rows, 71 of 73 columns for a SNP and 74 of 79 for an
    // indel. Each listed name must exist in the row of its own kind, or selecting the defaults
    // would be rejected.
    for (const auto& [record, kind, size] : {std::tuple{&snp, 0, 71u}, std::tuple{&indel, 1, 74u}}) {
        const std::vector<std::string> names = defaultFeatureNames(kind);
        EXPECT_EQ(names.size(), size);
        for (const std::string& name : names) EXPECT_EQ(record->columnIndex().count(name), 1u) << name;
    }
    EXPECT_EQ(indel.names()[77], "RPA_1_d");
    EXPECT_EQ(indel.names()[78], "RPA_2_d");
    // The two layouts differ: the REF and ALT combination is a column of SNP rows, the repeat
    // counts are columns of indel rows.
    EXPECT_EQ(indel.columnIndex().count("REF_ALT_inter"), 0u);
    EXPECT_EQ(snp.columnIndex().count("RPA_0"), 0u);
}

// Every field a distinct value: each named column must hold its own field.
TEST(FeatureRow, ColumnsHoldTheirFields) {
    // Real fields get their column number plus 1.5 and integer fields plus 1: qual is column 0 and
    // holds 1.5, dp is column 5 and holds 6. Array elements without a column of their own, such as
    // ad[1] and pl[0], get values from 160 up, so picking the wrong element shows as well.
    RecordFeatures f;
    f.qual = 1.5, f.mqRankSum = 2.5, f.fs = 3.5, f.mq = 4.5, f.sor = 5.5, f.dp = 6, f.qd = 7.5, f.nbq = 8.5;
    f.gq = 9, f.entropy = 10.5, f.readPosEndDist = 11.5, f.db = true, f.ad = {16, 160, 17};
    f.pl = {170, 18, 19, 20, 171, 172}, f.plRatio = {21.5, 173, 174, 175, 22.5};
    f.plDiffOverDp = 23.5, f.dpDiffRatio = 24.5, f.ad1Ratio = 25.5, f.ad2Ratio = 26.5, f.adDiffDp = 27.5;
    f.pl12DiffRatio = 28.5, f.ad12Diff = 29, f.pl12DiffDp = 30.5, f.mqByNbq = 31.5, f.mqrsByDp = 32.5;
    f.udpRatio = 33.5, f.gqByDp = 34.5, f.pl34DiffRatio = 35.5, f.pl35DiffRatio = 36.5, f.pl01Diff = 37;
    f.pl02Diff = 38, f.pl23DiffDp = 39.5, f.pl13DiffDp = 40.5, f.mqPrevDiffRatio = 41.5, f.mqAfterDiffRatio = 42.5;
    f.posDistMean = 43.5, f.mqDiffMean = 44.5, f.qualPrevDiffRatio = 45.5, f.qualAfterDiffRatio = 46.5;
    f.udpDiff = 47, f.nbCount = {48, 49, 50, 51};
    f.nbQualMean = {52, 53, 54}, f.nbMqMean = {55, 56, 57}, f.nbNbqMean = {58, 59, 60};
    f.nbGqMean = {61, 62, 63}, f.nbReadPosEndDistMean = {64, 65, 66}, f.nbAdDiffDpMean = {67, 68, 69};
    f.gc = 70.5, f.dbPresent = 1, f.rpa = {77, 176, 177}, f.rpa1Diff = 78, f.rpa2Diff = 79;
    f.ref = "A", f.alt = "C", f.acText = "2", f.mleafCategory = "[1.0]";
    RecordFeatures snp = f;
    encodeFeatures(snp, SnpEncoders(), IndelEncoders());
    for (size_t i = 0; i < 70; ++i) {
        // Column i holds i + 1.5 or i + 1, except the category columns.
        if (i >= 11 && i <= 14) continue;
        // A row shifted by one column is caught, because column i would then hold i + 2 or i +
        // 2.5, and neither passes.
        const double v = snp.values[i];
        EXPECT_TRUE(v == i + 1.5 || v == i + 1.0) << i << " " << snp.names()[i] << " " << v;
    }
    EXPECT_EQ(column(snp, "DB_present"), 1);
    EXPECT_EQ(column(snp, "DB"), 1);
    EXPECT_EQ(column(snp, "AC"), 2);
    EXPECT_EQ(column(snp, "REF_ALT_inter"), 0);
    EXPECT_EQ(column(snp, "AC_MLEAF_inter"), 3);
    // Copied from f and not from snp, so the indel encoding starts from fields that no encoding
    // has touched.
    RecordFeatures indel = f;
    indel.kind = 1, indel.ru = "T";
    encodeFeatures(indel, SnpEncoders(), IndelEncoders());
    // A base's share is (count + 0.25) / (length + 1). For the unit "T" that is (1 + 0.25) / 2.
    EXPECT_EQ(column(indel, "RU_T_r"), 1.25 / 2);
    EXPECT_EQ(column(indel, "RU"), 69);
    EXPECT_EQ(column(indel, "RPA_0"), 77);
    EXPECT_EQ(column(indel, "RPA_1_d"), 78);
    EXPECT_EQ(column(indel, "RPA_2_d"), 79);
}

// ---- extraction ---------------------------------------------------------------

struct KindCase {
    const char* name;
    std::string line;
    int32_t kind, ploidy;
    const char* alt;
};

class ExtractKind : public testing::TestWithParam<KindCase> {};

// Kind and ploidy are set by extraction alone, so no encoding is needed. Ploidy counts the alleles
// written in GT, called or not: "./." gives 2, "." gives 1, and a record without GT gives 0.
TEST_P(ExtractKind, KindAndPloidy) {
    const RecordFeatures f = extract(GetParam().line);
    EXPECT_EQ(f.kind, GetParam().kind);
    EXPECT_EQ(f.ploidy, GetParam().ploidy);
    EXPECT_EQ(f.alt, GetParam().alt);
}

// Kind depends on the lengths of the allele texts, so the symbolic <NON_REF> counts as an indel,
// while a record with no ALT stays kind 0 with an empty alt text. "RU=." is treated like an absent
// RU.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractKind,
    testing::Values(KindCase{"TwoAltSnp", "chr1 100 . A C,G 50 . . GT 1/2", 0, 2, "C,G"},
                    KindCase{"Insertion", "chr1 100 . A AT 50 . . GT 0/1", 1, 2, "AT"},
                    KindCase{"TwoAltIndelWithRu", "chr1 100 . AT A,ATT 50 . RU=T GT 1/2", 2, 2, "A,ATT"},
                    KindCase{"HaploidStaysIndel", "chr1 100 . AT A,ATT 50 . RU=T GT 1", 1, 1, "A,ATT"},
                    KindCase{"NoRepeatUnit", "chr1 100 . AT A,ATT 50 . . GT 1/2", 1, 2, "A,ATT"},
                    KindCase{"MissingRepeatUnit", "chr1 100 . AT A,ATT 50 . RU=. GT 1/2", 1, 2, "A,ATT"},
                    KindCase{"Phased", "chr1 100 . A C 50 . . GT 1|1", 0, 2, "C"},
                    KindCase{"NoCall", "chr1 100 . A C 50 . . GT ./.", 0, 2, "C"},
                    KindCase{"DotGenotype", "chr1 100 . A C 50 . . GT .", 0, 1, "C"},
                    KindCase{"NoGenotype", "chr1 100 . A C 50 . . GQ 5", 0, 0, "C"},
                    KindCase{"Symbolic", "chr1 100 . A <NON_REF> 50 . . GT 0/0", 1, 2, "<NON_REF>"},
                    KindCase{"NoAlt", "chr1 100 . A . 50 . . GT 0/0", 0, 2, ""}),
    [](const testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// The INFO depth is 20 and the sample depth 18, so the expected values show which one each feature
// uses. Some ratios add 1 to the depth, as in 31 / 21 for GQ 30, while others divide by the plain
// 20.
TEST(Extract, PlAndDpExample) {
    const RecordFeatures f = extract(SNP + "DP=20" + FMT + "0/1:10,5:18:30:0,30,300");
    // PL has room for the six genotypes of two alternatives. With one alternative the last three
    // stay at -999 and still enter the arithmetic: pl23DiffDp is (300 - -999) / 20 = 1299 / 20.
    EXPECT_EQ(f.pl, (std::array<int32_t, 6>{0, 30, 300, -999, -999, -999}));
    // The leading PL is 0, and the floating-point division by it yields infinity, which is kept as
    // the feature's value.
    EXPECT_EQ(f.plRatio[0], INF);
    EXPECT_EQ(f.plMedian, 30);
    EXPECT_EQ(f.plDiffOverDp, 30.0 / 21);
    EXPECT_EQ(f.pl23DiffDp, 1299.0 / 20);
    EXPECT_EQ(f.ad, (std::array<int32_t, 3>{10, 5, 0}));
    // Both AD ratios add 1 above and below, so a zero count cannot divide by zero: (5 + 1) / (10 +
    // 1), and (0 + 1) / (10 + 1) for the absent second alternative.
    EXPECT_EQ(f.ad1Ratio, 6.0 / 11);
    EXPECT_EQ(f.ad2Ratio, 1.0 / 11);
    EXPECT_EQ(f.adDiffDp, -5.0 / 20);
    // The difference between the two depths as a percentage of DP + 1: (20 - 18) * 100 / 21.
    EXPECT_EQ(f.dpDiffRatio, 2.0 * 100 / 21);
    EXPECT_EQ(f.gqByDp, 31.0 / 21);
    EXPECT_EQ(f.sampleDp, 18);
    EXPECT_EQ(f.pl01Diff, 30);
    EXPECT_EQ(f.pl02Diff, 300);
}

// A record with none of the keys: the defaults, and the ratios divide by them.
TEST(Extract, DefaultsOfMissingValues) {
    const RecordFeatures f = extract("chr1 100 . A C . . .");
    // A missing QUAL becomes NaN, unlike the other numbers, whose missing value is -999.
    EXPECT_TRUE(std::isnan(f.qual));
    for (double v : {f.mqRankSum, f.fs, f.mq, f.sor, f.qd, f.nbq, f.gc, f.readPosEndDist, f.entropy})
        EXPECT_EQ(v, -999.0);
    for (int32_t v : {f.dp, f.udp, f.gq, f.sampleDp}) EXPECT_EQ(v, -999);
    // Missing AD and RPA entries default to 0, whereas missing PL entries default to -999.
    EXPECT_EQ(f.ad, (std::array<int32_t, 3>{0, 0, 0}));
    EXPECT_EQ(f.rpa, (std::array<int32_t, 3>{0, 0, 0}));
    EXPECT_EQ(f.pl[5], -999);
    EXPECT_EQ(f.acText, "");
    EXPECT_EQ(f.ru, "");
    EXPECT_EQ(f.mleafCategory, "[0.5, 0.5]");
    EXPECT_FALSE(f.db);
    EXPECT_EQ(f.ploidy, 0);
    EXPECT_EQ(f.plRatio[0], 1.0);  // -999 / -999
    EXPECT_EQ(f.udpRatio, 1.0);
    // EXPECT_EQ cannot tell -0.0 from 0.0, so the sign is tested directly. It shows that the zero
    // was divided by the missing depth of -999.
    EXPECT_TRUE(std::signbit(f.adDiffDp));  // 0 / -999
    EXPECT_EQ(f.mqrsByDp, 1.0);
    EXPECT_EQ(f.gqByDp, 1.0);
    EXPECT_EQ(f.dpDiffRatio, -0.0);
    EXPECT_EQ(f.udpDiff, 0);
}

// Exactly one of the two member pointers is set in each case and the other is null. It names the
// field to compare, and integer fields are widened to double, which holds each int32 exactly.
struct ValueCase {
    const char* name;
    std::string line;
    bool withSample;
    double RecordFeatures::*real;
    int32_t RecordFeatures::*integer;
    double expected;
};

class ExtractValue : public testing::TestWithParam<ValueCase> {};

TEST_P(ExtractValue, Parsed) {
    const ValueCase& c = GetParam();
    const RecordFeatures f = extract(c.line, c.withSample);
    expectSame(c.expected, c.real ? f.*c.real : double(f.*c.integer), c.name);
}

// Integers are read as 64 bits and cut to the low 32: 4294967297 is 2^32 + 1 and becomes 1. A
// missing list entry counts as 0, so AD ".,5" gives (5 + 1) / (0 + 1) = 6, and RPA "3,4" has a
// third count of 0, giving 0 - 3 = -3.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractValue,
    testing::Values(
        ValueCase{"IntegerOfDecimal", SNP + "DP=12.5", true, nullptr, &RecordFeatures::dp, 12},
        ValueCase{"IntegerLow32Bits", SNP + "DP=4294967297", true, nullptr, &RecordFeatures::dp, 1},
        ValueCase{"NegativeLow32Bits", SNP + "UDP=-4294967297", true, nullptr, &RecordFeatures::udp, -1},
        ValueCase{"TrailingText", SNP + "MQ=60x", true, &RecordFeatures::mq, nullptr, 60},
        ValueCase{"Exponent", SNP + "FS=1.5e2", true, &RecordFeatures::fs, nullptr, 150},
        ValueCase{"FirstValueOnly", SNP + "SOR=1.5,2", true, &RecordFeatures::sor, nullptr, 1.5},
        ValueCase{"DotIsMissing", SNP + "MQ=.", true, &RecordFeatures::mq, nullptr, -999},
        ValueCase{"DotIntegerIsMissing", SNP + "DP=.", true, nullptr, &RecordFeatures::dp, -999},
        ValueCase{"DotInList", SNP + "." + FMT + "0/1:.,5:.:.:.", true, &RecordFeatures::ad1Ratio, nullptr, 6.0},
        ValueCase{"SampleDotIsMissing", SNP + "." + FMT + "0/1:3:.:.:.", true, nullptr, &RecordFeatures::gq, -999},
        ValueCase{"FormatWithoutSample", SNP + "DP=5" + FMT + "0/1:3:7:9:0", false, nullptr, &RecordFeatures::gq, -999},
        ValueCase{"PloidyWithoutSample", SNP + "DP=5" + FMT + "0/1:3:7:9:0", false, nullptr, &RecordFeatures::ploidy,
                  0},
        ValueCase{"ShortList", SNP + "RPA=3,4", true, nullptr, &RecordFeatures::rpa2Diff, -3},
        ValueCase{"Gc", SNP + "GC=0.25", true, &RecordFeatures::gc, nullptr, 0.25},
        ValueCase{"QualKept", "chr1 100 . A C 12.5 . .", true, &RecordFeatures::qual, nullptr, 12.5}),
    [](const testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

TEST(Extract, TextFields) {
    const RecordFeatures f = extract("chr1 100 . AT A,ATT 50 . AC=1,1;RU=T;DB;MLEAF=0.5,0.5 GT 1/2");
    EXPECT_EQ(f.acText, "1,1");
    EXPECT_EQ(f.ru, "T");
    EXPECT_TRUE(f.db);
    EXPECT_EQ(f.ref, "AT");
    EXPECT_EQ(f.chrom, "chr1");
    // Positions are kept zero-based, so POS 100 becomes 99. The error messages below still print
    // chr1:100.
    EXPECT_EQ(f.pos, 99);
}

TEST(Extract, MleafCategories) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"MLEAF=0.5,0.5", "[0.5, 0.5]"}, {"MLEAF=0.5", "[0.5]"}, {"MLEAF=1.00", "[1.0]"},  {"MLEAF=0.25,0.5", "[1.0]"},
        {"MLEAF=nan", "[1.0]"},          {"DP=3", "[0.5, 0.5]"}, {"MLEAF=.,0.5", "[1.0]"}, {"MLEAF=1,0.5", "[0.5]"}};
    for (const auto& [info, category] : cases) EXPECT_EQ(extract(SNP + info).mleafCategory, category) << info;
}

// ---- failures ---------------------------------------------------------------------

TEST(FeatureFailures, Table) {
    struct Case {
        const char* name;
        std::string line;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"InfoText", SNP + "MQ=abc", "MQ value abc is not a number at chr1:100"},
        {"IntegerText", SNP + "DP=x1", "DP value x1 is not a number at chr1:100"},
        {"Beyond64Bits", SNP + "DP=99999999999999999999", "DP value 99999999999999999999 is not a number at chr1:100"},
        {"InList", SNP + "." + FMT + "0/1:5,-:3:3:0", "AD value - is not a number at chr1:100"},
        {"Mleaf", SNP + "MLEAF=0.5,x", "MLEAF value x is not a number at chr1:100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW_MSG(extract(c.line), RuntimeError, c.message);
    }
    const RecordFeatures snp = encoded(SNP + "DP=10");
    std::vector<double> matrix = {1, 2, 3};
    // QUAL exists in the SNP row and RPA_0 does not, so the list is valid up to its second name.
    std::vector<std::string> names = {"QUAL", "RPA_0"};
    const std::string message =
        "DNAModel: model file does not match the software version. You may want to use a newer software version.";
    EXPECT_THROW_MSG(checkModelFeatures(snp, matrix, names), InvalidArgument, message);
    // Although the first name is valid, a rejected list must leave the matrix exactly as it was.
    // Otherwise the rows already collected would be followed by a partial one.
    EXPECT_EQ(matrix, (std::vector<double>{1, 2, 3}));
    EXPECT_THROW_MSG(checkModelFeatures(snp, names), InvalidArgument, message);
}

// ---- encoders -------------------------------------------------------------------------

TEST(Encoders, IndexOf) {
    const IndelEncoders indel;
    const SnpEncoders snp;
    EXPECT_EQ(snp.ac.indexOf("2"), 2);
    EXPECT_EQ(snp.ac.indexOf("0,1"), 3);
    EXPECT_EQ(snp.alt.indexOf("T,G"), 15);
    EXPECT_EQ(snp.refAltInter.indexOf("T_G,C"), 35);
    EXPECT_EQ(snp.refAltInter.indexOf("A_A"), 36);
    EXPECT_EQ(snp.acMleafInter.indexOf("2_[1.0]"), 3);
    EXPECT_EQ(indel.ref.indexOf("TTG"), 63);
    EXPECT_EQ(indel.ref.indexOf("multi"), 64);
    EXPECT_EQ(indel.ru.indexOf(""), 0);
    EXPECT_EQ(indel.ru.indexOf("9"), 11);
    EXPECT_EQ(indel.ru.indexOf("TTG"), 87);
    EXPECT_EQ(indel.ru.indexOf("AA"), 89);
    EXPECT_EQ(snp.db.indexOf(true), 1);
    EXPECT_EQ(snp.db.indexOf(false), 0);
    // The first position of a repeated value wins; the size counts distinct values.
    const TextEncoder repeated({"x", "y", "x"});
    EXPECT_EQ(repeated.indexOf("x"), 0);
    // Two distinct values give 2 for an unknown text; counting the list's length would give 3.
    EXPECT_EQ(repeated.indexOf("z"), 2);
}

// The member pointer names the index field to read after a full extraction and encoding of the
// line.
struct EncodeCase {
    const char* name;
    std::string line;
    int32_t RecordFeatures::*field;
    int32_t expected;
};

class Encode : public testing::TestWithParam<EncodeCase> {};

TEST_P(Encode, Index) {
    EXPECT_EQ(encoded(GetParam().line).*GetParam().field, GetParam().expected);
}

using R = RecordFeatures;
// Indel alleles are looked up by text, and one longer than 3 characters is treated as "multi",
// index 64. The comma counts: "A,AT" has 4 characters and gives 64, while "A,C" has 3, is not
// listed and gives 65. Repeat units of 5 and 20 bases still map to listed entries, 7 and 88, below
// the unlisted index 89.
INSTANTIATE_TEST_SUITE_P(
    Cases, Encode,
    testing::Values(EncodeCase{"SnpRefAlt", SNP + "AC=1;MLEAF=1,0.5", &R::refAltIndex, 0},
                    EncodeCase{"SnpAcMleaf", SNP + "AC=1;MLEAF=1,0.5", &R::acMleafIndex, 1},
                    EncodeCase{"SnpRef", SNP + "AC=1;MLEAF=1,0.5", &R::refIndex, 0},
                    EncodeCase{"SnpAlt", SNP + "AC=1;MLEAF=1,0.5", &R::altIndex, 4},
                    EncodeCase{"SnpAc", SNP + "AC=1;MLEAF=1,0.5", &R::acIndex, 1},
                    EncodeCase{"TwoAltRefAlt", "chr1 100 . A C,G 50 . AC=1,1;MLEAF=0.5,0.5", &R::refAltIndex, 1},
                    EncodeCase{"TwoAltAcMleaf", "chr1 100 . A C,G 50 . AC=1,1;MLEAF=0.5,0.5", &R::acMleafIndex, 0},
                    EncodeCase{"TwoAltAlt", "chr1 100 . A C,G 50 . AC=1,1;MLEAF=0.5,0.5", &R::altIndex, 6},
                    EncodeCase{"TwoAltAc", "chr1 100 . A C,G 50 . AC=1,1;MLEAF=0.5,0.5", &R::acIndex, 0},
                    EncodeCase{"AcZeroOne", SNP + "AC=0,1", &R::acIndex, 3},
                    EncodeCase{"AcTwoOne", SNP + "AC=2,1", &R::acIndex, 3},
                    EncodeCase{"IndelRefAC", "chr1 100 . AC A 50 . .", &R::refIndex, 4},
                    EncodeCase{"IndelAltA", "chr1 100 . AC A 50 . .", &R::altIndex, 0},
                    EncodeCase{"IndelRefACC", "chr1 100 . ACC A 50 . .", &R::refIndex, 5},
                    EncodeCase{"IndelRefMulti", "chr1 100 . AAAAC A 50 . .", &R::refIndex, 64},
                    EncodeCase{"IndelRefUnlisted", "chr1 100 . AA A 50 . .", &R::refIndex, 65},
                    EncodeCase{"IndelAltMulti", "chr1 100 . A A,AT 50 . .", &R::altIndex, 64},
                    EncodeCase{"IndelAltUnlisted", "chr1 100 . AT A,C 50 . .", &R::altIndex, 65},
                    EncodeCase{"RuAC", "chr1 100 . AAC A 50 . RU=AC", &R::ruIndex, 16},
                    EncodeCase{"RuAcLength", "chr1 100 . AAC A 50 . RU=AC", &R::ruLength, 2},
                    EncodeCase{"RuFive", "chr1 100 . AAC A 50 . RU=ACGTA", &R::ruIndex, 7},
                    EncodeCase{"RuTwenty", "chr1 100 . AAC A 50 . RU=ACGTACGTACGTACGTACGT", &R::ruIndex, 88},
                    EncodeCase{"RuEmpty", "chr1 100 . AAC A 50 . .", &R::ruIndex, 0},
                    EncodeCase{"RuEmptyLength", "chr1 100 . AAC A 50 . .", &R::ruLength, 0},
                    EncodeCase{"DbTrue", SNP + "DB", &R::dbIndex, 1}, EncodeCase{"DbFalse", SNP + ".", &R::dbIndex, 0},
                    EncodeCase{"IndelDb", "chr1 100 . AC A 50 . DB", &R::dbIndex, 1}),
    [](const testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.name); });

TEST(Encoders, InterTextsAndShares) {
    const RecordFeatures snp = encoded(SNP + "AC=1;MLEAF=1,0.5");
    EXPECT_EQ(snp.refAltInter, "A_C");
    // The AC text and the MLEAF category joined by an underscore. "1,0.5" has already become
    // "[0.5]" by then.
    EXPECT_EQ(snp.acMleafInter, "1_[0.5]");
    const RecordFeatures ac = encoded("chr1 100 . AAC A 50 . RU=AC");
    // With "AC" two bases occur once, (1 + 0.25) / 3, and two not at all, 0.25 / 3. The empty unit
    // gives 0.25 / 1 each. Lower-case letters add to the length but match no base, hence 0.25 / 4
    // = 0.0625 for "acg".
    EXPECT_EQ(ac.ruBaseRatio, (std::array<double, 4>{1.25 / 3, 1.25 / 3, 0.25 / 3, 0.25 / 3}));
    EXPECT_EQ(encoded("chr1 100 . AAC A 50 . .").ruBaseRatio, (std::array<double, 4>{0.25, 0.25, 0.25, 0.25}));
    EXPECT_EQ(encoded("chr1 100 . AAC A 50 . RU=acg").ruBaseRatio,
              (std::array<double, 4>{0.0625, 0.0625, 0.0625, 0.0625}));
}

// A second encoding (as of a mirrored row) repeats the first, long repeat
// units included.
TEST(Encoders, SecondEncodingEqualsTheFirst) {
    for (const char* ru : {"T", "ACGTA", "ACGTACGTACGTACGTACGT", "ACGTACGTACGTA"}) {
        RecordFeatures f = extract(std::string("chr1 100 . AT A,ATT 50 . RU=") + ru + " GT 1/2");
        encodeFeatures(f, SnpEncoders(), IndelEncoders());
        const std::vector<double> first = f.values;
        const std::string category = f.ruCategory;
        encodeFeatures(f, SnpEncoders(), IndelEncoders());
        EXPECT_EQ(f.values, first) << ru;
        EXPECT_EQ(f.ruCategory, category) << ru;
        // The text looked up in the encoder lives in ruCategory, and ru keeps the original unit.
        // If encoding overwrote ru, a second pass would take its length and base shares from the
        // replacement text.
        EXPECT_EQ(f.ru, ru);
    }
}

// ---- mirroring ----------------------------------------------------------------------------

TEST(Mirror, ExampleAndTwice) {
    const std::string line = "chr1 100 . AT A,ATT 50 . DP=20;RU=T;RPA=5,4,6 GT:AD:PL 1/2:10,4,7:90,0,50,20,60,200";
    RecordFeatures f = encoded(line);
    // Taken before mirroring, since mirrorRecord changes the record in place.
    const RecordFeatures original = f;
    EXPECT_EQ(f.rpa1Diff, -1);
    ASSERT_TRUE(mirrorRecord(f));
    EXPECT_EQ(f.alt, "ATT,A");
    EXPECT_EQ(f.ad, (std::array<int32_t, 3>{10, 7, 4}));
    EXPECT_EQ(f.ad12Diff, 3);
    EXPECT_EQ(f.pl, (std::array<int32_t, 6>{90, 20, 200, 0, 60, 50}));
    // The middle of the first three mirrored PLs, 20, 90 and 200. Derived values like this one
    // must be computed again after the swap, not just moved.
    EXPECT_EQ(f.plMedian, 90);
    EXPECT_EQ(f.pl01Diff, -70);
    EXPECT_EQ(f.pl02Diff, 110);
    EXPECT_EQ(f.rpa, (std::array<int32_t, 3>{5, 6, 4}));
    EXPECT_EQ(f.rpa1Diff, 1);
    EXPECT_EQ(f.rpa2Diff, -1);
    // Recomputed from the swapped counts: (7 + 1) / (10 + 1).
    EXPECT_EQ(f.ad1Ratio, 8.0 / 11);
    EXPECT_EQ(f.pl12DiffRatio, 20.0 / 90 - 200.0 / 90);
    EXPECT_EQ(f.pl35DiffRatio, 0.0 / 90 - 50.0 / 90);
    // PL entry 1 minus entry 3 over the INFO depth: (20 - 0) / 20.
    EXPECT_EQ(f.pl13DiffDp, 20.0 / 20);
    EXPECT_EQ(f.adDiffDp, original.adDiffDp);
    // The row is rebuilt only by the next encoding.
    EXPECT_EQ(f.values, original.values);
    encodeFeatures(f, SnpEncoders(), IndelEncoders());
    EXPECT_EQ(column(f, "AD_2"), 4);
    EXPECT_EQ(column(f, "PL_1"), 20);
    EXPECT_EQ(column(f, "RPA_1_d"), 1);
    EXPECT_EQ(column(f, "ALT"), 64);  // "ATT,A" is longer than 3

    // Swapping twice must restore the record exactly. The ratios are compared without tolerance,
    // so they must come from the integer PLs each time, with no rounding carried over.
    ASSERT_TRUE(mirrorRecord(f));
    encodeFeatures(f, SnpEncoders(), IndelEncoders());
    EXPECT_EQ(f.alt, original.alt);
    EXPECT_EQ(f.pl, original.pl);
    EXPECT_EQ(f.plRatio, original.plRatio);
    EXPECT_EQ(f.values, original.values);
}

// The first line has a repeat unit but is a SNP, and the second is an indel without a unit. For
// both, mirrorRecord returns false and must leave the alleles in place.
TEST(Mirror, OtherKindsUnchanged) {
    for (const char* line : {"chr1 100 . A C,G 50 . RU=T GT 1/2", "chr1 100 . AT A,ATT 50 . . GT 1/2"}) {
        RecordFeatures f = encoded(line);
        const std::string alt = f.alt;
        EXPECT_FALSE(mirrorRecord(f)) << line;
        EXPECT_EQ(f.alt, alt);
    }
}

// ---- neighbourhood ------------------------------------------------------------------------

RecordFeatures at(int32_t pos, double qual = 50, double mq = 60, int32_t gq = 10) {
    // Built directly, without parsing, so pos is used as given and fields not set here keep their
    // defaults. The neighbourhood computation needs no encoded row.
    RecordFeatures f;
    f.pos = pos, f.qual = qual, f.mq = mq, f.gq = gq, f.nbq = 30, f.readPosEndDist = 5, f.adDiffDp = 0.5;
    return f;
}

TEST(Neighbours, Truncation) {
    // Converting an out-of-range double to int is undefined in C++, so truncateToInt32 gives those
    // values, NaN and the infinities one fixed result, INT32_MIN. The range is judged after
    // dropping the fraction: 2147483647.9 still fits, 2147483648.0 does not.
    const std::vector<std::pair<double, int32_t>> cases = {{1.9, 1},
                                                           {-1.9, -1},
                                                           {2147483647.9, 2147483647},
                                                           {-2147483648.9, INT32_MIN},
                                                           {2147483648.0, INT32_MIN},
                                                           {-2147483649.0, INT32_MIN},
                                                           {NaN, INT32_MIN},
                                                           {INF, INT32_MIN},
                                                           {-INF, INT32_MIN}};
    for (const auto& [value, expected] : cases) EXPECT_EQ(truncateToInt32(value), expected) << value;
}

TEST(Neighbours, LoneRecord) {
    std::vector<RecordFeatures> list = {at(1000)};
    computeNeighbourFeatures(list);
    const RecordFeatures& f = list[0];
    // A missing neighbour contributes -999 as its difference. The ratios then divide that by the
    // record's own value, so they are -999 / 60 for MQ and -999 / 50 for QUAL.
    EXPECT_EQ(f.posDistMean, -999);
    EXPECT_EQ(f.mqDiffMean, -999);
    EXPECT_EQ(f.mqPrevDiffRatio, -999.0 / 60);
    EXPECT_NEAR(f.mqAfterDiffRatio, -16.65, 1e-12);
    EXPECT_NEAR(f.qualPrevDiffRatio, -19.98, 1e-12);
    EXPECT_EQ(f.qualAfterDiffRatio, -999.0 / 50);
    // The counts leave out the record itself but the means include it. A lone record thus has
    // count 0 and means equal to its own values, and the divisor is never zero.
    EXPECT_EQ(f.nbCount, (std::array<int32_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(f.nbQualMean[0], 50);
    EXPECT_EQ(f.nbGqMean[2], 10);
    EXPECT_EQ(f.nbAdDiffDpMean[1], 0.5);
    // An empty list has to be accepted without touching a first or last element.
    std::vector<RecordFeatures> empty;
    computeNeighbourFeatures(empty);
}

TEST(Neighbours, PreviousAndNext) {
    std::vector<RecordFeatures> list = {at(100, 50, 60), at(600, 40, 50.5), at(1800), at(2800), at(3801)};
    computeNeighbourFeatures(list);
    // The previous record is 500 away and the next 1200, beyond the limit of 1000 and so treated
    // as missing: (500 - 999) / 2 = -249.5.
    EXPECT_EQ(list[1].posDistMean, -249.5);
    EXPECT_EQ(list[1].mqPrevDiffRatio, (50.5 - 60) / 50.5);
    EXPECT_EQ(list[1].mqAfterDiffRatio, -999 / 50.5);
    EXPECT_EQ(list[1].mqDiffMean, ((50.5 - 60) - 999) * 0.5);
    EXPECT_EQ(list[1].qualPrevDiffRatio, -10.0 / 40);
    EXPECT_EQ(list[0].qualAfterDiffRatio, 10.0 / 50);
    // Exactly 1000 apart counts; 1001 does not.
    EXPECT_EQ(list[3].posDistMean, (1000 - 999) * 0.5);
    EXPECT_EQ(list[4].posDistMean, -999);
}

TEST(Neighbours, MissingNeighbourValues) {
    // A neighbour's NaN QUAL truncates to -2147483648; an MQ of -999.4
    // truncates to -999 and counts as absent.
    std::vector<RecordFeatures> list = {at(100, NaN, -999.4), at(150, 50, 60)};
    computeNeighbourFeatures(list);
    // The record's own QUAL of 50 minus the truncated neighbour: 50 - (-2147483648), divided by
    // 50.
    EXPECT_EQ(list[1].qualPrevDiffRatio, (50 + 2147483648.0) / 50);
    EXPECT_EQ(list[1].mqPrevDiffRatio, -999.0 / 60);
    // QUAL is summed in millionths as a 32-bit integer, so NaN adds INT32_MIN and 50 adds
    // 50000000. The sum is then divided by the 2 records and scaled back down.
    EXPECT_EQ(list[0].nbQualMean[0], double(int32_t(uint32_t(INT32_MIN) + 50000000u)) / 2 / 1000 / 1000);
}

TEST(Neighbours, WindowCounts) {
    // The counts use half-widths of 20, 100, 200 and 1000, edges included. Seen from 1000, the
    // record at 1020 is inside the narrowest window and 1021 is not; 1200 lies exactly 200 away
    // and is counted in the third. The means have no 20-base window, so index 0 of a mean goes
    // with index 1 of nbCount.
    std::vector<RecordFeatures> list = {at(1000), at(1020), at(1021), at(1200)};
    computeNeighbourFeatures(list);
    EXPECT_EQ(list[1].nbCount, (std::array<int32_t, 4>{2, 2, 3, 3}));
    EXPECT_EQ(list[0].nbCount, (std::array<int32_t, 4>{1, 2, 3, 3}));
    EXPECT_EQ(list[3].nbCount, (std::array<int32_t, 4>{0, 0, 3, 3}));
    EXPECT_EQ(list[1].nbGqMean[0], 10);
}

TEST(Neighbours, WrappingSumsAndContigStart) {
    std::vector<RecordFeatures> list = {at(10, 1000, 60, 2000000000), at(50, 1000, 60, 2000000000), at(90, 1000)};
    computeNeighbourFeatures(list);
    // Each QUAL of 1000 becomes 1e9 and fits 32 bits, but three of them make 3e9, which wraps to
    // -1294967296. Divided by 3 and by a million that is about -431.66. Wider sums would change
    // the feature values.
    const double wrapped = double(int32_t(uint32_t(3000000000u))) / 3 / 1000 / 1000;
    EXPECT_EQ(list[1].nbQualMean[0], wrapped);
    EXPECT_NEAR(list[1].nbQualMean[0], -431.66, 0.01);
    EXPECT_EQ(list[1].nbGqMean[0], double(int32_t(uint32_t(4000000010u))) / 3);
    // Position 50: the record at 10 is inside its 100-base window, 90 too.
    EXPECT_EQ(list[1].nbCount[1], 2);
    EXPECT_EQ(list[1].nbCount[0], 0);
}

// The incremental sums equal sums taken afresh over each window.
TEST(Neighbours, IncrementalEqualsFresh) {
    std::vector<RecordFeatures> list;
    uint32_t seed = 12345;
    // A fixed seed keeps each run identical. The multiplication wraps in uint32_t, and the shift
    // drops the low bits, which vary least in such a generator.
    auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 1000; };
    for (int32_t pos = 0, i = 0; i < 400; ++i) {
        // Steps range from 0 to 119, so records can share a position and windows hold changing
        // numbers of records.
        pos += int32_t(next() % 120);
        // The QUALs are large enough for their scaled sums to wrap, and the GQ products cover most
        // of the 32-bit range, turning negative on conversion. Adding and removing records is thus
        // tested under overflow too.
        list.push_back(at(pos, 900 + next() % 300, 20 + next() % 50, int32_t(next() * 4294967u)));
    }
    // Copied before the computation, so the fresh sums read the same inputs without relying on
    // anything the tested function wrote.
    std::vector<RecordFeatures> fresh = list;
    computeNeighbourFeatures(list);
    const int32_t widths[] = {100, 200, 1000};
    for (size_t k = 0; k < fresh.size(); ++k) {
        for (size_t w = 0; w < 3; ++w) {
            uint32_t sum = 0, gq = 0;
            int32_t count = 0;
            for (const RecordFeatures& j : fresh)
                if (j.pos >= fresh[k].pos - widths[w] && j.pos <= fresh[k].pos + widths[w]) {
                    // Each value is truncated before it is added, and the unsigned sum wraps
                    // without undefined behaviour. Summing doubles and truncating once would give
                    // other results.
                    sum += uint32_t(truncateToInt32(j.qual * 1000 * 1000));
                    gq += uint32_t(j.gq);
                    ++count;
                }
            // The fresh count includes the record itself and nbCount does not. The offset w + 1
            // skips the 20-base count, which has no matching mean.
            ASSERT_EQ(list[k].nbCount[w + 1], count - 1) << k;
            // The divisions follow one order, by count, then 1000, then 1000. Dividing once by the
            // product could round differently and break the exact comparison.
            ASSERT_EQ(list[k].nbQualMean[w], double(int32_t(sum)) / count / 1000 / 1000) << k;
            ASSERT_EQ(list[k].nbGqMean[w], double(int32_t(gq)) / count) << k;
        }
    }
}

// ---- selection ----------------------------------------------------------------------------

TEST(Selection, Lists) {
    const RecordFeatures f = encoded(SNP + "DP=20;MQ=60" + FMT + "0/1:10,5:18:30:0,30,300");
    std::vector<double> matrix;
    std::vector<std::string> all;
    // An empty name list selects every column and is filled with the names used, so the caller
    // knows the order of the matrix.
    checkModelFeatures(f, matrix, all);
    ASSERT_EQ(matrix.size(), f.values.size());
    for (size_t i = 0; i < matrix.size(); ++i) expectSame(f.values[i], matrix[i], f.names()[i]);
    EXPECT_EQ(all, f.names());
    std::vector<std::string> twice = {"MQ", "DP", "MQ"};
    checkModelFeatures(f, matrix, twice);
    // The second call appends to the matrix, so its values start after the 73 columns of the
    // first. The given order is kept, and a name listed twice yields its value twice.
    EXPECT_EQ(std::vector<double>(matrix.begin() + 73, matrix.end()), (std::vector<double>{60, 20, 60}));
    std::vector<std::string> reordered = {"PL_1_r", "AD_0", "GQ_by_DP"};
    // The text row begins with the label, -1 when none was set, followed by the columns in the
    // order asked for. 31 / 21 is printed with six significant digits.
    EXPECT_EQ(checkModelFeatures(f, reordered), "-1,inf,10,1.47619\n");
}

TEST(Selection, TextForm) {
    RecordFeatures f = encoded(SNP + "DP=20" + FMT + "0/1:10,5:18:30:0,30,300");
    f.label = 3;
    // The row is overwritten directly to reach the formatting cases; encoding again would rebuild
    // it and undo this. A NaN with its sign bit set must still print as "nan", not "-nan".
    f.values[0] = std::copysign(NaN, -1.0);  // as 0/0 gives on x86
    f.values[1] = -INF;
    f.values[2] = 1299.0 / 20;
    f.values[3] = 1234567;
    f.values[4] = 0.0000123456789;
    f.values[5] = -0.0;
    std::vector<std::string> names = {"QUAL", "MQRankSum", "FS", "MQ", "SOR", "DP", "PLdiffOverDP"};
    // PLdiffOverDP was not overwritten and is column 22, so the last value, 30 / 21, shows that
    // names are looked up and not taken by position.
    EXPECT_EQ(checkModelFeatures(f, names), "3,nan,-inf,64.95,1.23457e+06,1.23457e-05,-0,1.42857\n");
    f.label = -2;
    std::vector<std::string> one = {"DB_present"};
    EXPECT_EQ(checkModelFeatures(f, one), "-2,0\n");
}

TEST(Selection, DbPresent) {
    std::vector<RecordFeatures> list = {extract(SNP + "."), extract("chr1 200 . AT A 50 . .")};
    // Sets the flag for the whole list, SNP and indel alike. It has to come before encoding, since
    // that step copies the field into the row.
    setDbPresent(list, 1);
    for (RecordFeatures& f : list) {
        encodeFeatures(f, SnpEncoders(), IndelEncoders());
        EXPECT_EQ(column(f, "DB_present"), 1);
    }
}

}  // namespace
