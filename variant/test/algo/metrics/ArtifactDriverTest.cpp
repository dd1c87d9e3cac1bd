// SequenceArtifactMetricsAlgo and CollectVCMetrics run by `driver` on a
// seeded BAM with orientation-specific substitutions (G>T and C>T on
// forward first reads) and planted variants, with calls made by bcftools
// plus hand-written typing records and a dbSNP of half the calls with a
// spanning deletion: the outputs at several threadings and shard sizes and
// next to the other metrics algos, against the Picard tools, the help text
// and the failure table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "MetricsFixture.h"
#include "MetricsTables.h"
#include "algo/metrics/artifacts/ArtifactTables.h"
#include "algo/metrics/vc/VariantCallCounts.h"
#include "e2e/E2EFixture.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

using e2e::DriverRun;
using namespace metricstest;

const char* const VC_SUFFIXES[] = {".variant_calling_summary_metrics", ".variant_calling_detail_metrics"};

// The read offset aligned to reference position `pos` by an M, = or X
// operation, or -1.
int32_t offsetAt(const testkit::SyntheticRead& read, int32_t pos) {
    // Walks the CIGAR with two cursors, `ref` on the reference and `offset` in the read. For a
    // read at 100 with 5S10M2D20M, position 115 gives 18: 5 clipped bases, 10 matched ones, then 3
    // into the last block, which starts at 112. Positions 110 and 111 lie in the deletion and give
    // -1, as does a position outside the alignment.
    int32_t ref = read.pos, offset = 0;
    size_t i = 0;
    while (i < read.cigar.size()) {
        const size_t letter = read.cigar.find_first_not_of("0123456789", i);
        const int32_t n = std::stoi(read.cigar.substr(i, letter - i));
        const char op = read.cigar[letter];
        i = letter + 1;
        if (op == 'M' || op == '=' || op == 'X') {
            if (pos >= ref && pos < ref + n) return offset + (pos - ref);
            ref += n, offset += n;
        } else if (op == 'I' || op == 'S') {
            // Insertions and soft clips use up read bases without moving on the reference;
            // deletions and skips below do the reverse. Other operations, such as H, move neither
            // cursor.
            offset += n;
        } else if (op == 'D' || op == 'N') {
            ref += n;
        }
    }
    return -1;
}

// Gives the same value for the same name in each run, and so for both mates of a pair, which
// therefore agree on carrying a het variant. The multiplication wraps around, which is defined for
// unsigned types, and the cast to uint8_t keeps a negative char from spreading its sign bits into
// the hash.
uint64_t nameHash(const std::string& name) {
    uint64_t h = 1469598103934665603ULL;
    for (char c : name) h = (h ^ uint8_t(c)) * 1099511628211ULL;
    return h;
}

// Planted variants every 1,500 bases from 700: hom-var at every third
// site, het (by read name) elsewhere; transitions at even sites.
constexpr int32_t SITE_FIRST = 700, SITE_STEP = 1500;

// Transitions swap A with G and C with T, transversions A with C and G with T, so the result
// differs from the input for each of the four bases. Anything else, such as N, comes back
// unchanged.
char plantedBase(char base, bool transition) {
    switch (base) {
    case 'A': return transition ? 'G' : 'C';
    case 'C': return transition ? 'T' : 'A';
    case 'G': return transition ? 'A' : 'T';
    case 'T': return transition ? 'C' : 'G';
    default: return base;
    }
}

// Hand-written calls on chr2 (two samples, FORMAT GT or GT:AD), the typing
// cases; `comparable` is false for symbolic, mixed and haploid records and
// for AD lists of one value (the peer fails on them).
struct HandCall {
    // A full VCF record without its newline. It needs two sample columns, to fit the s1 and s2
    // header that writeVcfs() puts above it.
    const char* line;
    bool comparable;
};
// The cases cover SNPs, insertions, deletions, complex and multi-allelic calls, with filtered,
// hom-ref, haploid and missing genotypes among them. The records are appended after the bcftools
// calls, and bcftools sort puts them in place later.
const HandCall HAND_CALLS[] = {
    {"chr2\t31010\t.\tAT\tG\t50\tPASS\t.\tGT:AD\t0/1:5,3\t0/0:4,0", true},
    {"chr2\t31200\t.\tAT\tA\t50\tPASS\t.\tGT\t0/1\t1/1", true},
    {"chr2\t31201\t.\tT\tC\t50\tPASS\t.\tGT\t0/1\t0/0", true},
    {"chr2\t31300\t.\tA\tAT\t50\tPASS\t.\tGT\t1/1\t0/0", true},
    {"chr2\t31400\t.\tG\tA,<DEL>\t50\tPASS\t.\tGT\t1/2\t0/0", false},
    {"chr2\t31500\t.\tG\tA,<DEL>\t50\tPASS\t.\tGT\t0/1\t0/1", false},
    {"chr2\t31600\t.\tC\tT,G\t50\tPASS\t.\tGT\t1/2\t0/1", true},
    {"chr2\t31650\t.\tA\tG\t50\tLowQual\t.\tGT\t0/1\t0/0", true},
    {"chr2\t31660\t.\tAT\tA\t50\tLowQual\t.\tGT\t0/1\t./.", true},
    {"chr2\t31670\t.\tC\tT\t50\tPASS\t.\tGT\t0/0\t0/0", true},
    {"chr2\t31680\t.\tC\tT\t50\tPASS\t.\tGT\t1\t0", false},
    {"chr2\t31690\t.\tA\tG\t50\tPASS\t.\tGT:AD\t0/1:.,4\t0/1:6", false},
    {"chr2\t31750\t.\tA\tG\t50\tPASS\t.\tGT\t0/1\t0/0", true},
    {"chr2\t31800\t.\tA\tG,AT\t50\tPASS\t.\tGT\t1/2\t0/0", false},
    {"chr2\t31850\t.\tAT\tTTC\t50\tPASS\t.\tGT\t0/1\t0/1", true},
};
// dbSNP records besides half of the bcftools calls: a deletion spanning the
// calls at 31200 and 31201, an insertion at an insertion call, a SNP at a
// multi-allelic call, indels only at a SNP call and at a complex call.
const char* const HAND_DBSNP[] = {
    "chr2\t31198\trs1\tGCAT\tG\t.\t.\t.", "chr2\t31300\trs2\tA\tAT\t.\t.\t.", "chr2\t31600\trs3\tC\tT\t.\t.\t.",
    "chr2\t31750\trs4\tA\tAC\t.\t.\t.",   "chr2\t31850\trs5\tAT\tA\t.\t.\t.",
};

