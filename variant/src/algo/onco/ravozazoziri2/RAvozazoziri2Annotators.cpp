/*
 * Turns the reads and allele likelihoods of one called site into INFO and FORMAT values of its VCF
 * record. Each annotate() takes the same path: somaticContext() checks the context, SiteView gives
 * access to a read's likelihood row, assigned allele and offset, and the results go into the
 * record, FORMAT values once per output sample. Most fields are plain counts or medians per
 * allele. The strand-artifact fields compare three models by numerical integration, with
 * quadrature rules computed on first use and cached per thread. That annotator also reads TLOD
 * back from the record, so TLOD has to be set before it runs.
 */
#include "algo/onco/ravozazoziri2/RAvozazoziri2Annotators.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <string>

#include "algo/onco/ravozazoziri2/RAvozazoziri2Sites.h"
#include "algo/onco/ravozazoziri2/RAvozazoziri2Sites.h"
#include "algo/vcall/annotator/AnnotationContext.h"
#include "algo/vcall/annotator/MedianMetricsAnnotator.h"
#include "algo/vcall/annotator/ReadRules.h"
#include "base/Check.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "base/math/Log10.h"
#include "base/math/SpecialFunctions.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"
#include "readdata/vcf/VCFRecord.h"

namespace ravo {

// An entry with null names ends each of these tables, so new fields go before it.
const AnnotationDef CoverageAnnotator::DEFS[] = {
    {ANNOTATION_INFO, "DP", "1", "Integer", "\"Approximate read depth; some reads may have been filtered\""},
    {ANNOTATION_FORMAT, "DP", "1", "Integer",
     "\"Approximate read depth (reads with MQ=255 or with bad mates are filtered)\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const AnnotationDef AlleleDepthAnnotator::DEFS[] = {
    {ANNOTATION_FORMAT, "AD", "R", "Integer", "\"Allelic depths for the ref and alt alleles in the order listed\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Both fields hold three values whose order is fixed by the calls in annotate(): SA_POST_PROB is
// forward artifact, reverse artifact, no artifact; SA_MAP_AF is forward, reverse, then the plain
// fraction of informative reads.
const AnnotationDef StrandArtifactAnnotator::DEFS[] = {
    {ANNOTATION_FORMAT, "SA_POST_PROB", "3", "Float", "\"posterior probabilities of the presence of strand artifact\""},
    {ANNOTATION_FORMAT, "SA_MAP_AF", "3", "Float", "\"MAP estimates of allele fraction given z\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const AnnotationDef OxoGReadCountsAnnotator::DEFS[] = {
    {ANNOTATION_FORMAT, "F1R2", "R", "Integer", "\"Count of reads in F1R2 pair orientation supporting each allele\""},
    {ANNOTATION_FORMAT, "F2R1", "R", "Integer", "\"Count of reads in F2R1 pair orientation supporting each allele\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// MPOS is declared per ALT (A) and the others per allele with REF (R), which is why annotate()
// writes MPOS for columns above 0 alone.
const AnnotationDef MedianMetricsAnnotator::DEFS[] = {
    {ANNOTATION_INFO, "MBQ", "R", "Integer", "\"median base quality\""},
    {ANNOTATION_INFO, "MPOS", "A", "Integer", "\"median distance from end of read\""},
    {ANNOTATION_INFO, "MFRL", "R", "Integer", "\"median fragment length\""},
    {ANNOTATION_INFO, "MMQ", "R", "Integer", "\"median mapping quality\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const AnnotationDef StrandBiasAnnotator::DEFS[] = {
    {ANNOTATION_INFO, "AS_SB_TABLE", "1", "String",
     "\"Allele-specific forward/reverse read counts for strand bias tests. Includes the reference and alleles "
     "separated by |.\""},
    {ANNOTATION_FORMAT, "SB", "4", "Integer",
     "\"Per-sample component statistics which comprise the Fisher's Exact Test to detect strand bias.\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

namespace {

// Start value for a best or second-best search: a likelihood above minus infinity replaces it.
constexpr double ANNOTATOR_NEG_INF = -std::numeric_limits<double>::infinity();
// A read counts for its best allele when that leads the second by more.
constexpr double STRAND_LEAD = 0.2;
// The strand-artifact annotator's best-allele search tolerance.
constexpr double ARTIFACT_TOLERANCE = 1e-4;
// Reads at or above this base quality at the site count in F1R2 / F2R1.
constexpr uint8_t ORIENTATION_MIN_BASE_QUAL = 20;
// A sample's SB table joins AS_SB_TABLE when its total is above this.
constexpr int32_t SB_TABLE_MIN_TOTAL = 2;

// The view of one record's context that every annotator walks: segments,
// their likelihood rows and the kept alleles.
struct SiteView {
    // Held by reference, so the context must outlive the view. Reads, likelihood rows, read
    // alleles and read offsets are parallel: index i means the same read in all of them.
    const SomaticAnnotationContext& c;
    size_t nAllele;
    std::vector<size_t> kept;  // REF (0), then the columns of the ALTs of non-zero length

    // Without an allele list the view has the REF column alone, so nAllele is at least 1.
    explicit SiteView(const SomaticAnnotationContext& context)
        : c(context), nAllele(context.alleles ? context.alleles->size() + 1 : 1) {
        kept.push_back(0);
        // A zero-length ALT keeps its likelihood column but is left out of the output. With three
        // ALTs of which the second has length 0, nAllele is 4 and kept is {0, 1, 3}; code that
        // walks kept must index counts by the column, not by the place in kept.
        for (size_t a = 1; a < nAllele; ++a)
            if ((*context.alleles)[a - 1].len != 0) kept.push_back(a);
    }
    size_t size() const { return c.reads->size(); }
    const ReadSegment& segment(size_t i) const { return (*c.reads)[i]; }
    const Read& read(size_t i) const { return *segment(i).read; }
    // The matrix is stored read by read: with 3 allele columns, read 4 has its values at 12, 13
    // and 14.
    const double* row(size_t i) const { return c.likelihoods + i * nAllele; }
    // A NaN in the REF column marks the whole row as unusable; without a matrix no read is usable.
    // Call this before row(), which does not check for null.
    bool usable(size_t i) const { return c.likelihoods && !std::isnan(row(i)[0]); }
    bool usableMapq(size_t i) const { return read(i).mapq != 0 && read(i).mapq != MAPQ_UNKNOWN; }
    // Without the list every read counts as unassigned (-1), so the depth and count fields come
    // out as 0 instead of failing.
    int32_t allele(size_t i) const { return c.readAlleles ? (*c.readAlleles)[i] : -1; }
    int32_t offset(size_t i) const { return c.readOffsets ? (*c.readOffsets)[i] : NO_READ_OFFSET; }
    // Every output column with its name and input sample index.
    template <class Fn>
    void forEachSample(Fn fn) const {
        // Without sample names or their input indices no FORMAT value is written; if the two lists
        // differ in length, the shorter one sets the number of columns.
        if (!c.samples || !c.sampleSource) return;
        for (size_t col = 0; col < c.samples->size() && col < c.sampleSource->size(); ++col)
            fn((*c.samples)[col].c_str(), (*c.sampleSource)[col]);
    }
};

// The context as this caller's, or null when it has no read segments.
const SomaticAnnotationContext* somaticContext(const AnnotationContext& context, const char* annotator) {
    // No reads means nothing to annotate, so callers return quietly. Reads in a context of another
    // type are a wiring error and throw, since the likelihoods and offsets could not be reached.
    if (!context.reads) return nullptr;
    const auto* somatic = dynamic_cast<const SomaticAnnotationContext*>(&context);
    if (!somatic)
        throw RuntimeError(errorMessage("%s: the annotation context is not a RAvozazoziri2 site's", annotator));
    return somatic;
}

}  // namespace

// CoverageAnnotator ----------------------------------------------------------

void CoverageAnnotator::annotate(VCFRecord& record, const AnnotationContext& context) const {
    const SomaticAnnotationContext* somatic = somaticContext(context, "CoverageAnnotator");
    if (!somatic) return;
    const SiteView v(*somatic);
    int32_t usable = 0;
    // The INFO depth counts reads with a usable likelihood row, whatever their sample or allele.
    // The FORMAT depth below counts reads with an assigned allele instead, so the sample depths
    // need not add up to it.
    for (size_t i = 0; i < v.size(); ++i) usable += v.usable(i);
    record.setInfo("DP", "%d", usable);
    v.forEachSample([&](const char* name, int32_t sample) {
        int32_t depth = 0;
        for (size_t i = 0; i < v.size(); ++i) depth += v.allele(i) >= 0 && readSample(v.read(i)) == sample;
        record.setFormat(name, "DP", "%d", depth);
    });
}

// AlleleDepthAnnotator -------------------------------------------------------

void AlleleDepthAnnotator::annotate(VCFRecord& record, const AnnotationContext& context) const {
    const SomaticAnnotationContext* somatic = somaticContext(context, "AlleleDepthAnnotator");
    if (!somatic) return;
    const SiteView v(*somatic);
    v.forEachSample([&](const char* name, int32_t sample) {
        std::vector<int32_t> counts(v.nAllele, 0);
        for (size_t i = 0; i < v.size(); ++i) {
            const int32_t a = v.allele(i);
            // The upper bound guards the write into counts, as the allele index comes from the
            // context and not from this view.
            if (a >= 0 && size_t(a) < v.nAllele && readSample(v.read(i)) == sample) ++counts[size_t(a)];
        }
        // One call per kept allele, REF first, gives the values in the order of the record's
        // alleles.
        for (size_t a : v.kept) record.setFormat(name, "AD", "%d", counts[a]);
    });
}

// OxoGReadCountsAnnotator ----------------------------------------------------

void OxoGReadCountsAnnotator::annotate(VCFRecord& record, const AnnotationContext& context) const {
    const SomaticAnnotationContext* somatic = somaticContext(context, "OxoGReadCountsAnnotator");
    if (!somatic) return;
    const SiteView v(*somatic);
    v.forEachSample([&](const char* name, int32_t sample) {
        std::vector<int32_t> f1r2(v.nAllele, 0), f2r1(v.nAllele, 0);
        for (size_t i = 0; i < v.size(); ++i) {
            const int32_t a = v.allele(i), offset = v.offset(i);
            // A base quality is needed below, so a read with a negative offset, which has no base
            // to look up at the site, is not counted.
            if (a < 0 || size_t(a) >= v.nAllele || offset < 0 || readSample(v.read(i)) != sample) continue;
            if (ReadSegment::getQualAt(v.segment(i), offset) < ORIENTATION_MIN_BASE_QUAL) continue;
            const uint16_t flag = v.read(i).flag;
            const bool first = (flag & BAM_FREAD1) != 0, reverse = (flag & BAM_FREVERSE) != 0;
            // Read 1 forward and read 2 reverse both go to F1R2; read 1 reverse and read 2 forward
            // go to F2R1. A read without the read-1 flag is treated as read 2.
            ++(first != reverse ? f1r2 : f2r1)[size_t(a)];
        }
        for (size_t a : v.kept) {
            record.setFormat(name, "F1R2", "%d", f1r2[a]);
            record.setFormat(name, "F2R1", "%d", f2r1[a]);
        }
    });
}

// MedianMetricsAnnotator -----------------------------------------------------

void MedianMetricsAnnotator::annotate(VCFRecord& record, const AnnotationContext& context) const {
    const SomaticAnnotationContext* somatic = somaticContext(context, "MedianMetricsAnnotator");
    if (!somatic) return;
    const SiteView v(*somatic);
    std::vector<std::vector<int>> fragment(v.nAllele), mapq(v.nAllele), baseQual(v.nAllele), position(v.nAllele);
    for (size_t i = 0; i < v.size(); ++i) {
        const int32_t a = v.allele(i), offset = v.offset(i);
        if (a < 0 || size_t(a) >= v.nAllele) continue;
        const Read& read = v.read(i);
        fragment[size_t(a)].push_back(int(std::llabs(read.insertSize)));
        mapq[size_t(a)].push_back(read.mapq);
        // Base quality needs an offset of 0 or more, while the position below also takes a
        // negative offset by its magnitude. The lists of one allele can therefore differ in
        // length.
        if (offset >= 0) baseQual[size_t(a)].push_back(ReadSegment::getQualAt(v.segment(i), offset));
        if (a > 0 && offset != NO_READ_OFFSET) {
            const int32_t p = std::abs(offset);
            int32_t leading = 0, trailing = 0;
            getHardClipLengths(read, leading, trailing);
            // Distance to the nearer end of the read as sequenced, with hard-clipped bases added
            // back. For p = 90 in a read of length 100 with 5 bases clipped before and 3 after, it
            // is min(90 + 5, 9 + 3) = 12.
            position[size_t(a)].push_back(std::min(p + leading, read.length - 1 - p + trailing));
        }
    }
    for (size_t a : v.kept) {
        setInfo(record, "MFRL", "%d", medianOf(fragment[a]));
        setInfo(record, "MBQ", "%d", medianOf(baseQual[a]));
        // An allele without reads gets the configured default here and for MPOS; MFRL and MBQ pass
        // the empty list to medianOf().
        setInfo(record, "MMQ", "%d", mapq[a].empty() ? defaultMappingQuality : medianOf(mapq[a]));
        if (a > 0) setInfo(record, "MPOS", "%d", position[a].empty() ? defaultPosition : medianOf(position[a]));
    }
}

// StrandBiasAnnotator --------------------------------------------------------

void StrandBiasAnnotator::annotate(VCFRecord& record, const AnnotationContext& context) const {
    const SomaticAnnotationContext* somatic = somaticContext(context, "StrandBiasAnnotator");
    if (!somatic) return;
    const SiteView v(*somatic);
    // Allele column a uses slots 2a (forward) and 2a + 1 (reverse), so column 2 has slots 4 and 5.
    // The per-sample counts have the same layout, which lets them be added slot by slot.
    std::vector<int32_t> totals(2 * v.nAllele, 0);  // forward, reverse per allele column
    v.forEachSample([&](const char* name, int32_t sample) {
        std::vector<int32_t> counts(2 * v.nAllele, 0);
        for (size_t i = 0; i < v.size(); ++i) {
            // The allele is chosen again here from the likelihoods and not taken from allele(), so
            // SB can differ from AD.
            if (!v.usable(i) || !v.usableMapq(i) || readSample(v.read(i)) != sample) continue;
            const double* row = v.row(i);
            size_t best = 0;
            double bestValue = ANNOTATOR_NEG_INF, secondValue = ANNOTATOR_NEG_INF;
            bool first = true;
            for (size_t a : v.kept) {
                // The flag makes REF the first best even when its value is minus infinity. When a
                // later allele wins, the old best becomes the second; equal values give a lead of
                // 0 and the read is dropped.
                if (first || row[a] > bestValue) {
                    if (!first) secondValue = bestValue;
                    best = a;
                    bestValue = row[a];
                    first = false;
                } else if (row[a] > secondValue) {
                    secondValue = row[a];
                }
            }
            // Written as a negation so that a NaN lead, from two values of minus infinity, also
            // drops the read. When REF is the only kept allele the second stays minus infinity,
            // and a read with a finite value counts for REF.
            if (!(bestValue - secondValue > STRAND_LEAD)) continue;
            ++counts[2 * best + ((v.read(i).flag & BAM_FREVERSE) != 0)];
        }
        // The order is REF forward, REF reverse, ALT forward, ALT reverse, with all kept ALTs
        // summed into the last two.
        int32_t sb[4] = {counts[0], counts[1], 0, 0};
        for (size_t k = 1; k < v.kept.size(); ++k) {
            sb[2] += counts[2 * v.kept[k]];
            sb[3] += counts[2 * v.kept[k] + 1];
        }
        for (int32_t value : sb) setFormat(record, name, "SB", value);
        // A sample with 2 counted reads still gets its own SB values but adds nothing to the site
        // table; one with 3 does.
        if (sb[0] + sb[1] + sb[2] + sb[3] > SB_TABLE_MIN_TOTAL)
            for (size_t c = 0; c < counts.size(); ++c) totals[c] += counts[c];
    });
    std::string table;
    // Gives text such as "12,10|3,4": forward and reverse of REF, then of each kept ALT.
    for (size_t a : v.kept) {
        if (!table.empty()) table += '|';
        appendFormat(table, "%d,%d", totals[2 * a], totals[2 * a + 1]);
    }
    setInfo(record, "AS_SB_TABLE", "%s", table.c_str());
}

// StrandArtifactAnnotator ----------------------------------------------------

namespace {

// Iterations of Newton's method before a root is taken as it stands (the
// step falls below one unit in the last place long before).
constexpr int32_t NEWTON_MAX_STEPS = 100;
constexpr double NEWTON_EPSILON = 2.220446049250313e-16;  // 2^-52

// One table per thread, so rules are filled in without a lock. The table is never resized after
// construction, which keeps references from get_abscissa() and get_weight() valid while other
// sizes are computed.
thread_local std::vector<GaussLegendreRule> abscissa_weights(ABSCISSA_TABLE_SIZE);

const GaussLegendreRule& ruleOf(size_t n) {
    VARIANT_CHECK(n >= 1 && n <= abscissa_weights.size(), "n <= self->abscissa_weights.size()");
    GaussLegendreRule& rule = abscissa_weights[n - 1];
    // Entry n - 1 holds the rule of n points; a size other than n means it has not been computed
    // on this thread yet.
    if (rule.abscissas.size() != n) compute_abscissa_weight(abscissa_weights, n);
    return rule;
}

// The counts of the informative tumor reads: all (n) and those of the
// tested allele (x), per strand.
struct StrandCounts {
    int32_t nForward = 0, nReverse = 0, xForward = 0, xReverse = 0;
};

// The tested ALT column: the kept ALT at the place of the largest TLOD
// value (the first of equal ones, the first kept ALT when none exceeds -1
// or TLOD is missing); the first ALT column when there is no kept ALT at
// that place.
size_t testedAllele(const VCFRecord& record, const std::vector<size_t>& kept) {
    // j numbers the values across all strings, and an unreadable item such as "." still advances
    // it, so places stay in step with the kept ALTs. For TLOD "3.1,7.4" and kept {0, 1, 3}, place
    // is 1 and the tested column is kept[2] = 3.
    size_t place = 0, j = 0;
    double largest = -1;
    const auto tlod = record.info.find("TLOD");
    if (tlod != record.info.end()) {
        for (const std::string& values : tlod->second) {
            for (const std::string& item : splitByChar(values, ',')) {  // one value, or several joined
                char* end = nullptr;
                const double value = std::strtod(item.c_str(), &end);
                if (end != item.c_str() && value > largest) {
                    largest = value;
                    place = j;
                }
                ++j;
            }
        }
    }
    return place + 1 < kept.size() ? kept[place + 1] : 1;
}

// Counts tumor reads that clearly favour one allele. Reads won by any kept allele go into n, and
// those won by the tested one also into x, so reads of other ALTs lower the tested fraction.
StrandCounts countInformative(const SiteView& v, int32_t tumor, size_t tested) {
    StrandCounts counts;
    for (size_t i = 0; i < v.size(); ++i) {
        if (!v.usable(i) || !v.usableMapq(i) || readSample(v.read(i)) != tumor) continue;
        const double* row = v.row(i);
        size_t best = 0;
        double bestValue = row[0], secondValue = ANNOTATOR_NEG_INF;
        bool haveSecond = false;
        for (size_t k = 1; k < v.kept.size(); ++k) {
            const size_t a = v.kept[k];
            // A later allele must win by more than the tolerance, so near ties stay with the
            // earlier column. With REF at -3.0 and an ALT at -1.0, the ALT becomes best, REF
            // second, and the lead of 2.0 makes the read informative.
            if (row[a] > bestValue + ARTIFACT_TOLERANCE) {
                secondValue = bestValue;
                haveSecond = true;
                best = a;
                bestValue = row[a];
            } else if (!haveSecond || row[a] > secondValue + ARTIFACT_TOLERANCE) {
                secondValue = row[a];
                haveSecond = true;
            }
        }
        // Unlike in the strand-bias counts, a read needs a second allele here: if REF alone is
        // kept, no read is counted.
        if (!haveSecond || !(bestValue - secondValue > STRAND_LEAD)) continue;
        const bool reverse = (v.read(i).flag & BAM_FREVERSE) != 0;
        ++(reverse ? counts.nReverse : counts.nForward);
        if (best == tested) ++(reverse ? counts.xReverse : counts.xForward);
    }
    return counts;
}

// log10 of the binomial probability of x of n at fraction q.
double log10Binomial(int32_t n, int32_t x, double q) {
    return log10BinomialPmf(n, x, std::log10(q));
}

// The first grid point i / 1000 of the largest value of `values`; a value
// that is not a number never takes the place of the one before.
double firstMaximum(const std::vector<double>& values) {
    size_t best = 0;
    for (size_t i = 1; i < values.size(); ++i)
        if (values[i] > values[best]) best = i;
    // The index is scaled by the number of steps, not of points: with 1001 values, index 250 gives
    // 0.25.
    return double(best) / double(values.size() - 1);
}

}  // namespace

// Computes the Gauss-Legendre rule of n points on [-1, 1] by finding the roots of the Legendre
// polynomial P_n with Newton's method. It overwrites entry n - 1 and leaves the others alone.
void compute_abscissa_weight(std::vector<GaussLegendreRule>& table, size_t n) {
    VARIANT_CHECK(n >= 1 && n <= table.size(), "n <= abscissa_weights.size()");
    GaussLegendreRule& rule = table[n - 1];
    rule.abscissas.assign(n, 0.0);
    rule.weights.assign(n, 0.0);
    const double order = double(n);
    // The roots are symmetric about 0, so half of them are solved and mirrored. For odd n the last
    // pass finds the middle root and both writes hit the same slot.
    for (size_t i = 0; i < (n + 1) / 2; ++i) {
        // A close first guess for the root, largest first; it makes each pass converge to its own
        // root and not to a neighbour's.
        double x = std::cos(std::numbers::pi * (double(i) + 0.75) / (order + 0.5));
        double next = x, derivative = 1;
        for (int32_t step = 0; step < NEWTON_MAX_STEPS; ++step) {
            double previous = 1, current = x;  // P_0, P_1
            // Builds P_n(x) from the two polynomials before it, leaving P_n in current and P_(n-1)
            // in previous. For n = 1 the loop does not run and current = x is already P_1; the
            // result is abscissa 0 with weight 2.
            for (size_t m = 2; m <= n; ++m) {
                const double value = ((2.0 * double(m) - 1.0) * x * current - (double(m) - 1.0) * previous) / double(m);
                previous = current;
                current = value;
            }
            // The derivative of P_n follows from P_n and P_(n-1). The division is sound because
            // the roots lie strictly between -1 and 1.
            derivative = order * (x * current - previous) / (x * x - 1.0);
            next = x - current / derivative;
            if (!(std::fabs(next - x) > NEWTON_EPSILON)) break;
            x = next;
        }
        // Passes run from the largest root down, so the negated one goes to the front and the
        // abscissas end up ascending.
        rule.abscissas[i] = -next;
        rule.abscissas[n - 1 - i] = next;
        rule.weights[i] = rule.weights[n - 1 - i] = 2.0 / ((1.0 - next * next) * derivative * derivative);
    }
}

// The reference points into the calling thread's table and must not be handed to another thread
// that may outlive it. A size outside 1 to ABSCISSA_TABLE_SIZE fails the check in ruleOf().
const std::vector<double>& get_abscissa(size_t n) {
    return ruleOf(n).abscissas;
}

const std::vector<double>& get_weight(size_t n) {
    return ruleOf(n).weights;
}

void StrandArtifactAnnotator::annotate(VCFRecord& record, const AnnotationContext& context) const {
    const SomaticAnnotationContext* somatic = somaticContext(context, "StrandArtifactAnnotator");
    if (!somatic) return;
    const SiteView v(*somatic);
    const int32_t tumor = somatic->tumorSampleIndex;
    // sampleColumn maps an input sample index to its output column. If the tumor has no output
    // column there is nowhere to write, and the record is left unchanged.
    if (!v.c.samples || !v.c.sampleColumn || tumor < 0 || size_t(tumor) >= v.c.sampleColumn->size()) return;
    const int32_t column = (*v.c.sampleColumn)[size_t(tumor)];
    if (column < 0 || size_t(column) >= v.c.samples->size()) return;
    const char* name = (*v.c.samples)[size_t(column)].c_str();

    const StrandCounts s = countInformative(v, tumor, testedAllele(record, v.kept));
    const int32_t total = s.nForward + s.nReverse;
    // An n-point rule is exact for polynomials up to degree 2n - 1. In f the integrand has degree
    // total, and in the artifact fraction up to total + 5 because of the prior. For 10 reads that
    // gives nf = 6 (exact to 11) and ne = 8 (exact to 15). Above the table size the count is
    // capped and the integral becomes an approximation.
    const size_t nf = size_t(std::min(total / 2 + 1, int32_t(ABSCISSA_TABLE_SIZE)));
    const size_t ne = size_t(std::min((total + 5) / 2 + 1, int32_t(ABSCISSA_TABLE_SIZE)));
    const std::vector<double>&fx = get_abscissa(nf), &fw = get_weight(nf);
    const std::vector<double>&ex = get_abscissa(ne), &ew = get_weight(ne);

    // The Beta(1, 6) prior of the artifact fraction, log10 scale.
    const double log10Beta = (lnGamma(1) + lnGamma(6) - lnGamma(7)) * 0.4342944819032518;
    std::vector<double> e(ne), prior(ne);
    for (size_t k = 0; k < ne; ++k) {
        // Moves the abscissa from [-1, 1] to [0, 1]. The interval is half as long, so weights are
        // halved wherever they are used: / 2 for one integral, / 4 for the double one.
        e[k] = (ex[k] + 1) / 2;
        // log10 of the density 6(1 - e)^5, as B(1, 6) = 1/6; at e = 0.5 the density is 0.1875. The
        // abscissas stay inside the interval, so 1 - e is above 0.
        prior[k] = 5 * std::log10(1 - e[k]) - log10Beta;
    }

    // Evidence of the three models. Without an artifact both strands share the allele fraction f;
    // with one, the affected strand has the raised fraction g and the other keeps f.
    double none = 0, forward = 0, reverse = 0;
    for (size_t j = 0; j < nf; ++j) {
        const double f = (fx[j] + 1) / 2;
        const double bf = log10Binomial(s.nForward, s.xForward, f), br = log10Binomial(s.nReverse, s.xReverse, f);
        none += fw[j] / 2 * std::pow(10.0, bf + br);
        for (size_t k = 0; k < ne; ++k) {
            // The artifact turns a share e of the remaining reads into the tested allele: f = 0.2
            // and e = 0.5 give g = 0.6. g is never below f and stays within 1.
            const double g = f + (1 - f) * e[k];
            const double w = fw[j] * ew[k] / 4;
            forward += w * std::pow(10.0, log10Binomial(s.nForward, s.xForward, g) + br + prior[k]);
            reverse += w * std::pow(10.0, bf + log10Binomial(s.nReverse, s.xReverse, g) + prior[k]);
        }
    }
    // Prior weights of the models, which add up to 1; change them together.
    forward *= 0.025;
    reverse *= 0.025;
    none *= 0.95;
    const double sum = forward + reverse + none;
    // With very small probabilities all three terms can underflow to 0; the field is then left out
    // instead of dividing by 0.
    if (sum > 0) {
        record.setFormat(name, "SA_POST_PROB", "%.3f", forward / sum);
        record.setFormat(name, "SA_POST_PROB", "%.3f", reverse / sum);
        record.setFormat(name, "SA_POST_PROB", "%.3f", none / sum);
    }

    // Finds the allele fraction that fits best under each artifact model: at every grid point the
    // artifact fraction is integrated out and f is held fixed. The model priors are left out
    // because a constant factor does not move the maximum.
    constexpr int32_t GRID = 1000;
    std::vector<double> mapForward(GRID + 1), mapReverse(GRID + 1);
    for (int32_t i = 0; i <= GRID; ++i) {
        const double f = double(i) / GRID;
        const double bf = log10Binomial(s.nForward, s.xForward, f), br = log10Binomial(s.nReverse, s.xReverse, f);
        double af = 0, ar = 0;
        for (size_t k = 0; k < ne; ++k) {
            const double g = f + (1 - f) * e[k];
            af += ew[k] / 2 * std::pow(10.0, log10Binomial(s.nForward, s.xForward, g) + br + prior[k]);
            ar += ew[k] / 2 * std::pow(10.0, bf + log10Binomial(s.nReverse, s.xReverse, g) + prior[k]);
        }
        mapForward[size_t(i)] = af;
        mapReverse[size_t(i)] = ar;
    }
    record.setFormat(name, "SA_MAP_AF", "%.3f", firstMaximum(mapForward));
    record.setFormat(name, "SA_MAP_AF", "%.3f", firstMaximum(mapReverse));
    // The third value is the observed fraction over both strands: 3 forward and 1 reverse read of
    // 20 give 0.200. Without informative reads it would be 0 / 0, so a missing value is written
    // and the field keeps three entries.
    if (total == 0)
        record.setFormat(name, "SA_MAP_AF", ".");
    else
        record.setFormat(name, "SA_MAP_AF", "%.3f", double(s.xForward + s.xReverse) / double(total));
}

}  // namespace ravo
