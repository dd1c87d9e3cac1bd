// The sequence toolkit against naive string versions: random cases from one
// seeded generator (a failure names its seed), each run with a fresh pool per
// case and with one small pool reused by all cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>

#include "algo/TNsv/seq/BreakendJoin.h"
#include "algo/TNsv/seq/BreakendSeq.h"
#include "algo/TNsv/seq/PackedSeq.h"
#include "algo/TNsv/seq/SeqText.h"
#include "support/TestSupport.h"

namespace {

constexpr int CASES = 10000;
// Case i is seeded with BASE_SEED + i, so a seed named by a failure reproduces that case alone,
// without the ones before it.
constexpr uint64_t BASE_SEED = 20261217;

std::string randomBases(std::mt19937_64& rng, size_t n) {
    std::string s(n, 'A');
    for (char& c : s) c = "ACGT"[rng() & 3];
    return s;
}

// Both ends are included. The standard distribution requires lo <= hi, so callers have to choose
// bounds that cannot cross.
int64_t uniform(std::mt19937_64& rng, int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
}

// `text` with each base changed with probability 1/rate (0: unchanged).
std::string mutate(std::mt19937_64& rng, std::string text, int rate) {
    // The base's index from 0 to 3 is XORed with 1, 2 or 3, which gives another valid index and
    // never the same one: C is 1, and 1 ^ 3 = 2 is G. The text must hold only A, C, G and T, and a
    // rate of 1 changes every base.
    if (rate > 0)
        for (char& c : text)
            if (uniform(rng, 0, rate - 1) == 0) c = "ACGT"[("ACGT" + std::string()).find(c) ^ (1 + (rng() % 3))];
    return text;
}

enum class PoolUse { FRESH, REUSED };

class SeqProperty : public testing::TestWithParam<PoolUse> {
protected:
    // How many cases a property runs: CASES, but a tenth of them with a fresh
    // pool in a sanitizer build, where each new pool's zeroed block costs
    // many times more. Counts of kinds of cases are checked per case.
    int cases() const { return GetParam() == PoolUse::FRESH && testkit::underSanitizer() ? CASES / 10 : CASES; }
    // Runs `body` on cases() generators seeded BASE_SEED + i; stops at the
    // first failing case and names its seed.
    template <typename Body>
    void forCases(Body body) {
        // An ASSERT inside `body` only returns from that body, so the loop condition is what ends
        // the run after a failure. Later forCases calls in the same test then run no cases.
        const int n = cases();
        for (int i = 0; i < n && !HasFailure(); ++i) {
            uint64_t seed = BASE_SEED + static_cast<uint64_t>(i);
            SCOPED_TRACE("seed " + std::to_string(seed));
            std::mt19937_64 rng(seed);
            // Replacing the pool frees the previous case's blocks, so packed pointers must not be
            // kept from one case to the next. With REUSED the pool made with the fixture serves
            // every case.
            if (GetParam() == PoolUse::FRESH) pool_ = std::make_unique<SeqBlockPool>();
            body(rng);
        }
    }
    // `text` packed from base `at`, in `slack` further zero words.
    uint64_t* pack(const std::string& text, size_t at = 0, size_t slack = 0) {
        uint64_t* words = pool_->allocate(packedWordCount(at + text.size()) + slack);
        packBases(words, at, text.data(), text.size());
        return words;
    }

