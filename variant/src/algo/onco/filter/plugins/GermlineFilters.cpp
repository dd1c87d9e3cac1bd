/*
 * Judges a site from the ALT allele with the largest TLOD and spreads that one probability over
 * the record's ALT alleles. The germline side compares heterozygous and homozygous germline
 * genotypes with a somatic variant, using tumor segments that the constructor loads and indexes by
 * contig. The normal side compares allele fractions in tumor and normal, then combines a model
 * posterior with a test against base errors. The panel side only looks for a flag that is already
 * in the record. An empty result means that the filter has no opinion, which differs from a list
 * of zeros.
 */
#include "algo/onco/filter/plugins/GermlineFilters.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "algo/onco/filter/FilterQuality.h"
#include "algo/onco/filter/RecordValues.h"
#include "base/Exception.h"
#include "base/math/Log10.h"
#include "base/math/SpecialFunctions.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

constexpr double LN_2 = 0.6931471805599453;
// Population frequencies outside [LOWEST, HIGHEST] decide the germline
// question without the model.
constexpr double LOWEST_POPULATION_FREQUENCY = 1e-10;
constexpr double HIGHEST_POPULATION_FREQUENCY = 0.9999999999;

// The index of the largest value, the first of equal ones.
size_t largestIndex(const std::vector<double>& values) {
    // For {3, 7, 7} this is 1. An empty list gives 0, which is no valid index, so callers test for
    // emptiness first.
    return static_cast<size_t>(std::max_element(values.begin(), values.end()) - values.begin());
}

// Throws the inconsistent-fields text when `list` has no entry `index`.
template <class T>
T at(const std::vector<T>& list, size_t index, const VCFRecord& record) {
    if (index >= list.size()) throw InvalidArgument(inconsistentFieldsText(record));
    return list[index];
}

// 10^(-q/10) from the quality table inside it, for a negative quality as 0.
double errorOfQuality(int q) {
    // Quality 30 gives 0.001. Qualities beyond the table are computed, and negative ones become
    // 10^0 = 1.
    if (q >= 0 && q < Log10Tables::QUAL_TABLE_SIZE) return log10Tables.qualToErrorProb[static_cast<size_t>(q)];
    return tenToThe(-std::max(q, 0) / 10.0);
}

}  // namespace

const char* const GermlineTNFilter::DESCRIPTION = "Germline Risk Artifact Filter";
const AlgoOption GermlineTNFilter::OPTIONS[] = {
    {"tumor_segments", required_argument, 0, "Tumor segmentation table from ContaminationModel"},
    {nullptr, 0, 0, nullptr},
};

void GermlineTNFilter::bindOptions(AlgoOptionTable& table, Options& options) {
    table.bind("tumor_segments", options.tumorSegments).given(options.tumorSegmentsGiven).keepFirst();
}

GermlineTNFilter::GermlineTNFilter(const Options& options, const TNFilterContext& context, std::string key)
    : CopyableTNFilter(std::move(key)), tumorSample_(context.tumorSample), model_(context.clustering) {
    if (options.tumorSegmentsGiven) {
        context.readsFile(options.tumorSegments);
        segments_ = readSegmentationTable(options.tumorSegments, tumorSample_);
    }
    // Indexes stay valid when the filter is copied, where pointers into segments_ would still
    // point at the source's vector. Without a table both containers stay empty and the default
    // fraction applies.
    for (size_t i = 0; i < segments_.size(); ++i) contigSegments_[segments_[i].contig].push_back(i);
}

double GermlineTNFilter::segmentMinorAlleleFraction(const VCFRecord& record) const {
    const int64_t start = record.pos;
    const int64_t end = record.end;
    auto found = contigSegments_.find(record.chrom);
    if (found == contigSegments_.end()) return defaultMinorAlleleFraction_;
    for (size_t i : found->second) {
        const SegmentationTableEntry& segment = segments_[i];
        // Ranges that only touch do not overlap: a record from 100 to 101 misses a segment from 50
        // to 100, since 100 < 100 is false. The first match in table order wins, even if a later
        // segment covers more of the record.
        if (start < segment.end && segment.start < end) return segment.minorAlleleFraction;
    }
    return defaultMinorAlleleFraction_;
}

