/*
 * Weighs the tumor and normal reads of a site for and against its ALT alleles, using a flat table
 * of log10 likelihoods with a row per segment and a column per allele, REF in column 0. calcTNInfo
 * goes from the normal's genotype to a background per read, then to tumor counts, allele fractions
 * and likelihood sums; each step needs the ones before it. calcAltRefCnt is independent of it and
 * counts reads for one ALT against a threshold drawn from the tumor's own signal. Both work
 * pairwise, ALT against a reference value, or in best-allele mode, where a read speaks for its top
 * allele only.
 */
#include "algo/onco/kelvano/AlleleEvidence.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "algo/onco/tncall/TumorNormalTables.h"
#include "algo/onco/tnregion/TumorNormalReadPrep.h"
#include "algo/onco/tnregion/TumorNormalSites.h"
#include "algo/vcall/core/DebugOutput.h"
#include "base/Check.h"
#include "base/StringUtils.h"
#include "base/math/Log10.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"

namespace {

// A read's background and ALT values must differ by this much to count.
constexpr double PAIRWISE_MIN_DIFFERENCE = 0.1;
// The significance threshold of the counts is never below this.
constexpr double MIN_SIGNAL_THRESHOLD = 0.1;

// tableLog10Add that leaves a NaN term NaN (the table lookup needs numbers).
double log10Add(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::nan("");
    return tableLog10Add(a, b);
}

// log10(f * 10^x + (1 - f) * 10^bg); a fraction of 0 gives bg, of 1 gives x.
double mixture(double f, double x, double bg) {
    // The log10 of 0 is minus infinity, which is how a weight of 0 takes its term out of the sum.
    // f must lie within 0 and 1; outside that range one logarithm is NaN and so is the result.
    return log10Add(std::log10(f) + x, std::log10(1 - f) + bg);
}

// The site's rows and status words cover every segment.
void checkSiteRows(const SiteAlleles& site, const SiteReads& reads, size_t n) {
    VARIANT_CHECK(reads.segments && reads.clipstatus, "allele evidence without segments or status words");
    VARIANT_CHECK(reads.clipstatus->size() >= reads.segments->size(), "a status word per segment");
    // Row i starts at i * n, so a table built for fewer alleles or segments would be read past its
    // end. Surplus rows are tolerated and ignored.
    VARIANT_CHECK(site.readLikelihoods.size() >= reads.segments->size() * n, "a likelihood row per segment");
}

bool selected(const SiteReads& reads, size_t i, int selection) {
    // One shared bit is enough: selection 6 accepts status 4. A selection of 0 accepts no read.
    return ((*reads.clipstatus)[i] & uint32_t(selection)) != 0;
}

// Best minus second of a read's best-allele call (NaN when there is no second).
struct BestAllele {
    // The defaults describe a read without a usable call. Callers test the lead with > or >=,
    // which is false for NaN, so such a read drops out without a separate check.
    int32_t allele = -1;
    double lead = std::nan("");
};
BestAllele bestAlleleOf(const double* L, size_t n) {
    const AlleleCall call = callAllele(L, n, SITE_CALL_TOLERANCE);
    BestAllele best;
    best.allele = call.best;
    if (call.best >= 0 && call.second >= 0) best.lead = L[call.best] - L[call.second];
    return best;
}

void appendValues(std::string& out, const char* heading, const std::vector<double>& values) {
    out += heading;
    for (double v : values) appendFormat(out, "\t%.6f", v);
    out += '\n';
}

// The debug lines of a counted ALT read: `tag` and the read, then its likelihoods.
void appendAltRead(std::string& out, const char* tag, const SiteReads& reads, size_t i, const double* L, size_t n) {
    const ReadSegment& seg = (*reads.segments)[i];
    const Read& read = *seg.read;
    appendFormat(out, "%s %s\t%u\t%d\t%s\t%c\n", tag, read.name ? read.name : "*", seg.refStart + 1,
                 seg.readEnd - seg.readStart, readCigarToString(read).c_str(), reads.sampleLetter(read));
    for (size_t a = 0; a < n; ++a) appendFormat(out, "\t%f", L[a]);
    out += '\n';
}

// The normal's most likely diploid genotype over the selected normal-side
// reads; ties keep the first in scan order. Returns its log10 likelihood.
double bestNormalGenotype(const SiteAlleles& site, const SiteReads& reads, int selection, size_t n, TNInfo& info) {
    // An n by n table of which only the cells with a <= b are filled, since the genotypes a/b and
    // b/a are the same.
    std::vector<double> G(n * n, 0.0);
    const std::vector<ReadSegment>& segments = *reads.segments;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (!selected(reads, i, selection) || reads.isTumor(*segments[i].read)) continue;
        const double* L = &site.readLikelihoods[i * n];
        // A read comes from either chromosome copy with equal chance, so it adds the log10 of the
        // mean of the two allele likelihoods. For likelihoods of -1 and -3 that is log10((0.1 +
        // 0.001) / 2), about -1.30.
        for (size_t a = 0; a < n; ++a)
            for (size_t b = a; b < n; ++b) G[a * n + b] += log10Add(L[a] + TN_LOG10_HALF, L[b] + TN_LOG10_HALF);
    }
    // Starting at 0/0 settles the empty case: without selected normal reads all sums are 0,
    // nothing is strictly greater, and the genotype stays homozygous REF.
    info.bestI = info.bestJ = 0;
    double best = G[0];
    for (size_t a = 0; a < n; ++a)
        for (size_t b = a; b < n; ++b)
            if (G[a * n + b] > best) {
                best = G[a * n + b];
                info.bestI = int(a);
                info.bestJ = int(b);
            }
    return best;
}

}  // namespace