// The directory with the inputs that the tests of both algos share. It is built once, at the first
// get(), and the peer tools and the driver then run inside it, so file names in the commands are
// relative to it.
class Data : public metricstest::DriverDir {
public:
    static Data& get() {
        static Data data;
        return data;
    }
    // Tells whether the three tools were found, not whether the build worked: a failed step in
    // build() or writeVcfs() is reported through its own assertion.
    bool ready() const { return ready_; }

private:
    // The work is in build() because gtest's ASSERT macros return from the function they stand in
    // and cannot be used in a constructor.
    Data() { build(); }

    void build() {
        ready_ = testkit::haveTool("samtools") && testkit::haveTool("bcftools") && testkit::haveTool("tabix");
        FixturePlan plan;
        plan.seed = 73;
        std::mt19937_64 rng(9);
        // Captures the generator by reference, which holds because both live in build() until
        // writeFixture() is done. The fixed seeds make the reads the same in each run of a build.
        plan.decorate = [&rng](testkit::SyntheticRead& r) {
            if ((r.flag & 0x4) || r.pos < 0) return;
            // True for a forward read that is unpaired or first in its pair. Flag 99 (0x63:
            // paired, forward, first) and flag 0 qualify; 147 (reverse, second) and 16 (reverse)
            // do not. As the substitutions go on this one orientation alone, they look like damage
            // to one strand and not like variants.
            const bool firstForward = !(r.flag & 0x10) && (!(r.flag & 0x1) || (r.flag & 0x40));
            std::uniform_real_distribution<double> roll(0, 1);
            if (firstForward) {
                for (char& b : r.bases) {
                    // The base is tested before the roll, so G and C bases alone use up random
                    // numbers. The `else` keeps a base from being tried twice.
                    if (b == 'G' && roll(rng) < 0.03) b = 'T';
                    else if (b == 'C' && roll(rng) < 0.02) b = 'T';
                }
            }
            const int32_t span = testkit::referenceSpan(r.cigar);
            // Rounds up to the first site at or after the start of the read. For a read at 2500,
            // (1800 + 1499) / 1500 = 2, the site at 3700; a read at 2200 gets 1, the site at 2200
            // itself. max() keeps reads that start before the first site at j = 0. The loop ends
            // with the reference span of the read.
            for (int32_t j = (std::max(0, r.pos - SITE_FIRST) + SITE_STEP - 1) / SITE_STEP;
                 SITE_FIRST + j * SITE_STEP < r.pos + span; ++j) {
                const int32_t offset = offsetAt(r, SITE_FIRST + j * SITE_STEP);
                // A read with a deletion over the site has no base to change. At j = 0, 3, 6 each
                // remaining read gets the variant; elsewhere those with an odd name hash do, about
                // half of them.
                if (offset < 0 || (j % 3 != 0 && nameHash(r.name) % 2 == 0)) continue;
                // Comes after the artifact step, so a planted base is not itself converted to T.
                r.bases[size_t(offset)] = plantedBase(r.bases[size_t(offset)], j % 2 == 0);
            }
        };
        writeFixture(dir_.path(), "sim.bam", plan);
        if (!ready_) return;
        // nodup.bam serves the oxoG comparison, and ref.dict is the sequence dictionary for the
        // peer's variant tool. -A keeps anomalous read pairs in the pileup, and -a AD adds the
        // allele depths that writeVcfs() copies. shell() hands back the output, so the final "ok"
        // is the sign that each && step succeeded.
        const std::string made =
            shell("samtools view -b -F 0x400 -o nodup.bam sim.bam && samtools index nodup.bam && "
                  "samtools dict ref.fa -o ref.dict && "
                  "bcftools mpileup -A -a AD -f ref.fa -Ou sim.bam 2>/dev/null | bcftools call -mv -Ov -o called.vcf "
                  "2>/dev/null && echo ok");
        ASSERT_EQ(made, "ok\n");
        writeVcfs();
    }

