// RNASplitReadsAtJunction on simulated RNA reads: seeded transcripts of 2-5
// exons with introns of 100-5,000 bases on a random reference, reads drawn
// from them with wgsim and aligned with minimap2's splice mode. The output
// must be a valid sorted BAM without N, one record per input section, each
// with its input read's unclipped ends and per-base tags of its own length,
// the same at any thread count, shard size and in sharded runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/DriverRun.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

struct CigarOpText {
    long length;
    char op;
};

std::vector<CigarOpText> parseCigarText(const std::string& text) {
    std::vector<CigarOpText> ops;
    long n = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            n = n * 10 + (c - '0');
        } else if (c != '*') {
            ops.push_back({n, c});
            n = 0;
        }
    }
    return ops;
}

bool isClip(char op) {
    return op == 'S' || op == 'H';
}

bool consumesReference(char op) {
    return op == 'M' || op == 'D' || op == 'N' || op == '=' || op == 'X';
}

bool consumesQuery(char op) {
    return op == 'M' || op == 'I' || op == 'S' || op == '=' || op == 'X';
}

std::vector<std::string> splitFields(const std::string& line) {
    return testkit::splitText(line, '\t');
}

// "name flag unclipped-start unclipped-end" of a SAM record, and the number
// of its sections that hold bases (1 for a record without N).
std::string recordKey(const std::vector<std::string>& f, int* sections) {
    const auto ops = parseCigarText(f[5]);
    long start = std::stol(f[3]), end = start;
    for (const auto& op : ops)
        if (consumesReference(op.op)) end += op.length;
    for (size_t k = 0; k < ops.size() && isClip(ops[k].op); ++k) start -= ops[k].length;
    for (size_t k = ops.size(); k > 0 && isClip(ops[k - 1].op); --k) end += ops[k - 1].length;
    if (sections) {
        int withBases = 0, ns = 0;
        bool bases = false;
        for (const auto& op : ops) {
            if (op.op == 'N') {
                withBases += bases;
                bases = false;
                ++ns;
            } else if (consumesQuery(op.op)) {
                bases = true;
            }
        }
        withBases += bases;
        *sections = ns == 0 ? 1 : withBases;
    }
    return f[0] + " " + f[1] + " " + std::to_string(start) + " " + std::to_string(end);
}

class SplicedSimulationTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"samtools", "wgsim", "minimap2"})
            if (!testkit::haveTool(tool)) FAIL() << tool << " missing";
    }

    std::string shell(const std::string& command) const { return testkit::shellIn(dir.path(), command); }

    void driver(const std::string& args) const {
        const testkit::DriverRun r = testkit::runDriver(dir.path(), args);
        ASSERT_EQ(r.status, 0) << args << "\n" << r.err;
    }

    // Transcripts laid out along each contig: 2-5 exons of 200-400 bases
    // with introns of 100-5,000 bases, gaps between the genes.
    std::string transcripts(const testkit::SyntheticGenome& genome, uint64_t seed) const {
        std::mt19937_64 rng(seed);
        auto between = [&](int low, int high) { return low + int(rng() % uint64_t(high - low + 1)); };
        std::string fasta;
        int count = 0;
        for (int tid = 0; tid < int(genome.contigs().size()); ++tid) {
            const std::string& bases = genome.bases(tid);
            for (int pos = between(500, 2000);;) {
                const int exons = between(2, 5);
                std::string transcript;
                int at = pos;
                for (int e = 0; e < exons; ++e) {
                    if (e > 0) at += between(100, 5000);
                    const int length = between(200, 400);
                    if (at + length >= genome.length(tid)) break;
                    transcript += bases.substr(size_t(at), size_t(length));
                    at += length;
                }
                if (at >= genome.length(tid) - 500) break;
                fasta += ">t" + std::to_string(count++) + "\n" + transcript + "\n";
                pos = at + between(300, 3000);
            }
        }
        return fasta;
    }

    testkit::TempDir dir;
};

TEST_F(SplicedSimulationTest, PiecesOfMappedRnaReadsAreValidCompleteAndStable) {
    const testkit::SyntheticGenome genome({{"chr1", 150000}, {"chr2", 80000}}, 31);
    genome.writeFasta(dir.file("ref.fa"));
    testkit::writeFile(dir.file("tx.fa"), transcripts(genome, 32));
    // Per-base tags equal to the qualities, so that every piece's own cut
    // can be checked against its QUAL.
    shell("wgsim -S 33 -N 3000 -1 100 -2 100 -d 250 -s 25 -e 0.002 -r 0.001 -R 0 tx.fa r1.fq r2.fq > /dev/null 2>&1");
    shell(
        "minimap2 -ax splice -t 2 -R '@RG\\tID:g1\\tSM:s1' ref.fa r1.fq r2.fq 2> /dev/null | "
        "awk 'BEGIN {OFS=\"\\t\"} /^@/ {print; next} $10 != \"*\" && $11 != \"*\" "
        "{print $0, \"OQ:Z:\" $11, \"BI:Z:\" $11, \"BD:Z:\" $11; next} {print}' | "
        "samtools sort -o rna.bam - 2> /dev/null && samtools index rna.bam");

    driver("-t 8 -r ref.fa -i rna.bam --algo RNASplitReadsAtJunction out.bam");
    EXPECT_EQ(shell("samtools quickcheck out.bam && samtools index out.bam check.bai && echo ok"), "ok\n");

    std::vector<std::string> expected, actual;
    int spliced = 0;
    std::stringstream input(shell("samtools view rna.bam"));
    for (std::string line; std::getline(input, line);) {
        int sections = 0;
        const std::string key = recordKey(splitFields(line), &sections);
        spliced += sections > 1;
        expected.insert(expected.end(), size_t(sections), key);
    }
    EXPECT_GT(spliced, 1000);
    std::stringstream output(shell("samtools view out.bam"));
    int withTags = 0;
    for (std::string line; std::getline(output, line);) {
        const auto f = splitFields(line);
        ASSERT_EQ(f[5].find('N'), std::string::npos) << line;
        actual.push_back(recordKey(f, nullptr));
        for (size_t k = 11; k < f.size(); ++k) {
            const std::string tag = f[k].substr(0, 5);
            if (tag == "OQ:Z:" || tag == "BI:Z:" || tag == "BD:Z:") {
                ASSERT_EQ(f[k].substr(5), f[10]) << line;
                ++withTags;
            }
        }
    }
    EXPECT_GT(withTags, 3000);
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
    EXPECT_EQ(actual.size(), expected.size());
    EXPECT_TRUE(actual == expected);

    testkit::expectSameRecordsInEveryRun(
        dir.path(), "--algo RNASplitReadsAtJunction", "rna.bam", "7000/500",
        {"--shard chr1:1-60000", "--shard chr1:60001-150000 --shard chr2:1-30000",
         "--shard chr2:30001-80000 --shard NO_COOR"});
}

}  // namespace
