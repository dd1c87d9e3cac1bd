/*
 * Supplies the behaviour that somatic filters share: hooks that do nothing unless a filter
 * overrides them, the step from probabilities to statuses, and the range checks of numeric
 * options. A filter's probability list and the run's threshold enter through alleleFilterStatus
 * and siteFilterStatus, and the allele-level and site-level classes differ only in which protected
 * helper they forward to. The option half builds each refusal text in one place, so a value
 * checked directly and a value refused while options are parsed read the same.
 */
#include "algo/onco/filter/TNFilter.h"

#include <cfloat>
#include <climits>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "algo/AlgoOption.h"
#include "base/OptionBinding.h"
#include "base/StringUtils.h"
#include "readdata/vcf/VCFHeader.h"

// The first virtual member that is neither pure nor inline, so on common ABIs its definition here
// also places the class's vtable in this object file.
TNFilter::~TNFilter() = default;

void TNFilter::mergeFrom(const TNFilter&) {}

void TNFilter::collect(const VCFRecord&, const std::vector<double>&, const TNFilterClassMaxima&,
                       const TNFilterProbabilities&) {}

void TNFilter::learn() {}

void TNFilter::annotate(VCFRecord&, const std::vector<double>&, double) const {}

std::string TNFilter::name() const {
    return id_;
}

std::vector<std::string> TNFilter::statusPerAllele(const std::vector<double>& probabilities, double threshold) const {
    std::vector<std::string> status;
    status.reserve(probabilities.size());
    // The comparison is strict: at threshold 0.5 the list {0.7, 0.5} gives the id and then "SITE".
    // A NaN compares false and so also gives "SITE".
    for (double p : probabilities) status.push_back(p > threshold ? id_ : "SITE");
    return status;
}

std::map<std::string, double> TNFilter::siteStatusIfAllAllelesFail(const std::vector<double>& probabilities,
                                                                   double threshold) const {
    // Without this return an empty list would skip the loop and fail the site, although the filter
    // gave no opinion.
    if (probabilities.empty()) return {};
    for (double p : probabilities) {
        // One allele at or below the threshold clears the whole site: {0.9, 0.4} at 0.5 returns
        // empty. Written as a negation, the test lets a NaN clear it too.
        if (!(p > threshold)) return {};
    }
    // The value is a fixed 1.0, unlike siteStatusOfFirstAllele, which reports the probability
    // itself.
    return {{id_, 1.0}};
}

std::map<std::string, double> TNFilter::siteStatusOfFirstAllele(const std::vector<double>& probabilities,
                                                                double threshold) const {
    // The empty test has to come first, since it guards the access to element 0. Later elements
    // have no influence: {0.2, 0.9} at 0.5 passes.
    if (probabilities.empty() || !(probabilities[0] > threshold)) return {};
    return {{id_, probabilities[0]}};
}

void TNFilter::addFilterLine(VCFHeader& header, const char* description) const {
    header.addLine("FILTER", id_.c_str(), "Description", description, nullptr);
}

std::vector<std::string> AlleleLevelTNFilter::alleleFilterStatus(const std::vector<double>& probabilities,
                                                                 double threshold) const {
    return statusPerAllele(probabilities, threshold);
}

std::map<std::string, double> AlleleLevelTNFilter::siteFilterStatus(const std::vector<double>& probabilities,
                                                                    double threshold) const {
    return siteStatusIfAllAllelesFail(probabilities, threshold);
}

std::vector<std::string> SiteLevelTNFilter::alleleFilterStatus(const std::vector<double>&, double) const {
    return {};
}

std::map<std::string, double> SiteLevelTNFilter::siteFilterStatus(const std::vector<double>& probabilities,
                                                                  double threshold) const {
    return siteStatusOfFirstAllele(probabilities, threshold);
}

namespace {

// The refusal of `value` beyond [min, max], or "" within.
std::string doubleRangeFault(double min, double max, double value, const char* option) {
    // Both bounds are inclusive. A NaN fails this test and both one-sided tests below, so it ends
    // at the "out of range" text.
    if (min <= value && value <= max) return {};
    const bool hasMin = min != -DBL_MAX;
    const bool hasMax = max != DBL_MAX;
    // The one-sided wording needs the other bound to be absent: -1 against a lone minimum of 0 is
    // "not a double >= 0", while against [0, 1] it is "out of range [0, 1]".
    if (value < min && hasMin && !hasMax) return errorMessage("TNfilter: %s %g is not a double >= %g.", option, value, min);
    if (value > max && hasMax && !hasMin) return errorMessage("TNfilter: %s %g is not a double <= %g.", option, value, max);
    return errorMessage("TNfilter: %s %g is out of range [%g, %g].", option, value, min, max);
}

std::string intRangeFault(int min, int max, int value, const char* option) {
    if (min <= value && value <= max) return {};
    const bool hasMin = min != INT_NO_LOWER_BOUND;
    const bool hasMax = max != INT_NO_UPPER_BOUND;
    if (value < min && hasMin && !hasMax) return errorMessage("TNfilter: %s %d is not an int >= %d.", option, value, min);
    if (value > max && hasMax && !hasMin) return errorMessage("TNfilter: %s %d is not an int <= %d.", option, value, max);
    return errorMessage("TNfilter: %s %d is out of range [%d, %d].", option, value, min, max);
}

}  // namespace

void checkDoubleOption(double min, double max, double value, const char* option) {
    const std::string fault = doubleRangeFault(min, max, value, option);
    if (!fault.empty()) throw InvalidArgument(fault);
}

void checkIntOption(int min, int max, int value, const char* option) {
    const std::string fault = intRangeFault(min, max, value, option);
    if (!fault.empty()) throw InvalidArgument(fault);
}

// A number read in full but outside the bounds gets the range check's text
// when it is one of the field's type; other refusals keep the binding's.
OptionBinding& bindTNFilterOption(AlgoOptionTable& table, const char* option, double& field, double min, double max) {
    return table.bind(option, field, RealRange{min, max})
        .keepFirst()
        .faultText([min, max](const OptionFault& fault) -> std::string {
            double value = 0;
            // An empty result leaves the binding's own text in place. Mind the opposite
            // conventions: parseWholeDouble signals success with 0, parseWholeInt below with true.
            if (!fault.outOfRange || parseWholeDouble(fault.value, value) != 0) return {};
            return doubleRangeFault(min, max, value, fault.option.c_str());
        });
}

OptionBinding& bindTNFilterOption(AlgoOptionTable& table, const char* option, int& field, int min, int max) {
    return table.bind(option, field, Range{min, max})
        .keepFirst()
        .faultText([min, max](const OptionFault& fault) -> std::string {
            int32_t value = 0;
            if (!fault.outOfRange || !parseWholeInt(fault.value, value)) return {};
            return intRangeFault(min, max, value, fault.option.c_str());
        });
}
