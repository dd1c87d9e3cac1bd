// The counting rules of the CNV coverage engine, through the driver on a
// hand-made SAM: which reads count for which targets.
#include <gtest/gtest.h>

#include <string>

#include "support/DriverRun.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

using testkit::runDriver;
using testkit::shellIn;

// Targets (padding 0, no merge): t1 and t2 touch, t3 crosses the shard
// boundary at 2000 of --traverse_param 2000/500, t5 lies in the base region
// of the --interval run.
const char* const TARGETS =
    "chr1\t1000\t1100\tt1\nchr1\t1100\t1200\tt2\nchr1\t1950\t2100\tt3\nchr2\t500\t600\tt4\nchr2\t2500\t2600\tt5\n";

std::string read(const char* name, int flag, const char* contig, int pos, int length, const char* group,
                 bool bases = true) {
    const std::string seq = bases ? std::string(size_t(length), 'A') : "*";
    const std::string qual = bases ? std::string(size_t(length), 'I') : "*";
    return std::string(name) + "\t" + std::to_string(flag) + "\t" + contig + "\t" + std::to_string(pos) + "\t60\t" +
           std::to_string(length) + "M\t*\t0\t0\t" + seq + "\t" + qual + "\tRG:Z:" + group + "\n";
}

class CnvEngine : public testing::Test {
protected:
    void SetUp() override {
        if (!testkit::haveTool("samtools")) FAIL() << "samtools missing";
        testkit::writeFasta(dir.file("ref.fa"),
                            {{"chr1", testkit::seededBases(11, 5000)}, {"chr2", testkit::seededBases(12, 4000)}});
        testkit::writeFile(dir.file("t.bed"), TARGETS);
        // Groups of samples sB and sA: the columns come in byte order, sA first.
        std::string sam =
            "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:5000\n@SQ\tSN:chr2\tLN:4000\n"
            "@RG\tID:gb\tSM:sB\n@RG\tID:ga\tSM:sA\n";
        sam += read("endsAtT1Start", 0, "chr1", 951, 50, "ga");   // [950, 1000)
        sam += read("spansT1T2", 0, "chr1", 1081, 40, "ga");      // [1080, 1120)
        sam += read("startsAtT2End", 0, "chr1", 1201, 50, "gb");  // [1200, 1250)
        sam += read("crossesShard", 0, "chr1", 1991, 50, "gb");   // [1990, 2040)
        sam += read("duplicate", 1024, "chr1", 2001, 50, "gb");   // counted only with the mask cleared
        sam += read("secondaryNoSeq", 256, "chr1", 2011, 50, "ga", false);
        sam += read("secondary", 256, "chr1", 2021, 50, "ga");  // secondaries with bases count
        sam += read("insideT4", 0, "chr2", 521, 50, "gb");
        sam += read("gapIntoT5", 0, "chr2", 2481, 50, "ga");  // [2480, 2530), starts before the region
        testkit::writeFile(dir.file("in.sam"), sam);
        shellIn(dir.path(), "samtools view -b -o in.bam in.sam && samtools index in.bam");
    }

    // The data rows of the table a run writes ("" and a failure when it fails).
    std::string counts(const std::string& driverOptions, const std::string& algoOptions) {
        const testkit::DriverRun r =
            runDriver(dir.path(), driverOptions +
                                      " -r ref.fa -i in.bam --algo CNV --target t.bed --target_padding 0 "
                                      "--target_min_split -1 --create_coverage cov.tsv " +
                                      algoOptions);
        EXPECT_EQ(r.status, 0) << r.err;
        if (r.status != 0) return "";
        EXPECT_EQ(shellIn(dir.path(), "sed -n 3p cov.tsv"), "contig\tstart\tstop\tname\tsA\tsB\n");
        return shellIn(dir.path(), "tail -n +4 cov.tsv | cut -f 4-");
    }

    testkit::TempDir dir;
};

TEST_F(CnvEngine, CountsEachReadOnceForEveryTargetItsSpanOverlaps) {
    const std::string expected = "t1\t1\t0\nt2\t1\t0\nt3\t1\t1\nt4\t0\t1\nt5\t1\t0\n";
    EXPECT_EQ(counts("-t 2 --traverse_param 2000/500", ""), expected);
    EXPECT_EQ(counts("-t 1", ""), expected);
    // Clearing the duplicate bit counts the duplicate; the fixed bits stay.
    EXPECT_EQ(counts("-t 2 --traverse_param 2000/500", "--read_flag_mask pass=0x400"),
              "t1\t1\t0\nt2\t1\t0\nt3\t1\t2\nt4\t0\t1\nt5\t1\t0\n");
}

TEST_F(CnvEngine, CountsAReadStartingInTheGapBeforeABaseRegion) {
    EXPECT_EQ(counts("-t 2 --interval chr2:2501-3000", ""), "t1\t0\t0\nt2\t0\t0\nt3\t0\t0\nt4\t0\t0\nt5\t1\t0\n");
}

}  // namespace
