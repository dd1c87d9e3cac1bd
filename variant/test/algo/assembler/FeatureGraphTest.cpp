/*
 * Exercises feature-based assembly stage by stage and then as a whole run. A Window turns
 * hand-written CIGARs and bases into reads and segments. collectFeatures turns those into
 * per-position sites and clips, handleSoftClips adds clip features to the same sites, and
 * selectFeatureSites splits the sites into multi- and single-feature lists. Scaffolds then count
 * choice vectors, which index into the multi list, and colours merge them into candidates for
 * haplotypes. Dump helpers flatten results into short strings, so an expected value pins order,
 * counts and positions at once. Segments point into their Window, which has to outlive them.
 */
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/feature/FeatureGraphAssembler.h"
#include "algo/assembler/feature/FeatureScaffold.h"
#include "algo/assembler/haplotype/CigarUtils.h"
#include "algo/assembler/haplotype/Haplotype.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadFlagWord.h"
#include "readdata/read/ReadSegment.h"

namespace {

// Genome position of window offset 0. It is above zero so that a read can start before the window:
// offset -4 becomes 996, which still fits an unsigned position.
constexpr uint32_t WS = 1000;
// Repeats ACGT, so the base at offset i is the one at i % 4: offset 3 is T, and offsets 6 and 10
// are both G. Expected strings and hand-made mismatches rely on this.
const std::string REF20 = "ACGTACGTACGTACGTACGT";

// A window of reference bases at WS with reads made by hand; each read's
// segment covers it whole, soft clips included.
struct Window {
    std::string ref;
    // Each Read holds raw pointers into these containers. They are deques because appending at the
    // end leaves existing elements where they are; a vector would move them when it grows and
    // leave earlier reads pointing at freed memory.
    std::deque<std::string> names, bases;
    std::deque<std::vector<uint8_t>> quals;
    std::deque<std::vector<CigarOp>> cigars;
    std::deque<Read> reads;

    explicit Window(std::string r) : ref(std::move(r)) {}
    // Exclusive end: 1020 for a reference of 20 bases.
    uint32_t we() const { return WS + uint32_t(ref.size()); }

    // A read aligned from window offset `offset` (its first M), quality 30.
    Read& add(int64_t offset, const std::string& cigar, const std::string& b) {
        names.push_back("r" + std::to_string(names.size()));
        bases.push_back(b);
        quals.emplace_back(b.size(), 30);
        cigars.push_back(parseCigar(cigar));
        Read& r = reads.emplace_back();
        r.name = names.back().c_str();
        r.bases = bases.back().c_str();
        r.quals = quals.back().data();
        r.length = int32_t(b.size());
        r.mapq = 60;
        r.tid = 0;
        // The sum is taken in signed 64 bits because the offset may be negative; the result must
        // not fall below zero before it is narrowed.
        r.start = uint32_t(int64_t(WS) + offset);
        // Exclusive end from the reference length of the CIGAR, not from the read length: 5M2I5M
        // has 12 read bases but ends 10 positions after its start.
        r.end = r.start + uint32_t(cigarReferenceLength(cigars.back()));
        r.cigar = cigars.back().data();
        r.cigarCount = int32_t(cigars.back().size());
        return r;
    }
    // `n` reads of the reference from `offset` with base `alt` at window offset `at` (none when at < 0).
    void addCopies(int n, uint32_t offset, uint32_t length, int at, char alt) {
        for (int i = 0; i < n; ++i) {
            // offset + length must stay inside the reference. substr would cut the bases short at
            // the end while the CIGAR below still claims the full length.
            std::string b = ref.substr(offset, length);
            // at counts from the window start, so it is shifted to an index in the read; a
            // non-negative at has to lie within the copied stretch. With offset 0 and at 6 the
            // seventh base changes.
            if (at >= 0) b[size_t(at) - offset] = alt;
            add(offset, std::to_string(length) + "M", b);
        }
    }
    void setQual(Read& r, size_t offset, uint8_t q) { quals[size_t(&r - &reads[0])][offset] = q; }

