#include "algo/qcal/BaseAlignmentQuality.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "algo/qcal/BaqScaleKernels.h"
#include "readdata/reference/BaseCode.h"

namespace {

using ScaleKernel = void (*)(double*, int32_t, double);

// Rows of one banded matrix: per query row 0 .. lq + 1 three runs of `width`
// values (match, insertion, deletion), columns u = k - i + bw + 1 for the
// reference position k, with one zero pad on each side of the band. Keeping
// the states apart makes the per-row scaling one contiguous loop.
struct RowStates {
    double* m;
    double* ins;
    double* del;
    // Stores one cell; returns the sum of its three values.
    double put(int32_t u, double c0, double c1, double c2) const {
        m[u] = c0;
        ins[u] = c1;
        del[u] = c2;
        return c0 + c1 + c2;
    }
};

struct BandRows {
    double* data;
    int32_t width;  // 2 bw + 3 columns including the pads
    int32_t bw;
    RowStates row(int32_t i) const {
        double* m = data + size_t(i) * size_t(width) * 3;
        return {m, m + width, m + size_t(2) * size_t(width)};
    }
    // Row i, about to get the cells of reference positions [b, e]: the
    // columns outside them (the pads, and band cells past the window's ends)
    // are set to 0, as the neighbouring cells read them.
    RowStates open(int32_t i, int32_t b, int32_t e) const {
        const RowStates r = row(i);
        const int32_t from = column(i, b), to = column(i, e);
        for (double* values : {r.m, r.ins, r.del}) {
            std::fill(values, values + from, 0.0);
            std::fill(values + to + 1, values + width, 0.0);
        }
        return r;
    }
    int32_t column(int32_t i, int32_t k) const { return k - i + bw + 1; }
};

// The HMM's transitions and the per-row emission lookups of one read.
struct Hmm {
    double d, sM, sI, mm, mi, md, im, ii, dm, dd;
    int32_t lq, lr, bw;
    const uint8_t* refCode;       // per reference position (0-based), 0..4
    const double* rowEmission;    // per query row (0-based): 5 values by reference code
    ScaleKernel scale;            // the row-scaling kernel
    int32_t begin(int32_t i) const { return std::max(1, i - bw); }
    int32_t end(int32_t i) const { return std::min(lr, i + bw); }
    // Emission of query row i (1-based) against reference position k (1-based).
    double emit(int32_t i, int32_t k) const { return rowEmission[size_t(i - 1) * 5 + refCode[k - 1]]; }
};

// The scaling kernel of this processor, picked once.
ScaleKernel scaleKernel() {
    static const ScaleKernel kernel = __builtin_cpu_supports("avx") ? baqScaleAvx : baqScaleScalar;
    return kernel;
}

// Divides the three states' values of columns [from, to] by `by`: one run
// from the first state's column `from` to the last state's column `to`
// (the values between are 0 and stay 0).
void scaleRow(ScaleKernel kernel, const RowStates& r, int32_t width, int32_t from, int32_t to, double by) {
    kernel(r.m + from, 2 * width + to - from + 1, by);
}

// One forward cell of row i >= 2 at reference position k (column u); `r`
// is row i, `p` row i - 1 (the diagonal cell k - 1 has the same column, the
// cell above, k, the next one). Returns the cell's sum.
inline double forwardCell(const Hmm& h, const RowStates& r, const RowStates& p, int32_t i, int32_t k, int32_t u) {
    const double c0 = k > 1 ? h.emit(i, k) * (p.m[u] * h.mm + p.ins[u] * h.im + p.del[u] * h.dm) : 0.0;
    const double c1 = 0.25 * (p.m[u + 1] * h.mi + p.ins[u + 1] * h.ii);
    const double c2 = k > 1 ? r.m[u - 1] * h.md + r.del[u - 1] * h.dd : 0.0;
    return r.put(u, c0, c1, c2);
}

// One backward cell of row i < lq, mirrored: `n` is row i + 1 (the
// diagonal cell k + 1 has the same column, the cell below, k, the previous
// one).
inline double backwardCell(const Hmm& h, const RowStates& r, const RowStates& n, int32_t i, int32_t k, int32_t u) {
    const double next = k < h.lr ? h.emit(i + 1, k + 1) * n.m[u] : 0.0;
    const double stay = k < h.lr ? r.del[u + 1] : 0.0;
    const double down = n.ins[u - 1];
    const double c0 = h.mm * next + h.mi * 0.25 * down + h.md * stay;
    const double c1 = h.im * next + h.ii * 0.25 * down;
    const double c2 = h.dm * next + h.dd * stay;
    return r.put(u, c0, c1, c2);
}

// Forward row i scaled to sum 1 (scale[i] keeps the sum); backward row i
// scaled by its own sum (posteriors are ratios inside a row).
void scaleForward(const Hmm& h, const BandRows& f, const RowStates& r, int32_t i, double sum, double* scale) {
    scale[i] = sum > 0 ? sum : 1.0;
    scaleRow(h.scale, r, f.width, f.column(i, h.begin(i)), f.column(i, h.end(i)), scale[i]);
}
void scaleBackward(const Hmm& h, const BandRows& bk, const RowStates& r, int32_t i, double sum) {
    if (sum > 0) scaleRow(h.scale, r, bk.width, bk.column(i, h.begin(i)), bk.column(i, h.end(i)), sum);
}

// The entry rows: forward row 1 and backward row lq.
void entryRows(const Hmm& h, const BandRows& f, const BandRows& bk, double* scale) {
    const RowStates r = f.open(1, h.begin(1), h.end(1));
    double sum = 0;
    for (int32_t k = h.begin(1); k <= h.end(1); ++k) {
        const int32_t u = f.column(1, k);
        const double c0 = h.emit(1, k) * (1 - h.d) / h.lr;
        const double c1 = 0.25 * h.d / h.lr;
        const double c2 = k > 1 ? r.m[u - 1] * h.md + r.del[u - 1] * h.dd : 0.0;
        sum += r.put(u, c0, c1, c2);
    }
    scaleForward(h, f, r, 1, sum, scale);
    const RowStates last = bk.open(h.lq, h.begin(h.lq), h.end(h.lq));
    sum = 0;
    for (int32_t k = h.end(h.lq); k >= h.begin(h.lq); --k) sum += last.put(bk.column(h.lq, k), h.sM, h.sI, 0.0);
    scaleBackward(h, bk, last, h.lq, sum);
}

// Forward row i and backward row j (both past the entry rows) in one loop:
// the two passes do not depend on each other, so their dependency chains
// (along the row and through the row's sum) overlap. Each row still visits
// its cells in its own order.
void rowPair(const Hmm& h, const BandRows& f, const BandRows& bk, int32_t i, int32_t j, double* scale) {
    const int32_t fb = h.begin(i), fe = h.end(i);
    const int32_t bb = h.begin(j), be = h.end(j);
    const RowStates fr = f.open(i, fb, fe), fp = f.row(i - 1);
    const RowStates br = bk.open(j, bb, be), bn = bk.row(j + 1);
    const int32_t fn = fe - fb + 1, bn0 = be - bb + 1;
    const int32_t both = std::min(fn, bn0);
    double fsum = 0, bsum = 0;
    int32_t t = 0;
    for (; t < both; ++t) {
        fsum += forwardCell(h, fr, fp, i, fb + t, f.column(i, fb + t));
        bsum += backwardCell(h, br, bn, j, be - t, bk.column(j, be - t));
    }
    for (int32_t x = t; x < fn; ++x) fsum += forwardCell(h, fr, fp, i, fb + x, f.column(i, fb + x));
    for (int32_t x = t; x < bn0; ++x) bsum += backwardCell(h, br, bn, j, be - x, bk.column(j, be - x));
    scaleForward(h, f, fr, i, fsum, scale);
    scaleBackward(h, bk, br, j, bsum);
}

}  // namespace

