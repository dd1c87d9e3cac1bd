/*
 * Predicts how often a read of a repeat shows each copy count and searches for the two gap
 * qualities whose prediction comes closest to observed frequencies. The constructor builds the
 * haplotypes, reads and segments once; each simulate() call then sets new qualities, scores the
 * reads against the reference haplotype and normalises the scores. The fit calls simulate() for
 * the start and its neighbours, and the closed-form estimate supplies a start within the permitted
 * range.
 */
#include "algo/vcall/helicarohp/RepeatSimulator.h"

#include <cmath>
#include <limits>
#include <set>

#include "base/Check.h"
#include "base/math/Log10.h"
#include "readdata/reference/BaseCode.h"

namespace {

constexpr const char* LEFT_FLANK = "012345";
constexpr const char* RIGHT_FLANK = "543210";
constexpr uint8_t SIM_BASE_QUAL = 40;
constexpr uint8_t SIM_MAP_QUAL = 254;

bool qualInRange(int32_t q) {
    return q >= STUTTER_QUAL_MIN && q <= STUTTER_QUAL_MAX;
}

double stutterError(const std::vector<double>& simulated, const std::vector<double>& observed, size_t refSlot) {
    double error = 0;
    for (size_t i = 0; i < simulated.size() && i < observed.size(); ++i) {
        if (i == refSlot) continue;
        const double d = simulated[i] - observed[i];
        error += d * d;
    }
    return error;
}

// With a one-base unit the scale is 1.11, so a rate of 0.001 gives 29.54 and rounds to 30. A rate
// of 0 makes q infinite, which ends at the upper limit.
int32_t rateToQual(double rate, double scale) {
    const double q = std::round(-10.0 * std::log10(rate * scale));  // halves away from zero
    if (std::isnan(q) || q < STUTTER_QUAL_MIN) return STUTTER_QUAL_MIN;
    return q > STUTTER_QUAL_MAX ? STUTTER_QUAL_MAX : int32_t(q);
}

// A, C, G, T swapped (upper case only), every other byte kept.
constexpr BaseTable UNIT_COMPLEMENTS = makeComplementTable(BASE_CODE_LETTERS, LetterCase::UPPER, KEEP_BYTE);

}  // namespace

std::vector<std::string> repeatUnitClass(const std::string& unit) {
    const std::string reverse = reverseComplemented(unit, UNIT_COMPLEMENTS);
    // The set drops repeats and sorts: AC gives AC, CA, GT and TG, while AT, its own reverse
    // complement, gives AT and TA.
    std::set<std::string> members;
    for (const std::string* form : {&unit, const_cast<const std::string*>(&reverse)}) {
        const size_t n = form->size();
        members.insert(*form);
        for (size_t p = 1; p < n; ++p) members.insert(form->substr(n - p) + form->substr(0, n - p));
    }
    return {members.begin(), members.end()};
}

RepeatSimulator::RepeatSimulator(const std::string& unit, int32_t c, int32_t lo, int32_t hi)
    : PairHMM(PcrIndelModelLevel::NONE), unit_(unit), refCount_(c), lo_(lo), hi_(hi) {
    VARIANT_CHECK(!unit.empty() && lo >= 0 && lo <= c && c <= hi, "!unit.empty() && lo >= 0 && lo <= c && c <= hi");
    quals_.assign(unit.size() * size_t(hi) + 12, char(SIM_BASE_QUAL));
    for (int32_t k = lo; k <= hi; ++k) {
        std::string h = LEFT_FLANK;
        for (int32_t i = 0; i < k; ++i) h += unit;
        h += RIGHT_FLANK;
        haplotypes_.push_back(std::move(h));
    }
    // The reads point into the haplotype strings and the segments point at the reads, so the
    // haplotypes must be complete here and none of these vectors may reallocate later.
    reads_.resize(haplotypes_.size());
    segments_.resize(haplotypes_.size());
    for (size_t i = 0; i < haplotypes_.size(); ++i) {
        Read& r = reads_[i];
        r.bases = haplotypes_[i].data();
        r.quals = reinterpret_cast<const uint8_t*>(quals_.data());
        r.length = int32_t(haplotypes_[i].size());
        r.mapq = SIM_MAP_QUAL;
        r.start = 0;
        r.end = uint32_t(r.length);
        ReadSegment& s = segments_[i];
        s.read = &r;
        s.readStart = 0;
        s.readEnd = r.length;
        s.refStart = 0;
        s.refEnd = uint32_t(r.length);
    }
    const std::string& ref = haplotypes_[size_t(c - lo)];
    candidate_.push_back(Allele{ref.data(), int32_t(ref.size()), 0});
    row_.resize(haplotypes_.size());
}

