// VariantPhaser through the driver on the kit's phasing set: the records
// against the truth after the unphased rewrite (unphase_records.py), the
// header lines, the event VCF, the bed file and the index; an interval; the
// same text and index at any thread count and shard size (tbi_offsets.py);
// the collection and region lines against what phaser_regions.py works out
// from the reads and the VCF, with short and long reads; and the table of
// failures, none of which leaves an output behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

using testkit::runDriver;
using testkit::shellIn;

const std::string UNPHASE = "/usr/bin/python3 " PHASER_TEST_DIR "/unphase_records.py";
const std::string TBI_OFFSETS = "/usr/bin/python3 " PHASER_TEST_DIR "/tbi_offsets.py";
const std::string REGIONS = "/usr/bin/python3 " PHASER_TEST_DIR "/phaser_regions.py";
// Data lines with unordered genotypes: unphased, and "1/0" written "0/1".
const std::string UNORDERED = UNPHASE + " | sed 's#\t1/0$#\t0/1#'";
const std::string SCORE = "/usr/bin/python3 " PHASER_TEST_DIR "/phase_score.py truth.vcf.gz";
// The collection and region lines of err.txt, without the peak memory, sorted.
const std::string DEBUG_LINES = "grep -E '^(Check variant|Region )' err.txt | sed 's/, peakmem=[0-9]*$//' | sort";

// Sets `dbgloc` for the runs made while it lives.
class DebugLevel {
public:
    explicit DebugLevel(const char* value) { setenv("dbgloc", value, 1); }
    ~DebugLevel() { unsetenv("dbgloc"); }
};

class VariantPhaserDriver : public testing::Test {
protected:
    void SetUp() override {
        sim_ = testkit::simSet("phasing");
        if (sim_.empty() || !testkit::haveTool("bcftools") || !testkit::haveTool("tabix"))
            FAIL() << "no phasing set, bcftools or tabix";
        shellIn(dir_.path(), "ln -s " + sim_ + "/ref.fa ref.fa && ln -s " + sim_ + "/ref.fa.fai ref.fa.fai && ln -s " +
                                 sim_ + "/sim.bam sim.bam && ln -s " + sim_ + "/sim.bam.bai sim.bam.bai && ln -s " +
                                 sim_ + "/truth_ps.vcf.gz truth.vcf.gz && ln -s " + sim_ +
                                 "/truth_ps.vcf.gz.tbi truth.vcf.gz.tbi && ln -s " + sim_ +
                                 "/long.bam long.bam && ln -s " + sim_ + "/long.bam.bai long.bam.bai");
    }
    // in.vcf.gz: the truth with unphased genotypes, which the engines take,
    // but every 7th record homozygous, every 11th filtered and every 13th
    // phased, which they turn away.
    void makeUnphasedInput() {
        shellIn(dir_.path(), "(bcftools view -h truth.vcf.gz; bcftools view -H truth.vcf.gz | " + UNPHASE +
                                 " | awk -F'\t' -v OFS='\t' '{ if (NR % 7 == 0) $10 = \"1/1\"; if (NR % 11 == 0) "
                                 "$7 = \"LowQual\"; if (NR % 13 == 0) $10 = \"0|1\" } 1') | bgzip > in.vcf.gz && "
                                 "tabix -p vcf in.vcf.gz");
    }
    // truth_unphased.vcf.gz: the truth's genotypes as "a/b", without PS.
    void makeTruthInput() {
        shellIn(dir_.path(), "(bcftools view -h truth.vcf.gz; bcftools view -H truth.vcf.gz | " + UNPHASE +
                                 ") | bgzip > truth_unphased.vcf.gz && tabix -p vcf truth_unphased.vcf.gz");
    }
    testkit::DriverRun run(const std::string& driverOptions, const std::string& algoOptions) {
        return runDriver(dir_.path(), driverOptions + " --algo VariantPhaser " + algoOptions);
    }
    // The truth's data lines in `region` (all when empty) as an unphased
    // output writes them.
    std::string unphasedTruth(const std::string& region = "") {
        return shellIn(dir_.path(), "bcftools view -H truth.vcf.gz " + region + " | " + UNPHASE);
    }

    // What the tools say of the VCF `name`, its path left out.
    std::string problems(const std::string& name) const { return testkit::vcfProblemsUnnamed(dir_.file(name)); }

    std::string sim_;
    testkit::TempDir dir_;
};

