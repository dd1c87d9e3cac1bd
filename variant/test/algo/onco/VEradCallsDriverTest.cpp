// VErad's calls through the driver on the kit's `verad` set (subclones from
// 0.05 to 0.5 beside the trunk, about 1,000 somatic SNVs, no artefact, no
// contamination, no structural event): recall per VAF bin against the
// detection power, precision, counts and tracks against samtools and
// bcftools (verad_truth_check.py), and what each output mode changes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/onco/VEradKnownSites.h"
#include "algo/onco/VEradVcfCheck.h"
#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

using testkit::runDriver;
using testkit::shellIn;
using testkit::splitText;

// One record or call-stats line: position, ALT, FILTER or failure reasons.
struct Line {
    std::string position, alt, filter;
    bool operator<(const Line& o) const {
        return std::tie(position, alt, filter) < std::tie(o.position, o.alt, o.filter);
    }
};

// The simulation set and the known-sites directory are shared by the whole suite, because making
// the known sites once is enough for every case. VEradModes inherits these statics, and gtest runs
// the set-up and tear-down again for that suite.
class VEradCalls : public testing::Test {
protected:
    static void SetUpTestSuite() {
        sim_ = testkit::simSet("verad");
        // An early return leaves known_ null, and SetUp turns that into a failure of each test
        // rather than a silent skip.
        if (sim_.empty() || !testkit::haveTool("bcftools") || !testkit::haveTool("samtools")) return;
        known_ = new testkit::TempDir;
        makeKnownSites(sim_, known_->path());
    }
    static void TearDownTestSuite() {
        delete known_;
        // Resetting the pointer matters because another suite on this fixture may follow in the
        // same process: SetUp tests known_ for null and would take a deleted directory for a
        // usable one.
        known_ = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests may
        // dereference known_ without a check.
        if (!known_) FAIL() << "no simulation set, bcftools or samtools";
    }

    // Builds the driver's argument line. `options` comes last and must end with the output VCF's
    // name. The text " --algo" has to appear exactly so, since VEradModes searches for it to slip
    // an interval in front.
    static std::string run(const std::string& bams, const std::string& samples, const std::string& options) {
        const std::string s = sim_ + "/", k = known_->path() + "/";
        return "-t 8 -r " + s + "ref.fa " + bams + " --algo VErad " + samples + " --dbsnp " + k +
               "dbsnp.vcf.gz --cosmic " + k + "cosmic.vcf.gz --pon " + k + "pon.vcf.gz " + options;
    }
    static std::string paired(const std::string& options) {
        return run("-i " + sim_ + "/tumor.bam -i " + sim_ + "/normal.bam", "--tumor_sample tumor --normal_sample normal",
                   options);
    }
    // The VCF records as (position, ALT, FILTER).
    static std::vector<Line> records(const std::string& dir) {
        std::vector<Line> lines;
        for (const std::string& l : splitText(shellIn(dir, "bcftools view -H out.vcf.gz"), '\n')) {
            const std::vector<std::string> f = splitText(l, '\t');
            // Seven columns are needed to reach FILTER: f[0] and f[1] are CHROM and POS, f[4] is
            // ALT and f[6] is FILTER. Shorter lines, such as an empty one, are dropped.
            if (f.size() > 6) lines.push_back({f[0] + ":" + f[1], f[4], f[6]});
        }
        return lines;
    }
    // The call-stats lines as (position, alt_allele, failure_reasons).
    static std::vector<Line> statsLines(const std::string& dir) {
        std::vector<Line> lines;
        const std::vector<std::string> all = splitText(testkit::readFile(dir + "/cs.txt"), '\n');
        // The table opens with two lines that are not data, so rows start at index 2.
        for (size_t i = 2; i < all.size(); ++i) {
            const std::vector<std::string> f = splitText(all[i], '\t');
            // A full row has 51 columns. Index 49 holds the comma-separated failure reasons, empty
            // for a kept call, and index 50 the KEEP or REJECT verdict that VEradReasons checks.
            if (f.size() >= 51) lines.push_back({f[0] + ":" + f[1], f[4], f[49]});
        }
        return lines;
    }

