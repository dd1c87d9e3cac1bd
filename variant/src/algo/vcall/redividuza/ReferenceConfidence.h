// The per-position evidence of the haplotype caller's two passes over the
// reads. The activity pass: pileup genotype likelihoods with the positions
// that show non-reference evidence marked. Reference confidence of
// non-variant stretches: per position the genotype log10 likelihoods of the
// read bases against the reference, the depth of counted bases and the
// number of reads informative about indels, after which each position's
// confidence is lowered to what the indel evidence supports. The engine
// hands those arrays to the reference blocks of the caller base. Engine
// thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "readdata/read/ReadSegment.h"

class Read;
class RefConfTable;

// Work arrays of the window and reference-confidence passes, reused across
// windows and only grown.
struct PositionEvidence {
    // Sizes the arrays for `length` positions of `samples` rows of `width`
    // doubles and zeroes them.
    void prepare(size_t length, size_t samples, size_t width);
    double* row(size_t sample, size_t position) { return likelihoods.data() + sample * stride + position * width; }

    size_t width = 0, stride = 0;
    std::vector<double> likelihoods;  // per sample, per position `width` values
    std::vector<int32_t> depth;       // activity pass: bit 31 marks non-reference evidence
    std::vector<int32_t> counts;      // soft-clip counts, then extents; indel-informative reads
    std::vector<double> values;       // soft-clip means, then activity probabilities
};

// What the pass reads besides the clips.
struct EvidenceSettings {
    const RefConfTable* table = nullptr;
    int32_t ploidy = 2;
    int32_t minMapQual = 20;
    uint32_t excludeMask = 0x10000;                  // reads with any of these flag-word bits are skipped
    const std::vector<int32_t>* sampleColumn = nullptr;  // input sample -> row block, -1 unselected
    const char* reference = nullptr;                 // bases from referenceStart on
    uint32_t referenceStart = 0;
    int32_t minBaseQual = 10;  // activity pass (the reference-confidence pass takes its own)
};

// Bit 31 of PositionEvidence::depth in the activity pass.
constexpr int32_t NON_REF_EVIDENCE = int32_t(0x80000000u);

// The activity pass over [from, to) (indexes position - from, rows of the
// table's activityLength() values): per read of a selected sample with
// mapping quality at least minMapQual, the depth over its span (cut at the
// adaptor of short fragments), the activity rows of its aligned bases above
// minBaseQual (reversed, and the position marked, for a mismatch or a base
// next to an insertion, deletion or soft clip) and of its deleted positions
// (row 30 reversed, marked, only when minBaseQual is below 30), and beside a
// soft clip the running mean of the read's clipped bases of quality >= 29
// in `values` with its count in `counts`. The reference holds [from, to).
void accumulatePileupLikelihoods(const EvidenceSettings& settings, uint32_t from, uint32_t to,
                                 const std::vector<Read*>& reads, PositionEvidence& evidence);

// Adds the evidence of `clips` for [from, to) to `evidence` (rows addressed
// at position - origin, P + 1 values each), then adjusts the first sample's
// rows to the indel evidence. The reference must hold [origin, refEnd).
// Nothing at all when `clips` is empty.
void accumulateReferenceConfidence(const EvidenceSettings& settings, uint32_t from, uint32_t to, uint32_t origin,
                                   uint32_t refEnd, const std::vector<ReadSegment>& clips, int32_t minBaseQual,
                                   int32_t maxIndelSize, PositionEvidence& evidence);

// For the n positions of a stretch starting at read offset r0 and reference
// index f0: out[x] = the mismatch quality sum of the unshifted alignment
// from x on when every shift of the read or of the reference by 1 ..
// maxIndelSize bases costs more, else -1; -1 also for positions with at
// most maxIndelSize bases left before readLimit or refLimit. `quals` and
// `bases` are indexed by read offset, `reference` by reference index.
void findIndelInformativePositions(const char* bases, const uint8_t* quals, int32_t r0, int32_t readLimit,
                                   const char* reference, int32_t f0, int32_t refLimit, int32_t maxIndelSize,
                                   int32_t n, int32_t* out);
