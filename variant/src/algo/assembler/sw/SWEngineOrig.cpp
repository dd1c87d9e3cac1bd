/*
 * Fills complete score and trace matrices for one alignment and walks them back into a CIGAR. The
 * engine's methods and the free function meet in alignMatrices, which allocates, fills, finds the
 * end cell by strategy and traces back from it, in that order; the matrices live for that call
 * only. Between calls the engine keeps just what setReference was given. Row i stands for i
 * reference bases and column j for j alternate bases, so cell (i, j) compares ref[i - 1] with
 * alt[j - 1]. The dump functions share one process-wide counter.
 */
#include "algo/assembler/sw/SWEngineOrig.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/read/Read.h"

namespace SMITHWATERMAN {
namespace {

constexpr int32_t GAP_START = -(1 << 30);  // far from overflow when penalties are added
constexpr uint8_t MARK_CHOICE = 1;         // the cell's choice had an equal alternative
constexpr uint8_t MARK_GAP = 2;            // the chosen gap's open and extension were equal

// trace holds 0 for a diagonal step, k for a deletion of k reference bases and -k for an insertion
// of k alternate bases, so the traceback crosses a whole gap with one read. marks stays null
// unless ties are wanted.
struct Matrices {
    size_t cols = 0;
    std::unique_ptr<int32_t[]> score, trace;
    std::unique_ptr<uint8_t[]> marks;
    int32_t& s(int32_t i, int32_t j) { return score[size_t(i) * cols + size_t(j)]; }
    int32_t& t(int32_t i, int32_t j) { return trace[size_t(i) * cols + size_t(j)]; }
};

void allocate(Matrices& mx, int32_t m, int32_t n, bool markTies) {
    size_t cells = (size_t(m) + 1) * (size_t(n) + 1);
    // Two lengths of 46339 give 46340 * 46340 = 2147395600 cells and pass; two of 46340 give
    // 2147488281 and throw.
    if (cells > size_t(INT32_MAX)) {
        throw RuntimeError(
            errorMessage("Smith-Waterman matrix for reference length %d and alternate length %d is too large", m, n));
    }
    mx.cols = size_t(n) + 1;
    // The zero fill matters: outside the global strategies nothing else writes row 0 and column 0,
    // and their zeros make leading overhangs free.
    mx.score.reset(new int32_t[cells]());
    mx.trace.reset(new int32_t[cells]());
    if (markTies) mx.marks.reset(new uint8_t[cells]());
}

int32_t columnScore(const SWParameters& p, char r, char a) {
    // A weight matrix takes precedence over the match and mismatch scores, with the reference code
    // choosing its row.
    if (p.w_matrix) {
        const uint8_t* codes = p.codes();
        return p.w_matrix[codes[uint8_t(r)] * p.matrixWidth() + codes[uint8_t(a)]];
    }
    return r == a ? p.matchScore : p.mismatchScore;
}

// One gap's step: opened from `opened` or extended (a tie extends); true on a tie.
bool stepGap(int32_t& best, int32_t& size, int32_t opened, int32_t extend) {
    // With an extension of -1, opened = 9 and best = 9 give extended = 8, so a new gap of size 1
    // starts. With best = 10 both are 9 and the old gap grows by one.
    const int32_t extended = best + extend;
    if (opened > extended) {
        best = opened, size = 1;
    } else {
        best = extended, size += 1;
    }
    return opened == extended;
}

// Fills the matrices; strategy 4 floors every score at 0.
void calculateMatrix(Matrices& mx, const char* ref, int32_t m, const char* alt, int32_t n, const SWParameters& p,
                     int strategy) {
    require(m > 0, "ref_len > 0");
    require(n > 0, "alt_len > 0");
    bool global = strategy == SW_OVERHANG_GLOBAL || strategy == SW_OVERHANG_GLOBAL_START;
    bool floorAtZero = strategy == SW_OVERHANG_LOCAL;
    // With gapOpen -11 and gapExtend -1, s(0, 3) is -11 - 2 = -13. The other strategies keep their
    // zero borders.
    if (global) {
        for (int32_t j = 1; j <= n; ++j) {
            mx.s(0, j) = p.gapOpen + (j - 1) * p.gapExtend;
            mx.t(0, j) = -j;
        }
        for (int32_t i = 1; i <= m; ++i) {
            mx.s(i, 0) = p.gapOpen + (i - 1) * p.gapExtend;
            mx.t(i, 0) = i;
        }
    }
    // The vertical gaps are kept per column and carried from row to row, the horizontal ones per
    // row. GAP_START makes the first step of each open a gap rather than extend one.
    std::vector<int32_t> bestGapV(size_t(n) + 2, GAP_START), gapSizeV(size_t(n) + 2, 0);
    std::vector<int32_t> bestGapH(size_t(m) + 2, GAP_START), gapSizeH(size_t(m) + 2, 0);
    for (int32_t i = 1; i <= m; ++i) {
        for (int32_t j = 1; j <= n; ++j) {
            int32_t diag = mx.s(i - 1, j - 1) + columnScore(p, ref[i - 1], alt[j - 1]);
            bool tieV = stepGap(bestGapV[j], gapSizeV[j], mx.s(i - 1, j) + p.gapOpen, p.gapExtend);
            bool tieH = stepGap(bestGapH[i], gapSizeH[i], mx.s(i, j - 1) + p.gapOpen, p.gapExtend);
            int32_t down = bestGapV[j], right = bestGapH[i];
            int32_t chosen, trace;
            bool gapTie = false;
            // Ties resolve in a fixed order: diagonal first, then the insertion (right), then the
            // deletion (down). Changing a comparison here changes which of several equal
            // alignments is reported.
            if (down > right) {
                if (down > diag) {
                    chosen = down, trace = gapSizeV[j], gapTie = tieV;
                } else {
                    chosen = diag, trace = 0;
                }
            } else if (right > diag) {
                chosen = right, trace = -gapSizeH[i], gapTie = tieH;
            } else {
                chosen = diag, trace = 0;
            }
            if (mx.marks) {
                // Counts how many of the three moves reach the chosen score; chosen is still
                // unfloored here, so a floor at 0 does not count as a tie.
                int equal = (diag == chosen) + (down == chosen) + (right == chosen);
                mx.marks[size_t(i) * mx.cols + size_t(j)] =
                    uint8_t((equal > 1 ? MARK_CHOICE : 0) | (gapTie ? MARK_GAP : 0));
            }
            mx.s(i, j) = floorAtZero ? std::max(chosen, 0) : chosen;
            mx.t(i, j) = trace;
        }
    }
}

struct EndCell {
    int32_t p1 = 0, p2 = 0, seg = 0;
};

// Picks the cell where the traceback starts. seg is the length of the alternate's tail beyond that
// cell.
EndCell findEnd(Matrices& mx, int32_t m, int32_t n, int strategy) {
    EndCell e;
    if (strategy == SW_OVERHANG_GLOBAL) {
        e.p1 = m, e.p2 = n;
        return e;
    }
    if (strategy == SW_OVERHANG_LOCAL) {
        int32_t best = INT32_MIN;
        for (int32_t i = 0; i <= m; ++i) {
            for (int32_t j = 0; j <= n; ++j) {
                int32_t v = mx.s(i, j);
                // Among equal scores the cell with the smaller indexDistance wins; on equal
                // distance the first one met in row order stays.
                if (v > best || (v == best && indexDistance(i, j) < indexDistance(e.p1, e.p2)))
                    best = v, e.p1 = i, e.p2 = j;
            }
        }
        e.seg = n - e.p2;
        return e;
    }
    int32_t best = INT32_MIN;
    for (int32_t i = 0; i <= m; ++i) {
        // The >= lets the largest row win among equal scores in the last column, so a full-length
        // reference end is preferred there.
        if (mx.s(i, n) >= best) best = mx.s(i, n), e.p1 = i, e.p2 = n;
    }
    // This strategy must consume the whole alternate, so the last row is not searched.
    if (strategy == SW_OVERHANG_GLOBAL_START) return e;
    for (int32_t j = 0; j <= n; ++j) {
        int32_t v = mx.s(m, j);
        if (v > best || (v == best && indexDistance(m, j) < indexDistance(e.p1, e.p2))) best = v, e.p1 = m, e.p2 = j;
    }
    // An end at column 7 of the last row with n = 10 leaves a tail of 3; an end in the last column
    // leaves none.
    e.seg = e.p1 == m ? n - e.p2 : 0;
    return e;
}

// Collects the operations from the end to the start, merging equal neighbours in run, and reverses
// the list at the finish.
void traceback(Matrices& mx, EndCell e, int strategy, SWResult& result) {
    std::vector<CigarOp>& cigar = *result.cigar;
    bool clipEnds = strategy == SW_OVERHANG_CLIP || strategy == SW_OVERHANG_LOCAL;
    if (clipEnds) appendCigar(cigar, CIGAR_SOFT_CLIP, uint32_t(e.seg));
    uint32_t state = CIGAR_MATCH;
    // Under SW_OVERHANG_EXTEND the tail beyond the end cell counts as matched, so it seeds the
    // first match run.
    int32_t run = strategy == SW_OVERHANG_EXTEND ? e.seg : 0;
    auto step = [&](uint32_t op, int32_t length) {
        if (op == state) {
            run += length;
        } else {
            appendCigar(cigar, state, uint32_t(run));
            state = op, run = length;
        }
    };
    int32_t p1 = e.p1, p2 = e.p2;
    while (p1 > 0 && p2 > 0) {
        // A local alignment starts where the score has dropped to 0. This base and the p2 bases
        // before it become the leading soft clip.
        if (strategy == SW_OVERHANG_LOCAL && mx.s(p1, p2) == 0) {
            step(CIGAR_SOFT_CLIP, 1);
            p2 -= 1;
            break;
        }
        // Only cells on the traced path are consulted, so ties elsewhere in the matrix do not
        // raise the flags.
        if (mx.marks) {
            uint8_t mark = mx.marks[size_t(p1) * mx.cols + size_t(p2)];
            if (mark & MARK_CHOICE) result.tieFlag = 1;
            if (mark & MARK_GAP) result.tieFlagLow = 1;
        }
        int32_t t = mx.t(p1, p2);
        if (t > 0) {
            step(CIGAR_DEL, t);
            p1 -= t;
        } else if (t < 0) {
            step(CIGAR_INS, -t);
            p2 += t;
        } else {
            step(CIGAR_MATCH, 1);
            p1 -= 1, p2 -= 1;
        }
    }
    if (clipEnds) {
        appendCigar(cigar, state, uint32_t(run));
        appendCigar(cigar, CIGAR_SOFT_CLIP, uint32_t(p2));
        result.alignmentOffset = p1;
    } else if (strategy == SW_OVERHANG_EXTEND) {
        // The p2 alternate bases left before the reference start count as matched, so they must
        // not lengthen a deletion. After an insertion p2 is already 0, because p1 was still above
        // 0 when the loop ended.
        if (state == CIGAR_DEL) {
            appendCigar(cigar, CIGAR_DEL, uint32_t(run));
            appendCigar(cigar, CIGAR_MATCH, uint32_t(p2));
        } else {
            appendCigar(cigar, state, uint32_t(run + p2));
        }
        // With p1 = 0 and p2 = 3 the offset is -3: the alternate starts three bases before the
        // reference.
        result.alignmentOffset = p1 - p2;
    } else {
        appendCigar(cigar, state, uint32_t(run));
        // The loop ends with at least one index at 0, so what remains is a single leading gap
        // along one border.
        if (p1 > 0) {
            appendCigar(cigar, CIGAR_DEL, uint32_t(p1));
        } else {
            appendCigar(cigar, CIGAR_INS, uint32_t(p2));
        }
        result.alignmentOffset = 0;
    }
    std::reverse(cigar.begin(), cigar.end());
}

void alignMatrices(int strategy, SWResult& result, const char* ref, int32_t m, const char* alt, int32_t n,
                   const SWParameters& p, bool markTies) {
    require(m > 0, "ref_len > 0");
    require(n > 0, "alt_len > 0");
    Matrices mx;
    allocate(mx, m, n, markTies);
    calculateMatrix(mx, ref, m, alt, n, p, strategy);
    // Only the tie-marking call resets flags0; it must come before the traceback, which sets the
    // tie flags to 1 and never clears them.
    if (markTies) result.flags0 = 0;
    EndCell e = findEnd(mx, m, n, strategy);
    result.score = mx.s(e.p1, e.p2);
    result.refEnd = e.p1;
    result.altEnd = e.p2;
    traceback(mx, e, strategy, result);
}

// swcap: how many alignments to dump, read at first use; the counter is shared by all threads.
int dumpCap() {
    static const int cap = [] {
        const char* value = std::getenv("swcap");
        return value ? std::atoi(value) : 0;
    }();
    return cap;
}
std::atomic<int> dumpCount{0};

// Wraps at 60 characters: a length of 130 gives lines of 60, 60 and 10.
void dumpSequence(const char* seq, int32_t length) {
    for (int32_t i = 0; i < length; i += 60) {
        std::fprintf(stderr, "%.*s\n", int(std::min<int32_t>(60, length - i)), seq + i);
    }
}

// Writes the record without advancing the counter; only dumpAlternate counts, so one reference can
// head several alternates.
void dumpReference(const char* ref, int32_t refLen, const SWParameters& p, int strategy, int32_t lastNumber) {
    if (dumpCount.load() >= dumpCap()) return;
    std::fprintf(stderr, ">ref %d %d,%d,%d,%d %d\n", strategy, p.matchScore, p.mismatchScore, p.gapOpen, p.gapExtend,
                 lastNumber);
    dumpSequence(ref, refLen);
}

void dumpAlternate(const char* alt, int32_t altLen, const SWResult& r) {
    if (dumpCount.load() >= dumpCap()) return;
    int number = ++dumpCount;
    std::fprintf(stderr, ">seq%d %s %d,%d,%d,%d\n", number, cigarToString(*r.cigar).c_str(), r.alignmentOffset, r.score,
                 r.refEnd, r.altEnd);
    dumpSequence(alt, altLen);
}

}  // namespace

void SWEngineOrig::align(SWResult& result, const char* ref, int32_t refLen, const char* alt, int32_t altLen,
                         const SWParameters& params, int strategy) {
    // False when the arguments are exactly the stored ones, as in the call from the second align,
    // which writes the alternate's record itself. Pointers are compared, not contents.
    bool direct = ref != ref_ || refLen != refLen_ || &params != params_ || strategy != strategy_;
    alignMatrices(strategy, result, ref, refLen, alt, altLen, params, false);
    if (direct && dumpCount.load() < dumpCap()) {
        dumpReference(ref, refLen, params, strategy, altLen);
        dumpAlternate(alt, altLen, result);
    }
}

// Stores the pointers without copying, so ref and params must stay alive and unchanged until the
// last align against them.
void SWEngineOrig::setReference(const char* ref, int32_t refLen, int32_t maxAltLen, const SWParameters& params,
                                int strategy) {
    ref_ = ref;
    refLen_ = refLen;
    params_ = &params;
    strategy_ = strategy;
    dumpReference(ref, refLen, params, strategy, maxAltLen);
}

void SWEngineOrig::align(const char* alt, int32_t altLen, SWResult& result, int32_t) {
    require(params_ != nullptr, "setReference before align");
    align(result, ref_, refLen_, alt, altLen, *params_, strategy_);
    dumpAlternate(alt, altLen, result);
}

void align(int strategy, SWResult& result, const char* ref, int32_t refLen, const char* alt, int32_t altLen,
           const SWParameters& params) {
    alignMatrices(strategy, result, ref, refLen, alt, altLen, params, true);
}

}  // namespace SMITHWATERMAN
