// Read preparation of the tumor-normal engines: the masking rule, the
// allele call, contamination downsampling (the target counts, mode 0, the
// mode-1 selection against downsample_model.py) and overlap removal.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "algo/onco/tnregion/TnRegionReads.h"
#include "algo/onco/tnregion/TumorNormalReadPrep.h"
#include "base/Exception.h"
#include "readdata/read/ReadFlagWord.h"
#include "support/TestSupport.h"

namespace {

// One row of the masking table. The sample, length, mapq and flagBits describe a single read, and
// scored says whether it must stay in play.
struct MaskCase {
    const char* name;
    int32_t sample;
    int32_t length;
    uint8_t mapq;
    uint8_t flagBits;
    bool scored;
};

// The rows probe each limit from both sides: 29 against 30 bases, and mapq 19 against 20 for the
// tumor. A normal read has to meet only the length rule here, so mapq 0 and a bad mate still pass.
// A sample of -1 is held to the tumor's mapq rule. READ_FLAG_BADMATE is shifted down by 16 because
// flagBits is a single byte, while the flag sits higher in the full flag word.
const MaskCase MASK_CASES[] = {
    {"Normal29Bases", TnRegionReads::NORMAL, 29, 60, 0, false},
    {"Tumor29Bases", TnRegionReads::TUMOR, 29, 60, 0, false},
    {"Tumor30BasesAtTheThreshold", TnRegionReads::TUMOR, 30, 20, 0, true},
    {"TumorBelowTheThreshold", TnRegionReads::TUMOR, 30, 19, 0, false},
    {"TumorMapq0", TnRegionReads::TUMOR, 30, 0, 0, false},
    {"TumorBadmate", TnRegionReads::TUMOR, 30, 60, uint8_t(READ_FLAG_BADMATE >> 16), false},
    {"NormalMapq0", TnRegionReads::NORMAL, 30, 0, 0, true},
    {"NormalBadmate", TnRegionReads::NORMAL, 30, 60, uint8_t(READ_FLAG_BADMATE >> 16), true},
    {"NoReadGroupIsTumorSide", -1, 30, 0, 0, false},
};

class MaskReads : public testing::TestWithParam<MaskCase> {};

// Runs one read over two haplotypes. Masking shows in two places that must agree: the status word
// stays 0, and the first cell of the read's matrix row turns NaN. The second cell keeps its 0.0,
// so code that looks for a masked row has to test the first cell.
TEST_P(MaskReads, ScoredOrMaskedByLengthSampleAndMate) {
    const MaskCase& c = GetParam();
    TnRegionReads store;
    const std::vector<ReadSegment> segs{store.segmentOf("r", c.sample, 100, c.length, c.mapq, c.flagBits)};
    std::vector<uint32_t> status(1, 0);
    std::vector<double> matrix(2, 0.0);
    maskTumorNormalReads(segs, 2, TnRegionReads::NORMAL, 20, status, matrix.data());
    EXPECT_EQ(status[0], c.scored ? CLIP_PASS_BASE_FILTER : 0u);
    EXPECT_EQ(std::isnan(matrix[0]), !c.scored);
    EXPECT_EQ(matrix[1], 0.0);
}

INSTANTIATE_TEST_SUITE_P(Table, MaskReads, testing::ValuesIn(MASK_CASES),
                         [](const testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

// A site with REF and one ALT and reads whose allele is given: REF reads
// [0, -5], ALT reads [-5, 0], an uninformative read [0, -0.1].
class SitePrep : public testing::Test {
protected:
    // Wires the site view to the fixture's own vectors. The pointers go to the vector objects and
    // not to their elements, so later push_back calls in addRead cannot leave them dangling.
    SitePrep() {
        state.alleleHaplotypes = {{0}, {1}};
        state.descriptors = {{"A", 0}, {"C", 1}};
        reads.segments = &segments;
        reads.clipstatus = &status;
        reads.mates = &mates;
        reads.tumorSampleId = TnRegionReads::TUMOR;
        reads.normalSampleId = TnRegionReads::NORMAL;
    }
    // allele 0 REF, 1 ALT, -1 uninformative; the read spans 100..150.
    void addRead(int32_t allele, int32_t sample = TnRegionReads::TUMOR, const std::string& name = "") {
        // Default names differ by index, so two reads share a name only where a test passes the
        // same one twice.
        const std::string n = name.empty() ? "r" + std::to_string(segments.size()) : name;
        segments.push_back(store.segmentOf(n, sample, 100, 50));
        // Only the site bit is set. CLIP_ALLELE_PASS is absent until the code under test, or the
        // test itself, adds it.
        status.push_back(CLIP_SITE_READ);
        mates.push_back(-1);
        const double ref = allele == 1 ? -5.0 : 0.0;
        const double alt = allele == 0 ? -5.0 : allele == 1 ? 0.0 : -0.1;
        // Two cells go in per read, REF first, in step with segments, status and mates. The
        // likelihood array must hold reads x alleles cells, so a test with three alleles has to
        // fill the rows itself.
        state.readLikelihoods.push_back(ref);
        state.readLikelihoods.push_back(alt);
    }
    // Indices, in read order, of the reads without CLIP_ALLELE_PASS. A read the step never looked
    // at is listed as well, since addRead does not set that bit.
    std::vector<size_t> removed() const {
        std::vector<size_t> out;
        for (size_t i = 0; i < status.size(); ++i)
            if (!(status[i] & CLIP_ALLELE_PASS)) out.push_back(i);
        return out;
    }

    TnRegionReads store;
    std::vector<ReadSegment> segments;
    std::vector<uint32_t> status;
    std::vector<int32_t> mates;
    SiteAlleles state;
    SiteReads reads;
};

// Column 2 is best with -0.5. Column 1 is higher than column 0 by 5e-7, too little to take over
// second place, and the NaN in column 3 is passed over. With a single column there is no second,
// reported as -1. For two alleles the expected scores equal the gap between the counts, as in 14 -
// 10 = 4, and equal counts or a lone allele give 0.
TEST_F(SitePrep, AlleleCallTieRuleAndScore) {
    const double row[] = {-1.0, -1.0 + 5e-7, -0.5, std::numeric_limits<double>::quiet_NaN()};
    const AlleleCall call = callAllele(row, 4, SITE_CALL_TOLERANCE);
    EXPECT_EQ(call.best, 2);
    EXPECT_EQ(call.second, 0);  // column 1 is within the tolerance of column 0
    EXPECT_EQ(callAllele(row, 1, SITE_CALL_TOLERANCE).second, -1);
    EXPECT_EQ(countScore({20, 10}, 30), 10);
    EXPECT_EQ(countScore({14, 10}, 24), 4);
    EXPECT_EQ(countScore({15, 15}, 30), 0);
    EXPECT_EQ(countScore({30}, 30), 0);
}

TEST_F(SitePrep, TwentyRefTenAltAtOneFifthRemoveTheFirstSixRefReadsInMode0) {
    // Every third read is ALT, which gives 20 REF and 10 ALT reads. The target is 30 x 0.2 = 6,
    // and the first six REF reads sit at 0, 1, 3, 4, 6 and 7 because 2 and 5 are ALT.
    for (int i = 0; i < 30; ++i) addRead(i % 3 == 2 ? 1 : 0);
    addRead(-1);  // uninformative: always kept
    addRead(0, TnRegionReads::NORMAL);
    contaminationDownsample(reads, state, CLIP_SITE_READ, true, 0.2, 0);
    EXPECT_EQ(removed(), (std::vector<size_t>{0, 1, 3, 4, 6, 7, 31}));  // 31: the normal read takes no part
}

// Ten REF reads whose two ALTs lie 5e-5 apart just beyond and within 0.2 of
// REF, and four clear ALT reads: with the tolerance 1e-4 the nearer ALT
// never replaces the second, so the REF reads are informative and one ALT
// read goes at 0.1; with 1e-6 only the four ALT reads count and none goes.
struct ToleranceCase {
    const char* name;
    double tolerance;
    std::vector<size_t> removed;
};

// SitePrep already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would add a second Test base.
class DownsampleTolerance : public SitePrep, public testing::WithParamInterface<ToleranceCase> {};

TEST_P(DownsampleTolerance, DecidesWhichReadsAreInformative) {
    // Replaces the fixture's two-allele site with three alleles. The rows below are written
    // directly because addRead appends only two cells per read.
    state.alleleHaplotypes = {{0}, {1}, {2}};
    state.descriptors = {{"A", 0}, {"C", 1}, {"G", 2}};
    state.readLikelihoods.clear();
    for (int i = 0; i < 14; ++i) {
        segments.push_back(store.segmentOf("r" + std::to_string(i), TnRegionReads::TUMOR, 100, 50));
        status.push_back(CLIP_SITE_READ);
        mates.push_back(-1);
        const std::vector<double> row =
            i < 10 ? std::vector<double>{0.0, -0.20004, -0.19999} : std::vector<double>{-5.0, 0.0, -5.0};
        state.readLikelihoods.insert(state.readLikelihoods.end(), row.begin(), row.end());
    }
    // With 1e-4 all 14 reads count and 14 x 0.1 = 1.4 is cut to one read, index 10, the first ALT
    // read. With 1e-6 the second-best cell becomes -0.19999, less than 0.2 from REF, so 4 x 0.1 =
    // 0.4 gives none.
    contaminationDownsample(reads, state, CLIP_SITE_READ, true, 0.1, 0, GetParam().tolerance);
    EXPECT_EQ(removed(), GetParam().removed);
}

INSTANTIATE_TEST_SUITE_P(Table, DownsampleTolerance,
                         testing::Values(ToleranceCase{"SecondCaller", 1e-4, {10}},
                                         ToleranceCase{"TumorNormal", 1e-6, {}}),
                         [](const testing::TestParamInfo<ToleranceCase>& info) {
                             return std::string(info.param.name);
                         });

// Keeping a read means setting its bit. The status words start without CLIP_ALLELE_PASS, so an
// empty removed() proves that it was set on all five reads, even though neither sample had
// anything to drop.
TEST_F(SitePrep, FractionsAtOrBelowZeroOrTooSmallKeepEveryRead) {
    for (int i = 0; i < 4; ++i) addRead(i % 2);
    addRead(0, TnRegionReads::NORMAL);
    DownsampleSettings settings;
    settings.tumor_contamination_frac = 0.2;  // 4 x 0.2 < 1
    settings.normal_contamination_frac = -1;
    downsampleSiteReads(reads, state, settings);
    EXPECT_EQ(removed(), std::vector<size_t>{});
}

// One mixture of REF and ALT reads with the indices that must go at a fraction of 0.2. The list
// length is the truncated target: 40 x 0.2 = 8, 90 x 0.2 = 18, and 24 x 0.2 = 4.8, which becomes
// 4.
struct SelectionCase {
    const char* name;
    int32_t refReads, altReads;   // interleaved: every third read is ALT
    std::vector<size_t> dropped;  // downsample_model.py
};

// The model's lists; the second has 16 steps with a negative x, the third
// one, the first none.
const SelectionCase SELECTION_CASES[] = {
    {"EightAltOf13", 27, 13, {2, 5, 11, 14, 20, 26, 32, 35}},
    {"EighteenRefOf60", 60, 30, {0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, 16, 18, 19, 21, 22, 76, 87}},
    {"FourRefOf16", 16, 8, {0, 9, 10, 21}},
};

class ModeOneSelection : public SitePrep, public testing::WithParamInterface<SelectionCase> {};

TEST_P(ModeOneSelection, EqualsTheModelAndRepeats) {
    const SelectionCase& c = GetParam();
    // Only the sum of the two counts is used, and i % 3 decides the allele. A new row must
    // therefore have altReads equal to the total divided by 3, rounded down, as with 40 reads and
    // 13 ALT.
    for (int i = 0; i < c.refReads + c.altReads; ++i) addRead(i % 3 == 2 ? 1 : 0);
    contaminationDownsample(reads, state, CLIP_SITE_READ, true, 0.2, 1);
    EXPECT_EQ(removed(), c.dropped);
    // Clears the pass bits left by the first call, so that the second selection starts from the
    // same input. Equal lists then show that the choice does not drift from one call to the next.
    for (uint32_t& word : status) word = CLIP_SITE_READ;
    contaminationDownsample(reads, state, CLIP_SITE_READ, true, 0.2, 1);
    EXPECT_EQ(removed(), c.dropped);
}

INSTANTIATE_TEST_SUITE_P(Table, ModeOneSelection, testing::ValuesIn(SELECTION_CASES),
                         [](const testing::TestParamInfo<SelectionCase>& info) {
                             return std::string(info.param.name);
                         });

// One read with two alleles needs two cells, and pop_back leaves one. The expected message is the
// text of the checked condition, so rewording that expression breaks this test.
TEST_F(SitePrep, WrongLikelihoodSizeStopsWithTheCondition) {
    addRead(0);
    state.readLikelihoods.pop_back();
    EXPECT_THROW_MSG(contaminationDownsample(reads, state, CLIP_SITE_READ, true, 0.2, 0), RuntimeError,
                     "(int)readLikelihoods.size() == nRead * nAllele");
}

// Two overlapping mates of one sample with their likelihood cells, and which of the two may keep
// the overlap bit.
struct OverlapCase {
    const char* name;
    int32_t sample;
    std::vector<double> first, second;  // the two mates' REF and ALT cells
    bool firstKeeps, secondKeeps;
};

// When both mates support the same allele, the higher likelihood wins and a tie goes to the later
// mate. When they disagree the sample decides: tumor mates both lose, while a normal pair keeps
// its ALT mate wherever it stands in the order.
const OverlapCase OVERLAP_CASES[] = {
    {"SameAlleleHigherKeeps", TnRegionReads::TUMOR, {0.0, -5.0}, {-0.5, -5.0}, true, false},
    {"SameAlleleLaterHigherKeeps", TnRegionReads::NORMAL, {-0.5, -5.0}, {0.0, -5.0}, false, true},
    {"TieKeepsTheLater", TnRegionReads::TUMOR, {0.0, -5.0}, {0.0, -5.0}, false, true},
    {"TumorMatesDisagreeBothLose", TnRegionReads::TUMOR, {0.0, -5.0}, {-5.0, 0.0}, false, false},
    {"NormalMatesKeepTheAltMate", TnRegionReads::NORMAL, {0.0, -5.0}, {-5.0, 0.0}, false, true},
    {"NormalMatesKeepTheEarlierAlt", TnRegionReads::NORMAL, {-5.0, 0.0}, {0.0, -5.0}, true, false},
};

class OverlapRemoval : public SitePrep, public testing::WithParamInterface<OverlapCase> {};

TEST_P(OverlapRemoval, AtMostOneMateKeepsTheOverlapBit) {
    const OverlapCase& c = GetParam();
    addRead(0, TnRegionReads::TUMOR, "single");
    addRead(0, c.sample, "pair");
    addRead(0, c.sample, "pair");
    mates = {-1, 2, 1};
    // Overwrites the cells addRead wrote, so the allele arguments above have no effect. Read 0
    // occupies cells 0 and 1, and the pair follows in cells 2 to 5.
    state.readLikelihoods = {0.0, -5.0, c.first[0], c.first[1], c.second[0], c.second[1]};
    // Overlap removal works on reads that still carry CLIP_ALLELE_PASS, the bit downsampling
    // leaves on kept reads, so the test sets it by hand.
    for (uint32_t& word : status) word |= CLIP_ALLELE_PASS;
    call_region_removeOverlap(120, reads, state);
    EXPECT_TRUE(status[0] & CLIP_ALLELE_PASS_OVERLAP);
    EXPECT_EQ((status[1] & CLIP_ALLELE_PASS_OVERLAP) != 0, c.firstKeeps);
    EXPECT_EQ((status[2] & CLIP_ALLELE_PASS_OVERLAP) != 0, c.secondKeeps);
    // The links are restored; the single read still has no mate.
    EXPECT_EQ(mates, (std::vector<int32_t>{-1, 2, 1}));
}

INSTANTIATE_TEST_SUITE_P(Table, OverlapRemoval, testing::ValuesIn(OVERLAP_CASES),
                         [](const testing::TestParamInfo<OverlapCase>& info) { return std::string(info.param.name); });

TEST_F(SitePrep, MatesOutsideTheSiteOrNotKeptAreNotCompared) {
    addRead(0, TnRegionReads::TUMOR, "pair");
    addRead(1, TnRegionReads::TUMOR, "pair");
    mates = {1, 0};
    status = {CLIP_SITE_READ | CLIP_ALLELE_PASS, CLIP_SITE_READ | CLIP_ALLELE_PASS};
    // The reads span 100 up to but not including 150, so neither covers the site and no comparison
    // takes place. These tumor mates disagree, and both would lose the bit if they were compared.
    call_region_removeOverlap(150, reads, state);  // both end at 150
    EXPECT_TRUE(status[0] & CLIP_ALLELE_PASS_OVERLAP);
    EXPECT_TRUE(status[1] & CLIP_ALLELE_PASS_OVERLAP);
    // Plain assignment also drops the overlap bits from the call before. Read 0 now lacks
    // CLIP_ALLELE_PASS, so it gets no overlap bit, and read 1 keeps its own without being
    // compared.
    status = {CLIP_SITE_READ, CLIP_SITE_READ | CLIP_ALLELE_PASS};
    call_region_removeOverlap(120, reads, state);
    EXPECT_FALSE(status[0] & CLIP_ALLELE_PASS_OVERLAP);
    EXPECT_TRUE(status[1] & CLIP_ALLELE_PASS_OVERLAP);
    // A kept read whose REF cell is not a number breaks the site's invariant.
    state.readLikelihoods[2] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW_MSG(call_region_removeOverlap(120, reads, state), RuntimeError, "!isnan(*t)");
}

}  // namespace