    // calls.vcf.gz (bcftools calls with a second sample and the hand-written
    // records), calls_cmp.vcf.gz (without the records the peer types
    // otherwise), dbsnp.vcf.gz and dbsnp_bad.vcf.gz (chr1 one base shorter).
    void writeVcfs() {
        // Collects the texts of the files in one pass over called.vcf: `all` and `comparable` take
        // the call records, `dbsnp` the known sites, and `contigs` the header lines that the dbSNP
        // files need as well.
        std::string header, contigs, all, comparable, dbsnp;
        int index = 0;
        for (const std::string& line : lines(testkit::readFile(file("called.vcf")))) {
            if (line.compare(0, 2, "##") == 0) {
                header += line + "\n";
                if (line.compare(0, 9, "##contig=") == 0) contigs += line + "\n";
                continue;
            }
            // The #CHROM line is dropped, since it names one sample; a new one with s1 and s2 is
            // written below.
            if (line[0] == '#') continue;
            std::vector<std::string> f = fields(line);
            // FORMAT reduced to GT:AD; the second sample cycles through
            // hom-ref, het, hom-var and no call.
            std::map<std::string, std::string> values;
            const std::vector<std::string> keys = splitAt(f.at(8), ':'), sample = splitAt(f.at(9), ':');
            // VCF allows trailing sample fields to be left out, so the loop stops at the shorter
            // of the two lists.
            for (size_t k = 0; k < keys.size() && k < sample.size(); ++k) values[keys[k]] = sample[k];
            static const char* const SECOND[] = {"0/0:3,0", "0/1:2,2", "1/1:0,3", "./.:."};
            std::string record;
            for (size_t c = 0; c < 8; ++c) record += f[c] + "\t";
            // An absent AD is written as ".", which keeps two fields under GT:AD. The second
            // sample depends on the record number: record 5 gets SECOND[1], a het call.
            record += "GT:AD\t" + values["GT"] + ":" + (values.count("AD") ? values["AD"] : ".") + "\t" +
                      SECOND[index % 4] + "\n";
            all += record;
            comparable += record;
            // Records 0, 2, 4 and so on become known sites, with IDs from rs100 upwards, clear of
            // rs1 to rs5 of the hand-written ones. They have the eight site columns and no
            // samples.
            if (index % 2 == 0) dbsnp += f[0] + "\t" + f[1] + "\trs" + std::to_string(100 + index) + "\t" + f[3] + "\t" + f[4] + "\t.\t.\t.\n";
            ++index;
        }
        ASSERT_GT(index, 20) << "bcftools called too few variants";
        for (const HandCall& call : HAND_CALLS) {
            all += std::string(call.line) + "\n";
            if (call.comparable) comparable += std::string(call.line) + "\n";
        }
        for (const char* line : HAND_DBSNP) dbsnp += std::string(line) + "\n";
        // Declares the filter and the symbolic allele that the hand-written records use. The lines
        // are appended, because ##fileformat has to stay first.
        header += "##FILTER=<ID=LowQual,Description=\"Low quality\">\n##ALT=<ID=DEL,Description=\"Deletion\">\n";
        const std::string columns = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
        const std::string dbHeader = "##fileformat=VCFv4.2\n" + contigs + columns + "\n";
        testkit::writeFile(file("calls.vcf"), header + columns + "\tFORMAT\ts1\ts2\n" + all);
        testkit::writeFile(file("calls_cmp.vcf"), header + columns + "\tFORMAT\ts1\ts2\n" + comparable);
        testkit::writeFile(file("dbsnp.vcf"), dbHeader + dbsnp);
        std::string bad = dbHeader;
        // The text sought is 12 characters long, the same as its replacement. If the fixture's
        // contig length changes, find() returns npos and replace() throws std::out_of_range, so
        // this text has to change along with it.
        bad.replace(bad.find("length=60000"), 12, "length=59999");
        testkit::writeFile(file("dbsnp_bad.vcf"), bad + "chr1\t100\trs9\tA\tG\t.\t.\t.\n");
        // Starting with `true` lets each file add its commands behind "&&" in the same way.
        // Sorting has to come before tabix, as the hand-written records were appended without
        // regard to position.
        std::string script = "true";
        for (const char* name : {"calls", "calls_cmp", "dbsnp", "dbsnp_bad"}) {
            const std::string n = name;
            script += " && bcftools sort -Oz -o " + n + ".vcf.gz " + n + ".vcf 2>/dev/null && tabix -f -p vcf " + n +
                      ".vcf.gz";
        }
        ASSERT_EQ(shell(script + " && echo ok"), "ok\n");
    }

    // Keeps empty fields, so positions stay aligned with the FORMAT keys: "a::b" gives "a", "" and
    // "b", and an empty text gives one empty field.
    static std::vector<std::string> splitAt(const std::string& text, char separator) {
        std::vector<std::string> out;
        size_t from = 0;
        for (size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1)
            out.push_back(text.substr(from, at - from));
        out.push_back(text.substr(from));
        return out;
    }

    bool ready_ = false;
};

class ArtifactDriverTest : public testing::Test {
protected:
    void SetUp() override {
        // A missing tool is a failure here, not a skip. The first call of get() also builds all
        // inputs, so the first test to run bears that time.
        if (!Data::get().ready()) FAIL() << "samtools, bcftools or tabix missing";
    }
};

