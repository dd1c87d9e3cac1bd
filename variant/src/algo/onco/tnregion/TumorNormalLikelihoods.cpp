/*
 * Scores a region's read segments against its haplotypes and turns the matrix into marks,
 * statistics, BAM records and debug text. The matrix has one row per segment and one column per
 * haplotype, and a NaN in a row's first cell means the segment was masked.
 * computeRegionLikelihoods fills it, markFittingReads then sets CLIP_PASS_HAPLOTYPE_FILTER in
 * clipstatus, and calc_area_info, writeRegionHapBam and regionLikelihoodDump rely on that bit, so
 * they must run after it. Segments, clipstatus and matrix rows share one index throughout.
 */
#include "algo/onco/tnregion/TumorNormalLikelihoods.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numeric>

#include "algo/assembler/haplotype/Haplotype.h"
#include "algo/onco/tnregion/TumorNormalSites.h"
#include "algo/vcall/annotator/ReadRules.h"
#include "algo/vcall/core/HapBamWriter.h"
#include "algo/vcall/core/HapReads.h"
#include "algo/vcall/core/RegionChunks.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "base/Timer.h"
#include "base/math/Log10.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"

namespace {

constexpr double NEG_INF = -std::numeric_limits<double>::infinity();
// Fit allowance: errors per base, and the log10 cost of one error.
constexpr double FIT_ERROR_RATE = 0.02;
constexpr double FIT_COST_PER_ERROR = -4.0;
// calc_area_info: a later haplotype takes a read only by more than this.
constexpr double AREA_BEST_TIE = 1e-6;
constexpr size_t HAP_BAM_FLUSH_LAG = 100;

}  // namespace

namespace {

// qualityBase is the read position that qualities[0] belongs to: 0 for a whole-read array, the
// segment's first base for a segment buffer. With a base of 10, read position 12 takes
// qualities[2]. The range is clamped to the read, so a start below 0 or an end past the length
// does not index outside it.
void appendReadLine(std::string& out, size_t index, const Read& read, uint32_t refStart, int32_t segStart,
                    int32_t segEnd, const uint8_t* qualities, int32_t qualityBase, int32_t normalIndex, int flags) {
    appendFormat(out, "R%d\t%c\t%s\t%u\t%d\t%d\t", int(index), readSample(read) == normalIndex ? 'N' : 'T',
                 read.name ? read.name : "*", refStart + 1, int(read.mapq), flags);
    const int32_t from = std::max(segStart, 0), to = std::min(segEnd, read.length);
    if (to > from) out.append(read.getSeq() + from, size_t(to - from));
    if (qualities) {
        out += '\t';
        for (int32_t k = from; k < to; ++k) out += char(qualities[k - qualityBase] + 33);
    }
    out += '\n';
}

}  // namespace

void dumpReadLine(std::string& out, size_t index, const Read& read, uint32_t refStart, int32_t segStart, int32_t segEnd,
                  const uint8_t* qualities, int32_t normalIndex) {
    appendReadLine(out, index, read, refStart, segStart, segEnd, qualities, 0, normalIndex, int(read.flagWord()));
}

void dumpSegmentLine(std::string& out, size_t index, const ReadSegment& seg, int32_t normalIndex) {
    std::vector<uint8_t> buffer(size_t(std::max(seg.readEnd - seg.readStart, 0)));
    const uint8_t* quals = ReadSegment::getQuals(buffer.data(), seg);
    appendReadLine(out, index, *seg.read, seg.refStart, seg.readStart, seg.readEnd, quals, std::max(seg.readStart, 0),
                   normalIndex, int(seg.read->flag & 0xFFFF));
}

