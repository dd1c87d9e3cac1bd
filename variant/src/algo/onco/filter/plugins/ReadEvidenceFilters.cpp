/*
 * Judges calls by how their reads arose: on a haplotype with other filtered calls, from
 * duplicates, through slippage in a tandem repeat, or beside many N bases. The haplotype filter
 * needs several passes over the calls: collect stores what the other filters said about each
 * phased record, mergeFrom joins the stores of separate instances, learn makes the store readable,
 * and predict looks up neighbors in it. The other filters need no such store and judge each record
 * from its own fields, the slippage filter with the help of the allele-fraction model.
 */
#include "algo/onco/filter/plugins/ReadEvidenceFilters.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "algo/onco/filter/FilterQuality.h"
#include "algo/onco/filter/RecordValues.h"
#include "base/Exception.h"
#include "base/math/SpecialFunctions.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"


const char* const FilteredHaplotypeTNFilter::DESCRIPTION = "Haplotype Filter";
const AlgoOption FilteredHaplotypeTNFilter::OPTIONS[] = {
    {"max_haplotype_distance", required_argument, 0,
     "Maximum distance within a haplotype to determine \nartifact probablity (default: 100)"},
    {nullptr, 0, 0, nullptr},
};

void FilteredHaplotypeTNFilter::bindOptions(AlgoOptionTable& table, Options& options) {
    bindTNFilterOption(table, "max_haplotype_distance", options.maxHaplotypeDistance, 0, INT_NO_UPPER_BOUND);
}

FilteredHaplotypeTNFilter::FilteredHaplotypeTNFilter(const Options& options, const TNFilterContext& context,
                                                     std::string key)
    : CopyableTNFilter(std::move(key)),
      tumorSample_(context.tumorSample),
      maxHaplotypeDistance_(options.maxHaplotypeDistance) {}

// Records share a haplotype when both the phased genotype and the phase set agree, so the key
// joins the two: PGT 0|1 and PID 100_A_T give 0|1100_A_T. An empty key marks an unphased record,
// which collect and predict both pass over.
std::string FilteredHaplotypeTNFilter::phaseKey(const VCFRecord& record) const {
    const VCFRecord::Values* pgt = formatTexts(record, tumorSample_, "PGT");
    const VCFRecord::Values* pid = formatTexts(record, tumorSample_, "PID");
    if (!pgt || !pid) return {};
    return (*pgt)[0] + (*pid)[0];
}

void FilteredHaplotypeTNFilter::collect(const VCFRecord& record, const std::vector<double>&, const TNFilterClassMaxima&,
                                        const TNFilterProbabilities& all) {
    std::string key = phaseKey(record);
    if (key.empty()) return;
    double strongest = 0;
    for (const auto& [filter, list] : all) {
        // Its own result is left out so that a haplotype's verdict does not feed itself from pass
        // to pass. Weak evidence is left out as well: a likely sequencing error says nothing about
        // the neighbors on the haplotype.
        if (filter == this || filter->errorClass() == WEAK_EVIDENCE) continue;
        for (double p : list) strongest = std::max(strongest, p);
    }
    // A strongest value of 0 is stored too, but predict treats it like no neighbor at all.
    currentPass_[std::move(key)].emplace(record.pos, strongest);
}

// Adds the other instance's positions under each key, so neighbors seen by different instances
// meet in one store. It has to run before learn, because only currentPass_ is merged.
void FilteredHaplotypeTNFilter::mergeFrom(const TNFilter& other) {
    for (const auto& [key, pairs] : static_cast<const FilteredHaplotypeTNFilter&>(other).currentPass_) {
        auto& into = currentPass_[key];
        into.insert(pairs.begin(), pairs.end());
    }
}

void FilteredHaplotypeTNFilter::learn() {
    // predict reads only previousPass_, so what collect gathers takes effect after this step and
    // the answers stay the same during a pass.
    previousPass_ = std::move(currentPass_);
    // A moved-from container is left in an unspecified state, so it is emptied before the next
    // pass collects into it.
    currentPass_.clear();
}