// The artifact and call-metrics segments of the threading runs, each output
// under <prefix><name>.
std::string segments(const std::string& prefix) {
    // Runs the artifact algo twice in one command, with default and with changed options, so two
    // instances have to keep their counts and outputs apart. outputsOf() lists the files that
    // these three segments write; the stems in both have to match.
    return " --algo SequenceArtifactMetricsAlgo " + prefix + "art --algo SequenceArtifactMetricsAlgo --dbsnp "
           "dbsnp.vcf.gz --context_size 2 --tandem_reads true " + prefix + "art_db2 --algo CollectVCMetrics --vcf "
           "calls.vcf.gz --dbsnp dbsnp.vcf.gz " + prefix + "vc";
}

// The order is the same for each prefix, which lets the test compare file i of one run with file i
// of another.
std::vector<std::string> outputsOf(const std::string& prefix) {
    std::vector<std::string> out;
    for (const char* stem : {"art", "art_db2"})
        for (const char* suffix : ARTIFACT_SUFFIXES) out.push_back(prefix + stem + suffix);
    for (const char* suffix : VC_SUFFIXES) out.push_back(prefix + "vc" + suffix);
    return out;
}

TEST_F(ArtifactDriverTest, SameFilesAtEveryThreadingAndShardSizeAndNextToOtherAlgos) {
    const Data& data = Data::get();
    ASSERT_EQ(data.driver("-t 8 -r ref.fa -i sim.bam --algo SequenceArtifactMetricsAlgo art --algo CollectVCMetrics "
                          "--vcf calls.vcf.gz --dbsnp dbsnp.vcf.gz vc")
                  .status,
              0);
    for (const char* suffix : ARTIFACT_SUFFIXES) EXPECT_TRUE(testkit::pathExists(data.file(std::string("art") + suffix)));
    for (const char* suffix : VC_SUFFIXES) EXPECT_TRUE(testkit::pathExists(data.file(std::string("vc") + suffix)));

    // The run with 8 threads is the standard that the others are held to: one thread, another
    // traversal setting, and the same segments between other metrics algos.
    ASSERT_EQ(data.driver("-t 8 -r ref.fa -i sim.bam" + segments("t8_")).status, 0);
    ASSERT_EQ(data.driver("-t 1 -r ref.fa -i sim.bam" + segments("t1_")).status, 0);
    ASSERT_EQ(data.driver("-t 8 --traverse_param 20000/500 -r ref.fa -i sim.bam" + segments("tp_")).status, 0);
    ASSERT_EQ(data.driver("-t 8 -r ref.fa -i sim.bam --algo QualityYield o_qy.txt --algo WgsMetricsAlgo o_wgs.txt" +
                          segments("o_") + " --algo InsertSizeMetricAlgo o_is.txt")
                  .status,
              0);
    const std::vector<std::string> t8 = outputsOf("t8_");
    for (const std::string other : {"t1_", "tp_", "o_"}) {
        const std::vector<std::string> files = outputsOf(other);
        for (size_t i = 0; i < t8.size(); ++i) {
            const std::string ours = testkit::readFile(data.file(t8[i]));
            EXPECT_EQ(ours.compare(0, 22, "#BrevantoCommandLine: "), 0) << t8[i];
            EXPECT_EQ(afterLine1(ours), afterLine1(testkit::readFile(data.file(files[i])))) << files[i];
        }
    }
    const std::string art = testkit::readFile(data.file("t8_art.pre_adapter_detail_metrics"));
    const std::vector<std::string> rows = lines(art);
    // Line 1, the header and 192 rows per library (l1, l2), no empty line.
    ASSERT_EQ(rows.size(), 2u + 2 * 192u);
    // 192 is 12 substitutions times 16 contexts, the pairs of bases on both sides with the default
    // context size. The rows of l1 come first, from index 2, and those of l2 start at index 194;
    // each block begins with A>C in AAA.
    EXPECT_EQ(rows[1], ARTIFACT_HEADERS[PRE_DETAIL]);
    EXPECT_EQ(rows[2].compare(0, 14, "s1\tl1\tA\tC\tAAA\t"), 0) << rows[2];
    EXPECT_EQ(rows[2 + 192].compare(0, 14, "s1\tl2\tA\tC\tAAA\t"), 0) << rows[2 + 192];
    // The planted artifacts (G>T and C>T on the original strand) stand out
    // in both libraries.
    const Table summary = ourTables(data.file("t8_art.pre_adapter_summary_metrics")).at(0);
    // For each library, the highest quality among the rows with an artifact name and the lowest
    // among those with "NA". A low quality means a strong artifact, so each named substitution has
    // to score below each of the others.
    std::map<std::string, double> worstNamed, bestOther;
    for (const auto& row : summary.rows) {
        const double q = std::stod(row.at(4));
        if (row.at(11) == "NA") {
            // emplace() returns the existing entry if there is one, so the starting value of 100,
            // or 0 below, counts at the first row of a library alone.
            double& best = bestOther.emplace(row.at(1), 100).first->second;
            best = std::min(best, q);
        } else {
            double& worst = worstNamed.emplace(row.at(1), 0).first->second;
            worst = std::max(worst, q);
        }
    }
    for (const char* library : {"l1", "l2"}) EXPECT_LT(worstNamed.at(library), bestOther.at(library)) << library;
}

