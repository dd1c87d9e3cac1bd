// Hostile and careless inputs of TNsv and Kelvano: each row runs the driver and
// checks its status, its first message, that no input changed and that
// nothing is left under an output name or in the run directory. Beside the
// rows: the external mapper's process group ends with the driver on every
// exit, the cost of many small intervals, and the help texts.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>

#include "e2e/E2EFixture.h"
#include "e2e/families/HostileRow.h"
#include "support/TestSupport.h"

namespace e2e {
namespace {

// The pair of every Kelvano and TNsv row (sv/t.bam of s1 as tumor, sv/n.bam
// of s2 as normal).
#define PAIR "-r ref.fa -i sv/t.bam -i sv/n.bam "
#define KELVANO PAIR "--algo Kelvano --tumor_sample s1 --normal_sample s2 "
#define TNSV PAIR "--algo TNsv --tumor_sample s1 --normal_sample s2 "

// The inputs of every row, in "sv" of the fixture: copies of the tumor and
// normal BAMs, a dbSNP and a COSMIC VCF, and the partials of two sharded
// Kelvano runs over the pair (p1, p2: small-variant VCF; d1, d2: data
// evidence; m1, m2: mate evidence) and of one over the normal BAM alone as
// its tumor (qp, qd, qm: partials of another input).
class StructuralInputTest : public ::testing::TestWithParam<HostileRow> {
protected:
    static void SetUpTestSuite() {
        fixture_ = Fixture::get();
        if (!fixture_) return;
        fixture_->shell(
            "rm -rf sv && mkdir -p sv/o && cp in.bam sv/t.bam && cp in.bam.bai sv/t.bam.bai && cp in2.bam sv/n.bam "
            "&& cp in2.bam.bai sv/n.bam.bai");
        const std::string header =
            "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=20000>\n##contig=<ID=chr2,length=15000>\n"
            "##contig=<ID=chr3,length=5000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
        for (const std::string name : {"dbsnp", "cosmic"}) {
            testkit::writeFile(fixture_->file("sv/" + name + ".vcf"),
                               header + "chr1\t1200\trs1\tA\tG\t.\tPASS\t.\nchr2\t800\trs2\tC\tT\t.\tPASS\t.\n");
            fixture_->shell("bgzip -f sv/" + name + ".vcf && tabix -f -p vcf sv/" + name + ".vcf.gz");
        }
        for (const std::string shard : {"1", "2"}) {
            const std::string region = shard == "1" ? "chr1" : "chr2 --shard chr3";
            const DriverRun run =
                fixture_->driver("--shard " + region + " " KELVANO "--sv_data_tmp_output sv/d" + shard +
                                 ".vcf.gz --sv_mate_tmp_output sv/m" + shard + ".vcf.gz sv/p" + shard + ".vcf.gz");
            ASSERT_EQ(run.status, 0) << run.err;
        }
        const DriverRun other = fixture_->driver(
            "--shard chr2 --shard chr3 -r ref.fa -i sv/n.bam --algo Kelvano --tumor_sample s2 --sv_data_tmp_output "
            "sv/qd.vcf.gz --sv_mate_tmp_output sv/qm.vcf.gz sv/qp.vcf.gz");
        ASSERT_EQ(other.status, 0) << other.err;
        // Mate evidence under the name a kept SV VCF of sv/k.vcf.gz would take.
        fixture_->shell("cp sv/m1.vcf.gz sv/k.vcf.gz_sv.vcf.gz && cp sv/m1.vcf.gz.tbi sv/k.vcf.gz_sv.vcf.gz.tbi");
    }

