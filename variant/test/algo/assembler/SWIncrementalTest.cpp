// The incremental alternate-major mode against the first form and the
// reference engine: groups of haplotypes sharing prefixes and suffixes under
// stitch 0, 1 and 2, row reuse, the split at any row, and the contract.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>

#include "SWTestKit.h"
#include "algo/assembler/haplotype/CigarUtils.h"
#include "algo/assembler/sw/SWAffine.h"
#include "algo/assembler/sw/SWEngineAR.h"
#include "algo/assembler/sw/SWEngineFactory.h"
#include "algo/assembler/sw/SWEngineOrig.h"
#include "base/Exception.h"
#include "readdata/read/Read.h"
#include "support/TestSupport.h"

using namespace swtest;
using SMITHWATERMAN::SWEngineAR;

namespace {

// Match, mismatch, gap open, gap extend. The first base of a gap pays only the open score, as
// rescore() counts it, so a gap of three costs -260 - 2 * 11 = -282.
const SWParameters INCREMENTAL_DEFAULT(200, -150, -260, -11);
// Put on both ends of a reference and of its alternates, so two padded alternates always share at
// least ten leading and ten trailing letters.
const std::string INCREMENTAL_PAD(10, 'N');

// The SSE4.1 form is listed only where the processor has it, so tests looping over this list need
// no check of their own.
std::vector<std::string> arEngines() {
    std::vector<std::string> names = {"base-ar", "sse2-ar"};
    if (SMITHWATERMAN::processorHasSse41()) names.push_back("sse4-ar");
    return names;
}

// The factory hands back the base type, while setStitch() and setReference() belong to the
// alternate-major type. The cast is made while e still owns the engine; release() then gives it up
// without deleting it, and owned takes over.
std::unique_ptr<SWEngineAR> arEngine(const std::string& name, int stitch) {
    auto e = SMITHWATERMAN::newEngine(name);
    auto* ar = dynamic_cast<SWEngineAR*>(e.get());
    EXPECT_NE(ar, nullptr) << name;
    e.release();
    std::unique_ptr<SWEngineAR> owned(ar);
    owned->setStitch(stitch);
    return owned;
}

// Draws once per letter and never gives an N. A length of 0 gives an empty string, which
// EverySplitRow relies on for alternates without extra ends.
std::string randomBases(std::mt19937& rng, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "ACGT"[rng() % 4];
    return s;
}

// A reference and up to `count` distinct haplotypes, each a subset of six
// edits (substitutions, insertions, deletions) inside the middle of it.
struct Group {
    // Includes the pads when the group is padded, so offsets and ends count from the first pad
    // letter.
    std::string ref;
    // Distinct and in sorted order. splitHint() looks from each entry to the next, so the order
    // must stay as it is until the group is aligned.
    std::vector<std::string> alts;
};

// Six edits give 63 non-empty subsets, so a count of 64 yields at most 63 alternates. The middle
// half of refLen must touch at least six blocks of four positions, or the drawing loop below never
// ends; the shortest length used, 60, has positions 15 to 44, which touch nine.
Group makeGroup(std::mt19937& rng, int count, int refLen, bool padded) {
    Group g;
    g.ref = randomBases(rng, refLen);
    struct Edit {
        int pos, kind;  // 0 substitution, 1 insertion, 2 deletion
        std::string ins;
        int delLen;
    };
    // Both an insertion text and a deletion length are drawn whatever the kind. The braces
    // evaluate their parts from left to right, so a seed always gives the same edits.
    std::vector<Edit> edits;
    const int lo = refLen / 4, span = refLen / 2;
    std::set<int> taken;
    while (edits.size() < 6) {
        const int pos = lo + int(rng() % unsigned(span));
        // At most one edit per block of four positions, which also makes all positions different
        // and the sort below unambiguous.
        if (taken.count(pos / 4)) continue;
        taken.insert(pos / 4);
        edits.push_back({pos, int(rng() % 3), randomBases(rng, 1 + int(rng() % 3)), 1 + int(rng() % 3)});
    }
    // Highest position first: an insertion or deletion moves only the letters behind it, so the
    // positions of the edits still to be applied stay valid.
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.pos > b.pos; });
    std::set<std::string> seen;
    // Bit k of the mask selects edit k, so mask 5 applies edits 0 and 2. Mask 0, the unchanged
    // reference, is left out.
    for (int mask = 1; mask < 64 && int(g.alts.size()) < count; ++mask) {
        std::string h = g.ref;
        for (size_t k = 0; k < edits.size(); ++k) {
            if (!(mask >> k & 1)) continue;
            const Edit& e = edits[k];
            // The new letter always differs from the old one: A becomes C, anything else becomes
            // A.
            if (e.kind == 0) h[size_t(e.pos)] = h[size_t(e.pos)] == 'A' ? 'C' : 'A';
            if (e.kind == 1) h.insert(size_t(e.pos), e.ins);
            if (e.kind == 2) h.erase(size_t(e.pos), size_t(e.delLen));
        }
        // Different subsets can give the same string. With edits at 7 and 8, a deletion of three
        // from 7 also removes the letter substituted at 8, so the subset with both equals the one
        // with the deletion alone.
        if (seen.insert(h).second) g.alts.push_back(h);
    }
    // Padding comes after the edits, whose positions count from the start of the unpadded
    // reference.
    if (padded) {
        g.ref = INCREMENTAL_PAD + g.ref + INCREMENTAL_PAD;
        for (std::string& a : g.alts) a = INCREMENTAL_PAD + a + INCREMENTAL_PAD;
    }
    // Sorting brings alternates with long common prefixes next to each other, which is what row
    // reuse between successive calls feeds on.
    std::sort(g.alts.begin(), g.alts.end());
    return g;
}

