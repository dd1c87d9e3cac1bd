// DEzarizuzazo's region likelihoods through the driver on a stretch of the
// kit's tncall set: the area-info table and the haplotype BAM against
// tn_region_outputs_check.py (counts, ratios, order, planted variants,
// tags, indel CIGARs of the carrying reads) and the standard tools, the
// same outputs at any thread count, pair-HMM chunk size and shard size, and
// the contamination downsampling lines at planted sites. On hand-made BAMs:
// the locus report of the edge cases against tn_loci_oracle.py, and runs
// over a contig of N bases and past a contig's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

using testkit::runDriver;
using testkit::shellIn;

// The stretch of chr1 the region runs cover: half of it in a sanitizer
// build, whose instrumented likelihood step runs many times slower.
int stretchEnd() { return testkit::underSanitizer() ? 15000 : 30000; }
std::string stretch() { return "chr1:1-" + std::to_string(stretchEnd()); }

class DEzarizuzazoRegions : public testing::Test {
protected:
    void SetUp() override {
        sim_ = testkit::simSet("tncall");
        if (sim_.empty() || !testkit::haveTool("samtools") || !testkit::haveTool("bcftools"))
            FAIL() << "no simulation set, samtools or bcftools";
    }
    // The paired run over `interval` with the two outputs.
    std::string run(const std::string& options, const std::string& interval, const std::string& tag,
                    const std::string& algoOptions = "") const {
        const std::string s = sim_ + "/";
        return options + " -r " + s + "ref.fa -i " + s + "tumor.bam -i " + s + "normal.bam --interval " + interval +
               " --algo DEzarizuzazo --tumor_sample tumor --normal_sample normal " + algoOptions + " --area_info ai" +
               tag + ".txt --bam_output hap" + tag + ".bam out" + tag + ".vcf.gz";
    }
    static std::string check(const std::string& dir, const std::string& args) {
        return shellIn(dir, "/usr/bin/python3 " TN_REGION_OUTPUTS_CHECK " " + args + " 2>&1; echo status $?");
    }

    std::string sim_;
};

TEST_F(DEzarizuzazoRegions, AreaInfoAndHaplotypeBamHoldTheRegions) {
    if (!testkit::havePythonModules("pysam")) FAIL() << "no pysam";
    testkit::TempDir dir;
    const testkit::DriverRun r = runDriver(dir.path(), run("-t 8", stretch(), ""));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(shellIn(dir.path(), "samtools quickcheck hap.bam && samtools index hap.bam && echo ok"), "ok\n");
    EXPECT_NE(shellIn(dir.path(), "samtools view hap.bam | grep -c ZR:Z:A"), "0\n");
    const std::string out = check(dir.path(), "outputs " + sim_ + " chr1 " + std::to_string(stretchEnd()) + " ai.txt hap.bam");
    EXPECT_NE(out.find("\nOK\nstatus 0\n"), std::string::npos) << out;
    std::cout << out;
}

// A sanitizer build runs half the stretch (two shard edges still inside it)
// and leaves out the single-threaded run: every other run is a -t 8 one.
TEST_F(DEzarizuzazoRegions, SameOutputsAtAnyThreadCountChunkSizeAndShardSize) {
    testkit::TempDir dir;
    const bool sanitizer = testkit::underSanitizer();
    const std::string interval = sanitizer ? "chr1:1-6500" : "chr1:1-12000";
    ASSERT_EQ(runDriver(dir.path(), run("-t 8", interval, "")).status, 0);
    const std::string ai = testkit::readFile(dir.file("ai.txt"));
    const std::string records = shellIn(dir.path(), "samtools view hap.bam");
    // At -t 8 the regions are assembled on the pool while later windows are
    // read; at -t 1 on the engine's thread.
    const std::string calls = shellIn(dir.path(), "bcftools view --no-version -H out.vcf.gz");
    EXPECT_GT(records.size(), 1000u);
    EXPECT_GT(ai.size(), 500u);
    EXPECT_NE(calls, "");
    struct Variant {
        const char* tag;
        const char* options;
        const char* algoOptions;
    };
    const Variant variants[] = {{"1", "-t 1", ""},
                                {"c0", "-t 8", "--phmm_chunk_size 0"},
                                {"c1", "-t 8", "--phmm_chunk_size 1"},
                                {"s", "-t 8 --traverse_param 3000/300", ""}};
    for (const Variant& v : variants) {
        if (sanitizer && std::string(v.options) == "-t 1") continue;
        SCOPED_TRACE(std::string(v.options) + " " + v.algoOptions);
        const std::string name = v.tag;
        ASSERT_EQ(runDriver(dir.path(), run(v.options, interval, name, v.algoOptions)).status, 0);
        EXPECT_EQ(testkit::readFile(dir.file("ai" + name + ".txt")), ai);
        EXPECT_EQ(shellIn(dir.path(), "samtools view hap" + name + ".bam"), records);
        EXPECT_EQ(shellIn(dir.path(), "bcftools view --no-version -H out" + name + ".vcf.gz"), calls);
    }
}

