// QualCal through the driver on a seeded simulation: accuracy against the
// simulated truth, identical tables across threads, chunking, shards and
// merged partial tables, refused partial tables, the option messages, and
// the table applied by -q / QualCalFilter (calibration, OQ, BI/BD, stability).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

struct Result {
    int status;
    std::string err;
};

// The simulation (made once per executable) and a driver runner.
class Sim {
public:
    // Built on the first call and kept until the process ends, so the tests share one directory
    // and see each other's files. A null from make() is kept as well: later tests then fail at
    // once without trying the simulation again.
    static const Sim* get() {
        static Sim* sim = make();
        return sim;
    }
    std::string file(const std::string& name) const { return dir_->file(name); }
    // Runs in the simulation's directory, so `args` can use bare file names; it is pasted into a
    // shell line, where spaces separate words. Standard error goes to one file that the next run
    // overwrites, so its text is read back here. Standard output is dropped.
    Result driver(const std::string& args) const {
        const std::string errPath = file("stderr.txt");
        const auto r = testkit::runCommand("cd " + dir_->path() + " && " + testkit::binaryPath("driver") + " " + args +
                                           " >/dev/null 2>" + errPath);
        return {r.status, testkit::readFile(errPath)};
    }
    // Hands back the collected output without the exit status, so callers have to judge a command
    // by its text.
    std::string shell(const std::string& command) const {
        return testkit::runCommand("cd " + dir_->path() + " && " + command).output;
    }

private:
    // Gives null when VARIANT_SOURCE_DIR is unset, pysam is missing or a simulation fails.
    // Otherwise the directory holds the main simulation and, under other/, one of 300 reads with
    // different read group names, whose table a merge must refuse.
    static Sim* make() {
        const char* source = getenv("VARIANT_SOURCE_DIR");
        const std::string python = testkit::PYTHON;
        if (!source || !testkit::havePythonModules("pysam")) return nullptr;
        auto* sim = new Sim;
        sim->dir_ = std::make_unique<testkit::TempDir>();
        const std::string script = std::string(source) + "/variant/test/algo/qcal/simulate_qualcal.py";
        if (testkit::runCommand(python + " " + script + " " + sim->dir_->path()).status != 0 ||
            testkit::runCommand(python + " " + script + " " + sim->dir_->path() +
                                "/other --reads 300 --rg-prefix other")
                    .status != 0) {
            // ADD_FAILURE records the failure and goes on; the fatal macros return without a value
            // and so do not compile in a function that returns a pointer.
            ADD_FAILURE() << "simulation failed";
            return nullptr;
        }
        return sim;
    }
    std::unique_ptr<testkit::TempDir> dir_;
};

// Declares `sim` in the test's own scope, so it goes first in the body, and once. A missing
// simulation counts as a failure, and FAIL returns from the test before `sim` could be
// dereferenced.
#define SIM_OR_SKIP()            \
    const Sim* sim = Sim::get(); \
    if (!sim) FAIL() << "python3 with pysam is needed for the simulation"

// A piece of command line that ends inside the arguments of the algo: driver options go in front
// of it, further QualCal options and the output file behind it.
const char* const CALIBRATE = "-r ref.fa -i sim.bam --algo QualCal -k known.vcf.gz";

