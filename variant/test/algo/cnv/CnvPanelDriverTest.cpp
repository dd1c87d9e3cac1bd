// CNV with a panel of normals through the driver, on panels that the seeded
// h5py script writes over targets of the kit's copy-number set: the panel's
// raw targets counted as samtools bedcov counts them, its nine dumps against
// the script's text, the same table at every thread count, and the load
// failures.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

using testkit::DriverRun;
using testkit::runDriver;
using testkit::shellIn;

const char* const MAKE_PON_SCRIPT = CNV_MAKE_PON;
const char* const DUMP_ENDINGS[] = {"_inverse.txt",           "_reduced_counts.txt", "_reduced_counts_inverse.txt",
                                    "_singular.txt",          "_targetVar.txt",      "_targetFactor.txt",
                                    "_logNormTargetList.txt", "_rawTargetList.txt",  "_targetList.txt"};

struct CnvPanelFixture {
    // Links the set into the test's folder; false (the test skips) when
    // something is missing.
    bool prepare() {
        set = testkit::simSet("cnv");
        if (set.empty()) return false;
        if (!testkit::haveTool("samtools")) return false;
        if (!testkit::havePythonModules("h5py")) return false;
        shellIn(dir.path(), "ln -s " + set + "/* .");
        return true;
    }
    // A panel by the script over the set's named targets (T 50, Tf 60, R 70,
    // S 8, S0 10, E 3, k 8); as `name`, "--batch FILE" makes one a line.
    void makePon(const std::string& name, const std::string& options) {
        shellIn(dir.path(), "/usr/bin/python3 " + std::string(MAKE_PON_SCRIPT) + " " + name +
                                " --targets targets.named.bed " + options);
    }
    std::string set;
    testkit::TempDir dir;
};

class CnvPanelSet : public testing::Test, public CnvPanelFixture {
protected:
    void SetUp() override {
        if (!prepare()) FAIL() << "the copy-number set, samtools or h5py is missing";
    }
    DriverRun run(const std::string& args) {
        DriverRun r = runDriver(dir.path(), args);
        EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
        return r;
    }
};

TEST_F(CnvPanelSet, CountsThePanelsRawTargetsAndDumpsItAsTheScriptWroteIt) {
    makePon("made.h5", "--expect exp");
    run("-t 8 -r ref.fa -i pon1.bam --algo CNV --pon made.h5 --dump_pon --create_coverage out.tsv");
    // The rows are the raw targets with their 0-based starts; the counts are bedcov's.
    const std::string rows = shellIn(dir.path(), "tail -n +4 out.tsv | cut -f 1-4");
    EXPECT_EQ(rows, shellIn(dir.path(), "grep -v '^[#tb]' targets.named.bed | head -70 | cut -f 1-4"));
    EXPECT_EQ(shellIn(dir.path(), "tail -n +4 out.tsv | cut -f 1-5"),
              shellIn(dir.path(),
                      "tail -n +4 out.tsv | cut -f 1-4 > rows.bed && "
                      "samtools bedcov -c -g 0x100 rows.bed pon1.bam | cut -f 1-4,6"));
    EXPECT_NE(shellIn(dir.path(), "tail -n +4 out.tsv | awk '{ s += $5 } END { print s > 100 }'"), "0\n");
    for (const char* ending : DUMP_ENDINGS)
        EXPECT_EQ(testkit::readFile(dir.file(std::string("out.tsv.pon") + ending)),
                  testkit::readFile(dir.file(std::string("exp") + ending)))
            << ending;

    run("-t 1 -r ref.fa -i pon1.bam --algo CNV --pon made.h5 --create_coverage one.tsv");
    EXPECT_EQ(testkit::readFile(dir.file("one.tsv")), testkit::readFile(dir.file("out.tsv")));
    // A table of the panel's targets goes with the panel.
    run("-r ref.fa --algo CNV --coverage one.tsv --pon made.h5 --create_coverage back.tsv");
    EXPECT_EQ(testkit::readFile(dir.file("back.tsv")), testkit::readFile(dir.file("one.tsv")));
}

TEST_F(CnvPanelSet, APanelWithoutSingularValuesLoadsWithAnEmptyDump) {
    makePon("plain.h5", "--omit /log_normals_singular_values/block0_values");
    run("-r ref.fa -i pon1.bam --algo CNV --pon plain.h5 --dump_pon --create_coverage out.tsv");
    EXPECT_EQ(testkit::readFile(dir.file("out.tsv.pon_singular.txt")), "");
    EXPECT_NE(testkit::readFile(dir.file("out.tsv.pon_targetVar.txt")), "");
}

