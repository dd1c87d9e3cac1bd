// The panel of normals: our writer against h5py and h5dump, write/load round
// trips, the file's bytes, the edge cases of its target lists and versions,
// and the text dumps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "algo/TextOutputFile.h"
#include "algo/cnv/panel/PanelDump.h"
#include "algo/cnv/panel/PanelOfNormals.h"
#include "base/Exception.h"
#include "support/TestSupport.h"

namespace {

using testkit::runCommand;

// A small panel built in memory as panel creation builds one: Tf = 5
// targets by S0 = 4 samples of counts, T = 3 by S = 3 of log-normals, E = 2,
// k = 3, R = 6 raw targets; every value distinct.
struct SmallPanel {
    // `shift` moves the three factor matrices, the counts and the log-normals. Singular values,
    // factors, variances and targets stay the same, so two panels with different shifts still have
    // equal shapes and labels.
    explicit SmallPanel(double shift = 0) {
        // chr10 comes after chr2, which is not the alphabetical order, so a writer that sorted the
        // targets by text would be noticed.
        const char* contigs[] = {"chr1", "chr1", "chr2", "chr2", "chr10", "chr10"};
        for (int i = 0; i < 6; ++i) {
            auto t = std::make_unique<CnvTarget>();
            t->contig = contigs[i];
            t->start = uint32_t(99 + 1000 * i);  // 99: stored as 100
            t->end = uint32_t(200 + 1000 * i);
            t->name = "target_" + std::to_string(i);
            raw.push_back(t.get());
            records.push_back(std::move(t));
        }
        const int32_t T = 3, S = 3, E = 2;
        // These arrays are handed to the panel's constructor below and are not freed here.
        double* pinv = new double[S * T];
        double* reduced = new double[T * E];
        double* reducedPinv = new double[E * T];
        // Values follow the memory index, which makes the storage order visible in the file: the
        // listing expected further down begins 0.001 0.004 0.007, a step of three elements.
        for (int i = 0; i < S * T; ++i) pinv[i] = shift + 0.001 * (i + 1);
        // Column-major, 3 targets by 2 components: -1.5, -3, -4.5 belong to the first component
        // and -6, -7.5, -9 to the second. The file keeps this sequence but describes it as 2 rows
        // of 3.
        for (int i = 0; i < T * E; ++i) reduced[i] = shift - 1.5 * (i + 1);
        for (int i = 0; i < E * T; ++i) reducedPinv[i] = shift + 1e-7 * (i + 1);
        // Order matters among the plain integers: targets, samples, singular values, components.
        // T, S and k are all 3 here, so a swap among those three would go unnoticed; only E
        // differs.
        panel = std::make_unique<PanelOfNormals>(T, S, 3, E, pinv, std::vector<double>{9.5, 4.25, 1.125}, reduced,
                                                 reducedPinv, raw);
        counts = std::make_unique<TargetWeightMatrix>(5, 4);
        logNormals = std::make_unique<TargetWeightMatrix>(3, 3);
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 4; ++j) counts->set(i, j, shift + 10 * i + j + 0.5);
        // Row and column stay readable from the value: row 2, column 1 holds -0.25 x 7 = -1.75.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) logNormals->set(i, j, shift - 0.25 * (3 * i + j));
        // The count matrix uses the first five raw targets and the log-normals use three of them.
        // All three lists share the same records, so no target exists twice in memory.
        counts->targets.assign(raw.begin(), raw.begin() + 5);
        logNormals->targets = {raw[0], raw[2], raw[4]};
        counts->sampleNames = {"n1", "n2", "n3", "n4"};
        // n2 is missing, as if the sample filter had removed it, so the two sample lists really
        // differ in the file.
        logNormals->sampleNames = {"n1", "n3", "n4"};
        // The panel receives plain pointers and this struct keeps the ownership. A panel loaded
        // from a file is the other case: it reports ownsInputs.
        panel->normalizedCounts = counts.get();
        panel->logNormals = logNormals.get();
        // One factor for each row of the counts, but one variance for each row of the log-normals.
        panel->targetFactors = {11, 12, 13, 14, 15};
        panel->targetVariances = {0.5, 0.25, 0.125};
    }
    std::vector<std::unique_ptr<CnvTarget>> records;
    std::vector<CnvTarget*> raw;
    std::unique_ptr<TargetWeightMatrix> counts, logNormals;
    // Last member, so it is destroyed first, while the matrices and target records it points at
    // still exist.
    std::unique_ptr<PanelOfNormals> panel;
};