// The rows of the table named `name`.
std::vector<std::vector<std::string>> tableRows(const std::string& text, const std::string& name) {
    // Finds the title line of the table, skips the column heading after it and collects
    // tab-separated rows up to a blank line or the end. An unknown name gives no rows and no
    // error, so callers count what they checked. A row ending in a tab gets no empty last field.
    std::istringstream in(text);
    std::string line;
    std::vector<std::vector<std::string>> rows;
    bool inside = false, header = false;
    while (std::getline(in, line)) {
        // Compares the whole line, so a name that is just the beginning of another table's name
        // does not match.
        if (line == "#:BREVANTO_QCAL_TABLE:" + name + ":") {
            inside = header = true;
            continue;
        }
        if (!inside) continue;
        if (line.empty()) break;
        if (header) {
            header = false;
            continue;
        }
        std::vector<std::string> fields;
        std::istringstream f(line);
        std::string field;
        while (std::getline(f, field, '\t')) fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

// The table of the default run, made once.
const std::string& defaultTable(const Sim* sim) {
    // The first caller runs the driver, later ones get the same string. The run also leaves t.txt
    // in the simulation directory; tests that ignore the returned text call this for that file,
    // which lets each of them run alone or in any order.
    static const std::string text = [&] {
        const Result r = sim->driver(std::string("-t 8 ") + CALIBRATE + " t.txt");
        EXPECT_EQ(r.status, 0) << r.err;
        return testkit::readFile(sim->file("t.txt"));
    }();
    return text;
}

TEST(QualCalDriver, MatchesSimulatedTruth) {
    SIM_OR_SKIP();
    const std::string& table = defaultTable(sim);
    std::map<std::pair<std::string, std::string>, std::pair<long, long>> truth;  // bases, errors
    std::istringstream in(testkit::readFile(sim->file("truth.tsv")));
    std::string group, q;
    long bases, errors;
    while (in >> group >> q >> bases >> errors) truth[{group, q}] = {bases, errors};
    int checked = 0;
    for (const auto& row : tableRows(table, "RecalTable1")) {
        // Columns used: 0 read group, 1 reported quality, 2 event type, 3 empirical quality, 4
        // bases, 5 errors. The truth is compared with the M rows only.
        if (row[2] != "M") continue;
        const auto it = truth.find({row[0], row[1]});
        ASSERT_NE(it, truth.end()) << row[0] << " " << row[1];
        const auto [b, e] = it->second;
        EXPECT_EQ(std::stol(row[4]), b) << row[0] << " Q" << row[1];
        // The Phred scale: 1 error in 1000 bases gives -10 * log10(0.001) = 30. With no errors the
        // result is infinite, which is printed but not compared, as the check below asks for 500.
        const double trueQ = -10.0 * std::log10(double(e) / double(b));
        printf("%s Q%s: %ld bases, %ld errors (table %s), true Q %.2f, empirical %s\n", row[0].c_str(), row[1].c_str(),
               b, e, row[5].c_str(), trueQ, row[3].c_str());
        // With 500 errors the random scatter is about 1/sqrt(500), or 4.5 percent, which is some
        // 0.2 in quality. A tolerance of 1.0 therefore tests the table and not chance.
        if (e >= 500) {
            EXPECT_NEAR(std::stod(row[3]), trueQ, 1.0) << row[0] << " Q" << row[1];
            ++checked;
        }
    }
    // Keeps the loop from passing without having checked anything. The number follows from the
    // simulated groups and qualities and has to change with them.
    EXPECT_EQ(checked, 8);
}

TEST(QualCalDriver, SameTableForThreadsChunksAndShards) {
    SIM_OR_SKIP();
    const std::string& table = defaultTable(sim);
    // Thread count, traversal parameters and chunk size differ from the default run; none of them
    // may show in the table, which is compared byte for byte.
    const struct {
        const char* options;
        const char* algoOptions;
    } runs[] = {
        {"-t 1", ""},
        {"-t 8 --traverse_param 20000/500", "--chunk_size 0"},
        {"-t 3 --traverse_param 7000/300", "--chunk_size 5"},
    };
    for (const auto& run : runs) {
        const Result r = sim->driver(std::string(run.options) + " " + CALIBRATE + " " + run.algoOptions + " same.txt");
        ASSERT_EQ(r.status, 0) << r.err;
        // EXPECT_TRUE on a comparison names the options on a mismatch and does not print two whole
        // tables.
        EXPECT_TRUE(testkit::readFile(sim->file("same.txt")) == table) << run.options << " " << run.algoOptions;
    }
    // Two QualCal segments in one run count independently.
    const Result two = sim->driver(std::string("-t 4 ") + CALIBRATE + " a.txt --algo QualCal -k known.vcf.gz b.txt");
    ASSERT_EQ(two.status, 0) << two.err;
    EXPECT_TRUE(testkit::readFile(sim->file("a.txt")) == table);
    EXPECT_TRUE(testkit::readFile(sim->file("b.txt")) == table);
    // Three sharded runs merged give the same table.
    const char* shards[] = {"--shard chr1:1-150000", "--shard chr1:150001-400000", "--shard chr2 --shard NO_COOR"};
    for (int i = 0; i < 3; ++i) {
        const Result r = sim->driver(std::string("-t 4 ") + shards[i] + " " + CALIBRATE + " p" + std::to_string(i + 1));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The output comes first, then the partial tables. No reference or BAM is given, since --merge
    // refuses them.
    const Result merged = sim->driver("--algo QualCal --merge m.txt p1 p2 p3");
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_TRUE(testkit::readFile(sim->file("m.txt")) == table);
    // A partial table of a region without reads merges to nothing: the
    // table of a run that counts nothing.
    ASSERT_EQ(sim->driver(std::string("--interval chr1:1-100 ") + CALIBRATE + " empty.txt").status, 0);
    const std::string empty = testkit::readFile(sim->file("empty.txt"));
    EXPECT_NE(empty.find("#:BREVANTO_QCAL_TABLE:6:0\n#:BREVANTO_QCAL_TABLE:RecalTable1:\n"), std::string::npos);
    EXPECT_NE(empty.find("78\t0\t93\n79\t0\t79\n"), std::string::npos);
}

TEST(QualCalDriver, RefusesBadPartialTables) {
    SIM_OR_SKIP();
    ASSERT_EQ(sim->driver(std::string("-t 4 --shard chr2 ") + CALIBRATE + " good").status, 0);
    // Same reads and known sites as `good`, with just the cycle limit changed, so the refusal has
    // to come from the arguments recorded in the table.
    ASSERT_EQ(sim->driver(std::string("-t 4 --shard chr2 ") + CALIBRATE + " --cycle_val_max 400 cycles").status, 0);
    ASSERT_EQ(sim->driver("-t 2 --shard chr2 -r ref.fa -i other/sim.bam --algo QualCal otherbam").status, 0);
    const std::string good = testkit::readFile(sim->file("good"));
    testkit::writeFile(sim->file("truncated"), good.substr(0, good.size() / 2));
    std::string flipped = good;
    // Flips a single bit in the middle and keeps the length, so this case reaches the checksum
    // where the truncated file fails earlier.
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x10);
    testkit::writeFile(sim->file("flipped"), flipped);
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"truncated", "Error: File truncated terminated unexpectedly"},
        {"flipped", "QualCal: partial table flipped is damaged: checksum mismatch"},
        {"cycles", "QualCal: partial table cycles does not match good: other recalibration arguments"},
        {"otherbam",
         "QualCal: partial table otherbam does not match good: read group PUunit-otherA in place of "
         "PUunit-rgA"},
        {"missing", "Error: Failed to open file missing: No such file or directory"},
    };
    for (const auto& c : cases) {
        // `good` comes first and is the table the second one is measured against, as the "does not
        // match good" messages show. The file named missing is not created by this test.
        const Result r = sim->driver(std::string("--algo QualCal --merge m2.txt good ") + c.file);
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.file << ":\n" << r.err;
        // A refused merge must leave neither the output nor a temporary file that was to become
        // it.
        EXPECT_FALSE(testkit::pathExists(sim->file("m2.txt"))) << c.file;
        EXPECT_TRUE(testkit::temporaryOutputs(sim->file("m2.txt")).empty()) << c.file;
    }
}