    static std::string sim_;
    static testkit::TempDir* known_;
};

std::string VEradCalls::sim_;
testkit::TempDir* VEradCalls::known_ = nullptr;

TEST_F(VEradCalls, RecallPrecisionCountsAndTracksAgainstTheTruth) {
    testkit::TempDir dir;
    const testkit::DriverRun r =
        runDriver(dir.path(), paired("--call_stats_out cs.txt --stdcov_out std.wig --q20cov_out q20.wig --power_out "
                                     "pow.wig --tumor_depth_out td.wig --normal_depth_out nd.wig out.vcf.gz"));
    // Fatal, because the checks below read the files this run writes.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testkit::vcfProblems(dir.file("out.vcf.gz")), "");
    // With -c e, bcftools norm exits with an error when a record's REF disagrees with the
    // reference. Only that exit status matters, so the normalised output is thrown away.
    const testkit::CommandResult norm = testkit::runCommand("bcftools norm -c e -f " + sim_ + "/ref.fa -Ou -o /dev/null " +
                                                            dir.file("out.vcf.gz"));
    EXPECT_EQ(norm.status, 0) << norm.output;
    // The script receives the simulation set, the known sites and the output directory, and no
    // file names, so the output names given to the driver above must stay in step with what it
    // opens.
    const testkit::CommandResult check = testkit::runCommand("/usr/bin/python3 " + std::string(TRUTH_CHECK) + " " +
                                                             sim_ + " " + known_->path() + " " + dir.path());
    // Printed on success too, so that the script's report is in the log of a passing run.
    std::cout << check.output;
    EXPECT_EQ(check.status, 0) << check.output;
}

struct ModeCase {
    const char* name;
    const char* options;
    // Checks the mode's records and call-stats lines against the default run's.
    void (*check)(const std::vector<Line>& vcf, const std::vector<Line>& stats, const std::vector<Line>& defaultVcf,
                  const std::vector<Line>& defaultStats);
    bool panel = false;  // a single-sample run on pon1.bam
};

// Keys of the PASS records, position and ALT joined without a separator. They cannot run together,
// since a position ends in a digit and an ALT does not start with one.
std::set<std::string> passing(const std::vector<Line>& vcf) {
    std::set<std::string> positions;
    for (const Line& l : vcf)
        if (l.filter == "PASS") positions.insert(l.position + l.alt);
    return positions;
}

