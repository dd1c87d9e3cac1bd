/*
 * Computes allele counts, depth, mapping quality and quality by depth for one site and writes them
 * into its record. The coverage part gathers its numbers in a local Coverage value: first the AD
 * totals of the samples, then reads from the pileup, the read list or, with neither, the merged
 * values already in the record. A final stage turns these sums into raw keys in gvcf mode or
 * finished keys otherwise, and then derives QD. The AD step has to come first, because the later
 * steps count reads only for samples without an AD total. Negative numbers in Coverage mark
 * unknown values or encode read counts.
 */
#include "algo/vcall/annotator/CoverageAnnotators.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "algo/vcall/annotator/AnnotationContext.h"
#include "algo/vcall/annotator/ReadRules.h"
#include "algo/vcall/annotator/SiteSupport.h"
#include "algo/vcall/core/AlleleFrequency.h"
#include "readdata/read/ReadSegment.h"
#include "readdata/vcf/VCFRecord.h"

// The row of null pointers ends the table, which carries no length. Rows numbered A hold one value
// per ALT, which is why annotate sets those keys once per ALT inside its loop.
const AnnotationDef AlleleCountAnnotator::DEFS[] = {
    {ANNOTATION_INFO, "AN", "1", "Integer", "\"Total number of alleles in called genotypes\""},
    {ANNOTATION_INFO, "AC", "A", "Integer",
     "\"Allele count in genotypes, for each ALT allele, in the same order as listed\""},
    {ANNOTATION_INFO, "AF", "A", "Float", "\"Allele frequency, for each ALT allele, in the same order as listed\""},
    {ANNOTATION_INFO, "MLEAC", "A", "Integer",
     "\"Maximum likelihood expectation (MLE) for the allele counts, for each ALT allele, in the same order as "
     "listed\""},
    {ANNOTATION_INFO, "MLEAF", "A", "Float",
     "\"Maximum likelihood expectation (MLE) for the allele frequency, for each ALT allele, in the same order as "
     "listed\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const AnnotationDef CoverageAnnotator::DEFS[] = {
    {ANNOTATION_INFO, "DP", "1", "Integer", "\"Combined depth across samples\""},
    {ANNOTATION_INFO, "UDP", "1", "Integer", "\"Unfiltered depth across samples\""},
    {ANNOTATION_INFO, "MQ", "1", "Float", "\"RMS mapping quality\""},
    {ANNOTATION_INFO, "RAW_MQ", "1", "Float", "\"Raw data for RMS mapping quality\""},
    {ANNOTATION_INFO, "QD", "1", "Float", "\"Variant Confidence/Quality by Depth\""},
    {ANNOTATION_INFO, "AS_MQ", "A", "Float", "\"Allele-specific RMS mapping quality\""},
    {ANNOTATION_INFO, "AS_RAW_MQ", "1", "String", "\"Allele-specific raw data for RMS mapping quality\""},
    {ANNOTATION_INFO, "AS_QD", "A", "Float", "\"Allele-specific variant Confidence/Quality by Depth\""},
    {ANNOTATION_FORMAT, "MIN_DP", "1", "Integer", "\"Minimum DP observed within the GVCF block\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// AN sums the ploidy of the called columns, and AC sums the copies of one ALT over the same
// columns. Two diploid samples called 0/1 and 1/1 give AN 4, AC 3 and AF 0.75. Uncalled samples
// count in neither number.
void AlleleCountAnnotator::annotate(VCFRecord& record, const AnnotationContext& context) const {
    const int alts = altEntries(context);
    const size_t columns = context.sampleLikelihoods ? context.sampleLikelihoods->size() : 0;
    if (alts == 0 || columns == 0) return;
    int64_t an = 0;
    for (size_t c = 0; c < columns; ++c)
        if (isCalled(context, c)) an += (*context.sampleLikelihoods)[c].ploidy;
    // Without called alleles the frequencies would divide by zero, so the record gets none of
    // these keys.
    if (an == 0) return;
    const AlleleFrequencyResult* af = context.afResult;
    const bool mle = infoEnabled("MLEAC") || infoEnabled("MLEAF");
    // Has to run before the loop, which reads af without a test of its own. A null estimate is
    // passed on as size 0.
    if (mle) checkPerAltValues(record, context, "MLEAC", af ? af->mleAlleleCounts.size() : 0);
    for (int k = 0; k < alts; ++k) {
        // An ALT entry of length 0 takes no value in the record but keeps its index, so k still
        // addresses the genotype counts and the estimate correctly.
        if ((*context.alleles)[size_t(k)].len == 0) continue;
        int64_t ac = 0;
        for (size_t c = 0; c < columns; ++c)
            if (isCalled(context, c)) ac += context.calledGenotypes[c][size_t(k) + 1];
        setInfo(record, "AC", "%lld", static_cast<long long>(ac));
        setInfo(record, "AF", "%.3g", double(ac) / double(an));
        if (mle) {
            const int32_t mleac = af->mleAlleleCounts[size_t(k)];
            setInfoInt(record, "MLEAC", mleac);
            // The estimated count is not bound by AN, so the ratio is capped: MLEAC 5 with AN 4
            // gives 1, not 1.25.
            setInfo(record, "MLEAF", "%.3g", std::min(1.0, double(mleac) / double(an)));
        }
    }
    setInfo(record, "AN", "%lld", static_cast<long long>(an));
}

std::unique_ptr<Annotator::RawData> CoverageAnnotator::createRawData(const std::string& key) {
    if (key == "DP" || key == "RAW_MQ" || key == "UDP") return std::make_unique<SumRawData>(key);
    if (key == "AS_RAW_MQ") return std::make_unique<ASSumRawData<double>>(key, 1);
    // This test has to stand before the last line, which would give any remaining key a median
    // object.
    if (key == "QD" || key == "AS_QD") return nullptr;
    return newMedianRawData(key);
}

// Settles the key sets for the mode, so it must run before annotate, whose infoEnabled tests read
// them. A caller that enabled DP and MQ ends up in gvcf mode with DP, RAW_MQ and FORMAT MIN_DP.
void CoverageAnnotator::addHeaders(VCFHeader& header) {
    // The new key goes in only if the old one was enabled. If both were, the set keeps just the
    // target.
    const auto swap = [](std::set<std::string>& keys, const char* from, const char* to) {
        if (keys.erase(from)) keys.insert(to);
    };
    if (gvcf) {
        if (infoEnabled("DP")) formatKeys.insert("MIN_DP");
        swap(infoKeys, "MQ", "RAW_MQ");
        swap(infoKeys, "AS_MQ", "AS_RAW_MQ");
    } else {
        if (formatKeys.erase("MIN_DP")) infoKeys.insert("QD");
        swap(infoKeys, "RAW_MQ", "MQ");
        swap(infoKeys, "AS_RAW_MQ", "AS_MQ");
    }
    // Called last so that the header rows match the keys after the swaps.
    Annotator::addHeaders(header);
}

namespace {

// The working values of one site.
struct Coverage {
    // A value of -1 means that this step has no depth of its own, and annotate then leaves DP and
    // UDP in the record as they are.
    int64_t depth = 0, unfiltered = 0;
    // mqCount counts the reads behind sumSq and can be smaller than depth. Below 0 it means that
    // no MQ is to be written.
    int64_t sumSq = 0, mqCount = 0;
    std::vector<int64_t> alleleSumSq;   // per allele entry, REF first
    // The start value -1 stands for no AD total and no reads, and -4 for three counted reads. The
    // offset of one keeps zero reads apart from an AD total of 0.
    std::vector<int64_t> perSampleDepth;  // >= 0: AD total; < 0: -1 - reads counted
    // adAll sums AD per allele over all called samples that have it. adVar takes only samples that
    // are not hom-ref and pass the ALT read test in alleleDepths.
    std::vector<int64_t> adAll, adVar;
    int64_t variantDepth = 0;
    bool alleleSumsValid = true;  // false when the merged AS_RAW_MQ text did not parse
};

// The sample rule: a read of a called, non-hom-ref column without AD total
// counts one more read for that column.
void countSampleRead(const AnnotationContext& context, const Read* read, Coverage& cov) {
    if (!read || !context.sampleColumn) return;
    const int32_t sample = readSample(*read);
    if (sample < 0 || size_t(sample) >= context.sampleColumn->size()) return;
    const int32_t c = (*context.sampleColumn)[size_t(sample)];
    if (c < 0 || size_t(c) >= cov.perSampleDepth.size()) return;
    // The test for a negative value protects an AD total stored by alleleDepths: once that is
    // there, reads no longer change the column.
    if (isCalled(context, size_t(c)) && !isHomRef(context, size_t(c)) && cov.perSampleDepth[size_t(c)] < 0)
        --cov.perSampleDepth[size_t(c)];
}

// Step A: AD totals, and AS_QD from them.
void alleleDepths(const Annotator& annotator, VCFRecord& record, const AnnotationContext& context, Coverage& cov) {
    const std::vector<std::string>& samples = *context.samples;
    for (size_t c = 0; c < cov.perSampleDepth.size(); ++c) {
        if (!isCalled(context, c)) continue;
        const VCFRecord::Values* ad = formatValues(record, samples[c], "AD");
        if (!ad) continue;
        // The first AD found sets the length of both sums. Extra entries of a longer AD in a later
        // sample are left out by the index tests.
        if (cov.adAll.empty()) {
            cov.adAll.assign(ad->size(), 0);
            cov.adVar.assign(ad->size(), 0);
        }
        std::vector<int64_t> values(ad->size());
        int64_t total = 0;
        for (size_t k = 0; k < ad->size(); ++k) {
            values[k] = leadingInteger((*ad)[k]);
            total += values[k];
            if (k < cov.adAll.size()) cov.adAll[k] += values[k];
        }
        // Hom-ref samples have already added to adAll, but they stay out of the variant depth and
        // keep their negative perSampleDepth.
        if (isHomRef(context, c)) continue;
        // Requires at least two reads beyond REF. AD 10,1 fails (11 > 11), while AD 10,2 passes
        // (12 > 11) and adds 12 to variantDepth.
        if (values.size() >= 2 && total > values[0] + 1) {
            for (size_t k = 0; k < values.size() && k < cov.adVar.size(); ++k) cov.adVar[k] += values[k];
            cov.variantDepth += total;
        }
        // Stored even if the test above failed, so that QD can fall back on this total when no
        // sample passes.
        cov.perSampleDepth[c] = total;
    }
    const int alts = altEntries(context);
    if (annotator.gvcf || cov.adVar.empty() || alts == 0 || !annotator.infoEnabled("AS_QD")) return;
    checkPerAltValues(record, context, "AS_QD",
                      context.afResult ? context.afResult->log10PosteriorAlleleAbsent.size() : 0);
    const AlleleFrequencyResult& af = *context.afResult;
    // k walks the ALT entries, including those of length 0, while w counts the ones present in the
    // record and so indexes AD, where 0 is REF. With ALT lengths 1, 0, 2 the last entry has k = 2
    // and w = 2.
    for (int k = 0, w = 0; k < alts; ++k) {
        if ((*context.alleles)[size_t(k)].len == 0) continue;
        ++w;
        // With a single ALT entry the site's posterior of allele count 0 takes the place of the
        // per-allele value.
        const double q = alts > 1 ? af.log10PosteriorAlleleAbsent[size_t(k)] : af.log10PosteriorAC0;
        // The depth is that of the ALT plus REF over the variant samples. A log10 posterior of -6
        // with d = 30 gives 60 / 30 = 2.00.
        const int64_t d = (size_t(w) < cov.adVar.size() ? cov.adVar[size_t(w)] : 0) + cov.adVar[0];
        // No depth behind the allele: a missing value keeps one entry per ALT.
        if (d > 0)
            annotator.setInfo(record, "AS_QD", "%.2f", q * -10.0 / double(d));
        else
            annotator.setInfo(record, "AS_QD", "%s", ".");
    }
}

// Step B1: the pileup. False when no read covers the site.
bool pileupReads(const AnnotationContext& context, Coverage& cov) {
    walkPileup(*context.pileup, context.pos, [&](const Read& read) {
        // Counted before the coverage test, so UDP includes reads whose fragment does not cover
        // the position.
        ++cov.unfiltered;
        if (!fragmentCovers(read, context.pos)) return;
        // In SAM, 255 means that no mapping quality is available. Such a read counts as depth but
        // must not enter the mean square.
        if (read.mapq != 255) {
            cov.sumSq += int64_t(read.mapq) * read.mapq;
            ++cov.mqCount;
        }
        ++cov.depth;
        countSampleRead(context, &read, cov);
    });
    // On false, annotate returns at once, so the record gets no DP, MQ or QD from this call.
    return cov.depth > 0;
}

// Step B2: the read list with its likelihood rows.
void listedReads(const AnnotationContext& context, Coverage& cov) {
    const std::vector<Allele>& alts = *context.alleles;
    for (size_t i = 0; i < context.reads->size(); ++i) {
        const Read* read = (*context.reads)[i].read;
        if (!read) continue;
        // The end is exclusive: a read from 100 to 200 covers 199 but not 200. Only UDP asks for
        // this overlap; DP below counts each listed read that is not dropped as unusable.
        if (int64_t(read->start) <= context.pos && int64_t(read->end) > context.pos) ++cov.unfiltered;
        const double* row = context.likelihoods ? context.likelihoodRow(i) : nullptr;
        if (row && isUnusableRead(row[0])) continue;
        if (read->mapq != 255) {
            const int64_t square = int64_t(read->mapq) * read->mapq;
            cov.sumSq += square;
            ++cov.mqCount;
            // A read with a NaN in the first column still counts for depth and MQ but is credited
            // to no allele.
            if (row && !std::isnan(row[0])) {
                const BestAllele best = bestAlleleOfAll(row, alts);
                // The best column counts REF as 0, like alleleSumSq. An uninformative read
                // supports no single allele and is left out.
                if (best.informative) cov.alleleSumSq[size_t(best.column)] += square;
            }
        }
        ++cov.depth;
        countSampleRead(context, read, cov);
    }
}

// Step B3: the merged raw values of joint genotyping.
void mergedValues(const Annotator& annotator, VCFRecord& record, const AnnotationContext& context, Coverage& cov) {
    cov.sumSq = 0;
    // Stays -1 unless both DP and RAW_MQ can be used. An MQ already in the record also leaves it
    // so, and that value is then not written again.
    cov.mqCount = -1;
    const VCFRecord::Values* dp = infoValues(record, "DP");
    const VCFRecord::Values* rawMq = infoValues(record, "RAW_MQ");
    if (!infoValues(record, "MQ") && dp && rawMq && !dp->empty() && !rawMq->empty()) {
        char* stop = nullptr;
        const double sum = std::strtod((*rawMq)[0].c_str(), &stop);
        // strtod leaves stop at the start when it finds no number. Infinite or NaN sums are
        // refused too, since they cannot be converted to an integer.
        if (stop != (*rawMq)[0].c_str() && std::isfinite(sum)) {
            cov.mqCount = leadingInteger((*dp)[0]);
            cov.sumSq = static_cast<int64_t>(sum);
        }
    }
    // The erase must follow the parsing above, because rawMq points into the record.
    record.info.erase("RAW_MQ");
    if (annotator.infoEnabled("AS_MQ")) {
        if (const VCFRecord::Values* raw = infoValues(record, "AS_RAW_MQ")) {
            ASSumRawData<double> sums("AS_RAW_MQ", 1);
            // The alleles of the text are already in this record's order, so each index maps to
            // itself.
            std::vector<int32_t> identity(cov.alleleSumSq.size());
            for (size_t k = 0; k < identity.size(); ++k) identity[k] = static_cast<int32_t>(k);
            const std::string text = joinValues(*raw);
            // If the text does not parse, the flag makes annotate leave out AS_MQ rather than
            // compute it from incomplete sums.
            cov.alleleSumsValid = sums.accumulate(identity, text.data(), text.size());
            for (size_t k = 0; cov.alleleSumsValid && k < sums.values.size() && k < cov.alleleSumSq.size(); ++k)
                cov.alleleSumSq[k] = std::llround(sums.values[k]);
        }
    }
    record.info.erase("AS_RAW_MQ");
    const std::vector<std::string>& samples = *context.samples;
    for (size_t c = 0; c < cov.perSampleDepth.size(); ++c) {
        const bool called = isCalled(context, c), homRef = isHomRef(context, c);
        // Adds the sample's DP to the encoded count: -1 with DP 12 becomes -13, which annotate
        // reads back as 12.
        if (called && !homRef && cov.perSampleDepth[c] < 0)
            if (const VCFRecord::Values* v = formatValues(record, samples[c], "DP"); v && !v->empty())
                cov.perSampleDepth[c] -= leadingInteger((*v)[0]);
        // Takes the depth of hom-ref samples out of the MQ divisor. With DP 100 and hom-ref MIN_DP
        // of 30 and 20, 50 reads remain, and RAW_MQ 180000 gives MQ 60.
        if (homRef && cov.mqCount >= 0)
            if (const VCFRecord::Values* v = formatValues(record, samples[c], "MIN_DP"); v && !v->empty())
                cov.mqCount -= leadingInteger((*v)[0]);
        const auto fields = record.format.find(samples[c]);
        // MIN_DP leaves each sample's fields here, after its last use above.
        if (fields != record.format.end()) fields->second.erase("MIN_DP");
    }
    cov.depth = cov.unfiltered = -1;
}

// Step D's length factor: the mean length change of the called ALT copies
// over three bases, at least 1; only for non-SNP sites with pileup and reads.
double lengthFactor(const AnnotationContext& context) {
    const std::vector<Allele>& alts = *context.alleles;
    if (context.variantBits == VARIANT_SNP || !context.pileup || !context.reads || alts.empty()) return 1;
    const Allele& ref = *context.ref;
    int64_t lengthSum = 0, acSum = 0;
    for (size_t k = 0; k < alts.size(); ++k) {
        const Allele& alt = alts[k];
        if (alt.len == 0) continue;
        // The change is the length difference or, for equal lengths, the number of differing
        // bases. The base loop may index both sequences by ref.len because it runs only when the
        // lengths match.
        int64_t l = std::abs(int64_t(ref.len) - alt.len);
        if (l == 0)
            for (int32_t p = 0; p < ref.len; ++p) l += ref.seq[p] != alt.seq[p];
        int64_t ac = 0;
        for (size_t c = 0; c < context.calledGenotypes.size(); ++c)
            if (isCalled(context, c)) ac += context.calledGenotypes[c][k + 1];
        lengthSum += l * ac;
        acSum += ac;
    }
    // Weighting by AC lets frequent alleles dominate. An ALT 12 bases longer than REF with two
    // copies gives 24 / 2 / 3 = 4, while a change of up to three bases stays at 1.
    return acSum == 0 ? 1.0 : std::max(1.0, double(lengthSum) / double(acSum) / 3.0);
}

}  // namespace

void CoverageAnnotator::annotate(VCFRecord& record, const AnnotationContext& context) const {
    const int alts = altEntries(context);
    const size_t columns = context.sampleLikelihoods ? context.sampleLikelihoods->size() : 0;
    Coverage cov;
    cov.alleleSumSq.assign(size_t(alts) + 1, 0);
    // Must be sized before alleleDepths, which loops over this vector, and start at -1 to mark
    // columns without AD.
    cov.perSampleDepth.assign(columns, -1);

    alleleDepths(*this, record, context, cov);
    // The pileup takes precedence over a read list. The merged values are used only when both are
    // absent.
    if (context.pileup) {
        if (!pileupReads(context, cov)) return;
    } else if (context.reads) {
        listedReads(context, cov);
    } else {
        mergedValues(*this, record, context, cov);
    }

    if (cov.unfiltered >= 0) setInfo(record, "UDP", "%lld", static_cast<long long>(cov.unfiltered));
    if (cov.depth >= 0) setInfo(record, "DP", "%lld", static_cast<long long>(cov.depth));
    if (gvcf) {
        // The raw sum is written undivided, so that sums of several records can be added before
        // the root is taken.
        setInfoFixed2(record, "RAW_MQ", double(cov.sumSq));
        if (infoEnabled("AS_RAW_MQ") && cov.alleleSumsValid) {
            ASSumRawData<double> sums("AS_RAW_MQ", 1);
            // REF comes first, then the ALTs of nonzero length, so the text has one value per
            // allele of the record.
            sums.values.push_back(double(cov.alleleSumSq[0]));
            for (int k = 0; k < alts; ++k)
                if ((*context.alleles)[size_t(k)].len != 0) sums.values.push_back(double(cov.alleleSumSq[size_t(k) + 1]));
            std::string key, text;
            if (sums.print(key, text)) setInfo(record, "AS_RAW_MQ", "%s", text.c_str());
        }
    } else {
        // For mapping qualities 60 and 20 this is the root of 4000 / 2, or 44.72. A count of 0
        // gives 0 instead of a division by zero.
        if (cov.mqCount >= 0)
            setInfoFixed2(record, "MQ", cov.mqCount == 0 ? 0.0 : std::sqrt(double(cov.sumSq) / double(cov.mqCount)));
        if (!cov.adAll.empty() && alts > 0 && cov.alleleSumsValid) {
            for (int k = 0, w = 0; k < alts; ++k) {
                if ((*context.alleles)[size_t(k)].len == 0) continue;
                ++w;
                const int64_t d = size_t(w) < cov.adAll.size() ? cov.adAll[size_t(w)] : 0;
                // The sum is indexed by ALT entry (k + 1), the AD depth by the alleles present
                // (w). The two differ once an entry of length 0 has been skipped.
                setInfoFixed2(record, "AS_MQ", d == 0 ? 0.0 : std::sqrt(double(cov.alleleSumSq[size_t(k) + 1]) / double(d)));
            }
        }
    }

    // QD: QUAL over the depth of the variant samples (or of all samples).
    int64_t d = cov.variantDepth;
    if (d == 0) {
        if (columns == 0) return;
        // Decodes both forms of perSampleDepth: an AD total as it is, and a negative value as its
        // read count, so -13 adds 12 and -1 adds nothing.
        for (int64_t v : cov.perSampleDepth) d += v >= 0 ? v : -v - 1;
    }
    if (d <= 0 || context.variantBits == 0 || std::isnan(context.qual)) return;
    // QUAL 300 over depth 25 gives 12.00, and a length factor of 4 lowers it to 3.00. The return
    // above guarantees a positive divisor.
    setInfoFixed2(record, "QD", context.qual / (double(d) * lengthFactor(context)));
}