// The later --vcf wins; a call set without samples counts nothing.
TEST_F(ArtifactDriverTest, CallsWithoutSamples) {
    const Data& data = Data::get();
    // calls.vcf.gz has samples and would give nonzero counts, so a row of zeros shows that the
    // second --vcf was used. The run has no -i: this algo works without reads.
    ASSERT_EQ(data.driver("-r ref.fa --algo CollectVCMetrics --vcf calls.vcf.gz --vcf dbsnp.vcf.gz -d dbsnp.vcf.gz "
                          "sites")
                  .status,
              0);
    // Twenty zeros, one for each summary column. The summary keeps its row even with nothing
    // counted, while the detail table, with one row per sample, has none.
    std::string zeros = "0";
    for (int i = 1; i < 20; ++i) zeros += "\t0";
    EXPECT_EQ(afterLine1(testkit::readFile(data.file("sites.variant_calling_summary_metrics"))),
              std::string(VARIANT_SUMMARY_HEADER) + "\n" + zeros + "\n\n");
    EXPECT_EQ(afterLine1(testkit::readFile(data.file("sites.variant_calling_detail_metrics"))),
              std::string(VARIANT_DETAIL_HEADER) + "\n\n");
}

// Detail rows keyed by library, reference base, alternative base and context.
Table keyedDetail(Table t) {
    // The table is taken by value, so the caller's copy stays as it was. The new column name and
    // the new cell in each row belong together, as cells are found by column position. A key looks
    // like "l1/G/T/AGC".
    t.columns.push_back("KEY");
    for (auto& row : t.rows) row.push_back(row.at(1) + "/" + row.at(2) + "/" + row.at(3) + "/" + row.at(4));
    return t;
}

// Summary rows keyed by library and substitution.
Table keyedSummary(Table t) {
    t.columns.push_back("KEY");
    for (auto& row : t.rows) row.push_back(row.at(1) + "/" + row.at(2) + ">" + row.at(3));
    return t;
}

// The error summary keyed by substitution. Ours has six rows per library;
// the peer's six rows hold all libraries together: ours are summed.
Table keyedErrorSummary(Table t) {
    // Sums the two counts per substitution and works the rate out again from the sums, since rates
    // of libraries with different depths cannot be averaged. Counts of 900 and 100 in l1 with 700
    // and 300 in l2 give 1600 and 400, a rate of 0.2.
    std::map<std::string, std::pair<int64_t, int64_t>> counts;
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : t.rows) {
        auto [at, added] = counts.emplace(row.at(2), std::make_pair(0, 0));
        at->second.first += std::stoll(row.at(3));
        at->second.second += std::stoll(row.at(4));
        // The first row of a substitution stands for all of them and is overwritten with the
        // totals below, so the order of first appearance is kept.
        if (added) rows.push_back(row);
    }
    for (auto& row : rows) {
        const auto [ref, alt] = counts.at(row.at(2));
        row.at(3) = std::to_string(ref);
        row.at(4) = std::to_string(alt);
        // A substitution without any bases gets rate 0 instead of a division by zero. The peer's
        // table passes through here too, so both rates are derived from counts and formatted
        // alike.
        row.at(5) = formatArtifactRate(ref + alt ? double(alt) / double(ref + alt) : 0);
        row.push_back(row.at(2));
    }
    t.rows = rows;
    t.columns.push_back("KEY");
    return t;
}

// Counts equal, rates within 1e-6, qualities equal, texts equal.
void expectSameRows(const Table& ours, const Table& theirs, const std::vector<std::string>& skip = {}) {
    const auto a = ours.byKey("KEY"), b = theirs.byKey("KEY");
    ASSERT_FALSE(b.empty());
    // Equal sizes, together with the lookup of each of our keys below, mean that both tables have
    // the same set of keys.
    ASSERT_EQ(a.size(), b.size());
    int compared = 0;
    for (const auto& [key, row] : a) {
        const auto other = b.find(key);
        ASSERT_NE(other, b.end()) << key;
        for (const auto& [column, value] : row) {
            const auto theirValue = other->second.find(column);
            // A column that the peer lacks is passed over, so our table may have more columns than
            // the peer's.
            if (theirValue == other->second.end() || column == "KEY" || column == "SAMPLE_ALIAS") continue;
            if (std::find(skip.begin(), skip.end(), column) != skip.end()) continue;
            ++compared;
            const std::string& peer = theirValue->second;
            // Equal text settles most kinds of value at once, including names that are not numbers
            // and would make std::stod throw below.
            if (value == peer) continue;
            if (column.find("RATE") != std::string::npos) {
                // The extra 1e-12 absorbs the floating-point error of the subtraction when two
                // printed rates differ by exactly 1e-6.
                EXPECT_NEAR(std::stod(value), std::stod(peer), 1e-6 + 1e-12) << key << " " << column;
            } else if (value != peer) {
                char* end = nullptr;
                const double v = strtod(peer.c_str(), &end);
                // Accepts another spelling of the same number, such as 30 and 30.0. The peer's
                // text has to be a number to its end; if it is not, && stops before std::stod and
                // the values count as different.
                EXPECT_TRUE(!*end && !peer.empty() && v == std::stod(value))
                    << key << " " << column << ": ours " << value << ", peer " << peer;
            }
        }
    }
    // Without this, tables that share no column name would pass with nothing compared.
    EXPECT_GT(compared, 0);
}