// "path quality" -> {bases, errors} of the BAMs, from calibration_bins.py.
std::map<std::pair<std::string, int>, std::pair<long, long>> qualityBins(const Sim* sim, const std::string& bams) {
    // Not null here: a Sim exists only if make() found this variable set.
    const char* source = getenv("VARIANT_SOURCE_DIR");
    const std::string python = testkit::PYTHON;
    std::istringstream in(sim->shell(python + " " + source + "/variant/test/algo/qcal/calibration_bins.py " + bams));
    // If the script prints nothing, the map stays empty and no error is raised; the counts checked
    // by the caller then fail.
    std::map<std::pair<std::string, int>, std::pair<long, long>> bins;
    std::string path;
    int q;
    long bases, errors;
    while (in >> path >> q >> bases >> errors) bins[{path, q}] = {bases, errors};
    return bins;
}

TEST(QualCalDriver, RecalibratedQualitiesMatchTheErrors) {
    SIM_OR_SKIP();
    defaultTable(sim);
    const Result r = sim->driver("-t 8 -r ref.fa -i sim.bam -q t.txt --algo ReadWriter r.bam");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testkit::runCommand("samtools quickcheck " + sim->file("r.bam")).status, 0);
    // Every bin with 500 errors lies near its quality after recalibration;
    // before it, the bins are off. The top bin (29) is at an empirical 30.02,
    // so 1.1 is allowed: a cycle cell of the quality-37 reads holds about six
    // errors here, and the estimate's prior pulls its correction towards the
    // quality's value, so the bases of true Q30 to Q31.5 land in bin 29. A
    // table of ten times the reads spreads them over 29, 30 and 31 (empirical
    // 29.35, 30.02 and 31.45).
    int calibrated = 0, off = 0;
    for (const auto& [key, counts] : qualityBins(sim, "r.bam sim.bam")) {
        const auto [bases, errors] = counts;
        const double q = -10.0 * std::log10(double(errors) / double(bases));
        printf("%s Q%d: %ld bases, %ld errors, empirical Q %.2f\n", key.first.c_str(), key.second, bases, errors, q);
        // Bins with few errors have too noisy an empirical quality to judge, so they are printed
        // and left out of both counts.
        if (errors < 500) continue;
        if (key.first == "r.bam") {
            EXPECT_NEAR(q, key.second, 1.1) << "recalibrated Q" << key.second;
            ++calibrated;
        } else {
            // Counts the bins of the input that miss their reported quality by more than 1.0.
            off += std::fabs(q - key.second) > 1.0;
        }
    }
    EXPECT_GE(calibrated, 4);
    // Shows that the input really was miscalibrated; without this, a recalibration that changed
    // nothing could pass on good input.
    EXPECT_EQ(off, 4);
    // A table of the recalibrated reads is flat.
    ASSERT_EQ(sim->driver("-t 8 -r ref.fa -i r.bam --algo QualCal -k known.vcf.gz t2.txt").status, 0);
    int flat = 0;
    for (const auto& row : tableRows(testkit::readFile(sim->file("t2.txt")), "RecalTable1")) {
        // The same columns as in the first table, but now the empirical quality is held against
        // the reported one: after recalibration the two should agree within 1.0.
        if (row[2] != "M" || std::stod(row[5]) < 500) continue;
        EXPECT_NEAR(std::stod(row[3]), std::stod(row[1]), 1.0) << row[0] << " Q" << row[1];
        ++flat;
    }
    EXPECT_GE(flat, 4);
    // The plot data of both tables: the After rows are accurate.
    ASSERT_EQ(sim->driver("--algo QualCal --plot --before t.txt --after t2.txt p.csv").status, 0);
    const std::vector<std::string> lines = testkit::splitText(testkit::readFile(sim->file("p.csv")), '\n');
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0],
              "ReadGroup,CovariateValue,CovariateName,EventType,Observations,Errors,EmpiricalQuality,"
              "AverageReportedQuality,Accuracy,Recalibration");
    std::map<std::string, int> labels;
    int accurate = 0;
    bool insertion45 = false;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = testkit::splitText(lines[i], ',');
        // Fatal, because the fields up to index 9 are read below without another size check.
        ASSERT_EQ(f.size(), 10u) << lines[i];
        ++labels[f[9]];
        insertion45 = insertion45 || (f[2] == "QualityScore" && f[3] == "Base Insertion" && f[1] == "45");
        // Fields: 2 covariate name, 3 event type, 5 errors, 8 accuracy, 9 Before or After.
        // Accuracy near 0 means that the empirical and reported qualities agree.
        if (f[9] != "After" || f[2] != "QualityScore" || f[3] != "Base Substitution" || std::stod(f[5]) < 500)
            continue;
        EXPECT_NEAR(std::stod(f[8]), 0.0, 1.0) << lines[i];
        ++accurate;
    }
    EXPECT_GE(accurate, 4);
    EXPECT_TRUE(insertion45);
    // Has to come before the two lookups: operator[] inserts a missing label, so asking for an
    // absent "Before" would raise the size from 1 to 2 and hide the gap.
    EXPECT_EQ(labels.size(), 2u);
    EXPECT_GT(labels["Before"], 0);
    EXPECT_GT(labels["After"], 0);
    // A table that cannot be loaded leaves no plot file.
    const Result missing = sim->driver("--algo QualCal --plot --before t.txt --after none.txt p2.csv");
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.err.find("Error: QualCal failed to load table file none.txt"), std::string::npos) << missing.err;
    EXPECT_FALSE(testkit::pathExists(sim->file("p2.csv")));
    // BI and BD by default, one character per base.
    EXPECT_EQ(sim->shell("samtools view r.bam | awk '{n = length($10); bi = bd = 0; for (i = 12; i <= NF; i++) {"
                         " if ($i ~ /^BI:Z:/ && length($i) == n + 5) bi = 1; if ($i ~ /^BD:Z:/ && length($i) == n + 5) "
                         "bd = 1 } if (!bi || !bd) bad++ } END {print bad + 0}'"),
              "0\n");
}

