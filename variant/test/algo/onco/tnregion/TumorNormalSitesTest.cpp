// The site map of a region (collectHaplotypeEvents) and the site alleles
// (paddedAlleleBufferSize, buildSiteAlleles): dropped and merged events,
// the given-only rule, padding of shorter REF spans, given mode, the
// spanning test at its edges and the per-allele likelihoods.
#include "algo/onco/tnregion/TumorNormalSites.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/assembler/haplotype/CigarUtils.h"
#include "algo/assembler/haplotype/Haplotype.h"
#include "algo/onco/tnregion/TnRegionReads.h"
#include "base/Exception.h"
#include "support/TestSupport.h"

namespace {

// Put in the first cell of a read's likelihood row to mark the read as masked.
constexpr double SITE_NAN = std::numeric_limits<double>::quiet_NaN();
// The four bases repeat, so the base at offset i follows from i % 4: offset 5 is C and offset 10
// is G. The expected REF bases below rest on this.
const char* const WINDOW = "ACGTACGTACGTACGTACGT";  // at 1000

// Builds haplotypes over the 20-base window and owns them, with their text, for the length of a
// test.
class HaplotypeEvents : public testing::Test {
protected:
    HaplotypeEvents() : ref(WINDOW, 20, GenomeLoc{1000, 1020, "chr1"}, true, 0, {makeCigarOp(20, CIGAR_MATCH)}) {}

    // The returned pointer belongs to the fixture. Each text sits behind its own unique_ptr so
    // that the address given to the Haplotype stays fixed while texts grows; a short string stored
    // by value could move its characters. The cigar must consume exactly the given bases.
    const Haplotype* haplotype(const std::string& bases, const std::string& cigar) {
        texts.push_back(std::make_unique<std::string>(bases));
        haps.push_back(
            std::make_unique<Haplotype>(texts.back()->c_str(), bases.size(), ref.loc, false, 0, parseCigar(cigar)));
        return haps.back().get();
    }

