/*
 * Packs letters into 2-bit words, compares packed ranges a word at a time and builds two junction
 * matchers on top. The comparison functions return an XOR word, which the firstDiffBase functions
 * turn into a base count, while the matchLength functions give the equal run directly.
 * checkPartialMatch2 and seedMatchPacked both extend outwards from one point, forwards and
 * backwards, and decide by the two run lengths. Only SeqBlockPool keeps state.
 */
#include "algo/TNsv/seq/PackedSeq.h"

#include <algorithm>
#include <cstring>

#include "algo/TNsv/seq/SvTables.h"

// A request that would exactly fill the block also opens a new one. One larger than a block gets a
// block of its own size, after which the next call opens another.
uint64_t* SeqBlockPool::allocate(size_t words) {
    if (blocks_.empty() || fill_ + words >= blockWords_) {
        size_t size = std::max(words, blockWords_);
        blocks_.push_back(std::make_unique<uint64_t[]>(size));  // value-initialised: zeroed
        fill_ = words;
        return blocks_.back().get();
    }
    uint64_t* out = blocks_.back().get() + fill_;
    fill_ += words;
    memset(out, 0, words * sizeof(uint64_t));
    return out;
}

void packBases(uint64_t* words, size_t at, const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        int code = encodeBase(text[i]);
        // A code of -1 must become 0 first: cast as it is, it would set bits of the following
        // bases too.
        uint64_t bits = code < 0 ? 0 : static_cast<uint64_t>(code);
        size_t k = at + i;
        words[k >> 5] |= bits << (2 * (k & 31));
    }
}

std::string unpackBases(const uint64_t* words, size_t from, size_t n) {
    std::string out(n, 'A');
    for (size_t i = 0; i < n; ++i) {
        size_t k = from + i;
        out[i] = "ACGT"[(words[k >> 5] >> (2 * (k & 31))) & 3];
    }
    return out;
}

namespace {

inline uint64_t lowMask(unsigned count) {
    return count >= 32 ? ~uint64_t{0} : (uint64_t{1} << (2 * count)) - 1;
}

inline unsigned highestGroup(uint64_t x) {
    return (63 - static_cast<unsigned>(__builtin_clzll(x))) / 2;
}

// Forward over B's word grid; A's bases brought to B's alignment by loads.
uint64_t compareForward(const uint64_t* A, uint64_t a, const uint64_t* B, uint64_t b, uint64_t n) {
    uint64_t done = 0;
    while (done < n) {
        unsigned off = (b + done) & 31;
        // Each step stops at the end of B's word: from b = 30 the first takes 2 bases and the next
        // up to 32.
        unsigned len = static_cast<unsigned>(std::min<uint64_t>(32 - off, n - done));
        uint64_t x = loadPackedBases(A, a + done, len) ^ loadPackedBases(B, b + done, len);
        if (x) return x << (2 * off);
        done += len;
    }
    return 0;
}

uint64_t compareBackward(const uint64_t* A, uint64_t a, const uint64_t* B, uint64_t b, uint64_t n) {
    uint64_t done = 0;
    while (done < n) {
        uint64_t endB = b - done;
        unsigned off = endB & 31;
        // Takes the bases from endB down to the start of B's word. With b = 33 and n = 10 that is
        // 2 bases (32 and 33), then 8 (24 to 31), whose XOR moves up by 24 bases below.
        unsigned len = static_cast<unsigned>(std::min<uint64_t>(off + 1, n - done));
        uint64_t x = loadPackedBases(A, a - done - len + 1, len) ^ loadPackedBases(B, endB - len + 1, len);
        if (x) return x << (2 * (off + 1 - len));
        done += len;
    }
    return 0;
}

}  // namespace

// An x of 0 gives 31, the same as a difference in base 31 alone, so callers must test for 0 first.
// 0x30 gives base 2.
int firstDiffBaseForward(uint64_t x) {
    return x ? __builtin_ctzll(x) / 2 : 31;
}

int firstDiffBaseBackward(uint64_t x) {
    return x ? 31 - static_cast<int>(highestGroup(x)) : 31;
}

uint64_t comparePackedAligned(const uint64_t* A, uint64_t a, const uint64_t* B, uint64_t b, uint64_t n) {
    if (n == 0) return 0;
    const uint64_t* wa = A + (a >> 5);
    const uint64_t* wb = B + (b >> 5);
    unsigned off = b & 31;
    uint64_t first = std::min<uint64_t>(32 - off, n);
    uint64_t x = (*wa ^ *wb) & (lowMask(static_cast<unsigned>(first)) << (2 * off));
    if (x) return x;
    uint64_t rest = n - first;
    for (++wa, ++wb; rest >= 32; rest -= 32, ++wa, ++wb)
        if ((x = *wa ^ *wb)) return x;
    return rest ? (*wa ^ *wb) & lowMask(static_cast<unsigned>(rest)) : 0;
}

uint64_t comparePackedShiftedRight(const uint64_t* A, uint64_t a, const uint64_t* B, uint64_t b, uint64_t n) {
    return compareForward(A, a, B, b, n);
}