// Where the next alternate's shared suffix starts, -1 for the last.
int32_t splitHint(const std::vector<std::string>& alts, size_t k) {
    if (k + 1 >= alts.size()) return -1;
    const std::string &a = alts[k], &b = alts[k + 1];
    size_t s = 0;
    while (s < std::min(a.size(), b.size()) && a[a.size() - 1 - s] == b[b.size() - 1 - s]) ++s;
    // The suffix length becomes an index into the current alternate: ACGTT followed by ACTT shares
    // TT, so the result is 5 - 2 = 3. Two equal alternates give 0.
    return int32_t(a.size() - s);
}

// Sets the reference once and then aligns the alternates in order on the same engine, so rows can
// carry over from one to the next. With hints off, each call gets -1, as the last alternate does.
std::vector<Outcome> alignGroup(SWEngineAR& engine, const Group& g, int strategy, bool hints = true) {
    // The longest alternate has to be known before setReference(), because align() throws for one
    // longer than the announced maximum.
    size_t maxLen = 0;
    for (const std::string& a : g.alts) maxLen = std::max(maxLen, a.size());
    engine.setReference(g.ref.data(), int32_t(g.ref.size()), int32_t(maxLen), INCREMENTAL_DEFAULT, strategy);
    std::vector<Outcome> out;
    for (size_t k = 0; k < g.alts.size(); ++k) {
        std::vector<CigarOp> cigar;
        SWResult r(&cigar);
        engine.align(g.alts[k].data(), int32_t(g.alts[k].size()), r, hints ? splitHint(g.alts, k) : -1);
        // The tie flags and indelShiftable are not copied from the result, so an Outcome from here
        // equals one from runEngine() only after those fields are cleared there.
        out.push_back({cigarToString(cigar), r.score, r.alignmentOffset, r.refEnd, r.altEnd});
    }
    return out;
}

// The score of a strategy-0 alignment recomputed from its CIGAR.
int32_t rescore(const std::string& ref, const std::string& alt, const std::string& cigarText, int32_t offset) {
    // r walks the reference from the offset and a walks the alternate from 0. ACTA against ACGTA
    // at offset 0 with 2M1D2M scores 4 * 200 - 260 = 540 and ends with a = 4 and r = 5. The offset
    // must not be negative, since it indexes the reference directly.
    int32_t score = 0, r = offset, a = 0;
    size_t i = 0;
    while (i < cigarText.size()) {
        size_t used = 0;
        // stoi() stops at the operation letter and reports the digits it read. At the start of
        // 12M1I9M it gives n = 12 and used = 2, so the letter is at index 2 and the next length at
        // index 3.
        const int n = std::stoi(cigarText.substr(i), &used);
        const char op = cigarText[i + used];
        i += used + 1;
        // A clip uses up alternate letters without any score.
        if (op == 'S') a += n;
        if (op == 'M')
            for (int k = 0; k < n; ++k, ++r, ++a)
                score += ref[size_t(r)] == alt[size_t(a)] ? INCREMENTAL_DEFAULT.matchScore
                                                          : INCREMENTAL_DEFAULT.mismatchScore;
        if (op == 'I' || op == 'D') score += INCREMENTAL_DEFAULT.gapOpen + (n - 1) * INCREMENTAL_DEFAULT.gapExtend;
        if (op == 'I') a += n;
        if (op == 'D') r += n;
    }
    // The operations must cover the whole alternate, clips included. The reference may be left
    // uncovered at its end, but not overrun.
    EXPECT_EQ(a, int32_t(alt.size())) << cigarText;
    EXPECT_LE(r, int32_t(ref.size())) << cigarText;
    return score;
}