TEST(QualCalDriver, OriginalQualitiesKeptAndRestored) {
    SIM_OR_SKIP();
    defaultTable(sim);
    // keep_oq=true stores the incoming qualities in the OQ tag, and indel=false leaves out BI and
    // BD.
    ASSERT_EQ(sim->driver("-t 4 -r ref.fa -i sim.bam --read_filter QualCalFilter,table=t.txt,keep_oq=true,indel=false "
                          "--algo ReadWriter k.bam")
                  .status,
              0);
    // Takes the qualities back from OQ, so this run needs neither a table nor a reference.
    ASSERT_EQ(sim->driver("-t 4 -i k.bam --read_filter QualCalFilter,use_oq=true --algo ReadWriter u.bam").status, 0);
    // Digest of name, flag and quality string in file order. The later commands print the same
    // three columns, so equal digests mean equal qualities read by read.
    const std::string input = sim->shell("samtools view sim.bam | cut -f 1,2,11 | md5sum");
    // substr from 6 drops the five characters of OQ:Z:, which leaves the stored qualities in the
    // layout of the input digest. A read without the tag would drop out and change the digest.
    EXPECT_EQ(sim->shell("samtools view k.bam | awk -F'\\t' '{for (i = 12; i <= NF; i++) if ($i ~ /^OQ:Z:/) "
                         "print $1 \"\\t\" $2 \"\\t\" substr($i, 6)}' | md5sum"),
              input);
    // Makes sure that the first run did change the qualities; otherwise the restored file would
    // match the input trivially.
    EXPECT_NE(sim->shell("samtools view k.bam | cut -f 1,2,11 | md5sum"), input);
    EXPECT_EQ(sim->shell("samtools view u.bam | cut -f 1,2,11 | md5sum"), input);
    // grep -c prints 0 but exits with 1 when nothing matches; `|| true` turns that into success.
    EXPECT_EQ(sim->shell("samtools view k.bam u.bam | grep -c 'BI:Z:\\|BD:Z:' || true"), "0\n");
    EXPECT_EQ(sim->shell("samtools view u.bam | grep -c 'OQ:Z:' || true"), "0\n");
}

