// The window pass of the Redividuza engine: pileup genotype likelihoods of
// every position, turned into an activity probability per position.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "algo/vcall/redividuza/RedividuzaEngine.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// Turns the reads over one window into an activity value per position. processActivityWindow
// fetches the reference bases and reads, accumulatePileupLikelihoods sums the reads' evidence into
// the shared evidence arrays, and computeActivity replaces those sums with final values. The
// arrays change meaning on the way: values first holds a mean count of clipped bases and then the
// activity, while the top bit of depth marks non-reference evidence until computeActivity clears
// it. The steps therefore have to run in this order.
constexpr int32_t NON_REF_BIT = int32_t(0x80000000u);
constexpr uint32_t SOFT_CLIP_STAT_QUAL = 29;
constexpr int32_t DELETION_QUAL = 30;

bool clipOrIndel(uint32_t kind) {
    return kind == ALIGN_BLOCK_INS || kind == ALIGN_BLOCK_DEL || kind == ALIGN_BLOCK_SOFT_CLIP;
}

}  // namespace

void Redividuza::Engine::processActivityWindow(uint32_t from, uint32_t to) {
    if (from >= to) return;
    const size_t G = size_t(table->activityLength());
    evidence.prepare(to - from, samples->size(), G);
    refBases.resize(to - from);
    const int64_t n = context->reference->fetch(context->shard.contig, from, to, refBases.data());
    if (n <= 0) return;
    // The fetch may return fewer bases than asked for, so the window shrinks to what came back:
    // from 1000, to 1300 and n 200 give to 1200. The loops below rely on this, as refBases holds
    // nothing past it.
    to = from + uint32_t(n);
    refBases.resize(size_t(n));
    refStart = from;
    refEnd = to;

    std::vector<Read*> reads;
    if (context->readCache) context->readCache->fetch(from, to, param.readFlagMask, reads);
    if (!reads.empty()) accumulatePileupLikelihoods(from, to, reads);

    // No activity outside the traversal intervals.
    std::vector<char> inside(to - from, 0);
    const GenomeRegion* own = traversalInterval();
    if (!own) std::fill(inside.begin(), inside.end(), 1);
    for (const GenomeRegion* interval : intervalsAfter(from))
        for (uint32_t p = std::max(from, interval->start); p < std::min(to, interval->end); ++p) inside[p - from] = 1;
    // Zeroing depth also drops the non-reference bit, so computeActivity leaves these positions at
    // 0.0. That is why the mask is applied before the call.
    for (uint32_t k = 0; k < to - from; ++k)
        if (!inside[k]) evidence.depth[k] = 0;

    if (!reads.empty()) computeActivity(from, to);

    // Given sites are forced to 1.0 after computeActivity, which would otherwise overwrite them.
    if (givenCache) {
        givenCache->advance(start, to);
        std::vector<VCFCache::Event*> events;
        givenCache->query(from, to, events);
        for (const VCFCache::Event* event : events) {
            // The sign is tested first because a negative pos cast to uint32_t would turn into a
            // huge position.
            if (event->pos < 0 || uint32_t(event->pos) < from || uint32_t(event->pos) >= to) continue;
            const char* filter = event->column(VcfEvent::FILTER);
            if (strcmp(filter, ".") == 0 || strcmp(filter, "PASS") == 0) evidence.values[uint32_t(event->pos) - from] = 1.0;
        }
    }
    profile.add(from, to, evidence.values.data(), evidence.counts.data());
    depthWindow.set(from, to, evidence.depth.data());
    activityWindow.set(from, to, evidence.values.data());
}