TEST_F(DEzarizuzazoRegions, DownsamplingRemovesTheContaminationShareTheSameWayTwice) {
    testkit::TempDir dir;
    const std::string dbgloc =
        shellIn(dir.path(), "/usr/bin/python3 " TN_REGION_OUTPUTS_CHECK " --dbgloc " + sim_ + " chr1 " +
                                         std::to_string(stretchEnd()) + " 10");
    ASSERT_NE(dbgloc.find("#256"), std::string::npos) << dbgloc;
    for (const char* k : {"1", "2"}) {
        const std::string args = run("-t 8", stretch(), k, "--tumor_contamination_frac 0.03");
        setenv("dbgloc", dbgloc.substr(0, dbgloc.size() - 1).c_str(), 1);
        const testkit::DriverRun r = runDriver(dir.path(), args);
        unsetenv("dbgloc");
        ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
        testkit::writeFile(dir.file(std::string("err") + k + ".txt"), r.err);
    }
    const std::string out = check(dir.path(), "downsample 0.03 err1.txt err2.txt");
    EXPECT_NE(out.find("status 0\n"), std::string::npos) << out;
    std::cout << out;
}

// A 400-base chr1 and a 300-base chr2 of N bases, with a tumor and a normal
// BAM of a few reads each. Tumor, all of quality 40 unless told: an SNV at
// 121 on four reads, normal ALT on four reads (fails the normal check); an
// SNV at 141 on four reads, no normal ALT read (active after the check);
// an SNV at 321 on five reads with no normal read (active without normal);
// reference-equal bases next to an insertion, a deletion and a soft clip
// (non-reference); a read of mapping quality 10 alone over 361-400
// (status 0x8, no line); reads over chr2 (status 0x1, no line).
class DEzarizuzazoHandReads : public testing::Test {
protected:
    void SetUp() override {
        if (!testkit::haveTool("samtools") || !testkit::havePythonModules("pysam")) FAIL() << "no samtools or pysam";
        uint32_t state = 12345;
        for (int i = 0; i < 400; ++i) {
            state = state * 1103515245u + 12345u;
            ref_ += "ACGT"[(state >> 16) & 3];
        }
        testkit::writeFile(dir_.file("ref.fa"), ">chr1\n" + ref_ + "\n>chr2\n" + std::string(300, 'N') + "\n");
        std::vector<std::string> tumor, normal;
        auto add = [](std::vector<std::string>& reads, const std::string& rg, const std::string& contig,
                      int pos /* 1-based */, int mapq, const std::string& cigar, const std::string& seq,
                      std::string qual = "") {
            if (qual.empty()) qual.assign(seq.size(), 'I');
            reads.push_back(rg + std::to_string(reads.size()) + "\t0\t" + contig + "\t" + std::to_string(pos) + "\t" +
                            std::to_string(mapq) + "\t" + cigar + "\t*\t0\t0\t" + seq + "\t" + qual + "\tRG:Z:" + rg);
        };
        // The bases of [pos, pos + n) (1-based) with `alt` put at 1-based `at`.
        auto bases = [this](int pos, int n, int at = 0) {
            std::string b = ref_.substr(pos - 1, n);
            if (at >= pos && at < pos + n) b[at - pos] = b[at - pos] == 'A' ? 'C' : 'A';
            return b;
        };
        for (int k = 0; k < 6; ++k) {
            const int pos = 101 + 3 * k;
            add(tumor, "tumor", "chr1", pos, 60, "50M", bases(pos, 50, k < 4 ? 121 : 0));
            add(tumor, "tumor", "chr1", pos + 5, 60, "50M", bases(pos + 5, 50, k < 4 ? 141 : 0));
            add(normal, "normal", "chr1", pos, 60, "50M", bases(pos, 50, k < 4 ? 121 : 0));
            add(normal, "normal", "chr1", pos + 5, 60, "50M", bases(pos + 5, 50));
        }
        // A low-quality ALT base (10, not above the bound) at 141.
        std::string low(50, 'I');
        low[141 - 110] = '+';
        add(tumor, "tumor", "chr1", 110, 60, "50M", bases(110, 50, 141), low);
        // Reference-equal bases after an insertion, a deletion and a soft clip.
        for (int k = 0; k < 3; ++k) {
            add(tumor, "tumor", "chr1", 201, 60, "20M2I28M", bases(201, 20) + "GG" + bases(221, 28));
            add(tumor, "tumor", "chr1", 211, 60, "20M3D30M", bases(211, 20) + bases(234, 30));
            add(tumor, "tumor", "chr1", 246, 60, "5S45M", "TTTTT" + bases(246, 45));
            add(normal, "normal", "chr1", 201 + 10 * k, 60, "60M", bases(201 + 10 * k, 60));
        }
        for (int k = 0; k < 5; ++k) add(tumor, "tumor", "chr1", 300 + k, 60, "50M", bases(300 + k, 50, 321));
        add(tumor, "tumor", "chr1", 361, 10, "40M", bases(361, 40, 381));
        for (int k = 0; k < 4; ++k) add(tumor, "tumor", "chr2", 101 + 5 * k, 60, "50M", "ACGTACGTAC" + bases(1, 40));
        std::sort(tumor.begin(), tumor.end(),
                  [](const std::string& a, const std::string& b) { return key(a) < key(b); });
        std::sort(normal.begin(), normal.end(),
                  [](const std::string& a, const std::string& b) { return key(a) < key(b); });
        for (auto [name, reads] : {std::pair{"tumor", &tumor}, std::pair{"normal", &normal}}) {
            std::string sam =
                "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:400\n@SQ\tSN:chr2\tLN:300\n@RG\tID:" + std::string(name) +
                "\tSM:" + name + "\n";
            for (const std::string& r : *reads) sam += r + "\n";
            testkit::writeFile(dir_.file(std::string(name) + ".sam"), sam);
            shellIn(dir_.path(), std::string("samtools view -b -o ") + name + ".bam " + name +
                                     ".sam && samtools index " + name + ".bam");
        }
        shellIn(dir_.path(), "samtools faidx ref.fa");
    }
    // The sort key of a SAM line: contig, then position.
    static std::pair<std::string, int> key(const std::string& line) {
        const std::vector<std::string> f = testkit::splitText(line, '\t');
        return {f[2], std::stoi(f[3])};
    }
    // The paired run with driver options `options` and algo options `algoOptions`.
    testkit::DriverRun run(const std::string& options, const std::string& algoOptions,
                           const std::string& dbgloc) const {
        setenv("dbgloc", dbgloc.c_str(), 1);
        const testkit::DriverRun r =
            runDriver(dir_.path(), "-t 2 -r ref.fa -i tumor.bam -i normal.bam " + options +
                                       " --algo DEzarizuzazo --tumor_sample tumor --normal_sample normal " +
                                       algoOptions + " out.vcf.gz");
        unsetenv("dbgloc");
        return r;
    }

