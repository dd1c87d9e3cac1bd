// The realignment through the driver on the kit's SV realignment set (a
// deletion, duplication and inversion inside identical segmental copies,
// whose reads map with quality 0, and a contig named chrUn_x1): the
// synthetic-mode run with the test mapper against the run without it and
// the truth, the same output at 1 and 8 threads, the queries and
// alignments seen by a logging mapper, and the mapper's failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "algo/TNsv/SvSolverRuns.h"
#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

using testkit::runDriver;
using testkit::shellIn;
using testkit::splitText;

class SvRealignDriver : public testing::Test {
public:
    static void SetUpTestSuite() {
        sim_ = testkit::simSet("svlowmap");
        if (sim_.empty() || !testkit::haveTool("bcftools") || !testkit::haveTool("bwa")) return;
        dir_ = new testkit::TempDir;
        ready_ = svtest::collectEvidence(dir_->path(), sim_);
        shellIn(dir_->path(), "mkdir tmp");
        // The runs without the mapper and with it, shared by the tests.
        plain_ = solver("-t 8", "--syn_mode", "plain.vcf.gz");
        mapped_ = solver("-t 8", "--syn_mode --sv_map_cmd " + std::string(SV_MAP_BWA), "mapped.vcf.gz");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (sim_.empty() || !dir_) FAIL() << "no simulation set, bcftools or bwa";
        ASSERT_TRUE(ready_);
        ASSERT_EQ(plain_.status, 0) << plain_.err;
        ASSERT_EQ(mapped_.status, 0) << mapped_.err;
    }
    static testkit::DriverRun solver(const std::string& driverOptions, const std::string& options,
                                     const std::string& out) {
        return svtest::runSolver(dir_->path(), sim_, driverOptions + " --temp_dir tmp", options, out);
    }
    static std::vector<std::string> records(const std::string& file) {
        return splitText(shellIn(dir_->path(),
                                 "bcftools query -f '%CHROM\\t%POS\\t%ALT\\t%INFO/END\\t%FILTER\\n' " + file + " 2>&1"),
                         '\n');
    }
    static std::string score(const std::string& calls, const std::string& path) {
        return svtest::svScore(dir_->path(), sim_, calls, "clonal", path);
    }
    // The planted events inside segmental copies: type, contig, POS, END, HOMLEN.
    struct Event {
        std::string type, contig;
        long pos, end, homlen;
    };
    static std::vector<Event> lowMappabilityEvents() {
        std::map<std::string, std::vector<std::pair<long, long>>> copies;  // 0-based [start, end)
        for (const std::string& row : splitText(testkit::readFile(sim_ + "/lowmap.bed"), '\n')) {
            const std::vector<std::string> f = splitText(row, '\t');
            if (f.size() >= 3) copies[f[0]].emplace_back(std::stol(f[1]), std::stol(f[2]));
        }
        std::vector<Event> out;
        const std::string rows = shellIn(dir_->path(),
                                         "bcftools query -i 'INFO/SVTYPE!=\"BND\"' -f "
                                         "'%INFO/SVTYPE\\t%CHROM\\t%POS\\t%INFO/END\\t%INFO/HOMLEN\\n' " +
                                             sim_ + "/sv.vcf.gz");
        for (const std::string& row : splitText(rows, '\n')) {
            const std::vector<std::string> f = splitText(row, '\t');
            if (f.size() != 5) continue;
            const Event e{f[0], f[1], std::stol(f[2]), std::stol(f[3]), std::stol(f[4])};
            for (const auto& [start, end] : copies[e.contig])
                if (e.pos > start && e.end <= end) out.push_back(e);
        }
        return out;
    }
    // True when `calls` hold a record of the event's type at its ends (20
    // bases plus HOMLEN).
    static bool found(const std::vector<std::string>& calls, const Event& e) {
        for (const std::string& row : calls) {
            const std::vector<std::string> f = splitText(row, '\t');
            if (f.size() < 4 || f[0] != e.contig || f[2] != "<" + e.type + ">") continue;
            if (std::labs(std::stol(f[1]) - e.pos) <= 20 + e.homlen &&
                std::labs(std::stol(f[3]) - e.end) <= 20 + e.homlen)
                return true;
        }
        return false;
    }