RepeatSimulator::~RepeatSimulator() = default;

bool RepeatSimulator::simulate(int32_t ins, int32_t del, std::vector<double>& out) {
    if (!qualInRange(ins) || !qualInRange(del)) return false;
    (void)setParams({{"insQualCap", ins}, {"delQualCap", del}, {"filterPoorlyModeledRead", 0}});
    // Minus infinity is the log10 of 0, so a score left unset adds nothing to the sum.
    std::fill(row_.begin(), row_.end(), -std::numeric_limits<double>::infinity());
    PairHMM::computeLikelihoods(*this, segments_, candidate_, row_.data(), 0, uint32_t(segments_.size()), 0);
    double sum = 0;
    for (double& v : row_) {
        v = tenToThe(v);
        sum += v;
    }
    out.resize(row_.size());
    for (size_t i = 0; i < row_.size(); ++i) out[i] = row_[i] / sum;
    return true;
}

void fitStutterQuals(RepeatSimulator& sim, int32_t& ins, int32_t& del, const std::vector<double>& observed) {
    const size_t refSlot = size_t(sim.refCount() - sim.lo());
    std::vector<double> simulated;
    if (!sim.simulate(ins, del, simulated)) return;
    double best = stutterError(simulated, observed, refSlot);
    static constexpr int32_t MOVES[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    // Each accepted move lowers the error strictly and the grid of qualities is finite, so the
    // loop ends. A neighbour outside the range is passed over, which lets the search run along a
    // border.
    for (;;) {
        int chosen = -1;
        for (int m = 0; m < 4; ++m) {
            if (!sim.simulate(ins + MOVES[m][0], del + MOVES[m][1], simulated)) continue;
            const double error = stutterError(simulated, observed, refSlot);
            if (error < best) {
                best = error;
                chosen = m;
            }
        }
        if (chosen < 0) return;
        ins += MOVES[chosen][0];
        del += MOVES[chosen][1];
    }
}

void initialStutterQuals(int64_t x1, int64_t y1, int64_t total, int32_t c, int32_t unitLength, int32_t& ins,
                         int32_t& del) {
    const double t = double(int64_t(c) * total * unitLength);
    const double b = std::pow(0.1, unitLength);
    const double e = c - 1;
    double q = 0, d = 0, q1 = 0, d1 = 0;
    for (int round = 0; round < 100; ++round) {
        // The first round starts from zero rates and gives x1 / t: 10 reads with an extra base
        // among 1000 at count 10 give 10 / 10000 = 0.001. Later rounds correct this with the rates
        // just found.
        const double r = 1 - (q + d);
        q1 = double(x1) / (std::pow(r - b * q, e) * t);
        d1 = double(y1) / (std::pow(r - b * d, e) * t);
        // The test is strict, so with x1 or y1 at 0 it never holds and all 100 rounds run.
        if (q1 * 0.001 > std::fabs(q1 - q) && d1 * 0.001 > std::fabs(d1 - d)) break;
        q = q1;
        d = d1;
    }
    const double scale = 0.11111111111111112 / b;
    ins = rateToQual(q1, scale);
    del = rateToQual(d1, scale);
}
