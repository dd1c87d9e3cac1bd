// The Genotyper on the simulation kit's germline set (a 200 kb genome at 30x:
// a random reference with planted homopolymers and tandem repeats, a truth
// set of SNPs, 1-20 base indels and hom-alt sites, ART reads from both
// haplotypes, aligned with bwa). Checks accuracy against bcftools mpileup | call, valid output,
// the same records at any thread count, window size, sharding with merge
// and from a CRAM copy, a clean failure on a truncated BAM, and the default
// annotations against what bcftools and samtools compute.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

class Sim {
public:
    static const Sim* get() {
        static Sim* sim = make();
        return sim;
    }
    std::string file(const std::string& name) const { return dir->file(name); }
    std::string shell(const std::string& command) const { return testkit::shellIn(dir->path(), command); }
    testkit::DriverRun driver(const std::string& args) const { return testkit::runDriver(dir->path(), args); }

    std::unique_ptr<testkit::TempDir> dir;

private:
    // The kit's germline set (200 kb, a variant about every 400 bases, 2x100
    // ART pairs at 30x) in a folder of the test's own (the BAM copied: one test cuts
    // it), with a CRAM copy.
    static Sim* make() {
        const std::string set = testkit::simSet("germline");
        if (set.empty() || !testkit::haveTool("samtools") || !testkit::haveTool("bcftools")) return nullptr;
        auto* sim = new Sim;
        sim->dir = std::make_unique<testkit::TempDir>();
        const std::string steps = "ln -s '" + set + "/ref.fa' ref.fa && ln -s '" + set + "/ref.fa.fai' ref.fa.fai" +
                                  " && ln -s '" + set + "/truth.vcf.gz' truth.vcf.gz && ln -s '" + set +
                                  "/truth.vcf.gz.tbi' truth.vcf.gz.tbi && cp '" + set + "/sim.bam' sim.bam" +
                                  " && cp '" + set + "/sim.bam.bai' sim.bam.bai" +
                                  " && samtools view -C -T ref.fa -o sim.cram sim.bam && samtools index sim.cram";
        if (testkit::runCommand("cd " + sim->dir->path() + " && (" + steps + ")").status != 0) {
            ADD_FAILURE() << "linking the germline set failed";
            return nullptr;
        }
        return sim;
    }
};

#define SIM_OR_SKIP()            \
    const Sim* sim = Sim::get(); \
    if (!sim) FAIL() << "the germline simulation set (sim_germline) and samtools and bcftools are needed"

// The normalised calls of a VCF as "pos ref alt" per type (SNP or indel).
struct CallSet {
    std::set<std::string> snps, indels;
};

CallSet calls(const Sim& sim, const std::string& vcf) {
    const std::string text = sim.shell("bcftools view -i 'FILTER=\"PASS\" || FILTER=\".\"' " + vcf +
                                       " 2>/dev/null | bcftools norm -m -both -f ref.fa 2>/dev/null"
                                       " | bcftools query -i 'GT=\"alt\"' -f '%POS %REF %ALT\\n'");
    CallSet set;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::string pos, ref, alt;
        f >> pos >> ref >> alt;
        if (alt == "*" || alt == ".") continue;
        (ref.size() == 1 && alt.size() == 1 ? set.snps : set.indels).insert(line);
    }
    return set;
}

double f1(const std::set<std::string>& truth, const std::set<std::string>& called) {
    size_t tp = 0;
    for (const std::string& c : called) tp += truth.count(c);
    if (tp == 0) return 0;
    const double precision = double(tp) / double(called.size()), recall = double(tp) / double(truth.size());
    return 2 * precision * recall / (precision + recall);
}

// The VCF text without the command-line header line.
std::string body(const Sim& sim, const std::string& vcf) {
    return sim.shell("bcftools view " + vcf + " 2>/dev/null | grep -v -e '^##BrevantoCommandLine' -e '^##bcftools'");
}

const char* const CALL = "-r ref.fa -i sim.bam --algo Genotyper --var_type both";

