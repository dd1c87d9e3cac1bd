/*
 * Turns aligned reads into per-position genotype evidence, in two separate passes that share one
 * PositionEvidence. The activity pass walks whole reads and adds a table row per base, forward for
 * a reference match and reversed otherwise, while marking positions and averaging soft clips. The
 * confidence pass feeds each clip through Pass, which cuts it into gapless stretches, adds their
 * rows and counts the reads informative about indels, and then limits the rows by those counts.
 * Both passes only add to the arrays, so prepare must size and zero them first.
 */
#include "algo/vcall/redividuza/ReferenceConfidence.h"

#include <algorithm>
#include <cfloat>
#include <cstdlib>

#include "algo/vcall/annotator/ReadRules.h"
#include "algo/vcall/core/RefConfTable.h"
#include "readdata/read/Read.h"

namespace {

// A deleted position has no base quality of its own, so it is scored as if it had this one. It
// meets the same strict threshold as a base: with a minimum of 29 deletions count, with 30 they
// are dropped.
constexpr int32_t DELETION_QUAL = 30;
constexpr int32_t INDEL_READ_CAP = 40;
constexpr int SOFT_CLIP_STAT_QUAL = 29;

// The row block of a read's sample, -1 for a read of no selected sample.
int32_t sampleColumnOf(const EvidenceSettings& settings, const Read& read) {
    // The input index is checked at both ends before the lookup, so a read without a sample, or
    // one beyond the table, is skipped by the callers like an unselected one.
    const int32_t input = readSample(read);
    if (input < 0 || size_t(input) >= settings.sampleColumn->size()) return -1;
    return (*settings.sampleColumn)[size_t(input)];
}

// Used by the activity pass, where a neighbouring soft clip also makes a base non-reference
// evidence; the confidence pass uses the narrower isIndelKind.
bool clipOrIndel(uint32_t kind) {
    return kind == ALIGN_BLOCK_INS || kind == ALIGN_BLOCK_DEL || kind == ALIGN_BLOCK_SOFT_CLIP;
}

// One stretch of positions paired base by base with read offsets.
struct Stretch {
    uint32_t pos = 0;  // first reference position
    int32_t n = 0;     // positions
    int32_t r0 = 0;    // read offset of the first
    // Set when an indel touches that end; the end position then counts as non-reference even where
    // its base matches.
    bool firstEdge = false, lastEdge = false;
};

bool isIndelKind(uint32_t kind) {
    return kind == ALIGN_BLOCK_INS || kind == ALIGN_BLOCK_DEL;
}

// Adds row `row` of `width` values to `g`, reversed for non-reference evidence.
void addRow(double* g, const double* row, int32_t width, bool reversed) {
    // Reversal swaps genotype k with width - 1 - k. With width 3 a row (a, b, c) is added as (c,
    // b, a), so a single table serves both kinds of evidence.
    for (int32_t k = 0; k < width; ++k) g[k] += reversed ? row[width - 1 - k] : row[k];
}

// Holds the state of one confidence pass. addClip sets the current sample, bases, qualities and
// clip, which addStretch then reads, so addStretch is valid only from within addClip; adjust comes
// once, after the last clip.
class Pass {
public:
    Pass(const EvidenceSettings& settings, uint32_t origin, uint32_t refEnd, int32_t minBaseQual, int32_t maxIndelSize,
         PositionEvidence& evidence)
        : s_(settings), origin_(origin), refEnd_(refEnd), minBaseQual_(minBaseQual), maxIndel_(maxIndelSize),
          ev_(evidence), width_(settings.ploidy + 1) {}