    std::unique_ptr<SeqBlockPool> pool_ = std::make_unique<SeqBlockPool>(4096);
};

int64_t naiveForward(const std::string& x, int64_t i, const std::string& y, int64_t j, int64_t n) {
    // A zero or negative `n` returns 0 without reading either text, so callers may then pass
    // indices that lie outside. For a positive `n` both ranges must be inside their texts.
    int64_t k = 0;
    while (k < n && x[i + k] == y[j + k]) ++k;
    return std::max<int64_t>(k, 0);
}

int64_t naiveBackward(const std::string& x, int64_t i, const std::string& y, int64_t j, int64_t n) {
    // Compares x[i] with y[j] first and then walks towards the front, so `i` and `j` are the last
    // bases of the two ranges.
    int64_t k = 0;
    while (k < n && x[i - k] == y[j - k]) ++k;
    return std::max<int64_t>(k, 0);
}

TEST_P(SeqProperty, PackUnpackAndSplitPoint) {
    forCases([&](std::mt19937_64& rng) {
        BreakendSeq rec;
        rec.side = rng() & 1 ? 'L' : 'R';
        std::string first = randomBases(rng, uniform(rng, 0, 100));
        std::string second = randomBases(rng, uniform(rng, 0, 100));
        BreakendSeq::pack(rec, first, second, *pool_);
        // The parts are joined in the order L first, second and R second, first. An R record is
        // stored as the reverse complement of the joined text, and unpack has to turn it back.
        std::string whole = rec.side == 'L' ? first + second : second + first;
        std::string packed = rec.side == 'L' ? whole : reverseComplement(whole);
        size_t n = whole.size();
        ASSERT_EQ(unpackBases(rec.bases, 0, n), packed);
        for (size_t w = 0; w < packedWordCount(n); ++w) {
            // A base takes two bits, with earlier bases in the lower bits. For n = 40 word 0 is
            // full and word 1 holds 8 bases, so its mask is 2^16 - 1. Full words are handled apart
            // because a shift by 64 would be undefined.
            uint64_t used = n >= 32 * (w + 1) ? ~uint64_t{0} : (uint64_t{1} << (2 * (n - 32 * w))) - 1;
            ASSERT_EQ(rec.bases[w] & ~used, 0u) << "bits after the last base";
        }
        EXPECT_EQ(BreakendSeq::unpack(rec), whole);
        EXPECT_EQ(BreakendSeq::firstPart(rec), first);
        auto [text, split] = BreakendSeq::splitPoint(rec);
        EXPECT_EQ(text, whole);
        // The split is the index in the joined text where the second of the two joined pieces
        // begins, so its value depends on the side.
        EXPECT_EQ(split, static_cast<int>(rec.side == 'L' ? first.size() : second.size()));
    });
}

TEST_P(SeqProperty, MatchLengthsAtEveryOffset) {
    forCases([&](std::mt19937_64& rng) {
        std::string x = randomBases(rng, 300);
        // The match starts at a + b in x, at most 63, and runs for at most 200 bases, which stays
        // inside x's 300. Passing `a` and `b` apart checks that the function adds them correctly
        // even when the sum crosses a word.
        int64_t a = uniform(rng, 0, 31), b = uniform(rng, 0, 32), c = uniform(rng, 0, 63);
        int64_t d = uniform(rng, 0, 200);
        // y repeats x's bases from a + b at c, with a few changes.
        std::string y = randomBases(rng, c) + mutate(rng, x.substr(a + b, d), static_cast<int>(uniform(rng, 0, 150))) +
                        randomBases(rng, 8);
        const uint64_t* X = pack(x);
        const uint64_t* Y = pack(y);
        ASSERT_EQ(matchLengthForward(X, a, b, Y, c, d), naiveForward(x, a + b, y, c, d));
        // Backward: the d bases ending at a + b + d - 1 and c + d - 1.
        ASSERT_EQ(matchLengthBackward(X, a, b + d - 1, Y, c + d - 1, d),
                  naiveBackward(x, a + b + d - 1, y, c + d - 1, d));
    });
}

struct CompareForm {
    const char* name;
    uint64_t (*compare)(const uint64_t*, uint64_t, const uint64_t*, uint64_t, uint64_t);
    int shift;  // sign of (A's offset - B's offset) the form takes
    bool backward;
};

const CompareForm COMPARE_FORMS[] = {
    {"aligned", comparePackedAligned, 0, false},
    {"shifted_right", comparePackedShiftedRight, 1, false},
    {"shifted_left", comparePackedShiftedLeft, -1, false},
    {"aligned_backward", comparePackedAlignedBackward, 0, true},
    {"shifted_right_backward", comparePackedShiftedRightBackward, 1, true},
    {"shifted_left_backward", comparePackedShiftedLeftBackward, -1, true},
    {"range", comparePackedRange, 2, false},
};

TEST_P(SeqProperty, ComparisonFamily) {
    for (const CompareForm& form : COMPARE_FORMS) {
        SCOPED_TRACE(form.name);
        forCases([&](std::mt19937_64& rng) {
            int64_t n = uniform(rng, 0, 200);
            int64_t fb = uniform(rng, 0, 31);
            int64_t fa = fb;
            // Both draws keep the two in-word offsets strictly ordered, as the shifted forms need:
            // `fb` stops at 30 so that `fa` still has a value up to 31. The left form mirrors
            // this.
            if (form.shift == 1) fb = uniform(rng, 0, 30), fa = uniform(rng, fb + 1, 31);
            if (form.shift == -1) fa = uniform(rng, 0, 30), fb = uniform(rng, fa + 1, 31);
            // The range form accepts either order, so both offsets are drawn freely.
            if (form.shift == 2) fa = uniform(rng, 0, 31);
            // Adds up to two whole words to each start. The forms are told apart only by the
            // offset within a word, which this leaves unchanged.
            int64_t a = fa + 32 * uniform(rng, 0, 2), b = fb + 32 * uniform(rng, 0, 2);
            // The bases before and after the compared stretch are unrelated in the two texts, so a
            // form that fails to mask its first or last word reports a false difference.
            std::string x = randomBases(rng, a + n + 40);
            std::string y = randomBases(rng, b) + mutate(rng, x.substr(a, n), static_cast<int>(uniform(rng, 0, 120))) +
                            randomBases(rng, 40);
            const uint64_t* X = pack(x);
            const uint64_t* Y = pack(y);
            // Backward forms take the index of the last base on each side, and the others that of
            // the first.
            uint64_t diff = form.backward ? form.compare(X, a + n - 1, Y, b + n - 1, n) : form.compare(X, a, Y, b, n);
            int64_t first = -1, last = -1;
            for (int64_t i = 0; i < n; ++i)
                if (x[a + i] != y[b + i]) last = i, first = first < 0 ? i : first;
            ASSERT_EQ(diff == 0, first < 0);
            // Equal ranges give a zero word, in which there is no differing base to locate.
            if (first < 0) return;
            // The difference word is laid out like B's words. With b = 37 and the first mismatch
            // at 3, the base is 40 % 32 = 8. Backward forms report the last mismatch and count
            // from the top of the word, hence the 31 minus.
            if (form.backward)
                ASSERT_EQ(31 - firstDiffBaseBackward(diff), (b + last) % 32);
            else
                ASSERT_EQ(firstDiffBaseForward(diff), (b + first) % 32);
        });
    }
}

struct SeedCase {
    std::string target, query;
    int64_t b, k, d, f, e;
    char side;
};

// The seed rules over texts.
bool naiveSeed(const SeedCase& c, const std::vector<int32_t>& positions, int64_t& s, SeedMatch& out) {
    // `b` is where the seed of `k` bases starts in the query. `d` is the least total match length,
    // and `f` the least length on either side of the seed's middle, which lies k / 2 bases in.
    int64_t n = c.target.size(), m = c.query.size(), half = c.k / 2;
    if (m < c.d) return false;
    // Positions are tried in the order given and the first that passes wins, so a longer match
    // further on is not preferred.
    for (int32_t t0 : positions) {
        int64_t r = half + t0 - c.e;
        int64_t end = t0 + c.k;
        while (end < std::min(m + t0 - c.b, n) && c.target[end] == c.query[c.b + (end - t0)]) ++end;
        // Forward length is counted from the seed's middle. With k = 10, t0 = 20 and a match
        // ending at 40, q = 40 - 25 = 15. If 4 bases also match before the seed, p = 5 + 4 = 9,
        // and the total of 24 covers target bases 16 to 39.
        int64_t q = end - (half + t0);
        if (q < c.f) continue;
        int64_t back = 0;
        while (back < std::min<int64_t>(c.b, t0) && c.target[t0 - 1 - back] == c.query[c.b - 1 - back]) ++back;
        int64_t p = half + back;
        if (p < c.f || p + q < c.d) continue;
        // Filled in before `r` is judged, so a rejected position can leave values here. They count
        // only when the function returns true.
        out = SeedMatch{t0 - back, c.b - back, p + q, q, p, r};
        if (r >= 0) return true;
        if (c.side == 'R' && r + s <= 0) {
            // Moves the middle forward until just `f` bases remain ahead, which leaves the total
            // unchanged. With r = -10, s = 4, q = 18 and f = 6, r becomes 2: the forward flank is
            // 6, the backward one grows by 12 and `s` becomes 6. If `r` is still negative and r +
            // s not above zero, the next position is tried.
            int64_t oldQ = q;
            r += q - c.f;
            if (r >= 0 || r + s > 0) {
                out.forwardFlank = c.f;
                out.backwardFlank = p + (oldQ - c.f);
                out.insertLength = r;
                s += r;
                return true;
            }
            continue;
        }
        // The remaining case has a negative `r`. On side R, r + s is above zero, so -3 takes `s`
        // from 5 to 2. On side L the sign flips, and the same `r` takes 5 to 8.
        s += c.side == 'R' ? r : -r;
        return true;
    }
    return false;
}

TEST_P(SeqProperty, SeedMatchBothSides) {
    int negative = 0;
    forCases([&](std::mt19937_64& rng) {
        SeedCase c;
        c.target = randomBases(rng, uniform(rng, 40, 200));
        // At least 30 bases remain after `from`, so the query is longer than the largest seed of
        // 16 and the bounds for c.b cannot cross.
        int64_t from = uniform(rng, 0, c.target.size() - 30);
        c.query = mutate(rng, c.target.substr(from, uniform(rng, 30, c.target.size() - from)),
                         static_cast<int>(uniform(rng, 0, 60)));
        c.k = uniform(rng, 4, 16);
        c.b = uniform(rng, 0, c.query.size() - c.k);
        c.d = uniform(rng, 0, 60);
        c.f = uniform(rng, 0, 20);
        c.e = uniform(rng, 0, c.target.size() + 40);
        c.side = rng() & 1 ? 'L' : 'R';
        // Every target position holding the query's seed bases.
        SeedIndex index;
        // The key 7 is arbitrary and only has to equal the one given to the query below. Positions
        // are added in rising order, which both searches rely on to choose the same first match.
        std::vector<int32_t>& positions = index[7];
        std::string seed = c.query.substr(c.b, c.k);
        for (size_t t = 0; t + c.k <= c.target.size(); ++t)
            if (c.target.compare(t, c.k, seed) == 0) positions.push_back(static_cast<int32_t>(t));
        int64_t words = packedWordCount(c.target.size()) + uniform(rng, 0, 1);
        uint64_t* target = pool_->allocate(words);
        // The target is packed against the end of its block. For 70 bases in 3 words it starts at
        // base 26, and with the extra word at 58, so the search has to derive the start from the
        // word count.
        packBases(target, words * 32 - c.target.size(), c.target.data(), c.target.size());
        SeedQuery q{target,
                    static_cast<int64_t>(c.target.size()),
                    words,
                    pack(c.query),
                    static_cast<int64_t>(c.query.size()),
                    c.b,
                    c.k,
                    7,
                    c.d,
                    c.f,
                    c.e,
                    c.side};
        // `s` is both input and output, so each search works on its own copy of the same value.
        int64_t s = uniform(rng, -30, 30), sNaive = s;
        SeedMatch got, want;
        bool found = seedMatchPacked(q, index, s, got);
        ASSERT_EQ(found, naiveSeed(c, positions, sNaive, want));
        // An unknown key must give no match. It must also leave sNaive alone, because that value
        // is compared with `s` below.
        q.key = 8;  // not indexed
        SeedMatch none;
        EXPECT_FALSE(seedMatchPacked(q, index, sNaive, none));
        if (!found) return;
        // Recovers the seed's target position: both starts moved back by the same number of bases,
        // so adding c.b - queryStart undoes it.
        int64_t t0 = want.targetStart + (c.b - want.queryStart);
        negative += c.k / 2 + t0 - c.e < 0;
        ASSERT_EQ(s, sNaive);
        ASSERT_EQ(
            std::tie(got.targetStart, got.queryStart, got.total, got.forwardFlank, got.backwardFlank, got.insertLength),
            std::tie(want.targetStart, want.queryStart, want.total, want.forwardFlank, want.backwardFlank,
                     want.insertLength));
    });
    // Guards the generator: without enough negative values the branches that adjust `s` would go
    // almost untested.
    EXPECT_GT(negative, cases() / 100) << "too few cases with a negative r";
}

// checkPartialMatch2's rules over texts: A from 0 (length a), B (length c).
int naivePartial(const std::string& A, const std::string& B, int64_t d, int64_t e, int64_t f, int64_t g, int64_t h,
                 PartialMatch& out) {
    int64_t a = A.size(), c = B.size();
    // `d` is the index in A that faces B's first base, and it may be negative. With a = 100, c =
    // 50 and d = -10, the overlap starts at A 0 and B 10 and has min(40, 100) = 40 bases.
    int64_t r = std::max<int64_t>(d, 0), s = std::max<int64_t>(-d, 0);
    int64_t overlap = std::min(c - s, a - r);
    // Set ahead of the refusals, because the test compares these fields for refused inputs as
    // well.
    out = PartialMatch{r, s, overlap, 0, 0};
    if (overlap < e || r >= a || s >= c) return 1;
    // `t` is the base of A that faces B's `g`. If it falls at or before A's start, the forward
    // comparison begins at A's first base instead.
    int64_t t = d + g;
    int64_t length = t <= 0 ? std::min(d + c, a) : std::min(a - t, c - g);
    int64_t v = t <= 0 ? naiveForward(A, 0, B, -d, length) : naiveForward(A, t, B, g, length);
    // A mismatch refuses only if the forward run is shorter than `h` or `g` lies within `h` bases
    // of either end of the overlap. This return leaves both lengths at 0.
    if (v < length && (v < h || g < h + s || s + overlap < g + h)) return 1;
    int64_t l = t > 0 ? g : -d;
    int64_t w =
        a >= t ? naiveBackward(A, t - 1, B, l - 1, g - s) : naiveBackward(A, a - 1, B, l + a - t - 1, l + a - t - s);
    // Backward starts at the base before `t`. When `t` lies beyond A's end it starts from A's last
    // base and the base of B facing it.
    out.forward = v;
    out.backward = w + 1;
    // The whole overlap matches, so the lengths are given around position `f` of A instead. With r
    // = 10, overlap 40 and f = 25 this gives 25 forward and 15 backward.
    if (w + v == overlap) {
        out.forward = std::max(overlap + r, f) - f;
        out.backward = std::max(f, r) - r;
        return 0;
    }
    if (g < h + s) return 1;
    // With a mismatch on the way, each side must still reach `h` and both together `e`, the
    // backward side counting one base more than matched.
    return v >= h && overlap + s >= g + h && w + v + 1 >= e && h < w + 1 ? 0 : 1;
}

TEST_P(SeqProperty, PartialMatchAgainstItsRules) {
    int shortOverlaps = 0, matches = 0;
    forCases([&](std::mt19937_64& rng) {
        std::string A = randomBases(rng, uniform(rng, 1, 150));
        // `d` stays below A's length, so at least one base of A goes into B and the cut to a
        // random length below has a valid range.
        int64_t d = uniform(rng, -40, static_cast<int64_t>(A.size()) - 1);
        // B follows A from offset d, with changes, then runs on at random.
        int64_t from = std::max<int64_t>(d, 0);
        std::string B = randomBases(rng, std::max<int64_t>(-d, 0)) +
                        mutate(rng, A.substr(from), static_cast<int>(uniform(rng, 0, 80))) +
                        randomBases(rng, uniform(rng, 0, 40));
        B = B.substr(0, uniform(rng, 1, B.size()));
        int64_t c = B.size();
        int64_t g = uniform(rng, 0, c), e = uniform(rng, 0, 40), f = uniform(rng, 0, 60), h = uniform(rng, 0, 20);
        // A is packed from a random base offset within its first two words, whereas B starts at 0.
        int64_t start = uniform(rng, 0, 63);
        const uint64_t* packedA = pack(A, start);
        PartialMatch got, want;
        int result = checkPartialMatch2(packedA, A.size(), start, pack(B), c, d, e, f, g, h, got);
        ASSERT_EQ(result, naivePartial(A, B, d, e, f, g, h, want));
        ASSERT_EQ(std::tie(got.startA, got.startB, got.overlap, got.forward, got.backward),
                  std::tie(want.startA, want.startB, want.overlap, want.forward, want.backward));
        // Counts short matches apart, so that the check after the loop fails if the generator
        // seldom produces them.
        shortOverlaps += result == 0 && got.overlap < BASE_PER_DATA;
        matches += result == 0;
    });
    EXPECT_GT(shortOverlaps, cases() / 100);
    EXPECT_GT(matches, cases() / 10);
}

TEST_P(SeqProperty, TextHelpers) {
    forCases([&](std::mt19937_64& rng) {
        // findOverlapShift: y's head equals x's bases before a.
        std::string x = randomBases(rng, uniform(rng, 0, 40));
        // May lie up to 5 bases past x's end, where part of y faces nothing.
        int64_t a = uniform(rng, 0, x.size() + 5);
        std::string y = x.substr(std::max<int64_t>(0, std::min<int64_t>(a, x.size()) - uniform(rng, 0, 8)));
        y = mutate(rng, y, 6) + randomBases(rng, uniform(rng, 0, 3));
        int want = -1;
        // Shift `s` puts y's first base opposite x[a - s]: for a = 10 and s = 3 that is x[7]. The
        // search runs from the largest shift down, so the longest one that agrees wins. Bases of y
        // that fall outside x are not compared.
        for (int64_t s = static_cast<int64_t>(y.size()) - 1; s >= 1 && want < 0; --s) {
            bool agree = true;
            for (int64_t j = 0; j < static_cast<int64_t>(y.size()); ++j) {
                int64_t i = a - s + j;
                if (i >= 0 && i < static_cast<int64_t>(x.size()) && x[i] != y[j]) agree = false;
            }
            if (agree) want = static_cast<int>(s);
        }
        ASSERT_EQ(findOverlapShift(x, y, static_cast<int>(a)), want) << x << " " << y << " " << a;

        int64_t off = uniform(rng, -20, 20), minimum = uniform(rng, -2, 15);
        OffsetComparison cmp = compareWithOffset(x, y, off, minimum);
        int64_t xs = std::max<int64_t>(off, 0), ys = std::max<int64_t>(-off, 0);
        int64_t overlap = std::min<int64_t>(x.size() - xs, y.size() - ys);
        // The minimum can be negative, so the overlap needs its own test against zero before
        // substr is used with these starts.
        ASSERT_EQ(cmp.compared, overlap >= minimum && overlap >= 0);
        if (cmp.compared) {
            ASSERT_EQ(cmp.differ, x.substr(xs, overlap) != y.substr(ys, overlap));
        }

        // The divisor is never 0 and takes either sign. The quotient is (p + q - 1) / q with C++
        // truncation: for p = 7 and q = 3, 9 / 3 = 3 with rest 0.
        int64_t p = uniform(rng, -1000, 1000), q = uniform(rng, 1, 50) * (rng() & 1 ? 1 : -1);
        auto [quotient, rest] = divideRoundUp(p, q);
        ASSERT_EQ(quotient * q + rest, p + q - 1);
        ASSERT_EQ(quotient, (p + q - 1) / q);
    });
}

INSTANTIATE_TEST_SUITE_P(Pool, SeqProperty, testing::Values(PoolUse::FRESH, PoolUse::REUSED),
                         [](const testing::TestParamInfo<PoolUse>& info) {
                             return info.param == PoolUse::FRESH ? std::string("fresh") : std::string("reused");
                         });

}  // namespace
