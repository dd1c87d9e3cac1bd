// The Genotyper on a simulated 200 kb genome at 30x: a random reference with
// planted homopolymers and tandem repeats, a truth set of SNPs, 1-20 base
// indels and hom-alt sites, reads simulated from both haplotypes, aligned
// with bwa. Checks accuracy against bcftools mpileup | call, valid output,
// the same records at any thread count, window size, sharding with merge
// and from a CRAM copy, a clean failure on a truncated BAM, and the default
// annotations against what bcftools and samtools compute.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "support/DriverRun.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

constexpr int GENOME = 200000;

// Holds the one simulated data set that the tests share. make() fills the directory, and each test
// then reads the simulated files and writes its own outputs next to them. A test has to leave
// ref.fa, sim.bam and their indexes as they are, because the tests after it read them too.
class Sim {
public:
    static const Sim* get() {
        // The function-local static runs make() at the first call. A null result is kept as well,
        // so after a missing tool or a failed simulation the later callers get null without
        // another attempt.
        static Sim* sim = make();
        return sim;
    }
    std::string file(const std::string& name) const { return dir->file(name); }
    std::string shell(const std::string& command) const { return testkit::shellIn(dir->path(), command); }
    testkit::DriverRun driver(const std::string& args) const { return testkit::runDriver(dir->path(), args); }

    std::unique_ptr<testkit::TempDir> dir;

private:
    static Sim* make() {
        for (const char* tool : {"wgsim", "bwa", "samtools", "bcftools", "bgzip", "tabix"})
            if (!testkit::haveTool(tool)) return nullptr;
        auto* sim = new Sim;
        sim->dir = std::make_unique<testkit::TempDir>();
        // The seed is fixed, so a build simulates the same variants in each run. All draws come
        // from this one generator: adding, dropping or reordering a call of below() changes
        // everything drawn after it.
        std::mt19937_64 rng(20260301);
        const auto below = [&](int n) { return int(rng() % uint64_t(n)); };
        const auto randomBases = [&](int n) {
            std::string s;
            for (int i = 0; i < n; ++i) s += "ACGT"[below(4)];
            return s;
        };
        std::string ref = testkit::seededBases(97, GENOME);
        // Homopolymers and tandem repeats every 2.5 kb.
        for (int at = 1000; at + 60 < GENOME; at += 2500) {
            ref.replace(size_t(at), 10, std::string(size_t(8 + below(5)), "ACGT"[below(4)]).substr(0, 10));
            // Units of 2, 3 and 4 bases all divide 24, so the repeat is exactly 24 bases long, in
            // 12, 8 or 6 copies.
            const std::string unit = randomBases(2 + below(3));
            std::string repeat;
            while (repeat.size() < 24) repeat += unit;
            ref.replace(size_t(at + 1200), repeat.size(), repeat);
        }
        testkit::writeFasta(sim->file("ref.fa"), {{"chr1", ref}});
        // Truth: a variant about every 400 bases, near the planted repeats too.
        std::ostringstream vcf;
        vcf << "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=" << GENOME
            << ">\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
               "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\n";
        // Steps of 300 to 499 bases against a REF of at most 21 keep the truth records from
        // overlapping and put them in ascending order, which tabix needs.
        for (int pos = 300; pos + 300 < GENOME; pos += 300 + below(200)) {
            const int kind = below(10);
            // About a third of the sites are hom-alt. The others carry the variant on one
            // haplotype, either one with equal chance, so h1.fa and h2.fa each get variants that
            // the other lacks.
            const char* gt = below(3) == 0 ? "1|1" : below(2) ? "0|1" : "1|0";
            std::string r, a;
            if (kind < 7) {
                r = ref.substr(size_t(pos), 1);
                // Adding 1 to 3 to the index of the reference base, modulo 4, cannot give the same
                // base back: G has index 2, and a draw of 1 makes (2 + 1 + 1) % 4 = 0, an A.
                a = std::string(1, "ACGT"[(std::string("ACGT").find(r[0]) + 1 + size_t(below(3))) % 4]);
            } else {
                const int len = 1 + (below(3) ? below(4) : below(20));
                if (kind < 9) {
                    // VCF writes an indel with the base before it. For len 2, REF is that base and
                    // the 2 deleted ones, and ALT is the base alone; an insertion has the base
                    // alone as REF.
                    r = ref.substr(size_t(pos), size_t(len) + 1);
                    a = r.substr(0, 1);
                } else {
                    r = ref.substr(size_t(pos), 1);
                    a = r + randomBases(len);
                }
            }
            vcf << "chr1\t" << pos + 1 << "\t.\t" << r << "\t" << a << "\t.\tPASS\t.\tGT\t" << gt << "\n";
        }
        testkit::writeFile(sim->file("truth.vcf"), vcf.str());
        // Each step reads files of the steps before it. wgsim draws 15,000 pairs of 100-base reads
        // from each haplotype, in all 2 x 15,000 x 200 / 200,000 = 30x. Its options -r 0 and -R 0
        // switch off mutations of its own, which would be missing from the truth set, and -S fixes
        // its seeds. The CRAM is converted from the finished BAM, so both hold the same
        // alignments.
        const std::string steps =
            "bgzip -f truth.vcf && tabix -p vcf truth.vcf.gz"
            " && bcftools consensus -s S -H 1 -f ref.fa truth.vcf.gz > h1.fa 2>/dev/null"
            " && bcftools consensus -s S -H 2 -f ref.fa truth.vcf.gz > h2.fa 2>/dev/null"
            " && wgsim -S 11 -N 15000 -1 100 -2 100 -d 350 -s 35 -e 0.002 -r 0 -R 0 h1.fa a1.fq a2.fq >/dev/null 2>&1"
            " && wgsim -S 12 -N 15000 -1 100 -2 100 -d 350 -s 35 -e 0.002 -r 0 -R 0 h2.fa b1.fq b2.fq >/dev/null 2>&1"
            " && cat a1.fq b1.fq > r1.fq && cat a2.fq b2.fq > r2.fq"
            " && bwa index ref.fa 2>/dev/null"
            " && bwa mem -t 2 -R '@RG\\tID:g1\\tSM:S' ref.fa r1.fq r2.fq 2>/dev/null | samtools sort -o sim.bam - 2>/dev/null"
            " && samtools index sim.bam"
            " && samtools view -C -T ref.fa -o sim.cram sim.bam && samtools index sim.cram";
        if (testkit::runCommand("cd " + sim->dir->path() + " && (" + steps + ")").status != 0) {
            ADD_FAILURE() << "simulation failed";
            return nullptr;
        }
        return sim;
    }
};

