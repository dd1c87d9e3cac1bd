/*
 * Derives INFO values of a site from sample likelihoods, called genotypes and reads. Each annotate
 * gathers counts or sums in locals and then writes its keys to the record, so the annotators need
 * no order among themselves. For inbreeding, the likelihoods of each called diploid sample become
 * genotype probabilities; their sums give the coefficients, and their rounded values feed the
 * exact test. The read statistics leave their key out when no read counts.
 */
#include "algo/vcall/annotator/SiteStatAnnotators.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "algo/vcall/annotator/AnnotationContext.h"
#include "algo/vcall/annotator/ReadRules.h"
#include "algo/vcall/annotator/SiteSupport.h"
#include "algo/vcall/core/HapReads.h"
#include "base/math/Log10.h"
#include "readdata/read/ReadSegment.h"
#include "readdata/vcf/VCFRecord.h"

const AnnotationDef GQStatAnnotator::DEFS[] = {
    {ANNOTATION_INFO, "CCC", "1", "Integer", "\"Number of called chromosomes\""},
    {ANNOTATION_INFO, "NCC", "1", "Integer", "\"Number of no-called samples\""},
    {ANNOTATION_INFO, "GQ_MEAN", "1", "Float", "\"Mean of all GQ values\""},
    {ANNOTATION_INFO, "GQ_STDDEV", "1", "Float", "\"Standard deviation of all GQ values\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const AnnotationDef InbreedingAnnotator::DEFS[] = {
    {ANNOTATION_INFO, "InbreedingCoeff", "1", "Float",
     "\"Inbreeding coefficient as estimated from the genotype likelihoods per-sample when compared against the "
     "Hardy-Weinberg expectation\""},
    {ANNOTATION_INFO, "AS_InbreedingCoeff", "A", "Float",
     "\"Allele-specific inbreeding coefficient as estimated from the genotype likelihoods per-sample when compared "
     "against the Hardy-Weinberg expectation\""},
    {ANNOTATION_INFO, "ExcessHet", "1", "Float", "\"Phred-scaled p-value for exact test of excess heterozygosity\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const AnnotationDef MQZeroAnnotator::DEFS[] = {
    {ANNOTATION_INFO, "MQ0", "1", "Integer", "\"Number of MAPQ == 0 reads\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const AnnotationDef EntropyAnnotator::DEFS[] = {
    {ANNOTATION_INFO, "Entropy", "1", "Float", "\"Haplotype entropy\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

void GQStatAnnotator::annotate(VCFRecord& record, const AnnotationContext& context) const {
    int32_t noCalls = 0;
    // A sample without likelihoods counts as no-called. Without a sample list NCC is still
    // written, as 0.
    if (context.sampleLikelihoods)
        for (const SampleLikelihoods& s : *context.sampleLikelihoods) noCalls += s.gl.empty();
    setInfoInt(record, "NCC", noCalls);
    if (!std::isnan(context.gqMean)) setInfoFixed2(record, "GQ_MEAN", context.gqMean);
    if (!std::isnan(context.gqStdDev)) setInfoFixed2(record, "GQ_STDDEV", context.gqStdDev);
}

double hweExcessHetPValue(int32_t homRef, int32_t het, int32_t homVar) {
    const int64_t a = std::min(homRef, homVar), b = std::max(homRef, homVar), h = het;
    const int64_t n = a + h + b;
    const int64_t rare = h + 2 * a, common = h + 2 * b;
    if (rare < 2) return 0.5;
    // Starts near the most likely het count, moved up to the parity of rare, because rare minus
    // hets is twice the rarer homozygote count. Counts 7, 2, 1 give rare 4 and common 16, then 64
    // / 19 = 3, so mid is 4.
    int64_t mid = rare * common / (2 * n - 1);
    if ((mid & 1) != (rare & 1)) ++mid;
    // P(x) for het counts x of rare's parity, at index x / 2.
    std::vector<double> p(size_t(rare / 2) + 1, 0.0);
    // The weights are relative to this 1 until the division by total. In the example x = 4 has 1,
    // x = 2 has 12 / 28 = 0.4286 and x = 0 has 0.0134.
    p[size_t(mid / 2)] = 1.0;
    for (int64_t x = mid; x < rare; x += 2)
        p[size_t((x + 2) / 2)] =
            p[size_t(x / 2)] * double(rare - x) * double(common - x) / (double(x + 2) * double(x + 1));
    for (int64_t x = mid; x >= 2; x -= 2)
        p[size_t((x - 2) / 2)] =
            p[size_t(x / 2)] * double(x) * double(x - 1) / (double(rare - x + 2) * double(common - x + 2));
    double total = 0;
    for (double v : p) total += v;
    // For the 2 observed hets this is half of 0.4286 plus the 1 of x = 4, so 1.2143 / 1.4420 =
    // 0.8421.
    double tail = 0.5 * p[size_t(h / 2)];
    for (int64_t x = h + 2; x <= rare; x += 2) tail += p[size_t(x / 2)];
    return tail / total;
}

void InbreedingAnnotator::annotate(VCFRecord& record, const AnnotationContext& context) const {
    if (context.variantBits == 0 || !context.sampleLikelihoods) return;
    const std::vector<Allele>& alts = *context.alleles;
    // Entries of the present alleles (REF and ALT entries of non-zero length).
    std::vector<size_t> present = {0};
    for (size_t k = 0; k < alts.size(); ++k)
        if (alts[k].len != 0) present.push_back(k + 1);
    const size_t alleles = present.size();
    std::vector<double> het(alts.size() + 1, 0.0), hom(alts.size() + 1, 0.0);
    std::vector<double> probs;
    double homRefSum = 0, hetSum = 0, homAltSum = 0;
    int32_t homRefCount = 0, hetCount = 0, homVarCount = 0;
    int64_t n = 0, ploidySum = 0;
    const auto index = [](size_t k, size_t j) { return j * (j + 1) / 2 + k; };  // genotype k/j, k <= j
    for (size_t c = 0; c < context.sampleLikelihoods->size(); ++c) {
        if (!isCalled(context, c)) continue;
        const SampleLikelihoods& sample = (*context.sampleLikelihoods)[c];
        // Called samples of every ploidy add here, while n and the probability sums take diploid
        // ones only.
        ploidySum += sample.ploidy;
        if (sample.ploidy != 2) continue;
        ++n;
        probs.assign(alleles * (alleles + 1) / 2, 0.0);
        for (size_t j = 0; j < alleles; ++j)
            for (size_t k = 0; k <= j; ++k) {
                // sample.gl is indexed over all entries, probs over the present ones. With present
                // {0, 1, 3}, local genotype 1/2 at index 4 reads gl[7], which is genotype 1/3. A
                // genotype beyond the end of gl gets probability 0.
                const size_t full = index(present[k], present[j]);
                probs[index(k, j)] = full < sample.gl.size() ? sample.gl[full] : -INFINITY;
            }
        log10ToProbabilities(probs.data(), probs.data() + probs.size(), false, false);
        // The called genotype's two alleles in present numbering, e <= d.
        size_t e = alleles, d = 0;
        for (size_t p = 0; p < alleles; ++p)
            if (context.calledGenotypes[c][present[p]] > 0) {
                e = std::min(e, p);
                d = std::max(d, p);
            }
        // A call that holds none of the present alleles is handled as 0/0.
        if (e == alleles) e = d = 0;
        // A call of two different ALTs, such as 1/2, counts as one whole non-reference homozygote
        // and not as a het, whatever its probabilities are.
        if (e != d && e != 0) {
            ++homVarCount;
            homAltSum += 1.0;
        } else {
            // A 0/0 call is measured against the first present ALT, any other call against its own
            // ALT.
            const size_t o = d != 0 ? d : 1;
            const double p00 = probs[index(0, 0)], p0o = probs[index(0, o)], poo = probs[index(o, o)];
            homRefSum += p00;
            hetSum += p0o;
            homAltSum += poo;
            // Each probability is rounded by itself, so the three counts need not add up to n:
            // 0.4, 0.3 and 0.3 add nothing.
            homRefCount += static_cast<int32_t>(std::round(p00));
            hetCount += static_cast<int32_t>(std::round(p0o));
            homVarCount += static_cast<int32_t>(std::round(poo));
        }
        for (size_t j = 0; j < alleles; ++j)
            for (size_t k = 0; k <= j; ++k) {
                const double p = probs[index(k, j)];
                // The sums hold expected allele copies: a het gives one copy to each of its two
                // alleles, a homozygote two to its one.
                if (k < j) {
                    het[present[k]] += p;
                    het[present[j]] += p;
                } else {
                    hom[present[k]] += 2 * p;
                }
            }
    }
    if (n > 9) {
        // p is the reference allele frequency. Sums of 4, 2 and 4 over 10 samples give p = 0.5, 5
        // expected hets and a coefficient of 1 - 2 / 5 = 0.6.
        const double p = (0.5 * hetSum + homRefSum) / (homRefSum + hetSum + homAltSum);
        if (p > 0 && p < 1) setInfo(record, "InbreedingCoeff", "%.4f", 1 - hetSum / (2.0 * double(n) * p * (1 - p)));
        double total = 0;
        // With one ALT the total comes from the diploid samples' expected copies; with more, it is
        // the ploidy sum, which also includes called samples that are not diploid.
        if (alleles == 2)
            for (size_t entry : present) total += hom[entry] + het[entry];
        else
            total = double(ploidySum);
        bool any = false;
        std::vector<double> coefficients;
        for (size_t p = 1; p < alleles; ++p) {
            const double h = (hom[present[p]] + het[present[p]]) / total;
            const bool defined = h > 0 && h < 1;
            any |= defined;
            coefficients.push_back(defined ? 1 - het[present[p]] / (h * 2.0 * double(n) * (1 - h)) : NAN);
        }
        // Values follow the order of the present ALTs. The key is left out when no allele has a
        // defined coefficient.
        for (size_t k = 0; any && k < coefficients.size(); ++k) {
            if (std::isnan(coefficients[k]))
                setInfo(record, "AS_InbreedingCoeff", "%s", ".");
            else
                setInfo(record, "AS_InbreedingCoeff", "%.4f", coefficients[k]);
        }
    }
    if (n > 0) {
        const double p = hweExcessHetPValue(homRefCount, hetCount, homVarCount);
        // Zero has no finite logarithm, so a fixed large value stands in. A p-value of 0.5 gives
        // 3.0103.
        setInfo(record, "ExcessHet", "%.4f", p == 0 ? 2147483647.0 : -10.0 * std::log10(p));
    }
}

void MQZeroAnnotator::annotate(VCFRecord& record, const AnnotationContext& context) const {
    int32_t considered = 0, zero = 0;
    // Up to SNP sites the pileup is used when there is one; otherwise the read list is, without a
    // position test of its own.
    if (context.variantBits <= VARIANT_SNP && context.pileup) {
        walkPileup(*context.pileup, context.pos, [&](const Read& read) {
            if (!fragmentCovers(read, context.pos)) return;
            ++considered;
            zero += read.mapq == 0;
        });
    } else if (context.reads) {
        for (size_t i = 0; i < context.reads->size(); ++i) {
            const Read* read = (*context.reads)[i].read;
            // Only the NaN with a clear sign bit drops a read here; an excluded read still counts.
            if (!read || (context.likelihoods && isUnusableRead(context.likelihoodRow(i)[0]))) continue;
            ++considered;
            zero += read->mapq == 0;
        }
    }
    // Reads that all have a non-zero mapping quality give MQ0 = 0; the key is absent only when no
    // read was considered.
    if (considered > 0) setInfoInt(record, "MQ0", zero);
}

void EntropyAnnotator::annotate(VCFRecord& record, const AnnotationContext& context) const {
    if (context.pileup || !context.reads) return;
    int32_t n = 0;
    std::vector<int32_t> counts;
    for (size_t i = 0; i < context.reads->size(); ++i) {
        const ReadSegment& seg = (*context.reads)[i];
        if (int64_t(seg.refStart) > context.pos || int64_t(seg.refEnd) <= context.pos) continue;
        // The reverse of the MQ0 rule: excluded reads are dropped, and reads without a usable
        // likelihood stay in n.
        if (context.likelihoods && isExcludedRead(context.likelihoodRow(i)[0])) continue;
        ++n;
        const auto* realigned = dynamic_cast<const RealignedRead*>(seg.read);
        // A read without a haplotype stays in n but in no count, so it weighs like the sole read
        // of a haplotype, as 1! is 1.
        if (!realigned || realigned->hapIndex < 0) continue;
        if (size_t(realigned->hapIndex) >= counts.size()) counts.resize(size_t(realigned->hapIndex) + 1, 0);
        ++counts[size_t(realigned->hapIndex)];
    }
    if (n == 0) return;
    // Computes log10(n! / product of count!) / n. Four reads split 2 and 2 give log10(6) / 4,
    // about 0.19; all four on one haplotype give 0. Unused haplotype indexes subtract nothing, as
    // 0! is 1.
    double entropy = log10OfFactorial(n);
    for (int32_t count : counts) entropy -= log10OfFactorial(count);
    setInfoFixed2(record, "Entropy", entropy / n);
}
