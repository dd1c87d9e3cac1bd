// The somatic chain on the kit's small set at its defaults (the oxoG-like
// artefact, the tumor contaminated at 3 %, the panel normals):
// RAvozazoziri2 with the set's population VCF and the panel of
// side_vcfs.py, OrientationBias and ContaminationModel over the tumor reads,
// and TNfilter on the calls with the three tables. The calls before and
// after the filter scored against the truth (score_somatic.py), with an
// account, site by site, of the misses that the filters' own rules cause;
// the threshold reproduced from the debug lines by the threshold rule of
// tnfilter_oracle.py, and the verdicts against that oracle; the four
// outputs at one and eight threads; and the seams between the steps that
// fail.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algo/onco/VEradKnownSites.h"
#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

using testkit::runDriver;
using testkit::shellIn;
using testkit::splitText;

const std::string PYTHON = "/usr/bin/python3 ";
// OrientationBias counts a base only above its min_base_qual (default 20).
const int ORIENTATION_MIN_BASE_QUAL = 20;
// POPAF of an allele absent from the population VCF: -log10 of the
// caller's default allele frequency with a normal (1e-6).
const double ABSENT_POPAF = 6.0;

// The four steps at `threads` threads, run in a folder of their own (the
// outputs carry the same names in every folder); `tnfilterOptions` go into
// TNfilter's segment.
std::vector<std::string> chainSteps(const std::string& sim, const std::string& pon, int threads,
                                    const std::string& tnfilterOptions = "") {
    const std::string s = sim + "/";
    const std::string t = "-t " + std::to_string(threads) + " -r " + s + "ref.fa ";
    return {t + "-i " + s + "tumor.bam -i " + s +
                "normal.bam --algo RAvozazoziri2 --tumor_sample tumor --normal_sample normal --germline_vcf " + s +
                "population.vcf.gz --pon " + pon + " calls.vcf.gz",
            t + "-i " + s + "tumor.bam --algo OrientationBias --tumor_sample tumor priors.tsv",
            t + "-i " + s + "tumor.bam -i " + s + "normal.bam --algo ContaminationModel -v " + s +
                "population.vcf.gz --tumor_sample tumor --normal_sample normal --tumor_segments seg.tsv cont.tsv",
            t +
                "--algo TNfilter -v calls.vcf.gz --tumor_sample tumor --normal_sample normal --orientation_priors "
                "priors.tsv --contamination cont.tsv --tumor_segments seg.tsv " +
                tnfilterOptions + " out.vcf.gz"};
}

// One "called KIND CHROM POS REF ALT FILTER INFO FORMAT SAMPLE=VALUES..."
// line of a score report: a call at a site the scorer counts apart.
struct ApartCall {
    std::string kind, site, filter, info;
    std::map<std::string, std::string> tumor;  // FORMAT key -> the tumor's value

    static ApartCall parse(const std::string& line) {
        const std::vector<std::string> f = splitText(line, ' ');
        ApartCall c{f.at(1), f.at(2) + ":" + f.at(3) + " " + f.at(4) + ">" + f.at(5), f.at(6), f.at(7), {}};
        if (f.size() > 8) {
            const std::vector<std::string> keys = splitText(f[8], ':');
            for (size_t i = 9; i < f.size(); ++i) {
                if (f[i].rfind("tumor=", 0) != 0) continue;
                const std::vector<std::string> values = splitText(f[i].substr(6), ':');
                for (size_t k = 0; k < keys.size() && k < values.size(); ++k) c.tumor[keys[k]] = values[k];
            }
        }
        return c;
    }
    bool fails(const std::string& id) const {
        for (const std::string& piece : splitText(filter, ';'))
            if (piece == id) return true;
        return filter == "FAIL" && infoValue("AS_FilterStatus").find(id) != std::string::npos;
    }
    std::string infoValue(const std::string& key) const {
        for (const std::string& item : splitText(info, ';'))
            if (item.rfind(key + "=", 0) == 0) return item.substr(key.size() + 1);
        return "";
    }
    // The INFO value's `index`-th number, or NaN.
    double infoNumber(const std::string& key, size_t index) const {
        const std::vector<std::string> values = splitText(infoValue(key), ',');
        return index < values.size() ? std::atof(values[index].c_str()) : std::nan("");
    }
    std::string describe(const std::vector<std::string>& infoKeys, const std::vector<std::string>& formatKeys) const {
        std::string text = site + " " + kind + " FILTER=" + filter;
        for (const std::string& key : infoKeys) text += " " + key + "=" + infoValue(key);
        for (const std::string& key : formatKeys) {
            auto found = tumor.find(key);
            text += " tumor " + key + "=" + (found == tumor.end() ? "." : found->second);
        }
        return text;
    }
};