// Padded groups of 16 to 64: every stitch value gives the reference
// engine's scores, and its CIGARs wherever its path has no tie.
TEST(SWIncremental, PaddedGroupsMatchTheReferenceEngine) {
    std::mt19937 rng(11);
    int compared = 0;
    for (int round = 0; round < 4; ++round) {
        // The rounds ask for 16, 32, 48 and 64 haplotypes on references of 140, 180, 220 and 260
        // bases before padding.
        const Group g = makeGroup(rng, 16 + 16 * round, 140 + 40 * round, true);
        std::vector<Outcome> want;
        std::vector<bool> unique;
        for (const std::string& alt : g.alts) {
            std::vector<CigarOp> cigar;
            SWResult r(&cigar);
            SMITHWATERMAN::align(0, r, g.ref.data(), int32_t(g.ref.size()), alt.data(), int32_t(alt.size()),
                                 INCREMENTAL_DEFAULT);
            want.push_back({cigarToString(cigar), r.score, r.alignmentOffset, r.refEnd, r.altEnd});
            // Only with both tie flags clear is the best path taken as unique. With a tie, another
            // CIGAR of the same score is just as good, so only the score is compared.
            unique.push_back(!r.tieFlag && !r.tieFlagLow);
        }
        for (const std::string& name : arEngines()) {
            for (int stitch : {0, 1, 2}) {
                auto engine = arEngine(name, stitch);
                const std::vector<Outcome> got = alignGroup(*engine, g, SW_OVERHANG_CLIP);
                for (size_t k = 0; k < got.size(); ++k) {
                    SCOPED_TRACE(name + " stitch " + std::to_string(stitch) + " " + g.alts[k]);
                    EXPECT_EQ(got[k].score, want[k].score);
                    // Checked for tied haplotypes too: whichever path was picked must be a real
                    // alignment worth the reported score.
                    EXPECT_EQ(rescore(g.ref, g.alts[k], got[k].cigar, got[k].offset), got[k].score);
                    if (!unique[k]) continue;
                    ++compared;
                    EXPECT_EQ(got[k].cigar, want[k].cigar);
                    EXPECT_EQ(got[k].offset, want[k].offset);
                    EXPECT_EQ(got[k].refEnd, want[k].refEnd);
                    EXPECT_EQ(got[k].altEnd, want[k].altEnd);
                }
            }
        }
    }
    // Keeps the test from passing with hardly any CIGAR compared. Each untied haplotype counts
    // once per engine and stitch value, six times with two engines and nine with three.
    EXPECT_GT(compared, 100);
}

// Unpadded alternates with free ends, split at every kind of row: the
// scores of the first form, and CIGARs that score what they claim.
TEST(SWIncremental, UnpaddedScoresEqualTheFirstForm) {
    std::mt19937 rng(5);
    // These are the two strategies that have an incremental mode.
    for (int strategy : {int(SW_OVERHANG_CLIP), int(SW_OVERHANG_EXTEND)}) {
        for (int round = 0; round < 6; ++round) {
            const Group g = makeGroup(rng, 24, 60 + 20 * round, false);
            auto first = SMITHWATERMAN::newEngine("base-ar");
            for (int stitch : {1, 2}) {
                auto engine = arEngine("base-ar", stitch);
                const std::vector<Outcome> got = alignGroup(*engine, g, strategy);
                for (size_t k = 0; k < got.size(); ++k) {
                    SCOPED_TRACE("strategy " + std::to_string(strategy) + " stitch " + std::to_string(stitch) + " " +
                                 g.alts[k]);
                    // The same engine type, used through runEngine(), supplies the expected score.
                    // CIGARs are not compared with it; under strategy 0 they are rescored instead.
                    const Outcome want = runEngine(*first, g.ref, g.alts[k], strategy, INCREMENTAL_DEFAULT);
                    EXPECT_EQ(got[k].score, want.score);
                    // Strategy 3 can give a negative offset when the alternate hangs over the
                    // reference start, and rescore() cannot index from there.
                    if (strategy == SW_OVERHANG_CLIP) {
                        EXPECT_EQ(rescore(g.ref, g.alts[k], got[k].cigar, got[k].offset), got[k].score);
                    }
                }
            }
        }
    }
}

