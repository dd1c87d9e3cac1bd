// The Redividuza's parts that need no driver: the depth and activity tracks,
// the likelihood table, the dbgloc list, the indel-informative test and the
// reference-confidence pass.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../HandReads.h"
#include "algo/vcall/caller/ActivityTracks.h"
#include "algo/vcall/core/RefConfTable.h"
#include "algo/vcall/redividuza/Redividuza.h"
#include "algo/vcall/redividuza/ReferenceConfidence.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/read/Read.h"
#include "support/SyntheticGenome.h"

namespace {

TEST(DepthWindow, StartsHalfAWidthBeforeAndDropsBehind) {
    DepthWindow depth;
    depth.reset(1000, 100);
    EXPECT_EQ(depth.first(), 950u);
    depth.reset(30, 100);
    EXPECT_EQ(depth.first(), 0u);
    const std::vector<int32_t> values(200, 3);
    depth.set(0, 200, values.data());
    depth.dropBefore(120);
    EXPECT_EQ(depth.first(), 70u);
    EXPECT_EQ(depth.size(), 130u);
}

TEST(DepthWindow, MinimumWindowMean) {
    // Width 4: the window of position i is [i - 2, i + 2).
    DepthWindow depth;
    depth.reset(10, 4);
    ASSERT_EQ(depth.first(), 8u);
    const std::vector<int32_t> values = {4, 4, 4, 4, 1, 1, 1, 1, 4, 4, 4, 0};  // positions 8 .. 19
    depth.set(8, 20, values.data());
    EXPECT_EQ(depth.minWindowMean(10, 20), 1);  // [12, 16): 4 / 4
    EXPECT_EQ(depth.minWindowMean(10, 12), 4);  // 16 and 13, rounded up
    // The window ending at the last stored position does not count: 13 / 4
    // up to 4, not 12 / 4 = 3.
    EXPECT_EQ(depth.minWindowMean(17, 20), 4);
    EXPECT_EQ(depth.minWindowMean(0, 10), 0);  // no full window
    DepthWindow small;
    small.reset(2, 4);
    small.set(0, 4, values.data());
    EXPECT_EQ(small.minWindowMean(0, 4), 0);  // no more values than the width
}

TEST(ActivityWindow, CopiesWithZerosOutside) {
    ActivityWindow activity;
    activity.reset(100);
    const double values[] = {0.1, 0.2, 0.3};
    activity.set(100, 103, values);
    activity.set(110, 111, values);
    EXPECT_EQ(activity.copyRange(98, 104), (std::vector<double>{0, 0, 0.1, 0.2, 0.3, 0}));
    EXPECT_EQ(activity.copyRange(108, 112), (std::vector<double>{0, 0, 0.1, 0}));
    activity.dropBefore(102);
    EXPECT_EQ(activity.copyRange(100, 103), (std::vector<double>{0, 0, 0.3}));
}

TEST(RefConfTable, RowsOfPloidyTwoAndOne) {
    RefConfTable table;
    table.build(2);
    EXPECT_DOUBLE_EQ(table.indelRow()[0], -1.3733814532412263e-05);
    EXPECT_DOUBLE_EQ(table.indelRow()[2], -4.5);
    EXPECT_NEAR(table.indelRow()[1], std::log10(0.5), 1e-4);
    const double e = 1e-3;
    EXPECT_DOUBLE_EQ(table.qualRow(30)[0], std::log10(1 - e));
    EXPECT_NEAR(table.qualRow(30)[1], std::log10((1 - e + e / 3) / 2), 1e-4);
    EXPECT_DOUBLE_EQ(table.qualRow(30)[2], -3 - std::log10(3.0));
    EXPECT_EQ(table.activityRow(30), table.qualRow(30));
    table.build(1);
    EXPECT_EQ(table.activityLength(), 3);
    EXPECT_DOUBLE_EQ(table.qualRow(20)[1], -2 - std::log10(3.0));
    EXPECT_NEAR(table.activityRow(20)[1], std::log10((1 - 0.01 + 0.01 / 3) / 2), 1e-4);
    EXPECT_DOUBLE_EQ(table.activityRow(20)[2], -2 - std::log10(3.0));
}

TEST(Redividuza, DefaultMaxAltAlleles) {
    EXPECT_EQ(Redividuza::defaultMaxAltAlleles(1), 999999);
    EXPECT_EQ(Redividuza::defaultMaxAltAlleles(2), 1412);
    EXPECT_EQ(Redividuza::defaultMaxAltAlleles(3), 179);
    EXPECT_EQ(Redividuza::defaultMaxAltAlleles(10), 12);
}

TEST(DebugRegions, ItemsAndLevel) {
    DebugRegions debug;
    debug.parse("chr1:1000-2000,nonsense:x-y#2");
    EXPECT_EQ(debug.level, 2);
    ASSERT_EQ(debug.items.size(), 1u);
    EXPECT_TRUE(debug.matches("chr1", 1900, 2100));
    EXPECT_FALSE(debug.matches("chr1", 2000, 2100));
    EXPECT_FALSE(debug.matches("chr2", 1500, 1600));
    debug.parse("*");
    EXPECT_EQ(debug.level, 1);
    EXPECT_TRUE(debug.matches("chrX", 0, 1));
    debug.parse(nullptr);
    EXPECT_EQ(debug.level, 0);
    EXPECT_FALSE(debug.matches("chrX", 0, 1));
}

// findIndelInformativePositions over a read equal to `reference` from index 0.
std::vector<int32_t> informative(const std::string& read, const std::string& quals, const std::string& reference,
                                 int32_t n) {
    std::vector<int32_t> out(size_t(n), 7);
    findIndelInformativePositions(read.data(), reinterpret_cast<const uint8_t*>(quals.data()), 0,
                                  int32_t(read.size()), reference.data(), 0, int32_t(reference.size()), 10, n,
                                  out.data());
    return out;
}

TEST(IndelInformative, EdgesRepeatsAndMismatches) {
    const std::string reference = testkit::seededBases(7, 40);
    const std::string quals(40, char(30));
    std::vector<int32_t> out = informative(reference, quals, reference, 40);
    // Ten bases or fewer left: never; well before that a shift costs.
    for (int32_t x = 0; x < 20; ++x) EXPECT_EQ(out[size_t(x)], 0) << x;
    for (int32_t x = 30; x < 40; ++x) EXPECT_EQ(out[size_t(x)], -1) << x;
    // A shorter reference limits the test the same way.
    out = informative(reference, quals, reference.substr(0, 25), 25);
    for (int32_t x = 0; x < 25; ++x) EXPECT_EQ(out[size_t(x)], x < 8 ? 0 : x >= 15 ? -1 : out[size_t(x)]) << x;
    // One mismatch of quality 30 at offset 5 counts for the positions before it.
    std::string read = reference;
    read[5] = read[5] == 'A' ? 'C' : 'A';
    out = informative(read, quals, reference, 10);
    for (int32_t x = 0; x < 10; ++x) EXPECT_EQ(out[size_t(x)], x <= 5 ? 30 : 0) << x;
    // A homopolymer to the end: a one-base shift costs nothing.
    const std::string run = reference.substr(0, 10) + std::string(30, 'A');
    out = informative(run, quals, run, 20);
    EXPECT_EQ(out[15], -1);
    EXPECT_EQ(out[0], 0);
}

// Hand-made reads of sample 0 for the evidence passes.
class EvidencePass : public testing::Test {
protected:
    void SetUp() override {
        reference = testkit::seededBases(11, 200);
        table.build(2);
        group.sampleIndex = 0;
        settings.table = &table;
        settings.ploidy = 2;
        settings.minMapQual = 20;
        settings.sampleColumn = &columns;
        settings.reference = reference.data();
        settings.referenceStart = 0;
    }
    // A read of sample 0 at `start` along `ops` (HandReads::add).
    Read& addRead(uint32_t start, const std::vector<std::pair<char, uint32_t>>& ops, uint8_t qual) {
        Read& read = hand.add(reference, start, ops, qual);
        read.readGroup = &group;
        return read;
    }
    // The activity pass over [from, to).
    void pileup(uint32_t from, uint32_t to, int32_t minBaseQual) {
        const std::vector<Read*> reads = hand.all();
        settings.minBaseQual = minBaseQual;
        evidence.prepare(to - from, 1, 3);
        accumulatePileupLikelihoods(settings, from, to, reads, evidence);
    }
    bool marked(uint32_t k) const { return evidence.depth[k] & NON_REF_EVIDENCE; }
    int32_t depthAt(uint32_t k) const { return evidence.depth[k] & ~NON_REF_EVIDENCE; }
    // The pass over [from, to) with every read as one clip.
    void run(uint32_t from, uint32_t to) {
        const std::vector<Read*> reads = hand.all();
        buildPlainReadSegments(0, 200, reads, clips);
        evidence.prepare(to - from, 1, 3);
        accumulateReferenceConfidence(settings, from, to, from, 200, clips, 6, 10, evidence);
    }

