/*
 * Turns the reads and allele likelihoods of a tumor-normal site into INFO and FORMAT values of one
 * record. An annotate call checks the context's type and, except for the tandem repeats, wraps it
 * in a SiteView, which decides which reads of a sample take part and which allele a read supports.
 * The per-sample annotators then loop over the output columns, gather counts or value lists from
 * the accepted reads and write them under the column's name. Some results also go into the
 * context's `side` values, so these reflect the last record annotated with that context.
 */
#include "algo/onco/tnannot/SomaticAnnotators.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "algo/onco/tnannot/SomaticSiteContext.h"
#include "algo/onco/tnregion/TumorNormalReadPrep.h"
#include "algo/vcall/annotator/RankSumAnnotator.h"
#include "algo/vcall/annotator/RawData.h"
#include "algo/vcall/annotator/ReadRules.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "base/math/Log10.h"
#include "base/math/OrderStatistics.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

// The continuity mode of the per-sample rank sums.
int rankSumContinuity = -1;

// Reads of a short fragment (this insert size or less, or negative) are
// counted up to the other end of the fragment only.
constexpr int32_t SHORT_FRAGMENT_LIMIT = 100;
// Bases on each side of an ALT read's site base that make its neighbour quality.
constexpr int32_t NEIGHBOUR_BASES = 5;

// The cast works on a pointer, so a wrong type yields null and then an error that names the
// annotator, not a std::bad_cast. The result points to the caller's own context and is not owned.
const AnnotationContextVOvide* somaticContext(const AnnotationContext& context, const char* annotator) {
    const auto* somatic = dynamic_cast<const AnnotationContextVOvide*>(&context);
    if (!somatic)
        throw RuntimeError(errorMessage("%s: the annotation context is not a tumor-normal site's", annotator));
    return somatic;
}

// The rows and reads of one record.
struct SiteView {
    // Held by reference: a view must not outlive the context it was made from.
    const AnnotationContextVOvide& c;
    // Columns of a likelihood row: the ALT alleles plus the reference in column 0.
    size_t nAllele;
    int32_t k;  // the record's ALT column

    // The context must have `alleles` set, as its size gives the row width. With two ALT alleles
    // and altIndex 1, nAllele is 3 and k is 2.
    explicit SiteView(const AnnotationContextVOvide& context)
        : c(context), nAllele(context.alleles->size() + 1), k(context.altIndex + 1) {}

    // Rows lie one after the other without gaps: with 3 alleles, read 2 starts at element 6. The
    // same index i selects the read, its clip status and its row, so the three must stay in the
    // same order.
    const double* row(size_t i) const { return c.likelihoods + i * nAllele; }
    const Read& read(size_t i) const { return *(*c.reads)[i].read; }
    size_t size() const { return c.reads->size(); }
    // An annotation read of the input sample `sample`.
    bool takes(size_t i, int32_t sample) const {
        // All bits of readMask have to be set in the read's clip status, not just one of them. A
        // NaN in the reference column takes the read out; the other columns are not looked at
        // here.
        return readSample(read(i)) == sample && ((*c.clipstatus)[i] & c.readMask) == c.readMask &&
               !std::isnan(row(i)[0]);
    }
    // Mapping quality neither 0 nor 255; normal reads pass when `normalExempt`.
    bool usableMapq(size_t i, int32_t sample, bool normalExempt) const {
        // The exemption is for the normal sample only; tumor reads are checked whatever the flag
        // says.
        if (normalExempt && sample == c.normalSampleIndex) return true;
        const uint8_t q = read(i).mapq;
        return q != 0 && q != 255;
    }
    // 0 for a REF read, 1 for an ALT read of the record's ALT, -1 otherwise.
    int32_t side(size_t i) const {
        // A read that clearly supports another ALT of the site gives -1, just like a read without
        // a clear winner, so it counts for neither side.
        const int32_t best = informativeAllele(row(i), nAllele);
        return best == 0 ? 0 : best == k ? 1 : -1;
    }
    // Every output column with its sample name and input index.
    template <class Fn>
    void forEachSample(Fn fn) const {
        // An output column and its input sample index may differ, so reads are matched by the
        // index and values written under the name. The shorter list sets the end, and without
        // either list no column is visited.
        if (!c.samples || !c.sampleSource) return;
        for (size_t col = 0; col < c.samples->size() && col < c.sampleSource->size(); ++col)
            fn((*c.samples)[col].c_str(), (*c.sampleSource)[col]);
    }
    // The member pointer picks one switch of the set. Relaxed order is enough because the switch
    // only turns text on and no other data depends on seeing it. Without a switch set, debugging
    // is off.
    bool debugOn(const std::atomic<bool> AnnotatorDebugSwitches::*which) const {
        return c.debug && (c.debug->*which).load(std::memory_order_relaxed);
    }
    // Callers gather their lines in a string and write them in one call, after the read loop.
    void debugLine(const std::string& text) const { DebugOutput(0, c.debugMutex).write(text); }
};

}  // namespace