void Redividuza::Engine::accumulatePileupLikelihoods(uint32_t from, uint32_t to, const std::vector<Read*>& reads) {
    const int32_t G = table->activityLength();
    for (const Read* read : reads) {
        const int32_t sample = sampleOf(*read);
        if (sample < 0 || read->mapq < param.minMapQual) continue;
        uint32_t s = std::max(read->start, from), t = std::min(read->end, to);
        // Adaptor read-through of short fragments.
        const bool paired = (read->flag & 0x1) && !(read->flag & 0x4) && !(read->flag & 0x8);
        const bool reverse = read->flag & 0x10, mateReverse = read->flag & 0x20;
        // The size is compared with its sign, so a negative one passes whatever its magnitude. A
        // forward read starting at 1000 with size 60 is cut at 1060; a reverse read is cut at its
        // mate's start, which changes nothing when the mate starts left of s.
        if (read->insertSize != 0 && read->insertSize <= 100 && paired && reverse != mateReverse) {
            if (!reverse && int64_t(read->mateStart) + read->insertSize >= int64_t(read->start))
                t = std::min<uint32_t>(t, read->start + uint32_t(std::abs(read->insertSize)));
            else if (reverse && read->end > read->mateStart + 1)
                s = std::max(s, read->mateStart);
        }
        if (s >= t) continue;
        // Depth counts the read over its whole remaining span, before any base quality test, so
        // deleted and low-quality bases are included.
        for (uint32_t p = s; p < t; ++p) ++evidence.depth[p - from];
        int32_t leading = 0, trailing = 0;
        countClippedQualBases(*read, leading, trailing, int(SOFT_CLIP_STAT_QUAL));
        // Both ends are summed, so a read clipped on each side contributes the same total at
        // either clip edge.
        const double clipped = double(leading + trailing);

        const char* bases = read->getSeq();
        const uint8_t* quals = read->getQual();
        AlignmentBlockIterator it;
        AlignmentBlockIterator::init(*read, it, s, t, ALIGN_BLOCK_MATCH | ALIGN_BLOCK_DEL);
        while (AlignmentBlockIterator::next(*read, it)) {
            if (it.opBit == ALIGN_BLOCK_DEL) {
                // Deleted positions have no base quality and use a fixed 30 instead. They obey the
                // same strict limit as real bases, so a minBaseQual of 30 or more ignores
                // deletions.
                if (param.minBaseQual >= DELETION_QUAL) continue;
                const double* row = table->activityRow(DELETION_QUAL);
                for (uint32_t p = it.refStart; p < it.refEnd; ++p) {
                    double* g = evidence.row(size_t(sample), p - from);
                    // Non-reference evidence reads the table row backwards: with G = 3, g[0], g[1]
                    // and g[2] receive row[2], row[1] and row[0]. The middle genotype gains the
                    // same either way.
                    for (int32_t m = 0; m < G; ++m) g[m] += row[G - 1 - m];
                    evidence.depth[p - from] |= NON_REF_BIT;
                }
                continue;
            }
            for (uint32_t p = it.refStart; p < it.refEnd; ++p) {
                const int32_t r = it.readStart + int32_t(p - it.refStart);
                const int32_t q = quals[r];
                if (q <= param.minBaseQual) continue;
                const size_t k = p - from;
                const bool firstBase = p == it.refStart, lastBase = p + 1 == it.refEnd;
                // A base next to an insertion, deletion or soft clip counts as non-reference even
                // if it matches, since the alignment breaks off there.
                const bool edge = (firstBase && clipOrIndel(it.prevBit)) || (lastBase && clipOrIndel(it.nextBit));
                const double* row = table->activityRow(q);
                double* g = evidence.row(size_t(sample), k);
                if (bases[r] == refBases[k] && !edge) {
                    for (int32_t m = 0; m < G; ++m) g[m] += row[m];
                    continue;
                }
                if ((firstBase && it.prevBit == ALIGN_BLOCK_SOFT_CLIP) || (lastBase && it.nextBit == ALIGN_BLOCK_SOFT_CLIP)) {
                    const int32_t count = ++evidence.counts[k];
                    // Running mean without a stored sum: clipped counts 8 and then 4 give 8, then
                    // 8 + (4 - 8) / 2 = 6. Only soft-clip edges feed it, not indel edges.
                    evidence.values[k] += (clipped - evidence.values[k]) / count;
                }
                for (int32_t m = 0; m < G; ++m) g[m] += row[G - 1 - m];
                evidence.depth[k] |= NON_REF_BIT;
            }
        }
    }
}

void Redividuza::Engine::computeActivity(uint32_t from, uint32_t to) {
    const int32_t G = table->activityLength();
    const int32_t ploidy = G - 1;
    std::vector<SampleLikelihoods> genotypes(samples->size());
    for (SampleLikelihoods& sample : genotypes) sample.ploidy = ploidy;
    std::vector<Allele> alts;
    for (uint32_t k = 0; k < to - from; ++k) {
        // The clip mean is saved before the slot is reset. The resets precede the skip below, so a
        // position without non-reference evidence ends at 0.0 and not at its clip mean.
        const double clipMean = evidence.values[k];
        evidence.values[k] = 0.0;
        evidence.counts[k] = 0;
        if (!(evidence.depth[k] & NON_REF_BIT)) continue;
        evidence.depth[k] &= ~NON_REF_BIT;
        bool any = false;
        for (size_t s = 0; s < genotypes.size(); ++s) {
            const double* g = evidence.row(s, k);
            std::vector<double>& gl = genotypes[s].gl;
            gl.clear();
            // A sum of exactly zero is taken as a sample without evidence here; its gl stays empty
            // but keeps its place in the sample order.
            if (g[0] == 0.0) continue;
            const double best = *std::max_element(g, g + G);
            // Scales to the best genotype and rounds to tenths: a difference of -1.234 becomes
            // 12.34, then 12, then -1.2.
            for (int32_t m = 0; m < G; ++m) gl.push_back(std::round((g[m] - best) * -10.0) * -0.1);
            any = true;
        }
        if (!any) continue;
        alts.assign(1, Allele{"", 0, 0});
        const Allele ref{refBases.data() + k, 1, 0};
        double qual = 0;
        const int32_t called = calcVariantQual(ref, alts, genotypes, qual, EMIT_VARIANT, std::min(call_conf, 4.0),
                                               std::min(emit_conf, 4.0), GENOTYPE_COALESCENT, true);
        if (called > 0) {
            // Phred to probability: a qual of 30 gives 1 - 0.001 = 0.999.
            evidence.values[k] = 1.0 - std::pow(10.0, -qual / 10.0);
            // From here counts carries the extent of the activity, no longer a number of reads. A
            // mean of 6.0 gives 0, while 7.9 is cut to 7.
            evidence.counts[k] = clipMean > 6.0 ? int32_t(clipMean) : 0;
        } else {
            evidence.values[k] = -qual;
        }
    }
}
