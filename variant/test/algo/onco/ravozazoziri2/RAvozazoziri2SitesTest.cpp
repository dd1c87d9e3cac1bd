// RAvozazoziri2's site read preparation on reads made in memory: the
// masking by length alone, the site alleles of its site map (empty ALTs of
// span markers, the given flag, the spanning and likelihood rules with and
// without independent mates, fragment spans, rows that keep older cells)
// and the per-read evidence of the annotation context.
#include "algo/onco/ravozazoziri2/RAvozazoziri2Sites.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/tnregion/TnRegionReads.h"
#include "algo/vcall/haplo/AssemblyTask.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"

namespace {

constexpr double CELL_NAN = std::numeric_limits<double>::quiet_NaN();

struct MaskCase {
    const char* name;
    int32_t length;
    int32_t sample;
    uint8_t mapq;
    uint8_t flagBits;
    bool scored;
};

const MaskCase MASK_CASES[] = {
    {"TenBasesScored", 10, TnRegionReads::TUMOR, 60, 0, true},
    {"NineBasesMasked", 9, TnRegionReads::TUMOR, 60, 0, false},
    {"NormalNineBasesMasked", 9, TnRegionReads::NORMAL, 60, 0, false},
    {"MappingQualityZeroStillScored", 10, TnRegionReads::TUMOR, 0, 0, true},
    {"BadMateStillScored", 10, TnRegionReads::TUMOR, 60, 1, true},
    {"NoReadGroupScored", 10, -1, 60, 0, true},
};

class SomaticMask : public testing::TestWithParam<MaskCase> {};

TEST_P(SomaticMask, ByLengthAlone) {
    const MaskCase& c = GetParam();
    TnRegionReads store;
    const std::vector<ReadSegment> segments{store.segmentOf("r", c.sample, 100, c.length, c.mapq, c.flagBits)};
    std::vector<uint32_t> status(1, 0);
    std::vector<double> likelihoods{-1.0, -2.0};
    maskSomaticReads(segments, 2, status, likelihoods.data());
    EXPECT_EQ(status[0], c.scored ? CLIP_PASS_BASE_FILTER : 0u);
    EXPECT_EQ(std::isnan(likelihoods[0]), !c.scored);
    EXPECT_EQ(likelihoods[1], -2.0);
}

INSTANTIATE_TEST_SUITE_P(Table, SomaticMask, testing::ValuesIn(MASK_CASES),
                         [](const testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

// A site at 1000 over "ACTGACTG..." with three haplotypes and reads over it.
class SomaticSite : public testing::Test {
protected:
    SomaticSite() {
        reads.segments = &segments;
        reads.clipstatus = &status;
        reads.tumorSampleId = TnRegionReads::TUMOR;
        reads.normalSampleId = TnRegionReads::NORMAL;
        reads.reference = reference.c_str();
        reads.referenceStart = 1000;
        reads.referenceLength = uint32_t(reference.size());
        state.startRegion(64);
    }
    SiteEvent event(int32_t hap, int32_t refLength, const char* alt, bool indel) {
        SiteEvent e;
        e.hapIndex = hap;
        e.refBases = reference.c_str();
        e.refLength = refLength;
        e.altBases = alt;
        e.altLength = int32_t(strlen(alt));
        e.flags = indel ? SiteEvent::NOT_MISMATCH : 0;
        return e;
    }
    static SiteEvent marker(int32_t hap) {
        SiteEvent e;
        e.hapIndex = hap;
        e.refLength = 1;
        return e;
    }
    // A read of `status` bits with haplotype cells `cells` (3 per read).
    void addRead(const std::string& name, uint32_t start, int32_t length, uint32_t bits,
                 const std::vector<double>& cells, int32_t sample = TnRegionReads::TUMOR) {
        segments.push_back(store.segmentOf(name, sample, start, length));
        status.push_back(bits);
        likelihoods.insert(likelihoods.end(), cells.begin(), cells.end());
        reads.hapLikelihoods = likelihoods.data();
        reads.haplotypes = 3;
    }
    bool build(std::vector<SiteEvent>& events, uint32_t site = 1000) {
        return buildSomaticSiteAlleles(site, events, reads, inputs, state, somatic);
    }
    double cell(size_t read, size_t allele) const {
        return state.readLikelihoods[read * state.alleleHaplotypes.size() + allele];
    }

    const std::string reference = "ACTGACTGACTGACTGACTG";
    TnRegionReads store;
    std::vector<ReadSegment> segments;
    std::vector<uint32_t> status;
    std::vector<double> likelihoods;
    SiteReads reads;
    SomaticSiteInputs inputs;
    SiteAlleles state;
    SomaticSiteState somatic;
};

TEST_F(SomaticSite, OnlyEmptyAltsGiveNoAlleles) {
    addRead("r0", 990, 30, CLIP_PASS_BASE_FILTER | CLIP_PASS_HAPLOTYPE_FILTER, {-1.0, -2.0, -3.0});
    std::vector<SiteEvent> events{marker(1), marker(2)};
    EXPECT_FALSE(build(events));
    ASSERT_EQ(state.siteAlts.size(), 1u);
    EXPECT_EQ(state.siteAlts[0].len, 0);
    EXPECT_TRUE(state.descriptors.empty());
    EXPECT_EQ(state.maxRefLength, 0);
}

TEST_F(SomaticSite, AMarkerOpensAnEmptyAltAndTakesItsHaplotypeOffRef) {
    addRead("r0", 990, 30, CLIP_PASS_BASE_FILTER | CLIP_PASS_HAPLOTYPE_FILTER, {-1.0, -2.0, -3.0});
    std::vector<SiteEvent> events{event(0, 1, "G", false), marker(1)};
    EXPECT_TRUE(build(events));
    ASSERT_EQ(state.siteAlts.size(), 2u);
    EXPECT_EQ(std::string(state.siteAlts[0].seq, 1), "G");
    EXPECT_EQ(state.siteAlts[1].len, 0);
    EXPECT_EQ(state.maxRefLength, 1);
    EXPECT_EQ(state.alleleHaplotypes, (std::vector<std::vector<int32_t>>{{2}, {0}, {1}}));
    EXPECT_EQ(cell(0, 0), -3.0);
    EXPECT_EQ(cell(0, 1), -1.0);
    EXPECT_EQ(cell(0, 2), -2.0);
    EXPECT_EQ(somatic.siteAltGiven, (std::vector<int32_t>{0, 0}));
}

// Debug bit 0x100: the ALTs of non-zero length and their haplotype lists,
// then each side's rows in natural logs, numbered among the scored reads.
TEST_F(SomaticSite, DebugLinesLeaveOutTheEmptyAlt) {
    addRead("r0", 990, 30, CLIP_PASS_BASE_FILTER | CLIP_PASS_HAPLOTYPE_FILTER, {-1.0, -2.0, -3.0});
    addRead("unscored", 990, 30, CLIP_PASS_HAPLOTYPE_FILTER, {CELL_NAN, 0, 0});
    addRead("r2", 990, 30, CLIP_PASS_BASE_FILTER | CLIP_PASS_HAPLOTYPE_FILTER, {-1.0, -2.0, -3.0},
            TnRegionReads::NORMAL);
    inputs.independentMates = true;
    reads.debugOutput = DebugOutput(DebugOutput::SITE_STEPS, nullptr);
    std::vector<SiteEvent> events{event(0, 1, "G", false), marker(1)};
    testing::internal::CaptureStderr();
    EXPECT_TRUE(build(events));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Events at loc 1001\n[A*, G]\n2\n0\n"
              "org read likelihoods per allele\n"
              "R0 r0\t991\t30\t30M\tT\n\t-6.91\t-2.30\t-4.61\n"
              "R1 r2\t991\t30\t30M\tN\n\t-6.91\t-2.30\t-4.61\n"
              "Tumor reads: 1, normal reads: 1\n");
}

// siteAltGiven of a new ALT from the site's given alleles. The site: hap 0
// deletes C (AC -> A, padded to ACT -> AT beside hap 1's SNP over ACT), or
// hap 0 a SNP A -> G.
struct GivenCase {
    const char* name;
    bool deletion;
    std::vector<CandidateAllele> given;
    int32_t flag;
};

const GivenCase GIVEN_CASES[] = {
    {"SameSnp", false, {{-1, "A", "G"}}, 1},
    {"OtherRef", false, {{-1, "C", "G"}}, 0},
    {"OtherAlt", false, {{-1, "A", "T"}}, 0},
    {"LengthDifferenceDiffers", false, {{-1, "AC", "G"}}, 0},
    {"EmptyGivenAltSkipped", false, {{-1, "A", ""}, {-1, "A", "G"}}, 1},
    {"FirstCandidateGivingOneDecides", false, {{-1, "C", "G"}, {-1, "A", "G"}}, 1},
    {"DeletionMatchesAfterThePadding", true, {{-1, "AC", "A"}}, 1},
    {"DeletionWrittenLonger", true, {{-1, "ACT", "AT"}}, 1},
    {"DeletionOtherRef", true, {{-1, "AG", "A"}}, 0},
};

class SomaticGiven : public SomaticSite, public testing::WithParamInterface<GivenCase> {};

TEST_P(SomaticGiven, FlagsTheNewAlt) {
    const GivenCase& c = GetParam();
    addRead("r0", 990, 30, CLIP_PASS_BASE_FILTER | CLIP_PASS_HAPLOTYPE_FILTER, {-1.0, -2.0, -3.0});
    std::vector<SiteEvent> events;
    if (c.deletion)
        events = {event(0, 2, "A", true), event(1, 3, "AGT", false)};
    else
        events = {event(0, 1, "G", false)};
    inputs.given = &c.given;
    EXPECT_TRUE(build(events));
    ASSERT_FALSE(somatic.siteAltGiven.empty());
    EXPECT_EQ(somatic.siteAltGiven[0], c.flag);
    if (c.deletion) {
        EXPECT_EQ(std::string(state.siteAlts[0].seq, size_t(state.siteAlts[0].len)), "AT");
        EXPECT_EQ(events[0].refLength, 3);  // the rewrite sets the site's REF length
        EXPECT_EQ(state.siteAlts[0].tag, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SomaticGiven, testing::ValuesIn(GIVEN_CASES),
                         [](const testing::TestParamInfo<GivenCase>& info) { return std::string(info.param.name); });

// Which reads get CLIP_ALLELE and a likelihood row, with independent mates
// on and off: a scored spanning read without the haplotype-fit bit, one
// that is masked, one far from the site.
struct MatesCase {
    const char* name;
    bool independentMates;
    std::vector<uint32_t> allele;  // CLIP_ALLELE after the site, per read
    std::vector<bool> filled;
};

const MatesCase MATES_CASES[] = {
    {"IndependentMatesNeedTheFitBit", true, {CLIP_ALLELE, CLIP_ALLELE, CLIP_ALLELE, 0}, {true, false, false, false}},
    {"FragmentsNeedOnlyAScoredSpanningRead", false, {CLIP_ALLELE, CLIP_ALLELE, 0, 0}, {true, true, false, false}},
};

class SomaticMates : public SomaticSite, public testing::WithParamInterface<MatesCase> {};

TEST_P(SomaticMates, SpanningAndRows) {
    const MatesCase& c = GetParam();
    addRead("fit", 990, 30, CLIP_PASS_BASE_FILTER | CLIP_PASS_HAPLOTYPE_FILTER | CLIP_ALLELE_PASS, {-1, -2, -3});
    addRead("unfit", 990, 30, CLIP_PASS_BASE_FILTER, {-1, -2, -3});
    addRead("masked", 990, 30, CLIP_PASS_HAPLOTYPE_FILTER, {CELL_NAN, 0, 0});
    addRead("far", 1100, 30, CLIP_PASS_BASE_FILTER | CLIP_PASS_HAPLOTYPE_FILTER, {-1, -2, -3});
    inputs.independentMates = c.independentMates;
    std::vector<SiteEvent> events{event(0, 1, "G", false)};
    EXPECT_TRUE(build(events));
    for (size_t r = 0; r < 4; ++r) {
        EXPECT_EQ(status[r] & CLIP_ALLELE, c.allele[r]) << r;
        EXPECT_EQ(status[r] & CLIP_ALLELE_PASS, 0u) << r;
        EXPECT_EQ(!std::isnan(cell(r, 0)), c.filled[r]) << r;
    }
    EXPECT_EQ(somatic.fragmentLikelihoods.size(), c.independentMates ? 0u : 8u);
}

INSTANTIATE_TEST_SUITE_P(Table, SomaticMates, testing::ValuesIn(MATES_CASES),
                         [](const testing::TestParamInfo<MatesCase>& info) { return std::string(info.param.name); });

// Fragment rows by span: a span ending at the site gives NaN, one ending
// after it the fragment's cells; a segment without a row NaN.
TEST_F(SomaticSite, FragmentSpansCompareSigned) {
    for (int i = 0; i < 4; ++i) addRead("r" + std::to_string(i), 990, 30, CLIP_PASS_BASE_FILTER, {-1, -2, -3});
    const std::vector<double> fragment{-4.0, -5.0, CELL_NAN};
    const std::vector<const double*> rows{fragment.data(), fragment.data(), fragment.data(), nullptr};
    const std::vector<FragmentSpan> spans{{988, 1000}, {988, 1001}, {1001, 1050}, {988, 1050}};
    inputs.fragmentRows = &rows;
    inputs.fragmentSpans = &spans;
    std::vector<SiteEvent> events{event(0, 1, "G", false)};
    EXPECT_TRUE(build(events));
    const std::vector<double>& f = somatic.fragmentLikelihoods;
    ASSERT_EQ(f.size(), 8u);
    EXPECT_TRUE(std::isnan(f[0]));  // ends at the site
    EXPECT_EQ(f[2], -5.0);          // REF: haplotype 2's NaN cell is ignored
    EXPECT_EQ(f[3], -4.0);
    EXPECT_TRUE(std::isnan(f[4]));  // starts after site + maxRefLength
    EXPECT_TRUE(std::isnan(f[6]));  // no fragment row
}

// A row whose column 0 alone is set to NaN keeps the cells of the site
// before (every reader tests column 0 first).
TEST_F(SomaticSite, AMaskedRowKeepsItsOlderCells) {
    addRead("r0", 990, 15, CLIP_PASS_BASE_FILTER | CLIP_PASS_HAPLOTYPE_FILTER, {-1, -2, -3});
    inputs.independentMates = true;
    std::vector<SiteEvent> first{event(0, 1, "G", false)};
    EXPECT_TRUE(build(first));
    EXPECT_EQ(cell(0, 1), -1.0);
    std::vector<SiteEvent> later{event(1, 1, "T", false)};
    EXPECT_FALSE(build(later, 1010));  // the read ends at 1005
    EXPECT_TRUE(std::isnan(cell(0, 0)));
    EXPECT_EQ(cell(0, 1), -1.0);
}

// The per-read evidence of the annotation context.
struct EvidenceCase {
    const char* name;
    std::vector<double> row;  // REF, ALT 1, ALT 2
    uint8_t mapq;
    bool deletionOverSite;
    bool secondAltEmpty;
    int32_t allele;
    int32_t offset;
};

const EvidenceCase EVIDENCE_CASES[] = {
    {"InformativeRef", {0.0, -3.0, -3.0}, 60, false, false, 0, 6},
    {"MappingQuality255", {0.0, -3.0, -3.0}, 255, false, false, -1, NO_READ_OFFSET},
    {"MappingQualityZero", {0.0, -3.0, -3.0}, 0, false, false, -1, NO_READ_OFFSET},
    {"AltOnly015AboveRef", {-1.0, -0.85, -5.0}, 60, false, false, -1, NO_READ_OFFSET},
    {"EqualRefAndAltGiveRefNotInformative", {-1.0, -1.0, -5.0}, 60, false, false, -1, NO_READ_OFFSET},
    {"EmptyAltSkipped", {-5.0, -4.0, 0.0}, 60, false, true, 1, 6},
    {"DeletionOverTheSiteNegatesTheOffset", {-3.0, 0.0, -3.0}, 60, true, false, 1, -5},
    {"ReflessRowTakesNoPart", {CELL_NAN, 0.0, -3.0}, 60, false, false, -1, NO_READ_OFFSET},
};

class SomaticEvidence : public testing::TestWithParam<EvidenceCase> {};

TEST_P(SomaticEvidence, AlleleCountAndOffset) {
    const EvidenceCase& c = GetParam();
    // A 12-base read at 1000; with the deletion 5M3D7M, the site 1006 in it.
    const std::string bases(12, 'A');
    const std::vector<uint8_t> quals(12, 30);
    const std::vector<CigarOp> cigar =
        c.deletionOverSite
            ? std::vector<CigarOp>{makeCigarOp(5, CIGAR_MATCH), makeCigarOp(3, CIGAR_DEL), makeCigarOp(7, CIGAR_MATCH)}
            : std::vector<CigarOp>{makeCigarOp(12, CIGAR_MATCH)};
    Read read;
    read.name = "r";
    read.bases = bases.c_str();
    read.quals = quals.data();
    read.length = 12;
    read.mapq = c.mapq;
    read.start = 1000;
    read.end = c.deletionOverSite ? 1015 : 1012;
    read.cigar = cigar.data();
    read.cigarCount = int32_t(cigar.size());
    const std::vector<ReadSegment> segments{TnRegionReads::segment(&read)};
    const char* g = "G";
    const std::vector<Allele> alts{{g, 1, 0}, {g, c.secondAltEmpty ? 0 : 1, 0}};
    const SomaticReadEvidence e = somaticReadEvidence(1006, segments, alts, c.row.data());
    EXPECT_EQ(e.readAlleles[0], c.allele);
    EXPECT_EQ(e.readOffsets[0], c.offset);
    std::vector<int32_t> counts(3, 0);
    if (c.allele >= 0) counts[size_t(c.allele)] = 1;
    EXPECT_EQ(e.alleleCounts, counts);
}

INSTANTIATE_TEST_SUITE_P(Table, SomaticEvidence, testing::ValuesIn(EVIDENCE_CASES),
                         [](const testing::TestParamInfo<EvidenceCase>& info) { return std::string(info.param.name); });

}  // namespace