// A macro, because GTEST_SKIP returns from the function it stands in, and that has to be the test
// body. It also declares `sim` there for the rest of the test.
#define SIM_OR_SKIP()            \
    const Sim* sim = Sim::get(); \
    if (!sim) GTEST_SKIP() << "wgsim, bwa, samtools, bcftools, bgzip and tabix are needed"

// The normalised calls of a VCF as "pos ref alt" per type (SNP or indel).
struct CallSet {
    std::set<std::string> snps, indels;
};

CallSet calls(const Sim& sim, const std::string& vcf) {
    // An indel in a repeat can be written at several positions, so norm left-aligns each record
    // against ref.fa, and -m -both splits multi-allelic records into one per allele. After that,
    // equal variants are equal text. The genotype is not part of the key: a het site called as
    // hom-alt still matches.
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
    // Leaving here when nothing matches also covers an empty set on either side, so the divisions
    // below have no zero divisor. With 100 true and 90 called records, 81 of them shared,
    // precision is 0.9, recall 0.81 and the result about 0.853.
    if (tp == 0) return 0;
    const double precision = double(tp) / double(called.size()), recall = double(tp) / double(truth.size());
    return 2 * precision * recall / (precision + recall);
}

// The VCF text without the command-line header line.
std::string body(const Sim& sim, const std::string& vcf) {
    // The dropped header lines hold command lines, which name the options and the output file and
    // so differ between runs. The rest of the header is compared together with the records.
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
    // The bound moves with the peer: if bcftools reaches 0.98, ours has to reach 0.96.
    EXPECT_GE(snpOurs, snpPeer - 0.02);
    EXPECT_GE(indelOurs, indelPeer - 0.02);
    // Valid VCF whose REF agrees with the reference.
    EXPECT_EQ(testkit::vcfProblems(sim->dir->path() + "/out.vcf.gz"), "");
    // With -c e, bcftools norm exits with an error on a REF that differs from ref.fa, so the
    // status is the whole check.
    EXPECT_EQ(testkit::runCommand("cd " + sim->dir->path() +
                                  " && bcftools norm -c e -f ref.fa out.vcf.gz -o /dev/null 2>/dev/null")
                  .status,
              0);
}