// Targets are compared by content, because a loaded panel has records of its own at other
// addresses.
std::string describeTargets(const std::vector<CnvTarget*>& targets) {
    std::string out;
    for (const CnvTarget* t : targets)
        out += std::string(t->contig) + ":" + std::to_string(t->start) + "-" + std::to_string(t->end) + " " + t->name +
               ";";
    return out;
}

std::string describeMatrix(const Matrix& m) {
    std::string out = std::to_string(m.rows) + "x" + std::to_string(m.cols) + ":";
    char value[32];
    for (int32_t i = 0; i < m.rows; ++i)
        for (int32_t j = 0; j < m.cols; ++j) {
            // Seventeen significant digits identify a double uniquely, so equal text means equal
            // values. The longest finite output, with space, sign and a three-digit exponent, has
            // 25 characters and fits the buffer.
            snprintf(value, sizeof value, " %.17g", m.get(i, j));
            out += value;
        }
    return out;
}

std::string describeCoverage(const TargetWeightMatrix& m) {
    std::string out = describeMatrix(m) + " samples:";
    for (const char* s : m.sampleNames) out += std::string(" ") + s;
    return out + " targets: " + describeTargets(m.targets);
}

// Every field of a panel as text, for field-by-field comparison.
std::string describe(const PanelOfNormals& p) {
    // Both input matrices are dereferenced below, so the panel must have its counts and
    // log-normals set.
    std::string out = std::to_string(p.numTargets) + " " + std::to_string(p.numSamples) + " " +
                      std::to_string(p.numSingularValues) + " " + std::to_string(p.numEigen) + " v" +
                      std::to_string(p.version) + "\n";
    out += "pinv " + describeMatrix(*p.logNormalsPinv) + "\nreduced " + describeMatrix(*p.reducedPon) +
           "\nreducedPinv " + describeMatrix(*p.reducedPonPinv) + "\n";
    const auto values = [](const std::vector<double>& v) {
        std::string s;
        // std::to_string prints six decimals, enough to show values such as 1.125 or 11 in full.
        // Keep the fixture's vectors within that precision, or a difference further down would not
        // appear in the text.
        for (double x : v) s += " " + std::to_string(x);
        return s;
    };
    out += "singular" + values(p.singularValues) + "\nvariances" + values(p.targetVariances) + "\nfactors" +
           values(p.targetFactors) + "\n";
    out += "raw " + describeTargets(p.rawTargets) + "\ncounts " + describeCoverage(*p.normalizedCounts) +
           "\nlogNormals " + describeCoverage(*p.logNormals) + "\n";
    return out;
}

// The path of the Python script that generates panel files; the macro has to be defined when this
// source is compiled.
const char* const MAKE_PON = CNV_MAKE_PON;

bool haveH5py() {
    return testkit::havePythonModules("h5py");
}

// ---- our writer and loader ----------------------------------------------------

TEST(PanelOfNormals, RoundTripRestoresEveryFieldWithZeroBasedStarts) {
    testkit::TempDir dir;
    SmallPanel small;
    small.panel->write(dir.file("p.h5"));
    const PanelOfNormals loaded(dir.file("p.h5"));
    EXPECT_TRUE(loaded.ownsInputs);
    EXPECT_EQ(describe(loaded), describe(*small.panel));
    // The file stores the start as 100, so the loader has to subtract the one that the writer
    // added. The comparison above covers this too; the literal pins the base itself.
    EXPECT_EQ(loaded.rawTargets[0]->start, 99u);
    // No temporary output may be left beside the finished file.
    EXPECT_EQ(testkit::temporaryOutputs(dir.file("p.h5")), std::vector<std::string>{});
}

