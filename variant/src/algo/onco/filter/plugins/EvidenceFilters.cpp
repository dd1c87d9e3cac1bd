/*
 * Turns the tumor sample's read counts into one probability for each ALT allele, by setting the
 * likelihood of a somatic variant against another explanation of the same reads. The contamination
 * side works out that other explanation here, from binomials at the contamination fraction, while
 * the sequencing error side fills a SomaticDatum and leaves the arithmetic to the model. The
 * constructors take the model from the context, predict only reads it, and mergeFrom brings in the
 * priors of another instance. Record fields are in log10 and the model works in natural
 * logarithms, so values are converted on the way in.
 */
#include "algo/onco/filter/plugins/EvidenceFilters.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "algo/onco/contamination/model/ContaminationTables.h"
#include "algo/onco/filter/RecordValues.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "base/math/Log10.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

Logger logger("TNfilter");

// Below this fraction the contamination filter has no opinion.
constexpr double LOWEST_CONTAMINATION = 1e-10;

// Positive for an insertion and negative for a deletion: REF of length 3 with ALT of length 1
// gives -2. Both lengths become int before the subtraction so that a deletion cannot wrap around.
int lengthDifference(const VCFRecord& record, size_t alt) {
    return static_cast<int>(record.alts[alt].len) - static_cast<int>(record.ref.len);
}

}  // namespace

const char* const ContaminationTNFilter::DESCRIPTION = "Contamination Filter";
const AlgoOption ContaminationTNFilter::OPTIONS[] = {
    {"contamination", required_argument, 0, "Path to the contamination table from ContaminationModel"},
    {nullptr, 0, 0, nullptr},
};

void ContaminationTNFilter::bindOptions(AlgoOptionTable& table, Options& options) {
    table.bind("contamination", options.contamination).given(options.contaminationGiven).keepFirst();
}

ContaminationTNFilter::ContaminationTNFilter(const Options& options, const TNFilterContext& context,
                                             std::string key)
    : CopyableTNFilter(std::move(key)), tumorSample_(context.tumorSample), model_(context.clustering) {
    if (options.contaminationGiven) {
        context.readsFile(options.contamination);
        const std::map<std::string, double> table = readContaminationTable(options.contamination);
        auto found = table.find(tumorSample_);
        if (found == table.end()) {
            // A table of other samples leaves the contamination at 0, which
            // turns the filter off; said once so the run does not look filtered.
            const std::string text = "ContaminationTNFilter: no contamination of tumor sample " + tumorSample_ +
                                     " in contamination file " + options.contamination + "; the filter is off";
            logger.warn(text.c_str());
        } else {
            // The reader keeps fractions within [0, 1], so both logarithms are
            // at most 0 (-inf for 0, which predict never uses).
            contamination_ = found->second;
        }
    }
    log10Contamination_ = std::log10(contamination_);
    // A contaminant heterozygous for the allele carries it on one of two copies, so its reads show
    // the allele at half the fraction: 0.02 of contamination gives 0.01.
    log10HalfContamination_ = std::log10(contamination_ / 2);
}

void ContaminationTNFilter::mergeFrom(const TNFilter& other) {
    // The cast is unchecked, so other must be of this same class. Only priors are merged; the
    // contamination fraction stays as the constructor set it.
    model_.mergePriors(static_cast<const ContaminationTNFilter&>(other).model_);
}