// The peer's outputs on the same inputs, made once, the tools side by
// side: "" when all ran, else the failed tools' logs.
struct PeerState {
    // Kept apart from `failure` so that SetUp() can tell an absent tool from one that ran and
    // failed.
    bool missing = false;
    std::string failure;
};
const PeerState& peerOutputs() {
    // The static is set by calling the lambda once, so the slow peer runs happen at the first peer
    // test and the result serves the later ones.
    static const PeerState made = [] {
        PeerState state;
        state.missing = !testkit::haveTool("PicardCommandLine") || !Data::get().ready();
        if (state.missing) return state;
        const std::string art = "CollectSequencingArtifactMetrics I=sim.bam R=ref.fa USE_OQ=false O=";
        // The names after p_ have to match those after o_ in ourPeerRun(), since
        // ArtifactTablesForEachSetting pairs the files by stem. USE_OQ=false makes the peer use
        // the plain base qualities instead of the OQ tag.
        const std::vector<std::string> tools = {
            art + "p_art",
            art + "p_art_k0 CONTEXT_SIZE=0",
            art + "p_art_k2 CONTEXT_SIZE=2",
            art + "p_art_db DB_SNP=dbsnp.vcf.gz",
            art + "p_art_dup INCLUDE_DUPLICATES=true",
            art + "p_art_tandem TANDEM_READS=true",
            "CollectOxoGMetrics I=nodup.bam R=ref.fa O=p_oxog.txt INCLUDE_NON_PF_READS=false USE_OQ=false",
            "CollectVariantCallingMetrics I=calls_cmp.vcf.gz DBSNP=dbsnp.vcf.gz SEQUENCE_DICTIONARY=ref.dict O=p_vc",
        };
        state.failure = runPicardTools(Data::get().path(), "", tools);
        return state;
    }();
    return made;
}

// Our files for the peer comparison, made once.
bool ourPeerRun() {
    static const bool made = [] {
        const Data& data = Data::get();
        std::string args = "-t 8 -r ref.fa -i sim.bam";
        // Each entry is an output stem, then its options if there are any. Cut at the first space,
        // "art_k2 --context_size 2" becomes "--algo SequenceArtifactMetricsAlgo --context_size 2
        // o_art_k2", as the output goes last.
        for (const char* segment : {"art", "art_k0 --context_size 0", "art_k2 --context_size 2",
                                    "art_db --dbsnp dbsnp.vcf.gz", "art_dup --include_duplicates true",
                                    "art_tandem --tandem_reads true"}) {
            const std::string s = segment;
            const size_t space = s.find(' ');
            args += " --algo SequenceArtifactMetricsAlgo " + (space == std::string::npos ? "" : s.substr(space + 1)) +
                    " o_" + s.substr(0, space);
        }
        args += " --algo CollectVCMetrics --vcf calls_cmp.vcf.gz --dbsnp dbsnp.vcf.gz o_vc";
        // The reads without duplicates need a second run, because the input applies to the whole
        // command. It is started when the first one has succeeded.
        return data.driver(args).status == 0 &&
               data.driver("-t 8 -r ref.fa -i nodup.bam --algo SequenceArtifactMetricsAlgo o_nodup").status == 0;
    }();
    return made;
}

class ArtifactPeerTest : public ArtifactDriverTest {
protected:
    void SetUp() override {
        ArtifactDriverTest::SetUp();
        if (IsSkipped()) return;
        const PeerState& peer = peerOutputs();
        if (peer.missing) FAIL() << "PicardCommandLine missing";
        // The peer's failure text is compared with "" so that the logs of the failed tools appear
        // in the test report.
        ASSERT_EQ(peer.failure, "");
        ASSERT_TRUE(ourPeerRun());
    }
    static Table ours(const std::string& name) { return ourTables(Data::get().file(name)).at(0); }
    static Table peer(const std::string& name) { return picardTable(Data::get().file(name), "## METRICS"); }
};

TEST_F(ArtifactPeerTest, ArtifactTablesForEachSetting) {
    // Each stem stands for one setting and brings five files, compared as two detail tables, two
    // summaries and the error summary.
    for (const char* stem : {"art", "art_k0", "art_k2", "art_db", "art_dup", "art_tandem"}) {
        SCOPED_TRACE(stem);
        const std::string o = std::string("o_") + stem, p = std::string("p_") + stem;
        for (const char* suffix : {".pre_adapter_detail_metrics", ".bait_bias_detail_metrics"})
            expectSameRows(keyedDetail(ours(o + suffix)), keyedDetail(peer(p + suffix)));
        for (const char* suffix : {".pre_adapter_summary_metrics", ".bait_bias_summary_metrics"})
            expectSameRows(keyedSummary(ours(o + suffix)), keyedSummary(peer(p + suffix)));
        expectSameRows(keyedErrorSummary(ours(o + ".error_summary_metrics")),
                       keyedErrorSummary(peer(p + ".error_summary_metrics")));
    }
}