// One pair split at each alternate row, against shifted, clipped and
// unrelated references.
TEST(SWIncremental, EverySplitRow) {
    std::mt19937 rng(3);
    auto first = SMITHWATERMAN::newEngine("orig");
    auto engine = arEngine("base-ar", 2);
    for (int round = 0; round < 12; ++round) {
        const std::string core = randomBases(rng, 30);
        // Every third round takes an unrelated reference of 25 bases. The others put the core at
        // offset 5 of a reference of 39.
        const std::string ref =
            round % 3 == 0 ? randomBases(rng, 25) : randomBases(rng, 5) + core + randomBases(rng, 4);
        std::string alt = core;
        // Odd rounds put two extra letters somewhere in the core, so some of the split rows fall
        // before, inside and after an insertion.
        if (round % 2) alt.insert(size_t(10 + rng() % 10), randomBases(rng, 2));
        alt = randomBases(rng, round % 4) + alt + randomBases(rng, round % 5);
        const Outcome want = runEngine(*first, ref, alt, SW_OVERHANG_CLIP, INCREMENTAL_DEFAULT);
        // -1 stands for no following alternate and 0 for a suffix that takes in the whole
        // alternate. The score must not depend on where the split falls.
        for (int32_t hint = -1; hint < int32_t(alt.size()); ++hint) {
            engine->setReference(ref.data(), int32_t(ref.size()), int32_t(alt.size()), INCREMENTAL_DEFAULT,
                                 SW_OVERHANG_CLIP);
            std::vector<CigarOp> cigar;
            SWResult r(&cigar);
            engine->align(alt.data(), int32_t(alt.size()), r, hint);
            SCOPED_TRACE(ref + " " + alt + " hint " + std::to_string(hint));
            EXPECT_EQ(r.score, want.score);
            EXPECT_EQ(rescore(ref, alt, cigarToString(cigar), r.alignmentOffset), r.score);
        }
    }
}

// The alternate is the reference followed by 30 more letters, so the best alignment uses up the
// reference at row 40 and the rest is clipped.
TEST(SWIncremental, EndInsideTheForwardHalfClipsTheRest) {
    std::mt19937 rng(9);
    const std::string ref = randomBases(rng, 40);
    const std::string alt = ref + randomBases(rng, 30);
    auto engine = arEngine("base-ar", 1);
    engine->setReference(ref.data(), int32_t(ref.size()), int32_t(alt.size()), INCREMENTAL_DEFAULT, SW_OVERHANG_CLIP);
    std::vector<CigarOp> cigar;
    SWResult r(&cigar);
    // A shared suffix starting at 60 puts the split 20 rows behind the end of the alignment. The
    // clip must still cover letters 40 to 69, on both sides of the split, giving 30S.
    engine->align(alt.data(), int32_t(alt.size()), r, 60);
    EXPECT_EQ(cigarToString(cigar), "40M30S");
    EXPECT_EQ(r.score, 40 * 200);
    EXPECT_EQ(r.alignmentOffset, 0);
    EXPECT_EQ(r.refEnd, 40);
    EXPECT_EQ(r.altEnd, 40);
}

// incrementalRows() is a running total over the calls since it is read after each one without a
// reset. The first call computes one row per alternate letter.
TEST(SWIncremental, SameAlternateTwiceComputesNoRows) {
    std::mt19937 rng(2);
    const Group g = makeGroup(rng, 2, 120, true);
    for (int stitch : {1, 2}) {
        auto engine = arEngine("sse2-ar", stitch);
        Group twice = g;
        twice.alts = {g.alts[0], g.alts[0]};
        engine->setReference(g.ref.data(), int32_t(g.ref.size()), int32_t(g.alts[0].size()), INCREMENTAL_DEFAULT, 0);
        std::vector<Outcome> results;
        std::vector<uint64_t> rows;
        for (int k = 0; k < 2; ++k) {
            std::vector<CigarOp> cigar;
            SWResult r(&cigar);
            engine->align(g.alts[0].data(), int32_t(g.alts[0].size()), r, -1);
            results.push_back({cigarToString(cigar), r.score, r.alignmentOffset, r.refEnd, r.altEnd});
            rows.push_back(engine->incrementalRows());
        }
        EXPECT_EQ(results[0], results[1]);
        EXPECT_EQ(rows[0], g.alts[0].size());
        // With stitch 1 the second call finds all its rows already there and the total stands
        // still. Stitch 2 computes them again, which doubles it.
        EXPECT_EQ(rows[1], stitch == 1 ? rows[0] : 2 * rows[0]);
    }
}