TEST(PanelOfNormals, H5pyAndH5dumpSeeTheLayout) {
    // A missing tool is a failure and not a skip, so the layout check cannot drop out of a run
    // unnoticed.
    if (!haveH5py() || !testkit::haveTool("h5dump")) FAIL() << "h5py or h5dump missing";
    testkit::TempDir dir;
    SmallPanel small;
    small.panel->write(dir.file("p.h5"));
    // Every dataset: path, shape, element type, values.
    const char* listing =
        "import h5py, sys\n"
        "def show(name, d):\n"
        "    if not isinstance(d, h5py.Dataset): return\n"
        "    s = h5py.check_string_dtype(d.dtype)\n"
        "    kind = 'vstr' if s is not None and s.length is None else d.dtype.str\n"
        "    vals = [v.decode() for v in d[()].ravel()] if s is not None else ['%.17g' % v for v in d[()].ravel()]\n"
        "    print('/' + name, d.shape, kind, ' '.join(vals))\n"
        "h5py.File(sys.argv[1], 'r').visititems(show)\n";
    testkit::writeFile(dir.file("list.py"), listing);
    // The script prints one line per dataset, in the order in which h5py visits names.
    const auto r = runCommand("/usr/bin/python3 " + dir.file("list.py") + " " + dir.file("p.h5"));
    ASSERT_EQ(r.status, 0);
    // Matrices appear with samples or components first: 5 targets by 4 samples of counts are
    // listed as (4, 5), and the first five numbers, 0.5 to 40.5, all belong to n1. Target lists
    // are flat strings, three per target, so 5 targets give 15 entries and 6 give 18. Starts are
    // one-based here.
    EXPECT_EQ(r.output,
              "/fnt_control_matrix/axis0 (4,) vstr n1 n2 n3 n4\n"
              "/fnt_control_matrix/block0_values (4, 5) <f8 0.5 10.5 20.5 30.5 40.5 1.5 11.5 21.5 31.5 41.5 2.5 12.5 "
              "22.5 32.5 42.5 3.5 13.5 23.5 33.5 43.5\n"
              "/log_normals/block0_items (3,) vstr n1 n3 n4\n"
              "/log_normals/block0_values (3, 3) <f8 0 -0.75 -1.5 -0.25 -1 -1.75 -0.5 -1.25 -2\n"
              "/log_normals_pinv/block0_values (3, 3) <f8 0.001 0.0040000000000000001 0.0070000000000000001 0.002 "
              "0.0050000000000000001 0.0080000000000000002 0.0030000000000000001 0.0060000000000000001 "
              "0.0090000000000000011\n"
              "/log_normals_singular_values/block0_values (3,) <f8 9.5 4.25 1.125\n"
              "/log_normals_targets/block0_values (9,) vstr chr1 100 200 chr2 2100 2200 chr10 4100 4200\n"
              "/num_target_cols/values (1,) <f8 3\n"
              "/raw_targets/block0_values (18,) vstr chr1 100 200 chr1 1100 1200 chr2 2100 2200 chr2 3100 3200 "
              "chr10 4100 4200 chr10 5100 5200\n"
              "/raw_targets/index (6,) vstr target_0 target_1 target_2 target_3 target_4 target_5\n"
              "/reduced_pon/axis1 (3,) vstr target_0 target_2 target_4\n"
              "/reduced_pon/block0_values (2, 3) <f8 -1.5 -3 -4.5 -6 -7.5 -9\n"
              "/reduced_pon_pinv/block0_values (2, 3) <f8 9.9999999999999995e-08 2.9999999999999999e-07 "
              "4.9999999999999998e-07 1.9999999999999999e-07 3.9999999999999998e-07 5.9999999999999997e-07\n"
              "/target_factors/index (5,) vstr target_0 target_1 target_2 target_3 target_4\n"
              "/target_factors/values (5,) <f8 11 12 13 14 15\n"
              "/target_variances/block0_values (3,) <f8 0.5 0.25 0.125\n"
              "/targets/block0_values (15,) vstr chr1 100 200 chr1 1100 1200 chr2 2100 2200 chr2 3100 3200 chr10 "
              "4100 4200\n"
              "/version/values (1,) <f8 6\n");
    // Exactly 18 datasets in 13 groups under the root, no attributes.
    const auto h = runCommand("h5dump -H " + dir.file("p.h5") +
                              " | awk '/^ *DATASET /{d++} /^ *GROUP /{g++} /ATTRIBUTE/{a++} END{print d, g, a+0}'");
    // The group count includes the root itself. Adding 0 makes awk print 0 for a counter that was
    // never touched, where it would otherwise print nothing.
    EXPECT_EQ(h.output, "18 14 0\n");
}