// Both a best and a second column are needed, so a row with only one usable column is
// uninformative. The test is negated so that a NaN difference, as from two values of -inf, also
// gives -1. The row {-3.0, -2.7} leads by 0.3 and gives 1; {-3.0, -2.9} leads by 0.1 and gives -1.
int32_t informativeAllele(const double* row, size_t n) {
    const AlleleCall call = callAllele(row, n, SITE_CALL_TOLERANCE);
    if (call.best < 0 || call.second < 0 || !(row[call.best] - row[call.second] > INFORMATIVE_LEAD)) return -1;
    return call.best;
}

// PositionInReadAnnotator ---------------------------------------------------

template <TumorNormalFamily F>
const AnnotationDef PositionInReadAnnotator<F>::DEFS[] = {
    {ANNOTATION_INFO, "MEDIAN_LEFT_OFFSET", "1", "Float",
     "\"Median of the number of bases between the left end of the tumor read and the variant\""},
    {ANNOTATION_INFO, "MEDIAN_RIGHT_OFFSET", "1", "Float",
     "\"Median of the number of bases between the variant and the right end of the tumor read\""},
    {ANNOTATION_INFO, "MAD_LEFT_OFFSET", "1", "Float",
     "\"Median absolute deviation of medians of the number of bases between the left end of the tumor read and "
     "the variant\""},
    {ANNOTATION_INFO, "MAD_RIGHT_OFFSET", "1", "Float",
     "\"Median absolute deviation of medians of the number of bases between the variant and the right end of the "
     "tumor read\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Collects, from the tumor reads with a usable mapping quality, the distances from the variant to
// both read ends, then reduces each list to its median and its median absolute deviation.
template <TumorNormalFamily F>
void PositionInReadAnnotator<F>::annotate(VCFRecord& record, const AnnotationContext& context) const {
    if (!context.reads) return;
    const SiteView v(*somaticContext(context, "PositionInReadAnnotator"));
    const int32_t tumor = v.c.tumorSampleIndex;
    const bool debug = v.debugOn(&AnnotatorDebugSwitches::positionInRead);
    std::vector<uint64_t> left, right;
    left.reserve(v.size());
    right.reserve(v.size());
    std::string lines;
    for (size_t i = 0; i < v.size(); ++i) {
        if (!v.takes(i, tumor) || !v.usableMapq(i, tumor, false)) continue;
        // Drops REF reads (0) and uninformative ones (-1) together. Unlike side(), this accepts a
        // read that supports any ALT of the site, not just the record's.
        if (informativeAllele(v.row(i), v.nAllele) <= 0) continue;
        const Read& read = v.read(i);
        int32_t s = 0, e = 0;
        if (!getAlignment(read, uint32_t(record.pos), uint32_t(record.end), s, e)) continue;
        // The variant's own base belongs to neither distance: in a read of 100 bases with s = 30,
        // left is 30 and right is 69. Each is tested alone below, so the two lists can differ in
        // length.
        const int32_t l = s, r = read.length - s - 1;
        if (l >= 0) {
            left.push_back(uint64_t(l));
            if (debug) appendFormat(lines, "LEFT_PIR add read %s value %d\n", read.name ? read.name : "*", l);
        }
        if (r >= 0) {
            right.push_back(uint64_t(r));
            if (debug) appendFormat(lines, "RIGHT_PIR add read %s value %d\n", read.name ? read.name : "*", r);
        }
    }
    if (!lines.empty()) v.debugLine(lines);
    SiteSideValues& side = v.c.side;
    // Set before the lists are examined, so -1 tells later users of `side` that there was no
    // value, and nothing remains from an earlier record.
    side.medianLeftOffset = side.medianRightOffset = side.madLeftOffset = side.madRightOffset = -1;
    if (!left.empty()) {
        // An empty list leaves its INFO keys unwritten, while `side` keeps the -1.
        medianAndMad(left, side.medianLeftOffset, side.madLeftOffset);
        record.setInfoFixed2("MEDIAN_LEFT_OFFSET", side.medianLeftOffset);
        record.setInfoFixed2("MAD_LEFT_OFFSET", side.madLeftOffset);
    }
    if (!right.empty()) {
        medianAndMad(right, side.medianRightOffset, side.madRightOffset);
        record.setInfoFixed2("MEDIAN_RIGHT_OFFSET", side.medianRightOffset);
        record.setInfoFixed2("MAD_RIGHT_OFFSET", side.madRightOffset);
    }
}

// OxoGReadCountsAnnotator ---------------------------------------------------

template <TumorNormalFamily F>
const AnnotationDef OxoGReadCountsAnnotator<F>::DEFS[] = {
    {ANNOTATION_FORMAT, "ALT_F1R2", "1", "Integer",
     "\"Count of reads in F1R2 pair orientation supporting the alternate allele\""},
    {ANNOTATION_FORMAT, "ALT_F2R1", "1", "Integer",
     "\"Count of reads in F2R1 pair orientation supporting the alternate allele\""},
    {ANNOTATION_FORMAT, "FOXOG", "1", "Float", "\"Fraction of alt reads indicating OxoG error\""},
    {ANNOTATION_FORMAT, "REF_F1R2", "1", "Integer",
     "\"Count of reads in F1R2 pair orientation supporting the reference allele\""},
    {ANNOTATION_FORMAT, "REF_F2R1", "1", "Integer",
     "\"Count of reads in F2R1 pair orientation supporting the reference allele\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Counts informative reads per sample by allele and pair orientation, and derives FOXOG from the
// ALT counts alone. Reads of the normal sample are taken whatever their mapping quality.
template <TumorNormalFamily F>
void OxoGReadCountsAnnotator<F>::annotate(VCFRecord& record, const AnnotationContext& context) const {
    if (!context.reads) return;
    const SiteView v(*somaticContext(context, "OxoGReadCountsAnnotator"));
    v.forEachSample([&](const char* name, int32_t sample) {
        int32_t alt[2] = {0, 0}, ref[2] = {0, 0};  // [0] F1R2, [1] F2R1
        for (size_t i = 0; i < v.size(); ++i) {
            // Unpaired reads are left out because the orientation below depends on which read of
            // the pair this is.
            if (!v.takes(i, sample) || !(v.read(i).flag & BAM_FPAIRED) || !v.usableMapq(i, sample, true)) continue;
            const int32_t s = v.side(i);
            if (s < 0) continue;
            const uint16_t flag = v.read(i).flag;
            // True when exactly one of the two flags is set. A forward first read and a reverse
            // second read both give 0 (F1R2); a reverse first read and a forward second read give
            // 1 (F2R1). Both mates of an ordinary inward-facing pair therefore fall into the same
            // class.
            const int32_t orientation = (((flag & BAM_FREVERSE) != 0) != ((flag & BAM_FREAD1) != 0)) ? 0 : 1;
            ++(s == 1 ? alt : ref)[orientation];
        }
        record.setFormat(name, "ALT_F1R2", "%d", alt[0]);
        record.setFormat(name, "ALT_F2R1", "%d", alt[1]);
        record.setFormat(name, "REF_F1R2", "%d", ref[0]);
        record.setFormat(name, "REF_F2R1", "%d", ref[1]);
        const int32_t total = alt[0] + alt[1];
        const uint32_t altLength = record.alts.empty() ? 0 : record.alts[0].len;
        // The fraction is defined for single-base substitutions with at least one ALT read; the
        // total must not be 0, as it is the divisor. Other records get the missing value.
        if (total == 0 || record.ref.len != 1 || altLength != 1) {
            record.setFormat(name, "FOXOG", ".");
        } else {
            const char r = record.ref.text[0];
            // The reference base chooses the orientation that counts as the artefact. With ALT
            // counts of 6 F1R2 and 2 F2R1, reference C gives 2 / 8 = 0.250 and reference G gives 6
            // / 8 = 0.750.
            const int32_t oxo = (r == 'A' || r == 'C') ? alt[1] : alt[0];
            record.setFormat(name, "FOXOG", "%.3f", double(oxo) / double(total));
        }
    });
}

// RankSumPerSampleAnnotator -------------------------------------------------

template <TumorNormalFamily F>
const AnnotationDef RankSumPerSampleAnnotator<F>::DEFS[] = {
    {ANNOTATION_FORMAT, "BaseQRankSumPS", "1", "Float",
     "\"Z-score from Wilcoxon rank sum test of Alt Vs. Ref base qualities per sample\""},
    {ANNOTATION_FORMAT, "ClippingRankSumPS", "1", "Float",
     "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref number of hard clipped bases per sample\""},
    {ANNOTATION_FORMAT, "MQRankSumPS", "1", "Float",
     "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref read mapping qualities per sample\""},
    {ANNOTATION_FORMAT, "ReadPosRankSumPS", "1", "Float",
     "\"Z-score from Wilcoxon rank sum test of Alt vs. Ref read position bias per sample\""},
    {ANNOTATION_FORMAT, "ReadPosEndDistPS", "1", "Float", "\"Mean distance from either end of read per sample\""},
    {ANNOTATION_FORMAT, "NBQPS", "1", "Float",
     "\"Mean Neighboring Base Quality, includes 5bp on both sides per sample\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

namespace {

// The read offset of `pos` over the aligned and deleted blocks of the read's
// window (a short fragment's window ends at the other end of the
// fragment); the base before a deletion that covers it; -1 when not located.
int32_t rankSumOffset(const Read& read, uint32_t pos) {
    AlignmentBlockIterator it;
    AlignmentBlockIterator::init(read, it, read.start, read.end, ALIGN_BLOCK_MATCH | ALIGN_BLOCK_DEL);
    // Has to come between init and the first next, since it narrows the window that the loop then
    // walks.
    clipShortFragment(read, it, SHORT_FRAGMENT_LIMIT);
    while (AlignmentBlockIterator::next(read, it)) {
        // Blocks come in reference order, so once one starts beyond `pos`, no later one can cover
        // it: the position lies before the window or in a gap between the requested blocks.
        if (it.refStart > pos) return -1;
        // refEnd is exclusive: a block ending at `pos` does not cover it.
        if (it.refEnd <= pos) continue;
        // In an aligned block with refStart 1000 and readStart 5, position 1010 is read offset 15.
        // A deletion has no read base of its own, so one with readStart 20 gives 19; with
        // readStart 0 there is no base before it and the result is -1.
        const int32_t o = it.opBit == ALIGN_BLOCK_DEL ? it.readStart - 1 : it.readStart + int32_t(pos - it.refStart);
        return o < 0 ? -1 : o;
    }
    return -1;
}

}  // namespace

// Builds one REF and one ALT list per measure for every output sample and compares them by rank
// sum, alongside two plain means. The lists are local to a sample, so samples do not mix.
template <TumorNormalFamily F>
void RankSumPerSampleAnnotator<F>::annotate(VCFRecord& record, const AnnotationContext& context) const {
    if (!context.reads) return;
    const SiteView v(*somaticContext(context, "RankSumPerSampleAnnotator"));
    const uint32_t pos = uint32_t(context.pos);
    v.forEachSample([&](const char* name, int32_t sample) {
        std::vector<double> baseQ[2], clipping[2], mq[2], readPos[2];  // [0] REF, [1] ALT
        int64_t readPosSum = 0, nbqSum = 0;
        int32_t readPosCount = 0, nbqCount = 0;
        for (size_t i = 0; i < v.size(); ++i) {
            if (!v.takes(i, sample) || !v.usableMapq(i, sample, true)) continue;
            const int32_t s = v.side(i);
            if (s < 0) continue;
            const Read& read = v.read(i);
            const ReadSegment& seg = (*context.reads)[i];
            const int32_t o = rankSumOffset(read, pos);
            const int32_t L = read.length;
            // A read whose site base cannot be located adds nothing to the base-dependent lists,
            // nor to the mapping qualities, but still adds its clipping value below. The clipping
            // lists can thus be longer than the others.
            if (o >= 0 && o < L) {
                const uint8_t* quals = read.getQual();
                baseQ[s].push_back(double(quals[o]));
                mq[s].push_back(double(read.mapq));
                // Distance to the nearer read end, counted from 0: with L = 100, offset 30 gives
                // 30 and offset 70 gives 29.
                const int32_t p = o < L / 2 ? o : L - 1 - o;
                readPos[s].push_back(double(p));
                // The mean end distance covers REF and ALT reads together, whereas the neighbour
                // quality below takes ALT reads only.
                readPosSum += p;
                ++readPosCount;
                if (s == 1) {
                    // The window includes the site base and is cut at the read ends, so it holds
                    // at most 11 bases; offset 2 in a long read gives bases 0 to 7, which is 8.
                    // The mean is taken over bases, so a read with a cut window weighs less.
                    for (int32_t j = std::max(0, o - NEIGHBOUR_BASES); j <= std::min(L - 1, o + NEIGHBOUR_BASES); ++j) {
                        nbqSum += quals[j];
                        ++nbqCount;
                    }
                }
            }
            // Counts the read's bases outside its segment: 100 bases with the segment at 10 to 95
            // give 15.
            clipping[s].push_back(double(L - (seg.readEnd - seg.readStart)));
        }
        // The ALT list goes in first and the REF list second; exchanging them would swap the
        // compared groups. A NaN result leaves the key out of this sample's values.
        const auto rankSum = [&](const char* key, const std::vector<double>* lists) {
            const double z = rankSumFromValues(rankSumContinuity, lists[1], lists[0]);
            if (!std::isnan(z)) record.setFormat(name, key, "%.3f", z);
        };
        rankSum("BaseQRankSumPS", baseQ);
        rankSum("ClippingRankSumPS", clipping);
        rankSum("MQRankSumPS", mq);
        rankSum("ReadPosRankSumPS", readPos);
        // The counts are the divisors, so a sample without located reads gets no mean at all, not
        // a 0.
        if (readPosCount > 0) record.setFormat(name, "ReadPosEndDistPS", "%.3f", double(readPosSum) / readPosCount);
        if (nbqCount > 0) record.setFormat(name, "NBQPS", "%.3f", double(nbqSum) / nbqCount);
    });
}

// BaseQualSumPerAlleleAnnotator ---------------------------------------------

template <TumorNormalFamily F>
const AnnotationDef BaseQualSumPerAlleleAnnotator<F>::DEFS[] = {
    {ANNOTATION_FORMAT, "QSS", "R", "Integer", "\"Sum of base quality scores for each allele\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Adds up the base quality at the site over the informative reads, separately for REF and the
// record's ALT. Both sums are written even when they are 0.
template <TumorNormalFamily F>
void BaseQualSumPerAlleleAnnotator<F>::annotate(VCFRecord& record, const AnnotationContext& context) const {
    if (!context.reads) return;
    const SiteView v(*somaticContext(context, "BaseQualSumPerAlleleAnnotator"));
    const uint32_t pos = uint32_t(context.pos);
    const bool debug = v.debugOn(&AnnotatorDebugSwitches::baseQualSumPerAllele);
    v.forEachSample([&](const char* name, int32_t sample) {
        int32_t sum[2] = {0, 0};
        std::string lines;
        for (size_t i = 0; i < v.size(); ++i) {
            if (!v.takes(i, sample) || !v.usableMapq(i, sample, true)) continue;
            const int32_t s = v.side(i);
            const Read& read = v.read(i);
            // The read end is exclusive, so a read that ends at or before the site has no base to
            // offer.
            if (s < 0 || read.end <= pos) continue;
            int32_t offset = 0, e = 0;
            if (!getAlignment(read, pos, read.end, offset, e)) continue;
            // A read that starts at or after the site is represented by its first base. This has
            // to follow getAlignment, which fills `offset` itself.
            if (read.start >= pos) offset = 0;
            if (offset < 0 || offset >= read.length) continue;
            const int32_t q = read.getQual()[offset];
            sum[s] += q;
            if (debug && s == 1) appendFormat(lines, "QSS alt : %s %d\n", read.name ? read.name : "*", q);
        }
        if (!lines.empty()) v.debugLine(lines);
        record.setFormat(name, "QSS", "%d,%d", sum[0], sum[1]);
        // Set only when the normal sample is one of the output columns; otherwise `side` keeps
        // what it had.
        if (sample == v.c.normalSampleIndex) v.c.side.normalAltBaseQualSum = sum[1];
    });
}

// DepthPerAlleleAnnotator ---------------------------------------------------

template <TumorNormalFamily F>
const AnnotationDef DepthPerAlleleAnnotator<F>::DEFS[] = {
    {ANNOTATION_FORMAT, "AD", "R", "Integer", "\"Allelic depths for the ref and alt alleles in the order listed\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Counts supporting reads per sample for REF and the record's ALT. Mapping quality is not checked
// here, so reads with 0 or 255 count towards AD although the quality sums leave tumor reads of
// that kind out.
template <TumorNormalFamily F>
void DepthPerAlleleAnnotator<F>::annotate(VCFRecord& record, const AnnotationContext& context) const {
    if (!context.reads) return;
    const SiteView v(*somaticContext(context, "DepthPerAlleleAnnotator"));
    const bool debug = v.debugOn(&AnnotatorDebugSwitches::depthPerAllele);
    // The filter must already be on the record when this runs, because it selects the counting
    // rule. For the other family this is false whatever the filters say.
    const bool byCall = F == TumorNormalFamily::VOVIDE && record.filters.count("triallelic_site") != 0;
    v.forEachSample([&](const char* name, int32_t sample) {
        int32_t depth[2] = {0, 0};
        std::string lines;
        for (size_t i = 0; i < v.size(); ++i) {
            if (!v.takes(i, sample)) continue;
            int32_t s = -1;
            if (byCall) {
                s = v.side(i);
            } else {
                const double r = v.row(i)[0], a = v.row(i)[v.k];
                // Compares only REF with the record's ALT and ignores other columns. With row {-5,
                // -4, -1} and k = 1 the ALT leads REF by 1, so the read counts as ALT; by the
                // allele call, column 2 wins and the same read would not count.
                s = r - a > INFORMATIVE_LEAD ? 0 : a - r > INFORMATIVE_LEAD ? 1 : -1;
            }
            if (s < 0) continue;
            ++depth[s];
            if (debug && s == 1)
                appendFormat(lines, "AD alt for %s : R%d %s \n", name, int(i), v.read(i).name ? v.read(i).name : "*");
        }
        if (!lines.empty()) v.debugLine(lines);
        record.setFormat(name, "AD", "%d,%d", depth[0], depth[1]);
        // Kept for the normal sample only, and only if it is among the output columns.
        if (sample == v.c.normalSampleIndex) v.c.side.normalAltDepth = depth[1];
    });
}

// TandemRepeatAnnotator -----------------------------------------------------

template <TumorNormalFamily F>
const AnnotationDef TandemRepeatAnnotator<F>::DEFS[] = {
    {ANNOTATION_INFO, "RPA", "R", "Integer",
     "\"Number of times tandem repeat unit is repeated, for each allele (including reference)\""},
    {ANNOTATION_INFO, "RU", "1", "String", "\"Tandem repeat unit (bases)\""},
    {ANNOTATION_INFO, "STR", "0", "Flag", "\"Variant is a short tandem repeat\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

namespace {

// Leading bases of `allele` after its first that continue the unit
// `unit` cyclically.
int32_t unitRun(const char* allele, int32_t length, const char* unit, int32_t u) {
    // The first base is skipped without comparison, so the result is at most length - 1. For ACACA
    // and unit CA it is 4. `u` must be above 0, as it is the divisor of the index.
    int32_t j = 0;
    while (j + 1 < length && allele[j + 1] == unit[j % u]) ++j;
    return j;
}

// A run over a whole allele continued into the reference after the site.
int32_t extendRun(int32_t run, int32_t length, const AnnotationContext& c, const char* unit, int32_t u) {
    // A run that broke off inside the allele cannot go on in the reference; only one that reached
    // the allele's last base is extended.
    if (run != length - 1) return run;
    const uint32_t from = uint32_t(c.pos) + 1;
    // Taken in 64 bits so that the difference of two unsigned positions can become negative
    // instead of wrapping round.
    const int64_t m = int64_t(c.refEnd) - int64_t(from);
    if (m <= 0) return run + int32_t(m);
    // The place in the unit where the allele stopped, so that the reference is compared from the
    // next unit base on. An allele of 4 bases with a 2-base unit has used 3, so the phase is 1.
    const int32_t phase = (length - 1) % u;
    int32_t t = 0;
    // refBases begins at refStart, hence the test before the subtraction in the index; `m` keeps
    // the walk before refEnd.
    while (t < m && from + uint32_t(t) >= c.refStart &&
           c.refBases[from + uint32_t(t) - c.refStart] == unit[(phase + t) % u])
        ++t;
    return run + t;
}

}  // namespace

// Finds the repeat unit of an insertion or deletion and counts its copies for both alleles. It
// uses only the alleles and the reference, so it also works without reads, but the context type is
// still required.
template <TumorNormalFamily F>
void TandemRepeatAnnotator<F>::annotate(VCFRecord& record, const AnnotationContext& context) const {
    const AnnotationContextVOvide& c = *somaticContext(context, "TandemRepeatAnnotator");
    if (!c.siteRef || !c.siteAltEvents || c.altIndex < 0 || size_t(c.altIndex) >= c.siteAltEvents->size()) return;
    const char* R = c.siteRef->seq;
    const int32_t rl = c.siteRef->len;
    const SiteEvent& event = *(*c.siteAltEvents)[size_t(c.altIndex)];
    const char* A = event.altBases;
    const int32_t al = event.altLength;
    // Only alleles of different, nonzero length can differ by repeat copies.
    if (al == 0 || al == rl || rl <= 0) return;
    // The longer allele without its first base is the sequence from which the unit is taken.
    const char* S = (rl > al ? R : A) + 1;
    const int32_t n = std::max(rl, al) - 1;
    // Without a shorter period the whole sequence is the unit, as for CAG with u = 3.
    int32_t u = n;
    if (std::max(rl, al) >= 3) {
        // Only divisors of n are tried, so the unit fits a whole number of times, and in rising
        // order, so the shortest wins. For CACA, 1 fails at the first comparison and 2 matches to
        // the end, giving CA.
        for (int32_t i = 1; i <= n / 2; ++i) {
            if (n % i != 0) continue;
            int32_t j = 0;
            while (j + i < n && S[j] == S[j + i]) ++j;
            if (j + i >= n) {
                u = i;
                break;
            }
        }
    }
    if (u <= 0) return;
    int32_t cr = unitRun(R, rl, S, u), ca = unitRun(A, al, S, u);
    // Must be taken before the extension. extendRun starts right after the site's first base for
    // both alleles, so it passes over the REF allele's own bases again; these copies are
    // subtracted from both counts. For REF ACACA, ALT A and CACACAT after the first base, the runs
    // become 10 and 6, f is 2, and the counts are 3 and 1.
    const int32_t f = cr / u;
    cr = extendRun(cr, rl, c, S, u);
    ca = extendRun(ca, al, c, S, u);
    const int32_t rpaRef = cr / u - f, rpaAlt = ca / u - f;
    // If either allele has no copies left, the record gets none of the three keys and `side` stays
    // unchanged.
    if (rpaRef == 0 || rpaAlt == 0) return;
    const std::string unit(S, size_t(u));
    setInfo(record, "RU", "%s", unit.c_str());
    setInfoFlag(record, "STR", true);
    // The reference count goes before the ALT count, the order that an R-numbered key requires.
    setInfo(record, "RPA", "%d", rpaRef);
    setInfo(record, "RPA", "%d", rpaAlt);
    c.side.repeatUnitLength = u;
    c.side.repeatUnit = unit;
    c.side.refRepeatCount = rpaRef;
    c.side.altRepeatCount = rpaAlt;
}

// The header declares these instantiations extern, so they must be made here, after the member
// definitions. Both families are covered.
#define TUMOR_NORMAL_INSTANTIATE(Name)                                                   \
    template <TumorNormalFamily F>                                                       \
    std::unique_ptr<Annotator::RawData> Name<F>::createRawData(const std::string& key) { \
        return newMedianRawData(key);                                                    \
    }                                                                                    \
    template class Name<TumorNormalFamily::DEZARIZUZAZO>;                                \
    template class Name<TumorNormalFamily::VOVIDE>

// A new annotator declared in the header also needs its line here, or its users fail to link.
TUMOR_NORMAL_INSTANTIATE(PositionInReadAnnotator);
TUMOR_NORMAL_INSTANTIATE(OxoGReadCountsAnnotator);
TUMOR_NORMAL_INSTANTIATE(RankSumPerSampleAnnotator);
TUMOR_NORMAL_INSTANTIATE(BaseQualSumPerAlleleAnnotator);
TUMOR_NORMAL_INSTANTIATE(DepthPerAlleleAnnotator);
TUMOR_NORMAL_INSTANTIATE(TandemRepeatAnnotator);