TNInfo::TNInfo(int nAlt) {
    reset(nAlt);
}

void TNInfo::reset(int nAlt) {
    // A negative count becomes 0 before the conversion, which would otherwise turn it into a huge
    // size.
    const size_t alts = size_t(nAlt > 0 ? nAlt : 0);
    // The -1 marks an object as unused; calcTNInfo checks for it and then overwrites it with a
    // genotype.
    bestI = bestJ = -1;
    count = 0;
    alleleFraction.assign(alts, 0.0);
    refCount.assign(alts, 0);
    altCount.assign(alts, 0);
    // The likelihood sums have one slot more than the counts, with REF at 0. ALT k is thus at k in
    // the counts and at k + 1 here.
    tumorGL.assign(alts + 1, 0.0);
    normalGL.assign(alts + 1, 0.0);
    normalGLF.assign(alts + 1, 0.0);
}

void calcTNInfo(const SiteAlleles& site, const AlleleEvidenceParam& param, const SiteReads& reads, int selection,
                TNInfo& info, bool bestAlleleMode, unsigned debugFlags) {
    const size_t nAlt = site.siteAlts.size();
    const size_t n = nAlt + 1;
    checkSiteRows(site, reads, n);
    // Counts and sums below are added to what info already holds, so a second run on the same
    // object would mix two sites. A caller reusing one has to call reset first.
    VARIANT_CHECK(info.alleleFraction.size() == nAlt && info.tumorGL.size() == n && info.bestI == -1,
                  "a TNInfo new or reset for the site's ALT count");
    const std::vector<ReadSegment>& segments = *reads.segments;
    const bool debug = (debugFlags & unsigned(DebugOutput::SITE_STEPS)) != 0;
    std::string out;

    // 1-2. The normal genotype.
    const double bestL = bestNormalGenotype(site, reads, selection, n, info);
    if (debug) appendFormat(out, "besti=%d bestj=%d bestL=%f\n", info.bestI, info.bestJ, bestL);

    // 3. Every read's background: REF, or for a tumor read the normal's
    // genotype when that is not 0/0.
    const bool germlineBackground = info.bestI != 0 || info.bestJ != 0;
    std::vector<double> bg(segments.size());
    for (size_t i = 0; i < segments.size(); ++i) {
        const double* L = &site.readLikelihoods[i * n];
        bg[i] = L[0];
        // Normal reads keep REF as background even when the genotype is not 0/0; only tumor reads
        // are measured against the germline alleles.
        if (!germlineBackground || !reads.isTumor(*segments[i].read)) continue;
        const size_t bi = size_t(info.bestI), bj = size_t(info.bestJ);
        // For a 1/1 normal the background is the ALT's own likelihood, so tumor reads with that
        // ALT show no gain. For 0/1 with L of -5 and -1 it is about -1.30, so the ALT still leads
        // by 0.30.
        bg[i] = bi == bj ? L[bi] : log10Add(L[bi] + TN_LOG10_HALF, L[bj] + TN_LOG10_HALF);
    }

    // 4. Tumor ALT evidence.
    for (size_t i = 0; i < segments.size(); ++i) {
        if (!selected(reads, i, selection) || !reads.isTumor(*segments[i].read)) continue;
        const double* L = &site.readLikelihoods[i * n];
        if (!bestAlleleMode) {
            for (size_t k = 0; k < nAlt; ++k) {
                const double x = L[k + 1];
                // Written as a negated >= so that a NaN difference is skipped along with the small
                // ones.
                if (!(std::fabs(bg[i] - x) >= PAIRWISE_MIN_DIFFERENCE)) continue;
                if (bg[i] > x)
                    ++info.refCount[k];
                else
                    ++info.altCount[k];
            }
            continue;
        }
        const BestAllele best = bestAlleleOf(L, n);
        if (!(best.lead > INFORMATIVE_LEAD)) continue;
        // Every informative tumor read enters the denominator, including those whose best allele
        // is REF or another ALT.
        ++info.count;
        // Being the best allele is not enough: the ALT must also beat the read's background, which
        // it can't when the normal is homozygous for it.
        if (best.allele > 0 && L[best.allele] > bg[i]) ++info.altCount[size_t(best.allele) - 1];
    }

    // 5. Allele fractions.
    for (size_t k = 0; k < nAlt; ++k) {
        // count is raised in best-allele mode only, so it also tells the modes apart. There, 5 ALT
        // reads of 20 informative ones give 0.25; pairwise, 3 ALT and 9 REF reads give 3 / 12 =
        // 0.25. With no evidence the fraction stays 0 from the reset.
        if (info.count != 0)
            info.alleleFraction[k] = double(info.altCount[k]) / double(info.count);
        else if (info.altCount[k] + info.refCount[k] > 0)
            info.alleleFraction[k] = double(info.altCount[k]) / double(info.altCount[k] + info.refCount[k]);
    }

    // 6. Likelihood sums.
    for (size_t i = 0; i < segments.size(); ++i) {
        if (!selected(reads, i, selection)) continue;
        const Read& read = *segments[i].read;
        const double* L = &site.readLikelihoods[i * n];
        const double b = bg[i];
        if (reads.isTumor(read)) {
            // Slot 0 sums the background alone, the hypothesis of no new allele, so the later
            // slots can be compared with it.
            info.tumorGL[0] += b;
            for (size_t k = 1; k < n; ++k) {
                // At a fraction of 0 the mixture would equal the background and the ALT could
                // never differ from slot 0; a floor above 0 prevents that. With f = 0.25, L[k] =
                // -1 and b = -3 the read adds log10(0.025 + 0.00075), about -1.59.
                const double f = std::max(info.alleleFraction[k - 1], param.tumor_af_floor);
                info.tumorGL[k] += mixture(f, L[k], b);
            }
            continue;
        }
        info.normalGLF[0] += b;
        for (size_t k = 1; k < n; ++k) {
            // The fraction is the one measured in the tumor, so normalGLF tests whether the normal
            // holds the ALT at the tumor's level.
            const double f = std::max(info.alleleFraction[k - 1], param.normal_af_floor);
            info.normalGLF[k] += mixture(f, L[k], b);
        }
        // Reads of mapping quality 0 have already entered normalGLF and are kept out of normalGL
        // only.
        if (read.mapq == 0) continue;
        info.normalGL[0] += b;
        // The same mixture with a fixed fraction of one half, as for a heterozygous germline ALT.
        for (size_t k = 1; k < n; ++k) info.normalGL[k] += log10Add(L[k], b) + TN_LOG10_HALF;
    }

    // 7. Debug.
    if (!debug) return;
    appendValues(out, "Calculated allelic fraction :", info.alleleFraction);
    appendValues(out, "Calculated tumorGLs :", info.tumorGL);
    appendValues(out, "Calculated normalGLs :", info.normalGL);
    appendValues(out, "Calculated normalGLFs :", info.normalGLF);
    reads.writeDebug(out);
}

