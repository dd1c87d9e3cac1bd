/*
 * Exercises haplotype trimming on small artificial reference windows: how the trimmed and extended
 * regions follow from the events, how much padding a repeat needs, and how haplotypes are cut,
 * deduplicated and ordered. A test builds a window, derives haplotypes from its reference by
 * single edits, passes borrowed pointers to the trimmer and compares regions, bases and CIGARs
 * with worked values. Inputs belong to the window, while trimmed haplotypes are new objects that
 * the test must delete. Positions are 0-based and half-open throughout, except in the debug
 * listing, which prints 1-based inclusive ranges.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/haplotype/CigarUtils.h"
#include "algo/assembler/haplotype/Trimmer.h"
#include "readdata/read/Read.h"

namespace {

const char* const TRIM_CONTIG = "chr1";

// A reference window of seeded random bases with its reference haplotype
// and haplotypes derived from it by one edit each.
struct TrimWindow {
    // Must be complete before init runs and stay unchanged afterwards, because the reference
    // haplotype is built from a pointer into this string.
    std::string bases;
    std::unique_ptr<Haplotype> refOwner;
    // Each string has its own heap allocation, so the character pointers handed to haplotypes stay
    // valid when this vector grows.
    std::vector<std::unique_ptr<std::string>> storage;
    std::vector<std::unique_ptr<Haplotype>> haps;

    TrimWindow(int32_t start, int32_t length) {
        // The fixed seed gives the same bases on every run, since the standard fixes the output
        // sequence of mt19937.
        std::mt19937 rng(7);
        for (int32_t i = 0; i < length; ++i) bases += "ACGT"[rng() % 4];
        init(start);
    }
    TrimWindow(int32_t start, std::string b) : bases(std::move(b)) { init(start); }
    // Gives the reference a single match block over the whole window, so 800 bases from 700 become
    // [700, 1500) with CIGAR 800M.
    void init(int32_t start) {
        refOwner = std::make_unique<Haplotype>(bases.c_str(), bases.size(),
                                               GenomeLoc{start, start + int32_t(bases.size()), TRIM_CONTIG}, true, 0,
                                               parseCigar(std::to_string(bases.size()) + "M"));
    }
    const Haplotype& ref() const { return *refOwner; }
    // Turns a genome position into an offset in `bases`: 1000 in a window that starts at 700 gives
    // 300.
    int32_t rel(int32_t pos) const { return pos - refOwner->loc.start; }
    // The haplotype gets the location of the whole window whatever its own length, so the M and D
    // lengths of `cigar` must add up to the window length. The returned pointer is borrowed from
    // `haps`.
    Haplotype* add(std::string hapBases, const std::string& cigar, double score = 0) {
        storage.push_back(std::make_unique<std::string>(std::move(hapBases)));
        const std::string& s = *storage.back();
        haps.push_back(std::make_unique<Haplotype>(s.c_str(), s.size(), refOwner->loc, false, score, parseCigar(cigar)));
        return haps.back().get();
    }
    // Adds a haplotype flagged as reference to the trimmer's input. It is a separate object from
    // the one `ref()` returns, with the same bases, location and CIGAR.
    Haplotype* addReference() {
        haps.push_back(std::make_unique<Haplotype>(bases.c_str(), bases.size(), refOwner->loc, true, 0, refOwner->cigar));
        return haps.back().get();
    }
    // The base at `pos` changed.
    Haplotype* substitution(int32_t pos) {
        std::string s = bases;
        // An A becomes C and any other base becomes A, so the new base differs from the old one
        // whatever the random window holds there.
        s[size_t(rel(pos))] = s[size_t(rel(pos))] == 'A' ? 'C' : 'A';
        return add(s, std::to_string(bases.size()) + "M");
    }
    // `n` bases deleted after the anchor at `anchor`.
    Haplotype* deletion(int32_t anchor, int32_t n) {
        // Counts the bases up to and including the anchor. Anchor 200 with n = 3 in [0, 400) gives
        // left = 201 and 201M3D196M, which removes 201..203. The deletion must end inside the
        // window, or the second substr throws.
        const int32_t left = rel(anchor) + 1;
        std::string s = bases.substr(0, size_t(left)) + bases.substr(size_t(left + n));
        return add(s, std::to_string(left) + "M" + std::to_string(n) + "D" +
                          std::to_string(int32_t(bases.size()) - left - n) + "M");
    }
    // `ins` inserted after the base at `anchor`.
    Haplotype* insertion(int32_t anchor, const std::string& ins) {
        // The anchor stays on the left of the inserted bases: anchor 1049 in [700, 1500) with two
        // bases gives left = 350 and 350M2I450M.
        const int32_t left = rel(anchor) + 1;
        std::string s = bases.substr(0, size_t(left)) + ins + bases.substr(size_t(left));
        return add(s, std::to_string(left) + "M" + std::to_string(ins.size()) + "I" +
                          std::to_string(int32_t(bases.size()) - left) + "M");
    }
    // Lists the haplotypes in the order they were added, which matters where equal cuts compete.
    // The pointers are valid only as long as the window lives.
    std::vector<Haplotype*> all() const {
        std::vector<Haplotype*> v;
        for (const auto& h : haps) v.push_back(h.get());
        return v;
    }
};

// Takes ownership of the haplotypes the trimmer appends to `out`. Deleting in the destructor also
// covers a test that leaves early through a failed ASSERT.
struct Trimmed {
    std::vector<Haplotype*> out;
    ~Trimmed() {
        for (Haplotype* h : out) delete h;
    }
};

std::string loc(const GenomeLoc& l) {
    return "[" + std::to_string(l.start) + "," + std::to_string(l.end) + ")";
}

// Active region [900, 1200) in a window [700, 1500).
struct FirstFormCase {
    const char* name;
    bool withInsertion;
    bool eventSpanOnly;
    // Expected trimmed region, in the text form that `loc` produces; `extended` is the expected
    // region with padding.
    const char* active;
    const char* extended;
};

class TrimFirstForm : public ::testing::TestWithParam<FirstFormCase> {};

TEST_P(TrimFirstForm, Regions) {
    const FirstFormCase& c = GetParam();
    TrimWindow w(700, 800);
    w.addReference();
    w.substitution(1000);
    if (c.withInsertion) w.insertion(1049, "GT");
    TrimmerParam param = defaultTrimmerParam;
    param.eventSpanOnly = c.eventSpanOnly;
    GenomeLoc active{900, 1200, TRIM_CONTIG}, ta, te;
    Trimmed t;
    // The two regions and `t.out` are outputs. The last argument is the stream for the debug
    // listing, and null turns it off.
    trimHaplotypes(param, active, 100, w.ref(), w.all(), {}, ta, te, t.out, nullptr);
    EXPECT_EQ(loc(ta), c.active);
    EXPECT_EQ(loc(te), c.extended);
    EXPECT_STREQ(te.contigName, TRIM_CONTIG);
    // The region keeps every edit of these cases, so no two cuts become equal and none is dropped.
    EXPECT_EQ(t.out.size(), w.haps.size());
    for (const Haplotype* h : t.out) EXPECT_EQ(loc(h->loc), c.extended);
}

// A substitution at 1000 is padded by 20 on both sides, from 1000 - 20 to 1001 + 20. Adding the
// insertion keeps the whole active region, and the extended one reaches 25 further on both sides.
// With eventSpanOnly the trimmed region shrinks to the event itself while the extended region
// keeps the padding of 20.
INSTANTIATE_TEST_SUITE_P(Cases, TrimFirstForm,
                         ::testing::Values(FirstFormCase{"snp", false, false, "[980,1021)", "[980,1021)"},
                                           FirstFormCase{"snp_and_insertion", true, false, "[900,1200)",
                                                         "[875,1225)"},
                                           FirstFormCase{"event_span_only", false, true, "[1000,1001)",
                                                         "[980,1021)"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TrimHaplotypes, NoEventsLeavesOutputsAlone) {
    TrimWindow w(700, 800);
    w.addReference();
    w.addReference();
    // A recognisable value that trimming would not yield here, so any write to the region outputs
    // shows up in the comparison.
    const GenomeLoc untouched{1, 2, "x"};
    GenomeLoc ta = untouched, te = untouched;
    Trimmed t;
    trimHaplotypes(defaultTrimmerParam, GenomeLoc{900, 1200, TRIM_CONTIG}, 100, w.ref(), w.all(), {}, ta, te, t.out,
                   nullptr);
    // Reuses the same outputs as the first form, so the checks below hold only if neither form
    // touched them.
    trimHaplotypesWithPadding(defaultTrimmerParam, GenomeLoc{900, 1200, TRIM_CONTIG}, w.ref(), w.all(), {}, ta, te,
                              t.out, nullptr);
    EXPECT_TRUE(t.out.empty());
    EXPECT_EQ(loc(ta), loc(untouched));
    EXPECT_EQ(loc(te), loc(untouched));
}

TEST(TrimHaplotypes, GivenEventsCountWithoutHaplotypeEvents) {
    TrimWindow w(700, 800);
    w.addReference();
    // The only haplotype is the reference and has no events of its own, so the trimmed region can
    // come only from this one. Its offset 300 is position 1000 less the window start 700.
    HaplotypeEvent given;
    given.type = HaplotypeEvent::SUBSTITUTION;
    given.loc = GenomeLoc{1000, 1001, TRIM_CONTIG};
    given.haplotype = &w.ref();
    given.alleleOffset = 300;
    given.alleleLength = 1;
    GenomeLoc ta, te;
    Trimmed t;
    trimHaplotypes(defaultTrimmerParam, GenomeLoc{900, 1200, TRIM_CONTIG}, 100, w.ref(), w.all(), {given}, ta, te,
                   t.out, nullptr);
    EXPECT_EQ(loc(ta), "[980,1021)");
    ASSERT_EQ(t.out.size(), 1u);
    EXPECT_TRUE(t.out[0]->isRef);
}

// In the two repeat cases the expected padding is 75 plus the larger of D and E: 75 + 6 = 81 and
// 75 + 4 = 79. Without a further copy of the changed unit it is 150.
TEST(RepeatPadding, GrowsInTandemRepeatsOnly) {
    struct Case {
        const char* ref;
        const char* hap;
        const char* cigar;
        int32_t padding;
    };
    const Case cases[] = {
        {"TCACACAG", "TCACAG", "1M2D5M", 81},  // CA deleted in (CA)3: D = 6, E = 4
        {"TAG", "TG", "1M1D1M", 150},          // no further copy of the A
        {"TAAAG", "TAAAAG", "1M1I4M", 4 + 75},  // A inserted in A3: D = 3, E = 4
        {"TACGTTT", "TTTT", "1M3D3M", 150},     // ACG deleted, no repeat
    };
    for (const Case& c : cases) {
        // Starting at 50 rather than 0 keeps positions and base offsets apart, so mixing them up
        // would change the result.
        TrimWindow w(50, c.ref);
        Haplotype* h = w.add(c.hap, c.cigar);
        std::vector<HaplotypeEvent> events;
        h->getEvents(w.ref(), events, 0);
        // Guards the access to events[0] below; a failure here ends the whole test, not just this
        // case.
        ASSERT_EQ(events.size(), 1u) << c.ref;
        EXPECT_EQ(Trimmer::repeatPadding(defaultTrimmerParam, events[0], w.ref()), c.padding) << c.ref << " " << c.hap;
    }
}

// Second form: active [150, 250) in a window [0, 400), extension 25.
TEST(TrimHaplotypesWithPadding, PaddingPerEvent) {
    struct Case {
        const char* name;
        int kind;  // 0 substitution at 200, 1 deletion of 3 after 200, 2 both
        const char* active;
        const char* extended;
    };
    // The substitution gets 20 on both sides. The deletion's span [200, 204) includes its anchor,
    // and its extended region is the active region plus 25 on both sides, 150 - 25 to 250 + 25.
    // With both events the deletion decides, as its span and padding cover those of the
    // substitution.
    const Case cases[] = {
        {"substitution", 0, "[200,201)", "[180,221)"},
        {"deletion", 1, "[200,204)", "[125,275)"},
        {"both", 2, "[200,204)", "[125,275)"},
    };
    for (const Case& c : cases) {
        TrimWindow w(0, 400);
        w.addReference();
        // Kind 2 passes both conditions and so gets two haplotypes with one event each, not one
        // haplotype with two events.
        if (c.kind != 1) w.substitution(200);
        if (c.kind != 0) w.deletion(200, 3);
        GenomeLoc ta, te;
        Trimmed t;
        trimHaplotypesWithPadding(defaultTrimmerParam, GenomeLoc{150, 250, TRIM_CONTIG}, w.ref(), w.all(), {}, ta, te,
                                  t.out, nullptr);
        EXPECT_EQ(loc(ta), c.active) << c.name;
        EXPECT_EQ(loc(te), c.extended) << c.name;
    }
}

// The haplotype region after refinement, seen as the reference haplotype's
// cut: active [150, 220) in a window [0, 400), a substitution at 200.
TEST(TrimHaplotypes, RegionRefinement) {
    struct Case {
        const char* name;
        bool avoidIndelEdges, padByDeletions;
        int32_t anchor;  // deletion of 3 after it
        const char* region;
        size_t kept;
    };
    const Case cases[] = {
        // The deletion at 223..225 lies after the region [179, 221): cut away, a duplicate of the reference.
        {"plain", false, false, 222, "[179,221)", 2},
        // Its marked neighbourhood [221, 227) pushes the end out to 228.
        {"avoid_indel_edges", true, false, 222, "[179,228)", 3},
        // A deletion inside the active region: indel padding, then widened by its overlap (4 with the anchor).
        {"pad_by_deletions", false, true, 214, "[121,249)", 3},
    };
    for (const Case& c : cases) {
        TrimWindow w(0, 400);
        // Added first so that it survives when the cut deletion haplotype turns out equal to it;
        // the lookup by isRef below depends on that.
        w.addReference();
        w.substitution(200);
        w.deletion(c.anchor, 3);
        TrimmerParam param = defaultTrimmerParam;
        param.avoidIndelEdges = c.avoidIndelEdges;
        // For the deletion after 214, the active region plus 25 on both sides is [125, 245). The
        // deletion spans [214, 218) with its anchor, and widening by those 4 gives [121, 249).
        param.padByDeletions = c.padByDeletions;
        GenomeLoc ta, te;
        Trimmed t;
        trimHaplotypes(param, GenomeLoc{150, 220, TRIM_CONTIG}, 100, w.ref(), w.all(), {}, ta, te, t.out, nullptr);
        ASSERT_EQ(t.out.size(), c.kept) << c.name;
        // Searched by flag because the order of the trimmed haplotypes need not be the order of
        // the input.
        const Haplotype* ref = nullptr;
        for (const Haplotype* h : t.out)
            if (h->isRef) ref = h;
        ASSERT_NE(ref, nullptr) << c.name;
        EXPECT_EQ(loc(ref->loc), c.region) << c.name;
    }
}

// Cuts of one haplotype of the window AACCGGTTAACCGGTTAACC at [100, 120) to [105, 110).
struct CutCase {
    const char* name;
    const char* hap;
    const char* cigar;
    const char* bases;  // "" when dropped
    const char* cutCigar;
};

class TrimmerCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(TrimmerCut, CutsToRegion) {
    const CutCase& c = GetParam();
    TrimWindow w(100, "AACCGGTTAACCGGTTAACC");
    // The score 3 has no part in the cut; it is there to show that the trimmed copy carries it
    // over.
    w.add(c.hap, c.cigar, 3);
    Trimmed t;
    Trimmer::trimCigar(GenomeLoc{105, 110, TRIM_CONTIG}, w.all(), t.out);
    if (!*c.bases) {
        EXPECT_TRUE(t.out.empty());
        return;
    }
    ASSERT_EQ(t.out.size(), 1u);
    const Haplotype& h = *t.out[0];
    EXPECT_EQ(std::string(h.bases, h.len), c.bases);
    // The cut buffer must end in a terminator just past `len`, so it can also be read as a C
    // string.
    EXPECT_EQ(h.bases[h.len], '\0');
    EXPECT_EQ(cigarToString(h.cigar), c.cutCigar);
    EXPECT_EQ(loc(h.loc), "[105,110)");
    // The cut has its own base buffer and does not point into the window's strings.
    EXPECT_TRUE(h.ownsBases);
    EXPECT_EQ(h.score, 3);
}

// The region covers window offsets 5 to 9. For 7M2I13M the cut keeps two matches, the insertion
// and three matches, hence 2M2I3M. A haplotype is dropped when its first or last region base is
// deleted or an insertion sits directly before the region. An insertion directly after the last
// base is merely left out, which yields the reference cut. A deletion before the region shifts the
// haplotype offset but not the cut.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrimmerCut,
    ::testing::Values(CutCase{"reference", "AACCGGTTAACCGGTTAACC", "20M", "GTTAA", "5M"},
                      CutCase{"snp", "AACCGGATAACCGGTTAACC", "20M", "GATAA", "5M"},
                      CutCase{"insertion_inside", "AACCGGTTTTAACCGGTTAACC", "7M2I13M", "GTTTTAA", "2M2I3M"},
                      CutCase{"insertion_at_start", "AACCGTTGTTAACCGGTTAACC", "5M2I15M", "", ""},
                      CutCase{"insertion_at_end_lost", "AACCGGTTAAGGCCGGTTAACC", "10M2I10M", "GTTAA", "5M"},
                      CutCase{"deletion_inside", "AACCGGTACCGGTTAACC", "7M2D11M", "GTA", "2M2D1M"},
                      CutCase{"deletion_at_start", "AACCGTAACCGGTTAACC", "5M2D13M", "", ""},
                      CutCase{"deletion_at_last", "AACCGGTTACCGGTTAACC", "9M1D10M", "", ""},
                      CutCase{"deletion_before_region", "AACGGTTAACCGGTTAACC", "3M1D16M", "GTTAA", "5M"}),
    [](const auto& info) { return std::string(info.param.name); });

// Scores serve as labels for the inputs. Haplotypes 1 and 2 both cut to GTTAA and only 1 remains.
// The five-base cuts precede the six-base GTTTAA, and among equal lengths GATAA sorts before
// GTTAA.
TEST(TrimCigarSet, EarliestOfEqualCutsWinsShortestFirst) {
    TrimWindow w(100, "AACCGGTTAACCGGTTAACC");
    w.add("TACCGGTTAACCGGTTAACC", "20M", 1);       // differs outside [105, 110)
    w.add("AACCGGTTAACCGGTTAAGC", "20M", 2);       // equal cut, later
    w.add("AACCGGTTTAACCGGTTAACC", "7M1I13M", 3);  // longer cut
    w.add("AACCGGATAACCGGTTAACC", "20M", 4);       // same length, A < T at the third base
    Trimmed t;
    Trimmer::trimCigar(GenomeLoc{105, 110, TRIM_CONTIG}, w.all(), t.out);
    std::vector<std::string> got;
    for (const Haplotype* h : t.out) got.push_back(std::string(h->bases, h->len) + "/" + std::to_string(int(h->score)));
    EXPECT_EQ(got, (std::vector<std::string>{"GATAA/4", "GTTAA/1", "GTTTAA/3"}));
}

TEST(TrimHaplotypes, DebugListing) {
    TrimWindow w(0, "ACGTACGTACGTACGTACGT");
    w.addReference();
    w.substitution(10);
    GenomeLoc ta, te;
    Trimmed t;
    char* buf = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    trimHaplotypes(defaultTrimmerParam, GenomeLoc{5, 15, TRIM_CONTIG}, 100, w.ref(), w.all(), {}, ta, te, t.out, f);
    // Closing comes before reading, since open_memstream guarantees the buffer and size only after
    // a flush or close. The buffer then belongs to the caller and is released with free.
    std::fclose(f);
    const std::string text(buf, size);
    free(buf);
    ASSERT_EQ(t.out.size(), 2u);
    // The listing shifts half-open positions to 1-based inclusive ones, so [5, 15) prints as 6-15.
    // The extended region would reach past both ends of this 20-base window and is clipped to
    // 1-20.
    std::string want = "after trim :\nactive region chr1:6-15\nextended active region chr1:1-20\nhaplotype region "
                       "chr1:1-20\n";
    const Haplotype* ref = t.out[0]->isRef ? t.out[0] : t.out[1];
    // Renders a haplotype's events through printEvents itself, so the comparison checks the layout
    // of the listing and not the format of an event.
    auto listed = [&](const Haplotype* h) {
        char* b = nullptr;
        size_t n = 0;
        FILE* g = open_memstream(&b, &n);
        h->printEvents(g, w.ref(), false);
        std::fclose(g);
        std::string s(b, n);
        free(b);
        return s;
    };
    // The reference appears twice, once under its own heading and once under its index in the
    // output.
    want += "refHaplotype : " + listed(ref) + "\n0 : " + listed(t.out[0]) + "\n1 : " + listed(t.out[1]) + "\n";
    EXPECT_EQ(text, want);
    // Checks one event independently of `listed`: the substitution at 0-based 10 prints as 11-11.
    EXPECT_NE(text.find("events=EventMap{chr1:11-11/"), std::string::npos);
}

}  // namespace