    static std::string sim_;
    static testkit::TempDir* dir_;
    static bool ready_;
    static testkit::DriverRun plain_, mapped_;
};
std::string SvRealignDriver::sim_;
testkit::TempDir* SvRealignDriver::dir_ = nullptr;
bool SvRealignDriver::ready_ = false;
testkit::DriverRun SvRealignDriver::plain_, SvRealignDriver::mapped_;

TEST_F(SvRealignDriver, SynModeGainsTheLowMappabilityEvents) {
    const std::vector<std::string> plain = records("plain.vcf.gz"), mapped = records("mapped.vcf.gz");
    const std::vector<Event> low = lowMappabilityEvents();
    ASSERT_EQ(low.size(), 3u);
    // The realigned records too take REF from the reference at POS.
    for (const char* calls : {"plain.vcf.gz", "mapped.vcf.gz"})
        EXPECT_EQ(svtest::referenceMismatches(dir_->path(), sim_, calls), "") << calls;
    // The deletion and the duplication come back at their planted ends; the
    // inversion's reads went to either copy, so its clip points are split
    // between them and its candidate joins the two copies.
    for (const Event& e : low) {
        SCOPED_TRACE(e.type + " " + e.contig + ":" + std::to_string(e.pos));
        EXPECT_FALSE(found(plain, e));
        EXPECT_EQ(found(mapped, e), e.type != "INV");
    }
    for (const char* type : {"DEL", "DUP", "INV"}) {
        SCOPED_TRACE(type);
        const std::string at = std::string("types.") + type + ".";
        const std::string withMapper = score("mapped.vcf.gz", at + "recall"),
                          without = score("plain.vcf.gz", at + "recall");
        ASSERT_NE(withMapper, "none\n");
        EXPECT_GE(std::stod(withMapper), std::stod(without));
    }
    // Every record PASS; one false inversion (the candidate across the copies).
    int tp = 0, fp = 0;
    for (const char* type : {"DEL", "DUP", "INV"}) {
        tp += std::stoi(score("mapped.vcf.gz", std::string("types.") + type + ".tp"));
        fp += std::stoi(score("mapped.vcf.gz", std::string("types.") + type + ".fp"));
    }
    for (const std::string& row : mapped) EXPECT_EQ(splitText(row, '\t').back(), "PASS") << row;
    EXPECT_EQ(fp, 1);
    EXPECT_GE(tp, 5);
    // One thread: the same output.
    ASSERT_EQ(solver("-t 1", "--syn_mode --sv_map_cmd " + std::string(SV_MAP_BWA), "mapped1.vcf.gz").status, 0);
    EXPECT_EQ(shellIn(dir_->path(), "zcat mapped.vcf.gz | grep -v '^##Brevanto'"),
              shellIn(dir_->path(), "zcat mapped1.vcf.gz | grep -v '^##Brevanto'"));
    EXPECT_EQ(shellIn(dir_->path(), "ls -A tmp"), "");
}

