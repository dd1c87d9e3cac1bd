#include "algo/onco/filter/FilterQuality.h"

#include <cmath>

namespace {

constexpr int HIGHEST_QUALITY = 93;

}  // namespace

int filterQuality(const std::vector<double>& probabilities) {
    if (probabilities.empty()) return HIGHEST_QUALITY;
    const double q = -10 * std::log10(probabilities.front());
    // A probability that is no number (or above 1) carries no quality.
    if (std::isnan(q)) return 1;
    if (q > HIGHEST_QUALITY) return HIGHEST_QUALITY;
    const double rounded = std::round(q);
    return rounded <= 0 ? 1 : static_cast<int>(rounded);
}