const ModeCase MODES[] = {
    {"OnlyPass", "--out_only_pass",
     [](const std::vector<Line>& vcf, const std::vector<Line>& stats, const std::vector<Line>& dv,
        const std::vector<Line>&) {
         for (const Line& l : vcf) EXPECT_EQ(l.filter, "PASS") << l.position;
         for (const Line& l : stats) EXPECT_EQ(l.filter, "") << l.position;
         // Comparing sets with the default run shows that the mode only filters the output: no
         // passing call is lost and none is gained.
         EXPECT_EQ(passing(vcf), passing(dv));
         EXPECT_EQ(vcf.size(), stats.size());
     }},
    {"AllAllele", "--out_all_allele",
     [](const std::vector<Line>& vcf, const std::vector<Line>& stats, const std::vector<Line>&,
        const std::vector<Line>& ds) {
         EXPECT_TRUE(vcf.empty());
         // Every written allele is among the evaluated ones, without the
         // triallelic mark this mode never sets.
         std::set<std::pair<std::string, std::string>> all;
         for (const Line& l : stats) {
             all.insert({l.position, l.alt});
             EXPECT_EQ(l.filter.find("triallelic_site"), std::string::npos) << l.position;
         }
         // The default run's alleles must be a subset of this mode's, so a missing one is named by
         // position and allele.
         for (const Line& l : ds) EXPECT_TRUE(all.count({l.position, l.alt})) << l.position << l.alt;
         EXPECT_GE(stats.size(), ds.size());
     }},
    {"AllLocus", "--out_all_locus",
     [](const std::vector<Line>& vcf, const std::vector<Line>& stats, const std::vector<Line>& dv,
        const std::vector<Line>&) {
         std::set<std::string> positions;
         for (const Line& l : vcf) positions.insert(l.position);
         // Each default record's position must still be there, and the strict comparison below
         // demands that further loci were added to them.
         for (const Line& l : dv) EXPECT_TRUE(positions.count(l.position)) << l.position;
         EXPECT_GT(vcf.size(), dv.size());
         EXPECT_EQ(stats.size(), vcf.size());
     }},
    {"MoreInfo", "--more_info_in_vcf",
     [](const std::vector<Line>& vcf, const std::vector<Line>& stats, const std::vector<Line>& dv,
        const std::vector<Line>&) {
         // Fatal, because the loop indexes both lists with the same i. It also relies on both
         // outputs listing the sites in the same order.
         ASSERT_EQ(vcf.size(), stats.size());
         for (size_t i = 0; i < vcf.size(); ++i) {
             // The table separates reasons with commas and the VCF with semicolons, so
             // "normal_lod,germline_risk" has to match "normal_lod;germline_risk". An empty reason
             // list corresponds to PASS.
             std::string reasons = stats[i].filter;
             for (char& c : reasons)
                 if (c == ',') c = ';';
             EXPECT_EQ(vcf[i].filter, reasons.empty() ? "PASS" : reasons) << vcf[i].position;
         }
         EXPECT_EQ(passing(vcf), passing(dv));
     }},
    {"PanelOfNormalsMode", "--detect_pon",
     [](const std::vector<Line>& vcf, const std::vector<Line>& stats, const std::vector<Line>&,
        const std::vector<Line>&) {
         EXPECT_FALSE(vcf.empty());
         for (const Line& l : stats)
             for (const std::string& reason : splitText(l.filter, ','))
                 EXPECT_TRUE(reason == "fstar_tumor_lod" || reason == "triallelic_site") << l.position << " " << reason;
     },
     true},
};

// The modes run on the first 40 kb of chr1 (--out_all_locus writes every
// covered position).
const char* const SLICE = " --interval chr1:1-40000 --algo";

// Runs each row of MODES and compares it with one default run that all cases share, which saves a
// second driver run per case.
class VEradModes : public VEradCalls, public testing::WithParamInterface<ModeCase> {
protected:
    // This hides the base class's static function of the same name, so it has to call it
    // explicitly or the known-sites directory would never be released.
    static void TearDownTestSuite() {
        defaults.reset();
        VEradCalls::TearDownTestSuite();
    }
    // The default run the modes are compared with, made by the first case.
    static std::unique_ptr<testkit::TempDir> defaults;
};

std::unique_ptr<testkit::TempDir> VEradModes::defaults;