std::vector<double> GermlineTNFilter::predict(const VCFRecord& record, std::string_view, int32_t) const {
    const RecordNumbers<double> tlodValues(record, "TLOD");
    const std::vector<double>& tlod = tlodValues.list();
    if (tlod.empty()) return {};
    const size_t i = largestIndex(tlod);
    const size_t alts = record.alts.size();
    // Guards record.alts[i] further down, as TLOD may list more values than there are ALT alleles.
    if (i >= alts) throw InvalidArgument(inconsistentFieldsText(record));
    const RecordNumbers<double> popafValues(record, "POPAF");
    const std::vector<double>& popaf = popafValues.list();
    if (popaf.empty()) return {};
    const double f = tenToThe(-at(popaf, i, record));
    if (f < LOWEST_POPULATION_FREQUENCY) return {};
    // This answer comes before NLOD, AD and AF are read, so it holds for records that lack them.
    // Nearer to 1, log(1 - f) below would run towards minus infinity.
    if (f > HIGHEST_POPULATION_FREQUENCY) return std::vector<double>(alts, 1.0);
    const RecordNumbers<double> nlodsValues(record, "NLOD");
    const std::vector<double>& nlods = nlodsValues.list();
    // A missing NLOD counts as 0, so the normal speaks neither for nor against germline; a list
    // too short for the allele throws.
    const double nlod = nlods.empty() ? 0.0 : at(nlods, i, record);
    const RecordNumbers<int> adValues(record, tumorSample_, "AD");
    const std::vector<int>& ad = adValues.list();
    if (ad.empty()) return {};
    const int n = std::accumulate(ad.begin(), ad.end(), 0);
    if (n == 0) return {};
    const int k = at(ad, i + 1, record);
    const RecordNumbers<double> afValues(record, tumorSample_, "AF");
    const std::vector<double>& af = afValues.list();
    if (af.empty()) return {};
    const double a = at(af, i, record);
    const double m = segmentMinorAlleleFraction(record);
    // A heterozygous germline allele may sit on the minor or the major copy of the segment, so
    // both rates are tried: a minor fraction of 0.3 gives 0.3 and 0.7.
    double binomials[2] = {log10BinomialPmf(n, k, std::log10(m)), log10BinomialPmf(n, k, std::log10(1 - m))};
    const double heterozygous10 = sumInLog10(binomials, binomials + 2);
    const double somaticLikelihood = model_.logLikelihood(k, n);
    const int d = static_cast<int>(record.alts[i].len) - static_cast<int>(record.ref.len);
    const double prior = model_.logVariantPrior(d);
    // prior is the logarithm of the somatic probability, so this is the logarithm of its
    // complement.
    const double notSomatic = std::log(1 - std::exp(prior));
    // Adds up, in natural logarithms, the prior of not being somatic, the frequency 2f(1 - f) of
    // heterozygotes and the mean of the two binomials, where LN_2 halves their sum. The somatic
    // likelihood is divided out here, which is why the somatic term below has none. A larger NLOD
    // speaks against germline and lowers the value.
    const double het =
        notSomatic + std::log(2 * f * (1 - f)) + (heterozygous10 * LN_10 - LN_2) - somaticLikelihood - nlod * LN_10;
    double homAlt = notSomatic + 2 * std::log(f) - nlod * LN_10;
    // A homozygous germline allele should fill nearly all reads. Below the minimum fraction, 0.9
    // by default, minus infinity removes this genotype from the sum, and only the heterozygous one
    // is left.
    if (a < minHomAltAlleleFraction_) homAlt += -HUGE_VAL;
    const double somatic = prior + 2 * std::log(1 - f);
    double germline[2] = {het * LOG10_OF_E, homAlt * LOG10_OF_E};
    // Both entries must be in log10 before they are normalized against each other; entry 0 is
    // germline and entry 1 somatic.
    double values[2] = {sumInLog10(germline, germline + 2), somatic * LOG10_OF_E};
    log10ToProbabilities(values, values + 2, false, false);
    return std::vector<double>(alts, values[0]);
}

void GermlineTNFilter::headerLines(VCFHeader& header) const {
    addFilterLine(header, "\"Evidence indicates this site is germline, not somatic\"");
    header.addInfo("GERMQ", "1", "Integer", "\"Phred-scaled quality that alt alleles are not germline variants\"");
}

void GermlineTNFilter::annotate(VCFRecord& record, const std::vector<double>& probabilities, double) const {
    if (infoTexts(record, "TLOD") && infoTexts(record, "POPAF")) setFilterQuality(record, "GERMQ", probabilities);
}

const char* const NormalTNFilter::DESCRIPTION = "Normal Artifact Filter";
const AlgoOption NormalTNFilter::OPTIONS[] = {
    {"normal_p_value", required_argument, 0, "P-value threshold for normal artifact (default: 0.001)"},
    {nullptr, 0, 0, nullptr},
};