    static const Fixture* fixture_;
};

const Fixture* StructuralInputTest::fixture_ = nullptr;

TEST_P(StructuralInputTest, Row) {
    ASSERT_NE(fixture_, nullptr);
    expectHostileRow(*fixture_, "sv", "sv/o", GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StructuralInputTest,
    ::testing::Values(
        // Named evidence files are outputs: never over an input, and
        // refused at start-up where they cannot be made.
        HostileRow{"DataEvidenceOverTumorBam", KELVANO "--sv_data_tmp_output sv/t.bam sv/o/k.vcf.gz", 1,
                   "Error: output sv/t.bam of Kelvano is the same file as input sv/t.bam"},
        HostileRow{"MateEvidenceOverDbsnp",
                   KELVANO "-d sv/dbsnp.vcf.gz --sv_mate_tmp_output sv/dbsnp.vcf.gz sv/o/k.vcf.gz", 1,
                   "Error: output sv/dbsnp.vcf.gz of Kelvano is the same file as input sv/dbsnp.vcf.gz"},
        HostileRow{"DataEvidenceOverCosmic",
                   KELVANO "--cosmic sv/cosmic.vcf.gz --sv_data_tmp_output sv/cosmic.vcf.gz sv/o/k.vcf.gz", 1,
                   "Error: output sv/cosmic.vcf.gz of Kelvano is the same file as input sv/cosmic.vcf.gz"},
        HostileRow{"ShardedMateEvidenceOverTumorBam",
                   "--shard chr1 " KELVANO "--sv_data_tmp_output sv/o/d.vcf.gz --sv_mate_tmp_output sv/t.bam "
                   "sv/o/p.vcf.gz",
                   1, "Error: output sv/t.bam of Kelvano is the same file as input sv/t.bam"},
        // A solver run reads the named evidence files: no output over them.
        HostileRow{"SolverOutputOverDataEvidence",
                   KELVANO "--sv_solver --pre_output sv/p1.vcf.gz --sv_data_tmp_output sv/d1.vcf.gz "
                           "--sv_mate_tmp_output sv/m1.vcf.gz sv/d1.vcf.gz",
                   1, "Kelvano: output file sv/d1.vcf.gz is also an input file"},
        HostileRow{"SolverKeptSvVcfOverMateEvidence",
                   KELVANO "--sv_solver --keep_tmp_output --pre_output sv/p1.vcf.gz --sv_data_tmp_output "
                           "sv/d1.vcf.gz --sv_mate_tmp_output sv/k.vcf.gz_sv.vcf.gz sv/k.vcf.gz",
                   1, "Error: output sv/k.vcf.gz_sv.vcf.gz of Kelvano is the same file as input sv/k.vcf.gz_sv.vcf.gz"},
        HostileRow{"DataEvidenceUnderAFile", KELVANO "--sv_data_tmp_output sv/t.bam/d.vcf.gz sv/o/k.vcf.gz", 1,
                   "Kelvano: cannot open file sv/t.bam/d.vcf.gz, Not a directory"},
        HostileRow{"ShardedWithoutEvidenceNames", "--shard chr1 " KELVANO "sv/o/p.vcf.gz", 1,
                   "Kelvano: sharded mode requires options --sv_data_tmp_output --sv_mate_tmp_output"},
        // Every merge mode refuses a part given twice, a part of another
        // kind and a part of another input.
        HostileRow{"MergeDataRepeated", "--algo Kelvano --merge_sv_data sv/o/d.vcf.gz sv/d2.vcf.gz sv/d2.vcf.gz", 1,
                   "Kelvano: partial file sv/d2.vcf.gz is given twice to --merge_sv_data"},
        HostileRow{"MergeDataOfMates", "--algo Kelvano --merge_sv_data sv/o/d.vcf.gz sv/d1.vcf.gz sv/m2.vcf.gz", 1,
                   "Kelvano: partial file sv/m2.vcf.gz is a mate evidence file, not a data evidence file as "
                   "--merge_sv_data takes"},
        HostileRow{"MergeDataOfOtherInput", "--algo Kelvano --merge_sv_data sv/o/d.vcf.gz sv/d1.vcf.gz sv/qd.vcf.gz", 1,
                   "Kelvano: partial file sv/qd.vcf.gz was made from other inputs than sv/d1.vcf.gz"},
        HostileRow{"MergeMateRepeated", "--algo Kelvano --merge_sv_mate sv/o/m.vcf.gz sv/m1.vcf.gz sv/./m1.vcf.gz", 1,
                   "Kelvano: partial file sv/./m1.vcf.gz is given twice to --merge_sv_mate"},
        HostileRow{"MergeMateOfData", "--algo Kelvano --merge_sv_mate sv/o/m.vcf.gz sv/m1.vcf.gz sv/d2.vcf.gz", 1,
                   "Kelvano: partial file sv/d2.vcf.gz is a data evidence file, not a mate evidence file as "
                   "--merge_sv_mate takes"},
        HostileRow{"MergeMateOfOtherInput", "--algo Kelvano --merge_sv_mate sv/o/m.vcf.gz sv/m1.vcf.gz sv/qm.vcf.gz", 1,
                   "Kelvano: partial file sv/qm.vcf.gz was made from other inputs than sv/m1.vcf.gz"},
        HostileRow{"MergeRepeated", "--algo Kelvano --merge sv/o/p.vcf.gz sv/p1.vcf.gz sv/p2.vcf.gz sv/p1.vcf.gz", 1,
                   "Kelvano: partial file sv/p1.vcf.gz is given twice to --merge"},
        HostileRow{"MergeOfEvidence", "--algo Kelvano --merge sv/o/p.vcf.gz sv/p1.vcf.gz sv/d2.vcf.gz", 1,
                   "Kelvano: partial file sv/d2.vcf.gz is a data evidence file, not a small-variant VCF as --merge "
                   "takes"},
        HostileRow{"MergeOfOtherInput", "--algo Kelvano --merge sv/o/p.vcf.gz sv/p1.vcf.gz sv/qp.vcf.gz", 1,
                   "Kelvano: partial file sv/qp.vcf.gz was made from other inputs than sv/p1.vcf.gz"},
        // A mapper command that cannot run is a command-line fault.
        HostileRow{"EmptyMapperCommand", KELVANO "--sv_map_cmd '' sv/o/k.vcf.gz", 1,
                   "Kelvano: --sv_map_cmd is empty: it must name the mapper command"},
        HostileRow{"MissingMapper", KELVANO "--sv_map_cmd '/nonexistent/mapper -x' sv/o/k.vcf.gz", 1,
                   "Kelvano: mapper /nonexistent/mapper of --sv_map_cmd cannot be run: No such file or directory"},
        HostileRow{"MapperNotExecutable", KELVANO "--sv_map_cmd 'sv/dbsnp.vcf.gz -x' sv/o/k.vcf.gz", 1,
                   "Kelvano: mapper sv/dbsnp.vcf.gz of --sv_map_cmd cannot be run: Permission denied"},
        // Counts and sizes have an upper bound a run can hold.
        HostileRow{"ResampleDepthPastItsBound", KELVANO "--resample_depth 1000001 sv/o/k.vcf.gz", 1,
                   "Error: Kelvano: resample_depth val 1000001 is out of range [0, 1000000]"},
        HostileRow{"HaplotypesPastTheirBound", KELVANO "--fg_max_haplotype 2000000000 sv/o/k.vcf.gz", 1,
                   "Error: Kelvano: fg_max_haplotype val 2000000000 is out of range [0, 100000]"},
        HostileRow{"SvSizePastItsBound", KELVANO "--MaxSVSize 2147483647 sv/o/k.vcf.gz", 1,
                   "Error: Kelvano: MaxSVSize val 2147483647 is out of range [0, 1000000000]"},
        HostileRow{"TNsvPaddingPastItsBound",
                   TNSV "--data_tmp_output sv/o/d.vcf.gz --mate_tmp_output sv/o/m.vcf.gz --max_seq_padding 100001 "
                        "sv/o/ev",
                   1, "Error: TNsv: max_seq_padding value 100001 is out of range [-2147483648, 100000]."},
        // Stand-alone TNsv writes its evidence to the two files alone.
        HostileRow{"TNsvWithoutEvidenceNames", TNSV "sv/o/ev", 1,
                   "TNsv: --data_tmp_output and --mate_tmp_output are required"},
        HostileRow{"TNsvWithoutMateName", TNSV "--data_tmp_output sv/o/d.vcf.gz sv/o/ev", 1,
                   "TNsv: --data_tmp_output and --mate_tmp_output are required"}),
    hostileRowName);

// The mapper leads a process group that ends with the driver: what it left
// running is gone when the driver is stopped by SIGTERM while the mapper
// runs, when the mapper fails, and when the run succeeds.
struct MapperCase {
    const char* name;
    const char* tail;  // the mapper script's last line, after it starts a background sleep
    bool stop;         // SIGTERM the driver once the mapper runs
    int status;
    const char* line;  // a line of standard error
    friend void PrintTo(const MapperCase& c, std::ostream* os) { *os << c.name; }
};

class StructuralMapperTest : public ::testing::TestWithParam<MapperCase> {};

TEST_P(StructuralMapperTest, ChildGroupEndsWithTheDriver) {
    const Fixture* fixture = Fixture::get();
    ASSERT_NE(fixture, nullptr);
    const MapperCase& c = GetParam();
    const std::string dir = std::string("svmap_") + c.name;
    fixture->shell("rm -rf " + dir + " && mkdir -p " + dir + "/o");
    testkit::writeFile(fixture->file(dir + "/map.sh"), "#!/bin/sh\ncat >/dev/null\nsleep 300 &\necho $! > " +
                                                           fixture->file(dir + "/sleep.pid") + "\n" + c.tail + "\n");
    fixture->shell("chmod +x " + dir + "/map.sh");
    const std::string args =
        "-r ref.fa -i in.bam -i in2.bam --algo Kelvano --tumor_sample s1 --normal_sample s2 "
        "--sv_map_cmd " +
        fixture->file(dir + "/map.sh") + " " + dir + "/o/k.vcf.gz";
    // The driver in the background; its status lands in <dir>/status.
    fixture->shell("(TMPDIR=" + fixture->dir + " '" + fixture->driverPath + "' " + args + " >" + dir +
                   "/err 2>&1 & echo $! >" + dir + "/driver.pid; wait $!; echo $? >" + dir +
                   "/status) >/dev/null 2>&1 &");
    auto waitFor = [&](const std::string& file) {
        return fixture->shell("for i in $(seq 600); do [ -s " + file + " ] && break; sleep 0.1; done; cat " + file);
    };
    const std::string sleeper = waitFor(dir + "/sleep.pid");
    ASSERT_FALSE(sleeper.empty()) << fixture->shell("cat " + dir + "/err");
    if (c.stop) fixture->shell("kill -TERM $(cat " + dir + "/driver.pid)");
    const std::string status = waitFor(dir + "/status");
    const std::string err = fixture->shell("cat " + dir + "/err");
    EXPECT_EQ(status, std::to_string(c.status) + "\n") << err;
    EXPECT_NE(err.find(std::string("\n") + c.line), std::string::npos) << err;
    // Gone (or a zombie waiting for its reaper) within a few seconds.
    const std::string pid = sleeper.substr(0, sleeper.find('\n'));
    EXPECT_EQ(fixture->shell(
                  "for i in $(seq 50); do s=$(ps -o stat= -p " + pid +
                  "); case \"$s\" in ''|Z*) echo gone; exit;; esac; sleep 0.1; done; echo running; kill -9 " + pid),
              "gone\n");
    EXPECT_EQ(fixture->shell("ls " + dir + "/o"), c.status == 0 ? "k.vcf.gz\nk.vcf.gz.tbi\n" : "") << err;
    EXPECT_EQ(fixture->shell("ls -d job* 2>/dev/null"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Exits, StructuralMapperTest,
    ::testing::Values(MapperCase{"Stopped", "wait", true, 143, "Error: Stopped by signal 15 (Terminated)"},
                      MapperCase{"Failing", "exit 3", false, 255, "Error in realigning: the mapper "},
                      MapperCase{"Succeeding", "exit 0", false, 0, "overall: "}),
    [](const ::testing::TestParamInfo<MapperCase>& info) { return std::string(info.param.name); });

// The evidence of one-base intervals costs what their reads cost: a run over
// every other base of the genome, each base its own interval, takes a small
// multiple of the whole-genome run, not a file pair per interval, and its
// pair evidence is some of the whole run's (each read counted at its start).
TEST(StructuralIntervalCostTest, ManyOneBaseIntervals) {
    const Fixture* fixture = Fixture::get();
    ASSERT_NE(fixture, nullptr);
    fixture->shell(
        "rm -rf svcost && mkdir svcost && awk 'BEGIN{OFS=\"\\t\"; for(i=0;i<20000;i+=2) print \"chr1\",i,i+1; "
        "for(i=0;i<15000;i+=2) print \"chr2\",i,i+1; for(i=0;i<5000;i+=2) print \"chr3\",i,i+1}' > svcost/one.bed");
    const std::string tnsv =
        "-t 2 -r ref.fa -i in.bam -i in2.bam --algo TNsv --tumor_sample s1 --normal_sample s2 "
        "--data_tmp_output svcost/d.vcf.gz --mate_tmp_output svcost/m.vcf.gz svcost/ev";
    // CPU seconds of the run (the driver and its shell), which a busy
    // machine hardly changes, where wall time can grow several-fold.
    auto childSeconds = [] {
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    };
    auto seconds = [&](const std::string& args) {
        const double start = childSeconds();
        const DriverRun run = fixture->driver(args);
        EXPECT_EQ(run.status, 0) << run.err;
        return childSeconds() - start;
    };
    const std::string pairs = "zcat svcost/m.vcf.gz | grep -v '^#' | sort";
    const double whole = seconds(tnsv);
    fixture->shell(pairs + " > svcost/whole.txt");
    const double intervals = seconds("--interval svcost/one.bed " + tnsv);
    EXPECT_LT(intervals, 0.6 + 5 * whole) << "whole genome " << whole << " s of CPU";
    EXPECT_NE(fixture->shell(pairs), "");
    EXPECT_EQ(fixture->shell(pairs + " | comm -23 - svcost/whole.txt"), "");
}

// TNsv is listed among the algos, and Kelvano's help names its merge,
// solver, mapper and side-output options.
TEST(StructuralHelpTest, ListingAndOptions) {
    const Fixture* fixture = Fixture::get();
    ASSERT_NE(fixture, nullptr);
    const DriverRun list = fixture->driver("--help algo");
    EXPECT_TRUE(list.hasErrLine("  TNsv")) << list.err;
    EXPECT_TRUE(list.hasErrLine("  Kelvano")) << list.err;
    const DriverRun help = fixture->driver("--help algo Kelvano");
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--merge ", "--merge_sv_data", "--merge_sv_mate", "--sv_solver", "--pre_output",
                               "--sv_map_cmd", "--sv_data_tmp_output", "--sv_mate_tmp_output"})
        EXPECT_NE(help.err.find(option), std::string::npos) << option << "\n" << help.err;
}

}  // namespace
}  // namespace e2e