TEST_F(VariantPhaserDriver, WritesEveryRecordOnceWithTheNewHeaderLines) {
    makeTruthInput();
    const testkit::DriverRun r =
        run("-t 8 -r ref.fa -i sim.bam",
            "--vcf truth_unphased.vcf.gz --out_ext ext.vcf.gz --out_bed blocks.bed phased.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    // Every record once, in order; only GT's phase and PS differ from the input.
    EXPECT_EQ(shellIn(dir_.path(), "bcftools view -H phased.vcf.gz | " + UNORDERED),
              shellIn(dir_.path(), "bcftools view -H truth.vcf.gz | " + UNORDERED));
    EXPECT_NE(shellIn(dir_.path(), "bcftools view -H phased.vcf.gz | grep -c '[01]|[01]:[0-9]*$'"), "0\n");
    const std::string header = shellIn(dir_.path(), "bcftools view -h phased.vcf.gz");
    EXPECT_NE(header.find("##FORMAT=<ID=PS,Number=1,Type=Integer,Description=\"Phase set identifier\">\n"),
              std::string::npos);
    EXPECT_NE(header.find("##BrevantoCommandLine.VariantPhaser=<ID=VariantPhaser,Version=\""), std::string::npos);
    // The command line goes in bare, after a quoted date in UTC.
    EXPECT_EQ(shellIn(dir_.path(),
                      "bcftools view -h phased.vcf.gz | grep -c "
                      "'Date=\"[0-9-]*T[0-9:]*Z\",CommandLine=[^\"].* --algo VariantPhaser --vcf "
                      "truth_unphased.vcf.gz --out_ext ext.vcf.gz --out_bed blocks.bed phased.vcf.gz>$'"),
              "1\n");
    EXPECT_EQ(shellIn(dir_.path(), "tabix -l phased.vcf.gz"), "chr1\nchr2\n");
    // The tools find nothing in the output that they do not find in the input
    // (whose header lacks a reference line).
    EXPECT_EQ(problems("phased.vcf.gz"), problems("truth.vcf.gz"));
    EXPECT_EQ(problems("ext.vcf.gz"), problems("truth.vcf.gz"));
    EXPECT_EQ(shellIn(dir_.path(), "bcftools view -h ext.vcf.gz | grep -c '^##FORMAT=<ID=\\(GT\\|PS\\),'"), "2\n");
    EXPECT_TRUE(testkit::pathExists(dir_.file("ext.vcf.gz.tbi")));
    EXPECT_NE(testkit::readFile(dir_.file("blocks.bed")), "");
}

TEST_F(VariantPhaserDriver, IntervalKeepsOnlyItsRecords) {
    const testkit::DriverRun r =
        run("-t 4 -r ref.fa -i sim.bam --interval chr1:100001-200000", "--vcf truth.vcf.gz phased.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string records = shellIn(dir_.path(), "bcftools view -H phased.vcf.gz");
    EXPECT_EQ(records, unphasedTruth("-t chr1:100001-200000"));
    EXPECT_NE(records, "");
    EXPECT_EQ(shellIn(dir_.path(), "tabix -l phased.vcf.gz"), "chr1\n");
}

TEST_F(VariantPhaserDriver, SameTextAndIndexAtAnyThreadCountAndShardSize) {
    // Command lines of one length, so that only the command-line line's
    // letters differ; the index is compared by the text offsets it names.
    const char* const RUNS[][2] = {{"t1", "-t 1 --traverse_param 1000000/1000"},
                                   {"t8", "-t 8 --traverse_param 1000000/1000"},
                                   {"t3", "-t 3 --traverse_param 1000000/0500"}};
    makeTruthInput();
    std::string text, index;
    for (const auto& [name, options] : RUNS) {
        SCOPED_TRACE(name);
        const std::string out = std::string(name) + ".vcf.gz";
        const testkit::DriverRun r =
            run(std::string(options) + " -r ref.fa -i sim.bam", "--vcf truth_unphased.vcf.gz " + out);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string t = shellIn(dir_.path(), "bgzip -dc " + out + " | grep -v '^##BrevantoCommandLine' | md5sum");
        const std::string i = shellIn(dir_.path(), TBI_OFFSETS + " " + out);
        if (text.empty()) {
            text = t;
            index = i;
        }
        EXPECT_EQ(t, text);
        EXPECT_EQ(i, index);
    }
}

// The fields of a phase_score.py line, by name.
std::map<std::string, double> scoreFields(const std::string& line) {
    std::map<std::string, double> fields;
    std::istringstream in(line);
    std::string key, value;
    in >> key;
    while (in >> key >> value) fields[key] = atof(value.c_str());
    return fields;
}

std::string scoreLine(const std::string& text, const std::string& name) {
    for (const std::string& line : testkit::splitText(text, '\n'))
        if (line.rfind(name + " ", 0) == 0) return line;
    return "";
}

struct ScoreCase {
    const char* name;
    const char* bam;
    // Per contig: the largest switch error and the smallest phased fraction
    // (negative: reported only).
    double maxSwitch[2];
    double minFraction[2];
    // The least share of a phase set's reads that PhasedReadFilter tags
    // with their haplotype of origin, over the sets of 10 reads or more.
    double minTagAgreement;
};

// Short reads: each region gives one block, regions end where no read
// spans two events, and groups of 2000 bases whose short reads each cover a
// few of the group's events are rejected as poor; the measured scores bound
// the short-read rows. chr2's sparse sites (500 to 1500 bases apart) are not
// linked by 2x150 reads.
const ScoreCase SCORE_CASES[] = {
    {"ShortReads", "sim.bam", {0.08, -1}, {0.35, -1}, -1},
    {"LongReads", "long.bam", {0.01, 0.01}, {0.95, 0.95}, 0.97},
};

class VariantPhaserScore : public VariantPhaserDriver, public testing::WithParamInterface<ScoreCase> {};

TEST_P(VariantPhaserScore, PhasesTheTruthsHetsBesideSamtoolsPhase) {
    const ScoreCase& c = GetParam();
    if (!testkit::haveTool("samtools")) FAIL() << "no samtools";
    makeTruthInput();
    const std::string bam = c.bam;
    for (const char* tag : {"0", "1"}) {
        const testkit::DriverRun r =
            run("-t 8 -r ref.fa -i " + bam, std::string("--vcf truth_unphased.vcf.gz --output_bed_tag ") + tag +
                                                " --out_bed blocks" + tag + ".bed --out_ext ext.vcf.gz phased.vcf.gz");
        ASSERT_EQ(r.status, 0) << r.err;
        // Sorted and disjoint, in the reference's contig order.
        EXPECT_EQ(shellIn(dir_.path(),
                          "awk -F'\t' '$1 == c && $2 < e { n++ } { c = $1; e = $3 } $2 >= $3 { n++ } "
                          "END { print n + 0 }' blocks" +
                              std::string(tag) + ".bed"),
                  "0\n");
    }
    EXPECT_EQ(problems("phased.vcf.gz"), problems("truth.vcf.gz"));
    shellIn(dir_.path(), "samtools phase " + bam + " > peer.txt 2> peer.err");
    const testkit::DriverRun tagged = runDriver(
        dir_.path(), "-t 4 -r ref.fa -i " + bam +
                         " --read_filter PhasedReadFilter,phased_vcf=phased.vcf.gz --algo ReadWriter tag.bam");
    ASSERT_EQ(tagged.status, 0) << tagged.err;
    for (int k = 0; k < 2; ++k) {
        const std::string contig = k == 0 ? "chr1" : "chr2";
        SCOPED_TRACE(contig);
        const std::string text = shellIn(dir_.path(), SCORE + " --contig " + contig +
                                                          " --vcf phased.vcf.gz --bed blocks1.bed --ext ext.vcf.gz "
                                                          "--samtools peer.txt --tagged tag.bam");
        std::cout << bam << " " << contig << "\n" << text;
        const auto ours = scoreFields(scoreLine(text, "VariantPhaser"));
        const auto peer = scoreFields(scoreLine(text, "samtools_phase"));
        ASSERT_FALSE(ours.empty()) << text;
        ASSERT_FALSE(peer.empty()) << text;
        if (c.maxSwitch[k] >= 0) {
            EXPECT_LE(ours.at("switch_error"), c.maxSwitch[k]);
        }
        if (c.minFraction[k] >= 0) {
            EXPECT_GE(ours.at("fraction"), c.minFraction[k]);
        }
        // Every phased record has its event record; no indel is phased.
        EXPECT_EQ(ours.at("ext_mismatch"), 0);
        EXPECT_EQ(ours.at("phased_indels"), 0);
        if (ours.at("phased") > 0) {
            EXPECT_GE(ours.at("bed_share"), 0.85);
        }
        if (c.minTagAgreement >= 0) {
            EXPECT_GE(scoreFields(scoreLine(text, "tagged")).at("agreement_min"), c.minTagAgreement);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, VariantPhaserScore, testing::ValuesIn(SCORE_CASES),
                         [](const testing::TestParamInfo<ScoreCase>& info) { return std::string(info.param.name); });

TEST_F(VariantPhaserDriver, SmallShardsAddAtMostOneBlockPerBoundary) {
    makeTruthInput();
    std::map<std::string, double> switches;
    std::map<std::string, std::string> blocks;
    for (const char* shard : {"1000000", "50000"}) {
        SCOPED_TRACE(shard);
        const testkit::DriverRun r = run(std::string("-t 8 --traverse_param ") + shard + "/1000 -r ref.fa -i sim.bam",
                                         "--vcf truth_unphased.vcf.gz phased.vcf.gz");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string text = shellIn(dir_.path(), SCORE + " --contig chr1 --vcf phased.vcf.gz");
        switches[shard] = scoreFields(scoreLine(text, "VariantPhaser")).at("switch_error");
        blocks[shard] =
            shellIn(dir_.path(), "bcftools query -f '[%PS]\\n' -i 'GT~\"|\"' phased.vcf.gz | sort -u | wc -l");
        std::cout << shard << ": " << text;
    }
    // Three more boundaries on each of the two contigs of 200 kb.
    EXPECT_LE(atoi(blocks["50000"].c_str()), atoi(blocks["1000000"].c_str()) + 6);
    EXPECT_NEAR(switches["50000"], switches["1000000"], 0.002);
}

TEST_F(VariantPhaserDriver, CalledSitesPhaseAsTheTruthDoesAndIndelsStayUnphased) {
    makeTruthInput();
    shellIn(dir_.path(),
            "bcftools mpileup -f ref.fa sim.bam 2> /dev/null | bcftools call -mv -Oz -o calls.vcf.gz "
            "2> /dev/null && tabix -p vcf calls.vcf.gz");
    std::map<std::string, std::string> lines;
    for (const char* input : {"truth_unphased", "calls"}) {
        const testkit::DriverRun r =
            run("-t 8 -r ref.fa -i sim.bam", std::string("--vcf ") + input + ".vcf.gz " + input + ".out.vcf.gz");
        ASSERT_EQ(r.status, 0) << r.err;
        // Scored on the het SNVs both inputs hold.
        lines[input] = scoreLine(shellIn(dir_.path(), SCORE + " --contig chr1 --only calls.vcf.gz --vcf " +
                                                          std::string(input) + ".out.vcf.gz"),
                                 "VariantPhaser");
    }
    std::cout << "truth input: " << lines["truth_unphased"] << "\ncalls input: " << lines["calls"] << "\n";
    const auto truth = scoreFields(lines["truth_unphased"]), calls = scoreFields(lines["calls"]);
    ASSERT_FALSE(calls.empty());
    EXPECT_GT(calls.at("phased"), 0);
    EXPECT_EQ(calls.at("phased_indels"), 0);
    EXPECT_NEAR(calls.at("switch_error"), truth.at("switch_error"), 0.01);
    EXPECT_NEAR(calls.at("fraction"), truth.at("fraction"), 0.05);
}

struct CollectCase {
    const char* name;
    const char* bam;
    const char* traverse;  // --traverse_param: shard size / window step
    const char* algoOptions;
    const char* scriptOptions;  // min_region_link, max_region_size, max_region_vars
};

// Whole contigs in one shard, and shards of 50 kb whose stretches reach into
// their neighbours (a record there belongs to the neighbour); regions cut by
// the default weak link, by a link of 3, and by a size limit.
const CollectCase COLLECT_CASES[] = {
    {"ShortReads", "sim.bam", "1000000/1000", "", "1 100000000 50000000"},
    {"ShortReadsSmallShards", "sim.bam", "50000/1000", "--min_region_link 3", "3 100000000 50000000"},
    {"LongReads", "long.bam", "1000000/1000", "", "1 100000000 50000000"},
    {"LongReadsSmallShards", "long.bam", "50000/500", "--max_region_size 3000", "1 3000 50000000"},
};

class VariantPhaserCollect : public VariantPhaserDriver, public testing::WithParamInterface<CollectCase> {};

TEST_P(VariantPhaserCollect, TakesTheRecordsAndCutsTheRegionsTheReadsGive) {
    const CollectCase& c = GetParam();
    makeUnphasedInput();
    const DebugLevel level("#2");
    const testkit::DriverRun r = run(std::string("-t 4 --traverse_param ") + c.traverse + " -r ref.fa -i " + c.bam,
                                     std::string(c.algoOptions) + " --vcf in.vcf.gz phased.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string traverse = c.traverse;
    const std::string shard = traverse.substr(0, traverse.find('/')), step = traverse.substr(traverse.find('/') + 1);
    const std::string expected = shellIn(
        dir_.path(), REGIONS + " " + c.bam + " in.vcf.gz " + shard + " " + step + " " + c.scriptOptions + " | sort");
    // The records turned away have their lines too ("Skip due to ...").
    for (const char* skip : {"ev assign", "filter", "GT"})
        EXPECT_NE(shellIn(dir_.path(), DEBUG_LINES + " | grep -c 'Skip due to " + skip + "$'"), "0\n") << skip;
    const std::string lines = shellIn(dir_.path(), DEBUG_LINES + " | grep -v 'Skip due to'");
    EXPECT_EQ(lines, expected);
    EXPECT_NE(shellIn(dir_.path(), DEBUG_LINES + " | grep -c '^Region'"), "0\n");
    // Every record goes out once, in order, phased or not.
    EXPECT_EQ(shellIn(dir_.path(), "bcftools view -H phased.vcf.gz | cut -f1-8"),
              shellIn(dir_.path(), "bcftools view -H in.vcf.gz | cut -f1-8"));
}

INSTANTIATE_TEST_SUITE_P(Sets, VariantPhaserCollect, testing::ValuesIn(COLLECT_CASES),
                         [](const testing::TestParamInfo<CollectCase>& info) { return std::string(info.param.name); });

TEST_F(VariantPhaserDriver, SameDebugLinesAndOutputsAtOneAndEightThreads) {
    makeUnphasedInput();
    const DebugLevel level("#3");
    std::string lines, outputs;
    for (const char* threads : {"1", "8"}) {
        SCOPED_TRACE(threads);
        const testkit::DriverRun r =
            run(std::string("-t ") + threads + " --traverse_param 50000/1000 -r ref.fa -i sim.bam",
                "--vcf in.vcf.gz --out_ext ext.vcf.gz --out_bed blocks.bed phased.vcf.gz");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string l = shellIn(dir_.path(), DEBUG_LINES);
        const std::string o = shellIn(dir_.path(),
                                      "(bgzip -dc phased.vcf.gz; bgzip -dc ext.vcf.gz; cat blocks.bed) | "
                                      "grep -v '^##BrevantoCommandLine' | md5sum");
        if (lines.empty()) {
            lines = l;
            outputs = o;
        }
        EXPECT_EQ(l, lines);
        EXPECT_EQ(o, outputs);
    }
    EXPECT_NE(lines, "");
}

struct FaultCase {
    const char* name;
    const char* driverOptions;
    const char* algoOptions;  // before the output names
    int status;
    const char* line;  // a line of standard error
};

// 252 characters: a file name that fits, whose temporary name does not.
#define LONG_BED                                                                                                  \
    "out_bed_name_"                                                                                               \
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"              \
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx" \
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.bed"

// "two.vcf.gz" has two samples, "short.vcf.gz" a chr1 shorter than the
// reference's, "het.vcf.gz" the truth unphased (all made by the test).
const FaultCase FAULT_CASES[] = {
    {"UnknownOption", "-r ref.fa -i sim.bam", "--vcf truth.vcf.gz --no_such 1 out.vcf.gz", 1,
     "VariantPhaser: unknown option"},
    {"NoOutput", "-r ref.fa -i sim.bam", "--vcf truth.vcf.gz", 1, "VariantPhaser: missing output file"},
    {"TwoOutputs", "-r ref.fa -i sim.bam", "--vcf truth.vcf.gz out.vcf.gz out2.vcf.gz", 1,
     "VariantPhaser: extra argument after output"},
    {"NoVcf", "-r ref.fa -i sim.bam", "out.vcf.gz", 1, "VariantPhaser: missing input file"},
    {"NoReference", "-i sim.bam", "--vcf truth.vcf.gz out.vcf.gz", 1, "Error: VariantPhaser: Missing reference"},
    {"NoReads", "-r ref.fa", "--vcf truth.vcf.gz out.vcf.gz", 1, "Error: VariantPhaser: Missing bam input"},
    {"NoReferenceNorReads", "", "--vcf truth.vcf.gz out.vcf.gz", 1,
     "Error: VariantPhaser: Missing reference and bam input"},
    {"TwoSamples", "-r ref.fa -i sim.bam", "--vcf two.vcf.gz out.vcf.gz", 1,
     "VariantPhaser: only support single sample in vcf two.vcf.gz"},
    {"ContigLength", "-r ref.fa -i sim.bam", "--vcf short.vcf.gz out.vcf.gz", 1,
     "VariantPhaser: contigs in vcf short.vcf.gz are not compatible with the reference"},
    {"VarType", "-r ref.fa -i sim.bam", "--vcf truth.vcf.gz --var_type foo out.vcf.gz", 1,
     "VariantPhaser: unknown variant type foo"},
    {"PloidyZero", "-r ref.fa -i sim.bam", "--vcf truth.vcf.gz --ploidy 0 out.vcf.gz", 1,
     "VariantPhaser: invalid ploidy 0"},
    // Accepted at construction; the first region stops the run.
    {"PloidyThree", "-t 4 -r ref.fa -i sim.bam",
     "--vcf het.vcf.gz --ploidy 3 --out_ext out.ext.vcf.gz --out_bed out.bed out.vcf.gz", 255, "Not support yet!"},
    // The driver refuses an output it cannot create before any algo starts.
    {"BedFolderMissing", "-r ref.fa -i sim.bam", "--vcf truth.vcf.gz --out_bed no/out.bed out.vcf.gz", 1,
     "VariantPhaser: cannot open file no/out.bed, No such file or directory"},
    // A name the folder takes but its temporary name beside it does not:
    // init's own check, after the VCF writers opened.
    {"BedNameTooLong", "-r ref.fa -i sim.bam",
     "--vcf truth.vcf.gz --out_ext out.ext.vcf.gz --out_bed " LONG_BED " out.vcf.gz", 255,
     "VariantPhaser: fail to open out_bed file " LONG_BED},
    {"Sharded", "--shard chr1:1-100000 -r ref.fa -i sim.bam", "--vcf truth.vcf.gz out.vcf.gz", 1,
     "Algo VariantPhaser does not support sharded traversal mode"},
    {"Passthru", "--passthru -r ref.fa -i sim.bam", "--vcf truth.vcf.gz out.vcf.gz", 255,
     "Algo VariantPhaser does not support non-traversal mode"},
    // The engine of the second shard meets a record with no sample column.
    {"MissingSamples", "--traverse_param 100000/1000 -r ref.fa -i sim.bam",
     "--vcf nosample.vcf.gz --out_ext out.ext.vcf.gz --out_bed out.bed out.vcf.gz", 255,
     "Missing samples in the vcf file."},
};

class VariantPhaserFault : public VariantPhaserDriver, public testing::WithParamInterface<FaultCase> {};

TEST_P(VariantPhaserFault, FailsWithItsMessageAndLeavesNoOutput) {
    const FaultCase& c = GetParam();
    shellIn(dir_.path(),
            "(bcftools view -h truth.vcf.gz | sed '$s/$/\\tT/'; bcftools view -H truth.vcf.gz | sed 's/$/\\t0|1:1/')"
            " | bgzip > two.vcf.gz && tabix -p vcf two.vcf.gz && "
            "bcftools view -h truth.vcf.gz | sed 's/ID=chr1,length=200000/ID=chr1,length=199999/' | bgzip > "
            "short.vcf.gz && tabix -p vcf short.vcf.gz && "
            "(bcftools view -h truth.vcf.gz; bcftools view -H truth.vcf.gz | "
            "awk -F'\\t' -v OFS='\\t' '$1 == \"chr1\" && $2 > 150000 && !done {NF = 8; done = 1} 1')"
            " | bgzip > nosample.vcf.gz && tabix -p vcf nosample.vcf.gz && "
            "(bcftools view -h truth.vcf.gz; bcftools view -H truth.vcf.gz | " +
                UNPHASE + ") | bgzip > het.vcf.gz && tabix -p vcf het.vcf.gz");
    const testkit::DriverRun r = run(c.driverOptions, c.algoOptions);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(r.hasLine(c.line)) << r.err;
    EXPECT_EQ(shellIn(dir_.path(), "ls -a | grep -c out || true"), "0\n") << shellIn(dir_.path(), "ls -a");
}

INSTANTIATE_TEST_SUITE_P(Faults, VariantPhaserFault, testing::ValuesIn(FAULT_CASES),
                         [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