void NormalTNFilter::bindOptions(AlgoOptionTable& table, Options& options) {
    bindTNFilterOption(table, "normal_p_value", options.normalPValue, 0, 1);
}

NormalTNFilter::NormalTNFilter(const Options& options, const TNFilterContext& context, std::string key)
    : CopyableTNFilter(std::move(key)),
      tumorSample_(context.tumorSample),
      normalSample_(context.normalSample),
      normalPValue_(options.normalPValue),
      model_(context.clustering) {}

std::vector<double> NormalTNFilter::predict(const VCFRecord& record, std::string_view, int32_t) const {
    // Tumor-only runs have nothing to compare with.
    if (normalSample_.empty()) return {};
    const RecordNumbers<double> tlodValues(record, "TLOD");
    const std::vector<double>& tlod = tlodValues.list();
    const RecordNumbers<double> nalodValues(record, "NALOD");
    const std::vector<double>& nalod = nalodValues.list();
    if (tlod.empty() || nalod.empty()) return {};
    const size_t i = largestIndex(tlod);
    const size_t alts = record.alts.size();
    if (i >= alts) throw InvalidArgument(inconsistentFieldsText(record));
    const RecordNumbers<int> tumorAdValues(record, tumorSample_, "AD");
    const std::vector<int>& tumorAd = tumorAdValues.list();
    const RecordNumbers<int> normalAdValues(record, normalSample_, "AD");
    const std::vector<int>& normalAd = normalAdValues.list();
    // Missing counts throw here, for the tumor as for the normal below, whereas a missing TLOD or
    // NALOD gives no opinion.
    const int tk = at(tumorAd, i + 1, record);
    const int tn = std::accumulate(tumorAd.begin(), tumorAd.end(), 0);
    const int nk = at(normalAd, i + 1, record);
    const int nn = std::accumulate(normalAd.begin(), normalAd.end(), 0);
    // Clears the site when the normal's fraction is under a tenth of the tumor's. With 20 of 50
    // reads in the tumor the limit is 0.04, so 1 of 50 in the normal clears it and 3 of 50 does
    // not. A depth of 0 gives NaN, the comparison is false and the judgement goes on.
    if (static_cast<double>(tk) / tn * minAlleleFractionRatio_ > static_cast<double>(nk) / nn) {
        return std::vector<double>(alts, 0.0);
    }
    const double posterior = artifactPosterior(at(nalod, i, record) * LN_10, model_.logSomaticPrior());
    const RecordNumbers<int> mbqValues(record, "MBQ");
    const std::vector<int>& mbq = mbqValues.list();
    // Only the first MBQ value is used; without one, the default quality 30 gives an error rate of
    // 0.001.
    const double error = errorOfQuality(mbq.empty() ? defaultMedianBaseQuality_ : mbq[0]);
    // The chance of nk or more errors among nn reads is one minus that of at most nk - 1. At an
    // error rate of 0.001, 2 of 50 gives about 0.0012 and 3 of 50 about 0.00002. For nk = 0 the
    // chance is 1, which avoids asking for a count of -1.
    const double pValue = nk == 0 ? 1.0 : 1.0 - binomialCdf(nk - 1, nn, error);
    // A count that errors hardly explain makes the artifact certain; otherwise the posterior from
    // NALOD stands.
    return std::vector<double>(alts, pValue < normalPValue_ ? 1.0 : posterior);
}

void NormalTNFilter::headerLines(VCFHeader& header) const {
    addFilterLine(header, "\"artifact_in_normal\"");
}

const char* const PanelofNormalTNFilter::DESCRIPTION = "Panel of Normal Filter";
const AlgoOption PanelofNormalTNFilter::OPTIONS[] = {
    {nullptr, 0, 0, nullptr},
};

PanelofNormalTNFilter::PanelofNormalTNFilter(const Options&, const TNFilterContext&, std::string key)
    : CopyableTNFilter(std::move(key)) {}

std::vector<double> PanelofNormalTNFilter::predict(const VCFRecord& record, std::string_view, int32_t) const {
    // Only the presence of the key counts; its value is not read.
    if (record.info.find("PON") == record.info.end()) return {};
    return std::vector<double>(record.alts.size(), 1.0);
}

void PanelofNormalTNFilter::headerLines(VCFHeader& header) const {
    addFilterLine(header, "\"Blacklisted site in panel of normals\"");
}
