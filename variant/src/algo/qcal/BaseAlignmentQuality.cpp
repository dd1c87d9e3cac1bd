#include "algo/qcal/BaseAlignmentQuality.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "readdata/reference/BaseCode.h"

namespace {

// One banded matrix of three states, rows 0 .. lq + 1, columns u = k - i + bw
// in [0, 2 bw] with one zero pad on each side.
struct Band {
    double* data;
    int32_t width;  // 2 bw + 3 columns including the pads
    int32_t bw;
    double* cell(int32_t i, int32_t k) const { return data + (size_t(i) * size_t(width) + size_t(k - i + bw + 1)) * 3; }
};

}  // namespace

void calcBAQ(const QualCalModel& model, QualCalModel::Buffers& work, const char* ref, int32_t lr, const char* query,
             int32_t lq, const uint8_t* quals, int32_t* states, int32_t* baq) {
    const double d = model.gapOpen();
    const double e = model.gapExtension();
    int32_t bw = std::min(std::max(lr, lq), model.bandWidth());
    bw = std::max(bw, std::abs(lr - lq));
    const double sM = 1.0 / (2 * lq + 2), sI = sM;
    const double mm = (1 - 2 * d) * (1 - sM), mi = d * (1 - sM), md = d * (1 - sM);
    const double im = (1 - e) * (1 - sI), ii = e * (1 - sI);
    const double dm = 1 - e, dd = e;

    const int32_t width = 2 * bw + 3;
    const size_t cells = size_t(lq + 2) * size_t(width) * 3;
    work.hmm.assign(2 * cells, 0.0);
    work.scale.assign(size_t(lq + 2), 1.0);
    const Band f{work.hmm.data(), width, bw};
    const Band b{work.hmm.data() + cells, width, bw};
    auto begin = [&](int32_t i) { return std::max(1, i - bw); };
    auto end = [&](int32_t i) { return std::min(lr, i + bw); };
    work.refIndex.resize(size_t(lr));
    work.queryIndex.resize(size_t(lq));
    work.rowEmission.resize(size_t(lq));
    for (int32_t k = 0; k < lr; ++k) work.refIndex[size_t(k)] = uint8_t(baseCode(ref[k]));
    for (int32_t i = 0; i < lq; ++i) {
        work.queryIndex[size_t(i)] = uint8_t(baseCode(query[i]));
        work.rowEmission[size_t(i)] = model.emission(std::min<int>(quals[i], QUALCAL_QUALITY_COUNT - 1));
    }
    const uint8_t* refCode = work.refIndex.data();
    const uint8_t* queryCode = work.queryIndex.data();
    const std::pair<double, double>* rowEm = work.rowEmission.data();
    // Emission of query base i against reference base k (both 1-based) in the match state.
    auto emit = [&](int32_t i, int32_t k) {
        const uint8_t r = refCode[k - 1], q = queryCode[i - 1];
        if (r == 4 || q == 4) return 1.0;
        return r == q ? rowEm[i - 1].second : rowEm[i - 1].first;
    };
    // Forward, each row scaled to sum 1.
    for (int32_t i = 1; i <= lq; ++i) {
        double sum = 0;
        for (int32_t k = begin(i); k <= end(i); ++k) {
            double* c = f.cell(i, k);
            if (i == 1) {
                c[0] = emit(i, k) * (1 - d) / lr;
                c[1] = 0.25 * d / lr;
            } else {
                const double* diag = f.cell(i - 1, k - 1);
                const double* up = f.cell(i - 1, k);
                c[0] = k > 1 ? emit(i, k) * (diag[0] * mm + diag[1] * im + diag[2] * dm) : 0.0;
                c[1] = 0.25 * (up[0] * mi + up[1] * ii);
            }
            const double* left = f.cell(i, k - 1);
            c[2] = k > 1 ? left[0] * md + left[2] * dd : 0.0;
            sum += c[0] + c[1] + c[2];
        }
        work.scale[size_t(i)] = sum > 0 ? sum : 1.0;
        for (int32_t k = begin(i); k <= end(i); ++k) {
            double* c = f.cell(i, k);
            c[0] /= work.scale[size_t(i)];
            c[1] /= work.scale[size_t(i)];
            c[2] /= work.scale[size_t(i)];
        }
    }
    // Backward, mirrored; each row scaled by its own sum (posteriors are
    // ratios inside a row).
    for (int32_t i = lq; i >= 1; --i) {
        double sum = 0;
        for (int32_t k = end(i); k >= begin(i); --k) {
            double* c = b.cell(i, k);
            if (i == lq) {
                c[0] = sM;
                c[1] = sI;
                c[2] = 0.0;
            } else {
                const double* diag = b.cell(i + 1, k + 1);
                const double* down = b.cell(i + 1, k);
                const double* right = b.cell(i, k + 1);
                const double next = k < lr ? emit(i + 1, k + 1) * diag[0] : 0.0;
                const double stay = k < lr ? right[2] : 0.0;
                c[0] = mm * next + mi * 0.25 * down[1] + md * stay;
                c[1] = im * next + ii * 0.25 * down[1];
                c[2] = dm * next + dd * stay;
            }
            sum += c[0] + c[1] + c[2];
        }
        if (sum > 0)
            for (int32_t k = begin(i); k <= end(i); ++k) {
                double* c = b.cell(i, k);
                c[0] /= sum;
                c[1] /= sum;
                c[2] /= sum;
            }
    }
    // Posterior of the best cell per query base.
    for (int32_t i = 1; i <= lq; ++i) {
        double best = 0, sum = 0;
        int32_t state = -1;
        for (int32_t k = begin(i); k <= end(i); ++k) {
            const double* fc = f.cell(i, k);
            const double* bc = b.cell(i, k);
            for (int t = 0; t < 2; ++t) {
                const double z = fc[t] * bc[t];
                sum += z;
                if (z > best) {
                    best = z;
                    state = (k - 1) * 4 + t;
                }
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