std::vector<ApartCall> apartCalls(const std::string& report, const std::string& kind) {
    std::vector<ApartCall> calls;
    for (const std::string& line : splitText(report, '\n'))
        if (line.rfind("called " + kind + " ", 0) == 0) calls.push_back(ApartCall::parse(line));
    return calls;
}

class SomaticChain : public testing::Test {
protected:
    // The chain at eight threads in the folder, at one thread (TNfilter with
    // its debug lines) in t1/, the orientation model counted from quality 20
    // up in q19/, and the inputs of the failure table in seams/; once for
    // both suites (the folder goes at the end of the process).
    static void SetUpTestSuite() {
        if (made_) return;
        made_ = true;
        sim_ = testkit::simSet("small");
        side_ = knownSitesOrNone(sim_).release();
        if (!side_) return;
        static const std::unique_ptr<testkit::TempDir> owner(side_);
        const std::string pon = side_->file("pon.vcf.gz");
        const std::string s = sim_ + "/";
        runs_ = true;
        const auto run = [&](const std::string& folder, const std::string& args) {
            const testkit::DriverRun r = runDriver(side_->path() + "/" + folder, args);
            if (r.status != 0) {
                std::cerr << folder << ": " << args << "\n" << r.err.substr(0, 2000);
                runs_ = false;
            }
        };
        shellIn(side_->path(), "mkdir t1 q19 seams");
        for (const std::string& step : chainSteps(sim_, pon, 8)) run(".", step);
        // A sanitizer build, many times slower, runs the caller and the two
        // models of this chain at three threads instead of one: still
        // another thread count than the first chain's.
        std::vector<std::string> single = chainSteps(sim_, pon, testkit::underSanitizer() ? 3 : 1);
        single.back() = chainSteps(sim_, pon, 1, "--debug_prob 1").back() + " > debug.txt";
        for (const std::string& step : single) run("t1", step);
        run("q19", "-t 8 -r " + s + "ref.fa -i " + s +
                       "tumor.bam --algo OrientationBias --tumor_sample tumor --min_base_qual 19 priors.tsv");
        run("q19", "-t 8 -r " + s +
                       "ref.fa --algo TNfilter -v ../calls.vcf.gz --input_stats ../calls.vcf.gz.stats --tumor_sample "
                       "tumor --normal_sample normal --orientation_priors priors.tsv --contamination ../cont.tsv "
                       "--tumor_segments ../seg.tsv out.vcf.gz");
        // The steps run for the wrong sample: a prior table of the normal,
        // and the tables of ContaminationModel with the samples swapped.
        run("seams", "-t 8 -r " + s + "ref.fa -i " + s +
                         "normal.bam --algo OrientationBias --tumor_sample normal normal_priors.tsv");
        run("seams", "-t 8 -r " + s + "ref.fa -i " + s + "tumor.bam -i " + s +
                         "normal.bam --algo ContaminationModel -v " + s +
                         "population.vcf.gz --tumor_sample normal --normal_sample tumor --tumor_segments "
                         "normal_seg.tsv normal_cont.tsv");
        shellIn(side_->path() + "/seams",
                "for v in nostats nocallable; do cp ../calls.vcf.gz $v.vcf.gz && cp ../calls.vcf.gz.tbi "
                "$v.vcf.gz.tbi; done && printf 'statistic\\tvalue\\n' > nocallable.vcf.gz.stats");
    }
    void SetUp() override {
        if (!side_) FAIL() << "no simulation set, bcftools, samtools or pysam";
        ASSERT_TRUE(runs_);
    }