    void addClip(const ReadSegment& clip, uint32_t from, uint32_t to) {
        const Read& read = *clip.read;
        const int32_t sample = sampleColumnOf(s_, read);
        if (sample < 0) return;
        if (clip.readEnd - clip.readStart < 10 || read.mapq < s_.minMapQual) return;
        if (read.flagWord() & s_.excludeMask) return;
        if (clip.refStart >= to || clip.refEnd <= from) return;
        sample_ = size_t(sample);
        bases_ = read.getSeq();
        qualBuffer_.resize(size_t(clip.readEnd - clip.readStart));
        // The pointer is moved back by readStart so that quals_ takes the same read offsets as
        // bases_. Only offsets from readStart up to readEnd may be used.
        quals_ = ReadSegment::getQuals(qualBuffer_.data(), clip) - clip.readStart;
        clip_ = &clip;
        const uint32_t s = std::max(from, clip.refStart), e = std::min(to, clip.refEnd);
        // The overlap lies wholly outside the aligned span, so there are no blocks to walk and
        // read offsets are counted from the nearer end of the clip. With clip.refEnd 200,
        // clip.readEnd 150 and s 190, the stretch starts at read offset 140.
        if (e <= read.start || s >= read.end) {
            const int32_t r0 = e <= read.start ? int32_t(s - clip.refStart) + clip.readStart
                                               : int32_t(s) - int32_t(clip.refEnd) + clip.readEnd;
            addStretch({s, int32_t(e - s), r0, false, false});
            return;
        }
        AlignmentBlockIterator it;
        AlignmentBlockIterator::init(read, it, s, e, ALIGN_BLOCK_MATCH | ALIGN_BLOCK_DEL | ALIGN_BLOCK_SOFT_CLIP);
        while (AlignmentBlockIterator::next(read, it)) {
            // Deleted positions have no read offset, so they skip addStretch: they add to the
            // depth and the reversed row but never to the indel-informative counts.
            if (it.opBit == ALIGN_BLOCK_DEL) {
                if (minBaseQual_ > 29) continue;
                for (uint32_t p = it.refStart; p < it.refEnd; ++p) {
                    addRow(ev_.row(sample_, p - origin_), s_.table->qualRow(DELETION_QUAL), width_, true);
                    ++ev_.depth[p - origin_];
                }
            } else if (it.opBit == ALIGN_BLOCK_SOFT_CLIP) {
                const bool edges[2] = {isIndelKind(it.prevBit), isIndelKind(it.nextBit)};
                // A soft clip has no reference span of its own. The leading one is laid over the
                // positions just before read.start and the trailing one over those from read.end
                // on, each cut to the overlap; a clip outside the overlap adds nothing.
                if (it.readStart == 0 && it.refStart == read.start && s < read.start) {
                    addStretch({s, int32_t(read.start - s), int32_t(s - clip.refStart) + clip.readStart, edges[0],
                                edges[1]});
                } else if (it.readEnd == read.length && it.refStart == read.end && read.end < e) {
                    addStretch({read.end, int32_t(e - read.end),
                                int32_t(read.end) - int32_t(clip.refEnd) + clip.readEnd, edges[0], edges[1]});
                }
            } else {
                const int32_t n = int32_t(it.refEnd - it.refStart);
                // Where the block begins or ends exactly with the clip, an indel beyond that point
                // lies outside the clip, so it does not turn the end position into non-reference
                // evidence.
                const bool atClipStart = it.refStart == clip.refStart && it.readStart == clip.readStart;
                const bool atClipEnd = it.refEnd == clip.refEnd && it.readStart + n == clip.readEnd;
                addStretch({it.refStart, n, it.readStart, isIndelKind(it.prevBit) && !atClipStart,
                            isIndelKind(it.nextBit) && !atClipEnd});
            }
        }
    }

    // The indel adjustment of the first sample's rows of [from, to).
    void adjust(uint32_t from, uint32_t to) {
        const double* indel = s_.table->indelRow();
        const int32_t P = s_.ploidy;
        for (uint32_t p = from; p < to; ++p) {
            double* g = ev_.row(0, p - origin_);
            // A zero here means no evidence reached the row, so there is nothing to limit.
            if (g[0] == 0.0) continue;
            double c = DBL_MAX;
            for (int32_t k = 1; k <= P; ++k) {
                // No genotype may score above homozygous reference after this, so c, the smallest
                // gap between g[0] and the others, is never negative.
                g[k] = std::min(g[0], g[k]);
                c = std::min(c, g[0] - g[k]);
            }
            // The cap bounds the confidence that depth alone can give: 55 informative reads count
            // as 40. With no informative read n and d are 0, so a row with any positive gap is
            // replaced by zeros, which favours no genotype.
            const int32_t n = std::min(ev_.counts[p - origin_], INDEL_READ_CAP);
            const double d = n * (indel[0] - indel[1]);
            if (c > d)
                for (int32_t k = 0; k <= P; ++k) g[k] = n * indel[k];
        }
    }

private:
    void addStretch(const Stretch& st) {
        if (st.n <= 0) return;
        informative_.resize(size_t(st.n));
        const int32_t f0 = int32_t(st.pos - s_.referenceStart);
        // Runs over the whole stretch before any quality filter, since the sum for a position
        // depends on the bases after it up to the end of the clip.
        findIndelInformativePositions(bases_, quals_, st.r0, clip_->readEnd, s_.reference, f0,
                                      int32_t(refEnd_ - s_.referenceStart), maxIndel_, st.n, informative_.data());
        for (int32_t x = 0; x < st.n; ++x) {
            const uint32_t p = st.pos + uint32_t(x);
            const int32_t r = st.r0 + x;
            const bool last = x == st.n - 1;
            // Counted before the quality test below, so a low-quality base can still make its read
            // informative about indels. The position just before an indel is left out.
            if (informative_[size_t(x)] >= 0 && !(last && st.lastEdge)) ++ev_.counts[p - origin_];
            const int32_t q = quals_[r];
            if (q <= minBaseQual_) continue;
            const bool reversed = bases_[r] != s_.reference[p - s_.referenceStart] || (x == 0 && st.firstEdge) ||
                                  (last && st.lastEdge);
            addRow(ev_.row(sample_, p - origin_), s_.table->qualRow(q), width_, reversed);
            ++ev_.depth[p - origin_];
        }
    }

