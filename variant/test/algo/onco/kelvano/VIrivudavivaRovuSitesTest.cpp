// The caller core's site genotyping on regions built in memory: the
// candidate test and t_lod_fstar at their thresholds with QUAL, and two
// ALTs at each of two sites whose records keep their own ALT (each is
// counted and phased as its own call) with triallelic_site and MIN_ED 0.
// The records are taken from the engine's writer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/tncall/DEzarizuzazoFixture.h"
#include "algo/onco/kelvano/VIrivudavivaRovu.h"
#include "algo/onco/kelvano/VIrivudavivaRovuSites.h"
#include "base/math/Log10.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

using tncall_test::CONTIG_LENGTH;

using CaptureEngine = tncall_test::CaptureEngine<VIrivudavivaRovu::Engine>;

// The core with the owner's defaults and presets over the fixture's pair.
class CoreSiteRun : public tncall_test::SiteRegion {
public:
    explicit CoreSiteRun(size_t haplotypes = 2) : SiteRegion(haplotypes) {
        VIrivudavivaRovu::ExtendedParam block;
        block.setTumorNormalDefaults();
        block.setOwnerPresets();
        VIrivudavivaRovuBase::IoParam io;
        io.tumor_sample = "TUMOR";
        io.normal_sample = "NORMAL";
        io.output = f.dir.file("out.vcf");
        algo = std::make_unique<VIrivudavivaRovu>(&f.context, "_TNCoreOwner", block, io);
        algo->init();
        engine = std::make_unique<CaptureEngine>(&f.workerOn(0, CONTIG_LENGTH, 0), algo.get());
        attach(*engine, algo->tumorSampleId, algo->normalSampleId);
    }
    ~CoreSiteRun() {
        engine.reset();
        algo->finish();
    }
    std::vector<std::string> call() {
        engine->genotypeSite(region);
        return engine->lines;
    }
    // A base other than the reference's at `pos` and than `other`.
    char altBase(uint32_t pos, char other = 0) const {
        for (char b : std::string("ACGT"))
            if (b != reference[pos] && b != other) return b;
        return 'N';
    }

    std::unique_ptr<VIrivudavivaRovu> algo;
    std::unique_ptr<CaptureEngine> engine;
};

// The block's flag masks start from the core's whatever the owner gives;
// a temporary base name puts the output into the run directory.
TEST(CoreConstruction, MasksAndTemporaryOutput) {
    tncall_test::Fixture f;
    VIrivudavivaRovu::ExtendedParam block;
    block.setTumorNormalDefaults();
    block.read_filter_mask = 0;
    block.read_flag_fixed = 0x4;
    VIrivudavivaRovuBase::IoParam io;
    io.tumor_sample = "TUMOR";
    io.normal_sample = "NORMAL";
    io.output = f.dir.file("out.vcf.gz");
    io.outputBaseName = "small.vcf.gz";
    VIrivudavivaRovu core(&f.context, "_TNCoreOwner", block, io);
    EXPECT_EQ(core.param.read_filter_mask, VIrivudavivaRovuBase::READ_FILTER_MASK);
    EXPECT_EQ(core.param.read_flag_fixed, VIrivudavivaRovuBase::READ_FLAG_FIXED);
    core.init();
    const std::string& path = core.outputPath;
    EXPECT_EQ(path.rfind(f.dir.path() + "/small_", 0), 0u) << path;
    EXPECT_EQ(path.size(), f.dir.path().size() + std::string("/small_XXXXXX.vcf.gz").size()) << path;
    EXPECT_EQ(path.substr(path.size() - 7), ".vcf.gz") << path;
    core.finish();
    EXPECT_EQ(testkit::runCommand("test -s " + path).status, 0) << path;
}

// Column `n` (0-based) of a record line.
std::string column(const std::string& line, size_t n) {
    size_t from = 0;
    for (size_t i = 0; i < n; ++i) from = line.find('\t', from) + 1;
    return line.substr(from, line.find('\t', from) - from);
}
// The INFO value of `key`, "-" when absent.
std::string info(const std::string& line, const std::string& key) {
    const std::string items = ";" + column(line, 7) + ";";
    size_t at = items.find(";" + key + "=");
    if (at == std::string::npos) return "-";
    at += key.size() + 2;
    return items.substr(at, items.find(';', at) - at);
}
// The FORMAT value of `key` in sample column `sample` (0: tumor).
std::string format(const std::string& line, const std::string& key, size_t sample = 0) {
    std::vector<std::string> keys, values;
    for (size_t c = 0; c < 2; ++c) {
        std::string text = column(line, 8 + c * (sample + 1));
        if (!text.empty() && text.back() == '\n') text.pop_back();
        std::vector<std::string>& out = c == 0 ? keys : values;
        for (size_t a = 0, b; a <= text.size(); a = b + 1) {
            b = text.find(':', a);
            if (b == std::string::npos) b = text.size();
            out.push_back(text.substr(a, b - a));
        }
    }
    for (size_t i = 0; i < keys.size() && i < values.size(); ++i)
        if (keys[i] == key) return values[i];
    return "-";
}