TEST(GenotyperSim, SameRecordsInEveryRun) {
    SIM_OR_SKIP();
    ASSERT_EQ(sim->driver(callArgs("-t 1", "t1.vcf")).status, 0);
    const std::string one = body(*sim, "t1.vcf");
    // Outputs without records would be equal too, so at least one is required. The leading newline
    // makes the match a record line and not the contig name inside the header.
    ASSERT_NE(one.find("\nchr1\t"), std::string::npos);
    // The CRAM run spells out its options because CALL names sim.bam.
    const std::vector<std::pair<std::string, std::string>> runs = {
        {callArgs("-t 8", "t8.vcf"), "t8.vcf"},
        {callArgs("-t 4 --traverse_param 7000/300", "small.vcf"), "small.vcf"},
        {"-t 2 -r ref.fa -i sim.cram --algo Genotyper --var_type both cram.vcf", "cram.vcf"}};
    for (const auto& [args, out] : runs) {
        const testkit::DriverRun r = sim->driver(args);
        ASSERT_EQ(r.status, 0) << args << "\n" << r.err;
        EXPECT_EQ(body(*sim, out), one) << args;
    }
    // The shards meet at 77777 and 77778 without gap or overlap, so a record lost or doubled at
    // the border shows in the merged file. Naming std::pair in the first element fixes the type of
    // the list; its members are plain C strings, hence the std::string around shard.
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
    // The header is intact and the copied index describes the whole file, while the data ends
    // halfway.
    sim->shell("head -c $(( $(stat -c %s sim.bam) / 2 )) sim.bam > cut.bam && cp sim.bam.bai cut.bam.bai");
    const testkit::DriverRun r = sim->driver("-t 2 -r ref.fa -i cut.bam --algo Genotyper cut.vcf");
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_FALSE(testkit::pathExists(sim->file("cut.vcf")));
    EXPECT_TRUE(testkit::temporaryOutputs(sim->file("cut.vcf")).empty());
}

// Lines "key<TAB>value..." of a command's output, by key.
std::map<std::string, std::string> keyed(const std::string& text) {
    // A key seen twice keeps its last line, and a line without a tab is left out.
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
    // Frequencies printed with different numbers of digits become equal text: 0.333333 and 0.3333
    // both give 0.333. Lists keep their order and length.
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
        GTEST_SKIP() << "bcftools +fill-tags is needed";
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
    // -a also prints listed positions without reads, as depth 0, -J counts deletions, and -q 0
    // with -Q 0 sets no lower limit on base or mapping quality.
    const char* const depthOf = "samtools depth -a -J -q 0 -Q 0 -b snp.bed";
    const auto depth = keyed(sim->shell(std::string(depthOf) + " mq0.bam | cut -f 2,3"));
    // 0x704 is 0x4 + 0x100 + 0x200 + 0x400: unmapped, secondary, QC-failed and duplicate reads.
    const auto zero = keyed(sim->shell("samtools view -b -F 0x704 -e 'mapq == 0' mq0.bam | " + std::string(depthOf) +
                                       " - | cut -f 2,3"));
    int zeroSites = 0;
    for (const auto& [pos, values] : snps) {
        const std::vector<std::string> v = testkit::splitText(values, '\t');
        ASSERT_EQ(v.size(), 2u);
        EXPECT_EQ(v[0], depth.count(pos) ? depth.at(pos) : "<none>") << "DP at " << pos;
        EXPECT_EQ(v[1], zero.count(pos) ? zero.at(pos) : "<none>") << "MQ0 at " << pos;
        // Adds 1 for each site with a nonzero MQ0. At about 30x with every tenth alignment
        // changed, some three such reads per site are expected; the total checked below shows that
        // more than zeros were compared.
        zeroSites += v[1] != "0";
    }
    EXPECT_GT(zeroSites, 100);
}

}  // namespace