    const EvidenceSettings& s_;
    uint32_t origin_, refEnd_;
    int32_t minBaseQual_, maxIndel_;
    PositionEvidence& ev_;
    int32_t width_;
    size_t sample_ = 0;
    const char* bases_ = nullptr;
    const uint8_t* quals_ = nullptr;
    const ReadSegment* clip_ = nullptr;
    std::vector<uint8_t> qualBuffer_;
    std::vector<int32_t> informative_;
};

}  // namespace

void accumulatePileupLikelihoods(const EvidenceSettings& settings, uint32_t from, uint32_t to,
                                 const std::vector<Read*>& reads, PositionEvidence& evidence) {
    const RefConfTable* table = settings.table;
    const int32_t G = table->activityLength();
    for (const Read* read : reads) {
        const int32_t sample = sampleColumnOf(settings, *read);
        if (sample < 0 || read->mapq < settings.minMapQual) continue;
        // Clamping to the window keeps p - from from wrapping below zero, as positions are
        // unsigned.
        uint32_t s = std::max(read->start, from), t = std::min(read->end, to);
        // Adaptor read-through of short fragments.
        const bool paired = (read->flag & 0x1) && !(read->flag & 0x4) && !(read->flag & 0x8);
        const bool reverse = read->flag & 0x10, mateReverse = read->flag & 0x20;
        // Where the fragment is shorter than the read, the read runs on into adaptor. A forward
        // read starting at 1000 with insert size 80 is used only up to 1080; a reverse read
        // starting at 980 whose mate starts at 1000 is used only from 1000.
        if (read->insertSize != 0 && read->insertSize <= 100 && paired && reverse != mateReverse) {
            if (!reverse && int64_t(read->mateStart) + read->insertSize >= int64_t(read->start))
                t = std::min<uint32_t>(t, read->start + uint32_t(std::abs(int64_t(read->insertSize))));
            else if (reverse && read->end > read->mateStart + 1)
                s = std::max(s, read->mateStart);
        }
        if (s >= t) continue;
        // Depth covers the whole remaining span, deletions and low-quality bases included. Later
        // reads may increment an entry that already carries bit 31: the count grows in the lower
        // bits and the mark stays, so a reader must mask the bit to get the depth.
        for (uint32_t p = s; p < t; ++p) ++evidence.depth[p - from];
        int32_t leading = 0, trailing = 0;
        countClippedQualBases(*read, leading, trailing, int(SOFT_CLIP_STAT_QUAL));
        const double clipped = double(leading + trailing);

        const char* bases = read->getSeq();
        const uint8_t* quals = read->getQual();
        AlignmentBlockIterator it;
        AlignmentBlockIterator::init(*read, it, s, t, ALIGN_BLOCK_MATCH | ALIGN_BLOCK_DEL);
        while (AlignmentBlockIterator::next(*read, it)) {
            if (it.opBit == ALIGN_BLOCK_DEL) {
                if (settings.minBaseQual >= DELETION_QUAL) continue;
                const double* row = table->activityRow(DELETION_QUAL);
                for (uint32_t p = it.refStart; p < it.refEnd; ++p) {
                    double* g = evidence.row(size_t(sample), p - from);
                    for (int32_t m = 0; m < G; ++m) g[m] += row[G - 1 - m];
                    evidence.depth[p - from] |= NON_REF_EVIDENCE;
                }
                continue;
            }
            for (uint32_t p = it.refStart; p < it.refEnd; ++p) {
                const int32_t r = it.readStart + int32_t(p - it.refStart);
                const int32_t q = quals[r];
                if (q <= settings.minBaseQual) continue;
                const size_t k = p - from;
                const bool firstBase = p == it.refStart, lastBase = p + 1 == it.refEnd;
                // Only the outermost bases of a block can be edges. Soft clips are not among the
                // requested blocks and show up only through prevBit and nextBit.
                const bool edge = (firstBase && clipOrIndel(it.prevBit)) || (lastBase && clipOrIndel(it.nextBit));
                const double* row = table->activityRow(q);
                double* g = evidence.row(size_t(sample), k);
                if (bases[r] == settings.reference[p - settings.referenceStart] && !edge) {
                    for (int32_t m = 0; m < G; ++m) g[m] += row[m];
                    continue;
                }
                if ((firstBase && it.prevBit == ALIGN_BLOCK_SOFT_CLIP) || (lastBase && it.nextBit == ALIGN_BLOCK_SOFT_CLIP)) {
                    const int32_t count = ++evidence.counts[k];
                    // Incremental mean, which relies on prepare having zeroed both arrays: reads
                    // with 10 and then 20 clipped bases give 10, then 10 + (20 - 10) / 2 = 15. A
                    // one-base block clipped on both sides counts its read once.
                    evidence.values[k] += (clipped - evidence.values[k]) / count;
                }
                for (int32_t m = 0; m < G; ++m) g[m] += row[G - 1 - m];
                evidence.depth[k] |= NON_REF_EVIDENCE;
            }
        }
    }
}