// Stitch 1 and stitch 2 must give equal results in every field alignGroup() fills, so reuse saves
// work without changing an alignment.
TEST(SWIncremental, ReuseComputesOnlyTheDifferingRows) {
    std::mt19937 rng(4);
    const Group g = makeGroup(rng, 64, 300, true);
    auto reuse = arEngine("base-ar", 1), fresh = arEngine("base-ar", 2);
    EXPECT_EQ(alignGroup(*reuse, g, 0), alignGroup(*fresh, g, 0));
    // Reuse must compute less than a third of the rows. Multiplying instead of dividing keeps the
    // comparison exact: against 19000 fresh rows, 6333 pass and 6334 fail.
    EXPECT_LT(reuse->incrementalRows() * 3, fresh->incrementalRows());
}

// stitch 0 and the strategies without incremental mode run the first form.
TEST(SWIncremental, OtherwiseTheFirstForm) {
    std::mt19937 rng(6);
    const Group g = makeGroup(rng, 16, 80, false);
    for (int strategy = 0; strategy <= 4; ++strategy) {
        for (int stitch : {0, 1}) {
            // Stitch 1 under strategies 0 and 3 does run incrementally, so it is left out here.
            // Stitch 0 is tried with all five strategies and stitch 1 with 1, 2 and 4.
            if (stitch == 1 && (strategy == 0 || strategy == 3)) continue;
            auto engine = arEngine("sse2-ar", stitch);
            auto first = SMITHWATERMAN::newEngine("sse2-ar");
            const std::vector<Outcome> got = alignGroup(*engine, g, strategy);
            for (size_t k = 0; k < got.size(); ++k) {
                Outcome want = runEngine(*first, g.ref, g.alts[k], strategy, INCREMENTAL_DEFAULT);
                // alignGroup() does not fill these three fields, so they are cleared before whole
                // Outcomes are compared.
                want.tieFlagLow = want.tieFlag = want.indelShiftable = 0;
                EXPECT_EQ(got[k], want) << strategy << " " << stitch;
            }
            // Equal results alone would not show which form ran; a row count of zero does.
            EXPECT_EQ(engine->incrementalRows(), 0u);
        }
    }
}