TEST(PanelOfNormals, SamePanelSameBytesAndAnOverwriteReplacesTheFile) {
    testkit::TempDir dir;
    SmallPanel small, other(100);
    small.panel->write(dir.file("a.h5"));
    // Object times have a resolution of one second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    small.panel->write(dir.file("b.h5"));
    // The two writes are more than a second apart, so any stored creation time would make the
    // bytes differ.
    EXPECT_EQ(testkit::readFile(dir.file("a.h5")), testkit::readFile(dir.file("b.h5")));

    // Fewer raw targets make this panel differ from the first in the size of its lists as well as
    // in its values, so remains of the old file would be easier to notice.
    other.panel->rawTargets.resize(2);
    other.panel->write(dir.file("c.h5"));
    other.panel->write(dir.file("a.h5"));
    // c.h5 was written to a fresh path and a.h5 over an existing panel. Equal bytes mean that
    // nothing of the previous content, not even unused space, carried over.
    EXPECT_EQ(testkit::readFile(dir.file("a.h5")), testkit::readFile(dir.file("c.h5")));
    EXPECT_EQ(describe(PanelOfNormals(dir.file("a.h5"))), describe(*other.panel));
}

TEST(PanelOfNormals, EmptyRawTargetsWriteNoGroupAndTheLoadFails) {
    testkit::TempDir dir;
    SmallPanel small;
    small.panel->rawTargets.clear();
    small.panel->write(dir.file("p.h5"));
    if (testkit::haveTool("h5ls")) {
        // Only the output is checked, since grep -c exits with status 1 when it counts zero lines.
        EXPECT_EQ(runCommand("h5ls " + dir.file("p.h5") + " | grep -c raw_").output, "0\n");
    }
    // Writing without raw targets succeeds; the absence is first reported when the file is read
    // back.
    EXPECT_THROW_MSG(PanelOfNormals(dir.file("p.h5")), RuntimeError,
                     "Failed to load raw target names from Panel of Normals input file.\n");
}

TEST(PanelOfNormals, AWriteThatCannotStartLeavesNothing) {
    testkit::TempDir dir;
    SmallPanel small;
    testkit::writeFile(dir.file("file"), "old");
    // The first path lies in a folder that does not exist; the second uses an ordinary file as if
    // it were a folder.
    for (const char* path : {"absent/p.h5", "file/p.h5"})
        EXPECT_THROW_MSG(small.panel->write(dir.file(path)), InvalidArgument,
                         "Failed to open Panel of Normals input file.");
    EXPECT_EQ(testkit::readFile(dir.file("file")), "old");
    // ls -A also lists names that begin with a dot, so a hidden temporary file would be seen.
    EXPECT_EQ(runCommand("ls -A " + dir.path()).output, "file\n");
}

// ---- files made by the script ---------------------------------------------------

// Files made by one batch run of the script over six targets of one contig:
// a target list of 3n + 1 strings loads n targets, another version is kept.
TEST(ScriptPanel, LoadsListsWithAStringOverAndOtherVersions) {
    if (!haveH5py()) FAIL() << "h5py missing";
    testkit::TempDir dir;
    // A FASTA index line: name, length, offset of the first base, bases per line and bytes per
    // line. The offset 6 is the length of ">chr1" plus its newline, and 61 is 60 bases plus a
    // newline.
    testkit::writeFile(dir.file("ref.fai"), "chr1\t5000\t6\t60\t61\n");
    // Each line of the batch file is one output path followed by the options for that panel alone;
    // the first has none.
    testkit::writeFile(dir.file("batch"), dir.file("plain.h5") + "\n" + dir.file("over.h5") +
                                              " --extra /targets/block0_values\n" + dir.file("v75.h5") +
                                              " --version 7.5\n");
    // The sizes are those of SmallPanel and apply to all three panels of the batch.
    ASSERT_EQ(runCommand("/usr/bin/python3 " + std::string(MAKE_PON) + " --batch " + dir.file("batch") + " --fai " +
                         dir.file("ref.fai") +
                         " --size R=6 --size Tf=5 --size T=3 --size S0=4 --size S=3 --size E=2 --size k=3")
                  .status,
              0);
    const struct {
        const char* file;
        double version;
    } cases[] = {{"plain.h5", 6.0}, {"over.h5", 6.0}, {"v75.h5", 7.5}};
    for (const auto& c : cases) {
        const PanelOfNormals p(dir.file(c.file));
        // over.h5 has one string too many: 3 x 5 + 1 = 16, and 16 / 3 rounds down to 5 targets.
        // The leftover string is dropped and is no reason to refuse the file.
        EXPECT_EQ(p.normalizedCounts->rows, 5) << c.file;
        EXPECT_EQ(p.normalizedCounts->targets.size(), 5u) << c.file;
        // 6 and 7.5 are exact in binary, so plain equality is enough.
        EXPECT_EQ(p.version, c.version) << c.file;
        EXPECT_EQ(p.numTargets, 3) << c.file;
        EXPECT_EQ(p.numEigen, 2) << c.file;
    }
}