std::vector<double> ContaminationTNFilter::predict(const VCFRecord& record, std::string_view, int32_t) const {
    if (contamination_ < LOWEST_CONTAMINATION) return {};
    const size_t m = record.alts.size();
    // Without POPAF every allele's is infinite.
    const RecordNumbers<double> popafValues(record, "POPAF");
    const std::vector<double>& popaf = popafValues.list();
    if (!popaf.empty() && popaf.size() < m) throw InvalidArgument(inconsistentFieldsText(record));
    const RecordNumbers<int> adValues(record, tumorSample_, "AD");
    const std::vector<int>& ad = adValues.list();
    // A record without AD gets the answer 0 for each allele, unlike the empty list above, which
    // gives no answer.
    if (ad.empty()) return std::vector<double>(m, 0.0);
    // AD starts with the REF count, hence one entry more than there are ALT alleles and the loop
    // from 1.
    if (ad.size() < m + 1) throw InvalidArgument(inconsistentFieldsText(record));
    const int n = std::accumulate(ad.begin(), ad.end(), 0);
    std::vector<double> probabilities;
    probabilities.reserve(m);
    for (size_t j = 1; j <= m; ++j) {
        const int k = ad[j];
        const double minusLog10F = popaf.empty() ? std::numeric_limits<double>::infinity() : popaf[j - 1];
        // POPAF is the negative log10 of the frequency: 3 gives 0.001, and infinity gives 0.
        const double f = tenToThe(-minusLog10F);
        const double somatic = model_.logLikelihood(k, n);
        const double half = tenToThe(log10BinomialPmf(n, k, log10HalfContamination_));
        const double full = tenToThe(log10BinomialPmf(n, k, log10Contamination_));
        // Weighs the contaminant's genotypes by their population frequency. For f = 0.1,
        // homozygous ALT weighs 0.01 and heterozygous 0.18; the remaining 0.81 carries no ALT copy
        // and adds nothing.
        const double mix = std::log(full * f * f + half * 2 * f * (1 - f));
        // The second reading pools the contaminating reads and lets each show the allele with
        // probability contamination times f, so 0.02 and 0.1 give 0.002. Dividing by LOG10_OF_E
        // turns log10 into the natural logarithm that mix and somatic use.
        const double single = log10BinomialPmf(n, k, log10Contamination_ - minusLog10F) / LOG10_OF_E;
        // The reading that explains the counts better stands for contamination.
        const double contaminant = std::isnan(single) ? mix : std::max(mix, single);
        const double prior = model_.logVariantPrior(lengthDifference(record, j - 1));
        // No contaminant explains alt reads the population never carries.
        const double odds = somatic - contaminant;
        probabilities.push_back(odds == std::numeric_limits<double>::infinity() ? 0.0 : artifactPosterior(odds, prior));
    }
    return probabilities;
}

void ContaminationTNFilter::headerLines(VCFHeader& header) const {
    addFilterLine(header, "\"contamination\"");
}

const char* const TumorEvidenceTNFilter::DESCRIPTION = "Tumor Evidence Filter";
const AlgoOption TumorEvidenceTNFilter::OPTIONS[] = {
    {nullptr, 0, 0, nullptr},
};

TumorEvidenceTNFilter::TumorEvidenceTNFilter(const Options&, const TNFilterContext& context,
                                             std::string key)
    : CopyableTNFilter(std::move(key)), tumorSample_(context.tumorSample), model_(context.clustering) {}

void TumorEvidenceTNFilter::mergeFrom(const TNFilter& other) {
    model_.mergePriors(static_cast<const TumorEvidenceTNFilter&>(other).model_);
}

std::vector<double> TumorEvidenceTNFilter::predict(const VCFRecord& record, std::string_view, int32_t) const {
    const RecordNumbers<double> tlodValues(record, "TLOD");
    const std::vector<double>& tlod = tlodValues.list();
    const RecordNumbers<int> adValues(record, tumorSample_, "AD");
    const std::vector<int>& ad = adValues.list();
    // The result has one entry for each TLOD value, which may be fewer than the record's ALT
    // alleles.
    if (tlod.empty() || ad.empty()) return {};
    // Covers both reads in the loop: ad up to index tlod.size() and alts up to tlod.size() - 1.
    if (ad.size() < tlod.size() + 1 || record.alts.size() < tlod.size()) {
        throw InvalidArgument(inconsistentFieldsText(record));
    }
    const int n = std::accumulate(ad.begin(), ad.end(), 0);
    std::vector<double> probabilities;
    probabilities.reserve(tlod.size());
    for (size_t i = 1; i <= tlod.size(); ++i) {
        SomaticDatum datum;
        // TLOD is in log10 and the model takes natural log odds: 3 becomes about 6.91.
        datum.tumorLogOdds = tlod[i - 1] / LOG10_OF_E;
        datum.altCount = ad[i];
        datum.depth = n;
        datum.lengthDifference = lengthDifference(record, i - 1);
        probabilities.push_back(model_.sequencingErrorProbability(datum));
    }
    return probabilities;
}

void TumorEvidenceTNFilter::headerLines(VCFHeader& header) const {
    addFilterLine(header, "\"Mutation does not meet likelihood threshold\"");
}