uint64_t comparePackedShiftedLeft(const uint64_t* A, uint64_t a, const uint64_t* B, uint64_t b, uint64_t n) {
    return compareForward(A, a, B, b, n);
}

uint64_t comparePackedAlignedBackward(const uint64_t* A, uint64_t a, const uint64_t* B, uint64_t b, uint64_t n) {
    if (n == 0) return 0;
    const uint64_t* wa = A + (a >> 5);
    const uint64_t* wb = B + (b >> 5);
    unsigned off = b & 31;
    uint64_t first = std::min<uint64_t>(off + 1, n);
    uint64_t x = (*wa ^ *wb) & (lowMask(static_cast<unsigned>(first)) << (2 * (off + 1 - first)));
    if (x) return x;
    uint64_t rest = n - first;
    for (--wa, --wb; rest >= 32; rest -= 32, --wa, --wb)
        if ((x = *wa ^ *wb)) return x;
    return rest ? (*wa ^ *wb) & ~lowMask(static_cast<unsigned>(32 - rest)) : 0;
}

uint64_t comparePackedShiftedRightBackward(const uint64_t* A, uint64_t a, const uint64_t* B, uint64_t b, uint64_t n) {
    return compareBackward(A, a, B, b, n);
}

uint64_t comparePackedShiftedLeftBackward(const uint64_t* A, uint64_t a, const uint64_t* B, uint64_t b, uint64_t n) {
    return compareBackward(A, a, B, b, n);
}

uint64_t comparePackedRange(const uint64_t* A, uint64_t a, const uint64_t* B, uint64_t b, uint64_t n) {
    unsigned fa = a & 31, fb = b & 31;
    if (fa == fb) return comparePackedAligned(A, a, B, b, n);
    return fa > fb ? comparePackedShiftedRight(A, a, B, b, n) : comparePackedShiftedLeft(A, a, B, b, n);
}

// Compares a head, whole words and a tail along B's word grid. With c = 30 and d = 40 the head
// holds 2 bases, one whole word 32 and the tail 6.
int64_t matchLengthForward(const uint64_t* A, int64_t a, int64_t b, const uint64_t* B, int64_t c, int64_t d) {
    if (d < 1) return 0;
    const uint64_t from = static_cast<uint64_t>(a + b), to = static_cast<uint64_t>(c);
    // One pass over B's words, each against the bases of A that line up with
    // it. The first and last words keep only their compared bases, by
    // shifting the XOR word up by the bits of those outside (`spare`), so a
    // difference found there lies `spare` bases on.
    const unsigned off = to & 31;
    const uint64_t* wb = B + (to >> 5);
    const uint64_t* const wbLast = B + ((to + static_cast<uint64_t>(d) - 1) >> 5);
    // The first word: B's bases from its offset down to bit 0, against A's
    // from `from`, A's next word read only where the compared bases reach it.
    const unsigned headBits = 2 * static_cast<unsigned>(std::min<int64_t>(d + off, 32) - off);
    const uint64_t* wa = A + (from >> 5);
    const unsigned fromBits = 2 * (from & 31);
    uint64_t aw = wa[0] >> fromBits;
    if (fromBits + headBits > 64) aw |= wa[1] << (64 - fromBits);
    unsigned spare = 64 - headBits;
    uint64_t x = (aw ^ (*wb >> (2 * off))) << spare;
    // With 2 compared bases spare is 60 bits, so a difference in the first of them shows at base
    // 30, and 30 - 30 gives a length of 0.
    if (x) return firstDiffBaseForward(x) - static_cast<int64_t>(spare / 2);
    if (wb == wbLast) return d;
    // The other words read A at one fixed shift; both words of A under a
    // whole word of B hold compared bases, so the funnel reads nothing more.
    // `at` is the compared base at bit 0 of B's current word.
    int64_t at = 32 - static_cast<int64_t>(off);
    const uint64_t p = from + static_cast<uint64_t>(at);
    wa = A + (p >> 5);
    const unsigned shift = 2 * (p & 31);
    for (++wb; wb != wbLast; at += 32, ++wa, ++wb) {
        // Two shifts instead of one by 64 - shift, which would be undefined when shift is 0; wa[1]
        // then adds nothing.
        aw = (wa[0] >> shift) | ((wa[1] << 1) << (63 - shift));
        if ((x = aw ^ *wb)) return at + firstDiffBaseForward(x);
    }
    // The last word, alike.
    const unsigned tailBits = 2 * static_cast<unsigned>(d - at);
    aw = wa[0] >> shift;
    if (shift + tailBits > 64) aw |= wa[1] << (64 - shift);
    spare = 64 - tailBits;
    x = (aw ^ *wb) << spare;
    return x ? at + firstDiffBaseForward(x) - static_cast<int64_t>(spare / 2) : d;
}

