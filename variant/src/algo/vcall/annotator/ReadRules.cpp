/*
 * Decides which reads count at a position and which allele a read supports. Coverage goes through
 * the clipping of short fragments, so the part of a read that is cut off does not count. Both
 * best-allele functions share one scan and differ only in whether dropped ALT entries compete.
 * Nothing is kept between calls.
 */
#include "algo/vcall/annotator/ReadRules.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "algo/vcall/core/Allele.h"
#include "readdata/bam/BAMHeader.h"

int32_t readSample(const Read& read) {
    return read.readGroup ? read.readGroup->sampleIndex : -1;
}

void fragmentRegion(const Read& read, uint32_t& start, uint32_t& end) {
    start = read.start;
    end = read.end;
    const int64_t t = read.insertSize;
    if (t == 0 || t > 100) return;
    if ((read.flag & 0xd) != 0x1) return;  // paired, both ends mapped
    const bool reverse = read.flag & 0x10;
    if (reverse == bool(read.flag & 0x20)) return;
    const int64_t mateStart = static_cast<int32_t>(read.mateStart);
    if (!reverse) {
        // With start 1000, end 1150 and t 80 the cut is 1080, so end becomes 1080 if the mate
        // starts at 920 or later.
        const int64_t cut = int64_t(start) + std::llabs(t);
        if (mateStart + t >= int64_t(start) && cut < int64_t(end)) end = static_cast<uint32_t>(cut);
    } else if (mateStart + 1 < int64_t(end) && mateStart > int64_t(start)) {
        start = static_cast<uint32_t>(mateStart);
    }
}

bool fragmentCovers(const Read& read, int32_t pos) {
    uint32_t start, end;
    fragmentRegion(read, start, end);
    // The sign test guards the casts, which would turn a negative pos into a huge unsigned value.
    return pos >= 0 && uint32_t(pos) >= start && uint32_t(pos) < end;
}

int32_t alignedReadOffset(const Read& read, uint32_t pos) {
    AlignmentBlockIterator it;
    AlignmentBlockIterator::init(read, it, pos, pos + 1, ALIGN_BLOCK_MATCH);
    if (!AlignmentBlockIterator::next(read, it) || it.refStart != pos) return -1;
    return it.readStart;
}

bool isExcludedRead(double column0) {
    return std::isnan(column0) && std::signbit(column0);
}
bool isUnusableRead(double column0) {
    return std::isnan(column0) && !std::signbit(column0);
}

namespace {

BestAllele bestOf(const double* row, const std::vector<Allele>& alts, bool withDropped) {
    constexpr double NEG_INF = -std::numeric_limits<double>::infinity();
    BestAllele best;
    double top = row[0], second = NEG_INF;
    for (size_t k = 0; k < alts.size(); ++k) {
        if (alts[k].len == 0 && !withDropped) continue;
        const double v = row[k + 1];
        // The strict test keeps the lower column on ties; the tied value then becomes second, so
        // the gap is 0. With NaN in column 0 no value beats top and the gap is NaN, so the row
        // gives column 0, not informative.
        if (v > top) {
            second = top;
            top = v;
            best.column = static_cast<int32_t>(k + 1);
        } else if (v > second) {
            second = v;
        }
    }
    best.informative = top - second > 0.2 && (best.column == 0 || alts[size_t(best.column) - 1].len != 0);
    return best;
}

}  // namespace

BestAllele bestAllele(const double* row, const std::vector<Allele>& alts) {
    return bestOf(row, alts, false);
}

BestAllele bestAlleleOfAll(const double* row, const std::vector<Allele>& alts) {
    return bestOf(row, alts, true);
}