// ---- load failures ----------------------------------------------------------

struct PanelFailure {
    const char* name;
    const char* script;  // options of the script; "text": a text file instead of a panel
    const char* extra;   // further algo options
    int status;
    const char* message;   // the last line of standard error
    const char* notFound;  // the line before it, or "" for none
};

extern const PanelFailure PANEL_FAILURES[];
extern const size_t PANEL_FAILURE_COUNT;

class CnvPanelFailure : public testing::TestWithParam<PanelFailure>, public CnvPanelFixture {
protected:
    // Every row's panel, made by one run of the script.
    static void SetUpTestSuite() {
        CnvPanelFixture maker;
        if (!maker.prepare()) return;
        panels = new testkit::TempDir;
        std::string batch;
        for (size_t i = 0; i < PANEL_FAILURE_COUNT; ++i) {
            const PanelFailure& c = PANEL_FAILURES[i];
            if (std::string(c.script) == "text") {
                testkit::writeFile(panels->file(std::string(c.name) + ".h5"), "not a panel\n");
            } else {
                batch += panels->file(std::string(c.name) + ".h5") + " " + c.script + "\n";
            }
        }
        testkit::writeFile(panels->file("batch"), batch);
        maker.makePon("--batch " + panels->file("batch"), "");
    }
    static void TearDownTestSuite() {
        delete panels;
        panels = nullptr;
    }
    void SetUp() override {
        if (!prepare() || !panels) FAIL() << "the copy-number set, samtools or h5py is missing";
    }
    static testkit::TempDir* panels;
};

testkit::TempDir* CnvPanelFailure::panels = nullptr;

TEST_P(CnvPanelFailure, EndsWithTheDatasetsMessageAndLeavesNoOutput) {
    const PanelFailure& c = GetParam();
    testkit::writeFile(dir.file("other.tsv"),
                       "##fileFormat  = tsv\n##title= counts\ncontig\tstart\tstop\tname\ts\n"
                       "chr1\t100\t200\ta\t1\nchr1\t300\t400\tb\t1\nchr1\t500\t600\tc\t1\n"
                       "chr1\t700\t800\td\t1\nchr1\t900\t1000\te\t1\n");
    const DriverRun r =
        runDriver(dir.path(), "-r ref.fa -i pon1.bam --algo CNV --pon " + panels->file(std::string(c.name) + ".h5") +
                                  " --dump_pon " + c.extra + " out.tsv");
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::vector<std::string> lines = testkit::splitText(r.err, '\n');
    ASSERT_FALSE(lines.empty());
    // A panel that cannot be used is an opening fault naming the file.
    EXPECT_EQ(lines.back(), "Error: CNV: cannot read panel of normals file " +
                                panels->file(std::string(c.name) + ".h5") + ": " + c.message)
        << r.err;
    const std::string before = lines.size() > 1 ? lines[lines.size() - 2] : "";
    if (*c.notFound) {
        EXPECT_EQ(before, c.notFound) << r.err;
    } else {
        EXPECT_EQ(r.err.find("is not found."), std::string::npos) << r.err;
    }
    EXPECT_EQ(shellIn(dir.path(), "ls -A | grep '^out\\|^\\.out' || true"), "");
}

#define NOT_FOUND(path) "Dataset at " path " is not found."
#define OMIT(name, path, message)                                              \
    PanelFailure {                                                             \
        name, "--omit " path, "--create_coverage", 1, message, NOT_FOUND(path) \
    }
#define OMIT_QUIET(name, path, message)                           \
    PanelFailure {                                                \
        name, "--omit " path, "--create_coverage", 1, message, "" \
    }
#define SHORT(name, path, message)                                   \
    PanelFailure {                                                   \
        name, "--shorten " path, "--create_coverage", 1, message, "" \
    }

const char* const FACTOR_NAMES = "Failed to load target names from Panel of Normals input file.";
const char* const RAW_NAMES = "Failed to load raw target names from Panel of Normals input file.";
const char* const PANEL_NAMES = "Failed to load panel target names from Panel of Normals input file.";
const char* const COUNT_SAMPLES = "Failed to load sample names from Panel of Normals input file.";
const char* const PANEL_SAMPLES = "Failed to load panel sample names from Panel of Normals input file.";
const char* const FACTORS =
    "Failed to load target factors (raw target count medians values) from Panel of Normals input file.";