std::vector<double> FilteredHaplotypeTNFilter::predict(const VCFRecord& record, std::string_view, int32_t) const {
    const std::string key = phaseKey(record);
    if (key.empty()) return {};
    auto found = previousPass_.find(key);
    if (found == previousPass_.end()) return {};
    // The distance has no upper bound, so the sums are made in 64 bits, where position plus or
    // minus distance cannot overflow.
    const int64_t from = static_cast<int64_t>(record.pos) - maxHaplotypeDistance_;
    const int64_t to = static_cast<int64_t>(record.pos) + maxHaplotypeDistance_;
    double strongest = -1;
    // Positions are sorted, so the scan starts at the window's lower edge and stops past its upper
    // one, with both edges included: position 500 and distance 100 cover 400 to 600. The lower
    // edge is raised to INT32_MIN before it is narrowed. The window contains the record's own
    // position, so a value stored there counts too.
    auto it = found->second.lower_bound(static_cast<int32_t>(std::max<int64_t>(from, INT32_MIN)));
    for (; it != found->second.end() && it->first <= to; ++it) strongest = std::max(strongest, it->second);
    // Covers both no neighbor, where strongest is still -1, and neighbors with nothing against
    // them. Either way the filter has no opinion instead of answering 0.
    if (!(strongest > 0)) return {};
    return std::vector<double>(record.alts.size(), strongest);
}

void FilteredHaplotypeTNFilter::headerLines(VCFHeader& header) const {
    addFilterLine(header, "\"Variant near filtered variant on same haplotype.\"");
}

const char* const DuplicateReadTNFilter::DESCRIPTION = "Duplicate Read Filter";
const AlgoOption DuplicateReadTNFilter::OPTIONS[] = {
    {"unique_alt_reads", required_argument, 0, "Minimum number of unique alt reads (default: 0)"},
    {nullptr, 0, 0, nullptr},
};

void DuplicateReadTNFilter::bindOptions(AlgoOptionTable& table, Options& options) {
    bindTNFilterOption(table, "unique_alt_reads", options.uniqueAltReads, 0, INT_NO_UPPER_BOUND);
}

DuplicateReadTNFilter::DuplicateReadTNFilter(const Options& options, const TNFilterContext&,
                                             std::string key)
    : CopyableTNFilter(std::move(key)),
      uniqueAltReads_(options.uniqueAltReads) {}

std::vector<double> DuplicateReadTNFilter::predict(const VCFRecord& record, std::string_view, int32_t) const {
    std::vector<double> probabilities;
    const RecordNumbers<int> values(record, "AS_UNIQ_ALT_READ_COUNT");
    for (int unique : values.list()) {
        // With a minimum of 2, a count of 1 fails and a count of 2 passes. A minimum of 0 passes
        // every count that is not negative. Without the field the result is empty.
        probabilities.push_back(unique < uniqueAltReads_ ? 1.0 : 0.0);
    }
    return probabilities;
}

void DuplicateReadTNFilter::headerLines(VCFHeader& header) const {
    addFilterLine(header, "\"evidence for alt allele is overrepresented by apparent duplicates\"");
}

const char* const PolymeraseSlippageTNFilter::DESCRIPTION = "Polymerase Slippage Filter";
const AlgoOption PolymeraseSlippageTNFilter::OPTIONS[] = {
    {"min_slippage_length", required_argument, 0,
     "Minimum length in STR likely to have polymerase \nslippage (Default: 8)"},
    {"slippage_rate", required_argument, 0, "Slippage rate in likely area (Default: 0.1)"},
    {nullptr, 0, 0, nullptr},
};

void PolymeraseSlippageTNFilter::bindOptions(AlgoOptionTable& table, Options& options) {
    bindTNFilterOption(table, "min_slippage_length", options.minSlippageLength, 0, INT_NO_UPPER_BOUND);
    bindTNFilterOption(table, "slippage_rate", options.slippageRate, 0, 1);
}

PolymeraseSlippageTNFilter::PolymeraseSlippageTNFilter(const Options& options,
                                                       const TNFilterContext& context, std::string key)
    : CopyableTNFilter(std::move(key)),
      tumorSample_(context.tumorSample),
      minSlippageLength_(options.minSlippageLength),
      slippageRate_(options.slippageRate),
      model_(context.clustering) {}