// "<before> CALL <output>", built by appending (GCC 12 misreads chains of
// temporaries here as out-of-bounds copies).
std::string callArgs(const std::string& before, const std::string& output) {
    std::string args = before;
    args += ' ';
    args += CALL;
    args += ' ';
    args += output;
    return args;
}

TEST(GenotyperSim, AccuracyAgainstBcftoolsAndValidOutput) {
    SIM_OR_SKIP();
    const testkit::DriverRun r = sim->driver(callArgs("-t 2", "out.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    sim->shell("bcftools mpileup -f ref.fa sim.bam 2>/dev/null | bcftools call -mv -Oz -o peer.vcf.gz 2>/dev/null");
    const CallSet truth = calls(*sim, "truth.vcf.gz"), ours = calls(*sim, "out.vcf.gz"), peer = calls(*sim, "peer.vcf.gz");
    ASSERT_GT(truth.snps.size(), 200u);
    ASSERT_GT(truth.indels.size(), 60u);
    const double snpOurs = f1(truth.snps, ours.snps), snpPeer = f1(truth.snps, peer.snps);
    const double indelOurs = f1(truth.indels, ours.indels), indelPeer = f1(truth.indels, peer.indels);
    printf("SNP F1 %.4f (bcftools %.4f), indel F1 %.4f (bcftools %.4f)\n", snpOurs, snpPeer, indelOurs, indelPeer);
    EXPECT_GE(snpOurs, snpPeer - 0.02);
    EXPECT_GE(indelOurs, indelPeer - 0.02);
    // Valid VCF whose REF agrees with the reference.
    EXPECT_EQ(testkit::vcfProblems(sim->dir->path() + "/out.vcf.gz"), "");
    EXPECT_EQ(testkit::runCommand("cd " + sim->dir->path() +
                                  " && bcftools norm -c e -f ref.fa out.vcf.gz -o /dev/null 2>/dev/null")
                  .status,
              0);
}

TEST(GenotyperSim, SameRecordsInEveryRun) {
    SIM_OR_SKIP();
    ASSERT_EQ(sim->driver(callArgs("-t 1", "t1.vcf")).status, 0);
    const std::string one = body(*sim, "t1.vcf");
    ASSERT_NE(one.find("\nchr1\t"), std::string::npos);
    const std::vector<std::pair<std::string, std::string>> runs = {
        {callArgs("-t 8", "t8.vcf"), "t8.vcf"},
        {callArgs("-t 4 --traverse_param 7000/300", "small.vcf"), "small.vcf"},
        {"-t 2 -r ref.fa -i sim.cram --algo Genotyper --var_type both cram.vcf", "cram.vcf"}};
    for (const auto& [args, out] : runs) {
        const testkit::DriverRun r = sim->driver(args);
        ASSERT_EQ(r.status, 0) << args << "\n" << r.err;
        EXPECT_EQ(body(*sim, out), one) << args;
    }
    for (const auto& [shard, out] : {std::pair{"--shard chr1:1-77777", "p1.vcf"}, {"--shard chr1:77778-200000", "p2.vcf"}}) {
        const testkit::DriverRun r = sim->driver(callArgs("-t 3 " + std::string(shard), out));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const testkit::DriverRun merged = sim->driver("--algo Genotyper --merge merged.vcf p1.vcf p2.vcf");
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(body(*sim, "merged.vcf"), one);
}

TEST(GenotyperSim, TruncatedInputFailsWithoutOutput) {
    SIM_OR_SKIP();
    sim->shell("head -c $(( $(stat -c %s sim.bam) / 2 )) sim.bam > cut.bam && cp sim.bam.bai cut.bam.bai");
    const testkit::DriverRun r = sim->driver("-t 2 -r ref.fa -i cut.bam --algo Genotyper cut.vcf");
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_FALSE(testkit::pathExists(sim->file("cut.vcf")));
    EXPECT_TRUE(testkit::temporaryOutputs(sim->file("cut.vcf")).empty());
}

// Lines "key<TAB>value..." of a command's output, by key.
std::map<std::string, std::string> keyed(const std::string& text) {
    std::map<std::string, std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) lines[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return lines;
}

// Each comma-separated number printed with "%.3g".
std::string threeDigits(const std::string& list) {
    std::string out;
    for (const std::string& item : testkit::splitText(list, ',')) {
        char buffer[32];
        snprintf(buffer, sizeof buffer, "%.3g", std::atof(item.c_str()));
        if (!out.empty()) out += ',';
        out += buffer;
    }
    return out;
}

TEST(GenotyperSim, DefaultAnnotationsAgreeWithBcftoolsAndSamtools) {
    SIM_OR_SKIP();
    if (testkit::runCommand("bcftools plugin -l 2>/dev/null | grep -q fill-tags").status != 0)
        FAIL() << "bcftools +fill-tags is needed";
    // A copy in which every tenth alignment has mapping quality 0.
    sim->shell("samtools view -h sim.bam | awk 'BEGIN { OFS = \"\\t\" } !/^@/ && ++n % 10 == 0 { $5 = 0 } { print }'"
               " | samtools view -b -o mq0.bam - && samtools index mq0.bam");
    const testkit::DriverRun r = sim->driver("-t 2 -r ref.fa -i mq0.bam --algo Genotyper --var_type both ann.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;

    // AN, AC, AF from our genotypes.
    const char* const counts = " | bcftools query -i 'INFO/AN>0' -f '%POS\\t%AN\\t%AC\\t%AF\\n'";
    const auto ours = keyed(sim->shell(std::string("cat ann.vcf.gz") + counts));
    const auto peer = keyed(sim->shell(std::string("bcftools +fill-tags ann.vcf.gz -- -t AN,AC,AF 2>/dev/null") + counts));
    ASSERT_GT(ours.size(), 300u);
    EXPECT_EQ(ours.size(), peer.size());
    for (const auto& [pos, values] : ours) {
        const auto other = peer.find(pos);
        if (other == peer.end()) {
            ADD_FAILURE() << "no peer record at " << pos;
            continue;
        }
        const std::vector<std::string> a = testkit::splitText(values, '\t'), b = testkit::splitText(other->second, '\t');
        ASSERT_EQ(a.size(), 3u);
        ASSERT_EQ(b.size(), 3u);
        EXPECT_EQ(a[0], b[0]) << "AN at " << pos;
        EXPECT_EQ(a[1], b[1]) << "AC at " << pos;
        EXPECT_EQ(threeDigits(a[2]), threeDigits(b[2])) << "AF at " << pos;
    }

    // At SNP sites (the pileup): DP against the depth of the reads the caller
    // keeps (no unmapped, secondary, QC-failed or duplicate read; deletions
    // count), MQ0 against the depth of those with mapping quality 0. The
    // simulated inserts are 350 bases, so no read is cut to its fragment.
    sim->shell("bcftools query -i 'TYPE=\"snp\"' -f '%POS\\t%INFO/DP\\t%INFO/MQ0\\n' ann.vcf.gz > snp.txt"
               " && awk '{ print \"chr1\\t\" $1 - 1 \"\\t\" $1 }' snp.txt > snp.bed");
    const auto snps = keyed(sim->shell("cat snp.txt"));
    ASSERT_GT(snps.size(), 200u);
    const char* const depthOf = "samtools depth -a -J -q 0 -Q 0 -b snp.bed";
    const auto depth = keyed(sim->shell(std::string(depthOf) + " mq0.bam | cut -f 2,3"));
    const auto zero = keyed(sim->shell("samtools view -b -F 0x704 -e 'mapq == 0' mq0.bam | " + std::string(depthOf) +
                                       " - | cut -f 2,3"));
    int zeroSites = 0;
    for (const auto& [pos, values] : snps) {
        const std::vector<std::string> v = testkit::splitText(values, '\t');
        ASSERT_EQ(v.size(), 2u);
        EXPECT_EQ(v[0], depth.count(pos) ? depth.at(pos) : "<none>") << "DP at " << pos;
        EXPECT_EQ(v[1], zero.count(pos) ? zero.at(pos) : "<none>") << "MQ0 at " << pos;
        zeroSites += v[1] != "0";
    }
    EXPECT_GT(zeroSites, 100);
}

}  // namespace