// The oxoG base counts and rates against the peer's per-site tool on reads
// without duplicates; TOTAL_SITES (always 0 in ours) and the qualities
// are left out. Where the oxo alt bases do not outnumber the others the
// oxidation rate is the floor, 1e-10 in ours, one base in TOTAL_BASES in
// the peer's: not compared.
TEST_F(ArtifactPeerTest, OxoGCountsAndRates) {
    const auto keyed = [](Table t) {
        t.columns.push_back("KEY");
        for (auto& row : t.rows) {
            // The mark is set on both sides, each from its own counts in columns 8 and 9. Two
            // marks are equal text and pass; those counts are compared as well, so a wrong mark
            // cannot hide a difference in them.
            if (std::stoll(row.at(9)) <= std::stoll(row.at(8))) row.at(10) = "floor";
            row.push_back(row.at(1) + "/" + row.at(2));
        }
        return t;
    };
    expectSameRows(keyed(ours("o_nodup.oxog_metrics")), keyed(peer("p_oxog.txt")),
                   {"TOTAL_SITES", "OXIDATION_Q", "C_REF_OXO_Q", "G_REF_OXO_Q"});
}

// The twenty summary columns and each sample's detail row, within "%g".
// A ratio without denominator is 0 in ours, NaN ("?") in the peer's.
TEST_F(ArtifactPeerTest, VariantCallingSummaryAndDetail) {
    // Brings both tables to the same spelling before they are compared as text. "%g" keeps six
    // significant digits, so 0.12345678 becomes 0.123457 and 3.0 becomes 3. A cell that is not a
    // number to its end, such as a sample name, is left alone.
    const auto normalized = [](Table t, bool detail) {
        for (auto& row : t.rows) {
            for (std::string& value : row) {
                if (value == "?") value = "0";
                char* end = nullptr;
                const double v = strtod(value.c_str(), &end);
                if (!value.empty() && !*end) {
                    char text[48];
                    snprintf(text, sizeof text, "%g", v);
                    value = text;
                }
            }
        }
        t.columns.push_back("KEY");
        // Detail rows are matched by the sample in column 0. The summary has a single row, so a
        // constant key does.
        for (auto& row : t.rows) row.push_back(detail ? row.at(0) : "all");
        return t;
    };
    const Table ourSummary = normalized(ours("o_vc.variant_calling_summary_metrics"), false);
    ASSERT_EQ(ourSummary.rows.size(), 1u);
    // Twenty columns of the summary and the KEY added by normalized().
    ASSERT_EQ(ourSummary.columns.size(), 21u);
    expectSameColumns(ourSummary, normalized(peer("p_vc.variant_calling_summary_metrics"), false), "KEY");
    const Table ourDetail = normalized(ours("o_vc.variant_calling_detail_metrics"), true);
    ASSERT_EQ(ourDetail.rows.size(), 2u);
    expectSameColumns(ourDetail, normalized(peer("p_vc.variant_calling_detail_metrics"), true), "KEY");
}

struct FailureCase {
    // Becomes part of the gtest name, so it has to be unique among the cases and may hold letters,
    // digits and underscores.
    const char* name;
    const char* args;
    int status;
    const char* first;    // the first message line
    const char* message;  // our message (null: the first line)
};

class ArtifactFailureTest : public testing::TestWithParam<FailureCase> {};

// The status, the first message line and our message; no output (nor a
// temporary of one) is left behind.
TEST_P(ArtifactFailureTest, Refused) {
    const Data& data = Data::get();
    if (!data.ready()) FAIL() << "samtools, bcftools or tabix missing";
    const FailureCase& c = GetParam();
    const DriverRun run = data.driver(c.args);
    // The failed checks here do not end the test, so the search for leftover files below takes
    // place even when the status or a message is wrong.
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.firstMessage(), c.first) << run.err;
    if (c.message) {
        EXPECT_TRUE(run.hasErrLine(c.message)) << run.err;
    }
    // The cases name their output "fail", and the files of both algos are looked for in each case,
    // whichever one ran.
    std::vector<std::string> outputs;
    for (const char* suffix : ARTIFACT_SUFFIXES) outputs.push_back(std::string("fail") + suffix);
    for (const char* suffix : VC_SUFFIXES) outputs.push_back(std::string("fail") + suffix);
    for (const std::string& output : outputs) {
        EXPECT_FALSE(testkit::pathExists(data.file(output))) << output;
        EXPECT_TRUE(testkit::temporaryOutputs(data.file(output)).empty()) << output;
    }
}