std::vector<double> PolymeraseSlippageTNFilter::predict(const VCFRecord& record, std::string_view, int32_t) const {
    const RecordNumbers<int> rpaValues(record, "RPA");
    const std::vector<int>& rpa = rpaValues.list();
    auto ruValues = record.info.find("RU");
    std::string ru;
    if (ruValues != record.info.end()) {
        // A unit that was split at commas is put together again, and those commas count in its
        // length below.
        for (size_t i = 0; i < ruValues->second.size(); ++i) ru += (i ? "," : "") + ruValues->second[i];
    }
    if (rpa.empty() || ru.empty()) return {};
    const size_t alts = record.alts.size();
    // Slippage is considered only where the reference repeat is long enough and the first ALT
    // differs by exactly one unit. With a minimum of 8, CA repeated 4 times has length 8 and
    // qualifies, while 3 times has 6 and does not. The size test comes first because rpa[1] is
    // read after it.
    if (rpa.size() < 2 || static_cast<int64_t>(ru.size()) * rpa[0] < minSlippageLength_ ||
        std::llabs(static_cast<long long>(rpa[0]) - rpa[1]) != 1) {
        return std::vector<double>(alts, 0.0);
    }
    const RecordNumbers<int> adValues(record, tumorSample_, "AD");
    const std::vector<int>& ad = adValues.list();
    if (ad.size() < 2) return std::vector<double>(alts, 0.0);
    // The first ALT allele is read below, so there has to be one.
    if (alts == 0) return {};
    const int n = std::accumulate(ad.begin(), ad.end(), 0);
    // The somatic side counts the reads of all ALT alleles together, while the slippage side below
    // uses only the first one.
    const double somatic = model_.logLikelihood(n - ad[0], n);
    // Averages the chance of the counts over slippage rates from 0 up to the limit, by taking the
    // share of a Beta(alt + 1, ref + 1) distribution that lies below it. Without any reads that
    // distribution is flat, and a limit of 0.1 gives 0.1. Many ALT reads push the share towards 0.
    const double slipped = std::log(regularizedIncompleteBeta(ad[1] + 1, ad[0] + 1, slippageRate_));
    double value = 0;
    // Minus infinity means that slippage cannot explain the reads at all, as with a rate of 0. The
    // value then stays 0 and no infinite odds reach artifactPosterior.
    if (slipped != -HUGE_VAL) {
        const int d = static_cast<int>(record.alts[0].len) - static_cast<int>(record.ref.len);
        value = artifactPosterior(somatic - slipped, model_.logVariantPrior(d));
    }
    return std::vector<double>(alts, value);
}

void PolymeraseSlippageTNFilter::headerLines(VCFHeader& header) const {
    addFilterLine(header, "\"Alt allele may be a polymerase slippage error in a short tandem repeat\"");
    header.addInfo("STRQ", "1", "Integer",
                   "\"Phred-scaled quality that alt alleles in STRs are not polymerase slippage errors\"");
}

void PolymeraseSlippageTNFilter::annotate(VCFRecord& record, const std::vector<double>& probabilities, double) const {
    // Records without repeat counts get no STRQ.
    if (!infoTexts(record, "RPA")) return;
    setFilterQuality(record, "STRQ", probabilities);
}

const char* const NRatioTNFilter::DESCRIPTION = "N-base Ratio Filter";
const AlgoOption NRatioTNFilter::OPTIONS[] = {
    {"max_n_ratio", required_argument, 0, "Maximum ratio of N-bases to Alt (default: 1)"},
    {nullptr, 0, 0, nullptr},
};

void NRatioTNFilter::bindOptions(AlgoOptionTable& table, Options& options) {
    bindTNFilterOption(table, "max_n_ratio", options.maxNRatio, 0, 1);
}

NRatioTNFilter::NRatioTNFilter(const Options& options, const TNFilterContext& context, std::string key)
    : CopyableTNFilter(std::move(key)),
      tumorSample_(context.tumorSample),
      maxNRatio_(options.maxNRatio) {}

// With a normal sample the tumor's alt count is used as well: the normal's
// reads are other reads than the tumor's N bases.
std::vector<double> NRatioTNFilter::predict(const VCFRecord& record, std::string_view, int32_t) const {
    // A limit of 1 switches the filter off altogether, even for records with more N bases than ALT
    // reads.
    if (maxNRatio_ >= 1) return {};
    const RecordNumbers<int> nCountValues(record, "NCount");
    const std::vector<int>& nCount = nCountValues.list();
    const int c = nCount.empty() ? 0 : nCount[0];
    if (c == 0) return {};
    const RecordNumbers<double> adValues(record, tumorSample_, "AD");
    const std::vector<double>& ad = adValues.list();
    // Once N bases are present the counts are required, so a missing AD throws, while a missing
    // NCount counts as 0 and gives no opinion.
    if (ad.empty()) throw InvalidArgument(inconsistentFieldsText(record));
    const int alt = static_cast<int>(std::accumulate(ad.begin(), ad.end(), 0.0) - ad[0]);
    // Without ALT reads there is no ratio, and the division below would be by zero.
    if (alt == 0) return {};
    // Reaching the limit already fails: at 0.5, 5 N bases against 10 ALT reads fail and 4 pass.
    const bool fails = maxNRatio_ <= static_cast<double>(c) / alt;
    return std::vector<double>(record.alts.size(), fails ? 1.0 : 0.0);
}

void NRatioTNFilter::headerLines(VCFHeader& header) const {
    addFilterLine(header, "\"Ratio of N to alt exceeds specified ratio\"");
}