void calcAltRefCnt(const SiteAlleles& site, const AlleleEvidenceParam& param, const SiteReads& reads, int selection,
                   int altIndex, AltRefCounts& counts, unsigned debugFlags, bool bestAlleleMode) {
    // Clears the counters first, so an array can be reused between ALTs without a reset by the
    // caller.
    counts.fill(0);
    const size_t n = site.siteAlts.size() + 1;
    // Column 0 is REF, so altIndex 0 reads column 1.
    const int32_t c = altIndex + 1;
    checkSiteRows(site, reads, n);
    VARIANT_CHECK(altIndex >= 0 && size_t(c) < n, "an ALT of the site");
    const std::vector<ReadSegment>& segments = *reads.segments;
    const bool debug = (debugFlags & unsigned(DebugOutput::SITE_STEPS)) != 0;
    const auto row = [&](size_t i) { return &site.readLikelihoods[i * n]; };
    std::string out;

    // 1. The significance threshold from the ALT signal of every tumor read.
    double signal = 0;
    int contributions = 0;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (!reads.isTumor(*segments[i].read)) continue;
        const double* L = row(i);
        double d = std::nan("");
        if (!bestAlleleMode) {
            d = L[c] - L[0];
            // One-sided on purpose: reads favoring REF would pull down the mean, which is to
            // describe ALT support only.
            if (!(d >= PAIRWISE_MIN_DIFFERENCE)) continue;
        } else {
            const BestAllele best = bestAlleleOf(L, n);
            // A read counts when this ALT is its top allele; its signal is then the lead over the
            // runner-up, not over REF.
            if (best.allele != c || !(best.lead > INFORMATIVE_LEAD)) continue;
            d = best.lead;
        }
        signal += d;
        ++contributions;
    }
    const double mean = contributions ? signal / contributions : 0.0;
    // Leads of 2.0 and 4.0 have a mean of 3.0, so a factor of 0.5 would give t = 1.5. Without
    // contributing reads the mean is 0 and the floor of 0.1 applies.
    const double t = std::max(mean * param.alt_signal_factor, MIN_SIGNAL_THRESHOLD);
    if (debug) appendFormat(out, "call_alt_idx = %d sig_thresh = %f\n", altIndex, t);

    // 2. Tumor counts, whatever the selection.
    for (size_t i = 0; i < segments.size(); ++i) {
        if (!reads.isTumor(*segments[i].read)) continue;
        const double* L = row(i);
        bool alt = false;
        if (!bestAlleleMode) {
            // ALT is compared with REF itself here, not with the germline background of
            // calcTNInfo.
            if (!(std::fabs(L[c] - L[0]) >= t)) continue;
            ++counts[TUMOR_HC_DEPTH];
            alt = L[c] > L[0];
            ++counts[alt ? TUMOR_HC_ALT : TUMOR_HC_REF];
        } else {
            const BestAllele best = bestAlleleOf(L, n);
            if (!(best.lead >= t)) continue;
            ++counts[TUMOR_HC_DEPTH];
            alt = best.allele == c;
            // A read whose best allele is another ALT raises the depth but neither count, so in
            // this mode the depth can exceed REF plus ALT. Pairwise the two always add up to it.
            if (best.allele == 0) ++counts[TUMOR_HC_REF];
            if (alt) ++counts[TUMOR_HC_ALT];
        }
        if (debug && alt) appendAltRead(out, "tumorAlt", reads, i, L, n);
    }
    if (debug)
        appendFormat(out, "high confidence tumor alt cnt = %d, depth = %d\n", counts[TUMOR_HC_ALT],
                     counts[TUMOR_HC_DEPTH]);

    // 3. Normal counts over the selected normal-side reads.
    if (reads.normalSampleId != -1) {
        for (size_t i = 0; i < segments.size(); ++i) {
            if (!selected(reads, i, selection) || reads.isTumor(*segments[i].read)) continue;
            const double* L = row(i);
            bool alt = false;
            if (!bestAlleleMode) {
                if (!(std::fabs(L[0] - L[c]) >= PAIRWISE_MIN_DIFFERENCE)) continue;
                ++counts[NORMAL_DEPTH];
                // Equal values can't reach this line, because the difference is at least 0.1, so
                // the negation means ALT is greater.
                alt = !(L[0] > L[c]);
                ++counts[alt ? NORMAL_ALT : NORMAL_REF];
                // As t is never below 0.1, the high-confidence reads are a subset of those counted
                // just above.
                if (std::fabs(L[c] - L[0]) >= t) {
                    ++counts[NORMAL_HC_DEPTH];
                    ++counts[L[c] > L[0] ? NORMAL_HC_ALT : NORMAL_HC_REF];
                }
            } else {
                const BestAllele best = bestAlleleOf(L, n);
                if (!(best.lead > INFORMATIVE_LEAD)) continue;
                ++counts[NORMAL_DEPTH];
                alt = best.allele == c;
                if (best.allele == 0) ++counts[NORMAL_REF];
                if (alt) ++counts[NORMAL_ALT];
                // Nested in the informative test, so here too the high-confidence counts can't
                // exceed the plain ones.
                if (best.lead >= t) {
                    ++counts[NORMAL_HC_DEPTH];
                    if (best.allele == 0) ++counts[NORMAL_HC_REF];
                    if (alt) ++counts[NORMAL_HC_ALT];
                }
            }
            if (debug && alt) appendAltRead(out, "normalAlt", reads, i, L, n);
        }
        if (debug)
            appendFormat(out, "high confidence normal alt cnt = %d, depth = %d\n", counts[NORMAL_HC_ALT],
                         counts[NORMAL_HC_ALT] + counts[NORMAL_HC_REF]);
    }
    if (debug) reads.writeDebug(out);
}