void calcBAQ(const QualCalModel& model, QualCalModel::Buffers& work, const char* ref, int32_t lr, const char* query,
             int32_t lq, const uint8_t* quals, int32_t* states, int32_t* baq) {
    Hmm h;
    h.d = model.gapOpen();
    const double e = model.gapExtension();
    int32_t bw = std::min(std::max(lr, lq), model.bandWidth());
    bw = std::max(bw, std::abs(lr - lq));
    h.sM = 1.0 / (2 * lq + 2);
    h.sI = h.sM;
    h.mm = (1 - 2 * h.d) * (1 - h.sM);
    h.mi = h.d * (1 - h.sM);
    h.md = h.d * (1 - h.sM);
    h.im = (1 - e) * (1 - h.sI);
    h.ii = e * (1 - h.sI);
    h.dm = 1 - e;
    h.dd = e;
    h.lq = lq;
    h.lr = lr;
    h.bw = bw;
    h.scale = scaleKernel();

    const int32_t width = 2 * bw + 3;
    const size_t cells = size_t(lq + 2) * size_t(width) * 3;
    if (work.hmm.size() < 2 * cells) work.hmm.resize(2 * cells);
    work.scale.assign(size_t(lq + 2), 1.0);
    const BandRows f{work.hmm.data(), width, bw};
    const BandRows bk{work.hmm.data() + cells, width, bw};
    work.refIndex.resize(size_t(lr));
    work.rowEmission.resize(size_t(lq) * 5);
    for (int32_t k = 0; k < lr; ++k) work.refIndex[size_t(k)] = uint8_t(baseCode(ref[k]));
    // Per query row the match-state emission against each reference code: 1
    // when either base is n, else the quality's match or mismatch value.
    for (int32_t i = 0; i < lq; ++i) {
        const int q = baseCode(query[i]);
        const std::pair<double, double>& em = model.emission(std::min<int>(quals[i], QUALCAL_QUALITY_COUNT - 1));
        double* row = work.rowEmission.data() + size_t(i) * 5;
        for (int r = 0; r < 4; ++r) row[r] = q == 4 ? 1.0 : r == q ? em.second : em.first;
        row[4] = 1.0;
    }
    h.refCode = work.refIndex.data();
    h.rowEmission = work.rowEmission.data();
    // Rows outside the query stay 0: the pads of the first and last rows.
    entryRows(h, f, bk, work.scale.data());
    for (int32_t i = 2; i <= lq; ++i) rowPair(h, f, bk, i, lq + 1 - i, work.scale.data());
    // Posterior of the best cell per query base.
    for (int32_t i = 1; i <= lq; ++i) {
        const RowStates fr = f.row(i), br = bk.row(i);
        double best = 0, sum = 0;
        int32_t state = -1;
        for (int32_t k = h.begin(i); k <= h.end(i); ++k) {
            const int32_t u = f.column(i, k);
            const double zm = fr.m[u] * br.m[u];
            sum += zm;
            if (zm > best) {
                best = zm;
                state = (k - 1) * 4;
            }
            const double zi = fr.ins[u] * br.ins[u];
            sum += zi;
            if (zi > best) {
                best = zi;
                state = (k - 1) * 4 + 1;
            }
        }
        if (state < 0 || !(sum > 0) || !std::isfinite(sum)) {
            states[i - 1] = -1;
            baq[i - 1] = 4;
            continue;
        }
        states[i - 1] = state;
        const double p = best / sum;
        const double value = 1.0 - p > 0 ? -4.343 * std::log(1.0 - p) + 0.499 : 1e9;
        int32_t q = value > 1000 ? 1000 : int32_t(value);
        if (q > 100) q = 99;
        if (q < 4) q = 4;
        baq[i - 1] = q;
    }
}

