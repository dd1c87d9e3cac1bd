// Reference-confidence blocks of the caller engine (gvcf mode).
#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#include "algo/vcall/caller/VariantCallAlgo.h"

namespace {

// -10 x (likelihood - best) rounded half away from zero, clamped to int32.
int32_t phredFrom(double likelihood, double best) {
    // A likelihood of -3.5 against a best of -0.25 gives 32.5, which rounds to 33.
    const double pl = std::round(-10.0 * (likelihood - best));
    // Written as a negated test so that NaN ends here too; converting NaN or an out-of-range
    // double to int32 is undefined.
    if (!(pl < static_cast<double>(INT32_MAX))) return INT32_MAX;
    if (pl < static_cast<double>(INT32_MIN)) return INT32_MIN;
    return static_cast<int32_t>(pl);
}

}  // namespace

// Extends the open block over [from, to). The arrays start at `from`, with count + 1 likelihoods
// for each position. Positions the open block already covers are skipped, a gap closes the block,
// and so does a GQ that leaves the block's band.
void VariantCallAlgo::Engine::addReferenceConfidence(uint32_t from, uint32_t to, const char* bases,
                                                     const int32_t* depths, const double* likelihoods, int32_t count) {
    // An end below the start means the block may resume only at start, behind a record. It becomes
    // an empty block there, unless the new range ends before that point.
    if (pending.end < pending.start) {
        if (pending.start >= to) return;
        pending.end = pending.start;
        pending.bases.clear();
    }
    if (pending.end >= to) return;
    uint32_t skip = 0;
    if (pending.end < from) {
        if (pending.start < pending.end) flushGQBlock();
        pending.start = from;
    } else if (pending.end > from) {
        // With the block ending at 105 and `from` at 100 the first five positions are skipped.
        skip = pending.end - from;
    }
    const size_t genotypes = static_cast<size_t>(count) + 1;
    for (uint32_t i = skip; i < to - from; ++i) {
        const uint32_t p = from + i;
        const double* gl = likelihoods + static_cast<size_t>(i) * genotypes;
        // Two equal top likelihoods leave second equal to best, which gives GQ 0.
        double best = -std::numeric_limits<double>::infinity(), second = best;
        for (size_t k = 0; k < genotypes; ++k) {
            if (gl[k] > best) {
                second = best;
                best = gl[k];
            } else if (gl[k] > second) {
                second = gl[k];
            }
        }
        // Capped before the cast, so an infinite difference gives 99; otherwise truncated, 25.7 to
        // 25.
        const double difference = 10.0 * (best - second);
        const int32_t gq = difference >= 99.0 ? 99 : static_cast<int32_t>(difference);
        if (gq < pending.bandLow || gq >= pending.bandHigh) {
            // The flush reads the end from the block, so it is set to p first; a block starting at
            // p holds nothing to flush.
            pending.end = p;
            if (pending.start < p) flushGQBlock();
            // Bands 20, 60, INT32_MAX put GQ 25 into [20, 60) and GQ 10 into [0, 20). The lookup
            // relies on the closing INT32_MAX from parseGQBands(); without it b could be the end
            // iterator.
            const auto b = std::upper_bound(gq_bands->begin(), gq_bands->end(), gq);
            pending.bandHigh = *b;
            pending.bandLow = b == gq_bands->begin() ? 0 : *(b - 1);
            pending.start = p;
        }
        pending.GQs.push_back(gq);
        pending.DPs.push_back(depths[i]);
        if (pending.minPL.empty()) pending.minPL.assign(genotypes, INT32_MAX);
        for (size_t k = 0; k < genotypes; ++k) pending.minPL[k] = std::min(pending.minPL[k], phredFrom(gl[k], best));
        pending.bases.push_back(bases[i]);
    }
    pending.end = to;
}

// The first block of a shard is held back in `first`; later ones are written as records. The end
// is saved beforehand because pending is replaced or reset, and the next block starts there.
void VariantCallAlgo::Engine::flushGQBlock() {
    const uint32_t end = pending.end;
    if (!firstSet) {
        first = std::move(pending);
        firstSet = true;
        pending = GQBlock();
    } else {
        VCFRecord block;
        recordFromGQBlock(block, pending, context->shard.contig, samples->front());
        write(block);
    }
    pending.resetAt(end);
}

void VariantCallAlgo::Engine::settleShardBlocks() {
    const bool holds = pending.start < pending.end;
    // At the end of the contig no later block can continue this one, so it is closed here.
    if (holds && context->contig && context->shard.end >= context->contig->end) flushGQBlock();
    if (!firstSet) {
        if (pending.start < pending.end) {
            // No block was closed, so the open one is all there is: it stays in pending, and
            // `first` becomes an empty block at its start.
            first.resetAt(pending.start);
        } else {
            first.resetAt(context->shard.end);
            pending.resetAt(context->shard.end);
        }
        firstSet = true;
    }
    // After a record the open block is empty behind it.
    if (pending.end < pending.start) pending.resetAt(pending.start);
}
