// The 2-bit packed sequence form of the structural-variant core and its
// word-wise comparisons.
//
// Base k of a packed sequence lies in bits 2(k mod 32) and 2(k mod 32) + 1
// of word k / 32 (A 0, C 1, G 2, T 3, first base in the lowest bits); the
// bits after the last base are zero. Positions below are base indexes into
// the words. The comparisons and matchers read only the words that hold the
// bases they compare and never allocate; any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

constexpr int BASE_PER_DATA = 32;

// Words that hold n bases (n / 32 rounded up).
constexpr size_t packedWordCount(size_t n) {
    return ((n + 3) / 4 + 7) / 8;
}

// Allocator of packed words for one run of the core: words are served from
// the last block while they fit and are zeroed; blocks live as long as the
// pool. Not thread-safe: one pool per thread, or the caller's lock.
class SeqBlockPool {
public:
    static constexpr size_t BLOCK_WORDS = 131072;

    explicit SeqBlockPool(size_t blockWords = BLOCK_WORDS) : blockWords_(blockWords) {}
    // `words` zeroed words, valid until the pool is destroyed.
    uint64_t* allocate(size_t words);
    size_t blockCount() const { return blocks_.size(); }

private:
    std::vector<std::unique_ptr<uint64_t[]>> blocks_;
    size_t fill_ = 0;
    size_t blockWords_;
};

// Packs `n` bases of `text` into `words` from base index `at` on (the words
// must be zeroed there). A character other than A, C, G, T is reported by
// encodeBase and packs as A.
void packBases(uint64_t* words, size_t at, const char* text, size_t n);
// Bases [from, from + n) of `words` as "ACGT" letters.
std::string unpackBases(const uint64_t* words, size_t from, size_t n);

// Up to 32 bases [pos, pos + count) in the low bits (count 1 to 32).
inline uint64_t loadPackedBases(const uint64_t* s, uint64_t pos, unsigned count) {
    unsigned off = pos & 31;
    const uint64_t* w = s + (pos >> 5);
    uint64_t v = w[0] >> (2 * off);
    if (off + count > 32) v |= w[1] << (64 - 2 * off);
    return count >= 32 ? v : v & ((uint64_t{1} << (2 * count)) - 1);
}

// Index 0 to 31 of the lowest differing base of an XOR word (31 for 0).
int firstDiffBaseForward(uint64_t x);
// Bases above the highest differing one in an XOR word: 0 when base 31
// differs, 31 for 0 or when only base 0 differs.
int firstDiffBaseBackward(uint64_t x);

// The comparison family: `n` bases of A from `a` against `n` bases of B
// from `b` (forward forms), or the `n` bases ending at `a` and `b`
// inclusive (backward forms). Each gives 0 when the ranges agree, else the
// masked XOR word, in B's word layout, of B's word that holds the first
// difference (forward: the lowest; backward: the highest). The aligned forms
// need a mod 32 = b mod 32; the shifted forms shift A's words right (A's
// offset in its word is the larger) or left (the smaller).
uint64_t comparePackedAligned(const uint64_t* A, uint64_t a, const uint64_t* B, uint64_t b, uint64_t n);
uint64_t comparePackedShiftedRight(const uint64_t* A, uint64_t a, const uint64_t* B, uint64_t b, uint64_t n);
uint64_t comparePackedShiftedLeft(const uint64_t* A, uint64_t a, const uint64_t* B, uint64_t b, uint64_t n);
uint64_t comparePackedAlignedBackward(const uint64_t* A, uint64_t a, const uint64_t* B, uint64_t b, uint64_t n);
uint64_t comparePackedShiftedRightBackward(const uint64_t* A, uint64_t a, const uint64_t* B, uint64_t b, uint64_t n);
uint64_t comparePackedShiftedLeftBackward(const uint64_t* A, uint64_t a, const uint64_t* B, uint64_t b, uint64_t n);
// Forward over any two offsets: picks the aligned or a shifted form.
uint64_t comparePackedRange(const uint64_t* A, uint64_t a, const uint64_t* B, uint64_t b, uint64_t n);

// Equal leading bases of d bases of A from a + b against d bases of B from
// c: d when all agree, 0 when d < 1.
int64_t matchLengthForward(const uint64_t* A, int64_t a, int64_t b, const uint64_t* B, int64_t c, int64_t d);
// Equal trailing bases of the d bases ending at a + b of A and at c of B
// (inclusive), going down; 0 when d <= 0.
int64_t matchLengthBackward(const uint64_t* A, int64_t a, int64_t b, const uint64_t* B, int64_t c, int64_t d);

// checkPartialMatch2: B (length c) against A (length a, from base b of its
// words) with B at signed offset d of A, around B's split point g, minimum
// overlap e, reference point f and minimum flank h. 0 = match, 1 = none.
struct PartialMatch {
    int64_t startA = 0;   // max(d, 0)
    int64_t startB = 0;   // max(-d, 0)
    int64_t overlap = 0;  // min(c - startB, a - startA)
    int64_t forward = 0;  // forward match length (output)
    int64_t backward = 0;
};
int checkPartialMatch2(const uint64_t* A, int64_t a, int64_t b, const uint64_t* B, int64_t c, int64_t d, int64_t e,
                       int64_t f, int64_t g, int64_t h, PartialMatch& out);

// Seed key -> target positions (base indexes of the target) of that k-mer.
using SeedIndex = std::unordered_map<uint64_t, std::vector<int32_t>>;
struct SeedQuery {
    const uint64_t* target = nullptr;  // right-aligned: base j at index words * 32 - n + j
    int64_t targetLength = 0;          // n
    int64_t targetWords = 0;
    const uint64_t* query = nullptr;  // from base 0
    int64_t queryLength = 0;          // m
    int64_t seedStart = 0;            // b
    int64_t k = 0;
    uint64_t key = 0;
    int64_t minTotal = 0;  // d
    int64_t minFlank = 0;  // f
    int64_t expected = 0;  // e
    char side = 'L';
};
struct SeedMatch {
    int64_t targetStart = 0;
    int64_t queryStart = 0;
    int64_t total = 0;
    int64_t forwardFlank = 0;
    int64_t backwardFlank = 0;
    // Bases between the target's expected position and the junction the
    // match places (negative: they overlap).
    int64_t insertLength = 0;
};
// seedMatchPacked: the first indexed target position whose extensions reach
// the minimum flanks and total; `offset` (s) is adjusted as the side rules
// say. True on a match, with `out` filled.
bool seedMatchPacked(const SeedQuery& q, const SeedIndex& index, int64_t& offset, SeedMatch& out);