void baqScaleScalar(double* values, int32_t count, double by) {
    for (int32_t j = 0; j < count; ++j) values[j] /= by;
}

void spreadFractionalErrors(const int32_t* offsets, const int32_t* marks, int32_t n, double* errors) {
    for (int32_t i = 0; i < n; ++i) errors[i] = marks[i];
    int32_t i = 0;
    while (i < n) {
        if (offsets[i] == 0) {
            ++i;
            continue;
        }
        const int32_t s = std::max(0, i - 1);
        int32_t stop = i;
        while (stop < n && offsets[stop] != 0) ++stop;
        const int32_t last = stop < n ? stop : n - 1;
        double sum = 0;
        for (int32_t x = s; x <= last; ++x) sum += marks[x];
        const double share = sum / double(last - s + 1);
        for (int32_t x = s; x <= last; ++x) errors[x] = share;
        i = stop + 1;
    }
}

bool computeFractionalErrors(const QualCalModel& model, QualCalModel::Buffers& work, const QualCalAlignment& read) {
    const int32_t n = read.length;
    const int32_t f = read.queryStart, l = read.queryEnd;
    if (l - f <= 0 || read.windowCut) return false;
    work.errors.resize(size_t(3) * size_t(n));
    work.states.resize(size_t(n));
    work.baq.resize(size_t(n));
    if (l - f == 1) {
        fprintf(stderr, "Warning: query length is 1. Skip this read\n");
        return false;
    }
    calcBAQ(model, work, read.ref, read.refLength, read.bases + f, l - f, read.quals + f, work.states.data() + f,
            work.baq.data() + f);

    int32_t* offset = work.baq.data();  // becomes the BAQ offset of each base
    int32_t r = 0, refPos = 0;
    for (int32_t j = 0; j < read.opCount; ++j) {
        const QualCalOp& op = read.ops[j];
        switch (op.kind) {
            case QCAL_OP_ALIGNED:
                for (int32_t x = 0; x < op.length; ++x) {
                    const int32_t base = r + x;
                    const int32_t expected = read.alignOffset + refPos + x;
                    const int32_t state = work.states[size_t(base)];
                    const int32_t q = read.quals[base];
                    const int32_t cap = (state >= 0 && (state & 3) == 0 && (state >> 2) == expected)
                                            ? std::min(offset[base], q)
                                            : model.minBaq();
                    offset[base] = q - cap;
                }
                r += op.length;
                refPos += op.length;
                break;
            case QCAL_OP_SOFT_CLIP:
                refPos += op.length;
                [[fallthrough]];
            case QCAL_OP_INSERTION:
                for (int32_t x = 0; x < op.length; ++x) offset[r + x] = 0;
                r += op.length;
                break;
            case QCAL_OP_DELETION:
                refPos += op.length;
                break;
            default:
                fprintf(stderr, "Error: unrecognized CIGAR operator2 %u\n", op.kind);
                return false;
        }
    }
    if (r != n)
        for (int32_t i = 0; i < n; ++i) offset[i] = 0;

    for (int event = 0; event < EVENT_COUNT; ++event)
        spreadFractionalErrors(offset, work.marks.data() + size_t(event) * size_t(n), n,
                               work.errors.data() + size_t(event) * size_t(n));
    return true;
}
