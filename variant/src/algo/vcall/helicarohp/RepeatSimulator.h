// Stutter of short tandem repeats as the pair HMM sees it: error-free reads
// of a repeat with lo .. hi copies, each scored against the haplotype with
// the reference count of copies, give the spread of observed counts that a
// pair of gap-open qualities (insQualCap, delQualCap) predicts. The repeat
// statistics and the repeat-model builder fit those two qualities to the
// counts they saw, starting from a closed-form estimate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/vcall/core/Allele.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"

// The class of a repeat unit: every rotation of `unit`, its reverse
// complement (A, C, G, T swapped, other bytes kept, order reversed) and the
// rotations of that, in byte order; the first is the class's name. Stutter
// statistics of all members are pooled under that name.
std::vector<std::string> repeatUnitClass(const std::string& unit);

// Lowest and highest gap-open quality a fit may use.
constexpr int32_t STUTTER_QUAL_MIN = 10;
constexpr int32_t STUTTER_QUAL_MAX = 254;

// One simulation set-up for unit `unit` at reference count c: the haplotypes
// "012345" + unit x k + "543210" for k = lo .. hi (the digits anchor the
// alignment and match no base), one read per haplotype with qualities 40 and
// mapping quality 254, and the haplotype of count c as the one candidate.
// Built once per (unit, count) and used by one thread.
class RepeatSimulator : public PairHMM {
public:
    // Requires 0 <= lo <= c <= hi and a non-empty unit.
    RepeatSimulator(const std::string& unit, int32_t c, int32_t lo, int32_t hi);
    ~RepeatSimulator() override;

    // Predicted frequencies of the observed counts lo .. hi (hi - lo + 1
    // values summing to 1) under the two qualities; false, `out` unchanged,
    // when either lies outside 10 .. 254.
    bool simulate(int32_t ins, int32_t del, std::vector<double>& out);

    const std::string& haplotype(int32_t k) const { return haplotypes_.at(size_t(k - lo_)); }
    int32_t refCount() const { return refCount_; }
    int32_t lo() const { return lo_; }
    int32_t hi() const { return hi_; }

private:
    std::string unit_;
    std::string quals_;  // unit length x hi + 12 bytes of 40, shared by the reads
    int32_t refCount_, lo_, hi_;
    std::vector<std::string> haplotypes_;
    std::vector<Allele> candidate_;  // the haplotype of count c
    std::vector<Read> reads_;
    std::vector<ReadSegment> segments_;
    std::vector<double> row_;
};

// Greedy search from (ins, del): tries (-1, 0), (+1, 0), (0, -1), (0, +1) and
// takes the move with the smallest error strictly below the current one (the
// earlier move on ties) until none improves. The error is the sum of squared
// differences between simulated and observed frequencies over lo .. hi,
// the reference count left out. `observed` holds counts lo .. hi. The start
// must lie in 10 .. 254 (the search never leaves it).
void fitStutterQuals(RepeatSimulator& sim, int32_t& ins, int32_t& del, const std::vector<double>& observed);

// Closed-form starting qualities from the single-unit changes: x1 reads with
// one unit more and y1 with one unit less out of `total` at count c of a unit
// of `unitLength` bases. Rates Q, D solve Q = x1 / ((R - bQ)^(c-1) T),
// D = y1 / ((R - bD)^(c-1) T) with R = 1 - Q - D, b = 0.1^unitLength and
// T = c total unitLength (at most 100 rounds, 0.1 % relative change); each
// becomes round(-10 log10(rate / (9 b))) within 10 .. 254 (a rate of 0 gives
// 254, not a number gives 10).
void initialStutterQuals(int64_t x1, int64_t y1, int64_t total, int32_t c, int32_t unitLength, int32_t& ins,
                         int32_t& del);