TEST(QualCalDriver, RecalibratedRecordsSameAtEveryThreadCountAndShards) {
    SIM_OR_SKIP();
    defaultTable(sim);
    // Uses the same three-way split as the merge test, this time for the records written with the
    // table applied.
    testkit::expectSameRecordsInEveryRun(
        sim->file(""), "-q t.txt --algo ReadWriter", "sim.bam", "20000/500",
        {"--shard chr1:1-150000", "--shard chr1:150001-400000", "--shard chr2 --shard NO_COOR"});
}

TEST(QualCalDriver, OptionMessages) {
    SIM_OR_SKIP();
    // Known sites whose header gives chr1 a length of 5, for the case that must be refused as
    // incompatible with the reference.
    testkit::writeFile(sim->file("badcontig.vcf"),
                       "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=5>\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr1\t2\t.\tA\tC\t50\tPASS\t.\n");
    const bool indexed = testkit::haveTool("bgzip") && testkit::haveTool("tabix");
    // bgzip replaces the plain file with badcontig.vcf.gz, the name used in the case list. Without
    // both tools the file stays plain and the loop passes over that case.
    if (indexed) sim->shell("bgzip -f badcontig.vcf && tabix -f -p vcf badcontig.vcf.gz");
    // The first word after the algo's options is taken as the output, which is why `extra` and a
    // repeated out.txt are errors. An option at the end without its value, as in the bare
    // --chunk_size case, is reported as unknown.
    const struct {
        const char* args;
        const char* message;
    } cases[] = {
        {"--algo QualCal", "QualCal: missing output file"},
        {"--algo QualCal out.txt",
         "QualCal: --merge or --plot option is expected, or missing input reference and bam files"},
        {"--algo QualCal --merge --plot out.txt", "QualCal: --merge and --plot options are mutally exclusive"},
        {"--algo QualCal --merge out.txt", "QualCal: no partial files for merge"},
        {"--algo QualCal --plot out.txt", "QualCal: no input for plot"},
        {"--algo QualCal --merge out.txt p1 out.txt", "QualCal: output out.txt is also a partial table to merge"},
        {"--algo QualCal --plot --after out.txt out.txt", "QualCal: output out.txt is also a table to plot"},
        {"-r ref.fa -i sim.bam --algo QualCal --merge out.txt p1",
         "QualCal: --merge must not have input reference or bam files"},
        {"-r ref.fa -i sim.bam --algo QualCal --plot out.txt",
         "QualCal: --plot must not have input reference or bam files"},
        {"-i sim.bam --algo QualCal out.txt", "Error: QualCal: Missing reference"},
        {"-r ref.fa --algo QualCal out.txt", "Error: QualCal: Missing bam input"},
        {"-r ref.fa -i sim.bam --algo QualCal --bogus out.txt", "QualCal: unknown option"},
        {"-r ref.fa -i sim.bam --algo QualCal --chunk_size", "QualCal: unknown option"},
        {"-r ref.fa -i sim.bam --algo QualCal out.txt extra", "QualCal: extra argument after output"},
        {"-r ref.fa -i sim.bam --algo QualCal --chunk_size x1 out.txt",
         "QualCal: chunk_size must be a whole number from 0 to 2147483647, not \"x1\""},
        {"-r ref.fa -i sim.bam --algo QualCal --cycle_val_max 0 out.txt",
         "QualCal: cycle_val_max must be a whole number from 1 to 1048576, not \"0\""},
        {"-r ref.fa -i sim.bam --algo QualCal -k badcontig.vcf.gz out.txt",
         "QualCal: Contigs in vcf badcontig.vcf.gz are not compatible with reference"},
    };
    for (const auto& c : cases) {
        if (!indexed && strstr(c.args, "badcontig")) continue;
        const Result r = sim->driver(c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        // The added newline demands that the message ends its line, so a text that goes on after
        // the expected words fails.
        EXPECT_NE(r.err.find(std::string(c.message) + "\n"), std::string::npos) << c.args << ":\n" << r.err;
        EXPECT_FALSE(testkit::pathExists(sim->file("out.txt"))) << c.args;
    }
    // A read longer than --cycle_val_max ends the run from the counting.
    const Result counting = sim->driver(std::string("-t 2 ") + CALIBRATE + " --cycle_val_max 100 out.txt");
    // Bad options end with status 1, an error raised while reads are being counted with 255.
    // Either way no output file may remain.
    EXPECT_EQ(counting.status, 255);
    EXPECT_NE(counting.err.find("Error: cycle 150 exceeding the maximum allowed: 100"), std::string::npos);
    EXPECT_FALSE(testkit::pathExists(sim->file("out.txt")));
    // Warnings: no known sites.
    const Result warn = sim->driver("-r ref.fa -i sim.bam --interval chr1:1-100 --algo QualCal out.txt");
    EXPECT_EQ(warn.status, 0);
    EXPECT_NE(warn.err.find("QualCal: Missing VCF file of known polymorphic sites, this may lead to inaccurate "
                            "results\n"),
              std::string::npos);
}

TEST(QualCalDriver, HelpUsage) {
    SIM_OR_SKIP();
    const Result r = sim->driver("--help algo QualCal");
    EXPECT_EQ(r.status, 0);
    // The help text goes to standard error, the stream that driver() returns.
    EXPECT_NE(r.err.find("Usage for QualCal (calibration mode):\n  driver -i input.bam -r reference.fasta "
                         "[driver_options] \\\n         --algo QualCal [algo_options] output.txt\nor in plot mode,\n"
                         "  driver --algo QualCal --plot [plot_options] plot.txt\n\nOptions for QualCal:\n"),
              std::string::npos)
        << r.err;
    for (const char* listed : {"--known_sites", "--plot", "--cycle_val_max", "--before", "--after"})
        EXPECT_NE(r.err.find(listed), std::string::npos) << listed;
    // --merge and --chunk_size work, as the tests above use them, yet the help must not list them.
    for (const char* hidden : {"--merge", "--chunk_size", "--qcal", "--read_flag_mask"})
        EXPECT_EQ(r.err.find(hidden), std::string::npos) << hidden;
    // Matches a complete line of the list, so a longer algo name that contains QualCal would not
    // do.
    const Result list = sim->driver("--help algo");
    EXPECT_NE(list.err.find("\n  QualCal\n"), std::string::npos) << list.err;
}

}  // namespace
