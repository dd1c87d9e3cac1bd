/*
 * Turns the first probability of a list into a bounded whole phred score and writes it into a
 * record's INFO.
 */
#include "algo/onco/filter/FilterQuality.h"

#include <cmath>

#include "readdata/vcf/VCFRecord.h"

namespace {
constexpr double HIGHEST_QUALITY = 93;
}  // namespace

int phredFilterQuality(const std::vector<double>& probabilities) {
    const double p = probabilities.empty() ? 0.0 : probabilities[0];
    const double q = -10.0 * std::log10(p);
    // Negated so that NaN and the infinity from p = 0 also give 93; p = 0.001 gives 30.
    if (!(q <= HIGHEST_QUALITY)) return static_cast<int>(HIGHEST_QUALITY);
    const long rounded = std::lround(q);
    return rounded <= 0 ? 1 : static_cast<int>(rounded);
}

// setInfo appends to a key that exists: erase it first.
void setFilterQuality(VCFRecord& record, const char* key, const std::vector<double>& probabilities) {
    record.info.erase(key);
    record.setInfo(key, "%d", phredFilterQuality(probabilities));
}
