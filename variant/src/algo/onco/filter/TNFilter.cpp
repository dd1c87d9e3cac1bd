#include "algo/onco/filter/TNFilter.h"

#include <cfloat>
#include <climits>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/OptionBinding.h"
#include "readdata/vcf/VCFHeader.h"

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
    for (double p : probabilities) status.push_back(p > threshold ? id_ : "SITE");
    return status;
}

std::map<std::string, double> TNFilter::siteStatusIfAllAllelesFail(const std::vector<double>& probabilities,
                                                                   double threshold) const {
    if (probabilities.empty()) return {};
    for (double p : probabilities) {
        if (!(p > threshold)) return {};
    }
    return {{id_, 1.0}};
}

std::map<std::string, double> TNFilter::siteStatusOfFirstAllele(const std::vector<double>& probabilities,
                                                                double threshold) const {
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

void checkDoubleOption(double min, double max, double value, const char* option) {
    if (min <= value && value <= max) return;
    const bool hasMin = min != -DBL_MAX;
    const bool hasMax = max != DBL_MAX;
    if (value < min && hasMin && !hasMax) {
        throw InvalidArgument(errorMessage("TNfilter: %s %g is not a double >= %g.", option, value, min));
    }
    if (value > max && hasMax && !hasMin) {
        throw InvalidArgument(errorMessage("TNfilter: %s %g is not a double <= %g.", option, value, max));
    }
    throw InvalidArgument(errorMessage("TNfilter: %s %g is out of range [%g, %g].", option, value, min, max));
}

void checkIntOption(int min, int max, int value, const char* option) {
    if (min <= value && value <= max) return;
    const bool hasMin = min != INT_NO_LOWER_BOUND;
    const bool hasMax = max != INT_NO_UPPER_BOUND;
    if (value < min && hasMin && !hasMax) {
        throw InvalidArgument(errorMessage("TNfilter: %s %d is not an int >= %d.", option, value, min));
    }
    if (value > max && hasMax && !hasMin) {
        throw InvalidArgument(errorMessage("TNfilter: %s %d is not an int <= %d.", option, value, max));
    }
    throw InvalidArgument(errorMessage("TNfilter: %s %d is out of range [%d, %d].", option, value, min, max));
}

namespace {

// The text of `option` read whole into `field` through its binding, then
// left to the filter's range check; a text that is no number of the field's
// type throws the binding's refusal.
template <class T>
void readWhole(const std::string& text, const char* option, T& field) {
    OptionBindings bindings;
    const std::string refused = bindings.bind(option, field).assign("TNfilter", text.c_str());
    if (!refused.empty()) throw InvalidArgument(refused);
}

}  // namespace

double doubleOption(const TNFilterOptionValues& values, const char* option, double fallback, double min, double max) {
    auto given = values.find(option);
    if (given == values.end()) return fallback;
    double value = 0;
    readWhole(given->second, option, value);
    checkDoubleOption(min, max, value, option);
    return value;
}

int intOption(const TNFilterOptionValues& values, const char* option, int fallback, int min, int max) {
    auto given = values.find(option);
    if (given == values.end()) return fallback;
    int value = 0;
    readWhole(given->second, option, value);
    checkIntOption(min, max, value, option);
    return value;
}