// ---- text dumps -------------------------------------------------------------------

TEST(PanelDump, MatrixValuesAndTargetTexts) {
    testkit::TempDir dir;
    RowMajorMatrix m(2, 3);
    const double values[] = {0.1234567, 1e-07, 3, -2.5, 0, 1234567};
    // Filled through the storage in row order: the first three values form row a.
    for (int i = 0; i < 6; ++i) m.data[i] = values[i];
    writeMatrixText(m, dir.file("m.txt"), "h", {"a", "b"})->keep();
    // Numbers have six significant digits, so 1234567 becomes 1.23457e+06 and trailing zeros are
    // dropped.
    EXPECT_EQ(testkit::readFile(dir.file("m.txt")), "h\na\t0.123457\t1e-07\t3\nb\t-2.5\t0\t1.23457e+06\n");
    writeMatrixText(m, dir.file("n.txt"), "", {"", "b"})->keep();
    // An empty heading writes no line at all, not a blank one. An empty row name also drops its
    // tab, and this is decided row by row, as row b keeps its label.
    EXPECT_EQ(testkit::readFile(dir.file("n.txt")), "0.123457\t1e-07\t3\nb\t-2.5\t0\t1.23457e+06\n");
    // The count limits the output: only the first two of the six values are written.
    writeValuesText(dir.file("v.txt"), values, 2)->keep();
    EXPECT_EQ(testkit::readFile(dir.file("v.txt")), "0.123457\n1e-07\n");
    CnvTarget t;
    t.contig = "chr1";
    t.end = 100;
    t.name = "x";
    writeTargetListText(dir.file("t.txt"), {&t})->keep();
    // The start was not set above, and its default of 0 is printed as 1, while the end stays 100:
    // the text uses one-based inclusive positions.
    EXPECT_EQ(testkit::readFile(dir.file("t.txt")), "chr1\t1\t100\tx\n");
    // The message carries both the path and the system's reason, and it ends with a newline.
    EXPECT_THROW_MSG(writeValuesText(dir.file("absent/v.txt"), values, 1), RuntimeError,
                     "Error: CNV: Failed to open file " + dir.file("absent/v.txt") + ": No such file or directory\n");
}

TEST(PanelDump, LongPrefixesAreKeptWhole) {
    testkit::TempDir dir;
    SmallPanel small;
    // A prefix of more than 254 characters, in folders of ordinary names.
    const std::string folder = dir.file(std::string(120, 'd') + "/" + std::string(120, 'e'));
    // Two nested names of 120 characters are used because file systems commonly limit a single
    // name to 255 bytes, while a whole path may be longer.
    ASSERT_EQ(runCommand("mkdir -p " + folder).status, 0);
    const std::string prefix = folder + "/pon";
    // The two names, the slash between them and "/pon" make 245 characters; the temporary folder's
    // own path must supply the rest. Without this check a short temporary path would quietly turn
    // the test into an ordinary one.
    ASSERT_GT(prefix.size(), 254u);
    std::vector<std::unique_ptr<TextOutputFile>> files = small.panel->dump(prefix);
    // Every returned output has to be kept before the files are read back below.
    for (auto& f : files) f->keep();
    // The array was filled column by column for 2 components by 3 targets, so the first printed
    // row takes elements 0, 2 and 4.
    EXPECT_EQ(testkit::readFile(prefix + "_reduced_counts_inverse.txt"), "1e-07\t3e-07\t5e-07\n2e-07\t4e-07\t6e-07\n");
    EXPECT_EQ(testkit::readFile(prefix + "_targetFactor.txt"), "11\n12\n13\n");
    // Only the log-normal targets are listed, raw targets 0, 2 and 4. Starts are raised by one,
    // 2099 to 2100, and ends are printed unchanged.
    EXPECT_EQ(testkit::readFile(prefix + "_logNormTargetList.txt"),
              "chr1\t100\t200\ttarget_0\nchr2\t2100\t2200\ttarget_2\nchr10\t4100\t4200\ttarget_4\n");
}

}  // namespace
