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

// An engine whose records go to a list of lines.
class CaptureEngine : public DEzarizuzazo::Engine {
public:
    using DEzarizuzazo::Engine::Engine;
    void write(VCFRecord& rec) override {
        std::string line;
        rec.appendText(line, *samples);
        lines.push_back(line);
    }
    std::vector<std::string> lines;
};

// One region over chr1 with hand-made segments and haplotypes.
class SiteRun {
public:
    explicit SiteRun(const std::vector<std::string>& options = {}, size_t haplotypes = 2)
        : reference(f.genome.bases(0)) {
        DEzarizuzazo& algo = f.start(options);
        engine = std::make_unique<CaptureEngine>(&f.workerOn(0, CONTIG_LENGTH, 0), &algo);
        engine->begin();
        engine->refStart = 0;
        engine->refEnd = CONTIG_LENGTH;
        engine->refBases.assign(reference.begin(), reference.end());
        tumor.sampleIndex = algo.tumorSampleId;
        normal.sampleIndex = algo.normalSampleId;
        refHap = std::make_unique<Haplotype>(reference.data(), reference.size(),
                                             GenomeLoc{0, int32_t(CONTIG_LENGTH), "chr1"}, true, 0,
                                             std::vector<CigarOp>{makeCigarOp(CONTIG_LENGTH, CIGAR_MATCH)});
        region.contig = "chr1";
        region.callStart = 50;
        region.callEnd = 1000;
        region.refHaplotype = refHap.get();
        region.reads = &noReads;
        for (size_t h = 0; h < haplotypes; ++h) region.haplotypeSeqs.push_back({reference.data(), 10, h == 0 ? 1 : 0});
    }

    // An event of haplotype `hap` at `pos`: the reference's `refLength`
    // bases there against `alt`.
    void event(uint32_t pos, int32_t hap, int32_t refLength, const std::string& alt) {
        texts.push_back(alt);
        SiteEvent e;
        e.hapIndex = hap;
        e.refBases = reference.data() + pos;
        e.refLength = refLength;
        e.altBases = texts.back().c_str();
        e.altLength = int32_t(alt.size());
        e.flags = refLength == int32_t(alt.size()) ? 0 : SiteEvent::NOT_MISMATCH;
        region.siteEvents[pos].push_back(e);
    }
    // `count` reads of `sample` over [start, start + 60) with the
    // haplotype cells of `row`; the index of the first.
    size_t reads(ReadGroup& sample, uint32_t start, const std::vector<double>& row, int count = 1, uint8_t mapq = 60,
                 uint16_t flag = 0) {
        const size_t first = region.segments.size();
        for (int i = 0; i < count; ++i) {
            names.push_back("r" + std::to_string(region.segments.size()));
            auto read = std::make_unique<Read>();
            read->name = names.back().c_str();
            read->bases = reference.data() + start;
            quals.emplace_back(60, 30);
            read->quals = quals.back().data();
            read->length = 60;
            read->mapq = mapq;
            read->flag = flag;
            read->start = start;
            read->end = start + 60;
            read->cigar = &match60;
            read->cigarCount = 1;
            read->readGroup = &sample;
            ReadSegment seg;
            seg.read = read.get();
            seg.readEnd = 60;
            seg.refStart = start;
            seg.refEnd = start + 60;
            region.segments.push_back(seg);
            region.clipstatus.push_back(CLIP_PASS_BASE_FILTER | CLIP_PASS_HAPLOTYPE_FILTER);
            region.mates.push_back(-1);
            for (double cell : row) region.likelihoods.push_back(cell);
            owned.push_back(std::move(read));
        }
        return first;
    }
    // Ten normal reads for the reference over `pos`: NLOD about 3.0.
    void normalReference(uint32_t pos, size_t haplotypes = 2) {
        std::vector<double> row(haplotypes, -10);
        row[0] = 0;
        reads(normal, pos - 30, row, 10);
    }
    // A known-site VCF of `lines` (CHROM to INFO without the header) as a cache on chr1.
    std::unique_ptr<VCFCache> cache(const std::string& name, const std::string& lines) {
        testkit::writeFile(f.dir.file(name + ".plain.vcf"),
                           "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=2000>\n##contig=<ID=chr2,length=2000>\n"
                           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" +
                               lines);
        const std::string path = f.dir.file(name + ".vcf.gz");
        copyAndIndexVcf(VcfCopyOwner{"copy", nullptr}, f.dir.file(name + ".plain.vcf"), path.c_str());
        auto c = std::make_unique<VCFCache>(path, GenomeIndex::Param{});
        c->setContig("chr1");
        c->advance(0, CONTIG_LENGTH);
        return c;
    }
    std::vector<std::string> call() {
        engine->genotypeSite(region);
        return engine->lines;
    }
    // The 1-based bases of the reference at [pos, pos + n).
    std::string bases(uint32_t pos, size_t n) const { return reference.substr(pos, n); }

    Fixture f;
    const std::string reference;
    std::unique_ptr<CaptureEngine> engine;
    ReadGroup tumor, normal;
    std::unique_ptr<Haplotype> refHap;
    TumorNormalRegion region;
    std::vector<Read*> noReads;
    std::deque<std::string> texts, names;
    std::deque<std::vector<uint8_t>> quals;
    std::vector<std::unique_ptr<Read>> owned;
    CigarOp match60 = makeCigarOp(60, CIGAR_MATCH);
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
        if (inCosmic) run.engine->cosmicCaches.push_back(run.cache("cosmic", "chr1\t101\tc1\tA\tG\t.\t.\t.\n"));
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
        run.engine->ponCaches.push_back(run.cache("pon", line));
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