// Most cases print a single message and leave the last field null. An unknown option or a contig
// mismatch prints the cause first and the algo's own message after it, so both lines are given.
// The status is 1 except for --passthru, which ends with 255.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArtifactFailureTest,
    testing::Values(
        FailureCase{"contextSize6", "-r ref.fa -i sim.bam --algo SequenceArtifactMetricsAlgo --context_size 6 fail", 1,
                    "SequenceArtifactMetricsAlgo: context_size above 5 is not supported", nullptr},
        FailureCase{"contextSizeNegative",
                    "-r ref.fa -i sim.bam --algo SequenceArtifactMetricsAlgo --context_size -1 fail", 1,
                    "SequenceArtifactMetricsAlgo: context_size should be a positive number", nullptr},
        FailureCase{"includeDuplicatesYes",
                    "-r ref.fa -i sim.bam --algo SequenceArtifactMetricsAlgo --include_duplicates yes fail", 1,
                    "SequenceArtifactMetricsAlgo: set true or false for argument include_duplicates", nullptr},
        FailureCase{"artifactUnknownOption", "-r ref.fa -i sim.bam --algo SequenceArtifactMetricsAlgo --bogus 1 fail",
                    1, "SequenceArtifactMetricsAlgo: unrecognized option '--bogus'",
                    "SequenceArtifactMetricsAlgo: invalid option ?"},
        FailureCase{"artifactDbSnpContigsDiffer",
                    "-r ref.fa -i sim.bam --algo SequenceArtifactMetricsAlgo --dbsnp dbsnp_bad.vcf.gz fail", 1,
                    "Contig chr1 has a different size in the vcf file dbsnp_bad.vcf.gz than in the reference",
                    "SequenceArtifactMetricsAlgo: Contigs in vcf dbsnp_bad.vcf.gz are not compatible with reference"},
        FailureCase{"artifactNoInput", "-r ref.fa --algo SequenceArtifactMetricsAlgo fail", 1,
                    "Error: SequenceArtifactMetricsAlgo: Missing bam input", nullptr},
        FailureCase{"artifactUnwritable", "-r ref.fa -i sim.bam --algo SequenceArtifactMetricsAlgo no_such_dir/fail", 1,
                    "cannot open file no_such_dir/fail, No such file or directory", nullptr},
        FailureCase{"artifactShard", "-r ref.fa -i sim.bam --shard chr1:1-1000 --algo SequenceArtifactMetricsAlgo fail",
                    1, "Algo SequenceArtifactMetricsAlgo does not support sharded traversal mode", nullptr},
        FailureCase{"vcDbSnpContigsDiffer",
                    "-r ref.fa --algo CollectVCMetrics --vcf calls.vcf.gz --dbsnp dbsnp_bad.vcf.gz fail", 1,
                    "Contig chr1 has a different size in the vcf file dbsnp_bad.vcf.gz than in the reference",
                    "CollectVCMetrics: Contigs in vcf dbsnp_bad.vcf.gz are not compatible with reference"},
        FailureCase{"vcNoDbSnp", "-r ref.fa --algo CollectVCMetrics --vcf calls.vcf.gz fail", 1,
                    "CollectVCMetrics: no reference dbSNP file", nullptr},
        FailureCase{"vcNoVcf", "-r ref.fa --algo CollectVCMetrics -d dbsnp.vcf.gz fail", 1,
                    "CollectVCMetrics: no vcf file for analysis", nullptr},
        FailureCase{"vcNoReference", "-i sim.bam --algo CollectVCMetrics -v calls.vcf.gz -d dbsnp.vcf.gz fail", 1,
                    "Error: CollectVCMetrics: Missing reference", nullptr},
        FailureCase{"vcUnknownOption", "-r ref.fa --algo CollectVCMetrics -v calls.vcf.gz --bogus 1 fail", 1,
                    "CollectVCMetrics: unrecognized option '--bogus'", "CollectVCMetrics: unknown option"},
        FailureCase{"vcUnwritable",
                    "-r ref.fa --algo CollectVCMetrics -v calls.vcf.gz -d dbsnp.vcf.gz no_such_dir/fail", 1,
                    "CollectVCMetrics: cannot open file no_such_dir/fail.variant_calling_summary_metrics, No such "
                    "file or directory",
                    nullptr},
        FailureCase{"vcShard",
                    "-r ref.fa -i sim.bam --shard chr1:1-1000 --algo CollectVCMetrics -v calls.vcf.gz -d "
                    "dbsnp.vcf.gz fail",
                    1, "Algo CollectVCMetrics does not support sharded traversal mode", nullptr},
        FailureCase{"vcPassthru", "-r ref.fa --passthru --algo CollectVCMetrics -v calls.vcf.gz -d dbsnp.vcf.gz fail",
                    255, "Algo CollectVCMetrics does not support non-traversal mode", nullptr}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Uses neither Data nor the external tools: the help text needs no input, so an empty directory is
// enough and the test can run where samtools is absent.
TEST(ArtifactHelpTest, ListsAndDescribesBothAlgos) {
    e2e::Fixture runner;
    testkit::TempDir dir;
    runner.dir = dir.path();
    runner.driverPath = testkit::binaryPath("driver");
    const DriverRun list = runner.driver("--help algo");
    EXPECT_EQ(list.status, 0);
    for (const char* name : {"SequenceArtifactMetricsAlgo", "CollectVCMetrics"})
        EXPECT_NE(list.err.find(name), std::string::npos) << name;
    const DriverRun usage = runner.driver("--help algo SequenceArtifactMetricsAlgo CollectVCMetrics");
    EXPECT_EQ(usage.status, 0);
    // The help goes to the error stream, with status 0. Both usages come from one command, so this
    // also covers asking for several algos at once. The text is matched with its line breaks and
    // indents, up to the options heading.
    EXPECT_NE(usage.err.find("Usage for SequenceArtifactMetricsAlgo:\n  driver -i input.bam -r reference.fasta "
                             "[driver_options] \\\n         --algo SequenceArtifactMetricsAlgo  artifact_metrics\n\n"
                             "Options for SequenceArtifactMetricsAlgo:\n"),
              std::string::npos)
        << usage.err;
    EXPECT_NE(usage.err.find("--context_size"), std::string::npos);
    EXPECT_NE(usage.err.find("Usage for CollectVCMetrics:\n  driver -r reference.fasta [driver_options] \\\n"
                             "         --algo CollectVCMetrics [algo_options] --vcf/-v input.vcf \\\n"
                             "         --dbsnp/-d dbsnp.vcf outputPrefix\n\nOptions for CollectVCMetrics:\n"),
              std::string::npos)
        << usage.err;
}

}  // namespace