    HandReads hand;
    std::string reference;
    RefConfTable table;
    ReadGroup group;
    std::vector<int32_t> columns{0};
    EvidenceSettings settings;
    std::vector<ReadSegment> clips;
    PositionEvidence evidence;
};

TEST_F(EvidencePass, FiftyInformativeReadsCountAsForty) {
    for (int i = 0; i < 50; ++i) addRead(20, {{'M', 100}}, 30);
    run(20, 120);
    const double* g = evidence.row(0, 30);  // position 50
    EXPECT_EQ(evidence.depth[30], 50);
    EXPECT_EQ(evidence.counts[30], 50);
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(g[k], 40 * table.indelRow()[k]) << k;
    // Ten bases or fewer before the read's end: no informative read, so the
    // confidence drops to nothing.
    EXPECT_EQ(evidence.counts[95], 0);
    EXPECT_EQ(evidence.depth[95], 50);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(evidence.row(0, 95)[k], 0.0) << k;
}

TEST_F(EvidencePass, LowQualityBasesAddNothing) {
    addRead(20, {{'M', 60}}, 6);
    run(20, 80);
    EXPECT_EQ(evidence.depth[10], 0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(evidence.row(0, 10)[k], 0.0);
}

TEST_F(EvidencePass, BasesNextToADeletionCountAsNonReference) {
    addRead(20, {{'M', 30}, {'D', 2}, {'M', 30}}, 30);
    run(20, 82);
    const double reversed = table.qualRow(30)[2];
    // Last matched base before the deletion (49): reversed, never informative.
    EXPECT_DOUBLE_EQ(evidence.row(0, 29)[0], reversed);
    EXPECT_EQ(evidence.counts[29], 0);
    // The deleted positions (50, 51): row 30 reversed, counted in the depth.
    EXPECT_DOUBLE_EQ(evidence.row(0, 30)[0], reversed);
    EXPECT_EQ(evidence.depth[31], 1);
    // First matched base after it (52): reversed, but informative.
    EXPECT_DOUBLE_EQ(evidence.row(0, 32)[0], reversed);
    EXPECT_EQ(evidence.counts[32], 1);
    // Further in: reference evidence.
    EXPECT_DOUBLE_EQ(evidence.row(0, 40)[0], table.qualRow(30)[0]);
}

}  // namespace

namespace {

TEST_F(EvidencePass, PileupMarksMismatchesAndBasesBesideIndels) {
    Read& read = addRead(20, {{'M', 30}, {'D', 2}, {'M', 20}, {'I', 2}, {'M', 20}}, 35);
    const_cast<char*>(read.bases)[5] = reference[25] == 'A' ? 'C' : 'A';  // a mismatch at 25
    pileup(20, 100, 10);
    const double* row = table.activityRow(35);
    for (uint32_t k : {5u, 29u, 30u, 31u, 32u, 51u, 52u}) EXPECT_TRUE(marked(k)) << k;
    for (uint32_t k : {4u, 10u, 40u, 60u}) EXPECT_FALSE(marked(k)) << k;
    EXPECT_DOUBLE_EQ(evidence.row(0, 5)[0], row[2]);   // reversed
    EXPECT_DOUBLE_EQ(evidence.row(0, 10)[0], row[0]);  // in order
    EXPECT_DOUBLE_EQ(evidence.row(0, 30)[0], table.activityRow(30)[2]);
    EXPECT_EQ(depthAt(30), 1);
    EXPECT_EQ(depthAt(75), 0);  // past the read's end
}

TEST_F(EvidencePass, DeletionsCountOnlyBelowQualityThirty) {
    addRead(20, {{'M', 30}, {'D', 2}, {'M', 30}}, 35);
    pileup(20, 82, 30);
    EXPECT_FALSE(marked(30));
    EXPECT_EQ(evidence.row(0, 30)[0], 0.0);
    EXPECT_EQ(depthAt(30), 1);
    EXPECT_TRUE(marked(29));  // the base before it still counts
}

TEST_F(EvidencePass, PileupSkipsBasesAtTheMinimumQuality) {
    addRead(20, {{'M', 40}}, 10);
    addRead(20, {{'M', 40}}, 11);
    pileup(20, 60, 10);
    EXPECT_EQ(depthAt(10), 2);
    EXPECT_DOUBLE_EQ(evidence.row(0, 10)[0], table.activityRow(11)[0]);  // the base of quality 11 only
}

TEST_F(EvidencePass, SoftClipMeanAndSkippedReads) {
    addRead(20, {{'S', 5}, {'M', 40}}, 35);
    Read& lowMapq = addRead(20, {{'M', 40}}, 35);
    lowMapq.mapq = 10;
    ReadGroup other;
    addRead(20, {{'M', 40}}, 35).readGroup = &other;  // sample index -1
    pileup(20, 60, 10);
    EXPECT_TRUE(marked(0));
    EXPECT_EQ(evidence.counts[0], 1);
    EXPECT_DOUBLE_EQ(evidence.values[0], 5.0);
    EXPECT_EQ(depthAt(10), 1);
}

}  // namespace
