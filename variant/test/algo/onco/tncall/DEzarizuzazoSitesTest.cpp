// DEzarizuzazo's site genotyping on regions built in memory: the candidate
// test and t_lod_fstar at their thresholds, equal-TLOD ALTs, the normal LOD
// threshold at dbSNP and COSMIC sites, the normal's mapping-quality-0 mate
// rule, the event counts and distances with their filters, the panel of
// normals at POS only, and the REF of a padded deletion. The records are
// taken from the engine's writer.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "DEzarizuzazoFixture.h"
#include "algo/assembler/haplotype/Haplotype.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/index/GenomeIndex.h"
#include "readdata/read/Read.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFRecord.h"
#include "readdata/vcf/VcfCopyIndex.h"
#include "support/TestSupport.h"

namespace {

using tncall_test::CONTIG_LENGTH;
using tncall_test::Fixture;

using CaptureEngine = tncall_test::CaptureEngine<DEzarizuzazo::Engine>;

// One region over chr1 with hand-made segments and haplotypes, called by
// DEzarizuzazo's engine.
class SiteRun : public tncall_test::SiteRegion {
public:
    explicit SiteRun(const std::vector<std::string>& options = {}, size_t haplotypes = 2) : SiteRegion(haplotypes) {
        DEzarizuzazo& algo = f.start(options);
        engine = std::make_unique<CaptureEngine>(&f.workerOn(0, CONTIG_LENGTH, 0), &algo);
        attach(*engine, algo.tumorSampleId, algo.normalSampleId);
    }
    std::vector<std::string> call() {
        engine->genotypeSite(region);
        return engine->lines;
    }

