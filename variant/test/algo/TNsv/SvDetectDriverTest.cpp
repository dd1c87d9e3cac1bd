// The detection stages through the driver on the kit's small set: the
// solver run of the combined caller in synthetic mode scored by sv_score.py
// against the truth and beside delly's somatic calls on the same BAMs, the
// record form, the size limit and the thread counts; the default-mode run's
// debug lines, and its calls against the truth and delly, at any thread
// count, window size and split of the evidence collection.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "algo/TNsv/SvSolverRuns.h"
#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

using testkit::runDriver;
using testkit::shellIn;
using testkit::splitText;

class SvDetect : public testing::Test {
public:
    static void SetUpTestSuite() {
        sim_ = testkit::simSet("small");
        if (sim_.empty() || !testkit::haveTool("bcftools") || !testkit::haveTool("tabix")) return;
        dir_ = new testkit::TempDir;
        ready_ = svtest::collectEvidence(dir_->path(), sim_);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (sim_.empty() || !dir_) FAIL() << "no simulation set, bcftools or tabix";
        ASSERT_TRUE(ready_);
    }
    static testkit::DriverRun solver(const std::string& driverOptions, const std::string& options,
                                     const std::string& out) {
        return svtest::runSolver(dir_->path(), sim_, driverOptions, options, out);
    }
    static std::string score(const std::string& calls, const std::string& classes, const std::string& path) {
        return svtest::svScore(dir_->path(), sim_, calls, classes, path);
    }
    // delly's somatic calls on the small set's BAMs (somatic.bcf), made once;
    // false when delly is missing.
    static bool dellySomatic() {
        if (!testkit::haveTool("delly")) return false;
        if (!testkit::pathExists(dir_->file("somatic.bcf")))
            shellIn(dir_->path(), "delly call -g " + sim_ + "/ref.fa -o delly.bcf " + sim_ + "/tumor.bam " + sim_ +
                                      "/normal.bam >/dev/null 2>&1; printf 'tumor\\ttumor\\nnormal\\tcontrol\\n' > "
                                      "samples.tsv; delly filter -f somatic -s samples.tsv -o somatic.bcf delly.bcf "
                                      ">/dev/null 2>&1");
        return testkit::pathExists(dir_->file("somatic.bcf"));
    }
    static std::string body(const std::string& file) { return shellIn(dir_->path(), "bcftools view -H " + file); }
    static std::vector<std::string> records(const std::string& file) {
        return splitText(shellIn(dir_->path(),
                                 "bcftools query -f '%CHROM\\t%POS\\t%ALT\\t%QUAL\\t%FILTER\\t"
                                 "%INFO/CIPOS\\t%INFO/CIEND\\t%INFO/SVLEN\\t%INFO/END\\n' " +
                                     file),
                         '\n');
    }

    static std::string sim_;
    static testkit::TempDir* dir_;
    static bool ready_;
};
std::string SvDetect::sim_;
testkit::TempDir* SvDetect::dir_ = nullptr;
bool SvDetect::ready_ = false;