// One tumor ALT read whose REF cell is -lod gives TLOD = lod; ten normal
// REF reads give NLOD 3.01.
struct LodCase {
    const char* name;
    double lod;
    const char* tlod;    // "-": no record
    const char* filter;  // FILTER
};

class CoreTumorLod : public testing::TestWithParam<LodCase> {};

TEST_P(CoreTumorLod, CandidateTestFilterAndQual) {
    const LodCase& c = GetParam();
    CoreSiteRun run;
    run.event(100, 1, 1, std::string(1, run.altBase(100)));
    run.reads(run.tumor, 80, {-c.lod, 0});
    run.normalReference(100);
    const std::vector<std::string> lines = run.call();
    if (std::string(c.tlod) == "-") {
        EXPECT_TRUE(lines.empty()) << lines[0];
        return;
    }
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    EXPECT_EQ(info(line, "TLOD"), c.tlod) << line;
    EXPECT_EQ(info(line, "NLOD"), "3.01") << line;
    EXPECT_EQ(column(line, 6), c.filter) << line;
    EXPECT_EQ(info(line, "ECNT"), "1") << line;
    EXPECT_EQ(info(line, "MIN_ED"), ".") << line;
    EXPECT_EQ(format(line, "AFDP"), "1") << line;
    EXPECT_EQ(format(line, "ALTHC"), "1") << line;
    EXPECT_EQ(format(line, "AFDP", 1), "10") << line;
    const double nlod = 10 * -(tableLog10Add(-10, 0) + std::log10(0.5));
    const double qual = coreCallQual(c.lod, double(6.3f), nlod - double(2.2f), true);
    EXPECT_NEAR(std::stod(column(line, 5)), qual, 0.01) << line;
}

INSTANTIATE_TEST_SUITE_P(Sites, CoreTumorLod,
                         testing::Values(LodCase{"Below4", 3.9, "-", ""}, LodCase{"At4", 4.0, "4.00", "t_lod_fstar"},
                                         LodCase{"AtMinTumorLod", double(6.3f), "6.30", "PASS"},
                                         LodCase{"Above", 6.31, "6.31", "PASS"}),
                         [](const testing::TestParamInfo<LodCase>& info) { return info.param.name; });

// Haplotype 1 carries one ALT at 100 and one at 200, haplotype 2 the other
// two. Each site has two passing ALTs (recounted in best-allele mode): four
// records with triallelic_site and MIN_ED 0 at the shared POS. Each record
// keeps its own ALT after the earlier record of its site was annotated, so
// haplotype 2's calls are counted from their own reads and phased together.
TEST(CoreSites, EveryAltOfATriallelicSiteIsItsOwnCall) {
    CoreSiteRun run(3);
    const char a100 = run.altBase(100), b100 = run.altBase(100, a100);
    const char a200 = run.altBase(200), b200 = run.altBase(200, a200);
    run.event(100, 1, 1, std::string(1, a100));
    run.event(100, 2, 1, std::string(1, b100));
    run.event(200, 1, 1, std::string(1, a200));
    run.event(200, 2, 1, std::string(1, b200));
    for (uint32_t start : {80u, 170u}) {
        run.reads(run.tumor, start, {-8, 0, -8}, 3);
        run.reads(run.tumor, start, {-8, -8, 0}, 2);
    }
    run.normalReference(100, 3);
    run.normalReference(200, 3);
    const std::vector<std::string> lines = run.call();
    ASSERT_EQ(lines.size(), 4u);
    const std::string ref100 = run.bases(100, 1);
    const struct {
        char alt;
        const char* althc;
        std::string pid;
    } want[] = {{a100, "3", "101_" + ref100 + "_" + a100},
                {b100, "2", "101_" + ref100 + "_" + b100},
                {a200, "3", "101_" + ref100 + "_" + a100},
                {b200, "2", "101_" + ref100 + "_" + b100}};
    for (size_t i = 0; i < 4; ++i) {
        const std::string& line = lines[i];
        EXPECT_EQ(column(line, 4), std::string(1, want[i].alt)) << line;
        EXPECT_EQ(column(line, 6), "triallelic_site") << line;
        EXPECT_EQ(info(line, "MIN_ED"), "0") << line;
        EXPECT_EQ(info(line, "MAX_ED"), "100") << line;
        EXPECT_EQ(format(line, "ALTHC"), want[i].althc) << line;
        EXPECT_EQ(format(line, "PID"), want[i].pid) << line;
        EXPECT_EQ(format(line, "PGT"), "0|1") << line;
        EXPECT_EQ(format(line, "PID", 1), want[i].pid) << line;
    }
    EXPECT_EQ(run.region.phaseSpan, 4 * 100);
}

}  // namespace
