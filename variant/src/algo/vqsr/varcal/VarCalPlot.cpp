// VarCal's plot data: a sample of the labelled data with their outcome and,
// for every pair of annotations, a grid over the pair's range scored by
// both mixtures with only those two annotations present.
#include "algo/vqsr/varcal/VarCal.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "algo/TextOutputFile.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/JavaUtilRandom.h"
#include "base/StringUtils.h"

namespace {

// Grid VQSLODs are printed within [-PLOT_LOD_LIMIT, PLOT_LOD_LIMIT].
constexpr double PLOT_LOD_LIMIT = 4.0;

// Walks from the front and swaps each place p with one of the r items not yet placed, itself
// included, so k items take k - 1 draws and zero or one item take none. With three items and a
// first draw of 0.7, floor(3 * 0.7) = 2 swaps items 0 and 2.
void shuffle(std::vector<VariantDatum*>& items, JavaUtil::Random& random) {
    const size_t k = items.size();
    for (size_t p = 0; p + 1 < k; ++p) {
        const size_t r = k - p;
        const size_t j = size_t(std::floor(double(r) * random.nextDouble())) % r;
        std::swap(items[p], items[p + j]);
    }
}

// A negative count is raised to 0 before the cast to size_t; cast directly, it would become huge
// and take the whole list. A list shorter than count is taken whole.
void appendFirst(std::vector<VariantDatum*>& sample, const std::vector<VariantDatum*>& list, int32_t count) {
    const size_t n = std::min(list.size(), size_t(std::max(0, count)));
    sample.insert(sample.end(), list.begin(), list.begin() + std::ptrdiff_t(n));
}

// Inverts the scaling of normalizeData in place, so a second call on the same datum would scale it
// twice. With mean 10 and sigma 3, a value of 2 becomes 16. Jitter and the MQ logit are not
// undone.
void toCollectedScale(Datum& d, const std::vector<double>& means, const std::vector<double>& sigmas) {
    for (size_t k = 0; k < d.values.size(); ++k) d.values[k] = d.values[k] * sigmas[k] + means[k];
}

}  // namespace

std::vector<VariantDatum*> VarCal::drawPlotSample(const std::vector<VariantDatum*>& positive,
                                                  const std::vector<VariantDatum*>& negative) {
    std::vector<VariantDatum*> unlabelled, good = positive, bad = negative;
    for (VariantDatum& d : data)
        if (!d.trainingSite && !d.negativeTrainSite && !d.outlier) unlabelled.push_back(&d);
    // The order of the shuffles is part of the result: they share one generator, so swapping two
    // of them changes the sample drawn for a given seed.
    shuffle(unlabelled, *random);
    shuffle(good, *random);
    shuffle(bad, *random);
    std::vector<VariantDatum*> sample;
    appendFirst(sample, unlabelled, plot_sample_size);
    appendFirst(sample, good, plot_sample_size);
    appendFirst(sample, bad, plot_sample_size);
    // Data order: the data live in one vector.
    std::sort(sample.begin(), sample.end());
    // A training site that scored below badLodThresh is in both the positive and the negative
    // list; unique drops the repeat only because the sort made equal pointers neighbours.
    sample.erase(std::unique(sample.begin(), sample.end()), sample.end());
    shuffle(sample, *random);
    return sample;
}

void VarCal::writePlotFile(TextOutputFile& out, std::vector<VariantDatum*>& sample, GaussianMixtureModel& good,
                           GaussianMixtureModel& bad) {
    const size_t n = annotations.size();
    std::vector<std::string> names = annotations;
    if (params.maxMq > 0)
        for (std::string& name : names)
            if (strcasecmp(name.c_str(), "MQ") == 0) name = "logit_MQ";
    std::vector<double> lo(n, 0.0), hi(n, 0.0);
    // Measured while the values are still normalised, because the mixtures score the grid built
    // from these ranges. The first datum sets both ends, so the initial 0 does not stretch a range
    // that lies wholly above or below it.
    for (size_t k = 0; k < n; ++k)
        for (size_t i = 0; i < sample.size(); ++i) {
            const double v = sample[i]->values[k];
            lo[k] = i == 0 ? v : std::min(lo[k], v);
            hi[k] = i == 0 ? v : std::max(hi[k], v);
        }
    for (VariantDatum* d : sample) toCollectedScale(*d, annotationMeans, annotationSigmas);
    const int32_t steps = plot_simu_steps;
    // One set of points serves all pairs; 60 steps give 61 * 61 = 3721 of them. gridData points
    // into this vector, so it must not be resized.
    std::vector<VariantDatum> grid(size_t(steps + 1) * size_t(steps + 1));
    std::vector<Datum*> gridData;
    for (VariantDatum& point : grid) {
        point.resize(n);
        gridData.push_back(&point);
    }
    const char* type = varTypeText.c_str();
    std::string text;
    for (size_t a = 0; a < n; ++a)
        for (size_t b = a + 1; b < n; ++b) {
            text.clear();
            appendFormat(text, "#%s_vqsr_data_%d_%d\n%s,%s,outcome,training,known\n", type, int(a), int(b),
                         names[a].c_str(), names[b].c_str());
            for (const VariantDatum* d : sample) {
                // Unlabelled data have already widened lo and hi but get no row.
                if (!d->negativeTrainSite && !d->trainingSite) continue;
                // A NaN score counts as 1, like a score equal to the threshold.
                const int outcome = std::isnan(d->score) || d->score >= params.badLodThresh ? 1 : -1;
                appendFormat(text, "%.4f,%.4f,%d,%d,%d\n", d->values[a], d->values[b], outcome,
                             d->negativeTrainSite ? -1 : 1, d->knownSite ? 1 : -1);
            }
            appendFormat(text, "#%s_vqsr_simu_%d_%d\n%s,%s,lod\n", type, int(a), int(b), names[a].c_str(),
                         names[b].c_str());
            // Without a sample the ranges are unknown: no grid.
            if (!sample.empty()) {
                for (int32_t g = 0; g <= steps; ++g)
                    for (int32_t h = 0; h <= steps; ++h) {
                        VariantDatum& point = grid[size_t(g) * size_t(steps + 1) + size_t(h)];
                        // The previous pair left rescaled values and its own missing bits here, so
                        // the point is reset before it is scored again.
                        point.prior = 0;
                        std::fill(point.values.begin(), point.values.end(), 0.0);
                        point.missing.assign(n, true);
                        point.missing[a] = point.missing[b] = false;
                        // With lo = -2, hi = 4 and 60 steps, g = 15 gives -0.5; g = 0 and g =
                        // steps give the two ends.
                        point.values[a] = lo[a] + g * (hi[a] - lo[a]) / steps;
                        point.values[b] = lo[b] + h * (hi[b] - lo[b]) / steps;
                    }
                good.evaluate(gridData, false);
                bad.evaluate(gridData, true);
                for (VariantDatum& point : grid) {
                    // Only after both evaluations, which need normalised values; the rows are
                    // printed in the same scale as the sample's.
                    toCollectedScale(point, annotationMeans, annotationSigmas);
                    const double lod = std::isnan(point.score)
                                           ? PLOT_LOD_LIMIT
                                           : std::clamp(point.score, -PLOT_LOD_LIMIT, PLOT_LOD_LIMIT);
                    appendFormat(text, "%.4f,%.4f,%.4f\n", point.values[a], point.values[b], lod);
                }
            }
            if (!out.write(text))
                throw RuntimeError(errorMessage("%s: Failed to close file %s: %s\n", name().c_str(), out.path().c_str(),
                                                strerror(errno)));
        }
}