void PositionEvidence::prepare(size_t length, size_t samples, size_t rowWidth) {
    width = rowWidth;
    stride = length * rowWidth;
    if (likelihoods.size() < samples * stride) likelihoods.resize(samples * stride);
    // The three arrays are always resized together, so the size of depth stands for all of them.
    // They may stay longer than the current window, so their size() does not tell its length.
    if (depth.size() < length) {
        depth.resize(length);
        counts.resize(length);
        values.resize(length);
    }
    for (size_t s = 0; s < samples; ++s) std::fill_n(likelihoods.begin() + std::ptrdiff_t(s * stride), stride, 0.0);
    std::fill_n(depth.begin(), length, 0);
    std::fill_n(counts.begin(), length, 0);
    std::fill_n(values.begin(), length, 0.0);
}

void accumulateReferenceConfidence(const EvidenceSettings& settings, uint32_t from, uint32_t to, uint32_t origin,
                                   uint32_t refEnd, const std::vector<ReadSegment>& clips, int32_t minBaseQual,
                                   int32_t maxIndelSize, PositionEvidence& evidence) {
    if (clips.empty()) return;
    Pass pass(settings, origin, refEnd, minBaseQual, maxIndelSize, evidence);
    for (const ReadSegment& clip : clips) pass.addClip(clip, from, to);
    // Must follow the last clip, because it needs the final counts and overwrites rows. A second
    // call over the same positions would add to rows already adjusted.
    pass.adjust(from, to);
}

void findIndelInformativePositions(const char* bases, const uint8_t* quals, int32_t r0, int32_t readLimit,
                                   const char* reference, int32_t f0, int32_t refLimit, int32_t maxIndelSize,
                                   int32_t n, int32_t* out) {
    // R and F are the bases left in the read and in the reference. With R = 20, F = 30 and K = 10,
    // E is 20 and only the first 10 positions can be informative.
    const int32_t R = readLimit - r0, F = refLimit - f0, E = std::min(R, F), K = maxIndelSize;
    std::fill_n(out, n, -1);
    if (E <= K) return;
    const int32_t count = std::min(n, E - K);
    if (count <= 0) return;
    // Suffix sums of the mismatch qualities for the read shifted by a and the
    // reference by b, over [x, stop); only x < count is kept.
    const size_t cells = size_t(count);
    std::vector<int32_t> base(cells), sum(cells);
    const auto suffix = [&](int32_t a, int32_t b, int32_t stop, std::vector<int32_t>& into) {
        int32_t total = 0;
        // Runs backwards so that one sweep yields the sum for every x. Each stop used below is at
        // least count, so every kept cell is rewritten and nothing remains from the previous
        // shift.
        for (int32_t y = stop - 1; y >= 0; --y) {
            const int32_t r = r0 + a + y;
            if (bases[r] != reference[f0 + b + y]) total += quals[r];
            if (y < count) into[size_t(y)] = total;
        }
    };
    suffix(0, 0, E, base);
    std::vector<bool> keep(cells, true);
    for (int32_t i = 1; i <= K; ++i) {
        // The stop shrinks by i on the shifted side, which keeps the shifted index below readLimit
        // here and below refLimit in the second call.
        suffix(i, 0, std::min(F, R - i), sum);
        // The comparison is strict, so a tie disqualifies. Inside a run of one base a shifted read
        // may match as well as the unshifted one, both sums are 0, and the position stays at -1.
        for (int32_t x = 0; x < count; ++x) keep[size_t(x)] = keep[size_t(x)] && base[size_t(x)] < sum[size_t(x)];
        suffix(0, i, std::min(F - i, R), sum);
        for (int32_t x = 0; x < count; ++x) keep[size_t(x)] = keep[size_t(x)] && base[size_t(x)] < sum[size_t(x)];
    }
    for (int32_t x = 0; x < count; ++x)
        if (keep[size_t(x)]) out[x] = base[size_t(x)];
}