    // Declared before the vectors because every haplotype made here takes its location from ref.
    Haplotype ref;
    std::vector<std::unique_ptr<std::string>> texts;
    std::vector<std::unique_ptr<Haplotype>> haps;
};

// The N at 1005 removes only its own event, and the G to C change at 1010 from the same haplotype
// remains. hapIndex counts positions in the list, where the reference is 0. Both list entries give
// a sequence, the reference one with tag 1.
TEST_F(HaplotypeEvents, AnEventWithNIsDroppedAndTheHaplotypeStays) {
    std::string bases = WINDOW;
    bases[5] = 'N';
    bases[10] = 'C';
    const std::vector<const Haplotype*> list{&ref, haplotype(bases, "20M")};
    SiteEventMap sites;
    std::vector<Allele> seqs;
    collectHaplotypeEvents(ref, list, sites, seqs, false);
    ASSERT_EQ(sites.size(), 1u);
    // Checked with count before the lookup below, because operator[] on a map would insert an
    // empty entry and hide a missing site.
    ASSERT_EQ(sites.count(1010), 1u);
    const SiteEvent& e = sites[1010][0];
    EXPECT_EQ(e.hapIndex, 1);
    EXPECT_EQ(std::string(e.refBases, size_t(e.refLength)), "G");
    EXPECT_EQ(std::string(e.altBases, size_t(e.altLength)), "C");
    EXPECT_EQ(e.flags, 0u);
    ASSERT_EQ(seqs.size(), 2u);
    EXPECT_EQ(seqs[0].tag, 1);
    EXPECT_EQ(seqs[1].len, 20);
}

TEST_F(HaplotypeEvents, AMismatchAndAnInsertionAtOneStartWidenTogether) {
    // Base 5 (C) becomes G and TT follows it.
    const std::string bases = std::string(WINDOW, 5) + "GTT" + std::string(WINDOW + 6);
    // The 22 bases match 6M2I14M, which spans 20 reference bases. The mismatch covers 1005 and the
    // insertion is anchored on that same base, so they join into one event, C to GTT. The
    // reference is not in this list, so the haplotype has index 0.
    const std::vector<const Haplotype*> list{haplotype(bases, "6M2I14M")};
    SiteEventMap sites;
    std::vector<Allele> seqs;
    collectHaplotypeEvents(ref, list, sites, seqs, false);
    ASSERT_EQ(sites.size(), 1u);
    ASSERT_EQ(sites[1005].size(), 1u);
    const SiteEvent& e = sites[1005][0];
    EXPECT_EQ(e.refLength, 1);
    EXPECT_EQ(std::string(e.altBases, size_t(e.altLength)), "GTT");
    EXPECT_EQ(e.flags, 0u);  // the first event's kind
}

TEST_F(HaplotypeEvents, GivenOnlyAddsOnlyToPositionsAlreadyInTheMap) {
    std::string bases = WINDOW;
    bases[5] = 'G';
    bases[10] = 'C';
    const std::vector<const Haplotype*> list{haplotype(bases, "20M")};
    SiteEventMap sites;
    // Seeds 1010 with a placeholder for a given event. The haplotype's change at 1010 is appended
    // behind it, while its change at 1005 has no entry to join and opens none.
    sites[1010].push_back(SiteEvent{});
    std::vector<Allele> seqs;
    collectHaplotypeEvents(ref, list, sites, seqs, true);
    ASSERT_EQ(sites.size(), 1u);
    ASSERT_EQ(sites[1010].size(), 2u);
    EXPECT_EQ(sites[1010][1].hapIndex, 0);
}

// The second caller's site map: mismatches merged by the distance and span
// markers after each settled event.
struct MarkerCase {
    const char* name;
    std::string bases;
    const char* cigar;
    int32_t maxMnpDistance;
    const char* map;  // "<pos>:R<ref>A<alt>" per event, "<pos>:m" per marker
};

// Bases from offset from up to, but not including, to. Joining window(0, 5) and window(8, 20)
// leaves out offsets 5 to 7, which is the 3D of the cigars.
std::string window(size_t from, size_t to) {
    return std::string(WINDOW + from, WINDOW + to);
}
// The window with single bases replaced by offset. The length stays 20, so the cigar stays 20M.
std::string mutated(std::initializer_list<std::pair<size_t, char>> changes) {
    std::string bases = WINDOW;
    for (const auto& [at, base] : changes) bases[at] = base;
    return bases;
}

// A deletion is placed on the base before it: 5M3D starts at 1004 with a REF of 4 bases, the
// anchor and three deleted ones, and markers cover 1005 to 1007. An insertion right after the
// deletion is anchored at 1007, and there the real event stands in place of the marker. Two
// adjacent mismatches merge into R2A2 at distance 1, with a marker on the second base.
const MarkerCase MARKER_CASES[] = {
    {"ThreeBaseDeletionMarksTheDeletedPositions", window(0, 5) + window(8, 20), "5M3D12M", 1,
     "1004:R4A1 1005:m 1006:m 1007:m"},
    {"InsertionAtTheThirdDeletedPositionTakesItsMarker", window(0, 5) + "TT" + window(8, 20), "5M3D2I12M", 1,
     "1004:R4A1 1005:m 1006:m 1007:R1A3"},
    {"AdjacentMismatchesMergeWithOneMarker", mutated({{5, 'G'}, {6, 'A'}}), "20M", 1, "1005:R2A2 1006:m"},
    {"DistanceZeroKeepsThemApart", mutated({{5, 'G'}, {6, 'A'}}), "20M", 0, "1005:R1A1 1006:R1A1"},
    {"NegativeDistanceCountsAsZero", mutated({{5, 'G'}, {6, 'A'}}), "20M", -3, "1005:R1A1 1006:R1A1"},
};

class SpanMarkers : public HaplotypeEvents, public testing::WithParamInterface<MarkerCase> {};

TEST_P(SpanMarkers, OneEventAndItsMarkers) {
    const MarkerCase& c = GetParam();
    // The reference comes first, so every event and every marker must name haplotype 1.
    const std::vector<const Haplotype*> list{&ref, haplotype(c.bases, c.cigar)};
    SiteEventMap sites;
    std::vector<Allele> seqs;
    SiteMapOptions options;
    options.maxMnpDistance = c.maxMnpDistance;
    options.spanMarkers = true;
    collectHaplotypeEvents(ref, list, sites, seqs, options);
    std::string text;
    for (const auto& [pos, events] : sites) {
        for (const SiteEvent& e : events) {
            EXPECT_EQ(e.hapIndex, 1);
            if (!text.empty()) text += ' ';
            text += std::to_string(pos) + ":";
            // An empty ALT is what tells a marker from a real event. A marker still covers one REF
            // base and carries no flags.
            if (e.altLength == 0) {
                EXPECT_EQ(e.refLength, 1);
                EXPECT_EQ(e.flags, 0u);
                text += "m";
            } else {
                text += "R" + std::to_string(e.refLength) + "A" + std::to_string(e.altLength);
            }
        }
    }
    EXPECT_EQ(text, c.map);
}

INSTANTIATE_TEST_SUITE_P(Table, SpanMarkers, testing::ValuesIn(MARKER_CASES),
                         [](const testing::TestParamInfo<MarkerCase>& info) { return std::string(info.param.name); });

// A site at 1000 over "ACTGACTG..." with reads over it and per-haplotype
// likelihood rows.
class SiteAllelesTest : public testing::Test {
protected:
    SiteAllelesTest() {
        reads.segments = &segments;
        reads.clipstatus = &status;
        // This points at the cells and not at the vector, so it goes stale when the vector's
        // content is replaced. Tests change the cells through useLikelihoods, which sets the
        // pointer again.
        reads.hapLikelihoods = likelihoods.data();
        reads.tumorSampleId = TnRegionReads::TUMOR;
        reads.normalSampleId = TnRegionReads::NORMAL;
        reads.reference = reference.c_str();
        reads.referenceStart = 1000;
        reads.referenceLength = uint32_t(reference.size());
    }
    // An event at site 1000, since refBases is the start of the reference. A negative hap stands
    // for a given allele, whose REF pointer stays null until buildSiteAlleles sets it. The alt
    // text is not copied, so it has to outlive the event; the tests pass literals.
    SiteEvent event(int32_t hap, int32_t refLength, const char* alt, bool indel) {
        SiteEvent e;
        e.hapIndex = hap;
        e.refBases = hap >= 0 ? reference.c_str() : nullptr;
        e.refLength = refLength;
        e.altBases = alt;
        e.altLength = int32_t(strlen(alt));
        e.flags = indel ? SiteEvent::NOT_MISMATCH : 0;
        return e;
    }
    // The cells hold one row per read and one column per haplotype, so their number must be reads
    // x haplotypes. Tests without reads pass an empty list but still give the haplotype count,
    // which decides which haplotypes fall to REF.
    void useLikelihoods(size_t haplotypes, std::vector<double> cells) {
        likelihoods = std::move(cells);
        reads.hapLikelihoods = likelihoods.data();
        reads.haplotypes = haplotypes;
    }
    static std::string alt(const Allele& a) { return std::string(a.seq, size_t(a.len)); }

