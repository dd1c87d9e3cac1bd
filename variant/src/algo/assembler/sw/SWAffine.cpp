/*
 * Aligns one alternate to one reference with affine gaps: a fill records one trace byte per cell,
 * and a traceback turns those bytes into a CIGAR. alignAffine first tries an exact-match shortcut;
 * otherwise it lays out a FillJob in the caller's workspace, runs a SIMD or scalar fill, lets
 * chooseEnd pick the end cell and walks back from there. One flag says whether the rows hold the
 * reference or the alternate, and the insertion and deletion roles of the two gap directions swap
 * with it. The job carries scores and trace bytes from step to step, so the order is fixed.
 */
#include "algo/assembler/sw/SWAffine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/assembler/sw/SWEngine.h"

namespace SMITHWATERMAN::affine {
namespace {

// Builds a decode table from the trace-code definition. `insertionState` is
// the state (1 vertical, 2 horizontal) of the gap that consumes alternate
// bases.
struct DecodeTable {
    uint8_t entries[16];
    explicit DecodeTable(int insertionState) {
        const int deletionState = 3 - insertionState;
        // The flips 0, 7, 15 and 8 send the four bases to 16 different codes, so every slot gets
        // filled. With insertionState 1, base 1 with only the vertical gap opened has code 1 ^ 7 =
        // 6 and decodes to 33: source state 1, vertical field 0, horizontal field 2.
        const uint8_t flips[4] = {0, 7, 15, 7 ^ 15};
        for (int base = 0; base < 4; ++base) {
            for (int f = 0; f < 4; ++f) {
                bool verticalOpened = f & 1, horizontalOpened = f & 2;
                int from = base == 0 ? 0 : base == 1 ? insertionState : deletionState;
                entries[base ^ flips[f]] =
                    uint8_t(from | (verticalOpened ? 0 : 1) << 2 | (horizontalOpened ? 0 : 2) << 4);
            }
        }
    }
};

size_t align16(size_t n) {
    return (n + 15) & ~size_t(15);
}

// One row of the three-state recurrence: hPrev and vIn (the previous row's
// H and the gap values passed down) in, hOut and vOut out (either may be the
// same array as its input); diag and G are the border column's values.
template <bool AR>
void fillRow(const int32_t* pr, const int32_t* hPrev, int32_t* hOut, const int32_t* vIn, int32_t* vOut, int32_t cols,
             int32_t diag, int32_t G, int32_t open, int32_t extend, int32_t floor, uint8_t* trace) {
    for (int32_t c = 0; c < cols; ++c) {
        int32_t d = diag + pr[c];
        // hPrev[c] is the next column's diagonal and must be read before hOut[c] is written,
        // because both may be the same array.
        diag = hPrev[c];
        int32_t v = vIn[c], g = G;
        int32_t ins = AR ? v : g, del = AR ? g : v;
        int32_t h;
        uint8_t code;
        // Ties go to the diagonal, then to the insertion, whichever direction the insertion has.
        // With d = 5 and del = 7, ins = 5 gives code 3 and ins = 6 gives code 2; both decode to
        // the deletion.
        if (d >= ins && d >= del) {
            h = d, code = 0;
        } else if (ins >= del) {
            h = ins, code = 1;
        } else {
            h = del, code = ins > d ? 2 : 3;
        }
        // The score is raised before the gaps are opened from it, and the stop bit lies outside
        // the bits that the XORs below flip.
        if (h <= floor) h = floor, code |= TRACE_STOP;
        int32_t opened = h + open, extendedV = v + extend, extendedG = g + extend;
        // Opening must be strictly better, so a tie lengthens the running gap. With h = 20, open =
        // -10, v = 12 and extend = -1, opened is 10 and extendedV is 11: 11 is passed on and the
        // code stays unflipped.
        if (opened > extendedV) {
            vOut[c] = opened, code ^= 7;
        } else {
            vOut[c] = extendedV;
        }
        if (opened > extendedG) {
            G = opened, code ^= 15;
        } else {
            G = extendedG;
        }
        hOut[c] = h;
        trace[c] = code;
    }
}

template <bool AR>
void fillScalarLayout(FillJob& job, uint8_t* scratch) {
    const SWParameters& p = *job.params;
    const int32_t rows = job.rows, cols = job.cols, L = p.profileRows();
    const bool global = job.strategy == SW_OVERHANG_GLOBAL || job.strategy == SW_OVERHANG_GLOBAL_START;
    const bool local = job.strategy == SW_OVERHANG_LOCAL;
    // Global strategies charge the borders like gaps: with open -10 and extend -1 they hold -10,
    // -11, -12 and so on. The other strategies leave them at 0.
    const int32_t h0 = global ? p.gapOpen : 0, e0 = global ? p.gapExtend : 0;
    const int32_t open = p.gapOpen, extend = p.gapExtend;
    const int32_t floor = local ? 0 : INT32_MIN;
    int32_t* H = reinterpret_cast<int32_t*>(scratch);
    int32_t* V = H + cols;
    int32_t* profile = V + cols;
    for (int32_t r = 0; r < L; ++r) profileRow(p, r, job.colSeq, cols, profile + size_t(r) * cols);
    for (int32_t c = 0; c < cols; ++c) {
        H[c] = h0 + c * e0;
        V[c] = H[c] + open;
    }
    const uint8_t* codes = p.codes();
    int32_t best = 0, bestRow = -1, bestCol = -1;
    for (int32_t i = 0; i < rows; ++i) {
        // The diagonal into column 0 is the corner's 0 for the first row, then the left border one
        // row up; G is a gap opened from this row's border cell. Under a global strategy with open
        // -10 and extend -1, row 2 gets diag -11 and G -22.
        const int32_t diag = i == 0 ? 0 : h0 + (i - 1) * e0;
        const int32_t G = h0 + i * e0 + open;
        const int32_t* pr = profile + size_t(std::min<int32_t>(codes[uint8_t(job.rowSeq[i])], L - 1)) * cols;
        fillRow<AR>(pr, H, H, V, V, cols, diag, G, open, extend, floor, job.trace + size_t(i) * cols);
        for (int32_t c = 0; local && c < cols; ++c) {
            const int32_t h = H[c];
            if (h < best) continue;
            int32_t dist = indexDistance(i, c), bestDist = indexDistance(bestRow, bestCol);
            // The best starts as score 0 at the corner, at distance 0, so a cell scoring 0 cannot
            // replace it and an alternate without a positive cell ends at -1, -1. The column test
            // makes the alternate-major scan settle on the lower reference index, which the
            // reference-major scan meets first.
            if (h > best || dist < bestDist || (AR && dist == bestDist && c < bestCol)) {
                best = h, bestRow = i, bestCol = c;
            }
        }
        job.rowLast[i] = H[cols - 1];
    }
    std::copy(H, H + cols, job.lastRow);
    job.bestScore = best, job.bestRow = bestRow, job.bestCol = bestCol;
}

struct AffineEnd {
    int32_t ref = -1, alt = -1, score = 0;
};

AffineEnd chooseEnd(const FillJob& job, int32_t m, int32_t n) {
    const SWParameters& p = *job.params;
    const bool global = job.strategy == SW_OVERHANG_GLOBAL || job.strategy == SW_OVERHANG_GLOBAL_START;
    const int32_t h0 = global ? p.gapOpen : 0, e0 = global ? p.gapExtend : 0;
    const bool ar = job.alternateRows;
    // Scores where the alternate (reference) is fully consumed, by reference (alternate) index.
    const int32_t* altConsumed = ar ? job.lastRow : job.rowLast;
    const int32_t* refConsumed = ar ? job.rowLast : job.lastRow;
    AffineEnd e;
    switch (job.strategy) {
        case SW_OVERHANG_GLOBAL:
            e.ref = m - 1, e.alt = n - 1, e.score = job.rowLast[job.rows - 1];
            return e;
        case SW_OVERHANG_LOCAL:
            e.ref = ar ? job.bestCol : job.bestRow;
            e.alt = ar ? job.bestRow : job.bestCol;
            e.score = job.bestScore;
            return e;
        default:
            break;
    }
    // The starting candidate is the border cell where the whole alternate is consumed before the
    // first reference base. The >= below lets the highest reference index win among equal scores.
    e.ref = -1, e.alt = n - 1, e.score = h0 + (n - 1) * e0;
    for (int32_t r = 0; r < m; ++r) {
        if (altConsumed[r] >= e.score) e.score = altConsumed[r], e.ref = r;
    }
    // This strategy needs the whole alternate consumed, so ends that leave an alternate tail are
    // not considered.
    if (job.strategy == SW_OVERHANG_GLOBAL_START) return e;
    // Index -1 is the border, whose score is computed because refConsumed has no entry for it.
    for (int32_t a = ar ? -1 : 0; a < n; ++a) {
        int32_t v = a < 0 ? h0 + (m - 1) * e0 : refConsumed[a];
        if (v > e.score || (v == e.score && indexDistance(m - 1, a) < indexDistance(e.ref, e.alt))) {
            e.ref = m - 1, e.alt = a, e.score = v;
        }
    }
    return e;
}

// From cell (reference r, alternate a) in `state`: the steps of the trace
// bytes, then the after-loop rules; reverses the CIGAR.
void traceFrom(const uint8_t* trace, bool ar, int32_t m, int32_t n, int32_t r, int32_t a, int state, int strategy,
               SWResult& result) {
    const uint8_t* decode = ar ? traceDecodeAR() : traceDecodeRA();
    const uint32_t ops[3] = {CIGAR_MATCH, ar ? CIGAR_INS : CIGAR_DEL, ar ? CIGAR_DEL : CIGAR_INS};
    const bool debug = ar && debugLevel() != 0;
    std::vector<CigarOp>& cigar = *result.cigar;
    while (r >= 0 && a >= 0) {
        uint8_t byte = ar ? trace[size_t(a) * m + r] : trace[size_t(r) * n + a];
        if (byte & TRACE_STOP) break;
        uint8_t f = decode[byte & 15];
        int fields[3] = {f & 3, f >> 2 & 3, f >> 4 & 3};
        // `state` is the step just taken. A byte describes the gaps its cell passed on, so a
        // running gap asks the cell it has reached whether it was opened there: field 0 means yes,
        // and the cell's own source decides the next step.
        int next = state == 0 || fields[state] == 0 ? fields[0] : fields[state];
        if (debug) {
            const char* names = "MID.";
            std::fprintf(stderr, "  %3d,%3d %d %c|%c|%c\n", a, r, state, names[fields[2]], names[fields[1]],
                         names[fields[0]]);
        }
        uint32_t op = ops[next];
        appendCigar(cigar, op, 1);
        if (op != CIGAR_INS) --r;
        if (op != CIGAR_DEL) --a;
        state = next;
    }
    if (strategy == SW_OVERHANG_GLOBAL || strategy == SW_OVERHANG_GLOBAL_START) {
        if (r >= 0) appendCigar(cigar, CIGAR_DEL, uint32_t(r + 1));
        if (a >= 0) appendCigar(cigar, CIGAR_INS, uint32_t(a + 1));
        result.alignmentOffset = 0;
    } else if (strategy == SW_OVERHANG_EXTEND) {
        if (a >= 0) appendCigar(cigar, CIGAR_MATCH, uint32_t(a + 1));
        // When the alternate starts before the reference the offset is negative: r = -1 and a = 2
        // add 3M and give -3. With r = 4 and a = -1 it is 5.
        result.alignmentOffset = r - a;
    } else {
        if (a >= 0) appendCigar(cigar, CIGAR_SOFT_CLIP, uint32_t(a + 1));
        result.alignmentOffset = r + 1;
    }
    std::reverse(cigar.begin(), cigar.end());
}

void affineTraceback(const FillJob& job, AffineEnd e, int32_t m, int32_t n, SWResult& result) {
    // The CIGAR is built from its end, so the tail goes in before the traced steps. traceFrom then
    // reverses the whole vector, including anything it held before.
    appendTail(*result.cigar, n - 1 - e.alt, job.strategy);
    traceFrom(job.trace, job.alternateRows, m, n, e.ref, e.alt, 0, job.strategy, result);
}

}  // namespace

void appendTail(std::vector<CigarOp>& cigar, int32_t length, int strategy) {
    if (length <= 0) return;
    if (strategy == SW_OVERHANG_CLIP || strategy == SW_OVERHANG_LOCAL) {
        appendCigar(cigar, CIGAR_SOFT_CLIP, uint32_t(length));
    } else if (strategy == SW_OVERHANG_EXTEND) {
        appendCigar(cigar, CIGAR_MATCH, uint32_t(length));
    }
}

void fillAlternateRow(const int32_t* profile, const int32_t* hPrev, int32_t* hOut, const int32_t* vIn, int32_t* vOut,
                      int32_t cols, int32_t open, int32_t extend, uint8_t* trace) {
    // A diagonal of 0 and a horizontal gap of `open` are what fillScalarLayout passes for every
    // row when the borders cost nothing.
    fillRow<true>(profile, hPrev, hOut, vIn, vOut, cols, 0, open, open, extend, INT32_MIN, trace);
}

void fillAlternateRowTail(const int32_t* profile, const int32_t* hPrev, int32_t* hOut, const int32_t* vIn,
                          int32_t* vOut, int32_t cols, int32_t diag, int32_t G, int32_t open, int32_t extend,
                          uint8_t* trace) {
    fillRow<true>(profile, hPrev, hOut, vIn, vOut, cols, diag, G, open, extend, INT32_MIN, trace);
}

void traceAlternateMajor(const uint8_t* trace, int32_t m, int32_t r, int32_t a, int state, int strategy,
                         SWResult& result) {
    traceFrom(trace, true, m, 0, r, a, state, strategy, result);
}

const uint8_t* traceDecodeRA() {
    static const DecodeTable table(2);
    return table.entries;
}

const uint8_t* traceDecodeAR() {
    static const DecodeTable table(1);
    return table.entries;
}

int debugLevel() {
    // Text that is not a number counts as 0, and changing the variable after the first call has no
    // effect.
    static const int level = [] {
        const char* value = std::getenv("swdbg");
        return value ? std::atoi(value) : 0;
    }();
    return level;
}

namespace {

template <class T>
void fillProfileRow(const SWParameters& p, int32_t r, const char* seq, int32_t length, T* out) {
    if (p.w_matrix) {
        const int32_t* row = p.w_matrix + r * p.matrixWidth();
        const uint8_t* codes = p.codes();
        for (int32_t c = 0; c < length; ++c) out[c] = T(row[codes[uint8_t(seq[c])]]);
        return;
    }
    const char letter = p.letter(r);
    for (int32_t c = 0; c < length; ++c) out[c] = T(seq[c] == letter ? p.matchScore : p.mismatchScore);
}

}  // namespace

void profileRow(const SWParameters& p, int32_t r, const char* seq, int32_t length, int32_t* out) {
    fillProfileRow(p, r, seq, length, out);
}

void profileRow(const SWParameters& p, int32_t r, const char* seq, int32_t length, int16_t* out) {
    fillProfileRow(p, r, seq, length, out);
}

// Must agree with the layout in fillScalarLayout: H, V, then the profile rows, each of cols
// scores. With 100 columns and 5 profile rows that is 7 * 100 * 4 = 2800 bytes.
size_t scalarScratchBytes(const FillJob& job) {
    return (size_t(2) + size_t(job.params->profileRows())) * size_t(job.cols) * sizeof(int32_t);
}

void fillScalar(FillJob& job, uint8_t* scratch) {
    if (job.alternateRows) {
        fillScalarLayout<true>(job, scratch);
    } else {
        fillScalarLayout<false>(job, scratch);
    }
}

bool simdSafe(const SWParameters& p) {
    // Lanes hold scores relative to a block's first cell; with every score
    // within +-800 and gaps that never pay to reopen (open <= extend <= 0)
    // neighbouring cells stay within 16 bits.
    constexpr int32_t LIMIT = 800;
    // The bound on gapOpen also bounds gapExtend, which lies between it and 0. Open -10 with
    // extend -1 passes; open -1 with extend -2 fails.
    if (!(p.gapOpen <= p.gapExtend && p.gapExtend <= 0 && p.gapOpen >= -LIMIT)) return false;
    int32_t largest = std::max(std::abs(p.matchScore), std::abs(p.mismatchScore));
    if (p.w_matrix) {
        const int32_t rows = p.profileRows(), width = p.matrixWidth();
        for (int32_t i = 0; i < rows * width; ++i) largest = std::max(largest, std::abs(p.w_matrix[i]));
    }
    return largest <= LIMIT;
}

namespace {

// Under free ends with soft-clipped overhangs, plain scores where a match
// pays and every gap costs, and an alternate of A, C, G and T only, an
// alternate that occurs whole at exactly one place of the reference has its
// ungapped alignment there as the one optimum: every other alignment clips,
// mismatches or gaps at least one base and scores less. That place, or -1
// when the alternate occurs nowhere or more than once, or the rules differ
// (or swdbg asks for the traceback's lines).
int32_t soleWholeOccurrence(const char* ref, int32_t refLen, const char* alt, int32_t altLen, const SWParameters& p,
                            int strategy) {
    if (strategy != SW_OVERHANG_CLIP || p.w_matrix || p.codeTable || !(p.matchScore > 0) ||
        !(p.mismatchScore < p.matchScore) || !(p.gapOpen < 0) || !(p.gapExtend <= 0) || altLen > refLen ||
        debugLevel() != 0)
        return -1;
    // A letter without a profile row of its own is scored through the last row, where equal bytes
    // need not count as a match.
    for (int32_t a = 0; a < altLen; ++a)
        if (alt[a] != 'A' && alt[a] != 'C' && alt[a] != 'G' && alt[a] != 'T') return -1;
    int32_t found = -1;
    const size_t n = size_t(altLen);
    for (int32_t r = 0; r + altLen <= refLen; ++r) {
        if (ref[r] != alt[0] || std::memcmp(ref + r, alt, n) != 0) continue;
        // Moving on by one base also finds overlapping places: ACA occurs in ACACA at 0 and 2. The
        // full fill then chooses between them by its tie rules.
        if (found >= 0) return -1;
        found = r;
    }
    return found;
}

}  // namespace

void alignAffine(bool alternateRows, FillFunction fill, std::vector<uint8_t>& workspace, SWResult& result,
                 const char* ref, int32_t refLen, const char* alt, int32_t altLen, const SWParameters& params,
                 int strategy) {
    require(refLen > 0, "ref_len > 0");
    require(altLen > 0, "alt_len > 0");
    const int32_t sole = soleWholeOccurrence(ref, refLen, alt, altLen, params, strategy);
    if (sole >= 0) {
        // What the fill, end-cell choice and traceback give for it.
        result.score = altLen * params.matchScore;
        result.refEnd = sole + altLen;
        result.altEnd = altLen;
        result.alignmentOffset = sole;
        appendCigar(*result.cigar, CIGAR_MATCH, uint32_t(altLen));
        return;
    }
    FillJob job;
    job.alternateRows = alternateRows;
    job.rowSeq = alternateRows ? alt : ref;
    job.rows = alternateRows ? altLen : refLen;
    job.colSeq = alternateRows ? ref : alt;
    job.cols = alternateRows ? refLen : altLen;
    job.params = &params;
    job.strategy = strategy;
    // This must come before the sizing below, because the two kinds of fill ask for different
    // scratch.
    if (fill && !simdSafe(params)) fill = nullptr;
    size_t scratch = align16(fill ? simdScratchBytes(job) : scalarScratchBytes(job));
    size_t traceBytes = align16(size_t(job.rows) * size_t(job.cols) + 16);
    // The last 16 bytes make up for the up to 15 skipped to align the base. Both rounded sizes
    // keep the trace and the int32_t arrays behind it aligned as well. Resizing can move the
    // buffer, so pointers are taken only afterwards.
    size_t total = scratch + traceBytes + (size_t(job.rows) + size_t(job.cols)) * sizeof(int32_t) + 16;
    if (workspace.size() < total) workspace.resize(total);
    uint8_t* base = workspace.data();
    base += (16 - reinterpret_cast<uintptr_t>(base) % 16) % 16;
    job.trace = base + scratch;
    job.rowLast = reinterpret_cast<int32_t*>(job.trace + traceBytes);
    job.lastRow = job.rowLast + job.rows;
    (fill ? fill : fillScalar)(job, base);
    AffineEnd e = chooseEnd(job, refLen, altLen);
    result.score = e.score;
    // End cells are inclusive, with -1 for the border, so adding one gives exclusive ends and 0
    // when nothing was consumed.
    result.refEnd = e.ref + 1;
    result.altEnd = e.alt + 1;
    affineTraceback(job, e, refLen, altLen, result);
}

}  // namespace SMITHWATERMAN::affine
