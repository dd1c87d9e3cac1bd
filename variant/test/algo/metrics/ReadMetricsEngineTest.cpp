// The read-metrics engine driven window by window as the walker drives it,
// with a probe accumulator that records each read it is handed: every read
// once, in the window holding its start; overlapping mates of the window;
// the reference window around the reads; unmapped reads without mate; the
// tables in the metrics file at finish.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algo/AlgoReadTestBam.h"
#include "algo/metrics/reads/BaseDistributionByCycle.h"
#include "algo/metrics/reads/QualityYield.h"
#include "algo/metrics/common/ReadMetricsAlgo.h"
#include "readdata/bam/BamTestRecords.h"
#include "readdata/read/BAMRead.h"
#include "readdata/reference/FAHandle.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

// Records "<name><1|2>[+]" per read (+: handed with its mate) and whether
// the reference window covered the read with the contig's bases.
class ProbeMetric : public ReadMetrics {
public:
    // Stands in for the step in which an accumulator sees a read together with its mate, and
    // writes down what arrived instead of counting it. The order of the entries is therefore the
    // order in which the engine handed out the reads.
    void addWithMate(const BAMRead* read, const BAMRead* mate, const std::string& reference,
                     uint32_t refStart) override {
        std::string entry = std::string(read->name) + (read->flag & 0x80 ? "2" : "1");
        // "+" needs a mate of the same name that is a different record. Any other mate gives "?",
        // which the expected output does not contain, so a wrong pairing fails the test.
        if (mate) entry += strcmp(mate->name, read->name) == 0 && mate != read ? "+" : "?";
        seen.push_back(entry);
        const bool placed = !(read->flag & 0x4);
        // The window has to span the read from start to end. The start is compared first because
        // the index below is unsigned and would wrap around if the window began behind the read.
        if (placed && (refStart > read->start || refStart + reference.size() < read->end ||
                       reference[read->start - refStart] != 'C'))
            badReference.push_back(entry);
        // A read without a position must come with the placeholder reference, a single NUL
        // character at position 0.
        if (!placed && (refStart != 0 || reference != std::string(1, '\0'))) badReference.push_back(entry);
    }
    // Left empty so that the tables show only what came through addWithMate().
    void handleRead(const BAMRead*, const std::string&, uint32_t) override {}
    void merge(const ReadMetrics& other) override {
        // The cast is valid because only accumulators of one factory are merged. Entries are
        // appended, so the printed order follows the order of the merges.
        const auto& o = static_cast<const ProbeMetric&>(other);
        seen.insert(seen.end(), o.seen.begin(), o.seen.end());
        badReference.insert(badReference.end(), o.badReference.begin(), o.badReference.end());
    }
    void reset() override { seen.clear(); }
    void getTitles(std::vector<std::string>& titles) const override { titles = {"READ", "BAD_REFERENCE"}; }
    int tableCount() const override { return 2; }
    void getTextOutputs(std::vector<std::vector<std::string>>& tables) const override { tables = {seen, badReference}; }
    int64_t count() const override { return int64_t(seen.size()); }
    int64_t memoryUsage() const override { return 100; }

    std::vector<std::string> seen, badReference;
};

class ProbeFactory : public ReadMetricsFactory {
public:
    std::unique_ptr<ReadMetrics> create() const override { return std::make_unique<ProbeMetric>(); }
    // The probe compares reference bases, so it has to declare that it uses them.
    bool usesReference() const override { return true; }
};

// Runs the engine with the probe as its only accumulator. The factory is added only if setUp()
// accepts the words, and argv[0] is the name that appears behind "--algo" in the output.
class ProbeAlgo : public ReadMetricsAlgo {
public:
    ProbeAlgo(const DriverContext* context, int argc, char** argv) : ReadMetricsAlgo(context, argv[0]) {
        if (setUp(argc, argv, "Usage for %s %s\n")) addFactory(std::make_unique<ProbeFactory>());
    }
};

// chr1 of 3,000 C bases; reads of 100 bases.
std::string read(const std::string& name, int flag, int pos, int matePos) {
    // A mate position of 0 means no mate and gives "*" and 0; otherwise "=" puts the mate on the
    // same contig. Positions are 1-based, so read a at 101 starts at 100 in the engine's 0-based
    // windows.
    const std::string mate = matePos > 0 ? "=\t" + std::to_string(matePos) : "*\t0";
    return name + "\t" + std::to_string(flag) + "\tchr1\t" + std::to_string(pos) + "\t60\t100M\t" + mate + "\t0\t" +
           std::string(100, 'C') + "\t" + std::string(100, 'I') + "\tRG:Z:g\n";
}

