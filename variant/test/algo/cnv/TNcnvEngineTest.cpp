// The counting rules of the TNcnv engine, through the driver on a hand-made
// SAM of three samples: which reads and bases count at a het site, and a
// normal site whose tumor is too shallow for a tumor row.
#include <gtest/gtest.h>

#include <string>

#include "support/DriverRun.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

using testkit::runDriver;
using testkit::shellIn;

class TNcnvEngine : public testing::Test {
protected:
    void SetUp() override {
        if (!testkit::haveTool("samtools")) FAIL() << "samtools missing";
        reference = testkit::seededBases(21, 2000);
        testkit::writeFasta(dir.file("ref.fa"), {{"chr1", reference}});
        testkit::writeFile(dir.file("t.bed"), "chr1\t100\t300\n");
        testkit::writeFile(dir.file("tn.tsv"), "contig\tstart\tstop\tname\ttumor\nchr1\t101\t300\tt1\t0.1\n");
        testkit::writeFile(dir.file("t.seg"),
                           "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n"
                           "tumor\tchr1\t101\t300\t1\t1.07\t0\n");
    }

    // A 50-base read from 0-based `start` showing `base` (0: the reference
    // letter) at 0-based `site` with quality `qual` there.
    std::string read(const std::string& group, int start, int site, char base, int mapq = 60, char qual = 'I') {
        std::string seq = reference.substr(size_t(start), 50);
        std::string quals(50, 'I');
        if (base) seq[size_t(site - start)] = base;
        quals[size_t(site - start)] = qual;
        return "r" + std::to_string(++readCount) + "\t0\tchr1\t" + std::to_string(start + 1) + "\t" +
               std::to_string(mapq) + "\t50M\t*\t0\t0\t" + seq + "\t" + quals + "\tRG:Z:" + group + "\n";
    }
    // `count` reads of `group` from `start` with `base` at `site`.
    std::string reads(const std::string& group, int count, int start, int site, char base) {
        std::string text;
        for (int i = 0; i < count; ++i) text += read(group, start, site, base);
        return text;
    }
    // Another letter than the reference's at `site`.
    char altAt(int site) const { return reference[size_t(site)] == 'A' ? 'C' : 'A'; }

    std::string reference;
    int readCount = 0;
    testkit::TempDir dir;
};

TEST_F(TNcnvEngine, CountsTheTwoSamplesReadsAtTheHetSites) {
    const int a = 150, b = 200;
    std::string sam =
        "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:2000\n@RG\tID:n\tSM:normal\n@RG\tID:t\tSM:tumor\n"
        "@RG\tID:x\tSM:third\n";
    // Site a: the normal 8 + 8; what must not count shows the other letter.
    sam += reads("n", 8, 125, a, 0) + reads("n", 8, 125, a, altAt(a));
    sam += read("n", 125, a, altAt(a), 29);       // below min_map_qual
    sam += read("n", 125, a, altAt(a), 60, '4');  // base quality 19
    sam += reads("x", 3, 125, a, altAt(a));       // a third sample
    // The tumor 10 + 6 and an 'R', which counts for the depth only.
    sam += reads("t", 10, 125, a, 0) + reads("t", 6, 125, a, altAt(a)) + read("t", 125, a, 'R');
    // Site b: a het normal, 14 tumor reads.
    sam += reads("n", 8, 180, b, 0) + reads("n", 8, 180, b, altAt(b));
    sam += reads("t", 7, 180, b, 0) + reads("t", 7, 180, b, altAt(b));
    testkit::writeFile(dir.file("in.sam"), sam);
    shellIn(dir.path(), "samtools sort -o in.bam in.sam 2>/dev/null && samtools index in.bam");

    for (const char* driver : {"-t 1", "-t 2 --traverse_param 175/50"}) {
        SCOPED_TRACE(driver);
        const testkit::DriverRun r =
            runDriver(dir.path(), std::string(driver) +
                                      " -r ref.fa -i in.bam --interval t.bed --algo TNcnv --tumor_sample tumor "
                                      "--normal_sample normal --tan_normal tn.tsv --cnv t.seg out");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(testkit::readFile(dir.file("out_normal.het")),
                  "CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\nchr1\t151\t8\t8\nchr1\t201\t8\t8\n");
        EXPECT_EQ(testkit::readFile(dir.file("out_tumor.het")), "chr1\t151\t10\t6\n");
    }
}

}  // namespace