    static std::string dir() { return side_->path(); }
    // score_somatic.py over `vcf` (a path in the folder) with `options`; the
    // report, printed.
    static std::string scored(const std::string& vcf, const std::string& options) {
        const testkit::CommandResult s = testkit::runCommand("cd " + dir() + " && " + PYTHON + SCORE_SOMATIC + " " +
                                                             options + " " + vcf + " " + sim_ + " 2>&1");
        EXPECT_EQ(s.status, 0) << s.output;
        for (const std::string& line : splitText(s.output, '\n'))
            if (line.rfind("called ", 0) != 0) std::cout << vcf << ": " << line << "\n";
        return s.output;
    }
    // The VCF's text without its command-line lines, and its ".stats".
    static std::string vcfAndStats(const std::string& path) {
        return shellIn(dir(), "bgzip -dc " + path + " | grep -v '^##BrevantoCommandLine'") + "\n" +
               testkit::readFile(dir() + "/" + path + ".stats");
    }

    static std::string sim_;
    static testkit::TempDir* side_;
    static bool made_, runs_;
};

std::string SomaticChain::sim_;
const std::string CALLS = "-v ../calls.vcf.gz ";
testkit::TempDir* SomaticChain::side_ = nullptr;
bool SomaticChain::made_ = false;
bool SomaticChain::runs_ = false;

// The share of `calls` that fail `ids` (any of them); prints the count.
double failingShare(const std::vector<ApartCall>& calls, const std::vector<std::string>& ids, const char* what) {
    int failing = 0;
    for (const ApartCall& c : calls) {
        bool any = false;
        for (const std::string& id : ids) any = any || c.fails(id);
        failing += any ? 1 : 0;
    }
    std::cout << what << ": " << failing << " of " << calls.size() << "\n";
    return calls.empty() ? 1.0 : static_cast<double>(failing) / calls.size();
}

TEST_F(SomaticChain, FilteredCallsScoreAgainstTheTruth) {
    const std::string unfiltered = scored("calls.vcf.gz", "");
    const std::string filtered = scored("out.vcf.gz", "--pass --list --fails germline,normal_artifact");

    // PASS precision (calls at the sites counted apart left out) and the
    // recall of the planted alleles at VAF 0.1 or more.
    EXPECT_GE(reportValue(filtered, "precision ALL"), 0.9);
    EXPECT_GT(reportValue(filtered, "precision ALL"), reportValue(unfiltered, "precision ALL"));
    EXPECT_GE(reportValue(filtered, "recall SNV+INDEL >=0.1"), 0.9 * reportValue(unfiltered, "recall SNV+INDEL >=0.1"));

    // Orientation artefacts. The set's artefact bases carry quality 20, and
    // OrientationBias counts a base only above its min_base_qual of 20: the
    // fit never sees the artefact, the priors of its contexts stay at the
    // background, and the posterior of an artefact with few alt reads stays
    // under the threshold. Every miss has its alt reads at median quality 20
    // (MBQ); with the model counted from quality 20 up (q19/) the share is
    // the 90 %.
    const std::vector<ApartCall> artefacts = apartCalls(filtered, "artefact");
    ASSERT_GE(artefacts.size(), 100u);
    const double orientation = failingShare(artefacts, {"orientation"}, "artefacts failing orientation");
    if (orientation < 0.9) {
        int misses = 0;
        for (const ApartCall& c : artefacts) {
            if (c.fails("orientation")) continue;
            ++misses;
            std::cout << "  " << c.describe({"ROQ", "MBQ", "TLOD"}, {"AD", "F1R2", "F2R1"}) << ": alt bases at quality "
                      << c.infoNumber("MBQ", 1) << ", not above OrientationBias's "
                      << "min_base_qual " << ORIENTATION_MIN_BASE_QUAL << "\n";
            EXPECT_LE(c.infoNumber("MBQ", 1), ORIENTATION_MIN_BASE_QUAL) << c.site;
        }
        std::cout << misses << " of " << artefacts.size() << " artefacts do not fail orientation\n";
        EXPECT_GE(orientation, 0.5);
        const std::string counted = scored("q19/out.vcf.gz", "--pass --list");
        EXPECT_GE(failingShare(apartCalls(counted, "artefact"), {"orientation"},
                               "artefacts failing orientation with the model counted from quality 20 up"),
                  0.9);
    }

    // Contaminant-private alleles. The filter weighs the contaminant by the
    // population frequency 10^-POPAF: an allele absent from the population
    // VCF (POPAF 6, the caller's default frequency) is all but never the
    // contaminant's. Every miss is such an allele, and 80 % of the others
    // fail contamination.
    const std::vector<ApartCall> contaminant = apartCalls(filtered, "contaminant");
    ASSERT_GE(contaminant.size(), 20u);
    if (failingShare(contaminant, {"contamination"}, "contaminant alleles failing contamination") < 0.8) {
        std::vector<ApartCall> known;
        int misses = 0;
        for (const ApartCall& c : contaminant) {
            const double popaf = c.infoNumber("POPAF", 0);
            if (popaf < ABSENT_POPAF) known.push_back(c);
            if (c.fails("contamination")) continue;
            ++misses;
            std::cout << "  " << c.describe({"POPAF", "TLOD", "NALOD"}, {"AD", "AF"})
                      << ": absent from the population VCF, contaminant frequency 10^-" << popaf << "\n";
            EXPECT_GE(popaf, ABSENT_POPAF) << c.site;
        }
        std::cout << misses << " of " << contaminant.size() << " contaminant alleles do not fail contamination\n";
        EXPECT_GE(failingShare(known, {"contamination"},
                               "contaminant alleles of the population VCF failing "
                               "contamination"),
                  0.8);
    }

    // Germline hets: the caller's normal log-odds gate keeps them out of the
    // calls; those called fail germline or normal_artifact.
    EXPECT_GE(failingShare(apartCalls(filtered, "germline"), {"germline", "normal_artifact"},
                           "germline alleles failing germline or normal_artifact"),
              0.95);
}

