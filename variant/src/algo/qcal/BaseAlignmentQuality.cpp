/*
 * Runs the alignment model over reads and turns its result into per-base fractional error rates
 * for each event kind. For one read, startFractionalErrors sizes the buffers, baqProblem points a
 * problem into them, calcBAQBatch fills states and qualities through the widest kernel, and
 * spreadAlignmentErrors turns these into offsets and averages the marks. The steps share `work`
 * and must run in that order. The caller fills work.marks beforehand, with one row of read.length
 * values per event.
 */
#include "algo/qcal/BaseAlignmentQuality.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "algo/qcal/BaqBatchKernels.h"
#include "base/CpuFeatures.h"
#include "readdata/reference/BaseCode.h"

#define BAQ_KERNEL_TARGET
#define BAQ_KERNEL_NAME baqBatchPlain
#define BAQ_KERNEL_LANES 4
#include "algo/qcal/BaqBatch.inc"

// The phred-scaled alignment quality of a base whose best cell holds `best`
// of the row's posterior `sum` (4 to 100, 99 past 100).
int32_t baqAlignmentQuality(double best, double sum) {
    const double p = best / sum;
    // Written as !(miss > 0), the test below also catches NaN from 0 / 0, and a `best` that rounds
    // up to `sum`.
    const double miss = 1.0 - p;
    // Below 5e-11 the value passes 103: the logarithm can only give 99.
    if (!(miss > 0) || miss < 5e-11) return 99;
    // A miss of 0.1 gives about 10.0 + 0.499, cut to 10; a miss of 1 gives 0, raised to 4 below.
    const double value = -4.343 * std::log(miss) + 0.499;
    int32_t q = value > 1000 ? 1000 : int32_t(value);
    if (q > 100) q = 99;
    if (q < 4) q = 4;
    return q;
}

std::vector<BaqBatchKernelInfo> baqBatchKernels() {
    std::vector<BaqBatchKernelInfo> kernels = {{baqBatchPlain, 4, "plain"}};
    if (cpuHasAvx()) kernels.push_back({baqBatchAvx, 4, "avx"});
    if (cpuHasAvx512()) kernels.push_back({baqBatchAvx512, 8, "avx512"});
    return kernels;
}

namespace {

const BaqBatchKernelInfo& pickedKernel() {
    // The list is never empty because the plain kernel is always in it, so back() is valid.
    static const BaqBatchKernelInfo kernel = baqBatchKernels().back();
    return kernel;
}

}  // namespace

int32_t baqBatchWidth() {
    return pickedKernel().lanes;
}

void calcBAQBatch(const QualCalModel& model, QualCalModel::Buffers& work, const BaqProblem* problems, int32_t count) {
    const BaqBatchKernelInfo& kernel = pickedKernel();
    // The last call takes the rest: 10 reads on 8 lanes run as 8 and 2. A count of 0 runs nothing.
    for (int32_t from = 0; from < count; from += kernel.lanes)
        kernel.run(model, work, problems + from, std::min(kernel.lanes, count - from));
}

void calcBAQ(const QualCalModel& model, QualCalModel::Buffers& work, const char* ref, int32_t lr, const char* query,
             int32_t lq, const uint8_t* quals, int32_t* states, int32_t* baq) {
    const BaqProblem read{ref, lr, query, lq, quals, states, baq};
    calcBAQBatch(model, work, &read, 1);
}

// Each run of nonzero offsets is widened by one base on either side, within the read, and every
// base in it gets the mean of its marks. Offsets 0 0 3 2 0 0 with marks 0 0 1 0 0 0 give 0.25 at
// indexes 1 to 4 and 0 elsewhere.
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
        // offsets[stop] is zero, so no run can start there. A run starting at stop + 1 still
        // reaches back to it and overwrites its share, computed from marks and not from errors.
        i = stop + 1;
    }
}

bool startFractionalErrors(QualCalModel::Buffers& work, const QualCalAlignment& read) {
    const int32_t n = read.length;
    const int32_t f = read.queryStart, l = read.queryEnd;
    if (l - f <= 0 || read.windowCut) return false;
    // Sized before baqProblem takes pointers, since a later resize could move the storage.
    work.errors.resize(size_t(3) * size_t(n));
    work.states.resize(size_t(n));
    work.baq.resize(size_t(n));
    if (l - f == 1) {
        fprintf(stderr, "Warning: query length is 1. Skip this read\n");
        return false;
    }
    return true;
}

BaqProblem baqProblem(QualCalModel::Buffers& work, const QualCalAlignment& read) {
    const int32_t f = read.queryStart;
    // Shifting the outputs by queryStart too lets spreadAlignmentErrors index them by position in
    // the whole read.
    return {read.ref,       read.refLength,         read.bases + f,     read.queryEnd - f,
            read.quals + f, work.states.data() + f, work.baq.data() + f};
}

bool computeFractionalErrors(const QualCalModel& model, QualCalModel::Buffers& work, const QualCalAlignment& read) {
    if (!startFractionalErrors(work, read)) return false;
    const BaqProblem problem = baqProblem(work, read);
    calcBAQBatch(model, work, &problem, 1);
    return spreadAlignmentErrors(model, work, read);
}

bool spreadAlignmentErrors(const QualCalModel& model, QualCalModel::Buffers& work, const QualCalAlignment& read) {
    const int32_t n = read.length;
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
                    // A state holds the reference index above its two low bits: 20 means index 5
                    // with low bits 0. Only a base placed exactly where the CIGAR puts it keeps
                    // its own quality; with q 30, a BAQ of 12 gives offset 18 and a BAQ of 40
                    // gives 0.
                    const int32_t cap = (state >= 0 && (state & 3) == 0 && (state >> 2) == expected)
                                            ? std::min(offset[base], q)
                                            : model.minBaq();
                    offset[base] = q - cap;
                }
                r += op.length;
                refPos += op.length;
                break;
            case QCAL_OP_SOFT_CLIP:
                // Clipped bases count on the reference as well, so after a leading clip of 5 the
                // first aligned base is expected at alignOffset + 5.
                refPos += op.length;
                [[fallthrough]];
            case QCAL_OP_INSERTION:
                // Also clears what an earlier read left in clipped bases outside the query window.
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
    // If the operations don't cover the read exactly, zero offsets make the errors equal the plain
    // marks.
    if (r != n)
        for (int32_t i = 0; i < n; ++i) offset[i] = 0;

    for (int event = 0; event < EVENT_COUNT; ++event)
        spreadFractionalErrors(offset, work.marks.data() + size_t(event) * size_t(n), n,
                               work.errors.data() + size_t(event) * size_t(n));
    return true;
}