// A mapper that logs what it reads and writes: the queries of every kind the
// set gives, each with its sequence as quality line, and the hits of the
// contig whose name holds '_'.
TEST_F(SvRealignDriver, QueriesAndHitsOfALoggingMapper) {
    const std::string wrapper = dir_->file("log/logging.sh");
    shellIn(dir_->path(), "mkdir -p log");
    testkit::writeFile(wrapper, "#!/bin/sh\ntee '" + dir_->file("log/queries.fq") + "' | '" + std::string(SV_MAP_BWA) +
                                    "' \"$1\" | tee '" + dir_->file("log/hits.sam") + "'\n");
    shellIn(dir_->path(), "chmod +x log/logging.sh");
    const testkit::DriverRun r = solver("-t 8", "--syn_mode --sv_map_cmd " + wrapper, "logged.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(records("logged.vcf.gz"), records("mapped.vcf.gz"));
    const std::vector<std::string> fq = splitText(testkit::readFile(dir_->file("log/queries.fq")), '\n');
    ASSERT_EQ(fq.size() % 4, 0u);
    std::set<std::string> kinds;
    for (size_t i = 0; i + 3 < fq.size(); i += 4) {
        EXPECT_EQ(fq[i + 2], "+");
        EXPECT_EQ(fq[i + 3], fq[i + 1]) << fq[i];
        const std::string name = fq[i].substr(1);
        kinds.insert(name.substr(0, name.rfind('_')));
    }
    for (const char* kind : {"ID_L", "ID_R", "DD_L", "DD_R", "RS_chr1", "RS_chr2", "RS_chrUn_x1"})
        EXPECT_EQ(kinds.count(kind), 1u) << kind;
    // The RS alignments of chrUn_x1's points come back, and one of them
    // (the deletion with inserted bases at chrUn_x1:14606) becomes a record.
    EXPECT_NE(shellIn(dir_->path(), "cut -f1,3 log/hits.sam | grep -c '^RS_chrUn_x1_[0-9]*\tchrUn_x1$' || true"),
              "0\n");
    bool deletion = false;
    for (const std::string& row : records("logged.vcf.gz"))
        deletion |= row.rfind("chrUn_x1\t14608\t<DEL>\t15614", 0) == 0;
    EXPECT_TRUE(deletion);
    for (const std::string& row : records("plain.vcf.gz")) EXPECT_EQ(row.find("chrUn_x1"), std::string::npos) << row;
}

// With coverage files made by the toolkit's script from samtools depth, the
// DD and ID pairs are weighed by the coverage between their ends; on this
// set no pair moves, so the records are those of the run without them.
TEST_F(SvRealignDriver, CoverageFilesWeighThePairs) {
    for (const char* sample : {"tumor", "normal"})
        ASSERT_EQ(testkit::runCommand("cd " + dir_->path() + " && /usr/bin/python3 " TNSV_MAKE_BPU " " + sim_ + "/" +
                                      sample + ".bam sv_" + sample + "_pileup 2>&1")
                      .output,
                  "");
    const testkit::DriverRun r =
        solver("-t 8", "--syn_mode --output_sv_pileup --sv_map_cmd " + std::string(SV_MAP_BWA), "pileup.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(records("pileup.vcf.gz"), records("mapped.vcf.gz"));
    shellIn(dir_->path(), "rm sv_*_pileup_*.bpu");
}

// The mapper's failures: a mapper that cannot run is refused before the
// pass (status 1), one that fails ends the run (255) with no output; a SAM
// output that cannot be read leaves the calls written directly. Nothing of
// the realignment is left in the output or temporary folders.
TEST_F(SvRealignDriver, FailureTable) {
    testkit::writeFile(
        dir_->file("ten.sh"),
        "#!/bin/sh\ncat > /dev/null\nprintf 'RS_chr1_0\\t0\\tchr1\\t5\\t60\\t4M\\t*\\t0\\t0\\tACGT\\n'\n");
    shellIn(dir_->path(), "chmod +x ten.sh");
    struct Row {
        const char* name;
        std::string command, line;
        int status;
    };
    const std::vector<std::string> plain = records("plain.vcf.gz");
    for (const Row& row :
         {Row{"false", "false", "Error in realigning: the mapper false exited with status 1", 255},
          Row{"missing", "/no/such/mapper -x",
              "Kelvano: mapper /no/such/mapper of --sv_map_cmd cannot be run: No such file or directory", 1},
          Row{"ten", dir_->file("ten.sh"), "Wrong line from: ", 0}}) {
        SCOPED_TRACE(row.name);
        const std::string out = std::string(row.name) + ".vcf.gz";
        const testkit::DriverRun r = solver("-t 8", "--syn_mode --sv_map_cmd '" + row.command + "'", out);
        ASSERT_EQ(r.status, row.status) << r.err;
        bool seen = false;
        for (const std::string& line : splitText(r.err, '\n')) seen |= line.rfind(row.line, 0) == 0;
        EXPECT_TRUE(seen) << r.err;
        if (row.status == 0) {
            EXPECT_EQ(records(out), plain);
        } else {
            EXPECT_FALSE(testkit::pathExists(dir_->file(out)));
        }
        EXPECT_EQ(shellIn(dir_->path(), "ls -A tmp; ls | grep -E '[.](fq|sam)$|_map_tmp' || true"), "");
    }
}

}  // namespace