// The threshold from the combined probabilities of the last learning pass
// (debug_threshold.py, on the oracle's f_score rule) against the statistics;
// and the verdicts, GERMQ, STRQ and ROQ of the caller's real records as
// tnfilter_oracle.py gives them (but at a probability within 1e-9 of the
// threshold, where the last bit decides).
TEST_F(SomaticChain, ThresholdAndVerdictsMatchTheOracle) {
    std::istringstream got(shellIn(dir(), PYTHON + DEBUG_THRESHOLD + " t1/debug.txt"));
    int blocks = 0, alleles = 0;
    double threshold = -1;
    got >> blocks >> alleles >> threshold;
    EXPECT_EQ(blocks, 4);  // three learning passes and the output
    EXPECT_GT(alleles, 100);
    double written = -1;
    for (const std::string& line : splitText(testkit::readFile(dir() + "/t1/out.vcf.gz.stats"), '\n'))
        if (line.rfind("#<METADATA>threshold=", 0) == 0) written = std::stod(line.substr(21));
    std::cout << "threshold " << threshold << " from " << alleles << " alleles, " << written << " written\n";
    EXPECT_NEAR(threshold, written, 0.001);

    const std::string callable = splitText(testkit::readFile(dir() + "/calls.vcf.gz.stats"), '\n').at(1).substr(9);
    const std::vector<std::string> oracle =
        splitText(shellIn(dir(), PYTHON + TNFILTER_ORACLE + " calls.vcf.gz " + sim_ + "/ref.fa.fai " + callable +
                                     " --orientation_priors priors.tsv --contamination cont.tsv --tumor_segments "
                                     "seg.tsv | grep -E '^(verdict|roq|edge) '"),
                  '\n');
    std::set<std::string> edges;
    std::string verdicts, roq;
    for (const std::string& line : oracle) {
        if (line.rfind("edge ", 0) == 0) {
            edges.insert(line.substr(5) + " ");
            continue;
        }
        (line.rfind("roq ", 0) == 0 ? roq : verdicts) += line.substr(line.find(' ') + 1) + "\n";
    }
    const auto expectSameBut = [&](const std::string& expected, const std::string& written) {
        const std::vector<std::string> x = splitText(expected, '\n'), y = splitText(written, '\n');
        ASSERT_EQ(x.size(), y.size());
        for (size_t i = 0; i < x.size(); ++i) {
            if (!edges.count(x[i].substr(0, x[i].find(' ', x[i].find(' ') + 1) + 1))) {
                EXPECT_EQ(y[i], x[i]);
            }
        }
    };
    EXPECT_LE(edges.size(), 2u);
    expectSameBut(verdicts, shellIn(dir(),
                                    "bcftools query -f '%CHROM %POS %INFO/AS_FilterStatus %FILTER "
                                    "%INFO/GERMQ %INFO/STRQ\\n' out.vcf.gz"));
    expectSameBut(roq, shellIn(dir(), "bcftools query -f '%CHROM %POS %INFO/ROQ\\n' out.vcf.gz"));
}