    testkit::TempDir dir_;
    std::string ref_;
};

TEST_F(DEzarizuzazoHandReads, LocusReportOfTheEdgeCasesEqualsTheOracle) {
    for (const char* quality : {"10", "30"}) {
        SCOPED_TRACE(std::string("min_base_qual ") + quality);
        const testkit::DriverRun r = run("", std::string("--min_base_qual ") + quality, "chr1:1-400,chr2:1-300#64");
        ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
        testkit::writeFile(dir_.file("dump.txt"), r.err);
        EXPECT_TRUE(r.hasLine("Locus chr1:141 is active after check normal.")) << r.err.substr(0, 4000);
        EXPECT_TRUE(r.hasLine("Locus chr1:321 is active without normal.")) << r.err.substr(0, 4000);
        EXPECT_EQ(r.err.find("Locus chr1:121 is active"), std::string::npos);
        EXPECT_EQ(r.err.find("At locus chr2:"), std::string::npos);
        EXPECT_EQ(r.err.find("At locus chr1:381 "), std::string::npos);
        const testkit::CommandResult oracle =
            testkit::runCommand(std::string("/usr/bin/python3 " TN_LOCI_ORACLE " --min_base_qual ") + quality + " " +
                                dir_.file("ref.fa") + " tumor " + dir_.file("dump.txt") + " " + dir_.file("tumor.bam") +
                                " " + dir_.file("normal.bam") + " -- chr1:1-400 chr2:1-300 2>&1");
        EXPECT_EQ(oracle.status, 0) << oracle.output;
        EXPECT_EQ(oracle.output.find(" 0 oracle lines"), std::string::npos) << oracle.output;
    }
}

// A contig of N bases and an interval reaching past chr1's end: the run
// exits 0, makes no region piece past the end or on chr2, and writes no
// record.
TEST_F(DEzarizuzazoHandReads, ContigOfNBasesAndIntervalPastTheEndAddNothing) {
    struct Case {
        const char* name;
        const char* interval;
    };
    const Case cases[] = {{"ContigOfN", "--interval chr2"}, {"PastTheEnd", "--interval chr1:350-5000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testkit::DriverRun r = run(c.interval, "", "*#65");
        ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
        EXPECT_EQ(r.err.find("At locus chr2:"), std::string::npos) << r.err.substr(0, 2000);
        for (const std::string& line : testkit::splitText(r.err, '\n'))
            if (!line.empty() && line[0] == '@') {
                const size_t dash = line.find('-'), space = line.find(' ');
                EXPECT_EQ(line.rfind("@chr1:", 0), 0u) << line;
                EXPECT_LE(std::stoi(line.substr(dash + 1, space - dash - 1)), 400) << line;
            }
        EXPECT_EQ(shellIn(dir_.path(), "bcftools view -H out.vcf.gz | wc -l"), "0\n");
    }
}

}  // namespace