    std::unique_ptr<CaptureEngine> engine;
};

// Column `n` (0-based) of a record line.
std::string column(const std::string& line, size_t n) {
    size_t from = 0;
    for (size_t i = 0; i < n; ++i) from = line.find('\t', from) + 1;
    return line.substr(from, line.find('\t', from) - from);
}
// The INFO value of `key` ("" for a flag), "-" when absent.
std::string info(const std::string& line, const std::string& key) {
    const std::string items = ";" + column(line, 7) + ";";
    size_t at = items.find(";" + key + "=");
    if (at != std::string::npos) {
        at += key.size() + 2;
        return items.substr(at, items.find(';', at) - at);
    }
    return items.find(";" + key + ";") != std::string::npos ? "" : "-";
}

// One tumor ALT read whose REF cell is -lod gives TLOD = lod (its allele
// fraction is 1); ten normal REF reads give NLOD 3.01.
struct LodCase {
    const char* name;
    double lod;
    const char* tlod;    // "-": no record
    const char* filter;  // FILTER
};

class TumorLod : public testing::TestWithParam<LodCase> {};

TEST_P(TumorLod, CandidateTestAndFilter) {
    const LodCase& c = GetParam();
    SiteRun run;
    run.event(100, 1, 1, "T");
    run.reads(run.tumor, 80, {-c.lod, 0});
    run.normalReference(100);
    const std::vector<std::string> lines = run.call();
    if (std::string(c.tlod) == "-") {
        EXPECT_TRUE(lines.empty()) << lines[0];
        return;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(info(lines[0], "TLOD"), c.tlod) << lines[0];
    EXPECT_EQ(info(lines[0], "NLOD"), "3.01") << lines[0];
    EXPECT_EQ(column(lines[0], 6), c.filter) << lines[0];
    EXPECT_EQ(info(lines[0], "ECNT"), "1");
    EXPECT_EQ(info(lines[0], "MIN_ED"), ".");
}

INSTANTIATE_TEST_SUITE_P(Sites, TumorLod,
                         testing::Values(LodCase{"Below4", 3.9, "-", ""}, LodCase{"At4", 4.0, "4.00", "t_lod_fstar"},
                                         LodCase{"At6_3", 6.3, "6.30", "t_lod_fstar"},
                                         LodCase{"Above6_3", 6.31, "6.31", "PASS"}),
                         [](const testing::TestParamInfo<LodCase>& info) { return info.param.name; });

TEST(Sites, EqualTlodAltsCallTheFirstAsTriallelic) {
    SiteRun run({"--filter_strand_bias", "1"}, 3);
    run.event(100, 1, 1, "T");
    run.event(100, 2, 1, "G");
    run.reads(run.tumor, 80, {-8, 0, -8});
    run.reads(run.tumor, 80, {-8, -8, 0});
    run.normalReference(100, 3);
    const std::vector<std::string> lines = run.call();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(column(lines[0], 4), "T") << lines[0];
    EXPECT_EQ(column(lines[0], 6), "triallelic_site") << lines[0];
    EXPECT_EQ(info(lines[0], "TLOD_FWD"), "-") << lines[0];
}

// NLOD 3.01 at a dbSNP site: germline_risk unless COSMIC lists it.
TEST(Sites, DbsnpSitesWithoutCosmicRaiseTheNormalThreshold) {
    for (bool inCosmic : {false, true}) {
        SiteRun run;
        run.engine->dbsnpCache = run.cache("dbsnp", "chr1\t101\trs1\t" + run.bases(100, 1) + "\tT\t.\t.\t.\n");
        if (inCosmic) run.engine->frame.cosmicCaches.push_back(run.cache("cosmic", "chr1\t101\tc1\tA\tG\t.\t.\t.\n"));
        run.event(100, 1, 1, "T");
        run.reads(run.tumor, 80, {-10, 0});
        run.normalReference(100);
        const std::vector<std::string> lines = run.call();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(column(lines[0], 6), inCosmic ? "PASS" : "germline_risk") << lines[0];
        EXPECT_EQ(column(lines[0], 2), "rs1") << lines[0];
        EXPECT_EQ(info(lines[0], "DB"), "") << lines[0];
    }
}

// A normal read of mapping quality 0 counts when its later mate (outside
// the site) has mapping quality 60; not when it is the later one.
TEST(Sites, NormalMapq0ReadCountsThroughItsLaterMate) {
    for (bool mapq0First : {true, false}) {
        SiteRun run;
        run.event(100, 1, 1, "T");
        run.reads(run.tumor, 80, {-10, 0});
        run.normalReference(100);
        size_t a, b;
        if (mapq0First) {
            a = run.reads(run.normal, 70, {0, -10}, 1, 0);
            b = run.reads(run.normal, 400, {0, -10}, 1, 60);
        } else {
            b = run.reads(run.normal, 70, {0, -10}, 1, 60);
            a = run.reads(run.normal, 400, {0, -10}, 1, 0);
        }
        run.region.mates[a] = int32_t(b);
        run.region.mates[b] = int32_t(a);
        const std::vector<std::string> lines = run.call();
        ASSERT_EQ(lines.size(), 1u);
        // Eleven normal reads give 3.31; the ten alone 3.01 (the read over
        // the site with mapping quality 60 takes its later mate's 0).
        EXPECT_EQ(info(lines[0], "NLOD"), mapq0First ? "3.31" : "3.01") << lines[0];
    }
}

struct EventsCase {
    const char* name;
    std::vector<uint32_t> sites;
    const char* minEd;
    const char* maxEd;
    const char* filter;  // of every record
};

class Events : public testing::TestWithParam<EventsCase> {};

TEST_P(Events, CountsDistancesAndTheirFilters) {
    const EventsCase& c = GetParam();
    SiteRun run;
    for (uint32_t site : c.sites) {
        run.event(site, 1, 1, run.bases(site, 1) == "T" ? "G" : "T");
        run.reads(run.tumor, site - 20, {-10, 0}, 2);
    }
    run.normalReference(c.sites[0]);
    const std::vector<std::string> lines = run.call();
    ASSERT_EQ(lines.size(), c.sites.size());
    for (const std::string& line : lines) {
        EXPECT_EQ(info(line, "ECNT"), std::to_string(c.sites.size())) << line;
        EXPECT_EQ(info(line, "MIN_ED"), c.minEd) << line;
        EXPECT_EQ(info(line, "MAX_ED"), c.maxEd) << line;
        EXPECT_EQ(column(line, 6), c.filter) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Sites, Events,
                         testing::Values(EventsCase{"Apart3", {100, 103}, "3", "3", "clustered_events"},
                                         EventsCase{"Apart2", {100, 102}, "2", "2", "PASS"},
                                         EventsCase{"Three", {100, 101, 102}, "1", "2", "homologous_mapping_event"}),
                         [](const testing::TestParamInfo<EventsCase>& info) { return info.param.name; });

TEST(Sites, PanelOfNormalsAtPosOnly) {
    for (bool atPos : {true, false}) {
        SiteRun run;
        const std::string line = atPos ? "chr1\t101\t.\t" + run.bases(100, 1) + "\tC,G\t.\t.\t.\n"
                                       : "chr1\t100\t.\t" + run.bases(99, 2) + "\t" + run.bases(99, 1) + "\t.\t.\t.\n";
        run.engine->frame.ponCaches.push_back(run.cache("pon", line));
        run.event(100, 1, 1, "T");
        run.reads(run.tumor, 80, {-10, 0});
        run.normalReference(100);
        const std::vector<std::string> lines = run.call();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(column(lines[0], 6), atPos ? "panel_of_normals" : "PASS") << lines[0];
    }
}

// A deletion of two bases beside one of four at the same site: the site's
// REF spans five bases, the record keeps the event's own three.
TEST(Sites, PaddedDeletionKeepsItsOwnRef) {
    SiteRun run({}, 3);
    run.event(100, 1, 3, run.bases(100, 1));
    run.event(100, 2, 5, run.bases(100, 1));
    run.reads(run.tumor, 80, {-10, 0, -10}, 2);
    run.normalReference(100, 3);
    const std::vector<std::string> lines = run.call();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(column(lines[0], 3), run.bases(100, 3)) << lines[0];
    EXPECT_EQ(column(lines[0], 4), run.bases(100, 1)) << lines[0];
}

}  // namespace