TEST_F(SomaticChain, SameOutputsAtOneAndEightThreads) {
    ASSERT_NE(shellIn(dir(), "bgzip -dc out.vcf.gz | grep -vc '^#'"), "0\n");
    EXPECT_EQ(vcfAndStats("t1/calls.vcf.gz"), vcfAndStats("calls.vcf.gz"));
    EXPECT_EQ(vcfAndStats("t1/out.vcf.gz"), vcfAndStats("out.vcf.gz"));
    for (const char* table : {"priors.tsv", "cont.tsv", "seg.tsv"})
        EXPECT_EQ(testkit::readFile(dir() + "/t1/" + table), testkit::readFile(dir() + "/" + table)) << table;
}

// A contamination table without the tumor's row leaves the contamination at
// 0: the run goes on, says so once, and `contamination` fails nothing.
TEST_F(SomaticChain, ContaminationTableWithoutTheTumorTurnsTheFilterOff) {
    const testkit::DriverRun r =
        runDriver(dir() + "/seams", "-t 8 -r " + sim_ +
                                        "/ref.fa --algo TNfilter --tumor_sample tumor "
                                        "--normal_sample normal " +
                                        CALLS +
                                        "--orientation_priors ../priors.tsv --contamination "
                                        "normal_cont.tsv --tumor_segments ../seg.tsv off.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("ContaminationTNFilter: no contamination of tumor sample tumor in contamination file "
                         "normal_cont.tsv; the filter is off"),
              std::string::npos)
        << r.err;
    const std::string filters = shellIn(dir() + "/seams", "bcftools query -f '%FILTER\\n' off.vcf.gz");
    ASSERT_FALSE(filters.empty());
    EXPECT_EQ(filters.find("contamination"), std::string::npos);
    // The chain's own run, with the tumor's row, does fail some.
    EXPECT_NE(shellIn(dir(), "bcftools query -f '%FILTER\\n' out.vcf.gz").find("contamination"), std::string::npos);
}

// A TNfilter run in seams/ on the chain's outputs with one input replaced.
struct SeamCase {
    const char* name;
    std::string options;  // replacing the chain's input options of TNfilter
    int status;
    std::string message;  // the first line of the error
};

class SomaticChainSeam : public SomaticChain, public testing::WithParamInterface<SeamCase> {};

TEST_P(SomaticChainSeam, FailsWithItsMessageAndLeavesNoOutput) {
    const SeamCase& c = GetParam();
    const testkit::DriverRun r =
        runDriver(dir() + "/seams", "-t 8 -r " + sim_ +
                                        "/ref.fa --algo TNfilter --tumor_sample tumor --normal_sample "
                                        "normal " +
                                        c.options + " out.vcf.gz");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(r.hasLine(c.message)) << r.err;
    for (const char* name : {"out.vcf.gz", "out.vcf.gz.tbi", "out.vcf.gz.stats"})
        EXPECT_FALSE(testkit::pathExists(dir() + "/seams/" + name)) << name;
    EXPECT_TRUE(testkit::temporaryOutputs(dir() + "/seams/out.vcf.gz").empty());
}

const std::string TABLES = "--orientation_priors ../priors.tsv --contamination ../cont.tsv ";

INSTANTIATE_TEST_SUITE_P(
    All, SomaticChainSeam,
    testing::Values(
        SeamCase{
            "PriorTableOfTheNormal",
            CALLS + "--orientation_priors normal_priors.tsv --contamination ../cont.tsv --tumor_segments ../seg.tsv", 1,
            "Sample name in orientation bias prior table file normal_priors.tsv does not match tumor sample "
            "name. "},
        SeamCase{"SegmentsOfTheNormal", CALLS + TABLES + "--tumor_segments normal_seg.tsv", 1,
                 "GermlineTNFilter: sample name in segmentation table file normal_seg.tsv does not match tumor "
                 "sample name. "},
        SeamCase{"CallsWithoutStatistics", "-v nostats.vcf.gz " + TABLES + "--tumor_segments ../seg.tsv", 1,
                 "TNfilter: cannot open file nostats.vcf.gz.stats, No such file or directory"},
        SeamCase{"StatisticsWithoutCallable", "-v nocallable.vcf.gz " + TABLES + "--tumor_segments ../seg.tsv", 1,
                 "TNfilter: Callable statistic is not found in Mutect2 stats file nocallable.vcf.gz.stats"}),
    [](const testing::TestParamInfo<SeamCase>& info) { return std::string(info.param.name); });

}  // namespace