    std::vector<ReadSegment> segments() const {
        std::vector<ReadSegment> segs;
        for (const Read& r : reads) {
            ReadSegment& s = segs.emplace_back();
            // The segment refers to the Read stored in this window, so the window must stay alive
            // as long as the segments are used.
            s.read = &r;
            s.readEnd = r.length;
            s.refStart = r.getSoftStart();
            s.refEnd = r.getSoftEnd();
        }
        return segs;
    }
    std::unique_ptr<Haplotype> refHaplotype() const {
        // The reference haplotype spans the whole window as one match run with score 0. Its contig
        // name is the chr1 that the debug output check looks for.
        return std::make_unique<Haplotype>(ref.c_str(), ref.size(), GenomeLoc{int32_t(WS), int32_t(we()), "chr1"}, true,
                                           0, std::vector<CigarOp>{makeCigarOp(uint32_t(ref.size()), CIGAR_MATCH)});
    }
};

std::string featureText(const std::string& s) {
    // An empty text is a deleted base. The dash makes it visible, so "5:-1" in an expected string
    // means a deletion seen once at offset 5, not a count of minus one.
    return s.empty() ? "-" : s;
}

// "offset:TEXTcount,TEXTcount" per site with features, space separated.
std::string dumpSites(const std::vector<FeatureSite>& sites) {
    std::string out;
    for (const FeatureSite& s : sites) {
        // Sites without features are left out, so a position missing from an expected string means
        // that no feature was recorded there.
        if (s.features.empty()) continue;
        // The subtraction is unsigned, so a site must not lie before WS.
        out += (out.empty() ? "" : " ") + std::to_string(s.pos - WS) + ":";
        for (size_t f = 0; f < s.features.size(); ++f)
            out += (f ? "," : "") + featureText(s.features[f].seq) + std::to_string(s.features[f].count);
    }
    return out;
}

// --- Read pass --------------------------------------------------------------

struct ReadPassCase {
    const char* name;
    int64_t offset;
    const char* cigar;
    std::string bases;
    int lowQualAt;  // read offset given quality 15 (the threshold), -1 for none
    uint8_t mapq;
    // Holds flag word constants moved down by 16 bits, as in the badmate case; an unshifted
    // constant would not match what is stored in the read.
    uint8_t flagBits;
    const char* expected;
};

class ReadPassTest : public testing::TestWithParam<ReadPassCase> {};

TEST_P(ReadPassTest, RecordsOneTextPerPosition) {
    const ReadPassCase& c = GetParam();
    Window w(REF20);
    Read& r = w.add(c.offset, c.cigar, c.bases);
    r.mapq = c.mapq;
    r.flagBits = c.flagBits;
    if (c.lowQualAt >= 0) w.setQual(r, size_t(c.lowQualAt), 15);
    std::vector<FeatureSite> sites;
    std::vector<SoftClipSite> clips;
    // A base of quality 15 is rejected at the threshold 15, and the cases with 9 bases and mapping
    // quality 19 sit just below the last two arguments, 10 and 20. Tests that go on to extend
    // clips pass true in place of false here.
    collectFeatures(WS, w.we(), w.segments(), w.ref.c_str(), sites, clips, 15, false, 10, 20);
    EXPECT_EQ(dumpSites(sites), c.expected);
    if (c.lowQualAt >= 0) {
        // Sites are indexed by window offset. A base that is not good adds neither a feature nor
        // depth. Adding the read offset to the start works only for plain match reads, without
        // clips or indels before that base.
        EXPECT_EQ(sites[size_t(c.offset + c.lowQualAt)].depth, 0);
    }
}

// Window edges trim a read. Starting at -4, 12M covers offsets -4 to 7, so the four leading T are
// dropped and 0 to 7 are recorded. With 10M2I from offset 10, the inserted GG would prefix offset
// 20, which is outside the window, so it disappears. In 5M2D5M offsets 5 and 6 each get an empty
// feature and matching resumes at 7.
INSTANTIATE_TEST_SUITE_P(FeatureSite, ReadPassTest,
                         testing::Values(
                             // The two inserted bases become the prefix of the next position's feature.
                             ReadPassCase{"insertion_prefix", 2, "5M2I5M",
                                          "GTACG"
                                          "TT"
                                          "TACGT",
                                          -1, 60, 0, "2:G1 3:T1 4:A1 5:C1 6:G1 7:TTT1 8:A1 9:C1 10:G1 11:T1"},
                             ReadPassCase{"base_at_min_quality", 0, "12M", REF20.substr(0, 12), 3, 60, 0,
                                          "0:A1 1:C1 2:G1 4:A1 5:C1 6:G1 7:T1 8:A1 9:C1 10:G1 11:T1"},
                             ReadPassCase{"deletion_is_empty", 0, "5M2D5M",
                                          "ACGTA"
                                          "TACGT",
                                          -1, 60, 0, "0:A1 1:C1 2:G1 3:T1 4:A1 5:-1 6:-1 7:T1 8:A1 9:C1 10:G1 11:T1"},
                             ReadPassCase{"insertion_at_window_end", 10, "10M2I", REF20.substr(10) + "GG", -1, 60, 0,
                                          "10:G1 11:T1 12:A1 13:C1 14:G1 15:T1 16:A1 17:C1 18:G1 19:T1"},
                             ReadPassCase{"read_across_window_start", -4, "12M", "TTTT" + REF20.substr(0, 8), -1, 60, 0,
                                          "0:A1 1:C1 2:G1 3:T1 4:A1 5:C1 6:G1 7:T1"},
                             ReadPassCase{"low_mapping_quality", 0, "12M", REF20.substr(0, 12), -1, 19, 0, ""},
                             ReadPassCase{"badmate", 0, "12M", REF20.substr(0, 12), -1, 60, READ_FLAG_BADMATE >> 16,
                                          ""},
                             ReadPassCase{"too_short", 0, "9M", REF20.substr(0, 9), -1, 60, 0, ""}),
                         [](const testing::TestParamInfo<ReadPassCase>& info) { return std::string(info.param.name); });

TEST(FeatureSite, EmptyWindowHasNoSites) {
    Window w(REF20);
    w.add(0, "12M", REF20.substr(0, 12));
    // Both outputs start with three stale entries, so the test also proves that collectFeatures
    // clears them even when the window has no positions.
    std::vector<FeatureSite> sites(3);
    std::vector<SoftClipSite> clips(3);
    collectFeatures(WS, WS, w.segments(), w.ref.c_str(), sites, clips, 15, true, 10, 20);
    EXPECT_TRUE(sites.empty());
    EXPECT_TRUE(clips.empty());
}

TEST(FeatureSite, MateOverlapCapsQualities) {
    // The mate disagrees at offset 3: the capped quality (0) makes that base not good.
    Window w(REF20);
    w.add(0, "12M", REF20.substr(0, 12));
    std::string other = REF20.substr(0, 12);
    other[3] = 'A';
    w.add(0, "12M", other);
    std::vector<ReadSegment> segs = w.segments();
    // Has to run before the features are collected, since it changes the qualities that
    // collectFeatures reads.
    ASSERT_TRUE(ReadSegment::setMateOverlap(segs[0], segs[1], 20, 0, 255));
    std::vector<FeatureSite> sites;
    std::vector<SoftClipSite> clips;
    collectFeatures(WS, w.we(), segs, w.ref.c_str(), sites, clips, 15, false, 10, 20);
    // The depth is 0, not 1: the disagreement disqualifies the base in both mates, so neither the
    // T nor the A is counted.
    EXPECT_EQ(sites[3].depth, 0);
    // Where the mates agree both still count, so an overlapping pair gives a count of 2 rather
    // than being merged into one observation.
    EXPECT_EQ(sites[2].features[0].count, 2);
}

// --- Selection --------------------------------------------------------------

struct SelectCase {
    const char* name;
    std::vector<std::pair<std::string, int>> features;  // text, count (depth = sum)
    int minDepth;
    const char* expected;  // "multi" / "single" / "dropped", then the kept features and the depth
};

class SelectTest : public testing::TestWithParam<SelectCase> {};

TEST_P(SelectTest, KeepsSupportedFeatures) {
    const SelectCase& c = GetParam();
    FeatureSite site;
    site.pos = WS;
    site.refBase = 'A';
    for (const auto& [text, count] : c.features) {
        site.addFeature(text, count);
        // addFeature already accounts for one observation, so the other count - 1 are added here.
        // Without this, 98 reads of A would weigh as a depth of 1 and the ratio and depth limits
        // would be tested against wrong totals.
        site.depth += count - 1;  // one observation per read
    }
    FeatureGraphParam p;
    p.minDepth = c.minDepth;
    std::vector<FeatureSite> multi, single;
    selectFeatureSites({site}, multi, single, p);
    // One site goes in, so looking at the first entry of each list is enough, and the text stays
    // "dropped" when both lists are empty.
    std::string out = "dropped";
    if (!multi.empty()) out = "multi " + dumpSites(multi) + " depth " + std::to_string(multi[0].depth);
    if (!single.empty()) out = "single " + dumpSites(single) + " depth " + std::to_string(single[0].depth);
    EXPECT_EQ(out, c.expected);
}

// The printed depth is the input depth plus one for each kept feature: 98 + 2 reads give 102, and
// 30 reads with one kept feature give 31. In deletion_and_insertion the GGA read is dropped as a
// single observation but still counts in the depth, so 23 becomes 25. Two alternative reads in 100
// are enough, three in 503 are too few, and ten reads fail a minimum depth of 11.
INSTANTIATE_TEST_SUITE_P(
    FeatureSite, SelectTest,
    testing::Values(SelectCase{"all_reference", {{"A", 30}}, 0, "dropped"},
                    SelectCase{"all_other_base", {{"C", 30}}, 0, "single 0:C30 depth 31"},
                    SelectCase{"one_read_alt", {{"A", 30}, {"C", 1}}, 0, "dropped"},
                    SelectCase{"two_reads_alt", {{"A", 98}, {"C", 2}}, 0, "multi 0:A98,C2 depth 102"},
                    SelectCase{"below_ratio", {{"A", 500}, {"C", 3}}, 0, "dropped"},
                    SelectCase{
                        "deletion_and_insertion", {{"A", 20}, {"", 2}, {"GGA", 1}}, 0, "multi 0:A20,-2 depth 25"},
                    SelectCase{"below_min_depth", {{"A", 5}, {"C", 5}}, 11, "dropped"}),
    [](const testing::TestParamInfo<SelectCase>& info) { return std::string(info.param.name); });

// --- Soft clips -------------------------------------------------------------

// "L|T offset key nReads [pos:text ...]" per extension.
std::string dumpExtensions(const std::vector<ClipExtensionSite>& exts) {
    std::string out;
    for (size_t i = 0; i < exts.size(); ++i) {
        // Leading extensions of a site are printed before its trailing ones, which fixes the order
        // of the text. The index i is the window offset of the site where the clip begins.
        for (const bool leading : {true, false}) {
            for (const ClipExtension& e : leading ? exts[i].leading : exts[i].trailing) {
                out += (out.empty() ? "" : "; ") + std::string(leading ? "L " : "T ") + std::to_string(i) + " " +
                       e.seq + " " + std::to_string(e.reads.size());
                for (const ClipPiece& p : e.pieces) out += " " + std::to_string(p.pos - WS) + ":" + featureText(p.seq);
            }
        }
    }
    return out;
}

struct ClipRead {
    int64_t offset;
    std::string cigar, bases;
    // The default lets a case list just offset, CIGAR and bases when no base needs a low quality.
    int lowQualAt = -1;  // read offset given quality 10
};

struct ClipCase {
    const char* name;
    std::string ref;
    std::vector<ClipRead> reads;
    const char* extensions;
    const char* sites;  // the window's features after the extension
};

class SoftClipTest : public testing::TestWithParam<ClipCase> {};

TEST_P(SoftClipTest, GroupsAlignsAndAddsFeatures) {
    const ClipCase& c = GetParam();
    Window w(c.ref);
    for (const ClipRead& r : c.reads) {
        Read& read = w.add(r.offset, r.cigar, r.bases);
        // Quality 10 is below the threshold of 15 used here. In trailing_low_quality_base read
        // index 6 is the third base of the clip ACGTT, so the key stops at AC.
        if (r.lowQualAt >= 0) w.setQual(read, size_t(r.lowQualAt), 10);
    }
    std::vector<FeatureSite> sites;
    std::vector<SoftClipSite> clips;
    // The minimum read length is 1 rather than 10 because some of these reads have as few as 7
    // bases and would otherwise be skipped.
    collectFeatures(WS, w.we(), w.segments(), w.ref.c_str(), sites, clips, 15, true, 1, 20);
    std::vector<ClipExtensionSite> exts;
    // Must follow collectFeatures: it takes the clips gathered there and adds its features to the
    // same sites, so the dump below shows match and clip features together. The -10 is a score
    // limit per clip base; for a clip of 5 bases the alignment must not score below -50.
    handleSoftClips(WS, w.we(), w.ref.c_str(), clips, sites, exts, -10);
    EXPECT_EQ(dumpExtensions(exts), c.extensions);
    EXPECT_EQ(dumpSites(sites), c.sites);
}

// Reference 0..9 "GGTACCAGTT", then the clip target "ACGTTGCAAT".
const std::string CLIP_REF =
    "GGTACCAGTT"
    "ACGTTGCAAT";

// Inserted bases go to different places depending on their source. An insertion in a read's own
// CIGAR is a prefix of the next position, but one that opens a clip alignment is appended to the
// reference base before the site: at offset 9 the matched T and the clip's TCC are two features
// with one count each. A clip without pieces is still listed as an extension, as in rejected and
// leading_at_window_start, while the sites keep just the match features.
INSTANTIATE_TEST_SUITE_P(SoftClip, SoftClipTest,
                         testing::Values(
                             // Nested trailing clips form one group under the longest key; its
                             // features count all three reads.
                             ClipCase{"trailing_nested",
                                      CLIP_REF,
                                      {{6, "4M5S",
                                        "AGTT"
                                        "ACGTT"},
                                       {6, "4M3S",
                                        "AGTT"
                                        "ACG"},
                                       {6, "4M3S",
                                        "AGTT"
                                        "ACG"}},
                                      "T 10 ACGTT 3 10:A 11:C 12:G 13:T 14:T",
                                      "6:A3 7:G3 8:T3 9:T3 10:A3 11:C3 12:G3 13:T3 14:T3"},
                             // Leading clips GTT and AGTT read outward are TTG and TTGA: one group.
                             ClipCase{"leading_nested",
                                      CLIP_REF,
                                      {{10, "3S4M",
                                        "GTT"
                                        "ACGT"},
                                       {10, "4S4M",
                                        "AGTT"
                                        "ACGT"}},
                                      "L 10 TTGA 2 6:A 7:G 8:T 9:T",
                                      "6:A2 7:G2 8:T2 9:T2 10:A2 11:C2 12:G2 13:T2"},
                             // A low-quality clip base ends the clip's key.
                             ClipCase{"trailing_low_quality_base",
                                      CLIP_REF,
                                      {{6, "4M5S",
                                        "AGTT"
                                        "ACGTT",
                                        6}},
                                      "T 10 AC 1 10:A 11:C",
                                      "6:A1 7:G1 8:T1 9:T1 10:A1 11:C1"},
                             // A clip that matches nothing scores below length x -10: no pieces, no features.
                             ClipCase{"rejected",
                                      CLIP_REF,
                                      {{6, "4M5S",
                                        "AGTT"
                                        "GGGGG"}},
                                      "T 10 GGGGG 1",
                                      "6:A1 7:G1 8:T1 9:T1"},
                             // An alignment starting with an insertion puts the inserted bases after
                             // the reference base before the site.
                             ClipCase{"trailing_insertion",
                                      CLIP_REF,
                                      {{6, "4M10S",
                                        "AGTT"
                                        "CC"
                                        "ACGTTGCA"}},
                                      "T 10 CCACGTTGCA 1 9:TCC 10:A 11:C 12:G 13:T 14:T 15:G 16:C 17:A",
                                      "6:A1 7:G1 8:T1 9:T1,TCC1 10:A1 11:C1 12:G1 13:T1 14:T1 15:G1 16:C1 17:A1"},
                             // At the window's first position the inserted bases alone are a piece at the site.
                             ClipCase{"trailing_insertion_at_window_start",
                                      CLIP_REF.substr(10),
                                      {{-4, "4M10S",
                                        "AGTT"
                                        "CC"
                                        "ACGTTGCA"}},
                                      "T 0 CCACGTTGCA 1 0:CC 0:A 1:C 2:G 3:T 4:T 5:G 6:C 7:A",
                                      "0:CC1,A1 1:C1 2:G1 3:T1 4:T1 5:G1 6:C1 7:A1"},
                             // A leading clip at the window's first base has nothing to align against.
                             ClipCase{"leading_at_window_start",
                                      CLIP_REF,
                                      {{0, "3S5M",
                                        "TTT"
                                        "GGTAC"}},
                                      "L 0 TTT 1",
                                      "0:G1 1:G1 2:T1 3:A1 4:C1"}),
                         [](const testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

// --- Scaffolds and colours --------------------------------------------------

// Two multi-feature sites, features {ref, alt} with positive counts.
std::vector<FeatureSite> twoSites() {
    // The sites lie at offsets 0 and 5. Choice 0 is the reference base A and choice 1 is C; both
    // have counts above zero, so either may be used to fill an unknown entry.
    std::vector<FeatureSite> sites(2);
    for (size_t i = 0; i < 2; ++i) {
        sites[i].pos = WS + 5 * uint32_t(i);
        sites[i].refBase = 'A';
        sites[i].addFeature("A", 5);
        sites[i].addFeature("C", 5);
    }
    return sites;
}

std::string dumpColors(const std::vector<ScaffoldColor>& colors) {
    std::string out;
    for (const ScaffoldColor& c : colors) {
        // The weight is cut to an integer, which loses nothing for the whole read counts used in
        // these cases.
        out += (out.empty() ? "" : " ") + std::to_string(int(c.weight)) + ":";
        for (size_t i = 0; i < c.choices.size(); ++i) out += (i ? "," : "") + std::to_string(c.choices[i]);
    }
    return out;
}

struct ColorCase {
    const char* name;
    // Each choice vector has one entry per site, the index of the chosen feature or -1 where it is
    // unknown, paired with the number of supporting reads.
    std::vector<std::pair<ChoiceVector, int>> scaffolds;
    unsigned int maxHaplotype;
    const char* expected;
};

class ColorTest : public testing::TestWithParam<ColorCase> {};

TEST_P(ColorTest, MergesHeaviestFirst) {
    const ColorCase& c = GetParam();
    ScaffoldMap map;
    // Assignment, not addition: a choice vector listed twice in one case would keep just its last
    // count.
    for (const auto& [choices, n] : c.scaffolds) map[choices] = n;
    EXPECT_EQ(dumpColors(colorScaffolds(makeScaffolds(map), twoSites(), c.maxHaplotype)), c.expected);
}

// In unknown_joins_compatible, (-1, 1) conflicts at the second site with the colour of weight 5,
// so it joins (1, 1) and lifts it from 3 to 4. In unknown_joins_heaviest both colours fit and only
// the heavier gains, 5 to 6. At equal weight the greater choice vector comes first, so 1,0
// precedes 0,1. A limit of 0 gives no colours at all.
INSTANTIATE_TEST_SUITE_P(
    Scaffold, ColorTest,
    testing::Values(ColorCase{"two_colours", {{{0, 1}, 4}, {{1, 0}, 1}}, 128, "4:0,1 1:1,0"},
                    // (-1, 1) joins the heaviest colour that has 1 or nothing at the second site.
                    ColorCase{"unknown_joins_compatible", {{{0, 0}, 5}, {{1, 1}, 3}, {{-1, 1}, 1}}, 128, "5:0,0 4:1,1"},
                    ColorCase{"unknown_joins_heaviest", {{{0, 1}, 5}, {{1, 1}, 3}, {{-1, 1}, 1}}, 128, "6:0,1 3:1,1"},
                    ColorCase{
                        "conflict_starts_colour", {{{0, 0}, 5}, {{1, 1}, 3}, {{1, 0}, 1}}, 128, "5:0,0 3:1,1 1:1,0"},
                    ColorCase{"equal_weights_descending", {{{0, 1}, 2}, {{1, 0}, 2}}, 128, "2:1,0 2:0,1"},
                    ColorCase{"max_haplotype_1", {{{0, 1}, 4}, {{1, 0}, 1}}, 1, "4:0,1"},
                    ColorCase{"max_haplotype_0", {{{0, 1}, 4}, {{1, 0}, 1}}, 0, ""},
                    // The unknown second entry takes the site's last positively counted feature.
                    ColorCase{"fill_unknown", {{{0, -1}, 3}}, 128, "3:0,1"}),
    [](const testing::TestParamInfo<ColorCase>& info) { return std::string(info.param.name); });

TEST(Scaffold, FillTakesLastCountedFeatureNotBest) {
    std::vector<FeatureSite> sites = twoSites();
    sites[1].addFeature("G", 1);
    sites[0].features[1].count = 0;
    // Site 0 has its C count set to zero, so its last counted feature is A at index 0. Site 1 has
    // counts 5, 5 and 1, and the fill takes G at index 2 although it is the weakest.
    std::vector<ScaffoldColor> colors{{{-1, -1}, 1.0}};
    fillUnknownChoices(colors, sites);
    EXPECT_EQ(dumpColors(colors), "1:0,2");
}

TEST(Scaffold, MapOrderPutsEarlierKnownEntriesFirst) {
    // A plain vector comparison would put -1 first; this map sorts it after known entries, so 0,1
    // precedes 0,-1 and -1,0 comes last.
    ScaffoldMap map{{{-1, 0}, 1}, {{1, -1}, 1}, {{0, 1}, 1}, {{0, -1}, 1}};
    std::string order;
    for (const Scaffold& s : makeScaffolds(map))
        order += std::to_string(s.choices[0]) + "," + std::to_string(s.choices[1]) + "/" + std::to_string(s.first) +
                 "-" + std::to_string(s.end) + " ";
    // The numbers after the slash are the half-open range of known entries: 0-2 when both are
    // known, 0-1 when just the first is, and 1-2 when just the second is.
    EXPECT_EQ(order, "0,1/0-2 0,-1/0-1 1,-1/0-1 -1,0/1-2 ");
}

// Two SNP sites (window offsets 3 and 8); reads cover both.
struct ScaffoldWindow : Window {
    ScaffoldWindow() : Window(REF20) {}
    void addPair(int n, char a, char b) {
        for (int i = 0; i < n; ++i) {
            std::string s = ref.substr(0, 12);
            // The reference has T at offset 3 and A at offset 8, so the pair (T, A) is a plain
            // reference read.
            s[3] = a;
            s[8] = b;
            add(0, "12M", s);
        }
    }
    std::string scaffolds(int minScaffoldSupport) {
        const std::vector<ReadSegment> segs = segments();
        std::vector<FeatureSite> sites, multi, single;
        std::vector<SoftClipSite> clips;
        collectFeatures(WS, we(), segs, ref.c_str(), sites, clips, 15, false, 10, 20);
        // Selection has to come before scaffolds are collected, because a choice vector stores
        // indices into the features that survived in multi.
        selectFeatureSites(sites, multi, single, FeatureGraphParam());
        ScaffoldMap map;
        collectScaffolds(WS, we(), segs, 15, multi, {}, map, minScaffoldSupport, false, 10, 20);
        std::string out;
        for (const auto& [choices, n] : map) out += scaffoldToString(choices, multi) + "(" + std::to_string(n) + ") ";
        return out;
    }
};

TEST(Scaffold, CollectCountsChoiceVectors) {
    ScaffoldWindow w;
    w.addPair(3, 'C', 'T');
    w.addPair(2, 'T', 'A');
    w.addPair(1, 'C', 'A');
    w.addPair(1, 'C', 'G');  // G at the second site is one read: not a retained feature
    // Seven reads give four vectors. The C/G read has no retained feature at the second site, so
    // it counts as C alone instead of joining C+A or C+T. The order follows the map: C sorts
    // before T at the first site, and the vector with the unknown second entry comes after the
    // known ones.
    EXPECT_EQ(w.scaffolds(0), "0:1003_C+1:1008_T+(3) 0:1003_C+1:1008_A+(1) 0:1003_C+(1) 0:1003_T+1:1008_A+(2) ");
    // The minimum support is inclusive: with 2, the vector seen twice stays and both vectors seen
    // once go.
    EXPECT_EQ(w.scaffolds(2), "0:1003_C+1:1008_T+(3) 0:1003_T+1:1008_A+(2) ");
}

// --- Haplotypes from choices ------------------------------------------------

FeatureSite site(uint32_t offset, std::vector<std::string> texts) {
    FeatureSite s;
    s.pos = WS + offset;
    s.refBase = REF20[offset];
    // Every text gets the same count, and the reference base may stand at any index or be absent,
    // so a case is decided by its choice vector and not by the support.
    for (const std::string& t : texts) s.addFeature(t, 3);
    return s;
}

struct HapCase {
    const char* name;
    std::vector<FeatureSite> multi;
    ChoiceVector choices;
    std::vector<FeatureSite> single;
    // The cases that insert or delete bases pass false, so the CIGAR they expect follows directly
    // from the chosen features.
    bool recompute;
    const char* expected;  // bases, isRef, CIGAR
};

class CreateHaplotypeTest : public testing::TestWithParam<HapCase> {};

TEST_P(CreateHaplotypeTest, AppliesChosenFeatures) {
    const HapCase& c = GetParam();
    const std::unique_ptr<Haplotype> h =
        createHaplotype(c.multi, c.choices, c.single, WS, WS + 20, REF20.c_str(), c.recompute);
    EXPECT_EQ(std::string(h->bases, h->len) + " " + (h->isRef ? "ref" : "alt") + " " + cigarToString(h->cigar),
              c.expected);
    EXPECT_EQ(h->score, 0);
    // No contig name and a score of 0 are part of the contract here; the scores of 5 and 3 in the
    // run tests are colour weights.
    EXPECT_EQ(h->loc.contigName, nullptr);
}

// In adjacent_deletions the empty features at offsets 5 and 6 merge into a single 2D after 5M,
// leaving 13M and 18 bases. GGT at offset 7 is GG inserted before the reference T, hence 7M2I13M.
// In single_and_multi the single site applies without any choice: offset 3 becomes G, while choice
// 1 makes offset 12 a C. An unknown choice leaves the reference base in place and the result still
// counts as reference.
INSTANTIATE_TEST_SUITE_P(
    FeatureHaplotype, CreateHaplotypeTest,
    testing::Values(
        HapCase{"no_choices", {}, {}, {}, true, "ACGTACGTACGTACGTACGT ref 20M"},
        HapCase{"reference_choice", {site(5, {"C", "G"})}, {0}, {}, true, "ACGTACGTACGTACGTACGT ref 20M"},
        HapCase{"unknown_keeps_reference", {site(5, {"G", "C"})}, {-1}, {}, true, "ACGTACGTACGTACGTACGT ref 20M"},
        HapCase{"adjacent_deletions",
                {site(5, {"C", ""}), site(6, {"G", ""})},
                {1, 1},
                {},
                false,
                "ACGTATACGTACGTACGT alt 5M2D13M"},
        HapCase{
            "insertion_no_recompute", {site(7, {"T", "GGT"})}, {1}, {}, false, "ACGTACGGGTACGTACGTACGT alt 7M2I13M"},
        HapCase{
            "single_and_multi", {site(12, {"A", "C"})}, {1}, {site(3, {"G"})}, true, "ACGGACGTACGTCCGTACGT alt 20M"}),
    [](const testing::TestParamInfo<HapCase>& info) { return std::string(info.param.name); });

TEST(FeatureHaplotype, ApplyFeatureMergesRuns) {
    std::string bases;
    std::vector<CigarOp> cigar;
    // In a text of several bases the last one is the match and those before it are inserted. A and
    // C give 2M, the two empty texts 2D, TTG 2I1M and GA 1I1M; the final C extends that last match
    // to 2M.
    for (const char* t : {"A", "C", "", "", "TTG", "GA", "C"}) applyFeature(Feature{t, 1}, bases, cigar);
    EXPECT_EQ(bases, "ACTTGGAC");
    EXPECT_EQ(cigarToString(cigar), "2M2D2I1M1I2M");
}

// --- Candidate order and run ------------------------------------------------

TEST(FeatureGraphAssembler, CandidateOrder) {
    struct Entry {
        const char* bases;
        double score;
        bool isRef;
    };
    // The reference comes first although its score is 0. The others go by descending score, then
    // by length with the shorter first, then by bases: among the three equal scores of 40, the
    // nine T lead, followed by ten A and ten C. The 12-base ACACACACACAC ties with them on score
    // and so ends up last by length.
    const std::vector<Entry> entries{{"CCCCCCCCCC", 40, false},     {"AAAAAAAAAAAA", 5000, false},
                                     {"TTTTTTTTT", 40, false},      {"GGGGGGGGGG", 0, true},
                                     {"AAAAAAAAAA", 40, false},     {"ACACACACACAC", 40.0000004, false},
                                     {"GGGGGGGGG", 40.00001, false}};
    // Owns the haplotypes while haps is reordered; sorting moves just the raw pointers.
    std::vector<std::unique_ptr<Haplotype>> owned;
    std::vector<Haplotype*> haps;
    for (const Entry& e : entries) {
        owned.push_back(std::make_unique<Haplotype>(e.bases, std::string(e.bases).size(), GenomeLoc{}, e.isRef, e.score,
                                                    std::vector<CigarOp>{}));
        haps.push_back(owned.back().get());
    }
    sortFeatureCandidates(haps);
    std::string order;
    for (const Haplotype* h : haps) order += std::string(h->bases, h->len) + " ";
    // 40.0000004 equals 40 at one millionth; 40.00001 does not.
    EXPECT_EQ(order, "GGGGGGGGGG AAAAAAAAAAAA GGGGGGGGG TTTTTTTTT AAAAAAAAAA CCCCCCCCCC ACACACACACAC ");
}

struct RunResult {
    std::vector<std::string> haplotypes;  // "bases score cigar", the set's order
};

RunResult runAssembler(const Window& w, const FeatureGraphParam& p, AssemblyResultSet& result, int debug = 0) {
    const std::unique_ptr<Haplotype> ref = w.refHaplotype();
    FeatureGraphAssembler(&p, debug).run(*ref, w.segments(), result);
    // The haplotypes become text while the reference and the window are still alive, so callers
    // compare strings instead of following pointers in the set.
    RunResult out;
    for (const Haplotype* h : result.haplotypes)
        out.haplotypes.push_back(std::string(h->bases, h->len) + " " + std::to_string(int(h->score)) + " " +
                                 cigarToString(h->cigar));
    return out;
}

using Strings = std::vector<std::string>;

TEST(FeatureGraphAssembler, RunCandidates) {
    const FeatureGraphParam p;
    {
        SCOPED_TRACE("no read passes the filter: only the reference");
        Window w(REF20);
        // The reads end at offset 14, yet the expected haplotypes have 20 bases: positions without
        // coverage are filled from the reference.
        w.addCopies(4, 0, 15, 6, 'T');
        for (Read& r : w.reads) r.mapq = 5;
        AssemblyResultSet result;
        EXPECT_EQ(runAssembler(w, p, result).haplotypes, Strings{REF20 + " 0 20M"});
    }
    {
        SCOPED_TRACE("every read shows one other base: one single-feature site");
        Window w(REF20);
        w.addCopies(4, 0, 15, 6, 'T');
        AssemblyResultSet result;
        EXPECT_EQ(runAssembler(w, p, result).haplotypes, (Strings{REF20 + " 0 20M", "ACGTACTTACGTACGTACGT 0 20M"}));
    }
    {
        SCOPED_TRACE("one multi-feature site: the reference-equal candidate is refused");
        Window w(REF20);
        w.addCopies(3, 0, 15, 6, 'T');
        w.addCopies(3, 0, 15, -1, 'A');
        AssemblyResultSet result;
        // With a single multi-feature site the score stays 0 although three reads carry the T;
        // colour weights show up as scores in the two-site runs below.
        EXPECT_EQ(runAssembler(w, p, result).haplotypes, (Strings{REF20 + " 0 20M", "ACGTACTTACGTACGTACGT 0 20M"}));
    }
}

// Sites at offsets 6 and 10 (both G): 3 reads T and C, 5 reads G and C, 2
// reads the reference.
Window twoColourWindow() {
    Window w(REF20);
    const std::pair<int, const char*> reads[] = {
        {3, "ACGTACTTACCTACGTA"}, {5, "ACGTACGTACCTACGTA"}, {2, "ACGTACGTACGTACGTA"}};
    for (const auto& [n, bases] : reads)
        for (int i = 0; i < n; ++i) w.add(0, "17M", bases);
    // Returning by value keeps the reads valid, since moving a deque hands over its elements
    // without relocating them. A copied Window would have reads that still point into the
    // original.
    return w;
}

TEST(FeatureGraphAssembler, RunColoursInWeightOrder) {
    const Window w = twoColourWindow();
    FeatureGraphParam p;
    AssemblyResultSet result;
    // Colours (G, C) weight 5, (T, C) weight 3, (G, G) weight 2 = the reference.
    EXPECT_EQ(runAssembler(w, p, result).haplotypes,
              (Strings{REF20 + " 0 20M", "ACGTACGTACCTACGTACGT 5 20M", "ACGTACTTACCTACGTACGT 3 20M"}));
    // With no colours allowed, the same reads that gave two alternatives now yield just the
    // reference. A fresh result set is used because the first one already holds those haplotypes.
    p.maxHaplotype = 0;
    AssemblyResultSet none;
    EXPECT_EQ(runAssembler(w, p, none).haplotypes, Strings{REF20 + " 0 20M"});
}

TEST(FeatureGraphAssembler, ResultSetKeepsEarlierHaplotypesAndListsThem) {
    const Window w = twoColourWindow();
    const FeatureGraphParam p;
    AssemblyResultSet result;
    // Differs from the reference in its last base alone, so it is a distinct entry. Being added
    // before the run, it must stay first, with the reference placed after it.
    const Haplotype earlier("ACGTACGTACGTACGTACGA", 20, GenomeLoc{int32_t(WS), int32_t(WS + 20), "chr1"}, false, 0,
                            {makeCigarOp(20, CIGAR_MATCH)});
    result.add(&earlier);
    // Capturing has to start before the run, because debug level 4 writes its listing to stderr
    // while assembling.
    testing::internal::CaptureStderr();
    const RunResult r = runAssembler(w, p, result, 4);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.haplotypes, (Strings{"ACGTACGTACGTACGTACGA 0 20M", REF20 + " 0 20M", "ACGTACGTACCTACGTACGT 5 20M",
                                     "ACGTACTTACCTACGTACGT 3 20M"}));
    // The 12 printed for each site is the ten reads plus one for each of the two kept features.
    // The selected total of 4 is the earlier haplotype, the reference and the two alternatives;
    // haplotype numbers start at 0, so number 3 is the last one. Just these fragments are searched
    // for, so other debug text may change freely.
    for (const char* line :
         {"Features at chr1:1006(G,12) T(3) G(7) \n", "Features at chr1:1010(G,12) C(8) G(2) \n",
          "0:1006_T+1:1010_C+(3)\n", "Features covered by color:\n", "2 features, 3 scaffolds, 3 colors",
          "total haplotype: 3 \n", "select 4 haplotypes\n", "haplotype 3 : bases=ACGTACTTACCTACGTACGT"})
        EXPECT_NE(err.find(line), std::string::npos) << line << " in\n" << err;
}

TEST(FeatureGraphAssembler, LeadingClipAtWindowStartAssembles) {
    Window w(REF20);
    // The clip lies wholly before the window, so there is no reference to align it to. The run
    // must still finish and use the matched part, where offset 6 reads T instead of G in all four
    // reads.
    for (int i = 0; i < 4; ++i) w.add(0, "4S12M", "TTTT" + REF20.substr(0, 6) + "T" + REF20.substr(7, 5));
    FeatureGraphParam p;
    p.extendSoftclip = true;
    AssemblyResultSet result;
    EXPECT_EQ(runAssembler(w, p, result).haplotypes, (Strings{REF20 + " 0 20M", "ACGTACTTACGTACGTACGT 0 20M"}));
}

}  // namespace
