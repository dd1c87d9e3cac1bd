/*
 * Sorts the reads of one sample at a time by the allele they support and writes the medians of
 * their values as FORMAT entries. In annotate, bestAllele turns a read's likelihood row into a
 * column, 0 for REF and k for ALT k - 1. offsetOf then converts the site to a read offset,
 * offsetOnDeletion can reject that offset, and endDistance measures from it. A read may therefore
 * add to some lists and not to others, so the four medians of one allele can rest on different
 * numbers of reads.
 */
#include "algo/vcall/annotator/MedianMetricsAnnotator.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "algo/vcall/annotator/AnnotationContext.h"
#include "algo/vcall/annotator/ReadRules.h"
#include "base/math/OrderStatistics.h"
#include "readdata/read/ReadSegment.h"
#include "readdata/vcf/VCFRecord.h"

const AnnotationDef MedianMetricsAnnotator::DEFS[] = {
    {ANNOTATION_FORMAT, "MBQ", "A", "Integer", "\"median base quality\""},
    {ANNOTATION_FORMAT, "MPOS", "A", "Integer", "\"median distance from end of read\""},
    {ANNOTATION_FORMAT, "MFRL", "R", "Integer", "\"median fragment length\""},
    {ANNOTATION_FORMAT, "MMQ", "A", "Integer", "\"median mapping quality\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Middle values 30 and 35 give (30 + 35 + 1) / 2 = 33.
int medianOf(std::vector<int>& values) {
    return values.empty() ? 0 : static_cast<int>(median(values, EvenMedian::ROUNDED_UP_MEAN));
}

namespace {

// The read offset of reference position `pos`: in a match block, a deletion
// (its read start), or within the reach of a soft clip next to it; -1 when
// none.
int32_t offsetOf(const Read& read, int32_t pos) {
    // The window is stretched to touch the aligned span even when the site lies outside it, so
    // that a clip at that end can be found. With a read over 100 to 150, site 95 gives the window
    // 95 to 101.
    const uint32_t from = uint32_t(std::min<int64_t>(int64_t(read.end) - 1, pos));
    const uint32_t to = uint32_t(std::max<int64_t>(int64_t(read.start) + 1, int64_t(pos) + 1));
    AlignmentBlockIterator it;
    AlignmentBlockIterator::init(read, it, from, to, ALIGN_BLOCK_MATCH | ALIGN_BLOCK_DEL | ALIGN_BLOCK_SOFT_CLIP);
    const int64_t p = pos;
    while (AlignmentBlockIterator::next(read, it)) {
        const int64_t length = it.readEnd - it.readStart;
        if (it.opBit == ALIGN_BLOCK_SOFT_CLIP) {
            if (int64_t(it.refStart) > p) {  // leading clip after the position
                // Counts back from the clip's end: with readEnd 10, refStart 100 and site 97 the
                // distance is 3 and the offset 7.
                const int64_t distance = int64_t(it.refStart) - p;
                return distance <= length ? int32_t(it.readEnd - distance) : -1;
            }
            if (int64_t(it.refEnd) < p) {  // trailing clip before it
                const int64_t distance = p - int64_t(it.refEnd);
                return distance < length ? int32_t(it.readStart + distance) : -1;
            }
            continue;
        }
        // Blocks come in reference order, so a block that starts past the site means no later one
        // can hold it.
        if (int64_t(it.refStart) > p) return -1;
        if (p >= int64_t(it.refEnd)) continue;
        // A deletion has no read bases of its own, hence its bare read start. In a match with
        // refStart 100 and readStart 20, site 105 gives 25.
        return it.opBit == ALIGN_BLOCK_DEL ? it.readStart : int32_t(it.readStart + (p - int64_t(it.refStart)));
    }
    return -1;
}

// Whether the offset, counted over whole CIGAR blocks (each its longer
// side), falls on a deletion.
bool offsetOnDeletion(const Read& read, int32_t offset) {
    int64_t rest = offset;
    for (int32_t k = 0; k < read.cigarCount; ++k) {
        const CigarOp op = cigarOpAt(read.cigar, size_t(k));
        const uint32_t kind = alignBlockKind(cigarOpCode(op));
        if (!(kind & (ALIGN_BLOCK_MATCH | ALIGN_BLOCK_INS | ALIGN_BLOCK_DEL | ALIGN_BLOCK_SOFT_CLIP))) continue;
        // For 10M2D10M, offset 10 uses up the first match exactly and yields false, while offset
        // 11 leaves 1 for the deletion and yields true.
        rest -= cigarOpLength(op);
        if (rest <= 0) return kind == ALIGN_BLOCK_DEL;
    }
    return false;
}

// Distance of the offset from the nearer read end, over the aligned and
// soft-clipped bases.
int32_t endDistance(const Read& read, int32_t offset) {
    // b is the read offset reached so far, e the match and deletion lengths passed on the way to
    // the offset.
    int64_t b = 0, e = 0, aligned = 0;
    bool done = false;
    for (int32_t k = 0; k < read.cigarCount; ++k) {
        const CigarOp op = cigarOpAt(read.cigar, size_t(k));
        const uint32_t kind = alignBlockKind(cigarOpCode(op));
        const int64_t length = cigarOpLength(op);
        // Runs on after the offset is found, because the distance to the far end needs the total
        // over the whole CIGAR.
        if (kind == ALIGN_BLOCK_MATCH || kind == ALIGN_BLOCK_SOFT_CLIP) aligned += length;
        if (done) continue;
        if (kind == ALIGN_BLOCK_MATCH) {
            if (b + length > offset) {
                e += offset - b;
                done = true;
            } else {
                e += length;
                b += length;
            }
        } else if (kind == ALIGN_BLOCK_DEL) {
            e += length;
        } else if (kind == ALIGN_BLOCK_INS || kind == ALIGN_BLOCK_SOFT_CLIP) {
            b += length;
            done = b >= offset;
        }
    }
    // For 100M, offset 30 gives 30, and offset 70 gives 100 - 70 - 1 = 29.
    return static_cast<int32_t>(e < aligned - e ? e : aligned - e - 1);
}

}  // namespace

void MedianMetricsAnnotator::annotate(VCFRecord& record, const AnnotationContext& context) const {
    if (!context.reads || !context.likelihoods) return;
    const std::vector<Allele>& alts = *context.alleles;
    const size_t columns = alts.size() + 1;
    std::vector<std::vector<int>> fragment(columns), baseQ(columns), endDist(columns), mapQ(columns);
    for (size_t c = 0; c < context.samples->size(); ++c) {
        const int32_t source = (*context.sampleSource)[c];
        for (size_t i = 0; i < context.reads->size(); ++i) {
            const Read* read = (*context.reads)[i].read;
            const double* row = context.likelihoodRow(i);
            // A NaN in the REF column excludes the read, as do mapping qualities 0 and 255, the
            // latter meaning "unavailable" in SAM.
            if (!read || std::isnan(row[0]) || readSample(*read) != source || read->mapq == 0 || read->mapq == 255)
                continue;
            const BestAllele best = bestAllele(row, alts);
            if (!best.informative) continue;
            const size_t col = size_t(best.column);
            // The insert size is signed, so its magnitude is taken. Widening to 64 bits first lets
            // even the lowest 32-bit value be negated before the cap.
            fragment[col].push_back(
                static_cast<int>(std::min<int64_t>(std::llabs(int64_t(read->insertSize)), INT32_MAX)));
            if (col == 0) continue;
            mapQ[col].push_back(read->mapq);
            // Reads that end at or before the site still count for fragment length and mapping
            // quality, but have no base to measure here.
            if (int64_t(context.pos) >= int64_t(read->end)) continue;
            const int32_t offset = offsetOf(*read, context.pos);
            // The range check must come before getQual is indexed with the offset.
            if (offset < 0 || offset >= read->length || offsetOnDeletion(*read, offset)) continue;
            baseQ[col].push_back(read->getQual()[offset]);
            endDist[col].push_back(endDistance(*read, offset));
        }
        const char* name = (*context.samples)[c].c_str();
        for (size_t col = 0; col < columns; ++col) {
            if (col > 0 && alts[col - 1].len == 0) continue;
            // An allele without supporting reads gets 0, not a missing value.
            setFormat(record, name, "MFRL", medianOf(fragment[col]));
            if (col > 0) {
                setFormat(record, name, "MBQ", medianOf(baseQ[col]));
                setFormat(record, name, "MPOS", medianOf(endDist[col]));
                setFormat(record, name, "MMQ", medianOf(mapQ[col]));
            }
            // The lists are shared by all samples, so leftovers would enter the next sample's
            // medians.
            fragment[col].clear();
            baseQ[col].clear();
            endDist[col].clear();
            mapQ[col].clear();
        }
    }
}