TEST(ReadMetricsEngineTest, WindowsMatesReferenceAndUnmappedReads) {
    testkit::TempDir dir;
    testkit::SyntheticGenome genome({testkit::FastaContig{"chr1", std::string(3000, 'C')}});
    genome.writeFasta(dir.file("ref.fa"));
    // With windows of 500 bases, d covers 450 to 550 and its mate 520 to 620: they overlap but
    // start in different windows. t covers 1450 to 1550 and may be listed only once. m covers 2950
    // to 3050 on a contig of 3000, so its reference window has to reach past the last base.
    const std::string sam = genome.samHeader("@RG\tID:g\tSM:s\n") + read("a", 0x61, 101, 151) +
                            read("a", 0x91, 151, 101) +                              // overlapping mates in window 1
                            read("d", 0x61, 451, 521) + read("d", 0x91, 521, 451) +  // mates in windows 1 and 2
                            read("f", 0x61, 1001, 2001) + read("s", 0, 1201, 0) +    // far mates; a single read
                            read("t", 0, 1451, 0) +                                  // spans windows 3 and 4
                            read("f", 0x91, 2001, 1001) + read("m", 0, 2951, 0) +    // passes the contig's end
                            "u\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\tRG:Z:g\n";
    testkit::writeBam(dir.file("in.bam"), sam);
    AlgoReadTestBam bam(dir.file("in.bam"));
    FAHandle reference(dir.file("ref.fa"));
    // Holds plain pointers to the cache, the reference and the region, which therefore must
    // outlive the algo and its engine.
    DriverContext context;
    context.readCache = bam.cache.get();
    context.reference = &reference;
    context.commandLine = "driver -r ref.fa";
    std::string words[] = {"_Probe", dir.file("out.txt")};
    char* argv[] = {words[0].data(), words[1].data()};
    ProbeAlgo algo(&context, 2, argv);

    GenomeRegion region;
    region.contig = "chr1";
    region.start = 0;
    region.end = 3000;
    context.shard.contig = "chr1";
    context.shard.start = 0;
    context.shard.end = 3000;
    context.shard.source = &region;
    auto engine = algo.createEngine(&context);
    bam.cache->setContig("chr1");
    // begin() comes once per shard, before its first window.
    engine->begin();
    for (uint32_t pos = 0; pos < 3000; pos += 500) {
        // The records up to the end of the window have to be in the cache before exec() runs on
        // it. Loading starts at the engine's own `start`, while exec() gets the half-open window
        // itself, six in all from 0 to 3000.
        bam.cache->loadWindow(engine->start, pos + 500);
        engine->exec(pos, pos + 500);
    }
    algo.merge(context.shard, engine->result());

    // The same engine is used again for the reads without coordinates, which form a shard of their
    // own with no region behind it.
    context.shard.contig = NO_COOR_CONTIG;
    context.shard.source = nullptr;
    bam.cache->setContig(NO_COOR_CONTIG);
    engine->begin();
    // Without this check a fetch that finds nothing would only show later, as a missing u1.
    ASSERT_GT(bam.cache->fetchUnmapped(100000), 0u);
    engine->exec_no_coor();
    algo.merge(context.shard, engine->result());
    algo.finish();

    // Both mates of a have "+". Of the pair across two windows only d2 has it, since d1 is handled
    // before its mate is loaded, and f1 and f2 lie too far apart to overlap. u1 is last because
    // its result was merged last. BAD_REFERENCE has to stay empty.
    EXPECT_EQ(testkit::readFile(dir.file("out.txt")),
              "#BrevantoCommandLine: driver -r ref.fa --algo _Probe " + dir.file("out.txt") +
                  "\nREAD\na1+\na2+\nd1\nd2+\nf1\ns1\nt1\nf2\nu1\n\nBAD_REFERENCE\n\n");
}

// Back-pressure sees what queued results hold: a result reports its
// accumulators' memory, which grows with what they counted.
TEST(ReadMetricsEngineTest, ResultMemoryCountsItsAccumulators) {
    BaseDistributionByCycleMetricsBuilder bases(false, false);
    QualityYieldMetricsBuilder yield(false, false);
    std::vector<std::unique_ptr<ReadMetrics>> metrics;
    metrics.push_back(bases.create());
    metrics.push_back(yield.create());
    const int64_t empty = metrics[0]->memoryUsage();
    BAMRead longRead(bamtest::makeRecord([](bamtest::RecordFields& f) {
                         f.flag = 4;
                         f.bases = std::string(1000, 'A');
                     }),
                     nullptr, false);
    metrics[0]->handleRead(&longRead, std::string(1, '\0'), 0);
    // 1000 bases reach 1000 cycles, so the accumulator has to report at least 96,000 bytes more
    // than when it was empty.
    EXPECT_GE(metrics[0]->memoryUsage(), empty + 1000 * 12 * 8);
    // Added up before the move below, which leaves the vector without its accumulators.
    const int64_t expected = 1024 + metrics[0]->memoryUsage() + metrics[1]->memoryUsage();
    ReadMetricsAlgo::Result result(std::move(metrics));
    EXPECT_EQ(result.memoryUsage(), expected);
}

}  // namespace