std::string filteredReadsDump(const FilteredReads& how, const std::vector<ReadSegment>& segments,
                              const std::vector<uint32_t>& clipstatus, const double* likelihoods, size_t haplotypes) {
    std::string out;
    if (how.dump) out = how.secondCaller ? "c reads after filtering:\n" : "reads after filtering:\n";
    size_t written = 0;
    for (size_t i = 0; i < segments.size() && haplotypes > 0; ++i) {
        const bool masked = std::isnan(likelihoods[i * haplotypes]);
        // The invariant is tested even when no dump is wanted, so the call matters with how.dump
        // off as well.
        if (masked && how.check)
            requireInvariant(!(clipstatus[i] & CLIP_PASS_BASE_FILTER), "!(clipstatus[ir] & CLIP_PASS_BASE_FILTER)");
        if (masked || !how.dump) continue;
        const ReadSegment& seg = segments[i];
        // The second caller numbers its lines without gaps, while the other form keeps the segment
        // index: with segment 1 masked, segment 2 prints as R1 in the first and as R2 in the
        // second.
        if (how.secondCaller)
            dumpSegmentLine(out, written++, seg, how.normalSampleId);
        else
            dumpReadLine(out, i, *seg.read, seg.refStart, seg.readStart, seg.readEnd, seg.read->getQual(),
                         how.normalSampleId);
    }
    if (how.dump && how.secondCaller)
        appendFormat(out, "+%s:%u-%u R%zuxH%zu\n", how.contig, how.callStart + 1, how.callEnd, written, haplotypes);
    return out;
}

std::string haplotypeDumpLines(const std::vector<const Haplotype*>& haplotypes) {
    std::string out;
    for (const Haplotype* h : haplotypes) {
        appendFormat(out, "%s\t%d\t%zu\t%s\t", h->isRef ? "REF" : "HAP", h->loc.start + 1, h->len,
                     cigarToString(h->cigar).c_str());
        out.append(h->bases, h->len);
        out += '\n';
    }
    return out;
}

size_t likelihoodChunkRows(int32_t chunkSize, size_t haplotypes, size_t cells) {
    if (chunkSize < 1 || haplotypes == 0 || chunkSize >= int32_t(cells)) return 0;
    const uint32_t c = uint32_t(chunkSize), h = uint32_t(haplotypes);
    // Rounding up gives at least one row per task even when one row has more cells than chunkSize.
    // With 1000 cells and 30 haplotypes it is (1000 + 29) / 30 = 34 rows, so 1020 cells a task.
    return size_t((c + h - 1) / h);
}

size_t computeRegionLikelihoods(const RegionLikelihoodRun& run, const std::vector<ReadSegment>& segments,
                                const std::vector<Allele>& haplotypeSeqs, double* likelihoods) {
    const size_t R = segments.size(), H = haplotypeSeqs.size();
    const bool summary = run.debug.has(DebugOutput::PAIR_HMM);
    // Written before the empty check, so a region without segments or haplotypes still leaves its
    // line.
    if (summary && run.summaryLine) {
        std::string line;
        appendFormat(line, "+%s:%u-%u R%zuxH%zu\n", run.contig, run.callStart, run.callEnd, R, H);
        run.debug.write(line);
    }
    if (R == 0 || H == 0) return 0;
    const size_t rows = run.pool ? likelihoodChunkRows(run.chunkSize, H, R * H) : 0;
    if (summary && rows > 0) {
        std::string line;
        appendFormat(line, "CHUNK %s:%u-%u R%zuxH%zu split into %zu chunks\n", run.contig, run.callStart, run.callEnd,
                     R, H, (R + rows - 1) / rows);
        run.debug.write(line);
    }
    const PairHMM& hmm = *run.pairHmm;
    // The pair dump of a range is one group of lines: a task takes the
    // mutex for its whole range (no task helps the pool while it holds it).
    const auto work = [&](size_t first, size_t last) {
        ScopedTimer timer(PAIR_HMM_TIMER);
        if (summary && run.debug.mutex()) {
            // The lock lasts to the end of this block, so with the dump on and a mutex set the
            // ranges are scored one after another, not side by side.
            const std::unique_lock<std::mutex> lock = run.debug.hold();
            PairHMM::computeLikelihoods(hmm, segments, haplotypeSeqs, likelihoods, uint32_t(first), uint32_t(last), -1);
        } else {
            PairHMM::computeLikelihoods(hmm, segments, haplotypeSeqs, likelihoods, uint32_t(first), uint32_t(last),
                                        summary ? -1 : 0);
        }
    };
    return runChunks(rows > 0 ? run.pool : nullptr, R, rows, work);
}