    const std::string reference = "ACTGACTGACTGACTGACTG";
    TnRegionReads store;
    std::vector<ReadSegment> segments;
    std::vector<uint32_t> status;
    std::vector<double> likelihoods;
    SiteReads reads;
    SiteAlleles state;
};

// The longest REF, ACT, sets the common span. AC to A gains a T and becomes AT, equal to the ALT
// of ACT to AT, so haplotypes 0 and 1 share one column. A to G gains CT and becomes GCT.
TEST_F(SiteAllelesTest, AShorterRefIsPaddedSoTwoAnchorsGiveOneAlt) {
    // hap 0 deletes C (AC -> A), hap 1 writes the same as ACT -> AT, hap 2
    // is a SNP A -> G, hap 3 carries the reference.
    std::vector<SiteEvent> events{event(0, 2, "A", true), event(1, 3, "AT", true), event(2, 1, "G", false)};
    SiteEventMap map{{1000, events}};
    // The size is computed before the region starts and handed to startRegion. The check that
    // textPosition ends at 7 shows that building the site uses exactly the amount foreseen. A
    // range without the site needs nothing.
    EXPECT_EQ(paddedAlleleBufferSize(1000, 1001, map), 7u);
    EXPECT_EQ(paddedAlleleBufferSize(1001, 1100, map), 0u);
    state.startRegion(7);
    segments = {store.segmentOf("r0", TnRegionReads::TUMOR, 990, 30),
                store.segmentOf("r1", TnRegionReads::TUMOR, 990, 30),
                store.segmentOf("r2", TnRegionReads::NORMAL, 990, 30)};
    // Read 0 carries a stale CLIP_ALLELE_PASS, which must be gone afterwards. Read 1 lacks the
    // haplotype filter bit, so its allele cells must be NaN although its haplotype cells are
    // numbers.
    status = {CLIP_PASS_BASE_FILTER | CLIP_PASS_HAPLOTYPE_FILTER | CLIP_ALLELE_PASS, CLIP_PASS_BASE_FILTER,
              CLIP_PASS_BASE_FILTER | CLIP_PASS_HAPLOTYPE_FILTER};
    // Three rows of four haplotypes. Read 2 has NaN only in its first cell, and that is enough to
    // make all three of its allele cells NaN.
    useLikelihoods(4, {-1, -2, -3, -4, -1, -2, -3, -4, SITE_NAN, 0, 0, 0});
    EXPECT_TRUE(buildSiteAlleles(1000, events, reads, state));
    EXPECT_EQ(alt(state.siteRef), "ACT");
    EXPECT_EQ(state.maxRefLength, 3);
    ASSERT_EQ(state.siteAlts.size(), 2u);
    EXPECT_EQ(alt(state.siteAlts[0]), "AT");
    EXPECT_EQ(state.siteAlts[0].tag, 1);
    EXPECT_EQ(alt(state.siteAlts[1]), "GCT");
    EXPECT_EQ(state.siteAlts[1].tag, 2);
    // The state points into the caller's events, here to the first one that wrote this ALT. The
    // vector must not grow or go away while the state is in use.
    EXPECT_EQ(state.siteAltEvents[0], &events[0]);
    EXPECT_EQ(state.textPosition, 7u);
    // REF takes the haplotypes that no event names, here only 3.
    EXPECT_EQ(state.alleleHaplotypes, (std::vector<std::vector<int32_t>>{{3}, {0, 1}, {2}}));
    ASSERT_EQ(state.descriptors.size(), 3u);
    EXPECT_EQ(state.descriptors[0].text, "ACT");
    EXPECT_EQ(state.descriptors[1].text, "AT");
    EXPECT_EQ(state.descriptors[2].text, "GCT");
    // Only bits 0x1 and 0x2 survive; the spanning bit is new.
    EXPECT_EQ(status, (std::vector<uint32_t>{7u, 5u, 7u}));
    EXPECT_EQ(state.readLikelihoods[0], -4.0);  // REF: hap 3
    EXPECT_EQ(state.readLikelihoods[1], -1.0);  // the best of haps 0 and 1
    EXPECT_EQ(state.readLikelihoods[2], -3.0);
    for (size_t c = 3; c < 9; ++c) EXPECT_TRUE(std::isnan(state.readLikelihoods[c])) << c;
}

TEST_F(SiteAllelesTest, GivenModeOpensNoNewAltAndDescriptorsSortAfterRef) {
    reads.givenCache = true;
    // The given event opens the only ALT, G. Haplotype 1 writes G and joins it. Haplotype 0 writes
    // T, which may not open a column, so it appears in neither list and does not count as REF
    // either.
    std::vector<SiteEvent> events{event(-1, 1, "G", false), event(0, 1, "T", false), event(1, 1, "G", false)};
    useLikelihoods(3, {});
    state.startRegion(0);
    buildSiteAlleles(1000, events, reads, state);
    ASSERT_EQ(state.siteAlts.size(), 1u);
    EXPECT_EQ(alt(state.siteAlts[0]), "G");
    EXPECT_EQ(events[0].refBases, reference.c_str());
    EXPECT_EQ(state.alleleHaplotypes, (std::vector<std::vector<int32_t>>{{2}, {1}}));

    reads.givenCache = false;
    // Without given mode each new ALT opens a column in event order: T is 1, G is 2 and C is 3.
    // The descriptors are sorted by text after REF, so each carries its column to find its
    // likelihoods, which is why C comes first with column 3.
    std::vector<SiteEvent> open{event(0, 1, "T", false), event(1, 1, "G", false), event(2, 1, "C", false)};
    buildSiteAlleles(1000, open, reads, state);
    ASSERT_EQ(state.descriptors.size(), 4u);
    EXPECT_EQ(state.descriptors[1].text + state.descriptors[2].text + state.descriptors[3].text, "CGT");
    EXPECT_EQ(state.descriptors[1].column, 3);
    EXPECT_EQ(state.descriptors[3].column, 1);
}

// The aligned span of one read on the reference, its aligned part within the read, and the full
// read length. Bases before readStart or after readEnd are clipped.
struct SpanCase {
    const char* name;
    uint32_t refStart, refEnd;
    int32_t readStart, readEnd, length;
    bool spans;
};

// Site 1000 with a one-base REF: the read, widened by its clipped ends,
// must overlap 998 .. 1003.
const SpanCase SPAN_CASES[] = {
    {"StartsJustAfter", 1003, 1050, 0, 47, 47, false},    {"StartsAtTheLastBase", 1002, 1050, 0, 48, 48, true},
    {"ClippedStartReaches", 1004, 1050, 2, 48, 48, true}, {"ClippedStartFallsShort", 1005, 1050, 2, 47, 47, false},
    {"EndsJustBefore", 950, 998, 0, 48, 48, false},       {"EndsAtTheFirstBase", 950, 999, 0, 49, 49, true},
    {"ClippedEndReaches", 950, 996, 0, 46, 49, true},     {"ClippedEndFallsShort", 950, 996, 0, 46, 48, false},
};

// Takes the site and the state from SiteAllelesTest and adds one read per row.
class SpanningTest : public SiteAllelesTest, public testing::WithParamInterface<SpanCase> {};

TEST_P(SpanningTest, TheWindowTwoBasesAroundTheSite) {
    const SpanCase& c = GetParam();
    // segmentOf makes a plain read first, then its alignment ends are overwritten to create the
    // clips. For example, start 1004 with 2 clipped bases reaches back to 1002 and overlaps, while
    // 1005 reaches only 1003, the excluded end. At the other side, end 996 with 49 - 46 = 3
    // clipped bases reaches 999 and overlaps, while 2 reach only 998.
    ReadSegment seg = store.segmentOf("r", TnRegionReads::TUMOR, c.refStart, c.length);
    seg.readStart = c.readStart;
    seg.readEnd = c.readEnd;
    seg.refEnd = c.refEnd;
    segments = {seg};
    status = {CLIP_PASS_BASE_FILTER | CLIP_PASS_HAPLOTYPE_FILTER};
    useLikelihoods(2, {0.0, -1.0});
    std::vector<SiteEvent> events{event(1, 1, "G", false)};
    state.startRegion(0);
    // With a single read, the return value and that read's CLIP_ALLELE bit must say the same
    // thing.
    EXPECT_EQ(buildSiteAlleles(1000, events, reads, state), c.spans);
    EXPECT_EQ((status[0] & CLIP_ALLELE) != 0, c.spans);
}

INSTANTIATE_TEST_SUITE_P(Table, SpanningTest, testing::ValuesIn(SPAN_CASES),
                         [](const testing::TestParamInfo<SpanCase>& info) { return std::string(info.param.name); });

// A given allele by position and REF length, and whether that REF lies wholly within the region's
// reference.
struct GivenWindowCase {
    const char* name;
    uint32_t site;
    int32_t refLength;
    bool inside;
};

// The window holds reference bases 1000 .. 1019; a given REF must fit whole.
const GivenWindowCase GIVEN_WINDOW_CASES[] = {
    {"FirstBase", 1000, 1, true},      {"WholeWindow", 1000, 20, true},        {"LastBase", 1019, 1, true},
    {"RefPastTheEnd", 1019, 2, false}, {"LongRefPastTheEnd", 1010, 11, false}, {"StartPastTheEnd", 1020, 1, false},
    {"StartBefore", 999, 1, false},
};

class GivenWindowTest : public SiteAllelesTest, public testing::WithParamInterface<GivenWindowCase> {};

// An accepted allele gets its REF pointer set at its offset in the reference. A rejected one stops
// with an error that gives the position counted from 1, so site 1019 is reported as 1020. The
// length matters as well as the start: 1010 with 11 bases would end at 1021, one past the limit of
// 1020.
TEST_P(GivenWindowTest, AGivenRefMustLieInTheWindow) {
    const GivenWindowCase& c = GetParam();
    useLikelihoods(1, {});
    std::vector<SiteEvent> events{event(-1, c.refLength, "G", false)};
    state.startRegion(64);
    if (c.inside) {
        buildSiteAlleles(c.site, events, reads, state);
        EXPECT_EQ(events[0].refBases, reference.c_str() + (c.site - 1000));
    } else {
        EXPECT_THROW_MSG(buildSiteAlleles(c.site, events, reads, state), RuntimeError,
                         "Error: given allele at " + std::to_string(c.site + 1) + " outside the region's reference");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, GivenWindowTest, testing::ValuesIn(GIVEN_WINDOW_CASES),
                         [](const testing::TestParamInfo<GivenWindowCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(SiteAllelesTest, DebugSiteListsItsEventsAndTurnsOnTheAnnotatorSwitches) {
    AnnotatorDebugSwitches switches;
    // The state holds only a pointer, so the switches must outlive the call below.
    state.annotatorDebug = &switches;
    reads.debugOutput = DebugOutput(DebugOutput::SITE_STEPS, nullptr);
    std::vector<SiteEvent> events{event(0, 1, "G", false), event(1, 1, "T", false)};
    useLikelihoods(3, {});
    state.startRegion(0);
    // Capture starts just before the build so that only its output is compared. The text gives the
    // site counted from 1, the alleles with REF starred, then the haplotypes of each allele: 2 for
    // REF, 0 for G and 1 for T. No reads were added, so nothing follows the likelihood heading.
    testing::internal::CaptureStderr();
    buildSiteAlleles(1000, events, reads, state);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Events at loc 1001\n[A*, G, T]\n2\n0\n1\norg read likelihoods per allele\n");
    EXPECT_TRUE(switches.baseQualSumPerAllele && switches.depthPerAllele && switches.positionInRead);
}

}  // namespace