// The SSE4.1 forward row against the scalar one: every H, vertical gap and
// trace byte, over rows of every length mod 4 (the scalar tail) and scores
// drawn from few values, so that ties between the three states abound.
TEST(SWIncremental, VectorRowEqualsTheScalarRow) {
    // The SSE4.1 row is called directly below, without the engine factory, so the processor has to
    // be checked first.
    if (!SMITHWATERMAN::processorHasSse41()) GTEST_SKIP() << "no SSE4.1";
    struct Case {
        // spread sets how many different values the scores are drawn from: 2 * spread + 1, so a
        // small one makes equal scores frequent.
        int32_t open, extend, cols, spread;
    };
    // The widths include rows shorter than one vector of four 32-bit lanes (1 and 3), exact
    // multiples (4 and 64) and every remainder. The gap scores include extending dearer than
    // opening (-5, -30), both equal (-11, -11) and both free.
    const Case cases[] = {
        {-260, -11, 1, 3}, {-260, -11, 3, 3},  {-260, -11, 4, 3}, {-260, -11, 7, 400}, {-260, -11, 33, 3},
        {-30, -5, 150, 2}, {-30, -5, 301, 60}, {-5, -30, 41, 2},  {0, 0, 17, 1},       {-11, -11, 64, 4},
    };
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        for (int round = 0; round < 20; ++round) {
            const size_t n = size_t(c.cols);
            std::vector<int32_t> profile(n), hPrev(n), vIn(n);
            // Gives a multiple of scale from 0 to 2 * spread * scale; with spread 3 and scale 11
            // that is one of 0, 11, up to 66.
            const auto draw = [&](int32_t scale) { return int32_t(rng() % unsigned(2 * c.spread + 1)) * scale; };
            for (size_t k = 0; k < n; ++k) {
                profile[k] = rng() % 2 ? 200 : -150;
                hPrev[k] = draw(11) - 100;
                // Centred on hPrev + open, the score of opening a gap from the previous row. When
                // the draw hits its middle value, one time in about seven for spread 3, the
                // incoming gap equals it exactly.
                vIn[k] = hPrev[k] + c.open + draw(11) - 11 * c.spread;
            }
            std::vector<int32_t> hWant(n), vWant(n), hGot(n), vGot(n);
            std::vector<uint8_t> tWant(n), tGot(n);
            SMITHWATERMAN::affine::fillAlternateRow(profile.data(), hPrev.data(), hWant.data(), vIn.data(),
                                                    vWant.data(), c.cols, c.open, c.extend, tWant.data());
            SMITHWATERMAN::affine::fillAlternateRowSse41(profile.data(), hPrev.data(), hGot.data(), vIn.data(),
                                                         vGot.data(), c.cols, c.open, c.extend, tGot.data());
            const std::string at = std::to_string(c.open) + "/" + std::to_string(c.extend) + " cols " +
                                   std::to_string(c.cols) + " round " + std::to_string(round);
            EXPECT_EQ(hGot, hWant) << at;
            EXPECT_EQ(vGot, vWant) << at;
            EXPECT_EQ(tGot, tWant) << at;
        }
    }
}

// The maximum given to setReference() is 5 and the alternate has 6 letters. The refusal comes from
// align(), where the length is first known.
TEST(SWIncremental, AlternateLongerThanMaxAltLenRefused) {
    auto engine = arEngine("base-ar", 1);
    const std::string ref = "ACGTACGTAC", alt = "ACGTAC";
    engine->setReference(ref.data(), int32_t(ref.size()), 5, INCREMENTAL_DEFAULT, SW_OVERHANG_CLIP);
    std::vector<CigarOp> cigar;
    SWResult r(&cigar);
    EXPECT_THROW_MSG(engine->align(alt.data(), int32_t(alt.size()), r, -1), RuntimeError,
                     "Smith-Waterman: alt_len <= max_len does not hold");
}

// Fifteen haplotypes are aligned one by one, sixteen through the shared
// incremental aligner: their CIGARs agree wherever the one-by-one path does
// not realign (fewer than four operations) and the optimum is unique.
TEST(HaplotypeCigars, FifteenAndSixteenAgree) {
    std::mt19937 rng(8);
    const std::string ref = randomBases(rng, 200);
    // The first haplotype is the reference itself. The other fifteen carry one edit each, at
    // positions 20 to 160, taking substitution, insertion and deletion in turn.
    std::vector<std::string> haps = {ref};
    for (int k = 0; haps.size() < 16; ++k) {
        std::string h = ref;
        const size_t p = size_t(20 + 10 * k);
        if (k % 3 == 0) h[p] = h[p] == 'A' ? 'T' : 'A';
        if (k % 3 == 1) h.insert(p, randomBases(rng, 1 + k % 4));
        if (k % 3 == 2) h.erase(p, size_t(1 + k % 5));
        haps.push_back(h);
    }
    // The pointers borrow from the strings in haps, so they are taken only once haps is complete,
    // and haps must not change until both calls are done.
    std::vector<std::pair<const char*, int32_t>> input;
    for (const std::string& h : haps) input.emplace_back(h.data(), int32_t(h.size()));
    std::vector<std::vector<CigarOp>> sixteen, fifteen;
    computeHaplotypeCigars(sixteen, ref.data(), int32_t(ref.size()), input);
    // Dropping the last entry leaves the same first fifteen, so index i means the same haplotype
    // in both results.
    input.pop_back();
    computeHaplotypeCigars(fifteen, ref.data(), int32_t(ref.size()), input);
    ASSERT_EQ(sixteen.size(), 16u);
    ASSERT_EQ(fifteen.size(), 15u);
    const std::string paddedRef = INCREMENTAL_PAD + ref + INCREMENTAL_PAD;
    int compared = 0;
    for (size_t i = 0; i < 15; ++i) {
        SCOPED_TRACE(haps[i]);
        ASSERT_FALSE(sixteen[i].empty());
        ASSERT_FALSE(fifteen[i].empty());
        const std::string padded = INCREMENTAL_PAD + haps[i] + INCREMENTAL_PAD;
        std::vector<CigarOp> cigar;
        SWResult r(&cigar);
        // This run only supplies the tie flags, on padded sequences; its CIGAR is not compared.
        SMITHWATERMAN::align(0, r, paddedRef.data(), int32_t(paddedRef.size()), padded.data(), int32_t(padded.size()),
                             INCREMENTAL_DEFAULT);
        // A haplotype with a single indel normally has three operations, such as 30M2I170M, and so
        // stays in the comparison.
        if (r.tieFlag || r.tieFlagLow || fifteen[i].size() >= 4) continue;
        ++compared;
        EXPECT_EQ(cigarToString(sixteen[i]), cigarToString(fifteen[i]));
    }
    // At least ten of the fifteen must survive the filter above, so that the test cannot pass by
    // skipping nearly everything.
    EXPECT_GE(compared, 10);
}