void markFittingReads(const std::vector<ReadSegment>& segments, size_t haplotypes, const double* likelihoods,
                      double maxErrorPerRead, std::vector<uint32_t>& clipstatus) {
    for (size_t i = 0; i < segments.size() && haplotypes > 0; ++i) {
        const double* row = likelihoods + i * haplotypes;
        if (std::isnan(row[0])) continue;
        const double length = double(segments[i].readEnd - segments[i].readStart);
        // A segment of 120 bases is allowed ceil(2.4) = 3 errors, so one cell of at least -12 is
        // enough; with maxErrorPerRead at 2 the limit is -8.
        const double allowance = std::min(std::ceil(FIT_ERROR_RATE * length), maxErrorPerRead);
        for (size_t h = 0; h < haplotypes; ++h) {
            if (row[h] >= FIT_COST_PER_ERROR * allowance) {
                clipstatus[i] |= CLIP_PASS_HAPLOTYPE_FILTER;
                break;
            }
        }
    }
}

std::vector<int32_t> haplotypeOrder(const std::vector<const Haplotype*>& haplotypes) {
    std::vector<int32_t> order(haplotypes.size());
    std::iota(order.begin(), order.end(), 0);
    // The sort has to be stable: calc_area_info walks this order and keeps the earlier haplotype
    // in a near tie, so equal scores must fall back to index order to give repeatable counts.
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return haplotypes[size_t(a)]->score > haplotypes[size_t(b)]->score; });
    return order;
}

// Each selected, unmasked segment is either poor, when it lacks the fit mark, or counted for one
// best haplotype, so tot_read_cnt is poor_read_cnt plus the sum of the counts. phase_span and
// valid are not written here.
bool calc_area_info(size_t haplotypes, const std::vector<int32_t>& order, const double* likelihoods,
                    const std::vector<ReadSegment>& segments, const std::vector<uint32_t>& clipstatus, AreaInfo& info,
                    const AreaReads& select, bool verbose) {
    std::vector<int32_t> counts(haplotypes, 0);
    int32_t total = 0, fitting = 0;
    for (size_t i = 0; i < segments.size() && haplotypes > 0; ++i) {
        const bool tumor = readSample(*segments[i].read) == select.tumorSampleId;
        const bool selected = tumor ? select.tumorReads : select.normalReads;
        const double* row = likelihoods + i * haplotypes;
        if (!selected || std::isnan(row[0])) continue;
        ++total;
        if (!(clipstatus[i] & CLIP_PASS_HAPLOTYPE_FILTER)) continue;
        ++fitting;
        int32_t ih = -1;
        double best = NEG_INF;
        for (int32_t h : order) {
            const double v = row[size_t(h)];
            // The first pick needs a value above minus infinity; a later haplotype must lead by
            // more than the tie margin. After -3.0, a value of -2.9999995 changes nothing.
            if (ih < 0 ? v > NEG_INF : v - AREA_BEST_TIE > best) {
                ih = h;
                best = v;
            }
        }
        // A segment marked by markFittingReads on this same matrix has a cell above minus
        // infinity, so a complete order finds a haplotype for it.
        requireInvariant(ih >= 0, "ih >=0");
        ++counts[size_t(ih)];
    }
    if (total == 0) return false;
    const int32_t poor = total - fitting;
    info.tot_read_cnt = total;
    info.poor_read_cnt = poor;
    info.hap_cnt = int32_t(haplotypes);
    const double T = double(total);
    double entropy = 0;
    for (int32_t c : counts)
        if (c > 0) entropy -= double(c) / T * std::log(double(c) / T);
    // Poor segments enter as if each had a haplotype of its own. Counts of 6 and 2 with 2 poor
    // segments give 0.306 + 0.322 + 0.461 = 1.089.
    if (poor > 0) entropy -= double(poor) / T * std::log(1.0 / T);
    info.entropy = entropy;
    if (haplotypes < 3) {
        info.diploid_read_cnt = fitting;
    } else {
        // Sorting puts the two largest counts last. From here on counts no longer follows the
        // haplotype index, so the verbose line lists them ascending.
        std::sort(counts.begin(), counts.end());
        info.diploid_read_cnt = counts[haplotypes - 1] + counts[haplotypes - 2];
    }
    if (verbose) {
        std::string line;
        appendFormat(line, "In calcEntropy, totReadCnt = %d, badReadCnt = %d, readCnt for alleles are : ", total, poor);
        for (int32_t c : counts) appendFormat(line, "%d ", c);
        appendFormat(line, ", Entropy = %f , Base entropy for diploidy is %f\n", entropy, std::log(2.0));
        fputs(line.c_str(), stderr);
    }
    return true;
}