TEST_F(SvDetect, SynModeCallsAgainstTruthAndDelly) {
    const testkit::DriverRun r = solver("-t 8", "--syn_mode", "syn8.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> rows = records("syn8.vcf.gz");
    ASSERT_FALSE(rows.empty());
    std::map<std::string, int> kinds;
    for (const std::string& row : rows) {
        const std::vector<std::string> f = splitText(row, '\t');
        ++kinds[f[2]];
        EXPECT_EQ(f[3] + " " + f[4] + " " + f[5] + " " + f[6], "100 PASS -100,100 -100,100") << row;
        EXPECT_EQ(std::stoll(f[7]), std::stoll(f[8]) - std::stoll(f[1])) << row;
    }
    for (const char* kind : {"<DEL>", "<DUP>", "<INV>"}) EXPECT_GT(kinds[kind], 0) << kind;
    EXPECT_EQ(kinds.size(), 3u);
    EXPECT_EQ(shellIn(dir_->path(), "bcftools view syn8.vcf.gz 2>&1 >/dev/null"), "");
    // REF is the reference base at POS, not the base of the other end.
    EXPECT_EQ(svtest::referenceMismatches(dir_->path(), sim_, "syn8.vcf.gz"), "");

    // The clonal deletions, duplications and inversions (all of 1.3 to 15
    // kb here), but two: the junction tests compare the evidence texts
    // exactly, and one differing base inside the compared overlap ends the
    // test. Deletion cn1 (chr2:42048-52103): the left-clipped point's
    // anchored text carries the kit's planted artefact base at chr2:52160.
    // Inversion sv5 (chr3:9101-10384): the right end's left-clipped text
    // (7 reads) and the left end's right-clipped anchored text (5 reads)
    // each hold one base off the reference, so the four comparisons of the
    // full case fail. No record at a germline SV; every record is planted.
    const std::map<std::string, int> accounted = {{"DEL", 1}, {"DUP", 0}, {"INV", 1}};
    for (const auto& [type, missed] : accounted) {
        SCOPED_TRACE(type);
        const std::string at = "types." + type + ".";
        EXPECT_EQ(score("syn8.vcf.gz", "clonal", at + "fn"), std::to_string(missed) + "\n");
        EXPECT_EQ(score("syn8.vcf.gz", "clonal,subclonal", at + "precision"), "1.0\n");
        const std::string germline = score("syn8.vcf.gz", "germline", at + "tp");
        EXPECT_TRUE(germline == "0\n" || germline == "none\n") << germline;
    }
    // One thread: the same records; MaxSVSize 1000: those up to 1 kb.
    ASSERT_EQ(solver("-t 1", "--syn_mode", "syn1.vcf.gz").status, 0);
    EXPECT_EQ(records("syn1.vcf.gz"), rows);
    ASSERT_EQ(solver("-t 8", "--syn_mode --MaxSVSize 1000", "max.vcf.gz").status, 0);
    std::vector<std::string> within;
    for (const std::string& row : rows)
        if (std::stoll(splitText(row, '\t')[7]) <= 1000) within.push_back(row);
    EXPECT_LT(within.size(), rows.size());
    EXPECT_EQ(records("max.vcf.gz"), within);

    // delly's somatic calls on the same BAMs: we find as many per type, but for
    // the two events above.
    if (!dellySomatic()) FAIL() << "no delly";
    for (const auto& [type, missed] : accounted) {
        const std::string key = "types." + type + ".tp";
        const std::string ours = score("syn8.vcf.gz", "clonal", key), theirs = score("somatic.bcf", "clonal", key);
        std::cerr << type << " clonal events found: ours " << ours.substr(0, ours.size() - 1) << ", delly " << theirs;
        if (theirs != "none\n") {
            EXPECT_GE(std::stoi(ours) + missed, std::stoi(theirs)) << type;
        }
    }
}

// The default-mode run: the debug lines of the pairing stages, at most 20
// progress lines ending at 100 %, and no record before the read-pair stage.
TEST_F(SvDetect, DefaultModeDebugLines) {
    const testkit::DriverRun r = solver("-t 8", "--sv_debug", "default.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("; KmerSize = 20; After setassem: Current mem: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Elapsed time in preparation "), std::string::npos);
    EXPECT_NE(r.err.find("\rmin_read_support = 3" + std::string(16, ' ') + "\n"), std::string::npos);
    std::vector<std::string> progress;
    for (const std::string& line : splitText(r.err, '\n'))
        if (line.rfind("TNsv 2nd stage: progress ", 0) == 0) progress.push_back(line);
    ASSERT_FALSE(progress.empty());
    EXPECT_LE(progress.size(), 20u);
    EXPECT_EQ(progress.back().rfind("TNsv 2nd stage: progress 100%", 0), 0u) << progress.back();
    for (const char* text :
         {"Final params: \n\tsyn_mode\t0\n\tpairend_mode\t1\n", "\tmin_read_support\t3\n",
          "After BND pairng: Current mem: ", "After INS pairng: Current mem: ", "Elapsed time in BND pairing "})
        EXPECT_NE(r.err.find(text), std::string::npos) << text;
    // The read-pair clustering: its index lines, at most 20 progress lines,
    // and the carried-over breakend pairs written.
    EXPECT_NE(r.err.find("Cluster pairs\n"), std::string::npos);
    EXPECT_NE(r.err.find("Before ClusterPairs2: Current mem: "), std::string::npos);
    size_t third = 0;
    for (const std::string& line : splitText(r.err, '\n')) third += line.rfind("TNsv 3rd stage: progress ", 0) == 0;
    EXPECT_GE(third, 1u);
    EXPECT_LE(third, 20u);
    EXPECT_NE(shellIn(dir_->path(), "bcftools view -H default.vcf.gz | grep -c bnd_"), "0\n");
}

// The default-mode run with the read-pair stage: every clonal deletion,
// duplication, inversion and translocation found, at least as many per type
// as delly's somatic calls, no record at a germline SV. The one clonal miss
// is insertion sv8 (108 inserted bases at chr3:59402): its two clip points
// pair, but the insertion writer wants `minReadPairSupport` (10) tumor pairs
// with an unmapped mate beside it, and with 150-base reads spanning the
// insertion no mate is unmapped. The records are the same at one thread,
// with 100 kb shards, and from evidence collected in three shards (one cut
// inside a contig) joined by the merge modes.
TEST_F(SvDetect, DefaultModeAgainstTruthDellyAndSplitEvidence) {
    const testkit::DriverRun r = solver("-t 8", "", "def8.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string calls = body("def8.vcf.gz");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(shellIn(dir_->path(), "bcftools view def8.vcf.gz 2>&1 >/dev/null"), "");
    EXPECT_EQ(svtest::referenceMismatches(dir_->path(), sim_, "def8.vcf.gz"), "");
    const std::map<std::string, int> accounted = {{"DEL", 0}, {"DUP", 0}, {"INV", 0}, {"TRA", 0}, {"INS", 1}};
    int tp = 0, fp = 0;
    for (const auto& [type, missed] : accounted) {
        SCOPED_TRACE(type);
        const std::string at = "types." + type + ".";
        EXPECT_EQ(score("def8.vcf.gz", "clonal", at + "fn"), std::to_string(missed) + "\n");
        const std::string germline = score("def8.vcf.gz", "germline", at + "tp");
        EXPECT_TRUE(germline == "0\n" || germline == "none\n") << germline;
        tp += std::stoi(score("def8.vcf.gz", "clonal,subclonal", at + "tp"));
        fp += std::stoi(score("def8.vcf.gz", "clonal,subclonal", at + "fp"));
    }
    EXPECT_GE(tp, 9 * (tp + fp) / 10) << tp << " true, " << fp << " false";

    ASSERT_EQ(solver("-t 1", "", "def1.vcf.gz").status, 0);
    EXPECT_EQ(body("def1.vcf.gz"), calls);
    ASSERT_EQ(solver("-t 8 --traverse_param 100000/1000", "", "defw.vcf.gz").status, 0);
    EXPECT_EQ(body("defw.vcf.gz"), calls);

    const char* shards[] = {"--shard chr1:1-60000", "--shard chr1:60001-100000 --shard chr2", "--shard chr3"};
    std::string dataParts, mateParts;
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i + 1);
        const testkit::DriverRun part =
            runDriver(dir_->path(), "-t 8" + svtest::simInputs(sim_) + " " + shards[i] +
                                        " --algo TNsv --tumor_sample tumor --normal_sample normal --data_tmp_output d" +
                                        n + ".vcf.gz --mate_tmp_output m" + n + ".vcf.gz ev" + n);
        ASSERT_EQ(part.status, 0) << part.err;
        dataParts += " d" + n + ".vcf.gz";
        mateParts += " m" + n + ".vcf.gz";
    }
    ASSERT_EQ(runDriver(dir_->path(), "--passthru --algo Kelvano --merge_sv_data dm.vcf.gz" + dataParts).status, 0);
    ASSERT_EQ(runDriver(dir_->path(), "--passthru --algo Kelvano --merge_sv_mate mm.vcf.gz" + mateParts).status, 0);
    EXPECT_EQ(body("dm.vcf.gz"), body("data.vcf.gz"));
    EXPECT_EQ(body("mm.vcf.gz"), body("mate.vcf.gz"));
    const testkit::DriverRun joined =
        runDriver(dir_->path(), "-t 8" + svtest::simInputs(sim_) +
                                    " --algo Kelvano --sv_solver --pre_output pre.vcf.gz --sv_data_tmp_output "
                                    "dm.vcf.gz --sv_mate_tmp_output mm.vcf.gz --tumor_sample tumor "
                                    "--normal_sample normal defm.vcf.gz");
    ASSERT_EQ(joined.status, 0) << joined.err;
    EXPECT_EQ(body("defm.vcf.gz"), calls);

    if (!dellySomatic()) FAIL() << "no delly";
    for (const auto& [type, missed] : accounted) {
        const std::string key = "types." + type + ".tp";
        const std::string ours = score("def8.vcf.gz", "clonal", key), theirs = score("somatic.bcf", "clonal", key);
        std::cerr << type << " clonal events found: ours " << ours.substr(0, ours.size() - 1) << ", delly " << theirs;
        if (theirs != "none\n") {
            EXPECT_GE(std::stoi(ours) + missed, std::stoi(theirs)) << type;
        }
    }
}

}  // namespace