// Haplotypes flagged as not needed: every other haplotype keeps the CIGAR
// it gets without flags (the same aligner, the same rows before it), one by
// one (fewer than 16) and through the shared aligner.
struct SkipCase {
    const char* name;
    int haplotypes;
    // Receives the index in the shuffled order and the number of haplotypes. A plain function
    // pointer is enough because the lambdas below capture nothing.
    bool (*flagged)(size_t i, size_t n);
};

class HaplotypeCigarsSkip : public ::testing::TestWithParam<SkipCase> {};

TEST_P(HaplotypeCigarsSkip, OthersUnchanged) {
    const SkipCase& c = GetParam();
    std::mt19937 rng(31);
    const Group g = makeGroup(rng, c.haplotypes, 160, false);
    // makeGroup() may return fewer than asked for, and the count decides whether the haplotypes go
    // one by one or through the shared aligner, so it must be exact.
    ASSERT_EQ(int(g.alts.size()), c.haplotypes);
    // Out of sorted order, as an assembly hands them over.
    std::vector<std::string> haps = g.alts;
    std::shuffle(haps.begin(), haps.end(), rng);
    std::vector<std::pair<const char*, int32_t>> input;
    for (const std::string& h : haps) input.emplace_back(h.data(), int32_t(h.size()));
    std::vector<bool> unneeded(haps.size());
    for (size_t i = 0; i < haps.size(); ++i) unneeded[i] = c.flagged(i, haps.size());
    std::vector<std::vector<CigarOp>> all, some;
    computeHaplotypeCigars(all, g.ref.data(), int32_t(g.ref.size()), input);
    computeHaplotypeCigars(some, g.ref.data(), int32_t(g.ref.size()), input, &unneeded);
    ASSERT_EQ(some.size(), haps.size());
    for (size_t i = 0; i < haps.size(); ++i) {
        SCOPED_TRACE(haps[i]);
        // A flagged haplotype may come back empty or with a CIGAR. If it has one, it must be the
        // same as without flags.
        if (unneeded[i]) {
            if (!some[i].empty()) {
                EXPECT_EQ(cigarToString(some[i]), cigarToString(all[i]));
            }
            continue;
        }
        // An unflagged haplotype must have a CIGAR; comparing the texts alone would accept two
        // empty ones.
        EXPECT_FALSE(some[i].empty());
        EXPECT_EQ(cigarToString(some[i]), cigarToString(all[i]));
    }
}

// Twelve haplotypes stay below the limit of 16 and the other cases reach it, SharedAll exactly.
// SharedAllButOne keeps a single haplotype among flagged ones, and SharedNone checks that passing
// flags changes nothing by itself. The names become test names, so they may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Flags, HaplotypeCigarsSkip,
    ::testing::Values(SkipCase{"OneByOneEveryOther", 12, [](size_t i, size_t) { return i % 2 == 1; }},
                      SkipCase{"SharedEveryOther", 40, [](size_t i, size_t) { return i % 2 == 1; }},
                      SkipCase{"SharedAllButOne", 20, [](size_t i, size_t) { return i != 7; }},
                      SkipCase{"SharedNone", 20, [](size_t, size_t) { return false; }},
                      SkipCase{"SharedAll", 16, [](size_t, size_t) { return true; }}),
    [](const ::testing::TestParamInfo<SkipCase>& info) { return std::string(info.param.name); });

}  // namespace