// info must hold at least one counted read, as both fractions divide by tot_read_cnt. start is
// 0-based, so adding 1 turns [start, end) into a 1-based closed range.
std::string areaInfoLine(const char* contig, uint32_t start, uint32_t end, const AreaInfo& info) {
    std::string line;
    const double T = double(info.tot_read_cnt);
    appendFormat(line, "%s\t%d\t%d\t%d\t%d\t%d\t%f\t%f\t%f\t%d\t%d\n", contig, int(start + 1), int(end),
                 info.tot_read_cnt, info.diploid_read_cnt, info.poor_read_cnt, info.diploid_read_cnt / T,
                 info.poor_read_cnt / T, info.entropy, info.hap_cnt, info.phase_span);
    return line;
}

namespace {

// The read's own alignment cut to its segment, starting inside the window
// that starts at `windowStart`. A segment whose layout moved the good bases
// of a leading soft clip next to the alignment (ReadSegment::init) starts
// later than where its own alignment puts those bases, possibly before the
// window: the bases before the window are cut off. Null when none is left.
std::unique_ptr<RealignedRead> ownAlignmentInWindow(const ReadSegment& segment, uint32_t windowStart) {
    auto read = std::make_unique<RealignedRead>(false, segment);
    if (read->start >= windowStart) return read;
    const uint32_t before = windowStart - read->start;
    // With a window at 1000 and a start of 990, ten bases go: a segment of read bases [5, 105)
    // becomes [15, 105), while [5, 15) has none left. The 64-bit sum keeps the signed and unsigned
    // operands from wrapping.
    if (int64_t(segment.readStart) + before >= int64_t(segment.readEnd)) return nullptr;
    ReadSegment cut = segment;
    cut.readStart += int32_t(before);
    cut.refStart += before;
    return std::make_unique<RealignedRead>(false, cut);
}

}  // namespace