int64_t matchLengthBackward(const uint64_t* A, int64_t a, int64_t b, const uint64_t* B, int64_t c, int64_t d) {
    if (d <= 0) return 0;
    uint64_t endA = static_cast<uint64_t>(a + b), endB = static_cast<uint64_t>(c), n = static_cast<uint64_t>(d);
    uint64_t done = 0;
    while (done < n) {
        uint64_t at = endB - done;
        unsigned len = static_cast<unsigned>(std::min<uint64_t>((at & 31) + 1, n - done));
        uint64_t x = loadPackedBases(A, endA - done - len + 1, len) ^ loadPackedBases(B, at - len + 1, len);
        // The bases above the highest difference are the equal ones: in a chunk of 8 with base 5
        // differing, 7 and 6 match, and 8 - 1 - 5 = 2.
        if (x) return static_cast<int64_t>(done + len - 1 - highestGroup(x));
        done += len;
    }
    return d;
}

// Measures the equal run on each side of B's split point and accepts either a fully equal overlap
// or one whose two runs both reach h. The first three fields of out are set even when the result
// is 1.
int checkPartialMatch2(const uint64_t* A, int64_t a, int64_t b, const uint64_t* B, int64_t c, int64_t d, int64_t e,
                       int64_t f, int64_t g, int64_t h, PartialMatch& out) {
    int64_t r = std::max<int64_t>(d, 0), s = std::max<int64_t>(-d, 0);
    int64_t overlap = std::min(c - s, a - r);
    out = PartialMatch{r, s, overlap, 0, 0};
    if (overlap < e || r >= a || s >= c) return 1;
    // The forward part: from B's split point (or A's start) on.
    int64_t t = d + g;
    int64_t forwardLength = t <= 0 ? std::min(d + c, a) : std::min(a - t, c - g);
    int64_t v =
        t <= 0 ? matchLengthForward(A, b, 0, B, -d, forwardLength) : matchLengthForward(A, b, t, B, g, forwardLength);
    // A run broken by a mismatch needs h equal bases and room for h bases of the overlap on both
    // sides of g.
    if (v < forwardLength && (v < h || g < h + s || s + overlap < g + h)) return 1;
    // The backward part ends just before the split point.
    int64_t l = t > 0 ? g : -d;
    // If A ends before the split point, the run starts at A's last base instead, facing B's base a
    // - d - 1.
    int64_t w = a >= t ? matchLengthBackward(A, b, t - 1, B, l - 1, g - s)
                       : matchLengthBackward(A, b, a - 1, B, l + a - t - 1, l + a - t - s);
    out.forward = v;
    out.backward = w + 1;
    if (w + v == overlap) {
        // With the whole overlap equal, the lengths are taken around f: for r = 10, overlap = 50
        // and f = 30 they are 30 and 20.
        out.forward = std::max(overlap + r, f) - f;
        out.backward = std::max(f, r) - r;
        return 0;
    }
    if (g < h + s) return 1;
    return v >= h && overlap + s >= g + h && w + v + 1 >= e && h < w + 1 ? 0 : 1;
}

// Tries the positions in index order and takes the first that passes. When the result is false,
// out may hold a refused candidate.
bool seedMatchPacked(const SeedQuery& q, const SeedIndex& index, int64_t& offset, SeedMatch& out) {
    if (q.queryLength < q.minTotal) return false;
    auto found = index.find(q.key);
    if (found == index.end()) return false;
    int64_t p0 = q.targetWords * BASE_PER_DATA - q.targetLength;
    int64_t half = q.k / 2, b = q.seedStart;
    for (int32_t t0 : found->second) {
        int64_t r = half + t0 - q.expected;
        int64_t forwardEnd = std::min(q.queryLength + t0 - b, q.targetLength);
        int64_t ahead = matchLengthForward(q.target, p0, t0 + q.k, q.query, b + q.k, forwardEnd - (t0 + q.k));
        // The flanks meet at the seed's middle, and the seed itself is not compared again after
        // its key matched. With k = 20, ahead = 15 and behind = 5, qf is 25, pf 15 and the total
        // 40.
        int64_t qf = t0 + q.k + ahead - (half + t0);
        if (qf < q.minFlank) continue;
        int64_t behind = matchLengthBackward(q.target, p0, t0 - 1, q.query, b - 1, std::min<int64_t>(b, t0));
        int64_t pf = half + behind;
        if (pf < q.minFlank || pf + qf < q.minTotal) continue;
        out = SeedMatch{t0 - behind, b - behind, pf + qf, qf, pf, r};
        if (r >= 0) return true;
        if (q.side == 'R' && r + offset <= 0) {
            // Moves the split forward until only minFlank bases remain ahead. With r = -5, qf =
            // 40, minFlank = 15 and offset = 0, both r and offset become 20.
            r += qf - q.minFlank;
            if (r >= 0 || r + offset > 0) {
                out.backwardFlank = pf + (qf - q.minFlank);
                out.forwardFlank = q.minFlank;
                out.insertLength = r;
                offset += r;
                return true;
            }
            continue;
        }
        // r is negative here: from offset 12 and r = -5, side 'R' goes to 7 and the other side to
        // 17.
        offset += q.side == 'R' ? r : -r;
        return true;
    }
    return false;
}
