// DEzarizuzazo built as the driver builds it (DEzarizuzazoFixture.h): how its options land in
// the parameter block, the static tables, the priors, the dbgloc level, and
// the engine's read range and part files.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DEzarizuzazoFixture.h"
#include "algo/onco/dezarizuzazo/DEzarizuzazo.h"
#include "algo/onco/tncall/TumorNormalTables.h"
#include "base/math/Log10.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reference/GenomeRegion.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

using tncall_test::CONTIG_LENGTH;
using tncall_test::Fixture;

// One row of the option test: the words handed to the algo and what they must leave in it. The
// panel and COSMIC paths are bare file names here, because the temporary directory is known only
// once a test runs.
struct OptionCase {
    const char* name;
    std::vector<std::string> options;
    std::vector<int32_t> kmerSizes;
    int flags;
    std::string pon;     // the one panel path kept ("" for none)
    std::string cosmic;  // the same for COSMIC
};

class DEzarizuzazoOptions : public testing::TestWithParam<OptionCase> {};

// Builds the algo from a row's options without running init and compares the parsed values. Both
// VCFs are written for every row, even where no option names them, and hold just a header.
TEST_P(DEzarizuzazoOptions, LandInTheParameterBlock) {
    const OptionCase& c = GetParam();
    Fixture f;
    for (const char* name : {"a.vcf", "b.vcf"})
        testkit::writeFile(f.dir.file(name), "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
    // The two placeholder names become full paths in the fixture's directory; other words, such as
    // "+30", pass unchanged.
    std::vector<std::string> options;
    for (const std::string& o : c.options) options.push_back(o == "a.vcf" || o == "b.vcf" ? f.dir.file(o) : o);
    const DEzarizuzazo& algo = f.start(options, false);  // the stand-in VCFs have no index to open
    EXPECT_EQ(algo.param.kmer_sizes, c.kmerSizes);
    EXPECT_EQ(int(algo.param.flags), c.flags);
    // The expected list for a path option: empty for "", otherwise exactly one path. Comparing
    // whole lists means a path left over from an earlier repeat of the option fails the test.
    const auto only = [&](const std::string& name) {
        return name.empty() ? std::vector<std::string>{} : std::vector<std::string>{f.dir.file(name)};
    };
    EXPECT_EQ(algo.pon, only(c.pon));
    EXPECT_EQ(algo.cosmic, only(c.cosmic));
}

// This bit is expected even with no options given, so rows that leave it alone have to include it
// in their flags.
constexpr int STR = DEzarizuzazo::FILTER_STR_CONTRACTION;

// A leading "+" appends to the default sizes 10 and 25, while a plain list replaces them. "016"
// must give 16, not the 14 an octal reading would give. The 31 of EveryFlagOn is the five lowest
// bits set; its STR bit comes from the default, since that row has no option for it.
const OptionCase OPTION_CASES[] = {
    {"Defaults", {}, {10, 25}, STR, "", ""},
    {"KmerSizesAppended", {"--kmer_sizes", "+30"}, {10, 25, 30}, STR, "", ""},
    {"KmerSizesReplaced", {"--kmer_sizes", "30"}, {30}, STR, "", ""},
    {"KmerSizesDecimal", {"--kmer_sizes", "016,012"}, {16, 12}, STR, "", ""},
    // Only the last of a repeated option counts, so "+" appends to the defaults.
    {"KmerSizesLastValue", {"--kmer_sizes", "40", "--kmer_sizes", "+30"}, {10, 25, 30}, STR, "", ""},
    {"StrandBiasOn", {"--filter_strand_bias", "1"}, {10, 25}, STR | DEzarizuzazo::FILTER_STRAND_BIAS, "", ""},
    {"StrandBiasTwoIsOff", {"--filter_strand_bias", "2"}, {10, 25}, STR, "", ""},
    {"StrContractionTwoIsOff", {"--filter_str_contraction", "2"}, {10, 25}, 0, "", ""},
    {"EveryFlagOn",
     {"--no_mapq_cap", "1", "--ignore_normal_lod_loc", "3", "--filter_clustered_read_position", "1",
      "--filter_strand_bias", "1"},
     {10, 25},
     31,
     "",
     ""},
    {"PanelLastPath", {"--pon", "a.vcf", "--pon", "b.vcf"}, {10, 25}, STR, "b.vcf", ""},
    {"CosmicLastPath", {"--cosmic", "b.vcf", "--cosmic", "a.vcf"}, {10, 25}, STR, "", "a.vcf"},
};

// The row's name becomes the test's suffix, so GoogleTest needs it unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, DEzarizuzazoOptions, testing::ValuesIn(OPTION_CASES),
                         [](const testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

TEST(DEzarizuzazoOptionFields, EachOptionSetsItsFields) {
    Fixture f;
    // Values differ from the defaults where possible, so that an ignored option shows. One option
    // may fill several fields: the single mapping quality 33 is expected in three of them, the
    // base quality 255 in two.
    const DEzarizuzazo& algo =
        f.start({"--min_map_qual", "33", "--min_base_qual", "255", "--fg_extend_softclip", "2", "--phasing", "0",
                 "--min_tumor_lod", "7.1", "--min_normal_lod", "2.2", "--pcr_indel_model", "CONSERVATIVE",
                 "--trim_soft_clip", "--clip_by_minbq", "5"});
    const DEzarizuzazo::Param& p = algo.param;
    EXPECT_EQ(p.min_map_qual, 33);
    EXPECT_EQ(p.fg_min_map_qual, 33);
    EXPECT_EQ(p.region_min_map_qual, 33);
    EXPECT_EQ(p.min_base_qual, 255);
    EXPECT_EQ(p.min_base_qual_asm, 255);
    EXPECT_NE(p.fg_extend_softclip, 1);  // 2 leaves it off: only 1 turns soft-clip extension on
    EXPECT_FALSE(p.phasing);
    // Compared with a float literal, because 7.1 has no exact binary form and the double 7.1
    // differs from the float.
    EXPECT_EQ(p.min_tumor_lod, 7.1f);
    // The option's text is read at double precision, so it equals the double 2.2. The default is
    // the float 2.2 widened to double, 2.2000000476837158, so passing "2.2" is not quite the same
    // as leaving the option out.
    EXPECT_EQ(p.min_normal_lod, 2.2);
    EXPECT_EQ(p.pcr_indel_model, 3);
    EXPECT_EQ(p.read_segment_flags, 3);
    EXPECT_TRUE(p.clip_by_minbq);
    // The defaults that hold single-precision values.
    EXPECT_EQ(DEzarizuzazo::Param{}.min_normal_lod, 2.2000000476837158);
    EXPECT_EQ(DEzarizuzazo::Param{}.strand_bias_error_rate, 0.0010000000474974513);
    EXPECT_EQ(double(DEzarizuzazo::Param{}.min_tumor_lod), 6.300000190734863);
    // The strand-bias table as the options say.
    EXPECT_EQ(algo.strandBiasPowerTable.thresholdCount.size(), 1024u);
    // No option above touches the error rate, so the table must carry the widened float default
    // checked just before, not the double 0.001.
    EXPECT_EQ(algo.strandBiasPowerTable.errorRate, 0.0010000000474974513);
    EXPECT_EQ(algo.strandBiasPowerTable.lodThreshold, 2.0);
    EXPECT_EQ(algo.strandBiasPowerTable.fractionCap, 0.0);
    EXPECT_EQ(algo.strandBiasPowerTable.errorWeight, 0.0);
}

// Recomputes rows from the error probability e = 10^(-q/10). For q = 30, e is 0.001 and c is
// 0.999. For q = 256, e is so small that 1 - e rounds to exactly 1 and the log of c is 0.
TEST(TumorNormalTables, QualityRowsFollowTheirFormulas) {
    const TumorNormalTables& t = tumorNormalTables();
    for (const int q : {0, 30, 256}) {
        SCOPED_TRACE(q);
        const double e = std::pow(10.0, -q / 10.0), c = 1 - e;
        const double* row = t.qualLikelihoodTable[q];
        // Exact equality also covers q = 0, where both sides are minus infinity; a tolerance check
        // would subtract them and get NaN.
        EXPECT_EQ(row[TN_LOG10_CORRECT], std::log10(c));
        // The tolerance is wide because the stored value comes from the table-based log addition,
        // which approximates the sum. The check after it pins the same cell exactly to that
        // addition.
        EXPECT_NEAR(row[TN_LOG10_HALF_CORRECT], std::log10(c / 2 + e / 6), 3e-5);
        EXPECT_EQ(row[TN_LOG10_HALF_CORRECT],
                  tableLog10Add(std::log10(c) - std::log10(2.0), std::log10(e / 3) - std::log10(2.0)));
        EXPECT_NEAR(row[TN_LOG10_ERROR_THIRD], std::log10(e / 3), 1e-12);
        EXPECT_EQ(row[TN_CORRECT], c);
        EXPECT_DOUBLE_EQ(row[TN_CORRECT_THIRD], c / 3);
        EXPECT_DOUBLE_EQ(row[TN_ERROR_THIRD], e / 3);
        EXPECT_EQ(row[TN_LOG10_TWO_THIRDS_CORRECT], std::log10(2 * c / 3));
    }
    // q = 0: every base is an error; q = 30: one in a thousand.
    EXPECT_EQ(t.qualLikelihoodTable[0][TN_LOG10_CORRECT], -INFINITY);
    EXPECT_NEAR(t.qualLikelihoodTable[30][TN_LOG10_ERROR_THIRD], -3 - std::log10(3.0), 1e-12);
    EXPECT_EQ(TN_LOG10_HALF, std::log10(0.5));
    const char* upper = "ACGT";
    // Upper-case A, C, G and T map to 0 to 3 in that order; their lower-case forms get 4, the same
    // code as N. The cast to uint8_t keeps the index from going negative where char is signed.
    for (int b = 0; b < 4; ++b) {
        EXPECT_EQ(t.baseCodeTable[uint8_t(upper[b])], b);
        EXPECT_EQ(t.baseCodeTable[uint8_t(upper[b] - 'A' + 'a')], 4);
    }
    EXPECT_EQ(t.baseCodeTable[uint8_t('N')], 4);
    EXPECT_EQ(t.baseCodeTable[0], 4);
}

// Entry k of a prior vector is log10(theta / k) for k from 1 to n, and entry 0 takes the remaining
// probability. With theta 0.001 and n = 2 the sum is 0.001 + 0.0005, so entry 0 is log10(0.9985).
TEST(DEzarizuzazoPriors, CoalescentPriorsForTwoAndFourChromosomes) {
    Fixture f;
    const DEzarizuzazo& algo = f.start({});
    for (const auto& [priors, theta] : {std::pair{&algo.snpPriors, 0.001}, std::pair{&algo.indelPriors, 0.000125}}) {
        for (size_t i = 0; i < 2; ++i) {
            // Index 0 holds the priors for two chromosomes and index 1 those for four.
            const size_t n = 2 + 2 * i;
            SCOPED_TRACE(std::to_string(theta) + " at " + std::to_string(n));
            const std::vector<double>& v = (*priors)[i];
            ASSERT_EQ(v.size(), n + 1);
            double sum = 0;
            for (size_t k = 1; k <= n; ++k) {
                EXPECT_NEAR(v[k], std::log10(theta / double(k)), 1e-12);
                sum += theta / double(k);
            }
            EXPECT_NEAR(v[0], std::log10(1 - sum), 1e-12);
        }
    }
}

struct DebugCase {
    const char* name;
    const char* dbgloc;  // null: unset
    int32_t level;       // for chr1:[100, 200)
};

class DbglocLevel : public testing::TestWithParam<DebugCase> {};

TEST_P(DbglocLevel, LevelWhereARegionMatches) {
    const DebugCase& c = GetParam();
    DebugRegions regions;
    regions.parse(c.dbgloc);
    EXPECT_EQ(dbglocLevel(regions, "chr1", 100, 200), c.level);
}

// The text is 1-based with an inclusive end, the query 0-based and half-open. So 201-300 starts at
// base 200, just past the query, while 200-300 starts at 199 and overlaps its last base. A level
// after "#" holds for the whole list: chr1:120 still gets 7 after a bad piece is skipped.
const DebugCase DEBUG_CASES[] = {
    {"Unset", nullptr, 0},
    {"Everything", "*", 1},
    {"EverythingAtLevel", "*#0x40", 0},  // the level is read as a decimal number
    {"OverlapAtLevel", "chr1:150-160#64", 64},
    {"TouchingEnd", "chr1:201-300#5", 0},
    {"OverlapsLastBase", "chr1:200-300#5", 5},
    {"OtherContig", "chr2:100-200#5", 0},
    {"WholeContig", "chr1#3", 3},
    {"BadPieceSkipped", "chr1:x-y,chr1:120#7", 7},
    {"OnlyBadPieces", "chr1:x-y,#7", 0},
};

INSTANTIATE_TEST_SUITE_P(Table, DbglocLevel, testing::ValuesIn(DEBUG_CASES),
                         [](const testing::TestParamInfo<DebugCase>& info) { return std::string(info.param.name); });

struct RangeCase {
    const char* name;
    uint32_t shardStart, shardEnd;
    int32_t margin;
    uint32_t start, end;
};

class ReadRangeTable : public testing::TestWithParam<RangeCase> {};

TEST_P(ReadRangeTable, MarginBeforeAndAfterClampedToTheContig) {
    const RangeCase& c = GetParam();
    const ReadRange r = tumorNormalReadRange(c.shardStart, c.shardEnd, c.margin, 10000);
    EXPECT_EQ(r.start, c.start);
    EXPECT_EQ(r.end, c.end);
}

// With a contig of 10000 the rows follow one rule: the margin is at least 100, the start moves
// back by it, and the end moves on by it plus 600. For 500 to 1000 with margin 150 that gives 350
// and 1750. The first row would start at -50 and must stop at 0 instead of wrapping around.
const RangeCase RANGE_CASES[] = {
    {"StartClampedAtZero", 50, 1000, 10, 0, 1700},
    {"MarginAtLeast100", 500, 1000, 10, 400, 1700},
    {"ProfileMarginWhenLarger", 500, 1000, 150, 350, 1750},
    {"EndClampedToContig", 5000, 9800, 10, 4900, 10000},
};

INSTANTIATE_TEST_SUITE_P(Table, ReadRangeTable, testing::ValuesIn(RANGE_CASES),
                         [](const testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

// Haplotype BAM part files in the run directory: "hap.bam_<shard>_XXXXXX".
size_t hapBamParts(const std::string& runDir) {
    size_t n = 0;
    // A directory that cannot be opened counts as zero parts: the null handle ends the loop at
    // once and skips closedir. The underscore in the prefix keeps the finished hap.bam out of the
    // count.
    DIR* d = opendir(runDir.c_str());
    while (dirent* entry = d ? readdir(d) : nullptr) n += std::string(entry->d_name).rfind("hap.bam_", 0) == 0;
    if (d) closedir(d);
    return n;
}

TEST(TumorNormalFrame, ShardsGetTheirReadRangeAndPartsOfTheirOwn) {
    Fixture f;
    f.start({"--area_info", f.dir.file("ai.txt"), "--bam_output", f.dir.file("hap.bam")});
    // A shard at 50 loads from 0; one 200 bases before the contig end to its
    // end, and from the lead margin before its start, where its profile and
    // depth window start too.
    DEzarizuzazo::Engine& engine = f.beginShard(50, 1000, 0);
    EXPECT_EQ(engine.start, 0u);
    EXPECT_EQ(engine.end, 1700u);
    EXPECT_EQ(engine.frame.machine.lastRegionStart, 50u);
    EXPECT_EQ(engine.frame.machine.lastRegionEnd, 50u);
    EXPECT_EQ(engine.frame.machine.depthWindow.first(), 0u);
    // Copied now, because the engine is begun again on the next shard and then names a different
    // part.
    const std::string area1 = engine.frame.areaInfoPartPath;
    EXPECT_TRUE(testkit::pathExists(area1));
    std::unique_ptr<Algo::Result> first = f.engine->result();
    // The `engine` reference is read again after this call, which relies on beginShard reusing the
    // same engine object. The shard ends at 1800, so its read range would pass the contig end and
    // is cut to 2000.
    f.beginShard(1000, CONTIG_LENGTH - 200, 1);
    EXPECT_EQ(engine.start, 1000 - TumorNormalFrame::LEAD_MARGIN);
    EXPECT_EQ(engine.end, CONTIG_LENGTH);
    EXPECT_EQ(engine.frame.machine.profile.origin, int32_t(1000 - TumorNormalFrame::LEAD_MARGIN));
    // The depth window opens 50 bases before the profile; for the first shard that start was held
    // at 0.
    EXPECT_EQ(engine.frame.machine.depthWindow.first(), 1000 - TumorNormalFrame::LEAD_MARGIN - 50);
    std::unique_ptr<Algo::Result> second = f.engine->result();
    // The casts only look into the results; `first` and `second` keep ownership until they are
    // moved into merge, after which a and b are not used.
    auto* a = dynamic_cast<TumorNormalCaller::Result*>(first.get());
    auto* b = dynamic_cast<TumorNormalCaller::Result*>(second.get());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->areaInfoPart, area1);
    EXPECT_NE(a->areaInfoPart, b->areaInfoPart);
    for (const std::string& part : {a->areaInfoPart, b->areaInfoPart}) {
        EXPECT_FALSE(part.empty());
        EXPECT_TRUE(testkit::pathExists(part)) << part;
    }
    // Both shards go to the worker's one haplotype part; shards without
    // records hold none of it.
    EXPECT_EQ(hapBamParts(f.dir.path()), 1u);
    EXPECT_FALSE(a->hapBam.part);
    EXPECT_FALSE(b->hapBam.part);
    f.algo->merge(f.worker.shard, std::move(first));
    f.algo->merge(f.worker.shard, std::move(second));
    // The engine goes before finish, as the checks below expect no haplotype part left in the
    // directory.
    f.engine.reset();
    f.algo->finish();
    EXPECT_FALSE(testkit::pathExists(area1)) << area1;
    EXPECT_EQ(hapBamParts(f.dir.path()), 0u);
    // Neither shard had records, so the joined table is its header alone.
    EXPECT_EQ(testkit::readFile(f.dir.file("ai.txt")), AREA_INFO_HEADER);
}

// With neither output option given, the result must still carry its inner result, and merge and
// finish must cope with empty part names.
TEST(TumorNormalFrame, WithoutTablesTheResultNamesNoParts) {
    Fixture f;
    f.start({});
    f.beginShard(0, 1000, 0);
    std::unique_ptr<Algo::Result> result = f.engine->result();
    auto* own = dynamic_cast<TumorNormalCaller::Result*>(result.get());
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->areaInfoPart.empty());
    EXPECT_FALSE(own->hapBam.part);
    EXPECT_TRUE(own->inner);
    f.algo->merge(f.worker.shard, std::move(result));
    f.algo->finish();
}

}  // namespace