void writeRegionHapBam(HapBamWriter& writer, const RegionHapBam& region) {
    const std::vector<ReadSegment>& input = *region.inputSegments;
    // The haplotype records below borrow the first segment's read, so an empty input has to leave
    // here.
    if (input.empty()) return;
    writer.flush(int32_t(region.regionStart >= HAP_BAM_FLUSH_LAG ? region.regionStart - HAP_BAM_FLUSH_LAG : 0));
    const uint32_t s = uint32_t(region.refHaplotype->loc.start), e = uint32_t(region.refHaplotype->loc.end);
    const std::vector<const Haplotype*>& haps = *region.haplotypes;
    const size_t H = haps.size();
    char tag[96];
    for (size_t i = 0; i < H; ++i) {
        HapRead read(*haps[i], *input[0].read);
        auto record = std::make_unique<BamRecord>();
        read.toBam(*record);
        requireInvariant(record->pos >= int32_t(s), "b->core.pos >= (int)s");
        snprintf(tag, sizeof tag, "A%u_%u_H%zu", s, e, i);
        addZTag(*record, "ZH", tag);
        writer.add(std::move(record));
    }
    for (size_t i = 0; i < input.size(); ++i) {
        const RealignedRead* read = (*region.realigned)[i].get();
        const bool fitting = ((*region.clipstatus)[i] & CLIP_PASS_HAPLOTYPE_FILTER) != 0;
        // A segment without the fit mark is then written in its input alignment, the same as one
        // without a realigned read.
        if (read && region.mapqOnlyRealignedFitting && !fitting) read = nullptr;
        std::unique_ptr<RealignedRead> own;
        if (!read) {
            own = ownAlignmentInWindow(input[i], s);
            if (!own) continue;
            read = own.get();
        }
        // -1 marks a record in its own alignment, so its ZH tag ends in H-1 and matches no
        // haplotype record.
        const int32_t h = own ? -1 : read->hapIndex;
        auto record = std::make_unique<BamRecord>();
        read->toBam(*record);
        requireInvariant(record->pos >= int32_t(s), "b->core.pos >= (int)s");
        snprintf(tag, sizeof tag, "A%u_%u_H%d", s, e, h);
        addZTag(*record, "ZH", tag);
        snprintf(tag, sizeof tag, "A%u_%u_H%d_R%zu", s, e, h, i);
        addZTag(*record, "ZR", tag);
        const double* row = region.likelihoods + i * H;
        // Masked segments have no scores to compare, so they keep the MAPQ toBam gave them.
        if (H > 0 && !std::isnan(row[0])) {
            // The index test covers the fit as well, because with the flag set an unfitting
            // segment lost its realigned read above.
            const bool scoredHere = !region.mapqOnlyRealignedFitting || h >= 0;
            record->mapq = scoredHere ? hapMappingQuality(row, H) : 0;
        }
        writer.add(std::move(record));
    }
}

std::string regionLikelihoodDump(const std::vector<const Haplotype*>& haplotypes,
                                 const std::vector<ReadSegment>& segments, const std::vector<uint32_t>& clipstatus,
                                 const double* likelihoods, int32_t tumorSampleId, int32_t normalSampleId,
                                 const RegionDumpStyle& style) {
    std::string out = style.haplotypeLines ? haplotypeDumpLines(haplotypes) : std::string();
    const size_t H = haplotypes.size();
    // Two passes group the lines, tumor sample first, while each line keeps its segment index, so
    // the R numbers can jump.
    for (const bool tumorPass : {true, false}) {
        for (size_t i = 0; i < segments.size(); ++i) {
            if (!(clipstatus[i] & CLIP_PASS_HAPLOTYPE_FILTER)) continue;
            const Read& read = *segments[i].read;
            const int32_t sample = readSample(read);
            if ((sample == tumorSampleId) != tumorPass) continue;
            appendFormat(out, "R%d %s\t%u\t%d\t%s\t%c\n", int(i), read.name ? read.name : "*", segments[i].refStart + 1,
                         segments[i].readEnd - segments[i].readStart, readCigarToString(read).c_str(),
                         sample == normalSampleId ? 'N' : 'T');
            for (size_t h = 0; h < H; ++h) {
                // The matrix holds log10 values: a cell of -2 prints as -2.000000, or as -4.61 in
                // natural logs.
                if (style.naturalLog)
                    appendFormat(out, "\t%.2f", likelihoods[i * H + h] * LN_10);
                else
                    appendFormat(out, "\t%f", likelihoods[i * H + h]);
            }
            out += '\n';
        }
    }
    return out;
}
