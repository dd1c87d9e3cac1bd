// VErad's writers on hand-filled records: the call-stats line and the VCF
// record of one reported allele, the window pass's coverage rule and
// allele pre-selection, the wiggle values and their step lines within a
// shard and across shards; the window's debug dumps under the algo's mutex.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "algo/onco/VEradFixture.h"
#include "algo/onco/VEradVcfCheck.h"
#include "readdata/vcf/VcfLineParser.h"
#include "support/DriverRun.h"

namespace {

using testkit::splitText;

// The first data line of a text file ("" when none).
std::string firstRecord(const std::string& path) {
    // Blank lines are passed over before line[0] is looked at, and '#' drops both the meta lines
    // and the column header.
    for (const std::string& line : splitText(testkit::readFile(path), '\n'))
        if (!line.empty() && line[0] != '#') return line;
    return "";
}

// A panel-of-normals record whose INFO is `info`.
struct PanelRecord {
    // The line is copied into `text` and ended with a NUL because the parser is given a writable C
    // string. A line that does not parse fails the running test here, not later at a puzzling
    // count.
    explicit PanelRecord(const std::string& info) : text("chr1\t101\t.\tA\tC\t.\t.\t" + info) {
        text.push_back('\0');
        EXPECT_EQ(parseVcfEventLine(event, text.data()), 0);
    }
    // Kept next to the event for as long as the event lives, so nothing the event might hold into
    // the line can dangle.
    std::string text;
    VcfEvent event;
};

// A passing C>T... call at 0-based position 100 (reference A) with clean
// counts; each case changes what it tests.
void baseCall(VEradCandidate& c, VEradAlleleCall& a) {
    // The counts fit together so that the expected columns can be worked out by hand: 20 reference
    // and 4 alternative reads make the depth 24 and the fraction 4 / 24 = 0.166667, and the
    // quality sum 122 over 4 reads is 30.5, which the VCF shows as BQ 30. No failure reason is
    // set, so the call is KEEP and PASS. Changing a number here changes the expected text of
    // several cases.
    c.locus.position = 100;
    c.locus.ref_allele = 'A';
    c.locus.normalDepth = 30;
    c.locus.t_q20_count = 24;
    c.locus.n_q20_count = 30;
    c.locus.siteFlags = SITE_HAS_READS | SITE_COVERED;
    c.power = 0.5;
    c.tumor_power = 0.75;
    c.total_reads = 54;
    a.alt_allele = 'C';
    a.t_ref_count = 20;
    a.t_alt_count = 4;
    a.t_alt_sum = 122;
    a.t_ref_sum = 700;
    a.t2_depth = 24;
    a.tumor_f = 4.0 / 24;
    a.n_ref_count = 30;
    a.tumor_alt_fpir_median = 20;
    a.tumor_alt_fpir_mad = 4;
    a.tumor_alt_rpir_median = 18;
    a.tumor_alt_rpir_mad = 5;
    a.normal_best_gt = 0;
    a.strand_bias_counts[0] = 11;
    a.strand_bias_counts[3] = 2;
}

// One row of the table: the driver options, the place of the call, a change to the base call and
// the columns to compare. A column that is not in the maps is not compared, so a case lists just
// what it is about.
struct WriterCase {
    const char* name;
    std::vector<std::string> options;
    bool withNormal;
    // 0-based; both outputs print it plus one, so 100 is expected as 101.
    int32_t position;
    // Where the engine's reference window begins on the contig. Context bases before it are
    // unknown to the writer and come out as N: with 99, the three bases before position 100 lie at
    // 97 to 99 and only the last is known, giving NNC.
    uint32_t refWindowStart;
    // Runs after baseCall, so it can override any of its values.
    std::function<void(VEradCandidate&, VEradAlleleCall&)> fill;
    std::map<int, std::string> stats;  // 1-based call-stats column -> text
    std::map<int, std::string> vcf;    // 1-based VCF column -> text
};

// These lists stand above WRITER_CASES because the table copies them while it is initialised, and
// objects at namespace scope in one file are initialised in the order they are written.
const std::vector<std::string> PAIR = {"--tumor_sample", "tumor", "--normal_sample", "normal"};
const std::vector<std::string> PAIR_MORE = {"--tumor_sample", "tumor", "--normal_sample", "normal",
                                            "--more_info_in_vcf"};
const std::vector<std::string> TUMOR_ONLY = {"--tumor_sample", "tumor"};

// Position 0 has no bases before it on the contig, so its context starts with three dashes, unlike
// the N of a base that exists but lies outside the window.
const WriterCase WRITER_CASES[] = {
    {"PassingCall", PAIR, true, 100, 0, [](VEradCandidate&, VEradAlleleCall&) {},
     {{1, "chr1"}, {2, "101"}, {3, "TTCxCGT"}, {4, "A"}, {5, "C"}, {6, "tumor"}, {7, "normal"}, {8, "0"},
      {9, "NOVEL"}, {10, "COVERED"}, {11, "0.500000"}, {16, "54"}, {22, "0.166667"}, {23, "0.020000"},
      {34, "AA"}, {44, "(11,0,0,2)"}, {45, "20.000000"}, {48, "5.000000"}, {49, "0"}, {50, ""}, {51, "KEEP"}},
     {{1, "chr1"}, {2, "101"}, {3, "."}, {4, "A"}, {5, "C"}, {6, "."}, {7, "PASS"}, {8, "SOMATIC;VT=SNP"},
      {9, "GT:AD:BQ:DP:FA:SS"}, {10, "0/1:20,4:30:24:0.167:2"}, {11, "0/0:30,0:.:30:0.000:0"}}},
    {"ContextAtPositionOne", PAIR, true, 0, 0, [](VEradCandidate&, VEradAlleleCall&) {}, {{2, "1"}, {3, "---xCGT"}},
     {{2, "1"}}},
    {"ContextBeforeTheReferenceWindow", PAIR, true, 100, 99, [](VEradCandidate&, VEradAlleleCall&) {},
     {{3, "NNCxCGT"}}, {}},
    {"DbsnpAndCosmicSite", PAIR, true, 100, 0,
     [](VEradCandidate& c, VEradAlleleCall&) {
         // OR keeps the base call's read and coverage flags; the two site flags together give
         // DBSNP+COSMIC in the call stats, while the VCF gets DB and the id from the dbSNP side
         // alone.
         c.locus.siteFlags |= SITE_DBSNP | SITE_COSMIC;
         c.locus.dbsnp_id = "rs17";
     },
     {{9, "DBSNP+COSMIC"}}, {{3, "rs17"}, {8, "DB;SOMATIC;VT=SNP"}}},
    {"CosmicSite", PAIR, true, 100, 0, [](VEradCandidate& c, VEradAlleleCall&) { c.locus.siteFlags |= SITE_COSMIC; },
     {{9, "COSMIC"}}, {{3, "."}}},
    {"DbsnpSite", PAIR, true, 100, 0,
     [](VEradCandidate& c, VEradAlleleCall&) {
         // A plain assignment here, so SITE_COVERED of the base call is dropped and column 10
         // turns to UNCOVERED.
         c.locus.siteFlags = SITE_DBSNP | SITE_HAS_READS;
         c.locus.dbsnp_id = "rs5";
     },
     {{9, "DBSNP"}, {10, "UNCOVERED"}}, {{3, "rs5"}}},
    {"NoAlternativeReadsOnAStrand", PAIR, true, 100, 0,
     [](VEradCandidate&, VEradAlleleCall& a) {
         // A median of -1 stands for no value. It turns both the median and the mad of this
         // direction into n/a, although the mad is set to 2; the other direction keeps its 18 and
         // 5.
         a.tumor_alt_fpir_median = -1;
         a.tumor_alt_fpir_mad = 2;
     },
     {{45, "n/a"}, {46, "n/a"}, {47, "18.000000"}, {48, "5.000000"}}, {}},
    {"PanelCountInTheMiddleOfInfo", PAIR, true, 100, 0,
     [](VEradCandidate& c, VEradAlleleCall&) {
         // Static because the locus keeps only a pointer to the event, and writeCall reads it
         // after this lambda has returned. The counts of AC are summed over the alleles, 3 + 2 =
         // 5, and the reading must stop at the semicolon before AN.
         static PanelRecord panel("X=1;AC=3,2;AN=8");
         c.locus.ponEvent = &panel.event;
     },
     {{49, "5"}}, {}},
    {"PanelCountAtTheEndOfInfo", PAIR, true, 100, 0,
     [](VEradCandidate& c, VEradAlleleCall&) {
         // The same sum when AC is the last entry, where the end of the text and not a semicolon
         // closes the list.
         static PanelRecord panel("X=1;AC=3,2");
         c.locus.ponEvent = &panel.event;
     },
     {{49, "5"}}, {}},
    {"PanelRecordWithoutCount", PAIR, true, 100, 0,
     [](VEradCandidate& c, VEradAlleleCall&) {
         // A panel record without AC counts as 0, the same text as for a site with no panel
         // record.
         static PanelRecord panel("AN=8");
         c.locus.ponEvent = &panel.event;
     },
     {{49, "0"}}, {}},
    {"RejectedWithoutMoreInfo", PAIR, true, 100, 0,
     [](VEradCandidate&, VEradAlleleCall& a) { a.failure_reasons = FAIL_GERMLINE_RISK | FAIL_NORMAL_LOD; },
     {{50, "germline_risk,normal_lod"}, {51, "REJECT"}},
     {{6, "."}, {7, "REJECT"}, {8, "."}, {9, "GT:AD:BQ:DP:FA"}, {10, "0/1:20,4:30:24:0.167"},
      {11, "0/0:30,0:.:30:0.000"}}},
    {"RejectedWithMoreInfoKeepsBitOrder", PAIR_MORE, true, 100, 0,
     [](VEradCandidate&, VEradAlleleCall& a) { a.failure_reasons = FAIL_STRAND_ARTIFACT | FAIL_POOR_MAPPING_MAPQ0; },
     {{50, "strand_artifact,poor_mapping_region_mapq0"}},
     {{7, "strand_artifact;poor_mapping_region_mapq0"}}},
    {"NoTumorAlternativeReadsHasNoTumorQuality", PAIR, true, 100, 0,
     [](VEradCandidate&, VEradAlleleCall& a) {
         // With no alternative reads there is no mean quality to form, so BQ is a dot in the VCF
         // and 0 in the call stats instead of a division by zero. tumor_f is left alone, which is
         // why FA still reads 0.167.
         a.t_alt_count = 0;
         a.t_alt_sum = 0;
     },
     {{27, "0"}}, {{9, "GT:AD:BQ:DP:FA:SS"}, {10, "0/1:20,0:.:24:0.167:2"}}},
    {"RatiosAndQualityWithMoreInfo", PAIR_MORE, true, 100, 0,
     [](VEradCandidate& c, VEradAlleleCall& a) {
         // The expected ratios follow from these counts: RLOWBQ is (7 - 5) / 7 = 0.286, RMAPQ0 is
         // 1 / 5 = 0.200, and RSC is 3 over a final depth of 0, which must print 0.000 and not
         // inf.
         c.locus.t_nooverlap_count = 7;
         c.locus.t_qfiltered_count = 5;
         c.locus.t_mapq0_count = 1;
         c.locus.t_noisy_count = 3;
         c.locus.tumorFinalDepth = 0;
         // For the normal sample the first two ratios have a zero denominator and print 0.000,
         // while RSC is 1 / 3 = 0.333.
         c.locus.n_nooverlap_count = 0;
         c.locus.n_qfiltered_count = 0;
         c.locus.n_noisy_count = 1;
         c.locus.normalFinalDepth = 3;
         a.init_n_lod = 4.256;
         a.t_lod_fstar = 9.3;
         // A margin m matches an error of 1 / (1 + 10^m): 1 / 1001 for the tumor and 1 / 101 for
         // the normal. Together that is about 0.0109, or 19.63 on the -10 log10 scale, the
         // expected QUAL.
         a.t_lod_fstar_margin = 3;
         a.init_n_lod_margin = 2;
     },
     {},
     {{6, "19.63"},
      {8, "NLOD=4.26;SOMATIC;TLOD=9.30;VT=SNP"},
      {9, "GT:AD:BQ:DP:FA:RLOWBQ:RMAPQ0:RSC:SS"},
      {10, "0/1:20,4:30:24:0.167:0.286:0.200:0.000:2"},
      {11, "0/0:30,0:.:30:0.000:0.000:0.000:0.333:0"}}},
    {"TumorOnly", TUMOR_ONLY, false, 100, 0,
     [](VEradCandidate& c, VEradAlleleCall& a) {
         a.t_lod_fstar_margin = 1;
         // A hopeless normal margin that must not matter, as the run has no normal sample.
         a.init_n_lod_margin = -50;
         c.locus.normalDepth = 0;
     },
     {{7, "none"}}, {{9, "GT:AD:BQ:DP:FA:SS"}, {10, "0/1:20,4:30:24:0.167:2"}, {11, ""}}},
    {"TumorOnlyQualityLeavesTheNormalOut", {"--tumor_sample", "tumor", "--more_info_in_vcf"}, false, 100, 0,
     [](VEradCandidate&, VEradAlleleCall& a) {
         // The tumor's margin alone gives an error of 1 / 11 and so 10.41. Were the normal's -50
         // counted too, the error would be near 1 and QUAL near 0.
         a.t_lod_fstar_margin = 1;
         a.init_n_lod_margin = -50;
     },
     {}, {{6, "10.41"}}},
};

class WriterTable : public testing::TestWithParam<WriterCase> {};

// Calls writeCall directly on a record filled by hand, so the expected text depends on the writers
// and not on any calling step before them.
TEST_P(WriterTable, CallStatsLineAndVcfRecord) {
    const WriterCase& c = GetParam();
    VEradFixture f(c.withNormal);
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--call_stats_out", f.file("cs.txt")});
    f.start(options);
    VErad::Engine& engine = f.beginShard("chr1", 0, VEradFixture::CONTIG_LENGTH, 0);
    const std::string contig = f.bases(0);
    // The window's start and its bases have to be set together: base i of refWindow is contig
    // position refWindowStart + i, and a mismatch would shift the context column.
    engine.refWindowStart = c.refWindowStart;
    engine.refWindow.assign(contig.begin() + c.refWindowStart, contig.end());
    VEradCandidate candidate{};
    // Slot 1 belongs to C in the order A, C, G, T, the alternative allele baseCall sets. The
    // reference lets baseCall and the case's fill change the candidate's own slot, so both
    // arguments of writeCall agree.
    VEradAlleleCall& allele = candidate.alleles[1];
    baseCall(candidate, allele);
    candidate.locus.position = c.position;
    // Taken from the contig so that REF stays true when a case moves the call; the bcftools check
    // below compares REF with ref.fa.
    candidate.locus.ref_allele = contig[size_t(c.position)];
    c.fill(candidate, allele);
    engine.writeCall(c.position, candidate, allele);
    // The files are read only after the shard has been ended and the run finished, which is when
    // the output is complete.
    f.endShard();
    f.finish();

    const std::vector<std::string> lines = splitText(testkit::readFile(f.file("cs.txt")), '\n');
    // The version line, the column header and one call; ASSERT because the lines below index into
    // the list.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "##brevato VErad");
    const std::vector<std::string> header = splitText(lines[1], '\t');
    // splitText returns no empty piece after a final separator, so the added tab keeps an empty
    // last column from going missing in the count.
    const std::vector<std::string> stats = splitText(lines[2] + "\t", '\t');
    ASSERT_EQ(header.size(), 51u);
    ASSERT_EQ(stats.size(), 51u) << lines[2];
    for (const auto& [column, text] : c.stats) EXPECT_EQ(stats[size_t(column - 1)], text) << header[size_t(column - 1)];

    const std::vector<std::string> vcf = splitText(firstRecord(f.file("out.vcf")), '\t');
    // Nine fixed columns and one for each sample.
    ASSERT_EQ(vcf.size(), c.withNormal ? 11u : 10u);
    for (const auto& [column, text] : c.vcf) {
        // Columns past the end of the record are expected as "", which is how the tumor-only case
        // says that there is no column 11.
        if (size_t(column) > vcf.size()) {
            EXPECT_EQ(text, "") << "column " << column;
            continue;
        }
        EXPECT_EQ(vcf[size_t(column - 1)], text) << "column " << column;
    }
    EXPECT_EQ(veradVcfProblems(f.file("out.vcf"), f.file("checked.vcf")), "");
    if (testkit::haveTool("bcftools")) {
        // With -c e, bcftools stops with an error when a REF base differs from the reference.
        // Without bcftools this check is left out and the case can still pass.
        const testkit::CommandResult norm = testkit::runCommand("bcftools norm -c e -f '" + f.file("ref.fa") + "' '" +
                                                                f.file("out.vcf") + "' -o /dev/null 2>&1");
        EXPECT_EQ(norm.status, 0) << norm.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Candidates, WriterTable, testing::ValuesIn(WRITER_CASES),
                         [](const testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.name); });

// The window pass's coverage rule, through the wiggle tracks it writes.
struct CoverageCase {
    // The limits the table pins down: a tumor depth of at least 14, and a normal depth of at least
    // 8, or at least 19 at a site that is in dbSNP but not in COSMIC.
    const char* name;
    bool withNormal;
    int32_t tumorDepth;
    int32_t normalDepth;
    uint8_t sites;
    // The text of the track's value, also compared with the SITE_COVERED flag.
    const char* stdcov;
};

class CoverageRule : public testing::TestWithParam<CoverageCase> {};

// Runs classifyWindow on a single locus, then compares the flag it sets and the five tracks it
// writes with values worked out from the case.
TEST_P(CoverageRule, StandardCoverageTrack) {
    const CoverageCase& c = GetParam();
    VEradFixture f(c.withNormal);
    std::vector<std::string> options = {"--tumor_sample", "tumor"};
    if (c.withNormal) options.insert(options.end(), {"--normal_sample", "normal"});
    // Option and file name in turn, which is why the loop below moves by two.
    const char* tracks[] = {"--stdcov_out", "std.wig", "--q20cov_out", "q20.wig", "--power_out", "pow.wig",
                            "--tumor_depth_out", "td.wig", "--normal_depth_out", "nd.wig"};
    for (size_t i = 0; i < std::size(tracks); i += 2) options.insert(options.end(), {tracks[i], f.file(tracks[i + 1])});
    VErad& verad = f.start(options);
    VErad::Engine& engine = f.beginShard("chr1", 0, VEradFixture::CONTIG_LENGTH, 0);
    engine.refWindow.assign(f.bases(0).begin(), f.bases(0).end());
    // A half-open window of one position. loci and positionStatus are sized to windowEnd -
    // windowStart, and entry i belongs to position windowStart + i.
    engine.windowStart = 100;
    engine.windowEnd = 101;
    engine.loci.assign(1, VEradLocus{});
    engine.positionStatus.assign(1, 0);
    VEradLocus& locus = engine.loci[0];
    locus.position = 100;
    locus.tumorBaseCounts[0] = uint64_t(c.tumorDepth);  // the reference base, A
    locus.normalDepth = uint64_t(c.normalDepth);
    locus.t_q20_count = 30;
    locus.n_q20_count = c.withNormal ? 30 : 0;  // no read counts as normal
    locus.siteFlags = uint8_t(c.sites | SITE_HAS_READS);
    engine.classifyWindow();
    EXPECT_EQ((locus.siteFlags & SITE_COVERED) != 0, std::string(c.stdcov) == "1");
    // True only when the dbSNP bit is set and the COSMIC bit is not, so a site in both lists is
    // held to the limit for new sites, as the case DbsnpCosmicNormal8 shows.
    const bool germline = (c.sites & (SITE_DBSNP | SITE_COSMIC)) == SITE_DBSNP;
    // The expected power is the tumor's value for its depth times the normal's, the latter from
    // the dbSNP table at germline sites; a tumor-only run has the first factor alone.
    double power = verad.tumorPower.lookup(c.tumorDepth);
    if (c.withNormal) power *= (germline ? verad.dbsnpNormalPower : verad.normalPower).lookup(c.normalDepth);
    f.endShard();
    f.finish();

    auto track = [&](const char* name) { return testkit::readFile(f.file(name)); };
    // Wiggle positions are 1-based, so the locus at 100 gives start=101.
    const std::string head = "track type=wiggle_0 name=SomaticCoverage\nfixedStep chrom=chr1 start=101 step=1\n";
    EXPECT_EQ(track("std.wig"), head + c.stdcov + "\n");
    EXPECT_EQ(track("q20.wig"), head + (c.withNormal ? "1\n" : "0\n"));  // both counts at least 20
    char value[32];
    // Printed with six decimals like the track, so the comparison is one of text and needs no
    // tolerance.
    snprintf(value, sizeof value, "%.6f\n", power);
    EXPECT_EQ(track("pow.wig"), head + value);
    EXPECT_EQ(track("td.wig"), head + std::to_string(c.tumorDepth) + "\n");
    EXPECT_EQ(track("nd.wig"), head + std::to_string(c.normalDepth) + "\n");
}

// The cases come in pairs on both sides of a limit, 13 and 14 or 18 and 19, so that a change from
// "at least" to "more than" would show.
INSTANTIATE_TEST_SUITE_P(
    Depths, CoverageRule,
    testing::Values(CoverageCase{"Tumor13", true, 13, 30, 0, "0"}, CoverageCase{"Tumor14", true, 14, 30, 0, "1"},
                    CoverageCase{"DbsnpNormal18", true, 30, 18, SITE_DBSNP, "0"},
                    CoverageCase{"DbsnpNormal19", true, 30, 19, SITE_DBSNP, "1"},
                    CoverageCase{"CosmicNormal8", true, 30, 8, SITE_COSMIC, "1"},
                    CoverageCase{"DbsnpCosmicNormal8", true, 30, 8, SITE_DBSNP | SITE_COSMIC, "1"},
                    CoverageCase{"NovelNormal8", true, 30, 8, 0, "1"}, CoverageCase{"NovelNormal7", true, 30, 7, 0, "0"},
                    CoverageCase{"TumorOnly14", false, 14, 0, 0, "1"},
                    CoverageCase{"TumorOnly13", false, 13, 0, 0, "0"}),
    [](const testing::TestParamInfo<CoverageCase>& info) { return std::string(info.param.name); });

// The pileup window's site counts below each position of its window and its end.
std::vector<uint32_t> sitesBefore(const PileupWindow& window) {
    // The end is included, so a window of four positions gives five counts, the last being the
    // total.
    std::vector<uint32_t> counts;
    for (uint32_t p = window.from(); p <= window.to(); ++p) counts.push_back(window.sitesBefore(p));
    return counts;
}

// The window holds four loci: reference reads only, a bad reference base, one rare allele above
// the fraction floor and one below it. The default run keeps just the third, while --out_all_locus
// keeps the others too, apart from the bad reference.
TEST(WindowPass, KeepsPositionsWithAnAlleleAboveTheFractionFloor) {
    for (const bool allLoci : {false, true}) {
        SCOPED_TRACE(allLoci ? "out_all_locus" : "default");
        VEradFixture f;
        std::vector<std::string> options = PAIR;
        if (allLoci) options.push_back("--out_all_locus");
        f.start(options);
        VErad::Engine& engine = f.beginShard("chr1", 0, VEradFixture::CONTIG_LENGTH, 0);
        engine.refWindow.assign(f.bases(0).begin(), f.bases(0).end());
        engine.windowStart = 100;  // reference A C G T
        engine.windowEnd = 104;
        engine.loci.assign(4, VEradLocus{});
        // The second position is marked bad beforehand; classifyWindow must leave the mark and
        // skip the position in both modes.
        engine.positionStatus = {0, POSITION_BAD_REFERENCE, 0, 0};
        // The pileup window must span the same positions as the loci, as classifyWindow enters the
        // sites it keeps there.
        engine.window.reset(100, 104);
        engine.loci[0].tumorBaseCounts[0] = 20;  // reference only
        engine.loci[2].tumorBaseCounts[2] = 20;  // G reference, 1 T of 21
        engine.loci[2].tumorBaseCounts[3] = 1;
        engine.loci[3].tumorBaseCounts[3] = 1000;  // T reference, 1 A of 1001
        engine.loci[3].tumorBaseCounts[0] = 1;
        engine.classifyWindow();
        EXPECT_EQ(engine.loci[2].ref_allele, 'G');
        EXPECT_EQ(engine.loci[2].alleleStatus[2], ALLELE_IS_REFERENCE);
        // 1 / 21 is about 0.048 and passes the floor; 1 / 1001 at the last locus is about 0.001
        // and does not.
        EXPECT_DOUBLE_EQ(engine.loci[2].tumorAlleleFraction[3], 1.0 / 21);
        if (allLoci) {
            EXPECT_EQ(engine.positionStatus, (std::vector<int32_t>{0, POSITION_BAD_REFERENCE, 0, 0}));
            // The list of kept positions is closed by the window's end, 104, which is not a
            // candidate itself.
            EXPECT_EQ(engine.candidatePositions, (std::vector<uint32_t>{100, 102, 103, 104}));
            // Read as running totals: 100 is a site, 101 is not, 102 and 103 are, so the counts
            // are 0, 1, 1, 2, 3.
            EXPECT_EQ(sitesBefore(engine.window), (std::vector<uint32_t>{0, 1, 1, 2, 3}));
        } else {
            EXPECT_EQ(engine.positionStatus,
                      (std::vector<int32_t>{POSITION_NO_FRACTION, POSITION_BAD_REFERENCE, 0, POSITION_NO_FRACTION}));
            EXPECT_EQ(engine.loci[2].alleleStatus[0], ALLELE_TOO_RARE);
            EXPECT_EQ(engine.loci[2].alleleStatus[3], ALLELE_CANDIDATE);
            EXPECT_EQ(engine.candidatePositions, (std::vector<uint32_t>{102, 104}));
            EXPECT_EQ(sitesBefore(engine.window), (std::vector<uint32_t>{0, 0, 0, 1, 1}));
        }
        f.endShard();
        f.finish();
    }
}

// Positions 10 and 11 join and 13 follows a gap. By default a step line comes at the start and
// after the gap; with --verbose_wiggle_file it comes before each value.
TEST(WiggleValues, StepLinesWithinAShardAtGapsOrEveryValue) {
    for (const bool verbose : {false, true}) {
        VEradFixture f;
        std::vector<std::string> options = PAIR;
        options.insert(options.end(), {"--tumor_depth_out", f.file("td.wig")});
        if (verbose) options.push_back("--verbose_wiggle_file");
        f.start(options);
        VErad::Engine& engine = f.beginShard("chr2", 0, VEradFixture::CONTIG_LENGTH, 0);
        for (const int32_t position : {10, 11, 13}) {
            VEradLocus locus{};
            locus.position = position;
            // The depth carries the position, so a value written under the wrong step line would
            // be seen.
            locus.tumorDepth = uint64_t(position) * 1000;
            engine.writeWiggleValues(locus);
        }
        f.endShard();
        f.finish();
        const std::string step = "fixedStep chrom=chr2 start=";
        EXPECT_EQ(testkit::readFile(f.file("td.wig")),
                  "track type=wiggle_0 name=SomaticCoverage\n" + step + "11 step=1\n10000\n" +
                      (verbose ? step + "12 step=1\n" : "") + "11000\n" + step + "14 step=1\n13000\n")
            << verbose;
    }
}

// Shard results made by hand: step lines at the first shard with values, at
// a gap, at a contig change and, verbose, at every shard with values.
TEST(WiggleMerge, StepLinesWhereShardsDoNotJoin) {
    struct Part {
        const char* contig;
        int32_t first;
        int32_t next;  // == first: no values
    };
    // The empty second part must neither write anything nor break the join between the first part,
    // which ends at 2, and the third, which starts there. Position 5 comes after a gap. The chr2
    // part starts at 6, just where chr1 ended, so only the change of contig can cause its step
    // line.
    const Part parts[] = {{"chr1", 0, 2}, {"chr1", 2, 2}, {"chr1", 2, 3}, {"chr1", 5, 6}, {"chr2", 6, 7}};
    for (const bool verbose : {false, true}) {
        VEradFixture f;
        std::vector<std::string> options = PAIR;
        options.insert(options.end(), {"--stdcov_out", f.file("std.wig")});
        if (verbose) options.push_back("--verbose_wiggle_file");
        VErad& verad = f.start(options);
        std::vector<std::string> names;
        for (const Part& part : parts) {
            auto result = std::make_unique<VErad::Result>();
            const std::string name = f.file("part" + std::to_string(names.size()));
            std::string values;
            // Each value is its own 0-based position, one less than the place the step lines count
            // to.
            for (int32_t p = part.first; p < part.next; ++p) values += std::to_string(p) + "\n";
            testkit::writeFile(name, values);
            names.push_back(name);
            result->tempNames[VERAD_STDCOV] = name;
            result->firstContig = result->lastContig = part.contig;
            result->firstPosition = part.first;
            result->nextPosition = part.next;
            // Tells merge that the part's file has no values, so its positions must not lead to a
            // step line.
            result->noWiggleValue = part.next == part.first;
            Shard shard;
            shard.contig = part.contig;
            // merge takes the result over and has to be called in shard order, since it compares
            // each part with the end of the one before.
            verad.merge(shard, std::move(result));
        }
        f.finish();
        // The parts' files belong to the run, which removes them once they are merged.
        for (const std::string& name : names) EXPECT_FALSE(testkit::pathExists(name)) << name;
        const std::string header = "track type=wiggle_0 name=SomaticCoverage\n";
        EXPECT_EQ(testkit::readFile(f.file("std.wig")),
                  header + "fixedStep chrom=chr1 start=1 step=1\n0\n1\n" +
                      (verbose ? "fixedStep chrom=chr1 start=3 step=1\n" : "") +
                      "2\nfixedStep chrom=chr1 start=6 step=1\n5\nfixedStep chrom=chr2 start=7 step=1\n6\n")
            << verbose;
    }
}

// A window inside the dbgloc regions writes its dumps under the algo's
// debug mutex: while another holder keeps it, the window's pass waits.
TEST(VEradDebugDumps, WaitForTheDebugMutex) {
    // The variable is read while the run starts, so it is set just before and removed right after,
    // which keeps the other tests of this process free of debug regions.
    setenv("dbgloc", "chr1:15-16", 1);
    VEradFixture f;
    VErad& verad = f.start({"--tumor_sample", "tumor", "--normal_sample", "normal"});
    unsetenv("dbgloc");
    // The reference is loaded by hand because the test calls exec itself.
    f.bam->cache->setContig("chr1");
    f.bam->cache->loadWindow(0, VEradFixture::CONTIG_LENGTH);
    VErad::Engine& engine = f.beginShard("chr1", 0, VEradFixture::CONTIG_LENGTH, 0);
    std::atomic<bool> done{false};
    // Taken before the thread starts; otherwise the pass could reach the mutex first and finish.
    std::unique_lock<std::mutex> held(verad.debugMutex);
    std::thread pass([&] {
        engine.exec(0, VEradFixture::CONTIG_LENGTH);
        done = true;
    });
    // Time enough for a pass that ignores the mutex to finish and be noticed. A slow machine can
    // hide such a fault but cannot make the test fail wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // EXPECT and not ASSERT: leaving the test here would destroy a thread that is still joinable,
    // which ends the whole process.
    EXPECT_FALSE(done);
    // Must come before join, or the pass would wait for the mutex while this thread waits for the
    // pass.
    held.unlock();
    pass.join();
    EXPECT_TRUE(done);
    ASSERT_EQ(engine.loci.size(), size_t(VEradFixture::CONTIG_LENGTH));
    // The region chr1:15-16 is 1-based and covers indices 14 and 15, so index 14 is inside and 16
    // is the first one after it.
    EXPECT_EQ(engine.loci[14].debugLevel, 1);
    EXPECT_EQ(engine.loci[16].debugLevel, 0);
}

}  // namespace