TEST_P(VEradModes, WhatTheModeChanges) {
    const ModeCase& c = GetParam();
    // Made on demand rather than in the suite's set-up, so whichever case runs first creates it,
    // also when a test filter selects a single mode.
    if (!defaults) {
        defaults = std::make_unique<testkit::TempDir>();
        std::string args = paired("--call_stats_out cs.txt out.vcf.gz");
        // The 7 is the length of " --algo". SLICE ends with that same text, so the replacement
        // puts the interval before it and leaves "VErad" and its options in place.
        const testkit::DriverRun r = runDriver(defaults->path(), args.replace(args.find(" --algo"), 7, SLICE));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    testkit::TempDir dir;
    const std::string options = std::string(c.options) + " --call_stats_out cs.txt out.vcf.gz";
    // The panel mode takes one BAM and no sample names; the other modes run on the same tumor and
    // normal pair as the default run.
    std::string args = c.panel ? run("-i " + sim_ + "/pon1.bam", "", options) : paired(options);
    const testkit::DriverRun r = runDriver(dir.path(), args.replace(args.find(" --algo"), 7, SLICE));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(veradVcfProblems(dir.file("out.vcf.gz"), dir.file("checked.vcf")), "");
    c.check(records(dir.path()), statsLines(dir.path()), records(defaults->path()), statsLines(defaults->path()));
}

INSTANTIATE_TEST_SUITE_P(Table, VEradModes, testing::ValuesIn(MODES),
                         [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// --- one fixture per failure reason --------------------------------------------

// A site at 0-based SITE of a 2,000-base contig; 60-base unpaired reads at
// quality 30, mapping quality 60. The clean fixture: 40 tumor reads, every
// third showing the alternative, on both strands and at offsets 5 to 55;
// 30 normal reads showing the reference.
constexpr int32_t SITE = 1000;
constexpr int32_t READ_LENGTH = 60;

// The defaults describe a clean forward tumor read that shows the reference, so a fixture sets
// only what it wants to differ. `start` is 0-based, and the read must cover SITE.
struct FixtureRead {
    bool tumor = true;
    int32_t start = 0;
    bool reverse = false;
    int mapq = 60;
    char base = 0;      // the base at SITE, 0: the reference
    int quality = 30;   // the quality at SITE
    int32_t deletionAfter = -1;  // a 1-base deletion this many bases after SITE
    const char* tags = "";
};

// A linear congruential generator with a fixed seed, so each call returns the same 2,000 bases.
// The helpers depend on that, as they call it separately and must agree on the base at SITE.
std::string referenceBases() {
    std::string bases;
    uint32_t state = 7;
    for (int i = 0; i < 2000; ++i) {
        state = state * 1103515245u + 12345u;
        // Bits 16 and 17 pick the base, because the lowest bits of such a generator repeat after a
        // few steps. The first state is 3429651764; shifted by 16 it is 52332, whose low two bits
        // are 0, giving A.
        bases += "ACGT"[(state >> 16) & 3];
    }
    return bases;
}

char otherBase(char ref, int k) {
    // Drops `ref` from ACGT and indexes what remains, so k must be 0 to 2 and ref one of the four
    // letters. For ref C the choices are A, G and T, and k = 1 gives G.
    const std::string others = std::string("ACGT").erase(std::string("ACGT").find(ref), 1);
    return others[size_t(k)];
}

// The order is a contract with the REASONS table: indices 0 to 39 are tumor reads and 40 to 69
// normal reads. A change such as resize(40 + 12) therefore keeps all tumor reads and the first 12
// normal ones.
std::vector<FixtureRead> cleanReads() {
    std::vector<FixtureRead> reads;
    const char alt = otherBase(referenceBases()[SITE], 0);
    for (int i = 0; i < 40; ++i) {
        FixtureRead r;
        // Integer division spreads the starts: read 0 begins at 995 with SITE at offset 5, read 39
        // at 947 with SITE at offset 53.
        r.start = SITE - 5 - (i * 50) / 40;
        r.reverse = i % 2 == 1;
        // Picks 14 of the 40 reads, an alternative fraction of 0.35. Odd indices are reverse, so
        // the 14 split into 7 forward and 7 reverse reads.
        if (i % 3 == 0) r.base = alt;
        reads.push_back(r);
    }
    for (int i = 0; i < 30; ++i) {
        FixtureRead r;
        r.tumor = false;
        r.start = SITE - 5 - (i * 50) / 30;
        r.reverse = i % 2 == 0;
        reads.push_back(r);
    }
    return reads;
}

std::string samText(const std::vector<FixtureRead>& reads) {
    const std::string ref = referenceBases();
    std::string text = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:2000\n@RG\tID:t\tSM:tumor\n@RG\tID:n\tSM:normal\n";
    // The index gives each read a name of its own, so no two are taken for mates of one pair.
    for (size_t i = 0; i < reads.size(); ++i) {
        const FixtureRead& r = reads[i];
        std::string bases, cigar;
        if (r.deletionAfter < 0) {
            bases = ref.substr(size_t(r.start), READ_LENGTH);
            cigar = std::to_string(READ_LENGTH) + "M";
        } else {
            // Number of bases aligned before the deletion. A read starting at 994 with
            // deletionAfter 2 gets 6 + 2 = 8: it covers 994 to 1001, skips 1002 and has the CIGAR
            // 8M1D52M.
            const int32_t before = SITE - r.start + r.deletionAfter;
            // The second piece resumes one base past the deleted one, so the sequence still has
            // READ_LENGTH bases.
            bases = ref.substr(size_t(r.start), size_t(before)) +
                    ref.substr(size_t(r.start + before + 1), size_t(READ_LENGTH - before));
            cigar = std::to_string(before) + "M1D" + std::to_string(READ_LENGTH - before) + "M";
        }
        std::string quals(READ_LENGTH, char(30 + 33));
        // This offset also holds for reads with a deletion, as long as the deletion lies after
        // SITE.
        const size_t at = size_t(SITE - r.start);
        if (r.base) bases[at] = r.base;
        quals[at] = char(r.quality + 33);
        // SAM positions are 1-based, hence start + 1. Sequences are stored on the forward strand,
        // so a reverse read needs only flag 16 and no reverse complement. `tags` is appended as it
        // is and must bring its own leading tab.
        text += "r" + std::to_string(i) + "\t" + (r.reverse ? "16" : "0") + "\tchr1\t" + std::to_string(r.start + 1) +
                "\t" + std::to_string(r.mapq) + "\t" + cigar + "\t*\t0\t0\t" + bases + "\t" + quals + "\tRG:Z:" +
                (r.tumor ? "t" : "n") + r.tags + "\n";
    }
    return text;
}

// ref.fa, in.bam of `reads` and known.vcf.gz (the site, also as a panel
// record with AC) in `dir`, with their indexes.
void writeFixture(const std::string& dir, const std::vector<FixtureRead>& reads) {
    const std::string ref = referenceBases();
    testkit::writeFile(dir + "/ref.fa", ">chr1\n" + ref + "\n");
    testkit::writeFile(dir + "/in.sam", samText(reads));
    // The record carries the same alternative as the clean reads, otherBase(…, 0), so it matches
    // the call by allele as well as by position.
    testkit::writeFile(dir + "/known.vcf", "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=2000>\n"
                                           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr1\t" +
                                               std::to_string(SITE + 1) + "\trs1\t" + ref[SITE] + "\t" +
                                               otherBase(ref[SITE], 0) + "\t.\tPASS\tAC=1\n");
    // The order is needed: indexing requires a sorted BAM, and tabix requires the bgzip-compressed
    // file, which replaces known.vcf. The first failing step stops the chain.
    shellIn(dir, "samtools faidx ref.fa && samtools sort -o in.bam in.sam 2>/dev/null && samtools index in.bam "
                 "&& bgzip known.vcf && tabix -p vcf known.vcf.gz");
}

struct ReasonCase {
    // It also decides the verdict the test expects: KEEP for the empty name, REJECT for the
    // others.
    const char* name;     // the one failure reason expected, "" for none
    const char* options;  // besides the paired samples and the outputs
    void (*change)(std::vector<FixtureRead>& reads);
};

const ReasonCase REASONS[] = {
    {"", "", [](std::vector<FixtureRead>&) {}},
    // Without a contamination cap, a tumor LOD threshold out of reach fails alone.
    {"fstar_tumor_lod", "--min_tumor_lod 100 --contamination_frac 0", [](std::vector<FixtureRead>&) {}},
    {"nearby_gap_events", "",
     [](std::vector<FixtureRead>& reads) {
         // These three reads show the reference (their indices are not multiples of 3), so the
         // deletions leave the 14 alternative reads untouched.
         for (int i : {1, 2, 4}) reads[size_t(i)].deletionAfter = 2;
     }},
    // A cap above the tumor fraction: the contamination model keeps every
    // alternative read and explains them as well as a mutation.
    {"possible_contamination", "--contamination_frac 0.4", [](std::vector<FixtureRead>&) {}},
    {"germline_risk", "--dbsnp known.vcf.gz",
     [](std::vector<FixtureRead>& reads) { reads.resize(40 + 12); }},
    {"normal_lod", "", [](std::vector<FixtureRead>& reads) { reads.resize(40 + 5); }},
    {"alt_allele_in_normal", "",
     [](std::vector<FixtureRead>& reads) {
         // Copied first, because a vector must not be given a range of its own elements to insert.
         // The normal depth goes from 30 to 60, and the loop adds two alternative reads at quality
         // 11, making 62.
         const std::vector<FixtureRead> normal(reads.begin() + 40, reads.end());
         reads.insert(reads.end(), normal.begin(), normal.end());
         for (int k = 0; k < 2; ++k) {
             FixtureRead r = normal[size_t(k)];
             r.base = otherBase(referenceBases()[SITE], 0);
             r.quality = 11;
             reads.push_back(r);
         }
     }},
    {"clustered_read_position", "",
     [](std::vector<FixtureRead>& reads) {
         // Only the alternative reads move, so all 14 show SITE at offset 5 while the reference
         // reads stay spread out. Their strands remain balanced.
         for (int i = 0; i < 40; ++i)
             if (reads[size_t(i)].base) reads[size_t(i)].start = SITE - 5;
     }},
    {"strand_artifact", "",
     [](std::vector<FixtureRead>& reads) {
         // Replaces the every-third pattern: the 20 forward reads all show the alternative and the
         // 20 reverse reads all show the reference.
         for (int i = 0; i < 40; ++i) reads[size_t(i)].base = reads[size_t(i)].reverse ? 0 : otherBase(referenceBases()[SITE], 0);
     }},
    {"poor_mapping_region_mapq0", "",
     [](std::vector<FixtureRead>& reads) {
         // Adds 80 tumor reads of mapping quality 0 that show the reference, so they make up 80 of
         // the 120 tumor reads at the site. Appending them after the normal reads is fine, as the
         // BAM is sorted later.
         for (int i = 0; i < 80; ++i) {
             FixtureRead r;
             r.start = SITE - 5 - (i * 50) / 80;
             r.reverse = i % 2 == 1;
             r.mapq = 0;
             reads.push_back(r);
         }
     }},
    {"poor_mapping_region_alternate_allele_mapq", "",
     [](std::vector<FixtureRead>& reads) {
         // In the clean fixture only tumor reads have `base` set, so this lowers just the 14
         // alternative reads; the rest keep mapping quality 60.
         for (FixtureRead& r : reads)
             if (r.base) r.mapq = 15;
     }},
    {"seen_in_panel_of_normals", "--pon known.vcf.gz", [](std::vector<FixtureRead>&) {}},
    {"triallelic_site", "",
     [](std::vector<FixtureRead>& reads) {
         // Counts alternative reads only, since k advances just when `base` is set. Of each four,
         // the first two keep their allele and the next two switch, giving 8 and 6 reads.
         // Neighbouring alternative reads lie on opposite strands, so switching them in pairs
         // keeps both alleles balanced by strand.
         int k = 0;
         for (FixtureRead& r : reads)
             if (r.base && k++ % 4 >= 2) r.base = otherBase(referenceBases()[SITE], 1);
     }},
};

class VEradReasons : public testing::TestWithParam<ReasonCase> {};

// Starts from the clean reads, applies one row's change and options, and expects exactly that
// row's reason.
TEST_P(VEradReasons, FiresOnItsFixtureAlone) {
    if (!testkit::haveTool("samtools") || !testkit::haveTool("bcftools")) FAIL() << "no samtools or bcftools";
    const ReasonCase& c = GetParam();
    testkit::TempDir dir;
    std::vector<FixtureRead> reads = cleanReads();
    c.change(reads);
    writeFixture(dir.path(), reads);
    const testkit::DriverRun r =
        runDriver(dir.path(), "-t 2 -r ref.fa -i in.bam --algo VErad --tumor_sample tumor --normal_sample normal " +
                                  std::string(c.options) + " --call_stats_out cs.txt out.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = splitText(testkit::readFile(dir.file("cs.txt")), '\n');
    // Two leading lines and one row: SITE must be the only position reported, so a stray call
    // elsewhere in the contig fails here.
    ASSERT_EQ(lines.size(), 3u) << testkit::readFile(dir.file("cs.txt"));
    const std::vector<std::string> f = splitText(lines[2], '\t');
    ASSERT_EQ(f.size(), 51u);
    EXPECT_EQ(f[1], std::to_string(SITE + 1));
    // The whole field is compared, so a second reason beside the expected one fails the case too.
    EXPECT_EQ(f[49], c.name) << lines[2];
    EXPECT_EQ(f[50], *c.name ? "REJECT" : "KEEP");
}

// The dbgloc levels over the site: the traces each level's bits write, and
// records equal to those of a run without the variable. The normal reads
// carry mixed qualities, so the likelihood trace's falling-quality order is
// not the pileup's.
struct TraceCase {
    const char* name;
    const char* level;  // the dbgloc text after the region
    std::vector<std::string> lines;
};

// Positions in the expected lines are 0-based, so SITE appears as 1000 although the variable names
// it 1001. Without a suffix the level is 1. The last row sets all 16 low bits and expects lines
// from the decision, the likelihood and the window traces together.
const TraceCase TRACES[] = {
    {"decision",
     "",
     {"debugLevel=1 at chr1:1000", "dbsnp event chr1:1000-1001", "c org tumor pileup at 1000",
      "c final normal pileup at 1000", "Total cnt = 30", "candidate score = ", "tumor_final_depth="}},
    {"likelihoods",
     "#2",
     {"debugLevel=2 at chr1:1000", "c calc normal likelihood at locus 1000 alt ", "c calc t2 likelihood at locus 1000",
      "likelihood after update with base ", "c tumorLOD at locus 1000 alt "}},
    {"window_reads", "#4", {"debugLevel=4 at chr1:", "single reads in chr1:", "overlaps reads in chr1:"}},
    {"every_bit",
     "#65535",
     {"c calc contaminant likelihood at locus 1000", "candidate score = ", "single reads in chr1:"}},
};

class VEradTraces : public testing::TestWithParam<TraceCase> {};

TEST_P(VEradTraces, TraceTheWalkAndTheDecisionWithTheSameRecords) {
    if (!testkit::haveTool("samtools") || !testkit::haveTool("bcftools")) FAIL() << "no samtools or bcftools";
    testkit::TempDir dir;
    std::vector<FixtureRead> reads = cleanReads();
    // Normal reads begin at index 40. The formula cycles through 12, 19, 26 and 33: index 40 gives
    // 280 % 28 = 0, so 12, and index 41 gives 287 % 28 = 7, so 19.
    for (size_t i = 40; i < reads.size(); ++i) reads[i].quality = 12 + int(i * 7) % 28;
    writeFixture(dir.path(), reads);
    // The VCF without its command line, then the call-stats table.
    auto outputs = [&]() {
        return shellIn(dir.path(), "zcat out.vcf.gz | grep -v '^##.*CommandLine'") +
               testkit::readFile(dir.file("cs.txt"));
    };
    // With --out_all_allele the VCF has no records, as the AllAllele mode checks, so the
    // comparison of the two runs rests mainly on the call-stats table.
    const std::string command =
        "-t 2 -r ref.fa -i in.bam --algo VErad --tumor_sample tumor --normal_sample normal "
        "--dbsnp known.vcf.gz --out_all_allele --call_stats_out cs.txt out.vcf.gz";
    const testkit::DriverRun plain = runDriver(dir.path(), command);
    ASSERT_EQ(plain.status, 0) << plain.err;
    // Without the variable no trace may appear, which also shows that the lines found later come
    // from setting it.
    EXPECT_EQ(plain.err.find("debugLevel="), std::string::npos);
    // Must be read before the second run, which writes to the same file names in the same
    // directory.
    const std::string expected = outputs();
    setenv("dbgloc", ("chr1:1001-1001" + std::string(GetParam().level)).c_str(), 1);
    const testkit::DriverRun traced = runDriver(dir.path(), command);
    // Cleared before the assertions, since a fatal one returns at once and would leave tracing on
    // for later tests in this process.
    unsetenv("dbgloc");
    ASSERT_EQ(traced.status, 0) << traced.err;
    for (const std::string& line : GetParam().lines) EXPECT_NE(traced.err.find(line), std::string::npos) << line;
    EXPECT_EQ(outputs(), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, VEradTraces, testing::ValuesIn(TRACES),
                         [](const testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Table, VEradReasons, testing::ValuesIn(REASONS),
                         [](const testing::TestParamInfo<ReasonCase>& info) {
                             // gtest does not accept an empty parameter name, so the clean row is
                             // called "none".
                             return *info.param.name ? std::string(info.param.name) : std::string("none");
                         });

}  // namespace