const char* const VARIANCES = "Failed to load target variances from Panel of Normals input file.";
const char* const NORMALIZED = "Failed to load target normalized count from Panel of Normals input file.";
const char* const PINV = "Failed to load target count inverse matrix from Panel of Normals input file.";
const char* const REDUCED = "Failed to load reduced target count matrix from Panel of Normals input file.";
const char* const REDUCED_PINV =
    "Failed to load inverse of reduced target count matrix from Panel of Normals input file.";

const PanelFailure PANEL_FAILURES[] = {
    OMIT("noFactorNames", "/target_factors/index", FACTOR_NAMES),
    OMIT("noRawNames", "/raw_targets/index", RAW_NAMES),
    OMIT("noPanelNames", "/reduced_pon/axis1", PANEL_NAMES),
    OMIT("noTargets", "/targets/block0_values", "Failed to load target list from Panel of Normals input file."),
    OMIT("noRawTargets", "/raw_targets/block0_values",
         "Failed to load raw target list from Panel of Normals input file."),
    OMIT("noPanelTargets", "/log_normals_targets/block0_values",
         "Failed to load panel target list from Panel of Normals input file."),
    OMIT("noCountSamples", "/fnt_control_matrix/axis0", COUNT_SAMPLES),
    OMIT("noPanelSamples", "/log_normals/block0_items", PANEL_SAMPLES),
    OMIT_QUIET("noFactors", "/target_factors/values", FACTORS),
    OMIT_QUIET("noVariances", "/target_variances/block0_values", VARIANCES),
    OMIT("noCounts", "/fnt_control_matrix/block0_values", NORMALIZED),
    OMIT("noLogNormals", "/log_normals/block0_values", NORMALIZED),
    OMIT("noPinv", "/log_normals_pinv/block0_values", PINV),
    OMIT("noReduced", "/reduced_pon/block0_values", REDUCED),
    OMIT("noReducedPinv", "/reduced_pon_pinv/block0_values", REDUCED_PINV),
    OMIT_QUIET("noVersion", "/version/values", "Failed to load version from Panel of Normals input file."),
    PanelFailure{"textFile", "text", "--create_coverage", 1, "not an HDF5 file", ""},
    PanelFailure{"rankThreeMatrix", "--rank3 /log_normals_pinv/block0_values", "--create_coverage", 1, PINV, ""},
    PanelFailure{"rankThreeNames", "--rank3 /raw_targets/index", "--create_coverage", 1, RAW_NAMES, ""},
    SHORT("shortFactorNames", "/target_factors/index", FACTOR_NAMES),
    SHORT("shortRawNames", "/raw_targets/index", RAW_NAMES),
    SHORT("shortPanelNames", "/reduced_pon/axis1", PANEL_NAMES),
    SHORT("shortCountSamples", "/fnt_control_matrix/axis0", COUNT_SAMPLES),
    SHORT("shortPanelSamples", "/log_normals/block0_items", PANEL_SAMPLES),
    SHORT("shortFactors", "/target_factors/values", FACTORS),
    SHORT("targetListShort", "/targets/block0_values", FACTORS),
    SHORT("shortVariances", "/target_variances/block0_values", VARIANCES),
    SHORT("shortCounts", "/fnt_control_matrix/block0_values", NORMALIZED),
    SHORT("shortLogNormals", "/log_normals/block0_values", NORMALIZED),
    SHORT("shortPinv", "/log_normals_pinv/block0_values", PINV),
    SHORT("shortReduced", "/reduced_pon/block0_values", REDUCED),
    SHORT("shortReducedPinv", "/reduced_pon_pinv/block0_values", REDUCED_PINV),
    SHORT("shortSingular", "/log_normals_singular_values/block0_values",
          "Failed to load singular values from Panel of Normals input file."),
    PanelFailure{"otherCoverageTargets", "", "--coverage other.tsv --create_coverage", 1,
                 "ERROR: Target list in Coverage file does not match that in the Panel of Normals.", ""},
};
const size_t PANEL_FAILURE_COUNT = std::size(PANEL_FAILURES);

INSTANTIATE_TEST_SUITE_P(Cnv, CnvPanelFailure, testing::ValuesIn(PANEL_FAILURES),
                         [](const testing::TestParamInfo<PanelFailure>& info) { return std::string(info.param.name); });

}  // namespace
